// The picture gallery: its tiles follow the book and its pictures, the
// filter, the selection both ways, the tile commands, the tile size and the
// gallery's own settings; and nothing of it exists until it is asked for.

#include "core/collection/collection.h"
#include "core/storage/thumbnailcache.h"
#include "desktop/fixedwindow.h"
#include "gallery/gallerywindow.h"
#include "gallery/thumbnailloader.h"
#include "gallery/tilefilter.h"
#include "gallerysupport.h"
#include "preview/livepage.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "support/picturebytes.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>

#include <sys/stat.h>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// A capture of one colour, as the program stores one: a BMP of the frame's size.
QByteArray capture(const QColor& colour) {
    // 352 x 252 is a little wider than 4:3, so a tile's 128 x 96 box is filled in width and not in
    // height. The tests store these BMP bytes under names ending in .jpg, so a tile that comes out
    // Ready was read by its content, not by its ending.
    return testsupport::solidPicture({352, 252}, colour, "BMP");
}

// Green, of a chosen size, and really a JPEG, for the tests that need a picture on the disk that
// was not captured by the program.
QByteArray jpeg(int width, int height) {
    return testsupport::solidPicture({width, height}, qRgb(20, 200, 20), "JPEG");
}

// 甲 with a picture, 乙 without, 丙 with one that cannot be read.
bool writeThreeRecords(const testsupport::RunDirectory& run) {
    // The writes are chained with &&, so the first that fails ends the chain and the caller's
    // QVERIFY stops the test. 丙 gets plain text under a picture's name: the file exists but cannot
    // be decoded, which is another state than 乙, where there is no file at all.
    return writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n丙|u3\r\n")) &&
           writeBytes(run.file("images/" + QStringLiteral("甲") + ".jpg"), capture(Qt::red)) &&
           writeBytes(run.file("images/" + QStringLiteral("丙") + ".jpg"), "not a picture");
}

// The names of the tiles, in order, as UTF-8 joined by spaces.
QByteArray tileNames(const GalleryWindow& gallery) {
    // Read from the model and not from the view, so it works for a gallery that was not shown, and
    // it gives what the filter lets through. With no tiles the result is empty, which is what a
    // case expecting "" compares with.
    QStringList names;
    const QAbstractItemModel* model = gallery.tileModel();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, 0).data().toString();
    return names.join(' ').toUtf8();
}

// The tile of `name` once its picture is done.
ThumbnailLoader::Tile finishedTile(GalleryWindow& gallery, const QByteArray& name) {
    // Pictures are made in the background, so the loader is asked again until the state is no
    // longer Loading. The tile is fetched anew at each try, because the copy in hand does not
    // change. After 500 tries with a wait of 20 each, a tile made with its defaults goes back, so
    // a picture that never gets done fails the caller's comparison instead of hanging the test.
    ThumbnailLoader* loader = gallery.loader();
    for (int tries = 0; tries < 500; ++tries) {
        const ThumbnailLoader::Tile tile = loader->tile(name);
        if (tile.state != ThumbnailLoader::State::Loading)
            return tile;
        loader->waitForIdle(20);
    }
    return {};
}

// Takes a row of the book, not of the view: the two differ as soon as the filter hides a record,
// so the model is asked to translate.
QModelIndex tileOf(const GalleryWindow& gallery, int bookRow) {
    return gallery.tileModel()->indexOfBookRow(bookRow);
}

void clickTile(GalleryWindow& gallery, int bookRow) {
    // Scrolled to first, because visualRect() is in the viewport's coordinates and a tile outside
    // the visible part could not be hit. The click goes to the viewport, the widget that takes an
    // item view's mouse events.
    const QModelIndex index = tileOf(gallery, bookRow);
    QListView* view = gallery.tiles();
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(index).center());
}

// Looks in one given menu, unlike the testsupport function of the same name, which takes the
// window. The text must match exactly; the callers use the result straight away, so they ask for
// entries the menu has in its present state.
QAction* menuItem(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// A separator would come out as an empty string, so comparing the whole list fixes the order of
// the entries and also that nothing stands between them.
QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

} // namespace

// Each private slot is a test of its own, run by Qt Test in the order written here; a slot ending
// in _data supplies the rows for the one it is named after. The tests make their own run directory
// and windows, and share only m_home, which lasts as long as the object and is deleted with it.
class TestGallery : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    // Runs once, before the first test: the environment has to point into m_home before any
    // gallery works out where its settings and thumbnails go.
    void initTestCase() { useOwnFolders(m_home); }
    // Runs before each test and again before each row of data. Closing a gallery writes its
    // settings, so without the removal a tile size or window size from one test would reach the
    // next, and the checks of the default width would depend on the order.
    void init() {
        desktop::script::enable();
        QFile::remove(GalleryWindow::SettingsFile());
    }

    // Starts a main window and shows that the gallery costs nothing until its command is used: no
    // widget, no settings file, no thumbnail folder. Then it opens the gallery by the shortcut
    // and, after closing it, by the menu.
    void nothingOfTheGalleryAtStartUp() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u1\r\n"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Counts among all widgets, so a gallery that was made but kept hidden, or that sits
        // inside another widget, is found as well.
        auto galleries = [] {
            int count = 0;
            for (QWidget* widget : QApplication::allWidgets())
                count += qobject_cast<GalleryWindow*>(widget) != nullptr;
            return count;
        };
        QCOMPARE(galleries(), 0);
        QVERIFY(!QFileInfo::exists(GalleryWindow::SettingsFile()));
        // init() does not empty the cache folder, which the tests share. This check therefore
        // holds because the test stands first in the class; placed after one that makes
        // thumbnails, it could find the folder there.
        QVERIFY(!QFileInfo::exists(m_home.filePath("cache/thumbnails")));

        // 工具: "图片一览…" just before the batch capture, on Ctrl+G.
        const QList<QAction*> tools = testsupport::menu(w, "工具")->actions();
        // indexOf() gives -1 for an entry that is not in this menu, hence the check before the
        // neighbour is looked up. value() then returns null past the end of the list, so a gallery
        // entry standing last fails the comparison and does not crash.
        const qsizetype at = tools.indexOf(testsupport::menuItem(w, "图片一览…"));
        QVERIFY(at >= 0);
        QCOMPARE(tools.value(at + 1), testsupport::menuItem(w, "批量下载缺失图片…"));
        QCOMPARE(testsupport::menuItem(w, "图片一览…")->text(), QStringLiteral("图片一览…"));
        QCOMPARE(testsupport::menuItem(w, "图片一览…")->objectName(), QStringLiteral("图片一览…"));
        QCOMPARE(testsupport::menuItem(w, "图片一览…")->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_G));

        // Sent as keys to the main window, not triggered through the action, so that the shortcut
        // is shown to work and not merely to be set.
        testsupport::pressKeys(&w, QKeySequence(Qt::CTRL | Qt::Key_G));
        QCOMPARE(galleries(), 1);
        GalleryWindow* gallery = nullptr;
        // Searched among the top-level widgets this time: the gallery has to be a window of its
        // own, and the pointer is needed for the checks that follow.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<GalleryWindow*>(widget))
                gallery = found;
        QVERIFY(gallery);
        QVERIFY(gallery->isVisible());
        QCOMPARE(gallery->windowTitle(), QStringLiteral("图片一览"));
        QVERIFY(!gallery->isModal());
        // Opened again: the same window.
        gallery->close();
        // Closing only hides the gallery. The count stays at 1 and the pointer found before is
        // still used, so a gallery that deleted itself on closing would break this test.
        testsupport::menuItem(w, "图片一览…")->trigger();
        QCOMPARE(galleries(), 1);
        QVERIFY(gallery->isVisible());
    }

    // No main window here: the gallery is built straight on a Collection, so whatever the tiles
    // follow comes from the collection itself. Each change is checked at once, first for the
    // records and their order, then for the pictures.
    void tilesFollowTheBookAndItsPictures() {
        testsupport::RunDirectory run;
        QVERIFY(writeThreeRecords(run));
        Collection collection(run.path(), nullptr);
        collection.load();
        GalleryWindow gallery(collection);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        QCOMPARE(tileNames(gallery), QByteArray("甲 乙 丙"));

        // The three records cover the three finished states: 甲 gets a picture, 乙 has no file, 丙
        // has a file that does not decode.
        ThumbnailLoader::Tile tile = finishedTile(gallery, g("甲"));
        QCOMPARE(tile.state, ThumbnailLoader::State::Ready);
        // Scaled to fit the picture's box (128 x 96 by default), proportions kept.
        QCOMPARE(tile.image.size(), QSize(128, 91));
        // The width is the limit: 252 * 128 / 352 is 91.6, which gives a height of 91. The point
        // (64, 45) is the middle of that picture, away from edges that scaling might blend.
        QCOMPARE(tile.image.pixel(64, 45), qRgb(255, 0, 0));
        QCOMPARE(finishedTile(gallery, g("乙")).state, ThumbnailLoader::State::NoPicture);
        QCOMPARE(finishedTile(gallery, g("丙")).state, ThumbnailLoader::State::Unreadable);

        // Add, rename, move and remove in turn. move(3, 0) takes 丁 from the end to the front,
        // which pushes 戊 from row 1 to row 2, and so remove(2) takes out 戊.
        QVERIFY(collection.add(g("丁"), "u4").ok());
        QCOMPARE(tileNames(gallery), QByteArray("甲 乙 丙 丁"));
        QVERIFY(collection.edit(1, g("戊"), "u2", false).ok());
        QCOMPARE(tileNames(gallery), QByteArray("甲 戊 丙 丁"));
        QVERIFY(collection.move(3, 0).ok());
        QCOMPARE(tileNames(gallery), QByteArray("丁 甲 戊 丙"));
        QVERIFY(collection.remove(2).ok());
        QCOMPARE(tileNames(gallery), QByteArray("丁 甲 丙"));

        // A capture, a replaced picture (within the same second), a deletion.
        QVERIFY(collection.saveCapture(g("丁"), capture(Qt::blue)).ok());
        tile = finishedTile(gallery, g("丁"));
        QCOMPARE(tile.state, ThumbnailLoader::State::Ready);
        QCOMPARE(tile.image.pixel(64, 45), qRgb(0, 0, 255));
        // The two captures have the same dimensions, and as BMPs the same number of bytes, and may
        // carry the same time in whole seconds. Neither size nor such a time tells them apart, so
        // a tile kept from before would still be blue here.
        QVERIFY(collection.saveCapture(g("丁"), capture(Qt::green)).ok());
        QCOMPARE(finishedTile(gallery, g("丁")).image.pixel(64, 45), qRgb(0, 255, 0));
        QVERIFY(collection.deletePicture(g("甲")).ok());
        QCOMPARE(finishedTile(gallery, g("甲")).state, ThumbnailLoader::State::NoPicture);
        // 丙 was found unreadable above. That finding must not outlive the file it was made from:
        // once a good picture replaces it, the tile is made again.
        QVERIFY(collection.saveCapture(g("丙"), capture(Qt::red)).ok());
        QCOMPARE(finishedTile(gallery, g("丙")).state, ThumbnailLoader::State::Ready);

        // The tiles are a list a screen reader reads, named by the records.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(gallery.tiles());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        // What is left at this point is 丁 甲 丙, so the second child is 甲.
        QCOMPARE(list->childCount(), 3);
        QCOMPARE(list->child(1)->text(QAccessible::Name), QStringLiteral("甲"));
    }

    // Goes through the gallery as assistive software does, by the accessible tree and not by the
    // widgets: the window, the tiles, then the controls with a role that needs a name.
    void readByAScreenReader() {
        testsupport::RunDirectory run;
        QVERIFY(writeThreeRecords(run));
        MainWindow w;
        GalleryWindow* shown = shownGallery(w);
        QVERIFY(shown);
        GalleryWindow& gallery = *shown;
        // The descriptions below belong to finished tiles, so all three pictures are awaited
        // first; otherwise the result would depend on how fast the loader is.
        for (const char* name : {"甲", "乙", "丙"})
            QVERIFY(finishedTile(gallery, g(name)).state != ThumbnailLoader::State::Loading);

        // A window, as the main window is, not a bare pane.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&gallery);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("图片一览"));

        // A tile without a picture says what it shows in its place.
        QAccessibleInterface* tileList = QAccessible::queryAccessibleInterface(gallery.tiles());
        QStringList names, descriptions;
        // A child of the list stands for a tile, in the order of the model. 甲 shows its picture
        // and has an empty description; the other two put into words what is drawn in the
        // picture's place.
        for (int row = 0; row < tileList->childCount(); ++row) {
            names << tileList->child(row)->text(QAccessible::Name);
            descriptions << tileList->child(row)->text(QAccessible::Description);
        }
        QCOMPARE(names, (QStringList{"甲", "乙", "丙"}));
        QCOMPARE(descriptions, (QStringList{"", "无图片", "无法显示"}));

        // Every control says what it does, the filter's clear button too.
        gallery.filterBox()->setText("x");
        // With text in the filter its clear button is there to be examined; on an empty box Qt
        // keeps that button hidden.
        QStringList unnamed;
        // A walk through the tree, level by level: each control is taken from the front and its
        // children are added at the back. It does not go down into list items, whose names were
        // checked above.
        QList<QAccessibleInterface*> controls{window};
        while (!controls.isEmpty()) {
            QAccessibleInterface* control = controls.takeFirst();
            if (control->role() != QAccessible::ListItem)
                for (int i = 0; i < control->childCount(); ++i)
                    controls << control->child(i);
            // Only these roles are asked for a name; containers and the like may go without. What
            // is collected is the role in hexadecimal, so a failure tells which kind of control is
            // unnamed.
            const QList<QAccessible::Role> named{QAccessible::Button, QAccessible::CheckBox,
                                                 QAccessible::EditableText, QAccessible::List};
            if (named.contains(control->role()) && control->text(QAccessible::Name).isEmpty())
                unnamed << QString::number(control->role(), 16);
        }
        QCOMPARE(unnamed, QStringList());
        // The filter's own children are searched separately, so that the clear button must not
        // only have a name but this one, and be the only button in the box.
        QAccessibleInterface* filter = QAccessible::queryAccessibleInterface(gallery.filterBox());
        QStringList buttons;
        for (int i = 0; i < filter->childCount(); ++i)
            if (filter->child(i)->role() == QAccessible::Button)
                buttons << filter->child(i)->text(QAccessible::Name);
        QCOMPARE(buttons, QStringList{"清除筛选"});
    }

    // `pressedHere` says whether the first press went to the filter or was spent in the main
    // window. `typed` is what the box must hold once the key is up: "gggg" is one press and three
    // repeats.
    void keyHeldFromTheMainWindowTypesNothingHere_data() {
        QTest::addColumn<bool>("pressedHere");
        QTest::addColumn<bool>("marked"); // the toolkit saw the repeats for what they are
        QTest::addColumn<QString>("typed");
        QTest::newRow("repeats") << false << true << "";
        QTest::newRow("repeats taken for presses") << false << false << "";
        QTest::newRow("a key pressed in the filter") << true << true << "gggg";
        QTest::newRow("a key pressed in the filter, repeats taken for presses")
            << true << false << "gggg";
    }
    void keyHeldFromTheMainWindowTypesNothingHere() {
        QFETCH(bool, pressedHere);
        QFETCH(bool, marked);
        QFETCH(QString, typed);
        // Called in the test itself, since QTEST_MAIN supplies the main function here, and before
        // the first key event, so that all of them are covered.
        keepKeyRepeatsInTheirWindow();
        testsupport::RunDirectory run;
        MainWindow w;
        // Ctrl+G: the shortcut takes the press of G, the gallery opens.
        GalleryWindow* gallery = shownGallery(w);
        QVERIFY(gallery);
        QLineEdit* filter = gallery->filterBox();
        // G as the X server sends it while it stays down: a release and a
        // press at the same moment, again and again.
        auto key = [filter](QEvent::Type type, bool autoRepeat, quint64 time) {
            // Key, scan code and text are the same in each event, so they all belong to one key.
            // When `marked` is false the repeat flag is off as well, and nothing but the equal
            // times of a release and the press after it distinguishes a repeat from a new press.
            QKeyEvent event(type, Qt::Key_G, Qt::NoModifier, 42, 'g', 0, QStringLiteral("g"),
                            autoRepeat);
            event.setTimestamp(time);
            // As the window system delivers it (sendEvent would make it one
            // of the program's own).
            QSpontaneKeyEvent::setSpontaneous(&event);
            qApp->notify(filter, &event);
        };
        // The times of a run: the press, if it is made here, at 1000; repeats at 1040, 1080 and
        // 1120; the real release at 1140; the new press at 1420. That last press comes well after
        // the release, not at the same moment, so it counts as a new one and types in each of the
        // rows.
        quint64 time = 1000;
        if (pressedHere)
            key(QEvent::KeyPress, false, time);
        for (int i = 0; i < 3; ++i) {
            time += 40;
            key(QEvent::KeyRelease, marked, time);
            key(QEvent::KeyPress, marked, time);
        }
        key(QEvent::KeyRelease, false, time + 20);
        QCOMPARE(filter->text(), typed);
        // Pressed again, here: it types.
        key(QEvent::KeyPress, false, time + 300);
        QCOMPARE(filter->text(), typed + "g");
    }

    void filterAndMissingOnly() {
        testsupport::RunDirectory run;
        // The addresses are chosen to tell the fields apart: "one" and "two" occur in addresses
        // only, and 中 is in the name of one record and in the address of another.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"),
                           g("Alpha|http://x/ONE\r\n中文名|http://y/two\r\nbeta|http://z/中\r\n")));
        QVERIFY(writeBytes(run.file("images/Alpha.jpg"), capture(Qt::red)));
        Collection collection(run.path(), nullptr);
        collection.load();
        GalleryWindow gallery(collection);
        QLineEdit* filter = gallery.filterBox();
        QCheckBox* missing = gallery.missingOnlySwitch();
        QCOMPARE(missing->text(), QStringLiteral("只看缺少图片"));

        // `text` and `missingOnly` are what the user sets; `tiles` is the expected result in the
        // form tileNames() gives, empty when nothing matches.
        struct Case {
            const char* text;
            bool missingOnly;
            const char* tiles;
        };
        const Case cases[] = {
            {"", false, "Alpha 中文名 beta"}, {"alpha", false, "Alpha"}, // letters in either case
            {"one", false, "Alpha"},                                     // the address counts
            {"中", false, "中文名 beta"}, // GBK characters, name or address
            {"文名", false, "中文名"},        {"TWO", false, "中文名"},  {"nowhere", false, ""},
            {"", true, "中文名 beta"},        {"b", true, "beta"},
        };
        // The result is read right after the settings are made, without running the event loop, so
        // the filter has to act at once and not after a delay. Where both are set, both must hold:
        // "b" with the switch on leaves beta, which has the letter and has no picture.
        for (const Case& c : cases) {
            filter->setText(QString::fromUtf8(c.text));
            missing->setChecked(c.missingOnly);
            QCOMPARE(tileNames(gallery), QByteArray(c.tiles));
        }
        // The switch follows pictures coming and going.
        filter->clear();
        // Only Alpha has a picture so far. Capturing one for beta takes its tile away, and
        // deleting Alpha's brings that tile back in its place in the book.
        missing->setChecked(true);
        QVERIFY(collection.saveCapture(g("beta"), capture(Qt::red)).ok());
        QCOMPARE(tileNames(gallery), QByteArray("中文名"));
        QVERIFY(collection.deletePicture(g("Alpha")).ok());
        QCOMPARE(tileNames(gallery), QByteArray("Alpha 中文名"));
        // A record added while filtered is filtered as it comes.
        filter->setText("a");
        // The switch is still on. beta has an "a" too but stays out because it has a picture now;
        // gamma passes both conditions, and zzz fails on the letter.
        QVERIFY(collection.add(g("gamma"), "u").ok());
        QVERIFY(collection.add(g("zzz"), "u").ok());
        QCOMPARE(tileNames(gallery), QByteArray("Alpha gamma"));
    }

    // `answer` is the reply to the question whether to give up the unsaved capture: true leaves
    // it, false stays with it.
    void clickSelectsAsTheNameListDoes_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("leave the capture") << true;
        QTest::newRow("keep the capture") << false;
    }
    void clickSelectsAsTheNameListDoes() {
        QFETCH(bool, answer);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u1\r\nb|u2\r\nc|u3\r\n"));
        QVERIFY(writeBytes(run.file("images/c.jpg"), capture(Qt::red)));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        GalleryWindow* gallery = openGallery(w);
        QVERIFY(gallery);
        QVERIFY(QTest::qWaitForWindowExposed(gallery));

        // No capture is pending yet, so the click selects without a question. c is the record with
        // a picture, which is why the image box must show.
        clickTile(*gallery, 2);
        QCOMPARE(w.book().selectedIndex(), 2);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:c"));
        QVERIFY(desktop::script::messages().isEmpty());
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isVisible());

        // A selection in the main window shows in the gallery.
        testsupport::clickRow(testsupport::nameList(w), 0);
        // Current and selected are separate things in an item view, so both are checked: a tile
        // can be current without being drawn as selected.
        QCOMPARE(gallery->tiles()->currentIndex(), tileOf(*gallery, 0));
        QVERIFY(gallery->tiles()->selectionModel()->isSelected(tileOf(*gallery, 0)));

        // With a capture pending, the question first.
        testsupport::child<PreviewPanel>(w)->showLivePage();
        // Queued before the click, because the question is asked while the click is being handled.
        desktop::script::queueAnswer(answer);
        clickTile(*gallery, 1);
        // The record is selected whichever answer is given. The answer decides only about the live
        // page: it is hidden after true and still visible after false.
        QCOMPARE(w.book().selectedIndex(), 1);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text,
                 QStringLiteral("图片尚未保存，是否放弃？"));
        QCOMPARE(testsupport::child<QFrame>(w, QStringLiteral("livePageFrame"))->isVisible(),
                 !answer);

        // Enter and a double click ask for the main window.
        QSignalSpy asked(gallery, &GalleryWindow::mainWindowRequested);
        // Counts the requests alone, one for the key and one for the double click. Whether the
        // main window really comes to the front is the matter of the next test.
        gallery->tiles()->setFocus();
        QTest::keyClick(gallery->tiles(), Qt::Key_Return);
        QCOMPARE(asked.size(), 1);
        const QRect rect = gallery->tiles()->visualRect(tileOf(*gallery, 1));
        QTest::mouseDClick(gallery->tiles()->viewport(), Qt::LeftButton, Qt::NoModifier,
                           rect.center());
        QCOMPARE(asked.size(), 2);
    }

    // Enter, a double click and the tile's 下载图片 bring the main window to
    // the front, the download before its own question.
    void theMainWindowComesForward_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("double click") << "double click";
        QTest::newRow("下载图片") << "下载图片";
    }
    // Runs the three ways one after the other on the second record, and ends with the same two
    // checks for each: the main window is active and the record is selected.
    void theMainWindowComesForward() {
        QFETCH(QString, how);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u1\r\nb|u2\r\n"));
        MainWindow w;
        GalleryWindow* gallery = shownGallery(w);
        QVERIFY(gallery);
        // The gallery has to be the active window first. Otherwise the main window might be active
        // from the start, and the check at the end would pass without anything having happened.
        QVERIFY(QTest::qWaitForWindowActive(gallery));
        const QModelIndex tile = tileOf(*gallery, 1);
        gallery->tiles()->setCurrentIndex(tile);
        if (how == u"Enter") {
            QTest::keyClick(gallery->tiles(), Qt::Key_Return);
        } else if (how == u"double click") {
            // The first click of the two, then the second.
            clickTile(*gallery, 1);
            QTest::mouseDClick(gallery->tiles()->viewport(), Qt::LeftButton, Qt::NoModifier,
                               gallery->tiles()->visualRect(tile).center());
        } else {
            // The download's tip, answered 取消.
            std::unique_ptr<QMenu> menu(gallery->tileMenu(tile));
            // Cancelled, so no download starts. The count of one shows that the tip was the sole
            // question up to that point.
            desktop::script::queueAnswer(false);
            menuItem(menu.get(), "下载图片")->trigger();
            QCOMPARE(desktop::script::messages().size(), 1);
            QCOMPARE(desktop::script::messages().first().text, downloadTipText());
        }
        // Tried repeatedly, because a change of the active window goes through the window system
        // and may arrive after the command has returned.
        QTRY_COMPARE(QApplication::activeWindow(), &w);
        QCOMPARE(w.book().selectedIndex(), 1);
    }

    // Esc closes the gallery, wherever its focus is, as it closes the
    // program's other windows.
    void escapeCloses_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("filter") << "filter";
        QTest::newRow("filter with text") << "filter with text";
        QTest::newRow("tiles") << "tiles";
        QTest::newRow("missing only") << "只看缺少图片";
    }
    void escapeCloses() {
        QFETCH(QString, focus);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u1\r\nb|u2\r\n"));
        MainWindow w;
        GalleryWindow* gallery = shownGallery(w);
        QVERIFY(gallery);
        QVERIFY(QTest::qWaitForWindowActive(gallery));
        // The filter box is the target for both of its rows; the row with text differs in what is
        // typed into it first. Escape must close the window then too, not merely empty the box.
        QWidget* target = gallery->filterBox();
        if (focus == u"tiles")
            target = gallery->tiles();
        else if (focus == u"只看缺少图片")
            target = gallery->missingOnlySwitch();
        if (focus == u"filter with text")
            QTest::keyClicks(gallery->filterBox(), QStringLiteral("a"));
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(!gallery->isVisible());
        QVERIFY(w.isVisible());
        // init() removed the file before this row, so finding it here means that this closing
        // wrote it.
        QVERIFY(QFileInfo::exists(GalleryWindow::SettingsFile())); // its place is kept
    }

    // Ctrl+Z and Ctrl+Y (Ctrl+Shift+Z) in the gallery are the main window's
    // 撤销 and 重做; in the filter box they stay the box's own.
    void historyKeysInTheGallery() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u1\r\nb|u2\r\n"));
        // Kept to compare the whole file after the undo: the picture must come back byte for byte,
        // not decoded and saved again.
        const QByteArray bytes = jpeg(600, 450);
        QVERIFY(writeBytes(run.file("images/a.jpg"), bytes));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        GalleryWindow* gallery = openGallery(w);
        QVERIFY(gallery);
        std::unique_ptr<QMenu> menu(gallery->tileMenu(tileOf(*gallery, 0)));
        desktop::script::queueAnswer(true);
        menuItem(menu.get(), "删除图片")->trigger();
        QVERIFY(!QFileInfo::exists(run.file("images/a.jpg")));
        // The deletion asked its question and selected the record in the main window, so the
        // gallery is made active again before keys are sent to it.
        gallery->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(gallery));

        // The box has an undo step of its own, the typed "b". Ctrl+Z takes that back, and the
        // picture stays deleted, which shows that the key did not reach the main window's history
        // as well.
        QTest::keyClicks(gallery->filterBox(), QStringLiteral("b"));
        testsupport::pressKeys(gallery->filterBox(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        QVERIFY(gallery->filterBox()->text().isEmpty());
        QVERIFY(!QFileInfo::exists(run.file("images/a.jpg")));

        // The same keys with the focus on the tiles now work on the book: Ctrl+Z restores the
        // file, Ctrl+Y deletes it again.
        gallery->tiles()->setFocus();
        testsupport::pressKeys(gallery->tiles(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        QCOMPARE(readBytes(run.file("images/a.jpg")), bytes);
        QCOMPARE(finishedTile(*gallery, "a").state, ThumbnailLoader::State::Ready);
        testsupport::pressKeys(gallery->tiles(), QKeySequence(Qt::CTRL | Qt::Key_Y));
        QVERIFY(!QFileInfo::exists(run.file("images/a.jpg")));
        // Undone once more, so that the second form of redo has something to repeat.
        testsupport::pressKeys(gallery->tiles(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        testsupport::pressKeys(gallery->tiles(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        QVERIFY(!QFileInfo::exists(run.file("images/a.jpg")));
        // Unlike Enter or a download, undo and redo leave the gallery in front.
        QCOMPARE(QApplication::activeWindow(), gallery);
    }

    void tileCommands() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"),
                           "a|http://example.com/a\r\nb|http://example.com/b\r\n"));
        QVERIFY(writeBytes(run.file("images/a.jpg"), jpeg(600, 450)));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        GalleryWindow* gallery = openGallery(w);
        QVERIFY(gallery);

        // tileMenu() hands the menu over to the caller, hence the unique_ptr. b has no picture and
        // is offered 下载图片; a record with one gets 删除图片 in that place, as seen further down.
        std::unique_ptr<QMenu> menu(gallery->tileMenu(tileOf(*gallery, 1)));
        QCOMPARE(menuTexts(menu.get()), (QStringList{"打开地址", "复制地址", "下载图片"}));
        menuItem(menu.get(), "打开地址")->trigger();
        QCOMPARE(w.book().selectedIndex(), 1);
        QCOMPARE(desktop::script::opened(), QStringList{"http://example.com/b"});
        // The same menu is used again, which works because triggering an entry does not destroy
        // it. value(0) gives an empty string when nothing was copied, so that case fails the
        // comparison and nothing worse.
        menuItem(menu.get(), "复制地址")->trigger();
        QCOMPARE(desktop::script::clipboard().value(0), QStringLiteral("http://example.com/b"));

        // 下载图片: the record selected and the live page asked for (the
        // download's own question comes first; Cancel here).
        desktop::script::messages().clear();
        desktop::script::queueAnswer(false);
        menu.reset(gallery->tileMenu(tileOf(*gallery, 1)));
        menuItem(menu.get(), "下载图片")->trigger();
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text, downloadTipText());

        // 删除图片, for a record with a picture: the question, then the deletion.
        menu.reset(gallery->tileMenu(tileOf(*gallery, 0)));
        QCOMPARE(menuTexts(menu.get()), (QStringList{"打开地址", "复制地址", "删除图片"}));
        desktop::script::messages().clear();
        // First the answer no: the record is selected all the same, but the file has to stay. Then
        // yes, through the same menu, after which the last message is the report and not the
        // question.
        desktop::script::queueAnswer(false);
        menuItem(menu.get(), "删除图片")->trigger();
        QCOMPARE(w.book().selectedIndex(), 0);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text, QStringLiteral("确定删除a图片么？"));
        QVERIFY(QFileInfo::exists(run.file("images/a.jpg")));
        desktop::script::queueAnswer(true);
        menuItem(menu.get(), "删除图片")->trigger();
        QVERIFY(!QFileInfo::exists(run.file("images/a.jpg")));
        QCOMPARE(desktop::script::messages().last().text, QStringLiteral("图片a删除成功。"));
        QCOMPARE(finishedTile(*gallery, "a").state, ThumbnailLoader::State::NoPicture);
        // The main window's picture of the selected record went too.
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isVisible());

        // From the keyboard: the menu key opens the menu of the current tile.
        gallery->tiles()->setCurrentIndex(tileOf(*gallery, 1));
        // The menu holds up the sendEvent() below until it is closed, so the timer is set
        // beforehand and fires while the menu is open. It notes the entries and closes the menu,
        // which lets the test go on. If no menu opens, `shown` stays empty and the comparison
        // fails.
        QStringList shown;
        QTimer::singleShot(0, [&shown] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                shown = menuTexts(qobject_cast<QMenu*>(popup));
                popup->close();
            }
        });
        // (At a place where no tile is: the key's place says nothing.)
        const QPoint empty = gallery->tiles()->viewport()->rect().bottomRight() - QPoint(2, 2);
        // Makes sure the point really lies on no tile. A menu chosen by the point would have no
        // record to work on; the one for b must open because b is current.
        QVERIFY(!gallery->tiles()->indexAt(empty).isValid());
        QContextMenuEvent key(QContextMenuEvent::Keyboard, empty,
                              gallery->tiles()->viewport()->mapToGlobal(empty));
        QApplication::sendEvent(gallery->tiles()->viewport(), &key);
        QCOMPARE(shown, (QStringList{"打开地址", "复制地址", "下载图片"}));
    }

    void tileSizeLimitsAndKeys() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u\r\n"));
        Collection collection(run.path(), nullptr);
        collection.load();
        GalleryWindow gallery(collection);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowActive(&gallery));
        // The default is 128 and a step is 16, so one step up gives 144 and one down returns to
        // 128.
        QCOMPARE(gallery.tileWidth(), GalleryWindow::DefaultTileWidth);
        // The tile, not the grid's cell: the cells share out a row's width.
        const QModelIndex tile = gallery.tiles()->model()->index(0, 0);
        const QSize cell = gallery.tiles()->visualRect(tile).size();

        testsupport::pressKeys(gallery.tiles(), QKeySequence(Qt::CTRL | Qt::Key_Plus));
        QCOMPARE(gallery.tileWidth(), 144);
        QVERIFY(gallery.tiles()->visualRect(tile).width() > cell.width());
        testsupport::pressKeys(gallery.tiles(), QKeySequence(Qt::CTRL | Qt::Key_Minus));
        QCOMPARE(gallery.tileWidth(), 128);
        // More presses than needed: from 128 to 256 takes 8 steps, and from there down to 96 takes
        // 10, so 20 each way run into the limits. Here the = key is used, which must enlarge as
        // the + key does.
        for (int i = 0; i < 20; ++i)
            testsupport::pressKeys(gallery.tiles(), QKeySequence(Qt::CTRL | Qt::Key_Equal));
        QCOMPARE(gallery.tileWidth(), 256);
        for (int i = 0; i < 20; ++i)
            testsupport::pressKeys(gallery.tiles(), QKeySequence(Qt::CTRL | Qt::Key_Minus));
        QCOMPARE(gallery.tileWidth(), 96);

        // Ctrl + wheel; the wheel alone scrolls and leaves the size.
        auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
            // Sent to the viewport, where a view gets its wheel events. A delta of 120 is one
            // notch of an ordinary wheel and must make one step: 96 to 112, and back.
            QWidget* viewport = gallery.tiles()->viewport();
            const QPointF at(10, 10);
            QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta),
                              Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &event);
        };
        wheel(120, Qt::ControlModifier);
        QCOMPARE(gallery.tileWidth(), 112);
        wheel(-120, Qt::ControlModifier);
        QCOMPARE(gallery.tileWidth(), 96);
        wheel(120, Qt::NoModifier);
        QCOMPARE(gallery.tileWidth(), 96);
        // The setter keeps to the limits itself, so a caller may pass any number: 1000 becomes
        // 256. The box of the pictures follows at 4:3, 256 x 192, multiplied by the screen's
        // scale.
        gallery.setTileWidth(1000);
        QCOMPARE(gallery.tileWidth(), 256);
        // The pictures are made for the new size, sharp on the screen's scale.
        QCOMPARE(gallery.loader()->boxSize(),
                 QSize(256, 192) * gallery.tiles()->devicePixelRatio());
    }

    // The space left over at the right of a row is shared out between the
    // columns: the tiles keep their size, as many fit in a row as before,
    // and the grid stands in the middle, not against the left edge.
    void theGridFillsTheWidth_data() {
        // The widths leave different remainders at the end of a row; the last of the 40-record
        // rows has room for a single column, where the whole remainder goes to the two sides.
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("tileWidth");
        QTest::addColumn<int>("records");
        const int tile = GalleryWindow::DefaultTileWidth;
        const int largest = GalleryWindow::MaxTileWidth;
        QTest::newRow("default") << 820 << tile << 40;
        QTest::newRow("narrower") << 700 << tile << 40;
        QTest::newRow("wide") << 1003 << tile << 40;
        QTest::newRow("largest tiles") << 820 << largest << 40;
        QTest::newRow("one column") << 300 << largest << 40;
        // More than the view lays out at once: it does so in batches.
        QTest::newRow("laid out in batches") << 820 << tile << 2000;
        QTest::newRow("largest, in batches") << 820 << largest << 2000;
    }
    void theGridFillsTheWidth() {
        QFETCH(int, windowWidth);
        QFETCH(int, tileWidth);
        QFETCH(int, records);
        testsupport::RunDirectory run;
        QByteArray lines;
        for (int i = 0; i < records; ++i)
            lines += "r" + QByteArray::number(i) + "|u\r\n";
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), lines));
        Collection collection(run.path(), nullptr);
        collection.load();
        GalleryWindow gallery(collection);
        // Size and width are set before the window is shown, so the first layout is already the
        // one to be measured.
        gallery.setTileWidth(tileWidth);
        gallery.resize(windowWidth, 600);
        gallery.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gallery));
        QListView* tiles = gallery.tiles();
        QTest::qWait(100); // the batches laid out

        // The delegate's size hint is the tile alone, without the share of free space that the
        // grid adds around it.
        const QSize tile =
            tiles->itemDelegate()->sizeHint(QStyleOptionViewItem(), tiles->model()->index(0, 0));
        const int width = tiles->viewport()->width();
        // Whole tiles only, but at least one, even if the view is narrower than a tile. Were a
        // tile 140 wide in a viewport of 800, there would be 5 columns and 100 pixels to share
        // out.
        const int columns = std::max(1, width / tile.width());
        QList<QRect> firstRow;
        // Collects tiles until one has another top edge than the first, which is where the second
        // row begins. Each keeps the delegate's size: the free space goes between the tiles and
        // not into them.
        for (int i = 0; i < tiles->model()->rowCount(); ++i) {
            const QRect rect = tiles->visualRect(tiles->model()->index(i, 0));
            if (rect.top() != tiles->visualRect(tiles->model()->index(0, 0)).top())
                break;
            QCOMPARE(rect.size(), tile);
            firstRow << rect;
        }
        QCOMPARE(firstRow.size(), columns);
        const int leftGap = firstRow.first().left();
        // right() is the last pixel inside the rectangle, so the width less one, less right(), is
        // the number of free pixels after it.
        const int rightGap = width - 1 - firstRow.last().right();
        // Rounding, and the pixel a full row holds back.
        QVERIFY2(std::abs(rightGap - leftGap) <= columns + 1,
                 qPrintable(QStringLiteral("left %1, right %2").arg(leftGap).arg(rightGap)));
        // Nothing to scroll sideways to, whatever the view takes its width for.
        QVERIFY(!tiles->horizontalScrollBar()->isVisible());
        // A hidden scroll bar may still have a range, and the wheel would move it. So a sideways
        // notch is sent as well, and the view has to stay at 0.
        QWheelEvent sideways(QPointF(10, 10), tiles->viewport()->mapToGlobal(QPointF(10, 10)),
                             QPoint(), QPoint(-120, 0), Qt::NoButton, Qt::NoModifier,
                             Qt::NoScrollPhase, false);
        QApplication::sendEvent(tiles->viewport(), &sideways);
        QCOMPARE(tiles->horizontalScrollBar()->value(), 0);
    }

    // Closes one gallery and builds another to see what is carried over, with the record file and
    // save.ini read again to show that the gallery wrote into neither.
    void settingsRememberedInTheGallerysOwnFile() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u\r\n"));
        QVERIFY(writeBytes(run.file("save.ini"), "[x]\r\ny=1\r\n"));
        const QByteArray dataBefore = readBytes(run.file("AvatarDate.vrk"));
        Collection collection(run.path(), nullptr);
        collection.load();
        // Declared outside the block, since it is needed after the first gallery is gone; the
        // second one can know the size from the file alone.
        QRect placed;
        {
            GalleryWindow gallery(collection);
            gallery.show();
            QVERIFY(QTest::qWaitForWindowExposed(&gallery));
            gallery.resize(700, 500);
            gallery.setTileWidth(208);
            gallery.close();
            placed = gallery.geometry();
        }
        QCOMPARE(GalleryWindow::SettingsFile(), m_home.filePath("config/Corvanel/gallery.conf"));
        QVERIFY(QFileInfo::exists(GalleryWindow::SettingsFile()));
        QCOMPARE(readBytes(run.file("save.ini")), QByteArray("[x]\r\ny=1\r\n"));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), dataBefore);

        // Not shown: the tile width and the window size are already taken from the file when the
        // window is built.
        GalleryWindow again(collection);
        QCOMPARE(again.tileWidth(), 208);
        QCOMPARE(again.size(), placed.size());

        // Nonsense in the file is kept within the limits.
        QVERIFY(writeBytes(GalleryWindow::SettingsFile(), "[General]\ntileWidth=5\n"));
        GalleryWindow third(collection);
        // 5 is below the smallest width, so the least allowed, 96, is used: the limits hold for
        // what is read as well as for what is set.
        QCOMPARE(third.tileWidth(), 96);
    }

    // A pipe planted where the thumbnail of a picture goes never holds a
    // loader thread: the tile is made from the picture, and the program
    // ends when it is done.
    void pipesInTheThumbnailCacheHoldNothingUp() {
        QTemporaryDir dir;
        const QString picture = dir.filePath("images/a.jpg");
        QVERIFY(writeBytes(picture, jpeg(300, 200)));
        // Used here for its paths only, so that the pipes lie exactly where the loader will look
        // for this picture.
        const ThumbnailCache cache(dir.filePath("thumbnails"));
        // Both places are blocked, the thumbnail and the note of a failure, since opening a pipe
        // for reading waits until someone opens it for writing, and nobody does. The parent
        // folders come first because mkfifo() does not make them.
        for (const QString& path :
             {cache.thumbnailPath(picture, ThumbnailCache::Normal), cache.failurePath(picture)}) {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        // In a process of its own: a loader thread that hangs would keep this program from ending
        // too, while a child can be killed after a time. Its errors go through to the test's own
        // output, and its standard output is left for the state of the tile.
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(THUMBNAILPROBE_PATH),
                    {dir.filePath("images"), dir.filePath("thumbnails"), "a"});
        QVERIFY(probe.waitForStarted(10000));
        const bool ended = probe.waitForFinished(20000);
        // Killed and waited for before the check, because a failing QVERIFY2 leaves the function
        // at once. What the child has said by then is read first, so that the failure message can
        // include it.
        if (!ended) {
            probe.kill();
            probe.waitForFinished(10000);
        }
        const QByteArray said = probe.readAllStandardOutput().trimmed();
        QVERIFY2(ended, qPrintable("the loader kept the program from ending; the tile: " + said));
        // An ending in time is not enough: a crash would end the child as well, so the manner of
        // its ending is checked before its answer.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(said, QByteArray("Ready"));
    }
};

// Supplies main(): it makes the QApplication that widgets need and runs the slots of the class.
// The moc file is included after it because the class with Q_OBJECT is declared in this source
// file and not in a header.
QTEST_MAIN(TestGallery)
#include "test_gallery.moc"
