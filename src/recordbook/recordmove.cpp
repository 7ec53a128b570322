/*
 * Reorders one record by remove and insert, carries the selection along, and undoes both if
 * rewriting the file fails.
 */
#include "recordmove.h"

#include "recordbook.h"

#include <cerrno>

void MoveRecordTo(RecordBook& book, int from, int to) {
    const int count = book.count();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    // Moving 1 to 3 turns a selected 2 into 1; moving 3 to 1 turns a selected 1 into 2.
    const int selected = book.selectedIndex();
    int selectedAfter = selected;
    if (selected == from)
        selectedAfter = to;
    else if (from < selected && selected <= to)
        selectedAfter = selected - 1;
    else if (to <= selected && selected < from)
        selectedAfter = selected + 1;

    const RecordBook::Saved before = book.save();
    // Read before remove(), after which `from` no longer names this record.
    const QByteArray name = book.name(from);
    const QByteArray address = book.address(from);
    book.remove(from);
    book.insert(to, name, address);
    book.setSelectedIndex(selectedAfter);
    if (!RewriteRecordFile(book)) {
        // Taken first, since later calls may overwrite errno.
        const int error = errno;
        // The record selected now, wherever the move had put it.
        int now = book.selectedIndex();
        // Inverse of the mapping above: after moving 1 to 3, row 1 goes back to 2.
        if (now == to)
            now = from;
        else if (from < to && from <= now && now < to)
            ++now;
        else if (to < from && to < now && now <= from)
            --now;
        PutBackRecordBook(book, before, now, error);
    }
}
