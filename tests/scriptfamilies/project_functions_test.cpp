// The Project family's answers to hostile arguments and missing parts: a
// project without a script instance, z orders and offsets that are not
// numbers, the 2D offset on a stack that also shows a 3D scene.
#include "families_test_support.h"

#include "ui/scene2d.h"

#include <cmath>
#include <string>

namespace {

class ProjectFunctions : public FamiliesTest {};

TEST_F(ProjectFunctions, AProjectWithoutAScriptInstanceRaises) {
    Script("s <- (ProjectGetScriptInstance(g_project) instanceof Game) + \"\"\n");
    EXPECT_EQ(Global("s"), "true");
    // In scene mode the project has no script: scene scripts asking for
    // its instance get the error.
    project.Close(true);
    ASSERT_TRUE(project.Open(false));
    ASSERT_FALSE(project.GetMachine().IsKilled());
    EXPECT_EQ(Raised("ProjectGetScriptInstance(g_project)"), "No script unit");
}

TEST_F(ProjectFunctions, ZOrdersThatAreNoNumbersCountAsZero) {
    nProjectSceneInstance* hud = project.Instantiate("hud.n2d");
    ASSERT_NE(hud, nullptr);
    log.Clear();
    Script(R"(
local hud = ProjectFindScene(g_project, "hud.n2d")
local nan = sqrt(-1.0)
local added = ProjectAddLayer(g_project, hud, nan)
local set = ProjectAddLayer(g_project, hud, 4.0)
ProjectLayerSetZOrder(set, nan)
local top = ProjectAddLayer(g_project, hud, 1e39 * 1e39)
s <- ProjectLayerGetZOrder(added) + " " + ProjectLayerGetZOrder(set) + " " +
     (ProjectLayerGetZOrder(top) > 1e30)
)");
    EXPECT_EQ(Global("s"), "0 0 true");
    EXPECT_EQ(log.Count("[*] Z order is not a number, using 0.\n"), 2);
    project.SortLayers();
    EXPECT_GT(project.GetLayers().GetHead()->item->z_order, 1e30f);
}

// Every layer of a 2D scene gets the offset in its view matrix; layers of
// 3D scenes have none and are left alone; offsets that are no finite
// numbers count as 0.
TEST_F(ProjectFunctions, TwoDimensionalLayerOffsets) {
    nProjectSceneInstance* hud = project.Instantiate("hud.n2d");
    nProjectSceneInstance* stage = project.Instantiate("scenes/loose.nms");
    ASSERT_TRUE(hud && stage);
    project.AddLayer(stage, 1.0f);
    project.AddLayer(hud, 2.0f);
    nScene2D* scene = hud->GetScene2D();
    Script("ProjectSetAll2DLayerOffset(g_project, 64, -96.0)\n");
    const nMatrix3& view = scene->GetScreenMatrix();
    EXPECT_FLOAT_EQ(view.m[2], 64.0f / scene->GetInternalWidth());
    EXPECT_FLOAT_EQ(view.m[5], -96.0f / scene->GetInternalHeight());
    EXPECT_EQ(view.m[0], 1.0f);
    EXPECT_EQ(view.m[4], 1.0f);
    log.Clear();
    Script("ProjectSetAll2DLayerOffset(g_project, sqrt(-1.0), 1e39 * 1e39)\n");
    EXPECT_EQ(scene->GetScreenMatrix().m[2], 0.0f);
    EXPECT_EQ(scene->GetScreenMatrix().m[5], 0.0f);
    EXPECT_EQ(log.Count("[*] Layer offset is not a number, using 0.\n"), 2);
    project.Render(0);
    EXPECT_FALSE(project.GetMachine().IsKilled());
}

} // namespace
