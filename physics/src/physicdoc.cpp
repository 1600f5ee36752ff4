// The <PhysicItem> and <PhysicShape> tags of scene documents.
#include "foundation/log.h"
#include "foundation/nml.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"

#include <cstring>

namespace {

// Numbers are taken for their value whichever of int and float the writer
// used: old documents hold both for the same keys, and reinterpreting one as
// the other's bits gives nonsense masses and masks.
bool ReadFloat(const nMetaTag* tag, float* out) { return tag->GetValue().GetNumberAsFloat(out); }

bool ReadInt(const nMetaTag* tag, int32_t* out) { return tag->GetValue().GetNumberAsInt(out); }

const char* ReadText(const nMetaTag* tag) {
    const char* text = tag->GetStringCStr();
    return text ? text : "";
}

bool Named(const nMetaTag* tag, const char* name) { return tag->GetName().EqualsCStr(name); }

// A child the parent refuses stays with us and is deleted.
bool AddChild(nMetaTag* parent, nMetaTag* child) {
    if (!child) return false;
    if (parent->AddChild(child)) return true;
    delete child;
    return false;
}

int32_t KindFromName(const char* text) {
    static const struct {
        const char* name;
        int32_t kind;
    } kKinds[] = {{"Box", nPhysicShape::kBox},       {"Sphere", nPhysicShape::kSphere},
                  {"Convex", nPhysicShape::kConvex}, {"Cylinder", nPhysicShape::kCylinder},
                  {"Cone", nPhysicShape::kCone},     {"Capsule", nPhysicShape::kCapsule},
                  {"Mesh", nPhysicShape::kMesh},     {"Heightmap", nPhysicShape::kHeightmap},
                  {"Cuboid", nPhysicShape::kBox},    {"PolyMesh", nPhysicShape::kMesh}};
    for (const auto& entry : kKinds)
        if (std::strcmp(text, entry.name) == 0) return entry.kind;
    return nPhysicShape::kNone;
}

} // namespace

bool nPhysicShape::LoadFromTag(nMetaFile* /*document*/, const nMetaTag* tag) {
    if (!tag || (!Named(tag, "KColShape") && !Named(tag, "PhysicShape"))) {
        *g_log << "[!] "
               << "Could not parse physic shape. Root tag id is incorrect ("
               << (tag ? tag->GetName().CStr() : "") << ").\n";
        return false;
    }
    mass = 1.0f;
    kind = kNone;
    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it)) {
        if (Named(child, "Type")) {
            kind = KindFromName(ReadText(child));
        } else if (Named(child, "Position")) {
            position.LoadFromTag(child);
        } else if (Named(child, "Rotation")) {
            rotation.LoadFromTag(child);
        } else if (Named(child, "Orientation")) {
            nMatrix3 rows;
            if (rows.LoadFromTag(child)) {
                rotation = rows.AsEuler(RotationOrderYXZ);
                rotation.w = 1.0f;
            }
        } else if (Named(child, "Scale")) {
            scale.LoadFromTag(child);
        } else if (Named(child, "Dimensions")) {
            dimensions.LoadFromTag(child);
        } else if (Named(child, "Radius")) {
            ReadFloat(child, &dimensions.x);
        } else if (Named(child, "Mesh") || Named(child, "Polymesh")) {
            geometry_name.AssignCStr(ReadText(child));
        } else if (Named(child, "Mass")) {
            ReadFloat(child, &mass);
        } else if (Named(child, "StaticFriction")) {
            ReadFloat(child, &static_friction);
        } else if (Named(child, "DynamicFriction")) {
            ReadFloat(child, &dynamic_friction);
        } else if (Named(child, "Restitution")) {
            ReadFloat(child, &restitution);
        } else if (!Named(child, "Active")) {
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <PhysicShape>.\n";
        }
    }
    return true;
}

nMetaTag* nPhysicShape::SaveToTag(nMetaFile* /*document*/) const {
    nMetaTag* root = nMetaTag::nMetaTagNamed("KColShape");
    if (!root) {
        *g_log << "[!] "
               << "Could not create collision shape root tag to serialize.\n";
        return nullptr;
    }
    if (kind != kNone)
        AddChild(root, nMetaTag::nMetaTagString("Type", GetPhysicShapeKindName(kind)));
    AddChild(root, position.SaveToTag("Position"));
    AddChild(root, rotation.SaveToTag("Rotation"));
    AddChild(root, scale.SaveToTag("Scale"));
    AddChild(root, dimensions.SaveToTag("Dimensions"));
    if ((kind == kConvex || kind == kMesh) && !geometry_name.IsEmpty())
        AddChild(root, nMetaTag::nMetaTagString("Mesh", geometry_name.CStr()));
    if (mass != 1.0f) AddChild(root, nMetaTag::nMetaTagFloat("Mass", mass));
    AddChild(root, nMetaTag::nMetaTagFloat("StaticFriction", static_friction));
    AddChild(root, nMetaTag::nMetaTagFloat("DynamicFriction", dynamic_friction));
    AddChild(root, nMetaTag::nMetaTagFloat("Restitution", restitution));
    return root;
}

bool nPhysicItem::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!tag || (!Named(tag, "ZelItem") && !Named(tag, "KColItem") && !Named(tag, "PhysicItem"))) {
        *g_log << "[!] "
               << "Could not parse physic item. Root tag id is incorrect ("
               << (tag ? tag->GetName().CStr() : "") << ").\n";
        return false;
    }
    RemoveAllShapes();
    SetSelfMask(1);
    SetMask(1);
    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it)) {
        int32_t number = 0;
        float value = 0.0f;
        if (Named(child, "SelfMask")) {
            if (ReadInt(child, &number)) SetSelfMask(number);
        } else if (Named(child, "Mask")) {
            if (ReadInt(child, &number)) SetMask(number);
        } else if (Named(child, "Mode")) {
            const char* text = ReadText(child);
            for (int32_t mode = kModeNone; mode <= kModeDynamic; ++mode)
                if (std::strcmp(text, GetPhysicModeName(mode)) == 0) SetMode(mode);
        } else if (Named(child, "Shapes")) {
            nMetaTagIterator shapes;
            while (const nMetaTag* shape_tag = child->NextChild(shapes)) {
                nPhysicShape* shape = AddShape();
                if (shape && !shape->LoadFromTag(document, shape_tag)) RemoveShape(shape);
            }
        } else if (Named(child, "LinearDamping_v2") || Named(child, "LinearDamping")) {
            if (ReadFloat(child, &value)) SetLinearDamping(value);
        } else if (Named(child, "AngularDamping_v2") || Named(child, "AngularDamping")) {
            if (ReadFloat(child, &value)) SetAngularDamping(value);
        } else if (!Named(child, "Flag") && !Named(child, "Active")) {
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <nPhysicItem>.\n";
        }
    }
    return true;
}

nMetaTag* nPhysicItem::SaveToTag(nMetaFile* document) const {
    nMetaTag* root = nMetaTag::nMetaTagNamed("PhysicItem");
    if (!root) {
        *g_log << "[!] "
               << "Could not create collision item root tag to serialize.\n";
        return nullptr;
    }
    AddChild(root, nMetaTag::nMetaTagInt("SelfMask", GetSelfMask()));
    AddChild(root, nMetaTag::nMetaTagInt("Mask", GetMask()));
    AddChild(root, nMetaTag::nMetaTagFloat("LinearDamping_v2", GetLinearDamping()));
    AddChild(root, nMetaTag::nMetaTagFloat("AngularDamping_v2", GetAngularDamping()));
    if (const char* mode = GetPhysicModeName(GetMode()))
        AddChild(root, nMetaTag::nMetaTagString("Mode", mode));
    if (m_shapes.GetCount()) {
        nMetaTag* shapes = nMetaTag::nMetaTagNamed("Shapes");
        if (AddChild(root, shapes)) {
            for (auto* node = m_shapes.GetHead(); node; node = node->next)
                AddChild(shapes, node->item->SaveToTag(document));
        }
    }
    return root;
}
