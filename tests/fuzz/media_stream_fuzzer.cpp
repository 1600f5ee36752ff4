// Mutated files opened through the media stream, with a video and an audio
// output, so that every demuxer the probe order holds (program stream, MPEG
// audio, Ogg) gets them; then stepped, sought and rewound in the order the
// option bytes give. The video output takes a frame now and then, as a
// decoder would, so that both sides of a stream run.
#include "../support/log_capture.h"
#include "../support/memory_file.h"
#include "audio/stream.h"
#include "foundation/filesystem.h"
#include "fuzz_options.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr const char* kPath = "fuzz/in.media";

class nAudioSink : public kMX_AudioOutput {
public:
    void Write(const void* bytes, uint32_t count, int64_t) override {
        if (count % 4 != 0 || (count > 0 && !bytes)) __builtin_trap();
        held += count;
    }
    bool IsFull() override { return held >= 32768; }
    bool CanWrite() override { return !IsFull(); }
    bool Commit() override { return true; }

    uint32_t held = 0;
};

class nVideoSink : public kMX_VideoOutput {
public:
    bool SetFormat(const kMX_VideoFormat&) override { return true; }
    bool WriteFrame(const kMX_VideoFrame*) override { return true; }
    bool IsFrameReady() override { return ready; }
    bool IsFrameFree() override { return !ready; }
    void ResetFrame() override { ready = false; }
    bool PresentFrame() override {
        ready = false;
        return true;
    }

    bool ready = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    uint8_t ops[16] = {1, 1, 4, 1, 2, 1};
    fuzzoptions::Take(data, size, ops, sizeof ops);
    if (size > (size_t{1} << 20) || !PutMemoryFile(kPath, data, size)) return 0;
    nAudioSink audio;
    nVideoSink video;
    kMX_Stream stream(&video, &audio);
    if (stream.Open(kPath, false)) {
        for (size_t i = 0; i < sizeof ops; i += 2) {
            audio.held = 0;
            const int32_t value = (ops[i + 1] << 8) | ops[(i + 2) % sizeof ops];
            switch (ops[i] % 5) {
            case 0: break;
            case 1: stream.DecodeStep(value % 2000 - 500); break;
            case 2: stream.Seek(value * 16 - 100000); break;
            case 3: stream.Rewind(); break;
            case 4: video.ready = true; break;
            }
        }
    }
    stream.StreamClose();
    g_memory_fs.Remove(kPath);
    return 0;
}
