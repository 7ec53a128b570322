#include "core/collection/recordbook.h"
#include "recordlist/findbox.h"
#include "recordlist/recordlistbox.h"
#include "support/guisupport.h"
#include "support/testsupport.h"

#include <QInputMethodEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>

#include <functional>

using testsupport::g;

namespace {

// A shown name list of a book, with its find box.
struct Shown {
    explicit Shown(const QList<std::pair<const char*, const char*>>& records) {
        for (const auto& [name, address] : records)
            book.append(g(name), g(address));
        names.setBook(&book, book.selection());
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

} // namespace

class TestFindBox : public QObject {
    Q_OBJECT
private slots:
    void bookSearchWorkIsLinear() {
        RecordBook book;
        for (int i = 0; i < 100; ++i)
            book.append(g("记录") + QByteArray::number(i), QByteArray(2000, 'a'));
        const QByteArray needle = QByteArray(999, 'a') + "b";
        const quint64 before = findSearchSteps();
        QCOMPARE(findRecordRow(book, FindText::fromGbk(needle), 0, +1), -1);
        const quint64 steps = findSearchSteps() - before;
        QVERIFY2(steps <= 8 * quint64(100 * 2000 + needle.size()),
                 qPrintable(QString::number(steps)));
        QCOMPARE(findRecordRow(book, FindText::fromGbk(QByteArray(999, 'A')), 7, -1), 7);
    }

    // The summary only saves reading: over random books of few different
    // bytes (letters of both cases, lead and trail bytes, which make Han
    // characters such as 埠 and 翰 that are spelled as well), changed at
    // random between searches, a search with it finds what one without it
    // finds, whether the changed records are summed up again yet or not,
    // and as the text is typed on, taken back and typed anew.
    void summaryFindsWhatReadingEveryRecordFinds() {
        const char bytes[] = {'a', 'A', 'b', 'B', 'h', 'u', 'q', '|', '\x81', '\xB2', '\xBA'};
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
        QByteArray wanted;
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
                switch (random.bounded(6)) {
                case 0:
                case 1:
                    wanted += bytes[random.bounded(int(sizeof bytes))];
                    break;
                case 2:
                    wanted.chop(1);
                    break;
                default:
                    wanted = text(3);
                    break;
                }
                if (wanted.isEmpty())
                    wanted = "x"; // in no record
                const int start = random.bounded(-1, book.count() + 1);
                const int direction = random.bounded(2) ? 1 : -1;
                const quint64 before = findSearchSteps();
                const FindText typed = FindText::fromGbk(wanted);
                const int plain = findRecordRow(book, typed, start, direction);
                const quint64 plainSteps = findSearchSteps() - before;
                const int withSummary = findRecordRow(book, typed, start, direction, &summary);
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

    // A record changed after it was summed up, and after it failed the
    // text, is found at once, before the summary catches up, and after it
    // has.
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
            const FindText q = FindText::fromGbk("q");
            findRecordRow(book, q, 0, +1, &summary);
            c.change(book);
            QVERIFY2(findRecordRow(book, q, 0, +1, &summary) == c.row, c.what);
            summary.buildAll();
            QVERIFY2(findRecordRow(book, q, 0, +1, &summary) == c.row, c.what);
            QVERIFY2(findRecordRow(book, q, book.count() - 1, -1, &summary) == c.row, c.what);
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

    // A text typed on from another reads only the records that the
    // shorter one did not rule out, with the answers of a search that reads
    // every record; one that found nothing stays at nothing without reading.
    // The summary is not built, so that only what failed before saves
    // reading.
    void aTextTypedOnReadsOnlyWhatMatchedBefore() {
        RecordBook book;
        for (int i = 0; i < 50; ++i)
            book.append(g("甲"), QByteArray(2000, 'x')); // fails "xh", at a cost
        book.append(g("小红"), "u");
        book.append(g("小红帽"), "u");
        FindSummary summary(book);
        summary.start();
        struct Step {
            const char* typed;
            int start;
            int row;
            quint64 mostWork;
        };
        const Step steps[] = {
            {"xh", 0, 50, ~quint64(0)}, {"xho", 0, 50, 100},      {"xhong", 51, 51, 100},
            {"xhongm", 0, 51, 100},     {"xhongmz", 0, -1, 100},  {"xhongmzz", 0, -1, 0},
            {"xhongm", 51, 51, 100}, // back to a text before: its answers stand
            {"xh", 0, 50, 100},         {"x", 0, 0, ~quint64(0)}, // a shorter one reads everything
                                                                  // again
        };
        for (const Step& step : steps) {
            const FindText text(QString::fromLatin1(step.typed));
            QCOMPARE(findRecordRow(book, text, step.start, +1), step.row);
            const quint64 before = findSearchSteps();
            QCOMPARE(findRecordRow(book, text, step.start, +1, &summary), step.row);
            const quint64 work = findSearchSteps() - before;
            QVERIFY2(work <= step.mostWork,
                     qPrintable(QStringLiteral("%1: %2").arg(step.typed).arg(work)));
        }
        QVERIFY(!summary.complete());
    }

    // A search over more records than one thread reads alone is shared
    // with workers, each taking the next stretch in turn: the first match in
    // the book's order wins, also when a later stretch finds one sooner
    // (from 5001 on, the rows before 45000 are slow to read), and what they
    // rule out holds for the texts typed on.
    void aLongSearchFindsTheFirstMatchInOrder() {
        RecordBook book;
        const QList<int> matching = {5000, 45000, 99100, 99101, 119000, 119999};
        // The rows before 45000 cost a long read: an address that holds x
        // and h but no "xh".
        const QByteArray slow = QByteArray("xah").repeated(200);
        for (int row = 0; row < 120000; ++row)
            book.append((matching.contains(row) ? g("小红") : g("甲")) + QByteArray::number(row),
                        row >= 20000 && row < 45000 ? slow : QByteArray("http://a/"));
        FindSummary summary(book);
        summary.buildAll();
        const struct {
            const char* typed;
            int start;
            int direction;
            int row;
        } searches[] = {
            {"xh", 5001, +1, 45000},    {"xh", 0, +1, 5000},          {"xho", 5001, +1, 45000},
            {"xhon", 45001, +1, 99100}, {"xhong", 99102, +1, 119000}, {"xhong", 119998, -1, 119000},
            {"xhong1", 0, +1, 119000},  {"xhong11", 0, -1, 119999},   {"xhongz", 0, +1, -1},
            {"xh", 100000, -1, 99101},  {"jia119998", 7, +1, 119998}, {"甲11999", 0, -1, 119998},
        };
        for (const auto& search : searches) {
            const FindText text(QString::fromUtf8(search.typed));
            QCOMPARE(findRecordRow(book, text, search.start, search.direction), search.row);
            QCOMPARE(findRecordRow(book, text, search.start, search.direction, &summary),
                     search.row);
        }
    }

    void pinyinSelectsTheFirstMatchAtOrAfterTheSelection() {
        Shown shown({{"甲", "http://a/1"},
                     {"小红的兔子", "http://a/2"},
                     {"长发公主", "http://a/3"},
                     {"小红帽", "http://a/4"}});
        shown.book.setSelectedIndex(2);
        shown.box.open();
        QTest::keyClicks(&shown.box, QStringLiteral("xh"));
        QCOMPARE(shown.book.selectedIndex(), 3);
        QTest::keyClick(&shown.box, Qt::Key_Return);
        QCOMPARE(shown.book.selectedIndex(), 1);
        QTest::keyClicks(&shown.box, QStringLiteral("ongde"));
        QCOMPARE(shown.book.selectedIndex(), 1);
        QVERIFY(!shown.box.nothingFound());
        // Typed through an input method, Chinese and pinyin mixed.
        shown.box.clear();
        commitText(&shown.box, QStringLiteral("长fa"));
        QCOMPARE(shown.book.selectedIndex(), 2);
        // "x" and "xh" find 小红帽; "xhz" nothing, and the selection stays.
        shown.box.clear();
        QTest::keyClicks(&shown.box, QStringLiteral("xhz"));
        QVERIFY(shown.box.nothingFound());
        QCOMPARE(shown.book.selectedIndex(), 3);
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

    // A match the box would cover scrolls clear of it, the book's last
    // record too; one in clear view stays where it is. Once the box has
    // closed the list scrolls no further than before.
    void theMatchIsNeverUnderTheBox_data() {
        QTest::addColumn<QString>("where"); // of the match, as the list first shows
        QTest::addColumn<bool>("selectedBefore");
        QTest::newRow("the last whole row") << "last whole row" << false;
        QTest::newRow("the row cut by the edge") << "cut row" << false;
        QTest::newRow("the last whole row, selected before") << "last whole row" << true;
        QTest::newRow("the book's last record") << "book's last" << false;
        QTest::newRow("in clear view") << "clear" << false;
        QTest::newRow("out of view") << "out of view" << false;
    }
    void theMatchIsNeverUnderTheBox() {
        QFETCH(QString, where);
        QFETCH(bool, selectedBefore);
        QList<QByteArray> names;
        for (int i = 0; i < 40; ++i)
            names << "rec" + QByteArray::number(100 + i);
        QList<std::pair<const char*, const char*>> records;
        for (const QByteArray& name : std::as_const(names))
            records.append(std::pair<const char*, const char*>(name.constData(), "u"));
        Shown shown(records);
        RecordListBox& list = shown.names;
        const int wholeRows = list.viewport()->height() / list.rowHeight();
        QVERIFY(wholeRows >= 4);
        if (where == u"book's last")
            list.scrollTo(shown.book.index(39));
        const int topBefore = list.topRow();
        const int row = where == u"last whole row" ? topBefore + wholeRows - 1
                        : where == u"cut row"      ? topBefore + wholeRows
                        : where == u"book's last"  ? 39
                        : where == u"clear"        ? topBefore + 1
                                                   : 35;
        if (selectedBefore)
            shown.book.setSelectedIndex(row);
        QCOMPARE(list.topRow(), topBefore);
        shown.box.open();
        QTest::keyClicks(&shown.box, QString::fromLatin1(names[row]));
        QCOMPARE(shown.book.selectedIndex(), row);
        const QRect shownRow(
            list.viewport()->mapTo(&list, list.visualRect(shown.book.index(row)).topLeft()),
            list.visualRect(shown.book.index(row)).size());
        QVERIFY(list.viewport()->geometry().contains(shownRow));
        QVERIFY2(!shownRow.intersects(shown.box.geometry()),
                 qPrintable(QStringLiteral("row at %1, box at %2")
                                .arg(shownRow.top())
                                .arg(shown.box.geometry().top())));
        if (where == u"clear")
            QCOMPARE(list.topRow(), topBefore);

        QTest::keyClick(&shown.box, Qt::Key_Escape);
        QVERIFY(list.topRow() <= 40 - wholeRows);
        QCOMPARE(list.verticalScrollBar()->maximum(), 40 - wholeRows);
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
