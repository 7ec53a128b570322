#include "core/files/safefile.h"
#include "core/storage/trash.h"
#include "support/scratchmount.h"
#include "support/testsupport.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// XDG_DATA_HOME set to `folder` while the object lives.
class DataHome {
public:
    explicit DataHome(const QString& folder) : m_saved(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder));
    }
    ~DataHome() { qputenv("XDG_DATA_HOME", m_saved); }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    QByteArray m_saved;
};

// The lines of a place's information file.
QList<QByteArray> infoLines(const trash::Place& place) {
    return place.info.split('\n');
}

mode_t modeOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace

// The desktop's trash as the freedesktop.org layout has it, and the kept
// folder where no trash serves.
class TestTrash : public QObject {
    Q_OBJECT
private slots:
    // The folder of a group of files: the name asked for, " (2)" while that
    // name is taken in files/ or in info/, its information file naming the
    // place beside the folder the files come from.
    void groupPlaces() {
        QTemporaryDir scratch;
        const DataHome home(scratch.filePath("share"));
        const QString root = QFileInfo(scratch.path()).canonicalFilePath();
        QVERIFY(writeBytes(root + "/run/images/a.jpg", "a"));
        const QString trashFolder = root + "/share/Trash";
        const QString label = QStringLiteral("导入记录包 2027-01-01 01.21.51");
        const auto reserved = [&] { return trash::reserveGroup(root + "/run/images", label); };
        const std::optional<trash::GroupPlace> first = reserved();
        QVERIFY(first);
        QCOMPARE(first->folder, trashFolder + "/files/" + label);
        QCOMPARE(first->infoFile, trashFolder + "/info/" + label + ".trashinfo");
        const QList<QByteArray> lines = first->info.split('\n');
        QCOMPARE(lines.value(0), QByteArray("[Trash Info]"));
        QCOMPARE(lines.value(1), "Path=" + QUrl::toPercentEncoding(root + "/run/" + label, "/"));
        QVERIFY(lines.value(2).startsWith(
            "DeletionDate=" + QDate::currentDate().toString(Qt::ISODate).toLatin1() + 'T'));
        QVERIFY(QDir().mkdir(first->folder));
        QCOMPARE(reserved()->folder, first->folder + " (2)");
        QVERIFY(QDir().rmdir(first->folder));
        QVERIFY(writeBytes(first->infoFile, ""));
        QCOMPARE(reserved()->infoFile, trashFolder + "/info/" + label + " (2).trashinfo");
    }

    // A file on the home's file system goes to the home trash, made private
    // for a new account; its information file names the whole path,
    // percent-encoded, and the day. A name taken there gets a number, and a
    // name claimed meanwhile is refused.
    void homeTrash() {
        QTemporaryDir scratch;
        const DataHome home(scratch.filePath("new account/share"));
        const QString file = scratch.filePath("run/images/纸 娃娃.jpg");
        QVERIFY(writeBytes(file, "picture"));
        const QString folder = scratch.filePath("new account/share/Trash");
        QCOMPARE(trash::folderFor(file), folder);
        QCOMPARE(modeOf(folder), mode_t(0700));

        const std::optional<trash::Place> place = trash::reserve(file);
        QVERIFY(place);
        QCOMPARE(place->kept.path, folder + "/files/纸 娃娃.jpg");
        QCOMPARE(place->kept.infoFile, folder + "/info/纸 娃娃.jpg.trashinfo");
        QVERIFY(place->kept.inTrash());
        const QList<QByteArray> lines = infoLines(*place);
        QCOMPARE(lines.value(0), QByteArray("[Trash Info]"));
        QCOMPARE(lines.value(1), "Path=" + QUrl::toPercentEncoding(file, "/"));
        QVERIFY(lines.value(1).contains("%20"));
        QVERIFY(lines.value(2).startsWith(
            "DeletionDate=" + QDate::currentDate().toString(Qt::ISODate).toLatin1() + 'T'));
        QVERIFY(trash::claim(*place));
        QCOMPARE(readBytes(place->kept.infoFile), place->info);
        errno = 0;
        QVERIFY(!trash::claim(*place));
        QCOMPARE(errno, EEXIST);

        // The next file of that name gets one of its own; one kept as
        // another (`as`) is named and told after that one.
        const std::optional<trash::Place> next = trash::reserve(file);
        QVERIFY(next);
        QVERIFY(next->kept.path != place->kept.path);
        QVERIFY(QFileInfo(next->kept.path).fileName().startsWith("纸 娃娃 ("));
        QVERIFY(next->kept.path.endsWith(").jpg"));
        const QString other = scratch.filePath("run/images/other.jpg");
        const std::optional<trash::Place> as = trash::reserve(file, other);
        QVERIFY(as);
        QCOMPARE(as->kept.path, folder + "/files/other.jpg");
        QCOMPARE(infoLines(*as).value(1), "Path=" + QUrl::toPercentEncoding(other, "/"));
    }

    // A file on another file system goes to the trash at its top: the
    // administrator's shared one, made sticky, when there is one, else one
    // of the user's own; its path is told from that top. The file is found
    // where it really lies, through links.
    void trashAtTheTopOfAFileSystem() {
        testsupport::ScratchMount mount("tmpfs", 1 << 20);
        if (!mount.ok())
            QSKIP(qPrintable(mount.why()));
        QTemporaryDir scratch;
        const DataHome home(scratch.filePath("share"));
        const QString file = mount.path() + "/run/images/a.jpg";
        QVERIFY(writeBytes(file, "a"));
        const QString own = mount.path() + "/.Trash-" + QString::number(::getuid());
        QCOMPARE(trash::folderFor(file), own);
        std::optional<trash::Place> place = trash::reserve(file);
        QVERIFY(place);
        QCOMPARE(place->kept.path, own + "/files/a.jpg");
        QCOMPARE(infoLines(*place).value(1), QByteArray("Path=run/images/a.jpg"));
        QVERIFY(QFile::link(mount.path() + "/run", scratch.filePath("linked")));
        place = trash::reserve(scratch.filePath("linked/images/a.jpg"));
        QVERIFY(place);
        QCOMPARE(place->kept.path, own + "/files/a.jpg");
        QCOMPARE(infoLines(*place).value(1), QByteArray("Path=run/images/a.jpg"));

        const QString shared = mount.path() + "/.Trash";
        QVERIFY(QDir().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString mine = shared + u'/' + QString::number(::getuid());
        // A trash removed meanwhile is looked for again.
        QVERIFY(QDir(own).removeRecursively());
        place = trash::reserve(file);
        QVERIFY(place);
        QCOMPARE(place->kept.path, mine + "/files/a.jpg");
        QCOMPARE(infoLines(*place).value(1), QByteArray("Path=run/images/a.jpg"));
    }

    // Where no trash can be used, a file waits in a folder of the
    // collection's own, one of its own name, private; it is removed when
    // it is forgotten, and the folder with all it holds when it goes.
    void keptFolderWhereNoTrashServes() {
        QTemporaryDir scratch;
        QVERIFY(writeBytes(scratch.filePath("not a folder"), "x"));
        const DataHome home(scratch.filePath("not a folder"));
        const QString run = scratch.filePath("run");
        const QString file = run + "/images/a.jpg";
        QVERIFY(writeBytes(file, "a"));
        errno = 0;
        QVERIFY(!trash::reserve(file));
        QVERIFY(errno != 0);
        QVERIFY(trash::folderFor(file).isEmpty());
        QString folder;
        {
            KeptFolder kept(run);
            QCOMPARE(QDir(run).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{"images"}); // made at the first need only
            const QString first = kept.placeFor("a.jpg");
            folder = QFileInfo(first).path();
            QVERIFY(isScratchName(QFileInfo(folder).fileName()));
            QVERIFY(QFileInfo(folder).fileName().startsWith("kept-images.corvanel-"));
            QCOMPARE(QFileInfo(folder).path(), run);
            QCOMPARE(modeOf(folder), mode_t(0700));
            QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("a.jpg"));
            QVERIFY(QFile::rename(file, first));
            const QString second = kept.placeFor("a.jpg");
            QVERIFY(second != first);
            QCOMPARE(QFileInfo(second).path(), folder);
            QVERIFY(writeBytes(second, "b"));
            QVERIFY(trash::stillThere({first, {}}));
            trash::forget({first, {}});
            QVERIFY(!trash::stillThere({first, {}}));
            QVERIFY(QFileInfo::exists(second));
        }
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Only a regular file counts as still there; forgetting a file in the
    // trash leaves it there, for the user.
    void stillThereAndForget() {
        QTemporaryDir scratch;
        const QString file = scratch.filePath("f");
        QVERIFY(writeBytes(file, "f"));
        QVERIFY(QFile::link("f", scratch.filePath("link")));
        QVERIFY(QDir().mkdir(scratch.filePath("folder")));
        QVERIFY(trash::stillThere({file, {}}));
        QVERIFY(!trash::stillThere({scratch.filePath("link"), {}}));
        QVERIFY(!trash::stillThere({scratch.filePath("folder"), {}}));
        QVERIFY(!trash::stillThere({scratch.filePath("missing"), {}}));
        trash::forget({file, scratch.filePath("f.trashinfo")});
        QVERIFY(QFileInfo::exists(file));
    }
};

QTEST_GUILESS_MAIN(TestTrash)
#include "test_trash.moc"
