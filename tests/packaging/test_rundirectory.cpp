#include "recordbook/recordbook.h"
#include "support/testsupport.h"
#include "text/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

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
class TestRunDirectory : public QObject {
    Q_OBJECT
private slots:
    void runDirectoryForProgram_data() {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("xdgDataHome");
        QTest::addColumn<bool>("dataFolderExists");
        QTest::addColumn<QString>("expected"); // relative to the scratch folder
        QTest::newRow("portable: the program's folder")
            << false << false << false << QStringLiteral("program");
        QTest::newRow("portable ignores a data folder")
            << false << false << true << QStringLiteral("program");
        QTest::newRow("installed: created in a fresh home")
            << true << false << false << QStringLiteral("home/.local/share/Corvanel");
        QTest::newRow("installed: existing data folder")
            << true << false << true << QStringLiteral("home/.local/share/Corvanel");
        QTest::newRow("installed: XDG_DATA_HOME")
            << true << true << false << QStringLiteral("xdg-data/Corvanel");
    }
    void runDirectoryForProgram() {
        QFETCH(bool, marker);
        QFETCH(bool, xdgDataHome);
        QFETCH(bool, dataFolderExists);
        QFETCH(QString, expected);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString program = scratch.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(program));
        if (marker) {
            QFile file(program + u'/' + QLatin1String(paths::installedMarkerName));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString dataFolder =
            xdgDataHome ? scratch.filePath(QStringLiteral("xdg-data/Corvanel"))
                        : scratch.filePath(QStringLiteral("home/.local/share/Corvanel"));
        const QString record = dataFolder + QStringLiteral("/AvatarDate.vrk");
        if (dataFolderExists) {
            QVERIFY(QDir().mkpath(dataFolder));
            QFile file(record);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("name|address\r\n");
        }
        qputenv("HOME", scratch.filePath(QStringLiteral("home")).toLocal8Bit());
        if (xdgDataHome)
            qputenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("xdg-data")).toLocal8Bit());
        else
            qunsetenv("XDG_DATA_HOME");

        const QString folder = paths::runDirectoryForProgram(program);
        QCOMPARE(folder, scratch.filePath(expected));
        QVERIFY(QFileInfo(folder).isDir());
        // Nothing else is made: no data folder for a portable program, and
        // whatever the data folder held stays as it was.
        QCOMPARE(QFileInfo::exists(dataFolder), marker || dataFolderExists);
        if (dataFolderExists)
            QCOMPARE(paths::readWholeFile(record), QByteArray("name|address\r\n"));
        QCOMPARE(QDir(program).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
                 marker ? 1 : 0);
    }

    // The clean-up at start removes what earlier runs left, even while this
    // run is already writing: its own scratch files and folders, made after
    // the start, stay although the clean-up finds them.
    void cleanUpSparesThisRunsFiles() {
        QTemporaryDir run;
        const QStringList left{"AvatarDate.vrk.corvanel-OldAbc", "save.ini.corvanel-OldAbc",
                               "images/n.jpg.corvanel-OldAbc", "import.corvanel-OldAbc/a.jpg"};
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

        ClaimRunDirectory(run.path(), started);
        for (const QString& name : left)
            QVERIFY2(!QFileInfo::exists(run.filePath(name)), qPrintable(name));
        QVERIFY(!QFileInfo::exists(run.filePath("import.corvanel-OldAbc")));
        for (const QString& name : fresh)
            QCOMPARE(readBytes(run.filePath(name)), name.toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestRunDirectory)
#include "test_rundirectory.moc"
