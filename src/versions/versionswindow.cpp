/*
 * Puts a VersionList into a dialog and runs a restore from it. The button and an activated row
 * both lead to restoreChosen(), which asks the user, then the m_beforeRestore callback, and hands
 * the version's name to the collection under a progress display. Success announces restored() and
 * closes the dialog; failure leaves it open, with the row marked if the version proved damaged. A
 * change of current row or of row data sets the button anew through updateButtons().
 */
#include "versionswindow.h"

#include "core/collection/collection.h"
#include "core/collection/versions.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "desktop/stepprogress.h"
#include "versionlist.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

const QString Caption = QStringLiteral("恢复以前的版本");

// Rows as wide as the list, whatever their text: the list cuts a long line
// with "…" instead of growing a horizontal scroll bar.
class FittingRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {0, QStyledItemDelegate::sizeHint(option, index).height()};
    }
};

} // namespace

VersionsWindow::VersionsWindow(Collection& collection, QWidget* parent)
    : QDialog(parent), m_collection(collection) {
    setObjectName(Caption);
    setUpFixedWindow(*this, Caption, QSize(560, 420));
    m_versions = new VersionList(collection.runFolder(), this);

    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->setText(m_versions->rowCount() > 0
                        ? QStringLiteral("程序自动保存的版本，最新的在前。选中一个版本，按“恢复”。")
                        : QStringLiteral("还没有保存的版本。"));

    m_versionList = new QListView(this);
    m_versionList->setObjectName(QStringLiteral("versionList"));
    m_versionList->setAccessibleName(QStringLiteral("以前的版本"));
    m_versionList->setModel(m_versions);
    // data() gives each row two lines, so one height fits all. It also keeps the view from asking
    // for every row's text to measure it, which would queue all rows as if they were on show.
    m_versionList->setUniformItemSizes(true);
    m_versionList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_versionList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_versionList->setWordWrap(false);
    m_versionList->setTextElideMode(Qt::ElideRight);
    m_versionList->setItemDelegate(new FittingRows(m_versionList));
    m_versionList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_versionList->setAlternatingRowColors(true);
    m_versionList->setSpacing(1);
    m_hint->setBuddy(m_versionList);

    m_restoreButton = new QPushButton(QStringLiteral("恢复"), this);
    m_restoreButton->setObjectName(QStringLiteral("restoreButton"));
    // An auto-default button would also be pressed by Enter in the list, which already activates
    // the row.
    m_restoreButton->setAutoDefault(false);
    m_closeButton = new QPushButton(QStringLiteral("关闭"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_restoreButton);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_hint);
    layout->addWidget(m_versionList, 1);
    layout->addLayout(buttons);

    connect(m_restoreButton, &QPushButton::clicked, this, &VersionsWindow::restoreChosen);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_versionList, &QListView::activated, this, &VersionsWindow::restoreChosen);
    // setModel() above created this selection model; setting a model again would replace it and
    // leave this connection behind.
    connect(m_versionList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &VersionsWindow::updateButtons);
    connect(m_versions, &VersionList::dataChanged, this, &VersionsWindow::updateButtons);
    if (m_versions->rowCount() > 0)
        m_versionList->setCurrentIndex(m_versions->index(0));
    m_versionList->setFocus();
    updateButtons();
}

VersionsWindow::~VersionsWindow() = default;

void VersionsWindow::updateButtons() {
    // With no current row, row() is -1, which isRestorable() refuses.
    m_restoreButton->setEnabled(m_versions->isRestorable(m_versionList->currentIndex().row()));
}

void VersionsWindow::restoreChosen() {
    const int row = m_versionList->currentIndex().row();
    // Activating a row gets here without the button, so a disabled button alone would not stop a
    // damaged or unchanged version.
    if (!m_versions->isRestorable(row))
        return;
    const QString time = m_versions->timeText(row);
    if (!desktop::askOkCancel(
            QStringLiteral(
                "恢复到 %1 的版本吗？\r\n现在的内容会先保存为一个版本，恢复后也可以撤销。")
                .arg(time)))
        return;
    if (m_beforeRestore && !m_beforeRestore())
        return;
    // The window may be destroyed while the restore runs; self is then null and no member may be
    // touched.
    const QPointer<VersionsWindow> self(this);
    ChangeResult<VersionRestored> result;
    {
        // The block ends the progress display before a message is shown.
        StepProgress progress(this, QStringLiteral("restoreProgress"), Caption,
                              QStringLiteral("正在恢复以前的版本…"));
        result = m_collection.restoreVersion(
            m_versions->name(row),
            [&progress](qint64 done, qint64 total) { return progress.update(done, total); });
    }
    if (!self)
        return;
    if (result.ok()) {
        // Sent before the message and accept(), so directly connected receivers have run by then.
        emit restored();
        desktop::information(QStringLiteral("已恢复到 %1 的版本。").arg(time));
        accept();
        return;
    }
    if (result.status == ChangeError::Status::VersionDamaged)
        m_versions->markDamaged(row, result.done.damage);
    // An empty message means nothing is said; the window stays open for another choice.
    if (const QString message = restoreNotDoneMessage(result); !message.isEmpty())
        desktop::information(message);
}
