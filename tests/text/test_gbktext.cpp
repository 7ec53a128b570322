/*
 * Checks the GBK helpers on raw bytes and the picture path built from a GBK name. Much of it turns
 * on one trait of GBK: the second byte of a character can equal an ASCII byte such as the bar or
 * backslash, so searches and path checks must step by characters. Table-driven cases come in
 * pairs, where a slot ending in _data fills rows and the slot of the same name runs once per row.
 */
#include "core/files/paths.h"
#include "support/testsupport.h"
#include "text/gbktext.h"

using testsupport::g;

class TestGbkText : public QObject {
    Q_OBJECT
private slots:
    void encodesAndDecodes() {
        QCOMPARE(gbk::fromUnicode(QStringLiteral("中文|abc")),
                 QByteArray("\xD6\xD0\xCE\xC4\x7C\x61\x62\x63"));
        QCOMPARE(gbk::toUnicode("\xD6\xD0\xCE\xC4"), QStringLiteral("中文"));
        // A character GBK cannot hold becomes "?".
        QCOMPARE(gbk::fromUnicode(QStringLiteral("a한b")), QByteArray("a?b"));
        // The emoji is two UTF-16 units, a surrogate pair, yet must give one "?", not two.
        QCOMPARE(gbk::fromUnicode(QStringLiteral("x😀y")), QByteArray("x?y"));
        QVERIFY(gbk::isValid(g("纸娃娃")));
        // 0x81 opens a double-byte character, and here its second byte is missing.
        QVERIFY(!gbk::isValid(QByteArray("\x81")));
    }

    void searchStepsByCharacters_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<qsizetype>("expected");
        // 0x7C and 0x5C as the second byte of a double-byte character.
        QTest::newRow("trail-bar") << QByteArray("\x81\x7C|x") << QByteArray("|") << qsizetype(2);
        // A plain byte search would report 1 here, the second half of the only character.
        QTest::newRow("trail-backslash")
            << QByteArray("\x95\x5C") << QByteArray("\\") << qsizetype(-1);
        QTest::newRow("plain") << QByteArray("a|b|c") << QByteArray("|") << qsizetype(1);
        QTest::newRow("none") << QByteArray("abc") << QByteArray("|") << qsizetype(-1);
        // Offsets count bytes, not characters: the two Han characters take four bytes, so the
        // needle starts at 4.
        QTest::newRow("multi-byte needle")
            << g("甲乙/avatar/x") << QByteArray("/avatar/") << qsizetype(4);
    }
    void searchStepsByCharacters() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, needle);
        QFETCH(qsizetype, expected);
        QCOMPARE(gbk::indexOf(text, needle), expected);
    }

    void replacesFirstOnly() {
        // The replacement contains the needle itself, so a loop that searched again from the start
        // would never end.
        QCOMPARE(gbk::replaceFirst("h/avatar/a/avatar/", "/avatar/", "/api/avatar/"),
                 QByteArray("h/api/avatar/a/avatar/"));
        // Adjacent bars yield an empty field, which keeps later fields at their positions.
        QCOMPARE(gbk::split("a|b||c", "|"), (QList<QByteArray>{"a", "b", "", "c"}));
    }

    void cachedImagePathGuardsTheCacheFolder_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("plain") << g("小明") << true;
        QTest::newRow("spaces") << QByteArray("  ") << true;
        QTest::newRow("slash") << QByteArray("../x") << false;
        QTest::newRow("backslash") << QByteArray("a\\b") << false;
        // "." and ".." become the file names "..jpg" and "...jpg", which
        // stay inside the cache folder.
        QTest::newRow("dot") << QByteArray(".") << true;
        QTest::newRow("dotdot") << QByteArray("..") << true;
        QTest::newRow("dot slash") << QByteArray("./x") << false;
        QTest::newRow("dotdot backslash") << QByteArray("..\\x") << false;
        QTest::newRow("empty") << QByteArray() << true;
        // The explicit length keeps the NUL inside; without it the array would end there and hold
        // just "a".
        QTest::newRow("nul") << QByteArray("a\0b", 3) << false;
        QTest::newRow("invalid gbk") << QByteArray("\x81") << false;
        // 0x5C as a trail byte is no separator.
        QTest::newRow("trail 5C") << QByteArray("\x95\x5C") << true;
    }
    void cachedImagePathGuardsTheCacheFolder() {
        QFETCH(QByteArray, name);
        QFETCH(bool, allowed);
        paths::setRunDirectory(QStringLiteral("/run/dir/"));
        const auto path = paths::cachedImagePath(name);
        QCOMPARE(path.has_value(), allowed);
        // A refused name yields no path, so the optional is dereferenced only for allowed rows.
        if (allowed) {
            QVERIFY(path->startsWith(QStringLiteral("/run/dir/images/")));
            QVERIFY(path->endsWith(QStringLiteral(".jpg")));
            // The four slashes are those of "/run/dir/images/", so the name added none.
            QCOMPARE(path->count(u'/'), 4);
            QCOMPARE(QFileInfo(QDir::cleanPath(*path)).path(), QStringLiteral("/run/dir/images"));
            QCOMPARE(QFileInfo(*path).fileName(), gbk::toUnicode(name) + QStringLiteral(".jpg"));
        }
    }

    // What goes into the data file reads back by the file's rules: no byte
    // of 0x80 or above stands alone.
    void recordTextsHaveNoLoneHighByte_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("euro sign") << QStringLiteral("价€") << QByteArray("\xBC\xDB?");
        // Code page 936 writes the euro sign as the single byte 0x80; read as a lead byte, it
        // would swallow the bar.
        QTest::newRow("euro sign before a bar") << QStringLiteral("€|u") << QByteArray("?|u");
        // Here 0x80 completes the pair 81 80, so replacing by byte value alone would break the
        // character.
        QTest::newRow("0x80 as a second byte stays")
            << QStringLiteral("亐€") << QByteArray("\x81\x80?");
        QTest::newRow("GBK lacks it") << QStringLiteral("a한😀") << QByteArray("a??");
        QTest::newRow("plain") << QStringLiteral("中文|abc") << g("中文|abc");
    }
    void recordTextsHaveNoLoneHighByte() {
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QCOMPARE(gbk::fromUnicodeForRecords(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestGbkText)
#include "test_gbktext.moc"
