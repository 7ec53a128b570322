/*
 * Tests importing a picture for a record, from the button click to the file in the images folder
 * and what the panel then shows. Each test writes a collection file into a run folder of its own,
 * builds a Core on it and selects a record. Answers for the file dialog are queued before the
 * click, and the messages and dialogs recorded by desktop::script are read after it. The failure
 * tests check the error code in the message and that the existing files are unchanged.
 */
#include "core/collection/collection.h"
#include "desktop/desktop.h"
#include "panelview.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "support/lockedfolder.h"
#include "support/picturebytes.h"
#include "support/testsupport.h"

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using namespace panelview;
using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// The same size gives the same picture, so a test can call this again for the expected bytes, and
// different sizes tell two pictures apart. The remainders keep each channel within the 0 to 255
// QColor takes.
QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(x % 256, y % 256, (x + y) % 256));
    return testsupport::encodedImage(image, "PNG");
}

// The explicit length is needed here and for Bmp32: the literals contain zero bytes, and without
// it the array would end at the first.
const QByteArray Gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF"
                     "!\xF9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                     "\x00\x02\x02\x44\x01\x00;",
                     43);

// A 1 x 1 BMP of 32 bits per pixel.
const QByteArray Bmp32("BM\x3A\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00"
                       "\x28\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x20\x00"
                       "\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                       "\x00\x00\x00\x00\x00\x00\x00\x00"
                       "\x10\x20\x30\x00",
                       58);

QStringList folderEntries(const QString& folder) {
    // Folders are listed as well as files, so anything left behind under a visible name shows up
    // in a comparison.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

} // namespace

// The panel on a bare collection of the run folder `run`, shown on the
// screen.
struct Core {
    // The collection is loaded here, so a test must have written AvatarDate.vrk before it builds a
    // Core.
    explicit Core(const testsupport::RunDirectory& run) : collection(run.path(), nullptr) {
        collection.load();
        panel.enterIdle();
        panel.show();
    }
    // Must stay declared before panel, which is built from it and has to be destroyed first.
    Collection collection;
    PreviewPanel panel{collection};

    // Shows the record at `row`: the Placeholder.
    bool open(int row) {
        // isVisible() is true just when the parents are shown too, so the window has to be up
        // before the box is asked. The result is false as well when the record shows something
        // other than the Placeholder.
        if (!QTest::qWaitForWindowExposed(&panel))
            return false;
        panel.showRecord(row);
        return placeholderBox(panel)->isVisible();
    }
    // Queue the dialog's answer before calling this; the tests read the outcome straight after the
    // click, without waiting.
    void clickImport() { QTest::mouseClick(button(panel, "importButton"), Qt::LeftButton); }
};

class TestPictureImport : public QObject {
    Q_OBJECT

private slots:
    // The built-in pictures; the main window loads them in the program.
    void initTestCase() { Q_INIT_RESOURCE(resources); }
    // The tests count dialogs and messages from zero and clear nothing themselves, so they rely on
    // this call before each test and each data row.
    void init() { desktop::script::enable(); }

    // The dialog as stated, the JPEG at the source's size in a re-created cache
    // folder, and T9 with the new file's bytes.
    void importWritesJpegAndShowsIt() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        Core w(run);
        QVERIFY(w.open(1));
        // The folder goes after the record is opened, so the import itself has to create it again.
        QVERIFY(QDir(run.file("images")).removeRecursively());
        const QString source = run.file("pictures/wide.png");
        QVERIFY(writeBytes(source, png(704, 504)));

        desktop::script::queueFile(source);
        w.clickImport();

        QCOMPARE(desktop::script::fileDialogs().size(), 1);
        const desktop::FileDialog dialog = desktop::script::fileDialogs().first();
        QCOMPARE(dialog.kind, desktop::FileDialog::Open);
        QCOMPARE(dialog.title, QStringLiteral("请选择一张小于352*252的图片"));
        const QList<std::pair<QString, QString>> filters = {
            {QStringLiteral("JPG图像（*.jpg）"), QStringLiteral("*.jpg")},
            {QStringLiteral("GIF图像（*.gif）"), QStringLiteral("*.gif")},
            {QStringLiteral("PNG图像（*.png）"), QStringLiteral("*.png")},
            {QStringLiteral("BMP图像（*.bmp）"), QStringLiteral("*.bmp")},
        };
        QCOMPARE(dialog.filters, filters);

        const QByteArray written = readBytes(run.file(QStringLiteral("images/乙.jpg")));
        // FF D8 opens a JPEG: the PNG source was converted, not copied under a new name.
        QVERIFY(written.startsWith("\xFF\xD8"));
        QCOMPARE(QImage::fromData(written).size(), QSize(704, 504));
        // Exactly one entry, so no temporary file is left beside the picture.
        QCOMPARE(folderEntries(run.file("images")), QStringList{QStringLiteral("乙.jpg")});
        QVERIFY(desktop::script::messages().isEmpty());

        QVERIFY(imageBox(w.panel)->isVisible());
        QVERIFY(!placeholderBox(w.panel)->isVisible());
        QVERIFY(!child<QFrame>(w.panel, "livePageFrame")->isVisible());
        QVERIFY(button(w.panel, "imageActionButton")->isEnabled());
        QCOMPARE(button(w.panel, "imageActionButton")->text(), QStringLiteral("删除图片"));
        // The box holds the bytes of the written file, not those of the source.
        QCOMPARE(imageBox(w.panel)->pictureData(), written);
        // The file keeps 704 x 504, and the box halves it to fit.
        QCOMPARE(imageBox(w.panel)->pictureRect().size(), QSize(352, 252));
    }

    void failedImportKeepsCachedFile_data() {
        // Null and not merely empty: the test writes no file when isNull() is true, which makes
        // the -1 row.
        QTest::addColumn<QByteArray>("source"); // null: the chosen file is missing
        QTest::addColumn<QString>("message");
        QTest::newRow("gif") << Gif << QStringLiteral("错误代码:-3。");
        QTest::newRow("bmp 32 bits") << Bmp32 << QStringLiteral("错误代码:-3。");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("错误代码:-1。");
    }

    // The code in an information box; the cached file that appeared after the
    // selection (say, through a record of the same name) stays as it was.
    void failedImportKeepsCachedFile() {
        QFETCH(QByteArray, source);
        QFETCH(QString, message);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        Core w(run);
        QVERIFY(w.open(0));
        const QString cached = run.file(QStringLiteral("images/甲.jpg"));
        // Written after open(), which needs the Placeholder on show. The failed import must
        // neither touch this file nor make the panel switch to it.
        QVERIFY(writeBytes(cached, "old picture"));
        // The name ends in .jpg for the GIF and BMP rows too, so what gives -3 is the content and
        // not the extension.
        const QString path = run.file("chosen.jpg");
        if (!source.isNull())
            QVERIFY(writeBytes(path, source));

        desktop::script::queueFile(path);
        w.clickImport();

        QCOMPARE(desktop::script::messages().size(), 1);
        const desktop::script::Message shown = desktop::script::messages().first();
        QCOMPARE(shown.kind, desktop::script::Message::Information);
        QCOMPARE(shown.title, QStringLiteral("信息："));
        QCOMPARE(shown.text, message);
        QCOMPARE(readBytes(cached), QByteArray("old picture"));
        QCOMPARE(folderEntries(run.file("images")), QStringList{QStringLiteral("甲.jpg")});
        QVERIFY(placeholderBox(w.panel)->isVisible());
        QVERIFY(!imageBox(w.panel)->isVisible());
        QVERIFY(!button(w.panel, "imageActionButton")->isEnabled());
    }

    // Cancel does nothing; the next dialog starts at the last chosen path.
    void cancelKeepsLastPath() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        Core w(run);
        QVERIFY(w.open(0));
        // This file is never created, so the first import fails with a message, yet its path must
        // still be remembered for the next dialog.
        const QString chosen = run.file("gone.png");
        desktop::script::queueFile(chosen);
        w.clickImport();
        QCOMPARE(desktop::script::messages().size(), 1);

        // A null path stands for Cancel in the dialog.
        desktop::script::queueFile(QString());
        w.clickImport();

        QCOMPARE(desktop::script::fileDialogs().size(), 2);
        QCOMPARE(desktop::script::fileDialogs().at(1).initialPath, chosen);
        // Still the one message from the first import: cancelling adds none.
        QCOMPARE(desktop::script::messages().size(), 1);
        QVERIFY(folderEntries(run.file("images")).isEmpty());
        QVERIFY(placeholderBox(w.panel)->isVisible());
    }

    // A picture that cannot be kept aside for undo (no trash, and a run
    // folder that takes no folder of kept pictures) is not replaced: that
    // is a failed write, -4, whatever the system said.
    void pictureThatCannotBeKeptGivesMinus4() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n")));
        const QString picture = run.file(QStringLiteral("images/甲.jpg"));
        QVERIFY(writeBytes(picture, png(20, 10)));
        const QString source = run.file("chosen.png");
        QVERIFY(writeBytes(source, png(30, 10)));
        QTemporaryDir dataHome;
        const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
        // On Linux the user's trash lies under XDG_DATA_HOME, so pointing it at a folder that is
        // locked later takes the trash away. The guard puts the old value back however the test
        // ends, skips and failures included.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", savedDataHome); });
        Core w(run);
        // open() would return false here, since this record has a picture and the Placeholder is
        // not what shows.
        w.panel.showRecord(0);
        // Locked after the set-up has written its files, and declared last so that both locks are
        // destroyed before the folders they name.
        testsupport::LockedFolder noTrash(dataHome.path());
        testsupport::LockedFolder noKeptFolder(run.path());
        // With either folder still writable the old picture could be kept aside, and the -4
        // expected below would not come.
        if (!noTrash.ok() || !noKeptFolder.ok())
            QSKIP("the folders cannot be locked here");

        w.panel.importPictureFile(source);

        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text, QStringLiteral("错误代码:-4。"));
        // The old picture is 20 pixels wide and the chosen one 30, so equal bytes prove it was not
        // replaced.
        QCOMPARE(readBytes(picture), png(20, 10));
    }

    // A name that cannot name a file in the cache folder: -4, nothing written.
    void nameWithoutCachedPathGivesMinus4() {
        testsupport::RunDirectory run;
        // Joined to the images folder, this name would lead one level up, into the run folder
        // itself.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("../x|u1\r\n")));
        Core w(run);
        QVERIFY(w.open(0));
        const QString source = run.file("chosen.png");
        QVERIFY(writeBytes(source, png(20, 10)));
        // Taken after chosen.png is written, so the source is in both lists and a file that
        // escaped from images would be the difference.
        const QStringList before = folderEntries(run.path());

        desktop::script::queueFile(source);
        w.clickImport();

        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text, QStringLiteral("错误代码:-4。"));
        QCOMPARE(folderEntries(run.path()), before);
        QVERIFY(folderEntries(run.file("images")).isEmpty());
        QVERIFY(placeholderBox(w.panel)->isVisible());
    }
};

QTEST_MAIN(TestPictureImport)
#include "test_pictureimport.moc"
