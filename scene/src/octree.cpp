#include "scene/octree.h"

#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/strings.h"

#include <cstdint>
#include <memory>
#include <new>

namespace {

constexpr int32_t kDepthBudget = 48;
constexpr int32_t kMinBatch = 512;

int32_t g_last_leaves = 0;
int32_t g_last_polygons = 0;

// A polygon index list of the build.
struct PolygonList {
    std::unique_ptr<int32_t[]> data;
    int32_t count = 0;

    bool Resize(int32_t n) {
        data.reset(n > 0 ? new (std::nothrow) int32_t[size_t(n)] : nullptr);
        count = data || n == 0 ? n : 0;
        return data || n == 0;
    }
    void Free() {
        data.reset();
        count = 0;
    }
};

float Axis(const nVector& v, int32_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

int32_t Corners(const nPolygon& polygon) {
    return polygon.corner_count > 0 ? polygon.corner_count : 0;
}

void OctreeDestroy(nGeometryOctree* octree) { delete octree; }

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

void nOctreeNode::MarkVisible(const nFrustum* frustum, const nMatrix4* matrix) {
    if (!frustum || (m_parent && m_parent->m_visibility == kInside))
        m_visibility = kInside;
    else
        m_visibility = frustum->TestMinMax(m_bounds, matrix);
    if (m_visibility == kOutside) return;
    if (m_left) m_left->MarkVisible(frustum, matrix);
    if (m_right) m_right->MarkVisible(frustum, matrix);
}

nOctreeNode* nOctreeNode::Following(nOctreeNode* node) const {
    if (node->m_visibility != kOutside) {
        if (node->m_left) return node->m_left;
        if (node->m_right) return node->m_right;
    }
    while (node != this) {
        nOctreeNode* parent = node->m_parent;
        if (node == parent->m_left && parent->m_right) return parent->m_right;
        node = parent;
    }
    return nullptr;
}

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

nOctreeNode* nOctreeNode::FindLeaf(const nVector& point) {
    nOctreeNode* node = this;
    for (;;) {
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
    const int32_t* offsets;
    const int32_t* bindings;
    int32_t limit;
    int32_t leaves = 0;
    int32_t polygons_referenced = 0;
    // Source vertex to leaf vertex while a leaf is made; -1 elsewhere.
    std::unique_ptr<int32_t[]> remap;

    const nVector& Corner(int32_t polygon, int32_t corner) const {
        return vertices[bindings[offsets[polygon] + corner]];
    }

    // A box grown corner by corner, started from the first corner there is
    // (polygons without corners add nothing; no corner at all leaves the
    // point box at the origin).
    struct Box {
        nMinMax box{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
        bool started = false;

        void Grow(const nVector& v) {
            if (started) {
                box.GrowByPoint(v);
                return;
            }
            box.min = {v.x, v.y, v.z, v.w};
            box.max = box.min;
            started = true;
        }
    };

    void GrowByPolygon(Box* box, int32_t polygon) const {
        for (int32_t c = 0; c < Corners(polygons[polygon]); ++c) box->Grow(Corner(polygon, c));
    }

    bool BuildRoot(nOctreeNode* root, PolygonList& list) {
        Box box;
        for (int32_t i = 0; i < list.count; ++i) GrowByPolygon(&box, list.data[size_t(i)]);
        root->m_bounds = box.box;
        return Build(root, list, kDepthBudget);
    }

    // node's bounds are set; its polygons are in list.
    bool Build(nOctreeNode* node, PolygonList& list, int32_t budget) {
        if (budget == 0 || list.count <= limit) {
            *g_log << "Octree node depth " << (kDepthBudget - budget) << ", containing "
                   << list.count << " polygon(s).\n";
            BuildLeaf(node, list);
            return true;
        }
        const nVector extent = node->m_bounds.max.Sub(node->m_bounds.min);
        const int32_t axis = extent.x > extent.y && extent.x > extent.z   ? 0
                             : extent.y > extent.x && extent.y > extent.z ? 1
                                                                          : 2;
        const float split = (Axis(node->m_bounds.min, axis) + Axis(node->m_bounds.max, axis)) * 0.5f;
        node->m_split_axis = axis;
        node->m_split_position = split;

        // One walk of the corners sorts each polygon and grows the box of
        // the side it goes to; the lists are then filled from the marks.
        std::unique_ptr<uint8_t[]> left_side(new (std::nothrow) uint8_t[size_t(list.count)]);
        PolygonList left;
        PolygonList right;
        if (!left_side) return Failed();
        Box left_box;
        Box right_box;
        int32_t left_count = 0;
        for (int32_t i = 0; i < list.count; ++i) {
            const int32_t p = list.data[size_t(i)];
            const bool goes_left = GoesLeft(p, axis, split);
            left_side[size_t(i)] = goes_left;
            left_count += goes_left;
            GrowByPolygon(goes_left ? &left_box : &right_box, p);
        }
        if (!left.Resize(left_count) || !right.Resize(list.count - left_count)) return Failed();
        int32_t l = 0;
        int32_t r = 0;
        for (int32_t i = 0; i < list.count; ++i) {
            if (left_side[size_t(i)])
                left.data[size_t(l++)] = list.data[size_t(i)];
            else
                right.data[size_t(r++)] = list.data[size_t(i)];
        }
        left_side.reset();
        list.Free();
        return Child(node, &nOctreeNode::m_left, left, left_box.box, budget) &&
               Child(node, &nOctreeNode::m_right, right, right_box.box, budget);
    }

    static bool Failed() {
        *g_log << "[!] "
               << "Octree failed to allocate polygon list.\n";
        return false;
    }

    bool GoesLeft(int32_t polygon, int32_t axis, float split) const {
        for (int32_t c = 0; c < Corners(polygons[polygon]); ++c)
            if (Axis(Corner(polygon, c), axis) < split) return true;
        return false;
    }

    bool Child(nOctreeNode* node, nOctreeNode* nOctreeNode::*slot, PolygonList& list,
               const nMinMax& bounds, int32_t budget) {
        if (list.count == 0) return true;
        nOctreeNode* child = new (std::nothrow) nOctreeNode(node->m_engine, node);
        if (!child) return Failed();
        child->m_bounds = bounds;
        node->*slot = child;
        return Build(child, list, budget - 1);
    }

    void BuildLeaf(nOctreeNode* node, PolygonList& list) {
        nGeometry* leaf = new (std::nothrow) nGeometry(node->m_engine);
        if (!leaf || !FillLeaf(leaf, list)) {
            delete leaf;
            *g_log << "[!] "
                   << "Failed to allocate leaf geometry.\n";
            list.Free();
            return;
        }
        node->m_leaf = leaf;
        const char* source_name = source->GetName().CStr();
        leaf->SetName(nString::Format("%s (Leaf %d)", source_name ? source_name : "", leaves).CStr());
        ++leaves;
        polygons_referenced += list.count;
        list.Free();
        nMinMax bounds;
        leaf->SetBounds(*leaf->GetMinMax(&bounds));
        leaf->Setup();
    }

    // The listed polygons with their corners renumbered over the vertices
    // they use, and the source's per-polygon and per-corner data.
    bool FillLeaf(nGeometry* leaf, const PolygonList& list) {
        int32_t used = 0;
        for (int32_t i = 0; i < list.count; ++i) {
            const int32_t p = list.data[size_t(i)];
            for (int32_t c = 0; c < Corners(polygons[p]); ++c) {
                int32_t& slot = remap[size_t(bindings[offsets[p] + c])];
                if (slot < 0) slot = used++;
            }
        }
        const bool filled = CopyLeafData(leaf, list, used);
        // The table goes back to -1 for the next leaf, touching only the
        // entries this leaf used.
        for (int32_t i = 0; i < list.count; ++i) {
            const int32_t p = list.data[size_t(i)];
            for (int32_t c = 0; c < Corners(polygons[p]); ++c)
                remap[size_t(bindings[offsets[p] + c])] = -1;
        }
        return filled;
    }

    bool CopyLeafData(nGeometry* leaf, const PolygonList& list, int32_t used) {
        if (used > 0 && !leaf->AllocateVertices(uint32_t(used))) return false;
        if (list.count > 0 && !leaf->AllocatePolygons(uint32_t(list.count))) return false;
        nVector* out_vertices = leaf->GetVertices();
        nPolygon* out_polygons = leaf->GetPolygons();
        for (int32_t i = 0; i < list.count; ++i) {
            const nPolygon& polygon = polygons[list.data[size_t(i)]];
            out_polygons[i].corner_count = int16_t(Corners(polygon));
            out_polygons[i].material = polygon.material;
        }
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

        int32_t out_binding = 0;
        for (int32_t i = 0; i < list.count; ++i) {
            const int32_t p = list.data[size_t(i)];
            if (normals) leaf->GetPolygonNormals()[i] = normals[p];
            for (int32_t c = 0; c < Corners(polygons[p]); ++c, ++out_binding) {
                const int32_t in = offsets[p] + c;
                const int32_t vertex = remap[size_t(bindings[in])];
                out_vertices[vertex] = vertices[bindings[in]];
                leaf->GetBindings()[out_binding] = vertex;
                if (vertex_normals) leaf->GetVertexNormals()[out_binding] = vertex_normals[in];
                if (tangents) {
                    leaf->GetVertexTangents()[2 * out_binding] = tangents[2 * in];
                    leaf->GetVertexTangents()[2 * out_binding + 1] = tangents[2 * in + 1];
                }
                if (colours) leaf->GetColours()[out_binding] = colours[in];
                for (int32_t set = 0; set < uv_sets; ++set)
                    if (const float* uv = source->GetUVSet(set)) {
                        leaf->GetUVSet(set)[2 * out_binding] = uv[2 * in];
                        leaf->GetUVSet(set)[2 * out_binding + 1] = uv[2 * in + 1];
                    }
            }
        }
        leaf->SetRenderWord(source->GetRenderWord());
        const uint32_t materials = source->GetMaterialCount();
        if (materials > 0) {
            if (!leaf->AllocateMaterials(materials, false)) return false;
            for (uint32_t m = 0; m < materials; ++m)
                leaf->SetMaterial(m, source->GetMaterialFromIndex(m));
        }
        return true;
    }
};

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
    PolygonList list;
    const int32_t count = int32_t(geometry->GetPolygonCount());
    geometry->BuildPolygonBindingOffsets();
    nOctreeBuilder builder{geometry,
                           geometry->GetVertices(),
                           geometry->GetPolygons(),
                           geometry->GetPolygonBindingOffsets(),
                           geometry->GetBindings(),
                           2 * (batch > kMinBatch ? batch : kMinBatch),
                           0,
                           0,
                           nullptr};
    const uint32_t vertex_count = geometry->GetVertexCount();
    builder.remap.reset(new (std::nothrow) int32_t[vertex_count > 0 ? vertex_count : 1]);
    if (!list.Resize(count) || !builder.remap || (count > 0 && !builder.offsets)) {
        *g_log << "[!] "
               << "Octree failed to allocate polygon list.\n";
        delete root;
        return false;
    }
    for (int32_t i = 0; i < count; ++i) list.data[size_t(i)] = i;
    for (uint32_t v = 0; v < vertex_count; ++v) builder.remap[v] = -1;

    const bool built = builder.BuildRoot(root, list);
    g_last_leaves = builder.leaves;
    g_last_polygons = builder.polygons_referenced;
    *g_log << "Octree summary: " << builder.leaves << " leaves referencing "
           << builder.polygons_referenced << " polygon(s).\n";
    if (!built) {
        // Leaves missing from a partial tree would never be drawn.
        delete root;
        return false;
    }
    geometry->SetOctree(root, OctreeDestroy, OctreeSetup);
    geometry->SetKeepMask(geometry->GetKeepMask() | nGeometry::kKeepMaterials |
                          nGeometry::kKeepOctree | nGeometry::kKeepProxies);
    return true;
}

void SetupOctreeLeaves(nGeometry* geometry) {
    if (geometry && geometry->GetOctree()) SetupLeaves(geometry->GetOctree());
}

void GetOctreeBuildSummary(int32_t* leaves, int32_t* polygons) {
    if (leaves) *leaves = g_last_leaves;
    if (polygons) *polygons = g_last_polygons;
}
