// Ogg Vorbis decoding of a 30-second stereo file: through a media stream and
// its demuxer against the decoder library's own pull decoder on the same
// bytes, both from memory, both giving 16-bit stereo.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include "../tests/support/log_capture.h"
#include "../tests/support/memory_file.h"
#include "audio/stream.h"
#include "foundation/filesystem.h"

namespace {

constexpr const char* kMemoryPath = "bench/music.ogg";

const std::vector<uint8_t>& Music() {
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(OV_BENCH_OGG, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// Counts what the stream writes and never fills, so that opening the stream
// decodes it through.
class nCountingOutput : public kMX_AudioOutput {
public:
    void Write(const void* bytes, uint32_t count, int64_t) override {
        frames += count / 4;
        last = static_cast<const int16_t*>(bytes)[0];
    }
    bool IsFull() override { return false; }
    bool CanWrite() override { return true; }
    bool Commit() override { return true; }

    int64_t frames = 0;
    int16_t last = 0;
};

void BM_OggThroughStream(benchmark::State& state) {
    const std::vector<uint8_t>& music = Music();
    if (!PutMemoryFile(kMemoryPath, music.data(), music.size())) state.SkipWithError("no memory file");
    nQuietLog quiet;
    int64_t frames = 0;
    for (auto _ : state) {
        nCountingOutput output;
        kMX_Stream stream(nullptr, &output);
        if (!stream.Open(kMemoryPath, false)) state.SkipWithError("the stream did not open");
        stream.StreamClose();
        benchmark::DoNotOptimize(output.last);
        frames += output.frames;
    }
    state.counters["frames"] = static_cast<double>(frames) / state.iterations();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * music.size());
    g_memory_fs.Remove(kMemoryPath);
}
BENCHMARK(BM_OggThroughStream)->Unit(benchmark::kMillisecond);

void BM_OggLibraryPull(benchmark::State& state) {
    const std::vector<uint8_t>& music = Music();
    std::vector<int16_t> buffer(2 * 4096);
    int64_t frames = 0;
    for (auto _ : state) {
        int error = 0;
        stb_vorbis* decoder =
            stb_vorbis_open_memory(music.data(), static_cast<int>(music.size()), &error, nullptr);
        if (!decoder) state.SkipWithError("the file did not open");
        for (;;) {
            const int n = stb_vorbis_get_samples_short_interleaved(decoder, 2, buffer.data(),
                                                                   static_cast<int>(buffer.size()));
            if (n <= 0) break;
            frames += n;
            benchmark::DoNotOptimize(buffer[0]);
        }
        stb_vorbis_close(decoder);
    }
    state.counters["frames"] = static_cast<double>(frames) / state.iterations();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * music.size());
}
BENCHMARK(BM_OggLibraryPull)->Unit(benchmark::kMillisecond);

} // namespace
