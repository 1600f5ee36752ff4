// The geometry octree: a large geometry's polygons split into a binary tree
// of boxes (one split plane per node, across the longest axis at its
// middle), each leaf's polygons copied into a geometry of its own. Objects
// showing a geometry with an octree cull the tree against the view and draw
// the visible leaves instead of the whole geometry.
#pragma once

#include "foundation/bounds.h"
#include "foundation/shared.h"

#include <cstdint>

class nVantor;
class nGeometry;
class nRenderer;

class nOctreeNode {
public:
    // Visibility of the last pass.
    static constexpr int32_t kOutside = 0;
    static constexpr int32_t kInside = 1;
    static constexpr int32_t kIntersecting = 2;

    nOctreeNode(nVantor* engine, nOctreeNode* parent);
    // Frees both subtrees and releases the leaf geometry.
    virtual ~nOctreeNode();
    nOctreeNode(const nOctreeNode&) = delete;
    nOctreeNode& operator=(const nOctreeNode&) = delete;

    void FreeChildren();
    // Tests the subtree against the frustum (the boxes transformed by
    // matrix): a node whose parent is inside is inside untested; below a
    // node found outside nothing is tested. Without a frustum every node is
    // inside.
    void MarkVisible(const nFrustum* frustum, const nMatrix4* matrix);
    // The next leaf geometry of the last pass's visible leaves, depth
    // first, left before right; start with a null cursor, stop at null.
    nGeometry* NextVisibleLeaf(nOctreeNode** cursor);
    // The node a point descends to along the split planes.
    nOctreeNode* FindLeaf(const nVector& point);
    // The box of every leaf below this node, in one of four colours.
    void DebugDraw(nRenderer* renderer, const nMatrix4* matrix);

    nVantor* GetEngine() const { return m_engine; }
    bool IsLeaf() const { return !m_left && !m_right; }
    nOctreeNode* GetParent() const { return m_parent; }
    nOctreeNode* GetLeft() const { return m_left; }
    nOctreeNode* GetRight() const { return m_right; }
    nGeometry* GetLeafGeometry() const { return m_leaf.Get(); }
    const nMinMax& GetBounds() const { return m_bounds; }
    int32_t GetVisibility() const { return m_visibility; }
    int32_t GetSplitAxis() const { return m_split_axis; }
    float GetSplitPosition() const { return m_split_position; }

private:
    friend struct nOctreeBuilder;

    // The node after node in depth-first order below this one, not
    // entering the children of a node found outside.
    nOctreeNode* Following(nOctreeNode* node) const;

    nVantor* m_engine;
    int32_t m_visibility = kOutside;
    nMinMax m_bounds;
    nOctreeNode* m_parent;
    nOctreeNode* m_left = nullptr;
    nOctreeNode* m_right = nullptr;
    nSharedPtr<nGeometry> m_leaf;
    int32_t m_split_axis = 0;
    float m_split_position = 0.0f;
};

// The root, which the geometry owns.
class nGeometryOctree : public nOctreeNode {
public:
    explicit nGeometryOctree(nVantor* engine) : nOctreeNode(engine, nullptr) {}
};

// Splits the geometry into leaves of at most 2 x max(batch, 512) polygons
// (unless 48 levels of splits run out) and gives it the tree. The geometry
// keeps its own data: collision shapes, ray queries and merging read it
// after the build. False when the geometry's polygons name vertices it does
// not have or memory runs out.
bool BuildOctree(nGeometry* geometry, int32_t batch);
// Sets up every leaf geometry of the geometry's octree for the renderer.
void SetupOctreeLeaves(nGeometry* geometry);
// The leaves made and the polygons they took by the last build.
void GetOctreeBuildSummary(int32_t* leaves, int32_t* polygons);
