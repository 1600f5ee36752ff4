// The small JPEG decoder: Huffman-coded sequential and progressive frames
// with 8-bit samples, one or three components, delivered line by line.
//
// Every failure throws a status out of the parsing code; the public entry
// points catch it, free every heap block and keep the status.
#include "picture/piccodec.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "jpeg_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "jpeg_lanes.h"
#endif

namespace {

#if defined(__SSE2__)
struct Lanes128 {
    JPEG_LANE_OPERATIONS(, __m128i)
};
using NarrowKernels = JpegLanes<Lanes128>;
#endif

constexpr int kInBufSize = 4096;
constexpr int kInSpare = 128;
constexpr int kMaxHeapBlocks = 100;
constexpr int kMaxBlocksPerMcuRow = 6144;
constexpr int kMaxDimension = 8192;
constexpr int kRestartSearchBytes = 1536;
// Far more scans than any encoder writes; each scan may walk every block of
// the image, so a stream of empty scans must not keep the decoder busy.
constexpr int kMaxProgressiveScans = 128;
constexpr int kLookBits = 10;

// Zig-zag index to natural index.
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

enum Marker : int {
    kSOF0 = 0xC0,
    kSOF1 = 0xC1,
    kSOF2 = 0xC2,
    kDHT = 0xC4,
    kJPG = 0xC8,
    kSOF9 = 0xC9,
    kDAC = 0xCC,
    kRST0 = 0xD0,
    kRST7 = 0xD7,
    kSOI = 0xD8,
    kEOI = 0xD9,
    kSOS = 0xDA,
    kDQT = 0xDB,
    kDRI = 0xDD,
    kTEM = 0x01,
};

// Pixels are little-endian words, red or blue in the low byte.
static_assert(std::endian::native == std::endian::little,
              "pixel words and the bit reader's byte loads assume a little-endian machine");

struct JpegFailure {
    int status;
};

[[noreturn]] void Fail(int status) { throw JpegFailure{status}; }

struct HuffTable {
    bool present = false;
    uint8_t counts[16] = {};
    uint8_t symbols[256] = {};
    // Built when a scan starts: look-up of the first kLookBits bits, each
    // entry (code length << 8) | symbol, or -1 when the code is longer.
    int16_t look[1 << kLookBits];
    // AC coefficients whose code and magnitude bits fit in the look-up
    // width, decoded at once: value * 65536 + run * 256 + bits used; 0 when
    // the slow path must decode.
    int32_t fast_ac[1 << kLookBits];
    // Per code length 1..16: largest code (-1 when none), and where the
    // codes of that length start among the symbols minus their first code.
    int32_t max_code[17];
    int32_t value_offset[17];
};

struct Component {
    int id = 0;
    int h = 1;
    int v = 1;
    int quant = 0;
    int dc_table = 0xFF;
    int ac_table = 0xFF;
    // The sequential scan's tables, set once it starts. Read through these
    // pointers the hot loop reaches a table entry in one load, where from
    // the table numbers the compilers work out the table's place first, a
    // step more between one code and the next.
    const HuffTable* dc_huff = nullptr;
    const HuffTable* ac_huff = nullptr;
    int16_t predictor = 0;
    // Progressive coefficient buffer (64 per block, natural order).
    int16_t* coefficients = nullptr;
    int blocks_x = 0; // MCU-padded
    int blocks_y = 0;
    int scan_blocks_x = 0; // blocks holding picture samples
    int scan_blocks_y = 0;
};

} // namespace

struct nSmallJpegDecoder::State {
    jpeg_decoder_stream* stream = nullptr;

    // Heap blocks, all released together.
    void* heap[kMaxHeapBlocks] = {};
    int heap_count = 0;

    // Image.
    int width = 0;
    int height = 0;
    int component_count = 0;
    Component components[4];
    bool progressive = false;
    bool frame_read = false;

    // Tables, quantisation values in zig-zag order.
    uint16_t quant[4][64] = {};
    bool quant_present[4] = {};
    HuffTable huff[8];

    // Current scan.
    int scan_count = 0;
    int scan_components[4] = {};
    int spectral_start = 0;
    int spectral_end = 63;
    int approx_high = 0;
    int approx_low = 0;
    int eob_run = 0;

    // Restarts.
    int restart_interval = 0;
    int restarts_left = 0;
    int next_restart = 0;

    // Input: spare room before the buffer for bytes put back.
    uint8_t in_buffer[kInSpare + kInBufSize + kInSpare] = {};
    uint8_t* in_ptr = nullptr;
    int in_left = 0;
    bool eof = false;
    bool pad_toggle = false;

    // Bits left-aligned; refilled to at least 56 so a code and its
    // magnitude (at most 31 bits) never need a refill in between.
    uint64_t bit_buffer = 0;
    int bit_count = 0;

    // Layout.
    int scan_type = 0;
    int mcu_width = 8;
    int mcu_height = 8;
    int blocks_per_mcu = 0;
    int mcu_block_component[6] = {};
    int mcus_per_row = 0;
    int mcus_per_col = 0;
    int mcu_row = 0;
    int row_in_mcu = 0;
    int lines_left = 0;
    int bytes_per_pixel = 0;
    bool begun = false;

    bool wide = false;                   // the 256-bit kernels, chosen when decoding begins
    int16_t* mcu_coefficients = nullptr; // two MCUs' blocks x 64
    uint8_t* mcu_samples = nullptr;      // blocks per MCU row x 64
    uint8_t* line_buffer = nullptr;

    int cr_r[256] = {};
    int cb_b[256] = {};
    int cb_g[256] = {};
    int cr_g[256] = {};

    // --- Heap ---------------------------------------------------------------
    void* Alloc(size_t bytes) {
        if (heap_count >= kMaxHeapBlocks) Fail(kJpegTooManyBlocks);
        void* p = std::calloc(1, bytes ? bytes : 1);
        if (!p) Fail(kJpegNotEnoughMemory);
        heap[heap_count++] = p;
        return p;
    }
    void FreeAll() {
        for (int i = 0; i < heap_count; ++i) {
            std::free(heap[i]);
            heap[i] = nullptr;
        }
        heap_count = 0;
        mcu_coefficients = nullptr;
        mcu_samples = nullptr;
        line_buffer = nullptr;
        for (Component& c : components) c.coefficients = nullptr;
    }

    // --- Input --------------------------------------------------------------
    void FillInput() {
        in_ptr = in_buffer + kInSpare;
        in_left = 0;
        if (eof) return;
        while (in_left < kInBufSize) {
            bool end = false;
            const int got = stream->Read(in_ptr + in_left, kInBufSize - in_left, &end);
            if (got < 0) Fail(kJpegStreamReadError);
            in_left += got;
            if (end) {
                eof = true;
                break;
            }
            if (got == 0) {
                // A stream that neither delivers nor ends would spin forever.
                eof = true;
                break;
            }
        }
    }
    // After the last byte the stream reads as an endless run of EOI markers.
    int GetChar() {
        if (in_left == 0) {
            FillInput();
            if (in_left == 0) {
                pad_toggle = !pad_toggle;
                return pad_toggle ? 0xFF : kEOI;
            }
        }
        --in_left;
        return *in_ptr++;
    }
    void PutBack(int c) {
        if (in_ptr <= in_buffer) Fail(kJpegAssertionError);
        *--in_ptr = static_cast<uint8_t>(c);
        ++in_left;
    }
    int Get16() {
        const int hi = GetChar();
        return (hi << 8) | GetChar();
    }

    // Entropy-coded bytes: stuffed 0xFF 0x00 reads as 0xFF; a marker stays
    // in the input and the bits read as ones until the scan ends.
    int GetOctet() {
        const int c = GetChar();
        if (c != 0xFF) return c;
        const int n = GetChar();
        if (n == 0) return 0xFF;
        PutBack(n);
        PutBack(0xFF);
        return 0xFF;
    }
    void FillBits() {
        // Whole bytes at once while the next eight hold no 0xFF.
        if (in_left >= 8 && bit_count <= 55) {
            uint64_t raw;
            std::memcpy(&raw, in_ptr, 8);
            const uint64_t inverse = ~raw;
            const bool has_ff =
                ((inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull) != 0;
            if (!has_ff) {
                const int n = (63 - bit_count) >> 3;
                const uint64_t bytes = __builtin_bswap64(raw) >> (64 - 8 * n);
                bit_buffer |= bytes << (64 - bit_count - 8 * n);
                bit_count += 8 * n;
                in_ptr += n;
                in_left -= n;
                return;
            }
        }
        while (bit_count <= 56) {
            int c;
            // Most entropy bytes are plain; only 0xFF needs the stuffing and
            // marker rules.
            if (in_left > 0 && *in_ptr != 0xFF) {
                c = *in_ptr++;
                --in_left;
            } else {
                c = GetOctet();
            }
            bit_buffer |= static_cast<uint64_t>(c) << (56 - bit_count);
            bit_count += 8;
        }
    }
    void EnsureBits(int n) {
        if (bit_count < n) FillBits();
    }
    // n from 0 to 16; the caller has made sure the bits are there.
    uint32_t TakeBits(int n) {
        if (n == 0) return 0;
        const uint32_t v = static_cast<uint32_t>(bit_buffer >> (64 - n));
        bit_buffer <<= n;
        bit_count -= n;
        return v;
    }
    uint32_t GetBits(int n) {
        EnsureBits(16);
        return TakeBits(n);
    }
    void ResetBits() {
        bit_buffer = 0;
        bit_count = 0;
    }
    int DecodeHuffman(const HuffTable& t) {
        EnsureBits(16);
        const int e = t.look[bit_buffer >> (64 - kLookBits)];
        if (e >= 0) {
            const int len = e >> 8;
            bit_buffer <<= len;
            bit_count -= len;
            return e & 0xFF;
        }
        const uint32_t peek = static_cast<uint32_t>(bit_buffer >> 48);
        for (int len = kLookBits + 1; len <= 16; ++len) {
            const int32_t code = static_cast<int32_t>(peek >> (16 - len));
            if (code <= t.max_code[len]) {
                bit_buffer <<= len;
                bit_count -= len;
                const int index = code + t.value_offset[len];
                return (index >= 0 && index < 256) ? t.symbols[index] : 0;
            }
        }
        // No code matches (the ones after a marker, or damaged data): take
        // the bits and read a zero symbol, which ends the block.
        bit_buffer <<= 16;
        bit_count -= 16;
        return 0;
    }
    // The s magnitude bits as a signed value: below half the range they
    // stand for negatives. Without a branch: the sign of a coefficient is a
    // coin toss that a predictor loses half the time.
    static int Extend(uint32_t v, int s) {
        const int x = static_cast<int>(v);
        const int low_half = ((x >> (s - 1)) & 1) - 1; // all ones below half
        return x + (low_half & (1 - (1 << s)));
    }

    // --- Markers ------------------------------------------------------------
    int NextMarker() {
        int c;
        do {
            do c = GetChar();
            while (c != 0xFF);
            do c = GetChar();
            while (c == 0xFF);
        } while (c == 0);
        return c;
    }
    void SkipVariableMarker() {
        const int len = Get16();
        if (len < 2) Fail(kJpegBadVariableMarker);
        for (int i = 2; i < len; ++i) GetChar();
    }
    void ReadDht() {
        int len = Get16();
        if (len < 2) Fail(kJpegBadDhtMarker);
        len -= 2;
        while (len > 0) {
            if (len < 17) Fail(kJpegBadDhtMarker);
            const int index = GetChar();
            uint8_t counts[16];
            int total = 0;
            for (int i = 0; i < 16; ++i) {
                counts[i] = static_cast<uint8_t>(GetChar());
                total += counts[i];
            }
            if (total > 255) Fail(kJpegBadDhtCounts);
            if (len < 17 + total) Fail(kJpegBadDhtMarker);
            const int number = (index & 0x0F) + ((index & 0x10) ? 4 : 0);
            if (number > 7) Fail(kJpegBadDhtIndex);
            HuffTable& t = huff[number];
            std::memcpy(t.counts, counts, sizeof counts);
            std::memset(t.symbols, 0, sizeof t.symbols);
            for (int i = 0; i < total; ++i) t.symbols[i] = static_cast<uint8_t>(GetChar());
            t.present = true;
            len -= 17 + total;
        }
    }
    void ReadDqt() {
        int len = Get16();
        if (len < 2) Fail(kJpegBadDqtMarker);
        len -= 2;
        while (len > 0) {
            const int n = GetChar();
            const int precision = n >> 4;
            const int index = n & 0x0F;
            if (index > 3) Fail(kJpegBadDqtTable);
            const int need = 1 + 64 * (precision ? 2 : 1);
            if (len < need) Fail(kJpegBadDqtLength);
            for (int i = 0; i < 64; ++i)
                quant[index][i] = static_cast<uint16_t>(precision ? Get16() : GetChar());
            quant_present[index] = true;
            len -= need;
        }
    }
    void ReadDri() {
        if (Get16() != 4) Fail(kJpegBadDriLength);
        restart_interval = Get16();
    }
    void ReadSof() {
        const int len = Get16();
        if (GetChar() != 8) Fail(kJpegBadPrecision);
        height = Get16();
        if (height < 1 || height > kMaxDimension) Fail(kJpegBadHeight);
        width = Get16();
        if (width < 1 || width > kMaxDimension) Fail(kJpegBadWidth);
        component_count = GetChar();
        if (component_count > 4) Fail(kJpegTooManyComponents);
        if (len != 8 + 3 * component_count) Fail(kJpegBadSofLength);
        for (int i = 0; i < component_count; ++i) {
            Component& c = components[i];
            c.id = GetChar();
            const int sampling = GetChar();
            c.h = sampling >> 4;
            c.v = sampling & 0x0F;
            c.quant = GetChar();
            if (c.quant > 3) Fail(kJpegBadDqtTable);
        }
        frame_read = true;
    }
    // Tables, restart intervals and skipped segments up to the next marker
    // that starts something: a frame, a scan or the end of the image.
    int ProcessMarkers() {
        for (;;) {
            const int c = NextMarker();
            switch (c) {
            case kDHT: ReadDht(); break;
            case kDQT: ReadDqt(); break;
            case kDRI: ReadDri(); break;
            case kDAC: Fail(kJpegNoArithmeticSupport);
            case kJPG:
            case kTEM: Fail(kJpegUnexpectedMarker);
            case kSOI:
            case kEOI:
            case kSOS: return c;
            default:
                if (c >= kRST0 && c <= kRST7) Fail(kJpegUnexpectedMarker);
                if (c >= 0xC0 && c <= 0xCF) return c; // frame types
                SkipVariableMarker();
                break;
            }
        }
    }
    void LocateSoi() {
        int last = GetChar();
        int current = GetChar();
        if (last == 0xFF && current == kSOI) return;
        int searched = 0;
        for (;;) {
            last = current;
            current = GetChar();
            if (last == 0xFF && current == kSOI) break;
            if (++searched >= 512) Fail(kJpegNotJpeg);
        }
        const int next = GetChar();
        if (next != 0xFF) Fail(kJpegNotJpeg);
        PutBack(next);
    }
    void LocateFrame() {
        LocateSoi();
        const int c = ProcessMarkers();
        switch (c) {
        case kSOF2: progressive = true; [[fallthrough]];
        case kSOF0:
        case kSOF1: ReadSof(); break;
        case kSOF9: Fail(kJpegNoArithmeticSupport);
        default: Fail(kJpegUnsupportedMarker);
        }
    }
    void ReadSos() {
        const int len = Get16();
        const int n = GetChar();
        if (n < 1 || n > 4 || len != 6 + 2 * n) Fail(kJpegBadSosLength);
        scan_count = n;
        for (int i = 0; i < n; ++i) {
            const int id = GetChar();
            const int tables = GetChar();
            int found = -1;
            for (int k = 0; k < component_count; ++k) {
                if (components[k].id == id) {
                    found = k;
                    break;
                }
            }
            if (found < 0) Fail(kJpegBadSosComponentId);
            scan_components[i] = found;
            components[found].dc_table = tables >> 4;
            components[found].ac_table = (tables & 0x0F) + 4;
        }
        spectral_start = GetChar();
        spectral_end = GetChar();
        const int approx = GetChar();
        approx_high = approx >> 4;
        approx_low = approx & 0x0F;
        if (!progressive) {
            spectral_start = 0;
            spectral_end = 63;
        }
        eob_run = 0;
        for (int k = 0; k < component_count; ++k) components[k].predictor = 0;
        restarts_left = restart_interval;
        next_restart = 0;
        ResetBits();
    }
    void BuildHuffman(HuffTable& t) {
        for (int16_t& e : t.look) e = -1;
        for (int32_t& e : t.fast_ac) e = 0;
        int code = 0;
        int k = 0;
        for (int len = 1; len <= 16; ++len) {
            const int n = t.counts[len - 1];
            t.value_offset[len] = k - code;
            for (int i = 0; i < n; ++i) {
                // Codes must fit their length; an over-full table would
                // index past the look-up.
                if (code >= (1 << len)) Fail(kJpegBadDhtCounts);
                if (len <= kLookBits) {
                    const int shift = kLookBits - len;
                    const int symbol = t.symbols[k];
                    const int run = symbol >> 4;
                    const int size = symbol & 0x0F;
                    for (int f = 0; f < (1 << shift); ++f) {
                        const int index = (code << shift) | f;
                        t.look[index] = static_cast<int16_t>((len << 8) | symbol);
                        if (size && len + size <= kLookBits) {
                            const uint32_t bits =
                                static_cast<uint32_t>(index >> (shift - size)) & ((1u << size) - 1);
                            t.fast_ac[index] = Extend(bits, size) * 65536 + run * 256 + len + size;
                        }
                    }
                }
                ++code;
                ++k;
            }
            t.max_code[len] = n ? code - 1 : -1;
            code <<= 1;
        }
    }
    // The tables of the components a scan uses.
    void CheckTables(const int* list, int count, bool dc, bool ac) {
        for (int i = 0; i < count; ++i) {
            const Component& c = components[list[i]];
            if (!quant_present[c.quant]) Fail(kJpegUndefinedQuantTable);
            if (dc && (c.dc_table > 3 || !huff[c.dc_table].present)) Fail(kJpegUndefinedHuffTable);
            if (ac && (c.ac_table < 4 || c.ac_table > 7 || !huff[c.ac_table].present))
                Fail(kJpegUndefinedHuffTable);
        }
        for (HuffTable& t : huff)
            if (t.present) BuildHuffman(t);
    }

    void ProcessRestart() {
        int i = kRestartSearchBytes;
        int c = 0;
        for (; i > 0; --i)
            if (GetChar() == 0xFF) break;
        if (i == 0) Fail(kJpegBadRestartMarker);
        for (; i > 0; --i) {
            c = GetChar();
            if (c != 0xFF) break;
        }
        if (i == 0 || c != kRST0 + next_restart) Fail(kJpegBadRestartMarker);
        for (int k = 0; k < component_count; ++k) components[k].predictor = 0;
        eob_run = 0;
        restarts_left = restart_interval;
        next_restart = (next_restart + 1) & 7;
        ResetBits();
    }
    void CountRestart() {
        if (!restart_interval) return;
        if (restarts_left == 0) ProcessRestart();
        --restarts_left;
    }

    // --- Layout -------------------------------------------------------------
    void SetLayout() {
        if (component_count == 1) {
            scan_type = 0;
            mcu_width = mcu_height = 8;
            blocks_per_mcu = 1;
            mcu_block_component[0] = 0;
            components[0].h = components[0].v = 1;
            bytes_per_pixel = 1;
        } else if (component_count == 3) {
            const Component* c = components;
            if (c[1].h != 1 || c[1].v != 1 || c[2].h != 1 || c[2].v != 1)
                Fail(kJpegUnsupportedSampling);
            int luma = 0;
            if (c[0].h == 1 && c[0].v == 1) {
                scan_type = 1;
                mcu_width = mcu_height = 8;
                luma = 1;
            } else if (c[0].h == 2 && c[0].v == 1) {
                scan_type = 2;
                mcu_width = 16;
                mcu_height = 8;
                luma = 2;
            } else if (c[0].h == 1 && c[0].v == 2) {
                scan_type = 3;
                mcu_width = 8;
                mcu_height = 16;
                luma = 2;
            } else if (c[0].h == 2 && c[0].v == 2) {
                scan_type = 4;
                mcu_width = mcu_height = 16;
                luma = 4;
            } else {
                Fail(kJpegUnsupportedSampling);
            }
            for (int i = 0; i < luma; ++i) mcu_block_component[i] = 0;
            mcu_block_component[luma] = 1;
            mcu_block_component[luma + 1] = 2;
            blocks_per_mcu = luma + 2;
            bytes_per_pixel = 4;
        } else {
            Fail(kJpegUnsupportedColorspace);
        }
        mcus_per_row = (width + mcu_width - 1) / mcu_width;
        mcus_per_col = (height + mcu_height - 1) / mcu_height;
        if (blocks_per_mcu * mcus_per_row > kMaxBlocksPerMcuRow) Fail(kJpegAssertionError);
        const int max_h = mcu_width / 8;
        const int max_v = mcu_height / 8;
        for (int i = 0; i < component_count; ++i) {
            Component& c = components[i];
            c.blocks_x = mcus_per_row * c.h;
            c.blocks_y = mcus_per_col * c.v;
            const int samples_x = (width * c.h + max_h - 1) / max_h;
            const int samples_y = (height * c.v + max_v - 1) / max_v;
            c.scan_blocks_x = (samples_x + 7) / 8;
            c.scan_blocks_y = (samples_y + 7) / 8;
        }
        lines_left = height;
        mcu_row = 0;
        row_in_mcu = mcu_height; // nothing buffered yet
    }
    void BuildColorTables() {
        for (int i = 0; i < 256; ++i) {
            const int k = i - 128;
            cr_r[i] = (91882 * k + 32768) >> 16;
            cb_b[i] = (116130 * k + 32768) >> 16;
            cb_g[i] = -22554 * k;
            cr_g[i] = -46802 * k + 32768;
        }
    }

    // --- Sequential decoding ------------------------------------------------
    // The hottest loop of the decoder: the bit buffer lives in locals for the
    // whole block and goes back to the state only around the slow paths.
    void DecodeSequentialBlock(int16_t* block, Component& c) {
        const uint16_t* q = quant[c.quant];
        uint64_t bits = bit_buffer;
        int count = bit_count;
        auto refill = [&] {
            if (count >= 31) return;
            bit_buffer = bits;
            bit_count = count;
            FillBits();
            bits = bit_buffer;
            count = bit_count;
        };
        auto take = [&](int n) -> uint32_t {
            if (n == 0) return 0;
            const uint32_t v = static_cast<uint32_t>(bits >> (64 - n));
            bits <<= n;
            count -= n;
            return v;
        };
        auto decode = [&](const HuffTable& t) -> int {
            const int e = t.look[bits >> (64 - kLookBits)];
            if (e >= 0) {
                take(e >> 8);
                return e & 0xFF;
            }
            bit_buffer = bits;
            bit_count = count;
            const int symbol = DecodeHuffman(t);
            bits = bit_buffer;
            count = bit_count;
            return symbol;
        };

        refill();
        int s = decode(*c.dc_huff) & 0x0F;
        const int diff = s ? Extend(take(s), s) : 0;
        c.predictor = static_cast<int16_t>(c.predictor + diff);
        block[0] = static_cast<int16_t>(c.predictor * q[0]);
        const HuffTable& ac = *c.ac_huff;
        for (int k = 1; k < 64; ++k) {
            refill();
            const int32_t fast = ac.fast_ac[bits >> (64 - kLookBits)];
            if (fast) {
                k += (fast >> 8) & 0x0F;
                if (k > 63) Fail(kJpegDecodeError);
                // A fast entry uses at least one bit.
                const int used = fast & 0xFF;
                bits <<= used;
                count -= used;
                block[kZigZag[k]] = static_cast<int16_t>((fast >> 16) * q[k]);
                continue;
            }
            s = decode(ac);
            const int r = s >> 4;
            s &= 0x0F;
            if (s) {
                k += r;
                if (k > 63) Fail(kJpegDecodeError);
                block[kZigZag[k]] = static_cast<int16_t>(Extend(take(s), s) * q[k]);
            } else if (r == 15) {
                // Sixteen zeros: the last of them must still be in the block.
                k += 15;
                if (k > 63) Fail(kJpegDecodeError);
            } else {
                break;
            }
        }
        bit_buffer = bits;
        bit_count = count;
    }
    void DecodeMcuRow() {
        // Two MCUs' coefficients at a time, transformed at once while they
        // are in the first-level cache, two blocks a pass where the wide
        // kernels run. Sequential blocks are written sparsely onto zeros:
        // each is cleared once its transform has read it (they start
        // zeroed). Progressive blocks are copied whole.
        int16_t* const coefficients = mcu_coefficients;
        uint8_t* samples = mcu_samples;
        int pending = 0;
        for (int m = 0; m < mcus_per_row; ++m) {
            int16_t* const mcu = coefficients + 64 * pending;
            if (!progressive) {
                CountRestart();
                for (int b = 0; b < blocks_per_mcu; ++b)
                    DecodeSequentialBlock(mcu + 64 * b, components[mcu_block_component[b]]);
            } else {
                int luma = 0;
                for (int b = 0; b < blocks_per_mcu; ++b) {
                    int16_t* block = mcu + 64 * b;
                    const Component& c = components[mcu_block_component[b]];
                    int bx = m * c.h;
                    int by = mcu_row * c.v;
                    if (mcu_block_component[b] == 0) {
                        bx += luma % c.h;
                        by += luma / c.h;
                        ++luma;
                    }
                    const int16_t* src =
                        c.coefficients + (static_cast<size_t>(by) * c.blocks_x + bx) * 64;
                    const uint16_t* q = quant[c.quant];
                    for (int k = 0; k < 64; ++k)
                        block[kZigZag[k]] = static_cast<int16_t>(src[kZigZag[k]] * q[k]);
                }
            }
            pending += blocks_per_mcu;
            if (pending < 2 * blocks_per_mcu && m + 1 < mcus_per_row) continue;
            TransformBlocks(coefficients, pending, samples);
            samples += 64 * pending;
            pending = 0;
        }
        ++mcu_row;
        row_in_mcu = 0;
    }
    void TransformBlocks(int16_t* blocks, int count, uint8_t* samples) {
        int b = 0;
        if (wide)
            for (; b + 1 < count; b += 2)
                jpeg_kernels::IdctPairWide(blocks + 64 * b, blocks + 64 * (b + 1), samples + 64 * b,
                                           samples + 64 * (b + 1));
        for (; b < count; ++b) JpegIdct8x8(blocks + 64 * b, samples + 64 * b);
        if (!progressive) std::memset(blocks, 0, sizeof(int16_t) * 64 * static_cast<size_t>(count));
    }

    // --- Progressive decoding -----------------------------------------------
    int16_t* BlockOf(Component& c, int bx, int by) {
        if (bx >= c.blocks_x || by >= c.blocks_y) Fail(kJpegAssertionError);
        return c.coefficients + (static_cast<size_t>(by) * c.blocks_x + bx) * 64;
    }
    void DcFirst(Component& c, int16_t* block) {
        const int s = DecodeHuffman(huff[c.dc_table]) & 0x0F;
        const int diff = s ? Extend(GetBits(s), s) : 0;
        c.predictor = static_cast<int16_t>(c.predictor + diff);
        block[0] = static_cast<int16_t>(c.predictor * (1 << approx_low));
    }
    void DcRefine(int16_t* block) {
        if (GetBits(1)) block[0] = static_cast<int16_t>(block[0] | (1 << approx_low));
    }
    void AcFirst(Component& c, int16_t* block) {
        if (eob_run > 0) {
            --eob_run;
            return;
        }
        const HuffTable& t = huff[c.ac_table];
        for (int k = spectral_start; k <= spectral_end; ++k) {
            int s = DecodeHuffman(t);
            const int r = s >> 4;
            s &= 0x0F;
            if (s) {
                k += r;
                if (k > 63) Fail(kJpegDecodeError);
                block[kZigZag[k]] = static_cast<int16_t>(Extend(GetBits(s), s) * (1 << approx_low));
            } else if (r == 15) {
                k += 15;
                if (k > 63) Fail(kJpegDecodeError);
            } else {
                eob_run = 1 << r;
                if (r) eob_run += static_cast<int>(GetBits(r));
                --eob_run;
                break;
            }
        }
    }
    void Refine(int16_t& coef, int p1, int m1) {
        if (GetBits(1) && (coef & p1) == 0)
            coef = static_cast<int16_t>(coef + (coef >= 0 ? p1 : m1));
    }
    void AcRefine(Component& c, int16_t* block) {
        const int p1 = 1 << approx_low;
        const int m1 = -p1;
        const HuffTable& t = huff[c.ac_table];
        int k = spectral_start;
        if (eob_run == 0) {
            for (; k <= spectral_end; ++k) {
                int s = DecodeHuffman(t);
                int r = s >> 4;
                s &= 0x0F;
                if (s) {
                    if (s != 1) Fail(kJpegDecodeError);
                    s = GetBits(1) ? p1 : m1;
                } else if (r != 15) {
                    eob_run = 1 << r;
                    if (r) eob_run += static_cast<int>(GetBits(r));
                    break;
                }
                do {
                    int16_t& coef = block[kZigZag[k]];
                    if (coef != 0) {
                        Refine(coef, p1, m1);
                    } else if (--r < 0) {
                        break;
                    }
                    ++k;
                } while (k <= spectral_end);
                if (s) {
                    if (k > 63) Fail(kJpegDecodeError);
                    block[kZigZag[k]] = static_cast<int16_t>(s);
                }
            }
        }
        if (eob_run > 0) {
            for (; k <= spectral_end; ++k) {
                int16_t& coef = block[kZigZag[k]];
                if (coef != 0) Refine(coef, p1, m1);
            }
            --eob_run;
        }
    }
    void DecodeProgressiveScan() {
        const bool dc = spectral_start == 0;
        const bool refine = approx_high != 0;
        auto decode = [&](Component& c, int16_t* block) {
            if (dc) {
                if (refine)
                    DcRefine(block);
                else
                    DcFirst(c, block);
            } else {
                if (refine)
                    AcRefine(c, block);
                else
                    AcFirst(c, block);
            }
        };
        if (scan_count == 1) {
            Component& c = components[scan_components[0]];
            for (int by = 0; by < c.scan_blocks_y; ++by) {
                for (int bx = 0; bx < c.scan_blocks_x; ++bx) {
                    CountRestart();
                    decode(c, BlockOf(c, bx, by));
                }
            }
            return;
        }
        for (int my = 0; my < mcus_per_col; ++my) {
            for (int mx = 0; mx < mcus_per_row; ++mx) {
                CountRestart();
                for (int i = 0; i < scan_count; ++i) {
                    Component& c = components[scan_components[i]];
                    for (int v = 0; v < c.v; ++v)
                        for (int h = 0; h < c.h; ++h)
                            decode(c, BlockOf(c, mx * c.h + h, my * c.v + v));
                }
            }
        }
    }
    void DecodeAllScans() {
        for (int i = 0; i < component_count; ++i) {
            Component& c = components[i];
            const size_t blocks = static_cast<size_t>(c.blocks_x) * c.blocks_y;
            c.coefficients = static_cast<int16_t*>(Alloc(blocks * 64 * sizeof(int16_t)));
        }
        for (int scans = 0;; ++scans) {
            const int marker = ProcessMarkers();
            if (marker == kEOI) break;
            if (marker != kSOS) Fail(kJpegUnexpectedMarker);
            if (scans >= kMaxProgressiveScans) Fail(kJpegAssertionError);
            ReadSos();
            if (spectral_start > spectral_end || spectral_end > 63) Fail(kJpegBadSosSpectral);
            if (spectral_start == 0 && spectral_end != 0) Fail(kJpegBadSosSpectral);
            if (spectral_start > 0 && scan_count != 1) Fail(kJpegBadSosSpectral);
            if (approx_high != 0 && approx_high != approx_low + 1) Fail(kJpegBadSosSuccessive);
            const bool dc = spectral_start == 0;
            CheckTables(scan_components, scan_count, dc && approx_high == 0, !dc);
            DecodeProgressiveScan();
        }
    }

    // --- Begin and line output ----------------------------------------------
    void Start() {
        SetLayout();
        BuildColorTables();
        const int blocks = blocks_per_mcu * mcus_per_row;
        wide = JpegWideKernelsInUse();
        mcu_coefficients = static_cast<int16_t*>(
            Alloc(sizeof(int16_t) * 64 * 2 * static_cast<size_t>(blocks_per_mcu)));
        mcu_samples = static_cast<uint8_t*>(Alloc(64 * static_cast<size_t>(blocks)));
        line_buffer =
            static_cast<uint8_t*>(Alloc(static_cast<size_t>((width + 15) & ~15) * bytes_per_pixel));
        if (progressive) {
            DecodeAllScans();
            return;
        }
        if (ProcessMarkers() != kSOS) Fail(kJpegUnexpectedMarker);
        ReadSos();
        // A sequential frame is decoded as one interleaved scan, so every
        // component of the frame needs its tables.
        int all[4];
        for (int i = 0; i < component_count; ++i) all[i] = i;
        CheckTables(all, component_count, true, true);
        for (int i = 0; i < component_count; ++i) {
            components[i].dc_huff = &huff[components[i].dc_table];
            components[i].ac_huff = &huff[components[i].ac_table];
        }
    }
    // The next line into dest: red, green, blue and an unwritten byte per
    // colour pixel, or with bgra blue, green, red and full alpha. dest
    // holds the line padded to sixteen pixels unless exact, when it holds
    // width pixels and the group of sixteen that reaches past them goes
    // through the line buffer.
    void ProduceLine(uint8_t* dest, bool bgra, bool exact) {
        if (row_in_mcu >= mcu_height) DecodeMcuRow();
        const int row = row_in_mcu;
        const int blocks = blocks_per_mcu;
        const size_t mcu_bytes = static_cast<size_t>(blocks) * 64;
        if (scan_type == 0) {
            for (int m = 0; m < mcus_per_row; ++m)
                std::memcpy(dest + m * 8, mcu_samples + m * mcu_bytes + row * 8, 8);
        } else {
            // Where this line sits in the MCU: which luma blocks, which
            // chroma row (chroma repeats over two lines in types 3 and 4).
            const bool halve_x = scan_type == 2 || scan_type == 4;
            const bool halve_y = scan_type == 3 || scan_type == 4;
            const int luma_first = halve_y ? (row >> 3) * (scan_type == 4 ? 2 : 1) : 0;
            const int chroma_row = (halve_y ? row >> 1 : row) * 8;
            const int luma_row = (row & 7) * 8;
            // dest holds the padded line unless exact.
            const jpeg_kernels::LineJob job{dest,
                                            line_buffer,
                                            exact ? width : (width + 15) & ~15,
                                            mcu_samples + luma_first * 64 + luma_row,
                                            mcu_samples + (blocks - 2) * 64 + chroma_row,
                                            mcu_samples + (blocks - 1) * 64 + chroma_row,
                                            mcu_bytes,
                                            mcus_per_row,
                                            halve_x,
                                            bgra};
            if (wide) {
                jpeg_kernels::ConvertLineWide(job);
            } else {
                ConvertLineWith(job,
                                [this, &job](uint8_t* out, const jpeg_kernels::PixelSpan* spans) {
                                    for (int i = 0; i < 2; ++i)
                                        ConvertEight(out + 32 * i, spans[i].luma, spans[i].cb,
                                                     spans[i].cr, job.halved, job.bgra);
                                });
            }
        }
        ++row_in_mcu;
        --lines_left;
    }
    // Eight pixels of one MCU line, four at a time in vector lanes; the
    // arithmetic is that of the colour tables, written out so it vectorises.
    // Eight pixels from eight luma samples and eight chroma samples, or four
    // chroma samples each serving two pixels (halved).
#if defined(__SSE2__)
    void ConvertEight(uint8_t* out, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                      bool halved, bool bgra) const {
        const __m128i zero = _mm_setzero_si128();
        __m128i cb8 = halved ? _mm_cvtsi32_si128(Load32(cb)) : _mm_loadl_epi64(Cast(cb));
        __m128i cr8 = halved ? _mm_cvtsi32_si128(Load32(cr)) : _mm_loadl_epi64(Cast(cr));
        if (halved) {
            cb8 = _mm_unpacklo_epi8(cb8, cb8);
            cr8 = _mm_unpacklo_epi8(cr8, cr8);
        }
        __m128i first, second;
        NarrowKernels::Colour(_mm_unpacklo_epi8(_mm_loadl_epi64(Cast(luma)), zero),
                              _mm_unpacklo_epi8(cb8, zero), _mm_unpacklo_epi8(cr8, zero), bgra,
                              first, second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
    }
    static const __m128i* Cast(const uint8_t* p) { return reinterpret_cast<const __m128i*>(p); }
    static int Load32(const uint8_t* p) {
        int v;
        std::memcpy(&v, p, 4);
        return v;
    }
#else
    void ConvertEight(uint8_t* out, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr,
                      bool halved, bool bgra) const {
        for (int x = 0; x < 8; ++x, out += 4) {
            const int c = halved ? x >> 1 : x;
            const int y = luma[x];
            const uint8_t r = Clamp(y + cr_r[cr[c]]);
            const uint8_t g = Clamp(y + ((cb_g[cb[c]] + cr_g[cr[c]]) >> 16));
            const uint8_t b = Clamp(y + cb_b[cb[c]]);
            out[0] = bgra ? b : r;
            out[1] = g;
            out[2] = bgra ? r : b;
            if (bgra) out[3] = 255;
        }
    }
#endif
    static uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

    // A failed step ends the decoding: its status is kept and every block is
    // released at once.
    template <class Step> bool Attempt(int& status, Step step) {
        try {
            step();
        } catch (const JpegFailure& f) {
            status = f.status;
            FreeAll();
            return false;
        }
        return true;
    }
};

namespace {
std::atomic<bool> g_wide_kernels_allowed{true};
} // namespace

void JpegAllowWideKernels(bool allow) { g_wide_kernels_allowed.store(allow); }

bool JpegWideKernelsInUse() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool usable = jpeg_kernels::kWideBuilt && __builtin_cpu_supports("avx2");
#else
    constexpr bool usable = false;
#endif
    return usable && g_wide_kernels_allowed.load();
}

nSmallJpegDecoder::nSmallJpegDecoder(jpeg_decoder_stream* stream)
    : m_state(new (std::nothrow) State), m_status(0) {
    if (!m_state) {
        m_status = kJpegNotEnoughMemory;
        return;
    }
    m_state->stream = stream;
    if (!stream) {
        m_status = kJpegStreamReadError;
        return;
    }
    stream->OnAttach();
    m_state->Attempt(m_status, [this] {
        m_state->FillInput();
        m_state->LocateFrame();
    });
}

nSmallJpegDecoder::~nSmallJpegDecoder() {
    if (!m_state) return;
    m_state->FreeAll();
    if (m_state->stream) m_state->stream->OnDetach();
    delete m_state;
}

int nSmallJpegDecoder::Begin() {
    if (m_status != 0) return -1;
    if (m_state->begun) return 0;
    if (!m_state->Attempt(m_status, [this] { m_state->Start(); })) return -1;
    m_state->begun = true;
    return 0;
}

int nSmallJpegDecoder::DecodeLine(const uint8_t** line, uint32_t* length) {
    if (line) *line = nullptr;
    if (length) *length = 0;
    if (m_status != 0 || !m_state->begun) return -1;
    if (m_state->lines_left <= 0) return 1;
    State* state = m_state;
    if (!state->Attempt(m_status,
                        [state] { state->ProduceLine(state->line_buffer, false, false); }))
        return -1;
    if (line) *line = m_state->line_buffer;
    if (length) *length = static_cast<uint32_t>(m_state->width * m_state->bytes_per_pixel);
    return 0;
}

int nSmallJpegDecoder::DecodeLineBGRA(uint8_t* out) {
    if (m_status != 0 || !m_state->begun || !out || m_state->bytes_per_pixel != 4) return -1;
    if (m_state->lines_left <= 0) return 1;
    State* state = m_state;
    if (!state->Attempt(m_status, [state, out] { state->ProduceLine(out, true, true); })) return -1;
    return 0;
}

int nSmallJpegDecoder::GetStatus() const { return m_status; }
uint32_t nSmallJpegDecoder::GetWidth() const {
    return m_state ? static_cast<uint32_t>(m_state->width) : 0;
}
uint32_t nSmallJpegDecoder::GetHeight() const {
    return m_state ? static_cast<uint32_t>(m_state->height) : 0;
}
int nSmallJpegDecoder::GetComponentCount() const { return m_state ? m_state->component_count : 0; }
int nSmallJpegDecoder::GetBytesPerPixel() const {
    return m_state && m_state->begun ? m_state->bytes_per_pixel : 0;
}
bool nSmallJpegDecoder::IsProgressive() const { return m_state && m_state->progressive; }

namespace {

// The products wrap modulo 2^32: a sum whose true value fits in 32 bits comes
// out exact whatever the intermediate terms did, which holds for every block
// an 8-bit image can produce; a damaged block gives clamped nonsense instead
// of undefined behaviour.
using IdctWord = uint32_t;
// Four columns at a time: the width of the vector registers every x86-64
// processor has.
typedef uint32_t IdctLanes __attribute__((vector_size(16)));
typedef int32_t IdctSignedLanes __attribute__((vector_size(16)));

constexpr IdctWord Neg(uint32_t c) { return 0u - c; }

// One 8-point pass of the Loeffler, Ligtenberg and Moschytz transform with
// 13-bit constants.
// W is one word or a vector of words, one lane per column.
template <class W> inline void IdctButterfly(W d0, W d1, W d2, W d3, W d4, W d5, W d6, W d7, W* r) {
    W z1 = (d2 + d6) * 4433u;
    const W t2 = z1 + d6 * Neg(15137);
    const W t3 = z1 + d2 * 6270u;
    const W t0 = (d0 + d4) * 8192u;
    const W t1 = (d0 - d4) * 8192u;
    const W t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    W o0 = d7, o1 = d5, o2 = d3, o3 = d1;
    z1 = o0 + o3;
    W z2 = o1 + o2, z3 = o0 + o2, z4 = o1 + o3;
    const W z5 = (z3 + z4) * 9633u;
    o0 *= 2446u;
    o1 *= 16819u;
    o2 *= 25172u;
    o3 *= 12299u;
    z1 *= Neg(7373);
    z2 *= Neg(20995);
    z3 = z3 * Neg(16069) + z5;
    z4 = z4 * Neg(3196) + z5;
    o0 += z1 + z3;
    o1 += z2 + z4;
    o2 += z2 + z3;
    o3 += z1 + z4;
    r[0] = t10 + o3;
    r[7] = t10 - o3;
    r[1] = t11 + o2;
    r[6] = t11 - o2;
    r[2] = t12 + o1;
    r[5] = t12 - o1;
    r[3] = t13 + o0;
    r[4] = t13 - o0;
}

inline IdctWord Word(int32_t v) { return static_cast<IdctWord>(v); }
inline int32_t Signed(IdctWord v) { return static_cast<int32_t>(v); }
inline uint8_t ClampSample(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

#if defined(__SSE2__)
namespace {

void IdctVector8x8(const int16_t* in, uint8_t* out) {
    __m128i m[8];
    for (int k = 0; k < 8; ++k)
        m[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k * 8));
    __m128i rows[4];
    NarrowKernels::Idct(m, rows);
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), rows[k]);
}

} // namespace
#endif

// Integer inverse DCT with two extra fractional bits between the passes.
// Where 16-bit vector lanes are at hand a block goes through them whole;
// otherwise the column pass runs four columns side by side in 32-bit lanes.
void JpegIdct8x8(const int16_t* in, uint8_t* out) {
    // Seven rows of four-coefficient words or'ed together: a loop over the
    // single coefficients is left scalar by the compilers.
    uint64_t rest = 0;
    for (int i = 8; i < 64; i += 4) {
        uint64_t word;
        std::memcpy(&word, in + i, sizeof word);
        rest |= word;
    }
    const bool only_first_row = rest == 0;
#if defined(__SSE2__)
    if (!only_first_row) {
        IdctVector8x8(in, out);
        return;
    }
#endif
    alignas(32) IdctWord work[64];
    const int rows = only_first_row ? 1 : 8;
    for (int y = 0; y < rows; ++y) {
        const int16_t* s = in + y * 8;
        IdctWord* w = work + y * 8;
        if (!(s[1] | s[2] | s[3] | s[4] | s[5] | s[6] | s[7])) {
            for (int x = 0; x < 8; ++x) w[x] = Word(s[0] * 4);
            continue;
        }
        IdctWord r[8];
        IdctButterfly(Word(s[0]), Word(s[1]), Word(s[2]), Word(s[3]), Word(s[4]), Word(s[5]),
                      Word(s[6]), Word(s[7]), r);
        for (int x = 0; x < 8; ++x) w[x] = Word(Signed(r[x] + 1024) >> 11);
    }
    if (only_first_row) {
        // Every column holds its DC term alone: the butterfly reduces to it.
        for (int x = 0; x < 8; ++x) {
            const uint8_t v = ClampSample((Signed(work[x] + 16) >> 5) + 128);
            for (int y = 0; y < 8; ++y) out[y * 8 + x] = v;
        }
        return;
    }
    for (int x = 0; x < 8; x += 4) {
        IdctLanes d[8];
        for (int k = 0; k < 8; ++k) std::memcpy(&d[k], work + k * 8 + x, sizeof(IdctLanes));
        IdctLanes r[8];
        IdctButterfly(d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], r);
        for (int y = 0; y < 8; ++y) {
            IdctSignedLanes v = (reinterpret_cast<IdctSignedLanes>(r[y] + 0x20000u) >> 18) + 128;
            v &= ~(v < 0);
            const IdctSignedLanes high = v > 255;
            v = (v & ~high) | (255 & high);
            for (int i = 0; i < 4; ++i) out[y * 8 + x + i] = static_cast<uint8_t>(v[i]);
        }
    }
}
