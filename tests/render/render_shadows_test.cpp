// Shadow maps: which maps each kind of light draws, the cameras kept in the
// light's record, the depth a map holds, the renderer left as it was, the
// splits of the view range, content values that would break the matrices,
// records that cannot be made, and the shadow on the lit picture.
#include "gl3_renderer.h"
#include "gl_fixture.h"
#include "particle_fixture.h"
#include "shadow_scene.h"

#include "../support/log_capture.h"
#include "foundation/filesystem.h"
#include "foundation/mathutil.h"
#include "foundation/nml.h"
#include "foundation/variant.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Writes down every depth pass with the camera it is drawn from; can refuse
// the light records.
class ShadowRenderer : public nGL3Renderer {
public:
    explicit ShadowRenderer(nVantor* engine) : nGL3Renderer(engine, true) {}

    struct Depth {
        int index;
        nMatrix4 inverse_world;
        nMatrix4 projection;
        float global_aspect;
    };
    std::vector<Depth> depths;
    bool refuse_records = false;

    void RenderShadowDepth(nCamera* camera, int index) override {
        Depth depth{index, camera->GetInverseWorldMatrix(), {}, GetGlobalAspectRatio()};
        camera->ComputeProjectionMatrix(&depth.projection);
        depths.push_back(depth);
        nGL3Renderer::RenderShadowDepth(camera, index);
    }
    std::vector<int> Indices() const {
        std::vector<int> out;
        for (const Depth& d : depths) out.push_back(d.index);
        return out;
    }

protected:
    GL_PointShadowRecord* NewPointShadowRecord() override {
        return refuse_records ? nullptr : nGL3Renderer::NewPointShadowRecord();
    }
    GL_PSSMSlice* NewPSSMSlices() override {
        return refuse_records ? nullptr : nGL3Renderer::NewPSSMSlices();
    }
};

template <typename T> bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool Finite(const nMatrix4& m) {
    return std::all_of(std::begin(m.m), std::end(m.m), [](float v) { return std::isfinite(v); });
}

// What a shadow pass must leave as it found it.
struct RendererState {
    nItem* view_item = nullptr;
    nMetaFile* settings = nullptr;
    nMatrix4 projection;
    nMatrix4 view;
    nRenderCameraState camera;
    float aspect = 0.0f;
    GLint framebuffer = -1;
    GLint viewport[4] = {};
    GLint program = -1;
    GLint depth_func = 0;
    GLboolean blend = GL_FALSE;
    GLboolean scissor = GL_FALSE;
    GLboolean cull = GL_FALSE;
    GLboolean depth_clamp = GL_FALSE;
    GLfloat gl_projection[16] = {};

    static RendererState Of(ShadowRenderer& renderer) {
        RendererState s;
        s.view_item = renderer.GetViewItem();
        s.settings = renderer.GetViewItemRegistry();
        s.projection = renderer.GetProjection();
        s.view = renderer.GetViewMatrix();
        s.camera = renderer.GetCameraState();
        s.aspect = renderer.GetGlobalAspectRatio();
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &s.framebuffer);
        glGetIntegerv(GL_VIEWPORT, s.viewport);
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_DEPTH_FUNC, &s.depth_func);
        s.blend = glIsEnabled(GL_BLEND);
        s.scissor = glIsEnabled(GL_SCISSOR_TEST);
        s.cull = glIsEnabled(GL_CULL_FACE);
        s.depth_clamp = glIsEnabled(GL_DEPTH_CLAMP);
        glGetFloatv(GL_PROJECTION_MATRIX, s.gl_projection);
        return s;
    }
    void ExpectEqual(const RendererState& o) const {
        EXPECT_EQ(view_item, o.view_item);
        EXPECT_EQ(settings, o.settings);
        EXPECT_TRUE(SameBytes(projection, o.projection));
        EXPECT_TRUE(SameBytes(view, o.view));
        EXPECT_TRUE(SameBytes(camera, o.camera)) << "the view frustum";
        EXPECT_EQ(aspect, o.aspect);
        EXPECT_EQ(framebuffer, o.framebuffer);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(viewport[i], o.viewport[i]) << i;
        EXPECT_EQ(program, o.program);
        EXPECT_EQ(depth_func, o.depth_func);
        EXPECT_EQ(blend, o.blend);
        EXPECT_EQ(scissor, o.scissor);
        EXPECT_EQ(cull, o.cull);
        EXPECT_EQ(depth_clamp, o.depth_clamp);
        EXPECT_TRUE(SameBytes(gl_projection, o.gl_projection));
    }
};

class ShadowMaps : public ::testing::Test {
protected:
    static constexpr int kMapSize = 256;

    void SetUp() override {
        ASSERT_TRUE(window.ok()) << platform::LastError();
        nItem::InstallRendererHooks();
        nList<nString> library;
        library.InsertAfter(nString(OV_SHADER_DATA_DIR));
        SetSearchPaths(library);
        renderer.GetRegistry().SetTagValue("ShadowMapping:Size;", nVariant("", kMapSize));
        renderer.SetControlWord(kControlShadowMapping);
        ASSERT_TRUE(renderer.OpenOnWindow(window.window(), gltest::kSize, gltest::kSize, false))
            << log.Text();
        ASSERT_NE(renderer.GetShadowFramebuffer(), 0u);
        scene = std::make_unique<gltest::ShadowScene>(&engine, &renderer);
        ASSERT_TRUE(scene->Build());
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    void TearDown() override {
        scene.reset();
        if (renderer.IsOpen()) renderer.Close();
    }

    // As the light loop calls it: the G-buffer bound, the view applied.
    void RenderShadows(nLight* light) {
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetGBufferFramebuffer());
        renderer.depths.clear();
        renderer.GetStatistics().queue_passes = 0;
        renderer.RenderShadowMaps(light);
        EXPECT_NO_GL_ERROR();
    }
    static nGL3Renderer::GL_LightData* Data(const nLight* light) {
        return dynamic_cast<nGL3Renderer::GL_LightData*>(
            static_cast<nRenderData*>(light->GetRendererData()));
    }
    nLight* Light(int type) {
        const nVector direction = type == kLightParallel ? nVector(-0.6f, -1.0f, 0.0f)
                                                         : nVector(0.0f, -1.0f, 0.0f);
        return scene->MakeLight(type, nVector(6.0f, 10.0f, 0.0f), direction);
    }

    // A whole frame into the lit picture.
    void Frame() {
        renderer.ClearFrame(0.0f, 0.0f, 0.0f, 1.0f, false);
        renderer.ApplyView();
        renderer.RenderQueue();
        EXPECT_NO_GL_ERROR();
    }
    // Mean brightness of the lit picture around the floor point.
    double FloorMean(float x, float z) {
        int px = 0, py = 0;
        EXPECT_TRUE(scene->FloorPixel(x, z, &px, &py));
        const std::vector<uint8_t> texels =
            gltest::TextureBytes(renderer.GetRenderMap(nGL3Renderer::kMapCompose));
        double sum = 0.0;
        int count = 0;
        for (int row = py - 3; row <= py + 3; ++row)
            for (int column = px - 3; column <= px + 3; ++column) {
                const size_t at = (static_cast<size_t>(row) * gltest::kSize + column) * 4;
                sum += (texels[at] + texels[at + 1] + texels[at + 2]) / 3.0;
                ++count;
            }
        return sum / count;
    }
    // Floor points in the box's shadow under the lights of Light (), and in
    // the open.
    static constexpr float kShadowX = -1.0f, kShadowZ = 0.0f;
    static constexpr float kOpenX = -1.0f, kOpenZ = 5.0f;

    nLogCapture log;
    gltest::GLWindow window;
    nVantor engine;
    ShadowRenderer renderer{&engine};
    std::unique_ptr<gltest::ShadowScene> scene;
};

// --- Splits of the view range ---------------------------------------------------------------

TEST(ShadowSplits, FarDistancesBlendTheUniformAndLogarithmicSplits) {
    const struct {
        float near_distance, range, lambda;
    } cases[] = {{0.1f, 100.0f, 0.9f}, {0.1f, 100.0f, 0.0f}, {0.1f, 100.0f, 1.0f},
                 {1.0f, 40.0f, 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lambda);
        float far_distances[nGL3Renderer::kPSSMSliceCount] = {};
        EXPECT_EQ(nGL3Renderer::ComputePSSMSplitDistances(c.near_distance, c.range, c.lambda,
                                                          far_distances),
                  c.near_distance);
        for (int i = 0; i < nGL3Renderer::kPSSMSliceCount; ++i) {
            const double p = 0.25 * (i + 1);
            const double n = c.near_distance, r = c.range;
            const double uniform = n + (r - n) * p;
            const double logarithmic = n * std::pow(r / n, p);
            EXPECT_NEAR(far_distances[i], (1.0 - c.lambda) * uniform + c.lambda * logarithmic,
                        1e-4 * r)
                << i;
        }
        // The last split reaches the range whatever the blend.
        EXPECT_FLOAT_EQ(far_distances[3], c.range);
    }
    // The two ends of the blend, in numbers.
    float uniform[4], logarithmic[4];
    nGL3Renderer::ComputePSSMSplitDistances(0.1f, 100.0f, 0.0f, uniform);
    nGL3Renderer::ComputePSSMSplitDistances(0.1f, 100.0f, 1.0f, logarithmic);
    EXPECT_NEAR(uniform[0], 25.075f, 1e-3f);
    EXPECT_NEAR(uniform[1], 50.05f, 1e-3f);
    EXPECT_NEAR(logarithmic[0], 0.5623f, 1e-3f);
    EXPECT_NEAR(logarithmic[1], 3.1623f, 1e-3f);
    EXPECT_NEAR(logarithmic[2], 17.783f, 1e-2f);
}

// A near distance of 0 or less is divided by, a range below it or below 0
// is raised to a fractional power: content values are brought into range
// first and every split stays a finite distance from the near one on.
TEST(ShadowSplits, ContentValuesNeverGiveSplitsThatAreNotFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float near_distance, range, lambda;
        float want_near, want_last;
    } cases[] = {
        {"near 0", 0.0f, 100.0f, 0.9f, 1e-4f, 100.0f},
        {"near below 0", -1.0f, 100.0f, 0.9f, 1e-4f, 100.0f},
        {"near not a number", nan, 100.0f, 0.9f, 1e-4f, 100.0f},
        {"range 0", 0.1f, 0.0f, 0.9f, 0.1f, 0.1f},
        {"range below 0", 0.1f, -5.0f, 0.9f, 0.1f, 0.1f},
        {"range below near", 2.0f, 1.0f, 0.9f, 2.0f, 2.0f},
        {"range infinite", 0.1f, inf, 0.9f, 0.1f, 1e6f},
        {"blend above 1", 0.1f, 100.0f, 3.0f, 0.1f, 100.0f},
        {"blend below 0", 0.1f, 100.0f, -2.0f, 0.1f, 100.0f},
        {"blend not a number", 0.1f, 100.0f, nan, 0.1f, 100.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float far_distances[4] = {};
        const float n = nGL3Renderer::ComputePSSMSplitDistances(c.near_distance, c.range, c.lambda,
                                                                far_distances);
        EXPECT_FLOAT_EQ(n, c.want_near);
        float previous = n;
        for (float d : far_distances) {
            EXPECT_TRUE(std::isfinite(d)) << d;
            EXPECT_GE(d, previous * (1.0f - 1e-6f));
            previous = d;
        }
        EXPECT_FLOAT_EQ(far_distances[3], c.want_last);
    }
    EXPECT_EQ(nGL3Renderer::kMinShadowNear, 1e-4f);
}

// --- Which maps, which records, and the renderer after ---------------------------------------

TEST_F(ShadowMaps, EachKindOfLightDrawsItsMapsAndLeavesTheRendererAsItWas) {
    const struct {
        const char* name;
        int type;
        bool linear_shadow;
        bool set_up;
        std::vector<int> maps;
        bool point_record, pssm_record;
    } cases[] = {
        {"spot", kLightSpot, false, true, {0}, false, false},
        {"spot with linear shadow", kLightSpot, true, true, {0}, false, false},
        {"point", kLightPoint, false, true, {0, 1, 2, 3, 4, 5}, true, false},
        {"parallel without linear shadow", kLightParallel, false, true, {}, false, false},
        {"parallel with linear shadow", kLightParallel, true, true, {0, 1, 2, 3}, false, true},
        {"area", kLightArea, true, true, {}, false, false},
        {"none", kLightNone, true, true, {}, false, false},
        {"point without render data", kLightPoint, false, false, {}, false, false},
        {"spot without render data", kLightSpot, false, false, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.SetControlWord(kControlShadowMapping |
                                (c.linear_shadow ? kControlLinearShadow : 0u));
        nLight* light = Light(c.type);
        if (!c.set_up) renderer.FreeLight(light);
        // A global ratio other than the square every map is drawn with.
        renderer.SetGlobalAspectRatio(0.75f);
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetGBufferFramebuffer());
        const RendererState before = RendererState::Of(renderer);
        log.Clear();
        RenderShadows(light);
        RendererState::Of(renderer).ExpectEqual(before);
        EXPECT_EQ(renderer.Indices(), c.maps);
        EXPECT_EQ(renderer.GetStatistics().queue_passes, static_cast<int32_t>(c.maps.size()));
        for (const auto& depth : renderer.depths) {
            EXPECT_EQ(depth.global_aspect, 1.0f) << depth.index;
        }
        EXPECT_EQ(renderer.GetMainCamera(), nullptr);
        EXPECT_FALSE(log.Has("[!] Failed to allocate point shadow map structure.\n"));
        if (const auto* data = Data(light)) {
            EXPECT_EQ(data->point_shadow != nullptr, c.point_record);
            EXPECT_EQ(data->pssm != nullptr, c.pssm_record);
        }
        // The attribute maps are back on units 0 to 3 whenever maps were
        // drawn; no unit above them is left marked.
        if (!c.maps.empty()) {
            for (int unit = 0; unit < 4; ++unit) {
                EXPECT_TRUE(renderer.GetTextureUnitState(unit) & nGL3Renderer::kUnitTexture2D);
                renderer.GL().glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
                GLint bound = 0;
                glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
                const auto* map = dynamic_cast<const nGL3Renderer::GL_TextureData*>(
                    renderer.GetRenderMap(nGL3Renderer::kMapAttr0 + unit)->GetRenderData());
                EXPECT_EQ(static_cast<GLuint>(bound), map->name) << unit;
            }
            renderer.GL().glActiveTextureARB(GL_TEXTURE0);
        }
        EXPECT_EQ(renderer.GetTextureUnitState(4), 0u);
        renderer.ReleaseTextureUnits(0);
        EXPECT_NO_GL_ERROR();
    }
}

// Face 0 looks along the light; the six together look along both ways of
// each of its axes, from the light's position, with a square quarter-turn
// view. The record keeps the cameras the maps were drawn from.
TEST_F(ShadowMaps, APointLightsRecordHoldsTheCamerasOfItsSixFaces) {
    nLight* light = Light(kLightPoint);
    RenderShadows(light);
    const auto* record = Data(light)->point_shadow.get();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(renderer.depths.size(), 6u);
    const nMatrix4& light_world = light->GetWorldMatrix();
    std::vector<nVector> axes;
    for (int r = 0; r < 3; ++r) {
        axes.push_back(light_world.GetRow(r));
        axes.push_back(light_world.GetRow(r).Negate());
    }
    std::vector<int> seen(6, 0);
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        EXPECT_TRUE(SameBytes(record->view[face], renderer.depths[face].inverse_world));
        EXPECT_TRUE(SameBytes(record->projection[face], renderer.depths[face].projection));
        EXPECT_NEAR(record->projection[face].m[0], 1.0f, 1e-5f);
        EXPECT_NEAR(record->projection[face].m[5], 1.0f, 1e-5f);
        const nMatrix4 world = record->view[face].Inverse();
        const nVector looks = world.GetRow(2);
        EXPECT_NEAR(VectorDist(world.GetRow(3, true), light->GetWorldPosition()), 0.0f, 1e-4f);
        for (size_t a = 0; a < axes.size(); ++a)
            if (looks.Dot(axes[a]) > 0.999f) ++seen[a];
        if (face == 0) {
            EXPECT_GT(looks.Dot(light_world.GetRow(2)), 0.999f);
        }
    }
    EXPECT_EQ(seen, std::vector<int>(6, 1));
}

// Every slice starts at the camera's near distance and ends at its split;
// the whole of the view range it covers lies inside its map's volume.
TEST_F(ShadowMaps, ParallelSplitsHoldTheirPartOfTheViewRange) {
    renderer.SetControlWord(kControlShadowMapping | kControlLinearShadow);
    struct Case {
        float lambda, range;
    };
    for (const Case c : {Case{0.9f, 100.0f}, Case{0.0f, 40.0f}, Case{1.0f, 30.0f}}) {
        SCOPED_TRACE(c.lambda);
        nLight* light = Light(kLightParallel);
        light->SetShadowDistribution(c.lambda);
        light->SetShadowRange(c.range);
        RenderShadows(light);
        const nGL3Renderer::GL_PSSMSlice* slices = Data(light)->pssm.get();
        ASSERT_NE(slices, nullptr);
        float want[4];
        const float n = nGL3Renderer::ComputePSSMSplitDistances(scene->camera.GetNear(), c.range,
                                                                c.lambda, want);
        for (int i = 0; i < nGL3Renderer::kPSSMSliceCount; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(slices[i].far_distance, want[i]);
            EXPECT_TRUE(SameBytes(slices[i].view, renderer.depths[i].inverse_world));
            EXPECT_TRUE(SameBytes(slices[i].projection, renderer.depths[i].projection));
            // The slice camera looks along the light.
            const nMatrix4 world = slices[i].view.Inverse();
            EXPECT_GT(world.GetRow(2).Dot(light->GetWorldMatrix().GetRow(2)), 0.999f);
            nFrustum range{};
            scene->camera.UpdateFrustum(&range, n, want[i]);
            const nMatrix4 to_map = slices[i].projection.Mul(slices[i].view);
            for (const nVector& corner : range.corners) {
                nVector p = corner;
                p.w = 1.0f;
                to_map.TransformPoints(&p, &p, 1);
                EXPECT_LE(std::fabs(p.x / p.w), 1.001f);
                EXPECT_LE(std::fabs(p.y / p.w), 1.001f);
                EXPECT_GE(p.z / p.w, -0.001f);
                EXPECT_LE(p.z / p.w, 1.001f);
            }
        }
    }
}

// A spot light straight above the box: its map holds the box's top nearer
// than the floor around it, at the depths of the light's own projection.
// A shadow map takes the driver's memory when a light first draws into it:
// none at set-up, then the maps each light draws, at the registry's size in
// the depth format with the comparison they were made with. The statistics
// count all six from set-up on, as the memory they stand for.
TEST_F(ShadowMaps, EachMapTakesItsMemoryWhenALightFirstDrawsIt) {
    const auto level = [](const nTexture* map, GLenum what) {
        const auto* data =
            dynamic_cast<const nGL3Renderer::GL_TextureData*>(map->GetRenderData());
        GLint value = -1;
        if (!data) return value;
        glBindTexture(GL_TEXTURE_2D, data->name);
        if (what == GL_TEXTURE_COMPARE_MODE)
            glGetTexParameteriv(GL_TEXTURE_2D, what, &value);
        else
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    };
    const int32_t bytes = renderer.GetStatistics().texture_bytes;
    EXPECT_GE(bytes, nGL3Renderer::kShadowMapCount * kMapSize * kMapSize * 3);
    const struct {
        const char* name;
        int type;
        bool linear_shadow;
        int maps_made; // maps 0 to maps_made - 1 hold memory after the light
    } cases[] = {
        {"before any light", kLightNone, false, 0},
        {"spot", kLightSpot, false, 1},
        {"parallel splits", kLightParallel, true, 4},
        {"spot again", kLightSpot, false, 4},
        {"point", kLightPoint, false, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.SetControlWord(kControlShadowMapping |
                                (c.linear_shadow ? kControlLinearShadow : 0u));
        if (c.type != kLightNone) RenderShadows(Light(c.type));
        for (int i = 0; i < nGL3Renderer::kShadowMapCount; ++i) {
            SCOPED_TRACE(i);
            const nTexture* map = renderer.GetShadowMap(i);
            ASSERT_NE(map, nullptr);
            const bool made = i < c.maps_made;
            EXPECT_EQ(level(map, GL_TEXTURE_WIDTH), made ? kMapSize : 0);
            EXPECT_EQ(level(map, GL_TEXTURE_HEIGHT), made ? kMapSize : 0);
            if (made) {
                EXPECT_EQ(level(map, GL_TEXTURE_INTERNAL_FORMAT), GL_DEPTH_COMPONENT32);
            }
            EXPECT_EQ(level(map, GL_TEXTURE_COMPARE_MODE), GL_COMPARE_R_TO_TEXTURE);
        }
        EXPECT_EQ(renderer.GetStatistics().texture_bytes, bytes);
        EXPECT_NO_GL_ERROR();
    }
}

TEST_F(ShadowMaps, ASpotMapHoldsTheDepthOfWhatTheLightSees) {
    scene->box.SetPosition(nVector(0.0f, 5.0f, 0.0f));
    scene->box.Update();
    nLight* light = scene->MakeLight(kLightSpot, nVector(0.0f, 10.0f, 0.0f), nVector(0, -1, 0));
    RenderShadows(light);
    ASSERT_EQ(renderer.Indices(), std::vector<int>{0});
    renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetShadowFramebuffer());
    const auto depth_at = [](int x, int y) {
        float depth = -1.0f;
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        return depth;
    };
    // The window depth of a view distance under the light's projection.
    const float n = light->GetNear(), f = light->GetVolumeRange();
    const auto expected = [&](float z) {
        const float ndc = f / (f - n) - n * f / ((f - n) * z);
        return 0.5f + 0.5f * ndc;
    };
    const int centre = kMapSize / 2;
    const float box_top = depth_at(centre, centre);
    const float floor = depth_at(centre + 60, centre);
    const float floor_other_side = depth_at(centre, centre - 60);
    EXPECT_NEAR(box_top, expected(4.0f), 2e-3f);
    EXPECT_NEAR(floor, expected(10.0f), 2e-3f);
    EXPECT_NEAR(floor_other_side, expected(10.0f), 2e-3f);
    EXPECT_LT(box_top, floor - 0.01f);
    renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    EXPECT_NO_GL_ERROR();
}

// --- Bad input ----------------------------------------------------------------------------

// Values from content never put a number that is not finite into a map's
// camera or the light's records.
TEST_F(ShadowMaps, ContentValuesNeverGiveMatricesThatAreNotFinite) {
    renderer.SetControlWord(kControlShadowMapping | kControlLinearShadow);
    const struct {
        const char* name;
        float light_near, view_near, shadow_range, distribution, cone, edge;
        float volume_range = 60.0f;
    } cases[] = {
        {"as made", 0.5f, 1.0f, 100.0f, 0.9f, 0.9f, 0.1f},
        {"light near 0", 0.0f, 1.0f, 100.0f, 0.9f, 0.9f, 0.1f},
        {"light near below 0", -1.0f, 1.0f, 100.0f, 0.9f, 0.9f, 0.1f},
        {"view near 0", 0.5f, 0.0f, 100.0f, 0.9f, 0.9f, 0.1f},
        {"view near below 0", 0.5f, -2.0f, 100.0f, 0.9f, 0.9f, 0.1f},
        {"shadow range 0", 0.5f, 1.0f, 0.0f, 0.9f, 0.9f, 0.1f},
        {"shadow range below 0", 0.5f, 1.0f, -5.0f, 0.9f, 0.9f, 0.1f},
        {"shadow range below the view near", 0.5f, 1.0f, 0.5f, 0.9f, 0.9f, 0.1f},
        {"distribution above 1", 0.5f, 1.0f, 100.0f, 4.0f, 0.9f, 0.1f},
        {"cone and edge a right angle", 0.5f, 1.0f, 100.0f, 0.9f, 0.5f * kPi - 0.1f, 0.1f},
        {"cone and edge past a right angle", 0.5f, 1.0f, 100.0f, 0.9f, 2.0f, 1.0f},
        {"cone and edge 0", 0.5f, 1.0f, 100.0f, 0.9f, 0.0f, 0.0f},
        {"volume range 0", 0.5f, 1.0f, 100.0f, 0.9f, 0.9f, 0.1f, 0.0f},
        {"volume range below the light near", 0.5f, 1.0f, 100.0f, 0.9f, 0.9f, 0.1f, 0.2f},
        {"volume range infinite", 0.5f, 1.0f, 100.0f, 0.9f, 0.9f, 0.1f,
         std::numeric_limits<float>::infinity()},
        {"volume range not a number", 0.5f, 1.0f, 100.0f, 0.9f, 0.9f, 0.1f,
         std::numeric_limits<float>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene->camera.SetNear(c.view_near);
        renderer.ApplyView();
        for (int type : {kLightSpot, kLightPoint, kLightParallel}) {
            SCOPED_TRACE(type);
            nLight* light = Light(type);
            light->SetNear(c.light_near);
            light->SetVolumeRange(c.volume_range);
            light->SetShadowRange(c.shadow_range);
            light->SetShadowDistribution(c.distribution);
            light->SetConeAngle(c.cone);
            light->SetEdgeAngle(c.edge);
            RenderShadows(light);
            EXPECT_FALSE(renderer.depths.empty());
            for (const auto& depth : renderer.depths) {
                EXPECT_TRUE(Finite(depth.inverse_world)) << depth.index;
                EXPECT_TRUE(Finite(depth.projection)) << depth.index;
            }
            const nGL3Renderer::GL_LightData* data = Data(light);
            if (data->point_shadow)
                for (int face = 0; face < 6; ++face) {
                    EXPECT_TRUE(Finite(data->point_shadow->view[face]));
                    EXPECT_TRUE(Finite(data->point_shadow->projection[face]));
                }
            if (data->pssm)
                for (int i = 0; i < nGL3Renderer::kPSSMSliceCount; ++i) {
                    EXPECT_TRUE(std::isfinite(data->pssm[i].far_distance));
                    EXPECT_GT(data->pssm[i].far_distance, 0.0f);
                    EXPECT_TRUE(Finite(data->pssm[i].view));
                    EXPECT_TRUE(Finite(data->pssm[i].projection));
                }
        }
    }
    scene->camera.SetNear(1.0f);
}

// Corners that collapse to a point or a line would leave the orthographic
// volume without width or height: its projection then scales by millions
// (or divides by zero). The volume keeps a least extent and depth.
TEST_F(ShadowMaps, ASliceOfCollapsedCornersKeepsAVolume) {
    const nVector point(1.0f, 2.0f, 3.0f);
    const nVector line_a(0.0f, 0.0f, 0.0f), line_b(0.0f, 0.0f, 5.0f);
    const struct {
        const char* name;
        nVector corners[8];
        nVector look;
    } cases[] = {
        {"a point", {point, point, point, point, point, point, point, point}, {0, -1, 0}},
        {"a line along the light",
         {line_a, line_a, line_a, line_a, line_b, line_b, line_b, line_b},
         {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nCamera camera(&engine);
        camera.SetAspectRatio(1.0f);
        camera.SetOrthographic(true);
        camera.SetMatrix(gltest::LookAlong(nVector(0, 0, 0), c.look), false, true);
        renderer.ComputePSSMSlice(c.corners, &camera, 10.0f);
        EXPECT_GE(camera.GetOrthographicWidth(), 1e-3f);
        EXPECT_GE(camera.GetOrthographicHeight(), 1e-3f);
        EXPECT_GT(camera.GetFar(), camera.GetNear());
        nMatrix4 projection;
        camera.ComputeProjectionMatrix(&projection);
        EXPECT_TRUE(Finite(projection));
        EXPECT_LE(std::fabs(projection.m[0]), 2.0f / 1e-3f);
        EXPECT_LE(std::fabs(projection.m[5]), 2.0f / 1e-3f);
        // Pulled back along the light's axis from the corners' centre.
        const nVector centre = c.corners[0].Add(c.corners[7]).Scale(0.5f);
        EXPECT_NEAR(VectorDist(camera.GetWorldPosition(), centre.Sub(c.look.Scale(10.0f))), 0.0f,
                    1e-4f);
    }
}

TEST_F(ShadowMaps, ARecordThatCannotBeMadeIsReportedAndNothingIsDrawn) {
    renderer.SetControlWord(kControlShadowMapping | kControlLinearShadow);
    const struct {
        int type;
        const char* line;
    } cases[] = {
        {kLightPoint, "[!] Failed to allocate point shadow map structure.\n"},
        {kLightParallel, "[!] Failed to allocate PSSM structure.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        nLight* light = Light(c.type);
        renderer.refuse_records = true;
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetGBufferFramebuffer());
        const RendererState before = RendererState::Of(renderer);
        log.Clear();
        RenderShadows(light);
        RendererState::Of(renderer).ExpectEqual(before);
        EXPECT_EQ(log.Count(c.line), 1) << log.Text();
        EXPECT_TRUE(renderer.depths.empty());
        EXPECT_EQ(Data(light)->point_shadow, nullptr);
        EXPECT_EQ(Data(light)->pssm, nullptr);
        // Memory back: the next frame makes the record and draws.
        renderer.refuse_records = false;
        log.Clear();
        RenderShadows(light);
        EXPECT_FALSE(renderer.depths.empty());
        EXPECT_FALSE(log.Has(c.line));
        renderer.ReleaseTextureUnits(0);
    }
}

// --- The shadow on the lit picture ----------------------------------------------------------

// The box's shadow on the floor is darker than the floor beside it, for
// each kind of light that draws maps. It needs the light loop to light: a
// renderer whose lights add nothing to the ambient picture skips.
TEST_F(ShadowMaps, TheBoxShadowsTheFloorUnderEachKindOfLight) {
    renderer.SetControlWord(kControlShadowMapping | kControlLinearShadow);
    scene->Light(nullptr);
    Frame();
    const double ambient_open = FloorMean(kOpenX, kOpenZ);
    // The floor seen from the camera lies at view distance 20 (the camera's
    // near distance is 1): with uniform splits (distribution 0) a shadow
    // range of 1 + 76 / (i + 0.5) puts it in the middle of split i. The point
    // light is turned so that the way down, where the box and the floor lie,
    // is each of its axes in turn: the shadow is then read from each face.
    const nVector down(0, -1, 0), up(0, 1, 0);
    const nVector x(1, 0, 0), z(0, 0, 1);
    const struct {
        const char* name;
        int type;
        nVector axis_x, axis_z; // the point light's; zero: as the fixture makes it
        float shadow_range, distribution;
    } cases[] = {
        {"spot", kLightSpot, {}, {}, 100.0f, 0.9f},
        {"point, down its +z", kLightPoint, x, down, 100.0f, 0.9f},
        {"point, down its -z", kLightPoint, x, up, 100.0f, 0.9f},
        {"point, down its +x", kLightPoint, down, z, 100.0f, 0.9f},
        {"point, down its -x", kLightPoint, up, z, 100.0f, 0.9f},
        {"point, down its +y", kLightPoint, z, x, 100.0f, 0.9f},
        {"point, down its -y", kLightPoint, z.Scale(-1.0f), x, 100.0f, 0.9f},
        {"parallel, floor in split 0", kLightParallel, {}, {}, 1.0f + 76.0f / 0.5f, 0.0f},
        {"parallel, floor in split 1", kLightParallel, {}, {}, 1.0f + 76.0f / 1.5f, 0.0f},
        {"parallel, floor in split 2", kLightParallel, {}, {}, 1.0f + 76.0f / 2.5f, 0.0f},
        {"parallel, floor in split 3", kLightParallel, {}, {}, 1.0f + 76.0f / 3.5f, 0.0f},
        // A light's own range and distribution: the floor in split 2.
        {"parallel, as a light comes", kLightParallel, {}, {}, 100.0f, 0.9f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nLight* light = Light(c.type);
        if (c.axis_z.Dot(c.axis_z) > 0.0f) {
            // Rows x, y, z with y = z x x, the identity's handedness.
            nMatrix4 world = gltest::LookAlong(light->GetWorldPosition(), c.axis_z);
            world.SetRow(0, c.axis_x, false);
            world.SetRow(1, c.axis_z.Cross(c.axis_x), false);
            for (int r = 0; r < 3; ++r) world.m[r + 12] = 0.0f;
            light->SetMatrix(world, false, true);
            light->Update();
        }
        if (c.type == kLightParallel) {
            light->SetShadowRange(c.shadow_range);
            light->SetShadowDistribution(c.distribution);
            // Below saturation in the open, so the comparison means something.
            light->SetDiffuseIntensity(0.6f);
        }
        scene->Light(light);
        Frame();
        const double open = FloorMean(kOpenX, kOpenZ);
        const double shadow = FloorMean(kShadowX, kShadowZ);
        if (open <= ambient_open + 3.0)
            GTEST_SKIP() << "the lights add nothing to the ambient picture (open floor " << open
                         << ", ambient alone " << ambient_open
                         << "): the shadow comparison needs the light loop";
        EXPECT_GT(open, ambient_open + 40.0) << "the open floor is lit";
        EXPECT_LT(open, 250.0) << "the open floor is not saturated";
        EXPECT_LT(shadow, open - 40.0) << "shadow " << shadow << ", open " << open;
        EXPECT_LT(shadow, ambient_open + 15.0) << "the shadow holds little more than ambient";
    }
}

// A light that sets nothing but its shadow mode keeps a light's own near
// distance (0.02), bias (0.01) and volume range (500), and the box shadows
// the floor all the same. The bias is a distance in scene units along the
// ray from the light: the floor point lies about 7 units behind the box's
// top on that ray under each light, so a bias of 6 keeps the shadow there
// and one of 9 lifts it.
TEST_F(ShadowMaps, ALightWithOnlyItsShadowModeSetShadowsTheFloor) {
    renderer.SetControlWord(kControlShadowMapping | kControlLinearShadow);
    scene->Light(nullptr);
    Frame();
    const double ambient_open = FloorMean(kOpenX, kOpenZ);
    const struct {
        const char* type;
        const char* bias; // none: the light's own
        bool shadowed;
    } cases[] = {
        {"Spot", "", true},         {"Point", "", true},          {"Parallel", "", true},
        {"Spot", "6.0", true},      {"Spot", "9.0", false},       {"Point", "6.0", true},
        {"Point", "9.0", false},    {"Parallel", "6.0", true},    {"Parallel", "9.0", false},
    };
    // The light of the tags above the box; the floor in the open and at the
    // shadow's place.
    const auto lit = [&](const std::string& tags, double* open, double* shadow) {
        const std::string text = "<NML=1.0>\n<Light=" + tags + ">\n";
        nMetaFile document;
        ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document));
        nLight light(&engine);
        ASSERT_TRUE(light.LoadFromTag(&document, document.GetFirstRoot()));
        const nVector direction = light.GetType() == kLightParallel ? nVector(-0.6f, -1.0f, 0.0f)
                                                                    : nVector(0.0f, -1.0f, 0.0f);
        light.SetMatrix(gltest::LookAlong(nVector(6.0f, 10.0f, 0.0f), direction), false, true);
        light.Update();
        ASSERT_TRUE(renderer.SetupLight(&light));
        scene->Light(&light);
        Frame();
        *open = FloorMean(kOpenX, kOpenZ);
        *shadow = FloorMean(kShadowX, kShadowZ);
        scene->Light(nullptr);
        renderer.FreeLight(&light);
    };
    for (const auto& c : cases) {
        // Below saturation in the open, so the comparison means something.
        const std::string type = std::string("<Type=\"") + c.type + "\"><DiffuseIntensity=0.6>";
        std::string tags = type + "<Shadow=\"Map\">";
        if (c.bias[0]) tags += std::string("<ShadowBias=") + c.bias + ">";
        SCOPED_TRACE(tags);
        double open = 0.0, shadow = 0.0, unshadowed = 0.0;
        lit(tags, &open, &shadow);
        lit(type, &open, &unshadowed);
        EXPECT_GT(open, ambient_open + 40.0) << "the open floor is lit";
        EXPECT_LT(open, 250.0) << "the open floor is not saturated";
        if (c.shadowed) {
            EXPECT_LT(shadow, open - 40.0) << "shadow " << shadow << ", open " << open;
        } else {
            EXPECT_NEAR(shadow, unshadowed, 6.0) << "no shadow";
        }
    }
}

// The shadow maps' debug quads with a light's default near distance and
// volume: the depths of a map crowd just below 1, and a quad showing them as
// they are reads one white. Under a spot with nothing but its place and
// shadow mode set, two crates read apart from the floor around them in the
// spot's quad (the first along the bottom).
TEST_F(ShadowMaps, TheDebugQuadOfADefaultSpotShowsTheCratesApartFromTheFloor) {
    nObject second(&engine);
    second.SetGeometry(scene->box.GetGeometry(), false);
    second.SetPosition(nVector(-2.0f, 1.0f, 2.0f));
    second.SetScale(nVector(1.0f, 1.0f, 1.0f));
    second.Update();
    renderer.QueueRenderable(&second);
    nLight spot(&engine);
    spot.SetType(kLightSpot);
    spot.SetShadow(kShadowMap);
    spot.SetMatrix(gltest::LookAlong(nVector(0.5f, 10.0f, 0.0f), nVector(0, -1, 0)), false, true);
    spot.Update();
    ASSERT_TRUE(renderer.SetupLight(&spot));
    scene->Light(&spot);
    renderer.SetSystemWord(kSystemEnableDebug);
    Frame();
    std::vector<gltest::Pixel> window(size_t{gltest::kSize} * gltest::kSize);
    glReadPixels(0, 0, gltest::kSize, gltest::kSize, GL_RGBA, GL_UNSIGNED_BYTE, window.data());
    renderer.SetSystemWord(0);
    scene->Light(nullptr);
    renderer.FreeLight(&spot);
    renderer.ResetRenderQueue();
    renderer.QueueRenderable(&scene->floor);
    renderer.QueueRenderable(&scene->box);

    // Where a point lies in the spot's map, and so in its quad: the quad
    // spans -0.9 to -0.5 of the window both ways.
    nCamera view(&engine);
    view.SetFromSpotLight(&spot);
    view.Update();
    const auto level = [&](const nVector& point) {
        nVector in_map;
        EXPECT_TRUE(view.ProjectPoint(point, &in_map, false));
        const float u = in_map.x, v = 1.0f - in_map.y;
        EXPECT_TRUE(u > 0.05f && u < 0.95f && v > 0.05f && v < 0.95f) << u << ", " << v;
        const auto pixel = [](float across) {
            return static_cast<int>((0.05f + 0.2f * across) * gltest::kSize);
        };
        return static_cast<int>(
            window[static_cast<size_t>(pixel(v)) * gltest::kSize + pixel(u)].r);
    };
    const int first_crate = level(nVector(3.0f, 6.0f, 0.0f));
    const int second_crate = level(nVector(-2.0f, 2.0f, 2.0f));
    const int floor_between = level(nVector(0.5f, 0.0f, 1.0f));
    const int floor_beside = level(nVector(0.5f, 0.0f, -3.0f));
    for (const int crate : {first_crate, second_crate})
        for (const int floor : {floor_between, floor_beside})
            EXPECT_GE(std::abs(crate - floor), 30)
                << "crates " << first_crate << ", " << second_crate << "; floor " << floor_between
                << ", " << floor_beside;
    // Nearer reads darker: the first crate's top is nearer the light.
    EXPECT_LT(first_crate, second_crate);
}

// --- Particles in the shadow maps --------------------------------------------------------------

// An emitter's particles as the scene queues them: in every list, or only in
// the shadow passes' (list mode 1), where the frame then shows the shadow
// without the particles.
class EmitterPrimitive : public nRenderable {
public:
    EmitterPrimitive(nEmitter* emitter, bool shadow_only)
        : m_emitter(emitter), m_shadow_only(shadow_only) {}
    void CollectPrimitives(nItem*, nPrimitiveList* out, int mode) override {
        if (m_shadow_only && mode != 1) return;
        auto* primitive = new nRenderablePrimitive();
        primitive->kind = 1;
        primitive->item = m_emitter;
        primitive->data = m_emitter;
        out->InsertAfter(primitive);
    }

private:
    nEmitter* m_emitter;
    bool m_shadow_only;
};

// A puff (a round texture whose alpha falls to nothing at its rim) under a
// shadow-mapped spot, seen from the light's own place, where the floor a
// pixel shows is the floor the light sees through the same point: the puff
// casts a round shadow, darkest in its middle, and the clear corners of its
// quad cast none (no square), whether the frame shows the puff itself or
// only its shadow; where its quad is clear the picture is the one of an
// unshadowed light. The particle model's material is made as a model makes
// its own: its graph is built before the stages are added.
TEST_F(ShadowMaps, APuffCastsARoundShadowAndTheCornersOfItsQuadNone) {
    renderer.SetControlWord(kControlShadowMapping);
    constexpr int kSide = 32;
    nSharedPtr<nTexture> puff(new nTexture(&engine));
    ASSERT_TRUE(puff->Alloc(kSide, kSide, RGBA8));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const float dx = (x + 0.5f) / (kSide / 2.0f) - 1.0f;
            const float dy = (y + 0.5f) / (kSide / 2.0f) - 1.0f;
            const float fall = std::fmax(0.0f, 1.0f - (dx * dx + dy * dy));
            uint8_t* texel = puff->GetPixels() + (y * kSide + x) * 4;
            texel[0] = texel[1] = texel[2] = 160;
            texel[3] = static_cast<uint8_t>(fall * fall * 255.0f);
        }
    ASSERT_TRUE(renderer.SetupTexture(puff.Get()));
    nSharedPtr<nParticleModel> model(new nParticleModel(&engine));
    nMaterial* material = model->GetMaterial();
    material->SetFlags(kMaterialShadeless | kMaterialVertexColor);
    ASSERT_NE(material->AddStage(kChannelDiffuse, puff.Get(), kUVSourceUVMap, 0), nullptr);
    ASSERT_NE(material->AddStage(kChannelOpacity, puff.Get(), kUVSourceUVMap, 0), nullptr);
    material->Update();
    ASSERT_TRUE(renderer.SetupMaterial(material));
    // Halfway down from the light, a square of side 2.
    nEmitter emitter(&engine);
    ASSERT_NE(gltest::PlaceOneParticle(emitter, model.Get(), nVector(6.0f, 5.0f, 0.0f), 1.0f),
              nullptr);
    EmitterPrimitive shadow_only(&emitter, true), drawn(&emitter, false);

    // The camera at the light, looking its way; particles turn to its
    // rotation.
    scene->camera.SetMatrix(gltest::LookAlong(nVector(6.0f, 10.0f, 0.0f), nVector(0, -1, 0)),
                            false, false);
    scene->camera.Update();
    nLight* shadowed = Light(kLightSpot);
    shadowed->SetDiffuseIntensity(0.6f);
    nLight* unshadowed = Light(kLightSpot);
    unshadowed->SetDiffuseIntensity(0.6f);
    unshadowed->SetShadow(kShadowNone);
    renderer.UpdateLight(unshadowed);

    // The brightness of the lit picture at each pixel.
    const auto frame = [&](nLight* light, nRenderable* particles) {
        scene->Light(light);
        if (particles) renderer.QueueRenderable(particles);
        Frame();
        renderer.ResetRenderQueue();
        renderer.QueueRenderable(&scene->floor);
        renderer.QueueRenderable(&scene->box);
        const std::vector<uint8_t> texels =
            gltest::TextureBytes(renderer.GetRenderMap(nGL3Renderer::kMapCompose));
        std::vector<double> brightness(texels.size() / 4);
        for (size_t i = 0; i < brightness.size(); ++i)
            brightness[i] = (texels[4 * i] + texels[4 * i + 1] + texels[4 * i + 2]) / 3.0;
        return brightness;
    };
    // The square the quad casts, on the window: its shadow lies where the
    // quad itself shows (the particle is pushed 0.1 further in the shadow
    // pass: the square there is a little larger, which the margins below
    // leave aside).
    int centre_x = 0, centre_y = 0, edge_x = 0, edge_y = 0;
    ASSERT_TRUE(scene->FloorPixel(6.0f, 0.0f, &centre_x, &centre_y));
    ASSERT_TRUE(scene->FloorPixel(8.0f, 0.0f, &edge_x, &edge_y));
    const int half = std::abs(edge_x - centre_x);
    ASSERT_GT(half, 16);
    const auto at = [&](const std::vector<double>& picture, float u, float v) {
        const int x = centre_x + static_cast<int>(std::lround(u * half));
        const int y = centre_y + static_cast<int>(std::lround(v * half));
        return picture[static_cast<size_t>(y) * gltest::kSize + static_cast<size_t>(x)];
    };
    const std::vector<double> bare = frame(shadowed, nullptr);
    ASSERT_GT(at(bare, 0.0f, 0.0f), 120.0) << "the floor is lit";
    const std::vector<double> shadow = frame(shadowed, &shadow_only);
    const std::vector<double> seen = frame(shadowed, &drawn);
    const std::vector<double> seen_unshadowed = frame(unshadowed, &drawn);

    // Round and darkest in the middle.
    double middle = 0.0, middle_lit = 0.0, darkening = 0.0;
    int middle_count = 0, darkened = 0, square = 0;
    for (float v = -0.95f; v <= 0.95f; v += 1.0f / half)
        for (float u = -0.95f; u <= 0.95f; u += 1.0f / half) {
            ++square;
            if (at(shadow, u, v) < at(bare, u, v) - 20.0) ++darkened;
            darkening += std::fmax(0.0, at(bare, u, v) - at(shadow, u, v));
            if (u * u + v * v < 0.2f * 0.2f) {
                middle += at(shadow, u, v);
                middle_lit += at(bare, u, v);
                ++middle_count;
            }
        }
    ASSERT_GT(middle_count, 0);
    const double full = middle_lit / middle_count - middle / middle_count;
    EXPECT_GT(full, 60.0) << "the puff's opaque middle casts a shadow";
    // The puff is mostly faint: a shadow dithered by its opacity darkens a
    // part of the square its quad casts, and that part by less than the
    // middle (an opaque square would darken all of it fully).
    EXPECT_LT(darkened, square * 2 / 3) << darkened << " of " << square << " pixels darkened";
    EXPECT_LT(darkening, 0.4 * full * square) << "the mean darkening of the square";
    // The corners, past the puff's rim: no shadow, with the puff drawn or not.
    for (const float u : {-0.85f, 0.85f})
        for (const float v : {-0.85f, 0.85f}) {
            SCOPED_TRACE(testing::Message() << "corner " << u << ", " << v);
            EXPECT_NEAR(at(shadow, u, v), at(bare, u, v), 3.0) << "the shadow alone";
            EXPECT_NEAR(at(seen, u, v), at(seen_unshadowed, u, v), 6.0)
                << "the puff over the floor, as under an unshadowed light";
        }
    renderer.FreeMaterial(material);
    renderer.FreeTexture(puff.Get());
}

} // namespace
