#pragma once

// The program's start-up window. Its controls keep their form names, both as
// members and as objectNames; the record book, the offsets, the step size and
// the panel state all live in these controls.

#include "recordbook/recordbook.h"

#include <QMainWindow>

class QAction;
class QDialog;
class QFrame;
class QGroupBox;
class QIcon;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class PictureBox;
class RecordListBox;
class FindBox;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Controls of the layout.
    PictureBox* 图片框3;
    QPushButton* 按钮1;
    QPushButton* 按钮9;
    QPushButton* 按钮10;
    QPushButton* 按钮4;
    QPushButton* 按钮2;
    RecordListBox* 列表框1;
    QPushButton* 按钮7;
    QPushButton* 按钮8;
    PictureBox* 图片框1;
    PictureBox* 图片框2;
    QPushButton* 按钮5;
    QPushButton* 按钮6;
    QFrame* 外形框1;
    QWidget* 超文本浏览框1; // holds the page view once the engine is loaded
    QPushButton* 按钮3;
    QPushButton* 按钮11;
    QPushButton* 按钮12;
    QPushButton* 按钮13;
    QPushButton* 按钮14;
    QPushButton* 按钮15;
    QStatusBar* 状态条1;
    QLabel* statusParts[3];
    RecordListBox* 列表框2;
    QLineEdit* 编辑框1;
    QLineEdit* 编辑框4;
    QLineEdit* 编辑框5;
    QGroupBox* 分组框1;
    QLabel* 标签1;
    QLineEdit* 编辑框3;
    QLineEdit* 编辑框2;

    // The page view inside 超文本浏览框1, created at the first download.
    QWidget* pageView = nullptr;

    // Last paths of the file dialogs 通用对话框1 .. 通用对话框4.
    QString 通用对话框1;
    QString 通用对话框2;
    QString 通用对话框3;
    QString 通用对话框4;

    // Menus of the menu bar, and the two hidden pop-up menus.
    QMenu* menuFile;
    QMenu* menuEdit;
    QMenu* menuTools;
    QMenu* menuHelp;
    QMenu* menuOpenItems; // "打开项"
    QMenu* menuHeader;    // "顶部图"

    QAction* actionAddRecord;      // 新增记录
    QAction* actionExportPackage;  // 导出记录包
    QAction* actionImportPackage;  // 导入记录包
    QAction* actionExit;           // 退出程序
    QAction* actionEditRecord;     // 修改记录
    QAction* actionDeleteRecord;   // 删除记录
    QAction* actionMoveUp;         // 选中项上移
    QAction* actionMoveDown;       // 选中项下移
    QAction* actionCopyAddress;    // 复制地址
    QAction* actionOpenAddress;    // 打开地址
    QAction* actionOpenAnimation;  // 打开动画地址
    QAction* actionFind;           // 查找…
    QAction* actionSiteAvatarPage; // Zarvik纸娃娃网站
    QAction* actionCommunityForum; // Moltrane论坛
    QAction* actionCacheFolder;    // 图片缓存文件夹
    QAction* actionBatchCapture;   // 批量下载缺失图片…
    QAction* actionHelp;           // 帮助文件
    QAction* actionAbout;          // 关于
    QAction* actionPopupAddress;   // 打开项: 地址
    QAction* actionPopupAnimation; // 打开项: 动画地址
    QAction* actionChangeHeader;   // 顶部图: 更换图片
    QAction* actionRestoreHeader;  // 顶部图: 恢复默认

    RecordBook book;

    // The find box over the bottom edge of 列表框1.
    FindBox* findBox;

    QList<QPushButton*> recordCommandButtons() const;
    QList<QAction*> recordCommandActions() const;
    QList<QPushButton*> adjustButtons() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createControls();
    void createMenus();
    void connectCommands();
};

void OnMainWindowCreated(MainWindow& window);
void EnableRecordCommands(MainWindow& window);
void DisableRecordCommands(MainWindow& window);
void EnableRecordCommandButtons(MainWindow& window, bool enabled);
void EnableRecordCommandItems(MainWindow& window, bool enabled);
void RefreshStatusBar(MainWindow& window);
void ExitProgram(MainWindow& window);
// Caption = text of 编辑框3 + " " + text of 编辑框2.
QString CaptionOf(const MainWindow& window);
// The program's texts are Chinese: a CJK font that also holds Latin letters
// comes first, so one font serves every text.
void SetProgramFont();
// Installs the toolkit's own Simplified Chinese texts (buttons of message
// boxes, file dialogs, the page view's context menu), whatever the locale.
// Only the catalogues are read; a missing one is skipped. Gives the number
// installed. Call once, before the first window is made.
int InstallQtTranslations();
// The same with the catalogues taken from `folder`.
int InstallQtTranslations(const QString& folder);
// The program icon, which shows the program logo; every window carries it.
QIcon ProgramIcon();
// The secondary windows: caption, close button only, the program icon, a
// fixed client area of `outerSize` less a usual frame, centred on the screen.
void SetUpFixedWindow(QDialog& window, const QString& caption, const QSize& outerSize);
// Left and top that centre a window of `size` on the full screen. Window
// sizes are outer sizes, frame included: the main window is 610 x 485.
QPoint CentredPosition(const QSize& size);
inline constexpr QSize MainWindowOuterSize(610, 485);
