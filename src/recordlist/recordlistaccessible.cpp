/*
 * Presents a RecordListBox to accessibility clients as a one-column table of rows, followed by the
 * list's own child widgets. Row items are made on request, registered with QAccessible and
 * remembered by row, while names, states and rectangles are read from the list at the moment of
 * asking. From the first item on, the model's signals keep the rows in step: insertions and
 * removals renumber the items, larger changes discard them. The same change can arrive twice,
 * through modelChange and then by signal, and is applied once. Selection requests are queued to
 * the event loop.
 */
#include "recordlistaccessible.h"

#include "core/collection/recordbook.h"
#include "recordlistbox.h"

#include <QAccessible>
#include <QApplication>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QWindow>

namespace {

// Selects `row` of `list` as a click does, once control is back in the event
// loop. False when there is no such row now.
bool selectLater(RecordListBox* list, int row) {
    // The checks are made twice: here, so that the caller learns at once of a row that does not
    // exist, and again when the queued call runs, because by then the list may be gone or the rows
    // fewer. True therefore means that the selection was queued, not that it has happened.
    if (!list || !list->model() || row < 0 || row >= list->model()->rowCount())
        return false;
    QMetaObject::invokeMethod(
        list,
        [list = QPointer<RecordListBox>(list), row] {
            if (list && row < list->model()->rowCount())
                list->selectIndexForUser(row);
        },
        Qt::QueuedConnection);
    return true;
}

// One record of the list. It knows its row only; its name and states are
// read from the book whenever asked. The list moves it to its new row when
// rows are added or removed above it.
class RecordListItemAccessible : public QAccessibleInterface,
                                 public QAccessibleTableCellInterface,
                                 public QAccessibleActionInterface {
public:
    RecordListItemAccessible(RecordListBox* list, int row) : m_list(list), m_row(row) {}

    int row() const { return m_row; }
    void setRow(int row) { m_row = row; }
    RecordListBox* list() const { return m_list; }

    // The list may be destroyed or shortened while a client still holds this item, so the methods
    // that build an index ask this first; index() itself checks nothing.
    bool isValid() const override {
        return m_list && m_list->model() && m_row >= 0 && m_row < m_list->model()->rowCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return m_list ? QAccessible::queryAccessibleInterface(m_list) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid())
            return {};
        return index().data(Qt::DisplayRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        // visualRect counts from the viewport's corner, while clients expect screen coordinates.
        // For a row scrolled out of view the rectangle lies outside the viewport, which state()
        // reports as off screen.
        const QRect local = m_list->visualRect(index());
        return QRect(m_list->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = isSelected();
        state.focused = m_list->hasFocus() && m_list->currentIndex().row() == m_row;
        const QRect local = m_list->visualRect(index());
        if (!m_list->isVisible() || !m_list->viewport()->rect().intersects(local)) {
            state.invisible = true;
            state.offscreen = true;
        }
        if (!m_list->isEnabled())
            state.disabled = true;
        return state;
    }

    // The result travels as void*, so the cast to the wanted base must happen here: with several
    // base classes their addresses differ, and a plain this would give the caller a wrong pointer.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    bool isSelected() const override {
        return isValid() && m_list->selectionModel() &&
               m_list->selectionModel()->isRowSelected(m_row, {});
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // One action, as the items of the toolkit's own lists have: it selects
    // the record (the user never clears the selection of this list).
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& name) override {
        if (name == toggleAction() && isValid() && !isSelected())
            selectLater(m_list, m_row);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QModelIndex index() const { return m_list->model()->index(m_row, 0); }

    QPointer<RecordListBox> m_list;
    int m_row;
};

// Qt offers the factories a class name, starting with the object's own class and going on to its
// base classes; nullptr lets the search go on. The static_cast rests on the name check.
QAccessibleInterface* recordListFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("RecordListBox") && object && object->isWidgetType())
        return new RecordListAccessible(static_cast<RecordListBox*>(object));
    return nullptr;
}

} // namespace

void installRecordListAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(recordListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

RecordListAccessible::RecordListAccessible(RecordListBox* list)
    : QAccessibleWidget(list, QAccessible::List) {}

// The items are registered with QAccessible under their ids and do not go with this object, so
// they must be deleted by id here. The signal connections end when m_bookWatch is destroyed with
// the other members.
RecordListAccessible::~RecordListAccessible() {
    dropItems();
}

RecordListBox* RecordListAccessible::list() const {
    return static_cast<RecordListBox*>(widget());
}

int RecordListAccessible::rowCount() const {
    const RecordListBox* box = list();
    return box && box->model() ? box->model()->rowCount() : 0;
}

QAccessibleInterface* RecordListAccessible::item(int row) const {
    if (row < 0 || row >= rowCount())
        return nullptr;
    // QAccessible may have dropped an interface whose id is still remembered; accessibleInterface
    // then gives nullptr, and a new item replaces the entry below.
    if (const auto found = m_items.constFind(row); found != m_items.cend()) {
        if (QAccessibleInterface* made = QAccessible::accessibleInterface(*found))
            return made;
    }
    // The watch must be in place before the first item is stored, or a change of rows could leave
    // the item at a wrong row. Registering hands the item to QAccessible; only its id is kept
    // here.
    followBook();
    auto* made = new RecordListItemAccessible(list(), row);
    m_items.insert(row, QAccessible::registerAccessibleInterface(made));
    return made;
}

void RecordListAccessible::followBook() const {
    QAbstractItemModel* book = list()->model();
    if (m_bookWatch || !book)
        return;
    m_bookWatch = std::make_unique<QObject>();
    // item() is const and calls this, yet the handlers have to change the items, hence the cast.
    // They hold a plain pointer, which cannot outlive its object through them: the watch is a
    // member of that object, and destroying it cuts the connections.
    auto* self = const_cast<RecordListAccessible*>(this);
    QObject* watch = m_bookWatch.get();
    QObject::connect(
        book, &QAbstractItemModel::rowsInserted, watch,
        [self](const QModelIndex&, int first, int last) { self->shiftItems(true, first, last); });
    QObject::connect(
        book, &QAbstractItemModel::rowsRemoved, watch,
        [self](const QModelIndex&, int first, int last) { self->shiftItems(false, first, last); });
    // A moved record or a new book: the items start afresh.
    QObject::connect(book, &QAbstractItemModel::modelReset, watch, [self] { self->dropItems(); });
    QObject::connect(book, &QAbstractItemModel::layoutChanged, watch,
                     [self] { self->dropItems(); });
    QObject::connect(book, &QAbstractItemModel::rowsMoved, watch, [self] { self->dropItems(); });
}

void RecordListAccessible::dropItems() {
    // The map is emptied before the first deletion, so anything that looks at it meanwhile finds
    // no id of a deleted item.
    const QHash<int, QAccessible::Id> items = std::exchange(m_items, {});
    for (const QAccessible::Id id : items)
        QAccessible::deleteAccessibleInterface(id);
}

QList<QWidget*> RecordListAccessible::controls() const {
    // The list's own child controls, without the scroll area's parts.
    QList<QWidget*> controls;
    const RecordListBox* box = list();
    if (!box)
        return controls;
    for (QObject* child : box->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (!control || control->isWindow() || control == box->viewport() ||
            control->objectName().startsWith(QLatin1String("qt_scrollarea_")))
            continue;
        controls.append(control);
    }
    return controls;
}

int RecordListAccessible::childCount() const {
    return rowCount() + int(controls().size());
}

QAccessibleInterface* RecordListAccessible::child(int index) const {
    const int rows = rowCount();
    // Rows come first and controls after them: with 200 records and one control, index 199 is the
    // last record and 200 the control. A negative index also goes to item(), which answers
    // nullptr.
    if (index < rows)
        return item(index);
    const QList<QWidget*> own = controls();
    const qsizetype control = qsizetype(index) - rows;
    return control < own.size() ? QAccessible::queryAccessibleInterface(own.at(control)) : nullptr;
}

int RecordListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child)
        return -1;
    // Row items have no QObject, so they are told apart by type, and the list is compared because
    // the item may belong to another one. An item whose row no longer exists has no index.
    if (const auto* row = dynamic_cast<const RecordListItemAccessible*>(child))
        return row->list() == list() && row->isValid() ? row->row() : -1;
    const qsizetype control = controls().indexOf(qobject_cast<QWidget*>(child->object()));
    return control < 0 ? -1 : rowCount() + int(control);
}

QAccessibleInterface* RecordListAccessible::childAt(int x, int y) const {
    RecordListBox* box = list();
    if (!box)
        return nullptr;
    const QPoint global(x, y);
    // The find box lies over the rows.
    for (QWidget* control : controls()) {
        if (control->isVisible() &&
            QRect(control->mapToGlobal(QPoint(0, 0)), control->size()).contains(global))
            return QAccessible::queryAccessibleInterface(control);
    }
    const QPoint local = box->viewport()->mapFromGlobal(global);
    if (!box->viewport()->rect().contains(local))
        return nullptr;
    const QModelIndex index = box->indexAt(local);
    return index.isValid() ? item(index.row()) : nullptr;
}

QAccessibleInterface* RecordListAccessible::focusChild() const {
    RecordListBox* box = list();
    if (!box)
        return nullptr;
    for (QWidget* control : controls()) {
        if (control->hasFocus())
            return QAccessible::queryAccessibleInterface(control);
    }
    if (box->hasFocus() && box->currentIndex().isValid())
        return item(box->currentIndex().row());
    return nullptr;
}

void* RecordListAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessibleInterface* RecordListAccessible::cellAt(int row, int column) const {
    return column == 0 ? item(row) : nullptr;
}

QList<int> RecordListAccessible::selectedRows() const {
    QList<int> rows;
    const RecordListBox* box = list();
    if (!box || !box->selectionModel())
        return rows;
    for (const QModelIndex& index : box->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model promises no order, so the rows are sorted to give clients an ascending
    // list.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int RecordListAccessible::selectedRowCount() const {
    return int(selectedRows().size());
}

int RecordListAccessible::selectedCellCount() const {
    return selectedRowCount();
}

QList<QAccessibleInterface*> RecordListAccessible::selectedCells() const {
    QList<QAccessibleInterface*> cells;
    for (const int row : selectedRows())
        cells.append(item(row));
    return cells;
}

bool RecordListAccessible::isRowSelected(int row) const {
    const RecordListBox* box = list();
    return box && box->selectionModel() && row >= 0 && row < rowCount() &&
           box->selectionModel()->isRowSelected(row, {});
}

bool RecordListAccessible::selectRow(int row) {
    return selectLater(list(), row);
}

void RecordListAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
    // The list tells the client of added and removed rows as the book
    // signals them, before the book's signal reaches the items here: move
    // them now, so that the client finds each at its new row, and let the
    // signal that follows pass.
    const auto type = event->modelChangeType();
    // Recording the shift after applying it lets shiftItems recognise the signal for the same
    // rows. Without that, inserting one row at 3 would move an item from 5 to 6 here and on to 7
    // at the signal.
    if (type == QAccessibleTableModelChangeEvent::RowsInserted ||
        type == QAccessibleTableModelChangeEvent::RowsRemoved) {
        const bool inserted = type == QAccessibleTableModelChangeEvent::RowsInserted;
        shiftItems(inserted, event->firstRow(), event->lastRow());
        m_applied = Shift{inserted, event->firstRow(), event->lastRow()};
    } else if (type != QAccessibleTableModelChangeEvent::DataChanged) {
        // Changed data needs nothing, because items hold no text of their own; other kinds, such
        // as a reset, make the remembered rows meaningless.
        dropItems();
    }
}

void RecordListAccessible::shiftItems(bool inserted, int first, int last) {
    // The record is used up by the first match, and also cleared when the change differs, so that
    // it cannot swallow a later change of the same rows.
    if (m_applied && *m_applied == Shift{inserted, first, last}) {
        m_applied.reset();
        return;
    }
    m_applied.reset();
    const int count = last - first + 1;
    if (first < 0 || count <= 0) {
        dropItems();
        return;
    }
    // Items keep their records: those below the rows move with them, those
    // of removed rows go.
    QHash<int, QAccessible::Id> moved;
    // A new map is filled because shifted keys could overwrite entries not yet visited. With rows
    // 3 to 4 inserted, the item at 5 goes to 7; with them removed, the items at 3 and 4 are
    // deleted and the one at 5 goes to 3.
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        auto* made =
            static_cast<RecordListItemAccessible*>(QAccessible::accessibleInterface(it.value()));
        if (!made)
            continue;
        int row = it.key();
        if (!inserted && row >= first && row <= last) {
            QAccessible::deleteAccessibleInterface(it.value());
            continue;
        }
        if (row >= first)
            row += inserted ? count : -count;
        made->setRow(row);
        moved.insert(row, it.value());
    }
    m_items = moved;
}
