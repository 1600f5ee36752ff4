// The engine object's frame bracket, back-end registration, callbacks and
// listeners.
#include "../support/log_capture.h"
#include "engine/mixer.h"
#include "engine/vantor.h"
#include "recording_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class nCountingMixer : public nNull_Mixer {
public:
    explicit nCountingMixer(nVantor* engine) : nNull_Mixer(engine, true) {}
    void Update() override { ++updates; }
    int updates = 0;
};

struct nQueuedThing : nRenderable {
    void CollectPrimitives(nItem*, nPrimitiveList*, int) override {}
};

int g_end_of_frame_calls = 0;
void CountEndOfFrame() { ++g_end_of_frame_calls; }

class VantorFrameTest : public ::testing::Test {
protected:
    void SetUp() override { g_end_of_frame_calls = 0; }

    nVantor engine;
    nRecordingRenderer renderer{&engine};
    nCountingMixer mixer{&engine};
    nQueuedThing thing;
};

TEST_F(VantorFrameTest, NestedBracketsEndTheFrameOnce) {
    engine.GetCallbacks().end_of_frame = &CountEndOfFrame;
    engine.BeginDraw();
    engine.BeginDraw();
    EXPECT_EQ(engine.GetDrawNesting(), 2u);
    renderer.QueueRenderable(&thing);
    engine.EndDraw();
    // The inner end empties the queue but ends nothing.
    EXPECT_EQ(renderer.GetRenderQueue().GetCount(), 0u);
    EXPECT_EQ(renderer.Count("EndDraw"), 0);
    engine.EndDraw();

    const std::vector<std::string> expected = {"BeginDraw", "EndDraw", "ShowFrame"};
    EXPECT_EQ(renderer.calls, expected);
    EXPECT_EQ(mixer.updates, 1);
    EXPECT_EQ(g_end_of_frame_calls, 1);
    EXPECT_EQ(engine.GetDrawNesting(), 0u);
}

TEST_F(VantorFrameTest, KeepRenderQueueKeepsTheQueue) {
    engine.BeginDraw();
    renderer.QueueRenderable(&thing);
    engine.EndDraw(false, true);
    EXPECT_EQ(renderer.GetRenderQueue().GetCount(), 1u);
    engine.EndDraw(false, false);
    EXPECT_EQ(renderer.GetRenderQueue().GetCount(), 0u);
}

TEST_F(VantorFrameTest, ForcedEndEndsTheFrameInsideANest) {
    engine.BeginDraw();
    engine.BeginDraw();
    engine.EndDraw(true);
    EXPECT_EQ(engine.GetDrawNesting(), 1u);
    EXPECT_EQ(renderer.Count("EndDraw"), 1);
    EXPECT_EQ(renderer.Count("ShowFrame"), 1);
    EXPECT_EQ(mixer.updates, 1);
    engine.EndDraw();
}

TEST_F(VantorFrameTest, EndWithoutBeginDoesNotUnderflow) {
    engine.EndDraw();
    EXPECT_EQ(engine.GetDrawNesting(), 0u);
    EXPECT_EQ(renderer.Count("EndDraw"), 1);
    engine.BeginDraw();
    EXPECT_EQ(renderer.Count("BeginDraw"), 1);
    engine.EndDraw();
}

TEST_F(VantorFrameTest, TimersCountOnlyWhenAsked) {
    const uint32_t culling = engine.GetCullingTimer().GetCount();
    const uint32_t render = renderer.GetTimer().GetCount();
    engine.BeginDraw(false, false);
    engine.EndDraw();
    EXPECT_EQ(engine.GetCullingTimer().GetCount(), culling);
    EXPECT_EQ(renderer.GetTimer().GetCount(), render);
    engine.BeginDraw(false, true);
    engine.EndDraw();
    EXPECT_EQ(engine.GetCullingTimer().GetCount(), culling + 1);
    EXPECT_EQ(renderer.GetTimer().GetCount(), render + 1);
}

TEST(VantorEngine, StartsWithItsNullBackEnds) {
    nVantor engine;
    ASSERT_NE(engine.GetNullRenderer(), nullptr);
    ASSERT_NE(engine.GetNullMixer(), nullptr);
    EXPECT_EQ(engine.GetRenderer(), engine.GetNullRenderer());
    EXPECT_EQ(engine.GetMixer(), engine.GetNullMixer());
    EXPECT_EQ(engine.GetToolMode(), 0);
    EXPECT_TRUE(engine.GetAutoSetup());
    EXPECT_STREQ(GetVersionString(), "1.1.7");
    EXPECT_EQ(engine.GetCallbacks().missing_geometry, nullptr);
    EXPECT_EQ(engine.GetCallbacks().missing_shader_library, nullptr);
    EXPECT_EQ(engine.GetCallbacks().shader_library_loaded, nullptr);
    EXPECT_EQ(engine.GetCallbacks().end_of_frame, nullptr);
}

TEST(VantorEngine, DestroyedBackEndsFallBackToTheNullOnes) {
    nVantor engine;
    {
        nRecordingRenderer renderer(&engine);
        nCountingMixer mixer(&engine);
        EXPECT_EQ(engine.GetRenderer(), &renderer);
        EXPECT_EQ(engine.GetMixer(), &mixer);
    }
    EXPECT_EQ(engine.GetRenderer(), engine.GetNullRenderer());
    EXPECT_EQ(engine.GetMixer(), engine.GetNullMixer());
}

TEST(VantorEngine, DestroyingAnotherRendererLeavesTheCurrentOne) {
    nVantor engine;
    nRecordingRenderer current(&engine);
    {
        nRecordingRenderer registered(&engine);
        engine.SetRenderer(&current);
        nRecordingRenderer unregistered(&engine, false);
        EXPECT_EQ(engine.GetRenderer(), &current);
    }
    EXPECT_EQ(engine.GetRenderer(), &current);
    EXPECT_EQ(engine.SetRenderer(nullptr), engine.GetNullRenderer());
    EXPECT_EQ(engine.SetMixer(nullptr), engine.GetNullMixer());
}

TEST(VantorEngine, WithoutBackEndsTheBracketStillRuns) {
    nVantor engine;
    // What the engine's destructor does first: the null back-ends go.
    delete engine.GetNullRenderer();
    delete engine.GetNullMixer();
    EXPECT_EQ(engine.GetRenderer(), nullptr);
    EXPECT_EQ(engine.GetMixer(), nullptr);
    EXPECT_EQ(engine.GetNullRenderer(), nullptr);
    EXPECT_EQ(engine.SetRenderer(nullptr), nullptr);
    engine.BeginDraw();
    engine.EndDraw();
    EXPECT_EQ(engine.GetDrawNesting(), 0u);
}

TEST(VantorEngine, OpenBracketIsReportedOnceAtDestruction) {
    nLogCapture log;
    {
        nVantor engine;
        engine.BeginDraw();
        engine.BeginDraw();
    }
    EXPECT_EQ(log.Count("[*] Not all BeginDraw() were closed by calling EndDraw().\n"), 1);
}

TEST(VantorEngine, ResetDrawNestingSilencesTheReport) {
    nLogCapture log;
    {
        nVantor engine;
        engine.BeginDraw();
        engine.ResetDrawNesting();
    }
    EXPECT_EQ(log.Count("[*] Not all BeginDraw() were closed by calling EndDraw().\n"), 0);
}

class nRecordingListener : public nCoreListener {
public:
    void OnCoreEvent(int event, const nCoreEventRecord* record) override {
        events.push_back(event);
        if (record) words.push_back(record->texture);
        if (remove_self_from) remove_self_from->RemoveCoreListener(this);
    }
    std::vector<int> events;
    std::vector<uintptr_t> words;
    nVantor* remove_self_from = nullptr;
};

TEST(VantorEngine, CoreListenersHearEventsInOrder) {
    nVantor engine;
    nRecordingListener first, second;
    engine.AddCoreListener(&first);
    engine.AddCoreListener(&second);
    engine.AddCoreListener(&first); // once only
    nCoreEventRecord record;
    record.texture = 1;
    engine.NotifyCoreListeners(kCoreEventLoadBegin, &record);
    EXPECT_EQ(first.events, std::vector<int>{3});
    EXPECT_EQ(second.events, std::vector<int>{3});
    EXPECT_EQ(first.words, std::vector<uintptr_t>{1});

    // A listener may leave while it is being notified.
    first.remove_self_from = &engine;
    engine.NotifyCoreListeners(kCoreEventLoadEnd, &record);
    engine.NotifyCoreListeners(kCoreEventFreeBegin, nullptr);
    EXPECT_EQ(first.events, (std::vector<int>{3, 4}));
    EXPECT_EQ(second.events, (std::vector<int>{3, 4, 5}));
    EXPECT_FALSE(engine.RemoveCoreListener(&first));
}

TEST(VantorEngine, LoadProgressDefaultsDoNothing) {
    nVantor engine;
    nVantor::EventInterface* events = engine.GetEventInterface();
    ASSERT_NE(events, nullptr);
    events->OnLoadBegin();
    events->OnLoadMessage("Loading geometry 'a'...", -1.0f);
    events->OnSetupStep("Geometry Setup");
    events->OnLoadEnd();
}

TEST(VantorEngine, ProcessPriority) {
    nVantor engine;
    EXPECT_TRUE(engine.SetProcessPriority(0));
    // Unknown kinds change nothing and say so.
    EXPECT_FALSE(engine.SetProcessPriority(7));
    EXPECT_FALSE(engine.SetProcessPriority(-1));
}

TEST(VantorEngine, MemoryLayoutReport) {
    nVantor engine;
    EXPECT_TRUE(SetMemoryLayoutSize("nItem", 321));
    EXPECT_FALSE(SetMemoryLayoutSize("nNothing", 1));
    EXPECT_FALSE(SetMemoryLayoutSize(nullptr, 1));
    nLogCapture log;
    engine.PrintMemoryLayout(false);
    EXPECT_TRUE(log.Has("Machine memory layout:\n\n"));
    EXPECT_TRUE(log.Has("    sizeof(int) = 4\n"));
    EXPECT_FALSE(log.Has("Core memory layout:\n\n"));
    EXPECT_TRUE(log.Has("Compiled with 6 logical texture stage(s), 3 UV set(s).\n\n"));
    log.Clear();
    engine.PrintMemoryLayout(true);
    EXPECT_TRUE(log.Has("Core memory layout:\n\n"));
    EXPECT_TRUE(log.Has("    sizeof(nMatrix4) = 64\n"));
    EXPECT_TRUE(log.Has("    sizeof(nItem) = 321\n"));
}

} // namespace
