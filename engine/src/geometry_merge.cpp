// Joining two geometries into one, and merging the identical materials of a
// geometry.
#include "engine/geometry.h"
#include "engine/material.h"
#include "foundation/log.h"
#include "foundation/nml.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// Whether the two materials bind the same textures the same way in every
// shading channel; a stage counts only when it is active and textured.
bool SameStages(const nMaterial& a, const nMaterial& b) {
    for (int32_t channel = kChannelDiffuse; channel < kTextureStageChannelCount; ++channel) {
        const nTextureStage* sa = a.GetChannelStage(channel, true);
        const nTextureStage* sb = b.GetChannelStage(channel, true);
        if (!sa && !sb) continue;
        if (!sa || !sb) return false;
        if (sa->texture.Get() != sb->texture.Get() || sa->uv_source != sb->uv_source ||
            sa->uv_map_index != sb->uv_map_index)
            return false;
    }
    return true;
}

// A copy of a material made by writing it as a <Material> tag and reading
// that back; an empty material when the tag cannot be made.
void CopyMaterial(const nMaterial* source, nMaterial* copy) {
    if (!source || !copy) return;
    nMetaFile document;
    if (nMetaTag* tag = source->SaveToTag(&document)) {
        copy->LoadFromTag(&document, tag);
        delete tag;
    }
}

nVector Rotate(const nVector& v, const nMatrix4& m) {
    nVector out;
    m.RotateVectors(&out, &v, 1);
    return out;
}

} // namespace

uint32_t nGeometry::MergeMaterials(uint32_t flags) {
    const uint32_t count = m_material_count;
    if (count < 2 || !m_materials) return 0;
    *g_log << "[H] "
           << "Merging materials in geometry '" << m_name << "'...\n";
    std::vector<bool> kept(count, true);
    std::vector<uint32_t> remap(count);
    for (uint32_t i = 0; i < count; ++i) remap[i] = i;
    for (uint32_t i = 0; i < count; ++i) {
        if (!kept[i]) continue;
        const nMaterial* a = m_materials[i].Get();
        for (uint32_t k = i + 1; k < count; ++k) {
            const nMaterial* b = m_materials[k].Get();
            if (!a || !b) {
                // A missing material only meets another missing one.
                if (a || b) continue;
            } else {
                if ((flags & 1) && !a->GetName().Equals(b->GetName())) continue;
                if ((flags & 2) && !SameStages(*a, *b)) continue;
            }
            kept[k] = false;
            remap[k] = i;
        }
    }
    uint32_t new_count = 0;
    for (uint32_t i = 0; i < count; ++i) new_count += kept[i] ? 1 : 0;
    if (new_count == count) {
        *g_log << "Done, merged 0 material(s).\n";
        return 0;
    }
    auto* table = new (std::nothrow) nSharedPtr<nMaterial>[new_count];
    if (!table) {
        *g_log << "[!] "
               << "Could not allocate material array for geometry '" << m_name << "'.\n";
        return 0;
    }
    std::vector<uint32_t> position(count, 0);
    for (uint32_t i = 0, next = 0; i < count; ++i) {
        if (!kept[i]) continue;
        position[i] = next;
        table[next++] = m_materials[i];
    }
    for (uint32_t i = 0; i < count; ++i) remap[i] = position[remap[i]];
    FreeMaterials();
    m_materials = table;
    m_material_count = new_count;
    // Indices outside the old table keep meaning what they meant: the first
    // material (GetMaterialFromIndex), which stays first.
    for (uint32_t p = 0; m_polygons && p < m_polygon_count; ++p) {
        const int32_t index = m_polygons[p].material;
        if (index >= 0 && uint32_t(index) < count) m_polygons[p].material = int16_t(remap[index]);
    }
    const uint32_t removed = count - new_count;
    *g_log << "Done, merged " << removed << " material(s).\n";
    return removed;
}

nGeometry* MergeGeometries(nGeometry* a, nGeometry* b, const nMatrix4* ma, const nMatrix4* mb) {
    if (!a || !b) {
        *g_log << "[!] "
               << "Cannot merge NULL geometry.\n";
        return nullptr;
    }
    const nMatrix4& matrix_a = ma ? *ma : nMatrix4::Identity;
    const nMatrix4& matrix_b = mb ? *mb : nMatrix4::Identity;
    // Every per-corner array is read through the bindings: they must name
    // vertices that exist and add up to the corner counts.
    for (nGeometry* g : {a, b}) {
        g->UpdateBindingCount();
        if (g->GetPolygonCount() && !g->ValidateBindings()) {
            *g_log << "[!] "
                   << "Cannot merge geometry '" << g->GetName()
                   << "': its polygons name vertices it does not have.\n";
            return nullptr;
        }
    }
    const uint64_t vertex_count = uint64_t(a->GetVertexCount()) + b->GetVertexCount();
    const uint64_t polygon_count = uint64_t(a->GetPolygonCount()) + b->GetPolygonCount();
    const uint64_t material_count = uint64_t(a->GetMaterialCount()) + b->GetMaterialCount();
    // Polygons name their material in 16 bits.
    if (vertex_count > INT32_MAX || polygon_count > INT32_MAX || material_count > INT16_MAX) {
        *g_log << "[!] "
               << "Cannot merge geometries '" << a->GetName() << "' and '" << b->GetName()
               << "': the result would be too large.\n";
        return nullptr;
    }
    nGeometry* merged = new (std::nothrow) nGeometry(a->GetEngine());
    if (!merged) {
        *g_log << "[!] "
               << "Failed to allocate merged geometry.\n";
        return nullptr;
    }
    const bool polygon_normals = a->GetPolygonNormals() || b->GetPolygonNormals();
    const bool vertex_normals = a->GetVertexNormals() || b->GetVertexNormals();
    if (polygon_normals) {
        a->ComputePolygonNormal(false);
        b->ComputePolygonNormal(false);
    }
    if (vertex_normals) {
        a->ComputeVertexNormal(false);
        b->ComputeVertexNormal(false);
    }
    a->UpdateBindingCount();
    b->UpdateBindingCount();

    struct Part {
        nGeometry* g;
        const nMatrix4* m;
        uint32_t first_vertex;
        uint32_t first_polygon;
        uint32_t first_binding;
        int32_t first_material;
    };
    const Part parts[2] = {
        {a, &matrix_a, 0, 0, 0, 0},
        {b, &matrix_b, a->GetVertexCount(), a->GetPolygonCount(), a->GetBindingCount(),
         int32_t(a->GetMaterialCount())}};

    bool ok = true;
    if (vertex_count) ok = merged->AllocateVertices(uint32_t(vertex_count));
    if (ok && polygon_count) ok = merged->AllocatePolygons(uint32_t(polygon_count));
    if (ok) {
        for (const Part& part : parts) {
            for (uint32_t v = 0; v < part.g->GetVertexCount(); ++v)
                merged->GetVertices()[part.first_vertex + v] =
                    part.g->GetVertices()[v].ApplyMatrix(*part.m);
            for (uint32_t p = 0; p < part.g->GetPolygonCount(); ++p) {
                const nPolygon& source = part.g->GetPolygons()[p];
                nPolygon& target = merged->GetPolygons()[part.first_polygon + p];
                target.corner_count = source.corner_count;
                target.material = int16_t(source.material + part.first_material);
            }
        }
        if (polygon_count) ok = merged->AllocateBindings() || merged->GetBindingCount() == 0;
    }
    if (ok && merged->GetBindingCount()) {
        for (const Part& part : parts)
            for (uint32_t p = 0; p < part.g->GetPolygonCount(); ++p) {
                const nPolygon& source = part.g->GetPolygons()[p];
                nPolygon& target = merged->GetPolygons()[part.first_polygon + p];
                for (int c = 0; c < source.corner_count; ++c)
                    target.bindings[c] = source.bindings[c] + int32_t(part.first_vertex);
            }
    }
    const uint32_t bindings = merged->GetBindingCount();
    if (ok && polygon_normals && polygon_count) {
        ok = merged->AllocatePolygonNormals();
        for (const Part& part : parts) {
            const nVector* normals = part.g->GetPolygonNormals();
            for (uint32_t p = 0; ok && normals && p < part.g->GetPolygonCount(); ++p)
                merged->GetPolygonNormals()[part.first_polygon + p] =
                    Rotate(normals[p], *part.m).Normalize();
        }
    }
    if (ok && vertex_normals && bindings) {
        ok = merged->AllocateVertexNormals();
        for (const Part& part : parts) {
            const nVector* normals = part.g->GetVertexNormals();
            for (uint32_t k = 0; ok && normals && k < part.g->GetBindingCount(); ++k)
                merged->GetVertexNormals()[part.first_binding + k] =
                    Rotate(normals[k], *part.m).Normalize();
        }
    }
    if (ok && (a->GetColours() || b->GetColours()) && bindings) {
        ok = merged->AllocateColours();
        for (const Part& part : parts) {
            const nVector* colours = part.g->GetColours();
            for (uint32_t k = 0; ok && k < part.g->GetBindingCount(); ++k)
                merged->GetColours()[part.first_binding + k] =
                    colours ? colours[k] : nVector(1.0f, 1.0f, 1.0f, 1.0f);
        }
    }
    int32_t sets = 0;
    for (int set = 0; ok && set < nGeometry::kUVMapCount && bindings; ++set) {
        if (!a->GetUVSet(set) && !b->GetUVSet(set)) continue;
        ok = merged->AllocateUVSet(set);
        if (!ok) break;
        ++sets;
        for (const Part& part : parts) {
            const float* uv = part.g->GetUVSet(set);
            float* out = merged->GetUVSet(set) + size_t(part.first_binding) * 2;
            for (uint32_t k = 0; k < part.g->GetBindingCount(); ++k) {
                out[2 * k] = uv ? uv[2 * k] : 0.5f;
                out[2 * k + 1] = uv ? uv[2 * k + 1] : 0.5f;
            }
        }
    }
    merged->SetUVSetCount(sets);
    if (ok && material_count) {
        ok = merged->AllocateMaterials(uint32_t(material_count), true);
        for (const Part& part : parts)
            for (uint32_t m = 0; ok && m < part.g->GetMaterialCount(); ++m)
                CopyMaterial(part.g->GetMaterials()[m].Get(),
                             merged->GetMaterials()[uint32_t(part.first_material) + m].Get());
    }
    if (!ok) {
        *g_log << "[!] "
               << "Failed to allocate merged geometry.\n";
        delete merged;
        return nullptr;
    }
    merged->MergeMaterials(3);
    return merged;
}
