// The collection's record package operations: the import of an unpacked
// package and the export of the cache folder into one.

#include "core/collection/collection.h"
#include "core/collection/history.h"
#include "core/collection/offloop.h"
#include "core/collection/packageimport.h"
#include "core/collection/packagepictures.h"
#include "core/files/paths.h"
#include "core/formats/recordfile.h"
#include "text/gbktext.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include <atomic>
#include <memory>

#include <cerrno>
#include <sys/stat.h>

ChangeResult<RecordsImported>
Collection::importPackage(const QString& unpackedFolder,
                          const std::function<bool(int, int)>& carryOn) {
    QByteArray data;
    if (!readRecordFile(unpackedFolder + u'/' + PackageRecordFile, &data))
        data.clear();
    return importInto(parseRecordFile(data), unpackedFolder, packagePictureNames(unpackedFolder),
                      carryOn);
}

ChangeResult<RecordsImported>
Collection::importRecords(const QList<Record>& records,
                          const std::function<bool(int, int)>& carryOn) {
    return importInto(records, {}, {}, carryOn);
}

ChangeResult<RecordsImported> Collection::importInto(const QList<Record>& records,
                                                     const QString& folder,
                                                     const QStringList& pictures,
                                                     const std::function<bool(int, int)>& carryOn) {
    // `carryOn` runs other handlers, which may change the book or destroy
    // the collection: nothing changes until the last record was asked
    // about, and then nothing of this call's is touched any more.
    const QPointer<Collection> self(this);
    const int total = int(records.size());
    QByteArray lines;
    for (int k = 0; k < total; ++k) {
        lines += recordLine(records[k].name, records[k].address);
        if (carryOn && !carryOn(k + 1, total))
            return changeFailed(ChangeError::Status::Cancelled);
    }
    if (!self)
        return changeFailed(ChangeError::Status::Cancelled);
    if (total == 0 && pictures.isEmpty())
        return {};

    History::Recording step(*m_history, QStringLiteral("导入记录包"));
    const int selected = m_book.selectedIndex();
    const FileState fileBefore = total > 0 ? m_history->fileStateNow() : FileState();
    ImportedFiles files =
        moveImportIn({dataFile(), m_pictures.folder(), journalFile(), m_history->keptFolder(),
                      folder, pictures, lines, QStringLiteral("导入记录包")});
    return finishImport(step, records, fileBefore, selected, files);
}

ChangeResult<RecordsImported> Collection::finishImport(History::Recording& step,
                                                       const QList<Record>& records,
                                                       const FileState& fileBefore, int selected,
                                                       ImportedFiles& files) {
    if (!files.failure.ok())
        return files.failure;
    ChangeResult<RecordsImported> result;
    const int total = int(records.size());
    result.done.imported = total;
    if (total > 0) {
        RecordsChange change{BookImport{records}, fileBefore, {}};
        change.fileAfter.kind = FileState::Kind::Bytes;
        change.fileAfter.bytes = std::move(files.dataAfter);
        change.addedAt = files.addedAt;
        change.addedSize = files.addedSize;
        // One change of the book for all of them; a record selected before
        // stays selected.
        applyToBook(change.book, m_book, false);
        m_book.setSelectedIndex(selected >= 0 ? selected + total : -1);
        m_history->fileWritten(change.fileAfter);
        step.add(std::move(change));
        emit recordsChanged();
    }
    for (PictureSwap& swap : files.pictures) {
        emit pictureChanged(swap.name);
        step.add(std::move(swap));
    }
    return result;
}

ChangeResult<RecordsImported> Collection::importPackageFile(const QString& archive,
                                                            const ImportProgress& carryOn) {
    if (changing())
        return changeFailed(ChangeError::Status::Cancelled);
    History::Recording step(*m_history, QStringLiteral("导入记录包"));
    const int selected = m_book.selectedIndex();
    const FileState fileBefore = m_history->fileStateNow();
    struct Work {
        ArchiveResult archive = ArchiveResult::Done;
        bool stopped = false;
        bool hasRecordFile = false;
        QList<Record> records;
        ImportedFiles files;
    };
    // The thread holds what it uses: `carryOn` runs other handlers, which
    // may destroy the collection meanwhile.
    const auto stage = std::make_shared<std::atomic<int>>(int(ImportStage::Unpacking));
    ImportFiles plan{
        dataFile(), m_pictures.folder(),         journalFile(), m_history->keptFolder(), {}, {},
        {},         QStringLiteral("导入记录包")};
    const QPointer<Collection> self(this);
    Work work = runOffLoop<Work>(
        [plan = std::move(plan), run = m_folder, archive, stage](const WorkProgress& progress) {
            Work work;
            const WorkProgress asked = [&](qint64 done, qint64 total) {
                work.stopped = !progress(done, total);
                return !work.stopped;
            };
            UnpackedPackage unpacked(run);
            work.archive = unpacked.unpack(archive, asked);
            if (work.archive != ArchiveResult::Done || work.stopped || !unpacked.hasRecordFile())
                return work;
            work.hasRecordFile = true;
            stage->store(int(ImportStage::Reading));
            ImportFiles files = plan;
            QByteArray data;
            if (!readRecordFile(unpacked.folder() + u'/' + PackageRecordFile, &data))
                data.clear();
            work.records = parseRecordFile(data);
            files.folder = unpacked.folder();
            files.pictures = packagePictureNames(files.folder);
            for (const Record& record : std::as_const(work.records))
                files.lines += recordLine(record.name, record.address);
            if (!asked(work.records.size(), work.records.size()))
                return work;
            stage->store(int(ImportStage::Storing));
            if (work.records.isEmpty() && files.pictures.isEmpty())
                return work;
            work.files = moveImportIn(files, asked);
            return work;
        },
        [&](qint64 done, qint64 total) {
            return !carryOn || carryOn(ImportStage(stage->load()), done, total);
        });
    if (!self || work.stopped)
        return changeFailed(ChangeError::Status::Cancelled);
    if (work.archive != ArchiveResult::Done) {
        ChangeResult<RecordsImported> result =
            changeFailed(ChangeError::Status::PackageNotRead, archive);
        result.done.archive = work.archive;
        return result;
    }
    if (!work.hasRecordFile)
        return changeFailed(ChangeError::Status::NotAPackage, archive);
    return finishImport(step, work.records, fileBefore, selected, work.files);
}

ChangeResult<PackageWritten> Collection::exportPackage(const QString& target,
                                                       const ZipProgress& progress) {
    ChangeResult<PackageWritten> result;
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
            result.status = ChangeError::Status::PackageNotWritten;
            result.file = data;
            result.done.archive = ArchiveResult::Failed;
            return result;
        }
        packing.addedFiles.append({PackageRecordFile, records});
    }
    packing.unfitNames = &result.done.unfitNames;
    // Pictures kept aside under scratch names, or half written, stay home.
    packing.skipScratchNames = true;
    // After a crash the next start removes what this export left beside the
    // package.
    packing.noteFolder = m_folder;
    bool stopped = false;
    ArchiveResult archive = ArchiveResult::Done;
    if (progress) {
        // The packing runs on a thread of its own, holding what it uses:
        // `progress` runs other handlers, which may destroy the collection.
        archive = runOffLoop<ArchiveResult>(
            [source = m_pictures.folder(), target, packing](const WorkProgress& asked) {
                PackingOptions options = packing;
                options.progress = asked;
                return CompressFolder(source, target, options);
            },
            [&](qint64 done, qint64 total) {
                stopped = !progress(done, total);
                return !stopped;
            });
    } else {
        archive = CompressFolder(m_pictures.folder(), target, packing);
    }
    if (stopped && archive != ArchiveResult::Done) {
        // The unfinished archive is gone, and a package that was there
        // stays as it was.
        result.status = ChangeError::Status::Cancelled;
    } else if (archive != ArchiveResult::Done) {
        result.status = ChangeError::Status::PackageNotWritten;
        result.file = target;
        result.done.archive = archive;
    }
    return result;
}
