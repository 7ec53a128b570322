/*
 * Checks reading and writing single values in INI files, byte for byte. writeIniValue and
 * readIniValue are tested on files in a RunDirectory, iniValue and setIniValue on content in
 * memory. Table rows give the content before a call and what is expected after it, so they also
 * pin down line ends, blank lines and spelling that a write must leave alone. Several rows use
 * two-byte characters whose second byte looks like an ASCII letter or bracket.
 */
#include "core/formats/inifile.h"
#include "support/testsupport.h"

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {
// Marks a row whose file does not exist before the write.
const QByteArray NoFile = QByteArray("<no file>");
} // namespace

class TestIniFile : public QObject {
    Q_OBJECT
private slots:
    // Each row holds the file before the write, the three arguments and the exact file after it.
    // New lines end in CR LF, and a missing section is added at the end of the file.
    void writeChangesOnlyTheKeyLine_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("missing file") << NoFile << QByteArray("Web") << QByteArray("top")
                                      << QByteArray("1") << QByteArray("[Web]\r\ntop=1\r\n");
        // Unlike the row above, the file exists here with no bytes in it; the result must be the
        // same.
        QTest::newRow("empty file") << QByteArray() << QByteArray("Web") << QByteArray("top")
                                    << QByteArray("1") << QByteArray("[Web]\r\ntop=1\r\n");
        QTest::newRow("second key added")
            << QByteArray("[Web]\r\ntop=10\r\n") << QByteArray("Web") << QByteArray("left")
            << QByteArray("2") << QByteArray("[Web]\r\ntop=10\r\nleft=2\r\n");
        // Section and key are found in any ASCII case, and the `top` of another section is left
        // alone. The replaced line takes the caller's spelling and loses its spaces: "Top = 5"
        // becomes "top=6".
        QTest::newRow("replaced in place, other lines kept")
            << QByteArray("; note\r\n[Other]\r\ntop=x\r\n\r\n[web]\r\nLEFT=1\r\nTop = 5\r\nk=v\r\n")
            << QByteArray("Web") << QByteArray("top") << QByteArray("6")
            << QByteArray("; note\r\n[Other]\r\ntop=x\r\n\r\n[web]\r\nLEFT=1\r\ntop=6\r\nk=v\r\n");
        // A new key goes after the last line of its section that is not blank, so the empty line
        // still separates it from the next header.
        QTest::newRow("added before the blank line and next section")
            << QByteArray("[Web]\r\ntop=1\r\n\r\n[Next]\r\na=b\r\n") << QByteArray("Web")
            << QByteArray("left") << QByteArray("3")
            << QByteArray("[Web]\r\ntop=1\r\nleft=3\r\n\r\n[Next]\r\na=b\r\n");
        // The unfinished last line must first get a line end, or the new header would be glued to
        // it as "x=1[Web]".
        QTest::newRow("section added after a last line without line end")
            << QByteArray("[A]\r\nx=1") << QByteArray("Web") << QByteArray("top") << QByteArray("2")
            << QByteArray("[A]\r\nx=1\r\n[Web]\r\ntop=2\r\n");
        QTest::newRow("key added after a section ending the file")
            << QByteArray("[Web]\r\ntop=1") << QByteArray("Web") << QByteArray("left")
            << QByteArray("2") << QByteArray("[Web]\r\ntop=1\r\nleft=2\r\n");
        QTest::newRow("header alone")
            << QByteArray("[Web]") << QByteArray("Web") << QByteArray("top") << QByteArray("1")
            << QByteArray("[Web]\r\ntop=1\r\n");
        QTest::newRow("last line replaced")
            << QByteArray("[Web]\r\ntop=1") << QByteArray("Web") << QByteArray("top")
            << QByteArray("2.5") << QByteArray("[Web]\r\ntop=2.5\r\n");
        QTest::newRow("LF lines keep their ends")
            << QByteArray("[A]\nx=1\n[Web]\ntop=1\n") << QByteArray("Web") << QByteArray("top")
            << QByteArray("-3") << QByteArray("[A]\nx=1\n[Web]\ntop=-3\n");
        // The first section of that name counts, although the second already has the key. A reader
        // that also stops at the first one then finds the new value.
        QTest::newRow("first of two sections")
            << QByteArray("[Web]\r\n[Web]\r\ntop=1\r\n") << QByteArray("Web") << QByteArray("top")
            << QByteArray("2") << QByteArray("[Web]\r\ntop=2\r\n[Web]\r\ntop=1\r\n");
        QTest::newRow("key before any section is not the section's")
            << QByteArray("top=9\r\n[Web]\r\n") << QByteArray("Web") << QByteArray("top")
            << QByteArray("1") << QByteArray("top=9\r\n[Web]\r\ntop=1\r\n");
        // 0x41 and 0x61 as second bytes: two different characters, not two cases.
        QTest::newRow("trail bytes compared exactly")
            << QByteArray("[\x81\x41]\r\n\x81\x41=1\r\n") << QByteArray("\x81\x61")
            << QByteArray("\x81\x41") << QByteArray("2")
            << QByteArray("[\x81\x41]\r\n\x81\x41=1\r\n[\x81\x61]\r\n\x81\x41=2\r\n");
        // The bytes are expected back exactly as given, with no conversion between character sets.
        QTest::newRow("GBK key and value")
            << QByteArray("[Web]\r\n") << QByteArray("Web") << QByteArray("\xB6\xA5")
            << QByteArray("\xD6\xD0") << QByteArray("[Web]\r\n\xB6\xA5=\xD6\xD0\r\n");
    }
    void writeChangesOnlyTheKeyLine() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, after);
        testsupport::RunDirectory run;
        const QString path = run.file("save.ini");
        // An empty array cannot stand for a missing file, since the empty file is a row of its
        // own; hence the marker value.
        if (before != NoFile)
            QVERIFY(writeBytes(path, before));
        QVERIFY(writeIniValue(path, section, key, value));
        QCOMPARE(readBytes(path), after);
        // Reading back through the same names shows that the writer and the reader agree on which
        // section and key are meant.
        QCOMPARE(readIniValue(path, section, key), value);
    }

    // The section asked for is "Web" in each row, so the table leaves it out. An empty result
    // stands for an empty value as well as for a missing key or section; a caller cannot tell them
    // apart.
    void readFindsTheValue_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("plain") << QByteArray("[Web]\r\ntop=10\r\nleft=2\r\n") << QByteArray("left")
                               << QByteArray("2");
        QTest::newRow("any case") << QByteArray("[wEB]\r\nTOP=10\r\n") << QByteArray("top")
                                  << QByteArray("10");
        QTest::newRow("spaces around") << QByteArray("  [ Web ]  \r\n  top =  -5 \t\r\n")
                                       << QByteArray("top") << QByteArray("-5");
        QTest::newRow("LF lines") << QByteArray("[Web]\ntop=7\n") << QByteArray("top")
                                  << QByteArray("7");
        // The key ends at the first equals sign, and later ones belong to the value.
        QTest::newRow("equals in value")
            << QByteArray("[Web]\r\ntop=a=b\r\n") << QByteArray("top") << QByteArray("a=b");
        QTest::newRow("first of two keys")
            << QByteArray("[Web]\r\ntop=1\r\ntop=2\r\n") << QByteArray("top") << QByteArray("1");
        QTest::newRow("empty value")
            << QByteArray("[Web]\r\ntop=\r\n") << QByteArray("top") << QByteArray();
        QTest::newRow("missing key")
            << QByteArray("[Web]\r\nleft=1\r\n") << QByteArray("top") << QByteArray();
        QTest::newRow("missing section")
            << QByteArray("[Other]\r\ntop=1\r\n") << QByteArray("top") << QByteArray();
        QTest::newRow("key of the next section")
            << QByteArray("[Web]\r\n[Other]\r\ntop=2\r\n") << QByteArray("top") << QByteArray();
        QTest::newRow("key before any section")
            << QByteArray("top=3\r\n[Web]\r\n") << QByteArray("top") << QByteArray();
        // 81 41 is one character whose second byte happens to equal "A". Folding case byte by byte
        // would turn it into 81 61 and wrongly find the key.
        QTest::newRow("trail byte not folded")
            << QByteArray("[Web]\r\n\x81\x41=1\r\n") << QByteArray("\x81\x61") << QByteArray();
        // Without the closing bracket the line opens no section, so the key below it belongs to
        // none.
        QTest::newRow("unclosed header is no section")
            << QByteArray("[Web\r\ntop=1\r\n") << QByteArray("top") << QByteArray();
        // The value is 10300 bytes long and the last 61 are dropped without an error.
        QTest::newRow("cut at 10239 bytes")
            << QByteArray("[Web]\r\ntop=" + QByteArray(10300, 'x') + "\r\n") << QByteArray("top")
            << QByteArray(10239, 'x');
    }
    void readFindsTheValue() {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QCOMPARE(iniValue(content, "Web", key), value);
    }

    // A plain search for "]" would end the name after its first byte. Writing is checked too,
    // because a name that was not recognised would bring a second section instead of a changed
    // line.
    void sectionNameStepsByCharacters() {
        // 0x5D ("]") as the second byte of a character does not close the name.
        const QByteArray content("[\x81\x5D]\r\nk=v\r\n");
        QCOMPARE(iniValue(content, "\x81\x5D", "k"), QByteArray("v"));
        QByteArray changed = content;
        QVERIFY(setIniValue(changed, "\x81\x5D", "k", "w"));
        QCOMPARE(changed, QByteArray("[\x81\x5D]\r\nk=w\r\n"));
    }

    // Reading a missing file gives the same empty result as a missing key, and must not create the
    // file as a side effect.
    void missingFileReadsEmptyAndStaysMissing() {
        testsupport::RunDirectory run;
        QCOMPARE(readIniValue(run.file("save.ini"), "Web", "top"), QByteArray());
        QVERIFY(!QFileInfo::exists(run.file("save.ini")));
    }

    // Each row would change the structure of the file if it were written as it stands: the first
    // value would start a section of its own, and the key "a=b" would be read back as key "a" with
    // the value "b=1".
    void writeRefusesWhatWouldBreakTheFile_data() {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("line break in value")
            << QByteArray("Web") << QByteArray("top") << QByteArray("1\r\n[Other]");
        // The literal is split because "\02" in one piece would be a single octal escape. The
        // length 3 keeps the zero byte inside the array.
        QTest::newRow("NUL in value") << QByteArray("Web") << QByteArray("top")
                                      << QByteArray("1\0"
                                                    "2",
                                                    3);
        QTest::newRow("equals in key") << QByteArray("Web") << QByteArray("a=b") << QByteArray("1");
        QTest::newRow("bracket key") << QByteArray("Web") << QByteArray("[x") << QByteArray("1");
        // The key is a single space, which has to count as empty: spaces around a key are ignored
        // on reading, so nothing would be left to find.
        QTest::newRow("empty key") << QByteArray("Web") << QByteArray(" ") << QByteArray("1");
        QTest::newRow("bracket in section")
            << QByteArray("W]eb") << QByteArray("top") << QByteArray("1");
        QTest::newRow("empty section") << QByteArray() << QByteArray("top") << QByteArray("1");
    }
    // Refusal means two things: the call returns false, and the file, which has the valid section
    // and key, keeps its bytes.
    void writeRefusesWhatWouldBreakTheFile() {
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        testsupport::RunDirectory run;
        const QString path = run.file("save.ini");
        const QByteArray before("[Web]\r\ntop=1\r\n");
        QVERIFY(writeBytes(path, before));
        QVERIFY(!writeIniValue(path, section, key, value));
        QCOMPARE(readBytes(path), before);
    }

    void unwritablePlaceFailsWithoutTrace() {
        testsupport::RunDirectory run;
        // A folder where the file should be, and a folder that does not exist.
        QVERIFY(QDir().mkdir(run.file("save.ini")));
        // A folder of that name must not be replaced or removed by the failed write.
        QVERIFY(!writeIniValue(run.file("save.ini"), "Web", "top", "1"));
        QVERIFY(QFileInfo(run.file("save.ini")).isDir());
        // The parent folder is not created on the caller's behalf. The listing at the end then
        // shows that neither attempt left a temporary file behind.
        QVERIFY(!writeIniValue(run.file("none/save.ini"), "Web", "top", "1"));
        QVERIFY(!QFileInfo::exists(run.file("none")));
        QCOMPARE(QDir(run.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"save.ini"});
    }
};

// Supplies main() without a GUI application, as nothing here draws. The .moc include below is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestIniFile)
#include "test_inifile.moc"
