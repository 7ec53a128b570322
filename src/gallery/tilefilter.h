#pragma once

// The records the gallery shows, in the book's order: those that match the
// filter text by the find box's rule (findtext.h: as typed, or the name
// spelled in pinyin), and with "只看缺少图片" only those without a picture.
// A screen reader hears a tile's name and, as its description, what the
// tile shows instead of a picture.

#include "text/findtext.h"

#include <QByteArray>
#include <QHash>
#include <QSortFilterProxyModel>

#include <functional>

class Collection;
class PictureCache;
class RecordBook;

class TileFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // The tiles of the collection's records.
    explicit TileFilter(Collection& collection, QObject* parent = nullptr);
    ~TileFilter() override;

    void setText(const QString& text);
    void setMissingOnly(bool missingOnly);
    bool missingOnly() const { return m_missingOnly; }

    // The picture of `name` was written or removed.
    void pictureChanged(const QByteArray& name);

    // The record's row in the book, -1 for none.
    int bookRow(const QModelIndex& index) const;
    QModelIndex indexOfBookRow(int row) const;

    // Gives the description of the tile of a record name
    // (Qt::AccessibleDescriptionRole).
    void setDescriptions(std::function<QString(const QByteArray& name)> describe);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool hasPicture(const QByteArray& name) const;

    const RecordBook& m_book;
    const PictureCache& m_pictures;
    FindText m_text;
    std::function<QString(const QByteArray& name)> m_describe;
    bool m_missingOnly = false;
    mutable QHash<QByteArray, bool> m_hasPicture; // while missingOnly
};
