// Scene rendering: set-up of the renderer, the render queue, and the
// answers to the renderer's questions on lights and ambient.
#include "../engine/recording_renderer.h"
#include "../foundation/math_test_helpers.h"
#include "engine/propertyrequest.h"
#include "scene_fixture.h"

namespace {

using scenefix::SceneTest;
using scenefix::TestItem;
using scenefix::TestLight;
using scenefix::TestObject;

class SceneRender : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        renderer = std::make_unique<nRecordingRenderer>(&engine);
        scene->AttachRenderer(renderer.get());
    }
    void TearDown() override {
        SceneTest::TearDown();
        renderer.reset();
    }
    // A request as the renderer sends it, through the installed callback.
    bool Ask(int kind, nPropertyRequest* request) {
        request->user_data = renderer->GetPropertyRequestUserData();
        return renderer->GetPropertyRequestCallback()(kind, request);
    }
    TestLight* Light(const char* name, const nVector& at, float priority = 0.5f) {
        auto* light = Add<TestLight>(kItemKindLight, name);
        light->GetItemPart()->SetPosition(at);
        light->SetPriority(priority);
        return light;
    }
    static std::vector<std::string> Names(const nPropertyRequest& request) {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < request.light_count; ++i)
            names.emplace_back(request.lights[i]->GetManagedItem()->GetName().CStr());
        return names;
    }

    std::unique_ptr<nRecordingRenderer> renderer;
};

TEST_F(SceneRender, SetupPreparesTheRenderer) {
    TestItem* camera = Add(kItemKindCamera, "eye");
    scene->SetCurrentCamera(camera->GetItemPart());
    scene->SetFog(5, 50, {0.2f, 0.3f, 0.4f, 1});
    scene->SetTargetExposure(0.7f);
    scene->RenderSetup(kSceneRenderClear);
    EXPECT_EQ(renderer->calls, std::vector<std::string>{"ClearFrame"});
    EXPECT_TRUE(renderer->IsFogEnabled());
    EXPECT_EQ(renderer->GetFogFar(), 50.0f);
    EXPECT_TRUE(VecNear(renderer->GetFogColour(), {0.2f, 0.3f, 0.4f, 1}));
    EXPECT_FLOAT_EQ(renderer->GetTargetExposure(), 0.7f);
    EXPECT_EQ(renderer->GetViewItem(), camera->GetItemPart());
    // The view item's settings are its registry.
    EXPECT_EQ(renderer->GetViewItemRegistry(), &camera->GetItemPart()->GetRegistry());

    renderer->Clear();
    scene->SetFog(0, 0, {0, 0, 0, 1});
    scene->RenderSetup(0);
    EXPECT_TRUE(renderer->calls.empty());
    EXPECT_FALSE(renderer->IsFogEnabled());

    scene->SetRenderless(true);
    scene->SetFog(1, 2, {0, 0, 0, 1});
    scene->RenderSetup(kSceneRenderClear);
    EXPECT_TRUE(renderer->calls.empty());
    EXPECT_FALSE(renderer->IsFogEnabled());
}

TEST_F(SceneRender, QueueHoldsTheActiveDrawnItems) {
    const std::string path = WriteScript(
        "class S {\n"
        "  function OnRenderDone(self) { print(\"done\") }\n"
        "  function OnRenderUI(self) { print(\"ui\") }\n"
        "}\n");
    AddUnit(scene.get(), path, "S");
    auto* a = Add<TestObject>(kItemKindObject, "a");
    auto* hidden = Add<TestObject>(kItemKindObject, "hidden");
    hidden->GetItemPart()->SetFlags(nItem::kFlagInvisible);
    auto* off = Add<TestObject>(kItemKindObject, "off");
    Add(kItemKindCamera, "camera");
    Add(kItemKindEmitter, "smoke");
    off->Activate(false, false);
    scene->Setup(false, 0);
    Frame();
    scene->RenderToQueue(0);
    const nList<nRenderable*>& queue = renderer->GetRenderQueue();
    ASSERT_EQ(queue.GetCount(), 2u);
    EXPECT_EQ(queue.GetAtIndex(0), static_cast<nRenderable*>(a));
    EXPECT_EQ(queue.GetAtIndex(1), static_cast<nRenderable*>(hidden));
    scene->RenderUI(0);
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"done", "ui"}));

    // Flag 0x02 keeps the scripts out, not the queue.
    renderer->ResetRenderQueue();
    log.Clear();
    scene->RenderToQueue(kSceneRenderNoScript);
    scene->RenderUI(kSceneRenderNoScript);
    EXPECT_EQ(renderer->GetRenderQueue().GetCount(), 2u);
    EXPECT_TRUE(ScriptLines().empty());

    // A renderless scene queues nothing but still runs its scripts.
    renderer->ResetRenderQueue();
    scene->SetRenderless(true);
    scene->RenderToQueue(0);
    scene->RenderUI(0);
    EXPECT_EQ(renderer->GetRenderQueue().GetCount(), 0u);
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"done", "ui"}));
}

TEST_F(SceneRender, TheUILayerIsDrawnAndEmptiedWithTheScene) {
    renderer->Open(640, 480, 32, 0);
    nScene2D& layer = scene->GetUILayer();
    EXPECT_EQ(layer.GetEngine(), &engine);
    const nVector2 position(10, 10), size(64, 32);
    auto* window = new nWindow(&layer, nullptr, "hud", "Hud", &position, &size);
    renderer->Clear();
    scene->RenderUI(0);
    EXPECT_EQ(renderer->Count("DrawTriangle"), 2);
    EXPECT_EQ(layer.GetSpriteList().GetHead()->item, window);
    // A renderless scene leaves its layer alone.
    scene->SetRenderless(true);
    renderer->Clear();
    scene->RenderUI(0);
    EXPECT_EQ(renderer->Count("DrawTriangle"), 0);
    scene->DeleteContent(false);
    EXPECT_EQ(layer.GetSpriteList().GetCount(), 0u);
}

TEST_F(SceneRender, LightsOfAnObject) {
    TestLight* a = Light("a", {10, 0, 0});
    TestLight* b = Light("b", {1, 0, 0});
    TestLight* c = Light("c", {2, 0, 0});
    b->dark = true;
    nPropertyRequest request;
    request.capacity = 4;
    scene->SetAmbientColour({0.5f, 0.25f, 1.0f, 1.0f});
    scene->SetAmbientIntensity(2.0f);
    ASSERT_TRUE(Ask(kPropertyLightsOfObject, &request));
    EXPECT_TRUE(request.answered);
    EXPECT_EQ(Names(request), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(request.ambient[0], 1.0f);
    EXPECT_EQ(request.ambient[1], 0.5f);
    EXPECT_EQ(request.ambient[3], 2.0f);
    (void)a;
    (void)c;

    // More lights than room: the lowest keys d² (1 - priority) win. Twice as
    // far with priority 0.75 keys like the nearer light of priority 0.
    for (int i = 0; i < 7; ++i) Light(("far" + std::to_string(i)).c_str(), {50.0f + i, 0, 0});
    Light("twice", {0, 0, 4}, 0.75f);
    Light("near0", {0, 0, 2}, 0.0f);
    request = nPropertyRequest();
    request.capacity = 4;
    ASSERT_TRUE(Ask(kPropertyLightsOfObject, &request));
    const std::vector<std::string> names = Names(request);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "c");
    EXPECT_TRUE((names[1] == "twice" && names[2] == "near0") ||
                (names[1] == "near0" && names[2] == "twice"));
    EXPECT_EQ(names[3], "a");

    // A renderer asking for more than an answer holds gets what it holds.
    request = nPropertyRequest();
    request.capacity = 1000;
    ASSERT_TRUE(Ask(kPropertyLightsOfObject, &request));
    EXPECT_EQ(request.light_count, nPropertyRequest::kMaxLights);
}

TEST_F(SceneRender, TooManyLightsAreReportedOncePerScene) {
    for (int i = 0; i < 300; ++i) Light(("l" + std::to_string(i)).c_str(), {float(i), 0, 0});
    for (int frame = 0; frame < 3; ++frame) {
        nPropertyRequest request;
        request.capacity = 2;
        ASSERT_TRUE(Ask(kPropertyLightsOfObject, &request));
        EXPECT_EQ(Names(request), (std::vector<std::string>{"l0", "l1"}));
    }
    EXPECT_EQ(log.Count("[*] the light proximity query cannot sort more than 256 lights! "
                        "CORRECT THE HACK!\n"),
              1);
}

TEST_F(SceneRender, LightsInAVolumeComeInBatchesOfEight) {
    for (int i = 0; i < 20; ++i) Light(("l" + std::to_string(i)).c_str(), {float(i), 0, 0});
    std::vector<uint32_t> batches;
    nPropertyRequest request;
    do {
        ASSERT_TRUE(Ask(kPropertyLightsInVolume, &request));
        batches.push_back(request.light_count);
    } while (request.cursor && batches.size() < 10);
    EXPECT_EQ(batches, (std::vector<uint32_t>{8, 8, 4}));

    // A cursor whose light has gone answers nothing and starts over.
    nPropertyRequest stale;
    ASSERT_TRUE(Ask(kPropertyLightsInVolume, &stale));
    nMItem* last = static_cast<nMItem*>(const_cast<void*>(stale.cursor));
    scene->DeleteItem(last);
    scene->FlushDeletionQueue();
    ASSERT_TRUE(Ask(kPropertyLightsInVolume, &stale));
    EXPECT_EQ(stale.light_count, 0u);
    EXPECT_EQ(stale.cursor, nullptr);
}

TEST_F(SceneRender, LightsInAVolumeAreTestedByRangeAndView) {
    nRenderCameraState view;
    view.frustum.BuildPerspective(1.0f, 0.1f, 100.0f, nullptr, 1.0f, 1.0f);
    TestLight* unlimited = Light("unlimited", {0, 0, -500});
    (void)unlimited;
    TestLight* far = Light("far", {0, 0, 50});
    far->range = 10;
    far->clip = 5;
    TestLight* reach = Light("reach", {0, 0, 20});
    reach->range = 10;
    reach->clip = 15;
    TestLight* behind = Light("behind", {0, 0, -20});
    behind->range = 5;
    behind->clip = 100;
    TestLight* spot = Light("spot", {0, 0, 5});
    spot->type = 3;
    spot->range = 5;
    spot->clip = 100;
    spot->has_spot = true;
    spot->spot.BuildPerspective(0.5f, 0.1f, 5.0f, nullptr, 1.0f, 1.0f);
    TestLight* spot_away = Light("spot away", {0, 0, 5});
    spot_away->type = 3;
    spot_away->range = 5;
    spot_away->clip = 100;
    spot_away->has_spot = true;
    const nMatrix4 away = nMatrix4::FromTranslation(0, 0, -200);
    spot_away->spot.BuildPerspective(0.5f, 0.1f, 5.0f, &away, 1.0f, 1.0f);

    nPropertyRequest request;
    ASSERT_TRUE(Ask(kPropertyLightsInVolume, &request));
    EXPECT_EQ(Names(request),
              (std::vector<std::string>{"unlimited", "reach", "behind", "spot", "spot away"}));
    request = nPropertyRequest();
    request.view = &view;
    ASSERT_TRUE(Ask(kPropertyLightsInVolume, &request));
    EXPECT_EQ(Names(request), (std::vector<std::string>{"unlimited", "reach", "spot"}));
    EXPECT_EQ(request.cursor, nullptr);
}

TEST_F(SceneRender, AmbientChainAndUnknownRequests) {
    scene->SetAmbientColour({0.1f, 0.2f, 0.3f, 0.4f});
    nPropertyRequest request;
    ASSERT_TRUE(Ask(kPropertyAmbient, &request));
    EXPECT_TRUE(request.answered);
    EXPECT_FLOAT_EQ(request.ambient[3], 0.4f);

    request = nPropertyRequest();
    EXPECT_FALSE(Ask(7, &request));
    EXPECT_FALSE(request.answered);
    EXPECT_TRUE(log.Has("** Scene could not process one of the property request (7).\n"));

    // A chained handler sees its own user data and is asked first.
    static int chained_calls;
    static void* chained_data;
    chained_calls = 0;
    int token = 0;
    scene->SetChainedPropertyHandler(
        [](int kind, nPropertyRequest* r) {
            ++chained_calls;
            chained_data = r->user_data;
            return kind == 3;
        },
        &token);
    request = nPropertyRequest();
    EXPECT_TRUE(Ask(kPropertyAmbient, &request));
    EXPECT_FALSE(request.answered);
    EXPECT_EQ(chained_data, &token);
    request = nPropertyRequest();
    EXPECT_TRUE(Ask(kPropertyLightsInVolume, &request));
    EXPECT_TRUE(request.answered);
    EXPECT_EQ(chained_calls, 2);
}

} // namespace
