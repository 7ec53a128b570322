#include "core/storage/trash.h"

#include "core/formats/recordfile.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool statOf(const QString& path, struct stat* status) {
    return ::stat(native(path).constData(), status) == 0;
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A trash folder of ours: it (mode 0700 when made) with files/ and info/,
// on the device `device`. False when it cannot be made or lies elsewhere.
bool usable(const QString& folder, dev_t device, bool makeParents) {
    const QByteArray path = native(folder);
    if (makeParents) {
        // The home trash: $XDG_DATA_HOME itself may be missing on a new
        // account.
        const QString parent = parentOf(folder);
        struct stat status {};
        if (!statOf(parent, &status)) {
            if (::mkdir(native(parentOf(parent)).constData(), 0700) != 0 && errno != EEXIST)
                return false;
            if (::mkdir(native(parent).constData(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_dev != device)
        return false;
    for (const char* sub : {"/files", "/info"}) {
        const QByteArray inner = path + sub;
        if (::mkdir(inner.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(inner.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
    }
    return ::access(path.constData(), W_OK) == 0;
}

QString homeTrash() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Trash");
}

// The top folder of the file system that holds `folder`.
QString topOf(const QString& folder, dev_t device) {
    QString top = folder;
    while (top != QStringLiteral("/")) {
        const QString up = parentOf(top);
        struct stat status {};
        if (!statOf(up, &status) || status.st_dev != device)
            break;
        top = up;
    }
    return top;
}

QString resolve(const QString& folder, dev_t device) {
    const QString home = homeTrash();
    struct stat status {};
    if (!home.isEmpty()) {
        // The home trash serves when it is (or, made, would be) on the same
        // file system: its nearest existing folder tells.
        QString probe = home;
        while (!statOf(probe, &status) && probe != QStringLiteral("/"))
            probe = parentOf(probe);
        // On the home's file system only the home trash serves.
        if (status.st_dev == device)
            return usable(home, device, true) ? home : QString();
    }
    const QString top = topOf(folder, device);
    const QString base = top == QStringLiteral("/") ? QString() : top;
    const QString uid = QString::number(::getuid());
    const QString shared = base + QStringLiteral("/.Trash");
    if (::lstat(native(shared).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_mode & S_ISVTX) && usable(shared + u'/' + uid, device, false))
        return shared + u'/' + uid;
    const QString own = base + QStringLiteral("/.Trash-") + uid;
    if (usable(own, device, false))
        return own;
    return {};
}

QHash<QString, QString>& resolved() {
    static QHash<QString, QString> folders;
    return folders;
}

QString trashFolderFor(const QString& folder, dev_t device, bool fresh) {
    const QString key = homeTrash() + u'\n' + QString::number(quint64(device));
    auto& folders = resolved();
    if (!fresh) {
        const auto found = folders.constFind(key);
        if (found != folders.constEnd())
            return *found;
    }
    const QString trash = resolve(folder, device);
    folders.insert(key, trash);
    return trash;
}

// Where the .trashinfo says the file came from: the whole path for the home
// trash, the path below the top folder for a trash at the top of a file
// system.
QByteArray infoPath(const QString& file, const QString& trash) {
    QString path = file;
    if (trash != homeTrash()) {
        QString top = trash.endsWith(QStringLiteral("/.Trash-") + QString::number(::getuid()))
                          ? parentOf(trash)
                          : parentOf(parentOf(trash));
        if (top != QStringLiteral("/") && path.startsWith(top + u'/'))
            path = path.mid(top.size() + 1);
    }
    return QUrl::toPercentEncoding(path, "/");
}

QString candidate(const QString& name, int attempt) {
    if (attempt == 0)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    static quint32 counter = 0;
    return stem + QStringLiteral(" (%1)").arg(++counter) + suffix;
}

std::optional<KeptFile> intoTrash(const QString& file, const QString& as, const QString& trash) {
    const QString name = as.mid(as.lastIndexOf(u'/') + 1);
    const QByteArray info =
        "[Trash Info]\nPath=" + infoPath(as, trash) + "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
        "\n";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString trashed = candidate(name, attempt);
        const QString infoFile =
            trash + QStringLiteral("/info/") + trashed + QStringLiteral(".trashinfo");
        // The information file comes first and claims the name.
        const int fd =
            ::open(native(infoFile).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        if (::close(fd) != 0 || !written) {
            const int error = errno ? errno : EIO;
            ::unlink(native(infoFile).constData());
            errno = error;
            return std::nullopt;
        }
        const QString target = trash + QStringLiteral("/files/") + trashed;
        if (::renameat2(AT_FDCWD, native(file).constData(), AT_FDCWD, native(target).constData(),
                        RENAME_NOREPLACE) == 0)
            return KeptFile{target, infoFile};
        const int error = errno;
        ::unlink(native(infoFile).constData());
        if (error == EEXIST)
            continue;
        errno = error;
        return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

std::optional<KeptFile> besideItself(const QString& file) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString scratch = scratchNameBeside(file);
        if (::renameat2(AT_FDCWD, native(file).constData(), AT_FDCWD, native(scratch).constData(),
                        RENAME_NOREPLACE) == 0)
            return KeptFile{scratch, {}};
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace

namespace trash {

QString folderFor(const QString& path) {
    struct stat status {};
    if (!statOf(path, &status))
        return {};
    return trashFolderFor(parentOf(path), status.st_dev, false);
}

std::optional<KeptFile> keep(const QString& file, const QString& as) {
    const QString origin = as.isEmpty() ? file : as;
    struct stat status {};
    if (::lstat(native(file).constData(), &status) != 0)
        return std::nullopt;
    const QString folder = parentOf(file);
    for (const bool fresh : {false, true}) {
        const QString trash = trashFolderFor(folder, status.st_dev, fresh);
        if (trash.isEmpty())
            break;
        if (std::optional<KeptFile> kept = intoTrash(file, origin, trash))
            return kept;
        // A trash folder removed meanwhile is looked for again once.
        if (errno != ENOENT)
            break;
    }
    if (!as.isEmpty())
        return KeptFile{file, {}}; // already under a scratch name beside its place
    return besideItself(file);
}

bool bringBack(const KeptFile& kept, const QString& target, bool dropInfo) {
    if (::renameat2(AT_FDCWD, native(kept.path).constData(), AT_FDCWD, native(target).constData(),
                    RENAME_NOREPLACE) != 0)
        return false;
    if (kept.inTrash() && dropInfo)
        ::unlink(native(kept.infoFile).constData());
    return true;
}

bool stillThere(const KeptFile& kept) {
    struct stat status {};
    return ::lstat(native(kept.path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

void forget(const KeptFile& kept) {
    if (!kept.inTrash() && !kept.path.isEmpty())
        ::unlink(native(kept.path).constData());
}

} // namespace trash
