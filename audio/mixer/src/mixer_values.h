// Channel and master values as the mixers apply them. Scripts hand in any
// float; these bounds keep NaN, negative and huge values from reaching
// integer conversions or the device's refusal.
#pragma once

#include <cmath>

namespace mixer_values {

// Beyond this every sample of a full-scale sound clips many times over.
constexpr float kMaxGain = 256.0f;
// One fractional step of the software mixer's positions either way.
constexpr float kMinPitch = 1.0f / 256.0f;
constexpr float kMaxPitch = 256.0f;

// NaN and negative gains are silence.
inline float ClampGain(float gain) {
    if (!(gain > 0.0f)) return 0.0f;
    return gain < kMaxGain ? gain : kMaxGain;
}

// A pitch that is not positive has no meaning as a playback rate: NaN
// plays at the sample's rate, zero and negative ones at the slowest.
inline float ClampPitch(float pitch) {
    if (std::isnan(pitch)) return 1.0f;
    if (pitch < kMinPitch) return kMinPitch;
    return pitch < kMaxPitch ? pitch : kMaxPitch;
}

// 0 full left, 1 full right; NaN is the centre.
inline float ClampPanning(float panning) {
    if (std::isnan(panning)) return 0.5f;
    if (panning < 0.0f) return 0.0f;
    return panning < 1.0f ? panning : 1.0f;
}

} // namespace mixer_values
