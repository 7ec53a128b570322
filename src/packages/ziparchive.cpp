#include "ziparchive.h"

#include "recordbook/recordfile.h"
#include "text/gbktext.h"
#include "text/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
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

// Closes a descriptor when it leaves scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

QByteArray localName(const QString& path) {
    return QFile::encodeName(path);
}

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

bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

qsizetype readSome(int fd, char* data, qsizetype size) {
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// ---- packing ----

// The file a path finally names when it is a symbolic link (even one whose
// file does not exist yet), or `path` itself: a linked package is replaced
// where it lies.
QString finalTarget(const QString& path) {
    QFileInfo info(path);
    int depth = 40;
    while (--depth > 0 && info.isSymLink())
        info.setFile(info.symLinkTarget());
    return depth > 0 ? info.filePath() : path;
}

// Flushes a written file to the disk. File systems that cannot sync count
// as done.
bool syncFile(const QByteArray& path) {
    Fd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && (::fsync(fd.get()) == 0 || errno == EINVAL);
}

// Makes a rename inside the folder of `path` last; a failure is ignored.
void syncFolderOf(const QString& path) {
    Fd fd(::open(localName(QFileInfo(path).absolutePath()).constData(),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

struct Packer {
    zipFile zip = nullptr;
    // Files never packed: the archive itself and the package it replaces.
    std::vector<std::pair<dev_t, ino_t>> skip;
    std::vector<char> buffer = std::vector<char>(ChunkSize);
    const ZipProgress* progress = nullptr;
    qint64 done = 0;
    qint64 total = 0;
};

// One more entry done; false when the caller wants to stop.
bool entryDone(Packer& p) {
    return !p.progress || (*p.progress)(++p.done, p.total);
}

// The entries a packing of `folder` will visit, for the progress total.
qint64 countEntries(const QString& folder) {
    qint64 count = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            if (!entry.isSymLink())
                count += 1 + countEntries(entry.filePath());
        } else if (entry.isFile()) {
            ++count;
        }
    }
    return count;
}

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
    Fd fd(::open(localName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    qsizetype n = readSome(fd.get(), buf, ChunkSize);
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
        n = readSome(fd.get(), buf, ChunkSize);
        if (n < 0) {
            ok = false;
            break;
        }
    }
    if (zipCloseFileInZip(p.zip) != ZIP_OK)
        ok = false;
    return ok ? 1 : 0;
}

bool addFolder(Packer& p, const QString& folder, const QByteArray& prefix) {
    QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    QFileInfoList folders;
    for (const QFileInfo& entry : entries) {
        // Linked folders are not walked: a link loop would never end.
        if (entry.isDir()) {
            if (!entry.isSymLink())
                folders.append(entry);
            continue;
        }
        if (!entry.isFile())
            continue; // gone, dangling link, pipe or device
        const auto name = gbkName(entry.fileName());
        if (!name)
            return false;
        if (addFile(p, entry.filePath(), prefix + *name) == 0)
            return false;
        if (!entryDone(p))
            return false;
    }
    for (const QFileInfo& entry : folders) {
        const auto name = gbkName(entry.fileName());
        if (!name)
            return false;
        const QByteArray entryName = prefix + *name + '/';
        struct stat st {};
        const time_t when =
            ::stat(localName(entry.filePath()).constData(), &st) == 0 ? st.st_mtime : time(nullptr);
        if (!openEntry(p, entryName, dosDateOf(when), DosFolder, false, 0, false))
            return false;
        if (zipCloseFileInZip(p.zip) != ZIP_OK)
            return false;
        if (!entryDone(p))
            return false;
        if (!addFolder(p, entry.filePath(), entryName))
            return false;
    }
    return true;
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

// An entry's name as the archive states it: UTF-8 when the entry says so
// (the name flag, or a Unicode Path field made for this name), UTF-8 when a
// Unix tool wrote a name that is valid UTF-8 (Info-ZIP zip writes the bytes
// of the file name as they are), else GBK. Nothing for a name that none of
// these decodes, and for a name GBK cannot hold: the cache folder holds only
// names that a package can carry again.
std::optional<QString> decodeEntryName(const QByteArray& raw, const unz_file_info64& info,
                                       const QByteArray& extra) {
    if (raw.isEmpty() || raw.contains('\0'))
        return std::nullopt;
    std::optional<QString> name;
    if (info.flag & Utf8NameFlag) {
        name = fromUtf8(raw);
    } else {
        name = unicodePathName(extra, raw);
        if (!name && hostOf(info) == UnixHost)
            name = fromUtf8(raw);
        if (!name && gbk::isValid(raw))
            name = gbk::toUnicode(raw);
    }
    if (!name || name->isEmpty() || name->contains(QChar(0)) || !gbkName(*name))
        return std::nullopt;
    return name;
}

bool isSeparator(QChar c) {
    return c == u'/' || c == u'\\';
}

struct EntryPath {
    QStringList components; // none empty, "." or ".."
    bool isFolder = false;
};

// Splits a decoded entry name at "/" and "\". "." components name nothing
// (bsdtar writes "./" before every name); ".." components, absolute names and
// drive letters are refused.
std::optional<EntryPath> parseEntryName(const QString& name) {
    if (name.isEmpty() || isSeparator(name.at(0)))
        return std::nullopt;
    const auto isLetter = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    };
    if (name.size() >= 2 && isLetter(name.at(0)) && name.at(1) == u':')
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
    return path;
}

bool isUnixSymlink(const unz_file_info64& info) {
    const uLong mode = (info.external_fa >> 16) & 0xFFFF;
    return hostOf(info) == UnixHost && (mode & S_IFMT) == S_IFLNK;
}

bool isUnixFolder(const unz_file_info64& info) {
    const uLong mode = (info.external_fa >> 16) & 0xFFFF;
    return hostOf(info) == UnixHost && (mode & S_IFMT) == S_IFDIR;
}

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

bool extractFile(unzFile zip, int folder, const QByteArray& name, const unz_file_info64& info,
                 std::vector<char>& buffer) {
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
    Fd out(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666));
    if (!out.valid()) {
        unzCloseCurrentFile(zip);
        return false;
    }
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
        if (total > info.uncompressed_size || !writeAll(out.get(), buffer.data(), n)) {
            ok = false;
            break;
        }
    }
    // minizip checks the CRC only when the whole declared size came out, so
    // size and CRC are checked here as well.
    if (unzCloseCurrentFile(zip) != UNZ_OK || total != info.uncompressed_size || crc != info.crc)
        ok = false;
    if (ok)
        setTimes(out.get(), info);
    out.reset();
    if (!ok)
        ::unlinkat(folder, name.constData(), 0);
    return ok;
}

bool extractEntry(unzFile zip, int root, std::vector<char>& buffer) {
    unz_file_info64 info{};
    char name[0xFFFF + 1];
    QByteArray extra(0xFFFF, Qt::Uninitialized);
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, extra.data(), uLong(extra.size()),
                                nullptr, 0) != UNZ_OK)
        return false;
    if (info.size_filename >= sizeof name || info.size_file_extra > uLong(extra.size()))
        return false;
    extra.truncate(qsizetype(info.size_file_extra));
    const QByteArray raw(name, qsizetype(info.size_filename));
    const auto decoded = decodeEntryName(raw, info, extra);
    const auto path = decoded ? parseEntryName(*decoded) : std::nullopt;
    if (!path || isUnixSymlink(info) || (info.flag & 1))
        return false;
    const bool isFolder = path->isFolder || isUnixFolder(info);
    if (path->components.isEmpty())
        return isFolder; // "./" and the like name the target itself

    QList<QByteArray> local;
    for (const QString& component : path->components)
        local.append(localName(component));
    const qsizetype folderCount = isFolder ? local.size() : local.size() - 1;
    Fd folder(::dup(root));
    for (qsizetype i = 0; i < folderCount && folder.valid(); ++i)
        folder.reset(openFolder(folder.get(), local.at(i), isFolder));
    if (!folder.valid())
        return false;
    if (isFolder)
        return true;
    return extractFile(zip, folder.get(), local.last(), info, buffer);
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

int CompressFolder(const QString& sourceFolder, const QString& targetFile) {
    return CompressFolder(sourceFolder, targetFile, ZipProgress());
}

int CompressFolder(const QString& sourceFolder, const QString& targetFile,
                   const ZipProgress& progress) {
    if (sourceFolder.isEmpty() || targetFile.isEmpty() || !QFileInfo(sourceFolder).isDir())
        return -1;
    // "?" stands for a character the name could not hold.
    if (targetFile.contains(u'?'))
        return 0;
    Packer p;
    if (progress) {
        p.progress = &progress;
        p.total = countEntries(sourceFolder);
    }
    // The archive is written under a scratch name beside the file it
    // replaces, and takes its place only when complete: a failure or a
    // cancel leaves an existing package as it was.
    const QString target = finalTarget(targetFile);
    struct stat old {};
    const bool replacing = ::stat(localName(target).constData(), &old) == 0;
    // A read-only package is not replaced, as it could not be overwritten.
    if (replacing && (S_ISDIR(old.st_mode) ||
                      ::faccessat(AT_FDCWD, localName(target).constData(), W_OK, AT_EACCESS) != 0))
        return 0;
    QByteArray scratch;
    for (int attempt = 0; attempt < 100; ++attempt) {
        scratch = localName(ScratchNameBeside(target));
        const int fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        scratch.clear();
        if (errno != EEXIST && errno != EINTR)
            return 0;
    }
    if (scratch.isEmpty())
        return 0;
    // Neither the archive being written nor the package it replaces goes in.
    struct stat st {};
    if (::stat(scratch.constData(), &st) == 0)
        p.skip.push_back({st.st_dev, st.st_ino});
    if (replacing)
        p.skip.push_back({old.st_dev, old.st_ino});
    p.zip = zipOpen64(scratch.constData(), APPEND_STATUS_CREATE);
    bool ok = p.zip != nullptr;
    if (ok) {
        ok = addFolder(p, sourceFolder, QByteArray());
        if (zipClose(p.zip, nullptr) != ZIP_OK)
            ok = false;
    }
    if (ok && replacing)
        ::chmod(scratch.constData(), old.st_mode & 0777);
    ok = ok && syncFile(scratch) &&
         ::rename(scratch.constData(), localName(target).constData()) == 0;
    if (!ok) {
        ::unlink(scratch.constData());
        return 0;
    }
    syncFolderOf(target);
    return 1;
}

int ExtractArchive(const QString& archive, const QString& targetFolder) {
    return ExtractArchive(archive, targetFolder, ZipProgress());
}

int ExtractArchive(const QString& archive, const QString& targetFolder,
                   const ZipProgress& progress) {
    if (archive.isEmpty() || targetFolder.isEmpty() || !paths::isFile(archive))
        return -1;
    if (!QDir().mkpath(targetFolder))
        return 0;
    if (!looksLikeZip(archive))
        return 0;
    Fd root(::open(localName(targetFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return 0;
    unzFile zip = unzOpen64(localName(archive).constData());
    if (!zip)
        return 0;
    std::vector<char> buffer(ChunkSize);
    unz_global_info64 global{};
    const qint64 total =
        unzGetGlobalInfo64(zip, &global) == UNZ_OK ? qint64(global.number_entry) : 0;
    qint64 done = 0;
    bool ok = true;
    int step = unzGoToFirstFile(zip);
    while (step == UNZ_OK) {
        if (!extractEntry(zip, root.get(), buffer)) {
            ok = false;
            break;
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
    return ok ? 1 : 0;
}
