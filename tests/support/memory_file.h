// Puts bytes in the memory file system, where everything that opens files
// through the manager finds them under the exact path.
#pragma once

#include "foundation/filesystem.h"

#include <cstddef>
#include <cstdint>

inline bool PutMemoryFile(const char* path, const uint8_t* data, size_t size) {
    nIOHandle* handle = g_memory_fs.Open(path, false, true, false);
    if (!handle) return false;
    const bool ok = g_memory_fs.Write(handle, data, static_cast<uint32_t>(size)) == size;
    g_memory_fs.Close(handle);
    return ok;
}
