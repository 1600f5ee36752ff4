// Material documents: the "Material", "PhysicMaterial" and "TextureStage"
// tags that geometries, particle models and terrains embed.
#include "engine/material.h"

#include "engine/resourcecache.h"
#include "engine/shadermap.h"
#include "foundation/log.h"
#include "foundation/nml.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Rendering textures come from the engine's current cache.
nTexture* LoadCachedTexture(nVantor* engine, const char* name) {
    return engine ? LoadTexture(engine, name, 0, false) : nullptr;
}

nMaterialTextureLoader g_texture_loader = &LoadCachedTexture;

struct nNamedValue {
    const char* name;
    int32_t value;
};

// Bits in the order the writer emits them; the reader also knows the
// spellings older documents used.
const nNamedValue kFlagNames[] = {
    {"Shadeless", kMaterialShadeless},
    {"Smoothing", kMaterialSmoothing},
    {"Additive", kMaterialAdditive},
    {"DoubleSided", kMaterialDoubleSided},
    {"Wireframe", kMaterialWireframe},
    {"VertexColor", kMaterialVertexColor},
    {"SoftBody", kMaterialSoftBody},
    {"Subtractive", kMaterialSubtractive},
    {"ForceVertexNormal", kMaterialForceVertexNormal},
    {"NormalMapTangent", kMaterialNormalMapTangent},
    {"ParralaxDisp", kMaterialParallaxDisp},
    {"NoZWrite", kMaterialNoZWrite},
    {"NoZTest", kMaterialNoZTest},
    {"NoFog", kMaterialNoFog},
    {"FixedFunction", kMaterialFixedFunction},
    {"Toon", kMaterialToon},
    {"AlphaToFrame", kMaterialAlphaToFrame},
    {"AlphaSoftZ", kMaterialAlphaSoftZ},
};
const nNamedValue kOldFlagNames[] = {
    {"RGB", kMaterialVertexColor},
    {"Substractive", kMaterialSubtractive},
};

const nNamedValue kChannelsRead[] = {
    {"Diffuse", kChannelDiffuse},       {"Decal", kChannelDecal},
    {"Opacity", kChannelOpacity},       {"Specular", kChannelSpecular},
    {"Glossiness", kChannelGlossiness}, {"Normal", kChannelNormal},
    {"Reflection", kChannelReflection}, {"SelfIllum", kChannelSelfIllum},
    {"BlendRGB", kChannelBlendRGB},     {"Light", kChannelLightmap},
    {"Detail", kChannelDecal},          {"VertexColor", kChannelLightmap},
    {"Color", kChannelLightmap},
};
// Indexed by channel; 0 and Diffuse are never written.
const char* const kChannelsWritten[kTextureStageChannelCount] = {
    nullptr,  nullptr,      "Decal",     "Opacity", "Specular", "Glossiness",
    "Normal", "Reflection", "SelfIllum", "Light",   "BlendRGB"};

const nNamedValue kUVSources[] = {
    {"UVMap", kUVSourceUVMap},
    {"LSNormal", kUVSourceLocalNormal},
    {"FrontMap", kUVSourceFrontMap},
};

template <size_t N>
bool LookUpName(const nNamedValue (&table)[N], const char* name, int32_t* value) {
    if (!name) return false;
    for (const nNamedValue& entry : table) {
        if (std::strcmp(entry.name, name) == 0) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

// A float key's value. Documents store floats; an int is taken for its
// number rather than its bits, and any other kind leaves the field alone.
bool ReadFloatValue(const nMetaTag* tag, float* out) {
    return tag->GetValue().GetNumberAsFloat(out);
}

template <class T> struct nTagField {
    const char* name;
    T* field;
};

// Hands child to read with the field named after it; false when no field is.
template <class T, size_t N, class Read>
bool ReadNamedField(const nMetaTag* child, const nTagField<T> (&fields)[N], Read read) {
    for (const nTagField<T>& entry : fields) {
        if (child->GetName().EqualsCStr(entry.name)) {
            read(child, entry.field);
            return true;
        }
    }
    return false;
}

bool AddFloat(nMetaTag* parent, const char* name, float value) {
    return parent->AddChild(nMetaTag::nMetaTagFloat(name, value)) != nullptr;
}

// A colour goes out when it differs from its default; alpha counts too, so
// a colour whose only change is its alpha survives a write and a read.
void AddColour(nMetaTag* parent, const char* name, const nVector& colour, const nVector& fallback,
               bool always_alpha) {
    const bool alpha_differs = std::fabs(colour.w - fallback.w) >= 1e-6f;
    if (!colour.Differs(fallback) && !alpha_differs) return;
    parent->AddChild(colour.SaveToTag(name, always_alpha || alpha_differs));
}

} // namespace

void SetMaterialTextureLoader(nMaterialTextureLoader loader) {
    g_texture_loader = loader ? loader : &LoadCachedTexture;
}

nMaterialTextureLoader GetMaterialTextureLoader() { return g_texture_loader; }

// ---------------------------------------------------------------------------
// nPhysicMaterial

bool nPhysicMaterial::LoadFromTag(nMetaFile* /*document*/, const nMetaTag* tag) {
    if (!tag || !tag->GetName().EqualsCStr("PhysicMaterial")) {
        *g_log << "[!] "
               << "Could not parse physic material. Root tag id is incorrect ("
               << (tag ? tag->GetName().CStr() : "") << ").\n";
        return false;
    }
    const nTagField<float> fields[] = {
        {"Mass", &mass},
        {"StaticFriction", &static_friction},
        {"DynamicFriction", &dynamic_friction},
        {"Restitution", &restitution},
        {"Damping", &damping},
        {"Stiffness", &stiffness},
        {"Torsion", &torsion},
    };
    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it))
        ReadNamedField(child, fields, ReadFloatValue);
    return true;
}

nMetaTag* nPhysicMaterial::SaveToTag(nMetaFile* /*document*/) const {
    nMetaTag* root = nMetaTag::nMetaTagNamed("PhysicMaterial");
    if (!root) {
        *g_log << "[!] "
               << "Could not serialize physic material. Failed to create root tag.\n";
        return nullptr;
    }
    if (mass != 1.0f) AddFloat(root, "Mass", mass);
    AddFloat(root, "StaticFriction", static_friction);
    AddFloat(root, "DynamicFriction", dynamic_friction);
    AddFloat(root, "Restitution", restitution);
    if (damping != 0.99f) AddFloat(root, "Damping", damping);
    if (stiffness != 1.0f) AddFloat(root, "Stiffness", stiffness);
    if (torsion != 1.0f) AddFloat(root, "Torsion", torsion);
    return root;
}

// ---------------------------------------------------------------------------
// nMaterial reading

bool nMaterial::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!tag || !tag->GetName().EqualsCStr("Material")) {
        *g_log << "[!] "
               << "Could not parse material. Root tag id is incorrect ("
               << (tag ? tag->GetName().CStr() : "") << ").\n";
        return false;
    }
    Reset();
    bool has_shader_map = false;

    const nTagField<float> floats[] = {
        {"Glossiness", &m_glossiness},          {"Opacity", &m_opacity},
        {"Reflection", &m_reflection},          {"IOR", &m_index_of_refraction},
        {"AlphaThreshold", &m_alpha_threshold}, {"MaxSmoothingAngle", &m_max_smoothing_angle},
    };
    const nTagField<nVector> colours[] = {
        {"Diffuse", &m_diffuse},
        {"Specular", &m_specular},
        {"Self", &m_self_illumination},
        {"Ambient", &m_ambient},
    };

    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it)) {
        const nString& name = child->GetName();
        if (ReadNamedField(child, floats, ReadFloatValue)) {
            // NaN fails both comparisons and would pass the clamp unchanged.
            if (name.EqualsCStr("Glossiness"))
                m_glossiness = std::isnan(m_glossiness)
                                   ? 0.01f
                                   : std::fmin(std::fmax(m_glossiness, 0.01f), 16.0f);
            continue;
        }
        if (ReadNamedField(child, colours,
                           [](const nMetaTag* t, nVector* colour) { colour->LoadFromTag(t); }))
            continue;
        if (name.EqualsCStr("Id")) {
            m_name.AssignCStr(child->GetStringCStr());
        } else if (name.EqualsCStr("Shader")) {
            m_shader.AssignCStr(child->GetStringCStr());
        } else if (name.EqualsCStr("PhysicMaterial")) {
            nPhysicMaterial::LoadFromTag(document, child);
        } else if (name.EqualsCStr("RenderMask")) {
            m_flags = 0;
            nMetaTagIterator flag_it;
            while (const nMetaTag* flag = child->NextChild(flag_it)) {
                int32_t bit = 0;
                const char* flag_name = flag->GetName().CStr();
                if (LookUpName(kFlagNames, flag_name ? flag_name : "", &bit) ||
                    LookUpName(kOldFlagNames, flag_name ? flag_name : "", &bit)) {
                    m_flags |= static_cast<uint32_t>(bit);
                } else if (!flag->GetName().EqualsCStr("Lit")) {
                    *g_log << "[*] "
                           << "Unknown tag '" << flag->GetName() << "' in material '" << m_name
                           << "'.\n";
                }
            }
        } else if (name.EqualsCStr("ShaderMap")) {
            nShaderMap* map = new (std::nothrow) nShaderMap();
            if (map) {
                SetShaderMap(map);
                has_shader_map = true;
                map->Parse(m_engine, document, child);
            }
        } else if (name.EqualsCStr("TextureStage")) {
            ReadTextureStage(document, child);
        } else {
            *g_log << "[*] "
                   << "Unknown tag '" << name << "' in <Material>.\n";
        }
    }

    Update();
    if (!has_shader_map) SetShaderMap(BuildShaderTreeFromFixedFunction());
    AddEmbeddedAlphaStage();
    return true;
}

void nMaterial::ReadTextureStage(nMetaFile* /*document*/, const nMetaTag* tag) {
    const nMetaTag* index_tag = tag->GetTag("Index");
    int32_t index = 0;
    if (!index_tag || !index_tag->GetValue().GetInt(&index)) {
        *g_log << "[*] "
               << "Illegal index tag type in material '" << m_name << "'.\n";
        return;
    }
    if (index < 0 || index >= kStageCount) {
        *g_log << "[*] "
               << "Illegal texture stage index " << index << " in material '" << m_name << "'.\n";
        return;
    }
    nTextureStage& stage = m_stages[index];
    stage.active = false;
    stage.channel = kChannelNone;
    stage.op = kStageOperatorNone;
    stage.uv_map_index = 0;

    const nMetaTag* channel_tag = tag->GetTag("Channel");
    if (!channel_tag) {
        stage.channel = kChannelDiffuse;
    } else if (!LookUpName(kChannelsRead, channel_tag->GetStringCStr(), &stage.channel)) {
        *g_log << "[*] "
               << "Unknown channel for texture stage " << index << " of material '" << m_name
               << "'.\n";
    }

    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it)) {
        const nString& name = child->GetName();
        if (name.EqualsCStr("Active")) {
            stage.active = true;
        } else if (name.EqualsCStr("Texture")) {
            const char* texture_name = child->GetStringCStr();
            stage.texture_name.AssignCStr(texture_name);
            nTexture* texture = nullptr;
            if (texture_name && g_texture_loader)
                texture = g_texture_loader(m_engine, texture_name);
            stage.texture.Assign(texture);
            if (texture && stage.channel == kChannelNormal)
                texture->SetTextureFlags(texture->GetTextureFlags() | kTextureFlagNormalMap);
        } else if (name.EqualsCStr("UV")) {
            int32_t value = 0;
            if (child->GetValue().GetInt(&value)) stage.uv_map_index = static_cast<uint8_t>(value);
        } else if (name.EqualsCStr("NoWrapU")) {
            stage.wrap_u = false;
        } else if (name.EqualsCStr("NoWrapV")) {
            stage.wrap_v = false;
        } else if (name.EqualsCStr("Operator")) {
            const char* op = child->GetStringCStr();
            if (op && std::strcmp(op, "Multiply") == 0) stage.op = kStageOperatorMultiply;
            if (op && std::strcmp(op, "Add") == 0) stage.op = kStageOperatorAdd;
        } else if (name.EqualsCStr("UVSource")) {
            if (!LookUpName(kUVSources, child->GetStringCStr(), &stage.uv_source)) {
                *g_log << "[*] "
                       << "Unknown UV source for texture stage " << index << " of material '"
                       << m_name << "'.\n";
            }
        }
    }
    ++m_stage_count;
}

void nMaterial::AddEmbeddedAlphaStage() {
    const nTextureStage* diffuse = GetChannelStage(kChannelDiffuse, true);
    if (!diffuse || m_channel_table[kChannelOpacity]) return;
    nTexture* texture = diffuse->texture.Get();
    if (!texture->HasEmbeddedAlpha()) return;
    const uint8_t uv_map_index = diffuse->uv_map_index;
    const nString texture_name = diffuse->texture_name;
    nTextureStage* opacity = AddStage(kChannelOpacity, texture, kUVSourceUVMap, uv_map_index);
    if (!opacity) {
        *g_log << "[*] "
               << "Diffuse channel texture has embedded alpha but there is no texture stage left "
                  "to enable opacity in material '"
               << m_name << "'.\n";
        return;
    }
    opacity->uv_map_index = uv_map_index;
    opacity->texture_name = texture_name;
}

// ---------------------------------------------------------------------------
// nMaterial writing

nMetaTag* nMaterial::SaveToTag(nMetaFile* document) const {
    nMetaTag* root = nMetaTag::nMetaTagNamed("Material");
    if (!root) {
        *g_log << "[!] "
               << "Could not serialize material '" << m_name << "'. Failed to create root tag.\n";
        return nullptr;
    }
    root->AddChild(nMetaTag::nMetaTagString("Id", m_name.CStr() ? m_name.CStr() : ""));
    AddColour(root, "Diffuse", m_diffuse, nVector(1.0f, 1.0f, 1.0f, 1.0f), true);
    AddColour(root, "Specular", m_specular, nVector(1.0f, 1.0f, 1.0f, 1.0f), false);
    AddColour(root, "Self", m_self_illumination, nVector(0.0f, 0.0f, 0.0f, 1.0f), false);
    AddColour(root, "Ambient", m_ambient, nVector(1.0f, 1.0f, 1.0f, 1.0f), false);
    if (m_glossiness != 0.4f) AddFloat(root, "Glossiness", m_glossiness);
    if (m_opacity != 1.0f) AddFloat(root, "Opacity", m_opacity);
    if (m_reflection != 0.0f) AddFloat(root, "Reflection", m_reflection);
    if (m_index_of_refraction != 1.0f) AddFloat(root, "IOR", m_index_of_refraction);
    AddFloat(root, "AlphaThreshold", m_alpha_threshold);
    if (m_max_smoothing_angle != 0.0f) AddFloat(root, "MaxSmoothingAngle", m_max_smoothing_angle);
    root->AddChild(nPhysicMaterial::SaveToTag(document));

    if (m_flags != 0) {
        nMetaTag* mask = root->AddChild(nMetaTag::nMetaTagNamed("RenderMask"));
        if (!mask) {
            *g_log << "[*] "
                   << "Could not serialize material '" << m_name << "' render word.\n";
        } else {
            for (const nNamedValue& flag : kFlagNames) {
                if (m_flags & static_cast<uint32_t>(flag.value))
                    mask->AddChild(nMetaTag::nMetaTagNamed(flag.name));
            }
        }
    }
    if (!m_shader.IsEmpty()) root->AddChild(nMetaTag::nMetaTagString("Shader", m_shader.CStr()));
    if (m_shader_map) root->AddChild(m_shader_map->Serialize(document));

    for (int32_t index = 0; index < kStageCount; ++index) {
        const nTextureStage& stage = m_stages[index];
        const nTexture* texture = stage.texture.Get();
        // A stage whose texture could not be loaded still names it.
        const char* texture_name = nullptr;
        if (texture && !texture->GetName().IsEmpty())
            texture_name = texture->GetName().CStr();
        else if (!stage.texture_name.IsEmpty())
            texture_name = stage.texture_name.CStr();
        if (!texture && !texture_name) continue;
        const bool bogus_channel = stage.channel < 1 || stage.channel >= kTextureStageChannelCount;
        if (bogus_channel) {
            *g_log << "[*] "
                   << "Bogus channel in texture stage " << index << " material '" << m_name
                   << "'.\n";
            // Without a channel the stage would read back as a diffuse one
            // and take the place of the real diffuse stage.
            continue;
        }
        nMetaTag* tag = nMetaTag::nMetaTagNamed("TextureStage");
        if (!tag || !root->AddChild(tag)) {
            delete tag;
            *g_log << "[*] "
                   << "Could not serialize a texture stage in material '" << m_name << "'.\n";
            continue;
        }
        tag->AddChild(nMetaTag::nMetaTagInt("Index", index));
        if (stage.active) tag->AddChild(nMetaTag::nMetaTagNamed("Active"));
        tag->AddChild(nMetaTag::nMetaTagString("Texture", texture_name ? texture_name : ""));
        tag->AddChild(nMetaTag::nMetaTagInt("UV", stage.uv_map_index));
        if (!stage.wrap_u) tag->AddChild(nMetaTag::nMetaTagNamed("NoWrapU"));
        if (!stage.wrap_v) tag->AddChild(nMetaTag::nMetaTagNamed("NoWrapV"));
        if (stage.op == kStageOperatorMultiply)
            tag->AddChild(nMetaTag::nMetaTagString("Operator", "Multiply"));
        if (stage.op == kStageOperatorAdd)
            tag->AddChild(nMetaTag::nMetaTagString("Operator", "Add"));
        if (stage.channel != kChannelDiffuse)
            tag->AddChild(nMetaTag::nMetaTagString("Channel", kChannelsWritten[stage.channel]));
        if (stage.uv_source < kUVSourceUVMap || stage.uv_source > kUVSourceFrontMap) {
            *g_log << "[*] "
                   << "Bogus channel in texture stage " << index << " material '" << m_name
                   << "'.\n";
        } else if (stage.uv_source != kUVSourceUVMap) {
            tag->AddChild(
                nMetaTag::nMetaTagString("UVSource", kUVSources[stage.uv_source - 1].name));
        }
    }
    return root;
}
