// The MPEG program-stream demuxer: a byte-level parser of packs and PES
// packets that resumes across chunk boundaries, keeping the latest stamp of
// one video and one audio stream and pushing their payloads to the stream.
#pragma once

#include "audio/stream.h"

#include <cstdint>

class kMX_PSDemuxer : public kMX_Demuxer {
public:
    // Bytes read from the file per step.
    static constexpr int32_t kChunkSize = 4096;
    // The longest header the parser ever holds at once: an MPEG-2 PES header
    // of 9 bytes and 255 more.
    static constexpr int32_t kCarrySize = 9 + 255;
    static constexpr int32_t kVideoId = 0xE0;
    static constexpr int32_t kAudioId = 0xC0;
    // Payload types pushed: MPEG-1 and MPEG-2 packets.
    static constexpr int32_t kPayloadMpeg1 = 2;
    static constexpr int32_t kPayloadMpeg2 = 3;

    explicit kMX_PSDemuxer(nIOFile* file) : kMX_Demuxer(file) {}
    ~kMX_PSDemuxer() override { Close(); }

    bool Seek(kMX_Stream* stream, int32_t milliseconds) override;
    const char* GetName() const override { return "MPEG-PS demuxer"; }
    bool Probe(kMX_Stream* stream) override;
    bool DemuxStep(kMX_Stream* stream) override;
    bool Open(kMX_Stream* stream, bool scan) override;
    void Close() override;
    // The parse starts afresh at the file's start: what it carried belongs
    // to the place it left.
    void Rewind() override;

    // Parses the next size bytes of the stream (any split of the stream
    // into chunks parses alike), pushing payloads to stream when push is
    // set; true when the program end code was met.
    bool Parse(kMX_Stream* stream, const uint8_t* chunk, int32_t size, bool push);
    // Forgets what was carried over and the stamps seen.
    void ResetParser();

    // The last stamps seen, 90 kHz, the low 32 bits of the 33-bit value.
    uint32_t GetVideoStamp() const { return m_video_stamp; }
    uint32_t GetAudioStamp() const { return m_audio_stamp; }

private:
    // What continues into the next chunk.
    enum State : int32_t {
        kStateHeader = 0,
        kStateAudioRest = 1,
        kStateVideoRest = 2,
        kStateSkip = 3,
    };

    int32_t Rest() const { return static_cast<int32_t>(m_chunk_end - m_position); }
    const uint8_t* Header() const { return m_in_carry ? m_carry : m_position; }
    // Makes n bytes available at the header; false (the bytes there kept for
    // the next chunk) when the chunk ends first.
    bool Ensure(int32_t n);
    void SkipHeader(int32_t n);
    // Handles a PES packet of the video or audio id at the header; false
    // when it continues into the next chunk.
    bool ParsePacket(kMX_Stream* stream, bool push, bool video);
    void Push(kMX_Stream* stream, bool push, bool video, const uint8_t* begin, int32_t count);

    uint32_t m_video_stamp = 0;
    uint32_t m_audio_stamp = 0;
    uint8_t* m_read_buffer = nullptr;
    const uint8_t* m_position = nullptr;
    const uint8_t* m_chunk_end = nullptr;
    int32_t m_state = kStateSkip;
    int32_t m_remaining = 0;
    int32_t m_payload_type = 0;
    // A header cut by a chunk end: its bytes so far, completed from the
    // next chunk.
    bool m_in_carry = false;
    int32_t m_carried = 0;
    uint8_t m_carry[kCarrySize] = {};
};
