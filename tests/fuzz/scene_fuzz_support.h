// What the scene graph's document fuzz targets share: a check that stops the
// run, a bitwise float comparison, and the walk over a document's roots.
#pragma once

#include "../support/log_capture.h"
#include "foundation/nml.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace scenefuzz {

inline void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// NaN equals itself here: what a document round trip must keep is the bits.
inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Parses the bytes as a document and hands each of its first max_roots roots
// to exercise (document, root). Inputs over 64 KiB are passed over.
template <class Exercise>
int ForEachRoot(const uint8_t* data, size_t size, uint32_t max_roots, Exercise exercise) {
    static nQuietLog quiet;
    if (size > 1 << 16) return 0;
    nMetaFile document;
    if (!ParseMetaFile(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), &document))
        return 0;
    uint32_t roots = 0;
    nMetaTagIterator it;
    while (const nMetaTag* root = document.NextRoot(it)) {
        if (++roots > max_roots) break;
        exercise(&document, root);
    }
    return 0;
}

} // namespace scenefuzz
