#pragma once

// A list box of GBK texts. The texts are kept as bytes in one arena, so a
// book of 100,000 records costs little more than its data file; only the
// rows on show are decoded for display.

#include "recordfile.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <memory>
#include <vector>

class TextListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int BytesRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int count() const;
    QByteArray text(int row) const; // empty out of range
    // The bytes of a row without a copy; valid until the next change.
    QByteArrayView textView(int row) const;
    void append(const QByteArray& text);
    void insert(int row, const QByteArray& text);
    void replace(int row, const QByteArray& text);
    void remove(int row);
    void clear();
    using Span = TextSpan;

    // Replaces all items with one part of each line of a record file. The
    // line index can be shared with the book's other list; a list's first
    // change gives it spans of its own.
    enum class LinePart { Name, Address };
    void resetToLines(std::shared_ptr<const IndexedRecordFile> file, LinePart part);

private:
    Span spanAt(int row) const;
    void detach();
    Span store(const QByteArray& text);
    void compact();

    QByteArray m_arena;
    std::vector<Span> m_spans;
    std::shared_ptr<const IndexedRecordFile> m_lines; // set until the first change
    LinePart m_part = LinePart::Name;
};

// A one-column list of uniform rows. Unlike QListView it never visits every
// row to lay them out, so a book of 100,000 records shows at once. Scrolls
// by whole rows.
class RecordListBox : public QAbstractItemView {
    Q_OBJECT
public:
    explicit RecordListBox(QWidget* parent = nullptr);

    TextListModel* texts() const { return m_model; }
    int selectedIndex() const;
    // Moves the highlight only; selectionChangedByUser is not emitted.
    void selectIndex(int row);
    // Selects a row for the user (the find box): scrolled into view, and
    // selectionChangedByUser is emitted when the selection changes.
    void selectIndexForUser(int row);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    int rowHeight() const;
    int topRow() const;

signals:
    // The user selected an item (mouse or keyboard). Changes made by the
    // program do not raise it.
    void selectionChangedByUser();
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

    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    int rowCount() const { return m_model->count(); }
    int fullyVisibleRows() const;
    void rowsChanged();

    // Dragging a record: the row pressed, the gap (0..count) it would drop
    // into, and the timer that scrolls while the pointer is above or below.
    int dropGapAt(int y) const;
    void updateDrag(const QPoint& viewportPos);
    void autoScrollStep();
    void endDrag();

    TextListModel* m_model;
    int m_programChange = 0;
    int m_pressedRow = -1;
    QPoint m_pressPos;
    bool m_dragging = false;
    int m_dropGap = -1;
    QPoint m_lastDragPos;
    class QTimer* m_autoScroll = nullptr;
    mutable int m_rowHeight = 0;
};
