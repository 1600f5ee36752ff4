// Bounding volumes, planes, view frustums, rectangles and the geometric tests between them.
#pragma once

#include <cstdint>

#include "foundation/matrix.h"

// Results of the frustum and overlap tests.
enum nCullResult : int {
    CullOutside = 0,
    CullInside = 1,
    CullIntersect = 2,
};

// Axis-aligned box; valid when min <= max on x, y and z (w is not used by the tests).
struct nMinMax {
    nVector min;
    nVector max;

    constexpr nMinMax() = default;
    constexpr nMinMax(const nVector& lo, const nVector& hi) : min(lo), max(hi) {}

    void GrowByPoint(const nVector& p) {
        min = {p.x < min.x ? p.x : min.x, p.y < min.y ? p.y : min.y, p.z < min.z ? p.z : min.z,
               min.w};
        max = {p.x > max.x ? p.x : max.x, p.y > max.y ? p.y : max.y, p.z > max.z ? p.z : max.z,
               max.w};
    }
    void GrowByMinMax(const nMinMax& b) {
        GrowByPoint(b.min);
        GrowByPoint(b.max);
    }
    // Outcode bits; 0 means inside or on the surface. The z pair is in the opposite order to
    // the x and y pairs.
    enum : uint32_t {
        OutXMax = 0x01,
        OutXMin = 0x02,
        OutYMax = 0x04,
        OutYMin = 0x08,
        OutZMin = 0x10,
        OutZMax = 0x20,
    };
    uint32_t GetOutcode(const nVector& p) const {
        uint32_t code = 0;
        if (p.x > max.x)
            code |= OutXMax;
        else if (p.x < min.x)
            code |= OutXMin;
        if (p.y > max.y)
            code |= OutYMax;
        else if (p.y < min.y)
            code |= OutYMin;
        if (p.z > max.z)
            code |= OutZMax;
        else if (p.z < min.z)
            code |= OutZMin;
        return code;
    }

    // Slab test: the ray parameters where the ray enters (never negative) and leaves the box.
    bool ClipRay(const nVector& origin, const nVector& direction, float* entry, float* exit) const;
    // First point of the box on the ray and the normal of the face it lies on; an origin
    // inside the box is its own hit with normal (0, 0, 0).
    bool IntersectRay(const nVector& origin, const nVector& direction, nVector* hit,
                      nVector* normal = nullptr) const;
    bool IntersectSegment(const nVector& start, const nVector& end, nVector* hit,
                          nVector* normal = nullptr) const;
};

struct nOrientedBox {
    nVector centre;
    nVector size; // full extents along the box's own axes
    nMatrix3 rotation;

    static nOrientedBox FromMinMax(const nMinMax& box) {
        nOrientedBox out;
        out.centre = box.min.Add(box.max).Scale(0.5f);
        out.size = box.max.Sub(box.min);
        return out;
    }
    // A scale inside m ends up in the rotation; the size is kept.
    void Transform(const nMatrix4& m) {
        rotation = m.AsMatrix3().Mul(rotation);
        centre = centre.ApplyMatrix(m);
    }
    void GetMinMax(nMinMax* out) const;
};

// Signed distances are normal . p + distance; positive is outside.
struct nPlane {
    float distance = 0.0f;
    nVector point;
    nVector normal;

    float SignedDistance(const nVector& p) const { return normal.Dot(p) + distance; }
    // Without a point the plane passes through the origin, or the matrix's translation.
    void SetFromPointNormal(const nVector* p, const nVector& n, const nMatrix4* matrix = nullptr);
    // Three points p[0..2]; the normal is not normalised, so distances scale with it.
    void SetFromPoints(const nVector* p, const nMatrix4* matrix = nullptr);
};

// View volume looking along +z of its own frame. Corners 0-3 on the near plane, 4-7 on the
// far plane, each quadruple ordered (-x, +y), (+x, +y), (+x, -y), (-x, -y); plane normals point
// outwards.
struct nFrustum {
    enum { PlaneTop = 0, PlaneBottom, PlaneLeft, PlaneRight, PlaneNear, PlaneFar };

    nVector corners[8];
    nPlane planes[6];

    // What the Build functions work out once about the volume they make, so
    // that a box clearly inside or clearly outside costs a few dot products
    // (TestMinMax): the faces of the corners' hull and the corners' extent
    // along the plane normals. It keeps copies of the corners and normals it
    // came from and is not used once they differ: a frustum filled or
    // changed by hand is tested the whole way.
    struct Hull {
        nVector corners[8];
        nVector axes[5];
        nVector faceNormals[6]; // unit length, outwards
        float faceOffsets[6] = {};
        float centreDepths[6] = {}; // how far the corners' centre lies behind each face
        float axisMin[5] = {};
        float axisMax[5] = {};
        float axisLengths[5] = {};
        float extent = 0.0f;
        bool usable = false;
    };
    Hull hull;

    // The divisors narrow the half angles: tan(h) = tan(fov / 2) / sx, likewise vertically.
    void BuildPerspective(float fov, float nearDist, float farDist, const nMatrix4* matrix,
                          float sx, float sy);
    void BuildOrthographic(float width, float height, float nearDist, float farDist,
                           const nMatrix4* matrix, float cx, float cy);

    // plane receives the index of the first plane that rejected the sphere, 6 when none did.
    int TestSphere(const nVector& centre, float radius, int* plane = nullptr) const;
    // Points count as outside a plane when their distance exceeds the margin.
    int TestPoints(int count, const nVector* points, float margin) const;
    // The box's corners are transformed by the matrix when one is given.
    int TestMinMax(const nMinMax& box, const nMatrix4* matrix = nullptr) const;
    int TestFrustum(const nFrustum& other) const;
};

// Overlap of two point sets projected on an axis: CullOutside when disjoint, CullInside when
// B lies strictly inside A, else CullIntersect.
int ProjectionOverlap(const nVector& axis, int countA, const nVector* a, int countB,
                      const nVector* b);

struct nFloatKeyPair {
    float key;
    int32_t value;
};

struct nIntKeyPair {
    int32_t key;
    uint32_t value;
};

// Ascending by key, in place, over the inclusive index range first..last.
void QuickSortKeyed(nFloatKeyPair* pairs, int first, int last);
// Sorts the pairs in place, then copies them to out.
void BubbleSortKeyed(int count, nIntKeyPair* pairs, nIntKeyPair* out);

// Parameter t in [0, 1] of the point of segment AB closest to P; a zero-length segment gives
// t = 0 and A.
float ClosestPointOnSegment(const nVector& a, const nVector& b, const nVector& p,
                            nVector* out = nullptr);

// Integer rectangle; the end coordinates are exclusive.
struct nRect {
    int32_t sx = 0;
    int32_t sy = 0;
    int32_t ex = 0;
    int32_t ey = 0;

    // An empty result has an end not greater than its start.
    nRect Intersect(const nRect& o) const {
        return {sx > o.sx ? sx : o.sx, sy > o.sy ? sy : o.sy, ex < o.ex ? ex : o.ex,
                ey < o.ey ? ey : o.ey};
    }
};

struct nRectF {
    float sx = 0.0f;
    float sy = 0.0f;
    float ex = 0.0f;
    float ey = 0.0f;

    static nRectF FromRect(const nRect& r) {
        return {static_cast<float>(r.sx), static_cast<float>(r.sy), static_cast<float>(r.ex),
                static_cast<float>(r.ey)};
    }
    nRectF Intersect(const nRectF& o) const {
        return {sx > o.sx ? sx : o.sx, sy > o.sy ? sy : o.sy, ex < o.ex ? ex : o.ex,
                ey < o.ey ? ey : o.ey};
    }
    float GetWidth() const { return ex - sx; }
    float GetHeight() const { return ey - sy; }
};
