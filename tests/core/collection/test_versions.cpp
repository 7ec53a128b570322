// Versions at the collection's level: a restore is one step of the history
// that undo takes back byte for byte, the keeper's schedule, a version that
// never mixes two states, and what a version differs in from the
// collection now.

#include "core/collection/collection.h"
#include "core/collection/versions.h"
#include "core/storage/versionstore.h"
#include "support/filesizelimit.h"
#include "support/lockedfolder.h"
#include "support/testsupport.h"
#include "support/trashoftrial.h"
#include "support/versionfixtures.h"

#include <QImage>
#include <QSignalSpy>
#include <QThread>
#include <QUndoStack>
#include <QtTest>

#include <atomic>
#include <thread>

using testsupport::g;
using testsupport::writeBytes;
using versionfixtures::Files;
using versionfixtures::keep;
using Status = ChangeError::Status;

namespace {

QList<Record> recordsOf(const Files& files) {
    return parseRecordFile(files.data.value_or(QByteArray()));
}

// A few changes through the collection, as the windows make them.
void changeThroughTheCollection(Collection& c) {
    QVERIFY(c.edit(0, g("甲"), "http://a.example/edited", false).ok());
    QVERIFY(c.remove(2).ok());
    QVERIFY(c.add(g("丁"), "http://a.example/d").ok());
    QVERIFY(c.saveCapture(g("丁"), "BM a capture").ok());
    QVERIFY(c.setPageOffset(true, "99").ok());
}

// The sample kept as a version, then changed through the collection.
struct ChangedSinceAVersion {
    testsupport::RunDirectory run;
    QString version;
    Collection collection{run.path(), nullptr};
    Files changed;
    ChangedSinceAVersion() {
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        version = keep(run.path());
        collection.load();
        changeThroughTheCollection(collection);
        changed = versionfixtures::filesOf(run.path());
    }
};

std::vector<VersionSummary> versionsOf(const QString& run) {
    return VersionStore(run).list();
}

} // namespace

class TestVersions : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        VersionStore::setStepHook({});
        setFileStepHook({});
    }

    // A restore is one step: undo gives back the files as they were before
    // it, byte for byte, redo the version again; the book follows.
    void restoreIsOneStepThatUndoTakesBack() {
        ChangedSinceAVersion fixture;
        const testsupport::RunDirectory& run = fixture.run;
        const QString& version = fixture.version;
        Collection& c = fixture.collection;
        const Files& changed = fixture.changed;
        QVERIFY(!(changed == versionfixtures::sample()));
        const int steps = c.history()->count();
        c.select(1);
        QSignalSpy records(&c, &Collection::recordsChanged);

        const ChangeResult restored = c.restoreVersion(version);
        QVERIFY2(restored.ok(), qPrintable(restoreNotDoneMessage(restored)));
        QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::sample());
        QCOMPARE(c.book().records(), recordsOf(versionfixtures::sample()));
        QCOMPARE(c.book().selectedIndex(), -1);
        QVERIFY(records.count() >= 1);
        QCOMPARE(c.history()->count(), steps + 1);
        QCOMPARE(c.history()->undoText(), QStringLiteral("恢复以前的版本"));

        QVERIFY(c.undo().ok());
        QCOMPARE(versionfixtures::filesOf(run.path()), changed);
        QCOMPARE(c.book().records(), recordsOf(changed));
        QCOMPARE(c.book().selectedIndex(), 1);
        QVERIFY(c.redo().ok());
        QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::sample());
        // And the steps before it still come back as they were made (the
        // page offset is no step).
        QVERIFY(c.undo().ok());
        for (int i = 0; i < steps; ++i)
            QVERIFY(c.undo().ok());
        Files first = versionfixtures::sample();
        first.settings = changed.settings;
        QCOMPARE(versionfixtures::filesOf(run.path()), first);
    }

    // Undo and redo of a restore never write over another program's change
    // of the data file: they refuse, and nothing changes.
    void undoAndRedoRefuseOverAnotherProgramsChange_data() {
        QTest::addColumn<bool>("redo");
        QTest::newRow("undo") << false;
        QTest::newRow("redo") << true;
    }
    void undoAndRedoRefuseOverAnotherProgramsChange() {
        QFETCH(bool, redo);
        ChangedSinceAVersion fixture;
        Collection& c = fixture.collection;
        QVERIFY(c.restoreVersion(fixture.version).ok());
        if (redo)
            QVERIFY(c.undo().ok());
        QVERIFY(writeBytes(fixture.run.file("AvatarDate.vrk"), g("别的程序|http://x\r\n")));
        const Files before = versionfixtures::filesOf(fixture.run.path());
        const int index = c.history()->index();
        const ChangeResult result = redo ? c.redo() : c.undo();
        QCOMPARE(int(result.status), int(Status::DataFileChanged));
        QCOMPARE(result.stepText, QStringLiteral("恢复以前的版本"));
        QCOMPARE(versionfixtures::filesOf(fixture.run.path()), before);
        QCOMPARE(c.history()->index(), index);
    }

    // With progress asked for, the undo and redo of a restore do their file
    // work on a thread of their own while the progress is asked; told to
    // stop, they leave the files, the book and the history as they were,
    // without a word.
    void undoAndRedoOfARestoreOffTheLoop_data() {
        QTest::addColumn<bool>("redo");
        QTest::addColumn<bool>("stop");
        QTest::newRow("undo") << false << false;
        QTest::newRow("undo stopped") << false << true;
        QTest::newRow("redo") << true << false;
        QTest::newRow("redo stopped") << true << true;
    }
    void undoAndRedoOfARestoreOffTheLoop() {
        QFETCH(bool, redo);
        QFETCH(bool, stop);
        ChangedSinceAVersion fixture;
        Collection& c = fixture.collection;
        QVERIFY(c.restoreVersion(fixture.version).ok());
        if (redo)
            QVERIFY(c.undo().ok());
        const Files before = versionfixtures::filesOf(fixture.run.path());
        const QList<Record> book = c.book().records();
        const int index = c.history()->index();
        std::atomic<bool> onTheLoop{false};
        std::atomic<int> moves{0};
        setFileStepHook([&](const char* step) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                onTheLoop = true;
            if (std::strcmp(step, "move") == 0) {
                ++moves;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        qint64 lastTotal = 0;
        int asked = 0;
        const auto carryOn = [&](qint64, qint64 total) {
            ++asked;
            lastTotal = total;
            return !(stop && moves > 1);
        };
        const ChangeResult result = redo ? c.redo(carryOn) : c.undo(carryOn);
        setFileStepHook({});
        QVERIFY(!onTheLoop);
        QVERIFY(asked > 1);
        QVERIFY(lastTotal > 0);
        if (stop) {
            QCOMPARE(int(result.status), int(Status::Cancelled));
            QVERIFY(result.message().isEmpty());
            QCOMPARE(versionfixtures::filesOf(fixture.run.path()), before);
            QCOMPARE(c.book().records(), book);
            QCOMPARE(c.history()->index(), index);
            return;
        }
        QVERIFY(result.ok());
        QCOMPARE(versionfixtures::filesOf(fixture.run.path()),
                 redo ? versionfixtures::sample() : fixture.changed);
        QCOMPARE(c.book().records(), recordsOf(redo ? versionfixtures::sample() : fixture.changed));
        QCOMPARE(c.history()->index(), redo ? index + 1 : index - 1);
    }

    // Where no trash serves, the pictures a restore replaced wait in the
    // collection's kept folder, never in images/, for as long as the
    // collection (and so the step) lives; undo brings them back from there.
    void withoutATrashReplacedPicturesWaitInTheKeptFolder() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        const QString version = keep(run.path());
        const Files changed = versionfixtures::changedSample();
        QVERIFY(versionfixtures::putFiles(run.path(), changed));
        const testsupport::TrashOfTrial noTrash(run.file("no-trash"), false);
        const auto keptFolders = [&run] {
            return QDir(run.path()).entryList({"kept-images*"}, QDir::Dirs | QDir::Hidden);
        };
        {
            Collection c(run.path(), nullptr);
            c.load();
            QVERIFY(c.restoreVersion(version).ok());
            QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::sample());
            QCOMPARE(keptFolders().size(), 1);
            QCOMPARE(testsupport::readBytes(run.file(keptFolders().front() + "/丙.jpg")),
                     changed.pictures.value("丙.jpg"));
            QVERIFY(c.undo().ok());
            QCOMPARE(versionfixtures::filesOf(run.path()), changed);
            QVERIFY(c.redo().ok());
            QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::sample());
        }
        QVERIFY(keptFolders().isEmpty());
    }

    // Hard links share the file with the live picture: every way the
    // program replaces, renames or removes a picture leaves the version's
    // picture as it was kept.
    void aVersionKeepsItsPicturesWhateverChangesThem_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("capture") << "capture";
        QTest::newRow("picture imported") << "import";
        QTest::newRow("package imported") << "package";
        QTest::newRow("record renamed") << "rename";
        QTest::newRow("record deleted") << "delete";
        QTest::newRow("picture deleted") << "delete picture";
        QTest::newRow("undone and redone") << "undo";
    }
    void aVersionKeepsItsPicturesWhateverChangesThem() {
        QFETCH(QString, change);
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        const QString version = keep(run.path());
        Collection c(run.path(), nullptr);
        c.load();
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(run.file("source.png")));
        if (change == "capture") {
            QVERIFY(c.saveCapture(g("甲"), "BM another").ok());
        } else if (change == "import") {
            QVERIFY(c.importPicture(g("甲"), run.file("source.png")).ok());
        } else if (change == "package") {
            QVERIFY(writeBytes(run.file("unpacked/甲.jpg"), "from a package"));
            QVERIFY(writeBytes(run.file("unpacked/AvatarDate.vrk"), g("甲|p\r\n")));
            QVERIFY(c.importPackage(run.file("unpacked")).ok());
        } else if (change == "rename") {
            QVERIFY(c.edit(0, g("新甲"), "http://a.example/1", false).ok());
            QVERIFY(c.saveCapture(g("新甲"), "BM renamed").ok());
        } else if (change == "delete") {
            QVERIFY(c.remove(0).ok());
        } else if (change == "delete picture") {
            QVERIFY(c.deletePicture(g("甲")).ok());
        } else if (change == "undo") {
            QVERIFY(c.saveCapture(g("甲"), "BM another").ok());
            QVERIFY(c.undo().ok());
            QVERIFY(c.redo().ok());
        }
        const VersionStore store(run.path());
        const auto m = store.manifest(version, nullptr);
        QVERIFY(m);
        QVERIFY(store.check(*m, true).ok());
        QCOMPARE(testsupport::readBytes(store.folder() + u'/' + version +
                                        QStringLiteral("/images/甲.jpg")),
                 versionfixtures::sample().pictures[QStringLiteral("甲.jpg")]);
    }

    // A record package holds the cache folder only, never the versions.
    void packagesLeaveTheVersionsOut() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        keep(run.path());
        Collection c(run.path(), nullptr);
        c.load();
        QTemporaryDir out;
        QVERIFY(c.exportPackage(out.filePath("p.zip")).ok());
        QCOMPARE(ExtractArchive(out.filePath("p.zip"), out.filePath("unpacked")),
                 ArchiveResult::Done);
        QStringList names = QDir(out.filePath("unpacked"))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(names, (QStringList{"50%.jpg", "AvatarDate.vrk", "乙 二.jpg", "甲.jpg"}));
    }

    // A damaged version changes nothing and says why; so does a restore
    // that fails half-way, which is rolled back.
    void restoreNotDone_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged")
            << "damage" << int(Status::VersionDamaged)
            << QStringLiteral("这个版本已损坏（文件“images/50%.jpg”校验不符），不能恢复。");
        QTest::newRow("data file not written")
            << "data file" << int(Status::DataFileNotSaved)
            << QStringLiteral(
                   "无法恢复：文件“@/AvatarDate.vrk”不能写入：磁盘空间不足。\r\n一切保持原样。");
        QTest::newRow("save.ini not written")
            << "stage settings" << int(Status::SettingNotSaved)
            << QStringLiteral(
                   "无法恢复：文件“@/save.ini”不能写入：磁盘空间不足。\r\n一切保持原样。");
        QTest::newRow("picture not placed") << "stage picture" << int(Status::PictureFailed)
                                            << QStringLiteral("无法恢复：文件“@/images/");
        QTest::newRow("version of now not kept")
            << "folder" << int(Status::VersionNotKept)
            << QStringLiteral(
                   "无法恢复：现在的内容不能先保存为一个版本：磁盘空间不足。\r\n一切保持原样。");
    }
    void restoreNotDone() {
        QFETCH(QString, what);
        QFETCH(int, status);
        QFETCH(QString, message);
        ChangedSinceAVersion fixture;
        const testsupport::RunDirectory& run = fixture.run;
        const QString& version = fixture.version;
        Collection& c = fixture.collection;
        const Files& changed = fixture.changed;
        const QList<Record> book = c.book().records();
        const int steps = c.history()->count();
        std::optional<testsupport::FileSizeLimit> full;
        if (what == "damage") {
            // The picture of the record removed since: in the version (and
            // the trash) only.
            QFile picture(VersionStore(run.path()).folder() + u'/' + version +
                          QStringLiteral("/images/50%.jpg"));
            QVERIFY(picture.open(QIODevice::ReadWrite));
            picture.write("X");
        } else if (what == "data file") {
            // The disk is full once the data file's new content is written.
            setFileStepHook([&full](const char* step) {
                if (std::strcmp(step, "stage") == 0)
                    full.emplace(4);
            });
        } else {
            VersionStore::setStepHook([what](const char* step) { return what != step; });
        }
        const ChangeResult result = c.restoreVersion(version);
        full.reset();
        QCOMPARE(int(result.status), status);
        QVERIFY2(restoreNotDoneMessage(result).startsWith(
                     QString(message).replace('@', QDir::toNativeSeparators(run.path()))),
                 qPrintable(restoreNotDoneMessage(result)));
        QCOMPARE(versionfixtures::filesOf(run.path()), changed);
        QCOMPARE(c.book().records(), book);
        QCOMPARE(c.history()->count(), steps);
    }

    // A cancel between pictures puts everything back, without a word: while
    // they are staged, and while they are renamed into place.
    void cancelledRestorePutsEverythingBack_data() {
        QTest::addColumn<bool>("renaming");
        QTest::newRow("staging") << false;
        QTest::newRow("renaming") << true;
    }
    void cancelledRestorePutsEverythingBack() {
        QFETCH(bool, renaming);
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        const QString version = keep(run.path());
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::changedSample()));
        Collection c(run.path(), nullptr);
        c.load();
        const QStringList entries = QDir(run.path()).entryList(QDir::AllEntries | QDir::Hidden);
        // Slow pictures, so that the question comes between them; the
        // answer is no once the first one is staged (renamed).
        std::atomic<bool> begun{false};
        const auto slow = [&begun] {
            begun = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        };
        if (renaming)
            setFileStepHook([slow](const char* step) {
                if (std::strcmp(step, "move") == 0)
                    slow();
            });
        else
            VersionStore::setStepHook([slow](const char* step) {
                if (std::strcmp(step, "stage picture") == 0)
                    slow();
                return true;
            });
        const ChangeResult result =
            c.restoreVersion(version, [&begun](qint64, qint64) { return !begun; });
        QCOMPARE(int(result.status), int(Status::Cancelled));
        QVERIFY(restoreNotDoneMessage(result).isEmpty());
        QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::changedSample());
        QCOMPARE(QDir(run.path()).entryList(QDir::AllEntries | QDir::Hidden), entries);
        QCOMPARE(c.history()->count(), 0);
    }

    // While another change is under way (a batch capture's group), a
    // restore waits its turn.
    void noRestoreDuringAnotherChange() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        const QString version = keep(run.path());
        Collection c(run.path(), nullptr);
        c.load();
        c.beginStep(QStringLiteral("批量下载"));
        QCOMPARE(int(c.restoreVersion(version).status), int(Status::Cancelled));
        c.endStep();
    }

    // One version at start when the files differ from the newest, none
    // when they do not.
    void aVersionAtStart() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        for (int start = 0; start < 3; ++start) {
            if (start == 2)
                QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "changed|elsewhere\r\n"));
            Collection c(run.path(), nullptr);
            c.load();
            Versions versions(c);
            QSignalSpy kept(&versions, &Versions::versionKept);
            versions.start();
            QVERIFY(versions.waitUntilIdle());
            QCOMPARE(kept.count(), start == 1 ? 0 : 1);
        }
        const std::vector<VersionSummary> list = versionsOf(run.path());
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(int(list.front().reason), int(VersionManifest::Reason::Start));
        QCOMPARE(list.front().records, 1);
    }

    // After changes, at most one version a gap while they come; the last
    // one holds them all.
    void atMostOneVersionAGap() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        Collection c(run.path(), nullptr);
        c.load();
        Versions versions(c);
        versions.setTiming(1500, 0);
        versions.start();
        QVERIFY(versions.waitUntilIdle());
        QCOMPARE(versionsOf(run.path()).size(), size_t(1));
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 5; ++i) {
            QVERIFY(c.add("r" + QByteArray::number(i), "u").ok());
            QTest::qWait(50);
            QCOMPARE(versionsOf(run.path()).size(), size_t(1));
        }
        QVERIFY(versions.waitUntilIdle());
        QVERIFY(timer.elapsed() >= 1200);
        const std::vector<VersionSummary> list = versionsOf(run.path());
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(list.front().records, 8);
        // A page offset is a change too.
        QVERIFY(c.setPageOffset(false, "3").ok());
        QVERIFY(versions.waitUntilIdle());
        QCOMPARE(versionsOf(run.path()).size(), size_t(3));
    }

    // A change while a version is being written (here: a record removed,
    // with its picture, between the data file and the pictures) is not
    // mixed into it: that version is dropped and one of the new state kept.
    void aVersionHoldsOneState() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        Collection c(run.path(), nullptr);
        c.load();
        std::atomic<int> reached{0};
        std::atomic<bool> release{false};
        VersionStore::setStepHook([&](const char* step) {
            if (std::strcmp(step, "picture") == 0 && reached++ == 0)
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        });
        Versions versions(c);
        versions.setTiming(0, 0);
        versions.start();
        QTRY_VERIFY(reached > 0);
        QVERIFY(c.remove(0).ok()); // 甲 and its picture
        release = true;
        QVERIFY(versions.waitUntilIdle());
        const VersionStore store(run.path());
        const std::vector<VersionSummary> list = store.list();
        QVERIFY(!list.empty());
        for (const VersionSummary& summary : list) {
            const auto m = store.manifest(summary.name, nullptr);
            QVERIFY(m);
            const QByteArray data = *store.dataFile(*m, nullptr);
            const bool hasRecord = data.startsWith(g("甲|"));
            const bool hasPicture = std::any_of(
                m->pictures.begin(), m->pictures.end(),
                [](const VersionManifest::Picture& p) { return p.fileName == "甲.jpg"; });
            QCOMPARE(hasPicture, hasRecord);
        }
        QCOMPARE(list.front().records, 2);
    }

    // No version can be kept (a run folder that takes no new files): said
    // once, and the collection goes on working.
    void saysOnceWhenNoVersionCanBeKept() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        Collection c(run.path(), nullptr);
        c.load();
        Versions versions(c);
        versions.setTiming(0, 0);
        QSignalSpy failed(&versions, &Versions::keepingFailed);
        versions.start();
        QVERIFY(versions.waitUntilIdle());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(c.edit(0, g("甲"), "u" + QByteArray::number(i), false).ok());
            QVERIFY(versions.waitUntilIdle());
        }
        QCOMPARE(failed.count(), 1);
        const int error = failed.front().front().toInt();
        QVERIFY(error == EACCES || error == EPERM);
        QVERIFY(keepingFailedMessage(VersionStore(run.path()).folder(), error)
                    .startsWith(QStringLiteral("无法在“")));
        QCOMPARE(c.book().address(0), QByteArray("u2"));
    }

    // What a version differs in from the collection now, as restoring it
    // would change it.
    void comparedWithNow_data() {
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<QByteArray>("now");
        QTest::addColumn<QList<int>>("counts"); // added, removed, renamed, readdressed
        QTest::addColumn<QStringList>("names");
        const auto lines = [](const char* text) { return g(text); };
        QTest::newRow("same") << lines("a|1\r\nb|2\r\n") << lines("a|1\r\nb|2\r\n")
                              << QList<int>{0, 0, 0, 0} << QStringList{};
        QTest::newRow("order only") << lines("a|1\r\nb|2\r\n") << lines("b|2\r\na|1\r\n")
                                    << QList<int>{0, 0, 0, 0} << QStringList{};
        QTest::newRow("three deleted since")
            << lines("甲|1\r\n乙|2\r\n丙|3\r\n丁|4\r\n") << lines("乙|2\r\n")
            << QList<int>{3, 0, 0, 0} << QStringList{"甲", "丙", "丁"};
        QTest::newRow("more than shown")
            << lines("a|1\r\nb|2\r\nc|3\r\nd|4\r\ne|5\r\n") << lines("") << QList<int>{5, 0, 0, 0}
            << QStringList{"a", "b", "c"};
        QTest::newRow("added since") << lines("a|1\r\n") << lines("a|1\r\nn|9\r\n")
                                     << QList<int>{0, 1, 0, 0} << QStringList{"n"};
        QTest::newRow("renamed since") << lines("旧|1\r\n") << lines("新|1\r\n")
                                       << QList<int>{0, 0, 1, 0} << QStringList{"新→旧"};
        QTest::newRow("address changed since")
            << lines("a|1\r\n") << lines("a|2\r\n") << QList<int>{0, 0, 0, 1} << QStringList{"a"};
        QTest::newRow("a record twice") << lines("a|1\r\na|1\r\n") << lines("a|1\r\n")
                                        << QList<int>{1, 0, 0, 0} << QStringList{"a"};
        QTest::newRow("no data file now")
            << lines("a|1\r\n") << QByteArray() << QList<int>{1, 0, 0, 0} << QStringList{"a"};
    }
    void comparedWithNow() {
        QFETCH(QByteArray, kept);
        QFETCH(QByteArray, now);
        QFETCH(QList<int>, counts);
        QFETCH(QStringList, names);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), kept));
        const QString name = keep(run.path());
        if (now.isNull())
            QVERIFY(QFile::remove(run.file("AvatarDate.vrk")));
        else
            QVERIFY(writeBytes(run.file("AvatarDate.vrk"), now));
        VersionStore store(run.path());
        VersionComparer comparer(store);
        VersionDamage damage;
        const auto difference = comparer.compare(*store.manifest(name, nullptr), &damage);
        QVERIFY(difference);
        QCOMPARE((QList<int>{difference->added, difference->removed, difference->renamed,
                             difference->readdressed}),
                 counts);
        QCOMPARE(difference->addedNames + difference->removedNames + difference->renamedNames +
                     difference->readdressedNames,
                 names);
        QCOMPARE(difference->same(), names.isEmpty());
    }

    // Pictures differ when one side lacks them or their bytes differ; the
    // same bytes in another file are the same picture.
    void picturesComparedWithNow() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        const QString name = keep(run.path());
        QVERIFY(versionfixtures::replacePicture(run.path(), QStringLiteral("乙 二.jpg"),
                                                versionfixtures::sample().pictures["乙 二.jpg"]));
        QVERIFY(versionfixtures::replacePicture(run.path(), QStringLiteral("甲.jpg"), "other"));
        QVERIFY(QFile::remove(run.file("images/50%.jpg")));
        QVERIFY(writeBytes(run.file("images/new.jpg"), "new"));
        VersionStore store(run.path());
        VersionComparer comparer(store);
        const auto difference = comparer.compare(*store.manifest(name, nullptr), nullptr);
        QVERIFY(difference);
        // Each kind counted as what it is: kept only in the version, found
        // only now, on both sides with other bytes.
        QCOMPARE((QList<int>{difference->addedPictures, difference->removedPictures,
                             difference->pictures}),
                 (QList<int>{1, 1, 1}));
        QCOMPARE(difference->addedPictureNames, QStringList{"50%"});
        QCOMPARE(difference->removedPictureNames, QStringList{"new"});
        QCOMPARE(difference->pictureNames, QStringList{"甲"});
        QVERIFY(!difference->same());
        QCOMPARE(difference->added + difference->removed, 0);
    }
};

QTEST_GUILESS_MAIN(TestVersions)
#include "test_versions.moc"
