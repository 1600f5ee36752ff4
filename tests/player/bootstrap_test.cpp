#include "player/player.h"

#include "player_test_util.h"

#include "../foundation/archive_writer.h"

#include "foundation/filesystem.h"
#include "foundation/matrix.h"
#include "foundation/nml.h"
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

std::string ReadTextFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(BootstrapKeys, SetModeInputAndFlags) {
    struct Case {
        const char* document;
        nPlayerMode mode;
        const char* input;
        bool ignore_escape;
        bool ignore_missing;
    };
    const Case cases[] = {
        {"", kPlayerModeScene, "scene.nms", false, false},
        {"<ViewMode=\"Scene\">", kPlayerModeScene, "scene.nms", false, false},
        {"<ViewMode=\"scene\">", kPlayerModeProject, "scene.nms", false, false},
        {"<ViewMode=\"Project\"><Input=\"game.ngp\">", kPlayerModeProject, "game.ngp", false,
         false},
        {"<ViewMode=\"\">", kPlayerModeProject, "scene.nms", false, false},
        // Another type of value counts as absent.
        {"<ViewMode=1><Input=2><IgnoreEsc=1><IgnoreMissingResource=\"True\">", kPlayerModeScene,
         "scene.nms", false, false},
        // ViewScene wins whatever its content.
        {"<ViewMode=\"Project\"><ViewScene>", kPlayerModeScene, "scene.nms", false, false},
        {"<ViewScene=False><ViewMode=\"Project\">", kPlayerModeScene, "scene.nms", false, false},
        {"<IgnoreEsc=True><IgnoreMissingResource=True>", kPlayerModeScene, "scene.nms", true, true},
        // Only root tags are keys.
        {"<Settings=<ViewMode=\"Project\"><IgnoreEsc=True>>", kPlayerModeScene, "scene.nms", false,
         false},
        // The first of two tags of a name wins.
        {"<Input=\"a.nms\"><Input=\"b.nms\">", kPlayerModeScene, "a.nms", false, false},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("<NML=1.0>\n") + c.document;
        nMetaFile document;
        ASSERT_TRUE(ParseMetaFile(text.c_str(), static_cast<int32_t>(text.size()), &document))
            << c.document;
        nStandalonePlayer player;
        player.ReadBootstrapKeys(document);
        EXPECT_EQ(player.GetMode(), c.mode) << c.document;
        EXPECT_STREQ(player.GetInputPath().CStr(), c.input) << c.document;
        EXPECT_EQ(player.GetIgnoreEscape(), c.ignore_escape) << c.document;
        EXPECT_EQ(player.GetIgnoreMissing(), c.ignore_missing) << c.document;
        EXPECT_EQ(player.GetDataSource(), kDataSourceDisk);
        EXPECT_STREQ(player.GetRootPath().CStr(), "./");
    }
}

// Runs each test in an empty folder of its own.
class BootstrapFolderTest : public PlayerLogTest {
protected:
    void SetUp() override {
        PlayerLogTest::SetUp();
        m_saved = std::filesystem::current_path();
        // Unique per run, so that builds testing side by side do not meet.
        const std::string name = std::string("ov_player_bootstrap_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 "_" + std::to_string(std::random_device()());
        m_folder = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        std::filesystem::current_path(m_folder);
        g_disk_fs.ForgetFolderListings();
    }
    void TearDown() override {
        std::filesystem::current_path(m_saved);
        std::filesystem::remove_all(m_folder);
        g_disk_fs.ForgetFolderListings();
        PlayerLogTest::TearDown();
    }

    void Write(const char* name, const std::string& text) {
        std::ofstream(m_folder / name, std::ios::binary) << text;
    }

    bool ParseNoArgument(nStandalonePlayer& player) {
        ArgumentVector argv({});
        return player.ParseCommandLine(argv.Count(), argv.Get());
    }

    std::filesystem::path m_saved;
    std::filesystem::path m_folder;
};

TEST_F(BootstrapFolderTest, TheWorkingFolderDocumentReplacesTheCommandLine) {
    Write("bootstrap.txt", "<NML=1.0>\n<ViewMode=\"Project\">\n<Input=\"game.ngp\">\n"
                           "<IgnoreMissingResource=True>\n");
    nStandalonePlayer player;
    ASSERT_TRUE(ParseNoArgument(player));
    EXPECT_EQ(player.GetMode(), kPlayerModeProject);
    EXPECT_STREQ(player.GetInputPath().CStr(), "game.ngp");
    EXPECT_TRUE(player.GetIgnoreMissing());
    EXPECT_EQ(player.GetDataSource(), kDataSourceDisk);
    EXPECT_STREQ(player.GetRootPath().CStr(), "./");
    EXPECT_EQ(log.Text(), "");
}

// Content comes from systems whose file names ignore case. Entry names
// inside an archive are exact, as the archive's index records them.
TEST_F(BootstrapFolderTest, NamesWhoseCaseDiffersAreFound) {
    Write("BootStrap.TXT", "<NML=1.0>\n<Input=\"folder.nms\">\n");
    nStandalonePlayer from_folder;
    ASSERT_TRUE(ParseNoArgument(from_folder));
    EXPECT_STREQ(from_folder.GetInputPath().CStr(), "folder.nms");
    EXPECT_EQ(from_folder.GetDataSource(), kDataSourceDisk);
    std::filesystem::remove(m_folder / "BootStrap.TXT");
    g_disk_fs.ForgetFolderListings();

    archivetest::Writer archive;
    archive.Add(
        {"bootstrap.txt", "<NML=1.0>\n<ViewMode=\"Project\">\n<Input=\"packed.ngp\">\n", true});
    Write("Resource.OVA", archive.Finish());
    nStandalonePlayer from_archive;
    ASSERT_TRUE(ParseNoArgument(from_archive)) << log.Text();
    EXPECT_STREQ(from_archive.GetInputPath().CStr(), "packed.ngp");
    EXPECT_EQ(from_archive.GetMode(), kPlayerModeProject);
    EXPECT_EQ(from_archive.GetDataSource(), kDataSourceArchive);
    EXPECT_STREQ(from_archive.GetRootPath().CStr(), "resource.ova");
}

TEST_F(BootstrapFolderTest, WithoutADocumentTheUsageTextIsPrinted) {
    nStandalonePlayer player;
    EXPECT_FALSE(ParseNoArgument(player));
    const std::string usage = ReadTextFile(OV_PLAYER_TEST_DATA "/usage.txt");
    ASSERT_FALSE(usage.empty());
    const std::string out = log.Text();
    ASSERT_GE(out.size(), usage.size());
    EXPECT_EQ(out.substr(out.size() - usage.size()), usage);
    // The folder and archive attempts are reported before it.
    EXPECT_NE(out.find("'bootstrap.txt'"), std::string::npos);
    EXPECT_NE(out.find("'resource.ova'"), std::string::npos);
    EXPECT_STREQ(player.GetInputPath().CStr(), "scene.nms");
}

TEST_F(BootstrapFolderTest, ADocumentThatDoesNotParseCountsAsNone) {
    Write("bootstrap.txt", "<NML=1.0>\n<ViewMode=\"Project\"\n");
    nStandalonePlayer player;
    EXPECT_FALSE(ParseNoArgument(player));
    EXPECT_EQ(player.GetMode(), kPlayerModeScene);
    EXPECT_NE(log.Text().find("Usage: ovframework"), std::string::npos);
}

// A bootstrap document holds a few keys: one past the size bound is not
// parsed (parsing takes many times the file's size), in the folder or in the
// archive; one at the bound is.
TEST_F(BootstrapFolderTest, OversizedDocumentsAreRefused) {
    const uint32_t limit = nStandalonePlayer::kMaxBootstrapBytes;
    const std::string keys = "<NML=1.0>\n<Input=\"big.nms\">\n";
    const std::string at_limit = keys + std::string(limit - keys.size(), '\n');
    Write("bootstrap.txt", at_limit);
    nStandalonePlayer fits;
    ASSERT_TRUE(ParseNoArgument(fits)) << log.Text();
    EXPECT_STREQ(fits.GetInputPath().CStr(), "big.nms");

    log.Clear();
    Write("bootstrap.txt", at_limit + "\n");
    nStandalonePlayer too_large;
    EXPECT_FALSE(ParseNoArgument(too_large));
    const std::string line = "[!] Bootstrap document 'bootstrap.txt' is too large (" +
                             std::to_string(limit + 1) + " bytes, at most " +
                             std::to_string(limit) + ").\n";
    EXPECT_TRUE(log.Has(line)) << log.Text();
    EXPECT_STREQ(too_large.GetInputPath().CStr(), "scene.nms");

    std::filesystem::remove(m_folder / "bootstrap.txt");
    archivetest::Writer archive;
    archive.Add({"bootstrap.txt", at_limit + "\n", true});
    Write("resource.ova", archive.Finish());
    log.Clear();
    nStandalonePlayer packed;
    EXPECT_FALSE(ParseNoArgument(packed));
    EXPECT_TRUE(log.Has(line)) << log.Text();
}

TEST_F(BootstrapFolderTest, WithAnArgumentTheDocumentIsNotRead) {
    Write("bootstrap.txt", "<NML=1.0>\n<Input=\"other.nms\">\n");
    nStandalonePlayer player;
    ArgumentVector argv({"mine.nms"});
    ASSERT_TRUE(player.ParseCommandLine(argv.Count(), argv.Get()));
    EXPECT_STREQ(player.GetInputPath().CStr(), "mine.nms");
}

class BannerTest : public PlayerLogTest {};

TEST_F(BannerTest, InitializePrintsTheBannerAndClearsTheMissingFlag) {
    g_missing_resource = true;
    nStandalonePlayer player;
    EXPECT_TRUE(player.Initialize());
    EXPECT_FALSE(g_missing_resource);

    const std::string out = log.Text();
    const std::string head = ReadTextFile(OV_PLAYER_TEST_DATA "/banner_head.txt");
    ASSERT_FALSE(head.empty());
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("    sizeof(int) = " + std::to_string(sizeof(int)) + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("    sizeof(nMatrix4) = " + std::to_string(sizeof(nMatrix4)) + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("Core memory layout:\n\n"), std::string::npos);
    // The scene report comes last and ends with an empty line.
    const size_t scene = out.find("Scene memory layout:\n\n");
    ASSERT_NE(scene, std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

TEST_F(BannerTest, CarriesTheEnginesVersionAndReportBeforeTheSceneReport) {
    nStandalonePlayer player;
    player.GetEngine().PrintMemoryLayout(true);
    nScene::PrintMemoryLayout();
    const std::string report = log.Text();
    ASSERT_NE(report.find("Compiled with "), std::string::npos);
    log.Clear();

    player.Initialize();
    const std::string head = ReadTextFile(OV_PLAYER_TEST_DATA "/banner_head.txt");
    const std::string version = std::string("Version: ") + GetVersionString() + "\n";
    EXPECT_NE(log.Text().find(version), std::string::npos);
    // The head file ends where the engine's report begins.
    const std::string report_head = "Machine memory layout:\n\n";
    ASSERT_EQ(head.substr(head.size() - report_head.size()), report_head);
    EXPECT_EQ(log.Text(), head.substr(0, head.size() - report_head.size()) + report + "\n");
}

TEST_F(BannerTest, UsageTextIsExact) {
    PrintUsage(nullptr);
    EXPECT_EQ(log.Text(), ReadTextFile(OV_PLAYER_TEST_DATA "/usage.txt"));
}

} // namespace
