// Shader blocks and maps: the kind table, typing, connection refusals,
// equality, collection and deletion.
#include "../support/log_capture.h"
#include "../support/shader_blocks.h"
#include "engine/shadermap.h"
#include "engine/vantor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Blocks = nTestBlocks;

struct KindRow {
    int32_t kind;
    const char* name;
    const char* prefix; // with default parameters
    const char* file_name;
    std::vector<std::string> inputs; // "name|description|mask"
    const char* output;              // "name|description"
    int32_t type;                    // with defaults and nothing connected
};

std::string Port(const nShaderBlockPortInfo* info, bool with_mask) {
    if (!info) return "null";
    std::string text = std::string(info->name) + "|" + info->description;
    if (with_mask) text += "|" + std::to_string(info->types);
    return text;
}

const std::vector<KindRow>& KindTable() {
    static const std::vector<KindRow> rows = {
        {1, "Vertex Stream", "Vertex_", "Invalid", {}, "Vertex|Vertex stream.", kShaderValueVec4},
        {2,
         "Normal Stream",
         "Nrm_",
         "Geometry Normal",
         {},
         "Normal|Normal stream.",
         kShaderValueVec3},
        {3, "UV Stream", "UV0_", "Geometry UV", {}, "UV|UV stream.", kShaderValueVec2},
        {4,
         "Skinning Matrix",
         "SkinMtx_",
         "Geometry Skinning",
         {},
         "Skinned|Skinned vector.",
         kShaderValueMat4},
        {5,
         "Vertex Color Stream",
         "VtxClr_",
         "Geometry RGB",
         {},
         "Color|Vertex color stream.",
         kShaderValueVec3},
        {6,
         "Tangent Frame",
         "TngFrm_",
         "Geometry Tangent Frame",
         {},
         "Tangent|Tangent frame.",
         kShaderValueMat3},
        {7,
         "Render Buffer",
         "RenderBuf_",
         "Render Buffer",
         {},
         "Buffer|Texture object.",
         kShaderValueTexture},
        {8, "Texture", "Tex_", "Texture", {}, "Texture|Texture object.", kShaderValueTexture},
        {9,
         "Sampler 2D",
         "Spl2dTT_",
         "Sampler 2D",
         {"Texture|Texture input.|256", "UV Stream|UV stream input.|8"},
         "Texel|Texture sample.",
         kShaderValueNone},
        {10,
         "Constant",
         "ConstNone_",
         "Constant",
         {},
         "Constant|Constant value.",
         kShaderValueNone},
        {11, "Color", "Color_", "Color", {}, "Color|RGBA Color.", kShaderValueVec4},
        {12,
         "Material Parameter",
         "MatParm0_",
         "Material Parameter",
         {},
         "Parameter|Material parameter.",
         kShaderValueVec4},
        {13,
         "Screen UV",
         "ScnUV_",
         "Screen UV",
         {},
         "Screen UV|Screen position.",
         kShaderValueVec2},
        {14,
         "View Vector",
         "ViewV_",
         "View Vector",
         {},
         "World View|View vector in world space.",
         kShaderValueVec3},
        {15,
         "Viewport",
         "Viewport_",
         "Viewport",
         {},
         "Viewport|Viewport origin and dimension in 2d.",
         kShaderValueVec4},
        {16,
         "Normal View Matrix",
         "NormalViewMatrix_",
         "Normal View Matrix",
         {},
         "Normal View Matrix|Normal view matrix.",
         kShaderValueMat3},
        {17,
         "Normal Matrix ",
         "NormalMatrix_",
         "Normal Matrix ",
         {},
         "Normal Matrix|Normal matrix.",
         kShaderValueMat3},
        {18,
         "Model View Matrix ",
         "ModelViewMatrix_",
         "Model View Matrix",
         {},
         "Model View Matrix|Model view matrix.",
         kShaderValueMat4},
        {19,
         "Model Matrix",
         "ModelMatrix_",
         "Model Matrix",
         {},
         "Model Matrix|Model matrix.",
         kShaderValueMat4},
        {20,
         "Mix",
         "Mix_",
         "Mix",
         {"Input A|Source input A.|60", "Input B|Source input B.|60", "Input K|Source input K.|4"},
         "A*K+B*(1-K)|Input A * Input K + Input B * (1.0 - Input K).",
         kShaderValueNone},
        {21,
         "Add",
         "Add_",
         "Add",
         {"Input A|Source input A.|60", "Input B|Source input B.|60"},
         "A+B|Input A + Input B.",
         kShaderValueNone},
        {22,
         "Mul",
         "Mul_",
         "Multiply",
         {"Input A|Source input A.|252", "Input B|Source input B.|252"},
         "A*B|Input A * Input B.",
         kShaderValueNone},
        {23,
         "Sub",
         "Sub_",
         "Subtract",
         {"Input A|Source input A.|60", "Input B|Source input B.|60"},
         "A-B|Input A - Input B.",
         kShaderValueNone},
        {24,
         "Div",
         "Div_",
         "Divide",
         {"Input A|Source input A.|60", "Input B|Source input B.|60"},
         "A/B|Input A / Input B.",
         kShaderValueNone},
        {25,
         "Dot",
         "Dot_",
         "Dot",
         {"Input A|Source input A.|60", "Input B|Source input B.|60"},
         "A.Dot(B)|The cosinus of the angle between A and B.",
         kShaderValueNone},
        {26,
         "Cross",
         "Crs_",
         "Cross",
         {"Input A|Source input A.|16", "Input B|Source input B.|16"},
         "A.Cross(B)|A vector perpendicular to both A and B.",
         kShaderValueNone},
        {27,
         "Clamp",
         "Clmp_",
         "Clamp",
         {"Input|Source to clamp.|60", "Min|Minimum value.|60", "Max|Maximum value.|60"},
         "Clamped|Clamped input.",
         kShaderValueNone},
        {28,
         "Normalize",
         "Nrmz_",
         "Normalize",
         {"Input|Source input.|56"},
         "Normalized|Normalized input.",
         kShaderValueNone},
        {29,
         "Swizzle",
         "Swz0000_",
         "Swizzle",
         {"Input|Source input to extract components from.|60"},
         "Swizzled|Swizzled input.",
         kShaderValueNone},
        {30,
         "Build",
         "Bld2345_",
         "Build",
         {"Input X|Source component of the built vector.|60",
          "Input Y|Source component of the built vector.|60",
          "Input Z|Source component of the built vector.|60",
          "Input W|Source component of the built vector.|60"},
         "Built|Built vector.",
         kShaderValueNone},
        {31,
         "Sinus",
         "Sin_",
         "Sinus",
         {"Input|Input value in radian.|4"},
         "Sinus|Sinus of input.",
         kShaderValueFloat},
        {32,
         "Cosinus",
         "Cos_",
         "Cosinus",
         {"Input|Input value in radian.|4"},
         "Cosinus|Cosinus of input.",
         kShaderValueFloat},
        {33,
         "Pow",
         "Pow_",
         "Pow",
         {"Value|Input value.|4", "Power|Power to raise value to.|4"},
         "Pow|Value raised to power.",
         kShaderValueFloat},
        {34,
         "Abs",
         "Abs_",
         "Abs",
         {"Value|Input value.|60"},
         "Abs|Absolute value of input.",
         kShaderValueNone},
        {35,
         "Unpack Color",
         "CToV_",
         "Unpack color to vector",
         {"Input|Vector in the [0;1] range.|48"},
         "Unpacked [-1;1]|Vector in the [-1;1] range.",
         kShaderValueNone},
        {36,
         "Pack Vector",
         "VToC_",
         "Pack vector to color",
         {"Input|Vector in the [-1;1] range.|48"},
         "Packed [0;1]|Vector in the [0;1] range.",
         kShaderValueNone},
        {37, "Clock", "Clk_", "Clock", {}, "Clock (s)|System clock in second.", kShaderValueFloat},
    };
    return rows;
}

TEST(ShaderBlock, EveryKindHasItsPortsNamesPrefixAndType) {
    ASSERT_EQ(KindTable().size(), 37u);
    for (const KindRow& row : KindTable()) {
        SCOPED_TRACE(row.kind);
        std::unique_ptr<nShaderBlock> block(NewShaderBlock(row.kind));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->GetKind(), row.kind);
        EXPECT_STREQ(block->GetName().CStr(), row.name);
        EXPECT_STREQ(block->GetVariablePrefix().CStr(), row.prefix);
        EXPECT_STREQ(GetShaderBlockTypeName(row.kind), row.file_name);
        ASSERT_EQ(block->GetInputCount(), static_cast<int32_t>(row.inputs.size()));
        for (int32_t i = 0; i < block->GetInputCount(); ++i)
            EXPECT_EQ(Port(block->GetInputInfo(i), true), row.inputs[static_cast<size_t>(i)]);
        EXPECT_EQ(block->GetInputInfo(block->GetInputCount()), nullptr);
        EXPECT_EQ(block->GetInputInfo(-1), nullptr);
        EXPECT_EQ(Port(block->GetOutputInfo(), false), row.output);
        EXPECT_EQ(block->GetOutputInfo()->types, 1);
        EXPECT_EQ(block->GetOutputType(), row.type);
    }
    EXPECT_EQ(NewShaderBlock(0), nullptr);
    EXPECT_EQ(NewShaderBlock(38), nullptr);
    EXPECT_STREQ(GetShaderBlockTypeName(0), "None");
    EXPECT_STREQ(GetShaderBlockTypeName(38), "Invalid");
    EXPECT_STREQ(GetShaderBlockTypeName(-1), "Invalid");
    const int32_t channel_types[] = {kShaderValueVec3,  kShaderValueVec4,  kShaderValueFloat,
                                     kShaderValueVec4,  kShaderValueFloat, kShaderValueVec4,
                                     kShaderValueFloat, kShaderValueNone};
    for (int32_t channel = 0; channel < 8; ++channel)
        EXPECT_EQ(GetShaderChannelType(channel), channel_types[channel]) << channel;
    EXPECT_EQ(GetShaderChannelType(-1), kShaderValueNone);
}

TEST(ShaderBlock, PrefixesFollowTheParameters) {
    Blocks b;
    nLogCapture log;
    EXPECT_STREQ(b.Make<nGeometryUVShaderBlock>(2)->GetVariablePrefix().CStr(), "UV2_");
    EXPECT_STREQ(b.Make<nSampler2dShaderBlock>(nullptr, nullptr, 0, 1)->GetVariablePrefix().CStr(),
                 "Spl2dFT_");
    EXPECT_STREQ(b.Make<nSampler2dShaderBlock>(nullptr, nullptr, 1, 0)->GetVariablePrefix().CStr(),
                 "Spl2dTF_");
    EXPECT_STREQ(b.Make<nMaterialParamShaderBlock>(5)->GetVariablePrefix().CStr(), "MatParm5_");
    EXPECT_STREQ(b.Make<nSwizzleShaderBlock>(nullptr, 1, 0, 2, 4)->GetVariablePrefix().CStr(),
                 "Swz1024_");
    EXPECT_STREQ(b.Make<nBuildShaderBlock>(nullptr, 0, nullptr, 1, nullptr, 5, nullptr, 2)
                     ->GetVariablePrefix()
                     .CStr(),
                 "Bld0152_");
    const struct {
        int32_t type;
        const char* prefix;
    } constants[] = {{kShaderValueNone, "ConstNone_"}, {kShaderValueFloat, "ConstFloat_"},
                     {kShaderValueVec2, "ConstVec2_"}, {kShaderValueVec3, "ConstVec3_"},
                     {kShaderValueVec4, "ConstVec4_"}, {kShaderValueMat3, "ConstUnk_"}};
    for (const auto& c : constants)
        EXPECT_STREQ(b.Make<nConstantShaderBlock>(nVector(), c.type)->GetVariablePrefix().CStr(),
                     c.prefix);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[!] Unknown constant.\n"});
    // The two-float constructor makes a vec2 with z and w zero.
    auto* vec2 = b.Make<nConstantShaderBlock>(0.5f, 0.25f);
    EXPECT_EQ(vec2->GetType(), kShaderValueVec2);
    EXPECT_EQ(vec2->GetValue().z, 0.0f);
    EXPECT_EQ(vec2->GetValue().w, 0.0f);
}

TEST(ShaderBlock, SetInputRefusesBadIndicesTypesAndCycles) {
    Blocks b;
    nShaderBlock* texture = b.Of(kShaderValueTexture);
    nShaderBlock* vec3 = b.Of(kShaderValueVec3);
    auto* mix = b.Make<nMixOperatorShaderBlock>();
    EXPECT_FALSE(mix->SetInput(3, vec3));
    EXPECT_FALSE(mix->SetInput(-1, vec3));
    EXPECT_EQ(mix->GetInput(3), nullptr);
    EXPECT_FALSE(mix->SetInput(0, texture));
    EXPECT_EQ(mix->GetInput(0), nullptr);
    EXPECT_TRUE(mix->SetInput(0, vec3));
    EXPECT_EQ(mix->GetInput(0), vec3);
    EXPECT_TRUE(mix->SetInput(0, nullptr));
    EXPECT_EQ(mix->GetInput(0), nullptr);
    EXPECT_FALSE(b.Of(kShaderValueVec3)->SetInput(0, nullptr)); // no inputs at all

    auto* sampler = b.Make<nSampler2dShaderBlock>();
    EXPECT_TRUE(sampler->SetInput(0, texture));
    EXPECT_FALSE(sampler->SetInput(1, b.Of(kShaderValueVec3)));
    EXPECT_TRUE(sampler->SetInput(1, b.Of(kShaderValueVec2)));

    // A block fed by itself, directly or through others, would make every
    // walk of the graph endless.
    auto* a = b.Make<nAddOperatorShaderBlock>(b.Of(kShaderValueVec3), b.Of(kShaderValueVec3));
    EXPECT_FALSE(a->SetInput(0, a));
    auto* n1 = b.Make<nNormalizeOperatorShaderBlock>(a);
    auto* n2 = b.Make<nNormalizeOperatorShaderBlock>(n1);
    EXPECT_FALSE(a->SetInput(1, n1));
    EXPECT_FALSE(a->SetInput(1, n2));
    EXPECT_EQ(a->GetInput(1)->GetKind(), kBlockViewVector);
    EXPECT_TRUE(n2->IsFedBy(a));
    EXPECT_FALSE(a->IsFedBy(n2));
    // Sharing is not a cycle.
    EXPECT_TRUE(b.Make<nAddOperatorShaderBlock>(n2, n1)->GetOutputType() == kShaderValueVec3);
}

TEST(ShaderBlock, OutputTypesFollowTheInputs) {
    Blocks b;
    const int32_t types[] = {kShaderValueNone, kShaderValueFloat, kShaderValueVec2,
                             kShaderValueVec3, kShaderValueVec4,  kShaderValueMat3,
                             kShaderValueMat4};
    // Mul: equal scalars and vectors, and a matrix with the vector of its size.
    for (int32_t ta : types) {
        for (int32_t tb : types) {
            SCOPED_TRACE(std::to_string(ta) + " * " + std::to_string(tb));
            auto* mul = b.Make<nMulOperatorShaderBlock>();
            if (ta != kShaderValueNone) {
                ASSERT_TRUE(mul->SetInput(0, b.Of(ta)));
            }
            if (tb != kShaderValueNone) {
                ASSERT_TRUE(mul->SetInput(1, b.Of(tb)));
            }
            int32_t want = kShaderValueNone;
            const int32_t lo = ta < tb ? ta : tb;
            const int32_t hi = ta < tb ? tb : ta;
            if (lo == hi && hi >= kShaderValueFloat && hi <= kShaderValueVec4) want = hi;
            if (hi == kShaderValueMat3 && lo == kShaderValueVec3) want = kShaderValueVec3;
            if (hi == kShaderValueMat4 && lo == kShaderValueVec4) want = kShaderValueVec4;
            EXPECT_EQ(mul->GetOutputType(), want);
        }
    }
    const struct {
        const char* what;
        nShaderBlock* block;
        int32_t type;
    } cases[] = {
        {"swizzle x none y none", b.Make<nSwizzleShaderBlock>(b.Of(kShaderValueVec4), 1, 0, 2, 0),
         kShaderValueVec2},
        {"swizzle unset", b.Make<nSwizzleShaderBlock>(b.Of(kShaderValueVec4)), kShaderValueNone},
        {"swizzle unconnected", b.Make<nSwizzleShaderBlock>(nullptr, 1), kShaderValueNone},
        {"swizzle of none",
         b.Make<nSwizzleShaderBlock>(b.Make<nSwizzleShaderBlock>(b.Of(kShaderValueVec3)), 1),
         kShaderValueNone},
        {"build x, unconnected y",
         b.Make<nBuildShaderBlock>(b.Of(kShaderValueVec3), 2, nullptr, 3, nullptr, 1, nullptr, 1),
         kShaderValueFloat},
        {"build constants",
         b.Make<nBuildShaderBlock>(nullptr, 0, nullptr, 1, nullptr, 0, nullptr, 1),
         kShaderValueVec4},
        {"build of none",
         b.Make<nBuildShaderBlock>(b.Make<nAddOperatorShaderBlock>(b.Of(kShaderValueVec3)), 2,
                                   nullptr, 1),
         kShaderValueNone},
        {"build nothing", b.Make<nBuildShaderBlock>(), kShaderValueNone},
        {"mix",
         b.Make<nMixOperatorShaderBlock>(b.Of(kShaderValueVec3), b.Of(kShaderValueVec3),
                                         b.Of(kShaderValueFloat)),
         kShaderValueVec3},
        {"mix without k",
         b.Make<nMixOperatorShaderBlock>(b.Of(kShaderValueVec3), b.Of(kShaderValueVec3)),
         kShaderValueNone},
        {"mix of two types",
         b.Make<nMixOperatorShaderBlock>(b.Of(kShaderValueVec3), b.Of(kShaderValueVec2),
                                         b.Of(kShaderValueFloat)),
         kShaderValueNone},
        {"add", b.Make<nAddOperatorShaderBlock>(b.Of(kShaderValueVec2), b.Of(kShaderValueVec2)),
         kShaderValueVec2},
        {"sub of two types",
         b.Make<nSubOperatorShaderBlock>(b.Of(kShaderValueVec2), b.Of(kShaderValueVec4)),
         kShaderValueNone},
        {"div half", b.Make<nDivOperatorShaderBlock>(b.Of(kShaderValueFloat)), kShaderValueNone},
        {"dot", b.Make<nDotOperatorShaderBlock>(b.Of(kShaderValueVec4), b.Of(kShaderValueVec4)),
         kShaderValueFloat},
        {"dot of two types",
         b.Make<nDotOperatorShaderBlock>(b.Of(kShaderValueVec4), b.Of(kShaderValueVec3)),
         kShaderValueNone},
        {"cross", b.Make<nCrossOperatorShaderBlock>(b.Of(kShaderValueVec3), b.Of(kShaderValueVec3)),
         kShaderValueVec3},
        {"clamp",
         b.Make<nClampShaderBlock>(b.Of(kShaderValueFloat), b.Of(kShaderValueFloat),
                                   b.Of(kShaderValueFloat)),
         kShaderValueFloat},
        {"clamp of two types",
         b.Make<nClampShaderBlock>(b.Of(kShaderValueFloat), b.Of(kShaderValueFloat),
                                   b.Of(kShaderValueVec2)),
         kShaderValueNone},
        {"normalize", b.Make<nNormalizeOperatorShaderBlock>(b.Of(kShaderValueVec4)),
         kShaderValueVec4},
        {"abs", b.Make<nAbsShaderBlock>(b.Of(kShaderValueVec2)), kShaderValueVec2},
        {"sampler",
         b.Make<nSampler2dShaderBlock>(b.Of(kShaderValueTexture), b.Of(kShaderValueVec2)),
         kShaderValueVec4},
        {"sampler without uv", b.Make<nSampler2dShaderBlock>(b.Of(kShaderValueTexture)),
         kShaderValueNone},
        {"shininess", b.Make<nMaterialParamShaderBlock>(4), kShaderValueFloat},
        {"opacity", b.Make<nMaterialParamShaderBlock>(5), kShaderValueFloat},
        {"ambient", b.Make<nMaterialParamShaderBlock>(3), kShaderValueVec4},
        {"constant vec3", b.Make<nConstantShaderBlock>(nVector(), kShaderValueVec3),
         kShaderValueVec3},
    };
    for (const auto& c : cases) EXPECT_EQ(c.block->GetOutputType(), c.type) << c.what;
}

TEST(ShaderBlock, TypingASharedChainTakesLinearTime) {
    // Each level adds a block to itself: 2^200 paths, 400 blocks.
    Blocks b;
    nShaderBlock* level = b.Of(kShaderValueVec3);
    for (int i = 0; i < 200; ++i) level = b.Make<nAddOperatorShaderBlock>(level, level);
    EXPECT_EQ(level->GetOutputType(), kShaderValueVec3);
    EXPECT_FALSE(b.Of(kShaderValueVec3)->IsFedBy(level));
    EXPECT_FALSE(level->SetInput(0, level));
}

TEST(ShaderBlock, EqualityByKindAndParameter) {
    Blocks b;
    nVantor engine;
    nSharedPtr<nTexture> t1(new nTexture(&engine));
    nSharedPtr<nTexture> t2(new nTexture(&engine));
    nShaderBlock* input = b.Of(kShaderValueVec3);
    const struct {
        const char* what;
        nShaderBlock* a;
        nShaderBlock* b;
        bool equal;
    } cases[] = {
        {"normals", b.Make<nGeometryNormalShaderBlock>(), b.Make<nGeometryNormalShaderBlock>(),
         true},
        {"clocks", b.Make<nClockShaderBlock>(), b.Make<nClockShaderBlock>(), true},
        {"viewports", b.Of(kShaderValueVec4), b.Of(kShaderValueVec4), true},
        {"kinds differ", b.Make<nNormalMatrixShaderBlock>(), b.Make<nNormalViewMatrixShaderBlock>(),
         false},
        {"uv 0 and 1", b.Make<nGeometryUVShaderBlock>(0), b.Make<nGeometryUVShaderBlock>(1), false},
        {"uv 1 and 1", b.Make<nGeometryUVShaderBlock>(1), b.Make<nGeometryUVShaderBlock>(1), true},
        {"buffers", b.Make<nRenderBufferShaderBlock>(1), b.Make<nRenderBufferShaderBlock>(1), true},
        {"buffers differ", b.Make<nRenderBufferShaderBlock>(0), b.Make<nRenderBufferShaderBlock>(1),
         false},
        {"same texture", b.Make<nTextureShaderBlock>(t1.Get()),
         b.Make<nTextureShaderBlock>(t1.Get()), true},
        {"textures differ", b.Make<nTextureShaderBlock>(t1.Get()),
         b.Make<nTextureShaderBlock>(t2.Get()), false},
        {"parameters", b.Make<nMaterialParamShaderBlock>(2), b.Make<nMaterialParamShaderBlock>(2),
         true},
        {"parameters differ", b.Make<nMaterialParamShaderBlock>(2),
         b.Make<nMaterialParamShaderBlock>(3), false},
        {"mixes of the same inputs", b.Make<nMixOperatorShaderBlock>(input, input),
         b.Make<nMixOperatorShaderBlock>(input, input), false},
        {"constants", b.Make<nConstantShaderBlock>(1.0f, 1.0f),
         b.Make<nConstantShaderBlock>(1.0f, 1.0f), false},
        {"colours", b.Make<nColorShaderBlock>(), b.Make<nColorShaderBlock>(), false},
        {"samplers", b.Make<nSampler2dShaderBlock>(), b.Make<nSampler2dShaderBlock>(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a->IsEqual(c.b), c.equal) << c.what;
        EXPECT_EQ(c.b->IsEqual(c.a), c.equal) << c.what;
        EXPECT_TRUE(c.a->IsEqual(c.a)) << c.what;
        EXPECT_FALSE(c.a->IsEqual(nullptr)) << c.what;
    }
}

std::vector<nShaderBlock*> Items(const nList<nShaderBlock*>& list) {
    std::vector<nShaderBlock*> items;
    for (auto* node = list.GetHead(); node; node = node->next) items.push_back(node->item);
    return items;
}

TEST(ShaderMap, CollectBlocksIsPostOrderWithEachBlockOnce) {
    Blocks b;
    nShaderBlock* uv = b.Make<nGeometryUVShaderBlock>();
    nShaderBlock* texture = b.Make<nTextureShaderBlock>();
    nShaderBlock* sampler = b.Make<nSampler2dShaderBlock>(texture, uv);
    nShaderBlock* k = b.Make<nSwizzleShaderBlock>(sampler, 4);
    nShaderBlock* mix = b.Make<nMixOperatorShaderBlock>(sampler, sampler, k);
    nList<nShaderBlock*> list;
    nShaderMap::CollectBlocks(list, mix);
    EXPECT_EQ(Items(list), (std::vector<nShaderBlock*>{texture, uv, sampler, k, mix}));
    nShaderMap::CollectBlocks(list, nullptr);
    EXPECT_EQ(list.GetCount(), 5u);
    // What the list holds already is not added again, nor walked.
    nList<nShaderBlock*> partial;
    partial.InsertAfter(sampler);
    nShaderMap::CollectBlocks(partial, mix);
    EXPECT_EQ(Items(partial), (std::vector<nShaderBlock*>{sampler, k, mix}));
}

TEST(ShaderMap, DeletingAMapDeletesSharedBlocksOnce) {
    // Under the address sanitizer a second delete, or a block left over,
    // fails the test.
    auto map = std::make_unique<nShaderMap>();
    auto* shared = new nColorShaderBlock(0.5f, 0.5f, 0.5f, 1.0f);
    auto* normal = new nGeometryNormalShaderBlock();
    map->SetRoot(kShaderChannelDiffuse, shared);
    map->SetRoot(kShaderChannelConstant, shared);
    map->SetRoot(kShaderChannelNormal, new nNormalizeOperatorShaderBlock(normal));
    map->SetRoot(kShaderChannelOpacity, new nSwizzleShaderBlock(shared, 4));
    EXPECT_FALSE(map->IsEmpty());
    EXPECT_TRUE(map->HasRoot(kShaderChannelConstant));
    EXPECT_FALSE(map->HasRoot(kShaderChannelModulate));
    EXPECT_FALSE(map->HasRoot(7));
    map->DeleteBlocks();
    EXPECT_TRUE(map->IsEmpty());
    map->SetRoot(kShaderChannelDiffuse, new nColorShaderBlock());
    map.reset();

    // A deep shared chain: no recursion, every block once.
    nShaderMap deep;
    nShaderBlock* level = new nViewVectorShaderBlock();
    for (int i = 0; i < 1000; ++i) level = new nAddOperatorShaderBlock(level, level);
    deep.SetRoot(kShaderChannelNormal, level);
    nList<nShaderBlock*> all;
    nShaderMap::CollectBlocks(all, level);
    EXPECT_EQ(all.GetCount(), 1001u);
}

TEST(ShaderMap, TextureBlocksWatchTheirTextureWithoutOwningIt) {
    nVantor engine;
    auto* texture = new nTexture(&engine);
    texture->AddRef();
    {
        nShaderMap map;
        // Deleted through the base class: the watch must be dropped too.
        map.SetRoot(kShaderChannelDiffuse,
                    new nSampler2dShaderBlock(new nTextureShaderBlock(texture),
                                              new nScreenUVShaderBlock()));
        EXPECT_EQ(texture->GetRefCount(), 1);
    }
    nTextureShaderBlock block(texture);
    EXPECT_EQ(block.GetTexture(), texture);
    texture->Release();
    EXPECT_EQ(block.GetTexture(), nullptr);
}

} // namespace
