// The engine clock, in units of 1/10000 s, and interval timers on it.
#pragma once

#include <cstdint>

// Clock units per second.
constexpr uint32_t kClockFrequency = 10000;

// The engine clock now, in 1/10000 s since an arbitrary fixed origin. Callers
// keep the low 32 bits; differences of such values stay right across the
// wrap-around.
uint64_t GetClock();

// Suspends the calling thread for a number of milliseconds.
void SleepMilliseconds(uint32_t milliseconds);

// Interval timer of the profiler and the frame loop. Busy time gathers
// between Start and Stop; every 0.1 s of clock a Stop reports the rate
// (events per second of busy time), the busy percentage of the period and
// the average milliseconds per event.
//
// The *At forms take the clock value instead of reading the clock.
class nTimer {
public:
    void Reset() { ResetAt(static_cast<uint32_t>(GetClock())); }
    void ResetAt(uint32_t now);
    // Counts one event unless no_count; returns now.
    uint32_t Start(bool no_count = false) {
        return StartAt(static_cast<uint32_t>(GetClock()), no_count);
    }
    uint32_t StartAt(uint32_t now, bool no_count = false);
    // Returns the rate of the last report.
    float Stop() { return StopAt(static_cast<uint32_t>(GetClock())); }
    float StopAt(uint32_t now);
    // Counts one event without timing it.
    void CountFrame();
    uint32_t AddBusyTicks(uint32_t ticks);
    // This timer's period start minus the other's, in clock units.
    float PeriodDifference(const nTimer& other) const;

    uint32_t GetStart() const { return m_start; }
    uint32_t GetBusy() const { return m_busy; }
    uint32_t GetPeriodStart() const { return m_period_start; }
    uint32_t GetCount() const { return m_count; }
    float GetRate() const { return m_rate; }
    float GetBusyPercent() const { return m_busy_percent; }
    float GetAverageMs() const { return m_average_ms; }
    float GetLastMs() const { return m_last_ms; }
    float GetPreviousAverageMs() const { return m_previous_average_ms; }
    float GetPreviousMs() const { return m_previous_ms; }

private:
    uint32_t m_start = 0;
    uint32_t m_busy = 0;
    uint32_t m_period_start = 0;
    uint32_t m_count = 0;
    float m_rate = 0.0f;
    float m_busy_percent = 0.0f;
    float m_average_ms = 0.0f;
    float m_last_ms = 0.0f;
    float m_previous_average_ms = 0.0f;
    float m_previous_ms = 0.0f;
};
