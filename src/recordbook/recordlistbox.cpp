/*
 * Keeps a list of byte strings as offset and length spans into one shared buffer and shows it in a
 * single-selection list view, decoding a row from GBK only when its display text is asked for.
 * Edits append bytes to the buffer and change spans between the model's begin and end
 * notifications. The view counts those notifications and its own selectIndex calls as program
 * changes, so selectionChangedByUser goes out only for selections made outside them.
 */
#include "recordlistbox.h"

#include "text/gbktext.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <limits>

int TextListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant TextListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return gbk::toUnicode(text(index.row()));
    // Hands out the stored bytes undecoded, so a caller can get the exact text back.
    if (role == BytesRole)
        return text(index.row());
    return {};
}

QByteArray TextListModel::text(int row) const {
    if (row < 0 || row >= count())
        return {};
    const Span& span = m_spans[row];
    return m_arena.mid(span.offset, span.length);
}

// Puts the text at the end of the buffer and returns its span: 3 bytes added to a 10-byte buffer
// give {10, 3}. Offsets are 32-bit, so when the sum would pass that range the buffer is packed
// first, which rewrites the offsets of existing spans.
TextListModel::Span TextListModel::store(const QByteArray& text) {
    if (quint64(m_arena.size()) + quint64(text.size()) > std::numeric_limits<quint32>::max())
        compact();
    const Span span{quint32(m_arena.size()), quint32(text.size())};
    m_arena += text;
    return span;
}

void TextListModel::compact() {
    // Drops the bytes of replaced and removed items.
    QByteArray packed;
    // Copies the live bytes in row order, so spans {5, 2} and {0, 3} become {0, 2} and {2, 3}. The
    // old buffer is still read here and may be replaced only after the loop.
    for (Span& span : m_spans) {
        const quint32 offset = quint32(packed.size());
        packed += QByteArrayView(m_arena.constData() + span.offset, span.length);
        span.offset = offset;
    }
    m_arena = packed;
}

void TextListModel::append(const QByteArray& text) {
    insert(count(), text);
}

void TextListModel::insert(int row, const QByteArray& text) {
    // A row outside the list is clamped: -1 inserts at the front, anything past the end appends.
    row = qBound(0, row, count());
    beginInsertRows({}, row, row);
    m_spans.insert(m_spans.begin() + row, store(text));
    endInsertRows();
}

void TextListModel::replace(int row, const QByteArray& text) {
    if (row < 0 || row >= count())
        return;
    // The row's former bytes stay in the buffer, unreferenced, until compact() runs.
    m_spans[row] = store(text);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

void TextListModel::remove(int row) {
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    m_spans.erase(m_spans.begin() + row);
    endRemoveRows();
}

void TextListModel::clear() {
    reset({}, {});
}

// Each span must lie inside the given buffer, because compact() reads through spans without
// checking them.
void TextListModel::reset(const QByteArray& arena, std::vector<Span> spans) {
    beginResetModel();
    m_arena = arena;
    m_spans = std::move(spans);
    endResetModel();
}

namespace {
// Each row one pixel taller than the font's default row.
class TallerRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 1);
    }
};
} // namespace

RecordListBox::RecordListBox(QWidget* parent)
    : QListView(parent), m_model(new TextListModel(this)) {
    // Model changes move the selection by themselves; they are the program's.
    // The counter goes up before the view reacts (it connects in setModel)
    // and down after it.
    auto begin = [this] { ++m_programChange; };
    auto end = [this] { --m_programChange; };
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, begin);
    setModel(m_model);
    setItemDelegate(new TallerRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    // This has to follow setModel, which creates the selection model connected to here. A
    // selection that becomes empty is not reported.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_programChange == 0 && selectedIndex() >= 0)
            emit selectionChangedByUser();
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, end);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, end);
    connect(m_model, &QAbstractItemModel::modelReset, this, end);
}

int RecordListBox::selectedIndex() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void RecordListBox::selectIndex(int row) {
    // A counter rather than a flag, so this can nest with model changes without ending their guard
    // early.
    ++m_programChange;
    if (row < 0 || row >= m_model->count()) {
        selectionModel()->clearSelection();
        // Clearing the selection leaves the current index in place, so it is reset separately;
        // NoUpdate keeps that from selecting anything.
        selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    } else {
        const QModelIndex target = m_model->index(row);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        scrollTo(target);
    }
    --m_programChange;
}

bool RecordListBox::event(QEvent* event) {
    // Leave Ctrl+C to the window's "复制地址" shortcut: the view would
    // otherwise copy the item's text.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            // Ignoring the override while returning true lets the key go on to shortcut handling
            // without the base view claiming it.
            event->ignore();
            return true;
        }
    }
    return QListView::event(event);
}

void RecordListBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // The right button never changes the selection.
        emit rightButtonPressed(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}
