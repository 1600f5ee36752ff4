#include "platform/time.h"

#include <cerrno>
#include <ctime>

namespace platform {

uint64_t MonotonicNanoseconds() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepMilliseconds(uint32_t milliseconds) noexcept {
    timespec request{};
    request.tv_sec = static_cast<time_t>(milliseconds / 1000);
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal may cut the sleep short; sleep on for what is left.
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

bool GetLocalTime(LocalTime* out) noexcept {
    if (!out) return false;
    *out = LocalTime{};
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    tm local{};
    time_t seconds = now.tv_sec;
    if (!localtime_r(&seconds, &local)) return false;
    out->year = local.tm_year + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->weekday = local.tm_wday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->second = local.tm_sec;
    out->millisecond = static_cast<int>(now.tv_nsec / 1000000L);
    return true;
}

} // namespace platform
