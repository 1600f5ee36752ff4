// Shared set-up of the picture fuzz targets: inputs become files of the
// memory file system, and the log is silenced.
#pragma once

#include "../support/log_capture.h"
#include "foundation/filesystem.h"

#include <cstddef>
#include <cstdint>

namespace picture_fuzz {

inline void Silence() { static nQuietLog quiet; }

// Replaces a memory file with the bytes.
inline bool PutFile(const char* path, const uint8_t* data, size_t size) {
    nIOHandle* handle = g_memory_fs.Open(path, false, true, false);
    if (!handle) return false;
    const bool ok = g_memory_fs.Write(handle, data, static_cast<uint32_t>(size)) == size;
    g_memory_fs.Close(handle);
    return ok;
}

} // namespace picture_fuzz
