// Ogg files opened through the stream and played with steps, seeks and
// rewinds in the order the option bytes give. The demuxer checks the sizes
// the decoder library would trust; its writes are whole stereo frames.
#include "../support/log_capture.h"
#include "../support/memory_file.h"
#include "../support/stream_outputs.h"
#include "audio/stream.h"
#include "foundation/filesystem.h"
#include "fuzz_options.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr const char* kPath = "fuzz/in.ogg";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    uint8_t ops[16] = {1, 1, 1, 1};
    fuzzoptions::Take(data, size, ops, sizeof ops);
    if (size > (size_t{1} << 22) || !PutMemoryFile(kPath, data, size)) return 0;
    nDroppingAudioOutput output;
    kMX_Stream stream(nullptr, &output);
    if (stream.Open(kPath, false)) {
        // Only the Ogg demuxer sets a format: a file the MPEG demuxers take
        // (nothing decodes it) leaves it empty.
        const kMX_AudioFormat& format = stream.GetAudioFormat();
        if (format.bits != 0 && (format.bits != 16 || format.rate <= 0)) __builtin_trap();
        for (size_t i = 0; i < sizeof ops; i += 2) {
            output.held = 0;
            const int32_t value = (ops[i + 1] << 8) | ops[(i + 2) % sizeof ops];
            switch (ops[i] % 4) {
            case 0: break;
            case 1: stream.DecodeStep(value % 2000 - 500); break;
            case 2: stream.Seek(value * 16 - 100000); break;
            case 3: stream.Rewind(); break;
            }
        }
    }
    stream.StreamClose();
    g_memory_fs.Remove(kPath);
    return 0;
}
