#include "recordbook.h"

#include "desktop/desktop.h"
#include "text/gbktext.h"
#include "text/paths.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QPointer>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
        if (m_ownChange == 0 && selectedIndex() >= 0)
            emit selectedByUser();
    });
}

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

int RecordBook::count() const {
    return static_cast<int>(m_lines ? m_lines->lines.size() : m_records.size());
}

RecordSpans RecordBook::spansAt(int row) const {
    if (!m_lines)
        return m_records[row];
    return SplitRecordLine(m_arena.constData(), m_lines->lines[row]);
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

QList<Record> RecordBook::records() const {
    QList<Record> all;
    const int n = count();
    all.reserve(n);
    for (int i = 0; i < n; ++i)
        all.append({name(i), address(i)});
    return all;
}

int RecordBook::selectedIndex() const {
    const QModelIndexList rows = m_selection->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void RecordBook::setSelectedIndex(int row) {
    ++m_ownChange;
    if (row < 0 || row >= count()) {
        m_selection->clearSelection();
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
    m_records = std::move(records);
    m_lines.reset();
}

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
    m_arena = packed;
}

void RecordBook::append(const QByteArray& name, const QByteArray& address) {
    insert(count(), name, address);
}

void RecordBook::insert(int row, const QByteArray& name, const QByteArray& address) {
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

void RecordBook::resetToFile(std::shared_ptr<const IndexedRecordFile> file) {
    beginResetModel();
    m_arena = file ? file->data : QByteArray();
    m_records.clear();
    m_records.shrink_to_fit();
    m_lines = std::move(file);
    endResetModel();
}

namespace {

// What tells one state of a file from another.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileIdentity identityOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

struct Prefetch {
    QString path;
    FileIdentity identity;
    std::future<std::optional<IndexedRecordFile>> result;
};

std::optional<Prefetch>& pendingPrefetch() {
    static std::optional<Prefetch> pending;
    return pending;
}

std::optional<IndexedRecordFile> readDataFile() {
    const QString path = paths::dataFile();
    std::optional<Prefetch>& pending = pendingPrefetch();
    if (pending) {
        Prefetch prefetch = std::move(*pending);
        pending.reset();
        std::optional<IndexedRecordFile> fetched = prefetch.result.get();
        if (prefetch.path == path && prefetch.identity == identityOf(path))
            return fetched;
    }
    return ReadIndexedRecordFile(path);
}

} // namespace

namespace {

bool isLetters(std::string_view text, size_t count) {
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

enum class Leftover { None, File, Folder };

// The names the program gives its temporary files and folders: the file
// name of an atomic rewrite plus "." and 6 random letters, a header picture's
// scratch file, an import's scratch folder.
Leftover leftoverKind(std::string_view name) {
    constexpr std::string_view files[] = {"AvatarDate.vrk.", "save.ini.", "title.jpg.corvanel-"};
    for (const std::string_view prefix : files)
        if (name.starts_with(prefix) && isLetters(name.substr(prefix.size()), 6))
            return Leftover::File;
    constexpr std::string_view folder = "import-";
    if (name.starts_with(folder) && isLetters(name.substr(folder.size()), 6))
        return Leftover::Folder;
    return Leftover::None;
}

// Without Qt: the thread may still run while the program ends.
void removeLeftovers(const std::string& folder, int folderFd) {
    DIR* dir = ::fdopendir(::dup(folderFd));
    if (!dir)
        return;
    std::vector<std::pair<std::string, Leftover>> found;
    while (const dirent* entry = ::readdir(dir)) {
        const Leftover kind = leftoverKind(entry->d_name);
        if (kind != Leftover::None)
            found.emplace_back(entry->d_name, kind);
    }
    ::closedir(dir);
    for (const auto& [name, kind] : found) {
        struct stat status {};
        if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (kind == Leftover::File && S_ISREG(status.st_mode)) {
            ::unlinkat(folderFd, name.c_str(), 0);
        } else if (kind == Leftover::Folder && S_ISDIR(status.st_mode)) {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(folder) / name, ignored);
        }
    }
}

} // namespace

void ClaimRunDirectory(const QString& folder) {
    const std::string native = QFile::encodeName(folder).toStdString();
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // A share held by another running copy means that what looks left over
    // may be its work in progress.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removeLeftovers(native, fd);
    ::flock(fd, LOCK_SH);
    // The descriptor stays open: the share lasts as long as the process.
}

void PrefetchRecordBook() {
    std::thread(ClaimRunDirectory, paths::runDirectory()).detach();
    const QString path = paths::dataFile();
    // The identity is taken before reading: a change during the read shows.
    const FileIdentity identity = identityOf(path);
    pendingPrefetch().emplace(Prefetch{path, identity, std::async(std::launch::async, [path] {
                                           return ReadIndexedRecordFile(path);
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

void RewriteRecordFile(const RecordBook& book) {
    // Pending input is handled before the book is read, never while the
    // content is built: a handler that changes the book and rewrites the
    // file itself must not be overwritten with an older state.
    const QPointer<const RecordBook> guard(&book);
    desktop::processPendingInput();
    if (!guard)
        return; // the book went away meanwhile; the file stays as it was
    QByteArray content;
    for (int i = 0, n = book.count(); i < n; ++i)
        content += RecordLine(book.name(i), book.address(i));
    ReplaceFileContent(paths::dataFile(), content);
}

void AppendRecordLine(const QByteArray& name, const QByteArray& address) {
    AppendRecordLineToFile(paths::dataFile(), name, address);
}

std::optional<QString> CachedImagePath(const QByteArray& name) {
    return paths::cachedImagePath(name);
}
