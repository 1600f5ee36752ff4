// The MPEG audio elementary-stream demuxer: recognises a frame sync behind an
// optional ID3v2 tag and hands the file on in pieces of 1024 bytes.
#include "demuxers.h"
#include "foundation/log.h"

#include <cstring>
#include <new>

namespace {

constexpr int32_t kPiece = 1024;
constexpr int32_t kPayloadMpegAudio = 2;

class kMX_MPADemuxer : public kMX_Demuxer {
public:
    explicit kMX_MPADemuxer(nIOFile* file) : kMX_Demuxer(file) {}
    ~kMX_MPADemuxer() override { Close(); }

    bool Seek(kMX_Stream* stream, int32_t milliseconds) override;
    const char* GetName() const override { return "MPEG-Audio elementary stream demuxer"; }
    bool Probe(kMX_Stream* stream) override;
    bool DemuxStep(kMX_Stream* stream) override;
    void Close() override {}

private:
    // Steps over an ID3v2 tag at the current position; false, the position
    // kept, when none is there.
    bool SkipID3(bool log);
};

bool kMX_MPADemuxer::SkipID3(bool log) {
    const int32_t start = m_file->Tell();
    uint8_t header[10];
    if (m_file->Read(header, 10) != 10 || std::memcmp(header, "ID3", 3) != 0) {
        m_file->Seek(start, kSeekSet);
        return false;
    }
    if (log)
        *g_log << "[H] "
               << "Skipping ID3 tag v2." << int{header[3]} << "." << int{header[4]} << "\n";
    int64_t size = 0;
    for (int i = 6; i < 10; ++i) size = size << 7 | (header[i] & 0x7F);
    if (header[5] & 0x10) size += 10;
    // A tag that claims more than the file holds ends at the file's end.
    const int64_t target = int64_t{start} + 10 + size;
    const int64_t file_size = m_file->GetSize();
    m_file->Seek(static_cast<int32_t>(target < file_size ? target : file_size), kSeekSet);
    return true;
}

bool kMX_MPADemuxer::Probe(kMX_Stream* stream) {
    SkipID3(true);
    uint8_t sync[2];
    const int32_t got = m_file->Read(sync, 2);
    if (got > 0) m_file->Seek(-got, kSeekCurrent);
    if (got != 2 || sync[0] != 0xFF || (sync[1] & 0xF0) != 0xF0) return false;
    *g_log << "[H] "
           << "Stream appears to be elementary MPEG audio.\n";
    if (!(sync[1] & 0x08))
        *g_log << "[!] "
               << "Elementary MPEG-2 Audio stream unsupported.\n";
    if (!(sync[1] & 0x06))
        *g_log << "[!] "
               << "Invalid layer.\n";
    return true;
}

bool kMX_MPADemuxer::DemuxStep(kMX_Stream* stream) {
    uint8_t piece[kPiece];
    const int32_t got = m_file->Read(piece, kPiece);
    if (got > 0 && stream) stream->PushAudioPayload(kPayloadMpegAudio, piece, piece + got, 0);
    return got < kPiece;
}

bool kMX_MPADemuxer::Seek(kMX_Stream* stream, int32_t milliseconds) {
    // Only this side goes back: rewinding the whole stream would undo what
    // the other side's seek just did.
    Rewind();
    SkipID3(false);
    // No MPEG audio decoder exists to tell where a piece lies, so the seek
    // ends at the start of the audio.
    return false;
}

} // namespace

kMX_Demuxer* NewMpegAudioDemuxer(nIOFile* file) { return new (std::nothrow) kMX_MPADemuxer(file); }
