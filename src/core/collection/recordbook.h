#pragma once

// The record book: the ordered records and the selected one. The book owns
// its records; the name list is a view of it. The records are kept as bytes
// in one arena, so a book of 100,000 records costs little more than its data
// file; only the rows on show are decoded for display.

#include "core/files/safefile.h"
#include "core/formats/recordfile.h"

#include <QAbstractListModel>
#include <memory>
#include <optional>
#include <vector>

class QItemSelectionModel;

class RecordBook : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int NameRole = Qt::UserRole + 1;    // the name's bytes
    static constexpr int AddressRole = Qt::UserRole + 2; // the address's bytes

    explicit RecordBook(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // The display text is the decoded name.
    QVariant data(const QModelIndex& index, int role) const override;

    int count() const;
    QByteArray name(int index) const;    // empty out of range
    QByteArray address(int index) const; // empty out of range
    // The bytes of a name or address without a copy; valid until the next
    // change of the book. Empty out of range.
    QByteArrayView nameView(int index) const;
    QByteArrayView addressView(int index) const;
    QList<Record> records() const;
    // How many records bear the name `name`.
    int countOf(QByteArrayView name) const;
    // Writes the data file's bytes for the book (recordFileBytes) to `fd`
    // straight from the book's own bytes: lines that lie one after the other
    // there, as those of the file read, go out as one piece. False, with
    // errno set, when the write failed.
    bool writeLines(int fd) const;

    int selectedIndex() const;        // -1 for none
    void setSelectedIndex(int index); // highlight only; selectedByUser is not raised
    QByteArray selectedName() const { return name(selectedIndex()); }
    QByteArray selectedAddress() const { return address(selectedIndex()); }
    // The selection, shared with the views of the book.
    QItemSelectionModel* selection() const { return m_selection; }

    void append(const QByteArray& name, const QByteArray& address);
    // Records from `index` on move down; the selected record stays selected.
    void insert(int index, const QByteArray& name, const QByteArray& address);
    void setName(int index, const QByteArray& name);
    void setAddress(int index, const QByteArray& address);
    // When it was the selected record, nothing is selected afterwards.
    void remove(int index);
    void clear();
    // Replaces all records with the lines of a record file, which the book
    // shares until its first change.
    void resetToFile(std::shared_ptr<const IndexedRecordFile> file);

    // The records as they stand, to put back when a change cannot be saved.
    // Cheap: the bytes are shared, not copied.
    struct Saved {
        QByteArray arena;
        std::vector<RecordSpans> records;
        std::shared_ptr<const IndexedRecordFile> lines;
    };
    Saved save() const;
    // The records of a saved state, in order; safe on any thread.
    static QList<Record> recordsOf(const Saved& saved);
    // Puts back the records of `saved` and selects `selected` (highlight
    // only, as setSelectedIndex).
    void putBack(const Saved& saved, int selected);

signals:
    // A view of the book selected a record: the user did. Changes made
    // through the book itself (setSelectedIndex, adding and removing
    // records) do not raise it.
    void selectedByUser();

private:
    RecordSpans spansAt(int row) const;
    QByteArray textAt(TextSpan span) const;
    void detach();
    TextSpan store(const QByteArray& text);
    void compact();

    QItemSelectionModel* m_selection;
    int m_ownChange = 0;
    QByteArray m_arena;
    std::vector<RecordSpans> m_records;
    std::shared_ptr<const IndexedRecordFile> m_lines; // set until the first change

public:
    // Moves the record at `from` so that it ends at row `to`, as the model's
    // own move (beginMoveRows): the views and the selection follow the
    // record. False, with nothing changed, when a row is out of range or the
    // two are the same.
    bool moveRecord(int from, int to);
    // Puts the records in a new order: row i takes the record that stood at
    // row order[i]. The selected record stays selected; the views start
    // afresh, as after a reset. False, with nothing changed, when `order`
    // is not an order of all the rows.
    bool reorder(const std::vector<int>& order);
};

// Starts reading and indexing the data file on a worker thread, so that
// LoadRecordBook finds the work done. The file is read again there if it
// has changed meanwhile. Claims the run directory (claimRunDirectory, which
// settles a step left half done) on another thread, which start-up waits
// for only when a step's journal is there. Call at most once, from the
// thread that runs main(), before the application object is made: Qt takes
// that thread for its main thread.
void prefetchRecordBook();

// Fills the book from the data file. A missing or unreadable file leaves it
// empty, without a message, and creates nothing.
void LoadRecordBook(RecordBook& book);

// Writes the whole book as it stands to the data file (by default the run
// directory's): atomically, or in place when the run directory takes no new
// files. False on failure, with errno telling why; the file is then as it
// was.
bool RewriteRecordFile(const RecordBook& book, const QString& file);
// The data file's bytes for the book, as RewriteRecordFile writes them.
QByteArray recordFileBytes(const RecordBook& book);
bool RewriteRecordFile(const RecordBook& book);
// The same bytes as RewriteRecordFile's content (RecordBook::writeLines),
// and all of them at once, for writers of the file; both read the book as it
// stands when called.
ContentWriter recordFileWriter(const RecordBook& book);
WholeContent wholeRecordFile(const RecordBook& book);

// Adds one record line at the end of the data file. False on failure, with
// errno telling why; the file is then as it was.
bool AppendRecordLine(const QByteArray& name, const QByteArray& address);

// The cached preview image of a name, or nothing for a name that cannot name
// a file inside the cache folder.
std::optional<QString> CachedImagePath(const QByteArray& name);
