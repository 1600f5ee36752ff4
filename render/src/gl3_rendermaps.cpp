// The textures the shader path draws into: the G-buffer, the lit image, the
// velocity and effect maps, and the six shadow maps.
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "gl3_renderer.h"
#include "gl3_texturebinding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Pixel kinds of the maps (see the upload formats).
constexpr int kPixelColour8 = 0;
constexpr int kPixelHalfFloat = 2;
constexpr int kPixelDepth = 3;

// Supersampling the registry may ask for; a larger factor would make the
// maps sixteen times the output and more.
constexpr float kMaxSupersampling = 4.0f;
constexpr float kDefaultSupersampling = 1.3f;
constexpr int kDefaultShadowMapSize = 1024;
// Six depth maps of this side already take 384 MiB.
constexpr int kMaxShadowMapSize = 4096;

enum class MapSize { kFull, kEffect };

struct RenderMapEntry {
    const char* name;
    MapSize size;
    // -1: the colour kind (half float with UseFloatTarget, else 8 bits).
    int pixel_kind;
    GLint filter;
    // The maps every deferred frame draws get their storage at once (and
    // the set-up tests the G-buffer they make up). The velocity map of
    // motion blur and the effect maps take their memory when a frame first
    // draws into them or samples them, so that effects no frame runs cost
    // nothing.
    bool storage_at_setup;
};

// In the order of nGL3Renderer::RenderMapSlot.
constexpr RenderMapEntry kRenderMaps[] = {
    {"depth_map", MapSize::kFull, kPixelDepth, GL_NEAREST, true},
    {"attr0_map", MapSize::kFull, kPixelHalfFloat, GL_NEAREST, true},
    {"attr1_map", MapSize::kFull, -1, GL_NEAREST, true},
    {"attr2_map", MapSize::kFull, -1, GL_NEAREST, true},
    {"attr3_map", MapSize::kFull, -1, GL_NEAREST, true},
    {"compose_map", MapSize::kFull, -1, GL_NEAREST, true},
    {"velocity_map", MapSize::kFull, kPixelHalfFloat, GL_LINEAR, false},
    {"fx0_map", MapSize::kEffect, -1, GL_LINEAR, false},
    {"fx1_map", MapSize::kEffect, -1, GL_LINEAR, false},
    {"fx2_map", MapSize::kEffect, -1, GL_LINEAR, false},
    {"hdr_map", MapSize::kEffect, -1, GL_LINEAR, false},
};
static_assert(sizeof kRenderMaps / sizeof kRenderMaps[0] == nGL3Renderer::kRenderMapCount);

GLuint TextureName(const nTexture* map) {
    const auto* data =
        map ? dynamic_cast<const nGL3Renderer::GL_TextureData*>(map->GetRenderData()) : nullptr;
    return data ? data->name : 0;
}

// Sets parameters of one map's GL texture, keeping the unit's binding.
void SetMapFilter(const nTexture* map, GLint filter) {
    const GLuint name = TextureName(map);
    if (!name) return;
    nGLTextureBindingScope binding;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// A side times the factor in single precision (1.3 x 100 is 130), truncated,
// within 1 and the driver's limit: a map of no texel would be replaced by
// the upload's error texture.
int ScaledSide(int side, float factor, int limit) {
    const float scaled = std::floor(static_cast<float>(side) * factor);
    if (!(scaled >= 1.0f)) return 1;
    if (limit > 0 && scaled > static_cast<float>(limit)) return limit;
    return static_cast<int>(scaled);
}

} // namespace

GLenum nGL3Renderer::CheckGBufferStatus() {
    return m_gl.glCheckFramebufferStatusEXT ? m_gl.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT)
                                            : static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT);
}

nTexture* nGL3Renderer::FindRenderMap(const char* name) const {
    if (!name) return nullptr;
    for (int slot = 0; slot < kRenderMapCount; ++slot)
        if (std::strcmp(kRenderMaps[slot].name, name) == 0) return m_render_maps[slot].Get();
    return nullptr;
}

bool nGL3Renderer::CreateRenderMap(nSharedPtr<nTexture>* slot, nVantor* engine, const char* name,
                                   int width, int height, int pixel_kind, bool storage_on_use) {
    if (!slot) return false;
    if (!*slot) {
        nTexture* map = new (std::nothrow) nTexture(engine, nTexture::kKindRenderMap, pixel_kind);
        if (!map) return false;
        *slot = map;
        map->SetName(nString(name));
        map->SetDirectUpload(true);
    } else {
        // The maps are this renderer's: their GL textures go through it
        // whichever renderer the engine has now.
        FreeTexture(slot->Get());
        (*slot)->SetPixelKind(pixel_kind);
    }
    nTexture* map = slot->Get();
    map->SetSizeOnly(static_cast<uint32_t>(width > 0 ? width : 1),
                     static_cast<uint32_t>(height > 0 ? height : 1));
    if (SetupTexture(map, GL_CLAMP_TO_EDGE, storage_on_use)) return true;
    FreeTexture(map);
    *slot = nullptr;
    return false;
}

void nGL3Renderer::CreateRenderMaps(int width, int height) {
    const bool supersample = m_registry.GetBool("Antialising:Enable;", false);
    float factor = 1.0f;
    if (supersample) {
        factor = m_registry.GetFloat("Antialising:Sample;", kDefaultSupersampling);
        if (!(factor > 0.0f)) {
            *g_log << "[*] "
                   << "Antialising:Sample; must be above 0: using 1.\n";
            factor = 1.0f;
        } else if (factor > kMaxSupersampling) {
            *g_log << "[*] "
                   << "Antialising:Sample; is above " << static_cast<int>(kMaxSupersampling)
                   << ": using " << static_cast<int>(kMaxSupersampling) << ".\n";
            factor = kMaxSupersampling;
        }
    }
    m_supersampling = factor;
    int map_width = ScaledSide(width, factor, m_max_texture_size);
    int map_height = ScaledSide(height, factor, m_max_texture_size);
    if (HasSystemFlag(kSystemPowerOfTwoMaps)) map_width = map_height = std::max(map_width, map_height);

    if (!HasSystemFlag(kSystemDisableShader)) {
        // Effect maps keep at least one texel on outputs under the divisor.
        const int effect_width = std::max(map_width / kEffectMapDivisor, 1);
        const int effect_height = std::max(map_height / kEffectMapDivisor, 1);
        const int colour_kind =
            HasSystemFlag(kSystemUseFloatTarget) ? kPixelHalfFloat : kPixelColour8;
        for (int slot = 0; slot < kRenderMapCount; ++slot) {
            const RenderMapEntry& entry = kRenderMaps[slot];
            const bool full = entry.size == MapSize::kFull;
            if (CreateRenderMap(&m_render_maps[slot], GetEngine(), entry.name,
                                full ? map_width : effect_width, full ? map_height : effect_height,
                                entry.pixel_kind < 0 ? colour_kind : entry.pixel_kind,
                                !entry.storage_at_setup))
                SetMapFilter(m_render_maps[slot].Get(), entry.filter);
        }
        AttachGBufferMaps(map_width, map_height);
    }

    // The maps' real size: square maps are not stretched to a power of two,
    // so screen passes scale by what the maps hold.
    m_map_width = map_width;
    m_map_height = map_height;
    m_inverse_map_size = nVector2(1.0f / static_cast<float>(map_width),
                                  1.0f / static_cast<float>(map_height));
    m_inverse_viewport_size = m_inverse_map_size;
}

void nGL3Renderer::AttachGBufferMaps(int width, int height) {
    if (!m_fbo_gbuffer || !m_gl.glBindFramebufferEXT || !m_gl.glFramebufferTexture2DEXT) return;
    m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo_gbuffer);
    const auto attach = [this] {
        m_gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D,
                                       TextureName(m_render_maps[kMapDepth].Get()), 0);
        m_gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                       TextureName(m_render_maps[kMapAttr0].Get()), 0);
    };
    attach();
    if (CheckGBufferStatus() != GL_FRAMEBUFFER_COMPLETE_EXT && !m_depth24_fallback) {
        *g_log << "[*] "
               << "Card does not appear to have support for 32 bit depth texture frame buffer.\n";
        // The same request again would be refused again: the depth maps
        // take 24 bits from here on.
        m_depth24_fallback = true;
        if (CreateRenderMap(&m_render_maps[kMapDepth], GetEngine(), kRenderMaps[kMapDepth].name,
                            width, height, kPixelDepth))
            SetMapFilter(m_render_maps[kMapDepth].Get(), kRenderMaps[kMapDepth].filter);
        attach();
    }
    m_gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

void nGL3Renderer::FreeRenderMaps() {
    for (nSharedPtr<nTexture>& slot : m_render_maps) {
        if (!slot) continue;
        FreeTexture(slot.Get());
        slot = nullptr;
    }
}

void nGL3Renderer::CreateShadowMaps() {
    int size = m_registry.GetInt("ShadowMapping:Size;", kDefaultShadowMapSize);
    const int limit = std::min(m_max_texture_size > 0 ? m_max_texture_size : kMaxShadowMapSize,
                               kMaxShadowMapSize);
    if (size <= 0) {
        *g_log << "[*] "
               << "ShadowMapping:Size; must be above 0: using " << kDefaultShadowMapSize << ".\n";
        size = kDefaultShadowMapSize;
    } else if (size > limit) {
        *g_log << "[*] "
               << "ShadowMapping:Size; is above " << limit << ": using " << limit << ".\n";
        size = limit;
    }
    m_shadow_map_size = size;
    // A spot light draws one map, a point light six, and a scene without
    // shadow-casting lights none: each map's memory waits for its first use.
    for (nSharedPtr<nTexture>& slot : m_shadow_maps) {
        if (!CreateRenderMap(&slot, GetEngine(), "shadow_map", size, size, kPixelDepth, true))
            continue;
        nGLTextureBindingScope binding;
        glBindTexture(GL_TEXTURE_2D, TextureName(slot.Get()));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    m_inverse_shadow_map_size = 1.0f / static_cast<float>(size);
}

nTexture* nGL3Renderer::UseShadowMap(int index) {
    nTexture* map = GetShadowMap(index);
    MakeTextureStorage(map);
    return map;
}

void nGL3Renderer::FreeShadowMaps() {
    for (nSharedPtr<nTexture>& slot : m_shadow_maps) {
        if (!slot) continue;
        FreeTexture(slot.Get());
        slot = nullptr;
    }
}
