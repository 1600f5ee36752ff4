// The JPEG decoder's kernels for 256-bit vector registers, built in a unit of
// their own for processors that have them and called only once the decoder
// has found that this one does; and the assembly of a line that both sets
// of kernels share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jpeg_kernels {

// Eight pixels of an MCU line: eight luma samples, and eight chroma samples
// of each kind or four that serve two pixels each (halved).
struct PixelSpan {
    const uint8_t* luma;
    const uint8_t* cb;
    const uint8_t* cr;
};

// One line of colour pixels from the samples of a row of MCUs: blue, green,
// red and full alpha (bgra) or red, green, blue and an unwritten byte.
struct LineJob {
    uint8_t* dest;
    // Sixteen pixels for the group that would reach past limit, the pixels
    // dest holds; the part below limit is copied on.
    uint8_t* spill;
    int limit;
    // The line's samples in the first MCU, mcu_bytes from one MCU's to the
    // next.
    const uint8_t* luma;
    const uint8_t* cb;
    const uint8_t* cr;
    size_t mcu_bytes;
    int mcus;
    // MCUs sixteen pixels wide with halved chroma, else eight.
    bool halved;
    bool bgra;
};

// Whether the kernels below were built for those registers (else they are
// empty): a constant, so that asking runs none of their unit's code.
extern const bool kWideBuilt;

// The inverse transform of two blocks of dequantised coefficients (natural
// order) at once: the samples JpegIdct8x8 gives for each.
void IdctPairWide(const int16_t* first, const int16_t* second, uint8_t* first_samples,
                  uint8_t* second_samples);

void ConvertLineWide(const LineJob& job);

} // namespace jpeg_kernels

namespace {

// A line in groups of sixteen pixels, each converted by sixteen(out, spans):
// one MCU with halved chroma, or two MCUs of eight pixels, the last of an
// odd number taken twice (its second half lands beyond the picture's width).
// Internal linkage: each unit gets the loop built around its own kernels.
template <class Sixteen> void ConvertLineWith(const jpeg_kernels::LineJob& job, Sixteen sixteen) {
    const int mcus_per_group = job.halved ? 1 : 2;
    for (int m = 0; m < job.mcus; m += mcus_per_group) {
        const int first = m * (job.halved ? 16 : 8);
        const bool cut = first + 16 > job.limit;
        uint8_t* out = cut ? job.spill : job.dest + static_cast<size_t>(first) * 4;
        const size_t at = static_cast<size_t>(m) * job.mcu_bytes;
        const size_t next = m + 1 < job.mcus ? job.mcu_bytes : 0;
        const jpeg_kernels::PixelSpan spans[2] = {
            {job.luma + at, job.cb + at, job.cr + at},
            job.halved
                ? jpeg_kernels::PixelSpan{job.luma + at + 64, job.cb + at + 4, job.cr + at + 4}
                : jpeg_kernels::PixelSpan{job.luma + at + next, job.cb + at + next,
                                          job.cr + at + next}};
        sixteen(out, spans);
        if (cut)
            std::memcpy(job.dest + static_cast<size_t>(first) * 4, job.spill,
                        static_cast<size_t>(job.limit - first) * 4);
    }
}

} // namespace
