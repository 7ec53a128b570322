// The collection's package operations: an import puts the pictures and the
// records in or takes all of it back; an export writes the cache folder with
// a copy of the data file and says how it ended.

#include "core/collection/collection.h"
#include "core/collection/packagepictures.h"
#include "core/storage/filestep.h"
#include "support/testsupport.h"
#include "support/trashoftrial.h"
#include "support/zipfixtures.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <sys/file.h>

using testsupport::readBytes;
using testsupport::writeBytes;
using Status = ChangeError::Status;

namespace {

// A run folder with one record and its picture, and beside it an unpacked
// package that replaces that picture and adds one record and one picture.
struct Fixture {
    Fixture() {
        writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\n");
        writeBytes(run.file("images/a.jpg"), "mine");
        writeBytes(package.filePath("AvatarDate.vrk"), "b|ub\r\n");
        writeBytes(package.filePath("a.jpg"), "new a");
        writeBytes(package.filePath("z.jpg"), "z");
    }
    testsupport::RunDirectory run;
    QTemporaryDir package;
};

} // namespace

class TestPackagePictures : public QObject {
    Q_OBJECT
private slots:
    // Done keeps everything; a stop or a picture that cannot be put in place
    // leaves the run folder exactly as it was, with no folder of replaced
    // pictures behind.
    void importKeepsOrTakesBack_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("error");
        QTest::newRow("done") << "done" << Status::Done << 0;
        QTest::newRow("stopped") << "stop" << Status::Cancelled << 0;
        QTest::newRow("a folder where a picture goes")
            << "folder" << Status::PicturesNotStored << EISDIR;
    }
    void importKeepsOrTakesBack() {
        QFETCH(QString, how);
        QFETCH(Status, status);
        QFETCH(int, error);
        Fixture f;
        if (how == "folder")
            QVERIFY(QDir().mkdir(f.run.file("images/z.jpg")));
        Collection collection(f.run.path(), nullptr);
        collection.load();
        const auto before = zipfixtures::tree(f.run.path());
        const ChangeResult result =
            collection.importPackage(f.package.path(), [&](int, int) { return how != "stop"; });
        QCOMPARE(result.status, status);
        QCOMPARE(result.error, error);
        if (status != Status::Done) {
            QCOMPARE(zipfixtures::tree(f.run.path()), before);
            QCOMPARE(collection.book().count(), 1);
            return;
        }
        QCOMPARE(result.done.imported, 1);
        QCOMPARE(zipfixtures::tree(f.run.path()),
                 (QMap<QString, QByteArray>{{"AvatarDate.vrk", "a|ua\r\nb|ub\r\n"},
                                            {"images", "<dir>"},
                                            {"images/a.jpg", "new a"},
                                            {"images/z.jpg", "z"}}));
        QCOMPARE(collection.book().name(0), QByteArray("b"));
    }

    // The pictures an import replaces go to the trash as one folder named
    // after the step and its time, with one information file that puts the
    // folder back beside the cache folder; a picture replaced alone goes as
    // itself. Undo brings them back, leaving the trash empty; after the
    // redo, the file manager's restore brings the folder back whole.
    void replacedPicturesGoToTheTrashTogether_data() {
        QTest::addColumn<int>("replaced");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }
    void replacedPicturesGoToTheTrashTogether() {
        QFETCH(int, replaced);
        testsupport::RunDirectory run;
        QTemporaryDir home;
        const testsupport::TrashOfTrial trash(home.path());
        QTemporaryDir package;
        QStringList names;
        for (int i = 0; i < replaced; ++i) {
            names << QStringLiteral("纸娃娃 %1.jpg").arg(i);
            writeBytes(run.file("images/" + names.last()), "mine " + QByteArray::number(i));
            writeBytes(package.filePath(names.last()), "new " + QByteArray::number(i));
        }
        writeBytes(package.filePath("AvatarDate.vrk"), "b|ub\r\n");
        Collection collection(run.path(), nullptr);
        collection.load();
        const auto trashed = [&](const char* sub) {
            return QDir(trash.folder() + sub)
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        const QString runFolder = QFileInfo(run.path()).canonicalFilePath();
        for (const bool again : {false, true}) {
            QVERIFY(again ? collection.redo().ok() : collection.importPackage(package.path()).ok());
            const QStringList files = trashed("/files");
            QCOMPARE(files.size(), 1);
            QCOMPARE(trashed("/info"), QStringList{files[0] + ".trashinfo"});
            const QString kept = trash.folder() + "/files/" + files[0];
            if (replaced == 1) {
                QCOMPARE(files[0], names[0]);
                QCOMPARE(readBytes(kept), QByteArray("mine 0"));
                return;
            }
            QVERIFY2(
                QRegularExpression(
                    QStringLiteral("^导入记录包 \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d$"))
                    .match(files[0])
                    .hasMatch(),
                qPrintable(files[0]));
            const QList<QByteArray> info =
                readBytes(trash.folder() + "/info/" + files[0] + ".trashinfo").split('\n');
            QCOMPARE(info.value(0), QByteArray("[Trash Info]"));
            QCOMPARE(info.value(1),
                     "Path=" + QUrl::toPercentEncoding(runFolder + u'/' + files[0], "/"));
            QVERIFY(info.value(2).startsWith("DeletionDate="));
            QCOMPARE(QDir(kept).entryList(QDir::Files), names);
            if (!again) {
                // The user's pictures come back, and their folder goes; the
                // package's go to the trash as a folder of their own.
                QVERIFY(collection.undo().ok());
                const QStringList undone = trashed("/files");
                QCOMPARE(undone.size(), 1);
                QCOMPARE(trashed("/info"), QStringList{undone[0] + ".trashinfo"});
                for (int i = 0; i < replaced; ++i) {
                    QCOMPARE(readBytes(run.file("images/" + names[i])),
                             "mine " + QByteArray::number(i));
                    QCOMPARE(readBytes(trash.folder() + "/files/" + undone[0] + u'/' + names[i]),
                             "new " + QByteArray::number(i));
                }
                continue;
            }
            // Restored as a file manager does: the folder to where its
            // information file says, which then goes.
            const QString restored = QUrl::fromPercentEncoding(info.value(1).mid(qstrlen("Path=")));
            QVERIFY(QDir().rename(kept, restored));
            QVERIFY(QFile::remove(trash.folder() + "/info/" + files[0] + ".trashinfo"));
            for (int i = 0; i < replaced; ++i)
                QCOMPARE(readBytes(restored + u'/' + names[i]), "mine " + QByteArray::number(i));
        }
    }

    // A picture that cannot be moved in when its turn comes (its file went
    // away): what was moved before goes back, the replaced picture too, and
    // neither the book nor the data file changes.
    void pictureThatCannotBeMovedTakesAllBack() {
        Fixture f;
        Collection collection(f.run.path(), nullptr);
        collection.load();
        const auto before = zipfixtures::tree(f.run.path());
        int moves = 0;
        setFileStepHook([&](const char* step) {
            if (qstrcmp(step, "move") == 0 && ++moves == 3)
                QFile::remove(f.package.filePath("z.jpg"));
        });
        const ChangeResult result = collection.importPackage(f.package.path());
        setFileStepHook({});
        QCOMPARE(moves, 3); // a.jpg to the trash, the new a.jpg in, then z.jpg
        QCOMPARE(result.status, Status::PicturesNotStored);
        QCOMPARE(result.error, ENOENT);
        QCOMPARE(zipfixtures::tree(f.run.path()), before);
        QCOMPARE(collection.book().count(), 1);
        QVERIFY(!collection.history()->canUndo());
    }

    // The collection may go while the import asks whether to go on; the
    // pictures and the data file still go back.
    void collectionGoneDuringImport() {
        Fixture f;
        auto collection = std::make_unique<Collection>(f.run.path(), nullptr);
        collection->load();
        const auto before = zipfixtures::tree(f.run.path());
        Collection* raw = collection.get();
        const ChangeResult result = raw->importPackage(f.package.path(), [&](int, int) {
            collection.reset();
            return false;
        });
        QCOMPARE(result.status, Status::Cancelled);
        QCOMPARE(zipfixtures::tree(f.run.path()), before);
    }

    // Work in progress and kept copies carry scratch names (ScratchTag and 6
    // letters); they are no part of a collection, wherever they lie.
    void exportLeavesOutScratchNames() {
        Fixture f;
        for (const char* name : {"a.jpg.corvanel-AbCdEf", "sub/x.jpg.corvanel-QwErTy",
                                 "sub.corvanel-XyZaBc/y.jpg", "a.jpg.corvanel-AbCdE1"})
            writeBytes(f.run.file(QStringLiteral("images/") + name), "kept");
        Collection collection(f.run.path(), nullptr);
        collection.load();
        QTemporaryDir out;
        QVERIFY(collection.exportPackage(out.filePath("p.zip")).ok());
        QCOMPARE(zipfixtures::namesOf(out.filePath("p.zip")),
                 (QList<QByteArray>{"AvatarDate.vrk", "a.jpg", "a.jpg.corvanel-AbCdE1", "sub/"}));
    }
    void importLeavesOutScratchNames() {
        Fixture f;
        writeBytes(f.package.filePath("z.jpg.corvanel-AbCdEf"), "a kept copy from elsewhere");
        Collection collection(f.run.path(), nullptr);
        collection.load();
        QVERIFY(collection.importPackage(f.package.path()).ok());
        QCOMPARE(zipfixtures::tree(f.run.file("images")),
                 (QMap<QString, QByteArray>{{"a.jpg", "new a"}, {"z.jpg", "z"}}));
    }

    // Killed exports leave their scratch files beside the package; the next
    // export there removes them, but not one still being written (locked)
    // nor names that are not its own.
    void exportClearsLeftoversBesideItsTarget() {
        Fixture f;
        Collection collection(f.run.path(), nullptr);
        collection.load();
        QTemporaryDir out;
        const QStringList left{"p.zip.corvanel-AbCdEf", "p.zip.corvanel-QwErTy"};
        const QStringList kept{"p.zip.corvanel-Ab3dEf", "q.zip.corvanel-AbCdEf",
                               "p.zip.corvanel-Locked"};
        for (const QString& name : left + kept)
            QVERIFY(writeBytes(out.filePath(name), "left"));
        QFile writing(out.filePath("p.zip.corvanel-Locked"));
        QVERIFY(writing.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(writing.handle(), LOCK_EX | LOCK_NB), 0);
        QVERIFY(collection.exportPackage(out.filePath("p.zip")).ok());
        QStringList expected = kept + QStringList{"p.zip"};
        expected.sort();
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }

    // The copy of the data file goes into the package and leaves the cache
    // folder again, whatever the outcome.
    void exportResults_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<Status>("status");
        QTest::addColumn<ArchiveResult>("archive");
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::newRow("done") << "done" << Status::Done << ArchiveResult::Done
                              << QList<QByteArray>{"AvatarDate.vrk", "a.jpg"};
        QTest::newRow("stopped") << "stop" << Status::Cancelled << ArchiveResult::Done
                                 << QList<QByteArray>();
        QTest::newRow("no cache folder") << "no cache" << Status::PackageNotWritten
                                         << ArchiveResult::BadArguments << QList<QByteArray>();
        QTest::newRow("data file not copied") << "blocked" << Status::PackageNotWritten
                                              << ArchiveResult::Failed << QList<QByteArray>();
    }
    void exportResults() {
        QFETCH(QString, how);
        QFETCH(Status, status);
        QFETCH(ArchiveResult, archive);
        QFETCH(QList<QByteArray>, names);
        Fixture f;
        if (how == "no cache")
            QVERIFY(QDir(f.run.file("images")).removeRecursively());
        if (how == "blocked")
            QVERIFY(writeBytes(f.run.file("images/AvatarDate.vrk/in the way"), "x"));
        Collection collection(f.run.path(), nullptr);
        collection.load();
        QTemporaryDir out;
        const QString target = out.filePath("p.zip");
        const ChangeResult result =
            collection.exportPackage(target, [&](qint64, qint64) { return how != "stop"; });
        QCOMPARE(result.status, status);
        QCOMPARE(result.done.archive, archive);
        if (names.isEmpty())
            QCOMPARE(
                QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList());
        else
            QCOMPARE(zipfixtures::namesOf(target), names);
        if (how != "blocked")
            QVERIFY(!QFileInfo::exists(f.run.file("images/AvatarDate.vrk")));
    }
};

QTEST_GUILESS_MAIN(TestPackagePictures)
#include "test_packagepictures.moc"
