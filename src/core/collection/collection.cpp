/*
 * Carries out the changes to the run folder's records, pictures, header picture and settings, and
 * enters them, settings aside, in the history so that they can be undone. A change that rewrites
 * the data file opens a Recording, checks the file, changes the book, writes through rewrite(),
 * and only then records the step and emits recordsChanged(); pictures are removed after that. A
 * failed write takes the book back. Adding a record appends one line instead of rewriting. Sorting
 * and captures can work on another thread, so they check afterwards that the collection still
 * exists.
 */
#include "core/collection/collection.h"

#include "core/collection/history.h"
#include "core/collection/offloop.h"
#include "core/files/paths.h"
#include "core/files/safefile.h"
#include "core/formats/imageconverter.h"
#include "core/formats/inifile.h"
#include "core/formats/recordfile.h"
#include "text/nameorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <unistd.h>

namespace {

const QByteArray WebSection = "Web";
const QByteArray TopKey = "top";
const QByteArray LeftKey = "left";

// How a change of a picture ended, with the bytes it replaced.
ChangeResult<PictureReplaced> pictureResult(const PictureResult& picture) {
    // BadName keeps its own status and any other result that is not ok becomes PictureFailed. The
    // file is not filled in here, so a caller that wants the path in its result has to set it.
    ChangeResult<PictureReplaced> result;
    if (picture.status == PictureResult::Status::BadName)
        result.status = ChangeError::Status::BadName;
    else if (!picture.ok())
        result.status = ChangeError::Status::PictureFailed;
    result.error = picture.error;
    result.done.previous = picture.previous;
    return result;
}

// Stores `bytes` as the picture of `name`, errno telling how a failure
// failed, as History::replacePicture's write wants it.
bool storePicture(PictureCache& pictures, const QByteArray& name, const QByteArray& bytes) {
    const PictureResult stored = pictures.store(name, bytes);
    errno = stored.error;
    return stored.ok();
}

ChangeError outOfRange() {
    return changeFailed(ChangeError::Status::OutOfRange);
}

} // namespace

Collection::Collection(QObject* parent) : Collection(paths::runDirectory(), parent) {}

Collection::Collection(const QString& runFolder, QObject* parent)
    : QObject(parent), m_folder(runFolder), m_book(this),
      m_pictures(runFolder + QStringLiteral("/images")),
      m_history(new History(m_book, runFolder, this)) {
    // Undo and redo run inside History, so their news arrives as its signals. Passing them on lets
    // a window listen to the collection alone, whether a change was new, undone or redone.
    connect(m_history, &History::recordsChanged, this, &Collection::recordsChanged);
    connect(m_history, &History::pictureChanged, this, &Collection::pictureChanged);
    connect(m_history, &History::headerPictureChanged, this, &Collection::headerPictureChanged);
    connect(m_history, &History::settingsChanged, this, &Collection::settingsChanged);
}

// The history is also a child object, but children are deleted by the QObject destructor, which
// runs after m_book has been destroyed. Deleting it here keeps the book alive for as long as the
// history refers to it.
Collection::~Collection() {
    // The steps go before the book they were made on.
    delete m_history;
    m_history = nullptr;
}

QString Collection::dataFile() const {
    return m_folder + QStringLiteral("/AvatarDate.vrk");
}

QString Collection::settingsFile() const {
    return m_folder + QStringLiteral("/save.ini");
}

QString Collection::headerPicturePath() const {
    return m_folder + QStringLiteral("/title.jpg");
}

QString Collection::journalFile() const {
    return stepJournalIn(m_folder);
}

void Collection::reload() {
    load();
    emit recordsChanged();
    emit reloaded();
}

void Collection::load() {
    // The history ends with the book it was made on.
    m_history->clear();
    if (m_folder == paths::runDirectory()) {
        // The program's own folder: what prefetchRecordBook read is used.
        LoadRecordBook(m_book);
    } else {
        // Cleared before the read, so that a return on a failed read cannot leave the records of
        // an earlier load in the book.
        m_book.clear();
        std::optional<IndexedRecordFile> file = readIndexedRecordFile(dataFile());
        if (!file)
            return;
        m_book.resetToFile(std::make_shared<const IndexedRecordFile>(std::move(*file)));
        m_book.setSelectedIndex(-1);
    }
    // The first change looks at the file without reading it again.
    if (const std::shared_ptr<const IndexedRecordFile> read = m_book.save().lines)
        m_history->fileRead(read->data, read->identity);
}

ChangeError Collection::rewrite(const History::Recording& step, const RecordBook::Saved& before,
                                const std::function<int(int now)>& selectedAfter) {
    // putBack() is told to select nothing; the overload that does the work sets the right row
    // afterwards through selectedAfter.
    return rewrite(
        step, [&] { m_book.putBack(before, -1); }, selectedAfter);
}

ChangeError Collection::rewrite(const History::Recording& step, const BookChange& change,
                                const std::function<int(int now)>& selectedAfter) {
    // The lambda holds references to the caller's change and to this collection. That works
    // because takeBack is called, if at all, before rewrite() returns, and is not stored.
    return rewrite(
        step,
        [&] {
            applyToBook(change, m_book, true);
            // The views start afresh, as after any change put back: what
            // follows a record by its row finds it again.
            m_book.putBack(m_book.save(), -1);
        },
        selectedAfter);
}

ChangeError Collection::rewrite(const History::Recording& step,
                                const std::function<void()>& takeBack,
                                const std::function<int(int now)>& selectedAfter) {
    // The hook runs before the file check and the write: what it does to the book is written
    // along, and a file changed by another program while it ran is still noticed.
    if (m_beforeRewrite)
        m_beforeRewrite();
    // Another program may have written the file while input ran.
    ChangeError result = m_history->checkFileStill(step);
    if (result.ok()) {
        // Cleared so that a failure which sets no errno does not pass on a stale one;
        // dataFileNotSaved() then turns the zero into EIO.
        errno = 0;
        if (RewriteRecordFile(m_book, dataFile()))
            return {};
        result = dataFileNotSaved(dataFile(), errno);
    }
    // The selection is read before the book is taken back, because taking back drops it. It is
    // read now rather than before the write because the hook may have let the user select another
    // record.
    const int selected = selectedAfter(m_book.selectedIndex());
    takeBack();
    m_book.setSelectedIndex(selected);
    return result;
}

void Collection::recordRewrite(History::Recording& step, BookChange change,
                               const FileState& fileBefore) {
    // To be called only after rewrite() succeeded, since asBook() states that the file holds what
    // the book holds. The history learns the new file state first, and the records are moved into
    // the step last.
    RecordsChange records{std::move(change), fileBefore, FileState::asBook()};
    m_history->fileWritten(records.fileAfter);
    step.add(std::move(records));
}

// -- Records -----------------------------------------------------------------

ChangeResult<RecordAdded> Collection::add(const QByteArray& name, const QByteArray& address) {
    History::Recording step(*m_history, QStringLiteral("新增记录"));
    // Taken before the line is appended: undo needs the state without the new record, and
    // stateAfterAppend() works out the later state from this one.
    const FileState fileBefore = m_history->fileStateNow();
    m_book.append(name, address);
    const int row = m_book.count() - 1;
    errno = 0;
    if (!appendRecordLineToFile(dataFile(), name, address)) {
        // Saved at once, because taking the row out of the book could change errno. The new record
        // is the last row, so removing it shifts no other.
        const int error = errno;
        m_book.remove(row);
        return dataFileNotSaved(dataFile(), error);
    }
    RecordsChange change{BookInsert{row, {name, address}}, fileBefore,
                         m_history->stateAfterAppend(fileBefore, true)};
    m_history->fileWritten(change.fileAfter);
    step.add(std::move(change));
    ChangeResult<RecordAdded> result;
    result.done.row = row;
    emit recordsChanged();
    return result;
}

ChangeResult<RecordEdited> Collection::edit(int row, const QByteArray& name,
                                            const QByteArray& address, bool deleteOldPicture) {
    if (row < 0 || row >= m_book.count())
        return outOfRange();
    History::Recording step(*m_history, QStringLiteral("修改记录"));
    FileState fileBefore;
    if (const ChangeError refused = m_history->checkFileBefore(step, &fileBefore); !refused.ok())
        return refused;
    // Copied before the book changes: the old name is needed for the picture, for the step and for
    // the result, and the book will hold only the new one.
    const Record old{m_book.name(row), m_book.address(row)};
    // A picture that follows the new name gets it before the data file
    // changes and loses the old one after: whenever the run ends, the record
    // has its picture.
    const auto oldPath = m_pictures.path(old.name);
    const auto newPath = m_pictures.path(name);
    PictureResult followed;
    // The picture follows only if it is not to be deleted, both names can name a file, the files
    // differ and the old one exists. Renaming "a" to "b" with a picture of "a" therefore calls
    // addName("a", "b"); without that picture nothing is done to the files.
    const bool follows = !deleteOldPicture && name != old.name && oldPath && newPath &&
                         *oldPath != *newPath && m_pictures.exists(old.name);
    if (follows)
        followed = m_pictures.addName(old.name, name);
    const bool secondName = follows && followed.ok();
    // Two names of one file name: the picture is the new name's already.
    const bool samePicture = !deleteOldPicture && name != old.name && oldPath && newPath &&
                             *oldPath == *newPath && m_pictures.exists(name);
    m_book.setName(row, name);
    m_book.setAddress(row, address);
    const BookEdit change{row, old, {name, address}};
    // An edit moves no row, so the row selected now is also the right one in the book put back.
    ChangeResult<RecordEdited> result = rewrite(step, change, [](int now) { return now; });
    result.done.row = row;
    result.done.before = old;
    // The old picture has not been touched yet. Dropping the second name, if one was made, leaves
    // the cache folder as it was before the edit.
    if (!result.ok()) {
        if (secondName)
            ::unlink(nativePath(*newPath).constData());
        return result; // the pictures change only once the file holds the change
    }
    recordRewrite(step, change, fileBefore);
    emit recordsChanged();
    // The picture belongs to the name the book held.
    PictureResult picture;
    if (deleteOldPicture) {
        // Kept under the same step as the record change, so that one undo brings back both.
        picture = oldPath ? m_history->keepPicture(*oldPath, old.name, step)
                          : PictureResult{PictureResult::Status::BadName, 0, std::nullopt};
        // No picture to remove, or a name that cannot have one, is no failure of the edit: the
        // result is reset to a plain success.
        if (picture.status == PictureResult::Status::Missing ||
            picture.status == PictureResult::Status::BadName)
            picture = {};
        else if (picture.ok())
            emit pictureChanged(old.name);
    }
    if (secondName) {
        // The second half of the rename. Both names exist up to here, so an end of the run before
        // this line leaves a picture under the old and the new name, not under neither.
        if (::unlink(nativePath(*oldPath).constData()) == 0) {
            step.add(PictureRename{*oldPath, *newPath, old.name, name,
                                   identityOf(*newPath, Links::NotFollowed)});
            result.done.pictureRenamed = true;
            emit pictureChanged(old.name);
            emit pictureChanged(name);
        } else {
            // The old name cannot go: the new one goes again, as if the
            // picture had not followed.
            followed = {PictureResult::Status::Failed, errno, std::nullopt};
            ::unlink(nativePath(*newPath).constData());
        }
    }
    result.done.pictureRenamed = result.done.pictureRenamed || samePicture;
    // The two results cannot both fail: a picture follows only when deleteOldPicture is false, and
    // is removed only when it is true. Only Failed is passed on; any other refusal by addName()
    // leaves the edit a success.
    if (followed.status == PictureResult::Status::Failed && picture.ok())
        picture = followed;
    result.done.previousPicture = picture.previous;
    // The record change is saved and recorded by now and stays so. A caller that gets
    // PictureFailed must not take it to mean that the edit was undone.
    if (picture.status == PictureResult::Status::Failed) {
        result.status = ChangeError::Status::PictureFailed;
        result.error = picture.error;
        result.file = oldPath.value_or(QString());
    }
    return result;
}

ChangeResult<RecordRemoved> Collection::remove(int row) {
    if (row < 0 || row >= m_book.count())
        return outOfRange();
    const Record old{m_book.name(row), m_book.address(row)};
    // Counted while the record is still in the book, so 1 means that no other record has its name.
    const int sharing = m_book.countOf(old.name);
    History::Recording step(*m_history, QStringLiteral("删除记录"));
    FileState fileBefore;
    if (const ChangeError refused = m_history->checkFileBefore(step, &fileBefore); !refused.ok())
        return refused;
    m_book.remove(row);
    const BookRemove change{row, old};
    // Put back, the record is selected again unless another one is.
    ChangeResult<RecordRemoved> result = rewrite(step, change, [row](int now) {
        // Maps a row of the shortened book to the full one. With row 3 removed, a selection now on
        // 2 stays 2, one on 3 becomes 4, and none (-1) becomes 3, the record put back.
        return now < 0 ? row : now >= row ? now + 1 : now;
    });
    result.done.row = row;
    result.done.before = old;
    result.done.lastOfItsName = sharing == 1;
    if (!result.ok())
        return result;
    recordRewrite(step, change, fileBefore);
    emit recordsChanged();
    // Only a removal that was saved takes the picture along, and only when
    // no other record shows it.
    if (sharing == 1) {
        const auto path = m_pictures.path(old.name);
        const PictureResult picture =
            path ? m_history->keepPicture(*path, old.name, step)
                 : PictureResult{PictureResult::Status::BadName, 0, std::nullopt};
        if (picture.ok()) {
            result.done.previousPicture = picture.previous;
            emit pictureChanged(old.name);
        } else if (picture.status == PictureResult::Status::Failed) {
            // As in edit(), the removal itself stands; only the picture is reported as having
            // stayed behind.
            result.status = ChangeError::Status::PictureFailed;
            result.error = picture.error;
            result.file = *path;
        }
    }
    return result;
}

ChangeResult<RecordMoved> Collection::move(int from, int to, const QString& stepText) {
    // A move onto its own row is refused as well, so no rewrite and no empty step come of it.
    if (from < 0 || from >= m_book.count() || to < 0 || to >= m_book.count() || from == to)
        return outOfRange();
    History::Recording step(*m_history, stepText.isEmpty() ? QStringLiteral("移动记录") : stepText);
    FileState fileBefore;
    if (const ChangeError refused = m_history->checkFileBefore(step, &fileBefore); !refused.ok())
        return refused;
    const int selected = m_book.selectedIndex();
    if (!m_book.moveRecord(from, to))
        return outOfRange();
    // The model's move keeps the selection on its record; said again so
    // that views that do not follow moves agree.
    int selectedAfter = selected;
    // Rows between the two places shift by one towards the gap. Moving 1 to 4 takes a selection on
    // 1 to 4 and one on 3 to 2, while 5 stays; moving 4 to 1 takes one on 2 to 3.
    if (selected == from)
        selectedAfter = to;
    else if (from < selected && selected <= to)
        selectedAfter = selected - 1;
    else if (to <= selected && selected < from)
        selectedAfter = selected + 1;
    if (m_book.selectedIndex() != selectedAfter)
        m_book.setSelectedIndex(selectedAfter);
    const BookMove change{from, to};
    ChangeResult<RecordMoved> result = rewrite(step, change, [from, to](int now) {
        // The record selected now, wherever the move had put it.
        if (now == to)
            return from;
        if (from < to && from <= now && now < to)
            return now + 1;
        if (to < from && to < now && now <= from)
            return now - 1;
        return now;
    });
    result.done = {from, to};
    if (result.ok()) {
        recordRewrite(step, change, fileBefore);
        emit recordsChanged();
    }
    return result;
}

std::optional<std::vector<int>> Collection::sortedOrder(const WorkProgress& carryOn) {
    const int count = m_book.count();
    if (!carryOn) {
        // Sorting on this thread, the views can point straight into the book, as nothing changes
        // it before they are used.
        std::vector<QByteArrayView> names(static_cast<size_t>(count));
        for (int row = 0; row < count; ++row)
            names[size_t(row)] = m_book.nameView(row);
        return sortedNameOrder(names);
    }
    // The thread reads a copy of the names, never the book.
    struct Names {
        QByteArray bytes;
        std::vector<QByteArrayView> views;
    };
    // Shared with the thread's function, so the bytes and the views into them live as long as
    // either side needs them, even if the collection is destroyed meanwhile.
    const auto names = std::make_shared<Names>();
    qsizetype size = 0;
    for (int row = 0; row < count; ++row)
        size += m_book.nameView(row).size();
    names->bytes.reserve(size);
    // Each name's end offset in the joined bytes. Names "ab" and "c" give ends 2 and 3, hence the
    // views 0 to 2 and 2 to 3.
    std::vector<qsizetype> ends(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) {
        names->bytes += m_book.nameView(row);
        ends[size_t(row)] = names->bytes.size();
    }
    // Views are made only once all bytes are in place, since appending could still move the buffer
    // they point into.
    names->views.resize(size_t(count));
    for (qsizetype row = 0, start = 0; row < count; start = ends[size_t(row++)])
        names->views[size_t(row)] =
            QByteArrayView(names->bytes.constData() + start, ends[size_t(row)] - start);
    ends.clear();
    // The event loop runs during the sort, so the collection can be destroyed or changed. The
    // pointer has to be tested before any member is read; the count of changes begun tells whether
    // another operation started.
    const QPointer<Collection> alive(this);
    const quint64 begun = m_history->changesBegun();
    std::optional<std::vector<int>> order = runOffLoop<std::optional<std::vector<int>>>(
        [names](const WorkProgress& progress) { return sortedNameOrder(names->views, progress); },
        carryOn);
    // An order found for a book that is no longer the one sorted is none.
    if (!alive || m_history->changesBegun() != begun || m_book.count() != count)
        return std::nullopt;
    return order;
}

ChangeResult<> Collection::sortByName(const WorkProgress& carryOn) {
    // Done before the step is opened and the file checked, so a stopped sort, or a book already in
    // order, leaves no trace in the history or on disk.
    std::optional<std::vector<int>> sorted = sortedOrder(carryOn);
    if (!sorted)
        return changeFailed(ChangeError::Status::Cancelled);
    std::vector<int> order = std::move(*sorted);
    if (order.empty())
        return {}; // in order already
    History::Recording step(*m_history, QStringLiteral("按名称排序"));
    FileState fileBefore;
    if (const ChangeError refused = m_history->checkFileBefore(step, &fileBefore); !refused.ok())
        return refused;
    // A whole copy of the book's state is kept here, where edit, remove and move undo themselves
    // by their inverse.
    const RecordBook::Saved before = m_book.save();
    m_book.reorder(order);
    // Put back, the record selected now is found where it stood.
    ChangeResult<> result =
        rewrite(step, before, [&order](int now) { return now < 0 ? -1 : order[size_t(now)]; });
    if (result.ok()) {
        // The order is moved away only now, because the function given to rewrite() reads it by
        // reference.
        recordRewrite(step, BookReorder{std::move(order)}, fileBefore);
        emit recordsChanged();
    }
    return result;
}

// -- Pictures ----------------------------------------------------------------

ChangeResult<PictureReplaced> Collection::saveCapture(const QByteArray& name,
                                                      const QByteArray& bmp) {
    // Refused before a step is opened, so an empty capture cannot replace a picture.
    if (bmp.isEmpty())
        return changeFailed(ChangeError::Status::PictureFailed, {}, EINVAL);
    const auto path = m_pictures.path(name);
    if (!path)
        return pictureResult({PictureResult::Status::BadName, 0, std::nullopt});
    History::Recording step(*m_history, QStringLiteral("保存图片"));
    // The write is handed over as a function so that the history can deal with the old picture
    // around it and enter the swap in the step.
    ChangeResult<PictureReplaced> result = pictureResult(m_history->replacePicture(
        *path, name, [&] { return storePicture(m_pictures, name, bmp); }, step));
    if (result.ok())
        emit pictureChanged(name);
    return result;
}

ChangeResult<PictureReplaced> Collection::saveCaptureOffLoop(const QByteArray& name,
                                                             std::function<QByteArray()> encode) {
    const auto path = m_pictures.path(name);
    if (!path)
        return pictureResult({PictureResult::Status::BadName, 0, std::nullopt});
    // Open meanwhile, so that no undo or redo starts while the files change.
    History::Recording step(*m_history, QStringLiteral("保存图片"));
    struct Written {
        PictureResult result;
        std::optional<PictureSwap> change;
    };
    const QPointer<Collection> alive(this);
    // The thread's function takes its own copies of the cache object, the path and the name, and
    // does not use `this`, because the collection may end while it runs.
    Written written = runOffLoop<Written>(
        [encode = std::move(encode), pictures = m_pictures, kept = m_history->keptFolder(),
         path = *path, name](const WorkProgress&) mutable {
            Written out;
            const QByteArray bmp = encode();
            if (bmp.isEmpty()) {
                out.result = {PictureResult::Status::Failed, EINVAL, std::nullopt};
                return out;
            }
            out.result = History::replacePictureFiles(
                path, name, [&] { return storePicture(pictures, name, bmp); }, *kept, &out.change);
            return out;
        },
        [](qint64, qint64) { return true; });
    // Tested before the step, the signal or any member is used: the history went with the
    // collection.
    if (!alive)
        return changeFailed(ChangeError::Status::PictureFailed, *path, ECANCELED);
    // The thread only hands the swap back; it is entered in the step here, on the collection's own
    // thread. Without a swap there is nothing to undo.
    if (written.change)
        step.add(std::move(*written.change));
    ChangeResult<PictureReplaced> result = pictureResult(written.result);
    if (result.ok())
        emit pictureChanged(name);
    return result;
}

ChangeResult<PictureImported> Collection::importPicture(const QByteArray& name,
                                                        const QString& source) {
    const auto target = m_pictures.path(name);
    if (!target)
        return changeFailed(ChangeError::Status::BadName);
    // An old picture that exists but cannot be read stops the import before anything is replaced,
    // as its bytes could not be handed back in `previous`.
    if (m_pictures.exists(name) && !m_pictures.read(name))
        return changeFailed(ChangeError::Status::PictureFailed, *target, errno ? errno : EIO);
    // A cache folder removed while the program runs comes back.
    QDir().mkdir(m_pictures.folder());
    History::Recording step(*m_history, QStringLiteral("本地图片"));
    ChangeResult<PictureImported> result;
    const PictureResult written = m_history->replacePicture(
        *target, name,
        [&] {
            // The function can only answer yes or no to the history, so the kind of conversion
            // failure is put into the result from inside it.
            result.done.conversion = convertImageToJpeg(source, *target);
            return result.done.conversion == Conversion::Written;
        },
        step);
    if (!written.ok()) {
        result.status = ChangeError::Status::PictureFailed;
        result.error = written.error;
        result.file = *target;
        return result;
    }
    result.done.previous = written.previous;
    emit pictureChanged(name);
    return result;
}

ChangeResult<PictureReplaced> Collection::deletePicture(const QByteArray& name) {
    const auto path = m_pictures.path(name);
    if (!path)
        return pictureResult({PictureResult::Status::BadName, 0, std::nullopt});
    History::Recording step(*m_history, QStringLiteral("删除图片"));
    PictureResult removed = m_history->keepPicture(*path, name, step);
    if (removed.status == PictureResult::Status::Missing)
        removed = {}; // nothing there is what was asked for
    ChangeResult<PictureReplaced> result = pictureResult(removed);
    // With no former bytes there is nothing to tell the views, so deleting a picture that was not
    // there succeeds without a signal.
    if (result.ok() && result.done.previous)
        emit pictureChanged(name);
    return result;
}

// -- Header picture ----------------------------------------------------------

ChangeResult<PictureReplaced> Collection::changeHeaderPicture(const QByteArray& jpeg) {
    const QString path = headerPicturePath();
    if (paths::isFile(path)) {
        // Opened only to learn whether the present picture can be read; an unreadable one is left
        // in place and the change refused. The file is closed again at the end of the block,
        // before the replacement.
        QFile old(path);
        if (!old.open(QIODevice::ReadOnly))
            return changeFailed(ChangeError::Status::PictureFailed, path, errno ? errno : EIO);
    }
    History::Recording step(*m_history, QStringLiteral("更换图片"));
    // The header picture belongs to no record, hence the empty name. No signal is emitted here, so
    // the caller has to refresh its own view.
    return pictureResult(m_history->replacePicture(
        path, {}, [&] { return replaceFileAtomically(path, jpeg); }, step));
}

ChangeResult<PictureReplaced> Collection::moveHeaderPicture(const QString& chosen) {
    const QString path = headerPicturePath();
    if (!QFileInfo(chosen).isFile())
        return changeFailed(ChangeError::Status::PictureFailed, chosen, ENOENT);
    // Canonical paths are compared so that the same file reached through a link or another
    // spelling is recognised, and is not moved onto itself.
    if (QFileInfo::exists(path) &&
        QFileInfo(chosen).canonicalFilePath() == QFileInfo(path).canonicalFilePath())
        return {}; // already in place
    History::Recording step(*m_history, QStringLiteral("更换图片"));
    return pictureResult(m_history->replacePicture(
        path, {}, [&] { return moveFileIntoPlace(chosen, path); }, step));
}

ChangeResult<PictureReplaced> Collection::restoreHeaderPicture() {
    const QString path = headerPicturePath();
    // Without an own header picture the default shows already: a success, with no step made.
    if (!paths::isFile(path))
        return {};
    History::Recording step(*m_history, QStringLiteral("恢复默认"));
    return pictureResult(m_history->keepPicture(path, {}, step));
}

// -- History -----------------------------------------------------------------

ChangeResult<> Collection::undo(const WorkProgress& carryOn) {
    return m_history->undo(carryOn);
}

ChangeResult<> Collection::redo(const WorkProgress& carryOn) {
    return m_history->redo(carryOn);
}

quint64 Collection::changesBegun() const {
    return m_history->changesBegun();
}

bool Collection::changing() const {
    return m_history->busy();
}

void Collection::beginStep(const QString& text) {
    m_history->beginGroup(text);
}

void Collection::endStep() {
    m_history->endGroup();
}

void Collection::setHistoryWriteProbe(std::function<void()> probe) {
    m_history->setWriteProbe(std::move(probe));
}

// -- Settings ----------------------------------------------------------------

QByteArray Collection::pageOffset(bool vertical) const {
    return readIniValue(settingsFile(), WebSection, vertical ? TopKey : LeftKey);
}

ChangeResult<> Collection::setPageOffset(bool vertical, const QByteArray& text) {
    // A setting makes no step but still counts as a change begun, so a sort running meanwhile on
    // its thread gives up its order.
    m_history->changeBegins();
    // Cleared so that an old errno is not blamed for this write; a failure that sets none is
    // reported as EIO.
    errno = 0;
    if (!writeIniValue(settingsFile(), WebSection, vertical ? TopKey : LeftKey, text))
        return changeFailed(ChangeError::Status::SettingNotSaved, settingsFile(),
                            errno ? errno : EIO);
    emit settingsChanged();
    return {};
}
