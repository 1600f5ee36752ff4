// Checks the sound the file mixer wrote of a run of the game: every chime
// lasts its own length, then silence follows, and at least the given number
// of chimes sounded. A chime left repeating sounds on for seconds.
//   e2e_check_chimes <file.wav> <chime ms> <least chimes>
// The file is what the file mixer writes: 16-bit stereo at 48000 Hz behind a
// 44-byte header. A chime's samples cross zero, and its fade ends in samples
// that mix to zero; gaps shorter than kGapMs belong to the sound around them.
// Exit code 0 when each chime is right, 1 when one is not or the file does
// not read, 2 for a wrong command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kGapMs = 10;
// A chime may be heard this much shorter than its length: the end of its
// fade is too quiet to leave a sample.
constexpr int kFadeMs = 40;
constexpr int kLateMs = 2;

int64_t FramesOf(int ms) { return static_cast<int64_t>(ms) * kRate / 1000; }
double MsOf(int64_t frames) { return 1000.0 * static_cast<double>(frames) / kRate; }

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: e2e_check_chimes <file.wav> <chime ms> <least chimes>\n");
        return 2;
    }
    const int chime_ms = std::atoi(argv[2]);
    const int least = std::atoi(argv[3]);
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() < 44) {
        std::fprintf(stderr, "cannot read '%s'\n", argv[1]);
        return 1;
    }
    const int64_t frames = static_cast<int64_t>(bytes.size() - 44) / 4;
    const auto sounds = [&](int64_t frame) {
        const uint8_t* p = &bytes[44 + 4 * static_cast<size_t>(frame)];
        return (p[0] | p[1] | p[2] | p[3]) != 0;
    };
    int chimes = 0;
    bool right = true;
    int64_t at = 0;
    while (at < frames) {
        if (!sounds(at)) {
            ++at;
            continue;
        }
        const int64_t start = at;
        int64_t last = at;
        while (at < frames && at - last < FramesOf(kGapMs)) {
            if (sounds(at)) last = at;
            ++at;
        }
        const int64_t length = last + 1 - start;
        ++chimes;
        const bool ok = length >= FramesOf(chime_ms - kFadeMs) && length <= FramesOf(chime_ms + kLateMs);
        std::printf("chime %d at %.1f ms sounds %.1f ms%s\n", chimes, MsOf(start), MsOf(length),
                    ok ? "" : ", not its own length");
        right = right && ok;
    }
    if (chimes < least) {
        std::printf("%d chimes, at least %d expected\n", chimes, least);
        right = false;
    }
    return right ? 0 : 1;
}
