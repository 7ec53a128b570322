// The shared picture decoder and the freedesktop thumbnail cache.

#include "core/formats/picturedecode.h"
#include "core/storage/thumbnailcache.h"
#include "support/picturebytes.h"
#include "support/testsupport.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Checks picture decoding by content and the thumbnail cache built on it. The helpers make small
// pictures in memory, set file times and read back PNG text chunks. A typical cache test writes a
// picture into a temporary folder of its own, fixes its modification time, asks a cache rooted in
// that folder for a thumbnail, and compares the status, the image and what was stored. The fixed
// time matters because a stored thumbnail or failure note counts only while it matches the
// picture's time. The last test changes the process environment and puts the saved value back.
QImage pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // Red grows with x and green with y, so a pixel tells where it came from. The division rounds
    // down and never reaches 255: the last of 352 columns gives 351 * 255 / 352 = 254.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    return image;
}

using testsupport::encodedImage;

// A GIF of two frames: the first red, the second blue.
QByteArray twoFrameGif() {
    // 1 x 1, global table of 2 colours (red, blue), two image blocks.
    return QByteArray::fromHex("474946383961010001008001"
                               "00ff00000000ff"
                               "21f904000a000000"
                               "2c0000000001000100000202440100"
                               "21f904000a000000"
                               "2c0000000001000100000202"
                               "4c0100"
                               "3b");
}

// An 8-bit PCX with a 256-colour palette at its end, `width` x 1 pixels, all
// of colour 1 (green).
QByteArray pcxLine(int width) {
    // Starting from zeros leaves every header field not set below at 0, the upper bytes of the
    // two-byte sizes included. With only the low bytes written, `width` must stay within 1 to 255.
    QByteArray header(128, '\0');
    header[0] = 0x0A;
    header[1] = 5;
    header[2] = 1;
    header[3] = 8;
    // PCX stores the last column, not the width: 4 pixels give 3.
    header[8] = char(width - 1);
    header[65] = 1;
    header[66] = char(width);
    QByteArray pixels;
    // PCX data is run-length coded, but a byte below 0xC0 stands for itself, so a plain 1 is one
    // pixel of colour 1.
    for (int i = 0; i < width; ++i)
        pixels += char(1);
    // One marker byte and 256 colours of three bytes: 1 + 256 * 3 = 769.
    QByteArray palette(769, '\0');
    palette[0] = 0x0C;
    // Past the marker (1) and colour 0 (3), one more byte skips the red of colour 1, so index 5 is
    // its green.
    palette[1 + 3 + 1] = char(0xFF);
    return header + pixels + palette;
}

// The tEXt chunks of a PNG, by key.
QMap<QByteArray, QByteArray> textChunks(const QByteArray& png) {
    QMap<QByteArray, QByteArray> found;
    // The chunks begin after the eight bytes of the PNG signature.
    qsizetype at = 8;
    while (at + 8 <= png.size()) {
        // Chunk lengths are big-endian. Without the uchar cast a byte of 0x80 or more could be
        // sign-extended and spoil the sum.
        const quint32 length = quint32(uchar(png[at])) << 24 | quint32(uchar(png[at + 1])) << 16 |
                               quint32(uchar(png[at + 2])) << 8 | quint32(uchar(png[at + 3]));
        if (png.mid(at + 4, 4) == "tEXt") {
            const QByteArray data = png.mid(at + 8, qsizetype(length));
            // A tEXt chunk holds the key, a zero byte, then the value, which has no terminator of
            // its own.
            const qsizetype zero = data.indexOf('\0');
            found.insert(data.left(zero), data.mid(zero + 1));
        }
        // Length, type and checksum take 4 bytes each around the data: the 13-byte IHDR at 8 takes
        // 25, so the next chunk starts at 33.
        at += 12 + qsizetype(length);
    }
    return found;
}

void setModified(const QString& path, qint64 seconds) {
    // Access and modification time get the same whole second, so the time is exactly what
    // Thumb::MTime is later compared with.
    struct utimbuf times {
        time_t(seconds), time_t(seconds)
    };
    // A failure here is recorded, but QVERIFY returns from this helper only; the calling test goes
    // on.
    QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

} // namespace

// QTest runs the private slots in the order they are declared, a slot with a _data partner once
// for each of its rows. A failed QVERIFY or QCOMPARE leaves the slot at once, so whatever follows
// it is skipped.
class TestThumbnailCache : public QObject {
    Q_OBJECT
private slots:
    void decodesByContent_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("maxSize");
        // An invalid size, the default QSize(), marks a row where decoding must give a null image.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRgb>("pixel"); // at the centre; 0 for none expected
        const QImage capture = pattern(352, 252);
        QTest::newRow("bmp capture") << encodedImage(capture, "bmp") << QSize() << QSize(352, 252)
                                     << capture.pixel(176, 126);
        // The width is the tighter limit: 252 * 128 / 352 = 91.6, and the expected 91 pins the
        // rounding down.
        QTest::newRow("bmp scaled to fit")
            << encodedImage(capture, "bmp") << QSize(128, 128) << QSize(128, 91) << QRgb(0);
        // 1200 x 900 shrinks to 160 x 120 with its shape kept. No pixel is compared in scaled or
        // JPEG rows, as their colours are not exact.
        QTest::newRow("jpeg scaled while decoded") << encodedImage(pattern(1200, 900), "jpeg")
                                                   << QSize(160, 160) << QSize(160, 120) << QRgb(0);
        QTest::newRow("small jpeg never enlarged")
            << encodedImage(pattern(40, 30), "jpeg") << QSize(128, 128) << QSize(40, 30) << QRgb(0);
        QTest::newRow("png") << encodedImage(pattern(20, 10), "png") << QSize() << QSize(20, 10)
                             << pattern(20, 10).pixel(10, 5);
        // Red is the first frame; blue would mean that the second was taken.
        QTest::newRow("gif first frame")
            << twoFrameGif() << QSize() << QSize(1, 1) << qRgb(255, 0, 0);
        QTest::newRow("pcx") << pcxLine(4) << QSize() << QSize(4, 1) << qRgb(0, 255, 0);
        QTest::newRow("empty") << QByteArray() << QSize() << QSize() << QRgb(0);
        QTest::newRow("text") << QByteArray("not a picture") << QSize() << QSize() << QRgb(0);
        QTest::newRow("truncated jpeg")
            << encodedImage(pattern(64, 64), "jpeg").left(20) << QSize() << QSize() << QRgb(0);
        // The 54 bytes are the file and info headers. The size can be read from them, yet without
        // pixel data the result must be null, not a blank picture.
        QTest::newRow("bmp header only")
            << encodedImage(capture, "bmp").left(54) << QSize() << QSize() << QRgb(0);
    }
    void decodesByContent() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, maxSize);
        QFETCH(QSize, size);
        QFETCH(QRgb, pixel);
        const QImage image = decodePicture(bytes, maxSize);
        if (!size.isValid()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image.size(), size);
        // An opaque colour from qRgb is never 0, so 0 can stand for "do not compare".
        if (pixel)
            QCOMPARE(image.pixel(size.width() / 2, size.height() / 2), pixel);
    }

    void decodesTiff() {
        const QByteArray tiff = testsupport::smallTiff();
        const QImage image = decodePicture(tiff);
        QCOMPARE(image.size(), QSize(2, 1));
        QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(1, 0), qRgb(0, 255, 0));
        // Cut short, the same TIFF must give no image at all rather than a partial one.
        QVERIFY(decodePicture(tiff.left(40)).isNull());
    }

    void namesAndTextChunks() {
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("图 1.jpg"));
        // BMP bytes under a .jpg name: a thumbnail comes out only if the content decides the
        // format.
        QVERIFY(writeBytes(picture, encodedImage(pattern(352, 252), "bmp")));
        setModified(picture, 1700000000);
        const ThumbnailCache cache(dir.filePath("thumbnails"), QStringLiteral("corvanel"));

        const QByteArray uri = ThumbnailCache::FileUri(picture);
        QCOMPARE(uri, QUrl::fromLocalFile(picture).toEncoded());
        QVERIFY(uri.startsWith("file:///"));
        QVERIFY(uri.contains("%20")); // percent-encoded, the space too
        // The thumbnail is named by the MD5 of the encoded URI, so a change in the encoding would
        // change the name and miss what other programs stored.
        const QString md5 =
            QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex());

        for (const int size : {ThumbnailCache::Normal, ThumbnailCache::Large}) {
            const ThumbnailCache::Result made = cache.thumbnail(picture, size);
            QCOMPARE(made.status, ThumbnailCache::Status::Made);
            // The picture is larger than both sizes, so its longer side must fill the size
            // exactly: 352 x 252 becomes 128 x 91 for Normal.
            QCOMPARE(std::max(made.image.width(), made.image.height()), size);
            const QString file = dir.filePath(QStringLiteral("thumbnails/") +
                                              (size == 128 ? "normal/" : "large/") + md5 + ".png");
            QCOMPARE(cache.thumbnailPath(picture, size), file);
            const QByteArray png = readBytes(file);
            QVERIFY(png.startsWith("\x89PNG"));
            const auto chunks = textChunks(png);
            QCOMPARE(chunks.value("Thumb::URI"), uri);
            QCOMPARE(chunks.value("Thumb::MTime"), QByteArray("1700000000"));
            // Neither the group nor others may read a stored thumbnail, as it shows what the
            // picture shows.
            QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                     QFileDevice::Permissions());
            // Nothing is left under a scratch name.
            QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files).size(), 1);
            // With the picture unchanged, the second call must be served from the file just
            // stored.
            const ThumbnailCache::Result again = cache.thumbnail(picture, size);
            QCOMPARE(again.status, ThumbnailCache::Status::Cached);
            QCOMPARE(again.image.size(), made.image.size());
            // The same pixels as made (the pattern's corners).
            for (const QPoint at : {QPoint(0, 0), QPoint(made.image.width() - 1, 0),
                                    QPoint(0, made.image.height() - 1)})
                QCOMPARE(QColor(again.image.pixel(at)).name(), QColor(made.image.pixel(at)).name());
            // Red in the last three source columns is 252, 253 and 254. Checking for 253 ties the
            // thumbnail to the picture itself; comparing made with cached would miss an error
            // common to both.
            QCOMPARE(QColor(made.image.pixel(made.image.width() - 1, 0)).red(), 253);
        }
    }

    void madeAgainWhenThePictureChanges() {
        QTemporaryDir dir;
        const QString picture = dir.filePath("a.jpg");
        QVERIFY(writeBytes(picture, encodedImage(pattern(300, 300), "jpeg")));
        setModified(picture, 1600000000);
        const ThumbnailCache cache(dir.filePath("thumbnails"));
        QCOMPARE(cache.thumbnail(picture, 128).status, ThumbnailCache::Status::Made);
        QCOMPARE(cache.thumbnail(picture, 128).image.size(), QSize(128, 128));

        // Another picture, another time: the old thumbnail no longer counts.
        QVERIFY(writeBytes(picture, encodedImage(pattern(400, 200), "jpeg")));
        setModified(picture, 1600000500);
        const ThumbnailCache::Result result = cache.thumbnail(picture, 128);
        QCOMPARE(result.status, ThumbnailCache::Status::Made);
        // 400 x 200 gives 128 x 64, while the old square picture gave 128 x 128, so the size shows
        // which one was used.
        QCOMPARE(result.image.size(), QSize(128, 64));
        QCOMPARE(textChunks(readBytes(cache.thumbnailPath(picture, 128))).value("Thumb::MTime"),
                 QByteArray("1600000500"));
        // A thumbnail of another file under this name does not count either.
        const QString other = dir.filePath("b.jpg");
        QVERIFY(QFile::copy(picture, other));
        // The copy has the same bytes and the same time, so only the Thumb::URI inside the planted
        // thumbnail tells that it belongs to another file.
        setModified(other, 1600000500);
        QVERIFY(QFile::copy(cache.thumbnailPath(picture, 128), cache.thumbnailPath(other, 128)));
        QVERIFY(cache.cached(other, 128, 1600000500).isNull());
        // A refresh makes it again whatever the cache holds.
        QCOMPARE(cache.thumbnail(picture, 128, true).status, ThumbnailCache::Status::Made);
    }

    void failuresNotedUnderFail() {
        QTemporaryDir dir;
        const QString picture = dir.filePath("bad.jpg");
        // The bytes open like a JPEG but hold no picture, so the file is found and then fails to
        // decode.
        QVERIFY(writeBytes(picture, "\xFF\xD8\xFF garbage"));
        setModified(picture, 1650000000);
        const ThumbnailCache cache(dir.filePath("thumbnails"), QStringLiteral("corvanel"));
        QCOMPARE(cache.thumbnail(picture, 128).status, ThumbnailCache::Status::Unreadable);
        const QString failure = cache.failurePath(picture);
        QVERIFY(failure.startsWith(dir.filePath("thumbnails/fail/corvanel/")));
        const auto chunks = textChunks(readBytes(failure));
        QCOMPARE(chunks.value("Thumb::URI"), ThumbnailCache::FileUri(picture));
        QCOMPARE(chunks.value("Thumb::MTime"), QByteArray("1650000000"));
        QVERIFY(!QFileInfo::exists(cache.thumbnailPath(picture, 128)));

        // Not tried again while unchanged: even readable bytes under the
        // same time count as failed until the time moves.
        QVERIFY(writeBytes(picture, encodedImage(pattern(50, 50), "jpeg")));
        // Writing moved the modification time, so it must be set back after the write for the
        // failure note to still match.
        setModified(picture, 1650000000);
        QCOMPARE(cache.thumbnail(picture, 128).status, ThumbnailCache::Status::Unreadable);
        setModified(picture, 1650000001);
        QCOMPARE(cache.thumbnail(picture, 128).status, ThumbnailCache::Status::Made);

        // A picture that is not there is told apart from one that cannot be decoded.
        QCOMPARE(cache.thumbnail(dir.filePath("none.jpg"), 128).status,
                 ThumbnailCache::Status::Missing);
    }

    void unwritableCacheStillGivesTheThumbnail() {
        QTemporaryDir dir;
        const QString picture = dir.filePath("a.jpg");
        QVERIFY(writeBytes(picture, encodedImage(pattern(64, 64), "png")));
        // A regular file stands where the root folder belongs, so no folder can be made below it,
        // whatever the user's rights.
        QVERIFY(writeBytes(dir.filePath("thumbnails"), "a file in the way"));
        const ThumbnailCache cache(dir.filePath("thumbnails"));
        const ThumbnailCache::Result result = cache.thumbnail(picture, 256);
        QCOMPARE(result.status, ThumbnailCache::Status::Made);
        // 64 x 64 already fits in 256 and is not enlarged.
        QCOMPARE(result.image.size(), QSize(64, 64));
    }

    // What other programs (or attackers) leave where the cache looks: a pipe
    // is never waited on, a link never followed, only regular files read;
    // the thumbnail is made again from the picture, and nothing outside the
    // cache is touched.
    void hostileFilesInTheCache_data() {
        QTest::addColumn<QString>("where"); // "thumbnail", "failure" or "picture"
        QTest::addColumn<QString>("kind");  // "pipe" or "link"
        QTest::addColumn<ThumbnailCache::Status>("status");
        QTest::newRow("pipe as the thumbnail") << "thumbnail"
                                               << "pipe" << ThumbnailCache::Status::Made;
        QTest::newRow("pipe as the failure note") << "failure"
                                                  << "pipe" << ThumbnailCache::Status::Made;
        QTest::newRow("link as the thumbnail") << "thumbnail"
                                               << "link" << ThumbnailCache::Status::Made;
        QTest::newRow("pipe as the picture") << "picture"
                                             << "pipe" << ThumbnailCache::Status::Missing;
    }
    void hostileFilesInTheCache() {
        QFETCH(QString, where);
        QFETCH(QString, kind);
        QFETCH(ThumbnailCache::Status, status);
        QTemporaryDir dir;
        const QString picture = dir.filePath("a.jpg");
        const ThumbnailCache cache(dir.filePath("thumbnails"));
        // Both paths are worked out from the picture's name, before the picture exists.
        const QString planted = where == "thumbnail" ? cache.thumbnailPath(picture, 128)
                                : where == "failure" ? cache.failurePath(picture)
                                                     : picture;
        // In the "picture" row the pipe takes this very path, and mkfifo fails if a file is
        // already there.
        if (where != "picture")
            QVERIFY(writeBytes(picture, encodedImage(pattern(64, 32), "png")));
        // The cache has made no folders yet, so the planted file needs its parent made first.
        QVERIFY(QDir().mkpath(QFileInfo(planted).path()));
        const QString elsewhere = dir.filePath("elsewhere.png");
        if (kind == "pipe") {
            QCOMPARE(::mkfifo(QFile::encodeName(planted).constData(), 0600), 0);
        } else {
            // A valid thumbnail of the picture, but not in the cache.
            const ThumbnailCache other(dir.filePath("other"));
            // This thumbnail carries the right URI and time, so being reached through a link is
            // the only ground for turning it down.
            QCOMPARE(other.thumbnail(picture, 128).status, ThumbnailCache::Status::Made);
            QVERIFY(QFile::copy(other.thumbnailPath(picture, 128), elsewhere));
            QVERIFY(QFile::link(elsewhere, planted));
        }
        const QByteArray before = readBytes(elsewhere);
        // Should the lookup wait on the pipe, a writer lets it go after a
        // while, so that the test fails instead of hanging.
        std::atomic<bool> done{false};
        // The thread waits up to 5 s (500 * 10 ms), longer than the 4 s allowed below, so a lookup
        // it had to let go still fails the check on time.
        std::thread release([&] {
            for (int i = 0; i < 500 && !done; ++i)
                QThread::msleep(10);
            for (int i = 0; i < 100 && !done; ++i) {
                // With O_NONBLOCK, opening a pipe for writing fails at once when nobody reads it,
                // so this thread cannot hang. If a reader waits, the open frees it and the close
                // gives it the end of the file.
                const int fd =
                    ::open(QFile::encodeName(planted).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                QThread::msleep(10);
            }
        });
        QElapsedTimer timer;
        timer.start();
        const ThumbnailCache::Result result = cache.thumbnail(picture, 128);
        const qint64 took = timer.elapsed();
        // Set before the join, or the join would wait for the loops to run out. No check may stand
        // between the thread's start and the join: an early return would destroy a joinable thread
        // and end the program.
        done = true;
        release.join();
        QVERIFY2(took < 4000, qPrintable(QString::number(took) + " ms: waited on the pipe"));
        QCOMPARE(result.status, status);
        if (status == ThumbnailCache::Status::Made)
            QCOMPARE(result.image.size(), QSize(64, 32));
        // Matters in the link row, where elsewhere.png exists: writing through the link would
        // change it.
        QCOMPARE(readBytes(elsewhere), before);
    }

    // A thumbnail folder the user made read-only keeps its modes, and the
    // thumbnail is only not stored.
    void readOnlyFoldersAreLeftAlone_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("thumbnails/normal") << "thumbnails/normal";
        QTest::newRow("thumbnails, no normal/ yet") << "thumbnails";
    }
    void readOnlyFoldersAreLeftAlone() {
        QFETCH(QString, folder);
        QTemporaryDir dir;
        const QString picture = dir.filePath("a.jpg");
        QVERIFY(writeBytes(picture, encodedImage(pattern(64, 64), "png")));
        // In the second row only the root exists, so storing would first need normal/ made inside
        // a read-only folder.
        QVERIFY(QDir().mkpath(dir.filePath(folder)));
        const QByteArray native = QFile::encodeName(dir.filePath(folder));
        QCOMPARE(::chmod(native.constData(), 0555), 0);
        // Taken after the folder is made, so that any entry added by the lookup shows as a
        // difference.
        const auto before = testsupport::entriesUnder(dir.filePath("thumbnails"));
        const ThumbnailCache cache(dir.filePath("thumbnails"));
        const ThumbnailCache::Result result = cache.thumbnail(picture, 128);
        QCOMPARE(result.status, ThumbnailCache::Status::Made);
        struct stat st {};
        QCOMPARE(::stat(native.constData(), &st), 0);
        // The mask keeps the special bits along with the permissions, so a change to either is
        // noticed.
        QCOMPARE(st.st_mode & 07777, 0555u);
        QCOMPARE(testsupport::entriesUnder(dir.filePath("thumbnails")), before);
        QCOMPARE(::chmod(native.constData(), 0755), 0);
    }

    // Every folder of the cache that is made is private to the user.
    void foldersAreMadePrivate() {
        QTemporaryDir dir;
        const QString good = dir.filePath("good.jpg");
        const QString bad = dir.filePath("bad.jpg");
        QVERIFY(writeBytes(good, encodedImage(pattern(64, 64), "png")));
        QVERIFY(writeBytes(bad, "not a picture"));
        // The root lies two levels down and neither level exists, so the parent "cache" has to be
        // made too and is checked with the rest.
        const ThumbnailCache cache(dir.filePath("cache/thumbnails"), QStringLiteral("corvanel"));
        QCOMPARE(cache.thumbnail(good, 128).status, ThumbnailCache::Status::Made);
        QCOMPARE(cache.thumbnail(good, 256).status, ThumbnailCache::Status::Made);
        // The three calls bring in normal/, large/ and fail/corvanel/ in turn; without the bad
        // picture there would be no fail/ to check.
        QCOMPARE(cache.thumbnail(bad, 128).status, ThumbnailCache::Status::Unreadable);
        for (const char* folder :
             {"cache", "cache/thumbnails", "cache/thumbnails/normal", "cache/thumbnails/large",
              "cache/thumbnails/fail", "cache/thumbnails/fail/corvanel"}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(dir.filePath(folder)).constData(), &st), 0);
            // Exactly 0700 is asked for, so a folder too narrow for its owner fails as well. The
            // message prints the mode in octal.
            QVERIFY2((st.st_mode & 0777) == 0700,
                     qPrintable(QStringLiteral("%1: %2").arg(folder).arg(st.st_mode & 0777, 0, 8)));
        }
    }

    void defaultRootFollowsXdgCacheHome() {
        const QByteArray saved = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", "/tmp/somewhere");
        QCOMPARE(ThumbnailCache::DefaultRoot(), QStringLiteral("/tmp/somewhere/thumbnails"));
        // The XDG rules have a relative path ignored, so the default below the home folder is
        // expected.
        qputenv("XDG_CACHE_HOME", "relative");
        QCOMPARE(ThumbnailCache::DefaultRoot(), QDir::homePath() + "/.cache/thumbnails");
        qputenv("XDG_CACHE_HOME", saved);
    }
};

// The class with Q_OBJECT is declared in a source file, so the .moc include that follows is needed
// to bring in its meta-object code.
QTEST_MAIN(TestThumbnailCache)
#include "test_thumbnailcache.moc"
