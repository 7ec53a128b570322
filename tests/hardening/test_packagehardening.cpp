// Crash safety of record packages: a writer process is killed at random
// moments while it exports over an existing package, and while it imports a
// package that replaces pictures. The package must stay whole, and no
// picture the user had may be lost, not even after the next start's
// clean-up. Write failures (a full disk, simulated by a file size limit)
// must leave the package, the data file and the cache folder as they were.

#include "core/collection/recordbook.h"
#include "core/formats/ziparchive.h"
#include "core/storage/filestep.h"
#include "core/storage/trash.h"
#include "packages/recordpackages.h"
#include "support/filesizelimit.h"
#include "support/guisupport.h"
#include "support/killedwriter.h"
#include "support/scratchmount.h"
#include "support/trashoftrial.h"
#include "support/zipfixtures.h"
#include "text/fileerrors.h"
#include "windows/mainwindow.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QUrl>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using testsupport::readBytes;
using testsupport::TrashOfTrial;
using testsupport::writeBytes;

namespace {

// Bytes that deflate cannot shrink, so that packing takes its time.
QByteArray noise(int size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QByteArray picture(const char* version, int i) {
    return QByteArray(version) + QByteArray::number(i) + noise(40000, quint32(i));
}

QByteArray packageRecords(int count = 60) {
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "r" + QByteArray::number(i) + "|http://example/" + QByteArray::number(i) + "\r\n";
    return lines;
}

// The package of a kill trial: its records, the pictures n0, n1, ... that
// replace the user's and x0, x1, ... that it adds.
struct Trial {
    int replaced;
    int added;
    int records;
};
constexpr Trial RandomKills{12, 4, 60};
constexpr Trial EveryStep{3, 2, 4};

// Gives the package's path in `outside`.
QString writePackage(const QTemporaryDir& outside, const Trial& trial) {
    const QString source = outside.filePath("source");
    const QString package = outside.filePath("package.zip");
    QMap<QString, QByteArray> files{{"AvatarDate.vrk", packageRecords(trial.records)}};
    for (int i = 0; i < trial.replaced; ++i)
        files.insert("n" + QString::number(i) + ".jpg", picture("new", i));
    for (int i = 0; i < trial.added; ++i)
        files.insert("x" + QString::number(i) + ".jpg", picture("added", i));
    for (const auto& [name, bytes] : files.asKeyValueRange())
        if (!writeBytes(source + '/' + name, bytes))
            return {};
    return CompressFolder(source, package) == ArchiveResult::Done ? package : QString();
}

// The user's collection before the import: one record, keep.jpg and the
// pictures the package replaces. Gives what a snapshot of it holds.
QMap<QString, QByteArray> prepareUserFiles(const QString& run, const Trial& trial) {
    [&] {
        QVERIFY(writeBytes(run + "/AvatarDate.vrk", "a|ua\r\n"));
        QVERIFY(writeBytes(run + "/images/keep.jpg", "keep"));
        for (int i = 0; i < trial.replaced; ++i)
            QVERIFY(
                writeBytes(run + "/images/n" + QString::number(i) + ".jpg", picture("mine", i)));
    }();
    QMap<QString, QByteArray> files = zipfixtures::tree(run + "/images");
    files.insert("AvatarDate.vrk", readBytes(run + "/AvatarDate.vrk"));
    return files;
}

// 0 when the data file and the cache folder are as `before`, 1 when they
// are as after the import, -1 otherwise (the difference is reported). The
// run directory holds nothing else of ours.
int beforeOrAfter(const QString& run, const QMap<QString, QByteArray>& before, const Trial& trial) {
    QMap<QString, QByteArray> after = before;
    after.insert("AvatarDate.vrk", before.value("AvatarDate.vrk") + packageRecords(trial.records));
    for (int i = 0; i < trial.replaced; ++i)
        after.insert("n" + QString::number(i) + ".jpg", picture("new", i));
    for (int i = 0; i < trial.added; ++i)
        after.insert("x" + QString::number(i) + ".jpg", picture("added", i));
    QMap<QString, QByteArray> now = zipfixtures::tree(run + "/images");
    now.insert("AvatarDate.vrk", readBytes(run + "/AvatarDate.vrk"));
    const QStringList left =
        QDir(run)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
            .filter(QRegularExpression("^(?!AvatarDate\\.vrk$|images$|trash-home$)"));
    [&] { QVERIFY2(left.isEmpty(), qPrintable(left.join(' '))); }();
    if (now == before)
        return 0;
    if (now == after)
        return 1;
    QStringList differences;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (before.value(it.key()) != it.value() && after.value(it.key()) != it.value())
            differences << it.key();
    for (const QString& name : before.keys() + after.keys())
        if (!now.contains(name))
            differences << name + " missing";
    qWarning("neither before nor after: %s (%lld records)", qPrintable(differences.join(", ")),
             qlonglong(parseRecordFile(now.value("AvatarDate.vrk")).size()));
    return -1;
}

// The trash at the top of the file system mounted at `top`, where the
// pictures of a cache folder there go.
QString shmTrash(const QString& top) {
    return top + QStringLiteral("/.Trash-") + QString::number(::getuid());
}

// The trash at the top of `top` goes again with the object when the test
// made it (what the trials put there they take out themselves).
class TrashMadeAtTop {
public:
    explicit TrashMadeAtTop(const QString& top)
        : m_trash(shmTrash(top)), m_there(QFileInfo::exists(m_trash)) {}
    ~TrashMadeAtTop() {
        if (m_there)
            return;
        QDir().rmdir(m_trash + "/files");
        QDir().rmdir(m_trash + "/info");
        QDir().rmdir(m_trash);
    }

private:
    QString m_trash;
    bool m_there;
};

// Each picture of the user's that the package replaced is in the trash,
// alone or in the folder of its step.
bool replacedPicturesAreInTheTrash(const QString& trash, const Trial& trial) {
    QList<QByteArray> trashed;
    for (QDirIterator file(trash + "/files", QDir::Files, QDirIterator::Subdirectories);
         file.hasNext();)
        trashed << readBytes(file.next());
    for (int i = 0; i < trial.replaced; ++i)
        if (!trashed.contains(picture("mine", i)))
            return false;
    return true;
}

// The trash as a file manager reads it: each item in files/ with its
// information file and each information file with its item, and no folder
// of a step's pictures left empty.
bool trashIsWhole(const QString& trash) {
    QStringList items = QDir(trash + "/files").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QStringList infos = QDir(trash + "/info").entryList(QDir::Files);
    for (QString& info : infos)
        info.chop(qsizetype(qstrlen(".trashinfo")));
    items.sort();
    infos.sort();
    return items == infos && std::none_of(items.begin(), items.end(), [&](const QString& item) {
               const QString path = trash + "/files/" + item;
               return QFileInfo(path).isDir() && QDir(path).isEmpty();
           });
}

// Takes out of the trash at the top of the file system of `folder` (the
// cache folder, reached as `cache` through a link) what came from there, so
// that the trials leave nothing in it.
void dropTrashedFrom(const QString& cache, const QString& folder) {
    const QString trash = trash::folderFor(folder);
    if (trash.isEmpty())
        return;
    const QString top = QFileInfo(trash).path();
    const QList<QByteArray> origins{
        "Path=" + QUrl::toPercentEncoding(cache, "/"),
        "Path=" + QUrl::toPercentEncoding(QDir(top).relativeFilePath(folder), "/"),
        "Path=" + QUrl::toPercentEncoding(folder, "/")};
    for (const QString& info : QDir(trash + "/info").entryList(QDir::Files)) {
        const QByteArray text = readBytes(trash + "/info/" + info);
        // The folders of a step's pictures are named after it.
        const bool group = info.startsWith(QStringLiteral("导入记录包 "));
        if (!group && std::none_of(origins.begin(), origins.end(), [&](const QByteArray& origin) {
                return text.contains(origin + '/');
            }))
            continue;
        const QString trashed = trash + "/files/" + info.chopped(qsizetype(qstrlen(".trashinfo")));
        if (group)
            QDir(trashed).removeRecursively();
        else
            QFile::remove(trashed);
        QFile::remove(trash + "/info/" + info);
    }
}

} // namespace

class TestPackageHardening : public QObject {
    Q_OBJECT
private:
    QRandomGenerator m_random{QRandomGenerator::global()->generate()};

private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void init() { desktop::script::enable(); }

    // Each kill leaves the package whole: the old one or one of the new.
    // What a kill leaves beside it carries the scratch tag.
    void killedExportKeepsAWholePackage() {
        QTemporaryDir dir;
        const QString sources[3] = {dir.filePath("old"), dir.filePath("a"), dir.filePath("b")};
        QList<QMap<QString, QByteArray>> versions;
        for (int v = 0; v < 3; ++v) {
            for (int i = 0; i < 10; ++i)
                QVERIFY(writeBytes(sources[v] + "/p" + QString::number(i) + ".bmp",
                                   noise(20000, quint32(v * 100 + i))));
            versions.append(zipfixtures::tree(sources[v]));
        }
        const QString target = dir.filePath("out/pack.zip");
        QVERIFY(QDir().mkpath(dir.filePath("out")));
        QCOMPARE(CompressFolder(sources[0], target), ArchiveResult::Done);
        int seen[3] = {0, 0, 0};
        for (int kill = 0; kill < 40; ++kill) {
            testsupport::runAndKill(QStringLiteral(PACKAGEWRITER_PATH),
                                    {"export", target, sources[1], sources[2]}, m_random, 400000);
            if (QTest::currentTestFailed())
                return;
            QTemporaryDir unpacked;
            QCOMPARE(ExtractArchive(target, unpacked.path()), ArchiveResult::Done);
            const qsizetype version = versions.indexOf(zipfixtures::tree(unpacked.path()));
            QVERIFY2(version >= 0,
                     qPrintable(QStringLiteral("kill %1 left a mixed package").arg(kill)));
            ++seen[version];
        }
        QVERIFY(seen[1] + seen[2] > 0);
        const QStringList strays = QDir(dir.filePath("out"))
                                       .entryList(QDir::Files | QDir::Hidden)
                                       .filter(QRegularExpression("^(?!pack\\.zip$)"));
        qInfo("old package %d times, new ones %d times, %lld scratch files left", seen[0],
              seen[1] + seen[2], qint64(strays.size()));
        for (const QString& stray : strays)
            QVERIFY2(
                QRegularExpression("^pack\\.zip\\.corvanel-[A-Za-z]{6}$").match(stray).hasMatch(),
                qPrintable(stray));
    }

    // A kill during the collection's export leaves nothing in the cache
    // folder, and the next start removes what it left beside the package.
    void killedExportLeavesNothingBehind() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), packageRecords()));
        QMap<QString, QByteArray> pictures;
        for (int i = 0; i < 10; ++i)
            pictures.insert("p" + QString::number(i) + ".bmp", noise(40000, quint32(i)));
        for (auto it = pictures.begin(); it != pictures.end(); ++it)
            QVERIFY(writeBytes(run.file("images/" + it.key()), it.value()));
        QMap<QString, QByteArray> package = pictures;
        package.insert("AvatarDate.vrk", packageRecords());
        QTemporaryDir out;
        const QString target = out.filePath("pack.zip");
        int whole = 0;
        for (int kill = 0; kill < 30; ++kill) {
            testsupport::runAndKill(QStringLiteral(PACKAGEWRITER_PATH),
                                    {"collection-export", run.path(), target}, m_random, 300000);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(zipfixtures::tree(run.file("images")), pictures);
            if (QFileInfo::exists(target)) {
                QTemporaryDir unpacked;
                QCOMPARE(ExtractArchive(target, unpacked.path()), ArchiveResult::Done);
                QCOMPARE(zipfixtures::tree(unpacked.path()), package);
                ++whole;
            }
        }
        QVERIFY(whole > 0);
        claimRunDirectory(run.path(), recoverInterruptedStep);
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"pack.zip"});
        const QStringList left =
            QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(left, (QStringList{"AvatarDate.vrk", "images"}));
    }

    // An import, its undo and its redo, killed at random moments: after the
    // next start the data file and the cache folder are exactly as before
    // the import or exactly as after it, nothing of the step is left in the
    // run directory, and after it every picture the package replaced waits
    // in the trash.
    void killedImportUndoAndRedoLeaveBeforeOrAfter_data() {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("cache folder in the run directory") << false;
        QTest::newRow("cache folder on another file system") << true;
    }
    void killedImportUndoAndRedoLeaveBeforeOrAfter() {
        QFETCH(bool, elsewhere);
        QTemporaryDir outside;
        const QString package = writePackage(outside, RandomKills);
        QVERIFY(!package.isEmpty());
        const TrashMadeAtTop madeAtTop(QStringLiteral("/dev/shm"));
        int seen[2] = {0, 0};
        for (int kill = 0; kill < 40; ++kill) {
            testsupport::RunDirectory run;
            QTemporaryDir shm(QStringLiteral("/dev/shm/corvanel-test-XXXXXX"));
            if (elsewhere) {
                if (!shm.isValid())
                    QSKIP("no tmpfs at /dev/shm");
                QVERIFY(QFile::link(shm.path(), run.file("images")));
            }
            const TrashOfTrial trash(run.file("trash-home"));
            const QMap<QString, QByteArray> before = prepareUserFiles(run.path(), RandomKills);
            testsupport::runAndKill(QStringLiteral(PACKAGEWRITER_PATH),
                                    {"cycle", run.path(), package}, m_random, 30000);
            if (QTest::currentTestFailed())
                return;
            claimRunDirectory(run.path(), recoverInterruptedStep);
            const int state = beforeOrAfter(run.path(), before, RandomKills);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(state >= 0, qPrintable(QStringLiteral("kill %1 left neither").arg(kill)));
            ++seen[state == 1 ? 1 : 0];
            if (state == 1 && !elsewhere)
                QVERIFY(replacedPicturesAreInTheTrash(trash.folder(), RandomKills));
            if (elsewhere)
                dropTrashedFrom(run.file("images"), shm.path());
        }
        qInfo("before the import %d times, after it %d times", seen[0], seen[1]);
        QVERIFY(seen[0] > 0 && seen[1] > 0);
    }

    // A kill at each step of an import, of its undo and of its redo: after
    // the next start the collection is exactly as before the import or as
    // after it, and once a kill has left the step's own outcome, no later
    // one leaves the other. For a kill halfway through the undo, the next
    // start is killed at each of its own steps too, and the start after
    // that settles it alike.
    void killAtEveryStepOfAnImport_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("where");
        for (const char* what : {"import", "undo", "redo"})
            for (const char* where : {"run folder", "other file system", "no trash"})
                QTest::addRow("%s, %s", what, where)
                    << QString::fromLatin1(what) << QString::fromLatin1(where);
    }
    void killAtEveryStepOfAnImport() {
        QFETCH(QString, what);
        QFETCH(QString, where);
        QTemporaryDir outside;
        const QString package = writePackage(outside, EveryStep);
        QVERIFY(!package.isEmpty());
        // The cache folder on another file system: /dev/shm, with its trash
        // at its top, or a tmpfs of the test's own where no trash can be
        // made, so that the kept pictures wait in the run folder.
        std::optional<testsupport::ScratchMount> mount;
        QString elsewhere;
        if (where == "other file system") {
            elsewhere = QStringLiteral("/dev/shm");
            if (!QFileInfo(elsewhere).isDir())
                QSKIP("no tmpfs at /dev/shm");
        } else if (where == "no trash") {
            mount.emplace("tmpfs", 16 * 1024 * 1024);
            if (!mount->ok())
                QSKIP(qPrintable(mount->why()));
            elsewhere = mount->path();
            QVERIFY(writeBytes(shmTrash(elsewhere), "no trash here"));
        }
        const TrashMadeAtTop madeAtTop(QStringLiteral("/dev/shm"));
        // The state the step leaves: after the import, or before it for the
        // undo.
        const int outcome = what == "undo" ? 0 : 1;
        // A kill at step `stop` (none: the step runs to its end), then the
        // next start, killed at its own step `recoverStop` first (-1: not).
        const auto trial = [&](int stop, int recoverStop, std::optional<QByteArray>* stoppedAt) {
            testsupport::RunDirectory run;
            std::optional<QTemporaryDir> images;
            if (!elsewhere.isEmpty()) {
                images.emplace(elsewhere + QStringLiteral("/corvanel-test-XXXXXX"));
                if (!images->isValid() || !QFile::link(images->path(), run.file("images")))
                    return -2;
            }
            const TrashOfTrial trash(run.file("trash-home"), where != "no trash");
            const auto leaveNothing = qScopeGuard([&] {
                if (images)
                    dropTrashedFrom(run.file("images"), images->path());
            });
            const QMap<QString, QByteArray> before = prepareUserFiles(run.path(), EveryStep);
            *stoppedAt =
                testsupport::runToStep(QStringLiteral(PACKAGEWRITER_PATH),
                                       {"step", run.path(), package, what, QString::number(stop)});
            if (recoverStop >= 0 &&
                !testsupport::runToStep(QStringLiteral(PACKAGEWRITER_PATH),
                                        {"recover", run.path(), QString::number(recoverStop)}))
                return -3; // the settling has fewer steps
            claimRunDirectory(run.path(), recoverInterruptedStep);
            if (where == "run folder" && !trashIsWhole(trash.folder()))
                return -4;
            return beforeOrAfter(run.path(), before, EveryStep);
        };
        QStringList steps;
        QList<int> states;
        bool outcomeSeen = false;
        for (int stop = 0;; ++stop) {
            std::optional<QByteArray> step;
            const int state = trial(stop, -1, &step);
            QVERIFY2(state != -2, "no cache folder elsewhere");
            if (QTest::currentTestFailed())
                return;
            const QString where = QStringLiteral("stop %1 (%2)")
                                      .arg(stop)
                                      .arg(step ? QString::fromLatin1(*step) : "finished");
            QVERIFY2(state != -4, qPrintable(where + ": the trash not whole"));
            QVERIFY2(state >= 0, qPrintable(where + ": neither before nor after"));
            QVERIFY2(state == outcome || !outcomeSeen, qPrintable(where + ": back again"));
            outcomeSeen = outcomeSeen || state == outcome;
            if (!step) {
                QCOMPARE(state, outcome);
                break;
            }
            steps << QString::fromLatin1(*step);
            states << state;
        }
        qInfo() << what << "steps:" << steps.join(", ");
        QVERIFY(steps.contains("journal") && steps.contains("data"));
        if (what != "undo")
            return;

        // Halfway through the renames of the undo.
        const qsizetype moves = steps.count("move");
        qsizetype middle = -1;
        for (qsizetype i = 0, seen = 0; i < steps.size() && middle < 0; ++i)
            if (steps[i] == "move" && ++seen == moves / 2 + 1)
                middle = i;
        QVERIFY(middle > 0);
        int recoverySteps = 0;
        for (;; ++recoverySteps) {
            std::optional<QByteArray> step;
            const int state = trial(int(middle), recoverySteps, &step);
            if (state == -3)
                break;
            QVERIFY2(
                state == states[middle],
                qPrintable(QStringLiteral("settling killed at its step %1").arg(recoverySteps)));
        }
        QVERIFY(recoverySteps > 0);
    }

    // A package that cannot be written whole leaves the old one byte for
    // byte, and nothing beside it.
    void exportWriteFailureKeepsOldPackage() {
        QTemporaryDir dir;
        QVERIFY(writeBytes(dir.filePath("old/a.bmp"), "old"));
        const QString target = dir.filePath("out/pack.zip");
        QVERIFY(QDir().mkpath(dir.filePath("out")));
        QCOMPARE(CompressFolder(dir.filePath("old"), target), ArchiveResult::Done);
        const QByteArray old = readBytes(target);
        for (int i = 0; i < 10; ++i)
            QVERIFY(writeBytes(dir.filePath("new/p" + QString::number(i) + ".bmp"),
                               noise(30000, quint32(i))));
        {
            testsupport::FileSizeLimit limit(100000);
            QCOMPARE(CompressFolder(dir.filePath("new"), target), ArchiveResult::Failed);
        }
        QCOMPARE(readBytes(target), old);
        QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"pack.zip"});
    }

    // The data file fills the disk half-way through the records: the book,
    // the data file and the replaced picture are put back, and the message
    // names the data file and the reason.
    void importWriteFailureTakesEverythingBack() {
        testsupport::RunDirectory run;
        QByteArray data;
        for (int i = 0; data.size() < 5000; ++i)
            data += "a" + QByteArray::number(i) + "|http://example/a\r\n";
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), data));
        QVERIFY(writeBytes(run.file("images/r1.jpg"), "mine"));
        QTemporaryDir outside;
        QMap<QString, QByteArray> files{{"AvatarDate.vrk", packageRecords()}, {"r1.jpg", "new"}};
        for (auto it = files.begin(); it != files.end(); ++it)
            QVERIFY(writeBytes(outside.filePath("source/" + it.key()), it.value()));
        QCOMPARE(CompressFolder(outside.filePath("source"), outside.filePath("p.zip")),
                 ArchiveResult::Done);
        MainWindow w;
        const QList<Record> book = w.book().records();
        {
            testsupport::FileSizeLimit limit(6000);
            desktop::script::queueFile(outside.filePath("p.zip"));
            desktop::script::queueAnswer(true);
            testsupport::menuItem(w, "导入记录包")->trigger();
        }
        QCOMPARE(desktop::script::messages().size(), 2);
        QCOMPARE(desktop::script::messages().last().text,
                 dataFileNotSavedMessage(run.file("AvatarDate.vrk"), EFBIG));
        QCOMPARE(w.book().records(), book);
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), data);
        QCOMPARE(zipfixtures::tree(run.file("images")),
                 (QMap<QString, QByteArray>{{"r1.jpg", "mine"}}));
        QCOMPARE(QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"AvatarDate.vrk", "images"}));
    }
};

QTEST_MAIN(TestPackageHardening)
#include "test_packagehardening.moc"
