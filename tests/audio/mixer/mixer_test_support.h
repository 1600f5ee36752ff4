// Sounds and files the mixer tests build.
#pragma once

#include "engine/sound.h"
#include "engine/vantor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace mixertest {

// A sound holding exactly these samples (interleaved when stereo), so that
// a read past them is one past the block.
inline std::unique_ptr<nSound> MakeSound(nVantor* engine, const std::vector<int16_t>& samples,
                                         int channels, int rate, const char* name = "test") {
    auto sound = std::make_unique<nSound>(engine);
    sound->SetName(name);
    nSampleFormat format;
    format.channels = channels;
    format.rate = rate;
    format.bits = 16;
    const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
    uint8_t* data = sound->AllocateSample(frames, format);
    if (data && !samples.empty()) std::memcpy(data, samples.data(), samples.size() * 2);
    return sound;
}

// A sound of another sample size: its bytes are whatever the pattern says.
inline std::unique_ptr<nSound> MakeRawSound(nVantor* engine, uint32_t frames, int channels,
                                            int bits, const char* name = "raw") {
    auto sound = std::make_unique<nSound>(engine);
    sound->SetName(name);
    nSampleFormat format;
    format.channels = channels;
    format.rate = 48000;
    format.bits = static_cast<uint8_t>(bits);
    uint8_t* data = sound->AllocateSample(frames, format);
    if (data) std::memset(data, 0x55, sound->GetDataSize());
    return sound;
}

// Frames of a 1 kHz sine at rate, amplitude 16000, in both channels.
inline std::vector<int16_t> Tone(int rate, int frames, int channels, double hz = 1000.0) {
    std::vector<int16_t> samples;
    for (int f = 0; f < frames; ++f) {
        const double value = 16000.0 * __builtin_sin(2.0 * 3.14159265358979 * hz * f / rate);
        for (int c = 0; c < channels; ++c) samples.push_back(static_cast<int16_t>(value));
    }
    return samples;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}

// A file name in the test's working folder, removed when the object goes.
class TempPath {
public:
    // The process id keeps the files of tests that run side by side apart.
    explicit TempPath(const std::string& name)
        : m_path(std::to_string(::getpid()) + "_" + name) {
        std::remove(m_path.c_str());
    }
    ~TempPath() { std::remove(m_path.c_str()); }
    const char* c_str() const { return m_path.c_str(); }
    const std::string& str() const { return m_path; }

private:
    std::string m_path;
};

} // namespace mixertest
