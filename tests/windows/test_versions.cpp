// Versions in the main window: three records deleted, the program closed and
// started again, and the version from before the delete restored from the
// menu brings them back with their pictures; 撤销 takes the restore back. A
// run folder where no version can be kept says so once.

#include "core/collection/versions.h"
#include "core/files/paths.h"
#include "core/storage/filestep.h"
#include "core/storage/versionstore.h"
#include "desktop/stepprogress.h"
#include "support/guisupport.h"
#include "support/lockedfolder.h"
#include "support/versionfixtures.h"
#include "versions/versionlist.h"
#include "versions/versionswindow.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <cstring>
#include <thread>

using testsupport::g;
using testsupport::writeBytes;

namespace {

// Reads the first part of the status bar as it is shown, so the assertions check what the user
// sees as well as what the book holds.
QString count(MainWindow& w) {
    return testsupport::child<StatusBar>(w)->part(0)->text();
}

} // namespace

// Each test fills a run folder of its own, drives a real MainWindow through its menus or its
// collection, and compares the files on disk with snapshots taken before. Handlers for modal
// windows and scripted answers are set up before the action that needs them, because triggering a
// menu item returns only once its modal window is done.
class TestVersionsInMainWindow : public QObject {
    Q_OBJECT
private slots:
    // By default Qt quits the application when its last window closes. The tests open and close
    // several main windows in one process, so that is turned off.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void init() { desktop::script::enable(); }

    void deletedRecordsComeBackAfterARestart() {
        testsupport::RunDirectory run;
        versionfixtures::Files before;
        before.data =
            g("甲|http://z.example/1\r\n乙|http://z.example/2\r\n丙|http://z.example/3\r\n"
              "丁|http://z.example/4\r\n戊|http://z.example/5\r\n");
        // The pictures carry the names of their records and each has different bytes, so a picture
        // restored under the wrong name would fail the comparison.
        for (const char* name : {"甲", "乙", "丙", "丁", "戊"})
            before.pictures.insert(QString::fromUtf8(name) + QStringLiteral(".jpg"),
                                   QByteArray("picture of ") + name);
        QVERIFY(versionfixtures::putFiles(run.path(), before));

        // The first run: three records deleted, then the program closed.
        {
            MainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.startVersions();
            // The version with five records has to be complete before the first delete, as the
            // second run looks for it.
            QVERIFY(w.versions().waitUntilIdle());
            for (int i = 0; i < 3; ++i) {
                // Row 1 is clicked each time because the rows below move up: first 乙 goes, then 丙,
                // then 丁, which leaves 甲 and 戊.
                testsupport::clickRow(testsupport::nameList(w), 1);
                // The answer must be queued before the trigger, since the question is asked while
                // the trigger is still running.
                desktop::script::queueAnswer(true);
                testsupport::menuItem(w, "删除记录")->trigger();
            }
            QCOMPARE(count(w), QStringLiteral("记录数:2"));
        }
        const versionfixtures::Files deleted = versionfixtures::filesOf(run.path());
        // The names are expected in code point order, not record order: 戊 (U+620A) comes before 甲
        // (U+7532).
        QCOMPARE(deleted.pictures.keys(), (QStringList{"戊.jpg", "甲.jpg"}));

        // The second run: the version from before the delete, from the menu.
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.startVersions();
        QVERIFY(w.versions().waitUntilIdle());
        QStringList rows;
        bool restored = false;
        // The lambda captures locals by reference, which holds because it runs inside the trigger
        // below, while they are still alive.
        testsupport::whenModalOpens([&](QWidget* modal) {
            auto* window = qobject_cast<VersionsWindow*>(modal);
            if (!window)
                return;
            VersionList* list = window->versions();
            if (!list->waitUntilChecked())
                return;
            // The row texts are copied out while the window exists; the assertions read them after
            // it has closed.
            for (int i = 0; i < list->rowCount(); ++i)
                rows << list->index(i).data().toString();
            // The version with the five records.
            for (int i = 0; i < list->rowCount(); ++i) {
                if (!rows[i].contains(QStringLiteral("记录数:5")))
                    continue;
                testsupport::child<QListView>(*window, QStringLiteral("versionList"))
                    ->setCurrentIndex(list->index(i));
                desktop::script::queueAnswer(true);
                testsupport::button(*window, "restoreButton")->click();
                restored = true;
                return;
            }
            // Without a row for five records the window is closed, so the trigger returns and the
            // check below fails with the rows it found instead of hanging.
            window->reject();
        });
        testsupport::menuItem(w, "恢复以前的版本…")->trigger();
        // A QVERIFY inside the lambda would leave only the lambda, so the outcome is carried out
        // in a flag and checked here.
        QVERIFY2(restored, qPrintable(rows.join(QStringLiteral(" / "))));
        QCOMPARE(rows.size(), 2);
        // The newer version comes first and holds what the deletes left. The older one would add 5
        // - 2 = 3 records, listed in record order, while its pictures are listed in code point
        // order.
        QVERIFY2(rows[0].contains(QStringLiteral("记录数:2  图片数:2")), qPrintable(rows[0]));
        QVERIFY2(rows[1].endsWith(QStringLiteral("恢复后：多 3 条记录（乙、丙、丁），"
                                                 "多 3 张图片（丁、丙、乙）")),
                 qPrintable(rows[1]));

        QCOMPARE(versionfixtures::filesOf(run.path()), before);
        // The open book must follow the files without another restart; index 2 is the third
        // record, 丙, back in its old place.
        QCOMPARE(w.book().count(), 5);
        QCOMPARE(w.book().name(2), g("丙"));
        QCOMPARE(count(w), QStringLiteral("记录数:5"));

        // 撤销 takes the restore back.
        QCOMPARE(testsupport::menuItem(w, "撤销")->text(), QStringLiteral("撤销 恢复以前的版本"));
        testsupport::menuItem(w, "撤销")->trigger();
        QCOMPARE(versionfixtures::filesOf(run.path()), deleted);
        QCOMPARE(count(w), QStringLiteral("记录数:2"));
        testsupport::menuItem(w, "重做")->trigger();
        QCOMPARE(versionfixtures::filesOf(run.path()), before);
    }

    // The undo (redo) of a restore that takes a while shows its progress
    // after half a second, over the window its key was pressed in; 取消
    // leaves the files as they were, says nothing and keeps the step.
    void aLongUndoOfARestoreShowsProgressAndCancels_data() {
        QTest::addColumn<bool>("redo");
        QTest::addColumn<bool>("fromGallery");
        QTest::newRow("undo") << false << false;
        QTest::newRow("redo") << true << false;
        QTest::newRow("undo, Ctrl+Z in 图片一览") << false << true;
        QTest::newRow("redo, Ctrl+Y in 图片一览") << true << true;
    }
    void aLongUndoOfARestoreShowsProgressAndCancels() {
        QFETCH(bool, redo);
        QFETCH(bool, fromGallery);
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        // The version is kept from the sample before the changed files replace it, so restoring it
        // has real differences to put back.
        const QString version = versionfixtures::keep(run.path());
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::changedSample()));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.collection().restoreVersion(version).ok());
        // A redo needs a step already undone. This undo runs before the slow hook is set, so it
        // finishes at full speed.
        if (redo)
            QVERIFY(w.collection().undo().ok());
        // The state a cancelled step must leave behind: the restored files for the undo rows, the
        // changed files for the redo rows.
        const versionfixtures::Files before = versionfixtures::filesOf(run.path());
        StepProgress::setDelay(100);
        // A failing QCOMPARE returns early, and both settings outlive the test function, so a
        // guard puts them back before the next row runs.
        const auto cleanUp = qScopeGuard([] {
            StepProgress::setDelay(500);
            setFileStepHook({});
        });
        // Each move sleeps 150 ms, longer than the 100 ms delay set above, so a single move is
        // enough to make the progress due.
        setFileStepHook([](const char* step) {
            if (std::strcmp(step, "move") == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
        });
        QWidget* gallery = nullptr; // 图片一览, found by its grid of tiles
        QWidget* tiles = nullptr;
        if (fromGallery) {
            testsupport::menuItem(w, "图片一览…")->trigger();
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget != &w && widget->isVisible() &&
                    (tiles = widget->findChild<QListView*>(QStringLiteral("tiles"))))
                    gallery = widget;
            QVERIFY(gallery);
            // Key shortcuts go to the active window, so the gallery must be active before the keys
            // are pressed.
            gallery->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(gallery));
        }
        QString line;
        QString title;
        QWidget* over = nullptr;
        testsupport::whenModalOpens([&](QWidget* modal) {
            // Other modal windows are ignored. If the expected one never opens, title, line and
            // over stay unset and the comparisons below fail.
            if (modal->objectName() != (redo ? "redoProgress" : "undoProgress"))
                return;
            // Everything is read before the click on cancel, which may take the window away.
            over = modal->parentWidget();
            title = modal->windowTitle();
            line = testsupport::child<QLabel>(*modal, QStringLiteral("progressText"))->text();
            testsupport::child<QPushButton>(*modal, QStringLiteral("cancel"))->click();
        });
        if (fromGallery)
            testsupport::pressKeys(tiles, redo ? QKeySequence(Qt::CTRL | Qt::Key_Y)
                                               : QKeySequence(Qt::CTRL | Qt::Key_Z));
        else
            testsupport::menuItem(w, redo ? "重做" : "撤销")->trigger();
        QCOMPARE(title, redo ? QStringLiteral("重做") : QStringLiteral("撤销"));
        QCOMPARE(over, fromGallery ? gallery : &w);
        QCOMPARE(line, redo ? QStringLiteral("正在重做“恢复以前的版本”…")
                            : QStringLiteral("正在撤销“恢复以前的版本”…"));
        QCOMPARE(versionfixtures::filesOf(run.path()), before);
        QVERIFY(desktop::script::messages().isEmpty());
        // The menu still names the step, so it can be run again after the cancel.
        QCOMPARE(testsupport::menuItem(w, redo ? "重做" : "撤销")->text(),
                 redo ? QStringLiteral("重做 恢复以前的版本")
                      : QStringLiteral("撤销 恢复以前的版本"));
    }

    // The versions live in the run folder, wherever that is: beside the
    // program (portable), or the data folder of an installed one.
    void versionsInEitherRunFolder_data() {
        QTest::addColumn<bool>("installed");
        QTest::newRow("portable folder") << false;
        QTest::newRow("XDG data folder") << true;
    }
    void versionsInEitherRunFolder() {
        QFETCH(bool, installed);
        QTemporaryDir scratch;
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        // The environment variable and the run directory belong to the whole process, so they are
        // put back even when a check fails.
        const auto restoreEnvironment = qScopeGuard([&] {
            qputenv("XDG_DATA_HOME", dataHome);
            paths::setRunDirectory({});
        });
        // This must be set before the run directory is worked out, as the installed case expects a
        // folder below it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath("xdg")));
        const QString program = scratch.filePath("program");
        QVERIFY(QDir().mkpath(program));
        // The marker file is empty: its presence alone turns the program folder into an installed
        // one.
        if (installed)
            QVERIFY(writeBytes(program + u'/' + QLatin1String(paths::installedMarkerName), {}));
        const paths::RunDirectory run = paths::runDirectoryForProgram(program);
        QCOMPARE(run.error, 0);
        QCOMPARE(run.folder, installed ? scratch.filePath("xdg/Corvanel") : program);
        // MainWindow is given no path, so the folder has to be set before one is created.
        paths::setRunDirectory(run.folder);
        QVERIFY(writeBytes(run.folder + QStringLiteral("/AvatarDate.vrk"), g("甲|u\r\n")));
        {
            MainWindow w;
            w.startVersions();
            QVERIFY(w.versions().waitUntilIdle());
        }
        // A separate store reads the folder after the window is gone, which shows that the version
        // is really on disk.
        const std::vector<VersionSummary> list = VersionStore(run.folder).list();
        // The size is checked first, because front() on an empty vector is undefined.
        QCOMPARE(list.size(), size_t(1));
        QCOMPARE(list.front().records, 1);
        QVERIFY(QFileInfo(run.folder + QStringLiteral("/versions/") + list.front().name).isDir());
    }

    // No version can be kept in a folder that takes no new files: the
    // program says so once, and the rest works on.
    void saysOnceWhenNoVersionCanBeKept() {
        testsupport::RunDirectory run;
        // The data file and the images folder are made before the lock, since nothing new can be
        // created in the folder afterwards.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|1\r\n"));
        QVERIFY(QDir().mkpath(run.file("images")));
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        MainWindow w;
        w.versions().setTiming(0, 0);
        w.startVersions();
        QVERIFY(w.versions().waitUntilIdle());
        // Together with the start there are three occasions to keep a version, each waited for,
        // yet only one message may appear.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(w.collection().add("b" + QByteArray::number(i), "u").ok());
            QVERIFY(w.versions().waitUntilIdle());
        }
        const auto& messages = desktop::script::messages();
        QCOMPARE(messages.count(), 1);
        // Only the text before the first full-width colon is compared; what follows it is left out
        // of the check.
        QCOMPARE(messages[0].text.section(u'：', 0, 0),
                 QStringLiteral("无法在“%1”中保存版本")
                     .arg(QDir::toNativeSeparators(run.file("versions"))));
        // One record from the file and two added make 3, and both additions reach the existing
        // data file despite the lock.
        QCOMPARE(w.book().count(), 3);
        QCOMPARE(testsupport::readBytes(run.file("AvatarDate.vrk")),
                 QByteArray("a|1\r\nb0|u\r\nb1|u\r\n"));
    }
};

QTEST_MAIN(TestVersionsInMainWindow)
#include "test_versions.moc"
