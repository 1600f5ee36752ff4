// The drawers of geometry, particles and terrain: which batch draws in which
// pass, the state and uniforms they leave, skinning, the particle and
// terrain edge cases, and real pixels on the driver.
#include "../engine/geometry_test_mesh.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/renderqueue.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "gl3_renderer.h"
#include "gl3_shader.h"
#include "gl_fixture.h"
#include "material_fixture.h"
#include "scene/camera.h"
#include "scene/object.h"
#include "scene/particles.h"
#include "scene/terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using gltest::Pixel;

// The opacity reaches a program through the render map's uniforms; these
// tests look at what is covered, so their programs have no alpha test to
// depend on those.
void DropOpacityTest(nMaterial* material) {
    material->SetShaderMap(material->BuildShaderTreeFromFixedFunction());
    DropOpacity(material->GetShaderMap());
}

// Records the batches the geometry drawer hands on, with the state they
// would draw under, instead of drawing them.
class RecordingRenderer : public nGL3Renderer {
public:
    explicit RecordingRenderer(nVantor* engine) : nGL3Renderer(engine, true) {}

    struct Call {
        std::string text; // "F0:plain" = fixed, pass 0, material "plain"
        GLint depth_func = 0;
        GLboolean depth_mask = GL_FALSE;
        GLboolean fog = GL_FALSE;
    };
    bool record = false;
    std::vector<Call> calls;

    void DrawPrimitiveFixed(int pass, nItem* item, const nGLBatch* batch,
                            nMaterial* material) override {
        if (!record) return nGL3Renderer::DrawPrimitiveFixed(pass, item, batch, material);
        Note("F", pass, material);
    }
    void DrawPrimitiveShader(int pass, nItem* item, const nGLBatch* batch, nMaterial* material,
                             GL_MaterialData* data) override {
        if (!record) return nGL3Renderer::DrawPrimitiveShader(pass, item, batch, material, data);
        Note("S", pass, material);
    }
    // The state a pass walk hands each primitive over in, and what it
    // leaves behind.
    struct Entered {
        GLint polygon_mode[2] = {};
        GLboolean cull = GL_FALSE;
        GLboolean blend = GL_FALSE;
        GLboolean alpha_test = GL_FALSE;
        GLboolean depth_mask = GL_FALSE;
        GLint depth_func = 0;
        static Entered Now() {
            Entered state;
            glGetIntegerv(GL_POLYGON_MODE, state.polygon_mode);
            state.cull = glIsEnabled(GL_CULL_FACE);
            state.blend = glIsEnabled(GL_BLEND);
            state.alpha_test = glIsEnabled(GL_ALPHA_TEST);
            glGetBooleanv(GL_DEPTH_WRITEMASK, &state.depth_mask);
            glGetIntegerv(GL_DEPTH_FUNC, &state.depth_func);
            return state;
        }
    };
    bool note_primitives = false;
    std::vector<Entered> entered;
    void DrawPrimitive(int pass, nRenderablePrimitive* primitive) override {
        if (note_primitives) entered.push_back(Entered::Now());
        nGL3Renderer::DrawPrimitive(pass, primitive);
    }
    std::string Texts() const {
        std::string out;
        for (const Call& call : calls) out += (out.empty() ? "" : " ") + call.text;
        return out;
    }

private:
    void Note(const char* path, int pass, nMaterial* material) {
        Call call;
        call.text = std::string(path) + std::to_string(pass) + ":" + material->GetName().CStr();
        glGetIntegerv(GL_DEPTH_FUNC, &call.depth_func);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &call.depth_mask);
        call.fog = glIsEnabled(GL_FOG);
        calls.push_back(call);
    }
};

// Counts the uniform look-ups by name the renderer makes.
PFNGLGETUNIFORMLOCATIONARBPROC g_real_uniform_location = nullptr;
int g_uniform_lookups = 0;
GLint APIENTRY CountingUniformLocation(GLhandleARB program, const GLcharARB* name) {
    ++g_uniform_lookups;
    return g_real_uniform_location(program, name);
}
void* CountingGetProc(const char* name) {
    void* real = DefaultGLResolver().get_proc(name);
    if (std::strcmp(name, "glGetUniformLocationARB") != 0) return real;
    g_real_uniform_location = reinterpret_cast<PFNGLGETUNIFORMLOCATIONARBPROC>(real);
    return reinterpret_cast<void*>(&CountingUniformLocation);
}

// A program with every attribute and uniform the drawers set.
constexpr const char* kAllInputsVertex = R"(
uniform mat4 skin_mtx[32];
attribute vec4 skin_id, skin_w;
attribute vec3 attribute_tangent, attribute_bitangent;
uniform mat4 view_previous_matrix;
uniform mat4 model_previous_matrix;
varying vec4 tint;
void main()
{
    mat4 skin = skin_mtx[int(skin_id.x)] * skin_w.x + skin_mtx[int(skin_id.y)] * skin_w.y;
    tint = vec4(attribute_tangent + attribute_bitangent, 1.0);
    gl_Position = gl_ModelViewProjectionMatrix * (view_previous_matrix * model_previous_matrix *
                                                  (skin * gl_Vertex));
}
)";
constexpr const char* kAllInputsPixel = R"(
uniform float user_clip_d;
uniform vec3 user_clip_n;
uniform float alpha_threshold;
uniform vec2 inverse_buffer_size;
varying vec4 tint;
void main()
{
    gl_FragColor = tint * (user_clip_d + alpha_threshold) + vec4(user_clip_n, inverse_buffer_size.x);
}
)";

class Primitives : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(window.ok()) << platform::LastError(); }
    void TearDown() override {
        if (renderer.IsOpen()) renderer.Close();
    }

    // Opens on the fixed-function path or the shader path, with identity
    // view and projection: positions are clip coordinates.
    void Open(bool fixed_function) {
        uint32_t word = renderer.GetSystemWord() & ~kSystemDisableShader;
        renderer.SetSystemWord(word | (fixed_function ? kSystemDisableShader : 0u));
        renderer.SetCleanResourcesOnSetup(false);
        ASSERT_TRUE(renderer.OpenOnWindow(window.window(), gltest::kSize, gltest::kSize, false));
        renderer.SetDefaultState();
        renderer.SetViewMatrix(nMatrix4::Identity);
        renderer.SetProjectionMatrix(nMatrix4::Identity);
        renderer.SetViewport(0, 0, gltest::kSize, gltest::kSize);
        renderer.SetViewItem(&view);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    void Clear() {
        glClearColor(kClear.r / 255.0f, kClear.g / 255.0f, kClear.b / 255.0f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // Whether the pixel at (x, y) in 0..1 of the window kept the clear
    // colour.
    static bool Covered(float x, float y) {
        const Pixel p = gltest::ReadPixel(static_cast<int>(x * gltest::kSize),
                                          static_cast<int>(y * gltest::kSize));
        return !gltest::NearPixel(p, kClear, 2);
    }
    // Quads in the z = 0 plane of clip space, corners clockwise on screen,
    // one material each (named, with the flags given).
    struct QuadSpec {
        float x0, y0, x1, y1;
        const char* name;
        uint32_t flags;
    };
    std::unique_ptr<nGeometry> Quads(const std::vector<QuadSpec>& quads) {
        auto g = std::make_unique<nGeometry>(&engine);
        std::vector<nVector> v;
        std::vector<nTestPolygon> p;
        for (size_t i = 0; i < quads.size(); ++i) {
            const QuadSpec& q = quads[i];
            const int32_t base = static_cast<int32_t>(v.size());
            v.insert(v.end(), {{q.x0, q.y0, 0}, {q.x0, q.y1, 0}, {q.x1, q.y1, 0}, {q.x1, q.y0, 0}});
            p.push_back({{base, base + 1, base + 2, base + 3}, static_cast<int16_t>(i)});
        }
        BuildTestMesh(*g, v, p);
        g->AllocateMaterials(static_cast<uint32_t>(quads.size()), true);
        g->AllocateVertexNormals();
        for (size_t i = 0; i < quads.size(); ++i) {
            nMaterial* m = g->GetMaterials()[i].Get();
            m->SetName(quads[i].name);
            m->SetFlags(quads[i].flags | kMaterialDoubleSided);
        }
        g->ComputeVertexNormal(true);
        for (size_t i = 0; i < quads.size(); ++i) {
            DropOpacityTest(g->GetMaterials()[i].Get());
            g->GetMaterials()[i]->Setup();
        }
        EXPECT_TRUE(renderer.SetupGeometry(g.get()));
        return g;
    }
    void DrawAs(nItem* item, int pass, nGeometry* g) {
        nRenderablePrimitive primitive;
        primitive.item = item;
        primitive.data = g;
        renderer.SetCurrentPrimitive(&primitive);
        renderer.DrawGeometryPrimitives(pass, g);
        renderer.SetCurrentPrimitive(nullptr);
    }
    nRenderStatistics Stats() { return renderer.GetStatistics(); }

    static constexpr Pixel kClear{64, 128, 191, 255};
    gltest::GLWindow window;
    nVantor engine;
    RecordingRenderer renderer{&engine};
    nItem view{&engine};
};

// --- Geometry ------------------------------------------------------------------------------

TEST_F(Primitives, EachPassDrawsTheBatchesItsPathAndTheMaterialFlagsAllow) {
    struct Case {
        bool fixed_function;
        int pass;
        const char* drawn;
        int counted;
    };
    // Batches in order: plain, ff (FixedFunction), tr (transparent: added),
    // fftr, sub (transparent: subtracted). Added light cannot be held by the
    // G-buffer: the shader path draws it with the transparent forward
    // batches, whether the material is made for fixed-function state or not.
    const Case cases[] = {
        {true, 0, "F0:plain F0:ff", 2},
        {true, 1, "F1:tr F1:fftr F1:sub", 3},
        // The fixed-function renderer counts every batch of the deferred
        // kinds and draws none.
        {true, 2, "", 5},
        {true, 3, "", 5},
        {true, 4, "", 5},
        {true, 5, "", 5},
        {false, 0, "F0:ff", 1},
        {false, 1, "F1:tr F1:fftr", 2},
        {false, 2, "S2:plain S2:sub", 2},
        {false, 3, "S3:plain S3:sub", 2},
        {false, 4, "S4:plain S4:sub", 2},
        {false, 5, "S5:plain S5:ff S5:tr S5:fftr S5:sub", 5},
        // No pass of these kinds exists.
        {true, -1, "", 0},
        {false, 6, "", 0},
    };
    for (bool fixed_function : {true, false}) {
        Open(fixed_function);
        const std::unique_ptr<nGeometry> g =
            Quads({{-1, -1, 0, 0, "plain", 0},
                   {0, -1, 1, 0, "ff", kMaterialFixedFunction},
                   {-1, 0, 0, 1, "tr", kMaterialAdditive},
                   {0, 0, 1, 1, "fftr", kMaterialFixedFunction | kMaterialAdditive},
                   {-0.5f, -0.5f, 0.5f, 0.5f, "sub", kMaterialSubtractive}});
        renderer.record = true;
        for (const Case& c : cases) {
            if (c.fixed_function != fixed_function) continue;
            SCOPED_TRACE((fixed_function ? "fixed-function, pass " : "shader, pass ") +
                         std::to_string(c.pass));
            renderer.calls.clear();
            renderer.ResetStatistics();
            DrawAs(&view, c.pass, g.get());
            EXPECT_EQ(renderer.Texts(), c.drawn);
            EXPECT_EQ(Stats().lists_drawn, c.counted);
            // Two triangles a quad.
            EXPECT_EQ(Stats().triangles_drawn, 2 * c.counted);
            EXPECT_EQ(Stats().objects_drawn, c.pass >= 0 && c.pass <= 5 ? 1 : 0);
            EXPECT_NO_GL_ERROR();
        }
        renderer.record = false;
        renderer.FreeGeometry(g.get());
        renderer.Close();
    }
}

TEST_F(Primitives, AGeometryWithoutRecordDrawsAndCountsNothing) {
    Open(false);
    nGeometry g(&engine);
    BuildTestStrip(g, 1);
    g.AllocateMaterials(1, true);
    renderer.record = true;
    for (int pass = 0; pass <= 5; ++pass) DrawAs(&view, pass, &g);
    EXPECT_TRUE(renderer.calls.empty());
    EXPECT_EQ(Stats().objects_drawn, 0);
    EXPECT_EQ(Stats().lists_drawn, 0);
    EXPECT_NO_GL_ERROR();
}

// Depth and fog state each batch is drawn under, and what the geometry
// leaves behind.
TEST_F(Primitives, DepthAndFogFollowTheMaterialFlagsPerBatch) {
    struct Case {
        bool fixed_function;
        int pass;
        uint32_t first_flags;
        // Per batch: depth function, depth writes, fog.
        GLint func[2];
        GLboolean mask[2];
        GLboolean fog[2];
    };
    constexpr uint32_t kFF = kMaterialFixedFunction;
    const Case cases[] = {
        // NoZTest holds for the later batches of the geometry in pass 2.
        {false, 2, kMaterialNoZTest, {GL_ALWAYS, GL_ALWAYS}, {GL_TRUE, GL_TRUE}, {1, 1}},
        // Only pass 2 turns the test off.
        {false, 3, kMaterialNoZTest, {GL_LEQUAL, GL_LEQUAL}, {GL_TRUE, GL_TRUE}, {1, 1}},
        {false, 2, kMaterialNoZWrite, {GL_LEQUAL, GL_LEQUAL}, {GL_FALSE, GL_TRUE}, {1, 1}},
        {false, 0, kFF | kMaterialNoZWrite, {GL_LEQUAL, GL_LEQUAL}, {GL_FALSE, GL_TRUE}, {1, 1}},
        // NoFog turns fog off for its batch; the fog flag turns it on again.
        {false, 0, kFF | kMaterialNoFog, {GL_LEQUAL, GL_LEQUAL}, {GL_TRUE, GL_TRUE}, {0, 1}},
        {true, 0, kMaterialNoFog, {GL_LEQUAL, GL_LEQUAL}, {GL_TRUE, GL_TRUE}, {0, 1}},
        {true, 0, kMaterialNoZWrite, {GL_LEQUAL, GL_LEQUAL}, {GL_FALSE, GL_TRUE}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(&c - cases));
        Open(c.fixed_function);
        const uint32_t second = c.fixed_function ? 0u : (c.pass == 0 ? kFF : 0u);
        const std::unique_ptr<nGeometry> g =
            Quads({{-1, -1, 0, 0, "first", c.first_flags}, {0, 0, 1, 1, "second", second}});
        renderer.SetFog(true, nullptr, 1.0f, 10.0f);
        glEnable(GL_FOG);
        renderer.record = true;
        renderer.calls.clear();
        DrawAs(&view, c.pass, g.get());
        renderer.record = false;
        ASSERT_EQ(renderer.calls.size(), 2u) << renderer.Texts();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(renderer.calls[i].depth_func, c.func[i]) << i;
            EXPECT_EQ(renderer.calls[i].depth_mask, c.mask[i]) << i;
            EXPECT_EQ(renderer.calls[i].fog, c.fog[i]) << i;
        }
        // The depth state is the one before the geometry again.
        GLint func = 0;
        GLboolean mask = GL_FALSE;
        glGetIntegerv(GL_DEPTH_FUNC, &func);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_EQ(func, GL_LEQUAL);
        EXPECT_EQ(mask, GL_TRUE);
        EXPECT_NO_GL_ERROR();
        renderer.SetFog(false, nullptr, 1.0f, 10.0f);
        glDisable(GL_FOG);
        renderer.FreeGeometry(g.get());
        renderer.Close();
    }
}

// A lit object on the fixed-function path covers what its item's matrix
// puts it on; transparent batches draw in pass 1 only.
TEST_F(Primitives, FixedFunctionObjectsCoverWhatTheirItemPlacesThemOn) {
    struct Case {
        const char* name;
        nVector offset;
        uint32_t flags;
        int pass;
        bool lower_left, upper_right;
    };
    const Case cases[] = {
        {"in place", {0, 0, 0}, 0, 0, true, false},
        {"moved by its item", {1, 1, 0}, 0, 0, false, true},
        {"shadeless", {0, 0, 0}, kMaterialShadeless, 0, true, false},
        {"transparent in pass 0", {0, 0, 0}, kMaterialAdditive, 0, false, false},
        {"transparent in pass 1", {0, 0, 0}, kMaterialAdditive, 1, true, false},
        {"opaque in pass 1", {0, 0, 0}, 0, 1, false, false},
    };
    Open(true);
    glEnable(GL_LIGHT0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<nGeometry> g = Quads({{-1, -1, 0, 0, "lit", c.flags}});
        nObject object(&engine);
        object.SetPosition(c.offset);
        Clear();
        renderer.ResetStatistics();
        DrawAs(&object, c.pass, g.get());
        EXPECT_NO_GL_ERROR();
        EXPECT_EQ(Covered(0.25f, 0.25f), c.lower_left);
        EXPECT_EQ(Covered(0.75f, 0.75f), c.upper_right);
        EXPECT_FALSE(Covered(0.75f, 0.25f));
        EXPECT_FALSE(Covered(0.25f, 0.75f));
        EXPECT_EQ(Stats().objects_drawn, 1);
        renderer.FreeGeometry(g.get());
    }
    glDisable(GL_LIGHT0);
}

// A skinned geometry drawn without a program is posed on the way, as the
// skinning programs pose it: a quad in the lower left whose corners follow
// a bone left in place or one moved right by its driving item. The batch's kept vertex
// block is not changed by the drawing.
TEST_F(Primitives, FixedDrawsPoseSkinnedGeometryByItsBones) {
    struct Case {
        const char* name;
        bool fixed_renderer;
        // The bone of each corner (lower left, upper left, upper right,
        // lower right); bone 2 has no driving item.
        uint16_t bones[4];
        bool lower_left, lower_right;
    };
    const Case cases[] = {
        {"all corners to the moved bone", true, {1, 1, 1, 1}, false, true},
        {"all corners to the bone in place", true, {0, 0, 0, 0}, true, false},
        // The right-hand corners move right: the quad stretches across.
        {"right corners to the moved bone", true, {0, 0, 1, 1}, true, true},
        {"a bone without a driving item stays in place", true, {2, 2, 2, 2}, true, false},
        {"fixed-function material on the shader path", false, {1, 1, 1, 1}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.fixed_renderer);
        glEnable(GL_LIGHT0);
        nSharedPtr<nGeometry> g(new nGeometry(&engine));
        BuildTestMesh(*g, {{-1, -1, 0}, {-1, 0, 0}, {0, 0, 0}, {0, -1, 0}}, {{{0, 1, 2, 3}}});
        ASSERT_TRUE(g->AllocateSkin(3));
        ASSERT_TRUE(g->AllocateSkinWeights());
        for (int v = 0; v < 4; ++v) {
            g->GetSkinWeights()[v].bones[0] = c.bones[v];
            g->GetSkinWeights()[v].weights[0] = 1.0f;
        }
        g->AllocateMaterials(1, true);
        g->AllocateVertexNormals();
        g->ComputeVertexNormal(true);
        nMaterial* m = g->GetMaterials()[0].Get();
        m->SetFlags(kMaterialDoubleSided | kMaterialFixedFunction);
        DropOpacityTest(m);
        g->SetupMaterials();
        ASSERT_TRUE(renderer.SetupGeometry(g.Get()));
        // Bone 0 stays where the skin was bound, bone 1 moves by (1, 0).
        nObject object(&engine);
        object.SetGeometry(g.Get(), true);
        ASSERT_EQ(object.GetBoneCount(), 2u + 1u);
        nItem still(&engine), moved(&engine);
        moved.SetPosition(nVector(1, 0, 0));
        object.SetBone(0, &still);
        object.SetBone(1, &moved);
        object.UpdateSkinning();
        Clear();
        DrawAs(&object, 0, g.Get());
        EXPECT_NO_GL_ERROR();
        EXPECT_EQ(Covered(0.25f, 0.25f), c.lower_left);
        EXPECT_EQ(Covered(0.75f, 0.25f), c.lower_right);
        EXPECT_FALSE(Covered(0.25f, 0.75f));
        EXPECT_FALSE(Covered(0.75f, 0.75f));
        // A second draw poses from the bind pose again, not from the first.
        Clear();
        DrawAs(&object, 0, g.Get());
        EXPECT_EQ(Covered(0.25f, 0.25f), c.lower_left);
        EXPECT_EQ(Covered(0.75f, 0.25f), c.lower_right);
        glDisable(GL_LIGHT0);
        renderer.FreeGeometry(g.Get());
        renderer.Close();
    }
}

// What a kept vertex block may hold that no skeleton explains: weights that
// sum to nothing leave the vertex alone, a slot outside the uploaded bones
// counts as the identity, and normals come out unit length.
TEST(PoseGLBatch, OddWeightsAndSlotsPoseAsTheProgramsWouldOrNotAtAll) {
    struct Case {
        const char* name;
        int8_t slots[4];
        float weights[4];
        float want[3];
    };
    // Bone 0 moves by (2, 0, 0); bone 1 turns a quarter about z.
    const float bones[32] = {1, 0,  0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                             0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Case cases[] = {
        {"one bone", {0, 0, 0, 0}, {255, 0, 0, 0}, {3, 1, 0}},
        {"halves of two bones", {0, 1, 0, 0}, {100, 100, 0, 0}, {1, 1, 0}},
        {"weights summing to nothing", {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 0}},
        {"a slot past the bones", {5, 0, 0, 0}, {9, 0, 0, 0}, {1, 1, 0}},
        {"a negative slot", {-3, 0, 0, 0}, {9, 0, 0, 0}, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One vertex at (1, 1, 0) with the normal (0, 3, 0): positions,
        // normals, slots, weights.
        uint8_t block[12 + 12 + 4 + 16];
        const float position[3] = {1, 1, 0}, normal[3] = {0, 3, 0};
        std::memcpy(block, position, 12);
        std::memcpy(block + 12, normal, 12);
        std::memcpy(block + 24, c.slots, 4);
        std::memcpy(block + 28, c.weights, 16);
        float posed[6] = {};
        nGLBatch batch;
        batch.vertex_count = 1;
        batch.normal_offset = 12;
        batch.bone_slot_offset = 24;
        batch.weight_offset = 28;
        batch.skin_vertices = block;
        batch.skin_posed = posed;
        ASSERT_TRUE(PoseGLBatch(batch, bones, 2));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(posed[i], c.want[i], 1e-5f) << i;
        EXPECT_NEAR(std::sqrt(posed[3] * posed[3] + posed[4] * posed[4] + posed[5] * posed[5]),
                    c.weights[0] + c.weights[1] > 0 ? 1.0f : 3.0f, 1e-5f);
        batch.skin_vertices = nullptr;
        EXPECT_FALSE(PoseGLBatch(batch, bones, 2));
    }
}

// Consecutive batches keep the state they share (unit 0's colour combiner,
// the buffers and arrays) for each other within a pass walk: every batch
// still draws in its own colour, alpha and vertices, whatever drew before
// it, equal or not, and after drawing that sets state of its own.
TEST_F(Primitives, BatchesDrawAlikeWhateverTheBatchBeforeThemKeptSet) {
    Open(true);
    const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255};
    // Unlit, so each quad shows its diffuse colour as it is.
    const auto colour = [this](nGeometry* g, uint32_t index, const nVector& diffuse) {
        nMaterial* m = g->GetMaterials()[index].Get();
        m->SetDiffuse(diffuse);
        renderer.UpdateMaterial(m);
    };
    // Four quarters: red, red, green, red; additive red in pass 1.
    const std::unique_ptr<nGeometry> quarters =
        Quads({{-1, -1, 0, 0, "a", kMaterialShadeless},
               {0, -1, 1, 0, "b", kMaterialShadeless},
               {-1, 0, 0, 1, "c", kMaterialShadeless},
               {0, 0, 1, 1, "d", kMaterialShadeless}});
    for (uint32_t i : {0u, 1u, 3u}) colour(quarters.get(), i, nVector(1, 0, 0, 1));
    colour(quarters.get(), 2, nVector(0, 1, 0, 1));
    const std::unique_ptr<nGeometry> added = Quads({{-1, -1, 1, 1, "add", kMaterialShadeless |
                                                                             kMaterialAdditive}});
    colour(added.get(), 0, nVector(1, 0, 0, 1));
    // A quad of its own buffers in the middle, green.
    const auto middle = [&] {
        std::unique_ptr<nGeometry> g =
            Quads({{-0.25f, -0.25f, 0.25f, 0.25f, "middle", kMaterialShadeless}});
        colour(g.get(), 0, nVector(0, 1, 0, 1));
        return g;
    };
    std::unique_ptr<nGeometry> centre = middle();
    nObject half(&engine);
    half.SetAlpha(0.5f);
    // A blue texture of its own for the debug drawing.
    nGL3Renderer::GL_TextureData blue_texel;
    glGenTextures(1, &blue_texel.name);
    glBindTexture(GL_TEXTURE_2D, blue_texel.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    const uint8_t blue_rgba[4] = {0, 0, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, blue_rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    nSharedPtr<nTexture> blue_map(new nTexture(&engine));
    blue_map->SetRenderData(&blue_texel);

    const auto at = [](float x, float y) {
        return gltest::ReadPixel(static_cast<int>(x * gltest::kSize),
                                 static_cast<int>(y * gltest::kSize));
    };
    const auto quarters_shown = [&](const char* after) {
        SCOPED_TRACE(after);
        EXPECT_TRUE(gltest::NearPixel(at(0.25f, 0.2f), red, 2));
        EXPECT_TRUE(gltest::NearPixel(at(0.75f, 0.2f), red, 2));
        EXPECT_TRUE(gltest::NearPixel(at(0.25f, 0.8f), green, 2));
        EXPECT_TRUE(gltest::NearPixel(at(0.75f, 0.8f), red, 2));
    };
    Clear();
    DrawAs(&view, 0, quarters.get());
    quarters_shown("one geometry");
    // Again, after what the first walk kept: the same batches again.
    DrawAs(&view, 0, quarters.get());
    quarters_shown("the same geometry again");
    // Another geometry's buffers, then the first's again.
    DrawAs(&view, 0, centre.get());
    EXPECT_TRUE(gltest::NearPixel(at(0.5f, 0.5f), green, 2));
    Clear();
    DrawAs(&view, 0, quarters.get());
    quarters_shown("another geometry");
    EXPECT_TRUE(gltest::NearPixel(at(0.55f, 0.55f), red, 2));
    // A geometry freed while its buffers were kept, and one made after it
    // (whose buffers may take the freed names).
    renderer.FreeGeometry(centre.get());
    centre = middle();
    DrawAs(&view, 0, centre.get());
    EXPECT_TRUE(gltest::NearPixel(at(0.5f, 0.5f), green, 2));
    EXPECT_TRUE(gltest::NearPixel(at(0.25f, 0.2f), red, 2));
    // Debug drawing binds a texture of its own on unit 0.
    Clear();
    DrawAs(&view, 0, quarters.get());
    const nVector2 uv[3] = {{0, 0}, {0, 0}, {0, 0}};
    const nVector blue(0, 0, 1, 1);
    renderer.DrawTriangle(nVector(0.9f, 0.9f, 0), nVector(0.95f, 0.95f, 0),
                          nVector(0.95f, 0.9f, 0), &blue, uv, blue_map.Get(),
                          kMaterialDoubleSided);
    DrawAs(&view, 0, quarters.get());
    quarters_shown("a debug triangle");
    // The item's alpha scales unit 0's alpha: additive red at half, then
    // whole, then half again over black.
    for (const float alpha : {0.5f, 1.0f, 0.5f}) {
        SCOPED_TRACE(alpha);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        half.SetAlpha(alpha);
        DrawAs(&half, 1, added.get());
        const uint8_t want = static_cast<uint8_t>(alpha * 255.0f + 0.5f);
        EXPECT_TRUE(gltest::NearPixel(at(0.5f, 0.5f), Pixel{want, 0, 0, 255}, 2));
    }
    // A walk ends with nothing kept: the units and buffers are released.
    DrawAs(&view, 0, quarters.get());
    EXPECT_TRUE(renderer.IsPlainUnitKept());
    renderer.EndBatchState();
    EXPECT_FALSE(renderer.IsPlainUnitKept());
    EXPECT_EQ(renderer.GetTextureUnitState(0), 0u);
    GLint buffer = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    EXPECT_EQ(buffer, 0);
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_NO_GL_ERROR();
    for (nGeometry* g : {quarters.get(), added.get(), centre.get()}) renderer.FreeGeometry(g);
    blue_map->SetRenderData(nullptr);
    glDeleteTextures(1, &blue_texel.name);
}

// A pass walk sets the depth, blend and polygon state aside once rather
// than each geometry: every primitive still starts from the depth writes,
// depth function and blending the walk found, whatever the geometry before
// it set, and what draws after the walk (debug drawing, text) finds all of
// it as before: a debug triangle after wireframe batches is filled.
TEST_F(Primitives, AWalkHandsEachPrimitiveAndWhatFollowsTheStateItFound) {
    struct Case {
        const char* name;
        bool fixed_function;
        int pass;
        uint32_t flags;
    };
    const Case cases[] = {
        {"wireframe without depth writes", true, 0, kMaterialWireframe | kMaterialNoZWrite},
        {"blended wireframe", true, 1, kMaterialWireframe | kMaterialAdditive},
        {"G-buffer without depth test or writes", false, 2,
         kMaterialWireframe | kMaterialNoZTest | kMaterialNoZWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.fixed_function);
        // Double-sided: the batches turn culling off.
        const std::unique_ptr<nGeometry> g =
            Quads({{-1, -1, 0, 0, "first", c.flags}, {0, 0, 1, 1, "second", c.flags}});
        nRenderablePrimitive primitives[2];
        nPrimitiveList list;
        for (nRenderablePrimitive& primitive : primitives) {
            primitive.item = &view;
            primitive.data = g.get();
            list.InsertAfter(&primitive, list.GetTail());
        }
        glAlphaFunc(GL_GREATER, 0.1f);
        const RecordingRenderer::Entered before = RecordingRenderer::Entered::Now();
        ASSERT_EQ(before.polygon_mode[0], GL_FILL);
        ASSERT_TRUE(before.cull);
        ASSERT_FALSE(before.blend);
        ASSERT_TRUE(before.depth_mask);
        ASSERT_EQ(before.depth_func, GL_LEQUAL);
        Clear();
        renderer.ResetStatistics();
        renderer.entered.clear();
        renderer.note_primitives = true;
        renderer.DrawRenderList(&list, c.pass);
        renderer.note_primitives = false;
        list.Clear();
        EXPECT_NO_GL_ERROR();
        EXPECT_EQ(Stats().lists_drawn, 4);
        ASSERT_EQ(renderer.entered.size(), 2u);
        const RecordingRenderer::Entered& second = renderer.entered[1];
        EXPECT_EQ(second.depth_mask, before.depth_mask);
        EXPECT_EQ(second.depth_func, before.depth_func);
        EXPECT_EQ(second.blend, before.blend);
        EXPECT_EQ(second.alpha_test, before.alpha_test);
        const RecordingRenderer::Entered after = RecordingRenderer::Entered::Now();
        EXPECT_EQ(after.polygon_mode[0], GL_FILL);
        EXPECT_EQ(after.polygon_mode[1], GL_FILL);
        EXPECT_EQ(after.cull, before.cull);
        EXPECT_EQ(after.blend, before.blend);
        EXPECT_EQ(after.alpha_test, before.alpha_test);
        EXPECT_EQ(after.depth_mask, before.depth_mask);
        EXPECT_EQ(after.depth_func, before.depth_func);
        GLfloat reference = 0.0f;
        glGetFloatv(GL_ALPHA_TEST_REF, &reference);
        EXPECT_FLOAT_EQ(reference, 0.1f);
        // A debug triangle over the lower-left quarter, filled.
        Clear();
        const nVector blue(0, 0, 1, 1);
        renderer.DrawTriangle(nVector(-0.9f, -0.9f, 0), nVector(-0.9f, 0.9f, 0),
                              nVector(0.9f, -0.9f, 0), &blue, nullptr, nullptr,
                              kMaterialDoubleSided);
        EXPECT_TRUE(Covered(0.3f, 0.3f));
        EXPECT_NO_GL_ERROR();
        renderer.FreeGeometry(g.get());
        renderer.Close();
    }
}

// In a walk that found the alpha test on (the forward passes), an opaque
// batch whose alpha passes it whatever the rounding draws without it and
// leaves it off for the next geometry; a batch whose alpha may fail still
// loses its fragments, after such a batch as after any other.
TEST_F(Primitives, OpaqueBatchesLoseWhatTheAlphaTestRejectsAfterBatchesWithoutIt) {
    struct Case {
        const char* name;
        float diffuse_alpha, threshold, opacity, item_alpha;
        bool drawn;
    };
    const Case cases[] = {
        {"alpha above the reference", 0.6f, 0.5f, 1.0f, 1.0f, true},
        {"alpha at the reference", 0.5f, 0.5f, 1.0f, 1.0f, false},
        {"reference above one", 1.0f, 1.5f, 1.0f, 1.0f, false},
        {"opacity below the reference", 1.0f, 0.1f, 0.05f, 1.0f, false},
        {"item alpha below the reference", 1.0f, 0.1f, 1.0f, 0.05f, false},
    };
    Open(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lit, without lights: the alpha is the diffuse material's.
        const std::unique_ptr<nGeometry> plain = Quads({{-1, -1, 0, 1, "plain", 0}});
        const std::unique_ptr<nGeometry> tested = Quads({{0, -1, 1, 1, "tested", 0}});
        nMaterial* m = tested->GetMaterials()[0].Get();
        m->SetDiffuse(nVector(1, 1, 1, c.diffuse_alpha));
        m->SetAlphaThreshold(c.threshold);
        m->SetOpacity(c.opacity);
        renderer.UpdateMaterial(m);
        nItem faded(&engine);
        faded.SetAlpha(c.item_alpha);
        nRenderablePrimitive primitives[2];
        primitives[0].item = &view;
        primitives[0].data = plain.get();
        primitives[1].item = &faded;
        primitives[1].data = tested.get();
        nPrimitiveList list;
        for (nRenderablePrimitive& primitive : primitives)
            list.InsertAfter(&primitive, list.GetTail());
        Clear();
        glEnable(GL_ALPHA_TEST);
        renderer.entered.clear();
        renderer.note_primitives = true;
        renderer.DrawRenderList(&list, 0);
        renderer.note_primitives = false;
        list.Clear();
        EXPECT_NO_GL_ERROR();
        ASSERT_EQ(renderer.entered.size(), 2u);
        EXPECT_FALSE(renderer.entered[1].alpha_test);
        // The walk gives the test back as it found it.
        EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
        glDisable(GL_ALPHA_TEST);
        EXPECT_TRUE(Covered(0.25f, 0.5f));
        EXPECT_EQ(Covered(0.75f, 0.5f), c.drawn);
        renderer.FreeGeometry(plain.get());
        renderer.FreeGeometry(tested.get());
    }
}

// Consecutive batches of one material within a walk find its state as the
// batch before left it: each still draws at its own item's alpha, and after
// another material's batch in its own colour again.
TEST_F(Primitives, BatchesOfOneMaterialDrawAtTheirOwnAlphaAndColourInAWalk) {
    Open(true);
    const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255};
    // A red quad over the lower-left quarter, placed by each item; its alpha
    // test passes an item alpha of 1 and rejects one of 0.05.
    const std::unique_ptr<nGeometry> shared =
        Quads({{-1, -1, 0, 0, "shared", kMaterialShadeless}});
    nMaterial* m = shared->GetMaterials()[0].Get();
    m->SetDiffuse(nVector(1, 0, 0, 1));
    m->SetAlphaThreshold(0.1f);
    renderer.UpdateMaterial(m);
    const std::unique_ptr<nGeometry> other = Quads({{0, 0, 1, 1, "other", kMaterialShadeless}});
    nMaterial* o = other->GetMaterials()[0].Get();
    o->SetDiffuse(nVector(0, 1, 0, 1));
    renderer.UpdateMaterial(o);
    std::vector<std::unique_ptr<nItem>> items;
    const auto placed = [&](float x, float y, float alpha) {
        items.push_back(std::make_unique<nItem>(&engine));
        items.back()->SetMatrix(nMatrix4::FromTranslation(x, y, 0), false, false);
        items.back()->Update();
        items.back()->SetAlpha(alpha);
        return items.back().get();
    };
    // Lower left whole, lower right faded away, upper left whole, the other
    // material over the upper right, then the red quad over the middle.
    const std::pair<nItem*, nGeometry*> order[] = {
        {placed(0, 0, 1), shared.get()},    {placed(1, 0, 0.05f), shared.get()},
        {placed(0, 1, 1), shared.get()},    {&view, other.get()},
        {placed(0.5f, 0.5f, 1), shared.get()}};
    nRenderablePrimitive primitives[5];
    nPrimitiveList list;
    for (size_t i = 0; i < 5; ++i) {
        primitives[i].item = order[i].first;
        primitives[i].data = order[i].second;
        list.InsertAfter(&primitives[i], list.GetTail());
    }
    Clear();
    glEnable(GL_ALPHA_TEST);
    renderer.DrawRenderList(&list, 0);
    list.Clear();
    glDisable(GL_ALPHA_TEST);
    EXPECT_NO_GL_ERROR();
    const auto at = [](float x, float y) {
        return gltest::ReadPixel(static_cast<int>(x * gltest::kSize),
                                 static_cast<int>(y * gltest::kSize));
    };
    EXPECT_TRUE(gltest::NearPixel(at(0.2f, 0.2f), red, 2));
    EXPECT_FALSE(Covered(0.8f, 0.2f));
    EXPECT_TRUE(gltest::NearPixel(at(0.2f, 0.8f), red, 2));
    EXPECT_TRUE(gltest::NearPixel(at(0.9f, 0.9f), green, 2));
    EXPECT_TRUE(gltest::NearPixel(at(0.6f, 0.6f), red, 2));
    renderer.FreeGeometry(shared.get());
    renderer.FreeGeometry(other.get());
}

// A geometry without vertex normals (no smooth material) is lit alike
// whatever normal the draw before it left behind: the particle quads leave
// theirs facing -z, an array draw leaves none that is defined.
TEST_F(Primitives, AGeometryWithoutNormalsIsLitAlikeAfterAnyDraw) {
    Open(true);
    nGeometry g(&engine);
    BuildTestMesh(g, {{-1, -1, 0}, {-1, 0, 0}, {0, 0, 0}, {0, -1, 0}}, {{{0, 1, 2, 3}}});
    g.AllocateMaterials(1, true);
    g.GetMaterials()[0]->SetFlags(kMaterialDoubleSided);
    g.GetMaterials()[0]->SetDiffuse(nVector(1.0f, 1.0f, 1.0f, 1.0f));
    ASSERT_TRUE(renderer.SetupGeometry(&g));
    ASSERT_EQ(g.GetVertexNormals(), nullptr);
    // A light along +z: the two leftover normals below light the quad fully
    // or not at all.
    glEnable(GL_LIGHT0);
    std::vector<Pixel> seen;
    for (float left_z : {-1.0f, 1.0f, -1.0f}) {
        Clear();
        glNormal3f(0.0f, 0.0f, left_z);
        DrawAs(&view, 0, &g);
        EXPECT_NO_GL_ERROR();
        seen.push_back(gltest::ReadPixel(64, 64));
    }
    glDisable(GL_LIGHT0);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_TRUE(gltest::NearPixel(seen[i], seen[0], 0)) << i;
    renderer.FreeGeometry(&g);
}

// The G-buffer passes draw with the material's own programs; a material
// drawn by fixed-function state draws nothing there.
TEST_F(Primitives, GBufferPassesDrawWithTheMaterialsPrograms) {
    struct Case {
        int pass;
        uint32_t flags;
        bool covered;
    };
    const Case cases[] = {
        {2, 0, true},
        {3, 0, true},
        {5, 0, true},
        {2, kMaterialFixedFunction, false},
        {0, 0, false},
        {0, kMaterialFixedFunction, true},
    };
    Open(false);
    for (const Case& c : cases) {
        SCOPED_TRACE("pass " + std::to_string(c.pass) + ", flags " + std::to_string(c.flags));
        const std::unique_ptr<nGeometry> g = Quads({{-1, -1, 0, 0, "gbuffer", c.flags}});
        const auto* data = dynamic_cast<const nGL3Renderer::GL_MaterialData*>(
            g->GetMaterials()[0]->GetRenderData());
        ASSERT_NE(data, nullptr);
        ASSERT_NE(data->normal_depth_map, nullptr);
        Clear();
        DrawAs(&view, c.pass, g.get());
        EXPECT_NO_GL_ERROR();
        EXPECT_EQ(Covered(0.25f, 0.25f), c.covered);
        EXPECT_FALSE(Covered(0.75f, 0.75f));
        if (c.pass == 2 && c.covered) {
            // The normal-depth program writes the view-space normal and the
            // depth: the quad faces the viewer (0, 0, -1, clamped to 0 in an
            // unsigned target) at depth 0.
            EXPECT_TRUE(gltest::NearPixel(gltest::ReadPixel(64, 64), Pixel{0, 0, 0, 0}, 2));
        }
        renderer.FreeGeometry(g.get());
    }
}

// --- Programs, attributes and skinning ------------------------------------------------------

class ProgramInputs : public Primitives {
protected:
    void SetUp() override {
        Primitives::SetUp();
        Open(false);
        shader = new nGL3Shader(&renderer);
        ASSERT_TRUE(shader->Load("all inputs", kAllInputsVertex, kAllInputsPixel));
        ASSERT_TRUE(shader->IsLinked());
        const nGLEntryPoints& gl = renderer.GL();
        const uint32_t name = shader->GetProgram();
        shader->attribute_tangent = gl.glGetAttribLocation(name, "attribute_tangent");
        shader->attribute_bitangent = gl.glGetAttribLocation(name, "attribute_bitangent");
        shader->skin_id = gl.glGetAttribLocation(name, "skin_id");
        shader->skin_w = gl.glGetAttribLocation(name, "skin_w");
        shader->alpha_threshold = gl.glGetUniformLocationARB(name, "alpha_threshold");
        shader->inverse_buffer_size = gl.glGetUniformLocationARB(name, "inverse_buffer_size");
        for (int32_t location : {shader->attribute_tangent, shader->attribute_bitangent,
                                 shader->skin_id, shader->skin_w})
            ASSERT_GE(location, 0);
    }
    void TearDown() override {
        shader = nullptr;
        Primitives::TearDown();
    }
    std::vector<float> Uniform(const char* name, int count) {
        std::vector<float> values(static_cast<size_t>(count), -99.0f);
        const GLint location = renderer.GL().glGetUniformLocationARB(shader->GetProgram(), name);
        EXPECT_GE(location, 0) << name;
        auto get = reinterpret_cast<PFNGLGETUNIFORMFVARBPROC>(
            platform::GetGLProcAddress("glGetUniformfvARB"));
        get(shader->GetProgram(), location, values.data());
        return values;
    }
    static bool AttributeOn(int32_t location) {
        GLint on = 0;
        auto get = reinterpret_cast<PFNGLGETVERTEXATTRIBIVPROC>(
            platform::GetGLProcAddress("glGetVertexAttribiv"));
        get(static_cast<GLuint>(location), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &on);
        return on != 0;
    }
    // An object whose bone i is moved by (i + 1, 0, 0).
    std::unique_ptr<nObject> SkinnedObject(uint32_t bones) {
        skin_geometry = new nGeometry(&engine);
        BuildTestStrip(*skin_geometry, 1);
        skin_geometry->AllocateMaterials(1, true);
        skin_geometry->AllocateSkin(bones);
        auto object = std::make_unique<nObject>(&engine);
        object->SetGeometry(skin_geometry.Get(), true);
        drivers.clear();
        for (uint32_t i = 0; i < bones; ++i) {
            drivers.push_back(std::make_unique<nItem>(&engine));
            drivers.back()->SetPosition(nVector(static_cast<float>(i + 1), 0, 0));
            object->SetBone(i, drivers.back().get());
        }
        object->UpdateSkinning();
        return object;
    }

    nSharedPtr<nGL3Shader> shader;
    nSharedPtr<nGeometry> skin_geometry;
    std::vector<std::unique_ptr<nItem>> drivers;
};

TEST_F(ProgramInputs, BonesTheItemLacksGetTheIdentityAndBeyond32AreNotUploaded) {
    struct Case {
        const char* name;
        std::vector<int16_t> table;
        // Uploaded matrices: the table clamped to the program's 32.
        int uploaded;
    };
    std::vector<int16_t> many;
    for (int i = 0; i < 40; ++i) many.push_back(static_cast<int16_t>(i % 3));
    const Case cases[] = {
        {"in range", {2, 0, 1}, 3},
        {"past the item's bones", {1, 3, 2, 7}, 4},
        {"negative", {-1, 0}, 2},
        {"more than the program has", many, 32},
    };
    const std::unique_ptr<nObject> object = SkinnedObject(3);
    for (uint32_t j = 0; j < 3; ++j)
        ASSERT_NE(object->GetSkinningMatrix(j).m[3], 0.0f) << "bone " << j << " must move";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> table = c.table;
        const int bones = static_cast<int>(table.size());
        // One matrix more than the batch's, to see nothing is written past.
        std::vector<float> scratch(16 * static_cast<size_t>(bones + 1), 7.0f);
        nGLBatch batch;
        batch.bone_slot_offset = 0;
        batch.weight_offset = 0;
        batch.bone_count = bones;
        batch.bone_table = table.data();
        batch.bone_matrices = scratch.data();
        renderer.GL().glUseProgramObjectARB(shader->GetProgram());
        renderer.BindVertexAttributes(2, object.get(), &batch, shader.Get());
        EXPECT_NO_GL_ERROR();
        for (int i = 0; i < c.uploaded; ++i) {
            const int j = table[static_cast<size_t>(i)];
            const nMatrix4 want = j >= 0 && j < 3 ? object->GetSkinningMatrix(static_cast<uint32_t>(j))
                                                 : nMatrix4::Identity;
            for (int e = 0; e < 16; ++e)
                EXPECT_EQ(scratch[16 * static_cast<size_t>(i) + e], want.m[e]) << i << " " << e;
            // Transposed on the way: GL reads the element of row r, column
            // c of the row-vector matrix at column r, row c.
            const std::string name = "skin_mtx[" + std::to_string(i) + "]";
            const std::vector<float> got = Uniform(name.c_str(), 16);
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col)
                    EXPECT_EQ(got[static_cast<size_t>(4 * r + col)], want.m[r + 4 * col]) << name;
        }
        for (size_t e = 16 * static_cast<size_t>(c.uploaded); e < scratch.size(); ++e)
            EXPECT_EQ(scratch[e], 7.0f) << e;
        renderer.UnbindVertexAttributes(shader.Get());
    }
    renderer.GL().glUseProgramObjectARB(0);
}

TEST_F(ProgramInputs, TangentsGoToTheColourPassesAndSkinToEvery) {
    nGLBatch batch;
    batch.tangent_offset = 0;
    batch.bitangent_offset = 0;
    batch.bone_slot_offset = 0;
    batch.weight_offset = 0;
    renderer.GL().glUseProgramObjectARB(shader->GetProgram());
    for (int pass = 0; pass <= 5; ++pass) {
        SCOPED_TRACE(pass);
        renderer.BindVertexAttributes(pass, nullptr, &batch, shader.Get());
        const bool tangents = pass != 3 && pass != 4 && pass != 5;
        EXPECT_EQ(AttributeOn(shader->attribute_tangent), tangents);
        EXPECT_EQ(AttributeOn(shader->attribute_bitangent), tangents);
        EXPECT_TRUE(AttributeOn(shader->skin_id));
        EXPECT_TRUE(AttributeOn(shader->skin_w));
        renderer.UnbindVertexAttributes(shader.Get());
        for (int32_t location : {shader->attribute_tangent, shader->attribute_bitangent,
                                 shader->skin_id, shader->skin_w})
            EXPECT_FALSE(AttributeOn(location));
        EXPECT_NO_GL_ERROR();
    }
    renderer.GL().glUseProgramObjectARB(0);
}

// The uniforms only the drawer knows reach the map's program, and the
// velocity pass gets the previous frame's matrices.
TEST_F(ProgramInputs, DrawerUniformsReachTheProgramOfThePass) {
    const std::unique_ptr<nGeometry> g = Quads({{-1, -1, 0, 0, "inputs", 0}});
    nMaterial* material = g->GetMaterials()[0].Get();
    material->SetAlphaThreshold(0.375f);
    auto* data = dynamic_cast<nGL3Renderer::GL_MaterialData*>(material->GetRenderData());
    ASSERT_NE(data, nullptr);
    data->normal_depth_map->program = shader;
    renderer.SetClippingPlane(nVector(0, 0, 2), nVector(0, 0, 1));
    // With a clip plane set the draw takes the map with the discard tests.
    GL3_RenderMap* tested = renderer.MaterialPassMap(material, data, 2, true);
    ASSERT_NE(tested, nullptr);
    tested->program = shader;
    const auto* geometry_data = dynamic_cast<const nGL3Renderer::GL_GeometryData*>(g->GetRenderData());
    renderer.DrawPrimitiveShader(2, &view, &geometry_data->batches[0], material, data);
    EXPECT_NO_GL_ERROR();
    EXPECT_EQ(Uniform("alpha_threshold", 1)[0], 0.375f);
    EXPECT_EQ(Uniform("user_clip_d", 1)[0], renderer.GetClipDistance());
    EXPECT_EQ(Uniform("user_clip_n", 3)[2], renderer.GetClipNormal().z);
    EXPECT_FLOAT_EQ(Uniform("inverse_buffer_size", 2)[0], 1.0f / gltest::kSize);
    renderer.ClearClippingPlane();
}

// Every draw used to look its per-draw uniforms up by name; now each
// program's are looked up once.
TEST_F(Primitives, UniformsAreLookedUpOncePerProgramNotPerDraw) {
    nGLResolver counting = DefaultGLResolver();
    counting.get_proc = &CountingGetProc;
    renderer.SetResolver(&counting);
    Open(false);
    const std::unique_ptr<nGeometry> g = Quads({{-1, -1, 0, 0, "a", 0}, {0, 0, 1, 1, "b", 0}});
    for (int pass : {2, 3, 5}) DrawAs(&view, pass, g.get());
    const int after_first = g_uniform_lookups;
    for (int frame = 0; frame < 5; ++frame)
        for (int pass : {2, 3, 5}) DrawAs(&view, pass, g.get());
    EXPECT_EQ(g_uniform_lookups, after_first);
    EXPECT_NO_GL_ERROR();
    renderer.FreeGeometry(g.get());
    renderer.Close();
    renderer.SetResolver(&DefaultGLResolver());
}

// The velocity pass draws with the library's "core::velocity" and hands it
// the previous frame's matrices: an object that moved writes its motion.
TEST_F(Primitives, TheVelocityPassWritesTheMotionSinceThePreviousFrame) {
    nList<nString> library;
    library.InsertAfter(nString(OV_SHADER_DATA_DIR));
    SetSearchPaths(library);
    Open(false);
    nList<nString> test_data;
    test_data.InsertAfter(nString(OV_RENDER_TEST_DATA));
    SetSearchPaths(test_data);
    ASSERT_NE(renderer.GetCoreShader(nGL3Renderer::kCoreVelocity), nullptr);
    const std::unique_ptr<nGeometry> g = Quads({{-1, -1, 0, 0, "moving", 0}});
    struct Case {
        const char* name;
        nMatrix4 model_before, view_before;
        Pixel want;
    };
    const Case cases[] = {
        {"still", nMatrix4::Identity, nMatrix4::Identity, {0, 0, 0, 255}},
        // Half the display's width to the right since the last frame: a
        // quarter in the map's units, which run from -1 to 1 over two.
        {"moved", nMatrix4::FromTranslation(-0.5f, 0, 0), nMatrix4::Identity, {64, 0, 0, 255}},
        // A view that moved the other way sees the same motion.
        {"viewer moved", nMatrix4::Identity, nMatrix4::FromTranslation(0.5f, 0, 0),
         {64, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nObject object(&engine);
        object.SetPreviousWorldMatrix(c.model_before);
        view.SetPreviousWorldMatrix(c.view_before);
        Clear();
        renderer.ResetStatistics();
        DrawAs(&object, 4, g.get());
        EXPECT_NO_GL_ERROR();
        EXPECT_EQ(Stats().lists_drawn, 1);
        EXPECT_TRUE(gltest::NearPixel(gltest::ReadPixel(64, 64), c.want, 2));
        EXPECT_FALSE(Covered(0.75f, 0.75f));
    }
    view.SetPreviousWorldMatrix(nMatrix4::Identity);
    renderer.FreeGeometry(g.get());
}

// --- Particles ------------------------------------------------------------------------------

class Particles : public Primitives {
protected:
    // An emitter of a pool of four with a shadeless material.
    void Make(uint32_t flags) {
        model = new nParticleModel(&engine);
        model->GetMaterial()->SetFlags(flags | kMaterialShadeless);
        DropOpacityTest(model->GetMaterial());
        renderer.SetupMaterial(model->GetMaterial());
        emitter = std::make_unique<nEmitter>(&engine);
        emitter->SetParticleModel(model.Get());
        emitter->SetPoolSize(4);
        ASSERT_TRUE(emitter->AllocatePool());
    }
    void TearDown() override {
        emitter.reset();
        if (model) renderer.FreeMaterial(model->GetMaterial());
        model = nullptr;
        Primitives::TearDown();
    }
    nParticle& Put(int slot, float x, float age, float opacity) {
        nParticle& p = emitter->GetPool()[slot];
        p.age = age;
        p.position = nVector(x, 0, 0);
        p.size = 0.1f;
        p.angle = 0;
        p.red = 1;
        p.green = 0;
        p.blue = 0;
        p.opacity = opacity;
        return p;
    }
    nSharedPtr<nParticleModel> model;
    std::unique_ptr<nEmitter> emitter;
};

TEST_F(Particles, LivingVisibleParticlesDrawAndEverySlotCounts) {
    Open(true);
    Make(0);
    Put(0, -0.5f, 0.0f, 1.0f);     // life exactly 0: drawn
    Put(1, 0.0f, 1.0f, 0.0099f);   // faded: not drawn
    Put(2, 0.5f, 1.0f, 0.01f);     // just visible
    Put(3, 0.25f, -1.0f, 1.0f);    // dead
    Clear();
    renderer.ResetStatistics();
    renderer.DrawParticles(1, emitter.get());
    EXPECT_NO_GL_ERROR();
    EXPECT_TRUE(Covered(0.25f, 0.5f));
    EXPECT_FALSE(Covered(0.625f, 0.5f));
    EXPECT_EQ(Stats().triangles_drawn, 8);
    EXPECT_EQ(Stats().objects_drawn, 1);
    // The drawn quad has the particle's colour, its alpha masked off.
    EXPECT_TRUE(gltest::NearPixel(gltest::ReadPixel(64, 128), Pixel{255, 0, 0, 255}, 2));
    // A particle blends by its opacity: one of 0.01 barely shows, so the
    // fragments drawn tell it from one of 0.0099 (with no alpha test).
    model->GetMaterial()->SetAlphaThreshold(0.0f);
    const nGLEntryPoints& gl = renderer.GL();
    GLuint query = 0;
    gl.glGenQueriesARB(1, &query);
    const auto fragments = [&](float opacity) {
        for (int slot = 0; slot < 4; ++slot) Put(slot, 0.0f, -1.0f, 1.0f);
        Put(0, 0.0f, 1.0f, opacity);
        gl.glBeginQueryARB(GL_SAMPLES_PASSED, query);
        renderer.DrawParticles(1, emitter.get());
        gl.glEndQueryARB(GL_SAMPLES_PASSED);
        GLuint samples = 0;
        gl.glGetQueryObjectuivARB(query, GL_QUERY_RESULT, &samples);
        return samples;
    };
    EXPECT_GT(fragments(0.01f), 0u);
    EXPECT_EQ(fragments(0.0099f), 0u);
    gl.glDeleteQueriesARB(1, &query);
    EXPECT_NO_GL_ERROR();
}

// Whichever way a scene camera looks, its particles turn their front to it.
TEST_F(Particles, ParticlesFaceTheSceneCamera) {
    Open(true);
    Make(0);
    Put(0, 0.0f, 1.0f, 1.0f).size = 1.0f;
    struct Case {
        nVector position, rotation;
    };
    const Case cases[] = {{{0, 0, -5}, {0, 0, 0}},
                          {{0, 0, 5}, {0, 3.1415927f, 0}},
                          {{5, 0, 0}, {0, -1.5707964f, 0}}};
    for (const Case& c : cases) {
        nCamera camera(&engine);
        camera.SetPosition(c.position);
        camera.SetRotation(c.rotation);
        nMatrix4 projection;
        camera.ComputeProjectionMatrix(&projection);
        renderer.SetViewMatrix(camera.GetInverseWorldMatrix());
        renderer.SetProjectionMatrix(projection);
        renderer.SetViewItem(&camera);
        Clear();
        renderer.DrawParticles(1, emitter.get());
        EXPECT_TRUE(Covered(0.5f, 0.5f)) << c.position.x << " " << c.position.z;
        EXPECT_NO_GL_ERROR();
        renderer.SetViewItem(&view);
    }
}

TEST_F(Particles, EachPassDrawsWhatThePathAndTheMaterialAllow) {
    struct Case {
        bool fixed_function;
        uint32_t flags;
        bool drawn[6];
    };
    // Particles blend, so they draw once, with the transparent primitives;
    // only the shadow pass takes the material's program.
    const Case cases[] = {
        {true, 0, {false, true, false, false, false, false}},
        {true, kMaterialFixedFunction, {false, true, false, false, false, false}},
        {false, kMaterialFixedFunction, {false, true, false, false, false, false}},
        {false, 0, {false, true, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixed_function ? "fixed-function" : "shader") + " flags " +
                     std::to_string(c.flags));
        Open(c.fixed_function);
        Make(c.flags);
        Put(0, 0.0f, 1.0f, 1.0f);
        for (int pass = 0; pass <= 5; ++pass) {
            renderer.ResetStatistics();
            Clear();
            renderer.DrawParticles(pass, emitter.get());
            EXPECT_NO_GL_ERROR();
            EXPECT_EQ(Stats().objects_drawn, c.drawn[pass] ? 1 : 0) << pass;
            // The forward passes are also checked by their pixels.
            if (pass <= 1) {
                EXPECT_EQ(Covered(0.5f, 0.5f), c.drawn[pass]) << pass;
            }
        }
        // A material without its record draws nothing in any pass.
        renderer.FreeMaterial(model->GetMaterial());
        renderer.ResetStatistics();
        for (int pass = 0; pass <= 6; ++pass) renderer.DrawParticles(pass, emitter.get());
        EXPECT_EQ(Stats().objects_drawn, 0);
        emitter.reset();
        model = nullptr;
        renderer.Close();
    }
}

TEST_F(Particles, APoolMadeAgainDrawsOnlyItsOwnParticles) {
    Open(true);
    Make(0);
    for (int slot = 0; slot < 4; ++slot) Put(slot, -0.75f + 0.5f * slot, 1.0f, 1.0f);
    emitter->SortParticles(view.GetWorldMatrix());
    // A smaller pool after a sort: the old order names slots it lacks.
    emitter->SetPoolSize(1);
    ASSERT_TRUE(emitter->AllocatePool());
    Put(0, 0.75f, 1.0f, 1.0f);
    Clear();
    renderer.ResetStatistics();
    renderer.DrawParticles(1, emitter.get());
    EXPECT_NO_GL_ERROR();
    EXPECT_TRUE(Covered(0.875f, 0.5f));
    EXPECT_FALSE(Covered(0.125f, 0.5f));
    EXPECT_EQ(Stats().triangles_drawn, 2);
}

// --- Terrain --------------------------------------------------------------------------------

using Patch = nGL3Renderer::TerrainPatchSource;
constexpr int32_t kVertices = nGL3Renderer::kTerrainPatchVertices;
constexpr int32_t kRowLength = nGL3Renderer::kTerrainPatchCells + 1;

// A grid of columns x rows cells whose sample (c, r) is 100 c + r, with
// normal bytes (c, r, 100).
struct TestGrid {
    TestGrid(int32_t columns, int32_t rows, float cell) {
        for (int32_t r = 0; r <= rows; ++r)
            for (int32_t c = 0; c <= columns; ++c) {
                heights.push_back(static_cast<int16_t>(100 * c + r));
                normals.insert(normals.end(),
                               {static_cast<int8_t>(c), static_cast<int8_t>(r), int8_t{100}});
            }
        source.heights = heights.data();
        source.normals = normals.data();
        source.columns = columns;
        source.rows = rows;
        source.cell_size = cell;
    }
    std::vector<int16_t> heights;
    std::vector<int8_t> normals;
    Patch source;
};

TEST(TerrainPatchFill, ReadsOnlyTheGridsSamplesAndRefusesWhatItCannotDraw) {
    struct Case {
        const char* name;
        int32_t columns, rows;
        float cell;
        int32_t column, row, step;
        bool drawn;
        // Grid vertex (i, r) and the sample (c, r) it must show.
        int32_t i, r, sample_column, sample_row;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"inside", 128, 128, 1.0f, 32, 16, 1, true, 5, 7, 37, 23},
        {"at the step", 256, 256, 2.0f, 0, 64, 2, true, 10, 3, 20, 70},
        {"past the last column", 8, 8, 1.0f, 0, 0, 1, true, 64, 3, 8, 3},
        {"past the last row", 8, 4, 1.0f, 2, 1, 1, true, 3, 64, 5, 4},
        {"past both", 8, 8, 0.5f, 4, 4, 2, true, 40, 40, 8, 8},
        {"a step that overflows", 8, 8, 1.0f, 0, 0, 1 << 30, true, 1, 1, 8, 8},
        {"on the far edge", 8, 8, 1.0f, 8, 8, 1, true, 0, 0, 8, 8},
        {"first column outside", 8, 8, 1.0f, 9, 0, 1, false, 0, 0, 0, 0},
        {"first row outside", 8, 8, 1.0f, 0, 9, 1, false, 0, 0, 0, 0},
        {"negative column", 8, 8, 1.0f, -1, 0, 1, false, 0, 0, 0, 0},
        {"step 0", 8, 8, 1.0f, 0, 0, 0, false, 0, 0, 0, 0},
        {"negative step", 8, 8, 1.0f, 0, 0, -4, false, 0, 0, 0, 0},
        {"cell size 0", 8, 8, 0.0f, 0, 0, 1, false, 0, 0, 0, 0},
        {"negative cell size", 8, 8, -1.0f, 0, 0, 1, false, 0, 0, 0, 0},
        {"infinite cell size", 8, 8, inf, 0, 0, 1, false, 0, 0, 0, 0},
        {"cell size NaN", 8, 8, nan, 0, 0, 1, false, 0, 0, 0, 0},
        {"normals without end", 8, 8, 1e-39f, 0, 0, 1, false, 0, 0, 0, 0},
        {"a patch without end", 8, 8, 1e38f, 0, 0, 16, false, 0, 0, 0, 0},
    };
    std::vector<float> block(nGL3Renderer::kTerrainPatchFloats);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestGrid grid(c.columns, c.rows, c.cell);
        std::fill(block.begin(), block.end(), -7.0f);
        ASSERT_EQ(nGL3Renderer::FillTerrainPatch(grid.source, c.column, c.row, c.step, false,
                                                 block.data()),
                  c.drawn);
        if (!c.drawn) {
            EXPECT_EQ(block[0], -7.0f) << "nothing written";
            continue;
        }
        const size_t v = static_cast<size_t>(c.r * kRowLength + c.i);
        const float* position = block.data() + 3 * v;
        const float* normal = block.data() + 3 * kVertices + 3 * v;
        const float* uv = block.data() + 6 * kVertices + 2 * v;
        // In patch grid units: the model matrix scales by step x cell and
        // moves to the first sample.
        const double step = c.step;
        EXPECT_FLOAT_EQ(position[0], static_cast<float>((c.sample_column - c.column) / step));
        EXPECT_FLOAT_EQ(position[1], (100.0f * c.sample_column + c.sample_row) / 20.0f);
        EXPECT_FLOAT_EQ(position[2], static_cast<float>(-(c.sample_row - c.row) / step));
        EXPECT_FLOAT_EQ(normal[0], c.sample_column / 127.0f);
        EXPECT_FLOAT_EQ(normal[1], c.sample_row / 127.0f / (c.cell * static_cast<float>(c.step)));
        EXPECT_FLOAT_EQ(normal[2], 100.0f / 127.0f);
        EXPECT_FLOAT_EQ(uv[0], c.cell * c.sample_column);
        EXPECT_FLOAT_EQ(uv[1], -c.cell * c.sample_row);
    }
}

TEST(TerrainPatchFill, ShadowPassesWriteOnlyPositionsAndCoordinatesFollowTheLayer) {
    TestGrid grid(64, 64, 2.0f);
    std::vector<float> block(nGL3Renderer::kTerrainPatchFloats, -7.0f);
    ASSERT_TRUE(nGL3Renderer::FillTerrainPatch(grid.source, 0, 0, 1, true, block.data()));
    for (size_t f = 3 * kVertices; f < block.size(); ++f) ASSERT_EQ(block[f], -7.0f) << f;
    // Vertex (1, 0): x = 2, z = 0 in the terrain's space.
    struct Case {
        float scale, angle, u, v;
    };
    const Case cases[] = {
        {4.0f, 0.0f, 0.5f, 0.0f},
        {0.0f, 0.0f, 2.0f, 0.0f},  // no scale: one unit per world unit
        {-1.0f, 0.0f, 2.0f, 0.0f},
        {1.0f, 1.5707964f, 0.0f, 2.0f},
    };
    for (const Case& c : cases) {
        grid.source.uv_scale = c.scale;
        grid.source.uv_angle = c.angle;
        ASSERT_TRUE(nGL3Renderer::FillTerrainPatch(grid.source, 0, 0, 1, false, block.data()));
        const float* uv = block.data() + 6 * kVertices + 2;
        EXPECT_NEAR(uv[0], c.u, 1e-5f) << c.scale << " " << c.angle;
        EXPECT_NEAR(uv[1], c.v, 1e-5f) << c.scale << " " << c.angle;
    }
}

// A terrain of 8 x 8 cells seen from above (x across, -z up the screen,
// heights into the depth) fills the lower-left quarter and nothing past
// its samples.
TEST_F(Primitives, TerrainPatchesCoverTheirTerrainInTheGBufferAndShadowPassesOnly) {
    Open(false);
    nTerrain terrain(&engine);
    ASSERT_TRUE(terrain.SetupHeightmap(8, 8, 1.0f));
    terrain.GetMaterial()->AddFlags(kMaterialDoubleSided);
    DropOpacityTest(terrain.GetMaterial());
    terrain.Setup();
    ASSERT_NE(terrain.GetQuadtree(), nullptr);
    ASSERT_NE(terrain.GetMaterial()->GetRenderData(), nullptr);
    // x / 8 - 1 across, -z / 8 - 1 up, 0.001 y into the depth.
    renderer.SetViewMatrix(nMatrix4(0.125f, 0, 0, 0, 0, 0, 0.001f, 0, 0, -0.125f, 0, 0, -1, -1, 0,
                                    1));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first open" : "opened again");
        for (int pass = 0; pass <= 5; ++pass) {
            SCOPED_TRACE(pass);
            const bool drawn = pass == 2 || pass == 3 || pass == 5;
            Clear();
            // Seen from above the patch's quads run counter-clockwise; the
            // material is double-sided.
            glDisable(GL_CULL_FACE);
            renderer.ResetStatistics();
            renderer.DrawTerrain(pass, terrain.GetQuadtree());
            EXPECT_NO_GL_ERROR();
            EXPECT_EQ(Stats().objects_drawn, drawn ? 1 : 0);
            EXPECT_EQ(Covered(0.25f, 0.25f), drawn);
            EXPECT_EQ(Covered(0.45f, 0.45f), drawn);
            EXPECT_FALSE(Covered(0.55f, 0.25f));
            EXPECT_FALSE(Covered(0.25f, 0.55f));
            EXPECT_FALSE(Covered(0.75f, 0.75f));
        }
        // The patch buffers go with the GL resources and come back.
        renderer.Close();
        Open(false);
        renderer.SetViewMatrix(nMatrix4(0.125f, 0, 0, 0, 0, 0, 0.001f, 0, 0, -0.125f, 0, 0, -1,
                                        -1, 0, 1));
        renderer.UpdateMaterial(terrain.GetMaterial());
    }
    renderer.FreeMaterial(terrain.GetMaterial());
}

} // namespace
