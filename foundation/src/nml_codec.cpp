// The two text encodings of raw bytes inside NML tags.
#include "foundation/log.h"
#include "foundation/nml.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t kUUGroupsPerLine = 15;

void LogUnderflow() {
    *g_log << "[*] "
           << "input buffer underflow.\n";
}

// Appends characters while there is room; always counts them.
struct Output {
    char* data;
    int32_t capacity;
    int32_t length = 0;

    void Put(char c) {
        if (data && length < capacity) data[length] = c;
        ++length;
    }
    // What was stored; with nowhere to store it, what would have been.
    int32_t Result() const {
        if (!data) return length;
        return length < capacity ? length : capacity;
    }
};

// Hands out characters; running short logs an underflow.
struct Input {
    const char* text;
    int32_t length;
    int32_t p = 0;

    bool Left(int32_t n) {
        if (length - p >= n) return true;
        LogUnderflow();
        return false;
    }
    uint8_t Next() { return static_cast<uint8_t>(text[p++]); }
    void SkipLineEnding() {
        if (p < length) ++p;
    }
};

constexpr int32_t kYBlock = 16;

// Decodes the block of kYBlock characters at text into output (which has
// room for the whole block) as far as its first escape or line feed; the
// count of plain characters decoded. Bytes past that count are written too
// and are overwritten by what follows.
int32_t DecodePlainYBlock(const char* text, uint8_t* output) {
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n')),
                                         _mm_cmpeq_epi8(block, _mm_set1_epi8('=')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_sub_epi8(block, _mm_set1_epi8(42)));
    const int mask = _mm_movemask_epi8(special);
    return mask ? __builtin_ctz(static_cast<unsigned>(mask)) : kYBlock;
#else
    for (int32_t k = 0; k < kYBlock; ++k) {
        const auto c = static_cast<uint8_t>(text[k]);
        if (c == '\n' || c == '=') return k;
        output[k] = static_cast<uint8_t>(c - 42);
    }
    return kYBlock;
#endif
}

char UUChar(uint32_t value) { return static_cast<char>(32 + (value & 63)); }

} // namespace

int32_t UUEncode(const uint8_t* data, int32_t count, char* output, int32_t capacity) {
    if (!data || count <= 0) return 0;
    const int64_t groups = (static_cast<int64_t>(count) + 2) / 3;
    const int64_t lines = (groups + kUUGroupsPerLine - 1) / kUUGroupsPerLine;
    const int64_t total = groups * 4 + lines * 2;
    if (total > INT32_MAX) return 0;
    if (!output) return static_cast<int32_t>(total);

    Output out{output, capacity};
    int32_t index = 0;
    while (index < count) {
        const int32_t left_groups = (count - index + 2) / 3;
        const int32_t line_groups = left_groups < kUUGroupsPerLine ? left_groups : kUUGroupsPerLine;
        out.Put(static_cast<char>(32 + 3 * line_groups));
        for (int32_t g = 0; g < line_groups; ++g) {
            uint32_t bytes[3] = {0, 0, 0};
            for (int k = 0; k < 3 && index < count; ++k) bytes[k] = data[index++];
            out.Put(UUChar(bytes[0] >> 2));
            out.Put(UUChar((bytes[0] << 4) | (bytes[1] >> 4)));
            out.Put(UUChar((bytes[1] << 2) | (bytes[2] >> 6)));
            out.Put(UUChar(bytes[2]));
        }
        out.Put('\n');
    }
    return out.Result();
}

int32_t UUDecode(const char* text, int32_t length, uint8_t* output, int32_t capacity) {
    if (!text || !output || capacity <= 0) return 0;
    Input in{text, length};
    int32_t produced = 0;
    while (produced < capacity) {
        if (!in.Left(1)) return produced;
        int32_t groups = (in.Next() - 32) / 3;
        if (groups < 0) groups = 0;
        for (int32_t g = 0; g < groups && produced < capacity; ++g) {
            if (!in.Left(4)) return produced;
            uint32_t v[4];
            for (int k = 0; k < 4; ++k) v[k] = (in.Next() - 32u) & 63u;
            const uint8_t bytes[3] = {static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4)),
                                      static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2)),
                                      static_cast<uint8_t>((v[2] << 6) | v[3])};
            for (int k = 0; k < 3 && produced < capacity; ++k) output[produced++] = bytes[k];
        }
        in.SkipLineEnding();
    }
    return produced;
}

int32_t YEncode(const uint8_t* data, int32_t count, char* output, int32_t capacity,
                int32_t line_length) {
    if (line_length <= 0) {
        *g_log << "[!] "
               << "invalid line-feed size for yEncoding.\n";
        return 0;
    }
    if (!data || count <= 0) return 0;
    // Escapes and line feeds stay below three characters per byte.
    if (count > INT32_MAX / 3) return 0;
    Output out{output, capacity};
    int32_t line = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (line >= line_length) {
            out.Put('\n');
            line = 0;
        }
        const uint8_t c = static_cast<uint8_t>(data[i] + 42);
        if (c == 0 || c == '\n' || c == '\r' || c == '=') {
            out.Put('=');
            out.Put(static_cast<char>(static_cast<uint8_t>(data[i] + 106)));
            line += 2;
        } else {
            out.Put(static_cast<char>(c));
            ++line;
        }
    }
    return out.Result();
}

int32_t YDecode(const char* text, int32_t length, uint8_t* output, int32_t capacity) {
    if (!text || !output || capacity <= 0) return 0;
    Input in{text, length};
    int32_t produced = 0;
    while (produced < capacity) {
        // Most of a text is runs without escapes or line feeds: they go
        // through a block at a time, up to the first character that is not
        // plain.
        while (capacity - produced >= kYBlock && in.length - in.p >= kYBlock) {
            const int32_t plain = DecodePlainYBlock(text + in.p, output + produced);
            produced += plain;
            in.p += plain;
            if (plain < kYBlock) break;
        }
        if (produced >= capacity) break;
        if (!in.Left(1)) return produced;
        const uint8_t c = in.Next();
        if (c == '\n') continue;
        if (c == '=') {
            if (!in.Left(1)) return produced;
            output[produced++] = static_cast<uint8_t>(in.Next() - 106);
        } else {
            output[produced++] = static_cast<uint8_t>(c - 42);
        }
    }
    return produced;
}
