// Geometry documents from untrusted bytes. The input is a geometry document as
// it stands; or the options marker (fuzz_options.h) and a mode byte: an even
// one, then a document; an odd one, then bytes cut into the raw chunks of a
// "Geometry" tag (counts from the next bytes), which reaches the binary
// readers without the text encodings in the way, the rest of the mode byte
// picking the materials the document carries and their texture stages.
// Whatever loads is then set up, given normals, tangents and topology tables,
// converted to triangle lists (whose batches must stay inside the geometry's
// materials and their own vertices), laid out and written into the bytes of
// the renderer's buffers as it would upload them, and written back.
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/texture.h"
#include "engine/trianglelist.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "fuzz_options.h"
#include "gl3_batch.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

nTexture* g_opaque = nullptr;
nTexture* g_translucent = nullptr;

// Stage textures come from memory: names starting with 'a' have alpha, 'm'
// cannot be loaded, everything else is opaque.
nTexture* LoadFuzzTexture(nVantor*, const char* name) {
    if (name[0] == 'm') return nullptr;
    return name[0] == 'a' ? g_translucent : g_opaque;
}

// Proxies named by documents are not followed: every input would otherwise
// fill the cache for good.
nGeometry* NoProxy(nVantor*, const char*, int, bool) { return nullptr; }

nVantor* Engine() {
    static nQuietLog quiet;
    static nVantor* engine = [] {
        // Nothing a document names may reach the disk.
        SetCurrentFileSystem(&g_memory_fs);
        auto* e = new nVantor;
        g_opaque = new nTexture(e);
        g_opaque->AddRef();
        g_opaque->Alloc(2, 2, RGBA8);
        g_opaque->Fill(1.0f, 1.0f, 1.0f, 1.0f);
        g_translucent = new nTexture(e);
        g_translucent->AddRef();
        g_translucent->Alloc(2, 2, RGBA8);
        SetMaterialTextureLoader(&LoadFuzzTexture);
        SetGeometryLoader(&NoProxy);
        return e;
    }();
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

// Up to three materials; bits of choice pick their count, a render flag, and
// the channel and texture of a stage, so that diffuse textures with alpha
// (which gain an opacity stage) and normal maps (which ask for tangent
// frames in the batches) both occur.
void AddMaterials(nMetaTag* root, uint8_t choice) {
    static const char* const kChannels[] = {"Diffuse", "Normal",     "Opacity", "Specular",
                                            "Decal",   "Reflection", "Light",   "Bogus"};
    static const char* const kTextures[] = {"opaque", "alpha", "missing", "alpha"};
    static const char* const kFlags[] = {"NormalMapTangent", "SoftBody", "Additive", "VertexColor"};
    const int count = choice & 3;
    if (!count) return;
    nMetaTag* materials = Chunk(root, "Materials");
    for (int i = 0; i < count; ++i) {
        nMetaTag* material = Chunk(materials, "Material");
        material->AddChild(nMetaTag::nMetaTagString("Id", i == 1 ? "second" : "m"));
        Chunk(material, "RenderMask")->AddChild(nMetaTag::nMetaTagNamed(kFlags[(choice >> 2) & 3]));
        for (int stage = 0; stage <= i; ++stage) {
            nMetaTag* tag = Chunk(material, "TextureStage");
            tag->AddChild(nMetaTag::nMetaTagInt("Index", stage));
            tag->AddChild(nMetaTag::nMetaTagNamed("Active"));
            tag->AddChild(nMetaTag::nMetaTagString("Texture", kTextures[(choice >> 4) & 3]));
            tag->AddChild(
                nMetaTag::nMetaTagString("Channel", kChannels[(choice >> 4) + stage & 7]));
            tag->AddChild(nMetaTag::nMetaTagInt("UV", stage));
        }
    }
}

void BuildBinaryDocument(nMetaFile& document, uint8_t choice, const uint8_t* data, size_t size) {
    Reader r{data, size};
    nMetaTag* root = document.AddRoot(nMetaTag::nMetaTagNamed("Geometry"));
    AddMaterials(root, choice);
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

// What a renderer relies on when it uploads the batches as they are.
void CheckBatches(const nGeometry& geometry, const nLinkedList& lists) {
    const uint32_t materials = geometry.GetMaterialCount();
    for (auto* entry = lists.GetHead(); entry; entry = entry->GetNext()) {
        const auto* batch = static_cast<const nTrilist*>(entry);
        if (materials && batch->material >= materials) __builtin_trap();
        if (batch->bone_count > nTrilist::kMaxBones) __builtin_trap();
        if (batch->vertex_count > 65536) __builtin_trap();
        for (uint32_t i = 0; i < batch->triangle_count * 3; ++i) {
            const int32_t index = batch->indices[i];
            if (index < 0 || static_cast<uint32_t>(index) >= batch->vertex_count) __builtin_trap();
        }
    }
}

// The buffers of one batch as the renderer fills them: every block inside
// the vertex buffer, in order, each byte written (two fills over
// different old contents agree), and the indices as the list has them.
void CheckBatchFill(const nTrilist& list) {
    nGLBatch batch;
    // The conversion only makes lists that the renderer takes.
    if (LayoutGLBatch(list, &batch) != nGLBatchRefusal::kNone) __builtin_trap();
    const int32_t v = static_cast<int32_t>(list.vertex_count);
    int32_t end = 0;
    for (const nGLBatchBlock& block : GLBatchBlocks(batch)) {
        if (block.offset < 0) continue;
        // Blocks of one stride may leave a gap between them (their bytes
        // are written all the same, which the two fills below check).
        if (block.offset < end) __builtin_trap();
        end = block.offset + block.bytes_per_vertex * v;
    }
    if (end != batch.vertex_buffer_size) __builtin_trap();
    if (batch.index_count != static_cast<int32_t>(3 * list.triangle_count)) __builtin_trap();

    // Exactly the sizes the upload asks for, so a write past them is caught.
    const size_t vertex_bytes = static_cast<size_t>(batch.vertex_buffer_size);
    std::vector<uint8_t> zeros(vertex_bytes, 0x00);
    std::vector<uint8_t> ones(vertex_bytes, 0xFF);
    WriteGLBatchVertices(list, batch, zeros.data());
    WriteGLBatchVertices(list, batch, ones.data());
    if (zeros != ones) __builtin_trap();
    std::vector<uint16_t> indices(GLBatchIndexBytes(batch) / 2);
    WriteGLBatchIndices(list, batch, indices.data());
    for (size_t i = 0; i < indices.size(); ++i)
        if (indices[i] != static_cast<uint32_t>(list.indices[i])) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    nVantor* engine = Engine();
    uint8_t mode = 0;
    fuzzoptions::Take(data, size, &mode, 1);
    nMetaFile document;
    if (mode & 1) {
        BuildBinaryDocument(document, static_cast<uint8_t>(mode >> 1), data, size);
    } else if (!ParseMetaFile(reinterpret_cast<const char*>(data), static_cast<int32_t>(size),
                              &document)) {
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
        if (!lists) continue;
        CheckBatches(*geometry, *lists);
        for (auto* entry = lists->GetHead(); entry; entry = entry->GetNext())
            CheckBatchFill(*static_cast<const nTrilist*>(entry));
    }
    nMetaFile written;
    if (geometry->SaveToMetaFile(&written)) {
        nSharedPtr<nGeometry> again(new nGeometry(engine));
        if (!again->LoadFromMetaFile(&written)) __builtin_trap();
        if (again->GetBindingCount() != geometry->GetBindingCount()) __builtin_trap();
    }
    return 0;
}
