/*
 * Drives a PictureCache against a real folder on disk and checks two things after each call: the
 * PictureResult it returns and the files it leaves behind. Names go in as bytes and appear on disk
 * as decoded text with .jpg added. Each test builds its own run directory and cache, so no state
 * passes from one test to the next. Where a slot has a twin ending in _data, QtTest calls the twin
 * first and then runs the slot once per row.
 */
#include "core/storage/picturecache.h"
#include "support/lockedfolder.h"
#include "support/testsupport.h"

#include <QDir>
#include <QtTest>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;
using Status = PictureResult::Status;

class TestPictureCache : public QObject {
    Q_OBJECT

    QString cacheFolder(const testsupport::RunDirectory& run) { return run.file("images"); }

private slots:
    // Names that cannot name a file inside the folder are refused by every
    // operation, and nothing is made.
    void refusesNamesThatNameNoFile_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("slash") << QByteArray("a/b");
        QTest::newRow("backslash") << QByteArray("a\\b");
        // The length is given because a QByteArray built from a plain C string would stop at the
        // NUL and hold just a, which is a usable name.
        QTest::newRow("NUL") << QByteArray("a\0b", 3);
        // In GBK 0x81 opens a two-byte character, but 0x20 lies below the range allowed for the
        // second byte, so the pair decodes to nothing.
        QTest::newRow("not GBK") << QByteArray("\x81\x20");
    }
    void refusesNamesThatNameNoFile() {
        QFETCH(QByteArray, name);
        testsupport::RunDirectory run;
        PictureCache cache(cacheFolder(run));
        QVERIFY(!cache.path(name));
        QVERIFY(!cache.exists(name));
        QVERIFY(!cache.read(name));
        QCOMPARE(cache.store(name, "x").status, Status::BadName);
        QCOMPARE(cache.replace(name, "x").status, Status::BadName);
        QCOMPARE(cache.remove(name).status, Status::BadName);
        QCOMPARE(cache.rename(name, "b").status, Status::BadName);
        // No picture b exists either, so BadName here also shows that a bad target name outranks a
        // missing source.
        QCOMPARE(cache.rename("b", name).status, Status::BadName);
        // The folder was never there, so this fails if store or replace makes it before checking
        // the name.
        QVERIFY(!QFileInfo::exists(cacheFolder(run)));
    }

    // Store makes the folder, replace and remove give back the bytes they
    // replaced, so each step can be taken back.
    void storeReplaceRemoveGiveBackWhatWasThere() {
        testsupport::RunDirectory run;
        PictureCache cache(cacheFolder(run));
        const QByteArray name = g("头像");
        const QString file = run.file(QStringLiteral("images/头像.jpg"));
        QCOMPARE(*cache.path(name), file);

        QVERIFY(cache.store(name, "one").ok());
        QCOMPARE(readBytes(file), QByteArray("one"));
        QVERIFY(cache.exists(name));

        PictureResult replaced = cache.replace(name, "two");
        QVERIFY(replaced.ok());
        QCOMPARE(replaced.previous, std::optional<QByteArray>("one"));
        QCOMPARE(*cache.read(name), QByteArray("two"));

        PictureResult fresh = cache.replace(g("新"), "");
        QVERIFY(fresh.ok());
        QVERIFY(!fresh.previous); // nothing was there
        // An empty picture is a present value of zero bytes, while a missing one gives no value at
        // all. Comparing the whole optional keeps the two apart.
        QCOMPARE(cache.read(g("新")), std::optional<QByteArray>(QByteArray()));

        PictureResult removed = cache.remove(name);
        QVERIFY(removed.ok());
        QCOMPARE(removed.previous, std::optional<QByteArray>("two"));
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(cache.remove(name).status, Status::Missing);
        // No scratch file stays behind.
        QCOMPARE(QDir(cacheFolder(run)).entryList(QDir::Files), QStringList{"新.jpg"});
    }

    // A folder of that name is not a picture.
    void aFolderIsNoPicture() {
        testsupport::RunDirectory run;
        PictureCache cache(cacheFolder(run));
        // Makes a directory at the very path where picture a would be stored.
        QVERIFY(QDir().mkpath(run.file("images/a.jpg")));
        QVERIFY(!cache.exists("a"));
        QVERIFY(!cache.read("a"));
        QCOMPARE(cache.remove("a").status, Status::Missing);
        QCOMPARE(cache.store("a", "x").status, Status::Failed);
        QVERIFY(QFileInfo(run.file("images/a.jpg")).isDir());
    }

    void renameNeverReplaces_data() {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        // The status travels as an int, so the enum needs no metatype declaration for the table.
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("moved") << QStringList{"a"} << QByteArray("a") << QByteArray("b")
                               << int(Status::Done) << QStringList{"b"};
        QTest::newRow("target taken") << QStringList{"a", "b"} << QByteArray("a") << QByteArray("b")
                                      << int(Status::Taken) << QStringList{"a", "b"};
        QTest::newRow("source missing") << QStringList{"b"} << QByteArray("a") << QByteArray("b")
                                        << int(Status::Missing) << QStringList{"b"};
        // The target exists here too, but it is the source itself, so the answer is Done and not
        // Taken.
        QTest::newRow("same name") << QStringList{"a"} << QByteArray("a") << QByteArray("a")
                                   << int(Status::Done) << QStringList{"a"};
    }
    void renameNeverReplaces() {
        QFETCH(QStringList, present);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(int, status);
        QFETCH(QStringList, after);
        testsupport::RunDirectory run;
        PictureCache cache(cacheFolder(run));
        // Each file holds its own name as content, so after a move from a to b the bytes in b.jpg
        // tell which picture is there.
        for (const QString& name : present)
            QVERIFY(writeBytes(run.file("images/" + name + ".jpg"), name.toLatin1()));
        QCOMPARE(int(cache.rename(from, to).status), status);
        QStringList left;
        // Cuts off the four characters of .jpg. entryList sorts by name by default, so the list
        // can be compared in a fixed order.
        for (const QString& file : QDir(cacheFolder(run)).entryList(QDir::Files))
            left << file.chopped(4);
        QCOMPARE(left, after);
        // Each picture keeps its own bytes.
        if (status == int(Status::Taken))
            QCOMPARE(readBytes(run.file("images/b.jpg")), QByteArray("b"));
        // The row with equal names is also Done but never has a b.jpg, so it is left out.
        if (status == int(Status::Done) && from != to)
            QCOMPARE(readBytes(run.file("images/b.jpg")), QByteArray("a"));
    }

    // A picture far larger than any the program writes (a package bomb) is
    // never taken into memory: replace and remove make their change without
    // keeping its bytes.
    void oversizedPicturesAreNotKept() {
        testsupport::RunDirectory run;
        PictureCache cache(cacheFolder(run));
        for (const char* name : {"a", "b"}) {
            QFile file(run.file(QStringLiteral("images/%1.jpg").arg(name)));
            // Opening a file for writing does not create its parent folder, so the folder must
            // exist first; on the second turn mkpath just succeeds again.
            QVERIFY(QDir().mkpath(cacheFolder(run)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("\xFF\xD8\xFF\xE0") == 4);
            // Extends the four written bytes to 314572800. The QFile closes at the end of each
            // turn, before the cache touches the picture.
            QVERIFY(file.resize(300LL * 1024 * 1024)); // sparse: no disk taken
        }
        const PictureResult replaced = cache.replace("a", "new");
        QVERIFY(replaced.ok());
        // A picture was there, yet previous is empty. An empty previous after a successful replace
        // or remove therefore does not prove that nothing existed.
        QVERIFY(!replaced.previous);
        QCOMPARE(*cache.read("a"), QByteArray("new"));
        const PictureResult removed = cache.remove("b");
        QVERIFY(removed.ok());
        QVERIFY(!removed.previous);
        QVERIFY(!cache.exists("b"));
    }

    // In a folder that takes no changes every write says why it failed and
    // leaves the pictures as they were.
    void failuresKeepThePicturesAndTellWhy() {
        testsupport::RunDirectory run;
        PictureCache cache(cacheFolder(run));
        QVERIFY(cache.store("a", "old").ok());
        // The lock comes after the store above, which needs a writable folder. If it does not take
        // hold, the writes below could succeed, so the test is skipped.
        testsupport::LockedFolder locked(cacheFolder(run));
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        // The five calls run from left to right, all before the first check. Since the store of b
        // fails, the rename at the end has a free target and fails because of the folder alone.
        for (const PictureResult& result :
             {cache.store("a", "new"), cache.replace("a", "new"), cache.store("b", "new"),
              cache.remove("a"), cache.rename("a", "b")}) {
            QCOMPARE(result.status, Status::Failed);
            // Which of the two codes comes back depends on how the system refuses the change, so
            // either will do.
            QVERIFY(result.error == EPERM || result.error == EACCES);
            QVERIFY(!result.previous);
        }
        locked.unlock();
        QCOMPARE(QDir(cacheFolder(run)).entryList(QDir::Files), QStringList{"a.jpg"});
        QCOMPARE(*cache.read("a"), QByteArray("old"));
    }
};

// Runs the tests under a QCoreApplication, with no display needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPictureCache)
#include "test_picturecache.moc"
