#pragma once

// The program's start-up window. It builds the parts and places them at
// their fixed places, owns the menus and shortcuts and connects the parts;
// the parts own their controls, their state and their commands:
//   HeaderPicture    the banner at the top and its commands
//   RecordListPanel  the name list, its buttons and the record commands
//   PreviewPanel     the picture, the live page, capture and import
//   StatusBar        record count, name and address of the selection
//   RecordPackages   export and import of record packages

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/collection/versions.h"

#include <QMainWindow>

class GalleryWindow;
class HeaderPicture;
class PreviewPanel;
class QAction;
class QMenu;
class RecordChecks;
class RecordListPanel;
class RecordPackages;
class StatusBar;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Everything of the user's that the window shows and changes.
    Collection& collection() { return m_collection; }
    const RecordBook& book() const { return m_collection.book(); }
    Versions& versions() { return m_versions; }

    // From now on versions of the collection are kept, the first one now
    // when the files differ from the newest; the program says once when
    // none can be kept. The program's start calls it once the window shows.
    void startVersions();

public slots:
    // Enables or disables the six buttons and the seven "编辑" items of the
    // commands on the selected record.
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
    // Every menu of the window, each item with the command it runs.
    void createMenus();
    void connectParts();
    // The start-up sequence: fills the parts from the collection, once all
    // exist and before the window is first shown.
    void OnMainWindowCreated();
    // The user selected a record: the guard of an unsaved capture, then
    // the preview, the status bar and the commands follow the selection.
    void onRecordSelected();
    // The six buttons and the seven "编辑" items of the commands on the
    // selected record are enabled exactly while a record is selected and no
    // batch capture runs: EnableRecordCommands or DisableRecordCommands as
    // the state asks.
    void updateRecordCommands();
    // The one place that switches the thirteen controls.
    void setRecordCommandsEnabled(bool enabled);
    // "按名称排序" is enabled while the book has two records or more and no
    // batch capture runs.
    void updateSortCommand();
    // After an undo or redo: the restored selection, pictures and header.
    void showRestoredState();
    // After a check window changed the book: the status bar, the commands,
    // and the preview when its record went.
    void showCheckedRecords();

    Collection m_collection;
    Versions m_versions{m_collection};
    HeaderPicture* m_headerPicture;
    RecordListPanel* m_recordList;
    PreviewPanel* m_preview;
    StatusBar* m_status;
    RecordPackages* m_packages;
    RecordChecks* m_checks;
    QMenu* m_editMenu;
    QMenu* m_openMenu;   // "打开项", a pop-up only
    QMenu* m_headerMenu; // "顶部图", a pop-up only
    QAction* m_changeHeaderItem;
    QAction* m_restoreHeaderItem;
    QList<QAction*> m_recordCommandItems;
    QAction* m_sortItem;
    // 图片一览…: made at its first use, never at start-up.
    void showGallery();
    // Raised and active, in front of the gallery.
    void comeForward();
    GalleryWindow* m_gallery = nullptr;
    QList<QAction*> m_historyActions; // 撤销, 重做
    // 恢复以前的版本…: the versions kept, one of them restored.
    void showVersions();
    QAction* m_versionsItem = nullptr;
};

// The program's texts are Chinese: a CJK font that also holds Latin letters
// comes first, so one font serves every text.
void setProgramFont();
// Installs the toolkit's own Simplified Chinese texts (buttons of message
// boxes, file dialogs, the page view's context menu), whatever the locale.
// Only the catalogues are read; a missing one is skipped. Gives the number
// installed. Call once, before the first window is made.
int installQtTranslations();
// The same with the catalogues taken from `folder`.
int installQtTranslations(const QString& folder);
inline constexpr QSize MainWindowOuterSize(610, 485);
