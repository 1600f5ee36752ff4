// The threaded-loading family on the project's machine: each load runs at
// once inside the call, the result is a null thread object, and the
// completion test says true with its warning every time.
#include "families_test_support.h"

#include "engine/resourcecache.h"
#include "foundation/filesystem.h"
#include "scene/scene.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_missing;
void RecordMissingGeometry(nString& name) {
    g_missing.push_back(name.CStr());
    *g_log << "missing geometry " << name << "\n";
}

class ThreadedLoading : public FamiliesTest {
protected:
    void SetUp() override {
        FamiliesTest::SetUp();
        AddSearchPath(nString(OV_EXAMPLE_DATA));
        g_missing.clear();
        engine.GetCallbacks().missing_geometry = RecordMissingGeometry;
    }
    void TearDown() override {
        engine.GetCallbacks().missing_geometry = nullptr;
        FamiliesTest::TearDown();
    }
    bool Cached(const char* name) {
        nResourceCache* cache = engine.GetResourceCache();
        for (nListNode<nSharedPtr<nPicture>*>* node = cache->GetPictureList().GetHead(); node;
             node = node->next)
            if ((*node->item)->GetName().EqualsCStr(name)) return true;
        return false;
    }
};

TEST_F(ThreadedLoading, LoadsAreDoneWhenTheCallReturns) {
    log.Clear();
    Script(R"(
made3d <- ProjectNewScene3D(g_project)
made2d <- ProjectNewScene2D(g_project)
bitmap <- WindowSystemLoadBitmapThreaded(made2d, "textures/crate.tga")
scene <- SceneFromNMLThreaded(made3d, "scene.nms")
geometry <- EngineLoadGeometryThreaded(g_engine, "geometries/crate.nml")
s <- ""
foreach (thread in [bitmap, scene, geometry]) s += LoadThreadIsDone(thread) + " "
s += LoadThreadIsDone(Vector())
)");
    EXPECT_EQ(Global("s"), "true true true true");
    EXPECT_EQ(log.Count("[*] threaded binding is only available on the Windows platform.\n"), 4);
    for (const char* name : {"bitmap", "scene", "geometry"}) {
        void* pointer = this;
        EXPECT_EQ(HandleType(name, &pointer), kObjectTypeCThread) << name;
        EXPECT_EQ(pointer, nullptr) << name;
    }
    EXPECT_TRUE(Cached("textures/crate.tga"));
    void* scene = nullptr;
    ASSERT_EQ(HandleType("made3d", &scene), kObjectTypeScene);
    EXPECT_GT(static_cast<nScene*>(scene)->GetAllItems().GetCount(), 0u);
    EXPECT_TRUE(log.Has("[H] Parsing metascene 'scene.nms'\n")) << log.Text();
    EXPECT_TRUE(g_missing.empty());
}

// The missing file reaches the engine's callback inside the call; a null
// engine loads nothing; files that are no document of their kind leave
// the scene as it was.
TEST_F(ThreadedLoading, MissingAndBrokenFiles) {
    HSQUIRRELVM v = project.GetMachine().GetInterpreter();
    sq_pushroottable(v);
    sq_pushstring(v, "null_engine", -1);
    ASSERT_TRUE(PushCObject(v, nullptr, kObjectTypeEngine, false));
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    log.Clear();
    Script(R"(
EngineLoadGeometryThreaded(g_engine, "geometries/nowhere.nml")
print("after the call")
EngineLoadGeometryThreaded(null_engine, "geometries/nowhere_else.nml")
made3d <- ProjectNewScene3D(g_project)
foreach (path in ["", "scenes/absent.nms", "game.ngp", "hud.n2d", "scripts/game.nut"])
    LoadThreadIsDone(SceneFromNMLThreaded(made3d, path))
LoadThreadIsDone(WindowSystemLoadBitmapThreaded(ProjectNewScene2D(g_project), "no_picture.tga"))
)");
    EXPECT_EQ(g_missing, std::vector<std::string>{"geometries/nowhere.nml"});
    const std::vector<std::string> lines = log.Lines();
    const auto missing =
        std::find(lines.begin(), lines.end(), "missing geometry geometries/nowhere.nml\n");
    const auto after = std::find(lines.begin(), lines.end(), "[S] after the call\n");
    ASSERT_NE(missing, lines.end()) << log.Text();
    EXPECT_LT(missing, after);
    void* scene = nullptr;
    ASSERT_EQ(HandleType("made3d", &scene), kObjectTypeScene);
    EXPECT_EQ(static_cast<nScene*>(scene)->GetAllItems().GetCount(), 0u);
}

// A scene that loads into itself while it updates and draws keeps working.
TEST_F(ThreadedLoading, AScenePlaysOnWhileItLoadsIntoItself) {
    nProjectSceneInstance* grow = project.Instantiate("scenes/grow.nms");
    ASSERT_NE(grow, nullptr);
    project.AddLayer(grow, 1.0f);
    uint32_t items = 0;
    for (int frame = 0; frame < 3; ++frame) {
        engine.BeginDraw(true, true);
        project.Evaluate(nProject::kUpdateAll);
        project.Render(0);
        engine.EndDraw(true, false, true);
        const uint32_t now = grow->GetScene3D()->GetAllItems().GetCount();
        EXPECT_GE(now, items) << frame;
        items = now;
    }
    EXPECT_GT(items, 0u);
    EXPECT_FALSE(project.GetMachine().IsKilled());
    project.Unload(grow);
}

TEST_F(ThreadedLoading, WrongNullAndDeadObjectsRaise) {
    ExpectEachRaises({
        {"SceneFromNMLThreaded(g_engine, \"scene.nms\")", "Expected 'Scene' got 'Engine'"},
        {"WindowSystemLoadBitmapThreaded(ProjectNewScene3D(g_project), \"a.tga\")",
         "Expected 'Window System' got 'Scene'"},
        {"EngineLoadGeometryThreaded(g_project, \"a.nml\")", "Expected 'Engine' got 'Project'"},
        {"SceneFromNMLThreaded(ProjectSceneGetInstance(ProjectInstantiateScene(g_project, "
         "\"hud.n2d\")), \"scene.nms\")",
         "Expected 'Scene' got 'Window System'"},
        // The scene of an instance that was unloaded.
        {"local i = ProjectInstantiateScene(g_project, \"scenes/loose.nms\")\n"
         "local s = ProjectSceneGetInstance(i)\nProjectUnloadScene(g_project, i)\n"
         "SceneFromNMLThreaded(s, \"scene.nms\")",
         "Expected 'Scene' got 'Deleted native'"},
        {"local i = ProjectInstantiateScene(g_project, \"hud.n2d\")\n"
         "local s = ProjectSceneGetInstance(i)\nProjectUnloadScene(g_project, i)\n"
         "WindowSystemLoadBitmapThreaded(s, \"textures/crate.tga\")",
         "Expected 'Window System' got 'Deleted native'"},
    });
}

} // namespace
