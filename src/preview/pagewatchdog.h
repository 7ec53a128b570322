#pragma once

// Watches the page on show for a renderer that hangs: every second the page
// is asked to run a trivial script, and a page that has not answered for the
// limit has hung. It is reported once for each page watched.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class PageWatchdog : public QObject {
    Q_OBJECT
public:
    // Asks the page to answer, calling `answered` when it does; false when
    // there is no page to ask.
    using Ping = std::function<bool(const std::function<void()>& answered)>;

    explicit PageWatchdog(Ping ping, QObject* parent = nullptr);

    // A new page is on show: it is watched from now on.
    void watch();
    // No page is watched any more.
    void stop();
    // The page cannot answer for a while for a reason of the program's own
    // (one of its boxes is open): the time from now on does not count.
    void pause();
    void resume();

    void setLimit(int ms) { m_limitMs = ms; }
    void setInterval(int ms) { m_timer.setInterval(ms); }
    bool watching() const { return m_timer.isActive() || m_paused; }

signals:
    // The page has answered nothing for the limit.
    void hung();

private:
    void tick();

    Ping m_ping;
    QTimer m_timer;
    int m_limitMs = 10000;
    // Which page an answer is for: one watched before answers nothing.
    quint64 m_generation = 0;
    bool m_waiting = false; // a question is out, unanswered
    QElapsedTimer m_waitingFor;
    bool m_paused = false;
};
