// The processor time of the calling thread, in seconds: what the benches
// time their sides by. On a shared machine the time other work holds the
// core falls on neither side, and the waits of the side itself (for the
// memory counts, for a driver's threads) are left out.
#pragma once

#include <ctime>

inline double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}
