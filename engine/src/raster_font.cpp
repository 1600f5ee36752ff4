#include "engine/font.h"
#include "engine/renderer.h"
#include "engine/texture.h"
#include "engine/vantor.h"

#include "foundation/log.h"
#include "foundation/nml.h"

#include <cmath>
#include <new>

namespace {

// A number child, whichever of int and float the writer used.
bool ReadInt(const nMetaTag* tag, int32_t* out) { return tag->GetValue().GetNumberAsInt(out); }

} // namespace

nRasterFont::nRasterFont(nVantor* engine) : m_engine(engine) {}

nRasterFont::~nRasterFont() { Clear(); }

void nRasterFont::Clear() {
    m_pages.Clear(true);
    for (nRasterGlyph& glyph : m_glyphs) glyph = nRasterGlyph();
}

bool nRasterFont::Load(const char* description, const char* page_base_name) {
    Clear();
    if (!description) description = "";
    if (!page_base_name) page_base_name = "";
    nMetaFile document;
    if (!LoadMetaFile(description, &document)) {
        *g_log << "[!] "
               << "Failed to load raster font description file '" << description << "'.\n";
        Clear();
        return false;
    }
    const nMetaTag* common = document.GetTag("Font:Common;");
    if (!common) {
        *g_log << "[!] "
               << "Missing base tag in font description ('" << description << "').\n";
        Clear();
        return false;
    }
    int32_t page_count = 1;
    nMetaTagIterator it;
    for (const nMetaTag* child = common->NextChild(it); child; child = common->NextChild(it)) {
        if (child->GetName().EqualsCStr("Height")) {
            ReadInt(child, &m_height);
        } else if (child->GetName().EqualsCStr("BaseLine")) {
            ReadInt(child, &m_base_line);
        } else if (child->GetName().EqualsCStr("PageCount")) {
            ReadInt(child, &page_count);
        } else {
            *g_log << "[*] "
                   << "Unexpected tag in font description header ('" << child->GetName()
                   << "').\n";
        }
    }
    // Each page is a texture load: a count no glyph could use is refused
    // rather than loaded page by page.
    if (page_count < 0 || page_count > kMaxPages) {
        *g_log << "[!] "
               << "Invalid page count " << page_count << " in font description ('" << description
               << "').\n";
        Clear();
        return false;
    }

    const nMetaTag* font = document.GetTag("Font;");
    nMetaTagIterator chars;
    for (const nMetaTag* tag = font->NextChild(chars); tag; tag = font->NextChild(chars)) {
        if (!tag->GetName().EqualsCStr("Char")) continue;
        const nMetaTag* id_tag = tag->GetTag("Id;");
        int32_t id = 0;
        if (!id_tag || !ReadInt(id_tag, &id)) {
            *g_log << "[*] "
                   << "Glyph with no or invalid ID in font '" << description << "', skipping.\n";
            continue;
        }
        if (id < 0 || id > 255) continue;
        nRasterGlyph& glyph = m_glyphs[id];
        glyph = nRasterGlyph();
        glyph.valid = true;
        float* const floats[] = {&glyph.u,        &glyph.v,        &glyph.w,   &glyph.h,
                                 &glyph.offset_u, &glyph.offset_v, &glyph.step};
        static const char* const kFloatNames[] = {"U", "V", "W", "H", "OffsetU", "OffsetV", "Step"};
        nMetaTagIterator fields;
        for (const nMetaTag* field = tag->NextChild(fields); field; field = tag->NextChild(fields)) {
            if (field->GetName().EqualsCStr("Page")) {
                int32_t page = -1;
                if (!ReadInt(field, &page) || page < 0 || page >= page_count) {
                    *g_log << "[*] "
                           << "Invalid glyph page in font '" << description << "' (Glyph #" << id
                           << "), skipping.\n";
                    glyph = nRasterGlyph();
                    break;
                }
                glyph.page = page;
                continue;
            }
            for (int i = 0; i < 7; ++i) {
                if (field->GetName().EqualsCStr(kFloatNames[i])) {
                    field->GetValue().GetNumberAsFloat(floats[i]);
                    break;
                }
            }
        }
    }
    if (!GetGlyph(' '))
        *g_log << "[*] "
               << "No space character in font '" << description << "'.\n";

    for (int32_t i = 0; i < page_count; ++i) {
        nRasterFontPage* page = new (std::nothrow) nRasterFontPage();
        if (!page) {
            *g_log << "[!] "
                   << "Failed to allocate raster font page.\n";
            Clear();
            return false;
        }
        m_pages.Add(page);
        if (m_engine) {
            const nString name = nString::Format("%s_%02d.tga", page_base_name, i);
            page->texture = m_engine->LoadTexture(name.CStr(), 0, false);
        }
    }
    m_name.AssignCStr(description);
    return true;
}

const nRasterGlyph* nRasterFont::GetGlyph(uint8_t code) const {
    return m_glyphs[code].valid ? &m_glyphs[code] : nullptr;
}

float nRasterFont::GetLineWidth(const char* text, const char** next) const {
    float width = 0.0f;
    const char* p = text ? text : "";
    for (; *p && *p != '\n'; ++p) {
        if (const nRasterGlyph* glyph = GetGlyph(static_cast<uint8_t>(*p))) width += glyph->step;
    }
    if (*p == '\n') ++p;
    if (next) *next = p;
    return width;
}

float nRasterFont::GetTextWidth(const char* text) const {
    const char* p = text ? text : "";
    if (!*p) return 0.0f;
    float widest = GetLineWidth(p, &p);
    while (*p) {
        const float width = GetLineWidth(p, &p);
        if (width > widest) widest = width;
    }
    return widest;
}

float nRasterFont::GetLineHeight() const {
    const nTexture* page = GetPageTexture(0);
    if (m_height > 0 && page && page->GetHeight() > 0)
        return static_cast<float>(m_height) / static_cast<float>(page->GetHeight());
    float tallest = 0.0f;
    for (const nRasterGlyph& glyph : m_glyphs)
        if (glyph.valid && glyph.h > tallest && std::isfinite(glyph.h)) tallest = glyph.h;
    return tallest;
}

nTexture* nRasterFont::GetPageTexture(uint32_t n) const {
    if (n >= GetPageCount()) return nullptr;
    return static_cast<nRasterFontPage*>(m_pages.GetAt(static_cast<int32_t>(n)))->texture.Get();
}

nRasterFont* nRenderer::LoadWriterFont(const char* description, const char* page_base_name) {
    nRasterFont* font = new (std::nothrow) nRasterFont(m_engine);
    if (!font) {
        *g_log << "[!] "
               << "Failed to allocate a new raster font object.\n";
        return nullptr;
    }
    if (!font->Load(description, page_base_name)) {
        delete font;
        return nullptr;
    }
    return font;
}
