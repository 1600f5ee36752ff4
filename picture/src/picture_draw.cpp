// Drawing into pictures: pixels, lines, fills, flips, greyscale, canvas
// changes, and blits and stretched blits between pictures.
#include "picture/picture.h"
#include "picture/picturedraw.h"

#include "foundation/log.h"
#include "picture_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

using namespace picture_detail;

namespace {

// Pixel-space bounds of a rectangle clipped to a picture, in 64 bits so that
// coordinates near the int limits cannot overflow while clipping.
struct Span {
    int64_t sx, sy, ex, ey;
    bool IsEmpty() const { return ex <= sx || ey <= sy; }
};

Span ClipToPicture(const nRect& r, uint32_t width, uint32_t height) {
    return {std::max<int64_t>(r.sx, 0), std::max<int64_t>(r.sy, 0), std::min<int64_t>(r.ex, width),
            std::min<int64_t>(r.ey, height)};
}

} // namespace

void nPicture::SetPixel(float x, float y, float r, float g, float b, float a, const nRectF* clip) {
    if (!Is32Bit()) return;
    if (clip && !(x >= clip->sx && x < clip->ex && y >= clip->sy && y < clip->ey)) return;
    // Written so that NaN coordinates are refused too.
    if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(m_width) &&
          y < static_cast<float>(m_height)))
        return;
    const uint32_t px = static_cast<uint32_t>(x);
    const uint32_t py = static_cast<uint32_t>(y);
    if (px >= m_width || py >= m_height) return;
    ComposePixel(GetPixelAddress(px, py), ColorByte(r), ColorByte(g), ColorByte(b), ColorByte(a));
}

void nPicture::SetPixelBilinear(float x, float y, float r, float g, float b, float a,
                                const nRectF* clip) {
    if (!Is32Bit()) return;
    if (clip && !(x >= clip->sx && x < clip->ex - 1.0f && y >= clip->sy && y < clip->ey - 1.0f))
        return;
    if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(m_width) - 1.0f &&
          y < static_cast<float>(m_height) - 1.0f))
        return;
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const uint32_t px = static_cast<uint32_t>(fx);
    const uint32_t py = static_cast<uint32_t>(fy);
    if (px + 1 >= m_width || py + 1 >= m_height) return;
    const float u = x - fx;
    const float v = y - fy;
    const float alpha = static_cast<float>(ColorByte(a));
    const uint8_t c0 = ColorByte(r);
    const uint8_t c1 = ColorByte(g);
    const uint8_t c2 = ColorByte(b);
    const auto coverage = [](float value) { return static_cast<uint8_t>(TruncToInt(value)); };
    uint8_t* p = GetPixelAddress(px, py);
    uint8_t* below = p + size_t{m_width} * 4;
    ComposePixel(p, c0, c1, c2, coverage(alpha * (1.0f - u) * (1.0f - v)));
    ComposePixel(p + 4, c0, c1, c2, coverage(alpha * u * (1.0f - v)));
    ComposePixel(below, c0, c1, c2, coverage(alpha * (1.0f - u) * v));
    ComposePixel(below + 4, c0, c1, c2, coverage(alpha * u * v));
}

namespace {

// Clips the segment against lo..hi along one axis (a), carrying the other
// axis (b) along; false when nothing is left.
bool ClipLineAxis(float& a0, float& b0, float& a1, float& b1, float lo, float hi) {
    float da = a1 - a0;
    float db = b1 - b0;
    if (da == 0.0f) return !(a0 < lo || a0 > hi);
    if (da < 0.0f) {
        std::swap(a0, a1);
        std::swap(b0, b1);
        da = -da;
        db = -db;
    }
    if (a1 < lo) return false;
    float t = (hi - a0) / da;
    if (t < 1.0f) {
        a1 = hi;
        b1 = b0 + t * db;
    }
    if (a0 > hi) return false;
    t = (lo - a0) / da;
    if (t > 0.0f) {
        a0 = lo;
        b0 = b0 + t * db;
    }
    return true;
}

} // namespace

void nPicture::Line(bool smooth, float x0, float y0, float x1, float y1, float r, float g, float b,
                    float a, const nRectF* clip) {
    if (!Is32Bit()) return;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return;
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const bool shallow = std::fabs(dy) <= std::fabs(dx);
    if (shallow) {
        const float fx = std::floor(x0);
        if (dx != 0.0f) y0 -= dy * (x0 - fx) / dx;
        x0 = fx;
    } else {
        const float fy = std::floor(y0);
        if (dy != 0.0f) x0 -= dx * (y0 - fy) / dy;
        y0 = fy;
    }
    if (clip) {
        if (!ClipLineAxis(x0, y0, x1, y1, clip->sx, clip->ex)) return;
        if (!ClipLineAxis(y0, x0, y1, x1, clip->sy, clip->ey)) return;
    }

    // Step along the major axis m; n is the minor one. Doubles keep the
    // whole-number steps exact for every picture size.
    double m0 = shallow ? x0 : y0;
    double n0 = shallow ? y0 : x0;
    double m1 = shallow ? x1 : y1;
    double n1 = shallow ? y1 : x1;
    if (m1 - m0 < 0.0) {
        std::swap(m0, m1);
        std::swap(n0, n1);
    }
    const double dm = m1 - m0;
    const double slope = dm != 0.0 ? (n1 - n0) / dm : 0.0;
    // Points before -1 or past the picture plot nothing, so the walk skips
    // them; this bounds the loop for lines far outside the picture.
    if (m0 < -1.0) {
        if (m0 == std::floor(m0)) {
            n0 += slope * (-1.0 - m0);
            m0 = -1.0;
        } else {
            const double skip = std::ceil(-1.0 - m0);
            n0 += slope * skip;
            m0 += skip;
        }
    }
    const double end = std::min(m1, static_cast<double>(shallow ? m_width : m_height));
    for (; m0 < end; m0 += 1.0, n0 += slope) {
        const float px = static_cast<float>(shallow ? m0 : n0);
        const float py = static_cast<float>(shallow ? n0 : m0);
        if (smooth)
            SetPixelBilinear(px, py, r, g, b, a);
        else
            SetPixel(px, py, r, g, b, a);
    }
}

bool nPicture::Fill(float r, float g, float b, float a, const nRect* rect) {
    if (!Is32Bit()) return false;
    const uint32_t color = m_format.PackColor(r, g, b, a);
    Span span{0, 0, m_width, m_height};
    if (rect) {
        if (rect->sy >= rect->ey || rect->sx >= rect->ex) return false;
        span = ClipToPicture(*rect, m_width, m_height);
        if (span.IsEmpty()) return true;
    }
    for (int64_t y = span.sy; y < span.ey; ++y) {
        uint8_t* p = GetPixelAddress(static_cast<uint32_t>(span.sx), static_cast<uint32_t>(y));
        for (int64_t x = span.sx; x < span.ex; ++x, p += 4) WritePixel<4>(p, color);
    }
    return true;
}

bool nPicture::Flip(bool horizontal, bool vertical) {
    if (!Is32Bit()) return false;
    const size_t row_bytes = size_t{m_width} * 4;
    const auto swap_pixels = [](uint8_t* p, uint8_t* q) {
        uint8_t t[4];
        std::memcpy(t, p, 4);
        std::memcpy(p, q, 4);
        std::memcpy(q, t, 4);
    };
    if (horizontal && vertical) {
        // A half turn: the pixel order reversed as a whole.
        const size_t count = size_t{m_width} * m_height;
        for (size_t i = 0, j = count - 1; i < j; ++i, --j)
            swap_pixels(m_pixels + i * 4, m_pixels + j * 4);
    } else if (horizontal) {
        for (uint32_t y = 0; y < m_height; ++y) {
            uint8_t* row = m_pixels + y * row_bytes;
            for (size_t i = 0, j = m_width - 1; i < j; ++i, --j)
                swap_pixels(row + i * 4, row + j * 4);
        }
    } else if (vertical) {
        std::vector<uint8_t> temp(row_bytes);
        for (uint32_t y = 0, z = m_height - 1; y < z; ++y, --z) {
            uint8_t* top = m_pixels + y * row_bytes;
            uint8_t* bottom = m_pixels + z * row_bytes;
            std::memcpy(temp.data(), top, row_bytes);
            std::memcpy(top, bottom, row_bytes);
            std::memcpy(bottom, temp.data(), row_bytes);
        }
    }
    return true;
}

bool nPicture::MakeGreyscale() {
    if (!Is32Bit() || !m_width || !m_height) return false;
    const size_t count = size_t{m_width} * m_height;
    uint8_t* p = m_pixels;
    for (size_t i = 0; i < count; ++i, p += 4) {
        const uint8_t grey = static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3);
        p[0] = p[1] = p[2] = grey;
    }
    return true;
}

bool nPicture::ResizeCanvas(int32_t left, int32_t top, int32_t right, int32_t bottom,
                            const nVector* color) {
    if (!Is32Bit()) return false;
    const int64_t new_width = int64_t{m_width} - left + right;
    const int64_t new_height = int64_t{m_height} - top + bottom;
    uint8_t* block = nullptr;
    // Cropping everything away (or more) leaves no picture to make.
    if (new_width > 0 && new_height > 0 && new_width <= UINT32_MAX && new_height <= UINT32_MAX)
        block = AllocPixelBlock(static_cast<uint32_t>(new_width), static_cast<uint32_t>(new_height),
                                32, false);
    if (!block) {
        *g_log << "[!] "
               << "Failed to allocate destination buffer.\n";
        return false;
    }
    const uint32_t fill = color ? m_format.PackColor(color->x, color->y, color->z, color->w)
                                : m_format.PackColor(0.0f, 0.0f, 0.0f, 1.0f);
    // Columns of the new picture that show old pixels.
    const int64_t copy_x0 = std::clamp<int64_t>(-int64_t{left}, 0, new_width);
    const int64_t copy_x1 = std::clamp<int64_t>(int64_t{m_width} - left, copy_x0, new_width);
    for (int64_t y = 0; y < new_height; ++y) {
        uint8_t* row = block + static_cast<size_t>(y * new_width) * 4;
        const int64_t old_y = y + top;
        const bool inside = old_y >= 0 && old_y < m_height && copy_x1 > copy_x0;
        const int64_t fill_end = inside ? copy_x0 : new_width;
        for (int64_t x = 0; x < fill_end; ++x) WritePixel<4>(row + x * 4, fill);
        if (!inside) continue;
        std::memcpy(
            row + copy_x0 * 4,
            GetPixelAddress(static_cast<uint32_t>(copy_x0 + left), static_cast<uint32_t>(old_y)),
            static_cast<size_t>(copy_x1 - copy_x0) * 4);
        for (int64_t x = copy_x1; x < new_width; ++x) WritePixel<4>(row + x * 4, fill);
    }
    AttachBuffer(block, static_cast<uint32_t>(new_width), static_cast<uint32_t>(new_height),
                 m_format);
    return true;
}

void ClipBlitRects(nRect& source, nRect& destination, const nRect& source_place,
                   const nRect& destination_place) {
    const nRect s = source.Intersect(source_place);
    const int64_t ox = int64_t{destination_place.sx} - source_place.sx;
    const int64_t oy = int64_t{destination_place.sy} - source_place.sy;
    // The source rectangle mapped into destination coordinates, cut to the
    // destination; the source follows every cut.
    const int64_t msx = s.sx + ox, msy = s.sy + oy, mex = s.ex + ox, mey = s.ey + oy;
    const int64_t isx = std::max<int64_t>(msx, destination.sx);
    const int64_t isy = std::max<int64_t>(msy, destination.sy);
    const int64_t iex = std::min<int64_t>(mex, destination.ex);
    const int64_t iey = std::min<int64_t>(mey, destination.ey);
    if (iex <= isx || iey <= isy) {
        source = {s.sx, s.sy, s.sx, s.sy};
        destination = {destination.sx, destination.sy, destination.sx, destination.sy};
        return;
    }
    // Both results lie inside the int rectangles they were cut from.
    source = {static_cast<int32_t>(s.sx + (isx - msx)), static_cast<int32_t>(s.sy + (isy - msy)),
              static_cast<int32_t>(s.ex - (mex - iex)), static_cast<int32_t>(s.ey - (mey - iey))};
    destination = {static_cast<int32_t>(isx), static_cast<int32_t>(isy), static_cast<int32_t>(iex),
                   static_cast<int32_t>(iey)};
}

bool nPicture::Blit(const nPicture& source, nPicture& destination, const nRect* source_rect,
                    const nRect* destination_rect, int mode) {
    if (!source.m_pixels || !destination.m_pixels) return false;
    nRect s = source.GetRect();
    nRect d = destination.GetRect();
    const nRect place_s = source_rect ? *source_rect : s;
    const nRect place_d = destination_rect ? *destination_rect : d;
    ClipBlitRects(s, d, place_s, place_d);
    if (s.ex <= s.sx || s.ey <= s.sy) return false;

    // A picture blitted onto itself reads from a copy, so overlapping
    // rectangles never read pixels the blit has already written.
    const nPicture* from = &source;
    nPicture copy;
    if (&source == &destination) {
        if (!copy.CopyFrom(source)) return false;
        from = &copy;
    }

    const nPixelFormat saved = destination.m_format;
    // Both pictures must share one layout, or rows of one depth would be
    // written over rows of another.
    if (!destination.Convert(source.m_format) || destination.m_format.IsDifferent(source.m_format))
        return false;

    const uint32_t bytes = source.GetBytesPerPixel();
    const uint32_t w = static_cast<uint32_t>(s.ex - s.sx);
    for (int32_t row = 0; row < s.ey - s.sy; ++row) {
        const uint8_t* sp = from->GetPixelAddress(s.sx, s.sy + row);
        uint8_t* dp = destination.GetPixelAddress(d.sx, d.sy + row);
        if (mode == kBlitReplace) {
            std::memcpy(dp, sp, size_t{w} * bytes);
        } else if (mode == kBlitCompose && bytes == 4) {
            for (uint32_t x = 0; x < w; ++x, sp += 4, dp += 4) {
                const uint8_t sa = sp[3];
                const uint8_t da = dp[3];
                const uint8_t ra = BlendScreenComponent(da, sa);
                dp[0] = ComposeComponent(dp[0], sp[0], da, sa, ra);
                dp[1] = ComposeComponent(dp[1], sp[1], da, sa, ra);
                dp[2] = ComposeComponent(dp[2], sp[2], da, sa, ra);
                dp[3] = ra;
            }
        } else if (mode == kBlitRgbToAlpha && bytes == 4) {
            for (uint32_t x = 0; x < w; ++x, sp += 4, dp += 4)
                dp[3] = static_cast<uint8_t>((sp[0] + sp[1] + sp[2]) / 3);
        }
    }
    return destination.Convert(saved);
}

namespace {

// Carries the cut that clipping made to one axis of a rectangle into the
// matching axis of the other rectangle, scaled.
void CarryCut(float old_s, float old_e, float new_s, float new_e, float& other_s, float& other_e,
              float scale) {
    const float cut_s = (new_s - old_s) * scale;
    const float cut_e = (old_e - new_e) * scale;
    other_s += cut_s;
    other_e -= cut_e;
}

} // namespace

bool nPicture::StretchBlit(nPicture& destination, const nRectF* source_rect,
                           const nRectF* destination_rect) const {
    if (!m_pixels || !destination.m_pixels) return false;
    // Only 8-bit-channel 32-bit destinations can take the packed samples.
    if (!destination.m_format.IsByteRGBA32()) return false;
    nRectF src = source_rect ? *source_rect : nRectF::FromRect(GetRect());
    nRectF dst = destination_rect ? *destination_rect : nRectF::FromRect(destination.GetRect());
    if (!(src.GetWidth() > 0.0f && src.GetHeight() > 0.0f && dst.GetWidth() > 0.0f &&
          dst.GetHeight() > 0.0f))
        return false;
    if (!std::isfinite(src.GetWidth()) || !std::isfinite(src.GetHeight()) ||
        !std::isfinite(dst.GetWidth()) || !std::isfinite(dst.GetHeight()))
        return false;

    const float scale_x = dst.GetWidth() / src.GetWidth();
    const float scale_y = dst.GetHeight() / src.GetHeight();
    if (!std::isfinite(scale_x) || !std::isfinite(scale_y) || !std::isfinite(1.0f / scale_x) ||
        !std::isfinite(1.0f / scale_y))
        return false;
    const nRectF src_clip = src.Intersect(nRectF::FromRect(GetRect()));
    CarryCut(src.sx, src.ex, src_clip.sx, src_clip.ex, dst.sx, dst.ex, scale_x);
    CarryCut(src.sy, src.ey, src_clip.sy, src_clip.ey, dst.sy, dst.ey, scale_y);
    src = src_clip;
    const nRectF dst_clip = dst.Intersect(nRectF::FromRect(destination.GetRect()));
    CarryCut(dst.sx, dst.ex, dst_clip.sx, dst_clip.ex, src.sx, src.ex, 1.0f / scale_x);
    CarryCut(dst.sy, dst.ey, dst_clip.sy, dst_clip.ey, src.sy, src.ey, 1.0f / scale_y);
    dst = dst_clip;
    if (!(dst.GetWidth() > 0.0f && dst.GetHeight() > 0.0f)) return false;

    // Destination pixel centres map to source positions; pixel centres of the
    // source sit at whole sampler coordinates, so 1:1 copies are exact.
    const float inv_x = 1.0f / scale_x;
    const float inv_y = 1.0f / scale_y;
    const float width = static_cast<float>(m_width);
    const float height = static_cast<float>(m_height);
    const FormatCodec out(destination.m_format);
    // Float rounding of large sizes must not reach past the block.
    const int64_t x_begin = std::max<int64_t>(static_cast<int64_t>(std::floor(dst.sx)), 0);
    const int64_t x_end =
        std::min<int64_t>(static_cast<int64_t>(std::ceil(dst.ex)), destination.m_width);
    const int64_t y_begin = std::max<int64_t>(static_cast<int64_t>(std::floor(dst.sy)), 0);
    const int64_t y_end =
        std::min<int64_t>(static_cast<int64_t>(std::ceil(dst.ey)), destination.m_height);
    for (int64_t y = y_begin; y < y_end; ++y) {
        const float fy = static_cast<float>(y);
        const float cover_y = std::min(fy + 1.0f, dst.ey) - std::max(fy, dst.sy);
        const float sy = src.sy + (fy + 0.5f - dst.sy) * inv_y - 0.5f;
        uint8_t* p =
            destination.GetPixelAddress(static_cast<uint32_t>(x_begin), static_cast<uint32_t>(y));
        for (int64_t x = x_begin; x < x_end; ++x, p += 4) {
            const float fx = static_cast<float>(x);
            const float cover_x = std::min(fx + 1.0f, dst.ex) - std::max(fx, dst.sx);
            const float sx = src.sx + (fx + 0.5f - dst.sx) * inv_x - 0.5f;
            nVector c;
            SampleBilinear(sx / width, sy / height, c);
            const uint32_t sample = out.ch[kChannelRed].Store8(ColorByte(c.x)) |
                                    out.ch[kChannelGreen].Store8(ColorByte(c.y)) |
                                    out.ch[kChannelBlue].Store8(ColorByte(c.z)) |
                                    out.ch[kChannelAlpha].Store8(ColorByte(c.w));
            const float coverage = cover_x * cover_y;
            if (coverage >= 1.0f)
                WritePixel<4>(p, sample);
            else if (coverage > 0.0f)
                WritePixel<4>(p, LerpColor(ReadPixel<4>(p), sample, coverage));
        }
    }
    return true;
}
