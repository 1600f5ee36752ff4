// Reading resource archives: both formats and alignments, scanned and
// indexed, through the archive file system and through the manager.
#include "archive_fixture.h"

#include "foundation/thread.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using archivetest::Entry;
using archivetest::Layout;
using archivetest::Writer;

namespace {

std::vector<Entry> SampleEntries() {
    std::vector<Entry> entries = {
        {"data/readme.txt", "ten bytes!", false},
        {"data/scene.nms", archivetest::CompressibleText(70000, 1), true},
        {"empty_stored.bin", "", false},
        {"empty_packed.bin", "", true},
        {"tiny.bin", std::string("\x00\x01\xff", 3), true},
        // Data larger than the blocks the headers are read in, and smaller
        // than one, before and after the longest name there may be.
        {"data/large_stored.bin", archivetest::CompressibleText(150000, 2), false},
        {std::string(511, 'n'), archivetest::CompressibleText(5000, 3), false},
        {"data/after_large.bin", archivetest::CompressibleText(70000, 4), false},
    };
    // Many small entries, so that headers and names straddle the blocks.
    for (int i = 0; i < 300; ++i)
        entries.push_back({"small/" + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x'),
                           archivetest::CompressibleText(static_cast<size_t>(50 + i * 13 % 700),
                                                         static_cast<uint32_t>(i)),
                           i % 3 == 0});
    return entries;
}

struct LayoutCase {
    const char* label;
    Layout layout;
    bool with_index;
};

const LayoutCase kLayouts[] = {
    {"old_packed", {true, 0, 0, true}, false},
    {"current_unaligned", {false, 0, 0, true}, false},
    {"current_aligned16", {false, 16, 512, true}, false},
    {"current_aligned3", {false, 3, 0, true}, false},
    {"current_no_end_marker", {false, 16, 0, false}, false},
    {"old_packed_index", {true, 0, 0, true}, true},
    {"current_aligned16_index", {false, 16, 2048, true}, true},
};

class ArchiveLayoutTest : public ArchiveFixture,
                          public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ArchiveLayoutTest, ServesEveryEntryAsWritten) {
    const LayoutCase& c = GetParam();
    Writer writer(c.layout);
    for (const Entry& e : SampleEntries()) writer.Add(e);
    const std::string path = Put("resource.ova", writer.Finish());
    std::string index_path;
    if (c.with_index) index_path = Put("resource.idx", archivetest::IndexText(writer.Entries()));

    nIOArchiveFS fs;
    ASSERT_TRUE(fs.Connect(path.c_str(), c.with_index ? index_path.c_str() : nullptr));
    const nArchive& archive = fs.GetArchive();
    EXPECT_EQ(archive.GetVersion(), c.layout.old_format ? 0 : 1);
    EXPECT_EQ(archive.GetAlignment(), c.layout.old_format ? 0u : c.layout.alignment);
    EXPECT_EQ(archive.GetPaddingGranularity(), c.layout.old_format ? 0u : c.layout.padding);
    ASSERT_EQ(archive.GetEntryCount(), SampleEntries().size());

    // The reader must find each field where the writer padded it to.
    size_t i = 0;
    for (auto* node = archive.GetIndex().GetHead(); node; node = node->next, ++i) {
        const archivetest::Placed& placed = writer.Entries()[i];
        EXPECT_STREQ(node->item->name.CStr() ? node->item->name.CStr() : "", placed.name.c_str());
        EXPECT_EQ(node->item->offset, placed.offset) << placed.name;
        EXPECT_EQ(node->item->length, placed.length) << placed.name;
        EXPECT_EQ(node->item->compressed_length, placed.compressed_length) << placed.name;
        EXPECT_EQ(node->item->method, placed.compressed ? 1 : 0) << placed.name;
        if (c.layout.alignment && !c.layout.old_format) {
            EXPECT_EQ(placed.offset % c.layout.alignment, 0u) << placed.name;
        }
    }

    SetCurrentFileSystem(&fs);
    for (const Entry& e : SampleEntries()) {
        EXPECT_TRUE(CheckFileExists(e.name.c_str())) << e.name;
        EXPECT_EQ(ReadManaged(e.name.c_str()), e.data) << e.name;
    }
    EXPECT_EQ(fs.GetHandleCount(), 0u);
}

// Entries read out of archive order, in pieces of every size, two at a
// time: each read gets its own entry's bytes wherever the last one left the
// archive's stream, however small or large the piece.
TEST_P(ArchiveLayoutTest, ServesEntriesInAnyOrderAndInPieces) {
    const LayoutCase& c = GetParam();
    Writer writer(c.layout);
    const std::vector<Entry> entries = SampleEntries();
    for (const Entry& e : entries) writer.Add(e);
    const std::string path = Put("resource.ova", writer.Finish());
    std::string index_path;
    if (c.with_index) index_path = Put("resource.idx", archivetest::IndexText(writer.Entries()));
    nIOArchiveFS fs;
    ASSERT_TRUE(fs.Connect(path.c_str(), c.with_index ? index_path.c_str() : nullptr));

    std::vector<size_t> order;
    for (size_t i = entries.size(); i-- > 0;) order.push_back(i);
    for (size_t i = 0; i < entries.size(); ++i) order.push_back(i * 7919 % entries.size());
    const uint32_t kPieces[] = {1, 777, 4096, 20000, 300000};
    for (size_t k = 0; k + 1 < order.size(); k += 2) {
        const Entry& a = entries[order[k]];
        const Entry& b = entries[order[k + 1]];
        nIOHandle* ha = fs.Open(a.name.c_str(), true, false, false);
        nIOHandle* hb = fs.Open(b.name.c_str(), true, false, false);
        ASSERT_NE(ha, nullptr) << a.name;
        ASSERT_NE(hb, nullptr) << b.name;
        const uint32_t piece = kPieces[k / 2 % std::size(kPieces)];
        std::string got_a, got_b;
        std::vector<char> buffer(piece);
        for (bool more = true; more;) {
            const uint32_t ra = fs.Read(ha, buffer.data(), piece);
            got_a.append(buffer.data(), ra);
            const uint32_t rb = fs.Read(hb, buffer.data(), piece);
            got_b.append(buffer.data(), rb);
            more = ra || rb;
        }
        // The two may be one entry: the first of a name is served.
        EXPECT_EQ(got_a, a.data) << a.name << " in pieces of " << piece;
        EXPECT_EQ(got_b, b.data) << b.name << " in pieces of " << piece;
        fs.Close(ha);
        fs.Close(hb);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ArchiveLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                             return std::string(param.param.label);
                         });

// One small archive of a stored and a compressed entry, opened per test.
class ArchiveFsTest : public ArchiveFixture {
protected:
    void SetUp() override {
        Writer writer(Layout{false, 16, 0, true});
        writer.Add({"ten.txt", "0123456789", false});
        writer.Add({"Packed.txt", "packed text packed text packed text", true});
        writer.Add({"dup.txt", "first", false});
        writer.Add({"dup.txt", "second", true});
        m_path = Put("resource.ova", writer.Finish());
        ASSERT_TRUE(m_fs.Connect(m_path.c_str()));
        m_log.Clear();
    }

    std::string m_path;
    nIOArchiveFS m_fs;
};

TEST_F(ArchiveFsTest, DescribesItselfAsAnArchiveWithoutFolders) {
    EXPECT_STREQ(m_fs.GetName(), "Archive");
    EXPECT_EQ(m_fs.GetTypeId(), 75);
    EXPECT_TRUE(m_fs.GetCurrentDirectory().IsEmpty());
    EXPECT_FALSE(m_fs.SetCurrentDirectory("data"));
    nList<nString> names;
    EXPECT_FALSE(m_fs.ListDirectory("*", names));
}

TEST_F(ArchiveFsTest, ConnectLogsTheArchiveItOpens) {
    nIOArchiveFS other;
    EXPECT_TRUE(other.Connect(m_path.c_str()));
    EXPECT_TRUE(m_log.Has("[H] Filesystem connecting to archive '" + m_path + "'...\n"));
}

TEST_F(ArchiveFsTest, ExistsMatchesNamesExactly) {
    EXPECT_TRUE(m_fs.Exists("ten.txt"));
    EXPECT_TRUE(m_fs.Exists("Packed.txt"));
    EXPECT_FALSE(m_fs.Exists("TEN.txt"));
    EXPECT_FALSE(m_fs.Exists("packed.txt"));
    EXPECT_FALSE(m_fs.Exists("./ten.txt"));
    EXPECT_FALSE(m_fs.Exists(nullptr));
    EXPECT_EQ(m_fs.Open("TEN.TXT", true, false, false), nullptr);
    EXPECT_TRUE(m_log.Lines().empty());
}

TEST_F(ArchiveFsTest, FirstOfTwoEntriesWithOneNameWins) {
    EXPECT_EQ(ReadEntry(m_fs, "dup.txt"), "first");
    EXPECT_EQ(m_fs.GetArchive().FindEntry("dup.txt")->method, nArchiveEntry::kMethodStored);
    // Read in archive order, where each lookup follows the one before.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(ReadEntry(m_fs, "ten.txt"), "0123456789");
        EXPECT_EQ(ReadEntry(m_fs, "Packed.txt"), "packed text packed text packed text");
        EXPECT_EQ(ReadEntry(m_fs, "dup.txt"), "first");
        EXPECT_EQ(ReadEntry(m_fs, "dup.txt"), "first");
    }
}

TEST_F(ArchiveFsTest, ReadsAreClippedToTheEntry) {
    for (const char* name : {"ten.txt", "Packed.txt"}) {
        nIOHandle* handle = m_fs.Open(name, true, false, false);
        ASSERT_NE(handle, nullptr) << name;
        const uint32_t length = m_fs.GetSize(handle);
        char buffer[100];
        EXPECT_EQ(m_fs.Read(handle, buffer, sizeof buffer), length) << name;
        EXPECT_EQ(m_fs.Tell(handle), length);
        EXPECT_EQ(m_fs.Read(handle, buffer, sizeof buffer), 0u) << name;
        EXPECT_EQ(m_fs.Rewind(handle), 0u);
        EXPECT_EQ(m_fs.Read(handle, buffer, 4), 4u);
        EXPECT_EQ(m_fs.Read(handle, buffer + 4, 3), 3u);
        EXPECT_EQ(std::string(buffer, 7), ReadEntry(m_fs, name).substr(0, 7));
        EXPECT_TRUE(m_fs.Close(handle));
    }
    EXPECT_EQ(m_fs.Read(nullptr, nullptr, 4), 0u);
    EXPECT_EQ(m_fs.GetSize(nullptr), 0u);
    EXPECT_EQ(m_fs.Tell(nullptr), 0u);
}

TEST_F(ArchiveFsTest, SeekStaysInsideTheEntry) {
    struct Case {
        int32_t start;
        int32_t offset;
        int origin;
        bool ok;
        uint32_t position;
    };
    const Case cases[] = {
        {3, 0, kSeekEnd, true, 10},      {3, 1, kSeekEnd, false, 3},
        {3, -10, kSeekEnd, true, 0},     {3, -11, kSeekEnd, false, 3},
        {3, 10, kSeekSet, true, 10},     {3, 11, kSeekSet, false, 3},
        {3, -1, kSeekSet, false, 3},     {3, 7, kSeekCurrent, true, 10},
        {3, 8, kSeekCurrent, false, 3},  {3, -3, kSeekCurrent, true, 0},
        {3, -4, kSeekCurrent, false, 3}, {3, 5, 7, true, 3},
    };
    for (const char* name : {"ten.txt"}) {
        nIOHandle* handle = m_fs.Open(name, true, false, false);
        ASSERT_NE(handle, nullptr);
        for (const Case& c : cases) {
            ASSERT_TRUE(m_fs.Seek(handle, c.start, kSeekSet));
            EXPECT_EQ(m_fs.Seek(handle, c.offset, c.origin), c.ok)
                << c.offset << " from " << c.origin;
            EXPECT_EQ(m_fs.Tell(handle), c.position) << c.offset << " from " << c.origin;
        }
        char byte = 0;
        ASSERT_TRUE(m_fs.Seek(handle, -1, kSeekEnd));
        EXPECT_EQ(m_fs.Read(handle, &byte, 1), 1u);
        EXPECT_EQ(byte, '9');
        m_fs.Close(handle);
    }
    EXPECT_FALSE(m_fs.Seek(nullptr, 0, kSeekSet));
}

TEST_F(ArchiveFsTest, RefusesEverythingButReading) {
    EXPECT_EQ(m_fs.Open("ten.txt", false, true, false), nullptr);
    EXPECT_TRUE(m_log.Has("[!] Cannot create write handle (r/w mode error).\n"));
    EXPECT_EQ(m_fs.Open("ten.txt", true, false, true), nullptr);
    EXPECT_TRUE(m_log.Has("[!] Append mode is not supported.\n"));

    nIOHandle* handle = m_fs.Open("ten.txt", true, false, false);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(m_fs.Write(handle, "x", 1), 0u);
    EXPECT_TRUE(m_log.Has("[!] Cannot perform subsequent write to file, this file system does "
                          "not support streaming.\n"));
    EXPECT_EQ(ReadEntry(m_fs, "ten.txt"), "0123456789");
    m_fs.Close(handle);

    // Writing through the manager never falls back to the disk either.
    SetCurrentFileSystem(&m_fs);
    EXPECT_EQ(SaveFile("ten.txt", "x", 1), 0u);
}

TEST_F(ArchiveFsTest, ClosingAForeignHandleLeavesItToItsOwner) {
    nIOArchiveFS other;
    ASSERT_TRUE(other.Connect(m_path.c_str()));
    nIOHandle* handle = other.Open("ten.txt", true, false, false);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(m_fs.Close(handle));
    EXPECT_TRUE(m_log.Has("[!] Trying to close a handle (ten.txt) that was not opened on this "
                          "file system.\n"));
    // Still usable by the file system that opened it.
    char buffer[4];
    EXPECT_EQ(other.Read(handle, buffer, 4), 4u);
    EXPECT_TRUE(other.Close(handle));
    EXPECT_FALSE(m_fs.Close(nullptr));
}

TEST_F(ArchiveFsTest, ReconnectingClosesOpenHandles) {
    EXPECT_NE(m_fs.Open("ten.txt", true, false, false), nullptr);
    EXPECT_NE(m_fs.Open("Packed.txt", true, false, false), nullptr);
    EXPECT_EQ(m_fs.GetHandleCount(), 2u);
    EXPECT_FALSE(m_fs.Connect(Put("junk.ova", "JUNKJUNK").c_str()));
    EXPECT_EQ(m_fs.GetHandleCount(), 0u);
    EXPECT_FALSE(m_fs.Exists("ten.txt"));
    EXPECT_TRUE(m_fs.Connect(m_path.c_str()));
    EXPECT_TRUE(m_fs.Exists("ten.txt"));
}

TEST_F(ArchiveFsTest, LoadEntryReadsWholeEntries) {
    nArchive& archive = m_fs.GetArchive();
    char buffer[64] = {};
    EXPECT_TRUE(archive.LoadEntry("Packed.txt", buffer));
    EXPECT_STREQ(buffer, "packed text packed text packed text");
    EXPECT_FALSE(archive.LoadEntry("nothing.txt", buffer));
    EXPECT_TRUE(m_log.Has("[!] Could not find 'nothing.txt'.\n"));
}

// The player's data source: the archive is current and the disk is queued
// behind it.
TEST_F(ArchiveFixture, ManagerServesTheArchiveThenTheDiskFallback) {
    Writer writer;
    writer.Add({"bootstrap.txt", "<NML=1.0>\n<Input=\"demo.nms\">\n", true});
    writer.Add({"shared.txt", "from the archive", false});
    const std::string archive_path = Put("resource.ova", writer.Finish());
    const std::string disk_only = Put("disk_only.txt", "from the disk");
    Put("shared.txt", "from the disk");

    nIOArchiveFS fs;
    ASSERT_TRUE(fs.Connect(archive_path.c_str()));
    nIOBaseFS* previous = SetCurrentFileSystem(&fs);
    EXPECT_EQ(previous, &g_disk_fs);
    ASSERT_TRUE(AddFallbackFileSystem(previous));

    EXPECT_EQ(ReadManaged("bootstrap.txt"), "<NML=1.0>\n<Input=\"demo.nms\">\n");
    EXPECT_EQ(ReadManaged("shared.txt"), "from the archive");
    EXPECT_EQ(ReadManaged(disk_only.c_str()), "from the disk");
    EXPECT_TRUE(CheckFileExists(disk_only.c_str()));
    const std::string disc_path = "disc:" + (m_dir / "shared.txt");
    EXPECT_EQ(ReadManaged(disc_path.c_str()), "from the disk");
    EXPECT_EQ(FileSize("shared.txt"), 16u);

    uint8_t* buffer = nullptr;
    const uint32_t size = LoadFile("bootstrap.txt", &buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size),
              "<NML=1.0>\n<Input=\"demo.nms\">\n");
    std::free(buffer);
}

TEST_F(ArchiveFixture, EntriesAreFoundUnderSearchPaths) {
    Writer writer;
    writer.Add({"data/tex/a.tga", "tga bytes", true});
    nIOArchiveFS fs;
    ASSERT_TRUE(fs.Connect(Put("resource.ova", writer.Finish()).c_str()));
    SetCurrentFileSystem(&fs);
    AddSearchPath("data");
    nString located("tex/a.tga");
    EXPECT_TRUE(LocateFile(located));
    EXPECT_STREQ(located.CStr(), "data/tex/a.tga");
    EXPECT_EQ(ReadManaged("tex/a.tga"), "tga bytes");
    // Content written on Windows names files with backslashes.
    EXPECT_EQ(ReadManaged("data\\tex\\a.tga"), "tga bytes");
    EXPECT_EQ(ReadManaged("tex\\a.tga"), "tga bytes");
}

TEST_F(ArchiveFixture, AnArchiveThatFailedLeavesReadsToTheFallback) {
    const std::string disk_file = Put("note.txt", "on disk");
    nIOArchiveFS fs;
    EXPECT_FALSE(fs.Connect((m_dir / "missing.ova").c_str()));
    EXPECT_TRUE(m_log.Has("[!] Failed to open archive '" + (m_dir / "missing.ova") + "'.\n"));
    SetCurrentFileSystem(&fs);
    AddFallbackFileSystem(&g_disk_fs);
    EXPECT_EQ(ReadManaged(disk_file.c_str()), "on disk");
    EXPECT_FALSE(fs.Exists(disk_file.c_str()));
}

// A second archive gets a stream of its own instead of taking the first
// one's shared stream away.
TEST_F(ArchiveFixture, TwoArchivesOpenAtOnceKeepTheirOwnBytes) {
    Writer first;
    first.Add({"a.txt", "archive one", false});
    Writer second;
    second.Add({"a.txt", "archive two!", false});
    nIOArchiveFS one;
    nIOArchiveFS two;
    ASSERT_TRUE(one.Connect(Put("one.ova", first.Finish()).c_str()));
    ASSERT_TRUE(two.Connect(Put("two.ova", second.Finish()).c_str()));
    EXPECT_EQ(ReadEntry(one, "a.txt"), "archive one");
    EXPECT_EQ(ReadEntry(two, "a.txt"), "archive two!");
    one.GetArchive().Close();
    EXPECT_EQ(ReadEntry(two, "a.txt"), "archive two!");
    EXPECT_FALSE(GetArchiveStream().IsOpen());
    // The shared stream is free again for the next archive.
    EXPECT_TRUE(one.Connect((m_dir / "one.ova").c_str()));
    EXPECT_TRUE(GetArchiveStream().IsOpen());
    EXPECT_EQ(ReadEntry(one, "a.txt"), "archive one");
}

TEST_F(ArchiveFixture, CallerStreamIsRewoundAndStaysOpen) {
    Writer writer;
    writer.Add({"a.txt", "streamed", true});
    const std::string path = Put("resource.ova", writer.Finish());
    nIOFile stream;
    ASSERT_TRUE(stream.Open(path.c_str(), true, false));
    stream.Seek(5, kSeekSet);
    {
        nIOArchiveFS fs;
        ASSERT_TRUE(fs.Connect(nullptr, nullptr, false, &stream));
        EXPECT_EQ(ReadEntry(fs, "a.txt"), "streamed");
    }
    EXPECT_TRUE(stream.IsOpen());

    nIOFile closed;
    nIOArchiveFS fs;
    EXPECT_FALSE(fs.Connect(nullptr, nullptr, false, &closed));
    EXPECT_TRUE(m_log.Has("[!] Cannot open archive for reading, user stream is not open.\n"));
    EXPECT_FALSE(fs.Connect(nullptr));
    EXPECT_TRUE(m_log.Has("[!] No archive to open.\n"));
}

TEST_F(ArchiveFixture, VerboseScanListsEveryEntry) {
    Writer writer(Layout{false, 4, 0, true});
    writer.Add({"a.txt", "abc", false});
    writer.Add({"b.txt", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", true});
    const std::string path = Put("resource.ova", writer.Finish());
    nIOArchiveFS fs;
    ASSERT_TRUE(fs.Connect(path.c_str(), nullptr, false, nullptr, true));
    const auto& b = writer.Entries()[1];
    const std::vector<std::string> expected = {
        "[H] Filesystem connecting to archive '" + path + "'...\n",
        "No index provided, please wait while scanning archive...\n",
        "New entry: 'a.txt'\n",
        "[method = 0, len = 3, clen = 3, offset = " + std::to_string(writer.Entries()[0].offset) +
            "].\n",
        "New entry: 'b.txt'\n",
        "[method = 1, len = 30, clen = " + std::to_string(b.compressed_length) +
            ", offset = " + std::to_string(b.offset) + "].\n",
        "Done, index table built.\n\n",
    };
    EXPECT_EQ(m_log.Lines(), expected);
}

TEST_F(ArchiveFixture, FirstNameLengthAbove511EndsTheArchive) {
    for (uint32_t length : {512u, 0xFFFFFFFFu}) {
        Writer writer;
        writer.AddClaimed("", length, 0, 4, 0, "data");
        nIOArchiveFS fs;
        EXPECT_TRUE(fs.Connect(Put("resource.ova", writer.Finish()).c_str()));
        EXPECT_EQ(fs.GetArchive().GetEntryCount(), 0u);
    }
    // 511 is still a name.
    Writer writer;
    writer.Add({std::string(511, 'n'), "x", false});
    nIOArchiveFS fs;
    ASSERT_TRUE(fs.Connect(Put("resource.ova", writer.Finish()).c_str()));
    EXPECT_TRUE(fs.Exists(std::string(511, 'n').c_str()));
}

TEST_F(ArchiveFixture, BytesAfterTheEndMarkerAreIgnored) {
    Writer writer;
    writer.Add({"a.txt", "a", false});
    std::string bytes = writer.Finish();
    bytes += "garbage that is not an entry";
    nIOArchiveFS fs;
    ASSERT_TRUE(fs.Connect(Put("resource.ova", bytes).c_str()));
    EXPECT_EQ(fs.GetArchive().GetEntryCount(), 1u);
    EXPECT_TRUE(m_log.Lines().size() == 1u);
}

// Handles of several threads share the archive's one stream; a seek by one
// must never steer another's read.
class EntryReader : public nThread {
public:
    EntryReader(const char* name, const std::string* expected)
        : m_name(name), m_expected(expected) {}
    bool Run() override {
        for (int round = 0; round < 150; ++round) {
            nIOFile file;
            if (!file.Open(m_name, true, false)) return Fail();
            std::string got;
            char chunk[61];
            int32_t n = 0;
            while ((n = file.Read(chunk, sizeof chunk)) > 0) got.append(chunk, n);
            if (got != *m_expected) return Fail();
        }
        return false;
    }
    int failures = 0;

private:
    bool Fail() {
        ++failures;
        return true;
    }
    const char* m_name;
    const std::string* m_expected;
};

TEST_F(ArchiveFixture, ThreadsReadingStoredEntriesGetTheirOwnBytes) {
    const std::string a = archivetest::CompressibleText(20000, 7);
    const std::string b(20000, 'b');
    Writer writer;
    writer.Add({"a.bin", a, false});
    writer.Add({"b.bin", b, false});
    nIOArchiveFS fs;
    ASSERT_TRUE(fs.Connect(Put("resource.ova", writer.Finish()).c_str()));
    SetCurrentFileSystem(&fs);
    EntryReader first("a.bin", &a);
    EntryReader second("b.bin", &b);
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    first.Resume();
    second.Resume();
    first.Join();
    second.Join();
    EXPECT_EQ(first.failures, 0);
    EXPECT_EQ(second.failures, 0);
}

} // namespace
