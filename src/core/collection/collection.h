#pragma once

// The collection: everything of the user's that the program keeps in its run
// directory, owned in one place.
//
// - the record book (RecordBook), the list model the windows show;
// - the data file AvatarDate.vrk, which always holds what the book holds;
// - the picture cache, images/<name>.jpg (PictureCache);
// - the settings file save.ini (the page offsets);
// - the header picture title.jpg;
// - the run folder they all live in.
//
// Every change to the user's data is one named operation of Collection.
// Windows and panels ask, then show the answer: they never write a file
// themselves, and they never change the book behind the collection's back.
//
// Each operation returns a ChangeResult. `status` says whether it was done
// and, if not, what stopped it; `error` is the errno of a failed write. When
// the data file cannot be written the book is put back as it was, so the
// book never differs from the file without the result saying so; message()
// gives the words to show. What the change replaced or removed (the record
// and its row, a picture's old bytes) comes back in the result too, enough
// to take the change back later.

#include "core/collection/offloop.h"
#include "core/collection/recordbook.h"
#include "core/formats/ziparchive.h"
#include "core/storage/filestep.h"
#include "core/storage/picturecache.h"

#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class KeptFolder;
class QUndoStack;
struct KeptFile;

struct ChangeResult {
    enum class Status {
        Done,
        OutOfRange,       // no record at the row given
        BadName,          // the name cannot name a picture file
        DataFileNotSaved, // the data file could not be written; the book is as before
        PictureFailed,    // a picture (or the header picture) could not be written or removed
        SettingNotSaved,  // save.ini could not be written
        Cancelled,        // the caller stopped it; everything is as before
        // Undo and redo: a picture the step left is no longer as it left it.
        PictureChanged,
        // Undo and redo: the file kept aside (in the trash) is gone.
        KeptFileGone,
        // A package's picture could not be put into the cache folder.
        PicturesNotStored,
        // The package could not be written; `archive` says how it ended.
        PackageNotWritten,
        // A restore: the version is damaged (`reason` says how), or the
        // files as they were could not be kept in a version first.
        VersionDamaged,
        VersionNotKept,
        // Undo and redo: the data file is no longer as the step left it
        // (another program changed it).
        DataFileChanged,
    };
    Status status = Status::Done;
    int error = 0; // errno of the failed write

    // The rows concerned: the record added, edited or removed is at `row`;
    // a move went from `row` to `to`.
    int row = -1;
    int to = -1;
    // The record as it was before an edit or a removal.
    Record before;
    // What happened to the picture the change touched (edit, removal,
    // capture, import, picture deletion, header picture), with the bytes it
    // replaced or removed. Done with nothing in `previous` when none.
    PictureResult picture;
    // Edit: the picture followed the record's new name.
    bool pictureRenamed = false;
    // Records added by an import (at rows 0 .. imported - 1).
    int imported = 0;
    // How writing a package ended (PackageNotWritten: Failed or BadArguments).
    ArchiveResult archive = ArchiveResult::Done;
    // VersionDamaged: what is wrong with the version, in words.
    QString reason;
    // PackageNotWritten: the files of the cache folder that no package can
    // carry, when they stopped it.
    QStringList unfitNames;

    bool ok() const { return status == Status::Done; }
    // What to tell the user when the change was not done; empty when it was
    // or when nothing is to be said (Cancelled).
    QString message() const;
    QString dataFile; // the file a DataFileNotSaved result is about

    // An undo or redo that could not be done: the step's text, which of the
    // two, and the picture file concerned.
    QString stepText;
    bool redo = false;
    QString file;
};

class Collection : public QObject {
    Q_OBJECT
public:
    // The collection of the run directory `runFolder` (by default the
    // program's own, paths::runDirectory()). Nothing is read until load().
    explicit Collection(QObject* parent = nullptr);
    Collection(const QString& runFolder, QObject* parent);
    ~Collection() override;

    QString runFolder() const { return m_folder; }
    QString dataFile() const;
    QString settingsFile() const;
    QString headerPicturePath() const;
    // The journal of a step of several files (FileStep).
    QString journalFile() const;

    RecordBook& book() { return m_book; }
    const RecordBook& book() const { return m_book; }
    PictureCache& pictures() { return m_pictures; }
    const PictureCache& pictures() const { return m_pictures; }

    // Fills the book from the data file. A missing or unreadable file leaves
    // it empty and creates nothing.
    void load();
    // Reads the data file again, as it stands now (another program changed
    // it): the book becomes the file's, nothing is selected, and the history
    // starts anew.
    void reload();

    // Runs before each whole rewrite of the data file (edit, remove, move),
    // after the book was changed and before it is written out: the windows
    // let pending input run there. A handler that changes the book meanwhile
    // is written along with it.
    void setBeforeRewrite(std::function<void()> hook) { m_beforeRewrite = std::move(hook); }

    // -- Records --------------------------------------------------------
    // A name is taken when its cached picture exists.
    bool nameIsTaken(const QByteArray& name) const { return m_pictures.exists(name); }

    // Adds a record at the end: one line appended to the data file.
    ChangeResult add(const QByteArray& name, const QByteArray& address);
    // Gives the record at `row` a new name and address. Once the file holds
    // the change, the old name's picture is removed when
    // `deleteOldPicture`, and otherwise follows the new name (unless a
    // picture of that name is already there).
    ChangeResult edit(int row, const QByteArray& name, const QByteArray& address,
                      bool deleteOldPicture);
    // Removes the record at `row`; once the file holds it, its picture goes
    // too when no other record has that name.
    ChangeResult remove(int row);
    // Moves the record at `from` to row `to`; the selection follows it.
    // `stepText` names the step in the history ("移动记录" when empty: a
    // drag).
    ChangeResult move(int from, int to, const QString& stepText = {});
    // Sorts the book by name in the order Chinese readers expect
    // (sortedNameOrder), equal names keeping their order: one rewrite of the
    // data file, the selection following its record. A book in that order
    // already stays as it is: nothing is written, no step is made.
    ChangeResult sortByName();
    // Removes the records at `rows` (each once, in any order) with one
    // rewrite of the data file, as one step `stepText` ("删除记录" when
    // empty). Once the file holds it, the picture of each name that no
    // record left bears goes too (PictureFailed, with `file` and `error`,
    // when one could not). OutOfRange, with nothing changed, for a row that
    // is not in the book.
    ChangeResult removeRecords(const QList<int>& rows, const QString& stepText = {});
    // Gives the record at each row of `addresses` its new address, with one
    // rewrite of the data file, as one step `stepText` ("修改地址" when
    // empty). Names and pictures stay.
    ChangeResult editAddresses(const QList<std::pair<int, QByteArray>>& addresses,
                               const QString& stepText = {});

    // Adds the records of a package, each at the row after the ones added
    // before it (row 0 first). After each record `carryOn(done, total)` is
    // asked; false stops the import, and the book is as before. Once the
    // last record is in the book, their lines reach the end of the data file
    // in one write (withRecordLinesAdded); a failed write takes the book
    // back too.
    ChangeResult importRecords(const QList<Record>& records,
                               const std::function<bool(int done, int total)>& carryOn = {});

    // -- Record packages ------------------------------------------------
    // Imports the package unpacked in `unpackedFolder`: its records are
    // added as importRecords() adds them, with `carryOn` asked after each;
    // then its pictures go into the cache folder (packagePictureNames; each
    // one they replace goes to the trash) and the lines into the data file,
    // as one FileStep: after a kill at any moment the next start finds the
    // collection as before the import or as after it. A stop or a failure
    // leaves everything as before. PicturesNotStored when a picture could not
    // be put in place (`error` says why). `carryOn` may destroy the
    // collection; nothing has been written then.
    ChangeResult importPackage(const QString& unpackedFolder,
                               const std::function<bool(int done, int total)>& carryOn = {});
    // Writes the cache folder, with the data file as the package's record
    // file beside its pictures, into the package `target` (CompressFolder),
    // leaving out scratch names. Cancelled when `progress` answered false;
    // PackageNotWritten with `archive` saying how otherwise, also when the
    // data file exists but cannot be read (a package without it could not
    // be imported), and with `unfitNames` when names stopped it.
    ChangeResult exportPackage(const QString& target, const ZipProgress& progress = {});

    // -- Pictures -------------------------------------------------------
    // A capture of the live page (BMP file bytes) saved as the picture of
    // `name`.
    ChangeResult saveCapture(const QByteArray& name, const QByteArray& bmp);
    // The picture file `source`, converted to JPEG, as the picture of `name`.
    // A failed conversion's code (namespace converter) is in `error`.
    ChangeResult importPicture(const QByteArray& name, const QString& source);
    // Removes the picture of `name`. A picture that was not there counts as
    // removed.
    ChangeResult deletePicture(const QByteArray& name);

    // -- Header picture -------------------------------------------------
    ChangeResult changeHeaderPicture(const QByteArray& jpeg);
    // Moves the picture file `chosen` into place as the header picture
    // (moveFileIntoPlace): the chosen file leaves its place, and a failure
    // leaves both files as they were. `previous` holds the picture replaced.
    ChangeResult moveHeaderPicture(const QString& chosen);
    // Removes the own header picture, so the built-in one shows again.
    ChangeResult restoreHeaderPicture();

    // -- History --------------------------------------------------------
    // Each operation above that changed something (all but setPageOffset)
    // is one step of the history, named as the command is in the menus
    // ("删除记录"). The stack gives the texts and whether there is anything
    // to undo or redo; move its index only through undo() and redo().
    // Pictures that a step removes or replaces go to the desktop's trash
    // (trash.h), whence undo brings them back.
    QUndoStack* history() const { return m_history; }
    // Takes the last step back, or makes the next one again: the data file's
    // bytes, the pictures and the selection as they were after (before) it.
    // When it cannot be done (a picture was changed meanwhile, its copy in
    // the trash is gone, a write failed), everything stays as it is and the
    // result says why; the history does not move. The data file must be as
    // the step left it: DataFileChanged when another program changed it
    // meanwhile (reload() reads it again). OutOfRange when there is nothing
    // to undo (redo); Cancelled while a group is open. The files of a step
    // change as one FileStep, whole or not at all. With `carryOn`, a step of
    // files alone (a restore, pictures) does that work on a thread of its
    // own, and `carryOn(done, total)` is asked meanwhile, every few
    // milliseconds; false stops it, and everything stays as it was
    // (Cancelled).
    ChangeResult undo(const std::function<bool(qint64 done, qint64 total)>& carryOn = {});
    ChangeResult redo(const std::function<bool(qint64 done, qint64 total)>& carryOn = {});
    // Operations between these two make one step named `text` (a batch
    // capture run). Pairs may nest; the outermost names the step.
    void beginStep(const QString& text);
    void endStep();
    // For measurements: runs when an undo or redo is about to write the
    // data file (after the book has changed, before the pictures move); on
    // the step's own thread when it runs off the event loop.
    void setHistoryWriteProbe(std::function<void()> probe) {
        m_historyWriteProbe = std::move(probe);
    }

    // -- Settings -------------------------------------------------------
    // The page offsets as save.ini holds them, as text ("" when missing).
    QByteArray pageOffset(bool vertical) const;
    ChangeResult setPageOffset(bool vertical, const QByteArray& text);

    // -- Versions -------------------------------------------------------
    // Makes the data file, save.ini and the pictures what the version
    // `name` of the run folder's versions (versionstore.h) holds, as one
    // step of the history ("恢复以前的版本"). The files as they were are kept
    // in a version first. The work runs on a thread of its own;
    // `carryOn(done, total)` is asked meanwhile, every few milliseconds
    // (false stops it, and everything goes back as it was). A damaged
    // version changes nothing (VersionDamaged); the files change as one
    // FileStep, so a restore that cannot finish leaves them as they were.
    // Cancelled while another change is under way.
    ChangeResult restoreVersion(const QString& name,
                                const std::function<bool(qint64 done, qint64 total)>& carryOn = {});
    // The changes begun so far (operations, undo and redo, settings), and
    // whether one is under way now: what a version of the files being kept
    // meanwhile needs to know to hold one state of them.
    quint64 changesBegun() const { return m_changesBegun; }
    bool changing() const { return m_operating > 0 || m_stepping || m_groupDepth > 0; }

signals:
    // The book changed through one of the operations above and the file
    // holds the change.
    void recordsChanged();
    // A picture of the cache was written, renamed or removed.
    void pictureChanged(const QByteArray& name);
    // The header picture was changed by an undo or redo.
    void headerPictureChanged();
    // save.ini was written.
    void settingsChanged();

private:
    struct Change;
    struct RecordsChange;
    struct RecordsBatch;
    struct PictureSwap;
    struct PictureRename;
    struct VersionData;
    struct VersionSettings;
    class Step;
    class Recorder;
    // What the data file holds, as far as the history needs to know it to
    // put its bytes back: the book written out as RewriteRecordFile writes
    // it, or other bytes (a file written elsewhere; `exists` false when
    // there is no file).
    struct FileState {
        enum class Kind { Unknown, AsBook, Bytes } kind = Kind::Unknown;
        bool exists = true;
        QByteArray bytes;
    };
    // The data file's state before a change of the book: the one known,
    // while the file is still the one it was known for; otherwise read.
    FileState fileStateNow();
    // The state after an append to a file in `before`; `atBookEnd` when
    // the book took the records at its end too.
    FileState stateAfterAppend(const FileState& before, bool atBookEnd) const;
    // The data file now holds `state`.
    void fileWritten(const FileState& state);
    // True when the data file holds what `state` says (the book as it is
    // now, for AsBook).
    bool fileIs(const FileState& state) const;
    ChangeResult stepThrough(bool back, const std::function<bool(qint64, qint64)>& carryOn);
    void forgetHistory();
    // Records a saved rewrite of the book (kind: RecordsChange::Kind; the
    // new order of a sort).
    void recordRewrite(Recorder& step, int kind, int row, int to, const Record& before,
                       const Record& after, const FileState& fileBefore,
                       std::vector<int> order = {});
    // Moves the picture at `path` (of record `name`; empty for the header
    // picture) out of the way for a step: its bytes in `previous`.
    PictureResult keepPicture(const QString& path, const QByteArray& name, Recorder& step);
    // Writes a new picture at `path` through `write`, the one there before
    // kept for the step.
    PictureResult replacePicture(const QString& path, const QByteArray& name,
                                 const std::function<bool()>& write, Recorder& step);
    // The file work of taking the file at `path` out of its place for a
    // step, added to `files`: into the trash, or else into the kept folder.
    // Where it goes; nothing, with errno set, when it cannot go anywhere.
    std::optional<KeptFile> planKeep(const QString& path, FileStep& files);
    // A second copy of the file at `path` where a step keeps it (a second
    // name, or a copy); nothing, with errno set, when none can be made.
    std::optional<KeptFile> keepCopyOf(const QString& path);
    // The file work of bringing the file at `from` to `to` (free), added to
    // `files`: a rename, or across file systems a copy staged beside `to`,
    // `from` then dropped when `dropSource`. False, with errno set, when the
    // copy could not be made.
    bool planMoveTo(const QString& from, const QString& to, FileStep& files, bool dropSource);
    // What a FileStep's failure means to the user.
    ChangeResult stepFailed(const FileStep::Failure& failure) const;
    // The import of `records`, with the pictures `pictures` of the folder
    // `folder` (see importPackage).
    ChangeResult importInto(const QList<Record>& records, const QString& folder,
                            const QStringList& pictures,
                            const std::function<bool(int, int)>& carryOn);

    // Writes the whole book to the data file. On failure the book is put
    // back to `before` and `selectedAfter(now)` gives the row, in the book put
    // back, of the record selected now.
    ChangeResult rewrite(const RecordBook::Saved& before,
                         const std::function<int(int now)>& selectedAfter);
    ChangeResult notSaved(int error) const;

    QString m_folder;
    std::function<void()> m_beforeRewrite;
    std::function<void()> m_historyWriteProbe;
    RecordBook m_book;
    PictureCache m_pictures;
    QUndoStack* m_history;
    // Shared with the thread of a restore, which may outlive the collection.
    std::shared_ptr<KeptFolder> m_kept;
    // An undo or redo at work on a thread of its own.
    OffLoopWork m_offLoop;
    FileState m_file;
    FileIdentity m_fileIdentity;   // of the data file when m_file was known
    std::unique_ptr<Step> m_group; // the step that beginStep opened
    int m_groupDepth = 0;
    bool m_stepping = false;
    int m_operating = 0; // operations under way (their rewrite lets input run)
    quint64 m_changesBegun = 0;
};

// Moves the file `source` to `target`, replacing a file already there, so
// that a failure leaves both as they were. A second copy of the file is
// made under a scratch name beside `target` (a hard link, or a copy across
// file systems) and takes the place of `target` in one step; the source is
// removed last, and when it cannot be, the old `target` comes back. The
// scratch file never holds the only copy of anything. `source` naming
// `target` itself succeeds and changes nothing. False when it could not be
// moved; a folder at `target` is never replaced.
bool moveFileIntoPlace(const QString& source, const QString& target);
