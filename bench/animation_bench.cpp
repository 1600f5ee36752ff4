// Motion channels evaluated per frame: 10,000 linear channels of 16 knots at
// a clock that advances by 1/60 s, through the curves (alone, and through
// animation players blending into targets) against a plain loop of our own
// doing the same cached segment search and linear interpolation over sorted
// arrays. Run side by side: the figure that matters is the time per channel
// relative to the plain loop.
#include "../tests/support/log_capture.h"
#include "scene/animation.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kChannels = 10000;
constexpr int kKnots = 16;
constexpr int kChannelsPerMotion = 9;
constexpr float kFrame = 1.0f / 60.0f;

// Knot i of channel c: time i + a small per-channel shift, a value from a
// cheap hash, so that channels do not all share one segment pattern.
float KnotTime(int c, int i) { return static_cast<float>(i) + 0.001f * static_cast<float>(c % 97); }
float KnotValue(int c, int i) { return static_cast<float>((c * 7919 + i * 104729) % 1000) * 0.01f; }

// The clock of a frame, kept inside the knots' span so every frame
// interpolates.
float FrameTime(int64_t frame) {
    return static_cast<float>(frame % static_cast<int64_t>(14.0f / kFrame)) * kFrame + 0.5f;
}

void Fill(nCurve& curve, int c) {
    curve.SetKnotCount(kKnots);
    for (int i = 0; i < kKnots; ++i)
        curve.SetKnot(static_cast<uint32_t>(i), nCurvePoint(KnotTime(c, i), KnotValue(c, i)));
}

void SetCounters(benchmark::State& state) {
    state.counters["per_channel"] = benchmark::Counter(
        kChannels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CurveChannels(benchmark::State& state) {
    std::vector<std::unique_ptr<nMotionChannel>> channels;
    for (int c = 0; c < kChannels; ++c) {
        channels.push_back(std::make_unique<nMotionChannel>(kChannelPositionX));
        Fill(*channels.back(), c);
    }
    std::vector<float> out(kChannels);
    int64_t frame = 0;
    for (auto _ : state) {
        const float t = FrameTime(frame++);
        for (int c = 0; c < kChannels; ++c)
            channels[static_cast<size_t>(c)]->Evaluate(t, &out[static_cast<size_t>(c)]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}
BENCHMARK(BM_CurveChannels);

// The peer: sorted arrays, a cached index per channel, clamping to the ends.
void BM_PlainLoop(benchmark::State& state) {
    std::vector<float> times(static_cast<size_t>(kChannels) * kKnots);
    std::vector<float> values(times.size());
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kKnots; ++i) {
            times[static_cast<size_t>(c * kKnots + i)] = KnotTime(c, i);
            values[static_cast<size_t>(c * kKnots + i)] = KnotValue(c, i);
        }
    std::vector<int> cached(kChannels, 0);
    std::vector<float> out(kChannels);
    int64_t frame = 0;
    for (auto _ : state) {
        const float t = FrameTime(frame++);
        for (int c = 0; c < kChannels; ++c) {
            const float* ts = &times[static_cast<size_t>(c * kKnots)];
            const float* vs = &values[static_cast<size_t>(c * kKnots)];
            float tc = t < ts[0] ? ts[0] : (t > ts[kKnots - 1] ? ts[kKnots - 1] : t);
            int i = cached[static_cast<size_t>(c)];
            if (ts[i] > tc) i = 0;
            while (i < kKnots - 2 && ts[i + 1] < tc) ++i;
            cached[static_cast<size_t>(c)] = i;
            const float u = (tc - ts[i]) / (ts[i + 1] - ts[i]);
            out[static_cast<size_t>(c)] = vs[i] + (vs[i + 1] - vs[i]) * u;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}
BENCHMARK(BM_PlainLoop);

// A target with the nine transform channels as plain values.
class Target : public nAnimationPlayer {
public:
    bool GetChannel(int32_t id, float* value) override {
        if (id < 1 || id > 9) return false;
        *value = channels[id];
        return true;
    }
    bool SetChannel(int32_t id, float value) override {
        if (id < 1 || id > 9) return false;
        channels[id] = value;
        return true;
    }
    float channels[10] = {};
};

// The same channels as motions of nine transform channels played by
// players, each blending its one source into its target every frame.
void BM_PlayerChannels(benchmark::State& state) {
    nQuietLog quiet;
    constexpr int kTargets = (kChannels + kChannelsPerMotion - 1) / kChannelsPerMotion;
    std::vector<std::unique_ptr<Target>> targets;
    int c = 0;
    for (int p = 0; p < kTargets; ++p) {
        targets.push_back(std::make_unique<Target>());
        auto* motion = new nMotion("m");
        for (int k = 0; k < kChannelsPerMotion && c < kChannels; ++k, ++c)
            Fill(*motion->AddChannel(kChannelPositionX + k), c);
        targets.back()->AddMotion(motion);
        targets.back()->PlayMotion(motion, nullptr, 0.0f, false, 1.0f);
    }
    int64_t frame = 0;
    for (auto _ : state) {
        // The clocks follow the other runs' frames, wrapping with them.
        const float t = FrameTime(frame++);
        for (auto& target : targets) {
            target->GetSourceList().SetClock(t);
            target->Evaluate(0.0f);
        }
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}
BENCHMARK(BM_PlayerChannels);

} // namespace
