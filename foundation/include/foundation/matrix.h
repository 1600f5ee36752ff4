// 3x3 and 4x4 matrices.
//
// Element r + 3c (nMatrix3) or r + 4c (nMatrix4) is row r, column c. Vectors are rows multiplied
// on the left, so a point's x' is m0 x + m1 y + m2 z + m3; the rows of the 3x3 part are the
// images of the X, Y and Z axes and the translation is row 3 (elements 3, 7 and 11). Scripts
// and documents see exactly this element order.
#pragma once

#include "foundation/vector.h"

// Euler rotation orders, shared with items, scripts, physics and animation. An order named
// A, B, C rotates about C first, then B, then A. XY ignores the z angle.
enum nRotationOrder : int {
    RotationOrderZYX = 0,
    RotationOrderYZX = 1,
    RotationOrderZXY = 2,
    RotationOrderXZY = 3,
    RotationOrderYXZ = 4, // the default
    RotationOrderXYZ = 5,
    RotationOrderXY = 6,
};

struct nMatrix4;

struct nMatrix3 {
    float m[9];

    static const nMatrix3 Identity;

    constexpr nMatrix3() : m{1, 0, 0, 0, 1, 0, 0, 0, 1} {}
    // Values are given row by row.
    constexpr nMatrix3(float a00, float a01, float a02, float a10, float a11, float a12, float a20,
                       float a21, float a22)
        : m{a00, a10, a20, a01, a11, a21, a02, a12, a22} {}

    void Set(float a00, float a01, float a02, float a10, float a11, float a12, float a20, float a21,
             float a22) {
        *this = nMatrix3(a00, a01, a02, a10, a11, a12, a20, a21, a22);
    }
    static nMatrix3 FromRows(const nVector& r0, const nVector& r1, const nVector& r2) {
        return {r0.x, r0.y, r0.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z};
    }

    // r and c are 0..2.
    nVector GetRow(int r) const { return {m[r], m[r + 3], m[r + 6]}; }
    nVector GetColumn(int c) const { return {m[3 * c], m[3 * c + 1], m[3 * c + 2]}; }
    void SetRow(int r, const nVector& v) {
        m[r] = v.x;
        m[r + 3] = v.y;
        m[r + 6] = v.z;
    }
    void SetColumn(int c, const nVector& v) {
        m[3 * c] = v.x;
        m[3 * c + 1] = v.y;
        m[3 * c + 2] = v.z;
    }

    // P.Mul(Q) applies Q first, then P.
    nMatrix3 Mul(const nMatrix3& q) const {
        nMatrix3 out;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                out.m[r + 3 * c] =
                    q.m[r] * m[3 * c] + q.m[r + 3] * m[1 + 3 * c] + q.m[r + 6] * m[2 + 3 * c];
        return out;
    }
    nMatrix3 GetTransposed() const {
        return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
    }
    // General inverse. A singular matrix returns false and leaves the unscaled adjugate in out.
    bool Inverse(nMatrix3* out) const;
    void TransformVectors(nVector* out, const nVector* in, int count) const;

    static nMatrix3 FromScale(float x, float y, float z) { return {x, 0, 0, 0, y, 0, 0, 0, z}; }
    static nMatrix3 RotationX(float angle);
    static nMatrix3 RotationY(float angle);
    static nMatrix3 RotationZ(float angle);
    // Angles in radians; an unknown order gives the identity.
    static nMatrix3 FromEuler(float x, float y, float z, int order);
    static nMatrix3 FromEulerVector(const nVector& angles, int order) {
        return FromEuler(angles.x, angles.y, angles.z, order);
    }
    // Angles of a rotation matrix; unknown orders read as YXZ. w of the result is 1.
    nVector AsEuler(int order) const;
    // Rotation whose Z axis is the direction; with an up vector its Y axis leans towards up.
    static nMatrix3 FromDirection(const nVector& direction, const nVector* up = nullptr);
    void Orthonormalize();
    // v transformed by the result is v x a.
    static nMatrix3 CrossProductMatrix(const nVector& a) {
        return {0, -a.z, a.y, a.z, 0, -a.x, -a.y, a.x, 0};
    }
    static nMatrix3 FromFirstColumn(const nVector& v) { return {v.x, 0, 0, v.y, 0, 0, v.z, 0, 0}; }
    static nMatrix3 Translation2D(float tx, float ty) { return {1, 0, 0, 0, 1, 0, tx, ty, 1}; }
    static nMatrix3 Scale2D(float sx, float sy) { return {sx, 0, 0, 0, sy, 0, 0, 0, 1}; }
    nMatrix4 AsMatrix4() const;

    void Dump(const char* name = nullptr) const;

    // A new tag named "Mtx3" (or name) with the rows as vector tags "R0", "R1", "R2".
    nMetaTag* SaveToTag(const char* name = nullptr) const;
    // Rows 0..2 from the first three children; false (matrix unchanged) when one is missing.
    bool LoadFromTag(const nMetaTag* tag);
};

inline constexpr nMatrix3 nMatrix3::Identity{};

struct nMatrix4 {
    float m[16];

    static const nMatrix4 Identity;

    constexpr nMatrix4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}
    // Values are given row by row.
    constexpr nMatrix4(float a00, float a01, float a02, float a03, float a10, float a11, float a12,
                       float a13, float a20, float a21, float a22, float a23, float a30, float a31,
                       float a32, float a33)
        : m{a00, a10, a20, a30, a01, a11, a21, a31, a02, a12, a22, a32, a03, a13, a23, a33} {}

    // Sixteen values row by row: value 4r + c goes to element r + 4c.
    void SetFromFloats(const float* values) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m[r + 4 * c] = values[4 * r + c];
    }
    void Set(const float* values) { SetFromFloats(values); }

    // r and c are 0..3; the fourth component is the matrix's, or 1 with forceW.
    nVector GetRow(int r, bool forceW = false) const {
        return {m[r], m[r + 4], m[r + 8], forceW ? 1.0f : m[r + 12]};
    }
    nVector GetColumn(int c, bool forceW = false) const {
        return {m[4 * c], m[4 * c + 1], m[4 * c + 2], forceW ? 1.0f : m[4 * c + 3]};
    }
    void SetRow(int r, const nVector& v, bool wToOne = false) {
        m[r] = v.x;
        m[r + 4] = v.y;
        m[r + 8] = v.z;
        m[r + 12] = wToOne ? 1.0f : v.w;
    }
    void SetColumn(int c, const nVector& v, bool wToOne = false) {
        m[4 * c] = v.x;
        m[4 * c + 1] = v.y;
        m[4 * c + 2] = v.z;
        m[4 * c + 3] = wToOne ? 1.0f : v.w;
    }

    // P.Mul(Q) applies Q first, then P: a model-view matrix is view.Mul(model).
    nMatrix4 Mul(const nMatrix4& q) const {
        nMatrix4 out;
        for (int c = 0; c < 4; ++c) {
            const float p0 = m[4 * c], p1 = m[4 * c + 1], p2 = m[4 * c + 2], p3 = m[4 * c + 3];
            for (int r = 0; r < 4; ++r)
                out.m[r + 4 * c] =
                    q.m[r] * p0 + q.m[r + 4] * p1 + q.m[r + 8] * p2 + q.m[r + 12] * p3;
        }
        return out;
    }
    nMatrix3 AsMatrix3() const {
        nMatrix3 out;
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) out.m[r + 3 * c] = m[r + 4 * c];
        return out;
    }

    static nMatrix4 FromTranslation(float x, float y, float z) {
        nMatrix4 out;
        out.m[3] = x;
        out.m[7] = y;
        out.m[11] = z;
        return out;
    }
    static nMatrix4 FromTranslation(const nVector& t) { return FromTranslation(t.x, t.y, t.z); }
    static nMatrix4 FromScale(float x, float y, float z) {
        nMatrix4 out;
        out.m[0] = x;
        out.m[5] = y;
        out.m[10] = z;
        return out;
    }

    // Full 4D transform, w included. out may equal in.
    void TransformPoints(nVector* out, const nVector* in, int count) const;
    // 3x3 part only, w = 1 in the results. out may equal in.
    void RotateVectors(nVector* out, const nVector* in, int count) const;

    // Applies offset (when given) first, then scale, then rotation, then translation.
    static nMatrix4 Compose(const nVector& translation, const nMatrix3& rotation,
                            const nVector& scale, const nVector* offset = nullptr);
    // Compose with the rotation built from Euler angles in YXZ order.
    static nMatrix4 ComposeEuler(const nVector& position, const nVector& euler,
                                 const nVector& scale, const nVector* offset = nullptr);
    // Each output is optional. A mirrored basis reports a negative X scale and a proper
    // rotation; a zero scale leaves the matching unit axis in the rotation.
    void Decompose(nVector* translation, nVector* scale, nMatrix3* rotation) const;
    void DecomposeEuler(nVector* translation, nVector* scale, nVector* euler, int order,
                        nMatrix3* rotation = nullptr) const;
    // Inverse of a transformation whose 3x3 rows are orthogonal (translation, rotation and
    // per-axis scale). Elements 12 to 15 are not read; a zero-scaled axis stays collapsed.
    nMatrix4 Inverse() const;
    // Component-wise, or by decomposition with the rotations interpolated along the shorter arc.
    static nMatrix4 Lerp(const nMatrix4& a, const nMatrix4& b, float t, bool componentWise);
    nMatrix4 GetOrthonormalized() const;
    // True when any element differs by 1e-6 or more.
    bool Differs(const nMatrix4& o) const;

    // A new tag named "Mtx4" (or name) with the rows as vector tags "R0" .. "R3" (with "W").
    nMetaTag* SaveToTag(const char* name = nullptr) const;
    // Rows 0..3 from the first four children; false (matrix unchanged) when one is missing.
    bool LoadFromTag(const nMetaTag* tag);
};

inline constexpr nMatrix4 nMatrix4::Identity{};

inline nMatrix4 nMatrix3::AsMatrix4() const {
    nMatrix4 out;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) out.m[r + 4 * c] = m[r + 3 * c];
    return out;
}

// A transformation kept together with its inverse.
struct nTransform {
    nMatrix4 matrix;
    nMatrix4 inverse;

    void Set(const nMatrix4& m) {
        matrix = m;
        UpdateInverse();
    }
    void SetRow(int r, const nVector& v, bool wToOne = false) {
        matrix.SetRow(r, v, wToOne);
        UpdateInverse();
    }
    void SetColumn(int c, const nVector& v, bool wToOne = false) {
        matrix.SetColumn(c, v, wToOne);
        UpdateInverse();
    }
    void UpdateInverse() { inverse = matrix.Inverse(); }
    // nMatrix4::LoadFromTag, then the inverse.
    bool LoadFromTag(const nMetaTag* tag);
};

inline nVector nVector::ApplyMatrix(const nMatrix4& t) const {
    const float* m = t.m;
    return {x * m[0] + y * m[1] + z * m[2] + m[3], x * m[4] + y * m[5] + z * m[6] + m[7],
            x * m[8] + y * m[9] + z * m[10] + m[11]};
}

inline nVector& nVector::ApplyMatrixInPlace(const nMatrix4& t) {
    const nVector p = ApplyMatrix(t);
    x = p.x;
    y = p.y;
    z = p.z;
    return *this;
}

inline nVector nVector::ApplyRotationMatrix(const nMatrix3& r) const {
    const float* m = r.m;
    return {x * m[0] + y * m[1] + z * m[2], x * m[3] + y * m[4] + z * m[5],
            x * m[6] + y * m[7] + z * m[8]};
}

inline nVector& nVector::ApplyRotationMatrixInPlace(const nMatrix3& r) {
    const nVector p = ApplyRotationMatrix(r);
    x = p.x;
    y = p.y;
    z = p.z;
    return *this;
}
