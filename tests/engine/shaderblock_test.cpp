// Shader blocks and maps: the kind table, typing, connection refusals,
// equality, collection and deletion.
#include "../support/log_capture.h"
#include "engine/shadermap.h"
#include "engine/vantor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kNone = kShaderValueNone;
constexpr int32_t kFloat = kShaderValueFloat;
constexpr int32_t kVec2 = kShaderValueVec2;
constexpr int32_t kVec3 = kShaderValueVec3;
constexpr int32_t kVec4 = kShaderValueVec4;
constexpr int32_t kMat3 = kShaderValueMat3;
constexpr int32_t kMat4 = kShaderValueMat4;
constexpr int32_t kTexture = kShaderValueTexture;

// Owns the blocks a test makes, each once, whatever connects them.
class Blocks {
public:
    template <class Block, class... Args> Block* Make(Args&&... args) {
        auto* block = new Block(std::forward<Args>(args)...);
        owned_.emplace_back(block);
        return block;
    }
    nShaderBlock* Kind(int32_t kind) {
        nShaderBlock* block = NewShaderBlock(kind);
        owned_.emplace_back(block);
        return block;
    }
    // A block of the given output type.
    nShaderBlock* Of(int32_t type) {
        switch (type) {
        case kFloat: return Make<nClockShaderBlock>();
        case kVec2: return Make<nScreenUVShaderBlock>();
        case kVec3: return Make<nViewVectorShaderBlock>();
        case kVec4: return Make<nViewportShaderBlock>();
        case kMat3: return Make<nNormalMatrixShaderBlock>();
        case kMat4: return Make<nModelMatrixShaderBlock>();
        case kTexture: return Make<nTextureShaderBlock>();
        default: return Make<nConstantShaderBlock>();
        }
    }

private:
    std::vector<std::unique_ptr<nShaderBlock>> owned_;
};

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
        {1, "Vertex Stream", "Vertex_", "Invalid", {}, "Vertex|Vertex stream.", kVec4},
        {2, "Normal Stream", "Nrm_", "Geometry Normal", {}, "Normal|Normal stream.", kVec3},
        {3, "UV Stream", "UV0_", "Geometry UV", {}, "UV|UV stream.", kVec2},
        {4,
         "Skinning Matrix",
         "SkinMtx_",
         "Geometry Skinning",
         {},
         "Skinned|Skinned vector.",
         kMat4},
        {5,
         "Vertex Color Stream",
         "VtxClr_",
         "Geometry RGB",
         {},
         "Color|Vertex color stream.",
         kVec3},
        {6,
         "Tangent Frame",
         "TngFrm_",
         "Geometry Tangent Frame",
         {},
         "Tangent|Tangent frame.",
         kMat3},
        {7, "Render Buffer", "RenderBuf_", "Render Buffer", {}, "Buffer|Texture object.", kTexture},
        {8, "Texture", "Tex_", "Texture", {}, "Texture|Texture object.", kTexture},
        {9,
         "Sampler 2D",
         "Spl2dTT_",
         "Sampler 2D",
         {"Texture|Texture input.|256", "UV Stream|UV stream input.|8"},
         "Texel|Texture sample.",
         kNone},
        {10, "Constant", "ConstNone_", "Constant", {}, "Constant|Constant value.", kNone},
        {11, "Color", "Color_", "Color", {}, "Color|RGBA Color.", kVec4},
        {12,
         "Material Parameter",
         "MatParm0_",
         "Material Parameter",
         {},
         "Parameter|Material parameter.",
         kVec4},
        {13, "Screen UV", "ScnUV_", "Screen UV", {}, "Screen UV|Screen position.", kVec2},
        {14,
         "View Vector",
         "ViewV_",
         "View Vector",
         {},
         "World View|View vector in world space.",
         kVec3},
        {15,
         "Viewport",
         "Viewport_",
         "Viewport",
         {},
         "Viewport|Viewport origin and dimension in 2d.",
         kVec4},
        {16,
         "Normal View Matrix",
         "NormalViewMatrix_",
         "Normal View Matrix",
         {},
         "Normal View Matrix|Normal view matrix.",
         kMat3},
        {17,
         "Normal Matrix ",
         "NormalMatrix_",
         "Normal Matrix ",
         {},
         "Normal Matrix|Normal matrix.",
         kMat3},
        {18,
         "Model View Matrix ",
         "ModelViewMatrix_",
         "Model View Matrix",
         {},
         "Model View Matrix|Model view matrix.",
         kMat4},
        {19,
         "Model Matrix",
         "ModelMatrix_",
         "Model Matrix",
         {},
         "Model Matrix|Model matrix.",
         kMat4},
        {20,
         "Mix",
         "Mix_",
         "Mix",
         {"Input A|Source input A.|60", "Input B|Source input B.|60", "Input K|Source input K.|4"},
         "A*K+B*(1-K)|Input A * Input K + Input B * (1.0 - Input K).",
         kNone},
        {21,
         "Add",
         "Add_",
         "Add",
         {"Input A|Source input A.|60", "Input B|Source input B.|60"},
         "A+B|Input A + Input B.",
         kNone},
        {22,
         "Mul",
         "Mul_",
         "Multiply",
         {"Input A|Source input A.|252", "Input B|Source input B.|252"},
         "A*B|Input A * Input B.",
         kNone},
        {23,
         "Sub",
         "Sub_",
         "Subtract",
         {"Input A|Source input A.|60", "Input B|Source input B.|60"},
         "A-B|Input A - Input B.",
         kNone},
        {24,
         "Div",
         "Div_",
         "Divide",
         {"Input A|Source input A.|60", "Input B|Source input B.|60"},
         "A/B|Input A / Input B.",
         kNone},
        {25,
         "Dot",
         "Dot_",
         "Dot",
         {"Input A|Source input A.|60", "Input B|Source input B.|60"},
         "A.Dot(B)|The cosinus of the angle between A and B.",
         kNone},
        {26,
         "Cross",
         "Crs_",
         "Cross",
         {"Input A|Source input A.|16", "Input B|Source input B.|16"},
         "A.Cross(B)|A vector perpendicular to both A and B.",
         kNone},
        {27,
         "Clamp",
         "Clmp_",
         "Clamp",
         {"Input|Source to clamp.|60", "Min|Minimum value.|60", "Max|Maximum value.|60"},
         "Clamped|Clamped input.",
         kNone},
        {28,
         "Normalize",
         "Nrmz_",
         "Normalize",
         {"Input|Source input.|56"},
         "Normalized|Normalized input.",
         kNone},
        {29,
         "Swizzle",
         "Swz0000_",
         "Swizzle",
         {"Input|Source input to extract components from.|60"},
         "Swizzled|Swizzled input.",
         kNone},
        {30,
         "Build",
         "Bld2345_",
         "Build",
         {"Input X|Source component of the built vector.|60",
          "Input Y|Source component of the built vector.|60",
          "Input Z|Source component of the built vector.|60",
          "Input W|Source component of the built vector.|60"},
         "Built|Built vector.",
         kNone},
        {31,
         "Sinus",
         "Sin_",
         "Sinus",
         {"Input|Input value in radian.|4"},
         "Sinus|Sinus of input.",
         kFloat},
        {32,
         "Cosinus",
         "Cos_",
         "Cosinus",
         {"Input|Input value in radian.|4"},
         "Cosinus|Cosinus of input.",
         kFloat},
        {33,
         "Pow",
         "Pow_",
         "Pow",
         {"Value|Input value.|4", "Power|Power to raise value to.|4"},
         "Pow|Value raised to power.",
         kFloat},
        {34,
         "Abs",
         "Abs_",
         "Abs",
         {"Value|Input value.|60"},
         "Abs|Absolute value of input.",
         kNone},
        {35,
         "Unpack Color",
         "CToV_",
         "Unpack color to vector",
         {"Input|Vector in the [0;1] range.|48"},
         "Unpacked [-1;1]|Vector in the [-1;1] range.",
         kNone},
        {36,
         "Pack Vector",
         "VToC_",
         "Pack vector to color",
         {"Input|Vector in the [-1;1] range.|48"},
         "Packed [0;1]|Vector in the [0;1] range.",
         kNone},
        {37, "Clock", "Clk_", "Clock", {}, "Clock (s)|System clock in second.", kFloat},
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
    const int32_t channel_types[] = {kVec3, kVec4, kFloat, kVec4, kFloat, kVec4, kFloat, kNone};
    for (int32_t channel = 0; channel < 8; ++channel)
        EXPECT_EQ(GetShaderChannelType(channel), channel_types[channel]) << channel;
    EXPECT_EQ(GetShaderChannelType(-1), kNone);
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
    } constants[] = {{kNone, "ConstNone_"}, {kFloat, "ConstFloat_"}, {kVec2, "ConstVec2_"},
                     {kVec3, "ConstVec3_"}, {kVec4, "ConstVec4_"},   {kMat3, "ConstUnk_"}};
    for (const auto& c : constants)
        EXPECT_STREQ(b.Make<nConstantShaderBlock>(nVector(), c.type)->GetVariablePrefix().CStr(),
                     c.prefix);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[!] Unknown constant.\n"});
    // The two-float constructor makes a vec2 with z and w zero.
    auto* vec2 = b.Make<nConstantShaderBlock>(0.5f, 0.25f);
    EXPECT_EQ(vec2->GetType(), kVec2);
    EXPECT_EQ(vec2->GetValue().z, 0.0f);
    EXPECT_EQ(vec2->GetValue().w, 0.0f);
}

TEST(ShaderBlock, SetInputRefusesBadIndicesTypesAndCycles) {
    Blocks b;
    nShaderBlock* texture = b.Of(kTexture);
    nShaderBlock* vec3 = b.Of(kVec3);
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
    EXPECT_FALSE(b.Of(kVec3)->SetInput(0, nullptr)); // no inputs at all

    auto* sampler = b.Make<nSampler2dShaderBlock>();
    EXPECT_TRUE(sampler->SetInput(0, texture));
    EXPECT_FALSE(sampler->SetInput(1, b.Of(kVec3)));
    EXPECT_TRUE(sampler->SetInput(1, b.Of(kVec2)));

    // A block fed by itself, directly or through others, would make every
    // walk of the graph endless.
    auto* a = b.Make<nAddOperatorShaderBlock>(b.Of(kVec3), b.Of(kVec3));
    EXPECT_FALSE(a->SetInput(0, a));
    auto* n1 = b.Make<nNormalizeOperatorShaderBlock>(a);
    auto* n2 = b.Make<nNormalizeOperatorShaderBlock>(n1);
    EXPECT_FALSE(a->SetInput(1, n1));
    EXPECT_FALSE(a->SetInput(1, n2));
    EXPECT_EQ(a->GetInput(1)->GetKind(), kBlockViewVector);
    EXPECT_TRUE(n2->IsFedBy(a));
    EXPECT_FALSE(a->IsFedBy(n2));
    // Sharing is not a cycle.
    EXPECT_TRUE(b.Make<nAddOperatorShaderBlock>(n2, n1)->GetOutputType() == kVec3);
}

TEST(ShaderBlock, OutputTypesFollowTheInputs) {
    Blocks b;
    const int32_t types[] = {kNone, kFloat, kVec2, kVec3, kVec4, kMat3, kMat4};
    // Mul: equal scalars and vectors, and a matrix with the vector of its size.
    for (int32_t ta : types) {
        for (int32_t tb : types) {
            SCOPED_TRACE(std::to_string(ta) + " * " + std::to_string(tb));
            auto* mul = b.Make<nMulOperatorShaderBlock>();
            if (ta != kNone) ASSERT_TRUE(mul->SetInput(0, b.Of(ta)));
            if (tb != kNone) ASSERT_TRUE(mul->SetInput(1, b.Of(tb)));
            int32_t want = kNone;
            const int32_t lo = ta < tb ? ta : tb;
            const int32_t hi = ta < tb ? tb : ta;
            if (lo == hi && hi >= kFloat && hi <= kVec4) want = hi;
            if (hi == kMat3 && lo == kVec3) want = kVec3;
            if (hi == kMat4 && lo == kVec4) want = kVec4;
            EXPECT_EQ(mul->GetOutputType(), want);
        }
    }
    const struct {
        const char* what;
        nShaderBlock* block;
        int32_t type;
    } cases[] = {
        {"swizzle x none y none", b.Make<nSwizzleShaderBlock>(b.Of(kVec4), 1, 0, 2, 0), kVec2},
        {"swizzle unset", b.Make<nSwizzleShaderBlock>(b.Of(kVec4)), kNone},
        {"swizzle unconnected", b.Make<nSwizzleShaderBlock>(nullptr, 1), kNone},
        {"swizzle of none",
         b.Make<nSwizzleShaderBlock>(b.Make<nSwizzleShaderBlock>(b.Of(kVec3)), 1), kNone},
        {"build x, unconnected y",
         b.Make<nBuildShaderBlock>(b.Of(kVec3), 2, nullptr, 3, nullptr, 1, nullptr, 1), kFloat},
        {"build constants",
         b.Make<nBuildShaderBlock>(nullptr, 0, nullptr, 1, nullptr, 0, nullptr, 1), kVec4},
        {"build of none",
         b.Make<nBuildShaderBlock>(b.Make<nAddOperatorShaderBlock>(b.Of(kVec3)), 2, nullptr, 1),
         kNone},
        {"build nothing", b.Make<nBuildShaderBlock>(), kNone},
        {"mix", b.Make<nMixOperatorShaderBlock>(b.Of(kVec3), b.Of(kVec3), b.Of(kFloat)), kVec3},
        {"mix without k", b.Make<nMixOperatorShaderBlock>(b.Of(kVec3), b.Of(kVec3)), kNone},
        {"mix of two types",
         b.Make<nMixOperatorShaderBlock>(b.Of(kVec3), b.Of(kVec2), b.Of(kFloat)), kNone},
        {"add", b.Make<nAddOperatorShaderBlock>(b.Of(kVec2), b.Of(kVec2)), kVec2},
        {"sub of two types", b.Make<nSubOperatorShaderBlock>(b.Of(kVec2), b.Of(kVec4)), kNone},
        {"div half", b.Make<nDivOperatorShaderBlock>(b.Of(kFloat)), kNone},
        {"dot", b.Make<nDotOperatorShaderBlock>(b.Of(kVec4), b.Of(kVec4)), kFloat},
        {"dot of two types", b.Make<nDotOperatorShaderBlock>(b.Of(kVec4), b.Of(kVec3)), kNone},
        {"cross", b.Make<nCrossOperatorShaderBlock>(b.Of(kVec3), b.Of(kVec3)), kVec3},
        {"clamp", b.Make<nClampShaderBlock>(b.Of(kFloat), b.Of(kFloat), b.Of(kFloat)), kFloat},
        {"clamp of two types", b.Make<nClampShaderBlock>(b.Of(kFloat), b.Of(kFloat), b.Of(kVec2)),
         kNone},
        {"normalize", b.Make<nNormalizeOperatorShaderBlock>(b.Of(kVec4)), kVec4},
        {"abs", b.Make<nAbsShaderBlock>(b.Of(kVec2)), kVec2},
        {"sampler", b.Make<nSampler2dShaderBlock>(b.Of(kTexture), b.Of(kVec2)), kVec4},
        {"sampler without uv", b.Make<nSampler2dShaderBlock>(b.Of(kTexture)), kNone},
        {"shininess", b.Make<nMaterialParamShaderBlock>(4), kFloat},
        {"opacity", b.Make<nMaterialParamShaderBlock>(5), kFloat},
        {"ambient", b.Make<nMaterialParamShaderBlock>(3), kVec4},
        {"constant vec3", b.Make<nConstantShaderBlock>(nVector(), kVec3), kVec3},
    };
    for (const auto& c : cases) EXPECT_EQ(c.block->GetOutputType(), c.type) << c.what;
}

TEST(ShaderBlock, TypingASharedChainTakesLinearTime) {
    // Each level adds a block to itself: 2^200 paths, 400 blocks.
    Blocks b;
    nShaderBlock* level = b.Of(kVec3);
    for (int i = 0; i < 200; ++i) level = b.Make<nAddOperatorShaderBlock>(level, level);
    EXPECT_EQ(level->GetOutputType(), kVec3);
    EXPECT_FALSE(b.Of(kVec3)->IsFedBy(level));
    EXPECT_FALSE(level->SetInput(0, level));
}

TEST(ShaderBlock, EqualityByKindAndParameter) {
    Blocks b;
    nVantor engine;
    nSharedPtr<nTexture> t1(new nTexture(&engine));
    nSharedPtr<nTexture> t2(new nTexture(&engine));
    nShaderBlock* input = b.Of(kVec3);
    const struct {
        const char* what;
        nShaderBlock* a;
        nShaderBlock* b;
        bool equal;
    } cases[] = {
        {"normals", b.Make<nGeometryNormalShaderBlock>(), b.Make<nGeometryNormalShaderBlock>(),
         true},
        {"clocks", b.Make<nClockShaderBlock>(), b.Make<nClockShaderBlock>(), true},
        {"viewports", b.Of(kVec4), b.Of(kVec4), true},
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
