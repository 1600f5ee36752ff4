// The on-screen profiler: its report lines as the renderer is asked to write
// them, its sample rings, and the graphs in its window of the 2D layer.
#include "../engine/recording_renderer.h"
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "scene_fixture.h"
#include "ui/sprite.h"
#include "ui/widget.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

using scenefix::SceneTest;
using scenefix::TestItem;

TEST(ProfilerHistory, RingOfSamples) {
    nProfilerHistory history;
    int32_t value = -1;
    EXPECT_TRUE(history.Resize(0, 5));
    EXPECT_FALSE(history.Push(1));
    EXPECT_FALSE(history.Get(0, &value));
    EXPECT_EQ(history.GetMax(), 0);
    EXPECT_TRUE(history.Resize(-3, 5));
    EXPECT_EQ(history.GetSize(), 0);

    ASSERT_TRUE(history.Resize(3, 7));
    EXPECT_EQ(history.GetMax(), 7);
    EXPECT_TRUE(history.Push(1));
    EXPECT_TRUE(history.Push(20));
    // Oldest first; k is taken around the ring either way.
    const struct {
        int32_t k;
        int32_t value;
    } kReads[] = {{0, 7}, {1, 1}, {2, 20}, {3, 7}, {-1, 20}, {-4, 20}, {7, 1}};
    for (const auto& r : kReads) {
        ASSERT_TRUE(history.Get(r.k, &value));
        EXPECT_EQ(value, r.value) << r.k;
    }
    EXPECT_EQ(history.GetMax(), 20);
    EXPECT_TRUE(history.Push(-4));
    EXPECT_TRUE(history.Push(-5)); // overwrites the oldest
    ASSERT_TRUE(history.Get(0, &value));
    EXPECT_EQ(value, 20);

    // A single sample is kept and replaced.
    ASSERT_TRUE(history.Resize(1, 0));
    history.Push(3);
    history.Push(4);
    ASSERT_TRUE(history.Get(0, &value));
    EXPECT_EQ(value, 4);
    // A size no graph needs is refused, not allocated.
    EXPECT_FALSE(history.Resize(nProfilerHistory::kMaxSize + 1, 0));
    EXPECT_EQ(history.GetSize(), 0);
}

class Profiler : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        renderer = std::make_unique<nRecordingRenderer>(&engine);
        renderer->Open(800, 600, 32, 0);
        // A font of one glyph on a small page of our own, in the test's
        // folder, which the font is found in by its name.
        nList<nString> paths;
        paths.Add(nString(files.Path().c_str()));
        SetSearchPaths(paths);
        nPicture page;
        page.Alloc(16, 16, RGBA8);
        ASSERT_TRUE(SavePictureToTGA((files / "profiler_test_00.tga").c_str(), page));
        files.Put("profiler_test.nml", "<NML=1.0>\n<Font=<Common=<Height=16><BaseLine=12>>"
                                       "<Char=<Id=32><U=0><V=0><W=0.5><H=0.5><Step=0.5>>>\n");
    }
    void TearDown() override {
        SceneTest::TearDown();
        renderer.reset();
    }
    // Gives a timer of the scene one event of so many clock units.
    static void Time(nTimer& timer, uint32_t units) {
        timer.ResetAt(0);
        timer.StartAt(0);
        timer.StopAt(units);
    }
    // Report lines without their shadows.
    std::vector<nRecordingRenderer::Text> Lines() const {
        std::vector<nRecordingRenderer::Text> lines;
        for (size_t i = 1; i < renderer->texts.size(); i += 2) lines.push_back(renderer->texts[i]);
        return lines;
    }

    // The search paths come back after the test.
    fstest::ManagerGuard guard;
    std::unique_ptr<nRecordingRenderer> renderer;
};

const nVector kNone(-1.0f, -1.0f, -1.0f, -1.0f);
const nVector kRed(1.0f, 0.0f, 0.25f, 1.0f);

TEST_F(Profiler, ReportLinesColoursAndShadows) {
    scene->CreateProfiler("profiler_test.nml", "profiler_test");
    Add(kItemKindCamera, "a");
    Add(kItemKindObject, "b")->Activate(false, true);
    Add(kItemKindLight, "c");
    scene->ApplyPendingActivations();
    new nSprite2D(&scene->GetUILayer(), nullptr, nullptr, "s1", nullptr, nullptr);
    new nSprite2D(&scene->GetUILayer(), nullptr, nullptr, "s2", nullptr, nullptr);
    // Each timer one event of its own length: the lines show which is which.
    Time(engine.GetFrameTimer(), 2000);
    for (int t = 0; t < nScene::kTimerCount; ++t)
        Time(scene->GetTimer(nScene::Timer(t)), 1234u * uint32_t(t + 1));

    const float y = scene->UpdateProfiler(0.025f, 0.05f, true, nullptr);
    const struct {
        const char* text;
        float y;
        nVector colour;
    } kExpected[] = {
        {"Perf. = 5.00 fps (200.00 ms)", 0.05f, kNone},
        {"Scene:", 0.092f, kNone},
        {"Evaluate = 123.40 ms", 0.134f, kRed},
        {"  -> Item = 3 item(s), 2 active (66%)", 0.155f, kRed},
        {"Script = 617.00 ms", 0.176f, {1.0f, 0.75f, 0.0f, 1.0f}},
        {"Physic = 246.80 ms", 0.197f, {0.75f, 0.75f, 0.75f, 1.0f}},
        {"Send to render = 370.20 ms", 0.218f, {0.75f, 1.0f, 0.25f, 1.0f}},
        {"User interface = 493.60 ms (2 window(s))", 0.239f, {0.5f, 0.25f, 1.0f, 1.0f}},
        {"Logic callback = 740.40 ms", 0.26f, kNone},
        {"Collision callback = 863.80 ms", 0.281f, kNone},
    };
    const auto lines = Lines();
    ASSERT_EQ(renderer->texts.size(), 2 * std::size(kExpected));
    for (size_t i = 0; i < std::size(kExpected); ++i) {
        SCOPED_TRACE(kExpected[i].text);
        const auto& shadow = renderer->texts[2 * i];
        const auto& line = lines[i];
        EXPECT_EQ(line.text, kExpected[i].text);
        EXPECT_EQ(shadow.text, line.text);
        EXPECT_NEAR(line.x, 0.025f, 1e-6f);
        EXPECT_NEAR(line.y, kExpected[i].y, 1e-5f);
        // The shadow: black, one pixel right and down.
        EXPECT_NEAR(shadow.x, 0.025f + 1.0f / 800.0f, 1e-6f);
        EXPECT_NEAR(shadow.y, kExpected[i].y + 1.0f / 600.0f, 1e-5f);
        EXPECT_TRUE(shadow.colour.IsEqual({0, 0, 0, 1}) && shadow.colour.w == 1.0f);
        EXPECT_TRUE(line.colour.IsEqual(kExpected[i].colour) &&
                    line.colour.w == kExpected[i].colour.w);
        for (const auto* t : {&shadow, &line}) {
            EXPECT_FLOAT_EQ(t->size, 0.35f);
            EXPECT_TRUE(t->keep_aspect);
            EXPECT_EQ(t->alignment, kAlignLeft);
        }
    }
    // A blank line follows the last one.
    EXPECT_NEAR(y, 0.323f, 1e-5f);
}

TEST_F(Profiler, ColumnsEmptySceneAndFonts) {
    // Without a font page nothing is written and y comes back as it went.
    EXPECT_FLOAT_EQ(scene->UpdateProfiler(0.1f, 0.3f, true, nullptr), 0.3f);
    EXPECT_TRUE(renderer->texts.empty());

    // Another font may be handed in; the scene's own stays unloaded.
    nRasterFont font(&engine);
    ASSERT_TRUE(font.Load("profiler_test.nml", "profiler_test"));
    // Starting near the bottom: the first advance passes 0.958 and the next
    // line starts the second column at the top.
    const float y = scene->UpdateProfiler(0.1f, 0.95f, false, &font);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 7u); // "Scene:" and six lines
    EXPECT_EQ(lines[0].text, "Scene:");
    EXPECT_NEAR(lines[0].x, 0.1f, 1e-6f);
    EXPECT_NEAR(lines[0].y, 0.95f, 1e-6f);
    EXPECT_EQ(lines[1].text, "Evaluate = 0.00 ms");
    EXPECT_NEAR(lines[1].x, 0.6f, 1e-6f);
    EXPECT_NEAR(lines[1].y, 0.071f, 1e-6f);
    EXPECT_EQ(lines[2].text, "  -> Item = 0 item(s), 0 active (100%)");
    EXPECT_EQ(lines[6].text, "User interface = 0.00 ms (0 window(s))");
    EXPECT_NEAR(y, 0.071f + 7 * 0.021f, 1e-5f);

    // An output without a size: no shadow offset, nothing infinite.
    renderer->Clear();
    renderer->Resize(0, 0);
    scene->CreateProfiler("profiler_test.nml", "profiler_test");
    scene->UpdateProfiler(0.0f, 0.05f, true, nullptr);
    ASSERT_FALSE(renderer->texts.empty());
    for (const auto& t : renderer->texts) {
        EXPECT_TRUE(std::isfinite(t.x));
        EXPECT_TRUE(std::isfinite(t.y));
    }
    EXPECT_FLOAT_EQ(renderer->texts[0].x, renderer->texts[1].x);
}

TEST_F(Profiler, TheExampleFont) {
    // What the player loads: "fonts/arial.nml" with the pages "fonts/arial".
    const std::string base = std::string(OV_EXAMPLES_DIR) + "/fonts/arial";
    scene->CreateProfiler((base + ".nml").c_str(), base.c_str());
    const nRasterFont& font = scene->GetProfiler().font;
    ASSERT_NE(font.GetPageTexture(0), nullptr);
    EXPECT_EQ(font.GetPageTexture(0)->GetWidth(), font.GetPageTexture(0)->GetHeight());
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
    for (int code = 32; code < 127; ++code) {
        const nRasterGlyph* glyph = font.GetGlyph(uint8_t(code));
        ASSERT_NE(glyph, nullptr) << code;
        EXPECT_GT(glyph->step, 0.0f) << code;
        EXPECT_LE(glyph->u + glyph->w, 1.0f) << code;
        EXPECT_LE(glyph->v + glyph->h, 1.0f) << code;
        EXPECT_EQ(glyph->h, font.GetGlyph('A')->h) << code;
    }
    EXPECT_GT(font.GetLineWidth("Evaluate = 0.00 ms", nullptr), font.GetLineWidth("Scene:", nullptr));
    EXPECT_GT(scene->UpdateProfiler(0.025f, 0.05f, true, nullptr), 0.05f);
    EXPECT_EQ(renderer->texts.size(), 20u);
}

class ProfilerGraph : public Profiler {
protected:
    void SetUp() override {
        Profiler::SetUp();
        scene->CreateProfiler("profiler_test.nml", "profiler_test");
        scene->SetCurrentCamera(Add(kItemKindCamera, "eye")->GetItemPart());
        // The window's background, found by its name in the test's folder;
        // without it the window gets its skin back.
        nPicture background;
        background.Alloc(320, 160, RGBA8);
        ASSERT_TRUE(SavePictureToTGA((files / "profiler_bg.tga").c_str(), background));
    }
    // One sample after the clock moved on by units.
    void Sample(uint32_t units) {
        clock += units;
        engine.UpdateClock();
        scene->SampleProfiler();
    }
    // The stages' last times, in clock units (one unit is 100 microseconds).
    void LastTimes(uint32_t update, uint32_t script, uint32_t physics, uint32_t render,
                   uint32_t ui) {
        const std::pair<nScene::Timer, uint32_t> kTimes[] = {
            {nScene::kTimerUpdate, update},       {nScene::kTimerScript, script},
            {nScene::kTimerPhysics, physics},     {nScene::kTimerSendToRender, render},
            {nScene::kTimerUserInterface, ui}};
        for (const auto& [timer, units] : kTimes) {
            scene->GetTimer(timer).StartAt(0);
            scene->GetTimer(timer).StopAt(units);
        }
    }
    float Scale() { return scene->GetProfiler().graph_scale; }
    nWindow* Window(const char* name) {
        nListIterator<nSprite2D*> it;
        while (nSprite2D* s = scene->GetUILayer().GetSpriteList().GetNext(it))
            if (s->GetName().EqualsCStr(name)) return static_cast<nWindow*>(s);
        return nullptr;
    }
};

TEST_F(ProfilerGraph, ScaleFollowsTheSamples) {
    EXPECT_FLOAT_EQ(Scale(), 4000.0f);
    LastTimes(50, 0, 0, 0, 0); // 5000 microseconds
    Sample(2000);              // not more than 0.2 s: no sample
    int32_t value = -1;
    scene->GetProfiler().histories[0].Get(127, &value);
    EXPECT_EQ(value, 0);
    EXPECT_FLOAT_EQ(Scale(), 4000.0f);
    Sample(1);
    EXPECT_FLOAT_EQ(Scale(), 4444.4448f);
    scene->GetProfiler().histories[0].Get(127, &value);
    EXPECT_EQ(value, 5000);
    // History 2 is never filled.
    EXPECT_EQ(scene->GetProfiler().histories[2].GetMax(), 0);

    // Samples of 0 lower the scale by a tenth each time, down to 1000.
    for (auto& history : scene->GetProfiler().histories) history.Resize(128, 0);
    LastTimes(0, 0, 0, 0, 0);
    float expected = 4444.4448f;
    for (int i = 0; i < 20; ++i) {
        Sample(2001);
        expected = std::fmax(expected * 0.9f, 1000.0f);
        EXPECT_FLOAT_EQ(Scale(), expected) << i;
    }
    EXPECT_FLOAT_EQ(Scale(), 1000.0f);

    // Without a current camera nothing is sampled.
    scene->SetCurrentCamera(nullptr);
    LastTimes(500, 0, 0, 0, 0);
    Sample(5000);
    EXPECT_EQ(scene->GetProfiler().histories[0].GetMax(), 0);
}

TEST_F(ProfilerGraph, WindowAndGraphs) {
    scene->CreateProfilerWindow();
    scene->CreateProfilerWindow(); // once
    ASSERT_EQ(scene->GetUILayer().GetSpriteList().GetCount(), 2u);
    nWindow* window = Window("Profiler");
    nWindow* scale = Window("ProfilerScale");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(scale, nullptr);
    EXPECT_STREQ(window->GetTitle().CStr(), "Profiler");
    EXPECT_STREQ(scale->GetTitle().CStr(), "Scale");
    EXPECT_EQ(window->GetStyle(), 0x150u);
    EXPECT_EQ(scale->GetStyle(), 0x150u);
    EXPECT_EQ(scale->GetParent(), window);
    EXPECT_FLOAT_EQ(window->GetPosition().x, 800.0f - 336.0f);
    EXPECT_FLOAT_EQ(window->GetPosition().y, 16.0f);
    EXPECT_FLOAT_EQ(window->GetSize().x, 320.0f);
    EXPECT_FLOAT_EQ(window->GetSize().y, 160.0f);
    EXPECT_FLOAT_EQ(window->GetOpacity(), 0.75f);
    EXPECT_FLOAT_EQ(scale->GetPosition().x, 240.0f);
    EXPECT_FLOAT_EQ(scale->GetSize().x, 64.0f);
    auto* text = static_cast<nTextWidget*>(scale->GetBaseWidget());
    EXPECT_STREQ(text->GetText().CStr(), "- ms");
    auto* canvas = static_cast<nCanvasWidget*>(window->GetBaseWidget());
    ASSERT_NE(canvas->Lock(), nullptr);
    EXPECT_EQ(canvas->Lock()->GetWidth(), 320u);

    scene->ShowProfilerWindow(false);
    EXPECT_FALSE(window->HasState(kStateShown));
    scene->ShowProfilerWindow(true);
    EXPECT_TRUE(window->HasState(kStateShown));

    // Five steady stages, 1 to 5 ms: once the rings are full each is a
    // level line in its colour; the scale settles where the largest is
    // between 80 % and 90 % of it.
    LastTimes(10, 20, 30, 40, 50);
    for (int i = 0; i < 130; ++i) Sample(2001);
    EXPECT_NEAR(Scale(), 6096.7f, 0.5f);
    char label[32];
    std::snprintf(label, sizeof label, "y=%.02fms", double(Scale() / 1000.0f));
    EXPECT_STREQ(text->GetText().CStr(), label);

    const nPicture* picture = canvas->Lock();
    auto pixel = [&](int x, int y) {
        const uint8_t* p = picture->GetPixelAddress(uint32_t(x), uint32_t(y));
        return nVector(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
    };
    const struct {
        int32_t microseconds;
        nVector colour;
    } kLevels[] = {{1000, {1.0f, 0.0f, 0.25f}},
                   {2000, {1.0f, 0.75f, 0.0f}},
                   {3000, {0.75f, 0.75f, 0.75f}},
                   {4000, {0.75f, 1.0f, 0.25f}},
                   {5000, {0.5f, 0.25f, 1.0f}}};
    for (const auto& level : kLevels) {
        SCOPED_TRACE(level.microseconds);
        const float y = 152.0f - float(level.microseconds) * 124.0f / Scale();
        // The opaque part of the line (the older end fades in), at its row.
        for (int x : {160, 250, 300}) {
            nVector best(0, 0, 0, 0);
            for (int row = int(y) - 1; row <= int(y) + 1; ++row)
                if (pixel(x, row).w > best.w) best = pixel(x, row);
            EXPECT_GT(best.w, 0.3f) << x;
            // Colour bytes stay the line's own over the transparent canvas.
            EXPECT_NEAR(best.x, level.colour.x, 0.02f);
            EXPECT_NEAR(best.y, level.colour.y, 0.02f);
            EXPECT_NEAR(best.z, level.colour.z, 0.02f);
        }
    }
    // Between the lines and outside the graph's rectangle: nothing.
    EXPECT_EQ(pixel(250, 142).w, 0.0f);
    EXPECT_EQ(pixel(4, 50).w, 0.0f);
    EXPECT_EQ(pixel(250, 20).w, 0.0f);
    // The two windows went to the front of the layer.
    EXPECT_EQ(scene->GetUILayer().GetSpriteList().GetHead()->item, scale);
}

TEST_F(ProfilerGraph, OddHistoriesAndADeletedWindow) {
    scene->CreateProfilerWindow();
    auto* canvas = static_cast<nCanvasWidget*>(Window("Profiler")->GetBaseWidget());
    // Rings of one sample draw no graph (no step between points) and rings
    // that could not be had draw nothing.
    for (auto& history : scene->GetProfiler().histories) history.Resize(1, 0);
    scene->GetProfiler().histories[3].Resize(0, 0);
    LastTimes(50, 50, 50, 50, 50);
    Sample(2001);
    const nPicture* picture = canvas->Lock();
    for (uint32_t y = 0; y < picture->GetHeight(); ++y)
        for (uint32_t x = 0; x < picture->GetWidth(); ++x)
            ASSERT_EQ(picture->GetPixelAddress(x, y)[3], 0) << x << "," << y;

    // A script may delete the window: the profiler lets it go.
    ASSERT_TRUE(scene->GetUILayer().DeleteWindow(Window("Profiler")));
    Sample(2001);
    scene->ShowProfilerWindow(false);
    scene->CreateProfilerWindow();
    EXPECT_NE(Window("Profiler"), nullptr);
    EXPECT_NE(Window("ProfilerScale"), nullptr);
}

} // namespace
