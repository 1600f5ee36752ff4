// The codec over stb_image, and the header checks that stand between it and
// the bytes of a file.
//
// The library as installed trusts its input in places (oversized Huffman
// tables, dimensions far beyond the data, endless run-length loops, 16-bit
// PNM conversion), so each file is first identified the way the library
// would identify it and its header checked: every size against the bytes
// present, dimensions against a cap.
#include "picture/piccodec.h"

#include "foundation/filesystem.h"

#include <stb_image.h>

#include <cstring>

namespace {

constexpr uint64_t kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;
// Below this many pixels any file may decode (truncated files included);
// above it the picture must be plausible for the bytes of the file.
constexpr uint64_t kUncheckedPixels = uint64_t{1} << 20;

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t Be32(const uint8_t* p) { return (Be16(p) << 16) | Be16(p + 2); }
uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Dimensions within the caps; pixels beyond kUncheckedPixels need at most
// `ratio` pixels per byte of the file.
bool SizeOk(uint64_t w, uint64_t h, uint64_t bytes, uint64_t ratio) {
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
    const uint64_t pixels = w * h;
    if (pixels > kMaxPixels) return false;
    return pixels <= kUncheckedPixels || pixels <= bytes * ratio;
}

// --- JPEG ---------------------------------------------------------------------

bool IsJpeg(const uint8_t* d, size_t n) {
    size_t i = 0;
    if (n < 2 || d[i++] != 0xFF) return false;
    while (i < n && d[i] == 0xFF) ++i;
    return i < n && d[i] == 0xD8;
}

bool CheckJpeg(const uint8_t* d, size_t n) {
    size_t i = 0;
    while (d[i] == 0xFF) ++i;
    ++i; // SOI
    bool frame = false;
    bool progressive = false;
    int component_ids[4] = {};
    int components = 0;
    // Which Huffman tables (DC 0-3, AC 0-3) have been defined: the library
    // decodes a scan with a table it never read from uninitialised memory.
    bool dc_defined[4] = {}, ac_defined[4] = {};
    for (;;) {
        // Markers: 0xFF, fill bytes, the code.
        if (i >= n) return frame;
        if (d[i] != 0xFF) return false;
        while (i < n && d[i] == 0xFF) ++i;
        if (i >= n) return frame;
        const int m = d[i++];
        if (m == 0xD9) return frame;
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) return false;
        if (i + 2 > n) return false;
        const size_t len = Be16(d + i);
        if (len < 2 || i + len > n) return false;
        const uint8_t* s = d + i + 2;
        const size_t body = len - 2;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            if (frame || body < 6 || s[0] != 8) return false;
            const uint32_t h = Be16(s + 1);
            const uint32_t w = Be16(s + 3);
            components = s[5];
            if (components != 1 && components != 3 && components != 4) return false;
            if (body != 6 + 3u * components) return false;
            int h_max = 1, v_max = 1;
            for (int c = 0; c < components; ++c) {
                const uint8_t* e = s + 6 + 3 * c;
                component_ids[c] = e[0];
                const int hs = e[1] >> 4, vs = e[1] & 15;
                if (hs < 1 || hs > 4 || vs < 1 || vs > 4 || e[2] > 3) return false;
                h_max = hs > h_max ? hs : h_max;
                v_max = vs > v_max ? vs : v_max;
            }
            // Chroma is upsampled by whole factors only.
            for (int c = 0; c < components; ++c) {
                const int sampling = s[6 + 3 * c + 1];
                if (h_max % (sampling >> 4) != 0 || v_max % (sampling & 15) != 0) return false;
            }
            // A block needs at least one bit of entropy data.
            if (!SizeOk(w, h, n, 64 * 8)) return false;
            frame = true;
            progressive = m == 0xC2;
        } else if (m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xC8) {
            return false; // frame types the library refuses anyway, and arithmetic coding
        } else if (m == 0xC4) {
            size_t k = 0;
            while (k < body) {
                if (body - k < 17) return false;
                const int index = s[k];
                if ((index >> 4) > 1 || (index & 15) > 3) return false;
                uint32_t total = 0;
                uint32_t code = 0;
                for (int b = 0; b < 16; ++b) {
                    const uint32_t count = s[k + 1 + b];
                    total += count;
                    code += count;
                    if (code > (1u << (b + 1))) return false; // over-full table
                    code <<= 1;
                }
                if (total > 256 || body - k - 17 < total) return false;
                ((index >> 4) ? ac_defined : dc_defined)[index & 15] = true;
                k += 17 + total;
            }
        } else if (m == 0xDB) {
            size_t k = 0;
            while (k < body) {
                const int p = s[k] >> 4;
                if (p > 1 || (s[k] & 15) > 3) return false;
                const size_t need = 1 + 64 * (p ? 2 : 1);
                if (body - k < need) return false;
                k += need;
            }
        } else if (m == 0xDD) {
            if (len != 4) return false;
        } else if (m == 0xDA) {
            if (!frame || body < 1) return false;
            const int count = s[0];
            if (count < 1 || count > 4 || body != 4 + 2u * count) return false;
            for (int c = 0; c < count; ++c) {
                const uint8_t* e = s + 1 + 2 * c;
                bool known = false;
                for (int k = 0; k < components; ++k) known = known || component_ids[k] == e[0];
                if (!known || (e[1] >> 4) > 3 || (e[1] & 15) > 3) return false;
            }
            const uint8_t* a = s + 1 + 2 * count;
            const int ss = a[0], se = a[1], ah = a[2] >> 4, al = a[2] & 15;
            // The tables the scan decodes with: both in a sequential scan; in
            // a progressive one the DC table for a first DC pass, the AC
            // table for AC passes, none for DC refinement.
            const bool needs_dc = !progressive || (ss == 0 && ah == 0);
            const bool needs_ac = !progressive || ss != 0;
            for (int c = 0; c < count; ++c) {
                const uint8_t selectors = s[1 + 2 * c + 1];
                if (needs_dc && !dc_defined[selectors >> 4]) return false;
                if (needs_ac && !ac_defined[selectors & 15]) return false;
            }
            if (progressive) {
                if (ss > 63 || se > 63 || ss > se || ah > 13 || al > 13) return false;
                if (ss == 0 ? se != 0 : count != 1) return false;
                if (ah != 0 && ah != al + 1) return false;
            } else if (ss != 0 || ah != 0 || al != 0) {
                return false;
            }
            // Entropy-coded data up to the next marker that is neither a
            // stuffed byte nor a restart marker.
            i += len;
            while (i + 1 < n) {
                if (d[i] == 0xFF && d[i + 1] != 0 && !(d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7) &&
                    d[i + 1] != 0xFF)
                    break;
                ++i;
            }
            if (i + 1 >= n) return true; // truncated data decodes from padding
            continue;
        }
        i += len;
    }
}

// --- PNG ----------------------------------------------------------------------

const uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

bool CheckPng(const uint8_t* d, size_t n) {
    size_t i = 8;
    bool header = false;
    uint64_t raw_bytes = 0;
    uint64_t idat = 0;
    uint32_t w = 0, h = 0;
    while (i + 8 <= n) {
        const uint64_t len = Be32(d + i);
        const uint8_t* type = d + i + 4;
        if (len > (uint64_t{1} << 30) || i + 12 + len > n) return false;
        const uint8_t* s = d + i + 8;
        if (!header) {
            if (std::memcmp(type, "IHDR", 4) != 0 || len != 13) return false;
            w = Be32(s);
            h = Be32(s + 4);
            const int depth = s[8], colour = s[9];
            if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return false;
            int channels = 0;
            switch (colour) {
            case 0: channels = 1; break;
            case 2: channels = 3; break;
            case 3: channels = 1; break;
            case 4: channels = 2; break;
            case 6: channels = 4; break;
            default: return false;
            }
            if ((colour == 3 && depth == 16) || (colour != 0 && colour != 3 && depth < 8))
                return false;
            if (s[10] != 0 || s[11] != 0 || s[12] > 1) return false;
            if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return false;
            raw_bytes = uint64_t{h} * (1 + (uint64_t{w} * channels * depth + 7) / 8);
            header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            idat += len;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        i += 12 + len;
    }
    if (!header || idat == 0) return false;
    // Deflate expands at most about 1032 times.
    if (uint64_t{w} * h > kUncheckedPixels && raw_bytes > idat * 1032 + 1024) return false;
    return SizeOk(w, h, n, uint64_t{1} << 20);
}

// --- BMP ----------------------------------------------------------------------

bool IsBmp(const uint8_t* d, size_t n) {
    if (n < 18 || d[0] != 'B' || d[1] != 'M') return false;
    const uint32_t size = Le32(d + 14);
    return size == 12 || size == 40 || size == 56 || size == 108 || size == 124;
}

bool CheckBmp(const uint8_t* d, size_t n) {
    const uint64_t offset = Le32(d + 10);
    const uint32_t header = Le32(d + 14);
    if (14 + uint64_t{header} > n) return false;
    int64_t w, h;
    uint32_t bpp, compression = 0;
    if (header == 12) {
        w = Le16(d + 18);
        h = Le16(d + 20);
        bpp = Le16(d + 24);
    } else {
        w = static_cast<int32_t>(Le32(d + 18));
        h = static_cast<int32_t>(Le32(d + 22));
        bpp = Le16(d + 28);
        compression = Le32(d + 30);
    }
    if (h < 0) h = -h;
    if (w <= 0) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    if (compression != 0 && compression != 3) return false;
    uint64_t tables = 14 + uint64_t{header};
    if (compression == 3) {
        if (bpp != 16 && bpp != 32) return false;
        const uint64_t masks_at = 14 + 40;
        if (masks_at + 12 > n) return false;
        for (int c = 0; c < 3; ++c) {
            const uint32_t mask = Le32(d + masks_at + 4 * c);
            if (mask == 0) return false;
            const uint32_t low = mask & (~mask + 1);
            if (((mask + low) & mask) != 0) return false; // not one run of bits
        }
        if (header == 40) tables += 12;
    }
    if (offset < tables || offset > n) return false;
    if (bpp <= 8) {
        const uint64_t entry = header == 12 ? 3 : 4;
        const uint64_t entries = (offset - tables) / entry;
        if (entries == 0 || entries > 256) return false;
    }
    const uint64_t row = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
    if (!SizeOk(static_cast<uint64_t>(w), static_cast<uint64_t>(h), n, 1 << 10)) return false;
    return row * static_cast<uint64_t>(h) <= n - offset;
}

// --- GIF ----------------------------------------------------------------------

bool IsGif(const uint8_t* d, size_t n) {
    return n >= 6 && std::memcmp(d, "GIF8", 4) == 0 && (d[4] == '7' || d[4] == '9') && d[5] == 'a';
}

bool SkipSubBlocks(const uint8_t* d, size_t n, size_t& i) {
    for (;;) {
        if (i >= n) return false;
        const size_t len = d[i++];
        if (len == 0) return true;
        if (i + len > n) return false;
        i += len;
    }
}

bool CheckGif(const uint8_t* d, size_t n) {
    if (n < 13) return false;
    const uint32_t w = Le16(d + 6);
    const uint32_t h = Le16(d + 8);
    // LZW codes of at least three bits, each up to 4096 pixels.
    if (!SizeOk(w, h, n, 4096 * 8 / 3)) return false;
    size_t i = 13;
    if (d[10] & 0x80) i += 3u * (2u << (d[10] & 7));
    while (i < n) {
        const int block = d[i++];
        if (block == 0x21) {
            if (i >= n) return false;
            ++i;
            if (!SkipSubBlocks(d, n, i)) return false;
        } else if (block == 0x2C) {
            if (i + 9 > n) return false;
            const uint32_t x = Le16(d + i), y = Le16(d + i + 2);
            const uint32_t iw = Le16(d + i + 4), ih = Le16(d + i + 6);
            if (x + iw > w || y + ih > h) return false;
            const int flags = d[i + 8];
            i += 9;
            if (flags & 0x80) i += 3u * (2u << (flags & 7));
            if (i >= n || d[i] > 12) return false;
            return true;
        } else {
            return false;
        }
    }
    return false;
}

// --- PSD ----------------------------------------------------------------------

bool CheckPsd(const uint8_t* d, size_t n) {
    if (n < 26 + 4) return false;
    if (Be16(d + 4) != 1) return false;
    const uint32_t channels = Be16(d + 12);
    const uint32_t h = Be32(d + 14);
    const uint32_t w = Be32(d + 18);
    const uint32_t depth = Be16(d + 22);
    if (channels > 16 || (depth != 8 && depth != 16) || Be16(d + 24) != 3) return false;
    size_t i = 26;
    for (int section = 0; section < 3; ++section) {
        if (i + 4 > n) return false;
        const uint64_t len = Be32(d + i);
        if (i + 4 + len > n) return false;
        i += 4 + static_cast<size_t>(len);
    }
    if (i + 2 > n) return false;
    const uint32_t compression = Be16(d + i);
    i += 2;
    if (compression > 1) return false;
    if (!SizeOk(w, h, n, 64)) return false;
    const uint64_t left = n - i;
    if (compression == 0) return uint64_t{w} * h * channels * (depth / 8) <= left;
    return uint64_t{h} * channels * 2 <= left;
}

// --- PIC, PNM, HDR -------------------------------------------------------------

bool IsPic(const uint8_t* d, size_t n) {
    return n >= 92 && std::memcmp(d, "\x53\x80\xF6\x34", 4) == 0 &&
           std::memcmp(d + 88, "PICT", 4) == 0;
}

bool CheckPic(const uint8_t* d, size_t n) {
    if (n < 104) return false;
    return SizeOk(Be16(d + 92), Be16(d + 94), n, 1 << 14);
}

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A header number after blanks and comments; false when none or too large.
bool PnmNumber(const uint8_t* d, size_t n, size_t& i, uint32_t& value) {
    for (;;) {
        while (i < n && IsSpace(d[i])) ++i;
        if (i < n && d[i] == '#') {
            while (i < n && d[i] != '\n' && d[i] != '\r') ++i;
            continue;
        }
        break;
    }
    if (i >= n || d[i] < '0' || d[i] > '9') return false;
    uint64_t v = 0;
    while (i < n && d[i] >= '0' && d[i] <= '9') {
        v = v * 10 + (d[i++] - '0');
        if (v > 0x7FFFFFFF) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

bool CheckPnm(const uint8_t* d, size_t n) {
    const uint32_t channels = d[1] == '6' ? 3 : 1;
    size_t i = 2;
    uint32_t w, h, max;
    if (!PnmNumber(d, n, i, w) || !PnmNumber(d, n, i, h) || !PnmNumber(d, n, i, max)) return false;
    // Only 8-bit samples: the library mishandles 16-bit ones.
    if (max == 0 || max > 255) return false;
    if (!SizeOk(w, h, n, 1)) return false;
    return uint64_t{w} * h * channels <= n - i;
}

bool IsHdr(const uint8_t* d, size_t n) {
    return (n >= 11 && std::memcmp(d, "#?RADIANCE\n", 11) == 0) ||
           (n >= 7 && std::memcmp(d, "#?RGBE\n", 7) == 0);
}

bool CheckHdr(const uint8_t* d, size_t n) {
    size_t i = 0;
    bool format = false;
    // Header lines up to an empty one.
    for (;;) {
        const size_t start = i;
        while (i < n && d[i] != '\n') ++i;
        if (i >= n) return false;
        const size_t len = i - start;
        ++i;
        if (len == 0) break;
        if (len == 22 && std::memcmp(d + start, "FORMAT=32-bit_rle_rgbe", 22) == 0) format = true;
    }
    if (!format) return false;
    // "-Y height +X width"
    if (i + 3 > n || std::memcmp(d + i, "-Y ", 3) != 0) return false;
    i += 3;
    uint32_t h = 0, w = 0;
    if (!PnmNumber(d, n, i, h)) return false;
    while (i < n && d[i] == ' ') ++i;
    if (i + 3 > n || std::memcmp(d + i, "+X ", 3) != 0) return false;
    i += 3;
    if (!PnmNumber(d, n, i, w)) return false;
    while (i < n && d[i] != '\n') ++i;
    ++i;
    if (!SizeOk(w, h, n, 64)) return false;
    // The scanlines, walked the way the library reads them: every run
    // within its line and every byte present.
    if (w < 8 || w >= 32768) return true;
    for (uint32_t y = 0; y < h; ++y) {
        if (i + 4 > n) return false;
        if (d[i] != 2 || d[i + 1] != 2 || (d[i + 2] & 0x80)) return true; // flat pixels follow
        if (((uint32_t{d[i + 2]} << 8) | d[i + 3]) != w) return false;
        i += 4;
        for (int channel = 0; channel < 4; ++channel) {
            uint32_t x = 0;
            while (x < w) {
                if (i >= n) return false;
                uint32_t count = d[i++];
                if (count == 0) return false;
                if (count > 128) {
                    count -= 128;
                    if (count > w - x || i >= n) return false;
                    ++i;
                } else {
                    if (count > w - x || i + count > n) return false;
                    i += count;
                }
                x += count;
            }
        }
    }
    return true;
}

// --- TGA ----------------------------------------------------------------------

// The library reads zeros past the end of run-length data and calls the
// picture whole, so the packets must be seen to cover every pixel.
bool RunLengthCovers(const uint8_t* d, uint64_t left, uint64_t pixels, uint64_t bytes) {
    uint64_t pos = 0;
    uint64_t done = 0;
    while (done < pixels) {
        if (pos >= left) return false;
        const uint8_t header = d[pos++];
        const uint64_t count = (header & 0x7Fu) + 1u;
        const uint64_t data = (header & 0x80) ? bytes : bytes * count;
        if (data > left - pos) return false;
        pos += data;
        done += count;
    }
    return true;
}

bool CheckTga(const uint8_t* d, size_t n) {
    if (n < 18) return false;
    const int map_type = d[1];
    const int type = d[2];
    const int map_bits = d[7];
    if (map_type > 1) return false;
    if (map_type == 1) {
        if (type != 1 && type != 9) return false;
        if (map_bits != 8 && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32)
            return false;
    } else if (type != 2 && type != 3 && type != 10 && type != 11) {
        return false;
    }
    const uint32_t w = Le16(d + 12);
    const uint32_t h = Le16(d + 14);
    const int depth = d[16];
    if (map_type == 1 && depth != 8 && depth != 16) return false;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
    uint64_t offset = 18 + uint64_t{d[0]};
    if (map_type == 1) offset += uint64_t{Le16(d + 5)} * ((map_bits + 7) / 8);
    if (offset > n) return false;
    const uint64_t left = n - offset;
    const uint64_t bytes = (depth + 7) / 8;
    if (type >= 9)
        return SizeOk(w, h, left, 128 / (1 + bytes) + 1) &&
               RunLengthCovers(d + offset, left, uint64_t{w} * h, bytes);
    return SizeOk(w, h, n, 1) && uint64_t{w} * h * bytes <= left;
}

} // namespace

bool CheckStbImageInput(const uint8_t* d, size_t n) {
    if (!d || n < 4) return false;
    // The library's own order of formats.
    if (IsJpeg(d, n)) return CheckJpeg(d, n);
    if (n >= 8 && std::memcmp(d, kPngSignature, 8) == 0) return CheckPng(d, n);
    if (IsBmp(d, n)) return CheckBmp(d, n);
    if (IsGif(d, n)) return CheckGif(d, n);
    if (Be32(d) == 0x38425053) return CheckPsd(d, n);
    if (IsPic(d, n)) return CheckPic(d, n);
    if (d[0] == 'P' && (d[1] == '5' || d[1] == '6')) return CheckPnm(d, n);
    if (IsHdr(d, n)) return CheckHdr(d, n);
    return CheckTga(d, n);
}

nPictureIOSTBCodec::nPictureIOSTBCodec()
    : nPictureIOCodec("STB", "Picture codec over the stb_image library (public domain).",
                      kCapDecode) {}

bool nPictureIOSTBCodec::Decode(nIOFile& file, uint32_t& width, uint32_t& height,
                                uint8_t*& pixels) {
    pixels = nullptr;
    const int32_t size = file.GetSize();
    if (size <= 0) return false;
    nDataBuffer bytes;
    if (!bytes.Alloc(static_cast<uint32_t>(size))) return false;
    file.Rewind();
    if (file.Read(bytes.data, size) != size) return false;
    if (!CheckStbImageInput(bytes.data, bytes.size)) return false;

    int w = 0, h = 0, channels = 0;
    stbi_uc* block = stbi_load_from_memory(bytes.data, size, &w, &h, &channels, 4);
    bytes.Free();
    if (!block) return false;
    if (w <= 0 || h <= 0) {
        stbi_image_free(block);
        return false;
    }
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t p = 0; p < count; ++p) {
        uint8_t* px = block + p * 4;
        const uint8_t red = px[0];
        px[0] = px[2];
        px[2] = red;
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    pixels = block;
    return true;
}

bool nPictureIOSTBCodec::FreeDecoded(uint8_t** pixels) {
    if (!pixels) return false;
    if (*pixels) stbi_image_free(*pixels);
    *pixels = nullptr;
    return true;
}
