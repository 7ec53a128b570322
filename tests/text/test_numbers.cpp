/*
 * Pins down how text becomes a number, how a number becomes text, and how a double is cut to an
 * int. Reading is lenient: it takes the longest numeric start and gives 0 where there is none.
 * Writing keeps 13 significant digits, and the writing test also reads its own expected text back,
 * which ties the two directions together. Values out of range are clamped instead of turning into
 * infinity or wrapping.
 */
#include "text/numbers.h"

#include <QTest>
#include <limits>

class TestNumbers : public QObject {
    Q_OBJECT
private slots:
    void textToNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        // Takes UTF-16 literals so that full-width characters can be written as escapes. Where a
        // digit follows an escape the literal is split in two, because a hex escape would swallow
        // that digit too.
        auto row = [](const char* name, const char16_t* text, double expected) {
            QTest::newRow(name) << QString::fromUtf16(text) << expected;
        };
        row("integer", u"10", 10);
        row("negative", u"-5", -5);
        row("plus", u"+7", 7);
        row("decimals", u"2.5", 2.5);
        row("point first", u".5", 0.5);
        row("point last", u"3.", 3);
        row("exponent", u"1.5e3", 1500);
        row("negative exponent", u"25E-1", 2.5);
        // An exponent mark counts only with digits after it; otherwise reading ends before the "e"
        // and gives 4.
        row("exponent without digits stops", u"4e", 4);
        row("exponent sign without digits", u"4e+x", 4);
        row("leading white space", u" \t\r\n12", 12);
        row("leading ideographic space",
            u"\x3000"
            u"8",
            8);
        row("stops at other character", u"12abc", 12);
        row("second point stops", u"1.2.3", 1.2);
        row("inner space stops", u"1 2", 1);
        row("empty", u"", 0);
        row("letters", u"abc", 0);
        row("sign only", u"-", 0);
        row("two signs", u"+-3", 0);
        row("point only", u".", 0);
        row("full-width digits", u"\xFF11\xFF12", 12);
        row("full-width minus", u"\xFF0D\xFF13", -3);
        row("full-width plus and mixed digits",
            u"\xFF0B"
            u"4\xFF15",
            45);
        // Too large a value becomes the largest finite double with its sign, not infinity.
        row("overflow keeps sign", u"-1e999", -std::numeric_limits<double>::max());
        row("underflow", u"1e-999", 0);
        row("long fraction underflow", u"0.0000001e-400", 0);
    }
    void textToNumber() {
        QFETCH(QString, text);
        QFETCH(double, expected);
        // The leading :: is needed because the slot of the same name hides the free function.
        QCOMPARE(::textToNumber(text), expected);
    }

    void numberToText_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integer") << 10.0 << QStringLiteral("10");
        QTest::newRow("negative") << -5.0 << QStringLiteral("-5");
        QTest::newRow("half") << 2.5 << QStringLiteral("2.5");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0");
        QTest::newRow("negative zero") << -0.0 << QStringLiteral("0");
        QTest::newRow("sum error rounded away") << 0.1 + 0.2 << QStringLiteral("0.3");
        QTest::newRow("13 digits") << 1234567890123.0 << QStringLiteral("1234567890123");
        // With 14 digits the last one is rounded off and the text switches to exponent form.
        QTest::newRow("14 digits") << 12345678901234.0 << QStringLiteral("1.234567890123e+13");
        QTest::newRow("small") << 0.0001 << QStringLiteral("0.0001");
        QTest::newRow("very small") << 0.00001 << QStringLiteral("1e-05");
        // The 49 begins at the 13th decimal, past the 12 decimals kept, so it rounds down and the
        // zeros are dropped.
        QTest::newRow("rounds at 13") << 2.00000000000049 << QStringLiteral("2");
    }
    void numberToText() {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(::numberToText(value), expected);
        // What is written reads back as the same rounded value.
        QCOMPARE(::numberToText(::textToNumber(expected)), expected);
    }

    void cutTowardZero_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("positive") << 2.9 << 2;
        // Cutting drops the fraction, so -590.5 gives -590, where rounding down would give -591.
        QTest::newRow("negative") << -590.5 << -590;
        QTest::newRow("integral") << -593.0 << -593;
        // Converting such a double to int directly is undefined in C++, so the limits and NaN need
        // rows of their own.
        QTest::newRow("above int") << 1e300 << std::numeric_limits<int>::max();
        QTest::newRow("below int") << -1e300 << std::numeric_limits<int>::min();
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0;
    }
    void cutTowardZero() {
        QFETCH(double, value);
        QFETCH(int, expected);
        QCOMPARE(::cutTowardZero(value), expected);
    }
};

QTEST_GUILESS_MAIN(TestNumbers)
#include "test_numbers.moc"
