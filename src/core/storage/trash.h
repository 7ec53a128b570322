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
// made "$topdir/.Trash" with its sticky bit, "$topdir/.Trash-$uid" otherwise).
// Where no trash can be used, the file stays beside its place under a
// scratch name (scratchNameBeside); such a file is removed by forget(), and
// a run that ends abruptly leaves it to the next start's clean-up.

#include <QString>
#include <optional>

struct KeptFile {
    QString path;     // where the file is kept now
    QString infoFile; // its .trashinfo; empty for a scratch file
    bool inTrash() const { return !infoFile.isEmpty(); }
};

namespace trash {

// Moves `file` out of its place: into the trash, or under a scratch name
// beside it. Nothing, with errno set, when it could not be moved; the file
// is then where it was. `as`: the place the file stands for, when `file` is
// a scratch copy of it beside it (scratchNameBeside): the trash names that
// place, and where no trash serves the copy simply stays as it is.
std::optional<KeptFile> keep(const QString& file, const QString& as = {});

// Moves a kept file back to `target`, which must be free (a file there is
// never replaced), and drops its .trashinfo unless `dropInfo` is false (the
// caller drops it once it is sure to keep the file where it is). False, with
// errno set, when it could not; nothing has changed then.
bool bringBack(const KeptFile& kept, const QString& target, bool dropInfo = true);

// True when the kept file is still there.
bool stillThere(const KeptFile& kept);

// Removes a kept scratch file, which nothing will bring back any more. A
// file in the trash stays there, for the user.
void forget(const KeptFile& kept);

// The trash folder used for a file at `path` ("<trash>" with files/ and
// info/ inside); empty when none can be used.
QString folderFor(const QString& path);

} // namespace trash
