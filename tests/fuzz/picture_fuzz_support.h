// Shared set-up of the picture fuzz targets: inputs become files of the
// memory file system, and the log is silenced.
#pragma once

#include "../support/log_capture.h"
#include "../support/memory_file.h"

#include <cstddef>
#include <cstdint>

namespace picture_fuzz {

inline void Silence() { static nQuietLog quiet; }

// Replaces a memory file with the bytes.
inline bool PutFile(const char* path, const uint8_t* data, size_t size) {
    return PutMemoryFile(path, data, size);
}

// A 2 x 2 uncompressed 32-bit TGA of black transparent pixels, for a
// font page.
inline bool PutSmallPage(const char* path) {
    static const uint8_t kPage[18 + 16] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28};
    return PutFile(path, kPage, sizeof kPage);
}

} // namespace picture_fuzz
