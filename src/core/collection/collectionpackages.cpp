// The collection's record package operations: the import of an unpacked
// package and the export of the cache folder into one.

#include "core/collection/collection.h"
#include "core/collection/packagepictures.h"
#include "core/files/paths.h"
#include "core/formats/recordfile.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include <cerrno>

ChangeResult Collection::importPackage(const QString& unpackedFolder,
                                       const std::function<bool(int, int)>& carryOn) {
    // Until the last record is in, everything can be taken back: the
    // replaced pictures wait aside, and importRecords() takes back the
    // records and the data file. Only locals are used once `carryOn` has
    // run, as it may destroy the collection.
    // The whole import is one step of the history.
    const QPointer<Collection> self(this);
    beginStep(QStringLiteral("导入记录包"));
    const auto endStepOnLeaving = qScopeGuard([self] {
        if (self)
            self->endStep();
    });
    PackagePictures pictures(m_pictures.folder(), m_folder);
    const auto takeBack = [&pictures](ChangeResult result) {
        if (!pictures.rollBack())
            result.picturesAside = pictures.asideFolder();
        return result;
    };
    if (!pictures.moveIn(unpackedFolder)) {
        ChangeResult failed;
        failed.status = ChangeResult::Status::PicturesNotStored;
        failed.error = errno;
        return takeBack(failed);
    }

    QByteArray data;
    if (!readRecordFile(unpackedFolder + u'/' + PackageRecordFile, &data))
        data.clear();
    const ChangeResult imported = importRecords(parseRecordFile(data), carryOn);
    if (!imported.ok())
        return takeBack(imported);
    if (self)
        recordPackagePictures(pictures);
    pictures.commit();
    return imported;
}

ChangeResult Collection::exportPackage(const QString& target, const ZipProgress& progress) {
    ChangeResult result;
    PackingOptions packing;
    // The package's record file is written from memory: the export puts
    // nothing into the cache folder, which a kill would leave there, and a
    // cache folder that takes no new files is exported all the same. A
    // record copy that an earlier export left there never goes in.
    packing.leftOutNames = {PackageRecordFile};
    // Without a data file the package simply has no record file. A data file
    // that exists but cannot be read would give a package that cannot be
    // imported: that export fails, and nothing is written.
    const QString data = dataFile();
    if (paths::isFile(data)) {
        QByteArray records;
        if (!readRecordFile(data, &records)) {
            result.status = ChangeResult::Status::PackageNotWritten;
            result.archive = ArchiveResult::Failed;
            return result;
        }
        packing.addedFiles.append({PackageRecordFile, records});
    }
    bool stopped = false;
    if (progress)
        packing.progress = [&](qint64 done, qint64 total) {
            stopped = !progress(done, total);
            return !stopped;
        };
    packing.unfitNames = &result.unfitNames;
    // Pictures kept aside under scratch names, or half written, stay home.
    packing.skipScratchNames = true;
    // After a crash the next start removes what this export left beside the
    // package.
    packing.noteFolder = m_folder;
    const ArchiveResult archive = CompressFolder(m_pictures.folder(), target, packing);
    if (stopped) {
        // The unfinished archive is gone, and a package that was there
        // stays as it was.
        result.status = ChangeResult::Status::Cancelled;
    } else if (archive != ArchiveResult::Done) {
        result.status = ChangeResult::Status::PackageNotWritten;
        result.archive = archive;
    }
    return result;
}
