#include "core/collection/recordbook.h"
#include "recordlist/findbox.h"
#include "recordlist/recordlistbox.h"
#include "support/guisupport.h"
#include "support/testsupport.h"

#include <QInputMethodEvent>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <functional>

using testsupport::g;

namespace {

// A shown name list of a book, with its find box.
struct Shown {
    explicit Shown(const QList<std::pair<const char*, const char*>>& records) {
        for (const auto& [name, address] : records)
            book.append(g(name), g(address));
        names.setBook(&book);
        names.resize(208, 221);
        names.show();
        QVERIFY(QTest::qWaitForWindowExposed(&names));
        names.activateWindow();
        names.setFocus();
    }
    RecordBook book;
    RecordListBox names;
    FindBox box{&names, book};
};

// Text as an input method hands it over: composed, then committed.
void commitText(QWidget* widget, const QString& text) {
    QInputMethodEvent preedit(text, {});
    QCoreApplication::sendEvent(widget, &preedit);
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(widget, &commit);
}

// The matching rule in its plainest form: both texts cut into characters
// (an ASCII byte folded to lower case, a lead byte with the byte after it,
// a lead byte at the very end alone), then every character position of the
// text tried in turn.
QList<int> characters(const QByteArray& text) {
    QList<int> result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int c = uchar(text[i]);
        if (c >= 0x80 && i + 1 < text.size())
            result.append(c << 8 | uchar(text[++i]));
        else
            result.append(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return result;
}

bool referenceContains(const QByteArray& text, const QByteArray& needle) {
    const QList<int> t = characters(text);
    const QList<int> n = characters(needle);
    for (qsizetype start = 0; start + n.size() <= t.size(); ++start) {
        if (std::equal(n.begin(), n.end(), t.begin() + start))
            return true;
    }
    return false;
}

} // namespace

class TestFindBox : public QObject {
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
            if (gbkContainsIgnoringCase(text, needle) != referenceContains(text, needle))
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

    void bookSearchWorkIsLinear() {
        RecordBook book;
        for (int i = 0; i < 100; ++i)
            book.append(g("记录") + QByteArray::number(i), QByteArray(2000, 'a'));
        const QByteArray needle = QByteArray(999, 'a') + "b";
        const quint64 before = findSearchSteps();
        QCOMPARE(findRecordRow(book, needle, 0, +1), -1);
        const quint64 steps = findSearchSteps() - before;
        QVERIFY2(steps <= 8 * quint64(100 * 2000 + needle.size()),
                 qPrintable(QString::number(steps)));
        QCOMPARE(findRecordRow(book, QByteArray(999, 'A'), 7, -1), 7);
    }

    // The summary only saves reading: over random books of few different
    // bytes (letters of both cases, lead and trail bytes), changed at random
    // between searches, a search with it finds what one without it finds,
    // whether the changed records are summed up again yet or not.
    void summaryFindsWhatReadingEveryRecordFinds() {
        const char bytes[] = {'a', 'A', 'b', 'B', 'q', '|', '\x81', '\xB2', '\xBA'};
        QRandomGenerator random(20261217);
        const auto text = [&](int longest) {
            QByteArray result;
            for (int i = random.bounded(longest + 1); i > 0; --i)
                result += bytes[random.bounded(int(sizeof bytes))];
            return result;
        };
        RecordBook book;
        FindSummary summary(book);
        summary.start();
        RecordBook::Saved saved = book.save();
        int skipped = 0;
        for (int round = 0; round < 4000; ++round) {
            const int count = book.count();
            switch (random.bounded(8)) {
            case 0:
            case 1:
                book.insert(random.bounded(count + 1), text(6), text(8));
                break;
            case 2:
                if (count > 0)
                    book.remove(random.bounded(count));
                break;
            case 3:
                if (count > 0)
                    book.setName(random.bounded(count), text(6));
                break;
            case 4:
                if (count > 0)
                    book.setAddress(random.bounded(count), text(8));
                break;
            case 5:
                if (random.bounded(4) == 0) {
                    const RecordBook::Saved now = book.save();
                    book.putBack(saved, -1);
                    saved = now;
                } else if (random.bounded(20) == 0) {
                    book.clear();
                }
                break;
            default:
                summary.buildAll();
                break;
            }
            QVERIFY(summary.follows(book));
            for (int search = 0; search < 4; ++search) {
                QByteArray wanted = text(3);
                if (wanted.isEmpty())
                    wanted = "x"; // in no record
                const int start = random.bounded(-1, book.count() + 1);
                const int direction = random.bounded(2) ? 1 : -1;
                const quint64 before = findSearchSteps();
                const int plain = findRecordRow(book, wanted, start, direction);
                const quint64 plainSteps = findSearchSteps() - before;
                const int withSummary = findRecordRow(book, wanted, start, direction, &summary);
                if (findSearchSteps() - before - plainSteps < plainSteps)
                    ++skipped;
                if (plain != withSummary) {
                    QString records;
                    for (int row = 0; row < book.count(); ++row)
                        records += QStringLiteral("\n%1 | %2")
                                       .arg(QString::fromLatin1(book.name(row).toHex(' ')),
                                            QString::fromLatin1(book.address(row).toHex(' ')));
                    QFAIL(qPrintable(QStringLiteral("round %1, needle %2, from %3 by %4: %5 "
                                                    "without the summary, %6 with it; records:%7")
                                         .arg(round)
                                         .arg(QString::fromLatin1(wanted.toHex(' ')))
                                         .arg(start)
                                         .arg(direction)
                                         .arg(plain)
                                         .arg(withSummary)
                                         .arg(records)));
                }
            }
        }
        // The summary did pass over records: the comparison meant something.
        QVERIFY2(skipped > 1000, qPrintable(QString::number(skipped)));
    }

    // A record changed after it was summed up is found at once, before the
    // summary catches up, and after it has.
    void aChangeThatMakesAMatchIsNeverHidden() {
        using Change = std::function<void(RecordBook&)>;
        struct Case {
            const char* what;
            Change change;
            int row;                             // where "q" is found afterwards
            Change settled = [](RecordBook&) {}; // done and summed up before
        };
        const QList<Case> cases = {
            {"address", [](RecordBook& book) { book.setAddress(2, "http://q/"); }, 2},
            {"name", [](RecordBook& book) { book.setName(2, "Q"); }, 2},
            {"inserted", [](RecordBook& book) { book.insert(2, "x", "q"); }, 2},
            {"appended", [](RecordBook& book) { book.append("q", "x"); }, 4},
            // The summary of the record with "q" must move up with it.
            {"row before removed", [](RecordBook& book) { book.remove(0); }, 2,
             [](RecordBook& book) { book.setAddress(3, "q"); }},
            {"put back",
             [](RecordBook& book) {
                 const RecordBook::Saved before = book.save();
                 book.setAddress(2, "q");
                 const RecordBook::Saved withQ = book.save();
                 book.putBack(before, -1);
                 book.putBack(withQ, -1);
             },
             2},
            {"cleared and refilled",
             [](RecordBook& book) {
                 book.clear();
                 for (const char* name : {"a", "b", "q", "c"})
                     book.append(name, "u");
             },
             2},
        };
        for (const Case& c : cases) {
            RecordBook book;
            for (const char* name : {"a", "b", "c", "d"})
                book.append(name, "http://a/");
            FindSummary summary(book);
            c.settled(book);
            summary.buildAll();
            QVERIFY(summary.complete());
            c.change(book);
            QVERIFY2(findRecordRow(book, "q", 0, +1, &summary) == c.row, c.what);
            summary.buildAll();
            QVERIFY2(findRecordRow(book, "q", 0, +1, &summary) == c.row, c.what);
            QVERIFY2(findRecordRow(book, "q", book.count() - 1, -1, &summary) == c.row, c.what);
        }
    }

    // The box sums the book up once it is opened, while the program idles,
    // and keeps the summary as the book changes.
    void theBoxSkipsRecordsWithoutTheTextsBytes() {
        Shown shown({{"甲", "http://a/1"}, {"乙", "http://a/2"}, {"丙", "http://a/3"}});
        QCoreApplication::processEvents();
        QVERIFY(!shown.box.summary().complete()); // nothing before the box is used
        shown.box.open();
        QTRY_VERIFY(shown.box.summary().complete());
        // No record holds a "z": none is read.
        const quint64 before = findSearchSteps();
        QTest::keyClicks(&shown.box, QStringLiteral("z"));
        QVERIFY(shown.box.nothingFound());
        QCOMPARE(findSearchSteps(), before);
        shown.book.setAddress(1, "http://Z/");
        QTest::keyClick(&shown.box, Qt::Key_F3);
        QVERIFY(!shown.box.nothingFound());
        QCOMPARE(shown.book.selectedIndex(), 1);
    }

    void typingSelectsTheFirstMatchAtOrAfterTheSelection() {
        Shown shown({{"甲", "http://a/1"},
                     {"长袍", "http://a/2"},
                     {"乙", "http://b/3"},
                     {"长袍二", "http://a/4"}});
        QSignalSpy byUser(&shown.book, &RecordBook::selectedByUser);
        shown.book.setSelectedIndex(2);
        shown.box.open();
        commitText(&shown.box, QStringLiteral("长"));
        QCOMPARE(shown.book.selectedIndex(), 3); // at or after 乙
        QCOMPARE(byUser.size(), 1);
        QTest::keyClick(&shown.box, Qt::Key_Return);
        QCOMPARE(shown.book.selectedIndex(), 1); // wrapped
        QTest::keyClick(&shown.box, Qt::Key_F3);
        QCOMPARE(shown.book.selectedIndex(), 3);
        QTest::keyClick(&shown.box, Qt::Key_Down);
        QCOMPARE(shown.book.selectedIndex(), 1);
        QTest::keyClick(&shown.box, Qt::Key_Up);
        QCOMPARE(shown.book.selectedIndex(), 3); // wrapped back
        QTest::keyClick(&shown.box, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(shown.book.selectedIndex(), 1);
        QVERIFY(!shown.box.nothingFound());
        // Addresses count as well, and ASCII letters ignore case.
        shown.box.clear();
        QTest::keyClicks(&shown.box, QStringLiteral("HTTP://B"));
        QCOMPARE(shown.book.selectedIndex(), 2);
    }

    void nothingFoundTurnsRedAndKeepsTheSelection() {
        Shown shown({{"甲", "u1"}, {"亅", "u2"}, {"乙", "u3"}});
        shown.book.setSelectedIndex(2);
        const QColor normal = shown.box.palette().color(QPalette::Text);
        shown.box.open();
        // "|" is the trail byte of 亅 and must not find it.
        QTest::keyClicks(&shown.box, QStringLiteral("|"));
        QVERIFY(shown.box.nothingFound());
        QCOMPARE(shown.box.palette().color(QPalette::Text), QColor(Qt::red));
        QCOMPARE(shown.book.selectedIndex(), 2);
        QTest::keyClick(&shown.box, Qt::Key_F3);
        QCOMPARE(shown.book.selectedIndex(), 2);
        // A character GBK cannot hold finds nothing either (it is no "?").
        shown.box.clear();
        QTest::keyClicks(&shown.box, QStringLiteral("u"));
        QVERIFY(!shown.box.nothingFound());
        QCOMPARE(shown.box.palette().color(QPalette::Text), normal);
        shown.box.setText(QString());
        commitText(&shown.box, QString::fromUtf8("\xF0\x9F\x98\x80"));
        QVERIFY(shown.box.nothingFound());
    }

    void aLetterInTheListOpensTheBoxAndEscClosesIt() {
        Shown shown({{"abc", "u1"}, {"xyz", "u2"}});
        QVERIFY(shown.names.hasFocus());
        QTest::keyClick(&shown.names, Qt::Key_X, Qt::NoModifier);
        QVERIFY(shown.box.isVisible());
        QVERIFY(shown.box.hasFocus());
        QCOMPARE(shown.box.text(), QStringLiteral("x"));
        QCOMPARE(shown.book.selectedIndex(), 1);
        // Lies over the list's bottom edge.
        QVERIFY(shown.names.rect().contains(shown.box.geometry()));
        QCOMPARE(shown.box.geometry().bottom(),
                 shown.names.height() - shown.names.frameWidth() - 1);
        QTest::keyClick(&shown.box, Qt::Key_Escape);
        QVERIFY(!shown.box.isVisible());
        QVERIFY(shown.names.hasFocus());
        // Space still selects as before; Ctrl+letter opens nothing.
        QTest::keyClick(&shown.names, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(!shown.box.isVisible());
    }

    void clickElsewhereCloses() {
        Shown shown({{"abc", "u1"}, {"xyz", "u2"}});
        shown.box.open(QStringLiteral("a"));
        QVERIFY(shown.box.isVisible());
        testsupport::clickRow(&shown.names, 1);
        QVERIFY(!shown.box.isVisible());
        QCOMPARE(shown.book.selectedIndex(), 1);
        // A click inside the box keeps it.
        shown.box.open(QStringLiteral("a"));
        QTest::mouseClick(&shown.box, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QVERIFY(shown.box.isVisible());
    }
};

QTEST_MAIN(TestFindBox)
#include "test_findbox.moc"
