/*
 * Checks the help and about windows, first their fixed texts byte by byte in GBK, then the open
 * windows that show them, and last what the tools menu opens. Desktop calls go to a script
 * switched on before each test, so opened addresses and messages are read back from lists. The
 * window tests run a modal command through a helper that plants a callback first, acts on the
 * window while the command waits, and closes it if the test has not. Both windows are opened
 * twice, because their text boxes accept typing and a second opening must show the original text.
 */
#include "preview/picturebox.h"
#include "support/guisupport.h"
#include "windows/helpabout.h"
#include "windows/links.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using testsupport::g;

namespace {

// The box's text as the system stores it: GBK, lines joined with CR LF.
QByteArray stored(const QPlainTextEdit* box) {
    // toPlainText() separates lines with a lone LF while the fixed texts hold CR LF, so an
    // unchanged text would fail at its first line break. The replacement works on the returned
    // copy; the box keeps its text.
    return gbk::fromUnicode(box->toPlainText().replace(u'\n', QStringLiteral("\r\n")));
}

// Runs the command, acting on its window once it is open; true when the
// window was seen.
template <typename Window, typename Act>
bool whileOpen(void (*command)(QWidget*), MainWindow& main, Act act) {
    bool seen = false;
    // The callback has to be in place before the command starts, since the command comes back only
    // after its modal window has closed.
    testsupport::whenModalOpens([&](QWidget* modal) {
        auto* window = qobject_cast<Window*>(modal);
        // A modal window of another type is closed so that the command can return; seen stays
        // false and the caller's check reports it.
        if (!window) {
            modal->close();
            return;
        }
        // Set before act runs, so true means only that the right window opened. A failed check
        // inside act leaves just the lambda, and Qt Test records that failure itself.
        seen = true;
        act(window);
        // Most actions close the window as part of the test. One that stopped early at a failed
        // check leaves it open, and the command would then keep waiting.
        if (window->isVisible())
            window->close();
    });
    command(&main);
    return seen;
}

} // namespace

class TestHelpAbout : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row. helpWindow leaves one opened
    // address behind and aboutWindow expects exactly one of its own, so the lists must start empty
    // every time.
    void init() { desktop::script::enable(); }

    void fixedTexts() {
        const QByteArray help = helpText();
        // Sizes are in bytes, and a Chinese character takes two in GBK.
        QCOMPARE(help.size(), 762);
        QCOMPARE(help.count("\r\n"), 25);
        // As many LF as CR LF means that no LF stands alone. 25 breaks make the 26 lines checked
        // below, so the text has no break after its last line.
        QCOMPARE(help.count('\n'), 25);
        QCOMPARE(help.count("\xA1\xB0"), 3); // “
        QCOMPARE(help.count("\xA1\xB1"), 3); // ”
        QVERIFY(!help.contains('"'));
        // Splitting at LF leaves the CR on each line but the last, so an empty line compares as
        // "\r".
        const QList<QByteArray> lines = help.split('\n');
        QCOMPARE(lines.size(), 26);
        QCOMPARE(lines[0], g("常见问题以及解决方案：\r"));
        QCOMPARE(lines[1], QByteArray("\r"));
        QCOMPARE(lines[3],
                 g("  - 因为程序使用的是IE内核的浏览器载入页面，因此会造成程序无响应一会儿；\r"));
        QCOMPARE(lines[10], g("3.新增记录时提示“文件名重复”，但却没有发现记录内存在重复项\r"));
        QCOMPARE(lines[16], QByteArray("----------------\r"));
        QCOMPARE(lines[24], QByteArray("----------------\r"));
        QCOMPARE(lines[25],
                 g("* 如果发现其它BUG等问题可点击下面的“使用教程”按钮，在文章尾回复反馈问题。"));

        const QByteArray log = changeLog();
        QCOMPARE(log.size(), 156);
        QCOMPARE(log.count("\r\n"), 8);
        QCOMPARE(log.count('\n'), 8);
        QCOMPARE(log.split('\n').at(2), QByteArray("2013.09.09 / beta 1.1\r"));
        QCOMPARE(log.split('\n').at(4), g(" - 新增记录坐标的配置文件save.ini\r"));
        QCOMPARE(log.split('\n').at(8), g(" - 发布程序"));

        const QByteArray label = aboutLabelText();
        // The values after both headings are empty here; nameLabel and versionLabel lie over this
        // label and supply them.
        QVERIFY(label.startsWith(g("程序名 : \r\n\r\n版本 : \r\n\r\n")));
        QVERIFY(label.endsWith("\r\n\r\n"));
        // Four breaks belong to the beginning checked above and two to the end, which leaves two
        // in between.
        QCOMPARE(label.count("\r\n"), 8);
        QVERIFY(label.contains("@example.com\r\n"));
    }

    void layout_data() {
        QTest::addColumn<bool>("about");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        // The caption may be left out because layout() compares it for push buttons only.
        auto row = [](bool about, const char* name, QRect rect, const char* caption = "") {
            QTest::addRow("%s %s", about ? "about" : "help", name)
                << about << QString::fromUtf8(name) << rect << QString::fromUtf8(caption);
        };
        row(false, "helpText", {16, 16, 504, 216});
        row(false, "tutorialButton", {17, 248, 159, 32}, "使用教程(百度空间)");
        row(false, "leaveButton", {456, 248, 64, 32}, "离开");
        row(true, "captionLabel", {16, 16, 184, 88});
        row(true, "nameLabel", {71, 10, 129, 24});
        row(true, "versionLabel", {59, 34, 128, 24});
        row(true, "logo", {202, 14, 85, 85});
        row(true, "changeLog", {16, 120, 272, 120});
        row(true, "updateButton", {70, 248, 80, 26}, "检查更新");
        row(true, "okButton", {160, 248, 80, 25}, "确定");
    }
    void layout() {
        QFETCH(bool, about);
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        HelpWindow help;
        AboutWindow aboutWindow;
        // One branch is cast to QDialog* because the conditional operator finds no common type for
        // pointers to two sibling classes.
        QDialog* window = about ? static_cast<QDialog*>(&aboutWindow) : &help;
        auto* control = window->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
        // geometry() counts from the parent widget, so this comparison suits controls whose parent
        // starts at the window's corner.
        QVERIFY(window->rect().contains(control->geometry()));
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), caption);
            // A QDialog hands Enter to its default button, and its push buttons are auto-default
            // unless told otherwise. Both must be off, or Enter could press one.
            QVERIFY(!button->autoDefault() && !button->isDefault());
        }
    }

    void helpWindow() {
        testsupport::RunDirectory run;
        MainWindow main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        const bool seen = whileOpen<HelpWindow>(ShowHelpWindow, main, [&](HelpWindow* help) {
            QCOMPARE(help->objectName(), QStringLiteral("HelpWindow"));
            QCOMPARE(help->windowTitle(), QStringLiteral("帮助"));
            QCOMPARE(help->windowModality(), Qt::ApplicationModal);
            QCOMPARE(QApplication::activeModalWidget(), help);
            // Equal minimum and maximum sizes are what keep the window from being resized.
            QCOMPARE(help->minimumSize(), help->maximumSize());
            QVERIFY(!(help->windowFlags() &
                      (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
            QCOMPARE(stored(testsupport::child<QPlainTextEdit>(*help, "helpText")), helpText());
            QVERIFY(!testsupport::child<QPlainTextEdit>(*help, "helpText")->isReadOnly());

            // The tutorial link leaves the window open.
            QTest::mouseClick(testsupport::child<QPushButton>(*help, "tutorialButton"),
                              Qt::LeftButton);
            QCOMPARE(desktop::script::opened(),
                     QStringList{QString::fromUtf8(links::MakerTutorialPage)});
            QVERIFY(help->isVisible());

            // Enter starts a new line in the box; Esc closes the window.
            testsupport::child<QPlainTextEdit>(*help, "helpText")->setFocus();
            // The cursor goes to the start so that "abc" and the new line land before the first
            // heading, as the startsWith check expects.
            testsupport::child<QPlainTextEdit>(*help, "helpText")->moveCursor(QTextCursor::Start);
            QTest::keyClicks(testsupport::child<QPlainTextEdit>(*help, "helpText"),
                             QStringLiteral("abc"));
            QTest::keyClick(testsupport::child<QPlainTextEdit>(*help, "helpText"), Qt::Key_Return);
            QVERIFY(help->isVisible());
            QVERIFY(testsupport::child<QPlainTextEdit>(*help, "helpText")
                        ->toPlainText()
                        .startsWith(QStringLiteral("abc\n常见问题")));
            // Esc is sent to the focused box, not the window: the box leaves the key unused and it
            // travels up to the dialog.
            QTest::keyClick(testsupport::child<QPlainTextEdit>(*help, "helpText"), Qt::Key_Escape);
            QVERIFY(!help->isVisible());
        });
        // Without this check a window that never opened would pass, as none of the checks in the
        // lambda would have run.
        QVERIFY(seen);
        QVERIFY(main.isEnabled());

        // Opened afresh: the typing is gone; "离开" closes it.
        QVERIFY(whileOpen<HelpWindow>(ShowHelpWindow, main, [](HelpWindow* help) {
            QCOMPARE(stored(testsupport::child<QPlainTextEdit>(*help, "helpText")), helpText());
            QTest::mouseClick(testsupport::child<QPushButton>(*help, "leaveButton"),
                              Qt::LeftButton);
            QVERIFY(!help->isVisible());
        }));
        // Still the one tutorial link: neither the second opening nor "离开" opened anything.
        QCOMPARE(desktop::script::opened().size(), 1);
        QVERIFY(desktop::script::messages().isEmpty());
    }

    void aboutWindow() {
        testsupport::RunDirectory run;
        MainWindow main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QVERIFY(whileOpen<AboutWindow>(ShowAboutWindow, main, [&](AboutWindow* about) {
            QCOMPARE(about->objectName(), QStringLiteral("AboutWindow"));
            QCOMPARE(about->windowTitle(), QStringLiteral("关于"));
            QCOMPARE(about->windowModality(), Qt::ApplicationModal);
            QCOMPARE(about->minimumSize(), about->maximumSize());
            QCOMPARE(testsupport::child<QLabel>(*about, "nameLabel")->text(),
                     QStringLiteral("Corvanel"));
            QCOMPARE(testsupport::child<QLabel>(*about, "versionLabel")->text(),
                     QStringLiteral("Beta 1.1"));
            QCOMPARE(gbk::fromUnicode(testsupport::child<QLabel>(*about, "captionLabel")
                                          ->text()
                                          .replace(u'\n', "\r\n")),
                     aboutLabelText());
            // The picture has the size of the logo control in layout_data, so it fits without
            // scaling.
            QCOMPARE(testsupport::child<PictureBox>(*about, "logo")->currentImage().size(),
                     QSize(85, 85));
            QCOMPARE(stored(testsupport::child<QPlainTextEdit>(*about, "changeLog")), changeLog());

            QTest::mouseClick(testsupport::child<QPushButton>(*about, "updateButton"),
                              Qt::LeftButton);
            QCOMPARE(desktop::script::opened(),
                     QStringList{QString::fromUtf8(links::MakerUpdatePage)});
            QVERIFY(about->isVisible());

            testsupport::child<QPlainTextEdit>(*about, "changeLog")->setFocus();
            // Ctrl+End goes behind the last character. The log has no final line break, so Enter
            // and "x" give "发布程序\nx".
            QTest::keyClick(testsupport::child<QPlainTextEdit>(*about, "changeLog"), Qt::Key_End,
                            Qt::ControlModifier);
            QTest::keyClick(testsupport::child<QPlainTextEdit>(*about, "changeLog"),
                            Qt::Key_Return);
            QTest::keyClicks(testsupport::child<QPlainTextEdit>(*about, "changeLog"),
                             QStringLiteral("x"));
            QVERIFY(about->isVisible());
            QVERIFY(testsupport::child<QPlainTextEdit>(*about, "changeLog")
                        ->toPlainText()
                        .endsWith(QStringLiteral("发布程序\nx")));
            QTest::mouseClick(testsupport::child<QPushButton>(*about, "okButton"), Qt::LeftButton);
            QVERIFY(!about->isVisible());
        }));

        // Opened afresh: the change log is restored.
        QVERIFY(whileOpen<AboutWindow>(ShowAboutWindow, main, [](AboutWindow* about) {
            QCOMPARE(testsupport::child<QLabel>(*about, "nameLabel")->text(),
                     QStringLiteral("Corvanel"));
            QCOMPARE(testsupport::child<QLabel>(*about, "versionLabel")->text(),
                     QStringLiteral("Beta 1.1"));
            QCOMPARE(stored(testsupport::child<QPlainTextEdit>(*about, "changeLog")), changeLog());
            QTest::keyClick(about, Qt::Key_Escape);
            QVERIFY(!about->isVisible());
        }));
        QCOMPARE(desktop::script::opened().size(), 1);
    }

    void toolsMenuLinks() {
        testsupport::RunDirectory run;
        MainWindow main;
        testsupport::menuItem(main, "Zarvik纸娃娃网站")->trigger();
        testsupport::menuItem(main, "Moltrane论坛")->trigger();
        testsupport::menuItem(main, "图片缓存文件夹")->trigger();
        // The list keeps the order of the three triggers; the last entry is a local folder path,
        // not a web address.
        QCOMPARE(desktop::script::opened(),
                 (QStringList{QString::fromUtf8(links::SiteAvatarPage),
                              QString::fromUtf8(links::CommunityForum), run.file("images")}));
        QVERIFY(QUrl(QString::fromUtf8(links::SiteAvatarPage)).path() == "/avatar/");

        // Deleted by hand: nothing opens and nothing is created; the user
        // is told.
        QVERIFY(QDir(run.file("images")).removeRecursively());
        // The three earlier entries are dropped so that the next check sees only what the coming
        // trigger opens.
        desktop::script::opened().clear();
        testsupport::menuItem(main, "图片缓存文件夹")->trigger();
        QVERIFY(desktop::script::opened().isEmpty());
        QVERIFY(!QFileInfo::exists(run.file("images")));
        // One message in the whole test also shows that the three successful openings gave none.
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages()[0].text, QStringLiteral("无法打开文件夹。"));
    }
};

QTEST_MAIN(TestHelpAbout)
#include "test_helpabout.moc"
