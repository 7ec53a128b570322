#include "core/collection/collection.h"
#include "support/lockedfolder.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <functional>
#include <optional>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;
using Status = ChangeError::Status;
using Operation = std::function<ChangeError(Collection&)>;
Q_DECLARE_METATYPE(Operation)

namespace {

// The book as "name|address" lines, the selected one marked with "*".
QStringList bookLines(const RecordBook& book) {
    QStringList lines;
    for (int i = 0; i < book.count(); ++i)
        lines << QString::fromLatin1(book.name(i) + '|' + book.address(i)) +
                     (i == book.selectedIndex() ? QStringLiteral("*") : QString());
    return lines;
}

// The cache folder's pictures as "name=bytes".
QStringList pictureFiles(const testsupport::RunDirectory& run) {
    QStringList pictures;
    const QDir folder(run.file("images"));
    for (const QString& file : folder.entryList(QDir::Files))
        pictures << file.chopped(4) + u'=' + QString::fromLatin1(readBytes(folder.filePath(file)));
    return pictures;
}

// A run folder holding `data` as its data file and the pictures "name=bytes".
void prepare(const testsupport::RunDirectory& run, const QByteArray& data,
             const QStringList& pictures) {
    if (!data.isNull())
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), data));
    QVERIFY(QDir().mkpath(run.file("images")));
    for (const QString& picture : pictures) {
        const QStringList parts = picture.split(u'=');
        QVERIFY(writeBytes(run.file("images/" + parts[0] + ".jpg"), parts[1].toLatin1()));
    }
}

} // namespace

class TestCollection : public QObject {
    Q_OBJECT

private slots:
    // Each operation: the data file's bytes, the book (with its selection)
    // and the pictures afterwards.
    void operations_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("pictures");
        QTest::addColumn<int>("selected");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QByteArray>("dataAfter");
        QTest::addColumn<QStringList>("bookAfter");
        QTest::addColumn<QStringList>("picturesAfter");

        const QByteArray abc = "a|1\r\nb|2\r\nc|3\r\n";
        QTest::newRow("add to a missing file")
            << QByteArray() << QStringList{} << -1
            << Operation([](Collection& c) { return c.add("a", "1"); }) << QByteArray("a|1\r\n")
            << QStringList{"a|1"} << QStringList{};
        QTest::newRow("add after a last line without a break")
            << QByteArray("a|1") << QStringList{} << 0
            << Operation([](Collection& c) { return c.add("b", "2"); })
            << QByteArray("a|1\r\nb|2\r\n") << QStringList{"a|1*", "b|2"} << QStringList{};
        QTest::newRow("edit: the picture follows the new name")
            << abc << QStringList{"b=B"} << 1
            << Operation([](Collection& c) { return c.edit(1, "x", "2", false); })
            << QByteArray("a|1\r\nx|2\r\nc|3\r\n") << QStringList{"a|1", "x|2*", "c|3"}
            << QStringList{"x=B"};
        QTest::newRow("edit: a picture under the new name stays")
            << abc << QStringList{"b=B", "x=X"} << 1
            << Operation([](Collection& c) { return c.edit(1, "x", "2", false); })
            << QByteArray("a|1\r\nx|2\r\nc|3\r\n") << QStringList{"a|1", "x|2*", "c|3"}
            << QStringList{"b=B", "x=X"};
        QTest::newRow("edit: new address, old picture deleted")
            << abc << QStringList{"b=B"} << 1
            << Operation([](Collection& c) { return c.edit(1, "b", "9", true); })
            << QByteArray("a|1\r\nb|9\r\nc|3\r\n") << QStringList{"a|1", "b|9*", "c|3"}
            << QStringList{};
        QTest::newRow("edit keeps the bytes of a file without breaks elsewhere")
            << QByteArray("a|1\nb|2") << QStringList{} << -1
            << Operation([](Collection& c) { return c.edit(0, "a", "5", false); })
            << QByteArray("a|5\r\nb|2\r\n") << QStringList{"a|5", "b|2"} << QStringList{};
        QTest::newRow("remove: a unique name takes its picture")
            << abc << QStringList{"a=A", "b=B"} << 0
            << Operation([](Collection& c) { return c.remove(0); }) << QByteArray("b|2\r\nc|3\r\n")
            << QStringList{"b|2", "c|3"} << QStringList{"b=B"};
        QTest::newRow("remove: a shared name keeps its picture")
            << QByteArray("a|1\r\na|2\r\n") << QStringList{"a=A"} << 1
            << Operation([](Collection& c) { return c.remove(1); }) << QByteArray("a|1\r\n")
            << QStringList{"a|1"} << QStringList{"a=A"};
        QTest::newRow("remove the last record")
            << QByteArray("a|1\r\n") << QStringList{} << 0
            << Operation([](Collection& c) { return c.remove(0); }) << QByteArray("")
            << QStringList{} << QStringList{};
        QTest::newRow("move down one, selection follows")
            << abc << QStringList{} << 0 << Operation([](Collection& c) { return c.move(0, 1); })
            << QByteArray("b|2\r\na|1\r\nc|3\r\n") << QStringList{"b|2", "a|1*", "c|3"}
            << QStringList{};
        QTest::newRow("move first to last, another selected")
            << abc << QStringList{} << 2 << Operation([](Collection& c) { return c.move(0, 2); })
            << QByteArray("b|2\r\nc|3\r\na|1\r\n") << QStringList{"b|2", "c|3*", "a|1"}
            << QStringList{};
        QTest::newRow("move last to first")
            << abc << QStringList{} << 1 << Operation([](Collection& c) { return c.move(2, 0); })
            << QByteArray("c|3\r\na|1\r\nb|2\r\n") << QStringList{"c|3", "a|1", "b|2*"}
            << QStringList{};
        QTest::newRow("sort by name: selection follows, equal names keep their order")
            << QByteArray("c|3\r\nb|2\r\na|1\r\nb|0\r\n") << QStringList{} << 0
            << Operation([](Collection& c) { return c.sortByName(); })
            << QByteArray("a|1\r\nb|2\r\nb|0\r\nc|3\r\n")
            << QStringList{"a|1", "b|2", "b|0", "c|3*"} << QStringList{};
        QTest::newRow("sort a book in order already: the file stays as it was written")
            << QByteArray("a|1\nb|2") << QStringList{} << 1
            << Operation([](Collection& c) { return c.sortByName(); }) << QByteArray("a|1\nb|2")
            << QStringList{"a|1", "b|2*"} << QStringList{};
        // The book shows the package's records first; the file has them at
        // its end.
        QTest::newRow("import records")
            << QByteArray("a|1\r\n") << QStringList{} << 0 << Operation([](Collection& c) {
                   return c.importRecords({{"p", "7"}, {"q", "8"}});
               })
            << QByteArray("a|1\r\np|7\r\nq|8\r\n") << QStringList{"p|7", "q|8", "a|1*"}
            << QStringList{};
        QTest::newRow("capture saved replaces the picture")
            << abc << QStringList{"a=A"} << 0
            << Operation([](Collection& c) { return c.saveCapture("a", "BM"); }) << abc
            << QStringList{"a|1*", "b|2", "c|3"} << QStringList{"a=BM"};
        QTest::newRow("picture deleted")
            << abc << QStringList{"a=A", "b=B"} << -1
            << Operation([](Collection& c) { return c.deletePicture("a"); }) << abc
            << QStringList{"a|1", "b|2", "c|3"} << QStringList{"b=B"};
        QTest::newRow("picture deleted that was not there")
            << abc << QStringList{"b=B"} << -1
            << Operation([](Collection& c) { return c.deletePicture("a"); }) << abc
            << QStringList{"a|1", "b|2", "c|3"} << QStringList{"b=B"};
    }
    void operations() {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, pictures);
        QFETCH(int, selected);
        QFETCH(Operation, operation);
        QFETCH(QByteArray, dataAfter);
        QFETCH(QStringList, bookAfter);
        QFETCH(QStringList, picturesAfter);
        testsupport::RunDirectory run;
        prepare(run, data, pictures);
        Collection collection(run.path(), nullptr);
        QAbstractItemModelTester tester(collection.recordModel());
        collection.load();
        collection.select(selected);

        const ChangeResult result = operation(collection);
        QCOMPARE(result.status, Status::Done);
        QCOMPARE(result.error, 0);
        QVERIFY(result.message().isEmpty());
        QCOMPARE(readBytes(collection.dataFile()), dataAfter);
        QCOMPARE(bookLines(collection.book()), bookAfter);
        QCOMPARE(pictureFiles(run), picturesAfter);
    }

    // What a change removed or replaced comes back with it.
    void resultsHoldWhatTakesTheChangeBack() {
        testsupport::RunDirectory run;
        prepare(run, "a|1\r\nb|2\r\n", {"a=A", "b=B"});
        Collection collection(run.path(), nullptr);
        collection.load();

        ChangeResult edited = collection.edit(1, "b", "9", true);
        QCOMPARE(edited.done.row, 1);
        QCOMPARE(edited.done.before, (Record{"b", "2"}));
        QCOMPARE(edited.done.previousPicture, std::optional<QByteArray>("B"));

        ChangeResult removed = collection.remove(0);
        QCOMPARE(removed.done.row, 0);
        QCOMPARE(removed.done.before, (Record{"a", "1"}));
        QCOMPARE(removed.done.previousPicture, std::optional<QByteArray>("A"));
        QVERIFY(removed.done.lastOfItsName);

        ChangeResult captured = collection.saveCapture("b", "new");
        QVERIFY(!captured.done.previous);
        captured = collection.saveCapture("b", "newer");
        QCOMPARE(captured.done.previous, std::optional<QByteArray>("new"));

        ChangeResult renamed = collection.edit(0, "c", "9", false);
        QVERIFY(renamed.done.pictureRenamed);
        QCOMPARE(renamed.done.before.name, QByteArray("b"));

        QVERIFY(collection.add("c", "8").ok());
        removed = collection.remove(0);
        QVERIFY(removed.ok());
        QVERIFY(!removed.done.lastOfItsName);
    }

    // The move is the model's own: a view sees one moved row, and an index
    // held on the record follows it.
    void moveIsTheModelsMove() {
        testsupport::RunDirectory run;
        prepare(run, "a|1\r\nb|2\r\nc|3\r\n", {});
        Collection collection(run.path(), nullptr);
        collection.load();
        const RecordBook& book = collection.book();
        const QPersistentModelIndex held = book.index(0);
        QSignalSpy moved(&book, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&book, &QAbstractItemModel::modelReset);
        QSignalSpy byUser(&book, &RecordBook::selectedByUser);
        collection.select(0);

        QVERIFY(collection.move(0, 2).ok());
        QCOMPARE(moved.count(), 1);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(byUser.count(), 0);
        QCOMPARE(held.row(), 2);
        QCOMPARE(book.selectedIndex(), 2);
        for (auto [from, to] : {std::pair{-1, 0}, {0, 3}, {1, 1}})
            QCOMPARE(collection.move(from, to).status, Status::OutOfRange);
        QCOMPARE(moved.count(), 1);
    }

    void outOfRangeChangesNothing() {
        testsupport::RunDirectory run;
        prepare(run, "a|1\r\n", {"a=A"});
        Collection collection(run.path(), nullptr);
        collection.load();
        QCOMPARE(collection.edit(1, "x", "y", true).status, Status::OutOfRange);
        QCOMPARE(collection.remove(-1).status, Status::OutOfRange);
        QCOMPARE(collection.remove(1).status, Status::OutOfRange);
        QCOMPARE(readBytes(collection.dataFile()), QByteArray("a|1\r\n"));
        QCOMPARE(pictureFiles(run), QStringList{"a=A"});
    }

    // A data file that cannot be written: the book, its selection, the file
    // and the pictures are as before, and the result says why.
    void dataFileNotWritten_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QStringList>("bookAfter");
        QTest::newRow("add") << Operation([](Collection& c) { return c.add("d", "4"); })
                             << QStringList{"c|3", "a|1*", "b|2"};
        QTest::newRow("edit") << Operation([](Collection& c) { return c.edit(1, "x", "9", true); })
                              << QStringList{"c|3", "a|1*", "b|2"};
        QTest::newRow("remove selected") << Operation([](Collection& c) { return c.remove(1); })
                                         << QStringList{"c|3", "a|1*", "b|2"};
        QTest::newRow("remove another") << Operation([](Collection& c) { return c.remove(0); })
                                        << QStringList{"c|3", "a|1*", "b|2"};
        QTest::newRow("move selected") << Operation([](Collection& c) { return c.move(1, 2); })
                                       << QStringList{"c|3", "a|1*", "b|2"};
        QTest::newRow("move another") << Operation([](Collection& c) { return c.move(2, 0); })
                                      << QStringList{"c|3", "a|1*", "b|2"};
        QTest::newRow("import") << Operation([](Collection& c) {
            return c.importRecords({{"p", "7"}, {"q", "8"}});
        }) << QStringList{"c|3", "a|1*", "b|2"};
        QTest::newRow("sort") << Operation([](Collection& c) { return c.sortByName(); })
                              << QStringList{"c|3", "a|1*", "b|2"};
    }
    void dataFileNotWritten() {
        QFETCH(Operation, operation);
        QFETCH(QStringList, bookAfter);
        // Not in order by name, so that a sort has something to write.
        const QByteArray data = "c|3\r\na|1\r\nb|2\r\n";
        testsupport::RunDirectory run;
        prepare(run, data, {"a=A", "b=B"});
        Collection collection(run.path(), nullptr);
        collection.load();
        collection.select(1);
        QSignalSpy changed(&collection, &Collection::recordsChanged);

        ChangeError result;
        {
            testsupport::LockedFolder locked(collection.dataFile());
            if (!locked.ok())
                QSKIP("the data file cannot be locked here");
            result = operation(collection);
        }
        QCOMPARE(result.status, Status::DataFileNotSaved);
        QCOMPARE(result.error, EPERM);
        QVERIFY(result.message().contains(QDir::toNativeSeparators(collection.dataFile())) ||
                result.message().contains(collection.dataFile()));
        QCOMPARE(readBytes(collection.dataFile()), data);
        QCOMPARE(bookLines(collection.book()), bookAfter);
        QCOMPARE(pictureFiles(run), (QStringList{"a=A", "b=B"}));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(collection.history()->count(), 0);
        QCOMPARE(QDir(run.path()).entryList(QDir::Files), QStringList{"AvatarDate.vrk"});
    }

    // A book in order already: no write, no change of the book, no step.
    void sortInOrderChangesNothing() {
        testsupport::RunDirectory run;
        prepare(run, QByteArray("a|1\nb|2\nb|0\n"), {});
        Collection collection(run.path(), nullptr);
        collection.load();
        QSignalSpy changed(&collection, &Collection::recordsChanged);
        QSignalSpy reset(&collection.book(), &QAbstractItemModel::modelReset);
        const QDateTime written = QFileInfo(collection.dataFile()).lastModified();
        QTest::qWait(20);
        QVERIFY(collection.sortByName().ok());
        QCOMPARE(readBytes(collection.dataFile()), QByteArray("a|1\nb|2\nb|0\n"));
        QCOMPARE(QFileInfo(collection.dataFile()).lastModified(), written);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(collection.history()->count(), 0);
    }

    // The sort's names put in order off the event loop: gone through, it
    // is the sort made on the loop; stopped, or given up because the book
    // changed meanwhile, the order is as it was and no step is made.
    void sortOffTheLoop_data() {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("addMeanwhile");
        QTest::newRow("gone through") << false << false;
        QTest::newRow("stopped") << true << false;
        QTest::newRow("book changed meanwhile") << false << true;
    }
    void sortOffTheLoop() {
        QFETCH(bool, stop);
        QFETCH(bool, addMeanwhile);
        // Enough names for the sort to outlast the first look at its
        // progress.
        const int count = 100000;
        QByteArray data;
        for (int i = 0; i < count; ++i)
            data += "n" + QByteArray::number((i * 7919) % count) + "|u\r\n";
        QTemporaryDir onLoopDir;
        QVERIFY(writeBytes(onLoopDir.filePath("AvatarDate.vrk"), data));
        Collection onLoop(onLoopDir.path(), nullptr);
        onLoop.load();
        QVERIFY(onLoop.sortByName().ok());
        testsupport::RunDirectory run;
        prepare(run, data, {});
        Collection c(run.path(), nullptr);
        c.load();
        int asked = 0;
        bool added = false;
        const ChangeResult result = c.sortByName([&](qint64, qint64) {
            if (addMeanwhile && asked == 0)
                added = c.add("z", "u").ok();
            ++asked;
            return !stop;
        });
        QVERIFY(asked > 0);
        QCOMPARE(added, addMeanwhile);
        if (!stop && !addMeanwhile) {
            QVERIFY(result.ok());
            QCOMPARE(c.book().records(), onLoop.book().records());
            QCOMPARE(readBytes(c.dataFile()), readBytes(onLoop.dataFile()));
            QCOMPARE(c.history()->undoText(), QStringLiteral("按名称排序"));
            return;
        }
        QCOMPARE(result.status, Status::Cancelled);
        QCOMPARE(result.message(), QString());
        const QByteArray expected = addMeanwhile ? data + "z|u\r\n" : data;
        QCOMPARE(readBytes(c.dataFile()), expected);
        QCOMPARE(c.book().records(), parseRecordFile(expected));
        QCOMPARE(c.history()->count(), addMeanwhile ? 1 : 0);
    }

    // An import stopped after its first record takes everything back: a
    // data file that was missing is missing again.
    void importStoppedIsTakenBack_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("file") << QByteArray("a|1\r\n");
        QTest::newRow("file ending in 0x1A") << QByteArray("a|1\r\n\x1a"
                                                           "rest");
    }
    void importStoppedIsTakenBack() {
        QFETCH(QByteArray, data);
        testsupport::RunDirectory run;
        prepare(run, data, {});
        Collection collection(run.path(), nullptr);
        collection.load();
        const QStringList before = bookLines(collection.book());
        QList<int> asked;
        const ChangeResult result =
            collection.importRecords({{"p", "7"}, {"q", "8"}}, [&](int done, int total) {
                asked << done << total;
                return false;
            });
        QCOMPARE(result.status, Status::Cancelled);
        QCOMPARE(asked, (QList<int>{1, 2}));
        QCOMPARE(bookLines(collection.book()), before);
        QCOMPARE(QFileInfo::exists(collection.dataFile()), !data.isNull());
        QCOMPARE(readBytes(collection.dataFile()), data);
    }

    // The records of an import reach the data file in one write, once the
    // last of them is in the book: while they are being added, the file is
    // as it was.
    void importWritesTheRecordsAtOnce() {
        testsupport::RunDirectory run;
        prepare(run, "a|1\r\n", {});
        Collection collection(run.path(), nullptr);
        collection.load();
        QList<QByteArray> seen;
        const ChangeResult result =
            collection.importRecords({{"p", "7"}, {"q", "8"}}, [&](int, int) {
                seen << readBytes(collection.dataFile());
                return true;
            });
        QVERIFY(result.ok());
        QCOMPARE(seen, (QList<QByteArray>{"a|1\r\n", "a|1\r\n"}));
        QCOMPARE(readBytes(collection.dataFile()), QByteArray("a|1\r\np|7\r\nq|8\r\n"));
    }

    // A capture stored off the event loop is the same operation as one
    // stored on it: the same answer, the same files, the same step to undo.
    void captureOffTheLoopIsTheSameOperation_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("locked");
        QTest::newRow("new picture") << QByteArray("b") << QByteArray("BM2") << false;
        QTest::newRow("over the old one") << QByteArray("a") << QByteArray("BM2") << false;
        QTest::newRow("name unfit for a file") << QByteArray("a/b") << QByteArray("BM") << false;
        QTest::newRow("nothing encoded") << QByteArray("a") << QByteArray() << false;
        QTest::newRow("folder locked") << QByteArray("a") << QByteArray("BM2") << true;
    }
    void captureOffTheLoopIsTheSameOperation() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, locked);
        QStringList outcomes[2];
        for (const bool offLoop : {false, true}) {
            testsupport::RunDirectory run;
            prepare(run, "a|1\r\nb|2\r\n", {"a=A"});
            Collection collection(run.path(), nullptr);
            collection.load();
            QSignalSpy changed(&collection, &Collection::pictureChanged);
            const QThread* encodedOn = nullptr;
            ChangeResult<PictureReplaced> result;
            {
                std::optional<testsupport::LockedFolder> lock;
                if (locked) {
                    lock.emplace(run.file("images"));
                    if (!lock->ok())
                        QSKIP("the folder cannot be locked here");
                }
                result = offLoop ? collection.saveCaptureOffLoop(name,
                                                                 [&] {
                                                                     encodedOn =
                                                                         QThread::currentThread();
                                                                     return bytes;
                                                                 })
                                 : collection.saveCapture(name, bytes);
            }
            if (offLoop && encodedOn)
                QVERIFY(encodedOn != QThread::currentThread());
            QStringList& outcome = outcomes[offLoop];
            outcome << QString::number(int(result.status)) << QString::number(result.error)
                    << QString::fromLatin1(result.done.previous.value_or("none"))
                    << QString::number(changed.count()) << pictureFiles(run)
                    << collection.history()->undoText();
            if (collection.history()->canUndo()) {
                QVERIFY(collection.undo().ok());
                outcome << pictureFiles(run);
            }
        }
        QCOMPARE(outcomes[1], outcomes[0]);
    }

    void pictureFailuresSayWhy() {
        testsupport::RunDirectory run;
        prepare(run, "a|1\r\n", {"a=A"});
        Collection collection(run.path(), nullptr);
        collection.load();
        QCOMPARE(collection.saveCapture("a/b", "BM").status, Status::BadName);
        QCOMPARE(collection.saveCapture("a", QByteArray()).status, Status::PictureFailed);
        QCOMPARE(
            conversionCode(collection.importPicture("a", run.file("none.png")).done.conversion),
            -1); // the converter's code for a missing source
        {
            testsupport::LockedFolder locked(run.file("images"));
            if (!locked.ok())
                QSKIP("the folder cannot be locked here");
            for (const ChangeError& result :
                 {collection.saveCapture("a", "BM"), collection.deletePicture("a")}) {
                QCOMPARE(result.status, Status::PictureFailed);
                QCOMPARE(result.error, EPERM);
            }
            // The record's change is saved; the picture that could not
            // follow is reported.
            const ChangeResult edited = collection.edit(0, "b", "1", false);
            QCOMPARE(edited.status, Status::PictureFailed);
            QCOMPARE(readBytes(collection.dataFile()), QByteArray("b|1\r\n"));
        }
        QCOMPARE(pictureFiles(run), QStringList{"a=A"});
    }

    void importedPictureIsAJpeg() {
        testsupport::RunDirectory run;
        prepare(run, "a|1\r\n", {"a=A"});
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(run.file("p.png")));
        Collection collection(run.path(), nullptr);
        QSignalSpy changed(&collection, &Collection::pictureChanged);
        const ChangeResult result = collection.importPicture("a", run.file("p.png"));
        QVERIFY(result.ok());
        QCOMPARE(result.done.previous, std::optional<QByteArray>("A"));
        QVERIFY(readBytes(run.file("images/a.jpg")).startsWith("\xff\xd8"));
        QCOMPARE(changed.count(), 1);
    }

    void headerPictureChangedAndRestored() {
        testsupport::RunDirectory run;
        Collection collection(run.path(), nullptr);
        ChangeResult result = collection.changeHeaderPicture("one");
        QVERIFY(result.ok());
        QVERIFY(!result.done.previous);
        result = collection.changeHeaderPicture("two");
        QCOMPARE(result.done.previous, std::optional<QByteArray>("one"));
        QCOMPARE(readBytes(run.file("title.jpg")), QByteArray("two"));
        {
            testsupport::LockedFolder locked(run.path());
            if (!locked.ok())
                QSKIP("the folder cannot be locked here");
            QCOMPARE(collection.changeHeaderPicture("three").status, Status::PictureFailed);
            QCOMPARE(collection.restoreHeaderPicture().status, Status::PictureFailed);
        }
        QCOMPARE(readBytes(run.file("title.jpg")), QByteArray("two"));
        result = collection.restoreHeaderPicture();
        QVERIFY(result.ok());
        QCOMPARE(result.done.previous, std::optional<QByteArray>("two"));
        QVERIFY(!QFileInfo::exists(run.file("title.jpg")));
        QVERIFY(collection.restoreHeaderPicture().ok()); // none there: nothing to do
    }

    void pageOffsetsInTheSettingsFile() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("save.ini"), "[Other]\r\nk=v\r\n"));
        Collection collection(run.path(), nullptr);
        QVERIFY(collection.setPageOffset(true, "12.5").ok());
        QVERIFY(collection.setPageOffset(false, "-3").ok());
        QCOMPARE(collection.pageOffset(true), QByteArray("12.5"));
        QCOMPARE(collection.pageOffset(false), QByteArray("-3"));
        QCOMPARE(readBytes(run.file("save.ini")),
                 QByteArray("[Other]\r\nk=v\r\n[Web]\r\ntop=12.5\r\nleft=-3\r\n"));
        {
            testsupport::LockedFolder locked(run.file("save.ini"));
            if (!locked.ok())
                QSKIP("the file cannot be locked here");
            const ChangeResult result = collection.setPageOffset(true, "1");
            QCOMPARE(result.status, Status::SettingNotSaved);
            QVERIFY(result.error != 0);
        }
        QCOMPARE(collection.pageOffset(true), QByteArray("12.5"));
    }
};

QTEST_MAIN(TestCollection)
#include "test_collection.moc"
