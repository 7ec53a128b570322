// The record file reading rules, ParseRecordLine, and the append to a file
// whose content is arbitrary.

#include "core/formats/recordfile.h"
#include "fuzzcheck.h"
#include "text/gbktext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>

static QTemporaryDir* scratch = nullptr;
static Record added;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = new QTemporaryDir();
    FUZZ_CHECK(scratch->isValid());
    added = {gbk::fromUtf8("新记录"), "http://h/a?b=1"};
    return 0;
}

static void checkLines(const QByteArray& data) {
    qsizetype previousEnd = 0;
    forEachRecordLine(data, [&](qsizetype offset, qsizetype length) {
        FUZZ_CHECK(offset >= previousEnd && length > 0 && offset + length <= data.size());
        const QByteArray line = data.mid(offset, length);
        FUZZ_CHECK(!line.contains('\n') && !line.contains('\0') && !line.contains('\x1a'));
        // Nothing before the line ended the data.
        const QByteArray before = data.left(offset);
        FUZZ_CHECK(!before.contains('\0') && !before.contains('\x1a'));
        previousEnd = offset + length;
        // What follows the line ends it: the end of the data, LF, NUL or
        // 0x1A, with at most one CR before it, which the line does not keep.
        qsizetype next = offset + length;
        if (next < data.size() && data[next] == '\r')
            ++next;
        FUZZ_CHECK(next == data.size() || data[next] == '\n' || data[next] == '\0' ||
                   data[next] == '\x1a');
        FUZZ_CHECK(!line.endsWith('\r') || next == offset + length + 1);

        const Record record = ParseRecordLine(line);
        const qsizetype bar = gbk::indexOf(line, "|");
        if (bar < 0) {
            FUZZ_CHECK(record.name.isEmpty() && record.address == line);
        } else {
            FUZZ_CHECK(record.name + '|' + record.address == line);
            FUZZ_CHECK(gbk::indexOf(record.name, "|") < 0);
        }
        return true;
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    checkLines(data);
    const QList<Record> records = parseRecordFile(data);

    // The loader's index cuts every line as ParseRecordLine does.
    QList<Record> byLine;
    forEachRecordLine(data, [&](qsizetype offset, qsizetype length) {
        byLine.append(ParseRecordLine(data.mid(offset, length)));
        return true;
    });
    FUZZ_CHECK(records == byLine);

    // Indexed in parts, the lines are the walk's, wherever the parts meet.
    QList<std::pair<qsizetype, qsizetype>> walked;
    forEachRecordLine(data, [&](qsizetype offset, qsizetype length) {
        walked.append({offset, length});
        return true;
    });
    const std::optional<IndexedRecordFile> indexed = indexRecordFile(data, 1 + int(size % 13));
    FUZZ_CHECK(indexed && qsizetype(indexed->lines.size()) == walked.size());
    for (qsizetype i = 0; i < walked.size(); ++i)
        FUZZ_CHECK(indexed->lines[size_t(i)].offset == walked[i].first &&
                   indexed->lines[size_t(i)].length == walked[i].second);

    // Rewriting what was read and reading it again gives the same records.
    QByteArray rewritten;
    for (const Record& record : records)
        rewritten += recordLine(record.name, record.address);
    FUZZ_CHECK(parseRecordFile(rewritten) == records);

    // Appending to a file that holds these bytes keeps every record before it
    // and adds the new one as a record of its own.
    const QString path = scratch->filePath(QStringLiteral("AvatarDate.vrk"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(data) == data.size());
    }
    FUZZ_CHECK(appendRecordLineToFile(path, added.name, added.address));
    QByteArray after;
    FUZZ_CHECK(readRecordFile(path, &after));
    // The new line goes where the data ends: at the end of the file, or in
    // front of the first NUL or 0x1A, with everything after it kept.
    qsizetype end = data.size();
    for (const char stop : {'\0', '\x1a'}) {
        const qsizetype at = data.indexOf(stop);
        if (at >= 0)
            end = std::min(end, at);
    }
    FUZZ_CHECK(after.startsWith(data.left(end)));
    FUZZ_CHECK(after.endsWith(data.mid(end)));
    FUZZ_CHECK(after.size() > data.size());
    QList<Record> expected = records;
    expected.append(added);
    FUZZ_CHECK(parseRecordFile(after) == expected);
    return 0;
}
