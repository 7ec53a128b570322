/*
 * Keeps dated versions of a run folder's data file, save.ini and pictures in its versions/ folder,
 * and puts one back on request. Keeping compares the live files with the newest version, builds a
 * scratch folder, writes the manifest last and publishes by a rename. Data is cut into pieces by
 * content, and unchanged pieces and pictures are hard links, so versions share disk space.
 * Restoring checks the chosen version, keeps the present state, then moves files in one FileStep.
 * A flock on the versions folder orders readers and writers; the methods ending in Locked expect
 * the caller to hold it exclusively.
 */
#include "core/storage/versionstore.h"

#include "core/files/safefile.h"
#include "core/formats/recordfile.h"
#include "core/storage/filestep.h"
#include "core/storage/trash.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

namespace {

// -- Small file helpers -------------------------------------------------------

using Fd = FileDescriptor;

// Built at the first call, so it is ready whichever thread or static object asks first. It guards
// the function that stepHook returns by reference: hold it for each read or write of that
// reference.
std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<bool(const char*)>& stepHook() {
    static std::function<bool(const char*)> hook;
    return hook;
}

// False, with errno ENOSPC, when the test hook makes this step fail.
bool step(const char* name) {
    // Copied under the lock and called after it is released, so a hook may itself call setStepHook
    // without a deadlock, and a slow hook does not hold up other threads.
    std::function<bool(const char*)> hook;
    {
        const std::lock_guard lock(hookMutex());
        hook = stepHook();
    }
    // With no hook set the step passes. A refusal looks like a full disk to the caller, which then
    // takes its ordinary failure path with the errno set here.
    if (hook && !hook(name)) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

// Keeps a failure from being reported as error 0, which callers read as no error: with errno 0,
// errorOr(EIO) gives EIO; with errno ENOSPC it gives ENOSPC.
int errorOr(int fallback) {
    return errno ? errno : fallback;
}

// Opens a plain file inside `folderFd` for reading, never through a link
// and never blocking on a pipe. -1 with errno set otherwise.
int openPlainFile(int folderFd, const char* name, struct stat* status) {
    // O_NONBLOCK lets the open of a pipe without a writer return at once instead of waiting; the
    // file type check after it then refuses the pipe. O_NOFOLLOW covers the last part of the name,
    // and the part before it is fixed by `folderFd`.
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A folder, pipe or device under the name is reported as ENOENT, so callers treat it just as a
    // missing file. On success `status` describes the very file that was opened, not whatever the
    // name means later.
    if (::fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// The caller owns the descriptor. A link in place of the folder makes the open fail, which suits
// the folders inside a version; the live images/ folder may be a link and is therefore opened with
// openat directly.
int openFolderIn(int folderFd, const char* name) {
    return ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Reads the open file to its end a block at a time, giving each block to
// `take`. False when a read failed or `take` answered false.
bool readBlocks(int fd, const std::function<bool(const char* data, qint64 size)>& take) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt a read before any byte has come; nothing is lost then and the
        // same read is made again.
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and a success; a negative count is a failure, with errno
        // left as read set it.
        if (got <= 0)
            return got == 0;
        if (!take(buffer, got))
            return false;
    }
}

// Reads the whole file at `fd`, at most `limit` bytes; nothing when it is
// larger or cannot be read.
std::optional<QByteArray> readAll(int fd, qint64 limit) {
    // The limit is tested before a block is added, so the result never exceeds it even when the
    // file grows while it is read. With a limit of 100000 and 65536 bytes held, a block of 40000
    // would make 105536 and ends the read with EFBIG, which readManifestAt tells apart from other
    // failures.
    QByteArray bytes;
    const bool read = readBlocks(fd, [&](const char* data, qint64 size) {
        if (bytes.size() + size > limit) {
            errno = EFBIG;
            return false;
        }
        bytes.append(data, size);
        return true;
    });
    return read ? std::optional(bytes) : std::nullopt;
}

// Reads exactly `size` bytes from `fd` and nothing more.
std::optional<QByteArray> readExactly(int fd, qint64 size) {
    // The bytes start uninitialized, so they are returned only once the loop has filled all of
    // them; a file that ends early gives nothing rather than a partly filled array.
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 at = 0;
    while (at < size) {
        const ssize_t got = ::read(fd, bytes.data() + at, size_t(size - at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        at += got;
    }
    // One more byte is asked for, and only the end of the file will do. A file that grew after its
    // size was looked at is thereby refused instead of being accepted by its first part.
    char extra;
    if (::read(fd, &extra, 1) != 0)
        return std::nullopt;
    return bytes;
}

// CRC-32 as zlib computes it, with 0 for no bytes. zlib takes a 32-bit length, so longer input
// goes in parts of at most 1 GiB, each continuing from the value before: 2.5 GiB is taken as 1, 1
// and 0.5 GiB.
quint32 checksumOf(QByteArrayView bytes) {
    uLong crc = ::crc32(0, nullptr, 0);
    qsizetype at = 0;
    while (at < bytes.size()) {
        const uInt part = uInt(std::min<qsizetype>(bytes.size() - at, 1 << 30));
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), part);
        at += part;
    }
    return quint32(crc);
}

// The checksum of the open file, which must hold exactly `size` bytes.
std::optional<quint32> checksumOfFile(int fd, qint64 size) {
    // Starts at the descriptor's present position, so callers pass a freshly opened file. Reading
    // stops at the first block that goes past `size`, and the final comparison refuses a file that
    // ended short of it.
    uLong crc = ::crc32(0, nullptr, 0);
    qint64 seen = 0;
    const bool read = readBlocks(fd, [&](const char* data, qint64 got) {
        seen += got;
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(got));
        return seen <= size;
    });
    return read && seen == size ? std::optional(quint32(crc)) : std::nullopt;
}

// Writes a new file `name` in `folderFd` with `bytes`, synced.
bool writeNewFile(int folderFd, const char* name, QByteArrayView bytes) {
    // O_EXCL makes the write fail when the name exists, so a file linked from another version can
    // never be overwritten through this name. On failure a partly written file may remain;
    // keepLocked clears it away with its whole scratch folder.
    Fd fd(::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return false;
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0)
        return false;
    // The close is checked because some file systems report a failed write only there. release
    // hands the descriptor over first, so the Fd does not close it a second time.
    return ::close(fd.release()) == 0;
}

// Copies the open file `from` into a new file `name` of `folderFd`, synced,
// giving its checksum.
std::optional<quint32> copyIntoNewFile(int from, int folderFd, const char* name) {
    // The checksum is taken from the same blocks that are written, so it describes the copy even
    // when the source changes during the copying. A failure may leave a partial file, which the
    // caller must remove.
    Fd to(::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to.valid())
        return std::nullopt;
    uLong crc = ::crc32(0, nullptr, 0);
    const bool copied = readBlocks(from, [&](const char* data, qint64 size) {
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(size));
        return writeAll(to.get(), QByteArrayView(data, size));
    });
    if (!copied || ::fsync(to.get()) != 0 || ::close(to.release()) != 0)
        return std::nullopt;
    return quint32(crc);
}

// Some file systems cannot sync a folder and answer EINVAL or EROFS. That counts as done, since
// otherwise no version could be kept there at all.
bool syncFolder(int folderFd) {
    return ::fsync(folderFd) == 0 || errno == EINVAL || errno == EROFS;
}

// Removes `name` inside `folderFd` with everything below it, never following
// a link (a link is removed as a link). Gives up below a depth no version
// has.
bool removeTree(int folderFd, const char* name, int depth = 0) {
    struct stat status {};
    // A name that is already gone counts as removed, so a clean-up may be repeated or may follow
    // one that was interrupted.
    if (::fstatat(folderFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(folderFd, name, 0) == 0 || errno == ENOENT;
    // The depth counts from the scratch folder at 0: its data/ is at 1 and the pieces in it at 2.
    // Only folders reach this test, so plain files just below the limit are still removed.
    if (depth > 4)
        return false;
    const int inner = openFolderIn(folderFd, name);
    if (inner < 0)
        return false;
    // From here the DIR owns `inner`, and closedir closes it. Only when fdopendir fails does the
    // descriptor still have to be closed by hand.
    DIR* dir = ::fdopendir(inner);
    if (!dir) {
        ::close(inner);
        return false;
    }
    // The names are collected before anything is removed, because removing entries while readdir
    // walks the folder may make it skip or repeat some.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    // One failure does not end the loop: removeTree stands before `&& ok`, so it is called for the
    // remaining entries too and as much as possible goes. The folder itself is then left in place
    // and false returned.
    bool ok = true;
    for (const std::string& entry : names)
        ok = removeTree(::dirfd(dir), entry.c_str(), depth + 1) && ok;
    ::closedir(dir);
    return ok && (::unlinkat(folderFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

std::vector<std::string> entriesOf(int folderFd) {
    std::vector<std::string> names;
    // closedir closes the descriptor it works on, so a duplicate is given to it and the caller's
    // stays open. Both share one read position, hence the rewind: without it a second listing of
    // the same folder would begin where the first one ended. A folder that cannot be read gives an
    // empty list.
    const int copy = ::dup(folderFd);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// The time of a file's last change as a manifest holds it: nanoseconds
// since the epoch.
qint64 modifiedOf(const FileIdentity& file) {
    // For example 5 seconds and 7 nanoseconds give 5000000007. parseManifest splits the number
    // again by the same factor, so the two must change together.
    return qint64(file.seconds) * 1000000000 + file.nanoseconds;
}

// Runs `work(i)` for each i below `count` on a few threads, reading files
// in parallel; false once one gave false (the others stop at their next).
bool onSomeThreads(size_t count, const std::function<bool(size_t)>& work) {
    // hardware_concurrency may answer 0 when it does not know, and the clamp makes that one
    // thread. With fewer than 64 items no helper is started and the calling thread does all the
    // work.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    const auto run = [&] {
        // `next++` gives each index to exactly one thread, so `work` needs no lock for what
        // belongs to its own index. Anything else it touches must bear being used from several
        // threads at once.
        for (size_t i; ok && (i = next++) < count;)
            if (!work(i))
                ok = false;
    };
    std::vector<std::thread> helpers;
    if (count >= 64)
        for (size_t k = 1; k < threads; ++k)
            helpers.emplace_back(run);
    run();
    // Joined before returning, since the helpers use this function's locals and whatever `work`
    // captured by reference. After the joins the caller may read the results without a lock.
    for (std::thread& helper : helpers)
        helper.join();
    return ok;
}

// -- Names --------------------------------------------------------------------

constexpr char VersionPrefix[] = "version-";
constexpr char ManifestName[] = "manifest";
constexpr char SettingsName[] = "save.ini";
constexpr char DataFolder[] = "data";
constexpr char ImagesFolder[] = "images";

// "version-" + yyyyMMdd-HHmmss-zzz in UTC.
QString versionNameAt(qint64 time) {
    // Each part has a fixed width and runs from year down to millisecond, so sorting names as text
    // sorts them by time; newestWhole and keepLocked rely on it. Time 0 gives
    // "version-19700101-000000-000".
    return QLatin1String(VersionPrefix) + QDateTime::fromMSecsSinceEpoch(time, Qt::UTC)
                                              .toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

// The stamp has 8 + 1 + 6 + 1 + 3 = 19 characters, with dashes at 8 and 15. Only the form is
// tested: month 99 passes here, and timeOfName then answers 0 for it.
bool isVersionName(std::string_view name) {
    const std::string_view prefix(VersionPrefix);
    if (name.size() != prefix.size() + 19 || name.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view stamp = name.substr(prefix.size());
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool dash = i == 8 || i == 15;
        if (dash ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9'))
            return false;
    }
    return true;
}

// The time a version's name gives, or 0.
qint64 timeOfName(const QString& name) {
    // Read as UTC from the start: a time read as local time first is lost
    // where the local clock skips that hour.
    const QString stamp = name.mid(int(sizeof VersionPrefix - 1));
    // The stamp "20240305-142530-123" splits into the date "20240305" and, from position 9, the
    // time "142530-123". A date or hour that does not exist makes the result invalid and the
    // answer 0.
    const QDateTime time(QDate::fromString(stamp.left(8), QStringLiteral("yyyyMMdd")),
                         QTime::fromString(stamp.mid(9), QStringLiteral("HHmmss-zzz")), Qt::UTC);
    if (!time.isValid())
        return 0;
    return time.toMSecsSinceEpoch();
}

// A scratch name of ours in the versions folder: a version being written or
// removed.
bool isOurScratch(std::string_view name) {
    // Both tests must pass: a scratch name whose base is not a version's belongs to something else
    // and must survive removeLeftovers.
    const std::optional<std::string_view> base = scratchBase(name);
    return base && isVersionName(*base);
}

QByteArray scratchFor(const QByteArray& name) {
    return nativePath(scratchNameBeside(QFile::decodeName(name)));
}

// A picture's file name as the manifest stores it: bytes up to a space and
// the percent sign as %XX, the rest as they are.
QByteArray encodedName(const QByteArray& name) {
    // Escaping the space keeps the name a single field, and escaping the line feed keeps each
    // picture on one line; the percent sign is escaped so that decoding is unambiguous. "a b%.jpg"
    // becomes "a%20b%25.jpg". Bytes from 0x80 up pass unchanged, so names need not be valid UTF-8.
    QByteArray out;
    out.reserve(name.size());
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : name) {
        const auto byte = uchar(c);
        if (byte <= 0x20 || byte == 0x7F || byte == '%') {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// The reverse of encodedName. Two characters must follow each percent sign and read as a
// hexadecimal number; "x%4" is refused because its escape is cut short.
std::optional<QByteArray> decodedName(QByteArrayView text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        bool ok = false;
        const int byte = QByteArray(text.data() + i + 1, 2).toInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        out += char(byte);
        i += 2;
    }
    return out;
}

// A picture's file name that may be used inside images/: one plain name,
// ending in ".jpg".
bool isPictureName(const QByteArray& name) {
    // The length test refuses a bare ".jpg". Without a slash the name cannot lead out of images/,
    // and without a zero byte the system calls see the whole name and not its first part. The
    // ending is compared exactly, so ".JPG" is not a picture here.
    return name.size() > 4 && name.size() <= NAME_MAX && name.endsWith(".jpg") &&
           !name.contains('/') && !name.contains('\0');
}

// -- The manifest ---------------------------------------------------------------

constexpr char ManifestHead[] = "Corvanel versions 1";

// These words are part of the manifest format and must match those in reasonOf; a word changed in
// one place alone would make manifests that no longer parse.
const char* reasonWord(VersionManifest::Reason reason) {
    switch (reason) {
    case VersionManifest::Reason::Start:
        return "start";
    case VersionManifest::Reason::BeforeRestore:
        return "before-restore";
    case VersionManifest::Reason::Change:
        break;
    }
    return "change";
}

// An unknown word gives nothing, and parseHead then refuses the whole head; it is not taken for an
// ordinary change.
std::optional<VersionManifest::Reason> reasonOf(QByteArrayView word) {
    if (word == "change")
        return VersionManifest::Reason::Change;
    if (word == "start")
        return VersionManifest::Reason::Start;
    if (word == "before-restore")
        return VersionManifest::Reason::BeforeRestore;
    return std::nullopt;
}

// Padded because fileOf insists on exactly eight digits: 0xAB is written "000000ab".
QByteArray hex8(quint32 value) {
    return QByteArray::number(value, 16).rightJustified(8, '0');
}

QByteArray fileLine(const char* key, const VersionFile& file) {
    return QByteArray(key) + ' ' + QByteArray::number(file.size) + ' ' + hex8(file.checksum) + '\n';
}

// The lines must come in the order parseManifest expects: head, data, pieces, settings, pictures,
// end. The pictures are written in the order given and must already be sorted by name, as parsing
// refuses them otherwise.
QByteArray manifestText(const VersionManifest& m) {
    QByteArray text;
    // Only a guess at the size, about 80 bytes for a picture's line, to spare repeated growth;
    // longer names still fit.
    text.reserve(qsizetype(m.pictures.size()) * 80 + 1024);
    text += ManifestHead;
    text += "\ntime " + QByteArray::number(m.time);
    text += "\nreason ";
    text += reasonWord(m.reason);
    text += "\nrecords " + QByteArray::number(m.records);
    text += "\npictures " + QByteArray::number(qint64(m.pictures.size())) + '\n';
    text += m.hasData ? fileLine("data", m.data) : QByteArray("data none\n");
    for (const VersionFile& piece : m.pieces)
        text += fileLine("piece", piece);
    text += m.hasSettings ? fileLine("settings", m.settings) : QByteArray("settings none\n");
    for (const VersionManifest::Picture& p : m.pictures) {
        text += "picture " + QByteArray::number(p.file.size) + ' ' + hex8(p.file.checksum) + ' ' +
                QByteArray::number(p.source.device) + ' ' + QByteArray::number(p.source.inode) +
                ' ' + QByteArray::number(modifiedOf(p.source)) + (p.linked ? " l " : " c ") +
                encodedName(p.fileName) + '\n';
    }
    // The checksum covers all the text so far, up to and including the line feed before "end".
    // parseManifest takes the same range, so nothing may be added between computing and appending
    // it.
    text += "end " + hex8(checksumOf(text)) + '\n';
    return text;
}

// Splits a line at single spaces into at most `count` fields; the last
// takes the rest.
std::vector<QByteArrayView> fields(QByteArrayView line, int count) {
    // With a count of 3, "data 5 0000000a" gives "data", "5" and "0000000a". Fewer spaces give
    // fewer fields, so callers test the size before they index. The views point into `line` and
    // last no longer than its text.
    std::vector<QByteArrayView> out;
    qsizetype at = 0;
    while (int(out.size()) < count - 1) {
        const qsizetype space = line.indexOf(' ', at);
        if (space < 0)
            break;
        out.push_back(line.sliced(at, space - at));
        at = space + 1;
    }
    out.push_back(line.sliced(at));
    return out;
}

// Sizes, counts and times in a manifest are never negative, so a minus sign is refused here and
// the callers need no test of their own.
std::optional<qint64> number(QByteArrayView text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 ? std::optional(value) : std::nullopt;
}

// Device and inode numbers may use all 64 bits, which the signed reader would refuse.
std::optional<quint64> unsignedNumber(QByteArrayView text) {
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// Exactly eight digits are required, so a shortened checksum does not pass as a smaller number:
// "ab" is refused, "000000ab" accepted.
std::optional<VersionFile> fileOf(QByteArrayView sizeText, QByteArrayView checksumText) {
    const auto size = number(sizeText);
    bool ok = false;
    const uint checksum = checksumText.toUInt(&ok, 16);
    if (!size || !ok || checksumText.size() != 8)
        return std::nullopt;
    return VersionFile{*size, checksum};
}

// Reads the lines of a manifest's head into `m`: time, reason, records and
// pictures. Gives the offset after them; -1 when the head does not parse.
qsizetype parseHead(QByteArrayView text, VersionManifest& m, qint64* pictureCount) {
    // Needs nothing after the "pictures" line, so list can pass just the first bytes of a
    // manifest. Each line must end in a line feed within `text`. `m` and `pictureCount` are set
    // only after all four values have parsed, so a failure leaves them as they were.
    qsizetype at = 0;
    const auto nextLine = [&]() -> std::optional<QByteArrayView> {
        const qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            return std::nullopt;
        const QByteArrayView line = text.sliced(at, end - at);
        at = end + 1;
        return line;
    };
    // Takes the next line whatever it is, so the calls must be made in the order of the format.
    // The space after the key is tested too: "time 5" gives "5", while "times 5" does not match
    // the key "time".
    const auto value = [&](const char* key) -> std::optional<QByteArrayView> {
        const auto line = nextLine();
        const QByteArrayView prefix(key);
        if (!line || !line->startsWith(prefix) || line->size() <= prefix.size() ||
            (*line)[prefix.size()] != ' ')
            return std::nullopt;
        return line->sliced(prefix.size() + 1);
    };
    const auto head = nextLine();
    if (!head || *head != ManifestHead)
        return -1;
    const auto time = value("time");
    const auto reason = value("reason");
    const auto records = value("records");
    const auto pictures = value("pictures");
    if (!time || !reason || !records || !pictures)
        return -1;
    const auto timeValue = number(*time);
    const auto reasonValue = reasonOf(*reason);
    const auto recordsValue = number(*records);
    const auto picturesValue = number(*pictures);
    if (!timeValue || !reasonValue || !recordsValue || !picturesValue)
        return -1;
    m.time = *timeValue;
    m.reason = *reasonValue;
    m.records = *recordsValue;
    *pictureCount = *picturesValue;
    return at;
}

VersionDamage damage(VersionDamage::Kind kind, const QString& file = {}) {
    return {kind, file};
}

// Parses a whole manifest. The end line's checksum must match what comes
// before it, and every line must be one the format has.
std::optional<VersionManifest> parseManifest(const QByteArray& text, VersionDamage* found) {
    // The last "\nend " is looked for, and the line feed found belongs to the line before. A text
    // without it, or not ending in a line feed, was not written to its end and counts as cut
    // rather than as a wrong checksum.
    const qsizetype endAt = text.lastIndexOf("\nend ");
    if (endAt < 0 || !text.endsWith('\n')) {
        *found = damage(VersionDamage::Kind::Cut, QString::fromLatin1(ManifestName));
        return std::nullopt;
    }
    // Skips the 5 characters of "\nend " and leaves out the final line feed. In "x\nend
    // 1234abcd\n", 15 characters long, endAt is 1 and the line found has 15 - 1 - 6 = 8
    // characters.
    const QByteArrayView endLine = QByteArrayView(text).sliced(endAt + 5, text.size() - endAt - 6);
    bool ok = false;
    const uint stored = endLine.toUInt(&ok, 16);
    if (!ok || endLine.size() != 8 || stored != checksumOf(QByteArrayView(text).first(endAt + 1))) {
        *found = damage(VersionDamage::Kind::BadChecksum, QString::fromLatin1(ManifestName));
        return std::nullopt;
    }
    // For text whose checksum holds but whose lines do not fit the format; it is reported as an
    // incomplete manifest.
    const auto cut = [&] {
        *found = damage(VersionDamage::Kind::Cut, QString::fromLatin1(ManifestName));
        return std::nullopt;
    };
    VersionManifest m;
    qint64 pictureCount = 0;
    qsizetype at = parseHead(QByteArrayView(text).first(endAt + 1), m, &pictureCount);
    if (at < 0)
        return cut();
    // Tells which line may come next, and moves forward only. Pieces stay open until a settings
    // line comes, and after that nothing but pictures is accepted.
    enum class Part { Data, Pieces, Pictures } part = Part::Data;
    qint64 pieceBytes = 0;
    // The last line before "end" finishes at endAt, so `at` then becomes endAt + 1 and the loop
    // stops before the end line could be taken for a picture.
    while (at <= endAt) {
        const qsizetype lineEnd = text.indexOf('\n', at);
        const QByteArrayView line = QByteArrayView(text).sliced(at, lineEnd - at);
        at = lineEnd + 1;
        if (part == Part::Data) {
            if (line == "data none") {
                part = Part::Pieces;
                continue;
            }
            const auto f = fields(line, 3);
            const auto file = f.size() == 3 && f[0] == "data" ? fileOf(f[1], f[2]) : std::nullopt;
            if (!file)
                return cut();
            m.hasData = true;
            m.data = *file;
            part = Part::Pieces;
        } else if (part == Part::Pieces) {
            const auto f = fields(line, 3);
            // Pieces are accepted only after a data line with a file; after "data none" a piece
            // falls through to the settings test and is refused.
            if (f.size() == 3 && f[0] == "piece" && m.hasData) {
                const auto file = fileOf(f[1], f[2]);
                if (!file)
                    return cut();
                m.pieces.push_back(*file);
                pieceBytes += file->size;
                continue;
            }
            if (line == "settings none") {
                part = Part::Pictures;
                continue;
            }
            const auto file =
                f.size() == 3 && f[0] == "settings" ? fileOf(f[1], f[2]) : std::nullopt;
            if (!file)
                return cut();
            m.hasSettings = true;
            m.settings = *file;
            part = Part::Pictures;
        } else {
            // Eight fields: the word, size, checksum, device, inode, time of change, "l" or "c",
            // and the name, whose own spaces are escaped.
            const auto f = fields(line, 8);
            if (f.size() != 8 || f[0] != "picture" || (f[6] != "l" && f[6] != "c"))
                return cut();
            const auto file = fileOf(f[1], f[2]);
            const auto device = unsignedNumber(f[3]);
            const auto inode = unsignedNumber(f[4]);
            const auto modified = number(f[5]);
            const auto name = decodedName(f[7]);
            // Names must rise strictly in byte order, which also rules out duplicates. findPicture
            // searches by halves and restore merges two sorted lists, and both would miss entries
            // in an unsorted one.
            if (!file || !device || !inode || !modified || !name || !isPictureName(*name) ||
                (!m.pictures.empty() && !(m.pictures.back().fileName < *name)))
                return cut();
            // Undoes modifiedOf: 5000000007 becomes 5 seconds and 7 nanoseconds, so the identity
            // built from them compares equal to that of the same unchanged file.
            const qint64 seconds = *modified / 1000000000;
            const qint64 nanoseconds = *modified % 1000000000;
            FileIdentity source{true,
                                dev_t(*device),
                                ino_t(*inode),
                                off_t(file->size),
                                time_t(seconds),
                                long(nanoseconds)};
            if (nanoseconds < 0) {
                source.seconds -= 1;
                source.nanoseconds += 1000000000;
            }
            m.pictures.push_back({*name, *file, source, f[6] == "l"});
        }
    }
    // The picture count from the head and the sum of the piece sizes must agree with what was
    // read. A manifest without a settings line ends with `part` still at Pieces and fails here as
    // well.
    if (part != Part::Pictures || qint64(m.pictures.size()) != pictureCount ||
        (m.hasData && pieceBytes != m.data.size))
        return cut();
    return m;
}

// -- Pieces of the data file ------------------------------------------------------

constexpr qsizetype MinPiece = 8 * 1024;
// The longest piece. It bounds how much is stored anew when a few bytes change in a stretch where
// no cut is found.
constexpr qsizetype MaxPiece = 128 * 1024;
// A cut where the 15 top bits of the rolling value are zero: about one in
// 32 KiB past the smallest piece.
constexpr quint64 CutMask = 0xFFFEULL << 48;

// One fixed pseudo-random number for each byte value, made by the splitmix64 steps. Other numbers
// would move the cuts, so new versions would share almost no pieces with those kept before; the
// older ones would still read, because the manifest lists their pieces.
const std::array<quint64, 256>& gearTable() {
    static const std::array<quint64, 256> table = [] {
        std::array<quint64, 256> values{};
        quint64 state = 0x436f7276616e656cULL; // fixed: the cuts must be the same in every run
        for (quint64& value : values) {
            state += 0x9E3779B97F4A7C15ULL;
            quint64 z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            value = z ^ (z >> 31);
        }
        return values;
    }();
    return table;
}

// -- Live files ------------------------------------------------------------------

// Reads a file of the run folder: nothing when it is missing.
std::optional<QByteArray> readLiveFile(int runFd, const char* name, int* error) {
    // A missing file leaves `error` untouched and gives nothing, so the caller can tell "not
    // there" from "could not be read". A link is followed here, unlike in the versions folder.
    Fd fd(::openat(runFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT)
            *error = errno;
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = ::fstat(fd.get(), &status) == 0 ? EISDIR : errno;
        return std::nullopt;
    }
    // Refuses more than 2 GiB (2147483648 bytes), with EFBIG passed on as the error.
    std::optional<QByteArray> bytes = readAll(fd.get(), qint64(1) << 31);
    if (!bytes)
        *error = errorOr(EIO);
    return bytes;
}

qint64 recordCount(const QByteArray& data) {
    qint64 count = 0;
    forEachRecordLine(data, [&count](qsizetype, qsizetype) {
        ++count;
        return true;
    });
    return count;
}

// A search by halves in byte order, which parseManifest guarantees for what it returns. The
// pointer leads into `m.pictures` and holds only while that list is neither changed nor destroyed.
const VersionManifest::Picture* findPicture(const VersionManifest& m, const QByteArray& name) {
    const auto it = std::lower_bound(
        m.pictures.begin(), m.pictures.end(), name,
        [](const VersionManifest::Picture& p, const QByteArray& n) { return p.fileName < n; });
    return it != m.pictures.end() && it->fileName == name ? &*it : nullptr;
}

// True when the two open files hold the same bytes.
bool sameContent(int a, int b) {
    char x[1 << 15], y[1 << 15];
    for (;;) {
        const ssize_t got = ::read(a, x, sizeof x);
        if (got < 0)
            return false;
        // A read may give less than was asked, so the second file is read until it has as many
        // bytes as the first gave: 32768 from one may be met by 20000 and then 12768 from the
        // other.
        qint64 have = 0;
        while (have < got) {
            const ssize_t more = ::read(b, y + have, size_t(got - have));
            if (more <= 0)
                return false;
            have += more;
        }
        // The first file has ended; the two are equal only if the second has no byte left either.
        if (got == 0)
            return ::read(b, y, 1) == 0;
        if (std::memcmp(x, y, size_t(got)) != 0)
            return false;
    }
}

} // namespace

// -- Damage ---------------------------------------------------------------------

QString VersionDamage::reason() const {
    switch (kind) {
    case Kind::None:
        return {};
    case Kind::NoManifest:
        return QStringLiteral("缺少清单文件");
    case Kind::Cut:
        return QStringLiteral("清单文件不完整");
    case Kind::BadChecksum:
        // One kind serves two texts: the manifest's own checksum, and that of a file the manifest
        // lists.
        return file == QLatin1String(ManifestName) ? QStringLiteral("清单文件校验不符")
                                                   : QStringLiteral("文件“%1”校验不符").arg(file);
    case Kind::MissingFile:
        return QStringLiteral("缺少文件“%1”").arg(file);
    case Kind::TooLarge:
        return QStringLiteral("文件“%1”过大").arg(file);
    }
    return {};
}

// -- Pieces, thinning -------------------------------------------------------------

quint32 versionChecksum(QByteArrayView bytes) {
    // Gives callers the same CRC-32 that manifests hold, so bytes from elsewhere can be compared
    // with a VersionFile's checksum.
    return checksumOf(bytes);
}

// The lengths come in order and add up to the size of the data; empty data gives none. Because
// cuts follow the content, bytes inserted near the start change the pieces around them, and soon
// the cuts fall at the same content as before. With cuts at fixed offsets every later piece would
// differ.
std::vector<qsizetype> pieceLengths(QByteArrayView data) {
    std::vector<qsizetype> lengths;
    const auto& gear = gearTable();
    qsizetype start = 0;
    const qsizetype n = data.size();
    while (start < n) {
        const qsizetype left = n - start;
        // A rest of 8 KiB or less is the last piece whole, so only the last piece can be that
        // short.
        if (left <= MinPiece) {
            lengths.push_back(left);
            break;
        }
        // Where no cut is found the piece ends here, at 128 KiB or at the end of the data. The
        // first byte tested is at index 8192, so a piece cut by its content has at least 8193
        // bytes.
        const qsizetype limit = std::min(left, MaxPiece);
        quint64 hash = 0;
        qsizetype length = limit;
        const auto* bytes = reinterpret_cast<const uchar*>(data.data() + start);
        // The value rolls over the bytes before the smallest piece too, so
        // that the cuts depend on what precedes them, not on where the piece began.
        for (qsizetype i = MinPiece - 64; i < MinPiece; ++i)
            hash = (hash << 1) + gear[bytes[i]];
        // Each step shifts the value one bit up, so a byte's share has left the 64 bits after 64
        // more steps: the cut depends on the last 64 bytes alone. That is why the loop above
        // starts 64 bytes before the first place a cut may fall.
        for (qsizetype i = MinPiece; i < limit; ++i) {
            hash = (hash << 1) + gear[bytes[i]];
            if ((hash & CutMask) == 0) {
                length = i + 1;
                break;
            }
        }
        lengths.push_back(length);
        start += length;
    }
    return lengths;
}

// The answer has one entry for each time, in the same order, and the times need not be sorted.
// Versions under a day old stay, then the newest of each day up to 30 days and the newest of each
// week up to 365 days. Older ones go.
std::vector<bool> versionsToKeepByAge(const std::vector<qint64>& times, qint64 now) {
    constexpr qint64 Day = 24LL * 3600 * 1000;
    std::vector<bool> keep(times.size(), false);
    if (times.empty())
        return keep;
    // The newest stays whatever its age, so a collection left alone for years does not lose its
    // last version.
    keep[size_t(std::max_element(times.begin(), times.end()) - times.begin())] = true;
    // For each day or week: the newest version in it.
    std::map<std::pair<int, qint64>, size_t> newestIn;
    for (size_t i = 0; i < times.size(); ++i) {
        // A time in the future, after the clock was set back, counts as age 0 and is kept.
        const qint64 age = std::max<qint64>(0, now - times[i]);
        if (age < Day) {
            keep[i] = true;
            continue;
        }
        if (age >= 365 * Day)
            continue;
        // The day is the user's local one, not the UTC day in the version's name.
        const QDate date = QDateTime::fromMSecsSinceEpoch(times[i]).date();
        // The first number keeps days and weeks apart, as a Monday has the same day number in
        // both. A week is named by its Monday: for a Wednesday dayOfWeek is 3, and 1 - 3 goes back
        // two days.
        const std::pair<int, qint64> bucket =
            age < 30 * Day
                ? std::pair<int, qint64>(0, date.toJulianDay())
                : std::pair<int, qint64>(1, date.addDays(1 - date.dayOfWeek()).toJulianDay());
        const auto found = newestIn.find(bucket);
        if (found == newestIn.end() || times[found->second] < times[i])
            newestIn[bucket] = i;
    }
    for (const auto& [bucket, index] : newestIn)
        keep[index] = true;
    return keep;
}

// An empty function takes the hook away again. A step that has already copied the former hook may
// still call it after this returns.
void VersionStore::setStepHook(std::function<bool(const char*)> hook) {
    const std::lock_guard lock(hookMutex());
    stepHook() = std::move(hook);
}

// -- The store ------------------------------------------------------------------

// The versions folder, open and locked: exclusively for a change, shared
// for reading.
class VersionStore::Lock {
public:
    // The lock is an flock on the folder itself, so no lock file is needed. Each Lock opens the
    // folder anew, and flock sets separate opens against each other even in one process: a second
    // Lock taken while an exclusive one is held would wait for ever. Code under the lock therefore
    // passes the descriptor on.
    Lock(const VersionStore& store, bool create, bool exclusive) {
        const QByteArray path = nativePath(store.folder());
        if (create && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            m_error = errno;
            return;
        }
        m_fd = Fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!m_fd.valid()) {
            m_error = errno;
            // A link is never followed, wherever it leads.
            struct stat status {};
            if (m_error == ENOTDIR && ::lstat(path.constData(), &status) == 0 &&
                S_ISLNK(status.st_mode))
                m_error = ELOOP;
            return;
        }
        // Waits as long as another holder is in the way. A signal starts the wait again; any other
        // error drops the descriptor, so ok() is true only with the lock held.
        while (::flock(m_fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                m_error = errno;
                m_fd.reset();
                return;
            }
        }
    }
    // Unlocked explicitly, because an flock belongs to the open file, not to one descriptor:
    // closing this one alone would leave the lock in place while a duplicate is still open.
    ~Lock() {
        if (m_fd.valid())
            ::flock(m_fd.get(), LOCK_UN);
    }
    bool ok() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    int error() const { return m_error; }

    // Our scratch entries: versions being written or removed when a run
    // ended abruptly. Only with the exclusive lock.
    void removeLeftovers() const {
        // With the exclusive lock held nobody else can be writing a version, so a scratch folder
        // found here is abandoned. Failures are ignored; what stays is tried again at the next
        // call.
        for (const std::string& name : entriesOf(m_fd.get()))
            if (isOurScratch(name))
                removeTree(m_fd.get(), name.c_str());
    }

private:
    Fd m_fd;
    int m_error = 0;
};

VersionStore::VersionStore(const QString& runFolder) : m_run(runFolder) {}

VersionStore::~VersionStore() = default;

QString VersionStore::folder() const {
    return m_run + QStringLiteral("/versions");
}

// Reads only the head of each manifest, so listing stays quick with thousands of pictures. The
// manifest's checksum and the files are not looked at: an entry without damage here may still fail
// in manifest or check. A folder that cannot be locked gives an empty list.
std::vector<VersionSummary> VersionStore::list() const {
    std::vector<VersionSummary> found;
    const Lock lock(*this, false, false);
    if (!lock.ok())
        return found;
    for (const std::string& entry : entriesOf(lock.fd())) {
        if (!isVersionName(entry))
            continue;
        struct stat status {};
        if (::fstatat(lock.fd(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(status.st_mode))
            continue; // a link or a file of our name is not a version
        VersionSummary summary;
        summary.name = QString::fromLatin1(entry.c_str());
        // The time in the name is a stand-by for a version whose manifest does not read, so that
        // it still sorts into its place. A readable head replaces it below.
        summary.time = timeOfName(summary.name);
        const Fd folderFd(openFolderIn(lock.fd(), entry.c_str()));
        struct stat manifestStatus {};
        const Fd fd(folderFd.valid() ? openPlainFile(folderFd.get(), ManifestName, &manifestStatus)
                                     : -1);
        // A damaged version is listed with its damage rather than left out, so the caller can show
        // it.
        if (!fd.valid()) {
            summary.damage = damage(VersionDamage::Kind::NoManifest);
            found.push_back(summary);
            continue;
        }
        // The five head lines are short and fit well within this. A larger manifest is simply cut
        // here, which parseHead allows as long as its own lines are complete.
        char head[1024];
        const ssize_t got = ::pread(fd.get(), head, sizeof head, 0);
        VersionManifest m;
        qint64 pictures = 0;
        if (got <= 0 || parseHead(QByteArrayView(head, got), m, &pictures) < 0) {
            summary.damage = damage(VersionDamage::Kind::Cut, QString::fromLatin1(ManifestName));
        } else {
            summary.time = m.time;
            summary.reason = m.reason;
            summary.records = m.records;
            summary.pictures = pictures;
        }
        // Tested last and overrides what was found above: the head may be readable, but
        // readManifestAt would refuse the file as a whole.
        if (manifestStatus.st_size > MaxManifestBytes)
            summary.damage =
                damage(VersionDamage::Kind::TooLarge, QString::fromLatin1(ManifestName));
        found.push_back(summary);
    }
    // Newest first; equal times fall back on the name, so the order is the same at each call.
    std::sort(found.begin(), found.end(), [](const VersionSummary& a, const VersionSummary& b) {
        return a.time != b.time ? a.time > b.time : a.name > b.name;
    });
    return found;
}

namespace {

// Expects the versions folder's descriptor with the lock already held. `found` is cleared first,
// so on success it holds no damage from an earlier call.
std::optional<VersionManifest> readManifestAt(int versionsFd, const QString& name,
                                              VersionDamage* found) {
    *found = {};
    const Fd folderFd(openFolderIn(versionsFd, nativePath(name).constData()));
    struct stat status {};
    const Fd fd(folderFd.valid() ? openPlainFile(folderFd.get(), ManifestName, &status) : -1);
    if (!fd.valid()) {
        *found = damage(VersionDamage::Kind::NoManifest);
        return std::nullopt;
    }
    // The size is looked at before anything is read. readAll gets the same limit once more,
    // because the file could have grown since.
    if (status.st_size > MaxManifestBytes) {
        *found = damage(VersionDamage::Kind::TooLarge, QString::fromLatin1(ManifestName));
        return std::nullopt;
    }
    const std::optional<QByteArray> text = readAll(fd.get(), MaxManifestBytes);
    if (!text) {
        *found =
            damage(errno == EFBIG ? VersionDamage::Kind::TooLarge : VersionDamage::Kind::NoManifest,
                   QString::fromLatin1(ManifestName));
        return std::nullopt;
    }
    std::optional<VersionManifest> m = parseManifest(*text, found);
    // The manifest does not hold its own name; it is taken from the folder, and check, dataFile
    // and restore open the version by it.
    if (m)
        m->name = name;
    return m;
}

// Used in damage reports. The files themselves are named by their index alone and opened inside
// data/.
QString pieceFile(size_t index) {
    return QStringLiteral("data/%1").arg(index);
}

QString pictureFile(const QByteArray& fileName) {
    return QStringLiteral("images/") + QFile::decodeName(fileName);
}

// The version's data file, read piece by piece from its open folder.
std::optional<QByteArray> readData(int versionFd, const VersionManifest& m, VersionDamage* found,
                                   std::vector<QByteArray>* pieces = nullptr) {
    // A version without a data file gives empty bytes, not nothing, since nothing means damage. To
    // tell an empty file from none, callers must look at `m.hasData`.
    QByteArray data;
    if (!m.hasData)
        return data;
    // Tested before the reserve below, which would otherwise ask for as much memory as the
    // manifest claims.
    if (m.data.size > MaxDataBytes) {
        *found = damage(VersionDamage::Kind::TooLarge, QStringLiteral("data"));
        return std::nullopt;
    }
    const Fd dataFd(openFolderIn(versionFd, DataFolder));
    data.reserve(m.data.size);
    for (size_t i = 0; i < m.pieces.size(); ++i) {
        const QByteArray name = QByteArray::number(qulonglong(i));
        struct stat status {};
        const Fd fd(dataFd.valid() ? openPlainFile(dataFd.get(), name.constData(), &status) : -1);
        // A wrong size is found without reading the piece and is reported like a wrong checksum.
        // When data/ itself is missing, the first piece is reported as the missing file.
        if (!fd.valid() || status.st_size != m.pieces[i].size) {
            *found = damage(fd.valid() ? VersionDamage::Kind::BadChecksum
                                       : VersionDamage::Kind::MissingFile,
                            pieceFile(i));
            return std::nullopt;
        }
        const std::optional<QByteArray> bytes = readExactly(fd.get(), m.pieces[i].size);
        if (!bytes || checksumOf(*bytes) != m.pieces[i].checksum) {
            *found = damage(VersionDamage::Kind::BadChecksum, pieceFile(i));
            return std::nullopt;
        }
        data += *bytes;
        // After a failure `pieces` may hold those read before the bad one; keepLocked empties its
        // list in that case.
        if (pieces)
            pieces->push_back(*bytes);
    }
    // The checksum of the whole is tested as well as that of each piece, so pieces that are each
    // right but do not make up the recorded data are still found.
    if (data.size() != m.data.size || checksumOf(data) != m.data.checksum) {
        *found = damage(VersionDamage::Kind::BadChecksum, QStringLiteral("data"));
        return std::nullopt;
    }
    return data;
}

std::optional<QByteArray> readSettings(int versionFd, const VersionManifest& m,
                                       VersionDamage* found) {
    // Nothing is returned both for a version without settings and for damaged ones; callers tell
    // them apart by `m.hasSettings`.
    if (!m.hasSettings)
        return std::nullopt;
    if (m.settings.size > MaxSettingsBytes) {
        *found = damage(VersionDamage::Kind::TooLarge, QString::fromLatin1(SettingsName));
        return std::nullopt;
    }
    struct stat status {};
    const Fd fd(openPlainFile(versionFd, SettingsName, &status));
    std::optional<QByteArray> bytes;
    if (fd.valid() && status.st_size == m.settings.size)
        bytes = readExactly(fd.get(), m.settings.size);
    if (!bytes || checksumOf(*bytes) != m.settings.checksum) {
        *found =
            damage(fd.valid() ? VersionDamage::Kind::BadChecksum : VersionDamage::Kind::MissingFile,
                   QString::fromLatin1(SettingsName));
        return std::nullopt;
    }
    return bytes;
}

// Checks one picture of an open images/ folder of a version.
VersionDamage checkPicture(int imagesFd, const VersionManifest::Picture& p, bool checksums,
                           VersionStore::CheckedFiles* checked = nullptr) {
    // The cheap tests come first: the recorded size, then presence, then the size on disk. The
    // bytes are read only when `checksums` asks for it and nothing before has failed.
    if (p.file.size > MaxPictureBytes)
        return damage(VersionDamage::Kind::TooLarge, pictureFile(p.fileName));
    struct stat status {};
    const Fd fd(imagesFd >= 0 ? openPlainFile(imagesFd, p.fileName.constData(), &status) : -1);
    if (!fd.valid())
        return damage(VersionDamage::Kind::MissingFile, pictureFile(p.fileName));
    if (status.st_size != p.file.size)
        return damage(VersionDamage::Kind::BadChecksum, pictureFile(p.fileName));
    if (!checksums)
        return {};
    const FileIdentity key = identityOf(status);
    // The file's identity together with the checksum expected of it. A picture linked into ten
    // versions is one file and is read once for all ten; a file changed since has another size or
    // time and is read again.
    const std::array<qint64, 5> seen{qint64(key.device), qint64(key.inode), qint64(key.size),
                                     modifiedOf(key), qint64(p.file.checksum)};
    if (checked && checked->count(seen))
        return {};
    const std::optional<quint32> crc = checksumOfFile(fd.get(), p.file.size);
    if (!crc || *crc != p.file.checksum)
        return damage(VersionDamage::Kind::BadChecksum, pictureFile(p.fileName));
    // Only a picture that matched is remembered, so a damaged one is reported each time. The set
    // has no lock: when several threads check at once, as in restore, it must not be passed.
    if (checked)
        checked->insert(seen);
    return {};
}

} // namespace

std::optional<VersionManifest> VersionStore::manifest(const QString& name,
                                                      VersionDamage* found) const {
    // Stands in when the caller does not ask for the damage, so the code below can write through
    // `found` without testing it.
    VersionDamage ignored;
    if (!found)
        found = &ignored;
    const Lock lock(*this, false, false);
    if (!lock.ok()) {
        *found = damage(VersionDamage::Kind::NoManifest);
        return std::nullopt;
    }
    return readManifestAt(lock.fd(), name, found);
}

// Gives the first damage met, in the order data, settings, pictures, and stops there. `m` must
// come from manifest, because its name tells which folder is opened.
VersionDamage VersionStore::check(const VersionManifest& m, bool checksums,
                                  CheckedFiles* checked) const {
    const Lock lock(*this, false, false);
    const Fd versionFd(lock.ok() ? openFolderIn(lock.fd(), nativePath(m.name).constData()) : -1);
    if (!versionFd.valid())
        return damage(VersionDamage::Kind::NoManifest);
    VersionDamage found;
    // With checksums the data is read and verified in full, though its bytes are thrown away.
    // Without them the pieces are only opened and their sizes compared. The settings are read and
    // verified either way.
    if (checksums) {
        if (!readData(versionFd.get(), m, &found))
            return found;
    } else if (m.hasData) {
        const Fd dataFd(openFolderIn(versionFd.get(), DataFolder));
        for (size_t i = 0; i < m.pieces.size(); ++i) {
            struct stat status {};
            const Fd fd(dataFd.valid()
                            ? openPlainFile(dataFd.get(),
                                            QByteArray::number(qulonglong(i)).constData(), &status)
                            : -1);
            if (!fd.valid())
                return damage(VersionDamage::Kind::MissingFile, pieceFile(i));
            if (status.st_size != m.pieces[i].size)
                return damage(VersionDamage::Kind::BadChecksum, pieceFile(i));
        }
    }
    if (m.hasSettings && !readSettings(versionFd.get(), m, &found))
        return found;
    const Fd imagesFd(openFolderIn(versionFd.get(), ImagesFolder));
    // A missing images/ folder is damage only if the manifest lists pictures; the first of them is
    // then named.
    if (!m.pictures.empty() && !imagesFd.valid())
        return damage(VersionDamage::Kind::MissingFile, pictureFile(m.pictures.front().fileName));
    for (const VersionManifest::Picture& p : m.pictures) {
        found = checkPicture(imagesFd.get(), p, checksums, checked);
        if (!found.ok())
            return found;
    }
    return {};
}

// The bytes returned have passed the checksum of each piece and of the whole. A version kept
// without a data file gives empty bytes and no damage.
std::optional<QByteArray> VersionStore::dataFile(const VersionManifest& m,
                                                 VersionDamage* found) const {
    VersionDamage ignored;
    if (!found)
        found = &ignored;
    const Lock lock(*this, false, false);
    const Fd versionFd(lock.ok() ? openFolderIn(lock.fd(), nativePath(m.name).constData()) : -1);
    if (!versionFd.valid()) {
        *found = damage(VersionDamage::Kind::NoManifest);
        return std::nullopt;
    }
    return readData(versionFd.get(), m, found);
}

// images/ may be a link and is followed, but the picture itself must be a plain file. A picture
// whose size changes during the reading gives nothing.
std::optional<quint32> VersionStore::liveChecksum(const QByteArray& fileName) const {
    const Fd runFd(::open(nativePath(m_run).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Fd imagesFd(runFd.valid()
                          ? ::openat(runFd.get(), ImagesFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : -1);
    struct stat status {};
    const Fd fd(imagesFd.valid() ? openPlainFile(imagesFd.get(), fileName.constData(), &status)
                                 : -1);
    if (!fd.valid())
        return std::nullopt;
    return checksumOfFile(fd.get(), status.st_size);
}

// Reads the data and settings whole, but of the pictures only names and identities. A missing file
// is no error: `error` stays as it was and the field stays empty. On a real error the other fields
// may be incomplete, so callers test `error` first.
LiveFiles VersionStore::readLive() const {
    LiveFiles live;
    const Fd runFd(::open(nativePath(m_run).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!runFd.valid()) {
        live.error = errno;
        return live;
    }
    live.data = readLiveFile(runFd.get(), "AvatarDate.vrk", &live.error);
    live.settings = readLiveFile(runFd.get(), SettingsName, &live.error);
    // The cache folder may be a link to another place, as the program's own
    // writes follow it there.
    const Fd imagesFd(::openat(runFd.get(), ImagesFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!imagesFd.valid()) {
        // No images/ folder, or something else under its name, means a collection without
        // pictures. Other errors must not look like that, or a version without pictures would be
        // kept.
        if (errno != ENOENT && errno != ENOTDIR)
            live.error = errno;
        return live;
    }
    for (const std::string& entry : entriesOf(imagesFd.get())) {
        const QByteArray name(entry.c_str());
        if (!isPictureName(name))
            continue;
        struct stat status {};
        // A file beyond what a version reads is no picture of a record:
        // versions neither keep nor touch it.
        if (::fstatat(imagesFd.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_size > MaxPictureBytes)
            continue;
        live.pictures.push_back({name, identityOf(status)});
    }
    // Folders are listed in no particular order. keepLocked compares this list with a manifest's
    // entry by entry and restore merges the two, so both must be sorted by the same byte order.
    std::sort(live.pictures.begin(), live.pictures.end(),
              [](const LiveFiles::Picture& a, const LiveFiles::Picture& b) {
                  return a.fileName < b.fileName;
              });
    return live;
}

// Only the manifest has to read; the version's files are not checked here, and keepLocked does
// that for the data and settings it wants to share.
std::optional<VersionManifest> VersionStore::newestWhole(int folderFd) const {
    // The newest by the time in its name first; one that does not read is
    // passed over.
    std::vector<std::string> names;
    for (const std::string& entry : entriesOf(folderFd))
        if (isVersionName(entry))
            names.push_back(entry);
    // Descending names are descending times, so the first manifest that reads usually ends the
    // search.
    std::sort(names.begin(), names.end(), std::greater<>());
    std::optional<VersionManifest> best;
    for (const std::string& entry : names) {
        struct stat status {};
        if (::fstatat(folderFd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(status.st_mode))
            continue;
        VersionDamage found;
        std::optional<VersionManifest> m =
            readManifestAt(folderFd, QString::fromLatin1(entry.c_str()), &found);
        if (m && (!best || m->time > best->time))
            best = std::move(m);
        // Names follow the clock; one version read is enough unless the
        // clock went back.
        if (best && timeOfName(QString::fromLatin1(entry.c_str())) <= best->time)
            break;
    }
    return best;
}

// `carryOn` is asked before each picture and again after each one read; from 64 pictures to read
// it may be called from several threads at once. `mayPublish` is asked once, when all but the
// final rename is done. Either may be empty, and false from either removes the scratch folder and
// gives Stopped.
VersionStore::Kept VersionStore::keep(VersionManifest::Reason reason,
                                      const std::function<bool()>& carryOn,
                                      const std::function<bool()>& mayPublish) {
    // Nothing to keep and no versions yet: nothing is made.
    struct stat status {};
    if (::lstat(nativePath(folder()).constData(), &status) != 0 && errno == ENOENT) {
        const LiveFiles live = readLive();
        if (!live.error && !live.data && !live.settings && live.pictures.empty())
            return {Kept::Outcome::Same, {}, 0};
    }
    // Creates the versions folder when needed. The live files were read above without the lock and
    // only to see whether any exist, so keepLocked reads them again.
    const Lock lock(*this, true, true);
    if (!lock.ok())
        return {Kept::Outcome::Failed, {}, lock.error()};
    lock.removeLeftovers();
    return keepLocked(lock.fd(), reason, carryOn, mayPublish);
}

// The caller must hold the exclusive lock and pass its descriptor; restore calls this in the
// middle of its own work. Nothing appears under a version's name until all files, the manifest and
// the folders are written and synced.
VersionStore::Kept VersionStore::keepLocked(int folderFd, VersionManifest::Reason reason,
                                            const std::function<bool()>& carryOn,
                                            const std::function<bool()>& mayPublish) {
    const LiveFiles live = readLive();
    if (live.error)
        return {Kept::Outcome::Failed, {}, live.error};
    const std::optional<VersionManifest> newest = newestWhole(folderFd);
    if (!newest && !live.data && !live.settings && live.pictures.empty())
        return {Kept::Outcome::Same, {}, 0}; // nothing there to keep

    // What the newest version holds, to compare and to share.
    Fd newestFd(newest ? openFolderIn(folderFd, nativePath(newest->name).constData()) : -1);
    std::vector<QByteArray> newestPieces;
    VersionDamage ignored;
    std::optional<QByteArray> newestData;
    std::optional<QByteArray> newestSettings;
    if (newestFd.valid()) {
        newestData = readData(newestFd.get(), *newest, &ignored, &newestPieces);
        // When the newest data does not read whole, none of its pieces are linked and the
        // comparison below is skipped: a new version with data of its own is written even if the
        // live files have not changed.
        if (!newestData)
            newestPieces.clear();
        newestSettings = readSettings(newestFd.get(), *newest, &ignored);
    }
    const Fd newestImagesFd(newestFd.valid() ? openFolderIn(newestFd.get(), ImagesFolder) : -1);
    const Fd runFd(::open(nativePath(m_run).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Fd liveImagesFd(
        runFd.valid() ? ::openat(runFd.get(), ImagesFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                      : -1);
    if (!runFd.valid())
        return {Kept::Outcome::Failed, {}, errno};

    if (newest && newestData) {
        const bool sameData = (newest->hasData && live.data && *newestData == *live.data) ||
                              (!newest->hasData && !live.data);
        // Damaged settings in the newest version leave `newestSettings` empty while `hasSettings`
        // is true. That counts as different, so the new version gets an intact copy.
        const bool sameSettings = newestSettings ? live.settings == newestSettings
                                                 : !newest->hasSettings && !live.settings;
        bool samePictures =
            sameData && sameSettings && live.pictures.size() == newest->pictures.size();
        // Both lists are sorted by name and equally long here, so entries at the same index must
        // match. A file with the recorded identity is taken as unchanged without reading it; the
        // loop ends at the first difference.
        for (size_t i = 0; samePictures && i < live.pictures.size(); ++i) {
            const VersionManifest::Picture& kept = newest->pictures[i];
            const LiveFiles::Picture& now = live.pictures[i];
            if (kept.fileName != now.fileName) {
                samePictures = false;
            } else if (!(kept.source == now.key)) {
                // Another file, maybe the same picture (a folder copied
                // from elsewhere): its bytes tell.
                struct stat a {
                }, b{};
                const Fd liveFd(openPlainFile(liveImagesFd.get(), now.fileName.constData(), &a));
                const Fd keptFd(
                    newestImagesFd.valid()
                        ? openPlainFile(newestImagesFd.get(), kept.fileName.constData(), &b)
                        : -1);
                samePictures = liveFd.valid() && keptFd.valid() && a.st_size == b.st_size &&
                               sameContent(liveFd.get(), keptFd.get());
            }
        }
        if (samePictures)
            return {Kept::Outcome::Same, newest->name, 0, newest->time};
    }

    // A name of its own that sorts after the newest.
    qint64 time = QDateTime::currentMSecsSinceEpoch();
    // If the clock went back the new version still comes after the newest: with the newest at 5000
    // and the clock at 4000 the time becomes 5001.
    if (newest)
        time = std::max(time, newest->time + 1);
    QString name = versionNameAt(time);
    struct stat taken {};
    // Moves on a millisecond at a time until the name is free and sorts after the newest one.
    // Anything under the name counts as taken, even a link or a plain file.
    while (::fstatat(folderFd, nativePath(name).constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0 ||
           (newest && name <= newest->name))
        name = versionNameAt(++time);

    const QByteArray scratch = scratchFor(nativePath(name));
    // The error is passed as a value because removeTree may change errno. A 0 becomes EIO, so a
    // Failed result always carries an error.
    const auto failed = [&](int error) -> Kept {
        removeTree(folderFd, scratch.constData());
        return {Kept::Outcome::Failed, {}, error ? error : EIO};
    };
    const auto stopped = [&]() -> Kept {
        removeTree(folderFd, scratch.constData());
        return {Kept::Outcome::Stopped, {}, 0};
    };
    // Until mkdirat succeeds there is nothing of this version to remove, so this returns directly
    // and not through `failed`.
    if (!step("folder") || ::mkdirat(folderFd, scratch.constData(), 0700) != 0)
        return {Kept::Outcome::Failed, {}, errorOr(EIO)};
    const Fd scratchFd(openFolderIn(folderFd, scratch.constData()));
    if (!scratchFd.valid() || ::mkdirat(scratchFd.get(), DataFolder, 0700) != 0 ||
        ::mkdirat(scratchFd.get(), ImagesFolder, 0700) != 0)
        return failed(errno);
    const Fd dataFd(openFolderIn(scratchFd.get(), DataFolder));
    const Fd imagesFd(openFolderIn(scratchFd.get(), ImagesFolder));
    const Fd newestDataFd(newestFd.valid() ? openFolderIn(newestFd.get(), DataFolder) : -1);
    if (!dataFd.valid() || !imagesFd.valid())
        return failed(errno);

    VersionManifest m;
    m.name = name;
    m.time = time;
    m.reason = reason;
    if (live.data) {
        m.hasData = true;
        m.data = {live.data->size(), checksumOf(*live.data)};
        m.records = recordCount(*live.data);
        // Pieces the newest version holds are linked from it.
        QHash<quint32, std::vector<size_t>> newestByChecksum;
        // Several pieces can have the same checksum, so each one leads to a list of indexes into
        // `newestPieces`, which match those of `newest->pieces`.
        for (size_t i = 0; i < newestPieces.size(); ++i)
            newestByChecksum[newest->pieces[i].checksum].push_back(i);
        qsizetype at = 0;
        for (const qsizetype length : pieceLengths(*live.data)) {
            const QByteArrayView piece = QByteArrayView(*live.data).sliced(at, length);
            at += length;
            const VersionFile file{length, checksumOf(piece)};
            // A piece is named by its place in the manifest: the first is data/0, the next data/1.
            // readData finds them by counting, so no name is stored.
            const QByteArray pieceName = QByteArray::number(qulonglong(m.pieces.size()));
            if (!step("piece"))
                return failed(errno);
            bool linked = false;
            for (const size_t i : newestByChecksum.value(file.checksum)) {
                // Equal 32-bit checksums do not prove equal bytes, so the bytes are compared
                // before an old piece is used for new data.
                if (newestPieces[i] != piece)
                    continue;
                linked = ::linkat(newestDataFd.get(), QByteArray::number(qulonglong(i)).constData(),
                                  dataFd.get(), pieceName.constData(), 0) == 0;
                break;
            }
            // A link that could not be made, for instance because the file already has as many
            // names as allowed, is no failure: the piece is written out instead.
            if (!linked && !writeNewFile(dataFd.get(), pieceName.constData(), piece))
                return failed(errno);
            m.pieces.push_back(file);
        }
    }
    if (live.settings) {
        // Written anew for each version rather than linked, as the file is small.
        if (!step("settings") || !writeNewFile(scratchFd.get(), SettingsName, *live.settings))
            return failed(errno);
        m.hasSettings = true;
        m.settings = {live.settings->size(), checksumOf(*live.settings)};
    }

    // Indexes, not pointers: `m.pictures` grows in the loop below and may move its entries.
    std::vector<size_t> toRead;
    for (const LiveFiles::Picture& picture : live.pictures) {
        if (carryOn && !carryOn())
            return stopped();
        if (!step("picture"))
            return failed(errno);
        const char* fileName = picture.fileName.constData();
        // Unchanged since the newest version: its file is shared.
        if (const VersionManifest::Picture* kept =
                newest ? findPicture(*newest, picture.fileName) : nullptr;
            kept && kept->source == picture.key && newestImagesFd.valid() &&
            ::linkat(newestImagesFd.get(), fileName, imagesFd.get(), fileName, 0) == 0) {
            // The entry is taken over with its recorded size and checksum, so an unchanged picture
            // costs one link and no reading.
            m.pictures.push_back(*kept);
            continue;
        }
        VersionManifest::Picture entry{picture.fileName, {}, {}, true};
        // A second name keeps the bytes even if the live name is removed or replaced right
        // afterwards. Size, checksum and identity are filled in later, from the linked file.
        if (::linkat(liveImagesFd.get(), fileName, imagesFd.get(), fileName, 0) == 0) {
            // Read below, the file linked: the picture as it is now,
            // whatever it was when the folder was read.
            toRead.push_back(m.pictures.size());
        } else if (errno == ENOENT) {
            continue; // removed meanwhile: the next version follows
        } else if (errno == EXDEV || errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP) {
            // A cache folder on another file system, or one that takes no
            // second name for a file: a copy.
            struct stat status {};
            const Fd from(openPlainFile(liveImagesFd.get(), fileName, &status));
            if (!from.valid()) {
                if (errno == ENOENT)
                    continue;
                return failed(errno);
            }
            const std::optional<quint32> crc =
                copyIntoNewFile(from.get(), imagesFd.get(), fileName);
            if (!crc)
                return failed(errno);
            // The size is taken from the copy, to go with the checksum of the bytes copied, as the
            // source may have changed size meanwhile.
            struct stat copied {};
            if (::fstatat(imagesFd.get(), fileName, &copied, AT_SYMLINK_NOFOLLOW) != 0)
                return failed(errno);
            // The identity of the original, not of the copy. The next run compares it with the
            // live file, and would otherwise take each copied picture for a changed one.
            entry.source = identityOf(status);
            entry.file = {qint64(copied.st_size), *crc};
            entry.linked = false;
        } else {
            return failed(errno);
        }
        m.pictures.push_back(entry);
    }
    // The pictures linked, read for their checksums, a few at a time.
    std::atomic<int> readError{0};
    // The list has stopped growing, and each index leads to a different entry, so the threads fill
    // in their entries without a lock.
    const bool read = onSomeThreads(toRead.size(), [&](size_t i) {
        VersionManifest::Picture& entry = m.pictures[toRead[i]];
        struct stat status {};
        const Fd fd(openPlainFile(imagesFd.get(), entry.fileName.constData(), &status));
        const std::optional<quint32> crc =
            fd.valid() ? checksumOfFile(fd.get(), status.st_size) : std::nullopt;
        if (!crc) {
            readError = errorOr(EIO);
            return false;
        }
        entry.source = identityOf(status);
        entry.file = {qint64(status.st_size), *crc};
        return !carryOn || carryOn();
    });
    // A failed read sets `readError`, never to 0 thanks to errorOr. If it is still 0, `carryOn`
    // ended the work, which is a stop and not a failure.
    if (!read)
        return readError ? failed(readError) : stopped();

    // Comes after the pictures because it needs their final sizes and checksums.
    if (!step("manifest") || !writeNewFile(scratchFd.get(), ManifestName, manifestText(m)))
        return failed(errno);
    // The folders are synced before the rename, so a version's name does not reach the disk ahead
    // of the files it promises.
    if (!step("sync") || !syncFolder(dataFd.get()) || !syncFolder(imagesFd.get()) ||
        !syncFolder(scratchFd.get()))
        return failed(errno);
    if (mayPublish && !mayPublish())
        return stopped();
    // The one moment the version comes into being: before it there is a scratch folder that
    // removeLeftovers clears, after it a complete version. RENAME_NOREPLACE makes it fail rather
    // than replace something under that name.
    if (!step("publish") || ::renameat2(folderFd, scratch.constData(), folderFd,
                                        nativePath(name).constData(), RENAME_NOREPLACE) != 0)
        return failed(errno);
    // The result is not looked at: the version is already in place and reporting a failure now
    // would be wrong.
    syncFolder(folderFd);
    return {Kept::Outcome::Kept, name, 0, time};
}

// -- Thinning ---------------------------------------------------------------------

namespace {

// Takes folders only, in no particular order; a link or plain file with a version's name is passed
// over, as in list.
std::vector<QString> versionFolders(int folderFd) {
    std::vector<QString> names;
    for (const std::string& entry : entriesOf(folderFd)) {
        struct stat status {};
        if (isVersionName(entry) &&
            ::fstatat(folderFd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode))
            names.push_back(QString::fromLatin1(entry.c_str()));
    }
    return names;
}

} // namespace

// What each version holds beyond the live files, for the size limit, as
// read from its manifest once and kept for the next time: each picture by
// the file it is (a copy by the picture it was copied from: the versions
// link copies from one another), each piece by its content (pieces are
// linked from one version to the next when equal), so that a file several
// versions share counts once.
struct VersionStore::Costs {
    struct File {
        qint64 size;
        bool picture;
        quint64 device, inode; // of a linked picture
    };
    struct Version {
        FileIdentity manifest; // the manifest file as it was read
        // 0 marks an entry not read yet, so `read` never stores less than 1.
        qint64 time = 0;
        qint64 own = 0;             // the manifest, save.ini and the folder entries
        std::vector<quint32> files; // into `files`
    };
    // What `a` and `b` hold depends on `kind`: size and checksum for a piece, device and inode for
    // a picture. The kind is part of the comparison, so a copy and a link of one picture count as
    // two files, which they are on disk.
    struct Key {
        quint64 a, b;
        int kind; // 0 piece (size, checksum), 1 linked picture, 2 copy
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return size_t(k.a * 0x9E3779B97F4A7C15ULL ^
                          (k.b + quint64(k.kind) * 0x632BE59BD9B4E019ULL));
        }
    };
    // A std::map leaves its elements in place when others are added. sizeBeyondLive and thinLocked
    // depend on that: they hold pointers to earlier versions while `of` adds later ones.
    std::map<QString, Version> versions;
    // Grows only, together with `files`: forgetting a version removes neither, so the numbers held
    // by the remaining versions stay right.
    std::unordered_map<Key, quint32, KeyHash> index;
    std::vector<File> files;

    quint32 fileOf(const Key& key, const File& file) {
        const auto [it, added] = index.try_emplace(key, quint32(files.size()));
        if (added)
            files.push_back(file);
        return it->second;
    }

    // The version's costs, read again only when its manifest changed.
    const Version& of(int folderFd, const QString& name) {
        Version& version = versions[name];
        struct stat status {};
        const Fd folder(openFolderIn(folderFd, nativePath(name).constData()));
        const Fd fd(folder.valid() ? openPlainFile(folder.get(), ManifestName, &status) : -1);
        const FileIdentity key = fd.valid() ? identityOf(status) : FileIdentity{};
        // The identity of the manifest stands for its content, so an unchanged one is not read
        // again. A version without a readable manifest keeps the time of its name and costs
        // nothing until a manifest appears.
        if (version.manifest == key && version.time != 0)
            return version;
        version = Version{key, timeOfName(name), 0, {}};
        const std::optional<QByteArray> text = fd.valid() && status.st_size <= MaxManifestBytes
                                                   ? readAll(fd.get(), MaxManifestBytes)
                                                   : std::nullopt;
        if (text)
            read(*text, version);
        return version;
    }

    // Reads what counts from the manifest's lines; a line that does not
    // parse counts nothing.
    void read(const QByteArray& text, Version& version) {
        // Takes one number and the space after it off the front of `rest`, so successive calls
        // walk along the fields. "120 00ab" gives 120 and leaves "00ab"; what is no number gives
        // -1.
        const auto number = [](std::string_view& rest, int base = 10) -> qint64 {
            qint64 value = 0;
            const auto [end, error] =
                std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
            rest.remove_prefix(size_t(end - rest.data()));
            if (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
            return error == std::errc() ? value : -1;
        };
        qint64 entries = 0;
        std::string_view all(text.constData(), size_t(text.size()));
        while (!all.empty()) {
            const size_t end = all.find('\n');
            std::string_view line = all.substr(0, end);
            all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
            if (line.starts_with("picture ")) {
                line.remove_prefix(8);
                const qint64 size = number(line);
                // Called only to step over a field, here the checksum; the same is done with the
                // time of change below. The flag is then the first character left.
                number(line, 16);
                const qint64 device = number(line);
                const qint64 inode = number(line);
                number(line);
                const bool linked = line.starts_with('l');
                if (size < 0 || device < 0 || inode < 0)
                    continue;
                // A copy is known by the device and inode of its original, so the copies linked
                // from version to version all lead to the same entry in `files`.
                version.files.push_back(fileOf({quint64(device), quint64(inode), linked ? 1 : 2},
                                               {size, linked, quint64(device), quint64(inode)}));
                ++entries;
            } else if (line.starts_with("piece ")) {
                line.remove_prefix(6);
                const qint64 size = number(line);
                const qint64 checksum = number(line, 16);
                if (size < 0 || checksum < 0)
                    continue;
                version.files.push_back(
                    fileOf({quint64(size), quint64(checksum), 0}, {size, false, 0, 0}));
                ++entries;
            } else if (line.starts_with("settings ") && line != "settings none") {
                line.remove_prefix(9);
                version.own += std::max<qint64>(0, number(line));
            } else if (line.starts_with("time ")) {
                line.remove_prefix(5);
                // At least 1, because 0 would make `of` read the manifest again each time.
                version.time = std::max<qint64>(number(line), 1);
            }
        }
        // An estimate: the manifest itself, 4096 bytes for the folders and 64 for each entry. A
        // manifest of 10000 bytes with 100 entries gives 10000 + 4096 + 6400 = 20496, and the
        // settings come on top.
        version.own += text.size() + 4096 + entries * 64;
    }

    // A counter over the files, the live pictures among them already
    // counted.
    std::vector<bool> countedLive(const LiveFiles& live) const {
        // Sized by `files` as it is now, so all versions must have been through `of` first; a file
        // added later would have no place in it. Only linked pictures can be the live file itself,
        // so copies and pieces are never marked here.
        std::vector<bool> counted(files.size(), false);
        for (const LiveFiles::Picture& p : live.pictures) {
            const auto found = index.find({p.key.device, p.key.inode, 1});
            if (found != index.end())
                counted[found->second] = true;
        }
        return counted;
    }

    // Forgets the versions no longer there.
    void keepOnly(const std::vector<QString>& names) {
        // Drops versions by name, which ends the references `of` gave for them; both callers do
        // this before they collect any.
        const std::set<QString> there(names.begin(), names.end());
        for (auto it = versions.begin(); it != versions.end();)
            it = there.count(it->first) ? std::next(it) : versions.erase(it);
    }
};

namespace {

// The size each kept version adds beyond the live files and the versions
// newer than it, newest first; a file several share is counted with the
// newest.
struct Counter {
    // Refers to the list in Costs, which must neither go away nor grow while the counter is used.
    const std::vector<VersionStore::Costs::File>& files;
    std::vector<bool> counted; // a live picture counts as counted: it costs nothing

    // Marks what it counts, so the order of calls decides which version bears a shared file. With
    // a 3 MB picture in two versions, the first call adds 3 MB and the second nothing for it.
    qint64 add(const VersionStore::Costs::Version& version) {
        qint64 more = version.own;
        for (const quint32 file : version.files) {
            if (counted[file])
                continue;
            counted[file] = true;
            more += files[file].size;
        }
        return more;
    }
};

} // namespace

// Made at the first need and kept with the store, so later calls read only manifests that are new
// or changed.
VersionStore::Costs& VersionStore::costs() const {
    if (!m_costs)
        m_costs = std::make_unique<Costs>();
    return *m_costs;
}

// Each file counts once whichever version comes first, so the versions need no sorting for the
// total. Without a versions folder the answer is 0.
qint64 VersionStore::sizeBeyondLive() const {
    const Lock lock(*this, false, false);
    if (!lock.ok())
        return 0;
    Costs& costs = this->costs();
    std::vector<const Costs::Version*> versions;
    const std::vector<QString> names = versionFolders(lock.fd());
    costs.keepOnly(names);
    for (const QString& name : names)
        versions.push_back(&costs.of(lock.fd(), name));
    Counter counter{costs.files, costs.countedLive(readLive())};
    qint64 total = 0;
    for (const Costs::Version* version : versions)
        total += counter.add(*version);
    return total;
}

// Gives the number of versions removed, or -1 when the folder cannot be opened and locked, which
// includes there being none yet.
int VersionStore::thin(qint64 now, qint64 sizeLimit) {
    const Lock lock(*this, false, true);
    if (!lock.ok())
        return -1;
    lock.removeLeftovers();
    return thinLocked(lock.fd(), now, sizeLimit);
}

// Needs the exclusive lock. `order` holds indexes into `names` and `versions`, while `times` and
// `keep` follow the sorted order: position 0 is the newest in both.
int VersionStore::thinLocked(int folderFd, qint64 now, qint64 sizeLimit) {
    const std::vector<QString> names = versionFolders(folderFd);
    Costs& costs = this->costs();
    costs.keepOnly(names);
    std::vector<const Costs::Version*> versions;
    for (const QString& name : names)
        versions.push_back(&costs.of(folderFd, name));
    // Newest first.
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return versions[a]->time > versions[b]->time; });
    std::vector<qint64> times;
    for (const size_t i : order)
        times.push_back(versions[i]->time);
    std::vector<bool> keep = versionsToKeepByAge(times, now);

    Counter counter{costs.files, costs.countedLive(readLive())};
    qint64 total = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        // A version that goes by age is not counted; files it shares are borne by the next older
        // version that stays.
        if (!keep[k])
            continue;
        // With a limit of 100 and versions adding 60, 30 and 20, the first two stay at 90; the
        // third would make 110, so it goes with all that are older. The newest stays even when it
        // alone is over the limit.
        const qint64 more = counter.add(*versions[order[k]]);
        // Beyond the limit this one goes, and every older one with it.
        if (k > 0 && total + more > sizeLimit) {
            for (size_t older = k; older < order.size(); ++older)
                keep[older] = false;
            break;
        }
        total += more;
    }

    int removed = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const QString& name = names[order[k]];
        if (keep[k])
            continue;
        // Hidden under a scratch name first: what a kill leaves is not a
        // version, and goes at the next clean-up.
        const QByteArray scratch = scratchFor(nativePath(name));
        // If the version cannot be hidden it stays whole under its own name and is not counted as
        // removed.
        if (!step("hide") || ::renameat2(folderFd, nativePath(name).constData(), folderFd,
                                         scratch.constData(), RENAME_NOREPLACE) != 0)
            continue;
        syncFolder(folderFd);
        // Once hidden it is no version any more, so it counts as removed even if its files are
        // only cleared away by a later removeLeftovers.
        if (step("remove"))
            removeTree(folderFd, scratch.constData());
        ++removed;
    }
    return removed;
}

// -- Restoring --------------------------------------------------------------------

namespace {

// A second name for the version's picture `fileName` beside its place
// `target` in the live images/ folder, for the restore to rename into place:
// a hard link, or, where none can be made, a synced copy. Its path; empty,
// with errno set, when it could not be made.
QString stagePicture(int versionImagesFd, const QByteArray& fileName, int liveImagesFd,
                     const QString& target) {
    const QString staged = scratchNameBeside(target);
    const QByteArray name = nativePath(staged.mid(staged.lastIndexOf(u'/') + 1));
    if (::linkat(versionImagesFd, fileName.constData(), liveImagesFd, name.constData(), 0) == 0)
        return staged;
    // These errors say that a link cannot be made here, though a copy may still work. With any
    // other, such as a missing picture or a full disk, a copy is not tried.
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
        return {};
    struct stat status {};
    const Fd from(openPlainFile(versionImagesFd, fileName.constData(), &status));
    if (!from.valid())
        return {};
    if (copyIntoNewFile(from.get(), liveImagesFd, name.constData()))
        return staged;
    // The unlink of the partial copy can change errno, while the caller is to report why the
    // copying failed.
    const KeptErrno kept;
    ::unlinkat(liveImagesFd, name.constData(), 0);
    return {};
}

// The live file that a path of a step stands for: a scratch name beside
// a file stands for that file.
QString liveFileOf(const QString& path) {
    // failedAt puts this name into the result, so the user is told of the file they know and not
    // of its scratch name. A path that is no scratch name comes back unchanged.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QByteArray name = nativePath(path.mid(slash + 1));
    const std::optional<std::string_view> base =
        scratchBase(std::string_view(name.constData(), size_t(name.size())));
    if (!base)
        return path;
    return path.left(slash + 1) +
           QFile::decodeName(QByteArray(base->data(), qsizetype(base->size())));
}

} // namespace

// Writes the new content to a scratch file at once but only adds the moves to `files`; they happen
// when that step runs. Without content the file is just moved away, and if it does not exist
// either, nothing is added.
bool planFileReplacement(FileStep& files, const QString& path,
                         const std::optional<QByteArray>& content) {
    QString target = path;
    std::optional<StagedReplacement> staged;
    if (content) {
        staged = stageReplacement(path, *content);
        if (!staged)
            return false;
        files.madeFor(staged->scratch);
        // The place the staged file is meant for. The old file must be moved away from this same
        // place, so it is used in both moves below.
        target = staged->target;
    }
    struct stat status {};
    // The old file goes aside before the new one takes its name, and is dropped only afterwards,
    // so until then the step still has it to put back.
    if (::lstat(nativePath(target).constData(), &status) == 0) {
        const QString aside = scratchNameBeside(target);
        files.move(target, aside);
        files.dropAfterwards(aside);
    }
    if (staged)
        files.move(staged->scratch, target);
    return true;
}

// The order matters: the version is read and verified, the present state is kept, the changes are
// staged, and only then does files.run move live files. Damage is thus found while nothing has
// changed. The exclusive lock is held throughout, so thinning cannot remove the version meanwhile.
VersionStore::Restored VersionStore::restore(const QString& name, KeptFolder& keptFolder,
                                             const std::function<bool(qint64, qint64)>& progress) {
    Restored result;
    // Called with no damage when a folder could not be opened; that is reported as a missing
    // manifest, so a Damaged result always names a kind.
    const auto damaged = [&result](const VersionDamage& found) {
        result.outcome = Restored::Outcome::Damaged;
        result.damage = found.ok() ? damage(VersionDamage::Kind::NoManifest) : found;
        return result;
    };
    const Lock lock(*this, false, true);
    if (!lock.ok())
        return damaged({});
    lock.removeLeftovers();
    const int folderFd = lock.fd();
    VersionDamage found;
    const std::optional<VersionManifest> target = readManifestAt(folderFd, name, &found);
    if (!target)
        return damaged(found);
    const Fd versionFd(openFolderIn(folderFd, nativePath(target->name).constData()));
    if (!versionFd.valid())
        return damaged({});
    const std::optional<QByteArray> data = readData(versionFd.get(), *target, &found);
    if (!data)
        return damaged(found);
    const std::optional<QByteArray> settings = readSettings(versionFd.get(), *target, &found);
    if (target->hasSettings && !settings)
        return damaged(found);
    const Fd versionImagesFd(openFolderIn(versionFd.get(), ImagesFolder));
    if (!target->pictures.empty() && !versionImagesFd.valid())
        return damaged(damage(VersionDamage::Kind::MissingFile,
                              pictureFile(target->pictures.front().fileName)));

    const LiveFiles live = readLive();
    // Callers pass errno as an argument, which is read before anything here can change it. The
    // pictures are cleared because the list would describe changes that were not made.
    const auto failedAt = [&result](const QString& file, int error) {
        result.outcome = Restored::Outcome::Failed;
        result.error = error ? error : EIO;
        result.file = liveFileOf(file);
        result.pictures.clear();
        return result;
    };
    if (live.error)
        return failedAt(m_run, live.error);
    const QString imagesPath = m_run + u'/' + QLatin1String(ImagesFolder);
    const Fd runFd(::open(nativePath(m_run).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!runFd.valid())
        return failedAt(m_run, errno);

    // The pictures that change: added or replaced from the version (`from`),
    // or removed. One that is the file the version holds stays.
    struct Change {
        // Null for a picture to be removed. Otherwise it points into `target->pictures`, which
        // must stay as it is until the staging is done.
        const VersionManifest::Picture* from;
        QByteArray fileName;
        bool live;
    };
    std::vector<Change> changes;
    const auto& kept = target->pictures;
    const auto& now = live.pictures;
    // Walks both sorted lists side by side. With a and b in the version and b and c live, a is
    // added, b is compared by identity and c is removed. A name in both lists becomes a change
    // only if the live file is not the one recorded.
    for (size_t i = 0, j = 0; i < kept.size() || j < now.size();) {
        if (j == now.size() || (i < kept.size() && kept[i].fileName < now[j].fileName)) {
            changes.push_back({&kept[i], kept[i].fileName, false});
            ++i;
        } else if (i == kept.size() || now[j].fileName < kept[i].fileName) {
            changes.push_back({nullptr, now[j].fileName, true});
            ++j;
        } else {
            if (!(kept[i].source == now[j].key))
                changes.push_back({&kept[i], kept[i].fileName, true});
            ++i;
            ++j;
        }
    }
    // Every picture that comes from the version is checked before anything
    // changes, a few at a time.
    std::mutex damageFound;
    const bool whole = onSomeThreads(changes.size(), [&](size_t i) {
        if (!changes[i].from)
            return true;
        const VersionDamage picture = checkPicture(versionImagesFd.get(), *changes[i].from, true);
        if (picture.ok())
            return true;
        // Several threads may find damage at the same moment. The lock guards `found`, which is
        // read again only after all of them have ended.
        const std::lock_guard lock(damageFound);
        found = picture;
        return false;
    });
    if (!whole)
        return damaged(found);

    // The files as they are now go into a version first, unless the newest
    // holds them. Keeping changes no live file: what was read above holds.
    const Kept before = keepLocked(folderFd, VersionManifest::Reason::BeforeRestore, {}, {});
    if (before.outcome == Kept::Outcome::Failed) {
        result.outcome = Restored::Outcome::NotKept;
        result.error = before.error;
        return result;
    }
    result.keptBefore = before.name;
    // That version read each live picture's bytes: one that holds what the
    // version holds stays, whatever file it is.
    VersionDamage ignored;
    if (const auto held = readManifestAt(folderFd, before.name, &ignored)) {
        // A run folder copied from elsewhere has new identities throughout, so each picture was
        // listed as changed. Here those with the same size and checksum in both versions drop out,
        // provided the live file is still the one whose bytes were read.
        std::erase_if(changes, [&](const Change& change) {
            const VersionManifest::Picture* same =
                change.from && change.live ? findPicture(*held, change.fileName) : nullptr;
            const auto at = std::lower_bound(
                now.begin(), now.end(), change.fileName,
                [](const LiveFiles::Picture& p, const QByteArray& n) { return p.fileName < n; });
            return same && same->file == change.from->file && at != now.end() &&
                   at->fileName == change.fileName && same->source == at->key;
        });
    }

    result.dataBefore = live.data;
    result.settingsBefore = live.settings;
    // `data` is empty but present for a version without a data file. Leaving dataAfter unset makes
    // the step below remove the live file instead of writing an empty one.
    if (target->hasData)
        result.dataAfter = *data;
    result.settingsAfter = settings;

    // One step of files: each picture that goes, into the trash (or the kept
    // folder), each one from the version, staged beside its place first,
    // renamed into it; then save.ini and, last, the data file. A kill
    // leaves the journal, which the next start settles.
    FileStep files(stepJournalIn(m_run));
    const qint64 count = qint64(changes.size());
    // Progress runs over `count` units for staging and count + 1 for the step itself. With 3
    // changes the total is 7: staging reports 0 to 2, the step 3 to 7.
    const qint64 total = 2 * count + 1;
    Fd liveImagesFd(::openat(runFd.get(), ImagesFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (qint64 done = 0; done < count; ++done) {
        const Change& change = changes[size_t(done)];
        // Stopping here leaves the live files as they were: so far the moves have been added to
        // `files` but not run.
        if (progress && !progress(done, total)) {
            result.outcome = Restored::Outcome::Stopped;
            result.pictures.clear();
            return result;
        }
        const QString path = imagesPath + u'/' + QFile::decodeName(change.fileName);
        if (!step("stage picture"))
            return failedAt(path, errno);
        PictureChange picture{change.fileName, std::nullopt, change.from != nullptr};
        QString staged;
        if (change.from) {
            // A collection without pictures may have no images/ folder. It is made just when the
            // first picture needs it, and EEXIST is accepted because the open after it decides
            // whether the folder can be used.
            if (!liveImagesFd.valid()) {
                if (::mkdirat(runFd.get(), ImagesFolder, 0777) != 0 && errno != EEXIST)
                    return failedAt(imagesPath, errno);
                liveImagesFd =
                    Fd(::openat(runFd.get(), ImagesFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (!liveImagesFd.valid())
                    return failedAt(imagesPath, errno);
            }
            staged = stagePicture(versionImagesFd.get(), change.fileName, liveImagesFd.get(), path);
            if (staged.isEmpty())
                return failedAt(path, errno);
            files.madeFor(staged);
        }
        if (change.live) {
            // Cleared first, so that a failure which sets no errno is reported as EIO and not with
            // an error left from an earlier call.
            errno = 0;
            // Added before the move of the staged picture: the old file must have left the place
            // before the new one is renamed into it.
            picture.replaced = keepAside(path, keptFolder, files);
            if (!picture.replaced)
                return failedAt(path, errno);
        }
        if (change.from)
            files.move(staged, path);
        result.pictures.push_back(std::move(picture));
    }
    const QString settingsPath = m_run + u'/' + QLatin1String(SettingsName);
    errno = 0;
    // Settings that are equal, or missing on both sides, are not touched. The hook is asked only
    // when there is something to stage.
    if (result.settingsAfter != result.settingsBefore &&
        (!step("stage settings") ||
         !planFileReplacement(files, settingsPath, result.settingsAfter)))
        return failedAt(settingsPath, errno);
    const QString dataPath = m_run + QStringLiteral("/AvatarDate.vrk");
    // Added last and only when the content differs, so a version with the same data leaves the
    // data file untouched.
    if (result.dataAfter != result.dataBefore) {
        if (result.dataAfter)
            files.replaceData(dataPath, *result.dataAfter);
        else
            files.removeData(dataPath);
    }
    // Scales the step's own count to the units left. With 3 changes and 8 steps, 4 done gives 3 +
    // 4 * 4 / 8 = 5, and 8 done gives 7, the total. The max avoids a division by zero when the
    // step has nothing to do.
    const bool ran = files.run({}, [&](qint64 done, qint64 steps) {
        return !progress ||
               progress(count + (done * (count + 1)) / std::max<qint64>(steps, 1), total);
    });
    if (!ran) {
        const FileStep::Failure& failure = files.failure();
        // The step also ends when `progress` answers false. That is the user's choice and not an
        // error, so it is told apart before failedAt.
        if (failure.what == FileStep::Failure::What::Stopped) {
            result.outcome = Restored::Outcome::Stopped;
            result.pictures.clear();
            return result;
        }
        return failedAt(failure.what == FileStep::Failure::What::Data ? dataPath : failure.file,
                        failure.error);
    }
    // Reported once more at the end, since the scaled values may not have reached the total. The
    // answer is ignored, as nothing is left to stop.
    if (progress)
        progress(total, total);
    result.outcome = Restored::Outcome::Restored;
    return result;
}
