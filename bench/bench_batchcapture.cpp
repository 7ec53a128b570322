// Batch capture benchmark: 批量下载缺失图片… over loopback pages in the main
// window, timing each record from the end of its load (the page view's
// loadFinished) to its stored picture. Four kinds of page:
//   t  the test pattern with text, painted at the load;
//   a  the pattern without text (the engine holds its first paint back);
//   p  the pattern, and a picture put in at the load that arrives 1.2 s
//      later: it must be in the stored picture, never missing from it;
//   b  a blank page: never stored, skipped as 空白页面.
// Aims: t stored within 500 ms of its load (median); p stored after its
// picture and with it, every time; b never stored. Beside them, in the same
// view, the former settle rule (grabbed every 250 ms, stored once unchanged
// for 1 s) is timed on pages with text. Run under a display
// (xvfb-run -a); the engine runs in this process.
//
//   bench_batchcapture [records of each kind, default 8]
//
// What the run costs the event loop apart from the pages, without the
// engine:
//   bench_batchcapture --list RECORDS PICTURES
//     both menu items up to their question (answered 取消) in a book of
//     RECORDS records, PICTURES of them with a picture;
//   bench_batchcapture --write PICTURES
//     storing a grab as the picture of a record that has one already, within
//     one step: as 保存图片 does and as a run of 重新下载图片… does.

#include "capturefile.h"
#include "core/collection/collection.h"
#include "core/files/paths.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "eventloopturns.h"
#include "pageserver.h"
#include "preview/batchcapture.h"
#include "preview/capture.h"
#include "preview/pageviewloader.h"
#include "preview/previewpanel.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

using pagepattern::Cyan;
using pagepattern::cyanPng;
constexpr int PictureDelayMs = 1200;

QElapsedTimer& benchClock() {
    static QElapsedTimer timer;
    return timer;
}
double now() {
    return benchClock().nsecsElapsed() / 1e6;
}

class BenchServer : public pagepattern::LoopbackServer {
public:
    QMap<QByteArray, double> pictureSent; // page query -> when its picture left
protected:
    void respond(QTcpSocket* socket, const QByteArray& target) override {
        const QByteArray pattern = pagepattern::html();
        if (target.startsWith("/picture/")) {
            // Answered late: the page's picture arrives after its load.
            QPointer<QTcpSocket> later(socket);
            const QByteArray query = target.mid(9);
            QTimer::singleShot(PictureDelayMs, this, [this, later, query] {
                if (!later)
                    return;
                pictureSent[query] = now();
                reply(later, true, cyanPng());
            });
            return;
        }
        QByteArray body = "not found";
        if (target.startsWith("/avatar"))
            body = pattern;
        else if (target.startsWith("/text"))
            body = QByteArray(pattern).replace("<body>", "<body>Zarvik");
        else if (target.startsWith("/late"))
            body = QByteArray(pattern).replace(
                "</body>", "<script>window.addEventListener('load',()=>{const i=new Image();"
                           "i.style.cssText='position:absolute;left:85px;top:593px';"
                           "i.src='/picture/" +
                               target.mid(target.indexOf('?') + 1) +
                               "';document.body.appendChild(i);});</script></body>");
        else if (target.startsWith("/blank"))
            body = "<!DOCTYPE html><html><body style=\"background:#fff\"></body></html>";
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

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double maximum(const QList<double>& values) {
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

bool showWindow(MainWindow& window) {
    window.move(centredPosition(MainWindowOuterSize));
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

void print(const QString& line) {
    std::printf("%s\n", qPrintable(line));
}

// A book of `records` records, every `records / pictures`-th with a picture.
bool writeBook(const QString& run, int records, int pictures) {
    QByteArray book;
    book.reserve(qsizetype(records) * 40);
    for (int i = 0; i < records; ++i)
        book += "record" + QByteArray::number(i) + "|127.0.0.1/avatar?" + QByteArray::number(i) +
                "\r\n";
    if (!QDir(run).mkpath(QStringLiteral("images")))
        return false;
    const int every = pictures > 0 ? std::max(1, records / pictures) : 0;
    for (int i = 0; every > 0 && i < records && i / every < pictures; i += every) {
        QFile picture(run + QStringLiteral("/images/record%1.jpg").arg(i));
        if (!picture.open(QIODevice::WriteOnly) || picture.write("picture", 7) != 7)
            return false;
    }
    QFile data(run + QStringLiteral("/AvatarDate.vrk"));
    return data.open(QIODevice::WriteOnly) && data.write(book) == book.size();
}

int listBench(int records, int pictures) {
    QTemporaryDir run;
    paths::setRunDirectory(run.path());
    if (!writeBook(run.path(), records, pictures))
        return 1;
    desktop::script::enable();
    MainWindow window;
    if (!showWindow(window))
        return 1;
    print(turns::machineLoad());
    std::printf("the records to capture, %d records, %d with a picture\n", records, pictures);
    for (const QString& item :
         {QStringLiteral("批量下载缺失图片…"), QStringLiteral("重新下载图片…")}) {
        std::vector<turns::Summary> runs;
        for (int i = 0; i < 3; ++i) {
            const qsizetype asked = desktop::script::messages().size();
            desktop::script::queueAnswer(false);
            runs.push_back(
                turns::measure([&] { window.findChild<QAction*>(item)->trigger(); },
                               [&] { return desktop::script::messages().size() > asked; }));
        }
        print(turns::describe(QStringLiteral("  ") + item + QStringLiteral(" to its question"),
                              runs));
    }
    return 0;
}

int writeBench(int pictures) {
    QTemporaryDir run;
    paths::setRunDirectory(run.path());
    if (!writeBook(run.path(), pictures, pictures))
        return 1;
    Collection collection(run.path(), nullptr);
    QImage frame(352, 252, QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            frame.setPixel(x, y, qRgb(x, y, (x * y) & 0xff));
    print(turns::machineLoad());
    bool failed = false;
    // As 保存图片 stores a grab, and as a batch run does.
    for (const auto& [label, store] :
         {std::pair{"a grab stored over the old picture, on the loop", &storeCapture},
          std::pair{"a grab stored over the old picture, the batch's way", &storeCaptureOffLoop}}) {
        std::vector<turns::Summary> runs;
        collection.beginStep(QStringLiteral("重新下载图片"));
        for (int i = 0; i < pictures; ++i) {
            const QByteArray name = "record" + QByteArray::number(i);
            bool stored = false;
            bool done = false;
            runs.push_back(turns::measure(
                [&, store = store] {
                    stored = store(collection, name, frame);
                    done = true;
                },
                [&] { return done; }));
            failed = failed || !stored;
        }
        collection.endStep();
        print(turns::describe(QString::fromUtf8(label), runs));
    }
    if (failed)
        std::printf("FAILED: a grab was not stored\n");
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // The engine refuses root with its sandbox on; this benchmark embeds it
    // in its own process, as the engine tests do.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    benchClock().start();
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (mode == "--list")
        return listBench(argc > 2 ? atoi(argv[2]) : 100000, argc > 3 ? atoi(argv[3]) : 10000);
    if (mode == "--write")
        return writeBench(argc > 2 ? atoi(argv[2]) : 50);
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
        const QByteArray n = QByteArray::number(i);
        book += "t" + n + '|' + host + "/text?" + n + "\r\n";
        book += "a" + n + '|' + host + "/avatar?" + n + "\r\n";
        book += "p" + n + '|' + host + "/late?p" + n + "\r\n";
        book += "b" + n + '|' + host + "/blank?" + n + "\r\n";
    }
    QFile data(run.filePath(QStringLiteral("AvatarDate.vrk")));
    if (!data.open(QIODevice::WriteOnly) || data.write(book) != book.size())
        return 1;
    data.close();

    desktop::script::enable();
    MainWindow window;
    if (!showWindow(window))
        return 1;

    const double engineStart = now();
    desktop::script::queueAnswer(true);
    window.findChild<QAction*>(QStringLiteral("批量下载缺失图片…"))->trigger();
    auto* batch = window.findChild<BatchCapture*>();
    if (!batch || !window.findChild<PreviewPanel*>()->pageView()) {
        std::printf("the page view did not start\n");
        return 1;
    }
    const double engineMs = now() - engineStart;

    QMap<char, QList<double>> afterLoad; // end of the load to the stored picture
    QMap<char, QList<double>> loads;     // start of the record to the end of its load
    QMap<char, QStringList> skipped;     // reasons
    QList<double> afterPicture;          // p: picture sent to the stored picture
    int withoutPicture = 0;              // p: stored without its picture
    double started = 0;
    double loaded = -1;
    LoadClock loadClock([&] {
        if (loaded < 0)
            loaded = now();
    });
    // Found by name: this program does not link the engine either.
    QObject::connect(window.findChild<PreviewPanel*>()->pageView(), SIGNAL(loadFinished(bool)),
                     &loadClock, SLOT(loadFinished()));
    QObject::connect(batch, &BatchCapture::recordStarted, [&](const QByteArray&) {
        started = now();
        loaded = -1;
    });
    QObject::connect(
        batch, &BatchCapture::recordSkipped,
        [&](const QByteArray& name, const QString& reason) { skipped[name.at(0)] << reason; });
    QObject::connect(batch, &BatchCapture::recordDone, [&](const QByteArray& name, bool saved) {
        const double at = now();
        const char kind = name.at(0);
        if (!saved)
            return;
        loads[kind] << loaded - started;
        afterLoad[kind] << at - loaded;
        if (kind != 'p')
            return;
        const QByteArray bmp = paths::readWholeFile(run.filePath(
            QStringLiteral("images/") + QString::fromLatin1(name) + QStringLiteral(".jpg")));
        const bool hasPicture = bmp.size() == 266166 && capturefile::pixel(bmp, 80, 60) == Cyan;
        if (!hasPicture || !server.pictureSent.contains(name))
            ++withoutPicture;
        else
            afterPicture << at - server.pictureSent[name];
    });

    QElapsedTimer wait;
    wait.start();
    while (desktop::script::messages().size() < 2 && wait.elapsed() < 900000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    // Side by side: the former rule (grabbed every 250 ms, stored once
    // unchanged for 1 s) on the same pages with text, in the same view.
    QList<double> formerRule;
    for (int i = 0; i < perKind; ++i) {
        loaded = -1;
        navigatePageView(window.findChild<PreviewPanel*>()->pageView(),
                         QUrl("http://" + host + "/text?former" + QByteArray::number(i)));
        QElapsedTimer limit;
        limit.start();
        while (loaded < 0 && limit.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QImage last;
        int unchanged = 0;
        while (unchanged * 250 < 1000 && limit.elapsed() < 60000) {
            const QImage frame =
                grabClipFrame(window.findChild<QFrame*>(QStringLiteral("livePageFrame")),
                              window.findChild<PreviewPanel*>()->pageView());
            unchanged = !frame.isNull() && frame == last ? unchanged + 1 : 0;
            last = frame;
            if (unchanged * 250 >= 1000)
                break;
            QElapsedTimer pause;
            pause.start();
            while (pause.elapsed() < 250)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        formerRule << now() - loaded;
    }

    // The grab itself, and the one-colour test, on the last page.
    QElapsedTimer grabTimer;
    grabTimer.start();
    constexpr int Grabs = 20;
    QImage frame;
    for (int i = 0; i < Grabs; ++i)
        frame = grabClipFrame(window.findChild<QFrame*>(QStringLiteral("livePageFrame")),
                              window.findChild<PreviewPanel*>()->pageView());
    const double grabMs = grabTimer.nsecsElapsed() / 1e6 / Grabs;
    grabTimer.restart();
    for (int i = 0; i < Grabs; ++i)
        isSingleColour(frame);
    const double singleColourMs = grabTimer.nsecsElapsed() / 1e6 / Grabs;

    std::printf("batch capture, %d records of each kind on 127.0.0.1\n", perKind);
    std::printf("  engine start with the question box: %.0f ms\n", engineMs);
    if (afterLoad.contains('w'))
        std::printf("  first record (engine warming up): load %.0f ms, stored %.0f ms after it\n",
                    loads['w'].value(0), afterLoad['w'].value(0));
    for (const auto& [kind, label] :
         {std::pair{'t', "with text, painted at load"},
          std::pair{'a', "no text (first paint held)"}, std::pair{'p', "picture 1.2 s after load"},
          std::pair{'b', "blank"}}) {
        std::printf("  %-27s stored %2d of %d | load median %5.0f ms | stored after the load: "
                    "median %5.0f ms, max %5.0f ms\n",
                    label, int(afterLoad[kind].size()), perKind, median(loads[kind]),
                    median(afterLoad[kind]), maximum(afterLoad[kind]));
        if (!skipped[kind].isEmpty())
            std::printf("  %-27s skipped: %s\n", "", qPrintable(skipped[kind].join(u", ")));
    }
    std::printf("  %-27s stored after the load: median %5.0f ms, max %5.0f ms (the former rule, "
                "same view)\n",
                "with text, former rule", median(formerRule), maximum(formerRule));
    std::printf("  aim: with text <= 500 ms after the load (median): %s\n",
                median(afterLoad['t']) <= 500 && afterLoad['t'].size() == perKind ? "met"
                                                                                  : "MISSED");
    std::printf(
        "  picture 1.2 s late: stored without it %d times; stored %.0f ms (median) "
        "after it left the server, the earliest %.0f ms\n",
        withoutPicture, median(afterPicture),
        afterPicture.isEmpty() ? 0.0 : *std::min_element(afterPicture.begin(), afterPicture.end()));
    std::printf("  blank pages stored: %d (aim 0)\n", int(afterLoad['b'].size()));
    std::printf("  one grab of the frame: %.1f ms; the one-colour test: %.2f ms\n", grabMs,
                singleColourMs);
    std::printf("  final box: %s\n", qPrintable(desktop::script::messages().value(1).text));
    return 0;
}

#include "bench_batchcapture.moc"
