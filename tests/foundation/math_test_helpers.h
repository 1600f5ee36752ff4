// Tolerant comparisons shared by the math tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "foundation/matrix.h"
#include "foundation/quaternion.h"

inline testing::AssertionResult VecNear(const nVector& a, const nVector& b, float eps = 1e-5f) {
    if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps &&
        std::fabs(a.w - b.w) <= eps)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") != (" << b.x << ", "
           << b.y << ", " << b.z << ", " << b.w << ")";
}

// x, y and z only.
inline testing::AssertionResult Vec3Near(const nVector& a, const nVector& b, float eps = 1e-5f) {
    return VecNear({a.x, a.y, a.z, 0}, {b.x, b.y, b.z, 0}, eps);
}

template <int N> testing::AssertionResult ElementsNear(const float* a, const float* b, float eps) {
    for (int i = 0; i < N; ++i)
        if (!(std::fabs(a[i] - b[i]) <= eps)) {
            auto failure = testing::AssertionFailure();
            failure << "element " << i << ": " << a[i] << " != " << b[i] << "\n  got {";
            for (int k = 0; k < N; ++k) failure << a[k] << (k + 1 < N ? ", " : "}");
            return failure;
        }
    return testing::AssertionSuccess();
}

inline testing::AssertionResult MatNear(const nMatrix3& a, const nMatrix3& b, float eps = 1e-5f) {
    return ElementsNear<9>(a.m, b.m, eps);
}

inline testing::AssertionResult MatNear(const nMatrix4& a, const nMatrix4& b, float eps = 1e-5f) {
    return ElementsNear<16>(a.m, b.m, eps);
}

inline testing::AssertionResult QuatNear(const nQuaternion& a, const nQuaternion& b,
                                         float eps = 1e-5f) {
    const float v[4] = {a.x, a.y, a.z, a.w}, w[4] = {b.x, b.y, b.z, b.w};
    return ElementsNear<4>(v, w, eps);
}

inline float Det3(const nMatrix3& m) { return m.GetRow(0).Dot(m.GetRow(1).Cross(m.GetRow(2))); }

// Rows of unit length, mutually orthogonal, right-handed.
inline testing::AssertionResult IsRotation(const nMatrix3& m, float eps = 1e-5f) {
    const nMatrix3 p = m.Mul(m.GetTransposed());
    if (!MatNear(p, nMatrix3::Identity, eps))
        return testing::AssertionFailure() << "not orthonormal";
    if (std::fabs(Det3(m) - 1.0f) > eps) return testing::AssertionFailure() << "det " << Det3(m);
    return testing::AssertionSuccess();
}
