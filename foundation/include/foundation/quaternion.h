// Rotation quaternions, scalar part last; conventions match nMatrix3 so a rotation may pass
// between the two forms either way.
#pragma once

#include <cmath>

#include "foundation/matrix.h"

struct nQuaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr nQuaternion() = default;
    constexpr nQuaternion(float qx, float qy, float qz, float qw) : x(qx), y(qy), z(qz), w(qw) {}

    // Hamilton product this (x) q: the rotation applies q first, then this.
    nQuaternion Mul(const nQuaternion& q) const {
        return {w * q.x + x * q.w + y * q.z - z * q.y, w * q.y + y * q.w + z * q.x - x * q.z,
                w * q.z + z * q.w + x * q.y - y * q.x, w * q.w - (x * q.x + y * q.y + z * q.z)};
    }
    float Dot(const nQuaternion& q) const { return x * q.x + y * q.y + z * q.z + w * q.w; }
    nQuaternion Scale(float s) const { return {x * s, y * s, z * s, w * s}; }
    float Distance(const nQuaternion& q) const {
        const float dx = x - q.x, dy = y - q.y, dz = z - q.z, dw = w - q.w;
        return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
    }
    // A zero quaternion has no direction to keep and becomes the identity.
    nQuaternion Normalize() const {
        const float lenSq = Dot(*this);
        if (!(lenSq > 0.0f)) return {};
        return Scale(1.0f / std::sqrt(lenSq));
    }
    // Conjugate over the squared length; a zero quaternion comes back unchanged.
    nQuaternion Inverse() const {
        const float lenSq = Dot(*this);
        if (lenSq == 0.0f) return *this;
        const float k = 1.0f / lenSq;
        return {-x * k, -y * k, -z * k, w * k};
    }

    // The axis need not be of unit length; a zero axis gives the identity.
    static nQuaternion FromAxisAngle(float angle, float ax, float ay, float az);
    // Equals nMatrix3::FromEuler of the same angles; unknown orders read as YXZ.
    static nQuaternion FromEuler(float ex, float ey, float ez, int order);
    static nQuaternion FromMatrix3(const nMatrix3& m);
    // Assumes a unit quaternion.
    nMatrix3 ToMatrix3() const;
    static nQuaternion FromDirection(const nVector& direction) {
        return FromMatrix3(nMatrix3::FromDirection(direction));
    }
    // Along the shorter arc; t = 0 gives a.
    static nQuaternion Slerp(float t, const nQuaternion& a, const nQuaternion& b);

    void Dump(const char* name = nullptr) const;

    // A new tag named "Quaternion" (or name) with float children "X", "Y", "Z", "W".
    nMetaTag* SaveToTag(const char* name = nullptr) const;
    // x, y, z, w from the first four children, whatever their names; false (unchanged) with
    // fewer.
    bool LoadFromTag(const nMetaTag* tag);
};
