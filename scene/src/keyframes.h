// What curves and rotation tracks share when they evaluate: the range a
// time is wrapped into, the loop modes, and the search for the segment
// holding a time.
#pragma once

#include "foundation/mathutil.h"
#include "scene/curve.h"

#include <cmath>
#include <cstdint>

namespace keyframes {

// Where a time outside [start, end] goes.
struct Wrapped {
    float t;
    float cycles = 0.0f;
    bool reset = false; // mode 0: the neutral value, no evaluation
};

// Where t goes among keys from time first to time last, with a loop mode and
// a range whose sentinels stand for the first and the last key (other ends
// are clamped to the keys' times).
inline Wrapped Place(float t, int32_t mode, float first, float last, float start, float end) {
    start = start == kCurveRangeFirst ? first : Clamp(start, first, last);
    end = end == kCurveRangeLast ? last : Clamp(end, first, last);
    Wrapped w{t};
    if (!(t < start || t > end)) {
        // NaN compares false both ways and lands here; it has no place in
        // the range, so it is taken as the start.
        if (t != t) w.t = start;
        return w;
    }
    switch (mode) {
    case kLoopReset: w.reset = true; break;
    case kLoopRepeat:
    case kLoopOffsetRepeat: w.t = WrapLoopTime(t, start, end, &w.cycles); break;
    case kLoopOscillate:
        w.t = WrapLoopTime(t, start, end, &w.cycles);
        if (std::fmod(w.cycles, 2.0f) != 0.0f) w.t = start + end - w.t;
        break;
    default:
        // Clamped once: a range whose ends cross (a loop range set out of
        // order) would otherwise bounce between them for ever.
        w.t = t < start ? start : end;
        break;
    }
    if (w.t != w.t) {
        // Infinite times wrap to NaN, and so does their cycle count.
        w.t = start;
        w.cycles = 0.0f;
    }
    return w;
}

// The segment [i, i + 1] that holds t among count >= 2 keys, searched from
// the index cached by the last evaluation. strict_first: without a cache the
// segment ends at the first key after t (rather than at or after t). Keys out
// of time order or with NaN times give some segment, never one past the
// ends.
template <class TimeAt>
int32_t FindSegment(int32_t count, int32_t cached, float t, bool strict_first, TimeAt time_at) {
    const int32_t last_segment = count - 2;
    int32_t i;
    if (cached < 0 || cached > last_segment) {
        i = last_segment;
        for (int32_t j = 1; j < count; ++j) {
            const float key = time_at(j);
            if (strict_first ? key > t : key >= t) {
                i = j - 1;
                break;
            }
        }
    } else if (time_at(cached) <= t) {
        i = cached;
        while (i < last_segment && time_at(i + 1) < t) ++i;
    } else {
        i = cached - 1;
        while (i > 0 && !(time_at(i) <= t)) --i;
        if (i < 0) i = 0;
    }
    return i;
}

} // namespace keyframes
