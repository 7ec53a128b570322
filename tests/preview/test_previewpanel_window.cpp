// The preview panel in the main window: selections made through the name
// list, the guard before another record is shown, and a record deleted
// under a pending capture.

#include "panelview.h"
#include "preview/previewpanel.h"
#include "recordbook/recordlistbox.h"
#include "recordbook/recordlistpanel.h"
#include "support/guisupport.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <functional>

using namespace panelview;
using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Encodes a plain red picture in the given format, used as a cached file.
QByteArray picture(int w, int h, const char* format) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Reads the controls of the window's own preview panel into one value that can be compared: image
// box, placeholder box, live page, image action enabled, its label and the adjust buttons. The
// qualified name picks the version that takes a panel.
Panel panelOf(const MainWindow& w) {
    return panelview::panelOf(*w.preview());
}

// True only when all the buttons and actions for records are enabled. False may mean that just one
// is off, so a test that needs them all off checks them one by one.
bool commandsEnabled(const MainWindow& w) {
    for (QPushButton* b : w.recordList()->recordCommandButtons())
        if (!b->isEnabled())
            return false;
    for (QAction* a : w.recordCommandActions())
        if (!a->isEnabled())
            return false;
    return true;
}

// Joins the three parts of the status bar, which are the number of records, the title and the
// address, with single spaces.
QString status(const MainWindow& w) {
    return w.status()->part(0)->text() + u' ' + w.status()->part(1)->text() + u' ' +
           w.status()->part(2)->text();
}

// Calls `seen` when the watched widget is shown.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(std::function<void()> seen) : m_seen(std::move(seen)) {}
    // Runs the callback while the event is being delivered, so it sees the other controls as they
    // are at that moment. Returning false lets the event go on to the watched widget.
    bool eventFilter(QObject*, QEvent* event) override {
        // ShowToParent tells that the widget itself was shown within its parent.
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
        // Half as wide as a 352 x 252 picture and just as high, covering x from 85 to 260 and y
        // from 593 to 844. A capture of that size can therefore not be blue alone.
        painter.fillRect(QRect(85, 593, 176, 252), Qt::blue);
    }
};

// The question asked when another record is selected while a capture is pending. The tests compare
// it word for word.
const QString Guard = QStringLiteral("图片尚未保存，是否放弃？");

} // namespace

// The window takes no folder, so each test sets up the run directory and its files before it
// creates one.
class TestPreviewPanelWindow : public QObject {
    Q_OBJECT
private slots:
    // Needed before a window exists, since a selection can open a message box. The built-in
    // pictures need no call here because the main window loads them.
    void init() { desktop::script::enable(); }

    void selectionThroughTheListShowsTheRecord() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|http://a/b\r\n甲|u3\r\n")));
        const QByteArray data = picture(30, 20, "BMP");
        QVERIFY(writeBytes(run.file(QStringLiteral("images/甲.jpg")), data));
        MainWindow w;
        w.show();
        // Nothing is selected yet, so the commands for a record are not available.
        QVERIFY(!commandsEnabled(w));

        testsupport::clickRow(w.recordList()->nameList(), 1);
        QCOMPARE(w.book().selectedIndex(), 1);
        QVERIFY(desktop::script::messages().isEmpty());
        QVERIFY(commandsEnabled(w));
        QCOMPARE(status(w), QStringLiteral("记录数:3 标题:乙 地址:http://a/b"));
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Save, false}));
        QCOMPARE(*w.preview()->shownRecord(),
                 (PreviewPanel::ShownRecord{1, g("乙"), "http://a/b"}));

        // Row 2 shares its name with row 0 and so shows the same cached picture, but the status
        // and the record on show carry its own address.
        testsupport::clickRow(w.recordList()->nameList(), 2);
        QCOMPARE(status(w), QStringLiteral("记录数:3 标题:甲 地址:u3"));
        QCOMPARE(panelOf(w), (Panel{true, false, false, true, Delete, false}));
        QCOMPARE(imageBox(*w.preview())->pictureData(), data);
        QCOMPARE(*w.preview()->shownRecord(), (PreviewPanel::ShownRecord{2, g("甲"), "u3"}));
    }

    // Cancel at the guard: the list keeps its new selection, the panel its
    // live page, and a capture made now is stored under the newly selected
    // record's name.
    void guardCancelTouchesNothingButTheList() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        // Gives 乙 a picture of its own: if the guard let the selection through, the image box
        // would change, and the capture at the end has to replace this file.
        QVERIFY(writeBytes(run.file(QStringLiteral("images/乙.jpg")), picture(30, 20, "BMP")));
        MainWindow w;
        // The page is a child of the page host, which deletes it.
        w.preview()->setPageView(new TwoColourPage(w.preview()->pageHost()));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        testsupport::clickRow(w.recordList()->nameList(), 0);
        // Makes a capture pending, which is what the guard asks about.
        w.preview()->showLivePage();
        const Panel live{false, false, true, true, Save, true};
        QCOMPARE(panelOf(w), live);
        const QByteArray onShow = imageBox(*w.preview())->pictureData();
        // Switch the commands off to see that Cancel leaves them alone.
        w.DisableRecordCommands();

        desktop::script::queueAnswer(false);
        testsupport::clickRow(w.recordList()->nameList(), 1);
        QCOMPARE(desktop::script::messages().size(), 1);
        const desktop::script::Message asked = desktop::script::messages().first();
        QCOMPARE(asked.kind, desktop::script::Message::Question);
        QCOMPARE(asked.title, QStringLiteral("信息："));
        QCOMPARE(asked.text, Guard);
        // The book has already taken the new selection when the question is answered, while the
        // panel and the status bar stay with the old record.
        QCOMPARE(w.book().selectedIndex(), 1);
        QCOMPARE(panelOf(w), live);
        QCOMPARE(imageBox(*w.preview())->pictureData(), onShow);
        QCOMPARE(status(w), QStringLiteral("记录数:2 标题:甲 地址:u1"));
        for (QPushButton* b : w.recordList()->recordCommandButtons())
            QVERIFY(!b->isEnabled());
        for (QAction* a : w.recordCommandActions())
            QVERIFY(!a->isEnabled());

        // Still pending: the next selection asks again.
        desktop::script::queueAnswer(false);
        testsupport::clickRow(w.recordList()->nameList(), 0);
        QCOMPARE(desktop::script::messages().size(), 2);
        // Answers the third question, so the selection ends on 乙 again before the capture is
        // saved.
        desktop::script::queueAnswer(false);
        testsupport::clickRow(w.recordList()->nameList(), 1);
        QCOMPARE(desktop::script::messages().size(), 3);

        QTest::mouseClick(button(*w.preview(), "imageActionButton"), Qt::LeftButton);
        // Three guard questions and the message of success; the two-coloured page adds no question
        // of its own.
        QCOMPARE(desktop::script::messages().size(), 4);
        QCOMPARE(desktop::script::messages().last().text, QStringLiteral("图片乙保存成功。"));
        // A BMP of 24 bits per pixel: 352 x 252 x 3 = 266112 bytes of pixels and 54 bytes of
        // headers. Rows of 1056 bytes need no padding.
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
        testsupport::clickRow(w.recordList()->nameList(), 0);
        w.preview()->showLivePage();

        // The adjust buttons are gone before the new record's state is written.
        int adjustShownWhenPanelChanged = -1;
        ShowWatcher watcher(
            [&] { adjustShownWhenPanelChanged = !button(*w.preview(), "upButton")->isHidden(); });
        // The image box is hidden while the live page is on show, so displaying the cached picture
        // of 乙 triggers the watcher.
        imageBox(*w.preview())->installEventFilter(&watcher);
        desktop::script::queueAnswer(true);
        testsupport::clickRow(w.recordList()->nameList(), 1);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text, Guard);
        QCOMPARE(adjustShownWhenPanelChanged, 0);
        QCOMPARE(panelOf(w), (Panel{true, false, false, true, Delete, false}));
        QCOMPARE(imageBox(*w.preview())->pictureData(), data);
        QCOMPARE(status(w), QStringLiteral("记录数:2 标题:乙 地址:u2"));
        QVERIFY(commandsEnabled(w));

        // Nothing pending any more: no question.
        testsupport::clickRow(w.recordList()->nameList(), 0);
        QCOMPARE(desktop::script::messages().size(), 1);
        // The placeholder leaves the button's label as it was, so it still reads Delete from the
        // picture before; the button is disabled.
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Delete, false}));
    }

    // Hiding the adjust buttons is enough to end the pending state, even if no picture was saved,
    // so the next selection goes through without a question.
    void afterACaptureNothingIsAsked() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        MainWindow w;
        w.show();
        testsupport::clickRow(w.recordList()->nameList(), 0);
        w.preview()->showLivePage();
        w.preview()->hideAdjustButtons(); // the click of 保存图片, then a failed capture
        testsupport::clickRow(w.recordList()->nameList(), 1);
        QVERIFY(desktop::script::messages().isEmpty());
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Save, false}));
    }

    void deletedRecordWithPendingCaptureAsksAtTheNextSelection() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        MainWindow w;
        w.show();
        testsupport::clickRow(w.recordList()->nameList(), 0);
        w.preview()->showLivePage();
        // Removing the selected row moves the list's selection by program:
        // the handler must not run for the neighbour.
        w.book().remove(0);
        QVERIFY(desktop::script::messages().isEmpty());
        QCOMPARE(w.book().selectedIndex(), -1);
        // The status bar still describes the old record and the old count, which shows that no
        // selection was handled for the removal.
        QCOMPARE(status(w), QStringLiteral("记录数:2 标题:甲 地址:u1"));
        w.preview()->applyRecordDeleted(true);
        // The panel is idle with no record on show, but the adjust buttons remain, so the capture
        // still counts as pending.
        QCOMPARE(panelOf(w), (Panel{true, false, false, false, Save, true}));
        QVERIFY(!w.preview()->shownRecord());
        desktop::script::queueAnswer(true);
        // Row 0 now holds 乙, which moved up when 甲 was removed; it has no cached picture, so
        // accepting the question leads to the placeholder.
        testsupport::clickRow(w.recordList()->nameList(), 0);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Save, false}));
    }
};

QTEST_MAIN(TestPreviewPanelWindow)
#include "test_previewpanel_window.moc"
