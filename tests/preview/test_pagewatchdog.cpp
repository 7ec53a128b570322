// The watchdog of the live page, with a stand-in for the page: it answers
// when the test says so.

#include "preview/pagewatchdog.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// A page that keeps the questions it is asked until they are answered.
struct StandInPage {
    bool there = true;
    int asked = 0;
    QList<std::function<void()>> pending;

    int tried = 0;

    PageWatchdog::Ping ping() {
        return [this](const std::function<void()>& answered) {
            ++tried;
            if (!there)
                return false;
            ++asked;
            pending.append(answered);
            return true;
        };
    }
    void answerAll() {
        const auto answers = std::exchange(pending, {});
        for (const auto& answer : answers)
            answer();
    }
};

void setQuick(PageWatchdog& watchdog) {
    watchdog.setInterval(10);
    watchdog.setLimit(200);
}

} // namespace

class TestPageWatchdog : public QObject {
    Q_OBJECT
private slots:
    void aPageThatAnswersNeverHangs() {
        StandInPage page;
        PageWatchdog watchdog(page.ping());
        setQuick(watchdog);
        QSignalSpy hung(&watchdog, &PageWatchdog::hung);
        watchdog.watch();
        // Each question answered as the next one is due, over many limits.
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT((page.answerAll(), clock.elapsed() > 1000 && page.asked > 20),
                                 20000);
        QCOMPARE(hung.size(), 0);
    }

    void aPageThatStopsAnsweringIsReportedOnce() {
        StandInPage page;
        PageWatchdog watchdog(page.ping());
        setQuick(watchdog);
        QSignalSpy hung(&watchdog, &PageWatchdog::hung);
        watchdog.watch();
        QTRY_COMPARE_WITH_TIMEOUT(hung.size(), 1, 20000);
        // The one question was never answered; nothing more is asked.
        QCOMPARE(page.asked, 1);
        QVERIFY(!watchdog.watching());
        page.answerAll();
        QTest::qWait(300);
        QCOMPARE(hung.size(), 1);
        QCOMPARE(page.asked, 1);
    }

    // While one of the program's boxes holds the page, the time is not
    // counted; an answer for the page watched before counts for nothing.
    void pausedTimeAndOldAnswersDoNotCount() {
        StandInPage page;
        PageWatchdog watchdog(page.ping());
        setQuick(watchdog);
        QSignalSpy hung(&watchdog, &PageWatchdog::hung);
        watchdog.watch();
        QTRY_COMPARE(page.asked, 1);
        watchdog.pause();
        QVERIFY(watchdog.watching());
        QTest::qWait(400); // twice the limit, paused
        QCOMPARE(hung.size(), 0);
        watchdog.resume();
        QTRY_COMPARE_WITH_TIMEOUT(hung.size(), 1, 20000);

        // A new page: the old question's answer does not count for it.
        watchdog.watch();
        QTRY_COMPARE(page.asked, 2);
        page.pending.first()(); // the first page's question
        QTRY_COMPARE_WITH_TIMEOUT(hung.size(), 2, 20000);
    }

    void noPageNoQuestion() {
        StandInPage page;
        page.there = false;
        PageWatchdog watchdog(page.ping());
        setQuick(watchdog);
        QSignalSpy hung(&watchdog, &PageWatchdog::hung);
        watchdog.watch();
        // Tried again and again, over many limits.
        QTRY_VERIFY_WITH_TIMEOUT(page.tried > 40, 20000);
        QCOMPARE(hung.size(), 0);
        watchdog.stop();
        QVERIFY(!watchdog.watching());
    }
};

QTEST_GUILESS_MAIN(TestPageWatchdog)
#include "test_pagewatchdog.moc"
