// Writes synthetic MPEG program streams and MPEG audio files byte by byte,
// for the demuxer tests, the texture tests and the fuzz seeds. Each packet
// written also records what a demuxer must push for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mpegwriter {

// One payload as pushed: the side, the payload type, the stamp handed on
// (1/10000 s) and the bytes.
struct Payload {
    bool video = false;
    int32_t type = 0;
    int64_t stamp = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Payload&) const = default;
};

constexpr uint8_t kVideoId = 0xE0;
constexpr uint8_t kAudioId = 0xC0;

// The five bytes of a 33-bit stamp behind a four-bit prefix, marker bits set.
inline void PutStamp(std::vector<uint8_t>& out, uint8_t prefix, uint64_t stamp) {
    out.push_back(static_cast<uint8_t>(prefix << 4 | ((stamp >> 30) & 7) << 1 | 1));
    out.push_back(static_cast<uint8_t>(stamp >> 22));
    out.push_back(static_cast<uint8_t>(((stamp >> 15) & 0x7F) << 1 | 1));
    out.push_back(static_cast<uint8_t>(stamp >> 7));
    out.push_back(static_cast<uint8_t>((stamp & 0x7F) << 1 | 1));
}

inline std::vector<uint8_t> Bytes(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    // Never three bytes that could read as a start code.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(0x10 + (seed + i * 7) % 0xE0);
    return bytes;
}

class Stream {
public:
    std::vector<uint8_t> bytes;
    std::vector<Payload> payloads;
    // The last stamp of each side, as the demuxer keeps it (low 32 bits).
    uint32_t video_stamp = 0;
    uint32_t audio_stamp = 0;

    Stream& Code(uint8_t code) {
        bytes.insert(bytes.end(), {0, 0, 1, code});
        return *this;
    }
    // An MPEG-2 pack header with stuffing bytes.
    Stream& Pack2(int stuffing = 0) {
        Code(0xBA);
        bytes.insert(bytes.end(), {0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3});
        bytes.push_back(static_cast<uint8_t>(0xF8 | stuffing));
        bytes.insert(bytes.end(), static_cast<size_t>(stuffing), 0xFF);
        return *this;
    }
    // An MPEG-1 pack header.
    Stream& Pack1() {
        Code(0xBA);
        bytes.insert(bytes.end(), {0x21, 0, 1, 0, 1, 0x80, 0x1B, 0x91});
        return *this;
    }
    // A packet of another id (padding 0xBE, system header 0xBB...) with
    // length bytes of body.
    Stream& Other(uint8_t code, size_t length) {
        Code(code);
        bytes.push_back(static_cast<uint8_t>(length >> 8));
        bytes.push_back(static_cast<uint8_t>(length));
        const std::vector<uint8_t> body = Bytes(length, 3);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    // An MPEG-2 PES packet; a stamp below 0 is absent. header_extra bytes of
    // padding follow the stamps inside the declared header length, and
    // declared (when not negative) replaces that length.
    Stream& Pes2(uint8_t id, const std::vector<uint8_t>& payload, int64_t pts = -1,
                 int64_t dts = -1, int header_extra = 0, int declared = -1) {
        std::vector<uint8_t> header = {0x81, 0};
        if (pts >= 0) header[1] |= 0x80;
        if (dts >= 0) header[1] |= 0x40;
        std::vector<uint8_t> fields;
        if (pts >= 0) PutStamp(fields, dts >= 0 ? 3 : 2, static_cast<uint64_t>(pts));
        if (dts >= 0) PutStamp(fields, 1, static_cast<uint64_t>(dts));
        fields.insert(fields.end(), static_cast<size_t>(header_extra), 0xFF);
        const int length = declared >= 0 ? declared : static_cast<int>(fields.size());
        header.push_back(static_cast<uint8_t>(length));
        // The bytes past the declared header are payload.
        const size_t cut = std::min(static_cast<size_t>(length), fields.size());
        header.insert(header.end(), fields.begin(), fields.begin() + static_cast<ptrdiff_t>(cut));
        std::vector<uint8_t> body(fields.begin() + static_cast<ptrdiff_t>(cut), fields.end());
        body.insert(body.end(), payload.begin(), payload.end());
        // A stamp the declared length does not cover is not taken.
        const int64_t stamp = dts >= 0 ? dts : pts;
        const bool taken = stamp >= 0 && length >= (dts >= 0 ? 10 : 5);
        return Packet(id, header, body, 3, taken ? stamp : -1);
    }
    // An MPEG-1 packet with stuffing, optional buffer fields and stamps.
    Stream& Pes1(uint8_t id, const std::vector<uint8_t>& payload, int64_t pts = -1,
                 int64_t dts = -1, int stuffing = 0, bool buffer_fields = false) {
        std::vector<uint8_t> header(static_cast<size_t>(stuffing), 0xFF);
        if (buffer_fields) header.insert(header.end(), {0x60, 0x20});
        if (pts >= 0) PutStamp(header, dts >= 0 ? 3 : 2, static_cast<uint64_t>(pts));
        if (dts >= 0) PutStamp(header, 1, static_cast<uint64_t>(dts));
        if (pts < 0) header.push_back(0x0F);
        const int64_t stamp = dts >= 0 ? dts : pts;
        return Packet(id, header, payload, 2, stamp);
    }
    Stream& End() { return Code(0xB9); }

private:
    // Writes a PES packet: start code, length, header bytes after the
    // length, payload; records the payload pushed with the side's stamp.
    Stream& Packet(uint8_t id, const std::vector<uint8_t>& header, const std::vector<uint8_t>& body,
                   int32_t type, int64_t stamp) {
        const size_t length = header.size() + body.size();
        Code(id);
        bytes.push_back(static_cast<uint8_t>(length >> 8));
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
        // Streams of other ids are not demuxed.
        if (id != kVideoId && id != kAudioId) return *this;
        const bool video = id == kVideoId;
        uint32_t& kept = video ? video_stamp : audio_stamp;
        if (stamp >= 0) kept = static_cast<uint32_t>(stamp);
        if (!body.empty()) payloads.push_back({video, type, kept / 9, body});
        return *this;
    }
};

// An MPEG audio file: an optional ID3v2 tag, then frame-sync bytes and
// filler up to size bytes in all.
inline std::vector<uint8_t> MpegAudio(size_t size, uint8_t second = 0xFB, size_t tag = 0) {
    std::vector<uint8_t> out;
    if (tag > 0) {
        out = {'I', 'D', '3', 4, 0, 0};
        for (int shift = 21; shift >= 0; shift -= 7)
            out.push_back(static_cast<uint8_t>((tag >> shift) & 0x7F));
        out.resize(10 + tag, 0);
    }
    out.push_back(0xFF);
    out.push_back(second);
    while (out.size() < size) out.push_back(static_cast<uint8_t>(out.size() * 13));
    out.resize(size);
    return out;
}

} // namespace mpegwriter
