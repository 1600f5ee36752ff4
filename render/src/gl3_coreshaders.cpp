// The renderer's shader library and the programs and pattern textures its
// passes take from set-up on.
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "gl3_renderer.h"
#include "gl3_shader.h"
#include "gl3_shaderlibrary.h"

#include <new>

namespace {

struct CoreShaderEntry {
    const char* name;
    bool required;
};

// In the order of nGL3Renderer::CoreShader.
constexpr CoreShaderEntry kCoreShaders[] = {
    {"core::fog", true},
    {"core::hdr_no_ldr", false},
    {"core::tone_mapping", false},
    {"core::h_gaussian_blur", false},
    {"core::v_gaussian_blur", false},
    {"core::h_dof", false},
    {"core::v_dof", false},
    {"core::light_streak", false},
    {"core::exposure", false},
    {"core::exposure_bloom", false},
    {"core::motionblur", false},
    {"core::ambient", true},
    {"core::velocity", false},
    {"core::ssao", true},
    {"core::ati_glclear_workaround_shadowmap", false},
    {"core::pointlight", true},
    {"core::pointlight_specular", true},
    {"core::pointlight_shadowmap", false},
    {"core::spotlight", true},
    {"core::spotlight_shadowmap", false},
    {"core::spotlight_specular", true},
    {"core::projective_spotlight", true},
    {"core::projective_spotlight_shadow", true},
    {"core::projective_spotlight_shadowmap", false},
    {"core::linearlight", false},
    {"core::linearlight_pssm", false},
    {"core::shader_volumetric_fog_pssm", false},
    {"core::volumetric_sphere", false},
    {"core::volumetric_sphere_shadowmap", false},
    {"core::volumetric_cone", false},
    {"core::volumetric_cone_shadowmap", false},
    {"core::shadow_map", false},
    {"core::shadow_map_alphatest", false},
    {"core::blit_layer_alpha", false},
    {"core::chromatic_dispersion", false},
    {"core::normal_depth_blur", false},
    {"core::sharpen", false},
    {"core::hsl", false},
    {"core::dof_radius", false},
    {"core::dof_spread", false},
    {"core::dof_blur", false},
    {"core::radial_blur", false},
    {"core::noise", false},
};
static_assert(sizeof kCoreShaders / sizeof kCoreShaders[0] == nGL3Renderer::kCoreShaderCount);

// The library every set-up on the shader path reads, found by search path.
constexpr const char* kLibraryFile = "default_shaders.nml";
constexpr const char* kLibraryProfile = "GLSL_Deferred;";

} // namespace

const char* nGL3Renderer::GetCoreShaderName(int which) {
    return which >= 0 && which < kCoreShaderCount ? kCoreShaders[which].name : nullptr;
}

bool nGL3Renderer::IsCoreShaderRequired(int which) {
    return which >= 0 && which < kCoreShaderCount && kCoreShaders[which].required;
}

bool nGL3Renderer::LoadShaderLibrary() {
    ReleaseShaderLibrary();
    m_shader_library = new (std::nothrow) nShaderLibrary(this);
    if (!m_shader_library) {
        *g_log << "[!] "
               << "Failed to allocate the shader library.\n";
        return false;
    }
    m_shader_library->AddRef();
    // The library's programs share few vertex sources, and the material
    // programs built later share theirs with one another: every source is
    // compiled once while the renderer is open. The library's programs are
    // compiled and linked at their first use.
    if (!m_stage_cache) m_stage_cache = new (std::nothrow) nGL3StageCache(this);
    if (m_stage_cache) m_stage_cache->builds_on_first_use = true;
    const bool loaded = m_shader_library->Load(kLibraryFile, kLibraryProfile);
    if (m_stage_cache) m_stage_cache->builds_on_first_use = false;
    return loaded;
}

void nGL3Renderer::ReleaseStageCache() {
    delete m_stage_cache;
    m_stage_cache = nullptr;
}

void nGL3Renderer::LinkRequiredCoreShaders() {
    if (!m_required_links_pending) return;
    m_required_links_pending = false;
    for (int i = 0; i < kCoreShaderCount; ++i)
        if (kCoreShaders[i].required && m_core_shaders[i]) m_core_shaders[i]->IsLinked();
}

void nGL3Renderer::ReleaseShaderLibrary() {
    m_required_links_pending = false;
    for (nGL3Shader*& shader : m_core_shaders) shader = nullptr;
    if (m_shader_library) m_shader_library->Release();
    m_shader_library = nullptr;
}

bool nGL3Renderer::LoadCoreShaders() {
    // Every program of the library comes from this renderer's factory.
    for (int i = 0; i < kCoreShaderCount; ++i)
        m_core_shaders[i] = m_shader_library ? static_cast<nGL3Shader*>(m_shader_library->FindShader(
                                                   kCoreShaders[i].name))
                                             : nullptr;
    for (int i = 0; i < kCoreShaderCount; ++i) {
        if (kCoreShaders[i].required && !m_core_shaders[i]) {
            *g_log << "[!] "
                   << "Failed to load one or more core shader.\n";
            return false;
        }
    }
    // The programs the set-up cannot do without are built once the first
    // frame is shown (ShowFrame), so that one that does not build is named
    // at start-up rather than when a frame first needs it, without holding
    // the first frame back; the library's other programs are built at their
    // first use.
    m_required_links_pending = true;

    // The patterns are read texel for texel (the alpha test's dither steps
    // one texel per 8 pixels): they upload as they are, without the
    // reduction to fewer bits or compressed blocks that other textures get,
    // and repeat across the screen.
    ReleasePatternTextures();
    m_noise_texture = LoadPatternTexture("noise.tga");
    m_dither_texture = LoadPatternTexture("dither.tga");
    return true;
}

nTexture* nGL3Renderer::LoadPatternTexture(const char* file) {
    // Loaded into list 1 past the caches: a texture of the renderer's own
    // that the loader neither shares nor sets up.
    nVantor* engine = GetEngine();
    nTexture* texture = engine ? engine->LoadTexture(file, 1, true) : nullptr;
    if (!texture) return nullptr;
    texture->AddRef();
    if (!texture->HasPixels()) {
        texture->Release();
        return nullptr;
    }
    texture->SetDirectUpload(true);
    SetupTexture(texture, GL_REPEAT);
    return texture;
}

void nGL3Renderer::ReleasePatternTextures() {
    // The texture's own release goes through the engine's current renderer,
    // which need not be this one.
    for (nTexture** pattern : {&m_noise_texture, &m_dither_texture}) {
        if (!*pattern) continue;
        FreeTexture(*pattern);
        (*pattern)->Release();
        *pattern = nullptr;
    }
}
