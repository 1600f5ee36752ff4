// 3D vectors, points and RGBA colours.
//
// Operations that produce a new vector write w = 1 into it unless noted; w only carries data
// when the vector is a colour (alpha) or a homogeneous point.
#pragma once

#include <cmath>
#include <cstdint>

#include "foundation/mathutil.h"

struct nMatrix3;
struct nMatrix4;
class nMetaTag;

struct nVector2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr nVector2() = default;
    constexpr nVector2(float vx, float vy) : x(vx), y(vy) {}

    // A new tag named "Vector2" (or name) with float children "X" and "Y".
    nMetaTag* SaveToTag(const char* name = nullptr) const;
    // x and y from the first two children, whatever their names.
    bool LoadFromTag(const nMetaTag* tag);
};

struct nVector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr nVector() = default;
    constexpr nVector(float vx, float vy, float vz, float vw = 1.0f) : x(vx), y(vy), z(vz), w(vw) {}

    // Arithmetic on x, y, z; the results have w = 1.
    nVector Add(const nVector& o) const { return {x + o.x, y + o.y, z + o.z}; }
    nVector Sub(const nVector& o) const { return {x - o.x, y - o.y, z - o.z}; }
    nVector Scale(float s) const { return {x * s, y * s, z * s}; }
    // A zero divisor gives the zero vector rather than infinities.
    nVector Div(float s) const {
        if (s == 0.0f) return {0.0f, 0.0f, 0.0f};
        const float inv = 1.0f / s;
        return {x * inv, y * inv, z * inv};
    }
    nVector MultiplyByVector(const nVector& o) const { return {x * o.x, y * o.y, z * o.z}; }
    nVector DivideByVector(const nVector& o) const { return {x / o.x, y / o.y, z / o.z}; }
    nVector Cross(const nVector& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    nVector Negate() const { return {-x, -y, -z}; }
    nVector Abs() const { return {std::fabs(x), std::fabs(y), std::fabs(z)}; }
    nVector Min(const nVector& o) const {
        return {o.x < x ? o.x : x, o.y < y ? o.y : y, o.z < z ? o.z : z};
    }
    nVector Max(const nVector& o) const {
        return {o.x > x ? o.x : x, o.y > y ? o.y : y, o.z > z ? o.z : z};
    }
    // Lengths below 1e-6 give the zero vector.
    nVector Normalize() const {
        const float len = Len();
        if (len < 1e-6f) return {0.0f, 0.0f, 0.0f};
        const float inv = 1.0f / len;
        return {x * inv, y * inv, z * inv};
    }
    nVector Clamp(const nVector& low, const nVector& high) const {
        return {::Clamp(x, low.x, high.x), ::Clamp(y, low.y, high.y), ::Clamp(z, low.z, high.z)};
    }
    nVector ClampReal(float low, float high) const {
        return {::Clamp(x, low, high), ::Clamp(y, low, high), ::Clamp(z, low, high)};
    }
    // Rescales to a length within [low, high]; vectors already inside, or shorter than 1e-6,
    // come back unchanged, w included.
    nVector ClampMagnitude(float low, float high) const;
    // The negated vector when it points along o (dot >= 0), else itself with its w.
    nVector FaceAgainst(const nVector& o) const { return Dot(o) >= 0.0f ? Negate() : *this; }
    // x, y and z drawn in that order from the engine's shared generator, in [low, high).
    static nVector Randomize(float low, float high);
    nVector& AddInPlace(const nVector& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }

    float Dot(const nVector& o) const { return x * o.x + y * o.y + z * o.z; }
    float LenSq() const { return x * x + y * y + z * z; }
    float Len() const { return std::sqrt(LenSq()); }
    // Document writers leave out values that do not differ from their defaults by this test.
    bool Differs(const nVector& o) const {
        return std::fabs(x - o.x) >= 1e-6f || std::fabs(y - o.y) >= 1e-6f ||
               std::fabs(z - o.z) >= 1e-6f;
    }
    bool IsEqual(const nVector& o) const {
        return std::fabs(x - o.x) < 1e-6f && std::fabs(y - o.y) < 1e-6f &&
               std::fabs(z - o.z) < 1e-6f;
    }
    // Spatial hash on a 0.1 grid; stable across runs.
    uint32_t Hash() const;
    // Euler angles (radians, YXZ order) that turn +z towards this direction; with an up vector
    // the z angle rolls the X axis towards it.
    nVector DirectionToEuler(const nVector* up = nullptr) const;

    // Colours: red in the lowest byte, alpha in the highest.
    uint32_t PackRGBA8() const;
    static nVector UnpackRGBA8(uint32_t rgba) {
        constexpr float k = 1.0f / 255.0f;
        return {static_cast<float>(rgba & 0xFF) * k, static_cast<float>((rgba >> 8) & 0xFF) * k,
                static_cast<float>((rgba >> 16) & 0xFF) * k,
                static_cast<float>((rgba >> 24) & 0xFF) * k};
    }

    // Point transform (translation included); defined in matrix.h.
    nVector ApplyMatrix(const nMatrix4& m) const;
    nVector& ApplyMatrixInPlace(const nMatrix4& m);
    nVector ApplyRotationMatrix(const nMatrix3& m) const;
    nVector& ApplyRotationMatrixInPlace(const nMatrix3& m);

    // Writes "[S] Vector 'name' = {x,y,z}" to the log.
    void Print(const char* name = nullptr) const;

    // A new tag named "Vector" (or name) with float children "X", "Y", "Z" and, when asked, "W".
    nMetaTag* SaveToTag(const char* name = nullptr, bool with_w = false) const;
    // x, y, z from the first three children and w from a fourth when there is one, whatever
    // their names; false (vector unchanged) with fewer than three children.
    bool LoadFromTag(const nMetaTag* tag);

    nVector operator+(const nVector& o) const { return Add(o); }
    nVector operator-(const nVector& o) const { return Sub(o); }
    nVector operator-() const { return Negate(); }
    nVector operator*(float s) const { return Scale(s); }
};

inline float VectorDist2(const nVector& a, const nVector& b) { return a.Sub(b).LenSq(); }
inline float VectorDist(const nVector& a, const nVector& b) { return a.Sub(b).Len(); }
