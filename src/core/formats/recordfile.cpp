#include "core/formats/recordfile.h"

#include "text/gbktext.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
const QByteArray RecordSeparator("|");
} // namespace

QString scratchNameBeside(const QString& target) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const qsizetype slash = target.lastIndexOf(u'/');
    QString name = target.mid(slash + 1);
    const qsizetype room = NAME_MAX - qsizetype(sizeof ScratchTag - 1) - ScratchLetters;
    while (!name.isEmpty() && QFile::encodeName(name).size() > room) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    QString scratch = target.left(slash + 1) + name + QLatin1String(ScratchTag);
    for (int i = 0; i < ScratchLetters; ++i)
        scratch += QLatin1Char(letters[QRandomGenerator::global()->bounded(52)]);
    return scratch;
}

std::optional<std::string_view> scratchBase(std::string_view name) {
    const std::string_view tag(ScratchTag);
    if (name.size() <= tag.size() + ScratchLetters)
        return std::nullopt;
    const std::string_view letters = name.substr(name.size() - ScratchLetters);
    const std::string_view base = name.substr(0, name.size() - ScratchLetters - tag.size());
    const bool lettersOnly = std::all_of(letters.begin(), letters.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (!lettersOnly || name.substr(base.size(), tag.size()) != tag)
        return std::nullopt;
    return base;
}

Record ParseRecordLine(const QByteArray& line) {
    const qsizetype bar = gbk::indexOf(line, RecordSeparator);
    if (bar < 0)
        return {QByteArray(), line};
    return {line.left(bar), line.mid(bar + 1)};
}

void forEachRecordLine(const QByteArray& data,
                       const std::function<bool(qsizetype, qsizetype)>& onLine) {
    const char* bytes = data.constData();
    // The data ends at the first NUL or 0x1A byte.
    qsizetype limit = data.size();
    if (const void* nul = memchr(bytes, '\0', limit))
        limit = static_cast<const char*>(nul) - bytes;
    if (const void* eof = memchr(bytes, '\x1a', limit))
        limit = static_cast<const char*>(eof) - bytes;
    qsizetype pos = 0;
    while (pos < limit) {
        const auto* lf = static_cast<const char*>(memchr(bytes + pos, '\n', limit - pos));
        const qsizetype end = lf ? lf - bytes : limit;
        // LF, the end of the file, NUL and 0x1A all end a line: one CR
        // right before any of them is dropped.
        qsizetype length = end - pos;
        if (length > 0 && bytes[end - 1] == '\r')
            --length;
        if (length > 0 && !onLine(pos, length))
            return;
        if (!lf)
            return;
        pos = end + 1;
    }
}

QList<Record> parseRecordFile(const QByteArray& data) {
    QList<Record> records;
    if (const std::optional<IndexedRecordFile> file = indexRecordFile(data)) {
        records.reserve(qsizetype(file->lines.size()));
        for (const TextSpan line : file->lines) {
            const RecordSpans spans = splitRecordLine(data.constData(), line);
            records.append({data.mid(spans.name.offset, spans.name.length),
                            data.mid(spans.address.offset, spans.address.length)});
        }
        return records;
    }
    forEachRecordLine(data, [&](qsizetype offset, qsizetype length) {
        records.append(ParseRecordLine(data.mid(offset, length)));
        return true;
    });
    return records;
}

QByteArray recordLine(const QByteArray& name, const QByteArray& address) {
    QByteArray line;
    line.reserve(name.size() + address.size() + 3);
    line += name;
    line += '|';
    line += address;
    line += "\r\n";
    return line;
}

namespace {

// A big book is read in one go and then walked whole. On huge pages that
// walk is several times cheaper, above all under virtualisation. Only a
// hint, and only for the whole 2 MiB pages inside the buffer, so that it
// never makes the buffer take more memory.
void adviseHugePages(char* begin, qsizetype size) {
#ifdef MADV_HUGEPAGE
    constexpr quintptr hugePage = quintptr(2) << 20;
    const quintptr first = (quintptr(begin) + hugePage - 1) & ~(hugePage - 1);
    const quintptr last = (quintptr(begin) + quintptr(size)) & ~(hugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(begin);
    Q_UNUSED(size);
#endif
}

} // namespace

bool readRecordFile(const QString& path, QByteArray* data) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 expected = file.isSequential() ? 0 : file.size();
    if (expected <= 0 || expected > std::numeric_limits<qsizetype>::max() / 2) {
        *data = file.readAll();
        return file.error() == QFileDevice::NoError;
    }
    QByteArray buffer(qsizetype(expected), Qt::Uninitialized);
    adviseHugePages(buffer.data(), buffer.size());
    const qint64 got = file.read(buffer.data(), expected);
    if (got < 0)
        return false;
    buffer.truncate(qsizetype(got));
    if (got == expected)
        buffer += file.readAll(); // whatever was added since the size was taken
    if (file.error() != QFileDevice::NoError)
        return false;
    *data = buffer;
    return true;
}

std::optional<IndexedRecordFile> indexRecordFile(const QByteArray& data) {
    if (quint64(data.size()) > std::numeric_limits<quint32>::max())
        return std::nullopt;
    IndexedRecordFile file;
    file.data = data;
    qsizetype lines = 1;
    for (const char *at = data.constData(), *end = at + data.size();
         (at = static_cast<const char*>(memchr(at, '\n', end - at))); ++at)
        ++lines;
    file.lines.reserve(lines);
    forEachRecordLine(data, [&](qsizetype offset, qsizetype length) {
        file.lines.push_back({quint32(offset), quint32(length)});
        return true;
    });
    return file;
}

RecordSpans splitRecordLine(const char* data, TextSpan line) {
    const qsizetype bar =
        gbk::indexOf(QByteArray::fromRawData(data + line.offset, line.length), RecordSeparator);
    if (bar < 0)
        return {{line.offset, 0}, line};
    const quint32 at = quint32(bar);
    return {{line.offset, at}, {line.offset + at + 1, line.length - at - 1}};
}

namespace {

enum class Replaced { Done, Failed, NoTemporaryFile };

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

StepHook step;

// Where a write to `path` lands: the file a chain of symbolic links ends at
// (even one that does not exist yet), or `path` itself.
QString finalTarget(const QString& path) {
    QFileInfo info(path);
    int depth = 128;
    while (--depth > 0 && info.isSymLink())
        info.setFile(info.symLinkTarget());
    return depth > 0 ? info.filePath() : path;
}

bool writeAll(int fd, const QByteArray& content) {
    for (qsizetype done = 0; done < content.size();) {
        const ssize_t written =
            ::write(fd, content.constData() + done,
                    size_t(std::min<qsizetype>(content.size() - done, 1 << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = ENOSPC;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// The in-place rewrite writes in pieces of this size, each its own step.
constexpr qsizetype InPlaceChunk = 64 * 1024;

bool pwriteAll(int fd, const char* data, qsizetype size, qint64 at, const char* stepName) {
    for (qsizetype done = 0; done < size;) {
        step(stepName);
        const ssize_t written = ::pwrite(
            fd, data + done, size_t(std::min(size - done, InPlaceChunk)), off_t(at + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = ENOSPC;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

bool preadAll(int fd, char* data, qsizetype size, qint64 at) {
    for (qsizetype done = 0; done < size;) {
        const ssize_t got = ::pread(
            fd, data + done, size_t(std::min<qsizetype>(size - done, 1 << 30)), off_t(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            errno = EIO; // the file got shorter under the lock: not ours to write
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

bool syncData(int fd) {
    return ::fdatasync(fd) == 0 || errno == EINVAL;
}

// An exclusive lock on the file for an in-place rewrite or its recovery, so
// that two running copies never interleave them. A holder that keeps it
// longer than a few seconds is taken as stuck: false, errno EWOULDBLOCK. A
// file system without locks goes on unlocked.
bool lockFile(int fd) {
    for (int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return true;
        if (attempt >= 500)
            return false;
        ::usleep(10000);
    }
}

// The journal of an in-place rewrite, which follows the old content behind
// a 0x1A: this tag (which starts with that 0x1A), where the journal starts,
// the old and the new size (64-bit little-endian), the SHA-256 of the new
// content, the SHA-256 of everything before it in the header, then the new
// content itself. It starts at the larger of the two sizes, so that writing
// the new content over the head never touches it. A gap between the old end
// and the journal reads as NUL bytes, which end the data as well.
const QByteArray JournalTag = QByteArrayLiteral("\x1A"
                                                "Corvanel in-place rewrite 1\r\n");
constexpr qsizetype DigestSize = 32;
const qsizetype JournalHeaderSize = JournalTag.size() + 3 * 8 + 2 * DigestSize;

QByteArray sha256(const char* data, qsizetype size) {
    return QCryptographicHash::hash(QByteArrayView(data, size), QCryptographicHash::Sha256);
}

void putNumber(QByteArray& out, quint64 value) {
    for (int i = 0; i < 8; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

quint64 getNumber(const char* at) {
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | quint8(at[i]);
    return value;
}

QByteArray journalHeader(qint64 at, qint64 oldSize, const QByteArray& content) {
    QByteArray header = JournalTag;
    putNumber(header, quint64(at));
    putNumber(header, quint64(oldSize));
    putNumber(header, quint64(content.size()));
    header += sha256(content.constData(), content.size());
    header += sha256(header.constData(), header.size());
    return header;
}

struct Journal {
    qint64 at = 0;
    qint64 oldSize = 0;
    qint64 newSize = 0;
    bool whole = false; // the new content is all there, checksum and all
};

// The last journal in the file's bytes whose header checks out. A user's
// file with other bytes after a 0x1A never passes: the tag, the header's
// checksum and its sizes must all agree.
std::optional<Journal> findJournal(const QByteArray& data) {
    const qsizetype firstEnd = data.indexOf('\x1a');
    if (firstEnd < 0)
        return std::nullopt;
    for (qsizetype at = data.lastIndexOf(JournalTag); at >= firstEnd;
         at = at > 0 ? data.lastIndexOf(JournalTag, at - 1) : -1) {
        if (data.size() - at < JournalHeaderSize)
            continue;
        const char* header = data.constData() + at;
        const qsizetype checked = JournalHeaderSize - DigestSize;
        if (memcmp(sha256(header, checked).constData(), header + checked, DigestSize) != 0)
            continue;
        Journal journal;
        const quint64 start = getNumber(header + JournalTag.size());
        const quint64 oldSize = getNumber(header + JournalTag.size() + 8);
        const quint64 newSize = getNumber(header + JournalTag.size() + 16);
        if (start != quint64(at) || start != std::max(oldSize, newSize))
            continue;
        journal.at = at;
        journal.oldSize = qint64(oldSize);
        journal.newSize = qint64(newSize);
        const qint64 room = data.size() - at - JournalHeaderSize;
        journal.whole =
            journal.newSize <= room &&
            memcmp(sha256(header + JournalHeaderSize, qsizetype(journal.newSize)).constData(),
                   header + JournalTag.size() + 24, DigestSize) == 0;
        return journal;
    }
    return std::nullopt;
}

// What the file holds once its journal is dealt with: the new content of a
// whole journal, or else the old content, which is all still in place.
QByteArray settledContent(const QByteArray& data, const Journal& journal) {
    if (journal.whole)
        return data.mid(qsizetype(journal.at + JournalHeaderSize), qsizetype(journal.newSize));
    return data.left(qsizetype(journal.oldSize));
}

// The bytes written over the head of the file: the new content, and a 0x1A
// after it when the old content ran further (a longer new content meets the
// journal's own 0x1A).
QByteArray headBytes(const QByteArray& content, qint64 oldSize) {
    return content.size() < oldSize ? content + '\x1a' : content;
}

bool readAllFrom(int fd, QByteArray* data) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return false;
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    if (!preadAll(fd, bytes.data(), bytes.size(), 0))
        return false;
    *data = bytes;
    return true;
}

// Brings the file to `settled`: the head written again and the journal cut
// off when the journal is whole, only the journal cut off otherwise. Each
// step leaves the file as the next read settles it alike. A failure leaves
// the rest to the next read.
void settleInPlace(int fd, const QByteArray& settled, const Journal& journal) {
    if (journal.whole) {
        const QByteArray head = headBytes(settled, journal.oldSize);
        if (!pwriteAll(fd, head.constData(), head.size(), 0, "recover"))
            return;
        step("sync head");
        if (!syncData(fd))
            return;
        step("truncate");
    } else {
        step("drop journal");
    }
    if (::ftruncate(fd, off_t(journal.whole ? settled.size() : journal.oldSize)) != 0)
        return;
    step("sync");
    syncData(fd);
}

// Finishes an in-place rewrite that was interrupted, or drops its journal
// when it was cut short before the head changed. `data` is what was read
// without the lock; the file is read again under it.
QByteArray recoverInterruptedRewrite(const QString& path, const QByteArray& data) {
    const QByteArray name = native(path);
    bool writable = true;
    int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        writable = false;
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        const std::optional<Journal> journal = findJournal(data);
        return journal ? settledContent(data, *journal) : data;
    }
    QByteArray current = data;
    if (lockFile(fd))
        readAllFrom(fd, &current);
    else
        writable = false; // another copy is at it; only read
    const std::optional<Journal> journal = findJournal(current);
    if (!journal) {
        ::close(fd);
        return current;
    }
    const QByteArray settled = settledContent(current, *journal);
    if (writable)
        settleInPlace(fd, settled, *journal);
    ::close(fd);
    return settled;
}

// Writes the scratch file of an atomic replace (see stageReplacement).
Replaced stage(const QString& path, const QByteArray& content, StagedReplacement* staged) {
    const QString target = finalTarget(path);
    const QByteArray targetName = native(target);
    struct stat old {};
    const bool exists = ::stat(targetName.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        return Replaced::Failed;
    }
    if (exists && ::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0)
        return Replaced::Failed;

    // Private until it has the old file's permissions.
    QByteArray scratch;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        scratch = native(scratchNameBeside(target));
        fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            return exists ? Replaced::NoTemporaryFile : Replaced::Failed;
    }
    if (fd < 0)
        return Replaced::Failed;
    // Some file systems keep no permissions per file and refuse to change
    // them; the content still goes in.
    if (exists) {
        const KeptErrno kept;
        ::fchmod(fd, old.st_mode & 0777);
    }
    // A write or sync that fails must never let a cut file take the
    // target's place.
    bool ok = writeAll(fd, content) && syncData(fd);
    if (!ok) {
        const KeptErrno kept;
        ::close(fd);
    } else {
        ok = ::close(fd) == 0;
    }
    if (!ok) {
        const KeptErrno kept;
        ::unlink(scratch.constData());
        return Replaced::Failed;
    }
    *staged = {QFile::decodeName(scratch), target};
    return Replaced::Done;
}

Replaced replaceAtomically(const QString& path, const QByteArray& content) {
    StagedReplacement staged;
    const Replaced result = stage(path, content, &staged);
    if (result != Replaced::Done)
        return result;
    if (::rename(native(staged.scratch).constData(), native(staged.target).constData()) != 0) {
        const KeptErrno kept;
        ::unlink(native(staged.scratch).constData());
        return Replaced::Failed;
    }
    return Replaced::Done;
}

// Room that an in-place rewrite wants on the disk beyond the journal: a
// copy-on-write file system (btrfs, ZFS) writes the new head to fresh
// blocks, and its own bookkeeping takes some more.
constexpr qint64 InPlaceSlack = 64 * 1024;

// Overwrites an existing regular file without making any file, through a
// journal behind the old content (see replaceFileContent).
bool overwriteInPlace(const QString& path, const QByteArray& content) {
    step("open");
    const int fd = ::open(native(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto fail = [fd] {
        const KeptErrno kept;
        ::close(fd);
        return false;
    };
    step("lock");
    if (!lockFile(fd))
        return fail();
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return fail();
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return fail();
    }
    const qint64 oldSize = status.st_size;
    const qint64 newSize = content.size();
    const qint64 journalAt = std::max(oldSize, newSize);
    const QByteArray head = headBytes(content, oldSize);

    // What the head write may change, to put back if it fails halfway.
    QByteArray oldHead(qsizetype(std::min<qint64>(oldSize, head.size())), Qt::Uninitialized);
    if (!preadAll(fd, oldHead.data(), oldHead.size(), 0))
        return fail();
    if (newSize > oldSize)
        oldHead += '\x1a';

    const QByteArray journal = journalHeader(journalAt, oldSize, content);
    const qint64 journalEnd = journalAt + JournalHeaderSize + newSize;
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) == 0 && disk.f_frsize > 0) {
        const quint64 freeBytes = quint64(disk.f_bavail) * disk.f_frsize;
        if (freeBytes < quint64(journalEnd - oldSize + newSize + InPlaceSlack)) {
            errno = ENOSPC;
            return fail();
        }
    }

    // Any failure before the head changes: cut the journal off again.
    const auto dropJournal = [&] {
        {
            const KeptErrno kept;
            step("drop journal");
            if (::ftruncate(fd, off_t(oldSize)) == 0)
                syncData(fd);
        }
        return fail();
    };
    // The journal's blocks are reserved past the end, the size unchanged:
    // a crash right after leaves the file as it was. A file system that
    // cannot reserve blocks has had its free space checked.
    step("allocate");
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(oldSize), off_t(journalEnd - oldSize)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return dropJournal();
    if (!pwriteAll(fd, journal.constData(), journal.size(), journalAt, "journal") ||
        !pwriteAll(fd, content.constData(), content.size(), journalAt + JournalHeaderSize,
                   "journal"))
        return dropJournal();
    step("sync journal");
    if (!syncData(fd))
        return dropJournal();

    // From here on the journal holds the new content: a crash is finished by
    // the next read. A failure puts the old head back and drops the journal;
    // when even that fails, the journal stays and the next read finishes the
    // rewrite.
    const auto restore = [&] {
        {
            const KeptErrno kept;
            if (pwriteAll(fd, oldHead.constData(), oldHead.size(), 0, "restore") &&
                (step("sync"), syncData(fd))) {
                step("drop journal");
                if (::ftruncate(fd, off_t(oldSize)) == 0)
                    syncData(fd);
            }
        }
        return fail();
    };
    if (!pwriteAll(fd, head.constData(), head.size(), 0, "head"))
        return restore();
    step("sync head");
    if (!syncData(fd))
        return restore();
    step("truncate");
    if (::ftruncate(fd, off_t(newSize)) != 0)
        return restore();
    step("sync");
    if (!syncData(fd))
        return fail();
    return ::close(fd) == 0;
}

} // namespace

std::optional<IndexedRecordFile> readIndexedRecordFile(const QString& path) {
    QByteArray data;
    if (!readRecordFile(path, &data))
        return std::nullopt;
    if (findJournal(data))
        data = recoverInterruptedRewrite(path, data);
    return indexRecordFile(data);
}

void setInPlaceStepHook(std::function<void(const char*)> hook) {
    step.set(std::move(hook));
}

bool replaceFileAtomically(const QString& path, const QByteArray& content) {
    return replaceAtomically(path, content) == Replaced::Done;
}

std::optional<StagedReplacement> stageReplacement(const QString& path, const QByteArray& content) {
    StagedReplacement staged;
    if (stage(path, content, &staged) != Replaced::Done)
        return std::nullopt;
    return staged;
}

bool replaceFileContent(const QString& path, const QByteArray& content) {
    switch (replaceAtomically(path, content)) {
    case Replaced::Done:
        return true;
    case Replaced::Failed:
        return false;
    case Replaced::NoTemporaryFile:
        break;
    }
    return overwriteInPlace(path, content);
}

namespace {

// What an earlier append learnt of a record file: its first `size` bytes
// hold no NUL or 0x1A. Trusted while the file is the same one, unchanged
// since (same size or longer, same modification time), so a run of appends
// (an import) reads each byte once.
struct CleanPrefix {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    timespec modified{};
};
thread_local CleanPrefix knownClean;

void rememberClean(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0)
        knownClean = {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    else
        knownClean = {};
}

// Where the data of the file ends by the reading rules: the offset of its
// first NUL or 0x1A, -1 when there is none, nothing when it cannot be read.
std::optional<qint64> endOfData(int fd, const struct stat& status) {
    const bool known = knownClean.device == status.st_dev && knownClean.inode == status.st_ino &&
                       knownClean.size <= status.st_size &&
                       knownClean.modified.tv_sec == status.st_mtim.tv_sec &&
                       knownClean.modified.tv_nsec == status.st_mtim.tv_nsec;
    qint64 from = known ? knownClean.size : 0;
    knownClean = {};
    const qint64 size = status.st_size;
    QByteArray chunk(qsizetype(std::min<qint64>(size - from, 1 << 20)), Qt::Uninitialized);
    while (from < size) {
        const qsizetype length = qsizetype(std::min<qint64>(size - from, chunk.size()));
        if (!preadAll(fd, chunk.data(), length, from))
            return std::nullopt;
        const char* begin = chunk.constData();
        qsizetype clean = length;
        for (const char stop : {'\0', '\x1a'}) {
            if (const void* hit = std::memchr(begin, stop, size_t(clean)))
                clean = static_cast<const char*>(hit) - begin;
        }
        if (clean < length)
            return from + clean;
        from += length;
    }
    return -1;
}

// The line break that puts a new line on a line of its own after `before`:
// LF completes a CR, CR LF follows anything else, nothing at the start.
QByteArray lineBreakAfter(const QByteArray& before) {
    if (before.isEmpty() || before.back() == '\n')
        return {};
    return before.back() == '\r' ? QByteArray("\n") : QByteArray("\r\n");
}

} // namespace

QByteArray withRecordLinesAdded(const QByteArray& data, const QByteArray& lines) {
    qsizetype end = data.size();
    for (const char stop : {'\0', '\x1a'}) {
        const qsizetype at = data.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    QByteArray content = data;
    content.insert(end, lineBreakAfter(end > 0 ? data.mid(end - 1, 1) : QByteArray()) + lines);
    return content;
}

bool appendRecordLineToFile(const QString& path, const QByteArray& name,
                            const QByteArray& address) {
    const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const auto fail = [fd] {
        const KeptErrno kept;
        ::close(fd);
        return false;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return fail();
    const off_t size = status.st_size;
    const std::optional<qint64> end = endOfData(fd, status);
    if (!end)
        return fail();
    if (*end >= 0) {
        // A line behind a NUL or 0x1A would never be read: the new line goes
        // in front of it, and what follows stays as it was.
        QByteArray content(qsizetype(size), Qt::Uninitialized);
        if (!preadAll(fd, content.data(), content.size(), 0))
            return fail();
        ::close(fd);
        const QByteArray before = content.left(qsizetype(*end));
        content.insert(qsizetype(*end), lineBreakAfter(before) + recordLine(name, address));
        return replaceFileContent(path, content);
    }
    QByteArray line;
    if (size > 0) {
        char last = 0;
        if (!preadAll(fd, &last, 1, size - 1))
            return fail();
        // A last byte CR is the start of a line break: LF completes it, so
        // that the last line reads the same before and after.
        line = lineBreakAfter(QByteArray(1, last));
    }
    line += recordLine(name, address);
    if (!writeAll(fd, line)) {
        {
            const KeptErrno kept;
            ::ftruncate(fd, size); // a full disk must not leave half a line behind
        }
        return fail();
    }
    rememberClean(fd);
    return ::close(fd) == 0;
}
