#include "scene/curve.h"
#include "scene_test_support.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct KnotInit {
    float time;
    float value;
    int32_t kind = nCurvePoint::kLinear;
};

void Fill(nCurve& curve, std::initializer_list<KnotInit> knots) {
    ASSERT_TRUE(curve.SetKnotCount(static_cast<uint32_t>(knots.size())));
    uint32_t i = 0;
    for (const KnotInit& k : knots) curve.SetKnot(i++, nCurvePoint(k.time, k.value, k.kind));
}

float At(nCurve& curve, float t, int32_t mode = kLoopConstant, float start = kCurveRangeFirst,
         float end = kCurveRangeLast) {
    float out = -12345.0f;
    curve.Evaluate(t, &out, mode, start, end);
    return out;
}

TEST(Curve, LoopModesOfALinearRamp) {
    nCurve curve;
    Fill(curve, {{0, 0}, {1, 10}});
    const struct {
        float t;
        int32_t mode;
        float expected;
    } kCases[] = {
        {0.25f, kLoopConstant, 2.5f},
        {2.0f, kLoopConstant, 10.0f},
        {-1.0f, kLoopConstant, 0.0f},
        {2.0f, kLoopReset, 0.0f},
        {-1.0f, kLoopReset, 0.0f},
        {1.0f, kLoopReset, 10.0f},
        {2.0f, kLoopRepeat, 0.0f},
        {1.25f, kLoopRepeat, 2.5f},
        {-0.25f, kLoopRepeat, 7.5f},
        {1.0f, kLoopRepeat, 10.0f},
        {1.25f, kLoopOscillate, 7.5f},
        {2.25f, kLoopOscillate, 2.5f},
        {-0.25f, kLoopOscillate, 2.5f},
        {1.5f, kLoopOffsetRepeat, 15.0f},
        {-0.25f, kLoopOffsetRepeat, -2.5f},
        {2.0f, kLoopOffsetRepeat, 20.0f},
        {3.5f, kLoopOffsetRepeat, 35.0f},
        {2.0f, 7, 10.0f},
        {-3.0f, -1, 0.0f},
    };
    for (const auto& c : kCases) {
        EXPECT_NEAR(At(curve, c.t, c.mode), c.expected, 1e-5f) << "t " << c.t << " mode " << c.mode;
        nCurve fresh;
        Fill(fresh, {{0, 0}, {1, 10}});
        EXPECT_NEAR(At(fresh, c.t, c.mode), c.expected, 1e-5f) << "uncached, t " << c.t;
    }
}

TEST(Curve, RangesInsideTheKnots) {
    nCurve curve;
    Fill(curve, {{0, 0}, {1, 10}});
    const struct {
        float t, start, end;
        int32_t mode;
        float expected;
    } kCases[] = {
        {1.0f, 0.5f, 0.75f, kLoopRepeat, 5.0f},
        {0.8f, 0.5f, 0.75f, kLoopRepeat, 5.5f},
        {0.9f, 0.5f, 0.75f, kLoopConstant, 7.5f},
        {0.1f, 0.5f, 0.75f, kLoopConstant, 5.0f},
        {0.9f, 0.5f, 0.75f, kLoopReset, 0.0f},
        // Ends beyond the knots are clamped to them.
        {5.0f, -3.0f, 9.0f, kLoopConstant, 10.0f},
        // An empty range holds its one time.
        {0.9f, 0.5f, 0.5f, kLoopRepeat, 5.0f},
    };
    for (const auto& c : kCases)
        EXPECT_NEAR(At(curve, c.t, c.mode, c.start, c.end), c.expected, 1e-5f)
            << c.t << " [" << c.start << ", " << c.end << "] mode " << c.mode;
}

TEST(Curve, CrossedRangeAndOddTimesNeitherHangNorLeaveTheKnots) {
    nCurve curve;
    Fill(curve, {{0, 0}, {1, 10}, {2, 0}});
    for (int32_t mode = -1; mode <= 5; ++mode)
        for (float t : {-1e30f, -2.0f, 0.6f, 1.5f, 3.0f, 1e30f, kNaN, kInf, -kInf}) {
            const float v = At(curve, t, mode, 0.75f, 0.5f);
            EXPECT_TRUE(v == 0.0f || (v >= 0.0f && v <= 10.0f)) << t << " mode " << mode;
            const float w = At(curve, t, mode);
            EXPECT_TRUE(w >= 0.0f && w <= 10.0f) << t << " mode " << mode << " gives " << w;
        }
    // A time that is not a number is taken as the range start.
    EXPECT_EQ(At(curve, kNaN), 0.0f);
    EXPECT_EQ(At(curve, kNaN, kLoopConstant, 1.0f, 2.0f), 10.0f);
}

TEST(Curve, KnotTimesGiveKnotValuesWhateverTheKinds) {
    for (int32_t kind = 0; kind <= 7; ++kind) {
        nCurve curve;
        Fill(curve, {{0, 1, kind}, {1, 4, kind}, {3, -2, kind}, {4, 8, kind}});
        for (float t : {0.0f, 1.0f, 3.0f, 4.0f, 1.0f, 0.0f}) {
            const float expected = t == 0 ? 1 : t == 1 ? 4 : t == 3 ? -2 : 8;
            EXPECT_EQ(At(curve, t), expected) << "kind " << kind << " t " << t;
        }
        // Plus the offset of each whole cycle.
        EXPECT_EQ(At(curve, 5.0f, kLoopOffsetRepeat), 4.0f + 7.0f) << kind;
    }
}

TEST(Curve, SegmentKinds) {
    const float third = 1.0f / 3.0f;
    const struct {
        const char* what;
        nCurvePoint s;
        nCurvePoint e;
        float t;
        float expected;
    } kCases[] = {
        {"step holds the start", {0, 2, 1}, {1, 10, nCurvePoint::kStep}, 0.99f, 2.0f},
        {"kind 0 gives no value", {0, 2, 1}, {1, 10, nCurvePoint::kNone}, 0.5f, 0.0f},
        {"unknown kind gives no value", {0, 2, 1}, {1, 10, 9}, 0.5f, 0.0f},
        {"linear", {0, 2, 1}, {1, 10, 1}, 0.25f, 4.0f},
        {"tcb, full tension: smoothstep", {0, 0, 1}, {1, 10, nCurvePoint::kTCB}, 0.25f, 1.5625f},
        {"bezier on its chord", {0, 0, 1}, {1, 10, nCurvePoint::kBezier}, 0.3f, 3.0f},
    };
    for (auto c : kCases) {
        if (c.e.kind == nCurvePoint::kTCB) c.s.tension = c.e.tension = 1.0f;
        if (c.e.kind == nCurvePoint::kBezier) {
            // Handles on the straight line from (0, 0) to (1, 10).
            c.s.in_y = 10.0f;
            c.e.in_x = -third;
            c.e.in_y = -10.0f * third;
        }
        nCurve curve;
        curve.SetKnotCount(2);
        curve.SetKnot(0, c.s);
        curve.SetKnot(1, c.e);
        EXPECT_NEAR(At(curve, c.t), c.expected, 2e-3f) << c.what;
    }
}

TEST(Curve, HermiteTangents) {
    // Kochanek-Bartels with zero parameters over (0,0) (1,10) (2,0): the
    // start has only its outgoing span, the end's tangent averages its two.
    nCurve tcb;
    Fill(tcb, {{0, 0, 1}, {1, 10, nCurvePoint::kTCB}, {2, 0, nCurvePoint::kTCB}});
    EXPECT_NEAR(At(tcb, 0.5f), 6.25f, 1e-5f);
    EXPECT_NEAR(At(tcb, 1.5f), 6.25f, 1e-5f);

    // Tension, continuity and bias of each end, over (0,0) (1,4) (2,10)
    // (3,12): the values at 1.25 and 1.5 of the middle segment.
    const struct {
        const char* what;
        float s[3]; // tension, continuity, bias of the knot at 1
        float e[3]; // and of the knot at 2
        float at_quarter;
        float at_half;
    } kParameters[] = {
        {"none", {0, 0, 0}, {0, 0, 0}, 5.453125f, 7.125f},
        {"tension", {0.5f, 0, 0}, {0.5f, 0, 0}, 5.1953125f, 7.0625f},
        {"continuity", {0, 0.5f, 0}, {0, 0.5f, 0}, 5.4296875f, 7.1875f},
        {"negative continuity", {0, -0.5f, 0}, {0, -0.5f, 0}, 5.4765625f, 7.0625f},
        {"bias", {0, 0, 0.5f}, {0, 0, 0.5f}, 5.3359375f, 6.9375f},
        {"negative bias", {0, 0, -0.5f}, {0, 0, -0.5f}, 5.5703125f, 7.3125f},
        {"start only", {0.25f, -0.5f, 0.5f}, {0, 0, 0}, 5.1455078125f, 6.8515625f},
        {"end only", {0, 0, 0}, {0.25f, -0.5f, 0.5f}, 5.39453125f, 6.96875f},
    };
    for (const auto& c : kParameters) {
        nCurve curve;
        Fill(curve, {{0, 0, nCurvePoint::kTCB},
                     {1, 4, nCurvePoint::kTCB},
                     {2, 10, nCurvePoint::kTCB},
                     {3, 12, nCurvePoint::kTCB}});
        nCurvePoint s = *curve.GetKnot(1), e = *curve.GetKnot(2);
        s.tension = c.s[0], s.continuity = c.s[1], s.bias = c.s[2];
        e.tension = c.e[0], e.continuity = c.e[1], e.bias = c.e[2];
        curve.SetKnot(1, s);
        curve.SetKnot(2, e);
        EXPECT_NEAR(At(curve, 1.25f), c.at_quarter, 1e-5f) << c.what;
        EXPECT_NEAR(At(curve, 1.5f), c.at_half, 1e-5f) << c.what;
    }
    // Without neighbours each end has only the segment's own span.
    nCurvePoint first(0, 0, nCurvePoint::kTCB), last(1, 10, nCurvePoint::kTCB);
    first.continuity = 0.5f;
    last.bias = 0.5f;
    nCurve ends;
    ends.SetKnotCount(2);
    ends.SetKnot(0, first);
    ends.SetKnot(1, last);
    EXPECT_NEAR(At(ends, 0.25f), 1.5625f, 1e-5f);
    EXPECT_NEAR(At(ends, 0.5f), 3.75f, 1e-5f);

    // Stored tangents: kinds 3 and 4 take in_x of both ends.
    for (int32_t kind : {nCurvePoint::kHermite, nCurvePoint::kHermite2}) {
        nCurve curve;
        nCurvePoint s(0, 0, 1), e(1, 10, kind);
        s.in_x = 20.0f;
        curve.SetKnotCount(2);
        curve.SetKnot(0, s);
        curve.SetKnot(1, e);
        EXPECT_NEAR(At(curve, 0.5f), 7.5f, 1e-5f) << kind;
    }

    // A Bezier start knot uses its own out handle.
    nCurve bezier;
    nCurvePoint s(0, 0, nCurvePoint::kBezier), e(1, 10, nCurvePoint::kBezier);
    s.out_x = 1.0f / 3.0f;
    s.out_y = 10.0f / 3.0f;
    e.in_x = -1.0f / 3.0f;
    e.in_y = -10.0f / 3.0f;
    bezier.SetKnotCount(2);
    bezier.SetKnot(0, s);
    bezier.SetKnot(1, e);
    for (float t : {0.1f, 0.5f, 0.77f}) EXPECT_NEAR(At(bezier, t), 10.0f * t, 2e-3f) << t;
}

TEST(Curve, CachedSearchAgreesWithAFreshSearchBothWays) {
    nCurve cached;
    Fill(cached, {{0, 0}, {0.5f, 3}, {1, -1}, {1.5f, 4}, {2, 2}, {3, 9}, {3.5f, 5}, {4, 0}});
    std::vector<float> times;
    for (float t = -0.5f; t <= 4.5f; t += 0.0625f) times.push_back(t);
    for (float t = 4.5f; t >= -0.5f; t -= 0.1875f) times.push_back(t);
    times.insert(times.end(), {0.2f, 3.9f, 0.7f, 3.0f, 1.5f});
    for (float t : times) {
        nCurve fresh;
        Fill(fresh, {{0, 0}, {0.5f, 3}, {1, -1}, {1.5f, 4}, {2, 2}, {3, 9}, {3.5f, 5}, {4, 0}});
        EXPECT_EQ(At(cached, t), At(fresh, t)) << t;
        EXPECT_GE(cached.GetCachedIndex(), 0);
        EXPECT_LE(cached.GetCachedIndex(), 6);
    }
}

// Out-of-order and NaN times are kept as read; the search must still stay on
// the knots (the address sanitizer watches the reads).
TEST(Curve, UnsortedAndNaNKnotsStayInsideTheKnots) {
    const std::vector<std::vector<float>> kTimes = {
        {0, 3, 1, 2, 0.5f}, {4, 3, 2, 1, 0}, {0, kNaN, 1, kNaN}, {kNaN, kNaN}, {2, 2, 2, 1}};
    for (const auto& times : kTimes) {
        nCurve curve;
        ASSERT_TRUE(curve.SetKnotCount(static_cast<uint32_t>(times.size())));
        for (uint32_t i = 0; i < times.size(); ++i)
            curve.SetKnot(i, nCurvePoint(times[i], static_cast<float>(i), 1 + i % 6));
        for (int32_t mode = 0; mode <= 4; ++mode)
            for (float t = -1.0f; t <= 5.0f; t += 0.125f) {
                float out;
                curve.Evaluate(t, &out, mode);
                const int32_t c = curve.GetCachedIndex();
                EXPECT_TRUE(c >= -1 && c <= static_cast<int32_t>(times.size()) - 2) << c;
            }
    }
}

TEST(Curve, NoKnotOrOneKnot) {
    nCurve curve;
    EXPECT_EQ(At(curve, 3.0f), 0.0f);
    curve.SetDefaultValue(1.0f);
    EXPECT_EQ(At(curve, 3.0f, kLoopReset), 1.0f);
    curve.AddKnot(new nCurvePoint(2.0f, 7.0f, nCurvePoint::kStep));
    for (int32_t mode = 0; mode <= 4; ++mode) EXPECT_EQ(At(curve, -9.0f, mode), 7.0f) << mode;
}

TEST(Curve, KnotListOperations) {
    nCurve curve;
    EXPECT_TRUE(curve.AddKnot(new nCurvePoint(1.0f, 1.0f)));
    EXPECT_TRUE(curve.AddKnot(new nCurvePoint(0.0f, 2.0f)));
    EXPECT_TRUE(curve.AddKnot(new nCurvePoint(1.0f, 3.0f)));
    EXPECT_TRUE(curve.AddKnot(new nCurvePoint(0.5f, 4.0f)));
    const float values[] = {2, 4, 1, 3};
    ASSERT_EQ(curve.GetKnotCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(curve.GetKnot(i)->value, values[i]) << i;
    EXPECT_EQ(curve.GetKnot(4), nullptr);
    EXPECT_EQ(curve.SetKnot(4, nCurvePoint()), nullptr);

    float a, b;
    curve.GetTimeRange(&a, &b);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 1.0f);
    curve.GetValueRange(&a, &b);
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 4.0f);
    EXPECT_EQ(curve.GetEndTime(), 1.0f);
    EXPECT_EQ(curve.FindKnotIndex(0.5f, true), 2);
    EXPECT_EQ(curve.FindKnotIndex(0.5f, false), 0);
    EXPECT_EQ(curve.FindKnotIndex(1.0f, true), -1);
    EXPECT_EQ(curve.FindKnotIndex(0.0f, false), -1);
    EXPECT_EQ(curve.FindKnotNear(0.45f, 0.1f), 1);
    EXPECT_EQ(curve.FindKnotNear(0.3f, 0.1f), -1);

    At(curve, 0.75f);
    EXPECT_EQ(curve.GetCachedIndex(), 1);
    curve.RemoveKnot(curve.GetKnot(1));
    EXPECT_EQ(curve.GetCachedIndex(), -1);
    EXPECT_EQ(curve.GetKnotCount(), 3u);

    // An emptied list takes knots again.
    curve.Clear();
    EXPECT_EQ(curve.GetKnotCount(), 0u);
    EXPECT_TRUE(curve.AddKnot(new nCurvePoint(2.0f, 5.0f)));
    EXPECT_TRUE(curve.AddKnot(new nCurvePoint(1.0f, 6.0f)));
    EXPECT_EQ(curve.GetKnot(0)->value, 6.0f);
    EXPECT_FALSE(curve.AddKnot(nullptr));

    curve.SetKnotCount(3);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(curve.GetKnot(i)->kind, nCurvePoint::kLinear);
        EXPECT_EQ(curve.GetKnot(i)->time, 0.0f);
    }
}

TEST(Curve, SortKnotsOrdersOnlyWhenNeeded) {
    nCurve curve;
    Fill(curve, {{2, 20, 6}, {0, 0, 2}, {1, 10, 5}});
    At(curve, 0.5f);
    curve.SortKnots();
    EXPECT_EQ(curve.GetCachedIndex(), -1);
    const struct {
        float time, value;
        int32_t kind;
    } kSorted[] = {{0, 0, 2}, {1, 10, 5}, {2, 20, 6}};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(curve.GetKnot(i)->time, kSorted[i].time);
        EXPECT_EQ(curve.GetKnot(i)->value, kSorted[i].value);
        EXPECT_EQ(curve.GetKnot(i)->kind, kSorted[i].kind);
    }
    At(curve, 0.5f);
    curve.SortKnots();
    EXPECT_EQ(curve.GetCachedIndex(), 0) << "a sorted curve is left alone";
}

TEST(Curve, OptimizeDropsMiddleKnotsOnTheLine) {
    const struct {
        std::vector<float> values; // at times 0, 1, 2, ...
        float tolerance;
        std::vector<float> kept_times;
    } kCases[] = {
        {{0, 1}, 0.1f, {0, 1}},
        {{0, 1, 2}, 0.1f, {0, 2}},
        {{0, 1, 2, 3}, 0.1f, {0, 2, 3}},
        {{0, 1, 2, 3, 4}, 0.1f, {0, 2, 4}},
        {{0, 1, 2, 3, 4, 5}, 0.1f, {0, 2, 4, 5}},
        {{0, 5, 2, 3, 4}, 0.1f, {0, 1, 2, 4}},
        {{0, 1.05f, 2, 3.2f, 4}, 0.1f, {0, 2, 3, 4}},
        {{0, 1.05f, 2, 3.2f, 4}, 0.5f, {0, 2, 4}},
    };
    for (const auto& c : kCases) {
        nCurve curve;
        curve.SetKnotCount(static_cast<uint32_t>(c.values.size()));
        for (uint32_t i = 0; i < c.values.size(); ++i) {
            nCurvePoint k(static_cast<float>(i), c.values[i], nCurvePoint::kBezier);
            k.out_y = static_cast<float>(i);
            curve.SetKnot(i, k);
        }
        const int32_t removed = curve.Optimize(c.tolerance);
        EXPECT_EQ(removed, static_cast<int32_t>(c.values.size() - c.kept_times.size()));
        ASSERT_EQ(curve.GetKnotCount(), c.kept_times.size());
        for (uint32_t i = 0; i < c.kept_times.size(); ++i) {
            const nCurvePoint* k = curve.GetKnot(i);
            EXPECT_EQ(k->time, c.kept_times[i]);
            EXPECT_EQ(k->value, c.values[static_cast<size_t>(c.kept_times[i])]);
            EXPECT_EQ(k->kind, nCurvePoint::kBezier) << "the whole knot is kept";
            EXPECT_EQ(k->out_y, c.kept_times[i]);
        }
    }
    nCurve empty;
    EXPECT_EQ(empty.Optimize(1.0f), 0);
}

TEST(Curve, WrapLoopTimeCountsCycles) {
    const struct {
        float t, start, end, wrapped, cycles;
    } kCases[] = {
        {2.0f, 0, 1, 0.0f, 2},   {1.25f, 0, 1, 0.25f, 1}, {-0.25f, 0, 1, 0.75f, -1},
        {-2.5f, 0, 1, 0.5f, -3}, {7.0f, 2, 4, 3.0f, 2},   {1.0f, 3, 3, 3.0f, 0},
        {0.5f, 0, 1, 0.5f, 0},
    };
    for (const auto& c : kCases) {
        float cycles = -99.0f;
        EXPECT_NEAR(WrapLoopTime(c.t, c.start, c.end, &cycles), c.wrapped, 1e-6f) << c.t;
        EXPECT_EQ(cycles, c.cycles) << c.t;
    }
    float cycles;
    EXPECT_TRUE(std::isfinite(WrapLoopTime(3e38f, 0, 1e-30f, &cycles))) << "no integer overflow";
}

} // namespace
