#include "foundation/clock.h"

#include "platform/time.h"

uint64_t GetClock() {
    // 64-bit nanoseconds divided once: no intermediate product can overflow.
    return platform::MonotonicNanoseconds() / (1000000000ull / kClockFrequency);
}

void SleepMilliseconds(uint32_t milliseconds) { platform::SleepMilliseconds(milliseconds); }

void nTimer::ResetAt(uint32_t now) {
    m_period_start = now;
    m_busy = 0;
    m_count = 0;
    m_rate = 0.0f;
    m_average_ms = 0.0f;
    m_last_ms = 0.0f;
    m_previous_average_ms = 0.0f;
    m_previous_ms = 0.0f;
}

uint32_t nTimer::StartAt(uint32_t now, bool no_count) {
    m_start = now;
    if (!no_count) ++m_count;
    return now;
}

float nTimer::StopAt(uint32_t now) {
    m_previous_ms = m_last_ms;
    const uint32_t elapsed = now - m_start;
    m_busy += elapsed;
    // Products are taken in 64 bits or floats: in 32 bits elapsed * 1000
    // overflows after 43 s, busy * 100 after 5 days.
    m_last_ms = static_cast<float>(elapsed) * 1000.0f / kClockFrequency;
    const uint32_t period = now - m_period_start;
    if (period <= 1000) return m_rate;

    m_previous_average_ms = m_average_ms;
    m_busy_percent = static_cast<float>(static_cast<double>(m_busy) * 100.0 / period);
    m_average_ms =
        m_count
            ? static_cast<float>(static_cast<double>(m_busy) / m_count * 1000.0 / kClockFrequency)
            : 0.0f;
    m_rate =
        m_busy ? static_cast<float>(static_cast<double>(m_count) * kClockFrequency / m_busy) : 0.0f;
    m_busy = 0;
    m_count = 0;
    m_period_start = now;
    return m_rate;
}

void nTimer::CountFrame() {
    m_previous_ms = m_last_ms;
    m_last_ms = 0.0f;
    ++m_count;
}

uint32_t nTimer::AddBusyTicks(uint32_t ticks) {
    m_busy += ticks;
    return ticks;
}

float nTimer::PeriodDifference(const nTimer& other) const {
    return static_cast<float>(static_cast<int32_t>(m_period_start - other.m_period_start));
}
