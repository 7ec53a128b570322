#pragma once

// The record data file AvatarDate.vrk: GBK text, one record a line,
// name "|" address CR LF.

#include "core/files/safefile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

struct Record {
    QByteArray name;
    QByteArray address;
    bool operator==(const Record&) const = default;
};

// Cuts a line at its first "|" (stepping by characters). No "|": empty name,
// the whole line as address.
Record ParseRecordLine(const QByteArray& line);

// Walks the lines of a record file's bytes by the reading rules: LF ends a
// line, NUL or 0x1A ends the data, and one CR right before the end of a line
// (LF, the end of the data, NUL or 0x1A) is dropped; empty lines are skipped. Calls `onLine` with
// the offset and length of each non-empty line inside `data`. Stops early when `onLine` returns
// false.
void forEachRecordLine(const QByteArray& data,
                       const std::function<bool(qsizetype offset, qsizetype length)>& onLine);

// All records of a record file's bytes, in file order.
QList<Record> parseRecordFile(const QByteArray& data);

// One line as the file stores it: name "|" address CR LF.
QByteArray recordLine(const QByteArray& name, const QByteArray& address);

// Reads a whole record file. False when it cannot be opened; a missing file
// is never created.
bool readRecordFile(const QString& path, QByteArray* data);

// What adding the record lines `lines` (each as recordLine writes it) makes
// of a data file holding `data`: they go at its end, after a completed line
// break (LF after a CR, CR LF after anything else), or in front of a NUL or
// 0x1A that ends its data, with what follows staying as it was. Where the
// new bytes begin goes to `insertedAt` when given.
QByteArray withRecordLinesAdded(const QByteArray& data, const QByteArray& lines,
                                qsizetype* insertedAt = nullptr);

// Appends one record line, creating the file when missing. When the file's
// last byte is not LF, the line break is completed first (LF after a CR,
// CR LF otherwise) so that the record gets a line of its own and the line
// before it reads as before. Returns false on failure, with the file as it was
// and errno set to the cause.
bool appendRecordLineToFile(const QString& path, const QByteArray& name, const QByteArray& address);

// Where one text lies inside a byte buffer. Compact on purpose: a big book
// holds one of these per record, or two once its lists have been changed.
struct TextSpan {
    quint32 offset;
    quint32 length;
};

// A record file's bytes with each record's line found in them.
struct IndexedRecordFile {
    QByteArray data;
    std::vector<TextSpan> lines;
    // Read from a file: its identity while it held `data` (none when it
    // changed during the read).
    FileIdentity identity;
};

// Finds the record lines in a record file's bytes. nullopt when the data is
// too large for spans to index (4 GiB and over). `parts` threads share the
// work, each taking a stretch of the data; 0 lets the size decide.
std::optional<IndexedRecordFile> indexRecordFile(const QByteArray& data, int parts = 0);

// Reads and indexes the data file. An in-place rewrite that a crash
// interrupted is settled first (settleInterruptedRewrite). nullopt when it
// cannot be read or indexed. The file's identity comes along when it stayed
// the same from before the read to after it. `parts` as for indexRecordFile.
std::optional<IndexedRecordFile> readIndexedRecordFile(const QString& path, int parts = 0);

// The name and address of a line inside `data`, cut by the rule of
// ParseRecordLine.
struct RecordSpans {
    TextSpan name;
    TextSpan address;
};
RecordSpans splitRecordLine(const char* data, TextSpan line);
