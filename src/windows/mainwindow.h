#pragma once

// The program's start-up window. It builds the parts and places them at
// their fixed places, owns the menus and shortcuts and connects the parts;
// the parts own their controls, their state and their commands:
//   HeaderPicture    the banner at the top and its commands
//   RecordListPanel  the name list, its buttons and the record commands
//   PreviewPanel     the picture, the live page, capture and import
//   StatusBar        record count, name and address of the selection
//   RecordPackages   export and import of record packages

#include "core/collection.h"
#include "core/recordbook.h"

#include <QMainWindow>

class GalleryWindow;
class HeaderPicture;
class PreviewPanel;
class QAction;
class QMenu;
class RecordListPanel;
class RecordPackages;
class StatusBar;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    RecordBook& book() { return m_book; }
    const RecordBook& book() const { return m_book; }
    // Everything of the user's that the window shows and changes.
    Collection& collection() { return m_collection; }
    HeaderPicture* headerPicture() const { return m_headerPicture; }
    RecordListPanel* recordList() const { return m_recordList; }
    PreviewPanel* preview() const { return m_preview; }
    StatusBar* status() const { return m_status; }
    RecordPackages* packages() const { return m_packages; }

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
    QAction* actionGallery;        // 图片一览…
    QAction* actionBatchCapture;   // 批量下载缺失图片…
    QAction* actionHelp;           // 帮助文件
    QAction* actionAbout;          // 关于
    QAction* actionPopupAddress;   // 打开项: 地址
    QAction* actionPopupAnimation; // 打开项: 动画地址
    QAction* actionChangeHeader;   // 顶部图: 更换图片
    QAction* actionRestoreHeader;  // 顶部图: 恢复默认

    // The seven "编辑" items of the commands on the selected record.
    QList<QAction*> recordCommandActions() const;

public slots:
    // The six buttons and the seven menu items of the commands on the
    // selected record.
    void EnableRecordCommands();
    void DisableRecordCommands();
    void ExitProgram();
    // Right button on the name list: the "编辑" menu's own items.
    void ShowRecordMenu(const QPoint& globalPos);
    // 打开: the menu "打开项" just below the button.
    void ShowOpenMenu();
    // Right button on the header picture: "顶部图", with "恢复默认" enabled
    // only while title.jpg exists.
    void ShowHeaderMenu(const QPoint& globalPos);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createParts();
    void createMenus();
    void connectParts();
    // Runs once all parts exist, before the window is first shown.
    void OnMainWindowCreated();
    // The user selected a record: the guard of an unsaved capture, then
    // the commands, the preview and the status bar follow the selection.
    void onRecordSelected();
    void setRecordCommandItemsEnabled(bool enabled);

    Collection m_collection;
    RecordBook& m_book = m_collection.book();
    HeaderPicture* m_headerPicture;
    RecordListPanel* m_recordList;
    PreviewPanel* m_preview;
    StatusBar* m_status;
    RecordPackages* m_packages;
    // Made at its first use, never at start-up.
    GalleryWindow* m_gallery = nullptr;
    void ShowGallery();
};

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
inline constexpr QSize MainWindowOuterSize(610, 485);
