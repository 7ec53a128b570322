// The installed program, run as a user runs it: installed with cmake --install
// into a fresh folder, started as a process of its own with a clean
// environment (DISPLAY, HOME, PATH and LANG only) and, when the tests run as
// root, as the unprivileged user nobody with the engine's sandbox on. It is
// driven with real X input (xdotool) and read back from the screen and from
// the files it writes. Needs an X display.

#include "capturefile.h"
#include "pageserver.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <unistd.h>

namespace {

// The main window is the menu bar, the 594 x 406 controls and the 20-pixel
// status bar; control positions below are relative to the controls' origin.
constexpr int ControlsHeight = 406;
constexpr int StatusBarHeight = 20;
const QPoint FirstRow(60, 145);           // the name list at (13,136)
const QPoint DownloadButton(411, 261);    // "下载图片" on the placeholder
const QPoint ImageActionButton(411, 384); // the image action button
const QRect Frame(235, 105, 352, 252);    // the live page frame
// Parts of the panel that a click on "下载图片" leaves as they were: the top of
// the placeholder picture, the place of the adjust buttons, and the image
// action button.
const QList<QRect> PanelParts = {QRect(235, 105, 352, 130), QRect(501, 269, 78, 78),
                                 QRect(234, 368, 354, 32)};
const QPoint Away(100, 300); // over the name list, hovering nothing of the panel

QByteArray gbk(const QString& text) {
    return QStringEncoder("GBK")(text);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a tool to its end; its standard output.
QByteArray run(const QString& program, const QStringList& args, bool* ok = nullptr) {
    QProcess process;
    process.start(program, args);
    const bool finished = process.waitForFinished(120000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

QByteArray xdotool(const QStringList& args) {
    return run(QStringLiteral("xdotool"), args);
}

// Where the main window's controls start on the screen.
QPoint controlsOrigin(qulonglong window) {
    const QByteArray shell = xdotool({"getwindowgeometry", "--shell", QString::number(window)});
    QHash<QByteArray, int> values;
    for (const QByteArray& line : shell.split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() == 2)
            values[pair[0]] = pair[1].toInt();
    }
    return QPoint(values["X"], values["Y"] + values["HEIGHT"] - ControlsHeight - StatusBarHeight);
}

void clickAt(QPoint screen) {
    xdotool({"mousemove", "--sync", QString::number(screen.x()), QString::number(screen.y()),
             "click", "1"});
}

void moveTo(QPoint screen) {
    xdotool({"mousemove", "--sync", QString::number(screen.x()), QString::number(screen.y())});
}

void pressKey(const QString& key) {
    xdotool({"key", key});
}

QImage grabScreen(const QRect& rect) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// True when the frame on the screen shows the test page at zero offsets.
bool screenShowsPattern(QPoint origin) {
    const QImage image = grabScreen(Frame.translated(origin));
    if (image.size() != Frame.size())
        return false;
    for (const QPoint p : {QPoint(0, 0), QPoint(2, 10), QPoint(175, 125), QPoint(176, 126),
                           QPoint(351, 0), QPoint(0, 251), QPoint(351, 251), QPoint(100, 60)}) {
        if (image.pixelColor(p) != pagepattern::colourAt(p + pagepattern::Area.topLeft()))
            return false;
    }
    return true;
}

QList<QImage> grabPanelParts(QPoint origin) {
    QList<QImage> parts;
    for (const QRect& part : PanelParts)
        parts.append(grabScreen(part.translated(origin)));
    return parts;
}

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
};

bool chownTree(const QString& root, const User& user) {
    if (::chown(QFile::encodeName(root).constData(), user.uid, user.gid) != 0)
        return false;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::lchown(QFile::encodeName(it.next()).constData(), user.uid, user.gid) != 0)
            return false;
    }
    return true;
}

} // namespace

class TestInstalledProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display");
        if (!QFileInfo::exists(QStringLiteral(CORVANEL_BUILD_DIR "/bin/libcorvanel_pageview.so")))
            QSKIP("the page view module is not built");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                 "xdotool is missing (scripts/setup.sh installs it)");
        QVERIFY(m_base.isValid());
        // The user must be able to reach the folders below.
        QVERIFY(QFile::setPermissions(m_base.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadGroup |
                                                         QFile::ExeGroup | QFile::ReadOther |
                                                         QFile::ExeOther));
        m_program = m_base.filePath(QStringLiteral("Corvanel"));
        m_home = m_base.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_home));

        // Installed as scripts/run.sh installs it.
        bool installed = false;
        const QByteArray out =
            run(QStringLiteral(CORVANEL_CMAKE_COMMAND),
                {"--install", CORVANEL_BUILD_DIR, "--prefix", m_program}, &installed);
        QVERIFY2(installed, out.constData());
        QVERIFY(QFileInfo(m_program + "/corvanel").isExecutable());
        QVERIFY(QFileInfo::exists(m_program + "/libcorvanel_pageview.so"));

        // The display's key, in the user's own home.
        const QString authority = qEnvironmentVariable("XAUTHORITY");
        if (!authority.isEmpty())
            QVERIFY(QFile::copy(authority, m_home + "/.Xauthority"));

        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            QVERIFY(nobody);
            m_user = {nobody->pw_uid, nobody->pw_gid};
            QVERIFY(chownTree(m_program, m_user));
            QVERIFY(chownTree(m_home, m_user));
        }
    }

    void init() {
        m_server.requests.clear();
        QVERIFY(m_server.listen());
        // The one record, without a picture; its page is served by this test.
        const QByteArray address =
            "127.0.0.1:" + QByteArray::number(m_server.port()) + "/avatar?id=7";
        QVERIFY(writeFile(m_program + "/AvatarDate.vrk",
                          gbk(QStringLiteral("甲|")) + address + "\r\n"));
        QFile::remove(m_program + "/images/" + QStringLiteral("甲") + ".jpg");
        if (geteuid() == 0)
            QVERIFY(chownTree(m_program, m_user));
    }

    void cleanup() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        const QByteArray output = m_process.readAll();
        if (QTest::currentTestFailed())
            qInfo("The program's output:\n%s", output.right(4000).constData());
        m_server.close();
    }

    void downloadCaptureAndQuit() {
        QVERIFY(start(true, {}));
        const QPoint origin = selectTheRecord();
        QVERIFY(!origin.isNull());

        // 下载图片, then OK in the tip box.
        clickAt(origin + DownloadButton);
        QVERIFY2(findWindow(QStringLiteral("^下载前请先阅读以下提示$"), 10000),
                 ended().constData());
        pressKey(QStringLiteral("Return"));

        // The page's pixels in the frame, on the screen.
        QVERIFY2(waitFor([&] { return screenShowsPattern(origin); }, 60000), ended().constData());
        QVERIFY(m_server.requests.contains("/avatar?id=7"));

        // 保存图片, then OK in the success box.
        clickAt(origin + ImageActionButton);
        QVERIFY2(findWindow(QStringLiteral("^信息：$"), 10000), ended().constData());
        pressKey(QStringLiteral("Return"));
        const QByteArray bmp = readFile(m_program + "/images/" + QStringLiteral("甲") + ".jpg");
        capturefile::verifyHeader(bmp);
        if (QTest::currentTestFailed())
            return;
        for (const QPoint p : {QPoint(0, 0), QPoint(1, 10), QPoint(175, 125), QPoint(176, 126),
                               QPoint(351, 10), QPoint(2, 251), QPoint(351, 251), QPoint(100, 60)})
            QCOMPARE(capturefile::pixel(bmp, p.x(), p.y()),
                     pagepattern::colourAt(p + pagepattern::Area.topLeft()));

        quitWithEsc(origin);
        // The program kept a version of what it found at its start.
        const QStringList versions =
            QDir(m_program + "/versions").entryList({"version-*"}, QDir::Dirs);
        QVERIFY2(!versions.isEmpty(), "no version kept");
        QVERIFY(QFileInfo(m_program + "/versions/" + versions.front() + "/manifest").isFile());
    }

    // The engine cannot start: the user is told, and the panel is the
    // placeholder it was; nothing can be captured.
    void engineThatCannotStartLeavesThePanel_data() {
        QTest::addColumn<bool>("asUser");
        QTest::addColumn<QStringList>("extraEnvironment");
        // A display without OpenGL: the shared context cannot be made.
        QTest::newRow("no OpenGL") << true << QStringList{"QT_XCB_GL_INTEGRATION=none"};
        // Root keeps the sandbox on, which the engine refuses.
        QTest::newRow("root with the sandbox on") << false << QStringList{};
    }
    void engineThatCannotStartLeavesThePanel() {
        QFETCH(bool, asUser);
        QFETCH(QStringList, extraEnvironment);
        if (!asUser && geteuid() != 0)
            QSKIP("runs as root only");
        QVERIFY(start(asUser, extraEnvironment));
        const QPoint origin = selectTheRecord();
        QVERIFY(!origin.isNull());
        const QList<QImage> before = grabPanelParts(origin);

        clickAt(origin + DownloadButton);
        QVERIFY2(findWindow(QStringLiteral("^下载前请先阅读以下提示$"), 10000),
                 ended().constData());
        pressKey(QStringLiteral("Return"));
        QVERIFY2(findWindow(QStringLiteral("^信息：$"), 30000), ended().constData());
        pressKey(QStringLiteral("Return"));
        moveTo(origin + Away);
        QTRY_VERIFY_WITH_TIMEOUT(grabPanelParts(origin) == before, 10000);

        // The image action button is disabled: a click on it saves nothing.
        clickAt(origin + ImageActionButton);
        QVERIFY(!findWindow(QStringLiteral("^信息：$"), 1000));
        QCOMPARE(m_process.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(m_program + "/images/" + QStringLiteral("甲") + ".jpg"));
        QVERIFY(m_server.requests.isEmpty());

        quitWithEsc(origin);
    }

private:
    // Polls `condition` until it holds; false after `timeoutMs` or as soon
    // as the program has ended.
    template <typename Condition> bool waitFor(Condition condition, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    // The visible window whose caption matches `pattern`, or 0.
    qulonglong findWindow(const QString& pattern, int timeoutMs) {
        qulonglong id = 0;
        waitFor(
            [&] {
                const QByteArray found = xdotool({"search", "--onlyvisible", "--name", pattern});
                id = found.split('\n').value(0).toULongLong();
                return id != 0;
            },
            timeoutMs);
        return id;
    }

    // Why the program is not there any more, for failure messages.
    QByteArray ended() {
        if (m_process.state() != QProcess::NotRunning)
            return "still running";
        return m_process.exitStatus() == QProcess::CrashExit
                   ? "the program crashed"
                   : "the program ended with code " + QByteArray::number(m_process.exitCode());
    }

    // Starts the installed program with a clean environment, as `nobody` when
    // root and `asUser`.
    bool start(bool asUser, const QStringList& extraEnvironment) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        for (const QString& entry : extraEnvironment)
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setWorkingDirectory(m_home);
        const QString program = m_program + QStringLiteral("/corvanel");
        if (asUser && geteuid() == 0) {
            m_process.start(QStringLiteral("setpriv"), {"--reuid=" + QString::number(m_user.uid),
                                                        "--regid=" + QString::number(m_user.gid),
                                                        "--clear-groups", "--", program});
        } else {
            m_process.start(program, {});
        }
        return m_process.waitForStarted(10000);
    }

    // Waits for the main window, clicks the record and waits for the panel
    // to change; where the controls start, or a null point.
    QPoint selectTheRecord() {
        const qulonglong window = findWindow(QStringLiteral("^Corvanel"), 30000);
        if (!window)
            return {};
        const QPoint origin = controlsOrigin(window);
        const QImage idle = grabScreen(Frame.translated(origin));
        clickAt(origin + FirstRow);
        if (!waitFor([&] { return grabScreen(Frame.translated(origin)) != idle; }, 10000))
            return {};
        moveTo(origin + Away);
        return origin;
    }

    void quitWithEsc(QPoint origin) {
        moveTo(origin + Away);
        pressKey(QStringLiteral("Escape"));
        QVERIFY2(m_process.waitForFinished(30000), "Esc did not end the program");
        QCOMPARE(m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_process.exitCode(), 0);
    }

    QTemporaryDir m_base;
    QString m_program;
    QString m_home;
    User m_user;
    pagepattern::PageServer m_server;
    QProcess m_process;
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TestInstalledProgram test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_installed_program.moc"
