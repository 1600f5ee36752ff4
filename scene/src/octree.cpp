/*
 * Splits a geometry's polygons into a binary tree of smaller leaf geometries, which can then be
 * culled and drawn one by one. BuildOctree validates the source, fills a temporary builder and
 * lets it halve ranges of one shared polygon order until each range is small enough to be copied
 * into a leaf. The finished tree is handed to the geometry together with the functions that free
 * it and set it up. At draw time MarkVisible has to run first, because NextVisibleLeaf walks the
 * tree by the visibility it stored. Leaf and polygon totals of the latest build stay in file-level
 * counters.
 */
#include "scene/octree.h"

#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/strings.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace {

// Halving alone need not end: polygons that lie on top of each other, or whose coordinates do not
// compare, all go to the same side every time. The budget stops such a chain, with the root at
// depth 0 and the deepest possible leaf at depth 48.
constexpr int32_t kDepthBudget = 48;
// Floor for the caller's batch size. The leaf limit is twice the larger of the two, so a batch of
// 100 gives 1024 polygons and a batch of 3000 gives 6000.
constexpr int32_t kMinBatch = 512;

// Both counters are zeroed once BuildOctree has a geometry to work on; a call with a null geometry
// leaves the previous totals standing.
int32_t g_last_leaves = 0;
int32_t g_last_polygons = 0;

// The polygons of one leaf, a range of the build's order.
struct PolygonRange {
    const int32_t* data;
    int32_t count;
};

float Axis(const nVector& v, int32_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Negative counts are read as 0. Measuring, renumbering and copying all take their counts from
// here, so the sizes a leaf allocates agree with the loops that fill it.
int32_t Corners(const nPolygon& polygon) {
    return polygon.corner_count > 0 ? polygon.corner_count : 0;
}

void OctreeDestroy(nGeometryOctree* octree) { delete octree; }

// Visits a node before its children and reports a setup step for every node, interior ones
// included, not just for those that hold geometry.
void SetupLeaves(nOctreeNode* node) {
    if (nGeometry* leaf = node->GetLeafGeometry()) leaf->Setup();
    if (node->GetLeft()) SetupLeaves(node->GetLeft());
    if (node->GetRight()) SetupLeaves(node->GetRight());
    if (nVantor* engine = node->GetEngine())
        engine->GetEventInterface()->OnSetupStep("Octree Leaf Setup");
}

void OctreeSetup(nGeometryOctree* octree) { SetupLeaves(octree); }

} // namespace

// ---------------------------------------------------------------------------
// Nodes

nOctreeNode::nOctreeNode(nVantor* engine, nOctreeNode* parent) : m_engine(engine), m_parent(parent) {}

// Deleting a node deletes its whole subtree through FreeChildren, so deleting the root is enough
// to drop a complete or half-built tree.
nOctreeNode::~nOctreeNode() {
    FreeChildren();
    m_leaf.Release();
}

void nOctreeNode::FreeChildren() {
    delete m_left;
    delete m_right;
    m_left = nullptr;
    m_right = nullptr;
}

// Parents must be marked before children, as the recursion does, because a child reads its
// parent's fresh result. A null frustum marks the whole tree inside.
void nOctreeNode::MarkVisible(const nFrustum* frustum, const nMatrix4* matrix) {
    // A child's polygons are a subset of its parent's, so under a parent that is wholly inside,
    // the box test can be skipped.
    if (!frustum || (m_parent && m_parent->m_visibility == kInside))
        m_visibility = kInside;
    else
        m_visibility = frustum->TestMinMax(m_bounds, matrix);
    // Nodes below an outside one keep whatever state an earlier call left. That does no harm to
    // the walk, since Following does not descend below an outside node.
    if (m_visibility == kOutside) return;
    if (m_left) m_left->MarkVisible(frustum, matrix);
    if (m_right) m_right->MarkVisible(frustum, matrix);
}

// Gives the preorder successor within the subtree of this node, which must contain the given node.
// With root R, children A and B, and A's children a and b, the walk runs R, A, a, b, B and then
// null. If A is outside, it goes from A straight to B.
nOctreeNode* nOctreeNode::Following(nOctreeNode* node) const {
    if (node->m_visibility != kOutside) {
        if (node->m_left) return node->m_left;
        if (node->m_right) return node->m_right;
    }
    // Climbs until it leaves a left child that has a right sibling. Stopping at this keeps a walk
    // begun on an inner node from escaping into the rest of the tree.
    while (node != this) {
        nOctreeNode* parent = node->m_parent;
        if (node == parent->m_left && parent->m_right) return parent->m_right;
        node = parent;
    }
    return nullptr;
}

// Call it with a cursor holding null to start, then again with the same cursor until it returns
// null. The end also resets the cursor to null, so one more call starts over from the first leaf.
// MarkVisible must not run between calls, as the walk reads the visibility it changes.
nGeometry* nOctreeNode::NextVisibleLeaf(nOctreeNode** cursor) {
    if (!cursor) return nullptr;
    nOctreeNode* node = *cursor ? Following(*cursor) : this;
    for (; node; node = Following(node)) {
        if (node->m_visibility == kOutside || !node->IsLeaf() || !node->m_leaf) continue;
        *cursor = node;
        return node->m_leaf.Get();
    }
    *cursor = nullptr;
    return nullptr;
}

// Descends by the split planes alone, without testing bounds, so a point outside the tree still
// yields a node. Where the chosen side has no child the current node is returned, which may be an
// interior one. The result is never null.
nOctreeNode* nOctreeNode::FindLeaf(const nVector& point) {
    nOctreeNode* node = this;
    for (;;) {
        // A point exactly on the split goes right, and so does a coordinate that does not compare.
        // A polygon that straddles the split is stored on the left only, so the node found for a
        // point need not hold every polygon near it.
        nOctreeNode* next = Axis(point, node->m_split_axis) < node->m_split_position
                                ? node->m_left
                                : node->m_right;
        if (!next) return node;
        node = next;
    }
}

void nOctreeNode::DebugDraw(nRenderer* renderer, const nMatrix4* matrix) {
    if (!renderer) return;
    if (IsLeaf()) {
        static const nVector kColours[4] = {
            {0.0f, 0.0f, 180.0f / 255.0f, 1.0f},
            {0.0f, 165.0f / 255.0f, 32.0f / 255.0f, 212.0f / 255.0f},
            {0.0f, 211.0f / 255.0f, 98.0f / 255.0f, 61.0f / 255.0f},
            {0.0f, 1.0f, 200.0f / 255.0f, 71.0f / 255.0f}};
        nOrientedBox box = nOrientedBox::FromMinMax(m_bounds);
        if (matrix) box.Transform(*matrix);
        // Bits 3 and 4 of the node's address pick the colour, so a leaf keeps its colour from
        // frame to frame without storing one. An address ending in hex 10 gives index 2.
        renderer->DrawOrientedBox(box, &kColours[(reinterpret_cast<uintptr_t>(this) >> 3) & 3]);
        return;
    }
    if (m_left) m_left->DebugDraw(renderer, matrix);
    if (m_right) m_right->DebugDraw(renderer, matrix);
}

// ---------------------------------------------------------------------------
// Build

struct nOctreeBuilder {
    nGeometry* source;
    const nVector* vertices;
    const nPolygon* polygons;
    // Index of each polygon's first corner in bindings. With a triangle followed by a quad the
    // offsets are 0 and 3, and corner 2 of polygon 1 is binding 5.
    const int32_t* offsets;
    const int32_t* bindings;
    // A node with this many polygons or fewer becomes a leaf.
    int32_t limit;
    int32_t leaves = 0;
    int32_t polygons_referenced = 0;
    // Source vertex to leaf vertex while a leaf is made; -1 elsewhere.
    std::unique_ptr<int32_t[]> remap;
    // The polygons of every node, each node's a range of this one array:
    // a split partitions its range in place, stably, through scratch.
    std::unique_ptr<int32_t[]> order;
    // Holds the right-hand side of one split at a time. All levels can share it because a split
    // copies it back before its children are built.
    std::unique_ptr<int32_t[]> scratch;
    // Per polygon, its corners' extent, read once: the smallest and largest
    // coordinate on each axis that compares (a NaN never does; infinities
    // stand for none).
    struct Extent {
        float low[3];
        float high[3];
    };
    std::unique_ptr<Extent[]> extents;

    const nVector& Corner(int32_t polygon, int32_t corner) const {
        return vertices[bindings[offsets[polygon] + corner]];
    }

    void MeasurePolygons(int32_t count) {
        constexpr float kInf = std::numeric_limits<float>::infinity();
        for (int32_t p = 0; p < count; ++p) {
            Extent& e = extents[size_t(p)];
            // Starting from reversed infinities lets the first comparable coordinate replace both
            // ends. A polygon without corners keeps a low of plus infinity, so it is never below a
            // split and always goes right.
            e = {{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
            for (int32_t c = 0; c < Corners(polygons[p]); ++c) {
                const nVector& v = Corner(p, c);
                const float coordinates[3] = {v.x, v.y, v.z};
                for (int a = 0; a < 3; ++a) {
                    if (coordinates[a] < e.low[a]) e.low[a] = coordinates[a];
                    if (coordinates[a] > e.high[a]) e.high[a] = coordinates[a];
                }
            }
        }
    }

    // A box grown corner by corner, started from the first corner there is
    // (polygons without corners add nothing; no corner at all leaves the
    // point box at the origin). Taking a polygon's extent at once gives the
    // box its corners one by one would: a coordinate only moves a bound it
    // compares beyond, and a NaN bound, from the starting corner, stays.
    struct Box {
        nMinMax box{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
        bool started = false;

        void Grow(const nOctreeBuilder& b, int32_t polygon) {
            // Must precede the start below: a polygon without corners has no corner 0, and its
            // offset would point at another polygon's binding or past the last one.
            if (Corners(b.polygons[polygon]) == 0) return;
            if (!started) {
                const nVector& v = b.Corner(polygon, 0);
                box.min = {v.x, v.y, v.z, v.w};
                box.max = box.min;
                started = true;
            }
            const Extent& e = b.extents[size_t(polygon)];
            float* low[3] = {&box.min.x, &box.min.y, &box.min.z};
            float* high[3] = {&box.max.x, &box.max.y, &box.max.z};
            for (int a = 0; a < 3; ++a) {
                if (e.low[a] < *low[a]) *low[a] = e.low[a];
                if (e.high[a] > *high[a]) *high[a] = e.high[a];
            }
        }
    };

    // Needs order filled and the extents measured. The root has no parent to pass bounds down, so
    // they are gathered here, from polygon corners only; vertices no polygon uses do not widen the
    // box.
    bool BuildRoot(nOctreeNode* root, int32_t count) {
        Box box;
        for (int32_t i = 0; i < count; ++i) box.Grow(*this, order[size_t(i)]);
        root->m_bounds = box.box;
        return Build(root, 0, count, kDepthBudget);
    }

    // node's bounds are set; its polygons are order[first, first + count).
    bool Build(nOctreeNode* node, int32_t first, int32_t count, int32_t budget) {
        if (budget == 0 || count <= limit) {
            *g_log << "Octree node depth " << (kDepthBudget - budget) << ", containing " << count
                   << " polygon(s).\n";
            BuildLeaf(node, first, count);
            return true;
        }
        const nVector extent = node->m_bounds.max.Sub(node->m_bounds.min);
        // The comparisons are strict, so x or y is taken only when it beats both other axes.
        // Extents of 5, 3 and 2 give axis 0, three equal extents give axis 2.
        const int32_t axis = extent.x > extent.y && extent.x > extent.z   ? 0
                             : extent.y > extent.x && extent.y > extent.z ? 1
                                                                          : 2;
        // The middle of the box, not the median polygon: bounds from -2 to 6 split at 2, however
        // unevenly the polygons are spread.
        const float split = (Axis(node->m_bounds.min, axis) + Axis(node->m_bounds.max, axis)) * 0.5f;
        node->m_split_axis = axis;
        node->m_split_position = split;

        // A polygon goes left when any corner lies below the split, that is
        // when its smallest coordinate does; the rest keep their order after
        // the left ones.
        int32_t* range = order.get() + first;
        Box left_box;
        Box right_box;
        int32_t left_count = 0;
        int32_t right_count = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t p = range[i];
            if (extents[size_t(p)].low[axis] < split) {
                // Writing into the range being read is possible because left_count never passes i.
                // If 3 and 4 of the range 7, 3, 9, 4 lie below the split, the front becomes 3, 4
                // while 7, 9 wait in scratch, giving 3, 4, 7, 9.
                range[left_count++] = p;
                left_box.Grow(*this, p);
            } else {
                scratch[size_t(right_count++)] = p;
                right_box.Grow(*this, p);
            }
        }
        // Has to happen before either child is built, since the children read their ranges from
        // order and reuse scratch.
        std::copy(scratch.get(), scratch.get() + right_count, range + left_count);
        // The left subtree is finished before the right one starts, which numbers the leaves from
        // left to right. A failure on the left skips the right.
        return Child(node, &nOctreeNode::m_left, first, left_count, left_box.box, budget) &&
               Child(node, &nOctreeNode::m_right, first + left_count, right_count, right_box.box,
                     budget);
    }

    static bool Failed() {
        *g_log << "[!] "
               << "Octree failed to allocate polygon list.\n";
        return false;
    }

    // An empty side gets no node and its slot stays null, which counts as success. FindLeaf then
    // stops at the parent.
    bool Child(nOctreeNode* node, nOctreeNode* nOctreeNode::*slot, int32_t first, int32_t count,
               const nMinMax& bounds, int32_t budget) {
        if (count == 0) return true;
        nOctreeNode* child = new (std::nothrow) nOctreeNode(node->m_engine, node);
        if (!child) return Failed();
        child->m_bounds = bounds;
        // The child is attached before it is built, so that a failure further down leaves it
        // reachable and deleting the root frees it.
        node->*slot = child;
        return Build(child, first, count, budget - 1);
    }

    void BuildLeaf(nOctreeNode* node, int32_t first, int32_t count) {
        const PolygonRange list{order.get() + first, count};
        nGeometry* leaf = new (std::nothrow) nGeometry(node->m_engine);
        if (!leaf || !FillLeaf(leaf, list)) {
            delete leaf;
            *g_log << "[!] "
                   << "Failed to allocate leaf geometry.\n";
            return;
        }
        // Up to this point nothing else refers to the leaf, which is why the failure path above
        // can delete it outright. From here the node's reference keeps it.
        node->m_leaf = leaf;
        const char* source_name = source->GetName().CStr();
        leaf->SetName(nString::Format("%s (Leaf %d)", source_name ? source_name : "", leaves).CStr());
        ++leaves;
        polygons_referenced += count;
        nMinMax bounds;
        // The bounds come from the leaf's own copied vertices, so this has to follow FillLeaf, and
        // Setup comes last, when data, name and bounds are in place.
        leaf->SetBounds(*leaf->GetMinMax(&bounds));
        leaf->Setup();
    }

    // The listed polygons with their corners renumbered over the vertices
    // they use, and the source's per-polygon and per-corner data.
    bool FillLeaf(nGeometry* leaf, const PolygonRange& list) {
        // Expects remap to hold -1 throughout. New numbers are given in order of first use:
        // bindings 7, 2, 7, 9 become 0, 1, 0, 2 and used ends at 3.
        int32_t used = 0;
        for (int32_t i = 0; i < list.count; ++i) {
            const int32_t p = list.data[i];
            for (int32_t c = 0; c < Corners(polygons[p]); ++c) {
                int32_t& slot = remap[size_t(bindings[offsets[p] + c])];
                if (slot < 0) slot = used++;
            }
        }
        // The result is kept rather than returned at once, because remap has to be reset even when
        // the copy fails.
        const bool filled = CopyLeafData(leaf, list, used);
        // The table goes back to -1 for the next leaf, touching only the
        // entries this leaf used.
        for (int32_t i = 0; i < list.count; ++i) {
            const int32_t p = list.data[i];
            for (int32_t c = 0; c < Corners(polygons[p]); ++c)
                remap[size_t(bindings[offsets[p] + c])] = -1;
        }
        return filled;
    }

    // Allocates in dependency order, then copies in one pass. A false return may leave the leaf
    // partly allocated; BuildLeaf deletes it in that case.
    bool CopyLeafData(nGeometry* leaf, const PolygonRange& list, int32_t used) {
        if (used > 0 && !leaf->AllocateVertices(uint32_t(used))) return false;
        if (list.count > 0 && !leaf->AllocatePolygons(uint32_t(list.count))) return false;
        nVector* out_vertices = leaf->GetVertices();
        nPolygon* out_polygons = leaf->GetPolygons();
        for (int32_t i = 0; i < list.count; ++i) {
            const nPolygon& polygon = polygons[list.data[i]];
            out_polygons[i].corner_count = int16_t(Corners(polygon));
            out_polygons[i].material = polygon.material;
        }
        // The binding count derives from the corner counts just written, and the per-corner arrays
        // allocated below rely on it.
        leaf->UpdateBindingCount();
        if (leaf->GetBindingCount() > 0 && !leaf->AllocateBindings()) return false;
        const nVector* normals = source->GetPolygonNormals();
        const nVector* vertex_normals = source->GetVertexNormals();
        const nVector* tangents = source->GetVertexTangents();
        const nVector* colours = source->GetColours();
        if (normals && list.count > 0 && !leaf->AllocatePolygonNormals()) return false;
        const bool per_corner = leaf->GetBindingCount() > 0;
        if (per_corner && vertex_normals && !leaf->AllocateVertexNormals()) return false;
        if (per_corner && tangents && !leaf->AllocateVertexTangents()) return false;
        if (per_corner && colours && !leaf->AllocateColours()) return false;
        const int32_t uv_sets = source->GetUVSetCount() < nGeometry::kUVMapCount
                                    ? source->GetUVSetCount()
                                    : nGeometry::kUVMapCount;
        for (int32_t set = 0; set < uv_sets; ++set)
            if (per_corner && source->GetUVSet(set) && !leaf->AllocateUVSet(set)) return false;
        leaf->SetUVSetCount(uv_sets > 0 ? uv_sets : 0);

        // The arrays are read and written through plain pointers taken once:
        // through the geometries' getters every store would make the compiler
        // read them again.
        nVector* out_normals = leaf->GetPolygonNormals();
        int32_t* out_bindings = leaf->GetBindings();
        nVector* out_vertex_normals = leaf->GetVertexNormals();
        nVector* out_tangents = leaf->GetVertexTangents();
        nVector* out_colours = leaf->GetColours();
        const float* uv_in[nGeometry::kUVMapCount] = {};
        float* uv_out[nGeometry::kUVMapCount] = {};
        // Packs the UV sets that exist to the front, so the corner loop need not test for gaps.
        // With sets 0 and 2 present there are two copies, and the second still writes to the
        // leaf's set 2.
        int32_t uv_copies = 0;
        for (int32_t set = 0; set < uv_sets; ++set)
            if (const float* uv = source->GetUVSet(set)) {
                uv_in[uv_copies] = uv;
                uv_out[uv_copies++] = leaf->GetUVSet(set);
            }
        // Runs on across polygons, so the leaf's corners lie end to end in list order, while the
        // source index jumps to wherever each polygon's corners begin.
        int32_t out_binding = 0;
        for (int32_t i = 0; i < list.count; ++i) {
            const int32_t p = list.data[i];
            if (normals) out_normals[i] = normals[p];
            const int32_t corners = Corners(polygons[p]);
            for (int32_t c = 0; c < corners; ++c, ++out_binding) {
                const int32_t in = offsets[p] + c;
                const int32_t vertex = remap[size_t(bindings[in])];
                // A vertex shared by several corners is written once per corner, each time with
                // the same value.
                out_vertices[vertex] = vertices[bindings[in]];
                out_bindings[out_binding] = vertex;
                if (vertex_normals) out_vertex_normals[out_binding] = vertex_normals[in];
                if (tangents) {
                    // There are two tangent vectors per corner: corner 5 uses elements 10 and 11.
                    // UV coordinates below are paired the same way.
                    out_tangents[2 * out_binding] = tangents[2 * in];
                    out_tangents[2 * out_binding + 1] = tangents[2 * in + 1];
                }
                if (colours) out_colours[out_binding] = colours[in];
                for (int32_t k = 0; k < uv_copies; ++k) {
                    uv_out[k][2 * out_binding] = uv_in[k][2 * in];
                    uv_out[k][2 * out_binding + 1] = uv_in[k][2 * in + 1];
                }
            }
        }
        leaf->SetRenderWord(source->GetRenderWord());
        // The whole material table is copied in the same order, even entries this leaf does not
        // use, so the material values copied into its polygons need no renumbering.
        const uint32_t materials = source->GetMaterialCount();
        if (materials > 0) {
            if (!leaf->AllocateMaterials(materials, false)) return false;
            for (uint32_t m = 0; m < materials; ++m)
                leaf->SetMaterial(m, source->GetMaterialFromIndex(m));
        }
        return true;
    }
};

// Returns true only when a complete tree has been attached. The old tree is detached before
// anything can fail, so after a failed build the geometry has none rather than an outdated one.
bool BuildOctree(nGeometry* geometry, int32_t batch) {
    if (!geometry) return false;
    nMinMax bounds;
    geometry->SetBounds(*geometry->GetMinMax(&bounds));
    geometry->SetOctree(nullptr, nullptr, nullptr);
    g_last_leaves = 0;
    g_last_polygons = 0;
    // The leaves copy corners by the vertex each binding names: a binding
    // past the vertices would be read out of bounds.
    if (!geometry->ValidateBindings()) {
        *g_log << "[!] "
               << "Octree not built for geometry '" << geometry->GetName()
               << "': its polygons name vertices it does not have.\n";
        return false;
    }
    auto* root = new (std::nothrow) nGeometryOctree(geometry->GetEngine());
    if (!root) return false;
    const int32_t count = int32_t(geometry->GetPolygonCount());
    // Must run before the builder is set up, which takes the offset pointer as it is at that
    // moment.
    geometry->BuildPolygonBindingOffsets();
    nOctreeBuilder builder{geometry,
                           geometry->GetVertices(),
                           geometry->GetPolygons(),
                           geometry->GetPolygonBindingOffsets(),
                           geometry->GetBindings(),
                           2 * (batch > kMinBatch ? batch : kMinBatch),
                           0,
                           0,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr};
    const uint32_t vertex_count = geometry->GetVertexCount();
    const size_t slots = count > 0 ? size_t(count) : 1;
    builder.remap.reset(new (std::nothrow) int32_t[vertex_count > 0 ? vertex_count : 1]);
    builder.order.reset(new (std::nothrow) int32_t[slots]);
    builder.scratch.reset(new (std::nothrow) int32_t[slots]);
    builder.extents.reset(new (std::nothrow) nOctreeBuilder::Extent[slots]);
    // Missing offsets count as a failure only when there are polygons to look up; an empty
    // geometry goes on and gets a single empty leaf at the root.
    if (!builder.remap || !builder.order || !builder.scratch || !builder.extents ||
        (count > 0 && !builder.offsets)) {
        *g_log << "[!] "
               << "Octree failed to allocate polygon list.\n";
        delete root;
        return false;
    }
    // The build starts from the source order, and since every split is stable, polygons within a
    // leaf keep their relative order from the source.
    for (int32_t i = 0; i < count; ++i) builder.order[size_t(i)] = i;
    for (uint32_t v = 0; v < vertex_count; ++v) builder.remap[v] = -1;
    builder.MeasurePolygons(count);

    const bool built = builder.BuildRoot(root, count);
    // Recorded before the result is checked, so the summary also tells how far a failed build
    // came.
    g_last_leaves = builder.leaves;
    g_last_polygons = builder.polygons_referenced;
    *g_log << "Octree summary: " << builder.leaves << " leaves referencing "
           << builder.polygons_referenced << " polygon(s).\n";
    if (!built) {
        // Leaves missing from a partial tree would never be drawn.
        delete root;
        return false;
    }
    // The geometry now holds the tree and receives the functions to free it and set it up, so the
    // root must not be deleted here any more.
    geometry->SetOctree(root, OctreeDestroy, OctreeSetup);
    geometry->SetKeepMask(geometry->GetKeepMask() | nGeometry::kKeepMaterials |
                          nGeometry::kKeepOctree | nGeometry::kKeepProxies);
    return true;
}

// Does nothing for a null geometry or one without a tree.
void SetupOctreeLeaves(nGeometry* geometry) {
    if (geometry && geometry->GetOctree()) SetupLeaves(geometry->GetOctree());
}

// Either pointer may be null when only the other total is wanted.
void GetOctreeBuildSummary(int32_t* leaves, int32_t* polygons) {
    if (leaves) *leaves = g_last_leaves;
    if (polygons) *polygons = g_last_polygons;
}
