// Raster font descriptions from untrusted bytes: the input is the description
// file; the font is loaded with its pages (one page exists, others are
// missing), then asked for its glyphs, pages and the widths of the input read
// as text.
#include "engine/font.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "picture_fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

nVantor* Setup() {
    picture_fuzz::Silence();
    picture_fuzz::PutSmallPage("page_00.tga");
    return new nVantor();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nVantor* const engine = Setup();
    if (size > 1 << 16) return 0;
    picture_fuzz::PutFile("font.nml", data, size);
    nRasterFont font(engine);
    if (font.Load("font.nml", "page")) {
        const std::string text(reinterpret_cast<const char*>(data), size);
        font.GetTextWidth(text.c_str());
        const char* next = nullptr;
        font.GetLineWidth(text.c_str(), &next);
        for (int code = 0; code < 256; ++code) font.GetGlyph(static_cast<uint8_t>(code));
        for (uint32_t page = 0; page <= font.GetPageCount(); ++page) font.GetPageTexture(page);
    }
    delete engine->GetRenderer()->LoadWriterFont("font.nml", "page");
    return 0;
}
