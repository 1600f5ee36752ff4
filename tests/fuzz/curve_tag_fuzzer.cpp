// Curve tags from untrusted bytes: every root is read as a curve, evaluated
// across its whole range in every loop mode (the segment search must stay on
// the knots whatever their order), reduced, sorted, and written and read
// back, which must keep each knot's kind, time and value.
#include "scene/curve.h"
#include "scene_fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

using scenefuzz::Check;
using scenefuzz::SameBits;

constexpr uint32_t kMaxRoots = 16;
constexpr int kSteps = 48;

void Sweep(nCurve& curve, int32_t mode, float start, float end) {
    float first = 0.0f, last = 0.0f;
    curve.GetTimeRange(&first, &last);
    const float span = last - first;
    const int32_t count = static_cast<int32_t>(curve.GetKnotCount());
    for (int i = -kSteps / 4; i <= kSteps + kSteps / 4; ++i) {
        const float t = first + span * static_cast<float>(i) / kSteps;
        float out;
        curve.Evaluate(t, &out, mode, start, end);
        const int32_t c = curve.GetCachedIndex();
        Check(c >= -1 && c <= (count < 2 ? -1 : count - 2));
    }
    for (float t : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
        float out;
        curve.Evaluate(t, &out, mode, start, end);
    }
}

void Exercise(nMetaFile* document, const nMetaTag* root) {
    nCurve curve;
    if (!curve.LoadFromTag(document, root)) return;
    float first = 0.0f, last = 0.0f;
    curve.GetTimeRange(&first, &last);
    const float mid = 0.5f * (first + last);
    for (int32_t mode = -1; mode <= 5; ++mode) {
        Sweep(curve, mode, kCurveRangeFirst, kCurveRangeLast);
        Sweep(curve, mode, mid, last);
        Sweep(curve, mode, last, first);
    }

    std::unique_ptr<nMetaTag> saved(curve.SaveToTag(document));
    Check(saved != nullptr);
    nCurve copy;
    Check(copy.LoadFromTag(document, saved.get()));
    Check(copy.GetKnotCount() == curve.GetKnotCount());
    for (uint32_t i = 0; i < curve.GetKnotCount(); ++i) {
        const nCurvePoint& a = *curve.GetKnot(i);
        const nCurvePoint& b = *copy.GetKnot(i);
        Check(static_cast<uint8_t>(a.kind) == b.kind);
        Check(SameBits(a.time, b.time) && SameBits(a.value, b.value));
    }

    copy.Optimize(0.01f);
    copy.SortKnots();
    copy.AddKnot(new nCurvePoint(mid, 1.0f, nCurvePoint::kBezier));
    Sweep(copy, kLoopRepeat, kCurveRangeFirst, kCurveRangeLast);
    copy.Clear();
    Check(copy.AddKnot(new nCurvePoint(0.0f, 1.0f)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return scenefuzz::ForEachRoot(data, size, kMaxRoots, Exercise);
}
