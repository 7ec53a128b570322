/*
 * Keeps pictures as files in one folder, addressed by record name, and reports each change as a
 * PictureResult. The calls turn a name into a file path through path() first, so a name it refuses
 * never reaches the disk. replace() and remove() read the old bytes through kept() before they
 * change anything, which lets a caller undo them. rename() and addName() share the checks in
 * pathsOf(), then leave it to the system call to refuse a name that is taken. The object holds
 * nothing but the folder path, so each call looks at the disk anew.
 */
#include "core/storage/picturecache.h"

#include "core/files/paths.h"
#include "core/files/safefile.h"
#include "core/formats/picturedecode.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A zero error becomes EIO, so a Failed result never carries 0: failed(0) tells EIO,
// failed(ENOSPC) stays ENOSPC.
PictureResult failed(int error) {
    return {PictureResult::Status::Failed, error ? error : EIO, std::nullopt};
}

PictureResult status(PictureResult::Status status) {
    return {status, 0, std::nullopt};
}

} // namespace

PictureCache::PictureCache(QString folder) : m_folder(std::move(folder)) {}

std::optional<QByteArray> PictureCache::kept(const QByteArray& name) const {
    FileBytes picture = load(name);
    if (!picture.ok())
        return std::nullopt;
    return std::move(picture.bytes);
}

std::optional<QString> PictureCache::path(const QByteArray& name) const {
    const auto fileName = paths::fileNameForRecordName(name);
    if (!fileName)
        return std::nullopt;
    return m_folder + u'/' + *fileName + QStringLiteral(".jpg");
}

bool PictureCache::exists(const QByteArray& name) const {
    const auto file = path(name);
    return file && paths::isFile(*file);
}

std::optional<QByteArray> PictureCache::read(const QByteArray& name) const {
    const auto file = path(name);
    if (!file || !paths::isFile(*file))
        return std::nullopt;
    QFile picture(*file);
    if (!picture.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = picture.readAll();
    // readAll() returns what it got even when reading broke off, so without this check a cut-off
    // picture would pass for a whole one.
    if (picture.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

FileBytes PictureCache::load(const QByteArray& name) const {
    const auto file = path(name);
    // A name that cannot name a file is told as Missing here, the same as a picture that is not
    // there.
    if (!file)
        return {FileBytes::Status::Missing, {}, 0};
    return readRegularFile(*file, MaxShownPictureBytes);
}

PictureResult PictureCache::store(const QByteArray& name, const QByteArray& bytes) {
    const auto file = path(name);
    if (!file)
        return status(PictureResult::Status::BadName);
    // A cache folder removed while the program runs comes back.
    QDir().mkdir(m_folder);
    // Cleared so that a value left by an earlier call is not reported; if the write fails without
    // setting errno, failed() makes it EIO.
    errno = 0;
    if (!replaceFileAtomically(*file, bytes))
        return failed(errno);
    if (!paths::isFile(*file))
        return failed(ENOENT);
    return status(PictureResult::Status::Done);
}

PictureResult PictureCache::replace(const QByteArray& name, const QByteArray& bytes) {
    const auto file = path(name);
    if (!file)
        return status(PictureResult::Status::BadName);
    // The old bytes are kept when they can be read; a picture that cannot be
    // read, or one far too large to keep, is still replaced, as the user
    // asked.
    std::optional<QByteArray> previous = kept(name);
    PictureResult result = store(name, bytes);
    if (result.ok())
        result.previous = std::move(previous);
    return result;
}

PictureResult PictureCache::remove(const QByteArray& name) {
    const auto file = path(name);
    if (!file)
        return status(PictureResult::Status::BadName);
    if (!paths::isFile(*file))
        return status(PictureResult::Status::Missing);
    // Kept when it can be read; a picture that cannot be read still goes.
    std::optional<QByteArray> previous = kept(name);
    if (::unlink(nativePath(*file).constData()) != 0)
        return failed(errno);
    return {PictureResult::Status::Done, 0, std::move(previous)};
}

std::optional<PictureResult> PictureCache::pathsOf(const QByteArray& from, const QByteArray& to,
                                                   QString* source, QString* target) const {
    const auto sourcePath = path(from);
    const auto targetPath = path(to);
    if (!sourcePath || !targetPath)
        return status(PictureResult::Status::BadName);
    // Compared before the file is looked for, so a name given twice is Done even when it has no
    // picture.
    if (*sourcePath == *targetPath)
        return status(PictureResult::Status::Done);
    if (!paths::isFile(*sourcePath))
        return status(PictureResult::Status::Missing);
    *source = *sourcePath;
    *target = *targetPath;
    return std::nullopt;
}

PictureResult PictureCache::rename(const QByteArray& from, const QByteArray& to) {
    QString source, target;
    if (const std::optional<PictureResult> refused = pathsOf(from, to, &source, &target))
        return *refused;
    const QByteArray a = nativePath(source);
    const QByteArray b = nativePath(target);
    // The kernel checks and renames in one step, so a picture that appears under the new name at
    // the last moment is not overwritten.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return status(PictureResult::Status::Done);
    if (errno == EEXIST)
        return status(PictureResult::Status::Taken);
    // EINVAL and ENOSYS mean the flag or the call is not supported here; other errors, such as
    // EACCES, end the rename at once.
    if (errno != EINVAL && errno != ENOSYS)
        return failed(errno);
    // A file system that cannot rename without replacing: a second name
    // first, which fails on a taken one, then the old name goes.
    if (::link(a.constData(), b.constData()) != 0)
        return errno == EEXIST ? status(PictureResult::Status::Taken) : failed(errno);
    if (::unlink(a.constData()) != 0) {
        // Saved first, since taking the new name back may change errno. After that the picture
        // stands under its old name alone, as before.
        const int error = errno;
        ::unlink(b.constData());
        return failed(error);
    }
    return status(PictureResult::Status::Done);
}

PictureResult PictureCache::addName(const QByteArray& from, const QByteArray& to) {
    QString source, target;
    if (const std::optional<PictureResult> refused = pathsOf(from, to, &source, &target))
        return *refused;
    if (::link(nativePath(source).constData(), nativePath(target).constData()) == 0)
        return status(PictureResult::Status::Done);
    if (errno == EEXIST)
        return status(PictureResult::Status::Taken);
    // These four say that no second link can be made here, which a copy gets round; with other
    // errors the call gives up.
    if (errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != EXDEV)
        return failed(errno);
    if (copyFileAs(source, target))
        return status(PictureResult::Status::Done);
    return errno == EEXIST ? status(PictureResult::Status::Taken) : failed(errno);
}
