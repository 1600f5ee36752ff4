// The abstract mixer: 64 channels, each playing one sound or one stream,
// with per-channel pitch, gain, panning, looping and 3D placement, a master
// gain, channel reservation and the per-frame upkeep of streamed channels.
//
// A mixer registers itself with the engine object when it is built with
// register set; the engine falls back to its null mixer when the current one
// goes away. The base holds the channel records; the implementations drive
// the device.
#pragma once

#include "foundation/matrix.h"
#include "foundation/vector.h"

#include <cstdint>

class nVantor;
class nSound;
class nMixerStreamInterface;
struct kMX_AudioFormat;

constexpr int kMixerChannelCount = 64;

enum nChannelState : int {
    kChannelInvalid = 0,
    kChannelStopped = 1,
    kChannelPlaying = 2,
    kChannelPaused = 3,
};

enum nChannelLoopMode : int {
    LoopNone = 0,
    LoopRepeat = 1,
};

struct nMixerChannel {
    nSound* sound = nullptr;
    bool locked = false;
    int32_t loop_mode = LoopNone;
    // Stream time in milliseconds at which a looping stream restarts.
    int32_t loop_position = 0;
    // Owned by the mixer through the channel.
    nMixerStreamInterface* stream = nullptr;
    float pitch = 1.0f;
    float gain = 1.0f;
    float panning = 0.5f; // centre
    nVector position{0.0f, 0.0f, 0.0f, 1.0f};
    nVector velocity{0.0f, 0.0f, 0.0f, 1.0f};
    nMatrix3 orientation;
};

// Base of the per-mixer record a sound holds once set up.
class nMixerData {
public:
    virtual ~nMixerData() = default;
};

class nMixer {
public:
    nMixer(nVantor* engine, bool register_mixer);
    nMixer(const nMixer&) = delete;
    nMixer& operator=(const nMixer&) = delete;

    // --- Virtual operations, in their fixed order -------------------------------
    // Channel indices outside 0..63 are refused by every operation of the base
    // (false, kChannelInvalid or nothing).
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual void SetListener(const nVector* position, const nVector* velocity,
                             const float* orientation) = 0;
    virtual bool StartChannel(int channel, nSound* sound) = 0;
    // A streamed channel also releases its stream.
    virtual bool StopChannel(int channel) = 0;
    virtual void PauseChannel(int channel) = 0;
    virtual void ResumeChannel(int channel) = 0;
    virtual int GetChannelState(int channel) = 0;
    virtual bool SetupSound(nSound* sound) = 0;
    virtual void FreeSound(nSound* sound) = 0;
    virtual void SetGain(float gain) = 0;
    virtual float GetGain() = 0;
    virtual bool OpenChannelStream(int channel, const kMX_AudioFormat* format) = 0;
    virtual void UpdateChannelStream(int channel) = 0;
    virtual void CloseChannelStream(int channel) = 0;
    // The base setters store the value in the channel record; implementations
    // that override them also apply it to the device.
    virtual void SetChannelPitch(int channel, float pitch);
    virtual void SetChannelGain(int channel, float gain);
    virtual void SetChannelPanning(int channel, float panning);
    virtual void SetChannelLoopMode(int channel, int mode);
    virtual void SetChannelLoopPosition(int channel, int milliseconds);
    // Per-frame upkeep of the streamed channels: feed, end of stream, loop,
    // release.
    virtual void Update();
    virtual void EmptyHook21() = 0;
    virtual void ResumeStreamChannels();
    // Unregisters from the engine. The streams still attached are released.
    virtual ~nMixer();

    // --- Channels -------------------------------------------------------------------
    static bool IsValidChannel(int channel) { return channel >= 0 && channel < kMixerChannelCount; }
    // Null for an index outside 0..63.
    nMixerChannel* GetChannel(int channel) {
        return IsValidChannel(channel) ? &m_channels[channel] : nullptr;
    }
    nSound* GetChannelSound(int channel);

    bool IsOpen() const { return m_open; }
    nVantor* GetEngine() const { return m_engine; }

    // The lowest stopped channel without a stream that is not locked; -1 with
    // "All channels in use." when there is none.
    int FindFreeChannel();
    // StartSound, StartStream and LockChannel give the channel they find
    // free a fresh channel's settings (loop mode and position, pitch, gain,
    // panning): what its last user set, a looping stream's repeat above all,
    // would otherwise carry over to a caller that never set it. A channel the
    // caller names keeps what was set on it.
    // The channel the sound started on, or -1.
    int StartSound(nSound* sound);
    // The channel the stream started on, or -1.
    int StartStream(const char* path);
    bool StartChannelStream(int channel, const char* path);
    // Opens the media path on the channel through a new stream interface; a
    // failure leaves the channel without a stream.
    bool AttachChannelStream(int channel, const char* path);
    // Deletes the channel's stream interface, which joins its decoder.
    void ReleaseChannelStream(int channel);
    void StopAllChannels();
    // Stops every channel that still holds the sound and clears it there, so
    // that no channel keeps a sound that is being freed.
    void StopSoundChannels(const nSound* sound);
    // Stops every channel and restores its settings; loop positions stay.
    void ResetChannels();
    // Loop mode, pitch, gain and panning as on a fresh channel, set through
    // the virtual setters so that the device follows.
    void RestoreChannelSettings(int channel);

    // --- Locking: a locked channel is not offered as free, but plays as any ---------
    bool TryLockChannel(int channel);
    // Locks a free channel, with a fresh channel's settings, for the caller
    // to set up.
    int LockChannel();
    void UnlockChannel(int channel);
    void UnlockAllChannels();
    bool IsChannelLocked(int channel) const;

    // --- Muting ------------------------------------------------------------------------
    // The gain before the first Mute comes back with Unmute.
    void Mute();
    void Unmute();
    bool IsMuted() const { return m_muted; }
    float GetSavedGain() const { return m_saved_gain; }

protected:
    // FindFreeChannel, the channel's settings and loop position restored.
    int TakeFreeChannel();

    nVantor* m_engine;
    bool m_open = false;
    nMixerChannel m_channels[kMixerChannelCount];
    bool m_muted = false;
    float m_saved_gain = 1.0f;
};

// Plays nothing; every channel reads stopped. The engine owns one. Indexes
// outside 0..63 are refused here as by every mixer.
class nNull_Mixer : public nMixer {
public:
    nNull_Mixer(nVantor* engine, bool register_mixer) : nMixer(engine, register_mixer) {}

    bool Open() override;
    void Close() override;
    void SetListener(const nVector*, const nVector*, const float*) override {}
    bool StartChannel(int channel, nSound*) override { return IsValidChannel(channel); }
    // A stop releases the channel's stream, as every mixer's does: one that
    // outlived its stop would hold the channel and its decoder to the end.
    bool StopChannel(int channel) override {
        if (!IsValidChannel(channel)) return false;
        ReleaseChannelStream(channel);
        return true;
    }
    void PauseChannel(int) override {}
    void ResumeChannel(int) override {}
    int GetChannelState(int channel) override {
        return IsValidChannel(channel) ? kChannelStopped : kChannelInvalid;
    }
    bool SetupSound(nSound*) override { return true; }
    void FreeSound(nSound*) override {}
    void SetGain(float) override {}
    float GetGain() override { return 0.0f; }
    bool OpenChannelStream(int, const kMX_AudioFormat*) override { return true; }
    void UpdateChannelStream(int) override {}
    void CloseChannelStream(int) override {}
    void Update() override {}
    void EmptyHook21() override {}
};
