#include "engine/mixer.h"

#include "engine/audiostream.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/system.h"

#include <new>

nMixer::nMixer(nVantor* engine, bool register_mixer) : m_engine(engine) {
    if (register_mixer && m_engine) m_engine->SetMixer(this);
}

nMixer::~nMixer() {
    // Implementations have closed their device side by now; what remains is
    // the interfaces and their decoder threads.
    for (int c = 0; c < kMixerChannelCount; ++c) ReleaseChannelStream(c);
    if (m_engine) m_engine->ReleaseMixer(this);
}

// --- Channel setters ------------------------------------------------------------------

void nMixer::SetChannelPitch(int channel, float pitch) {
    if (IsValidChannel(channel)) m_channels[channel].pitch = pitch;
}

void nMixer::SetChannelGain(int channel, float gain) {
    if (IsValidChannel(channel)) m_channels[channel].gain = gain;
}

void nMixer::SetChannelPanning(int channel, float panning) {
    if (IsValidChannel(channel)) m_channels[channel].panning = panning;
}

void nMixer::SetChannelLoopMode(int channel, int mode) {
    if (IsValidChannel(channel)) m_channels[channel].loop_mode = mode;
}

void nMixer::SetChannelLoopPosition(int channel, int milliseconds) {
    if (IsValidChannel(channel)) m_channels[channel].loop_position = milliseconds;
}

nSound* nMixer::GetChannelSound(int channel) {
    return IsValidChannel(channel) ? m_channels[channel].sound : nullptr;
}

// --- Streams ----------------------------------------------------------------------------

void nMixer::Update() {
    for (int c = 0; c < kMixerChannelCount; ++c) {
        if (!m_channels[c].stream) continue;
        UpdateChannelStream(c);
        nMixerStreamInterface* stream_interface = m_channels[c].stream;
        if (!stream_interface) continue; // the feed may have given it up

        kMX_Stream* stream = stream_interface->LockStream();
        if (stream_interface->IsFinished()) {
            const int state = GetChannelState(c);
            // The device may still play what it holds; release once it is done.
            const bool release = state != kChannelPlaying && state != kChannelPaused;
            // Deleting the interface joins its decoder thread, which takes this
            // mutex every turn: let go of it first.
            stream_interface->UnlockStream();
            if (release) {
                *g_log << "[|] "
                       << "Release stream interface.\n";
                CloseChannelStream(c);
                ReleaseChannelStream(c);
            }
            continue;
        }
        if (!stream || stream->GetState() != kMX_Stream::kStatePlaying) {
            const bool repeat = stream && m_channels[c].loop_mode == LoopRepeat;
            // A stream that gave nothing since it (re)started would give
            // nothing again: sought every frame, it would cost the frame
            // rate and a line each time for ever.
            if (repeat && stream_interface->SoundedSinceRestart()) {
                stream->Seek(m_channels[c].loop_position);
                stream_interface->MarkRestart();
            } else {
                if (repeat)
                    *g_log << "[*] "
                           << "Looping stream on channel " << c
                           << " gives no sound to repeat; it stops.\n";
                stream_interface->SetFinished(true);
            }
        }
        stream_interface->UnlockStream();
    }
}

void nMixer::ResumeStreamChannels() {
    for (int c = 0; c < kMixerChannelCount; ++c)
        if (m_channels[c].stream) ResumeChannel(c);
}

bool nMixer::AttachChannelStream(int channel, const char* path) {
    if (!IsValidChannel(channel)) return false;
    nSubsystemScope scope(kSubsystemMixer);
    CloseChannelStream(channel);
    // An interface the implementation left on the channel would otherwise be
    // lost with its thread still running.
    ReleaseChannelStream(channel);

    nMixerStreamInterface* stream_interface =
        new (std::nothrow) nMixerStreamInterface(this, channel);
    if (!stream_interface) {
        *g_log << "[!] "
               << "Failed to allocate chanel stream interface.\n";
        return false;
    }
    if (!stream_interface->Open(path)) {
        delete stream_interface;
        *g_log << "[!] "
               << "Failed to open content stream.\n";
        return false;
    }
    m_channels[channel].stream = stream_interface;
    if (!stream_interface->StartDecoder()) {
        // A stream nobody decodes would hold the channel for good.
        *g_log << "[!] "
               << "Failed to start stream decoder thread.\n";
        CloseChannelStream(channel);
        ReleaseChannelStream(channel);
        return false;
    }
    return true;
}

void nMixer::ReleaseChannelStream(int channel) {
    if (!IsValidChannel(channel)) return;
    nMixerStreamInterface* stream_interface = m_channels[channel].stream;
    m_channels[channel].stream = nullptr;
    delete stream_interface;
}

bool nMixer::StartChannelStream(int channel, const char* path) {
    return AttachChannelStream(channel, path);
}

// --- Channels ------------------------------------------------------------------------------

int nMixer::FindFreeChannel() {
    for (int c = 0; c < kMixerChannelCount; ++c) {
        const nMixerChannel& record = m_channels[c];
        if (record.locked || record.stream) continue;
        if (GetChannelState(c) == kChannelStopped) return c;
    }
    *g_log << "[!] "
           << "All channels in use.\n";
    return -1;
}

int nMixer::TakeFreeChannel() {
    const int channel = FindFreeChannel();
    if (channel < 0) return -1;
    RestoreChannelSettings(channel);
    // A repeat the caller sets starts from the beginning unless it says
    // otherwise.
    SetChannelLoopPosition(channel, nMixerChannel().loop_position);
    return channel;
}

int nMixer::StartSound(nSound* sound) {
    const int channel = TakeFreeChannel();
    if (channel < 0) return -1;
    return StartChannel(channel, sound) ? channel : -1;
}

int nMixer::StartStream(const char* path) {
    const int channel = TakeFreeChannel();
    if (channel < 0) return -1;
    return AttachChannelStream(channel, path) ? channel : -1;
}

void nMixer::StopAllChannels() {
    for (int c = 0; c < kMixerChannelCount; ++c) StopChannel(c);
}

void nMixer::StopSoundChannels(const nSound* sound) {
    if (!sound) return;
    for (int c = 0; c < kMixerChannelCount; ++c) {
        if (m_channels[c].sound != sound) continue;
        StopChannel(c);
        m_channels[c].sound = nullptr;
    }
}

void nMixer::RestoreChannelSettings(int channel) {
    const nMixerChannel fresh;
    SetChannelLoopMode(channel, fresh.loop_mode);
    SetChannelPitch(channel, fresh.pitch);
    SetChannelGain(channel, fresh.gain);
    SetChannelPanning(channel, fresh.panning);
}

void nMixer::ResetChannels() {
    for (int c = 0; c < kMixerChannelCount; ++c) {
        StopChannel(c);
        RestoreChannelSettings(c);
    }
}

// --- Locking -------------------------------------------------------------------------------

bool nMixer::TryLockChannel(int channel) {
    if (!IsValidChannel(channel) || m_channels[channel].locked) return false;
    m_channels[channel].locked = true;
    return true;
}

int nMixer::LockChannel() {
    const int channel = TakeFreeChannel();
    if (channel >= 0) m_channels[channel].locked = true;
    return channel;
}

void nMixer::UnlockChannel(int channel) {
    if (IsValidChannel(channel)) m_channels[channel].locked = false;
}

void nMixer::UnlockAllChannels() {
    for (nMixerChannel& record : m_channels) record.locked = false;
}

bool nMixer::IsChannelLocked(int channel) const {
    return IsValidChannel(channel) && m_channels[channel].locked;
}

// --- Muting -------------------------------------------------------------------------------

void nMixer::Mute() {
    if (!m_muted) m_saved_gain = GetGain();
    m_muted = true;
    SetGain(0.0f);
}

void nMixer::Unmute() {
    m_muted = false;
    SetGain(m_saved_gain);
}
