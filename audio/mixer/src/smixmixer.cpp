#include "mixer/smixmixer.h"

#include "engine/sound.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "mixer_values.h"
#include "platform/audio.h"
#include "platform/window.h"
#include "sound_records.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Frames mixed at a time into the 32-bit accumulator, which saturates once
// into the 16-bit output: clipping then does not depend on channel order.
constexpr uint32_t kBlockFrames = 1024;
// V = master x gain x 255 x 2, kept where a 24-bit interpolated sample
// times V fits 64 bits and 64 channels' sum of results fits 32.
constexpr float kVolumeScale = 255.0f * 2.0f;
constexpr float kMaxVolume = 256.0f * kVolumeScale;
// A WAV file counts its bytes in 32 bits, its RIFF size from offset 8.
constexpr uint32_t kMaxWaveDataBytes = (0xFFFFFFFFu - 36u) & ~3u;

int16_t Saturate(int32_t value) {
    return static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767));
}

} // namespace

struct nSMixMixer::Voice {
    int channel;
    const uint8_t* samples; // 16-bit, little-endian as the sound holds them
    int64_t frames;
    int64_t length; // frames x 256
    int64_t position;
    int64_t step;
    int32_t left_volume;
    int32_t right_volume;
    int loop_mode;
    bool stereo;
    bool playing;
};

nSMixMixer::nSMixMixer(nVantor* engine, bool register_mixer)
    : nMixer(engine, register_mixer), m_records(std::make_unique<nSoundRecordList>(this)) {}

nSMixMixer::~nSMixMixer() {
    // Unlike the device's, a WAV file left without its sizes is unreadable:
    // an owner that forgot to close still gets a whole file.
    if (m_open) Close();
    m_records.reset();
}

bool nSMixMixer::Open() {
    if (m_open) return true;
    // The file mixer writes the file alone: no device is opened to go idle.
    if (!m_wave.IsOpen()) {
        m_output = platform::AudioOutput::Open();
        if (!m_output) return false;
    }
    m_fill = 0;
    m_open = true;
    return true;
}

void nSMixMixer::Close() {
    FinishWave();
    if (m_output) {
        m_output->Clear();
        delete m_output;
        m_output = nullptr;
    }
    m_open = false;
}

// --- Channels -----------------------------------------------------------------------------

bool nSMixMixer::StartChannel(int channel, nSound* sound) {
    if (!m_open || !sound || !IsValidChannel(channel)) return false;
    StopChannel(channel);
    m_channels[channel].sound = sound;
    m_states[channel].position = 0;
    m_states[channel].state = kChannelPlaying;
    return true;
}

bool nSMixMixer::StopChannel(int channel) {
    if (!IsValidChannel(channel)) return false;
    CloseChannelStream(channel);
    ReleaseChannelStream(channel);
    m_states[channel].state = kChannelStopped;
    return true;
}

int nSMixMixer::GetChannelState(int channel) {
    return IsValidChannel(channel) ? m_states[channel].state : kChannelInvalid;
}

bool nSMixMixer::SetupSound(nSound* sound) {
    if (!m_open || !sound || sound->GetMixerData()) return false;
    FreeSound(sound);
    return new (std::nothrow) nSoundRecord(m_records.get(), sound) != nullptr;
}

void nSMixMixer::FreeSound(nSound* sound) {
    // Closed or not: the record holds no device resource, and would be lost
    // otherwise.
    delete m_records->Find(sound);
}

// --- Output -------------------------------------------------------------------------------

void nSMixMixer::SetFixedStep(int32_t delta) {
    // A step is whole frames; the part of a frame a delta leaves over is
    // carried to the next, so that the sound keeps to the clock over any
    // number of steps. In 64 bits: the product leaves 32 above 44739 units.
    int64_t bytes = 0;
    if (delta > 0) {
        const int64_t owed = static_cast<int64_t>(delta) * kRate + m_step_carry;
        bytes = owed / kClockFrequency * kFrameBytes;
        m_step_carry = owed % kClockFrequency;
    }
    bytes = std::min<int64_t>(bytes, INT32_MAX / kFrameBytes * kFrameBytes);
    m_fixed_step = static_cast<int32_t>(bytes);
    m_step_given = true;
    *g_log << "Fixed mixer step: " << m_fixed_step << " bytes (step = " << delta << ").\n";
}

int nSMixMixer::GetFreeBuffers() const {
    if (!m_output) return 0;
    const uint32_t queued = m_output->GetQueuedBytes();
    const uint32_t busy = queued / kBufferBytes + (queued % kBufferBytes != 0 ? 1 : 0);
    return busy >= kBufferCount ? 0 : kBufferCount - static_cast<int>(busy);
}

void nSMixMixer::Update() {
    if (m_wave.IsOpen()) {
        WriteWave();
        return;
    }
    if (!m_output) return;
    const int free_buffers = GetFreeBuffers();
    if (free_buffers == 0) return;
    uint32_t queue = 0;
    if (m_fixed_step >= 1 && static_cast<uint32_t>(m_fixed_step) <= kBufferBytes) {
        // One step into the current buffer, which goes once it is full.
        const uint32_t n = std::min(static_cast<uint32_t>(m_fixed_step), kBufferBytes - m_fill);
        Mix(m_buffers + m_fill, n);
        m_fill += n;
        if (m_fill == kBufferBytes) queue = kBufferBytes;
    } else {
        // Every free buffer in full, handed over at once: a device that
        // takes buffers faster than they are mixed would otherwise play
        // silence between them.
        queue = static_cast<uint32_t>(free_buffers) * kBufferBytes;
        Mix(m_buffers + m_fill, queue - m_fill);
    }
    if (queue == 0) return;
    m_fill = 0;
    if (!m_output->Queue(m_buffers, queue))
        *g_log << "[*] "
               << "Sound output refused a buffer: " << platform::LastError() << "\n";
}

// --- WAV file -----------------------------------------------------------------------------

bool nSMixMixer::OpenWaveOutput(const char* path) {
    nSubsystemScope scope(kSubsystemMixer);
    m_wave.Close();
    m_wave_data_bytes = 0;
    m_wave_stopped = false;
    m_step_carry = 0;
    if (!path || !m_wave.Open(path, false, true)) {
        *g_log << "[!] "
               << "Failed to open WAV output file '" << (path ? path : "") << "'.\n";
        return false;
    }
    m_wave.SetByteOrder(1);
    const bool written = m_wave.Write("RIFF", 4) == 4 && m_wave.WriteU32(0) &&
                         m_wave.Write("WAVEfmt ", 8) == 8 && m_wave.WriteU32(16) &&
                         m_wave.WriteU16(1) && m_wave.WriteU16(2) && m_wave.WriteU32(kRate) &&
                         m_wave.WriteU32(kRate * kFrameBytes) && m_wave.WriteU16(kFrameBytes) &&
                         m_wave.WriteU16(16) && m_wave.Write("data", 4) == 4 && m_wave.WriteU32(0);
    if (!written) {
        m_wave.Close();
        *g_log << "[!] "
               << "Failed to write WAV output file '" << path << "'.\n";
        return false;
    }
    return true;
}

void nSMixMixer::WriteWave() {
    uint32_t bytes = m_step_given ? static_cast<uint32_t>(m_fixed_step) : kBufferBytes;
    uint8_t piece[kFilePieceBytes];
    while (bytes > 0 && !m_wave_stopped) {
        uint32_t n = std::min(bytes, kFilePieceBytes);
        if (n > kMaxWaveDataBytes - m_wave_data_bytes) {
            *g_log << "[*] "
                   << "WAV output file '" << m_wave.GetPath()
                   << "' reached the largest size a WAV file counts; mixing to it stops.\n";
            m_wave_stopped = true;
            return;
        }
        Mix(piece, n);
        const int32_t written = m_wave.Write(piece, static_cast<int32_t>(n));
        if (written > 0) m_wave_data_bytes += static_cast<uint32_t>(written);
        if (written != static_cast<int32_t>(n)) {
            *g_log << "[!] "
                   << "Failed to write WAV output file '" << m_wave.GetPath() << "'.\n";
            m_wave_stopped = true;
            return;
        }
        bytes -= n;
    }
}

void nSMixMixer::FinishWave() {
    if (!m_wave.IsOpen()) return;
    const int32_t length = m_wave.GetSize();
    const bool written = length >= static_cast<int32_t>(kWaveHeaderBytes) && m_wave.Seek(4, 0) &&
                         m_wave.WriteU32(static_cast<uint32_t>(length) - 8) &&
                         m_wave.Seek(40, 0) && m_wave.WriteU32(m_wave_data_bytes);
    if (!written)
        *g_log << "[!] "
               << "Failed to write WAV output file '" << m_wave.GetPath() << "'.\n";
    m_wave.Close();
}

// --- Mixing -------------------------------------------------------------------------------

bool nSMixMixer::PrepareVoice(int channel, Voice* voice) {
    const nMixerChannel& record = m_channels[channel];
    const nSound* sound = record.sound;
    if (!sound || m_states[channel].state != kChannelPlaying) return false;
    const nSampleFormat& format = sound->GetFormat();
    const int64_t frames = sound->GetFrameCount();
    // Only 16-bit mono and stereo samples with a rate and all their frames
    // are mixed. Another would never reach its end: it ends now, or its
    // channel would stay taken for good.
    const bool mixable = format.bits == 16 && (format.channels == 1 || format.channels == 2) &&
                         format.rate > 0 &&
                         (frames == 0 || (sound->GetData() &&
                                          sound->GetDataSize() >=
                                              static_cast<uint64_t>(frames) * format.channels * 2));
    if (!mixable) {
        *g_log << "[*] "
               << "Sample '" << sound->GetName() << "' (" << static_cast<int>(format.bits)
               << "-bit, " << format.channels << " channel(s), " << format.rate << " Hz, " << frames
               << " frames) cannot be mixed; channel " << channel << " stops.\n";
        StopVoice(channel);
        return false;
    }

    using namespace mixer_values;
    float volume = ClampGain(m_master_volume) * ClampGain(record.gain) * kVolumeScale;
    volume = std::min(volume, kMaxVolume);
    const int32_t v = static_cast<int32_t>(volume);
    const float panning = ClampPanning(record.panning);
    const int32_t pitch = static_cast<int32_t>(ClampPitch(record.pitch) * 256.0f);

    voice->channel = channel;
    voice->samples = sound->GetData();
    voice->frames = frames;
    voice->length = frames * 256;
    voice->position = m_states[channel].position;
    voice->step = std::max<int64_t>(static_cast<int64_t>(pitch) * format.rate / kRate, 1);
    voice->left_volume = static_cast<int32_t>(static_cast<float>(v) * (1.0f - panning));
    voice->right_volume = static_cast<int32_t>(static_cast<float>(v) * panning);
    voice->loop_mode = record.loop_mode;
    voice->stereo = format.channels == 2;
    voice->playing = true;
    return true;
}

void nSMixMixer::StopVoice(int channel) {
    m_channels[channel].sound = nullptr;
    m_states[channel].state = kChannelStopped;
}

void nSMixMixer::EndOfSample(Voice* voice) {
    if (voice->loop_mode != LoopNone && voice->loop_mode != LoopRepeat)
        *g_log << "[*] "
               << "Unimplemented SMix channel loop mode (" << voice->loop_mode << ").\n";
    StopVoice(voice->channel);
    voice->playing = false;
}

namespace {

int32_t SampleAt(const uint8_t* samples, int64_t index) {
    int16_t value;
    std::memcpy(&value, samples + index * 2, 2);
    return value;
}

// The interpolation of frames i and i + 1 weighted by the eight fractional
// bits of the position, scaled by volume / 65536.
inline int32_t Scale(int32_t interpolated, int32_t volume) {
    return static_cast<int32_t>((static_cast<int64_t>(interpolated) * volume) >> 16);
}

} // namespace

void nSMixMixer::MixVoice(Voice* voice, int32_t* accumulator, uint32_t frames) {
    if (voice->frames == 0) {
        EndOfSample(voice);
        return;
    }
    const uint8_t* s = voice->samples;
    const int64_t step = voice->step;
    const int32_t vl = voice->left_volume;
    const int32_t vr = voice->right_volume;
    const int width = voice->stereo ? 2 : 1;
    const bool repeat = voice->loop_mode == LoopRepeat;
    // Positions up to here have frame i + 1 inside the sample.
    const int64_t last_inner = (voice->frames - 1) * 256 - 1;
    int64_t position = voice->position;
    uint32_t f = 0;
    while (f < frames) {
        if (position <= last_inner) {
            const int64_t run = std::min<int64_t>((last_inner - position) / step + 1, frames - f);
            int32_t* out = accumulator + 2 * f;
            if (voice->stereo) {
                for (int64_t k = 0; k < run; ++k) {
                    const int64_t i = position >> 8;
                    const int32_t w1 = static_cast<int32_t>(position & 255);
                    const int32_t w0 = 256 - w1;
                    const int32_t a = SampleAt(s, 2 * i) * w0 + SampleAt(s, 2 * i + 2) * w1;
                    const int32_t b = SampleAt(s, 2 * i + 1) * w0 + SampleAt(s, 2 * i + 3) * w1;
                    out[0] += Scale(a, vl);
                    out[1] += Scale(b, vr);
                    out += 2;
                    position += step;
                }
            } else {
                for (int64_t k = 0; k < run; ++k) {
                    const int64_t i = position >> 8;
                    const int32_t w1 = static_cast<int32_t>(position & 255);
                    const int32_t a = SampleAt(s, i) * (256 - w1) + SampleAt(s, i + 1) * w1;
                    out[0] += Scale(a, vl);
                    out[1] += Scale(a, vr);
                    out += 2;
                    position += step;
                }
            }
            f += static_cast<uint32_t>(run);
        } else {
            // The last frame: what follows it is the first frame of a
            // repeating sample, else silence; never a read past the end.
            const int64_t i = position >> 8;
            const int32_t w1 = static_cast<int32_t>(position & 255);
            const int32_t w0 = 256 - w1;
            int32_t* out = accumulator + 2 * f;
            for (int side = 0; side < 2; ++side) {
                const int c = voice->stereo ? side : 0;
                const int32_t next = repeat ? SampleAt(s, c) : 0;
                const int32_t a = SampleAt(s, width * i + c) * w0 + next * w1;
                out[side] += Scale(a, side == 0 ? vl : vr);
            }
            position += step;
            ++f;
        }
        if ((position >> 8) >= voice->frames) {
            if (!repeat) {
                EndOfSample(voice);
                break;
            }
            // A step longer than the whole sample wraps more than once.
            position %= voice->length;
        }
    }
    voice->position = position;
}

void nSMixMixer::Mix(void* destination, uint32_t bytes) {
    if (!destination) return;
    uint8_t* out = static_cast<uint8_t*>(destination);
    Voice voices[kMixerChannelCount];
    int count = 0;
    for (int c = 0; c < kMixerChannelCount; ++c)
        if (PrepareVoice(c, &voices[count])) ++count;

    int32_t accumulator[2 * kBlockFrames];
    uint32_t frames = bytes / kFrameBytes;
    while (frames > 0) {
        const uint32_t block = std::min(frames, kBlockFrames);
        std::memset(accumulator, 0, sizeof(int32_t) * 2 * block);
        for (int v = 0; v < count; ++v)
            if (voices[v].playing) MixVoice(&voices[v], accumulator, block);
        for (uint32_t k = 0; k < 2 * block; ++k) {
            const int16_t sample = Saturate(accumulator[k]);
            std::memcpy(out, &sample, 2);
            out += 2;
        }
        frames -= block;
    }
    std::memset(out, 0, bytes % kFrameBytes);
    for (int v = 0; v < count; ++v)
        if (voices[v].playing) m_states[voices[v].channel].position = voices[v].position;
}
