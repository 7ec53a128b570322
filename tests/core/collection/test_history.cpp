#include "core/collection/history.h"
#include "support/recordbooks.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QtTest>

using testsupport::readBytes;
using testsupport::writeBytes;
using Records = QList<Record>;
Q_DECLARE_METATYPE(BookChange)

namespace {

const QByteArray Abcd = "a|1\r\nb|2\r\nc|3\r\nd|4\r\n";

// A history over a book of Abcd, in a run folder whose data file holds it.
struct Fixture {
    testsupport::RunDirectory run;
    RecordBook book;
    History history{book, run.path()};

    Fixture() {
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), Abcd));
        QVERIFY(testsupport::loadRecordBytes(book, Abcd));
    }
    // A step of the book alone: `change` made on the book and recorded, as
    // an operation of the collection records what it made.
    void record(const QString& text, const BookChange& change) {
        History::Recording step(history, text);
        applyToBook(change, book, false);
        step.add(RecordsChange{change, FileState::asBook(), FileState::asBook()});
    }
    QByteArray dataFile() const { return readBytes(run.file("AvatarDate.vrk")); }
};

} // namespace

// The history on its own: its steps as data, what the book makes of each,
// and the const view the menus read.
class TestHistory : public QObject {
    Q_OBJECT
private slots:
    // Each change of the book made and taken back: the book as the change
    // makes it, then exactly as it was, in a book still sharing its file's
    // bytes and in one that has been changed before.
    void bookChangesAreTakenBackExactly_data() {
        QTest::addColumn<BookChange>("change");
        QTest::addColumn<Records>("after");
        const Record a{"a", "1"}, b{"b", "2"}, c{"c", "3"}, d{"d", "4"};
        QTest::newRow("insert") << BookChange(BookInsert{1, {"x", "9"}})
                                << Records{a, {"x", "9"}, b, c, d};
        QTest::newRow("edit") << BookChange(BookEdit{2, c, {"x", "9"}})
                              << Records{a, b, {"x", "9"}, d};
        QTest::newRow("remove") << BookChange(BookRemove{0, a}) << Records{b, c, d};
        QTest::newRow("move down") << BookChange(BookMove{0, 2}) << Records{b, c, a, d};
        QTest::newRow("move up") << BookChange(BookMove{3, 1}) << Records{a, d, b, c};
        QTest::newRow("import") << BookChange(BookImport{{{"x", "9"}, {"y", "8"}}})
                                << Records{{"x", "9"}, {"y", "8"}, a, b, c, d};
        QTest::newRow("reorder") << BookChange(BookReorder{{3, 0, 2, 1}}) << Records{d, a, c, b};
        QTest::newRow("remove rows")
            << BookChange(BookRemoveRows{{0, 2, 3}, {a, c, d}}) << Records{b};
        QTest::newRow("edit addresses")
            << BookChange(BookEditAddresses{{1, 3}, {"2", "4"}, {"x", "y"}})
            << Records{a, {"b", "x"}, c, {"d", "y"}};
    }
    void bookChangesAreTakenBackExactly() {
        QFETCH(BookChange, change);
        QFETCH(Records, after);
        for (const bool changedBefore : {false, true}) {
            RecordBook book;
            QAbstractItemModelTester tester(&book);
            QVERIFY(testsupport::loadRecordBytes(book, Abcd));
            if (changedBefore) {
                book.setName(0, "z");
                book.setName(0, "a");
            }
            const Records before = book.records();
            applyToBook(change, book, false);
            QCOMPARE(book.records(), after);
            applyToBook(change, book, true);
            QCOMPARE(book.records(), before);
        }
    }

    // The view the menus read: the texts of the steps to undo and redo,
    // one signal for each change of them, at most Limit steps, and a new
    // step ends what could have been made again.
    void stepsAreReadThroughTheView() {
        Fixture f;
        History& history = f.history;
        QSignalSpy changed(&history, &History::changed);
        QVERIFY(!history.canUndo() && !history.canRedo());
        QCOMPARE(history.undoText(), QString());
        f.record("一", BookInsert{4, {"e", "5"}});
        f.record("二", BookRemove{0, {"a", "1"}});
        QCOMPARE(changed.count(), 2);
        QCOMPARE(history.count(), 2);
        QCOMPARE(history.index(), 2);
        QCOMPARE(history.undoText(), QStringLiteral("二"));
        QCOMPARE(history.step(0).text, QStringLiteral("一"));
        QVERIFY(std::holds_alternative<RecordsChange>(history.step(1).changes.front()));

        QVERIFY(history.dropNewest());
        QCOMPARE(changed.count(), 3);
        QCOMPARE(history.count(), 1);
        QCOMPARE(history.undoText(), QStringLiteral("一"));
        QVERIFY(!history.canRedo());

        for (int i = 0; i < History::Limit + 5; ++i)
            f.record(QString::number(i), BookMove{0, 1});
        QCOMPARE(history.count(), History::Limit);
        QCOMPARE(history.step(0).text, QStringLiteral("5"));
        QCOMPARE(history.undoText(), QString::number(History::Limit + 4));
        history.clear();
        QCOMPARE(history.count(), 0);
        QVERIFY(!history.canUndo());
    }

    // The operations between the two ends of a group make one step, named
    // by the outermost; an empty group makes none.
    void groupsMakeOneStep() {
        Fixture f;
        History& history = f.history;
        history.beginGroup("批量");
        QVERIFY(history.busy());
        history.beginGroup("inner");
        f.record("一", BookMove{0, 1});
        history.endGroup();
        f.record("二", BookMove{1, 2});
        QCOMPARE(history.count(), 0);
        history.endGroup();
        QVERIFY(!history.busy());
        QCOMPARE(history.count(), 1);
        QCOMPARE(history.undoText(), QStringLiteral("批量"));
        QCOMPARE(history.step(0).changes.size(), size_t(2));
        history.beginGroup("empty");
        history.endGroup();
        QCOMPARE(history.count(), 1);
    }

    // A step that never reached the files goes from the top: the book takes
    // it back by itself, newest change first, with its selection, and the
    // files are not touched.
    void newestStepIsDroppedOnTheBookAlone() {
        Fixture f;
        RecordBook& book = f.book;
        History& history = f.history;
        book.setSelectedIndex(2);
        f.record("一", BookEdit{0, {"a", "1"}, {"x", "9"}});
        const Records afterFirst = book.records();
        {
            History::Recording step(history, "二");
            for (const BookChange& change :
                 {BookChange(BookRemove{2, {"c", "3"}}), BookChange(BookMove{0, 2}),
                  BookChange(BookImport{{{"p", "7"}}})}) {
                applyToBook(change, book, false);
                step.add(RecordsChange{change, FileState::asBook(), FileState::asBook()});
            }
            book.setSelectedIndex(0);
        }
        QCOMPARE(book.records(), (Records{{"p", "7"}, {"b", "2"}, {"d", "4"}, {"x", "9"}}));

        QVERIFY(history.dropNewest());
        QCOMPARE(book.records(), afterFirst);
        QCOMPARE(book.selectedIndex(), 2);
        QVERIFY(history.dropNewest());
        QCOMPARE(book.records(), parseRecordFile(Abcd));
        QVERIFY(!history.dropNewest());
        QCOMPARE(f.dataFile(), Abcd);
        QCOMPARE(QDir(f.run.path()).entryList(QDir::Files), QStringList{"AvatarDate.vrk"});
    }

    // Nothing is recorded while a step is taken back or made again, and no
    // undo starts while an operation is under way.
    void undoWaitsForTheOperation() {
        Fixture f;
        RecordBook& book = f.book;
        History& history = f.history;
        f.record("一", BookMove{0, 1});
        QVERIFY(RewriteRecordFile(book, f.run.file("AvatarDate.vrk")));
        {
            History::Recording step(history, "二");
            QCOMPARE(history.undo().status, ChangeError::Status::Cancelled);
        }
        QCOMPARE(history.count(), 1);
        QVERIFY(history.undo().ok());
        QCOMPARE(book.records(), parseRecordFile(Abcd));
        QCOMPARE(f.dataFile(), Abcd);
        QCOMPARE(history.redoText(), QStringLiteral("一"));
        QCOMPARE(history.redo().status, ChangeError::Status::Done);
        QCOMPARE(f.dataFile(), recordFileBytes(book));
        QCOMPARE(history.redo().status, ChangeError::Status::OutOfRange);
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
