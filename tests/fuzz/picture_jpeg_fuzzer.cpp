// The small JPEG decoder on untrusted streams, and the codec's decode of the
// same bytes as a file.
#include "picture/piccodec.h"
#include "picture_fuzz_support.h"

#include <cstdlib>
#include <cstring>

namespace {

class BufferStream : public jpeg_decoder_stream {
public:
    BufferStream(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
    int Read(uint8_t* buffer, int length, bool* eof) override {
        const size_t n = m_left < size_t(length) ? m_left : size_t(length);
        if (n) std::memcpy(buffer, m_data, n);
        m_data += n;
        m_left -= n;
        if (n < size_t(length)) *eof = true;
        return static_cast<int>(n);
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    picture_fuzz::Silence();
    BufferStream stream(data, size);
    nSmallJpegDecoder decoder(&stream);
    if (decoder.GetStatus() != 0) return 0;
    // Large pictures from a few bytes are legal but only slow the search.
    if (uint64_t{decoder.GetWidth()} * decoder.GetHeight() > (1u << 20)) return 0;
    if (decoder.Begin() != 0) return 0;
    const uint8_t* line = nullptr;
    uint32_t length = 0;
    uint32_t lines = 0;
    const uint32_t expected =
        decoder.GetWidth() * static_cast<uint32_t>(decoder.GetBytesPerPixel());
    unsigned sum = 0;
    while (decoder.DecodeLine(&line, &length) == 0) {
        if (length != expected || ++lines > decoder.GetHeight()) __builtin_trap();
        for (uint32_t i = 0; i < length; i += 4) sum += line[i];
    }
    if (decoder.GetStatus() == 0 && lines != decoder.GetHeight()) __builtin_trap();

    if (!picture_fuzz::PutFile("fuzz/in.jpg", data, size)) return 0;
    nIOFile file(1);
    if (!file.Open("fuzz/in.jpg", true, false)) return 0;
    uint32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    if (DecodeSmallJPEG(file, w, h, pixels)) {
        if (!pixels || w != decoder.GetWidth() || h != decoder.GetHeight()) __builtin_trap();
        std::free(pixels);
    }
    return static_cast<int>(sum & 0);
}
