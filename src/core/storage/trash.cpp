/*
 * Finds a place where a file taken out of its folder can wait to be brought back: a trash folder
 * on the file's own file system, or else a private kept folder. trashFolderFor() picks the trash
 * and remembers it by device; the reserve calls then look for a name free in both files/ and
 * info/. keepAside() and KeptGroup::keep() hand the work to a FileStep, the information file
 * before the move, so that the name is claimed first. errno carries meaning between these
 * functions: ENOENT from freePlace() makes reserve() look for the trash once more.
 */
#include "core/storage/trash.h"

#include "core/files/safefile.h"
#include "core/storage/filestep.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows links, so a linked folder counts as the folder it points to; the checks that must see
// the link itself call lstat.
bool statOf(const QString& path, struct stat* status) {
    return ::stat(nativePath(path).constData(), status) == 0;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "/" gives "/" again, so a loop
// that climbs with it has to stop at "/" itself.
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A trash folder of ours: it (mode 0700 when made) with files/ and info/,
// on the device `device`. False when it cannot be made or lies elsewhere.
bool usable(const QString& folder, dev_t device, bool makeParents) {
    const QByteArray path = nativePath(folder);
    if (makeParents) {
        // The home trash: $XDG_DATA_HOME itself may be missing on a new
        // account.
        const QString parent = parentOf(folder);
        struct stat status {};
        if (!statOf(parent, &status)) {
            // Two levels are made, the outer one first: for ~/.local/share/Trash that is .local,
            // then share. EEXIST is fine here and below, as another program may have made the
            // folder in the meantime.
            if (::mkdir(nativePath(parentOf(parent)).constData(), 0700) != 0 && errno != EEXIST)
                return false;
            if (::mkdir(nativePath(parent).constData(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    // lstat refuses a link standing in for the trash. The device must match because a file can be
    // renamed only within one file system.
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
    // The folders may have been there already with other modes, so being able to write is tested
    // and not assumed.
    return ::access(path.constData(), W_OK) == 0;
}

QString homeTrash() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Trash");
}

// The top folder of the file system that holds `folder`.
QString topOf(const QString& folder, dev_t device) {
    // Climbs while the parent is on the same device. With /media/disk mounted below another file
    // system, /media/disk/a/b goes to /media/disk/a, then /media/disk, and stops there. The climb
    // follows the text of the path, so links in it should be resolved beforehand.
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

// Tries the home trash, then .Trash/<uid> at the top of the file system, then .Trash-<uid> there;
// the first that serves wins, and an empty string means none does. The trash folders are made on
// the way when they are missing.
QString resolve(const QString& folder, dev_t device) {
    const QString home = homeTrash();
    struct stat status {};
    if (!home.isEmpty()) {
        // The home trash serves when it is (or, made, would be) on the same
        // file system: its nearest existing folder tells.
        QString probe = home;
        // When the loop ends, `status` describes the nearest folder that exists, and its device is
        // the one a newly made home trash would get.
        while (!statOf(probe, &status) && probe != QStringLiteral("/"))
            probe = parentOf(probe);
        // On the home's file system only the home trash serves.
        if (status.st_dev == device)
            return usable(home, device, true) ? home : QString();
    }
    const QString top = topOf(folder, device);
    // Empty for the root, so that the names below start with one slash and not two.
    const QString base = top == QStringLiteral("/") ? QString() : top;
    const QString uid = QString::number(::getuid());
    const QString shared = base + QStringLiteral("/.Trash");
    // The shared folder counts only as a real directory with the sticky bit, which keeps users
    // from removing or renaming each other's entries.
    if (::lstat(nativePath(shared).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_mode & S_ISVTX) && usable(shared + u'/' + uid, device, false))
        return shared + u'/' + uid;
    const QString own = base + QStringLiteral("/.Trash-") + uid;
    if (usable(own, device, false))
        return own;
    return {};
}

// Shared by all threads, so it is to be used only under the lock that trashFolderFor() holds.
QHash<QString, QString>& resolved() {
    static QHash<QString, QString> folders;
    return folders;
}

// An empty answer is remembered too, so a device without a trash is not searched again until
// `fresh` asks for it. The lock is held during the search, so two threads do not make the same
// folders at once.
QString trashFolderFor(const QString& folder, dev_t device, bool fresh) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    // The home trash is part of the key, so an answer found for one data folder is not used after
    // that folder changes.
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
        // .Trash-<uid> lies directly in the top folder, .Trash/<uid> one level deeper. For
        // /media/disk/.Trash-1000 and user 1000 the top is /media/disk, and /media/disk/p/a b.jpg
        // is noted as p/a%20b.jpg.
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
    // The number goes before the suffix, "a.jpg" becoming "a (1).jpg"; a name whose only dot comes
    // first, such as ".hidden", has no suffix. The counter runs on across all names, so the first
    // number tried for a file need not be 1.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    static std::atomic<quint32> counter = 0;
    return stem + QStringLiteral(" (%1)").arg(++counter) + suffix;
}

// A free name in the trash for a file that stood at `as`, with the
// information file that is to claim it.
std::optional<trash::Place> freePlace(const QString& as, const QString& trash) {
    const QString name = as.mid(as.lastIndexOf(u'/') + 1);
    const QByteArray info =
        "[Trash Info]\nPath=" + infoPath(as, trash) + "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
        "\n";
    struct stat status {};
    // Without this check a missing subfolder would make each name look free, as lstat answers
    // ENOENT there as well.
    for (const char* sub : {"/files", "/info"})
        if (::stat(nativePath(trash + QLatin1String(sub)).constData(), &status) != 0 ||
            !S_ISDIR(status.st_mode)) {
            errno = ENOENT; // removed meanwhile
            return std::nullopt;
        }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString trashed = candidate(name, attempt);
        const QString infoFile =
            trash + QStringLiteral("/info/") + trashed + QStringLiteral(".trashinfo");
        const QString target = trash + QStringLiteral("/files/") + trashed;
        // Only ENOENT proves a name free; any other error counts as taken. lstat also sees a link
        // that points nowhere. Nothing is made here, so the name is not yet claimed.
        if (::lstat(nativePath(infoFile).constData(), &status) != 0 && errno == ENOENT &&
            ::lstat(nativePath(target).constData(), &status) != 0 && errno == ENOENT)
            return trash::Place{KeptFile{target, infoFile}, info};
    }
    errno = EEXIST;
    return std::nullopt;
}

// The folder that holds `path`, its links resolved: the trash of a file
// system is found from where the file really lies.
QString realFolderOf(const QString& path) {
    const QString folder = parentOf(path);
    // Only the folder is resolved, not the last part of the path, so a file that is itself a link
    // is placed by where the link lies. When resolving fails, the folder is used as given.
    char* real = ::realpath(nativePath(folder).constData(), nullptr);
    if (!real)
        return folder;
    const QString resolved = QFile::decodeName(real);
    ::free(real);
    return resolved;
}

} // namespace

namespace trash {

// Empty when the file is missing or no trash serves. The first question for a device may make the
// trash folders, as resolve() does.
QString folderFor(const QString& path) {
    struct stat status {};
    if (!statOf(path, &status))
        return {};
    return trashFolderFor(realFolderOf(path), status.st_dev, false);
}

std::optional<Place> reserve(const QString& file, const QString& as) {
    struct stat status {};
    if (::lstat(nativePath(file).constData(), &status) != 0)
        return std::nullopt;
    const QString origin = as.isEmpty() ? file : as;
    const QString folder = realFolderOf(file);
    // The real folder of the file with the name from `as`: if /link leads to /media/disk/p, then
    // /link/a.jpg kept as /link/b.jpg gives /media/disk/p/b.jpg. infoPath() needs this form to cut
    // off the top folder; the home trash notes the path as the caller gave it.
    const QString realOrigin = folder + origin.mid(origin.lastIndexOf(u'/'));
    for (const bool fresh : {false, true}) {
        const QString trash = trashFolderFor(folder, status.st_dev, fresh);
        if (trash.isEmpty())
            break;
        if (std::optional<Place> place =
                freePlace(trash == homeTrash() ? origin : realOrigin, trash))
            return place;
        // A trash folder removed meanwhile is looked for again once.
        if (errno != ENOENT)
            break;
    }
    errno = ENOENT;
    return std::nullopt;
}

std::optional<GroupPlace> reserveGroup(const QString& folder, const QString& label) {
    struct stat status {};
    if (!statOf(folder, &status))
        return std::nullopt;
    // The added "/." makes parentOf() return `folder` itself, so that its own links are resolved
    // and not just those of its parent.
    const QString real = realFolderOf(folder + QStringLiteral("/."));
    const QString beside = parentOf(real);
    const QByteArray date =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1();
    for (const bool fresh : {false, true}) {
        const QString trash = trashFolderFor(real, status.st_dev, fresh);
        if (trash.isEmpty())
            break;
        struct stat sub {};
        if (!statOf(trash + QStringLiteral("/files"), &sub) ||
            !statOf(trash + QStringLiteral("/info"), &sub))
            continue; // removed meanwhile: looked for again once
        // The first try is the label alone, the next "label (2)". The group is noted as a folder
        // beside the source: for /home/u/run and the label "Old" that is /home/u/Old.
        for (int attempt = 1; attempt <= 1000; ++attempt) {
            const QString name =
                attempt == 1 ? label : label + QStringLiteral(" (%1)").arg(attempt);
            const QString target = trash + QStringLiteral("/files/") + name;
            const QString infoFile =
                trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
            if (::lstat(nativePath(infoFile).constData(), &sub) != 0 && errno == ENOENT &&
                ::lstat(nativePath(target).constData(), &sub) != 0 && errno == ENOENT)
                return GroupPlace{target, infoFile,
                                  "[Trash Info]\nPath=" + infoPath(beside + u'/' + name, trash) +
                                      "\nDeletionDate=" + date + "\n"};
        }
        errno = EEXIST;
        return std::nullopt;
    }
    errno = ENOENT;
    return std::nullopt;
}

// reserve() only looks for a free name; the name is taken once this has written the information
// file.
bool claim(const Place& place) {
    return writeNewFile(place.kept.infoFile, place.info);
}

// A link or a folder that now stands at the path does not count as the kept file.
bool stillThere(const KeptFile& kept) {
    struct stat status {};
    return ::lstat(nativePath(kept.path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// A file in the trash stays there for the user; only one kept elsewhere is deleted.
void forget(const KeptFile& kept) {
    if (!kept.inTrash() && !kept.path.isEmpty())
        ::unlink(nativePath(kept.path).constData());
}

} // namespace trash

KeptFolder::KeptFolder(QString parent) : m_parent(std::move(parent)) {}

// Takes all files kept inside along, so a KeptFile placed here is good only while this object
// lives.
KeptFolder::~KeptFolder() {
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

QString KeptFolder::placeFor(const QString& name) {
    const std::lock_guard lock(m_mutex);
    if (m_path.isEmpty()) {
        // mkdir itself decides whether a scratch name is free: a taken one leads to another try,
        // any other error ends the search.
        for (int attempt = 0; attempt < 100 && m_path.isEmpty(); ++attempt) {
            const QString folder = scratchNameBeside(m_parent + QStringLiteral("/kept-images"));
            if (::mkdir(nativePath(folder).constData(), 0700) == 0)
                m_path = folder;
            else if (errno != EEXIST)
                return {};
        }
        if (m_path.isEmpty())
            return {};
    }
    QString place = m_path + u'/' + name;
    struct stat status {};
    for (int attempt = 0; ::lstat(nativePath(place).constData(), &status) == 0; ++attempt) {
        // Reached when the plain name and 100 scratch names after it were all taken.
        if (attempt == 100) {
            errno = EEXIST;
            return {};
        }
        place = scratchNameBeside(m_path + u'/' + name);
    }
    return place;
}

std::optional<KeptFile> keepAside(const QString& path, KeptFolder& folder, FileStep& files) {
    if (std::optional<trash::Place> place = trash::reserve(path)) {
        files.create(place->kept.infoFile, place->info);
        files.move(path, place->kept.path);
        return place->kept;
    }
    const QString place = folder.placeFor(path.mid(path.lastIndexOf(u'/') + 1));
    if (place.isEmpty())
        return std::nullopt;
    // On the same file system a rename is enough, and no bytes have to be copied.
    if (onSameFileSystem(path, place)) {
        files.move(path, place);
        return KeptFile{place, {}};
    }
    // The kept folder lies on another file system: a copy waits there, and
    // the file leaves its place under a scratch name beside it, which goes
    // once the step is whole.
    if (!copyFileAs(path, place))
        return std::nullopt;
    // The copy was made directly and not through the step, so the step has to be told of it.
    files.madeFor(place);
    const QString scratch = scratchNameBeside(path);
    files.move(path, scratch);
    files.dropAfterwards(scratch);
    return KeptFile{place, {}};
}

KeptGroup::KeptGroup(KeptFolder& folder, FileStep& files, QString label)
    : m_folder(folder), m_files(files), m_label(std::move(label)) {}

// The first call settles where the group goes. If no trash can be had, m_withoutTrash keeps later
// calls from asking again. Files from a folder other than the first one are kept singly through
// keepAside().
std::optional<KeptFile> KeptGroup::keep(const QString& path) {
    const QString source = parentOf(path);
    if (!m_place && !m_withoutTrash) {
        m_place = trash::reserveGroup(source, m_label);
        m_withoutTrash = !m_place;
        if (m_place) {
            m_source = source;
            m_files.makeFolder(m_place->folder);
            m_files.create(m_place->infoFile, m_place->info);
        }
    }
    if (!m_place || source != m_source)
        return keepAside(path, m_folder, m_files);
    // Names are unique within a folder; a file kept twice in one step gets
    // a number.
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    QString kept = name;
    // The number is added to the original name each time, so a second "a.jpg" becomes "a (2).jpg"
    // and a third "a (3).jpg".
    for (int attempt = 2; m_names.contains(kept); ++attempt) {
        const qsizetype dot = name.lastIndexOf(u'.');
        kept = (dot > 0 ? name.left(dot) : name) + QStringLiteral(" (%1)").arg(attempt) +
               (dot > 0 ? name.mid(dot) : QString());
    }
    m_names.insert(kept);
    const QString target = m_place->folder + u'/' + kept;
    m_files.move(path, target);
    // All files of the group share this one information file, so it stands for the whole folder
    // and not for a single file.
    return KeptFile{target, m_place->infoFile};
}
