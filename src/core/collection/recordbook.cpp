/*
 * Keeps the records as spans (offset and length) into one byte buffer, m_arena, and shows them as
 * a list model with its own selection. After loading, m_lines holds the file's line index and a
 * line is split whenever it is asked for; the first change calls detach(), which turns the lines
 * into m_records, and from then on new text is appended to the arena. Saving walks the spans and
 * writes "name|address" lines. At start-up prefetchRecordBook() may read the data file on another
 * thread, and LoadRecordBook() takes that result if the file is still the same.
 */
#include "core/collection/recordbook.h"

#include "core/files/paths.h"
#include "core/files/runfolder.h"
#include "core/files/safefile.h"
#include "core/storage/filestep.h"
#include "text/gbktext.h"

#include <QItemSelectionModel>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

RecordBook::RecordBook(QObject* parent) : QAbstractListModel(parent) {
    // Adding and removing records moves the selection by itself; that is the
    // book's own change. The counter goes up before the selection model and
    // the views react to the change (they connect to the book after this)
    // and down once the change is made: nothing changes the selection then.
    auto begin = [this] { ++m_ownChange; };
    auto end = [this] { --m_ownChange; };
    connect(this, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
    connect(this, &QAbstractItemModel::modelAboutToBeReset, this, begin);
    connect(this, &QAbstractItemModel::rowsInserted, this, end);
    connect(this, &QAbstractItemModel::rowsRemoved, this, end);
    connect(this, &QAbstractItemModel::modelReset, this, end);
    m_selection = new QItemSelectionModel(this, this);
    connect(m_selection, &QItemSelectionModel::selectionChanged, this, [this] {
        // Reported only when no change of the book's own is under way and a row is selected, so
        // clearing the selection emits nothing.
        if (m_ownChange == 0 && selectedIndex() >= 0)
            emit selectedByUser();
    });
}

// A flat list: a valid parent is a record, and records have no children.
int RecordBook::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant RecordBook::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole)
        return gbk::toUnicode(name(index.row()));
    if (role == NameRole)
        return name(index.row());
    if (role == AddressRole)
        return address(index.row());
    return {};
}

// The lines count as long as m_lines is set; m_records is used only without it.
int RecordBook::count() const {
    return static_cast<int>(m_lines ? m_lines->lines.size() : m_records.size());
}

// Does not check `row`; callers do. For a book still on its file the line is split anew on each
// call, so a loop that needs both name and address should keep the result.
RecordSpans RecordBook::spansAt(int row) const {
    if (!m_lines)
        return m_records[row];
    return splitRecordLine(m_arena.constData(), m_lines->lines[row]);
}

QByteArray RecordBook::textAt(TextSpan span) const {
    return m_arena.mid(span.offset, span.length);
}

QByteArray RecordBook::name(int index) const {
    if (index < 0 || index >= count())
        return {};
    return textAt(spansAt(index).name);
}

QByteArray RecordBook::address(int index) const {
    if (index < 0 || index >= count())
        return {};
    return textAt(spansAt(index).address);
}

// The view points into the arena without copying, so it must not be held across a change of the
// book: appending text may move the buffer.
QByteArrayView RecordBook::nameView(int index) const {
    if (index < 0 || index >= count())
        return {};
    const TextSpan span = spansAt(index).name;
    return QByteArrayView(m_arena.constData() + span.offset, span.length);
}

QByteArrayView RecordBook::addressView(int index) const {
    if (index < 0 || index >= count())
        return {};
    const TextSpan span = spansAt(index).address;
    return QByteArrayView(m_arena.constData() + span.offset, span.length);
}

QList<Record> RecordBook::records() const {
    return recordsOf(save());
}

// Works on the snapshot alone, not on a live book, and copies each text out of the arena.
QList<Record> RecordBook::recordsOf(const Saved& saved) {
    const qsizetype n =
        saved.lines ? qsizetype(saved.lines->lines.size()) : qsizetype(saved.records.size());
    QList<Record> all;
    all.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const RecordSpans spans =
            saved.lines ? splitRecordLine(saved.arena.constData(), saved.lines->lines[i])
                        : saved.records[size_t(i)];
        all.append({saved.arena.mid(spans.name.offset, spans.name.length),
                    saved.arena.mid(spans.address.offset, spans.address.length)});
    }
    return all;
}

// Compares bytes, not characters, and counts duplicates. For "pic0017" a record "pic0018" has the
// right length but fails at its last byte, so memcmp does not run; on a match of that byte it
// compares the 6 bytes before it. An empty name counts the records whose name is empty.
int RecordBook::countOf(QByteArrayView name) const {
    const char* const base = m_arena.constData();
    const quint32 length = quint32(name.size());
    // Names of a collection mostly share their length and their start, and
    // differ at the end: the last byte is looked at first.
    const char last = name.isEmpty() ? 0 : name.back();
    const auto same = [&](TextSpan span) {
        if (span.length != length)
            return false;
        if (length == 0)
            return true;
        const char* text = base + span.offset;
        return text[length - 1] == last && std::memcmp(text, name.data(), length - 1) == 0;
    };
    int found = 0;
    if (m_lines) {
        for (const TextSpan line : m_lines->lines)
            found += same(splitRecordLine(base, line).name);
    } else {
        for (const RecordSpans& record : m_records)
            found += same(record.name);
    }
    return found;
}

// Hands `out` runs of the arena as long as possible instead of single fields. While the records
// lie in the arena as "a|b\r\nc|d\r\n", text, bar and lineEnd just extend one run, and flush adds
// all 10 bytes at once. A field stored elsewhere ends the run and starts another.
bool RecordBook::writeLines(int fd) const {
    const char* const base = m_arena.constData();
    const char* const arenaEnd = base + m_arena.size();
    GatheredWrite out(fd);
    // The bytes of the arena gathered last, not yet handed to `out`.
    const char* runStart = nullptr;
    const char* runEnd = nullptr;
    bool ok = true;
    const auto flush = [&] {
        if (runStart != runEnd)
            ok = out.add(runStart, size_t(runEnd - runStart)) && ok;
        runStart = runEnd = nullptr;
    };
    const auto text = [&](TextSpan span) {
        if (span.length == 0)
            return;
        const char* at = base + span.offset;
        if (at != runEnd) {
            flush();
            runStart = at;
        }
        runEnd = at + span.length;
    };
    // A separator that follows in the arena anyway joins the run.
    const auto bar = [&] {
        // Only the byte's value matters, not which record it belonged to; the check against
        // arenaEnd keeps the look ahead inside the buffer.
        if (runEnd && runEnd < arenaEnd && *runEnd == '|') {
            ++runEnd;
            return;
        }
        flush();
        ok = out.add("|", 1) && ok;
    };
    const auto lineEnd = [&] {
        if (runEnd && arenaEnd - runEnd >= 2 && runEnd[0] == '\r' && runEnd[1] == '\n') {
            runEnd += 2;
            return;
        }
        flush();
        ok = out.add("\r\n", 2) && ok;
    };
    for (int row = 0, n = count(); row < n && ok; ++row) {
        const RecordSpans spans = spansAt(row);
        text(spans.name);
        bar();
        text(spans.address);
        lineEnd();
    }
    // The last run is still pending after the loop, since a run is handed over only when the next
    // piece does not continue it.
    flush();
    return ok && out.finish();
}

int RecordBook::selectedIndex() const {
    const QModelIndexList rows = m_selection->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void RecordBook::setSelectedIndex(int row) {
    // Raised so that the selection change made here does not come out as selectedByUser().
    ++m_ownChange;
    if (row < 0 || row >= count()) {
        m_selection->clearSelection();
        // clearSelection() leaves the current index as it is, so that is dropped separately.
        m_selection->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    } else {
        m_selection->setCurrentIndex(index(row), QItemSelectionModel::ClearAndSelect);
    }
    --m_ownChange;
}

void RecordBook::detach() {
    // The book's first change gives it spans of its own.
    if (!m_lines)
        return;
    std::vector<RecordSpans> records(m_lines->lines.size());
    for (size_t row = 0; row < records.size(); ++row)
        records[row] = spansAt(int(row));
    // m_lines goes last, because spansAt() reads the lines until each is split. The arena stays
    // untouched: the new spans point at the same bytes.
    m_records = std::move(records);
    m_lines.reset();
}

// Appends the text and returns where it lies: 5 bytes added to an arena of 100 give the span {100,
// 5}. The bytes of a replaced text stay behind until compact(). Offsets are 32 bits wide, hence
// the limit of 4294967295 bytes. Call detach() first, since compact() adjusts only the spans in
// m_records.
TextSpan RecordBook::store(const QByteArray& text) {
    if (quint64(m_arena.size()) + quint64(text.size()) > std::numeric_limits<quint32>::max())
        compact();
    const TextSpan span{quint32(m_arena.size()), quint32(text.size())};
    m_arena += text;
    return span;
}

void RecordBook::compact() {
    // Drops the bytes of replaced and removed records.
    QByteArray packed;
    for (RecordSpans& record : m_records) {
        for (TextSpan* span : {&record.name, &record.address}) {
            const quint32 offset = quint32(packed.size());
            packed += QByteArrayView(m_arena.constData() + span->offset, span->length);
            span->offset = offset;
        }
    }
    // Replaced only now, as the loop still reads the old bytes through spans not yet moved.
    m_arena = packed;
}

void RecordBook::append(const QByteArray& name, const QByteArray& address) {
    insert(count(), name, address);
}

void RecordBook::insert(int row, const QByteArray& name, const QByteArray& address) {
    // Out of range rows are clamped: with 3 records, 9 becomes 3 (the end) and -1 becomes 0.
    row = qBound(0, row, count());
    detach();
    const TextSpan nameSpan = store(name);
    const TextSpan addressSpan = store(address);
    beginInsertRows({}, row, row);
    m_records.insert(m_records.begin() + row, RecordSpans{nameSpan, addressSpan});
    endInsertRows();
}

void RecordBook::setName(int row, const QByteArray& name) {
    if (row < 0 || row >= count())
        return;
    detach();
    m_records[row].name = store(name);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

void RecordBook::setAddress(int row, const QByteArray& address) {
    if (row < 0 || row >= count())
        return;
    detach();
    m_records[row].address = store(address);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
}

void RecordBook::remove(int row) {
    if (row < 0 || row >= count())
        return;
    // Asked before the row goes, as the selection model adjusts itself during the removal and may
    // make a neighbour current. The call at the end clears that.
    const bool wasSelected = row == selectedIndex();
    detach();
    beginRemoveRows({}, row, row);
    m_records.erase(m_records.begin() + row);
    endRemoveRows();
    if (wasSelected)
        setSelectedIndex(-1);
}

void RecordBook::clear() {
    resetToFile(nullptr);
}

// The arena shares the file's bytes, which the line spans index, so both must come from the same
// file. A null pointer gives an empty book.
void RecordBook::resetToFile(std::shared_ptr<const IndexedRecordFile> file) {
    beginResetModel();
    m_arena = file ? file->data : QByteArray();
    m_records.clear();
    m_records.shrink_to_fit();
    m_lines = std::move(file);
    endResetModel();
}

// Cheap for a book still on its file: the arena's bytes and the line index are shared, not copied.
// A later change of the book leaves the snapshot as it was.
RecordBook::Saved RecordBook::save() const {
    return {m_arena, m_records, m_lines};
}

void RecordBook::putBack(const Saved& saved, int selected) {
    beginResetModel();
    m_arena = saved.arena;
    m_records = saved.records;
    m_lines = saved.lines;
    endResetModel();
    // A model reset drops the selection, so it is set after the reset.
    setSelectedIndex(selected);
}

namespace {

struct Prefetch {
    QString path;
    FileIdentity identity;
    std::future<std::optional<IndexedRecordFile>> result;
};

std::optional<Prefetch>& pendingPrefetch() {
    static std::optional<Prefetch> pending;
    return pending;
}

// Takes the prefetched result at most once. get() waits for the reading thread even when the
// result is then dropped because the path or the file's identity has changed; in that case the
// file is read here. If nothing has changed, a failed prefetch is returned as a failure without a
// second try.
std::optional<IndexedRecordFile> readDataFile() {
    const QString path = paths::dataFile();
    std::optional<Prefetch>& pending = pendingPrefetch();
    if (pending) {
        Prefetch prefetch = std::move(*pending);
        pending.reset();
        std::optional<IndexedRecordFile> fetched = prefetch.result.get();
        if (prefetch.path == path && prefetch.identity == identityOf(path, Links::Follow))
            return fetched;
    }
    return readIndexedRecordFile(path);
}

} // namespace

void prefetchRecordBook() {
    // Qt takes the first thread that uses it for its main thread, for as
    // long as that thread lives. The reading threads below use files before
    // the application object exists: the caller's thread is named first.
    QThread::currentThread();
    // Taken before any writer of this run can start.
    const timespec started = claimClockNow();
    const QString folder = paths::runDirectory();
    const QString path = paths::dataFile();
    // A step left half done is settled before the data file is read; the
    // reading waits for that. Otherwise start-up never waits for the claim.
    const bool settleFirst = paths::isFile(stepJournalIn(folder));
    // The thread is detached and may outlive this call, so it holds copies of the folder and the
    // time.
    if (!settleFirst)
        std::thread([folder, started] {
            claimRunDirectory(folder, started, recoverInterruptedStep);
        }).detach();
    // The identity is taken before reading: a change during the read shows.
    const FileIdentity identity = identityOf(path, Links::Follow);
    // When a step is settled first, the recovery runs after the identity was taken. If it changes
    // that identity, readDataFile() drops this result and reads again.
    pendingPrefetch().emplace(Prefetch{
        path, identity, std::async(std::launch::async, [folder, path, started, settleFirst] {
            if (settleFirst)
                claimRunDirectory(folder, started, recoverInterruptedStep);
            return readIndexedRecordFile(path);
        })});
}

void LoadRecordBook(RecordBook& book) {
    book.clear();
    // Opened for reading only, so a read-only data file is loaded too. Left
    // empty, the book's next rewrite (a rename, which a read-only file does
    // not stop) would replace the whole collection.
    std::optional<IndexedRecordFile> file = readDataFile();
    if (!file)
        return;
    book.resetToFile(std::make_shared<const IndexedRecordFile>(std::move(*file)));
    book.setSelectedIndex(-1);
}

QByteArray recordFileBytes(const RecordBook& book) {
    const int n = book.count();
    qsizetype size = 0;
    // The 3 are the bar and the line end: a name of 4 bytes and an address of 10 take 17.
    for (int i = 0; i < n; ++i)
        size += book.nameView(i).size() + book.addressView(i).size() + 3;
    QByteArray content;
    content.reserve(size);
    for (int i = 0; i < n; ++i) {
        content += book.nameView(i);
        content += '|';
        content += book.addressView(i);
        content += "\r\n";
    }
    return content;
}

// Holds the book by reference: it must live, and stay unchanged, until the writer has been called.
ContentWriter recordFileWriter(const RecordBook& book) {
    return [&book](int fd) { return book.writeLines(fd); };
}

WholeContent wholeRecordFile(const RecordBook& book) {
    return [&book] { return std::optional<QByteArray>(recordFileBytes(book)); };
}

// The content is given in two forms, written to a descriptor or as whole bytes; writeLines() and
// recordFileBytes() must therefore yield the same bytes.
bool RewriteRecordFile(const RecordBook& book, const QString& file) {
    return replaceFileContent(file, recordFileWriter(book), wholeRecordFile(book));
}

bool RewriteRecordFile(const RecordBook& book) {
    return RewriteRecordFile(book, paths::dataFile());
}

bool AppendRecordLine(const QByteArray& name, const QByteArray& address) {
    return appendRecordLineToFile(paths::dataFile(), name, address);
}

std::optional<QString> CachedImagePath(const QByteArray& name) {
    return paths::cachedImagePath(name);
}

bool RecordBook::moveRecord(int from, int to) {
    const int n = count();
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return false;
    detach();
    // The model's destination is the row before which the record goes, in
    // the rows as they stand before the move.
    ++m_ownChange;
    // Moving row 1 to 3 in A B C D E names row 4 as the destination, before E. Erasing B gives A C
    // D E, and inserting it at 3 gives A C D B E, so `to` is the record's final row. Moving up,
    // the destination is `to` itself.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    const RecordSpans moved = m_records[from];
    m_records.erase(m_records.begin() + from);
    m_records.insert(m_records.begin() + to, moved);
    endMoveRows();
    --m_ownChange;
    return true;
}

// order[row] is the old row of the record that comes to `row`: {2, 0, 1} turns A B C into C A B,
// and a selection on A goes from 0 to 1. Exactly n entries, each in range and none twice, make it
// a permutation; anything else is refused before a change is made.
bool RecordBook::reorder(const std::vector<int>& order) {
    const int n = count();
    if (int(order.size()) != n)
        return false;
    std::vector<bool> taken(size_t(n), false);
    for (const int from : order) {
        if (from < 0 || from >= n || taken[size_t(from)])
            return false;
        taken[size_t(from)] = true;
    }
    // Read before the reset, which would drop it.
    const int selected = selectedIndex();
    detach();
    std::vector<RecordSpans> records(static_cast<size_t>(n));
    int selectedAfter = -1;
    for (int row = 0; row < n; ++row) {
        records[size_t(row)] = m_records[size_t(order[size_t(row)])];
        if (order[size_t(row)] == selected)
            selectedAfter = row;
    }
    beginResetModel();
    m_records = std::move(records);
    endResetModel();
    setSelectedIndex(selectedAfter);
    return true;
}
