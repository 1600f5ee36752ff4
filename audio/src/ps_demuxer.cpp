/*
 * Splits an MPEG program stream, read in fixed chunks, into the payloads of one video and one
 * audio stream id and hands them on with their time stamps. DemuxStep and Seek both feed chunks to
 * Parse, which differs between them only in whether payload is pushed. Headers and payloads may be
 * cut anywhere by a chunk's end: a cut header is gathered in m_carry and parsed again from its
 * start code, while a cut payload is passed on in parts, with m_state and m_remaining telling the
 * next Parse what is still owed.
 */
#include "ps_demuxer.h"

#include "demuxers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kPackCode = 0xBA;
// An MPEG-1 packet header holds at most 16 stuffing bytes; a few more are
// tolerated before the byte after them is taken as the flags.
constexpr int32_t kLongestStuffedHeader = 23;

// A 33-bit stamp from its five marker-separated bytes, of which the low 32
// bits are kept: unsigned throughout, so the top bits simply fall off.
uint32_t ReadStamp(const uint8_t* b) {
    // The marker and prefix bits are shifted out. Bytes 21 00 05 BF 21 (hex) give 65536 + 24448 +
    // 16 = 90000, one second at 90 kHz; the prefix in the first byte lands above bit 31 and is
    // lost.
    return (uint32_t{b[0]} >> 1) << 30 | uint32_t{b[1]} << 22 | (uint32_t{b[2]} >> 1) << 15 |
           uint32_t{b[3]} << 7 | uint32_t{b[4]} >> 1;
}

int32_t ReadLength(const uint8_t* b) { return b[0] << 8 | b[1]; }

} // namespace

bool kMX_PSDemuxer::Probe(kMX_Stream* stream) {
    uint8_t code[4];
    // The four bytes stay consumed; Open rewinds the file before demuxing.
    return m_file->Read(code, 4) == 4 && code[0] == 0 && code[1] == 0 && code[2] == 1 &&
           code[3] == kPackCode;
}

bool kMX_PSDemuxer::Open(kMX_Stream* stream, bool scan) {
    if (!kMX_Demuxer::Open(stream, scan)) return false;
    // A buffer left from an earlier Open is used again; Close frees it and sets null, so closing
    // twice does no harm.
    if (!m_read_buffer) m_read_buffer = new (std::nothrow) uint8_t[kChunkSize];
    if (!m_read_buffer) return false;
    m_end = false;
    ResetParser();
    m_file->Rewind();
    return true;
}

void kMX_PSDemuxer::Close() {
    delete[] m_read_buffer;
    m_read_buffer = nullptr;
}

void kMX_PSDemuxer::Rewind() {
    kMX_Demuxer::Rewind();
    ResetParser();
}

// Has to accompany any jump in the file: a carried header or an owed payload count would otherwise
// be applied to unrelated bytes.
void kMX_PSDemuxer::ResetParser() {
    m_state = kStateSkip;
    m_remaining = 0;
    m_in_carry = false;
    m_carried = 0;
    m_video_stamp = m_audio_stamp = 0;
}

bool kMX_PSDemuxer::DemuxStep(kMX_Stream* stream) {
    // Without a buffer the end is reported, so a loop stepping until true stops.
    if (!m_read_buffer) return true;
    const int32_t got = std::max(m_file->Read(m_read_buffer, kChunkSize), 0);
    // A failed read counts as no bytes, and any short read is the end. A file that fills its last
    // chunk exactly takes one more step, which reads nothing.
    if (Parse(stream, m_read_buffer, got, true) || got < kChunkSize) m_end = true;
    return m_end;
}

// Looks forward only, from where the file stands, and drops the payload on the way. It stops after
// the whole chunk in which a wanted stream's latest stamp passes the target, so what follows
// starts at the next chunk; 10000 ms is a target of 900000 ticks.
bool kMX_PSDemuxer::Seek(kMX_Stream* stream, int32_t milliseconds) {
    if (!m_read_buffer) return false;
    // 90 kHz ticks in 64 bits: a 32-bit product passes its range after
    // about six and a half hours. A time before the start is the start.
    const int64_t target = int64_t{std::max(milliseconds, 0)} * 90;
    const bool audio = m_wanted & kWantAudio;
    const bool video = m_wanted & kWantVideo;
    for (;;) {
        const int32_t got = std::max(m_file->Read(m_read_buffer, kChunkSize), 0);
        const bool ended = Parse(stream, m_read_buffer, got, false);
        if ((audio && m_audio_stamp > target) || (video && m_video_stamp > target)) return true;
        if (ended || got < kChunkSize) return false;
    }
}

// Makes n header bytes available in one piece. On false the chunk is used up and the state is
// kStateHeader, so callers must return at once and may not have skipped any part of that header.
// It takes no more than n bytes into the carry, which leaves the carry empty once the full header
// is skipped, and payload can be read from the chunk. The longest request is 9 + 255 = 264 bytes,
// which m_carry must hold.
bool kMX_PSDemuxer::Ensure(int32_t n) {
    if (m_in_carry) {
        if (m_carried >= n) return true;
        const int32_t take = std::min(n - m_carried, Rest());
        if (take > 0) std::memcpy(m_carry + m_carried, m_position, static_cast<size_t>(take));
        m_position += take;
        m_carried += take;
        if (m_carried >= n) return true;
    } else {
        const int32_t rest = Rest();
        if (rest >= n) return true;
        if (rest > 0) std::memcpy(m_carry, m_position, static_cast<size_t>(rest));
        m_position = m_chunk_end;
        m_carried = rest;
        m_in_carry = true;
    }
    m_state = kStateHeader;
    return false;
}

// Needs an Ensure of at least n before it; otherwise the count of bytes to move would go negative.
void kMX_PSDemuxer::SkipHeader(int32_t n) {
    if (!m_in_carry) {
        m_position += n;
        return;
    }
    // Bytes carried past the header are the start of what follows it.
    std::memmove(m_carry, m_carry + n, static_cast<size_t>(m_carried - n));
    m_carried -= n;
    if (m_carried == 0) m_in_carry = false;
}

void kMX_PSDemuxer::Push(kMX_Stream* stream, bool push, bool video, const uint8_t* begin,
                         int32_t count) {
    // Stamps go out divided by nine, in tenths of a millisecond: 90000 becomes 10000. A packet
    // without a stamp goes out under the last one of its stream.
    if (!push || !stream || count <= 0) return;
    if (video) {
        if (m_wanted & kWantVideo)
            stream->PushVideoPayload(m_payload_type, begin, begin + count, m_video_stamp / 9);
    } else if (m_wanted & kWantAudio) {
        stream->PushAudioPayload(m_payload_type, begin, begin + count, m_audio_stamp / 9);
    }
}

bool kMX_PSDemuxer::ParsePacket(kMX_Stream* stream, bool push, bool video) {
    if (!Ensure(7)) return false;
    int32_t length = 7;
    const uint8_t* stamp = nullptr;
    if ((Header()[6] & 0xC0) == 0x80) {
        m_payload_type = kPayloadMpeg2;
        if (!Ensure(9)) return false;
        length = 9 + Header()[8];
        if (!Ensure(length)) return false;
        // A stamp is taken only where the header's declared length covers
        // it: the bytes after the header are payload, not stamp.
        const uint8_t* h = Header();
        if (h[7] & 0x80) {
            // With both stamps present the second, the decoding time, is used; it lies five bytes
            // after the first.
            const int32_t at = (h[7] & 0x40) ? 14 : 9;
            if (at + 5 <= length) stamp = h + at;
        }
    } else {
        m_payload_type = kPayloadMpeg1;
        // The byte looked at is the last one ensured, so each step over stuffing needs one more.
        while (Header()[length - 1] == 0xFF && length <= kLongestStuffedHeader) {
            ++length;
            if (!Ensure(length)) return false;
        }
        if ((Header()[length - 1] & 0xC0) == 0x40) {
            length += 2;
            if (!Ensure(length)) return false;
        }
        const int32_t flags_at = length - 1;
        const uint8_t flags = Header()[flags_at];
        // The flags byte is itself the first byte of a stamp, so one stamp adds 4 bytes and two
        // add 9. Without stuffing or buffer size, flags of 0x21 give a header of 11 bytes and 0x31
        // one of 16, with the second stamp at offset 11.
        const int32_t extra = (flags >> 4) == 2 ? 4 : (flags >> 4) == 3 ? 9 : 0;
        length += extra;
        if (!Ensure(length)) return false;
        if ((flags & 0xE0) == 0x20) stamp = Header() + flags_at + ((flags >> 4) == 3 ? 5 : 0);
    }
    // The stamp and the packet length must be read before SkipHeader, which shifts the carried
    // bytes they point into.
    if (stamp) (video ? m_video_stamp : m_audio_stamp) = ReadStamp(stamp);
    // The length field counts from the byte after itself, at offset 6: a length of 100 with a
    // 14-byte header leaves 92 bytes of payload. Zero or less pushes nothing, and parsing goes on
    // after the header.
    const int32_t payload = ReadLength(Header() + 4) + 6 - length;
    SkipHeader(length);
    const int32_t rest = Rest();
    if (payload > rest) {
        Push(stream, push, video, m_position, rest);
        m_position = m_chunk_end;
        m_state = video ? kStateVideoRest : kStateAudioRest;
        m_remaining = payload - rest;
        return false;
    }
    if (payload > 0) {
        Push(stream, push, video, m_position, payload);
        m_position += payload;
    }
    return true;
}

bool kMX_PSDemuxer::Parse(kMX_Stream* stream, const uint8_t* chunk, int32_t size, bool push) {
    if (!chunk || size <= 0) return false;
    m_position = chunk;
    m_chunk_end = chunk + size;
    switch (m_state) {
    case kStateSkip:
    case kStateAudioRest:
    case kStateVideoRest: {
        // Settles what the last chunk left owing before any start code is looked for; payload
        // bytes can look like one. In kStateHeader nothing is owed, and the carried bytes are
        // taken up by Ensure below.
        const int32_t part = std::min(m_remaining, Rest());
        if (m_state != kStateSkip) Push(stream, push, m_state == kStateVideoRest, m_position, part);
        m_position += part;
        m_remaining -= part;
        if (m_remaining > 0) return false;
        break;
    }
    default: break;
    }
    m_state = kStateSkip;
    for (;;) {
        if (!Ensure(4)) return false;
        const uint8_t* h = Header();
        if (h[0] != 0 || h[1] != 0 || h[2] != 1) {
            // Moves on by a single byte, as a start code may begin at the very next one.
            SkipHeader(1);
            continue;
        }
        const int32_t code = h[3];
        if (code == kEndCode) {
            SkipHeader(4);
            return true;
        }
        if (code == kPackCode) {
            if (!Ensure(5)) return false;
            if ((Header()[4] & 0xC0) == 0x40) {
                if (!Ensure(14)) return false;
                // The low three bits count the stuffing bytes: a value of 0xFB there makes the
                // header 14 + 3 = 17 bytes long.
                const int32_t length = 14 + (Header()[13] & 7);
                if (!Ensure(length)) return false;
                SkipHeader(length);
            } else if ((Header()[4] >> 4) == 2) {
                if (!Ensure(12)) return false;
                SkipHeader(12);
            } else {
                std::fputs("PS demuxer: Weird packet header.\n", stderr);
                SkipHeader(5);
            }
        } else if (code == kVideoId || code == kAudioId) {
            if (!ParsePacket(stream, push, code == kVideoId)) return false;
        } else if (code < kEndCode) {
            // These codes have no length field, so only the code itself is passed over and the
            // search goes on behind it.
            SkipHeader(4);
        } else {
            if (!Ensure(6)) return false;
            const int32_t length = ReadLength(Header() + 4);
            SkipHeader(6);
            const int32_t rest = Rest();
            if (length > rest) {
                m_position = m_chunk_end;
                m_state = kStateSkip;
                // The skipped block can be up to 65535 bytes long and so may reach over several
                // chunks.
                m_remaining = length - rest;
                return false;
            }
            m_position += length;
        }
    }
}

kMX_Demuxer* NewProgramStreamDemuxer(nIOFile* file) { return new (std::nothrow) kMX_PSDemuxer(file); }
