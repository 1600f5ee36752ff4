// Reading every entry of a 64 MB archive of compressible data through the
// file-system manager, against plain zlib inflating the same compressed
// bytes from memory. The archive is written into a scratch folder once.
//
// BM_ArchiveVsRawInflate alternates the two over the same entries and
// reports their throughput ratio (archive / raw) as "ratio".
#include "../tests/foundation/archive_writer.h"
#include "../tests/support/log_capture.h"

#include "foundation/archivefs.h"
#include "foundation/filesystem.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kArchiveBytes = 64u << 20;
constexpr size_t kEntryBytes = 256u << 10;

struct Corpus {
    std::string folder;
    std::string path;
    std::vector<std::string> names;
    std::vector<std::string> packed; // the compressed bytes of each entry
    nQuietLog quiet;
    nIOArchiveFS fs;
    nIOBaseFS* previous = nullptr;

    Corpus() {
        char pattern[] = "/tmp/ov_archive_bench_XXXXXX";
        if (const char* made = mkdtemp(pattern)) folder = made;
        path = folder + "/resource.ova";
        archivetest::Writer writer(archivetest::Layout{false, 16, 0, true});
        writer.SetLevel(6);
        for (size_t i = 0; i * kEntryBytes < kArchiveBytes; ++i) {
            names.push_back("data/entry" + std::to_string(i) + ".txt");
            writer.Add(
                {names.back(), archivetest::CompressibleText(kEntryBytes, uint32_t(i)), true});
        }
        const std::string& bytes = writer.Finish();
        for (const archivetest::Placed& placed : writer.Entries())
            packed.push_back(bytes.substr(placed.offset, placed.compressed_length));
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        fs.Connect(path.c_str());
        previous = SetCurrentFileSystem(&fs);
    }
    ~Corpus() {
        SetCurrentFileSystem(previous);
        fs.GetArchive().Close();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Corpus& GetCorpus() {
    static Corpus corpus;
    return corpus;
}

// Each entry opened by name through the manager and read whole.
size_t ReadArchive(const Corpus& corpus, std::vector<char>& buffer) {
    size_t total = 0;
    for (const std::string& name : corpus.names) {
        nIOFile file;
        if (!file.Open(name.c_str(), true, false)) continue;
        total += static_cast<size_t>(file.Read(buffer.data(), static_cast<int32_t>(buffer.size())));
    }
    return total;
}

size_t InflateRaw(const Corpus& corpus, std::vector<char>& buffer) {
    size_t total = 0;
    for (const std::string& packed : corpus.packed) {
        uLongf length = buffer.size();
        if (uncompress(reinterpret_cast<Bytef*>(buffer.data()), &length,
                       reinterpret_cast<const Bytef*>(packed.data()), packed.size()) == Z_OK)
            total += length;
    }
    return total;
}

void BM_ArchiveRead(benchmark::State& state) {
    Corpus& corpus = GetCorpus();
    std::vector<char> buffer(kEntryBytes);
    size_t total = 0;
    for (auto _ : state) total += ReadArchive(corpus, buffer);
    if (total != state.iterations() * kArchiveBytes) state.SkipWithError("short read");
    state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_ArchiveRead)->Unit(benchmark::kMillisecond);

void BM_RawInflate(benchmark::State& state) {
    Corpus& corpus = GetCorpus();
    std::vector<char> buffer(kEntryBytes);
    size_t total = 0;
    for (auto _ : state) total += InflateRaw(corpus, buffer);
    state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_RawInflate)->Unit(benchmark::kMillisecond);

void BM_ArchiveVsRawInflate(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Corpus& corpus = GetCorpus();
    std::vector<char> buffer(kEntryBytes);
    Clock::duration archive{}, raw{};
    size_t total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        total += ReadArchive(corpus, buffer);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(InflateRaw(corpus, buffer));
        const auto t2 = Clock::now();
        archive += t1 - t0;
        raw += t2 - t1;
    }
    if (total != state.iterations() * kArchiveBytes) state.SkipWithError("short read");
    state.counters["ratio"] =
        std::chrono::duration<double>(raw).count() / std::chrono::duration<double>(archive).count();
    state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_ArchiveVsRawInflate)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// ---------------------------------------------------------------------------
// Ten thousand small entries, as a game's scripts, documents and small
// pictures make them.

constexpr int kSmallEntries = 10000;

struct SmallCorpus {
    std::string folder;
    std::string path;
    std::vector<std::string> names;
    std::vector<std::string> packed;
    std::vector<size_t> lengths;
    size_t total = 0;
    size_t largest = 0;
    uint32_t alignment = 16;
    nQuietLog quiet;

    SmallCorpus() {
        char pattern[] = "/tmp/ov_archive_bench_XXXXXX";
        if (const char* made = mkdtemp(pattern)) folder = made;
        path = folder + "/small.ova";
        archivetest::Writer writer(archivetest::Layout{false, alignment, 0, true});
        writer.SetLevel(6);
        for (int i = 0; i < kSmallEntries; ++i) {
            names.push_back("data/small" + std::to_string(i) + ".nml");
            const size_t size = 200 + static_cast<size_t>(i * 7919) % 1800;
            writer.Add({names.back(), archivetest::CompressibleText(size, uint32_t(i)), true});
            lengths.push_back(size);
            total += size;
            if (size > largest) largest = size;
        }
        const std::string& bytes = writer.Finish();
        for (const archivetest::Placed& placed : writer.Entries())
            packed.push_back(bytes.substr(placed.offset, placed.compressed_length));
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    ~SmallCorpus() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

SmallCorpus& GetSmallCorpus() {
    static SmallCorpus corpus;
    return corpus;
}

uint32_t U32At(const std::vector<uint8_t>& bytes, uint64_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The peer of opening: the file read whole with stdio in 64 KB blocks and
// its entry headers walked in memory, with the same checks of every size
// against the bytes left. Returns the number of entries.
int ReadAndScanHeaders(const SmallCorpus& corpus, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::FILE* file = std::fopen(corpus.path.c_str(), "rb");
    if (!file) return 0;
    uint8_t block[64 << 10];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    const uint64_t size = bytes.size();
    const uint64_t a = corpus.alignment;
    auto pad = [a](uint64_t at) { return at % a ? at + a - at % a : at; };
    int entries = 0;
    uint64_t at = pad(pad(8) + 4);
    while (at + 4 <= size) {
        const uint32_t name_length = U32At(bytes, at);
        if (name_length > 511 || name_length > size - at - 4) break;
        at = pad(at + 4 + name_length);
        if (at >= size) break;
        const bool compressed = bytes[at] & 1;
        at = pad(at + 1);
        if (at + 4 > size) break;
        uint32_t stored = U32At(bytes, at);
        at += 4;
        if (compressed) {
            at = pad(at);
            if (at + 4 > size) break;
            stored = U32At(bytes, at);
            at += 4;
        }
        at = pad(at);
        if (stored > size - at) break;
        ++entries;
        at = pad(at + stored);
    }
    return entries;
}

// Opening the archive (its headers scanned, no index) and closing it,
// alternating with the bare read and scan. "ratio": the archive's time over
// the bare one's (1.0: as fast).
void BM_ArchiveOpen10kVsHeaderScan(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    SmallCorpus& corpus = GetSmallCorpus();
    std::vector<uint8_t> bytes;
    Clock::duration archive{}, bare{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        nArchive opened;
        if (!opened.OpenRead(corpus.path.c_str(), nullptr, nullptr))
            state.SkipWithError("open failed");
        opened.Close();
        const auto t1 = Clock::now();
        if (ReadAndScanHeaders(corpus, bytes) != kSmallEntries)
            state.SkipWithError("scan failed");
        const auto t2 = Clock::now();
        archive += t1 - t0;
        bare += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["archive_ms"] = 1000.0 * std::chrono::duration<double>(archive).count() / n;
    state.counters["bare_ms"] = 1000.0 * std::chrono::duration<double>(bare).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(archive).count() / std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_ArchiveOpen10kVsHeaderScan)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Every small entry opened by name through the manager and read whole,
// alternating with libdeflate decompressing the same compressed bytes from
// memory into one buffer. "ratio": the archive's time over libdeflate's.
void BM_ArchiveRead10kVsLibdeflate(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    SmallCorpus& corpus = GetSmallCorpus();
    nIOArchiveFS fs;
    if (!fs.Connect(corpus.path.c_str())) {
        state.SkipWithError("connect failed");
        return;
    }
    nIOBaseFS* previous = SetCurrentFileSystem(&fs);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    std::vector<char> buffer(corpus.largest);
    Clock::duration archive{}, peer{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        size_t read = 0;
        for (const std::string& name : corpus.names) {
            nIOFile file;
            if (!file.Open(name.c_str(), true, false)) continue;
            read += static_cast<size_t>(
                file.Read(buffer.data(), static_cast<int32_t>(buffer.size())));
        }
        const auto t1 = Clock::now();
        size_t inflated = 0;
        for (size_t i = 0; i < corpus.packed.size(); ++i) {
            size_t got = 0;
            if (libdeflate_zlib_decompress(inflater, corpus.packed[i].data(),
                                           corpus.packed[i].size(), buffer.data(),
                                           corpus.lengths[i], &got) == LIBDEFLATE_SUCCESS)
                inflated += got;
        }
        const auto t2 = Clock::now();
        if (read != corpus.total || inflated != corpus.total) state.SkipWithError("short read");
        archive += t1 - t0;
        peer += t2 - t1;
    }
    libdeflate_free_decompressor(inflater);
    SetCurrentFileSystem(previous);
    fs.GetArchive().Close();
    const double n = static_cast<double>(state.iterations());
    state.counters["archive_ms"] = 1000.0 * std::chrono::duration<double>(archive).count() / n;
    state.counters["libdeflate_ms"] = 1000.0 * std::chrono::duration<double>(peer).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(archive).count() / std::chrono::duration<double>(peer).count();
}
BENCHMARK(BM_ArchiveRead10kVsLibdeflate)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
