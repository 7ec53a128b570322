#pragma once

// What an action costs the main thread's event loop. A turn of the loop is
// the stretch between two of its waits for events (poll): all that time the
// window takes no input and paints nothing. The recorder sees those waits
// by standing in for poll() and ppoll() of the C library, which every Qt
// event dispatcher (glib's and Qt's own) waits in, so it measures the loop a
// user's desktop runs, whatever platform plugin is in use. Main thread only.

#include <QString>

#include <functional>
#include <vector>

namespace turns {

struct Summary {
    double busyMs = 0;    // the loop's turns added up: time it took no input
    double longestMs = 0; // the longest turn
    int turns = 0;
    double wallMs = 0;       // from the start to settled: the work in all
    double threadCpuMs = 0;  // CPU time of the main thread meanwhile
    double processCpuMs = 0; // CPU time of every thread meanwhile
    bool settled = true;     // false: the time ran out first
};

// Posts `action` to the event loop, runs the loop until `settled()` holds
// (asked after the action and then every few ms, its own time not counted)
// or `timeoutMs` has passed, and gives what the loop spent meanwhile.
Summary measure(const std::function<void()>& action, const std::function<bool()>& settled,
                int timeoutMs = 600000);

// Runs the loop until `settled()` holds or `timeoutMs` has passed.
bool waitUntil(const std::function<bool()>& settled, int timeoutMs = 600000);

// Medians and maxima of a set of measures, as one line:
// "<label>: loop 12.3 ms (longest turn 10.1, max 11.0), in all 80.2 ms, CPU 11.9 ms".
QString describe(const QString& label, std::vector<Summary> runs);

// The load average and the cores, for the head of a report.
QString machineLoad();

} // namespace turns
