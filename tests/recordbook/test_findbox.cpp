#include "recordbook/findbox.h"
#include "recordbook/recordbook.h"
#include "recordbook/recordlistbox.h"
#include "support/guisupport.h"
#include "support/testsupport.h"

#include <QInputMethodEvent>
#include <QSignalSpy>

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
    }
    void matching() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, needle);
        QFETCH(bool, found);
        QCOMPARE(GbkContainsIgnoringCase(text, needle), found);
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
