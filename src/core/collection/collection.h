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
// Each operation returns a ChangeResult (changeresult.h): whether it was
// done and, if not, what stopped it, and what it did. The book and the
// pictures are read through const access only.
//
// Selecting a record is no change of the user's data: the selection is the
// windows' (RecordBook::selection(), shared by the views), and select()
// sets it for them.

#include "core/collection/changeresult.h"
#include "core/collection/history.h"
#include "core/collection/recordbook.h"
#include "core/formats/ziparchive.h"
#include "core/storage/picturecache.h"

#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class QAbstractItemModel;
struct ImportedFiles;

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

    const RecordBook& book() const { return m_book; }
    const PictureCache& pictures() const { return m_pictures; }
    // The book as the item model of the views that show it (the name list,
    // the gallery). Through it a view reads the records and shares the
    // selection; the model takes no edits (setData, moveRows and the like
    // change nothing).
    QAbstractItemModel* recordModel() { return &m_book; }
    // Selects the record at `row` for the windows (-1: none), as the book's
    // own selections are: RecordBook::selectedByUser is not raised.
    void select(int row) { m_book.setSelectedIndex(row); }

    // Fills the book from the data file. A missing or unreadable file leaves
    // it empty and creates nothing.
    void load();
    // Reads the data file again, as it stands now (another program changed
    // it): the book becomes the file's, nothing is selected, and the history
    // starts anew (reloaded()).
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
    ChangeResult<RecordAdded> add(const QByteArray& name, const QByteArray& address);
    // Gives the record at `row` a new name and address. Once the file holds
    // the change, the old name's picture is removed when
    // `deleteOldPicture`, and otherwise follows the new name (unless a
    // picture of that name is already there).
    ChangeResult<RecordEdited> edit(int row, const QByteArray& name, const QByteArray& address,
                                    bool deleteOldPicture);
    // Removes the record at `row`; once the file holds it, its picture goes
    // too when no other record has that name.
    ChangeResult<RecordRemoved> remove(int row);
    // Moves the record at `from` to row `to`; the selection follows it.
    // `stepText` names the step in the history ("移动记录" when empty: a
    // drag).
    ChangeResult<RecordMoved> move(int from, int to, const QString& stepText = {});
    // Sorts the book by name in the order Chinese readers expect
    // (sortedNameOrder), equal names keeping their order: one rewrite of the
    // data file, the selection following its record. A book in that order
    // already stays as it is: nothing is written, no step is made. With
    // `carryOn`, the names are put in order on a thread of their own, and
    // `carryOn(done, total)` is asked meanwhile, every few milliseconds;
    // false stops it, the order staying as it was (Cancelled, as when the
    // book changed meanwhile).
    ChangeResult<> sortByName(const WorkProgress& carryOn = {});
    // Removes the records at `rows` (each once, in any order) with one
    // rewrite of the data file, as one step `stepText` ("删除记录" when
    // empty). Once the file holds it, the picture of each name that no
    // record left bears goes too (PictureFailed, with `file` and `error`,
    // when one could not). OutOfRange, with nothing changed, for a row that
    // is not in the book.
    ChangeResult<> removeRecords(const QList<int>& rows, const QString& stepText = {});
    // Gives the record at each row of `addresses` its new address, with one
    // rewrite of the data file, as one step `stepText` ("修改地址" when
    // empty). Names and pictures stay.
    ChangeResult<> editAddresses(const QList<std::pair<int, QByteArray>>& addresses,
                                 const QString& stepText = {});

    // Adds the records of a package, each at the row after the ones added
    // before it (row 0 first). After each record `carryOn(done, total)` is
    // asked; false stops the import, and the book is as before. Once the
    // last record is in the book, their lines reach the end of the data file
    // in one write (withRecordLinesAdded); a failed write takes the book
    // back too.
    ChangeResult<RecordsImported>
    importRecords(const QList<Record>& records,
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
    ChangeResult<RecordsImported>
    importPackage(const QString& unpackedFolder,
                  const std::function<bool(int done, int total)>& carryOn = {});
    // The stages of importPackageFile, as its progress tells them.
    enum class ImportStage { Unpacking, Reading, Storing };
    using ImportProgress = std::function<bool(ImportStage stage, qint64 done, qint64 total)>;
    // Imports the package file `archive` as importPackage does, the package
    // unpacked first into a scratch folder of the run folder (removed
    // whatever the outcome). The unpacking and the file work run on a thread
    // of their own; meanwhile `carryOn(stage, done, total)` is asked every
    // few milliseconds (false stops it, and everything stays as it was:
    // Cancelled). The book changes in one go once the files hold the import.
    // PackageNotRead (with `archive`) when the package cannot be unpacked,
    // NotAPackage when it holds no record file; Cancelled while another
    // change is under way. `carryOn` may destroy the collection.
    ChangeResult<RecordsImported> importPackageFile(const QString& archive,
                                                    const ImportProgress& carryOn = {});
    // Writes the cache folder, with the data file as the package's record
    // file beside its pictures, into the package `target` (CompressFolder),
    // leaving out scratch names. Cancelled when `progress` answered false;
    // PackageNotWritten with `archive` saying how otherwise, also when the
    // data file exists but cannot be read (a package without it could not
    // be imported), and with `unfitNames` when names stopped it. With
    // `progress`, the packing runs on a thread of its own, and
    // `progress(done, total)` is asked meanwhile, every few milliseconds;
    // it may destroy the collection.
    ChangeResult<PackageWritten> exportPackage(const QString& target,
                                               const ZipProgress& progress = {});

    // -- Pictures -------------------------------------------------------
    // A capture of the live page (BMP file bytes) saved as the picture of
    // `name`.
    ChangeResult<PictureReplaced> saveCapture(const QByteArray& name, const QByteArray& bmp);
    // The same, with the file work on a thread of its own: the capture made
    // into its bytes by `encode` (empty: none), the old picture kept, the
    // new one written. The event loop goes on meanwhile (runOffLoop), user
    // input held back; it may end the collection.
    ChangeResult<PictureReplaced> saveCaptureOffLoop(const QByteArray& name,
                                                     std::function<QByteArray()> encode);
    // The picture file `source`, converted to JPEG, as the picture of `name`.
    // A failed conversion says how it failed (PictureImported::conversion).
    ChangeResult<PictureImported> importPicture(const QByteArray& name, const QString& source);
    // Removes the picture of `name`. A picture that was not there counts as
    // removed.
    ChangeResult<PictureReplaced> deletePicture(const QByteArray& name);

    // -- Header picture -------------------------------------------------
    ChangeResult<PictureReplaced> changeHeaderPicture(const QByteArray& jpeg);
    // Moves the picture file `chosen` into place as the header picture
    // (moveFileIntoPlace): the chosen file leaves its place, and a failure
    // leaves both files as they were. `previous` holds the picture replaced.
    ChangeResult<PictureReplaced> moveHeaderPicture(const QString& chosen);
    // Removes the own header picture, so the built-in one shows again.
    ChangeResult<PictureReplaced> restoreHeaderPicture();

    // -- History --------------------------------------------------------
    // Each operation above that changed something (all but setPageOffset)
    // is one step of the history, named as the command is in the menus
    // ("删除记录"). Its const view gives the texts and whether there is
    // anything to undo or redo, and tells of each change (History::changed).
    // Pictures that a step removes or replaces go to the desktop's trash
    // (trash.h), whence undo brings them back.
    const History* history() const { return m_history; }
    // Takes the last step back, or makes the next one again (History::undo,
    // History::redo): the data file's bytes, the pictures and the selection
    // as they were after (before) it, as one FileStep, whole or not at all;
    // when that cannot be, nothing changes and the result says why.
    // DataFileChanged when another program changed the data file meanwhile
    // (reload() reads it again). With `carryOn`, a step of files alone (a
    // restore, pictures) or an import does that work on a thread of its own,
    // and `carryOn(done, total)` is asked meanwhile, every few milliseconds;
    // false stops it, and everything stays as it was (Cancelled).
    ChangeResult<> undo(const WorkProgress& carryOn = {});
    ChangeResult<> redo(const WorkProgress& carryOn = {});
    // Operations between these two make one step named `text` (a batch
    // capture run). Pairs may nest; the outermost names the step.
    void beginStep(const QString& text);
    void endStep();
    // For measurements: runs when an undo or redo is about to write the
    // data file (after the book has changed, before the pictures move).
    void setHistoryWriteProbe(std::function<void()> probe);

    // -- Settings -------------------------------------------------------
    // The page offsets as save.ini holds them, as text ("" when missing).
    QByteArray pageOffset(bool vertical) const;
    ChangeResult<> setPageOffset(bool vertical, const QByteArray& text);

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
    ChangeResult<VersionRestored> restoreVersion(const QString& name,
                                                 const WorkProgress& carryOn = {});
    // The changes begun so far (operations, undo and redo, settings), and
    // whether one is under way now: what a version of the files being kept
    // meanwhile needs to know to hold one state of them.
    quint64 changesBegun() const;
    bool changing() const;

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
    // The data file was read again (reload()).
    void reloaded();

private:
    // The import of `records`, with the pictures `pictures` of the folder
    // `folder` (see importPackage).
    ChangeResult<RecordsImported> importInto(const QList<Record>& records, const QString& folder,
                                             const QStringList& pictures,
                                             const std::function<bool(int, int)>& carryOn);
    // What an import's file work came to, into the book and the history.
    ChangeResult<RecordsImported> finishImport(History::Recording& step,
                                               const QList<Record>& records,
                                               const FileState& fileBefore, int selected,
                                               ImportedFiles& files);
    // The order sortByName() puts the book in (empty: in order already);
    // nothing when stopped, or when the book changed meanwhile.
    std::optional<std::vector<int>> sortedOrder(const WorkProgress& carryOn);
    // Writes the whole book to the data file for `step`, unless another
    // program wrote the file meanwhile (History::checkFileStill). On failure
    // the book is put back to `before` and `selectedAfter(now)` gives the
    // row, in the book put back, of the record selected now.
    ChangeError rewrite(const History::Recording& step, const RecordBook::Saved& before,
                        const std::function<int(int now)>& selectedAfter);
    // The same for a change of a record or two, taken back on failure by its
    // own inverse (applyToBook): no copy of the book is kept meanwhile.
    ChangeError rewrite(const History::Recording& step, const BookChange& change,
                        const std::function<int(int now)>& selectedAfter);
    ChangeError rewrite(const History::Recording& step, const std::function<void()>& takeBack,
                        const std::function<int(int now)>& selectedAfter);
    // Records a rewrite of the book that was saved: `change`, the data file
    // holding the book now and `fileBefore` until then.
    void recordRewrite(History::Recording& step, BookChange change, const FileState& fileBefore);

    QString m_folder;
    std::function<void()> m_beforeRewrite;
    RecordBook m_book;
    PictureCache m_pictures;
    History* m_history;
};
