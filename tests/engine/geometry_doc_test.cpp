// Geometry documents: every chunk in its binary and readable forms, the
// round trip through text, and refusal of chunks that do not add up.
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/vantor.h"
#include "foundation/nml.h"
#include "geometry_test_mesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Little-endian raw bytes.
struct RawWriter {
    std::vector<uint8_t> bytes;
    RawWriter& I32(int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    RawWriter& F32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return I32(static_cast<int32_t>(bits));
    }
    RawWriter& I8(int8_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
};

nMetaTag* Raw(const char* name, const RawWriter& w) {
    return nMetaTag::nMetaTagBinary(name, w.bytes.data(), static_cast<int32_t>(w.bytes.size()));
}

nMetaTag* Chunk(const char* name, std::initializer_list<nMetaTag*> children) {
    nMetaTag* tag = nMetaTag::nMetaTagNamed(name);
    for (nMetaTag* child : children) tag->AddChild(child);
    return tag;
}

nMetaTag* Int(const char* name, int32_t v) { return nMetaTag::nMetaTagInt(name, v); }

// A triangle's vertices and one polygon over them.
nMetaTag* TriangleVertices() {
    RawWriter w;
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) w.F32(v);
    return Chunk("Vertex", {Int("Count", 3), Raw("Data", w)});
}
nMetaTag* TrianglePolygon(int32_t corner = 2, int32_t corners = 3) {
    RawWriter w;
    w.I32(corners).I32(0).I32(1).I32(corner).I32(0);
    return Chunk("Polygon", {Int("Count", 1), Int("BindingCount", 3), Raw("Data", w)});
}

class GeometryDoc : public ::testing::Test {
protected:
    nVantor engine;
    nMetaFile document;
    nMetaTag* root = nullptr;

    void SetUp() override { root = document.AddRoot(nMetaTag::nMetaTagNamed("Geometry")); }
    // Parses the document into a new geometry.
    bool Load(nGeometry& g) { return g.Parse(&document, document.GetFirstRoot()); }
};

TEST_F(GeometryDoc, WrongRootIsRefused) {
    root->SetName("Mesh");
    nGeometry g(&engine);
    nLogCapture log;
    EXPECT_FALSE(Load(g));
    EXPECT_TRUE(log.Has("[!] Could not parse material. Root tag id is incorrect (Mesh)...\n"));
}

TEST_F(GeometryDoc, MinimalDocumentGetsADefaultMaterial) {
    root->AddChild(TriangleVertices());
    root->AddChild(TrianglePolygon());
    nGeometry g(&engine);
    g.SetName("tri");
    nLogCapture log;
    ASSERT_TRUE(Load(g));
    EXPECT_EQ(g.GetVertexCount(), 3u);
    EXPECT_EQ(g.GetPolygonCount(), 1u);
    EXPECT_EQ(g.GetBindingCount(), 3u);
    EXPECT_EQ(g.GetPolygons()[0].bindings[2], 2);
    EXPECT_EQ(g.GetMaterialCount(), 1u);
    EXPECT_NE(g.GetMaterialFromIndex(0), nullptr);
    EXPECT_TRUE(log.Has("[*] Expected at least one material in geometry 'tri'.\n"));
    EXPECT_FALSE(g.GetBounds().max.Differs(nVector(1, 1, 0)));
}

TEST_F(GeometryDoc, MissingVerticesOrPolygonsFail) {
    nGeometry g(&engine);
    g.SetName("g");
    {
        nLogCapture log;
        EXPECT_FALSE(Load(g));
        EXPECT_TRUE(log.Has("[!] No vertice in geometry 'g'.\n"));
    }
    root->AddChild(TriangleVertices());
    nLogCapture log;
    EXPECT_FALSE(Load(g));
    EXPECT_TRUE(log.Has("[!] No polygon in geometry 'g'.\n"));
}

TEST_F(GeometryDoc, ReadableVerticesAndPolygons) {
    nMetaTag* data = nMetaTag::nMetaTagNamed("Data");
    for (int i = 0; i < 3; ++i) data->AddChild(nVector(static_cast<float>(i), 2, 3).SaveToTag());
    root->AddChild(Chunk("AVertex", {Int("Count", 3), data}));
    nMetaTag* polys = nMetaTag::nMetaTagNamed("Data");
    polys->AddChild(Chunk("Polygon", {Int("Count", 3), Int("Material", 0), Int("Index", 2),
                                      Int("Index", 1), Int("Index", 0)}));
    root->AddChild(Chunk("APolygon", {Int("Count", 1), Int("BindingCount", 3), polys}));
    nGeometry g(&engine);
    ASSERT_TRUE(Load(g));
    EXPECT_FLOAT_EQ(g.GetVertices()[2].x, 2.0f);
    EXPECT_FLOAT_EQ(g.GetVertices()[2].z, 3.0f);
    EXPECT_EQ(g.GetPolygons()[0].bindings[0], 2);

    // With both forms present the binary one wins.
    root->AddChild(TriangleVertices());
    ASSERT_TRUE(Load(g));
    EXPECT_FLOAT_EQ(g.GetVertices()[2].z, 0.0f);
}

TEST_F(GeometryDoc, RenderWordFlagsAndDistances) {
    root->AddChild(TriangleVertices());
    root->AddChild(TrianglePolygon());
    root->AddChild(
        Chunk("RenderWord", {nMetaTag::nMetaTagNamed("UseNormal"), nMetaTag::nMetaTagNamed("RGB"),
                             nMetaTag::nMetaTagNamed("Shiny")}));
    root->AddChild(nMetaTag::nMetaTagBool("LodNull", true));
    root->AddChild(nMetaTag::nMetaTagFloat("ZFar", 10.0f));
    root->AddChild(nMetaTag::nMetaTagString("LodNull", "yes")); // unreadable: clears
    root->AddChild(nMetaTag::nMetaTagBool("ShadowNull", true));
    root->AddChild(nMetaTag::nMetaTagFloat("ZFar", 20.0f)); // later values win
    root->AddChild(nMetaTag::nMetaTagFloat("LodDistance", 7.5f));
    root->AddChild(Chunk("Materials", {Chunk("Material", {nMetaTag::nMetaTagString("Id", "a")}),
                                       nMetaTag::nMetaTagNamed("Texture"),
                                       Chunk("Material", {nMetaTag::nMetaTagString("Id", "b")})}));
    nGeometry g(&engine);
    g.SetName("g");
    nLogCapture log;
    ASSERT_TRUE(Load(g));
    EXPECT_EQ(g.GetRenderWord(), nGeometry::kRenderUseNormal);
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Shiny' in geometry 'g'.\n"));
    EXPECT_EQ(g.GetProxyFlags(), nGeometry::kProxyShadowNull);
    EXPECT_FLOAT_EQ(g.GetFarDistance(), 20.0f);
    EXPECT_FLOAT_EQ(g.GetLodDistance(), 7.5f);
    ASSERT_EQ(g.GetMaterialCount(), 2u);
    EXPECT_TRUE(g.GetMaterials()[1]->GetName().EqualsCStr("b"));
}

TEST_F(GeometryDoc, PolygonDataBeforeItsCountIsIncomplete) {
    root->AddChild(TriangleVertices());
    RawWriter w;
    w.I32(3).I32(0).I32(1).I32(2).I32(0);
    root->AddChild(Chunk("Polygon", {Raw("Data", w), Int("Count", 1), Int("BindingCount", 3)}));
    nGeometry g(&engine);
    g.SetName("g");
    nLogCapture log;
    EXPECT_FALSE(Load(g));
    EXPECT_TRUE(log.Has("[!] Incomplete polygon chunk loading 'g'.\n"));
}

TEST_F(GeometryDoc, ColoursWithAndWithoutAlpha) {
    root->AddChild(TriangleVertices());
    root->AddChild(TrianglePolygon());
    RawWriter rgba;
    for (int b = 0; b < 3; ++b) rgba.F32(0.1f).F32(0.2f).F32(0.3f).F32(0.5f);
    nMetaTag* rgb = root->AddChild(Chunk("RGB", {Raw("Data", rgba)}));
    nGeometry g(&engine);
    ASSERT_TRUE(Load(g));
    EXPECT_FLOAT_EQ(g.GetColours()[2].w, 0.5f);

    RawWriter plain;
    for (int b = 0; b < 3; ++b) plain.F32(0.1f).F32(0.2f).F32(0.3f);
    rgb->ClearContent();
    rgb->AddChild(Raw("Data", plain));
    ASSERT_TRUE(Load(g));
    EXPECT_FLOAT_EQ(g.GetColours()[2].z, 0.3f);
    EXPECT_FLOAT_EQ(g.GetColours()[2].w, 1.0f);
}

TEST_F(GeometryDoc, ReadableColoursFillMissingComponents) {
    root->AddChild(TriangleVertices());
    root->AddChild(TrianglePolygon());
    nMetaTag* data = nMetaTag::nMetaTagNamed("Data");
    data->AddChild(Chunk("Value", {nMetaTag::nMetaTagFloat("R", 0.5f)}));
    data->AddChild(Chunk("Value", {nMetaTag::nMetaTagFloat("A", 0.25f)}));
    root->AddChild(Chunk("ARGB", {Int("Count", 3), data}));
    nGeometry g(&engine);
    g.SetName("g");
    nLogCapture log;
    ASSERT_TRUE(Load(g));
    EXPECT_FALSE(g.GetColours()[0].Differs(nVector(0.5f, 0, 0)));
    EXPECT_FLOAT_EQ(g.GetColours()[0].w, 1.0f);
    EXPECT_FLOAT_EQ(g.GetColours()[1].w, 0.25f);
    EXPECT_TRUE(log.Has("[*] Not enough <Value> tags in RGB list of geometry 'g'.\n"));
}

TEST_F(GeometryDoc, MoreUVSetsThanTheBuildHolds) {
    root->AddChild(TriangleVertices());
    root->AddChild(TrianglePolygon());
    nMetaTag* uv = root->AddChild(Chunk("UV", {Int("Count", 4)}));
    for (int set = 0; set < 4; ++set) {
        RawWriter w;
        for (int b = 0; b < 3; ++b) w.F32(static_cast<float>(set)).F32(static_cast<float>(b));
        uv->AddChild(Raw("Data", w));
    }
    nGeometry g(&engine);
    g.SetName("g");
    nLogCapture log;
    ASSERT_TRUE(Load(g));
    EXPECT_EQ(g.GetUVSetCount(), 3);
    ASSERT_NE(g.GetUVSet(2), nullptr);
    EXPECT_FLOAT_EQ(g.GetUVSet(2)[0], 2.0f);
    EXPECT_FLOAT_EQ(g.GetUVSet(1)[5], 2.0f);
    EXPECT_TRUE(log.Has("[*] 'g' requires more UV channels than this build can handle.\n"));
    EXPECT_TRUE(log.Has("[*]    Please increase nUVMapCount and recompile nVantor to fully "
                        "import this object.\n"));
}

TEST_F(GeometryDoc, ReadableUVs) {
    root->AddChild(TriangleVertices());
    root->AddChild(TrianglePolygon());
    nMetaTag* data = nMetaTag::nMetaTagNamed("Data");
    for (int b = 0; b < 4; ++b)
        data->AddChild(Chunk(
            "Value", {nMetaTag::nMetaTagFloat("U", 0.5f * b), nMetaTag::nMetaTagFloat("V", 1.0f)}));
    root->AddChild(Chunk("AUV", {Int("Count", 1), data}));
    nGeometry g(&engine);
    g.SetName("g");
    nLogCapture log;
    ASSERT_TRUE(Load(g));
    EXPECT_FLOAT_EQ(g.GetUVSet(0)[4], 1.0f);
    EXPECT_TRUE(log.Has("[!] Too many <Value> tags in UV channel 0 of geometry 'g'.\n"));
}

TEST_F(GeometryDoc, SkinWeightsAreNormalised) {
    root->AddChild(TriangleVertices());
    root->AddChild(TrianglePolygon());
    nMetaTag* weights = Chunk("Weights", {nMetaTag::nMetaTagString("W", "0,1,0,0:128,128,0,0"),
                                          nMetaTag::nMetaTagString("W", "1,0,0,0:255,0,0,0"),
                                          nMetaTag::nMetaTagString("W", "1,0,0,0:0,0,0,0")});
    root->AddChild(Chunk("Skin", {Chunk("Bones", {nMetaTag::nMetaTagString("Id", "hip"),
                                                  nMetaTag::nMetaTagString("Id", "knee")}),
                                  weights}));
    nGeometry g(&engine);
    ASSERT_TRUE(Load(g));
    ASSERT_EQ(g.GetBoneCount(), 2u);
    EXPECT_TRUE(g.GetBoneNames()[1].EqualsCStr("knee"));
    const nSkinWeight* w = g.GetSkinWeights();
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w[0].weights[0], 0.5f);
    EXPECT_FLOAT_EQ(w[0].weights[1], 0.5f);
    EXPECT_EQ(w[0].bones[1], 1);
    EXPECT_FLOAT_EQ(w[1].weights[0], 1.0f);
    EXPECT_FLOAT_EQ(w[2].weights[0], 0.0f); // all zero: no division
}

TEST_F(GeometryDoc, ShortWeightListStillCoversEveryVertex) {
    root->AddChild(TriangleVertices());
    root->AddChild(TrianglePolygon());
    root->AddChild(Chunk("Skin", {Chunk("Bones", {nMetaTag::nMetaTagString("Id", "a")}),
                                  Chunk("Weights", {nMetaTag::nMetaTagString("W", "0,0")})}));
    nGeometry g(&engine);
    nLogCapture log;
    ASSERT_TRUE(Load(g));
    EXPECT_TRUE(log.Has("[*] Incoherent weight count (1 for 3 vertice (is the skin being "
                        "declared before the vertice?)).\n"));
    ASSERT_NE(g.GetSkinWeights(), nullptr);
    EXPECT_FLOAT_EQ(g.GetSkinWeights()[2].weights[0], 0.0f);
}

TEST_F(GeometryDoc, UnknownBonesAreDropped) {
    root->AddChild(TriangleVertices());
    root->AddChild(TrianglePolygon());
    root->AddChild(
        Chunk("Skin", {Chunk("Bones", {nMetaTag::nMetaTagString("Id", "a")}),
                       Chunk("Weights", {nMetaTag::nMetaTagString("W", "0,7,-1,0:1,9,9,1"),
                                         nMetaTag::nMetaTagString("W", ""),
                                         nMetaTag::nMetaTagString("W", "x")})}));
    nGeometry g(&engine);
    g.SetName("g");
    nLogCapture log;
    ASSERT_TRUE(Load(g));
    const nSkinWeight& w = g.GetSkinWeights()[0];
    EXPECT_EQ(w.bones[1], 0);
    EXPECT_FLOAT_EQ(w.weights[1], 0.0f);
    EXPECT_FLOAT_EQ(w.weights[0], 0.5f);
    EXPECT_FLOAT_EQ(w.weights[3], 0.5f);
    EXPECT_TRUE(log.Has("[!] Skin weights of geometry 'g' name bones the skin does not "
                        "have; those weights were dropped.\n"));
}

// Chunks whose bytes or counts do not add up are refused; the geometry
// never reads past what the document holds.
TEST_F(GeometryDoc, InconsistentChunksAreRefused) {
    struct Case {
        const char* what;
        std::function<void(nMetaTag*)> build;
        const char* line;
        bool loads;
    };
    const auto base = [](nMetaTag* r) {
        r->AddChild(TriangleVertices());
        r->AddChild(TrianglePolygon());
    };
    const Case cases[] = {
        {"short vertex data",
         [](nMetaTag* r) {
             RawWriter w;
             w.F32(1).F32(2);
             r->AddChild(Chunk("Vertex", {Int("Count", 100000000), Raw("Data", w)}));
             r->AddChild(TrianglePolygon());
         },
         "[!] Corrupt <Vertex> chunk in geometry 'g': the data is shorter than the vertex count "
         "needs.\n",
         false},
        {"vertex index past the count",
         [](nMetaTag* r) {
             r->AddChild(TriangleVertices());
             r->AddChild(TrianglePolygon(3));
         },
         "[!] Corrupt <Polygon> chunk in geometry 'g': a vertex index is past the vertex "
         "count.\n",
         false},
        {"negative vertex index",
         [](nMetaTag* r) {
             r->AddChild(TriangleVertices());
             r->AddChild(TrianglePolygon(-1));
         },
         "[!] Corrupt <Polygon> chunk in geometry 'g': a vertex index is past the vertex "
         "count.\n",
         false},
        {"corner count beyond the bindings",
         [](nMetaTag* r) {
             r->AddChild(TriangleVertices());
             RawWriter w;
             w.I32(5).I32(0).I32(1).I32(2).I32(0).I32(0).I32(0);
             r->AddChild(
                 Chunk("Polygon", {Int("Count", 1), Int("BindingCount", 3), Raw("Data", w)}));
         },
         "[!] Corrupt <Polygon> chunk in geometry 'g': the corner counts exceed the binding "
         "count.\n",
         false},
        {"polygon data shorter than its counts",
         [](nMetaTag* r) {
             r->AddChild(TriangleVertices());
             RawWriter w;
             w.I32(3).I32(0).I32(1);
             r->AddChild(
                 Chunk("Polygon", {Int("Count", 1), Int("BindingCount", 3), Raw("Data", w)}));
         },
         "[!] Corrupt <Polygon> chunk in geometry 'g': the data is shorter than its counts "
         "need.\n",
         false},
        {"polygon normals for another polygon count",
         [base](nMetaTag* r) {
             base(r);
             RawWriter w;
             for (int i = 0; i < 6; ++i) w.I8(1);
             r->AddChild(Chunk("PNormal", {Int("Count", 2), Raw("Data", w)}));
         },
         "[!] Corrupt <PNormal> chunk in geometry 'g': its count differs from the polygon "
         "count.\n",
         true},
        {"short vertex normals",
         [base](nMetaTag* r) {
             base(r);
             RawWriter w;
             w.I8(0).I8(0).I8(127);
             r->AddChild(Chunk("VNormal", {Int("Count", 3), Raw("Data", w)}));
         },
         "[!] Corrupt <VNormal> chunk in geometry 'g': the data is shorter than its count "
         "needs.\n",
         true},
        {"short colours",
         [base](nMetaTag* r) {
             base(r);
             RawWriter w;
             w.F32(1);
             r->AddChild(Chunk("RGB", {Raw("Data", w)}));
         },
         "[!] Corrupt <RGB> chunk in geometry 'g': the data is shorter than the binding count "
         "needs.\n",
         true},
        {"short UV set",
         [base](nMetaTag* r) {
             base(r);
             RawWriter w;
             w.F32(1);
             r->AddChild(Chunk("UV", {Int("Count", 1), Raw("Data", w)}));
         },
         "[!] Corrupt <UV> chunk in geometry 'g': a set's data is shorter than the binding count "
         "needs.\n",
         true},
        {"readable vertices fewer than their count",
         [](nMetaTag* r) {
             r->AddChild(Chunk("AVertex", {Int("Count", 50000000),
                                           Chunk("Data", {nVector(1, 2, 3).SaveToTag()})}));
             r->AddChild(TrianglePolygon());
         },
         "[!] Corrupt <AVertex> chunk in geometry 'g': fewer vertice than its count.\n", false},
        {"readable polygon index past the count",
         [](nMetaTag* r) {
             r->AddChild(TriangleVertices());
             nMetaTag* polys = Chunk(
                 "Data", {Chunk("Polygon", {Int("Count", 3), Int("Material", 0), Int("Index", 0),
                                            Int("Index", 1), Int("Index", 9)})});
             r->AddChild(Chunk("APolygon", {Int("Count", 1), Int("BindingCount", 3), polys}));
         },
         "[!] Corrupt <APolygon> chunk in geometry 'g': a vertex index is past the vertex "
         "count.\n",
         false},
    };
    for (const Case& c : cases) {
        document.Clear();
        nMetaTag* r = document.AddRoot(nMetaTag::nMetaTagNamed("Geometry"));
        c.build(r);
        nGeometry g(&engine);
        g.SetName("g");
        nLogCapture log;
        EXPECT_EQ(Load(g), c.loads) << c.what;
        EXPECT_TRUE(log.Has(c.line)) << c.what;
        if (c.loads) {
            EXPECT_TRUE(g.ValidateBindings()) << c.what;
        }
    }
}

// A geometry with every chunk, built in code.
void BuildFullGeometry(nGeometry& g) {
    g.SetName("full");
    BuildTestCube(g);
    g.AllocateMaterials(2, true);
    g.GetMaterials()[0]->SetName("paint");
    g.GetMaterials()[1]->SetName("rust");
    g.GetMaterials()[1]->SetFlags(kMaterialSmoothing);
    g.GetPolygons()[3].material = 1;
    g.SetRenderWord(nGeometry::kRenderLit | nGeometry::kRenderUseNormal);
    g.ComputeVertexNormal(false);
    g.AllocateColours();
    g.SetUVSetCount(2);
    g.AllocateUVSet(0);
    g.AllocateUVSet(1);
    for (uint32_t b = 0; b < g.GetBindingCount(); ++b) {
        g.GetColours()[b] = nVector(0.25f, 0.5f, 0.75f, b == 3 ? 0.5f : 1.0f);
        g.GetUVSet(0)[2 * b] = 0.125f * static_cast<float>(b);
        g.GetUVSet(1)[2 * b + 1] = -1.0f * static_cast<float>(b);
    }
    g.AllocateSkin(2);
    g.GetBoneNames()[0].AssignCStr("root");
    g.GetBoneNames()[1].AssignCStr("arm");
    g.GetBoneBinds()[1].SetRow(3, nVector(1, 2, 3, 1));
    g.AllocateSkinWeights();
    for (uint32_t v = 0; v < g.GetVertexCount(); ++v) {
        g.GetSkinWeights()[v].bones[0] = static_cast<uint16_t>(v % 2);
        g.GetSkinWeights()[v].weights[0] = 1.0f;
    }
    g.SetLodDistance(42.0f);
    g.SetProxyFlags(nGeometry::kProxyLodNull | nGeometry::kProxyShadowNull);
    g.SetFarDistance(900.0f);
}

std::string SaveText(nGeometry& g, int encoding) {
    nMetaFile doc;
    doc.SetBinaryEncoding(encoding);
    EXPECT_TRUE(g.SaveToMetaFile(&doc));
    std::string text;
    EXPECT_TRUE(FormatMetaFile(&doc, text));
    return text;
}

bool LoadText(nGeometry& g, const std::string& text) {
    nMetaFile doc;
    if (!ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &doc)) return false;
    return g.LoadFromMetaFile(&doc);
}

TEST_F(GeometryDoc, RoundTripThroughTextKeepsEveryChunk) {
    for (int encoding : {nMetaFile::kEncodingUU, nMetaFile::kEncodingY}) {
        nGeometry original(&engine);
        BuildFullGeometry(original);
        const std::string text = SaveText(original, encoding);
        nGeometry copy(&engine);
        copy.SetName("full");
        ASSERT_TRUE(LoadText(copy, text)) << text;

        EXPECT_EQ(copy.GetRenderWord(), original.GetRenderWord());
        ASSERT_EQ(copy.GetVertexCount(), 8u);
        for (uint32_t v = 0; v < 8; ++v)
            EXPECT_FALSE(copy.GetVertices()[v].Differs(original.GetVertices()[v]));
        ASSERT_EQ(copy.GetPolygonCount(), 6u);
        ASSERT_EQ(copy.GetBindingCount(), 24u);
        EXPECT_EQ(copy.GetPolygons()[3].material, 1);
        EXPECT_EQ(std::memcmp(copy.GetBindings(), original.GetBindings(), 24 * 4), 0);
        ASSERT_EQ(copy.GetMaterialCount(), 2u);
        EXPECT_TRUE(copy.GetMaterials()[1]->GetName().EqualsCStr("rust"));
        EXPECT_TRUE(copy.GetMaterials()[1]->HasFlag(kMaterialSmoothing));
        ASSERT_NE(copy.GetVertexNormals(), nullptr);
        ASSERT_NE(copy.GetPolygonNormals(), nullptr);
        for (uint32_t b = 0; b < 24; ++b) {
            // Normals come back quantised to 1/127.
            EXPECT_NEAR(copy.GetVertexNormals()[b].x, original.GetVertexNormals()[b].x, 0.02f);
            EXPECT_NEAR(copy.GetVertexNormals()[b].z, original.GetVertexNormals()[b].z, 0.02f);
            EXPECT_FLOAT_EQ(copy.GetColours()[b].w, original.GetColours()[b].w);
            EXPECT_FLOAT_EQ(copy.GetUVSet(0)[2 * b], original.GetUVSet(0)[2 * b]);
            EXPECT_FLOAT_EQ(copy.GetUVSet(1)[2 * b + 1], original.GetUVSet(1)[2 * b + 1]);
        }
        EXPECT_EQ(copy.GetUVSetCount(), 2);
        ASSERT_EQ(copy.GetBoneCount(), 2u);
        EXPECT_TRUE(copy.GetBoneNames()[1].EqualsCStr("arm"));
        EXPECT_FLOAT_EQ(copy.GetBoneBinds()[1].m[7], 2.0f);
        EXPECT_EQ(copy.GetSkinWeights()[5].bones[0], 1);
        EXPECT_FLOAT_EQ(copy.GetSkinWeights()[5].weights[0], 1.0f);
        EXPECT_FLOAT_EQ(copy.GetLodDistance(), 42.0f);
        EXPECT_EQ(copy.GetProxyFlags(), original.GetProxyFlags());
        EXPECT_FLOAT_EQ(copy.GetFarDistance(), 900.0f);

        // Load-save-load: a loaded geometry saves to text that loads back to
        // the same thing. (The first save differs from it only where the
        // material reader completes the materials.)
        const std::string second = SaveText(copy, encoding);
        nGeometry third(&engine);
        third.SetName("full");
        ASSERT_TRUE(LoadText(third, second));
        EXPECT_EQ(SaveText(third, encoding), second);
    }
}

TEST_F(GeometryDoc, EmptyGeometryIsNotSerialised) {
    nGeometry g(&engine);
    g.SetName("void");
    nLogCapture log;
    nMetaFile doc;
    EXPECT_EQ(g.Serialize(&doc), nullptr);
    EXPECT_TRUE(log.Has("[!] Cannot serialize 'void', geometry is empty.\n"));
}

TEST_F(GeometryDoc, DefaultsAreLeftOut) {
    nGeometry g(&engine);
    BuildTestCube(g);
    g.AllocateMaterials(1, true);
    nMetaFile doc;
    std::unique_ptr<nMetaTag> tag(g.Serialize(&doc));
    ASSERT_NE(tag, nullptr);
    for (const char* name : {"LodDistance", "LodNull", "ShadowNull", "ZFar", "RGB", "UV", "Skin",
                             "PNormal", "VNormal", "LodProxy", "ShadowProxy"})
        EXPECT_EQ(tag->GetTag(name), nullptr) << name;
    EXPECT_NE(tag->GetTag("RenderWord"), nullptr);
}

// Proxies load through the installed loader; a document naming itself as
// its own proxy does not recurse for ever.
nGeometry* LoadSelf(nVantor* engine, const char* name, int, bool) {
    static nMetaFile* s_document = nullptr;
    static int s_calls = 0;
    if (!engine) {
        s_document = reinterpret_cast<nMetaFile*>(const_cast<char*>(name));
        s_calls = 0;
        return nullptr;
    }
    ++s_calls;
    auto* g = new nGeometry(engine);
    g->SetName(name);
    g->Parse(s_document, s_document->GetFirstRoot());
    return g;
}

TEST_F(GeometryDoc, ProxyChainsAreBounded) {
    root->AddChild(TriangleVertices());
    root->AddChild(TrianglePolygon());
    root->AddChild(nMetaTag::nMetaTagString("LodProxy", "self"));
    LoadSelf(nullptr, reinterpret_cast<const char*>(&document), 0, false);
    const nGeometryLoader previous = GetGeometryLoader();
    SetGeometryLoader(&LoadSelf);
    nGeometry g(&engine);
    g.SetName("self");
    nLogCapture log;
    EXPECT_TRUE(Load(g));
    SetGeometryLoader(previous);
    ASSERT_NE(g.GetLodProxy(), nullptr);
    EXPECT_TRUE(g.GetLodProxy()->GetName().EqualsCStr("self"));
    EXPECT_TRUE(log.Has("[!] Proxy chain of geometry 'self' is too deep; 'self' was not "
                        "loaded.\n"));

    // Written back by name.
    nMetaFile doc;
    std::unique_ptr<nMetaTag> tag(g.Serialize(&doc));
    ASSERT_NE(tag->GetTag("LodProxy"), nullptr);
    EXPECT_STREQ(tag->GetTag("LodProxy")->GetStringCStr(), "self");
}

} // namespace
