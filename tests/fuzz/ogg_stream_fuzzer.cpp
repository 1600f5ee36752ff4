// Ogg files opened through the stream and played with steps, seeks and
// rewinds in the order the option bytes give. The demuxer checks the sizes
// the decoder library would trust; its writes are whole stereo frames.
#include "../support/log_capture.h"
#include "../support/memory_file.h"
#include "audio/stream.h"
#include "foundation/filesystem.h"
#include "fuzz_options.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr const char* kPath = "fuzz/in.ogg";

// Takes what the stream writes and drops it, full after a few frames.
class nSink : public kMX_AudioOutput {
public:
    void Write(const void* bytes, uint32_t count, int64_t) override {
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    uint8_t ops[16] = {1, 1, 1, 1};
    fuzzoptions::Take(data, size, ops, sizeof ops);
    if (size > (size_t{1} << 22) || !PutMemoryFile(kPath, data, size)) return 0;
    nSink output;
    kMX_Stream stream(nullptr, &output);
    if (stream.Open(kPath, false)) {
        if (stream.GetAudioFormat().bits != 16 || stream.GetAudioFormat().rate <= 0) __builtin_trap();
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
