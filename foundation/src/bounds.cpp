#include "foundation/bounds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

static float Component(const nVector& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

static void SetComponent(nVector& v, int axis, float value) {
    if (axis == 0)
        v.x = value;
    else if (axis == 1)
        v.y = value;
    else
        v.z = value;
}

// --- nMinMax ----------------------------------------------------------------------------------

bool nMinMax::ClipRay(const nVector& origin, const nVector& direction, float* entry,
                      float* exit) const {
    float tEntry = 0.0f, tExit = 3.4028235e38f;
    for (int axis = 0; axis < 3; ++axis) {
        const float o = Component(origin, axis), d = Component(direction, axis);
        const float lo = Component(min, axis), hi = Component(max, axis);
        if (std::fabs(d) > 1e-6f) {
            const float inv = 1.0f / d;
            float t1 = (lo - o) * inv, t2 = (hi - o) * inv;
            if (t1 > t2) std::swap(t1, t2);
            if (t1 > tEntry) tEntry = t1;
            if (t2 < tExit) tExit = t2;
            if (tEntry > tExit) return false;
        } else if (o < lo || o > hi) {
            return false;
        }
    }
    if (entry) *entry = tEntry;
    if (exit) *exit = tExit;
    return true;
}

// Tries the faces the outcode of o points at, x first, then y, then z: the point o + t d on the
// face plane is a hit when it lies within the face. The normal is written for every face tried.
static bool HitOutsideFaces(const nMinMax& box, const nVector& o, const nVector& d, uint32_t code,
                            nVector* hit, nVector* normal) {
    static const uint32_t kMaxBits[3] = {nMinMax::OutXMax, nMinMax::OutYMax, nMinMax::OutZMax};
    static const uint32_t kMinBits[3] = {nMinMax::OutXMin, nMinMax::OutYMin, nMinMax::OutZMin};
    for (int axis = 0; axis < 3; ++axis) {
        if (!(code & (kMaxBits[axis] | kMinBits[axis]))) continue;
        const bool atMax = (code & kMaxBits[axis]) != 0;
        const float plane = Component(atMax ? box.max : box.min, axis);
        if (normal) {
            *normal = {0.0f, 0.0f, 0.0f};
            SetComponent(*normal, axis, atMax ? 1.0f : -1.0f);
        }
        const float t = (plane - Component(o, axis)) / Component(d, axis);
        nVector p = o.Add(d.Scale(t));
        SetComponent(p, axis, plane);
        const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
        if (Component(p, a1) >= Component(box.min, a1) &&
            Component(p, a1) <= Component(box.max, a1) &&
            Component(p, a2) >= Component(box.min, a2) &&
            Component(p, a2) <= Component(box.max, a2)) {
            if (hit) *hit = p;
            return true;
        }
    }
    return false;
}

static void HitAt(const nVector& p, nVector* hit, nVector* normal) {
    if (hit) *hit = {p.x, p.y, p.z};
    if (normal) *normal = {0.0f, 0.0f, 0.0f};
}

bool nMinMax::IntersectRay(const nVector& origin, const nVector& direction, nVector* hit,
                           nVector* normal) const {
    const uint32_t code = GetOutcode(origin);
    if (code == 0) {
        HitAt(origin, hit, normal);
        return true;
    }
    const uint32_t away = (direction.x > 0.0f ? OutXMax : OutXMin) |
                          (direction.y > 0.0f ? OutYMax : OutYMin) |
                          (direction.z > 0.0f ? OutZMax : OutZMin);
    if (code & away) return false;
    // A ray that does not move along an axis on which it starts outside never reaches the
    // box; the face test would divide by that zero component.
    if (((code & (OutXMax | OutXMin)) && direction.x == 0.0f) ||
        ((code & (OutYMax | OutYMin)) && direction.y == 0.0f) ||
        ((code & (OutZMax | OutZMin)) && direction.z == 0.0f))
        return false;
    return HitOutsideFaces(*this, origin, direction, code, hit, normal);
}

bool nMinMax::IntersectSegment(const nVector& start, const nVector& end, nVector* hit,
                               nVector* normal) const {
    const uint32_t startCode = GetOutcode(start);
    if (startCode == 0) {
        HitAt(start, hit, normal);
        return true;
    }
    const uint32_t endCode = GetOutcode(end);
    // Both codes share no bit here when the end is inside, so the face test finds where the
    // segment enters; the end itself is only the fallback for rounding at an edge.
    if (endCode == 0) {
        if (HitOutsideFaces(*this, start, end.Sub(start), startCode, hit, normal)) return true;
        if (hit) *hit = {end.x, end.y, end.z};
        return true;
    }
    if (startCode & endCode) return false;
    return HitOutsideFaces(*this, start, end.Sub(start), startCode, hit, normal);
}

// --- nOrientedBox -----------------------------------------------------------------------------

void nOrientedBox::GetMinMax(nMinMax* out) const {
    const nVector h = size.Scale(0.5f);
    // Four sign patterns cover all eight corners up to a sign, which the absolute value drops.
    const nVector corners[4] = {
        {h.x, h.y, h.z}, {-h.x, h.y, h.z}, {h.x, -h.y, h.z}, {h.x, h.y, -h.z}};
    nVector e(0.0f, 0.0f, 0.0f);
    for (const nVector& c : corners) e = e.Max(c.ApplyRotationMatrix(rotation).Abs());
    out->min = centre.Sub(e);
    out->max = centre.Add(e);
}

// --- nPlane -----------------------------------------------------------------------------------

void nPlane::SetFromPointNormal(const nVector* p, const nVector& n, const nMatrix4* matrix) {
    if (matrix) {
        point = p ? p->ApplyMatrix(*matrix) : nVector(matrix->m[3], matrix->m[7], matrix->m[11]);
        normal = n.ApplyRotationMatrix(matrix->AsMatrix3());
    } else {
        point = p ? *p : nVector(0.0f, 0.0f, 0.0f);
        normal = n;
    }
    distance = -normal.Dot(point);
}

void nPlane::SetFromPoints(const nVector* p, const nMatrix4* matrix) {
    const nVector n = p[1].Sub(p[0]).Cross(p[2].Sub(p[0]));
    SetFromPointNormal(&p[0], n, matrix);
}

// --- nFrustum ---------------------------------------------------------------------------------

namespace {

// The faces of the corners' hull as corner triples, the fourth corner of
// each lying in the face's plane, and that fourth corner.
constexpr int kHullFaces[6][3] = {{0, 1, 2}, {4, 6, 5}, {0, 4, 5}, {3, 2, 6}, {0, 3, 7}, {1, 5, 6}};
constexpr int kHullFourth[6] = {3, 7, 1, 7, 4, 2};
// The plane normals the separating axes try (the near plane is parallel to
// the far one).
constexpr int kAxisPlanes[5] = {nFrustum::PlaneTop, nFrustum::PlaneBottom, nFrustum::PlaneLeft,
                                nFrustum::PlaneRight, nFrustum::PlaneFar};

nVector CornerCentre(const nVector* corners) {
    nVector centre;
    for (int i = 0; i < 8; ++i) centre = centre.Add(corners[i]);
    return centre.Scale(0.125f);
}

float LargestCoordinate(float extent, const nVector& p) {
    return std::max({extent, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
}

// The unit normal of a face of the hull, either way round; false for a face
// without area.
bool HullFaceNormal(const nVector* corners, int face, nVector* out) {
    const nVector& a = corners[kHullFaces[face][0]];
    const nVector normal =
        corners[kHullFaces[face][1]].Sub(a).Cross(corners[kHullFaces[face][2]].Sub(a));
    const float length = normal.Len();
    if (!(length > 0.0f)) return false;
    *out = normal.Scale(1.0f / length);
    return true;
}

bool SameVector(const nVector& a, const nVector& b) {
    return std::memcmp(&a, &b, sizeof(nVector)) == 0;
}

} // namespace

static void BuildHull(nFrustum& f);

// Corners at z = nearDist and z = farDist with half extents (hx, hy) per unit of depth scale
// (perspective) or fixed (orthographic).
static void SetCorners(nFrustum& f, float nx, float ny, float nz, float fx, float fy, float fz,
                       const nMatrix4* matrix) {
    const float signX[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
    const float signY[4] = {1.0f, 1.0f, -1.0f, -1.0f};
    for (int i = 0; i < 4; ++i) {
        f.corners[i] = {signX[i] * nx, signY[i] * ny, nz};
        f.corners[i + 4] = {signX[i] * fx, signY[i] * fy, fz};
    }
    if (matrix)
        for (nVector& c : f.corners) c.ApplyMatrixInPlace(*matrix);
}

static void SetNearFar(nFrustum& f, float nearDist, float farDist, const nMatrix4* matrix) {
    const nVector nearPoint(0.0f, 0.0f, nearDist), farPoint(0.0f, 0.0f, farDist);
    f.planes[nFrustum::PlaneNear].SetFromPointNormal(&nearPoint, nVector(0, 0, -1), matrix);
    f.planes[nFrustum::PlaneFar].SetFromPointNormal(&farPoint, nVector(0, 0, 1), matrix);
}

void nFrustum::BuildPerspective(float fov, float nearDist, float farDist, const nMatrix4* matrix,
                                float sx, float sy) {
    const float t = std::tan(fov * 0.5f);
    const float tanH = t / sx, tanV = t / sy;
    const float h = std::atan(tanH), v = std::atan(tanV);
    const float ch = std::cos(h), sh = std::sin(h), cv = std::cos(v), sv = std::sin(v);
    planes[PlaneTop].SetFromPointNormal(nullptr, nVector(0, cv, -sv), matrix);
    planes[PlaneBottom].SetFromPointNormal(nullptr, nVector(0, -cv, -sv), matrix);
    planes[PlaneLeft].SetFromPointNormal(nullptr, nVector(-ch, 0, -sh), matrix);
    planes[PlaneRight].SetFromPointNormal(nullptr, nVector(ch, 0, -sh), matrix);
    SetNearFar(*this, nearDist, farDist, matrix);
    SetCorners(*this, nearDist * tanH, nearDist * tanV, nearDist, farDist * tanH, farDist * tanV,
               farDist, matrix);
    BuildHull(*this);
}

void nFrustum::BuildOrthographic(float width, float height, float nearDist, float farDist,
                                 const nMatrix4* matrix, float cx, float cy) {
    const float hw = width * cx * 0.5f, hh = height * cy * 0.5f;
    const nVector top(0, hh, 0), bottom(0, -hh, 0), left(-hw, 0, 0), right(hw, 0, 0);
    planes[PlaneTop].SetFromPointNormal(&top, nVector(0, 1, 0), matrix);
    planes[PlaneBottom].SetFromPointNormal(&bottom, nVector(0, -1, 0), matrix);
    planes[PlaneLeft].SetFromPointNormal(&left, nVector(-1, 0, 0), matrix);
    planes[PlaneRight].SetFromPointNormal(&right, nVector(1, 0, 0), matrix);
    SetNearFar(*this, nearDist, farDist, matrix);
    SetCorners(*this, hw, hh, nearDist, hw, hh, farDist, matrix);
    BuildHull(*this);
}

int nFrustum::TestSphere(const nVector& centre, float radius, int* plane) const {
    int result = CullInside;
    for (int i = 0; i < 6; ++i) {
        const float s = planes[i].SignedDistance(centre);
        if (s > radius) {
            if (plane) *plane = i;
            return CullOutside;
        }
        if (s > -radius) result = CullIntersect;
    }
    if (plane) *plane = 6;
    return result;
}

int nFrustum::TestPoints(int count, const nVector* points, float margin) const {
    int result = CullInside;
    for (const nPlane& p : planes) {
        int outside = 0;
        for (int i = 0; i < count; ++i)
            if (p.SignedDistance(points[i]) > margin) ++outside;
        if (outside == count) return CullOutside;
        if (outside > 0) result = CullIntersect;
    }
    return result;
}

int ProjectionOverlap(const nVector& axis, int countA, const nVector* a, int countB,
                      const nVector* b) {
    float a0 = 3.4028235e38f, a1 = -3.4028235e38f, b0 = a0, b1 = a1;
    for (int i = 0; i < countA; ++i) {
        const float d = axis.Dot(a[i]);
        if (d < a0) a0 = d;
        if (d > a1) a1 = d;
    }
    for (int i = 0; i < countB; ++i) {
        const float d = axis.Dot(b[i]);
        if (d < b0) b0 = d;
        if (d > b1) b1 = d;
    }
    if (b0 > a1 || b1 < a0) return CullOutside;
    if (b0 > a0 && a1 > b1) return CullInside;
    return CullIntersect;
}

// The frustum's edge directions: the four side edges, then one horizontal and one vertical.
static void EdgeDirections(const nFrustum& f, nVector* edges) {
    for (int i = 0; i < 4; ++i) edges[i] = f.corners[i + 4].Sub(f.corners[i]);
    edges[4] = f.corners[1].Sub(f.corners[0]);
    edges[5] = f.corners[3].Sub(f.corners[0]);
}

// Runs the separating-axis tests of the plane normals (the near plane is parallel to the far
// one) and the cross products of the edge directions of this frustum with the other set's.
namespace {
struct SeparatingAxes {
    const nVector* a;
    const nVector* b;
    int result = CullInside;

    // False once the axis separates the sets.
    bool Test(const nVector& axis) {
        const int r = ProjectionOverlap(axis, 8, a, 8, b);
        if (r == CullOutside) return false;
        if (r == CullIntersect) result = CullIntersect;
        return true;
    }
    bool TestPlaneNormals(const nFrustum& f) {
        for (int p : kAxisPlanes)
            if (!Test(f.planes[p].normal)) return false;
        return true;
    }
    bool TestCrossProducts(const nVector* edges, int edgeCount, const nVector* axes,
                           int axisCount) {
        for (int e = 0; e < edgeCount; ++e)
            for (int k = 0; k < axisCount; ++k) {
                const nVector axis = edges[e].Cross(axes[k]);
                const float lenSq = axis.LenSq();
                if (lenSq <= 1e-6f && lenSq >= -1e-6f) continue;
                if (!Test(axis)) return false;
            }
        return true;
    }
};
} // namespace

// Whether the points lie inside the frustum's corner hull, clear of each
// face by more than the rounding of any projection on an axis: then every
// axis sees them strictly inside the hull's projection, as the separating
// axes would find. False where that is not sure (a flat frustum too).
static bool ClearlyInsideCorners(const nFrustum& f, const nVector* points, int count) {
    const nVector centre = CornerCentre(f.corners);
    float extent = 0.0f;
    for (const nVector& c : f.corners) extent = LargestCoordinate(extent, c);
    for (int i = 0; i < count; ++i) extent = LargestCoordinate(extent, points[i]);
    // Far above float rounding at this size, far below any size that matters
    // to culling; what is not finite is left to the axes.
    const float margin = 1e-4f * (1.0f + extent);
    if (!(margin < 3.4e38f)) return false;
    for (int face = 0; face < 6; ++face) {
        const nVector& a = f.corners[kHullFaces[face][0]];
        nVector n;
        if (!HullFaceNormal(f.corners, face, &n)) return false;
        const float inner = n.Dot(centre.Sub(a));
        // The outward normal has the centre behind it; a centre in the face
        // (a flat frustum) leaves the side unknown.
        if (!(std::fabs(inner) > margin)) return false;
        const float sign = inner < 0.0f ? 1.0f : -1.0f;
        for (int i = 0; i < count; ++i)
            if (!(sign * n.Dot(points[i].Sub(a)) < -margin)) return false;
    }
    return true;
}

// The hull is used only where it is what the faces say: every corner on the
// inner side of every face and each fourth corner in its face's plane, to
// well below the margins of the tests. The corners' extent along a plane
// normal is what the separating axes compute for the frustum.
static void BuildHull(nFrustum& f) {
    nFrustum::Hull& h = f.hull;
    h.usable = false;
    std::copy(std::begin(f.corners), std::end(f.corners), std::begin(h.corners));
    for (int k = 0; k < 5; ++k) h.axes[k] = f.planes[kAxisPlanes[k]].normal;
    const nVector centre = CornerCentre(f.corners);
    h.extent = 0.0f;
    for (const nVector& c : f.corners) h.extent = LargestCoordinate(h.extent, c);
    if (!(h.extent < 3.4e38f)) return;
    const float tolerance = 1e-5f * (1.0f + h.extent);
    for (int face = 0; face < 6; ++face) {
        const nVector& a = f.corners[kHullFaces[face][0]];
        nVector n;
        if (!HullFaceNormal(f.corners, face, &n)) return;
        const float inner = n.Dot(centre.Sub(a));
        if (!(std::fabs(inner) > 0.0f)) return;
        const nVector outward = n.Scale(inner < 0.0f ? 1.0f : -1.0f);
        for (const nVector& c : f.corners)
            if (!(outward.Dot(c.Sub(a)) <= tolerance)) return;
        if (!(outward.Dot(f.corners[kHullFourth[face]].Sub(a)) >= -tolerance)) return;
        h.faceNormals[face] = outward;
        h.faceOffsets[face] = outward.Dot(a);
        h.centreDepths[face] = std::fabs(inner);
    }
    for (int k = 0; k < 5; ++k) {
        const nVector& axis = h.axes[k];
        h.axisLengths[k] = axis.Len();
        if (!(h.axisLengths[k] > 0.0f && h.axisLengths[k] < 3.4e38f)) return;
        float lo = 3.4028235e38f, hi = -3.4028235e38f;
        for (const nVector& c : f.corners) {
            const float d = axis.Dot(c);
            if (d < lo) lo = d;
            if (d > hi) hi = d;
        }
        h.axisMin[k] = lo;
        h.axisMax[k] = hi;
    }
    h.usable = true;
}

// Whether the hull was worked out from the corners and normals the frustum
// has now.
static bool HullIsCurrent(const nFrustum& f) {
    const nFrustum::Hull& h = f.hull;
    if (!h.usable) return false;
    // Bit for bit, as SameVector compares.
    if (std::memcmp(h.corners, f.corners, sizeof h.corners) != 0) return false;
    for (int k = 0; k < 5; ++k)
        if (!SameVector(h.axes[k], f.planes[kAxisPlanes[k]].normal)) return false;
    return true;
}

// The box as its centre and three half edges u (its corners are the centre
// plus or minus each); rows are the matrix's rows the whole test takes for
// the box's axes. CullInside where every corner lies inside every face of
// the hull, and CullOutside where a plane normal sees the box apart from the
// frustum, each with room to spare for the rounding between these sums and
// the corners the whole test transforms (a few millionths of the
// coordinates' size): the whole test answers the same. A box farther inside
// than its margin is inside by its first test; one nearer the faces, yet
// inside by far more than the rounding, lies strictly within the frustum's
// projection on every axis, as long as none of its axes is too short to
// project it apart from a point. An axis that separates rules out both.
// -1 otherwise.
static int QuickVerdict(const nFrustum::Hull& h, const nVector& c, const nVector* u,
                        const nVector* rows) {
    const nVector reach = c.Abs().Add(u[0].Abs()).Add(u[1].Abs()).Add(u[2].Abs());
    if (!(reach.x < 3.4e38f && reach.y < 3.4e38f && reach.z < 3.4e38f)) return -1;
    // At least the size the whole test takes its margin from.
    const float size = 1.0f + LargestCoordinate(h.extent, reach);
    const float margin = 1.1e-4f * size;
    const float clear = 4e-5f * size;
    if (!(margin < 3.4e38f)) return -1;
    const auto radius = [u](const nVector& axis) {
        return std::fabs(axis.Dot(u[0])) + std::fabs(axis.Dot(u[1])) + std::fabs(axis.Dot(u[2]));
    };
    // How far the box's centre lies ahead of each face.
    float ahead[6];
    for (int face = 0; face < 6; ++face)
        ahead[face] = h.faceNormals[face].Dot(c) - h.faceOffsets[face];
    // Most boxes lie well inside: first with one reach for every face, the
    // bounding sphere's radius, the longest half diagonal. The box's reach
    // along a unit normal is its reach along one of the diagonals, never
    // more than that; the last factor covers the rounding of both. A box
    // inside by the margin with it is inside by the margin with each face's
    // own reach below.
    const nVector sum = u[0].Add(u[1]), difference = u[0].Sub(u[1]);
    const float diagonal = std::max({sum.Add(u[2]).LenSq(), sum.Sub(u[2]).LenSq(),
                                     difference.Add(u[2]).LenSq(),
                                     difference.Sub(u[2]).LenSq()});
    const float sphere = std::sqrt(diagonal) * 1.0001f;
    bool clearly_inside = sphere < 3.4e38f;
    for (int face = 0; face < 6 && clearly_inside; ++face)
        clearly_inside = -(ahead[face] + sphere) > margin && h.centreDepths[face] > margin;
    if (clearly_inside) return CullInside;
    // The least depth of the box inside the faces.
    float depth = 3.4e38f;
    for (int face = 0; face < 6 && depth > clear; ++face) {
        const float farthest = ahead[face] + radius(h.faceNormals[face]);
        depth = std::min({depth, -farthest, h.centreDepths[face]});
    }
    if (depth > margin) return CullInside;
    if (depth > clear) {
        bool axes = true;
        for (int i = 0; i < 3; ++i) axes = axes && rows[i].LenSq() > 1e-6f;
        if (axes) return CullInside;
    }
    for (int k = 0; k < 5; ++k) {
        const float middle = h.axes[k].Dot(c);
        const float r = radius(h.axes[k]);
        const float gap = clear * h.axisLengths[k];
        if (middle - r > h.axisMax[k] + gap || middle + r < h.axisMin[k] - gap)
            return CullOutside;
    }
    return -1;
}

int nFrustum::TestMinMax(const nMinMax& box, const nMatrix4* matrix) const {
    const nVector& lo = box.min;
    const nVector& hi = box.max;
    if (HullIsCurrent(*this)) {
        const nVector middle{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
        const nVector half{(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f};
        nVector rows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        nVector centre = middle;
        if (matrix) {
            centre = middle.ApplyMatrix(*matrix);
            for (int i = 0; i < 3; ++i) rows[i] = matrix->GetRow(i);
        }
        const nVector u[3] = {rows[0].Scale(half.x), rows[1].Scale(half.y), rows[2].Scale(half.z)};
        const int verdict = QuickVerdict(hull, centre, u, rows);
        if (verdict >= 0) return verdict;
    }
    nVector boxCorners[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z},
                             {lo.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z},
                             {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    nVector boxAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (matrix) {
        for (nVector& c : boxCorners) c.ApplyMatrixInPlace(*matrix);
        for (int i = 0; i < 3; ++i) boxAxes[i] = matrix->GetRow(i, true);
    }
    // Most boxes of a scene lie well inside the view: a few plane tests
    // instead of fifteen axes.
    if (ClearlyInsideCorners(*this, boxCorners, 8)) return CullInside;
    SeparatingAxes sat{corners, boxCorners};
    if (!sat.TestPlaneNormals(*this)) return CullOutside;
    for (const nVector& axis : boxAxes)
        if (!sat.Test(axis)) return CullOutside;
    nVector edges[6];
    EdgeDirections(*this, edges);
    if (!sat.TestCrossProducts(edges, 6, boxAxes, 3)) return CullOutside;
    return sat.result;
}

int nFrustum::TestFrustum(const nFrustum& other) const {
    SeparatingAxes sat{corners, other.corners};
    if (!sat.TestPlaneNormals(*this) || !sat.TestPlaneNormals(other)) return CullOutside;
    nVector edges[6], otherEdges[6];
    EdgeDirections(*this, edges);
    EdgeDirections(other, otherEdges);
    if (!sat.TestCrossProducts(edges, 6, otherEdges, 6)) return CullOutside;
    return sat.result;
}

// --- Sorting and closest points ---------------------------------------------------------------

void QuickSortKeyed(nFloatKeyPair* pairs, int first, int last) {
    while (first < last) {
        std::swap(pairs[first], pairs[first + (last - first) / 2]);
        const float pivot = pairs[first].key;
        int i = first;
        for (int j = first + 1; j <= last; ++j)
            if (pairs[j].key < pivot) std::swap(pairs[++i], pairs[j]);
        std::swap(pairs[first], pairs[i]);
        // Recursing into the smaller part keeps the stack depth logarithmic on unlucky inputs;
        // the parts are disjoint, so the order of work does not change the result.
        if (i - first < last - i) {
            QuickSortKeyed(pairs, first, i - 1);
            first = i + 1;
        } else {
            QuickSortKeyed(pairs, i + 1, last);
            last = i - 1;
        }
    }
}

void BubbleSortKeyed(int count, nIntKeyPair* pairs, nIntKeyPair* out) {
    if (count <= 0) return;
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i + 1 < count; ++i)
            if (pairs[i + 1].key < pairs[i].key) {
                std::swap(pairs[i], pairs[i + 1]);
                swapped = true;
            }
    }
    if (out != pairs)
        for (int i = 0; i < count; ++i) out[i] = pairs[i];
}

float ClosestPointOnSegment(const nVector& a, const nVector& b, const nVector& p, nVector* out) {
    const nVector ab = b.Sub(a);
    const float lenSq = ab.LenSq();
    const float t = lenSq > 0.0f ? Clamp(ab.Dot(p.Sub(a)) / lenSq, 0.0f, 1.0f) : 0.0f;
    if (out) *out = a.Add(ab.Scale(t));
    return t;
}
