#include "core/files/runfolder.h"

#include "core/files/safefile.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

QString stepJournalIn(const QString& folder) {
    return folder + QStringLiteral("/AvatarDate.vrk.corvanel-journal");
}

Leftover runFolderLeftover(std::string_view name) {
    const std::optional<std::string_view> base = scratchBase(name);
    if (!base)
        return Leftover::None;
    if (*base == "AvatarDate.vrk" || *base == "save.ini" || *base == "title.jpg" ||
        *base == "AvatarDate.vrk.corvanel-journal")
        return Leftover::File;
    if (*base == "import" || *base == "kept-images")
        return Leftover::Folder;
    if (*base == ExportNoteName)
        return Leftover::ExportNote;
    return Leftover::None;
}

Leftover cacheFolderLeftover(std::string_view name) {
    return scratchBase(name) || name == "AvatarDate.vrk" ? Leftover::File : Leftover::None;
}

// -- Export notes ------------------------------------------------------------

ExportNote::ExportNote(const QString& folder, const std::string& scratchPrefix) {
    if (folder.isEmpty())
        return;
    QByteArray path;
    FileDescriptor fd(
        createScratchFile(folder + u'/' + QLatin1String(ExportNoteName), 0600, &path));
    if (!fd.valid())
        return;
    if (writeAll(fd.get(), QByteArrayView(scratchPrefix.data(), qsizetype(scratchPrefix.size()))))
        m_path = path;
    else
        ::unlink(path.constData());
}

ExportNote::~ExportNote() {
    if (!m_path.isEmpty())
        ::unlink(m_path.constData());
}

void removeUnlockedScratchFiles(const std::string& prefix) {
    const size_t slash = prefix.rfind('/');
    const std::string_view tag(ScratchTag);
    if (slash == std::string::npos || prefix.size() <= slash + 1 + tag.size() ||
        std::string_view(prefix).substr(prefix.size() - tag.size()) != tag)
        return;
    const std::string base = prefix.substr(slash + 1);
    const std::string folder = slash == 0 ? std::string("/") : prefix.substr(0, slash);
    const FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = folderFd.valid() ? ::fdopendir(::dup(folderFd.get())) : nullptr;
    if (!dir)
        return;
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() == base.size() + ScratchLetters && name.substr(0, base.size()) == base &&
            scratchBase(name))
            found.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : found) {
        const FileDescriptor fd(
            ::openat(folderFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folderFd.get(), name.c_str(), 0);
    }
}

void removeNotedLeftovers(int folderFd, const char* noteName) {
    const FileDescriptor fd(
        ::openat(folderFd, noteName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size <= PATH_MAX) {
        std::string prefix(size_t(st.st_size), '\0');
        if (readUpTo(fd.get(), prefix.data(), qsizetype(st.st_size)) == st.st_size &&
            prefix.front() == '/' && prefix.find('\0') == std::string::npos)
            removeUnlockedScratchFiles(prefix);
    }
    ::unlinkat(folderFd, noteName, 0);
}

// -- The claim ---------------------------------------------------------------

namespace {

// True when the entry was last changed before `time`. The change time
// cannot be set back, and the file system stamps it from a clock at most a
// tick (a few milliseconds) behind this one; the program's writers start
// long after the time start-up takes.
bool changedBefore(const struct stat& status, const timespec& time) {
    return status.st_ctim.tv_sec < time.tv_sec ||
           (status.st_ctim.tv_sec == time.tv_sec && status.st_ctim.tv_nsec < time.tv_nsec);
}

// Removes the entries of the folder open as `folderFd` that `kindOf` names
// leftovers and that were last changed before `startedAt`: the listing may
// be taken while this run's own writers (a capture, an import) already work
// there. Entries that are symbolic links are never followed or removed.
void removeLeftovers(const std::string& folder, int folderFd, const timespec& startedAt,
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
        if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !changedBefore(status, startedAt))
            continue;
        if (kind == Leftover::File && S_ISREG(status.st_mode)) {
            ::unlinkat(folderFd, name.c_str(), 0);
        } else if (kind == Leftover::ExportNote && S_ISREG(status.st_mode)) {
            removeNotedLeftovers(folderFd, name.c_str());
        } else if (kind == Leftover::Folder && S_ISDIR(status.st_mode)) {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(folder) / name, ignored);
        }
    }
}

// The run directory's leftovers, then the cache folder's (wherever a link
// named "images" leads, as the program's own writes go there too).
void removeLeftovers(const std::string& folder, int folderFd, const timespec& startedAt) {
    removeLeftovers(folder, folderFd, startedAt, runFolderLeftover);
    const FileDescriptor cacheFd(::openat(folderFd, "images", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (cacheFd.valid())
        removeLeftovers(folder + "/images", cacheFd.get(), startedAt, cacheFolderLeftover);
}

} // namespace

timespec claimClockNow() {
    timespec time{};
    ::clock_gettime(CLOCK_REALTIME, &time);
    return time;
}

void claimRunDirectory(const QString& folder, const SettleStep& settle) {
    claimRunDirectory(folder, claimClockNow(), settle);
}

void claimRunDirectory(const QString& folder, timespec startedAt, const SettleStep& settle) {
    const std::string native = nativePath(folder).toStdString();
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // A share held by another running copy means that what looks left over
    // may be its work in progress.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // A step that a run ending abruptly left half done is settled first:
        // what it moved into the folders below may be taken back.
        const QString journal = stepJournalIn(folder);
        struct stat status {};
        bool settled = true;
        if (::lstat(nativePath(journal).constData(), &status) == 0 &&
            changedBefore(status, startedAt)) {
            settled = bool(settle);
            if (settle)
                settle(journal);
            // What the settling touched was left by the run before.
            startedAt = claimClockNow();
        }
        // Unsettled, the step's scratch files may hold its only copies.
        if (settled)
            removeLeftovers(native, fd, startedAt);
    }
    ::flock(fd, LOCK_SH);
    // The descriptor stays open: the share lasts as long as the process.
}
