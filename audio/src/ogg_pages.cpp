/*
 * Measures, checks and shortens Ogg pages inside the caller's own buffer; the one thing kept
 * between calls is a checksum table built on first use. PageSize has to come first, since the
 * checksum functions and KeepSegments take a whole page for granted and go straight to fixed
 * header offsets. KeepSegments ends by storing a new checksum after any removal, so that StoredCrc
 * and PageCrc agree on the shortened page.
 */
#include "ogg_pages.h"

#include <array>
#include <cstring>

namespace oggpages {

namespace {

constexpr int32_t kCrcField = 22;

} // namespace

int32_t PageSize(const uint8_t* data, int32_t held) {
    // Under four bytes the answer is 0 whatever they hold, as a mismatch is judged on the full
    // pattern only.
    if (held < 5) return held >= 4 && std::memcmp(data, "OggS", 4) != 0 ? -1 : 0;
    if (std::memcmp(data, "OggS", 4) != 0 || data[4] != 0) return -1;
    if (held < kPageHeader) return 0;
    const int segments = data[26];
    if (held < kPageHeader + segments) return 0;
    int32_t size = kPageHeader + segments;
    // The lacing values add up to the body: two segments of 255 and 10 bytes make 27 + 2 + 265 =
    // 294.
    for (int s = 0; s < segments; ++s) size += data[kPageHeader + s];
    return held < size ? 0 : size;
}

uint32_t PageCrc(const uint8_t* page, int32_t size) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    // Starts from zero, highest bit first, with no final inversion; the common reflected CRC-32
    // gives other values.
    uint32_t crc = 0;
    const auto add = [&crc](uint8_t byte) { crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF]; };
    // Taken with the checksum's own field as zeros.
    for (int32_t i = 0; i < size && i < kCrcField; ++i) add(page[i]);
    for (int32_t i = kCrcField; i < size && i < kCrcField + 4; ++i) add(0);
    for (int32_t i = kCrcField + 4; i < size; ++i) add(page[i]);
    return crc;
}

uint32_t StoredCrc(const uint8_t* page) {
    const uint8_t* p = page + kCrcField;
    // Lowest byte first. The top byte is made unsigned before its shift, as 0x80 or more moved up
    // by 24 does not fit an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void SetPageCrc(uint8_t* page, int32_t size) {
    const uint32_t crc = PageCrc(page, size);
    for (int i = 0; i < 4; ++i) page[kCrcField + i] = static_cast<uint8_t>(crc >> (8 * i));
}

const uint8_t* FindCapture(const uint8_t* from, const uint8_t* end) {
    while (end - from >= 4) {
        // Only starts with four bytes left are tried, so the compare stays inside the range; a
        // pattern cut off by end is not found.
        from = static_cast<const uint8_t*>(std::memchr(from, 'O', static_cast<size_t>(end - from - 3)));
        if (!from) return nullptr;
        if (std::memcmp(from, "OggS", 4) == 0) return from;
        ++from;
    }
    return nullptr;
}

int32_t KeepSegments(uint8_t* page, int32_t size, const bool* keep) {
    const int segments = page[26];
    uint8_t* lacing = page + kPageHeader;
    // The body moves up behind the shorter table, over entries not yet
    // read: the table is read from a copy.
    uint8_t values[kMaxSegments];
    std::memcpy(values, lacing, static_cast<size_t>(segments));
    int kept = 0;
    for (int s = 0; s < segments; ++s) kept += keep[s] ? 1 : 0;
    if (kept == 0) return 0;
    if (kept == segments) return size;
    // With segments of 10, 20 and 30 bytes and the middle one dropped, the page shrinks from 90 to
    // 27 + 2 + 40 = 69 bytes. Source and target can overlap, hence memmove.
    const uint8_t* from = lacing + segments;
    uint8_t* to = lacing + kept;
    int k = 0;
    for (int s = 0; s < segments; ++s) {
        if (keep[s]) {
            lacing[k++] = values[s];
            std::memmove(to, from, values[s]);
            to += values[s];
        }
        from += values[s];
    }
    page[26] = static_cast<uint8_t>(kept);
    const int32_t new_size = static_cast<int32_t>(to - page);
    SetPageCrc(page, new_size);
    return new_size;
}

} // namespace oggpages
