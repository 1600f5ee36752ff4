// The documents of particles: <ParticleModel>, <Emitter> and <MEmitter>.
#include "doc_util.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "kinds.h"
#include "scene/particles.h"
#include "scene/scene.h"

#include <cmath>
#include <cstring>

using docutil::AddChild;
using docutil::Named;

namespace {

// The model's curves by tag, in the order the writer puts them.
struct CurveTag {
    const char* name;
    nCurve& (nParticleModel::*curve)();
};

const CurveTag kCurveTags[] = {
    {"AngleCurve", &nParticleModel::GetAngleCurve}, {"SizeCurve", &nParticleModel::GetSizeCurve},
    {"RedCurve", &nParticleModel::GetRedCurve},     {"GreenCurve", &nParticleModel::GetGreenCurve},
    {"BlueCurve", &nParticleModel::GetBlueCurve},   {"OpacityCurve", &nParticleModel::GetOpacityCurve},
};

} // namespace

// ---------------------------------------------------------------------------
// <ParticleModel>

bool nParticleModel::Parse(nMetaFile* document, nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "ParticleModel",
                         "Could not parse particle model. Root tag id is incorrect"))
        return false;
    m_name.Assign(document ? document->GetFileName() : nString());
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (Named(child, "Material")) {
            if (m_material) m_material->LoadFromTag(document, child);
        } else if (Named(child, "TTL")) {
            float seconds = 0.0f;
            if (docutil::ReadFloat(child, &seconds, "ParticleModel")) SetLifetime(seconds);
        } else if (Named(child, "Damping")) {
            float damping = 0.0f;
            if (!docutil::ReadFloat(child, &damping, "ParticleModel")) continue;
            if (damping < 0.0f) {
                *g_log << "[*] "
                       << "Particle damping " << damping << " of model '" << m_name
                       << "' is below 0; 0 is used.\n";
                damping = 0.0f;
            }
            m_damping = damping;
        } else if (Named(child, "Gravity")) {
            docutil::ReadVector(child, &m_gravity, "ParticleModel");
        } else {
            const CurveTag* entry = nullptr;
            for (const CurveTag& curve : kCurveTags)
                if (Named(child, curve.name)) entry = &curve;
            if (!entry) {
                *g_log << "[*] "
                       << "Unknown tag '" << child->GetName() << "' in <ParticleModel>.\n";
                continue;
            }
            if (const nMetaTag* curve = docutil::FindChild(child, "Curve"))
                (this->*(entry->curve))().LoadFromTag(document, curve);
        }
    }
    if (m_material) m_material->AddFlags(kMaterialVertexColor);
    return true;
}

nMetaTag* nParticleModel::Serialize(nMetaFile* document) {
    nMetaTag* root = docutil::NewRoot(
        "ParticleModel", "Could not serialize particle model. Failed to create root tag.");
    if (!root) return nullptr;
    if (m_material) AddChild(root, m_material->SaveToTag(document));
    AddChild(root, nMetaTag::nMetaTagFloat("TTL", m_lifetime));
    AddChild(root, nMetaTag::nMetaTagFloat("Damping", m_damping));
    AddChild(root, m_gravity.SaveToTag("Gravity"));
    for (const CurveTag& entry : kCurveTags) {
        nMetaTag* holder = nMetaTag::nMetaTagNamed(entry.name);
        if (AddChild(root, holder)) AddChild(holder, (this->*(entry.curve))().SaveToTag(document));
    }
    return root;
}

// ---------------------------------------------------------------------------
// <Emitter>

bool nEmitter::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "Emitter", "Could not parse emitter. Root tag id is incorrect"))
        return false;
    m_speed_max = 1.0f;
    m_speed_min = 1.0f;
    m_birth_rate = 1.0f;
    m_pool_size = kDocumentPoolSize;
    m_spray_angle = kDefaultSprayAngle;
    m_type = kTypeSpray;
    m_model.Release();
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (Named(child, "Item")) {
            nItem::LoadFromTag(document, child);
        } else if (Named(child, "SpeedMin")) {
            docutil::ReadFloat(child, &m_speed_min, "Emitter");
        } else if (Named(child, "SpeedMax")) {
            docutil::ReadFloat(child, &m_speed_max, "Emitter");
        } else if (Named(child, "SprayAngle")) {
            docutil::ReadFloat(child, &m_spray_angle, "Emitter");
        } else if (Named(child, "BirthRate")) {
            float rate = 0.0f;
            if (!docutil::ReadFloat(child, &rate, "Emitter")) continue;
            if (rate < 0.0f) {
                *g_log << "[*] "
                       << "Emitter birth rate " << rate << " is below 0; 0 is used.\n";
                rate = 0.0f;
            }
            m_birth_rate = rate;
        } else if (Named(child, "PoolSize")) {
            int32_t size = 0;
            if (child->GetValue().GetNumberAsInt(&size) && UsablePoolSize(&size)) m_pool_size = size;
        } else if (Named(child, "Type")) {
            // "Spray" as documents have it; a number for the other types,
            // which the writer puts so that they survive a save.
            int32_t type = 0;
            if (std::strcmp(docutil::TextOf(child), "Spray") == 0)
                m_type = kTypeSpray;
            else if (child->GetValue().GetNumberAsInt(&type))
                m_type = type;
        } else if (Named(child, "ParticleModel")) {
            nVantor* engine = GetEngine();
            const char* name = child->GetStringCStr();
            SetParticleModel(engine && name ? dynamic_cast<nParticleModel*>(engine->LoadParticleModel(name))
                                            : nullptr);
        } else {
            docutil::WarnUnknown(child, "Emitter");
        }
    }
    return true;
}

nMetaTag* nEmitter::SaveToTag(nMetaFile* document) {
    nMetaTag* root =
        docutil::NewRoot("Emitter", "Could not serialize emitter. Failed to create root tag.");
    if (!root) return nullptr;
    AddChild(root, nItem::SaveToTag(document));
    if (m_speed_min != 1.0f) AddChild(root, nMetaTag::nMetaTagFloat("SpeedMin", m_speed_min));
    if (m_speed_max != 1.0f) AddChild(root, nMetaTag::nMetaTagFloat("SpeedMax", m_speed_max));
    if (m_birth_rate != 1.0f) AddChild(root, nMetaTag::nMetaTagFloat("BirthRate", m_birth_rate));
    if (m_pool_size != kDocumentPoolSize)
        AddChild(root, nMetaTag::nMetaTagInt("PoolSize", m_pool_size));
    AddChild(root, nMetaTag::nMetaTagFloat("SprayAngle", m_spray_angle));
    if (m_model)
        AddChild(root, nMetaTag::nMetaTagString(
                           "ParticleModel", m_model->GetName().CStr() ? m_model->GetName().CStr() : ""));
    // The reader starts from a spray: any other type must be written to
    // come back.
    if (m_type != kTypeSpray) AddChild(root, nMetaTag::nMetaTagInt("Type", m_type));
    return root;
}

// ---------------------------------------------------------------------------
// <MEmitter>

bool nMEmitter::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    return kinddoc::ReadManaged(this, document, tag, "MEmitter",
                                "could not parse managed emitter. Root tag id is incorrect",
                                [&](const nMetaTag* child) {
                                    if (!Named(child, "Emitter")) return false;
                                    m_part.LoadFromTag(document, child);
                                    return true;
                                });
}

nMetaTag* nMEmitter::SaveToTag(nMetaFile* document) {
    nMetaTag* tag = kinddoc::NewManaged(this, document, "MEmitter");
    if (tag) AddChild(tag, m_part.SaveToTag(document));
    return tag;
}

nMEmitter* nScene::AddEmitter(const char* name) {
    return dynamic_cast<nMEmitter*>(CreateItem(kItemKindEmitter, name));
}

template <> const char* AllocationFailure<nMEmitter>() {
    return "scene could not allocate new emitter.\n";
}

nItemKindHandlers EmitterKindHandlers() { return KindHandlers<nMEmitter>(); }
