// The renderer base: render queue and primitive sorting, fog, view, debug
// drawing, registry and texture sizes; the null renderer.
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "recording_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// A renderable that emits one primitive per key, tagged with its own id.
struct nKeyedRenderable final : nRenderable {
    nKeyedRenderable(int id_, std::vector<float> keys_) : id(id_), keys(std::move(keys_)) {}
    void CollectPrimitives(nItem* view, nPrimitiveList* out, int pass) override {
        seen_view = view;
        seen_pass = pass;
        for (float key : keys) {
            auto* p = new nRenderablePrimitive;
            p->kind = id;
            p->sort_key = key;
            out->InsertAfter(p);
        }
    }
    int id;
    std::vector<float> keys;
    nItem* seen_view = nullptr;
    int seen_pass = -1;
};

std::vector<int> Kinds(const nPrimitiveList& list) {
    std::vector<int> out;
    for (auto* node = list.GetHead(); node; node = node->next) out.push_back(node->item->kind);
    return out;
}

std::vector<float> Keys(const nPrimitiveList& list) {
    std::vector<float> out;
    for (auto* node = list.GetHead(); node; node = node->next) out.push_back(node->item->sort_key);
    return out;
}

nItem* FakeItem(int* storage) { return reinterpret_cast<nItem*>(storage); }

class RendererQueueTest : public ::testing::Test {
protected:
    ~RendererQueueTest() override { FreePrimitiveList(&list); }

    nVantor engine;
    nRecordingRenderer renderer{&engine};
    nPrimitiveList list;
    int camera = 0;
};

TEST_F(RendererQueueTest, NoViewItemGivesAnEmptyListAndFreesTheOldOne) {
    nKeyedRenderable a(1, {1.0f});
    renderer.QueueRenderable(&a);
    list.InsertAfter(new nRenderablePrimitive); // freed by the build
    renderer.BuildPrimitiveList(&list, 0);
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(a.seen_pass, -1);
    renderer.BuildPrimitiveList(nullptr, 0);
}

TEST_F(RendererQueueTest, EqualKeysKeepQueueOrder) {
    nKeyedRenderable a(1, {2.0f}), b(2, {1.0f}), c(3, {1.0f});
    renderer.QueueRenderable(&a);
    renderer.QueueRenderable(&b);
    renderer.QueueRenderable(&c);
    renderer.SetViewItem(FakeItem(&camera));
    renderer.BuildPrimitiveList(&list, 1);
    EXPECT_EQ(Kinds(list), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(a.seen_view, FakeItem(&camera));
    EXPECT_EQ(a.seen_pass, 1);
}

TEST_F(RendererQueueTest, SortIsStableAcrossRuns) {
    // Odd count and many equal keys so that merges cross run boundaries.
    const std::vector<float> keys = {3, 1, 2, 1, 3, 0, 2, 1, 0, 3, 1};
    std::vector<nKeyedRenderable> things;
    things.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        things.emplace_back(static_cast<int>(i), std::vector<float>{keys[i]});
    for (auto& thing : things) renderer.QueueRenderable(&thing);
    renderer.SetViewItem(FakeItem(&camera));
    renderer.BuildPrimitiveList(&list, 0);
    EXPECT_EQ(Kinds(list), (std::vector<int>{5, 8, 1, 3, 7, 10, 2, 6, 0, 4, 9}));
}

TEST_F(RendererQueueTest, KeysThatDoNotCompareKeepTheirPlace) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    nKeyedRenderable a(1, {inf, nan, -inf, inf, 0.0f});
    renderer.QueueRenderable(&a);
    renderer.SetViewItem(FakeItem(&camera));
    renderer.BuildPrimitiveList(&list, 0);
    EXPECT_EQ(list.GetCount(), 5u);
    const std::vector<float> keys = Keys(list);
    EXPECT_EQ(keys.front(), -inf);
    EXPECT_EQ(keys.back(), inf);
}

// Many keys of every sign, zeros of both signs, infinities and repeats: the
// order must be the stable order by key, also when a smaller frame follows a
// larger one.
TEST_F(RendererQueueTest, LargeQueuesSortStablyByKey) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const size_t count : {5000u, 37u}) {
        std::vector<float> keys;
        uint32_t seed = static_cast<uint32_t>(count);
        for (size_t i = 0; i < count; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float special[] = {0.0f, -0.0f, inf, -inf, 1e-40f, -1e-40f};
            keys.push_back(seed % 7 == 0
                               ? special[(seed >> 8) % 6]
                               : static_cast<float>(static_cast<int32_t>(seed) >> 20) / 8.0f);
        }
        std::vector<nKeyedRenderable> things;
        things.reserve(count);
        renderer.ResetRenderQueue();
        for (size_t i = 0; i < count; ++i) {
            things.emplace_back(static_cast<int>(i), std::vector<float>{keys[i]});
            renderer.QueueRenderable(&things.back());
        }
        renderer.SetViewItem(FakeItem(&camera));
        renderer.BuildPrimitiveList(&list, 0);

        std::vector<int> want(count);
        for (size_t i = 0; i < count; ++i) want[i] = static_cast<int>(i);
        std::stable_sort(want.begin(), want.end(), [&](int a, int b) { return keys[a] < keys[b]; });
        EXPECT_EQ(Kinds(list), want) << count;
    }
}

TEST_F(RendererQueueTest, ResetEmptiesTheQueueOnly) {
    nKeyedRenderable a(1, {1.0f});
    renderer.QueueRenderable(&a);
    renderer.QueueRenderable(&a);
    EXPECT_EQ(renderer.GetRenderQueue().GetCount(), 2u);
    renderer.ResetRenderQueue();
    EXPECT_EQ(renderer.GetRenderQueue().GetCount(), 0u);
    EXPECT_EQ(a.keys.size(), 1u);
}

TEST(RendererFog, NearAndFarRules) {
    nVantor engine;
    nRenderer* r = engine.GetRenderer();
    const nVector red{1.0f, 0.0f, 0.0f, 0.5f};
    r->SetFog(true, &red, 10.0f, 100.0f);
    EXPECT_TRUE(r->IsFogEnabled());
    EXPECT_FLOAT_EQ(r->GetFogNear(), 10.0f);
    EXPECT_FLOAT_EQ(r->GetFogFar(), 100.0f);
    EXPECT_FLOAT_EQ(r->GetFogColour().w, 0.5f);

    struct Case {
        float near_distance, far_distance, want_near, want_far;
    };
    const Case cases[] = {
        {0.0f, 50.0f, 10.0f, 50.0f},    // near 0 keeps the previous near
        {0.0009f, 50.0f, 10.0f, 50.0f}, // below 0.001 too
        {20.0f, 5.0f, 20.0f, 20.001f},  // far below near
        {0.001f, 0.0f, 0.001f, 0.002f}, // the least near
        {30.0f, std::nanf(""), 30.0f, 30.001f},
    };
    for (const Case& c : cases) {
        r->SetFog(false, nullptr, c.near_distance, c.far_distance);
        EXPECT_FLOAT_EQ(r->GetFogNear(), c.want_near) << c.near_distance;
        EXPECT_FLOAT_EQ(r->GetFogFar(), c.want_far) << c.far_distance;
        // No colour given: the old one stays.
        EXPECT_FLOAT_EQ(r->GetFogColour().x, 1.0f);
    }
    EXPECT_FALSE(r->IsFogEnabled());
}

TEST(RendererTextureSize, Table) {
    struct Case {
        uint32_t size;
        bool exact;
        uint32_t want;
    };
    const Case cases[] = {
        {0, false, 1},          {1, false, 1},
        {2, false, 2},          {3, false, 2},
        {4, false, 4},          {5, false, 4},
        {6, false, 4},          {7, false, 8},
        {5000, false, 4096},    {0xFFFFFFFFu, false, 4096},
        {0, true, 1},           {1, true, 1},
        {5, true, 8},           {64, true, 64},
        {100000, true, 131072}, {0x80000001u, true, 0x80000000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeTextureSize(c.size, c.exact), c.want) << c.size << " " << c.exact;
}

TEST(RendererDebugDrawing, CrossNeedsAnOpenRenderer) {
    nVantor engine;
    nRecordingRenderer r(&engine);
    r.DrawCross({1, 2, 3}, 0.5f, nullptr);
    EXPECT_TRUE(r.lines.empty());
    ASSERT_TRUE(r.Open(640, 480, 32, 0));
    const nVector green{0, 1, 0, 1};
    r.DrawCross({1, 2, 3}, 0.5f, nullptr);
    r.DrawCross({0, 0, 0}, 1.0f, &green);
    ASSERT_EQ(r.lines.size(), 6u);
    EXPECT_FLOAT_EQ(r.lines[0].a.x, 0.5f);
    EXPECT_FLOAT_EQ(r.lines[0].b.x, 1.5f);
    EXPECT_FLOAT_EQ(r.lines[1].a.y, 1.5f);
    EXPECT_FLOAT_EQ(r.lines[2].b.z, 3.5f);
    EXPECT_FLOAT_EQ(r.lines[0].colour.x, 1.0f); // white
    EXPECT_FLOAT_EQ(r.lines[0].colour.w, 1.0f);
    EXPECT_FLOAT_EQ(r.lines[3].colour.x, 0.0f);
    EXPECT_FLOAT_EQ(r.lines[3].colour.y, 1.0f);
}

TEST(RendererDebugDrawing, OrientedBoxEdges) {
    nVantor engine;
    nRecordingRenderer r(&engine);
    nOrientedBox box;
    box.centre = {10, 0, 0};
    box.size = {2, 4, 6};
    box.rotation = nMatrix3::RotationZ(static_cast<float>(M_PI / 2));
    r.DrawOrientedBox(box, nullptr);
    ASSERT_EQ(r.lines.size(), 12u);
    EXPECT_FLOAT_EQ(r.lines[0].colour.y, 0.5f);
    // Every edge has one of the box's three lengths and every corner lies on
    // the rotated box: |x - 10| = 2 (the y extent turned onto x), |y| = 1.
    for (const auto& line : r.lines) {
        const float len = line.b.Sub(line.a).Len();
        EXPECT_TRUE(std::fabs(len - 2) < 1e-4f || std::fabs(len - 4) < 1e-4f ||
                    std::fabs(len - 6) < 1e-4f)
            << len;
        for (const nVector& p : {line.a, line.b}) {
            EXPECT_NEAR(std::fabs(p.x - 10.0f), 2.0f, 1e-4f);
            EXPECT_NEAR(std::fabs(p.y), 1.0f, 1e-4f);
            EXPECT_NEAR(std::fabs(p.z), 3.0f, 1e-4f);
        }
    }
}

nMetaFile g_item_registry;
bool g_has_view = true;

nMetaFile* RegistryOf(nItem*) { return &g_item_registry; }
bool ViewOf(nItem*, nViewItemState* out) {
    if (!g_has_view) return false;
    out->inverse_world = nMatrix4::FromTranslation(1, 2, 3);
    out->projection = nMatrix4::FromTranslation(4, 5, 6);
    out->camera.matrix = nMatrix4::FromTranslation(7, 8, 9);
    return true;
}

TEST(RendererView, ViewItemAndApplyViewGoThroughTheItemHooks) {
    nVantor engine;
    nRecordingRenderer r(&engine);
    int camera = 0;

    r.ApplyView(); // no view item: nothing
    EXPECT_TRUE(r.calls.empty());

    const nViewItemHooks saved = GetViewItemHooks();
    nViewItemHooks hooks;
    hooks.get_registry = &RegistryOf;
    hooks.get_view = &ViewOf;
    SetViewItemHooks(hooks);

    r.SetViewItem(FakeItem(&camera));
    EXPECT_EQ(r.GetViewItem(), FakeItem(&camera));
    EXPECT_EQ(r.GetViewItemRegistry(), &g_item_registry);
    r.ApplyView();
    EXPECT_EQ(r.calls, (std::vector<std::string>{"SetViewMatrix", "SetProjectionMatrix"}));
    EXPECT_FLOAT_EQ(r.view_matrix.m[3], 1.0f);
    EXPECT_FLOAT_EQ(r.projection_matrix.m[3], 4.0f);
    EXPECT_FLOAT_EQ(r.GetCameraState().matrix.m[3], 7.0f);

    g_has_view = false;
    r.Clear();
    r.ApplyView();
    EXPECT_TRUE(r.calls.empty());
    g_has_view = true;

    r.SetViewItem(nullptr);
    EXPECT_EQ(r.GetViewItemRegistry(), nullptr);
    SetViewItemHooks(saved);
}

TEST(RendererRegistry, SaveAndLoad) {
    nVantor engine;
    nRenderer* r = engine.GetRenderer();
    r->GetRegistry().CreateTag("ShadowMapping:Size", nullptr);
    nVariant value;
    value.SetInt(1024);
    r->GetRegistry().SetTagValue("ShadowMapping:Size", value);
    r->GetRegistry().AddRoot(nMetaTag::nMetaTagBool("Bloom", true));

    nMetaTag* saved = r->SaveRegistry();
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(saved->GetName().EqualsCStr("Null Renderer."));
    ASSERT_NE(saved->GetTag("Version"), nullptr);
    EXPECT_STREQ(saved->GetTag("Version")->GetStringCStr(), "0.0");
    nMetaTag* registry = saved->GetTag("Registry");
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->GetChildCount(), 2);

    // Another renderer's tag changes nothing.
    nMetaTag* other = nMetaTag::nMetaTagNamed("GL Renderer");
    other->AddChild(nMetaTag::nMetaTagNamed("Registry"));
    EXPECT_FALSE(r->LoadRegistry(other));
    EXPECT_FALSE(r->LoadRegistry(nullptr));
    EXPECT_EQ(r->GetRegistry().GetRoots().GetCount(), 2);
    delete other;

    r->GetRegistry().Clear();
    r->GetRegistry().AddRoot(nMetaTag::nMetaTagBool("Stale", true));
    saved->AddChild(nMetaTag::nMetaTagInt("Ignored", 3));
    EXPECT_TRUE(r->LoadRegistry(saved));
    delete saved;
    EXPECT_EQ(r->GetRegistry().GetRoots().GetCount(), 2);
    EXPECT_EQ(r->GetRegistry().GetTag("Stale"), nullptr);
    EXPECT_EQ(r->GetRegistry().GetInt("ShadowMapping:Size", 0), 1024);
    EXPECT_TRUE(r->GetRegistry().GetBool("Bloom", false));
}

TEST(RendererRegistry, LoadFromATagInsideTheRegistry) {
    nVantor engine;
    nRenderer* r = engine.GetRenderer();
    nMetaTag* inside = r->SaveRegistry();
    inside->GetTag("Registry")->AddChild(nMetaTag::nMetaTagInt("Depth", 24));
    r->GetRegistry().AddRoot(inside);
    EXPECT_TRUE(r->LoadRegistry(inside));
    EXPECT_EQ(r->GetRegistry().GetInt("Depth", 0), 24);
    EXPECT_EQ(r->GetRegistry().GetRoots().GetCount(), 1);
}

TEST(NullRenderer, Operations) {
    nVantor engine;
    nRenderer* r = engine.GetRenderer();
    EXPECT_STREQ(r->GetName(), "Null Renderer.");
    EXPECT_STREQ(r->GetDescription(), "A null renderer that renders nothing.");
    EXPECT_STREQ(r->GetVersion(), "0.0");
    EXPECT_EQ(r->GetOptimalBatchSize(), 8192);
    EXPECT_FALSE(r->IsOpen());
    EXPECT_TRUE(r->IsClosed());
    EXPECT_FALSE(r->IsFullscreen());
    EXPECT_EQ(r->GetFixedFunctionLightCount(), 0);
    for (int32_t i : {-1, 0, nRenderer::kMaxFixedFunctionLights})
        EXPECT_EQ(r->GetFixedFunctionLight(i), nullptr);

    float size[2] = {0, 0};
    r->GetOutputSize(size);
    EXPECT_FLOAT_EQ(size[0], 1.0f);
    EXPECT_TRUE(r->Open(800, 600, 32, 0));
    EXPECT_TRUE(r->IsOpen());
    EXPECT_FALSE(r->IsClosed());
    r->GetOutputSize(size);
    EXPECT_FLOAT_EQ(size[0], 800.0f);
    EXPECT_FLOAT_EQ(size[1], 600.0f);
    EXPECT_TRUE(r->Resize(320, 200));
    r->GetOutputSize(size);
    EXPECT_FLOAT_EQ(size[1], 200.0f);
    r->Close();
    EXPECT_TRUE(r->IsClosed());

    EXPECT_TRUE(r->SetupGeometry(nullptr));
    EXPECT_TRUE(r->SetupTexture(nullptr));
    EXPECT_TRUE(r->SetupMaterial(nullptr));
    EXPECT_TRUE(r->SetupLight(nullptr));
    EXPECT_TRUE(r->CreateOutput(nullptr, nullptr));
    EXPECT_FALSE(r->SetTextureContent(nullptr, "a.dds"));
    EXPECT_FALSE(r->GrabDisplayToPicture(nullptr));
    EXPECT_EQ(r->NewShader(), nullptr);
    EXPECT_EQ(r->GetWindowHandle(), nullptr);
    r->FreeTexture(nullptr);

    int x = 7, y = 8, w = 9, h = 10;
    r->SetViewport(1, 2, 3, 4);
    r->GetViewport(&x, &y, &w, &h);
    EXPECT_EQ(x + y + w + h, 34); // left as they were

    EXPECT_EQ(r->GetStatisticsColour().w, 1.0f);
    EXPECT_FLOAT_EQ(r->GetTargetExposure(), 0.25f);
    EXPECT_FLOAT_EQ(r->GetGlobalAspectRatio(), 1.0f);
    EXPECT_TRUE(r->GetCleanResourcesOnSetup());
    r->SetSystemWord(0x41);
    EXPECT_TRUE(r->HasSystemFlag(kSystemEnableDebug | kSystemTextureForceSquare));
    EXPECT_FALSE(r->HasSystemFlag(kSystemAntialiasing));
    EXPECT_FALSE(r->HasControlFlag(0xFFFFFFFFu));
}

} // namespace
