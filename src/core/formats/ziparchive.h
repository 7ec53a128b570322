#pragma once

// ZIP archives of a folder. Packages are written with GBK names and "/" as
// separator (the UTF-8 name flag is never set); file entries are deflated,
// folder entries stored. Unpacking also takes the names other ZIP tools write.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

// How a packing or an unpacking ended.
enum class ArchiveResult {
    Done,
    Failed,       // see each function for the causes; a cancel is one of them
    BadArguments, // an argument is empty or the source is missing; nothing was made
    // Unpacking only: an entry larger than MaxEntryBytes.
    EntryTooLarge,
    // Unpacking only: the entries would not fit the free space with
    // FreeSpaceMargin to spare, or the disk filled up.
    NoRoom,
};

// Unpacked entries are at most this large: as large as the largest picture
// file that the program reads at all (the import's converter takes 512 MiB),
// and far more than any it writes (a capture is a 260 KB BMP; the JPEG of the
// largest picture it converts, 64 Mi pixels, stays under 100 MiB).
inline constexpr qint64 MaxEntryBytes = 512LL * 1024 * 1024;
// What an unpacking leaves free on the target's file system, at the least.
inline constexpr qint64 FreeSpaceMargin = 64LL * 1024 * 1024;

// Told after each entry the entries done and their total; answering false
// stops the work there, and the operation gives Failed.
using ZipProgress = std::function<bool(qint64 done, qint64 total)>;

// What a packing takes besides its source folder and target.
struct PackingOptions {
    ZipProgress progress;
    // Filled, when the packing fails for them, with the paths below the
    // source folder ("/" between folders) that no package can carry.
    QStringList* unfitNames = nullptr;
    // Leaves out every file and folder with a scratch name (isScratchName,
    // safefile.h).
    bool skipScratchNames = false;
    // Names at the top of the source folder that are never packed: files of
    // these names are left out, folders make the packing fail (as unfit).
    QStringList leftOutNames;
    // Files written at the top level from memory (name, content), in their
    // place among the folder's files.
    QList<std::pair<QString, QByteArray>> addedFiles;
    // A folder of the caller's where the packing notes, while it writes, the
    // scratch names it writes under, so that after a crash the next start
    // can remove them (ExportNote, runfolder.h); without a folder, or when
    // it takes no note, the packing goes on without.
    QString noteFolder;
};

// Packs the files of `sourceFolder` into `targetFile`: within each folder its
// files, then for each sub-folder its folder entry followed by its content.
// Every name is written only when the unpacking reads it back as the same
// path (the name rule of ExtractArchive, GBK able to hold it): otherwise
// nothing is written, the packing fails and `unfitNames` lists them all.
// The archive is written to a scratch file beside the target (the target's
// name, ScratchTag and 6 letters), synced, and renamed over the target only
// when complete; a linked target is replaced where the link points. Gives
// BadArguments for an empty argument or a missing source folder, and Failed
// for unfit names, when a file cannot be read or written, when the archive
// would lie inside the source folder, and when the progress answers false:
// the scratch file is then removed and an existing target stays as it was.
// Scratch files of packings that were cut short (killed) beside the target
// are removed first, but never one that a packing is still writing: each
// packing holds a lock on its scratch file (flock) until it is done.
ArchiveResult CompressFolder(const QString& sourceFolder, const QString& targetFile,
                             const PackingOptions& options = {});
ArchiveResult CompressFolder(const QString& sourceFolder, const QString& targetFile,
                             const ZipProgress& progress);

// Unpacks `archive` into `targetFolder` (created with its parents when
// missing). Entry names are read as the archive states them: UTF-8 when the
// UTF-8 name flag is set, the UTF-8 name of an Info-ZIP Unicode Path extra
// field made for the stored name, else GBK; but a name that a Unix tool wrote
// (its bytes as they are) is UTF-8 when it is valid UTF-8 and GBK can hold
// that reading, unless the archive's own top-level AvatarDate.vrk names the
// picture (record name + ".jpg" at the top level) by the GBK reading and not
// by the UTF-8 one. "." components name nothing. Gives BadArguments,
// creating nothing, for an empty argument or when no file `archive` exists.
// Gives Failed for a file that is not a ZIP archive, a malformed or truncated
// one, and for the first entry that is refused: names that none of those
// readings decodes or that GBK cannot hold; then, with the "." components
// dropped, absolute names, ".." components and a drive letter up front
// ("./C:x.jpg" as "C:x.jpg"); encrypted or symbolic-link entries, data
// failing its CRC, a file entry whose folder is missing, and any symbolic
// link met on the way under `targetFolder` (never followed). What was
// unpacked before stays.
// Before anything is unpacked, the sizes the archive states are checked:
// EntryTooLarge for an entry over MaxEntryBytes, NoRoom when all of them
// (and a block for each) would not leave FreeSpaceMargin free on the
// target's file system. While unpacking, the bytes really written are
// counted against the same limits, whatever the archive states: EntryTooLarge
// or NoRoom there too, as for a write that finds the disk full.
ArchiveResult ExtractArchive(const QString& archive, const QString& targetFolder);
ArchiveResult ExtractArchive(const QString& archive, const QString& targetFolder,
                             const ZipProgress& progress);
