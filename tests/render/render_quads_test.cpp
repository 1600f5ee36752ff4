// The screen quads and light volumes the screen passes draw: what they
// cover, what they leave in the matrix state, and when a camera counts as
// inside a light's volume.
#include "gl3_renderer.h"
#include "gl_fixture.h"

#include "../support/log_capture.h"
#include "engine/vantor.h"
#include "scene/camera.h"
#include "scene/light.h"

#include <cstring>

namespace {

class RenderQuads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << platform::LastError();
        renderer.SetSystemWord(kSystemDisableShader);
        ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false))
            << log.Text();
        nItem::InstallRendererHooks();
    }
    void TearDown() override { renderer.SetViewItem(nullptr); }
    void Clear(float depth) {
        renderer.ClearTarget(0.0f, 0.0f, 0.0f, 1.0f, depth, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // A camera at z = -distance looking along +z at the origin.
    void LookFrom(float distance, float near_distance = nCamera::kDefaultNear) {
        camera.SetNear(near_distance);
        camera.SetMatrix(nMatrix4::FromTranslation(0.0f, 0.0f, -distance), false, false);
        camera.Update();
        renderer.SetViewItem(&camera);
        renderer.ApplyView();
    }
    static bool White(gltest::Pixel p) { return p.r == 255 && p.g == 255 && p.b == 255; }

    nLogCapture log;
    gltest::GLWindow gl;
    nVantor engine;
    nGL3Renderer renderer{&engine, false};
    nCamera camera{&engine};
};

TEST_F(RenderQuads, FullScreenQuadCoversItsExtentWithoutTouchingDepth) {
    const struct {
        float x, y;
        int right, top; // first pixel column and row left black
    } cases[] = {{1.0f, 1.0f, 256, 256}, {0.5f, 0.5f, 128, 128}, {0.25f, 1.0f, 64, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        Clear(1.0f);
        renderer.DrawFullScreenQuad(false, 1.0f, 1.0f, c.x, c.y);
        const int probes[] = {0, 63, 64, 127, 128, 255};
        for (int px : probes)
            for (int py : probes) {
                const bool inside = px < c.right && py < c.top;
                EXPECT_EQ(White(gltest::ReadPixel(px, py)), inside) << px << ", " << py;
            }
        float depth = 0.0f;
        glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        EXPECT_EQ(depth, 1.0f);
        EXPECT_NO_GL_ERROR();
    }
}

// The quad leaves GL in projection mode; the cache must know, or the next
// model matrix overwrites the projection.
TEST_F(RenderQuads, FullScreenQuadLeavesProjectionModeInTheCache) {
    LookFrom(10.0f);
    float projection[16], after[16], model_view[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    renderer.SetModelMatrix(nMatrix4::FromTranslation(5.0f, 6.0f, 7.0f));
    renderer.DrawFullScreenQuad(true, 1.0f, 1.0f, 1.0f, 1.0f);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_PROJECTION);
    EXPECT_EQ(renderer.GetMatrixMode(), static_cast<uint32_t>(GL_PROJECTION));
    glGetFloatv(GL_MODELVIEW_MATRIX, model_view);
    EXPECT_EQ(std::memcmp(model_view, nMatrix4().m, sizeof model_view), 0);

    renderer.SetModelMatrix(nMatrix4::FromTranslation(1.0f, 2.0f, 3.0f));
    glGetFloatv(GL_PROJECTION_MATRIX, after);
    EXPECT_EQ(std::memcmp(projection, after, sizeof after), 0);
    glGetFloatv(GL_MODELVIEW_MATRIX, model_view);
    // The camera sits at z = -10: the model's (1, 2, 3) is (1, 2, 13) in view.
    EXPECT_FLOAT_EQ(model_view[12], 1.0f);
    EXPECT_FLOAT_EQ(model_view[13], 2.0f);
    EXPECT_FLOAT_EQ(model_view[14], 13.0f);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderQuads, NearPlaneQuadCoversTheViewAndRestoresTheModelView) {
    renderer.DrawNearPlaneQuad(false, 1.0f, 1.0f); // no camera: nothing
    EXPECT_NO_GL_ERROR();
    for (float near_distance : {0.1f, 2.0f}) {
        SCOPED_TRACE(near_distance);
        LookFrom(10.0f, near_distance);
        renderer.SetModelMatrix(nMatrix4::FromTranslation(0.0f, 0.0f, 1.0f));
        float before[16], after[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, before);
        Clear(1.0f);
        renderer.DrawNearPlaneQuad(true, 1.0f, 1.0f);
        for (int p : {0, 128, 255}) EXPECT_TRUE(White(gltest::ReadPixel(p, p))) << p;
        glGetFloatv(GL_MODELVIEW_MATRIX, after);
        EXPECT_EQ(std::memcmp(before, after, sizeof after), 0);
        EXPECT_NO_GL_ERROR();
    }
}

TEST_F(RenderQuads, CameraInsideOrOutsideTheLightVolumes) {
    // The 45-degree mesh encloses the sphere of the range plus one half.
    EXPECT_NEAR(nGL3Renderer::PointVolumeRadius(9.5f), 11.077f, 0.001f);
    const nVector light(1.0f, 2.0f, 3.0f);
    const struct {
        float distance;
        bool inside;
    } points[] = {{0.0f, true}, {9.0f, true}, {10.00004f, true}, {10.0001f, false}, {50.0f, false}};
    for (const auto& p : points)
        EXPECT_EQ(nGL3Renderer::IsInsidePointVolume(10.0f, light, nVector(1.0f, 2.0f + p.distance, 3.0f)),
                  p.inside)
            << p.distance;

    // A cube of side 2 about the origin, planes facing out.
    nFrustum cube{};
    const nVector normals[6] = {{0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int i = 0; i < 6; ++i) {
        cube.planes[i].normal = normals[i];
        cube.planes[i].distance = -1.0f;
    }
    const struct {
        nVector camera;
        bool inside;
    } spots[] = {{{0, 0, 0}, true},    {{1.4f, 0, 0}, true},  {{0, -1.4f, 0}, true},
                 {{1.6f, 0, 0}, false}, {{0, 0, 1.6f}, false}, {{0, 0, -5}, false}};
    for (const auto& s : spots)
        EXPECT_EQ(nGL3Renderer::IsInsideSpotVolume(cube, s.camera), s.inside)
            << s.camera.x << ", " << s.camera.y << ", " << s.camera.z;
}

// Seen from outside the sphere hides behind nearer depth; seen from inside
// its far side shows where the depth buffer holds something nearer.
TEST_F(RenderQuads, PointVolumeDrawsFromOutsideAndInside) {
    nLight light(&engine);
    light.SetType(kLightPoint);
    light.SetVolumeRange(4.5f); // mesh radius about 5.5
    light.Update();
    const struct {
        const char* name;
        float distance, clear_depth;
        bool centre, corner;
    } cases[] = {
        {"outside, empty depth", 30.0f, 1.0f, true, false},
        {"outside, nearer depth", 30.0f, 0.0f, false, false},
        {"inside, nearer depth", 1.0f, 0.0f, true, true},
        {"inside, empty depth", 1.0f, 1.0f, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LookFrom(c.distance);
        Clear(c.clear_depth);
        renderer.DrawLightVolume(&light);
        EXPECT_EQ(White(gltest::ReadPixel(128, 128)), c.centre);
        EXPECT_EQ(White(gltest::ReadPixel(2, 2)), c.corner);
        GLint func = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &func);
        EXPECT_EQ(func, GL_LEQUAL) << "the attribute group is popped";
        EXPECT_NO_GL_ERROR();
    }
}

} // namespace
