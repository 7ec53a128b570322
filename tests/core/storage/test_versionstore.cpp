// The versions kept beside a collection: what a version holds and gives
// back, what versions share, thinning, a full disk at each step, and a
// versions folder that others have been at.

#include "core/storage/versionstore.h"
#include "support/filesizelimit.h"
#include "support/lockedfolder.h"
#include "support/testsupport.h"
#include "support/versionfixtures.h"

#include <QDateTime>
#include <QDir>
#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using testsupport::readBytes;
using testsupport::writeBytes;
using versionfixtures::Files;
using Outcome = VersionStore::Kept::Outcome;
using Damage = VersionDamage::Kind;

namespace {

constexpr qint64 Day = 24LL * 3600 * 1000;

struct stat statOf(const QString& path) {
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

ino_t inodeOf(const QString& path) {
    return statOf(path).st_ino;
}

QString only(const std::vector<VersionSummary>& list) {
    return list.size() == 1 ? list.front().name : QString();
}

// Every entry of the versions folder, with what is below it.
QStringList entriesOfVersions(const QString& run) {
    return testsupport::entriesUnder(run + QStringLiteral("/versions"));
}

// A data file of `count` records, record `changed` edited when not -1.
QByteArray bigData(int count, int changed = -1) {
    QByteArray data;
    for (int i = 0; i < count; ++i)
        data += "record" + QByteArray::number(i) +
                "|http://avatar.example.invalid/show?id=" + QByteArray::number(i * 7919) +
                (i == changed ? "&changed" : "") + "\r\n";
    return data;
}

struct Kept {
    QString name;
    VersionManifest manifest;
};

Kept keepOne(VersionStore& store) {
    const VersionStore::Kept kept = store.keep(VersionManifest::Reason::Change);
    [&] { QCOMPARE(int(kept.outcome), int(Outcome::Kept)); }();
    VersionDamage damage;
    auto m = store.manifest(kept.name, &damage);
    [&] { QVERIFY2(m, qPrintable(damage.reason())); }();
    return {kept.name, m ? *m : VersionManifest{}};
}

} // namespace

class TestVersionStore : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        VersionStore::setStepHook({});
        setFileStepHook({});
    }

    // A version gives back exactly the files it was kept from, and a
    // restore keeps the files it replaces: in a version kept first, and
    // the pictures in the trash.
    void restoreGivesBackTheFilesByteForByte() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        VersionStore store(run.path());
        const Kept first = keepOne(store);
        QCOMPARE(first.manifest.records, 3);
        QCOMPARE(first.manifest.pictures.size(), size_t(3));
        QVERIFY(store.check(first.manifest, true).ok());

        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::changedSample()));
        KeptFolder kept(run.path());
        const VersionStore::Restored restored = store.restore(first.name, kept);
        QCOMPARE(int(restored.outcome), int(VersionStore::Restored::Outcome::Restored));
        QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::sample());
        QCOMPARE(restored.dataBefore, versionfixtures::changedSample().data);
        QCOMPARE(restored.dataAfter, versionfixtures::sample().data);

        // The changed files are a version now, the newest.
        const std::vector<VersionSummary> list = store.list();
        QCOMPARE(list.size(), size_t(2));
        QCOMPARE(list.front().name, restored.keptBefore);
        QCOMPARE(int(list.front().reason), int(VersionManifest::Reason::BeforeRestore));
        const VersionStore::Restored back = store.restore(restored.keptBefore, kept);
        QCOMPARE(int(back.outcome), int(VersionStore::Restored::Outcome::Restored));
        QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::changedSample());
        QCOMPARE(store.list().size(), size_t(3));

        // Each picture the restore replaced or removed is in the trash.
        for (const VersionStore::PictureChange& change : restored.pictures) {
            if (change.fileName == "甲.jpg" || change.fileName == "丙.jpg") {
                QVERIFY(change.replaced);
                QCOMPARE(readBytes(change.replaced->path),
                         versionfixtures::changedSample().pictures.value(
                             QFile::decodeName(change.fileName)));
            }
        }
        QCOMPARE(restored.pictures.size(), size_t(3)); // 甲 replaced, 丙 removed, 50% added
        QVERIFY(!QFileInfo::exists(stepJournalIn(run.path())));
    }

    // Files the newest version holds give no new version; a change does.
    void aVersionOnlyWhenTheFilesChanged() {
        testsupport::RunDirectory run;
        VersionStore store(run.path());
        // Nothing there: nothing to keep, and no folder made.
        QCOMPARE(int(store.keep(VersionManifest::Reason::Start).outcome), int(Outcome::Same));
        QVERIFY(!QFileInfo::exists(store.folder()));

        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        const Kept first = keepOne(store);
        const VersionStore::Kept again = store.keep(VersionManifest::Reason::Change);
        QCOMPARE(int(again.outcome), int(Outcome::Same));
        QCOMPARE(again.name, first.name);

        // The same bytes in another file (a folder copied from elsewhere)
        // are the same picture.
        QVERIFY(versionfixtures::replacePicture(run.path(), QStringLiteral("甲.jpg"),
                                                versionfixtures::sample().pictures["甲.jpg"]));
        QCOMPARE(int(store.keep(VersionManifest::Reason::Change).outcome), int(Outcome::Same));

        QVERIFY(versionfixtures::replacePicture(run.path(), QStringLiteral("甲.jpg"), "other"));
        QCOMPARE(int(store.keep(VersionManifest::Reason::Change).outcome), int(Outcome::Kept));
        QVERIFY(writeBytes(run.file("save.ini"), "[Web]\r\ntop=1\r\n"));
        QCOMPARE(int(store.keep(VersionManifest::Reason::Change).outcome), int(Outcome::Kept));
        QVERIFY(QFile::remove(run.file("AvatarDate.vrk")));
        QCOMPARE(int(store.keep(VersionManifest::Reason::Change).outcome), int(Outcome::Kept));
        QCOMPARE(store.list().size(), size_t(4));
        QCOMPARE(store.list().front().records, 0);
    }

    // Only the record pictures of images/ are kept: plain files named
    // "*.jpg", neither links nor scratch files nor other names, nor a file
    // larger than any picture.
    void onlyPicturesAreKept() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("images/a.jpg"), "a"));
        QVERIFY(writeBytes(run.file("images/a.jpg.corvanel-AbCdEf"), "scratch"));
        QVERIFY(writeBytes(run.file("images/AvatarDate.vrk"), "export copy"));
        QVERIFY(writeBytes(run.file("outside.jpg"), "outside"));
        QVERIFY(QFile::link(run.file("outside.jpg"), run.file("images/link.jpg")));
        QVERIFY(QDir().mkpath(run.file("images/folder.jpg")));
        QVERIFY(writeBytes(run.file("images/huge.jpg"), "x"));
        QVERIFY(::truncate(QFile::encodeName(run.file("images/huge.jpg")).constData(),
                           MaxPictureBytes + 1) == 0);
        VersionStore store(run.path());
        const Kept kept = keepOne(store);
        QCOMPARE(kept.manifest.pictures.size(), size_t(1));
        QCOMPARE(kept.manifest.pictures.front().fileName, QByteArray("a.jpg"));
        QVERIFY(!kept.manifest.hasData);
        QVERIFY(!kept.manifest.hasSettings);
    }

    // Versions share what did not change: the pictures are the live files,
    // and of a big data file with one record edited only the piece around
    // it is new.
    void versionsShareWhatDidNotChange() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), bigData(20000)));
        for (int i = 0; i < 20; ++i)
            QVERIFY(writeBytes(run.file(QStringLiteral("images/p%1.jpg").arg(i)),
                               QByteArray(5000, char('a' + i))));
        VersionStore store(run.path());
        const Kept first = keepOne(store);
        QVERIFY(first.manifest.pieces.size() > 10);
        for (int i = 0; i < 20; ++i) {
            const QString name = QStringLiteral("p%1.jpg").arg(i);
            QCOMPARE(
                inodeOf(store.folder() + u'/' + first.name + QStringLiteral("/images/") + name),
                inodeOf(run.file("images/" + name)));
        }

        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), bigData(20000, 12345)));
        QVERIFY(versionfixtures::replacePicture(run.path(), QStringLiteral("p3.jpg"), "new"));
        const Kept second = keepOne(store);
        QCOMPARE(second.manifest.records, 20000);
        int newPieces = 0;
        for (size_t i = 0; i < second.manifest.pieces.size(); ++i) {
            const QString piece = QStringLiteral("/data/%1").arg(i);
            newPieces += statOf(store.folder() + u'/' + second.name + piece).st_nlink == 1;
        }
        QVERIFY2(newPieces >= 1 && newPieces <= 2, qPrintable(QString::number(newPieces)));
        // The old p3 lives on in the first version only; the others are shared.
        QCOMPARE(readBytes(store.folder() + u'/' + first.name + QStringLiteral("/images/p3.jpg")),
                 QByteArray(5000, 'd'));
        QCOMPARE(inodeOf(store.folder() + u'/' + second.name + QStringLiteral("/images/p4.jpg")),
                 inodeOf(run.file("images/p4.jpg")));
        // Counted once: the old p3, the pieces once each, and what each
        // version holds of its own.
        const qint64 size = store.sizeBeyondLive();
        QVERIFY2(size >= 5000 + 20000 * 50 && size < 5000 + 20000 * 50 * 2,
                 qPrintable(QString::number(size)));

        // Each version is whole on its own, whichever goes.
        QCOMPARE(store.thin(QDateTime::currentMSecsSinceEpoch() + 400 * Day,
                            VersionStore::DefaultSizeLimit),
                 1);
        QCOMPARE(only(store.list()), second.name);
        QVERIFY(store.check(second.manifest, true).ok());
    }

    // Where a picture cannot get a second name (the cache folder on another
    // file system), it is copied, and the next version links the copy.
    void copiesWhereNoHardLinkCanBeMade() {
        QTemporaryDir shm(QStringLiteral("/dev/shm/corvanel-test-XXXXXX"));
        if (!shm.isValid())
            QSKIP("no tmpfs at /dev/shm");
        testsupport::RunDirectory run;
        QVERIFY(QFile::link(shm.path(), run.file("images")));
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        VersionStore store(run.path());
        const Kept first = keepOne(store);
        QVERIFY(!first.manifest.pictures.front().linked);
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "x|y\r\n"));
        const Kept second = keepOne(store);
        const QString picture = QStringLiteral("/images/甲.jpg");
        QCOMPARE(inodeOf(store.folder() + u'/' + second.name + picture),
                 inodeOf(store.folder() + u'/' + first.name + picture));
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::changedSample()));
        KeptFolder kept(run.path());
        const VersionStore::Restored restored = store.restore(first.name, kept);
        // What went into the trash at the top of /dev/shm leaves it again.
        for (const VersionStore::PictureChange& change : restored.pictures)
            if (change.replaced) {
                QFile::remove(change.replaced->path);
                QFile::remove(change.replaced->infoFile);
            }
        QCOMPARE(int(restored.outcome), int(VersionStore::Restored::Outcome::Restored));
        QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::sample());
    }

    // Every version of the last day; then the newest of each day for 30
    // days; then the newest of each week for a year; the newest always.
    void thinningByAge_data() {
        QTest::addColumn<QList<qint64>>("ages"); // in hours before now
        QTest::addColumn<QList<bool>>("kept");
        QTest::newRow("all of the last day")
            << QList<qint64>{0, 1, 5, 23} << QList<bool>{true, true, true, true};
        QTest::newRow("one a day after a day: the newest of the day")
            << QList<qint64>{1, 25, 26, 27} << QList<bool>{true, true, false, false};
        QTest::newRow("each day its own")
            << QList<qint64>{1, 49, 73, 97} << QList<bool>{true, true, true, true};
        QTest::newRow("one a week after 30 days")
            << QList<qint64>{1, 24 * 31, 24 * 32, 24 * 33} << QList<bool>{true, true, false, false};
        QTest::newRow("a year at most")
            << QList<qint64>{1, 24 * 300, 24 * 366} << QList<bool>{true, true, false};
        QTest::newRow("the newest even when old")
            << QList<qint64>{24 * 500, 24 * 600} << QList<bool>{true, false};
        QTest::newRow("ahead of now counts as now")
            << QList<qint64>{-5, 1} << QList<bool>{true, true};
    }
    void thinningByAge() {
        QFETCH(QList<qint64>, ages);
        QFETCH(QList<bool>, kept);
        // Noon, so that hours before it stay on the days they name.
        const qint64 now = QDateTime(QDate(2025, 3, 12), QTime(12, 0)).toMSecsSinceEpoch();
        std::vector<qint64> times;
        for (const qint64 age : ages)
            times.push_back(now - age * 3600 * 1000);
        const std::vector<bool> keep = versionsToKeepByAge(times, now);
        QCOMPARE(QList<bool>(keep.begin(), keep.end()), kept);
    }

    // A version's name holds its time in UTC: a local clock that skips that
    // hour (the change to summer time) changes nothing of it. A version
    // without its manifest is listed by the time its name gives.
    void theTimeInANameIsUtc() {
        const QByteArray savedZone = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        ::tzset();
        const auto zoneBack = qScopeGuard([&] {
            if (savedZone.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", savedZone);
            ::tzset();
        });
        testsupport::RunDirectory run;
        VersionStore store(run.path());
        // 02:30 on that day is no time of Berlin's clock.
        const QString skipped = QStringLiteral("version-20260329-023000-000");
        QVERIFY(QDir().mkpath(store.folder() + u'/' + skipped));
        const std::vector<VersionSummary> list = store.list();
        QCOMPARE(list.size(), size_t(1));
        QCOMPARE(list.front().name, skipped);
        QCOMPARE(list.front().time,
                 QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC).toMSecsSinceEpoch());
    }

    // Days begin at local midnight, weeks on Monday.
    void thinningBuckets_data() {
        QTest::addColumn<QDateTime>("newer");
        QTest::addColumn<QDateTime>("older");
        QTest::addColumn<int>("daysLater"); // now, after the newer one
        QTest::addColumn<bool>("bothKept");
        const auto at = [](int month, int day, int hour) {
            return QDateTime(QDate(2025, month, day), QTime(hour, 0));
        };
        QTest::newRow("one day") << at(3, 1, 23) << at(3, 1, 1) << 3 << false;
        QTest::newRow("two days") << at(3, 2, 1) << at(3, 1, 23) << 3 << true;
        QTest::newRow("Sunday and Monday") << at(1, 6, 1) << at(1, 5, 23) << 40 << true;
        QTest::newRow("Monday and Sunday of one week")
            << at(1, 12, 23) << at(1, 6, 1) << 40 << false;
    }
    void thinningBuckets() {
        QFETCH(QDateTime, newer);
        QFETCH(QDateTime, older);
        QFETCH(int, daysLater);
        QFETCH(bool, bothKept);
        const qint64 now = newer.toMSecsSinceEpoch() + daysLater * Day;
        const std::vector<bool> keep =
            versionsToKeepByAge({now, newer.toMSecsSinceEpoch(), older.toMSecsSinceEpoch()}, now);
        QVERIFY(keep[0] && keep[1]);
        QCOMPARE(bool(keep[2]), bothKept);
    }

    // Beyond the size limit the oldest go first, the newest stays; shared
    // files count once.
    void sizeLimitRemovesTheOldest() {
        testsupport::RunDirectory run;
        VersionStore store(run.path());
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(writeBytes(run.file("AvatarDate.vrk"), QByteArray(100000, char('a' + i))));
            names << keepOne(store).name;
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(store.thin(now, VersionStore::DefaultSizeLimit), 0);
        QCOMPARE(store.thin(now, 250000), 1);
        QCOMPARE(store.list().back().name, names[1]);
        QCOMPARE(store.thin(now, 1), 1);
        QCOMPARE(only(store.list()), names[2]);
    }

    // A full disk at any step of keeping leaves no new version and no
    // scratch folder, and the live files as they were.
    void fullDiskWhileKeeping() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        VersionStore store(run.path());
        const Kept first = keepOne(store);
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::changedSample()));
        const QStringList before = entriesOfVersions(run.path());
        QStringList steps;
        for (int failAt = 0;; ++failAt) {
            int seen = 0;
            VersionStore::setStepHook(versionfixtures::failingStep(failAt, &seen, &steps));
            const VersionStore::Kept kept = store.keep(VersionManifest::Reason::Change);
            VersionStore::setStepHook({});
            if (seen <= failAt) {
                QCOMPARE(int(kept.outcome), int(Outcome::Kept));
                break;
            }
            QCOMPARE(int(kept.outcome), int(Outcome::Failed));
            QCOMPARE(kept.error, ENOSPC);
            QCOMPARE(entriesOfVersions(run.path()), before);
            QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::changedSample());
        }
        QVERIFY2(steps.contains("piece") && steps.contains("picture") &&
                     steps.contains("manifest") && steps.contains("publish"),
                 qPrintable(steps.join(' ')));

        // A file size limit stops the write of a piece.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), bigData(2000)));
        {
            testsupport::FileSizeLimit limit(1000);
            const VersionStore::Kept kept = store.keep(VersionManifest::Reason::Change);
            QCOMPARE(int(kept.outcome), int(Outcome::Failed));
            QCOMPARE(kept.error, EFBIG);
        }
        QCOMPARE(store.list().size(), size_t(2));
        QVERIFY(store.list().back().name == first.name);
    }

    // A full disk at any step of a restore puts everything back: at each of
    // the store's own steps, and where its step of files writes (the data
    // file's new content, the journal, a trash information file). Nothing
    // of the restore is left, in images/ or beside the data file.
    void fullDiskWhileRestoring_data() {
        QTest::addColumn<QString>("write");
        QTest::addColumn<int>("error");
        QTest::newRow("the store's steps") << QString() << ENOSPC;
        QTest::newRow("stage") << "stage" << EFBIG;
        QTest::newRow("journal") << "journal" << EFBIG;
        QTest::newRow("create") << "create" << EFBIG;
    }
    void fullDiskWhileRestoring() {
        QFETCH(QString, write);
        QFETCH(int, error);
        QStringList steps;
        for (int failAt = 0;; ++failAt) {
            testsupport::RunDirectory run;
            QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
            VersionStore store(run.path());
            const Kept first = keepOne(store);
            QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::changedSample()));
            const QStringList entries = QDir(run.path()).entryList(QDir::AllEntries | QDir::Hidden);
            int seen = 0;
            std::optional<testsupport::FileSizeLimit> full;
            if (write.isEmpty())
                VersionStore::setStepHook(versionfixtures::failingStep(failAt, &seen, &steps));
            else
                setFileStepHook([&](const char* step) {
                    if (write == QLatin1String(step))
                        full.emplace(4);
                });
            KeptFolder kept(run.path());
            const VersionStore::Restored restored = store.restore(first.name, kept);
            full.reset();
            VersionStore::setStepHook({});
            setFileStepHook({});
            if (write.isEmpty() && seen <= failAt) {
                QCOMPARE(int(restored.outcome), int(VersionStore::Restored::Outcome::Restored));
                QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::sample());
                break;
            }
            QVERIFY(restored.outcome == VersionStore::Restored::Outcome::Failed ||
                    restored.outcome == VersionStore::Restored::Outcome::NotKept);
            QCOMPARE(restored.error, error);
            QVERIFY(restored.pictures.empty());
            QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::changedSample());
            QCOMPARE(QDir(run.path()).entryList(QDir::AllEntries | QDir::Hidden), entries);
            if (!write.isEmpty()) {
                // The information file of the first picture that goes to
                // the trash.
                if (write == "create")
                    QVERIFY2(restored.file.contains("/info/丙") &&
                                 restored.file.endsWith(".jpg.trashinfo"),
                             qPrintable(restored.file));
                else
                    QCOMPARE(restored.file, write == "stage" ? run.file("AvatarDate.vrk")
                                                             : stepJournalIn(run.path()));
                return;
            }
        }
        for (const char* expected : {"piece", "publish", "stage picture", "stage settings"})
            QVERIFY2(steps.contains(expected), qPrintable(steps.join(' ')));
    }

    // A full disk while thinning leaves each version whole or hidden.
    void fullDiskWhileThinning() {
        testsupport::RunDirectory run;
        VersionStore store(run.path());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(writeBytes(run.file("AvatarDate.vrk"), QByteArray(1000, char('a' + i))));
            keepOne(store);
        }
        for (const char* failing : {"hide", "remove"}) {
            VersionStore::setStepHook(
                [failing](const char* step) { return std::strcmp(step, failing) != 0; });
            store.thin(QDateTime::currentMSecsSinceEpoch() + 400 * Day, 1);
            VersionStore::setStepHook({});
            for (const VersionSummary& summary : store.list()) {
                const auto m = store.manifest(summary.name, nullptr);
                QVERIFY(m && store.check(*m, true).ok());
            }
        }
        QCOMPARE(store.list().size(), size_t(1));
        // What a failed removal left hidden goes at the next change.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "changed"));
        keepOne(store);
        for (const QString& entry :
             QDir(store.folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            QVERIFY2(!entry.contains(QStringLiteral(".corvanel-")), qPrintable(entry));
    }

    // A damaged version says why, is never restored and changes nothing.
    void damagedVersionsAreNotRestored_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("file");
        QTest::newRow("manifest cut") << "cut manifest" << int(Damage::Cut) << "manifest";
        QTest::newRow("manifest changed")
            << "flip manifest" << int(Damage::BadChecksum) << "manifest";
        QTest::newRow("manifest gone") << "remove manifest" << int(Damage::NoManifest) << "";
        QTest::newRow("picture changed")
            << "flip picture" << int(Damage::BadChecksum) << "images/甲.jpg";
        QTest::newRow("picture gone")
            << "remove picture" << int(Damage::MissingFile) << "images/甲.jpg";
        QTest::newRow("picture a link")
            << "link picture" << int(Damage::MissingFile) << "images/甲.jpg";
        QTest::newRow("picture a pipe")
            << "pipe picture" << int(Damage::MissingFile) << "images/甲.jpg";
        QTest::newRow("piece changed") << "flip piece" << int(Damage::BadChecksum) << "data/0";
        QTest::newRow("piece cut") << "cut piece" << int(Damage::BadChecksum) << "data/0";
        QTest::newRow("save.ini gone")
            << "remove settings" << int(Damage::MissingFile) << "save.ini";
        QTest::newRow("manifest huge") << "huge manifest" << int(Damage::TooLarge) << "manifest";
        // A manifest signed again by someone who knows how: sparse files of
        // the sizes it names are never read whole.
        QTest::newRow("piece huge") << "huge piece" << int(Damage::TooLarge) << "data";
        QTest::newRow("picture huge") << "huge picture" << int(Damage::TooLarge) << "images/甲.jpg";
        QTest::newRow("save.ini huge") << "huge settings" << int(Damage::TooLarge) << "save.ini";
    }
    void damagedVersionsAreNotRestored() {
        QFETCH(QString, what);
        QFETCH(int, kind);
        QFETCH(QString, file);
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        VersionStore store(run.path());
        const Kept first = keepOne(store);
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::changedSample()));
        const QString folder = store.folder() + u'/' + first.name + u'/';
        const QString picture = folder + QStringLiteral("images/甲.jpg");
        // Writing in place into a version changes the live picture too when
        // they share the file: the live one was replaced above.
        const auto flip = [](const QString& path, qint64 at) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(at);
            char c = 0;
            f.getChar(&c);
            f.seek(at);
            f.putChar(char(c ^ 1));
        };
        if (what == "cut manifest") {
            QVERIFY(::truncate(QFile::encodeName(folder + "manifest").constData(), 200) == 0);
        } else if (what == "flip manifest") {
            flip(folder + "manifest", 30);
        } else if (what == "remove manifest") {
            QVERIFY(QFile::remove(folder + "manifest"));
        } else if (what == "flip picture") {
            flip(picture, 100);
        } else if (what == "remove picture") {
            QVERIFY(QFile::remove(picture));
        } else if (what == "link picture") {
            QVERIFY(QFile::remove(picture));
            QVERIFY(QFile::link(run.file("images/乙 二.jpg"), picture));
        } else if (what == "pipe picture") {
            QVERIFY(QFile::remove(picture));
            QCOMPARE(::mkfifo(QFile::encodeName(picture).constData(), 0600), 0);
        } else if (what == "flip piece") {
            flip(folder + "data/0", 3);
        } else if (what == "cut piece") {
            QVERIFY(::truncate(QFile::encodeName(folder + "data/0").constData(), 4) == 0);
        } else if (what == "remove settings") {
            QVERIFY(QFile::remove(folder + "save.ini"));
        } else if (what == "huge manifest") {
            QVERIFY(::truncate(QFile::encodeName(folder + "manifest").constData(),
                               MaxManifestBytes + 1) == 0);
        } else if (what.startsWith("huge ")) {
            // The file made huge (sparse), the manifest saying so.
            constexpr qint64 Huge = 64LL << 30;
            const QString file = what == "huge piece"     ? folder + "data/0"
                                 : what == "huge picture" ? picture
                                                          : folder + "save.ini";
            const qint64 size = QFileInfo(file).size();
            QVERIFY(::truncate(QFile::encodeName(file).constData(), Huge) == 0);
            QByteArray text = readBytes(folder + "manifest");
            text.truncate(text.lastIndexOf("end "));
            const QByteArray key = what == "huge piece"     ? "\npiece "
                                   : what == "huge picture" ? "\npicture "
                                                            : "\nsettings ";
            const qsizetype at = text.indexOf(key + QByteArray::number(size) + ' ');
            QVERIFY(at >= 0);
            text.replace(at + key.size(), QByteArray::number(size).size(),
                         QByteArray::number(Huge));
            if (what == "huge piece")
                text.replace("\ndata " + QByteArray::number(versionfixtures::sample().data->size()),
                             "\ndata " + QByteArray::number(
                                             Huge - size + versionfixtures::sample().data->size()));
            text += "end " + QByteArray::number(versionChecksum(text), 16).rightJustified(8, '0') +
                    '\n';
            QVERIFY(writeBytes(folder + "manifest", text));
        }
        VersionDamage damage;
        const auto m = store.manifest(first.name, &damage);
        if (m)
            damage = store.check(*m, true);
        QCOMPARE(int(damage.kind), kind);
        QCOMPARE(damage.file, file);
        QVERIFY(!damage.reason().isEmpty());

        KeptFolder kept(run.path());
        const VersionStore::Restored restored = store.restore(first.name, kept);
        QCOMPARE(int(restored.outcome), int(VersionStore::Restored::Outcome::Damaged));
        QCOMPARE(int(restored.damage.kind), kind);
        QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::changedSample());
        QCOMPARE(store.list().size(), size_t(1)); // nothing kept for a restore not done
    }

    // What others put into the versions folder is left alone and never
    // followed: names that are not ours, and links of our names.
    void hostileVersionsFolder() {
        testsupport::RunDirectory run;
        QTemporaryDir elsewhere;
        QVERIFY(versionfixtures::putFiles(elsewhere.path(), versionfixtures::changedSample()));
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        VersionStore store(run.path());
        const Kept kept = keepOne(store);
        // Another folder's version linked in under a name of ours.
        VersionStore other(elsewhere.path());
        const Kept foreign = keepOne(other);
        const QString linked = QStringLiteral("version-20990101-000000-000");
        QVERIFY(QFile::link(other.folder() + u'/' + foreign.name, store.folder() + u'/' + linked));
        for (const char* name : {"notes.txt", "version-1", "version-20250101-000000-000.bak"})
            QVERIFY(writeBytes(store.folder() + u'/' + QLatin1String(name), "mine"));
        QVERIFY(QDir().mkpath(store.folder() + QStringLiteral("/my folder")));
        QVERIFY(
            writeBytes(store.folder() + QStringLiteral("/version-20990101-000000-001"), "a file"));

        QCOMPARE(only(store.list()), kept.name);
        KeptFolder keptFolder(run.path());
        QCOMPARE(int(store.restore(linked, keptFolder).outcome),
                 int(VersionStore::Restored::Outcome::Damaged));
        QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::sample());
        // Keeping and thinning leave all that as it is.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "z|z\r\n"));
        keepOne(store);
        store.thin(QDateTime::currentMSecsSinceEpoch() + 400 * Day, 1);
        for (const char* name : {"notes.txt", "version-1", "version-20250101-000000-000.bak",
                                 "my folder", "version-20990101-000000-001"})
            QVERIFY2(QFileInfo::exists(store.folder() + u'/' + QLatin1String(name)), name);
        QVERIFY(QFileInfo(store.folder() + u'/' + linked).isSymLink());
        QVERIFY(other.check(foreign.manifest, true).ok());

        // A manifest that names a picture outside images/ does not parse,
        // even with its checksum right.
        const QString folder = store.folder() + u'/' + store.list().front().name;
        QByteArray text = readBytes(folder + QStringLiteral("/manifest"));
        const qsizetype end = text.lastIndexOf("end ");
        text = text.left(end);
        text.replace("pictures 3\n", "pictures 4\n");
        text += "picture 3 00000000 1 1 1 l ../x.jpg\n";
        text +=
            "end " + QByteArray::number(versionChecksum(text), 16).rightJustified(8, '0') + '\n';
        QVERIFY(writeBytes(folder + QStringLiteral("/manifest"), text));
        VersionDamage damage;
        QVERIFY(!store.manifest(store.list().front().name, &damage));
        QVERIFY(!damage.ok());
    }

    // A versions folder that is a link is not used.
    void versionsFolderThatIsALink() {
        testsupport::RunDirectory run;
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), run.file("versions")));
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        VersionStore store(run.path());
        const VersionStore::Kept kept = store.keep(VersionManifest::Reason::Change);
        QCOMPARE(int(kept.outcome), int(Outcome::Failed));
        QCOMPARE(kept.error, ELOOP);
        QVERIFY(store.list().empty());
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
                 0);
    }

    // A run folder that takes no new files keeps no version, and says why.
    void readOnlyRunFolder() {
        testsupport::RunDirectory run;
        QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        VersionStore store(run.path());
        const VersionStore::Kept kept = store.keep(VersionManifest::Reason::Start);
        QCOMPARE(int(kept.outcome), int(Outcome::Failed));
        QVERIFY(kept.error == EACCES || kept.error == EPERM);
    }
};

QTEST_GUILESS_MAIN(TestVersionStore)
#include "test_versionstore.moc"
