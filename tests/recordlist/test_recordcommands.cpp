/*
 * Drives the record list's commands (delete, move, copy address, open address) through real
 * widgets and checks what each leaves behind in the book, the data file, the picture folder, the
 * panel and the status bar. Nearly every test writes a small data file into its own run directory,
 * then builds a window or panel over it, so the file has to exist before the window does. Message
 * boxes, beeps, the clipboard and opened addresses are recorded by desktop::script instead of
 * reaching the desktop, and answers to questions are queued before the action that asks them.
 * Several tests make a write fail with a lock, or let a second input arrive in the middle of a
 * write, to check that book, selection and file still agree afterwards.
 */
#include "core/collection/addresses.h"
#include "packages/recordpackages.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordlist/editwindows.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "support/lockedfolder.h"
#include "windows/headerpicture.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <map>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

using Messages = QList<desktop::script::Message>;
using desktop::script::Message;

// The file holds one record per line as name|address. Loading accepts bare LF endings while a
// rewrite produces CR LF, so tests that write LF can tell from the endings alone whether the file
// was written again.
QString dataFile(const testsupport::RunDirectory& run) {
    return run.file(QStringLiteral("AvatarDate.vrk"));
}

// Pictures are found by record name, so records with the same name share one file, and an empty
// name gives images/.jpg.
QString picture(const testsupport::RunDirectory& run, const QString& name) {
    return run.file(QStringLiteral("images/") + name + QStringLiteral(".jpg"));
}

// A failed check in here returns from this helper only; the calling test is marked as failed but
// carries on with its next line.
void showAndSelect(MainWindow& w, int row) {
    w.show();
    // The click and the later key presses need an active window, so wait for it before sending any
    // input.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    testsupport::clickRow(testsupport::nameList(w), row);
    QCOMPARE(w.book().selectedIndex(), row);
}

// Messages are compared whole, so kind, title and text must all match. Questions carry the same
// title as plain information and differ only in kind.
Message information(const QString& text) {
    return {Message::Information, QStringLiteral("信息："), text};
}
Message question(const QString& text) {
    return {Message::Question, QStringLiteral("信息："), text};
}

// The message shows the full path of the data file and separates its two sentences with CR LF,
// which the comparison includes.
QString notSavedBecauseLocked(const testsupport::RunDirectory& run) {
    return QStringLiteral("无法保存记录文件“%1”：没有写入权限。\r\n刚才的修改已撤回。")
        .arg(dataFile(run));
}

} // namespace

// Each private slot is a test, and a slot with the suffix _data fills the table of rows for the
// test it is named after.
class TestRecordCommands : public QObject {
    Q_OBJECT

    void checkNoRecordSelectedState(const MainWindow& w, int count) {
        // Shared check for the state after a successful delete: nothing is selected, whatever row
        // was deleted. It stands outside the slots section, so it is not run as a test itself. The
        // count is the number of records left, which the status bar must show.
        QCOMPARE(w.book().selectedIndex(), -1);
        for (QPushButton* button : testsupport::recordCommandButtons(w))
            QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
        for (QAction* item : testsupport::recordCommandItems(w))
            QVERIFY2(!item->isEnabled(), qPrintable(item->text()));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(),
                 QStringLiteral("记录数:%1").arg(count));
        // With no selection the title and address parts keep their labels but lose their values.
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(2)->text(), QStringLiteral("地址:"));
        // Idle.
        QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isHidden());
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isHidden());
        QVERIFY(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isHidden());
        // The button that acts on the picture depends on a selected record, so it has to be off
        // along with the record commands.
        QVERIFY(
            !testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
    }

private slots:
    // Qt Test runs init() before every test and again before every data row. The tests compare
    // whole lists of messages, beeps and opened addresses, so each row counts on starting with
    // none recorded.
    void init() { desktop::script::enable(); }

    void nothingSelected_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message"); // "" for a beep
        QTest::newRow("delete") << "delete"
                                << "请选择需要删除的项目。";
        QTest::newRow("edit") << "edit"
                              << "请选择需要修改的项目。";
        QTest::newRow("copy address") << "copy"
                                      << "请选择需要复制地址的项目。";
        QTest::newRow("open address") << "open"
                                      << "请选择需要打开的项目。";
        QTest::newRow("open animation address") << "animation"
                                                << "请选择需要打开的项目。";
        // The moves have no message for a missing selection; the empty text makes the test expect
        // one beep and no message box.
        QTest::newRow("move up") << "up"
                                 << "";
        QTest::newRow("move down") << "down"
                                   << "";
    }
    void nothingSelected() {
        QFETCH(QString, command);
        QFETCH(QString, message);
        using Command = void (RecordListPanel::*)();
        // The data rows hold plain strings, so this table turns each one into the panel method to
        // call. A new row needs an entry here too, because at() throws on an unknown key.
        const std::map<QString, Command> commands = {
            {"delete", &RecordListPanel::DeleteRecord},
            {"edit", &RecordListPanel::ShowEditWindow},
            {"copy", &RecordListPanel::CopyAddress},
            {"open", &RecordListPanel::OpenAddress},
            {"animation", &RecordListPanel::OpenAnimationAddress},
            {"up", &RecordListPanel::MoveRecordUp},
            {"down", &RecordListPanel::MoveRecordDown}};
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "a|http://h/1\nb|http://h/2\n"));
        // The panel alone, over its book.
        Collection collection;
        // load() is given no path, so the run directory and its data file must already be in
        // place. The count of 2 at the end shows that this file was the one read.
        collection.load();
        const RecordBook& book = collection.book();
        RecordListPanel panel(collection);
        (panel.*commands.at(command))();
        QCOMPARE(desktop::script::messages(),
                 message.isEmpty() ? Messages{} : Messages{information(message)});
        QCOMPARE(desktop::script::beeps(), message.isEmpty() ? 1 : 0);
        // The LF endings are still there, so the command did not even rewrite the same records.
        QCOMPARE(readBytes(dataFile(run)), QByteArray("a|http://h/1\nb|http://h/2\n"));
        QVERIFY(desktop::script::opened().isEmpty());
        QVERIFY(desktop::script::clipboard().isEmpty());
        // A changed caption would mean that the copy countdown had started although nothing was
        // copied.
        QCOMPARE(testsupport::button(panel, "copyButton")->text(), QStringLiteral("复制地址"));
        QCOMPARE(book.count(), 2);
    }

    void deleteRecord_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("picturesLeft");
        QTest::addColumn<bool>("defaultPicture");
        // These must stay the same bytes that deleteRecord() writes, because the Cancel row
        // expects to find them untouched.
        const QByteArray all = g("甲|u1\r\n乙|u2\r\n甲|u3\r\n|u4\r\n");
        QTest::newRow("unique name") << 1 << true << g("甲|u1\r\n甲|u3\r\n|u4\r\n")
                                     << "确定删除乙项么？" << QStringList{"", "甲"} << true;
        // Rows 0 and 2 are both called 甲. Deleting row 0 leaves row 2 still using 甲.jpg, so the
        // file stays and the preview keeps showing it.
        QTest::newRow("shared name keeps the picture")
            << 0 << true << g("乙|u2\r\n甲|u3\r\n|u4\r\n") << "确定删除甲项么？"
            << QStringList{"", "乙", "甲"} << false;
        // The record with no name owns images/.jpg. No other record has an empty name, so that
        // picture goes with it, and the question simply has nothing between its fixed words.
        QTest::newRow("empty name counts like any name")
            << 3 << true << g("甲|u1\r\n乙|u2\r\n甲|u3\r\n") << "确定删除项么？"
            << QStringList{"乙", "甲"} << true;
        QTest::newRow("Cancel changes nothing")
            << 1 << false << all << "确定删除乙项么？" << QStringList{"", "乙", "甲"} << false;
    }
    void deleteRecord() {
        QFETCH(int, row);
        QFETCH(bool, answer);
        QFETCH(QByteArray, file);
        QFETCH(QString, question);
        QFETCH(QStringList, picturesLeft);
        QFETCH(bool, defaultPicture);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), g("甲|u1\r\n乙|u2\r\n甲|u3\r\n|u4\r\n")));
        for (const char* name : {"甲", "乙", ""})
            QVERIFY(writeBytes(picture(run, QString::fromUtf8(name)), "PIC"));
        MainWindow w;
        showAndSelect(w, row);
        // Taken before the delete, since the preview must still hold exactly these bytes when
        // another record keeps the picture in use.
        const QByteArray shown =
            testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->pictureData();
        // The question is raised and answered inside the click below, so the answer has to be
        // waiting before the click.
        desktop::script::queueAnswer(answer);
        QTest::mouseClick(testsupport::button(w, "deleteButton"), Qt::LeftButton);

        // The fetched column is a local variable that hides the helper of the same name, hence the
        // leading colons.
        QCOMPARE(desktop::script::messages(), Messages{::question(question)});
        QCOMPARE(readBytes(dataFile(run)), file);
        // The picture of the empty name is called .jpg, which counts as a hidden file on Unix, so
        // without the Hidden filter it would be missing from the list.
        QStringList left = QDir(run.file("images")).entryList(QDir::Files | QDir::Hidden);
        // Cutting the four bytes of ".jpg" turns file names back into record names; .jpg itself
        // becomes the empty string.
        for (QString& name : left)
            name.chop(4);
        QCOMPARE(left, picturesLeft);
        // After Cancel the selection, the count and the enabled commands are all as before, so the
        // check for an empty selection below does not apply.
        if (!answer) {
            QCOMPARE(w.book().selectedIndex(), row);
            QCOMPARE(w.book().count(), 4);
            for (QPushButton* button : testsupport::recordCommandButtons(w))
                QVERIFY(button->isEnabled());
            return;
        }
        checkNoRecordSelectedState(w, 3);
        // A deleted picture gives way to the default one. A picture kept for another record of
        // that name stays on view, even though no record is selected any more.
        QCOMPARE(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->pictureData(),
                 defaultPicture ? defaultPreviewPicture() : shown);
    }

    // A saved delete whose picture cannot go (the cache folder takes no
    // change) leaves the record deleted and says which picture stayed.
    void aPictureThatCannotGoWithADeleteIsReported() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), g("甲|u1\r\n乙|u2\r\n")));
        QVERIFY(writeBytes(picture(run, QStringLiteral("乙")), "PIC"));
        MainWindow w;
        showAndSelect(w, 1);
        desktop::script::queueAnswer(true);
        {
            // Only the picture folder is locked. The data file lies outside it, so the record can
            // be saved as deleted while its picture cannot be removed. The block ends the lock
            // before the checks run.
            testsupport::LockedFolder locked(run.file("images"));
            QVERIFY(locked.ok());
            QTest::mouseClick(testsupport::button(w, "deleteButton"), Qt::LeftButton);
        }
        QCOMPARE(desktop::script::messages(),
                 (Messages{question("确定删除乙项么？"),
                           information(
                               QStringLiteral("记录已删除，但无法删除图片文件“%1”：没有写入权限。")
                                   .arg(picture(run, QStringLiteral("乙"))))}));
        // The delete is not taken back for the sake of the picture: the file has lost 乙 although
        // 乙.jpg is still there.
        QCOMPARE(readBytes(dataFile(run)), g("甲|u1\r\n"));
        QCOMPARE(readBytes(picture(run, QStringLiteral("乙"))), QByteArray("PIC"));
        checkNoRecordSelectedState(w, 1);
    }

    void deleteTheLastRecord() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "n|u\r\n"));
        MainWindow w;
        showAndSelect(w, 0);
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "删除记录")->trigger();
        // Deleting the only record must leave an empty data file behind, not remove the file.
        QVERIFY(QFileInfo::exists(dataFile(run)));
        QCOMPARE(QFileInfo(dataFile(run)).size(), 0);
        checkNoRecordSelectedState(w, 0);
    }

    void deleteWithDelInTheList() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "a|1\r\nb|2\r\n"));
        MainWindow w;
        showAndSelect(w, 1);
        // The Del key belongs to the list, so the list needs the focus before the key is sent.
        testsupport::nameList(w)->setFocus();
        desktop::script::queueAnswer(true);
        QTest::keyClick(testsupport::nameList(w), Qt::Key_Delete);
        QCOMPARE(desktop::script::messages(), Messages{question("确定删除b项么？")});
        QCOMPARE(readBytes(dataFile(run)), QByteArray("a|1\r\n"));
    }

    void move_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("selectedAfter");
        // LF endings show whether the file was rewritten.
        const QByteArray untouched("a|1\nb|2\nc|3\n");
        QTest::newRow("up on the first beeps") << 0 << "moveUpButton" << untouched << 0;
        QTest::newRow("down on the last beeps") << 2 << "moveDownButton" << untouched << 2;
        // b at row 1 changes places with a at row 0, so the file becomes b a c and the selection
        // follows b to row 0.
        QTest::newRow("up in the middle")
            << 1 << "moveUpButton" << QByteArray("b|2\r\na|1\r\nc|3\r\n") << 0;
        QTest::newRow("down in the middle")
            << 1 << "moveDownButton" << QByteArray("a|1\r\nc|3\r\nb|2\r\n") << 2;
        QTest::newRow("up from the last")
            << 2 << "moveUpButton" << QByteArray("a|1\r\nc|3\r\nb|2\r\n") << 1;
    }
    void move() {
        QFETCH(int, row);
        QFETCH(QString, button);
        QFETCH(QByteArray, file);
        QFETCH(int, selectedAfter);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "a|1\nb|2\nc|3\n"));
        MainWindow w;
        showAndSelect(w, row);
        // Remembered so that the checks below can tell that the selection followed the record.
        // After a move the index differs, but the name and the title in the status bar must not.
        const QByteArray name = w.book().selectedName();
        const QString title = testsupport::child<StatusBar>(w)->part(1)->text();
        QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);
        // A move that cannot go further leaves the index alone, so an unchanged index is exactly
        // the case that must beep once.
        const bool beeped = selectedAfter == row;
        QCOMPARE(desktop::script::beeps(), beeped ? 1 : 0);
        QCOMPARE(readBytes(dataFile(run)), file);
        QCOMPARE(w.book().selectedIndex(), selectedAfter);
        QCOMPARE(w.book().selectedName(), name);
        QCOMPARE(w.book().count(), 3);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), title);
        QVERIFY(desktop::script::messages().isEmpty());
        // The selection handler did not run: nothing asked, commands still on.
        for (QPushButton* b : testsupport::recordCommandButtons(w))
            QVERIFY(b->isEnabled());
    }

    // Writing the file lets waiting input run, so a second move can start inside the first. The
    // order goes a b c, then b a c, then b c a. If the outer write finished last with the order it
    // began with, the file would end as b a c while the book says b c a.
    void aMoveQueuedDuringARewriteIsNotUndoneInTheFile() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "a|1\nb|2\nc|3\n"));
        MainWindow w;
        showAndSelect(w, 0);
        // A second Ctrl+D already waiting while the first one rewrites.
        QTimer::singleShot(0, &w,
                           [&w] { testsupport::child<RecordListPanel>(w)->MoveRecordDown(); });
        // Sleeping blocks the thread without running events, so the timer falls due but cannot
        // fire until the move below lets events through.
        QThread::msleep(20); // past the pause between two rounds of input
        testsupport::child<RecordListPanel>(w)->MoveRecordDown();
        QCOMPARE(w.book().selectedName(), QByteArray("a"));
        // No event loop runs between the call and this check, so index 2 proves that the queued
        // move ran within the first one.
        QCOMPARE(w.book().selectedIndex(), 2);
        QCOMPARE(readBytes(dataFile(run)), QByteArray("b|2\r\nc|3\r\na|1\r\n"));
    }

    // With the data file locked, delete and the moves are taken back: the
    // book, the selection, the picture and the panel stay as they were, and
    // a message names the file and the reason.
    void aChangeThatCannotBeSavedIsTakenBack_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("delete") << "deleteButton";
        QTest::newRow("move up") << "moveUpButton";
        QTest::newRow("move down") << "moveDownButton";
    }
    void aChangeThatCannotBeSavedIsTakenBack() {
        QFETCH(QString, button);
        testsupport::RunDirectory run;
        const QByteArray original = g("甲|u1\r\n乙|u2\r\n丙|u3\r\n");
        QVERIFY(writeBytes(dataFile(run), original));
        QVERIFY(writeBytes(picture(run, QStringLiteral("乙")), "PIC"));
        MainWindow w;
        // The middle row is used because both moves are possible from it; from either end one of
        // them would only beep and never try to save.
        showAndSelect(w, 1);
        const QList<Record> records = w.book().records();
        const QByteArray shown =
            testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->pictureData();
        const bool deleting = button == u"deleteButton";
        // Only the delete asks for confirmation. The moves never use this answer, as the list of
        // expected messages shows.
        desktop::script::queueAnswer(true);
        {
            testsupport::LockedFolder locked(dataFile(run)); // the file: no rewrite
            QVERIFY(locked.ok());
            QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);
        }
        Messages expected;
        if (deleting)
            expected << question("确定删除乙项么？");
        expected << information(notSavedBecauseLocked(run));
        QCOMPARE(desktop::script::messages(), expected);
        QCOMPARE(readBytes(dataFile(run)), original);
        QCOMPARE(w.book().records(), records);
        QCOMPARE(w.book().selectedIndex(), 1);
        // The picture may only go once the shortened file is saved. Removed any earlier, it would
        // be lost to a record that then comes back.
        QCOMPARE(readBytes(picture(run, QStringLiteral("乙"))), QByteArray("PIC"));
        // What the selection handler showed still holds.
        QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isHidden());
        QCOMPARE(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->pictureData(),
                 shown);
        QVERIFY(
            testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        for (QPushButton* b : testsupport::recordCommandButtons(w))
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        for (QAction* item : testsupport::recordCommandItems(w))
            QVERIFY2(item->isEnabled(), qPrintable(item->text()));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:3"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:乙"));
        // The list shows the book as it is.
        RecordListBox* list = testsupport::nameList(w);
        // The model and the view's selection are checked apart from the book, since a change taken
        // back in the book alone would leave the list showing the wrong rows.
        QCOMPARE(list->model()->rowCount(), 3);
        QCOMPARE(list->currentIndex().row(), 1);
        QVERIFY(list->selectionModel()->isRowSelected(1, {}));
    }

    // A move that waits while another one writes, both refused by the file:
    // each is taken back, the later one first, and each says so.
    void queuedMovesThatCannotBeSavedAreAllTakenBack() {
        // The order goes a b c, b a c, b c a, and then back through b a c to a b c. Taking back
        // the earlier move first would swap rows 0 and 1 of b c a into c b a, and the original
        // order would not return.
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "a|1\nb|2\nc|3\n"));
        MainWindow w;
        showAndSelect(w, 0);
        // Declared after the run directory and the window, so if a check returns early the lock is
        // released before either of them is destroyed.
        testsupport::LockedFolder locked(dataFile(run));
        QVERIFY(locked.ok());
        QTimer::singleShot(0, &w,
                           [&w] { testsupport::child<RecordListPanel>(w)->MoveRecordDown(); });
        QThread::msleep(20); // past the pause between two rounds of input
        testsupport::child<RecordListPanel>(w)->MoveRecordDown();
        locked.unlock();
        QCOMPARE(desktop::script::messages(), (Messages{information(notSavedBecauseLocked(run)),
                                                        information(notSavedBecauseLocked(run))}));
        QCOMPARE(readBytes(dataFile(run)), QByteArray("a|1\nb|2\nc|3\n"));
        QByteArrayList names;
        for (const Record& record : w.book().records())
            names << record.name;
        QCOMPARE(names.join(' '), QByteArray("a b c"));
        QCOMPARE(w.book().selectedIndex(), 0);
    }

    // A record the user chooses while the file is being written stays chosen
    // when the change is taken back: the one the selection handler showed.
    void aRecordChosenDuringAFailedWriteStaysSelected_data() {
        // The click lands while the list already shows the change, so c is at row 2 after the move
        // but at row 1 after the delete. Once the change is taken back, c is at row 2 in both
        // cases.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("clicked"); // the row of c while the file is written
        QTest::newRow("move down") << "moveDownButton" << 2; // b a c
        QTest::newRow("delete") << "deleteButton" << 1;      // b c
    }
    void aRecordChosenDuringAFailedWriteStaysSelected() {
        QFETCH(QString, button);
        QFETCH(int, clicked);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "a|1\nb|2\nc|3\n"));
        MainWindow w;
        showAndSelect(w, 0);
        testsupport::LockedFolder locked(dataFile(run));
        QVERIFY(locked.ok());
        desktop::script::queueAnswer(true);
        // Passing the window as context ties the click to its lifetime: if the window goes first,
        // the click never runs.
        QTimer::singleShot(
            0, &w, [&w, clicked] { testsupport::clickRow(testsupport::nameList(w), clicked); });
        QThread::msleep(20); // past the pause between two rounds of input
        QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);
        locked.unlock();
        // Only the last message is compared, because the delete row has its question recorded
        // before it.
        QCOMPARE(desktop::script::messages().last(), information(notSavedBecauseLocked(run)));
        QCOMPARE(readBytes(dataFile(run)), QByteArray("a|1\nb|2\nc|3\n"));
        QCOMPARE(w.book().records().size(), 3);
        QCOMPARE(w.book().name(0), QByteArray("a"));
        // Restoring the old index 0 would select a while the status bar shows c. Keeping the
        // clicked index 1 from the delete row would select b.
        QCOMPARE(w.book().selectedIndex(), 2);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:c"));
        QVERIFY(testsupport::button(w, "deleteButton")->isEnabled());
    }

    void copyAddressCountsDown() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), g("名字|http://h/纸娃娃\r\n")));
        MainWindow w;
        showAndSelect(w, 0);
        testsupport::nameList(w)->setFocus();
        // Ctrl+C in the list copies the address, not the name.
        QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_C));
        QCOMPARE(desktop::script::clipboard(), QStringList{"http://h/纸娃娃"});
        QCOMPARE(desktop::script::beeps(), 1);
        QVERIFY(!testsupport::button(w, "copyButton")->isEnabled());
        QCOMPARE(testsupport::button(w, "copyButton")->text(), QStringLiteral("复制成功(3)"));
        // The macro keeps running events until the caption matches or four seconds pass, so the
        // test does not depend on the exact moment of each step.
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::button(w, "copyButton")->text(),
                                  QStringLiteral("复制成功(2)"), 4000);
        QVERIFY(!testsupport::button(w, "copyButton")->isEnabled());
        // The menu item stays usable and starts the countdown over.
        QVERIFY(testsupport::menuItem(w, "复制地址")->isEnabled());
        // Triggered while the button shows 2: the address is copied a second time and the count
        // returns to 3 instead of going on to 1.
        testsupport::menuItem(w, "复制地址")->trigger();
        QCOMPARE(desktop::script::clipboard().size(), 2);
        QCOMPARE(testsupport::button(w, "copyButton")->text(), QStringLiteral("复制成功(3)"));
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::button(w, "copyButton")->text(),
                                  QStringLiteral("复制成功(2)"), 4000);
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::button(w, "copyButton")->text(),
                                  QStringLiteral("复制成功(1)"), 4000);
        QVERIFY(!testsupport::button(w, "copyButton")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::button(w, "copyButton")->text(),
                                  QStringLiteral("复制地址"), 4000);
        QVERIFY(testsupport::button(w, "copyButton")->isEnabled());
        QVERIFY(desktop::script::messages().isEmpty());
    }

    void closingTheWindowDuringTheCountdown() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "a|http://h/1\r\n"));
        // Created on the heap so that it can be destroyed in the middle of the countdown, before
        // the test ends.
        auto* w = new MainWindow;
        showAndSelect(*w, 0);
        QTest::mouseClick(testsupport::button(*w, "copyButton"), Qt::LeftButton);
        QCOMPARE(testsupport::button(*w, "copyButton")->text(), QStringLiteral("复制成功(3)"));
        w->close();
        delete w;
        // Events go on running after the window is gone, which gives a countdown step left pending
        // the chance to show itself.
        QTest::qWait(1200);
        QCOMPARE(desktop::script::clipboard(), QStringList{"http://h/1"});
    }

    void animationAddress_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("usual") << QByteArray("http://h/avatar/1234.html")
                               << QByteArray("http://h/api/avatar/1234.swf");
        // Five bytes or fewer leave nothing in front of the new ending.
        QTest::newRow("five bytes") << QByteArray("abcde") << QByteArray(".swf");
        QTest::newRow("fewer") << QByteArray("ab") << QByteArray(".swf");
        QTest::newRow("empty") << QByteArray() << QByteArray(".swf");
        QTest::newRow("no /avatar/")
            << QByteArray("http://h/x/1.html") << QByteArray("http://h/x/1.swf");
        // The two matches share a slash, and /api is inserted only once, before the first.
        QTest::newRow("two /avatar/") << QByteArray("http://h/avatar/avatar/1.html")
                                      << QByteArray("http://h/api/avatar/avatar/1.swf");
        QTest::newRow("case counts")
            << QByteArray("http://h/Avatar/1.html") << QByteArray("http://h/Avatar/1.swf");
        QTest::newRow("/avatar/ only in the dropped bytes")
            << QByteArray("http://h/avatar/") << QByteArray("http://h/av.swf");
        // Bytes are cut, not characters.
        QTest::newRow("cut inside a character")
            << (g("http://h/avatar/纸娃娃")) << QByteArray("http://h/api/avatar/\xD6.swf");
    }
    void animationAddress() {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, expected);
        // The colons reach the free function, which the test method of the same name hides.
        QCOMPARE(::animationAddress(address), expected);
    }

    void openCommands_data() {
        // Holds the object name of the action, which is how the test finds it. The main menu and
        // the pop-up menu have separate actions, and both must open the same address.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("opened");
        const QString page = QStringLiteral("http://h/avatar/纸娃娃.html");
        const QString animation = QStringLiteral("http://h/api/avatar/纸娃娃.swf");
        QTest::newRow("打开地址") << "打开地址" << page;
        QTest::newRow("pop-up 地址") << "地址" << page;
        QTest::newRow("打开动画地址") << "打开动画地址" << animation;
        QTest::newRow("pop-up 动画地址") << "动画地址" << animation;
    }
    void openCommands() {
        QFETCH(QString, item);
        QFETCH(QString, opened);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), g("n|http://h/avatar/纸娃娃.html\r\n")));
        MainWindow w;
        showAndSelect(w, 0);
        w.findChild<QAction*>(item)->trigger();
        QCOMPARE(desktop::script::opened(), QStringList{opened});
        QVERIFY(desktop::script::messages().isEmpty());
    }

    // An address longer than a command can take as its argument is not
    // handed over in silence: the user is told.
    void anAddressTooLongToOpenIsSaid() {
        testsupport::RunDirectory run;
        // The address is a little over three million bytes long. It still loads as an ordinary
        // record and can be selected; only opening it is refused.
        QVERIFY(
            writeBytes(dataFile(run), "n|http://h/?" + QByteArray(3 * 1024 * 1024, 'a') + "\r\n"));
        MainWindow w;
        showAndSelect(w, 0);
        w.findChild<QAction*>(QStringLiteral("打开地址"))->trigger();
        // Nothing may be opened, not even a shortened address, and the user gets exactly one
        // message.
        QVERIFY(desktop::script::opened().isEmpty());
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages()[0].text, QStringLiteral("网址过长，无法打开。"));
    }
};

QTEST_MAIN(TestRecordCommands)
#include "test_recordcommands.moc"
