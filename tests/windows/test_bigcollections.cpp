// Find, drag, file drops and progress, driven on the real main window.

#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordlist/findbox.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "support/lockedfolder.h"
#include "support/picturebytes.h"
#include "windows/headerpicture.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include "core/formats/ziparchive.h"

#include <QAction>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Delivers the text in one event, as an input method does once composing is done, so no key
// presses are involved. sendEvent is synchronous: the widget has dealt with the text when this
// returns, and callers can check the result at once.
void commitText(QWidget* widget, const QString& text) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(widget, &commit);
}

// Drags `path` over `target` at `at` and, when it is taken, drops it there.
// Gives whether the drag was accepted.
bool dropFile(QWidget* target, const QPoint& at, const QString& path) {
    // Both events below hold only a pointer to this data, so it has to outlive the two sendEvent
    // calls.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // A refused enter ends the drag, and no drop is sent. A false result therefore means that
    // either the enter or the drop was refused.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// The tests send their drops to the window itself, so the point has to be in the window's
// coordinates. mapTo works from the geometry of imageBox, which makes this usable while that box
// is hidden.
QPoint panelCentre(MainWindow& w) {
    return testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))
        ->mapTo(&w, QPoint(176, 126));
}

// Gives the path back so that the call can stand inside a larger expression, such as a list of
// URLs.
QString writePicture(const QString& path, const char* format) {
    writeBytes(path, testsupport::solidPicture({30, 20}, Qt::blue, format));
    return path;
}

// Five records r0..r4 with the addresses u0..u4, LF endings.
QByteArray fiveRecords() {
    // The bare LF serves as a marker. The window writes CRLF, so a file that still equals these
    // bytes has not been rewritten.
    QByteArray content;
    for (int i = 0; i < 5; ++i)
        content += "r" + QByteArray::number(i) + "|u" + QByteArray::number(i) + "\n";
    return content;
}

// The names in book order, as in "r0 r1 r2". Joining with a blank is reversible here because none
// of the names contain one, and a test below splits the result again.
QByteArray namesOf(const RecordBook& book) {
    QByteArrayList names;
    for (int i = 0; i < book.count(); ++i)
        names << book.name(i);
    return names.join(' ');
}

// Moves the held pointer over the list from `from` to `to` in small
// steps, as a hand does.
void moveHeld(RecordListBox* list, const QPoint& from, const QPoint& to) {
    // An item view gets its mouse events through its viewport, so that is where the moves go, in
    // viewport coordinates.
    QWidget* viewport = list->viewport();
    for (int step = 1; step <= 8; ++step) {
        // Multiplying before dividing makes the eighth step land exactly on `to`. From y 16 to y
        // 80 the moves are at 24, 32, 40 and so on up to 80; the starting point itself is not sent
        // again.
        const QPoint at = from + (to - from) * step / 8;
        // No button causes a move, so the button argument is NoButton; the held left button is
        // given in the buttons state instead.
        QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    }
}

// Where a press on a row and a drop on a row boundary happen.
QPoint rowCentre(RecordListBox* list, int row) {
    // With rows 20 pixels high, row 2 gives y 50. This holds for rows of equal height in a list
    // that is not scrolled.
    return {20, row * list->rowHeight() + list->rowHeight() / 2};
}
// Gap n is the top edge of row n: gap 0 lies before the first record, and gap 5 after the last of
// five.
QPoint gapAt(RecordListBox* list, int gap) {
    return {20, gap * list->rowHeight()};
}

} // namespace

// Each test fills a run folder of its own before it creates the window, since the window reads its
// records at start-up. The folder is declared first and so outlives the window. Questions and file
// dialogs are answered from desktop::script, which also keeps the messages for checking.
class TestBigCollections : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and before each data row, so no real dialog can
    // stop a run.
    void init() { desktop::script::enable(); }

    void ctrlFFindsAsAUserSelection() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"),
                           g("甲|http://a/1\r\n黑色长袍|http://a/2\r\n乙|http://b/3\r\n")));
        // A picture belongs to a record through its file name. Only the third record has one here,
        // so selecting the second must show the placeholder.
        QVERIFY(writeBytes(run.file("images/乙.jpg"), readBytes(":/pictures/logo.jpg")));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(testsupport::menuItem(w, "查找…")->isEnabled());
        testsupport::pressKeys(testsupport::nameList(w), QKeySequence(Qt::CTRL | Qt::Key_F));
        QVERIFY(testsupport::child<FindBox>(w)->isVisible());
        QVERIFY(testsupport::child<FindBox>(w)->hasFocus());
        // The text stands at the end of the second name, so this match shows that the search looks
        // inside a name and not just at its start.
        commitText(testsupport::child<FindBox>(w), QStringLiteral("长袍"));
        QCOMPARE(w.book().selectedIndex(), 1);
        // The selection handler ran: status bar, commands, panel.
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(),
                 QStringLiteral("标题:黑色长袍"));
        QVERIFY(testsupport::button(w, "editButton")->isEnabled());
        QVERIFY(testsupport::menuItem(w, "修改记录")->isEnabled());
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
        // A match on the address, with a cached picture.
        testsupport::child<FindBox>(w)->clear();
        QTest::keyClicks(testsupport::child<FindBox>(w), QStringLiteral("B/3"));
        QCOMPARE(w.book().selectedIndex(), 2);
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));
        // Del typed in the box edits the text; no record is deleted.
        QTest::keyClick(testsupport::child<FindBox>(w), Qt::Key_Home);
        // Home has put the cursor before the B, so Del has a character to remove. The record count
        // and the empty message list then show that the window's own delete command neither ran
        // nor asked.
        testsupport::pressKeys(testsupport::child<FindBox>(w), QKeySequence(Qt::Key_Delete));
        QCOMPARE(w.book().count(), 3);
        QVERIFY(desktop::script::messages().isEmpty());
        // Esc closes the box, not the window.
        QTest::keyClick(testsupport::child<FindBox>(w), Qt::Key_Escape);
        QVERIFY(!testsupport::child<FindBox>(w)->isVisible());
        QVERIFY(w.isVisible());
        // A click elsewhere closes it too.
        testsupport::pressKeys(testsupport::nameList(w), QKeySequence(Qt::CTRL | Qt::Key_F));
        QVERIFY(testsupport::child<FindBox>(w)->isVisible());
        // HeaderPicture takes the focus by Tab only, so this click does not move the focus away
        // from the box. The box has to close because of the click itself.
        QTest::mouseClick(testsupport::child<HeaderPicture>(w), Qt::LeftButton, Qt::NoModifier,
                          QPoint(5, 5));
        QVERIFY(!testsupport::child<FindBox>(w)->isVisible());
    }

    void theGuardAsksWhenACaptureIsPending_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void theGuardAsksWhenACaptureIsPending() {
        QFETCH(bool, answer);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u1\r\nbx|u2\r\n"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The record is selected before the live page is shown. The other way round, this click
        // would itself be a change of selection with a capture pending, and would bring up the
        // question too early.
        testsupport::clickRow(testsupport::nameList(w), 0);
        testsupport::child<PreviewPanel>(w)->showLivePage(); // a live page waits for its capture
        testsupport::nameList(w)->setFocus();
        // The answer is queued before the key press because the question comes up while the key is
        // being handled.
        desktop::script::queueAnswer(answer);
        // A letter typed in the list opens the find box with that letter in it. Only "bx" contains
        // an x, so the selection moves from row 0 to row 1, and that move is what raises the
        // question.
        QTest::keyClick(testsupport::nameList(w), Qt::Key_X);
        QCOMPARE(testsupport::child<FindBox>(w)->text(), QStringLiteral("x"));
        // The book's selection has moved whichever answer is given. Cancel holds back only what
        // follows from it, so the status bar still names "a" while the book is already on "bx".
        QCOMPARE(w.book().selectedIndex(), 1);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text,
                 QStringLiteral("图片尚未保存，是否放弃？"));
        // OK: the new record's state; Cancel: the live page stays.
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("upButton"))->isVisible(),
                 !answer);
        QCOMPARE(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible(),
                 !answer);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(),
                 answer ? QStringLiteral("标题:bx") : QStringLiteral("标题:a"));
    }

    void dragMovesARecordWithOneRewrite_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("gap"); // the row boundary it is dropped on
        QTest::addColumn<QByteArray>("expected");
        // Taking a record out shifts the ones below it up by one, so a drop below its old place
        // ends at gap - 1: r1 dropped on boundary 4 ends at index 3. A drop above ends at the gap
        // itself, as r3 on boundary 0 does in the next row.
        QTest::newRow("down") << 1 << 4 << QByteArray("r0 r2 r3 r1 r4");
        QTest::newRow("up to the top") << 3 << 0 << QByteArray("r3 r0 r1 r2 r4");
        QTest::newRow("to the end") << 0 << 5 << QByteArray("r1 r2 r3 r4 r0");
        // Boundary 3 is the lower edge of row 2, so the record would end at 3 - 1 = 2, where it
        // already is. Nothing changes and nothing may be written.
        QTest::newRow("onto itself") << 2 << 3 << QByteArray("r0 r1 r2 r3 r4");
    }
    void dragMovesARecordWithOneRewrite() {
        QFETCH(int, from);
        QFETCH(int, gap);
        QFETCH(QByteArray, expected);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), fiveRecords()));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        RecordListBox* list = testsupport::nameList(w);
        QWidget* viewport = list->viewport();
        const QPoint start = rowCentre(list, from);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
        // The press alone selects the row, before any movement.
        QCOMPARE(w.book().selectedIndex(), from);
        // Read after the press, so it describes the dragged record. The same text is expected
        // after the drop.
        const QString status = testsupport::child<StatusBar>(w)->part(1)->text();
        const QPoint end = gapAt(list, gap);
        moveHeld(list, start, end);
        QCOMPARE(w.book().selectedIndex(), from); // a drag never selects on its way
        // Read after the moves and before the release, because the drop is what saves. Only the
        // row that moves nothing compares against these bytes.
        const QByteArray bytesBefore = readBytes(run.file("AvatarDate.vrk"));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, end);

        const QByteArray names = namesOf(w.book());
        QCOMPARE(names, expected);
        // The final row is read off the expected order: for "r0 r2 r3 r1 r4" and record 1, it is
        // index 3.
        const int to = expected.split(' ').indexOf("r" + QByteArray::number(from));
        QCOMPARE(w.book().selectedIndex(), to);
        QCOMPARE(w.book().selectedName(), "r" + QByteArray::number(from));
        // The selection follows the record and not the row, so the status bar has nothing new to
        // say.
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), status);
        if (to == from) {
            QCOMPARE(readBytes(run.file("AvatarDate.vrk")), bytesBefore); // not written
        } else {
            QByteArray file;
            // Rebuilds the file from the new order, with r2 giving "r2|u2" and CRLF. The records
            // went in with LF, so a match proves that the whole file was rewritten, not just the
            // moved line.
            for (const QByteArray& name : names.split(' '))
                file += name + "|u" + name.mid(1) + "\r\n";
            QCOMPARE(readBytes(run.file("AvatarDate.vrk")), file);
        }
    }

    // Ctrl+U while the button is held moves the pressed record away from
    // the row the drag started on: the drag ends there, and neither the
    // rest of it nor the release moves or selects anything.
    void aMoveDuringADragEndsTheDrag() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), fiveRecords()));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        RecordListBox* list = testsupport::nameList(w);
        QWidget* viewport = list->viewport();
        const QPoint start = rowCentre(list, 1);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
        // The pointer has to travel first, so that a drag is really under way when the shortcut
        // arrives.
        moveHeld(list, start, gapAt(list, 3));
        testsupport::pressKeys(list, QKeySequence(Qt::CTRL | Qt::Key_U));
        QCOMPARE(namesOf(w.book()), QByteArray("r1 r0 r2 r3 r4"));
        // Ctrl+U saves at once, so this is the file as the shortcut left it. Any later difference
        // would come from the drag.
        const QByteArray afterMove = readBytes(run.file("AvatarDate.vrk"));
        // Boundary 4 would be a new place for the record, so a drag that was still alive would
        // show up in the order, the selection or the file.
        moveHeld(list, gapAt(list, 3), gapAt(list, 4));
        QCOMPARE(w.book().selectedIndex(), 0);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, gapAt(list, 4));
        QCOMPARE(namesOf(w.book()), QByteArray("r1 r0 r2 r3 r4"));
        QCOMPARE(w.book().selectedName(), QByteArray("r1"));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), afterMove);
        // Checks the reference bytes themselves. Without this, the comparison above would also
        // pass if Ctrl+U had written nothing.
        QCOMPARE(afterMove, QByteArray("r1|u1\r\nr0|u0\r\nr2|u2\r\nr3|u3\r\nr4|u4\r\n"));
        QVERIFY(desktop::script::messages().isEmpty());
    }

    void aDragThatCannotBeSavedIsTakenBack() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), fiveRecords()));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        RecordListBox* list = testsupport::nameList(w);
        QWidget* viewport = list->viewport();
        const QPoint start = rowCentre(list, 1);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
        const QString status = testsupport::child<StatusBar>(w)->part(1)->text();
        moveHeld(list, start, gapAt(list, 4));
        {
            // Locked only now, because saving happens on the release. The block ends the lock
            // before the file is read back and the run folder is cleaned up.
            testsupport::LockedFolder locked(run.file("AvatarDate.vrk")); // the file: no rewrite
            QVERIFY(locked.ok());
            QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, gapAt(list, 4));
        }
        const QString message =
            QStringLiteral("无法保存记录文件“%1”：没有写入权限。\r\n刚才的修改已撤回。")
                .arg(run.file("AvatarDate.vrk"));
        // Comparing the whole list also proves that there was exactly one message, so the failure
        // is not reported twice.
        QCOMPARE(desktop::script::messages(),
                 (QList<desktop::script::Message>{
                     {desktop::script::Message::Information, QStringLiteral("信息："), message}}));
        // Still the LF bytes from the start, so no part of a rewrite has reached the file.
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), fiveRecords());
        // Taking the move back has to restore several things that could drift apart: the order in
        // the book, the book's selection, the current row of the list and the status bar. Each is
        // checked on its own.
        QCOMPARE(namesOf(w.book()), QByteArray("r0 r1 r2 r3 r4"));
        QCOMPARE(w.book().selectedIndex(), 1);
        QCOMPARE(list->currentIndex().row(), 1);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), status);
        QVERIFY(testsupport::button(w, "editButton")->isEnabled());
    }

    void aDroppedPictureIsImportedForTheSelectedRecord() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        // The picture lies outside the run folder, so a file found under images later can only
        // have come from the import.
        QTemporaryDir outside;
        const QString png = writePicture(outside.filePath("p.png"), "PNG");
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Nothing selected: refused.
        QVERIFY(!dropFile(&w, panelCentre(w), png));
        testsupport::clickRow(testsupport::nameList(w), 1);
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
        // Beside the panel, a picture is refused as well.
        QVERIFY(!dropFile(&w, testsupport::nameList(w)->mapTo(&w, QPoint(10, 10)), png));
        QVERIFY(dropFile(&w, panelCentre(w), png));
        // The picture may appear after the drop event has returned, so the check is repeated until
        // it holds or times out.
        QTRY_VERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));
        // FF D8 opens every JPEG file, so the PNG was converted and not merely copied under a new
        // name. The name comes from the selected record.
        QVERIFY(
            readBytes(run.file("images/" + QStringLiteral("乙") + ".jpg")).startsWith("\xFF\xD8"));
        QVERIFY(desktop::script::messages().isEmpty());
        QVERIFY(desktop::script::fileDialogs().isEmpty());
        // A GIF gives the converter's code, as "本地图片" shows it.
        testsupport::clickRow(testsupport::nameList(w), 0);
        // A 1 x 1 GIF: no reader of the converter decodes GIF.
        const QString gif = outside.filePath("p.gif");
        QVERIFY(writeBytes(gif, QByteArray::fromHex("474946383961010001000000002c00000000010001"
                                                    "0000020144003b")));
        // The drop is still accepted. The failure shows only when the picture is converted, and
        // arrives as a message that has to be waited for.
        QVERIFY(dropFile(&w, panelCentre(w), gif));
        QTRY_COMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text, QStringLiteral("错误代码:-3。"));
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
        // While a capture waits, the panel takes no picture.
        testsupport::child<PreviewPanel>(w)->showLivePage();
        // The same file at the same point was taken earlier, so only the waiting capture can be
        // the reason for the refusal.
        QVERIFY(!dropFile(&w, panelCentre(w), png));
    }

    void aDroppedZipRunsThePackageImport_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void aDroppedZipRunsThePackageImport() {
        QFETCH(bool, answer);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u1\r\n"));
        QTemporaryDir outside;
        QVERIFY(writeBytes(outside.filePath("src/AvatarDate.vrk"), "c|u3\r\n"));
        // The picture lies beside the record file in the package, while the import puts it into
        // the images folder of the run directory.
        QVERIFY(writeBytes(outside.filePath("src/c.jpg"), "picture"));
        // The capital ending shows that case does not matter when a package is recognised.
        const QString package = outside.filePath("pack.ZIP");
        QCOMPARE(CompressFolder(outside.filePath("src"), package), ArchiveResult::Done);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        desktop::script::queueAnswer(answer);
        // Anywhere on the window, the list included.
        QVERIFY(dropFile(&w, testsupport::nameList(w)->mapTo(&w, QPoint(10, 10)), package));
        QTRY_VERIFY(!desktop::script::messages().isEmpty());
        QCOMPARE(desktop::script::messages().first().text,
                 QStringLiteral(
                     "若导入图片已存在，则会被覆盖，同名记录图片指向同一缓存图，是否继续导入？"));
        QVERIFY(desktop::script::fileDialogs().isEmpty());
        if (answer) {
            // The first message is the question and the second the result, which comes only once
            // the import has finished.
            QTRY_COMPARE(desktop::script::messages().size(), 2);
            QCOMPARE(desktop::script::messages().last().text, QStringLiteral("导入成功！"));
            QCOMPARE(w.book().count(), 2);
            // After the import the new record stands first in the book but last in the file, so
            // the two orders must not be taken for the same.
            QCOMPARE(w.book().name(0), QByteArray("c"));
            QCOMPARE(readBytes(run.file("AvatarDate.vrk")), QByteArray("a|u1\r\nc|u3\r\n"));
            QCOMPARE(readBytes(run.file("images/c.jpg")), QByteArray("picture"));
            QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:2"));
        } else {
            // After Cancel there is no event to wait for. The pause gives an unwanted import time
            // to show itself before the counts are checked.
            QTest::qWait(50);
            QCOMPARE(desktop::script::messages().size(), 1);
            QCOMPARE(w.book().count(), 1);
        }
    }

    void otherDropsAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("text file") << "notes.txt";
        QTest::newRow("no ending") << "README";
        // The trailing slash only tells the test to create a folder; it is cut off before the
        // drop.
        QTest::newRow("folder named .zip") << "folder.zip/";
    }
    void otherDropsAreRefused() {
        QFETCH(QString, name);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u1\r\n"));
        QTemporaryDir outside;
        QString path = outside.filePath(name);
        if (name.endsWith('/')) {
            QDir().mkpath(path);
            // The dropped path now ends in ".zip" like a real package, so being a folder is the
            // only thing against it.
            path.chop(1);
        } else {
            QVERIFY(writeBytes(path, "x"));
        }
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // With a record selected, a refusal on the panel cannot be put down to a missing
        // selection.
        testsupport::clickRow(testsupport::nameList(w), 0);
        QVERIFY(!dropFile(&w, panelCentre(w), path));
        QVERIFY(!dropFile(&w, QPoint(20, 200), path));
        // Two files at once, or text that is no file, are refused too.
        QMimeData two;
        // Each of these would be taken on its own with this record selected, so the refusal is due
        // to their number. The event is built by hand because dropFile sends a single path.
        two.setUrls({QUrl::fromLocalFile(writePicture(outside.filePath("a.png"), "PNG")),
                     QUrl::fromLocalFile(writePicture(outside.filePath("b.png"), "PNG"))});
        QDragEnterEvent enter(panelCentre(w), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enter);
        QVERIFY(!enter.isAccepted());
        QMimeData text;
        text.setText(QStringLiteral("http://a/1"));
        QDragEnterEvent enterText(panelCentre(w), Qt::CopyAction, &text, Qt::LeftButton,
                                  Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &enterText);
        QVERIFY(!enterText.isAccepted());
        QTest::qWait(20);
        QVERIFY(desktop::script::messages().isEmpty());
        // This is the file an import for the selected record "a" would have created.
        QVERIFY(!QFileInfo::exists(run.file("images/a.jpg")));
    }
};

// Supplies main with a QApplication for the widgets. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestBigCollections)
#include "test_bigcollections.moc"
