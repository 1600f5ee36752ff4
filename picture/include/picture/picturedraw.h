// 8-bit compositing shared by picture drawing, blits and text rendering, and
// the rectangle clipping of blits. Shifts by 8 stand in for divisions by 255.
#pragma once

#include "picture/picture.h"

#include <cstdint>

// a + b - a * b / 256, limited to 0..255: the alpha of two layers over each
// other.
inline uint8_t BlendScreenComponent(uint8_t a, uint8_t b) {
    const int v = int{a} + int{b} - (int{a} * int{b}) / 256;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Source over destination for one colour byte, given both alphas and the
// result alpha ra; 0 when ra is 0.
inline uint8_t ComposeComponent(uint8_t d, uint8_t s, uint8_t da, uint8_t sa, uint8_t ra) {
    if (ra == 0) return 0;
    const int dd = int{d} * int{da};
    const int n = int{s} * int{sa} + dd - ((int{sa} * dd) >> 8);
    // Over opaque pixels ra is 255: a constant divisor the compiler turns
    // into a multiplication.
    const int v = ra == 255 ? n / 255 : n / int{ra};
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Composes the colour bytes c0, c1, c2 with coverage a over the 4-byte pixel
// p whose colour bytes sit at o0, o1, o2 and whose alpha sits at oa, in place.
inline void ComposePixelBytes(uint8_t* p, int o0, int o1, int o2, int oa, uint8_t c0, uint8_t c1,
                              uint8_t c2, uint8_t a) {
    const uint8_t da = p[oa];
    // No coverage keeps a pixel as it is (a transparent one loses its colour).
    if (a == 0 && da != 0) return;
    const uint8_t ra = BlendScreenComponent(a, da);
    p[o0] = ComposeComponent(p[o0], c0, da, a, ra);
    p[o1] = ComposeComponent(p[o1], c1, da, a, ra);
    p[o2] = ComposeComponent(p[o2], c2, da, a, ra);
    p[oa] = ra;
}

// ComposePixel with the colour in bytes 0, 1, 2 and alpha in byte 3.
inline void ComposePixel(uint8_t* p, uint8_t c0, uint8_t c1, uint8_t c2, uint8_t a) {
    ComposePixelBytes(p, 0, 1, 2, 3, c0, c1, c2, a);
}

// Clips a copy between two pictures: source is the source picture's area and
// destination the destination picture's area on entry; on return they are
// the corresponding rectangles to copy, of equal size (empty when nothing is
// left). source_place selects the source rectangle; only the start of
// destination_place is used, to position the copy.
void ClipBlitRects(nRect& source, nRect& destination, const nRect& source_place,
                   const nRect& destination_place);
