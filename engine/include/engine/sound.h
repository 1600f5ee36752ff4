// Sounds: decoded samples that the mixer turns into its own playable data,
// and the WAV reader that decodes them.
#pragma once

#include "foundation/strings.h"

#include <cstdint>

class nVantor;
class nMixerData;

struct nSampleFormat {
    int32_t channels = 2;
    int32_t rate = 48000;
    uint8_t bits = 16;
};

class nSound {
public:
    // Largest sample block accepted; larger sizes read from files are refused.
    static constexpr uint64_t kMaxSampleBytes = 1ull << 30;
    // More channels than any speaker layout a mixer can place; files with
    // more are refused.
    static constexpr int32_t kMaxChannels = 8;

    explicit nSound(nVantor* engine);
    // Tells the core listeners and releases the mixer data.
    ~nSound();
    nSound(const nSound&) = delete;
    nSound& operator=(const nSound&) = delete;

    // Prepares the sound on the current mixer; false without one.
    bool Setup();
    // False, without a word, when the file does not exist.
    bool LoadSample(const char* path);
    // The WAV reader without the existence test.
    bool DecodeSample(const char* path);
    // Frees the previous block and takes the format; frames x channels x
    // bits / 8 bytes, or null with a logged error.
    uint8_t* AllocateSample(uint32_t frames, const nSampleFormat& format);
    void FreeSample();

    uint32_t GetFrameCount() const { return m_frame_count; }
    uint8_t* GetData() const { return m_data; }
    // Bytes of the sample block.
    uint64_t GetDataSize() const { return m_data_size; }
    const nSampleFormat& GetFormat() const { return m_format; }
    nVantor* GetEngine() const { return m_engine; }
    const nString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name.AssignCStr(name); }
    const nString& GetPath() const { return m_path; }
    void SetPath(const char* path) { m_path.AssignCStr(path); }
    // Owned by the mixer, which deletes it in FreeSound.
    nMixerData* GetMixerData() const { return m_mixer_data; }
    void SetMixerData(nMixerData* data) { m_mixer_data = data; }

private:
    uint32_t m_frame_count = 0;
    uint8_t* m_data = nullptr;
    uint64_t m_data_size = 0;
    nSampleFormat m_format;
    nVantor* m_engine;
    nString m_name;
    nString m_path;
    nMixerData* m_mixer_data = nullptr;
};

// Reads a RIFF WAVE file into the sound; true when both its format and its
// data were found.
bool LoadWaveSample(const char* path, nSound* sound);
