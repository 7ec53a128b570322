#include "core/files/paths.h"
#include "core/files/runfolder.h"
#include "support/lockedfolder.h"
#include "support/testsupport.h"
#include "text/fileerrors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <pwd.h>
#include <unistd.h>

using testsupport::readBytes;
using testsupport::writeBytes;

using testsupport::entriesUnder;

namespace {

QString homeFromPasswordDatabase() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QFile::decodeName(entry->pw_dir) : QString();
}

void setOrUnset(const char* name, const std::optional<QString>& value) {
    if (value)
        qputenv(name, QFile::encodeName(*value));
    else
        qunsetenv(name);
}

timespec now(clockid_t clock) {
    timespec time{};
    ::clock_gettime(clock, &time);
    return time;
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

// Where the program keeps its data: beside itself in the portable folder, in
// the user's data folder when a package installed it (the marker file); and
// what the clean-up at start removes there.
class TestRunFolder : public QObject {
    Q_OBJECT
private slots:
    void init() { m_startFolder = QDir::currentPath(); }
    void cleanup() { QDir::setCurrent(m_startFolder); }

    void runDirectoryForProgram_data() {
        QTest::addColumn<bool>("marker");
        // "absolute", "relative" or empty for none
        QTest::addColumn<QString>("xdgDataHome");
        QTest::addColumn<bool>("dataFolderExists");
        QTest::addColumn<QString>("expected"); // relative to the scratch folder
        QTest::newRow("portable: the program's folder")
            << false << QString() << false << QStringLiteral("program");
        QTest::newRow("portable ignores a data folder")
            << false << QString() << true << QStringLiteral("program");
        QTest::newRow("installed: created in a fresh home")
            << true << QString() << false << QStringLiteral("home/.local/share/Corvanel");
        QTest::newRow("installed: existing data folder")
            << true << QString() << true << QStringLiteral("home/.local/share/Corvanel");
        QTest::newRow("installed: XDG_DATA_HOME")
            << true << QStringLiteral("absolute") << false << QStringLiteral("xdg-data/Corvanel");
        QTest::newRow("installed: a relative XDG_DATA_HOME is ignored")
            << true << QStringLiteral("relative") << false
            << QStringLiteral("home/.local/share/Corvanel");
    }
    void runDirectoryForProgram() {
        QFETCH(bool, marker);
        QFETCH(QString, xdgDataHome);
        QFETCH(bool, dataFolderExists);
        QFETCH(QString, expected);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // A relative path, wrongly taken, would land in here.
        QVERIFY(QDir::setCurrent(scratch.path()));
        const QString program = scratch.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(program));
        if (marker)
            QVERIFY(writeBytes(program + u'/' + QLatin1String(paths::installedMarkerName), {}));
        const QString dataFolder = scratch.filePath(
            xdgDataHome == "absolute" ? QStringLiteral("xdg-data/Corvanel")
                                      : QStringLiteral("home/.local/share/Corvanel"));
        const QString record = dataFolder + QStringLiteral("/AvatarDate.vrk");
        if (dataFolderExists)
            QVERIFY(writeBytes(record, "name|address\r\n"));
        qputenv("HOME", QFile::encodeName(scratch.filePath(QStringLiteral("home"))));
        setOrUnset("XDG_DATA_HOME",
                   xdgDataHome == "absolute"   ? std::optional(scratch.filePath("xdg-data"))
                   : xdgDataHome == "relative" ? std::optional(QStringLiteral("xdg-data"))
                                               : std::nullopt);
        const QStringList before = entriesUnder(scratch.path());

        const paths::RunDirectory run = paths::runDirectoryForProgram(program);
        QCOMPARE(run.folder, scratch.filePath(expected));
        QCOMPARE(run.error, 0);
        QVERIFY(QFileInfo(run.folder).isDir());
        // Nothing else is made: no data folder for a portable program, and
        // whatever the data folder held stays as it was.
        QStringList made = entriesUnder(scratch.path());
        for (const QString& name : before)
            made.removeOne(name);
        QStringList expectedMade;
        if (marker && !dataFolderExists) {
            for (QString path = expected; path.contains(u'/'); path = path.section(u'/', 0, -2))
                expectedMade.prepend(path);
            expectedMade.prepend(expected.section(u'/', 0, 0));
        }
        QCOMPARE(made, expectedMade);
        if (dataFolderExists)
            QCOMPARE(readBytes(record), QByteArray("name|address\r\n"));
    }

    // The home folder comes from the password database when HOME gives no
    // absolute path; nothing is made while the folder is worked out.
    void userDataFolder_data() {
        QTest::addColumn<std::optional<QString>>("home");
        QTest::addColumn<std::optional<QString>>("xdgDataHome");
        const std::optional<QString> none;
        QTest::newRow("HOME unset") << none << none;
        QTest::newRow("HOME empty") << std::optional(QString()) << none;
        QTest::newRow("HOME relative") << std::optional(QStringLiteral("home")) << none;
        QTest::newRow("HOME unset, XDG_DATA_HOME relative")
            << none << std::optional(QStringLiteral("xdg-data"));
        QTest::newRow("HOME unset, XDG_DATA_HOME empty") << none << std::optional(QString());
    }
    void userDataFolder() {
        QFETCH(std::optional<QString>, home);
        QFETCH(std::optional<QString>, xdgDataHome);
        const QString passwordHome = homeFromPasswordDatabase();
        if (passwordHome.isEmpty())
            QSKIP("this user has no entry in the password database");

        QTemporaryDir scratch;
        QVERIFY(QDir::setCurrent(scratch.path()));
        setOrUnset("HOME", home);
        setOrUnset("XDG_DATA_HOME", xdgDataHome);
        QCOMPARE(paths::userDataFolder(), passwordHome + QStringLiteral("/.local/share/Corvanel"));
        QCOMPARE(entriesUnder(scratch.path()), QStringList());
    }

    // A run directory that cannot be made or that takes no new files is
    // refused with the reason, and nothing is left made.
    void unusableRunDirectory_data() {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<QString>("home");   // "file", "folder" or "data folder"
        QTest::addColumn<QString>("locked"); // relative to the scratch folder, or empty
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("reason");
        const QString noPermission = fileErrorReason(EACCES);
        QTest::newRow("installed: data folder under a file")
            << true << QStringLiteral("file") << QString()
            << QStringLiteral("home/.local/share/Corvanel") << fileErrorReason(ENOTDIR);
        QTest::newRow("installed: home takes no new folders")
            << true << QStringLiteral("folder") << QStringLiteral("home")
            << QStringLiteral("home/.local/share/Corvanel") << noPermission;
        QTest::newRow("installed: data folder takes no new files")
            << true << QStringLiteral("data folder") << QStringLiteral("home/.local/share/Corvanel")
            << QStringLiteral("home/.local/share/Corvanel") << noPermission;
        QTest::newRow("portable: program folder takes no new files")
            << false << QStringLiteral("folder") << QStringLiteral("program")
            << QStringLiteral("program") << noPermission;
    }
    void unusableRunDirectory() {
        QFETCH(bool, marker);
        QFETCH(QString, home);
        QFETCH(QString, locked);
        QFETCH(QString, expected);
        QFETCH(QString, reason);

        QTemporaryDir scratch;
        QVERIFY(QDir::setCurrent(scratch.path()));
        const QString program = scratch.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(program));
        if (marker)
            QVERIFY(writeBytes(program + u'/' + QLatin1String(paths::installedMarkerName), {}));
        const QString homeFolder = scratch.filePath(QStringLiteral("home"));
        if (home == "file")
            QVERIFY(writeBytes(homeFolder, "not a folder"));
        else if (home == "folder")
            QVERIFY(QDir().mkpath(homeFolder));
        else
            QVERIFY(QDir().mkpath(homeFolder + QStringLiteral("/.local/share/Corvanel")));
        qputenv("HOME", QFile::encodeName(homeFolder));
        qunsetenv("XDG_DATA_HOME");
        std::optional<testsupport::LockedFolder> lock;
        if (!locked.isEmpty()) {
            lock.emplace(scratch.filePath(locked));
            if (!lock->ok())
                QSKIP("the folder cannot be locked here");
        }
        const QStringList before = entriesUnder(scratch.path());

        const paths::RunDirectory run = paths::runDirectoryForProgram(program);
        QCOMPARE(run.folder, scratch.filePath(expected));
        QVERIFY(run.error != 0);
        QCOMPARE(fileErrorReason(run.error), reason);
        QCOMPARE(entriesUnder(scratch.path()), before);
        const QString message = paths::runDirectoryUnusableMessage(run.folder, run.error);
        QVERIFY2(message.contains(QDir::toNativeSeparators(run.folder)), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
    }

    // A portable folder that takes no new files still serves while its data
    // file can be written over in place; without one it cannot be used.
    void lockedFolderServesWithAWritableDataFile() {
        QTemporaryDir scratch;
        const QString program = scratch.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(program));
        QVERIFY(writeBytes(program + QStringLiteral("/AvatarDate.vrk"), "a|1\r\n"));
        testsupport::LockedFolder lock(program);
        if (!lock.ok())
            QSKIP("the folder cannot be locked here");
        const paths::RunDirectory run = paths::runDirectoryForProgram(program);
        QCOMPARE(run.folder, program);
        QCOMPARE(run.error, 0);
    }

    // The clean-up at start removes what earlier runs left, even while this
    // run is already writing: its own scratch files and folders, made after
    // the start, stay although the clean-up finds them.
    void cleanUpSparesThisRunsFiles() {
        QTemporaryDir run;
        const QStringList left{"AvatarDate.vrk.corvanel-OldAbc", "save.ini.corvanel-OldAbc",
                               "images/n.jpg.corvanel-OldAbc", "import.corvanel-OldAbc/a.jpg",
                               "images/AvatarDate.vrk"};
        const QStringList fresh{"AvatarDate.vrk.corvanel-NewAbc", "title.jpg.corvanel-NewAbc",
                                "images/n.jpg.corvanel-NewAbc", "import.corvanel-NewAbc/a.jpg"};
        for (const QString& name : left)
            QVERIFY(writeBytes(run.filePath(name), name.toUtf8()));
        const timespec started = now(CLOCK_REALTIME);
        // Files are stamped from the kernel's coarse clock; once it has
        // passed the start, whatever is written is stamped after it.
        while (!earlier(started, now(CLOCK_REALTIME_COARSE))) {
        }
        for (const QString& name : fresh)
            QVERIFY(writeBytes(run.filePath(name), name.toUtf8()));

        claimRunDirectory(run.path(), started, {});
        for (const QString& name : left)
            QVERIFY2(!QFileInfo::exists(run.filePath(name)), qPrintable(name));
        QVERIFY(!QFileInfo::exists(run.filePath("import.corvanel-OldAbc")));
        for (const QString& name : fresh)
            QCOMPARE(readBytes(run.filePath(name)), name.toUtf8());
    }

    // A step that a run left half done is settled before anything goes:
    // its scratch files may hold the only copy of the new data file. Where
    // nothing can settle it, nothing goes.
    void aStepLeftHalfDoneIsSettledFirst_data() {
        QTest::addColumn<bool>("settles");
        QTest::newRow("settled") << true;
        QTest::newRow("nothing to settle it") << false;
    }
    void aStepLeftHalfDoneIsSettledFirst() {
        QFETCH(bool, settles);
        QTemporaryDir run;
        const QString journal = stepJournalIn(run.path());
        const QString staged = run.filePath("AvatarDate.vrk.corvanel-StAgEd");
        QVERIFY(writeBytes(journal, "a step"));
        QVERIFY(writeBytes(staged, "new|1\r\n"));
        QVERIFY(writeBytes(run.filePath("save.ini.corvanel-OldAbc"), "left"));
        QStringList seenBySettle;
        SettleStep settle;
        if (settles)
            settle = [&](const QString& path) {
                QCOMPARE(path, journal);
                seenBySettle = QDir(run.path()).entryList(QDir::Files);
                seenBySettle.sort();
                QFile::remove(journal);
                QFile::rename(staged, run.filePath("AvatarDate.vrk"));
            };
        claimRunDirectory(run.path(), settle);
        QStringList after = QDir(run.path()).entryList(QDir::Files);
        after.sort();
        if (settles) {
            QCOMPARE(seenBySettle,
                     (QStringList{"AvatarDate.vrk.corvanel-StAgEd",
                                  "AvatarDate.vrk.corvanel-journal", "save.ini.corvanel-OldAbc"}));
            QCOMPARE(after, QStringList{"AvatarDate.vrk"});
        } else {
            QCOMPARE(after,
                     (QStringList{"AvatarDate.vrk.corvanel-StAgEd",
                                  "AvatarDate.vrk.corvanel-journal", "save.ini.corvanel-OldAbc"}));
        }
    }

private:
    QString m_startFolder;
};

QTEST_GUILESS_MAIN(TestRunFolder)
#include "test_runfolder.moc"
