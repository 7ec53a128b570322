#pragma once

// Helpers of the collection's history (history.cpp).

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/formats/recordfile.h"
#include "core/storage/trash.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QUndoStack>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// What tells one state of a file from another: a picture the history left
// is taken back only while it is still the file it left.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    time_t seconds = 0;
    long nanoseconds = 0; // of the last modification
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const QString& path);

// True when `bytes` are the data file's bytes for the book, as
// RewriteRecordFile writes them.
bool fileHoldsBook(QByteArrayView bytes, const RecordBook& book);

// -- Steps ------------------------------------------------------------------

struct Collection::Change {
    virtual ~Change() = default;
    // Takes the change back (`back`) or makes it again. On failure nothing
    // has changed and the result says why.
    virtual ChangeResult apply(Collection& collection, bool back) = 0;
    // Puts back what the last apply() did, when a later change of the same
    // step failed.
    virtual void rollBack(Collection& collection, bool back) { apply(collection, !back); }
    // The whole step was done.
    virtual void settle() {}
};

class Collection::Step : public QUndoCommand {
public:
    explicit Step(const QString& text) : QUndoCommand(text) {}
    // The work is done by Collection::undo() and redo().
    void undo() override {}
    void redo() override {}

    ChangeResult apply(Collection& collection, bool back) {
        const int n = int(changes.size());
        std::vector<int> done;
        for (int k = 0; k < n; ++k) {
            const int i = back ? n - 1 - k : k;
            ChangeResult result = changes[size_t(i)]->apply(collection, back);
            if (!result.ok()) {
                // Back to where the step stood.
                for (auto j = done.rbegin(); j != done.rend(); ++j)
                    changes[size_t(*j)]->rollBack(collection, back);
                result.stepText = text();
                result.redo = !back;
                return result;
            }
            done.push_back(i);
        }
        for (auto& change : changes)
            change->settle();
        return {};
    }

    std::vector<std::unique_ptr<Change>> changes;
    int selectedBefore = -1;
    int selectedAfter = -1;
};

// Records added, changed, removed or moved, with what the data file held
// before and after.
struct Collection::RecordsChange : Change {
    enum class Kind { Add, Edit, Remove, Move, Import };
    Kind kind = Kind::Add;
    int row = -1;
    int to = -1;
    Record before;
    Record after;
    QList<Record> records; // Import: added at rows 0 .. n - 1
    FileState fileBefore;
    FileState fileAfter;

    void changeBook(RecordBook& book, bool back) const {
        switch (kind) {
        case Kind::Add:
            if (back)
                book.remove(row);
            else
                book.insert(row, after.name, after.address);
            break;
        case Kind::Edit: {
            const Record& record = back ? before : after;
            book.setName(row, record.name);
            book.setAddress(row, record.address);
            break;
        }
        case Kind::Remove:
            if (back)
                book.insert(row, before.name, before.address);
            else
                book.remove(row);
            break;
        case Kind::Move:
            if (back)
                book.moveRecord(to, row);
            else
                book.moveRecord(row, to);
            break;
        case Kind::Import: {
            // One reset of the book rather than a change for each record.
            RecordBook::Saved now = book.save();
            if (now.lines) {
                for (int i = 0; i < records.size(); ++i) {
                    if (back)
                        book.remove(0);
                    else
                        book.insert(i, records[i].name, records[i].address);
                }
                break;
            }
            const int selected = book.selectedIndex();
            if (back) {
                now.records.erase(now.records.begin(),
                                  now.records.begin() +
                                      std::min<qsizetype>(records.size(), now.records.size()));
            } else {
                std::vector<RecordSpans> added;
                added.reserve(size_t(records.size()));
                for (const Record& record : records) {
                    const quint32 name = quint32(now.arena.size());
                    now.arena += record.name;
                    const quint32 address = quint32(now.arena.size());
                    now.arena += record.address;
                    added.push_back({{name, quint32(record.name.size())},
                                     {address, quint32(record.address.size())}});
                }
                now.records.insert(now.records.begin(), added.begin(), added.end());
            }
            book.putBack(now, selected);
            break;
        }
        }
    }

    ChangeResult apply(Collection& collection, bool back) override {
        RecordBook& book = collection.m_book;
        // No copy of the book to put back: it would share the book's bytes,
        // and the change would copy them all.
        const int selected = book.selectedIndex();
        changeBook(book, back);
        if (collection.m_historyWriteProbe)
            collection.m_historyWriteProbe();
        const FileState& target = back ? fileBefore : fileAfter;
        const QString file = collection.dataFile();
        errno = 0;
        bool written;
        if (target.kind == FileState::Kind::AsBook)
            written = RewriteRecordFile(book, file);
        else if (target.exists)
            written = replaceFileContent(file, target.bytes);
        else
            written = ::unlink(QFile::encodeName(file).constData()) == 0 || errno == ENOENT;
        if (!written) {
            const int error = errno;
            changeBook(book, !back);
            book.setSelectedIndex(selected);
            return collection.notSaved(error);
        }
        collection.m_file = target;
        emit collection.recordsChanged();
        return {};
    }
};

inline ChangeResult failedAt(ChangeResult::Status status, const QString& file, int error = 0) {
    ChangeResult result;
    result.status = status;
    result.file = file;
    result.error = error;
    return result;
}

// A picture file and the other version of it, kept aside: undo and redo
// swap the two. Either may be missing (a picture added, a picture removed).
struct Collection::PictureSwap : Change {
    QString path;
    QByteArray name;     // the record's name
    bool header = false; // title.jpg
    std::optional<KeptFile> kept;
    FileIdentity expected; // what `path` holds while this side is current

    ~PictureSwap() override {
        if (kept)
            trash::forget(*kept);
    }

    ChangeResult apply(Collection& collection, bool) override {
        const FileIdentity now = identityOf(path);
        if (!(now == expected))
            return failedAt(ChangeResult::Status::PictureChanged, path);
        if (kept && !trash::stillThere(*kept))
            return failedAt(ChangeResult::Status::KeptFileGone, kept->path);
        std::optional<KeptFile> moved;
        if (now.exists) {
            errno = 0;
            moved = trash::keep(path);
            if (!moved)
                return failedAt(ChangeResult::Status::PictureFailed, path, errno ? errno : EIO);
        }
        if (kept) {
            // A cache folder removed meanwhile comes back.
            QDir().mkdir(path.left(path.lastIndexOf(u'/')));
            errno = 0;
            // Its .trashinfo stays until the whole step is done, so that a
            // roll-back only renames.
            if (!trash::bringBack(*kept, path, false)) {
                const int error = errno ? errno : EIO;
                if (moved)
                    trash::bringBack(*moved, path);
                return failedAt(ChangeResult::Status::PictureFailed, path, error);
            }
        }
        m_broughtBack = std::move(kept);
        m_expectedBefore = expected;
        kept = std::move(moved);
        expected = identityOf(path);
        notify(collection);
        return {};
    }

    void rollBack(Collection& collection, bool) override {
        if (m_broughtBack)
            ::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                        QFile::encodeName(m_broughtBack->path).constData(), RENAME_NOREPLACE);
        if (kept)
            trash::bringBack(*kept, path);
        kept = std::move(m_broughtBack);
        m_broughtBack.reset();
        expected = m_expectedBefore;
        notify(collection);
    }

    void settle() override {
        if (m_broughtBack && m_broughtBack->inTrash())
            ::unlink(QFile::encodeName(m_broughtBack->infoFile).constData());
        m_broughtBack.reset();
    }

private:
    void notify(Collection& collection) {
        if (header)
            emit collection.headerPictureChanged();
        else
            emit collection.pictureChanged(name);
    }

    std::optional<KeptFile> m_broughtBack; // until the step is settled
    FileIdentity m_expectedBefore;
};

// A picture that followed its record's new name.
struct Collection::PictureRename : Change {
    QString from;
    QString to;
    QByteArray fromName;
    QByteArray toName;
    FileIdentity identity;

    ChangeResult apply(Collection& collection, bool back) override {
        const QString& source = back ? to : from;
        const QString& target = back ? from : to;
        if (!(identityOf(source) == identity))
            return failedAt(ChangeResult::Status::PictureChanged, source);
        if (identityOf(target).exists)
            return failedAt(ChangeResult::Status::PictureChanged, target);
        if (::renameat2(AT_FDCWD, QFile::encodeName(source).constData(), AT_FDCWD,
                        QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0)
            return failedAt(ChangeResult::Status::PictureFailed, source, errno);
        emit collection.pictureChanged(fromName);
        emit collection.pictureChanged(toName);
        return {};
    }
};

// Collects what one operation changed; on leaving, it is one step of the
// history, or part of the open group.
class Collection::Recorder {
public:
    Recorder(Collection& collection, const QString& text)
        : m_collection(collection), m_alive(&collection), m_text(text),
          m_selectedBefore(collection.m_book.selectedIndex()) {
        ++collection.m_operating;
        ++collection.m_changesBegun;
    }
    ~Recorder() {
        // An operation's handlers (an import's progress) may have closed the
        // program meanwhile.
        if (!m_alive)
            return;
        --m_collection.m_operating;
        if (m_changes.empty() || m_collection.m_stepping)
            return;
        Collection& c = m_collection;
        if (c.m_group) {
            for (auto& change : m_changes)
                c.m_group->changes.push_back(std::move(change));
            return;
        }
        auto* step = new Step(m_text);
        step->changes = std::move(m_changes);
        step->selectedBefore = m_selectedBefore;
        step->selectedAfter = c.m_book.selectedIndex();
        c.m_history->push(step);
    }
    void add(std::unique_ptr<Change> change) { m_changes.push_back(std::move(change)); }

private:
    Collection& m_collection;
    QPointer<Collection> m_alive;
    QString m_text;
    int m_selectedBefore;
    std::vector<std::unique_ptr<Change>> m_changes;
};
