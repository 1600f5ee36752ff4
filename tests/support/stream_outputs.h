// Outputs of media streams for tests and fuzz targets: a video output that
// counts what the stream asks of it, and an audio sink that reads and drops
// what it is given.
#pragma once

#include "audio/stream.h"

#include <cstdint>

// Ready for a frame while ready is set; counts presentations and resets.
class nRecordingVideoOutput : public kMX_VideoOutput {
public:
    bool SetFormat(const kMX_VideoFormat&) override { return true; }
    bool WriteFrame(const kMX_VideoFrame*) override { return true; }
    bool IsFrameReady() override { return ready; }
    bool IsFrameFree() override { return !ready; }
    void ResetFrame() override { ready = false; }
    bool PresentFrame() override {
        ++presented;
        return true;
    }
    void Reset() override { ++resets; }

    bool ready = true;
    int presented = 0;
    int resets = 0;
};

// Reads every byte written (so that a bad pointer or size is caught) and
// drops it; full after a few frames until held is cleared.
class nDroppingAudioOutput : public kMX_AudioOutput {
public:
    void Write(const void* bytes, uint32_t count, int64_t) override {
        // Whole 16-bit stereo frames only.
        if (count % 4 != 0 || (count > 0 && !bytes)) __builtin_trap();
        const uint8_t* b = static_cast<const uint8_t*>(bytes);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < count; ++i) sum += b[i];
        sink = sink + sum;
        held += count;
    }
    bool IsFull() override { return held >= 32768; }
    bool CanWrite() override { return !IsFull(); }
    bool Commit() override { return true; }

    uint32_t held = 0;
    volatile uint32_t sink = 0;
};
