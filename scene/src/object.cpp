/*
 * Places a geometry in the scene, deforms its bounds by bones, culls it and hands it to the
 * renderer as draw primitives. SetGeometry drops the bone arrays of the old geometry and can have
 * SetupSkinning build new ones; SetBone then connects the items that drive them. UpdateSkinning
 * turns the driver transforms into matrices, which GetBoneBox and GetWorldMinMax read, so it has
 * to run after the bones move and before CollectPrimitives culls. The managed wrapper at the end
 * holds such an object as its part and passes the Object tag on to it.
 */
#include "scene/object.h"

#include "engine/geometry.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "kinds.h"
#include "scene/camera.h"
#include "scene/octree.h"
#include "scene/scene.h"

#include <new>

using docutil::AddChild;
using docutil::Named;

nObject::nObject(nVantor* engine) : nItem(engine) {}

nObject::~nObject() {
    FreeSkinning();
    m_occluder.Release();
    m_geometry.Release();
}

// --- Skinning --------------------------------------------------------------------------

void nObject::FreeSkinning() {
    // Only the array of driver pointers is freed, not the items it points to. Clearing the
    // pointers and the count allows repeated calls and makes the other skinning methods treat the
    // object as rigid.
    delete[] m_bone_items;
    delete[] m_skinning;
    delete[] m_bone_boxes;
    m_bone_items = nullptr;
    m_skinning = nullptr;
    m_bone_boxes = nullptr;
    m_bone_count = 0;
}

// Returns true when there is no geometry or it has no bones, as there is nothing to set up. False
// means an allocation failed, and the object is then left without skinning.
bool nObject::SetupSkinning() {
    FreeSkinning();
    nGeometry* geometry = m_geometry.Get();
    if (!geometry || geometry->GetBoneCount() == 0) return true;
    const uint32_t bones = geometry->GetBoneCount();
    m_bone_items = new (std::nothrow) nItem*[bones]();
    m_skinning = new (std::nothrow) nMatrix4[bones];
    m_bone_boxes = new (std::nothrow) nMinMax[bones];
    // Records which bones have met their first vertex, so that the placeholder boxes set below do
    // not count as real extents.
    bool* started = new (std::nothrow) bool[bones]();
    if (!started)
        *g_log << "[!] "
               << "Failed to allocate the bone bounding volume array.\n";
    if (!m_bone_items || !m_skinning || !m_bone_boxes || !started) {
        delete[] started;
        FreeSkinning();
        *g_log << "[!] "
               << "Failed to allocate skinning structure.\n";
        return false;
    }
    // Set only once all the arrays exist, so a nonzero count tells the other methods that they can
    // be indexed.
    m_bone_count = bones;
    // A bone that moves no vertex keeps this box, a single point at the origin.
    for (uint32_t i = 0; i < bones; ++i)
        m_bone_boxes[i] = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};

    const nSkinWeight* weights = geometry->GetSkinWeights();
    const nVector* vertices = geometry->GetVertices();
    uint32_t stray = 0;
    for (uint32_t v = 0; weights && vertices && v < geometry->GetVertexCount(); ++v) {
        for (int k = 0; k < 4; ++k) {
            // Written as a negation so that NaN weights are skipped along with zero and negative
            // ones.
            if (!(weights[v].weights[k] > 0.0f)) continue;
            const uint32_t bone = weights[v].bones[k];
            // A weight naming a bone the skin does not have moves nothing.
            if (bone >= bones) {
                ++stray;
                continue;
            }
            if (!started[bone]) {
                // The first vertex replaces the placeholder: vertices at x = 5 and x = 7 give 5 to
                // 7, where growing from the origin would give 0 to 7.
                m_bone_boxes[bone] = {vertices[v], vertices[v]};
                started[bone] = true;
            } else {
                m_bone_boxes[bone].GrowByPoint(vertices[v]);
            }
        }
    }
    delete[] started;
    // One message with the total, since a bad skin can hold a stray weight at nearly every vertex.
    if (stray)
        *g_log << "[*] "
               << "Geometry '" << geometry->GetName() << "' has " << stray
               << " skin weight(s) naming a bone past its " << bones << " bone(s); ignored.\n";
    return true;
}

// Works only after SetupSkinning, because the index is checked against the bone count set there. A
// null item leaves the bone without a driver.
bool nObject::SetBone(uint32_t index, nItem* item) {
    if (index >= m_bone_count) return false;
    m_bone_items[index] = item;
    if (item) item->SetFlags(item->GetFlags() | kFlagBoneDriver);
    return true;
}

// Looks through all slots because one item may drive several bones. The next UpdateSkinning gives
// those bones the identity matrix.
void nObject::ReleaseBoneDriver(const nItem* driver) {
    for (uint32_t i = 0; i < m_bone_count; ++i)
        if (m_bone_items[i] == driver) m_bone_items[i] = nullptr;
}

void nObject::UpdateSkinning() {
    if (!m_bone_count) return;
    const nGeometry* geometry = m_geometry.Get();
    // The skin the arrays were built for may have been dropped since.
    const nMatrix4* binds = geometry && geometry->GetBoneCount() == m_bone_count
                                ? geometry->GetBoneBinds()
                                : nullptr;
    const nMatrix4& inverse = GetInverseWorldMatrix();
    for (uint32_t i = 0; i < m_bone_count; ++i) {
        nItem* driver = m_bone_items[i];
        // Applied from the right: bind matrix, driver's world matrix, then the inverse of this
        // object's world matrix, which brings the result back to local space. With the object at x
        // = 10, the driver at x = 12 and a bind offset of -2, the sum is -2 + 12 - 10 = 0, so the
        // rest pose moves nothing.
        m_skinning[i] = driver && binds ? inverse.Mul(driver->GetWorldMatrix().Mul(binds[i]))
                                        : nMatrix4::Identity;
    }
}

nMatrix4 nObject::GetSkinningMatrix(uint32_t index) const {
    return index < m_bone_count ? m_skinning[index] : nMatrix4::Identity;
}

nMatrix4 nObject::GetBoneBindMatrix(uint32_t index) const {
    const nGeometry* geometry = m_geometry.Get();
    // The index is checked against the geometry as well as the arrays, since the skin can have
    // changed since they were built.
    if (index >= m_bone_count || !geometry || index >= geometry->GetBoneCount() ||
        !geometry->GetBoneBinds())
        return nMatrix4::Identity;
    return geometry->GetBoneBinds()[index];
}

bool nObject::GetBoneBox(uint32_t index, nOrientedBox* out) const {
    if (index >= m_bone_count || !out) return false;
    *out = nOrientedBox::FromMinMax(m_bone_boxes[index]);
    // The stored box encloses the unposed vertices; the current skinning matrix moves it to where
    // the bone is now, still in the object's local space.
    out->Transform(m_skinning[index]);
    return true;
}

void nObject::GetWorldMinMax(nMinMax* out) {
    if (!out) return;
    const nGeometry* geometry = m_geometry.Get();
    if (!geometry) {
        nItem::GetWorldMinMax(out);
        return;
    }
    // With a geometry, neither the plain bounds nor the bone boxes have the object's world matrix
    // applied. CollectPrimitives therefore passes that matrix to the frustum test beside the box.
    if (!m_bone_count) {
        *out = geometry->GetBounds();
        return;
    }
    for (uint32_t i = 0; i < m_bone_count; ++i) {
        nOrientedBox box;
        GetBoneBox(i, &box);
        nMinMax aligned;
        box.GetMinMax(&aligned);
        if (i == 0)
            *out = aligned;
        else
            out->GrowByMinMax(aligned);
    }
}

void nObject::SetGeometry(nGeometry* geometry, bool setup_skinning) {
    // Setting the same geometry again keeps the arrays and the assigned drivers, even when setup
    // is requested.
    if (geometry == m_geometry.Get()) return;
    // The arrays are sized for the old geometry's bones. Driver assignments go with them, so
    // SetBone has to be called again.
    FreeSkinning();
    m_geometry = geometry;
    if (setup_skinning) SetupSkinning();
}

// --- Draw primitives ----------------------------------------------------------------------

void nObject::CollectPrimitives(nItem* view_item, nPrimitiveList* out, int pass) {
    nGeometry* geometry = m_geometry.Get();
    if (!geometry || !view_item || !out) return;
    if (GetFlags() & kFlagInvisible) return;
    const nMatrix4& view = view_item->GetWorldMatrix();
    const nVector view_position = view_item->GetWorldPosition();
    // Pass 0 chooses by distance and pass 1 takes the shadow proxy; another pass value draws the
    // geometry itself.
    if (pass == 0) {
        const float d2 = VectorDist2(GetWorldPosition(), view_position);
        const float lod = geometry->GetLodDistance();
        // Compares squares to avoid a root. At exactly the limit, such as distance 10 with a limit
        // of 10, 100 < 100 is false and the proxy is used.
        if (!(d2 < lod * lod)) {
            if (geometry->GetProxyFlags() & nGeometry::kProxyLodNull) return;
            if (nGeometry* proxy = geometry->GetLodProxy()) geometry = proxy;
        }
    } else if (pass == 1) {
        if (geometry->GetProxyFlags() & nGeometry::kProxyShadowNull) return;
        if (nGeometry* proxy = geometry->GetShadowProxy()) geometry = proxy;
    }
    // Tested after the swap, so it is the chosen proxy's hidden state that counts.
    if (geometry->IsHidden()) return;

    nVantor* engine = GetEngine();
    nTimer* timer = engine ? &engine->GetCullingTimer() : nullptr;
    // From here on, each way out has to stop the timer, including the early return when the object
    // is culled.
    if (timer) timer->Start();
    const nMatrix4& world = GetWorldMatrix();
    // A view item that is no camera has no volume to cull against.
    nCamera* camera = AsCamera(view_item);
    const nFrustum* frustum = camera ? &camera->GetFrustum() : nullptr;
    nMinMax box;
    GetWorldMinMax(&box);
    if (frustum && frustum->TestMinMax(box, &world) == CullOutside) {
        if (timer) timer->Stop();
        return;
    }
    const nVector axis = view.GetRow(2);
    const auto emit = [&](nGeometry* shown) {
        auto* primitive = new (std::nothrow) nRenderablePrimitive();
        if (!primitive) return;
        primitive->kind = 0;
        primitive->item = this;
        // Signed depth of the centre along the view axis: with the axis along z, a centre at z = 7
        // seen from z = 2 gives 5. The offset from the viewer is taken in world space, hence the
        // world matrix first.
        primitive->sort_key = axis.Dot(shown->GetCentre().ApplyMatrix(world).Sub(view_position));
        primitive->data = shown;
        // The list takes the primitive only if the insertion succeeds; otherwise it is deleted
        // here.
        if (!out->InsertAfter(primitive)) delete primitive;
    };
    if (nGeometryOctree* octree = geometry->GetOctree()) {
        // Marking has to come before the walk, which returns the leaves marked visible for this
        // view. The null cursor starts it from the beginning.
        octree->MarkVisible(frustum, &world);
        nOctreeNode* cursor = nullptr;
        while (nGeometry* leaf = octree->NextVisibleLeaf(&cursor)) emit(leaf);
    } else {
        emit(geometry);
    }
    if (timer) timer->Stop();
}

// --- <Object> ------------------------------------------------------------------------------

bool nObject::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "Object", "Could not parse object. Root tag id is incorrect"))
        return false;
    // Looked up ahead of the loop because loading the geometry depends on it, wherever the tag
    // stands. Without the tag, caching is on.
    const nMetaTag* cache = docutil::FindChild(tag, "CacheGeometry");
    m_cache_geometry = cache ? cache->GetBool() : true;
    nVantor* engine = GetEngine();
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (Named(child, "CacheGeometry")) continue;
        if (Named(child, "Item")) {
            nItem::LoadFromTag(document, child);
        } else if (Named(child, "Geometry")) {
            // Geometry is loaded by name through the engine, so without one the tag is passed over
            // and the load still succeeds.
            if (engine)
                SetGeometry(engine->LoadGeometry(docutil::TextOf(child), 0, !m_cache_geometry),
                            true);
        } else if (Named(child, "Occluder")) {
            if (engine) SetOccluder(engine->LoadGeometry(docutil::TextOf(child), 0, false));
        } else {
            docutil::WarnUnknown(child, "Object");
        }
    }
    return true;
}

nMetaTag* nObject::SaveToTag(nMetaFile* document) {
    nMetaTag* tag =
        docutil::NewRoot("Object", "Could not serialize object. Failed to create root tag.");
    if (!tag) return nullptr;
    AddChild(tag, nItem::SaveToTag(document));
    // Written only when off, since loading takes a missing tag to mean on.
    if (!m_cache_geometry) AddChild(tag, nMetaTag::nMetaTagBool("CacheGeometry", false));
    const nGeometry* geometry = m_geometry.Get();
    // Only the name is saved, not the mesh, so a geometry without a name leaves no tag.
    if (geometry && !geometry->GetName().IsEmpty())
        AddChild(tag, nMetaTag::nMetaTagString("Geometry", geometry->GetName().CStr()));
    const nGeometry* occluder = m_occluder.Get();
    if (occluder && !occluder->GetName().IsEmpty())
        AddChild(tag, nMetaTag::nMetaTagString("Occluder", occluder->GetName().CStr()));
    return tag;
}

// --- nMObject --------------------------------------------------------------------------------

nMObject::nMObject(nScene* scene)
    : nMItem(scene, &m_part, kItemKindObject,
             nMItem::kTraitNoFrameUpdate | nMItem::kTraitNoPostUpdate), m_part(scene ? scene->GetEngine() : nullptr) {
    // The base class is constructed before the part and receives only its address, so the link
    // back is made here, once both exist.
    m_part.SetManagedItem(this);
}

bool nMObject::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    return kinddoc::ReadManaged(
        this, document, tag, "MObject", "Could not parse managed object. Root tag id is incorrect",
        [&](const nMetaTag* child) {
            // Returning false leaves the tag to ReadManaged; only Object is handled here.
            if (!Named(child, "Object")) return false;
            m_part.LoadFromTag(document, child);
            return true;
        });
}

nMetaTag* nMObject::SaveToTag(nMetaFile* document) {
    nMetaTag* tag = kinddoc::NewManaged(this, document, "MObject");
    if (tag) AddChild(tag, m_part.SaveToTag(document));
    return tag;
}

nMObject* nScene::AddObject(const char* name, nGeometry* geometry) {
    // The cast gives null both when creation failed and when the item is of another type, so
    // callers must check the result.
    auto* object = dynamic_cast<nMObject*>(CreateItem(kItemKindObject, name));
    if (object) object->GetObjectPart()->SetGeometry(geometry, true);
    return object;
}

template <> const char* AllocationFailure<nMObject>() { return "Scene could not allocate new object!\n"; }

nItemKindHandlers ObjectKindHandlers() {
    nItemKindHandlers handlers = KindHandlers<nMObject>();
    handlers.complete_duplicate = [](nMItem* copy) {
        nObject* part = static_cast<nMObject*>(copy)->GetObjectPart();
        // Setup runs again only for a copy whose part has caching off and holds a geometry; with
        // caching on, the geometry is left alone.
        if (!part->GetCacheGeometry() && part->GetGeometry()) part->GetGeometry()->Setup();
    };
    return handlers;
}
