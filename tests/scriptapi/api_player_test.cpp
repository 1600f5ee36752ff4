// The root functions, the Engine family, the CObject members and the Mixer
// family through the player: each run plays the project of data/api with
// one check of checks.nut or media_checks.nut over the example content, and
// ends with the player's exit code.
#include "api_player_support.h"
#include "foundation/filesystem.h"
#include "player/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

class ApiPlayer : public ApiPlayerRun {
protected:
    // The player's exit code.
    int Play(const std::string& check, std::vector<std::string> extra = {}) {
        const std::vector<std::string> arguments = Arguments(check, "none", extra);
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        return PlayerMain(static_cast<int>(arguments.size()), argv.data());
    }
};

TEST_F(ApiPlayer, ChecksPass) {
    for (const char* check :
         {"arithmetic", "caches", "clock", "members", "items", "renderer", "lights"}) {
        EXPECT_EQ(Play(check), 0) << check << "\n" << Failure();
        EXPECT_FALSE(log.Has("[!] Killing VM")) << check;
    }
}

// A clock scale below 0 or above 1000 and a fixed step above ten seconds
// are held at the bound, each with a line; a step of ten seconds is taken.
TEST_F(ApiPlayer, ClockValuesHeldAtTheirBoundsAreNamed) {
    EXPECT_EQ(Play("clock"), 0) << Failure();
    EXPECT_TRUE(log.Has("[*] Clock scale -3 is outside 0..1000; 0 is used.\n")) << log.Text();
    EXPECT_TRUE(log.Has("[*] Clock scale 1e+30 is outside 0..1000; 1000 is used.\n")) << log.Text();
    EXPECT_TRUE(log.Has("[*] Fixed frame step 1e+30 s is above 10 s; 10 s is used.\n"))
        << log.Text();
    int scales = 0, steps = 0;
    for (const std::string& line : log.Lines()) {
        scales += line.find("Clock scale") != std::string::npos;
        steps += line.find("Fixed frame step") != std::string::npos;
    }
    // -3, 1e30 and the scale that is no number; not 0.5 nor 1.
    EXPECT_EQ(scales, 3);
    EXPECT_EQ(steps, 1);
}

// The array value's warning, and a line for each refused aspect ratio.
TEST_F(ApiPlayer, RendererWarnsOfWhatItRefuses) {
    EXPECT_EQ(Play("renderer"), 0) << Failure();
    EXPECT_TRUE(log.Has("[*] Incorrect binding argument count.\n")) << log.Text();
    int refused = 0;
    for (const std::string& line : log.Lines())
        refused += line.find("refused: it must be above 0; 1.5 is kept.") != std::string::npos;
    EXPECT_EQ(refused, 3);
}

TEST_F(ApiPlayer, FailedAssertionStopsTheRun) {
    EXPECT_EQ(Play("failing_assert"), 3);
    EXPECT_TRUE(log.Has("[!] Killing VM with reason 'Assertion failed'.\n")) << log.Text();
    EXPECT_TRUE(Contains("Call stack (Assertion failed 'the crate count'):")) << log.Text();
}

TEST_F(ApiPlayer, ShellCommandsLogTheirOutputAndReturnTheirStatus) {
    EXPECT_EQ(Play("shell"), 0) << Failure();
    // Each heading, an empty line, then what the command printed.
    EXPECT_TRUE(Contains("[H] Execute command 'echo hi'\n\nhi\n[H] Execute command 'exit 3'\n\n"
                         "[H] Execute command 'true '\n\n"))
        << log.Text();
}

TEST_F(ApiPlayer, RenameNeverReplacesAFile) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("ov_rename_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a.txt") << "moved";
    std::ofstream(folder / "b.txt") << "kept";
    EXPECT_EQ(Play("file_rename", {"-Ds", "folder", folder.string()}), 0) << Failure();
    std::string text;
    std::ifstream(folder / "b.txt") >> text;
    EXPECT_EQ(text, "kept");
    std::ifstream(folder / "c.txt") >> text;
    EXPECT_EQ(text, "moved");
    std::filesystem::remove_all(folder);
}

TEST_F(ApiPlayer, CacheStatisticsAndDeprecatedFunctionsLog) {
    EXPECT_EQ(Play("caches"), 0) << Failure();
    const std::vector<std::string> lines = log.Lines();
    const auto heading =
        std::find(lines.begin(), lines.end(), "[H] Engine resource cache statistics\n");
    ASSERT_NE(heading, lines.end()) << log.Text();
    ASSERT_LT(heading + 6, lines.end());
    const std::vector<std::string> counts(heading + 1, heading + 7);
    EXPECT_EQ(counts,
              (std::vector<std::string>{"  - 0 geometries (CPU),\n", "  - 1 geometries (GPU),\n",
                                        "  - 0 textures (CPU),\n", "  - 1 textures (GPU),\n",
                                        "  - 0 sounds.\n", "\n"}));
    EXPECT_EQ(Play("deprecated"), 0) << Failure();
    for (const char* warning : {"[*] EngineSetResourceAutoSetup() is deprecated.\n",
                                "[*] EngineSetupResources() is deprecated.\n",
                                "[*] EngineSetupAllGeometries() is deprecated.\n",
                                "[*] EngineDeleteTexture() is obsolete.\n"})
        EXPECT_TRUE(log.Has(warning)) << warning;
}

// A missing resource is a null object to the script, and ends the run
// unless missing resources are ignored.
TEST_F(ApiPlayer, MissingResourcesAreNullObjects) {
    EXPECT_EQ(Play("missing"), 3) << Failure();
    EXPECT_TRUE(log.Has("[!] Exiting due to missing resources.\n")) << log.Text();
    EXPECT_FALSE(Contains("Assertion failed"));
    EXPECT_EQ(Play("missing", {"-ignore_missing"}), 0) << Failure();
}

// A folder of the test's own, removed with it.
class TempFolder {
public:
    explicit TempFolder(const char* name)
        : m_path(std::filesystem::temp_directory_path() /
                 (std::string(name) + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::string operator/(const char* file) const { return (m_path / file).string(); }
    std::string str() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// 24000 frames of a 16-bit mono tone at 48 kHz: half a second.
void WriteTone(const std::string& path) {
    constexpr uint32_t kFrames = 24000;
    std::string wave = "RIFF";
    const auto put = [&wave](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wave += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(36 + 2 * kFrames, 4);
    wave += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(48000, 4), put(96000, 4), put(2, 2), put(16, 2);
    wave += "data";
    put(2 * kFrames, 4);
    for (uint32_t f = 0; f < kFrames; ++f)
        put(static_cast<uint16_t>(f % 48 < 24 ? 12000 : -12000), 2);
    std::ofstream(path, std::ios::binary) << wave;
}

// The mixer family on a real mixer: OpenAL on its null output, where a
// paused channel reads paused, and the file mixer, where pausing has no
// effect and the started sound is in the WAV file.
TEST_F(ApiPlayer, MixerChannelsOnOpenALAndTheFileMixer) {
    TempFolder folder("ov_mixer");
    WriteTone(folder / "tone.wav");
    const std::vector<std::string> media = {"-Ds", "folder", folder.str(), "-Ds", "ogg",
                                            std::string(OV_OGG_DATA) + "/stereo48.ogg"};
    std::vector<std::string> al = media;
    for (const char* argument : {"-Di", "paused", "3"}) al.push_back(argument);
    mixer = {"al"};
    EXPECT_EQ(Play("mixer", al), 0) << Failure();
    EXPECT_TRUE(log.Has("Starting OpenAL1.1 mixer...\n")) << log.Text();

    std::vector<std::string> file = media;
    for (const char* argument : {"-Di", "paused", "2"}) file.push_back(argument);
    const std::string wave = folder / "out.wav";
    mixer = {"file", wave};
    EXPECT_EQ(Play("mixer", file), 0) << Failure();
    std::ifstream in(wave, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 44u);
    // The tone swings +-12000 at full gain; the mix holds it, halved or not.
    int loudest = 0;
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
        const int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                                    static_cast<uint8_t>(bytes[at + 1]) << 8);
        loudest = std::max(loudest, std::abs(int{sample}));
    }
    EXPECT_GT(loudest, 3000);
}

} // namespace
