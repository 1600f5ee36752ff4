// Picture loading through the codec registry: the TGA reader, the small
// JPEG codec and the stb_image codec with the header checks in front of it.
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "picture_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    picture_fuzz::Silence();
    static bool registered = false;
    if (!registered) {
        RegisterPictureCodecs(false);
        registered = true;
    }
    if (!picture_fuzz::PutFile("fuzz/picture", data, size)) return 0;
    nPicture picture;
    if (LoadPictureContent(picture, "fuzz/picture")) {
        if (!picture.HasPixels() || !picture.GetFormat().IsEqual(BGRA8)) __builtin_trap();
    }
    return 0;
}
