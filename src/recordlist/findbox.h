#pragma once

// The find box over the bottom edge of the name list: as its text changes,
// the first record at or after the selected one whose name or address holds
// the text is selected, as a user's selection. Enter, F3 and Down go to the
// next match, Shift+F3 and Up to the previous one, wrapping at the ends.
// Esc or a click elsewhere closes it. When nothing matches the text turns
// red and the selection stays.

#include "text/gbkfind.h" // gbkContainsIgnoringCase, findSearchSteps

#include <QByteArray>
#include <QByteArrayView>
#include <QLineEdit>
#include <QTimer>

#include <vector>

class RecordBook;
class RecordListBox;

// A set of byte values, ASCII capitals counted as their small letters.
struct FindByteSet {
    quint64 bits[4] = {};
};

// Which bytes each record of a book holds in its name and address, so that
// a search passes over a record that lacks a byte of the needle without
// reading it. Nothing is kept until start(); then the records are summed up
// a slice at a time while the program is idle, and kept up to date as the
// book changes. A record not summed up yet, or changed since, counts as
// holding every byte: it is always read.
class FindSummary : public QObject {
    Q_OBJECT
public:
    explicit FindSummary(const RecordBook& book, QObject* parent = nullptr);

    // Starts keeping the summary; the records still to sum up are done in
    // slices of a few milliseconds from the event loop.
    void start();
    // Sums up every record still to do at once.
    void buildAll();
    // Every record of the book is summed up.
    bool complete() const { return m_started && m_pendingCount == 0; }

    // Whether the summary follows `book` (and so may be asked about it).
    bool follows(const RecordBook& book) const;
    // False only when the record at `row` lacks one of the bytes of
    // `needle`, and so cannot hold it.
    bool mayHold(int row, const FindByteSet& needle) const {
        const FindByteSet& held = m_held[size_t(row)];
        return ((needle.bits[0] & ~held.bits[0]) | (needle.bits[1] & ~held.bits[1]) |
                (needle.bits[2] & ~held.bits[2]) | (needle.bits[3] & ~held.bits[3])) == 0;
    }

private:
    void markPending(int first, int last);
    void resetAll();
    void buildSlice();
    void buildRow(int row);
    void schedule();

    const RecordBook& m_book;
    bool m_started = false;
    std::vector<FindByteSet> m_held;
    std::vector<quint8> m_pending; // 1: not summed up yet
    int m_pendingCount = 0;
    int m_scanFrom = 0; // no row before it is pending
    QTimer m_idle;
};

// The first row from `start` on (direction +1) or back (direction -1),
// wrapping around the ends, whose name or address holds `needle`; `start`
// itself is looked at first. -1 when no row does or `needle` is empty. With
// a `summary` that follows the book, records that lack a byte of the needle
// are passed over unread; the result is the same.
int findRecordRow(const RecordBook& book, const QByteArray& needle, int start, int direction,
                  const FindSummary* summary = nullptr);

class FindBox : public QLineEdit {
    Q_OBJECT
public:
    // Lies inside `names`, the name list of `book`.
    FindBox(RecordListBox* names, const RecordBook& book);
    ~FindBox() override;

    // Shows the box with the focus in it. With `initial` the text is
    // replaced by it (and searched); else the text stays, all selected.
    void open(const QString& initial = QString());
    // Hides the box; the focus goes back to the name list if it was in the box.
    void dismiss();

    void findNext();
    void findPrevious();
    // The last search found nothing (the text shows red).
    bool nothingFound() const { return m_nothingFound; }
    // Built from the first opening on.
    const FindSummary& summary() const { return m_summary; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void search(int start, int direction);
    void setNothingFound(bool nothing);
    void place();

    RecordListBox* m_names;
    const RecordBook& m_book;
    FindSummary m_summary;
    bool m_nothingFound = false;
};
