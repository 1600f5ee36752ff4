// The player drawing real frames of the example scene with the OpenGL
// renderer, on both of its paths. Each frame is read back just before it is
// presented, through a renderer that keeps a copy; the checks are probes and
// region means with a tolerance, never a whole picture.
//
// With OV_FRAME_PNG set, the last frame of the shader path is also written
// there (scripts/readme_frame.sh makes the README's picture this way).
#include "player/player.h"

#include "../player_test_util.h"
#include "foundation/filesystem.h"
#include "gl3_renderer.h"
#include "picture/picture.h"

#include <stb/stb_image_write.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kExample = OV_EXAMPLE_DIR;
const std::string kConfig = std::string(OV_FRAME_TEST_DATA) + "/frame.cfg";
constexpr int kSize = 256;

// One frame as it was about to be presented: RGBA rows from the top.
struct Frame {
    std::vector<uint8_t> rgba;
    int width = kSize;
    GLenum error = GL_NO_ERROR;

    // Mean of a channel over the rectangle [x0, x1) x [y0, y1) (y from the top).
    double Mean(int channel, int x0, int y0, int x1, int y1) const {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                sum += rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(channel)];
        return sum / double((x1 - x0) * (y1 - y0));
    }
    std::array<int, 3> Pixel(int x, int y) const {
        const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2]};
    }
};

class GrabbingRenderer : public nGL3Renderer {
public:
    using nGL3Renderer::nGL3Renderer;
    void ShowFrame() override {
        Frame frame;
        frame.error = glGetError();
        nPicture picture;
        if (GrabDisplayToPicture(&picture) && picture.Convert(RGBA8)) {
            const uint8_t* pixels = picture.GetPixels();
            frame.rgba.assign(pixels, pixels + picture.GetBufferSize());
            frame.width = int(picture.GetWidth());
        }
        frames.push_back(std::move(frame));
        nGL3Renderer::ShowFrame();
    }
    std::vector<Frame> frames;
};

class FramePlayer : public nStandalonePlayer {
public:
    GrabbingRenderer* made = nullptr;

protected:
    nRenderer* CreateRenderer(const nString& id) override {
        if (!id.EqualsCStr("gl2")) return nStandalonePlayer::CreateRenderer(id);
        made = new GrabbingRenderer(&GetEngine(), true);
        return made;
    }
};

class PlayerFrames : public PlayerLogTest {
protected:
    void TearDown() override { SetSearchPaths(nList<nString>()); }
    static bool Start(FramePlayer& player, std::vector<std::string> extra) {
        std::vector<std::string> arguments{
            "scene.nms", "-f", kExample + "/",    "-r", "gl2", "-m", "none", "-C",
            kConfig,     "-S", OV_SHADER_DATA_DIR};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ArgumentVector argv(std::move(arguments));
        player.Initialize();
        if (!player.ParseCommandLine(argv.Count(), argv.Get())) return false;
        player.LoadEngineConfig(player.GetEngineConfigPath(nullptr).CStr());
        return player.Setup();
    }
    static int Frames(FramePlayer& player, int most) {
        int frames = 0;
        while (frames < most && player.Frame()) ++frames;
        return frames;
    }
};

TEST_F(PlayerFrames, ExampleSceneDrawsFramesOnBothPaths) {
    const struct {
        const char* name;
        std::vector<std::string> extra;
        const char* description;
        // Whether the scene's lights reach the picture.
        bool lit;
        // Whether the pane blends straight over the window (else into the
        // lit image, whose alpha weighs it once more over the window).
        bool pane_over_window;
        // Whether the valley's terrain is drawn.
        bool terrain;
    } cases[] = {
        {"deferred", {}, "OpenGL Deferred", true, false, true},
        {"fixed-function", {"-safe_mode"}, "OpenGL Fixed-function", true, true, false},
    };
    // The scene's background, where nothing is drawn: above the hills.
    const double sky[3] = {0.45 * 255, 0.6 * 255, 0.8 * 255};
    // The left and the right stack of crates, [x0, y0, x1, y1] from the top.
    const std::array<int, 4> kCrates[] = {{64, 96, 78, 132}, {176, 92, 192, 130}};
    // The pane's texel (229, 51, 204) at alpha 128 over the sky.
    const double pane_alpha = 128.0 / 255.0;
    const double kPaneOverSky[3] = {pane_alpha * 229 + (1 - pane_alpha) * sky[0],
                                    pane_alpha * 51 + (1 - pane_alpha) * sky[1],
                                    pane_alpha * 204 + (1 - pane_alpha) * sky[2]};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        FramePlayer player;
        ASSERT_TRUE(Start(player, c.extra)) << log.Text();
        ASSERT_NE(player.made, nullptr);
        EXPECT_STREQ(player.made->GetDescription(), c.description);
        EXPECT_EQ(Frames(player, 4), 4) << log.Text();
        ASSERT_EQ(player.made->frames.size(), 4u);
        for (const Frame& frame : player.made->frames) {
            EXPECT_EQ(frame.error, static_cast<GLenum>(GL_NO_ERROR));
            ASSERT_EQ(frame.rgba.size(), size_t{4} * kSize * kSize);
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(frame.Mean(channel, 0, 0, kSize, 8), sky[channel], 3.0) << channel;
            EXPECT_NEAR(frame.rgba[(size_t{2} * kSize + 128) * 4 + 2], sky[2], 3.0);
            // The two stacks of crates stand out from the ground by colour
            // (the crates orange, the ground green) on every frame.
            for (const auto& r : kCrates) {
                const double red = frame.Mean(0, r[0], r[1], r[2], r[3]);
                EXPECT_GT(red, frame.Mean(1, r[0], r[1], r[2], r[3]) + 8.0);
                EXPECT_GT(red, frame.Mean(2, r[0], r[1], r[2], r[3]) + 20.0);
            }
            EXPECT_GT(frame.Mean(1, 96, 200, 160, 240), frame.Mean(0, 96, 200, 160, 240) + 20.0);
            // The valley's slope at the right edge, drawn by the shader path
            // only: its material's ground texture, green, not the bare
            // material's white.
            if (c.terrain) {
                const double green = frame.Mean(1, 244, 50, 254, 56);
                EXPECT_GT(green, frame.Mean(0, 244, 50, 254, 56) + 50.0);
                EXPECT_GT(green, frame.Mean(2, 244, 50, 254, 56) + 50.0);
                EXPECT_LT(frame.Mean(0, 244, 50, 254, 56), 120.0);
            }
            // The glass pane, half see-through, over the sky: on the
            // fixed-function path half its own glow, half the sky's colour.
            // The deferred path blends it into the lit image, whose alpha
            // then weighs it once more over the window's sky: there it only
            // tints the sky towards its red. Over the green hills its red
            // shows through where it blends over the window.
            const double pane[3] = {frame.Mean(0, 160, 29, 200, 36),
                                    frame.Mean(1, 160, 29, 200, 36),
                                    frame.Mean(2, 160, 29, 200, 36)};
            if (c.pane_over_window) {
                for (int channel = 0; channel < 3; ++channel)
                    EXPECT_NEAR(pane[channel], kPaneOverSky[channel], 4.0) << channel;
                EXPECT_GT(frame.Mean(0, 160, 48, 200, 56), frame.Mean(1, 160, 48, 200, 56) + 40.0);
            } else {
                EXPECT_GT(pane[0], sky[0] + 10.0);
                EXPECT_LT(pane[1], sky[1] - 3.0);
            }
            // Ambient light alone leaves the crates near 55 in red; the sun
            // and the lamp lift them well above that from the first frame
            // on.
            if (c.lit) {
                for (const auto& r : kCrates)
                    EXPECT_GT(frame.Mean(0, r[0], r[1], r[2], r[3]), 100.0);
            }
        }
        EXPECT_EQ(log.Text().find("[!]"), std::string::npos) << log.Text();
        const char* out = std::getenv("OV_FRAME_PNG");
        if (out && *out && c.extra.empty()) {
            // The window's alpha is no part of the picture.
            const Frame& last = player.made->frames.back();
            std::vector<uint8_t> rgb;
            for (size_t i = 0; i < last.rgba.size(); i += 4)
                rgb.insert(rgb.end(), last.rgba.begin() + long(i), last.rgba.begin() + long(i) + 3);
            EXPECT_NE(stbi_write_png(out, kSize, kSize, 3, rgb.data(), kSize * 3), 0);
        }
        player.Shutdown();
        SetSearchPaths(nList<nString>());
    }
}

// The example project as scripts/run.sh plays it, in its own window size:
// the yard's layer has the highest z order and is drawn first, clearing the
// frame to the yard's sky; the lamp scene and the HUD are drawn over it.
TEST_F(PlayerFrames, ExampleProjectDrawsItsLayersHighestZFirst) {
    FramePlayer player;
    // The project would end the run after three seconds of the clock,
    // which a slow start may take.
    ArgumentVector argv({"game.ngp", "-P", "-f", kExample + "/", "-r", "gl2", "-m", "none", "-C",
                         kExample + "/engine.cfg", "-S", OV_SHADER_DATA_DIR, "-Df", "run_seconds",
                         "600"});
    player.Initialize();
    ASSERT_TRUE(player.ParseCommandLine(argv.Count(), argv.Get()));
    player.LoadEngineConfig(player.GetEngineConfigPath(nullptr).CStr());
    ASSERT_TRUE(player.Setup()) << log.Text();
    ASSERT_NE(player.made, nullptr);
    EXPECT_EQ(Frames(player, 3), 3) << log.Text();
    ASSERT_FALSE(player.made->frames.empty());
    const Frame& frame = player.made->frames.back();
    EXPECT_EQ(frame.error, static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_EQ(frame.width, 800);
    ASSERT_EQ(frame.rgba.size(), size_t{4} * 800 * 600);
    // Probes (x, y from the top left) and what each must show: the yard's
    // sky, its background colour, where no layer draws anything; the HUD's
    // dark panel laid over the yard's hills (drawn before it, the hills
    // would cover it in green); the lamp scene's plate, darker than the
    // yard's ground beside it, over that ground.
    const struct {
        int x, y;
        std::array<int, 3> rgb;
    } probes[] = {
        {700, 20, {115, 153, 204}}, {250, 30, {115, 153, 204}}, {40, 140, {31, 50, 59}},
        {200, 140, {32, 50, 59}},   {350, 400, {47, 99, 27}},   {120, 400, {63, 147, 45}},
    };
    for (const auto& p : probes)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(frame.Pixel(p.x, p.y)[size_t(channel)], p.rgb[size_t(channel)], 16)
                << p.x << "," << p.y << " channel " << channel;
    EXPECT_EQ(log.Text().find("[!]"), std::string::npos) << log.Text();
    player.Shutdown();
}

} // namespace
