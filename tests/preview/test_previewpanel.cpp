/*
 * Checks the preview panel's states and transitions without a main window, by reading the widgets
 * as well as the state the panel reports. Tests that need a panel build their own Core, so a
 * scratch folder, a loaded collection and an idle panel come up together and share nothing with
 * other tests. Calls or clicks then drive the panel, and the results are compared with picture
 * bytes, grabbed pixels, files on disk and recorded messages. Dialogs are answered from a script,
 * so an answer or file must be queued before the click that needs it.
 */
#include "core/collection/collection.h"
#include "desktop/desktop.h"
#include "panelview.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "support/filesizelimit.h"
#include "support/picturebytes.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFrame>
#include <QPushButton>
#include <QtTest>

#include <functional>

using namespace panelview;
using testsupport::g;
using testsupport::writeBytes;
using State = PreviewPanel::State;
using ShownRecord = PreviewPanel::ShownRecord;

namespace {

// Gives an encoded picture of one colour. Two pictures of different size or colour have different
// bytes, so a comparison of bytes tells which one a box holds.
QByteArray picture(int w, int h, const char* format, QColor colour = Qt::red) {
    return testsupport::solidPicture({w, h}, colour, format);
}

// The panel on a bare collection of a scratch run folder holding `records`.
struct Core {
    // The data file must be written before load() reads it. With no records no file is written,
    // and the collection starts from an empty folder.
    explicit Core(const QByteArray& records = {}) {
        if (!records.isEmpty())
            writeBytes(run.file("AvatarDate.vrk"), records);
        collection.load();
        panel.enterIdle();
    }
    // The order of these members matters: they are built from top to bottom, and the collection
    // needs the folder's path while the panel needs the collection. They are destroyed in reverse,
    // so the panel goes first and the folder last.
    testsupport::RunDirectory run;
    Collection collection{run.path(), nullptr};
    PreviewPanel panel{collection};
};

using Transition = std::function<void(PreviewPanel&, const QByteArray& picture)>;
using Operation = std::function<ChangeError(Collection&)>;

} // namespace

// QFETCH takes its values out of QVariant, which has to know these types. The macro belongs at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Transition)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(ShownRecord)

namespace QTest {
// QCOMPARE prints a failing record through this; {1, "B", "u2"} reads "1 B|u2". QTest releases the
// text with delete[], so it has to come from qstrdup.
template <> char* toString(const ShownRecord& r) {
    return qstrdup(QByteArray::number(r.row) + ' ' + r.name + '|' + r.address);
}
} // namespace QTest

class TestPreviewPanel : public QObject {
    Q_OBJECT
private slots:
    // The built-in pictures; the main window loads them in the program.
    void initTestCase() { Q_INIT_RESOURCE(resources); }
    // Qt Test runs this before each test function and before each data row, so the script is
    // switched on again every time.
    void init() { desktop::script::enable(); }

    // Compares single pixels, so a picture re-encoded with slightly different greys fails here
    // even if it looks the same.
    void builtInPicturesKeepTheirGreys() {
        const QRgb background = qRgb(247, 247, 247), frame = qRgb(211, 211, 211),
                   text = qRgb(195, 195, 195);
        struct {
            QByteArray data;
            // QRect takes x, y, width and height: QRect(100, 90, 152, 72) covers x 100 to 251 and
            // y 90 to 161.
            QRect textArea; // where the words may lie
        } pictures[] = {{defaultPreviewPicture(), QRect(100, 90, 152, 72)},
                        {placeholderPicture(), QRect(40, 55, 272, 60)}};
        for (const auto& [data, textArea] : pictures) {
            QVERIFY(data.startsWith("GIF8"));
            const QImage image = decodeBoxPicture(data);
            QCOMPARE(image.size(), QSize(352, 252));
            // The frame is one pixel wide, so the outermost columns 0 and 351 and rows 0 and 251
            // must have its grey from corner to corner.
            for (int x = 0; x < 352; ++x) {
                QCOMPARE(image.pixel(x, 0), frame);
                QCOMPARE(image.pixel(x, 251), frame);
            }
            for (int y = 0; y < 252; ++y) {
                QCOMPARE(image.pixel(0, y), frame);
                QCOMPARE(image.pixel(351, y), frame);
            }
            // Outside the text area a pixel must be exact background. Inside it other greys may
            // occur, so the words are proved by a count of pixels in the pure text grey.
            int textPixels = 0;
            for (int y = 1; y < 251; ++y)
                for (int x = 1; x < 351; ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    if (!textArea.contains(x, y))
                        QCOMPARE(pixel, background);
                    textPixels += pixel == text;
                }
            QVERIFY(textPixels > 500);
        }
    }

    void startsIdleWithTheBuiltInPictures() {
        Core core;
        const PreviewPanel& panel = core.panel;
        // Panel literals are read in this order: image box, placeholder, live page, image action
        // available, what that action does, adjust buttons. Idle therefore means the image box
        // alone, with no action on offer.
        QCOMPARE(panelOf(panel), (Panel{true, false, false, false, Save, false}));
        QCOMPARE(panel.state(),
                 (PreviewPanel::PanelState{State::Idle, PreviewPanel::ImageAction::Save, false,
                                           false, defaultPreviewPicture(), QString()}));
        QVERIFY(!panel.shownRecord());
        QVERIFY(!panel.canTakePictureFile());
        QCOMPARE(imageBox(panel)->pictureData(), defaultPreviewPicture());
        QCOMPARE(placeholderBox(panel)->pictureData(), placeholderPicture());
        // Being children of the placeholder box, both buttons appear and vanish with it, and need
        // no show or hide of their own.
        QCOMPARE(button(panel, "downloadButton")->parentWidget(), placeholderBox(panel));
        QCOMPARE(button(panel, "importButton")->parentWidget(), placeholderBox(panel));
    }

    // Tab runs image action, 下载图片, 本地图片, ↑ ← ↓ →, step; the panel and
    // its picture boxes drag the window.
    void tabOrderAndDragAreas() {
        Core core;
        const PreviewPanel& panel = core.panel;
        const char* const order[] = {"imageActionButton", "downloadButton", "importButton",
                                     "upButton",          "leftButton",     "downButton",
                                     "rightButton",       "stepButton"};
        QCOMPARE(panel.firstInTabOrder(), button(panel, order[0]));
        QCOMPARE(panel.lastInTabOrder(), button(panel, "stepButton"));
        // Follows the focus chain one widget at a time. nextInFocusChain() also returns widgets
        // that take no focus, so anything put between two of these buttons breaks the comparison.
        QWidget* at = panel.firstInTabOrder();
        for (const char* name : order) {
            QCOMPARE(at, button(panel, name));
            at = at->nextInFocusChain();
        }
        QCOMPARE(panel.dragAreas(),
                 (QList<QWidget*>{&core.panel, imageBox(panel), placeholderBox(panel)}));
    }

    void showRecordShowsCachedFileOrPlaceholder_data() {
        QTest::addColumn<QString>("cache"); // "", "folder", "empty" or a picture format
        QTest::addColumn<bool>("cached");
        // This is true for the placeholder rows as well: the image box is hidden then but still
        // holds the built-in picture it got when the panel went idle.
        QTest::addColumn<bool>("picture"); // a picture on show in the image box
        QTest::newRow("BMP data (a capture)") << "BMP" << true << true;
        QTest::newRow("JPEG data (an import)") << "JPEG" << true << true;
        // The file's existence decides the view, not its content. Data that cannot be shown still
        // gives the cached state with its delete action, and the box stays white.
        QTest::newRow("PNG data under .jpg") << "PNG" << true << false;
        QTest::newRow("empty file") << "empty" << true << false;
        QTest::newRow("no file") << "" << false << true;
        QTest::newRow("a folder of that name") << "folder" << false << true;
    }
    void showRecordShowsCachedFileOrPlaceholder() {
        QFETCH(QString, cache);
        QFETCH(bool, cached);
        // The fetched bool hides the helper function of the same name, which is why the helper is
        // called as ::picture below.
        QFETCH(bool, picture);
        Core core(g("甲|u1\r\n乙|http://a/b\r\n"));
        const QString file = core.run.file(QStringLiteral("images/乙.jpg"));
        QByteArray data;
        if (cache == "folder")
            QVERIFY(QDir().mkpath(file));
        else if (cache == "empty")
            QVERIFY(writeBytes(file, {}));
        else if (!cache.isEmpty())
            QVERIFY(writeBytes(file, data = ::picture(200, 100, qPrintable(cache))));
        const PreviewPanel& panel = core.panel;

        core.panel.showRecord(1);
        QVERIFY(desktop::script::messages().isEmpty());
        // shownRecord() is an optional. It carries the row together with the name and address, not
        // just an index into the book.
        QCOMPARE(*panel.shownRecord(), (ShownRecord{1, g("乙"), "http://a/b"}));
        QVERIFY(panel.canTakePictureFile());
        if (cached) {
            QCOMPARE(panel.state().view, State::CachedImage);
            QCOMPARE(panelOf(panel), (Panel{true, false, false, true, Delete, false}));
            QCOMPARE(imageBox(panel)->pictureData(), data);
        } else {
            QCOMPARE(panel.state().view, State::Placeholder);
            QCOMPARE(panelOf(panel), (Panel{false, true, false, false, Save, false}));
        }
        QCOMPARE(imageBox(panel)->hasPicture(), picture);
        if (cached) {
            // BMP and JPEG alike: 200 x 100 in the middle of white.
            const QImage seen = imageBox(panel)->grab().toImage();
            // This point lies in the margin: a 200 x 100 picture centred in the 352 x 252 box
            // starts at (352 - 200) / 2 = 76 across and (252 - 100) / 2 = 76 down.
            QCOMPARE(seen.pixelColor(10, 10), QColor(Qt::white));
            const QRgb middle = seen.pixel(176, 126);
            if (picture) {
                QCOMPARE(imageBox(panel)->pictureRect(), QRect(76, 76, 200, 100));
                // JPEG is lossy, so pure red may come back slightly changed; the limits leave room
                // for that while still ruling out other colours.
                QVERIFY(qRed(middle) > 240 && qGreen(middle) < 15 && qBlue(middle) < 15);
            } else {
                QCOMPARE(middle, qRgb(255, 255, 255));
            }
        }

        // A row outside the book shows no record.
        core.panel.showRecord(2);
        QCOMPARE(panel.state().view, State::Idle);
        QVERIFY(!panel.shownRecord());
        QVERIFY(!panel.canTakePictureFile());
    }

    // A picture file far larger than any picture (a package bomb) is never
    // read: the record shows its cached state, so that 删除图片 can remove
    // the file, with the reason in the box instead of the picture.
    void oversizedPictureShowsTheReason() {
        Core core(g("乙|http://a/b\r\n"));
        // QFile::open() creates no folders, so the images folder has to be there first.
        QVERIFY(QDir().mkpath(core.run.file("images")));
        QFile file(core.run.file(QStringLiteral("images/乙.jpg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(picture(20, 10, "JPEG")) > 0);
        // The file still begins with a valid JPEG, so it is the size alone that keeps the picture
        // from being shown.
        QVERIFY(file.resize(300LL * 1024 * 1024)); // sparse: no disk taken
        file.close();
        const PreviewPanel& panel = core.panel;
        core.panel.showRecord(0);
        QCOMPARE(panel.state().view, State::CachedImage);
        QCOMPARE(panelOf(panel), (Panel{true, false, false, true, Delete, false}));
        // No bytes reach the box, although the view is the cached one. The reason is given twice,
        // as the accessible description for screen readers and as drawn text.
        QVERIFY(imageBox(panel)->pictureData().isEmpty());
        QCOMPARE(imageBox(panel)->accessibleDescription(),
                 QStringLiteral("图片文件过大，无法显示"));
        const QImage seen = imageBox(panel)->grab().toImage();
        QVERIFY(seen.pixelColor(10, 10) == QColor(Qt::white));
        // Looks along the middle row for a pixel that is not white. That proves something is drawn
        // there without depending on the font.
        bool drawn = false;
        for (int x = 0; x < seen.width() && !drawn; ++x)
            drawn = seen.pixelColor(x, seen.height() / 2) != QColor(Qt::white);
        QVERIFY2(drawn, "the reason is not drawn across the middle");

        // A picture that fits shows again, without the reason.
        QVERIFY(writeBytes(file.fileName(), picture(20, 10, "JPEG")));
        // Showing the row that is already on show reads the file again, so a replaced picture is
        // picked up.
        core.panel.showRecord(0);
        QVERIFY(imageBox(panel)->hasPicture());
        QCOMPARE(imageBox(panel)->accessibleDescription(), QString());
    }

    // Picture files are named after the record's name, not its row, so rows 0 and 2 both use
    // images/甲.jpg while row 1 has none.
    void recordsOfOneNameShareThePicture() {
        Core core(g("甲|u1\r\n乙|u2\r\n甲|u3\r\n"));
        const QByteArray data = picture(30, 20, "BMP");
        QVERIFY(writeBytes(core.run.file(QStringLiteral("images/甲.jpg")), data));
        PreviewPanel& panel = core.panel;
        panel.showRecord(2);
        QCOMPARE(imageBox(panel)->pictureData(), data);
        panel.showRecord(1);
        QCOMPARE(panelOf(panel).placeholder, true);
        panel.showRecord(0);
        QCOMPARE(panelOf(panel), (Panel{true, false, false, true, Delete, false}));
        QCOMPARE(imageBox(panel)->pictureData(), data);

        // Gone for one, gone for both.
        desktop::script::queueAnswer(true);
        // The click acts for row 0, the record on show. The queued answer confirms the question,
        // and the message checked next is the one that follows the deletion.
        QTest::mouseClick(button(panel, "imageActionButton"), Qt::LeftButton);
        QCOMPARE(desktop::script::messages().last().text, QStringLiteral("图片甲删除成功。"));
        QVERIFY(!QFile::exists(core.run.file(QStringLiteral("images/甲.jpg"))));
        QCOMPARE(panelOf(panel).placeholder, true);
        // Row 2 showed the picture earlier in this test; it must look for the file again and not
        // rely on what it showed then.
        panel.showRecord(2);
        QCOMPARE(panelOf(panel).placeholder, true);
    }

    // Each transition applied to a live page before capture, where most
    // controls stand opposite to what the transitions write.
    void transitionsFromALivePage_data() {
        QTest::addColumn<Transition>("transition");
        QTest::addColumn<State>("view");
        QTest::addColumn<Panel>("after");
        // Holds one of three words: "earlier" for the picture set before the transition, "new" for
        // the one handed to it, "default" for the built-in one.
        QTest::addColumn<QString>("picture"); // what the image box holds afterwards
        // The typed parameters let a row pass a lambda and a braced list. The stream operator
        // deduces its argument's type and could not take either directly.
        const auto row = [](const char* name, Transition t, State view, Panel after,
                            const char* picture) {
            QTest::newRow(name) << t << view << after << QString::fromLatin1(picture);
        };
        // Leaving the live page this way does not end the pending capture: the last value stays
        // true, so the adjust buttons remain on.
        row(
            "live page → idle (start)", [](PreviewPanel& p, auto&) { p.enterIdle(); }, State::Idle,
            {true, false, false, false, Save, true}, "earlier");
        row(
            "live page → placeholder (selected, no picture)",
            [](PreviewPanel& p, auto&) { p.showPlaceholder(); }, State::Placeholder,
            {false, true, false, false, Save, true}, "earlier");
        row(
            "live page → cached image (selected, picture)",
            [](PreviewPanel& p, const QByteArray& data) { p.showCachedImage(data); },
            State::CachedImage, {true, false, false, true, Delete, true}, "new");
        row(
            "live page → live page (download)", [](PreviewPanel& p, auto&) { p.showLivePage(); },
            State::LivePage, {false, false, true, true, Save, true}, "earlier");
        // Of these transitions this alone switches the adjust buttons off, and with them the
        // pending capture. The others leave both as they were.
        row(
            "live page → any click of the image action",
            [](PreviewPanel& p, auto&) { p.hideAdjustButtons(); }, State::LivePage,
            {false, false, true, true, Save, false}, "earlier");
        // A saved capture turns the action from Save to Delete and changes nothing else; the page
        // stays in view and the image box keeps its old picture.
        row(
            "live page → capture saved", [](PreviewPanel& p, auto&) { p.applyCaptureSaved(); },
            State::LivePage, {false, false, true, true, Delete, true}, "earlier");
        row(
            "live page → picture deleted",
            [](PreviewPanel& p, auto&) { p.applyCachedImageDeleted(); }, State::Placeholder,
            {false, true, false, false, Save, true}, "earlier");
        row(
            "live page → picture imported",
            [](PreviewPanel& p, const QByteArray& data) { p.applyPictureImported(data); },
            State::CachedImage, {true, false, false, true, Delete, true}, "new");
        // The flag tells whether the deleted record's name was unique. With true the box goes back
        // to the built-in picture; with false, when another record has the name, the picture is
        // kept.
        row(
            "live page → record of a unique name deleted",
            [](PreviewPanel& p, auto&) { p.applyRecordDeleted(true); }, State::Idle,
            {true, false, false, false, Save, true}, "default");
        row(
            "live page → record of a shared name deleted",
            [](PreviewPanel& p, auto&) { p.applyRecordDeleted(false); }, State::Idle,
            {true, false, false, false, Save, true}, "earlier");
        row(
            "live page → address edited", [](PreviewPanel& p, auto&) { p.applyAddressEdited(); },
            State::Placeholder, {false, true, false, false, Save, true}, "earlier");
    }
    void transitionsFromALivePage() {
        QFETCH(Transition, transition);
        QFETCH(State, view);
        QFETCH(Panel, after);
        QFETCH(QString, picture);
        Core core;
        PreviewPanel& panel = core.panel;
        const QByteArray earlier = ::picture(40, 30, "BMP", Qt::blue);
        const QByteArray data = ::picture(30, 20, "BMP");
        // The order matters: the cached image first gives the box a picture of its own, then the
        // live page starts the pending capture. The live page alone would leave the built-in
        // picture there, and "earlier" could not be told from "default".
        panel.showCachedImage(earlier);
        panel.showLivePage();
        QCOMPARE(panel.state().view, State::LivePage);
        QVERIFY(panel.capturePending());

        transition(panel, data);
        QCOMPARE(panel.state().view, view);
        QCOMPARE(panelOf(panel), after);
        // A capture is pending exactly while the adjust buttons are on, so the two must agree
        // after every transition.
        QCOMPARE(panel.capturePending(), after.adjust);
        const QByteArray expected = picture == "new"       ? data
                                    : picture == "default" ? defaultPreviewPicture()
                                                           : earlier;
        QCOMPARE(imageBox(panel)->pictureData(), expected);
        QCOMPARE(panel.state().picture, expected);
        QCOMPARE(placeholderBox(panel)->pictureData(), placeholderPicture());
    }

    // The record on show follows the book's changes to it, also a change
    // that is put back because the data file could not take it.
    void recordOnShowFollowsTheBook_data() {
        // Each operation runs on the book A, B, C with B, row 1, on show. The last column is where
        // B must be found afterwards.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<ShownRecord>("after");
        const auto row = [](const char* name, Operation op, bool full, ShownRecord after) {
            QTest::newRow(name) << op << full << after;
        };
        const auto edit = [](Collection& c) { return c.edit(1, "B2", "u9", false); };
        // move() takes the old row and the new one. move(0, 2) turns A, B, C into B, C, A, so B
        // goes from row 1 to row 0 without being moved itself.
        const auto moveUp = [](Collection& c) { return c.move(1, 0); };
        const auto moveOtherPast = [](Collection& c) { return c.move(0, 2); };
        const auto removeOther = [](Collection& c) { return c.remove(0); };
        const auto removeIt = [](Collection& c) { return c.remove(1); };
        row("edited", edit, false, {1, "B2", "u9"});
        row("edited, not saved", edit, true, {1, "B", "u2"});
        row("moved up", moveUp, false, {0, "B", "u2"});
        row("moved down past another", [](Collection& c) { return c.move(1, 2); }, false,
            {2, "B", "u2"});
        // C goes to the top and gives C, A, B, which pushes B from row 1 to row 2.
        row("another moved from after it to the top", [](Collection& c) { return c.move(2, 0); },
            false, {2, "B", "u2"});
        row("moved up, not saved", moveUp, true, {1, "B", "u2"});
        row("another moved past it", moveOtherPast, false, {0, "B", "u2"});
        row("another removed before it", removeOther, false, {0, "B", "u2"});
        row("another removed, not saved", removeOther, true, {1, "B", "u2"});
        // The removal is put back when the save fails, so the panel must show B again at row 1 and
        // not be left without a record.
        row("it removed, not saved", removeIt, true, {1, "B", "u2"});
        row("a record added", [](Collection& c) { return c.add("D", "u4"); }, false,
            {1, "B", "u2"});
        row("a record put in before it",
            [](Collection& c) {
                return c.importRecords({{"Z", "u0"}});
            },
            false, {2, "B", "u2"});
    }
    void recordOnShowFollowsTheBook() {
        QFETCH(Operation, operation);
        QFETCH(bool, diskFull);
        QFETCH(ShownRecord, after);
        Core core("A|u1\r\nB|u2\r\nC|u3\r\n");
        core.collection.select(1);
        core.panel.showRecord(1);
        ChangeError result;
        {
            // The optional makes the limit depend on the row, and the block ends it before the
            // checks. Eight bytes are too few for any result: the three lines loaded take 18
            // bytes, and two of them still take 12.
            std::optional<testsupport::FileSizeLimit> full;
            if (diskFull)
                full.emplace(8);
            result = operation(core.collection);
        }
        QCOMPARE(result.ok(), !diskFull);
        QVERIFY(core.panel.shownRecord());
        QCOMPARE(*core.panel.shownRecord(), after);
        // Ties the panel's row to the book itself, so a name kept with a stale row is noticed.
        QCOMPARE(core.collection.book().name(after.row), after.name);
    }

    // A batch capture holds the live page from beginBatch() to endBatch():
    // no capture of the user's, no image action, no run again; the panel
    // answers for it, and afterwards shows its record again. A capture
    // pending before is dropped without a question.
    void batchHoldsTheLivePage_data() {
        QTest::addColumn<bool>("pending");
        QTest::newRow("from the picture") << false;
        QTest::newRow("from a pending capture") << true;
    }
    void batchHoldsTheLivePage() {
        QFETCH(bool, pending);
        Core core("A|u1\r\nB|u2\r\n");
        PreviewPanel& panel = core.panel;
        QVERIFY(writeBytes(core.run.file("images/B.jpg"), picture(30, 20, "JPG")));
        core.collection.select(1);
        panel.showRecord(1);
        // Row B has a picture, so without this step the batch starts from the cached image. With
        // it the live page is up and a capture is pending, which beginBatch() must drop.
        if (pending)
            panel.showLivePage();
        QVERIFY(panel.canCapturePicturesAgain());
        QSignalSpy started(&panel, &PreviewPanel::batchStarted);
        QSignalSpy finished(&panel, &PreviewPanel::batchFinished);

        panel.beginBatch();
        QCOMPARE(started.size(), 1);
        QVERIFY(panel.batchRunning());
        QVERIFY(panel.state().batchRunning);
        // The live page is in view with neither image action nor adjust buttons, so the user
        // cannot save or delete while the batch uses the page.
        QCOMPARE(panelOf(panel), (Panel{false, false, true, false, Save, false}));
        QVERIFY(!panel.capturePending());
        QVERIFY(!panel.canCapturePicturesAgain());
        // Leaving is allowed at once and without a question, since nothing of the user's is
        // pending any more.
        QVERIFY(panel.confirmLeave());
        QVERIFY(desktop::script::messages().isEmpty());

        panel.endBatch();
        QCOMPARE(finished.size(), 1);
        QVERIFY(!panel.batchRunning());
        // The panel returns to the record's cached picture even if the batch began from the live
        // page; the dropped capture does not come back.
        QCOMPARE(panel.state().view, State::CachedImage);
        QCOMPARE(panelOf(panel), (Panel{true, false, false, true, Delete, false}));
        QCOMPARE(panel.shownRecord()->row, 1);
        QVERIFY(panel.canCapturePicturesAgain());
    }

    // The clicks act on the record on show, whatever the book selects.
    void clicksActOnTheRecordOnShow() {
        Core core(g("甲|u1\r\n乙|u2\r\n"));
        // The book selects row 0 while the panel shows row 1. Had the clicks followed the
        // selection, the file would appear under 甲.
        core.collection.select(0);
        PreviewPanel& panel = core.panel;
        panel.showRecord(1);
        const QString source = core.run.file("chosen.png");
        QVERIFY(writeBytes(source, picture(20, 10, "PNG")));
        // Takes the place of the file dialog: the click on the import button receives this path.
        desktop::script::queueFile(source);
        QTest::mouseClick(button(panel, "importButton"), Qt::LeftButton);
        QVERIFY(desktop::script::messages().isEmpty());
        QVERIFY(QFile::exists(core.run.file(QStringLiteral("images/乙.jpg"))));
        QVERIFY(!QFile::exists(core.run.file(QStringLiteral("images/甲.jpg"))));
        QCOMPARE(panel.state().view, State::CachedImage);

        desktop::script::queueAnswer(true);
        QTest::mouseClick(button(panel, "imageActionButton"), Qt::LeftButton);
        // The first message is the question, and it has to name 乙, the record on show, before
        // anything is deleted.
        QCOMPARE(desktop::script::messages().first().text, QStringLiteral("确定删除乙图片么？"));
        QVERIFY(!QFile::exists(core.run.file(QStringLiteral("images/乙.jpg"))));
        QCOMPARE(panel.state().view, State::Placeholder);
    }
};

QTEST_MAIN(TestPreviewPanel)
#include "test_previewpanel.moc"
