// The renderer's own programs in data/shaders/default_shaders.nml: every core
// name once under the deferred profile, each program linking on the real
// driver with the uniforms and samplers its passes set still active (a name
// the compiler drops or a misspelt one would silently take no value).
#include "gl3_renderer.h"
#include "gl3_shader.h"
#include "gl_fixture.h"
#include "support/log_capture.h"

#include "engine/vantor.h"
#include "foundation/nml.h"
#include "picture/picture.h"
#include "picture/pixelformat.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kLibrary = std::string(OV_SHADER_DATA_DIR) + "/default_shaders.nml";

struct CoreProgram {
    const char* name;
    std::vector<const char*> inputs;  // uniforms and samplers that must stay active
};

// The G-buffer samplers, the lit point's reconstruction and the light's colour,
// which every lighting program draws on.
#define OV_LIGHT_BASE "gbuffer0", "gbuffer1", "inverse_buffer_size", "view_depth_offset", "diffuse_color"
#define OV_SPECULAR "gbuffer2", "specular_color"
#define OV_SPOT "range", "position_view_space", "direction_view_space", "spot_cone_angle", "spot_edge_angle"
#define OV_SHADOW "shadow_bias", "shadow_color", "inverse_shadowmap_size"
#define OV_PSM                                                                                    \
    "psm_0", "psm_1", "psm_2", "psm_3", "psm_4", "psm_5", "psm_0_projection_matrix",              \
        "psm_1_projection_matrix", "psm_2_projection_matrix", "psm_3_projection_matrix",          \
        "psm_4_projection_matrix", "psm_5_projection_matrix", "view_to_light_matrix"
#define OV_PSSM                                                                                   \
    "pssm_0", "pssm_1", "pssm_2", "pssm_3", "pssm_0_projection_matrix", "pssm_1_projection_matrix", \
        "pssm_2_projection_matrix", "pssm_3_projection_matrix", "pssm_0_slice_distance",          \
        "pssm_1_slice_distance", "pssm_2_slice_distance", "pssm_3_slice_distance"
#define OV_VOLUME                                                                                 \
    "gbuffer0", "framebuffer_fx_scaler", "inverse_buffer_size", "view_depth_offset",             \
        "volumetric_step", "volumetric_thickness", "volumetric_range", "volumetric_color"

// In the order the renderer looks them up: the first group, then the second.
const std::vector<CoreProgram>& CorePrograms() {
    static const std::vector<CoreProgram> table = {
        {"core::fog", {"gbuffer0", "near", "inverse_range", "color", "inverse_buffer_size"}},
        {"core::hdr_no_ldr",
         {"source", "inverse_buffer_size", "framebuffer_fx_scaler", "strength", "exponent", "threshold"}},
        {"core::tone_mapping",
         {"source", "bloom", "inverse_buffer_size", "framebuffer_fx_scaler", "strength"}},
        {"core::h_gaussian_blur", {"source", "inverse_buffer_size", "blur_size", "framebuffer_fx_scaler"}},
        {"core::v_gaussian_blur", {"source", "inverse_buffer_size", "blur_size", "framebuffer_fx_scaler"}},
        {"core::h_dof",
         {"source", "nrm_dpth", "inverse_buffer_size", "framebuffer_fx_scaler", "blur_size", "f_stop",
          "focal_distance"}},
        {"core::v_dof",
         {"source", "nrm_dpth", "inverse_buffer_size", "framebuffer_fx_scaler", "blur_size", "f_stop",
          "focal_distance"}},
        {"core::light_streak",
         {"source", "inverse_buffer_size", "streak_direction", "streak_attenuation",
          "framebuffer_fx_scaler", "pass"}},
        {"core::exposure", {"source"}},
        {"core::exposure_bloom", {"source", "bloom"}},
        {"core::motionblur",
         {"nrm_dpth", "velocity_map", "pp_input", "inverse_buffer_size", "inverse_display_size",
          "strength"}},
        {"core::ambient", {"gbuffer1", "gbuffer3", "inverse_buffer_size"}},
        {"core::velocity", {"inverse_buffer_size", "view_previous_matrix", "model_previous_matrix"}},
        {"core::ssao",
         {"nrm_dpth", "noise_texture", "inverse_buffer_size", "framebuffer_fx_scaler",
          "display_buffer_ratio", "inverse_projection_2d", "view_depth_offset", "distance", "ao_radius",
          "strength"}},
        {"core::ati_glclear_workaround_shadowmap", {}},
        {"core::pointlight", {OV_LIGHT_BASE, "range", "position_view_space"}},
        {"core::pointlight_specular", {OV_LIGHT_BASE, OV_SPECULAR, "range", "position_view_space"}},
        {"core::pointlight_shadowmap",
         {OV_LIGHT_BASE, OV_SPECULAR, "range", "position_view_space", OV_SHADOW, OV_PSM}},
        {"core::spotlight", {OV_LIGHT_BASE, OV_SPOT}},
        {"core::spotlight_shadowmap",
         {OV_LIGHT_BASE, OV_SPECULAR, OV_SPOT, OV_SHADOW, "light_view_depth_texture",
          "light_projection_matrix"}},
        {"core::spotlight_specular", {OV_LIGHT_BASE, OV_SPECULAR, OV_SPOT}},
        {"core::projective_spotlight",
         {OV_LIGHT_BASE, OV_SPECULAR, OV_SPOT, "projection_texture", "light_projection_matrix"}},
        {"core::projective_spotlight_shadow",
         {"gbuffer0", "inverse_buffer_size", "view_depth_offset", OV_SPOT, "shadow_color",
          "projection_texture", "light_projection_matrix"}},
        {"core::projective_spotlight_shadowmap",
         {OV_LIGHT_BASE, OV_SPECULAR, OV_SPOT, OV_SHADOW, "light_view_depth_texture",
          "projection_texture", "light_projection_matrix"}},
        {"core::linearlight",
         {OV_LIGHT_BASE, OV_SPECULAR, "inverse_projection_2d", "display_buffer_ratio",
          "direction_view_space"}},
        {"core::linearlight_pssm",
         {OV_LIGHT_BASE, OV_SPECULAR, "inverse_projection_2d", "display_buffer_ratio",
          "direction_view_space", OV_SHADOW, OV_PSSM}},
        {"core::shader_volumetric_fog_pssm", {OV_VOLUME, "inverse_shadowmap_size", OV_PSSM}},
        {"core::volumetric_sphere", {OV_VOLUME, "position_view_space"}},
        {"core::volumetric_sphere_shadowmap",
         {OV_VOLUME, "position_view_space", "inverse_shadowmap_size", OV_PSM}},
        {"core::volumetric_cone", {OV_VOLUME, "position_view_space", "direction_view_space", "cone_angle"}},
        {"core::volumetric_cone_shadowmap",
         {OV_VOLUME, "position_view_space", "direction_view_space", "cone_angle",
          "inverse_shadowmap_size", "shadow_bias", "volume_view_depth_texture",
          "volume_projection_matrix"}},
        {"core::shadow_map", {}},
        {"core::shadow_map_alphatest", {"alpha_threshold"}},
        {"core::blit_layer_alpha", {"source", "inverse_buffer_size"}},
        {"core::chromatic_dispersion", {"compose_alpha", "inverse_buffer_size", "width"}},
        {"core::normal_depth_blur",
         {"nrm_dpth", "source", "inverse_buffer_size", "framebuffer_fx_scaler", "blur_size", "ao_radius"}},
        {"core::sharpen", {"source", "inverse_buffer_size", "strength"}},
        {"core::hsl", {"compose_alpha", "inverse_buffer_size", "H", "S", "L"}},
        {"core::dof_radius",
         {"nrm_dpth", "inverse_buffer_size", "framebuffer_fx_scaler", "blur_size", "f_stop", "f_dist"}},
        {"core::dof_spread",
         {"source", "coc_texture", "noise_texture", "inverse_buffer_size", "display_buffer_ratio",
          "framebuffer_fx_scaler"}},
        {"core::dof_blur", {"source", "coc_texture", "inverse_buffer_size", "framebuffer_fx_scaler"}},
        {"core::radial_blur",
         {"source", "noise_texture", "inverse_buffer_size", "display_buffer_ratio", "center", "strength"}},
        {"core::noise",
         {"source", "noise_texture", "inverse_buffer_size", "strength", "monochromatic", "luma_bias",
          "random_a", "random_b"}},
    };
    return table;
}

#undef OV_LIGHT_BASE
#undef OV_SPECULAR
#undef OV_SPOT
#undef OV_SHADOW
#undef OV_PSM
#undef OV_PSSM
#undef OV_VOLUME

struct ShaderText {
    std::string vertex;
    std::string pixel;
    int count = 0;
};

// The "Shader" entries of the profile by name, as the library reads them.
bool ReadLibrary(nMetaFile& document, std::map<std::string, ShaderText>& shaders) {
    if (!LoadMetaFile(kLibrary.c_str(), &document)) return false;
    const nMetaTag* profile = document.GetTag("GLSL_Deferred;");
    if (!profile) return false;
    nMetaTagIterator it;
    while (nMetaTag* entry = profile->NextChild(it)) {
        if (entry->GetName() != "Shader") continue;
        const nMetaTag* name = entry->GetTag("Name");
        const nMetaTag* vertex = entry->GetTag("Vertex");
        const nMetaTag* pixel = entry->GetTag("Pixel");
        if (!name || !name->GetStringCStr()) continue;
        ShaderText& shader = shaders[name->GetStringCStr()];
        ++shader.count;
        shader.vertex = vertex && vertex->GetStringCStr() ? vertex->GetStringCStr() : "";
        shader.pixel = pixel && pixel->GetStringCStr() ? pixel->GetStringCStr() : "";
    }
    return true;
}

TEST(CoreShaders, TheDeferredProfileHoldsEveryCoreNameExactlyOnce) {
    nMetaFile document;
    std::map<std::string, ShaderText> shaders;
    ASSERT_TRUE(ReadLibrary(document, shaders)) << kLibrary;
    ASSERT_EQ(CorePrograms().size(), 43u);
    for (const CoreProgram& core : CorePrograms()) {
        const auto found = shaders.find(core.name);
        ASSERT_NE(found, shaders.end()) << core.name;
        EXPECT_EQ(found->second.count, 1) << core.name;
        EXPECT_FALSE(found->second.vertex.empty()) << core.name;
        EXPECT_FALSE(found->second.pixel.empty()) << core.name;
    }
    EXPECT_EQ(shaders.size(), CorePrograms().size()) << "names the renderer never looks up";
    // The profile is a tag of children, not a value the library would refuse.
    const nMetaTag* profile = document.GetTag("GLSL_Deferred;");
    EXPECT_EQ(profile->GetValueType(), 0);
}

TEST(CoreShaders, EveryProgramLinksWithTheInputsItsPassesSet) {
    nMetaFile document;
    std::map<std::string, ShaderText> shaders;
    ASSERT_TRUE(ReadLibrary(document, shaders)) << kLibrary;

    gltest::GLWindow gl;
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    nVantor engine;
    nGL3Renderer renderer(&engine, false);
    ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));
    const nGLEntryPoints& api = renderer.GL();

    for (const CoreProgram& core : CorePrograms()) {
        SCOPED_TRACE(core.name);
        const ShaderText& text = shaders[core.name];
        std::unique_ptr<nShader> shader(renderer.NewShader());
        ASSERT_TRUE(shader);
        nLogCapture log;
        ASSERT_TRUE(shader->Load(core.name, text.vertex.c_str(), text.pixel.c_str()));
        auto* program = static_cast<nGL3Shader*>(shader.get());
        EXPECT_TRUE(program->IsLinked());
        GLint status = 0;
        GLint log_length = 0;
        api.glGetObjectParameterivARB(program->GetProgram(), GL_OBJECT_LINK_STATUS_ARB, &status);
        api.glGetObjectParameterivARB(program->GetProgram(), GL_OBJECT_INFO_LOG_LENGTH_ARB, &log_length);
        EXPECT_EQ(status, 1);
        EXPECT_LE(log_length, 1);  // the terminating zero at most
        EXPECT_EQ(log.Text(), "");  // no compile warning either
        for (const char* input : core.inputs)
            EXPECT_NE(api.glGetUniformLocationARB(program->GetProgram(), input), -1) << input;
    }
    EXPECT_NO_GL_ERROR();
    renderer.Close();
}

// The pictures as the engine's reader gives them: one byte per channel, so the
// 64 dither levels and the noise keep their full spread (a reduced upload
// would merge neighbouring levels into bands).
TEST(CoreShaders, DitherSpreadsEveryThresholdEvenlyAndNoiseUsesWholeBytes) {
    nVantor engine;
    nPicture dither;
    ASSERT_TRUE(dither.LoadContent((std::string(OV_SHADER_DATA_DIR) + "/dither.tga").c_str()));
    ASSERT_EQ(dither.GetWidth(), 8u);
    ASSERT_EQ(dither.GetHeight(), 8u);
    ASSERT_EQ(dither.GetFormat().bits_per_pixel, 32);
    std::vector<int> level(64);
    for (int i = 0; i < 64; ++i) level[i] = dither.GetPixels()[i * 4];
    std::vector<int> sorted = level;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 1; k < 64; ++k) EXPECT_GE(sorted[k] - sorted[k - 1], 3) << "levels " << k - 1 << ", " << k;
    // Whatever the opacity, the texels it keeps are spread over the tile: the
    // k lowest thresholds fall evenly into the four quarters (k a multiple of
    // 4) and into the sixteen 2 x 2 blocks (k a multiple of 16).
    for (const int block : {4, 2}) {
        const int blocks = (8 / block) * (8 / block);
        for (int k = 0; k <= 64; k += blocks)
            for (int by = 0; by < 8; by += block)
                for (int bx = 0; bx < 8; bx += block) {
                    int below = 0;
                    for (int y = by; y < by + block; ++y)
                        for (int x = bx; x < bx + block; ++x)
                            below += k > 0 && level[y * 8 + x] <= sorted[k - 1] ? 1 : 0;
                    EXPECT_EQ(below, k / blocks) << "block " << bx << "," << by << " of size " << block
                                                 << ", threshold " << k;
                }
    }

    nPicture noise;
    ASSERT_TRUE(noise.LoadContent((std::string(OV_SHADER_DATA_DIR) + "/noise.tga").c_str()));
    ASSERT_EQ(noise.GetWidth(), 64u);
    ASSERT_EQ(noise.GetHeight(), 64u);
    ASSERT_EQ(noise.GetFormat().bits_per_pixel, 32);
    const int count = 64 * 64;
    for (int c = 0; c < 4; ++c) {
        std::set<int> values;
        double sum = 0.0;
        int same_as_red = 0;
        for (int i = 0; i < count; ++i) {
            const uint8_t* pixel = noise.GetPixels() + i * 4;
            values.insert(pixel[c]);
            sum += pixel[c];
            same_as_red += pixel[c] == pixel[0] ? 1 : 0;
        }
        EXPECT_GE(values.size(), 250u) << "channel " << c;
        EXPECT_NEAR(sum / count, 127.5, 6.0) << "channel " << c;
        if (c > 0) {
            EXPECT_LT(same_as_red, count / 64) << "channel " << c << " repeats red";
        }
    }
}

} // namespace
