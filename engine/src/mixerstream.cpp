#include "engine/audiostream.h"

#include "engine/mixer.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/system.h"

#include <cstdlib>
#include <cstring>
#include <new>

// --- Media stream ------------------------------------------------------------------

kMX_Stream::kMX_Stream(nTextureStreamInterface* video_output, nMixerStreamInterface* audio_output)
    : m_video_output(video_output), m_audio_output(audio_output) {}

kMX_Stream::~kMX_Stream() { StreamClose(); }

int32_t kMX_Stream::InitialDoneFlags() const {
    return (m_audio_output ? 0 : kAudioDone) | (m_video_output ? 0 : kVideoDone);
}

bool kMX_Stream::Open(const char* path, bool scan) {
    StreamClose();
    if (!path) return false;
    *g_log << "[H] "
           << "Opening stream '" << path << "'.\n";
    // No demuxer is known, so no file is accepted.
    *g_log << "[!] "
           << "No suitable demuxer for stream.\n";
    return false;
}

void kMX_Stream::StreamClose() {
    if (m_state == kStateClosed) return;
    m_state = kStateClosed;
}

bool kMX_Stream::DecodeStep(int32_t dt) { return m_state != kStateClosed; }

void kMX_Stream::Seek(int32_t milliseconds) {
    m_done = InitialDoneFlags();
    m_state = kStatePlaying;
}

void kMX_Stream::Rewind() {
    m_state = kStatePlaying;
    m_done = InitialDoneFlags();
}

// --- Ring buffer ---------------------------------------------------------------------

bool nRingBuffer::Allocate(uint32_t block_size, uint32_t block_count, uint8_t* memory) {
    Free();
    const uint64_t bytes = static_cast<uint64_t>(block_size) * block_count;
    // Positions are 32-bit byte offsets, so the ring must fit in them.
    if (bytes == 0 || bytes > 0x7FFFFFFFu) {
        *g_log << "[!] "
               << "Failed to allocate ring buffer.\n";
        return false;
    }
    if (memory) {
        m_memory = memory;
        m_external = true;
    } else {
        m_memory = static_cast<uint8_t*>(std::malloc(bytes));
        m_external = false;
        if (!m_memory) {
            *g_log << "[!] "
                   << "Failed to allocate ring buffer.\n";
            return false;
        }
    }
    m_block_size = block_size;
    m_block_count = block_count;
    m_free_blocks = block_count;
    m_write_block = m_read_block = 0;
    m_write_offset = m_read_offset = 0;
    *g_log << "Allocate " << static_cast<uint32_t>(bytes / 1024) << "kb ring buffer ("
           << block_count << "*" << block_size << " bytes)\n";
    return true;
}

void nRingBuffer::Free() {
    if (m_memory && !m_external) std::free(m_memory);
    m_memory = nullptr;
    m_external = false;
    m_block_size = m_block_count = m_free_blocks = 0;
    m_write_block = m_read_block = 0;
    m_write_offset = m_read_offset = 0;
}

uint32_t nRingBuffer::Write(const void* source, uint32_t count) {
    const uint8_t* from = static_cast<const uint8_t*>(source);
    while (count > 0 && m_free_blocks > 0) {
        const uint32_t room = m_block_size - m_write_offset;
        const uint32_t n = count < room ? count : room;
        if (from) {
            std::memcpy(m_memory + m_block_size * m_write_block + m_write_offset, from, n);
            from += n;
        }
        count -= n;
        m_write_offset += n;
        if (m_write_offset == m_block_size) {
            --m_free_blocks;
            m_write_offset = 0;
            m_write_block = (m_write_block + 1) % m_block_count;
        }
    }
    return count;
}

uint32_t nRingBuffer::Read(void* destination, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    while (count > 0 && m_free_blocks < m_block_count) {
        const uint32_t left = m_block_size - m_read_offset;
        const uint32_t n = count < left ? count : left;
        if (to) {
            std::memcpy(to, m_memory + m_block_size * m_read_block + m_read_offset, n);
            to += n;
        }
        count -= n;
        done += n;
        m_read_offset += n;
        if (m_read_offset == m_block_size) {
            ++m_free_blocks;
            m_read_offset = 0;
            m_read_block = (m_read_block + 1) % m_block_count;
        }
    }
    return done;
}

uint32_t nRingBuffer::GetReadableBytes() const {
    return (m_block_count - m_free_blocks) * m_block_size - m_read_offset;
}

// --- Decoder thread --------------------------------------------------------------------

nMixerStreamDecoderThread::~nMixerStreamDecoderThread() {
    RequestStop();
    Join();
}

bool nMixerStreamDecoderThread::Run() {
    while (IsRunRequested()) {
        if (kMX_Stream* stream = m_owner->LockStream()) stream->DecodeStep(1);
        m_owner->UnlockStream();
        SleepMilliseconds(5);
    }
    return true;
}

// --- Stream interface ---------------------------------------------------------------------

nMixerStreamInterface::nMixerStreamInterface(nMixer* mixer, int channel)
    : m_mixer(mixer), m_channel(channel), m_thread(this) {
    m_ring.Allocate(kBlockSize, kBlockCount);
}

nMixerStreamInterface::~nMixerStreamInterface() {
    // The thread takes the stream mutex each turn; it must be gone before the
    // stream is.
    m_thread.RequestStop();
    if (m_thread_started) {
        m_thread.Join();
        *g_log << "Stream interface decoder thread joined.\n";
    }
    if (m_stream) {
        m_stream->StreamClose();
        delete m_stream;
        m_stream = nullptr;
    }
    m_ring.Free();
}

bool nMixerStreamInterface::Open(const char* path) {
    nSubsystemScope scope(kSubsystemMixer);
    kMX_Stream* stream = new (std::nothrow) kMX_Stream(nullptr, this);
    if (!stream) {
        *g_log << "[!] "
               << "Failed to allocate stream.\n";
        return false;
    }
    if (!stream->Open(path, false)) {
        delete stream;
        return false;
    }
    LockStream();
    delete m_stream;
    m_stream = stream;
    UnlockStream();
    return m_mixer && m_mixer->OpenChannelStream(m_channel, &stream->GetAudioFormat());
}

bool nMixerStreamInterface::StartDecoder() {
    if (m_thread_started) return true;
    if (!m_thread.Create()) return false;
    m_thread_started = true;
    m_thread.SetPriority(8);
    return m_thread.Resume();
}

kMX_Stream* nMixerStreamInterface::LockStream() {
    m_stream_mutex.Lock();
    return m_stream;
}

void nMixerStreamInterface::UnlockStream() { m_stream_mutex.Unlock(); }

nRingBuffer* nMixerStreamInterface::LockRing(bool already_held) {
    if (!already_held) m_ring_mutex.Lock();
    return &m_ring;
}

void nMixerStreamInterface::UnlockRing() { m_ring_mutex.Unlock(); }

void nMixerStreamInterface::Write(const void* bytes, uint32_t count, int64_t time_stamp) {
    nMutexLock lock(&m_ring_mutex);
    m_ring.Write(bytes, count);
}

bool nMixerStreamInterface::IsFull() {
    nMutexLock lock(&m_ring_mutex);
    const uint32_t count = m_ring.GetBlockCount();
    if (count == 0) return true;
    const uint64_t free_percent = static_cast<uint64_t>(m_ring.GetFreeBlocks()) * 100 / count;
    return 100 - free_percent > 50;
}

// --- Texture stream interface ----------------------------------------------------------

nTextureStreamInterface::~nTextureStreamInterface() { SetStream(nullptr); }

void nTextureStreamInterface::SetStream(kMX_Stream* stream) {
    if (m_stream == stream) return;
    if (m_stream) {
        m_stream->StreamClose();
        delete m_stream;
    }
    m_stream = stream;
    m_frame_ready = false;
}
