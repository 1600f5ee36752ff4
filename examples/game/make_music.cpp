// Writes the title music of the example game as a WAV file, which
// vorbis-tools' encoder turns into the stream the game plays:
//
//   make_music theme.wav && oggenc -Q -q 0 --serial 55 -o music/theme.ogg theme.wav
//
// Eight bars of a plucked tune over a bass, 16-bit mono PCM at 22050 Hz.
// Integer arithmetic only, so that every build writes the same bytes.
#include "../wav_writer.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int32_t kRate = 22050;
constexpr int32_t kStep = kRate / 4;  // a quarter of a second a note

// Periods in samples of the notes used (A minor), 0 for a rest.
constexpr int32_t kA3 = 100, kC4 = 84, kD4 = 75, kE4 = 67, kG4 = 56, kA4 = 50, kE3 = 134;
constexpr int32_t kTune[32] = {kA4, kE4, kC4, kE4, kG4, kE4, kD4, 0, kA4, kE4, kC4, kE4, kD4, kC4, kA3, 0,
                               kC4, kE4, kG4, kE4, kA4, kG4, kE4, 0, kD4, kE4, kC4, kD4, kA3, 0, kA3, 0};
constexpr int32_t kBass[8] = {kA3 * 2, kA3 * 2, kE3 * 2, kE3 * 2, kA3 * 2, kA3 * 2, kE3 * 2, kA3 * 2};

// A triangle wave of the period, amplitude 1024.
int32_t Triangle(int32_t t, int32_t period) {
    if (period == 0) return 0;
    const int32_t phase = (t % period) * 4096 / period;
    return phase < 2048 ? phase - 1024 : 3072 - phase;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_music <out.wav>\n");
        return 2;
    }
    const int32_t frames = kStep * 32;
    examples::MonoWav wav(kRate, uint32_t(frames));
    for (int32_t f = 0; f < frames; ++f) {
        const int32_t note = f / kStep, within = f % kStep;
        // Each note fades out over its quarter second, the bass over a bar.
        const int32_t pluck = Triangle(f, kTune[note]) * (kStep - within) / kStep;
        const int32_t bar = kStep * 4, in_bar = f % bar;
        const int32_t bass = Triangle(f, kBass[f / bar]) * (bar - in_bar) / bar;
        wav.Sample(pluck * 9 + bass * 6);
    }
    FILE* out = std::fopen(argv[1], "wb");
    const std::vector<uint8_t>& bytes = wav.Bytes();
    const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out) std::fclose(out);
    if (!written) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
