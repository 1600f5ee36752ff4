// Damaged archives and indexes: every size, offset and count is checked
// against the archive file, and an entry that does not inflate to its
// stated length is an error, never a short or garbage read.
#include "archive_fixture.h"

#include <string>
#include <vector>

using archivetest::Layout;
using archivetest::Writer;

namespace {

std::string U32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

struct HeaderCase {
    const char* label;
    std::string bytes;
    bool opens;
};

TEST_F(ArchiveFixture, HeadersThatCannotBeReadAreRefused) {
    const HeaderCase cases[] = {
        {"empty", "", false},
        {"short magic", "DRA", false},
        {"unknown magic", "XRAN" + U32(0) + U32(0), false},
        {"current without alignment", "DRAN", false},
        {"current without padding field", "DRAN" + U32(0), false},
        {"alignment past the end", "DRAN" + U32(0xFFFFFFF0u) + U32(0), false},
        {"current header only", "DRAN" + U32(0) + U32(0), true},
        {"old header only", "CRAN", true},
    };
    for (const HeaderCase& c : cases) {
        m_log.Clear();
        const std::string path = Put("resource.ova", c.bytes);
        nIOArchiveFS fs;
        EXPECT_EQ(fs.Connect(path.c_str()), c.opens) << c.label;
        EXPECT_EQ(fs.GetArchive().GetEntryCount(), 0u) << c.label;
        EXPECT_EQ(m_log.Has("[!] Invalid archive type '" + path + "'.\n"), !c.opens) << c.label;
        EXPECT_FALSE(fs.Exists("")) << c.label;
    }
}

struct ScanCase {
    const char* label;
    std::string bytes;
    size_t entries;      // entries that make it into the index
    std::string message; // the line that names the fault
};

std::vector<ScanCase> ScanCases() {
    const std::string packed = Writer::Compress("hello hello hello hello");
    std::vector<ScanCase> cases;
    {
        Writer w;
        w.AddClaimed("abc", 100, 0, 0, 0, "abc");
        cases.push_back({"name runs past the end", w.Bytes(), 0, "is truncated at offset 12"});
    }
    {
        Writer w;
        w.Add({"ok", "fine", false});
        w.AddRaw("big", 0, 1000, "only ten b");
        cases.push_back({"stored data past the end", w.Bytes(), 1, "is truncated at offset"});
    }
    {
        Writer w;
        w.AddClaimed("z", 1, 1, 23, 5000, packed);
        cases.push_back({"compressed data past the end", w.Bytes(), 0, "is truncated at offset"});
    }
    {
        Writer w;
        w.Add({"a", "aaaa", false});
        std::string bytes = w.Finish();
        bytes.resize(bytes.size() - 2); // end marker cut short
        cases.push_back({"end marker cut short", bytes, 1, "is truncated at offset"});
    }
    {
        Writer w(Layout{false, 8, 0, true});
        w.AddRaw("m", 1, 23, packed);
        std::string bytes = w.Finish();
        bytes.resize(w.Entries()[0].offset - 8); // inside the length fields
        cases.push_back({"cut inside the length fields", bytes, 0, "is truncated at offset"});
    }
    {
        Writer w;
        w.AddRaw("huge", 1, 0xFFFFFFF0u, packed);
        w.Add({"after", "still here", true});
        cases.push_back({"length no deflate stream reaches", w.Finish(), 1,
                         "[!] Entry 'huge' of archive '@' cannot inflate to 4294967280 bytes.\n"});
    }
    return cases;
}

TEST_F(ArchiveFixture, ScanStopsAtWhatDoesNotFitTheFile) {
    for (const ScanCase& c : ScanCases()) {
        m_log.Clear();
        const std::string path = Put("resource.ova", c.bytes);
        nIOArchiveFS fs;
        // An archive whose first entry is cut short holds nothing to read
        // and is refused; one cut later keeps the entries before the cut.
        EXPECT_EQ(fs.Connect(path.c_str()), c.entries > 0) << c.label;
        EXPECT_EQ(fs.GetArchive().IsOpen(), c.entries > 0) << c.label;
        EXPECT_EQ(fs.GetArchive().GetEntryCount(), c.entries) << c.label;
        std::string expected = c.message;
        const size_t at = expected.find('@');
        if (at != std::string::npos) expected.replace(at, 1, path);
        bool found = false;
        for (const std::string& line : m_log.Lines())
            found = found || line.find(expected) != std::string::npos;
        EXPECT_TRUE(found) << c.label << ": no line with " << expected;
    }
}

// An entry's name is content: the lines that name it can neither clear nor
// recolour the terminal that shows the log, move its cursor or ring its
// bell.
TEST_F(ArchiveFixture, EntryNamesReachTheLogEscaped) {
    Writer w;
    w.AddRaw("odd\x1b[2J\x1b[31m\r\x07", 1, 0xFFFFFFF0u, Writer::Compress("hello hello"));
    w.Add({"after", "still here", true});
    m_log.Clear();
    const std::string path = Put("resource.ova", w.Finish());
    nIOArchiveFS fs;
    EXPECT_TRUE(fs.Connect(path.c_str()));
    EXPECT_TRUE(m_log.Has("[!] Entry 'odd\\x1B[2J\\x1B[31m\\x0D\\x07' of archive '" + path +
                          "' cannot inflate to 4294967280 bytes.\n"));
    for (const std::string& line : m_log.Lines())
        for (char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c) << line;
}

// Cutting a good archive anywhere leaves only entries that read back whole.
TEST_F(ArchiveFixture, EveryCutOfAnArchiveReadsBackOnlyWholeEntries) {
    const std::vector<archivetest::Entry> entries = {
        {"one", "first entry", false},
        {"two", archivetest::CompressibleText(300, 3), true},
        {"three", "third", false},
    };
    for (Layout layout : {Layout{true, 0, 0, true}, Layout{false, 16, 0, true}}) {
        Writer w(layout);
        for (const auto& e : entries) w.Add(e);
        const std::string bytes = w.Finish();
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            const std::string path = Put("cut.ova", bytes.substr(0, cut));
            nIOArchiveFS fs;
            fs.Connect(path.c_str());
            for (const auto& e : entries) {
                if (fs.Exists(e.name.c_str())) {
                    EXPECT_EQ(ReadEntry(fs, e.name.c_str()), e.data) << e.name << " cut " << cut;
                }
            }
        }
    }
}

struct InflateCase {
    const char* label;
    uint32_t claimed_length;
    std::string stored;
    std::string message;
};

TEST_F(ArchiveFixture, EntriesThatDoNotInflateToTheirLengthFailToOpen) {
    const std::string text = "inflate me, inflate me, inflate me";
    const std::string packed = Writer::Compress(text);
    std::string damaged = packed;
    damaged[packed.size() / 2] ^= 0x5A;
    damaged[packed.size() / 2 + 1] ^= 0x33;
    const uint32_t size = static_cast<uint32_t>(text.size());
    const InflateCase cases[] = {
        {"claims more", size * 2, packed,
         "[!] Entry 'e' inflated to " + std::to_string(size) + " bytes instead of " +
             std::to_string(size * 2) + ".\n"},
        {"claims less", size - 1, packed, "[!] Failed to inflate 'e' (zlib error -5).\n"},
        {"damaged stream", size, damaged, "[!] Failed to inflate 'e' (zlib error -3).\n"},
        {"not zlib at all", size, "plain bytes, not a zlib stream", "[!] Failed to inflate 'e'"},
        {"cut stream", size, packed.substr(0, packed.size() - 5), "[!] Failed to inflate 'e'"},
    };
    for (const InflateCase& c : cases) {
        m_log.Clear();
        Writer w;
        w.AddRaw("e", 1, c.claimed_length, c.stored);
        nIOArchiveFS fs;
        const std::string path = Put("resource.ova", w.Finish());
        ASSERT_TRUE(fs.Connect(path.c_str())) << c.label;
        ASSERT_TRUE(fs.Exists("e")) << c.label;
        EXPECT_EQ(fs.Open("e", true, false, false), nullptr) << c.label;
        bool found = false;
        for (const std::string& line : m_log.Lines())
            found = found || line.rfind(c.message, 0) == 0;
        EXPECT_TRUE(found) << c.label;
        // The refusal names the file and the archive; nothing failed to
        // allocate.
        EXPECT_TRUE(m_log.Has("[!] Could not read 'e' from archive '" + path + "'.\n")) << c.label;
        for (const std::string& line : m_log.Lines())
            EXPECT_EQ(line.find("Failed to allocate stream buffer"), std::string::npos) << c.label;
        std::vector<char> buffer(c.claimed_length + 1);
        EXPECT_FALSE(fs.GetArchive().LoadEntry("e", buffer.data())) << c.label;
        EXPECT_EQ(fs.GetHandleCount(), 0u);
    }
}

// An entry made by a caller rather than taken from the index meets the same
// bound on its inflated length before anything is allocated or inflated.
TEST_F(ArchiveFixture, LoadingAnEntryBeyondTheInflateBoundIsRefused) {
    Writer w;
    w.Add({"e", "some text", true});
    nIOArchiveFS fs;
    const std::string path = Put("resource.ova", w.Finish());
    ASSERT_TRUE(fs.Connect(path.c_str()));
    nArchiveEntry entry;
    entry.name = "forged";
    entry.method = nArchiveEntry::kMethodZlib;
    entry.offset = w.Entries()[0].offset;
    entry.compressed_length = 2;
    entry.length = 3000;
    char buffer[1] = {};
    m_log.Clear();
    EXPECT_FALSE(fs.GetArchive().LoadEntry(&entry, buffer));
    EXPECT_TRUE(
        m_log.Has("[!] Entry 'forged' of archive '" + path + "' cannot inflate to 3000 bytes.\n"));
}

// ---------------------------------------------------------------------------
// Index files

class ArchiveIndexTest : public ArchiveFixture {
protected:
    void SetUp() override {
        Writer w(Layout{false, 16, 0, true});
        w.Add({"raw.txt", "raw bytes", false});
        w.Add({"zip.txt", "zipped zipped zipped", true});
        m_archive = Put("resource.ova", w.Finish());
        m_entries = w.Entries();
    }

    std::string Entry(const std::string& id, const std::string& complen, const std::string& len,
                      const std::string& offset, const std::string& method) {
        std::string text = "<Entry=";
        if (!id.empty()) text += "<ID=" + id + ">";
        if (!complen.empty()) text += "<CompLen=" + complen + ">";
        if (!len.empty()) text += "<Len=" + len + ">";
        if (!offset.empty()) text += "<Offset=" + offset + ">";
        if (!method.empty()) text += "<Method=" + method + ">";
        return text + ">\n";
    }
    std::string Good(size_t i) {
        const auto& e = m_entries[i];
        return Entry("\"" + e.name + "\"", std::to_string(e.compressed_length),
                     std::to_string(e.length), std::to_string(e.offset),
                     e.compressed ? "\"Zlib\"" : "\"Raw\"");
    }
    // Connects with an index made of the given entry lines.
    bool ConnectWith(nIOArchiveFS& fs, const std::string& body) {
        m_index = Put("resource.idx", "<NML=1.0>\n<Index=\n" + body + ">\n");
        m_log.Clear();
        return fs.Connect(m_archive.c_str(), m_index.c_str());
    }

    std::string m_archive;
    std::string m_index;
    std::vector<archivetest::Placed> m_entries;
};

TEST_F(ArchiveIndexTest, ReadsEntriesInDocumentOrder) {
    nIOArchiveFS fs;
    ASSERT_TRUE(ConnectWith(fs, Good(1) + Good(0)));
    EXPECT_EQ(fs.GetArchive().GetIndex().GetHead()->item->name, nString("zip.txt"));
    EXPECT_EQ(ReadEntry(fs, "raw.txt"), "raw bytes");
    EXPECT_EQ(ReadEntry(fs, "zip.txt"), "zipped zipped zipped");
    EXPECT_TRUE(m_log.Has("[|] Loading archive index '" + m_index + "'...\n"));
    EXPECT_TRUE(m_log.Has("[|] Done, found 2 entries.\n"));
}

TEST_F(ArchiveIndexTest, FaultyEntriesAreLeftOut) {
    const auto& raw = m_entries[0];
    const auto& zip = m_entries[1];
    const std::string off = std::to_string(raw.offset);
    struct Case {
        const char* label;
        std::string entry;
        std::string message;
    };
    const Case cases[] = {
        {"no CompLen", Entry("\"x\"", "", "4", off, "\"Raw\""), "[!] Incomplete index entry.\n"},
        {"no ID", Entry("", "4", "4", off, "\"Raw\""), "[!] Incomplete index entry.\n"},
        {"Len as text", Entry("\"x\"", "4", "\"4\"", off, "\"Raw\""),
         "[!] Incomplete index entry.\n"},
        {"unknown method", Entry("\"x\"", "4", "4", off, "\"Lzma\""),
         "[!] Unknown method 'Lzma' of index entry 'x'.\n"},
        {"offset past the end", Entry("\"x\"", "4", "4", "100000", "\"Raw\""),
         "[!] Entry 'x' lies outside archive '@'.\n"},
        {"stored length past the end", Entry("\"x\"", "4", "100000", off, "\"Raw\""),
         "[!] Entry 'x' lies outside archive '@'.\n"},
        {"compressed length past the end",
         Entry("\"x\"", "100000", std::to_string(zip.length), std::to_string(zip.offset),
               "\"Zlib\""),
         "[!] Entry 'x' lies outside archive '@'.\n"},
        {"negative offset", Entry("\"x\"", "4", "4", "-8", "\"Raw\""),
         "[!] Entry 'x' lies outside archive '@'.\n"},
        {"length no deflate stream reaches",
         Entry("\"x\"", std::to_string(zip.compressed_length), "2000000000",
               std::to_string(zip.offset), "\"Zlib\""),
         "[!] Entry 'x' of archive '@' cannot inflate to 2000000000 bytes.\n"},
    };
    for (const Case& c : cases) {
        nIOArchiveFS fs;
        ASSERT_TRUE(ConnectWith(fs, Good(0) + c.entry + Good(1))) << c.label;
        std::string expected = c.message;
        const size_t at = expected.find('@');
        if (at != std::string::npos) expected.replace(at, 1, m_archive);
        EXPECT_TRUE(m_log.Has(expected)) << c.label;
        EXPECT_TRUE(m_log.Has("[|] Done, found 2 entries.\n")) << c.label;
        EXPECT_FALSE(fs.Exists("x")) << c.label;
        EXPECT_EQ(ReadEntry(fs, "zip.txt"), "zipped zipped zipped") << c.label;
    }
}

TEST_F(ArchiveIndexTest, OtherTagsAreSkippedWithAWarning) {
    nIOArchiveFS fs;
    ASSERT_TRUE(ConnectWith(fs, Good(0) + "<Comment=\"made by hand\">\n"));
    EXPECT_TRUE(m_log.Has("[*] Unexpected tag <Comment> in <Index>.\n"));
    EXPECT_TRUE(m_log.Has("[|] Done, found 1 entries.\n"));
}

TEST_F(ArchiveIndexTest, AnIndexThatCannotBeUsedLeavesTheArchiveEmpty) {
    {
        nIOArchiveFS fs;
        const std::string index = Put("other.idx", "<NML=1.0>\n<Catalog=<Entry=>>\n");
        EXPECT_TRUE(fs.Connect(m_archive.c_str(), index.c_str()));
        EXPECT_TRUE(m_log.Has("[!] No archive index tag found in '" + index + "'.\n"));
        EXPECT_EQ(fs.GetArchive().GetEntryCount(), 0u);
    }
    {
        nIOArchiveFS fs;
        EXPECT_TRUE(fs.Connect(m_archive.c_str(), (m_dir / "missing.idx").c_str()));
        EXPECT_EQ(fs.GetArchive().GetEntryCount(), 0u);
        EXPECT_FALSE(fs.Exists("raw.txt"));
    }
}

} // namespace
