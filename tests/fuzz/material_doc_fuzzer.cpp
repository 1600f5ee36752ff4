// Material documents from untrusted bytes: every root is read as a material,
// written in both encodings, read back and written again; the material is
// also set up and changed through the renderer interface.
#include "../support/log_capture.h"
#include "engine/material.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "picture/picture.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

nVantor* g_engine = nullptr;
nTexture* g_opaque = nullptr;
nTexture* g_translucent = nullptr;

// Two in-memory textures stand in for files: names starting with 'a' have
// alpha, 'm' cannot be loaded, everything else is opaque.
nTexture* LoadFuzzTexture(nVantor*, const char* name) {
    if (name[0] == 'm') return nullptr;
    return name[0] == 'a' ? g_translucent : g_opaque;
}

bool Setup() {
    static nQuietLog quiet;
    // Include directives must not reach the disk.
    SetCurrentFileSystem(&g_memory_fs);
    g_engine = new nVantor();
    g_opaque = new nTexture(g_engine);
    g_opaque->AddRef();
    g_opaque->Alloc(2, 2, RGBA8);
    g_opaque->Fill(1.0f, 1.0f, 1.0f, 1.0f);
    g_translucent = new nTexture(g_engine);
    g_translucent->AddRef();
    g_translucent->Alloc(2, 2, RGBA8);
    SetMaterialTextureLoader(&LoadFuzzTexture);
    return true;
}

std::string Write(const nMaterial& material, int32_t encoding) {
    nMetaFile document;
    document.SetBinaryEncoding(encoding);
    document.AddRoot(material.SaveToTag(&document));
    std::string text;
    FormatMetaFile(&document, text);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size > 1 << 16) return 0;
    nMetaFile document;
    if (!ParseMetaFile(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), &document))
        return 0;
    nMetaTagIterator it;
    while (const nMetaTag* root = document.NextRoot(it)) {
        nMaterial material(g_engine);
        if (!material.LoadFromTag(&document, root)) continue;
        material.Setup();
        material.ComputeChecksum();
        for (int32_t encoding : {nMetaFile::kEncodingUU, nMetaFile::kEncodingY}) {
            const std::string text = Write(material, encoding);
            nMetaFile reread;
            if (!ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &reread)) continue;
            nMaterial second(g_engine);
            second.LoadFromTag(&reread, reread.GetFirstRoot());
            Write(second, encoding);
        }
        // Channels and indices taken from the input's first bytes.
        const int32_t channel = size > 0 ? static_cast<int8_t>(data[0]) : 0;
        material.AddStage(channel, g_opaque, 1, size > 1 ? data[1] : 0);
        material.GetChannelStage(channel, true);
        material.Update();
    }
    return 0;
}
