#include "core/formats/ziparchive.h"

#include "core/files/paths.h"
#include "core/files/runfolder.h"
#include "core/files/safefile.h"
#include "text/gbktext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unzip.h>
#include <utility>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

constexpr qsizetype ChunkSize = 256 * 1024;
constexpr uLong VersionMadeBy = 20; // 2.0, MS-DOS attributes
constexpr uLong DosArchive = 0x20;
constexpr uLong DosFolder = 0x10;

// The GBK bytes of a file name, or nothing when GBK cannot hold it.
std::optional<QByteArray> gbkName(const QString& name) {
    const QByteArray bytes = gbk::fromUnicode(name);
    if (gbk::toUnicode(bytes) != name)
        return std::nullopt;
    return bytes;
}

uLong dosDateOf(time_t when) {
    struct tm local {};
    if (!localtime_r(&when, &local) || local.tm_year < 80)
        return (1u << 21) | (1u << 16); // 1980-01-01, the earliest DOS date
    if (local.tm_year > 80 + 127)
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    return (uLong(local.tm_year - 80) << 25) | (uLong(local.tm_mon + 1) << 21) |
           (uLong(local.tm_mday) << 16) | (uLong(local.tm_hour) << 11) |
           (uLong(local.tm_min) << 5) | uLong(local.tm_sec / 2);
}

// ---- names ----

bool isSeparator(QChar c) {
    return c == u'/' || c == u'\\';
}

bool beginsWithDriveLetter(const QString& name) {
    const auto isLetter = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    };
    return name.size() >= 2 && isLetter(name.at(0)) && name.at(1) == u':';
}

struct EntryPath {
    QStringList components; // none empty, "." or ".."
    bool isFolder = false;
};

// The one rule for entry names, the same for unpacking and packing. A
// decoded name is split at "/" and "\", and its "." components name nothing
// (bsdtar writes "./" before every name). It is refused when it begins with a
// separator (absolute), when a component is "..", and when what is left
// begins with a drive letter and ":": "./C:x.jpg" is "C:x.jpg", refused.
std::optional<EntryPath> parseEntryName(const QString& name) {
    if (name.isEmpty() || isSeparator(name.at(0)))
        return std::nullopt;
    EntryPath path;
    QString current;
    const auto endComponent = [&] {
        if (current == "..")
            return false;
        if (!current.isEmpty() && current != ".")
            path.components.append(current);
        current.clear();
        return true;
    };
    for (const QChar c : name) {
        if (!isSeparator(c)) {
            current.append(c);
        } else if (!endComponent()) {
            return std::nullopt;
        }
    }
    path.isFolder = isSeparator(name.back());
    if (!endComponent())
        return std::nullopt;
    if (!path.components.isEmpty() && beginsWithDriveLetter(path.components.first()))
        return std::nullopt;
    return path;
}

// The name a package gives the file or folder at `components` below its
// top: GBK, "/" between the components. Nothing when GBK cannot hold it or
// when the unpacking would refuse it or read it as another path (a drive
// letter up front, a "\" inside a component).
std::optional<QByteArray> carriedName(const QStringList& components, bool folder) {
    const QString name = components.join(u'/') + (folder ? QStringLiteral("/") : QString());
    const std::optional<EntryPath> path = parseEntryName(name);
    if (!path || path->components != components)
        return std::nullopt;
    return gbkName(name);
}

// ---- packing ----

// Flushes a written file to the disk.
bool syncFile(const QByteArray& path) {
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && syncData(fd.get());
}

// Makes a rename inside the folder of `path` last; a failure is ignored.
void syncFolderOf(const QString& path) {
    FileDescriptor fd(::open(nativePath(QFileInfo(path).absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

struct Packer {
    zipFile zip = nullptr;
    // Files never packed: the archive itself and the package it replaces.
    std::vector<std::pair<dev_t, ino_t>> skip;
    std::vector<char> buffer = std::vector<char>(ChunkSize);
};

// JPEG data (FF D8) gains about 0.3% from deflating, at a cost of most of the
// export's time: it goes into stored deflate blocks. Everything else (captured
// BMP pages) packs many times smaller at the default level.
int levelFor(const char* head, qsizetype size) {
    if (size >= 2 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8)
        return Z_NO_COMPRESSION;
    return Z_DEFAULT_COMPRESSION;
}

bool openEntry(Packer& p, const QByteArray& name, uLong dosDate, uLong attributes, bool deflate,
               int level, bool zip64) {
    zip_fileinfo info{};
    info.dosDate = dosDate;
    info.external_fa = attributes;
    return zipOpenNewFileInZip4_64(p.zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   deflate ? Z_DEFLATED : 0, deflate ? level : 0, 0, -MAX_WBITS, 8,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, VersionMadeBy, 0,
                                   zip64 ? 1 : 0) == ZIP_OK;
}

// 1 added, 0 failure, 2 skipped (gone or no longer a regular file).
int addFile(Packer& p, const QString& path, const QByteArray& name) {
    FileDescriptor fd(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return errno == ENOENT ? 2 : 0;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return 0;
    for (const auto& [dev, ino] : p.skip)
        if (st.st_dev == dev && st.st_ino == ino)
            return 0; // the archive itself
    if (!S_ISREG(st.st_mode))
        return 2;
    ::fcntl(fd.get(), F_SETFL, 0);

    char* buf = p.buffer.data();
    qsizetype n = readUpTo(fd.get(), buf, ChunkSize);
    if (n < 0)
        return 0;
    if (!openEntry(p, name, dosDateOf(st.st_mtime), DosArchive, true, levelFor(buf, n),
                   st.st_size >= 0xFFFFFFFFLL))
        return 0;
    bool ok = true;
    while (n > 0) {
        if (zipWriteInFileInZip(p.zip, buf, unsigned(n)) != ZIP_OK) {
            ok = false;
            break;
        }
        if (n < ChunkSize)
            break;
        n = readUpTo(fd.get(), buf, ChunkSize);
        if (n < 0) {
            ok = false;
            break;
        }
    }
    if (zipCloseFileInZip(p.zip) != ZIP_OK)
        ok = false;
    return ok ? 1 : 0;
}

bool addFolderEntry(Packer& p, const QString& path, const QByteArray& name) {
    struct stat st {};
    const time_t when =
        ::stat(nativePath(path).constData(), &st) == 0 ? st.st_mtime : time(nullptr);
    return openEntry(p, name, dosDateOf(when), DosFolder, false, 0, false) &&
           zipCloseFileInZip(p.zip) == ZIP_OK;
}

bool addBytes(Packer& p, const QByteArray& name, const QByteArray& content) {
    if (!openEntry(p, name, dosDateOf(time(nullptr)), DosArchive, true,
                   levelFor(content.constData(), content.size()), content.size() >= 0xFFFFFFFFLL))
        return false;
    bool ok = true;
    for (qsizetype at = 0; ok && at < content.size(); at += ChunkSize)
        ok = zipWriteInFileInZip(p.zip, content.constData() + at,
                                 unsigned(std::min(ChunkSize, content.size() - at))) == ZIP_OK;
    return zipCloseFileInZip(p.zip) == ZIP_OK && ok;
}

// One entry of a packing, in the order it is written.
struct PlannedEntry {
    QByteArray name;                   // as the archive holds it: GBK, "/" between components
    QString path;                      // the file or folder packed
    const QByteArray* added = nullptr; // or the content of a file added from memory
    bool folder = false;
};

// The entries a packing of a folder writes, listed before anything is
// written: within each folder its files, then for each sub-folder its folder
// entry followed by its content, each level in name order. Linked folders are
// not walked (a link loop would never end); links to files are packed as the
// files they lead to; anything else (pipes, devices) is left out.
class PackingPlan {
public:
    explicit PackingPlan(const PackingOptions& options) : m_options(options) {}

    void addFolder(const QString& folder, const QStringList& components) {
        const bool top = components.isEmpty();
        struct File {
            QString name;
            QString path;
            const QByteArray* added;
        };
        std::vector<File> files;
        QFileInfoList folders;
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            if (m_options.skipScratchNames && isScratchName(name))
                continue;
            const bool realFolder = entry.isDir() && !entry.isSymLink();
            if (top && m_options.leftOutNames.contains(name)) {
                if (realFolder)
                    m_unfit.append(name);
            } else if (realFolder) {
                folders.append(entry);
            } else if (!entry.isDir() && entry.isFile()) {
                files.push_back({name, entry.filePath(), nullptr});
            }
        }
        if (top)
            for (const auto& [name, content] : m_options.addedFiles)
                files.push_back({name, QString(), &content});
        std::sort(files.begin(), files.end(),
                  [](const File& a, const File& b) { return a.name < b.name; });
        std::sort(folders.begin(), folders.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return a.fileName() < b.fileName();
        });
        for (const File& file : files)
            add(components + QStringList{file.name}, file.path, file.added, false);
        for (const QFileInfo& entry : folders) {
            const QStringList inner = components + QStringList{entry.fileName()};
            if (add(inner, entry.filePath(), nullptr, true))
                addFolder(entry.filePath(), inner);
        }
    }

    const std::vector<PlannedEntry>& entries() const { return m_entries; }
    // The paths (components joined by "/") that no package can carry.
    const QStringList& unfit() const { return m_unfit; }

private:
    bool add(const QStringList& components, const QString& path, const QByteArray* added,
             bool folder) {
        const std::optional<QByteArray> name = carriedName(components, folder);
        if (!name) {
            m_unfit.append(components.join(u'/'));
            return false;
        }
        m_entries.push_back({*name, path, added, folder});
        return true;
    }

    const PackingOptions& m_options;
    std::vector<PlannedEntry> m_entries;
    QStringList m_unfit;
};

// True when `path` is the file or folder `other` stands for.
bool isSameFile(const QString& path, const struct stat& other) {
    struct stat st {};
    return ::stat(nativePath(path).constData(), &st) == 0 && st.st_dev == other.st_dev &&
           st.st_ino == other.st_ino;
}

// ---- unpacking ----

constexpr uLong Utf8NameFlag = 0x800;
constexpr uLong UnixHost = 3;
constexpr uint16_t UnicodePathField = 0x7075;

uLong hostOf(const unz_file_info64& info) {
    return (info.version >> 8) & 0xFF;
}

// Strict UTF-8: nothing when the bytes are not UTF-8. A leading byte order
// mark is kept as a character.
std::optional<QString> fromUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The name of an Info-ZIP Unicode Path extra field (version 1) that was made
// for this very raw name: the field holds the CRC-32 of the raw name, so a
// field left behind by a tool that renamed the entry is not taken.
std::optional<QString> unicodePathName(const QByteArray& extra, const QByteArray& rawName) {
    const auto u16 = [&](qsizetype at) {
        return uint16_t(uchar(extra.at(at)) | (uchar(extra.at(at + 1)) << 8));
    };
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const uint16_t id = u16(at);
        const qsizetype size = u16(at + 2);
        const qsizetype data = at + 4;
        if (data + size > extra.size())
            break;
        if (id == UnicodePathField && size > 5 && extra.at(data) == 1) {
            uLong crc = 0;
            for (int i = 3; i >= 0; --i)
                crc = (crc << 8) | uchar(extra.at(data + 1 + i));
            const uLong rawCrc = crc32(0L, reinterpret_cast<const Bytef*>(rawName.constData()),
                                       uInt(rawName.size()));
            if (crc == rawCrc)
                return fromUtf8(QByteArrayView(extra).sliced(data + 5, size - 5));
        }
        at = data + size;
    }
    return std::nullopt;
}

// A name the cache folder can hold: not empty, no NUL, and a name that a
// package can carry again (GBK can hold it).
std::optional<QString> fitName(std::optional<QString> name) {
    if (!name || name->isEmpty() || name->contains(QChar(0)) || !gbkName(*name))
        return std::nullopt;
    return name;
}

std::optional<QString> gbkReading(const QByteArray& raw) {
    if (!gbk::isValid(raw))
        return std::nullopt;
    return fitName(gbk::toUnicode(raw));
}

// An entry's name as the archive states it, or the readings it may have.
struct EntryName {
    std::optional<QString> name; // nothing: refused
    // Set for a name whose bytes a Unix tool wrote as they are and that read
    // as UTF-8 (`name`) and as GBK (this) to two different fit names.
    std::optional<QString> gbkAlternative;
};

// UTF-8 when the entry says so (the name flag, or a Unicode Path field made
// for this name). A Unix tool (Info-ZIP zip) writes the bytes of the file
// name as they are: UTF-8 when they are valid UTF-8 and GBK can hold that
// reading, with the GBK reading as alternative when it differs; else GBK.
// Other hosts: GBK. A reading that is not fit refuses the name, except that
// a Unix name falls back to GBK.
EntryName decodeEntryName(const QByteArray& raw, const unz_file_info64& info,
                          const QByteArray& extra) {
    if (raw.isEmpty() || raw.contains('\0'))
        return {};
    if (info.flag & Utf8NameFlag)
        return {fitName(fromUtf8(raw)), std::nullopt};
    if (std::optional<QString> name = unicodePathName(extra, raw))
        return {fitName(std::move(name)), std::nullopt};
    if (hostOf(info) == UnixHost) {
        if (std::optional<QString> utf8 = fitName(fromUtf8(raw))) {
            // ASCII reads the same both ways.
            if (std::all_of(raw.begin(), raw.end(), [](char c) { return uchar(c) < 0x80; }))
                return {utf8, std::nullopt};
            std::optional<QString> gbk = gbkReading(raw);
            if (gbk == utf8)
                gbk.reset();
            return {std::move(utf8), std::move(gbk)};
        }
    }
    return {gbkReading(raw), std::nullopt};
}

bool isUnixSymlink(const unz_file_info64& info) {
    const uLong mode = (info.external_fa >> 16) & 0xFFFF;
    return hostOf(info) == UnixHost && (mode & S_IFMT) == S_IFLNK;
}

bool isUnixFolder(const unz_file_info64& info) {
    const uLong mode = (info.external_fa >> 16) & 0xFFFF;
    return hostOf(info) == UnixHost && (mode & S_IFMT) == S_IFDIR;
}

// The record name (GBK bytes) of a picture: a file at the top level, which
// the import takes into the cache folder, named the record's name + ".jpg".
std::optional<QByteArray> pictureRecordName(const QString& name, const unz_file_info64& info) {
    const std::optional<EntryPath> path = parseEntryName(name);
    if (!path || path->isFolder || isUnixFolder(info) || path->components.size() != 1 ||
        !path->components.first().endsWith(u".jpg"))
        return std::nullopt;
    return gbkName(path->components.first().chopped(4));
}

bool isRecordFile(const QString& name, const unz_file_info64& info) {
    const std::optional<EntryPath> path = parseEntryName(name);
    return path && !path->isFolder && !isUnixFolder(info) && !isUnixSymlink(info) &&
           path->components == QStringList{QStringLiteral("AvatarDate.vrk")};
}

// Finds which of `wanted` (record names, GBK bytes) a record file names. It
// is fed the file piece by piece and reads it by the record file's rules:
// LF ends a line, NUL or 0x1A ends the data, a line's name ends at its
// first "|" (stepping by characters). Of each line only as much is kept as
// the longest wanted name and its "|" take.
class RecordNameFinder {
public:
    explicit RecordNameFinder(const QSet<QByteArray>& wanted) : m_wanted(wanted) {
        for (const QByteArray& name : wanted)
            m_keep = std::max(m_keep, name.size() + 1);
    }
    void feed(const char* data, qsizetype size) {
        for (qsizetype i = 0; i < size && !m_ended; ++i) {
            const char c = data[i];
            if (c == '\n') {
                endLine();
            } else if (c == '\0' || c == '\x1a') {
                endLine();
                m_ended = true;
            } else if (m_line.size() < m_keep) {
                m_line += c;
            }
        }
    }
    QSet<QByteArray> finish() {
        endLine();
        return m_found;
    }

private:
    void endLine() {
        const qsizetype bar = gbk::indexOf(m_line, "|");
        if (bar >= 0 && m_wanted.contains(m_line.left(bar)))
            m_found.insert(m_line.left(bar));
        m_line.truncate(0);
    }

    const QSet<QByteArray>& m_wanted;
    QSet<QByteArray> m_found;
    QByteArray m_line;
    qsizetype m_keep = 0;
    bool m_ended = false;
};

// Opens (and for folder entries creates) one folder below `parent` without
// following links.
int openFolder(int parent, const QByteArray& name, bool create) {
    int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, name.constData(), 0777) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

void setTimes(int fd, const unz_file_info64& info) {
    struct tm local {};
    local.tm_sec = int(info.tmu_date.tm_sec);
    local.tm_min = int(info.tmu_date.tm_min);
    local.tm_hour = int(info.tmu_date.tm_hour);
    local.tm_mday = int(info.tmu_date.tm_mday);
    local.tm_mon = int(info.tmu_date.tm_mon);
    local.tm_year = int(info.tmu_date.tm_year) - 1900;
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    if (when == time_t(-1))
        return;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ::futimens(fd, times);
}

// Reads the open current entry to its end, handing its data to `take`
// piece by piece, and closes it. False when the data cannot be read, runs
// past its declared size or fails its CRC, or when `take` fails.
bool readOpenEntry(unzFile zip, const unz_file_info64& info, std::vector<char>& buffer,
                   const std::function<bool(const char*, int)>& take) {
    bool ok = true;
    uLong crc = crc32(0L, Z_NULL, 0);
    ZPOS64_T total = 0;
    for (;;) {
        const int n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()));
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
        total += ZPOS64_T(n);
        if (total > info.uncompressed_size || !take(buffer.data(), n)) {
            ok = false;
            break;
        }
    }
    // minizip checks the CRC only when the whole declared size came out, so
    // size and CRC are checked here as well.
    if (unzCloseCurrentFile(zip) != UNZ_OK || total != info.uncompressed_size || crc != info.crc)
        ok = false;
    return ok;
}

// Each entry takes at least a block of the disk and its file's inode.
constexpr qint64 EntryOverhead = 4096;

// What an unpacking may still write, counted by the bytes really written,
// and why it stopped.
struct UnpackBudget {
    qint64 room = -1; // bytes; -1 when the free space is not known
    ArchiveResult failure = ArchiveResult::Failed;

    // Takes `size` bytes off the room; false when that passes it.
    bool take(qint64 size) {
        if (room < 0)
            return true;
        room = std::max<qint64>(room - size, -2);
        if (room >= 0)
            return true;
        failure = ArchiveResult::NoRoom;
        return false;
    }
};

// The sizes the central directory states, checked before anything is
// unpacked: none over MaxEntryBytes, and all of them within the room on the
// file system of the folder open as `root`, which `budget` is then given.
ArchiveResult checkStatedSizes(unzFile zip, int root, UnpackBudget& budget) {
    qint64 total = 0;
    unz_file_info64 info{};
    int step = unzGoToFirstFile(zip);
    for (; step == UNZ_OK; step = unzGoToNextFile(zip)) {
        if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return ArchiveResult::Failed;
        if (info.uncompressed_size > ZPOS64_T(MaxEntryBytes))
            return ArchiveResult::EntryTooLarge;
        total += qint64(info.uncompressed_size) + EntryOverhead;
    }
    if (step != UNZ_END_OF_LIST_OF_FILE)
        return ArchiveResult::Failed;
    struct statvfs disk {};
    if (::fstatvfs(root, &disk) == 0) {
        const quint64 free = quint64(disk.f_bavail) * quint64(disk.f_frsize);
        budget.room = free <= quint64(FreeSpaceMargin)
                          ? 0
                          : qint64(std::min<quint64>(free - FreeSpaceMargin, quint64(1) << 62));
        if (total > budget.room)
            return ArchiveResult::NoRoom;
    }
    return ArchiveResult::Done;
}

bool extractFile(unzFile zip, int folder, const QByteArray& name, const unz_file_info64& info,
                 std::vector<char>& buffer, UnpackBudget& budget) {
    // The entry's data must be readable before an existing file goes.
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Removing first replaces read-only files too; the new file gets
        // normal attributes. A link, a folder or anything else stays.
        if (!S_ISREG(st.st_mode) || ::unlinkat(folder, name.constData(), 0) != 0) {
            unzCloseCurrentFile(zip);
            return false;
        }
    }
    FileDescriptor out(::openat(folder, name.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid()) {
        unzCloseCurrentFile(zip);
        return false;
    }
    // Whatever the archive states, the bytes really written count.
    qint64 written = 0;
    const bool ok = readOpenEntry(zip, info, buffer, [&](const char* data, int size) {
        written += size;
        if (written > MaxEntryBytes) {
            budget.failure = ArchiveResult::EntryTooLarge;
            return false;
        }
        if (!budget.take(size))
            return false;
        if (writeAll(out.get(), QByteArrayView(data, size)))
            return true;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
            budget.failure = ArchiveResult::NoRoom;
        return false;
    });
    if (ok)
        setTimes(out.get(), info);
    out.reset();
    if (!ok)
        ::unlinkat(folder, name.constData(), 0);
    return ok;
}

// The current entry's information, name and extra field.
bool currentEntry(unzFile zip, unz_file_info64& info, QByteArray& name, QByteArray& extra) {
    name.resize(0xFFFF + 1);
    extra.resize(0xFFFF);
    if (unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), extra.data(),
                                uLong(extra.size()), nullptr, 0) != UNZ_OK)
        return false;
    if (info.size_filename >= uLong(name.size()) || info.size_file_extra > uLong(extra.size()))
        return false;
    name.truncate(qsizetype(info.size_filename));
    extra.truncate(qsizetype(info.size_file_extra));
    return true;
}

// The picture names that the package's own record file (AvatarDate.vrk at
// the top level) gives, read when the first name that reads two ways needs
// them: a package made by a Unix tool from GBK-named files is then read as
// GBK wherever its records say so.
class PackageRecords {
public:
    PackageRecords(unzFile zip, std::vector<char>& buffer) : m_zip(zip), m_buffer(buffer) {}

    // The reading of a name that reads two ways: GBK when the record file
    // names the picture by it and not by the UTF-8 reading, else UTF-8.
    // Nothing when the archive cannot be read.
    std::optional<QString> choose(const EntryName& name, const unz_file_info64& info) {
        const std::optional<QByteArray> byGbk = pictureRecordName(*name.gbkAlternative, info);
        if (!byGbk)
            return name.name;
        if (!m_read && !read())
            return std::nullopt;
        const std::optional<QByteArray> byUtf8 = pictureRecordName(*name.name, info);
        if (m_named.contains(*byGbk) && !(byUtf8 && m_named.contains(*byUtf8)))
            return name.gbkAlternative;
        return name.name;
    }

private:
    // Goes through the central directory for the record file and the
    // picture names that read two ways, reads which of those the record file
    // names and comes back to the current entry. A record file that cannot
    // be read names nothing; its own unpacking fails later.
    bool read() {
        m_read = true;
        unz64_file_pos current{};
        if (unzGetFilePos64(m_zip, &current) != UNZ_OK)
            return false;
        QSet<QByteArray> wanted;
        std::optional<unz64_file_pos> recordFile;
        unz_file_info64 info{};
        QByteArray raw;
        QByteArray extra;
        int step = unzGoToFirstFile(m_zip);
        for (; step == UNZ_OK; step = unzGoToNextFile(m_zip)) {
            if (!currentEntry(m_zip, info, raw, extra))
                return false;
            const EntryName name = decodeEntryName(raw, info, extra);
            if (!name.name)
                continue;
            if (name.gbkAlternative) {
                for (const QString& reading : {*name.name, *name.gbkAlternative})
                    if (const auto record = pictureRecordName(reading, info))
                        wanted.insert(*record);
            } else if (isRecordFile(*name.name, info) && !(info.flag & 1)) {
                // The last one is the one that stays after the unpacking.
                unz64_file_pos at{};
                if (unzGetFilePos64(m_zip, &at) != UNZ_OK)
                    return false;
                recordFile = at;
            }
        }
        if (step != UNZ_END_OF_LIST_OF_FILE)
            return false;
        if (recordFile && unzGoToFilePos64(m_zip, &*recordFile) == UNZ_OK &&
            unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
            unzOpenCurrentFile(m_zip) == UNZ_OK) {
            RecordNameFinder finder(wanted);
            const bool whole =
                readOpenEntry(m_zip, info, m_buffer, [&](const char* data, int size) {
                    finder.feed(data, size);
                    return true;
                });
            const QSet<QByteArray> found = finder.finish();
            if (whole)
                m_named = found;
        }
        return unzGoToFilePos64(m_zip, &current) == UNZ_OK;
    }

    unzFile m_zip;
    std::vector<char>& m_buffer;
    bool m_read = false;
    QSet<QByteArray> m_named;
};

bool extractEntry(unzFile zip, int root, std::vector<char>& buffer, PackageRecords& records,
                  UnpackBudget& budget) {
    unz_file_info64 info{};
    QByteArray raw;
    QByteArray extra;
    if (!currentEntry(zip, info, raw, extra))
        return false;
    const EntryName decoded = decodeEntryName(raw, info, extra);
    const std::optional<QString> name =
        decoded.gbkAlternative ? records.choose(decoded, info) : decoded.name;
    const auto path = name ? parseEntryName(*name) : std::nullopt;
    if (!path || isUnixSymlink(info) || (info.flag & 1))
        return false;
    const bool isFolder = path->isFolder || isUnixFolder(info);
    if (path->components.isEmpty())
        return isFolder; // "./" and the like name the target itself
    if (!budget.take(EntryOverhead))
        return false;

    QList<QByteArray> local;
    for (const QString& component : path->components)
        local.append(nativePath(component));
    const qsizetype folderCount = isFolder ? local.size() : local.size() - 1;
    FileDescriptor folder(::dup(root));
    for (qsizetype i = 0; i < folderCount && folder.valid(); ++i)
        folder.reset(openFolder(folder.get(), local.at(i), isFolder));
    if (!folder.valid())
        return false;
    if (isFolder)
        return true;
    return extractFile(zip, folder.get(), local.last(), info, buffer, budget);
}

// The local header signature up front, and a complete end record (with its
// comment) at the end: minizip reads past a cut end record as zeros.
bool looksLikeZip(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 32)
        return false;
    if (file.read(4) != QByteArray("PK\x03\x04", 4))
        return false;
    const qint64 tailSize = std::min<qint64>(file.size(), 0xFFFF + 22);
    if (!file.seek(file.size() - tailSize))
        return false;
    const QByteArray tail = file.read(tailSize);
    const qsizetype end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > tail.size())
        return false;
    const int commentSize = uchar(tail.at(end + 20)) | (uchar(tail.at(end + 21)) << 8);
    return end + 22 + commentSize <= tail.size();
}

} // namespace

ArchiveResult CompressFolder(const QString& sourceFolder, const QString& targetFile,
                             const PackingOptions& options) {
    if (sourceFolder.isEmpty() || targetFile.isEmpty() || !QFileInfo(sourceFolder).isDir())
        return ArchiveResult::BadArguments;
    // "?" stands for a character the name could not hold.
    if (targetFile.contains(u'?'))
        return ArchiveResult::Failed;
    // Everything is listed, and every name checked, before anything is
    // written.
    PackingPlan plan(options);
    plan.addFolder(sourceFolder, {});
    if (!plan.unfit().isEmpty()) {
        if (options.unfitNames)
            *options.unfitNames = plan.unfit();
        return ArchiveResult::Failed;
    }
    // The archive is written under a scratch name beside the file it
    // replaces, and takes its place only when complete: a failure or a
    // cancel leaves an existing package as it was.
    const QString target = linkTarget(targetFile);
    struct stat old {};
    const bool replacing = ::stat(nativePath(target).constData(), &old) == 0;
    // A read-only package is not replaced, as it could not be overwritten.
    if (replacing && (S_ISDIR(old.st_mode) ||
                      ::faccessat(AT_FDCWD, nativePath(target).constData(), W_OK, AT_EACCESS) != 0))
        return ArchiveResult::Failed;
    // Never inside the folder packed: the archive would take itself in.
    struct stat targetFolder {};
    if (::stat(nativePath(QFileInfo(target).absolutePath()).constData(), &targetFolder) == 0) {
        if (isSameFile(sourceFolder, targetFolder))
            return ArchiveResult::Failed;
        for (const PlannedEntry& entry : plan.entries())
            if (entry.folder && isSameFile(entry.path, targetFolder))
                return ArchiveResult::Failed;
    }
    // What packings cut short left here goes first. While this one writes,
    // a note tells the next start where, and a lock on the scratch file
    // keeps every clean-up away from it.
    const std::string scratchPrefix =
        nativePath(scratchNameBeside(target).chopped(ScratchLetters)).toStdString();
    removeUnlockedScratchFiles(scratchPrefix);
    const ExportNote note(options.noteFolder, scratchPrefix);
    QByteArray scratch;
    const FileDescriptor scratchLock(createScratchFile(target, 0666, &scratch));
    if (!scratchLock.valid())
        return ArchiveResult::Failed;
    ::flock(scratchLock.get(), LOCK_EX);
    Packer p;
    // Neither the archive being written nor the package it replaces goes in.
    struct stat st {};
    if (::stat(scratch.constData(), &st) == 0)
        p.skip.push_back({st.st_dev, st.st_ino});
    if (replacing)
        p.skip.push_back({old.st_dev, old.st_ino});
    p.zip = zipOpen64(scratch.constData(), APPEND_STATUS_CREATE);
    bool ok = p.zip != nullptr;
    if (ok) {
        const qint64 total = qint64(plan.entries().size());
        qint64 done = 0;
        for (const PlannedEntry& entry : plan.entries()) {
            const int added = entry.folder  ? int(addFolderEntry(p, entry.path, entry.name))
                              : entry.added ? int(addBytes(p, entry.name, *entry.added))
                                            : addFile(p, entry.path, entry.name);
            ok = added != 0 && (!options.progress || options.progress(++done, total));
            if (!ok)
                break;
        }
        if (zipClose(p.zip, nullptr) != ZIP_OK)
            ok = false;
    }
    if (ok && replacing)
        ::chmod(scratch.constData(), old.st_mode & 0777);
    ok = ok && syncFile(scratch) &&
         ::rename(scratch.constData(), nativePath(target).constData()) == 0;
    if (!ok) {
        ::unlink(scratch.constData());
        return ArchiveResult::Failed;
    }
    syncFolderOf(target);
    return ArchiveResult::Done;
}

ArchiveResult CompressFolder(const QString& sourceFolder, const QString& targetFile,
                             const ZipProgress& progress) {
    PackingOptions options;
    options.progress = progress;
    return CompressFolder(sourceFolder, targetFile, options);
}

ArchiveResult ExtractArchive(const QString& archive, const QString& targetFolder) {
    return ExtractArchive(archive, targetFolder, ZipProgress());
}

ArchiveResult ExtractArchive(const QString& archive, const QString& targetFolder,
                             const ZipProgress& progress) {
    if (archive.isEmpty() || targetFolder.isEmpty() || !paths::isFile(archive))
        return ArchiveResult::BadArguments;
    if (!QDir().mkpath(targetFolder))
        return ArchiveResult::Failed;
    if (!looksLikeZip(archive))
        return ArchiveResult::Failed;
    FileDescriptor root(
        ::open(nativePath(targetFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return ArchiveResult::Failed;
    unzFile zip = unzOpen64(nativePath(archive).constData());
    if (!zip)
        return ArchiveResult::Failed;
    // A package bomb is refused by what it states before anything is
    // unpacked.
    UnpackBudget budget;
    if (const ArchiveResult stated = checkStatedSizes(zip, root.get(), budget);
        stated != ArchiveResult::Done) {
        unzClose(zip);
        return stated;
    }
    std::vector<char> buffer(ChunkSize);
    unz_global_info64 global{};
    const qint64 total =
        unzGetGlobalInfo64(zip, &global) == UNZ_OK ? qint64(global.number_entry) : 0;
    PackageRecords records(zip, buffer);
    qint64 done = 0;
    bool ok = true;
    int step = unzGoToFirstFile(zip);
    while (step == UNZ_OK) {
        if (!extractEntry(zip, root.get(), buffer, records, budget)) {
            unzClose(zip);
            return budget.failure;
        }
        if (progress && !progress(++done, total)) {
            ok = false;
            break;
        }
        step = unzGoToNextFile(zip);
    }
    if (ok && step != UNZ_END_OF_LIST_OF_FILE)
        ok = false;
    unzClose(zip);
    return ok ? ArchiveResult::Done : ArchiveResult::Failed;
}
