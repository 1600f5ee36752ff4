// Monotonic clock, sleeping and the local wall-clock time.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds on a clock that never jumps (unaffected by changes of the wall
// clock); its origin is arbitrary but fixed for the life of the process.
uint64_t MonotonicNanoseconds() noexcept;

// Suspends the calling thread for at least the given number of milliseconds.
void SleepMilliseconds(uint32_t milliseconds) noexcept;

struct LocalTime {
    int year;        // e.g. 2026
    int month;       // 1 to 12
    int day;         // day of the month, 1 to 31
    int weekday;     // 0 Sunday to 6 Saturday
    int hour;        // 0 to 23
    int minute;      // 0 to 59
    int second;      // 0 to 60 (leap second)
    int millisecond; // 0 to 999
};

// The current local date and time; false (and a zeroed record) when the
// system cannot tell it.
bool GetLocalTime(LocalTime* out) noexcept;

} // namespace platform
