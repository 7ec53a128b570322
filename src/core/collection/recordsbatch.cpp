// Changes of many records at once, each with one rewrite of the data file and
// one step of the history: removing records, giving records new addresses.

#include "core/collection/collection.h"

#include "core/collection/history.h"

#include <QSet>

#include <algorithm>
#include <map>

// Records removed, or records given new addresses, at `rows`. Written,
// taken back and made again as the record changes of one row are, with the
// book changed row by row (so the views and the selection follow) and the
// data file written once.
struct Collection::RecordsBatch : RecordsChange {
    enum class Batch { Remove, EditAddresses };
    Batch batch = Batch::Remove;
    std::vector<int> rows;       // ascending
    QList<Record> old;           // the records at `rows` before the change
    QList<QByteArray> addresses; // EditAddresses: the new ones, one a row

    // The data file, in `before` until now, holds the book as it stands.
    void saved(Collection& collection, const FileState& before) {
        fileBefore = before;
        collection.m_file = {};
        collection.m_file.kind = FileState::Kind::AsBook;
        fileAfter = collection.m_file;
    }

    void changeBook(RecordBook& book, bool back) const override {
        if (batch == Batch::EditAddresses) {
            for (size_t i = 0; i < rows.size(); ++i)
                book.setAddress(rows[i],
                                back ? old[qsizetype(i)].address : addresses[qsizetype(i)]);
        } else if (back) {
            // Ascending: each record goes back where it stood.
            for (size_t i = 0; i < rows.size(); ++i)
                book.insert(rows[i], old[qsizetype(i)].name, old[qsizetype(i)].address);
        } else {
            for (size_t i = rows.size(); i-- > 0;)
                book.remove(rows[i]);
        }
    }
};

namespace {

ChangeResult notInBook() {
    ChangeResult result;
    result.status = ChangeResult::Status::OutOfRange;
    return result;
}

} // namespace

ChangeResult Collection::removeRecords(const QList<int>& rows, const QString& stepText) {
    std::vector<int> sorted(rows.cbegin(), rows.cend());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.empty())
        return {};
    if (sorted.front() < 0 || sorted.back() >= m_book.count())
        return notInBook();
    Recorder step(*this, stepText.isEmpty() ? QStringLiteral("删除记录") : stepText);
    const FileState fileBefore = fileStateNow();
    const RecordBook::Saved before = m_book.save();
    const int selected = m_book.selectedIndex();
    auto change = std::make_unique<RecordsBatch>();
    change->batch = RecordsBatch::Batch::Remove;
    change->rows = sorted;
    for (int row : sorted)
        change->old.append({m_book.name(row), m_book.address(row)});
    change->changeBook(m_book, false);
    // Put back, the record selected now is selected again where it stood;
    // with none selected now, the one selected before.
    ChangeResult result = rewrite(before, [&sorted, selected](int now) {
        if (now < 0)
            return selected;
        for (int row : sorted)
            if (row <= now)
                ++now;
        return now;
    });
    if (!result.ok())
        return result;
    change->saved(*this, fileBefore);

    // The names whose last record went, in the order they were removed.
    QList<QByteArray> names;
    QSet<QByteArray> removed;
    for (const Record& record : std::as_const(change->old))
        if (!removed.contains(record.name)) {
            removed.insert(record.name);
            names.append(record.name);
        }
    step.add(std::move(change));
    QSet<QByteArray> stillBorne;
    for (int i = 0, n = m_book.count(); i < n; ++i) {
        const QByteArrayView name = m_book.nameView(i);
        const QByteArray key = QByteArray::fromRawData(name.data(), name.size());
        if (removed.contains(key))
            stillBorne.insert(QByteArray(name.data(), name.size()));
    }
    emit recordsChanged();

    // Only a removal that was saved takes pictures along.
    for (const QByteArray& name : std::as_const(names)) {
        if (stillBorne.contains(name))
            continue;
        const auto path = m_pictures.path(name);
        if (!path)
            continue;
        const PictureResult picture = keepPicture(*path, name, step);
        if (picture.ok()) {
            emit pictureChanged(name);
        } else if (picture.status == PictureResult::Status::Failed && result.ok()) {
            result.status = ChangeResult::Status::PictureFailed;
            result.error = picture.error;
            result.file = *path;
        }
    }
    return result;
}

ChangeResult Collection::editAddresses(const QList<std::pair<int, QByteArray>>& addresses,
                                       const QString& stepText) {
    // One address a row: the last one given.
    std::map<int, QByteArray> byRow;
    for (const auto& [row, address] : addresses)
        byRow[row] = address;
    if (byRow.empty())
        return {};
    if (byRow.begin()->first < 0 || byRow.rbegin()->first >= m_book.count())
        return notInBook();
    Recorder step(*this, stepText.isEmpty() ? QStringLiteral("修改地址") : stepText);
    const FileState fileBefore = fileStateNow();
    const RecordBook::Saved before = m_book.save();
    auto change = std::make_unique<RecordsBatch>();
    change->batch = RecordsBatch::Batch::EditAddresses;
    for (const auto& [row, address] : byRow) {
        change->rows.push_back(row);
        change->old.append({m_book.name(row), m_book.address(row)});
        change->addresses.append(address);
    }
    change->changeBook(m_book, false);
    ChangeResult result = rewrite(before, [](int now) { return now; });
    if (!result.ok())
        return result;
    change->saved(*this, fileBefore);
    step.add(std::move(change));
    emit recordsChanged();
    return result;
}
