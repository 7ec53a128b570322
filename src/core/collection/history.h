#pragma once

// The collection's history: one step per command, each able to take its
// change back and to make it again, exactly.
//
// A step is data: the changes one command made, in order. A change of the
// records holds the change of the book with its inverse (BookChange, which
// touches the book alone) and what the data file held before and after it;
// a change of a picture holds where the other version of the picture is
// kept (in the trash) and what the picture file held. Undo takes a step's
// changes back, last first, and gathers their file work into one FileStep,
// which moves the pictures and writes the data file whole or not at all;
// redo makes them again. When any of it cannot be done, book, data file and
// pictures stay as they were and the error says why.
//
// The steps are read through a const view (count, texts, each step); only
// the history itself adds, takes and drops them.

#include "core/collection/changeresult.h"
#include "core/collection/offloop.h"
#include "core/collection/recordbook.h"
#include "core/files/safefile.h"
#include "core/storage/filestep.h"
#include "core/storage/picturecache.h"
#include "core/storage/trash.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// What the data file holds, as far as the history needs to know it to put
// its bytes back: the book written out as RewriteRecordFile writes it, or
// other bytes (a file written elsewhere; `exists` false when there is no
// file).
struct FileState {
    enum class Kind { Unknown, AsBook, Bytes } kind = Kind::Unknown;
    bool exists = true;
    QByteArray bytes;

    static FileState asBook() { return {Kind::AsBook, true, {}}; }
};

// -- Changes of the book -----------------------------------------------------
// Each is made again by applyToBook(change, book, false) and taken back by
// applyToBook(change, book, true), on the book alone.

struct BookInsert { // a record added at `row`
    int row = -1;
    Record record;
};
struct BookEdit { // the record at `row` given a new name and address
    int row = -1;
    Record before;
    Record after;
};
struct BookRemove { // the record at `row` removed
    int row = -1;
    Record record;
};
struct BookMove { // the record at `from` moved to row `to`
    int from = -1;
    int to = -1;
};
struct BookImport { // records added at rows 0 .. n - 1
    QList<Record> records;
};
struct BookReorder { // row i took the record of row order[i]
    std::vector<int> order;
};
struct BookRemoveRows { // the records at `rows` (ascending) removed
    std::vector<int> rows;
    QList<Record> records;
};
struct BookEditAddresses { // the records at `rows` (ascending) given new addresses
    std::vector<int> rows;
    QList<QByteArray> before;
    QList<QByteArray> after;
};
using BookChange = std::variant<BookInsert, BookEdit, BookRemove, BookMove, BookImport, BookReorder,
                                BookRemoveRows, BookEditAddresses>;

void applyToBook(const BookChange& change, RecordBook& book, bool back);

// -- The changes of a step ---------------------------------------------------

// Records changed, with what the data file held before and after.
struct RecordsChange {
    BookChange book;
    FileState fileBefore;
    FileState fileAfter = FileState::asBook();
    // Lines added to the file (an import): the file after is the file before
    // with `addedSize` bytes inserted at `addedAt`; -1 when not known.
    qsizetype addedAt = -1;
    qsizetype addedSize = 0;
};

// The data file's bytes of one side of a records change, without the book:
// nothing when they follow from the book alone.
std::optional<QByteArray> fileBytesOf(const RecordsChange& change, bool back);

// A kept copy of a file, aside for a step. Where it is not in the trash (a
// scratch copy), it is removed once nothing can bring it back any more:
// when this object goes.
class KeptCopy {
public:
    KeptCopy() = default;
    KeptCopy(std::optional<KeptFile> file) : m_file(std::move(file)) {}
    KeptCopy(KeptCopy&& other) noexcept : m_file(std::exchange(other.m_file, std::nullopt)) {}
    KeptCopy& operator=(KeptCopy&& other) noexcept;
    ~KeptCopy();

    explicit operator bool() const { return m_file.has_value(); }
    const KeptFile* operator->() const { return &*m_file; }
    const KeptFile& operator*() const { return *m_file; }
    // Lets go of the file without removing it (it moved on).
    void release() { m_file.reset(); }

private:
    std::optional<KeptFile> m_file;
};

// A picture file and the other version of it, kept aside: undo and redo
// swap the two. Either may be missing (a picture added, a picture removed).
struct PictureSwap {
    QString path;
    QByteArray name;     // the record's name
    bool header = false; // title.jpg
    KeptCopy kept;
    FileIdentity expected; // what `path` holds while this side is current
};

// A picture that followed its record's new name.
struct PictureRename {
    QString from;
    QString to;
    QByteArray fromName;
    QByteArray toName;
    FileIdentity identity;
};

// The data file that a restore put in place, before and after it (other
// bytes than the book writes): the book shows the file's records once the
// file is in place.
struct DataFileRestore {
    FileState fileBefore;
    FileState fileAfter;
};

// save.ini of a restore, before and after it (nothing: no file).
struct SettingsRestore {
    std::optional<QByteArray> before;
    std::optional<QByteArray> after;
};

using StepChange =
    std::variant<RecordsChange, PictureSwap, PictureRename, DataFileRestore, SettingsRestore>;

// The name of the folder in the trash that holds the pictures a step took
// away together: the step's text and the time, "导入记录包 2027-01-01 01.21.51".
QString keptGroupLabel(const QString& stepText);

// The book shows the records of a data file's bytes, nothing selected.
void showInBook(RecordBook& book, const QByteArray& data);

struct HistoryStep {
    QString text;
    std::vector<StepChange> changes;
    int selectedBefore = -1;
    int selectedAfter = -1;

    // What the data file must hold for an undo (`back`) or redo of the
    // step: the state after its last change of the data file, or before its
    // first. None when the step leaves the data file alone.
    const FileState* dataFileExpected(bool back) const;
    // True when the step's data file bytes are known without the book (an
    // import): its file work may run off the event loop, the book changing
    // once the files are as the step leaves them.
    bool bookAfterFiles() const;
};

// -- The history -------------------------------------------------------------

class History : public QObject {
    Q_OBJECT
public:
    // At least this many steps are kept; the oldest go beyond.
    static constexpr int Limit = 100;

    // The history of the collection of `book` in the run folder `runFolder`.
    History(RecordBook& book, const QString& runFolder, QObject* parent = nullptr);
    ~History() override;

    // -- The steps, as the menus read them ----------------------------------
    int count() const { return int(m_steps.size()); }
    // The steps done: those before the index can be undone, the others redone.
    int index() const { return m_index; }
    bool canUndo() const { return m_index > 0; }
    bool canRedo() const { return m_index < count(); }
    QString undoText() const { return canUndo() ? m_steps[size_t(m_index - 1)]->text : QString(); }
    QString redoText() const { return canRedo() ? m_steps[size_t(m_index)]->text : QString(); }
    const HistoryStep& step(int i) const { return *m_steps[size_t(i)]; }

    // -- Recording ----------------------------------------------------------
    // Collects what one operation changed; when it goes, that is one step
    // of the history named `text`, or part of the open group. Nothing is
    // recorded while a step is taken back or made again.
    class Recording {
    public:
        Recording(History& history, const QString& text);
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;
        void add(StepChange change) { m_changes.push_back(std::move(change)); }
        const QString& text() const { return m_text; }

    private:
        History& m_history;
        QPointer<History> m_alive; // a handler may end the program meanwhile
        QString m_text;
        int m_selectedBefore;
        std::vector<StepChange> m_changes;
    };
    // Operations between these two make one step named `text` (a batch
    // capture run). Pairs may nest; the outermost names the step.
    void beginGroup(const QString& text);
    void endGroup();
    // A step is taken back or made again, an operation runs or a group is
    // open: no undo or redo may start.
    bool busy() const { return m_stepping || m_operating > 0 || m_group; }
    // The changes begun so far: operations, groups, undo and redo, and
    // those the collection counts of its own (changeBegins()).
    quint64 changesBegun() const { return m_changesBegun; }
    void changeBegins() { ++m_changesBegun; }

    // -- The data file ------------------------------------------------------
    // Its state before a change of the book: the one known, while the file
    // is still the one it was known for (its identity); otherwise read.
    FileState fileStateNow();
    // The same before a change of the records that writes the data file
    // (`step`), checked: the file must be the one the history last wrote or
    // read (its identity), or read as the book (its records, in order).
    // Otherwise another program changed it, and it is never written over:
    // DataFileChanged. DataFileNotSaved when it cannot be read.
    ChangeError checkFileBefore(const Recording& step, FileState* state);
    // Right before that change writes the file: DataFileChanged when it is
    // no longer the one checked (another program wrote it meanwhile).
    ChangeError checkFileStill(const Recording& step) const;
    // The state after an append to a file in `before`; `atBookEnd` when the
    // book took the records at its end too.
    FileState stateAfterAppend(const FileState& before, bool atBookEnd) const;
    // The data file now holds `state`; nothing known, for a state not given.
    void fileWritten(const FileState& state);
    void forgetFileState() { m_file = {}; }
    // The book was read from the data file, which held `bytes` while its
    // identity was `identity`: the first look at the file takes them rather
    // than reading it again, while it is that file still.
    void fileRead(const QByteArray& bytes, const FileIdentity& identity);

    // -- Pictures kept for a step ------------------------------------------
    // Moves the picture at `path` (of record `name`; empty for the header
    // picture) out of the way for the step: its bytes in `previous`.
    PictureResult keepPicture(const QString& path, const QByteArray& name, Recording& step);
    // Writes a new picture at `path` through `write`, the one there before
    // kept for the step.
    PictureResult replacePicture(const QString& path, const QByteArray& name,
                                 const std::function<bool()>& write, Recording& step);
    // The file work of taking the file at `path` out of its place for a
    // step, added to `files`: into the trash, or else into the kept folder.
    // Where it goes; nothing, with errno set, when it cannot go anywhere.
    std::optional<KeptFile> planKeep(const QString& path, FileStep& files);
    // The file work of bringing the file at `from` to `to` (free), added to
    // `files`: a rename, or across file systems a copy staged beside `to`,
    // `from` then dropped when `dropSource`. False, with errno set, when the
    // copy could not be made.
    static bool planMoveTo(const QString& from, const QString& to, FileStep& files,
                           bool dropSource);
    // What a FileStep's failure means to the user.
    static ChangeError stepFailed(const FileStep::Failure& failure);
    // Where kept files wait when no trash serves, for work on another
    // thread (a restore), which may outlive the history.
    std::shared_ptr<KeptFolder> keptFolder() const { return m_kept; }

    // -- Undo and redo ------------------------------------------------------
    // Takes the last step back, or makes the next one again: the data file's
    // bytes, the pictures and the selection as they were after (before) it.
    // When it cannot be done (a picture was changed meanwhile, its copy in
    // the trash is gone, a write failed), everything stays as it is and the
    // error says why; the history does not move. The data file must be as
    // the step left it: DataFileChanged when another program changed it
    // meanwhile. OutOfRange when there is nothing to undo (redo); Cancelled
    // while busy(). With `carryOn`, a step whose data file bytes are known
    // without the book (bookAfterFiles(): a restore, pictures, an import)
    // does that work on a thread of its own, the book following once the
    // files are done, and `carryOn(done, total)` is asked meanwhile, every few
    // milliseconds; false stops it, and everything stays as it was
    // (Cancelled). `carryOn` may end the history: it waits for the work.
    ChangeError undo(const WorkProgress& carryOn = {});
    ChangeError redo(const WorkProgress& carryOn = {});
    // Takes the newest step done back on the book alone and drops it, with
    // every step after it: for a step whose files were never written. False
    // when there is none.
    bool dropNewest();
    // Forgets every step (a new book), and what it knew of the data file.
    void clear();
    // For measurements: runs when an undo or redo is about to write the
    // data file (after the book has changed, before the pictures move); on
    // the step's own thread when it runs off the event loop.
    void setWriteProbe(std::function<void()> probe) { m_writeProbe = std::move(probe); }

signals:
    // Steps were added, taken back, made again or dropped.
    void changed();
    // An undo or redo changed the book and the data file holds it.
    void recordsChanged();
    // An undo or redo moved a picture of the cache.
    void pictureChanged(const QByteArray& name);
    // An undo or redo changed the header picture.
    void headerPictureChanged();
    // An undo or redo changed save.ini.
    void settingsChanged();

private:
    class StepWork;
    void push(std::unique_ptr<HistoryStep> step);
    ChangeError stepThrough(bool back, const WorkProgress& carryOn);
    ChangeError apply(HistoryStep& step, bool back);
    // True when the data file holds what `state` says (the book as it is
    // now, for AsBook).
    bool fileIs(const FileState& state) const;
    // True while the data file is the one last written or read, holding
    // `state` then.
    bool fileKnownToHold(const FileState& state) const;
    // The data file's bytes now (of identity `identity`): those the book
    // was read from while it is the same file, otherwise read. False, with
    // errno set, when it cannot be read.
    bool bytesNow(const FileIdentity& identity, QByteArray* bytes);
    // The data file `stepText` would have written over another program's
    // change of.
    ChangeError changedElsewhere(const QString& stepText, bool takenBack, bool redo) const;
    // A second copy of the file at `path` where a step keeps it (a second
    // name, or a copy); nothing, with errno set, when none can be made.
    std::optional<KeptFile> keepCopyOf(const QString& path);
    QString dataFile() const;

    RecordBook& m_book;
    QString m_folder;
    std::vector<std::unique_ptr<HistoryStep>> m_steps;
    int m_index = 0;
    std::unique_ptr<HistoryStep> m_group; // the step that beginGroup opened
    int m_groupDepth = 0;
    bool m_stepping = false;
    int m_operating = 0; // operations under way (their rewrite lets input run)
    quint64 m_changesBegun = 0;
    // Shared with the thread of a restore, which may outlive the history.
    std::shared_ptr<KeptFolder> m_kept;
    // An undo or redo at work on a thread of its own.
    OffLoopWork m_offLoop;
    FileState m_file;
    FileIdentity m_fileIdentity; // of the data file when m_file was known
    // What the book was read from, until the first look at the file (the
    // book may let go of the bytes after that).
    QByteArray m_readBytes;
    FileIdentity m_readIdentity;
    std::function<void()> m_writeProbe;
};
