#pragma once

// The file work of a record package import: the folder it is unpacked into,
// and the names of the pictures it puts into the cache folder.

#include "core/formats/ziparchive.h"

#include <QString>
#include <QStringList>

#include <memory>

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

// The files of an unpacked package that go into the cache folder: those
// directly inside `folder` other than the package record file, links and
// folders left out, by name, at most `limit` of them.
QStringList packagePictureNames(const QString& folder, int limit = 1000000);
