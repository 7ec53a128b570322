#pragma once

// Versions of a collection, kept in the folder "versions" of its run folder:
// each one the data file, save.ini and the pictures of images/ as they were
// at one moment.
//
//   versions/version-20250105-140322-123/   one version (its time in UTC)
//       manifest        what it holds, with a checksum of every file
//       data/0, data/1  the data file, cut into pieces by its content
//       save.ini        when there was one
//       images/<name>   the pictures: hard links where the file system
//                       allows, copies otherwise
//
// A version is written under a scratch name (ScratchTag and 6 letters),
// synced, and only then renamed to its own name, so a version that has its
// name is whole unless something outside the program changed it. Versions
// share what did not change: a piece of the data file or a picture that the
// newest version holds is linked from there, so one more version of a big
// collection with one record changed costs a new piece, the folder entries
// and the manifest. Removing one version folder never removes what another
// holds: each holds its own link.
//
// Hard links share the file with the live picture. That is safe because the
// program never writes a picture in place: every write of images/ makes a new
// file and renames it over the old one.
//
// Everything read from the versions folder is treated as outside input:
// links are never followed, no file is read past what its manifest says,
// and names that are not ours are ignored.

#include "core/files/safefile.h"
#include "core/storage/filestep.h"
#include "core/storage/trash.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sys/types.h>
#include <vector>

struct VersionFile {
    qint64 size = 0;
    quint32 checksum = 0; // CRC-32
    bool operator==(const VersionFile&) const = default;
};

struct VersionManifest {
    enum class Reason { Change, Start, BeforeRestore };
    struct Picture {
        QByteArray fileName; // "<name>.jpg" in images/, as the file system names it
        VersionFile file;
        FileIdentity source; // the live picture it was kept from
        bool linked = false; // the version's file is that picture, hard-linked
    };

    QString name;    // of the version's folder
    qint64 time = 0; // when it was kept, milliseconds since the epoch
    Reason reason = Reason::Change;
    qint64 records = 0;
    bool hasData = false;
    VersionFile data;
    std::vector<VersionFile> pieces; // data/0, data/1, ... in order
    bool hasSettings = false;
    VersionFile settings;
    std::vector<Picture> pictures; // sorted by file name
};

// Why a version cannot be restored. Empty when it can.
struct VersionDamage {
    enum class Kind {
        None,
        NoManifest,  // the folder has no readable manifest
        Cut,         // the manifest ends before its end mark, or does not parse
        BadChecksum, // the manifest or a file no longer matches its checksum
        MissingFile, // a file the manifest lists is not there (or is no plain file)
        TooLarge,    // beyond what is read of a version
    };
    Kind kind = Kind::None;
    QString file; // the file concerned, inside the version ("images/a.jpg")
    bool ok() const { return kind == Kind::None; }
    // The reason in words for the user, e.g. "缺少文件“images/a.jpg”".
    QString reason() const;
};

// What the list of versions shows before each one has been checked: its
// manifest's head.
struct VersionSummary {
    QString name;
    qint64 time = 0;
    VersionManifest::Reason reason = VersionManifest::Reason::Change;
    qint64 records = 0;
    qint64 pictures = 0;
    VersionDamage damage; // found while reading the head
};

// The live files of a run folder, as keeping a version reads them.
struct LiveFiles {
    std::optional<QByteArray> data;     // AvatarDate.vrk; nothing when missing
    std::optional<QByteArray> settings; // save.ini
    struct Picture {
        QByteArray fileName;
        FileIdentity key;
    };
    // The plain files "*.jpg" of images/ of at most MaxPictureBytes, sorted.
    std::vector<Picture> pictures;
    int error = 0; // errno when the run folder could not be read
};

// The checksum versions keep of a file's bytes (CRC-32).
quint32 versionChecksum(QByteArrayView bytes);

// Cuts a data file into pieces at points its content chooses, so that a
// change in one place changes one or two pieces and leaves the others as
// they were. Gives the lengths, in order.
std::vector<qsizetype> pieceLengths(QByteArrayView data);

// The versions to keep by their age, for versions kept at `times`
// (milliseconds since the epoch) and the time `now`: every version of the
// last 24 hours; older ones, the newest of each day (local time) for 30 days;
// older ones, the newest of each week for a year; none older. The newest
// version is always kept. A time ahead of `now` counts as now.
std::vector<bool> versionsToKeepByAge(const std::vector<qint64>& times, qint64 now);

class VersionStore {
public:
    // The versions of the collection in `runFolder`.
    explicit VersionStore(const QString& runFolder);
    ~VersionStore();
    VersionStore(const VersionStore&) = delete;
    VersionStore& operator=(const VersionStore&) = delete;

    QString runFolder() const { return m_run; }
    QString folder() const; // runFolder + "/versions"

    // -- Reading --------------------------------------------------------
    // The versions there, newest first, from the heads of their manifests.
    // Folders whose names are not ours are left out; one of our names
    // whose manifest cannot be read is listed as damaged.
    std::vector<VersionSummary> list() const;
    // The whole manifest of a version, checked against its own checksum.
    std::optional<VersionManifest> manifest(const QString& name, VersionDamage* damage) const;
    // Checks that every file the manifest lists is there as a plain file of
    // its size and, when `checksums`, matches its checksum. Pictures found
    // right go into `checked` when given, and one found there already (a
    // file several versions share) is not read again.
    using CheckedFiles = std::set<std::array<qint64, 5>>;
    VersionDamage check(const VersionManifest& manifest, bool checksums,
                        CheckedFiles* checked = nullptr) const;
    // The version's data file, checked piece by piece. Nothing when it is
    // damaged (`damage` says why); an empty array when it had none.
    std::optional<QByteArray> dataFile(const VersionManifest& manifest,
                                       VersionDamage* damage) const;
    // The CRC-32 of the live picture, or of the version's one.
    std::optional<quint32> liveChecksum(const QByteArray& fileName) const;

    // The live files of the run folder.
    LiveFiles readLive() const;

    // -- Keeping --------------------------------------------------------
    struct Kept {
        enum class Outcome { Kept, Same, Stopped, Failed } outcome = Outcome::Failed;
        QString name;    // Kept: the new version; Same: the newest, which holds it all
        int error = 0;   // Failed: errno
        qint64 time = 0; // Kept, Same: when that version was kept
    };
    // Keeps a version of the live files, unless the newest version holds
    // them already (Same). `carryOn` is asked between files (false: Stopped,
    // nothing left); `mayPublish` once all is written and synced, just
    // before the version takes its name (false: Stopped). Old versions are
    // then thinned (thin()). Blocks; safe on any thread.
    Kept keep(VersionManifest::Reason reason, const std::function<bool()>& carryOn = {},
              const std::function<bool()>& mayPublish = {});

    // -- Thinning -------------------------------------------------------
    // Removes the versions that versionsToKeepByAge() does not keep at
    // `now`, then, oldest first, those beyond the size limit: what the
    // versions hold beyond the live files, each file shared by several
    // counted once, may not exceed `sizeLimit`; the newest is always kept.
    // A version is first renamed to a scratch name, then removed. Gives the
    // number removed; -1 when the folder could not be locked.
    int thin(qint64 now, qint64 sizeLimit);
    // What the versions hold beyond the live files, in bytes, each file
    // counted once (as thin() counts it).
    qint64 sizeBeyondLive() const;
    static constexpr qint64 DefaultSizeLimit = 500LL * 1024 * 1024;

    // -- Restoring ------------------------------------------------------
    // One picture a restore changed: the live picture it replaced or
    // removed, kept aside (in the trash), and whether one is at its place
    // now.
    struct PictureChange {
        QByteArray fileName;
        std::optional<KeptFile> replaced; // nothing when there was none
        bool present = false;             // a picture is there now
    };
    struct Restored {
        enum class Outcome {
            Restored,
            Damaged,
            NotKept,
            Stopped,
            Failed
        } outcome = Outcome::Failed;
        VersionDamage damage; // Damaged
        int error = 0;        // NotKept, Failed: errno
        QString file;         // Failed: the live file concerned
        QString keptBefore;   // the version that holds the files as they were
        std::optional<QByteArray> dataBefore, dataAfter;
        std::optional<QByteArray> settingsBefore, settingsAfter;
        std::vector<PictureChange> pictures; // Restored
    };
    // Makes the live files what the version `name` holds. It is checked
    // first (a damaged version changes nothing); then a version of the files
    // as they are is kept (unless the newest holds them), and the pictures,
    // save.ini and last the data file change as one FileStep (filestep.h):
    // each picture the version brings is staged beside its place, each one
    // replaced or removed goes to the trash, or where none serves into
    // `keptFolder`. `progress(done, total)` is called between files; false
    // stops the restore. A restore stopped or failed leaves everything as it
    // was; one cut short by a kill is settled at the next start
    // (recoverInterruptedStep). Blocks; safe on any thread.
    Restored restore(const QString& name, KeptFolder& keptFolder,
                     const std::function<bool(qint64 done, qint64 total)>& progress = {});

    // For tests: called before each step that writes, links, renames or
    // removes a file. Returning false makes that step fail as on a full
    // disk (ENOSPC). Steps: "folder", "piece", "settings", "picture",
    // "manifest", "sync", "publish" (keeping), "hide", "remove" (thinning),
    // "stage picture", "stage settings" (restoring; its FileStep has hooks
    // of its own).
    static void setStepHook(std::function<bool(const char* step)> hook);

    struct Costs;

private:
    class Lock;
    Costs& costs() const;
    Kept keepLocked(int folderFd, VersionManifest::Reason reason,
                    const std::function<bool()>& carryOn, const std::function<bool()>& mayPublish);
    int thinLocked(int folderFd, qint64 now, qint64 sizeLimit);
    std::optional<VersionManifest> newestWhole(int folderFd) const;

    QString m_run;
    // What thinning read of each version, for the next time.
    mutable std::unique_ptr<Costs> m_costs;
};

// The most read of a version's files; a version that names a bigger one
// counts as damaged (TooLarge).
inline constexpr qint64 MaxManifestBytes = 64LL * 1024 * 1024;
inline constexpr qint64 MaxDataBytes = 1LL << 30;
inline constexpr qint64 MaxSettingsBytes = 16LL * 1024 * 1024;
inline constexpr qint64 MaxPictureBytes = 1LL << 30;

// Adds to `files` the change of the file at `path` (not the data file) to
// `content`, or its removal for nothing: the new content staged in full
// beside it, the old file renamed aside and dropped once the step is whole.
// False, with errno set, when the content could not be staged.
bool planFileReplacement(FileStep& files, const QString& path,
                         const std::optional<QByteArray>& content);
