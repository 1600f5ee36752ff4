#include "mixer/almixer.h"

#include "engine/audiostream.h"
#include "engine/sound.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "mixer_values.h"
#include "platform/thread.h"
#include "sound_records.h"

#include <AL/al.h>

#include <climits>
#include <new>

namespace {

// The per-sound record: one buffer holding the whole sample.
class nALMixerData : public nSoundRecord {
public:
    using nSoundRecord::nSoundRecord;
    ALuint buffer = 0;
    // The buffer holds the sample; a sample OpenAL refused cannot start.
    bool uploaded = false;
};

constexpr int kStartAttempts = 4;
// The single-precision factor, widened: 0.01 / this is the 0.0125 a muted mixer reports.
constexpr double kWideGainScale = static_cast<double>(nALMixer::kGainScale);

// The source states as channel states.
int ChannelStateOf(ALint state) {
    switch (state) {
    case AL_INITIAL:
    case AL_STOPPED: return kChannelStopped;
    case AL_PLAYING: return kChannelPlaying;
    case AL_PAUSED: return kChannelPaused;
    default: return kChannelInvalid;
    }
}

} // namespace

// What opening the device made, kept for Open to take and log.
struct nALMixer::DeviceOpening {
    nALMixer* mixer = nullptr;
    platform::Thread thread;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    // The software device was refused and the default one asked for.
    bool software_refused = false;
};

nALMixer::nALMixer(nVantor* engine, bool register_mixer)
    : nMixer(engine, register_mixer), m_records(std::make_unique<nSoundRecordList>(this)) {}

nALMixer::~nALMixer() {
    // What an opening still under way makes goes with the mixer.
    if (std::unique_ptr<DeviceOpening> opening = FinishOpening()) {
        m_device = opening->device;
        m_context = opening->context;
    }
    if (m_open) Close();
    // Open failed half-way: what it made still goes.
    else if (m_device) Close();
    m_records.reset();
}

ALCdevice* nALMixer::OpenDevice(const char* name) { return alcOpenDevice(name); }

ALCcontext* nALMixer::CreateContext(ALCdevice* device) { return alcCreateContext(device, nullptr); }

void nALMixer::OpenDeviceAndContext(DeviceOpening* opening) {
    opening->device = OpenDevice("Generic Software");
    if (!opening->device) {
        opening->software_refused = true;
        opening->device = OpenDevice(nullptr);
    }
    if (opening->device) opening->context = CreateContext(opening->device);
}

void nALMixer::BeginOpen() {
    if (m_open || m_opening || m_device) return;
    auto opening = std::unique_ptr<DeviceOpening>(new (std::nothrow) DeviceOpening);
    if (!opening) return;
    opening->mixer = this;
    const auto entry = [](void* context) {
        auto* begun = static_cast<DeviceOpening*>(context);
        begun->mixer->OpenDeviceAndContext(begun);
        return 0;
    };
    if (!opening->thread.CreateSuspended(entry, opening.get()) || !opening->thread.Resume()) return;
    m_opening = std::move(opening);
}

std::unique_ptr<nALMixer::DeviceOpening> nALMixer::FinishOpening() {
    if (m_opening) m_opening->thread.Join();
    return std::move(m_opening);
}

bool nALMixer::Open() {
    if (m_open) return true;
    nSubsystemScope scope(kSubsystemMixer);
    *g_log << "Starting OpenAL1.1 mixer...\n";
    std::unique_ptr<DeviceOpening> opening = FinishOpening();
    DeviceOpening here;
    if (!opening) OpenDeviceAndContext(&here);
    const DeviceOpening& opened = opening ? *opening : here;
    m_device = opened.device;
    m_context = opened.context;
    if (opened.software_refused)
        *g_log << "[*] "
               << "Failed to open default device, performances might suffer.\n";
    if (!m_device) {
        *g_log << "[!] "
               << "Failed to open default OpenAL device.\n";
        return false;
    }
    const ALCchar* name = alcGetString(m_device, ALC_DEVICE_SPECIFIER);
    *g_log << "Device: " << (name ? name : "") << "\n";
    if (!m_context || !alcMakeContextCurrent(m_context)) {
        *g_log << "[!] "
               << "Failed to create OpenAL context.\n";
        return false;
    }
    m_eax2 = alIsExtensionPresent("EAX2.0") == AL_TRUE;
    if (m_eax2) *g_log << "Audio device supports EAX2.0.\n";
    *g_log << kMixerChannelCount << " mixer channel.\n";
    alGetError();
    alGenSources(kMixerChannelCount, m_sources);
    if (alGetError() != AL_NO_ERROR) {
        *g_log << "[!] "
               << "Failed to allocate OpenAL sources.\n";
        return false;
    }
    m_sources_made = true;
    ResetChannels();
    SetGain(1.0f);
    *g_log << "Done.\n\n";
    m_open = true;
    return true;
}

void nALMixer::Close() {
    if (std::unique_ptr<DeviceOpening> opening = FinishOpening()) {
        m_device = opening->device;
        m_context = opening->context;
    }
    StopAllChannels();
    if (m_context) {
        alcMakeContextCurrent(m_context);
        // Sources first: OpenAL keeps a buffer that a source holds. The
        // sounds' buffers go while their context is current; their records
        // stay with the sounds, empty.
        if (m_sources_made) alDeleteSources(kMixerChannelCount, m_sources);
        m_sources_made = false;
        for (nSoundRecord* record : m_records->Records()) {
            auto* data = static_cast<nALMixerData*>(record);
            if (data->buffer) alDeleteBuffers(1, &data->buffer);
            data->buffer = 0;
            data->uploaded = false;
        }
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
    }
    if (m_device) alcCloseDevice(m_device);
    m_device = nullptr;
    m_context = nullptr;
    m_sources_made = false;
    m_eax2 = false;
    m_open = false;
}

void nALMixer::SetListener(const nVector* position, const nVector* velocity,
                           const float* orientation) {
    if (!m_open) return;
    if (position) alListener3f(AL_POSITION, position->x, position->y, position->z);
    if (velocity) alListener3f(AL_VELOCITY, velocity->x, velocity->y, velocity->z);
    if (orientation) {
        // Row 2 is where the listener looks, row 1 is up.
        const float* o = orientation;
        const ALfloat at_up[6] = {o[2], o[5], o[8], o[1], o[4], o[7]};
        alListenerfv(AL_ORIENTATION, at_up);
    }
}

// --- Channels -----------------------------------------------------------------------------

bool nALMixer::StartChannel(int channel, nSound* sound) {
    if (!m_open || !sound || !IsValidChannel(channel)) return false;
    auto* data = static_cast<nALMixerData*>(m_records->Find(sound));
    if (!data) return false;
    StopChannel(channel);
    const ALuint source = m_sources[channel];
    alSourcef(source, AL_GAIN, 0.0f);
    alSourcePause(source);
    alSourceStop(source);
    alGetError();
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        bool attached = false;
        if (data->uploaded) {
            alSourcei(source, AL_BUFFER, static_cast<ALint>(data->buffer));
            attached = alGetError() == AL_NO_ERROR;
        }
        if (attached) {
            alSourcePlay(source);
            nMixerChannel& record = m_channels[channel];
            SetChannelLoopMode(channel, record.loop_mode);
            SetChannelGain(channel, record.gain);
            SetChannelPitch(channel, record.pitch);
            SetChannelPanning(channel, record.panning);
            record.sound = sound;
            return true;
        }
        *g_log << "StartChannel() retrying.\n";
    }
    *g_log << "[*] "
           << "Failed to attach sound '" << sound->GetName() << "' to channel " << channel
           << ".\n";
    return false;
}

bool nALMixer::StopChannel(int channel) {
    if (!m_open || !IsValidChannel(channel)) return false;
    alGetError();
    CloseChannelStream(channel);
    ReleaseChannelStream(channel);
    alSourceStop(m_sources[channel]);
    return true;
}

void nALMixer::PauseChannel(int channel) {
    if (HasSources() && IsValidChannel(channel)) alSourcePause(m_sources[channel]);
}

void nALMixer::ResumeChannel(int channel) {
    if (HasSources() && IsValidChannel(channel)) alSourcePlay(m_sources[channel]);
}

int nALMixer::GetChannelState(int channel) {
    if (!HasSources() || !IsValidChannel(channel)) return kChannelInvalid;
    ALint state = 0;
    alGetSourcei(m_sources[channel], AL_SOURCE_STATE, &state);
    return ChannelStateOf(state);
}

void nALMixer::SetChannelPitch(int channel, float pitch) {
    if (!IsValidChannel(channel)) return;
    pitch = mixer_values::ClampPitch(pitch);
    if (HasSources()) alSourcef(m_sources[channel], AL_PITCH, pitch);
    nMixer::SetChannelPitch(channel, pitch);
}

void nALMixer::SetChannelGain(int channel, float gain) {
    if (!IsValidChannel(channel)) return;
    gain = mixer_values::ClampGain(gain);
    if (HasSources()) alSourcef(m_sources[channel], AL_GAIN, gain);
    nMixer::SetChannelGain(channel, gain);
}

void nALMixer::SetChannelLoopMode(int channel, int mode) {
    if (!IsValidChannel(channel)) return;
    // A stream loops by seeking, never by the source repeating its queue.
    const bool looping = !m_streams[channel].streamed && mode != LoopNone;
    if (HasSources()) alSourcei(m_sources[channel], AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
    nMixer::SetChannelLoopMode(channel, mode);
}

// --- Sounds -------------------------------------------------------------------------------

bool nALMixer::SetupSound(nSound* sound) {
    if (!m_open || !sound || sound->GetMixerData()) return false;
    FreeSound(sound);
    auto* data = new (std::nothrow) nALMixerData(m_records.get(), sound);
    if (!data) return false;
    alGetError();
    alGenBuffers(1, &data->buffer);
    if (alGetError() != AL_NO_ERROR) {
        data->buffer = 0;
        *g_log << "[!] "
               << "Failed to generate sound buffer.\n";
        return false;
    }
    const nSampleFormat& format = sound->GetFormat();
    ALenum al_format = 0;
    if (format.channels == 1 && format.bits == 8) al_format = AL_FORMAT_MONO8;
    if (format.channels == 1 && format.bits == 16) al_format = AL_FORMAT_MONO16;
    if (format.channels == 2 && format.bits == 8) al_format = AL_FORMAT_STEREO8;
    if (format.channels == 2 && format.bits == 16) al_format = AL_FORMAT_STEREO16;
    if (al_format == 0) {
        *g_log << "[!] "
               << "Unsupported PCM format in sample '" << sound->GetName() << "'.\n";
        return false;
    }
    const uint64_t bytes =
        static_cast<uint64_t>(format.bits) * format.channels * sound->GetFrameCount() / 8;
    // The sample block must hold what the format claims, and OpenAL counts
    // it in an int.
    const bool fits = bytes <= sound->GetDataSize() && bytes <= INT_MAX &&
                      (bytes == 0 || sound->GetData());
    if (fits) {
        alBufferData(data->buffer, al_format, sound->GetData(), static_cast<ALsizei>(bytes),
                     format.rate);
    }
    if (!fits || alGetError() != AL_NO_ERROR) {
        *g_log << "[!] "
               << "Failed to upload sample to OpenAL buffer ('" << sound->GetName() << "').\n";
        return false;
    }
    data->uploaded = true;
    return true;
}

void nALMixer::FreeSound(nSound* sound) {
    auto* data = static_cast<nALMixerData*>(m_records->Find(sound));
    if (!data) return;
    StopSoundChannels(sound);
    if (HasSources() && data->buffer) {
        // OpenAL keeps a buffer that a source still holds, also a source
        // that played it to the end.
        for (const ALuint source : m_sources) {
            ALint held = 0;
            alGetSourcei(source, AL_BUFFER, &held);
            if (static_cast<ALuint>(held) != data->buffer) continue;
            alSourceStop(source);
            alSourcei(source, AL_BUFFER, 0);
        }
        alDeleteBuffers(1, &data->buffer);
    }
    delete data;
}

void nALMixer::SetGain(float gain) {
    double listener = static_cast<double>(mixer_values::ClampGain(gain)) * kWideGainScale;
    if (listener < kMinListenerGain) listener = kMinListenerGain;
    if (HasSources()) alListenerf(AL_GAIN, static_cast<ALfloat>(listener));
}

float nALMixer::GetGain() {
    if (!HasSources()) return 0.0f;
    ALfloat listener = 0.0f;
    alGetListenerf(AL_GAIN, &listener);
    return static_cast<float>(static_cast<double>(listener) / kWideGainScale);
}

// --- Streams ------------------------------------------------------------------------------

bool nALMixer::IsChannelStreamed(int channel) const {
    return IsValidChannel(channel) && m_streams[channel].streamed;
}

int nALMixer::GetFreeStreamBuffers(int channel) const {
    return IsValidChannel(channel) ? m_streams[channel].free : 0;
}

bool nALMixer::OpenChannelStream(int channel, const kMX_AudioFormat* format) {
    if (!HasSources() || !IsValidChannel(channel)) return false;
    StreamRecord& stream = m_streams[channel];
    if (stream.streamed) return true;
    alGetError();
    alGenBuffers(kStreamBufferCount, stream.buffers);
    if (alGetError() != AL_NO_ERROR) {
        *g_log << "[!] "
               << "Failed to generate sound buffer.\n";
        return false;
    }
    stream.streamed = true;
    stream.free = kStreamBufferCount;
    stream.head = 0;
    if (format) {
        stream.rate = format->rate;
        stream.bits = format->bits;
        stream.stereo = format->stereo;
    }
    // A source keeps the sample it played last as its own buffer, also once
    // stopped, and a source that holds one refuses every queued buffer: it
    // gives it up, and stops whatever of it still plays, before it streams.
    // The channel no longer holds that sound, so that freeing the sound
    // leaves the stream alone.
    const ALuint source = m_sources[channel];
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    m_channels[channel].sound = nullptr;
    return true;
}

void nALMixer::UpdateChannelStream(int channel) {
    if (!HasSources() || !IsChannelStreamed(channel)) return;
    nMixerStreamInterface* stream_interface = m_channels[channel].stream;
    StreamRecord& stream = m_streams[channel];
    const ALuint source = m_sources[channel];

    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // Never more back than were queued.
    for (ALint n = 0; n < processed && stream.free < kStreamBufferCount; ++n) {
        stream.head = (stream.head + kStreamBufferCount - 1) % kStreamBufferCount;
        alSourceUnqueueBuffers(source, 1, &stream.buffers[stream.head]);
        ++stream.free;
    }
    if (stream_interface && stream.free > 0) {
        nRingBuffer* ring = stream_interface->LockRing();
        uint8_t piece[kStreamBufferBytes];
        while (stream.free > 0) {
            if (ring->GetReadableBytes() < kStreamBufferBytes ||
                ring->Read(piece, kStreamBufferBytes) < kStreamBufferBytes)
                break;
            const ALuint buffer = stream.buffers[stream.head];
            alGetError();
            // What the ring holds is 16-bit stereo, whatever the format says.
            alBufferData(buffer, AL_FORMAT_STEREO16, piece, kStreamBufferBytes, stream.rate);
            if (alGetError() != AL_NO_ERROR) break;
            alSourceQueueBuffers(source, 1, &buffer);
            // A buffer the source refused is not on it: counted as queued, it
            // would have the source played again for what it holds instead.
            if (alGetError() != AL_NO_ERROR) {
                if (!stream.queue_refused)
                    *g_log << "[!] "
                           << "Channel " << channel << " refused a stream buffer; its stream is not heard.\n";
                stream.queue_refused = true;
                break;
            }
            --stream.free;
            stream.head = (stream.head + 1) % kStreamBufferCount;
        }
        stream_interface->UnlockRing();
    }
    RestartDrySource(channel);
}

void nALMixer::RestartDrySource(int channel) {
    StreamRecord& stream = m_streams[channel];
    if (stream.free >= kStreamBufferCount) return;
    ALint state = 0;
    alGetSourcei(m_sources[channel], AL_SOURCE_STATE, &state);
    // A paused channel stays paused; one that never played or ran dry plays.
    if (state == AL_INITIAL || state == AL_STOPPED) alSourcePlay(m_sources[channel]);
}

void nALMixer::CloseChannelStream(int channel) {
    if (!HasSources() || !IsChannelStreamed(channel)) return;
    StreamRecord& stream = m_streams[channel];
    const ALuint source = m_sources[channel];
    alSourceStop(source);
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    for (ALint n = 0; n < queued; ++n) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
    }
    alSourcei(source, AL_BUFFER, 0);
    for (ALuint& buffer : stream.buffers) {
        alDeleteBuffers(1, &buffer);
        buffer = 0;
    }
    stream = StreamRecord{};
}
