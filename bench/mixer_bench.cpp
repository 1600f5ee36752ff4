// The software mixer's Mix against a plain loop of our own doing the same
// arithmetic on the same data: 64 stereo 44.1 kHz channels at pitch 1.3
// into one 48 kHz buffer of 4096 frames. "realtime" is seconds of sound
// mixed per second.
#include "../tests/support/log_capture.h"
#include "engine/sound.h"
#include "engine/vantor.h"
#include "mixer/smixmixer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kChannels = 64;
constexpr int kSampleFrames = 44100;
constexpr uint32_t kFrames = 4096;

std::vector<int16_t> Samples(int seed) {
    std::vector<int16_t> s(2 * kSampleFrames);
    for (int f = 0; f < kSampleFrames; ++f) {
        s[2 * f] = static_cast<int16_t>(8000 * std::sin(0.01 * (seed + 1) * f));
        s[2 * f + 1] = static_cast<int16_t>(8000 * std::cos(0.013 * (seed + 1) * f));
    }
    return s;
}

void SetCounters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames / 48000.0, benchmark::Counter::kIsRate);
}

void BM_Mix(benchmark::State& state) {
    nQuietLog quiet;
    nVantor engine;
    const char* wave = "mixer_bench.wav";
    nSMixMixer mixer(&engine, true);
    mixer.OpenWaveOutput(wave);
    mixer.Open();
    std::vector<std::unique_ptr<nSound>> sounds;
    for (int c = 0; c < kChannels; ++c) {
        auto sound = std::make_unique<nSound>(&engine);
        nSampleFormat format;
        format.rate = 44100;
        const std::vector<int16_t> s = Samples(c);
        std::memcpy(sound->AllocateSample(kSampleFrames, format), s.data(), s.size() * 2);
        mixer.SetChannelPitch(c, 1.3f);
        mixer.SetChannelGain(c, 0.25f);
        mixer.SetChannelLoopMode(c, LoopRepeat);
        mixer.StartChannel(c, sound.get());
        sounds.push_back(std::move(sound));
    }
    std::vector<int16_t> out(2 * kFrames);
    for (auto _ : state) {
        mixer.Mix(out.data(), kFrames * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
    mixer.Close();
    std::remove(wave);
}
BENCHMARK(BM_Mix);

// The same interpolation, volumes, loop wrap and saturation, written as
// directly as it goes.
void BM_PlainLoop(benchmark::State& state) {
    std::vector<std::vector<int16_t>> samples;
    for (int c = 0; c < kChannels; ++c) samples.push_back(Samples(c));
    const int32_t volume = static_cast<int32_t>(0.25f * 510.0f);
    const int32_t vl = static_cast<int32_t>(volume * 0.5f), vr = vl;
    const int64_t step = static_cast<int64_t>(1.3f * 256.0f) * 44100 / 48000;
    const int64_t length = int64_t(kSampleFrames) * 256;
    std::vector<int64_t> positions(kChannels, 0);
    std::vector<int32_t> sum(2 * kFrames);
    std::vector<int16_t> out(2 * kFrames);
    for (auto _ : state) {
        std::fill(sum.begin(), sum.end(), 0);
        for (int c = 0; c < kChannels; ++c) {
            const int16_t* s = samples[c].data();
            int64_t pos = positions[c];
            for (uint32_t f = 0; f < kFrames; ++f) {
                const int64_t i = pos >> 8;
                const int64_t j = i + 1 < kSampleFrames ? i + 1 : 0;
                const int32_t w1 = static_cast<int32_t>(pos & 255), w0 = 256 - w1;
                const int32_t a = s[2 * i] * w0 + s[2 * j] * w1;
                const int32_t b = s[2 * i + 1] * w0 + s[2 * j + 1] * w1;
                sum[2 * f] += static_cast<int32_t>((int64_t(a) * vl) >> 16);
                sum[2 * f + 1] += static_cast<int32_t>((int64_t(b) * vr) >> 16);
                pos += step;
                if (pos >= length) pos %= length;
            }
            positions[c] = pos;
        }
        for (size_t k = 0; k < sum.size(); ++k)
            out[k] = static_cast<int16_t>(std::clamp<int32_t>(sum[k], -32768, 32767));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}
BENCHMARK(BM_PlainLoop);

} // namespace
