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
#include <zlib.h>

#include <chrono>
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

} // namespace
