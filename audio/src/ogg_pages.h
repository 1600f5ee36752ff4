// Ogg pages as bytes in memory: where one starts, how long it is, its
// checksum, and the rewriting of its segments in place. The Ogg demuxer
// checks and mends pages with these before the decoder sees them; the fuzz
// target of that demuxer sets the checksums of mutated pages with them.
#pragma once

#include <cstdint>

namespace oggpages {

constexpr int32_t kPageHeader = 27;
constexpr int32_t kMaxSegments = 255;
// A page's header flag: its first segment goes on with a packet begun
// before it.
constexpr uint8_t kContinued = 1;

// The size of the page at data, 0 while not all of it is held, -1 when no
// page starts there.
int32_t PageSize(const uint8_t* data, int32_t held);
// The checksum of a whole page, taken with its own field as zeros.
uint32_t PageCrc(const uint8_t* page, int32_t size);
// The checksum a whole page carries.
uint32_t StoredCrc(const uint8_t* page);
void SetPageCrc(uint8_t* page, int32_t size);
// The first capture pattern in [from, end), or null.
const uint8_t* FindCapture(const uint8_t* from, const uint8_t* end);
// Keeps the segments of a whole page whose entries in keep are set, with
// their bytes, and sets the checksum when anything went. The page's new
// size; 0 when no segment is left.
int32_t KeepSegments(uint8_t* page, int32_t size, const bool* keep);

} // namespace oggpages
