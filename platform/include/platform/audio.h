// Sound output: one stream of 48000 Hz, 16-bit, two-channel PCM handed to
// the system in whole buffers.
//
// The output keeps no thread of its own and calls nobody back: the owner
// asks how much still waits to be played and queues more on its own thread.
#pragma once

#include <cstdint>

namespace platform {

class AudioOutput {
public:
    static constexpr int kRate = 48000;
    static constexpr int kFrameBytes = 4; // left then right, signed 16-bit

    // Null (see LastError) when the system has no device that plays this
    // format, or conversion to one.
    static AudioOutput* Open();
    // Drops what still waits and closes the device.
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Copies the bytes (whole frames) behind what waits to be played. While
    // nothing waits, the device plays silence.
    bool Queue(const void* bytes, uint32_t count);
    // Bytes queued and not yet taken by the device.
    uint32_t GetQueuedBytes() const;
    // Drops what waits to be played.
    void Clear();

    struct State; // opaque; defined with the implementation

private:
    explicit AudioOutput(State* state) : m_state(state) {}
    State* m_state;
};

} // namespace platform
