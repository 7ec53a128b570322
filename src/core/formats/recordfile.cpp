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
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

namespace {

// A big file is read and indexed in parts, one thread each; the threads
// share the page faults, the copying and the line walk.
constexpr qsizetype BytesForAnotherPart = qsizetype(8) << 20;
constexpr int MostParts = 4;

int partsFor(qsizetype size) {
    const qsizetype cores = std::max(1U, std::thread::hardware_concurrency());
    return int(std::clamp<qsizetype>(size / BytesForAnotherPart, 1,
                                     std::min<qsizetype>(MostParts, cores)));
}

// Runs work(0) .. work(parts - 1) side by side and returns when all are done.
// Parts no thread can be had for run on the calling thread.
void runParts(int parts, const std::function<void(int)>& work) {
    std::vector<std::thread> helpers;
    int next = 1;
    try {
        for (; next < parts; ++next)
            helpers.emplace_back(work, next);
    } catch (const std::system_error&) {
    }
    for (int part = next; part < parts; ++part)
        work(part);
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
}

// A stretch of the data, [begin, end), and how many LF bytes it holds.
struct Part {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype breaks = 0;
};

std::vector<Part> partsOf(qsizetype size, int parts) {
    std::vector<Part> stretches(size_t(std::max(parts, 1)));
    for (size_t k = 0; k < stretches.size(); ++k) {
        stretches[k].begin = qsizetype(size * qint64(k) / qint64(stretches.size()));
        stretches[k].end = qsizetype(size * qint64(k + 1) / qint64(stretches.size()));
    }
    return stretches;
}

qsizetype countBreaks(const char* begin, const char* end) {
    qsizetype breaks = 0;
    for (const char* at = begin; (at = static_cast<const char*>(memchr(at, '\n', end - at))); ++at)
        ++breaks;
    return breaks;
}

// The non-empty lines of data[0, limit), which holds no NUL or 0x1A, by the
// rules of forEachRecordLine. Each part takes the lines whose LF lies in
// it, the last part also the line the limit ends; a part's lines go to the
// slots its LF count keeps for them, and the gaps that empty lines leave
// are closed at the end.
std::vector<TextSpan> lineSpans(const char* data, qsizetype limit, const std::vector<Part>& parts) {
    std::vector<qsizetype> firstSlot(parts.size());
    qsizetype slotCount = 1; // the last line may end without LF
    for (size_t k = 0; k < parts.size(); ++k) {
        firstSlot[k] = slotCount - 1;
        slotCount += parts[k].breaks;
    }
    std::vector<TextSpan> lines(size_t(slotCount), TextSpan{});
    std::vector<qsizetype> filled(parts.size());
    runParts(int(parts.size()), [&](int k) {
        const Part& part = parts[size_t(k)];
        const bool last = size_t(k) + 1 == parts.size();
        qsizetype pos = 0;
        if (part.begin > 0) {
            if (const void* lf = memrchr(data, '\n', size_t(part.begin)))
                pos = static_cast<const char*>(lf) - data + 1;
        }
        TextSpan* slot = lines.data() + firstSlot[size_t(k)];
        TextSpan* const first = slot;
        const auto take = [&](qsizetype end) {
            qsizetype length = end - pos;
            if (length > 0 && data[end - 1] == '\r')
                --length;
            if (length > 0)
                *slot++ = {quint32(pos), quint32(length)};
        };
        const qsizetype end = last ? limit : part.end;
        while (const auto* lf =
                   static_cast<const char*>(memchr(data + pos, '\n', size_t(end - pos)))) {
            take(lf - data);
            pos = lf - data + 1;
        }
        if (last)
            take(limit);
        filled[size_t(k)] = slot - first;
    });
    qsizetype count = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        const auto from = lines.begin() + firstSlot[k];
        if (count != firstSlot[k])
            std::copy(from, from + filled[k], lines.begin() + count);
        count += filled[k];
    }
    lines.resize(size_t(count));
    return lines;
}

} // namespace

std::optional<IndexedRecordFile> indexRecordFile(const QByteArray& data, int parts) {
    if (quint64(data.size()) > std::numeric_limits<quint32>::max())
        return std::nullopt;
    const char* bytes = data.constData();
    // The data ends at the first NUL or 0x1A byte.
    qsizetype limit = data.size();
    if (const void* nul = memchr(bytes, '\0', size_t(limit)))
        limit = static_cast<const char*>(nul) - bytes;
    if (const void* eof = memchr(bytes, '\x1a', size_t(limit)))
        limit = static_cast<const char*>(eof) - bytes;
    std::vector<Part> stretches = partsOf(limit, parts > 0 ? parts : partsFor(limit));
    runParts(int(stretches.size()), [&](int k) {
        Part& part = stretches[size_t(k)];
        part.breaks = countBreaks(bytes + part.begin, bytes + part.end);
    });
    IndexedRecordFile file;
    file.data = data;
    file.lines = lineSpans(bytes, limit, stretches);
    return file;
}

RecordSpans splitRecordLine(const char* data, TextSpan line) {
    const LineCut cut = cutRecordLine(QByteArray::fromRawData(data + line.offset, line.length));
    const quint32 nameEnd = quint32(cut.nameEnd);
    const quint32 addressStart = quint32(cut.addressStart);
    return {{line.offset, nameEnd}, {line.offset + addressStart, line.length - addressStart}};
}

namespace {

enum class FastRead {
    Indexed,  // `file` holds the data and its lines
    ReadOnly, // `file` holds the data, which has a NUL or 0x1A in it
    NotRead,  // nothing: read it the ordinary way
};

// Reads a regular data file in parts side by side, each part counting its
// line breaks while its bytes are fresh in the cache, and indexes it when
// nothing ends its data early. A file that changes size meanwhile, and
// anything that is not a plain regular file, is left to readRecordFile.
FastRead readAndIndex(const QString& path, int parts, IndexedRecordFile* file) {
    // Without O_NONBLOCK, opening a pipe would wait here for a writer.
    FileDescriptor fd(::open(nativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return FastRead::NotRead;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        quint64(st.st_size) > std::numeric_limits<quint32>::max())
        return FastRead::NotRead;
    const qsizetype size = qsizetype(st.st_size);
    QByteArray buffer(size, Qt::Uninitialized);
    adviseHugePages(buffer.data(), buffer.size());
    char* const bytes = buffer.data();
    std::vector<Part> stretches = partsOf(size, parts > 0 ? parts : partsFor(size));
    std::vector<char> read(stretches.size(), false), plain(stretches.size(), false);
    runParts(int(stretches.size()), [&](int k) {
        Part& part = stretches[size_t(k)];
        constexpr qsizetype Chunk = qsizetype(1) << 20;
        bool clean = true;
        for (qsizetype at = part.begin; at < part.end; at += Chunk) {
            const qsizetype length = std::min(Chunk, part.end - at);
            if (!readAllAt(fd.get(), bytes + at, length, at))
                return;
            clean = clean && !memchr(bytes + at, '\0', size_t(length)) &&
                    !memchr(bytes + at, '\x1a', size_t(length));
            if (clean)
                part.breaks += countBreaks(bytes + at, bytes + at + length);
        }
        read[size_t(k)] = true;
        plain[size_t(k)] = clean;
    });
    char more = 0;
    if (std::count(read.begin(), read.end(), false) > 0 ||
        ::pread(fd.get(), &more, 1, off_t(size)) != 0)
        return FastRead::NotRead;
    fd.reset();
    file->data = buffer;
    if (std::count(plain.begin(), plain.end(), false) > 0)
        return FastRead::ReadOnly;
    file->lines = lineSpans(bytes, size, stretches);
    return FastRead::Indexed;
}

} // namespace

std::optional<IndexedRecordFile> readIndexedRecordFile(const QString& path, int parts) {
    const FileIdentity before = identityOf(path, Links::Follow);
    std::optional<IndexedRecordFile> file(std::in_place);
    const FastRead fast = readAndIndex(path, parts, &*file);
    if (fast != FastRead::Indexed) {
        // A 0x1A may belong to the journal of an interrupted rewrite, which
        // is settled before the lines are read.
        QByteArray data = std::move(file->data);
        if (fast == FastRead::NotRead && !readRecordFile(path, &data))
            return std::nullopt;
        file = indexRecordFile(settleInterruptedRewrite(path, data), parts);
    }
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
