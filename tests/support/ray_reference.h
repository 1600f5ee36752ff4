// The plain answer to a ray query against a geometry, for comparing the
// hierarchies with: every fan triangle of every polygon tested in double
// precision, facing taken from the polygon's plane, back faces only where the
// material is double-sided.
#pragma once

#include "engine/geometry.h"
#include "engine/material.h"

#include <cmath>
#include <cstdint>

namespace rayref {

struct Hit {
    bool hit = false;
    double t = 0.0;
    int32_t polygon = -1;
    int32_t triangle = -1;
    // Smallest barycentric coordinate and the cosine between ray and plane:
    // how far the hit is from an edge and from grazing the polygon.
    double margin = 0.0;
    double cosine = 0.0;
};

struct Vec {
    double x, y, z;
};
inline Vec ToVec(const nVector& v) { return {v.x, v.y, v.z}; }
inline Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec Cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double Len(Vec a) { return std::sqrt(Dot(a, a)); }

// Every hit of the ray with t >= 0 and, when maximum > 0, t <= maximum is
// handed to visit(hit); the hits of one polygon come fan triangle by fan
// triangle.
template <class Visit>
void ForEachHit(const nGeometry& g, const nVector& origin, const nVector& direction,
                double maximum, Visit visit) {
    const Vec o = ToVec(origin), d = ToVec(direction);
    const double dlen = Len(d);
    if (!(dlen > 0.0) || !std::isfinite(dlen)) return;
    const nVector* v = g.GetVertices();
    for (uint32_t p = 0; p < g.GetPolygonCount(); ++p) {
        const nPolygon& polygon = g.GetPolygons()[p];
        if (polygon.corner_count < 3) continue;
        const Vec p0 = ToVec(v[polygon.bindings[0]]);
        Vec normal{0, 0, 0};
        for (int j = 1; j + 1 < polygon.corner_count; ++j) {
            normal = Cross(Sub(ToVec(v[polygon.bindings[j]]), p0),
                           Sub(ToVec(v[polygon.bindings[j + 1]]), p0));
            if (Dot(normal, normal) > 0.0) break;
        }
        const double nlen = Len(normal);
        if (!(nlen > 0.0) || !std::isfinite(nlen)) continue;
        const double facing = Dot(normal, d);
        if (facing >= 0.0) {
            const nMaterial* material =
                g.GetMaterialFromIndex(uint32_t(uint16_t(polygon.material)));
            if (facing == 0.0 || !material || !material->HasFlag(kMaterialDoubleSided)) continue;
        }
        for (int j = 1; j + 1 < polygon.corner_count; ++j) {
            const Vec a = ToVec(v[polygon.bindings[j]]), b = ToVec(v[polygon.bindings[j + 1]]);
            const Vec e1 = Sub(a, p0), e2 = Sub(b, p0);
            const Vec pv = Cross(d, e2);
            const double det = Dot(e1, pv);
            if (det == 0.0 || !std::isfinite(det)) continue;
            const Vec s = Sub(o, p0);
            const double u = Dot(s, pv) / det;
            const Vec qv = Cross(s, e1);
            const double w = Dot(d, qv) / det;
            const double t = Dot(e2, qv) / det;
            if (!std::isfinite(t) || t < 0.0 || (maximum > 0.0 && t > maximum)) continue;
            Hit hit;
            hit.hit = true;
            hit.t = t;
            hit.polygon = int32_t(p);
            hit.triangle = j - 1;
            hit.margin = std::fmin(std::fmin(u, w), 1.0 - u - w);
            hit.cosine = std::fabs(facing) / (nlen * dlen);
            visit(hit);
        }
    }
}

// The normal of a polygon's plane: its first fan triangle with an area; zero
// when it has none.
inline Vec PolygonNormal(const nGeometry& g, uint32_t polygon) {
    const nPolygon& p = g.GetPolygons()[polygon];
    const nVector* v = g.GetVertices();
    Vec normal{0, 0, 0};
    if (p.corner_count < 3) return normal;
    const Vec p0 = ToVec(v[p.bindings[0]]);
    for (int j = 1; j + 1 < p.corner_count; ++j) {
        normal = Cross(Sub(ToVec(v[p.bindings[j]]), p0), Sub(ToVec(v[p.bindings[j + 1]]), p0));
        if (Dot(normal, normal) > 0.0) break;
    }
    return normal;
}

// |cos| of the angle between the ray and the polygon's normal: 0 when the
// ray runs along the polygon.
inline double Cosine(const nGeometry& g, uint32_t polygon, const nVector& direction) {
    const Vec n = PolygonNormal(g, polygon), d = ToVec(direction);
    const double lengths = Len(n) * Len(d);
    return lengths > 0.0 ? std::fabs(Dot(n, d)) / lengths : 0.0;
}

// Whether the point lies on one of the polygon's fan triangles, within the
// distance given (from the plane and from the edges).
inline bool OnPolygon(const nGeometry& g, uint32_t polygon, const nVector& point, double distance) {
    const nPolygon& p = g.GetPolygons()[polygon];
    const nVector* v = g.GetVertices();
    const Vec q = ToVec(point);
    for (int j = 1; j + 1 < p.corner_count; ++j) {
        const Vec a = ToVec(v[p.bindings[0]]);
        const Vec e1 = Sub(ToVec(v[p.bindings[j]]), a), e2 = Sub(ToVec(v[p.bindings[j + 1]]), a);
        const Vec n = Cross(e1, e2);
        const double area = Len(n);
        if (!(area > 0.0) || !std::isfinite(area)) continue;
        const Vec r = Sub(q, a);
        if (std::fabs(Dot(r, n)) / area > distance) continue;
        // Signed distances to the three edges, inside positive.
        const Vec e3 = Sub(e2, e1), r1 = Sub(r, e1);
        const double d1 = Dot(Cross(e1, r), n) / area / Len(e1);
        const double d2 = Dot(Cross(e3, r1), n) / area / Len(e3);
        const double d3 = Dot(Cross(r, e2), n) / area / Len(e2);
        if (d1 >= -distance && d2 >= -distance && d3 >= -distance) return true;
    }
    return false;
}

// The nearest hit that lies inside its triangle by at least margin.
inline Hit Closest(const nGeometry& g, const nVector& origin, const nVector& direction,
                   double maximum, double margin) {
    Hit best;
    ForEachHit(g, origin, direction, maximum, [&](const Hit& hit) {
        if (hit.margin >= margin && (!best.hit || hit.t < best.t)) best = hit;
    });
    return best;
}

} // namespace rayref
