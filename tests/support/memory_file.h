// Puts bytes in a memory file system, where everything that opens files
// through the manager finds them under the exact path.
#pragma once

#include "foundation/filesystem.h"

#include <cstddef>
#include <cstdint>

// Opening for writing empties a file that is already there.
inline bool PutMemoryFile(nIOMemoryFS& fs, const char* path, const void* data, size_t size) {
    nIOHandle* handle = fs.Open(path, false, true, false);
    if (!handle) return false;
    const bool ok = fs.Write(handle, data, static_cast<uint32_t>(size)) == size;
    fs.Close(handle);
    return ok;
}

inline bool PutMemoryFile(const char* path, const uint8_t* data, size_t size) {
    return PutMemoryFile(g_memory_fs, path, data, size);
}
