#include "audio/stream.h"

#include "demuxers.h"
#include "foundation/log.h"

#include <new>

namespace {

using DemuxerFactory = kMX_Demuxer* (*)(nIOFile*);

// The container formats in the order they are tried.
constexpr DemuxerFactory kProbeOrder[] = {&NewProgramStreamDemuxer, &NewMpegAudioDemuxer,
                                          &NewOggVorbisDemuxer};

} // namespace

void kMX_Demuxer::Rewind() {
    if (m_file) m_file->Rewind();
    m_end = false;
}

kMX_Stream::kMX_Stream(kMX_VideoOutput* video_output, kMX_AudioOutput* audio_output)
    : m_video_output(video_output), m_audio_output(audio_output) {}

kMX_Stream::~kMX_Stream() { StreamClose(); }

int32_t kMX_Stream::InitialDoneFlags() const {
    return (m_audio_output ? 0 : kAudioDone) | (m_video_output ? 0 : kVideoDone);
}

kMX_Demuxer* kMX_Stream::SelectDemuxer(nIOFile* file) {
    for (DemuxerFactory make : kProbeOrder) {
        kMX_Demuxer* demuxer = make(file);
        if (!demuxer) continue;
        if (demuxer->Probe(this)) return demuxer;
        delete demuxer;
        file->Rewind();
    }
    *g_log << "[!] "
           << "No suitable demuxer for stream.\n";
    return nullptr;
}

kMX_Demuxer* kMX_Stream::OpenSide(nIOFile* file, const char* path, int32_t wanted,
                                  const char* side) {
    if (!file->Open(path, true, false)) {
        *g_log << "[!] "
               << "Cannot open stream file '" << path << "'.\n";
        return nullptr;
    }
    kMX_Demuxer* demuxer = SelectDemuxer(file);
    if (!demuxer) return nullptr;
    demuxer->SetWantedStreams(demuxer->GetWantedStreams() | wanted);
    *g_log << "Select" << side << "Demuxer(): Using '" << demuxer->GetName() << "'.\n";
    return demuxer;
}

bool kMX_Stream::Open(const char* path, bool scan) {
    StreamClose();
    if (!path) return false;
    *g_log << "[H] "
           << "Opening stream '" << path << "'.\n";
    bool ok = true;
    if (m_video_output) {
        m_video_demuxer = OpenSide(&m_video_file, path, kMX_Demuxer::kWantVideo, "Video");
        ok = m_video_demuxer != nullptr;
    }
    if (ok && m_audio_output) {
        m_audio_demuxer = OpenSide(&m_audio_file, path, kMX_Demuxer::kWantAudio, "Audio");
        ok = m_audio_demuxer != nullptr;
    }
    if (ok && ((m_video_demuxer && !m_video_demuxer->Open(this, scan)) ||
               (m_audio_demuxer && !m_audio_demuxer->Open(this, scan)))) {
        *g_log << "[!] "
               << "No demuxer found for this stream.\n";
        ok = false;
    }
    if (!ok) {
        // Nothing of a failed open stays: the files would otherwise be held
        // until the stream goes.
        Release();
        return false;
    }
    m_video_clock = 0;
    m_state = kStatePlaying;
    m_done = InitialDoneFlags();
    Prime(true, true);
    return true;
}

void kMX_Stream::Release() {
    delete m_video_demuxer;
    delete m_audio_demuxer;
    m_video_demuxer = m_audio_demuxer = nullptr;
    m_audio_payload_type = m_video_payload_type = 0;
    m_video_file.Close();
    m_audio_file.Close();
    m_state = kStateClosed;
}

void kMX_Stream::StreamClose() {
    const bool was_open = m_state != kStateClosed;
    if (was_open)
        *g_log << "StreamClose().\n\n";
    Release();
    if (!was_open) return;
    if (m_audio_output) m_audio_output->Reset();
    if (m_video_output) m_video_output->Reset();
}

void kMX_Stream::UpdateFinished() {
    if ((m_done & (kAudioDone | kVideoDone)) == (kAudioDone | kVideoDone)) m_state = kStateFinished;
}

bool kMX_Stream::DemuxSide(kMX_Demuxer* demuxer, int32_t done_bit) {
    if (!demuxer->DemuxStep(this)) return false;
    m_done |= done_bit;
    return true;
}

bool kMX_Stream::AudioStep() {
    if (!m_audio_output || !m_audio_demuxer || (m_done & kAudioDone) || m_audio_output->IsFull())
        return true;
    return DemuxSide(m_audio_demuxer, kAudioDone);
}

bool kMX_Stream::VideoStep() {
    if (!m_video_output || !m_video_demuxer || (m_done & kVideoDone) || m_video_output->IsFrameReady())
        return true;
    return DemuxSide(m_video_demuxer, kVideoDone);
}

void kMX_Stream::Prime(bool audio, bool video) {
    if (video)
        while (!VideoStep()) {
        }
    if (audio)
        while (!AudioStep()) {
        }
    UpdateFinished();
}

bool kMX_Stream::DecodeStep(int32_t dt) {
    if (dt <= 0) return false;
    if (dt > kMaxStep) dt = kMaxStep;
    if (m_audio_output && m_audio_demuxer) {
        while (!AudioStep()) {
        }
        UpdateFinished();
        m_audio_output->Commit();
    }
    if (m_video_output && m_video_demuxer) {
        m_video_clock -= dt;
        while (m_video_clock < 0) {
            while (!VideoStep()) {
            }
            UpdateFinished();
            m_video_output->PresentFrame();
            m_video_clock += m_frame_period;
        }
    }
    return true;
}

void kMX_Stream::Seek(int32_t milliseconds) {
    if (m_video_demuxer) m_video_demuxer->Seek(this, milliseconds);
    if (m_audio_demuxer) m_audio_demuxer->Seek(this, milliseconds);
    m_done = InitialDoneFlags();
    m_state = kStatePlaying;
}

void kMX_Stream::Rewind() {
    m_state = kStatePlaying;
    if (m_video_demuxer) m_video_demuxer->Rewind();
    if (m_audio_demuxer) m_audio_demuxer->Rewind();
    m_done = InitialDoneFlags();
}

bool kMX_Stream::SetFrameRate(int32_t rate) {
    // The period is whole clock units per frame: a rate below one frame in
    // ten thousand seconds or above ten thousand frames a second has none.
    if (rate <= 0 || rate > 100000000) {
        *g_log << "[!] "
               << "Stream video frame rate " << rate << " refused.\n";
        return false;
    }
    m_frame_period = 100000000 / rate;
    *g_log << "Stream video frame period = " << m_frame_period << "\n";
    return true;
}

bool kMX_Stream::SelectVideoDecoder(int32_t payload_type) {
    if (payload_type == m_video_payload_type) return true;
    if (payload_type == 2 || payload_type == 3) {
        *g_log << "[*] "
               << "(SelectVideoDecoder) kimux built with no MPEG I/II video support.\n";
        m_video_payload_type = payload_type;
        return true;
    }
    m_video_payload_type = payload_type;
    return false;
}

bool kMX_Stream::SelectAudioDecoder(int32_t payload_type) {
    if (!m_audio_output) return false;
    if (payload_type == m_audio_payload_type) return true;
    m_audio_payload_type = 0;
    if (payload_type >= 2 && payload_type <= 4) {
        *g_log << "[!] "
               << "(SelectAudioDecoder) kimux built with no MPEG I/II/III audio support.\n";
        return false;
    }
    m_audio_payload_type = payload_type;
    return false;
}

bool kMX_Stream::PushVideoPayload(int32_t payload_type, const uint8_t* begin, const uint8_t* end,
                                  int64_t time_stamp) {
    // No video decoder exists: a taken payload is dropped.
    return SelectVideoDecoder(payload_type);
}

bool kMX_Stream::PushAudioPayload(int32_t payload_type, const uint8_t* begin, const uint8_t* end,
                                  int64_t time_stamp) {
    // A side whose payloads nothing decodes ends at the first of them: read
    // on, it would log a line for every piece of the file and give nothing.
    if (m_done & kAudioDone) return false;
    if (SelectAudioDecoder(payload_type)) return true;
    m_done |= kAudioDone;
    UpdateFinished();
    return false;
}
