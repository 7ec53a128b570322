/*
 * Drives a list widget over a record collection with real key, mouse, wheel and menu events and
 * with accessibility calls, then checks the outcome. Each test builds its own ShownList, so no
 * book or view state carries over from one to the next. Input goes in through the list or its
 * viewport, and the result is mostly read back from the book, which keeps the selected index and
 * emits selectedByUser. Signal spies separate what the user did from what the program did: a
 * change made through the book must move the view but leave the spy at zero. The later tests look
 * at the same widget through its QAccessibleInterface, as a screen reader would.
 */
#include "core/collection/recordbook.h"
#include "core/files/safefile.h"
#include "recordlist/recordlistaccessible.h"
#include "recordlist/recordlistbox.h"
#include "support/guisupport.h"
#include "support/testsupport.h"
#include "text/gbktext.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

// A shown list over a book of `rows` records "n0", "n1", ...
struct ShownList {
    // Rows are appended before the list gets the book, so a test starts with a filled model and an
    // already laid out view.
    explicit ShownList(int rows) {
        for (int i = 0; i < rows; ++i)
            book.append("n" + QByteArray::number(i), "u");
        // The list gets the book's own selection along with the book. That is why tests can press
        // keys on the list and read the result from book.selectedIndex().
        list.setBook(&book, book.selection());
        // The fixed size decides how many rows fit. Paging tests need more than three whole rows
        // on show, so a smaller height would break them.
        list.resize(208, 221);
        list.show();
    }
    // True only if the whole row lies inside the viewport; a row cut off at the top or bottom edge
    // counts as not visible.
    bool rowIsFullyVisible(int row) const {
        return list.viewport()->rect().contains(list.visualRect(list.model()->index(row, 0)));
    }
    // Declared before the list so that it is destroyed after it: the list holds a pointer to this
    // book.
    RecordBook book;
    RecordListBox list;
};

// Qt creates the interface on the first query and keeps it in its own cache, so callers must not
// delete the result.
QAccessibleInterface* accessibleOf(QWidget& widget) {
    return QAccessible::queryAccessibleInterface(&widget);
}

} // namespace

class TestRecordListBox : public QObject {
    Q_OBJECT
private slots:
    // All rows run against a list of 1000 records, so 999 is the last valid index.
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
        // A page is more than three rows, so going up from row 3 would pass the top and has to
        // stop at 0.
        QTest::newRow("page up near the top") << 3 << int(Qt::Key_PageUp) << 0;
        // Only four rows lie below 995. A page is at least four, so the move ends on 999 whatever
        // the exact page size.
        QTest::newRow("page down near the end") << 995 << int(Qt::Key_PageDown) << 999;
    }
    void keysMoveTheSelection() {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, expected);
        ShownList shown(1000);
        RecordListBox& list = shown.list;
        // Set before the spy exists, so that only the key press can be counted.
        shown.book.setSelectedIndex(start);
        QSignalSpy byUser(&shown.book, &RecordBook::selectedByUser);
        QTest::keyClick(&list, Qt::Key(key));
        QCOMPARE(shown.book.selectedIndex(), expected);
        // A key that cannot move the selection, such as Up on row 0, must stay silent; a real move
        // is reported exactly once, even when it skips hundreds of rows.
        QCOMPARE(byUser.size(), start == expected ? 0 : 1);
        QVERIFY(shown.rowIsFullyVisible(expected));
    }

    void theUserCannotClearTheSelection() {
        ShownList shown(10);
        RecordListBox& list = shown.list;
        // visualRect answers in viewport coordinates, so the clicks below go to the viewport and
        // not to the list itself.
        const QPoint third = list.visualRect(list.model()->index(2, 0)).center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, third);
        QCOMPARE(shown.book.selectedIndex(), 2);
        // In Qt's item views Ctrl+click on a selected row normally toggles it off. Here the row
        // has to stay selected.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, third);
        QCOMPARE(shown.book.selectedIndex(), 2);
        // Ctrl+Space is the keyboard form of the same toggle.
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
            // The bindings come from the platform the test runs on, so the number of data rows
            // varies. The state suffix keeps the row names distinct between the two passes.
            for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::Copy))
                QTest::newRow(qPrintable(keys.toString() + state)) << keys << selected;
        }
    }
    void copyKeysNeverCopyTheItem() {
        QFETCH(QKeySequence, keys);
        QFETCH(int, selected);
        ShownList shown(5);
        RecordListBox& list = shown.list;
        // With -1 only the current index is moved. NoUpdate leaves the selection alone, so the
        // book still reports nothing selected.
        if (selected >= 0)
            testsupport::clickRow(&list, selected);
        else
            list.selectionModel()->setCurrentIndex(list.model()->index(0, 0),
                                                   QItemSelectionModel::NoUpdate);
        QCOMPARE(shown.book.selectedIndex(), selected);
        // Qt's built-in copy takes the text of the current item, so without a valid current index
        // the test would pass without proving anything.
        QVERIFY(list.currentIndex().isValid());
        QClipboard* clipboard = QGuiApplication::clipboard();
        // A known text put in first shows any overwrite by the key press.
        clipboard->setText(QStringLiteral("held before"));
        testsupport::pressKeys(&list, keys);
        QCOMPARE(clipboard->text(), QStringLiteral("held before"));
        QCOMPARE(shown.book.selectedIndex(), selected);
    }

    void pageDownMovesByTheRowsOnShow() {
        ShownList shown(1000);
        RecordListBox& list = shown.list;
        // Integer division counts whole rows only. If 11 rows fit, Page Down from row 10 must land
        // on row 21.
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
        // The scroll bar counts in rows, not pixels: value 40 puts row 40 at the top.
        QCOMPARE(list.topRow(), 40);
        QSignalSpy byUser(&shown.book, &RecordBook::selectedByUser);
        QSignalSpy doubled(&list, &QAbstractItemView::doubleClicked);
        // Two and a half row heights down is the middle of the third row on show, which is row 40
        // + 2 = 42 after the scroll.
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
        // Holds only if the rows have equal heights with no spacing between them and the first one
        // starts at y = 0.
        QCOMPARE(fifth.top(), 4 * first.height());
        QCOMPARE(list.indexAt(fifth.center()).row(), 4);
        QVERIFY(!list.indexAt(QPoint(5, -1)).isValid());
        QVERIFY(list.visualRect(QModelIndex()).isNull());
    }

    void programChangesScrollButDoNotSignal() {
        ShownList shown(1000);
        QSignalSpy byUser(&shown.book, &RecordBook::selectedByUser);
        shown.book.setSelectedIndex(700);
        QVERIFY(shown.rowIsFullyVisible(700));
        // Removing the selected record and then inserting above it both disturb the selection
        // without any user input, so neither may emit selectedByUser.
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
        // End left the view at the bottom. With five rows fewer the top must move up by five, or
        // blank space would show below row 94, the new last row.
        QCOMPARE(list.topRow(), top - 5);
        QVERIFY(shown.rowIsFullyVisible(94));
        shown.book.clear();
        QCOMPARE(list.topRow(), 0);
        // An empty book leaves nothing to scroll, so the range must collapse along with the
        // position.
        QCOMPARE(list.verticalScrollBar()->maximum(), 0);
    }

    void wheelScrollsWholeRows() {
        ShownList shown(100);
        RecordListBox& list = shown.list;
        const QPoint at = list.viewport()->rect().center();
        // An angle delta of -120 is one notch of a common wheel towards the user; the pixel delta
        // is left empty so that the angle counts.
        QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list.viewport(), &wheel);
        // Compared with the application's setting, not a fixed number, because the lines per notch
        // can differ between systems.
        QCOMPARE(list.topRow(), QApplication::wheelScrollLines());
    }

    // A screen reader reads the list as a list of the records: one item per
    // record, named by its name as shown, at its row.
    void screenReaderReadsOneItemPerRecord() {
        ShownList shown(3);
        // The name is stored as GBK bytes. The markup in it must reach the client as literal
        // characters, not as formatting.
        shown.book.setName(1, gbk::fromUtf8("乙 <b>记录</b>"));
        QAccessibleInterface* list = accessibleOf(shown.list);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), 3);
        const QStringList names = {"n0", QStringLiteral("乙 <b>记录</b>"), "n2"};
        for (int row = 0; row < 3; ++row) {
            QAccessibleInterface* item = list->child(row);
            QVERIFY(item && item->isValid());
            QCOMPARE(item->role(), QAccessible::ListItem);
            QCOMPARE(item->text(QAccessible::Name), names[row]);
            QCOMPARE(item->parent(), list);
            QCOMPARE(list->indexOfChild(item), row);
            QCOMPARE(item->tableCellInterface()->rowIndex(), row);
            // Made once, then the same item each time.
            QCOMPARE(list->child(row), item);
        }
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), 1);
        QCOMPARE(table->cellAt(2, 0), list->child(2));
        // There is a single column, so column 1 is already out of range and gives null, as do rows
        // 3 and -1 below.
        QCOMPARE(table->cellAt(2, 1), nullptr);
        QCOMPARE(list->child(3), nullptr);
        QCOMPARE(list->child(-1), nullptr);
        // An item at the point on the screen, as a pointer would find it.
        const QRect second = list->child(1)->rect();
        // Both rect() and childAt() work in screen coordinates, so the centre can be passed on
        // without mapping.
        QCOMPARE(list->childAt(second.center().x(), second.center().y()), list->child(1));
    }

    void itemStatesFollowTheSelectionFocusAndView() {
        ShownList shown(1000);
        RecordListBox& view = shown.list;
        shown.book.setSelectedIndex(2);
        QAccessibleInterface* list = accessibleOf(view);
        const QAccessible::State selected = list->child(2)->state();
        QVERIFY(selected.selected && selected.selectable && selected.focusable);
        QVERIFY(!selected.offscreen && !selected.focused);
        QVERIFY(!list->child(3)->state().selected);
        QVERIFY(list->child(3)->state().selectable);
        QCOMPARE(list->tableInterface()->selectedRows(), QList<int>{2});
        QCOMPARE(list->tableInterface()->selectedCells(), QList{list->child(2)});
        QVERIFY(list->tableInterface()->isRowSelected(2));
        QVERIFY(!list->tableInterface()->isRowSelected(3));
        // The view stands near row 2, so the last of the 1000 rows is outside the viewport
        // although its item can still be asked for.
        QVERIFY(list->child(999)->state().offscreen);

        view.activateWindow();
        // A widget gets keyboard focus only in an active window, and activation arrives
        // asynchronously, so the focus checks have to wait for it.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setFocus();
        QTRY_VERIFY(view.hasFocus());
        QVERIFY(list->child(2)->state().focused);
        QCOMPARE(list->focusChild(), list->child(2));

        // Nothing selected: no item says so.
        shown.book.setSelectedIndex(-1);
        QVERIFY(!list->child(2)->state().selected);
        QCOMPARE(list->tableInterface()->selectedRowCount(), 0);
    }

    // Selecting a record through the client does what a click does: the book
    // tells of a selection by the user, and the row comes into view. It is
    // done once the client's call has returned.
    void clientSelectsARecordAsAClickDoes_data() {
        QTest::addColumn<bool>("byAction");
        QTest::newRow("table's row selection") << false;
        QTest::newRow("item's action") << true;
    }
    void clientSelectsARecordAsAClickDoes() {
        QFETCH(bool, byAction);
        ShownList shown(1000);
        shown.book.setSelectedIndex(3);
        QSignalSpy byUser(&shown.book, &RecordBook::selectedByUser);
        QAccessibleInterface* list = accessibleOf(shown.list);
        if (byAction) {
            QAccessibleActionInterface* actions = list->child(700)->actionInterface();
            QVERIFY(actions);
            QCOMPARE(actions->actionNames(),
                     QStringList{QAccessibleActionInterface::toggleAction()});
            actions->doAction(QAccessibleActionInterface::toggleAction());
        } else {
            QVERIFY(list->tableInterface()->selectRow(700));
        }
        // Still the old row: the request is only carried out later from the event loop, which
        // QTRY_COMPARE keeps running until the change arrives.
        QCOMPARE(shown.book.selectedIndex(), 3);
        QTRY_COMPARE(shown.book.selectedIndex(), 700);
        QCOMPARE(byUser.size(), 1);
        QVERIFY(shown.rowIsFullyVisible(700));
        QVERIFY(list->child(700)->state().selected);

        // The selection is never cleared, and rows that are not there are
        // not selected.
        QVERIFY(!list->tableInterface()->unselectRow(700));
        // The action is named toggle, but on the selected row it must not deselect.
        list->child(700)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(!list->tableInterface()->selectRow(1000));
        QVERIFY(!list->tableInterface()->selectRow(-1));
        // Because selections are applied late, checking at once would miss a wrongly queued one.
        // The wait gives it time to show.
        QTest::qWait(20);
        QCOMPARE(shown.book.selectedIndex(), 700);
        QCOMPARE(byUser.size(), 1);
    }

    // Items keep their records while rows are added and removed above them;
    // the item of a removed record goes.
    void itemsKeepTheirRecordsThroughChanges() {
        ShownList shown(5);
        RecordBook& book = shown.book;
        QAccessibleInterface* list = accessibleOf(shown.list);
        QAccessibleInterface* third = list->child(3);
        // The id is kept because the pointer may not be used once its record is removed; looking
        // up the id then tells whether the item is gone.
        const QAccessible::Id thirdId = QAccessible::uniqueId(third);
        QAccessibleInterface* last = list->child(4);

        book.insert(1, "new", "u");
        QCOMPARE(list->childCount(), 6);
        // The order is now n0, new, n1, n2, n3, n4, so the item of n3 has moved from row 3 to row
        // 4 and must be the same object.
        QCOMPARE(list->child(4), third);
        QCOMPARE(list->indexOfChild(third), 4);
        QCOMPARE(third->text(QAccessible::Name), QStringLiteral("n3"));
        QCOMPARE(list->child(1)->text(QAccessible::Name), QStringLiteral("new"));

        book.remove(0);
        QCOMPARE(list->child(3), third);
        QCOMPARE(list->child(4), last);

        // After n0 went, row 3 holds n3. Removing it moves n4 up from row 4 to row 3.
        book.remove(3);
        QCOMPARE(QAccessible::accessibleInterface(thirdId), nullptr);
        QCOMPARE(list->child(3), last);
        QCOMPARE(last->text(QAccessible::Name), QStringLiteral("n4"));

        book.setName(3, "renamed");
        QCOMPARE(last->text(QAccessible::Name), QStringLiteral("renamed"));
        QVERIFY(book.moveRecord(3, 0));
        // The item is fetched afresh by row after the move, so this checks the name at the new
        // place and not that the item object survived.
        QCOMPARE(list->child(0)->text(QAccessible::Name), QStringLiteral("renamed"));
        QCOMPARE(list->indexOfChild(list->child(0)), 0);

        book.clear();
        QCOMPARE(list->childCount(), 0);
        QCOMPARE(list->child(0), nullptr);
    }

    // Without a screen reader no item is made, whatever the user does: a
    // book of any size costs what it did.
    void withoutAClientNoItemIsMade() {
        // The test means something only while no accessibility client is active.
        QVERIFY(!QAccessible::isActive());
        ShownList shown(1000);
        RecordListBox& view = shown.list;
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_PageDown);
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        view.verticalScrollBar()->setValue(500);
        shown.book.insert(0, "new", "u");
        shown.book.remove(1);
        shown.book.setName(0, "renamed");
        // Lets work queued by the steps above run before the items are counted.
        QCoreApplication::processEvents();
        // Asked for only after all the user actions. The cast is needed because madeItemCount() is
        // not part of Qt's interface.
        auto* list = dynamic_cast<RecordListAccessible*>(accessibleOf(view));
        QVERIFY(list);
        QCOMPARE(list->madeItemCount(), 0);
    }

    // The menu key and Shift+F10 ask for the record menu below the current
    // row, as the right button does; the mouse's own menu event does not.
    void menuKeysAskForTheRecordMenu() {
        ShownList shown(50);
        RecordListBox& view = shown.list;
        shown.book.setSelectedIndex(30);
        QSignalSpy menu(&view, &RecordListBox::rightButtonPressed);
        // The row's bottom left corner in screen coordinates, taken after selecting row 30 has
        // scrolled it into view.
        const QPoint below =
            view.viewport()->mapToGlobal(view.visualRect(shown.book.index(30)).bottomLeft());
        QTest::keyClick(&view, Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(menu.size(), 1);
        QCOMPARE(menu.at(0).at(0).toPoint(), below);
        // The event's own position is deliberately elsewhere, at (5, 5): a menu asked for by
        // keyboard must open at the row, not at the point the event carries.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                              view.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&view, &key);
        QCOMPARE(menu.size(), 2);
        QCOMPARE(menu.at(1).at(0).toPoint(), below);
        QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(5, 5),
                                view.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&view, &mouse);
        // Still 2, so the mouse's menu event added no request of its own.
        QCOMPARE(menu.size(), 2);
        QCOMPARE(shown.book.selectedIndex(), 30);
    }
};

// Supplies main() with a QApplication and runs the private slots, each once per row of its _data
// slot if it has one. The moc output is included below because the Q_OBJECT class is defined in
// this source file, not in a header.
QTEST_MAIN(TestRecordListBox)
#include "test_recordlistbox.moc"
