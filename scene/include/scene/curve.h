// Curves: key-framed scalar functions of time.
//
// A curve is an ordered list of knots; each knot says how the curve arrives
// at it from the knot before (linear, Kochanek-Bartels, Hermite with a stored
// tangent, Bezier with handles, or a step). Evaluation wraps the time into a
// range with a loop mode, finds the segment from the one it found last and
// interpolates. Motion channels, particle life curves and AI paths are
// curves; documents store them as <Curve>.
#pragma once

#include "foundation/containers.h"

#include <cstddef>
#include <cstdint>
#include <limits>

class nMetaFile;
class nMetaTag;

// What happens outside a curve's (or a track's, motion's or source's) range.
// Any other value behaves as kLoopConstant.
enum nLoopMode : int32_t {
    kLoopReset = 0,        // the curve gives 0, a rotation track the identity
    kLoopConstant = 1,     // the time is clamped to the nearer end
    kLoopRepeat = 2,       // the time is wrapped into the range
    kLoopOscillate = 3,    // wrapped, and mirrored in every odd cycle
    kLoopOffsetRepeat = 4, // wrapped, the value offset by (last - first) per cycle
};

// Range ends that stand for the first and the last knot's time: callers
// without a range of their own pass these.
inline constexpr float kCurveRangeFirst = std::numeric_limits<float>::min();
inline constexpr float kCurveRangeLast = std::numeric_limits<float>::max();

// Wraps t into [start, end]. With cycles, stores the signed number of whole
// periods between t and the result (a float: times far out give counts no
// integer holds). An empty range gives start and 0 cycles.
float WrapLoopTime(float t, float start, float end, float* cycles = nullptr);

// One knot. Its kind is the interpolation of the segment that ends at it.
class nCurvePoint : public nArrayEntry {
public:
    enum Kind : int32_t {
        kNone = 0, // no interpolated value
        kLinear = 1,
        kTCB = 2,      // Kochanek-Bartels: tension, continuity, bias
        kHermite = 3,  // stored tangent in in_x
        kHermite2 = 4, // the same interpolation under a second code
        kBezier = 5,   // handles in_x/in_y before and out_x/out_y after the knot
        kStep = 6,     // holds the previous knot's value
    };

    nCurvePoint() = default;
    nCurvePoint(float time_, float value_, int32_t kind_ = kLinear) { Set(time_, value_, kind_); }
    // Time, value and kind; every other field 0. (A knot is copied whole by
    // assignment: kind and the nine floats are all it holds.)
    void Set(float time_, float value_, int32_t kind_);

    int32_t kind = kLinear;
    float time = 0.0f;
    float value = 0.0f;
    float tension = 0.0f;
    float continuity = 0.0f;
    float bias = 0.0f;
    // Bezier: the handle before the knot; kinds 3 and 4 keep the knot's
    // tangent in in_x, and in_y is the outgoing tangent of a non-Bezier knot
    // that starts a Bezier segment.
    float in_x = 0.0f;
    float in_y = 0.0f;
    // Bezier: the handle after the knot.
    float out_x = 0.0f;
    float out_y = 0.0f;
};

// The knots of a curve. Evaluation reads them by index without the bounds
// check of nArrayList::Get: the curve checks its indices itself.
class nCurveKnotList : public nArrayList {
public:
    explicit nCurveKnotList(uint32_t capacity) : nArrayList(capacity) {}
    nCurvePoint* At(uint32_t index) const {
        return static_cast<nCurvePoint*>(static_cast<nArrayEntry*>(SlotAt(index)));
    }
};

class nCurve {
public:
    static constexpr uint32_t kInitialCapacity = 64;

    nCurve();
    // The bytes the curve holds: its record and its knots.
    virtual size_t GetMemorySize() const;
    virtual ~nCurve();
    nCurve(const nCurve&) = delete;
    nCurve& operator=(const nCurve&) = delete;

    // The value at t with a loop mode and a range (kCurveRangeFirst and
    // kCurveRangeLast stand for the first and last knot). No knots give the
    // default value, one knot its value. Allocates nothing; sequential times
    // find their segment in constant time from the one found before.
    void Evaluate(float t, float* out, int32_t mode = kLoopConstant, float start = kCurveRangeFirst,
                  float end = kCurveRangeLast) {
        // Most frames of a playing motion land inside the linear segment of
        // the frame before, and inside the range: that case is inline and
        // reads nothing but the curve's own record.
        if (m_segment_linear && m_segment_t0 < t && t < m_segment_t1 &&
            (start == kCurveRangeFirst || t >= start) && (end == kCurveRangeLast || t <= end) &&
            out) {
            const float u = (t - m_segment_t0) / (m_segment_t1 - m_segment_t0);
            *out = m_segment_v0 + (m_segment_v1 - m_segment_v0) * u;
            return;
        }
        EvaluateSegment(t, out, mode, start, end);
    }

    uint32_t GetKnotCount() const { return m_knots.GetCount(); }
    // Null past the end. Knots change only through the curve (SetKnot,
    // AddKnot, RemoveKnot), which keeps what it caches for evaluation true.
    const nCurvePoint* GetKnot(uint32_t index) const {
        return index < m_knots.GetCount() ? m_knots.At(index) : nullptr;
    }
    // Inserts after the knots of equal or smaller time. The curve owns the
    // knot either way: one that cannot be stored is deleted.
    bool AddKnot(nCurvePoint* knot);
    // Removes and deletes a knot of this curve.
    void RemoveKnot(const nCurvePoint* knot);
    // Deletes every knot.
    void Clear();
    // Clear, then n default knots; false when they cannot be stored.
    bool SetKnotCount(uint32_t n);
    // Copies a knot's kind and floats into the knot at index; null past the
    // end.
    const nCurvePoint* SetKnot(uint32_t index, const nCurvePoint& source);
    // Puts the knots in time order when they are not.
    void SortKnots();

    // The last knot's time; 0 without knots.
    float GetEndTime() const;
    // First and last knot time; (0, 0) without knots.
    void GetTimeRange(float* start, float* end) const;
    // Smallest and largest knot value; (0, 0) without knots.
    void GetValueRange(float* low, float* high) const;
    // Forward: the first index whose time is greater than t; backward: the
    // last index whose time is less than t; -1 when none.
    int32_t FindKnotIndex(float t, bool forward) const;
    // The first index whose time is within tolerance of t, or -1.
    int32_t FindKnotNear(float t, float tolerance) const;
    // Drops the middle knots of triples that lie within tolerance of the
    // straight line through their neighbours; returns how many went.
    int32_t Optimize(float tolerance);

    // <Curve>: knots as a little-endian block ("BinaryKnot") or as text
    // ("Knot" container with "Knot" and "KnotEx" entries), and the
    // "PostBehavior" loop mode. Knots stay in document order.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    // A new <Curve> holding the knots as one block; null when it cannot be
    // made.
    nMetaTag* SaveToTag(nMetaFile* document) const;

    // The loop mode read from "PostBehavior"; Evaluate does not use it.
    int32_t GetPostBehavior() const { return m_post_behavior; }
    void SetPostBehavior(int32_t mode) { m_post_behavior = mode; }
    float GetDefaultValue() const { return m_default_value; }
    void SetDefaultValue(float value) { m_default_value = value; }
    int32_t GetCachedIndex() const { return m_cached_index; }

private:
    // Evaluate beyond the inline case: wrapping, searching, every kind.
    void EvaluateSegment(float t, float* out, int32_t mode, float start, float end);
    // Forgets the copy of the last segment (every change of the knots does).
    void ForgetSegment() { m_segment_linear = false; }

    // The last segment found, copied when it is linear: first in the record,
    // where the inline case finds it without touching the knot list.
    bool m_segment_linear = false;
    float m_segment_t0 = 0.0f;
    float m_segment_v0 = 0.0f;
    float m_segment_t1 = 0.0f;
    float m_segment_v1 = 0.0f;
    nCurveKnotList m_knots;
    int32_t m_post_behavior = kLoopConstant;
    float m_default_value = 0.0f;
    int32_t m_cached_index = -1;
};
