#pragma once

// Where a file goes when a change deletes or replaces it, so that the change
// can be taken back: the desktop's trash (the freedesktop.org layout, which
// file managers read: "<trash>/files/<name>" with "<trash>/info/<name>.trashinfo"
// telling where it came from), so the user can also restore it from the file
// manager after the program has ended.
//
// The trash is the home trash, $XDG_DATA_HOME/Trash (~/.local/share/Trash),
// for a file on the same file system; for a file on another one, the trash at
// the top of that file system ("$topdir/.Trash/$uid" when an administrator
// made "$topdir/.Trash" with its sticky bit, "$topdir/.Trash-$uid" otherwise),
// found from where the file really lies (links resolved). Where no trash can
// be used, the file waits in a KeptFolder of the collection's own, never
// beside its place: a kept picture left in the cache folder would travel in
// the next export.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <mutex>
#include <optional>

class FileStep;

struct KeptFile {
    QString path;     // where the file is kept now
    QString infoFile; // its .trashinfo (its group's); empty for a scratch file
    bool inTrash() const { return !infoFile.isEmpty(); }
    // The folder in the trash it is kept in with others (KeptGroup), named
    // as its information file is; empty for a file kept alone.
    QString group() const {
        const QString folder = path.left(path.lastIndexOf(u'/'));
        const QString name = folder.mid(folder.lastIndexOf(u'/') + 1);
        return inTrash() && !folder.endsWith(QStringLiteral("/files")) &&
                       infoFile.endsWith(u'/' + name + QStringLiteral(".trashinfo"))
                   ? folder
                   : QString();
    }
};

namespace trash {

// A free place in the trash of the file system of `file` for it, named after
// `as` (the place it stands for; by default `file` itself): the path in
// files/ and its information file, with what that file is to hold. The
// caller writes the information file first (it claims the name; a name
// taken meanwhile fails that write), then renames or links the file there.
// Nothing, with errno set, when no trash can be used.
struct Place {
    KeptFile kept;
    QByteArray info;
};
std::optional<Place> reserve(const QString& file, const QString& as = {});
// Writes the place's information file. False, with errno set, when it
// could not (the name was taken meanwhile: EEXIST).
bool claim(const Place& place);

// A free place in the trash of the file system of the folder `folder` for
// a group of its files kept together: a folder named `label` (" (2)" and on
// when taken) in files/, with the information file that claims it, saying
// the group came from beside `folder`. Nothing, with errno set, when no
// trash can be used.
struct GroupPlace {
    QString folder;
    QString infoFile;
    QByteArray info;
};
std::optional<GroupPlace> reserveGroup(const QString& folder, const QString& label);

// True when the kept file is still there.
bool stillThere(const KeptFile& kept);

// Removes a kept file that is not in the trash, which nothing will bring
// back any more. A file in the trash stays there, for the user.
void forget(const KeptFile& kept);

// The trash folder used for a file at `path` ("<trash>" with files/ and
// info/ inside); empty when none can be used.
QString folderFor(const QString& path);

} // namespace trash

// Where kept files wait when no trash serves: a folder of the program's own
// in the run folder `parent`, "kept-images" + ScratchTag + 6 letters, made
// (0700) at the first need and removed with what is left in it when this
// object goes. The next start removes one that a run ending abruptly left.
class KeptFolder {
public:
    explicit KeptFolder(QString parent);
    ~KeptFolder();
    KeptFolder(const KeptFolder&) = delete;
    KeptFolder& operator=(const KeptFolder&) = delete;

    // A free path in the folder for a file named `name`; empty, with errno
    // set, when the folder cannot be made. Safe on any thread.
    QString placeFor(const QString& name);

private:
    QString m_parent;
    QString m_path;
    std::mutex m_mutex;
};

// The file work of taking the file at `path` out of its place for a step,
// added to `files`: into the trash, or else into `folder`. Where it goes;
// nothing, with errno set, when it cannot go anywhere.
std::optional<KeptFile> keepAside(const QString& path, KeptFolder& folder, FileStep& files);

// The files one step takes out of their places, kept together: in the trash
// as one folder named `label` with one information file (made by the step
// with its first file), rather than an information file for each. A file of
// another folder than the first, or any file where no trash serves, is kept
// as keepAside keeps it.
class KeptGroup {
public:
    KeptGroup(KeptFolder& folder, FileStep& files, QString label);
    KeptGroup(const KeptGroup&) = delete;
    KeptGroup& operator=(const KeptGroup&) = delete;

    // The file work of keeping the file at `path` with the group, added to
    // the step: where it goes; nothing, with errno set, when it cannot go
    // anywhere.
    std::optional<KeptFile> keep(const QString& path);

private:
    KeptFolder& m_folder;
    FileStep& m_files;
    QString m_label;
    QString m_source; // the folder of the group's files
    std::optional<trash::GroupPlace> m_place;
    bool m_withoutTrash = false;
    QSet<QString> m_names;
};
