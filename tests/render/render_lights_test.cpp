// The lit image of the deferred path with the renderer's own programs: the
// ambient term, each light through its volume or the near-plane quad, the
// scattering of volumetric lights and the fog, read back from "compose_map"
// as region means; where the numbers matter more than the pixels, the
// uniforms are caught on their way to the driver.
//
// The G-buffer is written by hand: a wall facing the camera at view depth
// 10 with a half-grey diffuse colour, so every light's effect is known.
#include "gl3_renderer.h"
#include "gl3_shader.h"
#include "gl3_shaderlibrary.h"
#include "gl_fixture.h"

#include "../support/log_capture.h"
#include "engine/propertyrequest.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/mathutil.h"
#include "foundation/nml.h"
#include "scene/camera.h"
#include "scene/light.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSize = gltest::kSize;
constexpr float kWallDepth = 10.0f;

// --- What the renderer hands the driver --------------------------------------------------

struct UniformCall {
    GLuint program;
    GLint location;
    std::vector<float> values;
};

struct Recording {
    GLuint program = 0;
    std::vector<UniformCall> uniforms;
    std::vector<GLuint> programs_used; // every non-zero program made current
    std::vector<int> units_activated;
    int lookups = 0;
    void Clear() { *this = Recording{}; }
};
Recording g_rec;

PFNGLUSEPROGRAMOBJECTARBPROC g_use = nullptr;
PFNGLUNIFORM1IARBPROC g_u1i = nullptr;
PFNGLUNIFORM1FARBPROC g_u1f = nullptr;
PFNGLUNIFORM2FARBPROC g_u2f = nullptr;
PFNGLUNIFORM3FARBPROC g_u3f = nullptr;
PFNGLUNIFORMMATRIX4FVPROC g_um4 = nullptr;
PFNGLACTIVETEXTUREARBPROC g_active = nullptr;
PFNGLGETUNIFORMLOCATIONARBPROC g_location = nullptr;

void Record(GLint location, std::vector<float> values) {
    g_rec.uniforms.push_back({g_rec.program, location, std::move(values)});
}
void APIENTRY UseProgram(GLhandleARB program) {
    g_rec.program = program;
    if (program) g_rec.programs_used.push_back(program);
    g_use(program);
}
void APIENTRY Uniform1i(GLint l, GLint v) {
    Record(l, {static_cast<float>(v)});
    g_u1i(l, v);
}
void APIENTRY Uniform1f(GLint l, GLfloat v) {
    Record(l, {v});
    g_u1f(l, v);
}
void APIENTRY Uniform2f(GLint l, GLfloat x, GLfloat y) {
    Record(l, {x, y});
    g_u2f(l, x, y);
}
void APIENTRY Uniform3f(GLint l, GLfloat x, GLfloat y, GLfloat z) {
    Record(l, {x, y, z});
    g_u3f(l, x, y, z);
}
void APIENTRY UniformMatrix4(GLint l, GLsizei count, GLboolean transpose, const GLfloat* v) {
    EXPECT_EQ(transpose, GL_TRUE);
    Record(l, std::vector<float>(v, v + 16 * count));
    g_um4(l, count, transpose, v);
}
void APIENTRY ActiveTexture(GLenum unit) {
    g_rec.units_activated.push_back(static_cast<int>(unit - GL_TEXTURE0));
    g_active(unit);
}
GLint APIENTRY UniformLocation(GLhandleARB program, const GLcharARB* name) {
    ++g_rec.lookups;
    return g_location(program, name);
}

template <typename F>
void* Wrap(const char* name, const char* wanted, void* real, F** keep, F* wrapper) {
    if (std::strcmp(name, wanted) != 0) return nullptr;
    *keep = reinterpret_cast<F*>(real);
    return reinterpret_cast<void*>(wrapper);
}

void* RecordingGetProc(const char* name) {
    void* real = DefaultGLResolver().get_proc(name);
    if (!real) return real;
    for (void* w : {Wrap(name, "glUseProgramObjectARB", real, &g_use, &UseProgram),
                    Wrap(name, "glUniform1iARB", real, &g_u1i, &Uniform1i),
                    Wrap(name, "glUniform1fARB", real, &g_u1f, &Uniform1f),
                    Wrap(name, "glUniform2fARB", real, &g_u2f, &Uniform2f),
                    Wrap(name, "glUniform3fARB", real, &g_u3f, &Uniform3f),
                    Wrap(name, "glUniformMatrix4fv", real, &g_um4, &UniformMatrix4),
                    Wrap(name, "glActiveTextureARB", real, &g_active, &ActiveTexture),
                    Wrap(name, "glGetUniformLocationARB", real, &g_location, &UniformLocation)})
        if (w) return w;
    return real;
}

// --- The scene's side ---------------------------------------------------------------------

// Hands its lights over eight at a time, as the scene does.
struct Provider {
    std::vector<nLight*> lights;
    float ambient[3] = {0.0f, 0.0f, 0.0f};
    std::vector<uint32_t> batches;

    static bool Answer(int kind, nPropertyRequest* request) {
        auto* self = static_cast<Provider*>(request->user_data);
        if (kind == kPropertyAmbient) {
            for (int i = 0; i < 3; ++i) request->ambient[i] = self->ambient[i];
        } else if (kind == kPropertyLightsInVolume) {
            size_t first = 0;
            if (request->cursor)
                while (first < self->lights.size() && self->lights[first] != request->cursor)
                    ++first;
            if (request->cursor) ++first;
            uint32_t n = 0;
            for (size_t i = first; i < self->lights.size() && n < nPropertyRequest::kMaxLights; ++i)
                request->lights[n++] = self->lights[i];
            request->light_count = n;
            const bool more = first + n < self->lights.size();
            request->cursor = more ? static_cast<const void*>(self->lights[first + n - 1]) : nullptr;
            self->batches.push_back(n);
        } else {
            return false;
        }
        request->answered = true;
        return true;
    }
};

struct GBufferTexel {
    float normal_depth[4];
    float diffuse[4];
    float specular[4];
    float constant[4];
};

// A flat wall facing the camera.
GBufferTexel Wall(float view_depth_stored) {
    return {{0.0f, 0.0f, -1.0f, view_depth_stored},
            {0.5f, 0.5f, 0.5f, 1.0f},
            {0.0f, 0.0f, 0.0f, 0.0f},
            {0.0f, 0.0f, 0.0f, 0.0f}};
}

class Lights : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << platform::LastError();
        nItem::InstallRendererHooks();
        // The renderer's own programs, the test pictures after them.
        nList<nString> paths;
        paths.InsertAfter(nString(OV_SHADER_DATA_DIR));
        paths.InsertAfter(nString(OV_RENDER_TEST_DATA));
        SetSearchPaths(paths);
        resolver = DefaultGLResolver();
        resolver.get_proc = &RecordingGetProc;
        renderer.SetResolver(&resolver);
    }
    void TearDown() override {
        for (auto& light : lights) renderer.FreeLight(light.get());
        lights.clear();
        if (projection) renderer.FreeTexture(projection.Get());
        renderer.SetPropertyRequestCallback(nullptr, nullptr);
        if (renderer.IsOpen()) {
            renderer.SetViewItem(nullptr);
            renderer.Close();
        }
        renderer.SetResolver(&DefaultGLResolver());
        nList<nString> test_data;
        test_data.InsertAfter(nString(OV_RENDER_TEST_DATA));
        SetSearchPaths(test_data);
    }
    void Open(uint32_t control_word = 0) {
        renderer.SetControlWord(control_word);
        ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), kSize, kSize, false)) << log.Text();
        ASSERT_NE(renderer.GetCoreShader(nGL3Renderer::kCorePointLight), nullptr);
        camera.SetMatrix(nMatrix4(), false, false);
        camera.Update();
        renderer.SetViewItem(&camera);
        renderer.ApplyView();
        renderer.ApplyViewport(0, 0, kSize, kSize);
        renderer.SetPropertyRequestCallback(&Provider::Answer, &provider);
    }

    // A light read from <Light> tags, placed and set up in the renderer.
    nLight* MakeLight(const std::string& tags, const nMatrix4& world) {
        const std::string text = "<NML=1.0>\n<Light=" + tags + ">\n";
        nMetaFile document;
        EXPECT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document));
        lights.push_back(std::make_unique<nLight>(&engine));
        nLight* light = lights.back().get();
        EXPECT_TRUE(light->LoadFromTag(&document, document.GetFirstRoot())) << text;
        light->SetMatrix(world, false, false);
        light->Update();
        if (with_projection) light->SetProjectionMap(ProjectionTexture());
        EXPECT_TRUE(renderer.SetupLight(light));
        return light;
    }
    nLight* MakeLight(const std::string& tags, float x, float y, float z) {
        return MakeLight(tags, nMatrix4::FromTranslation(x, y, z));
    }
    static nGL3Renderer::GL_LightData* Data(const nLight* light) {
        return nGL3Renderer::LightDataOf(light);
    }
    static GLuint ProgramOf(nShader* shader) {
        auto* program = dynamic_cast<nGL3Shader*>(shader);
        return program ? program->GetProgram() : 0;
    }
    GLuint LightProgram(const nLight* light) const { return ProgramOf(Data(light)->light_shader); }
    GLuint LibraryProgram(const char* name) const {
        return ProgramOf(renderer.GetShaderLibrary()->FindShader(name));
    }

    // A red picture for spot lights to project.
    nTexture* ProjectionTexture() {
        if (projection) return projection.Get();
        projection = nSharedPtr<nTexture>(new nTexture(&engine));
        EXPECT_TRUE(projection->Alloc(1, 1, RGBA8));
        const uint8_t red[4] = {255, 0, 0, 255};
        std::memcpy(projection->GetPixels(), red, 4);
        EXPECT_TRUE(renderer.SetupTexture(projection.Get()));
        return projection.Get();
    }

    static GLuint TextureName(nTexture* map) {
        const auto* data = dynamic_cast<const nGL3Renderer::GL_TextureData*>(map->GetRenderData());
        return data ? data->name : 0;
    }
    // Every texel of the G-buffer, a column at a time from the left.
    void FillGBuffer(const GBufferTexel& left, const GBufferTexel& right) {
        const int half = kSize / 2;
        for (int slot = 0; slot < 4; ++slot) {
            std::vector<float> texels(size_t{4} * kSize * kSize);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    const GBufferTexel& t = x < half ? left : right;
                    const float* v = slot == 0   ? t.normal_depth
                                     : slot == 1 ? t.diffuse
                                     : slot == 2 ? t.specular
                                                 : t.constant;
                    std::memcpy(&texels[(size_t(y) * kSize + x) * 4], v, 4 * sizeof(float));
                }
            glBindTexture(GL_TEXTURE_2D,
                          TextureName(renderer.GetRenderMap(nGL3Renderer::kMapAttr0 + slot)));
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, texels.data());
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        // The scene depth the light volumes are tested against: the wall's.
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetGBufferFramebuffer());
        renderer.BindOutputTarget(renderer.GetRenderMap(nGL3Renderer::kMapCompose));
        glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        renderer.SetModelMatrix(camera.GetWorldMatrix());
        glBegin(GL_QUADS);
        glVertex3f(-1000.0f, -1000.0f, kWallDepth);
        glVertex3f(1000.0f, -1000.0f, kWallDepth);
        glVertex3f(1000.0f, 1000.0f, kWallDepth);
        glVertex3f(-1000.0f, 1000.0f, kWallDepth);
        glEnd();
        glPopAttrib();
        EXPECT_NO_GL_ERROR();
    }
    void FillWall() {
        // Stored so that the programs' reconstruction (stored + near) lands on it.
        const GBufferTexel wall = Wall(kWallDepth - camera.GetNear());
        FillGBuffer(wall, wall);
    }
    // The ambient pass and the lights into "compose_map", as the frame runs them.
    void Light() {
        renderer.SetAmbientLight();
        renderer.RenderAmbientPass();
        renderer.RenderLights();
        EXPECT_NO_GL_ERROR();
    }

    std::vector<float> Read(int slot) const {
        nTexture* map = renderer.GetRenderMap(slot);
        const nVector2 size = renderer.GetRenderMapSize();
        const int w = slot >= nGL3Renderer::kMapFx0 ? int(size.x) / 4 : int(size.x);
        const int h = slot >= nGL3Renderer::kMapFx0 ? int(size.y) / 4 : int(size.y);
        std::vector<float> texels(size_t{4} * size_t(w) * size_t(h));
        glBindTexture(GL_TEXTURE_2D, TextureName(map));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels;
    }
    // Mean of a channel of the map over [x0, x1) x [y0, y1), rows from the bottom.
    static float Mean(const std::vector<float>& texels, int width, int channel, int x0, int y0,
                      int x1, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) sum += texels[(size_t(y) * width + x) * 4 + channel];
        return static_cast<float>(sum / double((x1 - x0) * (y1 - y0)));
    }
    float Centre(int channel = 0) const {
        return Mean(Read(nGL3Renderer::kMapCompose), kSize, channel, 120, 120, 136, 136);
    }
    float Corner(int channel = 0) const {
        return Mean(Read(nGL3Renderer::kMapCompose), kSize, channel, 0, 0, 16, 16);
    }

    // The values given to a uniform of a program, in order.
    std::vector<std::vector<float>> Uploads(GLuint program, const char* name) const {
        const GLint location = g_location(program, name);
        std::vector<std::vector<float>> out;
        for (const UniformCall& call : g_rec.uniforms)
            if (call.program == program && call.location == location && location >= 0)
                out.push_back(call.values);
        return out;
    }
    std::vector<float> Last(GLuint program, const char* name) const {
        const auto all = Uploads(program, name);
        return all.empty() ? std::vector<float>{} : all.back();
    }

    nLogCapture log;
    gltest::GLWindow gl;
    nVantor engine;
    nGLResolver resolver;
    nGL3Renderer renderer{&engine, false};
    nCamera camera{&engine};
    Provider provider;
    std::vector<std::unique_ptr<nLight>> lights;
    nSharedPtr<nTexture> projection;
    bool with_projection = false;
};

constexpr float kTolerance = 0.03f;

TEST_F(Lights, AmbientAloneGivesDiffuseTimesAmbientPlusConstant) {
    Open();
    provider.ambient[0] = 0.2f;
    provider.ambient[1] = 0.4f;
    provider.ambient[2] = 0.8f;
    GBufferTexel wall = Wall(kWallDepth);
    wall.constant[0] = 0.1f;
    FillGBuffer(wall, wall);
    Light();
    // No light: the lights leave the ambient term as it is.
    EXPECT_EQ(provider.batches, (std::vector<uint32_t>{0}));
    for (int x0 : {0, 120, 240}) {
        const std::vector<float> compose = Read(nGL3Renderer::kMapCompose);
        EXPECT_NEAR(Mean(compose, kSize, 0, x0, x0, x0 + 16, x0 + 16), 0.5f * 0.2f + 0.1f, 0.01f);
        EXPECT_NEAR(Mean(compose, kSize, 1, x0, x0, x0 + 16, x0 + 16), 0.5f * 0.4f, 0.01f);
        EXPECT_NEAR(Mean(compose, kSize, 2, x0, x0, x0 + 16, x0 + 16), 0.5f * 0.8f, 0.01f);
    }
}

TEST_F(Lights, PointLightsLightThroughTheirVolumeOrTheNearPlaneQuad) {
    const struct {
        const char* name;
        const char* tags;
        float z;
        float centre;     // 0.5 (the wall) x Lambert x (1 - distance / range)
        bool corner_lit;  // whether the light reaches the screen's corner
    } cases[] = {
        // The sphere holds the camera: drawn from inside, the whole wall lit.
        {"camera inside the volume", "<Type=\"Point\"><Range=100.0><VolumeRange=50.0>", 5.0f,
         0.5f * 0.95f, true},
        // The camera far outside a small sphere: only the disc it covers.
        {"camera outside the volume", "<Type=\"Point\"><Range=100.0><VolumeRange=2.0>", 9.0f,
         0.5f * 0.99f, false},
        // No range: no volume however small, the near-plane quad covers all.
        {"range 0", "<Type=\"Point\"><VolumeRange=2.0>", 9.0f, 0.5f, true},
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FillWall();
        nLight* light = MakeLight(c.tags, 0.0f, 0.0f, c.z);
        provider.lights = {light};
        Light();
        EXPECT_NEAR(Centre(), c.centre, kTolerance);
        EXPECT_NEAR(Centre(1), c.centre, kTolerance);
        if (c.corner_lit) {
            EXPECT_GT(Corner(), 0.05f);
        } else {
            EXPECT_LT(Corner(), 0.005f);
        }
    }
}

// From inside its volume a light is drawn over the volume's far side, which
// for a light's own volume range (500) lies past a camera's far plane of 200
// to 500. The light reaches the wall all the same, as it does under a far
// plane of 1000: with the driver's depth clamp, and without it.
TEST_F(Lights, ALightAroundTheCameraLightsWhereItsVolumeReachesPastTheFarPlane) {
    const struct {
        const char* name;
        const char* tags;
        float z;
    } kinds[] = {
        {"point", "<Type=\"Point\"><Range=25.0>", 2.0f},
        // A flashlight just behind the camera, looking where it looks.
        {"spot", "<Type=\"Spot\"><Range=25.0>", -1.0f},
    };
    for (bool clamp : {true, false}) {
        SCOPED_TRACE(clamp ? "depth clamp" : "no depth clamp");
        if (!clamp) {
            resolver.version = [] { return 21; };
            resolver.has_extension = [](const char* name) {
                return std::strcmp(name, "GL_ARB_depth_clamp") != 0 &&
                       DefaultGLResolver().has_extension(name);
            };
        }
        Open();
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.name);
            nLight* light = MakeLight(kind.tags, 0.0f, 0.0f, kind.z);
            provider.lights = {light};
            const auto lit = [&](float far_distance) {
                camera.SetFar(far_distance);
                renderer.ApplyView();
                FillWall();
                Light();
                return std::vector<float>{Centre(), Corner(), Centre(1), Corner(1)};
            };
            const std::vector<float> want = lit(1000.0f);
            EXPECT_GT(want[0], 0.2f);
            EXPECT_GT(want[1], 0.2f);
            for (float far_distance : {200.0f, 400.0f, 500.0f}) {
                SCOPED_TRACE(far_distance);
                const std::vector<float> got = lit(far_distance);
                for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], kTolerance) << i;
            }
        }
        for (auto& l : lights) renderer.FreeLight(l.get());
        lights.clear();
        camera.SetFar(nCamera::kDefaultFar);
        renderer.SetViewItem(nullptr);
        renderer.Close();
        resolver = DefaultGLResolver();
        resolver.get_proc = &RecordingGetProc;
    }
}

TEST_F(Lights, ParallelLightsLightAlongTheirAxisEverywhere) {
    Open();
    FillWall();
    provider.lights = {MakeLight("<Type=\"Parallel\">", 0.0f, 0.0f, -50.0f)};
    Light();
    EXPECT_NEAR(Centre(), 0.5f, kTolerance);
    EXPECT_NEAR(Corner(), 0.5f, kTolerance);
    const GLuint program = LightProgram(provider.lights[0]);
    EXPECT_EQ(program, LibraryProgram("core::linearlight"));
    EXPECT_EQ(Last(program, "direction_view_space"), (std::vector<float>{0.0f, 0.0f, 1.0f}));
    // Turned away from the wall it lights nothing.
    FillWall();
    provider.lights = {MakeLight("<Type=\"Parallel\">",
                                 nMatrix4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1))};
    Light();
    EXPECT_LT(Centre(), 0.005f);
}

// A spot light's projection texture comes after the shadow map when the
// light draws with one: unit 3 without, unit 4 with.
TEST_F(Lights, SpotLightsProjectTheirTextureOnTheUnitAfterTheirShadowMap) {
    const struct {
        const char* name;
        uint32_t control;
        const char* shadow;
        int unit;
        const char* program;
    } cases[] = {
        {"no shadow", 0, "None", 3, "core::projective_spotlight"},
        {"map mode without shadow mapping", 0, "Map", 3, "core::projective_spotlight"},
        {"shadow mapping", kControlShadowMapping, "Map", 4,
         "core::projective_spotlight_shadowmap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.control);
        with_projection = true;
        FillWall();
        nLight* light = MakeLight(std::string("<Type=\"Spot\"><Shadow=\"") + c.shadow +
                                      "\"><ConeAngle=0.15><EdgeAngle=0.05>",
                                  0.0f, 0.0f, 0.0f);
        const GLuint program = LightProgram(light);
        ASSERT_EQ(program, LibraryProgram(c.program));
        provider.lights = {light};
        g_rec.Clear();
        Light();
        EXPECT_EQ(Last(program, "projection_texture"), (std::vector<float>{float(c.unit)}));
        if (c.unit == 4) {
            EXPECT_EQ(Last(program, "light_view_depth_texture"), (std::vector<float>{3.0f}));
        }
        EXPECT_NEAR(Last(program, "spot_cone_angle").at(0), std::cos(0.15f), 1e-6f);
        EXPECT_NEAR(Last(program, "spot_edge_angle").at(0), std::cos(0.2f), 1e-6f);
        if (c.control == 0) {
            // The cone lights the middle of the wall in the picture's red.
            EXPECT_GT(Centre(0), 0.2f);
            EXPECT_LT(Centre(1), 0.005f);
            EXPECT_LT(Corner(0), 0.005f);
        }
        for (auto& l : lights) renderer.FreeLight(l.get());
        lights.clear();
        renderer.FreeTexture(projection.Get());
        projection = nSharedPtr<nTexture>();
        renderer.SetViewItem(nullptr);
        renderer.Close();
    }
}

TEST_F(Lights, VolumetricSpotLightsAddTheirScatteringAtAQuarterOfTheSize) {
    Open();
    const std::string spot = "<Type=\"Spot\"><ConeAngle=0.2><EdgeAngle=0.05><VolumeRange=40.0>";
    FillWall();
    provider.lights = {MakeLight(spot, 0.0f, 0.0f, 0.0f)};
    Light();
    const float plain = Centre();
    FillWall();
    nLight* volumetric = MakeLight(spot + "<Volumetric><VolumetricRange=40.0><VolumetricThick=0.5>",
                                   0.0f, 0.0f, 0.0f);
    provider.lights = {volumetric};
    g_rec.Clear();
    Light();
    const GLuint light = LightProgram(volumetric);
    const GLuint scattering = ProgramOf(Data(volumetric)->volumetric_shader);
    ASSERT_EQ(scattering, LibraryProgram("core::volumetric_cone"));
    // The light, then its scattering.
    std::vector<GLuint> used;
    for (GLuint p : g_rec.programs_used)
        if (p == light || p == scattering) used.push_back(p);
    EXPECT_EQ(used, (std::vector<GLuint>{light, scattering}));
    EXPECT_EQ(Last(scattering, "framebuffer_fx_scaler"), (std::vector<float>{4.0f}));
    // The scattering went into the quarter-size effect map, the cone's
    // middle in its middle; the lit image got it on top of the light.
    const std::vector<float> fx = Read(nGL3Renderer::kMapFx0);
    EXPECT_GT(Mean(fx, kSize / 4, 3, 30, 30, 34, 34), 0.05f);
    EXPECT_LT(Mean(fx, kSize / 4, 3, 0, 0, 4, 4), 0.005f);
    EXPECT_GT(Centre(), plain + 0.02f);
}

// A volumetric light's scattering is a haze over what lies behind it: with
// a light's own thickness the wall shows through, and a greater thickness
// hides more of it. The light is red and the wall's green comes from the
// ambient term alone, so the share the haze covers is 1 - green / green
// without the scattering.
TEST_F(Lights, VolumetricLightsLayAHazeThatTheirThicknessDeepens) {
    Open(kControlShadowMapping | kControlLinearShadow);
    provider.ambient[1] = 0.4f;
    const std::string red = "<Diffuse=<X=1.0><Y=0.0><Z=0.0><W=1.0>><DiffuseIntensity=0.5>";
    const struct {
        const char* name;
        std::string tags;
        float z;
    } cases[] = {
        // Its splits are drawn from an empty queue: all of the air is lit.
        {"parallel with shadow maps", "<Type=\"Parallel\"><Shadow=\"Map\">", -50.0f},
        {"point", "<Type=\"Point\">", 5.0f},
        {"spot", "<Type=\"Spot\"><ConeAngle=0.2><EdgeAngle=0.05>", 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto green = [&](const std::string& more) {
            FillWall();
            provider.lights = {MakeLight(c.tags + red + more, 0.0f, 0.0f, c.z)};
            Light();
            return Centre(1);
        };
        const float plain = green("");
        ASSERT_NEAR(plain, 0.5f * 0.4f, kTolerance);
        const float haze = 1.0f - green("<Volumetric>") / plain;
        const float thick = 1.0f - green("<Volumetric><VolumetricThick=8.0>") / plain;
        EXPECT_GT(haze, 0.05f) << "the haze shows";
        EXPECT_LT(haze, 0.5f) << "the wall shows through the haze";
        EXPECT_GT(thick, haze + 0.25f) << "a thicker haze hides more";
    }
}

// "PMap" lays a light over the frame by its program's alpha. A light whose
// program projects no picture writes alpha 1 there, which would erase the
// ambient term wherever its volume reaches, outside a spot's cone too: it
// adds itself to the frame as a light without shadows does.
TEST_F(Lights, PMapLightsWithoutAPictureToProjectAddToTheFrameAsPlainLights) {
    Open();
    for (float& a : provider.ambient) a = 0.3f;
    const struct {
        const char* name;
        const char* tags;
        float z;
        bool corners_dark; // the light leaves the screen's corners to the ambient term
    } cases[] = {
        // The camera inside the volume, whose square around the narrow cone
        // takes the middle half of the screen.
        {"spot", "<Type=\"Spot\"><ConeAngle=0.1><EdgeAngle=0.05><VolumeRange=40.0>", 0.0f,
         true},
        {"point", "<Type=\"Point\"><Range=40.0>", 5.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = [&](const char* shadow) {
            FillWall();
            provider.lights = {MakeLight(std::string(c.tags) + "<Shadow=\"" + shadow + "\">",
                                         0.0f, 0.0f, c.z)};
            Light();
            return Read(nGL3Renderer::kMapCompose);
        };
        const std::vector<float> want = frame("None");
        const std::vector<float> got = frame("PMap");
        EXPECT_GT(Mean(want, kSize, 0, 120, 120, 136, 136), 0.5f * 0.3f + 0.1f);
        if (c.corners_dark) {
            EXPECT_NEAR(Mean(want, kSize, 0, 0, 0, 16, 16), 0.5f * 0.3f, 0.01f);
        }
        int differing = 0;
        std::string first;
        for (int y = 0; y < kSize; y += 16)
            for (int x = 0; x < kSize; x += 16)
                for (int channel = 0; channel < 3; ++channel) {
                    const float a = Mean(got, kSize, channel, x, y, x + 16, y + 16);
                    const float b = Mean(want, kSize, channel, x, y, x + 16, y + 16);
                    if (std::fabs(a - b) <= 0.01f) continue;
                    if (!differing++)
                        first = "block " + std::to_string(x) + ", " + std::to_string(y) +
                                " channel " + std::to_string(channel) + ": " + std::to_string(a) +
                                " for " + std::to_string(b);
                }
        EXPECT_EQ(differing, 0) << "first: " << first;
    }
}

TEST_F(Lights, LightsFadeOutOverTheLastFiftyUnitsOfTheirReach) {
    Open();
    // The clip distance is 300 and the range 10: full strength up to 260,
    // none from 310 on.
    const struct {
        float distance;
        float range;
        float fade;
    } cases[] = {{100.0f, 10.0f, 1.0f},  {260.0f, 10.0f, 1.0f},  {285.0f, 10.0f, 0.5f},
                 {310.0f, 10.0f, 0.0f},  {900.0f, 10.0f, 0.0f},  {10000.0f, 0.0f, 1.0f},
                 {10000.0f, -4.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        nLight* light = MakeLight("<Type=\"Point\"><Diffuse=<X=1.0><Y=0.5><Z=0.25><W=1.0>>"
                                  "<DiffuseIntensity=2.0><SpecularIntensity=4.0>",
                                  0.0f, 0.0f, c.distance);
        light->SetRange(c.range);
        provider.lights = {light};
        g_rec.Clear();
        renderer.RenderLights();
        EXPECT_NO_GL_ERROR();
        const GLuint program = LightProgram(light);
        const std::vector<float> diffuse = Last(program, "diffuse_color");
        const std::vector<float> specular = Last(program, "specular_color");
        ASSERT_EQ(diffuse.size(), 3u);
        ASSERT_EQ(specular.size(), 3u);
        EXPECT_NEAR(diffuse[0], 2.0f * c.fade, 1e-4f);
        EXPECT_NEAR(diffuse[1], 1.0f * c.fade, 1e-4f);
        EXPECT_NEAR(diffuse[2], 0.5f * c.fade, 1e-4f);
        EXPECT_NEAR(specular[0], 4.0f * c.fade, 1e-4f);
        // A range that is not positive reaches the program as none.
        EXPECT_EQ(Last(program, "range"), (std::vector<float>{c.range > 0.0f ? c.range : 0.0f}));
    }
}

TEST_F(Lights, TwelveLightsComeAsABatchOfEightAndOneOfFour) {
    Open();
    FillWall();
    std::vector<nLight*> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back(MakeLight("<Type=\"Point\"><DiffuseIntensity=0.05>", float(i - 6), 0.0f,
                                   5.0f));
    provider.lights = twelve;
    renderer.ResetStatistics();
    g_rec.Clear();
    Light();
    EXPECT_EQ(provider.batches, (std::vector<uint32_t>{8, 4}));
    EXPECT_EQ(renderer.GetStatistics().lights_processed, 12);
    const GLuint program = LightProgram(twelve[0]);
    EXPECT_EQ(Uploads(program, "position_view_space").size(), 12u);
    // Each adds its share to the wall.
    EXPECT_GT(Centre(), 0.12f);
}

struct GLStateSnapshot {
    GLboolean blend = GL_FALSE;
    GLint blend_src = 0, blend_dst = 0;
    GLboolean mask[4] = {};
    GLint program = -1;
    GLint bindings[16] = {};
    GLint framebuffer = -1;
    GLint viewport[4] = {};
    GLboolean depth_mask = GL_FALSE;
    GLint depth_func = 0;
    GLint cull = 0;

    bool operator==(const GLStateSnapshot& o) const {
        return blend == o.blend && blend_src == o.blend_src && blend_dst == o.blend_dst &&
               std::memcmp(mask, o.mask, sizeof mask) == 0 && program == o.program &&
               std::memcmp(bindings, o.bindings, sizeof bindings) == 0 &&
               framebuffer == o.framebuffer && std::memcmp(viewport, o.viewport, sizeof viewport) == 0 &&
               depth_mask == o.depth_mask && depth_func == o.depth_func && cull == o.cull;
    }
};

GLStateSnapshot Snapshot(const nGL3Renderer& renderer) {
    GLStateSnapshot s;
    s.blend = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_SRC, &s.blend_src);
    glGetIntegerv(GL_BLEND_DST, &s.blend_dst);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.mask);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (int unit = 0; unit < 16; ++unit) {
        g_active(GL_TEXTURE0 + GLenum(unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bindings[unit]);
    }
    g_active(GLenum(active));
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &s.framebuffer);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depth_func);
    glGetIntegerv(GL_CULL_FACE_MODE, &s.cull);
    for (int unit = 0; unit < nGL3Renderer::kTextureUnits; ++unit)
        EXPECT_EQ(renderer.GetTextureUnitState(unit), 0u) << unit;
    return s;
}

// A point light with shadow maps samples them on units 3 to 8, past the
// eight units fixed-function texturing has; the state after the lights is
// the state before, every unit released.
TEST_F(Lights, ShadowedPointLightsUseUnitsThreeToEightAndTheStateIsRestored) {
    Open(kControlShadowMapping | kControlLinearShadow);
    ASSERT_GE(renderer.GetTextureUnitCount(), 9);
    FillWall();
    camera.SetMatrix(nMatrix4::FromTranslation(0.5f, 0.0f, 0.0f), false, false);
    camera.Update();
    renderer.ApplyView();
    nLight* point = MakeLight("<Type=\"Point\"><Shadow=\"Map\"><Range=40.0>", 0.0f, 0.0f, 5.0f);
    ASSERT_EQ(LightProgram(point), LibraryProgram("core::pointlight_shadowmap"));
    // The shadow cameras as the shadow pass leaves them.
    auto& record = Data(point)->point_shadow;
    record = std::make_unique<nGL3Renderer::GL_PointShadowRecord>();
    for (int i = 0; i < 6; ++i) {
        record->view[i] = nMatrix4::FromTranslation(float(i), 1.0f, 2.0f);
        record->projection[i] = nMatrix4::FromScale(1.0f, 2.0f, float(i + 3));
    }
    with_projection = true;
    nLight* spot = MakeLight("<Type=\"Spot\"><Shadow=\"Map\"><Volumetric>", 0.0f, 0.0f, 0.0f);
    nLight* blended = MakeLight("<Type=\"Spot\"><Shadow=\"PMap\">", 0.0f, 1.0f, 0.0f);
    with_projection = false;
    nLight* sun = MakeLight("<Type=\"Parallel\"><Shadow=\"Map\">", 0.0f, 0.0f, 0.0f);
    provider.lights = {point, spot, blended, sun};

    renderer.BindOutputTarget(renderer.GetRenderMap(nGL3Renderer::kMapCompose));
    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
    const GLStateSnapshot before = Snapshot(renderer);
    g_rec.Clear();
    renderer.RenderLights();
    EXPECT_NO_GL_ERROR();
    EXPECT_TRUE(Snapshot(renderer) == before);
    EXPECT_EQ(before.program, 0);

    const GLuint program = LightProgram(point);
    const nMatrix4 c = camera.GetWorldMatrix();
    for (int i = 0; i < 6; ++i) {
        const std::string sampler = "psm_" + std::to_string(i);
        EXPECT_EQ(Last(program, sampler.c_str()), (std::vector<float>{float(3 + i)})) << i;
        const nMatrix4 want = record->projection[i].Mul(record->view[i].Mul(c));
        EXPECT_EQ(Last(program, (sampler + "_projection_matrix").c_str()),
                  std::vector<float>(want.m, want.m + 16))
            << i;
    }
    const nMatrix4 to_light = point->GetInverseWorldMatrix().Mul(c);
    EXPECT_EQ(Last(program, "view_to_light_matrix"), std::vector<float>(to_light.m, to_light.m + 16));
    // The sun's program samples its split maps before any were made: on
    // their own units, never sharing unit 0 with a G-buffer map of another
    // sampler type.
    const GLuint pssm = LightProgram(sun);
    ASSERT_EQ(pssm, LibraryProgram("core::linearlight_pssm"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Last(pssm, ("pssm_" + std::to_string(i)).c_str()),
                  (std::vector<float>{float(3 + i)}))
            << i;
    bool unit8 = false;
    for (int unit : g_rec.units_activated) unit8 = unit8 || unit == 8;
    EXPECT_TRUE(unit8);
}

// A point light in "Map" mode is lit as one without shadows while shadow
// mapping is off, whatever its record still holds from an earlier frame.
TEST_F(Lights, PointLightsInMapModeWithoutShadowMappingTakeTheUnshadowedPath) {
    Open();
    FillWall();
    nLight* light = MakeLight("<Type=\"Point\"><Shadow=\"Map\"><Range=40.0>", 0.0f, 0.0f, 5.0f);
    Data(light)->point_shadow = std::make_unique<nGL3Renderer::GL_PointShadowRecord>();
    const GLuint program = LightProgram(light);
    EXPECT_EQ(program, LibraryProgram("core::pointlight"));
    provider.lights = {light};
    g_rec.Clear();
    Light();
    for (int unit : g_rec.units_activated) EXPECT_LT(unit, 3);
    for (const UniformCall& call : g_rec.uniforms) EXPECT_NE(call.values.size(), 16u);
    EXPECT_NEAR(Centre(), 0.5f * (1.0f - 5.0f / 40.0f), kTolerance);
}

TEST_F(Lights, UniformLocationsAreLookedUpOncePerProgram) {
    Open(kControlShadowMapping);
    renderer.SetFog(true, nullptr, 10.0f, 100.0f);
    FillWall();
    with_projection = true;
    provider.lights = {MakeLight("<Type=\"Point\"><Range=40.0>", 0.0f, 0.0f, 5.0f),
                       MakeLight("<Type=\"Spot\"><Shadow=\"Map\"><Volumetric>", 0, 0, 0),
                       MakeLight("<Type=\"Parallel\">", 0, 0, 0)};
    const auto frame = [&] {
        Light();
        renderer.RenderFogPass();
    };
    frame();
    g_rec.Clear();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(g_rec.lookups, 0);
    EXPECT_NO_GL_ERROR();
}

// Light values from documents and scripts never reach a program as NaN or
// infinity.
TEST_F(Lights, BadLightValuesNeverReachAProgramAsNonFiniteNumbers) {
    const float inf = INFINITY;
    const float nan = NAN;
    const struct {
        const char* name;
        const char* tags;
        void (*change)(nLight*);
    } cases[] = {
        {"negative range", "<Type=\"Point\"><Range=-5.0>", nullptr},
        {"infinite range", "<Type=\"Point\">", [](nLight* l) { l->SetRange(INFINITY); }},
        {"NaN range", "<Type=\"Spot\"><Volumetric>", [](nLight* l) { l->SetRange(NAN); }},
        {"zero near", "<Type=\"Spot\"><Shadow=\"Map\"><Volumetric>",
         [](nLight* l) { l->SetNear(0.0f); }},
        {"negative near", "<Type=\"Spot\"><Shadow=\"Map\">", [](nLight* l) { l->SetNear(-1.0f); }},
        {"cone past a right angle", "<Type=\"Spot\"><ConeAngle=1.5><EdgeAngle=0.2><Volumetric>",
         nullptr},
        {"cone NaN", "<Type=\"Spot\"><Volumetric>", [](nLight* l) { l->SetConeAngle(NAN); }},
        {"infinite intensity", "<Type=\"Point\"><Range=10.0>",
         [](nLight* l) { l->SetDiffuseIntensity(INFINITY); }},
        {"NaN colour", "<Type=\"Parallel\">",
         [](nLight* l) { l->SetDiffuse(nVector(NAN, 1.0f, 1.0f, 1.0f)); }},
        {"volume range NaN", "<Type=\"Spot\"><Shadow=\"Map\">",
         [](nLight* l) { l->SetVolumeRange(NAN); }},
        {"position at infinity", "<Type=\"Point\"><Range=10.0><Volumetric>", nullptr},
    };
    Open(kControlShadowMapping);
    renderer.SetFog(true, nullptr, 50.0f, 50.0f); // a fog with no range
    with_projection = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FillWall();
        const bool far_away = std::strcmp(c.name, "position at infinity") == 0;
        nLight* light = MakeLight(c.tags, 0.0f, 0.0f, far_away ? inf : 5.0f);
        if (c.change) c.change(light);
        light->Update();
        provider.lights = {light};
        g_rec.Clear();
        Light();
        renderer.RenderFogPass();
        EXPECT_NO_GL_ERROR();
        EXPECT_FALSE(g_rec.uniforms.empty());
        for (const UniformCall& call : g_rec.uniforms)
            for (float v : call.values) EXPECT_TRUE(std::isfinite(v)) << call.location;
    }
    (void)nan;
}

// A program that failed to link cannot be made current: the light is
// counted and skipped, and the frame goes on without a GL error.
TEST_F(Lights, ALightWhoseProgramDidNotLinkIsSkipped) {
    Open();
    FillWall();
    nGL3Shader broken(&renderer);
    broken.Load("broken", "void main() { gl_Position = ftransform(); }", "void main() { x }");
    ASSERT_FALSE(broken.IsLinked());
    nLight* light = MakeLight("<Type=\"Point\"><Volumetric>", 0.0f, 0.0f, 5.0f);
    Data(light)->light_shader = &broken;
    Data(light)->volumetric_shader = &broken;
    provider.lights = {light};
    renderer.ResetStatistics();
    Light();
    EXPECT_EQ(renderer.GetStatistics().lights_processed, 1);
    EXPECT_LT(Centre(), 0.005f);
    Data(light)->light_shader = nullptr;
    Data(light)->volumetric_shader = nullptr;
}

TEST_F(Lights, FogBringsFarPixelsToTheFogColour) {
    Open();
    const nVector red(1.0f, 0.0f, 0.0f, 1.0f);
    renderer.SetFog(true, &red, 10.0f, 100.0f);
    // Near on the left, beyond the fog's end on the right.
    FillGBuffer(Wall(5.0f), Wall(1000.0f));
    renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetGBufferFramebuffer());
    renderer.BindOutputTarget(renderer.GetRenderMap(nGL3Renderer::kMapCompose));
    renderer.ClearTarget(0.2f, 0.2f, 0.2f, 1.0f, 1.0f, GL_COLOR_BUFFER_BIT);
    renderer.RenderFogPass();
    EXPECT_NO_GL_ERROR();
    const std::vector<float> compose = Read(nGL3Renderer::kMapCompose);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(Mean(compose, kSize, channel, 16, 16, 112, 240), 0.2f, 0.01f) << channel;
        EXPECT_NEAR(Mean(compose, kSize, channel, 144, 16, 240, 240), channel == 0 ? 1.0f : 0.0f,
                    0.01f)
            << channel;
    }
}

// Through the whole frame: with nothing drawn every pixel is far, so fog
// turns the whole lit image to its colour; without fog the image keeps what
// the ambient term left (with no ambient light, the constant colour, which
// the clear made the background's).
TEST_F(Lights, TheFrameFogsTheLitImageOnlyWithFogOn) {
    Open();
    const nVector blue(0.0f, 0.0f, 1.0f, 1.0f);
    for (bool fog : {false, true}) {
        SCOPED_TRACE(fog);
        renderer.SetFog(fog, &blue, 10.0f, 100.0f);
        renderer.ClearFrame(0.5f, 0.25f, 0.0f, 1.0f, false);
        // A surface of the background's colour, lit by itself, covers the
        // frame: the colour left where nothing covers the frame is not part
        // of the picture, and the frame clears it.
        const GBufferTexel surface = {{0.0f, 0.0f, -1.0f, 0.0f},
                                      {0.0f, 0.0f, 0.0f, 1.0f},
                                      {0.0f, 0.0f, 0.0f, 0.0f},
                                      {0.5f, 0.25f, 0.0f, 0.0f}};
        FillGBuffer(surface, surface);
        renderer.ApplyView();
        renderer.RenderQueue();
        EXPECT_NO_GL_ERROR();
        const std::vector<float> compose = Read(nGL3Renderer::kMapCompose);
        const float want[3] = {fog ? 0.0f : 0.5f, fog ? 0.0f : 0.25f, fog ? 1.0f : 0.0f};
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(Mean(compose, kSize, channel, 0, 0, kSize, kSize), want[channel], 0.01f)
                << channel;
    }
}

} // namespace
