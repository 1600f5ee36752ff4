// One scene, two pictures: a flat quad with a diffuse-only graph, lit by one
// light, traced by the offline raytracer and drawn by the deferred path of
// the OpenGL renderer. Both follow the scene's light model (a ranged light
// fades linearly with distance, a spot linearly in angle across its edge),
// so they agree in region means: a light looks the same in the game and in
// a traced still.
#include "gl3_renderer.h"
#include "gl_fixture.h"

#include "../raytracer/raytracer_fixture.h"
#include "engine/shadermap.h"

#include <array>

namespace {

using gltest::kSize;

// The frame as it was about to be presented, rows from the top like the
// raytracer's picture.
class GrabbingRenderer : public nGL3Renderer {
public:
    using nGL3Renderer::nGL3Renderer;
    void ShowFrame() override {
        error = glGetError();
        grabbed = GrabDisplayToPicture(&frame) && frame.Convert(RGBA8);
        nGL3Renderer::ShowFrame();
    }
    nPicture frame;
    bool grabbed = false;
    GLenum error = GL_NO_ERROR;
};

// Mean of red, green and blue over [x0, x1) x [y0, y1), rows from the top.
std::array<double, 3> Mean(const nPicture& picture, int x0, int y0, int x1, int y1) {
    std::array<double, 3> sum{};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const rttest::Rgba p = rttest::PixelAt(picture, uint32_t(x), uint32_t(y));
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
    for (double& s : sum) s /= double((x1 - x0) * (y1 - y0));
    return sum;
}

class TracedAgainstDrawn : public rttest::RaytracerScene {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << platform::LastError();
        nItem::InstallRendererHooks();
        gltest::SearchIn({OV_SHADER_DATA_DIR});
        ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), kSize, kSize, false)) << log.Text();
        RaytracerScene::SetUp();
        scene->AttachRenderer(&renderer);
    }
    void TearDown() override {
        renderer.SetViewItem(nullptr);
        RaytracerScene::TearDown();
        materials.clear();
        renderer.Close();
        gltest::SearchIn({OV_RENDER_TEST_DATA});
    }

    // A quad of side 5 facing the camera at z = 0, its graph giving the
    // diffuse colour and the geometry's normal and nothing else.
    void Wall() {
        nMaterial* material = Material({1.0f, 1.0f, 1.0f, 1.0f});
        auto* map = new nShaderMap;
        map->SetRoot(kShaderChannelDiffuse, new nConstantShaderBlock({0.8f, 0.6f, 0.4f, 1.0f},
                                                                     int32_t(kShaderValueVec4)));
        map->SetRoot(kShaderChannelNormal, new nGeometryNormalShaderBlock());
        material->SetShaderMap(map);
        nGeometry* quad = Quad(2.5f, material);
        // The raytracer reads the mesh the renderer's set-up would free.
        quad->SetKeepMask(quad->GetKeepMask() | nGeometry::kKeepMesh | nGeometry::kKeepTopology |
                          nGeometry::kKeepUVAndColours);
        ASSERT_TRUE(quad->Setup()) << log.Text();
        Object("wall", quad, {0.0f, 0.0f, 0.0f});
    }
    // Both pictures of the scene as it is now: the drawn one in the
    // renderer's frame.
    void Pictures(nPicture* traced) {
        scene->Update(kSceneUpdateAll);
        engine.BeginDraw(true, true);
        scene->RenderSetup(kSceneRenderClear);
        scene->RenderToQueue(kSceneRenderClear);
        renderer.RenderQueue();
        engine.EndDraw(false, false, true);
        ASSERT_TRUE(renderer.grabbed);
        EXPECT_EQ(renderer.error, static_cast<GLenum>(GL_NO_ERROR));
        Tracer();
        ASSERT_TRUE(Render(traced, kSize, kSize)) << log.Text();
    }

    gltest::GLWindow gl;
    GrabbingRenderer renderer{&engine, true};
};

// Regions of the 256 x 256 frame (x0, y0, x1, y1, rows from the top). The
// camera sees 3.125 units either side of the middle at the quad (41 pixels a
// unit), so the quad spans pixels 26 to 230; the light is 3 units in front
// of its middle.
struct Region {
    const char* name;
    int x0, y0, x1, y1;
};
constexpr Region kRegions[] = {
    {"middle", 120, 120, 136, 136},
    {"1.5 units right: in a spot's edge", 181, 120, 197, 136},
    {"1.95 units up: near a spot's outer rim", 120, 40, 136, 56},
    {"the quad's corner", 32, 32, 48, 48},
    {"background", 4, 4, 20, 20},
};

// Eight-bit storage of the G-buffer and of the lit image, the raytracer's
// truncation against the renderer's rounding, and the raytracer's samples
// on pixel corners rather than centres (half a pixel of a gradient) move a
// region's mean by a few steps; a light model apart moves it by tens.
constexpr double kTolerance = 3.0;

TEST_F(TracedAgainstDrawn, LightsOnAFlatQuadAgreeInRegionMeans) {
    const struct {
        const char* name;
        int32_t type;
        float range;
        float cone, edge; // spot lights only
    } cases[] = {
        {"point with range", kLightPoint, 8.0f, 0.0f, 0.0f},
        {"point without range", kLightPoint, 0.0f, 0.0f, 0.0f},
        {"spot with range", kLightSpot, 10.0f, 0.3f, 0.3f},
        {"parallel along the view", kLightParallel, 0.0f, 0.0f, 0.0f},
    };
    Wall();
    nMLight* light = Light("light", {0.0f, 0.0f, -3.0f}, {1.0f, 0.9f, 0.7f, 1.0f}, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        light->GetLight()->SetType(c.type);
        light->GetLight()->SetRange(c.range);
        if (c.type == kLightSpot) {
            light->GetLight()->SetConeAngle(c.cone);
            light->GetLight()->SetEdgeAngle(c.edge);
        }
        light->Setup();
        nPicture traced;
        Pictures(&traced);
        const nPicture& drawn = renderer.frame;
        for (const Region& r : kRegions) {
            SCOPED_TRACE(r.name);
            const auto want = Mean(traced, r.x0, r.y0, r.x1, r.y1);
            const auto got = Mean(drawn, r.x0, r.y0, r.x1, r.y1);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], kTolerance) << "channel " << k;
        }
    }
}

} // namespace
