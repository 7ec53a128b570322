// A real page from a loopback server in the real page view: download, the
// adjust buttons, save.ini and the capture's BMP bytes. Needs an X display.

#include "capturefile.h"
#include "desktop/fixedwindow.h"
#include "packages/recordpackages.h"
#include "pagepattern.h"
#include "pagerun.h"
#include "pageserver.h"
#include "preview/pageviewloader.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "windows/headerpicture.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QtEndian>
#include <unistd.h>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

using pagepattern::PageServer;

bool engineLoaded() {
    // Linux lists the libraries mapped into the process here, so the answer holds for the moment
    // of the call and covers loads made by earlier tests in the same process.
    return readBytes(QStringLiteral("/proc/self/maps")).contains("libQt6WebEngineCore");
}

// True when the frame's own rendering shows the pattern shifted by the offsets.
bool frameShowsPattern(QWidget* frame, int top, int left) {
    // grab() renders in device pixels, so on a scaled display the image is larger than 352 x 252
    // and the size test fails.
    const QImage image = frame->grab().toImage();
    if (image.size() != QSize(352, 252))
        return false;
    for (const QPoint p :
         {QPoint(0, 0), QPoint(2, 10), QPoint(1, 10), QPoint(2, 9), QPoint(177, 135),
          QPoint(178, 136), QPoint(351, 10), QPoint(2, 251), QPoint(351, 251)}) {
        // Without offsets the frame's corner shows page point (85, 593). Offsets move the page
        // down and right, so they are subtracted: top 10 and left 2 put page point (83, 583) in
        // the corner and (85, 593) at frame point (2, 10). The samples (1, 10) and (2, 9) lie just
        // outside that moved corner.
        const QPoint page = p + QPoint(85 - left, 593 - top);
        if (image.pixelColor(p) != pagepattern::colourAt(page))
            return false;
    }
    return true;
}

// The same on a screen of any scale, judged in the middle of each quarter.
bool frameShowsPatternAtAnyScale(QWidget* frame, QPoint offsets) {
    const QImage image = frame->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    for (const QPoint p : {QPoint(40, 30), QPoint(300, 30), QPoint(40, 220), QPoint(300, 220)}) {
        const QPoint page = p + pagepattern::Area.topLeft() - offsets;
        if (image.pixelColor((QPointF(p) * scale).toPoint()) != pagepattern::colourAt(page))
            return false;
    }
    return true;
}

// Every pixel of a capture against the pattern at the offsets: how many
// differ, the first of them named in `first`.
int patternMismatches(const QByteArray& bmp, QPoint offsets, QString* first) {
    int mismatches = 0;
    for (int y = 0; y < 252; ++y) {
        for (int x = 0; x < 352; ++x) {
            const QColor expected =
                pagepattern::colourAt(QPoint(x, y) + pagepattern::Area.topLeft() - offsets);
            const QColor actual = capturefile::pixel(bmp, x, y);
            if (actual != expected && mismatches++ == 0)
                *first = QStringLiteral("%1,%2 is %3, not %4")
                             .arg(x)
                             .arg(y)
                             .arg(actual.name(), expected.name());
        }
    }
    return mismatches;
}

using capturefile::field;
constexpr auto bmpPixel = capturefile::pixel;

// Takes button names without their "Button" ending, separated by commas, and clicks them in order.
// A failed QVERIFY leaves only this helper and skips the remaining clicks; the calling test runs
// on with the failure recorded.
void click(MainWindow& w, const char* sequence) {
    for (const QByteArray& name : QByteArray(sequence).split(',')) {
        auto* button = w.findChild<QPushButton*>(QString::fromLatin1(name + "Button"));
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

} // namespace

class TestLivePageEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void programDoesNotLinkTheEngine() {
        const QString program =
            QCoreApplication::applicationDirPath() + QStringLiteral("/corvanel");
        if (!QFileInfo::exists(program))
            QSKIP("the program is not built");
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {program});
        QVERIFY(ldd.waitForFinished(30000));
        const QByteArray libraries = ldd.readAllStandardOutput();
        // Shows that ldd gave a real listing; empty output would pass the WebEngine check below.
        QVERIFY(libraries.contains("libQt6Widgets"));
        QVERIFY(!libraries.contains("WebEngine"));
    }

    void downloadAdjustAndCapture() {
        desktop::script::enable();
        PageServer server;
        QVERIFY(server.listen());
        testsupport::RunDirectory run;
        // No scheme: the view takes it as http.
        const QByteArray address =
            "127.0.0.1:" + QByteArray::number(server.port()) + "/avatar?id=7";
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|") + address + "\r\n"));

        MainWindow w;
        w.move(centredPosition(w.size()));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Showing the window must not load the engine. The same check is reversed after the
        // download click, which pins the load to that step.
        QVERIFY(!engineLoaded());
        testsupport::clickRow(testsupport::nameList(w), 0);
        QTRY_VERIFY(
            testsupport::child<QPushButton>(w, QStringLiteral("downloadButton"))->isVisible());

        // 1. Download, OK in the tip box.
        desktop::script::queueAnswer(true);
        // The answer is queued before the click because the box is answered during it; the message
        // count is then read without waiting.
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages()[0].title, QStringLiteral("下载前请先阅读以下提示"));
        QVERIFY2(testsupport::child<PreviewPanel>(w)->pageView(),
                 "the page view module did not load");
        QVERIFY(engineLoaded());
        QCOMPARE(testsupport::child<PreviewPanel>(w)->pageView()->parentWidget(),
                 testsupport::child<PreviewPanel>(w)->pageHost());
        QCOMPARE(testsupport::child<PreviewPanel>(w)->pageView()->geometry(),
                 QRect(0, 0, 592, 952));
        // The frame shows a part of the larger view: with the host at (-85, -593) it covers
        // columns 85 to 436 and rows 593 to 844 of the 592 x 952 page.
        QCOMPARE(testsupport::child<PreviewPanel>(w)->pageHost()->pos(), QPoint(-85, -593));
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // 2. The page shows in the frame (painted some time after loading).
        QTRY_VERIFY_WITH_TIMEOUT(
            frameShowsPattern(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame")), 0, 0),
            60000);
        QCOMPARE(server.requests.value(0), QByteArray("/avatar?id=7"));

        // 3. Down by 10, right twice by 1.
        click(w, "step,down,step,step,right,right");
        // The step click before "down" selects 10 and the two after it bring back 1, so the host
        // goes from -593 to -583 and, by two moves, from -85 to -83.
        QCOMPARE(testsupport::child<PreviewPanel>(w)->pageHost()->pos(), QPoint(-83, -583));
        // The file holds offsets from the starting position, not the host's coordinates: -583 +
        // 593 = 10 and -83 + 85 = 2.
        QCOMPARE(readBytes(run.file("save.ini")), QByteArray("[Web]\r\ntop=10\r\nleft=2\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(
            frameShowsPattern(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame")), 10,
                              2),
            10000);

        const QString shots = qEnvironmentVariable("CORVANEL_SCREENSHOTS");
        if (!shots.isEmpty()) {
            QTest::qWait(200);
            // Copies the window's area from the screen, while grab() would have the widgets render
            // themselves. The result of save() is ignored, so a picture that cannot be written
            // does not fail the test.
            w.screen()
                ->grabWindow(0, w.x(), w.y(), w.width(), w.height())
                .save(shots + QStringLiteral("/livepage.png"));
        }

        // 4. Capture.
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton")),
                          Qt::LeftButton);
        // The first message was the tip box of step 1, so the capture adds exactly one.
        QCOMPARE(desktop::script::messages().size(), 2);
        QCOMPARE(desktop::script::messages()[1].text, QStringLiteral("图片甲保存成功。"));
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));

        // 5. The file's bytes.
        const QByteArray bmp = readBytes(run.file("images/甲.jpg"));
        capturefile::verifyHeader(bmp);
        // A failed check inside a helper returns only from that helper. Stopping here keeps
        // bmpPixel from reading a file whose header is wrong.
        if (QTest::currentTestFailed())
            return;
        // The capture must hold the moved view, not the starting one: image point (0, 0) is page
        // point (83, 583), from 85 - 2 and 593 - 10.
        for (const QPoint p :
             {QPoint(0, 0), QPoint(1, 10), QPoint(2, 9), QPoint(2, 10), QPoint(177, 135),
              QPoint(178, 136), QPoint(351, 10), QPoint(2, 251), QPoint(351, 251), QPoint(100, 60)})
            QCOMPARE(bmpPixel(bmp, p.x(), p.y()), pagepattern::colourAt(p + QPoint(83, 583)));
    }

    // The page asked for is the one a browser asks for when the address is
    // typed into it: backslashes in the path are slashes.
    void thePageAskedForIsTheOneTyped() {
        desktop::script::enable();
        PageServer server;
        QVERIFY(server.listen());
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|127.0.0.1:") +
                                                           QByteArray::number(server.port()) +
                                                           "/avatar\\7\\page.html?id=7\\8\r\n"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        pagerun::download(w, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!server.requests.isEmpty(), 60000);
        QCOMPARE(server.requests.first(), QByteArray("/avatar/7/page.html?id=7%5C8"));
    }

    // The live page of the next record never shows the page before it: a
    // capture made before the new page paints has nothing of the old one
    // (one colour: asked about first), and once it paints it is its own.
    void aCaptureIsOfThisPageOrOfNothing_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("a page that never comes") << QByteArray("/hang");
        QTest::newRow("a white page") << QByteArray("/blank");
        QTest::newRow("a page that paints late") << QByteArray("/late-frame");
    }
    void aCaptureIsOfThisPageOrOfNothing() {
        QFETCH(QByteArray, path);
        desktop::script::enable();
        pagerun::Scene scene;
        QVERIFY(scene.open({{"甲", "/text"}, {"乙", path}}));
        MainWindow& w = *scene.window;
        auto* frame = testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"));
        auto* save = testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"));
        auto& messages = desktop::script::messages();
        pagerun::download(w, 0);
        QTRY_VERIFY_WITH_TIMEOUT(frameShowsPattern(frame, 0, 0), 60000);

        // The next record, its capture pending dropped; at once 保存图片.
        pagerun::download(w, 1);
        messages.clear();
        desktop::script::queueAnswer(false);
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text,
                 QStringLiteral("图片为单一颜色，可能尚未加载完成，是否仍然保存？"));
        QVERIFY(!QFileInfo::exists(scene.run.file("images/乙.jpg")));
        if (path != "/late-frame")
            return;

        // Once it has painted, the capture is its own picture.
        const auto showsHalves = [frame] {
            const QImage image = frame->grab().toImage();
            return image.pixelColor(10, 10) == pagepattern::HalfLeft &&
                   image.pixelColor(340, 240) == pagepattern::HalfRight;
        };
        QTRY_VERIFY_WITH_TIMEOUT(showsHalves(), 30000);
        messages.clear();
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QStringLiteral("图片乙保存成功。"));
        const QByteArray bmp = readBytes(scene.run.file("images/乙.jpg"));
        capturefile::verifyHeader(bmp);
        if (QTest::currentTestFailed())
            return;
        for (const QPoint p : {QPoint(0, 0), QPoint(200, 100), QPoint(220, 100), QPoint(351, 251)})
            QCOMPARE(bmpPixel(bmp, p.x(), p.y()),
                     pagepattern::halvesColourAt(p + pagepattern::Area.topLeft()));
    }

    // A capture holds the page's own pixels, one for each of the 352 x 252,
    // whatever the screen's scale: in the live page and in the batch
    // capture, at offsets of half a pixel on a screen scaled by 1.5. (Run
    // again on such a screen as test_livepage_e2e_scaled.)
    void aCaptureIsThePagesOwnPixels() {
        desktop::script::enable();
        pagerun::Scene scene;
        QVERIFY(writeBytes(scene.run.file("save.ini"), "[Web]\r\ntop=10\r\nleft=3\r\n"));
        const QPoint offsets(3, 10);
        QVERIFY(scene.open({{"甲", "/text"}, {"乙", "/plain"}}));
        MainWindow& w = *scene.window;
        pagerun::download(w, 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            frameShowsPatternAtAnyScale(
                testsupport::child<QFrame>(w, QStringLiteral("livePageFrame")), offsets),
            60000);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton")),
                          Qt::LeftButton);
        QCOMPARE(desktop::script::messages().last().text, QStringLiteral("图片甲保存成功。"));
        QString first;
        const QByteArray single = readBytes(scene.run.file("images/甲.jpg"));
        capturefile::verifyHeader(single);
        QVERIFY2(patternMismatches(single, offsets, &first) == 0, qPrintable(first));

        desktop::script::messages().clear();
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "批量下载缺失图片…")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 60000);
        QCOMPARE(desktop::script::messages()[1].text,
                 QStringLiteral("批量下载完成：保存1张，跳过0张。"));
        const QByteArray batch = readBytes(scene.run.file("images/乙.jpg"));
        capturefile::verifyHeader(batch);
        QVERIFY2(patternMismatches(batch, offsets, &first) == 0, qPrintable(first));
    }

    void rootWithTheSandboxOnGetsNoLivePage() {
        if (geteuid() != 0)
            QSKIP("runs as root only");
        // The engine ends a root process that keeps its sandbox on: the
        // module refuses first, and the panel stays as it was.
        const QByteArray sandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        desktop::script::enable();
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|127.0.0.1:9/avatar\r\n"));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        QTRY_VERIFY(
            testsupport::child<QPushButton>(w, QStringLiteral("downloadButton"))->isVisible());
        desktop::script::queueAnswer(true);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        // A null value means the variable was not set before, so it stays unset. It is put back
        // ahead of the comparisons because a failed one returns at once.
        if (!sandbox.isNull())
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", sandbox);
        QCOMPARE(desktop::script::messages().size(), 2);
        QCOMPARE(desktop::script::messages()[1].text,
                 QStringLiteral("网页浏览组件无法加载，不能显示网页。"));
        QVERIFY(!testsupport::child<PreviewPanel>(w)->pageView());
        QVERIFY(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton"))->isVisible());
        QVERIFY(!testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
        QVERIFY(
            !testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        // isHidden() asks about the button itself, whereas isVisible() is also false when only a
        // parent is hidden.
        QVERIFY(testsupport::child<QPushButton>(w, QStringLiteral("upButton"))->isHidden());
    }
};

int main(int argc, char* argv[]) {
    // Set up as the program is: no shared GL context.
    QApplication app(argc, argv);
    TestLivePageEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_livepage_e2e.moc"
