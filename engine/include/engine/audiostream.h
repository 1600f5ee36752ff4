// The bridge between a mixer channel and a media stream: a ring of decoded
// PCM blocks, the stream it owns, and the decoder thread that keeps the ring
// filled.
//
// The media stream here knows no container: opening a path always fails, so
// a channel stream fails cleanly until demuxers are registered.
#pragma once

#include "foundation/thread.h"

#include <atomic>
#include <cstdint>

class nMixer;
class nTexture;

// What a stream hands to the mixer when a channel stream opens.
struct kMX_AudioFormat {
    int32_t rate = 0;
    int32_t bits = 0;
    bool stereo = false;
};

class nMixerStreamInterface;
class nTextureStreamInterface;

// A media stream as the mixer and the video textures read it.
class kMX_Stream {
public:
    enum State : int32_t {
        kStateClosed = 0,
        kStatePlaying = 1,
        kStateFinished = 2,
    };
    // Done bits: the side without an output counts as done.
    static constexpr int32_t kAudioDone = 1;
    static constexpr int32_t kVideoDone = 2;

    // Either output may be null; the stream does not own them.
    kMX_Stream(nTextureStreamInterface* video_output, nMixerStreamInterface* audio_output);
    ~kMX_Stream();
    kMX_Stream(const kMX_Stream&) = delete;
    kMX_Stream& operator=(const kMX_Stream&) = delete;

    // Selects a demuxer for the path; false (the stream staying closed) when
    // none accepts it.
    bool Open(const char* path, bool scan);
    void StreamClose();
    // Advances by dt clock units; false when nothing is open.
    bool DecodeStep(int32_t dt);
    // Seeks to ms and plays again from there; what the outputs hold stays.
    void Seek(int32_t milliseconds);
    void Rewind();

    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    int32_t GetDoneFlags() const { return m_done; }
    const kMX_AudioFormat& GetAudioFormat() const { return m_audio_format; }

private:
    int32_t InitialDoneFlags() const;

    nTextureStreamInterface* m_video_output;
    nMixerStreamInterface* m_audio_output;
    kMX_AudioFormat m_audio_format;
    int32_t m_state = kStateClosed;
    int32_t m_done = 0;
};

// A ring of equal blocks, written and read in bytes and counted in whole
// blocks: a block becomes readable once it is full.
class nRingBuffer {
public:
    nRingBuffer() = default;
    ~nRingBuffer() { Free(); }
    nRingBuffer(const nRingBuffer&) = delete;
    nRingBuffer& operator=(const nRingBuffer&) = delete;

    // Takes memory (kept by the caller) or allocates block_size x count
    // bytes; false with a logged error when that fails or the size is zero
    // or too large.
    bool Allocate(uint32_t block_size, uint32_t block_count, uint8_t* memory = nullptr);
    void Free();

    // Bytes that did not fit are left unwritten and counted in the result.
    // A null source consumes space without copying.
    uint32_t Write(const void* source, uint32_t count);
    // Bytes read; a null destination skips.
    uint32_t Read(void* destination, uint32_t count);

    uint32_t GetBlockSize() const { return m_block_size; }
    uint32_t GetBlockCount() const { return m_block_count; }
    uint32_t GetFreeBlocks() const { return m_free_blocks; }
    // Bytes in blocks that are full and not yet read through.
    uint32_t GetReadableBytes() const;
    uint32_t GetWritePosition() const { return m_block_size * m_write_block + m_write_offset; }
    uint32_t GetReadPosition() const { return m_block_size * m_read_block + m_read_offset; }

private:
    bool m_external = false;
    uint32_t m_write_block = 0;
    uint32_t m_read_block = 0;
    uint32_t m_free_blocks = 0;
    uint8_t* m_memory = nullptr;
    uint32_t m_block_size = 0;
    uint32_t m_block_count = 0;
    uint32_t m_write_offset = 0;
    uint32_t m_read_offset = 0;
};

// Keeps the owner's stream decoding, one step every 5 ms, until told to stop.
class nMixerStreamDecoderThread : public nThread {
public:
    explicit nMixerStreamDecoderThread(nMixerStreamInterface* owner) : m_owner(owner) {}
    ~nMixerStreamDecoderThread() override;

    bool Run() override;
    void RequestStop() { m_running.store(false, std::memory_order_release); }
    bool IsRunRequested() const { return m_running.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_running{true};
    nMixerStreamInterface* m_owner;
};

class nMixerStreamInterface {
public:
    static constexpr uint32_t kBlockSize = 4096;
    static constexpr uint32_t kBlockCount = 8;

    nMixerStreamInterface(nMixer* mixer, int channel);
    // Stops and joins the decoder before the stream goes.
    virtual ~nMixerStreamInterface();
    nMixerStreamInterface(const nMixerStreamInterface&) = delete;
    nMixerStreamInterface& operator=(const nMixerStreamInterface&) = delete;

    // Opens the media path as this interface's stream, then prepares the
    // mixer's channel for its format.
    bool Open(const char* path);
    // Creates and lets go the decoder thread; false when it cannot start.
    bool StartDecoder();

    // Waits for the stream mutex; returns the stream (null before Open).
    kMX_Stream* LockStream();
    void UnlockStream();
    // Waits for the ring mutex unless the caller holds it already.
    nRingBuffer* LockRing(bool already_held = false);
    void UnlockRing();

    // Audio output of the stream: bytes that do not fit are dropped.
    void Write(const void* bytes, uint32_t count, int64_t time_stamp);
    // True when more than half the ring waits to be read (with 8 blocks:
    // 3 or fewer free), or when the ring has no blocks.
    bool IsFull();
    bool CanWrite() { return !IsFull(); }

    nMixer* GetMixer() const { return m_mixer; }
    int GetChannel() const { return m_channel; }
    bool IsFinished() const { return m_finished; }
    void SetFinished(bool finished) { m_finished = finished; }

protected:
    nMixer* m_mixer;
    kMX_Stream* m_stream = nullptr;
    nMutex m_stream_mutex;
    nRingBuffer m_ring;
    nMutex m_ring_mutex;
    int m_channel;
    bool m_finished = false;
    nMixerStreamDecoderThread m_thread;
    bool m_thread_started = false;
};

// The bridge between a texture and the media stream that feeds it frames.
class nTextureStreamInterface {
public:
    enum State : int {
        StreamPlaying = 0,
        StreamPaused = 1,
    };

    explicit nTextureStreamInterface(nTexture* texture) : m_texture(texture) {}
    // Closes and deletes the stream.
    ~nTextureStreamInterface();
    nTextureStreamInterface(const nTextureStreamInterface&) = delete;
    nTextureStreamInterface& operator=(const nTextureStreamInterface&) = delete;

    nTexture* GetTexture() const { return m_texture; }
    kMX_Stream* GetStream() const { return m_stream; }
    // Takes ownership, deleting a stream held before.
    void SetStream(kMX_Stream* stream);
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }
    bool IsFrameReady() const { return m_frame_ready; }
    // Size of the frames of the current format; 0 before the first one.
    int32_t GetFrameWidth() const { return m_width; }
    int32_t GetFrameHeight() const { return m_height; }

private:
    nTexture* m_texture;
    kMX_Stream* m_stream = nullptr;
    bool m_frame_ready = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int m_state = StreamPlaying;
};
