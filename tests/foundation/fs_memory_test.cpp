// The memory file system: files written into it, and files cached from the
// other file systems.
#include "fs_test_util.h"

#include <atomic>
#include <thread>

using fstest::ManagerGuard;
using fstest::RecordingFS;

namespace {

class FsMemory : public ::testing::Test {
protected:
    ManagerGuard guard;
    nLogCapture log;
    nIOMemoryFS memory;
    RecordingFS source{"source", nullptr};

    void SetUp() override { SetCurrentFileSystem(&source); }

    // A cached file of the given bytes, written through a handle.
    void Make(const char* path, const std::string& bytes) {
        nIOHandle* handle = memory.Open(path, false, true, false);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(memory.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size())),
                  bytes.size());
        ASSERT_TRUE(memory.Close(handle));
    }

    std::string Contents(const char* path) {
        const nIOMemoryFile* file = memory.FindFile(path);
        if (!file) return "<none>";
        return std::string(reinterpret_cast<const char*>(file->GetData()), file->GetSize());
    }
};

TEST_F(FsMemory, NamesAndKind) {
    EXPECT_STREQ(memory.GetName(), "Memory");
    EXPECT_EQ(memory.GetTypeId(), 15);
    nList<nString> names;
    EXPECT_FALSE(memory.ListDirectory("*", names));
    EXPECT_FALSE(memory.SetCurrentDirectory("x"));
}

TEST_F(FsMemory, SeekStaysWithinTheFile) {
    Make("f", std::string(100, 'a'));
    nIOHandle* handle = memory.Open("f", true, false, false);
    ASSERT_NE(handle, nullptr);
    struct Case {
        int32_t offset;
        int origin;
        bool accepted;
        uint32_t position;
    };
    const Case cases[] = {
        {-10, kSeekEnd, true, 90},
        {5, kSeekEnd, false, 90},
        {-91, kSeekCurrent, false, 90},
        {10, kSeekCurrent, true, 100},
        {0, 7, true, 100},
        {-1, kSeekSet, false, 100},
        {100, kSeekSet, true, 100},
        {0, kSeekSet, true, 0},
        {INT32_MAX, kSeekCurrent, false, 0},
        {INT32_MIN, kSeekEnd, false, 0},
    };
    for (const Case& c : cases) {
        log.Clear();
        EXPECT_EQ(memory.Seek(handle, c.offset, c.origin), c.accepted) << c.offset;
        EXPECT_EQ(memory.Tell(handle), c.position) << c.offset;
        EXPECT_EQ(log.Has("[!] Cannot seek outside of file boundaries.\n"), !c.accepted);
    }
    memory.Close(handle);
}

TEST_F(FsMemory, ReadStopsAtTheEnd) {
    Make("r", "0123456789");
    nIOHandle* handle = memory.Open("r", true, false, false);
    char buffer[16] = {};
    EXPECT_EQ(memory.Read(handle, buffer, 4), 4u);
    EXPECT_EQ(memory.Read(handle, buffer, 16), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(memory.Read(handle, buffer, 16), 0u);
    EXPECT_EQ(memory.Rewind(handle), 0u);
    EXPECT_EQ(memory.Read(handle, buffer, 1), 1u);
    EXPECT_EQ(memory.GetSize(handle), 10u);
    memory.Close(handle);
}

TEST_F(FsMemory, BufferGrowsByTheWriteAndSlack) {
    nIOHandle* handle = memory.Open("g", false, true, false);
    ASSERT_NE(handle, nullptr);
    const std::string bytes(5000, 'b');
    EXPECT_EQ(memory.Write(handle, bytes.data(), 10), 10u);
    EXPECT_EQ(memory.FindFile("g")->GetSize(), 10);
    EXPECT_EQ(memory.FindFile("g")->GetCapacity(), 4096);
    EXPECT_EQ(memory.Write(handle, bytes.data(), 5000), 5000u);
    EXPECT_EQ(memory.FindFile("g")->GetSize(), 5010);
    EXPECT_EQ(memory.FindFile("g")->GetCapacity(), 13202);

    // Writing after a seek back overwrites and keeps the larger size.
    EXPECT_TRUE(memory.Seek(handle, 2, kSeekSet));
    EXPECT_EQ(memory.Write(handle, "XY", 2), 2u);
    EXPECT_EQ(memory.FindFile("g")->GetSize(), 5010);
    EXPECT_EQ(memory.Tell(handle), 4u);
    memory.Close(handle);
    EXPECT_EQ(Contents("g").substr(0, 5), "bbXYb");
}

TEST_F(FsMemory, WritingNeedsExclusiveAccess) {
    Make("x", "keep");
    nIOHandle* reader = memory.Open("x", true, false, false);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(memory.Open("x", false, true, false), nullptr);
    EXPECT_TRUE(log.Has("[!] Cannot write to file 'x', exclusive access required.\n"));
    EXPECT_EQ(Contents("x"), "keep");
    ASSERT_TRUE(memory.Close(reader));
    nIOHandle* writer = memory.Open("x", false, true, false);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(memory.FindFile("x")->GetSize(), 0);
    EXPECT_EQ(memory.FindFile("x")->GetCapacity(), 4096);

    // The other way round: no reader, and no dump, while the writer is open.
    log.Clear();
    EXPECT_EQ(memory.Open("x", true, false, false), nullptr);
    EXPECT_TRUE(log.Has("[!] Cannot read file 'x' while it is being written.\n"));
    EXPECT_FALSE(memory.DumpFile("x", "/nonexistent/never-written"));
    EXPECT_EQ(log.Count("[!] Cannot read file 'x' while it is being written.\n"), 2);
    memory.Close(writer);
    nIOHandle* reader_after = memory.Open("x", true, false, false);
    EXPECT_NE(reader_after, nullptr);
    memory.Close(reader_after);
}

// A writer growing a file on one thread while another thread keeps trying to
// read it: every read either is refused or sees bytes the writer had written,
// never a buffer the writer's growth has freed.
TEST_F(FsMemory, ReaderOnAnotherThreadNeverSeesAFreedBuffer) {
    Make("grow", "start");
    nIOHandle* writer = memory.Open("grow", false, true, true);
    ASSERT_NE(writer, nullptr);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            nIOHandle* handle = memory.Open("grow", true, false, false);
            if (!handle) continue;
            char buffer[64];
            while (memory.Read(handle, buffer, sizeof buffer) > 0) {
            }
            memory.Close(handle);
        }
    });
    const std::string chunk(1000, 'x');
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(memory.Write(writer, chunk.data(), static_cast<uint32_t>(chunk.size())), 1000u);
    memory.Close(writer);
    done = true;
    reader.join();
    EXPECT_EQ(memory.FindFile("grow")->GetSize(), 200005);
}

TEST_F(FsMemory, AppendKeepsTheContents) {
    Make("a", "abc");
    nIOHandle* handle = memory.Open("a", false, true, true);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(memory.Tell(handle), 3u);
    memory.Write(handle, "def", 3);
    memory.Close(handle);
    EXPECT_EQ(Contents("a"), "abcdef");
}

TEST_F(FsMemory, ReadingHandlesCannotChangeTheCachedBytes) {
    Make("ro", "keep");
    nIOHandle* handle = memory.Open("ro", true, false, false);
    EXPECT_EQ(memory.Write(handle, "XXXXXXXX", 8), 0u);
    memory.Close(handle);
    EXPECT_EQ(Contents("ro"), "keep");
}

TEST_F(FsMemory, RefusedOpensAndCloses) {
    EXPECT_EQ(memory.Open(nullptr, true, false, false), nullptr);
    EXPECT_EQ(memory.Open("missing", true, false, false), nullptr);
    EXPECT_TRUE(log.Has("[!] File 'missing' does not exist.\n"));
    Make("n", "x");
    EXPECT_EQ(memory.Open("n", false, false, false), nullptr);
    EXPECT_EQ(memory.GetHandleCount(), 0u);

    nIOMemoryFS other;
    other.Open("o", false, true, false);
    other.CloseAll();
    nIOHandle* foreign = other.Open("o", true, false, false);
    ASSERT_NE(foreign, nullptr);
    log.Clear();
    EXPECT_FALSE(memory.Close(foreign));
    EXPECT_TRUE(
        log.Has("[!] Trying to close a memory handle that was not opened on this file system.\n"));
    EXPECT_TRUE(other.Close(foreign));
    EXPECT_FALSE(memory.Close(nullptr));
}

TEST_F(FsMemory, CachingCopiesThroughTheManager) {
    source.Put("one.bin", std::string(10, '1'));
    source.Put("two.bin", std::string(20, '2'));
    source.Put("empty.bin", "");
    EXPECT_TRUE(memory.AddFile("one.bin"));
    EXPECT_TRUE(memory.AddFile("two.bin"));
    EXPECT_EQ(memory.GetMemoryUsage(), 102u);
    EXPECT_TRUE(memory.Exists("one.bin"));
    EXPECT_FALSE(memory.Exists("One.bin"));

    source.Put("one.bin", "changed");
    EXPECT_FALSE(memory.AddFile("one.bin"));
    EXPECT_TRUE(log.Has("[!] File 'one.bin' already exists.\n"));
    EXPECT_EQ(Contents("one.bin"), std::string(10, '1'));

    EXPECT_FALSE(memory.AddFile("none.bin"));
    EXPECT_TRUE(log.Has("[!] File source 'none.bin' not found.\n"));
    EXPECT_FALSE(memory.AddFile("empty.bin"));
    EXPECT_TRUE(log.Has("[!] File source 'empty.bin' not found.\n"));
    EXPECT_FALSE(memory.AddFile(nullptr));
    EXPECT_EQ(memory.GetMemoryUsage(), 102u);
}

TEST_F(FsMemory, DumpWritesTheCachedBytesToDisk) {
    fstest::TempDir dir;
    Make("d", std::string("a\0b", 3));
    EXPECT_TRUE(memory.DumpFile("d", (dir / "d.bin").c_str()));
    EXPECT_EQ(fstest::ReadAll(dir / "d.bin"), std::string("a\0b", 3));
    EXPECT_FALSE(memory.DumpFile("nothing", (dir / "n.bin").c_str()));
    EXPECT_FALSE(memory.DumpFile("d", (dir / "no/folder/d.bin").c_str()));
}

TEST_F(FsMemory, DestructionClosesHandlesAndDropsFiles) {
    auto* temporary = new nIOMemoryFS;
    temporary->Open("t", false, true, false);
    temporary->Open("u", false, true, false);
    EXPECT_EQ(temporary->GetHandleCount(), 2u);
    delete temporary; // the sanitizers report what it leaves behind
}

} // namespace
