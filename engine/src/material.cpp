// Materials and their texture stages: defaults, stage bookkeeping, the
// transparency decision and the life cycle towards the renderer.
#include "engine/material.h"

#include "engine/renderer.h"
#include "engine/shadermap.h"
#include "engine/vantor.h"
#include "foundation/log.h"

#include <cstring>

namespace {

const char* const kChannelNames[kTextureStageChannelCount] = {
    "None",     "Diffuse",    "Decal",
    "Opacity",  "Specular",   "Glossiness",
    "Normal",   "Reflection", "Self-Illum (Emissive)",
    "Lightmap", "Blend RGB"};

bool IsChannelIndex(int32_t channel) { return channel >= 0 && channel < kTextureStageChannelCount; }

// Sums bytes as signed values, the way the merge key has always been formed.
class nByteSum {
public:
    void Add(const void* data, size_t size) {
        const auto* bytes = static_cast<const int8_t*>(data);
        for (size_t i = 0; i < size; ++i) m_sum += bytes[i];
    }
    template <class T> void AddValue(const T& value) { Add(&value, sizeof(value)); }
    void AddText(const nString& text) {
        if (text.CStr()) Add(text.CStr(), static_cast<size_t>(text.GetLength()));
    }
    int32_t Get() const { return static_cast<int32_t>(m_sum); }

private:
    uint32_t m_sum = 0;
};

} // namespace

const char* GetTextureStageChannelName(int32_t channel) {
    return IsChannelIndex(channel) ? kChannelNames[channel] : "Invalid";
}

// ---------------------------------------------------------------------------
// nTextureStage

nTextureStage::nTextureStage() { Reset(); }

nTextureStage::~nTextureStage() = default;

nTextureStage::nTextureStage(const nTextureStage& other) { Assign(other); }

nTextureStage& nTextureStage::operator=(const nTextureStage& other) {
    Assign(other);
    return *this;
}

void nTextureStage::Reset() {
    active = false;
    channel = kChannelNone;
    texture.Release();
    uv_source = kUVSourceUVMap;
    uv_matrix = nMatrix4::Identity;
    wrap_u = true;
    wrap_v = true;
    uv_map_index = 0;
    op = kStageOperatorNone;
    texture_name.Clear();
}

void nTextureStage::Assign(const nTextureStage& other) {
    if (this == &other) return;
    active = other.active;
    channel = other.channel;
    texture.Assign(other.texture.Get());
    uv_source = other.uv_source;
    uv_matrix = other.uv_matrix;
    wrap_u = other.wrap_u;
    wrap_v = other.wrap_v;
    uv_map_index = other.uv_map_index;
    op = other.op;
    texture_name = other.texture_name;
}

// ---------------------------------------------------------------------------
// nMaterial

nMaterial::nMaterial(nVantor* engine) : m_engine(engine) { Reset(); }

nMaterial::~nMaterial() {
    delete m_shader_map;
    m_shader_map = nullptr;
    if (nRenderer* renderer = GetRenderer()) renderer->FreeMaterial(this);
    delete m_render_data;
    m_render_data = nullptr;
    // The stages release their textures as members, after the renderer has
    // let go of the material.
}

nRenderer* nMaterial::GetRenderer() const { return m_engine ? m_engine->GetRenderer() : nullptr; }

void nMaterial::Reset() {
    m_flags = 0;
    m_transparent = false;
    m_diffuse = nVector(1.0f, 1.0f, 1.0f, 1.0f);
    m_specular = nVector(1.0f, 1.0f, 1.0f, 1.0f);
    m_self_illumination = nVector(0.0f, 0.0f, 0.0f, 1.0f);
    m_ambient = nVector(1.0f, 1.0f, 1.0f, 1.0f);
    m_glossiness = 0.4f;
    m_opacity = 1.0f;
    m_reflection = 0.0f;
    m_index_of_refraction = 1.0f;
    m_alpha_threshold = 0.1f;
    m_max_smoothing_angle = 0.0f;
    m_stage_count = 0;
    SetShaderMap(nullptr);
    for (nTextureStage& stage : m_stages) stage.Reset();
    for (nTextureStage*& entry : m_channel_table) entry = nullptr;
}

void nMaterial::SetShaderMap(nShaderMap* map) {
    if (map == m_shader_map) return;
    delete m_shader_map;
    m_shader_map = map;
}

nTextureStage* nMaterial::GetStage(int32_t index) {
    return index >= 0 && index < kStageCount ? &m_stages[index] : nullptr;
}

const nTextureStage* nMaterial::GetStage(int32_t index) const {
    return index >= 0 && index < kStageCount ? &m_stages[index] : nullptr;
}

// Runs before the stages are validated, on the stages as they stand: the
// opacity stage is the one the channel table holds once rebuilt (the first
// stage of the channel), so a stage added since the last validation (the
// reader's opacity stage for a diffuse texture with alpha) counts already.
void nMaterial::DeriveTransparency() {
    const nTextureStage* opacity = nullptr;
    for (const nTextureStage& stage : m_stages) {
        if (stage.channel == kChannelOpacity) {
            opacity = &stage;
            break;
        }
    }
    m_transparent = (m_flags & (kMaterialSubtractive | kMaterialAdditive)) != 0 ||
                    (opacity && opacity->IsActiveWithTexture());
}

void nMaterial::ValidateStages() {
    for (nTextureStage& stage : m_stages) {
        if (!stage.active || stage.uv_source != kUVSourceUVMap) continue;
        if (stage.uv_map_index >= 3) {
            *g_log << "[*] "
                   << "Invalid UVmap index in material '" << m_name << "', '"
                   << GetTextureStageChannelName(stage.channel) << "' stage deactivated.\n";
            stage.active = false;
        } else if (!stage.HasTexture()) {
            *g_log << "[*] "
                   << "No stage texture in material '" << m_name << "', '"
                   << GetTextureStageChannelName(stage.channel) << "' stage deactivated.\n";
            stage.active = false;
        }
    }
    for (int32_t channel = 0; channel < kTextureStageChannelCount; ++channel) {
        m_channel_table[channel] = nullptr;
        for (nTextureStage& stage : m_stages) {
            if (stage.channel == channel) {
                m_channel_table[channel] = &stage;
                break;
            }
        }
    }
}

nTextureStage* nMaterial::AddStage(int32_t channel, nTexture* texture, int32_t uv_source,
                                   uint8_t uv_map_index) {
    // Channel 0 marks a free stage, so a stage "for" it would stay free and
    // be handed out again.
    if (channel < 1 || channel >= kTextureStageChannelCount) {
        *g_log << "[*] "
               << "Invalid texture stage channel " << channel << " in material '" << m_name
               << "'.\n";
        return nullptr;
    }
    nTextureStage* existing = m_channel_table[channel];
    if (existing && existing->IsActiveWithTexture()) return existing;
    for (nTextureStage& stage : m_stages) {
        if (stage.channel != kChannelNone) continue;
        stage.channel = channel;
        stage.texture.Assign(texture);
        stage.texture_name.Clear();
        stage.uv_source = uv_source;
        stage.uv_map_index = uv_map_index;
        stage.active = true;
        return &stage;
    }
    *g_log << "[*] "
           << "No texture stage left to create a new stage.\n";
    return nullptr;
}

nTextureStage* nMaterial::GetChannelStage(int32_t channel, bool active_only) const {
    if (!IsChannelIndex(channel)) return nullptr;
    nTextureStage* stage = m_channel_table[channel];
    if (active_only && (!stage || !stage->IsActiveWithTexture())) return nullptr;
    return stage;
}

void nMaterial::Setup() {
    const int32_t debug_channel = GetRenderDebugChannel();
    if (debug_channel != -1) {
        ValidateStages();
        const nTextureStage* shown = GetChannelStage(debug_channel, true);
        if (shown) {
            for (nTextureStage& stage : m_stages) stage.active = false;
            m_stages[0].Assign(*shown);
            m_stages[0].active = true;
            m_stages[0].channel = kChannelDiffuse;
            m_diffuse = nVector(1.0f, 1.0f, 1.0f, 1.0f);
            m_specular = nVector(0.0f, 0.0f, 0.0f, 1.0f);
            m_shader.Clear();
        }
    }
    if (nRenderer* renderer = GetRenderer()) renderer->SetupMaterial(this);
    DeriveTransparency();
    ValidateStages();
    if (nRenderer* renderer = GetRenderer()) renderer->UpdateMaterial(this);
}

void nMaterial::Update() {
    DeriveTransparency();
    ValidateStages();
    if (nRenderer* renderer = GetRenderer()) renderer->UpdateMaterial(this);
}

int32_t nMaterial::ComputeChecksum() const {
    // Only what the material looks like takes part: object addresses (the
    // renderer's record, the channel table, the name buffers, the shader
    // map) and reference counts differ between equal materials.
    nByteSum sum;
    const nPhysicMaterial& physic = *this;
    sum.AddValue(physic.mass);
    sum.AddValue(physic.dynamic_friction);
    sum.AddValue(physic.static_friction);
    sum.AddValue(physic.restitution);
    sum.AddValue(physic.damping);
    sum.AddValue(physic.stiffness);
    sum.AddValue(physic.torsion);
    sum.AddText(m_name);
    sum.AddValue(m_transparent);
    sum.AddText(m_shader);
    for (const nVector* colour : {&m_diffuse, &m_specular, &m_self_illumination, &m_ambient}) {
        sum.AddValue(colour->x);
        sum.AddValue(colour->y);
        sum.AddValue(colour->z);
        sum.AddValue(colour->w);
    }
    sum.AddValue(m_glossiness);
    sum.AddValue(m_opacity);
    sum.AddValue(m_reflection);
    sum.AddValue(m_index_of_refraction);
    sum.AddValue(m_alpha_threshold);
    sum.AddValue(m_max_smoothing_angle);
    sum.AddValue(m_flags);
    sum.AddValue(m_stage_count);
    for (const nTextureStage& stage : m_stages) {
        sum.AddValue(stage.active);
        sum.AddValue(stage.channel);
        // The same texture object is the same texture.
        const nTexture* texture = stage.texture.Get();
        sum.AddValue(texture);
        sum.AddText(stage.texture_name);
        sum.AddValue(stage.uv_source);
        sum.Add(stage.uv_matrix.m, sizeof(stage.uv_matrix.m));
        sum.AddValue(stage.wrap_u);
        sum.AddValue(stage.wrap_v);
        sum.AddValue(stage.uv_map_index);
        sum.AddValue(stage.op);
    }
    return sum.Get();
}
