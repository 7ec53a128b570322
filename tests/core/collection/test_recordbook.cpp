// The record book, the model that owns the records and the selection: what
// it tells its views of each change, where the selection goes, the views of
// its texts, and what it makes of the data files it loads.

#include "core/collection/recordbook.h"
#include "core/files/safefile.h"
#include "core/formats/recordfile.h"
#include "support/recordbooks.h"
#include "support/testsupport.h"
#include "text/gbktext.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <functional>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// What the book tells its views, one line for each signal.
class ModelSignals : public QObject {
public:
    explicit ModelSignals(RecordBook& book) {
        connect(&book, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) {
                    lines << QStringLiteral("inserted %1-%2").arg(first).arg(last);
                });
        connect(&book, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) {
                    lines << QStringLiteral("removed %1-%2").arg(first).arg(last);
                });
        connect(
            &book, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int last, const QModelIndex&, int before) {
                lines << QStringLiteral("moved %1-%2 before %3").arg(first).arg(last).arg(before);
            });
        connect(&book, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& top, const QModelIndex& bottom) {
                    lines << QStringLiteral("changed %1-%2").arg(top.row()).arg(bottom.row());
                });
        connect(&book, &QAbstractItemModel::modelReset, this, [this] { lines << "reset"; });
        connect(&book, &QAbstractItemModel::layoutChanged, this, [this] { lines << "layout"; });
    }
    QStringList lines;
};

// The records as "name+address" words, "a1 b2 c3".
QString recordsOf(const RecordBook& book) {
    QStringList words;
    for (const Record& record : book.records())
        words << QString::fromLatin1(record.name + record.address);
    return words.join(u' ');
}

const QByteArray FiveRecords = "a|1\r\nb|2\r\nc|3\r\nd|4\r\ne|5\r\n";

QByteArray numberedBook(int records) {
    QByteArray content;
    for (int i = 0; i < records; ++i)
        content += "n" + QByteArray::number(i) + "|u" + QByteArray::number(i) + "\r\n";
    return content;
}

// The changes the table below names, each with its answer where it gives
// one (whether the book took it).
using Change = std::function<std::optional<bool>(RecordBook&)>;
const QHash<QString, Change>& changes() {
    static const QHash<QString, Change> all = {
        {"insert 0",
         [](RecordBook& b) {
             b.insert(0, "n", "0");
             return std::nullopt;
         }},
        {"insert 3",
         [](RecordBook& b) {
             b.insert(3, "n", "0");
             return std::nullopt;
         }},
        {"insert 99",
         [](RecordBook& b) {
             b.insert(99, "n", "0");
             return std::nullopt;
         }},
        {"insert -4",
         [](RecordBook& b) {
             b.insert(-4, "n", "0");
             return std::nullopt;
         }},
        {"append",
         [](RecordBook& b) {
             b.append("n", "0");
             return std::nullopt;
         }},
        {"remove 0",
         [](RecordBook& b) {
             b.remove(0);
             return std::nullopt;
         }},
        {"remove 2",
         [](RecordBook& b) {
             b.remove(2);
             return std::nullopt;
         }},
        {"remove 4",
         [](RecordBook& b) {
             b.remove(4);
             return std::nullopt;
         }},
        {"name 1",
         [](RecordBook& b) {
             b.setName(1, "B");
             return std::nullopt;
         }},
        {"address 4",
         [](RecordBook& b) {
             b.setAddress(4, "9");
             return std::nullopt;
         }},
        {"move 0 to 3", [](RecordBook& b) { return b.moveRecord(0, 3); }},
        {"move 4 to 1", [](RecordBook& b) { return b.moveRecord(4, 1); }},
        {"move 2 to 4", [](RecordBook& b) { return b.moveRecord(2, 4); }},
        {"move 3 to 2", [](RecordBook& b) { return b.moveRecord(3, 2); }},
        {"reverse",
         [](RecordBook& b) {
             return b.reorder({4, 3, 2, 1, 0});
         }},
        {"c first",
         [](RecordBook& b) {
             return b.reorder({2, 0, 1, 3, 4});
         }},
        {"same order",
         [](RecordBook& b) {
             return b.reorder({0, 1, 2, 3, 4});
         }},
        {"clear",
         [](RecordBook& b) {
             b.clear();
             return std::nullopt;
         }},
        // Out of range, or no order of all the rows: nothing happens.
        {"remove -1",
         [](RecordBook& b) {
             b.remove(-1);
             return std::nullopt;
         }},
        {"remove 5",
         [](RecordBook& b) {
             b.remove(5);
             return std::nullopt;
         }},
        {"name 5",
         [](RecordBook& b) {
             b.setName(5, "x");
             return std::nullopt;
         }},
        {"address -1",
         [](RecordBook& b) {
             b.setAddress(-1, "x");
             return std::nullopt;
         }},
        {"move 1 to 1", [](RecordBook& b) { return b.moveRecord(1, 1); }},
        {"move 0 to 5", [](RecordBook& b) { return b.moveRecord(0, 5); }},
        {"move -1 to 0", [](RecordBook& b) { return b.moveRecord(-1, 0); }},
        {"order too short",
         [](RecordBook& b) {
             return b.reorder({0, 1, 2, 3});
         }},
        {"order with a row twice",
         [](RecordBook& b) {
             return b.reorder({0, 0, 1, 2, 3});
         }},
        {"order past the end",
         [](RecordBook& b) {
             return b.reorder({0, 1, 2, 3, 5});
         }},
        {"order with a row below 0",
         [](RecordBook& b) {
             return b.reorder({-1, 0, 1, 2, 3});
         }},
    };
    return all;
}

} // namespace

class TestRecordBook : public QObject {
    Q_OBJECT
private slots:
    // Each change of a book of a b c d e (c selected) as its views see it:
    // the records after it, the signals, and the selection and a view's
    // persistent index on c, which follow the record. None of it counts as
    // the user's selection. A book straight from its file and one built
    // record by record answer alike.
    void changesAsTheViewsSeeThem_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("records");
        QTest::addColumn<QStringList>("signalled"); // none: nothing changed
        QTest::addColumn<int>("selected");          // the row of c; -1 when gone
        auto row = [](const char* change, const char* records, const QStringList& signalled,
                      int selected) {
            QTest::newRow(change) << QString::fromLatin1(change) << QString::fromLatin1(records)
                                  << signalled << selected;
        };
        row("insert 0", "n0 a1 b2 c3 d4 e5", {"inserted 0-0"}, 3);
        row("insert 3", "a1 b2 c3 n0 d4 e5", {"inserted 3-3"}, 2);
        row("insert 99", "a1 b2 c3 d4 e5 n0", {"inserted 5-5"}, 2);
        row("insert -4", "n0 a1 b2 c3 d4 e5", {"inserted 0-0"}, 3);
        row("append", "a1 b2 c3 d4 e5 n0", {"inserted 5-5"}, 2);
        row("remove 0", "b2 c3 d4 e5", {"removed 0-0"}, 1);
        row("remove 2", "a1 b2 d4 e5", {"removed 2-2"}, -1);
        row("remove 4", "a1 b2 c3 d4", {"removed 4-4"}, 2);
        row("name 1", "a1 B2 c3 d4 e5", {"changed 1-1"}, 2);
        row("address 4", "a1 b2 c3 d4 e9", {"changed 4-4"}, 2);
        row("move 0 to 3", "b2 c3 d4 a1 e5", {"moved 0-0 before 4"}, 1);
        row("move 4 to 1", "a1 e5 b2 c3 d4", {"moved 4-4 before 1"}, 3);
        row("move 2 to 4", "a1 b2 d4 e5 c3", {"moved 2-2 before 5"}, 4);
        row("move 3 to 2", "a1 b2 d4 c3 e5", {"moved 3-3 before 2"}, 3);
        row("reverse", "e5 d4 c3 b2 a1", {"reset"}, 2);
        row("c first", "c3 a1 b2 d4 e5", {"reset"}, 0);
        row("same order", "a1 b2 c3 d4 e5", {"reset"}, 2);
        row("clear", "", {"reset"}, -1);
        for (const char* refused :
             {"remove -1", "remove 5", "name 5", "address -1", "move 1 to 1", "move 0 to 5",
              "move -1 to 0", "order too short", "order with a row twice", "order past the end",
              "order with a row below 0"})
            row(refused, "a1 b2 c3 d4 e5", {}, 2);
    }
    void changesAsTheViewsSeeThem() {
        QFETCH(QString, change);
        QFETCH(QString, records);
        QFETCH(QStringList, signalled);
        QFETCH(int, selected);
        for (const bool fromFile : {true, false}) {
            RecordBook book;
            if (fromFile) {
                QVERIFY(testsupport::loadRecordBytes(book, FiveRecords));
            } else {
                for (const Record& record : parseRecordFile(FiveRecords))
                    book.append(record.name, record.address);
            }
            const QAbstractItemModelTester tester(
                &book, QAbstractItemModelTester::FailureReportingMode::QtTest);
            book.setSelectedIndex(2);
            const QPersistentModelIndex followed(book.index(2));
            ModelSignals seen(book);
            QSignalSpy byUser(&book, &RecordBook::selectedByUser);

            const std::optional<bool> taken = changes().value(change)(book);
            if (taken)
                QCOMPARE(*taken, !signalled.isEmpty());
            QCOMPARE(recordsOf(book), records);
            QCOMPARE(seen.lines, signalled);
            QCOMPARE(book.selectedIndex(), selected);
            QCOMPARE(book.selectedName(), selected < 0 ? QByteArray() : QByteArray("c"));
            if (!signalled.contains("reset"))
                QCOMPARE(followed.row(), selected);
            QCOMPARE(byUser.size(), 0);
        }
    }

    // A selection a view makes is the user's: selectedByUser, once. The
    // book's own selecting raises nothing; a row out of range selects none.
    void aViewsSelectionIsTheUsers() {
        RecordBook book;
        QVERIFY(testsupport::loadRecordBytes(book, FiveRecords));
        QSignalSpy byUser(&book, &RecordBook::selectedByUser);
        book.setSelectedIndex(1);
        QCOMPARE(book.selectedIndex(), 1);
        QCOMPARE(book.selectedAddress(), QByteArray("2"));
        QCOMPARE(byUser.size(), 0);

        book.selection()->setCurrentIndex(book.index(3), QItemSelectionModel::ClearAndSelect);
        QCOMPARE(book.selectedIndex(), 3);
        QCOMPARE(byUser.size(), 1);
        // Cleared by a view: nothing selected is no choice of a record.
        book.selection()->clearSelection();
        QCOMPARE(book.selectedIndex(), -1);
        QCOMPARE(byUser.size(), 1);

        for (const int outOfRange : {-1, 5, 99}) {
            book.setSelectedIndex(2);
            book.setSelectedIndex(outOfRange);
            QCOMPARE(book.selectedIndex(), -1);
            QCOMPARE(book.selectedName(), QByteArray());
        }
        QCOMPARE(byUser.size(), 1);
    }

    // The records put back as they were saved, whatever came between, with
    // the selection asked for; a new file or a load selects nothing.
    void savedRecordsComeBackWithTheSelectionAskedFor() {
        RecordBook book;
        QVERIFY(testsupport::loadRecordBytes(book, FiveRecords));
        const RecordBook::Saved saved = book.save();
        book.setSelectedIndex(4);
        book.remove(0);
        book.setName(0, "x");
        book.insert(2, "n", "0");
        QVERIFY(book.reorder({4, 3, 2, 1, 0}));
        QSignalSpy byUser(&book, &RecordBook::selectedByUser);
        book.putBack(saved, 3);
        QCOMPARE(recordsOf(book), QStringLiteral("a1 b2 c3 d4 e5"));
        QCOMPARE(book.selectedIndex(), 3);
        book.putBack(saved, -1);
        QCOMPARE(book.selectedIndex(), -1);
        QCOMPARE(byUser.size(), 0);

        // Once changed, the book saves and puts back records of its own.
        book.append("n", "0");
        const RecordBook::Saved changed = book.save();
        book.remove(0);
        book.setAddress(0, "9");
        book.putBack(changed, 5);
        QCOMPARE(recordsOf(book), QStringLiteral("a1 b2 c3 d4 e5 n0"));
        QCOMPARE(book.selectedIndex(), 5);

        book.setSelectedIndex(1);
        QVERIFY(testsupport::loadRecordBytes(book, "x|1\r\n"));
        QCOMPARE(book.selectedIndex(), -1);
    }

    // Straight from its file, the book's texts are views into the file's
    // bytes, not copies; after changes every record still reads right. The
    // model's roles: the decoded name to show, the name's and the address's
    // bytes; nothing out of range.
    // The records of a name are counted by the whole name, in the book as
    // read and once it has changed.
    void countsTheRecordsOfAName_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("asRead");
        QTest::addColumn<int>("changed");
        QTest::newRow("twice, once more added") << QByteArray("a") << 2 << 3;
        QTest::newRow("a longer name is another") << QByteArray("ab") << 1 << 1;
        QTest::newRow("the empty name") << QByteArray() << 1 << 1;
        QTest::newRow("an address is no name") << QByteArray("1") << 0 << 0;
        QTest::newRow("none") << QByteArray("z") << 0 << 0;
    }
    void countsTheRecordsOfAName() {
        QFETCH(QByteArray, name);
        QFETCH(int, asRead);
        QFETCH(int, changed);
        RecordBook book;
        QVERIFY(testsupport::loadRecordBytes(book, "a|1\r\nab|2\r\nnobar\r\na|3\r\n"));
        QCOMPARE(book.countOf(name), asRead);
        book.append("a", "4");
        book.setName(1, "ab");
        QCOMPARE(book.countOf(name), changed);
    }

    void theRecordTextViews() {
        const QByteArray content = g("纸娃娃|http://h/1\r\n") + "b|\r\n" + "|c\r\n";
        std::optional<IndexedRecordFile> file = indexRecordFile(content);
        QVERIFY(file);
        const auto shared = std::make_shared<const IndexedRecordFile>(std::move(*file));
        RecordBook book;
        book.resetToFile(shared);
        const char* start = shared->data.constData();
        const char* end = start + shared->data.size();
        for (int row = 0; row < book.count(); ++row)
            for (const QByteArrayView view : {book.nameView(row), book.addressView(row)})
                QVERIFY(view.isEmpty() ||
                        (view.data() >= start && view.data() + view.size() <= end));
        QCOMPARE(book.nameView(0), g("纸娃娃"));
        QCOMPARE(book.addressView(0), QByteArrayView("http://h/1"));
        QCOMPARE(book.addressView(1), QByteArrayView());
        QCOMPARE(book.nameView(2), QByteArrayView());

        QCOMPARE(book.rowCount(), 3);
        QCOMPARE(book.rowCount(book.index(0)), 0);
        QCOMPARE(book.index(0).data().toString(), QStringLiteral("纸娃娃"));
        QCOMPARE(book.index(0).data(RecordBook::NameRole).toByteArray(), g("纸娃娃"));
        QCOMPARE(book.index(0).data(RecordBook::AddressRole).toByteArray(),
                 QByteArray("http://h/1"));
        QVERIFY(!book.index(0).data(Qt::DecorationRole).isValid());
        QVERIFY(!book.data(book.index(3), Qt::DisplayRole).isValid());
        for (const int outOfRange : {-1, 3}) {
            QCOMPARE(book.name(outOfRange), QByteArray());
            QCOMPARE(book.address(outOfRange), QByteArray());
            QVERIFY(book.nameView(outOfRange).isEmpty());
            QVERIFY(book.addressView(outOfRange).isEmpty());
        }

        // Many changes of one record: the others read as before, and every
        // view still reads its own text.
        for (int i = 0; i < 1000; ++i)
            book.setAddress(1, "http://h/" + QByteArray::number(i));
        book.setName(2, "");
        QCOMPARE(book.records(),
                 (QList<Record>{{g("纸娃娃"), "http://h/1"}, {"b", "http://h/999"}, {"", "c"}}));
        QCOMPARE(book.nameView(0), g("纸娃娃"));
        QCOMPARE(book.addressView(1), QByteArrayView("http://h/999"));
    }

    // What the loader makes of data files as other programs leave them:
    // the records, the same once the book has changed (its own spans), and
    // the bytes it writes back, then a line appended. Nothing is selected
    // after a load.
    void loadsOddFiles_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<Record>>("records");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("the empty file") << QByteArray() << QList<Record>{} << QByteArray();
        QTest::newRow("only line breaks")
            << QByteArray("\r\n\n\r\n\n") << QList<Record>{} << QByteArray();
        QTest::newRow("LF only, no last line break")
            << QByteArray("a|1\nb|2") << QList<Record>{{"a", "1"}, {"b", "2"}}
            << QByteArray("a|1\r\nb|2\r\n");
        QTest::newRow("no bar, an empty name, two bars")
            << QByteArray("abc\r\n|x\r\na|b|c\r\n")
            << QList<Record>{{"", "abc"}, {"", "x"}, {"a", "b|c"}}
            << QByteArray("|abc\r\n|x\r\na|b|c\r\n");
        // 0x81 0x7C is one GBK character, whose second byte is no bar.
        QTest::newRow("a bar as the second byte of a character")
            << QByteArray("\x81|x\r\n\x81\x7Cn|addr\r\n")
            << QList<Record>{{"", "\x81|x"}, {"\x81|n", "addr"}}
            << QByteArray("|\x81|x\r\n\x81|n|addr\r\n");
        const QByteArray bom = "\xEF\xBB\xBF";
        QTest::newRow("a byte-order mark stays part of the name")
            << bom + "a|1\r\n"
            << QList<Record>{{bom + "a", "1"}} << bom + "a|1\r\n";
        QTest::newRow("the data ends at 0x1A")
            << QByteArray("a|1\r\nb|2\x1A\r\nc|3\r\n") << QList<Record>{{"a", "1"}, {"b", "2"}}
            << QByteArray("a|1\r\nb|2\r\n");
        QTest::newRow("the data ends at NUL") << QByteArray("a|1\r\n\0b|2\r\n", 12)
                                              << QList<Record>{{"a", "1"}} << QByteArray("a|1\r\n");
        QTest::newRow("a CR of its own inside a line")
            << QByteArray("a\rb|1\r\r\n") << QList<Record>{{"a\rb", "1\r"}}
            << QByteArray("a\rb|1\r\r\n");
    }
    void loadsOddFiles() {
        QFETCH(QByteArray, file);
        QFETCH(QList<Record>, records);
        QFETCH(QByteArray, written);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), file));
        RecordBook book;
        book.append("left", "over");
        book.setSelectedIndex(0);
        LoadRecordBook(book);
        QCOMPARE(book.records(), records);
        QCOMPARE(book.selectedIndex(), -1);
        QCOMPARE(recordFileBytes(book), written);

        book.append("n", "0");
        book.remove(book.count() - 1);
        QCOMPARE(book.records(), records);
        QCOMPARE(recordFileBytes(book), written);
        QVERIFY(RewriteRecordFile(book));
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), written);
        // A record appended to the file reads as the book writes it.
        QVERIFY(AppendRecordLine("n", "0"));
        book.append("n", "0");
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), recordFileBytes(book));
    }

    // Seeded runs of inserts, edits, removals and moves on a book read from
    // an odd file: after each, the data file the book writes holds the
    // model's records as lines, byte for byte, whichever of the book's
    // lines lie in the file's bytes and which apart.
    void rewriteFollowsRandomChanges_data() {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 7u, 20270101u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void rewriteFollowsRandomChanges() {
        QFETCH(quint32, seed);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(
            writeBytes(file, QByteArray("a|1\r\nbc\n|x\r\nd|\r\n|\r\ne|f|g\r\nh\r|2\r\r\ni|3")));
        RecordBook book;
        LoadRecordBook(book);
        QList<Record> model = book.records();
        QRandomGenerator random(seed);
        const QList<QByteArray> texts{"", "|", "\r", "\r\n", "x", "a|1", "yz", g("纸娃娃")};
        const auto text = [&] { return texts[int(random.bounded(int(texts.size())))]; };
        for (int turn = 0; turn < 300; ++turn) {
            const int n = book.count();
            const int kind = n == 0 ? 0 : int(random.bounded(5));
            const int row = int(random.bounded(std::max(n, 1)));
            if (kind == 0) {
                const int at = int(random.bounded(n + 1));
                // A name holds no bar: the line could not tell it from the address.
                const Record added{text().replace('|', "n"), text()};
                book.insert(at, added.name, added.address);
                model.insert(at, added);
            } else if (kind == 1) {
                const QByteArray name = text().replace('|', "n");
                book.setName(row, name);
                model[row].name = name;
            } else if (kind == 2) {
                const QByteArray address = text();
                book.setAddress(row, address);
                model[row].address = address;
            } else if (kind == 3) {
                book.remove(row);
                model.removeAt(row);
            } else if (n > 1) {
                const int to = (row + 1 + int(random.bounded(n - 1))) % n;
                QVERIFY(book.moveRecord(row, to));
                model.move(row, to);
            }
            QByteArray lines;
            for (const Record& record : model)
                lines += record.name + '|' + record.address + "\r\n";
            QVERIFY2(RewriteRecordFile(book, file), qPrintable(QString::number(turn)));
            QVERIFY2(readBytes(file) == lines, qPrintable(QString::number(turn)));
        }
        QCOMPARE(book.records(), model);
    }

    // A missing data file, or a folder in its place, leaves the book empty
    // and creates nothing.
    void nothingToLoad_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("missing") << false;
        QTest::newRow("a folder") << true;
    }
    void nothingToLoad() {
        QFETCH(bool, folder);
        testsupport::RunDirectory run;
        if (folder)
            QVERIFY(QDir().mkpath(run.file("AvatarDate.vrk")));
        RecordBook book;
        book.append("left", "over");
        LoadRecordBook(book);
        QCOMPARE(book.count(), 0);
        QCOMPARE(testsupport::entriesUnder(run.path()),
                 folder ? QStringList{"AvatarDate.vrk"} : QStringList{});
    }

    void bookLoadsWhatWasPrefetched() {
        testsupport::RunDirectory run;
        const QByteArray content = numberedBook(3000);
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), content));
        prefetchRecordBook();
        RecordBook book;
        LoadRecordBook(book);
        QCOMPARE(book.count(), 3000);
        QCOMPARE(book.name(2999), QByteArray("n2999"));
        QCOMPARE(book.address(0), QByteArray("u0"));
    }

    void loadedBookKeepsEveryTextThroughChanges() {
        testsupport::RunDirectory run;
        // No bar, a GBK second byte 0x7C before the bar, two bars, empty parts.
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"),
                           "plain\r\n\x81\x7Cn|a\r\nx|y|z\r\n|only\r\nname|\r\n"));
        RecordBook book;
        LoadRecordBook(book);
        QList<Record> expected{
            {"", "plain"}, {"\x81\x7Cn", "a"}, {"x", "y|z"}, {"", "only"}, {"name", ""}};
        QCOMPARE(book.records(), expected);
        // Names and addresses change one by one; the rest stays as in the file.
        book.setName(1, "renamed");
        expected[1].name = "renamed";
        QCOMPARE(book.records(), expected);
        book.setAddress(4, "http://h/4");
        expected[4].address = "http://h/4";
        QCOMPARE(book.records(), expected);
        book.insert(0, "new", "http://h/0");
        expected.insert(0, {"new", "http://h/0"});
        book.remove(3);
        expected.remove(3);
        QCOMPARE(book.records(), expected);
        QCOMPARE(book.index(2, 0).data().toString(), QStringLiteral("renamed"));
    }

    void bookIsReadAgainWhenTheFileChangedAfterThePrefetch_data() {
        QTest::addColumn<QByteArray>("before"); // empty: no file
        QTest::addColumn<QByteArray>("after");  // empty: deleted
        QTest::addColumn<bool>("atomically");
        QTest::newRow("replaced") << numberedBook(3000) << QByteArray("new|1\r\n") << true;
        QTest::newRow("written over in place") << numberedBook(3000) << numberedBook(2) << false;
        QTest::newRow("created") << QByteArray() << QByteArray("new|1\r\n") << false;
        QTest::newRow("deleted") << numberedBook(3000) << QByteArray() << false;
    }
    void bookIsReadAgainWhenTheFileChangedAfterThePrefetch() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(bool, atomically);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        if (!before.isEmpty())
            QVERIFY(writeBytes(file, before));
        prefetchRecordBook();
        // Most likely read by now, so the change comes after the read.
        QThread::msleep(100);
        if (after.isEmpty())
            QVERIFY(QFile::remove(file));
        else if (atomically)
            QVERIFY(replaceFileAtomically(file, after));
        else
            QVERIFY(writeBytes(file, after));
        RecordBook book;
        LoadRecordBook(book);
        QCOMPARE(book.records(), parseRecordFile(after));
        QCOMPARE(readBytes(file), after);
    }
};

QTEST_GUILESS_MAIN(TestRecordBook)
#include "test_recordbook.moc"
