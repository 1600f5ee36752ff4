#include "engine/audiostream.h"

#include "engine/mixer.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/system.h"

#include <cstdlib>
#include <cstring>
#include <new>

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
    std::free(m_held);
    m_held = nullptr;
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

void nMixerStreamInterface::MoveHeldIntoRing() {
    if (m_held_size > 0) {
        const uint32_t left = m_ring.Write(m_held, m_held_size);
        std::memmove(m_held, m_held + (m_held_size - left), left);
        m_held_size = left;
    }
    if (m_pad_tail && m_held_size == 0) {
        m_pad_tail = false;
        m_ring.PadBlock();
    }
}

void nMixerStreamInterface::Write(const void* bytes, uint32_t count, int64_t time_stamp) {
    nMutexLock lock(&m_ring_mutex);
    if (count > 0) m_sounded = true;
    MoveHeldIntoRing();
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    // Held bytes are older than these: they must reach the ring first.
    const uint32_t left = m_held_size > 0 ? count : m_ring.Write(from, count);
    if (left == 0 || !from) return;
    // The stream stops writing while bytes are held, so one frame is the
    // most that waits here; a writer that ignores IsFull cannot make it grow
    // without bound.
    const uint64_t needed = static_cast<uint64_t>(m_held_size) + left;
    if (needed > kMaxHeldBytes) {
        *g_log << "[!] "
               << "Stream ring buffer overrun: " << left << " bytes dropped.\n";
        return;
    }
    if (needed > m_held_capacity) {
        const uint32_t capacity = static_cast<uint32_t>(needed);
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(m_held, capacity));
        if (!grown) {
            *g_log << "[!] "
                   << "Stream ring buffer overrun: " << left << " bytes dropped.\n";
            return;
        }
        m_held = grown;
        m_held_capacity = capacity;
    }
    std::memcpy(m_held + m_held_size, from + (count - left), left);
    m_held_size += left;
}

bool nMixerStreamInterface::Commit() {
    nMutexLock lock(&m_ring_mutex);
    MoveHeldIntoRing();
    return true;
}

uint32_t nMixerStreamInterface::GetHeldBytes() {
    nMutexLock lock(&m_ring_mutex);
    return m_held_size;
}

bool nMixerStreamInterface::SoundedSinceRestart() {
    nMutexLock lock(&m_ring_mutex);
    return m_sounded;
}

void nMixerStreamInterface::MarkRestart() {
    nMutexLock lock(&m_ring_mutex);
    m_sounded = false;
}

void nMixerStreamInterface::SetFinished(bool finished) {
    m_finished = finished;
    nMutexLock lock(&m_ring_mutex);
    m_pad_tail = finished;
    MoveHeldIntoRing();
}

bool nMixerStreamInterface::IsFull() {
    nMutexLock lock(&m_ring_mutex);
    MoveHeldIntoRing();
    if (m_held_size > 0) return true;
    // Full once more than half of the blocks are taken.
    const uint32_t count = m_ring.GetBlockCount();
    if (count == 0) return true;
    return 2 * static_cast<uint64_t>(m_ring.GetFreeBlocks()) < count;
}
