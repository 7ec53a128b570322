// 重新下载图片… end to end: records that have their pictures, real pages from a
// loopback server in the real page view, through the menu item of the main
// window, then 撤销 and 重做. Needs an X display.

#include "pagerun.h"
#include "pageserver.h"
#include "preview/batchcapture.h"
#include "preview/previewpanel.h"
#include "support/guisupport.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QUndoStack>

using namespace pagerun;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// A record's picture before the run: bytes of its own, with what a text
// mode or a re-encoding would change.
QByteArray oldPicture(const char* name) {
    return QByteArray("\xff\xd8\xff\xe0 old ") + g(name) + QByteArray("\r\n\0\x1a\n", 5);
}

// Gives the names `pictured` their old pictures.
bool giveOldPictures(const testsupport::RunDirectory& run, const QList<const char*>& pictured) {
    for (const char* name : pictured)
        if (!writeBytes(run.file(QStringLiteral("images/%1.jpg").arg(name)), oldPicture(name)))
            return false;
    return true;
}

// The pictures under images/, by file name.
QHash<QString, QByteArray> picturesIn(const QString& folder) {
    QHash<QString, QByteArray> pictures;
    for (const QString& name : filesIn(folder))
        pictures.insert(name, readBytes(folder + u'/' + name));
    return pictures;
}

// Starts 重新下载图片…; the answers to its questions are queued before.
BatchCapture* startAgain(MainWindow& w, const BatchCapture::Timing& timing = generousTiming()) {
    testsupport::menuItem(w, "重新下载图片…")->trigger();
    auto* batch = w.findChild<BatchCapture*>();
    if (batch)
        batch->setTiming(timing);
    return batch;
}

bool offeredAtShow(MainWindow& w) {
    emit testsupport::menu(w, "工具")->aboutToShow();
    return testsupport::menuItem(w, "重新下载图片…")->isEnabled();
}

} // namespace

class TestPicturesAgain : public QObject {
    Q_OBJECT
private slots:
    void init() { desktop::script::enable(); }

    // A white page, one that never paints (its script never ends) and one
    // that is gone: those keep their pictures, the others get new ones. The
    // records without a picture, and a second record of a name, are not
    // loaded. 撤销 brings back every old picture, 重做 the new ones.
    void onlyWholeCapturesReplaceAndUndoBringsTheOldOnesBack() {
        Scene scene;
        scene.server.routes["/spin"] = pagepattern::plainPage("#ffffff", "for(;;){}");
        QVERIFY(giveOldPictures(scene.run, {"甲", "白", "转", "缺", "乙"}));
        const QHash<QString, QByteArray> before = picturesIn(scene.run.file("images"));
        QVERIFY(scene.open({{"甲", "/plain"},
                            {"白", "/blank"},
                            {"戊", "/plain?no-picture"},
                            {"转", "/spin"},
                            {"缺", "/missing"},
                            {"甲", "/plain?same-name"},
                            {"乙", "/text"}}));
        MainWindow& w = *scene.window;
        QVERIFY(offeredAtShow(w));
        desktop::script::queueAnswer(true);
        BatchCapture::Timing timing = generousTiming();
        timing.blankLimitMs = 1500;
        timing.loadTimeoutMs = 4000;
        BatchCapture* batch = startAgain(w, timing);
        QVERIFY(batch);
        auto& messages = desktop::script::messages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, desktop::script::Message::Question);
        QCOMPARE(messages[0].text, QStringLiteral("共有5个记录已有图片，是否全部重新下载？"));
        QDialog* progress = progressWindow(w);
        QVERIFY(progress);
        QCOMPARE(progress->windowTitle(), QStringLiteral("重新下载图片"));
        // While it runs: nothing to undo, and no second run.
        QList<bool> offeredWhileRunning;
        connect(batch, &BatchCapture::recordStarted, this, [&] {
            offeredWhileRunning << offeredAtShow(w)
                                << testsupport::menuItem(w, "撤销")->isEnabled();
        });

        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 90000);
        QCOMPARE(messages[1].kind, desktop::script::Message::Information);
        QCOMPARE(messages[1].text, QStringLiteral("重新下载完成：替换2张，跳过3张。"));
        QCOMPARE(messages[1].details,
                 QStringLiteral("白：空白页面\r\n转：网页无响应\r\n缺：加载失败（HTTP 404）"));
        QCOMPARE(scene.server.requests,
                 (QList<QByteArray>{"/plain", "/blank", "/spin", "/missing", "/text"}));
        QCOMPARE(offeredWhileRunning, QList<bool>(10, false));

        const QHash<QString, QByteArray> after = picturesIn(scene.run.file("images"));
        QCOMPARE(after.keys().size(), 5);
        verifyPattern(after.value("甲.jpg"));
        verifyPattern(after.value("乙.jpg"));
        for (const char* kept : {"白.jpg", "转.jpg", "缺.jpg"})
            QCOMPARE(after.value(kept), before.value(kept));
        QVERIFY(!QFile::exists(scene.run.file("images/戊.jpg")));

        QTRY_VERIFY_WITH_TIMEOUT(!w.findChild<BatchCapture*>(), 30000);
        QAction* undo = testsupport::menuItem(w, "撤销");
        QAction* redo = testsupport::menuItem(w, "重做");
        QCOMPARE(undo->text(), QStringLiteral("撤销 重新下载图片"));
        QVERIFY(undo->isEnabled());
        QCOMPARE(w.collection().history()->count(), 1);
        undo->trigger();
        QCOMPARE(picturesIn(scene.run.file("images")), before);
        QCOMPARE(redo->text(), QStringLiteral("重做 重新下载图片"));
        redo->trigger();
        QCOMPARE(picturesIn(scene.run.file("images")), after);
        QCOMPARE(messages.size(), 2);
    }

    // 取消 stops after the record under way: that record keeps its new
    // picture, the others their old ones, and the run so far is the one
    // step that 撤销 takes back.
    void cancelKeepsTheRunSoFarAsOneStep() {
        Scene scene;
        QVERIFY(giveOldPictures(scene.run, {"一", "二", "三"}));
        const QHash<QString, QByteArray> before = picturesIn(scene.run.file("images"));
        QVERIFY(scene.open({{"一", "/late"}, {"二", "/plain"}, {"三", "/text"}}));
        MainWindow& w = *scene.window;
        desktop::script::queueAnswer(true);
        BatchCapture* batch = startAgain(w);
        QVERIFY(batch);
        QTRY_COMPARE_WITH_TIMEOUT(scene.server.requests.size(), 1, 30000);
        QTest::mouseClick(progressWindow(w)->findChild<QPushButton*>(QStringLiteral("cancel")),
                          Qt::LeftButton);

        auto& messages = desktop::script::messages();
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 30000);
        QCOMPARE(messages[1].text, QStringLiteral("重新下载已取消：替换1张，跳过0张。"));
        QCOMPARE(scene.server.requests, QList<QByteArray>{"/late"});
        const QHash<QString, QByteArray> after = picturesIn(scene.run.file("images"));
        verifyPattern(after.value("一.jpg"));
        QCOMPARE(after.value("二.jpg"), before.value("二.jpg"));
        QCOMPARE(after.value("三.jpg"), before.value("三.jpg"));

        QTRY_VERIFY_WITH_TIMEOUT(!w.findChild<BatchCapture*>(), 30000);
        QCOMPARE(w.collection().history()->count(), 1);
        testsupport::menuItem(w, "撤销")->trigger();
        QCOMPARE(picturesIn(scene.run.file("images")), before);
        QVERIFY(!testsupport::menuItem(w, "撤销")->isEnabled());
        testsupport::menuItem(w, "重做")->trigger();
        QCOMPARE(picturesIn(scene.run.file("images")), after);
    }

    // With a record selected that has its picture, the run asks whether to
    // take all or that one; the selected one goes with its own address.
    void allOrTheSelectedOne_data() {
        QTest::addColumn<int>("choice"); // -1: Esc or the close box
        QTest::addColumn<QList<QByteArray>>("loaded");
        QTest::newRow("全部记录") << 0 << QList<QByteArray>{"/plain", "/text"};
        QTest::newRow("所选记录, a second record of its name")
            << 1 << QList<QByteArray>{"/text?second"};
        QTest::newRow("取消") << 2 << QList<QByteArray>();
        QTest::newRow("Esc") << -1 << QList<QByteArray>();
    }
    void allOrTheSelectedOne() {
        QFETCH(int, choice);
        QFETCH(QList<QByteArray>, loaded);
        Scene scene;
        QVERIFY(giveOldPictures(scene.run, {"甲", "乙"}));
        QVERIFY(scene.open(
            {{"甲", "/plain"}, {"乙", "/text"}, {"甲", "/text?second"}, {"丙", "/none"}}));
        MainWindow& w = *scene.window;
        // The second record of 甲.
        testsupport::clickRow(testsupport::nameList(w), 2);
        auto& messages = desktop::script::messages();
        messages.clear();
        desktop::script::queueChoice(choice);
        BatchCapture* batch = startAgain(w);
        QCOMPARE(messages.value(0).kind, desktop::script::Message::Question);
        QCOMPARE(messages.value(0).title, QStringLiteral("重新下载图片"));
        QCOMPARE(messages.value(0).text,
                 QStringLiteral("重新下载全部 2 个记录的图片，还是只重新下载所选的“甲”？"));
        if (loaded.isEmpty()) {
            QCOMPARE(messages.size(), 1);
            QVERIFY(!batch);
            QVERIFY(!testsupport::child<PreviewPanel>(w)->pageView());
            QCOMPARE(w.collection().history()->count(), 0);
            return;
        }
        QVERIFY(batch);
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 60000);
        QCOMPARE(messages[1].text,
                 QStringLiteral("重新下载完成：替换%1张，跳过0张。").arg(loaded.size()));
        QCOMPARE(scene.server.requests, loaded);
        QCOMPARE(readBytes(scene.run.file("images/乙.jpg")) == oldPicture("乙"),
                 loaded.size() == 1);
        // The selection stays, and shows the new picture.
        QTRY_VERIFY_WITH_TIMEOUT(!w.findChild<BatchCapture*>(), 30000);
        QCOMPARE(testsupport::nameList(w)->currentIndex().row(), 2);
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));
    }

    // A selected record without a picture is no choice: the question is
    // about all of them. A run skipped records: the next run again offers
    // those alone.
    void aSelectionWithoutPictureAndARetry() {
        Scene scene;
        QVERIFY(giveOldPictures(scene.run, {"甲", "乙"}));
        QVERIFY(scene.open({{"甲", "/plain"}, {"乙", "/gone"}, {"丙", "/none"}}));
        MainWindow& w = *scene.window;
        testsupport::clickRow(testsupport::nameList(w), 2);
        auto& messages = desktop::script::messages();
        messages.clear();
        desktop::script::queueAnswer(true);
        QVERIFY(startAgain(w));
        QCOMPARE(messages[0].text, QStringLiteral("共有2个记录已有图片，是否全部重新下载？"));
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 60000);
        QCOMPARE(messages[1].text, QStringLiteral("重新下载完成：替换1张，跳过1张。"));
        QCOMPARE(messages[1].details, QStringLiteral("乙：加载失败（HTTP 404）"));
        QCOMPARE(readBytes(scene.run.file("images/乙.jpg")), oldPicture("乙"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.findChild<BatchCapture*>(), 30000);

        scene.server.routes["/gone"] = pagepattern::html();
        scene.server.requests.clear();
        desktop::script::queueAnswer(true);
        QVERIFY(startAgain(w));
        QCOMPARE(messages[2].text,
                 QStringLiteral("上次重新下载跳过了1个记录，是否只重试这些记录？"));
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 4, 60000);
        QCOMPARE(messages[3].text, QStringLiteral("重新下载完成：替换1张，跳过0张。"));
        QCOMPARE(scene.server.requests, QList<QByteArray>{"/gone"});
        verifyPattern(readBytes(scene.run.file("images/乙.jpg")));
        // Each run is a step of its own.
        QCOMPARE(w.collection().history()->count(), 2);
    }
};

int main(int argc, char* argv[]) {
    // Set up as the program is: no shared GL context.
    QApplication app(argc, argv);
    TestPicturesAgain test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_picturesagain.moc"
