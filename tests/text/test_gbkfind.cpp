// The literal search under the find box and the gallery's filter: GBK text
// by characters, ASCII letters in either case, in time linear in the text.

#include "support/plainfind.h"
#include "text/gbkfind.h"

#include <QRandomGenerator>
#include <QTest>

using plainfind::g;

class TestGbkFind : public QObject {
    Q_OBJECT
private slots:
    void matching_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain") << QByteArray("http://a.example/x") << QByteArray("example") << true;
        QTest::newRow("ascii case") << QByteArray("Hello World") << QByteArray("wORLD") << true;
        QTest::newRow("absent") << QByteArray("abc") << QByteArray("abd") << false;
        QTest::newRow("chinese") << g("黑色长袍套装") << g("长袍") << true;
        QTest::newRow("chinese absent") << g("黑色长袍") << g("短袍") << false;
        // 亅 is 81 7C in GBK: its trail byte is "|" but never matches one.
        QTest::newRow("trail byte is |") << g("亅") << QByteArray("|") << false;
        // 閆 is E9 5A: its trail byte "Z" matches neither Z nor z.
        QTest::newRow("trail byte Z") << g("閆") << QByteArray("Z") << false;
        QTest::newRow("trail byte z") << g("閆") << QByteArray("z") << false;
        QTest::newRow("trail byte then letter") << g("閆Zq") << QByteArray("zQ") << true;
        // 翰 is BA B2, 埠 is B2 BA: the bytes B2 BA inside 翰翰 are no 埠.
        QTest::newRow("straddling pair") << g("翰翰") << g("埠") << false;
        QTest::newRow("real one after trail") << g("亅|x") << QByteArray("|x") << true;
        // Case folding leaves double-byte characters alone: 丄 (81 41) and
        // 乤 (81 61) differ only as A and a would.
        QTest::newRow("no fold in double byte") << g("乤") << g("丄") << false;
        QTest::newRow("no fold in double byte back") << g("丄") << g("乤") << false;
        QTest::newRow("needle longer") << QByteArray("ab") << QByteArray("abc") << false;
        QTest::newRow("empty text") << QByteArray() << QByteArray("a") << false;
        // "||" lies across the trail byte of 亅 (81 7C) and the "|" after
        // it: only there, it is no match; one "|" later, it is.
        QTest::newRow("only across a trail byte") << g("亅|") << QByteArray("||") << false;
        QTest::newRow("right after a refused one") << g("亅||") << QByteArray("||") << true;
        // B2 first pairs with the BA of 翰: the text reads 埠埠 and a lone B2.
        QTest::newRow("lead byte before shifts the pairs")
            << QByteArray("\xB2") + g("翰翰") << g("埠") << true;
        QTest::newRow("straddling pairs after a letter") << "x" + g("翰翰翰") << g("埠") << false;
        // A needle ending in a lead byte ends a match only where the text
        // ends in that lead byte alone.
        QTest::newRow("lead byte needs its trail")
            << "ab" + g("丄") << QByteArray("b\x81") << false;
        QTest::newRow("lone lead byte at the end")
            << QByteArray("ab\x81") << QByteArray("b\x81") << true;
        // A partial match that fails goes on from its longest fitting part.
        QTest::newRow("fall back, ignoring case")
            << QByteArray("aAaAb") << QByteArray("AAB") << true;
        QTest::newRow("fall back in double bytes") << g("长长长袍") << g("长长袍") << true;
        QTest::newRow("fall back, no match") << g("长长长") << g("长长袍") << false;
    }
    void matching() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, needle);
        QFETCH(bool, found);
        QCOMPARE(gbkContainsIgnoringCase(text, needle), found);
    }

    // Random texts of few different bytes, so that lead and trail bytes,
    // letters of both cases and near misses meet in every arrangement: short
    // ones, and long ones of mostly "a" where the rarer bytes lie far apart.
    void matchingAgreesWithTryingEveryCharacter_data() {
        QTest::addColumn<int>("rounds");
        QTest::addColumn<int>("longestText");
        QTest::addColumn<int>("mostlyA"); // out of 8 bytes, that many are "a"
        QTest::newRow("short") << 50000 << 12 << 0;
        QTest::newRow("long") << 3000 << 400 << 7;
    }
    void matchingAgreesWithTryingEveryCharacter() {
        QFETCH(int, rounds);
        QFETCH(int, longestText);
        QFETCH(int, mostlyA);
        const char bytes[] = {'a', 'A', 'b', 'B', '|', '\x81', '\xB2', '\xBA'};
        QRandomGenerator random(20261216);
        const auto byte = [&](int aInEight) {
            return random.bounded(8) < aInEight ? 'a' : bytes[random.bounded(int(sizeof bytes))];
        };
        for (int round = 0; round < rounds; ++round) {
            QByteArray text, needle;
            for (int i = random.bounded(longestText + 1); i > 0; --i)
                text += byte(mostlyA);
            for (int i = 1 + random.bounded(5); i > 0; --i)
                needle += byte(mostlyA / 2);
            if (gbkContainsIgnoringCase(text, needle) != plainfind::contains(text, needle))
                QFAIL(qPrintable(QStringLiteral("text %1, needle %2")
                                     .arg(QString::fromLatin1(text.toHex(' ')),
                                          QString::fromLatin1(needle.toHex(' ')))));
        }
    }

    // The work of a search grows with the text, not with the text times
    // the needle: long texts that nearly match everywhere.
    void searchWorkIsLinear_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("needle");
        QTest::addColumn<bool>("found");
        const QByteArray as = QByteArray(20000, 'a');
        QTest::newRow("one letter, miss at the end") << as << QByteArray(999, 'a') + "b" << false;
        QTest::newRow("one letter, found at the end")
            << as + "B" << QByteArray(999, 'A') + "b" << true;
        QTest::newRow("miss in the middle")
            << QByteArray(400, 'a').append('b').repeated(50)
            << QByteArray(500, 'a') + "b" + QByteArray(500, 'a') << false;
        QTest::newRow("both cases")
            << QByteArray("aA").repeated(10000) << QByteArray("Aa").repeated(500) + "B" << false;
        QTest::newRow("double bytes")
            << g("长").repeated(10000) << g("长").repeated(500) + g("袍") << false;
        QTest::newRow("trail bytes everywhere")
            << g("翰").repeated(10000) << g("埠").repeated(500) << false;
    }
    void searchWorkIsLinear() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, needle);
        QFETCH(bool, found);
        const quint64 before = findSearchSteps();
        QCOMPARE(gbkContainsIgnoringCase(text, needle), found);
        const quint64 steps = findSearchSteps() - before;
        QVERIFY2(steps <= 8 * quint64(text.size() + needle.size()),
                 qPrintable(QString::number(steps)));
    }
};

QTEST_MAIN(TestGbkFind)
#include "test_gbkfind.moc"
