#pragma once

// The find box over the bottom edge of the name list: as its text changes,
// the first record at or after the selected one that matches it (as typed,
// or its name spelled in pinyin: findtext.h) is selected, as a user's
// selection, and scrolled clear of the box. Enter, F3 and Down go to the
// next match, Shift+F3 and Up to the previous one, wrapping at the ends.
// Esc or a click elsewhere closes it. When nothing matches the text turns
// red and the selection stays.

#include "text/findtext.h" // FindText, RecordSummary

#include <QLineEdit>
#include <QThreadPool>
#include <QTimer>

#include <vector>

class RecordBook;
class RecordListBox;

// A summary of each record of a book (RecordSummary), so that a search
// passes over a record that cannot match without reading it; and which
// records failed the texts typed before, so that a text typed on from one
// reads only the records that the shorter text did not rule out. Nothing is
// kept until start(); then the records are summed up a slice at a time
// while the program is idle, and both are kept up to date as the book
// changes. A record not summed up yet, or changed since, counts as one that
// may match anything, and as failing no text.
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
    // False only when the record at `row` cannot match `text`.
    bool mayMatch(int row, const FindText& text) const {
        return text.mayMatch(m_summaries[size_t(row)]);
    }

    // The first row from `start` on (direction +1) or back (-1), wrapping,
    // that matches `text`, as findRecordRow; only the rows that no shorter
    // text that `text` narrows has ruled out are read, and those that fail
    // are ruled out for the texts typed on from it. A long search is shared
    // with worker threads, each reading the next stretch of the rows in turn;
    // the answer is the same.
    int find(const FindText& text, int start, int direction);
    // Forgets which records failed which texts.
    void forgetTexts();

private:
    void markPending(int first, int last);
    void resetAll();
    void buildSlice();
    void buildRow(int row);
    void schedule();
    int enterText(const FindText& text);
    void clearFailuresAbove(int level);
    int scan(const FindText& text, int level, bool listed, int count, int first, int step);

    const RecordBook& m_book;
    bool m_started = false;
    std::vector<RecordSummary> m_summaries;
    std::vector<quint8> m_pending; // 1: not summed up yet
    int m_pendingCount = 0;
    int m_scanFrom = 0; // no row before it is pending
    QTimer m_idle;

    // The texts searched for, each one narrowing the one before: the last
    // of them, and the length of each (level 1 is the first). A record's
    // failure is the level of the first text it failed, 0 for none: it
    // fails that text and every later one.
    FindText m_lastText;
    std::vector<qsizetype> m_levels;
    std::vector<quint16> m_failedAt;
    int m_failedCount = 0; // rows with a failure
    // The rows that failed no text, in order; rebuilt after a change.
    std::vector<int> m_candidates;
    bool m_candidatesValid = false;

    // A search of more than SearchedAlone + SharedFrom records shares all
    // after the first SearchedAlone with these, SharedStretch at a time.
    static constexpr int SearchedAlone = 16384;
    static constexpr int SharedFrom = 65536;
    static constexpr int SharedStretch = 8192;
    QThreadPool m_workers;
};

// The first row from `start` on (direction +1) or back (direction -1),
// wrapping around the ends, whose record matches `text` (findtext.h);
// `start` itself is looked at first. -1 when no row does or `text` is
// empty. With a `summary` that follows the book, records that cannot match
// are passed over unread, and a text typed on from the one before reads
// only the records that may still match; the result is the same.
int findRecordRow(const RecordBook& book, const FindText& text, int start, int direction,
                  FindSummary* summary = nullptr);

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
    FindSummary& summary() { return m_summary; }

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
    // What search() last looked for.
    QString m_typed;
    FindText m_text;
    bool m_nothingFound = false;
};
