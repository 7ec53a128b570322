// 批量下载缺失图片… against pages of every kind: what each one gets, its own
// picture or a reason to be skipped, whatever the page before it showed.
// Real pages from a loopback server in the real page view, through the menu
// item of the main window. Needs an X display.

#include "pagerun.h"
#include "pageserver.h"
#include "preview/batchcapture.h"
#include "support/guisupport.h"
#include "windows/mainwindow.h"

#include <QApplication>

using namespace pagerun;
using pagepattern::Cyan;
using testsupport::readBytes;

class TestBatchPages : public QObject {
    Q_OBJECT
private slots:
    void init() { desktop::script::enable(); }

    // A picture or data that arrives 1.2 s after the load is waited for: the
    // page says it is not ready while its requests are open.
    void lateContentIsWaitedFor() {
        Scene scene;
        QVERIFY(scene.open({{"图", "/late-picture"}, {"数", "/late-data"}}));
        QVERIFY(startRun(*scene.window));
        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 60000);
        QCOMPARE(desktop::script::messages()[1].text,
                 QStringLiteral("批量下载完成：保存2张，跳过0张。"));
        QCOMPARE(scene.server.requests, (QList<QByteArray>{"/late-picture", "/slow/cyan.png",
                                                           "/late-data", "/slow/colour"}));
        verifyPattern(readBytes(scene.run.file("images/图.jpg")), {}, Cyan);
        verifyPattern(readBytes(scene.run.file("images/数.jpg")), {}, Cyan);
    }

    // A page of the same site that has nothing to paint: the engine would go
    // on showing the page before it for a while, which is not this record's.
    void aBlankPageIsNotStoredWithThePageBefore() {
        Scene scene;
        QVERIFY(scene.open(
            {{"甲", "/plain"}, {"白", "/blank?1"}, {"乙", "/plain?2"}, {"空", "/blank?2"}}));
        BatchCapture::Timing timing;
        timing.blankLimitMs = 1500;
        QVERIFY(startRun(*scene.window, timing));
        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 60000);
        QCOMPARE(desktop::script::messages()[1].details,
                 QStringLiteral("白：空白页面\r\n空：空白页面"));
        QCOMPARE(filesIn(scene.run.file("images")), (QStringList{"乙.jpg", "甲.jpg"}));
    }

    // After a page that was captured, the next one is stored with a picture
    // of its own or skipped: never with the picture of the page before,
    // which the view may still show while the new page has not painted.
    // A limit shorter than the engine's hold of that picture stands for a
    // page that paints late (a busy machine).
    void eachPageIsStoredWithItsOwnPictureOrNone_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("blankLimitMs");
        QTest::addColumn<QString>("skipped"); // "" when stored
        QTest::newRow("white, judged before the engine paints it")
            << QByteArray("/blank") << 100 << QStringLiteral("乙：空白页面");
        QTest::newRow("empty, at the usual limit")
            << QByteArray("/empty") << 1500 << QStringLiteral("乙：空白页面");
        QTest::newRow("late: its own picture 0.8 s after the load")
            << QByteArray("/late-frame") << 10000 << QString();
    }
    void eachPageIsStoredWithItsOwnPictureOrNone() {
        QFETCH(QByteArray, path);
        QFETCH(int, blankLimitMs);
        QFETCH(QString, skipped);
        Scene scene;
        scene.server.routes["/empty"] = QByteArray();
        QVERIFY(scene.open({{"甲", "/text"}, {"乙", path}}));
        BatchCapture::Timing timing;
        timing.blankLimitMs = blankLimitMs;
        QVERIFY(startRun(*scene.window, timing));
        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 60000);
        QCOMPARE(desktop::script::messages()[1].details, skipped);
        verifyPattern(readBytes(scene.run.file("images/甲.jpg")));
        if (!skipped.isEmpty()) {
            QCOMPARE(filesIn(scene.run.file("images")), QStringList{"甲.jpg"});
            return;
        }
        const QByteArray own = readBytes(scene.run.file("images/乙.jpg"));
        capturefile::verifyHeader(own);
        if (QTest::currentTestFailed())
            return;
        for (const QPoint p : {QPoint(0, 0), QPoint(200, 100), QPoint(220, 100), QPoint(351, 251)})
            QCOMPARE(capturefile::pixel(own, p.x(), p.y()),
                     pagepattern::halvesColourAt(p + pagepattern::Area.topLeft()));
    }

    // A page whose script never ends answers nothing: it is skipped as not
    // answering, and the next page of its site is captured.
    void aPageThatHangsIsSkippedAndItsSiteStillWorks_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("while it loads") << QByteArray("for(;;){}");
        QTest::newRow("after its load")
            << QByteArray("addEventListener('load',()=>setTimeout(()=>{for(;;){}},0))");
    }
    void aPageThatHangsIsSkippedAndItsSiteStillWorks() {
        QFETCH(QByteArray, script);
        Scene scene;
        scene.server.routes["/spin"] = pagepattern::plainPage("#ffffff", script);
        QVERIFY(scene.open({{"转", "/spin"}, {"稳", "/text"}}));
        BatchCapture::Timing timing;
        timing.loadTimeoutMs = 3000;
        timing.settleLimitMs = 3000;
        QVERIFY(startRun(*scene.window, timing));
        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 60000);
        QCOMPARE(desktop::script::messages()[1].details, QStringLiteral("转：网页无响应"));
        QCOMPARE(filesIn(scene.run.file("images")), QStringList{"稳.jpg"});
        verifyPattern(readBytes(scene.run.file("images/稳.jpg")));
    }

    // A page whose picture is all in a frame of another site reports no
    // paint of its own; after a while the grabs decide.
    void aPagePaintedOnlyByAFrameOfAnotherSiteIsStored() {
        Scene scene;
        scene.server.routes["/framed"] =
            "<!DOCTYPE html><html><body style=\"margin:0;overflow:hidden\"><iframe src=\"http://"
            "localhost:" +
            QByteArray::number(scene.server.port()) +
            "/plain\" style=\"border:0;width:592px;height:952px\"></iframe></body></html>";
        QVERIFY(scene.open({{"框", "/framed"}}));
        BatchCapture::Timing timing;
        timing.blankLimitMs = 3000;
        QVERIFY(startRun(*scene.window, timing));
        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 60000);
        QCOMPARE(desktop::script::messages()[1].text,
                 QStringLiteral("批量下载完成：保存1张，跳过0张。"));
        verifyPattern(readBytes(scene.run.file("images/框.jpg")));
    }
};

int main(int argc, char* argv[]) {
    // Set up as the program is: no shared GL context.
    QApplication app(argc, argv);
    TestBatchPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_batchpages.moc"
