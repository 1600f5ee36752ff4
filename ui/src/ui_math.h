// Small arithmetic of the 2D scene: points through 2D matrices and the
// conversions of floats to the integers rectangles are measured in.
#pragma once

#include "foundation/bounds.h"
#include "foundation/matrix.h"

#include <cstdint>
#include <limits>

namespace ui {

// Truncation toward zero saturated to the integer range; not a number is 0.
inline int32_t TruncateToInt(float value) {
    if (!(value == value)) return 0;
    if (value >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// An integer sum that stays in range.
inline int32_t AddSaturated(int64_t a, int64_t b) {
    const int64_t sum = a + b;
    if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(sum);
}

// (x, y, 1) through m: x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5.
inline void TransformPoint(const nMatrix3& m, float x, float y, float* ox, float* oy) {
    *ox = m.m[0] * x + m.m[1] * y + m.m[2];
    *oy = m.m[3] * x + m.m[4] * y + m.m[5];
}

// The two corners through m, each kept where it was (no reordering).
inline nRect TransformRect(const nMatrix3& m, const nRect& rect) {
    float x0, y0, x1, y1;
    TransformPoint(m, static_cast<float>(rect.sx), static_cast<float>(rect.sy), &x0, &y0);
    TransformPoint(m, static_cast<float>(rect.ex), static_cast<float>(rect.ey), &x1, &y1);
    return {TruncateToInt(x0), TruncateToInt(y0), TruncateToInt(x1), TruncateToInt(y1)};
}

inline bool ContainsStrictly(const nRect& rect, int32_t x, int32_t y) {
    return rect.sx < x && x < rect.ex && rect.sy < y && y < rect.ey;
}

// The 2D affine matrix with rows (a, b, c) and (d, e, f).
inline nMatrix3 Affine(float a, float b, float c, float d, float e, float f) {
    return nMatrix3(a, d, 0.0f, b, e, 0.0f, c, f, 1.0f);
}

} // namespace ui
