#pragma once

// Record books for tests: one over the lines of a record file's bytes, as
// the program loads it, and records as QTest prints them.

#include "core/collection/recordbook.h"

#include <QTest>

#include <memory>

namespace testsupport {

// The book shows the records of `data`, sharing its bytes as after a load.
inline bool loadRecordBytes(RecordBook& book, const QByteArray& data) {
    std::optional<IndexedRecordFile> file = indexRecordFile(data);
    if (!file)
        return false;
    book.resetToFile(std::make_shared<const IndexedRecordFile>(std::move(*file)));
    return true;
}

} // namespace testsupport

inline char* toString(const Record& record) {
    return QTest::toString(record.name + '|' + record.address);
}
