/*
 * Drives the preview panel of the main window through its buttons and the batch menu item, and
 * checks the panel's state, the messages and the files that result. A test first fills a run
 * directory, then builds the window, which reads those files, and puts a painted widget where the
 * web page would be. Dialogs are scripted: an answer must be queued before the click that asks,
 * because the click returns only when the dialog is over, and the message list is usually cleared
 * just before the step under test so that its indexes start at 0.
 */
#include "capturefile.h"
#include "core/formats/bmpfile.h"
#include "packages/recordpackages.h"
#include "pagepattern.h"
#include "preview/batchcapture.h"
#include "preview/capture.h"
#include "preview/livepage.h"
#include "preview/pageviewloader.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "text/numbers.h"
#include "windows/headerpicture.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QtEndian>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {
// Tells a save.ini that does not exist from one that is there; an empty array could mean either.
const QByteArray NoFile = QByteArray("<no file>");

// Stands in for the web page: paints the test pattern over 592 x 952.
class PatternPage : public QWidget {
public:
    explicit PatternPage(QWidget* parent) : QWidget(parent) { setGeometry(0, 0, 592, 952); }

protected:
    // Everything outside the area gets a colour of its own first, then the area is split into four
    // equal quarters. A capture that is shifted, mirrored or upside down therefore reads the wrong
    // colour at some of the points that captureStoresTheFrameAsBmp looks at.
    void paintEvent(QPaintEvent*) override {
        using namespace pagepattern;
        QPainter painter(this);
        painter.fillRect(rect(), Outside);
        const QRect a = Area;
        const int w = a.width() / 2, h = a.height() / 2;
        painter.fillRect(QRect(a.left(), a.top(), w, h), TopLeft);
        painter.fillRect(QRect(a.left() + w, a.top(), w, h), TopRight);
        painter.fillRect(QRect(a.left(), a.top() + h, w, h), BottomLeft);
        painter.fillRect(QRect(a.left() + w, a.top() + h, w, h), BottomRight);
    }
};

// Stands in for a page that shows its background only.
class SolidPage : public QWidget {
public:
    explicit SolidPage(QWidget* parent) : QWidget(parent) { setGeometry(0, 0, 592, 952); }

protected:
    // A frame of one colour is what makes the save button ask before it stores anything. The
    // temporary painter ends with the statement, as it must before paintEvent returns.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

// A page view whose load never ends: a batch capture skips its record.
class EndlessPage : public PatternPage {
    Q_OBJECT
public:
    using PatternPage::PatternPage;
signals:
    // Declared so that a run can wait for it, and emitted nowhere here. The wait can then end only
    // by the load timeout, which the test shortens to 50 ms.
    void loadFinished(bool ok);
};

// Clicks the named adjust buttons in order: "step,down" clicks the step
// button, then the down arrow.
void clickButtons(MainWindow& w, const QString& sequence) {
    // Each name gets "Button" appended to find the widget, so "step" clicks stepButton. The order
    // matters, since a step click changes how far the arrows after it move the view. A name that
    // is not found fails the test, but QVERIFY2 leaves only this helper: the caller goes on to its
    // own checks.
    for (const QString& name : sequence.split(u',', Qt::SkipEmptyParts)) {
        auto* button = w.findChild<QPushButton*>(name + QStringLiteral("Button"));
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

using capturefile::field;
constexpr auto bmpPixel = capturefile::pixel;

// The wide spaces are written as escapes because they could not be told from ordinary ones in the
// source. The text is compared whole, so the line ends must be CR LF and the breaks must fall
// exactly here.
QString expectedTip() {
    return QString::fromUtf16(
        u"\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000提示\r\n"
        u"\u3000\u3000下载图片时程序会无响应一会儿，请等待预览图中角\r\n"
        u"色纸娃娃出现后才进行操作。确认角色纸娃娃显示无误后\r\n"
        u"点击下方的「保存图片」按钮，若纸娃娃显示位置偏差请\r\n"
        u"手动调整后再保存图片。另外若发现纸娃娃老是显示上次\r\n"
        u"下载那个，请重启程序后再下载图片(该问题待修复)\r\n"
        u"\r\n"
        u"阅读完以上提示后点击确认开始下载图片。");
}

// This is not the opposite of adjustButtonsHidden: when only some buttons show, both return false,
// so a half-switched panel fails whichever of the two a test expects. isVisible also needs the
// ancestors to be shown, so the window has to be on screen before this can be true.
bool adjustButtonsVisible(const MainWindow& w) {
    for (QPushButton* b : testsupport::child<PreviewPanel>(w)->adjustButtons())
        if (!b->isVisible())
            return false;
    return true;
}
bool adjustButtonsHidden(const MainWindow& w) {
    for (QPushButton* b : testsupport::child<PreviewPanel>(w)->adjustButtons())
        if (b->isVisible())
            return false;
    return true;
}
} // namespace

class TestLivePage : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test. The path must not exist: the test for the missing engine
    // needs the load to fail, and the others bring their own page or stop before one is needed.
    void initTestCase() {
        // These tests never load the engine: downloads use a stand-in page.
        setPageViewModuleFile(QStringLiteral("/nonexistent/libcorvanel_pageview.so"));
    }
    // Needed before every test, since a real dialog would block the click that opened it.
    // afterABatchCaptureTheLivePageCanBeSaved counts its messages from here without clearing them
    // first.
    void init() { desktop::script::enable(); }

    // With nothing stored the host lies at (-85, -593), so the frame shows the page from (85, 593)
    // on. The offsets are added to that: left=3 and top=-20 give (-82, -613). The columns top and
    // left hold the stored text, which the test turns into numbers with textToNumber.
    void startUpAppliesStoredOffsets_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QPoint>("viewAt");
        QTest::newRow("no file") << NoFile << QString() << QString() << QPoint(-85, -593);
        QTest::newRow("both") << QByteArray("[Web]\r\ntop=-20\r\nleft=3\r\n") << "-20"
                              << "3" << QPoint(-82, -613);
        QTest::newRow("any case, other section") << QByteArray("[x]\r\ntop=9\r\n[WEB]\r\nLeft=7")
                                                 << QString() << "7" << QPoint(-78, -593);
        QTest::newRow("not a number")
            << QByteArray("[Web]\r\ntop=abc\r\n") << "abc" << QString() << QPoint(-85, -593);
        // The offset itself stays 2.5 and only the position is cut: -593 + 2.5 = -590.5 becomes
        // -590. Rounding down would give -591.
        QTest::newRow("fraction cut toward zero")
            << QByteArray("[Web]\r\ntop=2.5\r\n") << "2.5" << QString() << QPoint(-85, -590);
        // The bytes are the GBK form of a full-width minus, 1 and 0. They count as -10, so the
        // view lies at -593 - 10 = -603.
        QTest::newRow("full-width digits")
            << QByteArray("[Web]\r\ntop=\xA3\xAD\xA3\xB1\xA3\xB0\r\n") << QStringLiteral("－１０")
            << QString() << QPoint(-85, -603);
        QTest::newRow("empty value")
            << QByteArray("[Web]\r\ntop=\r\nleft=1\r\n") << QString() << "1" << QPoint(-84, -593);
        // The position is limited to what Qt allows a widget, with the sign kept, while the stored
        // offsets are still read in full. Converting 1e300 to an int without a limit would be
        // undefined.
        QTest::newRow("beyond what a widget can take")
            << QByteArray("[Web]\r\ntop=1e300\r\nleft=-1e300\r\n") << "1e300"
            << "-1e300" << QPoint(-QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    void startUpAppliesStoredOffsets() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, top);
        QFETCH(QString, left);
        QFETCH(QPoint, viewAt);
        testsupport::RunDirectory run;
        if (ini != NoFile)
            QVERIFY(writeBytes(run.file("save.ini"), ini));
        // The file has to be there before the window is built, because the offsets are read while
        // it starts and nothing later in this test asks for them again.
        MainWindow w;
        // Nothing stored reads as 0.
        QCOMPARE(testsupport::child<PreviewPanel>(w)->topOffset(), textToNumber(top));
        QCOMPARE(testsupport::child<PreviewPanel>(w)->leftOffset(), textToNumber(left));
        QCOMPARE(testsupport::child<PreviewPanel>(w)->pageHost()->pos(), viewAt);
        QCOMPARE(testsupport::child<PreviewPanel>(w)->pageHost()->size(), QSize(592, 952));
        // At the extreme offsets this also shows that position plus size still fits: an overflow
        // in the right or bottom edge would make the rectangle invalid.
        QVERIFY(testsupport::child<PreviewPanel>(w)->pageHost()->geometry().isValid());
        QCOMPARE(testsupport::child<PreviewPanel>(w)->pageHost()->parentWidget(),
                 testsupport::child<QFrame>(w, QStringLiteral("livePageFrame")));
        // Starting up only reads. No file is created, and one that exists keeps its bytes, even
        // where a value was no number or out of range.
        if (ini == NoFile)
            QVERIFY(!QFileInfo::exists(run.file("save.ini")));
        else
            QCOMPARE(readBytes(run.file("save.ini")), ini);
    }

    // Only the offset that was moved is written: "down" stores top and leaves left out of the
    // file. The view follows at once, and each row gives both the position and the exact bytes
    // expected.
    void adjustButtonsMoveTheViewAndWriteSaveIni_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("clicks");
        QTest::addColumn<QPoint>("viewAt");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("first down, no file") << NoFile << "down" << QPoint(-85, -592) << "1"
                                             << QString() << QByteArray("[Web]\r\ntop=1\r\n");
        // The step goes to 10 for one move down, then by 100 back to 1 for the two moves right:
        // top 10 and left 2, so the view lies at (-83, -583).
        QTest::newRow("down by 10, right twice by 1")
            << NoFile << "step,down,step,step,right,right" << QPoint(-83, -583) << "10"
            << "2" << QByteArray("[Web]\r\ntop=10\r\nleft=2\r\n");
        // Two moves of -100 and one of +100 leave -100, and -85 - 100 = -185.
        QTest::newRow("left by 100 twice, right once")
            << NoFile << "step,step,left,left,right" << QPoint(-185, -593) << QString() << "-100"
            << QByteArray("[Web]\r\nleft=-100\r\n");
        // Text that is no number counts as 0, so one step up gives -1, and that replaces the old
        // text in the file.
        QTest::newRow("up from a stored non-number")
            << QByteArray("[Web]\r\ntop=abc\r\n") << "up" << QPoint(-85, -594) << "-1" << QString()
            << QByteArray("[Web]\r\ntop=-1\r\n");
        // The fraction survives the move: 2.5 + 1 = 3.5 is stored, while the view is placed at
        // -589.5 cut toward zero, which is -589. Storing the cut value instead would lose half a
        // pixel here.
        QTest::newRow("down from a stored fraction")
            << QByteArray("[Web]\r\ntop=2.5\r\n") << "down" << QPoint(-85, -589) << "3.5"
            << QString() << QByteArray("[Web]\r\ntop=3.5\r\n");
        // The comment and the foreign section stay as they were, byte for byte, and the missing
        // [Web] section is added at the end.
        QTest::newRow("other content kept")
            << QByteArray("; mine\r\n[Other]\r\na=1\r\n") << "left" << QPoint(-86, -593)
            << QString() << "-1" << QByteArray("; mine\r\n[Other]\r\na=1\r\n[Web]\r\nleft=-1\r\n");
    }
    void adjustButtonsMoveTheViewAndWriteSaveIni() {
        QFETCH(QByteArray, ini);
        QFETCH(QString, clicks);
        QFETCH(QPoint, viewAt);
        QFETCH(QString, top);
        QFETCH(QString, left);
        QFETCH(QByteArray, saved);
        testsupport::RunDirectory run;
        if (ini != NoFile)
            QVERIFY(writeBytes(run.file("save.ini"), ini));
        MainWindow w;
        // The arrows belong to the live page, so the panel is put into that state directly. No
        // page view is needed: the host moves even while it is empty.
        testsupport::child<PreviewPanel>(w)->showLivePage();
        w.show();
        clickButtons(w, clicks);
        QCOMPARE(testsupport::child<PreviewPanel>(w)->pageHost()->pos(), viewAt);
        QCOMPARE(testsupport::child<PreviewPanel>(w)->topOffset(), textToNumber(top));
        QCOMPARE(testsupport::child<PreviewPanel>(w)->leftOffset(), textToNumber(left));
        QCOMPARE(readBytes(run.file("save.ini")), saved);
    }

    void unwritableSaveIniStillMovesTheView() {
        testsupport::RunDirectory run;
        // A folder with the name of the file makes the write fail for any user, where a read-only
        // file would not stop one with full rights. The offset must still change for the session,
        // and the folder must be left alone.
        QVERIFY(QDir().mkdir(run.file("save.ini")));
        MainWindow w;
        testsupport::child<PreviewPanel>(w)->showLivePage();
        clickButtons(w, "down");
        QCOMPARE(testsupport::child<PreviewPanel>(w)->pageHost()->pos(), QPoint(-85, -592));
        QCOMPARE(testsupport::child<PreviewPanel>(w)->topOffset(), 1.0);
        QVERIFY(QFileInfo(run.file("save.ini")).isDir());
    }

    void stepButtonCycles() {
        testsupport::RunDirectory run;
        MainWindow w;
        testsupport::child<PreviewPanel>(w)->showLivePage();
        QStringList seen{testsupport::child<QPushButton>(w, QStringLiteral("stepButton"))->text()};
        for (int i = 0; i < 3; ++i) {
            clickButtons(w, "step");
            seen << testsupport::child<QPushButton>(w, QStringLiteral("stepButton"))->text();
        }
        // The third click wraps from 100 back to 1, so the loop ends where it started and the
        // clicks below begin from 1 again.
        QCOMPARE(seen, (QStringList{"1", "10", "100", "1"}));
        // The step on show is the step taken.
        clickButtons(w, "step,step,right");
        QCOMPARE(testsupport::child<PreviewPanel>(w)->step(), 100);
        // Two more step clicks lead from 1 to 100, and one move right gives -85 + 100 = 15.
        QCOMPARE(testsupport::child<PreviewPanel>(w)->pageHost()->x(), 15);
    }

    // Text goes in as a user might type it and comes out fully encoded. An address that is refused
    // gives an empty URL, which prints as "", the same as for empty input.
    void pageAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << "http://a.example/p?x=1"
                              << "http://a.example/p?x=1";
        QTest::newRow("https any case") << "HTTPS://a.example/"
                                        << "https://a.example/";
        QTest::newRow("no scheme") << "www.a.example/p"
                                   << "http://www.a.example/p";
        QTest::newRow("host and port") << "127.0.0.1:8080/x"
                                       << "http://127.0.0.1:8080/x";
        QTest::newRow("surrounding spaces") << "  http://a.example/  "
                                            << "http://a.example/";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("local file") << "file:///etc/passwd"
                                    << "";
        QTest::newRow("script") << "javascript:alert(1)"
                                << "";
        // As a browser reads what is typed: a backslash before the query is
        // a slash, also where it ends the host; after it, it stays.
        QTest::newRow("backslashes in the path") << "127.0.0.1:8080/a\\b\\c.html"
                                                 << "http://127.0.0.1:8080/a/b/c.html";
        // Which host is asked depends on the backslash. Read as a slash it ends the host,
        // a.example, and the rest is path. Left as it is, everything before the @ could be taken
        // for a user name and the page would come from b.example.
        QTest::newRow("backslash that ends the host") << "http://a.example\\@b.example/"
                                                      << "http://a.example/@b.example/";
        QTest::newRow("backslashes for the slashes") << "http:\\\\a.example\\p"
                                                     << "http://a.example/p";
        // From the first ? on, backslashes belong to the data of the page and must not become
        // slashes. They show as %5C because the comparison uses the encoded form.
        QTest::newRow("backslashes in the query and fragment") << "http://a.example/p?q=\\x#f\\g"
                                                               << "http://a.example/p?q=%5Cx#f%5Cg";
    }
    void pageAddress() {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QCOMPARE(pageAddressUrl(text).toString(QUrl::FullyEncoded), url);
    }

    void downloadAsksFirstAndSaysWhenTheEngineIsMissing_data() {
        QTest::addColumn<bool>("pictureShownBefore");
        QTest::newRow("first selection") << false;
        // T2 leaves the image action's caption as the cached picture set it.
        QTest::newRow("after a record with a picture") << true;
    }
    void downloadAsksFirstAndSaysWhenTheEngineIsMissing() {
        QFETCH(bool, pictureShownBefore);
        testsupport::RunDirectory run;
        // The first record has no picture and so gets the placeholder. The second one has a file
        // in the cache, and selecting it first is what leaves the other caption on the button.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|www.a.example/页\r\n乙|u2\r\n")));
        QVERIFY(writeBytes(run.file("images/乙.jpg"), "picture"));
        MainWindow w;
        w.show();
        if (pictureShownBefore)
            testsupport::clickRow(testsupport::nameList(w), 1);
        testsupport::clickRow(testsupport::nameList(w), 0);
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
        const QString caption =
            testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text();
        QCOMPARE(caption,
                 pictureShownBefore ? QStringLiteral("删除图片") : QStringLiteral("保存图片"));
        auto& messages = desktop::script::messages();
        messages.clear();

        // The panel as the click found it: the placeholder with its two
        // buttons, the image action disabled with its caption, no adjust buttons.
        const auto verifyPlaceholderAsBefore = [&] {
            // A check that fails here leaves only the lambda; the test is marked as failed and
            // goes on. The caption is compared with the one read before the first click, so both
            // rows can share these checks.
            QVERIFY(
                testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
            QVERIFY(
                testsupport::child<QPushButton>(w, QStringLiteral("downloadButton"))->isVisible());
            QVERIFY(
                testsupport::child<QPushButton>(w, QStringLiteral("importButton"))->isVisible());
            QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
            QVERIFY(!testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
            QVERIFY(adjustButtonsHidden(w));
            QVERIFY(!testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))
                         ->isEnabled());
            QCOMPARE(
                testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                caption);
        };

        // Refusing the tip must end the matter: one message, no attempt to load the engine and no
        // change to the panel.
        desktop::script::queueAnswer(false);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, desktop::script::Message::Question);
        QCOMPARE(messages[0].title, QStringLiteral("下载前请先阅读以下提示"));
        QCOMPARE(messages[0].text, expectedTip());
        verifyPlaceholderAsBefore();

        // OK, but the engine cannot be loaded: said, and no live page is
        // left behind to capture an empty frame from.
        desktop::script::queueAnswer(true);
        // Two messages come from this click, the tip at index 1 and the refusal at index 2, on top
        // of the one from the cancelled try.
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[2].kind, desktop::script::Message::Information);
        QCOMPARE(messages[2].title, QStringLiteral("信息："));
        QCOMPARE(messages[2].text, pageViewUnavailableText());
        QVERIFY(!testsupport::child<PreviewPanel>(w)->pageView());
        verifyPlaceholderAsBefore();

        // A second try asks and fails the same way; nothing was written.
        desktop::script::queueAnswer(true);
        // The failed load must not leave a state behind that skips the tip or shows an empty frame
        // the second time. The count goes from 3 to 5.
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        QCOMPARE(messages.size(), 5);
        QCOMPARE(messages[4].text, pageViewUnavailableText());
        verifyPlaceholderAsBefore();
        QVERIFY(!QFileInfo::exists(run.file("images/甲.jpg")));
        QVERIFY(!QFileInfo::exists(run.file("save.ini")));
    }

    // What is no web page is never loaded: said at once, and the panel
    // stays as it was, with or without an engine.
    void downloadOfAnAddressThatIsNoWebPageSaysSo() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|file:///etc/passwd\r\n")));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        auto& messages = desktop::script::messages();
        messages.clear();
        desktop::script::queueAnswer(true);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        // The tip still comes first, at index 0; the address is judged only once the user has
        // agreed.
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[1].kind, desktop::script::Message::Information);
        QCOMPARE(messages[1].text, QStringLiteral("不是网页地址，不能显示网页。"));
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
        QVERIFY(!testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
        QVERIFY(adjustButtonsHidden(w));
    }

    void captureWithoutAPageViewWritesNothing() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        QVERIFY(writeBytes(run.file("images/甲.jpg"), "old picture"));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        // The live page state with no view in it (never reached by a click).
        testsupport::child<PreviewPanel>(w)->showLivePage();
        // Without a view there is nothing to grab. That is reported as a failure rather than asked
        // about as a single colour, and the old picture must not be emptied or replaced on the
        // way.
        auto& messages = desktop::script::messages();
        messages.clear();
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton")),
                          Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QStringLiteral("图片甲保存失败。"));
        QCOMPARE(readBytes(run.file("images/甲.jpg")), QByteArray("old picture"));
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("保存图片"));
        QVERIFY(
            testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
    }

    void captureStoresTheFrameAsBmp() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        QVERIFY(writeBytes(run.file("images/甲.jpg"), "old picture"));
        MainWindow w;
        testsupport::child<PreviewPanel>(w)->setPageView(
            new PatternPage(testsupport::child<PreviewPanel>(w)->pageHost()));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        testsupport::clickRow(testsupport::nameList(w), 0);
        // The record already has a picture, and selecting it shows that picture. The placeholder
        // is brought back by hand because the download button belongs to it.
        testsupport::child<PreviewPanel>(w)->showPlaceholder();
        desktop::script::queueAnswer(true);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        QVERIFY(adjustButtonsVisible(w));
        clickButtons(w, "step,down,step,step,right,right"); // top offset 10, left offset 2
        // Something lying over the frame is not part of the frame's picture.
        auto* cover = new QLabel(w.centralWidget());
        // The cover is a sibling in the window, not a child of the frame, and is raised to the
        // top. Copying the screen would pick up its black; painting the frame itself does not.
        cover->setAutoFillBackground(true);
        cover->setStyleSheet(QStringLiteral("background: black"));
        cover->setGeometry(300, 150, 100, 50);
        cover->show();
        cover->raise();
        auto& messages = desktop::script::messages();
        messages.clear();

        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton")),
                          Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, desktop::script::Message::Information);
        QCOMPARE(messages[0].text, QStringLiteral("图片甲保存成功。"));
        QVERIFY(adjustButtonsHidden(w));
        QVERIFY(
            testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));
        QVERIFY(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());

        // The name ends in .jpg but the bytes are those of a BMP, so they are checked as one. The
        // file also has to have replaced the old text.
        const QByteArray bmp = readBytes(run.file("images/甲.jpg"));
        capturefile::verifyHeader(bmp);
        // The header check returns here even after a failure. Stopping now keeps the pixel reads
        // below from working on a file of the wrong size.
        if (QTest::currentTestFailed())
            return;
        // Frame pixel p shows page pixel p + (85 - left, 593 - top).
        for (const QPoint p : {QPoint(0, 0), QPoint(1, 10), QPoint(2, 9), QPoint(2, 10),
                               QPoint(177, 135), QPoint(178, 136), QPoint(351, 10), QPoint(2, 251),
                               QPoint(351, 251), QPoint(100, 60)}) {
            // With left 2 and top 10 the shift is (85 - 2, 593 - 10) = (83, 583). Frame pixel (2,
            // 10) is thus page pixel (85, 593), where the area starts, and its neighbours (1, 10)
            // and (2, 9) still lie outside, so an error of one pixel in either direction shows.
            QCOMPARE(bmpPixel(bmp, p.x(), p.y()), pagepattern::colourAt(p + QPoint(83, 583)));
        }
        // Blue, green, red in the file: the top-left red pixel of the area.
        const qsizetype redAt = 54 + qsizetype(251 - 10) * 1056 + 2 * 3;
        // A row takes 352 * 3 = 1056 bytes, which needs no padding, and the bottom row comes
        // first. Row 10 from the top is therefore row 251 - 10 = 241 in the file, after the 54
        // bytes of headers, and column 2 starts 6 bytes into it.
        QCOMPARE(bmp.mid(redAt, 3), QByteArray("\x00\x00\xFF", 3));

        // The button now deletes the new picture, after the question.
        desktop::script::queueAnswer(true);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton")),
                          Qt::LeftButton);
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[1].text, QStringLiteral("确定删除甲图片么？"));
        QCOMPARE(messages[2].text, QStringLiteral("图片甲删除成功。"));
        QVERIFY(!QFileInfo::exists(run.file("images/甲.jpg")));
    }

    void singleColourFrames_data() {
        QTest::addColumn<QImage>("frame");
        QTest::addColumn<bool>("single");
        QImage white(352, 252, QImage::Format_RGB32);
        white.fill(Qt::white);
        // An empty grab does not count as a single colour. Otherwise a capture with nothing to
        // store would ask whether to save it instead of reporting the failure.
        QTest::newRow("nothing grabbed") << QImage() << false;
        QTest::newRow("white") << white << true;
        QImage noisy = white;
        // Each channel stays within 5 levels of full white, so small differences between
        // neighbouring pixels must not pass for content.
        for (int y = 0; y < 252; ++y)
            for (int x = 0; x < 352; ++x)
                noisy.setPixelColor(x, y, QColor(250 + (x + y) % 6, 255 - x % 5, 251 + y % 5));
        QTest::newRow("a few levels of noise") << noisy << true;
        QImage dot = white;
        // 400 of 88704 pixels. The copy shares its data with white until the painter writes to it,
        // so white is unchanged for the images that follow.
        QPainter(&dot).fillRect(100, 100, 20, 20, Qt::black); // 0.45 %
        QTest::newRow("a dot under half a percent") << dot << true;
        // Four rows more make 480 of 88704 pixels, just past the half percent. Together with the
        // dot above, this pins the limit between 0.45 and 0.54 percent.
        QImage spot = white;
        QPainter(&spot).fillRect(100, 100, 20, 24, Qt::black); // 0.54 %
        QTest::newRow("a spot over half a percent") << spot << false;
        QImage halves = white;
        QPainter(&halves).fillRect(0, 0, 176, 252, QColor(0, 0, 255));
        QTest::newRow("two halves") << halves << false;
        QImage grey(352, 252, QImage::Format_RGB32);
        grey.fill(QColor(128, 128, 128));
        // Only blue differs, by 12 levels, over 100 of 252 rows. Each channel has to be compared
        // on its own: a mean brightness would hardly move.
        QPainter(&grey).fillRect(0, 0, 352, 100, QColor(128, 128, 140));
        QTest::newRow("two greys apart by twelve levels") << grey << false;
    }
    void singleColourFrames() {
        QFETCH(QImage, frame);
        QFETCH(bool, single);
        QCOMPARE(isSingleColour(frame), single);
    }

    void captureOfASingleColourFrameAsksFirst_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("cancel") << false;
        QTest::newRow("ok") << true;
    }
    void captureOfASingleColourFrameAsksFirst() {
        QFETCH(bool, answer);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        MainWindow w;
        testsupport::child<PreviewPanel>(w)->setPageView(
            new SolidPage(testsupport::child<PreviewPanel>(w)->pageHost()));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        testsupport::clickRow(testsupport::nameList(w), 0);
        // Answers the tip of the download click. The message list is cleared after it, so the
        // question about the single colour is message 0.
        desktop::script::queueAnswer(true);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        auto& messages = desktop::script::messages();
        messages.clear();

        desktop::script::queueAnswer(answer);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton")),
                          Qt::LeftButton);
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages[0].kind, desktop::script::Message::Question);
        QCOMPARE(messages[0].title, QStringLiteral("信息："));
        QCOMPARE(messages[0].text,
                 QStringLiteral("图片为单一颜色，可能尚未加载完成，是否仍然保存？"));
        QVERIFY(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
        QVERIFY(
            testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        // Refusing stores nothing and keeps the capture open, so the user can wait for the page to
        // paint and press the same button again.
        if (!answer) {
            // As before the click: the capture is still pending.
            QCOMPARE(messages.size(), 1);
            QVERIFY(!QFileInfo::exists(run.file("images/甲.jpg")));
            QVERIFY(adjustButtonsVisible(w));
            QVERIFY(testsupport::child<PreviewPanel>(w)->capturePending());
            QCOMPARE(
                testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                QStringLiteral("保存图片"));
            return;
        }
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[1].text, QStringLiteral("图片甲保存成功。"));
        QVERIFY(adjustButtonsHidden(w));
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));
        const QByteArray bmp = readBytes(run.file("images/甲.jpg"));
        capturefile::verifyHeader(bmp);
        QCOMPARE(bmpPixel(bmp, 10, 10), QColor(Qt::white));
    }

    // Both rows fail for different reasons, one on disk and one because of the name, and must end
    // alike: the message, the live page still open and the button ready for another try.
    void captureFailureLeavesTheButtonToRetry_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("imagesIsAFile");
        QTest::addColumn<QString>("message");
        QTest::newRow("cache folder cannot be made")
            << g("甲") << true << QStringLiteral("图片甲保存失败。");
        // Joined to the folder without a check, this name would lead to x.jpg beside images. The
        // comparison of the run directory before and after would show such a file.
        QTest::newRow("name that leaves the cache folder")
            << QByteArray("../x") << false << QStringLiteral("图片../x保存失败。");
    }
    void captureFailureLeavesTheButtonToRetry() {
        QFETCH(QByteArray, name);
        QFETCH(bool, imagesIsAFile);
        QFETCH(QString, message);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), name + "|u1\r\n"));
        MainWindow w;
        if (imagesIsAFile) {
            // The folder is swapped for a file only after the window is built, so that it is
            // missing at the moment of saving and not already at start-up.
            QVERIFY(QDir(run.file("images")).removeRecursively());
            QVERIFY(writeBytes(run.file("images"), "a file"));
        }
        // Taken after the swap, so the final comparison sees just what the save did. It covers the
        // run directory itself, and the checks at the end look into images.
        const QStringList before =
            QDir(run.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        testsupport::child<PreviewPanel>(w)->setPageView(
            new PatternPage(testsupport::child<PreviewPanel>(w)->pageHost()));
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        testsupport::child<PreviewPanel>(w)->showPlaceholder();
        desktop::script::queueAnswer(true);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        auto& messages = desktop::script::messages();
        messages.clear();

        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton")),
                          Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, message);
        QVERIFY(adjustButtonsHidden(w));
        QVERIFY(
            testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("保存图片"));
        QVERIFY(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
        QCOMPARE(QDir(run.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
        if (imagesIsAFile)
            QCOMPARE(readBytes(run.file("images")), QByteArray("a file"));
        else
            QVERIFY(QDir(run.file("images")).isEmpty());
    }

    // The batch capture navigates the page away: a pending capture is asked
    // about first, as a selection change would.
    void batchCaptureAsksBeforeDroppingAPendingCapture_data() {
        QTest::addColumn<bool>("dropIt");
        QTest::newRow("cancel keeps the capture") << false;
        QTest::newRow("ok drops it, then the run's own question") << true;
    }
    void batchCaptureAsksBeforeDroppingAPendingCapture() {
        QFETCH(bool, dropIt);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        MainWindow w;
        testsupport::child<PreviewPanel>(w)->setPageView(
            new PatternPage(testsupport::child<PreviewPanel>(w)->pageHost()));
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        desktop::script::queueAnswer(true);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        QVERIFY(adjustButtonsVisible(w));
        auto& messages = desktop::script::messages();
        messages.clear();

        desktop::script::queueAnswer(dropIt);
        // The second answer waits behind the first and is used only when the capture is dropped,
        // for then the run asks its own question. Answering no there keeps the run from starting
        // in either row.
        desktop::script::queueAnswer(false); // the run's question, when asked
        testsupport::menuItem(w, "批量下载缺失图片…")->trigger();
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages[0].kind, desktop::script::Message::Question);
        QCOMPARE(messages[0].text, QStringLiteral("图片尚未保存，是否放弃？"));
        // In both rows no run may exist: either the first question stopped it or the second did.
        QVERIFY(!w.findChild<BatchCapture*>());
        QVERIFY(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
        if (!dropIt) {
            QCOMPARE(messages.size(), 1);
            QVERIFY(adjustButtonsVisible(w));
            QVERIFY(testsupport::child<PreviewPanel>(w)->capturePending());
            return;
        }
        QCOMPARE(messages.size(), 2);
        // The capture was never saved, so its record still counts as one without a picture.
        QCOMPARE(messages[1].text, QStringLiteral("共有1个记录没有图片，是否开始批量下载？"));
        QVERIFY(adjustButtonsHidden(w));
    }

    // Once a batch capture has ended, the live page is the user's again:
    // its capture can be saved.
    void afterABatchCaptureTheLivePageCanBeSaved() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        MainWindow w;
        auto* panel = testsupport::child<PreviewPanel>(w);
        // Put in place before the run starts, so the run uses this view and not the engine. The
        // page never reports its load, which makes the one record time out and be skipped.
        panel->setPageView(new EndlessPage(panel->pageHost()));
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        auto& messages = desktop::script::messages();
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "批量下载缺失图片…")->trigger();
        auto* batch = w.findChild<BatchCapture*>();
        QVERIFY(batch);
        BatchCapture::Timing timing;
        timing.loadTimeoutMs = 50;
        // The run object does not exist before the menu item is triggered, so its limits can only
        // be set now, before control returns to the event loop. Without them the test would wait
        // for the usual load limit.
        batch->setTiming(timing);
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages[1].text, QStringLiteral("批量下载完成：保存0张，跳过1张。"));
        // The last message comes before the run object is gone. Waiting for its end makes sure
        // that the click below meets a panel which no run holds any more.
        QTRY_VERIFY(!w.findChild<BatchCapture*>());

        desktop::script::queueAnswer(true);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                          Qt::LeftButton);
        QVERIFY(adjustButtonsVisible(w));
        auto* action = testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"));
        // The caption and the enabled state together show that the button saves again and was not
        // left disabled by the run.
        QCOMPARE(action->text(), QStringLiteral("保存图片"));
        QVERIFY(action->isEnabled());
    }

    void deleteAsksThenRemovesTheFile_data() {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("fileThere");
        QTest::newRow("cancel") << false << true;
        QTest::newRow("ok") << true << true;
        // A file that is already gone counts as deleted: what the user asked for is true, and the
        // panel must not go on showing a picture that has no file.
        QTest::newRow("ok, file already gone") << true << false;
    }
    void deleteAsksThenRemovesTheFile() {
        QFETCH(bool, answer);
        QFETCH(bool, fileThere);
        testsupport::RunDirectory run;
        // The name 甲 stands in two records, and the test selects the second of them, row 2. The
        // picture belongs to the name, so deleting from either row removes the same file.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n甲|u3\r\n")));
        if (fileThere)
            QVERIFY(writeBytes(run.file("images/甲.jpg"), "picture"));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 2);
        // Shows a picture whatever is on disk, which the row without a file needs: selecting that
        // record alone would bring up the placeholder and a disabled button.
        testsupport::child<PreviewPanel>(w)->showCachedImage("picture");
        auto& messages = desktop::script::messages();
        messages.clear();

        desktop::script::queueAnswer(answer);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton")),
                          Qt::LeftButton);
        QCOMPARE(messages[0].kind, desktop::script::Message::Question);
        QCOMPARE(messages[0].title, QStringLiteral("信息："));
        QCOMPARE(messages[0].text, QStringLiteral("确定删除甲图片么？"));
        if (!answer) {
            QCOMPARE(messages.size(), 1);
            QVERIFY(QFileInfo::exists(run.file("images/甲.jpg")));
            QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
            QVERIFY(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))
                        ->isEnabled());
            QCOMPARE(
                testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                QStringLiteral("删除图片"));
            return;
        }
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[1].kind, desktop::script::Message::Information);
        QCOMPARE(messages[1].text, QStringLiteral("图片甲删除成功。"));
        QVERIFY(!QFileInfo::exists(run.file("images/甲.jpg")));
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
        QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QVERIFY(!testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
        // With no picture and no live page there is nothing to save or delete, so the button goes
        // back to its saving caption but stays disabled until a download.
        QVERIFY(
            !testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("保存图片"));
    }

    void deleteOfAnUnsafeNameTouchesNothing() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a/b|u1\r\n"));
        // The file really lies where the name would lead if it were simply joined to the folder.
        // Only a check of the name itself can therefore make the deletion fail.
        QVERIFY(writeBytes(run.file("images/a/b.jpg"), "picture"));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        testsupport::child<PreviewPanel>(w)->showCachedImage("picture");
        auto& messages = desktop::script::messages();
        messages.clear();
        desktop::script::queueAnswer(true);
        QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton")),
                          Qt::LeftButton);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[1].text, QStringLiteral("图片a/b删除失败。"));
        QCOMPARE(readBytes(run.file("images/a/b.jpg")), QByteArray("picture"));
        // After a failure the panel stays as it was, with the picture on show and the button still
        // offering to delete it.
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));
    }

    void bmpRowsArePaddedAndScaled() {
        // 3 x 2: rows of 9 bytes padded to 12, bottom row first.
        QImage small(3, 2, QImage::Format_RGB32);
        // All 18 channel values differ, so swapped colours, rows or columns cannot go unnoticed in
        // the byte comparison below.
        small.setPixelColor(0, 0, QColor(1, 2, 3));
        small.setPixelColor(1, 0, QColor(4, 5, 6));
        small.setPixelColor(2, 0, QColor(7, 8, 9));
        small.setPixelColor(0, 1, QColor(10, 11, 12));
        small.setPixelColor(1, 1, QColor(13, 14, 15));
        small.setPixelColor(2, 1, QColor(16, 17, 18));
        const QByteArray bmp = bmpFileImage(small, QSize(3, 2));
        QCOMPARE(bmp.size(), 54 + 24);
        // The header fields at 2 and 34 hold the size of the whole file and of the pixel data: 2
        // rows of 12 bytes are 24, and with the 54 bytes of headers that makes 78. The padding has
        // to be counted in both.
        QCOMPARE(field(bmp, 2, 4), 78u);
        QCOMPARE(field(bmp, 34, 4), 24u);
        QCOMPARE(bmp.mid(54), QByteArray("\x0C\x0B\x0A\x0F\x0E\x0D\x12\x11\x10\0\0\0"
                                         "\x03\x02\x01\x06\x05\x04\x09\x08\x07\0\0\0",
                                         24));

        // A grab at device pixel ratio 2 is 704 x 504; the file is 352 x 252.
        QImage doubled(704, 504, QImage::Format_RGB32);
        // The second colour starts at (352, 252), the middle of the large image, which is (176,
        // 126) in the file. The points read below lie well away from that edge, where scaling may
        // blend the two.
        doubled.fill(pagepattern::TopLeft);
        QPainter(&doubled).fillRect(352, 252, 352, 252, pagepattern::BottomRight);
        const QByteArray scaled = bmpFileImage(doubled, QSize(352, 252));
        // 54 + 252 * 1056 bytes, the same size as for an unscaled grab, so the stored picture does
        // not depend on the screen it was made on.
        QCOMPARE(scaled.size(), 266166);
        QCOMPARE(field(scaled, 18, 4), 352u);
        QCOMPARE(field(scaled, 22, 4), 252u);
        QCOMPARE(bmpPixel(scaled, 80, 60), pagepattern::TopLeft);
        QCOMPARE(bmpPixel(scaled, 300, 200), pagepattern::BottomRight);

        // Nothing grabbed gives no file, never a black picture.
        QVERIFY(bmpFileImage(QImage(), QSize(352, 252)).isEmpty());
    }
};

// Widgets need a full application object, which this main creates. The moc output is included
// below because classes with Q_OBJECT are defined in this source and not in a header.
QTEST_MAIN(TestLivePage)
#include "test_livepage.moc"
