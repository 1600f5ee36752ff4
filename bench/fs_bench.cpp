// Opening files on disk under their stored spelling and under another letter
// case, locating through search paths, loading from the memory cache, and
// saving a 64 KiB file (new, over an existing one, in memory).
#include "foundation/filesystem.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Folder {
    std::string root;
    Folder() {
        char pattern[] = "/tmp/ov_fs_bench_XXXXXX";
        if (const char* made = mkdtemp(pattern)) root = made;
        std::filesystem::create_directories(root + "/Data/Textures");
        for (int i = 0; i < 500; ++i)
            std::ofstream(root + "/Data/Textures/Stone" + std::to_string(i) + ".TGA") << "x";
        std::ofstream(root + "/Data/Textures/Big.bin") << std::string(65536, 'b');
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

Folder& Shared() {
    static Folder folder;
    return folder;
}

void OpenAndClose(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        nIOHandle* handle = g_disk_fs.Open(path.c_str(), true, false, false);
        if (!handle) state.SkipWithError("not found");
        g_disk_fs.Close(handle);
    }
}

void BM_DiskOpenStoredSpelling(benchmark::State& state) {
    OpenAndClose(state, Shared().root + "/Data/Textures/Stone250.TGA");
}
BENCHMARK(BM_DiskOpenStoredSpelling);

void BM_DiskOpenOtherCase(benchmark::State& state) {
    OpenAndClose(state, Shared().root + "\\data\\textures\\stone250.tga");
}
BENCHMARK(BM_DiskOpenOtherCase);

void BM_LocateInLastSearchPath(benchmark::State& state) {
    const std::string base = Shared().root;
    nList<nString> paths;
    paths.Add(nString((base + "/a").c_str()), true, true);
    paths.Add(nString((base + "/b").c_str()), true, true);
    paths.Add(nString((base + "/data/textures").c_str()), true, true);
    SetSearchPaths(paths);
    for (auto _ : state) {
        nString path("stone250.tga");
        benchmark::DoNotOptimize(LocateFile(path));
    }
    nList<nString> none;
    SetSearchPaths(none);
}
BENCHMARK(BM_LocateInLastSearchPath);

void BM_LoadFromMemoryCache(benchmark::State& state) {
    const std::string path = Shared().root + "/Data/Textures/Big.bin";
    if (!g_memory_fs.Exists(path.c_str())) CacheFileInMemory(path.c_str());
    for (auto _ : state) {
        uint8_t* buffer = nullptr;
        benchmark::DoNotOptimize(LoadFile(path.c_str(), &buffer));
        std::free(buffer);
    }
}
BENCHMARK(BM_LoadFromMemoryCache);

// Each iteration saves 64 KiB to path; with fresh, the file is deleted
// first (outside the timing), so that every save makes a new file.
void Save(benchmark::State& state, const std::string& path, bool fresh) {
    const std::string bytes(65536, 's');
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            std::filesystem::remove(path);
            state.ResumeTiming();
        }
        if (SaveFile(path.c_str(), bytes.data(), uint32_t(bytes.size())) != bytes.size())
            state.SkipWithError("not saved");
    }
}

void BM_SaveNewFileOnDisk(benchmark::State& state) {
    Save(state, Shared().root + "/Data/Saved.bin", true);
}
BENCHMARK(BM_SaveNewFileOnDisk);

void BM_SaveOverAFileOnDisk(benchmark::State& state) {
    Save(state, Shared().root + "/Data/Saved.bin", false);
}
BENCHMARK(BM_SaveOverAFileOnDisk);

void BM_SaveOverAFileInMemory(benchmark::State& state) {
    nIOMemoryFS memory;
    nIOBaseFS* previous = SetCurrentFileSystem(&memory);
    Save(state, "Data/Saved.bin", false);
    SetCurrentFileSystem(previous);
}
BENCHMARK(BM_SaveOverAFileInMemory);

} // namespace
