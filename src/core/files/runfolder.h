#pragma once

// The run folder's own rules: which of its entries are work in progress of
// the program (scratch names, safefile.h), what a run that ended abruptly
// left there and the start-up clean-up that removes it, and the share each
// running copy holds of the folder so that no clean-up ever touches another
// copy's work.
//
// The clean-up functions use no Qt: they may run on a thread that outlives
// the application object.

#include <QByteArray>
#include <QString>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

// The journal of a step of several files (FileStep) in the run folder
// `folder`, beside the data file.
QString stepJournalIn(const QString& folder);

// What the start-up clean-up makes of an entry of the run folder or of its
// cache folder.
enum class Leftover {
    None,       // the user's, or this program's data: stays
    File,       // a scratch file: removed
    Folder,     // a scratch folder: removed with what it holds
    ExportNote, // an export's note: what it names is removed, then the note
};

// In the run folder, the scratch names the program gives beside its files
// and folders: atomic rewrites of the data file, save.ini and the journal
// of a step, a header picture change ("AvatarDate.vrk.corvanel-", ...
// "title.jpg.corvanel-" + 6 letters), an import's scratch folder
// ("import.corvanel-"), the folder of kept pictures ("kept-images.corvanel-")
// and an export's note ("export.corvanel-"). Untagged names, such as the
// user's own "AvatarDate.vrk.backup" or "import-photos", are never touched.
Leftover runFolderLeftover(std::string_view name);
// In the cache folder: the scratch file of a picture written there, whatever
// the picture's name, and the record copy "AvatarDate.vrk" that exports of
// earlier versions made there.
Leftover cacheFolderLeftover(std::string_view name);

// The note an export keeps in the run folder while it writes its package
// elsewhere: the name before ScratchTag and 6 letters.
inline constexpr char ExportNoteName[] = "export";

// A note in `folder` (ExportNoteName, ScratchTag, 6 letters) of where a
// packing writes: the prefix of its scratch names, a path that ends in
// ScratchTag. It is there while this object lives, so that after a crash
// the next start removes what the packing left (removeNotedLeftovers).
// Without a folder, or where no note can be made, there is none.
class ExportNote {
public:
    ExportNote(const QString& folder, const std::string& scratchPrefix);
    ~ExportNote();
    ExportNote(const ExportNote&) = delete;
    ExportNote& operator=(const ExportNote&) = delete;

private:
    QByteArray m_path;
};

// Removes the regular files named `prefix` (a path whose file name ends in
// ScratchTag) and 6 letters, except those that a writer still holds locked
// (flock).
void removeUnlockedScratchFiles(const std::string& prefix);

// Removes what the packing that left the note `noteName` (in the folder open
// as `folderFd`) may have left beside its target (removeUnlockedScratchFiles),
// and then the note.
void removeNotedLeftovers(int folderFd, const char* noteName);

// Settles the step of several files that the journal `journal` describes
// (recoverInterruptedStep of the storage room).
using SettleStep = std::function<void(const QString& journal)>;

// Takes a share of the run directory `folder` for the life of this process.
// When no other running copy of the program holds one, a step that a run
// ending abruptly left half done is settled first (`settle`, when its
// journal is there), then what such a run left is removed, and only that
// (runFolderLeftover, cacheFolderLeftover), by the scratch names the program
// gives it. Symbolic links are never removed, and only the cache folder is
// entered through one. Only what was last changed before `startedAt` (by
// default, the call) goes: what this process writes after it stays, even
// where the clean-up finds it. Without `settle`, nothing is removed while a
// journal waits: the step's scratch files may hold its only copies. Blocks.
void claimRunDirectory(const QString& folder, const SettleStep& settle);
void claimRunDirectory(const QString& folder, timespec startedAt, const SettleStep& settle);
// Now, on the clock the claim compares the files' change times with.
timespec claimClockNow();
