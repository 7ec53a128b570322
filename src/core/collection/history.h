#pragma once

// Helpers of the collection's history (history.cpp).

#include "core/collection/collection.h"
#include "core/collection/offloop.h"
#include "core/collection/recordbook.h"
#include "core/formats/recordfile.h"
#include "core/storage/filestep.h"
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

// True when `bytes` are the data file's bytes for the book, as
// RewriteRecordFile writes them.
bool fileHoldsBook(QByteArrayView bytes, const RecordBook& book);

inline ChangeResult failedAt(ChangeResult::Status status, const QString& file, int error = 0) {
    ChangeResult result;
    result.status = status;
    result.file = file;
    result.error = error;
    return result;
}

// -- Steps ------------------------------------------------------------------

struct Collection::Change {
    virtual ~Change() = default;
    // Checks that the change can be taken back (`back`) or made again, makes
    // its change of the book and adds its file work to `files`. On failure
    // nothing has changed and the result says why.
    virtual ChangeResult plan(Collection& collection, bool back, FileStep& files) = 0;
    // Puts back what plan() did, when the step does not go through.
    virtual void unplan(Collection&, bool) {}
    // The files are as the step leaves them.
    virtual void done(Collection&, bool) {}
    // True when plan() and unplan() touch files only, never the book, so
    // that they may run off the event loop.
    virtual bool plansOffLoop() const { return false; }
};

class Collection::Step : public QUndoCommand {
public:
    explicit Step(const QString& text) : QUndoCommand(text) {}
    // The work is done by Collection::undo() and redo().
    void undo() override {}
    void redo() override {}

    // All the changes' files as one FileStep: whole or not at all. With
    // `carryOn`, a step whose changes all plan off the event loop does its
    // file work on a thread of its own, `carryOn` asked meanwhile (false
    // stops it: Cancelled, everything as before).
    ChangeResult apply(Collection& collection, bool back, const WorkProgress& carryOn = {});
    // The records change that an undo (`back`) or redo meets the data file
    // of first; none when the step leaves the data file alone.
    const RecordsChange* firstRecordsChange(bool back) const;

    std::vector<std::unique_ptr<Change>> changes;
    int selectedBefore = -1;
    int selectedAfter = -1;
};

// Records added, changed, removed, moved or sorted, with what the data file
// held before and after.
struct Collection::RecordsChange : Change {
    enum class Kind { Add, Edit, Remove, Move, Import, Reorder };
    Kind kind = Kind::Add;
    int row = -1;
    int to = -1;
    Record before;
    Record after;
    QList<Record> records;  // Import: added at rows 0 .. n - 1
    std::vector<int> order; // Reorder: row i took the record of row order[i]
    FileState fileBefore;
    FileState fileAfter;

    virtual void changeBook(RecordBook& book, bool back) const;
    ChangeResult plan(Collection& collection, bool back, FileStep& files) override;
    void unplan(Collection& collection, bool back) override;
    void done(Collection& collection, bool back) override;

private:
    int m_selected = -1;
};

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
    ChangeResult plan(Collection& collection, bool back, FileStep& files) override;
    void unplan(Collection&, bool) override { m_next.reset(); }
    void done(Collection& collection, bool back) override;
    bool plansOffLoop() const override { return true; }

private:
    std::optional<KeptFile> m_next; // where the version now in place goes
};

// A picture that followed its record's new name.
struct Collection::PictureRename : Change {
    QString from;
    QString to;
    QByteArray fromName;
    QByteArray toName;
    FileIdentity identity;

    ChangeResult plan(Collection& collection, bool back, FileStep& files) override;
    void done(Collection& collection, bool back) override;
    bool plansOffLoop() const override { return true; }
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
