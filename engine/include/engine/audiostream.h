// The bridges between the engine and media streams: a mixer channel's
// stream with its ring of decoded PCM blocks and the decoder thread that
// keeps the ring filled, and a texture's stream.
#pragma once

#include "audio/ringbuffer.h"
#include "audio/stream.h"
#include "foundation/thread.h"

#include <atomic>
#include <cstdint>

class nMixer;
class nTexture;

class nMixerStreamInterface;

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

// The audio output of one mixer channel's stream.
class nMixerStreamInterface : public kMX_AudioOutput {
public:
    static constexpr uint32_t kBlockSize = 4096;
    static constexpr uint32_t kBlockCount = 8;
    // More than any writer that waits for IsFull leaves behind.
    static constexpr uint32_t kMaxHeldBytes = 256 * 1024;

    nMixerStreamInterface(nMixer* mixer, int channel);
    // Stops and joins the decoder before the stream goes.
    ~nMixerStreamInterface() override;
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

    // Bytes the ring has no room for are held back and go in first once it
    // has: decoded PCM is never dropped.
    void Write(const void* bytes, uint32_t count, int64_t time_stamp) override;
    // True when more than half the ring waits to be read (with 8 blocks:
    // 3 or fewer free), while bytes are held back, or when the ring has no
    // blocks.
    bool IsFull() override;
    bool CanWrite() override { return !IsFull(); }
    // Moves held-back bytes into the ring.
    bool Commit() override;

    nMixer* GetMixer() const { return m_mixer; }
    int GetChannel() const { return m_channel; }
    bool IsFinished() const { return m_finished; }
    // A finished stream also completes its last block with silence, so that
    // the mixer, which reads whole blocks only, plays its last samples.
    void SetFinished(bool finished);
    // Bytes written but not yet in the ring.
    uint32_t GetHeldBytes();
    // Whether the stream wrote any sound since it opened or since the last
    // MarkRestart; a looping channel repeats only a stream that sounds.
    bool SoundedSinceRestart();
    void MarkRestart();

protected:
    // Under the ring mutex.
    void MoveHeldIntoRing();

    nMixer* m_mixer;
    kMX_Stream* m_stream = nullptr;
    nMutex m_stream_mutex;
    nRingBuffer m_ring;
    nMutex m_ring_mutex;
    int m_channel;
    bool m_finished = false;
    // Under the ring mutex: what the ring had no room for, and whether the
    // last block still waits to be completed once that is in.
    uint8_t* m_held = nullptr;
    uint32_t m_held_size = 0;
    uint32_t m_held_capacity = 0;
    bool m_pad_tail = false;
    // Under the ring mutex.
    bool m_sounded = false;
    nMixerStreamDecoderThread m_thread;
    bool m_thread_started = false;
};

// The bridge between a texture and the media stream that feeds it frames:
// the decoder's frames land in the texture's pixels and reach the renderer
// once presented.
class nTextureStreamInterface : public kMX_VideoOutput {
public:
    enum State : int {
        StreamPlaying = 0,
        StreamPaused = 1,
    };

    explicit nTextureStreamInterface(nTexture* texture) : m_texture(texture) {}
    // Closes and deletes the stream.
    ~nTextureStreamInterface() override;
    nTextureStreamInterface(const nTextureStreamInterface&) = delete;
    nTextureStreamInterface& operator=(const nTextureStreamInterface&) = delete;

    nTexture* GetTexture() const { return m_texture; }
    kMX_Stream* GetStream() const { return m_stream; }
    // Takes ownership, deleting a stream held before.
    void SetStream(kMX_Stream* stream);
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }

    // A new kind or size reallocates the texture's picture as RGBA8 and sets
    // the texture up again; an unchanged one costs nothing.
    bool SetFormat(const kMX_VideoFormat& format) override;
    // Fills the texture's pixels from a frame of the current format.
    bool WriteFrame(const kMX_VideoFrame* frame) override;
    bool IsFrameReady() override { return m_frame_ready; }
    bool IsFrameFree() override { return !m_frame_ready; }
    void ResetFrame() override { m_frame_ready = false; }
    // Uploads the texture's pixels through the renderer.
    bool PresentFrame() override;
    // Size of the frames of the current format; 0 before the first one.
    int32_t GetFrameWidth() const { return m_width; }
    int32_t GetFrameHeight() const { return m_height; }

    // A pass runs from the stream's start to its end. One that showed no
    // frame would show none when played again: its stream is not rewound.
    bool PassShowedFrames() const { return m_pass_frames > 0 || m_frame_ready; }
    void StartPass() { m_pass_frames = 0; }

private:
    // The texture's pixels when they hold a frame of the current size.
    uint8_t* FramePixels() const;

    nTexture* m_texture;
    kMX_Stream* m_stream = nullptr;
    bool m_frame_ready = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int m_state = StreamPlaying;
    int32_t m_pass_frames = 0;
};
