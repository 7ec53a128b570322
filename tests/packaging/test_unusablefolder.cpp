// The built program started on a run directory it cannot use, as a process of
// its own with a user's environment: it says which folder and why before any
// main window, ends with a non-zero status when the message is closed, and
// leaves nothing made.

#include "core/files/paths.h"
#include "support/lockedfolder.h"
#include "support/testsupport.h"
#include "text/fileerrors.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using testsupport::entriesUnder;

namespace {

// Blocks until the tool ends, for 30 seconds at most, and hands back its standard output alone. A
// tool that fails to start or finds nothing gives an empty array, so callers read a failure as
// "nothing found".
QByteArray xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// The visible window whose caption matches `pattern`, or 0.
qulonglong visibleWindow(const QString& pattern) {
    // A search prints one window id per line and the first one is taken. With no match the output
    // is empty, the first piece is empty too, and its conversion gives the 0 that callers test
    // for.
    return xdotool({"search", "--onlyvisible", "--name", pattern})
        .split('\n')
        .value(0)
        .toULongLong();
}

} // namespace

class TestUnusableFolder : public QObject {
    Q_OBJECT
private slots:
    // A skip here skips every test of the class. A missing display is an accepted setting, while a
    // missing xdotool on a present display is a failure.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (xvfb-run)");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                 "xdotool is missing (scripts/setup.sh installs it)");
    }

    void refusedAtStart_data() {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<bool>("homeIsFile");
        QTest::addColumn<bool>("lockProgramFolder");
        QTest::addColumn<QString>("folder"); // relative to the scratch folder
        QTest::addColumn<int>("error");
        // `home` is a regular file in this row, so no folder can be made beneath it and the system
        // reports ENOTDIR.
        QTest::newRow("installed: data folder under a file, relative XDG_DATA_HOME")
            << true << true << false << QStringLiteral("home/.local/share/Corvanel") << ENOTDIR;
        QTest::newRow("portable: program folder takes no new files")
            << false << false << true << QStringLiteral("program") << EACCES;
    }
    // Builds a program folder, a home and a working folder in a scratch folder, starts the copied
    // program there and answers its message through xdotool. The listing taken before the start is
    // compared with the one after the end.
    void refusedAtStart() {
        QFETCH(bool, marker);
        QFETCH(bool, homeIsFile);
        QFETCH(bool, lockProgramFolder);
        QFETCH(QString, folder);
        QFETCH(int, error);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString program = scratch.filePath(QStringLiteral("program"));
        const QString home = scratch.filePath(QStringLiteral("home"));
        const QString work = scratch.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(program) && QDir().mkpath(work));
        // The program runs from a copy, so that the folder it lies in is the scratch one, which
        // can hold the marker or be locked.
        QVERIFY(
            QFile::copy(QStringLiteral(CORVANEL_PROGRAM), program + QStringLiteral("/corvanel")));
        if (marker) {
            QFile file(program + u'/' + QLatin1String(paths::installedMarkerName));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (homeIsFile) {
            QFile file(home);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(home));
        }
        // Filled only after the copy and the marker are written, since a locked folder takes no
        // new files. Declared after `scratch`, it is destroyed first, before the temporary folder
        // is removed.
        std::optional<testsupport::LockedFolder> lock;
        if (lockProgramFolder) {
            lock.emplace(program);
            if (!lock->ok())
                QSKIP("the folder cannot be locked here");
        }
        const QStringList before = entriesUnder(scratch.path());

        // Starts out empty, so the program sees only what is inserted here and nothing of the
        // tester's own environment.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        if (qEnvironmentVariableIsSet("XAUTHORITY"))
            environment.insert(QStringLiteral("XAUTHORITY"), qEnvironmentVariable("XAUTHORITY"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        // Relative: ignored; taken as it is, it would name a folder in `work`.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("data"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work);
        process.start(program + QStringLiteral("/corvanel"), {});
        QVERIFY(process.waitForStarted(10000));
        // A failed QVERIFY returns from the function at once; this guard then ends a program that
        // is still waiting at its message. It is declared after `process` and so runs before that
        // object is destroyed.
        auto stop = qScopeGuard([&] {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(10000);
            }
        });

        // The message, and no main window behind it.
        qulonglong box = 0;
        QElapsedTimer timer;
        timer.start();
        // Ends when the box appears, after 30 seconds, or as soon as the program has ended,
        // whichever comes first. Only the first leaves `box` non-zero.
        while (!(box = visibleWindow(QStringLiteral("^信息：$"))) && timer.elapsed() < 30000 &&
               process.state() == QProcess::Running)
            QTest::qWait(100);
        QVERIFY2(box, "no message box");
        QCOMPARE(visibleWindow(QStringLiteral("^Corvanel")), 0ULL);
        // Without a window manager the keyboard follows the pointer.
        const QByteArray shell = xdotool({"getwindowgeometry", "--shell", QString::number(box)});
        // Takes the lines of the form KEY=VALUE. X=100 and WIDTH=300, for example, put the pointer
        // at 100 + 150 = 250.
        QHash<QByteArray, int> geometry;
        for (const QByteArray& line : shell.split('\n'))
            if (const QList<QByteArray> pair = line.split('='); pair.size() == 2)
                geometry[pair[0]] = pair[1].toInt();
        xdotool({"mousemove", "--sync", QString::number(geometry["X"] + geometry["WIDTH"] / 2),
                 QString::number(geometry["Y"] + geometry["HEIGHT"] / 2)});
        xdotool({"key", "Return"});

        QVERIFY2(process.waitForFinished(30000), "the message did not end the program");
        // A crash would also give a failing status, so the normal exit is checked apart from the
        // code.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY(process.exitCode() != 0);
        const QString said = QString::fromUtf8(process.readAllStandardError());
        // The expected text comes from the program's own message function, given the row's folder
        // and error number. Its CRLF line ends are turned into LF before the comparison with what
        // was written to standard error.
        const QString message = paths::runDirectoryUnusableMessage(scratch.filePath(folder), error);
        QVERIFY2(
            said.contains(QString(message).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))),
            qPrintable(said));
        QCOMPARE(entriesUnder(scratch.path()), before);
    }
};

QTEST_MAIN(TestUnusableFolder)
#include "test_unusablefolder.moc"
