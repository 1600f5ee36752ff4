// Picture file decoding: the small JPEG decoder measured against stb_image and
// libjpeg-turbo on the same bytes, and the TGA reader on raw and run-length
// files.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <turbojpeg.h>

#include "../tests/support/log_capture.h"
#include "foundation/filesystem.h"
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "thread_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kJpegSize = 2048;
constexpr int kTgaSize = 1024;

// A photograph stand-in: smooth gradients with fine detail in brightness,
// so that both the DC and a fair number of AC terms are coded.
Bytes MakeRgb(int w, int h) {
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            const int detail = ((x / 3 + y / 5) % 7) * 6 + noise;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(std::min(255, 40 + 150 * x / w + detail));
            p[1] = static_cast<uint8_t>(std::min(255, 70 + 100 * y / h + detail));
            p[2] = static_cast<uint8_t>(std::min(255, 200 - 120 * y / h + detail));
        }
    }
    return rgb;
}

void Append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// The luma sampling factors of the first frame header, as h * 16 + v.
int LumaSampling(const Bytes& jpeg) {
    for (size_t i = 2; i + 12 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return jpeg[i + 11];
    return -1;
}

// stb_image_write codes chroma at full resolution from quality 90 up and
// halves it both ways below.
const Bytes& TestJpeg(bool subsampled) {
    static Bytes jpegs[2];
    Bytes& jpeg = jpegs[subsampled ? 1 : 0];
    if (jpeg.empty()) {
        const Bytes rgb = MakeRgb(kJpegSize, kJpegSize);
        stbi_write_jpg_to_func(&Append, &jpeg, kJpegSize, kJpegSize, 3, rgb.data(),
                               subsampled ? 85 : 95);
    }
    return jpeg;
}

// A memory file the engine's readers open through the file manager.
bool PutMemoryFile(const char* path, const Bytes& bytes) {
    nIOHandle* handle = g_memory_fs.Open(path, false, true, false);
    if (!handle) return false;
    const bool ok = g_memory_fs.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
                    bytes.size();
    g_memory_fs.Close(handle);
    return ok;
}

double DecodeOurs(const char* path) {
    const double start = ThreadSeconds();
    nIOFile file;
    uint32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    if (!file.Open(path, true, false) || !DecodeSmallJPEG(file, w, h, pixels)) return -1.0;
    benchmark::DoNotOptimize(pixels[0]);
    std::free(pixels);
    return ThreadSeconds() - start;
}

// Four components asked of stb_image, as ours delivers BGRA.
double DecodeStb(const Bytes& jpeg) {
    const double start = ThreadSeconds();
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &n, 4);
    if (!pixels) return -1.0;
    benchmark::DoNotOptimize(pixels[0]);
    stbi_image_free(pixels);
    return ThreadSeconds() - start;
}

// BGRA asked of libjpeg-turbo, as ours delivers, with its default (accurate)
// transform and upsampling. Like ours and stb_image it gets a new output
// block for every picture and frees it: a block kept from the last round
// would spare it the first touch of every page that the others pay.
double DecodeTurbo(tjhandle turbo, const Bytes& jpeg) {
    const double start = ThreadSeconds();
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(turbo, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h,
                            &subsampling, &colourspace) != 0)
        return -1.0;
    auto* pixels =
        static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * 4));
    if (!pixels) return -1.0;
    if (tjDecompress2(turbo, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels, w, 0, h,
                      TJPF_BGRA, 0) != 0) {
        std::free(pixels);
        return -1.0;
    }
    benchmark::DoNotOptimize(pixels[0]);
    std::free(pixels);
    return ThreadSeconds() - start;
}

// A share of the per-round ratios, sorted: 0.5 the median.
double Quantile(std::vector<double> ratios, double share) {
    if (ratios.empty()) return 0.0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[static_cast<size_t>(share * static_cast<double>(ratios.size() - 1) + 0.5)];
}

// The three decoders in turn on the same bytes, the one that goes first
// changing every round; the counters give each one's time and the peers'
// times over ours (1.0 or more: ours is at least as fast), over the whole
// run and as the median, 10th and 90th percentile of the rounds.
void BM_JpegDecodeVsPeers(benchmark::State& state) {
    nQuietLog quiet;
    const bool subsampled = state.range(0) != 0;
    const Bytes& jpeg = TestJpeg(subsampled);
    const int sampling = LumaSampling(jpeg);
    if (sampling != (subsampled ? 0x22 : 0x11)) {
        state.SkipWithError("unexpected sampling factors in the test picture");
        return;
    }
    const char* path = subsampled ? "bench/420.jpg" : "bench/444.jpg";
    if (!PutMemoryFile(path, jpeg)) {
        state.SkipWithError("no memory file");
        return;
    }
    tjhandle turbo = tjInitDecompress();
    double ours = 0.0, stb = 0.0, ljt = 0.0;
    std::vector<double> stb_ratios, turbo_ratios;
    int round = 0;
    for (auto _ : state) {
        double times[3];
        for (int i = 0; i < 3; ++i) {
            const int decoder = (round + i) % 3;
            times[decoder] = decoder == 0   ? DecodeOurs(path)
                             : decoder == 1 ? DecodeStb(jpeg)
                             : turbo        ? DecodeTurbo(turbo, jpeg)
                                            : -1.0;
        }
        ++round;
        const double a = times[0], b = times[1], c = times[2];
        if (a <= 0 || b < 0 || c < 0) {
            state.SkipWithError("a decoder refused the picture");
            break;
        }
        ours += a;
        stb += b;
        ljt += c;
        stb_ratios.push_back(b / a);
        turbo_ratios.push_back(c / a);
    }
    if (turbo) tjDestroy(turbo);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000.0 * ours / n;
    state.counters["stb_ms"] = 1000.0 * stb / n;
    state.counters["stb_over_ours"] = stb / ours;
    state.counters["turbo_ms"] = 1000.0 * ljt / n;
    state.counters["turbo_over_ours"] = ljt / ours;
    state.counters["stb_over_ours_median"] = Quantile(stb_ratios, 0.5);
    state.counters["turbo_over_ours_median"] = Quantile(turbo_ratios, 0.5);
    state.counters["turbo_over_ours_p10"] = Quantile(turbo_ratios, 0.1);
    state.counters["turbo_over_ours_p90"] = Quantile(turbo_ratios, 0.9);
    state.counters["jpeg_KiB"] = static_cast<double>(jpeg.size()) / 1024.0;
    state.SetLabel(subsampled ? "4:2:0" : "4:4:4");
}
BENCHMARK(BM_JpegDecodeVsPeers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// --- TGA ---------------------------------------------------------------------------

// Flat bands with a noisy stripe: runs for the run-length coder, literals
// where the noise is.
Bytes MakeBgra(int w, int h) {
    Bytes bgra(static_cast<size_t>(w) * h * 4);
    uint32_t seed = 777;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
            seed = seed * 1664525u + 1013904223u;
            const bool noisy = (x / 64) % 4 == 0;
            const uint8_t band = static_cast<uint8_t>((y / 16) * 7 + (x / 128) * 29);
            p[0] = noisy ? static_cast<uint8_t>(seed >> 24) : band;
            p[1] = noisy ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(band / 2);
            p[2] = noisy ? static_cast<uint8_t>(seed >> 8) : static_cast<uint8_t>(255 - band);
            p[3] = 255;
        }
    }
    return bgra;
}

// stb_image_write takes RGBA and writes BGRA.
Bytes MakeTga(bool rle) {
    Bytes rgba = MakeBgra(kTgaSize, kTgaSize);
    for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    Bytes tga;
    const int previous = stbi_write_tga_with_rle;
    stbi_write_tga_with_rle = rle ? 1 : 0;
    stbi_write_tga_to_func(&Append, &tga, kTgaSize, kTgaSize, 4, rgba.data());
    stbi_write_tga_with_rle = previous;
    return tga;
}

// Megabytes per second of decoded pixels; the file size is in the counters.
void BM_TgaRead(benchmark::State& state) {
    nQuietLog quiet;
    const bool rle = state.range(0) != 0;
    const Bytes tga = MakeTga(rle);
    const char* path = rle ? "bench/rle.tga" : "bench/raw.tga";
    if (tga.size() < 18 || tga[2] != (rle ? 10 : 2) || !PutMemoryFile(path, tga)) {
        state.SkipWithError("no test file");
        return;
    }
    for (auto _ : state) {
        nPicture picture;
        nIOFile file;
        if (!file.Open(path, true, false) || !LoadPictureFromTGA(file, picture)) {
            state.SkipWithError("the reader refused the file");
            return;
        }
        benchmark::DoNotOptimize(picture.GetPixels());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTgaSize * kTgaSize * 4);
    state.counters["file_KiB"] = static_cast<double>(tga.size()) / 1024.0;
    state.SetLabel(rle ? "RLE" : "raw");
}
BENCHMARK(BM_TgaRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Our reader (the file from the memory file system, as the loaders open it)
// alternating with stb_image decoding the same bytes from memory into four
// channels, as the picture loader asks of it. "stb_over_ours": stb_image's
// time over ours (1.0 or more: ours is at least as fast).
void BM_TgaReadVsStb(benchmark::State& state) {
    nQuietLog quiet;
    const bool rle = state.range(0) != 0;
    const Bytes tga = MakeTga(rle);
    const char* path = rle ? "bench/rle_vs.tga" : "bench/raw_vs.tga";
    if (tga.size() < 18 || !PutMemoryFile(path, tga)) {
        state.SkipWithError("no test file");
        return;
    }
    double ours = 0.0, stb = 0.0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        {
            nPicture picture;
            nIOFile file;
            if (!file.Open(path, true, false) || !LoadPictureFromTGA(file, picture)) {
                state.SkipWithError("the reader refused the file");
                return;
            }
            benchmark::DoNotOptimize(picture.GetPixels()[0]);
        }
        const double t1 = ThreadSeconds();
        if (DecodeStb(tga) < 0) {
            state.SkipWithError("stb_image refused the file");
            return;
        }
        const double t2 = ThreadSeconds();
        ours += t1 - t0;
        stb += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000.0 * ours / n;
    state.counters["stb_ms"] = 1000.0 * stb / n;
    state.counters["stb_over_ours"] = stb / ours;
    state.SetLabel(rle ? "RLE" : "raw");
}
BENCHMARK(BM_TgaReadVsStb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
