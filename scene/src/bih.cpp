/*
 * Finds where a ray meets a mesh by walking a binary tree whose inner nodes hold two clip
 * distances along one axis. The geometry tree first turns polygons into faces with a plane and
 * ready-made coefficients, then hands their boxes to the generic builder, which sorts one index
 * array in place so that each leaf is a run of it. A query clips the ray to the tree's bounds,
 * visits the nearer child first, keeps the farther one on a small stack and tests the faces of the
 * leaves it reaches. Trees are built on first request and stay with their geometry, whose polygons
 * are still read during queries.
 */
#include "scene/bih.h"

#include "engine/geometry.h"
#include "engine/material.h"
#include "foundation/clock.h"
#include "foundation/log.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace {

constexpr float kFloatMax = 3.402823e38f;

inline float Axis(const nVector& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

inline bool IsFinite(const nVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// 1 / v for a split-plane distance; 0 for 0 (that axis is not divided by),
// and the largest float of v's sign where 1 / v overflows, so that a plane
// the origin lies on is still at distance 0, not NaN.
inline float Reciprocal(float v) {
    if (v == 0.0f) return 0.0f;
    const float r = 1.0f / v;
    // A tiny v such as 1e-40 gives 1e40, more than a float holds. Infinity times a plane distance
    // of 0 would be NaN, while the largest float times 0 is 0.
    return std::isinf(r) ? std::copysign(kFloatMax, v) : r;
}

} // namespace

// ---------------------------------------------------------------------------
// Nodes

void nBIHNode::FreeChildren() {
    if (IsLeaf() || !children) return;
    // The build stops at the depth limit, so this recursion is bounded.
    children[0].FreeChildren();
    children[1].FreeChildren();
    delete[] children;
    children = nullptr;
    // Now a leaf again, so a second call returns at once.
    kind = kLeaf;
}

// ---------------------------------------------------------------------------
// The generic tree

nBIH::~nBIH() { nBIH::Free(); }

// The leaves point into m_indices, so nodes and indices go together. The pointers are cleared
// because the destructors of both tree classes come through here, one after the other.
void nBIH::Free() {
    if (m_root) {
        m_root->FreeChildren();
        delete m_root;
        m_root = nullptr;
    }
    delete[] m_indices;
    m_indices = nullptr;
}

// The index array and root are overwritten without being freed, so an earlier tree must be
// released first, as nGeometryBIH::Build does.
bool nBIH::Build(uint32_t count, const nMinMax* volumes) {
    *g_log << "Building bounding interval hierarchy BIH...\n";
    nTimer timer;
    timer.Reset();
    timer.Start();
    if (count == 0 || !volumes) return false;
    m_indices = new (std::nothrow) uint32_t[count];
    if (!m_indices) {
        *g_log << "[!] "
               << "Failed to allocate BIH indice array.\n";
        return false;
    }
    // The numbers are positions in volumes. The builder only reorders them, so a leaf's entries
    // still name the caller's items.
    for (uint32_t i = 0; i < count; ++i) m_indices[i] = i;

    m_bounds = volumes[0];
    for (uint32_t i = 1; i < count; ++i) m_bounds.GrowByMinMax(volumes[i]);
    // The margin gives a flat mesh a box with some thickness, so that rounding does not make a ray
    // miss it.
    m_bounds.min = {m_bounds.min.x - kMargin, m_bounds.min.y - kMargin, m_bounds.min.z - kMargin,
                    m_bounds.min.w};
    m_bounds.max = {m_bounds.max.x + kMargin, m_bounds.max.y + kMargin, m_bounds.max.z + kMargin,
                    m_bounds.max.w};

    m_leaf_count = 0;
    // The root is counted here, and BuildNode adds two for each split.
    m_node_count = 1;
    m_depth = 0;
    m_root = new (std::nothrow) nBIHNode();
    if (!m_root) {
        *g_log << "[!] "
               << "Failed to allocate BIH root node.\n";
        return false;
    }
    // False only when the root's own children cannot be allocated, since failures further down are
    // not passed up.
    const bool built = BuildNode(m_bounds, count, m_indices, volumes, m_root, 0);
    timer.Stop();
    *g_log << "Done in " << timer.GetLastMs() << "ms. " << m_node_count << " nodes, "
           << m_leaf_count << " leaves, depth = " << m_depth << ".\n";
    return built;
}

bool nBIH::BuildNode(const nMinMax& box, uint32_t count, uint32_t* indices,
                     const nMinMax* volumes, nBIHNode* node, int32_t depth) {
    // The depth limit ends splits that separate nothing, such as boxes that all overlap, so a leaf
    // there can hold more than m_leaf_size items. A leaf can also be empty, when a split put
    // everything on one side. Past this test count is at least 1, which SplitVolumes needs for its
    // count - 1.
    if (count <= static_cast<uint32_t>(m_leaf_size) || depth >= kMaxDepth) {
        node->kind = nBIHNode::kLeaf;
        // The leaf does not copy its items: it points at its run in m_indices, which must live as
        // long as the nodes.
        node->first = indices;
        node->count = static_cast<int32_t>(count);
        ++m_leaf_count;
        if (depth > m_depth) m_depth = depth;
        return true;
    }
    int axis = 2;
    uint32_t left_count = 0;
    float left_clip = 0.0f, right_clip = 0.0f;
    SplitVolumes(box, count, indices, volumes, &axis, &left_count, &left_clip, &right_clip);

    m_node_count += 2;
    nBIHNode* children = new (std::nothrow) nBIHNode[2];
    if (!children) {
        *g_log << "[!] "
               << "Failed to allocate BIH node children.\n";
        return false;
    }
    // For an inner node kind is the split axis, 0 to 2, and Traverse uses it directly as an array
    // index.
    node->kind = static_cast<uint8_t>(axis);
    node->children = children;
    node->left_clip = left_clip;
    node->right_clip = right_clip;

    // The halves serve only to pick the next split axis and middle. Items may stick out of them;
    // what a child really covers is told by the two clip distances.
    const float middle = (Axis(box.min, axis) + Axis(box.max, axis)) * 0.5f;
    nMinMax left = box, right = box;
    (axis == 0 ? left.max.x : axis == 1 ? left.max.y : left.max.z) = middle;
    (axis == 0 ? right.min.x : axis == 1 ? right.min.y : right.min.z) = middle;
    // A child that runs out of memory stays an empty leaf; the tree is still
    // whole, only poorer.
    BuildNode(left, left_count, indices, volumes, &children[0], depth + 1);
    // SplitVolumes put the left items first, so each child gets its own stretch of the same array
    // and neither disturbs the other's order.
    BuildNode(right, count - left_count, indices + left_count, volumes, &children[1], depth + 1);
    return true;
}

void nBIH::SplitVolumes(const nMinMax& box, uint32_t count, uint32_t* indices,
                        const nMinMax* volumes, int* axis, uint32_t* left_count, float* left_clip,
                        float* right_clip) const {
    const nVector extent = box.max.Sub(box.min);
    int a = 2;
    // The longest axis is cut, which keeps the boxes from growing thin.
    if (extent.x > extent.y && extent.x > extent.z)
        a = 0;
    else if (extent.y > extent.x && extent.y > extent.z)
        a = 1;
    else if (extent.x > extent.z)
        // x and y tie above z, as for a square flat mesh or one that becomes
        // square by halving: cutting z would never separate anything, and
        // every level down to the depth limit would stay just as square.
        a = 0;
    const float middle = (Axis(box.min, a) + Axis(box.max, a)) * 0.5f;

    // Slots below front belong to the left side and slots from remaining on to the right; those
    // between are not yet sorted. back is remaining - 1. If everything goes right it wraps below 0
    // on the last step, but the loop ends before it is used again.
    uint32_t front = 0, back = count - 1, remaining = count;
    while (front < remaining) {
        const nMinMax& volume = volumes[indices[front]];
        // True when the box's centre lies beyond the middle. With a middle of 5, a box from 4 to 7
        // gives 2 > 1 and goes right; one from 3 to 7 gives 2 > 2 and stays left, as ties do.
        if (Axis(volume.max, a) - middle > middle - Axis(volume.min, a)) {
            // The item swapped in has not been looked at yet, so front stays where it is.
            std::swap(indices[front], indices[back]);
            --back;
            --remaining;
        } else {
            // Slot 0 is either this slot or one already on the left, so the swap changes only the
            // order within that side.
            std::swap(indices[front], indices[0]);
            ++front;
        }
    }

    // A side without items keeps its extreme value, which puts it out of the ray's reach.
    // Otherwise left is at least the highest end of the left boxes and right at most the lowest
    // start of the right ones; the two ranges may overlap or leave a gap.
    float left = -kFloatMax, right = kFloatMax;
    for (uint32_t i = 0; i < front; ++i) {
        const float high = Axis(volumes[indices[i]].max, a);
        if (high > left) left = high + kMargin;
    }
    for (uint32_t i = front; i < count; ++i) {
        const float low = Axis(volumes[indices[i]].min, a);
        if (low < right) right = low - kMargin;
    }
    *axis = a;
    *left_count = front;
    *left_clip = left;
    *right_clip = right;
}

// Clears the fields that only polygon queries use and leaves the others to Traverse. find_closest
// is not touched: the caller chooses the mode beforehand.
void nBIH::Query(nBIHRayQuery* query, const nVector& origin, const nVector& direction,
                 float maximum) {
    if (!query) return;
    query->hit_polygon = -1;
    query->triangle_tests = 0;
    Traverse(query, origin, direction, maximum);
}

void nBIH::Traverse(nBIHRayQuery* q, const nVector& o, const nVector& d, float maximum) {
    if (!q) return;
    q->hit_distance = -1.0f;
    q->steps = 0;
    q->stack_size = 0;
    q->hit = false;
    // A NaN would slip through every comparison below and be taken for a hit.
    if (!IsFinite(o) || !IsFinite(d) || std::isnan(maximum)) return;
    float entry = 0.0f, exit = 0.0f;
    if (!m_bounds.ClipRay(o, d, &entry, &exit)) return;
    // Only a positive maximum limits the ray; zero or less means no limit.
    if (maximum > 0.0f && entry >= maximum) return;
    q->origin = o;
    q->direction = d;
    // Shortening the interval is enough to enforce the limit, as TestLeafItem refuses hits beyond
    // exit.
    if (maximum > 0.0f && maximum < exit) exit = maximum;
    if (!m_root) return;

    const float origin[3] = {o.x, o.y, o.z};
    const float direction[3] = {d.x, d.y, d.z};
    // Two plane distances per inner node: a multiplication each instead of
    // a division.
    const float inverse[3] = {Reciprocal(d.x), Reciprocal(d.y), Reciprocal(d.z)};
    const nBIHNode* node = m_root;
    for (;;) {
        // Nodes beyond the hit found so far have nothing nearer to offer; in
        // first-hit mode nothing at all.
        if (q->hit && !(q->find_closest && q->hit_distance > entry)) node = nullptr;
        while (node && !node->IsLeaf()) {
            ++q->steps;
            const int a = node->kind;
            const float left = node->left_clip, right = node->right_clip;
            const nBIHNode* children = node->children;
            // The ray runs parallel to the planes, so the origin alone decides for its whole
            // length. With left 5 and right 3 an origin at 4 is in both children; with left 3 and
            // right 5 it is in the gap and the branch is dropped.
            if (direction[a] == 0.0f) {
                const bool in_left = origin[a] < left, in_right = origin[a] > right;
                if (in_left && in_right) {
                    // At most one entry is pushed per level, so the stack needs no more entries
                    // than the tree is deep.
                    if (q->stack_size < nBIHRayQuery::kStackSize)
                        q->stack[q->stack_size++] = {&children[1], entry, exit};
                    node = &children[0];
                } else if (in_left) {
                    node = &children[0];
                } else if (in_right) {
                    node = &children[1];
                } else {
                    node = nullptr;
                }
                continue;
            }
            const float t_left = (left - origin[a]) * inverse[a];
            const float t_right = (right - origin[a]) * inverse[a];
            const nBIHNode *near_child, *far_child;
            float near_exit, far_entry;
            // Going up the axis, the ray leaves the left child at its clip plane and enters the
            // right one at the other. Going down, the roles are mirrored.
            if (direction[a] > 0.0f) {
                near_child = &children[0];
                far_child = &children[1];
                near_exit = t_left;
                far_entry = t_right;
            } else {
                near_child = &children[1];
                far_child = &children[0];
                near_exit = t_right;
                far_entry = t_left;
            }
            // With entry 0, exit 10, near_exit 6 and far_entry 4, the far child is stacked for 4
            // to 10 and the near one walked for 0 to 6. Where the children overlap both are
            // searched.
            if (entry < near_exit) {
                if (far_entry < exit && q->stack_size < nBIHRayQuery::kStackSize)
                    q->stack[q->stack_size++] = {far_child, std::fmax(entry, far_entry), exit};
                node = near_child;
                // Shortened only after the push, because the far child needs the old exit.
                if (near_exit < exit) exit = near_exit;
            } else if (far_entry < exit) {
                // The ray has already passed the near child, so the far one is entered directly
                // and nothing is stacked.
                node = far_child;
                if (far_entry > entry) entry = far_entry;
            } else {
                node = nullptr;
            }
        }
        // The node is null when the ray fell into a gap or a nearer hit ruled the branch out; the
        // walk then goes on from the stack.
        if (node) TestLeafItem(*node, entry, exit, q);
        if (q->hit && !q->find_closest) {
            q->stack_size = 0;
            return;
        }
        if (q->stack_size == 0) return;
        const nBIHRayQuery::StackEntry& next = q->stack[--q->stack_size];
        // Copied out at once, as the next push overwrites this slot.
        node = next.node;
        entry = next.entry;
        exit = next.exit;
    }
}

// ---------------------------------------------------------------------------
// The tree over a geometry's polygons

nGeometryBIH::~nGeometryBIH() { nGeometryBIH::Free(); }

void nGeometryBIH::Free() {
    delete[] m_faces;
    m_faces = nullptr;
    m_face_count = 0;
    delete[] m_coefficients;
    m_coefficients = nullptr;
    m_geometry = nullptr;
    nBIH::Free();
}

bool nGeometryBIH::Build(nGeometry* geometry) {
    Free();
    // Set after Free, which clears it.
    m_geometry = geometry;
    if (!geometry) return false;
    const uint32_t polygon_count = geometry->GetPolygonCount();
    const nPolygon* polygons = geometry->GetPolygons();
    const nVector* vertices = geometry->GetVertices();
    if (!polygons || !vertices) {
        *g_log << "[*] "
               << "Geometry '" << geometry->GetName() << "' has no polygon with a face to hit.\n";
        return false;
    }
    // The faces are read through the bindings: every one must name a vertex.
    if (!geometry->GetBindings() || !geometry->ValidateBindings()) {
        *g_log << "[!] "
               << "Cannot build the BIH of geometry '" << geometry->GetName()
               << "': its polygons name vertices it does not have.\n";
        return false;
    }
    nMinMax* volumes = new (std::nothrow) nMinMax[polygon_count];
    if (!volumes) {
        *g_log << "[!] "
               << "Failed to allocate volume objects.\n";
        return false;
    }
    // IsDoubleSided goes on reading the polygons after the build, so the mesh has to stay.
    geometry->SetKeepMask(geometry->GetKeepMask() | nGeometry::kKeepMesh);
    uint32_t fan_total = 0;
    // A polygon is cut into a fan around its first corner: n corners give n - 2 triangles, a quad
    // 2. Each takes four floats.
    for (uint32_t i = 0; i < polygon_count; ++i)
        if (polygons[i].corner_count >= 3) fan_total += uint32_t(polygons[i].corner_count - 2);
    m_faces = new (std::nothrow) Face[polygon_count];
    m_coefficients = fan_total ? new (std::nothrow) float[size_t(fan_total) * 4] : nullptr;
    if (!m_faces || (fan_total && !m_coefficients)) {
        *g_log << "[!] "
               << "Failed to allocate point in polygon acceleration array.\n";
        delete[] volumes;
        Free();
        return false;
    }
    geometry->ComputePolygonNormal(false);
    nVector* normals = geometry->GetPolygonNormals();

    uint32_t next_fan = 0;
    for (uint32_t i = 0; i < polygon_count; ++i) {
        const nPolygon& polygon = polygons[i];
        // Fewer than three corners make no face: nothing to hit.
        if (polygon.corner_count < 3) continue;
        const int32_t* corners = polygon.bindings;
        const nVector p0 = vertices[corners[0]];
        // The plane comes from the first fan triangle that has an area, so a
        // polygon whose first corners lie on a line is still seen.
        nVector cross;
        for (int j = 1; j + 1 < polygon.corner_count; ++j) {
            cross = vertices[corners[j]].Sub(p0).Cross(vertices[corners[j + 1]].Sub(p0));
            if (cross.LenSq() > 0.0f) break;
        }
        const float length = cross.Len();
        // A polygon without a usable area gets no face and uses up no fan entries.
        if (!(length > 0.0f) || !std::isfinite(length)) continue;
        // Faces are packed, so a face's position can be lower than its polygon's number. They stay
        // in ascending polygon order, which the binary search in TestPolygon relies on.
        Face& face = m_faces[m_face_count];
        face.normal = cross.Scale(1.0f / length);
        if (normals) normals[i] = face.normal;
        const nVector a = cross.Abs();
        // The axis along which the normal is longest is dropped, as the projection on the other
        // two has the largest area. A cross product of (1, 9, 2) drops y and leaves z as axis1 and
        // x as axis2.
        const int dominant = a.x >= a.y && a.x >= a.z ? 0 : a.y >= a.z ? 1 : 2;
        face.axis1 = uint8_t((dominant + 1) % 3);
        face.axis2 = uint8_t((dominant + 2) % 3);
        face.plane = face.normal.Dot(p0);
        face.corner[0] = p0.x;
        face.corner[1] = p0.y;
        face.corner[2] = p0.z;
        face.polygon = int32_t(i);
        face.first_fan = next_fan;
        face.fan_count = uint32_t(polygon.corner_count - 2);
        const int a1 = face.axis1, a2 = face.axis2;
        nMinMax volume(p0, p0);
        volume.min.w = volume.max.w = 1.0f;
        for (int j = 1; j + 1 < polygon.corner_count; ++j) {
            // b leads from the first corner to corner j + 1 and c to corner j. The four numbers
            // solve a point as beta * c + gamma * b in the two kept axes. With c = (2, 0) and b =
            // (0, 2) they are 0, 0.5, 0, 0.5, and the point (1, 0.5) gets beta 0.5 and gamma 0.25.
            const nVector b = vertices[corners[j + 1]].Sub(p0);
            const nVector c = vertices[corners[j]].Sub(p0);
            const float denominator = Axis(c, a2) * Axis(b, a1) - Axis(b, a2) * Axis(c, a1);
            float* e = m_coefficients + size_t(next_fan++) * 4;
            if (denominator == 0.0f || !std::isfinite(denominator)) {
                // A fan triangle without an area: NaN fails every test.
                e[0] = e[1] = e[2] = e[3] = std::nanf("");
            } else {
                const float inv = 1.0f / denominator;
                e[0] = Axis(b, a1) * inv;
                e[1] = -Axis(b, a2) * inv;
                e[2] = Axis(c, a2) * inv;
                e[3] = -Axis(c, a1) * inv;
            }
        }
        for (int j = 1; j < polygon.corner_count; ++j) volume.GrowByPoint(vertices[corners[j]]);
        volumes[m_face_count++] = volume;
    }
    if (m_face_count == 0) {
        delete[] volumes;
        *g_log << "[*] "
               << "Geometry '" << geometry->GetName() << "' has no polygon with a face to hit.\n";
        return false;
    }
    // The boxes are in face order, so the tree's indices are indices into m_faces. Queries do not
    // need the boxes, which are freed right after.
    const bool built = nBIH::Build(m_face_count, volumes);
    delete[] volumes;
    return built;
}

// A polygon without a material counts as single-sided. The cast turns a material index of -1 into
// 65535 before the lookup.
bool nGeometryBIH::IsDoubleSided(int32_t polygon) const {
    const nMaterial* material =
        m_geometry->GetMaterialFromIndex(uint32_t(uint16_t(m_geometry->GetPolygons()[polygon].material)));
    return material && material->HasFlag(kMaterialDoubleSided);
}

// Works only on the two kept axes, relative to the first corner, and takes the first fan triangle
// that holds the point. For triangle j the weights belong to corners j + 1 and j + 2 and to the
// first corner, in that order.
bool nGeometryBIH::HitFace(const Face& face, const nVector& o, const nVector& d, float t,
                           int32_t* fan, float weights[3]) const {
    const int a1 = face.axis1, a2 = face.axis2;
    const float p1 = Axis(o, a1) + t * Axis(d, a1) - face.corner[a1];
    const float p2 = Axis(o, a2) + t * Axis(d, a2) - face.corner[a2];
    const float* e = m_coefficients + size_t(face.first_fan) * 4;
    for (uint32_t j = 0; j < face.fan_count; ++j, e += 4) {
        const float beta = p1 * e[1] + p2 * e[0];
        const float gamma = p2 * e[3] + p1 * e[2];
        const float alpha = 1.0f - beta - gamma;
        // The small tolerance keeps a point on the edge between two triangles from being lost to
        // rounding in both.
        if (beta >= -0.000001f && gamma >= -0.000001f && alpha >= -0.000001f) {
            *fan = int32_t(j);
            weights[0] = beta;
            weights[1] = gamma;
            weights[2] = alpha;
            return true;
        }
    }
    return false;
}

void nGeometryBIH::TestLeafItem(const nBIHNode& leaf, float entry, float exit, nBIHRayQuery* q) {
    const nVector& o = q->origin;
    const nVector& d = q->direction;
    for (int32_t k = 0; k < leaf.count; ++k) {
        const Face& face = m_faces[leaf.first[k]];
        q->triangle_tests += int32_t(face.fan_count);
        // Negative when the ray meets the front of the face, positive from behind.
        const float c = face.normal.Dot(d);
        bool back = false;
        if (c >= 0.0f) {
            // Edge-on (c = 0) there is no single point to hit.
            if (c == 0.0f || !IsDoubleSided(face.polygon)) continue;
            back = true;
        }
        const float t = (face.plane - face.normal.Dot(o)) / c;
        // At equal distance the earlier hit stays. The whole leaf is run through in both modes, so
        // even a first-hit query gets the nearest face of its leaf.
        if ((q->hit && t >= q->hit_distance) || t < entry || t > exit) continue;
        int32_t fan = 0;
        float weights[3];
        if (!HitFace(face, o, d, t, &fan, weights)) continue;
        q->hit = true;
        q->hit_distance = t;
        q->hit_polygon = face.polygon;
        q->hit_triangle = fan;
        q->weights[0] = weights[0];
        q->weights[1] = weights[1];
        q->weights[2] = weights[2];
        q->hit_geometry = m_geometry;
        q->back_face = back;
    }
}

// Tests one polygon without the tree. Only its front counts, whatever the material says, and a
// polygon that got no face is never hit.
bool nGeometryBIH::TestPolygon(int32_t polygon, const nVector& o, const nVector& d,
                               float maximum) const {
    if (!IsFinite(o) || !IsFinite(d)) return false;
    const Face* begin = m_faces;
    const Face* end = m_faces + m_face_count;
    const Face* found = std::lower_bound(
        begin, end, polygon, [](const Face& face, int32_t p) { return face.polygon < p; });
    if (found == end || found->polygon != polygon) return false;
    const Face& face = *found;
    const float c = face.normal.Dot(d);
    if (!(c < 0.0f)) return false;
    const float t = (face.plane - face.normal.Dot(o)) / c;
    if (!(t >= 0.0f) || (maximum > 0.0f && t > maximum)) return false;
    int32_t fan = 0;
    float weights[3];
    return HitFace(face, o, d, t, &fan, weights);
}

// ---------------------------------------------------------------------------
// The geometry's tree

namespace {

// Handed to the geometry along with the tree, as the means to destroy it.
void DestroyGeometryBIH(nGeometryBIH* tree) { delete tree; }

} // namespace

bool BuildGeometryBIH(nGeometry* geometry) {
    if (!geometry) return false;
    // True for a tree that is already there, even if its build had failed.
    if (geometry->GetBIH()) return true;
    nGeometryBIH* tree = new (std::nothrow) nGeometryBIH();
    if (!tree) {
        *g_log << "[!] "
               << "Failed to allocate geotree.\n";
        return false;
    }
    // The geometry keeps even a tree whose build failed: it answers nothing,
    // and the geometry is not rebuilt on every query.
    geometry->SetBIH(tree, DestroyGeometryBIH);
    return tree->Build(geometry);
}

// Null only for a null geometry or when no tree object could be allocated; a tree whose build
// failed is returned as well.
nGeometryBIH* GetGeometryBIH(nGeometry* geometry) {
    if (!geometry) return nullptr;
    if (!geometry->GetBIH()) BuildGeometryBIH(geometry);
    return geometry->GetBIH();
}
