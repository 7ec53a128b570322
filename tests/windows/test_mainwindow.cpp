/*
 * Drives the whole main window from its start state through layout, menus, shortcuts, closing,
 * large data files and the status bar. A test makes a run directory, writes AvatarDate.vrk with
 * one "name|address" line per record if it needs records, and only then builds the window, which
 * reads the file while it is constructed. Keys, clicks and menu actions follow, and the results
 * are read from the book, the controls, the file and the lists kept by the scripted desktop.
 * Checks of visibility, focus or keys need the window shown first.
 */
#include "packages/recordpackages.h"
#include "preview/batchcapture.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "windows/headerpicture.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QWindow>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Whether 工具 offers 重新下载图片… once it is open.
bool captureAgainOffered(MainWindow& w) {
    // The item's state is brought up to date as the menu opens, so reading it without popup()
    // could give an old answer. popup() returns at once, unlike exec(), which lets the state be
    // read while the menu is up; it is hidden again so that it doesn't hold the input of later
    // steps.
    QMenu* tools = testsupport::menu(w, "工具");
    tools->popup(w.mapToGlobal(QPoint(0, 0)));
    const bool enabled = testsupport::menuItem(w, "重新下载图片…")->isEnabled();
    tools->hide();
    return enabled;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // Also restores the script if qtTextsAreChinese stops at a failed check between switching it
    // off and on again.
    void init() { desktop::script::enable(); }

    void startState() {
        testsupport::RunDirectory run;
        // Written before the window is built, since the book is filled during construction. The
        // order is the same in all tests with a data file.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        MainWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Corvanel Beta 1.1"));
        QCOMPARE(w.book().count(), 2);
        QCOMPARE(w.book().name(1), g("乙"));
        // -1 stands for no selection; the record commands below are disabled because of it, while
        // adding needs no record and stays enabled.
        QCOMPARE(w.book().selectedIndex(), -1);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:2"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(2)->text(), QStringLiteral("地址:"));
        for (QPushButton* b : testsupport::recordCommandButtons(w))
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        for (QAction* a : testsupport::recordCommandItems(w))
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        QVERIFY(testsupport::button(w, "addButton")->isEnabled());
        QVERIFY(
            !testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("保存图片"));
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("stepButton"))->text(),
                 QStringLiteral("1"));
        // Starting creates the picture folder but does not write save.ini.
        QVERIFY(QDir(run.file("images")).exists());
        QVERIFY(!QFileInfo::exists(run.file("save.ini")));

        // isVisible() is false for every child of a hidden window, so the checks on visibility
        // have to wait until the window is shown.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());
        QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());
        QVERIFY(!testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible());
        QVERIFY(!testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isEnabled());
        for (QPushButton* b : testsupport::child<PreviewPanel>(w)->adjustButtons())
            QVERIFY(!b->isVisible());
        // The run directory holds no picture, yet the box has one, and at exactly the box's size.
        QCOMPARE(
            testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->currentImage().size(),
            QSize(352, 252));
    }

    // Qt's own texts are Chinese whatever the locale: message box buttons,
    // file dialogs, and (from its own catalogue) the page's context menu.
    void qtTextsAreChinese() {
        // A folder without the catalogues changes nothing and stops nothing.
        QTemporaryDir noCatalogues;
        // Has to come before the real installation: once a catalogue is installed, "OK" would be
        // translated and this check could not tell that the empty folder added nothing.
        QCOMPARE(installQtTranslations(noCatalogues.path()), 0);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("OK"));

        // Two catalogues are loaded, one for Qt's own dialogs and one for the page's context menu.
        // Both are probed below.
        QCOMPARE(installQtTranslations(), 2);
        // With the script on, no real dialog would appear and there would be no button texts to
        // read.
        desktop::script::disable();
        QStringList buttons;
        // The texts are collected before the box is closed. Closing counts as cancelling, so
        // askOkCancel answers false.
        testsupport::whenModalOpens([&buttons](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                for (QAbstractButton* button : box->buttons())
                    buttons << button->text();
            modal->close();
        });
        QVERIFY(!desktop::askOkCancel(QStringLiteral("问")));
        // Button order depends on the platform style, so the texts are sorted before they are
        // compared.
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"取消", "确定"}));

        QStringList labels;
        testsupport::whenModalOpens([&labels](QWidget* modal) {
            // These are the object names inside Qt's own file dialog. A system dialog would have
            // no such children and the list would stay empty.
            for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
                if (auto* label = modal->findChild<QLabel*>(QString::fromLatin1(name)))
                    labels << label->text();
            modal->close();
        });
        desktop::chooseFile(nullptr, {desktop::FileDialog::Open, QStringLiteral("选择"), {}, {}});
        QCOMPARE(labels, (QStringList{"查找范围：", "文件名称(&N)：", "文件类型："}));
        desktop::script::enable();

        // This context belongs to the web engine's catalogue. The check after it searches the
        // process's memory map to show that the text came without loading the engine's library.
        QCOMPARE(QCoreApplication::translate("RenderViewContextMenuQt", "Back"),
                 QStringLiteral("后退"));
        // Only the catalogue: the engine itself is not loaded.
        QVERIFY(!readBytes(QStringLiteral("/proc/self/maps")).contains("WebEngine"));
    }

    void noDataFileGivesEmptyBookAndCreatesNothing() {
        testsupport::RunDirectory run;
        MainWindow w;
        QCOMPARE(w.book().count(), 0);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:0"));
        // A missing data file counts as an empty book, and merely opening the window must not
        // create it.
        QVERIFY(!QFileInfo::exists(run.file("AvatarDate.vrk")));
    }

    void layoutPlacesEveryControl_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        auto row = [](const char* name, int x, int y, int w, int h) {
            QTest::newRow(name) << QString::fromUtf8(name) << QRect(x, y, w, h);
        };
        row("headerPicture", 14, 13, 573, 80);
        row("addButton", 11, 104, 36, 24);
        row("moveUpButton", 90, 104, 24, 24);
        row("moveDownButton", 118, 104, 24, 24);
        row("editButton", 146, 104, 36, 24);
        row("deleteButton", 186, 104, 36, 24);
        row("nameList", 13, 136, 208, 221);
        row("copyButton", 12, 368, 148, 32);
        row("openButton", 168, 368, 54, 32);
        // imageBox, placeholderBox and livePageFrame share one rectangle; startState checks that
        // only the first of them is visible at the start.
        row("imageBox", 235, 105, 352, 252);
        row("placeholderBox", 235, 105, 352, 252);
        row("downloadButton", 100, 138, 152, 37);
        row("importButton", 101, 183, 152, 37);
        row("livePageFrame", 235, 105, 352, 252);
        // The page is larger than its frame and shifted up and left, so the frame cuts out the
        // part that begins at (85, 593). What remains to the right and below, 507 by 359, still
        // covers the frame's 352 by 252.
        row("pageHost", -85, -593, 592, 952);
        row("imageActionButton", 234, 368, 354, 32);
        // The four arrows stand around stepButton at a distance of 27: up is at 296 - 27 = 269,
        // right at 528 + 27 = 555, left at 501 and down at 323.
        row("upButton", 528, 269, 24, 24);
        row("rightButton", 555, 296, 24, 24);
        row("leftButton", 501, 296, 24, 24);
        row("downButton", 528, 323, 24, 24);
        row("stepButton", 528, 296, 24, 24);
    }
    void layoutPlacesEveryControl() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        testsupport::RunDirectory run;
        MainWindow w;
        QWidget* control = w.findChild<QWidget*>(name);
        QVERIFY(control);
        // Places are given in the client area's coordinates, whatever part
        // holds the control; those inside a panel layer in the layer's.
        const bool inLayer =
            name == u"pageHost" || name == u"downloadButton" || name == u"importButton";
        // mapTo() adds up the offsets of all parents on the way, so a control may move to another
        // panel without changing its expected place. For the three controls in layers the direct
        // parent is the origin.
        QWidget* client = inLayer ? control->parentWidget() : w.centralWidget();
        QCOMPARE(QRect(control->mapTo(client, QPoint(0, 0)), control->size()), geometry);
    }

    // Tab walks the list panel, then the preview panel, each in its own
    // order. (The find box, shown only while it has the focus, is left out.)
    void tabOrderRunsThroughBothPanels() {
        testsupport::RunDirectory run;
        MainWindow w;
        const QStringList expected = {
            "addButton",         "editButton",     "deleteButton", "nameList",
            "moveUpButton",      "moveDownButton", "copyButton",   "openButton",
            "imageActionButton", "downloadButton", "importButton", "upButton",
            "leftButton",        "downButton",     "rightButton",  "stepButton"};
        QStringList chain;
        QWidget* at = testsupport::button(w, "addButton");
        // The focus chain is a ring without an end. The walk stops once enough names are found,
        // and the limit of 1000 steps ends it if too few widgets take the focus.
        for (int i = 0; i < 1000 && chain.size() < expected.size();
             ++i, at = at->nextInFocusChain()) {
            // The chain also holds labels and containers, which Tab passes over. Disabled or
            // hidden controls are not left out, so the order can be read with no record selected
            // and the window not shown.
            if ((at->focusPolicy() & Qt::TabFocus) && at->objectName() != u"findBox")
                chain << at->objectName();
        }
        QCOMPARE(chain, expected);
    }

    void menusAndShortcuts() {
        testsupport::RunDirectory run;
        MainWindow w;
        QStringList titles;
        for (QAction* menu : w.menuBar()->actions())
            titles << menu->text();
        QCOMPARE(titles, (QStringList{"文件", "编辑", "工具", "帮助"}));
        // Writes an item as text, tab and shortcut, so one without a shortcut ends in the tab.
        // PortableText keeps names such as "Ctrl" and "Del" the same whatever translation is
        // installed.
        auto items = [](QMenu* menu) {
            QStringList list;
            for (QAction* a : menu->actions())
                list << (a->isSeparator() ? QStringLiteral("-")
                                          : a->text() + u'\t' +
                                                a->shortcut().toString(QKeySequence::PortableText));
            return list;
        };
        QCOMPARE(items(testsupport::menu(w, "文件")),
                 (QStringList{"新增记录\tCtrl+N", "-", "导出记录包\tCtrl+S", "导入记录包\tCtrl+O",
                              "-", "恢复以前的版本…\t", "-", "退出程序\tCtrl+F4"}));
        QCOMPARE(items(testsupport::menu(w, "编辑")),
                 (QStringList{"修改记录\tCtrl+E", "删除记录\tDel", "-", "选中项上移\tCtrl+U",
                              "选中项下移\tCtrl+D", "按名称排序\t", "-", "复制地址\tCtrl+C",
                              "打开地址\tF1", "打开动画地址\tF2", "-", "查找…\tCtrl+F", "-",
                              "撤销\tCtrl+Z", "重做\tCtrl+Y"}));
        QCOMPARE(items(testsupport::menu(w, "工具")),
                 (QStringList{"Zarvik纸娃娃网站\t", "Moltrane论坛\t", "-", "图片缓存文件夹\t", "-",
                              "图片一览…\tCtrl+G", "批量下载缺失图片…\t", "重新下载图片…\t", "-",
                              "检查链接…\t", "查找重复…\t"}));
        QCOMPARE(items(testsupport::menu(w, "帮助")), (QStringList{"帮助文件\t", "-", "关于\t"}));
        // This menu and the next are not among the menu bar's titles checked above, so they are
        // looked up by name.
        QCOMPARE(items(testsupport::menu(w, "打开项")), (QStringList{"地址\t", "动画地址\t"}));
        QCOMPARE(items(testsupport::menu(w, "顶部图")), (QStringList{"更换图片\t", "恢复默认\t"}));
        // The menu's action may be attached to one place at most.
        QVERIFY(testsupport::menu(w, "打开项")->menuAction()->associatedObjects().size() <= 1);
    }

    // 重新下载图片… is offered while a record has its picture, looked at
    // each time 工具 opens; without one it says so and starts nothing.
    void captureAgainNeedsARecordWithItsPicture_data() {
        QTest::addColumn<QByteArray>("book");
        // A name ending in "/" makes the test create a folder instead of a file.
        QTest::addColumn<QString>("picture"); // under images/; "" for none
        QTest::addColumn<bool>("offered");
        QTest::newRow("empty book") << QByteArray() << QString() << false;
        QTest::newRow("no picture") << g("甲|u1\r\n") << QString() << false;
        QTest::newRow("a picture of no record") << g("甲|u1\r\n") << "乙.jpg" << false;
        // Something called 甲.jpg exists here, but as a folder, so a check for mere existence would
        // wrongly offer the command.
        QTest::newRow("a folder where the picture goes") << g("甲|u1\r\n") << "甲.jpg/" << false;
        // The first two records have no picture, so the search may not stop before the last one.
        QTest::newRow("the last record's picture")
            << g("甲|u1\r\n乙|u2\r\n丙|u3\r\n") << "丙.jpg" << true;
        // Past the first records the folder is matched with the book.
        QByteArray longBook;
        // Records are named 记录1 to 记录100, so in the rows below 记录100.jpg belongs to the last one
        // and 记录101.jpg to none.
        for (int i = 1; i <= 100; ++i)
            longBook += g("记录") + QByteArray::number(i) + "|u\r\n";
        QTest::newRow("long book, the last record's picture") << longBook << "记录100.jpg" << true;
        QTest::newRow("long book, a picture of no record") << longBook << "记录101.jpg" << false;
    }
    void captureAgainNeedsARecordWithItsPicture() {
        QFETCH(QByteArray, book);
        QFETCH(QString, picture);
        QFETCH(bool, offered);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), book));
        if (picture.endsWith(u'/'))
            QVERIFY(QDir().mkpath(run.file("images/" + picture)));
        else if (!picture.isEmpty())
            QVERIFY(writeBytes(run.file("images/" + picture), "picture"));
        MainWindow w;
        w.show();
        QCOMPARE(captureAgainOffered(w), offered);
        // The rest checks the refusal; with a picture present the call below would start a real
        // capture.
        if (offered)
            return;
        // Called directly because the menu item is disabled and could not be triggered.
        testsupport::child<PreviewPanel>(w)->capturePicturesAgain();
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages()[0].kind, desktop::script::Message::Information);
        QCOMPARE(desktop::script::messages()[0].text, QStringLiteral("没有已有图片的记录。"));
        // A running capture would be found as a child of the window, so finding none shows that
        // nothing was started.
        QVERIFY(!w.findChild<BatchCapture*>());
    }

    void captureAgainFollowsThePictures() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        QVERIFY(writeBytes(run.file("images/甲.jpg"), "picture"));
        MainWindow w;
        w.show();
        QVERIFY(captureAgainOffered(w));
        // Only the picture goes; the record stays in the book. Undo brings the file back, and the
        // menu must follow both changes each time it is opened, without a restart.
        QVERIFY(w.collection().deletePicture(g("甲")).ok());
        QVERIFY(!captureAgainOffered(w));
        QVERIFY(w.collection().undo().ok());
        QVERIFY(captureAgainOffered(w));
    }

    void recordShortcutsDoNothingWithoutSelection_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("Del") << QKeySequence(Qt::Key_Delete);
        QTest::newRow("Ctrl+E") << QKeySequence(Qt::CTRL | Qt::Key_E);
        QTest::newRow("Ctrl+U") << QKeySequence(Qt::CTRL | Qt::Key_U);
        QTest::newRow("Ctrl+D") << QKeySequence(Qt::CTRL | Qt::Key_D);
        QTest::newRow("Ctrl+C") << QKeySequence(Qt::CTRL | Qt::Key_C);
        QTest::newRow("F1") << QKeySequence(Qt::Key_F1);
        QTest::newRow("F2") << QKeySequence(Qt::Key_F2);
    }
    void recordShortcutsDoNothingWithoutSelection() {
        QFETCH(QKeySequence, keys);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|1\r\nb|2\r\n"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Tabbed into, the list has a current row but no selection; the keys
        // go to the list itself, as they do for a user.
        testsupport::nameList(w)->setFocus(Qt::TabFocusReason);
        QVERIFY(testsupport::nameList(w)->hasFocus());
        QVERIFY(testsupport::nameList(w)->currentIndex().isValid());
        QClipboard* clipboard = QGuiApplication::clipboard();
        // A marker text: any copy to the real clipboard would replace it, even one that copied an
        // empty text.
        clipboard->setText(QStringLiteral("held before"));
        // A command that ran anyway would answer with its message or beep,
        // or leave a mark on the clipboard or the file.
        testsupport::pressKeys(testsupport::nameList(w), keys);
        QCOMPARE(desktop::script::messages(), QList<desktop::script::Message>{});
        QCOMPARE(desktop::script::beeps(), 0);
        QCOMPARE(desktop::script::opened(), QStringList{});
        QCOMPARE(desktop::script::clipboard(), QStringList{});
        QCOMPARE(clipboard->text(), QStringLiteral("held before"));
        QCOMPARE(testsupport::button(w, "copyButton")->text(), QStringLiteral("复制地址"));
        QCOMPARE(w.book().count(), 2);
        // The current row set by the Tab focus must not turn into a selection in the book, as the
        // commands would then have a record to act on.
        QCOMPARE(w.book().selectedIndex(), -1);
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), QByteArray("a|1\r\nb|2\r\n"));
        QVERIFY(w.isVisible());
    }

    // The one copy key is Ctrl+C, which runs "复制地址" (the address, with its
    // countdown); the list's own copy of the name never runs, on any of the
    // keys the toolkit copies with.
    void copyKeysInTheNameList_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<bool>("copies");
        const QKeySequence ctrlC(Qt::CTRL | Qt::Key_C);
        // The toolkit's copy keys differ by platform, so the rows are made at run time. Only the
        // Ctrl+C row expects a copy.
        QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Copy);
        // Without Ctrl+C among the keys no row would test the command itself, so that case fails
        // here.
        QVERIFY(keys.contains(ctrlC));
        for (const QKeySequence& key : keys)
            QTest::newRow(qPrintable(key.toString())) << key << (key == ctrlC);
    }
    void copyKeysInTheNameList() {
        QFETCH(QKeySequence, keys);
        QFETCH(bool, copies);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|http://h/1\r\n乙|http://h/2\r\n")));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        testsupport::clickRow(testsupport::nameList(w), 1);
        QVERIFY(testsupport::nameList(w)->hasFocus());
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("held before"));
        testsupport::pressKeys(testsupport::nameList(w), keys);
        // The command copies through the scripted desktop; the real
        // clipboard would only change by the list's own copy.
        QCOMPARE(clipboard->text(), QStringLiteral("held before"));
        QCOMPARE(desktop::script::clipboard(), copies ? QStringList{"http://h/2"} : QStringList{});
        QCOMPARE(desktop::script::beeps(), copies ? 1 : 0);
        // The caption is read right after the key press, while the countdown still stands at its
        // first value, 3.
        QCOMPARE(testsupport::button(w, "copyButton")->text(),
                 copies ? QStringLiteral("复制成功(3)") : QStringLiteral("复制地址"));
        QCOMPARE(desktop::script::messages(), QList<desktop::script::Message>{});
    }

    void windowShortcutsWork_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<QString>("item");
        QTest::newRow("Ctrl+N") << QKeySequence(Qt::CTRL | Qt::Key_N) << "新增记录";
        QTest::newRow("Ctrl+S") << QKeySequence(Qt::CTRL | Qt::Key_S) << "导出记录包";
        QTest::newRow("Ctrl+O") << QKeySequence(Qt::CTRL | Qt::Key_O) << "导入记录包";
    }
    void windowShortcutsWork() {
        QFETCH(QKeySequence, keys);
        QFETCH(QString, item);
        testsupport::RunDirectory run;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QAction* action = w.findChild<QAction*>(item);
        QVERIFY(action);
        // The spy must be connected before the keys are sent, or it would miss the signal.
        QSignalSpy spy(action, &QAction::triggered);
        // Commands that open modal windows are answered by closing them.
        testsupport::whenModalOpens([](QWidget* modal) { modal->close(); }, 1000);
        QTest::keySequence(&w, keys);
        // Two actions sharing the same keys would make the shortcut ambiguous; Qt then triggers
        // neither and the count would be 0.
        QCOMPARE(spy.count(), 1);
    }

    void escAndExitClose_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Esc") << 0;
        QTest::newRow("Ctrl+F4") << 1;
        QTest::newRow("退出程序") << 2;
        QTest::newRow("Esc with a record selected") << 3;
    }
    void escAndExitClose() {
        QFETCH(int, how);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|1\r\n"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        if (how == 0)
            QTest::keyClick(&w, Qt::Key_Escape);
        else if (how == 1)
            QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_F4));
        else if (how == 2)
            testsupport::menuItem(w, "退出程序")->trigger();
        else {
            // With a record selected the list has the focus and gets Esc first, and the key must
            // still close the window.
            testsupport::clickRow(testsupport::nameList(w), 0);
            QTest::keyClick(testsupport::nameList(w), Qt::Key_Escape);
        }
        QVERIFY(!w.isVisible());
        // Closing leaves the data file byte for byte as it was.
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), QByteArray("a|1\r\n"));
    }

    void fixedSizeWithoutMaximize() {
        testsupport::RunDirectory run;
        MainWindow w;
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);

        // A title bar that offers maximise all the same (the toolkit's own
        // on Wayland) asks the window system for that state: the window
        // stays as it is.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Taken once the window is on screen, so that its first placement is not mistaken for a
        // change.
        const QRect placed = w.geometry();
        for (Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
            // Set on the QWindow, below the widget, as a request from the window system would
            // arrive. Each state must be undone before the next is tried.
            w.windowHandle()->setWindowStates(state);
            // The window system's answer comes as an event.
            QCoreApplication::processEvents();
            // The window may need further events to return to its state, so both checks repeat
            // until they hold or time out.
            QTRY_COMPARE(w.windowState(), Qt::WindowNoState);
            QTRY_COMPARE(w.geometry(), placed);
        }
    }

    // The window's book is the data file's, read by the reading rules.
    void bookIsTheDataFiles() {
        testsupport::RunDirectory run;
        // Two irregular lines: the first ends in LF alone, the second has no "|" and counts wholly
        // as an address with an empty name.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|1\nno bar\n"));
        MainWindow w;
        QCOMPARE(w.book().count(), 2);
        QCOMPARE(w.book().address(1), QByteArray("no bar"));
        // Indexes outside the book, past the end or negative, give an empty value.
        QCOMPARE(w.book().name(5), QByteArray());
        QCOMPARE(w.book().address(-1), QByteArray());
        // LF endings come back as CR LF; a line without "|" as "|" + line.
        RewriteRecordFile(w.book());
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), QByteArray("a|1\r\n|no bar\r\n"));
    }

    void bigBookIsLaidOutAndReachableByKeyboard() {
        testsupport::RunDirectory run;
        QByteArray content;
        for (int i = 0; i < 20000; ++i)
            content += "n" + QByteArray::number(i) + "|u" + QByteArray::number(i) + "\r\n";
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), content));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(w.book().count(), 20000);
        testsupport::clickRow(testsupport::nameList(w), 0);
        // End jumps from the first record to the last, which has to select it in the book and
        // scroll the list, not just move the current row.
        QTest::keyClick(testsupport::nameList(w), Qt::Key_End);
        QTRY_COMPARE(w.book().selectedIndex(), 19999);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:n19999"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(2)->text(), QStringLiteral("地址:u19999"));
        // The row's rectangle is in viewport coordinates, so an overlap with the viewport means
        // that it was scrolled into view.
        QVERIFY(testsupport::nameList(w)->viewport()->rect().intersects(
            testsupport::nameList(w)->visualRect(
                testsupport::nameList(w)->model()->index(19999, 0))));
    }

    void rewriteWritesTheBookAsAHandlerDuringItLeftIt() {
        testsupport::RunDirectory run;
        QByteArray content;
        for (int i = 0; i < 3000; ++i)
            content += "n" + QByteArray::number(i) + "|u\r\n";
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), content));
        MainWindow w;
        // Long enough since the last pass over waiting events that the
        // rewrite lets them run.
        QTest::qWait(40);
        // A delete that comes in while the rewrite of another delete lets
        // events run: it changes the book and writes the file itself.
        bool ranDuringTheRewrite = false;
        // The timer is due at once but waits until events are next processed, which here happens
        // inside the rewrite started below. If the rewrite processed none, the flag would stay
        // false.
        QTimer::singleShot(0, &w, [&] {
            ranDuringTheRewrite = true;
            // This removes n0 and writes the file while the outer call, which removes n2999, is
            // still at its own rewrite.
            QVERIFY(w.collection().remove(0).ok());
        });
        QVERIFY(w.collection().remove(2999).ok());
        QVERIFY2(ranDuringTheRewrite, "the rewrite let no waiting event run");
        // The file holds the book as the handler left it: not the older
        // book, nor a mix of both.
        QCOMPARE(w.book().count(), 2998);
        // The expected bytes are the original without both ends: mid() skips the first line,
        // "n0|u\r\n", and chopped() takes off the 9 bytes of the last. That leaves n1 to n2998,
        // the 2998 records counted above.
        const QByteArray lastLine = "n2999|u\r\n";
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")),
                 content.mid(content.indexOf('\n') + 1).chopped(lastLine.size()));
    }

    // A name or address far wider than its part ends in "…" on one line
    // inside the part, whatever its length.
    void statusBarElidesWhatDoesNotFit_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<int>("part");
        QTest::addColumn<QString>("begins");
        // Ten million characters show that the length is cut before the text reaches the label, as
        // laying out all of it would be costly.
        QTest::newRow("an address of 10 MB")
            << QByteArray("n") << "http://h/" + QByteArray(10'000'000, 'x') << 2
            << QStringLiteral("地址:http://h/xx");
        QTest::newRow("a long name")
            << QByteArray(300, 'm') << QByteArray("u") << 1 << QStringLiteral("标题:mm");
    }
    void statusBarElidesWhatDoesNotFit() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, address);
        QFETCH(int, part);
        QFETCH(QString, begins);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), name + '|' + address + "\r\n"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        testsupport::clickRow(testsupport::nameList(w), 0);
        QLabel* label = testsupport::child<StatusBar>(w)->part(part);
        const QString shown = label->text();
        // The label must hold the shortened text itself; one that kept the full address and only
        // painted less would fail here.
        QVERIFY2(shown.size() < 1000, qPrintable(QString::number(shown.size())));
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY2(shown.startsWith(begins), qPrintable(shown));
        // Measured with the label's own font against the space inside its margins, so the "…" is
        // shown in full as well.
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
        // The long text must not stretch the bar, which stays 20 high at the bottom edge and as
        // wide as the window.
        QCOMPARE(testsupport::child<StatusBar>(w)->geometry(),
                 QRect(0, w.height() - 20, w.width(), 20));
    }

    void statusBarPartsEndAt100And250AndTheWindowEdge() {
        testsupport::RunDirectory run;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(testsupport::child<StatusBar>(w)->geometry(),
                 QRect(0, w.height() - 20, w.width(), 20));
        // Each part begins where the one before it ends, so there is no gap or overlap; the last
        // takes what is left up to the window's edge.
        const int lefts[3] = {0, 100, 250};
        const int rights[3] = {100, 250, w.width()};
        for (int i = 0; i < 3; ++i) {
            const QRect part = testsupport::child<StatusBar>(w)->part(i)->geometry();
            // geometry() counts from the parent. With the bar as direct parent, and the bar
            // starting at 0, the positions below are the window's as well.
            QCOMPARE(testsupport::child<StatusBar>(w)->part(i)->parentWidget(),
                     testsupport::child<StatusBar>(w));
            QVERIFY(testsupport::child<StatusBar>(w)->part(i)->isVisible());
            QCOMPARE(part.left(), lefts[i]);
            // Left plus width gives the true edge, as QRect::right() is one less: a part at 100
            // with width 150 ends at 250, but right() says 249.
            QCOMPARE(part.left() + part.width(), rights[i]);
        }
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
