#pragma once

// The record list panel: the name list with its command buttons 新增, ↑, ↓,
// 编辑 and 删除 above it and 复制地址 and 打开 below it, the find box over the
// list's bottom edge, and the commands on the records behind them. The menu
// items of the same commands call the same slots. Dragging a record in the
// list moves it (moveRecordTo).

#include <QList>
#include <QPoint>
#include <QWidget>

class Collection;
class FindBox;
class QPushButton;
class RecordListBox;

class RecordListPanel : public QWidget {
    Q_OBJECT
public:
    // The panel over the collection's book; every change to the records goes
    // through `collection`.
    explicit RecordListPanel(Collection& collection, QWidget* parent = nullptr);

    // The panel's first and last control in the tab order (新增, 打开): the
    // window chains the panels through them.
    QWidget* firstInTabOrder() const;
    QWidget* lastInTabOrder() const;
    // Where a left-button press drags the window: the panel's background.
    QList<QWidget*> dragAreas() const;

    // Enables or disables the six buttons of the commands on the selected
    // record; the window decides when (MainWindow::updateRecordCommands).
    void setRecordCommandButtonsEnabled(bool enabled);
    // Where the menu of 打开 goes: just below the button's lower-left corner,
    // in screen coordinates.
    QPoint openMenuPosition() const;

public slots:
    // Opens AddWindow modally (新增, "新增记录").
    void ShowAddWindow();
    // Opens EditWindow modally for the selected record (编辑, "修改记录",
    // double click).
    void ShowEditWindow();
    void DeleteRecord();
    void MoveRecordUp();
    void MoveRecordDown();
    // "按名称排序": the whole book sorted by name (Collection::sortByName),
    // the selection staying on its record.
    void sortByName();
    void CopyAddress();
    void OpenAddress();
    void OpenAnimationAddress();
    // "查找…": opens the find box with its text all selected.
    void ShowFindBox();

signals:
    // The user selected a record in the name list.
    void recordSelected();
    // The count or the selected record's texts changed (add, edit, delete).
    void recordsChanged();
    // A record was deleted and the data file holds the change;
    // `nameWasUnique` when no other record bears its name (its cached
    // picture went with it).
    void recordDeleted(bool nameWasUnique);
    // After a delete, once recordsChanged was raised: nothing is selected
    // any more.
    void selectionCleared();
    // An edited address, its old picture about to be deleted.
    void addressEdited();
    // 打开 was clicked.
    void openMenuRequested();
    // The right button was pressed on the name list.
    void recordMenuRequested(const QPoint& globalPos);

private:
    Collection& m_collection;
    RecordListBox* m_nameList;
    QPushButton* m_addButton;
    QPushButton* m_moveUpButton;
    QPushButton* m_moveDownButton;
    QPushButton* m_editButton;
    QPushButton* m_deleteButton;
    QPushButton* m_copyButton;
    QPushButton* m_openButton;
    FindBox* m_findBox;
};
