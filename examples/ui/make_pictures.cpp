// Makes the pictures of the 2D scene example from plain arithmetic:
//
//   make_pictures <folder>             writes them into the folder
//   make_pictures <folder> <examples>  also checks that the files in
//                                      <examples> are exactly these
#include "../content_check.h"
#include "picture/piccodec.h"
#include "picture/picture.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

struct Colour {
    float r, g, b, a;
};

// A picture whose every pixel the function gives.
void Paint(nPicture& picture, uint32_t width, uint32_t height,
           const std::function<Colour(float x, float y)>& pixel) {
    picture.Alloc(width, height, RGBA8);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const Colour c = pixel(static_cast<float>(x), static_cast<float>(y));
            uint8_t* p = picture.GetPixelAddress(x, y);
            const float channels[4] = {c.r, c.g, c.b, c.a};
            for (int i = 0; i < 4; ++i)
                p[i] = static_cast<uint8_t>(
                    std::lround(std::fmin(std::fmax(channels[i], 0.0f), 1.0f) * 255.0f));
        }
}

Colour Mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

// A tile of the backdrop: a soft diagonal wave of two blues.
void Backdrop(nPicture& p) {
    Paint(p, 64, 64, [](float x, float y) {
        const float wave = 0.5f + 0.5f * std::sin((x + y) * 3.14159265f / 32.0f);
        return Mix({0.05f, 0.08f, 0.20f, 1}, {0.10f, 0.16f, 0.35f, 1}, wave);
    });
}

// A ring beside three bars of falling height, on a dark plate with rounded
// corners.
void Logo(nPicture& p) {
    Paint(p, 128, 48, [](float x, float y) {
        const float cx = std::fmin(std::fmax(x, 8.0f), 119.0f),
                    cy = std::fmin(std::fmax(y, 8.0f), 39.0f);
        const float corner = std::hypot(x - cx, y - cy);
        if (corner > 8.0f) return Colour{0, 0, 0, 0};
        const float ring = std::fabs(std::hypot(x - 28.0f, y - 24.0f) - 12.0f);
        if (ring < 3.0f) return Colour{1.0f, 0.8f, 0.2f, 1.0f};
        for (int bar = 0; bar < 3; ++bar) {
            const float left = 52.0f + 22.0f * static_cast<float>(bar);
            const float top = 10.0f + 8.0f * static_cast<float>(bar);
            if (x >= left && x < left + 14.0f && y >= top && y < 38.0f)
                return Mix({0.3f, 0.8f, 1.0f, 1}, {0.1f, 0.4f, 0.9f, 1}, (y - top) / 28.0f);
        }
        return Colour{0.08f, 0.08f, 0.12f, 0.9f};
    });
}

// A button face: a vertical gradient inside a lighter frame.
void Button(nPicture& p) {
    Paint(p, 96, 32, [](float x, float y) {
        if (x < 1 || y < 1 || x > 94 || y > 30) return Colour{0.75f, 0.8f, 0.9f, 1};
        return Mix({0.35f, 0.4f, 0.55f, 1}, {0.15f, 0.18f, 0.28f, 1}, y / 31.0f);
    });
}

// An arrow: white inside a black edge, its tip at the top-left pixel.
void Cursor(nPicture& p) {
    Paint(p, 16, 16, [](float x, float y) {
        const bool inside = x <= y * 0.6f && y <= 12.0f - x * 0.2f;
        const bool edge = x <= (y + 1.0f) * 0.6f + 1.0f && y <= 13.0f - x * 0.2f;
        if (inside && x >= 1.0f && y >= 2.0f && y <= 11.0f) return Colour{1, 1, 1, 1};
        return edge ? Colour{0, 0, 0, 1} : Colour{0, 0, 0, 0};
    });
}

// A check box, ticked or not.
void CheckBox(nPicture& p, bool ticked) {
    Paint(p, 16, 16, [ticked](float x, float y) {
        if (x < 1 || y < 1 || x > 14 || y > 14) return Colour{0.8f, 0.85f, 0.95f, 1};
        const bool tick = (x >= 3 && x <= 7 && std::fabs(y - (x + 5)) < 1.2f) ||
                          (x >= 7 && x <= 12 && std::fabs(y - (19 - x)) < 1.2f);
        if (ticked && tick) return Colour{0.2f, 0.9f, 0.3f, 1};
        return Colour{0.1f, 0.12f, 0.2f, 1};
    });
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_pictures <folder> [<examples folder to compare>]\n");
        return 2;
    }
    const std::string out = argv[1];
    std::filesystem::create_directories(out + "/ui");
    const struct {
        const char* name;
        std::function<void(nPicture&)> make;
    } kPictures[] = {
        {"backdrop.tga", Backdrop},
        {"logo.tga", Logo},
        {"button.tga", Button},
        {"cursor.tga", Cursor},
        {"ui/ui_check_true.tga", [](nPicture& p) { CheckBox(p, true); }},
        {"ui/ui_check_false.tga", [](nPicture& p) { CheckBox(p, false); }},
    };
    int status = 0;
    for (const auto& entry : kPictures) {
        nPicture picture;
        entry.make(picture);
        const std::string path = out + "/" + entry.name;
        if (!SavePictureToTGA(path.c_str(), picture)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        if (!MatchesExample(out, argc > 2 ? argv[2] : nullptr, entry.name, "make_pictures"))
            status = 1;
    }
    return status;
}
