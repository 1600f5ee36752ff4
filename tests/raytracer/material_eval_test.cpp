// Material values in software at a hit made by hand: every block kind of
// the shader-block graphs, the channel defaults, texture stages, the
// opacity factor and the shading normal.
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/shadermap.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "../engine/geometry_test_mesh.h"
#include "raytracer/raytracer.h"
#include "scene/item.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Kind = nShaderBlockValue::Kind;

class MaterialEval : public ::testing::Test {
protected:
    void SetUp() override {
        material = new nMaterial(&engine);
        material_ref = material;
        material->SetDiffuse({0.1f, 0.2f, 0.3f, 0.4f});
        material->SetSpecular({0.5f, 0.6f, 0.7f, 0.8f});
        material->SetSelfIllumination({0.9f, 0.8f, 0.7f, 0.6f});
        material->SetAmbient({0.2f, 0.3f, 0.4f, 1.0f});
        material->SetGlossiness(0.4f);
        material->SetOpacity(0.75f);

        // One quad; corner k has the normal (k, 2k, 1) and the colour
        // (0.1k, 0.2, 0.3, 0.5); UVs (0, 0), (0, 1), (1, 1), (1, 0).
        geometry = new nGeometry(&engine);
        geometry_ref = geometry;
        BuildTestMesh(*geometry, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{{0, 1, 2, 3}}});
        geometry->AllocateMaterials(1, false);
        geometry->SetMaterial(0, material);
        geometry->AllocateVertexNormals();
        geometry->AllocateColours();
        geometry->AllocateUVSet(0);
        geometry->SetUVSetCount(1);
        geometry->AllocatePolygonNormals();
        geometry->GetPolygonNormals()[0] = {0.0f, 0.0f, -1.0f};
        const float uv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        for (int k = 0; k < 4; ++k) {
            geometry->GetVertexNormals()[k] = {float(k), 2.0f * float(k), 1.0f};
            geometry->GetColours()[k] = {0.1f * float(k), 0.2f, 0.3f, 0.5f};
            geometry->GetUVSet(0)[2 * k] = uv[2 * k];
            geometry->GetUVSet(0)[2 * k + 1] = uv[2 * k + 1];
        }

        item.SetPosition({1.0f, 2.0f, 3.0f});
        // Fan triangle 0 (corners 0, 1, 2) with the weights 0.5, 0.25, 0.25.
        hit.query.hit = true;
        hit.query.hit_geometry = geometry;
        hit.query.hit_polygon = 0;
        hit.query.hit_triangle = 0;
        hit.query.weights[0] = 0.25f;
        hit.query.weights[1] = 0.25f;
        hit.query.weights[2] = 0.5f;
        hit.query.hit_item = &item;
        hit.query.origin = {0.0f, 0.0f, -5.0f};
        hit.query.direction = {0.0f, 0.0f, 1.0f};
        hit.point = {2.0f, 3.0f, 4.0f};
        hit.normal = {0.0f, 0.0f, -1.0f};
        hit.material = material;
    }
    void TearDown() override {
        for (nShaderBlock* block : blocks) delete block;
    }

    // Blocks live as long as the test.
    template <class B, class... A> B* Make(A... args) {
        auto* block = new B(args...);
        blocks.push_back(block);
        return block;
    }
    nShaderBlock* Vec4(float x, float y, float z, float w = 1.0f) {
        return Make<nConstantShaderBlock>(nVector(x, y, z, w), int32_t(kShaderValueVec4));
    }
    nShaderBlock* Vec3(float x, float y, float z) {
        return Make<nConstantShaderBlock>(nVector(x, y, z, 0), int32_t(kShaderValueVec3));
    }
    nShaderBlock* Scalar(float x) {
        return Make<nConstantShaderBlock>(nVector(x, 0, 0, 0), int32_t(kShaderValueFloat));
    }
    nShaderBlock* Kind(int32_t kind, std::initializer_list<nShaderBlock*> inputs = {}) {
        nShaderBlock* block = NewShaderBlock(kind);
        blocks.push_back(block);
        int32_t i = 0;
        for (nShaderBlock* input : inputs) {
            EXPECT_TRUE(block->SetInput(i, input)) << "input " << i << " of kind " << kind;
            ++i;
        }
        return block;
    }
    nTexture* Texture(const nVector& a, const nVector& b) {
        auto* texture = new nTexture(&engine);
        textures.emplace_back(texture);
        texture->Alloc(2, 1, RGBA8);
        const nRect left{0, 0, 1, 1}, right{1, 0, 2, 1};
        texture->Fill(a.x, a.y, a.z, a.w, &left);
        texture->Fill(b.x, b.y, b.z, b.w, &right);
        return texture;
    }

    nShaderBlockValue Evaluate(nShaderBlock* block) {
        nShaderBlockValue value;
        EXPECT_TRUE(raytracer.EvaluateShaderBlock(hit, block, &value));
        return value;
    }

    nVantor engine;
    nRaytracer raytracer{&engine};
    nMaterial* material = nullptr;
    nSharedPtr<nMaterial> material_ref;
    nGeometry* geometry = nullptr;
    nSharedPtr<nGeometry> geometry_ref;
    nItem item{&engine};
    nRaytracerHit hit;
    std::vector<nShaderBlock*> blocks;
    std::vector<nSharedPtr<nTexture>> textures;
};

void ExpectVector(const nVector& actual, const nVector& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

TEST_F(MaterialEval, EveryBlockKindGivesItsValue) {
    nTexture* texture = Texture({0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f});
    nVector sample;
    texture->SampleBilinear(0.25f, 0.75f, sample);
    const nVector none(0.0f, 0.0f, 0.0f, 1.0f);
    const struct {
        const char* name;
        std::function<nShaderBlock*()> build;
        int32_t kind;
        nVector expected;
    } kCases[] = {
        {"object-space vertex", [&] { return Kind(kBlockGeometryVertex); }, Kind::kVector, {1, 1, 1, 1}},
        {"interpolated normal", [&] { return Kind(kBlockGeometryNormal); }, Kind::kVector,
         {0.75f, 1.5f, 1.0f, 1.0f}},
        {"uv of set 0", [&] { return Make<nGeometryUVShaderBlock>(0); }, Kind::kVector,
         {0.25f, 0.5f, 0.0f, 0.0f}},
        {"uv of a missing set", [&] { return Make<nGeometryUVShaderBlock>(2); }, Kind::kNone, none},
        {"uv of a negative set", [&] { return Make<nGeometryUVShaderBlock>(-1); }, Kind::kNone, none},
        {"vertex colour", [&] { return Kind(kBlockGeometryVertexColor); }, Kind::kVector,
         {0.075f, 0.2f, 0.3f, 1.0f}},
        {"sampler wraps (1.25, -0.25) to (0.25, 0.75)",
         [&] {
             return Make<nSampler2dShaderBlock>(Make<nTextureShaderBlock>(texture),
                                                Make<nConstantShaderBlock>(1.25f, -0.25f));
         },
         Kind::kVector, sample},
        {"sampler without texture", [&] { return Kind(kBlockSampler2d); }, Kind::kVector, none},
        {"constant", [&] { return Vec4(1, 2, 3, 4); }, Kind::kVector, {1, 2, 3, 4}},
        {"colour", [&] { return Make<nColorShaderBlock>(0.1f, 0.2f, 0.3f, 0.4f); }, Kind::kVector,
         {0.1f, 0.2f, 0.3f, 0.4f}},
        {"diffuse", [&] { return Make<nMaterialParamShaderBlock>(0); }, Kind::kVector,
         {0.1f, 0.2f, 0.3f, 0.4f}},
        {"specular", [&] { return Make<nMaterialParamShaderBlock>(1); }, Kind::kVector,
         {0.5f, 0.6f, 0.7f, 0.8f}},
        {"self", [&] { return Make<nMaterialParamShaderBlock>(2); }, Kind::kVector,
         {0.9f, 0.8f, 0.7f, 0.6f}},
        {"ambient", [&] { return Make<nMaterialParamShaderBlock>(3); }, Kind::kVector,
         {0.2f, 0.3f, 0.4f, 1.0f}},
        {"glossiness", [&] { return Make<nMaterialParamShaderBlock>(4); }, Kind::kVector, {0.4f, 0, 0, 1}},
        {"opacity", [&] { return Make<nMaterialParamShaderBlock>(5); }, Kind::kVector, {0.75f, 0, 0, 1}},
        {"parameter 6", [&] { return Make<nMaterialParamShaderBlock>(6); }, Kind::kNone, none},
        {"view vector", [&] { return Kind(kBlockViewVector); }, Kind::kVector, {0, 0, 1, 1}},
        {"mix", [&] { return Kind(kBlockMix, {Vec4(1, 0, 0), Vec4(0, 1, 0), Scalar(0.25f)}); },
         Kind::kVector, {0.25f, 0.75f, 0.0f, 1.0f}},
        {"add", [&] { return Kind(kBlockAdd, {Vec4(1, 2, 3, 9), Vec4(1, 1, 1, 9)}); }, Kind::kVector,
         {2, 3, 4, 1}},
        {"sub", [&] { return Kind(kBlockSub, {Vec4(1, 2, 3), Vec4(1, 1, 1)}); }, Kind::kVector,
         {0, 1, 2, 1}},
        {"mul of vectors", [&] { return Kind(kBlockMul, {Vec4(1, 2, 3), Vec4(2, 2, 2)}); },
         Kind::kVector, {2, 4, 6, 1}},
        {"mul by the 4x4 model matrix moves",
         [&] { return Kind(kBlockMul, {Vec4(1, 0, 0), Kind(kBlockModelMatrix)}); }, Kind::kVector,
         {2, 2, 3, 1}},
        {"mul by the 3x3 normal matrix does not",
         [&] { return Kind(kBlockMul, {Kind(kBlockNormalMatrix), Vec4(1, 0, 0)}); }, Kind::kVector,
         {1, 0, 0, 1}},
        {"div, a zero divisor reads 0", [&] { return Kind(kBlockDiv, {Vec4(1, 2, 3), Vec4(2, 0, 4)}); },
         Kind::kVector, {0.5f, 0.0f, 0.75f, 1.0f}},
        {"dot", [&] { return Kind(kBlockDot, {Vec4(1, 2, 3), Vec4(4, 5, 6)}); }, Kind::kVector,
         {32, 0, 0, 1}},
        {"cross", [&] { return Kind(kBlockCross, {Vec3(1, 0, 0), Vec3(0, 1, 0)}); }, Kind::kVector,
         {0, 0, 1, 1}},
        {"clamp", [&] { return Kind(kBlockClamp, {Vec4(-1, 0.5f, 2, 3), Vec4(0, 0, 0, 0), Vec4(1, 1, 1, 1)}); },
         Kind::kVector, {0, 0.5f, 1, 1}},
        {"normalize", [&] { return Kind(kBlockNormalize, {Vec4(3, 0, 4)}); }, Kind::kVector,
         {0.6f, 0, 0.8f, 1}},
        {"normalize of nothing", [&] { return Kind(kBlockNormalize, {Vec4(0, 0, 0)}); }, Kind::kVector,
         {0, 0, 0, 1}},
        {"swizzle (0, 0, 0, 0)", [&] { return Make<nSwizzleShaderBlock>(Vec4(5, 6, 7, 8)); },
         Kind::kVector, {0, 0, 0, 1}},
        {"swizzle wzyx", [&] { return Make<nSwizzleShaderBlock>(Vec4(5, 6, 7, 8), 4, 3, 2, 1); },
         Kind::kVector, {8, 7, 6, 5}},
        {"build (1, 0, 0, 1)",
         [&] {
             return Make<nBuildShaderBlock>(Vec4(5, 6, 7, 8), 1, Vec4(5, 6, 7, 8), 0, nullptr, 0,
                                            nullptr, 1);
         },
         Kind::kVector, {1, 0, 0, 1}},
        {"build from components",
         [&] {
             return Make<nBuildShaderBlock>(Vec4(1, 2, 3, 4), 2, Vec4(1, 2, 3, 4), 3,
                                            Vec4(1, 2, 3, 4), 4, Vec4(1, 2, 3, 4), 5);
         },
         Kind::kVector, {1, 2, 3, 4}},
        {"sin", [&] { return Kind(kBlockSinus, {Scalar(1.5707964f)}); }, Kind::kVector, {1, 0, 0, 1}},
        {"cos", [&] { return Kind(kBlockCosinus, {Scalar(0.0f)}); }, Kind::kVector, {1, 0, 0, 1}},
        {"pow", [&] { return Kind(kBlockPow, {Scalar(2.0f), Scalar(3.0f)}); }, Kind::kVector,
         {8, 0, 0, 1}},
        {"pow of a negative base reads 0", [&] { return Kind(kBlockPow, {Scalar(-2.0f), Scalar(0.5f)}); },
         Kind::kVector, {0, 0, 0, 1}},
        {"abs", [&] { return Kind(kBlockAbs, {Vec4(-1, 2, -3, -4)}); }, Kind::kVector, {1, 2, 3, 1}},
        {"unpack", [&] { return Kind(kBlockUnpackColorToVector, {Vec4(1, 0.5f, 0)}); }, Kind::kVector,
         {1, 0, -1, 1}},
        {"pack", [&] { return Kind(kBlockPackVectorToColor, {Vec4(1, 0, -1)}); }, Kind::kVector,
         {1, 0.5f, 0, 1}},
        {"clock", [&] { return Kind(kBlockClock); }, Kind::kVector, {0, 0, 0, 1}},
        {"skinning", [&] { return Kind(kBlockGeometrySkinning); }, Kind::kNone, none},
        {"tangent frame", [&] { return Kind(kBlockGeometryTangentFrame); }, Kind::kNone, none},
        {"render buffer", [&] { return Kind(kBlockRenderBuffer); }, Kind::kNone, none},
        {"screen uv", [&] { return Kind(kBlockScreenUV); }, Kind::kNone, none},
        {"viewport", [&] { return Kind(kBlockViewport); }, Kind::kNone, none},
        // An input that gives no value reads (0, 0, 0, 1) downstream.
        {"unconnected input", [&] { return Make<nSwizzleShaderBlock>(nullptr, 4, 4, 4, 1); },
         Kind::kVector, {1, 1, 1, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const nShaderBlockValue value = Evaluate(c.build());
        EXPECT_EQ(value.kind, c.kind);
        ExpectVector(value.vector, c.expected, 1e-4f);
    }
}

TEST_F(MaterialEval, MatrixBlocksComeFromTheItemAndTheRay) {
    nShaderBlockValue value = Evaluate(Kind(kBlockModelMatrix));
    ASSERT_EQ(value.kind, Kind::kMatrix4);
    EXPECT_FALSE(value.matrix4.Differs(item.GetWorldMatrix()));
    // The ray looks along +z from (0, 0, -5): the view only moves by 5.
    value = Evaluate(Kind(kBlockModelViewMatrix));
    ASSERT_EQ(value.kind, Kind::kMatrix4);
    ExpectVector(value.matrix4.GetRow(3), {1.0f, 2.0f, 8.0f, 1.0f});
    value = Evaluate(Kind(kBlockNormalViewMatrix));
    EXPECT_EQ(value.kind, Kind::kMatrix3);
    item.SetRotation({0.0f, 0.0f, 1.5707964f});
    value = Evaluate(Kind(kBlockNormalMatrix));
    ASSERT_EQ(value.kind, Kind::kMatrix3);
    ExpectVector(value.matrix3.GetRow(0), item.GetRotationMatrix().GetRow(0));
    // Matrices multiply in input order; other pairs give nothing.
    value = Evaluate(Kind(kBlockMul, {Kind(kBlockNormalMatrix), Kind(kBlockNormalMatrix)}));
    ASSERT_EQ(value.kind, Kind::kMatrix3);
    ExpectVector(value.matrix3.GetRow(0), {-1.0f, 0.0f, 0.0f, 1.0f});
    value = Evaluate(Kind(kBlockMul, {Kind(kBlockNormalMatrix), Kind(kBlockModelMatrix)}));
    EXPECT_EQ(value.kind, Kind::kNone);
}

TEST_F(MaterialEval, ChannelsFallBackToTheirDefaults) {
    const struct {
        int32_t channel;
        nVector expected;
    } kDefaults[] = {{kShaderChannelNormal, {0, 0, 1, 1}},
                     {kShaderChannelDiffuse, {0.1f, 0.2f, 0.3f, 0.4f}},
                     {kShaderChannelModulate, {1, 1, 1, 1}},
                     {kShaderChannelSpecular, {0.5f, 0.6f, 0.7f, 0.8f}},
                     {kShaderChannelGlossiness, {0.4f, 0, 0, 1}},
                     {kShaderChannelConstant, {0, 0, 0, 1}},
                     // The material's opacity of 0.75 is not read here.
                     {kShaderChannelOpacity, {1, 0, 0, 1}},
                     {7, {-1, -1, -1, -1}},
                     {-1, {-1, -1, -1, -1}}};
    // No map; then a map whose roots give nothing, or fail.
    auto* map = new nShaderMap;
    nShaderBlock* chain = Vec4(1, 1, 1);
    for (int i = 0; i < nRaytracer::kMaxBlockDepth + 2; ++i) chain = Kind(kBlockNormalize, {chain});
    const std::function<void()> kMaps[] = {
        [] {},
        [&] {
            material->SetShaderMap(map);
            for (int32_t c = 0; c < kShaderChannelCount; ++c)
                map->SetRoot(c, Make<nGeometryUVShaderBlock>(2));
        },
        [&] {
            for (int32_t c = 0; c < kShaderChannelCount; ++c) map->SetRoot(c, chain);
        },
    };
    for (size_t m = 0; m < std::size(kMaps); ++m) {
        kMaps[m]();
        for (const auto& d : kDefaults) {
            SCOPED_TRACE(::testing::Message() << "map " << m << ", channel " << d.channel);
            ExpectVector(raytracer.GetMaterialChannel(hit, d.channel), d.expected);
        }
    }
    // The map must not delete the test's blocks.
    for (int32_t c = 0; c < kShaderChannelCount; ++c) map->SetRoot(c, nullptr);
    // A root that gives a value is the channel.
    map->SetRoot(kShaderChannelDiffuse, Vec4(0.5f, 0.25f, 0.125f));
    ExpectVector(raytracer.GetMaterialChannel(hit, kShaderChannelDiffuse), {0.5f, 0.25f, 0.125f, 1});
    map->SetRoot(kShaderChannelDiffuse, nullptr);
}

TEST_F(MaterialEval, SharedBlocksCannotMakeAnEvaluationEndless) {
    // Each level feeds both inputs of the next: 2^60 paths through 60 blocks.
    nShaderBlock* level = Vec4(1, 1, 1);
    for (int i = 0; i < 60; ++i) level = Kind(kBlockAdd, {level, level});
    nShaderBlockValue value;
    EXPECT_FALSE(raytracer.EvaluateShaderBlock(hit, level, &value));
    // A modest sharing still evaluates.
    nShaderBlock* small = Vec4(1, 1, 1);
    for (int i = 0; i < 8; ++i) small = Kind(kBlockAdd, {small, small});
    EXPECT_TRUE(raytracer.EvaluateShaderBlock(hit, small, &value));
    EXPECT_FLOAT_EQ(value.vector.x, 256.0f);
}

TEST_F(MaterialEval, TextureStagesOpacityAndNormals) {
    // Without stages the fixed-function colours stand in.
    ExpectVector(raytracer.SampleTextureStage(hit, kChannelDiffuse), material->GetDiffuse());
    ExpectVector(raytracer.SampleTextureStage(hit, kChannelSpecular), material->GetSpecular());
    ExpectVector(raytracer.SampleTextureStage(hit, kChannelSelfIllum),
                 material->GetSelfIllumination());
    ExpectVector(raytracer.SampleTextureStage(hit, kChannelDecal), {1, 1, 1, 1});
    EXPECT_FLOAT_EQ(raytracer.GetMaterialFactor(hit), 0.75f);
    nRaytracerHit bare = hit;
    bare.material = nullptr;
    ExpectVector(raytracer.SampleTextureStage(bare, kChannelDiffuse), {1, 1, 1, 1});

    // The UV (0.25, 0.5) falls in the left texel, whose alpha is 0.4.
    ASSERT_TRUE(material->AddStage(kChannelOpacity, Texture({1, 1, 1, 0.4f}, {1, 1, 1, 0.4f}),
                                   kUVSourceUVMap, 0));
    material->ValidateStages();
    EXPECT_NEAR(raytracer.GetMaterialFactor(hit), 0.75f * 0.4f, 0.01f);

    // Flat without smoothing; the interpolated corner normal with it; an
    // object-space map sample (0.5, 0.5, 1) turns it to +y.
    ExpectVector(raytracer.GetShadingNormal(hit, 0), {0, 0, -1, 1});
    material->AddFlags(kMaterialSmoothing);
    ExpectVector(raytracer.GetShadingNormal(hit, 0), nVector(0.75f, 1.5f, 1.0f).Normalize());
    ASSERT_TRUE(material->AddStage(kChannelNormal, Texture({0.5f, 0.5f, 1, 1}, {0.5f, 0.5f, 1, 1}),
                                   kUVSourceUVMap, 0));
    material->ValidateStages();
    ExpectVector(raytracer.GetShadingNormal(hit, 0), {0, 1, 0, 1}, 0.01f);
    // The vertex colour keeps its alpha.
    ExpectVector(raytracer.GetShadingNormal(hit, 1), {0.075f, 0.2f, 0.3f, 0.5f});
}

TEST_F(MaterialEval, HitsNamingWhatTheGeometryLacksGiveNoValue) {
    // A fan triangle or polygon past the geometry's: nothing is read.
    const struct {
        int32_t polygon;
        int32_t triangle;
    } kCases[] = {{0, 1}, {0, 5}, {1, 0}, {-1, 0}, {0, -1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.polygon << "/" << c.triangle);
        hit.query.hit_polygon = c.polygon;
        hit.query.hit_triangle = c.triangle;
        EXPECT_EQ(Evaluate(Kind(kBlockGeometryNormal)).kind, c.triangle == 1 && c.polygon == 0
                                                                  ? Kind::kVector
                                                                  : Kind::kNone);
        raytracer.GetShadingNormal(hit, 0);
        raytracer.SampleTextureStage(hit, kChannelDiffuse);
    }
}

} // namespace
