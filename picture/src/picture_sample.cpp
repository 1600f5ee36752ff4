// Reading pictures: bilinear samples and gradient normals, resizing up and
// down, convolution filters and YCbCr planes.
#include "picture/picture.h"

#include "foundation/log.h"
#include "picture_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace picture_detail;

namespace {

// Reads a picture as a continuous image; set up once and used for every
// sample of a resize.
class Sampler {
public:
    Sampler(const nPicture& picture, uint32_t width, uint32_t height) {
        const nPixelFormat& f = picture.GetFormat();
        m_pixels = picture.GetPixels();
        // A larger addressing size than the picture's would read past its
        // block.
        m_width = (width == 0 || width > picture.GetWidth()) ? picture.GetWidth() : width;
        m_height = (height == 0 || height > picture.GetHeight()) ? picture.GetHeight() : height;
        if (!m_pixels || m_width == 0 || m_height == 0) return;
        if (f.is_float && f.bits_per_pixel == 96) {
            m_kind = kFloat;
        } else if (!f.is_float && f.bits_per_pixel == 32) {
            m_kind = kPacked;
            const int order[4] = {kChannelRed, kChannelGreen, kChannelBlue, kChannelAlpha};
            for (int i = 0; i < 4; ++i) {
                const int c = order[i];
                m_shift[i] = f.masks[c] ? f.shifts[c] : 0;
                m_mask[i] = f.masks[c] ? 0xFFu : 0u;
            }
        }
    }

    void Sample(float u, float v, nVector& out) const {
        if (m_kind == kNone) {
            out = nVector(1.0f, 0.0f, 1.0f, 1.0f);
            return;
        }
        const float wf = static_cast<float>(m_width);
        const float hf = static_cast<float>(m_height);
        float x = u * wf;
        float y = v * hf;
        // Written so that NaN lands on the first pixel.
        if (!(x >= 0.0f)) x = 0.0f;
        if (!(y >= 0.0f)) y = 0.0f;
        if (x >= wf) x = wf - 1.0f;
        if (y >= hf) y = hf - 1.0f;
        uint32_t x0 = static_cast<uint32_t>(x);
        uint32_t y0 = static_cast<uint32_t>(y);
        // Float rounding of very large sizes.
        if (x0 >= m_width) x0 = m_width - 1;
        if (y0 >= m_height) y0 = m_height - 1;
        const uint32_t x1 = x0 >= m_width - 1 ? x0 : x0 + 1;
        const uint32_t y1 = y0 >= m_height - 1 ? y0 : y0 + 1;
        const float fx = x - static_cast<float>(x0);
        const float fy = y - static_cast<float>(y0);
        const float w00 = (1.0f - fy) * (1.0f - fx);
        const float w10 = (1.0f - fy) * fx;
        const float w01 = fy * (1.0f - fx);
        const float w11 = fy * fx;
        const size_t i00 = size_t{x0} + size_t{y0} * m_width;
        const size_t i10 = size_t{x1} + size_t{y0} * m_width;
        const size_t i01 = size_t{x0} + size_t{y1} * m_width;
        const size_t i11 = size_t{x1} + size_t{y1} * m_width;
        if (m_kind == kFloat) {
            const float* p = reinterpret_cast<const float*>(m_pixels);
            float c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = p[i00 * 3 + k] * w00 + p[i10 * 3 + k] * w10 + p[i01 * 3 + k] * w01 +
                       p[i11 * 3 + k] * w11;
            out = nVector(c[0], c[1], c[2], 1.0f);
            return;
        }
        const uint32_t p00 = ReadPixel<4>(m_pixels + i00 * 4);
        const uint32_t p10 = ReadPixel<4>(m_pixels + i10 * 4);
        const uint32_t p01 = ReadPixel<4>(m_pixels + i01 * 4);
        const uint32_t p11 = ReadPixel<4>(m_pixels + i11 * 4);
        float c[4];
        for (int k = 0; k < 4; ++k) {
            const auto ch = [&](uint32_t p) {
                return static_cast<float>((p >> m_shift[k]) & m_mask[k]);
            };
            // Weighing the bytes before the division keeps whole results
            // exact through a later trunc(c x 255).
            c[k] = (ch(p00) * w00 + ch(p10) * w10 + ch(p01) * w01 + ch(p11) * w11) / 255.0f;
        }
        out = nVector(c[0], c[1], c[2], c[3]);
    }

private:
    enum Kind { kNone, kPacked, kFloat };
    Kind m_kind = kNone;
    const uint8_t* m_pixels = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_shift[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    uint32_t m_mask[4] = {0, 0, 0, 0};
};

// Completes a -1 width or height from the aspect ratio; false when both are
// negative or the picture has no size to take the ratio from.
bool CompleteSize(int64_t& width, int64_t& height, uint32_t old_width, uint32_t old_height) {
    if ((width < 0 && height < 0) || old_width == 0 || old_height == 0) return false;
    if (width < 0) width = height * old_width / old_height;
    if (height < 0) height = width * old_height / old_width;
    return width <= INT32_MAX && height <= INT32_MAX;
}

} // namespace

void nPicture::SampleBilinear(float u, float v, nVector& out, uint32_t width,
                              uint32_t height) const {
    Sampler(*this, width, height).Sample(u, v, out);
}

uint32_t nPicture::GetPixel(float u, float v, uint32_t width, uint32_t height) const {
    nVector c;
    SampleBilinear(u, v, c, width, height);
    return c.PackRGBA8();
}

void nPicture::GetGradientNormal(float u, float v, nVector& out) const {
    const Sampler sampler(*this, 0, 0);
    const float dx = 1.0f / static_cast<float>(m_width);
    const float dy = 1.0f / static_cast<float>(m_height);
    nVector above, left, right, below;
    sampler.Sample(u, v - dy, above);
    sampler.Sample(u - dx, v, left);
    sampler.Sample(u + dx, v, right);
    sampler.Sample(u, v + dy, below);
    const auto brightness = [](const nVector& c) { return (c.x + c.y + c.z) / 3.0f; };
    out = nVector(4.0f * (brightness(right) - brightness(left)),
                  4.0f * (brightness(below) - brightness(above)), 4.0f, 1.0f);
}

bool nPicture::Resize(int32_t width, int32_t height) {
    if (!m_pixels) return false;
    int64_t w = width;
    int64_t h = height;
    if (!CompleteSize(w, h, m_width, m_height)) return false;
    if (w == m_width && h == m_height) return true;
    const bool is_float = m_format.is_float && m_format.bits_per_pixel == 96;
    if (!is_float && !Is32Bit()) return false;
    // An aspect ratio can round a side to 0.
    if (w <= 0 || h <= 0) return false;
    const uint32_t nw = static_cast<uint32_t>(w);
    const uint32_t nh = static_cast<uint32_t>(h);
    const uint32_t bits = is_float ? 96 : 32;
    uint8_t* block = AllocPixelBlock(nw, nh, bits, false);
    if (!block) {
        LogAllocFailure(nw, nh, bits);
        return false;
    }
    const Sampler sampler(*this, 0, 0);
    const float du = 1.0f / static_cast<float>(nw);
    const float dv = 1.0f / static_cast<float>(nh);
    float v = 0.0f;
    float* fout = reinterpret_cast<float*>(block);
    uint8_t* pout = block;
    nVector c;
    for (uint32_t y = 0; y < nh; ++y, v += dv) {
        float u = 0.0f;
        for (uint32_t x = 0; x < nw; ++x, u += du) {
            sampler.Sample(u, v, c);
            if (is_float) {
                fout[0] = c.x;
                fout[1] = c.y;
                fout[2] = c.z;
                fout += 3;
            } else {
                WritePixel<4>(pout, c.PackRGBA8());
                pout += 4;
            }
        }
    }
    return Alloc(nw, nh, is_float ? RGB96F : RGBA8, block);
}

bool nPicture::ResizeDown(int32_t width, int32_t height) {
    if (!m_pixels) return false;
    int64_t w = width;
    int64_t h = height;
    if (!CompleteSize(w, h, m_width, m_height)) return false;
    if (w > m_width || h > m_height)
        return Resize(static_cast<int32_t>(w), static_cast<int32_t>(h));
    if (!Is32Bit() || w <= 0 || h <= 0) return false;
    if (w == m_width && h == m_height) return true;
    const uint32_t nw = static_cast<uint32_t>(w);
    const uint32_t nh = static_cast<uint32_t>(h);
    uint8_t* block = AllocPixelBlock(nw, nh, 32, false);
    if (!block) {
        LogAllocFailure(nw, nh, 32);
        return false;
    }

    // The footprint of each destination column and row: first source index
    // and the covered fraction of every source pixel it touches.
    struct Footprint {
        uint32_t first = 0;
        std::vector<double> weights;
    };
    const auto footprints = [](uint32_t from, uint32_t to) {
        std::vector<Footprint> result(to);
        const double step = static_cast<double>(from) / to;
        for (uint32_t i = 0; i < to; ++i) {
            const double s = i * step;
            const double e = std::min((i + 1) * step, static_cast<double>(from));
            const uint32_t first = static_cast<uint32_t>(s);
            result[i].first = first;
            for (uint32_t k = first; k < from && k < e; ++k)
                result[i].weights.push_back(std::min<double>(k + 1, e) - std::max<double>(k, s));
        }
        return result;
    };
    const std::vector<Footprint> columns = footprints(m_width, nw);
    const std::vector<Footprint> rows = footprints(m_height, nh);

    uint8_t* out = block;
    for (uint32_t y = 0; y < nh; ++y) {
        const Footprint& row = rows[y];
        for (uint32_t x = 0; x < nw; ++x, out += 4) {
            const Footprint& col = columns[x];
            double sum[4] = {0, 0, 0, 0};
            double area = 0.0;
            for (size_t j = 0; j < row.weights.size(); ++j) {
                const uint8_t* p = GetPixelAddress(col.first, row.first + static_cast<uint32_t>(j));
                for (size_t i = 0; i < col.weights.size(); ++i, p += 4) {
                    const double weight = row.weights[j] * col.weights[i];
                    area += weight;
                    for (int k = 0; k < 4; ++k) sum[k] += p[k] * weight;
                }
            }
            for (int k = 0; k < 4; ++k) {
                // The small bias keeps exact means from truncating one below.
                const double mean = area > 0.0 ? sum[k] / area + 1e-7 : 0.0;
                out[k] = static_cast<uint8_t>(std::min(mean, 255.0));
            }
        }
    }
    AttachBuffer(block, nw, nh, m_format);
    return true;
}

bool nPicture::ApplyConvolution(uint32_t kw, uint32_t kh, const int32_t* weights,
                                const nRect* rect) {
    if (!Is32Bit()) {
        *g_log << "[!] "
               << "Cannot apply convolution filter to a non RGB32 picture.\n";
        return false;
    }
    if (kw == 0 || kh == 0) {
        *g_log << "[!] "
               << "Invalid kernel size (" << kw << "x" << kh << ").\n";
        return false;
    }
    if (!weights) return false;
    int64_t divisor = 0;
    const size_t kernel_size = size_t{kw} * kh;
    for (size_t i = 0; i < kernel_size; ++i) divisor += weights[i];
    // Kernels that sum to 0 (edge detectors) give their plain sums.
    if (divisor == 0) divisor = 1;

    int64_t sx = 0, sy = 0, ex = m_width, ey = m_height;
    if (rect) {
        sx = std::max<int64_t>(rect->sx, 0);
        sy = std::max<int64_t>(rect->sy, 0);
        ex = std::min<int64_t>(rect->ex, m_width);
        ey = std::min<int64_t>(rect->ey, m_height);
    }
    if (ex <= sx || ey <= sy) return true;

    const size_t size = GetBufferSize();
    uint8_t* source = AllocPixelBlock(m_width, m_height, 32, false);
    if (!source) {
        LogAllocFailure(m_width, m_height, 32);
        return false;
    }
    std::memcpy(source, m_pixels, size);
    const int64_t cx = kw / 2;
    const int64_t cy = kh / 2;
    for (int64_t y = sy; y < ey; ++y) {
        for (int64_t x = sx; x < ex; ++x) {
            int64_t sum[4] = {0, 0, 0, 0};
            for (int64_t j = 0; j < kh; ++j) {
                int64_t row = y + j - cy;
                if (row < 0 || row >= m_height) row = y;
                const int32_t* wrow = weights + j * kw;
                const uint8_t* srow = source + static_cast<size_t>(row) * m_width * 4;
                for (int64_t k = 0; k < kw; ++k) {
                    int64_t col = x + k - cx;
                    if (col < 0 || col >= m_width) col = x;
                    const uint8_t* p = srow + col * 4;
                    const int64_t wt = wrow[k];
                    sum[0] += wt * p[0];
                    sum[1] += wt * p[1];
                    sum[2] += wt * p[2];
                    sum[3] += wt * p[3];
                }
            }
            uint8_t* out = m_pixels + (static_cast<size_t>(y) * m_width + x) * 4;
            for (int c = 0; c < 4; ++c)
                out[c] = static_cast<uint8_t>(std::clamp<int64_t>(sum[c] / divisor, 0, 255));
        }
    }
    FreePixelBlock(source);
    return true;
}

uint32_t nPicture::ToYCbCrPlanes(uint8_t* y, uint8_t* cb, uint8_t* cr) const {
    if (!y || !cb || !cr || !Is32Bit()) return 0;
    const uint32_t count = m_width * m_height;
    // Saturated colours land exactly on 256; they are kept at 255 rather
    // than wrapping to 0.
    const auto to_byte = [](float v) {
        return static_cast<uint8_t>(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<int>(v)));
    };
    const uint8_t* p = m_pixels;
    for (uint32_t i = 0; i < count; ++i, p += 4) {
        const float r = p[0];
        const float g = p[1];
        const float b = p[2];
        y[i] = to_byte(0.299f * r + 0.587f * g + 0.114f * b + 0.5f);
        cb[i] = to_byte(-0.1687f * r - 0.3313f * g + 0.5f * b + 128.5f);
        cr[i] = to_byte(0.5f * r - 0.4187f * g - 0.0813f * b + 128.5f);
    }
    return count;
}

uint32_t nPicture::FromYCbCrPlanes(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    if (!y || !cb || !cr || !Is32Bit()) return 0;
    const uint32_t count = m_width * m_height;
    const auto to_byte = [](float v) {
        return static_cast<uint8_t>(v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<int>(v)));
    };
    uint8_t* p = m_pixels;
    for (uint32_t i = 0; i < count; ++i, p += 4) {
        const float luma = y[i];
        const float b = static_cast<float>(cb[i]) - 128.0f;
        const float r = static_cast<float>(cr[i]) - 128.0f;
        p[0] = to_byte(luma + 1.402f * r);
        p[1] = to_byte(luma - 0.34414f * b - 0.71414f * r);
        p[2] = to_byte(luma + 1.772f * b);
    }
    return count;
}
