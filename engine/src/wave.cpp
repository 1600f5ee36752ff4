// The WAV reader, the only sample decoder.
#include "engine/sound.h"

#include "foundation/filesystem.h"
#include "foundation/log.h"

#include <cstdint>
#include <cstring>

namespace {

bool ReadId(nIOFile& file, char id[4]) { return file.Read(id, 4) == 4; }

// Bytes from the current position to the end of the file.
uint32_t Remaining(nIOFile& file) {
    const int32_t size = file.GetSize();
    const int32_t at = file.Tell();
    return size > at && at >= 0 ? static_cast<uint32_t>(size - at) : 0;
}

// Chunks are skipped by their stated size. A size that runs past the end of
// the file ends the file.
bool Skip(nIOFile& file, uint32_t count) {
    if (count > Remaining(file)) return false;
    return count == 0 || file.Seek(static_cast<int32_t>(count), kSeekCurrent);
}

// Writers that follow RIFF put a zero byte after an odd-sized chunk; others
// start the next chunk at once. A chunk id never starts with a zero byte, so
// only a zero is taken as padding and both kinds of file read alike.
void SkipPad(nIOFile& file, uint32_t size) {
    if ((size & 1) == 0 || Remaining(file) == 0) return;
    uint8_t pad = 0;
    if (file.Read(&pad, 1) == 1 && pad != 0) file.Seek(-1, kSeekCurrent);
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Logs why the file is refused; always false.
bool Refuse(const char* path, const char* before, const char* after) {
    *g_log << "[!] " << before << path << after;
    return false;
}

// A chunk id as it may appear in a log line.
nString ChunkName(const char id[4]) { return EscapeControlCharacters(id, 4); }

bool ReadWave(const char* path, nSound* sound) {
    nIOFile file;
    if (!file.Open(path, true, false)) return Refuse(path, "Cannot open WAV file '", "'.\n");
    if (file.GetSize() <= 0) return Refuse(path, "WAV file '", "' is empty.\n");

    char id[4];
    if (!ReadId(file, id) || !Skip(file, 4))
        return Refuse(path, "WAV file '", "' is cut short in its RIFF header.\n");
    if (std::memcmp(id, "RIFF", 4) != 0) return Refuse(path, "'", "' is not a RIFF file.\n");
    if (!ReadId(file, id))
        return Refuse(path, "WAV file '", "' is cut short in its RIFF header.\n");
    if (std::memcmp(id, "WAVE", 4) != 0)
        return Refuse(path, "RIFF file '", "' is not a WAVE file.\n");

    bool have_format = false;
    bool have_data = false;
    nSampleFormat format;
    // The file ends after the last chunk; a chunk whose id or size is cut,
    // or whose size runs past the end, ends it early.
    const char* early_end = nullptr;
    while (ReadId(file, id)) {
        uint32_t size = 0;
        if (!file.ReadU32(size)) {
            early_end = "' is cut short.\n";
            break;
        }

        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (size >= 17)
                *g_log << "[*] "
                       << "Unexpected WAV 'format' chunk size. Found " << size << ", expected "
                       << 16 << ".\n";
            uint8_t bytes[16];
            const uint32_t wanted = size < 16 ? size : 16;
            const int32_t got = file.Read(bytes, static_cast<int32_t>(wanted));
            const uint16_t channels = got == 16 ? U16(bytes + 2) : 0;
            const uint16_t bits = got == 16 ? U16(bytes + 14) : 0;
            // Samples narrower than a byte, or no channels, have no frames.
            if (got != 16 || channels == 0)
                return Refuse(path, "Mangled WAV 'format' chunk in '", "'.\n");
            // Frames are counted in whole bytes per sample, and a rate of
            // nothing plays nothing.
            const uint32_t rate = U32(bytes + 4);
            if (channels > nSound::kMaxChannels || bits < 8 || bits > 255 || bits % 8 != 0 || rate == 0 ||
                rate > INT32_MAX) {
                *g_log << "[!] "
                       << "Unsupported WAV format (" << static_cast<int32_t>(channels)
                       << " channel(s), " << static_cast<int32_t>(bits) << " bits, "
                       << static_cast<int64_t>(rate) << " Hz) in '" << path << "'.\n";
                return false;
            }
            format.channels = channels;
            format.rate = static_cast<int32_t>(rate);
            format.bits = static_cast<uint8_t>(bits);
            have_format = true;
            if (!Skip(file, size - 16)) {
                early_end = "' runs past the end of the file.\n";
                break;
            }
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!have_format)
                return Refuse(path, "WAV 'data' chunk before the 'format' chunk in '", "'.\n");
            // A chunk longer than the file cannot be read whole.
            if (size > Remaining(file))
                return Refuse(path, "mangled WAV 'data' chunk in '", "'.\n");
            const uint32_t frames = size / (format.bits / 8) / format.channels;
            // Bytes that make no frame are no sound.
            if (frames == 0 && size > 0)
                return Refuse(path, "WAV 'data' chunk in '", "' holds no whole frame.\n");
            uint8_t* data = sound->AllocateSample(frames, format);
            if (!data) return Refuse(path, "failed to allocate WAV data chunk for '", "'.\n");
            // Only whole frames are kept; a partial one at the end is skipped.
            const uint64_t keep = sound->GetDataSize() < size ? sound->GetDataSize() : size;
            if (file.Read(data, static_cast<int32_t>(keep)) != static_cast<int32_t>(keep))
                return Refuse(path, "mangled WAV 'data' chunk in '", "'.\n");
            have_data = true;
            if (!Skip(file, size - static_cast<uint32_t>(keep))) break;
        } else if (!Skip(file, size)) {
            early_end = "' runs past the end of the file.\n";
            break;
        }
        SkipPad(file, size);
    }

    if (have_format)
        *g_log << "Sample format: " << format.rate / 1000 << "KHz@"
               << static_cast<int32_t>(format.bits) << "bit, " << format.channels
               << " channel(s).\n";
    // What follows the data is not needed to play it: a damaged tail is
    // only worth a warning then.
    if (early_end) {
        *g_log << (have_format && have_data ? "[*] " : "[!] ") << "WAV chunk '" << ChunkName(id)
               << "' of '" << path << early_end;
    }
    if (!have_format) return Refuse(path, "No 'fmt ' chunk in WAV file '", "'.\n");
    if (!have_data) return Refuse(path, "No 'data' chunk in WAV file '", "'.\n");
    return true;
}

} // namespace

bool LoadWaveSample(const char* path, nSound* sound) {
    if (!sound) return false;
    sound->FreeSample();
    if (!path) return false;
    // A file refused after its data was read must not leave that data behind.
    if (ReadWave(path, sound)) return true;
    sound->FreeSample();
    return false;
}
