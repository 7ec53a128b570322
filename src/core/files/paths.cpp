#include "core/files/paths.h"

#include "core/files/safefile.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace paths {

namespace {
QString& storedRunDirectory() {
    static QString folder;
    return folder;
}
} // namespace

QString runDirectory() {
    return storedRunDirectory();
}

void setRunDirectory(const QString& folder) {
    QString cleaned = folder;
    while (cleaned.size() > 1 && cleaned.endsWith(u'/'))
        cleaned.chop(1);
    storedRunDirectory() = cleaned;
}

namespace {

// An environment variable's value when it is an absolute path, else nothing.
QString absolutePathFromEnvironment(const char* name) {
    const QString value = QFile::decodeName(qgetenv(name));
    return value.startsWith(u'/') ? value : QString();
}

QString homeFolder() {
    const QString home = absolutePathFromEnvironment("HOME");
    if (!home.isEmpty())
        return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return QFile::decodeName(found->pw_dir);
}

// `folder` + `tail` (which starts with "/") without a doubled separator.
QString joined(QString folder, const QString& tail) {
    while (folder.endsWith(u'/'))
        folder.chop(1);
    return folder + tail;
}

// Makes `folder` and the missing folders above it, private to the user as
// data folders are. 0, or the errno why not; the folders made here are then
// removed again.
int makeFolder(const QString& folder) {
    const QByteArray native = nativePath(folder);
    struct stat status {};
    if (::stat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return 0;
    std::vector<QByteArray> made;
    for (qsizetype end = 1; end <= native.size(); ++end) {
        if (end < native.size() && native[end] != '/')
            continue;
        const QByteArray level = native.left(end);
        if (::mkdir(level.constData(), 0700) == 0) {
            made.push_back(level);
            continue;
        }
        int error = errno;
        if (error == EEXIST) {
            if (::stat(level.constData(), &status) == 0 && S_ISDIR(status.st_mode))
                continue;
            error = ENOTDIR;
        }
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            ::rmdir(it->constData());
        return error;
    }
    return 0;
}

} // namespace

QString userDataFolder() {
    // A relative XDG_DATA_HOME is invalid and ignored: taken as it is, it
    // would name another folder once the program changes into its own.
    QString dataHome = absolutePathFromEnvironment("XDG_DATA_HOME");
    if (dataHome.isEmpty()) {
        const QString home = homeFolder();
        if (home.isEmpty())
            return {};
        dataHome = joined(home, QStringLiteral("/.local/share"));
    }
    return joined(dataHome, QStringLiteral("/Corvanel"));
}

RunDirectory runDirectoryForProgram(const QString& programFolder) {
    RunDirectory run{programFolder};
    if (isFile(programFolder + u'/' + QLatin1String(installedMarkerName))) {
        run.folder = userDataFolder();
        if (run.folder.isEmpty())
            return {QStringLiteral("~/.local/share/Corvanel"), ENOENT};
        run.error = makeFolder(run.folder);
        if (run.error != 0)
            return run;
    }
    // One look instead of a probe file: the folder must take new files (the
    // data file is replaced through a scratch file beside it), or at least
    // hold a data file that can be written over in place.
    const auto writable = [](const QString& path, int mode) {
        return ::faccessat(AT_FDCWD, nativePath(path).constData(), mode, AT_EACCESS) == 0;
    };
    if (!writable(run.folder, W_OK | X_OK)) {
        run.error = errno;
        const QString data = run.folder + QStringLiteral("/AvatarDate.vrk");
        if (run.error != ENOENT && run.error != ENOTDIR && isFile(data) && writable(data, W_OK))
            run.error = 0;
    }
    return run;
}

QString runDirectoryUnusableMessage(const QString& folder, int error) {
    return QStringLiteral("无法使用数据文件夹“%1”：%2。\r\n程序将退出。")
        .arg(QDir::toNativeSeparators(folder), fileErrorReason(error));
}

QString dataFile() {
    return runDirectory() + QStringLiteral("/AvatarDate.vrk");
}
QString cacheFolder() {
    return runDirectory() + QStringLiteral("/images");
}
QString settingsFile() {
    return runDirectory() + QStringLiteral("/save.ini");
}
QString headerPicture() {
    return runDirectory() + QStringLiteral("/title.jpg");
}

std::optional<QString> fileNameForRecordName(const QByteArray& name) {
    // "." and ".." are no trouble here: with ".jpg" behind them they name
    // the files "..jpg" and "...jpg" inside the cache folder.
    if (name.contains('\0'))
        return std::nullopt;
    // Step by characters: a trail byte 0x5C inside a double-byte character
    // is not a backslash.
    if (gbk::contains(name, "/") || gbk::contains(name, "\\"))
        return std::nullopt;
    if (!gbk::isValid(name))
        return std::nullopt;
    const QString fileName = gbk::toUnicode(name);
    if (fileName.contains(u'/') || fileName.contains(u'\\') || fileName.contains(QChar(0)))
        return std::nullopt;
    return fileName;
}

std::optional<QString> cachedImagePath(const QByteArray& name) {
    const auto fileName = fileNameForRecordName(name);
    if (!fileName)
        return std::nullopt;
    return cacheFolder() + u'/' + *fileName + QStringLiteral(".jpg");
}

bool isFile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

void createCacheFolder() {
    QDir().mkdir(cacheFolder());
}

QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace paths
