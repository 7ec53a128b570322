#include "recordfile.h"

#include "text/gbktext.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray RecordSeparator("|");
} // namespace

QString ScratchNameBeside(const QString& target) {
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

std::optional<std::string_view> ScratchBase(std::string_view name) {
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

void ForEachRecordLine(const QByteArray& data,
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

QList<Record> ParseRecordFile(const QByteArray& data) {
    QList<Record> records;
    if (const std::optional<IndexedRecordFile> file = IndexRecordFile(data)) {
        records.reserve(qsizetype(file->lines.size()));
        for (const TextSpan line : file->lines) {
            const RecordSpans spans = SplitRecordLine(data.constData(), line);
            records.append({data.mid(spans.name.offset, spans.name.length),
                            data.mid(spans.address.offset, spans.address.length)});
        }
        return records;
    }
    ForEachRecordLine(data, [&](qsizetype offset, qsizetype length) {
        records.append(ParseRecordLine(data.mid(offset, length)));
        return true;
    });
    return records;
}

QByteArray RecordLine(const QByteArray& name, const QByteArray& address) {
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

bool ReadRecordFile(const QString& path, QByteArray* data) {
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

std::optional<IndexedRecordFile> IndexRecordFile(const QByteArray& data) {
    if (quint64(data.size()) > std::numeric_limits<quint32>::max())
        return std::nullopt;
    IndexedRecordFile file;
    file.data = data;
    qsizetype lines = 1;
    for (const char *at = data.constData(), *end = at + data.size();
         (at = static_cast<const char*>(memchr(at, '\n', end - at))); ++at)
        ++lines;
    file.lines.reserve(lines);
    ForEachRecordLine(data, [&](qsizetype offset, qsizetype length) {
        file.lines.push_back({quint32(offset), quint32(length)});
        return true;
    });
    return file;
}

RecordSpans SplitRecordLine(const char* data, TextSpan line) {
    const qsizetype bar =
        gbk::indexOf(QByteArray::fromRawData(data + line.offset, line.length), RecordSeparator);
    if (bar < 0)
        return {{line.offset, 0}, line};
    const quint32 at = quint32(bar);
    return {{line.offset, at}, {line.offset + at + 1, line.length - at - 1}};
}

std::optional<IndexedRecordFile> ReadIndexedRecordFile(const QString& path) {
    QByteArray data;
    if (!ReadRecordFile(path, &data))
        return std::nullopt;
    return IndexRecordFile(data);
}

namespace {

enum class Replaced { Done, Failed, NoTemporaryFile };

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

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
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

Replaced replaceAtomically(const QString& path, const QByteArray& content) {
    const QString target = finalTarget(path);
    const QByteArray targetName = native(target);
    struct stat old {};
    const bool exists = ::stat(targetName.constData(), &old) == 0;
    if (exists && (S_ISDIR(old.st_mode) ||
                   ::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0))
        return Replaced::Failed;

    // Private until it has the old file's permissions.
    QByteArray scratch;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        scratch = native(ScratchNameBeside(target));
        fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            return Replaced::NoTemporaryFile;
    }
    if (fd < 0)
        return Replaced::NoTemporaryFile;
    // Some file systems keep no permissions per file and refuse to change
    // them; the content still goes in.
    if (exists)
        ::fchmod(fd, old.st_mode & 0777);
    // A write or sync that fails must never let a cut file take the
    // target's place.
    bool ok = writeAll(fd, content) && (::fsync(fd) == 0 || errno == EINVAL);
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(scratch.constData(), targetName.constData()) == 0;
    if (!ok) {
        ::unlink(scratch.constData());
        return Replaced::Failed;
    }
    return Replaced::Done;
}

// Overwrites an existing regular file without making any file. Room for a
// longer content is reserved before the first byte changes.
bool overwriteInPlace(const QString& path, const QByteArray& content) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (ok && content.size() > status.st_size)
        ok = ::posix_fallocate(fd, 0, content.size()) == 0;
    for (qsizetype done = 0; ok && done < content.size();) {
        const ssize_t written =
            ::pwrite(fd, content.constData() + done, size_t(content.size() - done), done);
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        done += ok ? written : 0;
    }
    ok = ok && ::ftruncate(fd, content.size()) == 0 && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace

bool ReplaceFileAtomically(const QString& path, const QByteArray& content) {
    return replaceAtomically(path, content) == Replaced::Done;
}

bool ReplaceFileContent(const QString& path, const QByteArray& content) {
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

bool AppendRecordLineToFile(const QString& path, const QByteArray& name,
                            const QByteArray& address) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    QByteArray line;
    const qint64 size = file.size();
    if (size > 0) {
        char last = 0;
        if (!file.seek(size - 1) || file.read(&last, 1) != 1)
            return false;
        // A last byte CR is the start of a line break: LF completes it, so
        // that the last line reads the same before and after.
        if (last == '\r')
            line += '\n';
        else if (last != '\n')
            line += "\r\n";
    }
    line += RecordLine(name, address);
    const bool written = file.write(line) == line.size() && file.flush();
    if (!written)
        file.resize(size); // a full disk must not leave half a line behind
    file.close();
    return written;
}
