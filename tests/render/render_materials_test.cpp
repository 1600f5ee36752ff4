// Material programs: the four pass programs of every kind of material link
// on the real driver without a word in the logs, their texts carry the
// alpha test, soft depth and skinning as the key says, and lights choose
// their library shaders.
#include "../support/log_capture.h"
#include "../support/stage_combinations.h"
#include "gl3_materials.h"
#include "material_fixture.h"
#include "scene/light.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace {

using Materials = MaterialProgramTest;

// Skinned, AlphaSoftZ, AlphaToFrame and the opacity dropped, by the bits of
// a number from 0 to 15.
struct Variant {
    // Starts at 0 because the constructor only ORs bits in, so number 0 is the plain material.
    uint32_t flags = 0;
    bool no_opacity = false;
    // Bit 1 is skinning, 2 soft depth, 4 alpha to frame and 8 the missing opacity: 11 = 8 + 2 + 1
    // gives a skinned, soft-depth material without opacity. Higher bits are ignored, so 16 would
    // equal 0.
    explicit Variant(int bits) {
        flags |= (bits & 1) ? kMaterialSkinned : 0u;
        flags |= (bits & 2) ? kMaterialAlphaSoftZ : 0u;
        flags |= (bits & 4) ? kMaterialAlphaToFrame : 0u;
        no_opacity = (bits & 8) != 0;
    }
    // Prints the combined flag word and not the number the variant was made from; used to tell the
    // runs apart in failure traces.
    std::string Name() const {
        return "flags " + std::to_string(flags) + (no_opacity ? " no opacity" : "");
    }
};

// Builds each graph from texture stages, as a fixed-function material would get it, then sets it
// up on the driver and reads the log. A variant either links in each pass or is refused as a whole
// for its texture count.
TEST_F(Materials, EveryPassProgramLinksCleanlyForEveryVariantAndStageCombination) {
    nStageTextures textures;
    // The second loop below takes the last two entries as the richest, so the order of this list
    // matters. It must also hold at least two: size() - 2 is unsigned and would wrap.
    const std::vector<nStageCombination> combinations = AllStageCombinations();
    int refused = 0;
    int built = 0;
    // A failed ASSERT_ returns from this lambda alone, so the loops go on with the next
    // combination.
    auto check = [&](const nStageCombination& combination, int bits) {
        const Variant variant(bits);
        SCOPED_TRACE(combination.name + ", " + variant.Name());
        nMaterial* material = Make(nullptr);
        ASSERT_TRUE(combination.ApplyTo(*material, textures));
        material->AddFlags(variant.flags);
        material->Update();
        // The graph is built here and not left to SetupMaterial, so that the opacity can be taken
        // out before any program text is generated from it.
        material->SetShaderMap(material->BuildShaderTreeFromFixedFunction());
        if (variant.no_opacity) DropOpacity(material->GetShaderMap());
        // Captures from here on, so the line counts below concern the set-up and not the building
        // of the graph.
        nLogCapture log;
        // True even for a material whose programs are refused; the missing forward map below is
        // what shows the refusal.
        ASSERT_TRUE(renderer.SetupMaterial(material));
        if (!Map(material, kPassForward)) {
            // Six sampled stages and the dither pattern are one texture
            // more than a map binds.
            ++refused;
            // Refusal is accepted for six stages alone, and it has to be reported exactly once. A
            // smaller material without a forward map fails here.
            EXPECT_EQ(combination.stages.size(), 6u);
            ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
            EXPECT_NE(log.Lines()[0].find("needs more than 6 textures"), std::string::npos);
            return;
        }
        EXPECT_TRUE(log.Lines().empty()) << log.Text();
        // One missing map ends the run, since the lines after it dereference the map and its
        // program.
        for (int32_t pass : kPasses) {
            const GL3_RenderMap* map = Map(material, pass);
            ASSERT_NE(map, nullptr) << pass;
            ASSERT_TRUE(map->program) << pass;
            EXPECT_TRUE(map->program->IsLinked()) << pass << " " << map->program->GetName().CStr();
        }
        ++built;
        // Empties the fixture's list after each built variant, so that materials do not pile up
        // over hundreds of runs.
        materials.clear();
    };
    // Each combination under one variant, the variants taking turns...
    for (size_t i = 0; i < combinations.size(); ++i)
        check(combinations[i], static_cast<int>(i % 16));
    // ...and the richest ones under every variant.
    for (size_t i = combinations.size() - 2; i < combinations.size(); ++i)
        for (int bits = 0; bits < 16; ++bits) check(combinations[i], bits);
    // Keeps the test from passing on a short list or on refusals alone. With 240 built, 240 / 4 =
    // 60, so at most 59 may be refused.
    EXPECT_GT(built, 200);
    EXPECT_LT(refused, built / 4);
    EXPECT_NO_GL_ERROR();
}

// Uniforms and varyings cannot be assigned to, mat3 of a mat4 and 2 * float
// are not GLSL 1.10: the soft-depth and skinned texts link whatever feeds
// the opacity.
TEST_F(Materials, SoftDepthAndSkinningLinkOnEveryKindOfOpacity) {
    using Factory = nShaderBlock* (*)();
    // Factories and not finished blocks, because each opacity is needed in three separate graphs,
    // one for each set of flags. Four opacities and three sets make twelve materials.
    const Factory opacities[] = {
        [] { return static_cast<nShaderBlock*>(new nMaterialParamShaderBlock(5)); },
        [] {
            return static_cast<nShaderBlock*>(
                new nConstantShaderBlock(nVector(0.5f, 0, 0, 0), kShaderValueFloat));
        },
        [] {
            return static_cast<nShaderBlock*>(
                new nSwizzleShaderBlock(new nGeometryVertexColorShaderBlock(), 4));
        },
        [] { return static_cast<nShaderBlock*>(new nClockShaderBlock()); },
    };
    for (const Factory& opacity : opacities) {
        // Soft depth is in each set; skinning and then alpha to frame are added to it. The first
        // entry is converted explicitly because a braced list needs one element type.
        for (uint32_t flags : {uint32_t{kMaterialAlphaSoftZ}, kMaterialSkinned | kMaterialAlphaSoftZ,
                               kMaterialSkinned | kMaterialAlphaSoftZ | kMaterialAlphaToFrame}) {
            nMaterial* material = Make(Graph(new nColorShaderBlock(), opacity()), flags);
            // The prefix of the opacity's variable names the kind of block in a failure trace, as
            // the factories have no names of their own.
            SCOPED_TRACE(std::to_string(flags) + " " +
                         material->GetShaderMap()->GetRoot(kShaderChannelOpacity)
                             ->GetVariablePrefix()
                             .CStr());
            nLogCapture log;
            ASSERT_TRUE(renderer.SetupMaterial(material));
            EXPECT_TRUE(log.Lines().empty()) << log.Text();
            for (int32_t pass : kPasses) {
                // Stops at a missing map, since the next line reads its program.
                ASSERT_NE(Map(material, pass), nullptr);
                EXPECT_TRUE(Map(material, pass)->program->IsLinked()) << pass;
            }
        }
    }
}

// The texts, without the driver.
struct PassText {
    std::string key;
    // Holds the body before the declarations, unlike the fragment text. That does for searching,
    // but the string is not a shader to compile as it stands.
    std::string vertex;
    std::string fragment;
};
// Runs the generator with a compile context of its own, so no renderer or window is needed. The
// two blocks live on the stack for the length of the call, and the result keeps strings alone.
PassText Generate(const nMaterial& material, int32_t pass) {
    GL3_ShaderCompileContext context;
    nGeometryVertexShaderBlock vertex;
    nGeometrySkinningShaderBlock skin;
    // A null skinning block is how the generator is told that the material is not skinned; the
    // flag decides it here.
    GenerateMaterialPass(context, pass, material, &vertex,
                         material.HasFlag(kMaterialSkinned) ? &skin : nullptr);
    return {context.GetKey(), context.GetVertexBody() + context.GetVertexDeclarations(),
            context.GetFragmentDeclarations() + context.GetFragmentBody()};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Goes through 16 variants, 7 thresholds and the passes, and derives what each text must hold from
// the flags. Key and text are checked together: a marker missing from the key would let two
// different texts share one program.
TEST(MaterialPassText, KeysCarryTheMarkersAndTheThresholdTheTextCompiles) {
    nVantor engine;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float threshold;
        const char* compiled;
    };
    // The threshold is held between 0.01 and 1 and printed with six decimals: 2.5 becomes
    // 1.000000, -3 becomes 0.010000. A NaN takes the lower bound and infinity the upper one, so
    // neither word ends up in the GLSL.
    const Case thresholds[] = {{0.0f, "0.010000"}, {2.5f, "1.000000"}, {0.5f, "0.500000"},
                               {-3.0f, "0.010000"}, {nan, "0.010000"}, {inf, "1.000000"},
                               {0.1f, "0.100000"}};
    for (const Case& c : thresholds) EXPECT_EQ(FormatAlphaThreshold(c.threshold), c.compiled);

    for (int bits = 0; bits < 16; ++bits) {
        const Variant variant(bits);
        for (const Case& c : thresholds) {
            nMaterial material(&engine);
            material.SetFlags(variant.flags);
            material.SetAlphaThreshold(c.threshold);
            // A null opacity leaves that channel of the graph without a root, which is the
            // no-opacity variant here.
            material.SetShaderMap(MaterialProgramTest::Graph(
                new nColorShaderBlock(),
                variant.no_opacity ? nullptr : new nMaterialParamShaderBlock(5)));
            for (int32_t pass : MaterialProgramTest::kPasses) {
                SCOPED_TRACE(variant.Name() + " threshold " + c.compiled + " pass " +
                             std::to_string(pass));
                const PassText text = Generate(material, pass);
                const bool opacity = !variant.no_opacity;
                const bool to_frame = (variant.flags & kMaterialAlphaToFrame) != 0;
                // Soft depth needs an opacity to fade and belongs to the forward and attributes
                // passes; in the others the flag leaves no trace in the text.
                const bool soft = opacity && (variant.flags & kMaterialAlphaSoftZ) &&
                                  (pass == kPassForward || pass == kPassAttributes);
                // Alpha to frame replaces the alpha test, so a material never has both. Without an
                // opacity there is nothing to test.
                const bool test = opacity && !to_frame;
                EXPECT_EQ(Has(text.key, "ASoftZ_"), soft);
                EXPECT_EQ(Has(text.key, "AToFrame_"), opacity && to_frame);
                // The number is a literal in the fragment text and so has to be in the key too.
                // Both are compared with the same string, which catches the two being formatted
                // differently.
                EXPECT_EQ(Has(text.key, std::string("ATest") + c.compiled + "_"), test);
                EXPECT_EQ(Has(text.fragment, std::string(" < ") + c.compiled + ") discard;"),
                          test);
                // The dither pattern belongs to the alpha test, so the text must not name its
                // sampler, nor use up a texture, without one.
                EXPECT_EQ(Has(text.fragment, "dither_map"), test);
                EXPECT_EQ(Has(text.fragment, "normal_depth_map"), soft);
                EXPECT_EQ(Has(text.fragment, "soft_opacity"), soft);
                // Only the clip plane discards when there is no alpha test.
                if (!test) {
                    // First and last position agree when the word occurs once or not at all, so
                    // this rules out a second discard.
                    EXPECT_EQ(text.fragment.find("discard"), text.fragment.rfind("discard"));
                }
                // Soft depth comes first because its result stands in for the plain opacity. For
                // number 2 the forward pass writes soft_opacity, for 0 the material parameter and
                // for 8 the constant 1.0.
                const char* alpha = soft ? "soft_opacity" : opacity ? "_n_mat_param" : "1.0";
                if (pass == kPassForward) {
                    EXPECT_TRUE(Has(text.fragment, std::string(".xyz, ") + alpha))
                        << text.fragment;
                }
                if (pass == kPassAttributes) {
                    // The attributes pass writes the opacity for alpha to frame alone, otherwise
                    // 1.0. Number 6 gives soft_opacity, number 2 gives 1.0 although it is soft,
                    // and number 12 gives 1.0 for want of an opacity.
                    EXPECT_TRUE(Has(text.fragment,
                                    std::string(".xyz, ") + (to_frame ? alpha : "1.0")))
                        << text.fragment;
                }
                const bool skinned = (variant.flags & kMaterialSkinned) != 0;
                if (pass == kPassNormalDepth) {
                    // The rotation part is spelled out column by column, since GLSL 1.10 cannot
                    // build a mat3 from a mat4.
                    EXPECT_EQ(Has(text.fragment, "mat3(_n_skin_mtx0001[0].xyz, "
                                                 "_n_skin_mtx0001[1].xyz, _n_skin_mtx0001[2].xyz)"),
                              skinned)
                        << text.fragment;
                }
                // Read from the right: the vertex is skinned first and projected after. This holds
                // in each pass, so that the passes place a skinned surface at the same depth.
                EXPECT_EQ(Has(text.vertex, "gl_ModelViewProjectionMatrix * _n_skin_mtx0001 * "
                                           "_n_vertex0000;"),
                          skinned);
            }
        }
    }
}

// Three materials with equal graphs: a and c share the threshold 0.25, b has 0.75. Programs must
// be shared by equal text and kept apart by the threshold.
TEST_F(Materials, MaterialsDifferingInTheirThresholdAloneGetProgramsOfTheirOwn) {
    nMaterial* a = Make(Graph(new nColorShaderBlock(), new nMaterialParamShaderBlock(5)));
    nMaterial* b = Make(Graph(new nColorShaderBlock(), new nMaterialParamShaderBlock(5)));
    nMaterial* c = Make(Graph(new nColorShaderBlock(), new nMaterialParamShaderBlock(5)));
    // Set before SetupMaterial, because the threshold is compiled into the programs there.
    a->SetAlphaThreshold(0.25f);
    b->SetAlphaThreshold(0.75f);
    c->SetAlphaThreshold(0.25f);
    for (nMaterial* m : {a, b, c}) ASSERT_TRUE(renderer.SetupMaterial(m));
    for (int32_t pass : kPasses) {
        // The threshold is in the programs of the draws that may discard.
        const auto tested = [&](nMaterial* m) {
            // The forward map already carries the test. In the other passes Map gives the program
            // without it, so the tested one is asked for with the last argument true.
            return pass == kPassForward ? Map(m, pass)
                                        : renderer.MaterialPassMap(m, Data(m), pass, true);
        };
        EXPECT_NE(tested(a)->program.Get(), tested(b)->program.Get());
        EXPECT_EQ(tested(a)->program.Get(), tested(c)->program.Get());
        // Where the tests are left out it changes nothing: one program.
        if (pass != kPassForward) {
            EXPECT_EQ(Map(a, pass)->program.Get(), Map(b, pass)->program.Get());
        }
        // Counted after the calls above have asked for the tested programs: two thresholds make 2
        // in the forward pass, and the shared program without a test makes 3 elsewhere.
        EXPECT_EQ(renderer.GetProgramCacheSize(pass), pass == kPassForward ? 2 : 3);
    }
}

// Follows one material through set-up, a switch to the fixed-function path, an update and the
// release.
TEST_F(Materials, RenderDataFollowsTheSetUpAndReleaseSlots) {
    nSharedPtr<nTexture> texture(new nTexture(&engine));
    nMaterial* material = Make(nullptr);
    material->AddStage(kChannelDiffuse, texture.Get(), kUVSourceUVMap, 0);
    material->Update();
    ASSERT_TRUE(renderer.SetupMaterial(material));
    // A second set-up of the same material reports false, as its render data is already there.
    EXPECT_FALSE(renderer.SetupMaterial(material));
    // Converted from the stages when it had no graph.
    ASSERT_NE(material->GetShaderMap(), nullptr);
    EXPECT_NE(Map(material, kPassForward), nullptr);
    EXPECT_EQ(Map(material, kPassForward)->texture[0].Get(), texture.Get());

    // The fixed-function path keeps the graph and drops the maps.
    renderer.SetSystemWord(renderer.GetSystemWord() | kSystemDisableShader);
    // The changed system word reaches the material with this update. The render data stays, while
    // its pass maps become null.
    renderer.UpdateMaterial(material);
    ASSERT_NE(Data(material), nullptr);
    for (int32_t pass : kPasses) EXPECT_EQ(Map(material, pass), nullptr);
    EXPECT_NE(material->GetShaderMap(), nullptr);
    // Clears the one bit and leaves the rest of the word as it was.
    renderer.SetSystemWord(renderer.GetSystemWord() & ~kSystemDisableShader);

    renderer.FreeMaterial(material);
    EXPECT_EQ(material->GetRenderData(), nullptr);
    // Null is accepted by the three slots; the set-up answers false.
    EXPECT_FALSE(renderer.SetupMaterial(nullptr));
    renderer.UpdateMaterial(nullptr);
    renderer.FreeMaterial(nullptr);
}

// Compares ChooseLightShaders with a table. The choice works on names alone, so no window or
// library is opened.
TEST(LightShaders, TheChoiceFollowsTypeShadowsSpecularProjectionAndVolume) {
    struct Case {
        int32_t type;
        int32_t shadow;
        // Whether the renderer has shadow maps at all, apart from what the light itself asks for.
        bool mapping;
        // In the table this matters to parallel lights: without it a shadow-mapped one falls back
        // to the plain shader, while its fog stays the pssm one.
        bool linear;
        // Above zero it picks a specular shader where there is one; NaN counts as no specular.
        float specular;
        bool projection;
        const char* light;
        const char* volume; // volumetric lights
    };
    // For spot lights, projection and shadows go before specular: a shadow-mapped one with
    // specular 0.5 and a projection gets the projective shadow-map shader. Each row is asked with
    // and without volume and with three own shaders, six queries in total.
    const Case cases[] = {
        {kLightPoint, kShadowNone, true, true, 0.0f, false, "core::pointlight",
         "core::volumetric_sphere"},
        {kLightPoint, kShadowNone, false, false, 0.5f, false, "core::pointlight_specular",
         "core::volumetric_sphere"},
        {kLightPoint, kShadowMap, true, false, 0.5f, false, "core::pointlight_shadowmap",
         "core::volumetric_sphere_shadowmap"},
        // Without the renderer's shadow maps a point light is lit as if it
        // had none.
        {kLightPoint, kShadowMap, false, true, 0.0f, false, "core::pointlight",
         "core::volumetric_sphere"},
        {kLightPoint, kShadowMap, false, false, 0.5f, false, "core::pointlight_specular",
         "core::volumetric_sphere"},
        {kLightPoint, kShadowPMap, true, true, 0.0f, true, "core::pointlight",
         "core::volumetric_sphere"},
        {kLightParallel, kShadowNone, true, true, 0.5f, false, "core::linearlight", nullptr},
        {kLightParallel, kShadowMap, true, false, 0.0f, false, "core::linearlight",
         "core::shader_volumetric_fog_pssm"},
        {kLightParallel, kShadowMap, true, true, 0.0f, false, "core::linearlight_pssm",
         "core::shader_volumetric_fog_pssm"},
        {kLightParallel, kShadowMap, false, true, 0.0f, false, "core::linearlight", nullptr},
        {kLightSpot, kShadowMap, true, false, 0.0f, false, "core::spotlight_shadowmap",
         "core::volumetric_cone_shadowmap"},
        {kLightSpot, kShadowMap, true, false, 0.5f, true, "core::projective_spotlight_shadowmap",
         "core::volumetric_cone_shadowmap"},
        {kLightSpot, kShadowMap, false, true, 0.5f, false, "core::spotlight_specular",
         "core::volumetric_cone"},
        {kLightSpot, kShadowMap, false, false, 0.0f, true, "core::projective_spotlight",
         "core::volumetric_cone"},
        {kLightSpot, kShadowPMap, true, true, 0.5f, true, "core::projective_spotlight_shadow",
         "core::volumetric_cone"},
        {kLightSpot, kShadowNone, true, true, 0.0f, false, "core::spotlight",
         "core::volumetric_cone"},
        {kLightSpot, kShadowNone, true, true, std::nanf(""), false, "core::spotlight",
         "core::volumetric_cone"},
        {kLightNone, kShadowMap, true, true, 0.5f, true, nullptr, nullptr},
        {kLightArea, kShadowNone, true, true, 0.5f, false, nullptr, nullptr},
    };
    // Compares contents and not addresses. Null equals null alone, and the checks come first
    // because a std::string cannot be made from null.
    auto same = [](const char* a, const char* b) {
        return (!a && !b) || (a && b && std::string(a) == b);
    };
    for (const Case& c : cases) {
        for (bool volumetric : {false, true}) {
            // An empty name must behave like null, that is, as no shader of the light's own.
            for (const char* shader : {static_cast<const char*>(nullptr), "", "mine"}) {
                nLightShaderQuery q;
                q.type = c.type;
                q.shadow = c.shadow;
                q.shadow_mapping = c.mapping;
                q.linear_shadow = c.linear;
                q.specular_intensity = c.specular;
                q.projection = c.projection;
                q.volumetric = volumetric;
                q.shader = shader;
                const nLightShaderNames names = ChooseLightShaders(q);
                // A light's own shader wins over the table even for types the table gives none,
                // such as kLightNone. It does not touch the volume shader.
                const char* light = shader && shader[0] ? shader : c.light;
                const char* volume = volumetric ? c.volume : nullptr;
                EXPECT_TRUE(same(names.light, light))
                    << c.type << " " << c.shadow << " " << (names.light ? names.light : "none");
                EXPECT_TRUE(same(names.volumetric, volume))
                    << c.type << " " << c.shadow << " "
                    << (names.volumetric ? names.volumetric : "none");
                // "PMap" blends by the alpha of a light's own program or of
                // the projected shadow; any other program writes alpha 1.
                EXPECT_EQ(names.blend_by_alpha,
                          c.shadow == kShadowPMap &&
                              (same(light, shader) || same(light, "core::projective_spotlight_shadow")))
                    << c.type << " " << (names.light ? names.light : "none");
            }
        }
    }
}

// The library is looked up by the names the choice gives.
class LibraryRenderer : public nProgramTestRenderer {
public:
    using nProgramTestRenderer::nProgramTestRenderer;
    // Gives null for an unknown name. The name itself must not be null, as the lookup turns it
    // into a std::string.
    nShader* FindLibraryShader(const char* name) const override {
        auto found = shaders.find(name);
        return found == shaders.end() ? nullptr : found->second;
    }
    // Plain pointers to shaders the test owns; they have to outlive their use by the renderer.
    std::map<std::string, nShader*> shaders;
};

TEST(LightShaders, UpdateLightTakesTheLibraryShadersOfTheChosenNames) {
    gltest::GLWindow window;
    ASSERT_TRUE(window.ok());
    nVantor engine;
    LibraryRenderer renderer(&engine, false);
    ASSERT_TRUE(renderer.OpenOnWindow(window.window(), gltest::kSize, gltest::kSize, false));
    // Declared after the renderer they are made with, so they are destroyed before it.
    nShader spot(&renderer), cone(&renderer), own(&renderer);
    renderer.shaders = {{"core::spotlight_shadowmap", &spot},
                        {"core::volumetric_cone_shadowmap", &cone},
                        {"own", &own}};
    // Set before the light is, since without shadow mapping the spot light would be given the
    // plain spotlight shader, which this library does not hold.
    renderer.SetControlWord(kControlShadowMapping);
    nLight light(&engine);
    light.SetType(kLightSpot);
    light.SetShadow(kShadowMap);
    ASSERT_TRUE(renderer.SetupLight(&light));
    EXPECT_FALSE(renderer.SetupLight(&light));
    auto* data = dynamic_cast<nGL3Renderer::GL_LightData*>(
        static_cast<nRenderData*>(light.GetRendererData()));
    ASSERT_NE(data, nullptr);
    // The cone shader is in the library too, but the light is not volumetric, so the second
    // pointer stays null.
    EXPECT_EQ(data->light_shader, &spot);
    EXPECT_EQ(data->volumetric_shader, nullptr);
    light.SetShader("own");
    // A new name takes effect with the update, which refills the same record: data is read again
    // without being fetched anew.
    renderer.UpdateLight(&light);
    EXPECT_EQ(data->light_shader, &own);
    // A name the library does not hold gives no shader.
    light.SetShader("missing");
    renderer.UpdateLight(&light);
    EXPECT_EQ(data->light_shader, nullptr);
    renderer.FreeLight(&light);
    EXPECT_EQ(light.GetRendererData(), nullptr);
    // Updating a light that has been released must do nothing, as it has no record to fill.
    renderer.UpdateLight(&light);
    renderer.Close();
}

} // namespace

namespace {

// On a plain renderer the light shaders and the alpha test's dither come from
// the library and the pattern textures its set-up loaded.
TEST(LibraryOnTheMaterials, LightsAndAlphaTestsTakeWhatTheSetUpLoaded) {
    gltest::GLWindow window;
    ASSERT_TRUE(window.ok()) << platform::LastError();
    nVantor engine;
    nGL3Renderer renderer(&engine, false);
    ASSERT_TRUE(renderer.OpenOnWindow(window.window(), gltest::kSize, gltest::kSize, false));
    // Checked first because the comparisons further down would also hold between two null
    // pointers.
    ASSERT_NE(renderer.GetCoreShader(nGL3Renderer::kCorePointLight), nullptr);
    ASSERT_NE(renderer.GetDitherTexture(), nullptr);

    nLight light(&engine);
    light.SetType(kLightPoint);
    ASSERT_TRUE(renderer.SetupLight(&light));
    auto* data = dynamic_cast<nGL3Renderer::GL_LightData*>(
        static_cast<nRenderData*>(light.GetRendererData()));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->light_shader, renderer.GetCoreShader(nGL3Renderer::kCorePointLight));

    nMaterial material(&engine);
    // The opacity is what brings in the alpha test, and with it the dither pattern as the map's
    // first texture.
    material.SetShaderMap(MaterialProgramTest::Graph(new nColorShaderBlock(),
                                                     new nMaterialParamShaderBlock(5)));
    ASSERT_TRUE(renderer.SetupMaterial(&material));
    const GL3_RenderMap* map = MaterialProgramTest::Map(&material, kPassForward);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->texture[0].Get(), renderer.GetDitherTexture());
    // Material and light give up their render data while the renderer is still open.
    renderer.FreeMaterial(&material);
    renderer.FreeLight(&light);
    renderer.Close();
    EXPECT_NO_GL_ERROR();
}

} // namespace
