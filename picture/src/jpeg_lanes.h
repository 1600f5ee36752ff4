// The JPEG decoder's inverse transform and colour conversion, written once
// over a set of vector operations and compiled twice: with 128-bit registers
// (every x86-64 processor) and with 256-bit registers, which hold two 128-bit
// halves that the operations treat apart, so one pass works two blocks or
// sixteen pixels. Everything here has internal linkage: each unit that
// includes it gets its own copy, built for its own instruction set, and the
// wider one can never stand in for the narrower at link time.
#pragma once

#include <cstdint>

// The operations JpegLanes asks of its V, for a register whose intrinsics
// are named _mm<Width>_...: Width empty for 128 bits, 256 for 256. Each
// works in every 128-bit half of the register alone.
#define JPEG_LANE_OPERATIONS(Width, Register)                                                      \
    using Reg = Register;                                                                          \
    static Reg Add16(Reg a, Reg b) { return _mm##Width##_add_epi16(a, b); }                        \
    static Reg Sub16(Reg a, Reg b) { return _mm##Width##_sub_epi16(a, b); }                        \
    static Reg Add32(Reg a, Reg b) { return _mm##Width##_add_epi32(a, b); }                        \
    static Reg Sub32(Reg a, Reg b) { return _mm##Width##_sub_epi32(a, b); }                        \
    static Reg MulAdd16(Reg a, Reg b) { return _mm##Width##_madd_epi16(a, b); }                    \
    static Reg MulHigh16(Reg a, Reg b) { return _mm##Width##_mulhi_epi16(a, b); }                  \
    static Reg MulLow16(Reg a, Reg b) { return _mm##Width##_mullo_epi16(a, b); }                   \
    static Reg IsNegative16(Reg a) { return _mm##Width##_cmpgt_epi16(Set16(0), a); }               \
    template <int Shift> static Reg ShiftRight32(Reg a) {                                          \
        return _mm##Width##_srai_epi32(a, Shift);                                                  \
    }                                                                                              \
    static Reg Pack32(Reg a, Reg b) { return _mm##Width##_packs_epi32(a, b); }                     \
    static Reg PackUnsigned16(Reg a, Reg b) { return _mm##Width##_packus_epi16(a, b); }            \
    static Reg UnpackLo8(Reg a, Reg b) { return _mm##Width##_unpacklo_epi8(a, b); }                \
    static Reg UnpackLo16(Reg a, Reg b) { return _mm##Width##_unpacklo_epi16(a, b); }              \
    static Reg UnpackHi16(Reg a, Reg b) { return _mm##Width##_unpackhi_epi16(a, b); }              \
    static Reg UnpackLo32(Reg a, Reg b) { return _mm##Width##_unpacklo_epi32(a, b); }              \
    static Reg UnpackHi32(Reg a, Reg b) { return _mm##Width##_unpackhi_epi32(a, b); }              \
    static Reg UnpackLo64(Reg a, Reg b) { return _mm##Width##_unpacklo_epi64(a, b); }              \
    static Reg UnpackHi64(Reg a, Reg b) { return _mm##Width##_unpackhi_epi64(a, b); }              \
    static Reg Set8(char v) { return _mm##Width##_set1_epi8(v); }                                  \
    static Reg Set16(int16_t v) { return _mm##Width##_set1_epi16(v); }                             \
    static Reg Set32(int32_t v) { return _mm##Width##_set1_epi32(v); }

namespace {

// V: a struct of JPEG_LANE_OPERATIONS.
template <class V> struct JpegLanes {
    using R = typename V::Reg;

    // --- Inverse transform ---------------------------------------------------
    // Eight rows (or columns) of eight 16-bit values in R; products go to 32
    // bits two at a time.
    struct Products {
        R lo, hi;
    };
    static Products Add(Products a, Products b) {
        return {V::Add32(a.lo, b.lo), V::Add32(a.hi, b.hi)};
    }
    static Products Sub(Products a, Products b) {
        return {V::Sub32(a.lo, b.lo), V::Sub32(a.hi, b.hi)};
    }

    // a * ca + b * cb per lane, in 32 bits.
    static Products MulAdd(R a, R b, int16_t ca, int16_t cb) {
        const R c = V::Set32(
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(ca)) |
                                 (static_cast<uint32_t>(static_cast<uint16_t>(cb)) << 16)));
        return {V::MulAdd16(V::UnpackLo16(a, b), c), V::MulAdd16(V::UnpackHi16(a, b), c)};
    }

    // One 8-point pass of the Loeffler, Ligtenberg and Moschytz transform
    // with 13-bit constants, the rotations multiplied out so that each output
    // is a sum of products of pairs of inputs.
    static void Butterfly(const R* d, Products* r) {
        const Products t2 = MulAdd(d[2], d[6], 4433, 4433 - 15137);
        const Products t3 = MulAdd(d[2], d[6], 4433 + 6270, 4433);
        const Products t0 = MulAdd(d[0], d[4], 8192, 8192);
        const Products t1 = MulAdd(d[0], d[4], 8192, -8192);
        const Products t10 = Add(t0, t3), t13 = Sub(t0, t3), t11 = Add(t1, t2), t12 = Sub(t1, t2);
        const Products o0 = Add(MulAdd(d[7], d[1], 2446 - 7373 - 16069 + 9633, -7373 + 9633),
                                MulAdd(d[3], d[5], -16069 + 9633, 9633));
        const Products o1 = Add(MulAdd(d[5], d[3], 16819 - 20995 - 3196 + 9633, -20995 + 9633),
                                MulAdd(d[1], d[7], -3196 + 9633, 9633));
        const Products o2 = Add(MulAdd(d[3], d[5], 25172 - 20995 - 16069 + 9633, -20995 + 9633),
                                MulAdd(d[7], d[1], -16069 + 9633, 9633));
        const Products o3 = Add(MulAdd(d[1], d[7], 12299 - 7373 - 3196 + 9633, -7373 + 9633),
                                MulAdd(d[5], d[3], -3196 + 9633, 9633));
        r[0] = Add(t10, o3);
        r[7] = Sub(t10, o3);
        r[1] = Add(t11, o2);
        r[6] = Sub(t11, o2);
        r[2] = Add(t12, o1);
        r[5] = Sub(t12, o1);
        r[3] = Add(t13, o0);
        r[4] = Sub(t13, o0);
    }

    template <int Shift> static R RoundShift(Products v, int32_t add) {
        const R a = V::Set32(add);
        return V::Pack32(V::template ShiftRight32<Shift>(V::Add32(v.lo, a)),
                         V::template ShiftRight32<Shift>(V::Add32(v.hi, a)));
    }

    static void Transpose8x8(R* m) {
        const R a0 = V::UnpackLo16(m[0], m[1]), a1 = V::UnpackHi16(m[0], m[1]);
        const R a2 = V::UnpackLo16(m[2], m[3]), a3 = V::UnpackHi16(m[2], m[3]);
        const R a4 = V::UnpackLo16(m[4], m[5]), a5 = V::UnpackHi16(m[4], m[5]);
        const R a6 = V::UnpackLo16(m[6], m[7]), a7 = V::UnpackHi16(m[6], m[7]);
        const R b0 = V::UnpackLo32(a0, a2), b1 = V::UnpackHi32(a0, a2);
        const R b2 = V::UnpackLo32(a1, a3), b3 = V::UnpackHi32(a1, a3);
        const R b4 = V::UnpackLo32(a4, a6), b5 = V::UnpackHi32(a4, a6);
        const R b6 = V::UnpackLo32(a5, a7), b7 = V::UnpackHi32(a5, a7);
        m[0] = V::UnpackLo64(b0, b4);
        m[1] = V::UnpackHi64(b0, b4);
        m[2] = V::UnpackLo64(b1, b5);
        m[3] = V::UnpackHi64(b1, b5);
        m[4] = V::UnpackLo64(b2, b6);
        m[5] = V::UnpackHi64(b2, b6);
        m[6] = V::UnpackLo64(b3, b7);
        m[7] = V::UnpackHi64(b3, b7);
    }

    // m holds the rows of a block in each half; out receives them as samples,
    // two rows a register: out[k] holds rows 2k and 2k + 1. Rows side by side
    // for the row pass (the block transposed), then columns side by side for
    // the column pass (transposed back). The row pass's results of a real
    // image fit in 16 bits; those of a damaged block saturate.
    static void Idct(R* m, R* out) {
        Transpose8x8(m);
        Products r[8];
        Butterfly(m, r);
        for (int j = 0; j < 8; ++j) m[j] = RoundShift<11>(r[j], 1024);
        Transpose8x8(m);
        Butterfly(m, r);
        const R level = V::Set16(128);
        for (int y = 0; y < 8; y += 2)
            out[y / 2] = V::PackUnsigned16(V::Add16(RoundShift<18>(r[y], 0x20000), level),
                                           V::Add16(RoundShift<18>(r[y + 1], 0x20000), level));
    }

    // --- Colour conversion ---------------------------------------------------
    // (c * k + 32768) >> 16 for a constant c that fits 16 bits: the high half
    // of the product plus one when the low half reaches 32768.
    static R RoundedHigh(R k, int16_t c) {
        const R factor = V::Set16(c);
        return V::Sub16(V::MulHigh16(k, factor), V::IsNegative16(V::MulLow16(k, factor)));
    }

    // The colour formulas exactly, in 16-bit lanes of luma y and chroma cb,
    // cr (0..255): each product with a constant above 32767 is split into a
    // whole multiple of k and a remainder that fits. out0 and out1 receive
    // the pixels as bytes b, g, r, 255 (bgra) or r, g, b, 0, the first and
    // second four of the eight of each half.
    static void Colour(R y, R cb, R cr, bool bgra, R& out0, R& out1) {
        const R bias = V::Set16(128);
        const R kb = V::Sub16(cb, bias);
        const R kr = V::Sub16(cr, bias);
        // 91882 = 65536 + 26346; 116130 = 2 * 65536 - 14942.
        const R r = V::Add16(V::Add16(y, kr), RoundedHigh(kr, 26346));
        const R b = V::Add16(V::Add16(y, V::Add16(kb, kb)), RoundedHigh(kb, -14942));
        // -46802 = -65536 + 18734: -k_Cr plus the rounded high half of
        // -22554 k_Cb + 18734 k_Cr, summed in 32 bits.
        const R pair = V::Set32(static_cast<int32_t>((18734u << 16) | 0xA7E6u));
        const R round = V::Set32(32768);
        const R sum_lo =
            V::template ShiftRight32<16>(V::Add32(V::MulAdd16(V::UnpackLo16(kb, kr), pair), round));
        const R sum_hi =
            V::template ShiftRight32<16>(V::Add32(V::MulAdd16(V::UnpackHi16(kb, kr), pair), round));
        const R g = V::Add16(V::Sub16(y, kr), V::Pack32(sum_lo, sum_hi));
        // Saturating packs clamp to 0..255.
        const R r8 = V::PackUnsigned16(r, r);
        const R g8 = V::PackUnsigned16(g, g);
        const R b8 = V::PackUnsigned16(b, b);
        const R low = bgra ? V::UnpackLo8(b8, g8) : V::UnpackLo8(r8, g8);
        const R high = bgra ? V::UnpackLo8(r8, V::Set8(-1)) : V::UnpackLo8(b8, V::Set16(0));
        out0 = V::UnpackLo16(low, high);
        out1 = V::UnpackHi16(low, high);
    }
};

} // namespace
