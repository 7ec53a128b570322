#include "helpabout.h"

#include "links.h"
#include "preview/picturebox.h"
#include "recordbook/recordcommands.h"
#include "text/gbktext.h"
#include "text/paths.h"
#include "windows/mainwindow.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

QByteArray resourceText(const char* path) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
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
    SetUpFixedWindow(dialog, QString::fromUtf8(caption), QSize(width, height));
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, int x, int y, int w,
                        int h) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(x, y, w, h);
    // Enter belongs to the text box, never to a button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QPlainTextEdit* makeTextBox(QWidget* parent, const QByteArray& text, int x, int y, int w, int h) {
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(QStringLiteral("编辑框1"));
    box->setGeometry(x, y, w, h);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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

// 标签1 of AboutWindow: its lines sit 12 pixels apart, so that the name and
// version fields placed over it (24 pixels apart) line up with "程序名 : " and
// "版本 : " whatever the font. The block of lines is centred vertically;
// the text's closing blank lines take no room.
class FieldCaptionLabel : public QLabel {
public:
    static constexpr int LinePitch = 12;
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QStringList lines = text().split(u'\n');
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        int y = (height() - int(lines.size()) * LinePitch) / 2;
        for (const QString& line : lines) {
            painter.drawText(QRect(0, y, width(), LinePitch),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, line);
            y += LinePitch;
        }
    }
};

} // namespace

QByteArray HelpText() {
    return resourceText(":/texts/help.txt");
}

QByteArray ChangeLog() {
    return resourceText(":/texts/changelog.txt");
}

QByteArray AboutLabelText() {
    return gbk::fromUtf8("程序名 : \r\n\r\n版本 : \r\n\r\n作者 : 梧桐小站\r\n\r\n"
                         "邮箱 : wutong@example.com\r\n\r\n");
}

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent) {
    setUpWindow(*this, "HelpWindow", "帮助", 540, 325);
    编辑框1 = makeTextBox(this, HelpText(), 16, 16, 504, 216);
    按钮1 = makeButton(this, "按钮1", "使用教程(百度空间)", 17, 248, 159, 32);
    按钮2 = makeButton(this, "按钮2", "离开", 456, 248, 64, 32);
    connect(按钮1, &QPushButton::clicked, this,
            [] { OpenWithShell(QString::fromUtf8(links::MakerTutorialPage)); });
    connect(按钮2, &QPushButton::clicked, this, &QDialog::reject);
}

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
    setUpWindow(*this, "AboutWindow", "关于", 310, 318);
    标签1 = new FieldCaptionLabel(shown(AboutLabelText()), this);
    标签1->setObjectName(QStringLiteral("标签1"));
    标签1->setGeometry(16, 16, 184, 88);
    标签1->setTextFormat(Qt::PlainText);
    标签1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The two fields lie over the blank space after "程序名 : " and "版本 : ".
    透明标签2 = makeLabel(this, "透明标签2", 71, 10, 129, 24);
    透明标签1 = makeLabel(this, "透明标签1", 59, 34, 128, 24);
    for (QLabel* field : {透明标签2, 透明标签1}) {
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        field->setAutoFillBackground(false);
    }
    图片框1 = new PictureBox(this);
    图片框1->setObjectName(QStringLiteral("图片框1"));
    图片框1->setGeometry(202, 14, 85, 85);
    图片框1->setPlacement(PictureBox::Placement::TopLeft);
    图片框1->setBackground(palette().color(QPalette::Window));
    图片框1->setPictureData(paths::readWholeFile(QStringLiteral(":/pictures/logo.jpg")));
    编辑框1 = makeTextBox(this, ChangeLog(), 16, 120, 272, 120);
    按钮1 = makeButton(this, "按钮1", "检查更新", 70, 248, 80, 26);
    按钮2 = makeButton(this, "按钮2", "确定", 160, 248, 80, 25);
    connect(按钮1, &QPushButton::clicked, this,
            [] { OpenWithShell(QString::fromUtf8(links::MakerUpdatePage)); });
    connect(按钮2, &QPushButton::clicked, this, &QDialog::reject);
}

void OnAboutWindowCreated(AboutWindow& about, const MainWindow& window) {
    about.透明标签1->setText(window.编辑框2->text());
    about.透明标签2->setText(window.编辑框3->text());
}

void ShowHelpWindow(MainWindow& window) {
    HelpWindow help(&window);
    help.exec();
}

void ShowAboutWindow(MainWindow& window) {
    AboutWindow about(&window);
    OnAboutWindowCreated(about, window);
    about.exec();
}

void OpenSiteAvatarPage() {
    OpenWithShell(QString::fromUtf8(links::SiteAvatarPage));
}

void OpenCommunityForum() {
    OpenWithShell(QString::fromUtf8(links::CommunityForum));
}

void OpenCacheFolder() {
    // Built when chosen; start-up creates the folder, this does not.
    OpenFolderWithShell(paths::cacheFolder());
}
