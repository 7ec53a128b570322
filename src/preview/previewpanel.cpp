#include "previewpanel.h"

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "core/storage/picturecache.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "desktop/tooltips.h"
#include "preview/pageviewloader.h"
#include "preview/pagewatchdog.h"
#include "preview/picturebox.h"
#include "text/gbktext.h"

#include <QFrame>
#include <QItemSelectionModel>
#include <QPushButton>

const QString SaveCaption = QStringLiteral("保存图片");
const QString DeleteCaption = QStringLiteral("删除图片");

// The ":/" path is a Qt resource. The bytes also serve as a mark: nameImage() compares them with
// those in the image box to tell the default picture from a record's.
QByteArray defaultPreviewPicture() {
    return paths::readWholeFile(QStringLiteral(":/pictures/preview.gif"));
}
QByteArray placeholderPicture() {
    return paths::readWholeFile(QStringLiteral(":/pictures/placeholder.gif"));
}

namespace {

// The geometry equals that of the live page's frame, so whichever layer shows fills the same
// rectangle. The object name is what setAccessibleNames() searches by.
PictureBox* makePictureBox(QWidget* parent, const char* name) {
    auto* box = new PictureBox(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setGeometry(1, 0, 352, 252);
    return box;
}

// What a screen reader says for the pictures and for the buttons whose
// captions are arrows or a number. The picture is named after the record
// whose picture it shows; the step button after its step.
void setAccessibleNames(PreviewPanel* panel) {
    const std::pair<const char*, const char*> names[] = {
        {"upButton", "页面上移"},   {"rightButton", "页面右移"},      {"leftButton", "页面左移"},
        {"downButton", "页面下移"}, {"placeholderBox", "暂无预览图"}, {"livePageFrame", "网页"},
    };
    for (const auto& [object, name] : names) {
        if (auto* control = panel->findChild<QWidget*>(QString::fromUtf8(object)))
            control->setAccessibleName(QString::fromUtf8(name));
    }
    // Used without a null check, as is the image box further down, so this function may run only
    // once the constructor has created and named both.
    auto* step = panel->findChild<QPushButton*>(QStringLiteral("stepButton"));
    // Captures the pointer by value, because the connection outlives this function. A button
    // reading "10" is announced as 调整间距：10像素.
    const auto nameStep = [step] {
        step->setAccessibleName(QStringLiteral("调整间距：%1像素").arg(step->text()));
    };
    nameStep();
    // Connected after the button's own slot, so it sees the new step.
    QObject::connect(step, &QPushButton::clicked, step, nameStep);

    auto* image = panel->findChild<PictureBox*>(QStringLiteral("imageBox"));
    const auto nameImage = [image, panel] {
        // Read once and kept: the slot runs at each change of picture and needs these bytes just
        // for the comparison.
        static const QByteArray defaultPicture = defaultPreviewPicture();
        const QByteArray name = panel->shownRecord() ? panel->shownRecord()->name : QByteArray();
        image->setAccessibleName(image->pictureData() == defaultPicture || name.isEmpty()
                                     ? QStringLiteral("默认预览图")
                                     : QStringLiteral("“%1”的预览图").arg(gbk::toUnicode(name)));
    };
    nameImage();
    QObject::connect(image, &PictureBox::pictureChanged, image, nameImage);
}

} // namespace

PreviewPanel::PreviewPanel(Collection& collection, QWidget* parent)
    : QWidget(parent), m_collection(collection), m_book(collection.book()) {
    setObjectName(QStringLiteral("previewPanel"));
    // Placed by the window at (234,105); the three layers start one pixel in.
    resize(354, 295);

    // The three layers, the clip frame lowest, the placeholder on top.
    m_livePageFrame = new QFrame(this);
    m_livePageFrame->setObjectName(QStringLiteral("livePageFrame"));
    m_livePageFrame->setGeometry(1, 0, 352, 252);
    m_livePageFrame->setFrameShape(QFrame::NoFrame);
    // Disabled for good: the page takes no mouse or keyboard input.
    m_livePageFrame->setEnabled(false);
    m_pageHost = new QWidget(m_livePageFrame);
    m_pageHost->setObjectName(QStringLiteral("pageHost"));
    m_pageHost->setGeometry(-85, -593, 592, 952);

    m_imageBox = makePictureBox(this, "imageBox");
    m_imageBox->setPictureData(defaultPreviewPicture());
    m_placeholderBox = makePictureBox(this, "placeholderBox");
    m_placeholderBox->setPictureData(placeholderPicture());
    m_downloadButton = makeFixedButton(m_placeholderBox, "downloadButton",
                                       QStringLiteral("下载图片"), 100, 138, 152, 37);
    m_importButton = makeFixedButton(m_placeholderBox, "importButton", QStringLiteral("本地图片"),
                                     101, 183, 152, 37);

    m_imageActionButton = makeFixedButton(this, "imageActionButton", SaveCaption, 0, 263, 354, 32);

    m_upButton = makeFixedButton(this, "upButton", QStringLiteral("↑"), 294, 164, 24, 24);
    m_rightButton = makeFixedButton(this, "rightButton", QStringLiteral("→"), 321, 191, 24, 24);
    m_leftButton = makeFixedButton(this, "leftButton", QStringLiteral("←"), 267, 191, 24, 24);
    m_downButton = makeFixedButton(this, "downButton", QStringLiteral("↓"), 294, 218, 24, 24);
    m_stepButton = makeFixedButton(this, "stepButton", QString::number(m_step), 294, 191, 24, 24);
    installTooltip(m_stepButton, QStringLiteral("网页调整间距，点击可切换1/10/100像素"));

    const QList<QWidget*> tabOrder = {m_imageActionButton, m_downloadButton, m_importButton,
                                      m_upButton,          m_leftButton,     m_downButton,
                                      m_rightButton,       m_stepButton};
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);

    // The start: the image box with the default picture, nothing else.
    PanelState start;
    start.picture = m_imageBox->pictureData();
    m_state = start;
    apply(start);

    connect(m_imageActionButton, &QPushButton::clicked, this, &PreviewPanel::onImageAction);
    connect(m_downloadButton, &QPushButton::clicked, this, &PreviewPanel::downloadPage);
    connect(m_importButton, &QPushButton::clicked, this, &PreviewPanel::importLocalPicture);
    connect(m_stepButton, &QPushButton::clicked, this, &PreviewPanel::cycleStep);
    const std::pair<QPushButton*, Direction> arrows[] = {{m_upButton, Direction::Up},
                                                         {m_rightButton, Direction::Right},
                                                         {m_leftButton, Direction::Left},
                                                         {m_downButton, Direction::Down}};
    for (const auto& [button, direction] : arrows)
        connect(button, &QPushButton::clicked, this, [this, d = direction] { adjustPage(d); });
    m_watchdog = new PageWatchdog(
        [this](const std::function<void()>& answered) {
            return runPageScript(m_pageView, QStringLiteral("0"),
                                 [answered](const QVariant&) { answered(); });
        },
        this);
    connect(m_watchdog, &PageWatchdog::hung, this, &PreviewPanel::onPageHung);
    followBook();
    setAccessibleNames(this);
}

QList<QPushButton*> PreviewPanel::adjustButtons() const {
    return {m_upButton, m_rightButton, m_leftButton, m_downButton, m_stepButton};
}

QWidget* PreviewPanel::firstInTabOrder() const {
    return m_imageActionButton;
}

QWidget* PreviewPanel::lastInTabOrder() const {
    return m_stepButton;
}

QList<QWidget*> PreviewPanel::dragAreas() const {
    return {const_cast<PreviewPanel*>(this), m_imageBox, m_placeholderBox};
}

void PreviewPanel::apply(const PanelState& next) {
    if (m_state.view == State::LivePage && next.view != State::LivePage)
        leavePage();
    // The adjust buttons first: a capture that is dropped is gone before
    // anything else changes.
    for (QPushButton* button : adjustButtons())
        button->setVisible(next.capturePending);
    if (next.picture != m_imageBox->pictureData())
        m_imageBox->setPictureData(next.picture);
    m_imageBox->setNotice(next.notice);
    // One layer shows; the others are hidden before it appears.
    const bool image = next.view == State::Idle || next.view == State::CachedImage;
    const bool placeholder = next.view == State::Placeholder;
    const bool page = next.view == State::LivePage;
    const std::pair<QWidget*, bool> layers[] = {
        {m_imageBox, image}, {m_placeholderBox, placeholder}, {m_livePageFrame, page}};
    for (const auto& [layer, shown] : layers)
        if (!shown)
            layer->hide();
    for (const auto& [layer, shown] : layers)
        if (shown)
            layer->show();
    m_imageActionButton->setText(next.action == ImageAction::Save ? SaveCaption : DeleteCaption);
    m_imageActionButton->setEnabled(next.view == State::CachedImage ||
                                    (next.view == State::LivePage && !next.batchRunning));
    m_state = next;
}

// Picture, caption and a pending capture are carried over. The image box therefore comes back with
// what it last held, which need not be the default picture.
void PreviewPanel::enterIdle() {
    PanelState next = m_state;
    next.view = State::Idle;
    next.batchRunning = false;
    m_record.reset();
    apply(next);
}

// The image box keeps its old picture while hidden, and the adjust buttons stay if a capture is
// pending.
void PreviewPanel::showPlaceholder() {
    PanelState next = m_state;
    next.view = State::Placeholder;
    apply(next);
}

void PreviewPanel::showCachedImage(const QByteArray& pictureData, const QString& notice) {
    PanelState next = m_state;
    next.view = State::CachedImage;
    next.action = ImageAction::Delete;
    next.picture = pictureData;
    next.notice = notice;
    apply(next);
}

PreviewPanel::PanelState PreviewPanel::livePageState(bool capturePending) const {
    PanelState next = m_state;
    next.view = State::LivePage;
    next.action = ImageAction::Save;
    next.capturePending = capturePending;
    return next;
}

void PreviewPanel::showLivePage() {
    apply(livePageState(true));
}

void PreviewPanel::hideAdjustButtons() {
    PanelState next = m_state;
    next.capturePending = false;
    apply(next);
}

// Only the caption changes: the live page stays on show.
void PreviewPanel::applyCaptureSaved() {
    PanelState next = m_state;
    next.action = ImageAction::Delete;
    apply(next);
}

void PreviewPanel::applyCachedImageDeleted() {
    PanelState next = m_state;
    next.view = State::Placeholder;
    next.action = ImageAction::Save;
    apply(next);
}

void PreviewPanel::applyPictureImported(const QByteArray& pictureData) {
    showCachedImage(pictureData);
}

void PreviewPanel::applyRecordDeleted(bool nameWasUnique) {
    PanelState next = m_state;
    next.view = State::Idle;
    if (nameWasUnique) {
        next.picture = defaultPreviewPicture();
        next.notice.clear();
    }
    m_record.reset();
    apply(next);
}

void PreviewPanel::applyAddressEdited() {
    // The record's new address came with the book's change.
    applyCachedImageDeleted();
}

bool PreviewPanel::confirmLeave() {
    if (!m_state.capturePending)
        return true;
    if (desktop::askOkCancel(QStringLiteral("图片尚未保存，是否放弃？"))) {
        hideAdjustButtons();
        return true;
    }
    // Kept: the page stays on show, while the list keeps the selection the
    // user made. A capture made now is stored under that record's name.
    const int row = m_book.selectedIndex();
    if (row >= 0)
        m_record = recordAt(row);
    return false;
}

void PreviewPanel::showRecord(int row) {
    if (row < 0 || row >= m_book.count()) {
        enterIdle();
        return;
    }
    present(recordAt(row));
}

void PreviewPanel::showRecord(const QByteArray& name) {
    present({m_book.index(m_book.selectedIndex()), name, m_book.selectedAddress()});
}

PreviewPanel::RecordOnShow PreviewPanel::recordAt(int row) const {
    return {m_book.index(row), m_book.name(row), m_book.address(row)};
}

int PreviewPanel::shownRow() const {
    return m_record && m_record->at.isValid() ? m_record->at.row() : -1;
}

std::optional<PreviewPanel::ShownRecord> PreviewPanel::shownRecord() const {
    if (!m_record)
        return std::nullopt;
    return ShownRecord{shownRow(), m_record->name, m_record->address};
}

void PreviewPanel::present(const RecordOnShow& record) {
    m_record = record;
    m_findRecordAtSelection = false;
    // A file there that cannot be read still shows, as an empty box; one
    // far too large for a picture is not read at all, and the box says so.
    if (m_collection.pictures().exists(record.name)) {
        const FileBytes picture = m_collection.pictures().load(record.name);
        showCachedImage(picture.bytes, picture.status == FileBytes::Status::TooLarge
                                           ? QStringLiteral("图片文件过大，无法显示")
                                           : QString());
    } else {
        showPlaceholder();
    }
}

void PreviewPanel::followBook() {
    const RecordBook* book = &m_book;
    // The book's moves, insertions and removals move the record's place by
    // themselves; an edit of it changes what it shows.
    connect(book, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                const int row = shownRow();
                if (row >= 0 && from.row() <= row && row <= to.row()) {
                    m_record->name = m_book.name(row);
                    m_record->address = m_book.address(row);
                }
            });
    // A reset puts back the records as they were before a change that could
    // not be saved, or reads the file again; the selection that it sets
    // afterwards is the record on show.
    connect(book, &QAbstractItemModel::modelReset, this, [this] {
        if (m_record)
            m_findRecordAtSelection = true;
    });
    connect(book->selection(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_findRecordAtSelection)
            return;
        m_findRecordAtSelection = false;
        const int row = m_book.selectedIndex();
        if (row >= 0)
            m_record = recordAt(row);
        else
            m_record.reset();
    });
}
