// The JPEG decoder's kernels in 256-bit registers: two blocks per inverse
// transform, sixteen pixels per colour conversion. The build compiles this
// unit alone for such processors, so any of its code may use their
// instructions: it includes nothing whose code another unit could share, and
// asks nothing of the processor itself (the decoder does, before it calls).
#include "jpeg_kernels.h"

#if defined(__AVX2__)
#include <cstring>
#include <immintrin.h>

#include "jpeg_lanes.h"

namespace {

struct Lanes256 {
    JPEG_LANE_OPERATIONS(256, __m256i)
};

using Kernels = JpegLanes<Lanes256>;

__m128i Load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
__m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
__m128i Load32(const uint8_t* p) {
    int v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}

// Sixteen chroma samples as 16-bit lanes, each half from its span.
__m256i Chroma(const uint8_t* first, const uint8_t* second, bool halved) {
    if (!halved) return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Load64(first), Load64(second)));
    const __m128i four = _mm_unpacklo_epi32(Load32(first), Load32(second));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(four, four));
}

} // namespace

namespace jpeg_kernels {

const bool kWideBuilt = true;

void IdctPairWide(const int16_t* first, const int16_t* second, uint8_t* first_samples,
                  uint8_t* second_samples) {
    __m256i m[8];
    for (int k = 0; k < 8; ++k)
        m[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(first + 8 * k)),
                                       Load128(second + 8 * k), 1);
    __m256i rows[4];
    Kernels::Idct(m, rows);
    for (int k = 0; k < 4; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first_samples + 16 * k),
                         _mm256_castsi256_si128(rows[k]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second_samples + 16 * k),
                         _mm256_extracti128_si256(rows[k], 1));
    }
}

void ConvertLineWide(const LineJob& job) {
    ConvertLineWith(job, [&job](uint8_t* out, const PixelSpan* spans) {
        const __m256i y =
            _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Load64(spans[0].luma), Load64(spans[1].luma)));
        const __m256i cb = Chroma(spans[0].cb, spans[1].cb, job.halved);
        const __m256i cr = Chroma(spans[0].cr, spans[1].cr, job.halved);
        __m256i first, second;
        Kernels::Colour(y, cb, cr, job.bgra, first, second);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    });
}

} // namespace jpeg_kernels

#else

namespace jpeg_kernels {

const bool kWideBuilt = false;
void IdctPairWide(const int16_t*, const int16_t*, uint8_t*, uint8_t*) {}
void ConvertLineWide(const LineJob&) {}

} // namespace jpeg_kernels

#endif
