/*
 * Pins down the record file byte by byte: how it is cut into records, how a record becomes a line,
 * and how the file is replaced or added to on disk. Reading is tested on byte arrays alone, while
 * the writing tests work on a file in a RunDirectory. Two ways of replacing are compared:
 * ReplaceFileAtomically fails when no temporary file can be made, and ReplaceFileContent then
 * writes into the existing file. The append tests join both halves by parsing the file again after
 * the write.
 */
#include "recordbook/recordfile.h"
#include "support/lockedfolder.h"
#include "support/testsupport.h"

#include <QFileInfo>
#include <sys/stat.h>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;
using Records = QList<Record>;

// Tells a new file from a rewritten one: writing in place keeps the inode, a rename over the old
// name brings another. Gives 0 if the path cannot be examined.
ino_t inodeOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// Lets a failed QCOMPARE print a record as name|address. Qt Test finds it by the argument's type
// and frees the returned characters.
char* toString(const Record& record) {
    return QTest::toString(record.name + '|' + record.address);
}

class TestRecordFile : public QObject {
    Q_OBJECT
private slots:
    void readingRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Records>("expected");
        QTest::newRow("empty file") << QByteArray() << Records{};
        QTest::newRow("crlf") << QByteArray("abc|u1\r\nd|u2\r\n")
                              << Records{{"abc", "u1"}, {"d", "u2"}};
        QTest::newRow("lf only, last line unterminated")
            << QByteArray("a|1\nb|2") << Records{{"a", "1"}, {"b", "2"}};
        // Without a bar the whole line is the address and the name is empty, the same result as
        // for "|abc".
        QTest::newRow("no bar") << QByteArray("abc\r\n") << Records{{"", "abc"}};
        QTest::newRow("leading bar") << QByteArray("|abc\r\n") << Records{{"", "abc"}};
        QTest::newRow("trailing bar") << QByteArray("abc|\r\n") << Records{{"abc", ""}};
        // The first bar divides; later ones belong to the address.
        QTest::newRow("two bars") << QByteArray("a|b|c\r\n") << Records{{"a", "b|c"}};
        QTest::newRow("empty lines skipped")
            << QByteArray("\r\na|1\r\n\r\n\nb|2\r\n") << Records{{"a", "1"}, {"b", "2"}};
        // One CR goes with the LF as the line end; the one before it is data and stays in the
        // address.
        QTest::newRow("only one CR dropped") << QByteArray("a|1\r\r\n") << Records{{"a", "1\r"}};
        QTest::newRow("inner CR stays") << QByteArray("a\rb|1\n") << Records{{"a\rb", "1"}};
        QTest::newRow("spaces kept") << QByteArray(" a | b \r\n") << Records{{" a ", " b "}};
        // 0x1A ends the data wherever it stands: "c|3" before it still counts as a line, while the
        // rest of that line and the fourth line are not read.
        QTest::newRow("0x1A in third line") << QByteArray("a|1\r\nb|2\r\nc|3\x1Ax|y\r\nd|4\r\n")
                                            << Records{{"a", "1"}, {"b", "2"}, {"c", "3"}};
        // The length is given because a QByteArray made from a plain literal would stop at the
        // NUL.
        QTest::newRow("NUL ends data") << QByteArray("a|1\r\n\0b|2\r\n", 12) << Records{{"a", "1"}};
        QTest::newRow("0x1A right after a line break")
            << QByteArray("a|1\r\n\x1A") << Records{{"a", "1"}};
        // The end of the data ends the last line as LF would: one CR before
        // it is dropped too.
        QTest::newRow("last line ends in CR")
            << QByteArray("a|1\r\nb|2\r") << Records{{"a", "1"}, {"b", "2"}};
        QTest::newRow("last line ends in two CRs")
            << QByteArray("a|1\r\nb|2\r\r") << Records{{"a", "1"}, {"b", "2\r"}};
        // Dropping the CR leaves an empty line, and empty lines give no record.
        QTest::newRow("a lone CR") << QByteArray("\r") << Records{};
        QTest::newRow("CR before 0x1A") << QByteArray("a|1\r\x1A\nb|2\r\n") << Records{{"a", "1"}};
        QTest::newRow("CR before NUL") << QByteArray("a|1\r\0b|2\r\n", 10) << Records{{"a", "1"}};
        QTest::newRow("0x1A without a line end") << QByteArray("a|1\x1A") << Records{{"a", "1"}};
        QTest::newRow("NUL without a line end") << QByteArray("a|1\0", 4) << Records{{"a", "1"}};
        // The data ends before the bar, so "ab" is a line without one and becomes an address.
        QTest::newRow("NUL inside the first line")
            << QByteArray("ab\0|1\r\n", 7) << Records{{"", "ab"}};
        // The second byte of 0x81 0x7C is no "|".
        QTest::newRow("trail byte 7C")
            << QByteArray("\x81\x7Cn|addr\r\n") << Records{{"\x81\x7Cn", "addr"}};
        // The name stays in GBK bytes; parsing does not decode it.
        QTest::newRow("gbk") << (g("纸娃娃|http://h/avatar/1") + "\r\n")
                             << Records{{g("纸娃娃"), "http://h/avatar/1"}};
    }
    void readingRules() {
        QFETCH(QByteArray, file);
        QFETCH(Records, expected);
        QCOMPARE(ParseRecordFile(file), expected);
        // The loader's index and ParseRecordLine cut lines alike.
        Records byLine;
        // The callback gets positions, not text, and returns true to go on to the next line. The
        // cut-out piece must already be without its line end and give the same record.
        ForEachRecordLine(file, [&](qsizetype offset, qsizetype length) {
            byLine.append(ParseRecordLine(file.mid(offset, length)));
            return true;
        });
        QCOMPARE(byLine, expected);
    }

    void recordLineIsByteExact() {
        QCOMPARE(RecordLine("n", "u"), QByteArray("n|u\r\n"));
        QCOMPARE(RecordLine("abc", "u1") + RecordLine("d", "u2"), QByteArray("abc|u1\r\nd|u2\r\n"));
        // The bar is written even for an empty name. A line "abc" that was read without a bar
        // therefore comes back as "|abc", which reads the same.
        QCOMPARE(RecordLine("", "abc"), QByteArray("|abc\r\n"));
    }

    void replaceIsAtomicAndExact() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        // The file does not exist yet, so this call has to create it; the later one replaces it.
        QVERIFY(ReplaceFileAtomically(file, "abc|u1\r\nd|u2\r\n"));
        QCOMPARE(readBytes(file), QByteArray("abc|u1\r\nd|u2\r\n"));
        // No data means a file of zero bytes, not a removed file.
        QVERIFY(ReplaceFileAtomically(file, QByteArray()));
        QCOMPARE(QFileInfo(file).size(), 0);
        QCOMPARE(QDir(run.path()).entryList(QDir::Files), QStringList{"AvatarDate.vrk"});
    }

    void failedReplaceKeepsTheOldFile() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(writeBytes(file, "old|1\r\n"));
        // A locked folder takes no temporary file, so the attempt fails before the old file is
        // touched.
        testsupport::LockedFolder locked(run.path());
        // The lock may have no effect, for instance with administrator rights; the test would then
        // prove nothing and is skipped.
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        QVERIFY(!ReplaceFileAtomically(file, "new|2\r\n"));
        QCOMPARE(readBytes(file), QByteArray("old|1\r\n"));
    }

    // A folder that takes no new files has no room for the temporary file:
    // the content then goes into the existing file itself.
    void replaceInAFolderThatTakesNoNewFiles_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("longer") << QByteArray("a|1\r\n") << QByteArray("b|2\r\nc|3\r\na|1\r\n");
        // Going from 15 bytes to 5, the file has to be cut as well, or the tail of the old records
        // would be read again.
        QTest::newRow("shorter") << QByteArray("b|2\r\nc|3\r\na|1\r\n") << QByteArray("c|3\r\n");
        QTest::newRow("empty book") << QByteArray("a|1\r\n") << QByteArray();
        QTest::newRow("same size") << QByteArray("a|1\r\nb|2\r\n") << QByteArray("b|2\r\na|1\r\n");
    }
    void replaceInAFolderThatTakesNoNewFiles() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(writeBytes(file, before));
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        // Shows that the atomic way is really closed here, so the success on the next line must
        // come from writing in place.
        QVERIFY(!ReplaceFileAtomically(file, after));
        QVERIFY(ReplaceFileContent(file, after));
        QCOMPARE(readBytes(file), after);
        QCOMPARE(QDir(run.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"AvatarDate.vrk"});
    }

    // Writing in place is for an existing, writable file only.
    void replaceInPlaceNeedsAWritableFile() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        const QString missing = run.file("missing.vrk");
        QVERIFY(writeBytes(file, "old|1\r\n"));
        QFile::setPermissions(file, QFileDevice::ReadOwner);
        // With the folder locked too, neither a temporary file nor the read-only file itself can
        // take the content.
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        QVERIFY(!ReplaceFileContent(missing, "new|2\r\n"));
        QVERIFY(!QFileInfo::exists(missing));
        // A trial open without truncation, so the content stays as it is. If it works, permissions
        // do not bind this user and the refusal below cannot be expected.
        if (QFile(file).open(QIODevice::ReadWrite))
            QSKIP("running with rights that ignore file permissions");
        QVERIFY(!ReplaceFileContent(file, "new|2\r\n"));
        QCOMPARE(readBytes(file), QByteArray("old|1\r\n"));
    }

    // Where a temporary file can be made, the replacement stays atomic: a
    // new file takes the old one's place in one rename.
    void replaceContentIsAtomicWhereItCanBe() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(writeBytes(file, "old|1\r\n"));
        // Old and new file exist side by side until the rename, so their inode numbers cannot be
        // equal.
        const ino_t before = inodeOf(file);
        QVERIFY(ReplaceFileContent(file, "new|2\r\n"));
        QCOMPARE(readBytes(file), QByteArray("new|2\r\n"));
        QVERIFY(inodeOf(file) != before);
        QCOMPARE(QDir(run.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"AvatarDate.vrk"});
    }

    void appendAddsOneLine_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // An empty "before" means that no file is written at all, so the append has to create it.
        QTest::newRow("missing file") << QByteArray() << QByteArray("n|u\r\n");
        QTest::newRow("ends with crlf") << QByteArray("a|1\r\n") << QByteArray("a|1\r\nn|u\r\n");
        QTest::newRow("ends with lf") << QByteArray("a|1\n") << QByteArray("a|1\nn|u\r\n");
        // A line break is put in first, or the new record would run on as part of the address "1".
        QTest::newRow("no final break") << QByteArray("a|1") << QByteArray("a|1\r\nn|u\r\n");
        // The CR is half of the line break: LF completes it, so that the
        // last line keeps no CR of its own.
        QTest::newRow("ends with CR") << QByteArray("a|1\r") << QByteArray("a|1\r\nn|u\r\n");
        // Adding LF completes the second CR to a line break. The address keeps its "1\r", just as
        // it was read when the data ended there.
        QTest::newRow("ends with two CRs")
            << QByteArray("a|1\r\r") << QByteArray("a|1\r\r\nn|u\r\n");
    }
    void appendAddsOneLine() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        if (!before.isEmpty())
            QVERIFY(writeBytes(file, before));
        // Only the missing part of a line break and the new line are added; earlier line ends are
        // not converted, as the LF row shows.
        QVERIFY(AppendRecordLineToFile(file, "n", "u"));
        QCOMPARE(readBytes(file), after);
        // Every record read before is read alike, and the new one follows.
        QCOMPARE(ParseRecordFile(readBytes(file)), (ParseRecordFile(before) + Records{{"n", "u"}}));
    }

    void readOfMissingFileCreatesNothing() {
        testsupport::RunDirectory run;
        QByteArray data;
        // Opening for reading must report the failure and not create an empty file on the way.
        QVERIFY(!ReadRecordFile(run.file("AvatarDate.vrk"), &data));
        QVERIFY(!QFileInfo::exists(run.file("AvatarDate.vrk")));
    }
};

// Only files and bytes are tested, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestRecordFile)
#include "test_recordfile.moc"
