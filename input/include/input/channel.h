// The queue of one input function: the eight newest values it received.
#pragma once

#include <cstdint>

class nInterfaceChannel {
public:
    static constexpr int kSize = 8;

    nInterfaceChannel() { Reset(); }

    // Filter off, empty, nothing pushed.
    void Reset();
    // Forgets the values; the filter and the last pushed value stay.
    void Empty() { m_count = 0; }

    // With the bounce filter on, a non-zero value is refused (false) while the
    // last value pushed was non-zero: a held button enters once per press.
    bool Push(int32_t value);
    // The newest value (null out: only tells whether there is one); consuming
    // removes it, so values come out newest first. False when empty.
    bool Pull(int32_t* value, bool consume);
    // Whether the value is among the values still held.
    bool Contains(int32_t value) const;

    void SetBounceFilter(bool on) { m_bounce_filter = on; }
    bool GetBounceFilter() const { return m_bounce_filter; }
    // Devices that track a button's state between polls keep it here.
    void SetLastPushedNonZero(bool non_zero) { m_last_pushed_non_zero = non_zero; }
    bool GetLastPushedNonZero() const { return m_last_pushed_non_zero; }
    int32_t GetCount() const { return m_count; }

private:
    bool m_bounce_filter;
    bool m_last_pushed_non_zero;
    int32_t m_head;
    int32_t m_count;
    int32_t m_values[kSize];
};
