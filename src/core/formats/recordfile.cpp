#include "core/formats/recordfile.h"

#include "core/files/safefile.h"
#include "text/gbktext.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

namespace {
const QByteArray RecordSeparator("|");
} // namespace

namespace {

// Where a record line is cut: the name ends at `nameEnd`, the address starts
// at `addressStart` and runs to the end of the line.
struct LineCut {
    qsizetype nameEnd = 0;
    qsizetype addressStart = 0;
};

// The one rule: the line is cut at its first "|", found by stepping through
// it by characters (a trail byte 0x7C of a double-byte character is no
// separator). Without one, the name is empty and the whole line the address.
LineCut cutRecordLine(const QByteArray& line) {
    const qsizetype bar = gbk::indexOf(line, RecordSeparator);
    if (bar < 0)
        return {};
    return {bar, bar + 1};
}

} // namespace

Record ParseRecordLine(const QByteArray& line) {
    const LineCut cut = cutRecordLine(line);
    return {line.left(cut.nameEnd), line.mid(cut.addressStart)};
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
    const LineCut cut = cutRecordLine(QByteArray::fromRawData(data + line.offset, line.length));
    const quint32 nameEnd = quint32(cut.nameEnd);
    const quint32 addressStart = quint32(cut.addressStart);
    return {{line.offset, nameEnd}, {line.offset + addressStart, line.length - addressStart}};
}

std::optional<IndexedRecordFile> readIndexedRecordFile(const QString& path) {
    const FileIdentity before = identityOf(path, Links::Follow);
    QByteArray data;
    if (!readRecordFile(path, &data))
        return std::nullopt;
    std::optional<IndexedRecordFile> file = indexRecordFile(settleInterruptedRewrite(path, data));
    if (file && before.exists && identityOf(path, Links::Follow) == before)
        file->identity = before;
    return file;
}

namespace {

// What an earlier append learnt of a record file: the first `size` bytes
// of the file of this identity hold no NUL or 0x1A. Trusted while the file
// is that one, unchanged since (the same time of its last change, no
// shorter), so that a run of appends reads each byte once.
thread_local FileIdentity knownClean;

// Where the data of the file ends by the reading rules: the offset of its
// first NUL or 0x1A, -1 when there is none, nothing when it cannot be read.
std::optional<qint64> endOfData(int fd, const FileIdentity& now) {
    const bool known = knownClean.sameFile(now) && knownClean.seconds == now.seconds &&
                       knownClean.nanoseconds == now.nanoseconds && knownClean.size <= now.size;
    qint64 from = known ? knownClean.size : 0;
    knownClean = {};
    const qint64 size = now.size;
    QByteArray chunk(qsizetype(std::min<qint64>(size - from, 1 << 20)), Qt::Uninitialized);
    while (from < size) {
        const qsizetype length = qsizetype(std::min<qint64>(size - from, chunk.size()));
        if (!readAllAt(fd, chunk.data(), length, from))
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

QByteArray withRecordLinesAdded(const QByteArray& data, const QByteArray& lines,
                                qsizetype* insertedAt) {
    qsizetype end = data.size();
    for (const char stop : {'\0', '\x1a'}) {
        const qsizetype at = data.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    if (insertedAt)
        *insertedAt = end;
    QByteArray content = data;
    content.insert(end, lineBreakAfter(end > 0 ? data.mid(end - 1, 1) : QByteArray()) + lines);
    return content;
}

bool appendRecordLineToFile(const QString& path, const QByteArray& name,
                            const QByteArray& address) {
    FileDescriptor fd(
        ::open(nativePath(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd.valid())
        return false;
    const FileIdentity identity = identityOf(fd.get());
    if (!identity.exists)
        return false;
    const qint64 size = identity.size;
    const std::optional<qint64> end = endOfData(fd.get(), identity);
    if (!end)
        return false;
    if (*end >= 0) {
        // A line behind a NUL or 0x1A would never be read: the new line goes
        // in front of it, and what follows stays as it was.
        QByteArray content(qsizetype(size), Qt::Uninitialized);
        if (!readAllAt(fd.get(), content.data(), content.size(), 0))
            return false;
        fd.reset();
        const QByteArray before = content.left(qsizetype(*end));
        content.insert(qsizetype(*end), lineBreakAfter(before) + recordLine(name, address));
        return replaceFileContent(path, content);
    }
    QByteArray line;
    if (size > 0) {
        char last = 0;
        if (!readAllAt(fd.get(), &last, 1, size - 1))
            return false;
        // A last byte CR is the start of a line break: LF completes it, so
        // that the last line reads the same before and after.
        line = lineBreakAfter(QByteArray(1, last));
    }
    line += recordLine(name, address);
    if (!writeAll(fd.get(), line)) {
        const KeptErrno kept;
        ::ftruncate(fd.get(), off_t(size)); // a full disk must not leave half a line behind
        return false;
    }
    knownClean = identityOf(fd.get());
    return ::close(fd.release()) == 0;
}
