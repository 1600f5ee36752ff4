// The project at work: its globals, its callbacks in order, the scene
// instances and the layer stack with its busy guard.
#include "project_test_support.h"

#include "scene/scene.h"
#include "script/cobject.h"
#include "ui/scene2d.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A project script that says what it is called with.
const char* kTellingScript = R"(
class Game {
    function OnSetup(project) { print("OnSetup") }
    function OnUpdate(project) { print("OnUpdate") }
    function OnRender(project) { print("OnRender") }
    function OnRenderScene(project, scene, layer) {
        print("OnRenderScene " + ProjectLayerGetZOrder(layer))
    }
    function OnActivateScene(project, instance) {
        print("OnActivateScene was " + ProjectSceneIsActive(project, instance))
    }
    function OnClose(project) { print("OnClose") }
}
)";

using Lines = std::vector<std::string>;

class ProjectStack : public ProjectTest {
protected:
    nProjectLayer* LayerOf(nProjectSceneInstance* instance, float z) {
        return project.AddLayer(instance, z);
    }
    std::vector<float> Order() const {
        std::vector<float> z;
        for (nListNode<nProjectLayer*>* node = project.GetLayers().GetHead(); node;
             node = node->next)
            z.push_back(node->item->z_order);
        return z;
    }
};

TEST_F(ProjectStack, OpenPublishesTheGlobalsAndRunsTheIncludes) {
    const std::string include = WriteFile("print(\"include sees \" + typeof g_project)\n", "_inc.nut");
    const std::string unit =
        WriteFile("print(\"unit file\")\nclass Game { constructor() { print(\"unit\") } }\n");
    const std::string document = "<NML=1.0>\n<Environment=<ScriptUnit=<Script=\"" + unit +
                                 "\"><Class=\"Game\">><Include=<URI=\"" + include + "\">>>\n";
    ASSERT_TRUE(project.LoadFromFile(WriteFile(document, ".ngp").c_str()));
    ASSERT_TRUE(project.Open(true));
    EXPECT_EQ(Printed(), (Lines{"include sees instance", "unit file", "unit"}));
    ASSERT_TRUE(Run(R"(
s <- g_engine._SCypeof() + " " + typeof g_width + " " + g_width + "x" + g_height +
     " " + g_dt_frame + " " + g_raw_dt_frame + " " + typeof g_clock + " " + g_context_project +
     " " + SystemClockFrequency + " " + ProjectSceneTypeScene2d
)")) << log.Text();
    EXPECT_EQ(Global("s"), "CObject float 640x480 0.0166667 0.0166667 float true 10000 2");
    // Scene mode publishes the same, with g_context_project false.
    project.Close(true);
    ASSERT_TRUE(project.Open(false));
    ASSERT_TRUE(Run("s <- g_context_project + \" \" + (g_project instanceof CObject)\n"));
    EXPECT_EQ(Global("s"), "false true");
    EXPECT_FALSE(project.GetMachine().IsKilled());
}

TEST_F(ProjectStack, CallbacksRunInTheirOrderWithTheirArguments) {
    ASSERT_TRUE(Open(kTellingScript));
    EXPECT_TRUE(project.Setup());
    nProjectSceneInstance* red = project.Instantiate("scenes/red.nms");
    ASSERT_NE(red, nullptr);
    LayerOf(red, 2.0f);
    LayerOf(red, 1.0f);
    log.Clear();
    project.Evaluate(nProject::kUpdateAll);
    project.Render(0);
    project.ActivateScene(red, false);
    project.ActivateScene(red, false);
    project.Render(0);
    project.Close(true);
    EXPECT_EQ(Printed(), (Lines{"OnUpdate", "red updated", "OnRender", "OnRenderScene 2",
                                "red drawn", "OnRenderScene 1", "red drawn",
                                "OnActivateScene was true", "OnActivateScene was false", "OnRender",
                                "OnClose", "red deleted"}));
    EXPECT_FALSE(project.GetMachine().IsReady());
}

TEST_F(ProjectStack, LayersSortStablyHighestFirst) {
    ASSERT_TRUE(Open("class Game {}\n"));
    const float values[] = {1.0f, 3.0f, 2.0f, 3.0f, -1.0f, 2.0f};
    std::vector<nProjectLayer*> layers;
    for (float z : values) layers.push_back(LayerOf(nullptr, z));
    project.SortLayers();
    EXPECT_EQ(Order(), (std::vector<float>{3, 3, 2, 2, 1, -1}));
    // Equal z orders keep the order they were added in.
    EXPECT_EQ(project.GetLayers().GetHead()->item, layers[1]);
    EXPECT_EQ(project.GetLayers().GetHead()->next->item, layers[3]);
    EXPECT_EQ(project.GetLayers().GetHead()->next->next->item, layers[2]);
    // A z order that is not a number never moves anything.
    project.SortLayers();
    layers[0]->z_order = std::nanf("");
    project.SortLayers();
    EXPECT_TRUE(std::isnan(project.GetLayers().GetTail()->prev->item->z_order));
}

TEST_F(ProjectStack, TheFirstDrawnLayerClearsWithItsBackground) {
    ASSERT_TRUE(Open("class Game {}\n"));
    nProjectSceneInstance* red = project.Instantiate("scenes/red.nms");
    nProjectSceneInstance* blue = project.Instantiate("scenes/blue.nms");
    ASSERT_TRUE(red && blue);
    LayerOf(red, 1.0f);
    LayerOf(blue, 5.0f);
    LayerOf(red, 3.0f);
    renderer.clears.clear();
    project.Render(0);
    ASSERT_EQ(renderer.clears.size(), 3u);
    EXPECT_FALSE(renderer.clears[0].depth_only);
    EXPECT_EQ(renderer.clears[0].b, 1.0f); // blue is highest
    EXPECT_TRUE(renderer.clears[1].depth_only);
    EXPECT_TRUE(renderer.clears[2].depth_only);
    EXPECT_EQ(renderer.Count("RenderQueue"), 3);
    // An inactive instance is not drawn and does not take the first clear.
    project.ActivateScene(blue, false);
    renderer.clears.clear();
    project.Render(0);
    ASSERT_EQ(renderer.clears.size(), 2u);
    EXPECT_EQ(renderer.clears[0].r, 1.0f);
    EXPECT_FALSE(renderer.clears[0].depth_only);
}

TEST_F(ProjectStack, APathIsInstantiatedOnce) {
    ASSERT_TRUE(Open("class Game {}\n"));
    nProjectSceneInstance* first = project.Instantiate("scenes/red.nms");
    log.Clear();
    EXPECT_EQ(project.Instantiate("scenes/red.nms"), first);
    EXPECT_EQ(log.Count("[H] Parsing metascene 'scenes/red.nms'\n"), 0);
    EXPECT_EQ(project.FindScene("scenes/red.nms"), first);
    EXPECT_EQ(project.GetInstances().GetCount(), 1u);
    ASSERT_TRUE(Run("a <- ProjectInstantiateScene(g_project, \"scenes/red.nms\")\n"
                    "b <- ProjectFindScene(g_project, \"scenes/red.nms\")\n"
                    "s <- ProjectSceneGetType(a) + \" \" + (ProjectSceneGetInstance(b) instanceof CObject)\n"));
    EXPECT_EQ(Global("s"), "1 true");
}

TEST_F(ProjectStack, DocumentsThatHoldNoSceneGiveNoInstance) {
    ASSERT_TRUE(Open("class Game {}\n"));
    nProjectSceneInstance* red = project.Instantiate("scenes/red.nms");
    const struct {
        const char* path;
        const char* line;
    } cases[] = {
        {"scenes/missing.nms", "[!] Could not instantiate scene 'scenes/missing.nms', file not found.\n"},
        // There, but it does not parse: no missing file.
        {"scenes/cut_short.nms",
         "[!] Could not instantiate scene 'scenes/cut_short.nms', it does not load.\n"},
        {"scenes/not_a_scene.nms", nullptr},
        // A Scene tag that is not the first root: the load reads the first
        // root and fails; no instance is left behind, however often asked.
        {"scenes/second_root.nms",
         "[!] Could not instantiate scene 'scenes/second_root.nms', it does not load.\n"},
        {"scenes/second_root.nms",
         "[!] Could not instantiate scene 'scenes/second_root.nms', it does not load.\n"},
    };
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_EQ(project.Instantiate(c.path), nullptr) << c.path;
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
        }
        if (std::string(c.path) != "scenes/missing.nms") {
            EXPECT_EQ(log.Text().find("file not found"), std::string::npos) << log.Text();
        }
        EXPECT_EQ(project.GetInstances().GetCount(), 1u);
    }
    EXPECT_EQ(project.FindScene("scenes/red.nms"), red);
    EXPECT_NE(project.Instantiate("scenes/blue.nms"), nullptr);
}

TEST_F(ProjectStack, UnloadTakesTheLayersFirstAndWarnsTheSecondTime) {
    ASSERT_TRUE(Open("class Game {}\n"));
    nProjectSceneInstance* red = project.Instantiate("scenes/red.nms");
    nProjectSceneInstance* blue = project.Instantiate("scenes/blue.nms");
    LayerOf(red, 1.0f);
    LayerOf(blue, 2.0f);
    LayerOf(red, 3.0f);
    ASSERT_TRUE(Run("kept <- ProjectFindScene(g_project, \"scenes/red.nms\")\n"
                    "layers <- ProjectGetSceneLayerList(g_project, kept).len()\n"));
    nScriptArgument count;
    int32_t layers = 0;
    ASSERT_TRUE(project.GetMachine().GetVariable("layers", count, nullptr));
    count.GetValue().GetInt(&layers);
    EXPECT_EQ(layers, 2);
    log.Clear();
    project.Unload(red);
    EXPECT_EQ(Printed(), Lines{"red deleted"});
    EXPECT_EQ(project.GetLayers().GetCount(), 1u);
    EXPECT_EQ(project.GetInstances().GetCount(), 1u);
    // The script's handle does not dangle.
    EXPECT_FALSE(Run("ProjectSceneGetType(kept)\n"));
    EXPECT_TRUE(log.Has("[|] Exception: Expected 'Project Scene' got 'Deleted native'\n"))
        << log.Text();
    // Unloading what is gone.
    log.Clear();
    nProjectSceneInstance stranger;
    project.Unload(&stranger);
    EXPECT_TRUE(log.Has("[*] Trying to unload an invalid scene instance.\n"));
    project.Unload(nullptr);
    EXPECT_EQ(project.GetInstances().GetCount(), 1u);
}

TEST_F(ProjectStack, UnloadingFromOnRenderSceneWaitsForTheWalk) {
    ASSERT_TRUE(Open(R"(
class Game {
    function OnRenderScene(project, scene, layer) {
        local instance = ProjectLayerGetScene(layer)
        print("drawing " + ProjectLayerGetZOrder(layer))
        if (ProjectLayerGetZOrder(layer) == 3) {
            ProjectUnloadScene(project, instance)
            ProjectUnloadScene(project, ProjectFindScene(project, "scenes/blue.nms"))
        }
    }
}
)"));
    nProjectSceneInstance* red = project.Instantiate("scenes/red.nms");
    nProjectSceneInstance* blue = project.Instantiate("scenes/blue.nms");
    LayerOf(red, 3.0f);
    LayerOf(blue, 2.0f);
    LayerOf(red, 1.0f);
    LayerOf(nullptr, 0.5f);
    log.Clear();
    renderer.clears.clear();
    project.Render(0);
    // The first layer unloaded both instances while the walk held it: it
    // goes on to the end, drawing nothing more.
    EXPECT_EQ(Printed(), (Lines{"drawing 3", "red deleted", "blue deleted"}));
    EXPECT_TRUE(renderer.clears.empty());
    EXPECT_EQ(project.GetInstances().GetCount(), 0u);
    ASSERT_EQ(project.GetLayers().GetCount(), 1u);
    EXPECT_EQ(project.GetLayers().GetHead()->item->instance, nullptr);
    EXPECT_FALSE(project.GetMachine().IsKilled());
    project.Render(0);
}

TEST_F(ProjectStack, TheBusyGuardRefusesWhatScenesAskWhileDrawn) {
    ASSERT_TRUE(Open(R"(
class Game {
    function OnRenderScene(project, scene, layer) {
        local instance = ProjectInstantiateScene(project, "scenes/red.nms")
        print("project got " + ProjectSceneGetType(instance))
    }
}
)"));
    nProjectSceneInstance* busy = project.Instantiate("scenes/busy.nms");
    ASSERT_NE(busy, nullptr);
    LayerOf(busy, 1.0f);
    log.Clear();
    project.Render(0);
    EXPECT_EQ(Printed(), (Lines{"red set up", "project got 1", "busy got CObject is null"}));
    EXPECT_TRUE(log.Has("[!] Cannot call 'nProject::Instantiate' while rendering or evaluating "
                        "the project scene stack.\n"));
    EXPECT_FALSE(project.GetMachine().IsKilled());
    EXPECT_FALSE(project.IsBusy());
}

// The project script may draw frames of its own from its render callbacks
// (a loading screen), each a whole render without the scenes' scripts; a
// script that asks again at every level is stopped at the bound.
TEST_F(ProjectStack, RendersAskedForFromTheProjectScriptNestUpToTheBound) {
    ASSERT_TRUE(Open(R"(
depth <- 0
class Game {
    function OnRender(project) {
        ::depth++
        print("render " + ::depth)
        if (::depth < ::wanted) ProjectRender(project)
        ::depth--
    }
}
)"));
    LayerOf(project.Instantiate("scenes/red.nms"), 1.0f);
    const struct {
        int wanted;
        int renders;
    } cases[] = {{1, 1}, {3, 3}, {1000, nProject::kMaxRenderDepth}};
    const std::string refused = "[!] Cannot call 'nProject::Render' inside " +
                                std::to_string(nProject::kMaxRenderDepth) +
                                " nested renders.\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        ASSERT_TRUE(Run("wanted <- " + std::to_string(c.wanted) + "\n"));
        log.Clear();
        renderer.nRecordingRenderer::Clear();
        project.Render(0);
        Lines expected;
        for (int i = 1; i <= c.renders; ++i) expected.push_back("render " + std::to_string(i));
        // Only the outermost render runs the scene's scripts.
        expected.push_back("red drawn");
        EXPECT_EQ(Printed(), expected);
        EXPECT_EQ(renderer.Count("RenderQueue"), c.renders);
        // Each nested render ended its frame, the refused one too.
        const int asked = std::min(c.wanted - 1, nProject::kMaxRenderDepth);
        EXPECT_EQ(renderer.Count("ShowFrame"), asked);
        EXPECT_EQ(log.Count(refused), c.wanted > nProject::kMaxRenderDepth ? 1 : 0) << log.Text();
        EXPECT_FALSE(project.GetMachine().IsKilled());
    }
    // Scenes' callbacks while they are drawn are still refused.
    EXPECT_FALSE(project.IsBusy());
}

// A render from OnRenderScene nests in the walk of the layers: the layers
// unloaded inside it stay listed until the outer walk is over, which draws
// nothing more of them.
TEST_F(ProjectStack, ARenderNestedInTheLayerWalkLeavesUnloadedLayersToIt) {
    ASSERT_TRUE(Open(R"(
nested <- false
done <- false
class Game {
    function OnRender(project) {
        if (!::nested) return
        print("nested render")
        ProjectUnloadScene(project, ProjectFindScene(project, "scenes/red.nms"))
    }
    function OnRenderScene(project, scene, layer) {
        print("drawing " + ProjectLayerGetZOrder(layer))
        if (::done) return
        ::done = ::nested = true
        ProjectRender(project)
        ::nested = false
    }
}
)"));
    nProjectSceneInstance* red = project.Instantiate("scenes/red.nms");
    nProjectSceneInstance* blue = project.Instantiate("scenes/blue.nms");
    LayerOf(red, 3.0f);
    LayerOf(blue, 2.0f);
    LayerOf(red, 1.0f);
    log.Clear();
    project.Render(0);
    EXPECT_EQ(Printed(), (Lines{"drawing 3", "nested render", "red deleted", "drawing 2",
                                "blue drawn"}));
    EXPECT_EQ(project.GetLayers().GetCount(), 1u);
    EXPECT_EQ(project.GetInstances().GetCount(), 1u);
    EXPECT_FALSE(project.GetMachine().IsKilled());
}

// A callback that adds a layer each time it is called would otherwise make
// the walk of the layers endless.
TEST_F(ProjectStack, LayersAddedWhileTheStackIsDrawnAreDrawnFromTheNextFrame) {
    ASSERT_TRUE(Open(R"(
drawn <- 0
class Game {
    function OnRenderScene(project, scene, layer) {
        if (++::drawn < 1000) ProjectAddLayer(project, ProjectLayerGetScene(layer), 0)
    }
}
)"));
    LayerOf(project.Instantiate("scenes/red.nms"), 1.0f);
    project.Render(0);
    ASSERT_TRUE(Run("s <- \"\" + drawn\n"));
    EXPECT_EQ(Global("s"), "1");
    project.Render(0);
    ASSERT_TRUE(Run("s <- \"\" + drawn\n"));
    EXPECT_EQ(Global("s"), "3");
    EXPECT_EQ(project.GetLayers().GetCount(), 4u);
}

TEST_F(ProjectStack, AScenePathIsNotInstantiatedFromItsOwnSetUp) {
    ASSERT_TRUE(Open("class Game {}\n"));
    nProjectSceneInstance* self = project.Instantiate("scenes/self.nms");
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(Printed(), Lines{"self got CObject is null"});
    EXPECT_TRUE(log.Has("[!] Could not instantiate scene 'scenes/self.nms' while the project is "
                        "closing or loading it.\n"));
    EXPECT_EQ(project.GetInstances().GetCount(), 1u);
}

TEST_F(ProjectStack, ActivationCallbackMayUnloadItsInstance) {
    ASSERT_TRUE(Open(R"(
class Game {
    function OnActivateScene(project, instance) { ProjectUnloadScene(project, instance) }
}
)"));
    nProjectSceneInstance* red = project.Instantiate("scenes/red.nms");
    project.ActivateScene(red, false);
    EXPECT_EQ(project.GetInstances().GetCount(), 0u);
    EXPECT_FALSE(project.GetMachine().IsKilled());
}

TEST_F(ProjectStack, ATwoDimensionalSceneIsAnInstanceToo) {
    ASSERT_TRUE(Open("class Game {}\n"));
    nProjectSceneInstance* hud = project.Instantiate("hud.n2d");
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->kind, kProjectScene2D);
    EXPECT_EQ(project.FindScene("hud.n2d"), hud);
    LayerOf(hud, 1.0f);
    log.Clear();
    project.Evaluate(nProject::kUpdateAll);
    EXPECT_TRUE(Printed().empty());
    project.Render(0);
    project.Render(nProject::kRenderSkipScripts);
    EXPECT_EQ(Printed(), Lines{"hud updated"});
    ASSERT_TRUE(Run("kept <- ProjectSceneGetInstance(ProjectFindScene(g_project, \"hud.n2d\"))\n"
                    "s <- kept._SCypeof()\n"));
    EXPECT_EQ(Global("s"), "CObject");
    // Its handles are retagged when the instance goes.
    project.Unload(hud);
    HSQUIRRELVM v = project.GetMachine().GetInterpreter();
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, "kept", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    int32_t type = -1;
    EXPECT_TRUE(GetCObjectType(v, -1, &type));
    EXPECT_EQ(type, kObjectTypeDeleted);
    sq_settop(v, top);
}

TEST_F(ProjectStack, ScriptsReachTheInstancesOfTheScenesScripts) {
    ASSERT_TRUE(Open("class Game { function OnSetup(p) {} }\n"));
    project.Instantiate("scenes/red.nms");
    project.Instantiate("hud.n2d");
    ASSERT_TRUE(Run(R"(
local red = ProjectFindScene(g_project, "scenes/red.nms")
local hud = ProjectFindScene(g_project, "hud.n2d")
s <- (ProjectSceneGetScriptInstance(red) instanceof Red) + " " +
     (ProjectSceneGetScriptInstanceFromClass(red, "Red") instanceof Red) + " " +
     (ProjectSceneGetScriptInstance(hud) instanceof Hud) + " " +
     (ProjectSceneGetScriptInstanceFromClass(hud, "Whatever") instanceof Hud) + " " +
     (ProjectGetScriptInstance(g_project) instanceof Game)
try { ProjectSceneGetScriptInstanceFromClass(red, "Blue") } catch (e) { s += " " + e }
)")) << log.Text();
    EXPECT_EQ(Global("s"), "true true true true true Script unit not found");
    // A scene without units.
    nProjectSceneInstance* bare = project.Instantiate("scenes/busy.nms");
    ASSERT_NE(bare, nullptr);
    bare->GetScene3D()->ClearScripts();
    EXPECT_FALSE(Run("ProjectSceneGetScriptInstance(ProjectFindScene(g_project, \"scenes/busy.nms\"))\n"));
    EXPECT_TRUE(log.Has("[|] Exception: No script unit\n")) << log.Text();
}

// A scene a script makes for itself is no instance of the project: it goes
// when the script lets go of it.
TEST_F(ProjectStack, ScenesAScriptMakesGoWithItsHandle) {
    ASSERT_TRUE(Open("class Game {}\n"));
    ASSERT_TRUE(Run("made3d <- ProjectNewScene3D(g_project)\nmade2d <- ProjectNewScene2D(g_project)\n"
                    "s <- made3d._SCypeof() + \" \" + made2d._SCypeof()\n"));
    EXPECT_EQ(Global("s"), "CObject CObject");
    HSQUIRRELVM v = project.GetMachine().GetInterpreter();
    const auto held = [v](const char* name, int32_t type) {
        void* pointer = nullptr;
        const SQInteger top = sq_gettop(v);
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        if (SQ_SUCCEEDED(sq_get(v, -2))) GetCObject(v, -1, &pointer, type);
        sq_settop(v, top);
        return pointer;
    };
    nWeakPtr<nScene> scene(static_cast<nScene*>(held("made3d", kObjectTypeScene)));
    nWeakPtr<nScene2D> scene2d(static_cast<nScene2D*>(held("made2d", kObjectTypeWindowSystem)));
    ASSERT_NE(scene.Get(), nullptr);
    ASSERT_NE(scene2d.Get(), nullptr);
    EXPECT_EQ(project.GetInstances().GetCount(), 0u);
    ASSERT_TRUE(Run("made3d <- null\nmade2d <- null\n"));
    EXPECT_EQ(scene.Get(), nullptr);
    EXPECT_EQ(scene2d.Get(), nullptr);
}

TEST_F(ProjectStack, CloseEndsEverythingAndCanBeRepeated) {
    ASSERT_TRUE(Open(kTellingScript));
    project.Instantiate("scenes/red.nms");
    LayerOf(project.Instantiate("scenes/blue.nms"), 1.0f);
    project.RequestEnd();
    project.Close(true);
    EXPECT_FALSE(project.IsEndRequested());
    EXPECT_EQ(project.GetInstances().GetCount(), 0u);
    EXPECT_EQ(project.GetLayers().GetCount(), 0u);
    EXPECT_TRUE(project.GetScriptPath().IsEmpty());
    log.Clear();
    project.Close(true);
    project.Close(false);
    EXPECT_TRUE(Printed().empty());
}

} // namespace
