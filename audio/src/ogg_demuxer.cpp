// The Ogg Vorbis demuxer: the file's pages, each checked against its
// checksum, go to the push-data decoder, which takes the packets from them
// itself; every decoded frame leaves as interleaved 16-bit stereo.
#include "demuxers.h"
#include "foundation/log.h"
#include "ogg_pages.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The input buffer starts large enough for any Ogg page (at most 65307
// bytes) and grows for packets that span pages, up to a cap that bounds
// what a hostile file can make us hold.
constexpr int32_t kInitialInput = 64 * 1024;
constexpr int32_t kMaxInput = 1024 * 1024;
// A seek reads this much after a midpoint: enough to hold the rest of one
// page, a whole page with its position and the packets that follow it.
constexpr int32_t kSeekWindow = 256 * 1024;
// A seek decodes forward from a place at most this many samples before the
// target.
constexpr int64_t kSeekSlack = 24000;
// Targets this close to the start are decoded to from the start.
constexpr int64_t kNearStart = 2 * kSeekSlack;
constexpr int32_t kMaxRate = 1000000;
// The decoder library sizes its tables from the setup header before it reads
// them, so a few hostile bytes can ask for gigabytes. It allocates from an
// arena of ours instead: real files need well under 1 MiB (setup and decode
// scratch together); the arena doubles for the rare larger one up to a cap.
constexpr int32_t kInitialArena = 512 * 1024;
constexpr int32_t kMaxArena = 16 * 1024 * 1024;

// Where each channel of a stream of up to eight channels goes when mixed
// down to stereo. Up to six, the decoder library's own placement, so that
// our samples equal the ones it gives for two channels; seven and eight
// (the format's 6.1 and 7.1 orders: front left, centre, front right, side
// left, side right, the rear channels, the LFE) the same way, each rear
// channel to its side. Beyond eight the order is the file's own.
constexpr int kMaxPlacedChannels = 8;
constexpr uint8_t kLeft = 1;
constexpr uint8_t kRight = 2;
constexpr uint8_t kBoth = kLeft | kRight;
constexpr uint8_t kPlacement[kMaxPlacedChannels + 1][kMaxPlacedChannels] = {
    {0},
    {kBoth},
    {kLeft, kRight},
    {kLeft, kBoth, kRight},
    {kLeft, kRight, kLeft, kRight},
    {kLeft, kBoth, kRight, kLeft, kRight},
    {kLeft, kBoth, kRight, kLeft, kRight, kBoth},
    {kLeft, kBoth, kRight, kLeft, kRight, kBoth, kBoth},
    {kLeft, kBoth, kRight, kLeft, kRight, kLeft, kRight, kBoth},
};

// The library's float-to-16-bit rounding: adding a magic number leaves the
// rounded value in the low mantissa bits.
inline int16_t ToSample(float value) {
    const float shifted = value + (1.5f * (1 << (23 - 15)) + 0.5f / (1 << 15));
    uint32_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    // Wrapping arithmetic, as the library's own: values far out of range
    // (damaged streams decode to anything) clamp like any other.
    const uint32_t v = bits - ((uint32_t{150 - 15} << 23) + (uint32_t{1} << 22));
    if (v + 32768u > 65535u) return static_cast<int32_t>(v) < 0 ? -32768 : 32767;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

void ToStereo(float* const* channels, int channel_count, int offset, int count, int16_t* out) {
    if (channel_count == 2 || channel_count > kMaxPlacedChannels) {
        const float* left = channels[0] + offset;
        const float* right = channels[1] + offset;
        for (int i = 0; i < count; ++i) {
            out[2 * i] = ToSample(left[i]);
            out[2 * i + 1] = ToSample(right[i]);
        }
        return;
    }
    const uint8_t* placement = kPlacement[channel_count];
    for (int i = 0; i < count; ++i) {
        float left = 0.0f;
        float right = 0.0f;
        for (int c = 0; c < channel_count; ++c) {
            const float v = channels[c][offset + i];
            if (placement[c] & kLeft) left += v;
            if (placement[c] & kRight) right += v;
        }
        out[2 * i] = ToSample(left);
        out[2 * i + 1] = ToSample(right);
    }
}

uint32_t ReadU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

using oggpages::kPageHeader;

enum class HeaderCheck { kGood, kNeedMore, kBad };

// Walks the pages at the start of a stream to the end of its comment packet
// and checks that every length in that packet lies inside it: the decoder
// library allocates what those lengths say before it reads the bytes.
HeaderCheck CheckCommentHeader(const uint8_t* data, int32_t size) {
    std::vector<uint8_t> packet;
    int packet_index = 0;
    int32_t at = 0;
    while (packet_index < 2) {
        if (size - at < 27) return HeaderCheck::kNeedMore;
        const uint8_t* page = data + at;
        if (std::memcmp(page, "OggS", 4) != 0) return HeaderCheck::kBad;
        const int segments = page[26];
        if (size - at < 27 + segments) return HeaderCheck::kNeedMore;
        int32_t body = at + 27 + segments;
        for (int s = 0; s < segments; ++s) {
            const int lace = page[27 + s];
            if (size - body < lace) return HeaderCheck::kNeedMore;
            if (packet_index == 1) {
                if (packet.size() + lace > static_cast<size_t>(kMaxInput)) return HeaderCheck::kBad;
                packet.insert(packet.end(), data + body, data + body + lace);
            }
            body += lace;
            if (lace < 255 && ++packet_index == 2) break;
        }
        at = body;
    }
    // Type 3, "vorbis", the vendor string, the count, then the comments.
    size_t pos = 7;
    if (packet.size() < pos + 4) return HeaderCheck::kBad;
    const uint32_t vendor = ReadU32(&packet[pos]);
    pos += 4;
    if (vendor > packet.size() - pos) return HeaderCheck::kBad;
    pos += vendor;
    if (packet.size() - pos < 4) return HeaderCheck::kBad;
    const uint32_t count = ReadU32(&packet[pos]);
    pos += 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (packet.size() - pos < 4) return HeaderCheck::kBad;
        const uint32_t length = ReadU32(&packet[pos]);
        pos += 4;
        if (length > packet.size() - pos) return HeaderCheck::kBad;
        pos += length;
    }
    return HeaderCheck::kGood;
}

class kMX_OVDemuxer : public kMX_Demuxer {
public:
    explicit kMX_OVDemuxer(nIOFile* file) : kMX_Demuxer(file) {}
    ~kMX_OVDemuxer() override { Close(); }

    bool Seek(kMX_Stream* stream, int32_t milliseconds) override;
    const char* GetName() const override { return "OGG Vorbis stream demuxer"; }
    bool Probe(kMX_Stream* stream) override;
    bool DemuxStep(kMX_Stream* stream) override;
    bool Open(kMX_Stream* stream, bool scan) override;
    void Close() override;

private:
    enum class Decoded { kFrame, kNeedMore, kEnd };

    // Reads behind the bytes held until the buffer is full or the file ends,
    // then readies the pages read; false when the file gave nothing.
    bool TopUp();
    // Checks the pages read behind those checked and hands the decoder the
    // ones whose packets are whole. A page failing its checksum, and bytes
    // that are no page, are dropped: the decoder takes what reaches it as
    // sound. The packet they cut is dropped with them, so that what the
    // decoder gets is a stream of whole packets (see KeepPage). A page not
    // yet all read waits; at the file's end everything goes.
    void ReadyPages();
    // Mends a page that checked out, copied to m_checked, for the pages kept
    // before it: a packet it continues that was dropped goes from its head,
    // and so do its empty packets. Moves the checked and readied ends.
    void KeepPage(int32_t size);
    // The packet open at the end of the pages kept is lost: they go without
    // it, and the next page starts afresh.
    void LoseOpenPacket();
    bool Grow(int32_t capacity);
    // Replaces the decoder's arena by a larger one; only while no decoder
    // is open on it.
    bool GrowArena(int32_t size);
    void Consume(int32_t count) { m_begin += count; }
    void Empty() {
        m_begin = m_ready = m_checked = m_end_pos = 0;
        m_synced = false;
        m_packet_open = false;
        m_file_ended = false;
    }
    // Bytes the decoder may have.
    int32_t Held() const { return m_ready - m_begin; }
    // Bytes in the buffer, readied or not.
    int32_t Stored() const { return m_end_pos - m_begin; }
    // Decodes one frame from the bytes held. kNeedMore when the decoder
    // needs more bytes than are held (samples then 0), kEnd on a decoding
    // error.
    Decoded DecodeFrame(float*** channels, int* samples);
    // One frame from the file, reading and growing as needed; kEnd at the
    // file's end or an error.
    Decoded NextFrame(float*** channels, int* samples);
    // Decodes the frames in the bytes held until one has samples and a
    // known position after it; -1 when none does.
    int64_t FirstPositionHeld();
    // Fills the buffer from offset, the decoder resynchronising there.
    bool ReadWindowAt(int32_t offset);
    // Opens the decoder on the headers at the start of the file, reading on
    // (to the cap) while they run past what is held.
    bool OpenDecoder();
    // Converts and holds back samples from offset of a decoded frame.
    void Keep(float** channels, int offset, int samples);
    void Restart();
    void End() { m_end = true; }

    uint8_t* m_input = nullptr;
    int32_t m_capacity = 0;
    // The buffer holds [m_begin, m_end_pos); the decoder has [m_begin,
    // m_ready); [m_ready, m_checked) are pages that checked out, held back
    // while a packet begun on them goes on past m_checked; the rest waits
    // to be checked.
    int32_t m_begin = 0;
    int32_t m_ready = 0;
    int32_t m_checked = 0;
    int32_t m_end_pos = 0;
    // m_checked is where a page should start: the one after a page that
    // checked out.
    bool m_synced = false;
    // The pages kept end inside a packet.
    bool m_packet_open = false;
    // A page that failed its checksum was reported.
    bool m_damage_told = false;
    // A read gave nothing: what is held is all there is.
    bool m_file_ended = false;
    int16_t* m_output = nullptr;
    // Bytes of the output buffer.
    int32_t m_chunk_size = 0;
    // Stereo sample frames at the output buffer's start that still wait to
    // be written.
    int32_t m_kept = 0;
    int32_t m_rate = 0;
    int32_t m_channels = 0;
    int32_t m_max_frame = 0;
    stb_vorbis* m_decoder = nullptr;
    // Where the decoder allocates everything; lives as long as it.
    std::unique_ptr<char[]> m_arena;
    int32_t m_arena_size = 0;
};

bool kMX_OVDemuxer::Grow(int32_t capacity) {
    if (capacity <= m_capacity) return true;
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(m_input, capacity));
    if (!grown) return false;
    m_input = grown;
    m_capacity = capacity;
    return true;
}

bool kMX_OVDemuxer::GrowArena(int32_t size) {
    if (size <= m_arena_size) return true;
    m_arena.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
    m_arena_size = m_arena ? size : 0;
    return m_arena != nullptr;
}

bool kMX_OVDemuxer::TopUp() {
    if (m_begin > 0) {
        std::memmove(m_input, m_input + m_begin, Stored());
        m_end_pos -= m_begin;
        m_ready -= m_begin;
        m_checked -= m_begin;
        m_begin = 0;
    }
    bool got_any = false;
    while (m_end_pos < m_capacity && !m_file_ended) {
        const int32_t got = m_file->Read(m_input + m_end_pos, m_capacity - m_end_pos);
        if (got <= 0) {
            m_file_ended = true;
            break;
        }
        m_end_pos += got;
        got_any = true;
    }
    ReadyPages();
    return got_any;
}

void kMX_OVDemuxer::ReadyPages() {
    // Pages are checked at read and kept at m_checked; what is dropped
    // between them closes up once, at the end.
    int32_t read = m_checked;
    while (read < m_end_pos) {
        const uint8_t* at = m_input + read;
        const int32_t size = oggpages::PageSize(at, m_end_pos - read);
        if (size == 0) break;
        if (size > 0 && oggpages::PageCrc(at, size) == oggpages::StoredCrc(at)) {
            // A page that does not go on with the packet left open ends it
            // there.
            if (m_packet_open && !(at[5] & oggpages::kContinued)) LoseOpenPacket();
            if (read != m_checked) std::memmove(m_input + m_checked, at, static_cast<size_t>(size));
            read += size;
            KeepPage(size);
            m_synced = true;
            continue;
        }
        if (size > 0 && m_synced && !m_damage_told) {
            *g_log << "[*] "
                   << "OGG Vorbis page failing its checksum skipped, with any more in this stream.\n";
            m_damage_told = true;
        }
        m_synced = false;
        LoseOpenPacket();
        // On to the next capture pattern; one may begin in the last three
        // bytes.
        const uint8_t* next = oggpages::FindCapture(at + 1, m_input + m_end_pos);
        if (next) {
            read = static_cast<int32_t>(next - m_input);
            continue;
        }
        read = m_file_ended ? m_end_pos : std::max(read + 1, m_end_pos - 3);
        break;
    }
    if (read > m_checked) {
        std::memmove(m_input + m_checked, m_input + read, static_cast<size_t>(m_end_pos - read));
        m_end_pos -= read - m_checked;
    }
    if (m_file_ended) m_ready = m_checked = m_end_pos;
}

void kMX_OVDemuxer::KeepPage(int32_t size) {
    uint8_t* page = m_input + m_checked;
    const int segments = page[26];
    const uint8_t* lacing = page + kPageHeader;
    bool keep[oggpages::kMaxSegments];
    // The head of a packet whose start was dropped, up to its last segment,
    // goes; so do the packets of no bytes: the decoder library takes one for
    // a frame of silence, which shifts or ends what follows.
    const bool continued = (page[5] & oggpages::kContinued) != 0;
    bool lost_head = continued && !m_packet_open;
    bool in_packet = continued && m_packet_open;
    for (int s = 0; s < segments; ++s) {
        const uint8_t value = lacing[s];
        if (lost_head) {
            keep[s] = false;
            lost_head = value == 255;
            continue;
        }
        keep[s] = in_packet || value != 0;
        in_packet = value == 255;
    }
    if (continued && !m_packet_open) page[5] &= static_cast<uint8_t>(~oggpages::kContinued);
    // A continued page whose head goes loses at least that segment: the
    // checksum is set anew with the flag.
    const int32_t kept = oggpages::KeepSegments(page, size, keep);
    if (kept == 0) return;
    // The page is handed on once the packet left open at its end is whole;
    // until then it waits from the page on which that packet begins.
    const int kept_segments = page[26];
    bool closes = false;
    for (int s = 0; s < kept_segments; ++s) closes = closes || lacing[s] < 255;
    const int32_t start = m_checked;
    m_checked += kept;
    m_packet_open = lacing[kept_segments - 1] == 255;
    if (!m_packet_open) m_ready = m_checked;
    else if (closes) m_ready = start;
}

void kMX_OVDemuxer::LoseOpenPacket() {
    if (m_ready < m_checked) {
        // The held pages are the one on which the open packet begins, then
        // pages of nothing but that packet: the first goes without it, the
        // others go.
        uint8_t* page = m_input + m_ready;
        const int segments = page[26];
        const uint8_t* lacing = page + kPageHeader;
        bool keep[oggpages::kMaxSegments];
        int last_end = -1;
        for (int s = 0; s < segments; ++s)
            if (lacing[s] < 255) last_end = s;
        for (int s = 0; s < segments; ++s) keep[s] = s <= last_end;
        const int32_t size = oggpages::PageSize(page, m_checked - m_ready);
        m_checked = m_ready + (size > 0 ? oggpages::KeepSegments(page, size, keep) : 0);
        m_ready = m_checked;
    }
    m_packet_open = false;
}

bool kMX_OVDemuxer::OpenDecoder() {
    if (m_decoder) stb_vorbis_close(m_decoder);
    m_decoder = nullptr;
    if (!Grow(kInitialInput) || !GrowArena(kInitialArena)) return false;
    Empty();
    TopUp();
    for (;;) {
        const HeaderCheck check = CheckCommentHeader(m_input + m_begin, Held());
        if (check == HeaderCheck::kBad) return false;
        if (check == HeaderCheck::kGood) {
            int used = 0;
            int error = 0;
            const stb_vorbis_alloc arena{m_arena.get(), m_arena_size};
            m_decoder = stb_vorbis_open_pushdata(m_input + m_begin, Held(), &used, &error, &arena);
            if (m_decoder) {
                // Decoding takes its scratch from the same arena and does
                // not check that it got it: the set-up must leave it room.
                const stb_vorbis_info info = stb_vorbis_get_info(m_decoder);
                if (int64_t{info.setup_memory_required} + info.temp_memory_required <=
                    m_arena_size) {
                    Consume(used);
                    return true;
                }
                stb_vorbis_close(m_decoder);
                m_decoder = nullptr;
                error = VORBIS_outofmem;
            }
            if (error == VORBIS_outofmem) {
                if (m_arena_size >= kMaxArena || !GrowArena(m_arena_size * 2)) return false;
                continue;
            }
            if (error != VORBIS_need_more_data) return false;
        }
        if (m_file_ended) return false;
        if (Stored() == m_capacity && (m_capacity >= kMaxInput || !Grow(m_capacity * 2))) return false;
        TopUp();
    }
}

bool kMX_OVDemuxer::Probe(kMX_Stream* stream) {
    if (!OpenDecoder()) return false;
    const stb_vorbis_info info = stb_vorbis_get_info(m_decoder);
    if (info.sample_rate > static_cast<unsigned>(kMaxRate)) {
        *g_log << "[!] "
               << "OGG Vorbis stream rate " << info.sample_rate << "hz refused.\n";
        Close();
        return false;
    }
    m_rate = static_cast<int32_t>(info.sample_rate);
    m_channels = info.channels;
    m_max_frame = info.max_frame_size;
    kMX_AudioFormat format;
    format.rate = m_rate;
    format.bits = 16;
    format.stereo = m_channels == 2;
    stream->SetAudioFormat(format);
    m_kept = 0;
    return true;
}

bool kMX_OVDemuxer::Open(kMX_Stream* stream, bool scan) {
    if (!m_decoder) return false;
    *g_log << "[H] "
           << "OGG Vorbis audio stream " << m_rate << "hz 16bit " << m_channels
           << " channel(s).\n";
    *g_log << "[H] "
           << "    Max frame size = " << m_max_frame << "\n";
    // A frame holds at most a long block of samples (twice the max frame:
    // the last frame of a stream runs that long), written as stereo
    // whatever the channel count.
    m_chunk_size = 2 * m_max_frame * 4;
    std::free(m_output);
    m_output = static_cast<int16_t*>(std::malloc(m_chunk_size));
    if (!m_output) {
        *g_log << "[!] "
               << "Failed to allocate output frame buffer.\n";
        return false;
    }
    return true;
}

void kMX_OVDemuxer::Close() {
    if (m_decoder) stb_vorbis_close(m_decoder);
    m_decoder = nullptr;
    m_arena.reset();
    m_arena_size = 0;
    std::free(m_input);
    m_input = nullptr;
    m_capacity = 0;
    Empty();
    std::free(m_output);
    m_output = nullptr;
    m_kept = 0;
}

kMX_OVDemuxer::Decoded kMX_OVDemuxer::DecodeFrame(float*** channels, int* samples) {
    *samples = 0;
    int channel_count = 0;
    const int used = stb_vorbis_decode_frame_pushdata(m_decoder, m_input + m_begin, Held(),
                                                      &channel_count, channels, samples);
    const int error = stb_vorbis_get_error(m_decoder);
    if (error != 0 && error != VORBIS_need_more_data) {
        *g_log << "[!] "
               << "OGG Vorbis decoding error " << error << ": the stream ends.\n";
        *samples = 0;
        return Decoded::kEnd;
    }
    if (used <= 0) {
        *samples = 0;
        return Decoded::kNeedMore;
    }
    Consume(used > Held() ? Held() : used);
    if (*samples < 0) *samples = 0;
    return Decoded::kFrame;
}

kMX_OVDemuxer::Decoded kMX_OVDemuxer::NextFrame(float*** channels, int* samples) {
    // Reading only when the buffer runs low keeps the per-frame cost to the
    // decoding itself.
    if (Held() < m_capacity / 2) TopUp();
    for (;;) {
        if (Held() > 0) {
            const Decoded decoded = DecodeFrame(channels, samples);
            if (decoded != Decoded::kNeedMore) return decoded;
        }
        // Nothing readied, or the packet runs on past what is: the rest of
        // a page, or the pages that make a held packet whole, may still be
        // to read.
        if (m_file_ended) return Decoded::kEnd;
        if (Stored() == m_capacity) {
            if (m_capacity >= kMaxInput || !Grow(m_capacity * 2)) {
                *g_log << "[!] "
                       << "OGG Vorbis packet larger than " << kMaxInput / 1024
                       << " KiB: the stream ends.\n";
                return Decoded::kEnd;
            }
        }
        TopUp();
    }
}

void kMX_OVDemuxer::Keep(float** channels, int offset, int samples) {
    const int room = m_chunk_size / 4;
    if (samples > room) samples = room;
    if (samples <= 0) {
        m_kept = 0;
        return;
    }
    ToStereo(channels, m_channels, offset, samples, m_output);
    m_kept = samples;
}

bool kMX_OVDemuxer::DemuxStep(kMX_Stream* stream) {
    if (m_end || !m_decoder || !m_output) return true;
    if (m_kept == 0) {
        float** channels = nullptr;
        int samples = 0;
        const Decoded decoded = NextFrame(&channels, &samples);
        if (decoded == Decoded::kEnd) {
            End();
            return true;
        }
        Keep(channels, 0, samples);
    }
    if (m_kept > 0) {
        if (kMX_AudioOutput* output = stream->GetAudioOutput())
            output->Write(m_output, static_cast<uint32_t>(m_kept) * 4, 0);
        m_kept = 0;
    }
    return false;
}

void kMX_OVDemuxer::Restart() {
    // A decoder opened afresh starts exactly as the first time, trimming the
    // stream's first samples as it did then.
    m_file->Rewind();
    m_kept = 0;
    m_end = !OpenDecoder();
}

bool kMX_OVDemuxer::ReadWindowAt(int32_t offset) {
    if (!m_file->Seek(offset, kSeekSet)) return false;
    Empty();
    stb_vorbis_flush_pushdata(m_decoder);
    return TopUp();
}

int64_t kMX_OVDemuxer::FirstPositionHeld() {
    for (;;) {
        float** channels = nullptr;
        int samples = 0;
        if (Held() <= 0 || DecodeFrame(&channels, &samples) != Decoded::kFrame) return -1;
        const int position = stb_vorbis_get_sample_offset(m_decoder);
        if (samples > 0 && position >= 0) return position;
    }
}

bool kMX_OVDemuxer::Seek(kMX_Stream* stream, int32_t milliseconds) {
    if (!m_decoder || !m_output) return false;
    const int64_t target = static_cast<int64_t>(milliseconds) * m_rate / 1000;
    if (target < 1024) {
        Restart();
        return true;
    }
    m_end = false;
    m_kept = 0;
    if (!Grow(kSeekWindow)) return false;
    // Bisection over byte offsets for a place shortly before the target. It
    // ends when the interval cannot be halved: a target past the last
    // position, or midpoints after which no position can be read, then
    // leave the search at its lower end.
    int64_t lo = 0;
    int64_t lo_position = 0;
    int64_t hi = target < kNearStart ? 0 : m_file->GetSize();
    bool found = false;
    while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        if (!ReadWindowAt(static_cast<int32_t>(mid))) {
            hi = mid;
            continue;
        }
        const int64_t position = FirstPositionHeld();
        if (position < 0 || position > target) {
            hi = mid;
        } else if (position <= target - kSeekSlack) {
            lo = mid;
            lo_position = position;
        } else {
            found = true;
            break;
        }
    }
    // A decoder that picks the stream up at its header pages counts its
    // first samples differently from one that starts with the stream; near
    // the start, decode from the start.
    if (!found) {
        if (lo_position < kNearStart) {
            Restart();
            if (m_end) return true;
        } else {
            ReadWindowAt(static_cast<int32_t>(lo));
        }
    }
    // Forward, frame by frame, to the frame that holds the target; its
    // samples from the target on are the first to be written.
    for (;;) {
        const int before = stb_vorbis_get_sample_offset(m_decoder);
        float** channels = nullptr;
        int samples = 0;
        if (NextFrame(&channels, &samples) != Decoded::kFrame) {
            // The file ended before the target: the stream ends there.
            return true;
        }
        if (before < 0 || samples <= 0) continue;
        if (target < before) {
            // Passed while the position was unknown: go on from here.
            Keep(channels, 0, samples);
            return true;
        }
        if (target - before < samples) {
            const int skip = static_cast<int>(target - before);
            Keep(channels, skip, samples - skip);
            return true;
        }
    }
}

} // namespace

kMX_Demuxer* NewOggVorbisDemuxer(nIOFile* file) { return new (std::nothrow) kMX_OVDemuxer(file); }
