// Conversion of a geometry into batches of indexed triangles for the
// renderer's vertex and index buffers.
#include "engine/trianglelist.h"

#include "engine/geometry.h"
#include "engine/material.h"
#include "foundation/clock.h"
#include "foundation/log.h"

#include <cstring>
#include <new>

namespace {

// Corners of one polygon whose vertex numbers are remembered for its fan.
constexpr int kMaxFanCorners = 256;
// A batch takes no further polygon once it holds this many bones, leaving
// room for the bones of one more polygon's corners.
constexpr uint32_t kBoneSoftLimit = 28;

template <class T> T* NewZeroed(uint64_t n) {
    if (n == 0) return nullptr;
    T* array = new (std::nothrow) T[n];
    if (array) std::memset(static_cast<void*>(array), 0, sizeof(T) * n);
    return array;
}

// Only the first corners of a polygon take part in its fan; the corners past
// them are neither triangles nor vertices of a batch. Counting them would let
// a few huge polygons push a batch's vertex numbers past 16 bits.
int FanCorners(int corners) { return corners < kMaxFanCorners ? corners : kMaxFanCorners; }
uint32_t FanTriangles(int corners) { return static_cast<uint32_t>(FanCorners(corners) - 2); }

class Converter {
public:
    Converter(nGeometry* geometry, uint32_t budget) : g(*geometry), budget(budget) {}

    nGeometry& g;
    uint32_t budget;
    int32_t* remap = nullptr;
    const uint8_t* homogeneous = nullptr;
    bool fan_overflow = false;
    uint32_t oversized = 0;

    // Whether polygon i takes part in the batches of material m. Polygons
    // whose fan alone reaches the budget can never fit a batch and are left
    // out, as are polygons naming vertices the geometry does not have.
    bool Accepts(uint32_t i, uint32_t m) const {
        const nPolygon& polygon = g.GetPolygons()[i];
        if (polygon.corner_count <= 2 || polygon.material != static_cast<int32_t>(m)) return false;
        if (!polygon.bindings) return false;
        if (FanTriangles(polygon.corner_count) >= budget) return false;
        for (int k = 0; k < polygon.corner_count; ++k) {
            const int32_t v = polygon.bindings[k];
            if (v < 0 || static_cast<uint32_t>(v) >= g.GetVertexCount()) return false;
        }
        return true;
    }
    bool Oversized(uint32_t i, uint32_t m) const {
        const nPolygon& polygon = g.GetPolygons()[i];
        return polygon.corner_count > 2 && polygon.material == static_cast<int32_t>(m) &&
               FanTriangles(polygon.corner_count) >= budget;
    }
    bool IsHomogeneous(int32_t v) const { return homogeneous && homogeneous[v]; }

    void ClearRemap() {
        for (uint32_t v = 0; v < g.GetVertexCount(); ++v) remap[v] = -1;
    }

    struct Sizing {
        uint32_t end = 0;
        uint32_t vertices = 0;
        uint32_t triangles = 0;
        uint32_t bone_count = 0;
        int16_t bones[nTrilist::kMaxBones] = {};
    };

    void AddBone(Sizing& s, uint16_t bone) const {
        for (uint32_t b = 0; b < s.bone_count; ++b)
            if (s.bones[b] == static_cast<int16_t>(bone)) return;
        if (s.bone_count >= nTrilist::kMaxBones) {
            *g_log << "[!] "
                   << "Bone array safeguard exceeded!\n";
            return;
        }
        s.bones[s.bone_count++] = static_cast<int16_t>(bone);
    }

    Sizing Size(uint32_t start, uint32_t m) {
        Sizing s;
        ClearRemap();
        const nSkinWeight* weights = g.GetSkinWeights();
        uint32_t i = start;
        for (; i < g.GetPolygonCount(); ++i) {
            if (!Accepts(i, m)) continue;
            const nPolygon& polygon = g.GetPolygons()[i];
            const uint32_t triangles = FanTriangles(polygon.corner_count);
            if (s.triangles + triangles >= budget || s.bone_count >= kBoneSoftLimit) break;
            const int corners = FanCorners(polygon.corner_count);
            for (int k = 0; k < corners; ++k) {
                const int32_t v = polygon.bindings[k];
                if (weights)
                    for (int w = 0; w < 4; ++w) AddBone(s, weights[v].bones[w]);
                if (IsHomogeneous(v)) {
                    if (remap[v] < 0) remap[v] = static_cast<int32_t>(s.vertices++);
                } else {
                    ++s.vertices;
                }
            }
            s.triangles += triangles;
        }
        s.end = i;
        return s;
    }

    nTrilist* Allocate(const Sizing& s, uint32_t m) const {
        nTrilist* list = new (std::nothrow) nTrilist;
        if (!list) return nullptr;
        list->vertex_count = s.vertices;
        list->triangle_count = s.triangles;
        list->material = m;
        list->bone_count = s.bone_count;
        std::memcpy(list->bone_ids, s.bones, sizeof(s.bones));
        bool ok = true;
        list->positions = NewZeroed<nVector>(s.vertices);
        list->indices = NewZeroed<int32_t>(uint64_t{s.triangles} * 3);
        ok = list->positions && (s.triangles == 0 || list->indices);
        if (g.GetSkinWeights()) ok = ok && (list->skin = NewZeroed<nTrilistSkin>(s.vertices));
        if (g.GetVertexNormals()) ok = ok && (list->normals = NewZeroed<nVector>(s.vertices));
        const nMaterial* material = g.GetMaterialFromIndex(m);
        if (g.GetVertexTangents() && material && material->HasFlag(kMaterialNormalMapTangent))
            ok = ok && (list->tangents = NewZeroed<nVector>(uint64_t{s.vertices} * 2));
        if (g.GetColours()) ok = ok && (list->colours = NewZeroed<nVector>(s.vertices));
        for (int set = 0; set < 3; ++set)
            ok = ok && (list->uv[set] = NewZeroed<float>(uint64_t{s.vertices} * 2));
        if (!ok) {
            delete list;
            return nullptr;
        }
        return list;
    }

    void Fill(nTrilist* list, uint32_t start, uint32_t end, uint32_t m) {
        ClearRemap();
        const nSkinWeight* weights = g.GetSkinWeights();
        const nVector* normals = g.GetVertexNormals();
        const nVector* tangents = list->tangents ? g.GetVertexTangents() : nullptr;
        const nVector* colours = g.GetColours();
        uint32_t next_vertex = 0;
        uint32_t next_triangle = 0;
        int32_t corner_vertex[kMaxFanCorners];
        for (uint32_t i = start; i < end; ++i) {
            if (!Accepts(i, m)) continue;
            const nPolygon& polygon = g.GetPolygons()[i];
            const int n = FanCorners(polygon.corner_count);
            if (polygon.corner_count > kMaxFanCorners) fan_overflow = true;
            const int32_t first = g.GetPolygonFirstBinding(i);
            for (int k = 0; k < n; ++k) {
                const int32_t v = polygon.bindings[k];
                const uint32_t b = static_cast<uint32_t>(first + k);
                int32_t number;
                if (IsHomogeneous(v) && remap[v] >= 0) {
                    number = remap[v];
                } else {
                    if (next_vertex >= list->vertex_count) return;
                    number = static_cast<int32_t>(next_vertex++);
                    if (IsHomogeneous(v)) remap[v] = number;
                    CopyCorner(list, static_cast<uint32_t>(number), v, b, weights, normals,
                               tangents, colours);
                }
                corner_vertex[k] = number;
            }
            for (int k = 1; k <= n - 2; ++k) {
                if (next_triangle >= list->triangle_count) return;
                int32_t* tri = &list->indices[3 * next_triangle++];
                tri[0] = corner_vertex[0];
                tri[1] = corner_vertex[k];
                tri[2] = corner_vertex[k + 1];
            }
        }
    }

    void CopyCorner(nTrilist* list, uint32_t out, int32_t v, uint32_t b, const nSkinWeight* weights,
                    const nVector* normals, const nVector* tangents, const nVector* colours) const {
        list->positions[out] = g.GetVertices()[v];
        const bool binding_ok = b < g.GetBindingCount();
        if (normals && binding_ok) list->normals[out] = normals[b];
        if (tangents && binding_ok) {
            list->tangents[2 * out] = tangents[2 * b];
            list->tangents[2 * out + 1] = tangents[2 * b + 1];
        }
        if (colours && binding_ok) list->colours[out] = colours[b];
        for (int set = 0; set < 3; ++set) {
            const float* uv = g.GetUVSet(set);
            if (!uv || !binding_ok) continue;
            list->uv[set][2 * out] = uv[2 * b];
            list->uv[set][2 * out + 1] = uv[2 * b + 1];
        }
        if (weights && list->skin) {
            nTrilistSkin& skin = list->skin[out];
            for (int w = 0; w < 4; ++w) {
                skin.weights[w] = 0.0f;
                skin.bones[w] = 0;
                for (uint32_t slot = 0; slot < list->bone_count; ++slot) {
                    if (list->bone_ids[slot] == static_cast<int16_t>(weights[v].bones[w])) {
                        skin.weights[w] = weights[v].weights[w];
                        skin.bones[w] = static_cast<uint8_t>(slot);
                        break;
                    }
                }
            }
        }
    }
};

} // namespace

nTrilist::~nTrilist() {
    delete[] positions;
    delete[] indices;
    delete[] skin;
    delete[] normals;
    delete[] tangents;
    delete[] colours;
    for (float*& set : uv) delete[] set;
}

nLinkedList* ConvertGeometryToTrilists(nGeometry* geometry, uint32_t triangle_budget) {
    const char* name = geometry ? geometry->GetName().CStr() : nullptr;
    *g_log << "Converting geometry " << (name ? name : "") << " to triangle list...\n";
    const uint64_t started = GetClock();
    if (!geometry || !geometry->GetPolygons() || geometry->GetPolygonCount() == 0) {
        *g_log << "[!] "
               << "Invalid geometry (" << (name ? name : "") << ").\n";
        return nullptr;
    }
    nLinkedList* result = new (std::nothrow) nLinkedList;
    if (!result) {
        *g_log << "[!] "
               << "Failed to allocate trilist object.\n";
        return nullptr;
    }
    geometry->BuildPolygonBindingOffsets();
    Converter converter(geometry, triangle_budget);
    const uint32_t vertex_count = geometry->GetVertexCount();
    converter.remap = vertex_count ? new (std::nothrow) int32_t[vertex_count] : nullptr;
    if (!converter.remap) {
        *g_log << "[!] "
               << "Could not allocate memory to remap vertice!\n";
        delete result;
        return nullptr;
    }

    for (uint32_t m = 0; m < geometry->GetMaterialCount(); ++m) {
        for (uint32_t i = 0; i < geometry->GetPolygonCount(); ++i)
            if (converter.Oversized(i, m)) ++converter.oversized;
        geometry->BuildHomogeneousVertexTable(static_cast<int>(m));
        converter.homogeneous = geometry->GetHomogeneousVertexTable();
        uint32_t start = 0;
        while (start < geometry->GetPolygonCount()) {
            const Converter::Sizing sizing = converter.Size(start, m);
            if (sizing.vertices == 0) {
                start = sizing.end;
                continue;
            }
            nTrilist* list = converter.Allocate(sizing, m);
            if (!list) {
                *g_log << "[!] "
                       << "Couldn't allocate triangle list container objects.\n";
                geometry->FreeHomogeneousVertexTable();
                delete[] converter.remap;
                delete result;
                return nullptr;
            }
            result->Add(list);
            converter.Fill(list, start, sizing.end, m);
            start = sizing.end;
        }
    }
    geometry->FreeHomogeneousVertexTable();
    delete[] converter.remap;

    uint32_t triangles = 0;
    uint32_t bones = 0;
    nLinkedListIterator it;
    while (nLinkedListEntry* entry = result->Iterate(it)) {
        const nTrilist* list = static_cast<const nTrilist*>(entry);
        triangles += list->triangle_count;
        bones += list->bone_count;
    }
    if (converter.fan_overflow)
        *g_log << "[*] "
               << "One or more polygon(s) vertex count exceeded remapping capability ("
               << kMaxFanCorners << ").\n";
    if (converter.oversized)
        *g_log << "[*] "
               << "Geometry '" << (name ? name : "") << "' has " << converter.oversized
               << " polygon(s) too large for the triangle budget; they were left out.\n";
    const int32_t batches = result->GetCount();
    const float average_triangles =
        batches ? static_cast<float>(triangles) / static_cast<float>(batches) : 0.0f;
    const float average_bones =
        batches ? static_cast<float>(bones) / static_cast<float>(batches) : 0.0f;
    const float elapsed_ms = static_cast<float>(GetClock() - started) * 1000.0f / 10000.0f;
    *g_log << "Done, in " << elapsed_ms << "ms. Average: " << average_triangles << " tri/list, "
           << average_bones << " bone/list.\n";
    return result;
}
