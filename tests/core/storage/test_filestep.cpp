// A step of several files: done whole, or, when any part of it fails, not
// at all; a take-back that fails itself leaves the journal, which the next
// start settles.

#include "core/storage/filestep.h"
#include "support/filesizelimit.h"
#include "support/testsupport.h"
#include "support/zipfixtures.h"

#include <QDir>
#include <QtTest>

#include <cerrno>

using testsupport::readBytes;
using testsupport::writeBytes;
using What = FileStep::Failure::What;

namespace {

// A folder with a data file and two pictures, a and b, and a trash beside
// them; the step swaps the two pictures' places (b goes to the trash, a
// takes its name), writes the data file and drops a file it no longer needs.
struct Fixture {
    Fixture() {
        writeBytes(file("AvatarDate.vrk"), "old data");
        writeBytes(file("images/a.jpg"), "a");
        writeBytes(file("images/b.jpg"), "b");
        writeBytes(file("leftover"), "left over");
        QDir().mkpath(file("trash"));
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    QString journal() const { return stepJournalIn(dir.path()); }
    void plan(FileStep& step) const {
        step.create(file("trash/b.jpg.trashinfo"), "info");
        step.move(file("images/b.jpg"), file("trash/b.jpg"));
        step.move(file("images/a.jpg"), file("images/b.jpg"));
        step.replaceData(file("AvatarDate.vrk"), "new data");
        step.dropAfterwards(file("leftover"));
    }
    QMap<QString, QByteArray> tree() const { return zipfixtures::tree(dir.path()); }

    QTemporaryDir dir;
};

const QMap<QString, QByteArray> After{
    {"AvatarDate.vrk", "new data"}, {"images", "<dir>"},
    {"images/b.jpg", "a"},          {"trash", "<dir>"},
    {"trash/b.jpg", "b"},           {"trash/b.jpg.trashinfo", "info"}};

} // namespace

class TestFileStep : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { setFileStepHook({}); }

    // Whatever part fails, the files are all as before and nothing of the
    // step stays; the failure names the part and the cause.
    void wholeOrNothing_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("what");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("error");
        QTest::newRow("nothing") << "" << int(What::None) << "" << 0;
        QTest::newRow("the second rename") << "move" << int(What::Move) << "images/a.jpg" << ENOENT;
        QTest::newRow("the data file") << "data" << int(What::Data) << "AvatarDate.vrk" << EFBIG;
        QTest::newRow("the journal")
            << "journal" << int(What::Journal) << "AvatarDate.vrk.corvanel-journal" << EFBIG;
    }
    void wholeOrNothing() {
        QFETCH(QString, failing);
        QFETCH(int, what);
        QFETCH(QString, file);
        QFETCH(int, error);
        Fixture f;
        const auto before = f.tree();
        std::optional<testsupport::FileSizeLimit> full;
        int moves = 0;
        setFileStepHook([&](const char* step) {
            if (failing == "move" && qstrcmp(step, "move") == 0 && ++moves == 2)
                QFile::remove(f.file("images/a.jpg"));
            // The data file's new content is staged before the journal.
            if ((failing == "data" && qstrcmp(step, "stage") == 0) ||
                (failing == "journal" && qstrcmp(step, "journal") == 0))
                full.emplace(4);
        });
        FileStep step(f.journal());
        f.plan(step);
        const bool done = step.run();
        full.reset();
        QCOMPARE(done, failing.isEmpty());
        QCOMPARE(int(step.failure().what), what);
        QCOMPARE(step.failure().file, file.isEmpty() ? QString() : f.file(file));
        QCOMPARE(step.failure().error, error);
        if (done) {
            QCOMPARE(f.tree(), After);
            return;
        }
        auto expected = before;
        if (failing == "move") // the file that went missing
            expected.remove("images/a.jpg");
        QCOMPARE(f.tree(), expected);
    }

    // Asked before each file it makes, each rename and the data file's
    // change, a step that is told to stop takes back what it did: the files
    // are all as before, and the failure says it was stopped. Told to go on,
    // it counts up to its total.
    void stoppedStepTakesBack_data() {
        QTest::addColumn<int>("stopAt");
        QTest::newRow("before the file it makes") << 0;
        QTest::newRow("between the renames") << 2;
        QTest::newRow("before the data file") << 3;
        QTest::newRow("never") << -1;
    }
    void stoppedStepTakesBack() {
        QFETCH(int, stopAt);
        Fixture f;
        const auto before = f.tree();
        QList<qint64> asked;
        FileStep step(f.journal());
        f.plan(step);
        const bool done = step.run({}, [&](qint64 done, qint64 total) {
            asked << done;
            [&] { QCOMPARE(total, qint64(4)); }();
            return done != stopAt;
        });
        QCOMPARE(done, stopAt < 0);
        if (done) {
            QCOMPARE(asked, (QList<qint64>{0, 1, 2, 3}));
            QCOMPARE(f.tree(), After);
            return;
        }
        QCOMPARE(int(step.failure().what), int(What::Stopped));
        QCOMPARE(asked.last(), qint64(stopAt));
        QCOMPARE(f.tree(), before);
    }

    // A rename may move on what an earlier rename of the step put in
    // place; one of a file that an earlier rename took away fails before
    // anything changes.
    void renamesOfWhatEarlierOnesMoved() {
        Fixture f;
        {
            FileStep step(f.journal());
            step.move(f.file("images/a.jpg"), f.file("trash/a.jpg"));
            step.move(f.file("trash/a.jpg"), f.file("trash/c.jpg"));
            step.move(f.file("images/b.jpg"), f.file("images/a.jpg"));
            QVERIFY(step.run());
        }
        QCOMPARE(readBytes(f.file("trash/c.jpg")), QByteArray("a"));
        QCOMPARE(readBytes(f.file("images/a.jpg")), QByteArray("b"));
        const auto before = f.tree();
        FileStep step(f.journal());
        step.move(f.file("images/a.jpg"), f.file("trash/a.jpg"));
        step.move(f.file("images/a.jpg"), f.file("trash/d.jpg"));
        QVERIFY(!step.run());
        QCOMPARE(int(step.failure().what), int(What::Move));
        QCOMPARE(step.failure().error, ENOENT);
        QCOMPARE(f.tree(), before);
    }

    // A step of one change needs no journal; a step that does not run
    // drops what was made for it.
    void singleChangeAndUnrunStep() {
        Fixture f;
        QStringList steps;
        setFileStepHook([&](const char* step) { steps << QString::fromLatin1(step); });
        {
            FileStep step(f.journal());
            step.move(f.file("images/a.jpg"), f.file("trash/a.jpg"));
            QVERIFY(step.run());
        }
        QCOMPARE(steps, QStringList{"move"});
        QCOMPARE(readBytes(f.file("trash/a.jpg")), QByteArray("a"));
        QVERIFY(writeBytes(f.file("staged"), "made for it"));
        {
            FileStep step(f.journal());
            step.madeFor(f.file("staged"));
            step.move(f.file("staged"), f.file("images/a.jpg"));
        }
        QVERIFY(!QFileInfo::exists(f.file("staged")));
        QVERIFY(!QFileInfo::exists(f.file("images/a.jpg")));
    }

    // A failure whose take-back fails too (something took the place a
    // picture must go back to): the journal stays, no other step of
    // several changes runs meanwhile, and once the way is free the next
    // start puts everything back.
    void takeBackThatFailsIsSettledAtTheNextStart() {
        Fixture f;
        const auto before = f.tree();
        int moves = 0;
        setFileStepHook([&](const char* step) {
            if (qstrcmp(step, "move") == 0 && ++moves == 2) {
                QFile::remove(f.file("images/a.jpg"));
                writeBytes(f.file("images/b.jpg"), "in the way");
            }
        });
        FileStep step(f.journal());
        f.plan(step);
        QVERIFY(!step.run());
        setFileStepHook({});
        QVERIFY(QFileInfo::exists(f.journal()));
        QCOMPARE(readBytes(f.file("trash/b.jpg")), QByteArray("b"));
        FileStep next(f.journal());
        f.plan(next);
        QVERIFY(!next.run());
        QCOMPARE(next.failure().what, What::Journal);
        QCOMPARE(next.failure().error, EEXIST);

        QVERIFY(QFile::remove(f.file("images/b.jpg")));
        recoverInterruptedStep(f.journal());
        auto expected = before;
        expected.remove("images/a.jpg");
        QCOMPARE(f.tree(), expected);
    }

    // A file of that name that is not one of the program's journals, or not
    // whole, is left as it is.
    void foreignJournalIsLeftAlone_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("other text") << QByteArray("notes\n");
        QTest::newRow("cut short") << QByteArray("Corvanel file step 1\nmove a b 1 2\n");
    }
    void foreignJournalIsLeftAlone() {
        QFETCH(QByteArray, content);
        Fixture f;
        QVERIFY(writeBytes(f.journal(), content));
        const auto before = f.tree();
        recoverInterruptedStep(f.journal());
        QCOMPARE(f.tree(), before);
    }
};

QTEST_GUILESS_MAIN(TestFileStep)
#include "test_filestep.moc"
