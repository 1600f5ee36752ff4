// The program-stream parser on mutated streams fed in chunks of varying
// size. Cutting a stream into chunks must not change what it pushes: the
// payloads, byte for byte with their side, type and stamp, and the stamps
// left at the end are compared with a parse of the whole input at once.
#include "../support/log_capture.h"
#include "audio/stream.h"
#include "fuzz_options.h"
#include "ps_demuxer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Every pushed byte with what it was pushed with, so that pieces of one
// payload compare equal to the payload pushed whole.
struct Pushed {
    uint64_t key;
    uint8_t byte;
    bool operator==(const Pushed&) const = default;
};

class nRecordingStream : public kMX_Stream {
public:
    nRecordingStream() : kMX_Stream(nullptr, nullptr) {}
    bool PushVideoPayload(int32_t type, const uint8_t* begin, const uint8_t* end,
                          int64_t stamp) override {
        return Record(1, type, begin, end, stamp);
    }
    bool PushAudioPayload(int32_t type, const uint8_t* begin, const uint8_t* end,
                          int64_t stamp) override {
        return Record(0, type, begin, end, stamp);
    }

    std::vector<Pushed> pushed;
    // Bounds of the chunk being parsed: every payload lies inside it.
    const uint8_t* chunk_begin = nullptr;
    const uint8_t* chunk_end = nullptr;

private:
    bool Record(uint64_t side, int32_t type, const uint8_t* begin, const uint8_t* end,
                int64_t stamp) {
        if (begin >= end || begin < chunk_begin || end > chunk_end) __builtin_trap();
        if ((type != 2 && type != 3) || stamp < 0 || stamp > int64_t{UINT32_MAX} / 9)
            __builtin_trap();
        const uint64_t key = side << 40 | uint64_t(type) << 32 | uint64_t(stamp);
        for (const uint8_t* p = begin; p < end; ++p) pushed.push_back({key, *p});
        return true;
    }
};

struct Result {
    std::vector<Pushed> pushed;
    bool ended = false;
    uint32_t video_stamp = 0;
    uint32_t audio_stamp = 0;
};

// Chunk sizes when the input gives none: single bytes, sizes around the
// carry buffer's and the demuxer's own chunk.
constexpr uint8_t kDefaultSizes[] = {1, 7, 0xFF, 2, 0xFE, 0, 3, 13, 0x81, 64};

Result ParseInChunks(const uint8_t* data, size_t size, const uint8_t* sizes, size_t count,
                     bool whole) {
    nRecordingStream stream;
    kMX_PSDemuxer demuxer(nullptr);
    demuxer.SetWantedStreams(kMX_Demuxer::kWantAudio | kMX_Demuxer::kWantVideo);
    Result result;
    size_t at = 0;
    for (size_t i = 0; at < size && !result.ended; ++i) {
        // 1 to 4096 bytes: a size byte of 0 stands for a whole read.
        const uint8_t s = sizes[i % count];
        size_t length = whole ? size : s == 0 ? 4096 : s <= 0xF0 ? s : 256 + 8 * (s - 0xF0);
        if (length > size - at) length = size - at;
        // Each chunk in its own block, so that a read past it is caught.
        std::vector<uint8_t> chunk(data + at, data + at + length);
        stream.chunk_begin = chunk.data();
        stream.chunk_end = chunk.data() + chunk.size();
        result.ended = demuxer.Parse(&stream, chunk.data(), static_cast<int32_t>(length), true);
        at += length;
    }
    result.pushed = std::move(stream.pushed);
    result.video_stamp = demuxer.GetVideoStamp();
    result.audio_stamp = demuxer.GetAudioStamp();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    uint8_t sizes[16];
    const uint8_t* chunk_sizes = kDefaultSizes;
    size_t count = sizeof kDefaultSizes;
    if (fuzzoptions::Take(data, size, sizes, sizeof sizes)) {
        chunk_sizes = sizes;
        count = sizeof sizes;
    }
    if (size > (size_t{1} << 20)) return 0;
    const Result whole = ParseInChunks(data, size, chunk_sizes, count, true);
    const Result cut = ParseInChunks(data, size, chunk_sizes, count, false);
    if (whole.pushed.size() > size || !(whole.pushed == cut.pushed) || whole.ended != cut.ended ||
        whole.video_stamp != cut.video_stamp || whole.audio_stamp != cut.audio_stamp)
        __builtin_trap();
    return 0;
}
