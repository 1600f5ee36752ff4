// Ray queries through the tree over a geometry's polygons, against plain
// ray-triangle tests of every fan triangle. The input gives polygons of 0 to
// 6 corners on a 1/16 grid (triangles anywhere, larger polygons in one axis
// plane), some corners not numbers, some materials double-sided, and rays.
// Whatever the tree reports must be a hit the plain test sees at that
// distance, and a hit the plain test sees well inside a triangle must not be
// missed. Also: no crash, no read past a polygon's corners.
#include "../support/log_capture.h"
#include "../support/ray_reference.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/vantor.h"
#include "scene/bih.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    // A coordinate on the 1/16 grid in [-8, 8); two codes are not numbers.
    float Coordinate() {
        const uint8_t b = Byte();
        if (b == 0xFF) return std::numeric_limits<float>::quiet_NaN();
        if (b == 0xFE) return std::numeric_limits<float>::infinity();
        return (float(b) - 128.0f) / 16.0f;
    }
};

// Names the broken check before stopping.
[[noreturn]] void FailAt(int line) {
    std::fprintf(stderr, "bih_ray: check at line %d failed\n", line);
    std::abort();
}
#define Fail() FailAt(__LINE__)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    static nVantor engine;
    Reader in{data, size};

    nGeometry g(&engine);
    const int polygon_count = in.Byte() % 48;
    std::vector<nVector> vertices;
    std::vector<int16_t> corners, materials;
    for (int p = 0; p < polygon_count; ++p) {
        const int count = in.Byte() % 7;
        materials.push_back(int16_t(in.Byte() % 3)); // 2 is past the table: material 0
        corners.push_back(int16_t(count));
        if (count <= 3) {
            for (int c = 0; c < count; ++c)
                vertices.push_back({in.Coordinate(), in.Coordinate(), in.Coordinate()});
        } else {
            // In one axis plane, so the polygon is flat.
            const int axis = in.Byte() % 3;
            const float level = in.Coordinate();
            for (int c = 0; c < count; ++c) {
                const float u = in.Coordinate(), v = in.Coordinate();
                vertices.push_back(axis == 0   ? nVector(level, u, v)
                                   : axis == 1 ? nVector(u, level, v)
                                               : nVector(u, v, level));
            }
        }
    }
    if (!vertices.empty()) {
        g.AllocateVertices(uint32_t(vertices.size()));
        for (size_t i = 0; i < vertices.size(); ++i) g.GetVertices()[i] = vertices[i];
    }
    if (polygon_count) {
        g.AllocatePolygons(uint32_t(polygon_count));
        for (int p = 0; p < polygon_count; ++p) {
            g.GetPolygons()[p].corner_count = corners[size_t(p)];
            g.GetPolygons()[p].material = materials[size_t(p)];
        }
        if (g.AllocateBindings()) {
            int32_t next = 0;
            for (int p = 0; p < polygon_count; ++p)
                for (int c = 0; c < corners[size_t(p)]; ++c) g.GetPolygons()[p].bindings[c] = next++;
        }
    }
    g.AllocateMaterials(2, true);
    if (in.Byte() & 1) g.GetMaterials()[1]->AddFlags(kMaterialDoubleSided);
    if (in.Byte() & 1) g.GetMaterials()[0]->AddFlags(kMaterialDoubleSided);

    nGeometryBIH* tree = GetGeometryBIH(&g);
    if (!tree) return 0;
    if (tree->GetDepth() > nBIH::kMaxDepth) Fail();

    const int rays = 1 + in.Byte() % 24;
    for (int r = 0; r < rays; ++r) {
        const nVector origin(in.Coordinate(), in.Coordinate(), in.Coordinate());
        const nVector direction(float(int(in.Byte() % 17) - 8), float(int(in.Byte() % 17) - 8),
                                float(int(in.Byte() % 17) - 8));
        const uint8_t m = in.Byte();
        const float maximum = m < 128 ? 0.0f : float(m - 120) * 0.25f;

        nBIHRayQuery closest, first;
        closest.Reset(true);
        first.Reset(false);
        tree->Query(&closest, origin, direction, maximum);
        tree->Query(&first, origin, direction, maximum);
        if (closest.hit != first.hit) Fail();

        const bool finite = std::isfinite(origin.x) && std::isfinite(origin.y) &&
                            std::isfinite(origin.z);
        if (!finite) {
            if (closest.hit) Fail();
            continue;
        }
        for (const nBIHRayQuery* q : {&closest, &first}) {
            if (!q->hit) continue;
            if (!std::isfinite(q->hit_distance) || q->hit_distance < 0.0f) Fail();
            for (float w : q->weights)
                if (!std::isfinite(w)) Fail();
            bool confirmed = false;
            rayref::ForEachHit(g, origin, direction, maximum, [&](const rayref::Hit& h) {
                if (h.polygon == q->hit_polygon && h.margin >= -1e-2 &&
                    std::fabs(h.t - q->hit_distance) <= 1e-3 * (1.0 + h.t))
                    confirmed = true;
            });
            // A ray running along the polygon meets it where the plain test
            // sees no crossing: the point must then lie on the polygon.
            if (!confirmed && rayref::Cosine(g, uint32_t(q->hit_polygon), direction) < 1e-3) {
                const nVector point = origin.Add(direction.Scale(q->hit_distance));
                confirmed = rayref::OnPolygon(g, uint32_t(q->hit_polygon), point,
                                              1e-3 * (1.0 + point.Len()));
            }
            if (!confirmed) Fail();
        }
        // A hit well inside a triangle, not grazing, not at the ends of the
        // ray's range: the tree finds it or something nearer.
        const rayref::Hit robust = rayref::Closest(g, origin, direction, maximum, 1e-2);
        if (robust.hit && robust.cosine > 1e-2 && robust.t > 1e-3 &&
            (maximum <= 0.0f || robust.t < maximum - 1e-3)) {
            if (!closest.hit || closest.hit_distance > robust.t + 1e-3 * (1.0 + robust.t)) Fail();
        }
    }
    return 0;
}
