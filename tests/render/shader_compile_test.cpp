// Generated GLSL on the real driver: every block kind as a sink, and the
// graphs materials get from their texture stages, assembled into a minimal
// pass program, compile and link without a word in the info logs.
#include "../support/log_capture.h"
#include "../support/shader_blocks.h"
#include "../support/stage_combinations.h"
#include "engine/material.h"
#include "engine/vantor.h"
#include "gl_fixture.h"
#include "glsl_generator.h"
#include "shader_objects.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using gltest::Build;
using gltest::Built;
using gltest::ShaderObjects;

// A sink's value as the colour a pass writes.
std::string AsColour(const GL3_ShaderBlock& sink) {
    // The name is pasted into the GLSL as an expression, so the sink must already be computed in
    // the fragment body when the returned text is used.
    const std::string& r = sink.name;
    switch (sink.type) {
    // The one-argument constructor copies the scalar into all four components.
    case kShaderValueFloat: return "vec4(" + r + ")";
    // Shorter vectors are padded to four components, so a sink named uv gives vec4(uv, 0.0, 1.0).
    case kShaderValueVec2: return "vec4(" + r + ", 0.0, 1.0)";
    case kShaderValueVec3: return "vec4(" + r + ", 1.0)";
    case kShaderValueVec4: return r;
    // Indexing a GLSL matrix selects a column, so matrices show their first column only.
    case kShaderValueMat3: return "vec4(" + r + "[0], 1.0)";
    case kShaderValueMat4: return r + "[0]";
    // A sampler cannot be assigned to a colour, so it is read once at the middle of the texture.
    case kShaderValueTexture: return "texture2D(" + r + ", vec2(0.5, 0.5))";
    // With an empty text the pass line becomes "gl_FragData[0] = ;", which does not compile, so a
    // value type without a case here shows up as a failed test.
    default: return "";
    }
}

// The minimal pass around the context's sinks: transform the vertex, write
// each sink to its own colour buffer.
Built BuildPass(const ShaderObjects& gl, GL3_ShaderCompileContext& context,
                const std::vector<GL3_ShaderBlock*>& sinks, std::string* sources) {
    // The sinks have to be compiled into the context before this function runs, since the lines
    // added here only refer to their results.
    context.AppendVertexBody("gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n");
    for (size_t i = 0; i < sinks.size(); ++i) {
        // The second of two sinks, a vec3 named n, gives "gl_FragData[1] = vec4(n, 1.0);". The
        // index is the position in the vector, and GLSL limits it to below gl_MaxDrawBuffers.
        const std::string line =
            "gl_FragData[" + std::to_string(i) + "] = " + AsColour(*sinks[i]) + ";\n";
        context.AppendFragmentBody(line.c_str());
    }
    const std::string vertex =
        AssembleGLSLSource(context.GetVertexDeclarations(), context.GetVertexBody());
    const std::string fragment =
        AssembleGLSLSource(context.GetFragmentDeclarations(), context.GetFragmentBody());
    *sources = vertex + "----\n" + fragment;
    return Build(gl, vertex, fragment);
}

::testing::AssertionResult Clean(const Built& built, const std::string& sources) {
    // The log has to be empty as well as the statuses 1, so a driver warning on a program that
    // links still counts as a failure.
    if (built.vertex == 1 && built.fragment == 1 && built.linked == 1 && built.log.empty())
        return ::testing::AssertionSuccess();
    // A fragment shader that is rejected reads "compile 1/0, link 0", followed by the driver's log
    // and both sources.
    return ::testing::AssertionFailure() << "compile " << built.vertex << "/" << built.fragment
                                         << ", link " << built.linked << "\n"
                                         << built.log << "\n"
                                         << sources;
}

// The window is declared before gl because members are constructed in that order and the
// constructor of gl looks up driver entries.
class ShaderCompile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can call
        // through gl without checking its pointers.
        ASSERT_TRUE(window.ok()) << platform::LastError();
        ASSERT_TRUE(gl.ok());
    }
    gltest::GLWindow window;
    ShaderObjects gl;
};

// Proves that the checks used by the other tests can fail: one valid program must pass, then two
// invalid fragment shaders must be refused. The texts carry no #version line, so GLSL 1.10 rules
// apply.
TEST_F(ShaderCompile, TheHarnessRejectsWhatGLSL110Rejects) {
    const std::string vertex = "void main()\n{\ngl_Position = ftransform();\n}\n";
    const Built good = Build(gl, vertex, "void main()\n{\ngl_FragColor = vec4(1.0);\n}\n");
    EXPECT_TRUE(Clean(good, "good"));
    // No implicit int to float, and no matrix of another size from a matrix.
    const Built product = Build(
        gl, vertex, "void main()\n{\nint i = 2;\nfloat f = 1.5;\ngl_FragColor = vec4(i * f);\n}\n");
    EXPECT_EQ(product.fragment, 0);
    // A program cannot link with a shader that failed to compile, so the failure has to reach the
    // link status too.
    EXPECT_EQ(product.linked, 0);
    const Built matrix = Build(
        gl, vertex,
        "uniform mat4 m;\nvoid main()\n{\nmat3 n = mat3(m);\ngl_FragColor = vec4(n[0], 1.0);\n}\n");
    EXPECT_EQ(matrix.fragment, 0);
    // A non-empty log here shows that messages do arrive, which gives the empty-log condition in
    // Clean its meaning.
    EXPECT_FALSE(matrix.log.empty());
}

using Blocks = nTestBlocks;

TEST_F(ShaderCompile, EveryBlockKindCompilesAsASink) {
    nVantor engine;
    // Locals are destroyed in reverse order, so the blocks go before the texture they point to,
    // and the texture before the engine.
    nSharedPtr<nTexture> texture(new nTexture(&engine));
    Blocks b;
    auto* f = b.Make<nClockShaderBlock>();
    auto* f2 = b.Make<nConstantShaderBlock>(nVector(), kShaderValueFloat);
    auto* v2 = b.Make<nScreenUVShaderBlock>();
    auto* v3 = b.Make<nViewVectorShaderBlock>();
    auto* v4 = b.Make<nViewportShaderBlock>();
    auto* colour = b.Make<nGeometryVertexColorShaderBlock>();
    // Operators recur with different operands, as multiplication does with matrix by vector,
    // vector by matrix, matrix by matrix and two scalars, because the kind check at the end is
    // satisfied by a single use. A new block kind needs an entry here.
    std::vector<nShaderBlock*> sinks = {
        b.Make<nGeometryVertexShaderBlock>(),
        b.Make<nGeometryNormalShaderBlock>(),
        b.Make<nGeometryUVShaderBlock>(1),
        b.Make<nGeometrySkinningShaderBlock>(),
        colour,
        b.Make<nGeometryTangentFrameShaderBlock>(),
        b.Make<nRenderBufferShaderBlock>(0),
        b.Make<nTextureShaderBlock>(texture.Get()),
        b.Make<nSampler2dShaderBlock>(b.Make<nTextureShaderBlock>(texture.Get()),
                                      b.Make<nGeometryUVShaderBlock>(0)),
        b.Make<nConstantShaderBlock>(nVector(), kShaderValueVec3),
        b.Make<nColorShaderBlock>(),
        b.Make<nMaterialParamShaderBlock>(0),
        b.Make<nMaterialParamShaderBlock>(1),
        b.Make<nMaterialParamShaderBlock>(2),
        b.Make<nMaterialParamShaderBlock>(3),
        b.Make<nMaterialParamShaderBlock>(4),
        b.Make<nMaterialParamShaderBlock>(5),
        v2,
        v3,
        v4,
        b.Make<nNormalViewMatrixShaderBlock>(),
        b.Make<nNormalMatrixShaderBlock>(),
        b.Make<nModelViewMatrixShaderBlock>(),
        b.Make<nModelMatrixShaderBlock>(),
        b.Make<nMixOperatorShaderBlock>(v3, b.Make<nNormalizeOperatorShaderBlock>(v3), f),
        b.Make<nAddOperatorShaderBlock>(v4, colour),
        b.Make<nMulOperatorShaderBlock>(b.Make<nNormalMatrixShaderBlock>(), v3),
        b.Make<nMulOperatorShaderBlock>(v4, b.Make<nModelViewMatrixShaderBlock>()),
        b.Make<nMulOperatorShaderBlock>(b.Make<nNormalViewMatrixShaderBlock>(),
                                        b.Make<nNormalMatrixShaderBlock>()),
        b.Make<nMulOperatorShaderBlock>(f, f2),
        b.Make<nSubOperatorShaderBlock>(v2, v2),
        b.Make<nDivOperatorShaderBlock>(f, f2),
        b.Make<nDotOperatorShaderBlock>(v4, v4),
        b.Make<nCrossOperatorShaderBlock>(v3, b.Make<nGeometryNormalShaderBlock>()),
        b.Make<nClampShaderBlock>(v2, v2, v2),
        b.Make<nNormalizeOperatorShaderBlock>(v2),
        b.Make<nSwizzleShaderBlock>(v4, 4, 0, 3),
        b.Make<nSwizzleShaderBlock>(f, 1, 1, 0, 1),
        b.Make<nSwizzleShaderBlock>(colour, 4),
        b.Make<nBuildShaderBlock>(v3, 2, nullptr, 1, nullptr, 0, nullptr, 1),
        b.Make<nBuildShaderBlock>(f, 5, v2, 3),
        b.Make<nSinusShaderBlock>(f),
        b.Make<nCosinusShaderBlock>(f2),
        b.Make<nPowShaderBlock>(f, f2),
        b.Make<nAbsShaderBlock>(f),
        b.Make<nAbsShaderBlock>(v2),
        b.Make<nAbsShaderBlock>(v3),
        b.Make<nAbsShaderBlock>(v4),
        b.Make<nUnpackColorToVectorShaderBlock>(v3),
        b.Make<nUnpackColorToVectorShaderBlock>(v4),
        b.Make<nPackVectorToColorShaderBlock>(v3),
        b.Make<nPackVectorToColorShaderBlock>(colour),
        f,
    };
    // Kinds are numbered from 1, so the array has one extra element and index 0 is not checked.
    bool kinds[kShaderBlockKindCount + 1] = {};
    GL3_ShaderCompileContext context;
    for (nShaderBlock* sink : sinks) {
        SCOPED_TRACE(sink->GetVariablePrefix().CStr());
        kinds[sink->GetKind()] = true;
        // One context serves all sinks, so it is freed before each compile, and no record from an
        // earlier pass through the loop is used afterwards.
        context.Free();
        nLogCapture log;
        GL3_ShaderBlock* record = context.CompileBlock(sink, "DiffuseSink_");
        // A null record ends the whole test, while a program the driver rejects is only recorded
        // and the loop goes on to the next sink.
        ASSERT_NE(record, nullptr) << log.Text();
        std::string sources;
        const Built built = BuildPass(gl, context, {record}, &sources);
        EXPECT_TRUE(Clean(built, sources));
    }
    // The bound is inclusive to match the numbering from 1; a kind that no sink used is reported
    // by its number.
    for (int32_t kind = 1; kind <= kShaderBlockKindCount; ++kind) EXPECT_TRUE(kinds[kind]) << kind;
}

// Compiles every root of the material's converted map in one pass.
void ExpectConvertedMaterialCompiles(const ShaderObjects& gl, nMaterial& material) {
    material.Update();
    std::unique_ptr<nShaderMap> map(material.BuildShaderTreeFromFixedFunction());
    // ASSERT returns from this helper only, which requires it to return void; the calling test
    // carries on with its next combination.
    ASSERT_NE(map, nullptr);
    // Indexed by channel, so the order of the names has to follow the channel numbering.
    static const char* const kSinks[kShaderChannelCount] = {
        "NormalSink_", "DiffuseSink_",  "ModulateSink_", "SpecularSink_",
        "GlossSink_",  "ConstantSink_", "OpacitySink_"};
    // The context is not freed between roots, so they all end up in one program, each with its own
    // name prefix.
    GL3_ShaderCompileContext context;
    std::vector<GL3_ShaderBlock*> sinks;
    nLogCapture log;
    for (int32_t channel = 0; channel < kShaderChannelCount; ++channel) {
        const nShaderBlock* root = map->GetRoot(channel);
        // Channels without a root take no colour buffer: if only channels 1 and 6 have roots, they
        // write gl_FragData[0] and gl_FragData[1].
        if (!root) continue;
        GL3_ShaderBlock* record = context.CompileBlock(root, kSinks[channel]);
        ASSERT_NE(record, nullptr) << channel << log.Text();
        sinks.push_back(record);
    }
    // Conversion to GLSL has to be silent as well, so a message logged while compiling the roots
    // fails the test even if the driver accepts the result.
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
    std::string sources;
    // Clean takes the sources by reference, so it sees the text that BuildPass stores while the
    // arguments are evaluated.
    EXPECT_TRUE(Clean(BuildPass(gl, context, sinks, &sources), sources));
}

TEST_F(ShaderCompile, EveryStageCombinationCompiles) {
    nVantor engine;
    nStageTextures textures;
    for (const nStageCombination& combination : AllStageCombinations()) {
        SCOPED_TRACE(combination.name);
        // Each combination gets a new material, so no stage settings carry over, while the
        // textures are shared and outlive every material.
        nMaterial material(&engine);
        ASSERT_TRUE(combination.ApplyTo(material, textures));
        ExpectConvertedMaterialCompiles(gl, material);
    }
}

} // namespace
