// The WAV reader on untrusted files: a sample it accepts holds whole frames
// of the format it reports, and a refused one holds nothing.
#include "../support/log_capture.h"
#include "../support/memory_file.h"
#include "engine/sound.h"
#include "foundation/filesystem.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr const char* kPath = "fuzz/in.wav";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    if (size > (size_t{1} << 24) || !PutMemoryFile(kPath, data, size)) return 0;
    // No engine: the sound then has no mixer to tell when it goes.
    nSound sound(nullptr);
    if (!LoadWaveSample(kPath, &sound)) {
        if (sound.GetData() || sound.GetFrameCount() != 0) __builtin_trap();
        return 0;
    }
    const nSampleFormat& format = sound.GetFormat();
    if (!sound.GetData() || format.channels <= 0 || format.channels > nSound::kMaxChannels ||
        format.rate <= 0 || format.bits % 8 != 0)
        __builtin_trap();
    const uint64_t frame_bytes = static_cast<uint64_t>(format.channels) * (format.bits / 8);
    if (sound.GetDataSize() != sound.GetFrameCount() * frame_bytes || sound.GetDataSize() > size)
        __builtin_trap();
    // What a mixer would read: every byte of the block.
    const uint8_t* bytes = sound.GetData();
    uint32_t sum = 0;
    for (uint64_t i = 0; i < sound.GetDataSize(); ++i) sum += bytes[i];
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
