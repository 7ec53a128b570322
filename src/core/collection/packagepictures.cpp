#include "core/collection/packagepictures.h"

#include "core/files/paths.h"
#include "core/formats/recordfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

UnpackedPackage::UnpackedPackage(const QString& runFolder)
    : m_folder(std::make_unique<QTemporaryDir>(runFolder + QStringLiteral("/import") +
                                               QLatin1String(ScratchTag) +
                                               QStringLiteral("XXXXXX"))) {}

UnpackedPackage::~UnpackedPackage() = default;

QString UnpackedPackage::folder() const {
    return m_folder->isValid() ? m_folder->path() : QString();
}

ArchiveResult UnpackedPackage::unpack(const QString& archive, const ZipProgress& progress) {
    if (!m_folder->isValid())
        return ArchiveResult::Failed;
    return ExtractArchive(archive, m_folder->path(), progress);
}

bool UnpackedPackage::hasRecordFile() const {
    return m_folder->isValid() && paths::isFile(m_folder->path() + u'/' + PackageRecordFile);
}

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Restores errno when it leaves scope, for clean-up after a failure.
class KeepErrno {
public:
    KeepErrno() : m_saved(errno) {}
    ~KeepErrno() { errno = m_saved; }

private:
    int m_saved;
};

bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Copies the regular file `from` over `to` through a scratch file beside
// `to`, synced before it takes `to`'s place, so `to` is either as it was or
// complete. False with errno set to the cause.
bool copyOver(const QString& from, const QString& to) {
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        errno = EINVAL;
        return false;
    }
    QByteArray scratch;
    int out = -1;
    for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
        scratch = native(scratchNameBeside(to));
        out =
            ::open(scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
        if (out < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (out < 0) {
        KeepErrno keep;
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !writeAll(out, buffer.data(), n))) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
    }
    ok = ok && (::fsync(out) == 0 || errno == EINVAL);
    ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(scratch.constData(), native(to).constData()) == 0;
    KeepErrno keep;
    ::close(in);
    if (!ok)
        ::unlink(scratch.constData());
    return ok;
}

// Moves a file over `to`; across file systems it is copied, synced and then
// removed. False with errno set to the cause, `from` and `to` as they were.
bool moveOver(const QString& from, const QString& to) {
    if (::rename(native(from).constData(), native(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    if (!copyOver(from, to))
        return false;
    ::unlink(native(from).constData());
    return true;
}

// A second name for `from` at `to`: a hard link, or a synced copy where the
// file system makes none. False with errno set.
bool keepCopy(const QString& from, const QString& to) {
    if (::link(native(from).constData(), native(to).constData()) == 0)
        return true;
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP)
        return false;
    return copyOver(from, to);
}

} // namespace

PackagePictures::PackagePictures(const QString& cacheFolder, const QString& asideParent)
    : m_cache(cacheFolder), m_asideParent(asideParent) {}

PackagePictures::~PackagePictures() {
    if (m_open)
        rollBack();
}

bool PackagePictures::moveIn(const QString& fromFolder, int limit) {
    QStringList names =
        QDir(fromFolder)
            .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    names.removeAll(PackageRecordFile);
    // Another installation's work in progress or kept copies are no pictures.
    names.removeIf(isScratchName);
    if (names.size() > limit)
        names.resize(limit);
    if (names.isEmpty())
        return true;
    // The cache folder may have been removed while the program runs.
    if (::mkdir(native(m_cache).constData(), 0777) != 0 && errno != EEXIST)
        return false;
    for (const QString& name : names) {
        const QString to = m_cache + u'/' + name;
        struct stat st {};
        const bool replacing = ::lstat(native(to).constData(), &st) == 0;
        if (replacing && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (replacing) {
            if (m_aside.isEmpty()) {
                const QString aside =
                    scratchNameBeside(m_asideParent + QStringLiteral("/replaced-images"));
                if (::mkdir(native(aside).constData(), 0700) != 0)
                    return false;
                m_aside = aside;
            }
            if (!keepCopy(to, m_aside + u'/' + name))
                return false;
        }
        if (!moveOver(fromFolder + u'/' + name, to)) {
            KeepErrno keep;
            if (replacing)
                ::unlink(native(m_aside + u'/' + name).constData());
            return false;
        }
        m_placed.push_back({name, replacing});
    }
    return true;
}

bool PackagePictures::rollBack() {
    m_open = false;
    bool ok = true;
    for (auto it = m_placed.rbegin(); it != m_placed.rend(); ++it) {
        const QString to = m_cache + u'/' + it->name;
        if (it->replaced)
            ok = moveOver(m_aside + u'/' + it->name, to) && ok;
        else
            ::unlink(native(to).constData());
    }
    m_placed.clear();
    if (ok && !m_aside.isEmpty()) {
        QDir(m_aside).removeRecursively();
        m_aside.clear();
    }
    return ok;
}

void PackagePictures::commit() {
    m_open = false;
    m_placed.clear();
    if (!m_aside.isEmpty())
        QDir(m_aside).removeRecursively();
    m_aside.clear();
}
