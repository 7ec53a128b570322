/*
 * Sends mouse and help events to the main window and checks what pops up or moves: the edit, open
 * and header menus, the tooltips, and the window as it is dragged by its background. Each test
 * builds a MainWindow in a run directory of its own, shows it, and waits until it is exposed
 * before it relies on screen positions. Where records are needed, their file is written before the
 * window is built. Results are read back from the book's selection, the position of the popup or
 * window, and the scripted desktop's log of opened addresses. The _data slots supply the rows that
 * the slots of the same name fetch.
 */
#include "packages/recordpackages.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "windows/headerpicture.h"
#include "windows/mainwindow.h"
#include "windows/popups.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextDocument>
#include <QToolTip>
#include <QWindow>

#include <optional>

using testsupport::g;
using testsupport::writeBytes;

namespace {

// One record a line, name and address split by a bar. The addresses differ, so the one that gets
// opened tells which record a command acted on.
const QByteArray TwoRecords = "a|http://a.example/1\r\nb|http://b.example/2\r\n";

// Turns a menu into comparable text, one entry an action in menu order. A disabled delete item
// gives its text, a tab and "Del (off)"; an item without a key ends in the tab. Portable text
// keeps the key names independent of platform and language. shortcut() gives the first key alone,
// so the second key of an action does not show up here.
QStringList describe(const QList<QAction*>& actions) {
    QStringList list;
    for (QAction* a : actions)
        list << (a->isSeparator()
                     ? QStringLiteral("-")
                     : a->text() + u'\t' + a->shortcut().toString(QKeySequence::PortableText) +
                           (a->isEnabled() ? "" : " (off)"));
    return list;
}

// The edit menu as expected for TwoRecords in a window where no change has been made. The flag
// stands for a selected record: the items that act on one carry the suffix, while sorting and
// finding stay enabled without a selection.
QStringList editMenu(bool enabled) {
    const QString off = enabled ? QString() : QStringLiteral(" (off)");
    return {"修改记录\tCtrl+E" + off,
            "删除记录\tDel" + off,
            "-",
            "选中项上移\tCtrl+U" + off,
            "选中项下移\tCtrl+D" + off,
            "按名称排序\t", // two records
            "-",
            "复制地址\tCtrl+C" + off,
            "打开地址\tF1" + off,
            "打开动画地址\tF2" + off,
            "-",
            "查找…\tCtrl+F",
            "-",
            "撤销\tCtrl+Z (off)", // nothing done yet
            "重做\tCtrl+Y (off)"};
}

// `global` is where the pointer is on the screen; when omitted, the point
// under `local` as the widget now lies.
void sendMouse(QWidget* target, QEvent::Type type, const QPoint& local, Qt::MouseButton button,
               Qt::MouseButtons buttons, std::optional<QPoint> global = std::nullopt) {
    // The event carries both positions, and code that moves the window shifts what mapToGlobal
    // returns. A caller in the middle of a drag therefore passes the screen position itself.
    QMouseEvent event(type, local, global.value_or(target->mapToGlobal(local)), button, buttons,
                      Qt::NoModifier);
    // sendEvent delivers before it returns and does not take ownership, so an event on the stack
    // is enough.
    QCoreApplication::sendEvent(target, &event);
}

// What a tooltip shows: markup is rendered, plain text is shown as it is.
QString shownTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    // Rendering resolves tags and entities: an escaped &lt;b&gt; inside markup comes back as the
    // characters <b>, which is how the expected texts are written.
    document.setHtml(tip);
    return document.toPlainText();
}

// Popups can be stacked. Closing the active one makes the one beneath it active, so the loop ends
// when the call returns null.
void closePopups() {
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

} // namespace

// The tests share no window or file. In each of them the run directory is declared before the
// window, so the window is destroyed first, while its directory still exists.
class TestPopups : public QObject {
    Q_OBJECT
private slots:
    // Runs before every data row. The tests compare the whole list of opened addresses, so they
    // count on a log that starts empty.
    void init() { desktop::script::enable(); }
    // Runs after a failed row too, where a failing QVERIFY or QCOMPARE has returned early. A tip
    // left on screen would satisfy the next row's wait for a visible tip before its own had
    // appeared.
    void cleanup() {
        closePopups();
        QToolTip::hideText();
    }

    // -1 is the book's index for no selection. The press lands on row 1 in both rows, so it is
    // never on the selected record.
    void rightPressShowsEditMenuAndKeepsSelection_data() {
        QTest::addColumn<int>("selected");
        QTest::newRow("nothing selected") << -1;
        QTest::newRow("first record selected") << 0;
    }
    void rightPressShowsEditMenuAndKeepsSelection() {
        QFETCH(int, selected);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), TwoRecords));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The row with -1 clicks nothing and relies on a new window starting without a selection,
        // which the comparison after it confirms.
        if (selected >= 0)
            testsupport::clickRow(testsupport::nameList(w), selected);
        QCOMPARE(w.book().selectedIndex(), selected);

        // Right press on the second record, which is not selected.
        QWidget* viewport = testsupport::nameList(w)->viewport();
        // visualRect answers in viewport coordinates, so the press goes to the viewport and not to
        // the list around it.
        const QPoint at = testsupport::nameList(w)
                              ->visualRect(testsupport::nameList(w)->model()->index(1, 0))
                              .center();
        QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, at);
        QCOMPARE(w.book().selectedIndex(), selected);

        // The press has returned with the menu still open, so the menu has to be shown without an
        // event loop of its own; a blocking one would hang the test here.
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(popup);
        QCOMPARE(describe(popup->actions()), editMenu(selected >= 0));
        // The pointers are compared, so the popup has to hold the very actions of the menu bar's
        // edit menu. Copies with equal texts would fail.
        QCOMPARE(popup->actions(), testsupport::menu(w, "编辑")->actions());
        // The top left corner of the menu lies exactly at the pressed point.
        QCOMPARE(popup->pos(), viewport->mapToGlobal(at));

        // The item acts on the record selected before the press.
        QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier,
                          popup->actionGeometry(testsupport::menuItem(w, "打开地址")).center());
        QCOMPARE(w.book().selectedIndex(), selected);
        // Without a selection the item is disabled, so the click on it opens nothing and the log
        // stays empty.
        QCOMPARE(desktop::script::opened(),
                 selected >= 0 ? QStringList{"http://a.example/1"} : QStringList{});
    }

    // Opens the menu at two window places. The position has to be worked out from where the button
    // lies now; one remembered from the first place would be off by (140, 50) at the second.
    void openMenuSitsBelowTheButtonWhereverTheWindowIs() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), TwoRecords));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        testsupport::clickRow(testsupport::nameList(w), 1);

        // Null until the first pass stores the button's offset from the window's origin; the
        // second pass has to find the same offset.
        QPoint relative;
        for (const QPoint& place : {QPoint(10, 20), QPoint(150, 70)}) {
            w.move(place);
            // The window system may carry out a move later than the call, so the position is
            // polled before anything is derived from it.
            QTRY_COMPARE(w.pos(), place);
            // A y equal to the button's height is the first pixel row under it, so the menu
            // touches the button without covering it.
            const QPoint below =
                testsupport::button(w, "openButton")
                    ->mapToGlobal(QPoint(0, testsupport::button(w, "openButton")->height()));
            QCOMPARE(testsupport::child<RecordListPanel>(w)->openMenuPosition(), below);
            if (relative.isNull())
                relative = below - w.mapToGlobal(QPoint(0, 0));
            QCOMPARE(below - w.mapToGlobal(QPoint(0, 0)), relative);

            QTest::mouseClick(testsupport::button(w, "openButton"), Qt::LeftButton);
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // The comparison fails and returns if no menu or another one is open, so the next line
            // does not work on a null popup.
            QCOMPARE(popup, testsupport::menu(w, "打开项"));
            QCOMPARE(popup->pos(), below);
            // A menu still open would take the next pass's click on the button and just close.
            closePopups();
        }
    }

    // The mouse button travels as an int and is cast back at the click. The item column holds the
    // action's object name, not its text.
    void popupItemsTakeEitherButton_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("opened");
        QTest::newRow("left, 地址") << int(Qt::LeftButton) << "地址"
                                    << "http://b.example/2";
        QTest::newRow("right, 地址") << int(Qt::RightButton) << "地址"
                                     << "http://b.example/2";
        QTest::newRow("right, 动画地址") << int(Qt::RightButton) << "动画地址"
                                         << "http://b.exam.swf";
    }
    // Selects the second record, opens the menu from its button and clicks the middle of the item
    // with the row's mouse button. One click has to open exactly one address.
    void popupItemsTakeEitherButton() {
        QFETCH(int, button);
        QFETCH(QString, item);
        QFETCH(QString, opened);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), TwoRecords));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        testsupport::clickRow(testsupport::nameList(w), 1);
        QTest::mouseClick(testsupport::button(w, "openButton"), Qt::LeftButton);
        QMenu* popup = testsupport::menu(w, "打开项");
        QVERIFY(popup->isVisible());
        // findChild searches the menu's children, so the action must be owned by this menu and
        // named as the row says.
        QAction* action = popup->findChild<QAction*>(item);
        QVERIFY(action);
        QTest::mouseClick(popup, Qt::MouseButton(button), Qt::NoModifier,
                          popup->actionGeometry(action).center());
        QCOMPARE(desktop::script::opened(), QStringList{opened});
        // The menu may close a moment after the item has acted, so its disappearance is polled.
        QTRY_VERIFY(!popup->isVisible());
    }

    // An empty text means that the control has no tip. The line breaks are written as CR LF here
    // and turned into LF by the test.
    void tooltipTexts_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::newRow("addButton") << "addButton"
                                   << "新增一条记录\r\n快捷键:Ctrl+N";
        QTest::newRow("deleteButton") << "deleteButton"
                                      << "删除当前选中的记录\r\n快捷键:Del";
        QTest::newRow("editButton") << "editButton"
                                    << "编辑当前选中的记录\r\n快捷键:双击记录 或 Ctrl+E";
        QTest::newRow("copyButton") << "copyButton"
                                    << "复制当前选中记录的地址\r\n快捷键:Ctrl+C";
        QTest::newRow("openButton") << "openButton"
                                    << "打开当前选中记录的地址或动画地址\r\n"
                                       "快捷键:F1(打开地址)，F2(打开动画地址)";
        QTest::newRow("moveUpButton") << "moveUpButton"
                                      << "选中项上移\r\n快捷键:Ctrl+U";
        QTest::newRow("moveDownButton") << "moveDownButton"
                                        << "选中项下移\r\n快捷键:Ctrl+D";
        QTest::newRow("stepButton") << "stepButton"
                                    << "网页调整间距，点击可切换1/10/100像素";
        QTest::newRow("imageActionButton has none") << "imageActionButton"
                                                    << "";
        QTest::newRow("nameList has none") << "nameList"
                                           << "";
    }
    // Checks three places where the text appears: the accessible description, the tooltip property
    // after a move, and the tip on screen. No records are loaded, so deleteButton is disabled, and
    // its tip is expected all the same.
    void tooltipTexts() {
        QFETCH(QString, control);
        QFETCH(QString, text);
        testsupport::RunDirectory run;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // With this attribute tips also appear while the window is inactive, so they do not depend
        // on the test window having the focus.
        QVERIFY(w.testAttribute(Qt::WA_AlwaysShowToolTips));
        auto* widget = w.findChild<QWidget*>(control);
        QVERIFY(widget);

        QString lines = text;
        lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // A screen reader reads the tip as the description, the mouse never
        // near.
        QCOMPARE(widget->accessibleDescription(), lines);
        // A move sets the tip; moving on leaves that text as it is, never a
        // second copy of it.
        widget->setToolTip(QString());
        // The tip has just been emptied, so the text found now must have been set by this move.
        sendMouse(widget, QEvent::MouseMove, QPoint(3, 3), Qt::NoButton, Qt::NoButton);
        QCOMPARE(widget->toolTip(), lines);
        sendMouse(widget, QEvent::MouseMove, QPoint(4, 3), Qt::NoButton, Qt::NoButton);
        QCOMPARE(widget->toolTip(), lines);
        // For a control without a tip nothing would become visible, and the wait below would time
        // out.
        if (text.isEmpty())
            return;
        // Sent directly, which skips the hover delay before Qt would send it.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), widget->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(widget, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(shownTip(QToolTip::text()), lines);
    }

    // The shown text is name, full-width colon, address, so no selection leaves the colon by
    // itself. In the last row the name holds a tag and "&amp;", which must appear character by
    // character instead of being rendered.
    void statusBarTipFollowsTheSelection_data() {
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<int>("select");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing selected") << TwoRecords << -1 << "：";
        QTest::newRow("second record") << TwoRecords << 1 << "b：http://b.example/2";
        QTest::newRow("GBK name") << g("甲乙|http://c.example/\r\n") << 0
                                  << "甲乙：http://c.example/";
        QTest::newRow("markup and & shown literally")
            << QByteArray("<b>x</b> &amp; y|http://d.example/?a=1&b=<i>\r\n") << 0
            << "<b>x</b> &amp; y：http://d.example/?a=1&b=<i>";
    }
    // Shows the tip twice, before and after the selection is made, so a text that was built once
    // and kept would be caught.
    void statusBarTipFollowsTheSelection() {
        QFETCH(QByteArray, records);
        QFETCH(int, select);
        QFETCH(QString, shown);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), records));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // The tip is built when it is about to show, from the selection at
        // that moment; the status bar's parts pass the request up to it.
        auto showTipOver = [&w] {
            QLabel* part = testsupport::child<StatusBar>(w)->part(1);
            QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), part->mapToGlobal(QPoint(4, 4)));
            QCoreApplication::sendEvent(part, &help);
        };
        showTipOver();
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(shownTip(QToolTip::text()), QStringLiteral("："));
        // Hidden so that the second wait for a visible tip cannot be met by this first one.
        QToolTip::hideText();

        if (select >= 0)
            testsupport::clickRow(testsupport::nameList(w), select);
        // A screen reader reads the tip as the bar's description, current
        // without a mouse over the bar; the colon alone says nothing.
        const QString description = select >= 0 ? shown : QString();
        // Checked before the second help event, so the description has to follow the selection
        // itself and not the showing of a tip.
        QCOMPARE(
            testsupport::child<QWidget>(w, QStringLiteral("statusBar"))->accessibleDescription(),
            description);
        showTipOver();
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(shownTip(QToolTip::text()), shown);
        QCOMPARE(shownTip(testsupport::child<StatusBar>(w)->toolTip()), shown);
        // Showing the tip must leave the description alone; with nothing selected it stays empty
        // although the tip shows the colon.
        QCOMPARE(
            testsupport::child<QWidget>(w, QStringLiteral("statusBar"))->accessibleDescription(),
            description);
    }

    // The points are in the target's own coordinates. Buttons and the list do not drag the window,
    // and a disabled button does not count as background either.
    void leftPressDragsTheWindow_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("moves");
        QTest::newRow("header picture") << "headerPicture" << QPoint(100, 40) << true;
        QTest::newRow("preview picture") << "imageBox" << QPoint(20, 20) << true;
        QTest::newRow("placeholder") << "placeholderBox" << QPoint(20, 20) << true;
        QTest::newRow("window background") << "client" << QPoint(4, 4) << true;
        QTest::newRow("background between buttons") << "client" << QPoint(70, 110) << true;
        QTest::newRow("enabled button") << "addButton" << QPoint(5, 5) << false;
        QTest::newRow("disabled button") << "deleteButton" << QPoint(5, 5) << false;
        QTest::newRow("name list") << "nameList" << QPoint(50, 150) << false;
    }
    // Presses at a point, moves twice with the button held, releases, and compares the window's
    // position. Starting at (40, 30), the final offset (60, 35) gives (100, 65).
    void leftPressDragsTheWindow() {
        QFETCH(QString, target);
        QFETCH(QPoint, at);
        QFETCH(bool, moves);
        testsupport::RunDirectory run;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The test requires its target to be visible, so the row for the placeholder brings it up
        // first.
        if (target == "placeholderBox")
            testsupport::child<PreviewPanel>(w)->showPlaceholder();
        w.move(40, 30);
        QTRY_COMPARE(w.pos(), QPoint(40, 30));
        auto* widget = w.findChild<QWidget*>(target);
        QVERIFY(widget && widget->isVisible());
        QSignalSpy pictureSaw(testsupport::child<HeaderPicture>(w), &PictureBox::leftButtonPressed);
        auto* box = qobject_cast<PictureBox*>(widget);
        // A spy needs an object. For targets that are not picture boxes it watches the header
        // picture instead, which keeps the count check valid for every row.
        QSignalSpy boxSaw(box ? box : testsupport::child<HeaderPicture>(w),
                          &PictureBox::leftButtonPressed);

        // Events go where the pointer is; during a drag the pressed widget
        // keeps them.
        QWidget* receiver = widget->childAt(at) ? widget->childAt(at) : widget;
        const QPoint local = receiver->mapFrom(widget, at);
        // Taken once, before the drag. The later positions are offsets from this fixed screen
        // point, as a real pointer's would be, whatever the window does meanwhile.
        const QPoint screen = receiver->mapToGlobal(local);
        auto send = [&](QEvent::Type type, QPoint by, Qt::MouseButton button,
                        Qt::MouseButtons buttons) {
            // The local position is worked out anew for each event. If the window has already
            // followed by (25, 15), the pointer at offset (60, 35) is only (35, 20) from the
            // pressed point in the widget.
            sendMouse(receiver, type, receiver->mapFromGlobal(screen + by), button, buttons,
                      screen + by);
        };
        send(QEvent::MouseButtonPress, {}, Qt::LeftButton, Qt::LeftButton);
        // A move names no button as its cause; the held one appears in the last argument.
        send(QEvent::MouseMove, QPoint(25, 15), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, QPoint(60, 35), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, QPoint(60, 35), Qt::LeftButton, Qt::NoButton);
        // Both moves are offsets from the press and do not add up: a sum would put the window at
        // (125, 80).
        QTRY_COMPARE(w.pos(), moves ? QPoint(100, 65) : QPoint(40, 30));
        // The press never reaches a picture box.
        QCOMPARE(boxSaw.count(), 0);
        QCOMPARE(pictureSaw.count(), 0);

        // After the release the mouse moves freely again.
        send(QEvent::MouseMove, QPoint(90, 90), Qt::NoButton, Qt::NoButton);
        // The position is already the expected one, so polling would succeed at once. The pause
        // gives an unwanted late move time to happen.
        QTest::qWait(10);
        QCOMPARE(w.pos(), moves ? QPoint(100, 65) : QPoint(40, 30));
    }

    // The desktop is asked to move the window only once the pointer has
    // moved the drag distance with the button down: a click, however
    // quick, never leaves the window following the pointer.
    void theDesktopMovesTheWindowOnlyOnceItIsDragged_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QList<QPoint>>("moves"); // with the button down, then the release
        QTest::addColumn<bool>("asked");
        // The distance itself counts as a drag and one pixel less does not: with a distance of 10,
        // near is 9 and far is 10.
        const int near = QApplication::startDragDistance() - 1;
        const int far = QApplication::startDragDistance();
        for (const char* target : {"headerPicture", "client"}) {
            const QByteArray on = QByteArray(" on ") + target;
            QTest::newRow("a click" + on) << target << QList<QPoint>{} << false;
            // Each offset is measured from the press. With a distance of 10, going from (9, 0) to
            // (0, 9) covers more than that between two events, yet no point is 10 away from the
            // press, so no request may follow.
            QTest::newRow("a jitter" + on)
                << target << QList<QPoint>{{near, 0}, {0, near}, {-near, 0}} << false;
            QTest::newRow("a drag" + on) << target << QList<QPoint>{{1, 0}, {far, 0}} << true;
            // The offset is negative, so the distance has to be taken without its sign.
            QTest::newRow("a drag upwards" + on) << target << QList<QPoint>{{0, -far}} << true;
        }
    }
    // Replaces the call that hands the move to the desktop with a counter, then plays the row's
    // moves between press and release.
    void theDesktopMovesTheWindowOnlyOnceItIsDragged() {
        QFETCH(QString, target);
        QFETCH(QList<QPoint>, moves);
        QFETCH(bool, asked);
        testsupport::RunDirectory run;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.move(40, 30);
        QTRY_COMPARE(w.pos(), QPoint(40, 30));
        int moveRequests = 0;
        // Returning true says that the desktop has taken over, so the window must not move itself
        // as well; its position stays (40, 30) even for a drag.
        setSystemMove([&moveRequests](QWindow&) {
            ++moveRequests;
            return true; // the desktop moves it from here on
        });
        // Puts the default back on each way out, a failed check included. The counter is a local
        // captured by reference, so the replacement must not outlive this test.
        const auto desktopsOwn = qScopeGuard([] { setSystemMove({}); });
        QWidget* widget = w.findChild<QWidget*>(target);
        QVERIFY(widget);
        const QPoint at(4, 4);
        const QPoint screen = widget->mapToGlobal(at);
        auto send = [&](QEvent::Type type, QPoint by, Qt::MouseButton button,
                        Qt::MouseButtons buttons) {
            sendMouse(widget, type, widget->mapFromGlobal(screen + by), button, buttons,
                      screen + by);
        };
        send(QEvent::MouseButtonPress, {}, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(moveRequests, 0);
        for (const QPoint& by : std::as_const(moves))
            send(QEvent::MouseMove, by, Qt::NoButton, Qt::LeftButton);
        // The release happens where the last move ended, so it adds no distance of its own; a
        // click is released at the pressed point.
        const QPoint last = moves.isEmpty() ? QPoint() : moves.last();
        send(QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
        // One request for the whole drag, however many moves it had.
        QCOMPARE(moveRequests, asked ? 1 : 0);
        // Neither the drag nor a click moves it here; afterwards the mouse
        // moves freely.
        send(QEvent::MouseMove, last + QPoint(50, 50), Qt::NoButton, Qt::NoButton);
        QTest::qWait(10);
        QCOMPARE(w.pos(), QPoint(40, 30));
        QCOMPARE(moveRequests, asked ? 1 : 0);
    }

    // The right button belongs to the menu: it opens at the pressed point, and moving with that
    // button held does not start a drag.
    void rightPressOnHeaderOpensItsMenuWithoutMoving() {
        testsupport::RunDirectory run;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QPoint start = w.pos();
        QTest::mousePress(testsupport::child<HeaderPicture>(w), Qt::RightButton, Qt::NoModifier,
                          QPoint(30, 30));
        QCOMPARE(QApplication::activePopupWidget(), testsupport::menu(w, "顶部图"));
        QCOMPARE(testsupport::menu(w, "顶部图")->pos(),
                 testsupport::child<HeaderPicture>(w)->mapToGlobal(QPoint(30, 30)));
        // Sent straight to the picture, past the open menu, so that the picture's own response to
        // a move with the right button held is what gets tested.
        sendMouse(testsupport::child<HeaderPicture>(w), QEvent::MouseMove, QPoint(80, 60),
                  Qt::NoButton, Qt::RightButton);
        QCOMPARE(w.pos(), start);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included after it for
// the test slots to be found.
QTEST_MAIN(TestPopups)
#include "test_popups.moc"
