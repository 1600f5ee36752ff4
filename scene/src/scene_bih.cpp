#include "scene/scenebih.h"

#include "engine/geometry.h"
#include "engine/material.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "scene/itemkinds.h"

#include <new>

nSceneBIH::nSceneBIH() : nBIH(3) {}

nSceneBIH::~nSceneBIH() { nSceneBIH::Free(); }

void nSceneBIH::Free() {
    delete[] m_items;
    m_items = nullptr;
    m_item_count = 0;
    if (nScene* scene = m_scene.Get()) scene->RemoveListener(this);
    m_scene.Reset();
    nBIH::Free();
}

uint32_t nSceneBIH::GetPosedGeometryCount() const {
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_item_count; ++i) count += m_items[i].posed ? 1 : 0;
    return count;
}

int nSceneBIH::OnSceneEvent(int event, void* data) {
    if (event == kSceneEventDeleteContentBegin) {
        for (uint32_t i = 0; i < m_item_count; ++i) m_items[i].item = nullptr;
    } else if (event == kSceneEventItemDeleteBegin && data) {
        const nMItem* item = *static_cast<nMItem**>(data);
        for (uint32_t i = 0; i < m_item_count; ++i)
            if (m_items[i].item && m_items[i].item->GetManagedItem() == item)
                m_items[i].item = nullptr;
    }
    return 0;
}

nGeometry* nSceneBIH::Pose(nMItem* object, nGeometry* geometry) {
    nSceneObject* skin = object->AsSceneObject();
    nScene* scene = m_scene.Get();
    nMetaFile document;
    nMetaTag* tag = geometry->Serialize(&document);
    nGeometry* copy = tag ? new (std::nothrow) nGeometry(scene->GetEngine()) : nullptr;
    if (!copy || !copy->Parse(&document, tag) || !copy->GetSkinWeights()) {
        delete tag;
        delete copy;
        return nullptr;
    }
    delete tag;
    copy->BuildPolygonBindingOffsets();
    copy->ComputeVertexNormal(false);
    copy->ComputeVertexTangent(false);

    const uint32_t bones = skin->GetSkinBoneCount();
    auto matrix = [&](uint16_t bone) {
        return bone < bones ? skin->GetSkinningMatrix(bone) : nMatrix4::Identity;
    };
    // Each vector is the weighted sum of what its influences make of it, in
    // order up to the first weight of 0.
    auto pose = [&](const nSkinWeight& weights, const nVector& v, bool point) {
        nVector sum(0.0f, 0.0f, 0.0f);
        for (int k = 0; k < 4 && weights.weights[k] != 0.0f; ++k) {
            const nMatrix4 m = matrix(weights.bones[k]);
            nVector moved;
            if (point)
                moved = v.ApplyMatrix(m);
            else
                m.RotateVectors(&moved, &v, 1);
            sum.AddInPlace(moved.Scale(weights.weights[k]));
        }
        sum.w = 1.0f;
        return sum;
    };
    const nSkinWeight* weights = copy->GetSkinWeights();
    nVector* vertices = copy->GetVertices();
    for (uint32_t v = 0; v < copy->GetVertexCount(); ++v)
        vertices[v] = pose(weights[v], vertices[v], true);
    nVector* normals = copy->GetVertexNormals();
    nVector* tangents = copy->GetVertexTangents();
    const int32_t* bindings = copy->GetBindings();
    for (uint32_t k = 0; bindings && k < copy->GetBindingCount(); ++k) {
        const int32_t vertex = bindings[k];
        if (vertex < 0 || uint32_t(vertex) >= copy->GetVertexCount()) continue;
        if (normals) normals[k] = pose(weights[vertex], normals[k], false);
        if (tangents) {
            tangents[2 * k] = pose(weights[vertex], tangents[2 * k], false);
            tangents[2 * k + 1] = pose(weights[vertex], tangents[2 * k + 1], false);
        }
    }
    return copy;
}

bool nSceneBIH::Build(nScene* scene, bool shadow_mode) {
    Free();
    m_item_count = 0;
    if (!scene) return false;
    m_scene = scene;
    // The items may go while the tree lives; the scene says when.
    scene->AddListener(this);

    const nList<nMItem*>& objects = scene->GetKindList(kItemKindObject);
    uint32_t candidates = 0;
    nListIterator<nMItem*> it;
    while (nMItem* object = objects.GetNext(it))
        if (object->AsSceneObject() && object->AsSceneObject()->GetGeometry()) ++candidates;
    m_items = new (std::nothrow) Entry[candidates ? candidates : 1];
    if (!m_items) {
        *g_log << "[!] "
               << "Failed to grab scene to raytracer.\n";
        return false;
    }
    nMinMax* volumes = new (std::nothrow) nMinMax[candidates ? candidates : 1];
    if (!volumes) {
        *g_log << "[!] "
               << "Failed to allocate volume array to build scene tree.\n";
        return false;
    }

    it = nListIterator<nMItem*>();
    while (nMItem* object = objects.GetNext(it)) {
        if (m_item_count >= candidates) break;
        nSceneObject* shown = object->AsSceneObject();
        nGeometry* geometry = shown ? shown->GetGeometry() : nullptr;
        nItem* part = object->GetItemPart();
        if (!geometry || !part || !object->IsActive() || part->GetAlpha() == 0.0f) continue;
        if (object->GetFlags() & (nMItem::kFlagToolHidden | nMItem::kFlagNoRaytrace)) continue;
        if (shadow_mode) {
            if (geometry->GetProxyFlags() & nGeometry::kProxyShadowNull) continue;
            if (nGeometry* proxy = geometry->GetShadowProxy()) geometry = proxy;
        }
        if (geometry->GetMaterialCount() == 0 || geometry->GetPolygonCount() == 0) continue;

        Entry& entry = m_items[m_item_count];
        // A skin is tested as its bones pose it.
        const bool skinned = (geometry->GetMaterialFlagUnion() & kMaterialSkinned) ||
                             geometry->GetSkinWeights();
        if (skinned && geometry->GetSkinWeights() && shown->GetSkinBoneCount() > 0) {
            nGeometry* posed = Pose(object, geometry);
            if (!posed) continue;
            entry.geometry = posed;
            entry.posed = true;
        } else {
            geometry->BuildPolygonBindingOffsets();
            geometry->ComputeVertexNormal(false);
            geometry->ComputeVertexTangent(false);
            entry.geometry = geometry;
        }
        BuildGeometryBIH(entry.geometry.Get());
        entry.geometry->GetMinMax(&volumes[m_item_count], &part->GetWorldMatrix());
        entry.item = part;
        ++m_item_count;
    }
    const bool built = nBIH::Build(m_item_count, volumes);
    delete[] volumes;
    return built;
}

void nSceneBIH::TestLeafItem(const nBIHNode& leaf, float entry, float exit, nBIHRayQuery* q) {
    // The object trees take the exit as their maximum, where 0 means none.
    if (!(exit > 0.0f)) return;
    for (int32_t k = 0; k < leaf.count; ++k) {
        const Entry& item = m_items[leaf.first[k]];
        if (!item.item) continue;
        nGeometryBIH* tree = GetGeometryBIH(item.geometry.Get());
        if (!tree) continue;
        // The same t names the same point in both spaces.
        const nMatrix4& inverse = item.item->GetInverseWorldMatrix();
        const nVector origin = q->origin.ApplyMatrix(inverse);
        nVector direction;
        inverse.RotateVectors(&direction, &q->direction, 1);

        // Nothing beyond the hit found so far can replace it: the object's
        // walk stops there too.
        const float limit = q->hit && q->hit_distance < exit ? q->hit_distance : exit;
        if (!(limit > 0.0f)) continue;
        nBIHRayQuery sub;
        sub.Reset(true);
        tree->Query(&sub, origin, direction, limit);
        if (!sub.hit || (q->hit && !(sub.hit_distance < q->hit_distance))) continue;
        q->hit_distance = sub.hit_distance;
        q->hit_geometry = sub.hit_geometry;
        q->hit_polygon = sub.hit_polygon;
        q->hit_triangle = sub.hit_triangle;
        q->weights[0] = sub.weights[0];
        q->weights[1] = sub.weights[1];
        q->weights[2] = sub.weights[2];
        q->back_face = sub.back_face;
        q->triangle_tests += sub.triangle_tests;
        q->hit = true;
        q->hit_item = item.item;
    }
    (void)entry;
}

void nSceneBIH::RayQuery(nBIHRayQuery* query, const nVector& origin, const nVector& direction,
                         float maximum) {
    if (!query) return;
    ++m_ray_count;
    query->triangle_tests = 0;
    Traverse(query, origin, direction, maximum);
}
