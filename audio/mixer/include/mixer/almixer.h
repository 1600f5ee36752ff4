// The mixer on OpenAL 1.1: one source per channel, one buffer per set-up
// sound, and a queue of 16 buffers of 2048 bytes on each streamed channel,
// refilled every frame from the channel's ring of decoded PCM.
#pragma once

#include "engine/mixer.h"

#include <AL/alc.h>

#include <cstdint>
#include <memory>

class nSoundRecordList;

class nALMixer : public nMixer {
public:
    static constexpr int kStreamBufferCount = 16;
    static constexpr int kStreamBufferBytes = 2048;
    // Master gain scale; the listener never goes below kMinListenerGain, so
    // a muted mixer stays at -40 dB.
    static constexpr float kGainScale = 0.8f;
    static constexpr double kMinListenerGain = 0.01;

    nALMixer(nVantor* engine, bool register_mixer);
    // Closes when open, then frees the records of the sounds still set up.
    ~nALMixer() override;

    // Starts opening the device and its context on a thread of its own, so
    // that the driver's set-up overlaps whatever the caller does before Open,
    // which then takes what the thread made and tells it in the log as if it
    // had opened them itself. Without a thread Open opens them as usual.
    void BeginOpen();
    bool Open() override;
    void Close() override;
    void SetListener(const nVector* position, const nVector* velocity,
                     const float* orientation) override;
    bool StartChannel(int channel, nSound* sound) override;
    bool StopChannel(int channel) override;
    void PauseChannel(int channel) override;
    void ResumeChannel(int channel) override;
    int GetChannelState(int channel) override;
    // False when the sample cannot be played: a format OpenAL does not take,
    // no buffer, or a failed upload. The record stays with the sound then,
    // and starting it fails.
    bool SetupSound(nSound* sound) override;
    void FreeSound(nSound* sound) override;
    void SetGain(float gain) override;
    float GetGain() override;
    bool OpenChannelStream(int channel, const kMX_AudioFormat* format) override;
    void UpdateChannelStream(int channel) override;
    void CloseChannelStream(int channel) override;
    void SetChannelPitch(int channel, float pitch) override;
    void SetChannelGain(int channel, float gain) override;
    void SetChannelLoopMode(int channel, int mode) override;
    void EmptyHook21() override {}

    bool HasEAX2() const { return m_eax2; }
    ALCdevice* GetDevice() const { return m_device; }
    bool IsChannelStreamed(int channel) const;
    // Buffers of a streamed channel not queued on its source (16 when idle).
    int GetFreeStreamBuffers(int channel) const;

protected:
    // Where the device and its context come from. Tests open a device that
    // renders when asked instead of the system's.
    virtual ALCdevice* OpenDevice(const char* name);
    virtual ALCcontext* CreateContext(ALCdevice* device);
    // The source that plays a channel (0 without sources or for an invalid
    // index), for a device's subclass that looks at what it holds.
    uint32_t GetChannelSource(int channel) const {
        return HasSources() && IsValidChannel(channel) ? m_sources[channel] : 0;
    }

private:
    struct StreamRecord {
        bool streamed = false;
        int32_t rate = 0;
        int32_t bits = 0;
        bool stereo = false;
        uint32_t buffers[kStreamBufferCount] = {};
        int head = 0;
        int free = kStreamBufferCount;
        // A queue the source refused was reported.
        bool queue_refused = false;
    };

    struct DeviceOpening;
    // Opens the device (the software one first, then the default) and a
    // context on it: the part of Open that may run on another thread.
    void OpenDeviceAndContext(DeviceOpening* opening);
    // Waits for an opening begun on its thread and hands it over (empty
    // when none was begun).
    std::unique_ptr<DeviceOpening> FinishOpening();

    // Plays the source again when it stands stopped with data queued: a
    // source that ran dry before the next buffers came stops, and only
    // playing it again makes the rest heard.
    void RestartDrySource(int channel);
    bool HasSources() const { return m_sources_made; }

    ALCdevice* m_device = nullptr;
    ALCcontext* m_context = nullptr;
    bool m_eax2 = false;
    bool m_sources_made = false;
    uint32_t m_sources[kMixerChannelCount] = {};
    StreamRecord m_streams[kMixerChannelCount];
    std::unique_ptr<nSoundRecordList> m_records;
    std::unique_ptr<DeviceOpening> m_opening;
};
