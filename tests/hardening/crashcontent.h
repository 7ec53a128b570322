#pragma once

// Data shared by the crash-safety test and the writer process it kills.

#include "core/collection/recordbook.h"
#include "core/formats/inifile.h"
#include "core/formats/recordfile.h"
#include "text/gbktext.h"

#include <QByteArray>
#include <QList>
#include <memory>
#include <utility>

namespace crashcontent {

// A record book of about `bytes` bytes; `tag` makes two books differ.
inline QList<Record> book(char tag, qsizetype bytes) {
    QList<Record> records;
    const QByteArray name = gbk::fromUtf8("纸娃娃");
    qsizetype size = 0;
    for (int i = 0; size < bytes; ++i) {
        Record record{name + tag + QByteArray::number(i),
                      "http://h/avatar/" + QByteArray::number(i) + "?v=" + QByteArray(i % 97, tag)};
        size += record.name.size() + record.address.size() + 3;
        records.append(record);
    }
    return records;
}

inline QByteArray fileBytes(const QList<Record>& records) {
    QByteArray bytes;
    for (const Record& record : records)
        bytes += recordLine(record.name, record.address);
    return bytes;
}

// Two versions of a large data file (about 1 MB and 640 KB), quick to make.
inline QByteArray oldFile() {
    return fileBytes(book('a', 16 * 1024)).repeated(64);
}
inline QByteArray newFile() {
    return fileBytes(book('b', 16 * 1024)).repeated(40);
}

// Two versions of a data file large enough that the replaced one is let go
// apart (ReleasedApartBytes).
inline QByteArray largeFile(bool newer) {
    return newer ? newFile().repeated(8) : oldFile().repeated(5);
}

// A book holding the records of `file`, every seventh name given again, so
// that the book's lines lie partly in the file's bytes and partly apart:
// its rewrite goes out in many pieces.
inline void loadPieced(RecordBook& book, const QByteArray& file) {
    book.resetToFile(std::make_shared<const IndexedRecordFile>(*indexRecordFile(file)));
    for (int row = 0; row < book.count(); row += 7)
        book.setName(row, book.name(row));
}

// The old and the new content of an in-place rewrite of the data file:
// "shorter", "longer", "same size", "large, same size", "to empty" or
// "from empty". Each is a few
// pieces of the in-place writes long, so that a stop can fall between them.
inline std::pair<QByteArray, QByteArray> inPlaceCase(const QByteArray& kind) {
    if (kind == "shorter")
        return {fileBytes(book('a', 200 * 1024)), fileBytes(book('b', 130 * 1024))};
    if (kind == "longer")
        return {fileBytes(book('a', 130 * 1024)), fileBytes(book('b', 200 * 1024))};
    if (kind == "same size") // the two books differ in their tags only
        return {fileBytes(book('a', 150 * 1024)), fileBytes(book('b', 150 * 1024))};
    if (kind == "large, same size")
        return {fileBytes(book('a', 3 * 1024 * 1024)), fileBytes(book('b', 3 * 1024 * 1024))};
    if (kind == "to empty")
        return {fileBytes(book('a', 100 * 1024)), QByteArray()};
    return {QByteArray(), fileBytes(book('b', 100 * 1024))};
}

// The settings file before and after a write of the top offset; other
// sections and keys around it stay.
inline QByteArray iniFile(bool written) {
    QByteArray content =
        "[Other]\r\nx=" + QByteArray(4000, 'o') + "\r\n[Web]\r\ntop=-20\r\nleft=3\r\n";
    if (written)
        setIniValue(content, "Web", "top", "1234.5");
    return content;
}

// The i-th record that the append loop writes. Some are long, so that a
// kill can land in the middle of one write.
inline Record appended(int i) {
    const int length = (i % 5 == 4) ? 300 * 1024 : 40 + i % 200;
    return {"r" + QByteArray::number(i),
            "http://h/" + QByteArray::number(i) + "/" + QByteArray(length, char('a' + i % 26))};
}

} // namespace crashcontent
