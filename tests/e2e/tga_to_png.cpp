// Turns the pictures the player grabs (TGA) into PNG files for the README:
//   e2e_tga_to_png <in.tga> <out.png>
#include "picture/piccodec.h"
#include "picture/picture.h"

#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: e2e_tga_to_png <in.tga> <out.png>\n");
        return 2;
    }
    nPicture picture;
    if (!LoadPictureContent(picture, argv[1]) || !picture.Convert(RGBA8)) {
        std::fprintf(stderr, "cannot read '%s'\n", argv[1]);
        return 1;
    }
    const int width = static_cast<int>(picture.GetWidth());
    const int height = static_cast<int>(picture.GetHeight());
    // The display's alpha is not what anyone sees.
    uint8_t* pixels = picture.GetPixels();
    for (int i = 0; i < width * height; ++i) pixels[i * 4 + 3] = 255;
    if (!stbi_write_png(argv[2], width, height, 4, picture.GetPixels(), width * 4)) {
        std::fprintf(stderr, "cannot write '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
