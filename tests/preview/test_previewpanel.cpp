#include "packages/recordpackages.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordbook/recordlistbox.h"
#include "recordbook/recordlistpanel.h"
#include "support/guisupport.h"
#include "windows/headerpicture.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QBuffer>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <functional>

using testsupport::g;
using testsupport::writeBytes;

namespace {

QByteArray picture(int w, int h, const char* format, QColor colour = Qt::red) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The panel as the user sees it.
struct Panel {
    bool image;       // the image box
    bool placeholder; // the placeholder box
    bool page;        // the live page frame
    bool actionEnabled;
    QString caption;
    bool adjust;
    bool operator==(const Panel&) const = default;
};

Panel panelOf(const MainWindow& w) {
    const bool adjust = !testsupport::child<PreviewPanel>(w)->upButton()->isHidden();
    for (QPushButton* b : testsupport::child<PreviewPanel>(w)->adjustButtons())
        if (b->isHidden() == adjust) // always switched together
            return {false, false, false, false, QStringLiteral("adjust buttons split"), false};
    return {!testsupport::child<PreviewPanel>(w)->imageBox()->isHidden(),
            !testsupport::child<PreviewPanel>(w)->placeholderBox()->isHidden(),
            !testsupport::child<PreviewPanel>(w)->livePageFrame()->isHidden(),
            testsupport::child<PreviewPanel>(w)->imageActionButton()->isEnabled(),
            testsupport::child<PreviewPanel>(w)->imageActionButton()->text(),
            adjust};
}

bool commandsEnabled(const MainWindow& w) {
    for (QPushButton* b : testsupport::recordCommandButtons(w))
        if (!b->isEnabled())
            return false;
    for (QAction* a : testsupport::recordCommandItems(w))
        if (!a->isEnabled())
            return false;
    return true;
}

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
        if (event->type() == QEvent::ShowToParent)
            m_seen();
        return false;
    }

private:
    std::function<void()> m_seen;
};

const QString Save = QStringLiteral("保存图片");
const QString Delete = QStringLiteral("删除图片");
const QString Guard = QStringLiteral("图片尚未保存，是否放弃？");

} // namespace

Q_DECLARE_METATYPE(Panel)

namespace QTest {
template <> char* toString(const Panel& p) {
    return qstrdup(QStringLiteral("image %1 placeholder %2 page %3 action %4 \"%5\" adjust %6")
                       .arg(p.image)
                       .arg(p.placeholder)
                       .arg(p.page)
                       .arg(p.actionEnabled)
                       .arg(p.caption)
                       .arg(p.adjust)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class TestPreviewPanel : public QObject {
    Q_OBJECT
private slots:
    void init() { desktop::script::enable(); }

    void builtInPicturesKeepTheirGreys() {
        const QRgb background = qRgb(247, 247, 247), frame = qRgb(211, 211, 211),
                   text = qRgb(195, 195, 195);
        struct {
            QByteArray data;
            QRect textArea; // where the words may lie
        } pictures[] = {{DefaultPreviewPicture(), QRect(100, 90, 152, 72)},
                        {PlaceholderPicture(), QRect(40, 55, 272, 60)}};
        for (const auto& [data, textArea] : pictures) {
            QVERIFY(data.startsWith("GIF8"));
            const QImage image = DecodeBoxPicture(data);
            QCOMPARE(image.size(), QSize(352, 252));
            for (int x = 0; x < 352; ++x) {
                QCOMPARE(image.pixel(x, 0), frame);
                QCOMPARE(image.pixel(x, 251), frame);
            }
            for (int y = 0; y < 252; ++y) {
                QCOMPARE(image.pixel(0, y), frame);
                QCOMPARE(image.pixel(351, y), frame);
            }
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
        testsupport::RunDirectory run;
        MainWindow w;
        QCOMPARE(panelOf(w), (Panel{true, false, false, false, Save, false}));
        QCOMPARE(testsupport::child<PreviewPanel>(w)->imageBox()->pictureData(),
                 DefaultPreviewPicture());
        QCOMPARE(testsupport::child<PreviewPanel>(w)->placeholderBox()->pictureData(),
                 PlaceholderPicture());
        QCOMPARE(testsupport::child<PreviewPanel>(w)->downloadButton()->parentWidget(),
                 testsupport::child<PreviewPanel>(w)->placeholderBox());
        QCOMPARE(testsupport::child<PreviewPanel>(w)->importButton()->parentWidget(),
                 testsupport::child<PreviewPanel>(w)->placeholderBox());
    }

    void selectionShowsCachedFileOrPlaceholder_data() {
        QTest::addColumn<QString>("cache"); // "", "folder", "empty" or a picture format
        QTest::addColumn<bool>("cached");
        QTest::addColumn<bool>("picture"); // a picture on show in the image box
        QTest::newRow("BMP data (a capture)") << "BMP" << true << true;
        QTest::newRow("JPEG data (an import)") << "JPEG" << true << true;
        QTest::newRow("PNG data under .jpg") << "PNG" << true << false;
        QTest::newRow("empty file") << "empty" << true << false;
        QTest::newRow("no file") << "" << false << true;
        QTest::newRow("a folder of that name") << "folder" << false << true;
    }
    void selectionShowsCachedFileOrPlaceholder() {
        QFETCH(QString, cache);
        QFETCH(bool, cached);
        QFETCH(bool, picture);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|http://a/b\r\n")));
        const QString file = run.file(QStringLiteral("images/乙.jpg"));
        QByteArray data;
        if (cache == "folder")
            QVERIFY(QDir().mkpath(file));
        else if (cache == "empty")
            QVERIFY(writeBytes(file, {}));
        else if (!cache.isEmpty())
            QVERIFY(writeBytes(file, data = ::picture(200, 100, qPrintable(cache))));
        MainWindow w;
        w.show();
        QVERIFY(!commandsEnabled(w));

        testsupport::clickRow(testsupport::nameList(w), 1);
        QCOMPARE(w.book().selectedIndex(), 1);
        QVERIFY(desktop::script::messages().isEmpty());
        QVERIFY(commandsEnabled(w));
        QCOMPARE(status(w), QStringLiteral("记录数:2 标题:乙 地址:http://a/b"));
        if (cached) {
            QCOMPARE(panelOf(w), (Panel{true, false, false, true, Delete, false}));
            QCOMPARE(testsupport::child<PreviewPanel>(w)->imageBox()->pictureData(), data);
        } else {
            QCOMPARE(panelOf(w), (Panel{false, true, false, false, Save, false}));
        }
        QCOMPARE(testsupport::child<PreviewPanel>(w)->imageBox()->hasPicture(), picture);
        if (cached) {
            // BMP and JPEG alike: 200 x 100 in the middle of white.
            const QImage seen = testsupport::child<PreviewPanel>(w)->imageBox()->grab().toImage();
            QCOMPARE(seen.pixelColor(10, 10), QColor(Qt::white));
            const QRgb middle = seen.pixel(176, 126);
            if (picture) {
                QCOMPARE(testsupport::child<PreviewPanel>(w)->imageBox()->pictureRect(),
                         QRect(76, 76, 200, 100));
                QVERIFY(qRed(middle) > 240 && qGreen(middle) < 15 && qBlue(middle) < 15);
            } else {
                QCOMPARE(middle, qRgb(255, 255, 255));
            }
        }
    }

    void recordsOfOneNameShareThePicture() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n甲|u3\r\n")));
        const QByteArray data = picture(30, 20, "BMP");
        QVERIFY(writeBytes(run.file(QStringLiteral("images/甲.jpg")), data));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 2);
        QCOMPARE(testsupport::child<PreviewPanel>(w)->imageBox()->pictureData(), data);
        testsupport::clickRow(testsupport::nameList(w), 1);
        QCOMPARE(panelOf(w).placeholder, true);
        testsupport::clickRow(testsupport::nameList(w), 0);
        QCOMPARE(panelOf(w), (Panel{true, false, false, true, Delete, false}));
        QCOMPARE(testsupport::child<PreviewPanel>(w)->imageBox()->pictureData(), data);
        QCOMPARE(status(w), QStringLiteral("记录数:3 标题:甲 地址:u1"));

        // Gone for one, gone for both.
        QVERIFY(QFile::remove(run.file(QStringLiteral("images/甲.jpg"))));
        testsupport::clickRow(testsupport::nameList(w), 2);
        QCOMPARE(panelOf(w).placeholder, true);
        testsupport::clickRow(testsupport::nameList(w), 0);
        QCOMPARE(panelOf(w).placeholder, true);
    }

    void guardCancelTouchesNothingButTheList() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        QVERIFY(writeBytes(run.file(QStringLiteral("images/乙.jpg")), picture(30, 20, "BMP")));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        testsupport::child<PreviewPanel>(w)->showLivePage();
        const Panel live{false, false, true, true, Save, true};
        QCOMPARE(panelOf(w), live);
        const QByteArray onShow = testsupport::child<PreviewPanel>(w)->imageBox()->pictureData();
        // Switch the commands off to see that Cancel leaves them alone.
        for (QPushButton* b : testsupport::recordCommandButtons(w))
            b->setEnabled(false);
        for (QAction* a : testsupport::recordCommandItems(w))
            a->setEnabled(false);

        desktop::script::queueAnswer(false);
        testsupport::clickRow(testsupport::nameList(w), 1);
        QCOMPARE(desktop::script::messages().size(), 1);
        const desktop::script::Message asked = desktop::script::messages().first();
        QCOMPARE(asked.kind, desktop::script::Message::Question);
        QCOMPARE(asked.title, QStringLiteral("信息："));
        QCOMPARE(asked.text, Guard);
        QCOMPARE(w.book().selectedIndex(), 1);
        QCOMPARE(panelOf(w), live);
        QCOMPARE(testsupport::child<PreviewPanel>(w)->imageBox()->pictureData(), onShow);
        QCOMPARE(status(w), QStringLiteral("记录数:2 标题:甲 地址:u1"));
        for (QPushButton* b : testsupport::recordCommandButtons(w))
            QVERIFY(!b->isEnabled());
        for (QAction* a : testsupport::recordCommandItems(w))
            QVERIFY(!a->isEnabled());

        // Still pending: the next selection asks again.
        desktop::script::queueAnswer(false);
        testsupport::clickRow(testsupport::nameList(w), 0);
        QCOMPARE(desktop::script::messages().size(), 2);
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
                !testsupport::child<PreviewPanel>(w)->upButton()->isHidden();
        });
        testsupport::child<PreviewPanel>(w)->imageBox()->installEventFilter(&watcher);
        desktop::script::queueAnswer(true);
        testsupport::clickRow(testsupport::nameList(w), 1);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text, Guard);
        QCOMPARE(adjustShownWhenPanelChanged, 0);
        QCOMPARE(panelOf(w), (Panel{true, false, false, true, Delete, false}));
        QCOMPARE(testsupport::child<PreviewPanel>(w)->imageBox()->pictureData(), data);
        QCOMPARE(status(w), QStringLiteral("记录数:2 标题:乙 地址:u2"));
        QVERIFY(commandsEnabled(w));

        // Nothing pending any more: no question.
        testsupport::clickRow(testsupport::nameList(w), 0);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Delete, false}));
    }

    void afterACaptureNothingIsAsked() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), g("甲|u1\r\n乙|u2\r\n")));
        MainWindow w;
        w.show();
        testsupport::clickRow(testsupport::nameList(w), 0);
        testsupport::child<PreviewPanel>(w)->showLivePage();
        testsupport::child<PreviewPanel>(w)->hideAdjustButtons(); // T5, then T7: a failed capture
        testsupport::clickRow(testsupport::nameList(w), 1);
        QVERIFY(desktop::script::messages().isEmpty());
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Save, false}));
    }

    // Each transition applied to LivePage before capture, where most
    // controls stand opposite to what the transitions write.
    void transitionsFromALivePage_data() {
        QTest::addColumn<int>("transition");
        QTest::addColumn<Panel>("after");
        QTest::newRow("T1 start") << 1 << Panel{false, false, false, false, Save, true};
        QTest::newRow("T2 placeholder") << 2 << Panel{false, true, false, false, Save, true};
        QTest::newRow("T3 cached image") << 3 << Panel{true, false, false, true, Delete, true};
        QTest::newRow("T4 live page") << 4 << Panel{false, false, true, true, Save, true};
        QTest::newRow("T5 any click of the image action")
            << 5 << Panel{false, false, true, true, Save, false};
        QTest::newRow("T6 capture saved") << 6 << Panel{false, false, true, true, Delete, true};
        QTest::newRow("T8 image deleted") << 8 << Panel{false, true, false, false, Save, true};
        QTest::newRow("T9 picture imported") << 9 << Panel{true, false, false, true, Delete, true};
        QTest::newRow("T10 unique name deleted")
            << 10 << Panel{true, false, false, false, Save, true};
        QTest::newRow("T10 shared name deleted")
            << 100 << Panel{true, false, false, false, Save, true};
        QTest::newRow("T11 address edited") << 11 << Panel{false, true, false, false, Save, true};
    }
    void transitionsFromALivePage() {
        QFETCH(int, transition);
        QFETCH(Panel, after);
        testsupport::RunDirectory run;
        MainWindow w;
        const QByteArray earlier = picture(40, 30, "BMP", Qt::blue);
        const QByteArray data = picture(30, 20, "BMP");
        testsupport::child<PreviewPanel>(w)->imageBox()->setPictureData(earlier);
        testsupport::child<PreviewPanel>(w)->showLivePage();
        QByteArray expectedPicture = earlier;
        switch (transition) {
        case 1:
            testsupport::child<PreviewPanel>(w)->enterIdle();
            break;
        case 2:
            testsupport::child<PreviewPanel>(w)->showPlaceholder();
            break;
        case 3:
            testsupport::child<PreviewPanel>(w)->showCachedImage(data);
            expectedPicture = data;
            break;
        case 4:
            testsupport::child<PreviewPanel>(w)->showLivePage();
            break;
        case 5:
            testsupport::child<PreviewPanel>(w)->hideAdjustButtons();
            break;
        case 6:
            testsupport::child<PreviewPanel>(w)->applyCaptureSaved();
            break;
        case 8:
            testsupport::child<PreviewPanel>(w)->applyCachedImageDeleted();
            break;
        case 9:
            testsupport::child<PreviewPanel>(w)->applyPictureImported(data);
            expectedPicture = data;
            break;
        case 10:
            testsupport::child<PreviewPanel>(w)->applyRecordDeleted(true);
            expectedPicture = DefaultPreviewPicture();
            break;
        case 100:
            testsupport::child<PreviewPanel>(w)->applyRecordDeleted(false);
            break;
        case 11:
            testsupport::child<PreviewPanel>(w)->applyAddressEdited();
            break;
        }
        QCOMPARE(panelOf(w), after);
        QCOMPARE(testsupport::child<PreviewPanel>(w)->imageBox()->pictureData(), expectedPicture);
        QCOMPARE(testsupport::child<PreviewPanel>(w)->placeholderBox()->pictureData(),
                 PlaceholderPicture());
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
        w.book().remove(0);
        QVERIFY(desktop::script::messages().isEmpty());
        QCOMPARE(w.book().selectedIndex(), -1);
        QCOMPARE(status(w), QStringLiteral("记录数:2 标题:甲 地址:u1"));
        testsupport::child<PreviewPanel>(w)->applyRecordDeleted(true);
        QCOMPARE(panelOf(w), (Panel{true, false, false, false, Save, true}));
        desktop::script::queueAnswer(true);
        testsupport::clickRow(testsupport::nameList(w), 0);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(panelOf(w), (Panel{false, true, false, false, Save, false}));
    }
};

QTEST_MAIN(TestPreviewPanel)
#include "test_previewpanel.moc"
