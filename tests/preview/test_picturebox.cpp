/*
 * Tests how PictureBox accepts, places and paints a picture from raw bytes, and how decodePcx
 * reads good and damaged PCX data. The inputs are built in memory: a Pcx holds the fields of a
 * file and bytes() writes them out, so a test can alter a field or a byte and decode the result.
 * The box tests size the widget first, hand it data, then compare the rectangle it reports with
 * the pixels of a grab. Each test builds its own box and data, so none depends on the order they
 * run in.
 */
#include "core/formats/pcx.h"
#include "preview/picturebox.h"
#include "support/picturebytes.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTest>

namespace {

// A PCX file: `planes` planes of `bytesPerLine` bytes per line, the lines
// given unpacked in `lines`, run-length coded when `rle`.
struct Pcx {
    int width = 0;
    int height = 0;
    int bits = 8;
    int planes = 1;
    // Length of one plane's line with its padding, which may exceed what width needs: pcx24()
    // stores 3 pixels in 4 bytes.
    int bytesPerLine = 0;
    bool rle = true;
    QByteArray lines;    // height * planes * bytesPerLine bytes
    QByteArray palette;  // 768 bytes appended after 0x0C, or none
    QByteArray header16; // 48 bytes of the header's 16 colours

    QByteArray bytes() const {
        // The header is 128 zero bytes to begin with, so fields not set below read as zero.
        QByteArray out(128, '\0');
        out[0] = 0x0A;
        out[1] = 5;
        out[2] = rle ? 1 : 0;
        out[3] = char(bits);
        // Header numbers are 16 bits, low byte first: 1000 is stored as E8 03.
        auto put = [&out](int at, int value) {
            out[at] = char(value & 0xFF);
            out[at + 1] = char((value >> 8) & 0xFF);
        };
        put(4, 0);
        put(6, 0);
        // The bounds are inclusive, so a width of 70 from xMin 0 is stored as 69.
        put(8, width - 1);
        put(10, height - 1);
        // The 16 colours must be exactly 48 bytes; any other length would shift the fields that
        // follow, such as the plane count at 65.
        if (!header16.isEmpty())
            out.replace(16, 48, header16);
        out[65] = char(planes);
        put(66, bytesPerLine);
        put(68, 1);
        if (!rle) {
            out += lines;
        } else {
            // The lines are coded as one stream, so a run may pass the end of a line or plane. A
            // run stops at 63, the most the low six bits of a count byte hold: 70 bytes of 7
            // become FF 07 C7 07.
            for (qsizetype i = 0; i < lines.size();) {
                const quint8 value = quint8(lines[i]);
                qsizetype run = 1;
                while (i + run < lines.size() && run < 63 && quint8(lines[i + run]) == value)
                    ++run;
                // A byte with both top bits set would be read as a count, so even a single one
                // needs a count before it: C5 becomes C1 C5, while a single 07 stays one byte.
                if (run > 1 || (value & 0xC0) == 0xC0)
                    out += char(0xC0 | run);
                out += char(value);
                i += run;
            }
        }
        if (!palette.isEmpty())
            out += char(0x0C) + palette;
        return out;
    }
};

// Entry i is (255 - i, i, i / 2), so index 15 gives (240, 15, 7). With unequal channels, a swapped
// channel or a grey fallback shows up in the pixel checks.
QByteArray greyRamp() {
    QByteArray palette;
    // Starting from a QByteArray makes each + append a byte; char + char alone would add the
    // numbers.
    for (int i = 0; i < 256; ++i)
        palette += QByteArray(1, char(255 - i)) + char(i) + char(i / 2);
    return palette;
}

// 8 bits, 5 x 3, runs longer than 63 bytes and literal bytes of 0xC0 and up.
Pcx pcx8() {
    // Row 0 is all 7 and needs two runs, 63 + 7. Row 1 climbs by 3 to 207, so x = 64 to 69 are
    // single bytes of 0xC0 and up. Row 2 is all 0xC5, a run whose value itself looks like a count.
    Pcx p;
    p.width = 70;
    p.height = 3;
    p.bytesPerLine = 70;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 70; ++x)
            p.lines += char(y == 0 ? 7 : (y == 1 ? x * 3 : 0xC5));
    p.palette = greyRamp();
    return p;
}

// 24 bits as three planes, an odd width padded to an even line.
Pcx pcx24() {
    // Each line holds its three planes one after the other. A sample is 10 * plane + x + 100 * y,
    // so pixel (1, 1) must come out as (101, 111, 121); the fourth byte of each plane line is
    // padding.
    Pcx p;
    p.width = 3;
    p.height = 2;
    p.planes = 3;
    p.bytesPerLine = 4;
    for (int y = 0; y < 2; ++y)
        for (int plane = 0; plane < 3; ++plane)
            for (int x = 0; x < 4; ++x)
                p.lines += char(x == 3 ? 0 : 10 * plane + x + 100 * y);
    return p;
}

using testsupport::encodedImage;

QImage solid(int w, int h, QColor colour) {
    return testsupport::solidImage({w, h}, colour);
}

// A two-frame GIF of 4 x 4 pixels, red then blue, 20 ms a frame, looping.
const QByteArray AnimatedGif = QByteArray::fromHex(
    "47494638396104000400f00000ff000000000021f904000200000021ff0b4e45545343415045322e3003010000"
    "002c0000000004000400000204848f09050021f90400020000002c0000000004000400800000ff000000020484"
    "8f0905003b");
// One frame of 5 x 3 green pixels.
const QByteArray StaticGif = QByteArray::fromHex(
    "47494638396105000300f0000000ff0000000021f90400000000002c0000000005000300000203848f59003b");

// An icon of 6 x 5 pixels, or the same data as a cursor (type 2, hot spot 1,2).
QByteArray icon(bool cursor) {
    // The file header takes 6 bytes with the type at offset 2, so the first directory entry starts
    // at 6 and its fields are written as 6 + n below.
    QByteArray bytes = encodedImage(solid(6, 5, Qt::red), "ICO");
    if (cursor) {
        bytes[2] = 2;
        bytes[6 + 4] = 1; // hot spot x in place of the planes
        bytes[6 + 5] = 0;
        bytes[6 + 6] = 2; // hot spot y in place of the bit count
        bytes[6 + 7] = 0;
    }
    return bytes;
}

} // namespace

class TestPictureBox : public QObject {
    Q_OBJECT
private slots:
    void contentDecidesTheFormat_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QSize>("size"); // invalid: no picture
        const QImage picture = solid(7, 4, Qt::red);
        QTest::newRow("BMP") << encodedImage(picture, "BMP") << QSize(7, 4);
        QTest::newRow("JPEG") << encodedImage(picture, "JPEG") << QSize(7, 4);
        QTest::newRow("GIF") << StaticGif << QSize(5, 3);
        QTest::newRow("icon") << icon(false) << QSize(6, 5);
        QTest::newRow("cursor") << icon(true) << QSize(6, 5);
        QTest::newRow("PCX 8 bit") << pcx8().bytes() << QSize(70, 3);
        QTest::newRow("PCX 24 bit") << pcx24().bytes() << QSize(3, 2);
        // PNG and PPM are whole pictures, yet the box is expected to show none for them.
        QTest::newRow("PNG") << encodedImage(picture, "PNG") << QSize();
        QTest::newRow("PPM") << encodedImage(picture, "PPM") << QSize();
        // A TIFF, which the gallery's decoder reads: not the box's.
        QTest::newRow("TIFF") << testsupport::smallTiff() << QSize();
        QTest::newRow("empty") << QByteArray() << QSize();
        QTest::newRow("text") << QByteArray("hello, picture") << QSize();
        // The length is given because the literal contains zero bytes, where a plain string would
        // end.
        QTest::newRow("BMP signature, no picture") << QByteArray("BM\0\0garbage", 11) << QSize();
        QTest::newRow("JPEG cut after its start")
            << encodedImage(picture, "JPEG").left(40) << QSize();
    }
    void contentDecidesTheFormat() {
        QFETCH(QByteArray, data);
        QFETCH(QSize, size);
        PictureBox box;
        box.resize(352, 252);
        box.setPictureData(data);
        // The box hands back the data it was given even when it finds no picture in it.
        QCOMPARE(box.pictureData(), data);
        QCOMPARE(box.hasPicture(), size.isValid());
        if (size.isValid())
            QCOMPARE(box.currentImage().size(), size);
        // Whatever the data, the box paints white around (or instead of) it.
        const QImage shown = box.grab().toImage();
        // No picture here is wider than 70 or taller than 5 pixels, so the corner lies outside
        // them all. The centre, (176, 126), is where a picture would be if one were drawn.
        QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::white));
        if (!size.isValid())
            QCOMPARE(shown.pixelColor(176, 126), QColor(Qt::white));
    }

    void animatedGifPlays() {
        PictureBox box;
        box.resize(352, 252);
        box.setPictureData(AnimatedGif);
        QVERIFY(box.hasPicture());
        // Centred: (352 - 4) / 2 = 174 and (252 - 4) / 2 = 124.
        QCOMPARE(box.pictureRect(), QRect(174, 124, 4, 4));
        // The frames alternate every 20 ms; sample often so a slow machine
        // cannot keep landing on the same frame.
        QSet<QRgb> seen;
        QElapsedTimer clock;
        clock.start();
        // qWait runs the event loop, without which no frame timer could fire. The loop ends as
        // soon as both colours are seen; the 20 s limit just stops a still picture from hanging
        // the test.
        while (seen.size() < 2 && clock.elapsed() < 20000) {
            QTest::qWait(2);
            seen.insert(box.currentImage().pixelColor(1, 1).rgb());
        }
        QVERIFY(seen.contains(QColor(Qt::red).rgb()));
        QVERIFY(seen.contains(QColor(Qt::blue).rgb()));
        // New data stops the animation.
        box.setPictureData(encodedImage(solid(3, 3, Qt::green), "BMP"));
        // Three frame times of the old GIF: if it were still running, red or blue would have
        // replaced the green by now.
        QTest::qWait(60);
        QCOMPARE(box.currentImage().pixelColor(1, 1), QColor(Qt::green));
    }

    void centredNeverEnlarged_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("drawn");
        // The picture shrinks by one factor for both sides: 704 to 352 is a half, so 252 becomes
        // 126, and (252 - 126) / 2 = 63 is the top.
        QTest::newRow("704 x 252 halved") << QSize(704, 252) << QRect(0, 63, 352, 126);
        QTest::newRow("704 x 504 fills") << QSize(704, 504) << QRect(0, 0, 352, 252);
        QTest::newRow("200 x 100 natural") << QSize(200, 100) << QRect(76, 76, 200, 100);
        QTest::newRow("352 x 252 exact") << QSize(352, 252) << QRect(0, 0, 352, 252);
        QTest::newRow("100 x 504 tall") << QSize(100, 504) << QRect(151, 0, 50, 252);
        // The factor 352 / 400 gives a height of 8.8, rounded to 9; the top, 121.5, is rounded
        // down to 121.
        QTest::newRow("400 x 10 wide") << QSize(400, 10) << QRect(0, 121, 352, 9);
        QTest::newRow("1 x 1") << QSize(1, 1) << QRect(175, 125, 1, 1);
    }
    void centredNeverEnlarged() {
        QFETCH(QSize, picture);
        QFETCH(QRect, drawn);
        PictureBox box;
        box.resize(352, 252);
        // BMP keeps the colours exact, which the pixel comparisons below rely on.
        box.setPictureData(encodedImage(solid(picture.width(), picture.height(), Qt::red), "BMP"));
        QCOMPARE(box.pictureRect(), drawn);
        const QImage shown = box.grab().toImage();
        const QColor red(Qt::red), white(Qt::white);
        QCOMPARE(shown.pixelColor(drawn.center()), red);
        QCOMPARE(shown.pixelColor(drawn.topLeft()), red);
        QCOMPARE(shown.pixelColor(drawn.bottomRight()), red);
        // Each side is checked one pixel outside the picture, where the box has such a pixel.
        // QRect's right() and bottom() are the last pixels inside, so 351 and 251 mean the picture
        // reaches the edge.
        if (drawn.left() > 0)
            QCOMPARE(shown.pixelColor(drawn.left() - 1, drawn.center().y()), white);
        if (drawn.right() < 351)
            QCOMPARE(shown.pixelColor(drawn.right() + 1, drawn.center().y()), white);
        if (drawn.top() > 0)
            QCOMPARE(shown.pixelColor(drawn.center().x(), drawn.top() - 1), white);
        if (drawn.bottom() < 251)
            QCOMPARE(shown.pixelColor(drawn.center().x(), drawn.bottom() + 1), white);
    }

    void topLeftOnSilverIsCutNotShrunk() {
        // The header box: natural size from the corner, silver around it.
        PictureBox box;
        box.resize(573, 80);
        box.setPlacement(PictureBox::Placement::TopLeft);
        box.setBackground(QColor(192, 192, 192));
        box.setPictureData(encodedImage(solid(100, 40, Qt::red), "BMP"));
        QCOMPARE(box.pictureRect(), QRect(0, 0, 100, 40));
        QImage shown = box.grab().toImage();
        QCOMPARE(shown.pixelColor(99, 39), QColor(Qt::red));
        QCOMPARE(shown.pixelColor(100, 0), QColor(192, 192, 192));
        QCOMPARE(shown.pixelColor(0, 40), QColor(192, 192, 192));

        box.setPictureData(encodedImage(solid(1000, 200, Qt::blue), "BMP"));
        // The rectangle keeps the natural size even where it runs past the 573 x 80 box; the
        // painting is what gets cut, and (572, 79) is the box's last pixel.
        QCOMPARE(box.pictureRect(), QRect(0, 0, 1000, 200));
        shown = box.grab().toImage();
        QCOMPARE(shown.pixelColor(572, 79), QColor(Qt::blue));

        // Empty data removes the picture, and the background shows where it was.
        box.setPictureData({});
        QCOMPARE(box.grab().toImage().pixelColor(10, 10), QColor(192, 192, 192));
    }

    void pcxEightBitWithPalette() {
        for (bool rle : {true, false}) {
            Pcx p = pcx8();
            p.rle = rle;
            const QImage image = decodePcx(p.bytes());
            QCOMPARE(image.size(), QSize(70, 3));
            QCOMPARE(image.pixel(0, 0), qRgb(255 - 7, 7, 3));
            // x = 69 lies past the first run of 63, so this pixel comes from the second count.
            QCOMPARE(image.pixel(69, 0), qRgb(255 - 7, 7, 3));
            QCOMPARE(image.pixel(5, 1), qRgb(255 - 15, 15, 7));
            QCOMPARE(image.pixel(69, 2), qRgb(255 - 0xC5, 0xC5, 0xC5 / 2));
        }
    }

    void pcxEightBitWithoutPaletteIsGrey() {
        Pcx p = pcx8();
        // Without a palette bytes() ends with the pixel data, and the index itself is the grey
        // level: x = 5 in row 1 holds 15.
        p.palette.clear();
        const QImage image = decodePcx(p.bytes());
        QCOMPARE(image.pixel(5, 1), qRgb(15, 15, 15));
    }

    void pcxTwentyFourBitPlanes() {
        const QImage image = decodePcx(pcx24().bytes());
        QCOMPARE(image.size(), QSize(3, 2));
        QCOMPARE(image.pixel(0, 0), qRgb(0, 10, 20));
        QCOMPARE(image.pixel(2, 0), qRgb(2, 12, 22));
        QCOMPARE(image.pixel(1, 1), qRgb(101, 111, 121));
    }

    void pcxOneBitPlanes() {
        // One plane: black and white. Four planes: the header's colours.
        Pcx mono;
        mono.width = 10;
        mono.height = 1;
        mono.bits = 1;
        mono.bytesPerLine = 2;
        mono.lines = QByteArray("\x80\x40", 2); // pixels 0 and 9 white
        QImage image = decodePcx(mono.bytes());
        QCOMPARE(image.size(), QSize(10, 1));
        QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(1, 0), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(9, 0), qRgb(255, 255, 255));

        Pcx ega = mono;
        ega.width = 2;
        ega.planes = 4;
        ega.bytesPerLine = 1;
        // The first plane gives the lowest bit of the index. Pixel 0 is set in planes 0 and 2, 1 +
        // 4 = 5, and pixel 1 in plane 3, 8; entry i of the header colours is (i, 2i, 3i).
        ega.lines = QByteArray("\x80\x00\x80\x40", 4); // pixel 0 = 0b0101, pixel 1 = 0b1000
        for (int i = 0; i < 16; ++i)
            ega.header16 += QByteArray(1, char(i)) + char(i * 2) + char(i * 3);
        image = decodePcx(ega.bytes());
        QCOMPARE(image.pixel(0, 0), qRgb(5, 10, 15));
        QCOMPARE(image.pixel(1, 0), qRgb(8, 16, 24));
    }

    void pcxBadDataGivesNullImage_data() {
        QTest::addColumn<QByteArray>("data");
        const QByteArray good = pcx8().bytes();
        // Overwrites bytes in a copy of the good file without changing its length. Values that
        // contain a zero byte need an explicit size, or they would be cut short.
        auto patched = [&good](int at, QByteArray bytes) {
            QByteArray data = good;
            data.replace(at, bytes.size(), bytes);
            return data;
        };
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("header only, cut") << good.left(100);
        QTest::newRow("not a maker byte") << patched(0, "\x0B");
        QTest::newRow("unknown version") << patched(1, "\x09");
        QTest::newRow("unknown encoding") << patched(2, "\x02");
        // xMin becomes 256 while xMax stays 69.
        QTest::newRow("xMax below xMin") << patched(4, QByteArray("\x00\x01", 2));
        QTest::newRow("65536 x 65536 claimed") << patched(8, QByteArray("\xFF\xFF\xFF\xFF", 4));
        QTest::newRow("16000 x 16000") << patched(8, QByteArray("\x80\x3E\x80\x3E", 4));
        QByteArray lying = patched(8, QByteArray("\xE7\x03\xE7\x03", 4)); // 1000 x 1000
        // The line length is raised to 1000 too, so it agrees with the width and what remains
        // wrong is the missing data: the file has 981 bytes, and a million are claimed.
        lying.replace(66, 2, QByteArray("\xE8\x03", 2));
        QTest::newRow("1000 x 1000 from a small file") << lying;
        QTest::newRow("line shorter than width") << patched(66, QByteArray("\x10\x00", 2));
        QTest::newRow("huge line length") << patched(66, QByteArray("\xFF\xFF", 2));
        QTest::newRow("4 bits, 1 plane") << patched(3, "\x04");
        QTest::newRow("8 bits, 2 planes") << patched(65, "\x02");
        QTest::newRow("no planes") << patched(65, QByteArray(1, '\0'));
        // The 24 samples of this picture contain no runs and none from 0xC0 up, so each is coded
        // as one byte; 135 leaves the header and 7 of them.
        QTest::newRow("pixel data cut") << pcx24().bytes().left(135);
        Pcx plain = pcx24();
        plain.rle = false;
        // The byte taken off is padding of the last plane line, and the file must be refused all
        // the same.
        QTest::newRow("plain pixel data cut") << plain.bytes().chopped(1);
    }
    void pcxBadDataGivesNullImage() {
        QFETCH(QByteArray, data);
        QVERIFY(decodePcx(data).isNull());
    }

    void pcxSurvivesEveryCutAndByteFlip() {
        // No crash and no read past the data, whatever the damage.
        const QByteArray good = pcx8().bytes();
        for (qsizetype n = 0; n < good.size(); ++n)
            decodePcx(good.left(n));
        // A fixed seed gives the same 2000 damaged files on each run, so a crash can be repeated.
        // The results are dropped because a changed pixel byte may still leave a valid picture.
        quint32 seed = 12345;
        for (int round = 0; round < 2000; ++round) {
            QByteArray data = good;
            for (int k = 0; k < 4; ++k) {
                seed = seed * 1103515245u + 12345u;
                data[(seed >> 8) % data.size()] = char(seed >> 24);
            }
            decodePcx(data);
        }
    }
};

QTEST_MAIN(TestPictureBox)
#include "support/picturebytes.h"
#include "test_picturebox.moc"
