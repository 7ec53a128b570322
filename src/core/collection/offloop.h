#pragma once

// Long file work of the collection (a restore, the undo or redo of one) on a
// thread of its own, while the event loop goes on through `carryOn`.

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

// How far the work is (`done` of `total`); false asks it to stop.
using WorkProgress = std::function<bool(qint64 done, qint64 total)>;

// Runs `work` on a thread of its own. Meanwhile `carryOn` is asked at once and
// every few milliseconds on this thread with what the work last gave to its
// `progress`; once `carryOn` has answered false, `progress` answers false.
// `carryOn` may destroy what called this; `work` must hold what it uses.
template <typename Result>
Result runOffLoop(std::function<Result(const WorkProgress& progress)> work,
                  const WorkProgress& carryOn) {
    struct Shared {
        std::atomic<qint64> done{0};
        std::atomic<qint64> total{0};
        std::atomic<bool> stop{false};
    };
    const auto shared = std::make_shared<Shared>();
    // Asked before the work begins: an answer of false stops it at its first
    // question.
    if (carryOn && !carryOn(0, 0))
        shared->stop = true;
    std::future<Result> running = std::async(std::launch::async, [work = std::move(work), shared] {
        return work([shared](qint64 done, qint64 total) {
            shared->done = done;
            shared->total = total;
            return !shared->stop;
        });
    });
    // On the application's thread the loop waits for events meanwhile (it
    // repaints, the input waiting for `carryOn`), so that its turns stay
    // short; a timer wakes it every few milliseconds.
    QCoreApplication* application = QCoreApplication::instance();
    const bool onLoop = application && QThread::currentThread() == application->thread();
    std::optional<QTimer> wake;
    if (onLoop) {
        wake.emplace();
        wake->setSingleShot(true);
        wake->setTimerType(Qt::PreciseTimer);
    }
    const auto interval = std::chrono::milliseconds(10);
    while (running.wait_for(onLoop ? std::chrono::milliseconds(0) : interval) !=
           std::future_status::ready) {
        if (!shared->stop && carryOn && !carryOn(shared->done, shared->total))
            shared->stop = true;
        if (onLoop && running.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            wake->start(interval);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                            QEventLoop::ExcludeUserInputEvents);
        }
    }
    return running.get();
}

// The work threads do for an object, counted, so that the object's end can
// wait for it to be over.
class OffLoopWork {
public:
    void begun() {
        const std::lock_guard lock(m_mutex);
        ++m_running;
    }
    // The thread touches nothing of the object after this.
    void ended() {
        const std::lock_guard lock(m_mutex);
        --m_running;
        m_over.notify_all();
    }
    void waitUntilOver() {
        std::unique_lock lock(m_mutex);
        m_over.wait(lock, [this] { return m_running == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_over;
    int m_running = 0;
};
