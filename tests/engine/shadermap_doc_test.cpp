// The "ShaderMap" tag: writing, reading back with sharing intact, the
// format's quirks, and hostile documents.
#include "../support/log_capture.h"
#include "../support/shader_chain_doc.h"
#include "cache_fixture.h"
#include "engine/shadermap.h"
#include "foundation/nml.h"
#include "material_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class ShaderMapDoc : public MaterialFixture {
protected:
    // Reads "<NML=1.0>" + text's first root into map.
    bool Parse(nShaderMap& map, const std::string& text) {
        const std::string full = "<NML=1.0>\n" + text;
        EXPECT_TRUE(ParseMetaFile(full.data(), static_cast<int32_t>(full.size()), &doc)) << text;
        return map.Parse(&engine, &doc, doc.GetFirstRoot());
    }
    static std::string Text(const nMetaTag* tag) {
        std::string text;
        EXPECT_TRUE(tag && FormatMetaTag(nullptr, tag, 0, text));
        return text;
    }
    static std::string Write(const nShaderMap& map) {
        std::unique_ptr<nMetaTag> tag(map.Serialize(nullptr));
        return Text(tag.get());
    }
    // Writes map and reads the text into again.
    void RoundTrip(const nShaderMap& map, nShaderMap& again) {
        const std::string text = Write(map);
        ASSERT_TRUE(Parse(again, text));
        EXPECT_EQ(Write(again), text);
    }
    static std::vector<std::string> ChildNames(const nMetaTag* tag) {
        std::vector<std::string> names;
        for (const nMetaTag* c = tag ? tag->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
            names.emplace_back(c->GetName().CStr() ? c->GetName().CStr() : "");
        return names;
    }

    nMetaFile doc;
};

// "<Entry=<Type=\"type\">...>" with optional params.
std::string Entry(const std::string& type, const std::string& params = "") {
    return "<Entry=<Type=\"" + type + "\">" + (params.empty() ? "" : "<Param=" + params + ">") +
           ">";
}

TEST_F(ShaderMapDoc, SharedBlocksAndUnconnectedInputsSurviveAWriteAndARead) {
    nShaderMap map;
    map.SetPosition(nVector2(3.0f, -4.0f));
    auto* shared = new nSampler2dShaderBlock(new nTextureShaderBlock(Texture("opaque")),
                                             new nGeometryUVShaderBlock(1), 0, 1);
    shared->SetPosition(nVector2(10.0f, 20.0f));
    auto* mix = new nMixOperatorShaderBlock(nullptr, shared, new nSwizzleShaderBlock(shared, 4));
    ASSERT_EQ(mix->GetInput(0), nullptr);
    map.SetRoot(kShaderChannelDiffuse, mix);
    map.SetRoot(kShaderChannelConstant, shared);
    map.SetRoot(kShaderChannelNormal,
                new nNormalizeOperatorShaderBlock(new nGeometryNormalShaderBlock()));

    std::unique_ptr<nMetaTag> tag(map.Serialize(nullptr));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(ChildNames(tag.get()),
              (std::vector<std::string>{"Pos", "Map", "Normal", "Diffuse", "Constant"}));
    // Each block once, in the order the channels reach them first.
    std::vector<std::string> types;
    for (const nMetaTag* e = tag->GetTag("Map")->GetFirstChild(); e; e = e->GetNextSibling())
        types.emplace_back(e->GetTag("Type")->GetStringCStr());
    EXPECT_EQ(types, (std::vector<std::string>{"Normalize", "Geometry Normal", "Mix", "Sampler 2D",
                                               "Texture", "Geometry UV", "Swizzle"}));
    EXPECT_EQ(ChildNames(tag->GetTag("Diffuse:Block:Input")),
              (std::vector<std::string>{"None", "Block", "Block"}));
    EXPECT_EQ(tag->GetTag("Constant:Block:Index")->GetValue().GetStringValue().CStr(), nullptr);
    int32_t index = -1;
    ASSERT_TRUE(tag->GetTag("Constant:Block:Index")->GetValue().GetInt(&index));
    EXPECT_EQ(index, 3);

    nShaderMap again;
    RoundTrip(map, again);
    EXPECT_FLOAT_EQ(again.GetPosition().y, -4.0f);
    nShaderBlock* read_mix = again.GetRoot(kShaderChannelDiffuse);
    ASSERT_NE(read_mix, nullptr);
    EXPECT_EQ(read_mix->GetInput(0), nullptr);
    nShaderBlock* read_shared = again.GetRoot(kShaderChannelConstant);
    ASSERT_NE(read_shared, nullptr);
    EXPECT_EQ(read_mix->GetInput(1), read_shared);
    EXPECT_EQ(read_mix->GetInput(2)->GetInput(0), read_shared);
    EXPECT_FLOAT_EQ(read_shared->GetPosition().x, 10.0f);
    auto* sampler = static_cast<nSampler2dShaderBlock*>(read_shared);
    EXPECT_EQ(sampler->GetWrapU(), 0);
    EXPECT_EQ(sampler->GetWrapV(), 1);
    EXPECT_EQ(static_cast<nTextureShaderBlock*>(sampler->GetInput(0))->GetTexture(),
              Texture("opaque"));
    EXPECT_EQ(static_cast<nGeometryUVShaderBlock*>(sampler->GetInput(1))->GetChannel(), 1);
    EXPECT_TRUE(map.HasSameGraph(again));
}

TEST_F(ShaderMapDoc, EveryKindAndParameterRoundTrips) {
    // Through the document, every kind as its own root branch in a Map.
    std::string text = "<ShaderMap=<Map=";
    text += Entry("Invalid") + Entry("Geometry Normal") + Entry("Geometry UV", "<Channel=2>") +
            Entry("Geometry Skinning") + Entry("Geometry RGB") + Entry("Geometry Tangent Frame") +
            Entry("Render Buffer", "<Buffer=3>") + Entry("Texture", "<Texture=\"opaque_t\">") +
            Entry("Sampler 2D", "<WrapU=False><WrapV=0>") +
            Entry("Constant", "<Type=16><Value=<X=1.5><Y=-2.0><Z=0.25><W=8.0>>") +
            Entry("Color", "<Color=<X=0.1><Y=0.2><Z=0.3><W=0.4>>") +
            Entry("Material Parameter", "<Param=4>") + Entry("Screen UV") + Entry("View Vector") +
            Entry("Viewport") + Entry("Normal View Matrix") + Entry("Normal Matrix ") +
            Entry("Model View Matrix") + Entry("Model Matrix") + Entry("Mix") + Entry("Add") +
            Entry("Multiply") + Entry("Subtract") + Entry("Divide") + Entry("Dot") +
            Entry("Cross") + Entry("Clamp") + Entry("Normalize") +
            Entry("Swizzle", "<Swizzle=\"wzyx\">") + Entry("Build", "<Build=\"0xz0\">") +
            Entry("Sinus") + Entry("Cosinus") + Entry("Pow") + Entry("Abs") +
            Entry("Unpack color to vector") + Entry("Pack vector to color") + Entry("Clock");
    text += ">>";
    // Each kind in turn as the root of a channel.
    nLogCapture log;
    for (int32_t kind = 1; kind <= kShaderBlockKindCount; ++kind) {
        SCOPED_TRACE(kind);
        std::string one = text;
        one.insert(one.size() - 1, "<Diffuse=<Block=<Index=" + std::to_string(kind - 1) + ">>>");
        nShaderMap read;
        ASSERT_TRUE(Parse(read, one));
        nShaderBlock* block = read.GetRoot(kShaderChannelDiffuse);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->GetKind(), kind);
        nShaderMap again;
        RoundTrip(read, again);
        ASSERT_NE(again.GetRoot(kShaderChannelDiffuse), nullptr);
        EXPECT_STREQ(again.GetRoot(kShaderChannelDiffuse)->GetVariablePrefix().CStr(),
                     block->GetVariablePrefix().CStr());
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Text();

    nShaderMap read;
    text.insert(text.size() - 1, "<Diffuse=<Block=<Index=9>>><Specular=<Block=<Index=10>>>"
                                 "<Opacity=<Block=<Index=7>>>");
    ASSERT_TRUE(Parse(read, text));
    const auto* constant = static_cast<nConstantShaderBlock*>(read.GetRoot(kShaderChannelDiffuse));
    EXPECT_EQ(constant->GetType(), kShaderValueVec3);
    EXPECT_FLOAT_EQ(constant->GetValue().w, 8.0f);
    const auto* colour = static_cast<nColorShaderBlock*>(read.GetRoot(kShaderChannelSpecular));
    EXPECT_FLOAT_EQ(colour->GetColor().w, 0.4f);
    EXPECT_EQ(static_cast<nTextureShaderBlock*>(read.GetRoot(kShaderChannelOpacity))->GetTexture(),
              Texture("opaque_t"));
}

TEST_F(ShaderMapDoc, TypeNamesAndTheirAliases) {
    const struct {
        const char* type;
        int32_t kind; // 0: refused
    } cases[] = {{"Normal Matrix", 16},
                 {"Normal Matrix ", 17},
                 {"Normal View Matrix", 16},
                 {"Invalid", 1},
                 {"Model View Matrix", 18},
                 {"Model View Matrix ", 0},
                 {"None", 0},
                 {"Bogus", 0},
                 {"multiply", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        nShaderMap map;
        nLogCapture log;
        ASSERT_TRUE(
            Parse(map, "<ShaderMap=<Map=" + Entry(c.type) + "><Diffuse=<Block=<Index=0>>>>"));
        nShaderBlock* block = map.GetRoot(kShaderChannelDiffuse);
        if (c.kind == 0) {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(log.Lines(), std::vector<std::string>{"[!] Invalid block type '" +
                                                            std::string(c.type) + "'.\n"});
        } else {
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(block->GetKind(), c.kind);
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST_F(ShaderMapDoc, MasksAndParametersReadAsFarAsTheyGo) {
    const struct {
        const char* entry_params;
        const char* type;
        const char* prefix;
        std::vector<std::string> log;
    } cases[] = {
        {"<Swizzle=\"xy\">", "Swizzle", "Swz1200_", {"[!] Unexpected end of swizzle mask.\n"}},
        {"<Swizzle=\"\">", "Swizzle", "Swz0000_", {"[!] Unexpected end of swizzle mask.\n"}},
        {"<Swizzle=\"xqzw\">", "Swizzle", "Swz1000_", {"[!] Unexpected end of swizzle mask.\n"}},
        {"<Swizzle=\"nxnwzzz\">", "Swizzle", "Swz0104_", {}},
        {"<Swizzle=5>", "Swizzle", "Swz0000_", {}},
        {"", "Swizzle", "Swz0000_", {}},
        {"<Build=\"01\">", "Build", "Bld0145_", {"[!] Unexpected end of build mask.\n"}},
        {"<Build=\"wzyx\">", "Build", "Bld5432_", {}},
        {"", "Build", "Bld2345_", {}},
        {"<WrapU=False>", "Sampler 2D", "Spl2dFT_", {}},
        {"<WrapU=0><WrapV=7>", "Sampler 2D", "Spl2dFT_", {}},
        {"<WrapV=\"no\">", "Sampler 2D", "Spl2dTT_", {}},
        {"<Channel=1.0>", "Geometry UV", "UV0_", {}},
        {"<Channel=2>", "Geometry UV", "UV2_", {}},
        {"<Param=3>", "Material Parameter", "MatParm3_", {}},
        {"<Type=8>", "Constant", "ConstVec2_", {}},
        {"<Type=64>", "Constant", "ConstNone_", {"[!] Unknown constant.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.entry_params);
        nShaderMap map;
        nLogCapture log;
        ASSERT_TRUE(Parse(map, "<ShaderMap=<Map=" + Entry(c.type, c.entry_params) +
                                   "><Diffuse=<Block=<Index=0>>>>"));
        nShaderBlock* block = map.GetRoot(kShaderChannelDiffuse);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(log.Lines(), c.log);
        EXPECT_STREQ(block->GetVariablePrefix().CStr(), c.prefix);
    }
    // The short mask keeps its block, of the type its selectors give.
    nShaderMap map;
    nLogCapture log;
    ASSERT_TRUE(Parse(map, "<ShaderMap=<Map=" + Entry("Swizzle", "<Swizzle=\"xy\">") +
                               Entry("Viewport") +
                               "><Diffuse=<Block=<Index=0><Input=<Block=<Index=1>>>>>>"));
    EXPECT_EQ(map.GetRoot(kShaderChannelDiffuse)->GetOutputType(), kShaderValueVec2);
    // A constant with parameters starts from 0, 0, 0, 1.
    ASSERT_TRUE(Parse(map, "<ShaderMap=<Map=" + Entry("Constant", "<Type=32>") +
                               "><Diffuse=<Block=<Index=0>>>>"));
    EXPECT_FLOAT_EQ(static_cast<nConstantShaderBlock*>(map.GetRoot(1))->GetValue().w, 1.0f);
}

TEST_F(ShaderMapDoc, TexturesWithoutANameAreWrittenWithAnEmptyParam) {
    nShaderMap map;
    nTexture* unnamed = Texture("opaque_u");
    unnamed->SetName(nString(""));
    map.SetRoot(kShaderChannelDiffuse, new nTextureShaderBlock(unnamed));
    std::unique_ptr<nMetaTag> tag(map.Serialize(nullptr));
    const nMetaTag* param = tag->GetTag("Map:Entry:Param");
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->GetChildCount(), 0);
    nShaderMap again;
    ASSERT_TRUE(Parse(again, Text(tag.get())));
    ASSERT_NE(again.GetRoot(kShaderChannelDiffuse), nullptr);
    EXPECT_EQ(static_cast<nTextureShaderBlock*>(again.GetRoot(1))->GetTexture(), nullptr);
}

TEST_F(ShaderMapDoc, StrayChildrenOfTheMapDoNotShiftTheIndices) {
    nShaderMap map;
    nLogCapture log;
    ASSERT_TRUE(Parse(map, "<ShaderMap=<Map=" + Entry("Clock") + "<Blocks=3>" + Entry("Viewport") +
                               "><Diffuse=<Block=<Index=1>>><Opacity=<Block=<Index=2>>>>"));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[*] Unexpected tag 'Blocks' in shader map.\n"}));
    ASSERT_NE(map.GetRoot(kShaderChannelDiffuse), nullptr);
    EXPECT_EQ(map.GetRoot(kShaderChannelDiffuse)->GetKind(), kBlockViewport);
    // The spare slot at the end is empty, not out of range.
    EXPECT_EQ(map.GetRoot(kShaderChannelOpacity), nullptr);
}

TEST_F(ShaderMapDoc, HostileBranchesReadAsEmptyAndEnd) {
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> log;
        const char* diffuse; // prefix of the root with its inputs' prefixes, or ""
    } cases[] = {
        {"index past the map",
         "<Map=" + Entry("Clock") + "><Diffuse=<Block=<Index=1>>>",
         {"[!] Block index 1 is outside the shader block map.\n"},
         ""},
        {"negative index",
         "<Map=" + Entry("Clock") + "><Diffuse=<Block=<Index=-1>>>",
         {"[!] Block index -1 is outside the shader block map.\n"},
         ""},
        {"float index",
         "<Map=" + Entry("Clock") + "><Diffuse=<Block=<Index=0.0>>>",
         {"[!] No block index found.\n"},
         ""},
        {"no map anywhere",
         "<Diffuse=<Block=<Index=0>>>",
         {"[!] No map to build shader branch.\n"},
         ""},
        {"branch-local map", "<Diffuse=<Block=<Map=" + Entry("Clock") + "><Index=0>>>", {}, "Clk_"},
        {"input out of range",
         "<Map=" + Entry("Normalize") + Entry("View Vector") +
             "><Diffuse=<Block=<Index=0><Input=<None><Block=<Index=1>>>>>",
         {},
         "Nrmz_"},
        {"fed by itself",
         "<Map=" + Entry("Normalize") + "><Diffuse=<Block=<Index=0><Input=<Block=<Index=0>>>>>",
         {"[*] Shader block input refused: it would feed the block itself.\n"},
         "Nrmz_"},
        {"cycle through another",
         "<Map=" + Entry("Normalize") + Entry("Normalize") + Entry("View Vector") +
             "><Diffuse=<Block=<Index=0><Input=<Block=<Index=1><Input=<Block=<Index=2>>>>>>>"
             "<Opacity=<Block=<Index=1><Input=<Block=<Index=0>>>>>",
         {"[*] Shader block input refused: it would feed the block itself.\n"},
         "Nrmz_(Nrmz_(ViewV_))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nShaderMap map;
        nLogCapture log;
        ASSERT_TRUE(Parse(map, "<ShaderMap=" + c.text + ">"));
        EXPECT_EQ(log.Lines(), c.log);
        std::string described;
        for (const nShaderBlock* b = map.GetRoot(kShaderChannelDiffuse); b; b = b->GetInput(0))
            described += std::string(described.empty() ? "" : "(") + b->GetVariablePrefix().CStr();
        for (const nShaderBlock* b = map.GetRoot(kShaderChannelDiffuse); b && b->GetInput(0);
             b = b->GetInput(0))
            described += ")";
        EXPECT_EQ(described, c.diffuse);
        // Whatever was read writes and reads back the same.
        nShaderMap again;
        RoundTrip(map, again);
    }
}

// A chain of n levels whose blocks each feed both inputs of the next: 2^n
// paths through n blocks.
std::string SharedChain(int levels) {
    std::string map = "<Map=" + Entry("View Vector");
    for (int i = 0; i < levels; ++i) map += Entry("Add");
    map += ">";
    std::string branch = "<Block=<Index=0>>";
    for (int i = 1; i <= levels; ++i)
        branch = "<Block=<Index=" + std::to_string(i) + "><Input=" + branch +
                 "<Block=<Index=" + std::to_string(i - 1) + ">>>>";
    return "<ShaderMap=" + map + "<Diffuse=" + branch + ">>";
}

TEST_F(ShaderMapDoc, SharedChainsAreWrittenOnceAndDeepOnesAreCut) {
    nShaderMap map;
    ASSERT_TRUE(Parse(map, SharedChain(60)));
    nList<nShaderBlock*> blocks;
    nShaderMap::CollectBlocks(blocks, map.GetRoot(kShaderChannelDiffuse));
    EXPECT_EQ(blocks.GetCount(), 61u);
    EXPECT_EQ(map.GetRoot(kShaderChannelDiffuse)->GetOutputType(), kShaderValueVec3);
    // Each block's inputs once: the text grows with the blocks, not the paths.
    EXPECT_LT(Write(map).size(), 100000u);
    nShaderMap again;
    RoundTrip(map, again);

    // Chains continued from one channel into the next can be deeper than any
    // document nests: what lies below the limit is cut, once, with a line,
    // so the map writes a document that reads back as it stands.
    // Sinus blocks are floats whatever feeds them, so the upper half of the
    // chain connects before the lower half exists.
    std::string text = "<ShaderMap=<Map=";
    for (int i = 0; i < 200; ++i) text += Entry("Sinus");
    text += Entry("Clock") + ">";
    const char* channels[] = {"Normal", "Diffuse"};
    for (int c = 0; c < 2; ++c) {
        std::string branch = "<Block=<Index=" + std::to_string(c * 100 + 100) + ">>";
        for (int i = c * 100 + 99; i >= c * 100; --i)
            branch = "<Block=<Index=" + std::to_string(i) + "><Input=" + branch + ">>";
        text += std::string("<") + channels[c] + "=" + branch + ">";
    }
    text += ">";
    nShaderMap deep;
    nLogCapture log;
    ASSERT_TRUE(Parse(deep, text));
    EXPECT_TRUE(log.Has(
        "[!] Shader map deeper than 100 blocks: the inputs below that depth were disconnected.\n"))
        << log.Text();
    blocks.Clear();
    nShaderMap::CollectBlocks(blocks, deep.GetRoot(kShaderChannelNormal));
    EXPECT_EQ(blocks.GetCount(), 101u);
    nShaderMap deep_again;
    RoundTrip(deep, deep_again);
}

TEST_F(ShaderMapDoc, InputsThatALaterBranchRetypedAreDropped) {
    // The first branch connects an Add of two vec3 into a Normalize; the
    // second reconnects the Add's B to a float, leaving it of no type, which
    // the Normalize does not accept.
    nShaderMap map;
    nLogCapture log;
    ASSERT_TRUE(Parse(map, "<ShaderMap=<Map=" + Entry("Normalize") + Entry("Add") +
                               Entry("View Vector") + Entry("Clock") +
                               "><Diffuse=<Block=<Index=0><Input=<Block=<Index=1><Input="
                               "<Block=<Index=2>><Block=<Index=2>>>>>>>"
                               "<Specular=<Block=<Index=1><Input=<None><Block=<Index=3>>>>>>"));
    EXPECT_TRUE(log.Has("[*] Shader map inputs whose type no longer matches were disconnected.\n"));
    EXPECT_EQ(map.GetRoot(kShaderChannelDiffuse)->GetInput(0), nullptr);
    nShaderMap again;
    RoundTrip(map, again);
}

// A connection is checked against the type its input has when it is made,
// also when what changed it lies further down: refused, it leaves the
// input's earlier block in place.
TEST_F(ShaderMapDoc, AConnectionSeesTheTypeItsInputHasThen) {
    // 0 Normalize, 1 and 2 Abs, 3 View Vector, 4 Clock. The Normal branch
    // makes both Abs vec3 and feeds the upper one to the Normalize, which
    // takes it; the Diffuse branch feeds the lower Abs a float, which makes
    // the upper one a float too; the Specular branch feeds the Normalize the
    // View Vector, and the Glossiness branch offers it the upper Abs again,
    // which it refuses: it keeps the View Vector.
    nShaderMap map;
    nLogCapture log;
    ASSERT_TRUE(Parse(
        map, "<ShaderMap=<Map=" + Entry("Normalize") + Entry("Abs") + Entry("Abs") +
                 Entry("View Vector") + Entry("Clock") +
                 "><Normal=<Block=<Index=0><Input=<Block=<Index=1><Input=<Block=<Index=2><Input="
                 "<Block=<Index=3>>>>>>>>>"
                 "<Diffuse=<Block=<Index=2><Input=<Block=<Index=4>>>>>"
                 "<Specular=<Block=<Index=0><Input=<Block=<Index=3>>>>>"
                 "<Glossiness=<Block=<Index=0><Input=<Block=<Index=1>>>>>>"));
    const nShaderBlock* normalize = map.GetRoot(kShaderChannelNormal);
    ASSERT_EQ(normalize, map.GetRoot(kShaderChannelSpecular));
    ASSERT_NE(normalize->GetInput(0), nullptr);
    EXPECT_EQ(normalize->GetInput(0)->GetKind(), kBlockViewVector);
    EXPECT_EQ(map.GetRoot(kShaderChannelDiffuse)->GetOutputType(), kShaderValueFloat);
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
    nShaderMap again;
    RoundTrip(map, again);
}

// Links of a chain listed one by one close a cycle as nested branches do:
// the link that would close it is refused, the others stand.
TEST_F(ShaderMapDoc, ListedLinksThatCloseACycleAreRefused) {
    // Links of Normalize blocks 3 -> View Vector 5, 2 -> 3, 1 -> 2 and then
    // 3 -> 1, listed under a Sinus root that has no room for them, then the
    // Diffuse root 0 over block 1.
    nShaderMap map;
    nLogCapture log;
    auto link = [](int from, int to) {
        return "<Block=<Index=" + std::to_string(from) + "><Input=<Block=<Index=" +
               std::to_string(to) + ">>>>";
    };
    ASSERT_TRUE(Parse(map, "<ShaderMap=<Map=" + Entry("Normalize") + Entry("Normalize") +
                               Entry("Normalize") + Entry("Normalize") + Entry("Sinus") +
                               Entry("View Vector") + "><Normal=<Block=<Index=4><Input=<None>" +
                               link(3, 5) + link(2, 3) + link(1, 2) + link(3, 1) +
                               ">>><Diffuse=<Block=<Index=0><Input=<Block=<Index=1>>>>>>"));
    EXPECT_EQ(log.Count("[*] Shader block input refused: it would feed the block itself.\n"), 1)
        << log.Text();
    std::string chain;
    for (const nShaderBlock* b = map.GetRoot(kShaderChannelDiffuse); b; b = b->GetInput(0))
        chain += b->GetVariablePrefix().CStr();
    EXPECT_EQ(chain, "Nrmz_Nrmz_Nrmz_Nrmz_ViewV_");
}

// Chains far longer than any document nests, their links listed from the top
// down or from the bottom up, read as the nested ones do: cut below the
// depth the writer can write, once, with a line.
TEST_F(ShaderMapDoc, LongListedChainsAreCutAtTheDepthDocumentsHold) {
    for (int blocks : {1000, 10000}) {
        for (nChainOrder order : {nChainOrder::kFromTop, nChainOrder::kFromBottom}) {
            SCOPED_TRACE(std::to_string(blocks) +
                         (order == nChainOrder::kFromTop ? " from the top" : " from the bottom"));
            // Sinus blocks are floats whatever feeds them: the cut chain keeps
            // its 100 links.
            {
                const std::string text = ShaderChainDocument(blocks, order, "Sinus", "Clock");
                ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &doc));
                nShaderMap map;
                nLogCapture log;
                ASSERT_TRUE(map.Parse(&engine, &doc, doc.GetFirstRoot()));
                EXPECT_EQ(log.Lines(),
                          std::vector<std::string>{"[!] Shader map deeper than 100 blocks: the "
                                                   "inputs below that depth were disconnected.\n"});
                nList<nShaderBlock*> blocks_left;
                nShaderMap::CollectBlocks(blocks_left, map.GetRoot(kShaderChannelDiffuse));
                EXPECT_EQ(blocks_left.GetCount(), 101u);
                for (auto* node = blocks_left.GetHead(); node; node = node->next)
                    EXPECT_EQ(node->item->GetKind(), kBlockSinus);
                nShaderMap again;
                RoundTrip(map, again);
            }
            // Normalize blocks take no input of no type. Listed from the
            // bottom, the links connect, and once cut the chain types as
            // none from its new end up and falls apart; from the top, no
            // link has a typed input yet when it is made.
            {
                const std::string text = ShaderChainDocument(blocks, order);
                ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &doc));
                nShaderMap map;
                nLogCapture log;
                ASSERT_TRUE(map.Parse(&engine, &doc, doc.GetFirstRoot()));
                if (order == nChainOrder::kFromBottom) {
                    EXPECT_EQ(log.Lines().size(), 2u) << log.Text();
                    EXPECT_TRUE(log.Has(
                        "[*] Shader map inputs whose type no longer matches were disconnected.\n"));
                } else {
                    EXPECT_TRUE(log.Lines().empty()) << log.Text();
                }
                ASSERT_NE(map.GetRoot(kShaderChannelDiffuse), nullptr);
                EXPECT_EQ(map.GetRoot(kShaderChannelDiffuse)->GetInput(0), nullptr);
            }
        }
    }
}

TEST_F(ShaderMapDoc, WrongRootIsRefusedAndKeepsTheMap) {
    nShaderMap map;
    map.SetRoot(kShaderChannelDiffuse, new nClockShaderBlock());
    nLogCapture log;
    EXPECT_FALSE(Parse(map, "<Shadermap=<Map=>>"));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "[!] Could not parse shader map. Root tag id is incorrect (Shadermap).\n"});
    EXPECT_NE(map.GetRoot(kShaderChannelDiffuse), nullptr);
    EXPECT_FALSE(map.Parse(&engine, &doc, nullptr));
    // A good one replaces the graph (the old blocks are deleted).
    ASSERT_TRUE(Parse(map, "<ShaderMap=<Pos=<X=1.0><Y=2.0>>>"));
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_FLOAT_EQ(map.GetPosition().y, 2.0f);
}

using ShaderMapCacheDoc = cachetest::CacheFixture;

TEST_F(ShaderMapCacheDoc, TextureBlocksLoadThroughTheEngine) {
    Put("leaf.tga", cachetest::Tga(2, 2));
    const std::string text =
        "<NML=1.0>\n<ShaderMap=<Map=<Entry=<Type=\"Texture\"><Param=<Texture=\"leaf.tga\">>>>"
        "<Diffuse=<Block=<Index=0>>>>";
    nMetaFile doc;
    ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &doc));
    nShaderMap map;
    ASSERT_TRUE(map.Parse(&engine, &doc, doc.GetFirstRoot()));
    nTexture* leaf = FindByName(cache.GetTextureList(0), "leaf.tga");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(static_cast<nTextureShaderBlock*>(map.GetRoot(kShaderChannelDiffuse))->GetTexture(),
              leaf);
    // The cache keeps the texture; the block only watches it.
    EXPECT_EQ(leaf->GetRefCount(), 1);
    cache.Clear();
    EXPECT_EQ(static_cast<nTextureShaderBlock*>(map.GetRoot(kShaderChannelDiffuse))->GetTexture(),
              nullptr);
}

} // namespace
