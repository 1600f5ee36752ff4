// Curves: knots, evaluation and knot reduction.
#include "scene/curve.h"

#include "foundation/bounds.h"
#include "foundation/log.h"
#include "keyframes.h"

#include <cmath>
#include <memory>
#include <new>

namespace {

constexpr float kBezierPrecision = 0.0001f;

// Hermite blend of two values and their tangents.
float Hermite(float u, float v0, float v1, float t0, float t1) {
    const float u2 = u * u;
    const float u3 = u2 * u;
    const float h01 = 3.0f * u2 - 2.0f * u3;
    const float h00 = 1.0f - h01;
    const float h10 = u3 - 2.0f * u2 + u;
    const float h11 = u3 - u2;
    return h00 * v0 + h01 * v1 + h10 * t0 + h11 * t1;
}

// The segment s-e with its neighbours p (before s) and q (after e), either
// of which may be missing.
struct Segment {
    const nCurvePoint* p;
    const nCurvePoint& s;
    const nCurvePoint& e;
    const nCurvePoint* q;
};

void Tangents(const Segment& g, float* t0, float* t1) {
    const nCurvePoint& s = g.s;
    const nCurvePoint& e = g.e;
    const float dt = e.time - s.time;
    if (e.kind == nCurvePoint::kTCB) {
        const float ts = 1.0f - s.tension;
        const float te = 1.0f - e.tension;
        const float span = e.value - s.value;
        *t0 = ts * (1.0f - s.continuity) * (1.0f - s.bias) * span;
        if (g.p) {
            *t0 += ts * (1.0f + s.continuity) * (1.0f + s.bias) * (s.value - g.p->value);
            *t0 *= dt / (e.time - g.p->time);
        }
        *t1 = te * (1.0f - e.continuity) * (1.0f + e.bias) * span;
        if (g.q) {
            *t1 += te * (1.0f + e.continuity) * (1.0f - e.bias) * (g.q->value - e.value);
            *t1 *= dt / (g.q->time - s.time);
        }
        return;
    }
    *t0 = s.in_x;
    if (g.p) *t0 *= dt / (e.time - g.p->time);
    *t1 = e.in_x;
    if (g.q) *t1 *= dt / (g.q->time - s.time);
}

float Bezier(const nCurvePoint& s, const nCurvePoint& e, float t) {
    const float p0x = s.time, p0y = s.value;
    const float p3x = e.time, p3y = e.value;
    const float p2x = e.time + e.in_x, p2y = e.value + e.in_y;
    float p1x, p1y;
    if (s.kind == nCurvePoint::kBezier) {
        p1x = s.time + s.out_x;
        p1y = s.value + s.out_y;
    } else {
        p1x = s.time + (e.time - s.time) / 3.0f;
        p1y = s.value + s.in_y / 3.0f;
    }
    const auto cubic = [](float v, float a, float b, float c, float d) {
        const float k1 = 3.0f * (b - a);
        const float k2 = 3.0f * (c - b) - k1;
        const float k3 = d - 3.0f * c + 3.0f * b - a;
        return a + k1 * v + k2 * v * v + k3 * v * v * v;
    };
    // Bisection on the time coordinate: at most about 14 halvings.
    float lower = 0.0f;
    float upper = 1.0f;
    float v = 0.5f;
    for (;;) {
        const float x = cubic(v, p0x, p1x, p2x, p3x);
        if (upper - lower <= kBezierPrecision || std::fabs(t - x) <= kBezierPrecision) break;
        if (t < x)
            upper = v;
        else
            lower = v;
        v = 0.5f * (lower + upper);
    }
    return cubic(v, p0y, p1y, p2y, p3y);
}

} // namespace

float WrapLoopTime(float t, float start, float end, float* cycles) {
    const float length = end - start;
    if (length == 0.0f) {
        if (cycles) *cycles = 0.0f;
        return start;
    }
    const float d = t - start;
    const float w = d >= 0.0f ? start + d - length * std::floor(d / length)
                              : end + d - length * std::ceil(d / length);
    if (cycles) {
        const float periods = (w - t) / length;
        *cycles = -std::trunc(t < w ? periods + 0.5f : periods - 0.5f);
    }
    return Clamp(w, start, end);
}

// ---------------------------------------------------------------------------
// Knots

void nCurvePoint::Set(float time_, float value_, int32_t kind_) {
    kind = kind_;
    time = time_;
    value = value_;
    tension = continuity = bias = 0.0f;
    in_x = in_y = out_x = out_y = 0.0f;
}

nCurve::nCurve() : m_knots(kInitialCapacity) {}

nCurve::~nCurve() { Clear(); }

size_t nCurve::GetMemorySize() const {
    return sizeof(nCurve) + m_knots.GetCount() * sizeof(nCurvePoint);
}

bool nCurve::AddKnot(nCurvePoint* knot) {
    if (!knot) return false;
    // A list emptied by Clear has no tables left, and doubling nothing gives
    // nothing: start it again at its initial size.
    if (m_knots.GetCapacity() == 0 && !m_knots.Resize(kInitialCapacity)) {
        delete knot;
        return false;
    }
    uint32_t index = 0;
    while (index < m_knots.GetCount() && !(m_knots.At(index)->time > knot->time)) ++index;
    ForgetSegment();
    if (!m_knots.InsertAt(index, knot)) {
        delete knot;
        return false;
    }
    return true;
}

void nCurve::RemoveKnot(const nCurvePoint* knot) {
    if (knot && m_knots.Remove(const_cast<nCurvePoint*>(knot), true)) {
        m_cached_index = -1;
        ForgetSegment();
    }
}

void nCurve::Clear() {
    m_knots.Clear(true);
    m_cached_index = -1;
    ForgetSegment();
}

bool nCurve::SetKnotCount(uint32_t n) {
    Clear();
    if (n && !m_knots.Resize(n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        auto* knot = new (std::nothrow) nCurvePoint();
        if (!knot) return false;
        if (!m_knots.Append(knot)) {
            delete knot;
            return false;
        }
    }
    return true;
}

const nCurvePoint* nCurve::SetKnot(uint32_t index, const nCurvePoint& source) {
    if (index >= m_knots.GetCount()) return nullptr;
    nCurvePoint* knot = m_knots.At(index);
    *knot = source;
    ForgetSegment();
    return knot;
}

void nCurve::SortKnots() {
    const uint32_t count = m_knots.GetCount();
    bool sorted = true;
    for (uint32_t i = 1; i < count && sorted; ++i)
        sorted = !(m_knots.At(i)->time < m_knots.At(i - 1)->time);
    if (sorted) return;
    std::unique_ptr<nFloatKeyPair[]> pairs(new (std::nothrow) nFloatKeyPair[count]);
    std::unique_ptr<nCurvePoint[]> copies(new (std::nothrow) nCurvePoint[count]);
    if (!pairs || !copies) return;
    for (uint32_t i = 0; i < count; ++i) {
        copies[i] = *m_knots.At(i);
        pairs[i] = {copies[i].time, static_cast<int32_t>(i)};
    }
    QuickSortKeyed(pairs.get(), 0, static_cast<int>(count) - 1);
    // The knots stay where they are and take the sorted contents, so the
    // list needs no new tables and cannot fail half way.
    for (uint32_t i = 0; i < count; ++i) *m_knots.At(i) = copies[pairs[i].value];
    m_cached_index = -1;
    ForgetSegment();
}

float nCurve::GetEndTime() const {
    const uint32_t count = m_knots.GetCount();
    return count ? m_knots.At(count - 1)->time : 0.0f;
}

void nCurve::GetTimeRange(float* start, float* end) const {
    const uint32_t count = m_knots.GetCount();
    if (start) *start = count ? m_knots.At(0)->time : 0.0f;
    if (end) *end = count ? m_knots.At(count - 1)->time : 0.0f;
}

void nCurve::GetValueRange(float* low, float* high) const {
    float lo = 0.0f, hi = 0.0f;
    for (uint32_t i = 0; i < m_knots.GetCount(); ++i) {
        const float v = m_knots.At(i)->value;
        if (i == 0 || v < lo) lo = v;
        if (i == 0 || v > hi) hi = v;
    }
    if (low) *low = lo;
    if (high) *high = hi;
}

int32_t nCurve::FindKnotIndex(float t, bool forward) const {
    const int32_t count = static_cast<int32_t>(m_knots.GetCount());
    if (forward) {
        for (int32_t i = 0; i < count; ++i)
            if (m_knots.At(i)->time > t) return i;
    } else {
        for (int32_t i = count - 1; i >= 0; --i)
            if (m_knots.At(i)->time < t) return i;
    }
    return -1;
}

int32_t nCurve::FindKnotNear(float t, float tolerance) const {
    const int32_t count = static_cast<int32_t>(m_knots.GetCount());
    for (int32_t i = 0; i < count; ++i)
        if (std::fabs(m_knots.At(i)->time - t) <= tolerance) return i;
    return -1;
}

void nCurve::EvaluateSegment(float t, float* out, int32_t mode, float start, float end) {
    if (!out) return;
    const int32_t count = static_cast<int32_t>(m_knots.GetCount());
    if (count == 0) {
        *out = m_default_value;
        return;
    }
    const nCurvePoint& first = *m_knots.At(0);
    if (count == 1) {
        *out = first.value;
        return;
    }
    const nCurvePoint& last = *m_knots.At(static_cast<uint32_t>(count - 1));
    const keyframes::Wrapped w = keyframes::Place(t, mode, first.time, last.time, start, end);
    if (w.reset) {
        *out = 0.0f;
        return;
    }
    t = w.t;
    // A curve that ends where it starts has no offset, even after a count of
    // cycles too large to be a number.
    float offset = 0.0f;
    const float rise = last.value - first.value;
    if (mode == kLoopOffsetRepeat && w.cycles != 0.0f && rise != 0.0f) offset = rise * w.cycles;

    const int32_t i = keyframes::FindSegment(count, m_cached_index, t, false, [this](int32_t k) {
        return m_knots.At(static_cast<uint32_t>(k))->time;
    });
    m_cached_index = i;
    const nCurvePoint* s = m_knots.At(static_cast<uint32_t>(i));
    const nCurvePoint* e = m_knots.At(static_cast<uint32_t>(i + 1));
    m_segment_linear = e->kind == nCurvePoint::kLinear;
    m_segment_t0 = s->time;
    m_segment_v0 = s->value;
    m_segment_t1 = e->time;
    m_segment_v1 = e->value;
    if (t == s->time) {
        *out = s->value + offset;
        return;
    }
    if (t == e->time) {
        *out = e->value + offset;
        return;
    }
    const float u = (t - s->time) / (e->time - s->time);
    switch (e->kind) {
    case nCurvePoint::kLinear: *out = s->value + (e->value - s->value) * u + offset; return;
    case nCurvePoint::kTCB:
    case nCurvePoint::kHermite:
    case nCurvePoint::kHermite2: {
        const Segment g{i > 0 ? m_knots.At(static_cast<uint32_t>(i - 1)) : nullptr, *s, *e,
                        i + 2 < count ? m_knots.At(static_cast<uint32_t>(i + 2)) : nullptr};
        float t0, t1;
        Tangents(g, &t0, &t1);
        *out = Hermite(u, s->value, e->value, t0, t1) + offset;
        return;
    }
    case nCurvePoint::kBezier: *out = Bezier(*s, *e, t) + offset; return;
    case nCurvePoint::kStep: *out = s->value + offset; return;
    default: *out = offset; return;
    }
}

int32_t nCurve::Optimize(float tolerance) {
    const uint32_t n = m_knots.GetCount();
    if (n == 0) return 0;
    std::unique_ptr<nCurvePoint[]> source(new (std::nothrow) nCurvePoint[n]);
    std::unique_ptr<nCurvePoint[]> kept(new (std::nothrow) nCurvePoint[n]);
    if (!source || !kept) {
        *g_log << "Not enough memory.\n";
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) source[i] = *m_knots.At(i);
    if (n < 3) return 0;

    uint32_t count = 0;
    const uint32_t triples = (n - 3) / 2 + 1;
    for (uint32_t k = 0; k < triples; ++k) {
        const nCurvePoint& a = source[2 * k];
        const nCurvePoint& b = source[2 * k + 1];
        const nCurvePoint& c = source[2 * k + 2];
        kept[count++] = a;
        const float h = (b.time - a.time) / (c.time - a.time);
        if (std::fabs(b.value - ((1.0f - h) * a.value + h * c.value)) > tolerance)
            kept[count++] = b;
    }
    if (2 * triples + 1 == n - 1) kept[count++] = source[n - 2];
    kept[count++] = source[n - 1];

    const int32_t removed = static_cast<int32_t>(n - count);
    if (removed == 0) return 0;
    if (!SetKnotCount(count)) {
        *g_log << "Failed to reallocate optimized array.\n";
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) SetKnot(i, kept[i]);
    return removed;
}
