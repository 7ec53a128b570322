#include "recordfile.h"

#include "text/gbktext.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray RecordSeparator("|");
} // namespace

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

Replaced replaceAtomically(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: a write error must surface here, not in a flush that
    // commit() would ignore and then rename a cut file into place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Replaced::NoTemporaryFile;
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return Replaced::Failed;
    }
    return file.commit() ? Replaced::Done : Replaced::Failed;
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
