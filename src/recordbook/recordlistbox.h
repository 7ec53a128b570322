#pragma once

// The name list: a view of the record book that shows the records' names.

#include <QAbstractItemView>
#include <QPointer>

class RecordBook;

// A one-column list of uniform rows. Unlike QListView it never visits every
// row to lay them out, so a book of 100,000 records shows at once. Scrolls
// by whole rows. It shares the book's selection.
class RecordListBox : public QAbstractItemView {
    Q_OBJECT
public:
    explicit RecordListBox(QWidget* parent = nullptr);

    void setBook(RecordBook* book);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    int rowHeight() const;
    int topRow() const;

signals:
    void rightButtonPressed(const QPoint& globalPos);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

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
    int fullyVisibleRows() const;
    void rowsChanged();

    QPointer<RecordBook> m_book;
    mutable int m_rowHeight = 0;
};
