// An OpenAL mixer on a loopback device, which renders what it plays when
// asked: tests hear the mixer deterministically, without a device.
#pragma once

#include "mixer/almixer.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alext.h>

#include <cstdint>
#include <vector>

namespace mixertest {

// Opens a loopback device in place of the system's, refusing the named
// device as the null output does, and renders 16-bit stereo at its rate
// (48000 Hz unless told) when asked.
class LoopbackMixer : public nALMixer {
public:
    static constexpr int kRate = 48000;

    explicit LoopbackMixer(nVantor* engine, int rate = kRate) : nALMixer(engine, true), m_rate(rate) {}
    int GetRate() const { return m_rate; }

    std::vector<int16_t> Render(int frames) {
        std::vector<int16_t> out(2 * static_cast<size_t>(frames));
        alcRenderSamplesSOFT(GetDevice(), out.data(), frames);
        return out;
    }

protected:
    ALCdevice* OpenDevice(const char* name) override {
        return name ? nullptr : alcLoopbackOpenDeviceSOFT(nullptr);
    }
    ALCcontext* CreateContext(ALCdevice* device) override {
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
                                     ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                     ALC_FREQUENCY, m_rate, 0};
        return alcCreateContext(device, attributes);
    }

private:
    int m_rate;
};

} // namespace mixertest
