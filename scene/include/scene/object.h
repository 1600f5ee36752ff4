// Objects: nObject, the item that shows a geometry (with an optional
// occluder and, for a skinned geometry, one driving item, skinning matrix
// and bind-space box per bone), and nMObject, the managed object of a scene
// (kind 2). The renderer asks objects for their draw primitives per pass.
#pragma once

#include "engine/renderqueue.h"
#include "foundation/bounds.h"
#include "foundation/shared.h"
#include "scene/itemkinds.h"
#include "scene/mitem.h"

#include <cstdint>

class nGeometry;
class nMetaFile;
class nMetaTag;
class nScene;

class nObject : public nItem, public nRenderable {
public:
    explicit nObject(nVantor* engine);
    // Frees the skinning state, releases the occluder and the geometry.
    ~nObject() override;

    // With a geometry, the box in the object's own coordinates: the
    // geometry's bounds, or for a skin the union of the bone boxes as the
    // bones stand. Without one, the item's box.
    void GetWorldMinMax(nMinMax* out) override;
    // Builds the per-bone arrays for the geometry's skin; false (nothing
    // kept) when memory runs out. Skin weights naming a bone past the
    // bone count are ignored, with a warning.
    virtual bool SetupSkinning();
    virtual void FreeSkinning();
    // False for an index past the bones; a driving item gets the bone flag.
    virtual bool SetBone(uint32_t index, nItem* item);

    // Nothing for an invisible object, a hidden geometry, an object outside
    // the view item's frustum; otherwise one primitive for the geometry
    // (after level-of-detail or shadow substitution), or one per visible
    // octree leaf, keyed by depth along the view.
    void CollectPrimitives(nItem* view_item, nPrimitiveList* out, int pass) override;

    // Setting the geometry it has changes nothing; another drops the skin
    // state and, with setup_skinning, builds the new one.
    void SetGeometry(nGeometry* geometry, bool setup_skinning);
    nGeometry* GetGeometry() const { return m_geometry.Get(); }
    void SetOccluder(nGeometry* geometry) { m_occluder = geometry; }
    nGeometry* GetOccluder() const { return m_occluder.Get(); }
    bool GetCacheGeometry() const { return m_cache_geometry; }
    void SetCacheGeometry(bool cache) { m_cache_geometry = cache; }

    // Recomputes every skinning matrix from the driving items.
    void UpdateSkinning();
    bool IsSkinned() const { return m_bone_count != 0; }
    uint32_t GetBoneCount() const { return m_bone_count; }
    nItem* GetBoneItem(uint32_t index) const {
        return index < m_bone_count ? m_bone_items[index] : nullptr;
    }
    // The identity past the bones.
    nMatrix4 GetSkinningMatrix(uint32_t index) const;
    nMatrix4 GetBoneBindMatrix(uint32_t index) const;
    // The bone's bind-space box moved by its skinning matrix; false past
    // the bones.
    bool GetBoneBox(uint32_t index, nOrientedBox* out) const;
    // Bones driven by driver lose it.
    void ReleaseBoneDriver(const nItem* driver);

    // <Object>.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

private:
    uint32_t m_bone_count = 0;
    nItem** m_bone_items = nullptr;
    nMatrix4* m_skinning = nullptr;
    nMinMax* m_bone_boxes = nullptr;
    nSharedPtr<nGeometry> m_geometry;
    nSharedPtr<nGeometry> m_occluder;
    bool m_cache_geometry = true;
};

class nMObject : public nMItem, public nSceneObject {
public:
    explicit nMObject(nScene* scene);

    nObject* GetObjectPart() { return &m_part; }
    void FrameUpdate() override {}
    void PostUpdate() override {}
    nRenderable* GetRenderable() override { return &m_part; }
    nSceneObject* AsSceneObject() override { return this; }

    // nSceneObject.
    nGeometry* GetGeometry() const override { return m_part.GetGeometry(); }
    void UpdateSkinning() override { m_part.UpdateSkinning(); }
    void ReleaseBoneDriver(const nItem* driver) override { m_part.ReleaseBoneDriver(driver); }

    // <MObject>.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

private:
    nManagedPart<nObject> m_part;
};
