// Media streams: a file played as an audio side and a video side, each read
// by a demuxer chosen by probing and delivered to an output. Streams advance
// in engine clock units (1/10000 s).
#pragma once

#include "foundation/filesystem.h"

#include <cstddef>
#include <cstdint>

class kMX_Stream;

// What a stream hands to the mixer when a channel stream opens. The PCM that
// reaches an audio output is always interleaved 16-bit stereo at this rate.
struct kMX_AudioFormat {
    int32_t rate = 0;
    int32_t bits = 0;
    bool stereo = false;
};

// The PCM sink of a stream.
class kMX_AudioOutput {
public:
    virtual ~kMX_AudioOutput() = default;
    virtual void Write(const void* bytes, uint32_t count, int64_t time_stamp) = 0;
    // The stream asks before every demuxer step and stops once true.
    virtual bool IsFull() = 0;
    virtual bool CanWrite() = 0;
    // Called when the stream closes.
    virtual void Reset() {}
    // Called after each fill.
    virtual bool Commit() = 0;
};

// What a video decoder announces before its first frame: the frame kind
// (kFormatPlanar or kFormatSwappedRgba) and its size in pixels.
struct kMX_VideoFormat {
    int32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// One decoded picture of the planar kind: three planes of plane_size bytes,
// one byte per pixel each. A frame of the 32-bit kind arrives in the
// output's own pixels, so it carries nothing.
struct kMX_VideoFrame {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    size_t plane_size = 0;
};

// The frame sink of a stream.
class kMX_VideoOutput {
public:
    // Frame kinds of kMX_VideoFormat::type.
    static constexpr int32_t kFormatPlanar = 1;
    static constexpr int32_t kFormatSwappedRgba = 2;

    virtual ~kMX_VideoOutput() = default;
    // Called by a decoder when the frame kind or size changes.
    virtual bool SetFormat(const kMX_VideoFormat& format) = 0;
    // Called by a decoder with each decoded picture.
    virtual bool WriteFrame(const kMX_VideoFrame* frame) = 0;
    // The stream demuxes until a frame is ready.
    virtual bool IsFrameReady() = 0;
    // A decoder writes only into a free output.
    virtual bool IsFrameFree() = 0;
    virtual void ResetFrame() = 0;
    // Called once per frame period.
    virtual bool PresentFrame() = 0;
    // Called when the stream closes.
    virtual void Reset() {}

    int32_t GetFormatType() const { return m_format_type; }

protected:
    int32_t m_format_type = 0;
};

// The base of every demuxer: reads one side of a stream from its file.
class kMX_Demuxer {
public:
    static constexpr int32_t kWantAudio = 1;
    static constexpr int32_t kWantVideo = 2;

    explicit kMX_Demuxer(nIOFile* file) : m_file(file) {}
    virtual ~kMX_Demuxer() = default;
    kMX_Demuxer(const kMX_Demuxer&) = delete;
    kMX_Demuxer& operator=(const kMX_Demuxer&) = delete;

    // Plays on from milliseconds into the stream.
    virtual bool Seek(kMX_Stream* stream, int32_t milliseconds) = 0;
    virtual const char* GetName() const = 0;
    // True when the file is of this demuxer's kind.
    virtual bool Probe(kMX_Stream* stream) { return true; }
    // One piece of the file; true once the end is reached.
    virtual bool DemuxStep(kMX_Stream* stream) = 0;
    virtual bool Open(kMX_Stream* stream, bool scan) { return true; }
    virtual void Close() = 0;

    // Back to the file's start. What a demuxer holds stays unless what it
    // holds describes the place in the file.
    virtual void Rewind();
    void SetWantedStreams(int32_t wanted) { m_wanted = wanted; }
    int32_t GetWantedStreams() const { return m_wanted; }

protected:
    bool m_end = false;
    nIOFile* m_file;
    int32_t m_wanted = 0;
};

class kMX_Stream {
public:
    enum State : int32_t {
        kStateClosed = 0,
        kStatePlaying = 1,
        kStateFinished = 2,
    };
    // Done bits: the side without an output counts as done.
    static constexpr int32_t kAudioDone = 1;
    static constexpr int32_t kVideoDone = 2;
    // Clock units per video frame: 25 frames a second.
    static constexpr int32_t kDefaultFramePeriod = 400;
    // The longest step DecodeStep takes at once.
    static constexpr int32_t kMaxStep = 1000;

    // Either output may be null; the stream does not own them.
    kMX_Stream(kMX_VideoOutput* video_output, kMX_AudioOutput* audio_output);
    virtual ~kMX_Stream();
    kMX_Stream(const kMX_Stream&) = delete;
    kMX_Stream& operator=(const kMX_Stream&) = delete;

    // The decoder for a payload type: true when payloads of the type are
    // taken (no decoder exists, so they are dropped).
    virtual bool SelectVideoDecoder(int32_t payload_type);
    virtual bool SelectAudioDecoder(int32_t payload_type);

    // Selects a demuxer for each side with an output, opens them and primes
    // the outputs; false (the stream closed, nothing kept) on any failure.
    bool Open(const char* path, bool scan);
    // Lets go of the demuxers and files, whatever the state.
    void StreamClose();
    // Advances by dt clock units (at most kMaxStep); false for dt <= 0.
    bool DecodeStep(int32_t dt);
    // Plays again from milliseconds; what the outputs hold stays.
    void Seek(int32_t milliseconds);
    void Rewind();
    // Demuxes until each asked side is done or its output has enough.
    void Prime(bool audio, bool video);
    // The first demuxer of the probe order that accepts the file; null with
    // a logged error when none does.
    kMX_Demuxer* SelectDemuxer(nIOFile* file);
    // Hand a demuxed payload to the decoder of its type; virtual so that
    // what the demuxers extract can be watched.
    virtual bool PushVideoPayload(int32_t payload_type, const uint8_t* begin, const uint8_t* end,
                                  int64_t time_stamp);
    virtual bool PushAudioPayload(int32_t payload_type, const uint8_t* begin, const uint8_t* end,
                                  int64_t time_stamp);
    // Frames per second in 1/10000; false (the period kept) for a rate the
    // period cannot be formed from.
    bool SetFrameRate(int32_t rate);

    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    int32_t GetDoneFlags() const { return m_done; }
    const kMX_AudioFormat& GetAudioFormat() const { return m_audio_format; }
    void SetAudioFormat(const kMX_AudioFormat& format) { m_audio_format = format; }
    kMX_AudioOutput* GetAudioOutput() const { return m_audio_output; }
    kMX_VideoOutput* GetVideoOutput() const { return m_video_output; }
    int32_t GetFramePeriod() const { return m_frame_period; }
    int32_t GetVideoClock() const { return m_video_clock; }

private:
    int32_t InitialDoneFlags() const;
    // Opens the path for one side and finds its demuxer; null when either
    // fails.
    kMX_Demuxer* OpenSide(nIOFile* file, const char* path, int32_t wanted, const char* side);
    // One demuxer step of a side unless it is done or its output has enough;
    // true when nothing more is to be done now.
    bool AudioStep();
    bool VideoStep();
    // A step of the side's demuxer; the end sets the side's done bit.
    bool DemuxSide(kMX_Demuxer* demuxer, int32_t done_bit);
    void UpdateFinished();
    void Release();

    int32_t m_done = 0;
    nIOFile m_video_file;
    nIOFile m_audio_file;
    int32_t m_state = kStateClosed;
    int32_t m_video_clock = 0;
    kMX_Demuxer* m_video_demuxer = nullptr;
    kMX_Demuxer* m_audio_demuxer = nullptr;
    kMX_VideoOutput* m_video_output;
    kMX_AudioOutput* m_audio_output;
    int32_t m_audio_payload_type = 0;
    int32_t m_video_payload_type = 0;
    kMX_AudioFormat m_audio_format;
    int32_t m_frame_period = kDefaultFramePeriod;
};
