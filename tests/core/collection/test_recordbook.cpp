#include "core/collection/recordbook.h"
#include "support/recordbooks.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QtTest>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;
using Records = QList<Record>;

namespace {

// A book over the lines of a record file, as the program loads it.

} // namespace

// The record book on its own: the records, their bytes as the data file
// holds them, and the selection it shares with its views.
class TestRecordBook : public QObject {
    Q_OBJECT
private slots:
    // A book read from a file shares the file's bytes until its first
    // change; before and after, it reads the same records, and a change
    // reaches the file's lines as RewriteRecordFile writes them.
    void readsTheFileAndChangesFromIt_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("CR LF") << QByteArray("a|1\r\nb|2\r\nc|3\r\n");
        QTest::newRow("LF, no final break, a line without a bar") << QByteArray("a|1\nno bar\nc|3");
        QTest::newRow("GBK name with a trail byte 0x7C")
            << (g("纸") + "\x97\x7c|u1\r\nb|2\r\nc|3\r\n");
        QTest::newRow("data ended by 0x1A") << QByteArray("a|1\r\nb|2\r\nc|3\r\n\x1a"
                                                          "d|4\r\n");
    }
    void readsTheFileAndChangesFromIt() {
        QFETCH(QByteArray, file);
        RecordBook book;
        QAbstractItemModelTester tester(&book);
        QVERIFY(testsupport::loadRecordBytes(book, file));
        const Records records = parseRecordFile(file);
        QCOMPARE(book.records(), records);
        QCOMPARE(book.count(), 3);
        for (int row = 0; row < book.count(); ++row) {
            QCOMPARE(book.nameView(row), QByteArrayView(records[row].name));
            QCOMPARE(book.data(book.index(row), RecordBook::NameRole).toByteArray(),
                     records[row].name);
            QCOMPARE(book.data(book.index(row), Qt::DisplayRole).toString(),
                     gbk::toUnicode(records[row].name));
        }
        book.setAddress(2, "9");
        Records changed = records;
        changed[2].address = "9";
        QCOMPARE(book.records(), changed);
        QByteArray written;
        for (const Record& record : changed)
            written += recordLine(record.name, record.address);
        QCOMPARE(recordFileBytes(book), written);
    }

    // The selection stays on its record while records come and go before
    // it; removed, the record takes the selection with it. None of it is
    // the user's selection.
    void selectionFollowsItsRecord() {
        RecordBook book;
        QAbstractItemModelTester tester(&book);
        QVERIFY(testsupport::loadRecordBytes(book, "a|1\r\n|no bar\r\n"));
        QSignalSpy byUser(&book, &RecordBook::selectedByUser);
        book.setSelectedIndex(1);
        book.insert(0, "c", "3");
        QCOMPARE(book.selectedIndex(), 2);
        QCOMPARE(book.selectedName(), QByteArray(""));
        book.setName(2, "z");
        QCOMPARE(book.selectedIndex(), 2);
        book.remove(2);
        QCOMPARE(book.selectedIndex(), -1);
        QCOMPARE(recordFileBytes(book), QByteArray("c|3\r\na|1\r\n"));
        book.remove(0);
        book.remove(0);
        QCOMPARE(recordFileBytes(book), QByteArray());
        QCOMPARE(byUser.count(), 0);

        // A view's selection is the user's.
        book.append("d", "4");
        book.selection()->setCurrentIndex(book.index(0), QItemSelectionModel::ClearAndSelect);
        QCOMPARE(byUser.count(), 1);
        QCOMPARE(book.selectedIndex(), 0);
    }

    // What save() keeps comes back whole with putBack(), whatever changed
    // in between, and nothing of the changes stays.
    void putBackRestoresWhatWasSaved() {
        RecordBook book;
        QAbstractItemModelTester tester(&book);
        QVERIFY(testsupport::loadRecordBytes(book, "a|1\r\nb|2\r\n"));
        const Records before = book.records();
        const RecordBook::Saved saved = book.save();
        book.setName(0, "x");
        book.append("c", "3");
        book.remove(1);
        book.putBack(saved, 1);
        QCOMPARE(book.records(), before);
        QCOMPARE(book.selectedIndex(), 1);
        // Once changed, a book saves and puts back its own records too.
        book.append("c", "3");
        const RecordBook::Saved changed = book.save();
        book.remove(0);
        book.putBack(changed, -1);
        QCOMPARE(book.records(), (Records{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
        QCOMPARE(book.selectedIndex(), -1);
    }

    // Moves and new orders change nothing when they are not one.
    void movesAndOrdersRefuseWhatIsNone_data() {
        QTest::addColumn<std::vector<int>>("order");
        QTest::addColumn<bool>("taken");
        QTest::newRow("reversed") << std::vector<int>{2, 1, 0} << true;
        QTest::newRow("too short") << std::vector<int>{1, 0} << false;
        QTest::newRow("a row twice") << std::vector<int>{0, 0, 1} << false;
        QTest::newRow("a row outside") << std::vector<int>{0, 1, 3} << false;
        QTest::newRow("a row below 0") << std::vector<int>{-1, 0, 1} << false;
    }
    void movesAndOrdersRefuseWhatIsNone() {
        QFETCH(std::vector<int>, order);
        QFETCH(bool, taken);
        RecordBook book;
        QAbstractItemModelTester tester(&book);
        QVERIFY(testsupport::loadRecordBytes(book, "a|1\r\nb|2\r\nc|3\r\n"));
        book.setSelectedIndex(0);
        QCOMPARE(book.reorder(order), taken);
        Records expected = parseRecordFile("a|1\r\nb|2\r\nc|3\r\n");
        if (taken)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(book.records(), expected);
        QCOMPARE(book.selectedName(), QByteArray("a"));
        for (auto [from, to] : {std::pair{-1, 0}, {0, 3}, {1, 1}})
            QVERIFY(!book.moveRecord(from, to));
        QVERIFY(book.moveRecord(0, 2));
        QCOMPARE(book.name(2), taken ? QByteArray("c") : QByteArray("a"));
    }

    // LoadRecordBook reads the run directory's data file, and creates none
    // where there is none.
    void loadOfAMissingFileCreatesNothing() {
        testsupport::RunDirectory run;
        RecordBook book;
        book.append("left", "over");
        LoadRecordBook(book);
        QCOMPARE(book.count(), 0);
        QVERIFY(!QFileInfo::exists(run.file("AvatarDate.vrk")));
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|1\r\n"));
        LoadRecordBook(book);
        QCOMPARE(book.records(), (Records{{"a", "1"}}));
        QVERIFY(AppendRecordLine("b", "2"));
        book.append("b", "2");
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), recordFileBytes(book));
    }
};

QTEST_GUILESS_MAIN(TestRecordBook)
#include "test_recordbook.moc"
