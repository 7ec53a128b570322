#pragma once

// For the writer processes of the crash tests: a step hook that stops the
// process with SIGKILL at its n-th call (counted from 0), after printing the
// step's name, and the line that tells the test the work had fewer steps.

#include <csignal>
#include <cstdio>
#include <functional>

namespace stopatstep {

inline int& stepsTaken() {
    static int taken = 0;
    return taken;
}

inline std::function<void(const char*)> killAt(int stop) {
    return [stop](const char* step) {
        if (stepsTaken()++ == stop) {
            std::printf("%s\n", step);
            std::fflush(stdout);
            std::raise(SIGKILL);
        }
    };
}

// Prints "finished <steps>"; the exit status for `ok`.
inline int finished(bool ok) {
    std::printf("finished %d\n", stepsTaken());
    return ok ? 0 : 1;
}

} // namespace stopatstep
