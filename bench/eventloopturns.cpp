/*
 * Times how long the main thread's event loop spends between its waits while an action runs. The
 * poll functions defined here take the calls meant for the C library: each closes the current
 * turn, does the real wait and opens the next turn. All of them work on one shared recording,
 * which measure() resets, switches on, fills by running the loop until the caller's condition
 * holds, and switches off again. Because of that shared state, one measurement must end before the
 * next begins. describe() then condenses the summaries of several runs into one line.
 */
#include "eventloopturns.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Milliseconds on the given clock, so 2 s and 500000 ns give 2000.5. Only differences between two
// readings of the same clock mean anything.
double nowMs(clockid_t clock = CLOCK_MONOTONIC) {
    timespec time{};
    clock_gettime(clock, &time);
    return double(time.tv_sec) * 1e3 + double(time.tv_nsec) / 1e6;
}

// The recorder's state; touched by the main thread only.
struct Recording {
    bool on = false;
    double turnStart = -1; // when the loop last came back from a wait; -1: not yet
    double excluded = 0;   // the benchmark's own time inside the current turn
    turns::Summary summary;
};
Recording recording;

bool onMainThread() {
    // On Linux the first thread's id equals the process id. Other threads call poll too, and their
    // waits must not end or start a turn here.
    return ::gettid() == ::getpid();
}

// Without an open turn this does nothing, so an extra call is harmless. A turn opened at 100 with
// 3 ms excluded and closed at 112 adds 9 ms.
void closeTurn(double at) {
    if (recording.turnStart < 0)
        return;
    // The excluded time can run slightly past `at`, since measure() closes at a moment taken
    // inside the question that ask() is timing; hence the floor of zero.
    const double turn = std::max(0.0, at - recording.turnStart - recording.excluded);
    recording.summary.busyMs += turn;
    recording.summary.longestMs = std::max(recording.summary.longestMs, turn);
    ++recording.summary.turns;
    recording.turnStart = -1;
    recording.excluded = 0;
}

void beforeWait() {
    if (recording.on && onMainThread())
        closeTurn(nowMs());
}

void afterWait() {
    if (recording.on && onMainThread()) {
        recording.turnStart = nowMs();
        recording.excluded = 0;
    }
}

template <typename Function> Function next(const char* name) {
    // RTLD_NEXT skips this program's own definition; finding that one would make the wrapper call
    // itself without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// The waits of the event loop. Each forwards to the C library's own.
extern "C" {
int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static const auto real = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    beforeWait();
    const int result = real(fds, count, timeout);
    afterWait();
    return result;
}

int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    static const auto real =
        next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    beforeWait();
    const int result = real(fds, count, timeout, mask);
    afterWait();
    return result;
}

// Code built with glibc's fortified headers may call this instead of poll, so it needs the same
// bracketing.
int __poll_chk(struct pollfd* fds, nfds_t count, int timeout, size_t size) {
    static const auto real = next<int (*)(struct pollfd*, nfds_t, int, size_t)>("__poll_chk");
    beforeWait();
    const int result = real(fds, count, timeout, size);
    afterWait();
    return result;
}

int __ppoll_chk(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                const sigset_t* mask, size_t size) {
    static const auto real =
        next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*, size_t)>(
            "__ppoll_chk");
    beforeWait();
    const int result = real(fds, count, timeout, mask, size);
    afterWait();
    return result;
}
}

namespace turns {

namespace {

// Asks `settled` without counting its time as the loop's.
bool ask(const std::function<bool()>& settled) {
    const double start = nowMs();
    const bool result = settled();
    if (recording.turnStart >= 0)
        recording.excluded += nowMs() - start;
    return result;
}

// Runs the loop until `settled()` holds, asked every few ms and, when
// `first` is given, right after it has run as a posted call.
bool runUntil(const std::function<bool()>& settled, int timeoutMs,
              const std::function<void()>& first = {}) {
    QEventLoop loop;
    QTimer check;
    bool done = false;
    const auto look = [&] {
        // A tick may still arrive after quit(); `done` keeps the condition from being asked again
        // once it has held.
        if (!done && ask(settled)) {
            done = true;
            loop.quit();
        }
    };
    QObject::connect(&check, &QTimer::timeout, &loop, look);
    // With the loop as context, the timer dies with it on an early return. The timeout is itself
    // an event, so it cannot interrupt a long action.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (first) {
        // Queued so that it runs inside exec(): a quit() before exec() would have no effect.
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                first();
                look();
            },
            Qt::QueuedConnection);
    } else if (ask(settled)) {
        return true;
    }
    check.start(5);
    loop.exec();
    return done;
}

// Runs the loop for `ms` more, for the paints and other work that an action
// leaves to later turns.
void drain(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Takes a copy to sort. An even count gives the upper middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

bool waitUntil(const std::function<bool()>& settled, int timeoutMs) {
    return runUntil(settled, timeoutMs);
}

Summary measure(const std::function<void()>& action, const std::function<bool()>& settled,
                int timeoutMs) {
    recording = {};
    const double cpuStart = nowMs(CLOCK_THREAD_CPUTIME_ID);
    const double processStart = nowMs(CLOCK_PROCESS_CPUTIME_ID);
    const double start = nowMs();
    double settledAt = -1;
    recording.on = true;
    const bool done = runUntil(
        [&] {
            if (!settled())
                return false;
            settledAt = nowMs();
            return true;
        },
        timeoutMs, action);
    // The loop leaves without another wait: the turn that found the work
    // settled ends here, and the paints follow.
    closeTurn(settledAt >= 0 ? settledAt : nowMs());
    // Turns in this stretch still count towards busyMs, while wallMs stops at settledAt, so busyMs
    // can come out larger than wallMs.
    drain(60);
    closeTurn(nowMs());
    recording.on = false;
    Summary summary = recording.summary;
    summary.settled = done;
    summary.wallMs = (settledAt >= 0 ? settledAt : nowMs()) - start;
    // Both CPU figures include the drain and the time spent in settled(), which busyMs leaves out.
    summary.threadCpuMs = nowMs(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
    summary.processCpuMs = nowMs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    return summary;
}

// Each median is taken on its own, so the figures in one line may stem from different runs. A
// single unsettled run marks the whole line.
QString describe(const QString& label, std::vector<Summary> runs) {
    std::vector<double> busy, longest, wall, cpu;
    bool settled = true;
    for (const Summary& run : runs) {
        busy.push_back(run.busyMs);
        longest.push_back(run.longestMs);
        wall.push_back(run.wallMs);
        cpu.push_back(run.threadCpuMs);
        settled = settled && run.settled;
    }
    const double longestMax =
        longest.empty() ? 0 : *std::max_element(longest.begin(), longest.end());
    return QStringLiteral("%1: on the loop %2 ms (longest turn %3 ms, at most %4), in all %5 ms, "
                          "main thread CPU %6 ms; median of %7%8")
        .arg(label)
        .arg(median(busy), 0, 'f', 1)
        .arg(median(longest), 0, 'f', 1)
        .arg(longestMax, 0, 'f', 1)
        .arg(median(wall), 0, 'f', 1)
        .arg(median(cpu), 0, 'f', 1)
        .arg(runs.size())
        .arg(settled ? QString() : QStringLiteral("  NOT SETTLED"));
}

QString machineLoad() {
    double load[3] = {};
    // A negative result means no averages could be had.
    if (getloadavg(load, 3) < 0)
        return QStringLiteral("load average unknown");
    return QStringLiteral("load average %1 / %2 / %3 on %4 cores")
        .arg(load[0], 0, 'f', 1)
        .arg(load[1], 0, 'f', 1)
        .arg(load[2], 0, 'f', 1)
        .arg(QThread::idealThreadCount());
}

} // namespace turns
