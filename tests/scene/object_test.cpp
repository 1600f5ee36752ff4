// Objects: skinning, draw primitives per pass with their substitutions and
// culling, the geometry cache, and octrees for large geometries.
#include "kinds_fixture.h"
#include "scene/octree.h"

#include <cmath>

namespace kindtest {
namespace {

using Objects = KindsTest;

nMinMax BoxOf(nObject* object) {
    nMinMax box;
    object->GetWorldMinMax(&box);
    return box;
}

TEST_F(Objects, SkinBoxesFollowTheBones) {
    nGeometry* quad = new nGeometry(&engine);
    nSharedPtr<nGeometry> hold(quad);
    BuildSkinnedQuad(*quad);
    // Vertex 2's second influence has no weight: it moves no box.
    quad->GetSkinWeights()[2] = {{1.0f, 0.0f, 0.0f, 0.0f}, {1, 0, 0, 0}};
    nMObject* object = scene->AddObject("arm", quad);
    nObject* part = object->GetObjectPart();
    ASSERT_EQ(part->GetBoneCount(), 2u);
    // Undriven bones: the union of the bind-space boxes.
    nMinMax box = BoxOf(part);
    EXPECT_FALSE(box.min.Differs({-1.0f, -1.0f, 0.0f}));
    EXPECT_FALSE(box.max.Differs({1.0f, 1.0f, 0.0f}));
    nOrientedBox bone;
    ASSERT_TRUE(part->GetBoneBox(0, &bone));
    EXPECT_FLOAT_EQ(bone.size.x, 0.0f);
    EXPECT_FALSE(part->GetBoneBox(2, &bone));

    nMItem* driver = scene->AddObject("hand", nullptr);
    driver->GetItemPart()->SetPosition({2.0f, 0.0f, 0.0f});
    ASSERT_TRUE(part->SetBone(1, driver->GetItemPart()));
    EXPECT_FALSE(part->SetBone(2, driver->GetItemPart()));
    EXPECT_TRUE(driver->GetItemPart()->GetFlags() & nItem::kFlagBoneDriver);
    scene->Update(kSceneUpdateAll);
    EXPECT_FALSE(part->GetSkinningMatrix(1).GetRow(3).Differs({2.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(part->GetSkinningMatrix(0).Differs(nMatrix4::Identity));
    EXPECT_FALSE(part->GetSkinningMatrix(7).Differs(nMatrix4::Identity));
    EXPECT_FALSE(part->GetBoneBindMatrix(9).Differs(nMatrix4::Identity));
    box = BoxOf(part);
    EXPECT_FLOAT_EQ(box.max.x, 3.0f);
    EXPECT_FLOAT_EQ(box.min.x, -1.0f);

    // The same geometry again keeps the drivers; another drops them.
    part->SetGeometry(quad, true);
    EXPECT_EQ(part->GetBoneItem(1), driver->GetItemPart());
    nGeometry* other = new nGeometry(&engine);
    nSharedPtr<nGeometry> hold_other(other);
    BuildSkinnedQuad(*other);
    part->SetGeometry(other, true);
    EXPECT_EQ(part->GetBoneItem(1), nullptr);
    // A deleted driver leaves no bone pointing at it.
    ASSERT_TRUE(part->SetBone(0, driver->GetItemPart()));
    scene->DeleteItem(driver);
    scene->FlushDeletionQueue();
    EXPECT_EQ(part->GetBoneItem(0), nullptr);
    scene->Update(kSceneUpdateAll);
}

TEST_F(Objects, WeightsNamingMissingBonesAreIgnored) {
    nGeometry* quad = new nGeometry(&engine);
    nSharedPtr<nGeometry> hold(quad);
    BuildSkinnedQuad(*quad, 40000);
    nMObject* object = scene->AddObject("arm", quad);
    EXPECT_TRUE(log.Has("[*] Geometry '' has 2 skin weight(s) naming a bone past its 2 bone(s); "
                        "ignored.\n"));
    // Bone 1 was never started: its box stays the point at the origin.
    nMinMax box = BoxOf(object->GetObjectPart());
    EXPECT_FLOAT_EQ(box.max.x, 0.0f);
    EXPECT_FLOAT_EQ(box.min.x, -1.0f);
    scene->Update(kSceneUpdateAll);
}

class Primitives : public Objects {
protected:
    void SetUp() override {
        Objects::SetUp();
        camera = scene->AddCamera("eye");
        scene->SetCurrentCamera(camera->GetCamera());
        main = MakeCube("main");
        proxy = MakeCube("proxy");
        object = scene->AddObject("o", main.Get());
        object->GetItemPart()->SetPosition({0.0f, 0.0f, 10.0f});
        scene->Update(kSceneUpdateAll);
    }
    void TearDown() override {
        FreePrimitiveList(&out);
        Objects::TearDown();
    }
    nSharedPtr<nGeometry> MakeCube(const char* name) {
        nGeometry* g = new nGeometry(&engine);
        BuildTestCube(*g);
        g->SetName(name);
        g->Setup();
        return nSharedPtr<nGeometry>(g);
    }
    // The geometries of one pass, in order.
    std::vector<nGeometry*> Collect(int pass) {
        FreePrimitiveList(&out);
        object->GetObjectPart()->CollectPrimitives(camera->GetItemPart(), &out, pass);
        std::vector<nGeometry*> shown;
        for (nListNode<nRenderablePrimitive*>* node = out.GetHead(); node; node = node->next) {
            EXPECT_EQ(node->item->kind, 0);
            EXPECT_EQ(node->item->item, object->GetItemPart());
            shown.push_back(static_cast<nGeometry*>(node->item->data));
        }
        return shown;
    }

    nMCamera* camera = nullptr;
    nMObject* object = nullptr;
    nSharedPtr<nGeometry> main;
    nSharedPtr<nGeometry> proxy;
    nPrimitiveList out;
};

TEST_F(Primitives, SubstitutionsPerPass) {
    using Shown = std::vector<nGeometry*>;
    EXPECT_EQ(Collect(0), Shown{main.Get()});
    EXPECT_EQ(Collect(1), Shown{main.Get()});
    // Depth of the centre along the view.
    EXPECT_FLOAT_EQ(out.GetHead()->item->sort_key, 10.0f);

    main->SetLodDistance(0.0f);
    EXPECT_EQ(Collect(0), Shown{main.Get()});
    main->SetLodProxy(proxy.Get());
    EXPECT_EQ(Collect(0), Shown{proxy.Get()});
    EXPECT_EQ(Collect(2), Shown{main.Get()});
    main->SetProxyFlags(nGeometry::kProxyLodNull);
    EXPECT_EQ(Collect(0), Shown{});
    main->SetLodDistance(100.0f);
    EXPECT_EQ(Collect(0), Shown{main.Get()});

    main->SetShadowProxy(proxy.Get());
    EXPECT_EQ(Collect(1), Shown{proxy.Get()});
    main->SetProxyFlags(nGeometry::kProxyShadowNull);
    EXPECT_EQ(Collect(1), Shown{});

    // A hidden geometry, as chosen after substitution, draws nothing.
    main->SetProxyFlags(0);
    proxy->SetFlags(nGeometry::kFlagHidden);
    EXPECT_EQ(Collect(1), Shown{});
    EXPECT_EQ(Collect(0), Shown{main.Get()});
    main->SetFlags(nGeometry::kFlagHidden);
    EXPECT_EQ(Collect(0), Shown{});
}

TEST_F(Primitives, InvisibleAndCulledObjectsDrawNothing) {
    object->GetItemPart()->SetFlags(object->GetItemPart()->GetFlags() | nItem::kFlagInvisible);
    EXPECT_TRUE(Collect(0).empty());
    object->GetItemPart()->SetFlags(object->GetItemPart()->GetFlags() & ~nItem::kFlagInvisible);

    // A fresh period: the count is not folded into a report meanwhile.
    nTimer& timer = engine.GetCullingTimer();
    timer.Reset();
    const uint32_t before = timer.GetCount();
    object->GetItemPart()->SetPosition({0.0f, 0.0f, -10.0f});
    EXPECT_TRUE(Collect(0).empty());
    EXPECT_EQ(timer.GetCount(), before + 1);

    // Through the scene and the renderer: the invisible flag of a document
    // is honoured in the draw path too.
    ViewportRenderer renderer(&engine, 640, 480);
    object->GetItemPart()->SetPosition({0.0f, 0.0f, 10.0f});
    scene->RenderSetup(0);
    scene->RenderToQueue(kSceneRenderNoScript);
    renderer.BuildPrimitiveList(&out, 0);
    EXPECT_EQ(out.GetCount(), 1u);
    object->GetItemPart()->SetFlags(object->GetItemPart()->GetFlags() | nItem::kFlagInvisible);
    renderer.BuildPrimitiveList(&out, 0);
    EXPECT_EQ(out.GetCount(), 0u);
}

TEST_F(Primitives, OctreeLeavesAreCulledOneByOne) {
    nGeometry* strip = new nGeometry(&engine);
    nSharedPtr<nGeometry> hold(strip);
    BuildTestStrip(*strip, 3000);
    strip->AllocateMaterials(1, true);
    strip->SetName("strip");
    ASSERT_TRUE(BuildOctree(strip, 100));
    strip->Setup();
    object->GetObjectPart()->SetGeometry(strip, true);
    // The strip runs from x = 0 to 3000 at z = 10; the camera looks down +z
    // from the origin and sees the first few leaves only.
    const std::vector<nGeometry*> shown = Collect(0);
    ASSERT_FALSE(shown.empty());
    int32_t leaves = 0;
    GetOctreeBuildSummary(&leaves, nullptr);
    EXPECT_LT(int32_t(shown.size()), leaves);
    for (nGeometry* leaf : shown) EXPECT_LT(leaf->GetBounds().min.x, 100.0f);
    EXPECT_EQ(std::string(shown.front()->GetName().CStr()).rfind("strip (Leaf ", 0), 0u);
}

TEST_F(Objects, GeometryCacheOrAPrivateCopy) {
    const std::string scene_text =
        "<NML=1.0>\n<Scene=<Items="
        "<MObject=<MItem=<Id=\"a\"><UId=0>><Object=<Item><Geometry=\"cube.nml\">>>"
        "<MObject=<MItem=<Id=\"b\"><UId=1>><Object=<Item><Geometry=\"cube.nml\">>>"
        "<MObject=<MItem=<Id=\"c\"><UId=2>><Object=<CacheGeometry=False><Item><Geometry=\"cube.nml\">>>"
        "<MObject=<MItem=<Id=\"d\"><UId=3>><Object=<Item><Geometry=\"cube.nml\"><CacheGeometry=\"no\">>>"
        ">>\n";
    ASSERT_TRUE(LoadText(scene_text));
    nGeometry* a = ItemAs<nMObject>("a")->GetGeometry();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ItemAs<nMObject>("b")->GetGeometry(), a);
    EXPECT_NE(ItemAs<nMObject>("c")->GetGeometry(), a);
    // A value that is no bool reads as false, wherever it stands.
    EXPECT_NE(ItemAs<nMObject>("d")->GetGeometry(), a);
    EXPECT_FALSE(ItemAs<nMObject>("d")->GetObjectPart()->GetCacheGeometry());
    const std::string saved = SavedText();
    EXPECT_NE(saved.find("<CacheGeometry=False>"), std::string::npos);
    // A copy made by duplication keeps its private geometry set up.
    nMItem* copy = scene->DuplicateItem(Item("c"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(static_cast<nMObject*>(copy)->GetGeometry(), ItemAs<nMObject>("c")->GetGeometry());
}

TEST_F(Objects, LargeGeometriesShownOnceGetAnOctree) {
    nGeometry* big = new nGeometry(&engine);
    nSharedPtr<nGeometry> hold_big(big);
    BuildTestStrip(*big, 9000);
    big->AllocateMaterials(1, true);
    big->SetName("big");
    nGeometry* shared = new nGeometry(&engine);
    nSharedPtr<nGeometry> hold_shared(shared);
    BuildTestStrip(*shared, 9000);
    shared->AllocateMaterials(1, true);
    shared->SetName("shared");
    nGeometry* small = new nGeometry(&engine);
    nSharedPtr<nGeometry> hold_small(small);
    BuildTestStrip(*small, 8192);
    small->AllocateMaterials(1, true);
    scene->AddObject("big", big);
    scene->AddObject("one", shared);
    scene->AddObject("two", shared);
    scene->AddObject("small", small);
    scene->Setup(true, 1024);
    EXPECT_NE(big->GetOctree(), nullptr);
    EXPECT_EQ(shared->GetOctree(), nullptr);
    EXPECT_EQ(small->GetOctree(), nullptr);
    EXPECT_TRUE(log.Has("   Generating octree for geometry 'big'.\n"));
    EXPECT_TRUE(log.Has("[*] Geometry 'shared' should be optimized but will not be as it is used "
                        "by more than one item.\n"));
}

} // namespace
} // namespace kindtest
