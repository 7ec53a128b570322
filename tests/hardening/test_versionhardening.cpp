// Crash safety of versions: a writer process is killed at every step of
// keeping a version, of thinning, and of a restore, its undo and its redo.
// Each live file stays the old one or the new one, whole; no version is
// listed that is not whole; and after the next start a restore (undo, redo)
// cut short has left the files as they were before it or as after it, byte
// for byte.

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/formats/recordfile.h"
#include "core/storage/versionstore.h"
#include "support/testsupport.h"
#include "support/trashoftrial.h"
#include "support/versionfixtures.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

using versionfixtures::Files;
using versionfixtures::keep;

namespace {

struct Run {
    QString lastStep; // the step it was killed at; empty when it finished
    bool finished = false;
};

// Runs the writer with `arguments`; it kills itself at its step or finishes.
Run runWriter(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(VERSIONWRITER_PATH), arguments);
    Run run;
    [&] {
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
        QVERIFY(process.waitForFinished(60000));
    }();
    const QByteArray said = process.readAllStandardOutput().trimmed();
    run.finished = said.startsWith("finished");
    if (!run.finished) {
        [&] { QCOMPARE(process.exitStatus(), QProcess::CrashExit); }();
        run.lastStep = QString::fromLatin1(said);
    }
    return run;
}

// Every version listed is whole: every file there, every checksum right.
void everyVersionIsWhole(const QString& run) {
    const VersionStore store(run);
    for (const VersionSummary& summary : store.list()) {
        VersionDamage damage;
        const auto m = store.manifest(summary.name, &damage);
        QVERIFY2(m, qPrintable(summary.name + u' ' + damage.reason()));
        damage = store.check(*m, true);
        QVERIFY2(damage.ok(), qPrintable(summary.name + u' ' + damage.reason()));
    }
}

// Nothing of ours half-made stays once the versions are used again.
void noScratchLeft(const QString& run) {
    const QStringList entries = testsupport::entriesUnder(VersionStore(run).folder());
    QVERIFY2(entries.filter(QStringLiteral(".corvanel-")).isEmpty(), qPrintable(entries.join(' ')));
}

} // namespace

class TestVersionHardening : public QObject {
    Q_OBJECT
private slots:
    // Killed at any step, keeping leaves the live files alone and no
    // version that looks whole and is not; the next keep clears up.
    void killedWhileKeeping() {
        QStringList steps;
        for (int stop = 0;; ++stop) {
            testsupport::RunDirectory run;
            QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::sample()));
            keep(run.path());
            QVERIFY(versionfixtures::putFiles(run.path(), versionfixtures::changedSample()));
            const Run writer = runWriter({"keep", run.path(), QString::number(stop)});
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(versionfixtures::filesOf(run.path()), versionfixtures::changedSample());
            everyVersionIsWhole(run.path());
            QCOMPARE(VersionStore(run.path()).list().size(), size_t(writer.finished ? 2 : 1));
            if (writer.finished)
                break;
            steps << writer.lastStep;
            keep(run.path());
            noScratchLeft(run.path());
        }
        QVERIFY2(steps.contains("piece") && steps.contains("picture") && steps.contains("publish"),
                 qPrintable(steps.join(' ')));
    }

    // Killed at any step, thinning leaves each version whole or gone.
    void killedWhileThinning() {
        QStringList steps;
        for (int stop = 0;; ++stop) {
            testsupport::RunDirectory run;
            QStringList names;
            for (int i = 0; i < 3; ++i) {
                QVERIFY(testsupport::writeBytes(run.file("AvatarDate.vrk"),
                                                QByteArray(20000, char('a' + i))));
                names << keep(run.path());
            }
            const Run writer = runWriter({"thin", run.path(), QString::number(stop)});
            if (QTest::currentTestFailed())
                return;
            everyVersionIsWhole(run.path());
            const std::vector<VersionSummary> left = VersionStore(run.path()).list();
            QVERIFY(!left.empty());
            QCOMPARE(left.front().name, names.last());
            if (writer.finished) {
                QCOMPARE(left.size(), size_t(1));
                break;
            }
            steps << writer.lastStep;
            VersionStore(run.path()).thin(QDateTime::currentMSecsSinceEpoch(), 1);
            noScratchLeft(run.path());
        }
        QVERIFY2(steps.contains("hide") && steps.contains("remove"), qPrintable(steps.join(' ')));
    }

    // Killed at any step of a restore, of its undo or of its redo, each
    // file is whole, and after the next start the files are as before the
    // step or as after it, byte for byte, with the book as the data file;
    // once a kill has left the step's outcome, no later one leaves the
    // state before it. Pictures kept aside go to the trash, or where none
    // serves into the collection's kept folder.
    void killedWhileRestoring_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("trash");
        for (const char* what : {"restore", "undo", "redo"}) {
            QTest::addRow("%s, trash", what) << QString::fromLatin1(what) << true;
            QTest::addRow("%s, no trash", what) << QString::fromLatin1(what) << false;
        }
    }
    void killedWhileRestoring() {
        QFETCH(QString, what);
        QFETCH(bool, trash);
        const Files changed = versionfixtures::changedSample();
        const Files version = versionfixtures::sample();
        const Files& start = what == "undo" ? version : changed;
        const Files& outcome = what == "undo" ? changed : version;
        QStringList steps;
        bool outcomeSeen = false;
        for (int stop = 0;; ++stop) {
            testsupport::RunDirectory run;
            const testsupport::TrashOfTrial trashOfTrial(run.file("trash-home"), trash);
            QVERIFY(versionfixtures::putFiles(run.path(), version));
            const QString kept = keep(run.path());
            QVERIFY(versionfixtures::putFiles(run.path(), changed));
            const Run writer = runWriter({what, run.path(), kept, QString::number(stop)});
            if (QTest::currentTestFailed())
                return;
            // Each file the old one or the new one, whole; save.ini and the
            // pictures may be aside for a moment, which the journal tells.
            const Files now = versionfixtures::filesOf(run.path());
            QVERIFY(now.data == start.data || now.data == outcome.data);
            QVERIFY(!now.settings || now.settings == start.settings ||
                    now.settings == outcome.settings);
            for (auto it = now.pictures.begin(); it != now.pictures.end(); ++it)
                QVERIFY2(scratchBase(QFile::encodeName(it.key()).toStdString()) ||
                             start.pictures.value(it.key()) == it.value() ||
                             outcome.pictures.value(it.key()) == it.value(),
                         qPrintable(it.key()));

            // The next start: the run folder claimed, the collection loaded.
            claimRunDirectory(run.path(), recoverInterruptedStep);
            Collection c(run.path(), nullptr);
            c.load();
            const Files after = versionfixtures::filesOf(run.path());
            const QString where = QStringLiteral("stop %1 (%2)")
                                      .arg(stop)
                                      .arg(writer.finished ? "finished" : writer.lastStep);
            QVERIFY2(after == start || after == outcome,
                     qPrintable(where + ": neither before nor after"));
            QVERIFY2(after == outcome || !outcomeSeen, qPrintable(where + ": back again"));
            outcomeSeen = outcomeSeen || after == outcome;
            QCOMPARE(c.book().records(), parseRecordFile(*after.data));
            QStringList left =
                QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            left.removeOne("trash-home");
            QCOMPARE(left, (QStringList{"AvatarDate.vrk", "images", "save.ini", "versions"}));
            everyVersionIsWhole(run.path());
            if (writer.finished) {
                QCOMPARE(after, outcome);
                break;
            }
            steps << writer.lastStep;
        }
        qInfo() << what << "steps:" << steps.join(", ");
        for (const char* expected : {"journal", "move", "data", "end"})
            QVERIFY2(steps.contains(expected), qPrintable(steps.join(' ')));
        if (what == "restore")
            QVERIFY2(steps.contains("stage picture") && steps.contains("publish"),
                     qPrintable(steps.join(' ')));
    }
};

QTEST_GUILESS_MAIN(TestVersionHardening)
#include "test_versionhardening.moc"
