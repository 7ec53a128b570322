// Where the gallery opens, on a real screen: the first time centred over the
// main window, later where it was, but never beyond the screen's edges, even
// when its place was kept on a larger screen.

#include "gallerysupport.h"

#include <QDataStream>
#include <QScreen>
#include <QSettings>

namespace {

// What the toolkit keeps of a window at `geometry` on a screen `screenWidth`
// wide (no window manager: the frame is the window).
QByteArray keptPlace(const QRect& geometry, int screenWidth) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << geometry << geometry << qint32(0)
           << quint8(0) << quint8(0) << qint32(screenWidth) << geometry;
    return bytes;
}

QRect available() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

class TestGalleryPlacement : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase() {
        useOwnFolders(m_home);
        if (available().width() < 1000 || available().height() < 800)
            QSKIP("needs a screen of at least 1000 x 800");
    }
    void init() {
        desktop::script::enable();
        QFile::remove(GalleryWindow::SettingsFile());
    }

    void firstOpeningCentredOverTheMainWindow_data() {
        QTest::addColumn<int>("mainLeft");
        QTest::addColumn<bool>("centred");
        QTest::newRow("main window in the middle") << (available().width() - 610) / 2 << true;
        // Centred, the gallery would reach beyond the left edge.
        QTest::newRow("main window at the left edge") << 0 << false;
    }
    void firstOpeningCentredOverTheMainWindow() {
        QFETCH(int, mainLeft);
        QFETCH(bool, centred);
        testsupport::RunDirectory run;
        MainWindow w;
        w.move(available().left() + mainLeft, available().top() + 200);
        GalleryWindow* gallery = shownGallery(w);
        QVERIFY(gallery);

        const QRect frame = gallery->frameGeometry();
        QVERIFY2(available().contains(frame), qPrintable(QTest::toString(frame)));
        // Its frame is guessed before it first shows: a few pixels off at most.
        const QPoint offset = frame.center() - w.frameGeometry().center();
        QVERIFY2(qAbs(offset.y()) <= 16, qPrintable(QTest::toString(offset)));
        if (centred)
            QVERIFY2(qAbs(offset.x()) <= 16, qPrintable(QTest::toString(offset)));
        else
            QVERIFY2(frame.left() - available().left() <= 16, qPrintable(QTest::toString(frame)));
    }

    void keptPlaceStaysOnTheScreen_data() {
        const QRect screen = available();
        QTest::addColumn<QRect>("kept");
        QTest::addColumn<int>("keptScreenWidth");
        QTest::addColumn<bool>("sizeKept");
        QTest::newRow("beyond the bottom right corner")
            << QRect(screen.right() - 200, screen.bottom() - 150, 700, 500) << screen.width()
            << true;
        QTest::newRow("240 px beyond the edge of a smaller screen")
            << QRect(screen.right() - 700 + 240, screen.top() + 100, 700, 500)
            << screen.width() * 6 / 5 << true;
        QTest::newRow("above and left of the screen")
            << QRect(screen.left() - 300, screen.top() - 200, 700, 500) << screen.width() << true;
        QTest::newRow("larger than the screen")
            << QRect(screen.left() + 50, screen.top() + 50, screen.width() + 300,
                     screen.height() + 200)
            << screen.width() << false;
    }
    void keptPlaceStaysOnTheScreen() {
        QFETCH(QRect, kept);
        QFETCH(int, keptScreenWidth);
        QFETCH(bool, sizeKept);
        {
            QSettings settings(GalleryWindow::SettingsFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("geometry"), keptPlace(kept, keptScreenWidth));
        }
        testsupport::RunDirectory run;
        MainWindow w;
        GalleryWindow* gallery = shownGallery(w);
        QVERIFY(gallery);

        const QRect frame = gallery->frameGeometry();
        QVERIFY2(available().contains(frame), qPrintable(QTest::toString(frame)));
        if (sizeKept)
            QCOMPARE(gallery->size(), kept.size());
        // Closed and opened again: where it was.
        const QRect placed = gallery->geometry();
        gallery->close();
        openGallery(w);
        QVERIFY(QTest::qWaitForWindowExposed(gallery));
        QCOMPARE(gallery->geometry(), placed);
    }
};

QTEST_MAIN(TestGalleryPlacement)
#include "test_galleryplacement.moc"
