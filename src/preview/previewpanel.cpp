#include "previewpanel.h"

#include "core/collection.h"
#include "core/paths.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "desktop/tooltips.h"
#include "preview/picturebox.h"
#include "core/recordbook.h"

#include <QFrame>
#include <QPushButton>

const QString SaveCaption = QStringLiteral("保存图片");
const QString DeleteCaption = QStringLiteral("删除图片");

QByteArray DefaultPreviewPicture() {
    return paths::readWholeFile(QStringLiteral(":/pictures/preview.gif"));
}
QByteArray PlaceholderPicture() {
    return paths::readWholeFile(QStringLiteral(":/pictures/placeholder.gif"));
}

namespace {

PictureBox* makePictureBox(QWidget* parent, const char* name) {
    auto* box = new PictureBox(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setGeometry(1, 0, 352, 252);
    return box;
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
    m_imageBox->setPictureData(DefaultPreviewPicture());
    m_placeholderBox = makePictureBox(this, "placeholderBox");
    m_placeholderBox->setPictureData(PlaceholderPicture());
    m_downloadButton = MakeFixedButton(m_placeholderBox, "downloadButton",
                                       QStringLiteral("下载图片"), 100, 138, 152, 37);
    m_importButton = MakeFixedButton(m_placeholderBox, "importButton", QStringLiteral("本地图片"),
                                     101, 183, 152, 37);
    m_placeholderBox->hide();

    m_imageActionButton = MakeFixedButton(this, "imageActionButton", SaveCaption, 0, 263, 354, 32);
    m_imageActionButton->setEnabled(false);

    m_upButton = MakeFixedButton(this, "upButton", QStringLiteral("↑"), 294, 164, 24, 24);
    m_rightButton = MakeFixedButton(this, "rightButton", QStringLiteral("→"), 321, 191, 24, 24);
    m_leftButton = MakeFixedButton(this, "leftButton", QStringLiteral("←"), 267, 191, 24, 24);
    m_downButton = MakeFixedButton(this, "downButton", QStringLiteral("↓"), 294, 218, 24, 24);
    m_stepButton = MakeFixedButton(this, "stepButton", QString::number(m_step), 294, 191, 24, 24);
    setAdjustButtonsShown(false);
    InstallTooltip(m_stepButton, QStringLiteral("网页调整间距，点击可切换1/10/100像素"));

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
    QWidget* const tabOrder[] = {m_imageActionButton, m_downloadButton, m_importButton,
                                 m_upButton,          m_leftButton,     m_downButton,
                                 m_rightButton,       m_stepButton};
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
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

QList<QPushButton*> PreviewPanel::adjustButtons() const {
    return {m_upButton, m_rightButton, m_leftButton, m_downButton, m_stepButton};
}

void PreviewPanel::setImageAction(ImageAction action) {
    m_imageAction = action;
    m_imageActionButton->setText(action == ImageAction::Save ? SaveCaption : DeleteCaption);
}

void PreviewPanel::setAdjustButtonsShown(bool shown) {
    m_capturePending = shown;
    for (QPushButton* button : adjustButtons())
        button->setVisible(shown);
}

void PreviewPanel::enterIdle() {
    m_livePageFrame->hide();
    m_placeholderBox->hide();
    m_imageActionButton->setEnabled(false);
}

void PreviewPanel::showPlaceholder() {
    m_imageBox->hide();
    m_placeholderBox->show();
    m_livePageFrame->hide();
    m_imageActionButton->setEnabled(false);
}

void PreviewPanel::showCachedImage(const QByteArray& pictureData) {
    m_livePageFrame->hide();
    m_imageBox->show();
    m_placeholderBox->hide();
    m_imageActionButton->setEnabled(true);
    setImageAction(ImageAction::Delete);
    m_imageBox->setPictureData(pictureData);
}

void PreviewPanel::showLivePage() {
    m_livePageFrame->show();
    m_imageBox->hide();
    m_placeholderBox->hide();
    setAdjustButtonsShown(true);
    setImageAction(ImageAction::Save);
    m_imageActionButton->setEnabled(true);
}

void PreviewPanel::hideAdjustButtons() {
    setAdjustButtonsShown(false);
}

void PreviewPanel::applyCaptureSaved() {
    m_imageActionButton->setEnabled(true);
    setImageAction(ImageAction::Delete);
}

void PreviewPanel::applyCachedImageDeleted() {
    setImageAction(ImageAction::Save);
    m_livePageFrame->hide();
    m_imageBox->hide();
    m_placeholderBox->show();
    m_imageActionButton->setEnabled(false);
}

void PreviewPanel::applyPictureImported(const QByteArray& pictureData) {
    m_imageBox->show();
    m_placeholderBox->hide();
    m_livePageFrame->hide();
    m_imageActionButton->setEnabled(true);
    setImageAction(ImageAction::Delete);
    m_imageBox->setPictureData(pictureData);
}

void PreviewPanel::applyRecordDeleted(bool nameWasUnique) {
    if (nameWasUnique)
        m_imageBox->setPictureData(DefaultPreviewPicture());
    m_livePageFrame->hide();
    m_imageBox->show();
    m_placeholderBox->hide();
    m_imageActionButton->setEnabled(false);
}

void PreviewPanel::applyAddressEdited() {
    setImageAction(ImageAction::Save);
    m_livePageFrame->hide();
    m_imageBox->hide();
    m_placeholderBox->show();
    m_imageActionButton->setEnabled(false);
}

bool PreviewPanel::confirmLeave() {
    if (m_capturePending) {
        if (!desktop::askOkCancel(QStringLiteral("图片尚未保存，是否放弃？")))
            return false;
        hideAdjustButtons();
    }
    return true;
}

void PreviewPanel::showRecord(const QByteArray& name) {
    const std::optional<QString> cached = CachedImagePath(name);
    if (cached && paths::isFile(*cached)) {
        // An unreadable file still shows, as an empty box.
        showCachedImage(paths::readWholeFile(*cached));
    } else {
        showPlaceholder();
    }
}
