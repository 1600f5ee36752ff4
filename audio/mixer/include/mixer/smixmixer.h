// The software mixer: mixes the 64 channels into one stream of 48000 Hz,
// 16-bit, two-channel PCM, and sends it to the platform's sound output in
// buffers of 16384 bytes, or, as the file mixer, appends it to a WAV file
// and opens no device.
#pragma once

#include "engine/mixer.h"
#include "foundation/filesystem.h"

#include <cstdint>
#include <memory>

namespace platform {
class AudioOutput;
}
class nSoundRecordList;

class nSMixMixer : public nMixer {
public:
    static constexpr int kRate = 48000;
    static constexpr int kFrameBytes = 4;
    static constexpr int kBufferCount = 8;
    static constexpr uint32_t kBufferBytes = 16384;
    // The file mixer mixes through a scratch area of this size.
    static constexpr uint32_t kFilePieceBytes = 1024;
    static constexpr uint32_t kWaveHeaderBytes = 44;

    nSMixMixer(nVantor* engine, bool register_mixer);
    // Closes when open (the WAV file gets its sizes), then frees the records
    // of the sounds still set up.
    ~nSMixMixer() override;

    // With a WAV output open, opens no device.
    bool Open() override;
    // Finishes the WAV file, then closes the device.
    void Close() override;
    void SetListener(const nVector*, const nVector*, const float*) override {}
    bool StartChannel(int channel, nSound* sound) override;
    bool StopChannel(int channel) override;
    // Pausing has no effect here: the channel plays on.
    void PauseChannel(int) override {}
    void ResumeChannel(int) override {}
    int GetChannelState(int channel) override;
    bool SetupSound(nSound* sound) override;
    void FreeSound(nSound* sound) override;
    void SetGain(float gain) override { m_master_volume = gain; }
    float GetGain() override { return m_master_volume; }
    // Streams attached to channels here are decoded but not heard: nothing
    // drains them, and their upkeep does not run.
    bool OpenChannelStream(int, const kMX_AudioFormat*) override { return true; }
    void UpdateChannelStream(int) override {}
    void CloseChannelStream(int) override {}
    // Mixes and outputs what is due: to the WAV file the step last given
    // (16384 bytes while none was), to the device the fixed step into the
    // current buffer, or every free buffer in full without one.
    void Update() override;
    void EmptyHook21() override {}

    // Opens the WAV file and writes its header; false with an error line
    // when it cannot be opened or written.
    bool OpenWaveOutput(const char* path);
    bool IsWritingWave() const { return m_wave.IsOpen(); }
    uint32_t GetWaveDataBytes() const { return m_wave_data_bytes; }
    // Bytes to mix per update from a frame delta in engine clock units
    // (1/10000 s): whole frames, the rest of a frame carried to the next
    // step; nothing for a delta of 0 or less.
    void SetFixedStep(int32_t delta);
    int32_t GetFixedStep() const { return m_fixed_step; }

    // Mixes every playing channel into the destination, which it overwrites.
    // A trailing part of a frame is zeroed.
    void Mix(void* destination, uint32_t bytes);

    // Device buffers not waiting to be played: 8 - ceil(queued / 16384).
    int GetFreeBuffers() const;

private:
    struct ChannelState {
        // Position in 1/256 of a frame.
        int64_t position = 0;
        int state = kChannelStopped;
    };
    struct Voice;

    // The channel's parameters for one Mix call; false when it adds nothing.
    // A sample that cannot be mixed stops its channel with a line.
    bool PrepareVoice(int channel, Voice* voice);
    // The channel's sound played out: no sound, stopped.
    void StopVoice(int channel);
    // Mixes up to frames frames of a voice into the accumulator; stops the
    // channel at the end of a sample that does not repeat.
    void MixVoice(Voice* voice, int32_t* accumulator, uint32_t frames);
    void EndOfSample(Voice* voice);
    void WriteWave();
    void FinishWave();

    float m_master_volume = 1.0f;
    int32_t m_fixed_step = 0;
    // SetFixedStep was called: the WAV file follows the steps given.
    bool m_step_given = false;
    // Frames x 10000 owed to the next step.
    int64_t m_step_carry = 0;
    nIOFile m_wave;
    uint32_t m_wave_data_bytes = 0;
    // Write failures and a full file are told once.
    bool m_wave_stopped = false;
    platform::AudioOutput* m_output = nullptr;
    // The device buffers; the first is filled m_fill bytes far.
    uint32_t m_fill = 0;
    uint8_t m_buffers[kBufferCount * kBufferBytes] = {};
    ChannelState m_states[kMixerChannelCount];
    std::unique_ptr<nSoundRecordList> m_records;
};
