/*
 * Tests the picture at the top of the main window: which bytes it shows at start-up, its context
 * menu by mouse and keyboard, its focus frame, and how it is changed and restored. A title.jpg in
 * the run folder decides between a user's picture and the built-in banner, so the tests set up
 * that file first and create the window afterwards. Dialog answers are queued before the command
 * that asks for them, and messages are read back afterwards. Tests of failing operations pin a
 * file or lock the folder, then check that the shown picture and the files on disk are as before.
 * Several tests end by opening a second window to see what a new start would show.
 */
#include "packages/recordpackages.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/guisupport.h"
#include "support/lockedfolder.h"
#include "support/picturebytes.h"
#include "windows/headerpicture.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

QByteArray jpeg(const QSize& size, const QColor& colour = Qt::red) {
    return testsupport::solidPicture(size, colour, "JPEG");
}

// Compared exactly, unlike the picture's own colours, because the background is painted and does
// not pass through JPEG coding.
const QColor Silver(192, 192, 192);

// JPEG is lossy, so a solid colour may come back slightly off. Each channel may differ by up to
// 15: for (200, 30, 30), a pixel of (190, 40, 25) passes, while a red of 184 is 16 away and fails.
bool near(QRgb pixel, const QColor& colour) {
    return qAbs(qRed(pixel) - colour.red()) < 16 && qAbs(qGreen(pixel) - colour.green()) < 16 &&
           qAbs(qBlue(pixel) - colour.blue()) < 16;
}

// Hidden and system entries are included so that a leftover temporary file would be noticed.
// Sorting by name lets two listings be compared directly.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Keeps a file from being moved or deleted while it lives: the immutable
// flag for root, a read-only folder for anyone else.
class PinnedFile {
public:
    explicit PinnedFile(const QString& path) : m_path(path) {
        // Root is not held back by permission bits, so it needs the immutable flag. For other
        // users, moving or deleting a file takes write permission on its folder and not on the
        // file, so the folder is what gets locked, along with everything else in it.
        if (geteuid() == 0)
            m_ok = setImmutable(true);
        else
            m_ok = QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    // Has to run before the temporary folder is removed, or its contents could not be deleted. The
    // folder gets full owner rights back, not whatever rights it had before.
    ~PinnedFile() {
        // Nothing was changed if pinning failed, so there is nothing to undo.
        if (!m_ok)
            return;
        if (geteuid() == 0)
            setImmutable(false);
        else
            QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner);
    }
    // False where the system refuses the flag or the permission change. Tests ask this first and
    // skip, since without the pin the operation they expect to fail would succeed.
    bool ok() const { return m_ok; }

private:
    QString folder() const { return QFileInfo(m_path).absolutePath(); }
    bool setImmutable(bool on) { return testsupport::setImmutableFlag(m_path, on); }

    QString m_path;
    bool m_ok = false;
};

// A list of exactly one message, so comparing with it also rules out any further message.
QList<desktop::script::Message> info(const char* text) {
    return {
        {desktop::script::Message::Information, QStringLiteral("信息："), QString::fromUtf8(text)}};
}

// Gives a readable form such as "信息：|完成！" for a failed comparison, with several messages parted by
// semicolons. Qt Test releases the text with delete[], which is why it is a copy made by qstrdup.
char* toString(const QList<desktop::script::Message>& messages) {
    QStringList texts;
    for (const auto& m : messages)
        texts << m.title + u'|' + m.text;
    return qstrdup(texts.join(u';').toUtf8().constData());
}

} // namespace

namespace QTest {
// QCOMPARE looks for its printers in the QTest namespace, so this passes the list on to the
// function above. The leading :: is needed, as a plain call would find this function again and
// never end.
template <> char* toString(const QList<desktop::script::Message>& messages) {
    return ::toString(messages);
}
} // namespace QTest

// The run folder is declared before the window in each test that uses one, so it is still there
// while the window is being destroyed.
class TestHeaderPicture : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and each data row, so dialogs are scripted from the start.
    void init() { desktop::script::enable(); }

    void builtInBanner() {
        const QByteArray banner = builtInHeaderPicture();
        QVERIFY(banner.startsWith("\xFF\xD8\xFF"));
        // The banner has the size of the box that shows it, so it covers the silver background
        // completely.
        QCOMPARE(QImage::fromData(banner).size(), QSize(573, 80));
        const QImage logo(QStringLiteral(":/pictures/logo.jpg"));
        QCOMPARE(logo.size(), QSize(85, 85));
    }

    void startUpAndMenuFollowTitleJpg_data() {
        QTest::addColumn<int>("kind"); // 0 none, 1 JPEG file, 2 folder, 3 PNG named .jpg
        QTest::addColumn<bool>("shownFromFile");
        QTest::addColumn<bool>("hasPicture");
        QTest::addColumn<bool>("restoreEnabled");
        QTest::newRow("no title.jpg") << 0 << false << true << false;
        QTest::newRow("title.jpg file") << 1 << true << true << true;
        // A folder of that name does not count as a picture: the banner is shown, and there is
        // nothing to restore.
        QTest::newRow("folder named title.jpg") << 2 << false << true << false;
        // The file's bytes are taken over although they cannot be shown as a JPEG, so there is
        // data but no picture. Restoring stays enabled because the file exists, which gives the
        // user a way back to the banner.
        QTest::newRow("PNG data named title.jpg") << 3 << true << false << true;
    }
    void startUpAndMenuFollowTitleJpg() {
        QFETCH(int, kind);
        QFETCH(bool, shownFromFile);
        QFETCH(bool, hasPicture);
        QFETCH(bool, restoreEnabled);
        testsupport::RunDirectory run;
        const QString title = run.file("title.jpg");
        QByteArray data;
        if (kind == 1)
            data = jpeg({300, 60});
        else if (kind == 3)
            data = testsupport::solidPicture({300, 60}, Qt::blue, "PNG");
        if (kind == 2)
            QVERIFY(QDir().mkdir(title));
        else if (kind != 0)
            QVERIFY(writeBytes(title, data));

        MainWindow w;
        QCOMPARE(testsupport::child<HeaderPicture>(w)->pictureData(),
                 shownFromFile ? data : builtInHeaderPicture());
        QCOMPARE(testsupport::child<HeaderPicture>(w)->hasPicture(), hasPicture);

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The state is worked out at each press: turn it the other way first.
        testsupport::menuItem(w, "恢复默认")->setEnabled(!restoreEnabled);
        testsupport::menuItem(w, "更换图片")->setEnabled(false);
        QTest::mousePress(testsupport::child<HeaderPicture>(w), Qt::RightButton, Qt::NoModifier,
                          QPoint(40, 20));
        QCOMPARE(QApplication::activePopupWidget(), testsupport::menu(w, "顶部图"));
        QCOMPARE(testsupport::menu(w, "顶部图")->pos(),
                 testsupport::child<HeaderPicture>(w)->mapToGlobal(QPoint(40, 20)));
        QVERIFY(testsupport::menuItem(w, "更换图片")->isEnabled());
        QCOMPARE(testsupport::menuItem(w, "恢复默认")->isEnabled(), restoreEnabled);
        // An open popup keeps hold of mouse and keyboard input, so it is closed before the window
        // goes.
        testsupport::menu(w, "顶部图")->close();
    }

    // From the keyboard alone: Tab reaches the picture (a click does not
    // focus it, and the window starts elsewhere), and Shift+F10 or the menu
    // key brings up "顶部图" below it.
    void menuFromTheKeyboard() {
        testsupport::RunDirectory run;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        HeaderPicture* header = testsupport::child<HeaderPicture>(w);
        QCOMPARE(header->focusPolicy(), Qt::TabFocus);
        QVERIFY(QApplication::focusWidget() != header);
        // Each Tab goes to whichever widget has the focus at that moment, or to the window if none
        // has. The limit of 40 turns a missing Tab stop into a failed comparison instead of an
        // endless loop.
        for (int i = 0; i < 40 && QApplication::focusWidget() != header; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                        : static_cast<QWidget*>(&w),
                            Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), header);

        // The bottom left corner of the picture in screen coordinates, the form in which a popup
        // reports its position.
        const QPoint below = header->mapToGlobal(QPoint(0, header->height()));
        QTest::keyClick(header, Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(QApplication::activePopupWidget(), testsupport::menu(w, "顶部图"));
        QCOMPARE(testsupport::menu(w, "顶部图")->pos(), below);
        testsupport::menu(w, "顶部图")->close();
        // The menu key's event carries a position inside the picture. The menu still has to open
        // below it, so that position must be ignored for keyboard requests.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                              header->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(header, &key);
        QCOMPARE(QApplication::activePopupWidget(), testsupport::menu(w, "顶部图"));
        QCOMPARE(testsupport::menu(w, "顶部图")->pos(), below);
        testsupport::menu(w, "顶部图")->close();
    }

    // The Tab stop shows: a frame in the selection colour round the picture
    // while it has the focus, and the very same pixels as before once the
    // focus has gone on.
    void theFocusShows() {
        testsupport::RunDirectory run;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        HeaderPicture* header = testsupport::child<HeaderPicture>(w);
        // Taken before the picture gets the focus, as the reference for both later comparisons.
        const QImage unfocused = header->grab().toImage();
        header->setFocus(Qt::TabFocusReason);
        QVERIFY(header->hasFocus());
        const QImage focused = header->grab().toImage();
        const QColor frame = header->palette().color(QPalette::Highlight);
        // The last pixel lies at width - 1 and height - 1, so these are the outermost corners, and
        // all four must be part of the frame.
        const QPoint corners[] = {{0, 0},
                                  {focused.width() - 1, 0},
                                  {0, focused.height() - 1},
                                  {focused.width() - 1, focused.height() - 1}};
        for (const QPoint& at : corners)
            QCOMPARE(focused.pixelColor(at), frame);
        const QPoint middle(focused.width() / 2, focused.height() / 2);
        // The frame may only touch the edge; the middle has to look the same with and without the
        // focus.
        QCOMPARE(focused.pixelColor(middle), unfocused.pixelColor(middle));
        QTest::keyClick(header, Qt::Key_Tab);
        QVERIFY(!header->hasFocus());
        QCOMPARE(header->grab().toImage(), unfocused);
    }

    void pictureSitsTopLeftOnSilver_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smaller than the box") << QSize(100, 40);
        QTest::newRow("larger than the box") << QSize(700, 120);
    }
    void pictureSitsTopLeftOnSilver() {
        QFETCH(QSize, size);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("title.jpg"), jpeg(size, QColor(200, 30, 30))));
        MainWindow w;
        // grab renders the widget without the window having been shown, so this test need not wait
        // for one to appear.
        const QImage shot = testsupport::child<HeaderPicture>(w)->grab().toImage();
        QCOMPARE(shot.size(), QSize(573, 80));
        QVERIFY(near(shot.pixel(2, 2), QColor(200, 30, 30)));
        // A point just inside the far corner of the visible part: (98, 38) for a picture of 100 x
        // 40, and (571, 78) for one of 700 x 120, which the box cuts off at 573 x 80.
        const QPoint inside(qMin(size.width(), 573) - 2, qMin(size.height(), 80) - 2);
        QVERIFY(near(shot.pixel(inside), QColor(200, 30, 30)));
        // Five pixels past the picture's edge the background has to show, so a small picture is
        // not stretched. The larger picture leaves no background, and both checks are passed over.
        if (size.width() < 573)
            QCOMPARE(QColor(shot.pixel(size.width() + 5, 10)), Silver);
        if (size.height() < 80)
            QCOMPARE(QColor(shot.pixel(10, size.height() + 5)), Silver);
    }

    void changeMovesTheChosenFile_data() {
        QTest::addColumn<bool>("oldTitle");
        QTest::addColumn<bool>("otherFileSystem");
        QTest::newRow("no title.jpg yet") << false << false;
        QTest::newRow("replacing title.jpg") << true << false;
        QTest::newRow("from another file system") << true << true;
    }
    void changeMovesTheChosenFile() {
        QFETCH(bool, oldTitle);
        QFETCH(bool, otherFileSystem);
        testsupport::RunDirectory run;
        // /dev/shm is usually a memory file system of its own on Linux, apart from the one that
        // holds the run folder.
        QTemporaryDir elsewhere(otherFileSystem ? QStringLiteral("/dev/shm/corvanel-XXXXXX")
                                                : QDir::tempPath() + "/pick-XXXXXX");
        if (otherFileSystem) {
            struct stat a {
            }, b{};
            // Equal device numbers mean one file system, where a plain rename would do. Only
            // between two of them must the move copy the file and then delete the source, so the
            // row is skipped if they match.
            if (!elsewhere.isValid() ||
                ::stat(QFile::encodeName(elsewhere.path()).constData(), &a) != 0 ||
                ::stat(QFile::encodeName(run.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
                QSKIP("no second file system to move from");
        }
        QVERIFY(elsewhere.isValid());
        const QString title = run.file("title.jpg");
        if (oldTitle)
            QVERIFY(writeBytes(title, jpeg({50, 50}, Qt::green)));
        const QByteArray chosenBytes = jpeg({573, 80}, Qt::blue);
        // The blank and the Chinese characters check that the path survives from the dialog to the
        // file system.
        const QString chosen = elsewhere.path() + QStringLiteral("/新的 顶部图.jpg");
        QVERIFY(writeBytes(chosen, chosenBytes));

        MainWindow w;
        desktop::script::queueFile(chosen);
        testsupport::menuItem(w, "更换图片")->trigger();

        QCOMPARE(desktop::script::messages(), info("更换成功！"));
        // The chosen file is moved and not copied, so it must be gone from its old place.
        QVERIFY(!QFileInfo::exists(chosen));
        QCOMPARE(readBytes(title), chosenBytes);
        QCOMPARE(testsupport::child<HeaderPicture>(w)->pictureData(), chosenBytes);
        QVERIFY(testsupport::child<HeaderPicture>(w)->hasPicture());
        // The full listing shows that neither a temporary file nor a set-aside old title.jpg is
        // left behind.
        QCOMPARE(entries(run.path()), (QStringList{"images", "title.jpg"}));

        // This refers into the recorded list, which the next dialog adds to, so it is read only
        // before that dialog opens.
        const auto& dialog = desktop::script::fileDialogs().at(0);
        QCOMPARE(dialog.kind, desktop::FileDialog::Open);
        QCOMPARE(dialog.title, QStringLiteral("请选择一张573*80的JPG图片"));
        QCOMPARE(dialog.filters.size(), 1);
        QCOMPARE(dialog.filters[0].first, QStringLiteral("JPG图片（*.jpg）"));
        QCOMPARE(dialog.filters[0].second, QStringLiteral("*.jpg"));
        QCOMPARE(dialog.initialPath, QString());

        // The next dialog starts at the file chosen last; cancelling it
        // changes nothing.
        desktop::script::queueFile(QString());
        // The empty path queued above stands for Cancel. The slot is called directly here, so the
        // result does not depend on the state of the menu.
        testsupport::child<HeaderPicture>(w)->ChangeHeaderPicture();
        // The path is remembered although the file itself has been moved away from there.
        QCOMPARE(desktop::script::fileDialogs().at(1).initialPath, chosen);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(readBytes(title), chosenBytes);
        QCOMPARE(testsupport::child<HeaderPicture>(w)->pictureData(), chosenBytes);
    }

    void failedChangeKeepsEverything_data() {
        // 0 folder title.jpg, 1 pinned source, 2 source gone, 3 pinned title.jpg
        QTest::addColumn<int>("obstacle");
        QTest::newRow("folder named title.jpg") << 0;
        QTest::newRow("source cannot be removed") << 1;
        QTest::newRow("source gone after choosing") << 2;
        QTest::newRow("title.jpg cannot be replaced") << 3;
    }
    void failedChangeKeepsEverything() {
        QFETCH(int, obstacle);
        testsupport::RunDirectory run;
        QTemporaryDir elsewhere;
        const QString title = run.file("title.jpg");
        const QByteArray oldBytes = jpeg({60, 30}, Qt::green);
        if (obstacle == 0)
            QVERIFY(QDir().mkdir(title));
        else
            QVERIFY(writeBytes(title, oldBytes));
        const QString chosen = elsewhere.filePath("new.jpg");
        const QByteArray chosenBytes = jpeg({573, 80}, Qt::blue);
        QVERIFY(writeBytes(chosen, chosenBytes));

        MainWindow w;
        const QByteArray shownBefore = testsupport::child<HeaderPicture>(w)->pictureData();
        QCOMPARE(shownBefore, obstacle == 0 ? builtInHeaderPicture() : oldBytes);
        // Taken once the window has started, so that anything start-up creates is not mistaken for
        // a leftover of the failed change.
        const QStringList runBefore = entries(run.path());

        // Optional because only two of the rows pin a file, and so that the pin can be lifted
        // before the test ends.
        std::optional<PinnedFile> pin;
        if (obstacle == 1 || obstacle == 3) {
            pin.emplace(obstacle == 1 ? chosen : title);
            if (!pin->ok())
                QSKIP("cannot pin a file in place here");
        } else if (obstacle == 2) {
            // The file vanishes before the dialog answers with its path, so the change has to cope
            // with a choice that no longer exists.
            QVERIFY(QFile::remove(chosen));
        }
        desktop::script::queueFile(chosen);
        testsupport::child<HeaderPicture>(w)->ChangeHeaderPicture();

        QCOMPARE(desktop::script::messages(), info("更换失败！"));
        QCOMPARE(testsupport::child<HeaderPicture>(w)->pictureData(), shownBefore);
        QCOMPARE(entries(run.path()), runBefore);
        if (obstacle == 0)
            QVERIFY(QFileInfo(title).isDir());
        else
            QCOMPARE(readBytes(title), oldBytes);
        if (obstacle != 2)
            QCOMPARE(readBytes(chosen), chosenBytes);
        // Lifted here so that the second window starts on an ordinary folder, and the temporary
        // folders can be deleted afterwards.
        pin.reset();

        // A new start shows what was there before.
        MainWindow again;
        QCOMPARE(testsupport::child<HeaderPicture>(again)->pictureData(), shownBefore);
    }

    void choosingTitleJpgItselfKeepsIt() {
        testsupport::RunDirectory run;
        const QString title = run.file("title.jpg");
        const QByteArray bytes = jpeg({80, 20}, Qt::yellow);
        QVERIFY(writeBytes(title, bytes));
        MainWindow w;
        // By a path that names the same file another way, too.
        for (const QString& path : {title, run.path() + "/images/../title.jpg"}) {
            // Messages add up over the window's life, so they are cleared for each pass to be
            // compared with a single one.
            desktop::script::messages().clear();
            desktop::script::queueFile(path);
            testsupport::child<HeaderPicture>(w)->ChangeHeaderPicture();
            QCOMPARE(desktop::script::messages(), info("更换成功！"));
            QCOMPARE(readBytes(title), bytes);
            QCOMPARE(testsupport::child<HeaderPicture>(w)->pictureData(), bytes);
            QCOMPARE(entries(run.path()), (QStringList{"images", "title.jpg"}));
        }
    }

    void restoreShowsTheBanner_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("title.jpg file") << false;
        QTest::newRow("folder named title.jpg") << true;
    }
    void restoreShowsTheBanner() {
        QFETCH(bool, folder);
        testsupport::RunDirectory run;
        const QString title = run.file("title.jpg");
        if (folder)
            QVERIFY(QDir().mkdir(title));
        else
            QVERIFY(writeBytes(title, jpeg({100, 50})));
        MainWindow w;
        // The entry's state is worked out only when the menu is opened by a press, and triggering
        // a disabled action does nothing. It is therefore switched on by hand, which also lets the
        // folder row reach the command.
        testsupport::menuItem(w, "恢复默认")->setEnabled(true);
        testsupport::menuItem(w, "恢复默认")->trigger();
        QCOMPARE(desktop::script::messages(), info("完成！"));
        QCOMPARE(testsupport::child<HeaderPicture>(w)->pictureData(), builtInHeaderPicture());
        // The file is deleted, but a folder of that name is left alone, and the command reports
        // success in both cases.
        QCOMPARE(QFileInfo::exists(title), folder);

        // Restoring has to last beyond this window, so a new start must come up with the banner as
        // well.
        MainWindow again;
        QCOMPARE(testsupport::child<HeaderPicture>(again)->pictureData(), builtInHeaderPicture());
    }

    void restoreThatCannotRemoveThePictureSaysSo() {
        testsupport::RunDirectory run;
        const QString title = run.file("title.jpg");
        const QByteArray bytes = jpeg({100, 50});
        QVERIFY(writeBytes(title, bytes));
        MainWindow w;
        // Deleting a file needs write permission on its folder, so locking the run folder is
        // enough to make the restore fail. Being declared after the folder, the lock is released
        // before the folder is cleaned up.
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the run folder cannot be locked here");
        testsupport::menuItem(w, "恢复默认")->setEnabled(true);
        testsupport::menuItem(w, "恢复默认")->trigger();
        // The picture stays, keeps showing, and the user is told.
        QCOMPARE(desktop::script::messages(), info("恢复失败！"));
        // The banner may only replace the picture once the file is really gone. Otherwise the
        // window would show one thing now and another after the next start.
        QCOMPARE(testsupport::child<HeaderPicture>(w)->pictureData(), bytes);
        QCOMPARE(readBytes(title), bytes);
    }
};

// Provides main with a QApplication. The moc output follows because the test class is declared in
// this source file.
QTEST_MAIN(TestHeaderPicture)
#include "test_headerpicture.moc"
