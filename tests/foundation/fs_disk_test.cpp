// The disk file system, including paths written for case-insensitive
// systems with '\\' separators.
#include "fs_test_util.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fstest::TempDir;

namespace {

class FsDisk : public ::testing::Test {
protected:
    nLogCapture log;
    TempDir dir;
    nIODiskFS disk;

    std::string ReadThrough(const std::string& path) {
        nIOHandle* handle = disk.Open(path.c_str(), true, false, false);
        if (!handle) return "<none>";
        std::string text(disk.GetSize(handle), '\0');
        text.resize(disk.Read(handle, text.data(), static_cast<uint32_t>(text.size())));
        disk.Close(handle);
        return text;
    }

    bool WriteThrough(const std::string& path, const std::string& text, bool append = false) {
        nIOHandle* handle = disk.Open(path.c_str(), false, !append, append);
        if (!handle) return false;
        const uint32_t written =
            disk.Write(handle, text.data(), static_cast<uint32_t>(text.size()));
        return disk.Close(handle) && written == text.size();
    }

    static std::string Backslashed(std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }
};

TEST_F(FsDisk, NamesAndKind) {
    EXPECT_STREQ(disk.GetName(), "Disc");
    EXPECT_EQ(disk.GetTypeId(), 15);
    EXPECT_TRUE(disk.GetCurrentDirectory().IsEmpty());
}

TEST_F(FsDisk, WriteAppendReadAndPosition) {
    const std::string path = dir / "a.txt";
    ASSERT_TRUE(WriteThrough(path, "hello"));
    ASSERT_TRUE(WriteThrough(path, " world", true));
    EXPECT_EQ(ReadThrough(path), "hello world");
    ASSERT_TRUE(WriteThrough(path, "new"));
    EXPECT_EQ(ReadThrough(path), "new");

    nIOHandle* handle = disk.Open(path.c_str(), true, false, false);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(disk.GetHandleCount(), 1u);
    EXPECT_TRUE(disk.Seek(handle, 1, kSeekSet));
    EXPECT_EQ(disk.GetSize(handle), 3u);
    EXPECT_EQ(disk.Tell(handle), 1u); // sizing keeps the position
    EXPECT_TRUE(disk.Seek(handle, -1, kSeekEnd));
    char c = 0;
    EXPECT_EQ(disk.Read(handle, &c, 1), 1u);
    EXPECT_EQ(c, 'w');
    EXPECT_EQ(disk.Read(handle, &c, 1), 0u);
    EXPECT_FALSE(disk.Seek(handle, -10, kSeekCurrent));
    EXPECT_TRUE(disk.Seek(handle, 0, 42)); // unknown origins count from the start
    EXPECT_EQ(disk.Tell(handle), 0u);
    EXPECT_TRUE(disk.Seek(handle, 2, kSeekCurrent));
    EXPECT_EQ(disk.Rewind(handle), 0u);
    EXPECT_TRUE(disk.Close(handle));
    EXPECT_EQ(disk.GetHandleCount(), 0u);
}

TEST_F(FsDisk, RefusedOpens) {
    EXPECT_EQ(disk.Open(nullptr, true, false, false), nullptr);
    EXPECT_EQ(disk.Open((dir / "missing").c_str(), true, false, false), nullptr);
    EXPECT_EQ(disk.Open((dir / "a.txt").c_str(), false, false, false), nullptr);
    // A folder is not a file, whatever the C library would allow.
    EXPECT_EQ(disk.Open(dir.Path().c_str(), true, false, false), nullptr);
    EXPECT_FALSE(disk.Exists(dir.Path().c_str()));
    EXPECT_FALSE(disk.Exists(nullptr));
    EXPECT_FALSE(disk.Exists((dir / "missing").c_str()));
    EXPECT_EQ(disk.Read(nullptr, nullptr, 1), 0u);
    EXPECT_EQ(disk.Write(nullptr, "x", 1), 0u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(FsDisk, WindowsStylePathsFindTheStoredSpelling) {
    dir.Put("Data/Textures/Stone.TGA", "stone");
    struct Case {
        const char* relative;
        bool found;
    };
    const Case cases[] = {
        {"Data/Textures/Stone.TGA", true},
        {"data/textures/stone.tga", true},
        {"DATA\\TEXTURES\\STONE.tga", true},
        {"Data\\\\Textures\\Stone.TGA", true},
        {"data/./textures/../textures/stone.tga", true},
        {"data/textures/stone.tg", false},
        {"data/stone.tga", false},
        {"data/textures/stone.tga/x", false},
    };
    for (const Case& c : cases) {
        const std::string path = Backslashed(dir.Path()) + "\\" + c.relative;
        EXPECT_EQ(disk.Exists(path.c_str()), c.found) << c.relative;
        EXPECT_EQ(ReadThrough(path), c.found ? "stone" : "<none>") << c.relative;
    }
}

TEST_F(FsDisk, ExactSpellingWinsOverAnotherCase) {
    dir.Put("dup/a.txt", "lower");
    dir.Put("dup/A.txt", "upper");
    dir.Put("dup/B.txt", "b");
    EXPECT_EQ(ReadThrough(dir / "dup/a.txt"), "lower");
    EXPECT_EQ(ReadThrough(dir / "dup/A.txt"), "upper");
    EXPECT_EQ(ReadThrough(dir / "DUP/b.txt"), "b");
}

TEST_F(FsDisk, WritesIntoFoldersOfAnotherCaseAndFindTheNewFileAtOnce) {
    dir.Put("Saves/keep.txt", "k");
    // The folder listing is remembered before the file exists.
    EXPECT_EQ(ReadThrough(dir / "saves/Slot1.sav"), "<none>");
    ASSERT_TRUE(WriteThrough(dir / "SAVES\\Slot1.sav", "one"));
    EXPECT_EQ(fstest::ReadAll(dir / "Saves/Slot1.sav"), "one");
    EXPECT_EQ(ReadThrough(dir / "saves/SLOT1.SAV"), "one");
    // Rewriting under another case replaces the stored file, as on the
    // systems the data comes from.
    ASSERT_TRUE(WriteThrough(dir / "saves/slot1.SAV", "two"));
    EXPECT_EQ(fstest::ReadAll(dir / "Saves/Slot1.sav"), "two");
    EXPECT_FALSE(std::filesystem::exists(dir / "Saves/slot1.SAV"));
}

TEST_F(FsDisk, ChangesByOthersAreSeen) {
    dir.Put("Old/a.txt", "a");
    // A folder last changed long ago is trusted until it changes again.
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "Old").c_str(), long_ago, 0), 0);
    EXPECT_EQ(ReadThrough(dir / "old/B.txt"), "<none>");
    dir.Put("Old/b.txt", "b");
    EXPECT_EQ(ReadThrough(dir / "old/B.txt"), "b");

    // A rename made behind our back right after the listing.
    ASSERT_EQ(std::rename((dir / "Old/b.txt").c_str(), (dir / "Old/c.txt").c_str()), 0);
    EXPECT_EQ(ReadThrough(dir / "old/B.txt"), "<none>");
    EXPECT_EQ(ReadThrough(dir / "old/C.TXT"), "b");
    disk.ForgetFolderListings();
    EXPECT_EQ(ReadThrough(dir / "OLD/c.txt"), "b");
}

// Content can name a missing file through any number of spellings of its
// folder: they share one listing, and however many folders are looked into,
// the cache stays bounded.
TEST_F(FsDisk, FolderListingsAreSharedBetweenSpellingsAndBounded) {
    dir.Put("Data/Sub/File.TXT", "x");
    std::string spelling = "data/sub";
    for (int i = 0; i < 200; ++i) {
        spelling += i % 2 ? "/." : "/../SUB";
        EXPECT_EQ(ReadThrough(dir / (spelling + "/missing" + std::to_string(i % 7))), "<none>");
        EXPECT_EQ(ReadThrough(dir / (spelling + "/file.txt")), "x");
    }
    // The scratch folder, Data and Sub.
    EXPECT_EQ(disk.GetCachedFolderCount(), 3u);

    const size_t folders = nIODiskFS::kMaxCachedFolders + 40;
    for (size_t i = 0; i < folders; ++i) dir.Put("Many/F" + std::to_string(i) + "/A.txt", "a");
    for (size_t i = 0; i < folders; ++i)
        EXPECT_EQ(ReadThrough(dir / ("many/f" + std::to_string(i) + "/a.TXT")), "a");
    EXPECT_EQ(disk.GetCachedFolderCount(), nIODiskFS::kMaxCachedFolders);
    EXPECT_LE(disk.GetCachedNameCount(), nIODiskFS::kMaxCachedNames);
    // Folders dropped from the cache are listed again when needed.
    EXPECT_EQ(ReadThrough(dir / "many/f0/a.TXT"), "a");
    EXPECT_EQ(ReadThrough(dir / "DATA/SUB/FILE.txt"), "x");
}

TEST_F(FsDisk, ListDirectory) {
    dir.Put("list/one.TXT", "1");
    dir.Put("list/two.txt", "2");
    dir.Put("list/three.dat", "3");
    nList<nString> names;
    names.Add(nString("stale"));

    auto sorted = [](const nList<nString>& list) {
        std::vector<std::string> out;
        for (auto* node = list.GetHead(); node; node = node->next) out.push_back(node->item.CStr());
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_TRUE(disk.ListDirectory((dir / "LIST\\*.txt").c_str(), names));
    EXPECT_EQ(sorted(names), (std::vector<std::string>{"one.TXT", "two.txt"}));
    EXPECT_TRUE(disk.ListDirectory((dir / "list/*.*").c_str(), names));
    EXPECT_EQ(sorted(names),
              (std::vector<std::string>{".", "..", "one.TXT", "three.dat", "two.txt"}));
    EXPECT_FALSE(disk.ListDirectory((dir / "list/*.png").c_str(), names));
    EXPECT_EQ(names.GetCount(), 0u);
    EXPECT_FALSE(disk.ListDirectory((dir / "nothing/*").c_str(), names));
    EXPECT_FALSE(disk.ListDirectory(nullptr, names));
}

TEST_F(FsDisk, CurrentDirectory) {
    nString before;
    ASSERT_TRUE(nIODiskFS::QueryCurrentDirectory(before));
    dir.Put("Here/rel.txt", "rel");
    EXPECT_FALSE(disk.SetCurrentDirectory((dir / "nowhere").c_str()));
    ASSERT_TRUE(disk.SetCurrentDirectory((dir / "here").c_str()));
    nString now;
    EXPECT_TRUE(nIODiskFS::QueryCurrentDirectory(now));
    EXPECT_EQ(std::string(now.CStr()), dir / "Here");
    EXPECT_EQ(ReadThrough("REL.txt"), "rel");
    EXPECT_EQ(ReadThrough(".\\rel.TXT"), "rel");
    ASSERT_TRUE(disk.SetCurrentDirectory(before.CStr()));
    EXPECT_EQ(ReadThrough("REL.txt"), "<none>");
}

TEST_F(FsDisk, ClosingAForeignHandleLeavesItAlone) {
    nIODiskFS other;
    const std::string path = dir.Put("f.txt", "f");
    nIOHandle* handle = other.Open(path.c_str(), true, false, false);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(disk.Close(handle));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].rfind("[!] Trying to close a disk handle (", 0), 0u);
    EXPECT_NE(log.Lines()[0].find(") that was not opened on this file system.\n"),
              std::string::npos);
    char c = 0;
    EXPECT_EQ(other.Read(handle, &c, 1), 1u);
    EXPECT_TRUE(other.Close(handle));
    EXPECT_FALSE(disk.Close(nullptr));
}

TEST_F(FsDisk, CloseAllEndsEveryHandle) {
    const std::string path = dir.Put("g.txt", "g");
    for (int i = 0; i < 3; ++i) ASSERT_NE(disk.Open(path.c_str(), true, false, false), nullptr);
    EXPECT_EQ(disk.GetHandleCount(), 3u);
    EXPECT_TRUE(disk.CloseAll());
    EXPECT_EQ(disk.GetHandleCount(), 0u);
}

} // namespace
