/*
 * Runs changes on a Collection in temporary run folders and checks that undo and redo bring back
 * exactly what stood before and after them. The usual path is to prepare a folder, load the
 * collection, take a Snapshot of disk and book, make the change, step back or forward and compare
 * snapshots. Other tests disturb the data file, the pictures or the trash in between and expect a
 * refusal that leaves everything in place. A seeded random run replaces the snapshots with a model
 * of its own. The tests share one home folder, and with it one trash, through environment
 * variables that must be set before the first collection is used.
 */
#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/storage/filestep.h"
#include "core/storage/trash.h"
#include "support/filesizelimit.h"
#include "support/lockedfolder.h"
#include "support/picturebytes.h"
#include "support/testsupport.h"

#include <QDir>
#include <QImage>
#include <QMap>
#include <QRandomGenerator>
#include <QtTest>

#include <functional>
#include <sys/stat.h>
#include <time.h>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;
using Status = ChangeError::Status;
using Command = std::function<void(Collection&, const QString& folder)>;
// Test data columns hold their values in QVariant, which needs the callable declared as a meta
// type. A Command returns nothing and checks its own calls with QVERIFY inside the lambda, so a
// failure there ends the lambda but not the test that called it.
Q_DECLARE_METATYPE(Command)
using Change = std::function<ChangeError(Collection&)>;
// Unlike a Command, a Change hands its result back, because the test that runs it expects a
// refusal in most rows and has to look at the status and the message itself.
Q_DECLARE_METATYPE(Change)

namespace {

// Everything of the user's that a step may touch, as it stands on disk and
// in the book.
struct Snapshot {
    // The marker keeps a missing file apart from an empty one. Undoing back to "no file" and
    // undoing to "zero bytes" are different outcomes and must not compare equal.
    QByteArray data;                 // "<none>" when there is no data file
    QMap<QString, QByteArray> files; // images/* and title.jpg
    QList<Record> records;
    // The same value as the book's "nothing selected", so the selection takes part in the
    // comparison even when there is none.
    int selected = -1;
    // Memberwise comparison: a field added to the struct is checked by each test that compares
    // snapshots, but describe() has to be extended by hand to show it in a failure.
    bool operator==(const Snapshot&) const = default;
};

QByteArray bytesOrNone(const QString& path) {
    return QFileInfo(path).isFile() ? readBytes(path) : QByteArray("<none>");
}

// Reads the disk afresh for the files and asks the collection for the records and selection, so a
// book that has drifted from its file shows up as a difference. It changes nothing and can be
// taken at any point between steps.
Snapshot snapshot(const Collection& c) {
    Snapshot s;
    s.data = bytesOrNone(c.dataFile());
    const QDir images(c.runFolder() + QStringLiteral("/images"));
    // Hidden files are listed too, so a temporary file with a leading dot that a step leaves among
    // the pictures makes the snapshots differ.
    for (const QString& name : images.entryList(QDir::Files | QDir::Hidden))
        s.files.insert(QStringLiteral("images/") + name, readBytes(images.filePath(name)));
    // A missing header picture leaves no key in the map, which differs from a key with empty
    // bytes.
    if (QFileInfo(c.headerPicturePath()).isFile())
        s.files.insert(QStringLiteral("title.jpg"), readBytes(c.headerPicturePath()));
    s.records = c.book().records();
    s.selected = c.book().selectedIndex();
    return s;
}

// Names, addresses and file contents are raw bytes with line ends in them, so they are
// percent-encoded: CR LF prints as %0D%0A and each item stays on one line. Pictures are cut to
// their first 16 bytes, so two snapshots can print alike and still be unequal when a picture
// differs further on.
char* describe(const Snapshot& s) {
    QStringList lines{QStringLiteral("data: ") + QString::fromLatin1(s.data.toPercentEncoding())};
    for (auto it = s.files.begin(); it != s.files.end(); ++it)
        lines << it.key() + u'=' + QString::fromLatin1(it.value().left(16).toPercentEncoding());
    for (const Record& r : s.records)
        lines << QString::fromLatin1((r.name + '|' + r.address).toPercentEncoding());
    lines << QStringLiteral("selected %1").arg(s.selected);
    // The test library frees the text with delete[], so it has to come from qstrdup and not point
    // into a local string.
    return qstrdup(qPrintable(lines.join(u'\n')));
}

QByteArray pngBytes(QRgb colour) {
    return testsupport::solidPicture({8, 6}, colour, "PNG");
}

QByteArray bmpBytes(QRgb colour) {
    return testsupport::solidPicture({8, 6}, colour, "BMP");
}

// A run folder: data file, pictures "name=bytes" and a header picture.
void prepare(const QString& folder, const QByteArray& data, const QStringList& pictures) {
    // Null, not empty, means "no data file": QByteArray() skips the write, while QByteArray("")
    // would make a file of zero bytes.
    if (!data.isNull())
        QVERIFY(writeBytes(folder + "/AvatarDate.vrk", data));
    // The picture folder is made even when the list is empty, so tests without pictures still
    // start with the folder in place.
    QVERIFY(QDir().mkpath(folder + "/images"));
    for (const QString& picture : pictures) {
        // Splits at the first '=', so "甲=picture" becomes images/甲.jpg holding the bytes
        // "picture". The contents need not be a real image and may hold further '=' signs.
        const qsizetype at = picture.indexOf(u'=');
        QVERIFY(writeBytes(folder + "/images/" + picture.left(at) + ".jpg",
                           picture.mid(at + 1).toUtf8()));
    }
}

// Read from the environment at each call, so it follows the variable that initTestCase() sets and
// noTrash() changes for a while.
QString trashFolder() {
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
}

} // namespace

namespace QTest {
// QCOMPARE calls this to print both sides when two snapshots differ. As an explicit specialisation
// it must be declared before the first QCOMPARE of a Snapshot, which is why it stands ahead of the
// test class.
template <> char* toString(const Snapshot& s) {
    return describe(s);
}
} // namespace QTest

// Slots ending in _data fill the table for the slot of the same name, which then runs once a row.
// The tests build their own run folder and collection, but the trash under m_home outlives them,
// so a test that relies on file names in the trash has to empty it first.
class TestUndo : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase() {
        // A trash of the test's own, on the file system of the run folders.
        QVERIFY(m_home.isValid());
        // Both variables are set before any collection exists, so that nothing these tests delete
        // lands in the trash of the user who runs them.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + "/share"));
    }

    // Every command: done, undone, done again and undone again, each time
    // with the data file's bytes, the pictures, the header picture, the book
    // and its selection exactly as they were.
    void everyCommand_data() {
        // The values streamed into a row must follow the order and types of these columns. The row
        // helper below has already streamed the first, so a row goes on with the selected index,
        // the command and the expected step text.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("selected");
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("text");
        // Written elsewhere: LF line ends, an empty line, no line end at the
        // end. Only after a rewrite does the file hold the program's own form.
        const QByteArray foreign = g("甲|u1\n乙|u2\r\n\r\n丙|u3");
        // 甲 stands in rows 0 and 3 here, but once in the foreign file. The same command can
        // therefore leave 甲.jpg in place in one run and remove it in the other.
        const QByteArray own = g("甲|u1\r\n乙|u2\r\n丙|u3\r\n甲|u4\r\n");
        // Each command is run on both files, because undo must give back the bytes themselves: a
        // step on the foreign file has to restore its LF, its empty line and its missing last line
        // end, not a rewritten form of the same records.
        for (const auto& [file, label] :
             {std::pair{foreign, "foreign file"}, std::pair{own, "own file"}}) {
            // Adds a row named like "own file: add" with the data column filled in, and returns it
            // so that the caller can stream the rest.
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s: %s", label, name) << file;
            };
            row("add") << 1 << Command([](Collection& c, const QString&) {
                QVERIFY(c.add(g("新"), "u9").ok());
            }) << "新增记录";
            row("edit, picture follows the name")
                << 1 << Command([](Collection& c, const QString&) {
                       // Row 1 is 乙 and no 丁.jpg stands in the way when this runs, so 乙.jpg takes
                       // the new name. Undo has a renamed file and a rewritten data file to put
                       // back in one step.
                       QVERIFY(c.edit(1, g("丁"), "u7", false).ok());
                   })
                << "修改记录";
            row("edit, old picture deleted") << 1 << Command([](Collection& c, const QString&) {
                // The name stays 乙 and only the address changes, yet the flag still removes 乙.jpg,
                // so the step covers a deleted picture without any renaming.
                QVERIFY(c.edit(1, g("乙"), "u8", true).ok());
            }) << "修改记录";
            row("delete, unique name")
                << 1 << Command([](Collection& c, const QString&) { QVERIFY(c.remove(1).ok()); })
                << "删除记录";
            // Row 2 is the last of the foreign file's three records, where the selection has no
            // following row to rest on, but the third of four in the own file. Undo must select
            // row 2 again in both.
            row("delete, last record selected")
                << 2 << Command([](Collection& c, const QString&) { QVERIFY(c.remove(2).ok()); })
                << "删除记录";
            row("records deleted together, one name still borne")
                << 1 << Command([](Collection& c, const QString&) {
                       // Rows are given out of order. In the own file 甲 is still borne by row 3,
                       // so just 乙.jpg goes; in the foreign file both names are gone and both
                       // pictures go with them.
                       QVERIFY(c.removeRecords({1, 0}).ok());
                   })
                << "删除记录";
            row("addresses changed together") << 1 << Command([](Collection& c, const QString&) {
                // A text passed by the caller takes the place of the default for this kind of
                // change, and the test expects the history to show it unchanged.
                QVERIFY(c.editAddresses({{2, "n3"}, {0, "n1"}}, QStringLiteral("改用新地址")).ok());
            }) << "改用新地址";
            row("move up") << 1 << Command([](Collection& c, const QString&) {
                QVERIFY(c.move(1, 0, QStringLiteral("选中项上移")).ok());
            }) << "选中项上移";
            row("move down") << 1 << Command([](Collection& c, const QString&) {
                QVERIFY(c.move(1, 2, QStringLiteral("选中项下移")).ok());
            }) << "选中项下移";
            row("drag") << 0 << Command([](Collection& c, const QString&) {
                QVERIFY(c.move(0, 2).ok());
            }) << "移动记录";
            // 丙 bing, 甲 jia, 乙 yi; the two 甲 as they were.
            row("sort by name") << 1 << Command([](Collection& c, const QString&) {
                // The foreign file goes from 甲 乙 丙 to 丙 甲 乙, the own file from 甲u1 乙 丙 甲u4 to 丙
                // 甲u1 甲u4 乙. Both orders differ from the start, as the test requires a command to
                // change something.
                QVERIFY(c.sortByName().ok());
            }) << "按名称排序";
            row("capture over a picture") << 1 << Command([](Collection& c, const QString&) {
                QVERIFY(c.saveCapture(g("乙"), bmpBytes(qRgb(1, 2, 3))).ok());
            }) << "保存图片";
            row("capture, new picture") << 2 << Command([](Collection& c, const QString&) {
                QVERIFY(c.saveCapture(g("丙"), bmpBytes(qRgb(4, 5, 6))).ok());
            }) << "保存图片";
            row("picture imported over a picture")
                << 1 << Command([](Collection& c, const QString& folder) {
                       // The folder ends in /run, so this path lies beside it and outside the
                       // snapshot. The source is deleted once imported, so redo cannot read it
                       // again and has to bring back the picture from what the step kept.
                       const QString source = folder + "/../source.png";
                       QVERIFY(writeBytes(source, pngBytes(qRgb(200, 10, 10))));
                       QVERIFY(c.importPicture(g("乙"), source).ok());
                       QFile::remove(source);
                   })
                << "本地图片";
            row("picture deleted") << 1 << Command([](Collection& c, const QString&) {
                QVERIFY(c.deletePicture(g("乙")).ok());
            }) << "删除图片";
            row("package records imported") << 1 << Command([](Collection& c, const QString&) {
                QVERIFY(c.importRecords({{g("子"), "p1"}, {g("丑"), "p2"}}).ok());
            }) << "导入记录包";
            row("package imported: its records, a new picture, a replaced one")
                << 1 << Command([](Collection& c, const QString& folder) {
                       // One step covers three kinds of change here: two records added, 子.jpg
                       // created where nothing was, and 甲.jpg replaced. Undo must delete the first
                       // picture and restore the old bytes of the second.
                       const QString unpacked = folder + "/../unpacked";
                       QVERIFY(writeBytes(unpacked + "/AvatarDate.vrk", g("子|p1\r\n甲|p2\r\n")));
                       QVERIFY(writeBytes(unpacked + "/子.jpg", "package zi"));
                       QVERIFY(writeBytes(unpacked + "/甲.jpg", "package jia"));
                       QVERIFY(c.importPackage(unpacked).ok());
                   })
                << "导入记录包";
            row("batch capture run") << 1 << Command([](Collection& c, const QString&) {
                c.beginStep(QStringLiteral("批量下载缺失图片"));
                QVERIFY(c.saveCapture(g("丙"), bmpBytes(qRgb(7, 7, 7))).ok());
                // Selecting is no step of its own, but the selection belongs to the snapshot:
                // undoing the group must return it to row 1, and redoing it must bring back row 2.
                c.select(2);
                QVERIFY(c.saveCapture(g("甲"), bmpBytes(qRgb(8, 8, 8))).ok());
                c.endStep();
            }) << "批量下载缺失图片";
            row("header picture changed") << 1 << Command([](Collection& c, const QString&) {
                QVERIFY(c.changeHeaderPicture("new header").ok());
            }) << "更换图片";
            row("header picture moved into place")
                << 1 << Command([](Collection& c, const QString& folder) {
                       const QString chosen = folder + "/../chosen.jpg";
                       QVERIFY(writeBytes(chosen, "chosen header"));
                       QVERIFY(c.moveHeaderPicture(chosen).ok());
                   })
                << "更换图片";
            row("header picture restored") << 1 << Command([](Collection& c, const QString&) {
                QVERIFY(c.restoreHeaderPicture().ok());
            }) << "恢复默认";
        }
    }
    void everyCommand() {
        QFETCH(QByteArray, data);
        QFETCH(int, selected);
        QFETCH(Command, command);
        QFETCH(QString, text);
        QTemporaryDir dir;
        // A folder below the temporary one, so that commands can put source files at "/../"
        // without their being part of the run folder, and they are still removed with dir.
        const QString folder = dir.path() + "/run";
        prepare(folder, data, {"甲=a", "乙=b", "丁=x"});
        QVERIFY(writeBytes(folder + "/title.jpg", "old header"));
        // 丁 has a picture but no record: an edit to that name leaves the
        // picture where it is.
        QFile::remove(folder + "/images/丁.jpg");
        Collection c(folder, nullptr);
        c.load();
        c.select(selected);
        const Snapshot before = snapshot(c);

        command(c, folder);
        // A QVERIFY that fails inside the command returns from the lambda alone. Without this
        // check the test would go on and report misleading differences from a half-made change.
        if (QTest::currentTestFailed())
            return;
        const Snapshot after = snapshot(c);
        // Guards the rest of the test: a command that changed nothing would pass the undo
        // comparisons without showing anything.
        QVERIFY(after != before);
        QCOMPARE(c.history()->count(), 1);
        QCOMPARE(c.history()->undoText(), text);

        // The sequence is undo, redo, undo. The second undo shows that a redo keeps again what it
        // replaces, and leaving the loop right after it lets the last check below see the folder
        // in its first state.
        for (int round = 0; round < 2; ++round) {
            const ChangeResult undone = c.undo();
            QVERIFY2(undone.ok(), qPrintable(undone.message()));
            QCOMPARE(snapshot(c), before);
            // The command is the single step in the history, so one undo must use it up even when
            // the command was a group of several saves.
            QVERIFY(!c.history()->canUndo());
            QCOMPARE(c.history()->redoText(), text);
            if (round == 1)
                break;
            const ChangeResult redone = c.redo();
            QVERIFY2(redone.ok(), qPrintable(redone.message()));
            QCOMPARE(snapshot(c), after);
            QVERIFY(!c.history()->canRedo());
        }
        // Nothing left behind beside the pictures: what went aside is in the
        // trash.
        QCOMPARE(QDir(folder + "/images").entryList(QDir::Files | QDir::Hidden).size(),
                 before.files.size() - (before.files.contains("title.jpg") ? 1 : 0));
    }

    // Page offsets and a failed change are no steps.
    void noStep() {
        // Every call here either fails, changes nothing or concerns page offsets, so the history
        // must still be empty at the end, and undo and redo then answer OutOfRange.
        QTemporaryDir dir;
        prepare(dir.path(), g("甲|u1\r\n"), {});
        Collection c(dir.path(), nullptr);
        c.load();
        QVERIFY(c.setPageOffset(true, "12").ok());
        QCOMPARE(c.remove(5).status, Status::OutOfRange);
        // Moving a row onto itself is refused like a row that does not exist. The random run below
        // avoids that case when it picks a target.
        QCOMPARE(c.move(0, 0).status, Status::OutOfRange);
        QCOMPARE(c.deletePicture(g("甲")).status, Status::Done); // nothing there
        c.beginStep(QStringLiteral("批量下载缺失图片"));
        c.endStep(); // a run that saved nothing
        {
            // The limit lasts for this block, so the failed add is the one change made under it. A
            // data file of one record is already longer than four bytes, and a second cannot be
            // added.
            testsupport::FileSizeLimit full(4);
            QCOMPARE(c.add(g("乙"), "u2").status, Status::DataFileNotSaved);
        }
        QCOMPARE(c.history()->count(), 0);
        QCOMPARE(c.undo().status, Status::OutOfRange);
        QCOMPARE(c.redo().status, Status::OutOfRange);
    }

    // The history holds 100 steps; a new command drops what was undone.
    void limitAndBranch() {
        QTemporaryDir dir;
        // A null array, so the collection starts without a data file and the first add has to
        // create it.
        prepare(dir.path(), QByteArray(), {});
        Collection c(dir.path(), nullptr);
        // 105 adds against a limit of 100 push the five oldest steps out of the history. A hundred
        // undos therefore stop at records 0 to 4, and the next undo finds nothing.
        for (int i = 0; i < 105; ++i)
            QVERIFY(c.add(QByteArray::number(i), "u").ok());
        QCOMPARE(c.history()->count(), 100);
        for (int i = 0; i < 100; ++i)
            QVERIFY(c.undo().ok());
        QCOMPARE(c.book().count(), 5);
        QCOMPARE(c.undo().status, Status::OutOfRange);
        // One redo leaves 1 step done and 99 undone. The add that follows drops those 99 and
        // becomes step 2, hence a count of 2 and nothing to redo.
        QVERIFY(c.redo().ok());
        QVERIFY(c.add("x", "u").ok());
        QCOMPARE(c.history()->count(), 2);
        QVERIFY(!c.history()->canRedo());
        QVERIFY(c.undo().ok());
        QVERIFY(c.undo().ok());
        // The five adds that fell out of the history can no longer be taken back, so their records
        // stay in the book and the file still begins with records 0 and 1.
        QCOMPARE(c.book().count(), 5);
        // The data file that was missing before the first add is back to
        // that once all is undone.
        QVERIFY(readBytes(c.dataFile()).startsWith("0|u\r\n1|u\r\n"));
    }

    // A picture the step left is changed on disk, or its copy in the trash
    // is gone, or the data file cannot be written: the step stays undone or
    // done, with everything as it is, and says why.
    void stepCannotBeDone_data() {
        // The command makes the step and meanwhile disturbs it from outside. In the message %1
        // stands for the run folder; an empty message means that the test compares just its
        // beginning.
        QTest::addColumn<Command>("command");
        QTest::addColumn<Command>("meanwhile");
        QTest::addColumn<bool>("redoToo"); // undo first, then the redo fails
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const auto capture = Command([](Collection& c, const QString&) {
            QVERIFY(c.saveCapture(g("甲"), bmpBytes(qRgb(1, 1, 1))).ok());
        });
        const auto remove =
            Command([](Collection& c, const QString&) { QVERIFY(c.remove(0).ok()); });
        // Row 0 turns from 甲 to 丙, and as there is no 丙.jpg yet, 甲.jpg is renamed to it. That
        // renamed file is what the row "renamed picture removed" deletes.
        const auto edit = Command(
            [](Collection& c, const QString&) { QVERIFY(c.edit(0, g("丙"), "u3", false).ok()); });
        QTest::newRow("captured picture changed")
            << capture << Command([](Collection&, const QString& folder) {
                   QVERIFY(writeBytes(folder + "/images/甲.jpg", "edited elsewhere"));
               })
            << false << int(Status::PictureChanged)
            << "无法撤销“保存图片”：图片文件“%1/images/甲.jpg”已被改动。\r\n一切保持原样。";
        // The removed picture's place is taken by a new file. Undo would have to write over it to
        // bring the old one back, so it must refuse.
        QTest::newRow("deleted picture made again")
            << remove << Command([](Collection&, const QString& folder) {
                   QVERIFY(writeBytes(folder + "/images/甲.jpg", "new"));
               })
            << false << int(Status::PictureChanged)
            << "无法撤销“删除记录”：图片文件“%1/images/甲.jpg”已被改动。\r\n一切保持原样。";
        QTest::newRow("renamed picture removed")
            << edit << Command([](Collection&, const QString& folder) {
                   QVERIFY(QFile::remove(folder + "/images/丙.jpg"));
               })
            << false << int(Status::PictureChanged)
            << "无法撤销“修改记录”：图片文件“%1/images/丙.jpg”已被改动。\r\n一切保持原样。";
        // The picture's own path is free and the data file can be written, but the copy to restore
        // is gone. The refusal must come before the record is put back, or the book would change
        // without its picture.
        QTest::newRow("trash emptied") << remove << Command([](Collection&, const QString&) {
            QVERIFY(QDir(trashFolder() + "/files").removeRecursively());
        }) << false << int(Status::KeptFileGone)
                                       << "";
        // Nothing happens in between: the size limit is set in the test body, because it must
        // cover the undo but not the command that makes the step.
        QTest::newRow("disk full")
            << remove << Command([](Collection&, const QString&) {}) << false
            << int(Status::DataFileNotSaved)
            << "无法撤销“删除记录”：记录文件“%1/AvatarDate.vrk”不能写入：磁盘空间不足。\r\n"
               "一切保持原样。";
        QTest::newRow("disk full, sort")
            << Command([](Collection& c, const QString&) {
                   // The prepared file is already in name order, so the move to 乙 甲 comes first to
                   // give the sort something to change. The undo that fails is then the sort's,
                   // with the move still below it in the history.
                   QVERIFY(c.move(0, 1).ok());
                   QVERIFY(c.sortByName().ok());
               })
            << Command([](Collection&, const QString&) {}) << false << int(Status::DataFileNotSaved)
            << "无法撤销“按名称排序”：记录文件“%1/AvatarDate.vrk”不能写入：磁盘空间不足。\r\n"
               "一切保持原样。";
        // The first undo brings the old 甲.jpg back, and that file is then edited. Redo would
        // replace it, so it checks the picture just as undo does.
        QTest::newRow("redo: picture brought back and changed")
            << capture << Command([](Collection&, const QString& folder) {
                   QVERIFY(writeBytes(folder + "/images/甲.jpg", "edited elsewhere"));
               })
            << true << int(Status::PictureChanged)
            << "无法重做“保存图片”：图片文件“%1/images/甲.jpg”已被改动。\r\n一切保持原样。";
    }
    void stepCannotBeDone() {
        QFETCH(Command, command);
        QFETCH(Command, meanwhile);
        QFETCH(bool, redoToo);
        QFETCH(int, status);
        QFETCH(QString, message);
        QTemporaryDir dir;
        prepare(dir.path(), g("甲|u1\r\n乙|u2\r\n"), {"甲=a", "乙=b"});
        Collection c(dir.path(), nullptr);
        c.load();
        c.select(1);
        command(c, dir.path());
        if (redoToo)
            QVERIFY(c.undo().ok());
        meanwhile(c, dir.path());
        // Taken after the disturbance, so what was changed from outside is part of the state that
        // the refused step must leave alone.
        const Snapshot before = snapshot(c);
        // The index is the place between done and undone steps. A refused step must not move it,
        // or the next undo would act on the wrong step.
        const int index = c.history()->index();
        ChangeError result;
        if (status == int(Status::DataFileNotSaved)) {
            // Undo has to write two records, and each line takes at least six bytes ("|u1", CR LF
            // and a name), so the file cannot fit into eight.
            testsupport::FileSizeLimit full(8);
            result = c.undo();
        } else {
            result = redoToo ? c.redo() : c.undo();
        }
        QCOMPARE(int(result.status), status);
        if (!message.isEmpty())
            QCOMPARE(result.message(), message.arg(dir.path()));
        else
            QVERIFY(result.message().startsWith(QStringLiteral("无法撤销“删除记录”：")));
        QCOMPARE(snapshot(c), before);
        QCOMPARE(c.history()->index(), index);
    }

    // Another program changed the data file after the step: undo and redo
    // leave it as it is and say so. A file that reads the same again counts
    // as unchanged.
    void dataFileChangedElsewhere_data() {
        QTest::addColumn<bool>("redoToo");
        QTest::addColumn<QByteArray>("meanwhile");
        QTest::addColumn<int>("status");
        // The file as it stands after the test has added 乙 to 甲, which is the state an undo of
        // that add expects to find.
        const QByteArray own = g("甲|u1\r\n乙|u2\r\n");
        QTest::newRow("a line appended") << false << own + "c|3\r\n"
                                         << int(Status::DataFileChanged);
        // The length stays the same and one digit differs, so comparing sizes would miss it; the
        // contents decide.
        QTest::newRow("a record changed, same size")
            << false << g("甲|u1\r\n乙|u3\r\n") << int(Status::DataFileChanged);
        QTest::newRow("emptied") << false << QByteArray("") << int(Status::DataFileChanged);
        // The file is written anew with the same bytes. Undo must go through, so a newer file time
        // alone does not count as a change.
        QTest::newRow("written again as it was") << false << own << int(Status::Done);
        // After the undo the file holds 甲 alone, so redo expects that state and must notice the
        // line added to it.
        QTest::newRow("redo: a line appended")
            << true << g("甲|u1\r\nc|3\r\n") << int(Status::DataFileChanged);
    }
    void dataFileChangedElsewhere() {
        QFETCH(bool, redoToo);
        QFETCH(QByteArray, meanwhile);
        QFETCH(int, status);
        QTemporaryDir dir;
        prepare(dir.path(), g("甲|u1\r\n"), {});
        Collection c(dir.path(), nullptr);
        c.load();
        QVERIFY(c.add(g("乙"), "u2").ok());
        if (redoToo)
            QVERIFY(c.undo().ok());
        QVERIFY(writeBytes(c.dataFile(), meanwhile));
        const Snapshot before = snapshot(c);
        const int index = c.history()->index();
        const ChangeResult result = redoToo ? c.redo() : c.undo();
        QCOMPARE(int(result.status), status);
        // In the accepted case the step was carried out, so the comparisons with the earlier
        // snapshot and index no longer apply.
        if (status == int(Status::Done))
            return;
        QCOMPARE(result.message(),
                 QStringLiteral("%1“新增记录”：记录文件“%2/AvatarDate.vrk”已被其他程序改动。\r\n"
                                "一切保持原样。")
                     .arg(redoToo ? QStringLiteral("无法重做") : QStringLiteral("无法撤销"),
                          QDir::toNativeSeparators(dir.path())));
        QCOMPARE(snapshot(c), before);
        QCOMPARE(c.history()->index(), index);
    }

    // A data file that another program changed between two of the
    // program's own changes: the step after it takes the file back to what
    // that program left, and the one before it is refused.
    void outsideChangeBetweenSteps() {
        QTemporaryDir dir;
        prepare(dir.path(), g("甲|u1\r\n"), {});
        Collection c(dir.path(), nullptr);
        c.load();
        QVERIFY(c.add(g("乙"), "u2").ok());
        // The book does not know the line c|3: it holds 甲 and 乙 while the file has three records,
        // until the reload further down.
        const QByteArray outside = readBytes(c.dataFile()) + "c|3\r\n";
        QVERIFY(writeBytes(c.dataFile(), outside));
        // An add goes through although the file was changed from outside, unlike the rewriting
        // changes in the next test. Its undo must then leave 甲, 乙 and c, not the two records the
        // program last wrote.
        QVERIFY(c.add(g("丙"), "u4").ok());
        QVERIFY(c.undo().ok());
        QCOMPARE(readBytes(c.dataFile()), outside);
        // The add of 乙 left a file without c|3, which no longer matches what is on disk. Going
        // further back would drop the other program's line.
        QCOMPARE(c.undo().status, Status::DataFileChanged);
        QCOMPARE(readBytes(c.dataFile()), outside);
        // Read again, the book is the file's, and the history starts anew.
        c.reload();
        QCOMPARE(c.book().records(), (QList<Record>{{g("甲"), "u1"}, {g("乙"), "u2"}, {"c", "3"}}));
        QVERIFY(!c.history()->canUndo() && !c.history()->canRedo());
    }

    // A change that rewrites the data file never writes over another
    // program's change of it: it is refused, book and file staying as they
    // are, and the file can be read again. A file that reads as the book
    // does (written again as it was; lines as the program reads but does not
    // write them) is the program's still.
    void changeOverAnOutsideChange_data() {
        // The loaded column is what the file holds just before the outside write, and meanwhile is
        // what that write leaves. With afterAnAdd the file gets there by the program's own add,
        // otherwise by being loaded as it is.
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("stepText");
        QTest::addColumn<QByteArray>("loaded");
        QTest::addColumn<QByteArray>("meanwhile");
        QTest::addColumn<bool>("afterAnAdd");
        QTest::addColumn<bool>("refused");
        // 乙 stands before 甲, so sorting is a real change here, and both rows exist for the edit,
        // the move and the removal of two.
        const QByteArray own = g("乙|u1\r\n甲|u2\r\n");
        const QByteArray appended = own + g("外|u9\r\n");
        const Change remove = [](Collection& c) { return ChangeError(c.remove(0)); };
        const struct {
            const char* name;
            Change change;
            const char* stepText;
        } changes[] = {
            {"delete", remove, "删除记录"},
            {"edit", [](Collection& c) { return ChangeError(c.edit(1, g("丁"), "u4", false)); },
             "修改记录"},
            {"move", [](Collection& c) { return ChangeError(c.move(0, 1)); }, "移动记录"},
            {"sort", [](Collection& c) { return ChangeError(c.sortByName()); }, "按名称排序"},
            {"records removed together",
             [](Collection& c) {
                 return ChangeError(c.removeRecords({0, 1}, QStringLiteral("删除重复记录")));
             },
             "删除重复记录"},
            {"addresses changed together",
             [](Collection& c) {
                 return ChangeError(c.editAddresses({{0, "v1"}}));
             },
             "修改地址"},
        };
        // Sorted by name, 甲 comes before 乙.
        for (const auto& change : changes) {
            QTest::addRow("%s: a line appended after an add", change.name)
                << change.change << QString::fromUtf8(change.stepText) << own << appended << true
                << true;
            // Here the program has written nothing yet and knows the file from loading alone. The
            // outside change must be noticed all the same.
            QTest::addRow("%s: a line appended after the load", change.name)
                << change.change << QString::fromUtf8(change.stepText) << own << appended << false
                << true;
        }
        const QString removeText = QStringLiteral("删除记录");
        QTest::newRow("delete: a record changed, same size")
            << remove << removeText << own << g("乙|u1\r\n甲|u3\r\n") << true << true;
        QTest::newRow("delete: emptied")
            << remove << removeText << own << QByteArray("") << true << true;
        // The marker tells the test to delete the file rather than write these bytes. A missing
        // file counts as changed, so a rewrite must not quietly make it again.
        QTest::newRow("delete: removed")
            << remove << removeText << own << QByteArray("<none>") << false << true;
        QTest::newRow("delete: written again as it was")
            << remove << removeText << own << own << true << false;
        // These bytes are not what the program would write for the two records, but they read as
        // the same records, so the delete is allowed. The next row has the same line ends and one
        // more record, and is refused.
        QTest::newRow("delete: LF lines written again as they were")
            << remove << removeText << g("乙|u1\n\n甲|u2") << g("乙|u1\n\n甲|u2") << false << false;
        QTest::newRow("delete: LF lines, a line appended")
            << remove << removeText << g("乙|u1\n甲|u2\n") << g("乙|u1\n甲|u2\n外|u9\n") << false
            << true;
    }
    void changeOverAnOutsideChange() {
        QFETCH(Change, change);
        QFETCH(QString, stepText);
        QFETCH(QByteArray, loaded);
        QFETCH(QByteArray, meanwhile);
        QFETCH(bool, afterAnAdd);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        // With afterAnAdd the folder starts with 乙 alone and the add of 甲 completes it. The
        // comparison with loaded a few lines on confirms that both ways lead to the same bytes.
        prepare(dir.path(), afterAnAdd ? g("乙|u1\r\n") : loaded, {});
        Collection c(dir.path(), nullptr);
        c.load();
        if (afterAnAdd)
            QVERIFY(c.add(g("甲"), "u2").ok());
        QCOMPARE(readBytes(c.dataFile()), loaded);
        if (meanwhile == "<none>")
            QVERIFY(QFile::remove(c.dataFile()));
        else
            QVERIFY(writeBytes(c.dataFile(), meanwhile));
        const Snapshot before = snapshot(c);
        // 1 after an add and 0 without it, so the checks compare against this count and not a
        // fixed number.
        const int steps = c.history()->count();
        const ChangeError result = change(c);
        if (!refused) {
            QVERIFY(result.ok());
            QCOMPARE(c.history()->count(), steps + 1);
            // The accepted change may put the file into another form than before, so the records
            // read from it are compared with the book rather than the bytes.
            QCOMPARE(parseRecordFile(readBytes(c.dataFile())), c.book().records());
            return;
        }
        QCOMPARE(int(result.status), int(Status::DataFileChanged));
        QCOMPARE(result.message(),
                 QStringLiteral("无法保存“%1”：记录文件“%2/AvatarDate.vrk”已被其他程序改动。\r\n"
                                "刚才的修改已撤回。")
                     .arg(stepText, QDir::toNativeSeparators(dir.path())));
        QCOMPARE(snapshot(c), before);
        QCOMPARE(c.history()->count(), steps);
        // Undo does not write over it either; read again, book and file agree.
        if (afterAnAdd)
            QCOMPARE(c.undo().status, Status::DataFileChanged);
        // Compared a second time because the refused undo in between must not have touched the
        // book or the file either.
        QCOMPARE(snapshot(c), before);
        c.reload();
        // A data file that was removed reads as no records, so the marker is turned into empty
        // bytes before parsing; the reloaded book must then be empty as well.
        const QByteArray data = bytesOrNone(c.dataFile());
        QCOMPARE(c.book().records(), parseRecordFile(data == "<none>" ? QByteArray() : data));
    }

    // Another program writes the data file while a change is under way (the
    // windows let input run before the rewrite): the change is taken back on
    // the book, and the file keeps what that program wrote.
    void outsideChangeWhileTheChangeIsWritten() {
        QTemporaryDir dir;
        prepare(dir.path(), g("甲|u1\r\n乙|u2\r\n"), {"甲=picture"});
        Collection c(dir.path(), nullptr);
        c.load();
        c.select(1);
        const QByteArray outside = g("甲|u1\r\n乙|u2\r\n外|u9\r\n");
        // The hook runs once the change is under way and before the file is rewritten. The file
        // was still unchanged when remove() was called, so a check made just at the start would
        // let the rewrite destroy the outside line.
        c.setBeforeRewrite([&] { QVERIFY(writeBytes(c.dataFile(), outside)); });
        const Snapshot before = snapshot(c);
        const ChangeResult result = c.remove(0);
        QCOMPARE(result.status, Status::DataFileChanged);
        QVERIFY(result.message().endsWith(QStringLiteral("\r\n刚才的修改已撤回。")));
        Snapshot after = snapshot(c);
        QCOMPARE(after.data, outside);
        // The data file is meant to differ, and it has been checked by itself. Setting it equal
        // lets one comparison cover the rest: records, selection and 甲.jpg, which must be back in
        // its place.
        after.data = before.data;
        QCOMPARE(after, before);
        QVERIFY(!c.history()->canUndo());
    }

    // After a delete the picture is in the desktop's trash, with the file
    // that tells where it came from; undo takes both away again.
    void trash() {
        // Earlier tests delete pictures called 甲.jpg into the same trash. With one still there the
        // new copy would get another name, and the fixed paths below would not find it.
        QVERIFY(QDir(trashFolder()).removeRecursively());
        QTemporaryDir dir;
        prepare(dir.path(), g("甲|u1\r\n"), {"甲=picture"});
        Collection c(dir.path(), nullptr);
        c.load();
        QVERIFY(c.remove(0).ok());
        const QString picture = dir.path() + "/images/甲.jpg";
        QVERIFY(!QFileInfo::exists(picture));
        QString trashed = trashFolder() + "/files/甲.jpg";
        QString info = trashFolder() + "/info/甲.jpg.trashinfo";
        QCOMPARE(trash::folderFor(dir.path() + "/AvatarDate.vrk"), trashFolder());
        QCOMPARE(readBytes(trashed), QByteArray("picture"));
        const QList<QByteArray> lines = readBytes(info).split('\n');
        QCOMPARE(lines.value(0), QByteArray("[Trash Info]"));
        // The original path is written percent-encoded with its slashes kept, so the Chinese file
        // name appears as escaped bytes.
        QCOMPARE(lines.value(1), "Path=" + QUrl::toPercentEncoding(picture, "/"));
        // The check covers the date and leaves out the time of day that follows it.
        QVERIFY(lines.value(2).startsWith("DeletionDate=" +
                                          QDate::currentDate().toString(Qt::ISODate).toLatin1()));
        // Masks out everything except the right of others to read, which must not be set on the
        // trash folder.
        QCOMPARE(QFileInfo(trashFolder()).permissions() & QFileDevice::ReadOther,
                 QFileDevice::Permissions());

        QVERIFY(c.undo().ok());
        QCOMPARE(readBytes(picture), QByteArray("picture"));
        QVERIFY(!QFileInfo::exists(trashed));
        QVERIFY(!QFileInfo::exists(info));

        // A name already in the trash: the next one gets a name of its own.
        QVERIFY(writeBytes(trashed, "older"));
        QVERIFY(writeBytes(info, "[Trash Info]\n"));
        QVERIFY(c.redo().ok());
        QCOMPARE(readBytes(trashed), QByteArray("older"));
        QCOMPARE(QDir(trashFolder() + "/files").entryList(QDir::Files).size(), 2);
        QVERIFY(c.undo().ok());
        QCOMPARE(readBytes(picture), QByteArray("picture"));
        QCOMPARE(QDir(trashFolder() + "/info").entryList(QDir::Files),
                 QStringList{"甲.jpg.trashinfo"});
        // The stranger's entry is no step's file, so undo leaves it there and the test removes it
        // for those that follow.
        QFile::remove(trashed);
        QFile::remove(info);
    }

    // Where no trash can be made, what a step removes or replaces waits in
    // a folder of the collection's own in the run folder, never in the
    // cache folder (which the export packs): the start-up clean-up of this
    // run leaves it alone, the end of the program removes it.
    void noTrash() {
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        QTemporaryDir dir;
        // A plain file where the data folder should be: no Trash folder can be made below it,
        // which forces the collection to use its other place.
        const QString blocker = dir.path() + "/not-a-folder";
        QVERIFY(writeBytes(blocker, "x"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));
        const QString folder = dir.path() + "/run";
        prepare(folder, g("甲|u1\r\n"), {"甲=picture", "丙=old"});
        // Taken before the collection exists, so whatever the collection sets aside is newer than
        // the start time passed to claimRunDirectory() below.
        timespec started{};
        clock_gettime(CLOCK_REALTIME, &started);
        // Lists the files in every subfolder other than images, so the test does not depend on
        // what the collection calls its own folder.
        const auto kept = [&] {
            QStringList names;
            for (const QString& sub : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (sub != "images")
                    names += QDir(folder + '/' + sub).entryList(QDir::Files | QDir::Hidden);
            return names;
        };
        {
            // The block ends the collection's life before the checks after it, which expect its
            // folder of kept files to have gone with it.
            Collection c(folder, nullptr);
            c.load();
            QVERIFY(c.remove(0).ok());
            QVERIFY(c.saveCapture(g("乙"), bmpBytes(qRgb(1, 1, 1))).ok());
            QVERIFY(c.saveCapture(g("丙"), bmpBytes(qRgb(2, 2, 2))).ok());
            QVERIFY(c.undo().ok()); // the new picture of 丙 goes aside too
            QVERIFY(c.undo().ok());
            QCOMPARE(QDir(folder + "/images").entryList(QDir::Files | QDir::Hidden),
                     QStringList{"丙.jpg"});
            // The three are the picture of the removed 甲, the new picture of 丙 and the new one of
            // 乙. The old 丙.jpg was aside after its capture, but the first undo put it back.
            QCOMPARE(kept().size(), 3);
            claimRunDirectory(folder, started, recoverInterruptedStep);
            QCOMPARE(kept().size(), 3);
            // The third undo takes back the removal and needs the kept picture of 甲, so it fails
            // if the clean-up has removed it. The three redos then repeat the removal, the capture
            // of 乙 and that of 丙.
            QVERIFY(c.undo().ok());
            QCOMPARE(readBytes(folder + "/images/甲.jpg"), QByteArray("picture"));
            QVERIFY(c.redo().ok());
            QVERIFY(c.redo().ok());
            QVERIFY(QFileInfo::exists(folder + "/images/乙.jpg"));
            QVERIFY(c.redo().ok());
            QCOMPARE(QDir(folder + "/images").entryList(QDir::Files | QDir::Hidden),
                     (QStringList{"丙.jpg", "乙.jpg"}));
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"AvatarDate.vrk", "images"}));
        QCOMPARE(QDir(folder + "/images").entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"丙.jpg", "乙.jpg"}));
        QVERIFY(!QFileInfo::exists(blocker + "/Trash"));
        qputenv("XDG_DATA_HOME", saved);
    }

    // A run folder that takes no new files still serves while its data file
    // can be written over in place: a step of a picture and the data file is
    // taken back and made again there too, without a journal.
    void runFolderThatTakesNoNewFiles() {
        QTemporaryDir dir;
        prepare(dir.path(), g("甲|u1\r\n乙|u2\r\n"), {"甲=picture"});
        Collection c(dir.path(), nullptr);
        c.load();
        const Snapshot before = snapshot(c);
        QVERIFY(c.remove(0).ok());
        const Snapshot after = snapshot(c);
        // Locked after the removal, so undo and redo are the steps that meet the closed folder.
        // Being declared last, the lock is destroyed before the collection and the temporary
        // folder it acts on.
        testsupport::LockedFolder locked(dir.path());
        if (!locked.ok())
            QSKIP("the run folder cannot be locked here");
        const ChangeResult undone = c.undo();
        QVERIFY2(undone.ok(), qPrintable(undone.message()));
        QCOMPARE(snapshot(c), before);
        QVERIFY(c.redo().ok());
        QCOMPARE(snapshot(c), after);
    }

    // While a group is open, undo and redo wait; a group counts once.
    void groupIsOneStep() {
        QTemporaryDir dir;
        prepare(dir.path(), g("甲|u1\r\n"), {});
        Collection c(dir.path(), nullptr);
        c.load();
        QVERIFY(c.add(g("乙"), "u2").ok());
        c.beginStep(QStringLiteral("批量下载缺失图片"));
        QVERIFY(c.saveCapture(g("甲"), bmpBytes(qRgb(1, 1, 1))).ok());
        // The group already holds a saved picture but is not yet in the history. An undo now would
        // take back the add of 乙 beneath it, so it answers Cancelled and changes nothing.
        QCOMPARE(c.undo().status, Status::Cancelled);
        c.beginStep(QStringLiteral("inner"));
        QVERIFY(c.saveCapture(g("乙"), bmpBytes(qRgb(2, 2, 2))).ok());
        // Ends the inner group alone: the count stays at 1 until the outer endStep(). The inner
        // text is dropped, and the step carries the text of the outermost group.
        c.endStep();
        QCOMPARE(c.history()->count(), 1);
        c.endStep();
        QCOMPARE(c.history()->count(), 2);
        QCOMPARE(c.history()->undoText(), QStringLiteral("批量下载缺失图片"));
        QVERIFY(c.undo().ok());
        QCOMPARE(QDir(dir.path() + "/images").entryList(QDir::Files), QStringList());
        QCOMPARE(c.history()->undoText(), QStringLiteral("新增记录"));
    }

    // A seeded run of commands with undo and redo mixed in, checked after
    // each step against a model: the records and the pictures by name.
    void randomRun_data() {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 20261216u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void randomRun() {
        QFETCH(quint32, seed);
        // A state of the collection as the test works it out by itself. The selection is left out,
        // so this run checks records, pictures and file bytes but not the selected row.
        struct Model {
            QList<Record> records;
            QMap<QByteArray, QByteArray> pictures;
            QByteArray data; // the data file once first seen in this state
        };
        QTemporaryDir dir;
        prepare(dir.path(), g("甲|u1\n乙|u2\r\n丙|u3"), {"甲=a", "乙=b"});
        Collection c(dir.path(), nullptr);
        c.load();
        // The list mirrors the history with one state more than there are steps, and at marks the
        // present one. The first state takes the file's bytes as prepared, so undoing everything
        // must restore the mixed line ends as well.
        QList<Model> states{
            {c.book().records(), {{g("甲"), "a"}, {g("乙"), "b"}}, readBytes(c.dataFile())}};
        int at = 0;
        QRandomGenerator random(seed);
        // Five names for up to 250 turns, so several records soon share a name, which is where the
        // rules for keeping or removing pictures matter.
        const QList<QByteArray> names{g("甲"), g("乙"), g("丙"), g("丁"), "e"};
        // Dereferences the path, so it is called for names whose picture is known to exist.
        const auto pictureBytes = [&](const QByteArray& name) {
            return readBytes(*c.pictures().path(name));
        };
        for (int turn = 0; turn < 250; ++turn) {
            Model model = states[at];
            const int n = int(model.records.size());
            // Ten kinds of turn. An empty book turns any kind from 2 up into an add, so the later
            // branches can rely on at least one row; a move with a single row falls through to the
            // select branch.
            const int kind = int(random.bounded(10));
            const QByteArray name = names[int(random.bounded(int(names.size())))];
            bool changed = true;
            QString what;
            if (kind == 0) {
                what = "undo";
                const ChangeResult r = c.undo();
                QCOMPARE(r.ok(), at > 0);
                at = std::max(0, at - 1);
                changed = false;
            } else if (kind == 1) {
                what = "redo";
                const ChangeResult r = c.redo();
                QCOMPARE(r.ok(), at + 1 < states.size());
                at = std::min(int(states.size()) - 1, at + 1);
                changed = false;
            } else if (kind == 2 || n == 0) {
                what = "add";
                const QByteArray address = "u" + QByteArray::number(turn);
                QVERIFY(c.add(name, address).ok());
                model.records.append({name, address});
            } else if (kind == 3) {
                what = "edit";
                const int row = int(random.bounded(n));
                const bool dropOld = random.bounded(2) == 1;
                const QByteArray old = model.records[row].name;
                QVERIFY(c.edit(row, name, "e" + QByteArray::number(turn), dropOld).ok());
                model.records[row] = {name, "e" + QByteArray::number(turn)};
                // Mirrors the rule for edits: the flag removes the old name's picture even if the
                // name stays. Otherwise the picture follows a changed name when the new one has
                // none, whether or not another record still bears the old name.
                if (dropOld)
                    model.pictures.remove(old);
                else if (name != old && model.pictures.contains(old) &&
                         !model.pictures.contains(name))
                    model.pictures.insert(name, model.pictures.take(old));
            } else if (kind == 4) {
                what = "remove";
                const int row = int(random.bounded(n));
                const QByteArray old = model.records[row].name;
                QVERIFY(c.remove(row).ok());
                model.records.removeAt(row);
                // The record is already out of the model here, so this asks whether another one
                // bears the name; the picture goes with the last of them.
                if (std::none_of(model.records.begin(), model.records.end(),
                                 [&](const Record& r) { return r.name == old; }))
                    model.pictures.remove(old);
            } else if (kind == 5 && n > 1) {
                what = "move";
                const int from = int(random.bounded(n));
                // Gives any row but from, since a move onto itself is refused. With n = 4 and from
                // = 2 the sum is 3, 4 or 5, which wraps to 3, 0 or 1.
                const int to = (from + 1 + int(random.bounded(n - 1))) % n;
                QVERIFY(c.move(from, to).ok());
                model.records.move(from, to);
            } else if (kind == 6) {
                what = "capture";
                // 250 turns stay below 256, so each capture has a red value of its own and counts
                // as a change even when it replaces an earlier capture.
                QVERIFY(c.saveCapture(name, bmpBytes(qRgb(turn % 256, 0, 0))).ok());
                // The bytes come from the file just saved and not from the BMP passed in, so the
                // model does not depend on the form in which a capture is stored.
                model.pictures.insert(name, pictureBytes(name));
            } else if (kind == 7) {
                what = "delete picture";
                QVERIFY(c.deletePicture(name).ok());
                // Deleting a picture that is not there succeeds but makes no step, so the model
                // must not gain a state either.
                changed = model.pictures.remove(name) > 0;
            } else if (kind == 8) {
                what = "sort";
                QVERIFY(c.sortByName().ok());
                // In pinyin order, Latin last.
                const QList<QByteArray> order{g("丙"), g("丁"), g("甲"), g("乙"), "e"};
                const QList<Record> before = model.records;
                // Stable, because records with the same name must keep their order. If the result
                // equals the old order, no step is expected.
                std::stable_sort(model.records.begin(), model.records.end(),
                                 [&](const Record& a, const Record& b) {
                                     return order.indexOf(a.name) < order.indexOf(b.name);
                                 });
                changed = model.records != before;
            } else {
                what = "select";
                // Runs from -1 to n - 1, where -1 selects nothing.
                c.select(int(random.bounded(n + 1)) - 1);
                changed = false;
            }
            if (changed) {
                model.data = {};
                // A new change drops the states that were undone. With six states and at = 2 three
                // remain, the new one becomes the fourth and at moves to 3.
                states.resize(at + 1);
                states.append(model);
                // 100 steps have 101 states around them. Beyond that the oldest goes, just as the
                // history forgets its oldest step, so undo stops at the same place in both.
                if (states.size() > 101)
                    states.removeFirst();
                at = int(states.size()) - 1;
            }
            const QString where = QStringLiteral("turn %1: %2").arg(turn).arg(what);
            // A reference, because the file's bytes are filled into the stored state further down.
            Model& expected = states[at];
            QVERIFY2(c.book().records() == expected.records, qPrintable(where));
            QMap<QByteArray, QByteArray> pictures;
            for (const QByteArray& each : names)
                if (c.pictures().exists(each))
                    pictures.insert(each, pictureBytes(each));
            QVERIFY2(pictures == expected.pictures, qPrintable(where));
            // The map covers the five known names; the count shows that no other file, hidden or
            // not, is left in the folder.
            QCOMPARE(QDir(dir.path() + "/images").entryList(QDir::Files | QDir::Hidden).size(),
                     pictures.size());
            const QByteArray data = readBytes(c.dataFile());
            QVERIFY2(parseRecordFile(data) == expected.records, qPrintable(where));
            // The model cannot foresee the bytes, so they are recorded at the first visit to a
            // state. Each later return to it by undo or redo must find exactly the same bytes, not
            // just the same records.
            if (expected.data.isNull())
                expected.data = data;
            QVERIFY2(data == expected.data, qPrintable(where));
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUndo)
#include "test_undo.moc"
