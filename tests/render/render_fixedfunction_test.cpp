// Materials as fixed-function GL state (material colours, culling, blending,
// the chain of texture combiners and the stages' coordinates), and the
// uniforms and textures a material program's render map brings.
#include "../support/log_capture.h"
#include "gl3_renderer.h"
#include "gl_fixture.h"
#include "material_fixture.h"

#include "engine/material.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "scene/item.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using gltest::NearPixel;
using gltest::Pixel;
using gltest::ReadPixel;

// Only for states with a single value: glGetIntegerv writes as many integers as the state has, so
// a pair such as GL_POLYGON_MODE needs an array. A refused name leaves the 0.
GLint Integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Stage channels by the test textures that stand for them.
enum Tex { kDiffuse, kBlend, kDecal, kLight, kSelf, kOpacity, kTexCount };
// Indexed by Tex, as are kTexel and the fixture's texture list; a new entry has to go to the same
// place in each of them.
constexpr int32_t kChannelOf[kTexCount] = {kChannelDiffuse,  kChannelBlendRGB,  kChannelDecal,
                                           kChannelLightmap, kChannelSelfIllum, kChannelOpacity};
// The texels differ so that a swapped stage shows in the result. The diffuse map's alpha of 32
// must never reach a pixel, while the alphas of the decal (128) and the opacity map (200) are what
// those stages work with.
constexpr Pixel kTexel[kTexCount] = {
    {128, 255, 64, 32},   {0, 0, 255, 255}, {255, 0, 0, 128},
    {128, 128, 128, 255}, {64, 0, 0, 255},  {255, 255, 255, 200},
};

// Base for the tests that draw without programs. It opens the renderer on a window with shaders
// disabled, hands out materials built from solid-colour textures, and draws a full-window quad
// through the renderer's combiner and material state. A test that uses a Tex must call
// MakeTextures before Make; one that leaves out MakeTextures can only build materials without
// stages.
class FixedFunctionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << platform::LastError();
        // Must come before OpenOnWindow, which fetches the entry points and settles on a path by
        // this bit. The other bits of the word are kept.
        renderer.SetSystemWord(renderer.GetSystemWord() | kSystemDisableShader);
        nQuietLog quiet;
        ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));
        renderer.SetDefaultState();
    }
    // Materials go before the textures their stages refer to, and both go while the renderer is
    // still open. The check is needed because a test may have closed the renderer itself, and
    // because TearDown also runs after a failed SetUp.
    void TearDown() override {
        materials.clear();
        textures.clear();
        if (renderer.IsOpen()) renderer.Close();
    }

    void MakeTextures() {
        for (const Pixel& texel : kTexel)
            textures.push_back(std::make_unique<SolidTexture>(&engine, texel));
    }
    // A material with stages for the textures, added in the order given so
    // that stage indices need not follow the channels.
    nMaterial* Make(const std::vector<Tex>& stages, float opacity = 1.0f,
                    uint32_t flags = kMaterialDoubleSided) {
        // The fixture owns the material through a unique_ptr, so the returned pointer holds until
        // TearDown even when the vector grows.
        materials.push_back(std::make_unique<nMaterial>(&engine));
        nMaterial* material = materials.back().get();
        // The default flags are double-sided, which turns culling off, so the winding of the quad
        // in Draw does not decide whether it is seen.
        material->SetFlags(flags);
        material->SetOpacity(opacity);
        // The tables expect this colour as {255, 128, 64} in pixels and as (1, 0.5, 0.25) in the
        // texture constant wherever no diffuse map replaces it.
        material->SetDiffuse(nVector(1.0f, 0.5f, 0.25f, 1.0f));
        for (Tex t : stages)
            material->AddStage(kChannelOf[t], textures[t]->texture.Get(), kUVSourceUVMap, 0);
        material->ValidateStages();
        return material;
    }
    // Takes an int rather than a Tex so that the tables can pass -1 for the white texture.
    GLuint Name(int t) const {
        return t < 0 ? const_cast<nGL3Renderer&>(renderer).GetWhiteTexture()
                     : textures[static_cast<size_t>(t)]->data.name;
    }

    // Draws a quad over the whole window with coordinates (0.5, 0.5) on
    // every unit, as particles send them, and reads its middle.
    Pixel Draw(nMaterial* material, float alpha_factor) {
        // Cleared to zero in all four channels, so a quad that fails to draw reads as transparent
        // black and not as the result of the draw before.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        renderer.SetFixedTextureCombiner(material, nullptr, alpha_factor);
        renderer.SetFixedMaterialState(material);
        // Corners at plus and minus one fill the window only while the model-view and projection
        // matrices are the identity.
        const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        glBegin(GL_QUADS);
        for (const auto& corner : corners) {
            // Six units, one for each Tex, so even a chain with a stage for each of them would
            // find its coordinates. The texel is the same everywhere, so 0.5 only has to lie
            // inside the texture.
            for (int unit = 0; unit < 6; ++unit)
                renderer.GL().glMultiTexCoord2f(GL_TEXTURE0 + static_cast<GLenum>(unit), 0.5f,
                                                0.5f);
            glVertex2f(corner[0], corner[1]);
        }
        glEnd();
        // Each draw hands its units back, so that the next chain starts at unit 0 again.
        renderer.ReleaseTextureUnits(0);
        return ReadPixel(gltest::kSize / 2, gltest::kSize / 2);
    }

    // Members are destroyed from the last to the first, so the window and its context outlive the
    // renderer, the textures and the materials.
    gltest::GLWindow gl;
    nVantor engine;
    nGL3Renderer renderer{&engine, false};
    std::vector<std::unique_ptr<SolidTexture>> textures;
    std::vector<std::unique_ptr<nMaterial>> materials;
};

// The stages of a material of the tables, and its opacity.
struct MaterialStages {
    // In the order of adding, which need not be the order of the units.
    std::vector<Tex> stages;
    float opacity = 1.0f;
};

// One unit's texture environment as glGetTexEnviv reads it; 0 fields are
// not checked.
struct UnitEnv {
    int texture; // a Tex, or -1 for the renderer's white texture
    GLint mode;
    // The colour combine function, its three sources and the operand of the third, in the order of
    // the checks that read them back. The line after holds the alpha function and its two sources.
    GLint rgb, s0, s1, s2, op2;
    GLint alpha, a0, a1;
    // Compared only when given; a unit without a value may hold any constant, since its combiner
    // does not read it.
    std::optional<std::array<float, 4>> constant = std::nullopt;
};

// Checks how a material's stages become texture units, by reading each unit's environment back
// from GL. Units follow a fixed sequence however the stages were added: diffuse, blend, decal,
// light map and self-illumination, with the opacity map after the diffuse one in its cases.
// Opacity is applied once, in the last unit.
TEST_F(FixedFunctionTest, StagesTakeTheirUnitsAndCombiners) {
    MakeTextures();
    constexpr GLint C = GL_COMBINE, T = GL_TEXTURE, P = GL_PREVIOUS, K = GL_CONSTANT;
    // Opacity times the item's factor, repeated in each component: 0.5 x 1.0 and 1.0 x 0.5 give
    // the same constant.
    const std::array<float, 4> half{0.5f, 0.5f, 0.5f, 0.5f};
    const struct Case {
        const char* name;
        MaterialStages material;
        float factor;
        std::vector<UnitEnv> units;
    } cases[] = {
        {"diffuse modulates the lit colour",
         MaterialStages{{kDiffuse}},
         1.0f,
         {{kDiffuse, C, GL_MODULATE, T, P, 0, 0, GL_REPLACE, P, 0}}},
        {"the diffuse colour without a texture",
         MaterialStages{{}},
         1.0f,
         {{-1, C, GL_MODULATE, GL_PRIMARY_COLOR, K, 0, 0, GL_REPLACE, P, 0,
           std::array<float, 4>{1.0f, 0.5f, 0.25f, 1.0f}}}},
        {"every colour stage, added backwards",
         MaterialStages{{kSelf, kLight, kDecal, kBlend, kDiffuse}},
         1.0f,
         {{kDiffuse, C, GL_REPLACE, T, 0, 0, 0, GL_REPLACE, P, 0},
          {kBlend, C, GL_INTERPOLATE, T, P, GL_PRIMARY_COLOR, GL_SRC_COLOR, GL_REPLACE, P, 0},
          {kDecal, GL_DECAL, 0, 0, 0, 0, 0, 0, 0, 0},
          {kLight, C, GL_MODULATE, T, P, 0, 0, GL_REPLACE, P, 0},
          {kSelf, C, GL_ADD, T, P, 0, 0, GL_REPLACE, P, 0}}},
        {"a blend map without a diffuse map is not used",
         MaterialStages{{kBlend}},
         1.0f,
         {{-1, C, GL_MODULATE, GL_PRIMARY_COLOR, K, 0, 0, GL_REPLACE, P, 0}}},
        {"opacity 0.5 halves the opacity map",
         MaterialStages{{kOpacity, kDiffuse}, 0.5f},
         1.0f,
         {{kDiffuse, C, GL_MODULATE, T, P, 0, 0, GL_REPLACE, P, 0},
          {kOpacity, C, GL_REPLACE, P, 0, 0, 0, GL_MODULATE, T, K, half}}},
        {"a faded item halves the opacity map",
         MaterialStages{{kDiffuse, kOpacity}},
         0.5f,
         {{kDiffuse, C, GL_MODULATE, T, P, 0, 0, GL_REPLACE, P, 0},
          {kOpacity, C, GL_REPLACE, P, 0, 0, 0, GL_MODULATE, T, K, half}}},
        {"an opaque opacity map takes the lit alpha",
         MaterialStages{{kDiffuse, kOpacity}},
         1.0f,
         {{kDiffuse, C, GL_MODULATE, T, P, 0, 0, GL_REPLACE, P, 0},
          {kOpacity, C, GL_REPLACE, P, 0, 0, 0, GL_MODULATE, T, P}}},
        {"opacity without a map scales the last unit",
         MaterialStages{{kDiffuse, kLight}, 0.5f},
         1.0f,
         {{kDiffuse, C, GL_MODULATE, T, P, 0, 0, GL_REPLACE, P, 0},
          {kLight, C, GL_MODULATE, T, P, 0, 0, GL_MODULATE, P, K, half}}},
        {"opacity shares the diffuse constant",
         MaterialStages{{}, 0.5f},
         1.0f,
         {{-1, C, GL_MODULATE, GL_PRIMARY_COLOR, K, 0, 0, GL_MODULATE, P, K,
           std::array<float, 4>{1.0f, 0.5f, 0.25f, 0.5f}}}},
        {"a decal that ends the chain combines to scale the alpha",
         MaterialStages{{kDiffuse, kDecal}, 0.5f},
         1.0f,
         {{kDiffuse, C, GL_MODULATE, T, P, 0, 0, GL_REPLACE, P, 0},
          {kDecal, C, GL_INTERPOLATE, T, P, T, GL_SRC_ALPHA, GL_MODULATE, P, K, half}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nMaterial* material = Make(c.material.stages, c.material.opacity);
        EXPECT_TRUE(renderer.SetFixedTextureCombiner(material, nullptr, c.factor));
        EXPECT_NO_GL_ERROR();
        // Reads the environment of whichever unit is active, so glActiveTextureARB has to come
        // before each use.
        const auto env = [](GLenum name) {
            GLint value = 0;
            glGetTexEnviv(GL_TEXTURE_ENV, name, &value);
            return value;
        };
        for (size_t u = 0; u < c.units.size(); ++u) {
            SCOPED_TRACE(u);
            const UnitEnv& want = c.units[u];
            const int unit = static_cast<int>(u);
            renderer.GL().glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
            EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(Name(want.texture)));
            EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
            EXPECT_TRUE(renderer.GetTextureUnitState(unit) & nGL3Renderer::kUnitTexEnv);
            EXPECT_EQ(env(GL_TEXTURE_ENV_MODE), want.mode);
            // A 0 in the table means unchecked. The decal inside a chain uses the plain GL_DECAL
            // mode, in which GL ignores the combine settings, so its row has zeros here. As the
            // last unit it must switch to GL_COMBINE, because GL_DECAL cannot scale the alpha by a
            // constant.
            const std::pair<GLenum, GLint> checks[] = {
                {GL_COMBINE_RGB, want.rgb},  {GL_SOURCE0_RGB, want.s0},
                {GL_SOURCE1_RGB, want.s1},   {GL_SOURCE2_RGB, want.s2},
                {GL_OPERAND2_RGB, want.op2}, {GL_COMBINE_ALPHA, want.alpha},
                {GL_SOURCE0_ALPHA, want.a0}, {GL_SOURCE1_ALPHA, want.a1},
            };
            for (const auto& [name, value] : checks)
                if (value != 0) {
                    EXPECT_EQ(env(name), value) << std::hex << name;
                }
            if (want.constant) {
                std::array<float, 4> constant{};
                glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, constant.data());
                // Exact comparison works because 0.25, 0.5 and 1.0 have exact float forms.
                EXPECT_EQ(constant, *want.constant);
            }
        }
        // The first free unit equals the number of expected ones, so the chain fills units from 0
        // without a gap and claims none beyond the table.
        EXPECT_EQ(renderer.FindFreeTextureUnit(), static_cast<int>(c.units.size()));
        renderer.ReleaseTextureUnits(0);
        EXPECT_NO_GL_ERROR();
    }
}

// Draws the chains and compares the pixel, so it also catches combiners that look right unit by
// unit but do not work together.
TEST_F(FixedFunctionTest, TheChainGivesTheColoursOfItsStages) {
    MakeTextures();
    // The light map multiplies: 128 x 128 / 255 is 64, 255 x 128 / 255 is 128 and 64 x 128 / 255
    // is 32. Self-illumination adds its red 64 to 128, giving 192. Opacity 0.5 over the map's
    // alpha of 200 gives 100.
    const struct Case {
        const char* name;
        MaterialStages material;
        float factor;
        // The decal mixes by its own alpha, 128 / 255 or about 0.502: red is 255 x 0.502 + 128 x
        // 0.498 = 192, green 255 x 0.498 = 127, blue 64 x 0.498 = 32. The result's alpha does not
        // come from the decal.
        Pixel want;
    } cases[] = {
        {"diffuse colour", MaterialStages{{}}, 1.0f, {255, 128, 64, 255}},
        {"diffuse colour at opacity 0.5", MaterialStages{{}, 0.5f}, 1.0f, {255, 128, 64, 128}},
        {"diffuse map, its alpha unread", MaterialStages{{kDiffuse}}, 1.0f, {128, 255, 64, 255}},
        {"faded item", MaterialStages{{kDiffuse}}, 0.5f, {128, 255, 64, 128}},
        {"opacity map at opacity 0.5", MaterialStages{{kDiffuse, kOpacity}, 0.5f}, 1.0f, {128, 255, 64, 100}},
        {"opacity map", MaterialStages{{kDiffuse, kOpacity}}, 1.0f, {128, 255, 64, 200}},
        {"light map", MaterialStages{{kDiffuse, kLight}}, 1.0f, {64, 128, 32, 255}},
        {"self-illumination", MaterialStages{{kDiffuse, kSelf}}, 1.0f, {192, 255, 64, 255}},
        {"decal", MaterialStages{{kDiffuse, kDecal}}, 1.0f, {192, 127, 32, 255}},
        {"decal at opacity 0.5", MaterialStages{{kDiffuse, kDecal}, 0.5f}, 1.0f, {192, 127, 32, 128}},
        // White vertices pick the blend map.
        {"blend map", MaterialStages{{kDiffuse, kBlend}}, 1.0f, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        // Two steps of tolerance per channel, since each unit may round its result to eight bits.
        EXPECT_TRUE(
            NearPixel(Draw(Make(c.material.stages, c.material.opacity), c.factor), c.want, 2))
            << c.name;
        EXPECT_NO_GL_ERROR();
    }
}

// Before any texture of the context exists (so nothing carries the name 1),
// a material without a diffuse map still draws in its colour; the renderer's
// own texel goes with its GL resources.
TEST_F(FixedFunctionTest, TheUnitThatCarriesTheDiffuseColourHasATextureOfItsOwn) {
    // Leaves out MakeTextures on purpose; with the six test textures present a wrong texture name
    // could happen to exist and hide the error.
    EXPECT_TRUE(NearPixel(Draw(Make({}), 1.0f), {255, 128, 64, 255}, 2));
    const GLuint white = renderer.GetWhiteTexture();
    // GL counts a name as a texture only once it has been bound, so this holds because the draw
    // above used it.
    EXPECT_TRUE(glIsTexture(white));
    // It samples as the textures set up without mipmaps (the title's text
    // and pictures) do: the driver builds a fragment program per sampler
    // state, and the untextured draws then take the textured ones'.
    glBindTexture(GL_TEXTURE_2D, white);
    for (const auto& [parameter, want] :
         {std::pair{GL_TEXTURE_MIN_FILTER, GL_LINEAR}, std::pair{GL_TEXTURE_MAG_FILTER, GL_LINEAR},
          std::pair{GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
          std::pair{GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE}}) {
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, static_cast<GLenum>(parameter), &value);
        EXPECT_EQ(value, want) << parameter;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Closed here rather than in TearDown, so that the deletion can be observed; TearDown then
    // finds the renderer closed and leaves it. The window keeps the context, so GL can still be
    // asked afterwards.
    renderer.Close();
    EXPECT_FALSE(glIsTexture(white));
    EXPECT_NO_GL_ERROR();
}

TEST_F(FixedFunctionTest, MaterialStateFollowsFlagsAndColours) {
    MakeTextures();
    // The exponent is glossiness x 256 held between 0 and 128: 0.25 gives 64, 0.5 gives 128, and
    // 0.75 would give 192 but is cut to 128. Negative values and NaN give 0; NaN needs care
    // because it fails every ordered comparison and can slip through a plain clamp.
    const struct Case {
        uint32_t flags;
        bool diffuse_map;
        float glossiness;
        GLint shade, polygon;
        bool cull;
        float shininess;
    } cases[] = {
        {0, false, 0.25f, GL_FLAT, GL_FILL, true, 64.0f},
        {kMaterialSmoothing | kMaterialDoubleSided, true, 0.5f, GL_SMOOTH, GL_FILL, false, 128.0f},
        // GL refuses exponents above 128.
        {kMaterialWireframe, false, 0.75f, GL_FLAT, GL_LINE, true, 128.0f},
        {0, true, -1.0f, GL_FLAT, GL_FILL, true, 0.0f},
        {0, false, NAN, GL_FLAT, GL_FILL, true, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glossiness);
        nMaterial* material = Make(c.diffuse_map ? std::initializer_list<Tex>{kDiffuse}
                                                 : std::initializer_list<Tex>{},
                                   1.0f, c.flags);
        // Replaces the colour from Make with values that differ by channel and between the four
        // material colours, so a mix-up of channels or of colours is noticed.
        material->SetDiffuse(nVector(0.25f, 0.5f, 0.75f, 0.5f));
        material->SetAmbient(nVector(0.125f, 0.25f, 0.375f, 1.0f));
        material->SetSpecular(nVector(0.5f, 0.5f, 0.25f, 1.0f));
        material->SetSelfIllumination(nVector(0.0f, 0.25f, 0.0f, 1.0f));
        material->SetGlossiness(c.glossiness);
        material->SetAlphaThreshold(0.375f);
        // Starts from transparent black, so the white current colour expected below can only come
        // from SetFixedMaterialState.
        glColor4f(0.0f, 0.0f, 0.0f, 0.0f);
        // A previous exponent that a refused one would leave in force.
        renderer.SetMaterialShininess(12.0f);
        renderer.SetFixedMaterialState(material);
        EXPECT_NO_GL_ERROR();
        EXPECT_EQ(Integer(GL_SHADE_MODEL), c.shade);
        // GL returns the polygon mode for front and back faces as two integers.
        std::array<GLint, 2> polygon{};
        glGetIntegerv(GL_POLYGON_MODE, polygon.data());
        EXPECT_EQ(polygon, (std::array<GLint, 2>{c.polygon, c.polygon}));
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE) == GL_TRUE, c.cull);
        EXPECT_EQ(Integer(GL_ALPHA_TEST_FUNC), GL_GREATER);
        GLfloat reference = 0.0f;
        glGetFloatv(GL_ALPHA_TEST_REF, &reference);
        EXPECT_FLOAT_EQ(reference, 0.375f);
        std::array<float, 4> colour{};
        glGetFloatv(GL_CURRENT_COLOR, colour.data());
        EXPECT_EQ(colour, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
        const auto material_colour = [](GLenum face, GLenum which) {
            std::array<float, 4> value{};
            glGetMaterialfv(face, which, value.data());
            return value;
        };
        // Both faces are checked because double-sided materials show their back faces too.
        for (GLenum face : {GL_FRONT, GL_BACK}) {
            // With a diffuse map the material colour turns white, alpha included, so the map is
            // lit without being tinted. Without one the material's own diffuse is used.
            EXPECT_EQ(material_colour(face, GL_DIFFUSE),
                      c.diffuse_map ? (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f})
                                    : (std::array<float, 4>{0.25f, 0.5f, 0.75f, 0.5f}));
            EXPECT_EQ(material_colour(face, GL_AMBIENT),
                      (std::array<float, 4>{0.125f, 0.25f, 0.375f, 1.0f}));
            EXPECT_EQ(material_colour(face, GL_SPECULAR),
                      (std::array<float, 4>{0.5f, 0.5f, 0.25f, 1.0f}));
            EXPECT_EQ(material_colour(face, GL_EMISSION),
                      (std::array<float, 4>{0.0f, 0.25f, 0.0f, 1.0f}));
            // Starts at a value GL cannot hold, so a query that fails is not taken for the
            // exponent 0.
            GLfloat shininess = -1.0f;
            glGetMaterialfv(face, GL_SHININESS, &shininess);
            EXPECT_EQ(shininess, c.shininess);
        }
    }
}

// Vertex colours write GL's diffuse behind the cache's back: the next
// material's diffuse must reach GL even when the cache holds the same.
TEST_F(FixedFunctionTest, VertexColoursDoNotLeaveTheDiffuseCacheStale) {
    // Both materials get the same diffuse, the one situation in which a cache that compares
    // colours would skip the second upload.
    nMaterial* tracked = Make({}, 1.0f, kMaterialVertexColor);
    tracked->SetDiffuse(nVector(0.5f, 0.5f, 0.5f, 1.0f));
    nMaterial* plain = Make({});
    plain->SetDiffuse(nVector(0.5f, 0.5f, 0.5f, 1.0f));
    renderer.SetFixedTextureCombiner(tracked, nullptr, 1.0f);
    // While GL_COLOR_MATERIAL is on, each glColor call overwrites the diffuse material colour,
    // unseen by the renderer.
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_EQ(Integer(GL_COLOR_MATERIAL_FACE), GL_FRONT_AND_BACK);
    EXPECT_EQ(Integer(GL_COLOR_MATERIAL_PARAMETER), GL_DIFFUSE);
    renderer.SetFixedMaterialState(tracked);
    // A vertex colour of the batch.
    glColor4f(0.0f, 1.0f, 0.0f, 1.0f);
    renderer.ReleaseTextureUnits(0);
    renderer.SetFixedTextureCombiner(plain, nullptr, 1.0f);
    // The tracking has to be off before the plain material sets its colours; otherwise the next
    // glColor would overwrite its diffuse again.
    EXPECT_FALSE(glIsEnabled(GL_COLOR_MATERIAL));
    renderer.SetFixedMaterialState(plain);
    std::array<float, 4> diffuse{};
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse.data());
    // Had the upload been skipped, GL would still hold the vertex colour (0, 1, 0, 1).
    EXPECT_EQ(diffuse, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f}));
    renderer.ReleaseTextureUnits(0);
    EXPECT_NO_GL_ERROR();
}

// A material set up with the renderer draws in the colours of its last
// update: colours set since show once it is updated again. One without the
// renderer's record draws in its colours as they are.
TEST_F(FixedFunctionTest, MaterialColoursShowFromTheirUpdate) {
    nMaterial* material = Make({});
    nMaterial* unrecorded = Make({});
    // Only this material gets a record with the renderer; the other goes through the same changes
    // without one.
    ASSERT_TRUE(renderer.SetupMaterial(material));
    const auto colour = [](GLenum which) {
        std::array<float, 4> value{};
        glGetMaterialfv(GL_FRONT, which, value.data());
        return value;
    };
    // Changes both materials alike after the setup, so any difference between their draws comes
    // from the record.
    for (nMaterial* m : {material, unrecorded}) {
        m->SetDiffuse(nVector(0.0f, 1.0f, 0.0f, 1.0f));
        m->SetAmbient(nVector(0.5f, 0.0f, 0.0f, 1.0f));
        m->SetSpecular(nVector(0.0f, 0.0f, 0.5f, 1.0f));
        m->SetSelfIllumination(nVector(0.25f, 0.0f, 0.0f, 1.0f));
    }
    EXPECT_TRUE(NearPixel(Draw(material, 1.0f), Pixel{255, 128, 64, 255}, 2));
    EXPECT_EQ(colour(GL_DIFFUSE), (std::array<float, 4>{1.0f, 0.5f, 0.25f, 1.0f}));
    // Ambient, specular and emission were never set by Make, so these are the material's defaults
    // as they stood at SetupMaterial.
    EXPECT_EQ(colour(GL_AMBIENT), (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(colour(GL_SPECULAR), (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(colour(GL_EMISSION), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_TRUE(NearPixel(Draw(unrecorded, 1.0f), Pixel{0, 255, 0, 255}, 2));
    // Copies the present colours into the record; the same draw call as before now shows green.
    renderer.UpdateMaterial(material);
    EXPECT_TRUE(NearPixel(Draw(material, 1.0f), Pixel{0, 255, 0, 255}, 2));
    EXPECT_EQ(colour(GL_DIFFUSE), (std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(colour(GL_AMBIENT), (std::array<float, 4>{0.5f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(colour(GL_SPECULAR), (std::array<float, 4>{0.0f, 0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(colour(GL_EMISSION), (std::array<float, 4>{0.25f, 0.0f, 0.0f, 1.0f}));
    EXPECT_NO_GL_ERROR();
    // Pairs with SetupMaterial while the renderer is still open; TearDown destroys the material
    // only after this.
    renderer.FreeMaterial(material);
}

TEST_F(FixedFunctionTest, BlendingFollowsAdditiveMaterials) {
    // Subtractive materials blend just like ordinary ones here. Additive ones keep the destination
    // whole and switch fog off, because a fogged fragment would add the fog colour to what lies
    // behind it.
    const struct Case {
        uint32_t flags;
        GLint destination;
        bool fog;
    } cases[] = {
        {0, GL_ONE_MINUS_SRC_ALPHA, true},
        {kMaterialSubtractive, GL_ONE_MINUS_SRC_ALPHA, true},
        {kMaterialAdditive, GL_ONE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Each state starts out opposite to what a case may expect: blending and alpha test must
        // be switched on, and fog must be switched off for additive materials but left on for the
        // others.
        glEnable(GL_FOG);
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        renderer.SetFixedBlendState(Make({}, 0.5f, c.flags));
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
        EXPECT_EQ(Integer(GL_BLEND_SRC), GL_SRC_ALPHA);
        EXPECT_EQ(Integer(GL_BLEND_DST), c.destination);
        EXPECT_EQ(glIsEnabled(GL_FOG) == GL_TRUE, c.fog);
        EXPECT_NO_GL_ERROR();
    }
}

TEST_F(FixedFunctionTest, StagesTakeTheirCoordinatesFromTheBatchOrGenerateThem) {
    MakeTextures();
    // Has coordinates for channels 0 and 2 only, at distinct byte offsets, so a stage that takes
    // the wrong channel shows a wrong pointer. Channel 1 keeps its default, which counts as
    // absent.
    nGLBatch batch;
    batch.uv_offset[0] = 48;
    batch.uv_offset[2] = 96;
    nMatrix4 uv_matrix = nMatrix4::FromTranslation(0.25f, 0.75f, 0.0f);
    // A scale beside the shift makes the matrix unsymmetrical, so a missing transposition cannot
    // go unnoticed.
    uv_matrix.m[0] = 2.0f;
    const struct Case {
        const char* name;
        int32_t source;
        uint8_t uv_index;
        const nGLBatch* batch;
        // A byte offset into the vertex buffer. A mapped stage without coordinates gets no array;
        // its matrix is still loaded when there is a batch but not when there is none.
        GLint array_offset; // -1: no array
        GLint generation;   // 0: none
        // What the unit should hold, which is not always the stage's own matrix: the sphere map
        // loads none, and the screen map loads a shift by one half in its place.
        std::optional<nMatrix4> texture_matrix;
    } cases[] = {
        {"first channel", kUVSourceUVMap, 0, &batch, 48, 0, uv_matrix},
        {"third channel", kUVSourceUVMap, 2, &batch, 96, 0, uv_matrix},
        {"a channel the batch lacks", kUVSourceUVMap, 1, &batch, -1, 0, uv_matrix},
        {"without a batch", kUVSourceUVMap, 0, nullptr, -1, 0, std::nullopt},
        {"sphere map", kUVSourceLocalNormal, 0, &batch, -1, GL_SPHERE_MAP, std::nullopt},
        {"screen map", kUVSourceFrontMap, 0, &batch, -1, GL_EYE_LINEAR,
         nMatrix4::FromTranslation(0.5f, 0.5f, 0.0f)},
        {"no source", 0, 0, &batch, -1, 0, std::nullopt},
    };
    // Any unit but 0, so that a call which forgets to select its unit changes the wrong one and is
    // caught.
    constexpr int kUnit = 3;
    const GLenum unit_enum = GL_TEXTURE0 + kUnit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nTextureStage stage;
        stage.active = true;
        stage.channel = kChannelLightmap;
        stage.texture = textures[kLight]->texture;
        stage.uv_source = c.source;
        stage.uv_map_index = c.uv_index;
        stage.uv_matrix = uv_matrix;
        stage.wrap_u = true;
        stage.wrap_v = false;
        // Only this call uses the wrap flags; the two differ so that exchanged axes show up.
        renderer.SetFixedTextureWrap(&stage, kUnit);
        renderer.SetFixedTexCoords(&stage, kUnit, c.batch);
        EXPECT_NO_GL_ERROR();
        // Both selectors must stay on the unit. The queries below rely on it: GL reads the
        // coordinate array through the client selector, and the texture, generation and matrix
        // through the other.
        EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), static_cast<GLint>(unit_enum));
        EXPECT_EQ(Integer(GL_CLIENT_ACTIVE_TEXTURE), static_cast<GLint>(unit_enum));
        EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(textures[kLight]->data.name));
        GLint wrap[2] = {};
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap[0]);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap[1]);
        EXPECT_EQ(wrap[0], GL_REPEAT);
        EXPECT_EQ(wrap[1], GL_CLAMP_TO_EDGE);
        const uint32_t state = renderer.GetTextureUnitState(kUnit);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_COORD_ARRAY) == GL_TRUE, c.array_offset >= 0);
        // The renderer's own record must agree with GL, since releasing a unit depends on knowing
        // what was switched on.
        EXPECT_EQ((state & nGL3Renderer::kUnitCoordArray) != 0, c.array_offset >= 0);
        if (c.array_offset >= 0) {
            void* pointer = nullptr;
            glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &pointer);
            // GL keeps a buffer offset in the form of a pointer, so 48 reads back as address 48.
            // Nothing is drawn here, so it is never followed.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), static_cast<uintptr_t>(c.array_offset));
        }
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_S) == GL_TRUE, c.generation != 0);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_T) == GL_TRUE, c.generation != 0);
        EXPECT_EQ((state & nGL3Renderer::kUnitTexGen) != 0, c.generation != 0);
        if (c.generation) {
            GLint mode[2] = {};
            glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &mode[0]);
            glGetTexGeniv(GL_T, GL_TEXTURE_GEN_MODE, &mode[1]);
            EXPECT_EQ(mode[0], c.generation);
            EXPECT_EQ(mode[1], c.generation);
        }
        EXPECT_EQ((state & nGL3Renderer::kUnitTextureMatrix) != 0, c.texture_matrix.has_value());
        std::array<float, 16> loaded{};
        glGetFloatv(GL_TEXTURE_MATRIX, loaded.data());
        if (c.texture_matrix) {
            // GL holds the engine matrix transposed: the translation last.
            std::array<float, 16> want{};
            nGL3Renderer::CopyMatrix(c.texture_matrix->m, want.data(), true);
            EXPECT_EQ(loaded, want);
            EXPECT_EQ(loaded[12], c.texture_matrix->m[3]);
            // The shift of 0.75 sits at m[7] in the engine's layout, row by row, and at index 13
            // in GL's, column by column.
            EXPECT_EQ(loaded[13], c.texture_matrix->m[7]);
        }
        // Release has to undo arrays, generation and matrices; without it the next case would
        // inherit them and a stage that sets nothing would appear to pass or fail at random.
        renderer.ReleaseTextureUnits(0);
        glGetFloatv(GL_TEXTURE_MATRIX, loaded.data());
        EXPECT_EQ(loaded[12], 0.0f);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
        EXPECT_NO_GL_ERROR();
    }
    // Units the driver lacks for fixed-function texturing are left alone.
    nTextureStage stage;
    stage.texture = textures[kLight]->texture;
    // Fixed-function units run from 0 to the count minus one, so the count itself is the first
    // index out of range. Neither this, nor -1, nor a null stage may claim a unit or raise a GL
    // error.
    renderer.SetFixedTextureWrap(&stage, renderer.GetFixedTextureUnitCount());
    renderer.SetFixedTexCoords(&stage, -1, &batch);
    renderer.SetFixedTextureWrap(nullptr, 0);
    EXPECT_EQ(renderer.FindFreeTextureUnit(), 0);
    EXPECT_NO_GL_ERROR();
}

// A stage whose texture was never uploaded still configures its own unit.
TEST_F(FixedFunctionTest, AStageWithoutRenderDataKeepsToItsUnit) {
    MakeTextures();
    nMaterial* material = Make({kDiffuse, kLight});
    // Takes away the GL side of the light map but keeps its stage, so the chain still has two
    // entries.
    textures[kLight]->texture->SetRenderData(nullptr);
    renderer.SetFixedTextureCombiner(material, nullptr, 1.0f);
    EXPECT_NO_GL_ERROR();
    renderer.GL().glActiveTextureARB(GL_TEXTURE0);
    // Unit 0 must still hold the diffuse stage's combiner: the second stage must select unit 1
    // although it has no texture to bind there.
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_RGB, &mode);
    EXPECT_EQ(mode, GL_MODULATE);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_SOURCE0_RGB, &mode);
    EXPECT_EQ(mode, GL_TEXTURE);
    // Equality and not a bit test: the unit has its environment set and nothing else.
    EXPECT_EQ(renderer.GetTextureUnitState(1), nGL3Renderer::kUnitTexEnv);
    renderer.ReleaseTextureUnits(0);
    // Puts the data back so that the texture is torn down in the state it was created in.
    textures[kLight]->texture->SetRenderData(&textures[kLight]->data);
}

TEST(FixedFunctionMatrix, CopiesAndTransposesInPlace) {
    nMatrix4 source;
    // Sixteen different values, so each element can be traced to where it went.
    for (int i = 0; i < 16; ++i) source.m[i] = static_cast<float>(i);
    nMatrix4 copy;
    nGL3Renderer::CopyMatrix(source.m, copy.m, false);
    EXPECT_EQ(std::vector<float>(copy.m, copy.m + 16), std::vector<float>(source.m, source.m + 16));
    // Source and target are the same array. Elements have to change places in pairs, such as m[1]
    // with m[4]; writing one before the other is saved would lose it.
    nGL3Renderer::CopyMatrix(copy.m, copy.m, true);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(copy.m[c + 4 * r], source.m[r + 4 * c]);
}

// --- Render maps of material programs --------------------------------------------------------

class ApplyShaderTest : public MaterialProgramTest {
protected:
    // The values GL holds for a uniform of the program.
    std::vector<float> Read(const GL3_RenderMap* map, int32_t location, size_t count) {
        // The renderer only writes uniforms, so the reading function is fetched here from the real
        // driver.
        auto get = reinterpret_cast<PFNGLGETUNIFORMFVARBPROC>(
            DefaultGLResolver().get_proc("glGetUniformfvARB"));
        // GL writes as many floats as the uniform has, whatever count says, so the buffer has room
        // for a 4 x 4 matrix. Elements that were not written stay NaN and fail the later
        // comparison.
        std::vector<float> values(16, NAN);
        get(map->program->GetProgram(), location, values.data());
        values.resize(count);
        return values;
    }
    static const GL3_ShaderUniform* Record(const GL3_RenderMap* map, int32_t kind) {
        // Returns the first record of the kind, or null when the map has none. The cast relies on
        // this list holding nothing but GL3_ShaderUniform records.
        for (nLinkedListEntry* e = map->uniforms.GetHead(); e; e = e->GetNext()) {
            const auto* uniform = static_cast<const GL3_ShaderUniform*>(e);
            if (uniform->kind == kind) return uniform;
        }
        return nullptr;
    }

    nItem item{&engine};
    nItem view{&engine};
};

// The array GL keeps of a uniform matrix, column by column.
std::vector<float> Columns(const float* rows_first, int n) {
    // Turns the engine's row-by-row layout into GL's. With n = 3 the second element of the first
    // row, index 1, moves to index 3, the start of the second column.
    std::vector<float> out(static_cast<size_t>(n * n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            out[static_cast<size_t>(i + n * j)] = rows_first[static_cast<size_t>(j + n * i)];
    return out;
}

// Builds one small program per uniform kind, applies its map and reads the value back from GL.
// Each graph must let its uniform affect the colour, because the linker drops unused ones and
// leaves nothing to read.
TEST_F(ApplyShaderTest, EveryUniformKindReceivesItsValue) {
    // Rotation, position and alpha all differ from their defaults, so the cases with the item
    // cannot pass on the values meant for no item.
    item.SetRotation(nVector(0.3f, 1.1f, -0.4f, 1.0f));
    item.SetPosition(nVector(1.0f, 2.0f, 3.0f, 1.0f));
    item.SetAlpha(0.5f);
    view.SetRotation(nVector(0.7f, -0.2f, 0.0f, 1.0f));
    renderer.SetViewItem(&view);
    renderer.SetViewport(8, 16, 128, 64);
    // A model-view with scale and rotation, whose normals need the inverse
    // transpose.
    nMatrix4 model = nMatrix4::Compose(nVector(0.5f, -1.0f, 2.0f, 1.0f),
                                       nMatrix3::FromEuler(0.2f, 0.9f, -0.6f, RotationOrderYXZ),
                                       nVector(2.0f, 4.0f, 8.0f, 1.0f));
    renderer.SetViewMatrix(nMatrix4::FromTranslation(0.0f, 0.0f, -5.0f));
    renderer.SetModelMatrix(model);
    // The engine reads the time through this pointer, so a change to now takes effect at the next
    // UpdateClock. Two updates 150 apart give a time above 0, which a uniform that was never set
    // could not match.
    uint64_t now = 1000000;
    engine.SetClockSource([](void* c) { return *static_cast<uint64_t*>(c); }, &now);
    engine.UpdateClock();
    now += 150;
    engine.UpdateClock();
    ASSERT_GT(engine.GetEngineTime(), 0);

    // Uniforms the program's colour reads, so that GL keeps them.
    const auto swizzled = [](nShaderBlock* b) { return new nSwizzleShaderBlock(b, 1, 1, 1); };
    // Multiplies the matrix by the normal to use it in the colour; the 4 x 4 matrices go with the
    // vertex in the same way.
    const auto turned_normal = [](nShaderBlock* matrix) {
        return new nMulOperatorShaderBlock(matrix, new nGeometryNormalShaderBlock());
    };
    const auto turned_vertex = [](nShaderBlock* matrix) {
        return new nMulOperatorShaderBlock(matrix, new nGeometryVertexShaderBlock());
    };
    // Filled anew in each round of the loop. The expectations capture it by reference, so want()
    // must not be called before the matrix has been read.
    std::array<float, 16> gl_model_view{};
    std::vector<float> identity3{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<float> identity4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const struct Case {
        const char* name;
        int32_t kind;
        // A function rather than a finished graph, so blocks are created only when their case
        // runs.
        std::function<nShaderBlock*()> graph;
        nItem* item;
        std::function<std::vector<float>()> want;
    } cases[] = {
        {"float constant", kBlockConstant,
         [&] {
             // The nines lie beyond the float type and must not turn up in the uniform.
             return swizzled(new nConstantShaderBlock(nVector(0.75f, 9, 9, 9), kShaderValueFloat));
         },
         nullptr, [] { return std::vector<float>{0.75f}; }},
        {"vec2 constant", kBlockConstant,
         [] {
             auto* c = new nConstantShaderBlock(0.25f, 0.5f);
             return new nBuildShaderBlock(c, 2, c, 3, nullptr, 0, nullptr, 0);
         },
         nullptr,
         [] {
             return std::vector<float>{0.25f, 0.5f};
         }},
        {"vec3 constant", kBlockConstant,
         [] { return new nConstantShaderBlock(nVector(0.1f, 0.2f, 0.3f, 9), kShaderValueVec3); },
         nullptr,
         [] {
             return std::vector<float>{0.1f, 0.2f, 0.3f};
         }},
        {"vec4 constant", kBlockConstant,
         [] { return new nConstantShaderBlock(nVector(0.1f, 0.2f, 0.3f, 0.4f), kShaderValueVec4); },
         nullptr,
         [] {
             return std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f};
         }},
        {"colour", kBlockColor, [] { return new nColorShaderBlock(0.5f, 0.25f, 0.125f, 0.75f); },
         nullptr,
         [] {
             return std::vector<float>{0.5f, 0.25f, 0.125f, 0.75f};
         }},
        {"opacity of a faded item", kBlockMaterialParam,
         [&] { return swizzled(new nMaterialParamShaderBlock(5)); }, &item,
         [] { return std::vector<float>{0.5f * 0.25f}; }},
        {"opacity without an item", kBlockMaterialParam,
         [&] { return swizzled(new nMaterialParamShaderBlock(5)); }, nullptr,
         [] { return std::vector<float>{0.25f}; }},
        {"view vector", kBlockViewVector, [] { return new nViewVectorShaderBlock(); }, nullptr,
         [&] {
             // The third column of the view item's world matrix, that is its z axis in world
             // space; the indices are 4 apart because the matrix is stored by rows.
             const nMatrix4& w = view.GetWorldMatrix();
             return std::vector<float>{w.m[2], w.m[6], w.m[10]};
         }},
        {"viewport", kBlockViewport, [] { return new nViewportShaderBlock(); }, nullptr,
         [] {
             return std::vector<float>{8, 16, 128, 64};
         }},
        {"model-view matrix", kBlockModelViewMatrix,
         [&] { return turned_vertex(new nModelViewMatrixShaderBlock()); }, nullptr,
         [&] { return std::vector<float>(gl_model_view.begin(), gl_model_view.end()); }},
        {"normal view matrix", kBlockNormalViewMatrix,
         [&] { return turned_normal(new nNormalViewMatrixShaderBlock()); }, nullptr,
         [&] {
             // GL's own normal matrix: the inverse transpose of the upper
             // 3 x 3 of its model-view.
             nMatrix3 upper;
             // GL's array runs by columns, so this copy holds the transpose of the matrix in the
             // engine's layout. The transposition at the end makes up for it, and the nine floats
             // come out in the order GL keeps them. For a scale of 2 along an axis the normal
             // factor is 1/2.
             for (int i = 0; i < 3; ++i)
                 for (int j = 0; j < 3; ++j)
                     upper.m[i + 3 * j] = gl_model_view[static_cast<size_t>(i + 4 * j)];
             nMatrix3 inverse;
             // A non-fatal check, because a fatal one returns without a value and cannot stand in
             // a function that returns a vector.
             EXPECT_TRUE(upper.Inverse(&inverse));
             const nMatrix3 normal = inverse.GetTransposed();
             return std::vector<float>(normal.m, normal.m + 9);
         }},
        {"normal matrix", kBlockNormalMatrix,
         [&] { return turned_normal(new nNormalMatrixShaderBlock()); }, &item,
         [&] { return Columns(item.GetRotationMatrix().m, 3); }},
        {"normal matrix without an item", kBlockNormalMatrix,
         [&] { return turned_normal(new nNormalMatrixShaderBlock()); }, nullptr,
         [&] { return identity3; }},
        {"model matrix", kBlockModelMatrix,
         [&] { return turned_vertex(new nModelMatrixShaderBlock()); }, &item,
         [&] { return Columns(item.GetWorldMatrix().m, 4); }},
        {"model matrix without an item", kBlockModelMatrix,
         [&] { return turned_vertex(new nModelMatrixShaderBlock()); }, nullptr,
         [&] { return identity4; }},
        {"clock", kBlockClock, [&] { return swizzled(new nClockShaderBlock()); }, nullptr,
         [&] { return std::vector<float>{static_cast<float>(engine.GetEngineTime()) / 10000.0f}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nMaterial* material = Make(Graph(c.graph()), 0, c.name);
        // The opacity cases read this value: with the item's alpha of 0.5 it arrives as 0.125,
        // without an item as 0.25.
        material->SetOpacity(0.25f);
        nLogCapture log;
        ASSERT_TRUE(renderer.SetupMaterial(material));
        GL3_RenderMap* map = Map(material, kPassForward);
        ASSERT_TRUE(map && map->program && map->program->IsLinked()) << log.Text();
        const GL3_ShaderUniform* uniform = Record(map, c.kind);
        ASSERT_NE(uniform, nullptr);
        // A location of -1 means the linker removed the uniform; GL ignores writes to it and there
        // would be nothing to compare.
        ASSERT_NE(uniform->location, -1);
        // The matrices come back as GL holds them after SetModelMatrix.
        renderer.SetModelMatrix(model);
        glGetFloatv(GL_MODELVIEW_MATRIX, gl_model_view.data());
        // What the draw before (of another item) left must not survive.
        renderer.ApplyShader(map, nullptr, &view);
        // The pass before used the view item, whose alpha, rotation and position differ. A case
        // without an item therefore fails if ApplyShader skips the upload and leaves the old
        // value.
        renderer.ApplyShader(map, nullptr, c.item);
        EXPECT_NO_GL_ERROR();
        EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), static_cast<GLint>(map->program->GetProgram()));
        // Evaluated after the matrices were read and the map applied, since several expectations
        // depend on gl_model_view.
        const std::vector<float> want = c.want();
        const std::vector<float> got = Read(map, uniform->location, want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
        // Unsupported kinds are reported in the log, so silence shows that each of these kinds was
        // handled.
        EXPECT_TRUE(log.Lines().empty()) << log.Text();
        renderer.ReleaseTextureUnits(0);
    }
    // The view item belongs to this class and is destroyed before the renderer in the base class,
    // so the renderer must not keep its address.
    renderer.SetViewItem(nullptr);
}

TEST_F(ApplyShaderTest, TheMapsTexturesAndCoordinateChannelsAreBound) {
    SolidTexture uploaded(&engine, {255, 0, 0, 255});
    // A texture object without any GL texture behind it.
    nSharedPtr<nTexture> never_uploaded(new nTexture(&engine));
    // The last two arguments are the wrapping: 0 clamps u and 1 repeats v, as the units table
    // expects.
    auto* first = new nSampler2dShaderBlock(new nTextureShaderBlock(uploaded.texture.Get()),
                                            new nGeometryUVShaderBlock(1), 0, 1);
    auto* second = new nSampler2dShaderBlock(new nTextureShaderBlock(never_uploaded.Get()),
                                             new nGeometryUVShaderBlock(2));
    // The product reads both samplers, so neither is dropped when the program is linked.
    nMaterial* material = Make(Graph(new nMulOperatorShaderBlock(first, second)));
    ASSERT_TRUE(renderer.SetupMaterial(material));
    GL3_RenderMap* map = Map(material, kPassForward);
    ASSERT_TRUE(map && map->program && map->program->IsLinked());
    // The slots become texture units by index, so the checks below use one number for slot and
    // unit.
    ASSERT_EQ(map->GetSlotCount(), 2);
    nGLBatch batch;
    batch.uv_offset[1] = 32;
    // The geometry has no third channel.
    batch.uv_offset[2] = -1;
    // Units that held something before.
    for (int unit = 0; unit < 2; ++unit) renderer.BindTexture(unit, uploaded.data.name);

    renderer.ApplyShader(map, &batch, nullptr);
    EXPECT_NO_GL_ERROR();
    auto get_int = reinterpret_cast<PFNGLGETUNIFORMIVARBPROC>(
        DefaultGLResolver().get_proc("glGetUniformivARB"));
    const struct {
        GLint binding;
        bool enabled;
        GLint wrap_s, wrap_t;
    } units[] = {
        {static_cast<GLint>(uploaded.data.name), true, GL_CLAMP_TO_EDGE, GL_REPEAT},
        // Its sampler reads black, not the texture the unit held.
        {0, false, 0, 0},
    };
    for (int unit = 0; unit < 2; ++unit) {
        SCOPED_TRACE(unit);
        renderer.GL().glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
        EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), units[unit].binding);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D) == GL_TRUE, units[unit].enabled);
        // Wrapping belongs to the bound texture, so there is none to check on the unit whose
        // binding is 0.
        if (units[unit].wrap_s) {
            GLint wrap = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
            EXPECT_EQ(wrap, units[unit].wrap_s);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
            EXPECT_EQ(wrap, units[unit].wrap_t);
        }
        // GL starts samplers at 0, so unit 1 shows that the renderer really assigned the number;
        // -1 stands for a query that wrote nothing.
        GLint sampler = -1;
        get_int(map->program->GetProgram(), map->location[unit], &sampler);
        EXPECT_EQ(sampler, unit);
    }
    // Coordinates: channel 1 from the batch, channel 2 left alone.
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        renderer.GL().glClientActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(channel));
        // Channel 0 is not read by the program and channel 2 has no data in the batch, so only
        // channel 1 gets an array.
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_COORD_ARRAY) == GL_TRUE, channel == 1);
        EXPECT_EQ((renderer.GetTextureUnitState(channel) & nGL3Renderer::kUnitCoordArray) != 0,
                  channel == 1);
    }
    void* pointer = nullptr;
    // The loop ended on unit 2; the pointer query answers for the selected client unit, so channel
    // 1 has to be selected again.
    renderer.GL().glClientActiveTextureARB(GL_TEXTURE1);
    glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &pointer);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), 32u);
    renderer.ReleaseTextureUnits(0);
    EXPECT_NO_GL_ERROR();
}

TEST_F(ApplyShaderTest, MapsWithoutAProgramOrWithUnknownRecordsDrawOn) {
    nMaterial* material = Make(Graph(new nColorShaderBlock(0.5f, 0.5f, 0.5f, 1.0f)));
    ASSERT_TRUE(renderer.SetupMaterial(material));
    GL3_RenderMap* compiled = Map(material, kPassForward);
    ASSERT_TRUE(compiled && compiled->program);

    // A record of a kind that is no uniform is reported on every draw and
    // the others still arrive.
    GL3_RenderMap probe;
    // Shares the compiled program but brings its own uniform records, so the list can hold a kind
    // the material compiler would not put there.
    probe.program = compiled->program;
    // The unsupported kind comes first: if ApplyShader stopped at it, the colour behind it would
    // never arrive.
    for (int32_t kind : {kBlockScreenUV, kBlockColor}) {
        auto* uniform = new GL3_ShaderUniform();
        uniform->kind = kind;
        uniform->location = kind == kBlockColor ? Record(compiled, kBlockColor)->location : -1;
        // Differs from the 0.5 in the material's own graph, so the value read back must come from
        // this record.
        for (float& v : uniform->value) v = 0.25f;
        probe.uniforms.Add(uniform);
    }
    nLogCapture log;
    renderer.ApplyShader(&probe, nullptr, nullptr);
    renderer.ApplyShader(&probe, nullptr, nullptr);
    // Two draws, two lines: the report is not held back after the first time.
    EXPECT_EQ(log.Count("[*] Unsupported uniform type ('13').\n"), 2) << log.Text();
    EXPECT_EQ(Read(&probe, Record(compiled, kBlockColor)->location, 4),
              (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}));
    EXPECT_NO_GL_ERROR();

    // Without a linked program nothing of the last material's program
    // stays in use, and GL reports nothing.
    GL3_RenderMap empty;
    renderer.ApplyShader(&empty, nullptr, nullptr);
    EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
    // Puts a real program in use again, so the zero expected below shows that the broken one made
    // ApplyShader drop it.
    renderer.ApplyShader(compiled, nullptr, nullptr);
    nSharedPtr<nGL3Shader> broken(new nGL3Shader(&renderer));
    {
        nQuietLog quiet;
        // The vertex source uses an undeclared name and cannot compile, so the shader exists as an
        // object but is not linked. This differs from the empty map above, which has no shader at
        // all.
        broken->Load("broken", "void main() { gl_Position = nonsense; }",
                     "void main() { gl_FragColor = vec4(1.0); }");
    }
    ASSERT_FALSE(broken->IsLinked());
    probe.program = broken;
    renderer.ApplyShader(&probe, nullptr, nullptr);
    EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);
    // A null map must be accepted too, without a crash or a GL error.
    renderer.ApplyShader(nullptr, nullptr, nullptr);
    EXPECT_NO_GL_ERROR();
}

} // namespace
