// Drives picture operations with arbitrary formats, sizes, coordinates,
// rectangles and colours (NaN, infinities and int limits included): every
// operation must stay inside the pixel blocks and keep the picture coherent.
#include "../support/log_capture.h"
#include "picture/picture.h"
#include "picture/picturedraw.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool AtEnd() const { return m_pos >= m_size; }
    uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{U8()} << (8 * i);
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    // Raw float bits half of the time, small coordinates otherwise.
    float F32() {
        if (U8() & 1) {
            const uint32_t bits = U32();
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        return static_cast<float>(static_cast<int8_t>(U8())) / 4.0f;
    }
    // Small coordinates most of the time, the int limits sometimes.
    int32_t Coord() {
        const uint8_t kind = U8();
        if (kind < 200) return static_cast<int8_t>(U8());
        if (kind < 230) return I32();
        return kind & 1 ? INT32_MAX : INT32_MIN;
    }
    nRect Rect() { return {Coord(), Coord(), Coord(), Coord()}; }
    nRectF RectF() { return {F32(), F32(), F32(), F32()}; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

const nPixelFormat kFormats[] = {
    BGRA8,
    RGBA8,
    ARGB8,
    BGR8,
    RGB24,
    RGB555,
    RGB565,
    RGBA4444,
    RGB96F,
    nPixelFormat(),
    nPixelFormat(1, 0, 0xE0, 0x1C, 0x03, 8, 0),                                 // 3-3-2
    nPixelFormat(1, 0xC0000000u, 0x3FF, 0xFFC00, 0x3FF00000, 32, 0),            // 10-bit
    nPixelFormat(1, 0, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 32, 0),           // no alpha
    nPixelFormat(1, 0x0F, 0xF0, 0xF00, 0xF000, 12, 0),                          // odd depth
    nPixelFormat(1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 32, 0), // overlapping
};

const nPixelFormat& Format(Reader& in) { return kFormats[in.U8() % std::size(kFormats)]; }

void MakePicture(Reader& in, nPicture& picture) {
    const nPixelFormat& format = Format(in);
    const uint32_t width = in.U8() % 17;
    const uint32_t height = in.U8() % 17;
    if (!picture.Alloc(width, height, format)) return;
    uint8_t* p = picture.GetPixels();
    for (size_t i = 0; i < picture.GetBufferSize(); ++i) p[i] = in.U8();
}

// Sizes for resizing stay small so that each input runs quickly.
int32_t Size(Reader& in) {
    const uint8_t v = in.U8();
    return v >= 200 ? -1 : v % 40;
}

void Check(const nPicture& picture) {
    if (!picture.HasPixels()) return;
    if (picture.GetWidth() == 0 || picture.GetHeight() == 0 ||
        picture.GetBufferSize() > nPicture::kMaxBufferBytes)
        std::abort();
}

void Run(Reader& in, nPicture& a, nPicture& b) {
    nPicture& p = in.U8() & 1 ? a : b;
    nPicture& q = in.U8() & 1 ? a : b;
    switch (in.U8() % 22) {
    case 0: MakePicture(in, p); break;
    case 1: p.Convert(Format(in)); break;
    case 2: p.SetFormat(Format(in)); break;
    case 3: {
        const nRectF clip = in.RectF();
        p.SetPixel(in.F32(), in.F32(), in.F32(), in.F32(), in.F32(), in.F32(),
                   in.U8() & 1 ? &clip : nullptr);
        break;
    }
    case 4: {
        const nRectF clip = in.RectF();
        p.SetPixelBilinear(in.F32(), in.F32(), in.F32(), in.F32(), in.F32(), in.F32(),
                           in.U8() & 1 ? &clip : nullptr);
        break;
    }
    case 5: {
        const nRectF clip = in.RectF();
        const bool smooth = in.U8() & 1;
        p.Line(smooth, in.F32(), in.F32(), in.F32(), in.F32(), in.F32(), in.F32(), in.F32(),
               in.F32(), in.U8() & 1 ? &clip : nullptr);
        break;
    }
    case 6: {
        const nRect rect = in.Rect();
        p.Fill(in.F32(), in.F32(), in.F32(), in.F32(), in.U8() & 1 ? &rect : nullptr);
        break;
    }
    case 7: p.Flip(in.U8() & 1, in.U8() & 1); break;
    case 8: p.MakeGreyscale(); break;
    case 9: {
        const int32_t l = in.Coord(), t = in.Coord(), r = in.Coord(), btm = in.Coord();
        // Keep the new canvas small; refusals of huge ones are unit-tested.
        const int64_t w = int64_t{p.GetWidth()} - l + r;
        const int64_t h = int64_t{p.GetHeight()} - t + btm;
        if (w > 0 && h > 0 && (w > 4096 || h > 4096 || w * h > (int64_t{1} << 16))) break;
        const nVector color(in.F32(), in.F32(), in.F32(), in.F32());
        p.ResizeCanvas(l, t, r, btm, in.U8() & 1 ? &color : nullptr);
        break;
    }
    case 10: {
        const nRect s = in.Rect();
        const nRect d = in.Rect();
        const uint8_t use = in.U8();
        nPicture::Blit(p, q, use & 1 ? &s : nullptr, use & 2 ? &d : nullptr, in.U8() % 10);
        break;
    }
    case 11: {
        const nRectF s = in.RectF();
        const nRectF d = in.RectF();
        const uint8_t use = in.U8();
        p.StretchBlit(q, use & 1 ? &s : nullptr, use & 2 ? &d : nullptr);
        break;
    }
    case 12: {
        nVector out;
        p.SampleBilinear(in.F32(), in.F32(), out, in.U8() % 20, in.U8() % 20);
        p.GetGradientNormal(in.F32(), in.F32(), out);
        break;
    }
    case 13: p.Resize(Size(in), Size(in)); break;
    case 14: p.ResizeDown(Size(in), Size(in)); break;
    case 15: {
        const uint32_t kw = in.U8() % 6;
        const uint32_t kh = in.U8() % 6;
        std::vector<int32_t> weights(kw * kh);
        for (int32_t& w : weights) w = in.U8() & 0x80 ? in.I32() : static_cast<int8_t>(in.U8());
        const nRect rect = in.Rect();
        p.ApplyConvolution(kw, kh, weights.data(), in.U8() & 1 ? &rect : nullptr);
        break;
    }
    case 16: {
        if (!p.HasPixels()) break;
        const size_t count = size_t{p.GetWidth()} * p.GetHeight();
        std::vector<uint8_t> y(count), cb(count), cr(count);
        p.ToYCbCrPlanes(y.data(), cb.data(), cr.data());
        for (uint8_t& v : cr) v = in.U8();
        p.FromYCbCrPlanes(y.data(), cb.data(), cr.data());
        break;
    }
    case 17:
        p.HasTranslucentPixels();
        p.ComputeChecksum();
        p.IsEqual(q);
        break;
    case 18: p.InvertChannels(in.U8() & 1, in.U8() & 1, in.U8() & 1, in.U8() & 1); break;
    case 19: p.CopyFrom(q); break;
    case 20: {
        // Sizes from a file header: only refusals are tried here, so that no
        // input allocates a gigabyte.
        const uint32_t w = in.U32(), h = in.U32();
        const nPixelFormat& format = Format(in);
        const uint64_t bytes = uint64_t{w} * h * (format.bits_per_pixel / 8);
        if (bytes == 0 || bytes > nPicture::kMaxBufferBytes) {
            if (p.Alloc(w, h, format)) std::abort();
        }
        break;
    }
    case 21: p.SetSizeOnly(in.U32(), in.U32()); break;
    }
    Check(a);
    Check(b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    Reader in(data, size);
    nPicture a;
    nPicture b;
    MakePicture(in, a);
    MakePicture(in, b);
    for (int steps = 0; steps < 64 && !in.AtEnd(); ++steps) Run(in, a, b);
    return 0;
}
