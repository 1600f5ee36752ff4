// Checks what OpenAL's wave writer recorded of a run of the game: after
// sound that is not the title music (a level's chimes, at least kOtherMs of
// it since the music was last heard), the music is heard from its start,
// sample for sample, for at least the given time.
//   e2e_check_theme <capture.wav> <music.ogg> <gain> <least ms>
// The capture is 16-bit stereo at the music's own rate, so that OpenAL does
// not resample it; gain is what the music is played at (its channel's gain
// times the listener's). The music is the decoder library's own samples of
// the file, both channels. A source that ran dry a moment leaves silence in
// the capture, after which the music goes on where it was.
// Exit code 0 when the music is heard so, 1 when it is not or a file does
// not read, 2 for a wrong command line.
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// OpenAL's rounding of the scaled samples, and its mixing in float.
constexpr int kTolerance = 3;
// The music's start is looked for by this many frames.
constexpr size_t kOpening = 512;
// A chime sounds for 250 ms.
constexpr int kOtherMs = 50;

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

struct Capture {
    int rate = 0;
    std::vector<int16_t> samples; // stereo
};

bool ReadCapture(const char* path, Capture* capture) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    bool format = false;
    for (size_t at = 12; bytes.size() - at >= 8;) {
        const uint32_t size = U32(&bytes[at + 4]);
        const size_t body = at + 8;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16 && bytes.size() - body >= 16) {
            const int channels = bytes[body + 2] | bytes[body + 3] << 8;
            const int bits = bytes[body + 14] | bytes[body + 15] << 8;
            capture->rate = static_cast<int>(U32(&bytes[body + 4]));
            format = channels == 2 && bits == 16;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // The writer sets the size when it closes; a run cut short
            // leaves it open, and the samples run to the file's end.
            const size_t count = (bytes.size() - body) / 4 * 2;
            capture->samples.resize(count);
            std::memcpy(capture->samples.data(), &bytes[body], count * 2);
            return format;
        }
        at = body + size + (size & 1);
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: e2e_check_theme <capture.wav> <music.ogg> <gain> <least ms>\n");
        return 2;
    }
    Capture capture;
    if (!ReadCapture(argv[1], &capture)) {
        std::fprintf(stderr, "'%s' is no 16-bit stereo WAV file\n", argv[1]);
        return 1;
    }
    int error = 0;
    stb_vorbis* decoder = stb_vorbis_open_filename(argv[2], &error, nullptr);
    if (!decoder) {
        std::fprintf(stderr, "'%s' does not decode\n", argv[2]);
        return 1;
    }
    const int rate = static_cast<int>(stb_vorbis_get_info(decoder).sample_rate);
    std::vector<int16_t> music;
    int16_t buffer[8192];
    for (int got; (got = stb_vorbis_get_samples_short_interleaved(decoder, 2, buffer, 8192)) > 0;)
        music.insert(music.end(), buffer, buffer + 2 * got);
    stb_vorbis_close(decoder);
    if (capture.rate != rate) {
        std::printf("capture at %d Hz, the music at %d Hz\n", capture.rate, rate);
        return 1;
    }
    const double gain = std::atof(argv[3]);
    const size_t least = static_cast<size_t>(std::atoi(argv[4])) * static_cast<size_t>(rate) / 1000;
    const std::vector<int16_t>& heard = capture.samples;
    const size_t frames = heard.size() / 2;
    const size_t music_frames = music.size() / 2;
    if (music_frames < kOpening) return 1;

    const auto close = [&](size_t frame, size_t music_frame) {
        for (size_t c = 0; c < 2; ++c) {
            const double want = gain * music[2 * music_frame + c];
            if (std::fabs(heard[2 * frame + c] - want) > kTolerance) return false;
        }
        return true;
    };
    const auto silent = [&](size_t frame) {
        return std::abs(heard[2 * frame]) <= kTolerance && std::abs(heard[2 * frame + 1]) <= kTolerance;
    };
    // Every start of the music, how far it is heard from there, and how
    // much other sound came before it since the music was last heard.
    const size_t least_other = static_cast<size_t>(kOtherMs) * static_cast<size_t>(rate) / 1000;
    size_t other = 0;
    bool right = false;
    int starts = 0;
    for (size_t start = 0; start < frames; ++start) {
        size_t f = start;
        size_t m = 0;
        while (f < frames && m < music_frames) {
            if (close(f, m)) {
                ++f;
                ++m;
            } else if (m >= kOpening && silent(f)) {
                ++f;
            } else {
                break;
            }
        }
        if (m < kOpening) {
            other += silent(start) ? 0 : 1;
            continue;
        }
        ++starts;
        const bool after_other = other >= least_other;
        std::printf("the music from its start at %.3f s, after %.3f s of other sound, heard for %.3f s\n",
                    static_cast<double>(start) / rate, static_cast<double>(other) / rate,
                    static_cast<double>(m) / rate);
        right = right || (after_other && m >= least);
        other = 0;
        start = f - 1;
    }
    if (!right)
        std::printf("%d start(s) of the music; none after %d ms of other sound heard for %s ms\n", starts,
                    kOtherMs, argv[4]);
    return right ? 0 : 1;
}
