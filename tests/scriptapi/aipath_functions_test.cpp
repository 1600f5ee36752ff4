// The AIPath family on a real scene (api.nms) with paths read from a file:
// finding, placing, positions along a path, closest points and times, and
// handles of paths whose scene went.
#include "api_scene_fixture.h"
#include "scene/aiworld.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// "bend" runs from (0,0,0) at 0 to (10,0,0) at 10 and on to (10,0,10) at
// 20; "dot" has a single node.
constexpr const char* kPaths = "<NML=1.0>\n<Scene=<Paths="
                               "<Motion=<Id=\"bend\">"
                               "<Channel=<Id=\"PositionX\"><Curve=<Knot=<Count=3><Knot=\"0:0\"><"
                               "Knot=\"10:10\"><Knot=\"20:10\">>>>"
                               "<Channel=<Id=\"PositionY\"><Curve=<Knot=<Count=1><Knot=\"0:0\">>>>"
                               "<Channel=<Id=\"PositionZ\"><Curve=<Knot=<Count=3><Knot=\"0:0\"><"
                               "Knot=\"10:0\"><Knot=\"20:10\">>>>>"
                               "<Motion=<Id=\"dot\">"
                               "<Channel=<Id=\"PositionX\"><Curve=<Knot=<Count=1><Knot=\"0:1\">>>>"
                               "<Channel=<Id=\"PositionY\"><Curve=<Knot=<Count=1><Knot=\"0:2\">>>>"
                               "<Channel=<Id=\"PositionZ\"><Curve=<Knot=<Count=1><Knot=\"0:3\">>>>>"
                               ">>";

class AIPathFunctions : public ApiFamilies {
protected:
    void SetUp() override {
        ApiFamilies::SetUp();
        Put("api_paths.nml", kPaths);
        ASSERT_EQ(Say("SceneLoadAIPath(scene, \"api_paths.nml\");"
                      "::bend <- SceneFindAIPath(scene, \"bend\");"
                      "::dot <- SceneAIPathFind(scene, \"dot\");"
                      "::nan <- 1e30 * 1e30 - 1e30 * 1e30;"
                      "::V <- function(v) { return format(\"%.2f,%.2f,%.2f,%.2f\", v.x + 0.0, "
                      "v.y + 0.0, v.z + 0.0, v.w + 0.0); };"),
                  "");
    }
};

TEST_F(AIPathFunctions, NamesAndNullPath) {
    std::vector<std::string> registered;
    for (const auto& [name, mask] : GetRegisteredScriptFunctions())
        if (name.find("AIPath") != std::string::npos && name != "AIPathIsValid")
            registered.push_back(name + mask);
    const std::vector<std::string> expected = {
        "SceneLoadAIPath.xs",     "SceneFindAIPath.xs",          "SceneAIPathFind.xs",
        "AIPathGetMotion.x",      "AIPathGetMatrix.x",           "AIPathSetMatrix.xx",
        "AIPathGetPosition.xn",   "AIPathGetClosestPosition.xx", "AIPathGetClosestPoint.xx",
        "AIPathGetClosestTime.xx"};
    EXPECT_EQ(registered, expected);
    Check({
        {"r = NullPath.type() == EngineTypePath && !ObjectIsValid(NullPath);", "true"},
        {"r = ObjectIsSame(SceneFindAIPath(scene, \"bend\"), SceneAIPathFind(scene, \"bend\"));",
         "true"},
        {"r = ObjectIsValid(SceneFindAIPath(scene, \"none\"));", "false"},
        {"AIPathGetPosition(NullPath, 0);", "raised: CObject is null"},
        {"AIPathGetClosestTime(bend, Matrix4());", "raised: Invalid instance type"},
        {"AIPathGetMatrix(scene);", "raised: Expected 'Path' got 'Scene'"},
        {"r = ObjectIsValid(AIPathGetMotion(bend)) && AIPathGetMotion(bend).type() == "
         "EngineTypeMotion;",
         "true"},
    });
}

TEST_F(AIPathFunctions, PositionsAndClosestPoints) {
    Check({
        {"r = V(AIPathGetPosition(bend, 5));", "5.00,0.00,0.00,1.00"},
        {"r = V(AIPathGetPosition(bend, 15));", "10.00,0.00,5.00,1.00"},
        {"r = V(AIPathGetPosition(bend, nan));", "0.00,0.00,0.00,1.00"},
        // A position on the second node gives that node's time.
        {"r = AIPathGetClosestTime(bend, Vector(10, 0, 0));", "10"},
        {"r = AIPathGetClosestTime(bend, Vector(12, 3, 15));", "20"},
        // Equally close to both segments: the earlier one wins.
        {"r = V(AIPathGetClosestPoint(bend, Vector(5, 0, 5)));", "5.00,0.00,0.00,1.00"},
        {"r = AIPathGetClosestTime(bend, Vector(5, 0, 5));", "5"},
        {"r = V(AIPathGetClosestPosition(bend, Vector(nan, 0, -4)));", "0.00,0.00,0.00,1.00"},
        // A single node has no segment.
        {"r = AIPathGetClosestTime(dot, Vector(1, 2, 3));", "-1"},
        {"r = V(AIPathGetClosestPoint(dot, Vector(1, 2, 3)));", "0.00,0.00,0.00,1.00"},
    });
    EXPECT_NE(log.Text().find("[!] Failed to query closest point to path.\n"), std::string::npos);
    // The path matrix places the path: a shift by 10 along x.
    Check({
        {"::m <- Matrix4(); m.SetRow(3, Vector(10, 0, 0)); AIPathSetMatrix(bend, m);"
         "AIPathSetMatrix(dot, m); r = V(AIPathGetPosition(bend, 5));",
         "15.00,0.00,0.00,1.00"},
        {"r = V(AIPathGetMatrix(bend).GetRow(3));", "10.00,0.00,0.00,1.00"},
        {"r = AIPathGetClosestTime(bend, Vector(20, 0, 0));", "10"},
        {"r = V(AIPathGetClosestPoint(bend, Vector(0, 0, 0)));", "10.00,0.00,0.00,1.00"},
        {"r = V(AIPathGetClosestPoint(dot, Vector(0, 0, 0)));", "10.00,0.00,0.00,1.00"},
    });
}

// Path and motion handles of a scene that went raise the binding error (ASan build).
TEST_F(AIPathFunctions, HandlesOfPathsWhoseSceneWent) {
    ASSERT_EQ(Say("::motion <- AIPathGetMotion(bend);"), "");
    delete scene;
    scene = nullptr;
    Check({
        {"AIPathGetPosition(bend, 1);", "raised: Expected 'Path' got 'Deleted native'"},
        {"AIPathGetClosestTime(dot, Vector());", "raised: Expected 'Path' got 'Deleted native'"},
        {"r = ObjectIsValid(motion);", "false"},
        {"SceneLoadAIPath(scene, \"api_paths.nml\");",
         "raised: Expected 'Scene' got 'Deleted native'"},
    });
}

} // namespace
