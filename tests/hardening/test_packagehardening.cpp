// Crash safety of record packages: a writer process is killed at random
// moments while it exports over an existing package, and while it imports a
// package that replaces pictures. The package must stay whole, and no
// picture the user had may be lost, not even after the next start's
// clean-up. Write failures (a full disk, simulated by a file size limit)
// must leave the package, the data file and the cache folder as they were.

#include "core/collection/recordbook.h"
#include "core/formats/ziparchive.h"
#include "packages/recordpackages.h"
#include "support/filesizelimit.h"
#include "support/guisupport.h"
#include "support/killedwriter.h"
#include "support/zipfixtures.h"
#include "text/fileerrors.h"
#include "windows/mainwindow.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using testsupport::readBytes;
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

constexpr int Replaced = 12; // pictures the package replaces
constexpr int Added = 4;     // pictures the package adds

QByteArray packageRecords() {
    QByteArray lines;
    for (int i = 0; i < 60; ++i)
        lines += "r" + QByteArray::number(i) + "|http://example/" + QByteArray::number(i) + "\r\n";
    return lines;
}

// The folders a kill left with the pictures an import replaced.
QStringList asideFolders(const QString& run) {
    return QDir(run)
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)
        .filter(QRegularExpression("^replaced-images\\.corvanel-[A-Za-z]{6}$"));
}

// Every picture the user had is in the cache folder or, when the package's
// replaced it, in a folder of replaced pictures. Gives whether any picture
// was found only there.
bool userPicturesAreThere(const QString& run) {
    bool aside = false;
    const QStringList folders = asideFolders(run);
    for (int i = 0; i < Replaced; ++i) {
        const QString name = "n" + QString::number(i) + ".jpg";
        const QByteArray now = readBytes(run + "/images/" + name);
        if (now == picture("mine", i))
            continue;
        [&] { QCOMPARE(now, picture("new", i)); }();
        if (QTest::currentTestFailed())
            return false;
        bool found = false;
        for (const QString& folder : folders)
            found = found || readBytes(run + '/' + folder + '/' + name) == picture("mine", i);
        [&] { QVERIFY2(found, qPrintable(name + " is lost")); }();
        if (QTest::currentTestFailed())
            return false;
        aside = true;
    }
    [&] { QCOMPARE(readBytes(run + "/images/keep.jpg"), QByteArray("keep")); }();
    return aside;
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
        claimRunDirectory(run.path());
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"pack.zip"});
        const QStringList left =
            QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(left, (QStringList{"AvatarDate.vrk", "images"}));
    }

    // After each kill every picture the user had is still there, in the
    // cache folder or among the replaced pictures, and stays there through
    // the next start's clean-up, which removes the import's scratch files.
    void killedImportLosesNoPicture_data() {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("cache folder in the run directory") << false;
        QTest::newRow("cache folder on another file system") << true;
    }
    void killedImportLosesNoPicture() {
        QFETCH(bool, elsewhere);
        QTemporaryDir outside;
        QMap<QString, QByteArray> files{{"AvatarDate.vrk", packageRecords()}};
        for (int i = 0; i < Replaced; ++i)
            files.insert("n" + QString::number(i) + ".jpg", picture("new", i));
        for (int i = 0; i < Added; ++i)
            files.insert("x" + QString::number(i) + ".jpg", picture("added", i));
        for (auto it = files.begin(); it != files.end(); ++it)
            QVERIFY(writeBytes(outside.filePath("source/" + it.key()), it.value()));
        const QString package = outside.filePath("package.zip");
        QCOMPARE(CompressFolder(outside.filePath("source"), package), ArchiveResult::Done);

        int onlyAside = 0;
        for (int kill = 0; kill < 40; ++kill) {
            testsupport::RunDirectory run;
            QTemporaryDir shm(QStringLiteral("/dev/shm/corvanel-test-XXXXXX"));
            if (elsewhere) {
                if (!shm.isValid())
                    QSKIP("no tmpfs at /dev/shm");
                QVERIFY(QFile::link(shm.path(), run.file("images")));
            }
            QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\n"));
            QVERIFY(writeBytes(run.file("images/keep.jpg"), "keep"));
            for (int i = 0; i < Replaced; ++i)
                QVERIFY(writeBytes(run.file("images/n" + QString::number(i) + ".jpg"),
                                   picture("mine", i)));
            testsupport::runAndKill(QStringLiteral(PACKAGEWRITER_PATH),
                                    {"import", run.path(), package}, m_random, 150000);
            if (QTest::currentTestFailed())
                return;
            const bool aside = userPicturesAreThere(run.path());
            if (QTest::currentTestFailed())
                return;
            // The data file holds the old records, then whole package lines.
            const QByteArray data = readBytes(run.file("AvatarDate.vrk"));
            QVERIFY(data.startsWith("a|ua\r\n"));
            QVERIFY(packageRecords().startsWith(data.mid(6)));
            QVERIFY(data.endsWith("\r\n"));

            claimRunDirectory(run.path());
            QCOMPARE(userPicturesAreThere(run.path()), aside);
            if (QTest::currentTestFailed())
                return;
            onlyAside += aside ? 1 : 0;
            const QStringList left =
                QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            QVERIFY2(left.filter(QRegularExpression("^import")).isEmpty(),
                     qPrintable(left.join(' ')));
            const QStringList cached =
                QDir(run.file("images")).entryList(QDir::Files | QDir::Hidden);
            QVERIFY2(cached.filter(QStringLiteral(".corvanel-")).isEmpty(),
                     qPrintable(cached.join(' ')));
        }
        qInfo("%d of 40 kills left replaced pictures aside", onlyAside);
        QVERIFY(onlyAside > 0);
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
