/*
 * Builds the help and about dialogs from fixed texts and pictures, and opens outside pages and the
 * cache folder through the desktop shell. Texts travel as GBK bytes with CR LF line ends and
 * become Unicode with LF just before a widget takes them. Both constructors place their controls
 * at fixed pixel positions, so a change of one size or offset has to be matched by its neighbours.
 * The dialogs read nothing back from their controls.
 */
#include "helpabout.h"

#include "core/files/paths.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "links.h"
#include "preview/picturebox.h"
#include "programinfo.h"
#include "text/gbktext.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// CR LF is first reduced to LF and then every LF widened again, so a file with either line end, or
// a mix, comes out the same. Without the first step "a\r\nb" would become "a\r\r\nb".
QByteArray resourceText(const char* path) {
    QString text = QString::fromUtf8(paths::readWholeFile(QString::fromUtf8(path)));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\n', QStringLiteral("\r\n"));
    return gbk::fromUnicode(text);
}

// The toolkit breaks lines at LF.
QString shown(const QByteArray& text) {
    return gbk::toUnicode(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

void setUpWindow(QDialog& dialog, const char* role, const char* caption, int width, int height) {
    dialog.setObjectName(QString::fromUtf8(role));
    setUpFixedWindow(dialog, QString::fromUtf8(caption), QSize(width, height));
}

QPlainTextEdit* makeTextBox(QWidget* parent, const char* name, const QByteArray& text, int x, int y,
                            int w, int h) {
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setGeometry(x, y, w, h);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control; otherwise the editable box would take it as a typed
    // character and hold the keyboard focus.
    box->setTabChangesFocus(true);
    box->setPlainText(shown(text));
    return box;
}

QLabel* makeLabel(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(x, y, w, h);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The caption label of AboutWindow: its lines sit 12 pixels apart, so that the name and
// version fields placed over it (24 pixels apart) line up with "程序名 : " and
// "版本 : " whatever the font. The block of lines is centred vertically;
// the text's closing blank lines take no room.
class FieldCaptionLabel : public QLabel {
public:
    // Two pitches make the 24 pixels between the fields laid over this label, so a new pitch means
    // moving those fields too.
    static constexpr int LinePitch = 12;
    using QLabel::QLabel;

protected:
    // Replaces QLabel's own painting, which would space the lines by the font's height. With the
    // about text, two closing empty lines are dropped and 7 remain: 7 * 12 = 84, so in a label 88
    // high the first row starts at y = 2 and the version row, two further down, at 26.
    void paintEvent(QPaintEvent*) override {
        QStringList lines = text().split(u'\n');
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        int y = (height() - int(lines.size()) * LinePitch) / 2;
        for (const QString& line : lines) {
            // TextDontClip lets glyphs taller than the 12 pixel row run over its edges instead of
            // being cut off.
            painter.drawText(QRect(0, y, width(), LinePitch),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, line);
            y += LinePitch;
        }
    }
};

} // namespace

QByteArray helpText() {
    return resourceText(":/texts/help.txt");
}

QByteArray changeLog() {
    return resourceText(":/texts/changelog.txt");
}

// The blank line between captions is what puts them two rows apart; taking one out shifts every
// caption below it away from its field.
QByteArray aboutLabelText() {
    return gbk::fromUtf8("程序名 : \r\n\r\n版本 : \r\n\r\n作者 : 梧桐小站\r\n\r\n"
                         "邮箱 : wutong@example.com\r\n\r\n");
}

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
    setUpWindow(*this, "HelpWindow", "帮助", 540, 325);
    makeTextBox(this, "helpText", helpText(), 16, 16, 504, 216);
    QPushButton* tutorialButton =
        makeFixedButton(this, "tutorialButton", "使用教程(百度空间)", 17, 248, 159, 32);
    QPushButton* leaveButton = makeFixedButton(this, "leaveButton", "离开", 456, 248, 64, 32);
    connect(tutorialButton, &QPushButton::clicked, this,
            [] { desktop::OpenWithShell(QString::fromUtf8(links::MakerTutorialPage)); });
    connect(leaveButton, &QPushButton::clicked, this, &QDialog::reject);
}

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
    setUpWindow(*this, "AboutWindow", "关于", 310, 318);
    QLabel* captionLabel = new FieldCaptionLabel(shown(aboutLabelText()), this);
    captionLabel->setObjectName(QStringLiteral("captionLabel"));
    captionLabel->setGeometry(16, 16, 184, 88);
    captionLabel->setTextFormat(Qt::PlainText);
    captionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The two fields lie over the blank space after "程序名 : " and "版本 : ".
    QLabel* nameLabel = makeLabel(this, "nameLabel", 71, 10, 129, 24);
    // Made after the caption label, since later siblings are stacked on top. It starts 12 pixels
    // left of the name field because its caption is one character shorter.
    QLabel* versionLabel = makeLabel(this, "versionLabel", 59, 34, 128, 24);
    for (QLabel* field : {nameLabel, versionLabel}) {
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Unfilled, so the caption underneath stays visible wherever a field overlaps it.
        field->setAutoFillBackground(false);
    }
    auto* logo = new PictureBox(this);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setGeometry(202, 14, 85, 85);
    logo->setPlacement(PictureBox::Placement::TopLeft);
    logo->setBackground(palette().color(QPalette::Window));
    logo->setPictureData(paths::readWholeFile(QStringLiteral(":/pictures/logo.jpg")));
    makeTextBox(this, "changeLog", changeLog(), 16, 120, 272, 120);
    QPushButton* updateButton = makeFixedButton(this, "updateButton", "检查更新", 70, 248, 80, 26);
    QPushButton* okButton = makeFixedButton(this, "okButton", "确定", 160, 248, 80, 25);
    connect(updateButton, &QPushButton::clicked, this,
            [] { desktop::OpenWithShell(QString::fromUtf8(links::MakerUpdatePage)); });
    connect(okButton, &QPushButton::clicked, this, &QDialog::reject);
    // The creation handler: the program's name and version.
    versionLabel->setText(ProgramVersion);
    nameLabel->setText(ProgramName);
}

// The dialog lives on the stack: exec() blocks until it closes, then the dialog and its child
// controls are destroyed, along with anything typed into the text box. The result is ignored, so
// closing through reject is enough.
void ShowHelpWindow(QWidget* parent) {
    HelpWindow help(parent);
    help.exec();
}

void ShowAboutWindow(QWidget* parent) {
    AboutWindow about(parent);
    about.exec();
}

void openSiteAvatarPage() {
    desktop::OpenWithShell(QString::fromUtf8(links::SiteAvatarPage));
}

void openCommunityForum() {
    desktop::OpenWithShell(QString::fromUtf8(links::CommunityForum));
}

void openCacheFolder() {
    // Built when chosen; start-up creates the folder, this does not.
    desktop::openFolderWithShell(paths::cacheFolder());
}
