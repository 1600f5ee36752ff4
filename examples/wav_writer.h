// 16-bit mono PCM WAV files for the example generators: the header, then the
// samples as the generator makes them.
#pragma once

#include <cstdint>
#include <vector>

namespace examples {

class MonoWav {
public:
    MonoWav(uint32_t rate, uint32_t frames) {
        Tag("RIFF");
        Put(36 + 2 * frames, 4);
        Tag("WAVE");
        Tag("fmt ");
        Put(16, 4);
        Put(1, 2); // PCM
        Put(1, 2); // mono
        Put(rate, 4);
        Put(2 * rate, 4);
        Put(2, 2);
        Put(16, 2);
        Tag("data");
        Put(2 * frames, 4);
    }
    void Sample(int32_t value) { Put(static_cast<uint32_t>(value), 2); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    void Put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    // Byte by byte: GCC 12 takes a range insert into the empty vector for an
    // overflow and warns.
    void Tag(const char* text) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(text[i]));
    }
    std::vector<uint8_t> m_bytes;
};

} // namespace examples
