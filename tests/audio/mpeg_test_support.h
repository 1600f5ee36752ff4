// What the MPEG demuxer tests share: a stream that records the payloads the
// demuxers push instead of dropping them, and memory files.
#pragma once

#include "../support/memory_file.h"
#include "../support/mpeg_writer.h"
#include "audio/stream.h"

#include <vector>

namespace mpegtest {

using mpegwriter::Payload;

class nPayloadStream : public kMX_Stream {
public:
    nPayloadStream(kMX_VideoOutput* video, kMX_AudioOutput* audio) : kMX_Stream(video, audio) {}

    bool PushVideoPayload(int32_t type, const uint8_t* begin, const uint8_t* end,
                          int64_t stamp) override {
        payloads.push_back({true, type, stamp, std::vector<uint8_t>(begin, end)});
        return true;
    }
    bool PushAudioPayload(int32_t type, const uint8_t* begin, const uint8_t* end,
                          int64_t stamp) override {
        payloads.push_back({false, type, stamp, std::vector<uint8_t>(begin, end)});
        return true;
    }

    std::vector<Payload> payloads;
};

// Pieces of one payload cut by chunk ends joined again: consecutive pushes
// of one side, type and stamp whose sizes add up to a written payload.
inline std::vector<Payload> Join(const std::vector<Payload>& pieces,
                                 const std::vector<Payload>& written) {
    std::vector<Payload> joined;
    size_t next = 0;
    for (const Payload& piece : pieces) {
        Payload* last = joined.empty() ? nullptr : &joined.back();
        const bool open = last && next > 0 && next - 1 < written.size() &&
                          last->bytes.size() < written[next - 1].bytes.size();
        if (open && last->video == piece.video && last->type == piece.type &&
            last->stamp == piece.stamp) {
            last->bytes.insert(last->bytes.end(), piece.bytes.begin(), piece.bytes.end());
        } else {
            joined.push_back(piece);
            ++next;
        }
    }
    return joined;
}

inline bool PutFile(const char* path, const std::vector<uint8_t>& bytes) {
    return PutMemoryFile(path, bytes.data(), bytes.size());
}

} // namespace mpegtest
