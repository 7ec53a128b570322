#pragma once

// A change of the collection that touches several files, made whole or not
// at all, even when the program is killed in the middle of it.
//
// A step is a list of renames, each inside one file system (a picture into
// the cache folder, one out of it into the trash), then at most one change
// of the data file, which completes the step, then the removal of what the
// step no longer needs. The data file's new content is written in full to a
// scratch file first, so that its change is one more rename. Before the
// first rename a journal naming all of them is written beside the data file
// (stepJournalIn); it goes when the step is done.
//
// A run that ends in the middle leaves the journal, and the next start
// settles it (recoverInterruptedStep): when the data file is the step's new
// one (for a step without one: when every rename is done), the step is
// finished; otherwise every rename that was done is taken back, so that all
// is as before the step. A rename is known by the file it moves (its device
// and inode, which a rename keeps), wherever the step has left it; a step
// may move a file into a place that an earlier rename of the same step made
// free.
//
// A step of a single change needs no journal and is made directly; a data
// file written alone may then also be written in place (replaceFileContent).
// So is a step in a run folder that takes no new files, where no journal
// can be made: the data file, written in place, comes last there, and a
// failure takes back what was done.

#include "core/files/runfolder.h"
#include "core/files/safefile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// What a step does, as its journal names it.
struct StepPlan {
    // A rename, with the file it moves (device and inode) once known. The
    // data file's change is one too: `to` holds the file the new content
    // was staged in, renamed over `from`; empty, `from` is removed.
    struct Rename {
        QString from;
        QString to;
        quint64 device = 0;
        quint64 inode = 0;
    };
    std::optional<Rename> data;
    std::vector<Rename> moves;
    std::vector<QString> made;
    std::vector<QString> drops;
};

class FileStep {
public:
    explicit FileStep(QString journal);
    // A step that did not run drops what was made for it (abandon()).
    ~FileStep();
    FileStep(const FileStep&) = delete;
    FileStep& operator=(const FileStep&) = delete;

    // Renames `from` to `to`, which must be free then, on the same file
    // system.
    void move(const QString& from, const QString& to);
    // A file made beforehand for the step (a copy staged for a move, the
    // information file of a place in the trash): removed when the step is
    // taken back.
    void madeFor(const QString& path);
    // A small file the step makes (the information file of a place in the
    // trash), written before the first rename and removed when the step is
    // taken back; it must not exist yet.
    void create(const QString& path, const QByteArray& content);
    // A folder the step makes (0700; the folder of a group of files in the
    // trash), made before the first rename and removed when the step is
    // taken back; it must not exist yet.
    void makeFolder(const QString& path);
    // A file that goes once the step is whole (what a rename left over).
    void dropAfterwards(const QString& path);
    // The data file's change: its new content, or its removal.
    void replaceData(const QString& file, const QByteArray& content);
    // The new content written by `write` when the step runs; `whole` gives
    // all of it where the file is rewritten in place.
    void replaceData(const QString& file, ContentWriter write, WholeContent whole);
    void removeData(const QString& file);

    struct Failure {
        // Stopped: `carryOn` answered false.
        enum class What { None, Journal, Move, Data, Stopped };
        What what = What::None;
        QString file;
        int error = 0;
    };
    // Makes the step. `beforeData` runs once the data file is about to be
    // written. `carryOn(done, total)` is asked before each file the step
    // makes and each rename, the data file's change the last of `total`;
    // false stops the step. False when something failed or the step was
    // stopped (failure() says which): all is then as before. Where even
    // taking back fails, the journal stays for the next start; until then no
    // other step of several changes can run. Safe on any thread.
    using CarryOn = std::function<bool(qint64 done, qint64 total)>;
    bool run(const std::function<void()>& beforeData = {}, const CarryOn& carryOn = {});
    const Failure& failure() const { return m_failure; }
    // Drops what was made for a step that will not run.
    void abandon();

private:
    bool fail(Failure::What what, const QString& file, int error);
    // Asks `m_carryOn` whether to go on with the next file change.
    bool goesOn();
    bool runDirectly(const std::function<void()>& beforeData);
    bool runUnjournaled();
    bool stageData();
    bool numberMoves();
    bool moveAll();
    bool dataGoesOn();
    bool completeAfterData(bool written);
    bool takeBack(size_t movesDone);

    bool createFiles();

    QString m_journal;
    StepPlan m_plan;
    std::vector<QString> m_folders;
    std::vector<std::pair<QString, QByteArray>> m_creates;
    QString m_dataFile;
    struct DataContent {
        ContentWriter write;
        WholeContent whole;
    };
    std::optional<DataContent> m_content; // of the data file; nothing: removed
    Failure m_failure;
    CarryOn m_carryOn;
    qint64 m_done = 0;
    qint64 m_total = 0;
    bool m_settled = false;
};

// Settles the step that the journal `journal` describes (see above), and
// removes the journal. Nothing happens when there is none, or when it is not
// one of the program's journals. Safe to repeat after an interruption.
void recoverInterruptedStep(const QString& journal);

// For tests: called with a step's name before each system call that changes
// a file during FileStep::run ("stage", "journal", "create", "move", "data",
// "drop", "end"; "restore" while it takes a failed step back) and during
// recoverInterruptedStep ("recover"). Empty: no hook.
void setFileStepHook(std::function<void(const char* step)> hook);
