/*
 * Drives the export and import of record packages, ZIP files that carry AvatarDate.vrk beside the
 * cached pictures, through a MainWindow working in a temporary run directory. A test lays out
 * files, queues the answers the scripted desktop will give, starts the command and then compares
 * the messages with the book, the data file and the file trees. The answers have to be queued
 * before the command starts, because it asks for them while it runs. Failing cases check the
 * message and also that the earlier state is still there. One import is interrupted by closing or
 * deleting its window, which needs a held step and a timer.
 */
#include "core/formats/ziparchive.h"
#include "packages/packageprogress.h"
#include "packages/recordpackages.h"
#include "preview/previewpanel.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/createdentries.h"
#include "support/guisupport.h"
#include "support/heldstep.h"
#include "support/lockedfolder.h"
#include "support/zipfixtures.h"
#include "text/fileerrors.h"
#include "windows/headerpicture.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cerrno>
#include <optional>
#include <unistd.h>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;
using zipfixtures::Entry;

namespace {

// These texts are compared whole, line breaks included, so new wording in the program has to be
// matched here.
const QString Question =
    QStringLiteral("若导入图片已存在，则会被覆盖，同名记录图片指向同一缓存图，是否继续导入？");
const QString ExportDone = QStringLiteral("导出成功！");
const QString ExportFailed = QStringLiteral("导出失败！\r\n*文件名暂不特殊字符或韩语");
const QString BadArguments = QStringLiteral("参数错误！");
const QString Unrecognised =
    QStringLiteral("无法识别文件！\r\n*请检查文件名是否包含特殊字符或韩语");
const QString ImportFailed = QStringLiteral("导入失败！\r\n*文件名暂不特殊字符或韩语");
const QString NotAPackage = QStringLiteral("非记录包文件,无法导入！");
const QString ImportDone = QStringLiteral("导入成功！");
const QString ImportTooLarge = QStringLiteral("导入失败！\r\n*记录包中的文件过大（超过512 MB）");
const QString ImportNoRoom = QStringLiteral("导入失败！\r\n*磁盘空间不足，无法解开记录包");

// A title is put in front only when it differs from the default one. Expected lists of bare texts
// therefore check the titles too: a message "x" titled "T" comes out as "<title T> x" and fails
// the comparison.
QStringList shownTexts() {
    QStringList texts;
    for (const auto& m : desktop::script::messages())
        texts << (m.title == desktop::DefaultTitle ? m.text : "<title " + m.title + "> " + m.text);
    return texts;
}

// The book keeps names as GBK bytes. They are decoded here so that a test can state them as plain
// strings, in book order.
QStringList bookNames(const MainWindow& w) {
    QStringList names;
    for (const Record& r : w.book().records())
        names << gbk::toUnicode(r.name);
    return names;
}

// Exports the current run directory's collection to `target` with the menu
// command, answering the dialog with `target`.
void exportTo(MainWindow& w, const QString& target) {
    // The file answer must be waiting before trigger(), since the command asks for it during that
    // call. An empty target plays the part of a cancelled dialog.
    desktop::script::queueFile(target);
    testsupport::menuItem(w, "导出记录包")->trigger();
}

// Queues the file answer first and the reply to the overwrite question second, then runs the
// command. With an empty package the question is not reached, so the reply goes unused.
void importFrom(MainWindow& w, const QString& package, bool answer = true) {
    desktop::script::queueFile(package);
    desktop::script::queueAnswer(answer);
    testsupport::menuItem(w, "导入记录包")->trigger();
}

// A package as the export writes it, built from a folder of files.
QString makePackage(const QString& where, const QMap<QString, QByteArray>& files) {
    // The keys are paths below the packed folder, so "sub/e.jpg" becomes an entry inside a
    // subfolder. The result is named package.zip each time, so a second call with the same `where`
    // targets the same file. The source folder goes away on return, which leaves the ZIP as the
    // one place the contents can come from.
    QTemporaryDir source;
    for (auto it = files.begin(); it != files.end(); ++it)
        writeBytes(source.path() + "/images/" + it.key(), it.value());
    const QString package = where + "/package.zip";
    CompressFolder(source.path() + "/images", package);
    return package;
}

// Everything in the run directory outside the cache folder and the data file.
QMap<QString, QByteArray> outsideCache(const QString& run) {
    // Tests use this to show that no scratch folder or stray file stays behind: for a run
    // directory holding just the cache and the data file the result is an empty map.
    QMap<QString, QByteArray> all = zipfixtures::tree(run);
    for (auto it = all.begin(); it != all.end();) {
        const QString& key = it.key();
        // The slash in "images/" matters: a sibling such as "images2" is not taken for the cache
        // and stays in the result.
        const bool ours = key == "images" || key.startsWith("images/") || key == "AvatarDate.vrk";
        // erase() already returns the following element, so the loop head has no increment; adding
        // one would skip entries.
        it = ours ? all.erase(it) : std::next(it);
    }
    return all;
}

} // namespace

// Qt Test runs each private slot as a test, and repeats it for every row when a slot of the same
// name with the suffix _data exists. init() comes before each of these runs, so the message list a
// test compares starts empty.
class TestRecordPackages : public QObject {
    Q_OBJECT
private slots:
    // Windows are closed and destroyed inside the tests. Without this, the last one to close would
    // ask the application to quit in the middle of the run.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void init() { desktop::script::enable(); }

    // Exports from one run directory and imports into a second, fresh one. The inner scope
    // destroys the first window and directory, so whatever the second half finds must have come
    // through the ZIP in `out`.
    void exportAndImportRoundTrip() {
        QTemporaryDir out;
        QByteArray data = g("纸娃娃|http://a/1\r\nb|http://b/2\r\n");
        QByteArray picture = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(5000, 'p');
        {
            testsupport::RunDirectory run;
            writeBytes(run.file("AvatarDate.vrk"), data);
            MainWindow w;
            writeBytes(run.file("images/纸娃娃.jpg"), picture);
            writeBytes(run.file("images/b.jpg"), "BM" + QByteArray(4000, 'b'));
            // The chosen path has no extension and is not ASCII; the package is expected at the
            // same path with ".zip" added.
            exportTo(w, out.path() + "/包");
            QCOMPARE(shownTexts(), QStringList{ExportDone});
            const desktop::FileDialog& dialog = desktop::script::fileDialogs().first();
            QCOMPARE(dialog.kind, desktop::FileDialog::Save);
            QCOMPARE(dialog.title, QStringLiteral("导出记录包"));
            QCOMPARE(dialog.filters,
                     (QList<std::pair<QString, QString>>{{"压缩文件（*.zip）", "*.zip"}}));
            QCOMPARE(dialog.initialPath, QString());
            // The record file is in the package, yet no copy of it was put into the cache folder
            // on the way.
            QVERIFY(!QFileInfo::exists(run.file("images/AvatarDate.vrk")));
            // Entry names are compared as raw bytes, so this also fixes the encoding in which the
            // picture names are stored.
            QCOMPARE(zipfixtures::namesOf(out.path() + "/包.zip"),
                     (QList<QByteArray>{"AvatarDate.vrk", "b.jpg", g("纸娃娃.jpg")}));
            // The dialog offers the path it returned last; cancelling writes nothing.
            exportTo(w, QString());
            // The remembered path is the one the dialog returned, without the ".zip" that was
            // added for writing. The message count stays at one because a cancelled dialog shows
            // nothing.
            QCOMPARE(desktop::script::fileDialogs().last().initialPath, out.path() + "/包");
            QCOMPARE(shownTexts().size(), 1);
        }
        // Starts the recorded dialogs and messages afresh, so that first() and the text list below
        // speak of the import alone.
        desktop::script::enable();
        testsupport::RunDirectory run;
        MainWindow w;
        importFrom(w, out.path() + "/包.zip");
        QCOMPARE(shownTexts(), (QStringList{Question, ImportDone}));
        const desktop::FileDialog& dialog = desktop::script::fileDialogs().first();
        QCOMPARE(dialog.kind, desktop::FileDialog::Open);
        QCOMPARE(dialog.title, QStringLiteral("导入记录包"));
        QCOMPARE(dialog.filters,
                 (QList<std::pair<QString, QString>>{{"压缩文件（*.zip）", "*.zip"}}));
        QCOMPARE(bookNames(w), (QStringList{"纸娃娃", "b"}));
        QCOMPARE(w.book().address(0), QByteArray("http://a/1"));
        // With no data file beforehand, the imported one has to match the exported one byte for
        // byte.
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), data);
        QCOMPARE(readBytes(run.file("images/纸娃娃.jpg")), picture);
        QCOMPARE(zipfixtures::tree(run.file("images")).keys(),
                 (QStringList{"b.jpg", "纸娃娃.jpg"}));
        // The scratch folder is gone.
        QCOMPARE(outsideCache(run.path()), (QMap<QString, QByteArray>{}));
        // This import is cancelled at the dialog; it is run just to see which path the dialog
        // offers. Here that is the full name with ".zip", as it was chosen.
        importFrom(w, QString());
        QCOMPARE(desktop::script::fileDialogs().last().initialPath, out.path() + "/包.zip");
    }

    // Only a lower-case ".zip" at the end of the path counts as already there. "pack.ZIP"
    // therefore becomes "pack.ZIP.zip", and in "x.zip/pack" the ending of the folder does not
    // spare the file its own.
    void packagePathNaming_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "pack"
                                      << "pack.zip";
        QTest::newRow(".zip") << "pack.zip"
                              << "pack.zip";
        QTest::newRow(".ZIP") << "pack.ZIP"
                              << "pack.ZIP.zip";
        QTest::newRow(".Zip") << "pack.Zip"
                              << "pack.Zip.zip";
        QTest::newRow("folder named x.zip") << "x.zip/pack"
                                            << "x.zip/pack.zip";
        QTest::newRow("replaces pack.zip") << "old/pack"
                                           << "old/pack.zip";
    }
    void packagePathNaming() {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        testsupport::RunDirectory run;
        MainWindow w;
        writeBytes(run.file("images/a.jpg"), "a");
        QTemporaryDir out;
        // Both the folder and the old file are made for every row, though each serves a single
        // one. The old file is no ZIP at all, so reading its entry names afterwards works only if
        // the export replaced it.
        QDir().mkpath(out.path() + "/x.zip");
        writeBytes(out.path() + "/old/pack.zip", "not this any more");
        exportTo(w, out.path() + '/' + chosen);
        QCOMPARE(shownTexts(), QStringList{ExportDone});
        QCOMPARE(zipfixtures::namesOf(out.path() + '/' + written), QList<QByteArray>{"a.jpg"});
        // The naming function is also called directly with the relative path, which ties the rule
        // to it and not just to the file found on disk.
        QCOMPARE(packagePathFor(chosen), written);
    }

    // An empty cachedName means that the cache folder itself is taken away, the one row with a
    // different message. In the other rows either the target path or the picture name is what the
    // export must refuse.
    void exportFailures_data() {
        QTest::addColumn<QString>("target"); // "@" stands for the run directory
        QTest::addColumn<QString>("cachedName");
        QTest::addColumn<QString>("message");
        QTest::newRow("target inside the cache folder") << "@/images/p"
                                                        << "a.jpg" << ExportFailed;
        QTest::newRow("target name GBK cannot hold") << "@/한"
                                                     << "a.jpg" << ExportFailed;
        QTest::newRow("? in the target") << "@/p?"
                                         << "a.jpg" << ExportFailed;
        QTest::newRow("target folder missing") << "@/none/p"
                                               << "a.jpg" << ExportFailed;
        QTest::newRow("cached name GBK cannot hold") << "@/p"
                                                     << "한.jpg" << ExportFailed;
        QTest::newRow("no cache folder") << "@/p"
                                         << "" << BadArguments;
    }
    void exportFailures() {
        QFETCH(QString, target);
        QFETCH(QString, cachedName);
        QFETCH(QString, message);
        testsupport::RunDirectory run;
        writeBytes(run.file("AvatarDate.vrk"), "a|u\r\n");
        MainWindow w;
        // The folder is removed after the window has been built, so it is the export that meets
        // the missing folder and not the start of the program.
        if (cachedName.isEmpty())
            QVERIFY(QDir(run.file("images")).removeRecursively());
        else
            writeBytes(run.file("images/" + cachedName), "pic");
        // replace() changes `target` in place and returns it, so the call passes the full path.
        exportTo(w, target.replace("@", run.path()));
        QCOMPARE(shownTexts(), QStringList{message});
        // Whatever stopped the export, it must not leave a record copy in the cache folder or
        // touch the data file.
        QVERIFY(!QFileInfo::exists(run.file("images/AvatarDate.vrk")));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), QByteArray("a|u\r\n"));
    }

    // A package that the import would refuse is never written: the export
    // fails before it writes anything and names each picture it cannot carry.
    void exportNamesWhatNoImportTakes() {
        testsupport::RunDirectory run;
        writeBytes(run.file("AvatarDate.vrk"), "a|u\r\nC:x|u\r\n");
        MainWindow w;
        // One name that can be carried and two that cannot: the colon in "C:x.jpg" is legal on
        // this file system, and the last name lies outside GBK.
        for (const char* name : {"a.jpg", "C:x.jpg", "한.jpg"})
            writeBytes(run.file(QString::fromUtf8("images/") + QString::fromUtf8(name)), "pic");
        QTemporaryDir out;
        exportTo(w, out.path() + "/p");
        QCOMPARE(shownTexts(), QStringList{ExportFailed});
        // The details name both refused pictures, one to a line, and leave out a.jpg. A check that
        // stopped at the first bad name would fail here.
        QCOMPARE(desktop::script::messages().at(0).details, QStringLiteral("C:x.jpg\r\n한.jpg"));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{});
    }

    // A package without its record file cannot be imported: when the data
    // file exists but cannot go into the package beside the pictures, the
    // export fails and writes nothing.
    void exportFailsWithoutTheRecordCopy_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("a folder named AvatarDate.vrk in the cache") << "folder";
        QTest::newRow("data file unreadable") << "unreadable";
    }
    void exportFailsWithoutTheRecordCopy() {
        QFETCH(QString, obstacle);
        QTemporaryDir out;
        testsupport::RunDirectory run;
        const QByteArray data = "a|u\r\n";
        writeBytes(run.file("AvatarDate.vrk"), data);
        MainWindow w;
        writeBytes(run.file("images/a.jpg"), "pic");
        if (obstacle == "folder") {
            // The folder takes the very name under which the record file has to stand in the
            // package, beside the pictures.
            QVERIFY(QDir().mkdir(run.file("images/AvatarDate.vrk")));
        } else {
            QFile::setPermissions(run.file("AvatarDate.vrk"), QFileDevice::WriteOwner);
            // Mode bits do not hold back a privileged user. If the file still opens for reading,
            // the obstacle does not exist and the row proves nothing, so it is skipped.
            if (QFile(run.file("AvatarDate.vrk")).open(QIODevice::ReadOnly))
                QSKIP("running with rights that ignore file permissions");
        }
        exportTo(w, out.path() + "/p");
        // Permissions come back before the first comparison: a failing QCOMPARE leaves the
        // function at once, and the data file has to be readable for the check further down.
        QFile::setPermissions(run.file("AvatarDate.vrk"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(shownTexts(), QStringList{ExportFailed});
        QVERIFY(!QFileInfo::exists(out.path() + "/p.zip"));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), data);
        // Asks for a file and not for mere existence, because in the "folder" row the folder of
        // that name is meant to be still there.
        QVERIFY(!QFileInfo(run.file("images/AvatarDate.vrk")).isFile());
        QCOMPARE(readBytes(run.file("images/a.jpg")), QByteArray("pic"));
    }

    // The export writes nothing into the cache folder: one that takes no new
    // files is exported all the same, and the record copy that an earlier
    // export left there is not what goes in.
    void exportFromACacheFolderThatTakesNoNewFiles() {
        QTemporaryDir out;
        testsupport::RunDirectory run;
        writeBytes(run.file("AvatarDate.vrk"), "a|u\r\n");
        MainWindow w;
        writeBytes(run.file("images/a.jpg"), "pic");
        // Differs from the real data file on purpose. Finding "a|u" in the unpacked tree shows
        // that the record came from the run directory and not from this old copy.
        writeBytes(run.file("images/AvatarDate.vrk"), "old|copy\r\n");
        // Declared after `run`, so it is destroyed before the run directory is.
        testsupport::LockedFolder locked(run.file("images"));
        if (!locked.ok())
            QSKIP("the cache folder cannot be locked here");
        exportTo(w, out.path() + "/p");
        QCOMPARE(shownTexts(), QStringList{ExportDone});
        QTemporaryDir unpacked;
        // Unpacked and compared by content, since a listing of names could not tell the old record
        // copy from the current one.
        QCOMPARE(ExtractArchive(out.path() + "/p.zip", unpacked.path()), ArchiveResult::Done);
        QCOMPARE(zipfixtures::tree(unpacked.path()),
                 (QMap<QString, QByteArray>{{"AvatarDate.vrk", "a|u\r\n"}, {"a.jpg", "pic"}}));
    }

    // A failed export leaves a package of the chosen name as it was, and
    // nothing beside it.
    void failedExportKeepsTheOldPackage_data() {
        QTest::addColumn<QString>("target"); // "@" stands for the run directory
        QTest::addColumn<QString>("cachedName");
        QTest::newRow("cached name GBK cannot hold") << "@/out/p"
                                                     << "한.jpg";
        QTest::newRow("target inside the cache folder") << "@/images/p"
                                                        << "a.jpg";
    }
    // Puts a file of the final name in place first, then lets the export fail, once over a picture
    // name and once over the target folder.
    void failedExportKeepsTheOldPackage() {
        QFETCH(QString, target);
        QFETCH(QString, cachedName);
        testsupport::RunDirectory run;
        writeBytes(run.file("AvatarDate.vrk"), "a|u\r\n");
        MainWindow w;
        writeBytes(run.file("images/" + cachedName), "pic");
        target.replace("@", run.path());
        const QByteArray old = "the old package, whole";
        QVERIFY(writeBytes(target + ".zip", old));
        const QString folder = QFileInfo(target).path();
        // Listed after the old package was written. The same list afterwards means that the failed
        // export neither removed that file nor left a partial one next to it.
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        exportTo(w, target);
        QCOMPARE(shownTexts(), QStringList{ExportFailed});
        QCOMPARE(readBytes(target + ".zip"), old);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    // The data file or a picture that cannot be put in place ends the
    // import with a message that says why; the book, the data file and the
    // cache folder are as they were before it.
    void failedImportTakesEverythingBack_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("message");
        QTest::newRow("a folder where a picture goes")
            << "folder"
            << QStringLiteral("导入失败！\r\n*图片无法存入缓存文件夹：同名的文件夹已存在");
        // The message stays empty here because it contains the path of the data file, which is
        // known only once the run directory exists; the test fills it in.
        QTest::newRow("read-only data file") << "read-only" << QString();
    }
    void failedImportTakesEverythingBack() {
        QFETCH(QString, obstacle);
        QFETCH(QString, message);
        testsupport::RunDirectory run;
        writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\n");
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Selects the only record, so that a selection lost or shifted by the failed import would
        // show. The click needs a window on screen, hence the wait above.
        testsupport::clickRow(testsupport::nameList(w), 0);
        writeBytes(run.file("images/a.jpg"), "mine");
        QTemporaryDir out;
        const QString package = makePackage(
            out.path(),
            {{"AvatarDate.vrk", "b|ub\r\nc|uc\r\n"}, {"a.jpg", "new a"}, {"z.jpg", "z"}});
        // The package brings "new a" for a picture that is already cached. If it was put in place
        // before the failure, the import has to bring "mine" back.
        QMap<QString, QByteArray> cached{{"a.jpg", "mine"}};
        if (obstacle == "folder") {
            QVERIFY(QDir().mkdir(run.file("images/z.jpg")));
            // tree() reports a folder with the value "<dir>", so the obstacle belongs to the
            // expected state.
            cached.insert("z.jpg", "<dir>");
        } else {
            // The immutable flag is tried first because it stops a privileged user as well. Mode
            // bits are the fallback where the flag cannot be set, and the row is skipped only when
            // both fail.
            if (!testsupport::setImmutableFlag(run.file("AvatarDate.vrk"), true) &&
                !QFile::setPermissions(run.file("AvatarDate.vrk"), QFileDevice::ReadOwner))
                QSKIP("the data file cannot be made read-only here");
            // The expected reason follows from the obstacle that took effect: the immutable flag,
            // used when running as root, gives EPERM, while missing write permission gives an
            // ordinary user EACCES.
            message = dataFileNotSavedMessage(run.file("AvatarDate.vrk"),
                                              geteuid() == 0 ? EPERM : EACCES);
        }
        importFrom(w, package);
        // Cleared before the comparisons, because a failing one returns at once and an immutable
        // file would keep the run directory from being deleted.
        testsupport::setImmutableFlag(run.file("AvatarDate.vrk"), false);
        QCOMPARE(shownTexts(), (QStringList{Question, message}));
        QCOMPARE(bookNames(w), QStringList{"a"});
        QCOMPARE(w.book().selectedIndex(), 0);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:1"));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), QByteArray("a|ua\r\n"));
        QCOMPARE(zipfixtures::tree(run.file("images")), cached);
        QCOMPARE(outsideCache(run.path()), (QMap<QString, QByteArray>{}));
    }

    // Pictures arrive when the cache folder was removed while the program
    // runs, and when it is a link to another file system.
    void importReachesTheCacheFolder_data() {
        QTest::addColumn<QString>("cache");
        QTest::newRow("cache folder removed") << "removed";
        QTest::newRow("cache folder on another file system") << "elsewhere";
    }
    void importReachesTheCacheFolder() {
        QFETCH(QString, cache);
        testsupport::RunDirectory run;
        // /dev/shm is a file system of its own, and a rename cannot cross from one to another.
        // Pictures unpacked elsewhere have to reach it by some other means.
        QTemporaryDir shm(QStringLiteral("/dev/shm/corvanel-test-XXXXXX"));
        writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\n");
        MainWindow w;
        // Done with the window already built, as if the folder had vanished while the program was
        // running.
        QVERIFY(QDir(run.file("images")).removeRecursively());
        if (cache == "elsewhere") {
            if (!shm.isValid())
                QSKIP("no tmpfs at /dev/shm");
            QVERIFY(QFile::link(shm.path(), run.file("images")));
            // Written through the link, so a.jpg already exists on the far side and the import has
            // to replace it there.
            QVERIFY(writeBytes(run.file("images/a.jpg"), "old a"));
        }
        QTemporaryDir out;
        importFrom(w, makePackage(out.path(), {{"AvatarDate.vrk", "b|ub\r\n"},
                                               {"a.jpg", "new a"},
                                               {"b.jpg", "new b"}}));
        QCOMPARE(shownTexts(), (QStringList{Question, ImportDone}));
        QCOMPARE(bookNames(w), (QStringList{"b", "a"}));
        // tree() looks through the link in the second row, so both rows share one expectation,
        // with the old a.jpg overwritten.
        QCOMPARE(zipfixtures::tree(run.file("images")),
                 (QMap<QString, QByteArray>{{"a.jpg", "new a"}, {"b.jpg", "new b"}}));
        QCOMPARE(outsideCache(run.path()), (QMap<QString, QByteArray>{}));
    }

    // Without a data file the export still succeeds and packs the pictures alone. Such a ZIP is
    // then turned down by the import, because the record file is what makes it a package.
    void exportWithoutDataFileIsNoPackage() {
        QTemporaryDir out;
        {
            testsupport::RunDirectory run;
            MainWindow w;
            writeBytes(run.file("images/a.jpg"), "a");
            exportTo(w, out.path() + "/p");
            QCOMPARE(shownTexts(), QStringList{ExportDone});
            QCOMPARE(zipfixtures::namesOf(out.path() + "/p.zip"), QList<QByteArray>{"a.jpg"});
        }
        desktop::script::enable();
        testsupport::RunDirectory run;
        writeBytes(run.file("AvatarDate.vrk"), "x|u\r\n");
        MainWindow w;
        importFrom(w, out.path() + "/p.zip");
        QCOMPARE(shownTexts(), (QStringList{Question, NotAPackage}));
        // The picture in the ZIP is fine in itself, but without records nothing from the ZIP may
        // enter the cache.
        QCOMPARE(zipfixtures::tree(run.file("images")).size(), 0);
        QCOMPARE(bookNames(w), QStringList{"x"});
        QCOMPARE(outsideCache(run.path()), (QMap<QString, QByteArray>{}));
    }

    // Book and data file take new records at opposite ends. Importing c and d into a, b gives c,
    // d, a, b in the book, while the file reads a, b, c, d.
    void importPutsRecordsOnTopAndAppendsThem() {
        testsupport::RunDirectory run;
        writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\nb|ub\r\n");
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        testsupport::clickRow(testsupport::nameList(w), 1);
        QCOMPARE(w.book().selectedIndex(), 1);
        writeBytes(run.file("images/c.jpg"), "old c");
        writeBytes(run.file("images/a.jpg"), "a stays");
        QTemporaryDir out;
        // The blank line between c and d must not become a record, and d lacks its line end, which
        // the data file has to gain. The picture in "sub" is there to show that subfolders are not
        // carried over.
        const QString package = makePackage(out.path(), {{"AvatarDate.vrk", "c|uc\r\n\r\nd|ud"},
                                                         {"c.jpg", "new c"},
                                                         {"d.jpg", "new d"},
                                                         {"sub/e.jpg", "not moved"}});
        importFrom(w, package);
        QCOMPARE(shownTexts(), (QStringList{Question, ImportDone}));
        QCOMPARE(bookNames(w), (QStringList{"c", "d", "a", "b"}));
        QCOMPARE(w.book().address(1), QByteArray("ud"));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")),
                 QByteArray("a|ua\r\nb|ub\r\nc|uc\r\nd|ud\r\n"));
        QCOMPARE(zipfixtures::tree(run.file("images")),
                 (QMap<QString, QByteArray>{
                     {"a.jpg", "a stays"}, {"c.jpg", "new c"}, {"d.jpg", "new d"}}));
        QCOMPARE(outsideCache(run.path()), (QMap<QString, QByteArray>{}));
        // The selection stays with its record and not with its position: b was at index 1, two
        // records came in above it, so it is now at 1 + 2 = 3.
        QCOMPARE(w.book().selectedIndex(), 3);
        QCOMPARE(w.book().selectedName(), QByteArray("b"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:4"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:b"));
    }

    // The texts show how far each import gets: no Question means that it stopped at the dialog or
    // at the file name, while Question plus a second text means that it failed after the user
    // agreed. In the last row the kind is also the entry name.
    void importRefusals_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("dialog cancelled") << "cancel" << QStringList{};
        QTest::newRow("question cancelled") << "no" << QStringList{Question};
        QTest::newRow("? in the path") << "?" << QStringList{Unrecognised};
        QTest::newRow("name GBK cannot hold") << "한" << QStringList{Unrecognised};
        QTest::newRow("not a ZIP") << "text" << QStringList{Question, ImportFailed};
        QTest::newRow("file gone") << "gone" << QStringList{Question, BadArguments};
        QTest::newRow("record file in a folder") << "nested" << QStringList{Question, NotAPackage};
        QTest::newRow("record file is a folder") << "folder" << QStringList{Question, NotAPackage};
        QTest::newRow("../ entry") << "dotdot" << QStringList{Question, ImportFailed};
        QTest::newRow("absolute entry") << "absolute" << QStringList{Question, ImportFailed};
        QTest::newRow("symlink entry") << "symlink" << QStringList{Question, ImportFailed};
        QTest::newRow("./C: entry") << "./C:escaped.jpg" << QStringList{Question, ImportFailed};
    }
    void importRefusals() {
        QFETCH(QString, kind);
        QFETCH(QStringList, texts);
        testsupport::RunDirectory run;
        writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\n");
        MainWindow w;
        writeBytes(run.file("images/a.jpg"), "a");
        QTemporaryDir out;
        Entry record;
        record.name = "AvatarDate.vrk";
        record.data = "z|uz\r\n";
        Entry picture;
        picture.name = "z.jpg";
        picture.data = "z";
        // Starts as a copy of the harmless picture, so name, data or attributes are changed only
        // where a row needs it.
        Entry hostile = picture;
        QString package = out.path() + "/p.zip";
        if (kind == "cancel")
            package.clear();
        else if (kind == "?" || kind == "한")
            package = out.path() + "/p" + kind + ".zip";
        else if (kind == "text")
            writeBytes(package, "just some text, long enough to be looked at\r\n");
        else if (kind == "nested")
            QVERIFY(zipfixtures::writeZip(package, {zipfixtures::folder("in/"), picture, [&] {
                                                        Entry e = record;
                                                        e.name = "in/AvatarDate.vrk";
                                                        return e;
                                                    }()}));
        else if (kind == "folder")
            QVERIFY(
                zipfixtures::writeZip(package, {zipfixtures::folder("AvatarDate.vrk/"), picture}));
        else if (kind != "gone") {
            // Each path leads to a place the checks below cover: "../escaped.jpg" leaves the
            // unpacking folder, and the absolute name points straight into the run directory.
            hostile.name = kind == "dotdot"     ? QByteArray("../escaped.jpg")
                           : kind == "absolute" ? QFile::encodeName(run.file("escaped.jpg"))
                           : kind == "symlink"  ? QByteArray("escaped.jpg")
                                                : kind.toLatin1();
            if (kind == "symlink") {
                // In a ZIP a symbolic link is an entry whose data is the link target. The upper
                // half of the external attributes carries the Unix file mode that marks it as a
                // link.
                hostile.data = "../AvatarDate.vrk";
                hostile.versionMadeBy = (3 << 8) | 30;
                hostile.externalAttributes = uLong(0120777) << 16;
            }
            // The entry to be refused comes last, behind a good picture and a good record file.
            // Whatever was unpacked before it must not count either.
            QVERIFY(zipfixtures::writeZip(package, {picture, record, hostile}));
        }
        // The contents are a proper package, so a refusal in these two rows can only be due to the
        // file name.
        if (kind == "?" || kind == "한")
            QVERIFY(zipfixtures::writeZip(package, {record, picture}));
        importFrom(w, package, kind != "no");
        QCOMPARE(shownTexts(), texts);
        QCOMPARE(bookNames(w), QStringList{"a"});
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), QByteArray("a|ua\r\n"));
        QCOMPARE(zipfixtures::tree(run.file("images")),
                 (QMap<QString, QByteArray>{{"a.jpg", "a"}}));
        // No scratch folder stays behind, and nothing reached the run directory.
        QCOMPARE(outsideCache(run.path()), (QMap<QString, QByteArray>{}));
    }

    // A package bomb is refused as a whole: nothing reaches the cache
    // folder, the book or the data file, and no scratch folder stays.
    void packageBombsChangeNothing_data() {
        // Each row fails for a different reason: a single 600 MiB entry is above the 512 MB limit,
        // the second set exceeds the free space, and the last entry holds 64 MiB but states 1000
        // bytes.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("a picture far larger than any") << "large" << ImportTooLarge;
        QTest::newRow("more than the disk holds") << "total" << ImportNoRoom;
        QTest::newRow("data longer than stated") << "liar" << ImportFailed;
    }
    void packageBombsChangeNothing() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        constexpr qint64 MiB = 1024 * 1024;
        testsupport::RunDirectory run;
        writeBytes(run.file("AvatarDate.vrk"), "a|ua\r\n");
        MainWindow w;
        writeBytes(run.file("images/a.jpg"), "a");
        // A good record file and a good picture go first, so a partial import would show in the
        // book, the data file or the cache.
        QList<Entry> entries{zipfixtures::fileEntry("AvatarDate.vrk", "z|uz\r\nbomb|ub\r\n"),
                             zipfixtures::fileEntry("z.jpg", "z")};
        if (kind == "large") {
            entries.append(zipfixtures::zeroEntry("bomb.jpg", 600 * MiB));
        } else if (kind == "liar") {
            entries.append(zipfixtures::zeroEntry("bomb.jpg", 64 * MiB));
            entries.last().declaredSize = 1000;
        } else {
            const QList<Entry> many = zipfixtures::beyondFreeSpace(run.path());
            // An empty list means that the free space here is beyond what the test entries can
            // state, so the case cannot be built.
            if (many.isEmpty())
                QSKIP("more free space than a test package can state");
            entries += many;
        }
        QTemporaryDir out;
        QVERIFY(zipfixtures::writeZip(out.path() + "/bomb.zip", entries));
        importFrom(w, out.path() + "/bomb.zip");
        QCOMPARE(shownTexts(), (QStringList{Question, message}));
        QCOMPARE(bookNames(w), QStringList{"a"});
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), QByteArray("a|ua\r\n"));
        QCOMPARE(zipfixtures::tree(run.file("images")),
                 (QMap<QString, QByteArray>{{"a.jpg", "a"}}));
        QCOMPARE(outsideCache(run.path()), (QMap<QString, QByteArray>{}));
    }

    // Runs a failing and then a working import in the same window. A file unpacked by the first
    // must not turn up in the second.
    void failedImportLeavesNothingForTheNext() {
        testsupport::RunDirectory run;
        MainWindow w;
        // A folder of the user's own named like the old fixed scratch folder.
        writeBytes(run.file("test/AvatarDate.vrk"), "mine|m\r\n");
        writeBytes(run.file("test/keep.jpg"), "mine");
        QTemporaryDir out;
        Entry left;
        left.name = "left.jpg";
        left.data = "from the failed import";
        Entry bad = left;
        bad.name = "../bad.jpg";
        // left.jpg stands before the bad entry, so it may already be unpacked when the import is
        // refused.
        QVERIFY(zipfixtures::writeZip(out.path() + "/bad.zip", {left, bad}));
        importFrom(w, out.path() + "/bad.zip");
        importFrom(w, makePackage(out.path(), {{"AvatarDate.vrk", "n|u\r\n"}, {"n.jpg", "n"}}));
        QCOMPARE(shownTexts(), (QStringList{Question, ImportFailed, Question, ImportDone}));
        // Only n.jpg may arrive; left.jpg here would mean that the remains of the first import
        // were picked up.
        QCOMPARE(zipfixtures::tree(run.file("images")).keys(), QStringList{"n.jpg"});
        QCOMPARE(bookNames(w), QStringList{"n"});
        QCOMPARE(outsideCache(run.path()),
                 (QMap<QString, QByteArray>{{"test", "<dir>"},
                                            {"test/AvatarDate.vrk", "mine|m\r\n"},
                                            {"test/keep.jpg", "mine"}}));
    }

    // The scratch folder of an import carries the program's tag, so that the
    // next start can remove it after a crash; the user's own folders with
    // names like it are none of the import's business.
    void importScratchFolderIsTagged() {
        testsupport::RunDirectory run;
        MainWindow w;
        writeBytes(run.file("import-photos/holiday.jpg"), "mine");
        // Has the shape of a temporary folder name with six letters but lacks the tag, so the
        // import has to leave it alone.
        QVERIFY(QDir().mkdir(run.file("import-AbCdEf")));
        QTemporaryDir out;
        const QString package =
            makePackage(out.path(), {{"AvatarDate.vrk", "n|u\r\n"}, {"n.jpg", "n"}});
        // The scratch folder is gone by the time the import returns. Its name can only be learned
        // by watching the run directory during the call.
        const std::optional<QStringList> created =
            testsupport::createdEntries(run.path(), [&] { importFrom(w, package); });
        if (!created)
            QSKIP("the run directory cannot be watched here");
        QCOMPARE(shownTexts(), (QStringList{Question, ImportDone}));
        // The user's two folders existed before the watch began, so the single match must be the
        // one the import made.
        const QStringList scratch = created->filter(QRegularExpression("^import"));
        QCOMPARE(scratch.size(), 1);
        QVERIFY2(QRegularExpression("^import\\.corvanel-[A-Za-z]{6}$").match(scratch[0]).hasMatch(),
                 qPrintable(scratch[0]));
        QCOMPARE(outsideCache(run.path()),
                 (QMap<QString, QByteArray>{{"import-AbCdEf", "<dir>"},
                                            {"import-photos", "<dir>"},
                                            {"import-photos/holiday.jpg", "mine"}}));
    }

    // Taken as a path, the name "../x" would turn images/../x.jpg into the x.jpg of the run
    // directory. Records with such names are accepted, but selecting and deleting them must not
    // touch files outside the cache.
    void recordNamesCannotReachOutsideTheCache() {
        testsupport::RunDirectory run;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        writeBytes(run.file("x.jpg"), "outside x");
        writeBytes(run.file("a/b.jpg"), "outside b");
        QTemporaryDir out;
        importFrom(w, makePackage(out.path(),
                                  {{"AvatarDate.vrk", "../x|u1\r\na/b|u2\r\n"}, {"ok.jpg", "ok"}}));
        QCOMPARE(shownTexts(), (QStringList{Question, ImportDone}));
        QCOMPARE(bookNames(w), (QStringList{"../x", "a/b"}));
        // Selecting and deleting them goes through the cache folder guard.
        for (int i = 0; i < 2; ++i) {
            // Row 0 both times: deleting the first record moves the second one up.
            testsupport::clickRow(testsupport::nameList(w), 0);
            QCOMPARE(w.book().selectedIndex(), 0);
            // Queued before the click, since deleting asks for confirmation.
            desktop::script::queueAnswer(true);
            testsupport::button(w, "deleteButton")->click();
        }
        QCOMPARE(w.book().count(), 0);
        QCOMPARE(outsideCache(run.path()),
                 (QMap<QString, QByteArray>{
                     {"x.jpg", "outside x"}, {"a", "<dir>"}, {"a/b.jpg", "outside b"}}));
        // ok.jpg belongs to neither record, so deleting them leaves it in place.
        QCOMPARE(zipfixtures::tree(run.file("images")).keys(), QStringList{"ok.jpg"});
    }

    void closingTheWindowDuringTheImport_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("closed") << false;
        QTest::newRow("destroyed") << true;
    }
    // Ends the window from a timer that fires while ImportRecordPackage() is still running, once
    // with close() and once with delete. The import has to return cleanly from both and undo what
    // it did.
    void closingTheWindowDuringTheImport() {
        QFETCH(bool, destroy);
        testsupport::RunDirectory run;
        auto* w = new MainWindow;
        // Turns null when the window is destroyed, so it can be asked about the window after `w`
        // itself may no longer be used.
        QPointer<MainWindow> alive(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QByteArray records;
        const int total = 20000;
        for (int i = 0; i < total; ++i)
            records += "r" + QByteArray::number(i) + "|u\r\n";
        QTemporaryDir out;
        const QString package =
            makePackage(out.path(), {{"AvatarDate.vrk", records}, {"a.jpg", "a"}, {"b.jpg", "b"}});
        // The progress at once and at every turn; the work waits at its
        // first rename until the window has gone.
        PackageProgress::setTimings(0, 0);
        testsupport::HeldStep held;
        // Restores the timings on every way out, including a comparison that fails and returns
        // early; otherwise the following tests would run with zero delays.
        const auto usualTimings = qScopeGuard([] { PackageProgress::setTimings(500, 15); });
        QTimer watch;
        // An interval of 0 makes the timer fire whenever the event loop has nothing else to do, so
        // it gets its turn inside the loop that runs during the import.
        watch.setInterval(0);
        // With `w` as context object the connection ends together with the window, so the lambda
        // cannot run on a deleted one.
        connect(&watch, &QTimer::timeout, w, [&watch, &held, w, destroy] {
            auto* progress = w->findChild<QDialog*>(QStringLiteral("packageProgress"));
            // Waits until the progress text has reached the stage of placing pictures. Acting
            // earlier would end the import before there was anything to take back.
            if (!progress || !progress->findChild<QLabel*>("progressText")
                                  ->text()
                                  .startsWith(QStringLiteral("正在放入图片")))
                return;
            // Stopped first so that the window is ended just once, and the held step is released
            // so that the work can run on to its end.
            watch.stop();
            held.release();
            if (destroy)
                delete w;
            else
                w->close();
        });
        watch.start();
        desktop::script::queueFile(package);
        desktop::script::queueAnswer(true);
        // Called on the object itself and not through the menu. In the "destroyed" row the window
        // is already deleted when this returns, so only `alive` and local objects are used from
        // here on.
        testsupport::child<RecordPackages>(*w)->ImportRecordPackage();
        QCOMPARE(alive.isNull(), destroy);
        // Neither success nor failure is reported once the window has been closed or deleted; the
        // question is the only text.
        QCOMPARE(shownTexts(), QStringList{Question});
        // Ended as a cancel: the data file made by the import goes again,
        // and the book stays as it was.
        QVERIFY(!QFileInfo::exists(run.file("AvatarDate.vrk")));
        // `w` may be used only in the "closed" row, where close() has left the object alive.
        if (!destroy)
            QCOMPARE(w->book().count(), 0);
        QCOMPARE(outsideCache(run.path()), (QMap<QString, QByteArray>{}));
        // Deletes the window in the "closed" row. In the other one the pointer is null, and
        // deleting null does nothing.
        delete alive.data();
    }
};

QTEST_MAIN(TestRecordPackages)
#include "test_recordpackages.moc"
