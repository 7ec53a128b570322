// The progress window of export and import, and cancelling them.

#include "core/formats/ziparchive.h"
#include "desktop/progresswindow.h"
#include "desktop/stepprogress.h"
#include "packages/packageprogress.h"
#include "support/guisupport.h"
#include "support/heldstep.h"
#include "support/trashoftrial.h"
#include "support/zipfixtures.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <tuple>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Watches for the progress window while `w` works; once its text names
// `stage` with at least `after` done, clicks 取消 and keeps that count.
struct Canceller {
    // A zero-interval timer does the watching, so it ticks only while events are processed,
    // including those the program handles inside a running import or export. The slot keeps `this`
    // and a reference to `w`: the object has to stay where it was built and must not outlive the
    // widget. The tests declare it after their window, so it goes first.
    Canceller(QWidget& w, const QString& stage, int after) {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this, &w, stage, after] {
            auto* window = w.findChild<QDialog*>(QStringLiteral("packageProgress"));
            if (!window || !window->isVisible())
                return;
            // Set before the text is looked at, so a watcher whose stage never comes up still
            // records that a window was shown.
            seen = true;
            const QString text = window->findChild<QLabel*>("progressText")->text();
            // For a text with "已完成 12 / 40" the captures are 12 done and 40 in total. A text
            // without such a count just waits for the next tick.
            const auto match = QRegularExpression("已完成 (\\d+) / (\\d+)").match(text);
            // `ready` is asked last, once stage and count already fit, and an unset one counts as
            // ready.
            if (!text.startsWith(stage) || !match.hasMatch() || match.captured(1).toInt() < after ||
                (ready && !ready()))
                return;
            // Runs in the same tick as the click, so a test can let held work go on just as the
            // cancel is asked for.
            if (beforeClick)
                beforeClick();
            // Read from the text matched above and stored before the click, because the click may
            // close the window.
            doneAtCancel = match.captured(1).toInt();
            totalAtCancel = match.captured(2).toInt();
            for (QPushButton* button : window->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("取消"))
                    button->click();
            // One cancel per watcher: without this the next tick could click again in a window
            // that stays up.
            timer.stop();
        });
        timer.start();
    }
    QTimer timer;
    std::function<bool()> ready; // when set, 取消 waits for it too
    std::function<void()> beforeClick;
    bool seen = false;
    // -1 means that no cancel was clicked, so a test that checks for at least 0 also proves that
    // the click took place.
    int doneAtCancel = -1;
    int totalAtCancel = -1;
};

// Packs a throwaway folder into `where`/package.zip; the folder goes when `source` leaves scope,
// the package stays. With 2 records the data file is "p0|u0\r\np1|u1\r\n", and pictures are
// p0.jpg, p1.jpg and so on, so a test can place files of the same names to have them replaced. The
// picture bytes are plain text, not an image.
QString makePackage(const QString& where, int records, int pictures) {
    QTemporaryDir source;
    QByteArray lines;
    for (int i = 0; i < records; ++i)
        lines += "p" + QByteArray::number(i) + "|u" + QByteArray::number(i) + "\r\n";
    writeBytes(source.path() + "/images/AvatarDate.vrk", lines);
    for (int i = 0; i < pictures; ++i)
        writeBytes(source.path() + "/images/p" + QString::number(i) + ".jpg", "jpeg");
    const QString package = where + "/package.zip";
    CompressFolder(source.path() + "/images", package);
    return package;
}

} // namespace

// The menu tests queue the answers to the dialogs first and then trigger the action, which returns
// only when the work is over or cancelled. The checks can therefore follow directly; a watcher
// timer set up beforehand does the clicking in between.
class TestPackageProgress : public QObject {
    Q_OBJECT
private slots:
    // The tests close window after window; by default the closing of the last one would ask the
    // application to quit while later tests still need it.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void init() {
        desktop::script::enable();
        // The window at once and a repaint at every step, so that a click
        // lands between any two steps.
        PackageProgress::setTimings(0, 0);
    }

    // 取消, Esc and the close box each ask for one stop; the window closes
    // at once, or stays up until the work has stopped when it is to stay.
    void progressWindowCancels_data() {
        // Two values of `stays` times three ways to cancel give six rows.
        QTest::addColumn<bool>("stays");
        QTest::addColumn<QString>("way");
        for (const bool stays : {false, true})
            for (const char* way : {"button", "Esc", "close box"})
                QTest::addRow("%s, %s", stays ? "stays" : "closes", way) << stays << way;
    }
    void progressWindowCancels() {
        QFETCH(bool, stays);
        QFETCH(QString, way);
        QWidget main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        ProgressWindow::Parts parts;
        parts.lines = {QStringLiteral("line")};
        parts.staysOnCancel = stays;
        ProgressWindow window(&main, QStringLiteral("progress"), QStringLiteral("title"), parts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Set up before the cancel, since a spy records only signals sent after it was made.
        QSignalSpy asked(&window, &ProgressWindow::cancelRequested);
        if (way == "button")
            window.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
        else if (way == "Esc")
            QTest::keyClick(&window, Qt::Key_Escape);
        else
            window.close();
        // Exactly one: where cancelling also closes the window, that closing must not count as a
        // second request.
        QCOMPARE(asked.count(), 1);
        QCOMPARE(window.isVisible(), stays);
    }

    // The same recorder serves packing and unpacking, so both have to report the same counts in
    // the same order.
    void zipProgressCountsEveryEntry() {
        QTemporaryDir dir;
        writeBytes(dir.filePath("src/a.jpg"), "a");
        writeBytes(dir.filePath("src/b.jpg"), "b");
        writeBytes(dir.filePath("src/sub/c.jpg"), "c");
        QList<std::pair<qint64, qint64>> seen;
        auto record = [&seen](qint64 done, qint64 total) {
            seen.append({done, total});
            return true;
        };
        QCOMPARE(CompressFolder(dir.filePath("src"), dir.filePath("p.zip"), record),
                 ArchiveResult::Done);
        // Three files and the folder sub make four entries; the count starts at 1, after the first
        // entry, and ends at the total.
        const QList<std::pair<qint64, qint64>> four = {{1, 4}, {2, 4}, {3, 4}, {4, 4}};
        QCOMPARE(seen, four);
        seen.clear();
        QCOMPARE(ExtractArchive(dir.filePath("p.zip"), dir.filePath("out"), record),
                 ArchiveResult::Done);
        QCOMPARE(seen, four);
        // Answering false stops with Failed.
        QCOMPARE(CompressFolder(dir.filePath("src"), dir.filePath("q.zip"),
                                [](qint64 done, qint64) { return done < 2; }),
                 ArchiveResult::Failed);
        QCOMPARE(ExtractArchive(dir.filePath("p.zip"), dir.filePath("out2"),
                                [](qint64 done, qint64) { return done < 2; }),
                 ArchiveResult::Failed);
    }

    void withoutCancelAllIsAsBefore() {
        testsupport::RunDirectory run;
        QTemporaryDir outside;
        const QString package = makePackage(outside.path(), 30, 5);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // No stage is called "never", so this one clicks nothing and only notes whether a window
        // appeared.
        Canceller watch(w, "never", 1 << 30);
        desktop::script::queueFile(package);
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "导入记录包")->trigger();
        QVERIFY(watch.seen);
        QCOMPARE(w.book().count(), 30);
        QCOMPARE(desktop::script::messages().last().text, QStringLiteral("导入成功！"));
        desktop::script::queueFile(outside.filePath("out.zip"));
        testsupport::menuItem(w, "导出记录包")->trigger();
        QCOMPARE(desktop::script::messages().last().text, QStringLiteral("导出成功！"));
        QVERIFY(QFileInfo(outside.filePath("out.zip")).size() > 0);
        // Retried for a while, as the window may be deleted only after control is back in the
        // event loop.
        QTRY_VERIFY(!w.findChild<QDialog*>(QStringLiteral("packageProgress")));
    }

    // A cancel while the pictures go in puts back the book, the data file
    // and the cache folder as they were, pictures replaced by the package
    // included; also when the cache folder lies on another file system.
    void cancelledImportPutsEverythingBack_data() {
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("cache folder in the run directory") << false << QByteArray("a|ua\r\n");
        QTest::newRow("cache folder on another file system") << true << QByteArray("a|ua\r\n");
        // Appends go in front of the 0x1A there, not at the end.
        QTest::newRow("data file ending in 0x1A") << false << QByteArray("a|ua\r\n\x1a");
    }
    // Imports 200 records and 3 pictures over one record and two pictures, cancels while pictures
    // are put in, and compares book, files, selection, history and status bar with what was there
    // before.
    void cancelledImportPutsEverythingBack() {
        QFETCH(bool, elsewhere);
        QFETCH(QByteArray, data);
        testsupport::RunDirectory run;
        QTemporaryDir shm(QStringLiteral("/dev/shm/corvanel-test-XXXXXX"));
        if (elsewhere) {
            if (!shm.isValid())
                QSKIP("no tmpfs at /dev/shm");
            // The cache folder becomes a link to a folder on tmpfs. A plain rename cannot cross
            // file systems, so putting pictures in and back has to work without one from the run
            // folder.
            QVERIFY(QFile::link(shm.path(), run.file("images")));
        }
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), data));
        // The package holds a p1.jpg with other bytes, so this picture is replaced and must come
        // back; keep.jpg is in no conflict and must be left alone.
        QVERIFY(writeBytes(run.file("images/p1.jpg"), "mine"));
        QVERIFY(writeBytes(run.file("images/keep.jpg"), "keep"));
        QTemporaryDir outside;
        const QString package = makePackage(outside.path(), 200, 3);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.collection().select(0);
        QAction* undo = testsupport::menuItem(w, "撤销");
        const QString undoText = undo->text();
        // The work waits at its first rename until 取消 was clicked.
        testsupport::HeldStep held;
        // A threshold of 0 accepts any count, which leaves the moment of the click to `ready`.
        Canceller cancel(w, QStringLiteral("正在放入图片"), 0);
        cancel.ready = [&] { return held.held(); };
        cancel.beforeClick = [&] { held.release(); };
        desktop::script::queueFile(package);
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "导入记录包")->trigger();
        QVERIFY(held.held());
        // Below the total, so the cancel came while there was still work to stop.
        QVERIFY(cancel.doneAtCancel >= 0 && cancel.doneAtCancel < cancel.totalAtCancel);
        QCOMPARE(w.book().count(), 1);
        QCOMPARE(w.book().name(0), QByteArray("a"));
        QCOMPARE(w.book().selectedIndex(), 0);
        QCOMPARE(undo->text(), undoText);
        QVERIFY(!undo->isEnabled());
        // Compared byte for byte, as the old length alone would not do: in the row ending in 0x1A
        // the old file has 7 bytes, and after an append in front of the marker the seventh would
        // belong to a new record.
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), data);
        // p0.jpg and p2.jpg came only from the package and must be gone again.
        QCOMPARE(QDir(run.file("images")).entryList(QDir::Files),
                 (QStringList{"keep.jpg", "p1.jpg"}));
        QCOMPARE(readBytes(run.file("images/p1.jpg")), QByteArray("mine"));
        QCOMPARE(desktop::script::messages().size(), 1); // the question only
        QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:1"));
        QTRY_VERIFY(!w.findChild<QDialog*>(QStringLiteral("packageProgress")));
        // Neither the scratch folder nor the replaced pictures stay behind.
        QCOMPARE(QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"AvatarDate.vrk", "images"}));
    }

    // Here the cancel comes a stage earlier, while the package is being unpacked, so neither the
    // data file nor the cache folder may have been touched. The 2000 pictures keep that stage
    // going long enough for the click.
    void cancelledUnpackingChangesNothing() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\n"));
        QTemporaryDir outside;
        const QString package = makePackage(outside.path(), 3, 2000);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Canceller cancel(w, QStringLiteral("正在解包记录包"), 2);
        desktop::script::queueFile(package);
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "导入记录包")->trigger();
        QVERIFY(cancel.doneAtCancel >= 2);
        QCOMPARE(w.book().count(), 1);
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), QByteArray("a|ua\r\n"));
        // An images folder that does not exist gives the same empty list as an empty one, so
        // either passes.
        QCOMPARE(QDir(run.file("images")).entryList(QDir::Files), QStringList());
        QCOMPARE(desktop::script::messages().size(), 1);
    }

    // A cancel while an undo or redo of an import moves the pictures leaves
    // the files (data file, pictures, trash) and the window (rows,
    // selection, the history's texts) as they were.
    void cancelledUndoAndRedoOfAnImport_data() {
        QTest::addColumn<bool>("redo");
        QTest::newRow("undo") << false;
        QTest::newRow("redo") << true;
    }
    // The import runs to its end first; only the undo, or the redo after a full undo, is
    // cancelled. Of the three pictures in the package two replace existing ones and one is new, so
    // both kinds of move are covered.
    void cancelledUndoAndRedoOfAnImport() {
        QFETCH(bool, redo);
        testsupport::RunDirectory run;
        QTemporaryDir home;
        const testsupport::TrashOfTrial trash(home.path());
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\n"));
        QVERIFY(writeBytes(run.file("images/p0.jpg"), "mine 0"));
        QVERIFY(writeBytes(run.file("images/p1.jpg"), "mine 1"));
        QTemporaryDir outside;
        const QString package = makePackage(outside.path(), 20, 3);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.collection().select(0);
        desktop::script::queueFile(package);
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "导入记录包")->trigger();
        QCOMPARE(desktop::script::messages().last().text, QStringLiteral("导入成功！"));
        QAction* undo = testsupport::menuItem(w, "撤销");
        QAction* redoItem = testsupport::menuItem(w, "重做");
        if (redo)
            undo->trigger();
        // Everything a cancel must leave alone, gathered in one value so that before and after
        // compare in a single check.
        const auto state = [&] {
            QStringList rows;
            for (int i = 0; i < w.book().count(); ++i)
                rows << QString::fromLatin1(w.book().name(i));
            return std::make_tuple(zipfixtures::tree(run.path()), zipfixtures::tree(trash.folder()),
                                   rows, w.book().selectedIndex(), undo->text(), redoItem->text());
        };
        const auto before = state();
        // One record of its own plus 20 imported make 21; with the import undone, ahead of a redo,
        // only the first is left.
        QCOMPARE(std::get<2>(before).size(), redo ? 1 : 21);

        StepProgress::setDelay(0);
        // The delay is shared by the whole program, so it is put back even when a failed check
        // returns early.
        const auto usualDelay = qScopeGuard([] { StepProgress::setDelay(500); });
        // Created only now, so that the import and the preparing undo above are not held up.
        testsupport::HeldStep held;
        QTimer watch;
        watch.setInterval(0);
        Qt::WindowModality modality = Qt::NonModal;
        const QString window =
            redo ? QStringLiteral("redoProgress") : QStringLiteral("undoProgress");
        connect(&watch, &QTimer::timeout, &w, [&] {
            // 取消 once the work waits at its first rename.
            auto* progress = w.findChild<QDialog*>(window);
            if (!progress || !progress->isVisible() || !held.held())
                return;
            watch.stop();
            // No other window of the program changes the collection meanwhile.
            modality = progress->windowModality();
            held.release();
            testsupport::child<QPushButton>(*progress, QStringLiteral("cancel"))->click();
        });
        watch.start();
        const qsizetype messages = desktop::script::messages().size();
        (redo ? redoItem : undo)->trigger();
        QVERIFY(held.held());
        // The timer stops only in the branch that clicks, so this proves that a cancel was really
        // asked for.
        QVERIFY(!watch.isActive());
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(state(), before);
        // A cancelled undo or redo ends silently, with neither a success nor an error message.
        QCOMPARE(desktop::script::messages().size(), messages);
    }

    // A cancelled export writes nothing: a package of that name stays as it
    // was, and no unfinished archive is left beside it.
    void cancelledExportLeavesNoArchive_data() {
        QTest::addColumn<bool>("existedBefore");
        QTest::newRow("new file") << false;
        QTest::newRow("replacing") << true;
    }
    // Runs once with no package there and once over an existing one whose bytes are "old", and
    // cancels after at least 3 entries.
    void cancelledExportLeavesNoArchive() {
        QFETCH(bool, existedBefore);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\n"));
        // Enough pictures that the packing, off the event loop, is still at
        // work when the window asks again.
        const int pictures = 3000;
        for (int i = 0; i < pictures; ++i)
            QVERIFY(writeBytes(run.file("images/p" + QString::number(i) + ".jpg"), "jpeg"));
        QTemporaryDir outside;
        const QString target = outside.filePath("pack.zip");
        if (existedBefore)
            QVERIFY(writeBytes(target, "old"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Canceller cancel(w, QStringLiteral("正在导出记录包"), 3);
        desktop::script::queueFile(outside.filePath("pack"));
        testsupport::menuItem(w, "导出记录包")->trigger();
        QVERIFY(cancel.doneAtCancel >= 3);
        // 3000 pictures and one data file give 3001.
        QCOMPARE(cancel.totalAtCancel, pictures + 1); // the pictures and the record copy
        if (existedBefore)
            QCOMPARE(readBytes(target), QByteArray("old"));
        // Hidden entries are listed too, so a temporary archive with a leading dot would also be
        // found.
        QCOMPARE(
            QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            existedBefore ? QStringList{"pack.zip"} : QStringList());
        // The copy of the data file made for packing must not stay in the cache folder after a
        // cancel.
        QVERIFY(!QFileInfo::exists(run.file("images/AvatarDate.vrk")));
        QVERIFY(desktop::script::messages().isEmpty());
        QTRY_VERIFY(!w.findChild<QDialog*>(QStringLiteral("packageProgress")));
    }

    // Sets a real delay of 500 ms before the window may appear, in place of the 0 from init(),
    // which restores its own timings before the next test. Exporting a single record is expected
    // to end well within that time.
    void shortWorkShowsNoWindow() {
        PackageProgress::setTimings(500, 15);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\n"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Only `seen` matters here: it has to stay false through the whole export.
        Canceller watch(w, "never", 1 << 30);
        QTemporaryDir outside;
        desktop::script::queueFile(outside.filePath("pack.zip"));
        testsupport::menuItem(w, "导出记录包")->trigger();
        QCOMPARE(desktop::script::messages().last().text, QStringLiteral("导出成功！"));
        QVERIFY(!watch.seen);
    }
};

// The tests show real widgets, so they need the main function that creates a QApplication, not the
// one without a GUI.
QTEST_MAIN(TestPackageProgress)
#include "test_packageprogress.moc"
