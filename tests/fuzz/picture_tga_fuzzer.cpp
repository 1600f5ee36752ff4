// The TGA reader on untrusted files; what it reads must survive the writer
// and the reader again unchanged.
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "picture_fuzz_support.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    picture_fuzz::Silence();
    if (!picture_fuzz::PutFile("fuzz/in.tga", data, size)) return 0;
    nPicture picture;
    {
        nIOFile file(1);
        if (!file.Open("fuzz/in.tga", true, false)) return 0;
        if (!LoadPictureFromTGA(file, picture)) return 0;
    }
    if (!picture.HasPixels() || !picture.GetFormat().IsEqual(BGRA8)) __builtin_trap();

    // Round trip through the writer, which goes to the current file system;
    // large pictures only slow the search down.
    if (picture.GetBufferSize() > (size_t{1} << 18)) return 0;
    nIOBaseFS* previous = SetCurrentFileSystem(&g_memory_fs);
    const bool saved = SavePictureToTGA("fuzz/out.tga", picture);
    nPicture again;
    bool loaded = false;
    if (saved) {
        nIOFile file(1);
        loaded = file.Open("fuzz/out.tga", true, false) && LoadPictureFromTGA(file, again);
    }
    SetCurrentFileSystem(previous);
    if (!saved || !loaded || again.GetWidth() != picture.GetWidth() ||
        again.GetHeight() != picture.GetHeight() ||
        std::memcmp(again.GetPixels(), picture.GetPixels(), picture.GetBufferSize()) != 0)
        __builtin_trap();
    return 0;
}
