// One frame of the renderer: the order the passes walk the primitives in,
// the lights and ambient asked of the provider and what the fixed-function
// lights become, the targets the frame lands in, the G-buffer's clear, and
// the presentation.
#include "gl3_renderer.h"
#include "gl_fixture.h"
#include "particle_fixture.h"

#include "../engine/geometry_test_mesh.h"
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/propertyrequest.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/mathutil.h"
#include "picture/picture.h"
#include "platform/testing/drive.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/particles.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Drawn {
    int pass;
    float key;
    bool operator==(const Drawn&) const = default;
};

// Writes down what each pass hands to the drawers; pass 0 can paint a
// full-screen colour to show where the frame lands.
class RecordingRenderer : public nGL3Renderer {
public:
    using nGL3Renderer::nGL3Renderer;
    void DrawPrimitive(int pass, nRenderablePrimitive* primitive) override {
        EXPECT_EQ(GetCurrentPrimitive(), primitive);
        drawn.push_back({pass, primitive->sort_key});
        if (draw) nGL3Renderer::DrawPrimitive(pass, primitive);
        if (pass == 0 && paint) {
            glDisable(GL_LIGHTING);
            glColor4f(paint_colour[0], paint_colour[1], paint_colour[2], 1.0f);
            SetMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glLoadIdentity();
            SetViewMatrix(nMatrix4());
            SetModelMatrix(nMatrix4());
            glBegin(GL_QUADS);
            glVertex3f(-1, -1, 0);
            glVertex3f(-1, 1, 0);
            glVertex3f(1, 1, 0);
            glVertex3f(1, -1, 0);
            glEnd();
            SetMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glEnable(GL_LIGHTING);
        }
    }
    std::vector<Drawn> drawn;
    bool draw = false; // hand the primitives on to the real drawers
    bool paint = false;
    float paint_colour[3] = {1.0f, 0.0f, 0.0f};
};

// A renderable of fixed sort keys.
class Keys : public nRenderable {
public:
    explicit Keys(std::vector<float> keys) : m_keys(std::move(keys)) {}
    void CollectPrimitives(nItem*, nPrimitiveList* out, int) override {
        for (float key : m_keys) {
            auto* primitive = new nRenderablePrimitive();
            primitive->kind = 7; // no drawer of its own: the recording sees it
            primitive->sort_key = key;
            out->InsertAfter(primitive);
        }
    }

private:
    std::vector<float> m_keys;
};

// One primitive of an item, as the item queues it: its geometry (kind 0),
// or an emitter's particles (kind 1, the emitter itself).
class Drawable : public nRenderable {
public:
    Drawable(nItem* item, void* data, int kind = 0) : m_item(item), m_data(data), m_kind(kind) {}
    void CollectPrimitives(nItem*, nPrimitiveList* out, int) override {
        auto* primitive = new nRenderablePrimitive();
        primitive->kind = m_kind;
        primitive->item = m_item;
        primitive->data = m_data;
        out->InsertAfter(primitive);
    }

private:
    nItem* m_item;
    void* m_data;
    int m_kind;
};

// A provider of lights and ambient with answers set by the test.
struct Provider {
    std::vector<nItem*> lights;
    uint32_t claimed_count = 0; // what the answer says it holds
    bool endless = false;       // never ends its cursor
    float ambient[3] = {0.25f, 0.5f, 0.75f};
    int light_requests = 0;
    int ambient_requests = 0;

    static bool Answer(int kind, nPropertyRequest* request) {
        auto* self = static_cast<Provider*>(request->user_data);
        if (kind == kPropertyAmbient) {
            ++self->ambient_requests;
            for (int i = 0; i < 3; ++i) request->ambient[i] = self->ambient[i];
        } else if (kind == kPropertyLightsInVolume) {
            ++self->light_requests;
            uint32_t n = 0;
            for (nItem* light : self->lights)
                if (n < nPropertyRequest::kMaxLights) request->lights[n++] = light;
            request->light_count = self->claimed_count ? self->claimed_count : n;
            request->cursor = self->endless ? static_cast<const void*>(self) : nullptr;
        } else {
            return false;
        }
        request->answered = true;
        return true;
    }
};

class RenderFrame : public gltest::RendererTest<RecordingRenderer> {
protected:
    void Open(uint32_t system_word) {
        renderer.SetSystemWord(system_word);
        OpenRenderer();
    }
    // One frame as the scene and the engine drive it.
    void Frame(float r = 0.0f, float g = 0.0f, float b = 0.0f) {
        renderer.ClearFrame(r, g, b, 1.0f, false);
        renderer.ApplyView();
        renderer.RenderQueue();
        EXPECT_NO_GL_ERROR();
    }
    std::vector<float> KeysOf(int pass) const {
        std::vector<float> keys;
        for (const Drawn& d : renderer.drawn)
            if (d.pass == pass) keys.push_back(d.key);
        return keys;
    }
    std::vector<int> Passes() const {
        std::vector<int> passes;
        for (const Drawn& d : renderer.drawn)
            if (passes.empty() || passes.back() != d.pass) passes.push_back(d.pass);
        return passes;
    }
    // Files are looked for in this folder alone.
    static void SearchPath(const char* folder) {
        nList<nString> paths;
        paths.InsertAfter(nString(folder));
        SetSearchPaths(paths);
    }
    // Frees geometries of one material each, and the material.
    void FreeQuads(std::initializer_list<nGeometry*> geometries) {
        for (nGeometry* g : geometries) {
            renderer.FreeMaterial(g->GetMaterials()[0].Get());
            renderer.FreeGeometry(g);
        }
    }
    // A white texture of four by four texels, set up with the renderer;
    // null when it cannot be.
    nSharedPtr<nTexture> WhiteTexture() {
        nSharedPtr<nTexture> white(new nTexture(&engine));
        if (!white->Alloc(4, 4, RGBA8)) return nSharedPtr<nTexture>();
        std::fill(white->GetPixels(), white->GetPixels() + 4 * 4 * 4, uint8_t{255});
        if (!renderer.SetupTexture(white.Get())) return nSharedPtr<nTexture>();
        return white;
    }
    nLight* MakeLight(int type) {
        lights.push_back(std::make_unique<nLight>(&engine));
        nLight* light = lights.back().get();
        light->SetType(type);
        return light;
    }

    std::vector<std::unique_ptr<nLight>> lights;
};

TEST_F(RenderFrame, PassesWalkTheSortedListInTheirOrder) {
    const struct {
        const char* name;
        uint32_t system_word;
        bool motion_blur, excluded;
        std::vector<int> passes;
    } cases[] = {
        {"fixed-function", kSystemDisableShader, false, false, {0, 1}},
        {"deferred", 0, false, false, {2, 3, 0, 1}},
        {"deferred with motion blur", 0, true, false, {4, 2, 3, 0, 1}},
        {"deferred with motion blur excluded", 0, true, true, {2, 3, 0, 1}},
    };
    Keys keys({3.0f, 1.0f, 2.0f});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.system_word);
        camera.GetRegistry().Clear();
        if (c.motion_blur) camera.GetRegistry().CreateTag("PostProcess:MotionBlur");
        renderer.SetViewItem(&camera);
        renderer.GetRegistry().Clear();
        if (c.excluded)
            renderer.GetRegistry().SetTagValue("PostProcess:Exclusion:MotionBlur",
                                               nVariant("", true));
        renderer.QueueRenderable(&keys);
        renderer.drawn.clear();
        renderer.GetStatistics() = nRenderStatistics();
        Frame();
        EXPECT_EQ(Passes(), c.passes);
        EXPECT_EQ(KeysOf(0), (std::vector<float>{1.0f, 2.0f, 3.0f}));
        EXPECT_EQ(KeysOf(1), (std::vector<float>{3.0f, 2.0f, 1.0f}));
        for (int pass : c.passes)
            if (pass > 1) {
                EXPECT_EQ(KeysOf(pass), (std::vector<float>{1.0f, 2.0f, 3.0f})) << pass;
            }
        EXPECT_EQ(renderer.GetStatistics().queue_passes, static_cast<int32_t>(c.passes.size()));
        // The list is emptied after the frame; the queue is the engine's.
        EXPECT_EQ(renderer.GetCurrentPrimitive(), nullptr);
        EXPECT_EQ(renderer.GetRenderQueue().GetCount(), 1);
        renderer.ResetRenderQueue();
        renderer.SetViewItem(nullptr);
        renderer.Close();
    }
    // Without a view item nothing is drawn.
    Open(kSystemDisableShader);
    renderer.SetViewItem(nullptr);
    renderer.QueueRenderable(&keys);
    renderer.drawn.clear();
    renderer.RenderQueue();
    EXPECT_TRUE(renderer.drawn.empty());
    renderer.ResetRenderQueue();
}

TEST_F(RenderFrame, WithoutAProviderEachFrameWarnsAndKeepsTheLastLights) {
    for (uint32_t word : {uint32_t{kSystemDisableShader}, uint32_t{0}}) {
        SCOPED_TRACE(word);
        Open(word);
        log.Clear();
        for (int i = 0; i < 3; ++i) Frame();
        EXPECT_EQ(log.Count("[*] No property request callback function.\n"), 3);
        Provider provider;
        renderer.SetPropertyRequestCallback(&Provider::Answer, &provider);
        log.Clear();
        Frame();
        EXPECT_EQ(log.Count("[*] No property request callback function.\n"), 0);
        EXPECT_EQ(provider.ambient_requests, 1);
        // The forward pass asks once; the deferred path's lighting asks too.
        EXPECT_EQ(provider.light_requests, word == 0 ? 2 : 1);
        renderer.SetPropertyRequestCallback(nullptr, nullptr);
        renderer.SetViewItem(nullptr);
        renderer.Close();
    }
}

TEST_F(RenderFrame, LightAnswersBecomeAtMostEightFixedLights) {
    Open(kSystemDisableShader);
    Provider provider;
    renderer.SetPropertyRequestCallback(&Provider::Answer, &provider);
    const struct {
        int lights;
        uint32_t claimed;
        int kept;
    } cases[] = {{3, 0, 3}, {8, 0, 8}, {8, 12, 8}, {2, 40, 2}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claimed);
        provider.lights.clear();
        for (int i = 0; i < c.lights; ++i) provider.lights.push_back(MakeLight(kLightPoint));
        // An answer that claims more than it holds, or a non-light among
        // them, is kept to the lights it really names.
        if (c.claimed > 8 && c.lights < 8) provider.lights.push_back(&camera);
        provider.claimed_count = c.claimed;
        Frame();
        EXPECT_EQ(renderer.GetFixedFunctionLightCount(), c.kept);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(glIsEnabled(GL_LIGHT0 + i) == GL_TRUE, false) << "popped after the pass";
        }
    }
    // An unanswered request keeps the lights of the last answer.
    renderer.SetPropertyRequestCallback([](int, nPropertyRequest*) { return false; }, &provider);
    Frame();
    EXPECT_EQ(renderer.GetFixedFunctionLightCount(), 0);
    provider.lights = {MakeLight(kLightPoint)};
    provider.claimed_count = 0;
    renderer.SetPropertyRequestCallback(&Provider::Answer, &provider);
    Frame();
    renderer.SetPropertyRequestCallback([](int, nPropertyRequest*) { return false; }, &provider);
    Frame();
    EXPECT_EQ(renderer.GetFixedFunctionLightCount(), 1);
    renderer.SetPropertyRequestCallback(nullptr, nullptr);
}

TEST_F(RenderFrame, LightRequestsEndWithTheCursorOrTheirBound) {
    Open(kSystemDisableShader);
    Provider provider;
    renderer.SetPropertyRequestCallback(&Provider::Answer, &provider);
    std::vector<nLight*> set_up;
    for (int i = 0; i < 20; ++i) {
        set_up.push_back(MakeLight(kLightPoint));
        ASSERT_TRUE(renderer.SetupLight(set_up.back()));
    }
    provider.lights = {set_up[0], set_up[1]};
    int visited = 0;
    const auto count = [](void* context, nLight*) { ++*static_cast<int*>(context); };
    // An ended cursor: one request.
    EXPECT_EQ(renderer.ForEachVisibleLight(count, &visited), 1);
    EXPECT_EQ(visited, 2);
    // A provider that never ends its cursor: 20 lights / 8 + 1 requests.
    provider.endless = true;
    visited = 0;
    EXPECT_EQ(renderer.ForEachVisibleLight(count, &visited), 3);
    EXPECT_EQ(visited, 6);
    // Fewer lights set up, fewer requests.
    for (int i = 0; i < 15; ++i) renderer.FreeLight(set_up[i]);
    renderer.FreeLight(set_up[0]); // twice changes nothing
    EXPECT_EQ(renderer.ForEachVisibleLight(count, &visited), 1);
    for (int i = 15; i < 20; ++i) renderer.FreeLight(set_up[i]);
    renderer.SetPropertyRequestCallback(nullptr, nullptr);
    EXPECT_EQ(renderer.ForEachVisibleLight(count, &visited), 0);
}

TEST_F(RenderFrame, FixedLightsTakeTheLightsParameters) {
    Open(kSystemDisableShader);
    EXPECT_FLOAT_EQ(nGL3Renderer::FixedSpotCutoff(0.5236f, 0.5236f), 30.0f);
    const struct {
        float cone, edge, cutoff;
    } cutoffs[] = {{0.5236f, 0.5236f, 30.0f}, {0.5f, 0.0f, 14.0f}, {0.0f, 0.0f, 0.0f},
                   {-1.0f, 0.2f, 0.0f},       {kPi, kPi, 90.0f},   {NAN, 0.0f, 0.0f}};
    for (const auto& c : cutoffs)
        EXPECT_FLOAT_EQ(nGL3Renderer::FixedSpotCutoff(c.cone, c.edge), c.cutoff) << c.cone;

    const struct {
        int type;
        float cone;
        float cutoff, exponent;
        float w; // of the position
    } kinds[] = {{kLightPoint, 0.5236f, 180.0f, 0.0f, 1.0f},
                 {kLightSpot, 0.5236f, 30.0f, 16.0f, 1.0f},
                 {kLightSpot, 3.0f, 90.0f, 16.0f, 1.0f},
                 {kLightParallel, 0.5236f, 180.0f, 0.0f, 0.0f}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.type);
        nLight* light = MakeLight(k.type);
        light->SetConeAngle(k.cone);
        light->SetEdgeAngle(k.cone);
        light->SetDiffuse(nVector(1.0f, 0.5f, 0.25f, 1.0f));
        light->SetDiffuseIntensity(2.0f);
        light->SetRange(14.0f);
        light->SetMatrix(nMatrix4::FromTranslation(1.0f, 2.0f, 3.0f), false, false);
        light->Update();
        renderer.SetViewMatrix(nMatrix4());
        renderer.SetupFixedLight(2, light);
        GLfloat value[4] = {};
        glGetLightfv(GL_LIGHT2, GL_SPOT_CUTOFF, value);
        EXPECT_FLOAT_EQ(value[0], k.cutoff);
        glGetLightfv(GL_LIGHT2, GL_SPOT_EXPONENT, value);
        EXPECT_FLOAT_EQ(value[0], k.exponent);
        glGetLightfv(GL_LIGHT2, GL_DIFFUSE, value);
        EXPECT_FLOAT_EQ(value[0], 2.0f);
        EXPECT_FLOAT_EQ(value[1], 1.0f);
        EXPECT_FLOAT_EQ(value[2], 0.5f);
        glGetLightfv(GL_LIGHT2, GL_LINEAR_ATTENUATION, value);
        EXPECT_FLOAT_EQ(value[0], 0.5f);
        glGetLightfv(GL_LIGHT2, GL_POSITION, value);
        EXPECT_FLOAT_EQ(value[3], k.w);
        if (k.w == 1.0f) {
            EXPECT_FLOAT_EQ(value[0], 1.0f);
            EXPECT_FLOAT_EQ(value[2], 3.0f);
        }
        EXPECT_TRUE(glIsEnabled(GL_LIGHT2));
        EXPECT_NO_GL_ERROR();
    }
}

TEST_F(RenderFrame, AmbientComesFromTheProvider) {
    Open(kSystemDisableShader);
    Provider provider;
    renderer.SetPropertyRequestCallback(&Provider::Answer, &provider);
    renderer.SetAmbientLight();
    GLfloat ambient[4] = {};
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
    EXPECT_FLOAT_EQ(ambient[0], 0.25f);
    EXPECT_FLOAT_EQ(ambient[1], 0.5f);
    EXPECT_FLOAT_EQ(ambient[2], 0.75f);
    EXPECT_FLOAT_EQ(ambient[3], 1.0f);
    renderer.SetPropertyRequestCallback(nullptr, nullptr);
}

// A lit quad of the fixed-function path against GL's lighting equation,
// worked out here from the values given to the light, the material and the
// ambient. The quad is square round the axis through the light and the
// camera, so every corner is lit alike and the whole quad has one colour.
TEST_F(RenderFrame, AFixedFunctionQuadFollowsTheLightingEquation) {
    Open(kSystemDisableShader);
    // Corners clockwise seen from the camera: the normal faces it (-z).
    constexpr float kHalf = 2.0f;
    nGeometry quad(&engine);
    BuildTestMesh(quad,
                  {{-kHalf, -kHalf, 0}, {-kHalf, kHalf, 0}, {kHalf, kHalf, 0}, {kHalf, -kHalf, 0}},
                  {{{0, 1, 2, 3}}});
    quad.AllocateMaterials(1, true);
    nMaterial* material = quad.GetMaterials()[0].Get();
    const nVector diffuse(0.8f, 0.6f, 0.4f, 1.0f), ambient(0.5f, 0.4f, 0.3f, 1.0f),
        specular(0.6f, 0.6f, 0.6f, 1.0f), self(0.05f, 0.1f, 0.0f, 1.0f);
    material->SetFlags(kMaterialSmoothing | kMaterialDoubleSided);
    material->SetDiffuse(diffuse);
    material->SetAmbient(ambient);
    material->SetSpecular(specular);
    material->SetSelfIllumination(self);
    material->SetGlossiness(0.25f); // shininess 64
    // The normals of a smooth material, then the renderer's own record (the
    // engine's renderer is another).
    quad.Setup();
    ASSERT_TRUE(renderer.SetupGeometry(&quad)) << log.Text();

    nLight* light = MakeLight(kLightPoint);
    const nVector at(0.0f, 0.0f, -4.0f);
    light->SetMatrix(nMatrix4::FromTranslation(at.x, at.y, at.z), false, false);
    light->Update();
    const nVector light_diffuse(0.9f, 0.8f, 0.7f, 1.0f), light_specular(1.0f, 0.9f, 0.8f, 1.0f);
    light->SetDiffuse(light_diffuse);
    light->SetDiffuseIntensity(1.25f);
    light->SetSpecular(light_specular);
    light->SetRange(14.0f);
    Provider provider;
    provider.lights = {light};
    provider.ambient[0] = 0.2f;
    provider.ambient[1] = 0.3f;
    provider.ambient[2] = 0.4f;
    renderer.SetPropertyRequestCallback(&Provider::Answer, &provider);

    nItem item(&engine);
    Drawable drawable(&item, &quad);
    // With a specular light and with one whose specular is none (the frame
    // then draws without a second colour).
    for (const float specular_intensity : {0.5f, 0.0f}) {
        SCOPED_TRACE(specular_intensity);
        light->SetSpecularIntensity(specular_intensity);
        renderer.QueueRenderable(&drawable);
        renderer.draw = true;
        Frame(0.0f, 0.0f, 0.0f);
        renderer.draw = false;
        renderer.ResetRenderQueue();
        GLint colour_control = 0;
        glGetIntegerv(GL_LIGHT_MODEL_COLOR_CONTROL, &colour_control);
        EXPECT_EQ(colour_control, GL_SEPARATE_SPECULAR_COLOR);

        // At a corner: the light, the eye (local viewer) and the normal.
        const double corner[3] = {kHalf, kHalf, 0.0};
        const double eye[3] = {0.0, 0.0, -10.0};
        const double normal[3] = {0.0, 0.0, -1.0};
        double to_light[3], to_eye[3];
        for (int i = 0; i < 3; ++i) {
            to_light[i] = double((&at.x)[i]) - corner[i];
            to_eye[i] = eye[i] - corner[i];
        }
        const auto length = [](const double* v) {
            return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        };
        const double distance = length(to_light);
        const double eye_distance = length(to_eye);
        double half[3];
        for (int i = 0; i < 3; ++i) half[i] = to_light[i] / distance + to_eye[i] / eye_distance;
        const double half_length = length(half);
        double n_dot_l = 0.0, n_dot_h = 0.0;
        for (int i = 0; i < 3; ++i) {
            n_dot_l += normal[i] * to_light[i] / distance;
            n_dot_h += normal[i] * half[i] / half_length;
        }
        ASSERT_GT(n_dot_l, 0.0);
        // Linear attenuation 7 / range; a point light has no spot factor; GL's
        // lights bring no ambient of their own.
        const double attenuation = 1.0 / (1.0 + 7.0 / 14.0 * distance);
        const auto clamp = [](double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; };
        const double scene_ambient[3] = {0.2, 0.3, 0.4};
        gltest::Pixel want{0, 0, 0, 255};
        uint8_t* channels[3] = {&want.r, &want.g, &want.b};
        for (int c = 0; c < 3; ++c) {
            const double m_diffuse = (&diffuse.x)[c], m_ambient = (&ambient.x)[c];
            const double lit =
                clamp((&self.x)[c] + m_ambient * scene_ambient[c] +
                      attenuation * n_dot_l * m_diffuse * (&light_diffuse.x)[c] * 1.25);
            // The specular part comes after texturing (separate specular
            // colour); unit 0 without a diffuse texture modulates the lit
            // colour by the diffuse colour.
            const double highlight = attenuation * std::pow(n_dot_h, 64.0) * (&specular.x)[c] *
                                     (&light_specular.x)[c] * specular_intensity;
            const double colour = clamp(lit * m_diffuse + highlight);
            *channels[c] = static_cast<uint8_t>(std::lround(colour * 255.0));
        }
        for (const auto& [x, y] : {std::pair{128, 128}, std::pair{120, 136}, std::pair{136, 120}}) {
            EXPECT_TRUE(gltest::NearPixel(gltest::ReadPixel(x, y), want, 2)) << x << ", " << y;
        }
        // Beyond the quad: the clear colour.
        EXPECT_TRUE(gltest::NearPixel(gltest::ReadPixel(2, 2), gltest::Pixel{0, 0, 0, 255}, 0));
    }
    renderer.SetPropertyRequestCallback(nullptr, nullptr);
    renderer.FreeGeometry(&quad);
}

// The attribute pass keeps each material's glossiness in the alpha of the
// specular map, over the whole range a material may have, for the lights to
// read back.
TEST_F(RenderFrame, TheAttributePassWritesEachMaterialsGlossiness) {
    Open(0);
    nGeometry quad(&engine);
    BuildTestMesh(quad, {{-2, -2, 0}, {-2, 2, 0}, {2, 2, 0}, {2, -2, 0}}, {{{0, 1, 2, 3}}});
    quad.AllocateMaterials(1, true);
    nMaterial* material = quad.GetMaterials()[0].Get();
    material->SetFlags(kMaterialDoubleSided);
    quad.Setup();
    ASSERT_TRUE(renderer.SetupGeometry(&quad)) << log.Text();
    ASSERT_TRUE(renderer.SetupMaterial(material));
    nItem item(&engine);
    Drawable drawable(&item, &quad);
    renderer.draw = true;
    for (const float glossiness : {0.0f, 0.25f, 0.5f, 0.7f, 0.9f, 1.0f}) {
        SCOPED_TRACE(glossiness);
        material->SetGlossiness(glossiness);
        renderer.QueueRenderable(&drawable);
        Frame();
        renderer.ResetRenderQueue();
        const std::vector<uint8_t> texels =
            gltest::TextureBytes(renderer.GetRenderMap(nGL3Renderer::kMapAttr2));
        ASSERT_EQ(texels.size(), size_t{4} * gltest::kSize * gltest::kSize);
        const int alpha = texels[(size_t{128} * gltest::kSize + 128) * 4 + 3];
        EXPECT_NEAR(alpha, glossiness * 255.0f, 1.0f);
    }
    renderer.draw = false;
    renderer.FreeMaterial(material);
    renderer.FreeGeometry(&quad);
}

// With the frame buffer as a texture, the map the forward programs read it
// from holds the lit frame where the scene covers it, texel for texel as the
// compose map has it (the quad is opaque, so weighting by its cover leaves
// it), where the G-buffer's constant term was before (alpha 0).
TEST_F(RenderFrame, TheFrameBufferMapHoldsTheLitFrame) {
    Open(0);
    renderer.SetControlWord(kControlFramebufferAsTexture);
    nGeometry quad(&engine);
    BuildTestMesh(quad, {{-2, -2, 0}, {-2, 2, 0}, {2, 2, 0}, {2, -2, 0}}, {{{0, 1, 2, 3}}});
    quad.AllocateMaterials(1, true);
    nMaterial* material = quad.GetMaterials()[0].Get();
    material->SetFlags(kMaterialDoubleSided);
    material->SetDiffuse(nVector(0.8f, 0.4f, 0.2f, 1.0f));
    quad.Setup();
    ASSERT_TRUE(renderer.SetupGeometry(&quad)) << log.Text();
    ASSERT_TRUE(renderer.SetupMaterial(material));
    nItem item(&engine);
    Drawable drawable(&item, &quad);
    renderer.draw = true;
    renderer.QueueRenderable(&drawable);
    Frame();
    renderer.ResetRenderQueue();
    const std::vector<uint8_t> copy =
        gltest::TextureBytes(renderer.GetRenderMap(nGL3Renderer::kMapAttr3));
    const std::vector<uint8_t> frame =
        gltest::TextureBytes(renderer.GetRenderMap(nGL3Renderer::kMapCompose));
    ASSERT_EQ(copy.size(), size_t{4} * gltest::kSize * gltest::kSize);
    ASSERT_EQ(frame.size(), copy.size());
    const size_t middle = (size_t{128} * gltest::kSize + 128) * 4;
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(copy[middle + c], frame[middle + c]) << c;
    // The cover, where the constant term's alpha is 0.
    EXPECT_EQ(copy[middle + 3], 255);
    renderer.draw = false;
    renderer.FreeMaterial(material);
    renderer.FreeGeometry(&quad);
}

// A particle in front of a dark background on both paths, through whole
// frames with the project's own programs: a puff whose texture fades to
// nothing at its rim colours its middle and leaves the corners of its quad
// as the empty background was; a plain particle at half opacity (an opacity
// curve's value) shows half its colour over a dark quad behind it; and an
// opaque quad in front of the particle hides it.
TEST_F(RenderFrame, ParticlesBlendOverTheSceneOnBothPaths) {
    SearchPath(OV_SHADER_DATA_DIR);
    const float background[3] = {0.0f, 0.0f, 0.25f};
    for (const uint32_t word : {uint32_t{kSystemDisableShader}, uint32_t{0}}) {
        SCOPED_TRACE(word ? "fixed-function" : "deferred");
        Open(word);
        // A white puff, opaque in the middle and clear beyond its radius.
        constexpr int kSide = 32;
        nSharedPtr<nTexture> puff(new nTexture(&engine));
        ASSERT_TRUE(puff->Alloc(kSide, kSide, RGBA8));
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const float r = std::hypot(x + 0.5f - kSide / 2.0f, y + 0.5f - kSide / 2.0f);
                uint8_t* texel = puff->GetPixels() + (y * kSide + x) * 4;
                texel[0] = texel[1] = texel[2] = 255;
                texel[3] =
                    static_cast<uint8_t>(255.0f * std::fmax(0.0f, 1.0f - r / (kSide / 2.0f)));
            }
        ASSERT_TRUE(renderer.SetupTexture(puff.Get()));
        // Opaque quads of one colour in front of the particles' right half,
        // and a dark one behind everything.
        const auto quad = [&](nGeometry& g, float x0, float x1, float z, const nVector& colour) {
            BuildTestMesh(g, {{x0, -8, z}, {x0, 8, z}, {x1, 8, z}, {x1, -8, z}}, {{{0, 1, 2, 3}}});
            g.AllocateMaterials(1, true);
            nMaterial* m = g.GetMaterials()[0].Get();
            m->SetFlags(kMaterialDoubleSided | kMaterialShadeless);
            m->SetDiffuse(colour);
            g.Setup();
            EXPECT_TRUE(renderer.SetupGeometry(&g)) << log.Text();
            EXPECT_TRUE(renderer.SetupMaterial(m));
        };
        nGeometry wall(&engine), backdrop(&engine);
        quad(wall, 0.2f, 8.0f, -1.0f, nVector(0.0f, 1.0f, 0.0f, 1.0f));
        quad(backdrop, -8.0f, 8.0f, 2.0f, nVector(0.2f, 0.1f, 0.3f, 1.0f));
        nItem still(&engine);
        Drawable wall_drawable(&still, &wall), backdrop_drawable(&still, &backdrop);

        const struct {
            const char* name;
            bool textured, backdrop;
            float opacity;
            nVector colour;
        } kinds[] = {{"puff over nothing", true, false, 1.0f, {1.0f, 1.0f, 1.0f, 1.0f}},
                     {"half opacity over a backdrop", false, true, 0.5f, {1.0f, 0.5f, 0.0f, 1.0f}},
                     {"half opacity over nothing", false, false, 0.5f, {1.0f, 0.5f, 0.0f, 1.0f}}};
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.name);
            nSharedPtr<nParticleModel> model(new nParticleModel(&engine));
            nMaterial* material = model->GetMaterial();
            material->SetFlags(kMaterialShadeless | kMaterialVertexColor);
            material->SetDiffuse(nVector(1.0f, 1.0f, 1.0f, 1.0f));
            if (kind.textured) {
                ASSERT_NE(material->AddStage(kChannelDiffuse, puff.Get(), kUVSourceUVMap, 0),
                          nullptr);
                ASSERT_NE(material->AddStage(kChannelOpacity, puff.Get(), kUVSourceUVMap, 0),
                          nullptr);
            }
            material->Update();
            ASSERT_TRUE(renderer.SetupMaterial(material));
            nEmitter emitter(&engine);
            // A square of side 2 round the origin.
            nParticle* particle =
                gltest::PlaceOneParticle(emitter, model.Get(), nVector(0, 0, 0), 1.0f);
            ASSERT_NE(particle, nullptr);
            particle->red = kind.colour.x;
            particle->green = kind.colour.y;
            particle->blue = kind.colour.z;
            particle->opacity = kind.opacity;
            Drawable particles(&emitter, &emitter, 1);

            const auto read = [&](bool with_particle, bool with_wall) {
                if (with_particle) renderer.QueueRenderable(&particles);
                if (with_wall) renderer.QueueRenderable(&wall_drawable);
                if (kind.backdrop) renderer.QueueRenderable(&backdrop_drawable);
                renderer.draw = true;
                Frame(background[0], background[1], background[2]);
                renderer.draw = false;
                renderer.ResetRenderQueue();
                // The square's half side on the window, in pixels, 10 units
                // ahead of the camera.
                const float half = renderer.GetProjection().m[0] * 0.1f * gltest::kSize / 2.0f;
                struct {
                    gltest::Pixel middle, corner, hidden;
                } got;
                got.middle = gltest::ReadPixel(128 - 4, 128);
                got.corner = gltest::ReadPixel(static_cast<int>(128 - half + 2),
                                               static_cast<int>(128 - half + 2));
                got.hidden = gltest::ReadPixel(static_cast<int>(128 + 0.6f * half), 128);
                return got;
            };
            const auto alone = read(false, false);
            const auto drawn = read(true, false);
            EXPECT_FALSE(gltest::NearPixel(drawn.middle, alone.middle, 24)) << "the particle shows";
            if (kind.textured) {
                EXPECT_TRUE(gltest::NearPixel(drawn.corner, alone.corner, 3))
                    << "the quad's corner stays background";
            } else {
                // Half the colour over half of what lies behind: the
                // backdrop, or the empty background (the window's alpha is
                // not seen).
                const auto mix = [&](float c, uint8_t was) {
                    return static_cast<uint8_t>(std::lround(0.5f * c * 255.0f + 0.5f * was));
                };
                EXPECT_TRUE(gltest::NearPixel(drawn.middle,
                                              {mix(kind.colour.x, alone.middle.r),
                                               mix(kind.colour.y, alone.middle.g),
                                               mix(kind.colour.z, alone.middle.b), drawn.middle.a},
                                              6));
            }
            const auto walled = read(false, true);
            const auto both = read(true, true);
            EXPECT_TRUE(gltest::NearPixel(both.hidden, walled.hidden, 3))
                << "the quad in front hides it";
            EXPECT_FALSE(gltest::NearPixel(both.middle, walled.middle, 24))
                << "beside the quad it shows";
            renderer.FreeMaterial(material);
        }
        FreeQuads({&wall, &backdrop});
        renderer.FreeTexture(puff.Get());
        renderer.SetViewItem(nullptr);
        renderer.Close();
    }
    SearchPath(OV_RENDER_TEST_DATA);
}

// A forward material that blends, on both paths: a pane of half opacity
// shows half its colour over half of what lies behind it, whether that is an
// opaque quad or the empty background, also when the opacity comes from the
// material alone (no opacity texture), and an additive one adds its colour
// times its opacity to either, also when it is a material drawn with
// programs (the G-buffer cannot add it).
TEST_F(RenderFrame, BlendedForwardMaterialsShowOverTheSceneAndTheEmptyBackground) {
    SearchPath(OV_SHADER_DATA_DIR);
    const float background[3] = {0.0f, 0.0f, 0.25f};
    const nVector colour(1.0f, 0.5f, 0.0f, 1.0f);
    for (const uint32_t word : {uint32_t{kSystemDisableShader}, uint32_t{0}}) {
        SCOPED_TRACE(word ? "fixed-function" : "deferred");
        Open(word);
        const nSharedPtr<nTexture> white = WhiteTexture();
        ASSERT_NE(white.Get(), nullptr);
        const auto quad = [&](nGeometry& g, float side, float z, uint32_t flags,
                              const nVector& diffuse, float opacity, bool opacity_texture = true) {
            BuildTestMesh(g,
                          {{-side, -side, z}, {-side, side, z}, {side, side, z}, {side, -side, z}},
                          {{{0, 1, 2, 3}}});
            g.AllocateMaterials(1, true);
            nMaterial* m = g.GetMaterials()[0].Get();
            m->SetFlags(kMaterialDoubleSided | kMaterialShadeless | flags);
            m->SetDiffuse(diffuse);
            if (flags & (kMaterialFixedFunction | kMaterialAdditive)) {
                // The deferred path's forward pass lights even a shadeless
                // material: without a light, white emission alone gives the
                // diffuse colour.
                m->SetAmbient(nVector(0.0f, 0.0f, 0.0f, 1.0f));
                m->SetSpecular(nVector(0.0f, 0.0f, 0.0f, 1.0f));
                m->SetSelfIllumination(nVector(1.0f, 1.0f, 1.0f, 1.0f));
            }
            if (opacity < 1.0f) m->SetOpacity(opacity);
            if (opacity < 1.0f && opacity_texture) {
                EXPECT_NE(m->AddStage(kChannelOpacity, white.Get(), kUVSourceUVMap, 0), nullptr);
            }
            g.Setup();
            EXPECT_TRUE(renderer.SetupGeometry(&g)) << log.Text();
            EXPECT_TRUE(renderer.SetupMaterial(m));
        };
        nGeometry backdrop(&engine), pane(&engine), glow(&engine), solid(&engine),
            plain_pane(&engine), program_glow(&engine);
        quad(backdrop, 8.0f, 2.0f, 0, nVector(0.2f, 0.1f, 0.3f, 1.0f), 1.0f);
        quad(pane, 1.0f, 0.0f, kMaterialFixedFunction, colour, 0.5f);
        quad(glow, 1.0f, 0.0f, kMaterialFixedFunction | kMaterialAdditive, colour, 0.5f);
        quad(solid, 1.0f, 0.0f, kMaterialFixedFunction, colour, 1.0f);
        quad(plain_pane, 1.0f, 0.0f, kMaterialFixedFunction, colour, 0.5f, false);
        quad(program_glow, 1.0f, 0.0f, kMaterialAdditive, colour, 0.5f);
        nItem still(&engine), faded(&engine);
        faded.SetAlpha(0.5f);
        Drawable backdrop_drawable(&still, &backdrop), pane_drawable(&still, &pane),
            glow_drawable(&still, &glow), faded_drawable(&faded, &solid),
            plain_pane_drawable(&still, &plain_pane), program_glow_drawable(&still, &program_glow);
        const auto read = [&](Drawable* front, bool with_backdrop) {
            if (front) renderer.QueueRenderable(front);
            if (with_backdrop) renderer.QueueRenderable(&backdrop_drawable);
            renderer.draw = true;
            Frame(background[0], background[1], background[2]);
            renderer.draw = false;
            renderer.ResetRenderQueue();
            return gltest::ReadPixel(128, 128);
        };
        // An opaque material faded by its item blends on neither path; the
        // deferred frame has shown it faded over the empty background.
        const struct {
            const char* name;
            Drawable* front;
            bool additive, opaque;
        } kinds[] = {{"half-opaque pane", &pane_drawable, false, false},
                     {"additive pane", &glow_drawable, true, false},
                     {"opaque pane of a half-faded item", &faded_drawable, false, true},
                     {"half-opaque pane without an opacity texture", &plain_pane_drawable, false,
                      false},
                     {"additive pane drawn with programs", &program_glow_drawable, true, false}};
        for (const auto& kind : kinds)
            for (const bool with_backdrop : {false, true}) {
                if (kind.opaque && (word != 0 || with_backdrop)) continue;
                SCOPED_TRACE(std::string(kind.name) +
                             (with_backdrop ? " over an opaque quad" : " over nothing"));
                const gltest::Pixel behind = read(nullptr, with_backdrop);
                const gltest::Pixel got = read(kind.front, with_backdrop);
                const auto mix = [&](float c, uint8_t was) {
                    const float seen =
                        kind.additive ? was + 0.5f * c * 255.0f : 0.5f * c * 255.0f + 0.5f * was;
                    return static_cast<uint8_t>(std::lround(std::fmin(seen, 255.0f)));
                };
                // The window's alpha is not seen.
                EXPECT_TRUE(gltest::NearPixel(got,
                                              {mix(colour.x, behind.r), mix(colour.y, behind.g),
                                               mix(colour.z, behind.b), got.a},
                                              4));
            }
        FreeQuads({&backdrop, &pane, &glow, &solid, &plain_pane, &program_glow});
        renderer.FreeTexture(white.Get());
        renderer.SetViewItem(nullptr);
        renderer.Close();
    }
    SearchPath(OV_RENDER_TEST_DATA);
}

// The display has no transparency: a picture grabbed from it, and a texture
// it is copied into, are opaque on both paths, where the frame left the
// empty background and where a half-opaque pane blends over it.
TEST_F(RenderFrame, AGrabOfTheDisplayIsOpaqueOnBothPaths) {
    SearchPath(OV_SHADER_DATA_DIR);
    for (const uint32_t word : {uint32_t{kSystemDisableShader}, uint32_t{0}}) {
        SCOPED_TRACE(word ? "fixed-function" : "deferred");
        Open(word);
        const nSharedPtr<nTexture> white = WhiteTexture();
        ASSERT_NE(white.Get(), nullptr);
        nGeometry pane(&engine);
        BuildTestMesh(pane, {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}}, {{{0, 1, 2, 3}}});
        pane.AllocateMaterials(1, true);
        nMaterial* m = pane.GetMaterials()[0].Get();
        m->SetFlags(kMaterialDoubleSided | kMaterialShadeless | kMaterialFixedFunction);
        m->SetDiffuse(nVector(1.0f, 0.5f, 0.0f, 1.0f));
        // Lit by nothing, white emission gives the diffuse colour.
        m->SetAmbient(nVector(0.0f, 0.0f, 0.0f, 1.0f));
        m->SetSpecular(nVector(0.0f, 0.0f, 0.0f, 1.0f));
        m->SetSelfIllumination(nVector(1.0f, 1.0f, 1.0f, 1.0f));
        m->SetOpacity(0.5f);
        EXPECT_NE(m->AddStage(kChannelOpacity, white.Get(), kUVSourceUVMap, 0), nullptr);
        pane.Setup();
        ASSERT_TRUE(renderer.SetupGeometry(&pane)) << log.Text();
        ASSERT_TRUE(renderer.SetupMaterial(m));
        nItem still(&engine);
        Drawable drawable(&still, &pane);
        renderer.QueueRenderable(&drawable);
        renderer.draw = true;
        Frame(0.0f, 0.0f, 0.25f);
        renderer.draw = false;
        renderer.ResetRenderQueue();
        const gltest::Pixel seen = gltest::ReadPixel(128, 128);
        EXPECT_GT(seen.r, 100) << "the pane shows";

        nPicture picture;
        ASSERT_TRUE(renderer.GrabDisplayToPicture(&picture));
        // The picture's rows run top down.
        const auto alpha = [&](uint32_t x, uint32_t y) {
            return picture.GetPixelAddress(x, gltest::kSize - 1 - y)[3];
        };
        EXPECT_EQ(alpha(8, 8), 255) << "the empty background";
        EXPECT_EQ(alpha(128, 128), 255) << "the pane";
        EXPECT_EQ(picture.GetPixelAddress(128, gltest::kSize - 1 - 128)[2], seen.r)
            << "the colour is as shown";

        nSharedPtr<nTexture> copy(new nTexture(&engine, nTexture::kKindRenderMap));
        copy->SetDirectUpload(true);
        copy->SetSizeOnly(gltest::kSize, gltest::kSize);
        ASSERT_TRUE(renderer.SetupTexture(copy.Get()));
        renderer.CopyDisplayToTexture(copy.Get());
        EXPECT_NO_GL_ERROR();
        const std::vector<uint8_t> texels = gltest::TextureBytes(copy.Get());
        ASSERT_EQ(texels.size(), size_t{4} * gltest::kSize * gltest::kSize);
        EXPECT_EQ(texels[(size_t{8} * gltest::kSize + 8) * 4 + 3], 255) << "copied background";
        EXPECT_EQ(texels[(size_t{128} * gltest::kSize + 128) * 4 + 3], 255) << "copied pane";
        EXPECT_EQ(texels[(size_t{128} * gltest::kSize + 128) * 4], seen.r);

        renderer.FreeTexture(copy.Get());
        FreeQuads({&pane});
        renderer.FreeTexture(white.Get());
        renderer.SetViewItem(nullptr);
        renderer.Close();
    }
    SearchPath(OV_RENDER_TEST_DATA);
}

// Fixed-function frames land in the output texture when one is set and in
// the window otherwise; the deferred frame reaches both through its blit.
TEST_F(RenderFrame, TheFrameLandsInTheOutputTextureOrTheWindow) {
    Keys keys({1.0f});
    renderer.paint = true;
    for (uint32_t word : {uint32_t{kSystemDisableShader}, uint32_t{0}}) {
        SCOPED_TRACE(word);
        Open(word);
        nSharedPtr<nTexture> output(new nTexture(&engine, nTexture::kKindRenderMap));
        output->SetDirectUpload(true);
        output->SetSizeOnly(gltest::kSize, gltest::kSize);
        ASSERT_TRUE(renderer.SetupTexture(output.Get()));
        renderer.QueueRenderable(&keys);

        renderer.SetOutputTexture(output.Get());
        Frame(0.0f, 0.0f, 1.0f);
        const std::vector<uint8_t> texels = gltest::TextureBytes(output.Get());
        ASSERT_EQ(texels.size(), size_t{4} * gltest::kSize * gltest::kSize);
        const size_t centre = (size_t{128} * gltest::kSize + 128) * 4;
        EXPECT_EQ(texels[centre], 255);
        EXPECT_EQ(texels[centre + 2], 0);
        // The window kept what it had.
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        Frame(0.0f, 0.0f, 1.0f);
        EXPECT_TRUE(gltest::NearPixel(gltest::ReadPixel(128, 128), {0, 255, 0, 255}, 0));

        renderer.SetOutputTexture(nullptr);
        renderer.paint_colour[0] = 0.0f;
        renderer.paint_colour[1] = 1.0f;
        Frame();
        EXPECT_TRUE(gltest::NearPixel(gltest::ReadPixel(128, 128), {0, 255, 0, 255}, 0));
        renderer.ResetRenderQueue();
        renderer.FreeTexture(output.Get());
        renderer.paint_colour[0] = 1.0f;
        renderer.paint_colour[1] = 0.0f;
        renderer.SetViewItem(nullptr);
        renderer.Close();
    }
}

TEST_F(RenderFrame, GBufferHoldsTheClearsAsFloats) {
    Open(0);
    Frame(0.5f, 0.25f, 1.0f);
    const auto read = [&](int slot) {
        std::vector<float> texels(size_t{4} * gltest::kSize * gltest::kSize);
        const auto* data = dynamic_cast<const nGL3Renderer::GL_TextureData*>(
            renderer.GetRenderMap(slot)->GetRenderData());
        glBindTexture(GL_TEXTURE_2D, data->name);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return std::vector<float>(texels.begin() + 4 * 1000, texels.begin() + 4 * 1001);
    };
    const std::vector<float> attr0 = read(nGL3Renderer::kMapAttr0);
    EXPECT_EQ(attr0[0], 0.0f);
    EXPECT_EQ(attr0[2], 0.0f);
    // The far clear does not fit a half float: its largest value or
    // infinity, both of which mean "far".
    EXPECT_GE(attr0[3], 65504.0f);
    // The background colour with no alpha in the other maps.
    const std::vector<float> attr1 = read(nGL3Renderer::kMapAttr1);
    EXPECT_NEAR(attr1[0], 0.5f, 0.01f);
    EXPECT_NEAR(attr1[1], 0.25f, 0.01f);
    EXPECT_EQ(attr1[3], 0.0f);
    // The frame ends on the window with the viewport of the output.
    GLint binding = -1, viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &binding);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(binding, 0);
    EXPECT_EQ(viewport[2], gltest::kSize);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderFrame, ShowFrameLeavesInputAndWindowRequestsToTheirReaders) {
    Open(kSystemDisableShader);
    ASSERT_TRUE(platform::OpenInput());
    const uint32_t presses = platform::GetKeyPressCount(platform::Key::A);
    const uint32_t quits = platform::GetQuitRequestCount();
    ASSERT_TRUE(platform::testing::PushKey(platform::Key::A, true));
    ASSERT_TRUE(platform::testing::PushWindowClose(gl.window()));
    renderer.ShowFrame();
    EXPECT_EQ(platform::GetKeyPressCount(platform::Key::A), presses + 1);
    EXPECT_TRUE(platform::IsKeyDown(platform::Key::A));
    EXPECT_EQ(platform::GetQuitRequestCount(), quits + 1);
    ASSERT_TRUE(platform::testing::PushKey(platform::Key::A, false));
    // In the engine's tool mode the host presents and pumps.
    engine.SetToolMode(1);
    renderer.ShowFrame();
    EXPECT_TRUE(platform::IsKeyDown(platform::Key::A));
    engine.SetToolMode(0);
    renderer.ShowFrame();
    EXPECT_FALSE(platform::IsKeyDown(platform::Key::A));
    platform::CloseInput();
    EXPECT_NO_GL_ERROR();
}

} // namespace
