// The readings table built from the Unicode Han database: every reading of
// a character with several, toneless, ü as v; and its codes are those of
// the program's own GBK conversion.

#include "support/plainfind.h"
#include "text/pinyin.h"

#include <QStringDecoder>
#include <QTest>

using plainfind::g;

namespace {

bool isHan(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || c >= 0x20000;
}

} // namespace

class TestPinyin : public QObject {
    Q_OBJECT
private slots:
    void readings_data() {
        QTest::addColumn<QByteArray>("character");
        QTest::addColumn<QByteArrayList>("some");
        const auto row = [](const char* character, QByteArrayList some) {
            QTest::newRow(character) << g(character) << some;
        };
        row("小", {"xiao"});
        row("长", {"chang", "zhang"});
        row("行", {"hang", "xing"});
        row("乐", {"le", "yue"});
        row("重", {"chong", "zhong"});
        row("绿", {"lu", "lv"});
        row("女", {"nv"});
        row("略", {"lve"});
        row("嗯", {"n"});    // a reading without a vowel
        row("欸", {"e"});    // ê, circumflex dropped
        row("郎", {"lang"}); // the compatibility ideograph U+F92C, as U+90CE
    }
    void readings() {
        QFETCH(QByteArray, character);
        QFETCH(QByteArrayList, some);
        const QByteArrayList all = pinyin::readings(character);
        for (const QByteArray& reading : some)
            QVERIFY2(all.contains(reading), all.join(' ').constData());
        QVERIFY(std::is_sorted(all.begin(), all.end()));
    }

    void noReadings_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("letter") << QByteArray("a");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("lone lead byte") << QByteArray("\xB3");
        QTest::newRow("full-width letter") << g("ｘ");
        QTest::newRow("ideographic comma") << g("、");
        QTest::newRow("user-defined area") << QByteArray("\xAA\xA1");
        QTest::newRow("lead byte FF") << QByteArray("\xFF\x41");
        QTest::newRow("trail byte FF") << QByteArray("\xB3\xFF");
    }
    void noReadings() {
        QFETCH(QByteArray, text);
        QVERIFY(pinyin::readings(text).isEmpty());
    }

    // Every code with readings is a Han character to the program's GBK
    // conversion, and every Han character of GBK's main block has
    // readings, but for a few measure words and Japanese characters that
    // the database gives none.
    void theTableFollowsTheGbkConversion() {
        const QString withoutReadings = QString::fromUtf8("兙兡嗧桛烪瓧瓰瓱瓼甅");
        int withReadings = 0;
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                const char bytes[] = {char(lead), char(trail)};
                QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
                const QList<uint> decoded =
                    QString(decoder.decode(QByteArrayView(bytes, 2))).toUcs4();
                const bool has = !pinyin::readings(QByteArrayView(bytes, 2)).isEmpty();
                withReadings += has;
                const bool han = decoded.size() == 1 && isHan(decoded[0]);
                const QByteArray where = QByteArray::number(lead * 256 + trail, 16);
                if (has)
                    QVERIFY2(han, where.constData());
                else if (han && decoded[0] >= 0x4E00 && decoded[0] <= 0x9FFF)
                    QVERIFY2(withoutReadings.contains(QString::fromUcs4(
                                 reinterpret_cast<const char32_t*>(&decoded[0]), 1)),
                             where.constData());
            }
        }
        QVERIFY2(withReadings > 20890, qPrintable(QString::number(withReadings)));
    }
};

QTEST_MAIN(TestPinyin)
#include "test_pinyin.moc"
