#include "preview/pcx.h"
#include "preview/picturebox.h"

#include <QBuffer>
#include <QTest>

namespace {

// A PCX file: `planes` planes of `bytesPerLine` bytes per line, the lines
// given unpacked in `lines`, run-length coded when `rle`.
struct Pcx {
    int width = 0;
    int height = 0;
    int bits = 8;
    int planes = 1;
    int bytesPerLine = 0;
    bool rle = true;
    QByteArray lines;    // height * planes * bytesPerLine bytes
    QByteArray palette;  // 768 bytes appended after 0x0C, or none
    QByteArray header16; // 48 bytes of the header's 16 colours

    QByteArray bytes() const {
        QByteArray out(128, '\0');
        out[0] = 0x0A;
        out[1] = 5;
        out[2] = rle ? 1 : 0;
        out[3] = char(bits);
        auto put = [&out](int at, int value) {
            out[at] = char(value & 0xFF);
            out[at + 1] = char((value >> 8) & 0xFF);
        };
        put(4, 0);
        put(6, 0);
        put(8, width - 1);
        put(10, height - 1);
        if (!header16.isEmpty())
            out.replace(16, 48, header16);
        out[65] = char(planes);
        put(66, bytesPerLine);
        put(68, 1);
        if (!rle) {
            out += lines;
        } else {
            for (qsizetype i = 0; i < lines.size();) {
                const quint8 value = quint8(lines[i]);
                qsizetype run = 1;
                while (i + run < lines.size() && run < 63 && quint8(lines[i + run]) == value)
                    ++run;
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

QByteArray greyRamp() {
    QByteArray palette;
    for (int i = 0; i < 256; ++i)
        palette += QByteArray(1, char(255 - i)) + char(i) + char(i / 2);
    return palette;
}

// 8 bits, 5 x 3, runs longer than 63 bytes and literal bytes of 0xC0 and up.
Pcx pcx8() {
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

} // namespace

class TestPictureBox : public QObject {
    Q_OBJECT
private slots:
    void pcxEightBitWithPalette() {
        for (bool rle : {true, false}) {
            Pcx p = pcx8();
            p.rle = rle;
            const QImage image = DecodePcx(p.bytes());
            QCOMPARE(image.size(), QSize(70, 3));
            QCOMPARE(image.pixel(0, 0), qRgb(255 - 7, 7, 3));
            QCOMPARE(image.pixel(69, 0), qRgb(255 - 7, 7, 3));
            QCOMPARE(image.pixel(5, 1), qRgb(255 - 15, 15, 7));
            QCOMPARE(image.pixel(69, 2), qRgb(255 - 0xC5, 0xC5, 0xC5 / 2));
        }
    }

    void pcxEightBitWithoutPaletteIsGrey() {
        Pcx p = pcx8();
        p.palette.clear();
        const QImage image = DecodePcx(p.bytes());
        QCOMPARE(image.pixel(5, 1), qRgb(15, 15, 15));
    }

    void pcxTwentyFourBitPlanes() {
        const QImage image = DecodePcx(pcx24().bytes());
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
        QImage image = DecodePcx(mono.bytes());
        QCOMPARE(image.size(), QSize(10, 1));
        QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(1, 0), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(9, 0), qRgb(255, 255, 255));

        Pcx ega = mono;
        ega.width = 2;
        ega.planes = 4;
        ega.bytesPerLine = 1;
        ega.lines = QByteArray("\x80\x00\x80\x40", 4); // pixel 0 = 0b0101, pixel 1 = 0b1000
        for (int i = 0; i < 16; ++i)
            ega.header16 += QByteArray(1, char(i)) + char(i * 2) + char(i * 3);
        image = DecodePcx(ega.bytes());
        QCOMPARE(image.pixel(0, 0), qRgb(5, 10, 15));
        QCOMPARE(image.pixel(1, 0), qRgb(8, 16, 24));
    }

    void pcxBadDataGivesNullImage_data() {
        QTest::addColumn<QByteArray>("data");
        const QByteArray good = pcx8().bytes();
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
        QTest::newRow("xMax below xMin") << patched(4, QByteArray("\x00\x01", 2));
        QTest::newRow("65536 x 65536 claimed") << patched(8, QByteArray("\xFF\xFF\xFF\xFF", 4));
        QTest::newRow("16000 x 16000") << patched(8, QByteArray("\x80\x3E\x80\x3E", 4));
        QByteArray lying = patched(8, QByteArray("\xE7\x03\xE7\x03", 4)); // 1000 x 1000
        lying.replace(66, 2, QByteArray("\xE8\x03", 2));
        QTest::newRow("1000 x 1000 from a small file") << lying;
        QTest::newRow("line shorter than width") << patched(66, QByteArray("\x10\x00", 2));
        QTest::newRow("huge line length") << patched(66, QByteArray("\xFF\xFF", 2));
        QTest::newRow("4 bits, 1 plane") << patched(3, "\x04");
        QTest::newRow("8 bits, 2 planes") << patched(65, "\x02");
        QTest::newRow("no planes") << patched(65, QByteArray(1, '\0'));
        QTest::newRow("pixel data cut") << pcx24().bytes().left(135);
        Pcx plain = pcx24();
        plain.rle = false;
        QTest::newRow("plain pixel data cut") << plain.bytes().chopped(1);
    }
    void pcxBadDataGivesNullImage() {
        QFETCH(QByteArray, data);
        QVERIFY(DecodePcx(data).isNull());
    }

    void pcxSurvivesEveryCutAndByteFlip() {
        // No crash and no read past the data, whatever the damage.
        const QByteArray good = pcx8().bytes();
        for (qsizetype n = 0; n < good.size(); ++n)
            DecodePcx(good.left(n));
        quint32 seed = 12345;
        for (int round = 0; round < 2000; ++round) {
            QByteArray data = good;
            for (int k = 0; k < 4; ++k) {
                seed = seed * 1103515245u + 12345u;
                data[(seed >> 8) % data.size()] = char(seed >> 24);
            }
            DecodePcx(data);
        }
    }
};

QTEST_MAIN(TestPictureBox)
#include "test_picturebox.moc"
