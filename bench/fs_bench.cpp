// Opening files on disk under their stored spelling and under another letter
// case, locating through search paths, and loading from the memory cache.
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

} // namespace
