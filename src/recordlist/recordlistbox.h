#pragma once

// The name list: a view of the record book that shows the records' names.

#include <QAbstractItemView>
#include <QAccessible>
#include <QPointer>

// A one-column list of uniform rows. Unlike QListView it never visits every
// row to lay them out, so a book of 100,000 records shows at once. Scrolls
// by whole rows. It shares the book's selection.
class RecordListBox : public QAbstractItemView {
    Q_OBJECT
public:
    explicit RecordListBox(QWidget* parent = nullptr);

    // Shows the records of `book` (the record book's item model) and shares
    // its selection.
    void setBook(QAbstractItemModel* book, QItemSelectionModel* selection);
    // Selects a row for the user (the find box): scrolled into view, clear
    // of what covers the bottom, and the book raises selectedByUser when
    // the selection changes.
    void selectIndexForUser(int row);
    // The height at the bottom of the rows that something lies over (the
    // find box), 0 for none. A row counts as in view only above it, and the
    // list scrolls far enough to show its last row there.
    void setCoveredHeight(int height);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    int rowHeight() const;
    int topRow() const;

signals:
    void rightButtonPressed(const QPoint& globalPos);
    // A printable key was typed in the list: the find box opens with it.
    void findRequested(const QString& text);
    // The user dragged the record at `from` so that it ends up at `to`.
    void recordDragged(int from, int to);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void focusInEvent(QFocusEvent* event) override;
    // The menu key or Shift+F10 asks for the record menu, as the right
    // button does, below the current row.
    void contextMenuEvent(QContextMenuEvent* event) override;

    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    int rowCount() const;
    // Tells a screen reader, when one is active, that `row` has gained the
    // focus or the selection or lost the selection.
    void notifyAccessibility(int row, QAccessible::Event what);
    // The same for rows [first, last] added or about to be removed.
    void notifyRows(int first, int last, QAccessible::Event what);
    QPoint menuPosition() const;
    int fullyVisibleRows() const;
    void rowsChanged();

    // Dragging a record: the row pressed, the gap (0..count) it would drop
    // into, and the timer that scrolls while the pointer is above or below.
    int dropGapAt(int y) const;
    void updateDrag(const QPoint& viewportPos);
    void autoScrollStep();
    void endDrag();
    // Any change of the book ends a press or drag: the row it remembers may
    // hold another record now. The rest of the gesture, up to the release,
    // does nothing.
    void abandonDrag();

    QPointer<QAbstractItemModel> m_book;
    int m_pressedRow = -1;
    QPoint m_pressPos;
    bool m_dragging = false;
    bool m_abandoned = false;
    int m_dropGap = -1;
    QPoint m_lastDragPos;
    class QTimer* m_autoScroll = nullptr;
    mutable int m_rowHeight = 0;
    int m_coveredHeight = 0;
};
