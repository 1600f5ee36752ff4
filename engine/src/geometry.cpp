// Geometry life cycle: allocation of the arrays, the keep mask, material
// lookup, bounds and the set-up for the renderer.
#include "engine/geometry.h"

#include "engine/material.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/system.h"

#include <cstring>
#include <new>

namespace {

nGeometryLoader g_geometry_loader = nullptr;

template <class T> void FreeArray(T*& array) {
    delete[] array;
    array = nullptr;
}

// A zeroed array of n plain records; null when n is 0 or memory runs out.
template <class T> T* NewZeroed(uint64_t n) {
    if (n == 0 || n > UINT32_MAX) return nullptr;
    T* array = new (std::nothrow) T[n];
    if (array) std::memset(static_cast<void*>(array), 0, sizeof(T) * n);
    return array;
}

} // namespace

void SetGeometryLoader(nGeometryLoader loader) { g_geometry_loader = loader; }
nGeometryLoader GetGeometryLoader() { return g_geometry_loader; }

nGeometry::nGeometry(nVantor* engine) : m_engine(engine) {
    m_bounds.min = nVector(0.0f, 0.0f, 0.0f, 1.0f);
    m_bounds.max = nVector(0.0f, 0.0f, 0.0f, 1.0f);
}

nGeometry::~nGeometry() {
    nCoreEventRecord record;
    record.geometry = reinterpret_cast<uintptr_t>(this);
    if (m_engine) m_engine->NotifyCoreListeners(kCoreEventFreeBegin, &record);
    FreeAll();
    if (m_engine) m_engine->NotifyCoreListeners(kCoreEventFreeEnd, &record);
    m_lod_proxy.Release();
    m_shadow_proxy.Release();
    m_name.Clear();
}

// ---------------------------------------------------------------------------
// Freeing

void nGeometry::FreeSkin() {
    m_bone_count = 0;
    FreeArray(m_bone_names);
    FreeArray(m_bone_binds);
    FreeArray(m_skin_weights);
}

void nGeometry::FreeAll() {
    FreeSkin();
    m_keep_mask = 0;
    FreeData();
}

void nGeometry::FreeMaterials() {
    FreeArray(m_materials);
    m_material_count = 0;
}

void nGeometry::FreeMesh() {
    FreeArray(m_vertices);
    m_vertex_count = 0;
    FreeArray(m_vertex_normals);
    FreeArray(m_vertex_tangents);
    FreeArray(m_polygon_normals);
    FreeArray(m_polygon_tangents);
    FreeArray(m_polygons);
    m_polygon_count = 0;
    FreeArray(m_bindings);
    m_binding_count = 0;
    FreeArray(m_polygon_offsets);
    FreeBIH();
}

void nGeometry::FreeUVAndColours() {
    FreeArray(m_colours);
    for (int set = 0; set < kUVMapCount; ++set) FreeArray(m_uv_sets[set]);
    m_uv_set_count = 0;
}

void nGeometry::FreeProxies() {
    m_lod_proxy.Release();
    m_shadow_proxy.Release();
    m_lod_distance = kDefaultLodDistance;
    m_proxy_flags &= ~(kProxyLodNull | kProxyShadowNull);
}

void nGeometry::FreeOctree() {
    if (m_octree && m_octree_destroy) m_octree_destroy(m_octree);
    m_octree = nullptr;
    m_octree_destroy = nullptr;
    m_octree_setup = nullptr;
}

void nGeometry::FreeBIH() {
    if (m_bih && m_bih_destroy) m_bih_destroy(m_bih);
    m_bih = nullptr;
    m_bih_destroy = nullptr;
}

void nGeometry::FreeHomogeneousVertexTable() { FreeArray(m_homogeneous); }

void nGeometry::FreeTopologyTables() {
    FreeArray(m_vertex_polygons);
    FreeArray(m_vertex_polygon_pool);
    FreeArray(m_vertex_vertices);
    FreeArray(m_vertex_vertex_pool);
    FreeHomogeneousVertexTable();
    FreeArray(m_polygon_offsets);
}

void nGeometry::FreeData() {
    // The renderer may still look at the arrays while it lets go of its data.
    if (!(m_keep_mask & kKeepRendererData)) {
        nRenderer* renderer = m_engine ? m_engine->GetRenderer() : nullptr;
        if (renderer) renderer->FreeGeometry(this);
        m_setup = false;
    }
    if (!(m_keep_mask & kKeepMaterials)) {
        FreeMaterials();
        m_far_distance = -1.0f;
    }
    if (!(m_keep_mask & kKeepMesh)) FreeMesh();
    if (!(m_keep_mask & kKeepTopology)) FreeTopologyTables();
    if (!(m_keep_mask & kKeepOctree)) FreeOctree();
    if (!(m_keep_mask & kKeepProxies)) FreeProxies();
    if (!(m_keep_mask & kKeepUVAndColours)) FreeUVAndColours();
}

void nGeometry::SetBIH(nGeometryBIH* bih, void (*destroy)(nGeometryBIH*)) {
    FreeBIH();
    m_bih = bih;
    m_bih_destroy = destroy;
}

void nGeometry::SetOctree(nGeometryOctree* octree, void (*destroy)(nGeometryOctree*),
                          void (*setup)(nGeometryOctree*)) {
    FreeOctree();
    m_octree = octree;
    m_octree_destroy = destroy;
    m_octree_setup = setup;
}

// ---------------------------------------------------------------------------
// Allocation

// The tables derived from the vertices, the polygons or the bindings are
// sized by the counts they were built with; once a count changes they are
// rebuilt on demand instead of being read past their ends.
void nGeometry::FreeVertexTables() {
    FreeTopologyTables();
    FreeArray(m_skin_weights);
    FreeBIH();
}

void nGeometry::FreePolygonTables() {
    FreeVertexTables();
    FreeArray(m_polygon_normals);
    FreeArray(m_polygon_tangents);
    FreeArray(m_vertex_normals);
    FreeArray(m_vertex_tangents);
    FreeUVAndColours();
    FreeArray(m_bindings);
}

bool nGeometry::AllocateVertices(uint32_t count) {
    FreeArray(m_vertices);
    m_vertex_count = 0;
    FreeVertexTables();
    if (count == 0) return false;
    m_vertices = new (std::nothrow) nVector[count];
    if (!m_vertices) return false;
    m_vertex_count = count;
    return true;
}

bool nGeometry::AllocatePolygons(uint32_t count) {
    FreeArray(m_polygons);
    m_polygon_count = 0;
    m_binding_count = 0;
    FreePolygonTables();
    if (count == 0) return false;
    m_polygons = new (std::nothrow) nPolygon[count];
    if (!m_polygons) return false;
    m_polygon_count = count;
    return true;
}

void nGeometry::UpdateBindingCount() {
    uint32_t total = 0;
    for (uint32_t i = 0; i < m_polygon_count; ++i)
        if (m_polygons[i].corner_count > 0)
            total += static_cast<uint32_t>(m_polygons[i].corner_count);
    m_binding_count = total;
}

bool nGeometry::AllocateBindings() {
    UpdateBindingCount();
    FreeArray(m_bindings);
    if (m_binding_count == 0) return false;
    m_bindings = NewZeroed<int32_t>(m_binding_count);
    if (!m_bindings) {
        for (uint32_t i = 0; i < m_polygon_count; ++i) m_polygons[i].bindings = nullptr;
        return false;
    }
    int32_t* next = m_bindings;
    for (uint32_t i = 0; i < m_polygon_count; ++i) {
        m_polygons[i].bindings = next;
        if (m_polygons[i].corner_count > 0) next += m_polygons[i].corner_count;
    }
    return true;
}

void nGeometry::BuildPolygonBindingOffsets() {
    if (m_polygon_offsets || m_polygon_count == 0) return;
    m_polygon_offsets = new (std::nothrow) int32_t[m_polygon_count];
    if (!m_polygon_offsets) return;
    int32_t sum = 0;
    for (uint32_t i = 0; i < m_polygon_count; ++i) {
        m_polygon_offsets[i] = sum;
        if (m_polygons[i].corner_count > 0) sum += m_polygons[i].corner_count;
    }
}

int32_t nGeometry::GetPolygonFirstBinding(uint32_t polygon) const {
    if (polygon >= m_polygon_count) return -1;
    if (m_polygon_offsets) return m_polygon_offsets[polygon];
    if (m_bindings && m_polygons[polygon].bindings)
        return static_cast<int32_t>(m_polygons[polygon].bindings - m_bindings);
    int32_t sum = 0;
    for (uint32_t i = 0; i < polygon; ++i)
        if (m_polygons[i].corner_count > 0) sum += m_polygons[i].corner_count;
    return sum;
}

bool nGeometry::ValidateBindings() const {
    uint64_t total = 0;
    for (uint32_t i = 0; i < m_polygon_count; ++i) {
        if (m_polygons[i].corner_count < 0) return false;
        total += static_cast<uint32_t>(m_polygons[i].corner_count);
    }
    if (total != m_binding_count) return false;
    if (m_binding_count && !m_bindings) return false;
    for (uint32_t b = 0; b < m_binding_count; ++b)
        if (m_bindings[b] < 0 || static_cast<uint32_t>(m_bindings[b]) >= m_vertex_count)
            return false;
    return true;
}

bool nGeometry::AllocateSkin(uint32_t bones) {
    FreeArray(m_bone_names);
    FreeArray(m_bone_binds);
    m_bone_count = 0;
    if (bones == 0) return false;
    m_bone_names = new (std::nothrow) nString[bones];
    if (!m_bone_names) return false;
    m_bone_binds = new (std::nothrow) nMatrix4[bones];
    if (!m_bone_binds) {
        FreeArray(m_bone_names);
        return false;
    }
    m_bone_count = bones;
    return true;
}

bool nGeometry::AllocateSkinWeights() {
    FreeArray(m_skin_weights);
    m_skin_weights = NewZeroed<nSkinWeight>(m_vertex_count);
    return m_skin_weights != nullptr;
}

bool nGeometry::AllocateVertexNormals() {
    FreeArray(m_vertex_normals);
    m_vertex_normals = NewZeroed<nVector>(m_binding_count);
    return m_vertex_normals != nullptr;
}

bool nGeometry::AllocateColours() {
    FreeArray(m_colours);
    m_colours = NewZeroed<nVector>(m_binding_count);
    return m_colours != nullptr;
}

bool nGeometry::AllocateUVSet(int set) {
    if (set < 0 || set >= kUVMapCount) return false;
    FreeArray(m_uv_sets[set]);
    m_uv_sets[set] = NewZeroed<float>(uint64_t{m_binding_count} * 2);
    return m_uv_sets[set] != nullptr;
}

void nGeometry::FreeUVSet(int set) {
    if (set >= 0 && set < kUVMapCount) FreeArray(m_uv_sets[set]);
}

bool nGeometry::AllocatePolygonNormals() {
    FreeArray(m_polygon_normals);
    m_polygon_normals = NewZeroed<nVector>(m_polygon_count);
    return m_polygon_normals != nullptr;
}

bool nGeometry::AllocateVertexTangents() {
    FreeArray(m_vertex_tangents);
    m_vertex_tangents = NewZeroed<nVector>(uint64_t{m_binding_count} * 2);
    return m_vertex_tangents != nullptr;
}

// ---------------------------------------------------------------------------
// Materials

void nGeometry::SetMaterial(uint32_t index, nMaterial* material) {
    if (index < m_material_count) m_materials[index] = material;
}

bool nGeometry::AllocateMaterials(uint32_t count, bool create) {
    FreeMaterials();
    if (count == 0) {
        *g_log << "[*] "
               << "No materials allocated for geometry '" << m_name << "'.\n";
        return true;
    }
    m_materials = new (std::nothrow) nSharedPtr<nMaterial>[count];
    if (!m_materials) {
        *g_log << "[!] "
               << "Could not allocate material array for geometry '" << m_name << "'.\n";
        return false;
    }
    if (create)
        for (uint32_t i = 0; i < count; ++i)
            m_materials[i] = new (std::nothrow) nMaterial(m_engine);
    m_material_count = count;
    return true;
}

uint32_t nGeometry::FindMaterialIndex(const char* name) const {
    if (!m_materials || !name) return 0;
    const uint32_t hash = HashString(name);
    for (uint32_t i = 0; i < m_material_count; ++i) {
        const nMaterial* material = m_materials[i].Get();
        if (material && material->GetName().EqualsCStrHashed(name, hash)) return i;
    }
    return 0;
}

nMaterial* nGeometry::GetMaterial(const char* name) const {
    return GetMaterialFromIndex(FindMaterialIndex(name));
}

nMaterial* nGeometry::GetMaterialFromIndex(uint32_t index) const {
    if (!m_materials || m_material_count == 0) return nullptr;
    if (index >= m_material_count) index = 0;
    return m_materials[index].Get();
}

void nGeometry::UpdateMaterialFlags() {
    m_render_word = 0;
    bool smooth = false;
    for (uint32_t i = 0; m_materials && i < m_material_count; ++i) {
        const nMaterial* material = m_materials[i].Get();
        if (!material) continue;
        const uint32_t flags = material->GetFlags();
        m_material_flags |= flags;
        if (flags & kMaterialSoftBody) m_static = 0;
        if ((flags & kMaterialSmoothing) && !(flags & kMaterialShadeless)) smooth = true;
        if (flags & kMaterialNormalMapTangent) m_render_word |= kRenderTangents;
    }
    if ((m_material_flags & kMaterialForceVertexNormal) || smooth) m_render_word |= kRenderLit;
}

void nGeometry::SetupMaterials() {
    if (!m_materials) return;
    const bool skinned = m_skin_weights != nullptr;
    for (uint32_t i = 0; i < m_material_count; ++i) {
        nMaterial* material = m_materials[i].Get();
        if (material && skinned) material->AddFlags(kMaterialSkinned);
    }
    for (uint32_t i = 0; i < m_material_count; ++i)
        if (nMaterial* material = m_materials[i].Get()) material->Setup();
}

// ---------------------------------------------------------------------------
// Bounds and set-up

nMinMax* nGeometry::GetMinMax(nMinMax* out, const nMatrix4* matrix) const {
    if (!out) return out;
    if (m_vertices && m_vertex_count) {
        nVector first = matrix ? m_vertices[0].ApplyMatrix(*matrix) : m_vertices[0];
        first.w = 1.0f;
        // Grown in a local box: through out, which might point into the
        // vertices for all the compiler knows, every point would be stored
        // and read back.
        nMinMax box(first, first);
        if (matrix) {
            for (uint32_t i = 1; i < m_vertex_count; ++i)
                box.GrowByPoint(m_vertices[i].ApplyMatrix(*matrix));
        } else {
            for (uint32_t i = 1; i < m_vertex_count; ++i) box.GrowByPoint(m_vertices[i]);
        }
        *out = box;
        return out;
    }
    if (!matrix) {
        *out = m_bounds;
        return out;
    }
    nOrientedBox box = nOrientedBox::FromMinMax(m_bounds);
    box.Transform(*matrix);
    box.GetMinMax(out);
    return out;
}

bool nGeometry::Setup() {
    nSubsystemScope scope(kSubsystemCore);
    if (m_engine) m_engine->GetEventInterface()->OnSetupStep("Geometry Setup");
    UpdateMaterialFlags();
    if (!HasMesh()) return false;

    nVector sum(0.0f, 0.0f, 0.0f);
    for (uint32_t i = 0; i < m_vertex_count; ++i) sum.AddInPlace(m_vertices[i]);
    m_centre = sum.Scale(1.0f / static_cast<float>(m_vertex_count));

    if (m_render_word & kRenderLit) ComputeVertexNormal(false);
    if (m_render_word & kRenderTangents) ComputeVertexTangent(false);
    SetupMaterials();
    m_keep_mask |= kKeepRendererData | kKeepProxies | kKeepMaterials;
    GetMinMax(&m_bounds);

    if (m_octree) {
        if (m_engine) m_engine->GetEventInterface()->OnSetupStep("Octree Leaf Setup");
        if (m_octree_setup) m_octree_setup(m_octree);
        m_setup = true;
        return true;
    }
    nRenderer* renderer = m_engine ? m_engine->GetRenderer() : nullptr;
    m_setup = renderer && renderer->SetupGeometry(this);
    return m_setup;
}
