// 检查链接… and 查找重复… in the main window, as a user runs them: a book of
// pages served on 127.0.0.1, some of them removed; the windows' lists, their
// commands, and 撤销 after them.

#include "checks/duplicateswindow.h"
#include "checks/linkcheckloader.h"
#include "checks/linkcheckwindow.h"
#include "checks/recordchecks.h"
#include "core/collection/collection.h"
#include "core/formats/bmpfile.h"
#include "preview/previewpanel.h"
#include "support/guisupport.h"
#include "support/picturebytes.h"
#include "support/scriptedserver.h"
#include "windows/mainwindow.h"

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QStandardItemModel>
#include <QTreeView>

using testsupport::g;
using testsupport::readBytes;
using testsupport::ScriptedServer;
using testsupport::writeBytes;

namespace {

// Pages /avatar/<n>, except the removed ones; /moved/<n> moved for good to
// /avatar/<n>; anything else is not there.
class AvatarSite {
public:
    explicit AvatarSite(QSet<int> removed = {}) : m_removed(std::move(removed)) {
        // The script holds a pointer to this object, so a site has to stay where it was built and
        // live as long as requests can still arrive.
        m_server.setScript([this](QTcpSocket* socket, const ScriptedServer::Request& request) {
            const QByteArray target = request.target;
            // The request stays open with no reply, which gives progressAndCancel() a check that
            // cannot come to its end by itself.
            if (target.startsWith("/silent"))
                return; // never answered
            if (target.startsWith("/moved/")) {
                // mid(7) drops "/moved/", so a request for /moved/5 is sent on to /avatar/5.
                ScriptedServer::answer(socket, 301, "Location: /avatar/" + target.mid(7) + "\r\n");
                return;
            }
            // mid(8) drops "/avatar/": "/avatar/3" gives 3, which is looked up among the removed
            // pages. A rest that is not a plain number gives 0 and counts as a page unless 0 was
            // removed.
            const bool page =
                target.startsWith("/avatar/") && !m_removed.contains(target.mid(8).toInt());
            ScriptedServer::answer(socket, page ? 200 : 404, {}, page ? "<html></html>" : "");
        });
        QVERIFY(m_server.listen());
    }
    // `kind` picks the script's branch: "avatar", "moved" and "silent" each have their own, and
    // another word, such as "missing", ends in a 404.
    QByteArray page(const char* kind, int n) const {
        return m_server.base() + '/' + kind + '/' + QByteArray::number(n);
    }
    // Gives the tests the requests the server took in, so that they can count them and see which
    // addresses were really asked for.
    const ScriptedServer& server() const { return m_server; }

private:
    ScriptedServer m_server;
    QSet<int> m_removed;
};

// Finds a window by its type among the visible top-level ones. One that exists but is still hidden
// counts as absent, so the function can be polled until a check shows its result; null means not
// yet.
template <typename Window> Window* shown() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

// The list's lines, "name reason" for the link check, the group captions
// and "  name address" for the duplicates.
QStringList lines(const QTreeView* list) {
    QStringList result;
    const QAbstractItemModel* model = list->model();
    // A std::function, because the lambda calls itself for the child rows and therefore needs a
    // name it can capture by reference.
    const std::function<void(const QModelIndex&, const QString&)> walk =
        [&](const QModelIndex& parent, const QString& indent) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                QStringList cells;
                // The last column is left out. In the link check that is the address, so a row
                // reads "记录3 页面不存在 (404)".
                for (int column = 0; column < model->columnCount(parent) - 1; ++column)
                    cells << model->index(row, column, parent).data().toString();
                if (model->columnCount(parent) == 2 && !parent.isValid())
                    cells = QStringList{model->index(row, 0, parent).data().toString()};
                result << indent + cells.join(u' ');
                // Child rows follow their parent directly, two spaces further in, which puts a
                // group's records under its caption.
                walk(model->index(row, 0, parent), indent + QStringLiteral("  "));
            }
        };
    walk({}, {});
    return result;
}

// 检查链接… in `w`, and its window once it shows.
LinkCheckWindow* checkLinks(MainWindow& w) {
    testsupport::menuItem(w, "检查链接…")->trigger();
    LinkCheckWindow* window = nullptr;
    // The check goes on after trigger() returns, so events are processed here for up to 20 seconds
    // until the window shows. On a timeout the result is null, which callers must test before they
    // use it.
    if (!QTest::qWaitFor([&] { return (window = shown<LinkCheckWindow>()) != nullptr; }, 20000))
        return nullptr;
    return window;
}

QTreeView* listOf(const QWidget* window, const char* name) {
    return testsupport::child<QTreeView>(*window, QString::fromUtf8(name));
}

// Makes the selection exactly `rows`, which are top-level rows of the list and not record numbers:
// in listsTheRemovedPages() row 0 is 记录3. An empty list of rows clears the selection and leaves
// the current index alone.
void selectRows(QTreeView* list, const QList<int>& rows) {
    list->clearSelection();
    for (int row : rows)
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The first row also becomes the current one, as after a click. NoUpdate keeps this from
    // changing the selection just made, so {0, 1} stays two rows.
    if (!rows.isEmpty())
        list->selectionModel()->setCurrentIndex(list->model()->index(rows.first(), 0),
                                                QItemSelectionModel::NoUpdate);
}

// Bitmap file bytes at the image's own size. findsDuplicates() stores them under .jpg names.
QByteArray capture(const QImage& image) {
    return bmpFileImage(image, image.size());
}

// JPEG is lossy, so these bytes and the pixels they decode to differ from capture() of the same
// image. A search that pairs the two has to compare how the pictures look.
QByteArray jpeg(const QImage& image) {
    return testsupport::encodedImage(image, "JPEG", 85);
}

// The same seed gives the same pixels each time. Another seed changes red and green while blue
// stays: at x = 10, y = 0, seed 3 gives (30, 120, 10) and seed 5 gives (50, 200, 10).
QImage picture(int seed) {
    QImage image(352, 252, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           qRgb((x * seed) & 0xFF, (y * 3 + seed * 40) & 0xFF, (x ^ y) & 0xFF));
    return image;
}

} // namespace

// The tests that need records write the data file before they build the MainWindow that reads it.
// The site and the run directory are declared ahead of the window, so they are destroyed after it
// and it never outlives its server or its files.
class TestChecks : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    // Runs once before the tests and points the XDG directories into a temporary one, so that a
    // run neither reads nor changes the data, settings and cache of the user who starts it.
    void initTestCase() {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath("share")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath("config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.filePath("cache")));
    }
    // Runs before each test and each data row. The link limits and the delay are set through
    // static functions and would otherwise carry over from one test into the next.
    void init() {
        desktop::script::enable();
        RecordChecks::setLinkLimits({});
        // In milliseconds: the half second that progressAndCancel() measures.
        RecordChecks::setProgressDelay(500);
    }

    void menuItems() {
        testsupport::RunDirectory run;
        MainWindow w;
        const QList<QAction*> tools = testsupport::menu(w, "工具")->actions();
        // Comes before the indexing below, since size() - 3 would be negative for a shorter menu.
        // A failed QVERIFY leaves the test here.
        QVERIFY(tools.size() >= 3);
        QVERIFY(tools[tools.size() - 3]->isSeparator());
        QCOMPARE(tools[tools.size() - 2], testsupport::menuItem(w, "检查链接…"));
        QCOMPARE(tools.last(), testsupport::menuItem(w, "查找重复…"));
        // The windows are not made along with the main window, so neither is found before its
        // command has run.
        QVERIFY(!w.findChild<LinkCheckWindow*>());
        QVERIFY(!w.findChild<DuplicatesWindow*>());
        // An empty book has nothing to check.
        testsupport::menuItem(w, "检查链接…")->trigger();
        // value(0) gives an empty entry when no message was shown, so the comparison fails instead
        // of reading past the end of the list.
        QCOMPARE(desktop::script::messages().value(0).text, QStringLiteral("没有可检查的记录。"));
    }

    // The requests are in a module beside the program; without it the check
    // says so, and nothing else happens.
    void moduleMissing() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|http://127.0.0.1:1/\r\n"));
        MainWindow w;
        // The run directory is new and holds no such file, so loading fails whether or not the
        // real module has been built.
        setLinkCheckModuleFile(run.file("libcorvanel_linkcheck.so"));
        testsupport::menuItem(w, "检查链接…")->trigger();
        // Put back before the first comparison: a failed QCOMPARE returns at once and would leave
        // the missing module set for the tests that follow.
        setLinkCheckModuleFile({});
        QCOMPARE(desktop::script::messages().value(0).text,
                 QStringLiteral("链接检查组件无法加载，不能检查链接。"));
        QVERIFY(!w.findChild<QDialog*>(QStringLiteral("checkProgress")));
        QVERIFY(!w.findChild<LinkCheckWindow*>());
    }

    // A book of pages served here, three of them removed: 检查链接… lists
    // exactly those three, each with 页面不存在 (404). Deleting them from the
    // list is one step; 撤销 gives the data file back byte for byte.
    void listsTheRemovedPages() {
        AvatarSite site({3, 7, 11});
        testsupport::RunDirectory run;
        QByteArray data;
        for (int n = 1; n <= 12; ++n)
            data += g("记录") + QByteArray::number(n) + '|' + site.page("avatar", n) +
                    (n % 4 ? "\r\n" : "\n"); // some lines as another program writes them
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), data));
        // A picture for one of the removed pages. Its content is no real image; it only has to
        // vanish with the record and come back unchanged.
        QVERIFY(writeBytes(run.file("images/") + QString::fromUtf8("记录7.jpg"), "seven"));
        MainWindow w;
        w.show();
        LinkCheckWindow* window = checkLinks(w);
        QVERIFY(window);
        QVERIFY(desktop::script::messages().isEmpty()); // nothing selected: no question
        QCOMPARE(window->windowTitle(), QStringLiteral("检查链接"));
        QTreeView* list = listOf(window, "failureList");
        QCOMPARE(lines(list), (QStringList{"记录3 页面不存在 (404)", "记录7 页面不存在 (404)",
                                           "记录11 页面不存在 (404)"}));
        QCOMPARE(testsupport::child<QLabel>(*window, "summary")->text(),
                 QStringLiteral("已检查 12 个地址，3 个无法打开。"));
        // One request for each of the 12 addresses, the ones that answer included.
        QCOMPARE(site.server().requests.size(), 12);

        // A screen reader reads each record's name and reason.
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
        QVERIFY(table);
        QCOMPARE(table->role(), QAccessible::Tree);
        QStringList read;
        for (int i = 0; i < table->childCount(); ++i)
            read << table->child(i)->text(QAccessible::Name);
        QVERIFY2(read.contains(QStringLiteral("记录7，页面不存在 (404)")),
                 qPrintable(read.join('/')));

        selectRows(list, {0, 1, 2});
        // Queued before the click, because the question is asked and answered while click() runs.
        desktop::script::queueAnswer(true);
        testsupport::button(*window, "deleteButton")->click();
        QCOMPARE(desktop::script::messages().last().text,
                 QStringLiteral("确定删除所选的 3 项记录么？"));
        // 12 records less the three deleted. The picture file and the list's lines must go in the
        // same step.
        QCOMPARE(w.book().count(), 9);
        QVERIFY(!QFile::exists(run.file("images/") + QString::fromUtf8("记录7.jpg")));
        QVERIFY(lines(list).isEmpty());
        QCOMPARE(testsupport::child<QAction>(w, "撤销")->text(), QStringLiteral("撤销 删除记录"));

        testsupport::child<QAction>(w, "撤销")->trigger();
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), data);
        QCOMPARE(readBytes(run.file("images/") + QString::fromUtf8("记录7.jpg")), "seven");
        // The open window follows the book: the three failures come back without a second check.
        QCOMPARE(lines(list).size(), 3);
    }

    // After 删除记录 the row that took the deleted one's place is chosen (the
    // one before it at the end), so that the next command needs no click.
    void deleteChoosesTheNextRow_data() {
        // The numbers are rows of the failure list, which starts as 记录1, 记录2, 记录3. Deleting {0, 1}
        // moves 记录3 up to row 0, so it is chosen; deleting {2} leaves no row in that place, so the
        // choice falls back to 记录2.
        QTest::addColumn<QList<int>>("deleted");
        QTest::addColumn<QString>("chosen"); // "" for none
        QTest::newRow("first") << QList<int>{0} << "记录2";
        QTest::newRow("middle") << QList<int>{1} << "记录3";
        QTest::newRow("two") << QList<int>{0, 1} << "记录3";
        QTest::newRow("last") << QList<int>{2} << "记录2";
        QTest::newRow("all") << QList<int>{0, 1, 2} << "";
    }
    void deleteChoosesTheNextRow() {
        QFETCH(QList<int>, deleted);
        QFETCH(QString, chosen);
        // The fourth record's page still answers, so the list has three rows for four records, and
        // a record remains in the book even when the whole list is deleted.
        AvatarSite site({1, 2, 3});
        testsupport::RunDirectory run;
        QByteArray data;
        for (int n = 1; n <= 4; ++n)
            data += g("记录") + QByteArray::number(n) + '|' + site.page("avatar", n) + "\r\n";
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), data));
        MainWindow w;
        w.show();
        LinkCheckWindow* window = checkLinks(w);
        QVERIFY(window);
        QTreeView* list = listOf(window, "failureList");
        QCOMPARE(lines(list).size(), 3);
        selectRows(list, deleted);
        desktop::script::queueAnswer(true);
        testsupport::button(*window, "deleteButton")->click();
        QCOMPARE(w.book().count(), 4 - int(deleted.size()));
        const QModelIndexList selected = list->selectionModel()->selectedRows(0);
        if (chosen.isEmpty()) {
            QVERIFY(selected.isEmpty());
            return;
        }
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected[0].data().toString(), chosen);
        // The current row must match the selected one, since the keyboard moves on from the
        // current row.
        QCOMPARE(list->currentIndex().row(), selected[0].row());
        QVERIFY(testsupport::button(*window, "deleteButton")->isEnabled());
    }

    // Ctrl+Z and Ctrl+Y (Ctrl+Shift+Z) in the check windows are the main
    // window's 撤销 and 重做: the step of the window's command is taken back
    // and made again from there.
    void historyKeysInTheCheckWindows_data() {
        QTest::addColumn<bool>("links");
        QTest::newRow("检查链接") << true;
        QTest::newRow("查找重复") << false;
    }
    void historyKeysInTheCheckWindows() {
        QFETCH(bool, links);
        AvatarSite site({2});
        testsupport::RunDirectory run;
        // One book serves both rows of the table: the page of 乙 is removed, and 甲 and 丙 share an
        // address. Either command takes away one record of the three, so the checks after the
        // branch hold for both.
        const QByteArray data = g("甲|") + site.page("avatar", 1) + "\r\n" + g("乙|") +
                                site.page("avatar", 2) + "\r\n" + g("丙|") +
                                site.page("avatar", 1) + "\r\n";
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), data));
        MainWindow w;
        w.show();
        QDialog* window = nullptr;
        if (links) {
            window = checkLinks(w);
            QVERIFY(window);
            selectRows(listOf(window, "failureList"), {0});
            desktop::script::queueAnswer(true);
            testsupport::button(*window, "deleteButton")->click();
        } else {
            testsupport::menuItem(w, "查找重复…")->trigger();
            QTRY_VERIFY_WITH_TIMEOUT((window = shown<DuplicatesWindow>()), 20000);
            QTreeView* list = listOf(window, "groupList");
            // The first record of the first group, 甲; keeping it deletes 丙.
            list->setCurrentIndex(list->model()->index(0, 0, list->model()->index(0, 0)));
            desktop::script::queueAnswer(true);
            testsupport::button(*window, "keepButton")->click();
        }
        QCOMPARE(w.book().count(), 2);
        // The file as the command left it, which each redo below must bring back byte for byte.
        const QByteArray after = readBytes(run.file("AvatarDate.vrk"));
        window->activateWindow();
        // Shortcuts are matched against the active window, so the keys may be sent only once the
        // check window is active and holds the focus.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus && focus->window() == window);

        testsupport::pressKeys(focus, QKeySequence(Qt::CTRL | Qt::Key_Z));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), data);
        testsupport::pressKeys(focus, QKeySequence(Qt::CTRL | Qt::Key_Y));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), after);
        // Taken back a second time so that there is a step for Ctrl+Shift+Z to make again.
        testsupport::pressKeys(focus, QKeySequence(Qt::CTRL | Qt::Key_Z));
        QCOMPARE(w.book().count(), 3);
        testsupport::pressKeys(focus, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), after);
        // Neither undo nor redo may bring the main window in front of the one the user works in.
        QCOMPARE(QApplication::activeWindow(), window);
    }

    // A page that moved for good takes its new address, as one step; open
    // and copy reach the desktop.
    void movedPagesAndTheOtherCommands() {
        AvatarSite site;
        testsupport::RunDirectory run;
        // One record for each kind of line in the list: moved for good, not found, and an address
        // that is not a web page and so cannot be requested.
        const QByteArray data = g("旧|") + site.page("moved", 5) + "\r\n" + g("坏|") +
                                site.page("missing", 1) + "\r\n" + g("信|mailto:x@y\r\n");
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), data));
        MainWindow w;
        w.show();
        LinkCheckWindow* window = checkLinks(w);
        QVERIFY(window);
        QTreeView* list = listOf(window, "failureList");
        QCOMPARE(lines(list),
                 (QStringList{"旧 已永久移到 " + QString::fromLatin1(site.page("avatar", 5)),
                              "坏 页面不存在 (404)", "信 非网页地址"}));
        QPushButton* newAddress = testsupport::button(*window, "newAddressButton");
        QPushButton* open = testsupport::button(*window, "openButton");
        selectRows(list, {1});
        // A page that is not found has no new address to take, but it can still be opened.
        QVERIFY(!newAddress->isEnabled());
        QVERIFY(open->isEnabled());
        open->click();
        QCOMPARE(desktop::script::opened(),
                 QStringList{QString::fromLatin1(site.page("missing", 1))});
        // A desktop that cannot open it: said, as for the record list's 打开地址.
        const qsizetype said = desktop::script::messages().size();
        desktop::script::failNextOpen();
        open->click();
        // Still one: the failed attempt is not counted as opened and adds a single message
        // instead.
        QCOMPARE(desktop::script::opened().size(), 1);
        QCOMPARE(desktop::script::messages().size(), said + 1);
        QCOMPARE(desktop::script::messages().last().text, QStringLiteral("无法打开网址。"));
        selectRows(list, {2});
        QVERIFY(!open->isEnabled()); // not a web address: nothing to open

        // Only the third row is selected, yet the copy holds all three, one line each with name,
        // reason and address parted by tabs.
        testsupport::button(*window, "copyButton")->click();
        QCOMPARE(desktop::script::clipboard().last(),
                 "旧\t已永久移到 " + QString::fromLatin1(site.page("avatar", 5)) + u'\t' +
                     QString::fromLatin1(site.page("moved", 5)) + "\n坏\t页面不存在 (404)\t" +
                     QString::fromLatin1(site.page("missing", 1)) +
                     QStringLiteral("\n信\t非网页地址\tmailto:x@y"));

        // One row that moved and one that did not. The first is enough to enable the button, and
        // the command leaves the address of the second as it was.
        selectRows(list, {0, 1});
        QVERIFY(newAddress->isEnabled());
        newAddress->click();
        QCOMPARE(w.book().address(0), site.page("avatar", 5));
        QCOMPARE(w.book().address(1), site.page("missing", 1));
        QCOMPARE(lines(list).size(), 2); // the record that moved is done with
        QCOMPARE(testsupport::child<QAction>(w, "撤销")->text(), QStringLiteral("撤销 改用新地址"));
        testsupport::child<QAction>(w, "撤销")->trigger();
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), data);
        QCOMPARE(lines(list).size(), 3);
    }

    // An address of a megabyte of bytes that are no text: listed as too
    // long, and shown only in part.
    void endlessAddress() {
        AvatarSite site;
        testsupport::RunDirectory run;
        // 1 << 20 is 1,048,576 bytes of 0xFF, put after an address that would otherwise answer.
        // The second record is there to show that the check goes on past the long one.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"),
                           g("长|") + site.page("avatar", 1) + '/' + QByteArray(1 << 20, '\xff') +
                               "\r\n" + g("好|") + site.page("avatar", 2) + "\r\n"));
        MainWindow w;
        w.show();
        LinkCheckWindow* window = checkLinks(w);
        QVERIFY(window);
        QTreeView* list = listOf(window, "failureList");
        QCOMPARE(lines(list), QStringList{"长 地址过长"});
        const QString address = list->model()->index(0, 2).data().toString();
        // Leaves room for 300 characters and the "…" that marks the cut.
        QVERIFY(address.size() <= 301);
        QVERIFY(address.endsWith(u'…'));
        selectRows(list, {0});
        QVERIFY(!testsupport::button(*window, "openButton")->isEnabled());
        // The one request is for 好; the address that is too long is never sent.
        QCOMPARE(site.server().requests.size(), 1);
    }

    // With a record selected, the user chooses: every record, the selected
    // one, or nothing.
    void allOrSelected() {
        AvatarSite site;
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|") + site.page("avatar", 1) + "\r\n" +
                                                           g("乙|") + site.page("avatar", 2) +
                                                           "\r\n"));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 1);
        desktop::script::queueChoice(2); // 取消
        testsupport::menuItem(w, "检查链接…")->trigger();
        QCOMPARE(desktop::script::messages().last().text,
                 QStringLiteral("检查全部 2 项记录的链接，还是只检查所选的“乙”？"));
        // Lets events run for a moment, so that a check started in spite of 取消 would have time to
        // send its first request.
        QTest::qWait(100);
        QVERIFY(!shown<LinkCheckWindow>());
        QVERIFY(site.server().requests.isEmpty());

        desktop::script::queueChoice(1); // 所选记录
        LinkCheckWindow* window = checkLinks(w);
        QVERIFY(window);
        QCOMPARE(site.server().requests.size(), 1);
        // Row 1 of the name list is 乙, whose page is number 2.
        QCOMPARE(site.server().requests[0].target, QByteArray("/avatar/2"));
        QCOMPARE(testsupport::child<QLabel>(*window, "summary")->text(),
                 QStringLiteral("已检查 1 个地址，都能打开。"));
    }

    // A check that takes long shows its progress after half a second; 取消
    // stops it at once and keeps what it found.
    void progressAndCancel() {
        AvatarSite site({1});
        testsupport::RunDirectory run;
        // The first address is answered with 404 at once and the six after it never are, so the
        // count stays at 1 of 7 until the test cancels.
        QByteArray data = g("死|") + site.page("avatar", 1) + "\r\n";
        for (int n = 0; n < 6; ++n)
            data += g("慢") + QByteArray::number(n) + '|' + site.page("silent", n) + "\r\n";
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), data));
        MainWindow w;
        w.show();
        QElapsedTimer started;
        started.start();
        testsupport::menuItem(w, "检查链接…")->trigger();
        // The pointer turns null when the dialog is destroyed, which is what the last line of this
        // test waits for.
        QPointer<QDialog> progress;
        QTRY_VERIFY((progress = w.findChild<QDialog*>(QStringLiteral("checkProgress"))) &&
                    progress->isVisible());
        // A little under the 500 set in init(), because a timer may fire slightly early.
        QVERIFY(started.elapsed() >= 450);
        QCOMPARE(progress->windowTitle(), QStringLiteral("检查链接"));
        QTRY_COMPARE(testsupport::child<QLabel>(*progress, "progressText")->text(),
                     QStringLiteral("正在检查链接…\n已检查 1 / 7 个地址"));
        testsupport::button(*progress, "cancel")->click();
        LinkCheckWindow* window = nullptr;
        QTRY_VERIFY((window = shown<LinkCheckWindow>()));
        QCOMPARE(lines(listOf(window, "failureList")), QStringList{"死 页面不存在 (404)"});
        QCOMPARE(testsupport::child<QLabel>(*window, "summary")->text(),
                 QStringLiteral("检查已取消：已检查 1 / 7 个地址，1 个无法打开。"));
        QTRY_VERIFY(!progress); // gone with the check
    }

    // 查找重复… finds the record added twice under two names, and the
    // pictures that are copies; keeping one removes the others, one step.
    void findsDuplicates() {
        testsupport::RunDirectory run;
        // 小红 and 红衣 differ in the case of scheme and host and in the slash before the query, yet
        // must count as one address. The other ids differ, so those records can be grouped by
        // picture alone.
        const QByteArray data = g(
            "小红|http://zarvik.example/avatar?id=7\r\n小黑|http://zarvik.example/avatar?id=8\r\n"
            "红衣|HTTP://Zarvik.example/avatar/?id=7\r\n黑衣|http://zarvik.example/avatar?id=9\r\n"
            "白衣|http://zarvik.example/avatar?id=10\r\n");
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), data));
        // 小黑 and 黑衣 have the same picture as a bitmap and as a JPEG and must form a group; 白衣 has
        // another picture and must stay out of it.
        QVERIFY(writeBytes(run.file("images/小黑.jpg"), capture(picture(3))));
        QVERIFY(writeBytes(run.file("images/黑衣.jpg"), jpeg(picture(3))));
        QVERIFY(writeBytes(run.file("images/白衣.jpg"), capture(picture(5))));
        MainWindow w;
        w.show();
        testsupport::menuItem(w, "查找重复…")->trigger();
        DuplicatesWindow* window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = shown<DuplicatesWindow>()), 20000);
        QCOMPARE(window->windowTitle(), QStringLiteral("查找重复"));
        QTreeView* list = listOf(window, "groupList");
        QCOMPARE(lines(list), (QStringList{"地址相同（2 项）", "  小红", "  红衣",
                                           "图片相似（2 项）", "  小黑", "  黑衣"}));

        // Keep 红衣: 小红 goes.
        const QModelIndex group = list->model()->index(0, 0);
        // Row 1 within the first group is 红衣, which is the record that stays.
        list->setCurrentIndex(list->model()->index(1, 0, group));
        desktop::script::queueAnswer(true);
        testsupport::button(*window, "keepButton")->click();
        QCOMPARE(desktop::script::messages().last().text,
                 QStringLiteral("保留“红衣”，删除同组的其余 1 项记录么？"));
        QCOMPARE(w.book().count(), 4);
        QCOMPARE(w.book().name(0), g("小黑"));
        // With one record left the address group is gone altogether, and the picture group moves
        // up to row 0.
        QCOMPARE(lines(list), (QStringList{"图片相似（2 项）", "  小黑", "  黑衣"}));
        QCOMPARE(testsupport::child<QAction>(w, "撤销")->text(),
                 QStringLiteral("撤销 删除重复记录"));
        testsupport::child<QAction>(w, "撤销")->trigger();
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), data);
        // Both groups again, each a caption and two records.
        QCOMPARE(lines(list).size(), 6);

        // A group's own line keeps nothing.
        list->setCurrentIndex(list->model()->index(0, 0));
        QVERIFY(!testsupport::button(*window, "keepButton")->isEnabled());

        // While a batch capture runs, the window takes no commands.
        auto* preview = testsupport::child<PreviewPanel>(w);
        preview->beginBatch();
        QVERIFY(!window->isEnabled());
        preview->endBatch();
        QVERIFY(window->isEnabled());
    }

    // Every control of both windows says what it does.
    void accessibleNames() {
        testsupport::RunDirectory run;
        Collection collection(run.path(), nullptr);
        QWidget parent;
        // Declared after `parent`, so both windows are destroyed first and take themselves off its
        // list of children; the parent never deletes an object on the stack.
        LinkCheckWindow links(collection, &parent);
        DuplicatesWindow duplicates(collection, &parent);
        for (QWidget* window :
             {static_cast<QWidget*>(&links), static_cast<QWidget*>(&duplicates)}) {
            QVERIFY(!window->accessibleName().isEmpty());
            for (QWidget* control : window->findChildren<QWidget*>()) {
                // Leaves out what cannot take the focus and what lies inside another control, such
                // as the inner parts of a list, which are not the window's own controls.
                if (!control->focusPolicy() || control->parentWidget() != window)
                    continue;
                // The object name is tested first because the next check uses it to say which
                // control failed.
                QVERIFY2(!control->objectName().isEmpty(), control->metaObject()->className());
                QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
            }
        }
    }
};

// Supplies main() with an application object. The class is declared in a source file, so the
// output of moc has to be included after it.
QTEST_MAIN(TestChecks)
#include "test_checks.moc"
