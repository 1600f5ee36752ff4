// The file-system manager: which file system serves a path, in what order,
// and the whole-file helpers on top of it.
#include "fs_test_util.h"

#include <atomic>
#include <cstdlib>
#include <thread>

using fstest::ManagerGuard;
using fstest::RecordingFS;
using fstest::TempDir;

namespace {

class FsManager : public ::testing::Test {
protected:
    ManagerGuard guard;
    nLogCapture log;
    std::vector<std::string> journal;
    RecordingFS current{"current", &journal};
    RecordingFS fallback{"fallback", &journal};
    TempDir dir;

    void SetUp() override { SetCurrentFileSystem(&current); }

    static void SetPaths(std::initializer_list<const char*> paths) {
        nList<nString> list;
        for (const char* path : paths) list.Add(nString(path), true, true);
        SetSearchPaths(list);
    }

    // A path no earlier test (or repetition) has cached: "Cache/A.tga" gives
    // "Cache7/A.tga" when it is the 7th name asked for.
    static std::string UniqueName(const std::string& pattern) {
        static int counter = 0;
        const size_t slash = pattern.find('/');
        return pattern.substr(0, slash) + std::to_string(++counter) + pattern.substr(slash);
    }

    static std::string Load(const char* path) {
        uint8_t* buffer = nullptr;
        const uint32_t size = LoadFile(path, &buffer);
        std::string text(reinterpret_cast<const char*>(buffer), size);
        std::free(buffer);
        return text;
    }
};

TEST_F(FsManager, ReadingTriesEachSearchPathOnCurrentThenOnEachFallback) {
    SetPaths({"data", "base"});
    AddFallbackFileSystem(&fallback);
    fallback.Put("base/a.tga", "B");

    nIOBaseFS* fs = nullptr;
    nIOHandle* handle = OpenFileHandle("a.tga", &fs, true, false, false);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(fs, &fallback);
    EXPECT_EQ(handle->GetName(), nString("base/a.tga"));
    fs->Close(handle);

    const std::vector<std::string> expected = {
        "current: open a.tga",         "current: exists a.tga",       "current: exists data/a.tga",
        "current: exists base/a.tga",  "fallback: open a.tga",        "fallback: exists a.tga",
        "fallback: exists data/a.tga", "fallback: exists base/a.tga", "fallback: open base/a.tga",
    };
    EXPECT_EQ(journal, expected);
}

TEST_F(FsManager, CurrentFileSystemWinsOverFallback) {
    AddFallbackFileSystem(&fallback);
    current.Put("a.tga", "current");
    fallback.Put("a.tga", "fallback");
    EXPECT_EQ(Load("a.tga"), "current");
}

TEST_F(FsManager, WritingGoesOnlyToCurrentWithPathAsGiven) {
    SetPaths({"data", "base"});
    AddFallbackFileSystem(&fallback);
    EXPECT_EQ(SaveFile("a.tga", "xyz", 3), 3u);
    // The bytes go to a temporary beside the path, which then replaces it:
    // neither the search paths nor the fallback are asked.
    ASSERT_FALSE(journal.empty());
    for (const std::string& entry : journal)
        EXPECT_TRUE(entry.rfind("current: ", 0) == 0 && entry.find(" a.tga") != std::string::npos)
            << entry;
    EXPECT_EQ(journal.back(), "current: replace a.tga");
    ASSERT_NE(current.Find("a.tga"), nullptr);
    EXPECT_EQ(*current.Find("a.tga"), "xyz");
    EXPECT_EQ(current.GetFileCount(), 1u);
}

TEST_F(FsManager, DiscPrefixSelectsDiskAndNeverFallsBack) {
    const std::string on_disk = dir.Put("data/a.tga", "disk");
    fallback.Put(dir / "data/b.tga", "fallback");
    AddFallbackFileSystem(&fallback);

    nIOBaseFS* fs = nullptr;
    const char* rest = nullptr;
    const std::string prefixed = "disc:" + on_disk;
    EXPECT_TRUE(ResolveFileSystem(prefixed.c_str(), &fs, &rest));
    EXPECT_EQ(fs, &g_disk_fs);
    EXPECT_EQ(std::string(rest), on_disk);
    EXPECT_FALSE(ResolveFileSystem("data/a.tga", &fs, &rest));
    EXPECT_EQ(fs, &current);

    EXPECT_EQ(Load(("disc:" + on_disk).c_str()), "disk");
    EXPECT_EQ(Load(("disc:" + (dir / "data/b.tga")).c_str()), "");
    EXPECT_TRUE(journal.empty()) << journal.front();
    EXPECT_FALSE(CheckFileExists(("disc:" + (dir / "data/b.tga")).c_str()));
    EXPECT_TRUE(journal.empty());
}

TEST_F(FsManager, ResolveWithoutArgumentsIsRefused) {
    nIOBaseFS* fs = nullptr;
    const char* rest = nullptr;
    EXPECT_FALSE(ResolveFileSystem(nullptr, &fs, &rest));
    EXPECT_FALSE(ResolveFileSystem("a", nullptr, &rest));
    EXPECT_EQ(log.Count("[!] Invalid argument.\n"), 2);
}

TEST_F(FsManager, MemoryCacheServesReadsUnderTheExactSpellingOnly) {
    // The built-in cache keeps its files for the whole run.
    const std::string name = UniqueName("Cache/A.tga");
    const std::string other = UniqueName("cache/a.tga");
    current.Put(name, "original");
    current.Put(other, "other");
    ASSERT_TRUE(CacheFileInMemory(name.c_str()));
    const std::string expected = "[|] Caching file " + name + ", memory consumption = " +
                                 std::to_string(g_memory_fs.GetMemoryUsage()) + "...\n";
    EXPECT_TRUE(log.Has(expected));

    current.Put(name, "changed");
    nIOBaseFS* fs = nullptr;
    nIOHandle* handle = OpenFileHandle(name.c_str(), &fs, true, false, false);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(fs, &g_memory_fs);
    fs->Close(handle);
    EXPECT_EQ(Load(name.c_str()), "original");

    // Another spelling goes past the cache; writes never reach it.
    EXPECT_EQ(Load(other.c_str()), "other");
    EXPECT_EQ(SaveFile(name.c_str(), "new", 3), 3u);
    EXPECT_EQ(Load(name.c_str()), "original");
}

TEST_F(FsManager, CachingFailureIsStillReported) {
    EXPECT_FALSE(CacheFileInMemory("Cache2/missing.tga"));
    EXPECT_TRUE(log.Has("[!] File source 'Cache2/missing.tga' not found.\n"));
    EXPECT_TRUE(log.Has("[|] Caching file Cache2/missing.tga, memory consumption = " +
                        std::to_string(g_memory_fs.GetMemoryUsage()) + "...\n"));
}

TEST_F(FsManager, LocateFileRewritesToTheSearchPathWhereFound) {
    SetPaths({"data", "base"});
    AddFallbackFileSystem(&fallback);
    current.Put("base/tex/a.tga", "x");
    fallback.Put("data/only.tga", "y");

    nString path("tex\\a.tga");
    EXPECT_TRUE(LocateFile(path));
    EXPECT_EQ(path, nString("base/tex/a.tga"));

    path = "only.tga";
    EXPECT_TRUE(LocateFile(path));
    EXPECT_EQ(path, nString("data/only.tga"));

    path = "Missing\\x?.tga";
    EXPECT_FALSE(LocateFile(path));
    EXPECT_EQ(path, nString("Missing/x_.tga"));
}

TEST_F(FsManager, LocateFileFindsFilesOnlyInTheMemoryCache) {
    const std::string name = UniqueName("Cache/b.tga");
    current.Put(name, "x");
    ASSERT_TRUE(CacheFileInMemory(name.c_str()));
    SetCurrentFileSystem(&fallback); // holds nothing
    nString path(name.c_str());
    EXPECT_TRUE(LocateFile(path));
    EXPECT_EQ(std::string(path.CStr()), name);
    EXPECT_EQ(Load(path.CStr()), "x");
}

TEST_F(FsManager, LocateFileKeepsTheDiscPrefix) {
    dir.Put("base/a.tga", "disk");
    SetPaths({(dir / "base").c_str()});
    nString path("disc:a.tga");
    EXPECT_TRUE(LocateFile(path));
    EXPECT_EQ(std::string(path.CStr()), "disc:" + (dir / "base/a.tga"));
    EXPECT_EQ(Load(path.CStr()), "disk");
    EXPECT_TRUE(journal.empty());
}

TEST_F(FsManager, StripSearchPath) {
    struct Case {
        std::vector<const char*> paths;
        const char* path;
        bool stripped;
        const char* result;
    };
    const Case cases[] = {
        {{"data"}, "data/tex/a.tga", true, "/tex/a.tga"},
        {{"data"}, "data\\tex\\a.tga", true, "/tex/a.tga"},
        {{"data"}, "database/x.tga", false, "database/x.tga"},
        {{"data/"}, "data/tex/a.tga", true, "tex/a.tga"},
        {{"data\\"}, "data/tex/a.tga", true, "tex/a.tga"},
        {{"base", "data"}, "data/x.tga", true, "/x.tga"},
        {{"data", "data/tex"}, "data/tex/a.tga", true, "/tex/a.tga"},
        {{"Data"}, "data/x.tga", false, "data/x.tga"},
        {{"data"}, "data", true, ""},
        {{""}, "/x.tga", false, "/x.tga"},
        {{}, "data/x.tga", false, "data/x.tga"},
    };
    for (const Case& c : cases) {
        nList<nString> list;
        for (const char* p : c.paths) list.Add(nString(p), true, true);
        SetSearchPaths(list);
        nString path(c.path);
        EXPECT_EQ(StripSearchPath(path), c.stripped) << c.path;
        EXPECT_STREQ(path.CStr() ? path.CStr() : "", c.result) << c.path;
    }
    nString empty;
    EXPECT_FALSE(StripSearchPath(empty));
}

TEST_F(FsManager, SearchPathListKeepsDuplicatesAndOrder) {
    AddSearchPath(nString("a"));
    AddSearchPath(nString("b"));
    AddSearchPath(nString("a"));
    ASSERT_EQ(g_search_paths.GetCount(), 3u);
    EXPECT_EQ(g_search_paths.GetAtIndex(2), nString("a"));
    nList<nString> two;
    two.Add(nString("x"));
    two.Add(nString("y"));
    EXPECT_EQ(SetSearchPaths(two), 2u);
    EXPECT_EQ(g_search_paths.GetAtIndex(0), nString("x"));
}

TEST_F(FsManager, FallbackQueuedOnce) {
    EXPECT_TRUE(AddFallbackFileSystem(&fallback));
    EXPECT_TRUE(AddFallbackFileSystem(&fallback));
    EXPECT_EQ(g_fallback_fs_list.GetCount(), 1u);
    EXPECT_TRUE(log.Has("[*] Fallback file system already queued.\n"));
    EXPECT_FALSE(AddFallbackFileSystem(nullptr));
    EXPECT_TRUE(RemoveFallbackFileSystem(&fallback));
    EXPECT_FALSE(RemoveFallbackFileSystem(&fallback));
    EXPECT_EQ(g_fallback_fs_list.GetCount(), 0u);
}

TEST_F(FsManager, CurrentFileSystemSwitch) {
    EXPECT_EQ(SetCurrentFileSystem(nullptr), &current);
    EXPECT_EQ(GetCurrentFileSystem(), &g_disk_fs);
    EXPECT_EQ(SetCurrentFileSystem(&fallback), &g_disk_fs);
    EXPECT_EQ(GetCurrentFileSystem(), &fallback);
}

TEST_F(FsManager, DestroyedFileSystemLeavesQueueAndCurrent) {
    {
        RecordingFS temporary("temporary", nullptr);
        AddFallbackFileSystem(&temporary);
        SetCurrentFileSystem(&temporary);
    }
    EXPECT_EQ(g_fallback_fs_list.GetCount(), 0u);
    EXPECT_EQ(GetCurrentFileSystem(), &g_disk_fs);
}

TEST_F(FsManager, CheckFileExistsAsksFallbacksButNotSearchPathsOrCache) {
    SetPaths({"data"});
    current.Put("data/a.tga", "x");
    EXPECT_FALSE(CheckFileExists("a.tga"));
    fallback.Put("b.tga", "y");
    EXPECT_FALSE(CheckFileExists("b.tga"));
    AddFallbackFileSystem(&fallback);
    EXPECT_TRUE(CheckFileExists("b.tga"));
    EXPECT_FALSE(CheckFileExists(nullptr));
}

TEST_F(FsManager, WholeFileHelpersOnDisk) {
    SetCurrentFileSystem(nullptr);
    const std::string a = dir / "a.bin";
    const std::string b = dir / "b.bin";
    EXPECT_EQ(SaveFile(a.c_str(), "hello", 5), 5u);
    EXPECT_EQ(FileSize(a.c_str()), 5u);
    EXPECT_EQ(Load(a.c_str()), "hello");
    EXPECT_EQ(DuplicateFile(a.c_str(), b.c_str()), 5u);
    EXPECT_EQ(fstest::ReadAll(b), "hello");

    // Missing and empty files give no buffer to free.
    uint8_t* buffer = reinterpret_cast<uint8_t*>(&buffer);
    EXPECT_EQ(LoadFile((dir / "missing").c_str(), &buffer), 0u);
    EXPECT_EQ(buffer, nullptr);
    const std::string empty = dir.Put("empty.bin", "");
    buffer = reinterpret_cast<uint8_t*>(&buffer);
    EXPECT_EQ(LoadFile(empty.c_str(), &buffer), 0u);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(FileSize((dir / "missing").c_str()), 0u);
    EXPECT_EQ(DuplicateFile((dir / "missing").c_str(), b.c_str()), 0u);
    EXPECT_EQ(SaveFile((dir / "no/such/folder/x").c_str(), "x", 1), 0u);
    EXPECT_EQ(LoadFile(nullptr, &buffer), 0u);
}

// Decoder threads read while the main thread changes the fallback queue and
// caches files; the sanitizers watch the shared lists.
TEST_F(FsManager, ConcurrentReadersAndQueueChanges) {
    SetCurrentFileSystem(nullptr);
    const std::string file = dir.Put("shared.bin", std::string(4096, 'x'));
    std::atomic<bool> failed{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                nIOFile f;
                if (!f.Open(file.c_str(), true, false) || f.GetSize() != 4096) failed = true;
                char chunk[512];
                while (f.Read(chunk, sizeof chunk) > 0) {
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        AddFallbackFileSystem(&fallback);
        RemoveFallbackFileSystem(&fallback);
        nString located(file.c_str());
        LocateFile(located);
    }
    for (std::thread& t : readers) t.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(g_disk_fs.GetHandleCount(), 0u);
}

} // namespace
