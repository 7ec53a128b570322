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

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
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

    TextListModel* m_model;
    int m_programChange = 0;
    mutable int m_rowHeight = 0;
};
