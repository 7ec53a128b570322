// Changes of many records at once, each with one rewrite of the data file and
// one step of the history: removing records, giving records new addresses.

#include "core/collection/collection.h"

#include "core/collection/history.h"

#include <QSet>

#include <algorithm>
#include <map>

// `rows` may come in any order and with repeats. The book changes first and the file is written
// from it; `rewrite` gets the state saved beforehand, so that a failed write can put the records
// back. Pictures go last, and a failure there leaves the records removed.
ChangeResult<> Collection::removeRecords(const QList<int>& rows, const QString& stepText) {
    std::vector<int> sorted(rows.cbegin(), rows.cend());
    std::sort(sorted.begin(), sorted.end());
    // unique drops only neighbours, hence the sort: 5, 2, 5 becomes 2, 5. The range check below
    // then needs only the two ends.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.empty())
        return {};
    if (sorted.front() < 0 || sorted.back() >= m_book.count())
        return changeFailed(ChangeError::Status::OutOfRange);
    History::Recording step(*m_history, stepText.isEmpty() ? QStringLiteral("删除记录") : stepText);
    FileState fileBefore;
    if (const ChangeError refused = m_history->checkFileBefore(step, &fileBefore); !refused.ok())
        return refused;
    const RecordBook::Saved before = m_book.save();
    const int selected = m_book.selectedIndex();
    BookRemoveRows change{sorted, {}};
    for (int row : sorted)
        change.records.append({m_book.name(row), m_book.address(row)});
    applyToBook(change, m_book, false);
    // Put back, the record selected now is selected again where it stood;
    // with none selected now, the one selected before.
    ChangeResult<> result = rewrite(step, before, [&sorted, selected](int now) {
        if (now < 0)
            return selected;
        // Counts the removed rows back in, which works only in ascending order. With rows 1 and 3
        // removed, row 1 now stood at row 2: 1 <= 1 raises it to 2, and 3 <= 2 fails.
        for (int row : sorted)
            if (row <= now)
                ++now;
        return now;
    });
    if (!result.ok())
        return result;

    // The names whose last record went, in the order they were removed.
    QList<QByteArray> names;
    // Gathered here because recordRewrite below takes `change` away.
    QSet<QByteArray> removed;
    for (const Record& record : std::as_const(change.records))
        if (!removed.contains(record.name)) {
            removed.insert(record.name);
            names.append(record.name);
        }
    recordRewrite(step, std::move(change), fileBefore);
    // Records may share a name, and with it the picture, so a name that a remaining record still
    // has keeps its picture.
    QSet<QByteArray> stillBorne;
    for (int i = 0, n = m_book.count(); i < n; ++i) {
        const QByteArrayView name = m_book.nameView(i);
        // The key borrows the book's bytes for the lookup alone; the set gets a real copy.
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
        const PictureResult picture = m_history->keepPicture(*path, name, step);
        if (picture.ok()) {
            emit pictureChanged(name);
        } else if (picture.status == PictureResult::Status::Failed && result.ok()) {
            // Only the first picture failure is reported, as `result` is not ok afterwards; the
            // loop still goes on to the other names.
            result.status = ChangeError::Status::PictureFailed;
            result.error = picture.error;
            result.file = *path;
        }
    }
    return result;
}

ChangeResult<> Collection::editAddresses(const QList<std::pair<int, QByteArray>>& addresses,
                                         const QString& stepText) {
    // One address a row: the last one given.
    std::map<int, QByteArray> byRow;
    for (const auto& [row, address] : addresses)
        byRow[row] = address;
    if (byRow.empty())
        return {};
    // The map is ordered by row, so its first and last keys bound all the rows.
    if (byRow.begin()->first < 0 || byRow.rbegin()->first >= m_book.count())
        return changeFailed(ChangeError::Status::OutOfRange);
    History::Recording step(*m_history, stepText.isEmpty() ? QStringLiteral("修改地址") : stepText);
    FileState fileBefore;
    if (const ChangeError refused = m_history->checkFileBefore(step, &fileBefore); !refused.ok())
        return refused;
    const RecordBook::Saved before = m_book.save();
    BookEditAddresses change;
    for (const auto& [row, address] : byRow) {
        change.rows.push_back(row);
        change.before.append(m_book.address(row));
        change.after.append(address);
    }
    applyToBook(change, m_book, false);
    // Editing addresses moves no rows, so the row selected now needs no translation.
    ChangeResult<> result = rewrite(step, before, [](int now) { return now; });
    if (!result.ok())
        return result;
    recordRewrite(step, std::move(change), fileBefore);
    emit recordsChanged();
    return result;
}
