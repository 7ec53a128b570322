#pragma once

// The name list as a screen reader sees it: a list whose items are the
// book's records, named by their names, with their selected state and their
// position, offered through the table interface so that a client can select
// one. The toolkit makes the list's own interface as it makes one for every
// widget it shows (before, a plain scroll area's); the items, where the size
// of a book would count, are made one at a time as a client asks for them,
// and the list sends its events only while a client is active.

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include <memory>
#include <optional>

class RecordListBox;

// Makes the toolkit use RecordListAccessible for every RecordListBox. Cheap:
// it only adds a function to the toolkit's list of factories, once.
void installRecordListAccessibility();

class RecordListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit RecordListAccessible(RecordListBox* list);
    ~RecordListAccessible() override;

    RecordListBox* list() const;
    // The item of `row`, made at the first call; nullptr out of range.
    QAccessibleInterface* item(int row) const;
    // How many items exist: none until a client asks for one.
    int madeItemCount() const { return int(m_items.size()); }

    // The items, one per record, then the list's own child controls (the
    // find box).
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override { return 1; }
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    // Selects the record as a click on it does. The selection is made once
    // control is back in the event loop, so that a question it raises (a
    // capture not yet saved) never holds up the client's call.
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    // The user never clears the selection of the list.
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // The list's own notice of a change, which comes before the client
    // hears of it; the book's signals move the items otherwise.
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    QList<QWidget*> controls() const;
    void followBook() const;
    // Rows [first, last] were added (or removed): the items below move.
    void shiftItems(bool inserted, int first, int last);
    void dropItems();

    // The items made so far, by row.
    mutable QHash<int, QAccessible::Id> m_items;
    // Watches the book once there are items.
    mutable std::unique_ptr<QObject> m_bookWatch;
    // The change that modelChange has applied already, for the signal that
    // follows it: added, first row, last row.
    struct Shift {
        bool inserted;
        int first;
        int last;
        bool operator==(const Shift&) const = default;
    };
    std::optional<Shift> m_applied;
};
