/*
 * Drives a shown list widget with synthetic keys, clicks and wheel turns and checks what reaches
 * the book behind it, then checks how a book is loaded from its file and changed. The list cases
 * build a ShownList, act on its view, and read the outcome from the book's selection and the
 * list's top row; a spy on selectedByUser tells the user's choices from changes made by code. The
 * loading cases need an order: the run directory first, then the data file, then
 * PrefetchRecordBook where it is used, and LoadRecordBook last.
 */
#include "core/recordbook.h"
#include "recordbook/recordlistbox.h"
#include "support/guisupport.h"
#include "support/testsupport.h"

#include <QClipboard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// A shown list over a book of `rows` records "n0", "n1", ...
struct ShownList {
    // Every record gets the address "u", so rows differ by name alone: ShownList(3) holds n0, n1
    // and n2.
    explicit ShownList(int rows) {
        for (int i = 0; i < rows; ++i)
            book.append("n" + QByteArray::number(i), "u");
        list.setBook(&book);
        list.resize(208, 221);
        list.show();
    }
    // Takes the row's rectangle in viewport coordinates, so a row cut off at the upper or lower
    // edge counts as not visible.
    bool rowIsFullyVisible(int row) const {
        return list.viewport()->rect().contains(list.visualRect(list.model()->index(row, 0)));
    }
    // Declared before the list, because members are destroyed in reverse order: the list, which
    // holds a pointer to the book, has to go first.
    RecordBook book;
    RecordListBox list;
};

// Builds file text with numbered names and addresses: numberedBook(2) gives "n0|u0", CR LF,
// "n1|u1", CR LF. Zero records give an empty array.
QByteArray numberedBook(int records) {
    QByteArray content;
    for (int i = 0; i < records; ++i)
        content += "n" + QByteArray::number(i) + "|u" + QByteArray::number(i) + "\r\n";
    return content;
}

} // namespace

class TestRecordListBox : public QObject {
    Q_OBJECT
private slots:
    void keysMoveTheSelection_data() {
        QTest::addColumn<int>("start"); // -1: nothing selected
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        QTest::newRow("down from none") << -1 << int(Qt::Key_Down) << 0;
        QTest::newRow("down") << 5 << int(Qt::Key_Down) << 6;
        QTest::newRow("up") << 5 << int(Qt::Key_Up) << 4;
        QTest::newRow("up at the top stays") << 0 << int(Qt::Key_Up) << 0;
        QTest::newRow("down at the end stays") << 999 << int(Qt::Key_Down) << 999;
        QTest::newRow("end") << 3 << int(Qt::Key_End) << 999;
        QTest::newRow("home") << 500 << int(Qt::Key_Home) << 0;
        // A page is at least 4 rows here, as pageDownMovesByTheRowsOnShow checks, so 3 - 4 falls
        // below 0 and stops at 0, and 995 + 4 already reaches the last row, 999.
        QTest::newRow("page up near the top") << 3 << int(Qt::Key_PageUp) << 0;
        QTest::newRow("page down near the end") << 995 << int(Qt::Key_PageDown) << 999;
    }
    void keysMoveTheSelection() {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, expected);
        ShownList shown(1000);
        RecordListBox& list = shown.list;
        // Set before the spy exists. The selection made here is only the starting point and must
        // not be mixed up with the key's effect.
        shown.book.setSelectedIndex(start);
        QSignalSpy byUser(&shown.book, &RecordBook::selectedByUser);
        QTest::keyClick(&list, Qt::Key(key));
        QCOMPARE(shown.book.selectedIndex(), expected);
        // A key that cannot move the selection must stay silent: Up on row 0 leaves row 0 and
        // emits nothing, while Down from 5 to 6 emits once.
        QCOMPARE(byUser.size(), start == expected ? 0 : 1);
        QVERIFY(shown.rowIsFullyVisible(expected));
    }

    void theUserCannotClearTheSelection() {
        ShownList shown(10);
        RecordListBox& list = shown.list;
        // Item views take mouse events on their viewport, and visualRect uses the viewport's
        // coordinates, so the point can be passed on unchanged.
        const QPoint third = list.visualRect(list.model()->index(2, 0)).center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, third);
        QCOMPARE(shown.book.selectedIndex(), 2);
        // Ctrl+click and Ctrl+Space are the usual ways to toggle a selected item off. The book has
        // to keep row 2 through both.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, third);
        QCOMPARE(shown.book.selectedIndex(), 2);
        QTest::keyClick(&list, Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(shown.book.selectedIndex(), 2);
        // Below the last row: nothing changes either.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(5, list.viewport()->height() - 2));
        QCOMPARE(shown.book.selectedIndex(), 2);
    }

    // Copying belongs to the window ("复制地址", Ctrl+C): the list's own copy
    // of the item's text must never run, on any of the keys the toolkit
    // copies with here (Ctrl+C, Ctrl+Insert, and under X11 F16, the Copy key
    // of Sun keyboards), whatever the selection.
    void copyKeysNeverCopyTheItem_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<int>("selected"); // -1: only a current row, as after Tab
        for (int selected : {-1, 2}) {
            const QString state = selected < 0 ? " on the current row" : " on a selected row";
            // The bindings depend on the platform, so the rows come from the toolkit's own list,
            // and each row name carries the key and the state to stay unique.
            for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Copy))
                QTest::newRow(qPrintable(keys.toString() + state)) << keys << selected;
        }
    }
    void copyKeysNeverCopyTheItem() {
        QFETCH(QKeySequence, keys);
        QFETCH(int, selected);
        ShownList shown(5);
        RecordListBox& list = shown.list;
        // NoUpdate moves the current row without selecting it, so the book still reports -1
        // although the list has a current item.
        if (selected >= 0)
            testsupport::clickRow(&list, selected);
        else
            list.selectionModel()->setCurrentIndex(list.model()->index(0, 0),
                                                   QItemSelectionModel::NoUpdate);
        QCOMPARE(shown.book.selectedIndex(), selected);
        // Without a current item there would be no text to copy, and the clipboard check below
        // would prove nothing.
        QVERIFY(list.currentIndex().isValid());
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("held before"));
        testsupport::pressKeys(&list, keys);
        QCOMPARE(clipboard->text(), QStringLiteral("held before"));
        QCOMPARE(shown.book.selectedIndex(), selected);
    }

    void pageDownMovesByTheRowsOnShow() {
        ShownList shown(1000);
        RecordListBox& list = shown.list;
        // Integer division drops a row that is only partly on show, so the page counts whole rows.
        const int page = list.viewport()->height() / list.rowHeight();
        QVERIFY(page > 3);
        shown.book.setSelectedIndex(10);
        QTest::keyClick(&list, Qt::Key_PageDown);
        QCOMPARE(shown.book.selectedIndex(), 10 + page);
        QVERIFY(shown.rowIsFullyVisible(10 + page));
    }

    void clickAndDoubleClickTheRowUnderThePointer() {
        ShownList shown(200);
        RecordListBox& list = shown.list;
        list.verticalScrollBar()->setValue(40);
        QCOMPARE(list.topRow(), 40);
        QSignalSpy byUser(&shown.book, &RecordBook::selectedByUser);
        QSignalSpy doubled(&list, &QAbstractItemView::doubleClicked);
        // The middle of the third row on show. With row 40 at the top, that is record 40 + 2 = 42.
        const QPoint third(20, 2 * list.rowHeight() + list.rowHeight() / 2);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, third);
        QCOMPARE(shown.book.selectedIndex(), 42);
        QCOMPARE(byUser.size(), 1);
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, third);
        QCOMPARE(doubled.size(), 1);
        QCOMPARE(doubled.first().first().toModelIndex().row(), 42);
    }

    void rowsAreUniformAndFillTheWidth() {
        ShownList shown(50);
        RecordListBox& list = shown.list;
        const QRect first = list.visualRect(list.model()->index(0, 0));
        const QRect fifth = list.visualRect(list.model()->index(4, 0));
        QCOMPARE(first.width(), list.viewport()->width());
        // Rows lie without gaps from y = 0 in an unscrolled list, so the fifth starts at exactly
        // four row heights.
        QCOMPARE(fifth.top(), 4 * first.height());
        QCOMPARE(list.indexAt(fifth.center()).row(), 4);
        QVERIFY(!list.indexAt(QPoint(5, -1)).isValid());
        QVERIFY(list.visualRect(QModelIndex()).isNull());
    }

    void programChangesScrollButDoNotSignal() {
        ShownList shown(1000);
        RecordListBox& list = shown.list;
        QSignalSpy byUser(&shown.book, &RecordBook::selectedByUser);
        shown.book.setSelectedIndex(700);
        QVERIFY(shown.rowIsFullyVisible(700));
        // Removes the selected row itself, then puts a row in front of all others. Both can shift
        // the selection, yet neither is a choice by the user.
        shown.book.remove(700);
        shown.book.insert(0, "first", "u");
        QCOMPARE(byUser.size(), 0);
        shown.book.setSelectedIndex(-1);
        QCOMPARE(shown.book.selectedIndex(), -1);
        QCOMPARE(byUser.size(), 0);
    }

    void removingRowsAtTheEndKeepsTheViewFilled() {
        ShownList shown(100);
        RecordListBox& list = shown.list;
        QTest::keyClick(&list, Qt::Key_End);
        const int top = list.topRow();
        QVERIFY(top > 0);
        for (int i = 0; i < 5; ++i)
            shown.book.remove(shown.book.count() - 1);
        // Each removal takes one row from the end of a list scrolled fully down, so the top row
        // moves up by one each time. Of 100 rows 95 are left, and the last is 94.
        QCOMPARE(list.topRow(), top - 5);
        QVERIFY(shown.rowIsFullyVisible(94));
        shown.book.clear();
        QCOMPARE(list.topRow(), 0);
        QCOMPARE(list.verticalScrollBar()->maximum(), 0);
    }

    void wheelScrollsWholeRows() {
        ShownList shown(100);
        RecordListBox& list = shown.list;
        const QPoint at = list.viewport()->rect().center();
        // An angle delta of -120 is one notch of a common wheel, turned to scroll down.
        QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list.viewport(), &wheel);
        // The step is read from the application, since the number of lines for one notch is a
        // setting.
        QCOMPARE(list.topRow(), QApplication::wheelScrollLines());
    }

    void bookLoadsWhatWasPrefetched() {
        testsupport::RunDirectory run;
        const QByteArray content = numberedBook(3000);
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), content));
        // Has to follow the writing of the file, or there would be nothing to read ahead.
        PrefetchRecordBook();
        RecordBook book;
        LoadRecordBook(book);
        QCOMPARE(book.count(), 3000);
        QCOMPARE(book.name(2999), QByteArray("n2999"));
        QCOMPARE(book.address(0), QByteArray("u0"));
    }

    void loadedBookKeepsEveryTextThroughChanges() {
        testsupport::RunDirectory run;
        // No bar, a GBK second byte 0x7C before the bar, two bars, empty parts.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"),
                           "plain\r\n\x81\x7Cn|a\r\nx|y|z\r\n|only\r\nname|\r\n"));
        RecordBook book;
        LoadRecordBook(book);
        // The first real bar splits a line, and later bars stay in the address. A line without a
        // bar is all address, and the byte 7C after 81 is half of a character, so the split comes
        // after the "n".
        QList<Record> expected{
            {"", "plain"}, {"\x81\x7Cn", "a"}, {"x", "y|z"}, {"", "only"}, {"name", ""}};
        QCOMPARE(book.records(), expected);
        // Names and addresses change one by one; the rest stays as in the file.
        book.setName(1, "renamed");
        expected[1].name = "renamed";
        QCOMPARE(book.records(), expected);
        book.setAddress(4, "http://h/4");
        expected[4].address = "http://h/4";
        QCOMPARE(book.records(), expected);
        book.insert(0, "new", "http://h/0");
        expected.insert(0, {"new", "http://h/0"});
        // After the insert at 0 every old index is one higher, so 3 is now the record "x" and
        // "renamed" sits at 2.
        book.remove(3);
        expected.remove(3);
        QCOMPARE(book.records(), expected);
        QCOMPARE(book.index(2, 0).data().toString(), QStringLiteral("renamed"));
    }

    void bookIsReadAgainWhenTheFileChangedAfterThePrefetch_data() {
        QTest::addColumn<QByteArray>("before"); // empty: no file
        QTest::addColumn<QByteArray>("after");  // empty: deleted
        QTest::addColumn<bool>("atomically");
        QTest::newRow("replaced") << numberedBook(3000) << QByteArray("new|1\r\n") << true;
        QTest::newRow("written over in place") << numberedBook(3000) << numberedBook(2) << false;
        QTest::newRow("created") << QByteArray() << QByteArray("new|1\r\n") << false;
        QTest::newRow("deleted") << numberedBook(3000) << QByteArray() << false;
    }
    void bookIsReadAgainWhenTheFileChangedAfterThePrefetch() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(bool, atomically);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        // An empty `before` means that no file exists at the time of the prefetch, which is not
        // the same as an empty file.
        if (!before.isEmpty())
            QVERIFY(writeBytes(file, before));
        PrefetchRecordBook();
        // Most likely read by now, so the change comes after the read.
        QThread::msleep(100);
        if (after.isEmpty())
            QVERIFY(QFile::remove(file));
        else if (atomically)
            QVERIFY(ReplaceFileAtomically(file, after));
        else
            QVERIFY(writeBytes(file, after));
        RecordBook book;
        LoadRecordBook(book);
        // The expected records come from parsing the new bytes, so records of the prefetched
        // content would show up as a difference.
        QCOMPARE(book.records(), ParseRecordFile(after));
        QCOMPARE(readBytes(file), after);
    }
};

QTEST_MAIN(TestRecordListBox)
#include "test_recordlistbox.moc"
