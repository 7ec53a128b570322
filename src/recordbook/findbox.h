#pragma once

// The find box over the bottom edge of the name list: as its text changes,
// the first record at or after the selected one whose name or address holds
// the text is selected, as a user's selection. Enter, F3 and Down go to the
// next match, Shift+F3 and Up to the previous one, wrapping at the ends.
// Esc or a click elsewhere closes it. When nothing matches the text turns
// red and the selection stays.

#include <QByteArray>
#include <QByteArrayView>
#include <QLineEdit>

class RecordBook;
class RecordListBox;

// Whether `text` holds `needle`, both GBK bytes. Steps by characters, so the
// second byte of a double-byte character never starts or ends a match; ASCII
// letters match without regard to case, double-byte characters exactly.
// Takes time linear in the text and the needle, whatever they hold.
bool GbkContainsIgnoringCase(QByteArrayView text, QByteArrayView needle);

// The first row from `start` on (direction +1) or back (direction -1),
// wrapping around the ends, whose name or address holds `needle`; `start`
// itself is looked at first. -1 when no row does or `needle` is empty.
int FindRecordRow(const RecordBook& book, const QByteArray& needle, int start, int direction);

// The work the two searches above have done so far in this process: needle
// characters compared and text bytes scanned. Tests bound a search's work
// with it.
quint64 FindSearchSteps();

class FindBox : public QLineEdit {
    Q_OBJECT
public:
    // Lies inside `names`, the name list of `book`.
    FindBox(RecordListBox* names, const RecordBook& book);
    ~FindBox() override;

    // Shows the box with the focus in it. With `initial` the text is
    // replaced by it (and searched); else the text stays, all selected.
    void open(const QString& initial = QString());
    void close();

    void findNext();
    void findPrevious();
    // The last search found nothing (the text shows red).
    bool nothingFound() const { return m_nothingFound; }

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
    bool m_nothingFound = false;
};
