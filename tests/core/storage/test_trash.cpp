// The desktop's trash, where a change puts a picture it deletes or
// replaces: the freedesktop.org layout that file managers read, the trash at
// the top of another file system, and the program's own folder where no
// trash serves.

#include "core/storage/trash.h"
#include "support/scratchmount.h"
#include "support/testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// The permission bits of a file or folder, without following a link.
mode_t modeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777
                                                                      : mode_t(-1);
}

QString uidTrash(const QString& top) {
    return top + QStringLiteral("/.Trash-") + QString::number(::getuid());
}

// What a .trashinfo holds for a file that stood at `path` (as written there,
// percent-encoded), deleted now.
void verifyInfo(const QByteArray& info, const QByteArray& path) {
    static const QRegularExpression layout(
        QStringLiteral("^\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=([-0-9T:]{19})\n$"));
    const QRegularExpressionMatch match = layout.match(QString::fromLatin1(info));
    QVERIFY2(match.hasMatch(), info.constData());
    QCOMPARE(match.captured(1).toLatin1(), path);
    const QDateTime deleted = QDateTime::fromString(match.captured(2), Qt::ISODate);
    QVERIFY(deleted.isValid());
    QVERIFY(qAbs(deleted.secsTo(QDateTime::currentDateTime())) < 60);
}

} // namespace

class TestTrash : public QObject {
    Q_OBJECT

    // The user's data folder for each test: a new account's, not made yet.
    std::optional<QTemporaryDir> m_home;
    QByteArray m_savedDataHome;

    QString dataHome() const { return m_home->filePath(QStringLiteral("share")); }
    QString homeTrash() const { return dataHome() + QStringLiteral("/Trash"); }

private slots:
    void initTestCase() { m_savedDataHome = qgetenv("XDG_DATA_HOME"); }
    void init() {
        m_home.emplace();
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    }
    void cleanupTestCase() { qputenv("XDG_DATA_HOME", m_savedDataHome); }

    // A file on the home's file system goes to the home trash, made on a new
    // account with its data folder (0700): files/<name> and
    // info/<name>.trashinfo with the whole path it came from. Reserving
    // moves nothing; the claim writes the information file alone.
    void theHomeTrash_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("as"); // the place it stands for; "" for itself
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << "a.jpg"
                               << "" << QByteArray("a.jpg");
        QTest::newRow("Chinese") << "甲.jpg"
                                 << "" << QByteArray("%E7%94%B2.jpg");
        QTest::newRow("space, percent, hash") << "a b%#.jpg"
                                              << "" << QByteArray("a%20b%25%23.jpg");
        QTest::newRow("a line break") << "两\n行.jpg"
                                      << "" << QByteArray("%E4%B8%A4%0A%E8%A1%8C.jpg");
        QTest::newRow("standing for another name") << "甲.jpg.corvanel-AbCdEf"
                                                   << "乙.jpg" << QByteArray("%E4%B9%99.jpg");
    }
    void theHomeTrash() {
        QFETCH(QString, name);
        QFETCH(QString, as);
        QFETCH(QByteArray, encoded);
        const QTemporaryDir run;
        const QString file = run.filePath(name);
        QVERIFY(writeBytes(file, "picture"));
        const QString origin = as.isEmpty() ? file : run.filePath(as);
        const QString trashedName = as.isEmpty() ? name : as;

        const std::optional<trash::Place> place =
            trash::reserve(file, as.isEmpty() ? QString() : origin);
        QVERIFY(place);
        QCOMPARE(place->kept.path, homeTrash() + "/files/" + trashedName);
        QCOMPARE(place->kept.infoFile, homeTrash() + "/info/" + trashedName + ".trashinfo");
        QVERIFY(place->kept.inTrash());
        verifyInfo(place->info, QFile::encodeName(run.path()) + '/' + encoded);
        for (const QString& folder :
             {dataHome(), homeTrash(), homeTrash() + "/files", homeTrash() + "/info"})
            QCOMPARE(modeOf(folder), mode_t(0700));
        QVERIFY(QDir(homeTrash() + "/files").isEmpty());
        QVERIFY(QDir(homeTrash() + "/info").isEmpty());
        QCOMPARE(readBytes(file), QByteArray("picture"));

        QVERIFY(trash::claim(*place));
        QCOMPARE(readBytes(place->kept.infoFile), place->info);
        QCOMPARE(modeOf(place->kept.infoFile), mode_t(0600));
        QCOMPARE(trash::folderFor(file), homeTrash());
    }

    // The folder of a group of files: the name asked for, " (2)" while that
    // name is taken in files/ or in info/, its information file naming the
    // place beside the folder the files come from.
    void groupPlaces() {
        const QString root = QFileInfo(m_home->path()).canonicalFilePath();
        QVERIFY(writeBytes(root + "/run/images/a.jpg", "a"));
        const QString label = QStringLiteral("导入记录包 2027-01-01 01.21.51");
        const auto reserved = [&] { return trash::reserveGroup(root + "/run/images", label); };
        const std::optional<trash::GroupPlace> first = reserved();
        QVERIFY(first);
        QCOMPARE(first->folder, root + "/share/Trash/files/" + label);
        QCOMPARE(first->infoFile, root + "/share/Trash/info/" + label + ".trashinfo");
        const QList<QByteArray> lines = first->info.split('\n');
        QCOMPARE(lines.value(0), QByteArray("[Trash Info]"));
        QCOMPARE(lines.value(1), "Path=" + QUrl::toPercentEncoding(root + "/run/" + label, "/"));
        QVERIFY(lines.value(2).startsWith(
            "DeletionDate=" + QDate::currentDate().toString(Qt::ISODate).toLatin1() + 'T'));
        QVERIFY(QDir().mkdir(first->folder));
        QCOMPARE(reserved()->folder, first->folder + " (2)");
        QVERIFY(QDir().rmdir(first->folder));
        QVERIFY(writeBytes(first->infoFile, ""));
        QCOMPARE(reserved()->infoFile, root + "/share/Trash/info/" + label + " (2).trashinfo");
    }

    // A name the trash holds already, as a file or as an information file,
    // is never reused: the next free one, "<stem> (n)<suffix>", is taken.
    void takenNamesAreNotReused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("taken"); // "files", "info" or "both"
        QTest::addColumn<QString>("pattern");
        QTest::newRow("a file of that name") << "a.jpg"
                                             << "files"
                                             << "a \\(\\d+\\)\\.jpg";
        QTest::newRow("an information file of that name") << "a.jpg"
                                                          << "info"
                                                          << "a \\(\\d+\\)\\.jpg";
        QTest::newRow("both, a name of two dots") << "甲.tar.gz"
                                                  << "both"
                                                  << "甲\\.tar \\(\\d+\\)\\.gz";
        QTest::newRow("no suffix") << "readme"
                                   << "both"
                                   << "readme \\(\\d+\\)";
        QTest::newRow("a leading dot only") << ".hidden"
                                            << "both"
                                            << "\\.hidden \\(\\d+\\)";
    }
    void takenNamesAreNotReused() {
        QFETCH(QString, name);
        QFETCH(QString, taken);
        QFETCH(QString, pattern);
        const QTemporaryDir run;
        const QString file = run.filePath(name);
        QVERIFY(writeBytes(file, "picture"));
        QVERIFY(!trash::folderFor(file).isEmpty());
        if (taken != "info")
            QVERIFY(writeBytes(homeTrash() + "/files/" + name, "older"));
        if (taken != "files")
            QVERIFY(writeBytes(homeTrash() + "/info/" + name + ".trashinfo", "[Trash Info]\n"));

        const std::optional<trash::Place> place = trash::reserve(file);
        QVERIFY(place);
        const QString given = QFileInfo(place->kept.path).fileName();
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern))
                     .match(given)
                     .hasMatch(),
                 qPrintable(given));
        QCOMPARE(place->kept.infoFile, homeTrash() + "/info/" + given + ".trashinfo");
        // The information file still says where the file came from.
        verifyInfo(place->info, QUrl::toPercentEncoding(file, "/"));
        QVERIFY(trash::claim(*place));
        if (taken != "info")
            QCOMPARE(readBytes(homeTrash() + "/files/" + name), QByteArray("older"));
    }

    // A name taken between the reserve and the claim: the claim fails with
    // EEXIST and leaves the other information file as it is.
    void aNameTakenMeanwhileFailsTheClaim() {
        const QTemporaryDir run;
        const QString file = run.filePath("a.jpg");
        QVERIFY(writeBytes(file, "picture"));
        const std::optional<trash::Place> place = trash::reserve(file);
        QVERIFY(place);
        QVERIFY(writeBytes(place->kept.infoFile, "another's"));
        errno = 0;
        QVERIFY(!trash::claim(*place));
        QCOMPARE(errno, EEXIST);
        QCOMPARE(readBytes(place->kept.infoFile), QByteArray("another's"));
    }

    // A trash folder removed while the program runs is made again at the
    // next reserve, not given up on.
    void aTrashRemovedMeanwhileIsMadeAgain() {
        const QTemporaryDir run;
        const QString file = run.filePath("a.jpg");
        QVERIFY(writeBytes(file, "picture"));
        QVERIFY(trash::reserve(file));
        QVERIFY(QDir(homeTrash()).removeRecursively());
        const std::optional<trash::Place> place = trash::reserve(file);
        QVERIFY(place);
        QCOMPARE(place->kept.path, homeTrash() + "/files/a.jpg");
        QVERIFY(trash::claim(*place));
        QCOMPARE(modeOf(homeTrash()), mode_t(0700));
    }

    // At the top of another file system too the trash is looked for again
    // at each reserve: one removed meanwhile, with a shared one made since,
    // gives way to the shared one.
    void aTrashAtTheTopIsLookedForAgain() {
        const testsupport::ScratchMount mount("tmpfs", 1024 * 1024);
        if (!mount.ok())
            QSKIP(qPrintable("no file system of its own: " + mount.why()));
        const QString top = mount.path();
        const QString file = top + "/images/a.jpg";
        QVERIFY(writeBytes(file, "picture"));
        std::optional<trash::Place> place = trash::reserve(file);
        QVERIFY(place);
        QCOMPARE(place->kept.path, uidTrash(top) + "/files/a.jpg");

        QVERIFY(QDir(uidTrash(top)).removeRecursively());
        QVERIFY(QDir().mkpath(top + "/.Trash"));
        QVERIFY(::chmod(QFile::encodeName(top + "/.Trash").constData(), 01777) == 0);
        place = trash::reserve(file);
        QVERIFY(place);
        const QString shared = top + "/.Trash/" + QString::number(::getuid());
        QCOMPARE(place->kept.path, shared + "/files/a.jpg");
        verifyInfo(place->info, "images/a.jpg");
        QVERIFY(trash::claim(*place));
        QCOMPARE(trash::folderFor(file), shared);
    }

    // A file on another file system goes to the trash at its top, found
    // from where the file really lies: "$top/.Trash/$uid" when an
    // administrator made "$top/.Trash" as the layout asks (a folder, not a
    // link, with its sticky bit), "$top/.Trash-$uid" otherwise. The
    // information file names the file's path below the top.
    void theTrashAtTheTopOfAnotherFileSystem_data() {
        QTest::addColumn<QString>("shared"); // what stands at $top/.Trash
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QString>("expected"); // below the top
        const QString own = QStringLiteral(".Trash-") + QString::number(::getuid());
        const QString inShared = QStringLiteral(".Trash/") + QString::number(::getuid());
        QTest::newRow("nothing: its own") << "" << false << own;
        QTest::newRow("reached through a link from the home's") << "" << true << own;
        QTest::newRow("a shared one with its sticky bit") << "sticky" << false << inShared;
        QTest::newRow("a shared one without") << "plain" << false << own;
        QTest::newRow("a link to a shared one") << "link" << false << own;
        QTest::newRow("a shared one where a file takes the user's place")
            << "sticky, uid a file" << false << own;
    }
    void theTrashAtTheTopOfAnotherFileSystem() {
        QFETCH(QString, shared);
        QFETCH(bool, throughLink);
        QFETCH(QString, expected);
        const testsupport::ScratchMount mount("tmpfs", 1024 * 1024);
        if (!mount.ok())
            QSKIP(qPrintable("no file system of its own: " + mount.why()));
        const QString top = mount.path();
        const QString uid = QString::number(::getuid());
        if (shared == "link") {
            QVERIFY(QDir().mkpath(top + "/elsewhere"));
            QVERIFY(::chmod(QFile::encodeName(top + "/elsewhere").constData(), 01777) == 0);
            QVERIFY(QFile::link(top + "/elsewhere", top + "/.Trash"));
        } else if (!shared.isEmpty()) {
            QVERIFY(QDir().mkpath(top + "/.Trash"));
            const mode_t mode = shared.startsWith("sticky") ? 01777 : 0777;
            QVERIFY(::chmod(QFile::encodeName(top + "/.Trash").constData(), mode) == 0);
            if (shared.endsWith("uid a file"))
                QVERIFY(writeBytes(top + "/.Trash/" + uid, "not a folder"));
        }
        QVERIFY(writeBytes(top + "/images/甲.jpg", "picture"));
        const QTemporaryDir elsewhere;
        QString file = top + "/images/甲.jpg";
        if (throughLink) {
            QVERIFY(QFile::link(top + "/images", elsewhere.filePath("pictures")));
            file = elsewhere.filePath("pictures/甲.jpg");
        }

        const std::optional<trash::Place> place = trash::reserve(file);
        QVERIFY(place);
        const QString trash = top + '/' + expected;
        QCOMPARE(place->kept.path, trash + "/files/甲.jpg");
        QCOMPARE(place->kept.infoFile, trash + "/info/甲.jpg.trashinfo");
        verifyInfo(place->info, "images/%E7%94%B2.jpg");
        for (const QString& folder : {trash, trash + "/files", trash + "/info"})
            QCOMPARE(modeOf(folder), mode_t(0700));
        QVERIFY(trash::claim(*place));
        QCOMPARE(trash::folderFor(file), trash);
        QVERIFY(!QFileInfo::exists(homeTrash()));
        if (shared == "link")
            QVERIFY(QDir(top + "/elsewhere").isEmpty());
    }

    // Where no trash can be used, nothing is reserved and nothing is made:
    // a data folder that is a file, a trash folder at the top that is a
    // file, or one that is a link (never followed).
    void noUsableTrash_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("the data folder is a file") << "home";
        QTest::newRow("the trash at the top is a file") << "top, a file";
        QTest::newRow("the trash at the top is a link") << "top, a link";
    }
    void noUsableTrash() {
        QFETCH(QString, where);
        std::optional<testsupport::ScratchMount> mount;
        QString file;
        QStringList before;
        if (where == "home") {
            QVERIFY(writeBytes(dataHome(), "a file"));
            file = m_home->filePath("run/甲.jpg");
            QVERIFY(writeBytes(file, "picture"));
        } else {
            mount.emplace("tmpfs", 1024 * 1024);
            if (!mount->ok())
                QSKIP(qPrintable("no file system of its own: " + mount->why()));
            const QString top = mount->path();
            if (where.endsWith("a file")) {
                QVERIFY(writeBytes(uidTrash(top), "a file"));
            } else {
                QVERIFY(QDir().mkpath(top + "/elsewhere"));
                QVERIFY(QFile::link(top + "/elsewhere", uidTrash(top)));
            }
            file = top + "/images/甲.jpg";
            QVERIFY(writeBytes(file, "picture"));
            before = testsupport::entriesUnder(top);
        }

        errno = 0;
        QVERIFY(!trash::reserve(file));
        QVERIFY(errno != 0);
        QCOMPARE(trash::folderFor(file), QString());
        QCOMPARE(readBytes(file), QByteArray("picture"));
        if (mount) {
            QCOMPARE(testsupport::entriesUnder(mount->path()), before);
            QVERIFY(!QFileInfo::exists(homeTrash()));
        } else {
            QCOMPARE(readBytes(dataHome()), QByteArray("a file"));
        }
    }

    // Nothing is reserved for a file that is not there.
    void aMissingFileHasNoPlace() {
        const QTemporaryDir run;
        QVERIFY(!trash::reserve(run.filePath("missing.jpg")));
        QCOMPARE(trash::folderFor(run.filePath("missing.jpg")), QString());
    }

    // A kept file in the trash stays there for the user; one kept anywhere
    // else goes once nothing will bring it back. Only a regular file counts
    // as still there.
    void stillThereAndForget() {
        const QTemporaryDir run;
        const KeptFile scratch{run.filePath("kept.jpg"), {}};
        const KeptFile trashed{run.filePath("trashed.jpg"), run.filePath("trashed.jpg.trashinfo")};
        QVERIFY(writeBytes(scratch.path, "kept"));
        QVERIFY(writeBytes(trashed.path, "trashed"));
        QVERIFY(trash::stillThere(scratch));
        QVERIFY(trash::stillThere(trashed));

        trash::forget(trashed);
        QCOMPARE(readBytes(trashed.path), QByteArray("trashed"));
        trash::forget(scratch);
        QVERIFY(!QFileInfo::exists(scratch.path));
        QVERIFY(!trash::stillThere(scratch));

        QVERIFY(QFile::link(trashed.path, scratch.path));
        QVERIFY(!trash::stillThere(scratch));
        QVERIFY(QDir().mkpath(run.filePath("folder.jpg")));
        QVERIFY(!trash::stillThere(KeptFile{run.filePath("folder.jpg"), {}}));
    }

    // Where no trash serves, kept files wait in a folder of the program's
    // own in the run folder, made (0700) at the first need, a free name for
    // each, and removed with what is in it when it goes; nothing else of
    // the run folder is touched.
    void theKeptFolder() {
        const QTemporaryDir run;
        QVERIFY(writeBytes(run.filePath("AvatarDate.vrk"), "a|b\r\n"));
        QString first;
        QString second;
        {
            KeptFolder kept(run.path());
            QCOMPARE(testsupport::entriesUnder(run.path()), QStringList{"AvatarDate.vrk"});
            first = kept.placeFor(QStringLiteral("甲.jpg"));
            const QString folder = QFileInfo(first).path();
            QVERIFY2(QRegularExpression(QStringLiteral("/kept-images\\.corvanel-[A-Za-z0-9]{6}$"))
                         .match(folder)
                         .hasMatch(),
                     qPrintable(folder));
            QCOMPARE(QFileInfo(folder).path(), run.path());
            QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("甲.jpg"));
            QCOMPARE(modeOf(folder), mode_t(0700));
            QVERIFY(writeBytes(first, "kept"));

            second = kept.placeFor(QStringLiteral("甲.jpg"));
            QVERIFY(!second.isEmpty());
            QVERIFY(second != first);
            QCOMPARE(QFileInfo(second).path(), folder);
            QCOMPARE(readBytes(first), QByteArray("kept"));
        }
        QCOMPARE(testsupport::entriesUnder(run.path()), QStringList{"AvatarDate.vrk"});

        KeptFolder nowhere(run.filePath("missing"));
        errno = 0;
        QCOMPARE(nowhere.placeFor(QStringLiteral("a.jpg")), QString());
        QCOMPARE(errno, ENOENT);
    }
};

QTEST_GUILESS_MAIN(TestTrash)
#include "test_trash.moc"
