/*
 * Finds remembered records again in a book that has changed since, and removes records after a
 * question to the user. Both check windows redraw their lists from rowsIn and delete through
 * removeRecordsAsked.
 */
#include "foundrecords.h"

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "desktop/changenotmade.h"
#include "desktop/desktop.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <QDir>
#include <QHash>

namespace {

// The first '|' ends the name, so two different pairs cannot give the same key even if an address
// holds one.
QByteArray keyOf(QByteArrayView name, QByteArrayView address) {
    QByteArray key;
    key.reserve(name.size() + 1 + address.size());
    key += name;
    key += '|'; // no name holds one
    key += address;
    return key;
}

} // namespace

// Walks the book once and hands each matching row to the longest waiting record of that key. Found
// records A, B, A against a book A, C, A give 0, -1, 2; if the book has only one A left, the first
// gets it and the later one -1.
QList<int> FoundRecords::rowsIn(const RecordBook& book) const {
    // Each key's records, first found first.
    QHash<QByteArray, QList<int>> waiting;
    for (int i = 0; i < m_records.size(); ++i)
        waiting[keyOf(m_records[i].name, m_records[i].address)].append(i);
    QList<int> rows(m_records.size(), -1);
    QByteArray key;
    for (int row = 0, n = book.count(); row < n && !waiting.isEmpty(); ++row) {
        key = keyOf(book.nameView(row), book.addressView(row));
        const auto found = waiting.find(key);
        if (found == waiting.end())
            continue;
        rows[found->takeFirst()] = row;
        // An emptied entry goes at once: takeFirst needs a non-empty list, and the loop ends early
        // when nothing waits.
        if (found->isEmpty())
            waiting.erase(found);
    }
    return rows;
}

QString shownText(const QByteArray& text, qsizetype limit) {
    if (text.size() <= limit)
        return gbk::toUnicode(text);
    qsizetype end = 0;
    while (end < text.size()) {
        const qsizetype next = end + gbk::charLength(text, end);
        if (next > limit)
            break;
        // With a limit of 3 and two-byte characters, end stops at 2, as the next character would
        // reach 4.
        end = next;
    }
    return gbk::toUnicode(text.left(end)) + QStringLiteral("…");
}

QString deleteQuestion(const RecordBook& book, const QList<int>& rows) {
    if (rows.size() == 1)
        return gbk::toUnicode(gbk::fromUtf8("确定删除") + book.name(rows.first()) +
                              gbk::fromUtf8("项么？"));
    return QStringLiteral("确定删除所选的 %1 项记录么？").arg(rows.size());
}

bool removeRecordsAsked(Collection& collection, const QList<int>& rows, const QString& question,
                        const QString& stepText) {
    if (rows.isEmpty() || !desktop::askOkCancel(question))
        return false;
    const ChangeResult result = collection.removeRecords(rows, stepText);
    if (result.status == ChangeError::Status::DataFileNotSaved ||
        result.status == ChangeError::Status::DataFileChanged) {
        tellChangeNotMade(collection, result);
        return false;
    }
    // The records are gone although a picture file remains, so this counts as removed and the
    // caller goes on as after a success.
    if (result.status == ChangeError::Status::PictureFailed) {
        desktop::information(
            QStringLiteral("记录已删除，但无法删除图片文件“%1”：%2。")
                .arg(QDir::toNativeSeparators(result.file), fileErrorReason(result.error)));
    }
    return result.ok() || result.status == ChangeError::Status::PictureFailed;
}
