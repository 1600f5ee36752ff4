// Terrains and emitters in scenes: their documents, their creation, the
// view culling against cameras, the frame and deletion of the view camera.
#include "engine/resourcecache.h"
#include "kinds_fixture.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"
#include "picture/piccodec.h"
#include "picture/pixelformat.h"
#include "scene/particles.h"
#include "scene/terrain.h"

#include <cmath>
#include <string>
#include <vector>

namespace kindtest {
namespace {

std::string Raw(int32_t w, int32_t h, int (*f)(int, int)) {
    std::string bytes;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            const uint16_t v = uint16_t(int16_t(f(c, r)));
            bytes.push_back(char(v & 0xFF));
            bytes.push_back(char(v >> 8));
        }
    return bytes;
}

int Slope(int c, int r) { return 20 * c + 40 * r; }

class KindsDoc : public KindsTest {
protected:
    void PutPicture(const char* name, uint32_t width, uint32_t height) {
        nPicture picture(width, height, RGBA8);
        ASSERT_TRUE(SavePictureToTGA((dir.Path() + "/" + name).c_str(), picture));
    }
    void PutTerrainFiles(uint32_t blend_width = 1024) {
        dir.Put("land/height.u16", Raw(4, 3, Slope));
        PutPicture("land/blend.tga", blend_width, 2);
        PutPicture("land/grass.tga", 4, 4);
    }
    bool Load(const std::string& items, const std::string& rest = "") {
        return LoadText("<NML=1.0>\n<Scene=<Items=" + items + ">" + rest + ">\n");
    }
    static std::string Terrain(const std::string& body, const std::string& managed = "") {
        return "<MTerrain=<MItem=<Id=\"Land\"><UId=0><Active>" + managed + "><Terrain=" + body + ">>";
    }
    nMTerrain* Land() { return dynamic_cast<nMTerrain*>(scene->FindTerrain("Land")); }
    nTerrain* LandTerrain() {
        // Scene paths do not reach terrains: they are found by kind.
        auto* land = Land();
        return land ? land->GetTerrain() : nullptr;
    }
};

constexpr const char* kLand =
    "<Item=<Position=<X=2.0><Y=0.0><Z=1.0>>><BasePath=\"land\"><Width=8.0><Height=6.0><Material=<Id=\"ground\">>"
    "<Layers=<Layer=<Index=2><Diffuse=\"land/grass.tga\"><UVAngle=0.5><UVTiling=3.0><UVAxis=\"ZY\">>"
    "<Layer=<Index=-1><UVTiling=7.0>><Layer=<Index=9><UVAxis=\"QQ\"><Normal=\"land/grass.tga\">>"
    "<Other>>"
    "<Heightmap=<Width=4><Height=3><Ppm=0.5><Data=\"land/height.u16\">><Colour=1>";

constexpr const char* kStaticField =
    "<PhysicItem=<Mode=\"Static\"><Shapes=<KColShape=<Type=\"Heightmap\">>>>";

TEST_F(KindsDoc, TerrainReadsEveryPart) {
    ASSERT_TRUE(scene->CreatePhysicWorld());
    PutTerrainFiles();
    ASSERT_TRUE(Load(Terrain(kLand, kStaticField)));
    nTerrain* terrain = LandTerrain();
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(scene->GetKindList(kItemKindTerrain).GetCount(), 1u);
    EXPECT_EQ(terrain->GetResolutionX(), 4);
    EXPECT_EQ(terrain->GetResolutionZ(), 3);
    EXPECT_EQ(terrain->GetCellSize(), 2.0f);
    EXPECT_EQ(terrain->GetSample(3, 2), Slope(3, 2));
    EXPECT_EQ(terrain->GetSample(4, 3), Slope(3, 2));
    ASSERT_NE(terrain->GetQuadtree(), nullptr);
    EXPECT_NE(terrain->GetNormals()[1], 0);
    EXPECT_EQ(terrain->GetWorldWidth(), 8.0f);
    EXPECT_EQ(terrain->GetPosition().x, 2.0f);

    const nTerrainLayer& grass = terrain->GetLayer(2);
    ASSERT_TRUE(grass.diffuse);
    EXPECT_EQ(grass.diffuse->GetWidth(), 4u);
    EXPECT_EQ(grass.uv_angle, 0.5f);
    EXPECT_EQ(grass.uv_tiling, 3.0f);
    EXPECT_EQ(grass.uv_axis, nTerrainLayer::kAxisZY);
    // Indices outside 0..3 read into layer 0, with a line each.
    const nTerrainLayer& first = terrain->GetLayer(0);
    EXPECT_EQ(first.uv_tiling, 7.0f);
    EXPECT_EQ(first.uv_axis, nTerrainLayer::kAxisXZ);
    EXPECT_TRUE(first.normal);
    EXPECT_TRUE(log.Has("[*] Terrain layer index -1 is outside 0..3; layer 0 is read instead.\n"));
    EXPECT_TRUE(log.Has("[*] Terrain layer index 9 is outside 0..3; layer 0 is read instead.\n"));
    EXPECT_EQ(&terrain->GetLayer(7), &terrain->GetLayer(0));
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Colour' in <Terrain>.\n"));
    EXPECT_EQ(LinesWith("Other"), 0);
    ASSERT_NE(terrain->GetBlendMap(), nullptr);
    EXPECT_EQ(LinesWith("blendmap"), 0);

    // The physic item's height field has the whole grid.
    nPhysicItem* physic = Land()->GetPhysicItem();
    ASSERT_NE(physic, nullptr);
    const nPhysicShape* field = physic->GetShapes().GetHead()->item;
    EXPECT_EQ(field->heights, terrain->GetHeights());
    EXPECT_EQ(field->grid_width, 5);
    EXPECT_EQ(field->grid_length, 4);
    scene->Setup(false, 0);
    nPhysicRayHit hit;
    const nVector local(2.002f, 0, -4.002f);
    ASSERT_TRUE(scene->GetPhysicWorld()->RayCast(local.Add({2, 100, 1}), {0, -1, 0}, &hit, 1, 0, 500));
    EXPECT_NEAR(hit.point.y, terrain->GetHeightAt(local), 0.01f);
}

TEST_F(KindsDoc, TerrainBlendMapsAndHeightmapsThatDoNotFit) {
    struct Case {
        uint32_t blend_width; // 0: no file
        const char* heightmap;
        int32_t resolution;
        const char* line;
    } cases[] = {
        {512, "<Width=4><Height=3><Ppm=0.5><Data=\"land/height.u16\">", 4, "[!] Terrain blendmap corrupted.\n"},
        {0, "<Width=4><Height=3><Ppm=0.5><Data=\"land/height.u16\">", 4, "[!] Terrain blendmap corrupted.\n"},
        {1024, "<Width=0><Height=3><Ppm=0.5><Data=\"land/height.u16\">", 0,
         "[!] Terrain heightmap of 0 x 3 cells at 0.500 pixels per metre is refused: each side takes "
         "1 to 16384 cells and the pixels per metre a positive number.\n"},
        {1024, "<Width=4><Height=3><Ppm=-1><Data=\"land/height.u16\">", 0, nullptr},
        {1024, "<Width=4><Height=3><Ppm=0.5>", 0, nullptr},
        {1024, "<Width=4><Height=3><Ppm=0.5><Data=\"land/missing.u16\">", 4,
         "[!] Failed to allocate heightmap load buffer.\n"},
        {1024, "<Width=5><Height=3><Ppm=0.5><Data=\"land/height.u16\">", 5,
         "[*] Corrupt heightmap data in land/height.u16, incorrect data size.\n"},
        // A second heightmap that is refused leaves the first one's grid.
        {1024,
         "<Width=4><Height=3><Ppm=0.5><Data=\"land/height.u16\">><Heightmap=<Width=0><Height=3>"
         "<Ppm=0.5><Data=\"land/height.u16\">",
         4,
         "[!] Terrain heightmap of 0 x 3 cells at 0.500 pixels per metre is refused: each side takes "
         "1 to 16384 cells and the pixels per metre a positive number.\n"},
    };
    for (const Case& c : cases) {
        scene->DeleteContent(false);
        dir.Put("land/height.u16", Raw(4, 3, Slope));
        if (c.blend_width) PutPicture("land/blend.tga", c.blend_width, 1);
        else std::remove((dir.Path() + "/land/blend.tga").c_str());
        log.Clear();
        engine.GetResourceCache()->Clear();
        ASSERT_TRUE(Load(Terrain(std::string("<BasePath=\"land\"><Heightmap=") + c.heightmap + ">")))
            << c.heightmap;
        nTerrain* terrain = LandTerrain();
        ASSERT_NE(terrain, nullptr);
        EXPECT_EQ(terrain->GetResolutionX(), c.resolution) << c.heightmap;
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << c.heightmap << "\n" << log.Text();
        }
        // What is saved is the grid held, or the one refused when none is.
        nMetaFile out;
        std::unique_ptr<nMetaTag> saved(terrain->SaveToTag(&out));
        const nMetaTag* width = saved ? saved->GetTag("Heightmap:Width") : nullptr;
        int32_t saved_width = -1;
        if (width) width->GetValue().GetInt(&saved_width);
        if (c.resolution > 0) {
            EXPECT_EQ(saved_width, c.resolution) << c.heightmap;
        }
        // A file that does not fit leaves heights of 0, not whatever memory
        // held.
        for (int32_t i = 0; c.resolution == 5 && i < 6 * 4; ++i) ASSERT_EQ(terrain->GetHeights()[i], 0);
    }
    // Another root.
    nTerrain lone(&engine);
    nMetaFile document;
    nMetaTag wrong("Land");
    EXPECT_FALSE(lone.LoadFromTag(&document, &wrong));
    EXPECT_TRUE(log.Has("[!] Could not parse terrain. Root tag id is incorrect (Land).\n"));
    auto* managed = scene->AddTerrain("t");
    ASSERT_NE(managed, nullptr);
    EXPECT_FALSE(managed->LoadFromTag(&document, &wrong));
    EXPECT_TRUE(log.Has("[!] could not parse managed terrain. Root tag id is incorrect (Land).\n"));
}

// Heights asked for, the drawn patch and the physics height field hold the
// same sample at every grid vertex, whatever extent the document writes
// beside its heightmap and wherever it writes it.
TEST_F(KindsDoc, TerrainExtentIsTheHeightmapsForQueriesPatchesAndPhysics) {
    constexpr const char* kGrid =
        "<Heightmap=<Width=4><Height=3><Ppm=0.5><Data=\"land/height.u16\">>";
    const struct {
        const char* before;
        const char* after;
        const char* line; // null: none about the extent
    } cases[] = {
        {"", "", nullptr},
        {"<Width=8.0><Height=6.0>", "", nullptr},
        {"<Width=100.0>", "",
         "[*] Terrain width 100 is not its heightmap's 8; the heightmap's is used.\n"},
        {"", "<Width=100.0><Height=50.0>",
         "[*] Terrain height 50 is not its heightmap's 6; the heightmap's is used.\n"},
        {"<Height=1.0>", "<Width=3.0>",
         "[*] Terrain width 3 is not its heightmap's 8; the heightmap's is used.\n"},
    };
    PutTerrainFiles();
    ASSERT_TRUE(scene->CreatePhysicWorld());
    for (const auto& c : cases) {
        const std::string body = std::string("<BasePath=\"land\">") + c.before + kGrid + c.after;
        scene->DeleteContent(false);
        log.Clear();
        ASSERT_TRUE(Load(Terrain(body, kStaticField))) << body;
        nTerrain* terrain = LandTerrain();
        ASSERT_NE(terrain, nullptr);
        EXPECT_EQ(terrain->GetWorldWidth(), 8.0f) << body;
        EXPECT_EQ(terrain->GetWorldDepth(), 6.0f) << body;
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << body << "\n" << log.Text();
        } else {
            EXPECT_EQ(LinesWith("heightmap's"), 0) << body;
        }
        scene->Setup(false, 0);
        nTerrainNode* root = terrain->GetQuadtree();
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(terrain->BuildPatchGeometry(root));
        const nVector* patch = root->geometry->GetVertices();
        const float s = terrain->GetCellSize();
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t col = 0; col < 4; ++col) {
                const nVector& vertex = patch[r * 5 + col];
                ASSERT_EQ(vertex.y, float(Slope(col, r)) / 20.0f);
                // Just inside the cell of the vertex.
                const nVector local(vertex.x + 0.001f * s, 0.0f, vertex.z - 0.001f * s);
                EXPECT_EQ(terrain->GetHeightAt(local), vertex.y) << body << " " << col << "," << r;
                nPhysicRayHit hit;
                ASSERT_TRUE(scene->GetPhysicWorld()->RayCast(local.Add({0, 100, 0}), {0, -1, 0},
                                                             &hit, 1, 0, 500));
                EXPECT_NEAR(hit.point.y, vertex.y, 0.02f) << body << " " << col << "," << r;
            }
    }
}

TEST_F(KindsDoc, TerrainWriteReadWrite) {
    PutTerrainFiles();
    ASSERT_TRUE(Load(Terrain(kLand)));
    nMetaFile out;
    std::unique_ptr<nMetaTag> tag(Land()->SaveToTag(&out));
    ASSERT_NE(tag, nullptr);
    const nMetaTag* part = tag->GetTag("Terrain");
    ASSERT_NE(part, nullptr);
    std::vector<std::string> names;
    for (const nMetaTag* child = part->GetFirstChild(); child; child = child->GetNextSibling())
        names.emplace_back(child->GetName().CStr());
    EXPECT_EQ(names, (std::vector<std::string>{"Item", "BasePath", "Width", "Height", "Material",
                                               "Layers", "Heightmap"}));
    // Layers with a texture only: layer 0 (its normal map) and layer 2.
    const nMetaTag* layers = part->GetTag("Layers");
    ASSERT_EQ(layers->GetChildCount(), 2);
    int32_t index = -1;
    layers->GetFirstChild()->GetTag("Index")->GetValue().GetInt(&index);
    EXPECT_EQ(index, 0);
    layers->GetFirstChild()->GetNextSibling()->GetTag("Index")->GetValue().GetInt(&index);
    EXPECT_EQ(index, 2);
    EXPECT_STREQ(layers->GetFirstChild()->GetNextSibling()->GetTag("UVAxis")->GetStringCStr(), "ZY");
    EXPECT_STREQ(part->GetTag("Heightmap:Data")->GetStringCStr(), "land/height.u16");
    float ppm = 0.0f;
    part->GetTag("Heightmap:Ppm")->GetValue().GetFloat(&ppm);
    EXPECT_EQ(ppm, 0.5f);

    const std::string saved = SavedText();
    Put("terrain_saved.nms", saved);
    auto again = NewScene();
    ASSERT_TRUE(again->ImportFile("terrain_saved.nms", nullptr, kLoadAll, 0));
    EXPECT_EQ(SavedText(again.get()), saved);
    auto* land = dynamic_cast<nMTerrain*>(again->FindTerrain("Land"));
    ASSERT_NE(land, nullptr);
    EXPECT_EQ(land->GetTerrain()->GetSample(2, 1), Slope(2, 1));
}

TEST_F(KindsDoc, EmitterDocumentsAndTheirDefaults) {
    const std::string model = "<NML=1.0>\n<ParticleModel=<TTL=3.0>>";
    Put("fx/smoke.nmp", model);
    ASSERT_TRUE(Load(
        "<MEmitter=<MItem=<Id=\"Plain\"><UId=0><Active>><Emitter=<Item>>>"
        "<MEmitter=<MItem=<Id=\"Smoke\"><UId=1><Active>><Emitter=<Item=<Position=<X=1><Y=2><Z=3>>>"
        "<SpeedMin=2.0><SpeedMax=4.0><BirthRate=30.0><SprayAngle=0.25><PoolSize=64>"
        "<Type=\"Spray\"><ParticleModel=\"fx/smoke.nmp\"><Colour=1>><Sparks>>"
        "<MEmitter=<MItem=<Id=\"Bad\"><UId=2><Active>><Emitter=<PoolSize=-1><BirthRate=-5.0>>>"
        "<MEmitter=<MItem=<Id=\"Huge\"><UId=3><Active>><Emitter=<PoolSize=1000000000><Type=3>>>"));
    auto emitter = [&](const char* name) {
        auto* managed = ItemAs<nMEmitter>(name);
        return managed ? managed->GetEmitter() : nullptr;
    };
    // A document's emitter starts from its own defaults, one made in code
    // from the constructor's.
    nEmitter* plain = emitter("Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetPoolSize(), 100);
    EXPECT_EQ(plain->GetBirthRate(), 1.0f);
    EXPECT_EQ(plain->GetSpeedMin(), 1.0f);
    EXPECT_EQ(plain->GetSpeedMax(), 1.0f);
    EXPECT_EQ(plain->GetParticleModel(), nullptr);
    nMEmitter* made = scene->AddEmitter("Made");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetEmitter()->GetPoolSize(), 500);
    EXPECT_EQ(made->GetEmitter()->GetBirthRate(), 100.0f);
    EXPECT_EQ(made->GetEmitter()->GetSpeedMax(), 1.5f);
    EXPECT_EQ(made->GetPriority(), 1.0f);
    EXPECT_EQ(scene->GetKindList(kItemKindEmitter).GetCount(), 5u);

    nEmitter* smoke = emitter("Smoke");
    ASSERT_NE(smoke, nullptr);
    EXPECT_EQ(smoke->GetSpeedMin(), 2.0f);
    EXPECT_EQ(smoke->GetSpeedMax(), 4.0f);
    EXPECT_EQ(smoke->GetBirthRate(), 30.0f);
    EXPECT_EQ(smoke->GetSprayAngle(), 0.25f);
    EXPECT_EQ(smoke->GetPoolSize(), 64);
    EXPECT_EQ(smoke->GetPosition().z, 3.0f);
    ASSERT_NE(smoke->GetParticleModel(), nullptr);
    EXPECT_EQ(smoke->GetParticleModel()->GetLifetime(), 3.0f);
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Colour' in <Emitter>.\n"));
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Sparks' in <MEmitter>.\n"));

    nEmitter* bad = emitter("Bad");
    EXPECT_EQ(bad->GetPoolSize(), 100);
    EXPECT_EQ(bad->GetBirthRate(), 0.0f);
    EXPECT_TRUE(log.Has("[!] Emitter pool size -1 is refused: a pool holds at least one particle.\n"));
    EXPECT_TRUE(log.Has("[*] Emitter birth rate -5.000 is below 0; 0 is used.\n"));
    nEmitter* huge = emitter("Huge");
    EXPECT_EQ(huge->GetPoolSize(), nEmitter::kMaxPoolSize);
    EXPECT_EQ(huge->GetType(), 3);
    EXPECT_TRUE(log.Has("[*] Emitter pool size 1000000000 is more than 65536 particles; 65536 are used.\n"));

    // The writer leaves out the document defaults but the spray angle, and
    // keeps a type other than spray.
    nMetaFile out;
    std::unique_ptr<nMetaTag> plain_tag(plain->SaveToTag(&out));
    std::vector<std::string> names;
    for (const nMetaTag* child = plain_tag->GetFirstChild(); child; child = child->GetNextSibling())
        names.emplace_back(child->GetName().CStr());
    EXPECT_EQ(names, (std::vector<std::string>{"Item", "SprayAngle"}));
    std::unique_ptr<nMetaTag> smoke_tag(smoke->SaveToTag(&out));
    EXPECT_STREQ(smoke_tag->GetTag("ParticleModel")->GetStringCStr(), "fx/smoke.nmp");
    EXPECT_EQ(smoke_tag->GetTag("Type"), nullptr);
    const std::string saved = SavedText();
    Put("emitters_saved.nms", saved);
    auto again = NewScene();
    ASSERT_TRUE(again->ImportFile("emitters_saved.nms", nullptr, kLoadAll, 0));
    EXPECT_EQ(SavedText(again.get()), saved);
    auto* huge_again = dynamic_cast<nMEmitter*>(again->FindEmitter("Huge"));
    ASSERT_NE(huge_again, nullptr);
    EXPECT_EQ(huge_again->GetEmitter()->GetType(), 3);

    nMetaTag wrong("Smoke");
    EXPECT_FALSE(smoke->LoadFromTag(&out, &wrong));
    EXPECT_TRUE(log.Has("[!] Could not parse emitter. Root tag id is incorrect (Smoke).\n"));
    EXPECT_FALSE(made->LoadFromTag(&out, &wrong));
    EXPECT_TRUE(log.Has("[!] could not parse managed emitter. Root tag id is incorrect (Smoke).\n"));
}

// A camera at the origin looking along +z.
class KindsView : public KindsDoc {
protected:
    void SetUp() override {
        KindsDoc::SetUp();
        camera = scene->AddCamera("Eye");
        camera->GetCamera()->SetFar(1000.0f);
        Look({0, 0, 0});
    }
    void Look(const nVector& rotation) {
        camera->GetCamera()->SetRotation(rotation);
        camera->GetCamera()->UpdateFrustum(nullptr, -1.0f, -1.0f);
    }
    size_t Collect(nRenderable* renderable, nItem* view, int pass = 0) {
        nPrimitiveList list;
        renderable->CollectPrimitives(view, &list, pass);
        const size_t count = list.GetCount();
        FreePrimitiveList(&list);
        return count;
    }

    nMCamera* camera = nullptr;
};

TEST_F(KindsView, TerrainPatchesOutsideTheViewAreLeftOut) {
    nMTerrain* land = scene->AddTerrain("Land");
    nTerrain* terrain = land->GetTerrain();
    ASSERT_TRUE(terrain->SetupHeightmap(256, 256, 1.0f));
    terrain->BuildQuadtree();
    // In front of the camera (the terrain runs towards -z from its place).
    terrain->SetPosition({-128, -5, 300});
    EXPECT_GT(Collect(terrain, camera->GetCamera()), 0u);
    // Turned away, nothing.
    Look({0, 3.1415927f, 0});
    EXPECT_EQ(Collect(terrain, camera->GetCamera()), 0u);
    // Around the camera: only patches that reach in front of it.
    Look({0, 0, 0});
    terrain->SetPosition({-128, -5, 128});
    nPrimitiveList list;
    terrain->CollectPrimitives(camera->GetCamera(), &list, 0);
    EXPECT_GT(list.GetCount(), 0u);
    nListIterator<nRenderablePrimitive*> it;
    while (nRenderablePrimitive* p = list.GetNext(it))
        EXPECT_GT(static_cast<const nTerrainNode*>(p->data)->box.max.z + 128.0f, 0.0f);
    FreePrimitiveList(&list);
}

TEST_F(KindsView, EmittersOutsideTheViewNeitherDrawNorSimulate) {
    nMEmitter* managed = scene->AddEmitter("Smoke");
    nEmitter* emitter = managed->GetEmitter();
    nParticleModel::InstallLoaderHooks();
    nSharedPtr<nParticleModel> model = new nParticleModel(&engine);
    emitter->SetParticleModel(model.Get());
    emitter->SetBirthRate(100.0f);
    ASSERT_TRUE(emitter->AllocatePool());
    emitter->SetPosition({0, 0, -20});
    emitter->Update(0.1f);
    EXPECT_EQ(Collect(emitter, camera->GetCamera()), 0u);
    EXPECT_FALSE(emitter->IsVisible());
    const float time = emitter->GetEmitterTime();
    emitter->Update(0.1f);
    EXPECT_EQ(emitter->GetEmitterTime(), time);
    emitter->SetPosition({0, 0, 20});
    EXPECT_EQ(Collect(emitter, camera->GetCamera()), 1u);
    emitter->Update(0.1f);
    EXPECT_GT(emitter->GetEmitterTime(), time);
}

TEST_F(KindsView, TheSceneQueuesTerrainsAndEmittersAndRunsEmittersEachFrame) {
    ViewportRenderer renderer(&engine, 320, 240);
    scene->AttachRenderer(&renderer);
    nMTerrain* land = scene->AddTerrain("Land");
    ASSERT_TRUE(land->GetTerrain()->SetupHeightmap(64, 64, 1.0f));
    land->GetTerrain()->SetPosition({-32, -2, 40});
    nMEmitter* smoke = scene->AddEmitter("Smoke");
    nParticleModel::InstallLoaderHooks();
    nSharedPtr<nParticleModel> model = new nParticleModel(&engine);
    smoke->GetEmitter()->SetParticleModel(model.Get());
    smoke->GetEmitter()->SetPosition({0, 0, 10});
    scene->SetCurrentCamera(camera->GetCamera());
    scene->Setup(false, 0);
    ASSERT_NE(land->GetTerrain()->GetQuadtree(), nullptr);
    ASSERT_NE(smoke->GetEmitter()->GetPool(), nullptr);
    engine.SetFixedStep(500);
    float seconds = 0.0f;
    for (int frame = 0; frame < 5; ++frame) {
        engine.UpdateClock();
        seconds += float(engine.GetFrameDelta()) / 10000.0f;
        scene->Update(kSceneUpdateAll);
        renderer.SetViewItem(camera->GetCamera());
        scene->RenderToQueue(kSceneRenderNoScript);
        nPrimitiveList list;
        renderer.BuildPrimitiveList(&list, 0);
        int kinds[3] = {0, 0, 0};
        nListIterator<nRenderablePrimitive*> it;
        while (nRenderablePrimitive* p = list.GetNext(it)) ++kinds[p->kind];
        EXPECT_EQ(kinds[1], 1) << frame;
        EXPECT_GT(kinds[2], 0) << frame;
        FreePrimitiveList(&list);
        renderer.ResetRenderQueue();
    }
    // Every update ran: the first after the pool was made, the others
    // after a collection.
    EXPECT_GT(seconds, 0.0f);
    EXPECT_NEAR(smoke->GetEmitter()->GetEmitterTime(), seconds, 1e-5f);
    scene->AttachRenderer(nullptr);
}

TEST_F(KindsView, ADeletedViewCameraIsNotRememberedByTerrains) {
    nMTerrain* land = scene->AddTerrain("Land");
    ASSERT_TRUE(land->GetTerrain()->SetupHeightmap(256, 256, 1.0f));
    land->GetTerrain()->BuildQuadtree();
    land->GetTerrain()->SetPosition({-128, -5, 300});
    nMCamera* shadow = scene->AddCamera("Shadow");
    shadow->GetCamera()->SetPosition({0, 0, -5000});
    shadow->GetCamera()->UpdateFrustum(nullptr, -1.0f, -1.0f);
    Collect(land->GetTerrain(), camera->GetCamera(), 0);
    EXPECT_EQ(nTerrain::GetRememberedViewItem(), camera->GetCamera());
    scene->DeleteItem(camera);
    scene->FlushDeletionQueue();
    EXPECT_EQ(nTerrain::GetRememberedViewItem(), nullptr);
    // The next pass selects with the view it is given.
    EXPECT_EQ(Collect(land->GetTerrain(), shadow->GetCamera(), 1), 1u);
}

} // namespace
} // namespace kindtest
