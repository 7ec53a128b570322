#pragma once

// Paths of the run directory. Every data path is the run directory followed by
// a fixed suffix; the run directory is the folder of the program file.

#include <QByteArray>
#include <QString>
#include <optional>

namespace paths {

// The run directory, without a trailing separator. Set once at start-up (and
// by tests to a scratch folder).
QString runDirectory();
void setRunDirectory(const QString& folder);

// The folder an installed program keeps its data in: $XDG_DATA_HOME +
// "/Corvanel" when that is an absolute path (a relative one is ignored),
// otherwise the home folder + "/.local/share/Corvanel". The home folder is
// $HOME when that is an absolute path, otherwise the one the password
// database gives. Empty when there is no home folder. Nothing is made.
QString userDataFolder();

struct RunDirectory {
    QString folder;
    int error = 0; // 0 when the folder can be used, else the errno why not
};

// The run directory of a program kept in `programFolder`: that folder itself,
// or, when the marker file `installedMarkerName` lies beside the program (an
// installed package, whose folder the user cannot write to), userDataFolder(),
// which is made when missing. The folder must take new files: when it cannot
// be made or written, `error` tells why and nothing is left made.
RunDirectory runDirectoryForProgram(const QString& programFolder);
inline constexpr char installedMarkerName[] = "corvanel-installed";

QString dataFile();      // AvatarDate.vrk
QString cacheFolder();   // images
QString settingsFile();  // save.ini
QString headerPicture(); // title.jpg

// A record name as a file name of this platform, or nothing when the name
// cannot name a file inside the cache folder: it holds "/", "\" or NUL, or
// is not valid GBK.
std::optional<QString> fileNameForRecordName(const QByteArray& name);

// The cached preview image of a record name: cache folder + "/" + name + ".jpg".
// Nothing for a name that fileNameForRecordName refuses.
std::optional<QString> cachedImagePath(const QByteArray& name);

// True when `path` names an existing regular file (a folder does not count).
bool isFile(const QString& path);

// Creates the cache folder (one level) when it is missing. A failure is
// ignored: the write that needs the folder fails instead.
void createCacheFolder();

// What the program says before it ends when its run directory cannot be
// used: the folder and the reason.
QString runDirectoryUnusableMessage(const QString& folder, int error);

// A file's whole content; empty when it cannot be read.
QByteArray readWholeFile(const QString& path);

} // namespace paths
