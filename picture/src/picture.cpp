// The picture's pixel block (allocation, adoption, copies), its formats and
// conversions between them, and its inspection (translucency, checksum,
// equality, inverted channels).
#include "picture/picture.h"

#include "foundation/log.h"
#include "foundation/system.h"
#include "picture_internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

using namespace picture_detail;

namespace picture_detail {

size_t PixelBlockSize(uint32_t width, uint32_t height, uint32_t bits_per_pixel) {
    if (width == 0 || height == 0 || bits_per_pixel == 0 || bits_per_pixel % 8 != 0) return 0;
    // 32 x 32 bits plus a byte count below 256 cannot overflow 64 bits.
    const uint64_t size = uint64_t{width} * height * (bits_per_pixel / 8);
    if (size > nPicture::kMaxBufferBytes) return 0;
    return static_cast<size_t>(size);
}

uint8_t* AllocPixelBlock(uint32_t width, uint32_t height, uint32_t bits_per_pixel, bool zero) {
    const size_t size = PixelBlockSize(width, height, bits_per_pixel);
    if (size == 0) return nullptr;
    nSubsystemScope scope(kSubsystemScene2D);
    void* block = zero ? std::calloc(size, 1) : std::malloc(size);
    return static_cast<uint8_t*>(block);
}

void FreePixelBlock(uint8_t* block) { std::free(block); }

void LogAllocFailure(uint32_t width, uint32_t height, uint32_t bits_per_pixel) {
    *g_log << "[!] "
           << "Failed to allocate picture buffer (" << width << "x" << height << "@"
           << bits_per_pixel << "bpp).\n";
}

} // namespace picture_detail

nPicture::nPicture(uint32_t width, uint32_t height, const nPixelFormat& format) {
    Alloc(width, height, format);
}

nPicture::nPicture(const nPicture& source) : nSharedObject() { CopyFrom(source); }

namespace {

// Pictures die on the stream threads too (their textures' last reference).
std::atomic<uint64_t> s_script_account{0};

} // namespace

nPicture::~nPicture() {
    if (m_script_charge) s_script_account.fetch_sub(m_script_charge);
    FreeBuffer();
}

bool nPicture::FitsScriptAccount(uint64_t bytes, uint64_t limit) const {
    const uint64_t others = s_script_account.load() - m_script_charge;
    return bytes <= limit && others <= limit - bytes;
}

bool nPicture::ChargeToScripts(uint64_t bytes, uint64_t limit) {
    // Only scripts on the main thread charge: the check and the change
    // need not be one step.
    if (bytes > m_script_charge && !FitsScriptAccount(bytes, limit)) return false;
    s_script_account.fetch_add(bytes - m_script_charge);
    m_script_charge = bytes;
    return true;
}

uint64_t nPicture::GetScriptAccount() { return s_script_account.load(); }

void nPicture::Reset() {
    m_pixels = nullptr;
    m_checksum = 0;
    m_width = 0;
    m_height = 0;
    m_format = nPixelFormat();
    m_flags = 0;
}

void nPicture::FreeBuffer() {
    FreePixelBlock(m_pixels);
    m_pixels = nullptr;
}

void nPicture::Clear() {
    FreeBuffer();
    Reset();
}

bool nPicture::Alloc(uint32_t width, uint32_t height, const nPixelFormat& format, uint8_t* pixels) {
    if (!pixels && m_pixels && width == m_width && height == m_height &&
        format.bits_per_pixel == m_format.bits_per_pixel) {
        m_format.Assign(format);
        return true;
    }
    if (pixels != m_pixels) FreeBuffer();
    m_pixels = nullptr;
    if (PixelBlockSize(width, height, format.bits_per_pixel) != 0) {
        m_pixels = pixels ? pixels : AllocPixelBlock(width, height, format.bits_per_pixel, true);
        pixels = nullptr;
        m_width = width;
        m_height = height;
        m_format.Assign(format);
        m_flags &= ~kFlagSizeOnly;
    }
    // The picture owns a block handed to it even when it cannot use it.
    FreePixelBlock(pixels);
    if (m_pixels) return true;
    LogAllocFailure(width, height, format.bits_per_pixel);
    return false;
}

void nPicture::AttachBuffer(uint8_t* pixels, uint32_t width, uint32_t height,
                            const nPixelFormat& format) {
    if (!pixels) return;
    if (pixels != m_pixels) FreeBuffer();
    m_pixels = pixels;
    m_width = width;
    m_height = height;
    m_format.Assign(format);
    m_checksum = 0;
    m_flags &= ~kFlagSizeOnly;
}

void nPicture::SetSizeOnly(uint32_t width, uint32_t height) {
    Clear();
    m_flags = kFlagSizeOnly;
    m_width = width;
    m_height = height;
}

bool nPicture::CopyFrom(const nPicture& source) {
    if (&source == this) return m_pixels || IsSizeOnly();
    Clear();
    if (source.IsSizeOnly()) {
        SetSizeOnly(source.m_width, source.m_height);
        return true;
    }
    if (source.m_width && source.m_height && source.m_format.bits_per_pixel) {
        m_pixels = AllocPixelBlock(source.m_width, source.m_height, source.m_format.bits_per_pixel,
                                   source.m_pixels == nullptr);
        m_width = source.m_width;
        m_height = source.m_height;
        m_format.Assign(source.m_format);
    }
    if (!m_pixels) {
        LogAllocFailure(source.m_width, source.m_height, source.m_format.bits_per_pixel);
        return false;
    }
    if (source.m_pixels) std::memcpy(m_pixels, source.m_pixels, GetBufferSize());
    return true;
}

nRect nPicture::GetRect() const {
    // Size-only pictures may claim sizes that no int can hold.
    const auto clamp = [](uint32_t v) {
        return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
    };
    return {0, 0, clamp(m_width), clamp(m_height)};
}

bool nPicture::SetFormat(const nPixelFormat& format) {
    if (format.bits_per_pixel != m_format.bits_per_pixel) {
        *g_log << "[!] (Picture::SetFormat) Target format requires a data conversion. See "
                  "Convert().\n";
        return false;
    }
    m_format.Assign(format);
    return true;
}

namespace {

bool IsPackedDepth(const nPixelFormat& f) {
    return !f.is_float && (f.bits_per_pixel == 8 || f.bits_per_pixel == 16 ||
                           f.bits_per_pixel == 24 || f.bits_per_pixel == 32);
}

bool IsFloatRGB(const nPixelFormat& f) { return f.is_float && f.bits_per_pixel == 96; }

template <int To>
void FloatToPacked(const float* src, uint8_t* dst, size_t count, const FormatCodec& out) {
    const uint32_t alpha = out.ch[kChannelAlpha].Store8(255);
    for (size_t i = 0; i < count; ++i, src += 3, dst += To) {
        uint32_t p = alpha;
        for (int c = 0; c < 3; ++c) {
            // Negative values (and NaN) are dark, not wrapped into bright bytes.
            const float f = src[c] * 255.0f;
            const uint32_t v = f > 0.0f ? (f < 255.0f ? static_cast<uint32_t>(f) : 255u) : 0u;
            p += out.ch[kChannelRed + c].Store8(v);
        }
        WritePixel<To>(dst, p);
    }
}

template <int From>
void PackedToFloat(const uint8_t* src, float* dst, size_t count, const FormatCodec& in) {
    for (size_t i = 0; i < count; ++i, src += From, dst += 3) {
        const uint32_t p = ReadPixel<From>(src);
        for (int c = 0; c < 3; ++c)
            dst[c] = static_cast<float>(in.ch[kChannelRed + c].Read8(p)) / 255.0f;
    }
}

template <int From, int To>
void PackedToPacked(const uint8_t* src, uint8_t* dst, size_t count, const FormatCodec& in,
                    const FormatCodec& out) {
    for (size_t i = 0; i < count; ++i, src += From, dst += To) {
        const uint32_t p = ReadPixel<From>(src);
        uint32_t q = 0;
        for (int c = 0; c < 4; ++c) q += out.ch[c].Store8(in.ch[c].Read8(p));
        WritePixel<To>(dst, q);
    }
}

template <int From>
void PackedToPackedFrom(const uint8_t* src, uint8_t* dst, size_t count, const FormatCodec& in,
                        const FormatCodec& out, uint32_t to_bytes) {
    switch (to_bytes) {
    case 1: PackedToPacked<From, 1>(src, dst, count, in, out); break;
    case 2: PackedToPacked<From, 2>(src, dst, count, in, out); break;
    case 3: PackedToPacked<From, 3>(src, dst, count, in, out); break;
    default: PackedToPacked<From, 4>(src, dst, count, in, out); break;
    }
}

} // namespace

bool nPicture::Convert(const nPixelFormat& format) {
    if (m_format.IsEqual(format)) return true;
    if (format.bits_per_pixel == 0) {
        Clear();
        return true;
    }
    if (!m_pixels) return false;

    const size_t count = size_t{m_width} * m_height;
    const bool packed_target = IsPackedDepth(format);

    if (m_format.is_float) {
        if (!IsFloatRGB(m_format) || !packed_target) return false;
        uint8_t* block = AllocPixelBlock(m_width, m_height, format.bits_per_pixel, false);
        if (!block) return false;
        const FormatCodec out(format);
        const float* src = reinterpret_cast<const float*>(m_pixels);
        switch (format.GetBytesPerPixel()) {
        case 1: FloatToPacked<1>(src, block, count, out); break;
        case 2: FloatToPacked<2>(src, block, count, out); break;
        case 3: FloatToPacked<3>(src, block, count, out); break;
        default: FloatToPacked<4>(src, block, count, out); break;
        }
        AttachBuffer(block, m_width, m_height, format);
        return true;
    }

    if (m_format.IsByteRGBA32() && format.IsByteRGBA32()) {
        // Whole-byte channels only move between byte positions: permute in place.
        uint32_t from[4];
        uint32_t to[4];
        for (int c = 0; c < 4; ++c) {
            from[c] = m_format.shifts[c] & ~7u;
            to[c] = format.shifts[c] & ~7u;
        }
        uint8_t* p = m_pixels;
        // Every channel moves as exchanging bytes 0 and 2 would move it.
        bool swap_0_2 = true;
        for (int c = 0; c < 4; ++c) {
            const uint32_t swapped = from[c] == 0 ? 16 : (from[c] == 16 ? 0 : from[c]);
            swap_0_2 = swap_0_2 && to[c] == swapped;
        }
        if (swap_0_2) {
            // The common BGRA8 <-> RGBA8 case, in a form the compiler vectorises.
            for (size_t i = 0; i < count; ++i, p += 4) {
                const uint32_t v = ReadPixel<4>(p);
                WritePixel<4>(p, (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16));
            }
            m_format.Assign(format);
            return true;
        }
        for (size_t i = 0; i < count; ++i, p += 4) {
            const uint32_t v = ReadPixel<4>(p);
            const uint32_t q =
                (((v >> from[0]) & 0xFF) << to[0]) | (((v >> from[1]) & 0xFF) << to[1]) |
                (((v >> from[2]) & 0xFF) << to[2]) | (((v >> from[3]) & 0xFF) << to[3]);
            WritePixel<4>(p, q);
        }
        m_format.Assign(format);
        return true;
    }

    if (!IsPackedDepth(m_format) || (!packed_target && !IsFloatRGB(format))) return false;
    uint8_t* block = AllocPixelBlock(m_width, m_height, format.bits_per_pixel, false);
    if (!block) return false;
    const FormatCodec in(m_format);
    const FormatCodec out(format);
    const uint32_t from_bytes = m_format.GetBytesPerPixel();
    if (!packed_target) {
        float* dst = reinterpret_cast<float*>(block);
        switch (from_bytes) {
        case 1: PackedToFloat<1>(m_pixels, dst, count, in); break;
        case 2: PackedToFloat<2>(m_pixels, dst, count, in); break;
        case 3: PackedToFloat<3>(m_pixels, dst, count, in); break;
        default: PackedToFloat<4>(m_pixels, dst, count, in); break;
        }
    } else {
        const uint32_t to_bytes = format.GetBytesPerPixel();
        switch (from_bytes) {
        case 1: PackedToPackedFrom<1>(m_pixels, block, count, in, out, to_bytes); break;
        case 2: PackedToPackedFrom<2>(m_pixels, block, count, in, out, to_bytes); break;
        case 3: PackedToPackedFrom<3>(m_pixels, block, count, in, out, to_bytes); break;
        default: PackedToPackedFrom<4>(m_pixels, block, count, in, out, to_bytes); break;
        }
    }
    AttachBuffer(block, m_width, m_height, format);
    return true;
}

namespace {

// Whether any of count pixels holds a channel value below full. The pixels
// go in blocks whose smallest value is taken without a branch, which the
// compiler turns into vector code; the answer comes at the first block that
// has one.
template <int Bytes>
bool AnyChannelBelow(const uint8_t* pixels, size_t count, uint32_t mask, uint32_t shift,
                     uint32_t full) {
    constexpr size_t kBlock = 512;
    for (size_t first = 0; first < count; first += kBlock) {
        const size_t n = count - first < kBlock ? count - first : kBlock;
        const uint8_t* p = pixels + first * Bytes;
        uint32_t lowest = full;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t value = (ReadPixel<Bytes>(p + i * Bytes) & mask) >> shift;
            lowest = value < lowest ? value : lowest;
        }
        if (lowest < full) return true;
    }
    return false;
}

} // namespace

bool nPicture::HasTranslucentPixels() const {
    if (!m_pixels || !m_width || !m_height || !IsPackedDepth(m_format) || !m_format.HasAlpha())
        return false;
    const uint32_t mask = m_format.masks[kChannelAlpha];
    const uint32_t shift = m_format.shifts[kChannelAlpha];
    // The raw channel is compared with its own full value, so narrow alpha
    // channels (4 bits of RGBA4444) count every value below full.
    const uint32_t full = mask >> shift;
    const size_t count = size_t{m_width} * m_height;
    switch (m_format.GetBytesPerPixel()) {
    case 1: return AnyChannelBelow<1>(m_pixels, count, mask, shift, full);
    case 2: return AnyChannelBelow<2>(m_pixels, count, mask, shift, full);
    case 3: return AnyChannelBelow<3>(m_pixels, count, mask, shift, full);
    default: return AnyChannelBelow<4>(m_pixels, count, mask, shift, full);
    }
}

bool nPicture::ComputeChecksum() {
    if (!m_pixels || !m_width || !m_height || !IsPackedDepth(m_format)) return false;
    const FormatCodec in(m_format);
    const uint32_t bytes = m_format.GetBytesPerPixel();
    const size_t count = size_t{m_width} * m_height;
    const uint8_t* p = m_pixels;
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i, p += bytes) {
        const uint32_t v = ReadPixelN(p, bytes);
        sum += (in.ch[kChannelAlpha].Read8(v) << 24) + (in.ch[kChannelRed].Read8(v) << 16) +
               (in.ch[kChannelGreen].Read8(v) << 8) + in.ch[kChannelBlue].Read8(v);
    }
    m_checksum = sum;
    return true;
}

bool nPicture::IsEqual(const nPicture& other) const {
    if (!m_pixels || !other.m_pixels || !m_format.IsEqual(other.m_format)) return false;
    // A smaller other block would be read past its end.
    if (m_width != other.m_width || m_height != other.m_height) return false;
    return std::memcmp(m_pixels, other.m_pixels, GetBufferSize()) == 0;
}

void nPicture::InvertChannels(bool red, bool green, bool blue, bool alpha) {
    if (!Is32Bit()) return;
    const uint32_t mask =
        (red ? m_format.masks[kChannelRed] : 0) | (green ? m_format.masks[kChannelGreen] : 0) |
        (blue ? m_format.masks[kChannelBlue] : 0) | (alpha ? m_format.masks[kChannelAlpha] : 0);
    if (!mask) return;
    const size_t count = size_t{m_width} * m_height;
    uint8_t* p = m_pixels;
    for (size_t i = 0; i < count; ++i, p += 4) WritePixel<4>(p, ReadPixel<4>(p) ^ mask);
}
