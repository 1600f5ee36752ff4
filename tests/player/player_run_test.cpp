// The player in one process: set-up in its order, frames until a stop
// condition, the abort check and the shutdown, run twice.
#include "player/player.h"

#include "player_test_util.h"

#include "../engine/recording_renderer.h"
#include "../foundation/archive_writer.h"
#include "engine/renderer.h"
#include "foundation/filesystem.h"
#include "platform/input.h"
#include "platform/testing/drive.h"
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kData = std::string(OV_PLAYER_TEST_DATA) + "/run";
// The script of the scene in here loops without end at the place that the "hang" definition names.
const std::string kHangData = std::string(OV_PLAYER_TEST_DATA) + "/hang";

using Lines = std::vector<std::string>;

// A player whose "gl2" is a renderer that writes down what it is asked.
class TestPlayer : public nStandalonePlayer {
public:
    // The renderer made last, null before the first one. The player's shutdown takes the renderer
    // away, so a test must not read through this pointer afterwards.
    nRecordingRenderer* made = nullptr;

protected:
    // The id is not looked at: every call gives a recording renderer. The "vulkan" and "list"
    // cases of SetUpFailures therefore have to be turned down somewhere other than here.
    nRenderer* CreateRenderer(const nString& id) override {
        made = new nRecordingRenderer(&GetEngine());
        return made;
    }
};

// Each test gets a fresh fixture and with it a fresh player. Start, Frames and Printed work on
// that player and the shared log; a test that needs a second player builds its own TestPlayer and
// ArgumentVector, since Start only serves m_player.
class PlayerRun : public PlayerLogTest {
protected:
    // The search paths and the missing-resource flag are global and outlive the player, so they
    // are put back here to keep one test's state from leaking into the next in the same process.
    void TearDown() override {
        SetSearchPaths(nList<nString>());
        g_missing_resource = false;
    }

    // Parses "-f <data/run>" and the arguments, then sets up.
    bool Start(std::vector<std::string> arguments) {
        // The data folder goes in last, after the test's own options, so the first argument stays
        // the scene or project file.
        arguments.insert(arguments.end(), {"-f", kData});
        ArgumentVector argv(std::move(arguments));
        m_player.Initialize();
        // Cleared after Initialize, so the log holds only what parsing and set-up write and
        // Printed() starts with the boot script's line. A test may load an engine configuration
        // before Start: Initialize has to leave it in place.
        log.Clear();
        // Set-up is not tried when parsing fails; false can mean either.
        return m_player.ParseCommandLine(argv.Count(), argv.Get()) && m_player.Setup();
    }
    // Counts the frames that returned true. The frame that ends the run is not counted although it
    // ran: a project ending after 5 frames gives 4. The limit keeps a run without a stop condition
    // from looping forever.
    int Frames(int most) {
        int frames = 0;
        while (frames < most && m_player.Frame()) ++frames;
        return frames;
    }
    Lines Printed() const {
        Lines out;
        // Only script output carries the "[S] " prefix. The prefix is 4 characters and the newline
        // 1, hence size - 5: "[S] packed\n" has 11 characters, and 6 from position 4 on give
        // "packed".
        for (const std::string& line : log.Lines())
            if (line.rfind("[S] ", 0) == 0) out.push_back(line.substr(4, line.size() - 5));
        return out;
    }

    TestPlayer m_player;
};

TEST_F(PlayerRun, SceneModeSetsUpInItsOrderAndRunsUntilTheSceneEnds) {
    // level is defined twice and the later value, 4, must win. The include stands between the
    // definitions on the command line and still sees level as false, because the order of set-up
    // counts, not the order of the arguments.
    ASSERT_TRUE(Start({"scene.nms", "-r", "none", "-m", "none", "-Di", "level", "3", "-I",
                       "include.nut", "-Ds", "name", "yard", "-Di", "level", "4", "-Df", "speed",
                       "2.5"}));
    // Boot script, includes, definitions, then the scene with its scripts.
    EXPECT_EQ(Printed(), (Lines{"boot sees g_project true, g_scene false, level false",
                                "include sees level false",
                                "scene sees level 4 integer, name yard, speed 2.5"}));
    EXPECT_TRUE(log.Has("[H] Setup scene 'scene.nms'\n"));
    ASSERT_NE(m_player.GetScene(), nullptr);
    EXPECT_GT(m_player.GetStartClock(), 0u);
    EXPECT_EQ(Frames(3), 3);
    // The request is seen by the next frame, which still updates the scene before it returns
    // false. That makes 4 updates in the scene's closing line, from 3 counted frames and this last
    // one.
    m_player.GetScene()->SetEndRequested(true);
    EXPECT_FALSE(m_player.Frame());
    // An end the scene asked for is a normal end, not an abort.
    EXPECT_FALSE(m_player.CheckAbort());
    log.Clear();
    EXPECT_TRUE(m_player.Shutdown());
    EXPECT_EQ(Printed(), Lines{"scene ran 4 updates"});
    EXPECT_TRUE(log.Has("Freeing 1 resource cache(s)...\n"));
    EXPECT_EQ(m_player.GetScene(), nullptr);
    EXPECT_FALSE(m_player.GetProject().GetMachine().IsReady());
    // A second pass finds nothing left but repeats the closing steps.
    log.Clear();
    EXPECT_TRUE(m_player.Shutdown());
    EXPECT_TRUE(Printed().empty());
    EXPECT_TRUE(log.Has("Freeing 1 resource cache(s)...\n"));
}

TEST_F(PlayerRun, ProjectModeEndsWhenItsScriptAsks) {
    ASSERT_TRUE(Start({"game.ngp", "-P", "-r", "none", "-m", "none", "-Di", "end_after", "5"}));
    EXPECT_EQ(Printed(), (Lines{"boot sees g_project true, g_scene false, level false",
                                "project set up, end after 5"}));
    EXPECT_EQ(m_player.GetScene(), nullptr);
    // The fifth frame is the one that returns false, so 4 are counted while the script itself
    // reports 5.
    EXPECT_EQ(Frames(100), 4);
    EXPECT_FALSE(m_player.CheckAbort());
    log.Clear();
    // Shut down twice on purpose: the project's closing script must run once only, so a single
    // line is expected below.
    m_player.Shutdown();
    m_player.Shutdown();
    EXPECT_EQ(Printed(), Lines{"project closed after 5 frames"});
}

TEST_F(PlayerRun, RunTimeCountsFromTheEndOfSetUp) {
    // A negative run time ends the run after the first frame; 0 is no limit.
    ASSERT_TRUE(Start({"scene.nms", "-r", "none", "-m", "none", "-time_live", "-5", "-Di",
                       "level", "1", "-Ds", "name", "n", "-Di", "speed", "1"}));
    // The limit has already passed when the first frame checks it, so that frame returns false and
    // none is counted. Running out of time is not an abort either.
    EXPECT_EQ(Frames(10), 0);
    EXPECT_FALSE(m_player.CheckAbort());
}

TEST_F(PlayerRun, NoRunTimeMeansNoLimit) {
    ASSERT_TRUE(Start({"scene.nms", "-r", "none", "-m", "none", "-time_live", "0", "-Di",
                       "level", "1", "-Ds", "name", "n", "-Di", "speed", "1"}));
    // All 20 frames return true, so it is the limit given to Frames that stops the loop, not the
    // player.
    EXPECT_EQ(Frames(20), 20);
}

TEST_F(PlayerRun, AMissingResourceEndsTheRunWithTheLineTwice) {
    // Set-up still succeeds with a resource missing and only raises the global flag; it is the
    // first frame that refuses to go on.
    ASSERT_TRUE(Start({"missing.nms", "-r", "none", "-m", "none"}));
    EXPECT_TRUE(g_missing_resource);
    EXPECT_FALSE(m_player.Frame());
    EXPECT_TRUE(m_player.CheckAbort());
    // The log was last cleared in Start, so the count covers set-up, the frame and the abort check
    // together.
    EXPECT_EQ(log.Count("[!] Exiting due to missing resources.\n"), 2);
}

TEST_F(PlayerRun, IgnoredMissingResourcesLetTheRunGoOn) {
    ASSERT_TRUE(Start({"missing.nms", "-r", "none", "-m", "none", "-ignore_missing"}));
    EXPECT_EQ(Frames(5), 5);
    EXPECT_FALSE(m_player.CheckAbort());
    EXPECT_EQ(log.Count("[!] Exiting due to missing resources.\n"), 0);
}

TEST_F(PlayerRun, AKilledMachineEndsTheRunWithoutALineOfItsOwn) {
    ASSERT_TRUE(Start({"game.ngp", "-P", "-r", "none", "-m", "none", "-Di", "end_after", "50",
                       "-Di", "fail_at", "3"}));
    // The script fails in frame 3, which returns false after 2 good ones. end_after is 50, so the
    // project's own end cannot be what stopped the run.
    EXPECT_EQ(Frames(100), 2);
    // Unlike an end the script asks for, a killed machine counts as an abort.
    EXPECT_TRUE(m_player.CheckAbort());
    EXPECT_TRUE(log.Has("[!] Killing VM with reason 'failing on purpose'.\n"));
    EXPECT_EQ(log.Count("[!] Exiting due to missing resources.\n"), 0);
}

TEST_F(PlayerRun, EscapeEndsTheRunUnlessIgnoredAndClosingAlwaysDoes) {
    ASSERT_TRUE(Start({"scene.nms", "-r", "none", "-m", "none", "-Di", "level", "1", "-Ds",
                       "name", "n", "-Di", "speed", "1"}));
    // Pushed events need the input system running. This test does not open it itself, so set-up
    // must have done so.
    ASSERT_TRUE(platform::IsInputOpen());
    // Pressed and released before the frame looks: still seen.
    ASSERT_TRUE(platform::testing::PushKey(platform::Key::Escape, true));
    ASSERT_TRUE(platform::testing::PushKey(platform::Key::Escape, false));
    EXPECT_FALSE(m_player.Frame());
    // The key press was used up by the frame before: Escape ends the run through that one false
    // result and is not remembered by the player.
    EXPECT_TRUE(m_player.Frame());
    m_player.Shutdown();

    TestPlayer ignoring;
    ArgumentVector argv({"scene.nms", "-r", "none", "-m", "none", "-ignore_esc", "-f", kData,
                         "-Di", "level", "1", "-Ds", "name", "n", "-Di", "speed", "1"});
    ASSERT_TRUE(ignoring.ParseCommandLine(argv.Count(), argv.Get()) && ignoring.Setup());
    // The key is still held while the frame runs, and with -ignore_esc that must not end the run.
    // It is released before the window is closed, so the close alone can explain the false result
    // below.
    ASSERT_TRUE(platform::testing::PushKey(platform::Key::Escape, true));
    EXPECT_TRUE(ignoring.Frame());
    ASSERT_TRUE(platform::testing::PushKey(platform::Key::Escape, false));
    ASSERT_TRUE(platform::testing::PushWindowClose(nullptr));
    EXPECT_FALSE(ignoring.Frame());
}

// A closed window is looked at even while a script never returns: the script
// is stopped with an error naming why, and the run ends as closing does.
TEST_F(PlayerRun, ClosingTheWindowStopsAScriptThatNeverReturns) {
    // The event system runs before the player sets up, so that the window
    // can be closed while set-up hangs.
    ASSERT_TRUE(platform::OpenInput());
    // The scene's script hangs in the named place, one player for each. "setup" is the odd one
    // out, as its script already hangs inside Setup().
    for (const std::string where : {"setup", "update", "catch", "unit"}) {
        TestPlayer player;
        ArgumentVector argv(
            {"hang.nms", "-r", "none", "-m", "none", "-f", kHangData, "-Ds", "hang", where});
        ASSERT_TRUE(player.ParseCommandLine(argv.Count(), argv.Get()));
        log.Clear();
        if (where == "setup") {
            // Pushed before Setup(), which would not return otherwise. In the other cases set-up
            // must first succeed undisturbed, so the close comes after it.
            ASSERT_TRUE(platform::testing::PushWindowClose(nullptr));
            EXPECT_FALSE(player.Setup()) << where;
        } else {
            ASSERT_TRUE(player.Setup()) << where;
            ASSERT_TRUE(platform::testing::PushWindowClose(nullptr));
            EXPECT_FALSE(player.Frame()) << where;
        }
        // The stop reason is set because a script had to be interrupted. The exit code is still
        // the good one: closing the window is the user's choice, even though the log shows the
        // machine being killed.
        EXPECT_EQ(player.GetStop(), nPlayerStop::kWindowClosed) << where;
        EXPECT_EQ(player.GetStopExitCode(), kPlayerExitOk) << where;
        EXPECT_TRUE(log.Has("[S] hanging in " + where + "\n")) << log.Text();
        EXPECT_TRUE(log.Has("[*] Stopping the run: window closed.\n")) << log.Text();
        EXPECT_TRUE(log.Has("[!] Killing VM with reason 'Script stopped: window closed'.\n"))
            << log.Text();
        player.Shutdown();
    }
    // Ends the input this test opened itself before any player was set up.
    platform::CloseInput();
}

// Scripts that return are left to the frame loop, which ends the run after
// the frame without stopping any script.
TEST_F(PlayerRun, ARequestDuringShortScriptsEndsTheRunWithoutAScriptError) {
    ASSERT_TRUE(Start({"scene.nms", "-r", "none", "-m", "none", "-Di", "level", "1", "-Ds", "name",
                       "n", "-Di", "speed", "1"}));
    ASSERT_TRUE(platform::testing::PushWindowClose(nullptr));
    EXPECT_FALSE(m_player.Frame());
    // No script was interrupted, so no stop reason is recorded; the false result of Frame() is the
    // only sign of the end. The frame still ran its update, as the closing line shows.
    EXPECT_EQ(m_player.GetStop(), nPlayerStop::kNone);
    EXPECT_FALSE(m_player.CheckAbort());
    // The shutdown's scripts run to their end.
    log.Clear();
    m_player.Shutdown();
    EXPECT_EQ(Printed(), Lines{"scene ran 1 updates"});
    EXPECT_EQ(log.Text().find("Killing VM"), std::string::npos);
}

TEST_F(PlayerRun, SearchPathsComeBeforeTheDataFolder) {
    ASSERT_TRUE(Start({"game.ngp", "-P", "-r", "none", "-m", "none", "-S", kData + "/b", "-S",
                       kData + "/a", "-I", "which.nut", "-I", "only_b.nut", "-Di", "end_after",
                       "1"}));
    const Lines printed = Printed();
    ASSERT_GE(printed.size(), 3u);
    EXPECT_EQ(printed[1], "which from b");
    EXPECT_EQ(printed[2], "only in b");
}

TEST_F(PlayerRun, ACreatedRendererGetsItsFlagsAndTheCommandLineOverTheConfiguration) {
    const std::string config = "player_run_engine.cfg";
    // Width appears a second time with a string as its value; the 320 read first must stay. Bloom
    // is switched off by name, while other effects are not mentioned at all.
    const std::string text = "<NML=1.0>\n<Width=320>\n<Height=200>\n<Fullscreen=False>\n"
                             "<AspectRatio=1.5>\n<DisableShader=False>\n<ShadowMapping=True>\n"
                             "<Bloom=False>\n<Width=\"ignored\">\n";
    SaveFile(config.c_str(), text.data(), static_cast<uint32_t>(text.size()));
    // Loaded before Start, so that the options parsed there come on top of the configuration.
    ASSERT_TRUE(m_player.LoadEngineConfig(config.c_str()));
    EXPECT_EQ(m_player.GetDisplayWidth(), 320);
    EXPECT_EQ(m_player.GetDisplayHeight(), 200);
    EXPECT_EQ(m_player.GetAspectRatio(), 1.5f);
    ASSERT_TRUE(Start({"game.ngp", "-P", "-r", "gl2", "-m", "none", "-safe_mode", "-Di",
                       "end_after", "1"}));
    ASSERT_NE(m_player.made, nullptr);
    EXPECT_EQ(m_player.GetEngine().GetRenderer(), m_player.made);
    EXPECT_EQ(m_player.made->Count("Open"), 1);
    // The configuration decides every effect and flag it names or leaves
    // out; -safe_mode comes after it.
    EXPECT_EQ(m_player.made->GetControlWord(), uint32_t(kControlShadowMapping));
    // The configuration says DisableShader=False, so this bit can only come from -safe_mode.
    EXPECT_EQ(m_player.made->GetSystemWord(), uint32_t(kSystemDisableShader));
    EXPECT_TRUE(m_player.made->GetCleanResourcesOnSetup());
    EXPECT_EQ(m_player.made->GetGlobalAspectRatio(), 1.5f);
    float size[2] = {0, 0};
    m_player.made->GetOutputSize(size);
    EXPECT_EQ(size[0], 320.0f);
    // From here on made no longer points to a renderer; the checks below ask the engine and the
    // player instead.
    m_player.Shutdown();
    // The player's renderer is gone; the engine has its null renderer back.
    EXPECT_NE(m_player.GetEngine().GetRenderer(), nullptr);
    EXPECT_EQ(m_player.GetRenderer(), nullptr);
}

TEST_F(PlayerRun, SetUpFailures) {
    // Every case parses and must fail in Setup(). Asking for a "list" fails too, since the names
    // are printed instead of running anything. Without -P the project file is read as a scene and
    // stumbles over its root tag. Each case needs at least five arguments, because the messages
    // below read entries 2 and 4.
    const struct {
        std::vector<std::string> arguments;
        const char* line; // null: no line of its own
    } cases[] = {
        {{"game.ngp", "-P", "-r", "vulkan", "-m", "none"}, nullptr},
        {{"game.ngp", "-P", "-r", "none", "-m", "wave"}, nullptr},
        {{"game.ngp", "-P", "-r", "list", "-m", "none"}, "'gl2'\t\t\t\t: OpenGL 2.0 based hardware renderer.\n"},
        {{"game.ngp", "-P", "-r", "none", "-m", "list"}, "'file' <output.wav>\t: Software mixer with output to file.\n"},
        {{"game.ngp", "-P", "-r", "none", "-m", "file", "no_folder/out.wav"},
         "[!] Failed to open WAV output file 'no_folder/out.wav'.\n"},
        {{"wrong_root.ngp", "-P", "-r", "none", "-m", "none"},
         "[!] Could not parse environment. Root tag id is incorrect (Scene).\n"},
        {{"no_such.ngp", "-P", "-r", "none", "-m", "none"}, "[*] Could not access file 'no_such.ngp'.\n"},
        {{"game.ngp", "-r", "none", "-m", "none"},
         "[!] Could not parse scene. Root tag id is incorrect (Environment).\n"},
        {{"game.ngp", "-P", "-r", "none", "-m", "none", "-A", "no_such.ova"}, nullptr},
    };
    for (const auto& c : cases) {
        TestPlayer player;
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-f", kData});
        ArgumentVector argv(arguments);
        ASSERT_TRUE(player.ParseCommandLine(argv.Count(), argv.Get())) << c.arguments[0];
        log.Clear();
        EXPECT_FALSE(player.Setup()) << c.arguments[2] << " " << c.arguments[4];
        // Without an expected line, the check is that set-up does not log a "Failed to create"
        // error.
        if (c.line)
            EXPECT_TRUE(log.Has(c.line)) << c.arguments[2] << " " << c.arguments[4] << "\n" << log.Text();
        else
            EXPECT_EQ(log.Text().find("[!] Failed to create"), std::string::npos) << log.Text();
        // Shutdown has to cope with a set-up that stopped halfway. The search paths are reset for
        // each case, as TearDown only runs after the last one.
        player.Shutdown();
        SetSearchPaths(nList<nString>());
    }
}

TEST_F(PlayerRun, AnArchiveIsTheDataSourceWithTheDiskAsFallback) {
    const std::string archive = "player_run_data.ova";
    const std::string bytes = archivetest::Writer()
                                  .Add({"packed.ngp", "<NML=1.0>\n<Environment=<ScriptUnit="
                                                      "<Script=\"packed.nut\"><Class=\"Packed\">>>\n"})
                                  .Add({"packed.nut",
                                        "class Packed { function OnSetup(p) { print(\"packed\"); "
                                        "ProjectEnd(p) } }\n",
                                        true})
                                  .Finish();
    SaveFile(archive.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    {
        // The block ends the player's life before the file-system checks below, which depend on
        // its destructor having run.
        TestPlayer player;
        // The boot script is not in the archive: found on disk through the
        // fallback, in the data folder given as search path.
        ArgumentVector argv({"packed.ngp", "-P", "-r", "none", "-m", "none", "-A", archive,
                             "-fallback_disk_fs", "-S", kData});
        ASSERT_TRUE(player.ParseCommandLine(argv.Count(), argv.Get()));
        log.Clear();
        ASSERT_TRUE(player.Setup()) << log.Text();
        EXPECT_EQ(Printed(), (Lines{"boot sees g_project true, g_scene false, level false",
                                    "packed"}));
        // The packed script calls ProjectEnd in its OnSetup, so the very first frame already
        // reports the end.
        EXPECT_FALSE(player.Frame());
    }
    // The archive left the file-system manager with its player: the disk
    // is current again.
    nIOBaseFS* current = GetCurrentFileSystem();
    // Setting null selects the default file system and returns the one that was current. Getting
    // the same pointer before and after shows that the default was already in place.
    EXPECT_EQ(SetCurrentFileSystem(nullptr), current);
    EXPECT_EQ(GetCurrentFileSystem(), current);
    // The project exists only inside the archive, so finding it now would mean the archive is
    // still being searched.
    EXPECT_FALSE(CheckFileExists("packed.ngp"));
}

} // namespace
