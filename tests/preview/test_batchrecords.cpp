/*
 * Checks which records a batch run picks, by laying real files, links and folders in a temporary
 * picture folder and comparing the picks with what PictureCache::exists says of the same names.
 * One test varies what lies at a single record's path; the other keeps the files fixed and repeats
 * names in the book. Both build the cache before the pictures are there, so its answers have to
 * come from the folder as it is at the call.
 */
#include "core/storage/picturecache.h"
#include "preview/batchcapture.h"
#include "text/gbktext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Which records a batch capture takes: the listing of the pictures' folder
// must agree with PictureCache::exists, file by file.
class TestBatchRecords : public QObject {
    Q_OBJECT
private slots:
    void aPictureCountsAsExistsHasIt_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("file"); // what lies at the record's picture path
        QTest::addColumn<bool>("hasPicture");
        QTest::newRow("regular file") << QByteArray("a") << "regular" << true;
        QTest::newRow("none") << QByteArray("a") << "none" << false;
        QTest::newRow("link to a file") << QByteArray("a") << "link" << true;
        QTest::newRow("dangling link") << QByteArray("a") << "dangling" << false;
        QTest::newRow("folder") << QByteArray("a") << "folder" << false;
        QTest::newRow("link to a folder") << QByteArray("a") << "folderlink" << false;
        QTest::newRow("other case of .jpg") << QByteArray("a") << "upper" << false;
        QTest::newRow("chinese name")
            << gbk::fromUnicode(QStringLiteral("张三")) << "regular" << true;
        // Neither this name nor the next one has a picture, yet both must stay in the list of
        // missing ones, so that a run still takes them.
        QTest::newRow("name with a slash") << QByteArray("a/b") << "none" << false;
        QTest::newRow("not GBK") << QByteArray("\x81\x20x") << "none" << false;
    }
    void aPictureCountsAsExistsHasIt() {
        QFETCH(QByteArray, name);
        QFETCH(QString, file);
        QFETCH(bool, hasPicture);
        QTemporaryDir run;
        QVERIFY(QDir(run.path()).mkdir(QStringLiteral("images")));
        const PictureCache pictures(run.filePath(QStringLiteral("images")));
        // A name may have no path at all. The empty text then stands in for it, and nothing is
        // placed there, because such names come only with "none".
        const QString path = pictures.path(name).value_or(QString());
        const QString other = run.filePath(QStringLiteral("other"));
        // The block closes the file, so its bytes are written before exists is asked. Two bytes
        // are enough to count: the content is not looked at.
        if (file == u"regular" || file == u"link" || file == u"upper") {
            QFile picture(file == u"regular" ? path
                          : file == u"link"  ? other
                                             : path.chopped(3) + "JPG");
            QVERIFY(picture.open(QIODevice::WriteOnly));
            picture.write("BM");
        }
        if (file == u"folder" || file == u"folderlink")
            QVERIFY(QDir().mkdir(file == u"folder" ? path : other));
        if (file == u"link" || file == u"dangling" || file == u"folderlink")
            QVERIFY(QFile::link(other, path));
        QCOMPARE(pictures.exists(name), hasPicture);

        // A record with a picture file elsewhere in the folder as well.
        QFile beside(run.filePath(QStringLiteral("images/beside.jpg")));
        // Opening creates the file, still empty, and that already counts as a picture. It also
        // shows that the state of one record does not spill over to its neighbour.
        QVERIFY(beside.open(QIODevice::WriteOnly));
        const QList<Record> book = {{name, "127.0.0.1/a"}, {"beside", "127.0.0.1/b"}};
        const QList<Record> missing = {{name, "127.0.0.1/a"}};
        const QList<Record> again = {{"beside", "127.0.0.1/b"}};
        QCOMPARE(BatchCapture::recordsToCapture(BatchSource::MissingPictures, book, pictures),
                 hasPicture ? QList<Record>() : missing);
        QCOMPARE(BatchCapture::recordsToCapture(BatchSource::PicturesAgain, book, pictures),
                 hasPicture ? book : again);
    }

    void eachNameOnceInBookOrder() {
        QTemporaryDir run;
        QVERIFY(QDir(run.path()).mkdir(QStringLiteral("images")));
        const PictureCache pictures(run.filePath(QStringLiteral("images")));
        QFile picture(*pictures.path("b"));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        // The addresses tell which of two equal names was kept, and it is the first: c at 1 and a
        // at 3 lack a picture, b at 2 has one, and the repeats at 4 and 5 are dropped.
        const QList<Record> book = {{"c", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}, {"b", "5"}};
        QCOMPARE(BatchCapture::recordsToCapture(BatchSource::MissingPictures, book, pictures),
                 (QList<Record>{{"c", "1"}, {"a", "3"}}));
        QCOMPARE(BatchCapture::recordsToCapture(BatchSource::PicturesAgain, book, pictures),
                 (QList<Record>{{"b", "2"}}));
        // No folder at all: every record misses its picture.
        const PictureCache none(run.filePath(QStringLiteral("gone")));
        // Five records with three different names: c, b and a.
        QCOMPARE(BatchCapture::recordsToCapture(BatchSource::MissingPictures, book, none).size(),
                 3);
        QVERIFY(BatchCapture::recordsToCapture(BatchSource::PicturesAgain, book, none).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBatchRecords)
#include "test_batchrecords.moc"
