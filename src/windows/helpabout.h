#pragma once

// HelpWindow and AboutWindow, and the outside links of the menu "工具".

#include <QByteArray>
#include <QDialog>

class MainWindow;
class PictureBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    QPlainTextEdit* 编辑框1; // the help text, editable until closed
    QPushButton* 按钮1;      // "使用教程(百度空间)"
    QPushButton* 按钮2;      // "离开"
};

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);

    QLabel* 标签1;
    QLabel* 透明标签2; // program name
    QLabel* 透明标签1; // version
    PictureBox* 图片框1;
    QPlainTextEdit* 编辑框1; // the change log, editable until closed
    QPushButton* 按钮1;      // "检查更新"
    QPushButton* 按钮2;      // "确定"
};

// AboutWindow's creation handler: name and version from MainWindow's
// 编辑框3 and 编辑框2.
void OnAboutWindowCreated(AboutWindow& about, const MainWindow& window);

// "帮助文件" and "关于": a new window each time, modal; they return once it
// has closed.
void ShowHelpWindow(MainWindow& window);
void ShowAboutWindow(MainWindow& window);

// The links of the menu "工具".
void OpenSiteAvatarPage();
void OpenCommunityForum();
void OpenCacheFolder();

// The fixed texts as GBK bytes, lines joined with CR LF.
QByteArray HelpText();
QByteArray ChangeLog();
QByteArray AboutLabelText();
