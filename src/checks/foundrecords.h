#pragma once

// What the check windows share: the records a check found, found again in
// the book as it stands after any change (a removal, an undo), and the
// removal of records from a window, with its messages.

#include "core/formats/recordfile.h"

#include <QList>
#include <QString>

class Collection;
class RecordBook;

// Records held by name and address, in the order they were found.
class FoundRecords {
public:
    void setRecords(const QList<Record>& records) { m_records = records; }
    const QList<Record>& records() const { return m_records; }
    // The book's row of each record, -1 for one that is no longer there
    // (removed, or given another name or address). Records there more than
    // once are matched to the book's ones in order.
    QList<int> rowsIn(const RecordBook& book) const;

private:
    QList<Record> m_records;
};

// A record's name or address as a list shows it: its first `limit` bytes,
// cut where a character ends, with "…" when there was more.
QString shownText(const QByteArray& text, qsizetype limit = 300);

// Removes the records at `rows` as one step `stepText`, after the question
// `question`; says what went wrong. True when they were removed.
bool removeRecordsAsked(Collection& collection, const QList<int>& rows, const QString& question,
                        const QString& stepText = {});

// The question before records are removed: "确定删除…项么？" with the name
// of one record, the count of several.
QString deleteQuestion(const RecordBook& book, const QList<int>& rows);
