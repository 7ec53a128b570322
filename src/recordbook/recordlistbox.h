#pragma once

// A list box of GBK texts. The texts are kept as bytes in one arena, so a
// book of 100,000 records costs little more than its data file; only the
// rows on show are decoded for display.

#include <QAbstractListModel>
#include <QListView>
#include <vector>

class TextListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int BytesRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int count() const { return static_cast<int>(m_spans.size()); }
    QByteArray text(int row) const; // empty out of range
    void append(const QByteArray& text);
    void insert(int row, const QByteArray& text);
    void replace(int row, const QByteArray& text);
    void remove(int row);
    void clear();
    // Where one item's bytes lie in the arena. Compact on purpose: a big
    // book holds two of these per record.
    struct Span {
        quint32 offset;
        quint32 length;
    };
    // Replaces all items: `arena` holds the bytes and each span one item.
    void reset(const QByteArray& arena, std::vector<Span> spans);

private:
    Span store(const QByteArray& text);
    void compact();

    QByteArray m_arena;
    std::vector<Span> m_spans;
};

class RecordListBox : public QListView {
    Q_OBJECT
public:
    explicit RecordListBox(QWidget* parent = nullptr);

    TextListModel* texts() const { return m_model; }
    int selectedIndex() const;
    // Moves the highlight only; selectionChangedByUser is not emitted.
    void selectIndex(int row);

signals:
    // The user selected an item (mouse or keyboard). Changes made by the
    // program do not raise it.
    void selectionChangedByUser();
    void rightButtonPressed(const QPoint& globalPos);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TextListModel* m_model;
    int m_programChange = 0;
};
