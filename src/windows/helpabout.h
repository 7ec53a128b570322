#pragma once

// HelpWindow and AboutWindow, and the outside links of the menu "工具".

#include <QByteArray>
#include <QDialog>

class PictureBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    QPlainTextEdit* helpText;    // editable until closed
    QPushButton* tutorialButton; // "使用教程(百度空间)"
    QPushButton* leaveButton;    // "离开"
};

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);

    QLabel* captionLabel; // "程序名 : ", "版本 : ", author and mail
    QLabel* nameLabel;    // program name
    QLabel* versionLabel; // version
    PictureBox* logo;
    QPlainTextEdit* changeLog; // editable until closed
    QPushButton* updateButton; // "检查更新"
    QPushButton* okButton;     // "确定"
};

// "帮助文件" and "关于": a new window each time, modal; they return once it
// has closed.
void ShowHelpWindow(QWidget* parent);
void ShowAboutWindow(QWidget* parent);

// The links of the menu "工具".
void OpenSiteAvatarPage();
void OpenCommunityForum();
void OpenCacheFolder();

// The fixed texts as GBK bytes, lines joined with CR LF.
QByteArray HelpText();
QByteArray ChangeLog();
QByteArray AboutLabelText();
