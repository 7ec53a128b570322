/*
 * Keeps the undo history of the record book, its data file and its pictures, and takes steps back
 * or makes them again. A Recording gathers the changes of one operation and, when it ends, hands
 * them to the open group or to push(). stepThrough() first compares the data file with what the
 * step expects, then StepWork plans the changes into one FileStep, runs it, and either tells the
 * changes they are done or unplans them in reverse. m_index parts the steps that can be undone
 * from those that can be redone. m_file and m_fileIdentity hold what is known of the data file, so
 * code that writes it has to renew them through fileWritten() or forget them.
 */
#include "core/collection/history.h"

#include "core/files/paths.h"
#include "core/storage/versionstore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unistd.h>

namespace {

// True when `bytes` are the data file's bytes for the book, as
// RewriteRecordFile writes them.
bool fileHoldsBook(QByteArrayView bytes, const RecordBook& book) {
    // Compares piece by piece at a moving offset, so no second copy of the whole file is built. A
    // record A with address B has to stand as A|B with "\r\n"; a bare "\n" fails here and is left
    // to fileReadsAsBook.
    qsizetype at = 0;
    const auto take = [&](QByteArrayView part) {
        // The length is checked first, so memcmp does not read past the end of `bytes`.
        if (bytes.size() - at < part.size() ||
            std::memcmp(bytes.data() + at, part.data(), size_t(part.size())) != 0)
            return false;
        at += part.size();
        return true;
    };
    for (int i = 0, n = book.count(); i < n; ++i)
        if (!take(book.nameView(i)) || !take("|") || !take(book.addressView(i)) || !take("\r\n"))
            return false;
    // Bytes left over after the last record mean that the file holds more than the book. An empty
    // book matches empty bytes alone.
    return at == bytes.size();
}

// True when `bytes` read as the book: its records, in order, however the
// lines end.
bool fileReadsAsBook(const QByteArray& bytes, const RecordBook& book) {
    int row = 0;
    bool same = true;
    forEachRecordLine(bytes, [&](qsizetype offset, qsizetype length) {
        const RecordSpans spans =
            splitRecordLine(bytes.constData(), {quint32(offset), quint32(length)});
        const auto text = [&](TextSpan span) {
            return QByteArrayView(bytes.constData() + span.offset, span.length);
        };
        // The row is checked before the book is asked for it, so a file with more lines than the
        // book counts as different. `same` is set anew for each line: the result relies on the
        // walk ending at the first false.
        same = row < book.count() && text(spans.name) == book.nameView(row) &&
               text(spans.address) == book.addressView(row);
        ++row;
        return same;
    });
    // A file with too few lines is caught here: 2 lines against 3 records give 2 == 3.
    return same && row == book.count();
}

// Records added at rows 0 .. n - 1, or taken away again: one reset of the
// book rather than a change for each record.
void applyImport(const BookImport& change, RecordBook& book, bool back) {
    const QList<Record>& records = change.records;
    if (records.isEmpty())
        return;
    // Counts the records already dealt with one by one: 0, or 1 after the single change below.
    qsizetype first = 0;
    if (book.save().lines) {
        // A book as read shares its file's lines: its first change, of one
        // record, gives it records of its own, and the others follow at once.
        if (back)
            book.remove(0);
        else
            book.insert(0, records[0].name, records[0].address);
        // Going back, row 0 is gone and the rest of the import has moved up to start at row 0.
        // Going forward, the rest is still to go in from row 1.
        first = 1;
        if (first == records.size())
            return;
    }
    RecordBook::Saved now = book.save();
    const int selected = book.selectedIndex();
    if (back) {
        // Takes the rest of the import off the top: with 5 records and `first` 1, four go. The
        // minimum keeps the range inside the book should it hold fewer.
        now.records.erase(now.records.begin(),
                          now.records.begin() +
                              std::min<qsizetype>(records.size() - first, now.records.size()));
    } else {
        // New text goes to the end of the arena, and the spans hold offsets, not pointers, so the
        // arena may move as it grows. With 100 bytes in it, a name of 4 and an address of 10 get
        // offsets 100 and 104, and the arena ends at 114.
        std::vector<RecordSpans> added;
        added.reserve(size_t(records.size() - first));
        for (const Record& record : records.sliced(first)) {
            const quint32 name = quint32(now.arena.size());
            now.arena += record.name;
            const quint32 address = quint32(now.arena.size());
            now.arena += record.address;
            added.push_back(
                {{name, quint32(record.name.size())}, {address, quint32(record.address.size())}});
        }
        // Put in at `first`, behind the record inserted singly, which keeps the import in its own
        // order.
        now.records.insert(now.records.begin() + first, added.begin(), added.end());
    }
    book.putBack(now, selected);
}

// Joins several lambdas into one callable: the using declaration makes one overload set of their
// call operators, and std::visit picks by the type of the change. An alternative left without a
// handler is a compile error.
template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
// Lets Overloaded{...} find its template arguments from the lambdas it is given.
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace

// Applies a change to the book, or its opposite with `back`. Nothing is checked: the rows are used
// as they stand, so the book must be just as it was before the change, or, going back, just as the
// change left it.
void applyToBook(const BookChange& change, RecordBook& book, bool back) {
    std::visit(Overloaded{
                   [&](const BookInsert& c) {
                       if (back)
                           book.remove(c.row);
                       else
                           book.insert(c.row, c.record.name, c.record.address);
                   },
                   [&](const BookEdit& c) {
                       // Name and address are both set, whichever of them the edit changed.
                       const Record& record = back ? c.before : c.after;
                       book.setName(c.row, record.name);
                       book.setAddress(c.row, record.address);
                   },
                   [&](const BookRemove& c) {
                       if (back)
                           book.insert(c.row, c.record.name, c.record.address);
                       else
                           book.remove(c.row);
                   },
                   [&](const BookMove& c) {
                       // A move from 2 to 5 is taken back by a move from 5 to 2.
                       if (back)
                           book.moveRecord(c.to, c.from);
                       else
                           book.moveRecord(c.from, c.to);
                   },
                   [&](const BookImport& c) { applyImport(c, book, back); },
                   [&](const BookReorder& c) {
                       if (!back) {
                           book.reorder(c.order);
                           return;
                       }
                       // Taking a new order back needs its inverse: {2, 0, 1} gives {1, 2, 0},
                       // since inverse[2] = 0, inverse[0] = 1 and inverse[1] = 2. `order` has to
                       // hold each row once, or entries would be left at 0 or written out of
                       // range.
                       std::vector<int> inverse(c.order.size());
                       for (size_t row = 0; row < c.order.size(); ++row)
                           inverse[size_t(c.order[row])] = int(row);
                       book.reorder(inverse);
                   },
                   [&](const BookRemoveRows& c) {
                       if (back) {
                           // Ascending: each record goes back where it stood.
                           for (size_t i = 0; i < c.rows.size(); ++i)
                               book.insert(c.rows[i], c.records[qsizetype(i)].name,
                                           c.records[qsizetype(i)].address);
                       } else {
                           // From the last row to the first, as each removal moves up the rows
                           // below it. With rows {1, 3}, row 3 goes first and 1 is still right;
                           // the other way round, 3 would by then mean another record. The test
                           // before the decrement ends the loop at 0 without wrapping the unsigned
                           // index.
                           for (size_t i = c.rows.size(); i-- > 0;)
                               book.remove(c.rows[i]);
                       }
                   },
                   [&](const BookEditAddresses& c) {
                       // rows[i] belongs to before[i] and after[i], so the three lists have to run
                       // in step.
                       for (size_t i = 0; i < c.rows.size(); ++i)
                           book.setAddress(c.rows[i], (back ? c.before : c.after)[qsizetype(i)]);
                   },
               },
               change);
}

// Takes over the other's kept file. The file held so far is forgotten first, because nothing would
// refer to it afterwards.
KeptCopy& KeptCopy::operator=(KeptCopy&& other) noexcept {
    // Assigned to itself, it would otherwise forget the very file it goes on holding.
    if (this != &other) {
        if (m_file)
            trash::forget(*m_file);
        // A moved-from optional still counts as filled, so the other one is emptied outright; its
        // destructor would else forget the file that now belongs here.
        m_file = std::exchange(other.m_file, std::nullopt);
    }
    return *this;
}

// The kept file lasts as long as its owner: a step that leaves the history takes it along, unless
// it was moved on or released before.
KeptCopy::~KeptCopy() {
    if (m_file)
        trash::forget(*m_file);
}

// Two calls with the same text within one second give the same label, so it does not tell groups
// apart by itself.
QString keptGroupLabel(const QString& stepText) {
    // A file name: a "/" of the text would name a folder.
    return QString(stepText).replace(u'/', u'-') + u' ' +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss"));
}

// Fills the book from a data file's bytes and leaves no record selected. Bytes that cannot be
// indexed empty the book, so that it does not go on showing records from before.
void showInBook(RecordBook& book, const QByteArray& data) {
    std::optional<IndexedRecordFile> file = indexRecordFile(data);
    if (!file) {
        book.clear();
        return;
    }
    book.resetToFile(std::make_shared<const IndexedRecordFile>(std::move(*file)));
    book.setSelectedIndex(-1);
}

// Finds the state the data file must be in before the step runs. The first change met in the
// direction of travel decides: an undo takes the last one that touches the file and its state
// after, a redo the first one and its state before. Null means that the step leaves the data file
// alone. The pointer leads into the step's own changes.
const FileState* HistoryStep::dataFileExpected(bool back) const {
    const int n = int(changes.size());
    for (int k = 0; k < n; ++k) {
        // With 3 changes, an undo visits 2, 1, 0 and a redo 0, 1, 2.
        const StepChange& change = changes[size_t(back ? n - 1 - k : k)];
        if (const auto* records = std::get_if<RecordsChange>(&change))
            return back ? &records->fileAfter : &records->fileBefore;
        if (const auto* restore = std::get_if<DataFileRestore>(&change))
            return back ? &restore->fileAfter : &restore->fileBefore;
    }
    return nullptr;
}

namespace {

// Tells whether one side of the file can be given without the book: its bytes were kept, or, going
// back, they follow from the bytes after an addition. fileBytesOf relies on the same conditions.
bool fileBytesKnown(const RecordsChange& change, bool back) {
    const FileState& side = back ? change.fileBefore : change.fileAfter;
    return side.kind == FileState::Kind::Bytes ||
           (back && change.addedAt >= 0 && change.fileAfter.kind == FileState::Kind::Bytes);
}

} // namespace

std::optional<QByteArray> fileBytesOf(const RecordsChange& change, bool back) {
    if (!fileBytesKnown(change, back))
        return std::nullopt;
    const FileState& side = back ? change.fileBefore : change.fileAfter;
    if (side.kind == FileState::Kind::Bytes)
        return side.bytes;
    // The side before was not kept whole, so the added part is cut out of the side after. With
    // "A|1\r\nB|2\r\n", `addedAt` 5 and `addedSize` 5, what is left is "A|1\r\n". The cut is made
    // in a copy; the bytes kept stay whole for a redo.
    return QByteArray(change.fileAfter.bytes).remove(change.addedAt, change.addedSize);
}

// True when no records change needs the book for its file work: each one is an import with bytes
// known on both sides. Steps without a records change pass too. Both directions are tested, so
// undo and redo of a step go the same way.
bool HistoryStep::bookAfterFiles() const {
    return std::all_of(changes.begin(), changes.end(), [](const StepChange& change) {
        const auto* records = std::get_if<RecordsChange>(&change);
        return !records || (std::holds_alternative<BookImport>(records->book) &&
                            fileBytesKnown(*records, true) && fileBytesKnown(*records, false));
    });
}

// -- Taking a step back, making it again -------------------------------------

// The work of one undo or redo: each change checked and its file work added
// to one FileStep (plan), put back when the step does not go through
// (unplan), and told once the files are as the step leaves them (done).
class History::StepWork {
public:
    StepWork(History& history, bool back) : m_history(history), m_back(back) {}

    ChangeError plan(RecordsChange& change) {
        if (m_bookAfterFiles) {
            // The bytes are known without the book, which changes in done().
            const FileState& target = m_back ? change.fileBefore : change.fileAfter;
            // The bytes are there to be dereferenced, since bookAfterFiles() has tested both
            // sides. A side without a file is reached by removing the file, not by writing an
            // empty one.
            if (target.exists)
                m_files.replaceData(m_history.dataFile(), *fileBytesOf(change, m_back));
            else
                m_files.removeData(m_history.dataFile());
            return {};
        }
        RecordBook& book = m_history.m_book;
        // No copy of the book to put back: it would share the book's bytes,
        // and the change would copy them all.
        m_selected.push_back(book.selectedIndex());
        // The book changes before the file is planned, because a file kept as AsBook has no bytes
        // of its own and is written from the book as the step leaves it.
        applyToBook(change.book, book, m_back);
        const FileState& target = m_back ? change.fileBefore : change.fileAfter;
        const QString file = m_history.dataFile();
        if (target.kind == FileState::Kind::AsBook)
            m_files.replaceData(file, recordFileWriter(book), wholeRecordFile(book));
        else if (target.exists)
            m_files.replaceData(file, target.bytes);
        else
            m_files.removeData(file);
        return {};
    }
    // Has to run in the reverse order of plan(): each change then finds the book as it left it,
    // and the last entry of m_selected is its own.
    void unplan(RecordsChange& change) {
        // On this way the book has not been touched yet, and no selection was noted.
        if (m_bookAfterFiles)
            return;
        applyToBook(change.book, m_history.m_book, !m_back);
        m_history.m_book.setSelectedIndex(m_selected.back());
        m_selected.pop_back();
    }
    // On the way where the files go first, the book follows only here. With several records
    // changes in a step, the last one told leaves m_file at the final state.
    void done(RecordsChange& change) {
        if (m_bookAfterFiles)
            applyToBook(change.book, m_history.m_book, m_back);
        m_history.fileWritten(m_back ? change.fileBefore : change.fileAfter);
        emit m_history.recordsChanged();
    }

    // Exchanges the picture in place for the kept one. Undo and redo do the same work, as each run
    // leaves the other version in `kept`. With nothing kept, the picture in place is only put
    // aside and the path ends empty.
    ChangeError plan(PictureSwap& change) {
        const FileIdentity now = identityOf(change.path, Links::NotFollowed);
        // The picture must still be the one the last operation left here; one changed by other
        // means is not moved away.
        if (!(now == change.expected))
            return changeFailed(ChangeError::Status::PictureChanged, change.path);
        if (change.kept && !trash::stillThere(*change.kept))
            return changeFailed(ChangeError::Status::KeptFileGone, change.kept->path);
        // The entry is made even when no picture is in place; it stays empty then, and done()
        // leaves the change with nothing kept. References into a std::map hold while other entries
        // are added.
        std::optional<KeptFile>& next = m_next[&change];
        if (now.exists) {
            // Cleared first so that an old error is not reported for this call; EIO stands in when
            // a failure sets none.
            errno = 0;
            next = m_group ? m_group->keep(change.path) : m_history.planKeep(change.path, m_files);
            if (!next)
                return changeFailed(ChangeError::Status::PictureFailed, change.path,
                                    errno ? errno : EIO);
        }
        if (change.kept) {
            // A cache folder removed meanwhile comes back.
            QDir().mkdir(change.path.left(change.path.lastIndexOf(u'/')));
            errno = 0;
            // The last argument has the kept file dropped after the step when it lies on another
            // file system and had to be copied.
            if (!m_history.planMoveTo(change.kept->path, change.path, m_files, true))
                return changeFailed(ChangeError::Status::PictureFailed, change.path,
                                    errno ? errno : EIO);
            // Its information file (and its group's folder, emptied) stays
            // until the whole step is done.
            if (change.kept->inTrash() && !m_dropped.contains(change.kept->infoFile)) {
                if (const QString group = change.kept->group(); !group.isEmpty())
                    m_files.dropAfterwards(group);
                m_files.dropAfterwards(change.kept->infoFile);
                // Several swaps may name the same information file; the set has it dropped once.
                m_dropped.insert(change.kept->infoFile);
            }
        }
        return {};
    }
    // `kept` and `expected` change only in done(), so forgetting the planned place leaves the
    // change as it was.
    void unplan(PictureSwap& change) { m_next.erase(&change); }
    void done(PictureSwap& change) {
        // The version brought back has left its place aside; the one that
        // was in place waits there now.
        change.kept.release();
        // With the release above there is no old file to forget here; otherwise this assignment
        // would call trash::forget for the picture just brought back.
        change.kept = KeptCopy(std::move(m_next[&change]));
        // The next run in the other direction compares the picture with this.
        change.expected = m_identities[&change];
        if (change.header)
            emit m_history.headerPictureChanged();
        else
            emit m_history.pictureChanged(change.name);
    }

    ChangeError plan(DataFileRestore& change) {
        const FileState& target = m_back ? change.fileBefore : change.fileAfter;
        if (target.exists)
            m_files.replaceData(m_history.dataFile(), target.bytes);
        else
            m_files.removeData(m_history.dataFile());
        return {};
    }
    // plan() leaves the book alone, so there is nothing to put back.
    void unplan(DataFileRestore&) {}
    void done(DataFileRestore& change) {
        showInBook(m_history.m_book, (m_back ? change.fileBefore : change.fileAfter).bytes);
        // Read again when next needed: the bytes may be the book's.
        m_history.forgetFileState();
        emit m_history.recordsChanged();
    }

    ChangeError plan(SettingsRestore& change) {
        const QString file = m_history.m_folder + QStringLiteral("/save.ini");
        errno = 0;
        if (!planFileReplacement(m_files, file, m_back ? change.before : change.after))
            return changeFailed(ChangeError::Status::SettingNotSaved, file, errno ? errno : EIO);
        return {};
    }
    void unplan(SettingsRestore&) {}
    void done(SettingsRestore&) { emit m_history.settingsChanged(); }

    ChangeError plan(PictureRename& change) {
        const QString& source = m_back ? change.to : change.from;
        const QString& target = m_back ? change.from : change.to;
        // The file to move has to be the very picture that was renamed, not another one now
        // standing under its name.
        if (!(identityOf(source, Links::NotFollowed) == change.identity))
            return changeFailed(ChangeError::Status::PictureChanged, source);
        // The name to go to must be free: a picture that has taken it meanwhile is not to be lost
        // to the move.
        if (identityOf(target, Links::NotFollowed).exists)
            return changeFailed(ChangeError::Status::PictureChanged, target);
        m_files.move(source, target);
        return {};
    }
    void unplan(PictureRename&) {}
    void done(PictureRename& change) {
        // Both names are told, since one has lost its picture and the other has gained it.
        emit m_history.pictureChanged(change.fromName);
        emit m_history.pictureChanged(change.toName);
    }

    // All the changes' files as one FileStep: whole or not at all. With
    // `carryOn`, a step of files alone does that work on a thread of its
    // own. False in `alive` when `carryOn` ended the history meanwhile:
    // nothing of it may be touched then.
    ChangeError run(HistoryStep& step, const WorkProgress& carryOn, bool* alive) {
        // Settled before any planning: plan(), unplan() and done() must all take the same way for
        // one run.
        m_bookAfterFiles = step.bookAfterFiles();
        // The pictures of a step of several go to the trash as one folder.
        if (std::count_if(step.changes.begin(), step.changes.end(), [](const StepChange& change) {
                return std::holds_alternative<PictureSwap>(change);
            }) > 1)
            m_group.emplace(*m_history.m_kept, m_files, keptGroupLabel(step.text));
        const int n = int(step.changes.size());
        // Indexes of the changes whose plan went through, in that order. A change that fails is
        // not among them and gets no unplan(), so a failing plan() must leave the book as it found
        // it.
        std::vector<int> planned;
        // May run on another thread, so the signals wait for done(); on that way the plans leave
        // the book alone as well.
        const auto work = [&](const WorkProgress& progress) {
            ChangeError result;
            for (int k = 0; k < n && result.ok(); ++k) {
                // Asked before each change. Leaving here is enough for a cancel, as `planned`
                // names what has to be put back.
                if (progress && !progress(0, 0))
                    return changeFailed(ChangeError::Status::Cancelled);
                const int i = m_back ? n - 1 - k : k;
                result = std::visit([this](auto& change) { return plan(change); },
                                    step.changes[size_t(i)]);
                if (result.ok())
                    planned.push_back(i);
            }
            // Reached only when every change has its plan, so a check that fails in a late change
            // still stops the whole step.
            if (result.ok() && !m_files.run(
                                   [this] {
                                       if (m_history.m_writeProbe)
                                           m_history.m_writeProbe();
                                   },
                                   progress))
                result = m_history.stepFailed(m_files.failure());
            // What each picture in place is now, found here rather than on
            // the event loop.
            for (const int i : planned)
                if (result.ok())
                    if (const auto* swap = std::get_if<PictureSwap>(&step.changes[size_t(i)]))
                        m_identities[swap] = identityOf(swap->path, Links::NotFollowed);
            return result;
        };
        ChangeError result;
        *alive = true;
        // Only a step whose plans do not need the book may leave this thread; any other runs here
        // even when `carryOn` is given.
        if (carryOn && step.bookAfterFiles()) {
            // `carryOn` may lead to the history being destroyed during the wait. The pointer turns
            // null then, where the plain reference would show nothing.
            const QPointer<History> history(&m_history);
            OffLoopWork& offLoop = m_history.m_offLoop;
            // Counted before the thread starts, so that the destructor's wait cannot miss work
            // that is about to begin.
            offLoop.begun();
            result = runOffLoop<ChangeError>(
                [&work, &offLoop](const WorkProgress& progress) {
                    const ChangeError done = work(progress);
                    // Comes after the last use of the steps: once this is told, the destructor may
                    // go on and remove them.
                    offLoop.ended();
                    return done;
                },
                carryOn);
            if (!history) {
                *alive = false;
                // The step went with its history, so neither unplan() nor done() may run.
                return result;
            }
        } else {
            // Without a progress function the tests for a cancel are passed over, and the step
            // runs to its end.
            result = work({});
        }
        if (!result.ok()) {
            // Back to where the step stood.
            for (auto j = planned.rbegin(); j != planned.rend(); ++j)
                std::visit([this](auto& change) { unplan(change); }, step.changes[size_t(*j)]);
            result.stepText = step.text;
            result.redo = !m_back;
            return result;
        }
        // In planned order and only now: handlers of these signals find the files as the step
        // leaves them.
        for (const int i : planned)
            std::visit([this](auto& change) { done(change); }, step.changes[size_t(i)]);
        return result;
    }

private:
    History& m_history;
    bool m_back;
    bool m_bookAfterFiles = false;
    // Its initialiser uses m_history, so it has to stay declared after it.
    FileStep m_files{stepJournalIn(m_history.m_folder)};
    std::vector<int> m_selected; // before each records change, last planned last
    // Where each picture now in place goes, and what the one put in its
    // place is.
    std::map<const PictureSwap*, std::optional<KeptFile>> m_next;
    // Both maps go by the address of the swap within the step, so the step's changes may not be
    // moved or added to during a run.
    std::map<const PictureSwap*, FileIdentity> m_identities;
    // Filled only for a step with more than one swap; a single picture goes through planKeep().
    std::optional<KeptGroup> m_group;
    QSet<QString> m_dropped; // information files to drop once the step is done
};

// -- History -----------------------------------------------------------------

History::History(RecordBook& book, const QString& runFolder, QObject* parent)
    : QObject(parent), m_book(book), m_folder(runFolder),
      m_kept(std::make_shared<KeptFolder>(runFolder)) {}

History::~History() {
    // An undo or redo at work on a thread of its own uses the steps.
    m_offLoop.waitUntilOver();
    // The steps go first: they remove the files they kept, then the kept
    // folder goes.
    m_group.reset();
    m_steps.clear();
}

QString History::dataFile() const {
    return m_folder + QStringLiteral("/AvatarDate.vrk");
}

History::Recording::Recording(History& history, const QString& text)
    : m_history(history), m_alive(&history), m_text(text),
      m_selectedBefore(history.m_book.selectedIndex()) {
    // A count rather than a flag, so that one recording may run inside another.
    ++history.m_operating;
    ++history.m_changesBegun;
}

History::Recording::~Recording() {
    // An operation's handlers (an import's progress) may have closed the
    // program meanwhile.
    if (!m_alive)
        return;
    History& history = m_history;
    --history.m_operating;
    // An operation that changed nothing leaves no step, and the steps to redo survive it. During
    // an undo or redo nothing is entered either: push() would erase steps while one of them is in
    // use.
    if (m_changes.empty() || history.m_stepping)
        return;
    if (history.m_group) {
        // Within a group only the changes count; the text and the selections are those of the
        // group.
        for (StepChange& change : m_changes)
            history.m_group->changes.push_back(std::move(change));
        return;
    }
    auto step = std::make_unique<HistoryStep>();
    step->text = m_text;
    step->changes = std::move(m_changes);
    step->selectedBefore = m_selectedBefore;
    // Read when the recording ends, so it must outlive the operation's last change to the
    // selection.
    step->selectedAfter = history.m_book.selectedIndex();
    history.push(std::move(step));
}

void History::push(std::unique_ptr<HistoryStep> step) {
    // A new step ends what could have been made again.
    m_steps.erase(m_steps.begin() + m_index, m_steps.end());
    m_steps.push_back(std::move(step));
    // Past the limit the oldest step goes, and the files it kept go with it.
    if (count() > Limit)
        m_steps.erase(m_steps.begin());
    // With five steps and m_index 3, the two that could be redone are gone, the new step is the
    // fourth, and m_index becomes 4.
    m_index = count();
    emit changed();
}

void History::beginGroup(const QString& text) {
    ++m_changesBegun;
    // Groups may be nested: the outermost one makes the step and gives its text, inner ones only
    // raise the depth.
    if (m_groupDepth++ == 0) {
        m_group = std::make_unique<HistoryStep>();
        m_group->text = text;
        m_group->selectedBefore = m_book.selectedIndex();
    }
}

void History::endGroup() {
    // An end without an open group does nothing, and an inner end only lowers the depth.
    if (m_groupDepth == 0 || --m_groupDepth > 0)
        return;
    // Taken out before push() tells of the change, so a handler that records something then starts
    // a step of its own.
    std::unique_ptr<HistoryStep> step = std::move(m_group);
    // A group without changes leaves the history as it is, with its steps to redo.
    if (step->changes.empty())
        return;
    step->selectedAfter = m_book.selectedIndex();
    push(std::move(step));
}

void History::clear() {
    m_group.reset();
    // An endGroup() still to come for a group dropped here finds depth 0 and does nothing.
    m_groupDepth = 0;
    m_steps.clear();
    m_index = 0;
    m_file = {};
    m_readBytes = {};
    m_readIdentity = {};
    emit changed();
}

bool History::dropNewest() {
    if (m_index == 0)
        return false;
    // Only the book goes back; no file is written, and the pictures kept for the step are given up
    // with it.
    const HistoryStep& step = *m_steps[size_t(m_index - 1)];
    // Last change first, so that each one finds the book as it had left it.
    for (auto change = step.changes.rbegin(); change != step.changes.rend(); ++change) {
        if (const auto* records = std::get_if<RecordsChange>(&*change))
            applyToBook(records->book, m_book, true);
        else if (const auto* restore = std::get_if<DataFileRestore>(&*change))
            showInBook(m_book, restore->fileBefore.bytes);
    }
    m_book.setSelectedIndex(step.selectedBefore);
    // Steps that could be redone go too, since they build on the one dropped.
    m_steps.erase(m_steps.begin() + (m_index - 1), m_steps.end());
    --m_index;
    // The file holds what it held before the step: not known here.
    m_file = {};
    emit changed();
    return true;
}

// -- The data file -----------------------------------------------------------

FileState History::fileStateNow() {
    // Gives the state of the data file as it stands, whatever it holds; checkFileBefore() is the
    // one that turns down records other than the book's.
    const QString file = dataFile();
    // Taken before the file is read: if it changes in between, the identity noted is already out
    // of date and the next call reads again.
    const FileIdentity identity = identityOf(file, Links::Follow);
    if (m_file.kind != FileState::Kind::Unknown && identity == m_fileIdentity)
        return m_file;
    FileState state;
    if (!paths::isFile(file)) {
        // A missing file counts as known bytes with `exists` false, which sets it apart from an
        // empty file.
        state.kind = FileState::Kind::Bytes;
        state.exists = false;
    } else {
        QByteArray bytes;
        bytesNow(identity, &bytes);
        if (fileHoldsBook(bytes, m_book)) {
            // The book can give these bytes again, so no second copy of them is kept.
            state.kind = FileState::Kind::AsBook;
        } else {
            state.kind = FileState::Kind::Bytes;
            state.bytes = std::move(bytes);
        }
    }
    m_file = state;
    m_fileIdentity = identity;
    return state;
}

ChangeError History::checkFileBefore(const Recording& step, FileState* state) {
    const QString file = dataFile();
    const FileIdentity identity = identityOf(file, Links::Follow);
    if (m_file.kind != FileState::Kind::Unknown && identity == m_fileIdentity) {
        *state = m_file;
        return {};
    }
    FileState now;
    if (!paths::isFile(file)) {
        // No file agrees only with an empty book; with records in the book, the file has been
        // taken away elsewhere.
        if (m_book.count() > 0)
            return changedElsewhere(step.text(), true, false);
        now.kind = FileState::Kind::Bytes;
        now.exists = false;
    } else {
        errno = 0;
        QByteArray bytes;
        if (!bytesNow(identity, &bytes))
            return dataFileNotSaved(file, errno);
        // For a book with the one record A|1, "A|1\r\n" is AsBook. "A|1\n" reads the same but is
        // kept as bytes, so that an undo brings back its line ends. Other records end the
        // operation.
        if (fileHoldsBook(bytes, m_book)) {
            now.kind = FileState::Kind::AsBook;
        } else if (fileReadsAsBook(bytes, m_book)) {
            now.kind = FileState::Kind::Bytes;
            now.bytes = std::move(bytes);
        } else {
            return changedElsewhere(step.text(), true, false);
        }
    }
    // Noted only when the check passes; a failure leaves what was known as it was.
    m_file = now;
    m_fileIdentity = identity;
    *state = std::move(now);
    return {};
}

void History::fileRead(const QByteArray& bytes, const FileIdentity& identity) {
    // Held for the first bytesNow(), which saves reading the file a second time.
    m_readBytes = identity.exists ? bytes : QByteArray();
    m_readIdentity = identity;
}

bool History::bytesNow(const FileIdentity& identity, QByteArray* bytes) {
    // The bytes handed over serve only while the file is still the one they were read from.
    const bool asRead = m_readIdentity.exists && identity == m_readIdentity;
    *bytes = asRead ? std::exchange(m_readBytes, {}) : QByteArray();
    // Dropped whether they served or not, so a large file's bytes are not held on to; later calls
    // read the file.
    m_readBytes = {};
    m_readIdentity = {};
    return asRead || readRecordFile(dataFile(), bytes);
}

ChangeError History::checkFileStill(const Recording& step) const {
    // Compares identities without reading anything, so it relies on an earlier checkFileBefore()
    // or fileStateNow() having noted one.
    if (identityOf(dataFile(), Links::Follow) == m_fileIdentity)
        return {};
    return changedElsewhere(step.text(), true, false);
}

ChangeError History::changedElsewhere(const QString& stepText, bool takenBack, bool redo) const {
    ChangeError result = changeFailed(ChangeError::Status::DataFileChanged, dataFile());
    result.stepText = stepText;
    result.takenBack = takenBack;
    result.redo = redo;
    return result;
}

FileState History::stateAfterAppend(const FileState& before, bool atBookEnd) const {
    if (before.kind == FileState::Kind::AsBook && atBookEnd)
        return before; // a line as the book writes it, at the end
    // Any other case is read back from the file, so the line must have been written by now. A line
    // added at the end of the file but not at the end of the book leaves the two in different
    // order, and the book could not give the bytes.
    FileState after;
    after.kind = FileState::Kind::Bytes;
    after.bytes = paths::readWholeFile(dataFile());
    return after;
}

void History::fileWritten(const FileState& state) {
    // To be called after the write: the identity taken below is paired with this state, and one
    // from before would make the next check read again.
    m_file = state;
    m_fileIdentity = identityOf(dataFile(), Links::Follow);
}

bool History::fileKnownToHold(const FileState& state) const {
    if (m_file.kind == FileState::Kind::Unknown || m_file.kind != state.kind ||
        m_file.exists != state.exists)
        return false;
    // Bytes kept for the file are mostly the very ones (shared).
    if (m_file.bytes.constData() != state.bytes.constData() && m_file.bytes != state.bytes)
        return false;
    // Asked last, because it goes to the disk while the tests above only compare memory.
    return identityOf(dataFile(), Links::Follow) == m_fileIdentity;
}

bool History::fileIs(const FileState& state) const {
    // The file is read only when what is known of it does not settle the matter.
    if (fileKnownToHold(state))
        return true;
    const QString file = dataFile();
    if (!paths::isFile(file))
        return state.kind == FileState::Kind::Bytes && !state.exists;
    if (state.kind == FileState::Kind::Bytes && !state.exists)
        return false;
    QByteArray bytes;
    if (!readRecordFile(file, &bytes))
        return false;
    // AsBook is measured against the book as it is now, so this has to be asked before a step
    // changes the book, as stepThrough() does.
    return state.kind == FileState::Kind::AsBook ? fileHoldsBook(bytes, m_book)
                                                 : bytes == state.bytes;
}

// -- Undo and redo -----------------------------------------------------------

ChangeError History::undo(const WorkProgress& carryOn) {
    return stepThrough(true, carryOn);
}

ChangeError History::redo(const WorkProgress& carryOn) {
    return stepThrough(false, carryOn);
}

ChangeError History::stepThrough(bool back, const WorkProgress& carryOn) {
    if (busy())
        return changeFailed(ChangeError::Status::Cancelled);
    if (back ? !canUndo() : !canRedo())
        return changeFailed(ChangeError::Status::OutOfRange);
    // With m_index 3, an undo takes m_steps[2] and a redo m_steps[3].
    HistoryStep& step = *m_steps[size_t(back ? m_index - 1 : m_index)];
    // The data file must still be what the step left; another program's
    // change is never written over.
    if (const FileState* expected = step.dataFileExpected(back); expected && !fileIs(*expected))
        return changedElsewhere(step.text, false, !back);
    // Keeps recordings made by handlers of the step's signals out of the history.
    m_stepping = true;
    ++m_changesBegun;
    bool alive = true;
    const ChangeError result = StepWork(*this, back).run(step, carryOn, &alive);
    // The history itself is gone here, so not even m_stepping may be reset.
    if (!alive)
        return result;
    if (result.ok()) {
        // Moves only on success: a step that failed keeps its place and can be tried again.
        m_index += back ? -1 : 1;
        m_book.setSelectedIndex(back ? step.selectedBefore : step.selectedAfter);
    }
    // Reset before changed() is emitted, so that its handlers find the step over.
    m_stepping = false;
    if (result.ok())
        emit changed();
    return result;
}

ChangeError History::stepFailed(const FileStep::Failure& failure) {
    if (failure.what == FileStep::Failure::What::Stopped)
        return changeFailed(ChangeError::Status::Cancelled);
    if (failure.what == FileStep::Failure::What::Move)
        return changeFailed(ChangeError::Status::PictureFailed, failure.file, failure.error);
    // Whatever is neither a stop nor a failed move is told as the data file not being saved.
    return dataFileNotSaved(failure.file, failure.error);
}

// -- Pictures kept for a step ------------------------------------------------

std::optional<KeptFile> History::planKeep(const QString& path, FileStep& files) {
    return keepAside(path, *m_kept, files);
}

std::optional<KeptFile> History::keepCopyOf(const QString& path, KeptFolder& folder) {
    std::optional<KeptFile> place;
    // The trash comes first, and the kept folder serves when no place can be reserved there. A
    // place reserved but not claimed is a failure, with no second try in the folder.
    if (std::optional<trash::Place> inTrash = trash::reserve(path)) {
        if (!trash::claim(*inTrash))
            return std::nullopt;
        place = inTrash->kept;
    } else {
        const QString kept = folder.placeFor(path.mid(path.lastIndexOf(u'/') + 1));
        if (kept.isEmpty())
            return std::nullopt;
        place = KeptFile{kept, {}};
    }
    // A hard link costs no copying; where it cannot be made, as across file systems, a copy is.
    // Linked names share one file's data, so the old picture lasts only if the new one comes as a
    // file of its own and is not written into the old.
    if (::link(nativePath(path).constData(), nativePath(place->path).constData()) == 0 ||
        copyFileAs(path, place->path))
        return place;
    // Callers read errno for the cause, which the unlink below could overwrite.
    const KeptErrno kept;
    if (place->inTrash())
        ::unlink(nativePath(place->infoFile).constData());
    return std::nullopt;
}

bool History::planMoveTo(const QString& from, const QString& to, FileStep& files, bool dropSource) {
    // Here the source goes with the move, whatever `dropSource` says.
    if (onSameFileSystem(from, to)) {
        files.move(from, to);
        return true;
    }
    // Copied beside the target first, so that the last move stays within one file system and the
    // target does not show a half-written file.
    const QString staged = scratchNameBeside(to);
    if (!copyFileAs(from, staged))
        return false;
    files.madeFor(staged);
    files.move(staged, to);
    if (dropSource)
        files.dropAfterwards(from);
    return true;
}

PictureResult History::keepPicture(const QString& path, const QByteArray& name, Recording& step) {
    if (!paths::isFile(path))
        return {PictureResult::Status::Missing, 0, std::nullopt};
    QFile file(path);
    std::optional<QByteArray> previous;
    // A picture that cannot be opened is still kept; only its bytes are missing from the result.
    if (file.open(QIODevice::ReadOnly))
        previous = file.readAll();
    file.close();
    FileStep files(stepJournalIn(m_folder));
    errno = 0;
    std::optional<KeptFile> kept = planKeep(path, files);
    if (!kept)
        return {PictureResult::Status::Failed, errno ? errno : EIO, std::nullopt};
    // Moved away at once, in a FileStep of its own; the change is recorded only after that has
    // worked.
    if (!files.run())
        return {PictureResult::Status::Failed, files.failure().error, std::nullopt};
    step.add(PictureSwap{path, name, name.isEmpty(), KeptCopy(std::move(kept)), {}});
    return {PictureResult::Status::Done, 0, std::move(previous)};
}

PictureResult History::replacePicture(const QString& path, const QByteArray& name,
                                      const std::function<bool()>& write, Recording& step) {
    std::optional<PictureSwap> change;
    PictureResult result = replacePictureFiles(path, name, write, *m_kept, &change);
    // Set only when the new picture is in place, so a failed write adds nothing to the step.
    if (change)
        step.add(std::move(*change));
    return result;
}

PictureResult History::replacePictureFiles(const QString& path, const QByteArray& name,
                                           const std::function<bool()>& write, KeptFolder& folder,
                                           std::optional<PictureSwap>* change) {
    // Works from its arguments alone and records nothing itself; the caller gets the change and
    // adds it to a step.
    std::optional<QByteArray> previous;
    // The old picture stays whole under a second name where the step keeps
    // it while the new one is written.
    std::optional<KeptFile> kept;
    // Without an old picture, nothing is kept, and an undo then only puts the new one aside.
    if (paths::isFile(path)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            previous = file.readAll();
        errno = 0;
        kept = keepCopyOf(path, folder);
        if (!kept)
            return {PictureResult::Status::Failed, errno ? errno : EIO, std::nullopt};
    }
    errno = 0;
    if (!write()) {
        // Read before the unlinks below, which may set errno themselves.
        const int error = errno ? errno : EIO;
        // Only the second name goes. The picture at `path` is not touched here, so a failing
        // `write` has to leave it whole.
        if (kept) {
            ::unlink(nativePath(kept->path).constData());
            if (kept->inTrash())
                ::unlink(nativePath(kept->infoFile).constData());
        }
        return {PictureResult::Status::Failed, error, std::nullopt};
    }
    *change = PictureSwap{path, name, name.isEmpty(), KeptCopy(std::move(kept)),
                          identityOf(path, Links::NotFollowed)};
    return {PictureResult::Status::Done, 0, std::move(previous)};
}
