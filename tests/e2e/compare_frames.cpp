// Compares two pictures the player grabbed of the same frame, region by
// region: the mean of each channel over every block of 16 x 16 pixels (the
// last row and column of blocks may be smaller) must agree within the
// tolerance.
//   e2e_compare_frames <a.tga> <b.tga> <tolerance>
// Exit code 0 when they agree, 1 when they do not or a picture does not read,
// 2 for a wrong command line.
#include "picture/piccodec.h"
#include "picture/picture.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint32_t kBlock = 16;

bool Load(nPicture& picture, const char* path) {
    if (LoadPictureContent(picture, path) && picture.Convert(RGBA8)) return true;
    std::fprintf(stderr, "cannot read '%s'\n", path);
    return false;
}

double BlockMean(const nPicture& picture, uint32_t x0, uint32_t y0, int channel) {
    const uint32_t x1 = x0 + kBlock < picture.GetWidth() ? x0 + kBlock : picture.GetWidth();
    const uint32_t y1 = y0 + kBlock < picture.GetHeight() ? y0 + kBlock : picture.GetHeight();
    const uint8_t* pixels = picture.GetPixels();
    double sum = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            sum += pixels[(size_t{y} * picture.GetWidth() + x) * 4 + size_t(channel)];
    return sum / double((x1 - x0) * (y1 - y0));
}

} // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const double tolerance = argc == 4 ? std::strtod(argv[3], &end) : -1.0;
    if (argc != 4 || !end || *end || !(tolerance >= 0.0)) {
        std::fprintf(stderr, "usage: e2e_compare_frames <a.tga> <b.tga> <tolerance>\n");
        return 2;
    }
    nPicture a;
    nPicture b;
    if (!Load(a, argv[1]) || !Load(b, argv[2])) return 1;
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetWidth() == 0 ||
        a.GetHeight() == 0) {
        std::fprintf(stderr, "sizes differ: %ux%u and %ux%u\n", a.GetWidth(), a.GetHeight(),
                     b.GetWidth(), b.GetHeight());
        return 1;
    }
    int differing = 0;
    double largest = 0.0;
    for (uint32_t y = 0; y < a.GetHeight(); y += kBlock)
        for (uint32_t x = 0; x < a.GetWidth(); x += kBlock)
            // RGB only: the display's alpha is not what anyone sees.
            for (int channel = 0; channel < 3; ++channel) {
                const double d = std::fabs(BlockMean(a, x, y, channel) - BlockMean(b, x, y, channel));
                if (d > largest) largest = d;
                if (d > tolerance && differing++ < 8)
                    std::fprintf(stderr, "block at (%u, %u), channel %d: %.1f apart\n", x, y,
                                 channel, d);
            }
    std::printf("largest difference of a block mean: %.2f\n", largest);
    return differing ? 1 : 0;
}
