// GLSL text from shader-block graphs: names, keys, the lines of each kind,
// sharing and refusals. Pure text; the compile tests check it on a driver.
#include "../support/log_capture.h"
#include "../support/shader_blocks.h"
#include "engine/vantor.h"
#include "glsl_generator.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

namespace {

using Blocks = nTestBlocks;

TEST(GLSLGenerator, VariablesAreNumberedInTheOrderTheyAreNamed) {
    Blocks b;
    GL3_ShaderCompileContext context;
    context.AppendKey("stale");
    context.Free();
    // A float and a vec4 do not add: the inputs are named, the Add is not.
    auto* add = b.Make<nAddOperatorShaderBlock>(
        b.Make<nColorShaderBlock>(), b.Make<nConstantShaderBlock>(nVector(), kShaderValueFloat));
    {
        nLogCapture log;
        EXPECT_EQ(context.CompileBlock(add, nullptr), nullptr);
        EXPECT_EQ(log.Lines(),
                  std::vector<std::string>{"[!] Cannot add blocks, output do not match.\n"});
        EXPECT_EQ(context.GetFragmentDeclarations(),
                  "uniform vec4 _n_color0000;\nuniform float _n_const0001;\n");
    }
    context.Free();
    auto* both = b.Make<nAddOperatorShaderBlock>(
        b.Make<nColorShaderBlock>(), b.Make<nConstantShaderBlock>(nVector(), kShaderValueVec4));
    GL3_ShaderBlock* r = context.CompileBlock(both, "DiffuseSink_");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, "_n_add0002");
    EXPECT_EQ(r->type, kShaderValueVec4);
    EXPECT_EQ(context.GetKey(), "DiffuseSink_Add_Color_ConstVec4_");
    EXPECT_EQ(context.GetFragmentDeclarations(),
              "uniform vec4 _n_color0000;\nuniform vec4 _n_const0001;\n");
    EXPECT_EQ(context.GetFragmentBody(), "vec4 _n_add0002 = _n_color0000 + _n_const0001;\n");
    EXPECT_TRUE(context.GetVertexDeclarations().empty());
    EXPECT_TRUE(context.GetVertexBody().empty());
    // The list is in the order compiling began: the Add first.
    std::vector<std::string> names;
    for (auto* node = context.GetVariables().GetHead(); node; node = node->next)
        names.push_back(node->item->name);
    EXPECT_EQ(names, (std::vector<std::string>{"_n_add0002", "_n_color0000", "_n_const0001"}));
    EXPECT_EQ(context.FindVariable(both->GetInput(0))->name, "_n_color0000");
    EXPECT_EQ(context.FindVariable(add), nullptr);

    context.Free();
    EXPECT_TRUE(context.GetKey().empty());
    EXPECT_TRUE(context.GetFragmentBody().empty());
    EXPECT_EQ(context.GetVariables().GetCount(), 0u);
    GL3_ShaderBlock named;
    context.NewVariableName(&named, nullptr);
    EXPECT_EQ(named.name, "_n_var0000");
    EXPECT_EQ(context.CompileBlock(nullptr, "Sink_"), nullptr);
    EXPECT_TRUE(context.GetKey().empty());
}

// Compiles block alone after a reset and gives the fragment body.
std::string Body(GL3_ShaderCompileContext& context, const nShaderBlock* block) {
    context.Free();
    EXPECT_NE(context.CompileBlock(block, nullptr), nullptr);
    return context.GetFragmentBody();
}

TEST(GLSLGenerator, OperatorLinesMatchTheirExamples) {
    Blocks b;
    GL3_ShaderCompileContext context;
    auto* view = b.Make<nViewVectorShaderBlock>();
    auto* mix = b.Make<nMixOperatorShaderBlock>(view, b.Make<nNormalizeOperatorShaderBlock>(view),
                                                b.Make<nClockShaderBlock>());
    EXPECT_EQ(Body(context, mix),
              "vec3 _n_normalized0001 = normalize(_n_view_vector0000);\n"
              "vec3 _n_mix0003 = mix(_n_normalized0001, _n_view_vector0000, _n_clock0002);\n");
    auto* f = b.Make<nConstantShaderBlock>(nVector(), kShaderValueFloat);
    EXPECT_EQ(Body(context, b.Make<nSwizzleShaderBlock>(f, 1, 1, 1)),
              "vec3 _n_swizzle0001 = vec3(_n_const0000,_n_const0000,_n_const0000);\n");
    EXPECT_EQ(Body(context, b.Make<nSwizzleShaderBlock>(f, 1, 0, 1)),
              "vec2 _n_swizzle0001 = vec2(_n_const0000,_n_const0000);\n");
    EXPECT_EQ(
        Body(context, b.Make<nSwizzleShaderBlock>(b.Make<nViewportShaderBlock>(), 4, 0, 3, 1)),
        "vec3 _n_swizzle0001 = _n_viewport0000.wzx;\n");
    EXPECT_EQ(Body(context, b.Make<nBuildShaderBlock>(view, 2, nullptr, 1, nullptr, 0, nullptr, 1)),
              "vec4 _n_built0001 = vec4(_n_view_vector0000.x, 1.0, 0.0, 1.0);\n");
    EXPECT_EQ(Body(context, b.Make<nBuildShaderBlock>(f, 5, view, 4)),
              "vec2 _n_built0002 = vec2(_n_const0000, _n_view_vector0001.z);\n");
    auto* matrix = b.Make<nNormalMatrixShaderBlock>();
    EXPECT_EQ(Body(context, b.Make<nMulOperatorShaderBlock>(matrix, view)),
              "vec3 _n_mul0002 = _n_normal_matrix0000 * _n_view_vector0001;\n");
    // Two matrices give a matrix, declared as one.
    EXPECT_EQ(Body(context,
                   b.Make<nMulOperatorShaderBlock>(matrix, b.Make<nNormalViewMatrixShaderBlock>())),
              "mat3 _n_mul0002 = _n_normal_matrix0000 * _n_normal_view_matrix0001;\n");
    EXPECT_EQ(Body(context, b.Make<nAbsShaderBlock>(b.Make<nViewportShaderBlock>())),
              "vec4 _n_abs0001 = vec4(abs(_n_viewport0000.xyz), 1.0);\n");
    EXPECT_EQ(Body(context, b.Make<nPowShaderBlock>(f, f)),
              "float _n_pow0001 = pow(_n_const0000, _n_const0000);\n");
    EXPECT_EQ(Body(context, b.Make<nClampShaderBlock>(f, f, f)),
              "float _n_clamp0001 = clamp(_n_const0000, _n_const0000, _n_const0000);\n");
    EXPECT_EQ(Body(context, b.Make<nUnpackColorToVectorShaderBlock>(view)),
              "vec3 _n_unpacked_vector0001 = (_n_view_vector0000 - vec3(0.5, 0.5, 0.5)) * "
              "vec3(2.0, 2.0, 2.0);\n");
    EXPECT_EQ(Body(context, b.Make<nPackVectorToColorShaderBlock>(b.Make<nViewportShaderBlock>())),
              "vec4 _n_packed_vector0001 = (_n_viewport0000 + vec4(1.0, 1.0, 1.0, 0.0)) * "
              "vec4(0.5, 0.5, 0.5, 1.0);\n");
}

TEST(GLSLGenerator, StreamsDeclareVaryingsOnBothSides) {
    Blocks b;
    GL3_ShaderCompileContext context;
    auto* frame = b.Make<nGeometryTangentFrameShaderBlock>();
    ASSERT_NE(context.CompileBlock(frame, nullptr), nullptr);
    EXPECT_EQ(context.GetKey(), "TngFrm_Nrm_");
    EXPECT_EQ(context.GetVertexDeclarations(),
              "varying vec3 _n_tmp_normal0000;\n"
              "attribute vec3 attribute_tangent, attribute_bitangent;\nvarying vec3 _T, _B;\n");
    EXPECT_EQ(context.GetVertexBody(), "_n_tmp_normal0000 = /*gl_NormalMatrix **/ gl_Normal;\n"
                                       "_T = /*gl_NormalMatrix **/ attribute_tangent;\n_B = "
                                       "/*gl_NormalMatrix **/ attribute_bitangent;\n");
    EXPECT_EQ(context.GetFragmentBody(),
              "vec3 _n_normal0001 = normalize(_n_tmp_normal0000);\n"
              "mat3 _n_tangent_frame0002 = mat3(normalize(_T), normalize(_B), _n_normal0001);\n");
    // The frame's own normal is the one a later Normal block gets: the block
    // the context made for it is still there to compare with.
    auto* normal = b.Make<nGeometryNormalShaderBlock>();
    GL3_ShaderBlock* shared = context.CompileBlock(normal, nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->name, "_n_normal0001");
    EXPECT_EQ(context.FindVariable(normal), nullptr);

    context.Free();
    ASSERT_NE(context.CompileBlock(b.Make<nGeometryUVShaderBlock>(2), nullptr), nullptr);
    ASSERT_NE(context.CompileBlock(b.Make<nGeometryVertexColorShaderBlock>(), nullptr), nullptr);
    EXPECT_EQ(context.GetVertexDeclarations(),
              "varying vec2 _n_uv0000;\nvarying vec4 _n_vertex_color0001;\n");
    EXPECT_EQ(context.GetVertexBody(),
              "_n_uv0000 = vec2(gl_MultiTexCoord2);\n_n_vertex_color0001 = gl_Color;\n");
    EXPECT_EQ(context.GetFragmentDeclarations(), context.GetVertexDeclarations());
    // Declared vec3, emitted vec4: its w can be taken.
    EXPECT_EQ(context.FindVariable(nullptr), nullptr);
}

TEST(GLSLGenerator, EqualBlocksAreEmittedOnceAndKeyedAtEveryVisit) {
    Blocks b;
    GL3_ShaderCompileContext context;
    nVantor engine;
    nSharedPtr<nTexture> texture(new nTexture(&engine));
    auto* tex = b.Make<nTextureShaderBlock>(texture.Get());
    auto* a = b.Make<nSampler2dShaderBlock>(tex, b.Make<nGeometryUVShaderBlock>(0));
    auto* c = b.Make<nSampler2dShaderBlock>(tex, b.Make<nScreenUVShaderBlock>(), 0, 0);
    ASSERT_NE(context.CompileBlock(b.Make<nAddOperatorShaderBlock>(a, c), "DiffuseSink_"), nullptr);
    EXPECT_EQ(context.GetFragmentDeclarations(),
              "uniform sampler2D _n_sampler2D0000;\nvarying vec2 _n_uv0001;\n"
              "vec2 _n_screen_uv0003 = vec2(gl_FragCoord.x, gl_FragCoord.y);\n");
    EXPECT_EQ(context.GetFragmentBody(),
              "vec4 _n_color0002 = texture2D(_n_sampler2D0000, _n_uv0001);\n"
              "vec4 _n_color0004 = texture2D(_n_sampler2D0000, _n_screen_uv0003);\n"
              "vec4 _n_add0005 = _n_color0002 + _n_color0004;\n");
    // The second visit of the texture names the variable it shares (the
    // third emitted: Add, Sampler, Texture).
    EXPECT_EQ(context.GetKey(), "DiffuseSink_Add_Spl2dTT_Tex_UV0_Spl2dFF_Tex_Same2_ScnUV_");

    context.Free();
    auto* view = b.Make<nViewVectorShaderBlock>();
    GL3_ShaderBlock* first = context.CompileBlock(view, nullptr);
    EXPECT_EQ(context.CompileBlock(b.Make<nViewVectorShaderBlock>(), nullptr), first);
    EXPECT_EQ(context.GetKey(), "ViewV_ViewV_");
    EXPECT_EQ(context.GetFragmentDeclarations(), "uniform vec3 _n_view_vector0000;\n");
}

// A Swizzle of a vec4 with its first n selectors set (x, y, z, w).
nSwizzleShaderBlock* Components(Blocks& b, int n) {
    auto* swizzle = b.Make<nSwizzleShaderBlock>(b.Make<nViewportShaderBlock>());
    for (int32_t i = 0; i < n; ++i) swizzle->SetSelector(i, i + 1);
    return swizzle;
}
void SetComponents(nSwizzleShaderBlock* swizzle, int n) {
    for (int32_t i = 0; i < 4; ++i) swizzle->SetSelector(i, i < n ? i + 1 : 0);
}

TEST(GLSLGenerator, RefusalsLogTheirLineAndGiveNull) {
    Blocks b;
    auto* f = b.Make<nClockShaderBlock>();
    auto* v2 = b.Make<nScreenUVShaderBlock>();
    auto* v3 = b.Make<nViewVectorShaderBlock>();
    auto* v4 = b.Make<nViewportShaderBlock>();
    auto* m3 = b.Make<nNormalMatrixShaderBlock>();
    auto* tex = b.Make<nTextureShaderBlock>();
    // The graph types a connection when it is made; the compiler types what
    // the inputs are when it runs. These helpers change an input afterwards.
    auto emptied = [&b](auto make) {
        auto* constant = b.Make<nConstantShaderBlock>(nVector(), kShaderValueVec3);
        nShaderBlock* block = make(constant);
        constant->SetValue(nVector(), kShaderValueNone);
        return block;
    };
    auto matrix = [&b, v3, m3](auto make) {
        auto* mul = b.Make<nMulOperatorShaderBlock>(m3, v3);
        nShaderBlock* block = make(mul);
        mul->SetInput(1, m3);
        return block;
    };
    auto resized = [&b](int from, int to, auto make) {
        nSwizzleShaderBlock* swizzle = Components(b, from);
        nShaderBlock* block = make(swizzle);
        SetComponents(swizzle, to);
        return block;
    };
    using M = nShaderBlock*;
    const struct {
        const char* what;
        nShaderBlock* block;
        const char* line;
    } cases[] = {
        {"mix of two types", b.Make<nMixOperatorShaderBlock>(v3, v4, f),
         "Cannot mix blocks, output do not match.\n"},
        {"mix of nothing", emptied([&](M x) { return b.Make<nMixOperatorShaderBlock>(x, x, f); }),
         "Block has no output.\n"},
        {"mix of matrices", matrix([&](M x) { return b.Make<nMixOperatorShaderBlock>(x, x, f); }),
         "Cannot mix blocks, incorrect type (64).\n"},
        {"add of two types", b.Make<nAddOperatorShaderBlock>(v2, v3),
         "Cannot add blocks, output do not match.\n"},
        {"add of nothing", emptied([&](M x) { return b.Make<nAddOperatorShaderBlock>(x, x); }),
         "Block has no output.\n"},
        {"add of matrices", matrix([&](M x) { return b.Make<nAddOperatorShaderBlock>(x, x); }),
         "Cannot add blocks (64).\n"},
        {"sub of two types", b.Make<nSubOperatorShaderBlock>(v2, f),
         "Cannot subtract blocks, output do not match.\n"},
        {"sub of matrices", matrix([&](M x) { return b.Make<nSubOperatorShaderBlock>(x, x); }),
         "Cannot subtract blocks (64).\n"},
        {"div of two types", b.Make<nDivOperatorShaderBlock>(v4, f),
         "Cannot divide blocks, output do not match.\n"},
        {"div of matrices", matrix([&](M x) { return b.Make<nDivOperatorShaderBlock>(x, x); }),
         "Cannot divide blocks (64).\n"},
        {"mul of two types", b.Make<nMulOperatorShaderBlock>(v3, v4),
         "Cannot multiply blocks, output do not match.\n"},
        {"mul of mat3 and vec4", b.Make<nMulOperatorShaderBlock>(m3, v4),
         "Cannot multiply blocks, output do not match.\n"},
        {"mul of nothing", emptied([&](M x) { return b.Make<nMulOperatorShaderBlock>(x, x); }),
         "Block has no output.\n"},
        {"dot of two types", b.Make<nDotOperatorShaderBlock>(v2, v3),
         "Cannot compute dot operator, output do not match.\n"},
        // Vertex colours are declared vec3 but emitted vec4.
        {"cross of a vertex colour",
         b.Make<nCrossOperatorShaderBlock>(b.Make<nGeometryVertexColorShaderBlock>(), v3),
         "Cannot only compute cross product on Vector3.\n"},
        {"clamp of three types", b.Make<nClampShaderBlock>(f, v2, v3), ".\n"},
        {"swizzle without selectors", b.Make<nSwizzleShaderBlock>(v3),
         "Invalid swizzle, no output.\n"},
        {"swizzle of y on a float", b.Make<nSwizzleShaderBlock>(f, 1, 2), "Impossible swizzle.\n"},
        {"swizzle of z on a vec2", b.Make<nSwizzleShaderBlock>(v2, 3),
         "Invalid component to swizzle.\n"},
        {"sampler with vec3 UV",
         resized(2, 3, [&](M x) { return b.Make<nSampler2dShaderBlock>(tex, x); }),
         "Invalid input to the sampler2D block.\n"},
        {"sinus of vec2", resized(1, 2, [&](M x) { return b.Make<nSinusShaderBlock>(x); }),
         "Incompatible source type.\n"},
        {"cosinus of vec3", resized(1, 3, [&](M x) { return b.Make<nCosinusShaderBlock>(x); }),
         "Incompatible source type.\n"},
        {"pow of vec2", resized(1, 2, [&](M x) { return b.Make<nPowShaderBlock>(x, f); }),
         "Incompatible value type.\n"},
        {"pow to vec2", resized(1, 2, [&](M x) { return b.Make<nPowShaderBlock>(f, x); }),
         "Incompatible power type.\n"},
        {"abs of nothing", emptied([&](M x) { return b.Make<nAbsShaderBlock>(x); }),
         "Incompatible value type.\n"},
        {"unpack of vec2",
         resized(3, 2, [&](M x) { return b.Make<nUnpackColorToVectorShaderBlock>(x); }),
         "Invalid input to unpack to vector.\n"},
        {"pack of float",
         resized(4, 1, [&](M x) { return b.Make<nPackVectorToColorShaderBlock>(x); }),
         "Invalid input to pack to vector.\n"},
        // Inputs GLSL would not take where the graph's typing let them in.
        {"mix of vec3 by a vec2",
         resized(1, 2, [&](M x) { return b.Make<nMixOperatorShaderBlock>(v3, v3, x); }),
         "Cannot mix blocks, output do not match.\n"},
        {"dot of matrices", matrix([&](M x) { return b.Make<nDotOperatorShaderBlock>(x, x); }),
         "Cannot compute dot operator (64).\n"},
        {"dot of nothing", emptied([&](M x) { return b.Make<nDotOperatorShaderBlock>(x, x); }),
         "Cannot compute dot operator (1).\n"},
        {"clamp of a vec3 between a vec3 and a float", b.Make<nClampShaderBlock>(v3, v3, f), ".\n"},
        {"clamp of nothing", emptied([&](M x) { return b.Make<nClampShaderBlock>(x, x, x); }),
         ".\n"},
        {"normalize of nothing",
         emptied([&](M x) { return b.Make<nNormalizeOperatorShaderBlock>(x); }),
         "Cannot normalize (1).\n"},
        {"normalize of a matrix",
         matrix([&](M x) { return b.Make<nNormalizeOperatorShaderBlock>(x); }),
         "Cannot normalize (64).\n"},
        {"build of z of a vec2", b.Make<nBuildShaderBlock>(v2, 4, nullptr, 1, nullptr, 1, nullptr, 1),
         "Invalid component to build.\n"},
        {"build of nothing",
         emptied([&](M x) { return b.Make<nBuildShaderBlock>(x, 2, nullptr, 1, nullptr, 0); }),
         "Invalid component to build.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GL3_ShaderCompileContext context;
        nLogCapture log;
        EXPECT_EQ(context.CompileBlock(c.block, nullptr), nullptr);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string("[!] ") + c.line});
        // The record stays, of no type.
        EXPECT_EQ(context.GetVariables().GetHead()->item->type, kShaderValueNone);
    }
    // An input that fails ends its users without a further line; so does an
    // unconnected one.
    GL3_ShaderCompileContext context;
    nLogCapture log;
    EXPECT_EQ(
        context.CompileBlock(
            resized(3, 0, [&](M x) { return b.Make<nNormalizeOperatorShaderBlock>(x); }), nullptr),
        nullptr);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[!] Invalid swizzle, no output.\n"});
    log.Clear();
    EXPECT_EQ(context.CompileBlock(b.Make<nAddOperatorShaderBlock>(v3), nullptr), nullptr);
    EXPECT_TRUE(log.Lines().empty());
    // A Swizzle refused midway leaves its opening line behind.
    context.Free();
    EXPECT_EQ(context.CompileBlock(b.Make<nSwizzleShaderBlock>(f, 1, 2), nullptr), nullptr);
    EXPECT_EQ(context.GetFragmentBody(), "vec2 _n_swizzle0001 = vec2(_n_clock0000,");
}

TEST(GLSLGenerator, NumbersIgnoreTheProcessLocale) {
    Blocks b;
    auto* colour = b.Make<nGeometryVertexColorShaderBlock>();
    auto* graph = b.Make<nMulOperatorShaderBlock>(
        b.Make<nPackVectorToColorShaderBlock>(b.Make<nUnpackColorToVectorShaderBlock>(colour)),
        b.Make<nBuildShaderBlock>(colour, 2, nullptr, 1, nullptr, 0, colour, 5));
    auto text = [&]() {
        GL3_ShaderCompileContext context;
        for (int32_t uv = 0; uv < 12; ++uv)
            context.CompileBlock(b.Make<nGeometryUVShaderBlock>(uv), nullptr);
        context.CompileBlock(graph, "DiffuseSink_");
        context.CompileBlock(b.Make<nMaterialParamShaderBlock>(4), nullptr);
        return context.GetKey() + context.GetVertexDeclarations() + context.GetVertexBody() +
               context.GetFragmentDeclarations() + context.GetFragmentBody();
    };
    const std::string in_c = text();
    ASSERT_NE(in_c.find("vec4(0.5, 0.5, 0.5, 1.0)"), std::string::npos);
    ASSERT_NE(in_c.find("_n_uv0011 = vec2(gl_MultiTexCoord11)"), std::string::npos);
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "run scripts/deps.sh to generate the locale";
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%.1f", 0.5);
    const std::string in_german = text();
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_STREQ(formatted, "0,5"); // the locale is the one meant
    EXPECT_EQ(in_german, in_c);
}

TEST(GLSLGenerator, DeepGraphsAreRefusedNotOverflowed) {
    Blocks b;
    nShaderBlock* level = b.Make<nViewVectorShaderBlock>();
    for (int i = 0; i < 1100; ++i) level = b.Make<nNormalizeOperatorShaderBlock>(level);
    GL3_ShaderCompileContext context;
    nLogCapture log;
    EXPECT_EQ(context.CompileBlock(level, nullptr), nullptr);
    EXPECT_TRUE(log.Has("[!] Shader block graph deeper than 1024 blocks; not compiled.\n"));
    // A shared chain compiles each block once.
    context.Free();
    level = b.Make<nViewVectorShaderBlock>();
    for (int i = 0; i < 200; ++i) level = b.Make<nAddOperatorShaderBlock>(level, level);
    ASSERT_NE(context.CompileBlock(level, nullptr), nullptr);
    EXPECT_EQ(context.GetVariables().GetCount(), 201u);
}

} // namespace
