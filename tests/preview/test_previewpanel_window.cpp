// The preview panel in the main window: selections made through the name
// list, the guard before another record is shown, and a record deleted
// under a pending capture.

#include "panelview.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "support/picturebytes.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <functional>

using namespace panelview;
using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

QByteArray picture(int w, int h, const char* format) {
    return testsupport::solidPicture({w, h}, Qt::red, format);
}

// Overload for the whole window. The qualified call reaches the helper that takes a panel; inside
// this namespace the plain name would find this function first.
Panel panelOf(const MainWindow& w) {
    return panelview::panelOf(*testsupport::child<PreviewPanel>(w));
}

// True if every command button and menu item is enabled. One disabled control makes it false, so a
// false result does not prove that all of them are off.
bool commandsEnabled(const MainWindow& w) {
    for (QPushButton* b : testsupport::recordCommandButtons(w))
        if (!b->isEnabled())
            return false;
    for (QAction* a : testsupport::recordCommandItems(w))
        if (!a->isEnabled())
            return false;
    return true;
}

// Joins the three parts of the status bar with spaces, giving for example "记录数:2 标题:甲 地址:u1", so
// one comparison covers count, name and address.
QString status(const MainWindow& w) {
    return testsupport::child<StatusBar>(w)->part(0)->text() + u' ' +
           testsupport::child<StatusBar>(w)->part(1)->text() + u' ' +
           testsupport::child<StatusBar>(w)->part(2)->text();
}

// Calls `seen` when the watched widget is shown.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(std::function<void()> seen) : m_seen(std::move(seen)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        // Qt sends ShowToParent when the widget itself is shown, whether or not its window is on
        // screen. Returning false lets the event go on to the widget.
        if (event->type() == QEvent::ShowToParent)
            m_seen();
        return false;
    }

private:
    std::function<void()> m_seen;
};

// Stands in for the web page: two colours, so that a capture asks nothing.
class TwoColourPage : public QWidget {
public:
    explicit TwoColourPage(QWidget* parent) : QWidget(parent) { setGeometry(0, 0, 592, 952); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::green);
        // Blue covers x 85 to 260 and y 593 to 844, green the rest. At 176 by 252 the blue part is
        // half as wide as a 352 by 252 picture and equally high.
        painter.fillRect(QRect(85, 593, 176, 252), Qt::blue);
    }
};

const QString Guard = QStringLiteral("图片尚未保存，是否放弃？");

} // namespace

class TestPreviewPanelWindow : public QObject {
    Q_OBJECT
private slots:
    void init() { desktop::script::enable(); }

    void selectionThroughTheListShowsTheRecord() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|http://a/b\r\n甲|u3\r\n")));
        const QByteArray data = picture(30, 20, "BMP");
        QVERIFY(writeBytes(run.file(QStringLiteral("images/甲.jpg")), data));
        MainWindow w;
        w.show();
        // No row is selected at the start, so the record commands are off until the first click in
        // the list.
        QVERIFY(!commandsEnabled(w));

        testsupport::clickRow(testsupport::nameList(w), 1);
        QCOMPARE(w.book().selectedIndex(), 1);
        QVERIFY(desktop::script::messages().isEmpty());
        QVERIFY(commandsEnabled(w));
        QCOMPARE(status(w), QStringLiteral("记录数:3 标题:乙 地址:http://a/b"));
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Save, false}));
        QCOMPARE(*testsupport::child<PreviewPanel>(w)->shownRecord(),
                 (PreviewPanel::ShownRecord{1, g("乙"), "http://a/b"}));

        // Row 2 has the same name as row 0 and so finds the picture. The address u3 shows that the
        // clicked row was taken and not the first one of that name.
        testsupport::clickRow(testsupport::nameList(w), 2);
        QCOMPARE(status(w), QStringLiteral("记录数:3 标题:甲 地址:u3"));
        QCOMPARE(panelOf(w), (Panel{true, false, false, true, Delete, false}));
        QCOMPARE(imageBox(*testsupport::child<PreviewPanel>(w))->pictureData(), data);
        QCOMPARE(*testsupport::child<PreviewPanel>(w)->shownRecord(),
                 (PreviewPanel::ShownRecord{2, g("甲"), "u3"}));
    }

    // Cancel at the guard: the list keeps its new selection, the panel its
    // live page, and a capture made now is stored under the newly selected
    // record's name.
    void guardCancelTouchesNothingButTheList() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        QVERIFY(writeBytes(run.file(QStringLiteral("images/乙.jpg")), picture(30, 20, "BMP")));
        MainWindow w;
        testsupport::child<PreviewPanel>(w)->setPageView(
            new TwoColourPage(testsupport::child<PreviewPanel>(w)->pageHost()));
        w.show();
        // Waits until the window is on screen, since the end of this test captures the page.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        testsupport::clickRow(testsupport::nameList(w), 0);
        testsupport::child<PreviewPanel>(w)->showLivePage();
        const Panel live{false, false, true, true, Save, true};
        QCOMPARE(panelOf(w), live);
        const QByteArray onShow = imageBox(*testsupport::child<PreviewPanel>(w))->pictureData();
        // Switch the commands off to see that Cancel leaves them alone.
        for (QPushButton* b : testsupport::recordCommandButtons(w))
            b->setEnabled(false);
        for (QAction* a : testsupport::recordCommandItems(w))
            a->setEnabled(false);

        // Queued before the click because the question comes up while the click is being handled;
        // false stands for Cancel.
        desktop::script::queueAnswer(false);
        testsupport::clickRow(testsupport::nameList(w), 1);
        QCOMPARE(desktop::script::messages().size(), 1);
        const desktop::script::Message asked = desktop::script::messages().first();
        QCOMPARE(asked.kind, desktop::script::Message::Question);
        QCOMPARE(asked.title, QStringLiteral("信息："));
        QCOMPARE(asked.text, Guard);
        // After Cancel the book already selects row 1 while the panel and status bar still stand
        // at row 0. The capture below depends on this difference.
        QCOMPARE(w.book().selectedIndex(), 1);
        QCOMPARE(panelOf(w), live);
        QCOMPARE(imageBox(*testsupport::child<PreviewPanel>(w))->pictureData(), onShow);
        QCOMPARE(status(w), QStringLiteral("记录数:2 标题:甲 地址:u1"));
        // Goes through the controls one by one, because commandsEnabled() would be false with a
        // single one switched off.
        for (QPushButton* b : testsupport::recordCommandButtons(w))
            QVERIFY(!b->isEnabled());
        for (QAction* a : testsupport::recordCommandItems(w))
            QVERIFY(!a->isEnabled());

        // Still pending: the next selection asks again.
        desktop::script::queueAnswer(false);
        testsupport::clickRow(testsupport::nameList(w), 0);
        QCOMPARE(desktop::script::messages().size(), 2);
        desktop::script::queueAnswer(false);
        // Ends with row 1 selected again, so the capture below belongs to 乙.
        testsupport::clickRow(testsupport::nameList(w), 1);
        QCOMPARE(desktop::script::messages().size(), 3);

        QTest::mouseClick(button(*testsupport::child<PreviewPanel>(w), "imageActionButton"),
                          Qt::LeftButton);
        // One message more than before: the capture reports success and asks nothing first.
        QCOMPARE(desktop::script::messages().size(), 4);
        QCOMPARE(desktop::script::messages().last().text, QStringLiteral("图片乙保存成功。"));
        // This is the size of a 24-bit BMP of 352 x 252: 352 * 3 = 1056 bytes a row, times 252 is
        // 266112, plus 54 bytes of headers. The small picture stored at the start has been
        // replaced.
        QCOMPARE(readBytes(run.file(QStringLiteral("images/乙.jpg"))).size(), 266166);
        QVERIFY(!QFile::exists(run.file(QStringLiteral("images/甲.jpg"))));
    }

    void guardOkDropsThePendingCapture() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        const QByteArray data = picture(30, 20, "JPEG");
        QVERIFY(writeBytes(run.file(QStringLiteral("images/乙.jpg")), data));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        testsupport::child<PreviewPanel>(w)->showLivePage();

        // The adjust buttons are gone before the new record's state is written.
        int adjustShownWhenPanelChanged = -1;
        ShowWatcher watcher([&] {
            adjustShownWhenPanelChanged =
                !button(*testsupport::child<PreviewPanel>(w), "upButton")->isHidden();
        });
        // The live page hides the image box, so showing 乙's picture is what fires the watcher. It
        // is declared after the window and destroyed before it, so it cannot run on a window that
        // is gone.
        imageBox(*testsupport::child<PreviewPanel>(w))->installEventFilter(&watcher);
        desktop::script::queueAnswer(true);
        testsupport::clickRow(testsupport::nameList(w), 1);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text, Guard);
        QCOMPARE(adjustShownWhenPanelChanged, 0);
        QCOMPARE(panelOf(w), (Panel{true, false, false, true, Delete, false}));
        QCOMPARE(imageBox(*testsupport::child<PreviewPanel>(w))->pictureData(), data);
        QCOMPARE(status(w), QStringLiteral("记录数:2 标题:乙 地址:u2"));
        QVERIFY(commandsEnabled(w));

        // Nothing pending any more: no question.
        testsupport::clickRow(testsupport::nameList(w), 0);
        QCOMPARE(desktop::script::messages().size(), 1);
        // 甲 has no picture. The action still reads Delete from 乙's picture, as going to the
        // placeholder does not rewrite it, but it is not on offer there.
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Delete, false}));
    }

    void afterACaptureNothingIsAsked() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        testsupport::child<PreviewPanel>(w)->showLivePage();
        // Switching off the adjust buttons ends the pending capture although the live page is
        // still in view; the guard goes by the capture, not by the page.
        testsupport::child<PreviewPanel>(w)
            ->hideAdjustButtons(); // the click of 保存图片, then a failed capture
        testsupport::clickRow(testsupport::nameList(w), 1);
        QVERIFY(desktop::script::messages().isEmpty());
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Save, false}));
    }

    void deletedRecordWithPendingCaptureAsksAtTheNextSelection() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        testsupport::child<PreviewPanel>(w)->showLivePage();
        // Removing the selected row moves the list's selection by program:
        // the handler must not run for the neighbour.
        w.collection().remove(0);
        QVERIFY(desktop::script::messages().isEmpty());
        QCOMPARE(w.book().selectedIndex(), -1);
        // remove() alone does not refresh the status bar: it still shows two records and the
        // deleted 甲 until the next selection.
        QCOMPARE(status(w), QStringLiteral("记录数:2 标题:甲 地址:u1"));
        // The panel is told separately that the record is gone; true means no other record has its
        // name. It goes idle, but the adjust buttons stay on and the capture is still pending.
        testsupport::child<PreviewPanel>(w)->applyRecordDeleted(true);
        QCOMPARE(panelOf(w), (Panel{true, false, false, false, Save, true}));
        QVERIFY(!testsupport::child<PreviewPanel>(w)->shownRecord());
        desktop::script::queueAnswer(true);
        // Row 0 is now 乙. The capture left from the deleted record brings up the question once;
        // the queued OK drops it, and 乙, having no picture, shows the placeholder.
        testsupport::clickRow(testsupport::nameList(w), 0);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Save, false}));
    }
};

QTEST_MAIN(TestPreviewPanelWindow)
#include "test_previewpanel_window.moc"
