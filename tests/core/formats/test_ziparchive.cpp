/*
 * Checks packing a folder into a zip and unpacking one by running CompressFolder and
 * ExtractArchive on real files in temporary folders. Packages made by CompressFolder are read back
 * by the unpacker, by the fixtures' own lister and by Python, while the unpacker also gets
 * archives that the fixtures write entry by entry with chosen flags, sizes, CRCs and names. Beside
 * the result code, most tests compare folder trees, so that a file left over, lost or written in
 * the wrong place shows up too. Each test builds its own folder, and no test depends on another
 * having run.
 */
#include "core/formats/ziparchive.h"
#include "support/zipfixtures.h"

#include <QProcess>
#include <QStandardPaths>
#include <sys/stat.h>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;
using zipfixtures::Entry;
using zipfixtures::unicodePathField;

namespace {

// The high byte of "made by" names the host system: 20 has host 0, and (3 << 8) | 30 = 798 has
// host 3. The name tests need both, because a name without the UTF-8 flag is read differently for
// the two hosts.
constexpr uLong MsDos = 20;           // made by: MS-DOS host, 2.0
constexpr uLong Unix = (3 << 8) | 30; // made by: Unix host, 3.0
// Bit 11 of an entry's general purpose flag: the stored name is UTF-8.
constexpr uLong Utf8Flag = 0x800;

// The length comes from the terminating NUL, so a name with a NUL inside cannot be built this way.
QByteArray u8(const char* utf8) {
    return QByteArray(utf8);
}

// 3004 bytes, and Bmp below has 10002: long runs of equal bytes, so deflating has something to
// shrink and a mix-up of the two shows in size and content.
const QByteArray Jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(3000, 'j');
const QByteArray Bmp = "BM" + QByteArray(5000, '\x40') + QByteArray(5000, '\x7f');

// A cache-like folder with GBK names, a name whose second byte is 0x5C, an
// empty file and nested folders.
void fillSource(const QString& root) {
    writeBytes(root + "/AvatarDate.vrk", g("纸娃娃|u1\r\n"));
    writeBytes(root + "/纸娃娃.jpg", Jpeg);
    writeBytes(root + "/乗.jpg", Bmp);
    writeBytes(root + "/b.jpg", QByteArray());
    // The added "x" here and "y" below make these files differ from the ones at the top level, so
    // a tree comparison notices when contents are swapped. No folder is made beforehand: the
    // helper has to create the parents it needs.
    writeBytes(root + "/sub/x.bmp", Bmp + "x");
    writeBytes(root + "/sub/deeper/y.jpg", Jpeg + "y");
    // A folder without files has to be made explicitly. It checks that packing writes an entry for
    // a folder even when no file would imply it.
    QDir().mkpath(root + "/empty");
}

// A test folder holding the archive, the target folder and an outside folder
// with one file that no archive may reach.
struct Box {
    // The folder and all it holds go when the Box does. It is also what the constructor's path
    // helpers build on, so it has to be initialised before the constructor body runs.
    QTemporaryDir dir;
    QString archive() const { return dir.path() + "/in.zip"; }
    QString target() const { return dir.path() + "/out"; }
    QString outside() const { return dir.path() + "/outside"; }
    // The target folder is left uncreated: unpacking makes it, or a test that needs something in
    // place beforehand does.
    Box() { writeBytes(outside() + "/victim.txt", "keep"); }
    // Everything in the box except the target folder's content.
    QMap<QString, QByteArray> besideTarget() const {
        // The archive itself is part of this map, so a "before" snapshot has to be taken after the
        // archive is written.
        QMap<QString, QByteArray> all = zipfixtures::tree(dir.path());
        // Keys are paths relative to the box. The slash in "out/" matters: "out" and "out/a.txt"
        // are dropped, while "outside/victim.txt" also starts with "out" and has to stay. erase
        // returns the next iterator, so the loop moves on in both branches.
        for (auto it = all.begin(); it != all.end();)
            it = it.key() == "out" || it.key().startsWith("out/") ? all.erase(it) : std::next(it);
        return all;
    }
};

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. The columns are fetched by name and type, so a change to a column has to be made in both
// slots.
class TestZipArchive : public QObject {
    Q_OBJECT
private slots:
    void roundTripKeepsNamesBytesAndTimes() {
        QTemporaryDir dir;
        const QString source = dir.path() + "/images";
        fillSource(source);
        // The basic time field of a zip entry counts in steps of two seconds. Second 10 is even
        // and can come back exactly; 11 could not through that field.
        const QDateTime stamp(QDate(2024, 5, 6), QTime(7, 8, 10));
        {
            // setFileTime needs an open file, and the block closes it again before packing starts,
            // so no later close can touch the time.
            QFile file(source + "/纸娃娃.jpg");
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        QCOMPARE(CompressFolder(source, dir.path() + "/p.zip"), ArchiveResult::Done);
        // None of back, a and b exists yet, so unpacking also has to create the whole chain of
        // parent folders.
        QCOMPARE(ExtractArchive(dir.path() + "/p.zip", dir.path() + "/back/a/b"),
                 ArchiveResult::Done);
        QCOMPARE(zipfixtures::tree(dir.path() + "/back/a/b"), zipfixtures::tree(source));
        QCOMPARE(QFileInfo(dir.path() + "/back/a/b/纸娃娃.jpg").lastModified(), stamp);
    }

    void entriesInPackageOrderWithGbkNames() {
        QTemporaryDir dir;
        fillSource(dir.path() + "/images");
        QCOMPARE(CompressFolder(dir.path() + "/images", dir.path() + "/p.zip"),
                 ArchiveResult::Done);
        // A folder's files come before its sub-folders, and a folder's entry before its content:
        // "sub/", "sub/x.bmp", then "sub/deeper/". Unpacking refuses a file whose folder is
        // missing, so folders need entries of their own ahead of their files.
        const QList<QByteArray> expected = {"AvatarDate.vrk", "b.jpg",       g("乗.jpg"),
                                            g("纸娃娃.jpg"),  "empty/",      "sub/",
                                            "sub/x.bmp",      "sub/deeper/", "sub/deeper/y.jpg"};
        QCOMPARE(zipfixtures::namesOf(dir.path() + "/p.zip"), expected);
        // Guards the premise of the fixture: if the second byte were not 0x5C, the code of a
        // backslash, the name would no longer test that packing leaves such a byte alone.
        QCOMPARE(g("乗.jpg").at(1), '\x5C');
        for (const auto& e : zipfixtures::listZip(dir.path() + "/p.zip")) {
            // The names are GBK bytes, so the UTF-8 flag has to be clear, or other programs would
            // misread them.
            QVERIFY2(!(e.flag & 0x800), e.name.constData());
            // Folder entries are stored, and files are deflated without exception, even the empty
            // b.jpg.
            QCOMPARE(e.method, e.name.endsWith('/') ? 0ul : uLong(Z_DEFLATED));
        }
    }

    void pythonReadsPackagesWithGbkNames() {
        const QString python = QStandardPaths::findExecutable("python3");
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        QTemporaryDir dir;
        fillSource(dir.path() + "/images");
        QCOMPARE(CompressFolder(dir.path() + "/images", dir.path() + "/p.zip"),
                 ArchiveResult::Done);
        // An independent reader checks the package. metadata_encoding applies to names without the
        // UTF-8 flag, so the GBK names come out right only when that flag is clear. testzip reads
        // all entries and returns None when every CRC fits, which gives the last line "bad: None".
        const char* script = "import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1], metadata_encoding='gbk')\n"
                             "for i in z.infolist():\n"
                             "    print(i.filename, i.flag_bits & 0x800, i.compress_type,\n"
                             "          i.is_dir(), sep='|')\n"
                             "print('bad:', z.testzip())\n";
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Output to a pipe would otherwise follow the locale, and the Chinese names could fail to
        // print or arrive in another encoding than the fromUtf8 below expects.
        env.insert("PYTHONIOENCODING", "utf-8");
        process.setProcessEnvironment(env);
        process.start(python, {"-c", QString::fromUtf8(script), dir.path() + "/p.zip"});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Columns are name, UTF-8 flag, method and folder mark: 8 is deflated, 0 is stored.
        const QStringList expected = {"AvatarDate.vrk|0|8|False",
                                      "b.jpg|0|8|False",
                                      "乗.jpg|0|8|False",
                                      "纸娃娃.jpg|0|8|False",
                                      "empty/|0|0|True",
                                      "sub/|0|0|True",
                                      "sub/x.bmp|0|8|False",
                                      "sub/deeper/|0|0|True",
                                      "sub/deeper/y.jpg|0|8|False",
                                      "bad: None"};
        QCOMPARE(lines, expected);
    }

    void compressResultCodes_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<ArchiveResult>("result");
        // BadArguments stands for paths that cannot be meant: an empty one, or a source that is
        // not an existing folder. Failed is for a usable source whose package cannot be written to
        // the target.
        QTest::newRow("empty source") << ""
                                      << "p.zip" << ArchiveResult::BadArguments;
        QTest::newRow("empty target") << "images"
                                      << "" << ArchiveResult::BadArguments;
        QTest::newRow("missing source") << "nothing"
                                        << "p.zip" << ArchiveResult::BadArguments;
        QTest::newRow("source is a file") << "images/b.jpg"
                                          << "p.zip" << ArchiveResult::BadArguments;
        QTest::newRow("target folder missing") << "images"
                                               << "no/such/p.zip" << ArchiveResult::Failed;
        // Unix file systems accept "?" in a name, so there this failure has to come from a check
        // of the target name and not from opening the file.
        QTest::newRow("? in target") << "images"
                                     << "p?.zip" << ArchiveResult::Failed;
    }
    void compressResultCodes() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(ArchiveResult, result);
        QTemporaryDir dir;
        fillSource(dir.path() + "/images");
        // An empty path has to stay empty. With the prefix it would become the test folder itself,
        // which exists, and the rows for empty arguments would test something else.
        const auto at = [&](const QString& p) { return p.isEmpty() ? p : dir.path() + '/' + p; };
        const auto before = zipfixtures::tree(dir.path());
        QCOMPARE(CompressFolder(at(source), at(target)), result);
        // Applies to every row: a refused packing leaves no archive, no partial file and no new
        // folder behind.
        QCOMPARE(zipfixtures::tree(dir.path()), before);
    }

    void compressReplacesAnExistingArchive() {
        QTemporaryDir dir;
        writeBytes(dir.path() + "/images/a.jpg", Jpeg);
        // The old file is far longer than the new package, so writing over it without cutting it
        // would leave old bytes behind the new end.
        writeBytes(dir.path() + "/p.zip", QByteArray(100000, 'o'));
        QCOMPARE(CompressFolder(dir.path() + "/images", dir.path() + "/p.zip"),
                 ArchiveResult::Done);
        QCOMPARE(zipfixtures::namesOf(dir.path() + "/p.zip"), QList<QByteArray>{"a.jpg"});
    }

    // The archive never takes itself in, nor the package it would replace;
    // the failure leaves the source as it was.
    void archiveNeverTakesItselfIn_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("existing");
        QTest::newRow("top level") << "m.zip" << false;
        QTest::newRow("in a sub-folder") << "sub/p.zip" << false;
        QTest::newRow("replacing a package there") << "sub/p.zip" << true;
    }
    void archiveNeverTakesItselfIn() {
        QFETCH(QString, target);
        QFETCH(bool, existing);
        QTemporaryDir dir;
        const QString source = dir.path() + "/images";
        // The names lie on both sides of the target in sorted order: a < m < z, and k < p < q in
        // sub. The archive's place is thus in the middle of what is packed, not at an end where an
        // early stop could hide it.
        for (const char* name : {"a.jpg", "z.jpg", "sub/k.jpg", "sub/q.jpg"})
            writeBytes(source + '/' + name, Jpeg);
        if (existing)
            writeBytes(source + '/' + target, "old package");
        const auto before = zipfixtures::tree(dir.path());
        // The target's place inside the source is enough for a failure; packing does not quietly
        // leave the archive out.
        QCOMPARE(CompressFolder(source, source + '/' + target), ArchiveResult::Failed);
        QCOMPARE(zipfixtures::tree(dir.path()), before);
    }

    void nameGbkCannotHoldFails() {
        QTemporaryDir dir;
        writeBytes(dir.path() + "/images/a.jpg", Jpeg);
        // GBK has no Hangul. The ordinary a.jpg beside it shows that one such name fails the whole
        // packing instead of being skipped.
        writeBytes(dir.path() + "/images/한.jpg", Jpeg);
        writeBytes(dir.path() + "/p.zip", "old package");
        const auto before = zipfixtures::tree(dir.path());
        QCOMPARE(CompressFolder(dir.path() + "/images", dir.path() + "/p.zip"),
                 ArchiveResult::Failed);
        // The package it would replace stays whole, and nothing is left beside it.
        QCOMPARE(zipfixtures::tree(dir.path()), before);
    }

    // What a packing writes unpacks to the same names; a name the unpacking
    // would refuse or read otherwise is never written.
    void packedNamesUnpackAlike_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("packed");
        // A letter and a colon count as a drive only at the very start of the entry name.
        // "C:x.jpg" is refused, while "sub/C:x.jpg" starts with "sub", "1:2.jpg" has a digit and
        // "ab:c.jpg" has its colon too late.
        QTest::newRow("drive letter") << "C:x.jpg" << false;
        QTest::newRow("small drive letter") << "c:.jpg" << false;
        // Unpacking takes a backslash as a separator, so this file would come back as b.jpg in a
        // folder a.
        QTest::newRow("backslash inside the name") << "a\\b.jpg" << false;
        QTest::newRow("drive letter in a sub-folder") << "sub/C:x.jpg" << true;
        QTest::newRow("digit and colon") << "1:2.jpg" << true;
        QTest::newRow("colon later") << "ab:c.jpg" << true;
        // Only "." and ".." have a special meaning as components; three dots are an ordinary name.
        QTest::newRow("three dots") << "..." << true;
    }
    void packedNamesUnpackAlike() {
        QFETCH(QString, name);
        QFETCH(bool, packed);
        QTemporaryDir dir;
        writeBytes(dir.path() + "/images/ok.jpg", Jpeg);
        writeBytes(dir.path() + "/images/" + name, Bmp);
        const QString archive = dir.path() + "/p.zip";
        if (!packed) {
            QCOMPARE(CompressFolder(dir.path() + "/images", archive), ArchiveResult::Failed);
            // ok.jpg could have been packed, yet no archive with just the good files may remain.
            QVERIFY(!QFileInfo::exists(archive));
            return;
        }
        QCOMPARE(CompressFolder(dir.path() + "/images", archive), ArchiveResult::Done);
        QCOMPARE(ExtractArchive(archive, dir.path() + "/back"), ArchiveResult::Done);
        QCOMPARE(zipfixtures::tree(dir.path() + "/back"),
                 zipfixtures::tree(dir.path() + "/images"));
    }

    void compressReplacesALinkedPackageWhereItPoints() {
        QTemporaryDir dir;
        writeBytes(dir.path() + "/images/a.jpg", Jpeg);
        writeBytes(dir.path() + "/real/p.zip", "old package");
        QVERIFY(QFile::link(dir.path() + "/real/p.zip", dir.path() + "/p.zip"));
        QCOMPARE(CompressFolder(dir.path() + "/images", dir.path() + "/p.zip"),
                 ArchiveResult::Done);
        // Renaming a new file onto p.zip would replace the link and leave the real package old. So
        // the link must survive, the package behind it must be the new one, and no helper file may
        // stay in its folder.
        QVERIFY(QFileInfo(dir.path() + "/p.zip").isSymLink());
        QCOMPARE(zipfixtures::namesOf(dir.path() + "/real/p.zip"), QList<QByteArray>{"a.jpg"});
        QCOMPARE(QDir(dir.path() + "/real").entryList(QDir::Files), QStringList{"p.zip"});
    }

    void extractArgumentsAndNonArchives_data() {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("target");
        QTest::addColumn<ArchiveResult>("result");
        // Arguments are checked before anything is created, so BadArguments leaves no target
        // folder. Once the archive is an existing file and the target is named, the folder is made
        // first, and it stays even when the content turns out to be no archive.
        QTest::addColumn<bool>("targetCreated");
        const QByteArray text = "this is a text file and not any archive at all\r\n";
        QTest::newRow("empty archive path")
            << "" << QByteArray() << "out" << ArchiveResult::BadArguments << false;
        QTest::newRow("empty target")
            << "in.zip" << text << "" << ArchiveResult::BadArguments << false;
        QTest::newRow("missing archive")
            << "none.zip" << QByteArray() << "out" << ArchiveResult::BadArguments << false;
        QTest::newRow("folder as archive")
            << "folder.zip" << QByteArray() << "out" << ArchiveResult::BadArguments << false;
        QTest::newRow("text file")
            << "in.zip" << text << "out/deep" << ArchiveResult::Failed << true;
        // 4 + 20 = 24 bytes: the signature is right, but the file is too short. The next row has
        // 204 bytes, so there the failure has to come from the content.
        QTest::newRow("shorter than 32 bytes")
            << "in.zip" << QByteArray("PK\x03\x04", 4) + QByteArray(20, '\0') << "out"
            << ArchiveResult::Failed << true;
        QTest::newRow("signature then garbage")
            << "in.zip" << QByteArray("PK\x03\x04", 4) + QByteArray(200, '\x11') << "out"
            << ArchiveResult::Failed << true;
        QTest::newRow("empty file")
            << "in.zip" << QByteArray() << "out" << ArchiveResult::Failed << true;
    }
    void extractArgumentsAndNonArchives() {
        QFETCH(QString, archive);
        QFETCH(QByteArray, content);
        QFETCH(QString, target);
        QFETCH(ArchiveResult, result);
        QFETCH(bool, targetCreated);
        QTemporaryDir dir;
        const auto at = [&](const QString& p) { return p.isEmpty() ? p : dir.path() + '/' + p; };
        if (archive == "in.zip")
            QVERIFY(writeBytes(at(archive), content));
        if (archive == "folder.zip")
            QVERIFY(QDir().mkdir(at(archive)));
        QCOMPARE(ExtractArchive(at(archive), at(target)), result);
        QCOMPARE(QFileInfo(dir.path() + "/out").isDir(), targetCreated);
        // The row with target "out/deep" leaves one key, "deep"; in the other rows "out" has to be
        // empty.
        if (targetCreated)
            QVERIFY(zipfixtures::tree(dir.path() + "/out").keys().size() <= 1);
    }

    void truncatedArchivesFail() {
        QTemporaryDir dir;
        fillSource(dir.path() + "/images");
        QCOMPARE(CompressFolder(dir.path() + "/images", dir.path() + "/p.zip"),
                 ArchiveResult::Done);
        const QByteArray whole = readBytes(dir.path() + "/p.zip");
        // 31 lies just under 32 bytes and 40 a little over. A zip's end record takes 22 bytes when
        // it has no comment, so cutting 23 removes it and one byte of the directory before it,
        // while cutting 1 leaves the record itself incomplete.
        for (qsizetype cut : {qsizetype(31), qsizetype(40), whole.size() / 3, whole.size() / 2,
                              whole.size() - 23, whole.size() - 1}) {
            QVERIFY(writeBytes(dir.path() + "/cut.zip", whole.left(cut)));
            QVERIFY2(ExtractArchive(dir.path() + "/cut.zip", dir.path() + "/out") ==
                         ArchiveResult::Failed,
                     qPrintable(QString::number(cut) + " of " + QString::number(whole.size())));
        }
    }

    void hostileEntriesAreRefused_data() {
        QTest::addColumn<QList<Entry>>("entries");
        // What remains in the target after the failure. Unpacking does not undo entries finished
        // earlier, so good entries ahead of a refused one stay.
        QTest::addColumn<QStringList>("unpacked");
        const auto file = [](const QByteArray& name, const QByteArray& data = "evil") {
            Entry e;
            e.name = name;
            e.data = data;
            return e;
        };
        const QList<Entry> good = {file("ok.txt", "fine")};
        QTest::newRow("../ name") << (good + QList{file("../evil.txt")}) << QStringList{"ok.txt"};
        QTest::newRow("..\\ name") << QList{file("..\\evil.txt")} << QStringList{};
        // The first ".." only leaves a, the second would leave the target. The folder a was fine
        // and remains.
        QTest::newRow("deep ..") << QList{zipfixtures::folder("a/"), file("a/../../evil.txt")}
                                 << QStringList{"a"};
        // evil.txt is harmless by name here; it must not appear because the entry before it is
        // refused and nothing after that is unpacked.
        QTest::newRow("trailing ..")
            << QList{zipfixtures::folder("a/.."), file("evil.txt")} << QStringList{};
        QTest::newRow("leading /") << QList{file("/evil.txt")} << QStringList{};
        QTest::newRow("leading \\") << QList{file("\\evil.txt")} << QStringList{};
        QTest::newRow("drive letter") << QList{file("C:/evil.txt")} << QStringList{};
        QTest::newRow("drive relative") << QList{file("c:evil.txt")} << QStringList{};
        QTest::newRow("./../ name") << QList{file("./../evil.txt")} << QStringList{};
        // The name rule holds for the name as it is unpacked, with its "."
        // components gone.
        QTest::newRow("./C:x.jpg") << QList{file("./C:x.jpg")} << QStringList{};
        QTest::newRow(".\\C:x.jpg") << QList{file(".\\C:x.jpg")} << QStringList{};
        QTest::newRow(".//./c:evil.txt") << QList{file(".//./c:evil.txt")} << QStringList{};
        QTest::newRow("./ folder, then C:x.jpg")
            << (good + QList{zipfixtures::folder("./"), file("./C:x.jpg")})
            << QStringList{"ok.txt"};
        Entry utf8Up = file(u8("../纸娃娃.txt"));
        utf8Up.flag = Utf8Flag;
        QTest::newRow("UTF-8 ../ name") << QList{utf8Up} << QStringList{};
        Entry fieldUp = file("evil.txt");
        // The stored name is harmless and the field's name replaces it, so the check has to look
        // at the name finally used, not at the stored bytes.
        fieldUp.extra = unicodePathField("evil.txt", "../evil.txt");
        QTest::newRow("Unicode Path field with ..") << QList{fieldUp} << QStringList{};
        // 0xFF starts no GBK character; in the next row 0x81 does, but its second byte is missing.
        QTest::newRow("not GBK") << QList{file("\xFF\xFE.txt")} << QStringList{};
        QTest::newRow("lead byte at the end") << QList{file("a\x81")} << QStringList{};
        Entry link = file("link", "../outside/victim.txt");
        link.versionMadeBy = (3 << 8) | 30;
        // Unix tools keep the file mode in the upper 16 bits: S_IFLNK | 0777 is 0xA1FF, shifted
        // 0xA1FF0000. The cast comes before the shift because that value does not fit a signed
        // 32-bit int. The entry's data would be the path the link points to.
        link.externalAttributes = uLong(S_IFLNK | 0777) << 16;
        QTest::newRow("symlink entry") << QList{link} << QStringList{};
        Entry badCrc = file("crc.txt", "the data of this entry");
        // Stored data with a CRC that does not belong to it. The mismatch can show only after the
        // data was read, and crc.txt must still not remain in the target.
        badCrc.method = 0;
        badCrc.raw = true;
        badCrc.crc = 0x12345678;
        QTest::newRow("bad CRC") << (good + QList{badCrc}) << QStringList{"ok.txt"};
        Entry longer = file("long.txt", "short data");
        longer.method = 0;
        longer.raw = true;
        // The CRC is right for the 10 bytes present, so the stated size of 100 is the only thing
        // wrong with this entry.
        longer.crc = crc32(0, reinterpret_cast<const Bytef*>("short data"), 10);
        longer.declaredSize = 100;
        QTest::newRow("declared size longer than data") << QList{longer} << QStringList{};
        Entry locked = file("locked.txt", "secret data");
        locked.password = "pw";
        QTest::newRow("encrypted") << QList{locked} << QStringList{};
        QTest::newRow("folder of a file missing") << QList{file("nofolder/x.txt")} << QStringList{};
    }
    void hostileEntriesAreRefused() {
        QFETCH(QList<Entry>, entries);
        QFETCH(QStringList, unpacked);
        Box box;
        QVERIFY(zipfixtures::writeZip(box.archive(), entries));
        // Taken after writeZip, so that the archive is in both snapshots.
        const auto before = box.besideTarget();
        QCOMPARE(ExtractArchive(box.archive(), box.target()), ArchiveResult::Failed);
        QCOMPARE(box.besideTarget(), before);
        QCOMPARE(zipfixtures::tree(box.target()).keys(), unpacked);
        // The row "/evil.txt" would land at the root of the file system, which the box comparison
        // cannot see.
        QVERIFY(!QFileInfo::exists("/evil.txt"));
    }

    // Package bombs: an entry far larger than any picture, or entries whose
    // total would not fit the disk, are refused before anything is
    // unpacked, whatever the data; data longer than the size its entry
    // states never gets out.
    void packageBombsAreRefusedWhole_data() {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QStringList>("unpacked");
        const Entry ok = zipfixtures::fileEntry("ok.jpg", Jpeg);
        constexpr qint64 MiB = 1024 * 1024;
        QTest::newRow("one entry over the limit")
            << QList{ok, zipfixtures::zeroEntry("bomb.jpg", 600 * MiB)} << QStringList{};
        // ok.jpg stands first in these rows and is still absent afterwards: the sizes of all
        // entries are looked at before the first one is written.
        QTest::newRow("one entry stated over the limit")
            << QList{ok, zipfixtures::statedEntry("bomb.jpg", 600 * MiB)} << QStringList{};
        // Entries each under the limit, more of them than the disk holds.
        QTemporaryDir here;
        // The free space is measured in a temporary folder like the one the Box will use. When the
        // fixture returns no entries, the row is left out.
        const QList<Entry> many = zipfixtures::beyondFreeSpace(here.path());
        if (!many.isEmpty())
            QTest::newRow("entries stated beyond the free space")
                << (QList{ok} + many) << QStringList{};
        // The entry states 1000 bytes but holds 67108864. The size check up front has nothing to
        // object to, so ok.jpg is already unpacked when the excess shows; liar.jpg must not
        // remain, not even cut to 1000 bytes.
        Entry liar = zipfixtures::zeroEntry("liar.jpg", 64 * MiB);
        liar.declaredSize = 1000;
        QTest::newRow("data longer than stated") << QList{ok, liar} << QStringList{"ok.jpg"};
    }
    void packageBombsAreRefusedWhole() {
        QFETCH(QList<Entry>, entries);
        QFETCH(QStringList, unpacked);
        Box box;
        QVERIFY(zipfixtures::writeZip(box.archive(), entries));
        QVERIFY(ExtractArchive(box.archive(), box.target()) != ArchiveResult::Done);
        QCOMPARE(zipfixtures::tree(box.target()).keys(), unpacked);
    }

    void absoluteNameIntoTheBoxIsRefused() {
        Box box;
        Entry e;
        // An ordinary user could not write to the root folder anyway, so the "/evil.txt" row alone
        // could pass for the wrong reason. This absolute path leads to a file the test itself can
        // write, and only the refusal keeps it whole.
        e.name = QFile::encodeName(box.outside() + "/victim.txt");
        e.data = "overwritten";
        QVERIFY(zipfixtures::writeZip(box.archive(), {e}));
        QCOMPARE(ExtractArchive(box.archive(), box.target()), ArchiveResult::Failed);
        QCOMPARE(readBytes(box.outside() + "/victim.txt"), QByteArray("keep"));
    }

    void existingLinksAreNeverFollowed_data() {
        QTest::addColumn<QString>("linkName");
        QTest::addColumn<QString>("linkTarget");
        QTest::addColumn<QList<Entry>>("entries");
        Entry x;
        x.name = "link/x.txt";
        x.data = "pwned";
        Entry f;
        f.name = "f.txt";
        f.data = "pwned";
        Entry deep;
        deep.name = "real/link/x.txt";
        deep.data = "pwned";
        QTest::newRow("folder link, folder entry first")
            << "link"
            << "outside" << QList{zipfixtures::folder("link/"), x};
        // No folder entry precedes the file, so a check made only while creating folders would
        // miss the link. The parents of each file have to be looked at too, since a link to a
        // folder otherwise passes for a folder.
        QTest::newRow("folder link, file only") << "link"
                                                << "outside" << QList{x};
        QTest::newRow("file link") << "f.txt"
                                   << "outside/victim.txt" << QList{f};
        QTest::newRow("link deeper down")
            << "real/link"
            << "outside"
            << QList{zipfixtures::folder("real/"), zipfixtures::folder("real/link/"), deep};
    }
    void existingLinksAreNeverFollowed() {
        QFETCH(QString, linkName);
        QFETCH(QString, linkTarget);
        QFETCH(QList<Entry>, entries);
        Box box;
        // Makes the folders above the link, "out" or "out/real", but not the link's own place,
        // which has to be free for QFile::link.
        QDir().mkpath(QFileInfo(box.target() + '/' + linkName).absolutePath());
        QVERIFY(QFile::link(box.dir.path() + '/' + linkTarget, box.target() + '/' + linkName));
        QVERIFY(zipfixtures::writeZip(box.archive(), entries));
        const auto before = box.besideTarget();
        QCOMPARE(ExtractArchive(box.archive(), box.target()), ArchiveResult::Failed);
        QCOMPARE(box.besideTarget(), before);
        // Replacing the link with a real folder or file would also keep the outside folder whole,
        // but it is not allowed either: the link has to be left standing.
        QVERIFY(QFileInfo(box.target() + '/' + linkName).isSymLink());
    }

    void existingFilesAreReplacedEvenWhenReadOnly() {
        Box box;
        QVERIFY(writeBytes(box.target() + "/a.txt", "old old old"));
        // Opening this file for writing would fail for an ordinary user, so the old file has to be
        // replaced rather than rewritten. The check for WriteOwner below shows that the new file
        // does not inherit the read-only state.
        QVERIFY(QFile::setPermissions(box.target() + "/a.txt", QFileDevice::ReadOwner));
        Entry e;
        e.name = "a.txt";
        e.data = "new";
        QVERIFY(zipfixtures::writeZip(box.archive(), {e}));
        QCOMPARE(ExtractArchive(box.archive(), box.target()), ArchiveResult::Done);
        QCOMPARE(readBytes(box.target() + "/a.txt"), QByteArray("new"));
        QVERIFY(QFileInfo(box.target() + "/a.txt").permissions() & QFileDevice::WriteOwner);
    }

    // Which reading an entry name gets: the UTF-8 flag, then a Unicode Path
    // field made for the stored name, then UTF-8 from a Unix tool when GBK
    // can hold it, then GBK.
    void entryNamesAsTheArchiveStatesThem_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<uLong>("flag");
        QTest::addColumn<uLong>("madeBy");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("unpacked"); // empty: refused
        const QByteArray none;
        QTest::newRow("flag: UTF-8")
            << u8("纸娃娃 1.jpg") << Utf8Flag << MsDos << none << "纸娃娃 1.jpg";
        // The bytes 81 5C are good GBK, but the flag promises UTF-8. A broken promise is refused;
        // there is no falling back to GBK.
        QTest::newRow("flag set, name not UTF-8")
            << g("乗.jpg") << Utf8Flag << Unix << none << QString();
        // Even a correctly decoded name is refused when GBK has no character for it.
        QTest::newRow("flag: UTF-8 name GBK cannot hold")
            << u8("한.jpg") << Utf8Flag << Unix << none << QString();
        QTest::newRow("Unicode Path field over a name that is not GBK")
            << QByteArray("\xFF\xFE.jpg") << 0ul << MsDos
            << unicodePathField("\xFF\xFE.jpg", u8("纸娃娃.jpg")) << "纸娃娃.jpg";
        QTest::newRow("Unicode Path field before GBK")
            << g("乗.jpg") << 0ul << MsDos << unicodePathField(g("乗.jpg"), u8("纸娃娃.jpg"))
            << "纸娃娃.jpg";
        // The field carries a CRC of the name it was made for. Here that is "x.jpg", not the
        // stored name, so the field is ignored and the stored bytes are read as GBK.
        QTest::newRow("Unicode Path field made for another name")
            << g("乗.jpg") << 0ul << MsDos << unicodePathField("x.jpg", u8("纸娃娃.jpg"))
            << "乗.jpg";
        QTest::newRow("Unicode Path field after other fields")
            << QByteArray("\xFF.jpg") << 0ul << Unix
            << QByteArray("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9) +
                   unicodePathField("\xFF.jpg", u8("图片.jpg"))
            << "图片.jpg";
        QTest::newRow("Unix: UTF-8 bytes")
            << u8("纸娃娃.jpg") << 0ul << Unix << none << "纸娃娃.jpg";
        QTest::newRow("Unix: GBK bytes") << g("乗.jpg") << 0ul << Unix << none << "乗.jpg";
        // GBK 图 (CD BC) is UTF-8 too, for U+037C, which GBK lacks.
        QTest::newRow("Unix: GBK bytes whose UTF-8 reading GBK cannot hold")
            << g("图.jpg") << 0ul << Unix << none << "图.jpg";
        QTest::newRow("Unix: neither")
            << QByteArray("\xFF\xFE.jpg") << 0ul << Unix << none << QString();
        // E4 B8 AD E6 96 87 is 中文 in UTF-8 and three other characters in GBK.
        QTest::newRow("MS-DOS: GBK even when the bytes are UTF-8 too")
            << u8("中文.jpg") << 0ul << MsDos << none << gbk::toUnicode(u8("中文.jpg"));
        QTest::newRow("MS-DOS: UTF-8 bytes that are not GBK")
            << u8("纸娃娃.jpg") << 0ul << MsDos << none << QString();
    }
    void entryNamesAsTheArchiveStatesThem() {
        QFETCH(QByteArray, raw);
        QFETCH(uLong, flag);
        QFETCH(uLong, madeBy);
        QFETCH(QByteArray, extra);
        QFETCH(QString, unpacked);
        // Guards the MS-DOS row for these bytes: if both readings gave the same text, that row
        // could not tell which one was used.
        QVERIFY(gbk::toUnicode(u8("中文.jpg")) != QStringLiteral("中文.jpg"));
        Box box;
        Entry e;
        e.name = raw;
        e.data = "picture";
        e.flag = flag;
        e.versionMadeBy = madeBy;
        e.extra = extra;
        QVERIFY(zipfixtures::writeZip(box.archive(), {e}));
        QCOMPARE(ExtractArchive(box.archive(), box.target()),
                 unpacked.isEmpty() ? ArchiveResult::Failed : ArchiveResult::Done);
        // Stays empty for a refused name, so those rows also check that no file was written under
        // some other name.
        QMap<QString, QByteArray> expected;
        if (!unpacked.isEmpty())
            expected.insert(unpacked, "picture");
        QCOMPARE(zipfixtures::tree(box.target()), expected);
    }

    // A Unix tool writes a name's bytes as they are, so GBK bytes can be valid
    // UTF-8 too: GBK 猫 (C3 A8) reads as UTF-8 è. The package's own record
    // file tells them apart: a picture is its record's name and ".jpg".
    void unixNamesReadBothWays_data() {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QStringList>("unpacked");
        const auto unixEntry = [](const QByteArray& name, const QByteArray& data, mode_t mode) {
            Entry e;
            e.name = name;
            e.data = data;
            e.versionMadeBy = Unix;
            e.externalAttributes = uLong(mode) << 16;
            return e;
        };
        const Entry cat = unixEntry(g("猫.jpg"), Jpeg, S_IFREG | 0644);
        const Entry picture = unixEntry(g("图.jpg"), Bmp, S_IFREG | 0644);
        const auto records = [&](const QByteArray& text) {
            return unixEntry("AvatarDate.vrk", text, S_IFREG | 0644);
        };
        // The record file comes last here, yet the picture before it gets its name from it, so the
        // records have to be read before the names are settled.
        QTest::newRow("records name the GBK readings, record file last")
            << QList{cat, picture, records(g("猫|http://a/1\r\n图|http://a/2\r\n"))}
            << QStringList{"AvatarDate.vrk", "图.jpg", "猫.jpg"};
        QTest::newRow("record file first, its last line without CR LF")
            << QList{records(g("纸娃娃|http://a/0\r\n猫|http://a/1")), cat}
            << QStringList{"AvatarDate.vrk", "猫.jpg"};
        // The records decide only between two possible readings. 猫 falls back to its UTF-8 reading
        // è, while 图 stays, because GBK cannot hold its UTF-8 reading.
        QTest::newRow("records name neither reading")
            << QList{cat, picture, records(g("纸娃娃|http://a/0\r\n"))}
            << QStringList{"AvatarDate.vrk", "è.jpg", "图.jpg"};
        // With both names in the records they settle nothing, and UTF-8 wins as it does without
        // records.
        QTest::newRow("records name both readings")
            << QList{records(g("猫|http://a/1\r\nè|http://a/2\r\n")), cat}
            << QStringList{"AvatarDate.vrk", "è.jpg"};
        QTest::newRow("record after the end of the data (NUL)")
            << QList{records(g("纸娃娃|http://a/0\r\n") + '\0' + g("猫|http://a/1\r\n")), cat}
            << QStringList{"AvatarDate.vrk", "è.jpg"};
        // Only a record file at the top level of the package counts; this one is unpacked like any
        // other file and has no say in the names.
        QTest::newRow("record file in a sub-folder")
            << QList{unixEntry("sub/", {}, S_IFDIR | 0755),
                     unixEntry("sub/AvatarDate.vrk", g("猫|http://a/1\r\n"), S_IFREG | 0644), cat}
            << QStringList{"sub", "sub/AvatarDate.vrk", "è.jpg"};
        // The record file is read in pieces of 256 KiB; 猫 straddles the
        // first boundary, after a line far longer than any entry name.
        const QByteArray longLine = "a|" + QByteArray(256 * 1024 - 5, 'x') + "\r\n";
        QTest::newRow("record across a read boundary")
            << QList{cat, records(longLine + g("猫|http://a/1\r\n"))}
            << QStringList{"AvatarDate.vrk", "猫.jpg"};
    }
    void unixNamesReadBothWays() {
        QFETCH(QList<Entry>, entries);
        QFETCH(QStringList, unpacked);
        QCOMPARE(g("猫"), QByteArray("\xC3\xA8"));
        Box box;
        QVERIFY(zipfixtures::writeZip(box.archive(), entries));
        QCOMPARE(ExtractArchive(box.archive(), box.target()), ArchiveResult::Done);
        QCOMPARE(zipfixtures::tree(box.target()).keys(), unpacked);
        // The picture's content has to be right under whichever name the row expects.
        const QString catFile = unpacked.contains("猫.jpg") ? "/猫.jpg" : "/è.jpg";
        QCOMPARE(readBytes(box.target() + catFile), Jpeg);
    }

    // bsdtar writing to a pipe: data descriptors, "./" before every name and
    // an entry "./" for the folder itself.
    void streamedArchiveWithDotPrefixes() {
        Box box;
        const auto entry = [](const QByteArray& name, const QByteArray& data, uLong flag,
                              uLong mode) {
            Entry e;
            e.name = name;
            e.data = data;
            e.flag = flag;
            e.versionMadeBy = Unix;
            e.externalAttributes = mode << 16;
            return e;
        };
        const QByteArray records = g("纸娃娃|http://a/1\r\n");
        QVERIFY(zipfixtures::writeStreamedZip(
            box.archive(), {entry("./", {}, 0, S_IFDIR | 0755),
                            entry("./AvatarDate.vrk", records, 0, S_IFREG | 0644),
                            entry(u8("./图/"), {}, Utf8Flag, S_IFDIR | 0755),
                            entry(u8("./图/./纸娃娃.jpg"), Bmp, Utf8Flag, S_IFREG | 0644),
                            entry("././/b.jpg", Jpeg, 0, S_IFREG | 0644)}));
        // Bytes 6 and 7 of the first local header are the entry's flag; 08 00 is bit 3, sizes and
        // CRC following the data. The entries passed in do not set it, so this makes sure that the
        // fixture really wrote a streamed archive.
        QCOMPARE(readBytes(box.archive()).mid(6, 2), QByteArray("\x08\x00", 2));
        QCOMPARE(ExtractArchive(box.archive(), box.target()), ArchiveResult::Done);
        // "./" adds nothing to the target, "./图/./纸娃娃.jpg" becomes "图/纸娃娃.jpg", and "././/b.jpg"
        // loses its doubled slash as well.
        QCOMPARE(zipfixtures::tree(box.target()),
                 (QMap<QString, QByteArray>{{"AvatarDate.vrk", records},
                                            {"b.jpg", Jpeg},
                                            {"图", "<dir>"},
                                            {"图/纸娃娃.jpg", Bmp}}));
    }

    void backslashSeparatorsAndTrailBytes() {
        // "\" separates like "/", but not as the second byte of 乗 (81 5C).
        Box box;
        Entry e;
        // The name starts with the bytes 64 5C 81 5C. The first 5C separates d from the file, the
        // second belongs to 乗, so splitting has to go character by character and not byte by byte.
        e.name = g("d\\乗.jpg");
        e.data = "img";
        QVERIFY(zipfixtures::writeZip(box.archive(), {zipfixtures::folder("d\\"), e}));
        QCOMPARE(ExtractArchive(box.archive(), box.target()), ArchiveResult::Done);
        QCOMPARE(readBytes(box.target() + "/d/乗.jpg"), QByteArray("img"));
    }
};

// Runs without a GUI application, so no display is needed. The class with Q_OBJECT is defined in
// this source file, which is why its moc output is included after it.
QTEST_GUILESS_MAIN(TestZipArchive)
#include "test_ziparchive.moc"
