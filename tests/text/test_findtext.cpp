// The record matcher of the find box and the gallery's filter: names found
// by what is typed, as typed or spelled in pinyin; the same answers as the
// rule tried the plain way; texts of any length and bytes; what a summary
// of a record rules out; and when a longer text only narrows a shorter one.

#include "support/plainfind.h"
#include "text/findtext.h"
#include "text/gbktext.h"
#include "text/pinyin.h"

#include <QRandomGenerator>
#include <QTest>

#include <functional>

using plainfind::characters;
using plainfind::g;

namespace {

QList<QByteArray> readingsOf(int c) {
    if (c < 0x100)
        return {};
    const char bytes[] = {char(c >> 8), char(c & 0xFF)};
    return pinyin::readings(QByteArrayView(bytes, 2));
}

// The spelling rule tried the plain way: from every character of the name,
// every way of cutting the spelling into leading parts of readings and
// characters standing for themselves. Remembers what it tried, so long
// texts take no longer than their lengths multiplied.
bool referenceSpells(const QList<int>& name, const QList<int>& spelling) {
    const qsizetype n = name.size();
    const qsizetype m = spelling.size();
    std::vector<qint8> known(size_t((n + 1) * (m + 1)), -1);
    QList<QList<QByteArray>> readings;
    for (const int c : name)
        readings.append(readingsOf(c));
    std::function<bool(qsizetype, qsizetype)> run = [&](qsizetype i, qsizetype j) -> bool {
        if (j == m)
            return true;
        if (i == n)
            return false;
        qint8& answer = known[size_t(i * (m + 1) + j)];
        if (answer >= 0)
            return answer;
        bool found = name[i] == spelling[j] && run(i + 1, j + 1);
        for (const QByteArray& reading : readings[i]) {
            for (qsizetype length = 1; !found && length <= reading.size() && j + length <= m;
                 ++length) {
                const int typed = spelling[j + length - 1];
                const int letter = reading[length - 1];
                if (typed != letter && !(typed == 'u' && letter == 'v'))
                    break;
                found = run(i + 1, j + length);
            }
        }
        answer = found;
        return found;
    };
    for (qsizetype start = 0; start < n; ++start) {
        if (run(start, 0))
            return true;
    }
    return false;
}

bool separatesSyllables(int c) {
    return c == ' ' || c == '\'' || c == 0xA1A1 || c == 0xA1AE || c == 0xA1AF;
}

bool referenceMatches(const QByteArray& name, const QByteArray& address, const QByteArray& typed) {
    const QList<int> chars = characters(typed);
    if (chars.isEmpty() || plainfind::holds(characters(name), chars) ||
        plainfind::holds(characters(address), chars))
        return true;
    QList<int> spelling;
    for (const int c : chars) {
        if (!separatesSyllables(c))
            spelling.append(c);
    }
    return !spelling.isEmpty() && referenceSpells(characters(name), spelling);
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' '));
}

// Random names and texts, made to meet often: the names of a few
// characters with several readings, letters, digits and bytes that make
// odd GBK; the texts mostly a stretch of a name spelled out, part by part,
// sometimes with a slip, sometimes made up.
class RandomTexts {
public:
    explicit RandomTexts(quint32 seed) : m_random(seed) {}

    QByteArray name(int longest) {
        static const QList<QByteArray> parts = {
            g("长"), g("行"), g("乐"), g("重"), g("绿"), g("女"), g("小"), g("红"), g("西"),
            g("安"), g("先"), g("和"), g("亅"), g("。"), "a",     "B",     "u",     "v",
            "z",     "h",     " ",     "'",     "1",     "|",     "\x81"};
        QByteArray result;
        for (int i = m_random.bounded(1, longest + 1); i > 0; --i)
            result += parts[m_random.bounded(int(parts.size()))];
        return result;
    }

    // A stretch that ends, after each character, one time in `stopOneIn`.
    QByteArray typed(const QByteArray& name, int longest, int stopOneIn = 4) {
        if (m_random.bounded(5) == 0)
            return madeUp(longest);
        const QList<int> chars = characters(name);
        const qsizetype start = m_random.bounded(int(chars.size()));
        QByteArray result;
        for (qsizetype i = start; i < chars.size() && result.size() < longest; ++i) {
            const int c = chars[i];
            const QList<QByteArray> readings = readingsOf(c);
            if (!readings.isEmpty() && m_random.bounded(4) != 0) {
                const QByteArray reading = readings[m_random.bounded(int(readings.size()))];
                QByteArray part = reading.left(m_random.bounded(1, int(reading.size()) + 1));
                if (m_random.bounded(3) == 0)
                    part.replace('v', 'u');
                result += part;
            } else if (c >= 0x100) {
                result += char(c >> 8);
                result += char(c & 0xFF);
            } else {
                result += m_random.bounded(3) == 0 ? char(QChar::toUpper(c)) : char(c);
            }
            if (m_random.bounded(6) == 0)
                result += m_random.bounded(2) ? " " : "'";
            if (m_random.bounded(stopOneIn) == 0)
                break;
        }
        if (!result.isEmpty() && m_random.bounded(5) == 0)
            result[m_random.bounded(int(result.size()))] = "zhaeiouv "[m_random.bounded(9)];
        return result;
    }

    QByteArray madeUp(int longest) {
        static const char letters[] = "zhcangxileouvy ' 1|";
        QByteArray result;
        for (int i = m_random.bounded(1, longest + 1); i > 0; --i)
            result += letters[m_random.bounded(int(sizeof letters) - 1)];
        return result;
    }

    QRandomGenerator& random() { return m_random; }

private:
    QRandomGenerator m_random;
};

} // namespace

class TestFindText : public QObject {
    Q_OBJECT
private slots:
    void rule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("found");
        const auto row = [](const char* what, const char* name, const char* typed, bool found) {
            QTest::newRow(what) << QString::fromUtf8(name) << QString::fromUtf8(typed) << found;
        };
        // Whole readings, leading parts, first letters, any mix of them.
        row("in full", "小红", "xiaohong", true);
        row("a space", "小红", "xiao hong", true);
        row("initials", "小红", "xh", true);
        row("full then initial", "小红", "xiaoh", true);
        row("initial then full", "小红", "xhong", true);
        row("initial then part", "小红", "xho", true);
        row("capitals", "小红", "XiaoHong", true);
        row("apostrophe", "小红", "xiao'hong", true);
        row("one of the two", "小红的兔子", "hong", true);
        row("a run inside", "我的小红帽", "xhm", true);
        row("no middle part", "小红", "iao", false);
        row("too long", "小红", "xiaohongg", false);
        row("wrong order", "小红", "hx", false);
        row("not consecutive", "小的红", "xh", false);
        row("the one between", "小的红", "xdh", true);
        row("an unfinished syllable", "长发公主", "zhangfag", true);
        row("a wrong letter", "长发公主", "zhangfx", false);
        // Every reading of a character with several, at the start, in the
        // middle and at the end.
        row("polyphone first: zhang", "长发公主", "zhangfa", true);
        row("polyphone first: chang", "长发公主", "changfa", true);
        row("polyphone middle: zhang", "成长日记", "chengzhangri", true);
        row("polyphone middle: chang", "成长日记", "chengchang", true);
        row("polyphone last: hang", "银行", "yinhang", true);
        row("polyphone last: xing", "银行", "yinxing", true);
        row("polyphone last: le", "音乐", "yinle", true);
        row("polyphone last: yue", "音乐", "yinyue", true);
        row("zhong", "重阳节", "zhongyang", true);
        row("chong", "重阳节", "chongyangjie", true);
        row("readings do not mix", "长发公主", "zhangfagongzhuang", false);
        // ü as v or as u.
        row("lv", "绿色", "lvse", true);
        row("lu", "绿色", "luse", true);
        row("nv", "女孩", "nvhai", true);
        row("nu", "女孩", "nuhai", true);
        row("v alone starts nothing", "女孩", "vh", false);
        row("a latin u is no v", "nu", "nv", false);
        // One character.
        row("one character, initial", "女", "n", true);
        row("one character, reading", "女", "nv", true);
        row("one character, longer", "女", "nvx", false);
        // Latin letters and digits stand for themselves.
        row("latin then pinyin", "Vivi的衣柜", "vividyg", true);
        row("latin in capitals", "Vivi的衣柜", "VIVIde", true);
        row("digits after pinyin", "纸娃娃套装12", "taozhuang12", true);
        row("initials and digits", "纸娃娃套装2024", "tz2024", true);
        row("a digit that is not there", "纸娃娃套装12", "tz3", false);
        row("spaces in the name count", "a b", "ab", false);
        // Chinese typed as Chinese, and mixed with pinyin.
        row("chinese", "长发公主", "长发", true);
        row("chinese, wrong order", "长发公主", "发长", false);
        row("chinese then pinyin", "长发公主", "长fa", true);
        row("pinyin then chinese", "长发公主", "zhang发", true);
        // A two-byte character that is no Han character has no readings;
        // the second byte of one is no letter.
        row("full-width letter", "ｘ", "x", false);
        row("no trail byte as a letter", "閆", "z", false); // E9 5A, reading yan
        row("reading of 閆", "閆", "yan", true);
        row("no trail byte as |", "亅", "|", false);
        // Nothing typed finds every name; a character GBK cannot hold, none.
        row("empty", "长发公主", "", true);
        row("emoji", "长发公主", "\xF0\x9F\x98\x80", false);
        row("emoji after pinyin", "长发公主", "zhang\xF0\x9F\x98\x80", false);
        // Spaces alone are matched as typed.
        row("spaces in a name", "a  b", "  ", true);
        row("spaces in no name", "长发", "  ", false);
        row("an apostrophe as typed", "l'eau", "l'e", true);
        row("syllables parted", "西安", "xi'an", true);
        row("an apostrophe in a syllable is ignored", "先", "xi'an", true);
        row("full-width space", "小红", "xiao\xE3\x80\x80hong", true);
    }
    void rule() {
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(bool, found);
        const QByteArray gbkName = gbk::fromUnicode(name);
        const FindText text(typed);
        QCOMPARE(text.matchesRecord(gbkName, "http://1/"), found);
        const RecordSummary summary = summarizeRecord(gbkName, "http://1/");
        QVERIFY(text.mayMatch(summary) || !found);
        quint64 steps = 0;
        QCOMPARE(text.matchesRecord(gbkName, "http://1/", steps, &summary), found);
    }

    void addresses_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("found");
        QTest::newRow("as typed") << QByteArray("http://Zarvik.example/a") << "zarvik" << true;
        QTest::newRow("spaces count")
            << QByteArray("http://zarvik.example/a") << "zar vik" << false;
        QTest::newRow("chinese") << g("http://x/长发") << "长发" << true;
        QTest::newRow("never spelled") << g("http://x/长发") << "zhangfa" << false;
    }
    void addresses() {
        QFETCH(QByteArray, address);
        QFETCH(QString, typed);
        QFETCH(bool, found);
        QCOMPARE(FindText(typed).matchesRecord(g("甲"), address), found);
    }

    // The matcher and the rule tried the plain way agree, on names and texts
    // made to meet: short ones, and long ones whose spellings take several
    // words of bits.
    void agreesWithTheRule_data() {
        QTest::addColumn<int>("rounds");
        QTest::addColumn<int>("longestName");
        QTest::addColumn<int>("longestTyped");
        QTest::addColumn<int>("stopOneIn");
        QTest::newRow("short") << 40000 << 8 << 12 << 4;
        QTest::newRow("long") << 1500 << 120 << 300 << 60;
    }
    void agreesWithTheRule() {
        QFETCH(int, rounds);
        QFETCH(int, longestName);
        QFETCH(int, longestTyped);
        QFETCH(int, stopOneIn);
        RandomTexts texts(20261218);
        int found = 0;
        for (int round = 0; round < rounds; ++round) {
            const QByteArray name = texts.name(longestName);
            const QByteArray address = texts.name(4);
            const QByteArray typed = texts.typed(name, longestTyped, stopOneIn);
            const FindText text = FindText::fromGbk(typed);
            const bool expected = referenceMatches(name, address, typed);
            const RecordSummary summary = summarizeRecord(name, address);
            quint64 steps = 0;
            if (text.matchesRecord(name, address) != expected ||
                text.matchesRecord(name, address, steps, &summary) != expected)
                QFAIL(qPrintable(QStringLiteral("name %1, address %2, typed %3: expected %4")
                                     .arg(hex(name), hex(address), hex(typed))
                                     .arg(expected)));
            found += expected;
        }
        // Both answers were common: the comparison meant something.
        QVERIFY2(found > rounds / 5 && found < rounds * 4 / 5, qPrintable(QString::number(found)));
    }

    // Texts of any length and bytes get the rule's answer, with work that
    // grows with the name, not with the ways of cutting the text.
    void badInput_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<bool>("found");
        const QByteArray longName = g("长").repeated(1000);
        QTest::newRow("1000 letters, short name")
            << g("长发公主") << QByteArray(1000, 'z') << false;
        QTest::newRow("zhzh.., long name, found")
            << longName << QByteArray("zh").repeated(500) << true;
        QTest::newRow("zhzh.. one too many")
            << longName << QByteArray("zh").repeated(1001) << false;
        QTest::newRow("zhzh.. then a slip")
            << longName << QByteArray("zh").repeated(499) + "x" << false;
        QTest::newRow("cz mixed, found")
            << longName << QByteArray("czhangchzha").repeated(90) << true;
        QTest::newRow("only spaces") << g("长发公主") << QByteArray(1000, ' ') << false;
        QTest::newRow("only apostrophes") << g("长发公主") << QByteArray(1000, '\'') << false;
        QTest::newRow("unfinished syllable") << longName << QByteArray("zhan") << true;
        QTest::newRow("lead bytes") << longName << QByteArray(1000, '\x81') << false;
        QTest::newRow("every byte") << longName << [] {
            QByteArray all;
            for (int c = 1; c < 256; ++c)
                all += char(c);
            return all;
        }() << false;
    }
    void badInput() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, typed);
        QFETCH(bool, found);
        const FindText text = FindText::fromGbk(typed);
        QCOMPARE(referenceMatches(name, "http://a/", typed), found);
        quint64 steps = 0;
        QCOMPARE(text.matchesRecord(name, "http://a/", steps), found);
        // At most a few dozen leading parts a character, each over the
        // words of bits in use.
        const quint64 bound = 64 * quint64(name.size() + typed.size()) * (typed.size() / 64 + 1);
        QVERIFY2(steps <= bound, qPrintable(QString::number(steps)));
    }

    void textsThatGBKCannotHoldMatchNothing() {
        for (const char* typed : {"\xF0\x9F\x98\x80", "x\xEA\xB0\x80", "\xD8\xB4"}) {
            const FindText text(QString::fromUtf8(typed));
            QVERIFY(text.matchesNothing());
            QVERIFY(!text.matchesRecord("?", "?"));
            QVERIFY(!text.matchesRecord(g("€"), g("€")));
        }
        QVERIFY(FindText().isEmpty());
        QVERIFY(FindText().matchesRecord("", ""));
    }

    // A summary only ever rules out records that do not match.
    void summaryRulesOutOnlyWhatCannotMatch() {
        RandomTexts texts(20261219);
        int ruledOut = 0;
        for (int round = 0; round < 40000; ++round) {
            const QByteArray name = texts.name(8);
            const QByteArray address = texts.name(3);
            const QByteArray typed =
                texts.random().bounded(2) ? texts.typed(texts.name(8), 10) : texts.typed(name, 10);
            const FindText text = FindText::fromGbk(typed);
            if (text.mayMatch(summarizeRecord(name, address)))
                continue;
            ++ruledOut;
            if (referenceMatches(name, address, typed))
                QFAIL(qPrintable(QStringLiteral("name %1, address %2, typed %3 ruled out")
                                     .arg(hex(name), hex(address), hex(typed))));
        }
        QVERIFY2(ruledOut > 5000, qPrintable(QString::number(ruledOut)));
        QVERIFY(FindText::fromGbk("zzz").mayMatch(unsummarizedRecord()));
        // Every byte value, in either case, alone and as the second byte of
        // a character, in the name or in the address.
        for (int b = 1; b < 256; ++b) {
            for (const char typed : {char(b), char(QChar::toUpper(b)), char(QChar::toLower(b))}) {
                const QByteArray held(1, char(b));
                for (const QByteArray& part : {held, "\xB0" + held, held + "7q"}) {
                    const QByteArray wanted = part.startsWith('\xB0')
                                                  ? "\xB0" + QByteArray(1, typed)
                                                  : QByteArray(1, typed);
                    const FindText text = FindText::fromGbk(wanted);
                    for (const auto& [name, address] :
                         {std::pair{part, QByteArray("u")}, std::pair{QByteArray("n"), part}}) {
                        if (referenceMatches(name, address, wanted) &&
                            !text.mayMatch(summarizeRecord(name, address)))
                            QFAIL(qPrintable(QStringLiteral("name %1, address %2, typed %3")
                                                 .arg(hex(name), hex(address), hex(wanted))));
                    }
                }
            }
        }
        // Long texts, summed up in less detail.
        const QByteArray longAddress = QByteArray(600, 'a') + "xyz";
        QVERIFY(FindText::fromGbk("xyz").mayMatch(summarizeRecord("n", longAddress)));
        QVERIFY(!FindText::fromGbk("xyzq").mayMatch(summarizeRecord("n", longAddress)));
        QVERIFY(FindText::fromGbk(QByteArray(70000, 'a'))
                    .mayMatch(summarizeRecord("n", QByteArray(70000, 'a'))));
    }

    void narrowing_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("narrows");
        const auto row = [](const char* what, const char* before, const char* after, bool narrows) {
            QTest::newRow(what) << QString::fromUtf8(before) << QString::fromUtf8(after) << narrows;
        };
        row("a letter more", "xia", "xiao", true);
        row("the same", "xiao", "xiao", true);
        row("in capitals", "xiao", "XIAOH", true);
        row("a space more", "xiao", "xiao ", true);
        row("shorter", "xiao", "xia", false);
        row("another", "xiao", "xiu", false);
        row("from nothing", "", "x", true);
        row("spaces, then a letter", "  ", "  x", false);
        row("spaces, then spaces", " ", "  ", true);
        row("chinese", "长", "长发", true);
        row("to a character GBK cannot hold", "x", "x\xF0\x9F\x98\x80", true);
        row("from a character GBK cannot hold", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80x", true);
    }
    void narrowing() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, narrows);
        QCOMPARE(FindText(after).narrows(FindText(before)), narrows);
    }

    // A lead byte at the end of a text stands alone; with a byte after it,
    // it is another character, and the longer text no narrowing.
    void narrowingStepsByCharacters() {
        const FindText before = FindText::fromGbk("b\x81");
        QVERIFY(!FindText::fromGbk("b\x81\x41").narrows(before));
        QVERIFY(FindText::fromGbk("b\x81\x41").narrows(before, 1));
        QVERIFY(before.narrows(FindText::fromGbk("b")));
    }

    // What narrowing promises: a longer text matches no record that the
    // shorter one did not.
    void narrowingKeepsToTheMatches() {
        RandomTexts texts(20261220);
        int narrowed = 0;
        for (int round = 0; round < 30000; ++round) {
            const QByteArray name = texts.name(8);
            const QByteArray longer = texts.typed(name, 10);
            const QByteArray shorter = longer.left(texts.random().bounded(int(longer.size()) + 1));
            const FindText before = FindText::fromGbk(shorter);
            const FindText after = FindText::fromGbk(longer);
            if (!after.narrows(before))
                continue;
            ++narrowed;
            if (after.matchesRecord(name, "u") && !before.matchesRecord(name, "u"))
                QFAIL(qPrintable(QStringLiteral("name %1: %2 matches, %3 does not")
                                     .arg(hex(name), hex(longer), hex(shorter))));
        }
        QVERIFY2(narrowed > 20000, qPrintable(QString::number(narrowed)));
    }
};

QTEST_MAIN(TestFindText)
#include "test_findtext.moc"
