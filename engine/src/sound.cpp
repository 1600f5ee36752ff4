#include "engine/sound.h"

#include "engine/mixer.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"

#include <cstdlib>

nSound::nSound(nVantor* engine) : m_engine(engine) {}

nSound::~nSound() {
    if (m_engine) {
        nCoreEventRecord record;
        record.sound = reinterpret_cast<uintptr_t>(this);
        m_engine->NotifyCoreListeners(kCoreEventFreeBegin, &record);
        // The channels go first: a device may still read the mixer data of
        // a sound it plays.
        if (nMixer* mixer = m_engine->GetMixer()) {
            mixer->StopSoundChannels(this);
            mixer->FreeSound(this);
        }
        m_engine->NotifyCoreListeners(kCoreEventFreeEnd, &record);
    }
    // A record the current mixer did not free is another mixer's, which is
    // no longer current: it goes with the sound all the same.
    delete m_mixer_data;
    m_mixer_data = nullptr;
    FreeSample();
}

bool nSound::Setup() {
    if (!m_engine) return false;
    m_engine->GetEventInterface()->OnSetupStep("Sound Setup");
    nMixer* mixer = m_engine->GetMixer();
    return mixer && mixer->SetupSound(this);
}

bool nSound::LoadSample(const char* path) {
    if (!path || !CheckFileExists(path)) return false;
    if (DecodeSample(path)) return true;
    *g_log << "[!] "
           << "No sample decoder for '" << path << "'!\n";
    return false;
}

bool nSound::DecodeSample(const char* path) { return LoadWaveSample(path, this); }

void nSound::FreeSample() {
    std::free(m_data);
    m_data = nullptr;
    m_data_size = 0;
    m_frame_count = 0;
}

uint8_t* nSound::AllocateSample(uint32_t frames, const nSampleFormat& format) {
    FreeSample();
    m_format = format;
    const uint64_t channels = format.channels > 0 ? static_cast<uint64_t>(format.channels) : 0;
    // At most 2^63 samples, and bits are 8 bits wide: checking the sample
    // count first keeps the product in range.
    const uint64_t samples = frames * channels;
    const uint64_t bytes = samples <= kMaxSampleBytes * 8 ? samples * format.bits / 8 : UINT64_MAX;
    // An empty sample still gets a block, so that callers see data.
    uint8_t* data = bytes <= kMaxSampleBytes
                        ? static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1))
                        : nullptr;
    if (!data) {
        *g_log << "[!] "
               << "Failed to allocate raw PCM sample buffer.\n";
        return nullptr;
    }
    m_data = data;
    m_data_size = bytes;
    m_frame_count = frames;
    return m_data;
}
