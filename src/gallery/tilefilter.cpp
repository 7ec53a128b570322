/*
 * Narrows the record model to rows that match the text and, on request, lack a picture. Each
 * setter stores its condition and invalidates the row filter, so that Qt runs filterAcceptsRow
 * again. Picture lookups are remembered by name in m_hasPicture, which filtering fills and
 * pictureChanged keeps current.
 */
#include "tilefilter.h"

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/storage/picturecache.h"

TileFilter::TileFilter(Collection& collection, QObject* parent)
    : QSortFilterProxyModel(parent), m_book(collection.book()), m_pictures(collection.pictures()) {
    setSourceModel(collection.recordModel());
    // A new or changed record is filtered as it comes; the book's order stays.
    setDynamicSortFilter(true);
}

TileFilter::~TileFilter() = default;

void TileFilter::setText(const QString& text) {
    if (text.isEmpty() && m_text.isEmpty())
        return;
    m_text = FindText(text);
    invalidateRowsFilter();
}

void TileFilter::setMissingOnly(bool missingOnly) {
    if (missingOnly == m_missingOnly)
        return;
    m_missingOnly = missingOnly;
    // Answers from an earlier turn may be stale: pictureChanged ignores changes while this
    // condition is off.
    m_hasPicture.clear();
    invalidateRowsFilter();
}

void TileFilter::pictureChanged(const QByteArray& name) {
    if (!m_missingOnly)
        return;
    // Only this name's answer is dropped. The refilter looks it up again, so the picture cache
    // must already show the change.
    m_hasPicture.remove(name);
    invalidateRowsFilter();
}

int TileFilter::bookRow(const QModelIndex& index) const {
    const QModelIndex source = mapToSource(index);
    return source.isValid() ? source.row() : -1;
}

QModelIndex TileFilter::indexOfBookRow(int row) const {
    if (row < 0 || row >= m_book.count())
        return {};
    // A row that the filter hides gives an invalid index too.
    return mapFromSource(m_book.index(row));
}

void TileFilter::setDescriptions(std::function<QString(const QByteArray& name)> describe) {
    m_describe = std::move(describe);
}

QVariant TileFilter::data(const QModelIndex& index, int role) const {
    if (role == Qt::AccessibleDescriptionRole && m_describe)
        return m_describe(QSortFilterProxyModel::data(index, RecordBook::NameRole).toByteArray());
    return QSortFilterProxyModel::data(index, role);
}

bool TileFilter::hasPicture(const QByteArray& name) const {
    const auto known = m_hasPicture.constFind(name);
    if (known != m_hasPicture.constEnd())
        return *known;
    const bool exists = m_pictures.exists(name);
    m_hasPicture.insert(name, exists);
    return exists;
}

bool TileFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // The text is tested first, so pictures are looked up only for matching records, and not at
    // all while m_missingOnly is false.
    if (!m_text.matchesRecord(m_book.nameView(sourceRow), m_book.addressView(sourceRow)))
        return false;
    return !m_missingOnly || !hasPicture(m_book.name(sourceRow));
}
