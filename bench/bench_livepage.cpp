// Live page benchmark: the time from OK on the download tip box to the first
// paint of the page in the clip frame, and the memory after it, against a
// bare program that is nothing but a Qt WebEngine view of the same size
// loading the same page (bench_bare_webview, timed from the moment its
// application object exists, before it makes the view). The page
// is served on 127.0.0.1 by this program; the paint is seen on the screen.
// Run under a display (xvfb-run -a). As root the children run as the user
// nobody, with the engine's sandbox on, as users run the program.
//
//   bench_livepage                 runs the comparison and prints the figures
//   bench_livepage program DIR     the main window with run directory DIR
//                                  (child mode): selects the first record,
//                                  prints "ok X Y" (the frame on the screen)
//                                  and clicks 下载图片, answering OK

#include "core/files/paths.h"
#include "core/collection/recordbook.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "pageserver.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

int runProgram(int argc, char* argv[], const QString& runDir) {
    // Start-up as the program does it.
    paths::setRunDirectory(runDir);
    prefetchRecordBook();
    QApplication app(argc, argv);
    QDir::setCurrent(runDir);
    setProgramFont();
    MainWindow window;
    window.move(centredPosition(MainWindowOuterSize));
    window.show();
    desktop::script::enable();
    QTimer::singleShot(1000, &window, [&window] {
        RecordListBox* list = window.findChild<RecordListBox*>(QStringLiteral("nameList"));
        const QRect row = list->visualRect(list->model()->index(0, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
        QTimer::singleShot(300, &window, [&window] {
            const QPoint at = window.findChild<QFrame*>(QStringLiteral("livePageFrame"))
                                  ->mapToGlobal(QPoint(0, 0));
            std::printf("ok %d %d\n", at.x(), at.y());
            std::fflush(stdout);
            // The tip box answered with OK: from here the download runs.
            desktop::script::queueAnswer(true);
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("downloadButton")),
                              Qt::LeftButton);
        });
    });
    return app.exec();
}

// True when the screen shows the test page's framed area with its top-left
// corner at `at`.
bool pageShown(QPoint at) {
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, at.x(), at.y(), 352, 252)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    if (image.size() != QSize(352, 252))
        return false;
    for (const QPoint p : {QPoint(0, 0), QPoint(175, 125), QPoint(176, 126), QPoint(351, 0),
                           QPoint(0, 251), QPoint(351, 251)}) {
        if (image.pixelColor(p) != pagepattern::colourAt(p + pagepattern::Area.topLeft()))
            return false;
    }
    return true;
}

long statusKb(qint64 pid, const char* field) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    const qsizetype at = text.indexOf(field);
    return at < 0 ? 0 : text.mid(at + qstrlen(field), 20).trimmed().split(' ')[0].toLong();
}

// The process and all its descendants.
QList<qint64> processTree(qint64 root) {
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (name) state ppid ...: the name may hold spaces.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        children.insert(rest.value(1).toLongLong(), pid);
    }
    QList<qint64> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree += children.values(tree[i]);
    return tree;
}

// Proportional set size of the whole tree: shared pages counted once.
long treePssKb(qint64 root) {
    long total = 0;
    for (qint64 pid : processTree(root)) {
        QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        const qsizetype at = text.indexOf("\nPss:");
        if (at >= 0)
            total += text.mid(at + 5, 20).trimmed().split(' ')[0].toLong();
    }
    return total;
}

struct Sample {
    double ms = -1;  // to the page's first paint on the screen
    long peakKb = 0; // the process's own peak (VmHWM)
    long treeKb = 0; // the process tree, shared pages counted once
};

struct Runner {
    QProcessEnvironment environment;
    QString setprivUser; // "uid:gid" when the children run as nobody

    // Starts `program`; the time counts from the line it prints that starts
    // with `lineStart`, which also gives the frame's place on the screen.
    Sample run(const QString& program, const QStringList& args, const QByteArray& lineStart) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        if (setprivUser.isEmpty()) {
            child.start(program, args);
        } else {
            const QStringList ids = setprivUser.split(u':');
            child.start(QStringLiteral("setpriv"),
                        QStringList{"--reuid=" + ids[0], "--regid=" + ids[1], "--clear-groups",
                                    "--", program} +
                            args);
        }
        Sample sample;
        QByteArray out;
        QPoint at;
        QElapsedTimer wait;
        wait.start();
        while (at.isNull() && wait.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            out += child.readAllStandardOutput();
            const qsizetype line = out.indexOf(lineStart);
            if (line >= 0 && out.indexOf('\n', line) > 0) {
                timer.start();
                const QList<QByteArray> parts = out.mid(line).split('\n')[0].split(' ');
                at = QPoint(parts.value(1).toInt(), parts.value(2).toInt());
            }
        }
        while (!at.isNull() && wait.elapsed() < 60000) {
            if (pageShown(at)) {
                sample.ms = timer.nsecsElapsed() / 1e6;
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(5);
        }
        // Let the paint settle, then read the memory.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        sample.peakKb = statusKb(child.processId(), "VmHWM:");
        sample.treeKb = treePssKb(child.processId());
        child.terminate();
        if (!child.waitForFinished(10000)) {
            child.kill();
            child.waitForFinished(10000);
        }
        return sample;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void chownTree(const QString& root, uid_t uid, gid_t gid) {
    if (::chown(QFile::encodeName(root).constData(), uid, gid) != 0)
        std::perror("chown");
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::lchown(QFile::encodeName(it.next()).constData(), uid, gid) != 0)
            std::perror("chown");
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc >= 3 && QByteArray(argv[1]) == "program")
        return runProgram(argc, argv, QString::fromLocal8Bit(argv[2]));

    QApplication app(argc, argv);
    pagepattern::PageServer server;
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/avatar";

    QTemporaryDir base;
    QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther);
    const QString runDir = base.filePath(QStringLiteral("run"));
    const QString home = base.filePath(QStringLiteral("home"));
    QDir().mkpath(runDir);
    QDir().mkpath(home);
    QFile data(runDir + QStringLiteral("/AvatarDate.vrk"));
    data.open(QIODevice::WriteOnly);
    data.write("a|" + address + "\r\n");
    data.close();

    Runner runner;
    runner.environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    runner.environment.insert(QStringLiteral("HOME"), home);
    runner.environment.insert(QStringLiteral("PATH"),
                              QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    runner.environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    const QString authority = qEnvironmentVariable("XAUTHORITY");
    if (!authority.isEmpty())
        QFile::copy(authority, home + QStringLiteral("/.Xauthority"));
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) {
            std::fprintf(stderr, "no user nobody to run the children as\n");
            return 1;
        }
        chownTree(base.path(), nobody->pw_uid, nobody->pw_gid);
        runner.setprivUser = QStringLiteral("%1:%2").arg(nobody->pw_uid).arg(nobody->pw_gid);
    }

    const QString self = QCoreApplication::applicationFilePath();
    const QString bare = QCoreApplication::applicationDirPath() + "/bench_bare_webview";
    const auto runBare = [&] { return runner.run(bare, {QString::fromLatin1(address)}, "ready "); };
    const auto runMain = [&] { return runner.run(self, {"program", runDir}, "ok "); };

    runBare(); // warm the caches
    runMain();
    const int rounds = 5;
    std::vector<double> bareMs, mainMs;
    long barePeak = 0, mainPeak = 0, bareTree = 0, mainTree = 0;
    for (int i = 0; i < rounds; ++i) {
        const Sample b = runBare();
        const Sample m = runMain();
        if (b.ms < 0 || m.ms < 0) {
            std::fprintf(stderr, "the page did not show (bare %.0f ms, program %.0f ms)\n", b.ms,
                         m.ms);
            return 1;
        }
        bareMs.push_back(b.ms);
        mainMs.push_back(m.ms);
        barePeak = std::max(barePeak, b.peakKb);
        mainPeak = std::max(mainPeak, m.peakKb);
        bareTree = std::max(bareTree, b.treeKb);
        mainTree = std::max(mainTree, m.treeKb);
    }
    const double bareTime = median(bareMs), mainTime = median(mainMs);
    std::printf("bare view:  ready to page on screen %.0f ms (median of %d), peak %.1f MB, "
                "process tree %.1f MB\n",
                bareTime, rounds, barePeak / 1024.0, bareTree / 1024.0);
    std::printf("live page:  OK to page on screen %.0f ms (median of %d), peak %.1f MB, "
                "process tree %.1f MB\n",
                mainTime, rounds, mainPeak / 1024.0, mainTree / 1024.0);
    std::printf("time ratio %.2f (aim <= 1.2); peak memory ratio %.2f, process tree ratio %.2f "
                "(aim <= 1.1)\n",
                mainTime / bareTime, double(mainPeak) / barePeak, double(mainTree) / bareTree);
    return 0;
}
