// Duplicates: addresses that are the same after normalisation, pictures
// that look alike (a re-encoded copy is found, a different picture is not),
// and the search over a run folder's records and pictures.

#include "core/collection/duplicates.h"
#include "core/formats/bmpfile.h"
#include "core/formats/pictureprint.h"
#include "core/storage/picturecache.h"
#include "support/picturebytes.h"
#include "support/testsupport.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTest>

using testsupport::g;
using Kind = DuplicateGroup::Kind;
Q_DECLARE_METATYPE(Kind)

namespace {

// An avatar preview as a capture shows one: a sky, a figure with a hat, a
// caption, a little noise. `hat` colours the hat; `shift` moves the figure.
QImage avatar(QColor hat = QColor(200, 30, 40), int shift = 0, QColor sky = QColor(150, 190, 230),
              int badge = 0) {
    QImage image(352, 252, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, 252);
    gradient.setColorAt(0, sky);
    gradient.setColorAt(1, sky.darker(130));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    const int x = 150 + shift;
    painter.setBrush(QColor(60, 90, 40));
    painter.drawRect(x - 30, 120, 80, 110); // coat
    painter.setBrush(QColor(240, 200, 170));
    painter.drawEllipse(QPoint(x + 10, 95), 26, 30); // head
    QPainterPath hatShape;
    hatShape.moveTo(x - 25, 72);
    hatShape.lineTo(x + 45, 72);
    hatShape.lineTo(x + 10, 20);
    hatShape.closeSubpath();
    painter.fillPath(hatShape, hat);
    if (badge > 0)
        painter.fillRect(x, 150, badge, badge, QColor(250, 220, 40));
    painter.setPen(Qt::black);
    painter.setFont(QFont(QStringLiteral("Sans"), 14, QFont::Bold));
    painter.drawText(QRect(0, 228, 352, 24), Qt::AlignCenter, QStringLiteral("Zarvik 1234"));
    painter.end();
    QRandomGenerator noise(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int i = 0; i < image.width(); ++i) {
            const int n = int(noise.bounded(9)) - 4;
            line[i] =
                qRgb(std::clamp(qRed(line[i]) + n, 0, 255), std::clamp(qGreen(line[i]) + n, 0, 255),
                     std::clamp(qBlue(line[i]) + n, 0, 255));
        }
    }
    return image;
}

// A capture as the program stores one: BMP bytes.
QByteArray capture(const QImage& image) {
    return bmpFileImage(image, image.size());
}

QImage decoded(const QByteArray& bytes) {
    return QImage::fromData(bytes);
}

} // namespace

class TestDuplicates : public QObject {
    Q_OBJECT

private slots:
    void normalisation_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("same");
        const auto row = [](const char* name, const QByteArray& a, const QByteArray& b, bool same) {
            QTest::newRow(name) << a << b << same;
        };
        const QByteArray page = "http://zarvik.example/avatar?id=1";
        row("host case", "http://Zarvik.EXAMPLE/avatar?id=1", page, true);
        row("scheme case", "HTTP://zarvik.example/avatar?id=1", page, true);
        row("trailing slash", "http://zarvik.example/avatar/", "http://zarvik.example/avatar",
            true);
        row("trailing slash before the query", "http://zarvik.example/avatar/?id=1", page, true);
        row("root with and without slash", "http://zarvik.example", "http://zarvik.example/", true);
        row("default http port", "http://zarvik.example:80/avatar?id=1", page, true);
        row("default https port", "https://zarvik.example:443/a", "https://zarvik.example/a", true);
        row("empty port", "http://zarvik.example:/avatar?id=1", page, true);
        row("no scheme", "zarvik.example/avatar?id=1", page, true);
        row("no scheme, a port", "zarvik.example:8080/a", "http://zarvik.example:8080/a", true);
        row("white space around", "  http://zarvik.example/avatar?id=1\t", page, true);
        row("IPv6 host, default port", "http://[::1]:80/a", "http://[::1]/a", true);
        row("another port", "http://zarvik.example:8080/avatar?id=1", page, false);
        row("https port on http", "https://zarvik.example:80/a", "https://zarvik.example/a", false);
        row("another scheme", "https://zarvik.example/avatar?id=1", page, false);
        row("path case", "http://zarvik.example/Avatar?id=1", page, false);
        row("query case", "http://zarvik.example/avatar?ID=1", page, false);
        row("another query", "http://zarvik.example/avatar?id=2", page, false);
        row("another fragment", "http://zarvik.example/a#x", "http://zarvik.example/a#y", false);
        row("user name case", "http://Player@zarvik.example/a", "http://player@zarvik.example/a",
            false);
        row("user name, host case", "http://Player@Zarvik.example/a",
            "http://Player@zarvik.example/a", true);
        // 0xB0 0x41 and 0xB0 0x61 are two Chinese characters, not a capital
        // and a small letter.
        row("GBK host", "http://\xb0\x41.example/", "http://\xb0\x61.example/", false);
        row("GBK path, slash", "http://zarvik.example/\xd6\xd0/", "http://zarvik.example/\xd6\xd0",
            true);
        row("other kind of address", "mailto:Player@Zarvik.example", "mailto:player@zarvik.example",
            false);
    }
    void normalisation() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, same);
        QCOMPARE(normalizedAddress(first) == normalizedAddress(second), same);
        // Normalising twice changes nothing more.
        QCOMPARE(normalizedAddress(normalizedAddress(first)), normalizedAddress(first));
    }

    void sameAddressGroups() {
        const QList<Record> records = {{g("甲"), "http://zarvik.example/a"},
                                       {g("乙"), "http://zarvik.example/b"},
                                       {g("丙"), "HTTP://ZARVIK.example/a/"},
                                       {g("丁"), ""},
                                       {g("戊"), "  "},
                                       {g("己"), "zarvik.example/b"},
                                       {g("庚"), "zarvik.example/a"}};
        QCOMPARE(
            ::sameAddressGroups(records),
            (QList<DuplicateGroup>{{Kind::SameAddress, {0, 2, 6}}, {Kind::SameAddress, {1, 5}}}));
    }

    // A copy of a capture, saved again in another format or quality, looks
    // alike; a picture with another hat, the figure elsewhere or another sky
    // does not.
    void pictures_data() {
        QTest::addColumn<QByteArray>("other");
        QTest::addColumn<bool>("alike");
        const QImage original = avatar();
        QTest::newRow("the same capture") << capture(original) << true;
        QTest::newRow("JPEG at quality 100, as imported")
            << testsupport::encodedImage(original, "JPEG", 100) << true;
        QTest::newRow("JPEG at quality 75")
            << testsupport::encodedImage(original, "JPEG", 75) << true;
        QTest::newRow("JPEG at quality 50")
            << testsupport::encodedImage(original, "JPEG", 50) << true;
        QTest::newRow("that JPEG saved again at 60")
            << testsupport::encodedImage(decoded(testsupport::encodedImage(original, "JPEG", 75)),
                                         "JPEG", 60)
            << true;
        QTest::newRow("PNG") << testsupport::encodedImage(original, "PNG") << true;
        QTest::newRow("BMP top down, 32 bits")
            << testsupport::encodedImage(original.convertToFormat(QImage::Format_ARGB32), "BMP")
            << true;
        QTest::newRow("green hat") << capture(avatar(QColor(40, 160, 60))) << false;
        QTest::newRow("green hat, JPEG")
            << testsupport::encodedImage(avatar(QColor(40, 160, 60)), "JPEG", 90) << false;
        QTest::newRow("dark red hat") << capture(avatar(QColor(120, 20, 30))) << false;
        QTest::newRow("figure 16 px to the right")
            << capture(avatar(QColor(200, 30, 40), 16)) << false;
        QTest::newRow("an 8 x 8 badge on the coat")
            << capture(avatar(QColor(200, 30, 40), 0, QColor(150, 190, 230), 8)) << false;
        QTest::newRow("evening sky")
            << capture(avatar(QColor(200, 30, 40), 0, QColor(230, 160, 120))) << false;
    }
    void pictures() {
        QFETCH(QByteArray, other);
        QFETCH(bool, alike);
        const std::optional<PicturePrint> original = printPicture(capture(avatar()));
        const std::optional<PicturePrint> print = printPicture(other);
        QVERIFY(original && print);
        QCOMPARE(picturesLookAlike(*original, *print), alike);
        QCOMPARE(picturesLookAlike(*print, *original), alike);
    }

    void unreadablePictures() {
        QVERIFY(!printPicture({}));
        QVERIFY(!printPicture("not a picture"));
        // A BMP head that promises more rows than any picture has, and a
        // JPEG cut off after its head.
        QByteArray bmp = capture(avatar());
        bmp.replace(22, 4, QByteArray("\xff\xff\xff\x7f", 4));
        QVERIFY(!printPicture(bmp));
        QVERIFY(!printPicture(testsupport::encodedImage(avatar(), "JPEG").left(200)));
    }

    // Exact copies of one file are "the same picture" whatever else looks
    // like them: each set of copies is a group of its own, and the pictures
    // that look alike, copies and all, a group after them.
    void exactCopiesAmongLookAlikes_data() {
        QTest::addColumn<QByteArrayList>("pictures"); // one a record, 甲 乙 丙 丁 …
        QTest::addColumn<QList<DuplicateGroup>>("groups");
        const QByteArray original = capture(avatar());
        const QByteArray reencoded = testsupport::encodedImage(avatar(), "JPEG", 60);
        const QByteArray other = capture(avatar(QColor(40, 160, 60)));
        // One byte of one pixel else: the same size, and a print that
        // cannot tell them apart.
        QByteArray touched = original;
        touched[touched.size() - 100] = char(touched[touched.size() - 100] ^ 1);
        QTest::newRow("an exact pair and a look-alike")
            << QByteArrayList{original, original, reencoded}
            << QList<DuplicateGroup>{{Kind::SamePicture, {0, 1}}, {Kind::AlikePicture, {0, 1, 2}}};
        QTest::newRow("a look-alike first")
            << QByteArrayList{reencoded, original, original}
            << QList<DuplicateGroup>{{Kind::SamePicture, {1, 2}}, {Kind::AlikePicture, {0, 1, 2}}};
        QTest::newRow("two pairs of copies that look alike")
            << QByteArrayList{original, reencoded, original, reencoded}
            << QList<DuplicateGroup>{{Kind::SamePicture, {0, 2}},
                                     {Kind::SamePicture, {1, 3}},
                                     {Kind::AlikePicture, {0, 1, 2, 3}}};
        QTest::newRow("copies alone") << QByteArrayList{original, original}
                                      << QList<DuplicateGroup>{{Kind::SamePicture, {0, 1}}};
        QTest::newRow("copies of two pictures unlike each other")
            << QByteArrayList{original, other, original, other}
            << QList<DuplicateGroup>{{Kind::SamePicture, {0, 2}}, {Kind::SamePicture, {1, 3}}};
        QTest::newRow("one byte else") << QByteArrayList{original, touched}
                                       << QList<DuplicateGroup>{{Kind::AlikePicture, {0, 1}}};
        QTest::newRow("one byte else beside a copy")
            << QByteArrayList{original, touched, original}
            << QList<DuplicateGroup>{{Kind::SamePicture, {0, 2}}, {Kind::AlikePicture, {0, 1, 2}}};
    }
    void exactCopiesAmongLookAlikes() {
        QFETCH(QByteArrayList, pictures);
        QFETCH(QList<DuplicateGroup>, groups);
        testsupport::RunDirectory run;
        PictureCache cache(run.file("images"));
        QList<Record> records;
        const QString names = QStringLiteral("甲乙丙丁");
        for (int i = 0; i < pictures.size(); ++i) {
            const QByteArray name = g(names.mid(i, 1).toUtf8().constData());
            records.append({name, "http://zarvik.example/avatar?id=" + QByteArray::number(i)});
            QVERIFY(cache.store(name, pictures[i]).ok());
        }
        PicturePrints prints;
        SearchProgress progress;
        QCOMPARE(findDuplicates(records, cache, prints, progress).groups, groups);
    }

    // The search over a run folder: the record added twice under two names,
    // exact copies of a picture, a re-encoded copy; and the next search
    // reads only the pictures that changed.
    void search() {
        testsupport::RunDirectory run;
        const QList<Record> records = {
            {g("甲"), "http://zarvik.example/avatar?id=1"},
            {g("乙"), "http://zarvik.example/avatar?id=2"},
            {g("丙"), "http://ZARVIK.example/avatar?id=1"}, // 甲 again
            {g("丁"), "http://zarvik.example/avatar?id=4"}, // an exact copy of 乙's picture
            {g("戊"), "http://zarvik.example/avatar?id=5"}, // 甲's picture as JPEG
            {g("己"), "http://zarvik.example/avatar?id=6"}, // no picture
            {g("乙"), "http://zarvik.example/avatar?id=7"}, // 乙 a second time
            {g("庚"), "http://zarvik.example/avatar?id=8"}, // a picture of its own
        };
        PictureCache cache(run.file("images"));
        const QByteArray jiaPicture = capture(avatar());
        const QByteArray yiPicture = capture(avatar(QColor(40, 160, 60)));
        QVERIFY(cache.store(g("甲"), jiaPicture).ok());
        QVERIFY(cache.store(g("乙"), yiPicture).ok());
        QVERIFY(cache.store(g("丁"), yiPicture).ok());
        QVERIFY(cache.store(g("戊"), testsupport::encodedImage(avatar(), "JPEG", 80)).ok());
        QVERIFY(cache.store(g("庚"), capture(avatar(QColor(200, 30, 40), 0, Qt::white))).ok());
        QVERIFY(cache.store(g("辛"), jiaPicture).ok()); // no record of that name

        PicturePrints prints;
        SearchProgress progress;
        DuplicateReport report = findDuplicates(records, cache, prints, progress);
        QVERIFY(!report.stopped);
        QCOMPARE(report.groups, (QList<DuplicateGroup>{{Kind::SameAddress, {0, 2}},
                                                       {Kind::SamePicture, {1, 3, 6}},
                                                       {Kind::AlikePicture, {0, 4}}}));
        QCOMPARE(progress.total.load(), 7); // one picture a name, pictures or not
        QCOMPARE(progress.done.load(), 7);
        QCOMPARE(prints.count(), 5);

        // 戊's picture changes: the next search sees the new one.
        QVERIFY(cache.store(g("戊"), capture(avatar(Qt::black))).ok());
        SearchProgress again;
        report = findDuplicates(records, cache, prints, again);
        QCOMPARE(report.groups, (QList<DuplicateGroup>{{Kind::SameAddress, {0, 2}},
                                                       {Kind::SamePicture, {1, 3, 6}}}));

        SearchProgress stopped;
        stopped.stop = true;
        QVERIFY(findDuplicates(records, cache, prints, stopped).stopped);
    }
};

QTEST_MAIN(TestDuplicates)
#include "test_duplicates.moc"
