// The live page against pages that misbehave: boxes without end, a page
// the user has left, a renderer that hangs or dies. Real pages from a loopback server in the real
// page view, through the main window. Needs an X display.

#include "pagerun.h"
#include "pageserver.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistbox.h"
#include "support/guisupport.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <unistd.h>

using pagerun::download;
using pagerun::Scene;

namespace {

// The process that renders the page on show, 0 while there is none.
qint64 rendererPid(const QWidget* view) {
    for (QObject* page : view->findChildren<QObject*>(QStringLiteral("livePage")))
        if (page->inherits("QWebEnginePage"))
            return page->property("renderProcessPid").toLongLong();
    return 0;
}

// The CPU time a process has used, in ms; -1 once it is gone.
qint64 cpuMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // After the name in brackets: the state, then utime and stime as the
    // 12th and 13th fields.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13 || fields[0] == "Z")
        return -1;
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

// The share of a core that a process uses, measured over windows of at
// least 400 ms, sampled whenever it is asked (so that it can be polled).
class CpuShare {
public:
    explicit CpuShare(qint64 pid) : m_pid(pid), m_cpu(cpuMs(pid)) { m_clock.start(); }
    bool atLeast(double share) {
        sample();
        return m_share >= share;
    }
    // Below `share`, or the process is gone.
    bool below(double share) {
        sample();
        return m_gone || (m_share >= 0 && m_share < share);
    }

private:
    void sample() {
        if (m_gone || m_clock.elapsed() < 400)
            return;
        const qint64 cpu = cpuMs(m_pid);
        m_gone = cpu < 0 || m_cpu < 0;
        m_share = double(cpu - m_cpu) / double(m_clock.restart());
        m_cpu = cpu;
    }
    qint64 m_pid;
    qint64 m_cpu;
    QElapsedTimer m_clock;
    double m_share = -1;
    bool m_gone = false;
};

// The test pattern, then boxes in a row from `call` (with the count in i)
// for as long as `until` holds (t is when they began); the answers of the
// first four and how many there were go to the server as /answers?...&n=...
QByteArray boxesPage(const QByteArray& call, const QByteArray& until = "i<40") {
    return pagepattern::patternPage(
               "Zarvik<script>addEventListener('load',()=>{const a=[];const t=Date.now();"
               "for(let i=0;" +
               until + ";++i){const r=" + call +
               ";a.push(r===undefined?'u':String(r));}"
               "fetch('/answers?'+encodeURIComponent(a.slice(0,4).join(','))+'&n='+a.length);"
               "});</script>")
        .replace("<head>", "<head><meta charset=utf-8>");
}

bool answersCame(const pagepattern::RouteServer& server) {
    for (const QByteArray& request : server.requests)
        if (request.startsWith("/answers?"))
            return true;
    return false;
}

QWidget* pageView(const MainWindow& w) {
    return testsupport::child<PreviewPanel>(w)->pageView();
}

// Waits for the page on show to have its renderer; its process, 0 when it
// gets none.
qint64 waitForRenderer(const MainWindow& w) {
    qint64 pid = 0;
    return QTest::qWaitFor([&] { return (pid = rendererPid(pageView(w))) > 0; }, 30000) ? pid : 0;
}

bool livePageShown(const MainWindow& w) {
    return testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible();
}

} // namespace

class TestPageView : public QObject {
    Q_OBJECT
private slots:
    void init() { desktop::script::enable(); }

    // A page that opens box after box: the first reaches the user, the rest
    // are answered at once as Cancel would answer them, and none is one of
    // the toolkit's own boxes that would hold the window.
    void aPageGetsOneBoxAtMost_data() {
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<QByteArray>("until");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<int>("fewest"); // boxes the page asked for at least
        QTest::newRow("alert") << QByteArray("alert('第'+i)") << QByteArray("i<40")
                               << QStringLiteral("网页消息：第0") << QByteArray("u,u,u,u") << 40;
        QTest::newRow("alert without pause for 2 s")
            << QByteArray("alert('第'+i)") << QByteArray("Date.now()-t<2000")
            << QStringLiteral("网页消息：第0") << QByteArray("u,u,u,u") << 50;
        QTest::newRow("confirm") << QByteArray("confirm('第'+i)") << QByteArray("i<40")
                                 << QStringLiteral("网页询问：第0")
                                 << QByteArray("true,false,false,false") << 40;
        QTest::newRow("prompt") << QByteArray("prompt('第'+i,'默认')") << QByteArray("i<40")
                                << QStringLiteral("网页询问：第0")
                                << QByteArray("%E9%BB%98%E8%AE%A4,null,null,null") << 40;
    }
    void aPageGetsOneBoxAtMost() {
        QFETCH(QByteArray, call);
        QFETCH(QByteArray, until);
        QFETCH(QString, shown);
        QFETCH(QByteArray, answers);
        QFETCH(int, fewest);
        Scene scene;
        scene.server.routes["/boxes"] = boxesPage(call, until);
        QVERIFY(scene.open({{"甲", "/boxes"}}));
        MainWindow& w = *scene.window;
        // The toolkit's own boxes, closed as they come and counted.
        int toolkitBoxes = 0;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++toolkitBoxes;
                modal->close();
            }
        });
        closer.start(20);
        download(w, 0);
        desktop::script::messages().clear();
        desktop::script::queueAnswer(true); // OK in the first box
        QTRY_VERIFY_WITH_TIMEOUT(answersCame(scene.server), 30000);
        QCOMPARE(toolkitBoxes, 0);
        const QList<QByteArray> report = scene.server.requests.last().split('&');
        QCOMPARE(report.value(0), "/answers?" + answers.replace(",", "%2C"));
        QVERIFY2(report.value(1).mid(2).toInt() >= fewest, report.value(1).constData());
        const auto& messages = desktop::script::messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, shown);
        QCOMPARE(messages[0].kind, call.startsWith("alert") ? desktop::script::Message::Information
                                                            : desktop::script::Message::Question);
    }

    // In a batch capture nobody waits at the window: a page gets no box.
    void aPageInTheBatchCaptureGetsNoBox() {
        Scene scene;
        scene.server.routes["/boxes"] = boxesPage("confirm('第'+i)");
        QVERIFY(scene.open({{"甲", "/boxes"}}));
        MainWindow& w = *scene.window;
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "批量下载缺失图片…")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(answersCame(scene.server), 30000);
        QCOMPARE(scene.server.requests.last(),
                 QByteArray("/answers?false%2Cfalse%2Cfalse%2Cfalse&n=40"));
        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 30000);
        QCOMPARE(desktop::script::messages()[1].text,
                 QStringLiteral("批量下载完成：保存1张，跳过0张。"));
    }

    // An address longer than the engine takes: said in the live page, and
    // the record skipped for it in the batch capture.
    void anAddressTooLongForTheEngineIsRefused() {
        Scene scene;
        QVERIFY(scene.open({{"长", "/text?" + QByteArray(3 * 1024 * 1024, 'a')}}));
        MainWindow& w = *scene.window;
        auto& messages = desktop::script::messages();
        download(w, 0);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[1].kind, desktop::script::Message::Information);
        QCOMPARE(messages[1].text, QStringLiteral("网址过长，不能显示网页。"));
        QVERIFY(!livePageShown(w));
        QVERIFY(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton"))->isVisible());

        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "批量下载缺失图片…")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 4, 30000);
        QCOMPARE(messages[3].details, QStringLiteral("长：网址过长"));
        QVERIFY(scene.server.requests.isEmpty());
    }

    // Once another record is on show, the page left behind runs no script
    // and sends no request any more.
    void aPageLeftBehindStops_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("a script that never ends") << QByteArray("/spin");
        QTest::newRow("a request every 100 ms") << QByteArray("/poll");
    }
    void aPageLeftBehindStops() {
        QFETCH(QByteArray, path);
        Scene scene;
        scene.server.routes["/spin"] = pagepattern::patternPage(
            "Zarvik<script>addEventListener('load',()=>setTimeout(()=>{for(;;){}},100))</script>");
        scene.server.routes["/poll"] = pagepattern::patternPage(
            "Zarvik<script>setInterval(()=>fetch('/ping?'+Date.now()),100)</script>");
        QVERIFY(scene.open({{"甲", path}, {"乙", "/text"}}));
        MainWindow& w = *scene.window;
        download(w, 0);
        QVERIFY(pageView(w));
        const qint64 pid = waitForRenderer(w);
        QVERIFY(pid > 0);
        CpuShare cpu(pid);
        if (path == "/spin")
            QTRY_VERIFY_WITH_TIMEOUT(cpu.atLeast(0.5), 30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(scene.server.requests.count() >= 4, 30000);

        // Left for the next record: the placeholder shows, the page stops.
        desktop::script::queueAnswer(true); // the capture pending dropped
        testsupport::clickRow(testsupport::nameList(w), 1);
        QTRY_VERIFY(!livePageShown(w));
        if (path == "/spin") {
            QTRY_VERIFY_WITH_TIMEOUT(cpu.below(0.1), 20000);
            return;
        }
        qsizetype seen = -1;
        QElapsedTimer sinceLast;
        const auto quietFor = [&](int ms) {
            if (scene.server.requests.size() != seen) {
                seen = scene.server.requests.size();
                sinceLast.start();
            }
            return sinceLast.elapsed() >= ms;
        };
        QTRY_VERIFY_WITH_TIMEOUT(quietFor(1500), 20000);
    }

    // A page of the same site after one that hangs gets a renderer that
    // works: the hung one is not used again.
    void theNextPageOfAHungSiteShows() {
        Scene scene;
        scene.server.routes["/spin"] = pagepattern::patternPage(
            "Zarvik<script>addEventListener('load',()=>setTimeout(()=>{for(;;){}},100))</script>");
        QVERIFY(scene.open({{"甲", "/spin"}, {"乙", "/late-frame"}}));
        MainWindow& w = *scene.window;
        download(w, 0);
        const qint64 pid = waitForRenderer(w);
        QVERIFY(pid > 0);
        CpuShare cpu(pid);
        QTRY_VERIFY_WITH_TIMEOUT(cpu.atLeast(0.5), 30000);

        download(w, 1);
        auto* frame = testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"));
        const auto showsHalves = [frame] {
            const QImage image = frame->grab().toImage();
            return image.pixelColor(10, 10) == pagepattern::HalfLeft &&
                   image.pixelColor(340, 240) == pagepattern::HalfRight;
        };
        QTRY_VERIFY_WITH_TIMEOUT(showsHalves(), 30000);
        QVERIFY(rendererPid(pageView(w)) != pid);
    }

    // A renderer that dies leaves no blank live page: the user is told,
    // and the record shows as before the download.
    void aRendererThatDiesIsReported() {
        Scene scene;
        QVERIFY(scene.open({{"甲", "/text"}}));
        MainWindow& w = *scene.window;
        download(w, 0);
        const qint64 pid = waitForRenderer(w);
        QVERIFY(pid > 0);
        auto& messages = desktop::script::messages();
        messages.clear();
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 20000);
        QCOMPARE(messages[0].kind, desktop::script::Message::Information);
        QCOMPARE(messages[0].text, QStringLiteral("网页已意外终止，请重新下载图片。"));
        QVERIFY(!livePageShown(w));
        QVERIFY(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton"))->isVisible());

        // A new download shows the page again.
        download(w, 0);
        const qint64 next = waitForRenderer(w);
        QVERIFY(next > 0 && next != pid);
        QVERIFY(livePageShown(w));
    }

    // A page on show that stops answering: the user is asked whether to
    // stop it; OK stops it and shows the record as before the download.
    void aPageThatHangsOnShowIsOfferedToStop() {
        Scene scene;
        scene.server.routes["/spin"] =
            pagepattern::plainPage("#ffffff", "addEventListener('load',()=>{for(;;){}})");
        QVERIFY(scene.open({{"甲", "/spin"}}));
        MainWindow& w = *scene.window;
        download(w, 0);
        const qint64 pid = waitForRenderer(w);
        QVERIFY(pid > 0);
        auto& messages = desktop::script::messages();
        messages.clear();
        desktop::script::queueAnswer(true);
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 30000);
        QCOMPARE(messages[0].kind, desktop::script::Message::Question);
        QCOMPARE(messages[0].text, QStringLiteral("网页没有响应，是否停止该网页？"));
        QVERIFY(!livePageShown(w));
        QVERIFY(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton"))->isVisible());
        CpuShare cpu(pid);
        QTRY_VERIFY_WITH_TIMEOUT(cpu.below(0.1), 20000);
    }
};

int main(int argc, char* argv[]) {
    // Set up as the program is: no shared GL context.
    QApplication app(argc, argv);
    TestPageView test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_pageview.moc"
