/*
 * Puts together the locations of the program's files under one run directory and turns record
 * names into file names. Paths are built anew at each call, so setRunDirectory has to come first,
 * and a later call moves them all.
 */
#include "paths.h"

#include "gbktext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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
    // The paths below add their own "/", so "/data//" is stored as "/data"; a lone "/" is kept.
    while (cleaned.size() > 1 && cleaned.endsWith(u'/'))
        cleaned.chop(1);
    storedRunDirectory() = cleaned;
}

QString runDirectoryForProgram(const QString& programFolder) {
    // A marker file beside the program sends the data to a folder below the user's data location,
    // created here if needed; without it the program's own folder is used.
    if (!isFile(programFolder + u'/' + QLatin1String(installedMarkerName)))
        return programFolder;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Corvanel");
    QDir().mkpath(folder);
    return folder;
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
    // Must come before toUnicode, which turns each bad byte into U+FFFD and could give different
    // names the same file.
    if (!gbk::isValid(name))
        return std::nullopt;
    const QString fileName = gbk::toUnicode(name);
    // Tested again after decoding, since this is the form that goes into the path.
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
    // mkdir makes only the last folder, so the run directory must exist already. A failure is not
    // reported.
    QDir().mkdir(cacheFolder());
}

// A file that cannot be opened and an empty one give the same empty result.
QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace paths
