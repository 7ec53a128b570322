// Batch capture benchmark: 批量下载缺失图片… over loopback pages in the main
// window, timing each record from its start to its stored picture against
// the load alone (the start to the page view's loadFinished). The settle
// wait is the difference: the aim is at most 1.5 s a record. Two kinds of
// page: one that is finished when it has loaded, and one whose script
// changes its colour 0.5 s after the load. Run under a display
// (xvfb-run -a); the engine runs in this process.
//
//   bench_batchcapture [records of each kind, default 8]

#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "pageserver.h"
#include "preview/batchcapture.h"
#include "preview/capture.h"
#include "preview/previewpanel.h"
#include "recordbook/recordlistbox.h"
#include "recordbook/recordlistpanel.h"
#include "text/gbktext.h"
#include "text/paths.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// /avatar as the tests serve it, and /late: grey at the end of the load,
// cyan half a second later.
class BenchServer : public pagepattern::LoopbackServer {
protected:
    void respond(QTcpSocket* socket, const QByteArray& target) override {
        QByteArray body = "not found";
        if (target.startsWith("/avatar"))
            body = pagepattern::html();
        else if (target.startsWith("/text"))
            body = QByteArray(pagepattern::html()).replace("<body>", "<body>Zarvik");
        else if (target.startsWith("/late"))
            body = "<!DOCTYPE html><html><head><style>html,body{margin:0;overflow:hidden}"
                   "body{width:592px;height:952px;background:#808080}</style></head><body>"
                   "<script>window.addEventListener('load',()=>setTimeout(()=>{"
                   "document.body.style.background='#00ffff'},500));</script></body></html>";
        reply(socket, true, body);
    }
};

// Notes the moment the page view's load ends.
class LoadClock : public QObject {
    Q_OBJECT
public:
    explicit LoadClock(std::function<void()> onLoad) : m_onLoad(std::move(onLoad)) {}
public slots:
    void loadFinished() { m_onLoad(); }

private:
    std::function<void()> m_onLoad;
};

struct Timings {
    QList<double> load;  // start of the record to loadFinished
    QList<double> total; // start of the record to its stored picture
};

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double maximum(const QList<double>& values) {
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char* argv[]) {
    // The engine refuses root with its sandbox on; this benchmark embeds it
    // in its own process, as the engine tests do.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    const int perKind = argc > 1 ? std::max(1, atoi(argv[1])) : 8;

    BenchServer server;
    if (!server.listen())
        return 1;
    QTemporaryDir run;
    paths::setRunDirectory(run.path());
    QByteArray book;
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    // The first record starts the engine; it is timed apart.
    book += "warm|" + host + "/avatar?warm\r\n";
    for (int i = 0; i < perKind; ++i) {
        book +=
            "a" + QByteArray::number(i) + '|' + host + "/avatar?" + QByteArray::number(i) + "\r\n";
        book +=
            "l" + QByteArray::number(i) + '|' + host + "/late?" + QByteArray::number(i) + "\r\n";
        book +=
            "t" + QByteArray::number(i) + '|' + host + "/text?" + QByteArray::number(i) + "\r\n";
    }
    QFile data(run.filePath(QStringLiteral("AvatarDate.vrk")));
    if (!data.open(QIODevice::WriteOnly) || data.write(book) != book.size())
        return 1;
    data.close();

    desktop::script::enable();
    MainWindow window;
    window.move(CentredPosition(MainWindowOuterSize));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    QElapsedTimer clock;
    clock.start();
    desktop::script::queueAnswer(true);
    window.actionBatchCapture->trigger();
    auto* batch = window.findChild<BatchCapture*>();
    if (!batch || !window.preview()->pageView()) {
        std::printf("the page view did not start\n");
        return 1;
    }
    const double engineMs = clock.nsecsElapsed() / 1e6;

    QMap<char, Timings> timings;
    QList<QByteArray> failed;
    double started = 0;
    double loaded = -1;
    LoadClock loads([&] {
        if (loaded < 0)
            loaded = clock.nsecsElapsed() / 1e6;
    });
    // Found by name: this program does not link the engine either.
    QObject::connect(window.preview()->pageView(), SIGNAL(loadFinished(bool)), &loads,
                     SLOT(loadFinished()));
    QObject::connect(batch, &BatchCapture::recordStarted, [&](const QByteArray&) {
        started = clock.nsecsElapsed() / 1e6;
        loaded = -1;
    });
    QObject::connect(batch, &BatchCapture::recordDone, [&](const QByteArray& name, bool saved) {
        const double now = clock.nsecsElapsed() / 1e6;
        if (!saved) {
            failed << name;
            return;
        }
        Timings& t = timings[name.at(0)];
        t.load << loaded - started;
        t.total << now - started;
    });

    QElapsedTimer wait;
    wait.start();
    while (desktop::script::messages().size() < 2 && wait.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    // The grab itself, on the last page.
    QElapsedTimer grabTimer;
    grabTimer.start();
    constexpr int Grabs = 20;
    for (int i = 0; i < Grabs; ++i)
        GrabClipFrame(window.preview()->livePageFrame());
    const double grabMs = grabTimer.nsecsElapsed() / 1e6 / Grabs;

    std::printf("batch capture, %d records of each kind on 127.0.0.1\n", perKind);
    std::printf("  engine start with the question box: %.0f ms\n", engineMs);
    if (timings.contains('w'))
        std::printf("  first record (engine warming up): load %.0f ms, stored after %.0f ms\n",
                    timings['w'].load.value(0), timings['w'].total.value(0));
    for (const auto& [kind, label] : {std::pair{'t', "with text, finished at load"},
                                      std::pair{'a', "no text, finished at load"},
                                      std::pair{'l', "colour changes 0.5 s late"}}) {
        const Timings& t = timings[kind];
        QList<double> extra;
        for (qsizetype i = 0; i < t.total.size(); ++i)
            extra << t.total[i] - t.load[i];
        std::printf("  %-26s load median %5.0f ms | stored median %5.0f ms, max %5.0f ms | "
                    "beyond the load median %5.0f ms, max %5.0f ms (aim <= 1500)\n",
                    label, median(t.load), median(t.total), maximum(t.total), median(extra),
                    maximum(extra));
    }
    std::printf("  one grab of the frame: %.1f ms\n", grabMs);
    std::printf("  final box: %s\n", qPrintable(desktop::script::messages().value(1).text));
    if (!failed.isEmpty())
        std::printf("  skipped: %d\n", int(failed.size()));
    return 0;
}

#include "bench_batchcapture.moc"
