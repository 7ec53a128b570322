#include "recordbook.h"

#include "recordlistbox.h"
#include "text/gbktext.h"
#include "text/paths.h"
#include "windows/desktop.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

RecordBook::RecordBook(RecordListBox* names, RecordListBox* addresses)
    : m_names(names), m_addresses(addresses) {}

int RecordBook::count() const {
    return m_names ? m_names->texts()->count() : 0;
}

QByteArray RecordBook::name(int index) const {
    return m_names ? m_names->texts()->text(index) : QByteArray();
}

QByteArray RecordBook::address(int index) const {
    return m_addresses ? m_addresses->texts()->text(index) : QByteArray();
}

int RecordBook::selectedIndex() const {
    return m_names ? m_names->selectedIndex() : -1;
}

void RecordBook::setSelectedIndex(int index) {
    if (m_names)
        m_names->selectIndex(index);
}

void RecordBook::append(const QByteArray& name, const QByteArray& address) {
    insert(count(), name, address);
}

void RecordBook::insert(int index, const QByteArray& name, const QByteArray& address) {
    if (!m_names || !m_addresses)
        return;
    m_names->texts()->insert(index, name);
    m_addresses->texts()->insert(index, address);
}

void RecordBook::setName(int index, const QByteArray& name) {
    if (m_names)
        m_names->texts()->replace(index, name);
}

void RecordBook::setAddress(int index, const QByteArray& address) {
    if (m_addresses)
        m_addresses->texts()->replace(index, address);
}

void RecordBook::remove(int index) {
    if (!m_names || !m_addresses)
        return;
    const bool wasSelected = index == selectedIndex();
    m_names->texts()->remove(index);
    m_addresses->texts()->remove(index);
    if (wasSelected)
        setSelectedIndex(-1);
}

QList<Record> RecordBook::records() const {
    QList<Record> all;
    const int n = count();
    all.reserve(n);
    for (int i = 0; i < n; ++i)
        all.append({name(i), address(i)});
    return all;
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

enum class Leftover { None, File, Folder };

// The scratch names the program gives beside the files and folders of the
// run directory: atomic rewrites of the data file and save.ini, a header
// picture change, an import's scratch folder. Untagged names, such as the
// user's own "AvatarDate.vrk.backup" or "import-photos", are never touched.
Leftover leftoverKind(std::string_view name) {
    const std::optional<std::string_view> base = ScratchBase(name);
    if (!base)
        return Leftover::None;
    if (*base == "AvatarDate.vrk" || *base == "save.ini" || *base == "title.jpg")
        return Leftover::File;
    if (*base == "import")
        return Leftover::Folder;
    return Leftover::None;
}

// Inside the cache folder: the scratch file of a picture written there (a
// capture or a converted picture), whatever the picture's name. Left there,
// the next export would pack it.
Leftover cachedLeftoverKind(std::string_view name) {
    return ScratchBase(name) ? Leftover::File : Leftover::None;
}

// Removes the entries of the folder open as `folderFd` that `kindOf` names
// leftovers. Entries that are symbolic links are never followed or removed.
// Without Qt: the thread may still run while the program ends.
void removeLeftovers(const std::string& folder, int folderFd,
                     Leftover (*kindOf)(std::string_view)) {
    DIR* dir = ::fdopendir(::dup(folderFd));
    if (!dir)
        return;
    std::vector<std::pair<std::string, Leftover>> found;
    while (const dirent* entry = ::readdir(dir)) {
        const Leftover kind = kindOf(entry->d_name);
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

// The run directory's leftovers, then the cache folder's (wherever a link
// named "images" leads, as the program's own writes go there too).
void removeLeftovers(const std::string& folder, int folderFd) {
    removeLeftovers(folder, folderFd, leftoverKind);
    const int cacheFd = ::openat(folderFd, "images", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cacheFd < 0)
        return;
    removeLeftovers(folder + "/images", cacheFd, cachedLeftoverKind);
    ::close(cacheFd);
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
    if (!book.nameList() || !book.addressList())
        return;
    book.nameList()->texts()->clear();
    book.addressList()->texts()->clear();
    // Opened for reading only, so a read-only data file is loaded too. Left
    // empty, the book's next rewrite (a rename, which a read-only file does
    // not stop) would replace the whole collection.
    std::optional<IndexedRecordFile> file = readDataFile();
    if (!file)
        return;
    // Both lists show their parts of the file's own lines.
    const auto lines = std::make_shared<const IndexedRecordFile>(std::move(*file));
    book.nameList()->texts()->resetToLines(lines, TextListModel::LinePart::Name);
    book.addressList()->texts()->resetToLines(lines, TextListModel::LinePart::Address);
    book.setSelectedIndex(-1);
}

void RewriteRecordFile(const RecordBook& book) {
    // Pending input is handled before the book is read, never while the
    // content is built: a handler that changes the book and rewrites the
    // file itself must not be overwritten with an older state.
    desktop::processPendingInput();
    if (!book.nameList() || !book.addressList())
        return; // the window went away meanwhile; the file stays as it was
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
