// The hierarchy over the visible objects of a scene: each object's world box
// is a volume; a ray reaching an object is turned into the object's own
// space and tested against its geometry's polygon tree. Skinned objects are
// posed into copies of their geometries first. The offline raytracer keeps
// two of these: one over the objects' geometries, one over their shadow
// geometries.
#pragma once

#include "foundation/shared.h"
#include "scene/bih.h"
#include "scene/scene.h"

#include <cstdint>

class nSceneBIH : public nBIH, private nSceneListener {
public:
    nSceneBIH();
    ~nSceneBIH() override;

    using nBIH::Build;
    // The active, visible objects with a geometry that has materials and
    // polygons (in shadow mode their shadow geometries, without those that
    // cast none); false for a scene without any or when memory runs out.
    bool Build(nScene* scene, bool shadow_mode);
    void TestLeafItem(const nBIHNode& leaf, float entry, float exit,
                      nBIHRayQuery* query) override;
    // Also lets the posed geometries and the items go.
    void Free() override;

    // Counts the ray, then walks it (triangle tests start at 0).
    void RayQuery(nBIHRayQuery* query, const nVector& origin, const nVector& direction,
                  float maximum);
    void ResetRayCount() { m_ray_count = 0; }
    uint32_t GetRayCount() const { return m_ray_count; }

    uint32_t GetItemCount() const { return m_item_count; }
    nItem* GetItem(uint32_t index) const {
        return index < m_item_count ? m_items[index].item : nullptr;
    }
    nGeometry* GetItemGeometry(uint32_t index) const {
        return index < m_item_count ? m_items[index].geometry.Get() : nullptr;
    }
    // How many of the geometries are posed copies of skins.
    uint32_t GetPosedGeometryCount() const;

private:
    struct Entry {
        // Null once the scene deleted the item: a tree may outlive what it
        // was built over until it is built again.
        nItem* item = nullptr;
        nSharedPtr<nGeometry> geometry;
        bool posed = false;
    };
    int OnSceneEvent(int event, void* data) override;
    // A copy of the object's geometry in the pose its bones give it; null
    // when it cannot be made.
    nGeometry* Pose(nMItem* object, nGeometry* geometry);

    nWeakPtr<nScene> m_scene;
    uint32_t m_item_count = 0;
    Entry* m_items = nullptr;
    uint32_t m_ray_count = 0;
};
