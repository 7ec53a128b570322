#pragma once

// The file work of a record package import: the folder it is unpacked into,
// and the pictures it puts into the cache folder, which can be taken back
// until the import ends.

#include "core/formats/ziparchive.h"

#include <QString>

#include <memory>
#include <vector>

class QTemporaryDir;

// The record file inside a package, beside its pictures.
inline const QString PackageRecordFile = QStringLiteral("AvatarDate.vrk");

// A private scratch folder for one import, in `runFolder` beside the cache
// folder so that the moves stay on one volume, named "import" + ScratchTag +
// 6 letters so that the next start removes it after a crash. It goes with
// its content when this object goes, whatever the outcome.
class UnpackedPackage {
public:
    explicit UnpackedPackage(const QString& runFolder);
    ~UnpackedPackage();
    UnpackedPackage(const UnpackedPackage&) = delete;
    UnpackedPackage& operator=(const UnpackedPackage&) = delete;

    // Unpacks `archive` into the scratch folder (ExtractArchive). Failed when
    // the scratch folder could not be made.
    ArchiveResult unpack(const QString& archive, const ZipProgress& progress = {});
    // The scratch folder; empty when it could not be made.
    QString folder() const;
    // The package's record file is there.
    bool hasRecordFile() const;

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

// Puts the files of an unpacked package into the cache folder. Each file it
// replaces is kept aside until the import ends: rollBack() puts everything
// back as it was, commit() drops what was kept. The replaced files wait in a
// folder of their own in `asideParent` (the run directory), made when the
// first file is replaced and named "replaced-images" + ScratchTag + 6
// letters: the clean-up at start leaves that name alone, so after a crash in
// the middle of an import the user's pictures are still there.
class PackagePictures {
public:
    PackagePictures(const QString& cacheFolder, const QString& asideParent);
    // Rolls back unless committed or rolled back before.
    ~PackagePictures();
    PackagePictures(const PackagePictures&) = delete;
    PackagePictures& operator=(const PackagePictures&) = delete;

    // Moves the files directly inside `fromFolder`, other than the package
    // record file and files with scratch names, into the cache folder under their own names (at
    // most `limit` of them), replacing files there; folders stay. The cache folder is made when
    // missing. Across file systems a file is copied, synced and then removed. False at the first
    // file that cannot be put in place, with errno set to the cause; what was moved before stays
    // until rollBack() or commit().
    bool moveIn(const QString& fromFolder, int limit = 1000000);
    // Removes the files put in place and puts the replaced ones back. False
    // when a replaced file could not be put back: it then stays in
    // asideFolder().
    bool rollBack();
    // Keeps the new files and drops the replaced ones.
    void commit();
    // The folder of the replaced files; empty until the first is replaced.
    QString asideFolder() const { return m_aside; }

    // The files put in place so far (names in the cache folder), and whether
    // each replaced one, which waits in asideFolder() under the same name.
    struct Placed {
        QString name;
        bool replaced;
    };
    const std::vector<Placed>& placed() const { return m_placed; }

private:
    QString m_cache;
    QString m_asideParent;
    QString m_aside;
    std::vector<Placed> m_placed;
    bool m_open = true;
};
