#include "foundation/vector.h"

#include <bit>
#include <climits>

#include "foundation/log.h"
#include "foundation/matrix.h"
#include "foundation/system.h"

nVector nVector::ClampMagnitude(float low, float high) const {
    const float lenSq = LenSq();
    if (lenSq < 1e-6f || (lenSq >= low * low && lenSq <= high * high)) return *this;
    const float len = std::sqrt(lenSq);
    return Scale(::Clamp(len, low, high) / len);
}

// Truncation toward zero as the processor does it: values outside the int range (and NaN) give
// INT_MIN instead of undefined behaviour.
static int32_t TruncateToInt(float v) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint32_t nVector::Hash() const {
    const uint32_t hx = static_cast<uint32_t>(TruncateToInt(10.0f * x));
    const uint32_t hy = static_cast<uint32_t>(TruncateToInt(-10.0f * y));
    const uint32_t hz = static_cast<uint32_t>(TruncateToInt(10.0f * z));
    return hy * 669632447u - hz * 887442657u - hx * 1918454973u;
}

nVector nVector::DirectionToEuler(const nVector* up) const {
    const float len = Len();
    // A zero direction has no angles; without this it would turn into NaNs in every caller.
    if (!(len > 0.0f)) return {0.0f, 0.0f, 0.0f};

    nVector e(-SafeAsin(y / len), 0.0f, 0.0f);
    const float f = std::sqrt(x * x + z * z);
    if (f > 0.00001f) e.y = SafeAsin(x / f);
    if (z < 0.0f) e.y = e.y < 0.0f ? -(e.y + kPi) : kPi - e.y;

    if (up) {
        const nVector u = up->Normalize();
        if (u.LenSq() > 0.0f) {
            const nVector axis = nVector(1.0f, 0.0f, 0.0f)
                                     .ApplyRotationMatrix(nMatrix3::RotationY(e.y))
                                     .ApplyRotationMatrix(nMatrix3::RotationX(e.x));
            const float c = axis.Dot(u);
            if (c >= 1.0f)
                e.z = 0.0f;
            else if (c <= -1.0f)
                e.z = kPi;
            else
                e.z = std::acos(c);
            if (Dot(axis.Cross(u)) <= 0.0f) e.z = 2.0f * kPi - e.z;
        }
    }
    return e;
}

// Channels outside [0, 1] (and NaN) would land in the wrong bits of the float trick below.
static uint32_t PackChannel(float c) {
    c = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
    // c * 255 + 256 lies in [256, 512): its mantissa bits 15..22 hold floor(c * 255).
    const float f = c * 255.0f + 256.0f;
    return (std::bit_cast<uint32_t>(f) >> 15) & 0xFFu;
}

uint32_t nVector::PackRGBA8() const {
    return PackChannel(x) | (PackChannel(y) << 8) | (PackChannel(z) << 16) | (PackChannel(w) << 24);
}

nVector nVector::Randomize(float low, float high) {
    nVector v;
    v.x = RandRange(low, high);
    v.y = RandRange(low, high);
    v.z = RandRange(low, high);
    return v;
}

void nVector::Print(const char* name) const {
    nLog& log = *g_log;
    log << "[S] ";
    if (name)
        log << "Vector '" << name << "' = {";
    else
        log << "Vector = {";
    log << x << "," << y << "," << z << "}\n";
}
