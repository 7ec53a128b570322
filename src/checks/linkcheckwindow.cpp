/*
 * Lists the records whose links failed a check and lets the user delete, re-address, open or copy
 * them. showResults keeps the failures and their outcomes as parallel lists; rebuild matches them
 * to the book and fills the model, also on each change the collection reports. Items carry the
 * failure's index, which leads to the record, its outcome and, through m_rows, its present book
 * row. Commands that change the book go through the collection and then emit the window's own
 * recordsChanged.
 */
#include "linkcheckwindow.h"

#include "core/collection/addresses.h"
#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "desktop/changenotmade.h"
#include "desktop/desktop.h"
#include "text/gbktext.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>

namespace {

// Set on the name column only, so lookups go to column 0 of a row first.
constexpr int FailureRole = Qt::UserRole + 1; // the index in the failures

// What 打开地址 hands to the browser; nothing for an address that is no web
// address, or too long to be one.
std::optional<QString> toOpen(const QByteArray& address) {
    if (address.size() > LinkCheck::MaxAddressLength)
        return std::nullopt;
    return webAddressToOpen(gbk::toUnicode(address));
}

} // namespace

LinkCheckWindow::LinkCheckWindow(Collection& collection, QWidget* parent)
    : CheckWindow(collection, parent,
                  {"linkCheckWindow",
                   QStringLiteral("检查链接"),
                   "failureList",
                   QStringLiteral("无法打开的记录"),
                   {QStringLiteral("名称"), QStringLiteral("原因"), QStringLiteral("地址")},
                   {140, 280},
                   QSize(720, 400)}) {
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->installEventFilter(this);
    m_deleteButton =
        addButton("deleteButton", QStringLiteral("删除记录"), QStringLiteral("删除所选记录"));
    m_newAddressButton = addButton("newAddressButton", QStringLiteral("改用新地址"),
                                   QStringLiteral("所选记录改用新地址"));
    m_openButton = addButton("openButton", QStringLiteral("打开地址"));
    m_copyButton = addButton("copyButton", QStringLiteral("复制列表"));

    connect(m_deleteButton, &QPushButton::clicked, this, &LinkCheckWindow::deleteSelected);
    connect(m_newAddressButton, &QPushButton::clicked, this, &LinkCheckWindow::takeNewAddresses);
    connect(m_openButton, &QPushButton::clicked, this, &LinkCheckWindow::openCurrent);
    connect(m_copyButton, &QPushButton::clicked, this, &LinkCheckWindow::copyList);
    connect(m_list, &QTreeView::doubleClicked, this, &LinkCheckWindow::openCurrent);
    // Both signals are needed: deleting and taking new addresses depend on the selection, opening
    // on the current row, and either can change without the other.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LinkCheckWindow::updateButtons);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &LinkCheckWindow::updateButtons);
    connect(&collection, &Collection::recordsChanged, this, &LinkCheckWindow::rebuild);
    rebuild();
}

void LinkCheckWindow::showResults(const QList<Record>& records, const QList<LinkOutcome>& outcomes,
                                  int checked, bool cancelled) {
    QList<Record> failed;
    m_outcomes.clear();
    for (int i = 0; i < records.size() && i < outcomes.size(); ++i) {
        const LinkOutcome& outcome = outcomes[i];
        // A cancelled address was not found to be bad, so it is no failure and does not enter the
        // list.
        if (outcome.ok() || outcome.kind == LinkOutcome::Kind::Cancelled)
            continue;
        // Appended together, so that one index serves both lists.
        failed.append(records[i]);
        m_outcomes.append(outcome);
    }
    m_failed.setRecords(failed);
    const int total = int(records.size());
    if (cancelled)
        m_summary = QStringLiteral("检查已取消：已检查 %1 / %2 个地址，%3 个无法打开。")
                        .arg(checked)
                        .arg(total)
                        .arg(failed.size());
    else if (failed.isEmpty())
        m_summary = QStringLiteral("已检查 %1 个地址，都能打开。").arg(total);
    else
        m_summary =
            QStringLiteral("已检查 %1 个地址，%2 个无法打开。").arg(total).arg(failed.size());
    // rebuild restores the selection from the items. The old ones number the previous failures, so
    // they must not be there when it starts.
    m_model->removeRows(0, m_model->rowCount());
    rebuild();
    if (m_model->rowCount() > 0)
        m_list->setCurrentIndex(m_model->index(0, 0));
    m_list->setFocus();
}

void LinkCheckWindow::rebuild() {
    // The selection and the current record stay, by record.
    QList<int> selected = selectedFailures();
    const QModelIndex current = m_list->currentIndex();
    // -1 equals no failure index, so without a current row none is restored below.
    const int currentFailure =
        current.isValid() ? m_model->index(current.row(), 0).data(FailureRole).toInt() : -1;

    m_rows = m_failed.rowsIn(m_collection.book());
    m_model->removeRows(0, m_model->rowCount());
    const QList<Record>& records = m_failed.records();
    for (int i = 0; i < records.size(); ++i) {
        if (m_rows[i] < 0)
            continue;
        const QString name = shownText(records[i].name);
        QString reason = m_outcomes[i].reason();
        // Cuts the displayed reason at 300 UTF-16 units; the outcome itself keeps the full text.
        if (reason.size() > 300)
            reason = reason.left(300) + QStringLiteral("…");
        auto* nameItem = new QStandardItem(name);
        nameItem->setData(i, FailureRole);
        nameItem->setData(name + QStringLiteral("，") + reason, Qt::AccessibleTextRole);
        auto* reasonItem = new QStandardItem(reason);
        auto* addressItem = new QStandardItem(shownText(records[i].address));
        for (QStandardItem* item : {nameItem, reasonItem, addressItem})
            item->setToolTip(name + u'\n' + reason + u'\n' + addressItem->text());
        m_model->appendRow({nameItem, reasonItem, addressItem});
    }
    QItemSelection selection;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const int failure = m_model->index(row, 0).data(FailureRole).toInt();
        if (selected.contains(failure))
            selection.select(m_model->index(row, 0), m_model->index(row, 2));
        // NoUpdate moves the current row without touching the selection, which is set as a whole
        // after the loop.
        if (failure == currentFailure)
            m_list->selectionModel()->setCurrentIndex(m_model->index(row, 0),
                                                      QItemSelectionModel::NoUpdate);
    }
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // Failures no longer matched in the book; the number falls again when an undo brings a record
    // back.
    const int gone = int(m_rows.count(-1));
    m_summaryLine->setText(gone > 0 && !m_failed.records().isEmpty()
                               ? m_summary + QStringLiteral("（%1 个已处理）").arg(gone)
                               : m_summary);
    updateButtons();
}

// The selection model gives rows in no promised order, so the indexes are sorted into the order in
// which the failures were found.
QList<int> LinkCheckWindow::selectedFailures() const {
    QList<int> failures;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows(0))
        failures.append(index.data(FailureRole).toInt());
    std::sort(failures.begin(), failures.end());
    return failures;
}

void LinkCheckWindow::updateButtons() {
    const QList<int> selected = selectedFailures();
    bool moved = false;
    // One moved record in the selection is enough, since takeNewAddresses passes over the others.
    for (int failure : selected)
        moved = moved || m_outcomes[failure].kind == LinkOutcome::Kind::Moved;
    m_deleteButton->setEnabled(!selected.isEmpty());
    m_newAddressButton->setEnabled(moved);
    const QModelIndex current = m_list->currentIndex();
    bool openable = false;
    if (current.isValid()) {
        const int failure = m_model->index(current.row(), 0).data(FailureRole).toInt();
        openable = toOpen(m_failed.records()[failure].address).has_value();
    }
    m_openButton->setEnabled(openable);
    m_copyButton->setEnabled(m_model->rowCount() > 0);
}

// Listed failures have a book row, because rebuild leaves out those with -1, so m_rows can be used
// here without a check.
void LinkCheckWindow::deleteSelected() {
    QList<int> rows;
    for (int failure : selectedFailures())
        rows.append(m_rows[failure]);
    if (rows.isEmpty())
        return;
    // Taken before the removal, because rebuild replaces the rows and the selection. If the last
    // two of ten rows go, firstShown is 8 and eight rows remain, so row 7 becomes current; with no
    // rows left the result is -1 and nothing is selected.
    int firstShown = m_model->rowCount();
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows(0))
        firstShown = std::min(firstShown, index.row());
    if (!removeRecordsAsked(m_collection, rows, deleteQuestion(m_collection.book(), rows)))
        return;
    // The row that took the place of the first one deleted, the last row
    // when they were at the end: the next command needs no click.
    if (const int next = std::min(firstShown, m_model->rowCount() - 1); next >= 0) {
        const QModelIndex index = m_model->index(next, 0);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    }
    emit recordsChanged();
}

// Collects all new addresses into one edit, so that they form a single step. An edited record no
// longer matches the address it was found with, and so the next rebuild drops it from the list.
void LinkCheckWindow::takeNewAddresses() {
    QList<std::pair<int, QByteArray>> addresses;
    for (int failure : selectedFailures()) {
        const LinkOutcome& outcome = m_outcomes[failure];
        if (outcome.kind == LinkOutcome::Kind::Moved)
            addresses.append({m_rows[failure], outcome.newAddress});
    }
    if (addresses.isEmpty())
        return;
    const ChangeResult result = m_collection.editAddresses(addresses, QStringLiteral("改用新地址"));
    if (!result.ok()) {
        tellChangeNotMade(m_collection, result);
        return;
    }
    emit recordsChanged();
}

// Works on the current row, not on the whole selection, and serves the button, a double click and
// Enter alike. The address comes from the stored record, as the text in the list may be cut.
void LinkCheckWindow::openCurrent() {
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return;
    const int failure = m_model->index(current.row(), 0).data(FailureRole).toInt();
    const QByteArray& address = m_failed.records()[failure].address;
    if (toOpen(address))
        desktop::OpenWithShell(gbk::toUnicode(address));
}

// Takes the texts as displayed, so a long name, reason or address is copied in its shortened form.
QString LinkCheckWindow::listText() const {
    QStringList lines;
    for (int row = 0; row < m_model->rowCount(); ++row)
        lines << m_model->index(row, 0).data().toString() + u'\t' +
                     m_model->index(row, 1).data().toString() + u'\t' +
                     m_model->index(row, 2).data().toString();
    return lines.join(u'\n');
}

void LinkCheckWindow::copyList() {
    // An empty list leaves the clipboard as it was.
    if (m_model->rowCount() > 0)
        desktop::setClipboardText(listText());
}

// Handles Delete and Enter only while the list has the focus. Returning true ends the event there,
// so neither the list nor the dialog acts on the key as well.
bool LinkCheckWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            deleteSelected();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            openCurrent();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
