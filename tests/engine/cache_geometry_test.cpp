// Loading geometries by name into the current cache.
#include "cache_fixture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/texture.h"
#include "foundation/nml.h"
#include "foundation/system.h"

#include <cstring>
#include <string>
#include <vector>

using cachetest::CacheFixture;

namespace {

std::vector<std::string> g_missing;
std::string g_substitute;
void RecordMissing(nString& name) {
    g_missing.emplace_back(name.CStr() ? name.CStr() : "");
    if (!g_substitute.empty()) name = g_substitute.c_str();
}

class CacheGeometryTest : public CacheFixture {
protected:
    CacheGeometryTest() {
        g_missing.clear();
        g_substitute.clear();
    }
    uint32_t Entries(int list) { return cache.GetGeometryList(list).GetCount(); }
};

TEST_F(CacheGeometryTest, MissingWithoutCallbackLogsAndReturnsEmptyGeometry) {
    nGeometry* geometry = LoadGeometry(&engine, "mesh/gone.nmg");
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->GetVertexCount(), 0u);
    EXPECT_TRUE(log.Has("[!] Failed to load geometry 'mesh/gone.nmg'.\n"));
    EXPECT_EQ(LoadGeometry(&engine, "mesh/gone.nmg"), geometry);
    EXPECT_EQ(log.Count("[!] Failed to load geometry 'mesh/gone.nmg'.\n"), 1);
}

TEST_F(CacheGeometryTest, ReleaseOrphansKeepsAGeometryAnItemHolds) {
    Put("box.nmg", "garbage");
    nSharedPtr<nGeometry> item(LoadGeometry(&engine, "box.nmg"));
    EXPECT_EQ(cache.ReleaseOrphans(), 0);
    EXPECT_EQ(Entries(0), 1u);
    item.Release();
    EXPECT_EQ(cache.ReleaseOrphans(), 1);
    EXPECT_EQ(Entries(0), 0u);
}

TEST_F(CacheGeometryTest, ClearLeavesGeometriesOthersHold) {
    Put("box.nmg", "garbage");
    nSharedPtr<nGeometry> item(LoadGeometry(&engine, "box.nmg"));
    nWeakPtr<nGeometry> cached_only(LoadGeometry(&engine, "other.nmg"));
    cache.Clear();
    EXPECT_EQ(item->GetRefCount(), 1);
    EXPECT_FALSE(cached_only.IsAlive());
}

// --- Documents -----------------------------------------------------------------

void PutRaw32(std::string& out, uint32_t v) { cachetest::PutU32(out, v); }

nMetaTag* RawTag(const char* name, const std::string& bytes) {
    return nMetaTag::nMetaTagBinary(name, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    static_cast<int32_t>(bytes.size()));
}

nMetaTag* Chunk(const char* name, std::initializer_list<nMetaTag*> children) {
    nMetaTag* tag = nMetaTag::nMetaTagNamed(name);
    for (nMetaTag* child : children) tag->AddChild(child);
    return tag;
}

// The text of a one-triangle geometry document, with a material whose first
// stage names a texture (none when empty) and optional proxies.
std::string GeometryDocument(const char* texture, const char* lod = nullptr,
                             const char* shadow = nullptr) {
    nMetaFile document;
    nMetaTag* root = document.AddRoot(nMetaTag::nMetaTagNamed("Geometry"));
    nMetaTag* material = nMetaTag::nMetaTagNamed("Material");
    if (texture && *texture)
        material->AddChild(Chunk("TextureStage", {nMetaTag::nMetaTagInt("Index", 0),
                                                  nMetaTag::nMetaTagString("Texture", texture),
                                                  nMetaTag::nMetaTagNamed("Active")}));
    root->AddChild(Chunk("Materials", {material}));
    std::string vertices;
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        PutRaw32(vertices, bits);
    }
    root->AddChild(Chunk("Vertex", {nMetaTag::nMetaTagInt("Count", 3), RawTag("Data", vertices)}));
    std::string polygon;
    for (uint32_t v : {3u, 0u, 1u, 2u, 0u}) PutRaw32(polygon, v);
    root->AddChild(
        Chunk("Polygon", {nMetaTag::nMetaTagInt("Count", 1),
                          nMetaTag::nMetaTagInt("BindingCount", 3), RawTag("Data", polygon)}));
    if (lod) root->AddChild(nMetaTag::nMetaTagString("LodProxy", lod));
    if (shadow) root->AddChild(nMetaTag::nMetaTagString("ShadowProxy", shadow));
    std::string text;
    FormatMetaFile(&document, text);
    return text;
}

// Which geometry the engine says it is reading, seen from the loaded
// callback of each geometry.
struct LoadedSeen {
    nVantor* engine = nullptr;
    std::vector<std::pair<nGeometry*, nGeometry*>> seen; // {loaded, being loaded}
};
LoadedSeen g_loaded;
void RecordLoaded(nGeometry* geometry) {
    g_loaded.seen.emplace_back(geometry, g_loaded.engine->GetGeometryBeingLoaded());
}

nTexture* StageTexture(nGeometry* geometry) {
    nMaterial* material = geometry->GetMaterialFromIndex(0);
    nTextureStage* stage = material ? material->GetStage(0) : nullptr;
    return stage ? stage->texture.Get() : nullptr;
}

TEST_F(CacheGeometryTest, DocumentBringsItsMaterialTexturesAndProxies) {
    Put("tex/skin.tga", cachetest::Tga(2, 2));
    Put("mesh/box.nmg", GeometryDocument("tex/skin.tga", "mesh/lod.nmg", "mesh/box.nmg"));
    Put("mesh/lod.nmg", GeometryDocument("tex/skin.tga"));
    g_loaded = LoadedSeen();
    g_loaded.engine = &engine;
    engine.GetCallbacks().geometry_loaded = &RecordLoaded;

    nGeometry* box = LoadGeometry(&engine, "mesh/box.nmg");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetVertexCount(), 3u) << "geometry documents are not read yet";
    EXPECT_EQ(box->GetPolygonCount(), 1u);

    // The material's texture comes from the same cache, shared by both.
    nTexture* skin = StageTexture(box);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetWidth(), 2u);
    EXPECT_EQ(LoadTexture(&engine, "tex/skin.tga"), skin);
    EXPECT_EQ(cache.GetTextureList(0).GetCount(), 1u);

    // The level-of-detail proxy is an entry of its own.
    nGeometry* lod = box->GetLodProxy();
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(LoadGeometry(&engine, "mesh/lod.nmg"), lod);
    EXPECT_EQ(StageTexture(lod), skin);
    EXPECT_EQ(cache.GetGeometryList(0).GetCount(), 2u);

    // A document naming itself as its proxy does not load forever.
    EXPECT_EQ(box->GetShadowProxy(), nullptr);
    EXPECT_TRUE(log.Has("[!] Geometry 'mesh/box.nmg' refers to itself while it is being "
                        "loaded.\n"));

    // The proxy finished first; the outer document was still being read
    // after it.
    ASSERT_EQ(g_loaded.seen.size(), 2u);
    EXPECT_EQ(g_loaded.seen[0].first, lod);
    EXPECT_EQ(g_loaded.seen[0].second, lod);
    EXPECT_EQ(g_loaded.seen[1].first, box);
    EXPECT_EQ(g_loaded.seen[1].second, box);
    EXPECT_EQ(engine.GetGeometryBeingLoaded(), nullptr);
}

TEST_F(CacheGeometryTest, ProxyChainsThroughTheMissingCallbackEnd) {
    // a names b as proxy; b is missing and the callback hands back a.
    Put("mesh/a.nmg", GeometryDocument("", "mesh/b.nmg"));
    engine.GetCallbacks().missing_geometry = &RecordMissing;
    g_substitute = "mesh/a.nmg";
    nGeometry* a = LoadGeometry(&engine, "mesh/a.nmg");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g_missing.size(), 1u);
    EXPECT_TRUE(log.Has("[!] Geometry 'mesh/a.nmg' refers to itself while it is being loaded.\n"));
    EXPECT_EQ(a->GetLodProxy(), nullptr);
    EXPECT_EQ(LoadGeometry(&engine, "mesh/a.nmg"), a);
}

TEST_F(CacheGeometryTest, GeometryAndItsTextureLoadFromAnArchive) {
    archivetest::Writer writer;
    writer.Add({"tex/skin.tga", cachetest::Tga(4, 1), true});
    writer.Add({"mesh/box.nmg", GeometryDocument("tex/skin.tga"), true});
    ASSERT_TRUE(UseArchive(writer));
    engine.GetCallbacks().missing_geometry = &RecordMissing;
    engine.GetCallbacks().missing_texture = &RecordMissing;

    nGeometry* box = LoadGeometry(&engine, "mesh\\box.nmg");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(g_missing.empty());
    EXPECT_EQ(box->GetVertexCount(), 3u);
    nTexture* skin = StageTexture(box);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->GetWidth(), 4u);

    LoadGeometry(&engine, "mesh/absent.nmg");
    ASSERT_EQ(g_missing.size(), 1u);
    EXPECT_EQ(g_missing[0], "mesh/absent.nmg");
}

TEST_F(CacheGeometryTest, DocumentsLoadTheirProxiesThroughTheLoader) {
    LoadGeometry(&engine, "anything.nmg");
    EXPECT_EQ(GetGeometryLoader(), &LoadGeometry);
}

TEST_F(CacheGeometryTest, GarbageDocumentsNeverCrash) {
    std::string noise;
    for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 197 + 11) & 0xFF);
    const std::string cases[] = {
        "",
        noise,
        "<NML=1.0>",
        "<NML=1.0>\n<Geometry=\n",
        "<NML=1.0>\n<Material>",
        std::string("\0\0\0\0", 4),
    };
    int i = 0;
    for (const std::string& bytes : cases) {
        const std::string name = "bad" + std::to_string(i++) + ".nmg";
        Put(name, bytes);
        nGeometry* geometry = LoadGeometry(&engine, name.c_str());
        ASSERT_NE(geometry, nullptr) << name;
        EXPECT_EQ(LoadGeometry(&engine, name.c_str()), geometry) << name;
    }
}

} // namespace
