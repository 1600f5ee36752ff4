// Geometry documents from untrusted bytes. Even first bytes: the input is an
// NML text document. Odd first bytes: the input is cut into the raw chunks
// of a "Geometry" tag (counts from the next bytes), which reaches the
// binary readers without the text encodings in the way. Whatever loads is
// then set up, given normals, tangents and topology tables, converted to
// triangle lists and written back.
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/trianglelist.h"
#include "engine/vantor.h"
#include "foundation/nml.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

nVantor* Engine() {
    static nQuietLog quiet;
    static nVantor* engine = new nVantor;
    return engine;
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    int32_t Count() {
        if (pos >= size) return 0;
        // Small counts mostly, now and then a large one.
        const uint8_t b = data[pos++];
        return b == 0xFF ? 100000000 : static_cast<int32_t>(b % 64) - 2;
    }
    nMetaTag* Raw(const char* name) {
        size_t length = 0;
        if (pos < size) length = static_cast<size_t>(data[pos++]) * 4;
        if (length > size - pos) length = size - pos;
        nMetaTag* tag = nMetaTag::nMetaTagBinary(name, data + pos, static_cast<int32_t>(length));
        pos += length;
        return tag;
    }
};

nMetaTag* Chunk(nMetaTag* root, const char* name) {
    return root->AddChild(nMetaTag::nMetaTagNamed(name));
}

void BuildBinaryDocument(nMetaFile& document, const uint8_t* data, size_t size) {
    Reader r{data, size};
    nMetaTag* root = document.AddRoot(nMetaTag::nMetaTagNamed("Geometry"));
    nMetaTag* vertex = Chunk(root, "Vertex");
    vertex->AddChild(nMetaTag::nMetaTagInt("Count", r.Count()));
    vertex->AddChild(r.Raw("Data"));
    nMetaTag* polygon = Chunk(root, "Polygon");
    polygon->AddChild(nMetaTag::nMetaTagInt("Count", r.Count()));
    polygon->AddChild(nMetaTag::nMetaTagInt("BindingCount", r.Count()));
    polygon->AddChild(r.Raw("Data"));
    for (const char* name : {"PNormal", "VNormal"}) {
        nMetaTag* chunk = Chunk(root, name);
        chunk->AddChild(nMetaTag::nMetaTagInt("Count", r.Count()));
        chunk->AddChild(r.Raw("Data"));
    }
    Chunk(root, "RGB")->AddChild(r.Raw("Data"));
    nMetaTag* uv = Chunk(root, "UV");
    uv->AddChild(nMetaTag::nMetaTagInt("Count", r.Count()));
    uv->AddChild(r.Raw("Data"));
    uv->AddChild(r.Raw("Data"));
    nMetaTag* skin = Chunk(root, "Skin");
    nMetaTag* bones = Chunk(skin, "Bones");
    const int32_t bone_count = r.pos < r.size ? r.data[r.pos++] % 40 : 0;
    for (int32_t i = 0; i < bone_count; ++i) bones->AddChild(nMetaTag::nMetaTagString("Id", "b"));
    nMetaTag* weights = Chunk(skin, "Weights");
    while (r.pos < r.size) {
        size_t length = r.data[r.pos++] % 24;
        if (length > r.size - r.pos) length = r.size - r.pos;
        char text[32] = {};
        std::memcpy(text, r.data + r.pos, length);
        r.pos += length;
        weights->AddChild(nMetaTag::nMetaTagString("W", text));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    nVantor* engine = Engine();
    nMetaFile document;
    if (data[0] & 1) {
        BuildBinaryDocument(document, data + 1, size - 1);
    } else if (!ParseMetaFile(reinterpret_cast<const char*>(data + 1),
                              static_cast<int32_t>(size - 1), &document)) {
        return 0;
    }
    nSharedPtr<nGeometry> geometry(new nGeometry(engine));
    if (!geometry->LoadFromMetaFile(&document)) return 0;
    geometry->ComputeVertexNormal(false);
    geometry->ComputeVertexTangent(false);
    geometry->BuildVertexToVertexTable();
    geometry->Setup();
    for (uint32_t budget : {16384u, 3u}) {
        std::unique_ptr<nLinkedList> lists(ConvertGeometryToTrilists(geometry.Get(), budget));
    }
    nMetaFile written;
    if (geometry->SaveToMetaFile(&written)) {
        nSharedPtr<nGeometry> again(new nGeometry(engine));
        if (!again->LoadFromMetaFile(&written)) __builtin_trap();
        if (again->GetBindingCount() != geometry->GetBindingCount()) __builtin_trap();
    }
    return 0;
}
