// The render settings of the engine configuration: boolean keys that map to
// bits of the renderer's system and control words, and the debug channel.
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/nml.h"

#include <cstddef>

namespace {

struct nSettingKey {
    const char* key;
    uint32_t bit;
};

// In the order they are read.
constexpr nSettingKey kSystemKeysRead[] = {
    {"EnableDebug", kSystemEnableDebug},
    {"Antialiasing", kSystemAntialiasing},
    {"DisableShader", kSystemDisableShader},
    {"DisableMultipleRenderTarget", kSystemDisableMultipleRenderTarget},
    {"UseFloatTarget", kSystemUseFloatTarget},
    {"OptimizeVideoRam", kSystemOptimizeVideoRam},
    {"TextureForceTrueColor", kSystemTextureForceTrueColor},
    {"TextureNoCompression", kSystemTextureNoCompression},
    {"TextureNoDownscale", kSystemTextureNoDownscale},
    {"TextureForceSquare", kSystemTextureForceSquare},
};

constexpr nSettingKey kControlKeysRead[] = {
    {"Bloom", kControlBloom},
    {"Exposure", kControlExposure},
    {"MotionBlur", kControlMotionBlur},
    {"LinearShadow", kControlLinearShadow},
    {"DepthOfField", kControlDepthOfField},
    {"AmbientOcclusion", kControlAmbientOcclusion},
    {"ShadowMapping", kControlShadowMapping},
    {"FramebufferAsTexture", kControlFramebufferAsTexture},
    {"LowResolutionFx", kControlLowResolutionFx},
};

// In the order they are written; EnableDebug, DisableMultipleRenderTarget
// and OptimizeVideoRam are never written.
constexpr nSettingKey kSystemKeysWritten[] = {
    {"UseFloatTarget", kSystemUseFloatTarget},
    {"Antialiasing", kSystemAntialiasing},
    {"DisableShader", kSystemDisableShader},
    {"TextureForceSquare", kSystemTextureForceSquare},
    {"TextureForceTrueColor", kSystemTextureForceTrueColor},
    {"TextureNoCompression", kSystemTextureNoCompression},
    {"TextureNoDownscale", kSystemTextureNoDownscale},
};

constexpr nSettingKey kControlKeysWritten[] = {
    {"Bloom", kControlBloom},
    {"Exposure", kControlExposure},
    {"MotionBlur", kControlMotionBlur},
    {"ShadowMapping", kControlShadowMapping},
    {"LinearShadow", kControlLinearShadow},
    {"DepthOfField", kControlDepthOfField},
    {"AmbientOcclusion", kControlAmbientOcclusion},
    {"FramebufferAsTexture", kControlFramebufferAsTexture},
    {"LowResolutionFx", kControlLowResolutionFx},
};

template <std::size_t N>
uint32_t ApplyKeys(const nMetaFile& settings, const nSettingKey (&keys)[N], uint32_t word) {
    for (const nSettingKey& k : keys) {
        if (settings.ReadBool(k.key, false))
            word |= k.bit;
        else
            word &= ~k.bit;
    }
    return word;
}

template <std::size_t N>
bool WriteKeys(nMetaFile* out, const nSettingKey (&keys)[N], uint32_t word) {
    for (const nSettingKey& k : keys) {
        nMetaTag* tag = nMetaTag::nMetaTagBool(k.key, (word & k.bit) != 0);
        if (!tag) return false;
        out->AddRoot(tag);
    }
    return true;
}

} // namespace

bool nVantor::ApplyRenderSettings(const char* path, nMetaFile* settings) {
    nMetaFile loaded;
    if (!settings) {
        if (!path || !LoadMetaFile(path, &loaded)) return false;
        settings = &loaded;
    }
    if (m_renderer) {
        m_renderer->SetSystemWord(
            ApplyKeys(*settings, kSystemKeysRead, m_renderer->GetSystemWord()));
        m_renderer->SetControlWord(
            ApplyKeys(*settings, kControlKeysRead, m_renderer->GetControlWord()));
    }
    SetRenderDebugChannel(settings->GetInt("DebugChannel", -1));
    return true;
}

bool nVantor::SaveRenderSettings(const char* path, nMetaFile* settings) {
    nMetaFile built;
    nMetaFile* out = settings ? settings : &built;
    const uint32_t system = m_renderer ? m_renderer->GetSystemWord() : 0;
    const uint32_t control = m_renderer ? m_renderer->GetControlWord() : 0;
    if (!WriteKeys(out, kSystemKeysWritten, system) ||
        !WriteKeys(out, kControlKeysWritten, control))
        return false;
    if (GetRenderDebugChannel() != -1) {
        nMetaTag* tag = nMetaTag::nMetaTagInt("DebugChannel", GetRenderDebugChannel());
        if (!tag) return false;
        out->AddRoot(tag);
    }
    if (settings) return true;
    return path && SaveMetaFile(path, &built);
}
