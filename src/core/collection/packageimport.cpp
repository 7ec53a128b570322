/*
 * Does an import's file work as one FileStep: the data file's new content and the moves of the
 * pictures into the cache folder are planned first and carried out together by step.run(). A
 * failure while planning returns before that run, with `failure` set and `pictures` empty. After a
 * successful run each PictureSwap holds the picture's path, its name in GBK, what was kept of the
 * file it replaced and the identity of the file now there.
 */
#include "core/collection/packageimport.h"

#include "core/files/paths.h"
#include "core/files/safefile.h"
#include "core/formats/recordfile.h"
#include "core/storage/trash.h"
#include "text/gbktext.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

ImportedFiles moveImportIn(const ImportFiles& files, const WorkProgress& progress) {
    ImportedFiles done;
    FileStep step(files.journal);
    const auto notStored = [&](int error) {
        done.pictures.clear();
        done.failure =
            changeFailed(ChangeError::Status::PicturesNotStored, {}, error ? error : EIO);
        return std::move(done);
    };
    if (!files.lines.isEmpty()) {
        // A data file that cannot be read is never replaced by the package's
        // lines alone.
        QByteArray before;
        // Cleared so that a failure that sets no errno is not reported with a code left by an
        // earlier call.
        errno = 0;
        if (paths::isFile(files.dataFile) && !readRecordFile(files.dataFile, &before)) {
            done.failure = dataFileNotSaved(files.dataFile, errno);
            return done;
        }
        // The book shows them first, the file holds them last.
        done.dataAfter = withRecordLinesAdded(before, files.lines, &done.addedAt);
        done.addedSize = done.dataAfter.size() - before.size();
        step.replaceData(files.dataFile, done.dataAfter);
    }
    // The cache folder may have been removed while the program runs.
    if (!files.pictures.isEmpty() &&
        ::mkdir(nativePath(files.cacheFolder).constData(), 0777) != 0 && errno != EEXIST)
        return notStored(errno);
    const qint64 total = files.pictures.size();
    std::vector<bool> there(static_cast<size_t>(total));
    qint64 replaced = 0;
    // This first pass only looks, since the number of pictures replaced must be known before the
    // first is kept: one is kept alone, two or more share a group. lstat sees a link itself, so
    // even a dangling one counts as there.
    for (qint64 k = 0; k < total; ++k) {
        const QString path = files.cacheFolder + u'/' + files.pictures[k];
        struct stat status {};
        there[size_t(k)] = ::lstat(nativePath(path).constData(), &status) == 0;
        if (there[size_t(k)] && S_ISDIR(status.st_mode))
            return notStored(EISDIR);
        replaced += there[size_t(k)];
    }
    // The pictures replaced go to the trash as one folder.
    std::optional<KeptGroup> group;
    if (replaced > 1)
        group.emplace(*files.kept, step, keptGroupLabel(files.stepText));
    done.pictures.reserve(size_t(total));
    for (qint64 k = 0; k < total; ++k) {
        if (progress && !progress(k, total)) {
            done.pictures.clear();
            done.failure = changeFailed(ChangeError::Status::Cancelled);
            return done;
        }
        const QString& name = files.pictures[k];
        const QString path = files.cacheFolder + u'/' + name;
        PictureSwap swap;
        swap.path = path;
        // "cat.jpg" gives the name "cat"; a name without that ending stays whole.
        swap.name =
            gbk::fromUnicode(name.endsWith(QStringLiteral(".jpg")) ? name.chopped(4) : name);
        errno = 0;
        if (there[size_t(k)] &&
            !(swap.kept = KeptCopy(group ? group->keep(path) : keepAside(path, *files.kept, step))))
            return notStored(errno);
        if (!History::planMoveTo(files.folder + u'/' + name, path, step, false))
            return notStored(errno);
        done.pictures.push_back(std::move(swap));
    }
    if (!step.run({}, progress)) {
        // The places kept for the replaced pictures went with the step.
        for (PictureSwap& swap : done.pictures)
            swap.kept.release();
        const FileStep::Failure& failure = step.failure();
        if (failure.what == FileStep::Failure::What::Move)
            return notStored(failure.error);
        done.pictures.clear();
        done.failure = History::stepFailed(failure);
        return done;
    }
    // The new pictures are at their paths only after the run, so their identities are taken here.
    for (PictureSwap& swap : done.pictures)
        swap.expected = identityOf(swap.path, Links::NotFollowed);
    return done;
}
