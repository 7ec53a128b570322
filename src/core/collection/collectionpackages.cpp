// The collection's record package operations: the import of an unpacked
// package and the export of the cache folder into one.

#include "core/collection/collection.h"
#include "core/collection/history.h"
#include "core/collection/packagepictures.h"
#include "core/files/paths.h"
#include "core/formats/recordfile.h"
#include "text/gbktext.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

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
    ChangeResult<RecordsImported> result;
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
        return result;

    History::Recording step(*m_history, QStringLiteral("导入记录包"));
    RecordsChange change{BookImport{records}, {}, {}};
    const int selected = m_book.selectedIndex();
    const QString file = dataFile();
    FileStep files(journalFile());
    if (total > 0) {
        change.fileBefore = m_history->fileStateNow();
        const QByteArray dataBefore =
            paths::isFile(file) ? paths::readWholeFile(file) : QByteArray();
        // The book shows them first, the file holds them last.
        change.fileAfter.kind = FileState::Kind::Bytes;
        change.fileAfter.bytes = withRecordLinesAdded(dataBefore, lines);
        files.replaceData(file, change.fileAfter.bytes);
        // A record selected before stays selected.
        applyToBook(change.book, m_book, false);
        m_book.setSelectedIndex(selected >= 0 ? selected + total : -1);
    }
    const auto takeBack = [&](const ChangeError& failed) {
        if (total > 0) {
            applyToBook(change.book, m_book, true);
            m_book.setSelectedIndex(selected);
        }
        return failed;
    };
    const auto notStored = [&](int error) {
        return takeBack(
            changeFailed(ChangeError::Status::PicturesNotStored, {}, error ? error : EIO));
    };

    // The pictures go in beside the records, each one they replace to where
    // the history keeps it.
    const QString cache = m_pictures.folder();
    // The cache folder may have been removed while the program runs.
    if (!pictures.isEmpty() && ::mkdir(nativePath(cache).constData(), 0777) != 0 && errno != EEXIST)
        return notStored(errno);
    std::vector<PictureSwap> swaps;
    for (const QString& name : pictures) {
        const QString path = cache + u'/' + name;
        const FileIdentity there = identityOf(path, Links::NotFollowed);
        if (there.exists && QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            return notStored(EISDIR);
        PictureSwap swap;
        swap.path = path;
        swap.name =
            gbk::fromUnicode(name.endsWith(QStringLiteral(".jpg")) ? name.chopped(4) : name);
        errno = 0;
        if (there.exists && !(swap.kept = KeptCopy(m_history->planKeep(path, files))))
            return notStored(errno);
        if (!m_history->planMoveTo(folder + u'/' + name, path, files, false))
            return notStored(errno);
        swaps.push_back(std::move(swap));
    }
    if (!files.run()) {
        // The places kept for the replaced pictures went with the step.
        for (PictureSwap& swap : swaps)
            swap.kept.release();
        const FileStep::Failure& failure = files.failure();
        return failure.what == FileStep::Failure::What::Move
                   ? notStored(failure.error)
                   : takeBack(m_history->stepFailed(failure));
    }

    result.done.imported = total;
    if (total > 0) {
        m_history->fileWritten(change.fileAfter);
        step.add(std::move(change));
        emit recordsChanged();
    }
    for (PictureSwap& swap : swaps) {
        swap.expected = identityOf(swap.path, Links::NotFollowed);
        emit pictureChanged(swap.name);
        step.add(std::move(swap));
    }
    return result;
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
    bool stopped = false;
    if (progress)
        packing.progress = [&](qint64 done, qint64 total) {
            stopped = !progress(done, total);
            return !stopped;
        };
    packing.unfitNames = &result.done.unfitNames;
    // Pictures kept aside under scratch names, or half written, stay home.
    packing.skipScratchNames = true;
    // After a crash the next start removes what this export left beside the
    // package.
    packing.noteFolder = m_folder;
    const ArchiveResult archive = CompressFolder(m_pictures.folder(), target, packing);
    if (stopped) {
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
