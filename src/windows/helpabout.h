#pragma once

// HelpWindow and AboutWindow, and the outside links of the menu "工具".

#include <QByteArray>
#include <QDialog>

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    // The help text (editable until closed), "使用教程(百度空间)" and "离开".
    explicit HelpWindow(QWidget* parent = nullptr);
};

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    // The captions ("程序名 : ", "版本 : ", author and mail) with the program's
    // name and version over them, the logo, the change log (editable until
    // closed), "检查更新" and "确定".
    explicit AboutWindow(QWidget* parent = nullptr);
};

// "帮助文件" and "关于": a new window each time, modal; they return once it
// has closed.
void ShowHelpWindow(QWidget* parent);
void ShowAboutWindow(QWidget* parent);

// The links of the menu "工具".
void openSiteAvatarPage();
void openCommunityForum();
void openCacheFolder();

// The fixed texts as GBK bytes, lines joined with CR LF.
QByteArray helpText();
QByteArray changeLog();
QByteArray aboutLabelText();
