// Polygon and vertex normals, tangent frames and the topology tables they
// share: polygons per vertex, neighbouring corners per vertex, and whether
// the corners meeting at a vertex agree.
#include "engine/geometry.h"

#include "engine/material.h"
#include "foundation/log.h"
#include "foundation/system.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Corner data closer than this (squared) counts as the same.
constexpr float kHomogeneousTolerance = 0.000010000001f;
// Neighbour pairs one vertex may collect.
constexpr int kNeighbourBufferSize = 1024;
// A vertex's slice count is 16 bits wide.
constexpr uint32_t kMaxSliceCount = 0xFFFF;

// The position of a corner, or null when its vertex index is out of range.
const nVector* CornerPosition(const nGeometry& g, const nPolygon& polygon, int corner) {
    if (!polygon.bindings) return nullptr;
    const int32_t v = polygon.bindings[corner];
    if (v < 0 || static_cast<uint32_t>(v) >= g.GetVertexCount()) return nullptr;
    return &g.GetVertices()[v];
}

// The first corner of a polygon that holds vertex v; -1 when none does.
int FindCorner(const nPolygon& polygon, int32_t v) {
    if (!polygon.bindings) return -1;
    for (int k = 0; k < polygon.corner_count; ++k)
        if (polygon.bindings[k] == v) return k;
    return -1;
}

float SquaredDistance(const nVector& a, const nVector& b) { return a.Sub(b).LenSq(); }

// Calls visit(b, v) for each corner of polygon i whose binding b and vertex v
// are both in range; a polygon without bindings has none.
template <class Visit> void ForEachCorner(const nGeometry& g, uint32_t i, Visit visit) {
    const nPolygon& polygon = g.GetPolygons()[i];
    if (!polygon.bindings) return;
    const int32_t first = g.GetPolygonFirstBinding(i);
    for (int k = 0; k < polygon.corner_count; ++k) {
        const uint32_t b = static_cast<uint32_t>(first + k);
        const int32_t v = polygon.bindings[k];
        if (b >= g.GetBindingCount() || v < 0 || static_cast<uint32_t>(v) >= g.GetVertexCount())
            continue;
        visit(b, v);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Polygon normals and tangent frames

void nGeometry::ComputePolygonNormal(bool force) {
    if (!HasMesh()) return;
    if (!force && m_polygon_normals) return;
    *g_log << "Compute polygon normal for " << m_name << ".\n";
    if (!AllocatePolygonNormals()) {
        *g_log << "[!] "
               << "nGeometry::ComputePolygonNormal() failed to allocate buffer!\n";
        return;
    }
    for (uint32_t i = 0; i < m_polygon_count; ++i) {
        const nPolygon& polygon = m_polygons[i];
        m_polygon_normals[i] = nVector(0.0f, 0.0f, 0.0f, 1.0f);
        if (polygon.corner_count < 3) continue;
        const nVector* p0 = CornerPosition(*this, polygon, 0);
        const nVector* p1 = CornerPosition(*this, polygon, 1);
        const nVector* p2 = CornerPosition(*this, polygon, 2);
        if (!p0 || !p1 || !p2) continue;
        m_polygon_normals[i] = p1->Sub(*p0).Cross(p2->Sub(*p0)).Normalize();
    }
}

void nGeometry::ComputePolygonTangent() {
    if (m_polygon_tangents || !HasMesh()) return;
    // The handedness test below needs the polygon normals.
    ComputePolygonNormal(false);
    m_polygon_tangents = new (std::nothrow) nVector[uint64_t{m_polygon_count} * 2];
    if (!m_polygon_tangents) {
        *g_log << "[!] "
               << "nGeometry::ComputePolygonTangent() failed to allocate buffer!\n";
        return;
    }
    for (uint32_t i = 0; i < uint64_t{m_polygon_count} * 2; ++i)
        m_polygon_tangents[i] = nVector(0.0f, 0.0f, 0.0f);
    BuildPolygonBindingOffsets();

    bool missing_uv = false;
    for (uint32_t i = 0; i < m_polygon_count; ++i) {
        const nPolygon& polygon = m_polygons[i];
        if (polygon.corner_count <= 2) continue;
        const nMaterial* material = GetMaterialFromIndex(static_cast<uint32_t>(polygon.material));
        if (!material) continue;
        const nTextureStage* stage = material->GetChannelStage(kChannelNormal, true);
        if (!stage) continue;
        const float* uv = GetUVSet(stage->uv_map_index);
        if (!uv) {
            missing_uv = true;
            continue;
        }
        const nVector* p0 = CornerPosition(*this, polygon, 0);
        const nVector* p1 = CornerPosition(*this, polygon, 1);
        const nVector* p2 = CornerPosition(*this, polygon, 2);
        if (!p0 || !p1 || !p2) continue;
        const uint64_t b = static_cast<uint64_t>(GetPolygonFirstBinding(i));
        if (b + 3 > m_binding_count) continue;
        const float s0 = uv[2 * b], t0 = uv[2 * b + 1];
        const float s1 = uv[2 * b + 2], t1 = uv[2 * b + 3];
        const float s2 = uv[2 * b + 4], t2 = uv[2 * b + 5];
        const nVector e1 = p0->Sub(*p1);
        const nVector e2 = p2->Sub(*p1);
        nVector tangent = e1.Scale(t2 - t1).Sub(e2.Scale(t0 - t1)).Normalize().Negate();
        nVector bitangent = e1.Scale(s2 - s1).Sub(e2.Scale(s0 - s1)).Normalize();
        if (m_polygon_normals && tangent.Cross(bitangent).Dot(m_polygon_normals[i]) < 0.0f) {
            tangent = tangent.Negate();
            bitangent = bitangent.Negate();
        }
        m_polygon_tangents[2 * i] = tangent;
        m_polygon_tangents[2 * i + 1] = bitangent;
    }
    if (missing_uv)
        *g_log << "[*] "
               << "Missing UV sets to compute tangent frame in '" << m_name << "'.\n";
}

// ---------------------------------------------------------------------------
// Vertex normals and tangent frames

void nGeometry::ComputeVertexNormal(bool force) {
    if (!HasMesh()) return;
    if (!force && m_vertex_normals) return;
    ComputePolygonNormal(force);
    ComputePolygonTangent();
    BuildVertexPolygonTable();
    *g_log << "Compute vertex normal for " << m_name << ".\n";
    if (m_binding_count == 0) {
        *g_log << "[!] "
               << "The total binding count is wrong. Check that the importer did properly update "
                  "this flag.\n";
        UpdateBindingCount();
    }
    if (!m_polygon_normals || !m_vertex_polygons || !AllocateVertexNormals()) return;

    // Most corners take in every polygon at their vertex: for those the
    // vertex's whole sum, added in the same order and normalised once, is
    // the corner's normal bit for bit. The sums are made on first use.
    std::unique_ptr<nVector[]> whole(new (std::nothrow) nVector[m_vertex_count]);
    std::unique_ptr<uint8_t[]> summed(new (std::nothrow) uint8_t[m_vertex_count]());
    if (!summed) whole.reset();
    const nVector* normals = m_polygon_normals;
    float threshold = -1.0f;
    // No polygon's material index (16 bits) is this.
    int32_t last_material = INT32_MIN;
    for (uint32_t i = 0; i < m_polygon_count; ++i) {
        const nPolygon& polygon = m_polygons[i];
        // Neighbouring polygons mostly share a material, and so the lookup.
        if (polygon.material != last_material) {
            last_material = polygon.material;
            if (const nMaterial* material =
                    GetMaterialFromIndex(static_cast<uint32_t>(polygon.material))) {
                const float angle = material->GetMaxSmoothingAngle();
                threshold = angle == 1.0f ? -1.0f : Clamp(angle, -1.0f, 1.0f);
            }
        }
        const nVector own = normals[i];
        ForEachCorner(*this, i, [&](uint32_t b, int32_t v) {
            const nTopologySlice<int32_t>& slice = m_vertex_polygons[v];
            // The polygon's own normal always counts, so a threshold clamped
            // to 1 leaves the face normal rather than nothing.
            const auto counts = [&](uint32_t j) {
                return slice.items[j] == static_cast<int32_t>(i) ||
                       normals[slice.items[j]].Dot(own) > threshold;
            };
            uint32_t j = 0;
            while (j < slice.count && counts(j)) ++j;
            if (j == slice.count && whole) {
                if (!summed[v]) {
                    nVector sum(0.0f, 0.0f, 0.0f);
                    for (uint32_t k = 0; k < slice.count; ++k) sum.AddInPlace(normals[slice.items[k]]);
                    whole[v] = sum.Normalize();
                    summed[v] = 1;
                }
                m_vertex_normals[b] = whole[v];
                return;
            }
            nVector sum(0.0f, 0.0f, 0.0f);
            for (uint32_t k = 0; k < slice.count; ++k)
                if (k < j || (k > j && counts(k))) sum.AddInPlace(normals[slice.items[k]]);
            m_vertex_normals[b] = sum.Normalize();
        });
    }
}

void nGeometry::ComputeVertexTangent(bool force) {
    if (!HasMesh()) return;
    if (!force && m_vertex_tangents) return;
    *g_log << "Compute vertex tangent for " << m_name << ".\n";
    ComputePolygonNormal(false);
    ComputePolygonTangent();
    BuildVertexPolygonTable();
    if (m_binding_count == 0) {
        *g_log << "[!] "
               << "ComputeVertexTangent() pol_binding_count member wasn't set! Check that the "
                  "importer updates this flag.\n";
        UpdateBindingCount();
    }
    // The frame is built around the vertex normal, so one must exist.
    ComputeVertexNormal(false);
    if (!m_polygon_tangents || !m_vertex_polygons || !m_vertex_normals) return;

    delete[] m_vertex_tangents;
    m_vertex_tangents = new (std::nothrow) nVector[uint64_t{m_binding_count} * 2];
    if (!m_vertex_tangents) return;
    for (uint64_t i = 0; i < uint64_t{m_binding_count} * 2; ++i)
        m_vertex_tangents[i] = nVector(0.0f, 0.0f, 0.0f);

    for (uint32_t i = 0; i < m_polygon_count; ++i) {
        const nVector& own = m_polygon_tangents[2 * i];
        ForEachCorner(*this, i, [&](uint32_t b, int32_t v) {
            const nTopologySlice<int32_t>& slice = m_vertex_polygons[v];
            nVector sum(0.0f, 0.0f, 0.0f);
            for (uint32_t j = 0; j < slice.count; ++j) {
                const nVector& other = m_polygon_tangents[2 * slice.items[j]];
                sum.AddInPlace(other.Dot(own) < 0.0f ? other.Negate() : other);
            }
            const nVector& n = m_vertex_normals[b];
            const nVector tangent = sum.Sub(n.Scale(n.Dot(sum))).Normalize();
            m_vertex_tangents[2 * b] = tangent;
            m_vertex_tangents[2 * b + 1] = n.Cross(tangent);
        });
    }
}

void nGeometry::ComputeAverageVertexNormals(nVector* out) {
    if (!out || !HasMesh()) return;
    ComputePolygonNormal(false);
    BuildVertexPolygonTable();
    for (uint32_t v = 0; v < m_vertex_count; ++v) {
        out[v] = nVector(0.0f, 0.0f, 0.0f, 1.0f);
        if (!m_vertex_polygons || !m_polygon_normals) continue;
        const nTopologySlice<int32_t>& slice = m_vertex_polygons[v];
        if (slice.count == 0) continue;
        nVector sum(0.0f, 0.0f, 0.0f);
        for (uint32_t j = 0; j < slice.count; ++j)
            sum.AddInPlace(m_polygon_normals[slice.items[j]]);
        out[v] = sum.Scale(1.0f / static_cast<float>(slice.count));
    }
}

// ---------------------------------------------------------------------------
// Topology tables

void nGeometry::BuildVertexPolygonTable() {
    if (m_vertex_polygons || !HasMesh()) return;
    nSubsystemScope scope(kSubsystemCore);
    uint32_t* counts = new (std::nothrow) uint32_t[m_vertex_count]();
    if (!counts) return;
    bool clipped = false;
    uint64_t total = 0;
    for (uint32_t i = 0; i < m_polygon_count; ++i) {
        const nPolygon& polygon = m_polygons[i];
        if (!polygon.bindings) continue;
        for (int k = 0; k < polygon.corner_count; ++k) {
            const int32_t v = polygon.bindings[k];
            if (v < 0 || static_cast<uint32_t>(v) >= m_vertex_count) continue;
            // The slice count is 16 bits: further uses of a vertex are left out
            // rather than wrapping the count.
            if (counts[v] >= kMaxSliceCount) {
                clipped = true;
                continue;
            }
            ++counts[v];
            ++total;
        }
    }
    m_vertex_polygons = new (std::nothrow) nTopologySlice<int32_t>[m_vertex_count];
    m_vertex_polygon_pool = total ? new (std::nothrow) int32_t[total] : nullptr;
    if (!m_vertex_polygons || (total && !m_vertex_polygon_pool)) {
        delete[] m_vertex_polygons;
        delete[] m_vertex_polygon_pool;
        m_vertex_polygons = nullptr;
        m_vertex_polygon_pool = nullptr;
        delete[] counts;
        return;
    }
    int32_t* next = m_vertex_polygon_pool;
    for (uint32_t v = 0; v < m_vertex_count; ++v) {
        m_vertex_polygons[v].items = next;
        m_vertex_polygons[v].count = 0;
        next += counts[v];
    }
    for (uint32_t i = 0; i < m_polygon_count; ++i) {
        const nPolygon& polygon = m_polygons[i];
        if (!polygon.bindings) continue;
        for (int k = 0; k < polygon.corner_count; ++k) {
            const int32_t v = polygon.bindings[k];
            if (v < 0 || static_cast<uint32_t>(v) >= m_vertex_count) continue;
            nTopologySlice<int32_t>& slice = m_vertex_polygons[v];
            if (slice.count >= counts[v]) continue;
            slice.items[slice.count++] = static_cast<int32_t>(i);
        }
    }
    delete[] counts;
    if (clipped)
        *g_log << "[*] "
               << "Vertex used by more than " << kMaxSliceCount << " corners in geometry '"
               << m_name << "'; further uses are left out.\n";
}

void nGeometry::BuildVertexToVertexTable() {
    if (m_vertex_vertices || !HasMesh()) return;
    nSubsystemScope scope(kSubsystemCore);
    BuildVertexPolygonTable();
    if (!m_vertex_polygons) return;

    nPolygonCorner buffer[kNeighbourBufferSize];
    // Collects vertex j's neighbour pairs into the buffer; returns how many.
    auto collect = [&](uint32_t j) {
        int count = 0;
        bool reported = false;
        const nTopologySlice<int32_t>& slice = m_vertex_polygons[j];
        for (uint32_t s = 0; s < slice.count; ++s) {
            const int32_t p = slice.items[s];
            const nPolygon& polygon = m_polygons[p];
            const int n = polygon.corner_count;
            if (n <= 0) continue;
            int l = FindCorner(polygon, static_cast<int32_t>(j));
            if (l < 0) l = 0;
            const int neighbours[2] = {(l + n - 1) % n, (l + 1) % n};
            for (int corner : neighbours) {
                bool listed = false;
                for (int e = 0; e < count && !listed; ++e)
                    listed = buffer[e].polygon == p && buffer[e].corner == corner;
                if (listed) continue;
                if (count >= kNeighbourBufferSize - 1) {
                    if (!reported)
                        *g_log << "[!] "
                               << "Temporary list exceeded, V2V lut is corrupt.\n";
                    reported = true;
                    continue;
                }
                buffer[count++] = {p, corner};
            }
        }
        return count;
    };

    uint64_t total = 0;
    for (uint32_t j = 0; j < m_vertex_count; ++j) total += static_cast<uint32_t>(collect(j));
    m_vertex_vertices = new (std::nothrow) nTopologySlice<nPolygonCorner>[m_vertex_count];
    m_vertex_vertex_pool = total ? new (std::nothrow) nPolygonCorner[total] : nullptr;
    if (!m_vertex_vertices || (total && !m_vertex_vertex_pool)) {
        *g_log << "[!] "
               << "Could not allocate memory.\n";
        delete[] m_vertex_vertices;
        delete[] m_vertex_vertex_pool;
        m_vertex_vertices = nullptr;
        m_vertex_vertex_pool = nullptr;
        return;
    }
    nPolygonCorner* next = m_vertex_vertex_pool;
    for (uint32_t j = 0; j < m_vertex_count; ++j) {
        const int count = collect(j);
        std::memcpy(next, buffer, sizeof(nPolygonCorner) * static_cast<size_t>(count));
        m_vertex_vertices[j].items = next;
        m_vertex_vertices[j].count = static_cast<uint16_t>(count);
        next += count;
    }
}

void nGeometry::BuildHomogeneousVertexTable(int material) {
    if (!m_vertices || m_vertex_count == 0) return;
    nSubsystemScope scope(kSubsystemCore);
    if (!m_homogeneous) {
        m_homogeneous = new (std::nothrow) uint8_t[m_vertex_count];
        if (!m_homogeneous) {
            *g_log << "[!] "
                   << "Could not allocate homogeneous vertex table.\n";
            return;
        }
    }
    std::memset(m_homogeneous, 1, m_vertex_count);
    BuildVertexPolygonTable();
    if (!m_vertex_polygons) return;
    BuildPolygonBindingOffsets();

    // The binding of the corner of polygon p that holds vertex v.
    auto corner_binding = [&](int32_t p, uint32_t v) -> int64_t {
        const int k = FindCorner(m_polygons[p], static_cast<int32_t>(v));
        if (k < 0) return -1;
        const int64_t b = int64_t{GetPolygonFirstBinding(static_cast<uint32_t>(p))} + k;
        return b < m_binding_count ? b : -1;
    };
    auto corners_differ = [&](int64_t a, int64_t b) {
        if (m_vertex_normals &&
            SquaredDistance(m_vertex_normals[a], m_vertex_normals[b]) > kHomogeneousTolerance)
            return true;
        if (m_colours && SquaredDistance(m_colours[a], m_colours[b]) > kHomogeneousTolerance)
            return true;
        for (int set = 0; set < kUVMapCount; ++set) {
            const float* uv = m_uv_sets[set];
            if (!uv) continue;
            const float du = uv[2 * a] - uv[2 * b];
            const float dv = uv[2 * a + 1] - uv[2 * b + 1];
            if (du * du + dv * dv > kHomogeneousTolerance) return true;
        }
        return false;
    };

    for (uint32_t v = 0; v < m_vertex_count; ++v) {
        const nTopologySlice<int32_t>& slice = m_vertex_polygons[v];
        for (uint32_t a = 0; a < slice.count && m_homogeneous[v]; ++a) {
            for (uint32_t c = a + 1; c < slice.count && m_homogeneous[v]; ++c) {
                const int32_t pa = slice.items[a];
                const int32_t pc = slice.items[c];
                if (pa == pc) continue;
                const int mat = m_polygons[pa].material;
                if (mat != m_polygons[pc].material) {
                    m_homogeneous[v] = 0;
                    break;
                }
                if (material != -1 && mat != material) continue;
                const int64_t ba = corner_binding(pa, v);
                const int64_t bc = corner_binding(pc, v);
                if (ba < 0 || bc < 0) continue;
                if (corners_differ(ba, bc)) m_homogeneous[v] = 0;
            }
        }
    }
}
