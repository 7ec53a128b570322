#include "core/files/safefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

// -- Paths, descriptors ------------------------------------------------------

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

void FileDescriptor::reset(int fd) {
    if (m_fd >= 0) {
        const KeptErrno kept;
        ::close(m_fd);
    }
    m_fd = fd;
}

namespace {

// One system call moves at most this much, so that sizes stay in range.
constexpr qsizetype MaxCallBytes = qsizetype(1) << 30;

// Writes `data` by `write(bytes, size, done)` calls until all is written.
template <typename Write> bool writeInPieces(QByteArrayView data, Write write) {
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t written =
            write(data.data() + done, size_t(std::min(data.size() - done, MaxCallBytes)), done);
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

// Ends the writing of the new file `name` open in `fd`: closed, it stays
// when its content went in (`written`) and the close succeeded; otherwise it
// is removed, errno kept from what failed first, and the answer is false.
bool closeNewFile(FileDescriptor& fd, const QByteArray& name, bool written) {
    const bool ok = written && ::close(fd.release()) == 0;
    fd.reset();
    if (ok)
        return true;
    const KeptErrno kept;
    ::unlink(name.constData());
    return false;
}

} // namespace

bool writeAll(int fd, QByteArrayView data) {
    return writeInPieces(
        data, [fd](const char* bytes, size_t size, qsizetype) { return ::write(fd, bytes, size); });
}

bool writeAllAt(int fd, QByteArrayView data, qint64 at) {
    return writeInPieces(data, [fd, at](const char* bytes, size_t size, qsizetype done) {
        return ::pwrite(fd, bytes, size, off_t(at + done));
    });
}

bool readAllAt(int fd, char* data, qsizetype size, qint64 at) {
    for (qsizetype done = 0; done < size;) {
        const ssize_t got =
            ::pread(fd, data + done, size_t(std::min(size - done, MaxCallBytes)), off_t(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            errno = EIO; // shorter than it was
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

qsizetype readUpTo(int fd, char* data, qsizetype size) {
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size_t(std::min(size - done, MaxCallBytes)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool GatheredWrite::add(const char* data, size_t size) {
    if (m_failed)
        return false;
    if (size == 0)
        return true;
    if (!m_pieces.empty()) {
        iovec& last = m_pieces.back();
        if (static_cast<const char*>(last.iov_base) + last.iov_len == data &&
            last.iov_len + size <= size_t(MaxCallBytes)) {
            last.iov_len += size;
            return true;
        }
    }
    if (m_pieces.size() == size_t(IOV_MAX) && !finish())
        return false;
    m_pieces.push_back({const_cast<char*>(data), size});
    return true;
}

bool GatheredWrite::finish() {
    if (m_failed)
        return false;
    size_t first = 0;
    while (first < m_pieces.size()) {
        const int count = int(std::min<size_t>(m_pieces.size() - first, IOV_MAX));
        const ssize_t written = ::writev(m_fd, m_pieces.data() + first, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = ENOSPC;
        if (written <= 0) {
            m_failed = true;
            return false;
        }
        // Past the pieces written whole, into the one written in part.
        size_t left = size_t(written);
        while (left > 0 && left >= m_pieces[first].iov_len)
            left -= m_pieces[first++].iov_len;
        if (left > 0) {
            m_pieces[first].iov_base = static_cast<char*>(m_pieces[first].iov_base) + left;
            m_pieces[first].iov_len -= left;
        }
    }
    m_pieces.clear();
    return true;
}

bool syncData(int fd) {
    return ::fdatasync(fd) == 0 || errno == EINVAL;
}

// -- Scratch names -----------------------------------------------------------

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

bool isScratchName(const QString& fileName) {
    const QByteArray name = nativePath(fileName);
    return scratchBase(std::string_view(name.constData(), size_t(name.size()))).has_value();
}

int createScratchFile(const QString& target, mode_t mode, QByteArray* scratch) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *scratch = nativePath(scratchNameBeside(target));
        const int fd = ::open(scratch->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST && errno != EINTR)
            break;
    }
    scratch->clear();
    return -1;
}

// -- Links and identity ------------------------------------------------------

QString linkTarget(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; info.isSymLink(); ++depth) {
        if (depth == MaxLinkDepth)
            return path;
        info.setFile(info.symLinkTarget());
    }
    return info.filePath();
}

FileIdentity identityOf(const struct stat& status) {
    return {true,           status.st_dev,         status.st_ino,
            status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

namespace {

QString folderOf(const QString& path) {
    return path.left(path.lastIndexOf(u'/'));
}

} // namespace

FileIdentity identityOf(const QString& path, Links links) {
    struct stat status {};
    const QByteArray name = nativePath(path);
    const int result = links == Links::Follow ? ::stat(name.constData(), &status)
                                              : ::lstat(name.constData(), &status);
    return result == 0 ? identityOf(status) : FileIdentity{};
}

FileIdentity identityOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? identityOf(status) : FileIdentity{};
}

bool onSameFileSystem(const QString& a, const QString& b) {
    const auto deviceOf = [](const QString& path) -> std::optional<dev_t> {
        struct stat status {};
        if (::stat(nativePath(path).constData(), &status) == 0 ||
            ::stat(nativePath(folderOf(path)).constData(), &status) == 0)
            return status.st_dev;
        return std::nullopt;
    };
    const std::optional<dev_t> first = deviceOf(a);
    return first && first == deviceOf(b);
}

// -- New content -------------------------------------------------------------

namespace {

// `length` bytes of `from` at `offset`, written to `to` at its position: by
// the kernel where it can, else read and written here.
bool copyRange(int from, qint64 offset, qint64 length, int to) {
    off_t at = off_t(offset);
    while (length > 0) {
        const ssize_t copied = ::copy_file_range(from, &at, to, nullptr,
                                                 size_t(std::min<qint64>(length, MaxCallBytes)), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                           errno == EOPNOTSUPP || errno == EBADF))
            break; // the kernel cannot copy between these two: by hand
        if (copied == 0)
            errno = EIO; // the file ended early
        if (copied <= 0)
            return false;
        length -= copied;
    }
    QByteArray buffer(qsizetype(std::min<qint64>(length, 1 << 20)), Qt::Uninitialized);
    while (length > 0) {
        const qsizetype part = qsizetype(std::min<qint64>(length, buffer.size()));
        if (!readAllAt(from, buffer.data(), part, at) ||
            !writeAll(to, QByteArrayView(buffer.constData(), part)))
            return false;
        at += part;
        length -= part;
    }
    return true;
}

// The rest of `from`, from its position to its end, written to `to`.
bool copyToEnd(int from, int to) {
    for (;;) {
        const ssize_t copied =
            ::copy_file_range(from, nullptr, to, nullptr, size_t(MaxCallBytes), 0);
        if (copied > 0 || (copied < 0 && errno == EINTR))
            continue;
        if (copied == 0)
            return true;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
            errno != EBADF)
            return false;
        break; // by hand
    }
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const qsizetype got = readUpTo(from, buffer.data(), qsizetype(buffer.size()));
        if (got <= 0)
            return got == 0;
        if (!writeAll(to, QByteArrayView(buffer.data(), got)))
            return false;
    }
}

std::optional<QByteArray> assembled(const FileContent& content) {
    if (content.size() == 1 && content.front().fd < 0)
        return content.front().bytes;
    qint64 size = 0;
    for (const ContentPiece& piece : content)
        size += piece.size();
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qsizetype at = 0;
    for (const ContentPiece& piece : content) {
        if (piece.fd < 0) {
            std::memcpy(bytes.data() + at, piece.bytes.constData(), size_t(piece.bytes.size()));
        } else if (!readAllAt(piece.fd, bytes.data() + at, qsizetype(piece.length), piece.offset)) {
            return std::nullopt;
        }
        at += qsizetype(piece.size());
    }
    return bytes;
}

} // namespace

bool writeContent(int fd, const FileContent& content) {
    for (const ContentPiece& piece : content) {
        const bool written = piece.fd < 0 ? writeAll(fd, piece.bytes)
                                          : copyRange(piece.fd, piece.offset, piece.length, fd);
        if (!written)
            return false;
    }
    return true;
}

// -- Replacing a file --------------------------------------------------------

namespace {

enum class Replaced { Done, Failed, NoScratchFile };

StepHook step;

// The in-place rewrite writes in pieces of this size, each its own step.
constexpr qsizetype InPlaceChunk = 64 * 1024;

bool steppedWriteAt(int fd, const QByteArray& data, qint64 at, const char* stepName) {
    for (qsizetype done = 0; done < data.size(); done += InPlaceChunk) {
        step(stepName);
        const QByteArrayView part =
            QByteArrayView(data).sliced(done, std::min(data.size() - done, InPlaceChunk));
        if (!writeAllAt(fd, part, at + done))
            return false;
    }
    return true;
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
    if (!readAllAt(fd, bytes.data(), bytes.size(), 0))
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
        if (!steppedWriteAt(fd, head, 0, "recover"))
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
    const QByteArray name = nativePath(path);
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
Replaced stage(const QString& path, const ContentWriter& write, StagedReplacement* staged) {
    const QString target = linkTarget(path);
    const QByteArray targetName = nativePath(target);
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
    FileDescriptor fd(createScratchFile(target, exists ? 0600 : 0666, &scratch));
    if (!fd.valid())
        return exists && errno != EEXIST ? Replaced::NoScratchFile : Replaced::Failed;
    // Some file systems keep no permissions per file and refuse to change
    // them; the content still goes in.
    if (exists) {
        const KeptErrno kept;
        ::fchmod(fd.get(), old.st_mode & 0777);
    }
    // A write or sync that fails must never let a cut file take the
    // target's place.
    errno = 0;
    if (!closeNewFile(fd, scratch, write(fd.get()) && syncData(fd.get()))) {
        if (errno == 0)
            errno = EIO;
        return Replaced::Failed;
    }
    *staged = {QFile::decodeName(scratch), target};
    return Replaced::Done;
}

Replaced replaceAtomically(const QString& path, const ContentWriter& write) {
    StagedReplacement staged;
    const Replaced result = stage(path, write, &staged);
    if (result != Replaced::Done)
        return result;
    if (!renameIntoPlace(staged.scratch, staged.target)) {
        const KeptErrno kept;
        ::unlink(nativePath(staged.scratch).constData());
        return Replaced::Failed;
    }
    return Replaced::Done;
}

ContentWriter bytesWriter(const QByteArray& content) {
    return [&content](int fd) { return writeAll(fd, content); };
}

ContentWriter piecesWriter(const FileContent& content) {
    return [&content](int fd) { return writeContent(fd, content); };
}

// Room that an in-place rewrite wants on the disk beyond the journal: a
// copy-on-write file system (btrfs, ZFS) writes the new head to fresh
// blocks, and its own bookkeeping takes some more.
constexpr qint64 InPlaceSlack = 64 * 1024;

// Overwrites an existing regular file without making any file, through a
// journal behind the old content (see replaceFileContent).
bool overwriteInPlace(const QString& path, const QByteArray& content) {
    step("open");
    const int fd = ::open(nativePath(path).constData(), O_RDWR | O_CLOEXEC);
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
    if (!readAllAt(fd, oldHead.data(), oldHead.size(), 0))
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
    if (!steppedWriteAt(fd, journal, journalAt, "journal") ||
        !steppedWriteAt(fd, content, journalAt + JournalHeaderSize, "journal"))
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
            if (steppedWriteAt(fd, oldHead, 0, "restore") && (step("sync"), syncData(fd))) {
                step("drop journal");
                if (::ftruncate(fd, off_t(oldSize)) == 0)
                    syncData(fd);
            }
        }
        return fail();
    };
    if (!steppedWriteAt(fd, head, 0, "head"))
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

bool renameIntoPlace(const QString& scratch, const QString& target) {
    // Freeing a large file's pages and blocks takes the kernel a while: the
    // old file keeps a second name until the new one is in place, and loses
    // it on a thread of its own. Where no link can be made, the rename
    // frees it.
    QByteArray spare;
    if (identityOf(target, Links::NotFollowed).size >= ReleasedApartBytes) {
        spare = nativePath(scratchNameBeside(target));
        if (::link(nativePath(target).constData(), spare.constData()) != 0)
            spare.clear();
    }
    if (::rename(nativePath(scratch).constData(), nativePath(target).constData()) != 0) {
        const KeptErrno kept;
        if (!spare.isEmpty())
            ::unlink(spare.constData());
        return false;
    }
    if (!spare.isEmpty()) {
        try {
            std::thread([spare] { ::unlink(spare.constData()); }).detach();
        } catch (const std::system_error&) {
            ::unlink(spare.constData()); // no thread to spare: the loop frees it
        }
    }
    return true;
}

bool replaceFileAtomically(const QString& path, const QByteArray& content) {
    return replaceAtomically(path, bytesWriter(content)) == Replaced::Done;
}

bool replaceFileAtomically(const QString& path, const FileContent& content) {
    return replaceAtomically(path, piecesWriter(content)) == Replaced::Done;
}

bool replaceFileAtomically(const QString& path, const ContentWriter& write) {
    return replaceAtomically(path, write) == Replaced::Done;
}

std::optional<StagedReplacement> stageReplacement(const QString& path, const ContentWriter& write) {
    StagedReplacement staged;
    if (stage(path, write, &staged) != Replaced::Done)
        return std::nullopt;
    return staged;
}

std::optional<StagedReplacement> stageReplacement(const QString& path, const QByteArray& content) {
    return stageReplacement(path, bytesWriter(content));
}

bool replaceFileContent(const QString& path, const QByteArray& content) {
    return replaceFileContent(path, FileContent{ContentPiece{content, -1, 0, 0}});
}

bool replaceFileContent(const QString& path, const FileContent& content) {
    // In place, every piece is read before the file changes.
    return replaceFileContent(path, piecesWriter(content),
                              [&content] { return assembled(content); });
}

bool replaceFileContent(const QString& path, const ContentWriter& write,
                        const WholeContent& whole) {
    switch (replaceAtomically(path, write)) {
    case Replaced::Done:
        return true;
    case Replaced::Failed:
        return false;
    case Replaced::NoScratchFile:
        break;
    }
    const std::optional<QByteArray> bytes = whole();
    return bytes && overwriteInPlace(path, *bytes);
}

QByteArray settleInterruptedRewrite(const QString& path, const QByteArray& data) {
    return findJournal(data) ? recoverInterruptedRewrite(path, data) : data;
}

void setInPlaceStepHook(std::function<void(const char*)> hook) {
    step.set(std::move(hook));
}

bool replaceCacheFile(const QString& path, const QByteArray& content) {
    QByteArray scratch;
    FileDescriptor fd(createScratchFile(path, 0600, &scratch));
    if (!fd.valid())
        return false;
    if (!closeNewFile(fd, scratch, writeAll(fd.get(), content)))
        return false;
    if (::rename(scratch.constData(), nativePath(path).constData()) != 0) {
        const KeptErrno kept;
        ::unlink(scratch.constData());
        return false;
    }
    return true;
}

// -- New files, copies and moves ---------------------------------------------

bool writeNewFile(const QString& path, const QByteArray& content) {
    const QByteArray name = nativePath(path);
    FileDescriptor fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return false;
    return closeNewFile(fd, name, writeAll(fd.get(), content));
}

bool renameToFree(const QString& from, const QString& to) {
    return ::renameat2(AT_FDCWD, nativePath(from).constData(), AT_FDCWD, nativePath(to).constData(),
                       RENAME_NOREPLACE) == 0;
}

namespace {

// A copy of the regular file `source` under a fresh scratch name beside
// `target`, synced, with the source's permissions; the scratch path, or
// empty when it could not be made.
QString copyBeside(const QString& source, const QString& target, Links links) {
    FileDescriptor in(
        ::open(nativePath(source).constData(),
               O_RDONLY | O_CLOEXEC | (links == Links::NotFollowed ? O_NOFOLLOW : 0)));
    if (!in.valid())
        return {};
    struct stat status {};
    if (::fstat(in.get(), &status) != 0)
        return {};
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return {};
    }
    QByteArray scratch;
    FileDescriptor out(createScratchFile(target, status.st_mode & 0777, &scratch));
    if (!out.valid())
        return {};
    if (!closeNewFile(out, scratch, copyToEnd(in.get(), out.get()) && syncData(out.get())))
        return {};
    return QFile::decodeName(scratch);
}

// A second name for `source` under a fresh scratch name beside `target`: a
// hard link, or a copy where none can be made.
QString secondNameBeside(const QString& source, const QString& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString scratch = scratchNameBeside(target);
        if (::link(nativePath(source).constData(), nativePath(scratch).constData()) == 0)
            return scratch;
        if (errno != EEXIST)
            break;
    }
    return copyBeside(source, target, Links::Follow);
}

bool exchange(const QString& a, const QString& b) {
    return ::renameat2(AT_FDCWD, nativePath(a).constData(), AT_FDCWD, nativePath(b).constData(),
                       RENAME_EXCHANGE) == 0;
}

bool removeFile(const QString& path) {
    return ::unlink(nativePath(path).constData()) == 0;
}

} // namespace

bool copyFileAs(const QString& source, const QString& target) {
    const QString scratch = copyBeside(source, target, Links::NotFollowed);
    if (scratch.isEmpty())
        return false;
    if (renameToFree(scratch, target))
        return true;
    const KeptErrno kept;
    removeFile(scratch);
    return false;
}

bool moveFileIntoPlace(const QString& source, const QString& target) {
    const QFileInfo from(source);
    const QFileInfo to(target);
    if (!from.isFile())
        return false;
    if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath())
        return true; // already in place: keep it
    struct stat status {};
    const bool targetThere = ::lstat(nativePath(target).constData(), &status) == 0;
    if (targetThere && S_ISDIR(status.st_mode))
        return false; // a folder is never replaced

    // Step one: a second copy of the chosen file beside the target, the
    // chosen file staying where it is.
    const QString scratch = secondNameBeside(source, target);
    if (scratch.isEmpty())
        return false;
    const auto dropScratch = [&] { removeFile(scratch); };

    // Step two: the new picture takes the target's place in one step; the old
    // one, if any, goes to the scratch name.
    bool exchanged = false;
    if (targetThere) {
        exchanged = exchange(scratch, target);
        if (!exchanged && errno != EINVAL && errno != ENOSYS) {
            dropScratch();
            return false;
        }
    }
    if (!exchanged) {
        if (targetThere) {
            // A file system that cannot exchange two names: the chosen file
            // leaves first, so that the old picture is replaced only when
            // the move can complete.
            if (!removeFile(source)) {
                dropScratch();
                return false;
            }
            if (::rename(nativePath(scratch).constData(), nativePath(target).constData()) == 0)
                return true;
            renameToFree(scratch, source);
            return false;
        }
        if (::rename(nativePath(scratch).constData(), nativePath(target).constData()) != 0) {
            dropScratch();
            return false;
        }
    }

    // Step three: the chosen file leaves its place. When it cannot, all goes
    // back as it was.
    if (!removeFile(source)) {
        if (exchanged) {
            exchange(scratch, target);
            dropScratch();
        } else {
            removeFile(target);
        }
        return false;
    }
    if (exchanged)
        dropScratch(); // the old picture
    return true;
}
