// The project report drawn over the frame: lines, shadows, colours and
// columns.
#include "project_test_support.h"

#include <string>

namespace {

class ProjectReport : public ProjectTest {
protected:
    // The texts drawn in their own colour (every second write; the one
    // before is its shadow).
    std::vector<nProjectRenderer::Text> Lines() const {
        std::vector<nProjectRenderer::Text> out;
        for (size_t i = 1; i < renderer.texts.size(); i += 2) out.push_back(renderer.texts[i]);
        return out;
    }
};

TEST_F(ProjectReport, NothingIsDrawnWithoutTheFont) {
    ASSERT_TRUE(Open("class Game {}\n"));
    project.AddLayer(nullptr, 1.0f);
    project.DrawReport();
    EXPECT_TRUE(renderer.texts.empty());
    EXPECT_FALSE(project.LoadReportFont("fonts/missing.nml", "fonts/missing"));
    project.DrawReport();
    EXPECT_TRUE(renderer.texts.empty());
}

TEST_F(ProjectReport, ListsTheStackAndTheActiveInstances) {
    ASSERT_TRUE(Open("class Game {}\n"));
    ASSERT_TRUE(project.LoadReportFont("fonts/report.nml", "fonts/report"));
    nProjectSceneInstance* red = project.Instantiate("scenes/red.nms");
    nProjectSceneInstance* blue = project.Instantiate("scenes/blue.nms");
    nProjectSceneInstance* hud = project.Instantiate("hud.n2d");
    ASSERT_TRUE(red && blue && hud);
    project.ActivateScene(blue, false);
    project.AddLayer(red, 2.0f);
    project.AddLayer(nullptr, 1.0f);
    project.AddLayer(hud, 3.0f);
    project.SortLayers();
    project.DrawReport();

    // Each line first in black one pixel right and down.
    ASSERT_GE(renderer.texts.size(), 2u);
    EXPECT_EQ(renderer.texts[0].text, renderer.texts[1].text);
    EXPECT_FLOAT_EQ(renderer.texts[0].x, 0.025f + 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(renderer.texts[0].y, 0.05f + 1.0f / 480.0f);
    EXPECT_EQ(renderer.texts[0].colour.x, 0.0f);

    const auto lines = Lines();
    const struct {
        const char* text;
        float x, y;
        float red;
    } expected[] = {
        {"Perf. = ", 0.025f, 0.05f, 1.0f},
        {"Scene list (3 instantiated, 2 active):", 0.025f, 0.074f, 0.75f},
        {"Layer stack:", 0.025f, 0.122f, 1.0f},
        // From the tail: lowest z first.
        {"  -> No Instance", 0.025f, 0.146f, 0.75f},
        {"  -> scenes/red.nms", 0.025f, 0.17f, 0.75f},
        {"  -> hud.n2d", 0.025f, 0.194f, 0.75f},
        // One line's space, then the active instances indented.
        {"Scene instance 'scenes/red.nms':", 0.05f, 0.242f, 1.0f},
        // A 3D scene's own profiler lines, at its line spacing and without
        // its frame-rate line; the next section starts below them.
        {"Scene:", 0.075f, 0.29f, 0.0f},  // no colour of its own: the renderer's
        {"Evaluate = ", 0.075f, 0.332f, 1.0f},
        {"  -> Item = ", 0.075f, 0.353f, 1.0f},
        {"Script = ", 0.075f, 0.374f, 1.0f},
        {"Physic = ", 0.075f, 0.395f, 0.75f},
        {"Send to render = ", 0.075f, 0.416f, 0.75f},
        {"User interface = ", 0.075f, 0.437f, 0.5f},
        {"Scene instance 'hud.n2d':", 0.05f, 0.479f, 1.0f},
        {"Window count = 1", 0.075f, 0.527f, 1.0f},
    };
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text.rfind(expected[i].text, 0), 0u) << lines[i].text;
        EXPECT_NEAR(lines[i].x, expected[i].x, 1e-5f) << lines[i].text;
        EXPECT_NEAR(lines[i].y, expected[i].y, 1e-5f) << lines[i].text;
        EXPECT_EQ(lines[i].colour.x, expected[i].red) << lines[i].text;
    }
}

TEST_F(ProjectReport, LongStacksContinueInASecondColumn) {
    ASSERT_TRUE(Open("class Game {}\n"));
    ASSERT_TRUE(project.LoadReportFont("fonts/report.nml", "fonts/report"));
    for (int i = 0; i < 40; ++i) project.AddLayer(nullptr, static_cast<float>(i));
    project.DrawReport();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u + 40u);
    // Layer lines are lines 3 to 42; the 35th goes to the second column.
    EXPECT_NEAR(lines[3 + 33].x, 0.025f, 1e-5f);
    EXPECT_NEAR(lines[3 + 33].y, 0.146f + 33 * 0.024f, 1e-4f);
    EXPECT_NEAR(lines[3 + 34].x, 0.525f, 1e-5f);
    EXPECT_NEAR(lines[3 + 34].y, 0.05f, 1e-5f);
    EXPECT_NEAR(lines[3 + 39].y, 0.05f + 5 * 0.024f, 1e-4f);
}

} // namespace
