/*
 * Checks undo and redo through the main window: the texts and states of the two actions, their
 * keys, and what a step does to the data file, the pictures, the selection and the widgets that
 * show them. A change is made by a menu item or directly on the window's collection; then the step
 * is taken back or repeated, and bytes on disk are compared along with the book. Answers to
 * questions are queued before the action that asks them. Each test has its own run directory,
 * while the home directory is set once for all.
 */
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "windows/headerpicture.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"
#include "windows/undoactions.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Looks an action up by its object name, which stays the same while its text changes with the
// step, as from 撤销 to 撤销 删除记录. Returns null if no action has that name.
QAction* item(MainWindow& w, const char* name) {
    return w.findChild<QAction*>(QString::fromUtf8(name));
}

// The text of the status bar's second part, with its label: 标题:乙 for a selected 乙, and 标题: alone
// with no selection.
QString shownName(MainWindow& w) {
    return testsupport::child<StatusBar>(w)->part(1)->text();
}

} // namespace

// The temporary home directory is a member because the environment refers to it during every test;
// it is removed with the object at the end.
class TestUndoActions : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    // Runs once before the first test, so both variables are in place before a MainWindow is
    // built. Whatever is looked up through them lands in the temporary directory instead of the
    // user's own.
    void initTestCase() {
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + "/share"));
    }
    // Runs before every row. The tests compare the number of messages exactly, so they count on a
    // list that starts empty.
    void init() { desktop::script::enable(); }

    // The two items at the end of 编辑: texts, enabled states and keys
    // through a delete, its undo and its redo, with the window following
    // the restored selection as after a fresh selection.
    void undoAndRedoAnswerTheirKeys_data() {
        // Redo has two keys and each gets a full run, as one pass through the test repeats the
        // step just once.
        QTest::addColumn<QKeySequence>("redoKeys");
        QTest::newRow("Ctrl+Y") << QKeySequence(Qt::CTRL | Qt::Key_Y);
        QTest::newRow("Ctrl+Shift+Z") << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    }
    void undoAndRedoAnswerTheirKeys() {
        QFETCH(QKeySequence, redoKeys);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        // The picture belongs to its record by file name. The bytes are no real image, which is
        // enough here because they are compared and not drawn.
        QVERIFY(writeBytes(run.file("images/乙.jpg"), "picture of b"));
        MainWindow w;
        w.show();
        // Active and not merely exposed: Qt matches shortcuts against the active window, and the
        // keys below would go unanswered without it.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QAction* undo = item(w, "撤销");
        QAction* redo = item(w, "重做");
        QVERIFY(undo && redo);
        const QList<QAction*> menu = testsupport::menu(w, "编辑")->actions();
        // The first of the three is compared with itself, so this line fixes only the places of
        // undo and redo; the separator is checked next.
        QCOMPARE(menu.mid(menu.size() - 3), (QList<QAction*>{menu[menu.size() - 3], undo, redo}));
        QVERIFY(menu[menu.size() - 3]->isSeparator());
        QCOMPARE(undo->text(), QStringLiteral("撤销"));
        QCOMPARE(redo->text(), QStringLiteral("重做"));
        QVERIFY(!undo->isEnabled());
        QVERIFY(!redo->isEnabled());
        QCOMPARE(undo->shortcuts(), QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Z)});
        QCOMPARE(redo->shortcuts(),
                 (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Y),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}));

        testsupport::clickRow(testsupport::nameList(w), 1);
        // Deleting asks for confirmation at once, so the answer has to be waiting before the item
        // is triggered.
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "删除记录")->trigger();
        QCOMPARE(w.book().count(), 1);
        QCOMPARE(undo->text(), QStringLiteral("撤销 删除记录"));
        QVERIFY(undo->isEnabled());
        QVERIFY(!redo->isEnabled());

        // Sent as keys to the window and not by triggering the action, so the shortcut itself is
        // tested.
        testsupport::pressKeys(&w, QKeySequence(Qt::CTRL | Qt::Key_Z));
        QCOMPARE(w.book().records(), (QList<Record>{{g("甲"), "u1"}, {g("乙"), "u2"}}));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), g("甲|u1\r\n乙|u2\r\n"));
        // The step covers the picture file as well as the record: undo has to bring back its
        // bytes, and the redo further down removes the file again.
        QCOMPARE(readBytes(run.file("images/乙.jpg")), QByteArray("picture of b"));
        // As after selecting 乙: its picture, the commands, the status bar.
        QCOMPARE(w.book().selectedIndex(), 1);
        QCOMPARE(shownName(w), QStringLiteral("标题:乙"));
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QCOMPARE(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->pictureData(),
                 QByteArray("picture of b"));
        // The button offers to delete the picture, which shows that the window has noticed the
        // restored file.
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));
        QVERIFY(testsupport::menuItem(w, "删除记录")->isEnabled());
        QVERIFY(testsupport::button(w, "deleteButton")->isEnabled());
        QCOMPARE(undo->text(), QStringLiteral("撤销"));
        QVERIFY(!undo->isEnabled());
        // The step's name has moved from the undo item to the redo item, and the undo item is back
        // to its bare text.
        QCOMPARE(redo->text(), QStringLiteral("重做 删除记录"));
        QVERIFY(redo->isEnabled());

        // No answer is queued for this: redoing a delete must not ask again, as the message count
        // at the end confirms.
        testsupport::pressKeys(&w, redoKeys);
        QCOMPARE(w.book().records(), (QList<Record>{{g("甲"), "u1"}}));
        QVERIFY(!QFileInfo::exists(run.file("images/乙.jpg")));
        // Nothing selected: the panel's start state, the commands locked.
        QCOMPARE(w.book().selectedIndex(), -1);
        QCOMPARE(shownName(w), QStringLiteral("标题:"));
        QVERIFY(!testsupport::menuItem(w, "删除记录")->isEnabled());
        QVERIFY(!testsupport::button(w, "deleteButton")->isEnabled());
        QVERIFY(
            !testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        // The placeholder stands for a selected record without a picture, so with no selection it
        // must be hidden as well.
        QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
        QCOMPARE(undo->text(), QStringLiteral("撤销 删除记录"));
        QVERIFY(desktop::script::messages().size() == 1); // the delete question only
    }

    // With a capture pending, the guard question comes first; keeping the
    // capture keeps everything.
    void pendingCaptureAsksFirst() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        testsupport::clickRow(testsupport::nameList(w), 0);
        // Added on the collection itself, which records a step without any dialog. This is the
        // step that the keys below try to take back.
        QVERIFY(w.collection().add(g("乙"), "u2").ok());
        testsupport::clickRow(testsupport::nameList(w), 1);
        // The live page is what makes a capture pending for the selected 乙.
        testsupport::child<PreviewPanel>(w)->showLivePage();
        QVERIFY(testsupport::child<PreviewPanel>(w)->capturePending());

        // False declines to give up the capture, so the undo must not run: both records stay and
        // the capture is still pending.
        desktop::script::queueAnswer(false);
        testsupport::pressKeys(&w, QKeySequence(Qt::CTRL | Qt::Key_Z));
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages()[0].text, QStringLiteral("图片尚未保存，是否放弃？"));
        QCOMPARE(w.book().count(), 2);
        QVERIFY(testsupport::child<PreviewPanel>(w)->capturePending());

        // True gives the capture up and the same keys now go through. The message list keeps
        // growing, hence a size of 2.
        desktop::script::queueAnswer(true);
        testsupport::pressKeys(&w, QKeySequence(Qt::CTRL | Qt::Key_Z));
        QCOMPARE(desktop::script::messages().size(), 2);
        QCOMPARE(w.book().count(), 1);
        QVERIFY(!testsupport::child<PreviewPanel>(w)->capturePending());
        // The undone step removed the selected record at row 1, and the selection falls to the
        // remaining one at row 0. It has no picture, so the placeholder shows.
        QCOMPARE(w.book().selectedIndex(), 0);
        QCOMPARE(shownName(w), QStringLiteral("标题:甲"));
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
    }

    // A step that cannot be taken back says why and stays where it is.
    void failedStepIsReported() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Saving the capture creates the picture file and records the step that is to be undone.
        QVERIFY(w.collection().saveCapture(g("甲"), "BM captured").ok());
        // The file no longer holds the bytes that the step wrote. Undoing it now would destroy a
        // change made by someone else, so the step has to be refused.
        QVERIFY(writeBytes(run.file("images/甲.jpg"), "changed elsewhere"));
        item(w, "撤销")->trigger();
        QCOMPARE(desktop::script::messages().size(), 1);
        // A plain notice, not a question: no answer is queued, and there is nothing to choose.
        QCOMPARE(desktop::script::messages()[0].kind, desktop::script::Message::Information);
        QCOMPARE(desktop::script::messages()[0].text,
                 QStringLiteral("无法撤销“保存图片”：图片文件“%1”已被改动。\r\n一切保持原样。")
                     .arg(run.file("images/甲.jpg")));
        QCOMPARE(readBytes(run.file("images/甲.jpg")), QByteArray("changed elsewhere"));
        // The refused step stays on top of the history under its name, so it can be tried again.
        QCOMPARE(item(w, "撤销")->text(), QStringLiteral("撤销 保存图片"));
        QVERIFY(item(w, "撤销")->isEnabled());
    }

    // Another program changed the data file after the step: the undo is
    // refused with a question whether to read the file again, and so is a
    // delete, which would write over it. Cancel leaves everything as it is;
    // OK shows the file's records, and the history starts anew.
    void outsideChangeOffersToReadAgain_data() {
        // All four pairings of the two flags, with row names such as "undo, cancel" and "delete,
        // read again".
        QTest::addColumn<bool>("byDelete");
        QTest::addColumn<bool>("readAgain");
        for (const bool byDelete : {false, true})
            for (const bool readAgain : {false, true})
                QTest::addRow("%s, %s", byDelete ? "delete" : "undo",
                              readAgain ? "read again" : "cancel")
                    << byDelete << readAgain;
    }
    void outsideChangeOffersToReadAgain() {
        QFETCH(bool, byDelete);
        QFETCH(bool, readAgain);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        // Both ways lead to two records in the window: the delete rows read two from the file,
        // while the undo rows read one and add the second as the step to take back.
        QVERIFY(writeBytes(file, byDelete ? g("甲|u1\r\n乙|u2\r\n") : g("甲|u1\r\n")));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        if (!byDelete)
            QVERIFY(w.collection().add(g("乙"), "u2").ok());
        const QByteArray outside = g("甲|u1\r\n乙|u2\r\n丙|u3\r\n");
        // Written after the window has read the file and, in the undo rows, saved to it, so the
        // content on disk differs from what the window last knew.
        QVERIFY(writeBytes(file, outside));
        if (byDelete) {
            testsupport::clickRow(testsupport::nameList(w), 1);
            // The delete confirmation comes before the question about reading again, and answers
            // are used in the order they were queued, so this one has to go in first.
            desktop::script::queueAnswer(true);
        }
        desktop::script::queueAnswer(readAgain);
        if (byDelete)
            testsupport::menuItem(w, "删除记录")->trigger();
        else
            testsupport::pressKeys(&w, QKeySequence(Qt::CTRL | Qt::Key_Z));
        const auto messages = desktop::script::messages();
        QCOMPARE(messages.size(), byDelete ? 2 : 1);
        QCOMPARE(messages.last().kind, desktop::script::Message::Question);
        // The two texts differ in what has happened: a delete was already made and is withdrawn,
        // whereas a refused undo changed nothing.
        QCOMPARE(messages.last().text,
                 (byDelete ? QStringLiteral("无法保存“删除记录”：记录文件“%1”已被其他程序改动。\r\n"
                                            "刚才的修改已撤回。")
                           : QStringLiteral("无法撤销“新增记录”：记录文件“%1”已被其他程序改动。\r\n"
                                            "一切保持原样。"))
                         .arg(file) +
                     QStringLiteral("\r\n是否重新读取记录文件？"));
        // The other program's content survives whichever answer is given.
        QCOMPARE(readBytes(file), outside);
        // Reading again brings in the file's three records. Cancel leaves two, in the delete rows
        // because the delete was withdrawn.
        QCOMPARE(w.book().count(), readAgain ? 3 : 2);
        // Undo stays enabled in one case of four, a refused undo followed by cancel. A withdrawn
        // delete leaves no step behind, and reading the file again empties the history.
        QCOMPARE(item(w, "撤销")->isEnabled(), !readAgain && !byDelete);
        if (readAgain)
            QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:3"));
    }

    // The header picture on show follows its undo and redo.
    void headerPictureFollows() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("title.jpg"), "own header"));
        MainWindow w;
        // The window is not shown in this test; the picture's data is loaded when the window is
        // built.
        QCOMPARE(testsupport::child<HeaderPicture>(w)->pictureData(), QByteArray("own header"));
        // Called on the collection and not through a menu, so the test has the header picture
        // loaded again itself.
        QVERIFY(w.collection().restoreHeaderPicture().ok());
        testsupport::child<HeaderPicture>(w)->LoadHeaderPicture();
        QVERIFY(testsupport::child<HeaderPicture>(w)->pictureData() != QByteArray("own header"));
        // Here nobody asks for a reload: the window has to refresh the picture on its own when a
        // step is taken back or repeated.
        item(w, "撤销")->trigger();
        QCOMPARE(readBytes(run.file("title.jpg")), QByteArray("own header"));
        QCOMPARE(testsupport::child<HeaderPicture>(w)->pictureData(), QByteArray("own header"));
        QCOMPARE(item(w, "重做")->text(), QStringLiteral("重做 恢复默认"));
        item(w, "重做")->trigger();
        // The default picture is in use when no title.jpg exists, so redo has to remove the file
        // and not write another one.
        QVERIFY(!QFileInfo::exists(run.file("title.jpg")));
        QVERIFY(testsupport::child<HeaderPicture>(w)->pictureData() != QByteArray("own header"));
    }

    // While a batch capture runs, both wait.
    void lockedDuringBatchCapture() {
        testsupport::RunDirectory run;
        MainWindow w;
        QVERIFY(w.collection().add(g("甲"), "u1").ok());
        QVERIFY(item(w, "撤销")->isEnabled());
        testsupport::child<PreviewPanel>(w)->beginBatch();
        QVERIFY(!item(w, "撤销")->isEnabled());
        // Triggering a disabled action does nothing, so the added record is still there.
        item(w, "撤销")->trigger();
        QCOMPARE(w.book().count(), 1);
        testsupport::child<PreviewPanel>(w)->endBatch();
        QVERIFY(item(w, "撤销")->isEnabled());
    }

    // 编辑 → 按名称排序, then 撤销: the data file's bytes as they were, as
    // another program wrote them; 重做 sorts again. The selection stays on
    // its record throughout; a sorted book is not sorted again.
    void sortByNameAndUndo() {
        testsupport::RunDirectory run;
        // The line ends are mixed on purpose: LF after the first record, CR LF after the next two,
        // none after the last. Saving writes CR LF throughout, so undo cannot get these bytes back
        // by writing the records again.
        const QByteArray data = g("周末|u1\n小红|u2\r\n长发公主|u3\r\n绿叶|u4");
        const QByteArray sorted = g("绿叶|u4\r\n小红|u2\r\n长发公主|u3\r\n周末|u1\r\n");
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), data));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        testsupport::clickRow(testsupport::nameList(w), 0);
        QAction* sort = testsupport::menuItem(w, "按名称排序");
        QVERIFY(sort->isEnabled());

        sort->trigger();
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), sorted);
        // 周末 goes from first place to last, and the selected index has to change from 0 to 3 to
        // stay on it. The list, the status bar and the preview must agree.
        QCOMPARE(w.book().selectedIndex(), 3);
        QCOMPARE(testsupport::nameList(w)->currentIndex().row(), 3);
        QCOMPARE(shownName(w), QStringLiteral("标题:周末"));
        // What a capture or an import would go to.
        QCOMPARE(testsupport::child<PreviewPanel>(w)->shownRecord()->row, 3);
        QCOMPARE(item(w, "撤销")->text(), QStringLiteral("撤销 按名称排序"));

        item(w, "撤销")->trigger();
        // Byte for byte the original file, mixed line ends included.
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), data);
        QCOMPARE(w.book().name(0), g("周末"));
        QCOMPARE(w.book().selectedIndex(), 0);
        QCOMPARE(shownName(w), QStringLiteral("标题:周末"));
        QCOMPARE(testsupport::child<PreviewPanel>(w)->shownRecord()->row, 0);

        item(w, "重做")->trigger();
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), sorted);
        QCOMPARE(w.book().selectedIndex(), 3);
        // The records are in order already, so this must not record a step: count and index stay
        // at 1, where a second step would make them 2.
        sort->trigger();
        QCOMPARE(w.collection().history()->count(), 1);
        QCOMPARE(w.collection().history()->index(), 1);
        QCOMPARE(desktop::script::messages().size(), 0);
    }

    // 按名称排序 wants two records, and waits while a batch capture runs.
    void sortEnabledWithTwoRecords() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("乙|u2\r\n")));
        MainWindow w;
        QAction* sort = testsupport::menuItem(w, "按名称排序");
        QVERIFY(!sort->isEnabled());
        QVERIFY(w.collection().add(g("甲"), "u1").ok());
        QVERIFY(sort->isEnabled());
        testsupport::child<PreviewPanel>(w)->beginBatch();
        QVERIFY(!sort->isEnabled());
        // The end of the batch has to work the state out anew from the record count.
        testsupport::child<PreviewPanel>(w)->endBatch();
        QVERIFY(sort->isEnabled());
        // Takes back the add, which leaves one record and nothing to sort; redo brings the second
        // one back.
        item(w, "撤销")->trigger();
        QVERIFY(!sort->isEnabled());
        item(w, "重做")->trigger();
        QVERIFY(sort->isEnabled());
        // Removed directly on the collection, so the item has to follow the records themselves and
        // not just the window's own commands.
        QVERIFY(w.collection().remove(0).ok());
        QVERIFY(!sort->isEnabled());
    }
};

QTEST_MAIN(TestUndoActions)
#include "test_undo.moc"
