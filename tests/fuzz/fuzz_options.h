// The input of a fuzz target whose runs take a few option bytes besides the file it reads:
// either a plain file of the target's kind as it stands, the options then keeping their
// defaults, so that a corpus of real files replays through the target; or the marker, the
// option bytes and the file. No file any target reads begins with the marker: 0xFE and 0xFD
// start no text (not even UTF-8), no NML document, picture, sound, archive or script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzoptions {

constexpr uint8_t kMarker[] = {0xFE, 0xFD, 'o', 'p', 't', ':'};

// With the marker, the count bytes after it (zeros past the input's end) go to options and
// data, size are moved past them; true. Otherwise everything stays as it is; false.
inline bool Take(const uint8_t*& data, size_t& size, uint8_t* options, size_t count) {
    if (size < sizeof kMarker || std::memcmp(data, kMarker, sizeof kMarker) != 0) return false;
    data += sizeof kMarker;
    size -= sizeof kMarker;
    for (size_t i = 0; i < count; ++i) options[i] = i < size ? data[i] : 0;
    const size_t taken = count < size ? count : size;
    data += taken;
    size -= taken;
    return true;
}

} // namespace fuzzoptions
