// The documents of particles: <ParticleModel>, <Emitter> and <MEmitter>.
#include "doc_util.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "scene/particles.h"

#include <cmath>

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
