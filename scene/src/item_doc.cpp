// The <Item> and <MItem> parts that every item tag of a scene document is
// made of.
#include "doc_util.h"
#include "foundation/log.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "scene/item.h"
#include "scene/mitem.h"

#include <cmath>

using docutil::AddChild;
using docutil::Named;

namespace {

// Orders 0 to 6 by name.
const char* const kRotationOrderNames[] = {"ZYX", "YZX", "ZXY", "XZY", "YXZ", "XYZ", "XY"};
constexpr int32_t kRotationOrderCount = 7;

struct FlagName {
    const char* name;
    uint32_t bit;
};

const FlagName kItemFlagNames[] = {{"HasTarget", nItem::kFlagHasTarget},
                                   {"Invisible", nItem::kFlagInvisible},
                                   {"LinkOnlyPosition", nItem::kFlagLinkOnlyPosition}};
constexpr uint32_t kSavedItemFlags =
    nItem::kFlagHasTarget | nItem::kFlagInvisible | nItem::kFlagLinkOnlyPosition;

// In the order the writer puts them.
const FlagName kManagedFlagNames[] = {{"Billboard", nMItem::kFlagBillboard},
                                      {"SolveOverlap", nMItem::kFlagSolveOverlap},
                                      {"Ghost", nMItem::kFlagGhost},
                                      {"Static", nMItem::kFlagStatic},
                                      {"TriggerDetected", nMItem::kFlagTriggerDetected}};

bool IsOneOf(const nMetaTag* tag, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (Named(tag, name)) return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// <Item>

bool nItem::LoadFromTag(nMetaFile* /*document*/, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "Item", "Could not parse item. Root tag id is incorrect"))
        return false;
    m_flags = 0;
    m_position = {0.0f, 0.0f, 0.0f, 1.0f};
    m_rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    m_scale = {1.0f, 1.0f, 1.0f, 1.0f};
    m_alpha = 1.0f;
    m_pivot = nMatrix4::Identity;
    m_rotation_order = RotationOrderYXZ;
    m_registry.Clear();

    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (Named(child, "OffsetMatrix")) {
            docutil::ReadMatrix(child, &m_pivot, "Item");
        } else if (Named(child, "OffsetPosition")) {
            nVector offset = m_pivot.GetRow(3);
            if (docutil::ReadVector(child, &offset, "Item")) m_pivot.SetRow(3, offset, true);
        } else if (Named(child, "Position")) {
            docutil::ReadVector(child, &m_position, "Item");
            m_position.w = 1.0f;
        } else if (Named(child, "Rotation")) {
            docutil::ReadVector(child, &m_rotation, "Item");
        } else if (Named(child, "Scale")) {
            docutil::ReadVector(child, &m_scale, "Item");
        } else if (Named(child, "ItemFlag")) {
            for (const nMetaTag* flag = child->GetFirstChild(); flag; flag = flag->GetNextSibling())
                for (const FlagName& entry : kItemFlagNames)
                    if (Named(flag, entry.name)) m_flags |= entry.bit;
        } else if (Named(child, "Target")) {
            docutil::ReadVector(child, &m_target, "Item");
        } else if (Named(child, "RotationOrder")) {
            const char* text = docutil::TextOf(child);
            int32_t order = 0;
            while (order < kRotationOrderCount && std::strcmp(text, kRotationOrderNames[order]))
                ++order;
            if (order < kRotationOrderCount)
                m_rotation_order = order;
            else
                *g_log << "[*] "
                       << "Unknown rotation order '" << text << "'.\n";
        } else if (Named(child, "Registry")) {
            for (const nMetaTag* entry = child->GetFirstChild(); entry;
                 entry = entry->GetNextSibling())
                m_registry.AddRoot(entry->Clone(true));
        } else if (!IsOneOf(child,
                            {"TargetOffsetRotation", "OrientationQuaternion", "OrientationMatrix"})) {
            docutil::WarnUnknown(child, "Item");
        }
    }
    PivotChanged();
    MarkDirty(false);
    return true;
}

nMetaTag* nItem::SaveToTag(nMetaFile* /*document*/) {
    nMetaTag* tag =
        docutil::NewRoot("Item", "Could not serialize item. Failed to create root tag.");
    if (!tag) return nullptr;
    if (m_pivot.Differs(nMatrix4::Identity)) AddChild(tag, m_pivot.SaveToTag("OffsetMatrix"));
    if (m_position.Differs({0.0f, 0.0f, 0.0f})) AddChild(tag, m_position.SaveToTag("Position"));
    if (m_rotation.Differs({0.0f, 0.0f, 0.0f})) AddChild(tag, m_rotation.SaveToTag("Rotation"));
    if (m_scale.Differs({1.0f, 1.0f, 1.0f})) AddChild(tag, m_scale.SaveToTag("Scale"));
    // The word also holds the matrices' bookkeeping, which is no part of
    // the document: an empty ItemFlag would say nothing.
    if (m_flags & kSavedItemFlags) {
        nMetaTag* flags = nMetaTag::nMetaTagNamed("ItemFlag");
        if (AddChild(tag, flags))
            for (const FlagName& entry : kItemFlagNames)
                if (m_flags & entry.bit) AddChild(flags, nMetaTag::nMetaTagNamed(entry.name));
    }
    AddChild(tag, m_target.SaveToTag("Target"));
    if (m_rotation_order >= 0 && m_rotation_order < kRotationOrderCount)
        AddChild(tag, nMetaTag::nMetaTagString("RotationOrder",
                                               kRotationOrderNames[m_rotation_order]));
    nMetaTag* registry = nMetaTag::nMetaTagNamed("Registry");
    if (AddChild(tag, registry)) {
        nMetaTagIterator it;
        while (const nMetaTag* entry = m_registry.NextRoot(it)) AddChild(registry, entry->Clone(true));
    }
    return tag;
}

void nItem::NormaliseWorldAxes() {
    for (int row = 0; row < 3; ++row) {
        nVector axis = m_world.GetRow(row).Normalize();
        axis.w = m_world.GetRow(row).w;
        m_world.SetRow(row, axis);
    }
    m_flags |= kFlagInverseDirty;
}

// ---------------------------------------------------------------------------
// <MItem>

bool nMItem::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "MItem", "Could not parse managed item. Root tag id is incorrect"))
        return false;
    ClearScripts();
    m_helper = false;
    m_active = false;
    m_has_initial_matrix = false;
    m_initial_matrix = nMatrix4::Identity;
    m_logic_accumulator = 0.0f;
    m_uid = -1;

    const nMetaTag* script_unit = nullptr;
    const nMetaTag* zel = nullptr;
    const nMetaTag* kcol = nullptr;
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        bool known = true;
        if (Named(child, "Id")) {
            m_name.AssignCStr(docutil::TextOf(child));
        } else if (Named(child, "UId")) {
            child->GetValue().GetNumberAsInt(&m_uid);
        } else if (Named(child, "Active")) {
            m_active = true;
        } else if (Named(child, "Helper") || Named(child, "ToolSpecific")) {
            m_helper = true;
        } else if (Named(child, "InitialMatrix")) {
            if (docutil::ReadMatrix(child, &m_initial_matrix, "MItem")) m_has_initial_matrix = true;
        } else if (Named(child, "Priority")) {
            docutil::ReadFloat(child, &m_priority, "MItem");
        } else if (Named(child, "ScriptLogicFq")) {
            float rate = m_script_logic_fq;
            if (docutil::ReadFloat(child, &rate, "MItem")) SetScriptLogicFq(rate);
        } else if (Named(child, "MotionPlayer")) {
            nAnimationPlayer::LoadFromTag(document, child);
        } else if (Named(child, "ScriptedObject")) {
            nScriptedObject::LoadFromTag(document, child);
        } else if (Named(child, "ScriptUnit")) {
            if (!script_unit) script_unit = child;
        } else if (Named(child, "PhysicItem")) {
            if (m_physic_item) m_physic_item->LoadFromTag(document, child);
        } else if (Named(child, "ZelItem")) {
            if (!zel) zel = child;
        } else if (Named(child, "KColItem")) {
            if (!kcol) kcol = child;
        } else {
            known = IsOneOf(child,
                            {"Proxy", "ProxyScene", "ProxyGroup", "ProxyFlag", "ProxyRootParamTo"});
            for (const FlagName& entry : kManagedFlagNames)
                if (Named(child, entry.name)) {
                    SetFlags(m_flags | entry.bit);
                    known = true;
                }
        }
        if (!known)
            docutil::WarnUnknown(child, "MItem");
    }
    if (m_uid < 0) {
        *g_log << "[!] "
               << "Managed item '" << m_name << "' Uid is invalid.\n";
        return false;
    }
    if (m_units.GetCount() == 0 && script_unit)
        if (nScriptUnit* unit = NewScriptUnit()) unit->LoadFromTag(document, script_unit);
    if (!m_physic_item) return true;

    // Physics parts of older documents.
    const bool rigid = zel && zel->GetTag("Mode:Rigid;");
    if (!rigid && !(kcol && kcol->GetTag("Shapes;"))) return true;
    if (kcol) {
        m_physic_item->LoadFromTag(document, kcol);
        if (const nMetaTag* mask = kcol->GetTypedTag("SelfMask;", kVariantInt)) {
            int32_t value = 0;
            mask->GetValue().GetInt(&value);
            m_physic_item->SetSelfMask(value);
        }
        if (const nMetaTag* mask = kcol->GetTypedTag("Mask;", kVariantInt)) {
            int32_t value = 0;
            mask->GetValue().GetInt(&value);
            m_physic_item->SetMask(value);
        }
    }
    if (zel) {
        if (rigid) {
            m_physic_item->SetMode(nPhysicItem::kModeDynamic);
        } else {
            nListIterator<nPhysicShape*> it;
            while (nPhysicShape* shape = m_physic_item->GetShapes().GetNext(it)) shape->mass = 0.0f;
        }
    }
    if (m_physic_item->GetMode() == nPhysicItem::kModeNone &&
        m_physic_item->GetShapes().GetCount() > 0)
        m_physic_item->SetMode(nPhysicItem::kModeStatic);
    return true;
}

nMetaTag* nMItem::SaveToTag(nMetaFile* document) const {
    nMetaTag* tag = docutil::NewRoot("MItem", "Could not create managed root tag to serialize.");
    if (!tag) return nullptr;
    AddChild(tag, nMetaTag::nMetaTagString("Id", m_name.CStr() ? m_name.CStr() : ""));
    AddChild(tag, nMetaTag::nMetaTagInt("UId", m_uid));
    if (m_active) AddChild(tag, nMetaTag::nMetaTagNamed("Active"));
    if (m_helper) AddChild(tag, nMetaTag::nMetaTagNamed("Helper"));
    for (const FlagName& entry : kManagedFlagNames)
        if (m_flags & entry.bit) AddChild(tag, nMetaTag::nMetaTagNamed(entry.name));
    if (m_has_initial_matrix) AddChild(tag, m_initial_matrix.SaveToTag("InitialMatrix"));
    AddChild(tag, nMetaTag::nMetaTagFloat("Priority", m_priority));
    AddChild(tag, nMetaTag::nMetaTagFloat("ScriptLogicFq", m_script_logic_fq));
    AddChild(tag, nAnimationPlayer::SaveToTag(document));
    docutil::AddScriptTags(tag, nScriptedObject::SaveToTag(document));
    if (m_physic_item) AddChild(tag, m_physic_item->SaveToTag(document));
    return tag;
}
