// Mutated files opened through the media stream, with a video and an audio
// output, so that every demuxer the probe order holds (program stream, MPEG
// audio, Ogg) gets them; then stepped, sought and rewound in the order the
// option bytes give. An option makes the video output hold a frame, as a
// decoder would, so that the video side stops at it instead of running on.
#include "../support/log_capture.h"
#include "../support/memory_file.h"
#include "../support/stream_outputs.h"
#include "audio/stream.h"
#include "foundation/filesystem.h"
#include "fuzz_options.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr const char* kPath = "fuzz/in.media";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    uint8_t ops[16] = {1, 1, 4, 1, 2, 1};
    fuzzoptions::Take(data, size, ops, sizeof ops);
    if (size > (size_t{1} << 20) || !PutMemoryFile(kPath, data, size)) return 0;
    nDroppingAudioOutput audio;
    nRecordingVideoOutput video;
    video.ready = false;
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
