// Our own TGA reader (colour-mapped, true colour and greyscale, raw and
// run-length) and its writer (uncompressed true colour).
#include "picture/piccodec.h"

#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "picture/picture.h"
#include "picture_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kHeaderSize = 18;
// Pictures up to this many pixels are allocated before the data is known to
// cover them (a truncated file then fails after decoding); larger ones must
// be backed by the bytes in the file, so a header alone cannot make the
// reader allocate gigabytes.
constexpr uint64_t kUncheckedPixels = uint64_t{1} << 20;

struct TgaHeader {
    uint8_t id_length;
    uint8_t map_type;
    uint8_t image_type;
    uint16_t map_first;
    uint16_t map_length;
    uint8_t map_entry_bits;
    uint16_t width;
    uint16_t height;
    uint8_t depth;
    uint8_t descriptor;
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reads the file through a small buffer; counts what is left so that sizes
// can be checked before anything is allocated.
class TgaInput {
public:
    explicit TgaInput(nIOFile& file) : m_file(file) {
        const int32_t size = file.GetSize();
        const int32_t position = file.Tell();
        m_left = size > position ? static_cast<uint64_t>(size - position) : 0;
    }
    uint64_t BytesLeft() const { return m_left + (m_end - m_pos); }
    // False when fewer than count bytes remain; nothing is consumed then.
    bool Read(uint8_t* out, size_t count) {
        if (count > BytesLeft()) {
            m_left = 0;
            m_pos = m_end = 0;
            return false;
        }
        while (count > 0) {
            if (m_pos == m_end) {
                // Whole rows go straight to the caller: no copy through the
                // buffer.
                if (count >= sizeof m_buffer && count <= static_cast<size_t>(INT32_MAX)) {
                    const auto wanted = static_cast<int32_t>(count);
                    if (m_file.Read(out, wanted) != wanted) {
                        m_left = 0;
                        return false;
                    }
                    m_left -= count;
                    return true;
                }
                if (!Fill()) return false;
            }
            size_t n = m_end - m_pos;
            if (n > count) n = count;
            std::memcpy(out, m_buffer + m_pos, n);
            m_pos += n;
            out += n;
            count -= n;
        }
        return true;
    }
    // As many of count bytes as remain; returns how many were read.
    size_t ReadSome(uint8_t* out, size_t count) {
        const uint64_t left = BytesLeft();
        const size_t n = count < left ? count : static_cast<size_t>(left);
        return Read(out, n) ? n : 0;
    }
    bool Skip(uint64_t count) {
        uint8_t scratch[256];
        while (count > 0) {
            const size_t n = count > sizeof scratch ? sizeof scratch : static_cast<size_t>(count);
            if (!Read(scratch, n)) return false;
            count -= n;
        }
        return true;
    }

private:
    bool Fill() {
        m_pos = 0;
        const size_t want =
            m_left < sizeof m_buffer ? static_cast<size_t>(m_left) : sizeof m_buffer;
        const int32_t got = want ? m_file.Read(m_buffer, static_cast<int32_t>(want)) : 0;
        m_end = got > 0 ? static_cast<size_t>(got) : 0;
        m_left = got == static_cast<int32_t>(want) ? m_left - want : 0;
        return m_end > 0;
    }

    nIOFile& m_file;
    uint64_t m_left = 0;
    uint8_t m_buffer[4096];
    size_t m_pos = 0;
    size_t m_end = 0;
};

void Put(uint8_t* out, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    out[0] = b;
    out[1] = g;
    out[2] = r;
    out[3] = a;
}

// One file pixel of a true-colour or greyscale image into BGRA8.
void ConvertPixel(const uint8_t* in, int depth, uint8_t* out) {
    switch (depth) {
    case 8: Put(out, in[0], in[0], in[0], in[0]); break;
    case 15:
    case 16: {
        const uint32_t v = Le16(in);
        Put(out, static_cast<uint8_t>((v & 0x1F) << 3),
            static_cast<uint8_t>(((v >> 5) & 0x1F) << 3),
            static_cast<uint8_t>(((v >> 10) & 0x1F) << 3), 255);
        break;
    }
    case 24: Put(out, in[0], in[1], in[2], 255); break;
    default: Put(out, in[0], in[1], in[2], in[3]); break;
    }
}

bool ReadPalette(TgaInput& in, const TgaHeader& h, uint32_t* palette) {
    // Entries wider than 32 bits are read past and left black.
    const int entry_bytes = (h.map_entry_bits + 7) / 8;
    uint8_t entry[32];
    for (uint32_t i = 0; i < h.map_length; ++i) {
        if (!in.Read(entry, static_cast<size_t>(entry_bytes))) return false;
        const uint32_t index = uint32_t{h.map_first} + i;
        if (index >= 256) continue;
        uint8_t bgra[4];
        switch (h.map_entry_bits) {
        case 24:
            // Magenta marks the transparent colour in 24-bit palettes.
            Put(bgra, entry[0], entry[1], entry[2],
                (entry[0] == 255 && entry[1] == 0 && entry[2] == 255) ? 0 : 255);
            break;
        case 32: Put(bgra, entry[0], entry[1], entry[2], entry[3]); break;
        case 15:
        case 16: ConvertPixel(entry, 16, bgra); break;
        default: Put(bgra, 0, 0, 0, 0); break;
        }
        std::memcpy(&palette[index], bgra, 4);
    }
    return true;
}

bool SupportedDepth(int depth) {
    return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

// Writes count file pixels (palette indices or colours) as BGRA8, a loop
// per kind of pixel.
void ConvertPixels(const uint8_t* in, uint64_t count, const TgaHeader& h, const uint32_t* palette,
                   uint8_t* out) {
    if (h.image_type == 1 || h.image_type == 9) {
        for (uint64_t i = 0; i < count; ++i, out += 4) std::memcpy(out, &palette[in[i]], 4);
        return;
    }
    switch (h.depth) {
    case 32: std::memcpy(out, in, static_cast<size_t>(count) * 4); break;
    case 24:
        for (uint64_t i = 0; i < count; ++i, in += 3, out += 4) Put(out, in[0], in[1], in[2], 255);
        break;
    default: {
        const int bytes = (h.depth + 7) / 8;
        for (uint64_t i = 0; i < count; ++i, in += bytes, out += 4) ConvertPixel(in, h.depth, out);
        break;
    }
    }
}

// Run-length packets until every pixel is produced; false when the data
// ends first, after converting every whole pixel that was there.
bool DecodeRunLength(TgaInput& in, const TgaHeader& h, const uint32_t* palette, uint8_t* pixels,
                     uint64_t count) {
    const int bytes = h.image_type == 9 ? 1 : (h.depth + 7) / 8;
    uint8_t raw[128 * 4];
    uint64_t done = 0;
    while (done < count) {
        uint8_t header;
        if (!in.Read(&header, 1)) return false;
        const bool run = (header & 0x80) != 0;
        uint64_t n = (header & 0x7F) + 1u;
        const size_t wanted = static_cast<size_t>(run ? bytes : bytes * n);
        const size_t got = in.ReadSome(raw, wanted);
        if (got < wanted) {
            if (!run) {
                const uint64_t whole = got / bytes;
                ConvertPixels(raw, whole < count - done ? whole : count - done, h, palette,
                              pixels + done * 4);
            }
            return false;
        }
        // A packet that reaches past the last pixel is cut there.
        if (n > count - done) n = count - done;
        if (run) {
            for (uint64_t i = 0; i < n; ++i) ConvertPixels(raw, 1, h, palette, pixels + (done + i) * 4);
        } else {
            ConvertPixels(raw, n, h, palette, pixels + done * 4);
        }
        done += n;
    }
    return true;
}

// Row by row, each into its place in the picture (rows run bottom up unless
// the descriptor says otherwise); 32-bit rows are read straight there.
// False when the data ends before the last row: every whole pixel that was
// there is kept and the pixels it lacks are zero.
bool DecodeRaw(TgaInput& in, const TgaHeader& h, const uint32_t* palette, uint8_t* pixels) {
    const bool mapped = h.image_type == 1;
    const int bytes = mapped ? 1 : (h.depth + 7) / 8;
    const size_t row_bytes = size_t{h.width} * bytes;
    const size_t out_row_bytes = size_t{h.width} * 4;
    const bool top_down = (h.descriptor & 0x20) != 0;
    auto out_row = [&](uint32_t y) {
        return pixels + size_t{top_down ? y : h.height - 1u - y} * out_row_bytes;
    };
    const bool direct = !mapped && h.depth == 32;
    uint8_t* row = direct ? nullptr : static_cast<uint8_t*>(std::malloc(row_bytes));
    bool complete = direct || row;
    uint32_t y = 0;
    for (; y < h.height && complete; ++y) {
        uint8_t* out = out_row(y);
        size_t got = 0;
        if (direct) {
            got = in.ReadSome(out, row_bytes);
        } else {
            got = in.ReadSome(row, row_bytes);
            ConvertPixels(row, got / bytes, h, palette, out);
        }
        complete = got == row_bytes;
        if (!complete) {
            const size_t kept = got / bytes * 4;
            std::memset(out + kept, 0, out_row_bytes - kept);
        }
    }
    for (; y < h.height; ++y) std::memset(out_row(y), 0, out_row_bytes);
    std::free(row);
    return complete;
}

void FlipRows(uint8_t* pixels, uint32_t width, uint32_t height) {
    const size_t row_bytes = size_t{width} * 4;
    uint8_t* tmp = static_cast<uint8_t*>(std::malloc(row_bytes));
    if (!tmp) return;
    for (uint32_t i = 0; i < height / 2; ++i) {
        uint8_t* a = pixels + i * row_bytes;
        uint8_t* b = pixels + (height - 1 - i) * row_bytes;
        std::memcpy(tmp, a, row_bytes);
        std::memcpy(a, b, row_bytes);
        std::memcpy(b, tmp, row_bytes);
    }
    std::free(tmp);
}

} // namespace

bool LoadPictureFromTGA(nIOFile& file, nPicture& picture) {
    nSubsystemScope scope(kSubsystemScene2D);
    file.Rewind();
    uint8_t raw[kHeaderSize];
    if (file.Read(raw, kHeaderSize) != kHeaderSize) return false;
    TgaHeader h;
    h.id_length = raw[0];
    h.map_type = raw[1];
    h.image_type = raw[2];
    h.map_first = Le16(raw + 3);
    h.map_length = Le16(raw + 5);
    h.map_entry_bits = raw[7];
    h.width = Le16(raw + 12);
    h.height = Le16(raw + 14);
    h.depth = raw[16];
    h.descriptor = raw[17];

    const int type = h.image_type;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10) return false;
    const bool mapped = type == 1 || type == 9;
    // Layouts this reader cannot decode go to the codecs as well, rather
    // than loading as an empty picture.
    if (mapped ? h.depth != 8 : !SupportedDepth(h.depth)) return false;

    // Not a picture that fails to allocate: a picture of nothing.
    if (h.width == 0 || h.height == 0) {
        *g_log << "[!] "
               << "TGA header of '" << file.GetPath() << "' gives a size of " << h.width
               << " x " << h.height << " pixels.\n";
        return false;
    }

    TgaInput in(file);
    if (!in.Skip(h.id_length)) return false;

    uint32_t* palette = nullptr;
    if (mapped) {
        if (h.map_entry_bits < 16) {
            *g_log << "[!] "
                   << "Palette is in unsupported pixel format (neither RGB16, RGB24 or BGR8).\n";
            return false;
        }
        palette = static_cast<uint32_t*>(std::calloc(256, sizeof(uint32_t)));
        if (!palette) {
            *g_log << "[!] "
                   << "Could not allocate temporary palette.\n";
            return false;
        }
        if (!ReadPalette(in, h, palette)) {
            *g_log << "[!] "
                   << "Could not read TGA palette.\n";
            std::free(palette);
            return false;
        }
    } else if (h.map_type == 1 && !in.Skip(uint64_t{h.map_length} * ((h.map_entry_bits + 7) / 8))) {
        // A colour map in a true-colour file precedes the pixels unused.
        return false;
    }

    // The pixels the header asks for must be plausible for the bytes left.
    const uint64_t count = uint64_t{h.width} * h.height;
    const uint64_t pixel_bytes = mapped ? 1 : (h.depth + 7) / 8;
    const uint64_t left = in.BytesLeft();
    const bool rle = type == 9 || type == 10;
    // A run packet of header and one pixel gives at most 128 pixels.
    const uint64_t backed = rle ? (left / (1 + pixel_bytes) + 1) * 128 : left / pixel_bytes;
    if (count > kUncheckedPixels && count > backed) {
        *g_log << "[!] "
               << "TGA header of '" << file.GetPath() << "' asks for " << h.width << " x "
               << h.height << " pixels, more than its " << static_cast<int64_t>(left)
               << " bytes of data can hold.\n";
        std::free(palette);
        return false;
    }

    // Raw data covers every pixel or zeroes what it lacks: its picture is
    // not cleared first.
    uint8_t* block = picture_detail::AllocPixelBlock(h.width, h.height, 32, rle);
    if (!picture.Alloc(h.width, h.height, BGRA8, block)) {
        std::free(palette);
        return false;
    }
    uint8_t* pixels = picture.GetPixels();
    const bool complete = rle ? DecodeRunLength(in, h, palette, pixels, count)
                              : DecodeRaw(in, h, palette, pixels);
    std::free(palette);
    // A cut file keeps what it holds; the pixels it lacks stay zero.
    if (!complete)
        *g_log << "[*] "
               << "TGA data of '" << file.GetPath()
               << "' ends before its last pixel; the rest of the picture is left blank.\n";

    if (rle && !(h.descriptor & 0x20)) FlipRows(pixels, h.width, h.height);
    return true;
}

bool SavePictureToTGA(const char* path, const nPicture& picture) {
    nSubsystemScope scope(kSubsystemScene2D);
    const nPixelFormat& format = picture.GetFormat();
    if (!format.IsEqual(BGRA8) && !format.IsEqual(RGBA8) && !format.IsEqual(BGR8) &&
        !format.IsEqual(RGB24) && !format.IsEqual(RGB555)) {
        *g_log << "[!] "
               << "Only supports BGRA8/BGR8/RGB24/RGB555.\n";
        return false;
    }
    const uint32_t width = picture.GetWidth();
    const uint32_t height = picture.GetHeight();
    if (!picture.HasPixels() || width > 0xFFFF || height > 0xFFFF) {
        *g_log << "[!] "
               << "Cannot save a picture without pixels or larger than 65535 to '"
               << (path ? path : "") << "'.\n";
        return false;
    }
    nIOFile file(1);
    if (!path || !file.OpenForSave(path)) {
        *g_log << "[!] "
               << "Cannot write to '" << (path ? path : "") << "'.\n";
        return false;
    }

    const int bpp = format.bits_per_pixel;
    const int in_bytes = bpp / 8;
    uint8_t header[kHeaderSize] = {};
    header[2] = 2;
    header[12] = static_cast<uint8_t>(width);
    header[13] = static_cast<uint8_t>(width >> 8);
    header[14] = static_cast<uint8_t>(height);
    header[15] = static_cast<uint8_t>(height >> 8);
    header[16] = static_cast<uint8_t>(bpp);
    header[17] = static_cast<uint8_t>(format.bit_counts[kChannelAlpha] | 0x20);
    bool ok = file.Write(header, kHeaderSize) == kHeaderSize;

    auto channel = [&format](uint32_t value, int c) -> uint32_t {
        return format.masks[c] ? (value & format.masks[c]) >> format.shifts[c] : 0;
    };
    const size_t row_bytes = size_t{width} * in_bytes;
    uint8_t* row = static_cast<uint8_t*>(std::malloc(row_bytes));
    ok = ok && row != nullptr;
    for (uint32_t y = 0; ok && y < height; ++y) {
        const uint8_t* src = picture.GetPixels() + y * row_bytes;
        uint8_t* out = row;
        for (uint32_t x = 0; x < width; ++x, src += in_bytes) {
            uint32_t v = 0;
            for (int i = 0; i < in_bytes; ++i) v |= uint32_t{src[i]} << (8 * i);
            const uint32_t r = channel(v, kChannelRed);
            const uint32_t g = channel(v, kChannelGreen);
            const uint32_t b = channel(v, kChannelBlue);
            if (bpp == 16) {
                const uint32_t packed = (b & 0x1F) | ((g & 0x1F) << 5) | ((r & 0x1F) << 10);
                *out++ = static_cast<uint8_t>(packed);
                *out++ = static_cast<uint8_t>(packed >> 8);
                continue;
            }
            *out++ = static_cast<uint8_t>(b);
            *out++ = static_cast<uint8_t>(g);
            *out++ = static_cast<uint8_t>(r);
            if (bpp == 32) *out++ = static_cast<uint8_t>(channel(v, kChannelAlpha));
        }
        ok = file.Write(row, static_cast<int32_t>(row_bytes)) == static_cast<int32_t>(row_bytes);
    }
    std::free(row);
    // A picture that could not be written whole leaves the file as it was.
    ok = ok && file.Commit();
    if (!ok)
        *g_log << "[!] "
               << "Cannot write to '" << path << "'.\n";
    return ok;
}
