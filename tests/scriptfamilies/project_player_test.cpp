// The Project family through the player, in project mode, on the project of
// data/: two scene layers, one path instantiated twice, an instance on no
// layer, z orders changed in OnRender, the busy guard in a scene's
// OnRenderDone, a frame drawn from the set-up, dead handles, and the end
// asked for by the project script.
#include "../engine/recording_renderer.h"
#include "../player/player_test_util.h"
#include "foundation/filesystem.h"
#include "player/player.h"
#include "script/cobject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class TestPlayer : public nStandalonePlayer {
public:
    nRecordingRenderer* made = nullptr;

protected:
    nRenderer* CreateRenderer(const nString&) override {
        made = new nRecordingRenderer(&GetEngine());
        return made;
    }
};

class ProjectThroughThePlayer : public PlayerLogTest {
protected:
    void TearDown() override { SetSearchPaths(nList<nString>()); }

    Lines Printed() const {
        Lines out;
        for (const std::string& line : log.Lines())
            if (line.rfind("[S] ", 0) == 0) out.push_back(line.substr(4, line.size() - 5));
        return out;
    }
    void* Handle(const char* name) {
        HSQUIRRELVM v = player.GetProject().GetMachine().GetInterpreter();
        const SQInteger top = sq_gettop(v);
        void* pointer = nullptr;
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        if (SQ_SUCCEEDED(sq_get(v, -2))) GetCObject(v, -1, &pointer, 0);
        sq_settop(v, top);
        return pointer;
    }

    TestPlayer player;
};

TEST_F(ProjectThroughThePlayer, TwoLayersFromSetUpToTheEnd) {
    ArgumentVector argv({"game.ngp", "-P", "-r", "gl2", "-m", "none", "-f", OV_PROJECT_TEST_DATA});
    ASSERT_TRUE(player.ParseCommandLine(argv.Count(), argv.Get()));
    log.Clear();
    ASSERT_TRUE(player.Setup()) << log.Text();
    ASSERT_NE(player.made, nullptr);
    // One path instantiated twice gives two handles of one instance.
    EXPECT_NE(Handle("same_left"), nullptr);
    EXPECT_EQ(Handle("same_left"), Handle("again_left"));
    // The set-up's render drew a whole frame at once, without the scenes'
    // scripts.
    EXPECT_EQ(player.made->Count("ShowFrame"), 1);
    EXPECT_EQ(player.made->Count("RenderQueue"), 2);
    EXPECT_EQ(Printed(), (Lines{"loose layers 0, left layers 1", "set-up render done"}));

    log.Clear();
    int frames = 0;
    while (frames < 20 && player.Frame()) ++frames;
    EXPECT_EQ(frames, 3);
    EXPECT_FALSE(player.CheckAbort());
    const Lines printed = Printed();
    // Frame 1 draws in the old order although OnRender swapped it; frame 2
    // draws in the new one. The left scene's requests while drawn are
    // refused: a null instance, no render of its own.
    const Lines first_frames(printed.begin(),
                             printed.begin() + std::min<size_t>(printed.size(), 11));
    EXPECT_EQ(first_frames,
              (Lines{"swapped in frame 1", "frame 1 layer 2", "right drawn in frame 1",
                     "frame 1 layer 3", "left drawn in frame 1", "frame 2 layer 3",
                     "left drawn in frame 2", "left got CObject is null", "left asked for a frame",
                     "frame 2 layer 2", "right drawn in frame 2"}));
    EXPECT_TRUE(log.Has("[!] Cannot call 'nProject::Instantiate' while rendering or evaluating "
                        "the project scene stack.\n"));
    EXPECT_TRUE(log.Has("[!] Cannot call 'nProject::Render' while rendering or evaluating the "
                        "project scene stack.\n"));
    // Handles of what ProjectUnloadScene took raise the binding error.
    for (const char* line : {"dead instance: Expected 'Project Scene' got 'Deleted native'",
                             "dead layer: Expected 'Project Layer' got 'Deleted native'",
                             "dead scene: Expected 'Scene' got 'Deleted native'",
                             "dead unload: Expected 'Project Scene' got 'Deleted native'"})
        EXPECT_NE(std::find(printed.begin(), printed.end(), line), printed.end()) << line << "\n"
                                                                                  << log.Text();
    EXPECT_FALSE(player.GetProject().GetMachine().IsKilled());
    player.Shutdown();
}

TEST_F(ProjectThroughThePlayer, ProjectEndEndsTheRunWithExitZero) {
    ArgumentVector argv({"game.ngp", "-P", "-r", "none", "-m", "none", "-f", OV_PROJECT_TEST_DATA});
    log.Clear();
    EXPECT_EQ(PlayerMain(argv.Count(), argv.Get()), 0) << log.Text();
    EXPECT_FALSE(log.Has("[!] Killing VM")) << log.Text();
}

} // namespace
