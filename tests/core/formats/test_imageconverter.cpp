/*
 * Runs convertImageToJpeg on pictures built in memory and checks either the JPEG it writes or the
 * code it returns. The helpers make the sources byte by byte or through libtiff, zlib and Qt, some
 * of them cut short or claiming sizes their data cannot fill, and jpegFacts reads a result back
 * with libjpeg. Two of the tests are table-driven: the slot ending in _data fills the rows, and
 * the slot of the same name runs once per row. The last test compares several outputs made from
 * one source.
 */
#include "core/formats/imageconverter.h"
#include "support/picturebytes.h"
#include "support/testsupport.h"

#include <QDir>
#include <QImage>
#include <QRandomGenerator>

#include <csetjmp>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <tiffio.h>
#include <zlib.h>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Four quadrants of distinct colours; odd width so that BMP rows need padding.
QImage quadrants(int width = 30, int height = 22) {
    QImage image(width, height, QImage::Format_RGB888);
    // The order is top left, top right, bottom left, bottom right. The colours lie far apart so
    // that a wrong layout cannot pass the tolerance of 24 in readersDecodeByContent: a vertical
    // flip puts blue where red belongs, a distance of 160 + 20 + 170 = 350.
    const QColor colours[4] = {QColor(200, 30, 40), QColor(30, 180, 60), QColor(40, 50, 210),
                               QColor(240, 240, 120)};
    // In a 30 x 22 picture, pixel (15, 10) gets index 0 * 2 + 1 = 1 and pixel (14, 11) gets 1 * 2
    // + 0 = 2.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, colours[(y >= height / 2) * 2 + (x >= width / 2)]);
    return image;
}

using testsupport::encodedImage;

// Low byte first, whatever the byte order of the host. The array must already reach past at + 1.
void put16(QByteArray& b, int at, quint16 v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
// Low byte first, like put16. A negative number cast by the caller is stored in two's complement,
// so -22 goes out as EA FF FF FF.
void put32(QByteArray& b, int at, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A BMP with a 40-byte info header. 24 bits: pixels of `image`; 8 bits: a grey
// palette; 32 bits: BGRX.
QByteArray bmp(const QImage& image, int bits, bool topDown = false) {
    const int w = image.width(), h = image.height();
    // BMP rows are padded to a multiple of four bytes: 30 pixels of 24 bits are 90 bytes, and (90
    // + 3) / 4 * 4 gives 92. The padding keeps the zeros the array is filled with.
    const int stride = (w * bits / 8 + 3) / 4 * 4;
    const int paletteBytes = bits == 8 ? 1024 : 0;
    // The file header takes 14 bytes and the info header 40; the 256 palette entries of four bytes
    // follow only at 8 bits, which moves the pixels from 54 to 1078.
    const int offset = 54 + paletteBytes;
    QByteArray b(offset + stride * h, '\0');
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, quint32(b.size()));
    put32(b, 10, quint32(offset));
    put32(b, 14, 40);
    put32(b, 18, quint32(w));
    // A negative height is how BMP marks rows stored from the top down. It has to agree with the
    // choice of row in the pixel loop, or the picture comes out upside down.
    put32(b, 22, quint32(topDown ? -h : h));
    put16(b, 26, 1);
    put16(b, 28, quint16(bits));
    // Entry i is the grey of level i, so the grey value of a pixel can serve directly as its
    // index. The fourth byte of an entry stays zero.
    for (int i = 0; i < paletteBytes / 4; ++i)
        for (int c = 0; c < 3; ++c)
            b[54 + 4 * i + c] = char(i);
    for (int y = 0; y < h; ++y) {
        // Bottom-up files start with the lowest row: with 22 rows, y = 0 is stored as row 21.
        const int stored = topDown ? y : h - 1 - y;
        char* row = b.data() + offset + stored * stride;
        for (int x = 0; x < w; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (bits == 8) {
                row[x] = char(qGray(c.rgb()));
                continue;
            }
            // The step is three bytes at 24 bits and four at 32, where the fourth byte is left
            // zero. Colours are stored blue first.
            char* px = row + x * bits / 8;
            px[0] = char(c.blue());
            px[1] = char(c.green());
            px[2] = char(c.red());
        }
    }
    return b;
}

QByteArray tiffFile(const QImage& source) {
    // The scan lines are handed to libtiff as they lie in memory, so they must hold three bytes
    // per pixel in the order red, green, blue, matching the tags set below.
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.tif");
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Several short strips instead of one: 22 rows make five strips of four rows and a last one of
    // two.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    for (int y = 0; y < image.height(); ++y)
        TIFFWriteScanline(t, const_cast<uchar*>(image.constScanLine(y)), uint32_t(y), 0);
    // Closing writes out the pending strip and the directory, so it has to come before the file is
    // read back. The temporary folder goes away when the function returns.
    TIFFClose(t);
    return readBytes(path);
}

// A run-length coded PCX of `image`: 8 bits with a palette, or 24 bits in three
// planes; `bits` 1 gives a one-plane black and white picture of the same size.
QByteArray pcx(const QImage& image, int bits, int planes) {
    const int w = image.width(), h = image.height();
    // A line is rounded up to whole bytes and then to an even count: 30 pixels of 1 bit take 4
    // bytes, and 31 pixels of 8 bits take 32.
    const int bytesPerLine = ((w * bits + 7) / 8 + 1) / 2 * 2;
    QByteArray b(128, '\0');
    b[0] = 0x0A;
    b[1] = 5;
    b[2] = 1;
    b[3] = char(bits);
    // The header holds the last column and row, not the size, hence the - 1. The first column and
    // row, at offsets 4 and 6, stay zero.
    put16(b, 8, quint16(w - 1));
    put16(b, 10, quint16(h - 1));
    b[65] = char(planes);
    put16(b, 66, quint16(bytesPerLine));
    QList<QRgb> palette;
    for (int y = 0; y < h; ++y) {
        for (int plane = 0; plane < planes; ++plane) {
            QByteArray line(bytesPerLine, '\0');
            // At 1 bit this loop does not run, so the lines stay zero and the picture is a single
            // colour whatever `image` shows.
            for (int x = 0; x < w && bits == 8; ++x) {
                const QRgb c = image.pixel(x, y);
                if (planes == 3) {
                    line[x] = char(plane == 0 ? qRed(c) : plane == 1 ? qGreen(c) : qBlue(c));
                } else {
                    // Colours get their index in the order they first appear. The picture may have
                    // at most 256 of them, since an index is one byte and the palette below has
                    // 256 entries.
                    if (!palette.contains(c))
                        palette.append(c);
                    line[x] = char(palette.indexOf(c));
                }
            }
            // Runs are coded line by line and plane by plane, so no run crosses from one line into
            // the next.
            for (int i = 0; i < line.size();) {
                int run = 1;
                // The count shares its byte with the two marker bits, which leaves six bits and a
                // longest run of 63.
                while (i + run < line.size() && run < 63 && line[i + run] == line[i])
                    ++run;
                // A lone byte of 0xC0 or more would be taken for a count, so it gets a count of 1
                // in front. The red plane of the top left quadrant, 15 times 200, becomes CF C8; a
                // single 200 would become C1 C8.
                if (run > 1 || quint8(line[i]) >= 0xC0)
                    b.append(char(0xC0 | run));
                b.append(line[i]);
                i += run;
            }
        }
    }
    // The palette goes at the very end of the file: the marker byte 0x0C and 768 bytes of colours.
    // Entries past the colours in use come out black, because value() returns 0 beyond the end of
    // the list.
    if (bits == 8 && planes == 1) {
        b.append(char(0x0C));
        for (int i = 0; i < 256; ++i) {
            const QRgb c = palette.value(i);
            b.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
        }
    }
    return b;
}

QByteArray pngChunk(const char* type, const QByteArray& body) {
    QByteArray chunk;
    // The length counts the body alone, while the checksum covers the type and the body. Both are
    // stored high byte first, unlike the numbers in the BMP and PCX helpers.
    const quint32 n = quint32(body.size());
    chunk.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    const QByteArray typed = QByteArray(type) + body;
    chunk.append(typed);
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size())));
    chunk.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    return chunk;
}

// A well-formed PNG header claiming `width` x `height`, with a few bytes of data.
QByteArray lyingPng(quint32 width, quint32 height) {
    QByteArray ihdr;
    for (quint32 v : {width, height})
        ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    // The explicit length is needed because the bytes contain zeros, at which a plain C string
    // would end. With the two sizes this makes the 13 bytes of an IHDR body.
    ihdr.append("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB
    uLongf size = 64;
    QByteArray deflated(64, '\0');
    const QByteArray rows(16, '\0');
    // `size` goes in as the room available and comes back as the bytes used, which the truncate
    // below relies on. The stream itself is valid; it just holds 16 bytes, far fewer than the
    // claimed size needs.
    compress(reinterpret_cast<Bytef*>(deflated.data()), &size,
             reinterpret_cast<const Bytef*>(rows.constData()), uLong(rows.size()));
    deflated.truncate(int(size));
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) +
           pngChunk("IDAT", deflated) + pngChunk("IEND", {});
}

// A Photo CD image pack: luma `top`/`bottom` for the two halves, neutral
// chroma on the left and red-shifted chroma on the right.
QByteArray photoCd(int size = 4 * 1024 * 1024) {
    // `size` must be at least 0x30000 + 256 * 2304 = 786432, or the loop below writes past the end
    // of the array.
    QByteArray b(size, '\0');
    b.replace(0x800, 7, "PCD_IPI");
    char* base = b.data() + 0x30000;
    for (int pair = 0; pair < 256; ++pair) {
        // One block covers two picture rows: 2 * 768 = 1536 luma bytes, then two chroma lines of
        // 384 bytes, one sample for every two pixels across. 256 blocks give 512 rows.
        char* block = base + pair * 2304;
        const char luma = char(pair < 128 ? 100 : 50);
        std::memset(block, luma, 1536);
        for (int x = 0; x < 384; ++x) {
            block[1536 + x] = char(156);
            // 137 on the left is paired with neutral grey in the expected picture, 187 on the
            // right with red raised by 91: 136 to 227 in the bright half and 68 to 159 in the dark
            // half.
            block[1920 + x] = char(x < 192 ? 137 : 187);
        }
    }
    return b;
}

QByteArray randomBytes(int size) {
    // The size is rounded down to whole 32-bit numbers, as fillRange writes those. The fixed seed
    // gives the same bytes on each run, so a failure can be repeated.
    QByteArray b(size / 4 * 4, '\0');
    QRandomGenerator(42).fillRange(reinterpret_cast<quint32*>(b.data()), b.size() / 4);
    return b;
}

// What libjpeg reads back from a JPEG file.
struct JpegFacts {
    // Stays false when libjpeg rejects the header; the other fields then keep their defaults and
    // mean nothing.
    bool read = false;
    int width = 0, height = 0, components = 0;
    bool jfif = false, progressive = false, arithmetic = false;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    // Starts true and is cleared by the first quantiser other than 1, so it is also true when no
    // table was found.
    bool quantAllOnes = true;
    QByteArray dcBits, acBits; // BITS of the first DC and AC tables
};

// `manager` has to stay the first member: libjpeg hands back a pointer to it, which the error
// handler casts to the whole struct to reach `jump`.
struct TestJpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

JpegFacts jpegFacts(const QByteArray& bytes) {
    JpegFacts facts;
    jpeg_decompress_struct info{};
    TestJpegError error{};
    info.err = jpeg_std_error(&error.manager);
    // The standard handler ends the process, which would take the whole test run with it. This one
    // jumps back to the setjmp below, which then returns 1 and skips the reading.
    error.manager.error_exit = [](j_common_ptr c) {
        longjmp(reinterpret_cast<TestJpegError*>(c->err)->jump, 1);
    };
    if (setjmp(error.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        // Reads the markers up to the start of the first scan, which is enough for the size, the
        // flags and the tables; no pixels are decoded.
        jpeg_read_header(&info, TRUE);
        facts.read = true;
        facts.width = int(info.image_width);
        facts.height = int(info.image_height);
        facts.components = info.num_components;
        facts.jfif = info.saw_JFIF_marker;
        facts.progressive = info.progressive_mode;
        facts.arithmetic = info.arith_code;
        facts.space = info.jpeg_color_space;
        for (JQUANT_TBL* table : info.quant_tbl_ptrs)
            if (table)
                for (UINT16 q : table->quantval)
                    facts.quantAllOnes &= q == 1;
        // `bits` has 17 entries, of which the first is unused: entry n is the number of codes n
        // bits long. Two different code layouts therefore differ here, without a look at the
        // symbols.
        if (info.dc_huff_tbl_ptrs[0])
            facts.dcBits =
                QByteArray(reinterpret_cast<const char*>(info.dc_huff_tbl_ptrs[0]->bits), 17);
        if (info.ac_huff_tbl_ptrs[0])
            facts.acBits =
                QByteArray(reinterpret_cast<const char*>(info.ac_huff_tbl_ptrs[0]->bits), 17);
    }
    jpeg_destroy_decompress(&info);
    return facts;
}

// A photo-like picture: gradients with noise, so that coding choices matter.
QImage photoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    // A fixed seed keeps the noise, and with it the file sizes compared later, from changing
    // between runs.
    QRandomGenerator generator(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y,
                                QColor((x * 255 / width + generator.bounded(24)) % 256,
                                       (y * 255 / height + generator.bounded(24)) % 256,
                                       ((x + y) % 97) * 2));
    return image;
}

} // namespace

class TestImageConverter : public QObject {
    Q_OBJECT
private slots:
    // Each reader, recognised by content: the source is always named .gif.
    void readersDecodeByContent_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QImage>("expected");

        const QImage q = quadrants();
        QImage greyQ = q.convertToFormat(QImage::Format_Grayscale8);
        QImage withHole = q.convertToFormat(QImage::Format_ARGB32);
        // The hole is transparent black, so a reader that merely dropped the alpha channel would
        // give black here, not the white expected in `onWhite`.
        for (int y = 0; y < q.height() / 2; ++y)
            for (int x = 0; x < q.width() / 2; ++x)
                withHole.setPixelColor(x, y, QColor(0, 0, 0, 0));
        QImage onWhite = q;
        for (int y = 0; y < q.height() / 2; ++y)
            for (int x = 0; x < q.width() / 2; ++x)
                onWhite.setPixelColor(x, y, Qt::white);

        QTest::newRow("jpeg colour") << encodedImage(q, "JPEG", 100) << q;
        QTest::newRow("jpeg grey") << encodedImage(greyQ, "JPEG", 100) << greyQ;
        QTest::newRow("bmp 24 bottom-up") << bmp(q, 24) << q;
        QTest::newRow("bmp 24 top-down") << bmp(q, 24, true) << q;
        QTest::newRow("tiff rgb") << tiffFile(q) << q;
        QTest::newRow("png rgb") << encodedImage(q, "PNG") << q;
        QTest::newRow("png palette")
            << encodedImage(q.convertToFormat(QImage::Format_Indexed8), "PNG") << q;
        QTest::newRow("png grey 16 bits")
            << encodedImage(q.convertToFormat(QImage::Format_Grayscale16), "PNG") << greyQ;
        QTest::newRow("png transparent on white") << encodedImage(withHole, "PNG") << onWhite;

        QTest::newRow("pcx 8 bits") << pcx(q, 8, 1) << q;
        QTest::newRow("pcx 24 bits") << pcx(q, 8, 3) << q;

        // Photo CD base image: neutral grey left, red right; bright top, dark bottom.
        QImage pcd(768, 512, QImage::Format_RGB888);
        // These colours belong to the luma and chroma values in photoCd; change one side and the
        // other has to follow.
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 768; ++x)
                pcd.setPixelColor(x, y,
                                  y < 256 ? (x < 384 ? QColor(136, 136, 136) : QColor(227, 89, 136))
                                          : (x < 384 ? QColor(68, 68, 68) : QColor(159, 22, 68)));
        QTest::newRow("photo cd base image") << photoCd() << pcd;
    }

    void readersDecodeByContent() {
        QFETCH(QByteArray, source);
        QFETCH(QImage, expected);
        testsupport::RunDirectory run;
        // The name ends in .gif for every row, while refusals expects real GIF data to be turned
        // down, so the extension cannot be what selects the reader.
        QVERIFY(writeBytes(run.file("picture.gif"), source));
        QCOMPARE(convertImageToJpeg(run.file("picture.gif"), run.file("out.jpg")),
                 Conversion::Written);
        const QByteArray out = readBytes(run.file("out.jpg"));
        QVERIFY(out.startsWith("\xFF\xD8"));
        const QImage got = QImage::fromData(out, "JPEG");
        QCOMPARE(got.size(), expected.size());
        // The middle of each quadrant: orientation and channel order.
        const int w = expected.width(), h = expected.height();
        // For 30 x 22 the points are (7, 5), (22, 5), (7, 16) and (22, 16). They keep away from
        // the edges between the colours, where JPEG coding smears the most.
        for (const QPoint p : {QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4),
                               QPoint(w / 4, 3 * h / 4), QPoint(3 * w / 4, 3 * h / 4)}) {
            const QColor a = got.pixelColor(p), b = expected.pixelColor(p);
            const int distance =
                qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
            // JPEG is lossy, so the three channel differences may add up to 24. Swapping red and
            // blue in the top left quadrant would give 160 + 0 + 160 = 320.
            QVERIFY2(distance <= 24, qPrintable(QStringLiteral("(%1,%2): got %3 expected %4")
                                                    .arg(p.x())
                                                    .arg(p.y())
                                                    .arg(a.name(), b.name())));
        }
    }

    void refusals_data() {
        QTest::addColumn<QByteArray>("source"); // null: no source file
        QTest::addColumn<QString>("target");    // relative to the run directory
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("smoothing");
        QTest::addColumn<int>("code");

        const QImage q = quadrants();
        const QByteArray jpeg = encodedImage(q, "JPEG", 90);
        const QByteArray png = encodedImage(q, "PNG");
        const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF"
                             "!\xF9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                             "\x00\x02\x02\x44\x01\x00;",
                             43);
        QByteArray hugeJpeg = jpeg; // SOF0 height and width patched to 60000
        // The marker is followed by two bytes of length and one of precision, so height and width
        // start at sof + 5. EA 60 is 60000.
        const int sof = hugeJpeg.indexOf("\xFF\xC0");
        QVERIFY(sof > 0);
        hugeJpeg.replace(sof + 5, 4, QByteArray("\xEA\x60\xEA\x60", 4));
        // 10000 x 10000 pixels of 24 bits need 300000000 bytes, while the file has 54 + 22 * 92 =
        // 2078.
        QByteArray lyingBmp = bmp(q, 24);
        put32(lyingBmp, 18, 10000);
        put32(lyingBmp, 22, 10000);
        // Offset 30 is the compression field, which bmp() leaves at zero for plain pixels.
        QByteArray bmp24Rle = bmp(q, 24);
        put32(bmp24Rle, 30, 1);

        const QString t = QStringLiteral("images/a.jpg");
        // For the rows about bad sources: target and options are valid, so the code can come from
        // the source alone.
        auto row = [&](const char* name, const QByteArray& source, int code) {
            QTest::newRow(name) << source << t << 100 << 0 << code;
        };
        row("gif", gif, -3);
        row("gif of 1 MiB", gif + QByteArray(1024 * 1024, '\0'), -3);
        row("bmp 32 bits", bmp(q, 32), -3);
        row("bmp 8 bits", bmp(q, 8), -3);
        row("bmp 24 bits compressed", bmp24Rle, -3);
        row("bmp claiming 10000x10000", lyingBmp, -3);
        row("png claiming 100000x100000", lyingPng(100000, 100000), -3);
        row("png truncated", png.left(png.size() / 2), -3);
        row("jpeg truncated", jpeg.left(jpeg.size() / 2), -3);
        row("jpeg claiming 60000x60000", hugeJpeg, -3);
        row("tiff truncated", tiffFile(q).left(200), -3);
        row("pcx 1 bit", pcx(q, 1, 1), -3);
        // This holds the complete base image, the same data that readersDecodeByContent accepts in
        // a file of 4 MiB; the smaller file is what gets refused.
        row("photo cd under 1 MiB", photoCd(0x30000 + 256 * 2304), -3);
        row("random bytes", randomBytes(4096), -3);
        row("random bytes of 1 MiB", randomBytes(1024 * 1024), -3);
        // QByteArray("") is empty but not null, so refusals() does create this file. The next row
        // passes a null array and gets no file at all.
        row("empty file", QByteArray(""), -3);
        row("missing source", QByteArray(), -1);
        QTest::newRow("target folder missing")
            << png << QStringLiteral("nowhere/a.jpg") << 100 << 0 << -4;
        QTest::newRow("target is a folder") << png << QStringLiteral("images") << 100 << 0 << -4;
        QTest::newRow("quality 0") << png << t << 0 << 0 << -7;
        QTest::newRow("quality 101") << png << t << 101 << 0 << -7;
        QTest::newRow("smoothing -1") << png << t << 100 << -1 << -7;
        QTest::newRow("smoothing 101") << png << t << 100 << 101 << -7;
        // Both the source and the quality are wrong here, and the expected -7 fixes the order:
        // options are judged before the source is looked for.
        QTest::newRow("missing source, bad quality") << QByteArray() << t << 0 << 0 << -7;
    }

    // A refused conversion leaves an existing target as it was, and no other file.
    void refusals() {
        QFETCH(QByteArray, source);
        QFETCH(QString, target);
        QFETCH(int, quality);
        QFETCH(int, smoothing);
        QFETCH(int, code);
        testsupport::RunDirectory run;
        // The old picture also brings the images folder into being, which the row "target is a
        // folder" uses as its target.
        QVERIFY(writeBytes(run.file("images/a.jpg"), "old picture"));
        if (!source.isNull())
            QVERIFY(writeBytes(run.file("source.jpg"), source));
        JpegOptions options;
        options.quality = quality;
        options.smoothing = smoothing;
        QCOMPARE(
            conversionCode(convertImageToJpeg(run.file("source.jpg"), run.file(target), options)),
            code);
        QCOMPARE(readBytes(run.file("images/a.jpg")), QByteArray("old picture"));
        // The listing would show a temporary file left beside the target.
        QCOMPARE(QDir(run.file("images")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"a.jpg"});
    }

    // Baseline JFIF, YCbCr, quality 100, the source's size, optimised Huffman
    // tables; the target's old content is replaced.
    void writesBaselineJfifWithOptimisedTables() {
        testsupport::RunDirectory run;
        const QImage picture = photoLike(352, 252);
        QVERIFY(writeBytes(run.file("source.bmp"), bmp(picture, 24)));
        // The old file is longer than the raw pixels, 352 * 252 * 3 = 266112 bytes. If writing did
        // not cut it off, the x bytes would remain at the end and the check for the closing FF D9
        // would fail.
        QVERIFY(writeBytes(run.file("optimised.jpg"), QByteArray(500000, 'x')));
        QCOMPARE(convertImageToJpeg(run.file("source.bmp"), run.file("optimised.jpg")),
                 Conversion::Written);
        JpegOptions standardCoding;
        // Huffman coding is lossless, so this changes the tables and the size but not the picture,
        // which makes the two sizes comparable.
        standardCoding.optimiseCoding = false;
        QCOMPARE(
            convertImageToJpeg(run.file("source.bmp"), run.file("standard.jpg"), standardCoding),
            Conversion::Written);
        const QByteArray optimisedBytes = readBytes(run.file("optimised.jpg"));
        const QByteArray standardBytes = readBytes(run.file("standard.jpg"));
        const JpegFacts optimised = jpegFacts(optimisedBytes);
        const JpegFacts standard = jpegFacts(standardBytes);

        QVERIFY(optimised.read);
        QCOMPARE(optimised.width, 352);
        QCOMPARE(optimised.height, 252);
        QCOMPARE(optimised.components, 3);
        QCOMPARE(optimised.space, JCS_YCbCr);
        QVERIFY(optimised.jfif);
        QVERIFY(!optimised.progressive);
        QVERIFY(!optimised.arithmetic);
        // Inside coded picture data a FF byte is followed by 00 or a restart marker, so this pair
        // does not turn up there by chance.
        QVERIFY(optimisedBytes.contains("\xFF\xC0")); // SOF0: baseline
        QVERIFY(optimised.quantAllOnes);              // quality 100
        QVERIFY(optimisedBytes.endsWith("\xFF\xD9"));

        // The same picture with the standard tables: other tables, more bytes.
        QVERIFY(standard.read);
        QVERIFY(optimised.dcBits != standard.dcBits || optimised.acBits != standard.acBits);
        QVERIFY2(
            optimisedBytes.size() < standardBytes.size(),
            qPrintable(
                QStringLiteral("%1 vs %2").arg(optimisedBytes.size()).arg(standardBytes.size())));

        // The greyscale flag writes one component.
        QCOMPARE(
            convertImageToJpeg(run.file("source.bmp"), run.file("grey.jpg"), {.greyscale = true}),
            Conversion::Written);
        QCOMPARE(jpegFacts(readBytes(run.file("grey.jpg"))).components, 1);
    }
};

// Supplies main() with a QCoreApplication, so the test needs no display; QImage works without one.
// The .moc file is included because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestImageConverter)
#include "test_imageconverter.moc"
