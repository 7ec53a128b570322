// 批量下载缺失图片… end to end: real pages from a loopback server in the real
// page view, through the menu item of the main window. Needs an X display.

#include "capturefile.h"
#include "core/collection/collection.h"
#include "core/collection/history.h"
#include "desktop/fixedwindow.h"
#include "pagerun.h"
#include "pageserver.h"
#include "preview/batchcapture.h"
#include "preview/pageviewloader.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

using namespace pagerun;
using pagepattern::RouteServer;

// Qt Test runs these functions in the order they are declared, all in one process, so a page
// engine loaded by one test stays loaded for those after it. Each test has a run folder of its
// own.
class TestBatchCapture : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test. Message boxes are then answered by queued answers and recorded in
    // messages(), which the tests index from 0.
    void init() { desktop::script::enable(); }

    // First: the engine is not loaded yet, so another module file counts.
    void engineThatCannotStartWritesNothing() {
        Scene scene;
        // Set before the window is made and the run started, as the engine must not have been
        // loaded from its usual file by then.
        setPageViewModuleFile(scene.run.file("no-such-module.so"));
        QVERIFY(scene.open({{"乙", "/plain"}}));
        MainWindow& w = *scene.window;
        // startRun() answers OK to the question, yet finds no BatchCapture under the window, since
        // the run gave up when the page view could not be made.
        QVERIFY(!startRun(w));
        // Back to the usual module file; the tests that follow need the real engine in this same
        // process.
        setPageViewModuleFile(QString());

        const auto& messages = desktop::script::messages();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].text, QStringLiteral("共有1个记录没有图片，是否开始批量下载？"));
        QCOMPARE(messages[1].text, QStringLiteral("网页浏览组件无法加载，不能显示网页。"));
        QVERIFY(!testsupport::child<PreviewPanel>(w)->pageView());
        QVERIFY(!progressWindow(w));
        QVERIFY(filesIn(scene.run.file("images")).isEmpty());
        QVERIFY(scene.server.requests.isEmpty());
        // The panel is as it was: Idle.
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QVERIFY(!testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
    }

    // The only record already has its picture, so the menu item ends with a notice instead of a
    // question. No answer is queued for that reason, and the address is not meant to be reached.
    void nothingMissingAsksNothing() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), bookOf({{"甲", "127.0.0.1:9/a"}})));
        QVERIFY(writeBytes(run.file("images/甲.jpg"), "picture"));
        MainWindow w;
        testsupport::menuItem(w, "批量下载缺失图片…")->trigger();
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages()[0].kind, desktop::script::Message::Information);
        QCOMPARE(desktop::script::messages()[0].text, QStringLiteral("没有缺少图片的记录。"));
        QVERIFY(!w.findChild<BatchCapture*>());
    }

    // Cancel must come before any work: neither the page view nor the batch object may exist
    // afterwards.
    void cancelAtTheQuestionChangesNothing() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), bookOf({{"甲", "127.0.0.1:9/a"}})));
        MainWindow w;
        desktop::script::queueAnswer(false);
        testsupport::menuItem(w, "批量下载缺失图片…")->trigger();
        QCOMPARE(desktop::script::messages().size(), 1);
        QVERIFY(!testsupport::child<PreviewPanel>(w)->pageView());
        QVERIFY(!w.findChild<BatchCapture*>());
    }

    // Runs a whole batch over a mixed book and checks the question, the window's state during the
    // run, the order of signals and requests, the files, and the panel afterwards. Six records
    // give four to load: 甲 has a picture and the second 乙 is a repeat.
    void capturesEveryMissingPicture() {
        Scene scene;
        QVERIFY(writeBytes(scene.run.file("images/甲.jpg"), "kept as it is"));
        QVERIFY(writeBytes(scene.run.file("save.ini"), "[Web]\r\ntop=10\r\nleft=2\r\n"));
        // 甲 has its picture; 乙's second record shares the name and is not
        // loaded; 戊 has no web address.
        QVERIFY(scene.open({{"甲", "/plain?first"},
                            {"乙", "/plain"},
                            {"丙", "/missing"},
                            {"乙", "/late?same-name"},
                            {"丁", "/late"},
                            {"戊", "file:///etc/hostname"}},
                           [](MainWindow& w) { w.move(centredPosition(w.size())); }));
        MainWindow& w = *scene.window;
        // A selected record gives the panel a state to return to, which the end of the test
        // checks; without it the record commands would be off from the start.
        testsupport::clickRow(testsupport::nameList(w), 0);
        QTRY_VERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QVERIFY(recordCommandsEnabled(w));

        BatchCapture* batch = startRun(w);
        QVERIFY(batch);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages()[0].kind, desktop::script::Message::Question);
        QCOMPARE(desktop::script::messages()[0].title, QStringLiteral("信息："));
        QCOMPARE(desktop::script::messages()[0].text,
                 QStringLiteral("共有4个记录没有图片，是否开始批量下载？"));
        QVERIFY(testsupport::child<PreviewPanel>(w)->pageView());

        // While it runs: the live page in view beside the progress window,
        // the record commands off, the window itself blocked.
        QList<QByteArray> started;
        QList<std::pair<QByteArray, bool>> done;
        QStringList shownNames;
        // Connected only after startRun() has returned, and 乙 is still expected first in the list.
        // The first record must therefore start from the event loop, not within the menu item's
        // trigger.
        connect(batch, &BatchCapture::recordStarted, this, [&](const QByteArray& name) {
            started << name;
            // Reads the labels at the moment a record starts, so the count is of records already
            // finished: 0/4 for the first and 3/4 for the last.
            if (QDialog* progress = progressWindow(w))
                shownNames << progress->findChild<QLabel*>(QStringLiteral("count"))->text() + u' ' +
                                  progress->findChild<QLabel*>(QStringLiteral("name"))->text();
        });
        connect(batch, &BatchCapture::recordDone, this, [&](const QByteArray& name, bool saved) {
            done.append({name, saved});
        });
        QDialog* progress = progressWindow(w);
        QVERIFY(progress);
        QVERIFY(QTest::qWaitForWindowExposed(progress));
        QCOMPARE(progress->windowModality(), Qt::WindowModal);
        QVERIFY(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
        QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QVERIFY(testsupport::child<QPushButton>(w, QStringLiteral("upButton"))->isHidden());
        QVERIFY(
            !testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        QVERIFY(!recordCommandsEnabled(w));
        // The page's rectangle in screen coordinates, to compare with the progress window's frame,
        // which includes its title bar. The two may not overlap.
        const QRect panel(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))
                              ->mapToGlobal(QPoint(0, 0)),
                          testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->size());
        QVERIFY(!progress->frameGeometry().intersects(panel));

        // The question was the first message, so a second one marks the end of the run. All the
        // counts and files below are checked only after it.
        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 60000);
        QCOMPARE(desktop::script::messages()[1].kind, desktop::script::Message::Information);
        QCOMPARE(desktop::script::messages()[1].text,
                 QStringLiteral("批量下载完成：保存2张，跳过2张。"));
        QCOMPARE(desktop::script::messages()[1].details,
                 QStringLiteral("丙：加载失败（HTTP 404）\r\n戊：加载失败（不是网页地址）"));
        QCOMPARE(batch->savedCount(), 2);
        QCOMPARE(batch->skippedCount(), 2);
        // Records are taken in book order, and each start has its own done signal, for skipped
        // records as well.
        QCOMPARE(started, (QList<QByteArray>{g("乙"), g("丙"), g("丁"), g("戊")}));
        QCOMPARE(done, (QList<std::pair<QByteArray, bool>>{
                           {g("乙"), true}, {g("丙"), false}, {g("丁"), true}, {g("戊"), false}}));
        QCOMPARE(shownNames, (QStringList{"已完成：0/4 当前：乙", "已完成：1/4 当前：丙",
                                          "已完成：2/4 当前：丁", "已完成：3/4 当前：戊"}));
        // The page that gave 404 was asked for once. The repeated 乙 and the file address of 戊 do
        // not reach the server at all.
        QCOMPARE(scene.server.requests, (QList<QByteArray>{"/plain", "/missing", "/late"}));

        // The files: 乙 the page shifted by the stored offsets, 丁 after its
        // script ran, nothing for 丙 and 戊, 甲 untouched.
        QCOMPARE(filesIn(scene.run.file("images")), (QStringList{"丁.jpg", "乙.jpg", "甲.jpg"}));
        QCOMPARE(readBytes(scene.run.file("images/甲.jpg")), QByteArray("kept as it is"));
        // The stored file bears a .jpg name, but its bytes are checked as a 24-bit BMP of 352 x
        // 252.
        const QByteArray plain = readBytes(scene.run.file("images/乙.jpg"));
        capturefile::verifyHeader(plain);
        // With left 2 and top 10, pixel (0,0) shows page point (85 - 2, 593 - 10) = (83,583). The
        // red quarter thus starts at (2,10), with green at (1,10) and (2,9). The quarters meet
        // between (177,135) and (178,136), so a shift of one pixel either way shows.
        for (const QPoint p :
             {QPoint(0, 0), QPoint(1, 10), QPoint(2, 9), QPoint(2, 10), QPoint(177, 135),
              QPoint(178, 136), QPoint(351, 10), QPoint(2, 251), QPoint(351, 251), QPoint(100, 60)})
            QCOMPARE(capturefile::pixel(plain, p.x(), p.y()),
                     pagepattern::colourAt(p + QPoint(83, 583)));
        // This page is covered in grey until half a second after its load. A full match with the
        // pattern shows that the capture waited for the change instead of taking the page as it
        // loaded.
        verifyPattern(readBytes(scene.run.file("images/丁.jpg")), QPoint(2, 10));

        // The panel shows 甲 as a fresh selection would.
        QTRY_VERIFY(!progressWindow(w));
        QVERIFY(!w.findChild<BatchCapture*>());
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QVERIFY(!testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
        QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
        // 甲 has a picture, so the button offers to delete it.
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));
        QVERIFY(
            testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        QVERIFY(recordCommandsEnabled(w));
        QCOMPARE(testsupport::nameList(w)->currentIndex().row(), 0);
    }

    // Cancel lets the record under way finish and be stored, and only then ends the run; the
    // records after it are not requested.
    void cancelStopsAfterTheCurrentRecord() {
        Scene scene;
        QVERIFY(scene.open({{"一", "/late"}, {"二", "/plain"}, {"三", "/plain"}}));
        MainWindow& w = *scene.window;
        BatchCapture* batch = startRun(w);
        QVERIFY(batch);
        QDialog* progress = progressWindow(w);
        QVERIFY(progress);
        // The request shows that the first page is being loaded, so the click below falls within a
        // record and not before it.
        QTRY_COMPARE_WITH_TIMEOUT(scene.server.requests.size(), 1, 30000);
        auto* cancel = progress->findChild<QPushButton*>(QStringLiteral("cancel"));
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        // The button goes off at once, so that Cancel can be given once only, while the run itself
        // goes on.
        QVERIFY(!cancel->isEnabled());
        QVERIFY(batch->isRunning());

        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 30000);
        QCOMPARE(desktop::script::messages()[1].text,
                 QStringLiteral("批量下载已取消：保存1张，跳过0张。"));
        // The record under way was finished and kept.
        QCOMPARE(filesIn(scene.run.file("images")), QStringList{"一.jpg"});
        verifyPattern(readBytes(scene.run.file("images/一.jpg")));
        QCOMPARE(scene.server.requests, QList<QByteArray>{"/late"});
        // Nothing selected: the panel is Idle again.
        QTRY_VERIFY(!progressWindow(w));
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QVERIFY(!testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
        QVERIFY(
            !testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        QVERIFY(!recordCommandsEnabled(w));
    }

    // Every record that is not saved is named with its reason, in the
    // progress window as the run goes and in the final box's details.
    void skippedRecordsAreListedWithTheirReasons() {
        Scene scene;
        // A folder where the picture goes: the write fails.
        QVERIFY(QDir().mkpath(scene.run.file("images/夹.jpg")));
        // One record for each reason to skip, in the order of the reasons expected below, and a
        // good one last. 慢 gets no answer, 闪 moves on every frame, 白 stays white, and the slash in
        // a/b rules it out as a file name.
        QVERIFY(scene.open({{"慢", "/hang"},
                            {"闪", "/restless"},
                            {"白", "/blank"},
                            {"缺", "/missing"},
                            {"戊", "file:///etc/hostname"},
                            {"a/b", "/plain?unsafe"},
                            {"夹", "/plain?folder"},
                            {"稳", "/late"}}));
        MainWindow& w = *scene.window;
        // Shorter limits than a user gets, to keep the test quick.
        BatchCapture::Timing timing;
        // Only the page that is never answered should reach this limit. The last record needs
        // about half a second after its load, well within all three limits.
        timing.loadTimeoutMs = 2000;
        timing.blankLimitMs = 3000;
        timing.settleLimitMs = 3000;
        BatchCapture* batch = startRun(w, timing);
        QVERIFY(batch);
        QStringList listed;
        // The list is read when the last record starts: the seven before it have been decided by
        // then, and the progress window is still open.
        connect(batch, &BatchCapture::recordStarted, this, [&](const QByteArray& name) {
            if (name != g("稳"))
                return;
            auto* list = progressWindow(w)->findChild<QListWidget*>(QStringLiteral("skipped"));
            for (int i = 0; i < list->count(); ++i)
                listed << list->item(i)->text();
        });
        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 60000);
        const QStringList reasons = {"慢：超时",
                                     "闪：页面一直在变化",
                                     "白：空白页面",
                                     "缺：加载失败（HTTP 404）",
                                     "戊：加载失败（不是网页地址）",
                                     "a/b：名字不能作为文件名",
                                     "夹：写入失败"};
        QCOMPARE(listed, reasons);
        QCOMPARE(desktop::script::messages()[1].text,
                 QStringLiteral("批量下载完成：保存1张，跳过7张。"));
        // The box's details hold the same lines in the same order as the progress window, joined
        // by CRLF.
        QCOMPARE(desktop::script::messages()[1].details, reasons.join(QStringLiteral("\r\n")));
        // The page that came after the one that never answered is its own.
        QCOMPARE(filesIn(scene.run.file("images")), QStringList{"稳.jpg"});
        verifyPattern(readBytes(scene.run.file("images/稳.jpg")));
    }

    // The next run offers the skipped records alone; Cancel there leads to
    // the usual question about every missing picture.
    void aSecondRunRetriesTheSkippedOnes() {
        Scene scene;
        QVERIFY(scene.open({{"甲", "/plain"}, {"乙", "/gone"}}));
        MainWindow& w = *scene.window;
        QVERIFY(startRun(w));
        // A reference to the live list, so the sizes and indexes below take in messages added
        // later in the test.
        auto& messages = desktop::script::messages();
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 60000);
        QCOMPARE(messages[1].text, QStringLiteral("批量下载完成：保存1张，跳过1张。"));
        // The finished batch must be gone before the next run, since startRun() looks for a
        // BatchCapture under the window and could find the old one.
        QTRY_VERIFY_WITH_TIMEOUT(!w.findChild<BatchCapture*>(), 30000);
        // Both miss their picture now; only 乙 was skipped.
        QVERIFY(QFile::remove(scene.run.file("images/甲.jpg")));
        // The page that gave 404 exists from now on, so the retry can succeed. The request list is
        // emptied to show what the second run alone asks for.
        scene.server.routes["/gone"] = pagepattern::html();
        scene.server.requests.clear();

        // Two refusals, used in turn: the first for the retry question, the second for the
        // question about every missing picture. The menu item is triggered directly because
        // startRun() would queue an OK.
        desktop::script::queueAnswer(false);
        desktop::script::queueAnswer(false);
        testsupport::menuItem(w, "批量下载缺失图片…")->trigger();
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages[2].text,
                 QStringLiteral("上次批量下载跳过了1个记录，是否只重试这些记录？"));
        QCOMPARE(messages[3].text, QStringLiteral("共有2个记录没有图片，是否开始批量下载？"));
        QVERIFY(!w.findChild<BatchCapture*>());

        // The refusals above did not forget the skipped record: the retry question comes again,
        // and this time it gets OK.
        QVERIFY(startRun(w));
        QCOMPARE(messages.size(), 5);
        QCOMPARE(messages[4].text,
                 QStringLiteral("上次批量下载跳过了1个记录，是否只重试这些记录？"));
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 6, 60000);
        QCOMPARE(messages[5].text, QStringLiteral("批量下载完成：保存1张，跳过0张。"));
        // 甲 lacks its picture as well, but a retry is limited to what was skipped, so its page is
        // not requested and its file stays missing.
        QCOMPARE(scene.server.requests, QList<QByteArray>{"/gone"});
        QCOMPARE(filesIn(scene.run.file("images")), QStringList{"乙.jpg"});
    }

    // The page still loads while the window is minimized, but nothing is captured or skipped until
    // the window is back.
    void aMinimizedWindowPausesTheRun() {
        Scene scene;
        QVERIFY(scene.open({{"一", "/plain"}}));
        MainWindow& w = *scene.window;
        QVERIFY(startRun(w));
        w.setWindowState(Qt::WindowMinimized);
        QSignalSpy loaded(testsupport::child<PreviewPanel>(w)->pageView(),
                          SIGNAL(loadFinished(bool)));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
        // Long enough for a plain page to be captured if the run were not paused. The single
        // message is the question, so the run has not ended either.
        QTest::qWait(2500);
        QVERIFY(filesIn(scene.run.file("images")).isEmpty());
        QCOMPARE(desktop::script::messages().size(), 1);
        w.setWindowState(Qt::WindowNoState);
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(desktop::script::messages().size(), 2, 30000);
        QCOMPARE(desktop::script::messages()[1].text,
                 QStringLiteral("批量下载完成：保存1张，跳过0张。"));
        QCOMPARE(filesIn(scene.run.file("images")), QStringList{"一.jpg"});
    }

    // Closing the window ends the run without storing the page under way, without a final box and
    // without going on to the next record.
    void closingTheWindowStopsTheRun() {
        Scene scene;
        QVERIFY(scene.open({{"一", "/late"}, {"二", "/plain"}}));
        std::optional<MainWindow>& w = scene.window;
        // A guarded pointer, as the batch may be deleted along with the closing; it then reads as
        // null instead of dangling.
        QPointer<BatchCapture> batch = startRun(*w);
        QVERIFY(batch);
        QPointer<QDialog> progress = progressWindow(*w);
        // Closed while the first page settles.
        QSignalSpy loaded(testsupport::child<PreviewPanel>(*w)->pageView(),
                          SIGNAL(loadFinished(bool)));
        // The load has ended, but the grey cover stays for another 500 ms, so the close below
        // comes before the page can settle.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
        w->close();
        QVERIFY(!batch || !batch->isRunning());
        QTRY_VERIFY(!progress || !progress->isVisible());
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY2(!top->isVisible(), qPrintable(top->objectName()));
        // Outlasts the removal of the cover. A run that was still alive would have time to write a
        // file or request the second page, which the checks below would show.
        QTest::qWait(1500);
        QCOMPARE(desktop::script::messages().size(), 1); // no final box
        QVERIFY(filesIn(scene.run.file("images")).isEmpty());
        QCOMPARE(scene.server.requests, QList<QByteArray>{"/late"});
        // Destroys the window inside the test, after its run was broken off, and not just when the
        // scene goes.
        w.reset();
    }

    // Closed while a grab is stored: the run ends once the picture is
    // written and counted, as one step.
    void closingTheWindowAsAPictureIsStored() {
        Scene scene;
        QVERIFY(scene.open({{"一", "/plain"}, {"二", "/plain"}}));
        std::optional<MainWindow>& w = scene.window;
        QPointer<BatchCapture> batch = startRun(*w);
        QVERIFY(batch);
        QStringList events;
        // Closes the window from within the signal, while the code that stores the picture is
        // still on the stack. This is the narrowest moment for a close to upset the count or the
        // undo step.
        connect(&w->collection(), &Collection::pictureChanged, this, [&] {
            events << QStringLiteral("written");
            w->close();
        });
        connect(batch, &BatchCapture::recordDone, this, [&](const QByteArray&, bool saved) {
            events << (saved ? QStringLiteral("saved") : QStringLiteral("skipped"));
        });
        connect(batch, &BatchCapture::finished, this,
                [&] { events << QStringLiteral("finished"); });
        QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("finished")), 30000);
        // The close must not let the run finish ahead of its record: the picture is written, then
        // reported as saved, and only then does the run end.
        QCOMPARE(events, (QStringList{"written", "saved", "finished"}));
        QCOMPARE(filesIn(scene.run.file("images")).size(), 1);
        // Although the run was cut short, its one picture makes a single undo step under the name
        // of the batch command.
        QCOMPARE(w->collection().history()->undoText(), QStringLiteral("批量下载缺失图片"));
        QCOMPARE(w->collection().history()->count(), 1);
        w.reset();
    }
};

// Written out in place of Qt's test macro, so that the application can be set up before the tests
// run. The exit status is what qExec returns, which is 0 when no test failed.
int main(int argc, char* argv[]) {
    // Set up as the program is: no shared GL context.
    QApplication app(argc, argv);
    // The window closes in a test; the run goes on to the next one.
    app.setQuitOnLastWindowClosed(false);
    TestBatchCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_batchcapture.moc"
