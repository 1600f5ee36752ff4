// Geometry: the mesh resource. Vertices, polygons whose corners ("bindings")
// carry normals, colours, UV sets and tangent frames, a skin, the materials
// the polygons refer to, level-of-detail and shadow proxies, and the
// topology tables the normal and tangent computations share.
//
// Bindings are numbered polygon by polygon, corner by corner, so a polygon's
// corners are consecutive bindings starting at its first binding.
#pragma once

#include "engine/renderdata.h"
#include "foundation/bounds.h"
#include "foundation/matrix.h"
#include "foundation/metaobject.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "foundation/vector.h"

#include <cstdint>

class nVantor;
class nMaterial;
class nMetaFile;
class nMetaTag;
class nGeometryBIH;
class nGeometryOctree;

struct nPolygon {
    int16_t corner_count = 0;
    int16_t material = 0;
    // The polygon's first entry in the geometry's binding array.
    int32_t* bindings = nullptr;
};

// Per vertex: four weights, then the bones they refer to.
struct nSkinWeight {
    float weights[4];
    uint16_t bones[4];
};

// One vertex's slice of a topology table pool.
template <class T> struct nTopologySlice {
    uint16_t count = 0;
    T* items = nullptr;
};

// A neighbouring corner: polygon index and corner index.
struct nPolygonCorner {
    int32_t polygon;
    int32_t corner;
};

class nGeometry : public nSharedObject, public nMetaObject {
public:
    // Number of UV sets a geometry can hold.
    static constexpr int kUVMapCount = 3;

    // Keep-mask bits: what FreeData leaves alone.
    static constexpr uint32_t kKeepMaterials = 0x01;
    static constexpr uint32_t kKeepMesh = 0x02;
    static constexpr uint32_t kKeepTopology = 0x04;
    static constexpr uint32_t kKeepOctree = 0x08;
    static constexpr uint32_t kKeepProxies = 0x10;
    static constexpr uint32_t kKeepRendererData = 0x20;
    static constexpr uint32_t kKeepUVAndColours = 0x40;

    // Render word bits.
    static constexpr uint32_t kRenderLit = 0x01;
    static constexpr uint32_t kRenderUseNormal = 0x08;
    static constexpr uint32_t kRenderTangents = 0x10;

    // Flag word bits.
    static constexpr uint32_t kFlagHidden = 0x01;

    // Proxy flags.
    static constexpr uint32_t kProxyLodNull = 0x02;
    static constexpr uint32_t kProxyShadowNull = 0x04;

    static constexpr float kDefaultLodDistance = 100.0f;

    explicit nGeometry(nVantor* engine);
    ~nGeometry() override;
    nGeometry(const nGeometry&) = delete;
    nGeometry& operator=(const nGeometry&) = delete;

    // --- Life cycle -----------------------------------------------------------
    // Drops the skin and frees everything, renderer data included.
    void FreeAll();
    // Frees every group whose keep bit is clear.
    void FreeData();
    // Material flags, vertex normals and tangents as the materials ask, the
    // materials' set-up, bounds, then the renderer's set-up (or the octree
    // leaves'). False for a geometry without vertices or polygons, which
    // stops after the material flags, and when the renderer refuses it.
    bool Setup();
    void SetupMaterials();
    void UpdateMaterialFlags();

    // --- Allocation -------------------------------------------------------------
    // Each replaces the array in question; false (array null, count 0) when
    // memory is exhausted. What was sized by the old count goes with it:
    // new vertices drop the topology tables and the skin weights; new
    // polygons also drop the bindings and every per-polygon and per-binding
    // array (normals, tangent frames, colours, UV sets).
    bool AllocateVertices(uint32_t count);
    bool AllocatePolygons(uint32_t count);
    // Binding count = sum of the corner counts; points every polygon at its
    // first binding.
    bool AllocateBindings();
    void UpdateBindingCount();
    void BuildPolygonBindingOffsets();
    bool AllocateSkin(uint32_t bones);
    // Weight records for every vertex, zeroed.
    bool AllocateSkinWeights();
    // Per-binding arrays, zeroed; false without bindings or memory.
    bool AllocateVertexNormals();
    bool AllocateColours();
    bool AllocateUVSet(int set);
    void FreeUVSet(int set);
    bool AllocatePolygonNormals();
    // Two vectors per binding, tangent then bitangent, zeroed.
    bool AllocateVertexTangents();
    bool AllocateMaterials(uint32_t count, bool create);
    // Shares material in slot index; nothing for an index past the count.
    void SetMaterial(uint32_t index, nMaterial* material);

    // --- Queries ------------------------------------------------------------------
    // Componentwise bounds of the vertices (each transformed when a matrix is
    // given); without vertices the stored bounds.
    nMinMax* GetMinMax(nMinMax* out, const nMatrix4* matrix = nullptr) const;
    uint32_t FindMaterialIndex(const char* name) const;
    nMaterial* GetMaterial(const char* name) const;
    nMaterial* GetMaterialFromIndex(uint32_t index) const;
    // The first binding of a polygon; -1 for an index out of range.
    int32_t GetPolygonFirstBinding(uint32_t polygon) const;
    // True when every binding names an existing vertex and the corner counts
    // add up to the binding count.
    bool ValidateBindings() const;

    // --- Normals, tangent frames, topology tables ---------------------------------
    void ComputePolygonNormal(bool force);
    void ComputeVertexNormal(bool force);
    void ComputePolygonTangent();
    void ComputeVertexTangent(bool force);
    void ComputeAverageVertexNormals(nVector* out);
    void BuildVertexPolygonTable();
    void BuildVertexToVertexTable();
    // material -1 compares the corners of every material.
    void BuildHomogeneousVertexTable(int material);
    void FreeHomogeneousVertexTable();
    void FreeTopologyTables();

    // --- Documents ------------------------------------------------------------------
    bool Parse(nMetaFile* document, nMetaTag* root) override;
    nMetaTag* Serialize(nMetaFile* document) override;

    // --- Fields ---------------------------------------------------------------------
    nVantor* GetEngine() const { return m_engine; }
    const nString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name.AssignCStr(name); }

    uint32_t GetKeepMask() const { return m_keep_mask; }
    void SetKeepMask(uint32_t mask) { m_keep_mask = mask; }
    const nMinMax& GetBounds() const { return m_bounds; }
    void SetBounds(const nMinMax& bounds) { m_bounds = bounds; }

    uint32_t GetMaterialCount() const { return m_material_count; }
    nSharedPtr<nMaterial>* GetMaterials() const { return m_materials; }

    uint32_t GetRenderWord() const { return m_render_word; }
    void SetRenderWord(uint32_t word) { m_render_word = word; }
    uint32_t GetMaterialFlagUnion() const { return m_material_flags; }

    nGeometryBIH* GetBIH() const { return m_bih; }
    nGeometryOctree* GetOctree() const { return m_octree; }
    // The geometry owns what it is given; the destroyers free it.
    void SetBIH(nGeometryBIH* bih, void (*destroy)(nGeometryBIH*));
    // An octree's set-up prepares its leaf geometries for the renderer.
    void SetOctree(nGeometryOctree* octree, void (*destroy)(nGeometryOctree*),
                   void (*setup)(nGeometryOctree*));

    uint32_t GetProxyFlags() const { return m_proxy_flags; }
    void SetProxyFlags(uint32_t flags) { m_proxy_flags = flags; }
    const nVector& GetCentre() const { return m_centre; }
    float GetFarDistance() const { return m_far_distance; }
    void SetFarDistance(float distance) { m_far_distance = distance; }
    nGeometry* GetLodProxy() const { return m_lod_proxy.Get(); }
    void SetLodProxy(nGeometry* proxy) { m_lod_proxy = proxy; }
    float GetLodDistance() const { return m_lod_distance; }
    void SetLodDistance(float distance) { m_lod_distance = distance; }
    nGeometry* GetShadowProxy() const { return m_shadow_proxy.Get(); }
    void SetShadowProxy(nGeometry* proxy) { m_shadow_proxy = proxy; }

    const uint8_t* GetHomogeneousVertexTable() const { return m_homogeneous; }

    uint32_t GetVertexCount() const { return m_vertex_count; }
    nVector* GetVertices() const { return m_vertices; }
    nVector* GetVertexNormals() const { return m_vertex_normals; }
    // Two vectors per binding: tangent, then bitangent.
    nVector* GetVertexTangents() const { return m_vertex_tangents; }
    nVector* GetColours() const { return m_colours; }
    int32_t GetUVSetCount() const { return m_uv_set_count; }
    void SetUVSetCount(int32_t count) { m_uv_set_count = count; }
    // Two floats (u, v) per binding; null for a missing set.
    float* GetUVSet(int set) const {
        return set >= 0 && set < kUVMapCount ? m_uv_sets[set] : nullptr;
    }
    int32_t* GetBindings() const { return m_bindings; }
    uint32_t GetBindingCount() const { return m_binding_count; }
    const int32_t* GetPolygonBindingOffsets() const { return m_polygon_offsets; }
    uint32_t GetPolygonCount() const { return m_polygon_count; }
    nPolygon* GetPolygons() const { return m_polygons; }

    uint32_t GetBoneCount() const { return m_bone_count; }
    nString* GetBoneNames() const { return m_bone_names; }
    nMatrix4* GetBoneBinds() const { return m_bone_binds; }
    nSkinWeight* GetSkinWeights() const { return m_skin_weights; }
    void FreeSkin();

    int32_t GetStatic() const { return m_static; }
    nVector* GetPolygonNormals() const { return m_polygon_normals; }
    // Two vectors per polygon: tangent, then bitangent.
    nVector* GetPolygonTangents() const { return m_polygon_tangents; }
    const nTopologySlice<int32_t>* GetVertexPolygonTable() const { return m_vertex_polygons; }
    const nTopologySlice<nPolygonCorner>* GetVertexToVertexTable() const {
        return m_vertex_vertices;
    }

    // Owned by the renderer, which creates it in its geometry set-up and
    // releases it in its geometry release.
    nRenderData* GetRenderData() const { return m_render_data; }
    void SetRenderData(nRenderData* data) { m_render_data = data; }

    // Flag word; bit 0 keeps the geometry from being drawn.
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    bool IsHidden() const { return (m_flags & kFlagHidden) != 0; }
    // Whether the geometry is set up for drawing: Setup succeeded and the
    // renderer's data has not been released since.
    bool IsSetup() const { return m_setup; }

private:
    // Normals, tangents and topology tables need both to work on.
    bool HasMesh() const { return m_polygons && m_polygon_count && m_vertices && m_vertex_count; }
    void FreeMaterials();
    void FreeMesh();
    void FreeUVAndColours();
    void FreeProxies();
    void FreeOctree();
    void FreeBIH();
    void FreeVertexTables();
    void FreePolygonTables();
    // Document chunk readers and writers.
    friend struct nGeometryDocReader;
    friend struct nGeometryDocWriter;

    nString m_name;
    uint32_t m_keep_mask = 0;
    nMinMax m_bounds;
    uint32_t m_material_count = 0;
    nSharedPtr<nMaterial>* m_materials = nullptr;
    uint32_t m_render_word = 0;
    uint32_t m_material_flags = 0;
    nGeometryBIH* m_bih = nullptr;
    void (*m_bih_destroy)(nGeometryBIH*) = nullptr;
    nVantor* m_engine;
    uint32_t m_proxy_flags = 0;
    nVector m_centre;
    float m_far_distance = -1.0f;
    nSharedPtr<nGeometry> m_lod_proxy;
    float m_lod_distance = kDefaultLodDistance;
    nSharedPtr<nGeometry> m_shadow_proxy;
    uint8_t* m_homogeneous = nullptr;
    uint32_t m_vertex_count = 0;
    nVector* m_vertices = nullptr;
    nVector* m_vertex_normals = nullptr;
    nVector* m_vertex_tangents = nullptr;
    nVector* m_colours = nullptr;
    int32_t m_uv_set_count = 0;
    float* m_uv_sets[kUVMapCount] = {nullptr, nullptr, nullptr};
    int32_t* m_bindings = nullptr;
    uint32_t m_binding_count = 0;
    int32_t* m_polygon_offsets = nullptr;
    uint32_t m_polygon_count = 0;
    nPolygon* m_polygons = nullptr;
    uint32_t m_bone_count = 0;
    nString* m_bone_names = nullptr;
    nMatrix4* m_bone_binds = nullptr;
    nSkinWeight* m_skin_weights = nullptr;
    int32_t m_static = 1;
    nVector* m_polygon_normals = nullptr;
    nVector* m_polygon_tangents = nullptr;
    nTopologySlice<int32_t>* m_vertex_polygons = nullptr;
    int32_t* m_vertex_polygon_pool = nullptr;
    nTopologySlice<nPolygonCorner>* m_vertex_vertices = nullptr;
    nPolygonCorner* m_vertex_vertex_pool = nullptr;
    nGeometryOctree* m_octree = nullptr;
    void (*m_octree_destroy)(nGeometryOctree*) = nullptr;
    void (*m_octree_setup)(nGeometryOctree*) = nullptr;
    nRenderData* m_render_data = nullptr;
    uint32_t m_flags = 0;
    bool m_setup = false;
};

// How geometry documents load their level-of-detail and shadow proxies by
// name. The engine's resource loader installs itself here; without one the
// proxies are not loaded. The result is referenced by the geometry.
using nGeometryLoader = nGeometry* (*)(nVantor* engine, const char* name, int list, bool bypass);
void SetGeometryLoader(nGeometryLoader loader);
nGeometryLoader GetGeometryLoader();
