// The shader map a material without one gets from its texture stages.
#include "../support/log_capture.h"
#include "engine/material.h"
#include "engine/shadermap.h"
#include "foundation/nml.h"
#include "material_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A graph as text: each block's prefix (which carries its parameters),
// constant values and texture names in brackets, inputs in parentheses, "-"
// for an unconnected one.
std::string Describe(const nShaderBlock* block) {
    // An unconnected input or an empty root ends the recursion here as "-". A block used in
    // several places is written out in full at each use, so equal text says nothing about sharing,
    // and the pointer checks in OnlyTheNormalAndTheVertexColourAreShared cover that.
    if (!block) return "-";
    std::string text = block->GetVariablePrefix().CStr();
    if (block->GetKind() == kBlockConstant) {
        // The kind check is what makes this downcast valid. Only x and y are printed, so a
        // difference in any further component would not show up in the text.
        const nVector& v = static_cast<const nConstantShaderBlock*>(block)->GetValue();
        // %g drops trailing zeros, so expected strings read [1,-1] or [0.01,0.01]. Two such
        // numbers fit easily in 64 characters.
        char values[64];
        std::snprintf(values, sizeof values, "[%g,%g]", v.x, v.y);
        text += values;
    }
    if (block->GetKind() == kBlockTexture) {
        const nTexture* texture = static_cast<const nTextureShaderBlock*>(block)->GetTexture();
        // A texture block with no texture prints "[]" instead of dereferencing null.
        text += "[" + std::string(texture ? texture->GetName().CStr() : "") + "]";
    }
    if (block->GetInputCount() == 0) return text;
    text += "(";
    // Inputs keep their index order and unconnected ones keep their place, as the final "-" in
    // Bld2341_(VtxClr_,VtxClr_,VtxClr_,-) shows.
    for (int32_t i = 0; i < block->GetInputCount(); ++i)
        text += (i ? "," : "") + Describe(block->GetInput(i));
    return text + ")";
}

// Sampler of a stage with the default wraps through UV map 0.
std::string Sampled(const std::string& texture, const std::string& uv = "UV0_") {
    // Sampled("opaque_d") gives Spl2dTT_(Tex_[opaque_d],UV0_). The first T follows wrap_u:
    // clearing it turns the prefix into Spl2dFT_, so stages with changed wraps need their string
    // spelled out.
    return "Spl2dTT_(Tex_[" + texture + "]," + uv + ")";
}

class FixedFunctionMap : public MaterialFixture {
public:
    // Public because the table's lambdas call it through a FixedFunctionMap reference, which
    // protected access would not allow from the derived test class. The returned stage lets a case
    // change fields that have no parameter here. Such changes come after the Update below.
    nTextureStage* Stage(nMaterial& m, int32_t channel, const char* texture,
                         int32_t uv_source = kUVSourceUVMap) {
        nTextureStage* stage = m.AddStage(channel, Texture(texture), uv_source, 0);
        m.Update();
        return stage;
    }

protected:
    std::vector<std::string> Roots(nMaterial& material) {
        // The built map belongs to the caller, so it is held here and freed once its roots have
        // been turned into text.
        std::unique_ptr<nShaderMap> map(material.BuildShaderTreeFromFixedFunction());
        std::vector<std::string> roots;
        // Every channel is listed, empty ones as "-", so a root's position in the result is its
        // channel number and the expected lists must follow the same order.
        for (int32_t channel = 0; channel < kShaderChannelCount; ++channel)
            roots.push_back(Describe(map->GetRoot(channel)));
        return roots;
    }
};

const std::string kDefaultNormal = "Nrm_";
// UV of the front map source: the screen position divided by the viewport's third and fourth
// components, then multiplied by (1,-1) so that the second coordinate changes sign.
const std::string kScreenUV = "Mul_(ConstVec2_[1,-1],Div_(ScnUV_,Swz3400_(Viewport_)))";

TEST_F(FixedFunctionMap, StagesAndFlagsGiveTheirGraphs) {
    const struct {
        const char* what;
        // The fixture is passed in because the lambdas capture nothing and still need its Stage
        // helper.
        std::function<void(FixedFunctionMap&, nMaterial&)> setup;
        // Normal, Diffuse, Modulate, Specular, Glossiness, Constant, Opacity.
        std::vector<std::string> roots;
    } cases[] = {
        {"nothing",
         [](FixedFunctionMap&, nMaterial&) {},
         {"Nrm_", "MatParm0_", "-", "MatParm1_", "MatParm4_", "MatParm2_", "MatParm5_"}},
        {"diffuse through UV map 1, no wrap on u",
         [](FixedFunctionMap& f, nMaterial& m) {
             // Both fields change after Stage has already called Update, yet the expected graph
             // has UV1_ and Spl2dFT_.
             nTextureStage* s = f.Stage(m, kChannelDiffuse, "opaque_d");
             s->uv_map_index = 1;
             s->wrap_u = false;
         },
         {"Nrm_", "Spl2dFT_(Tex_[opaque_d],UV1_)", "-", "MatParm1_", "MatParm4_", "MatParm2_",
          "MatParm5_"}},
        {"every single-texture channel",
         [](FixedFunctionMap& f, nMaterial& m) {
             f.Stage(m, kChannelSpecular, "opaque_s");
             f.Stage(m, kChannelGlossiness, "opaque_g");
             f.Stage(m, kChannelSelfIllum, "opaque_i");
             f.Stage(m, kChannelOpacity, "opaque_o");
             // With no diffuse texture the lightmap multiplies the material parameter MatParm0_.
             // Glossiness and opacity each take a single component of their sample, the first and
             // the fourth.
             f.Stage(m, kChannelLightmap, "opaque_l");
         },
         {"Nrm_", "Mul_(MatParm0_," + Sampled("opaque_l") + ")", "-", Sampled("opaque_s"),
          "Swz1000_(" + Sampled("opaque_g") + ")", Sampled("opaque_i"),
          "Swz4000_(" + Sampled("opaque_o") + ")"}},
        {"decal over diffuse",
         [](FixedFunctionMap& f, nMaterial& m) {
             f.Stage(m, kChannelDiffuse, "opaque_d");
             // The decal appears twice in the expected Mix_: as the colour laid over the diffuse
             // sample and, through its fourth component, as the blend weight.
             f.Stage(m, kChannelDecal, "alpha_e");
         },
         {"Nrm_",
          "Mix_(" + Sampled("alpha_e") + "," + Sampled("opaque_d") + ",Swz4000_(" +
              Sampled("alpha_e") + "))",
          "-", "MatParm1_", "MatParm4_", "MatParm2_", "MatParm5_"}},
        {"vertex colour without a blend map",
         [](FixedFunctionMap&, nMaterial& m) { m.AddFlags(kMaterialVertexColor); },
         {"Nrm_", "Mul_(MatParm0_,Bld2341_(VtxClr_,VtxClr_,VtxClr_,-))", "-", "MatParm1_",
          "MatParm4_", "MatParm2_", "Mul_(MatParm5_,Swz4000_(VtxClr_))"}},
        {"vertex colour with a blend map",
         [](FixedFunctionMap& f, nMaterial& m) {
             // With both a diffuse and a blend stage, the vertex colour's first component becomes
             // the mix weight. It then no longer multiplies diffuse or opacity, as it does in the
             // case above.
             m.AddFlags(kMaterialVertexColor);
             f.Stage(m, kChannelDiffuse, "opaque_d");
             f.Stage(m, kChannelBlendRGB, "opaque_b");
         },
         {"Nrm_", "Mix_(" + Sampled("opaque_b") + "," + Sampled("opaque_d") + ",Swz1000_(VtxClr_))",
          "-", "MatParm1_", "MatParm4_", "MatParm2_", "MatParm5_"}},
        {"blend map without diffuse does nothing",
         [](FixedFunctionMap& f, nMaterial& m) { f.Stage(m, kChannelBlendRGB, "opaque_b"); },
         {"Nrm_", "MatParm0_", "-", "MatParm1_", "MatParm4_", "MatParm2_", "MatParm5_"}},
        {"normal map without tangents",
         [](FixedFunctionMap& f, nMaterial& m) { f.Stage(m, kChannelNormal, "opaque_n"); },
         {"Nrmz_(CToV_(Swz1230_(" + Sampled("opaque_n") + ")))", "MatParm0_", "-", "MatParm1_",
          "MatParm4_", "MatParm2_", "MatParm5_"}},
        {"normal map with tangents",
         [](FixedFunctionMap& f, nMaterial& m) {
             // The flag puts a multiplication by TngFrm_ between the unpacked sample and the
             // normalize; the rest of the normal graph is the same as without it.
             m.AddFlags(kMaterialNormalMapTangent);
             f.Stage(m, kChannelNormal, "opaque_n");
         },
         {"Nrmz_(Mul_(TngFrm_,CToV_(Swz1230_(" + Sampled("opaque_n") + "))))", "MatParm0_", "-",
          "MatParm1_", "MatParm4_", "MatParm2_", "MatParm5_"}},
        {"sphere map, constant and screen UV sources",
         [](FixedFunctionMap& f, nMaterial& m) {
             f.Stage(m, kChannelDiffuse, "opaque_d", kUVSourceLocalNormal);
             // Source 0 samples at the constant (0.5,0.5), unlike the value 9 used further down,
             // which gives no UV at all.
             f.Stage(m, kChannelSpecular, "opaque_s", 0);
             f.Stage(m, kChannelSelfIllum, "opaque_i", kUVSourceFrontMap);
         },
         {"Nrm_", Sampled("opaque_d", "Swz1200_(VToC_(Mul_(NormalViewMatrix_,Nrm_)))"), "-",
          Sampled("opaque_s", "ConstVec2_[0.5,0.5]"), "MatParm4_", Sampled("opaque_i", kScreenUV),
          "MatParm5_"}},
        {"reflection through the screen offset by the normal map",
         [](FixedFunctionMap& f, nMaterial& m) {
             f.Stage(m, kChannelNormal, "opaque_n");
             // No operator is set here, and the expected graph adds the reflection to the Constant
             // root. The mapped normal's first two components are scaled by 0.01 before they shift
             // the screen UV, so a component of 1 moves it by 0.01.
             f.Stage(m, kChannelReflection, "opaque_r", kUVSourceFrontMap);
         },
         {"Nrmz_(CToV_(Swz1230_(" + Sampled("opaque_n") + ")))", "MatParm0_", "-", "MatParm1_",
          "MatParm4_",
          "Add_(MatParm2_," +
              Sampled("opaque_r", "Add_(" + kScreenUV + ",Mul_(Swz1200_(Nrmz_(CToV_(Swz1230_(" +
                                      Sampled("opaque_n") + ")))),ConstVec2_[0.01,0.01]))") +
              ")",
          "MatParm5_"}},
        {"reflection through the screen without a normal map",
         [](FixedFunctionMap& f, nMaterial& m) {
             // The offset remains without a normal map and uses the plain geometry normal Nrm_
             // instead.
             f.Stage(m, kChannelReflection, "opaque_r", kUVSourceFrontMap);
         },
         {"Nrm_", "MatParm0_", "-", "MatParm1_", "MatParm4_",
          "Add_(MatParm2_," +
              Sampled("opaque_r",
                      "Add_(" + kScreenUV + ",Mul_(Swz1200_(Nrm_),ConstVec2_[0.01,0.01]))") +
              ")",
          "MatParm5_"}},
        {"reflection added",
         [](FixedFunctionMap& f, nMaterial& m) {
             // With the default UV map source the reflection is sampled at UV0_, with no offset
             // from the normal.
             f.Stage(m, kChannelReflection, "opaque_r")->op = kStageOperatorAdd;
         },
         {"Nrm_", "MatParm0_", "-", "MatParm1_", "MatParm4_",
          "Add_(MatParm2_," + Sampled("opaque_r") + ")", "MatParm5_"}},
        {"reflection multiplied",
         [](FixedFunctionMap& f, nMaterial& m) {
             // Multiplying moves the reflection to the Diffuse root and leaves the Constant root
             // as plain MatParm2_.
             f.Stage(m, kChannelReflection, "opaque_r")->op = kStageOperatorMultiply;
         },
         {"Nrm_", "Mul_(MatParm0_," + Sampled("opaque_r") + ")", "-", "MatParm1_", "MatParm4_",
          "MatParm2_", "MatParm5_"}},
        {"reflection of an unknown operator is not built",
         [](FixedFunctionMap& f, nMaterial& m) {
             f.Stage(m, kChannelReflection, "opaque_r")->op = 7;
         },
         {"Nrm_", "MatParm0_", "-", "MatParm1_", "MatParm4_", "MatParm2_", "MatParm5_"}},
        {"a UV source of no kind leaves the sampler without UV",
         [](FixedFunctionMap& f, nMaterial& m) {
             // The two channels end differently: diffuse keeps its sampler with an unconnected UV
             // input, while opacity keeps only the swizzle with nothing connected to it.
             f.Stage(m, kChannelDiffuse, "opaque_d")->uv_source = 9;
             f.Stage(m, kChannelOpacity, "opaque_o")->uv_source = 9;
         },
         {"Nrm_", Sampled("opaque_d", "-"), "-", "MatParm1_", "MatParm4_", "MatParm2_",
          "Swz4000_(-)"}},
        {"an inactive stage counts as absent",
         [](FixedFunctionMap& f, nMaterial& m) {
             // Stage has already run Update with the stage active, so Update runs again after the
             // flag is cleared.
             f.Stage(m, kChannelDiffuse, "opaque_d")->active = false;
             m.Update();
         },
         {"Nrm_", "MatParm0_", "-", "MatParm1_", "MatParm4_", "MatParm2_", "MatParm5_"}},
    };
    for (const auto& c : cases) {
        // All cases share one EXPECT_EQ, so the trace is what names the failing one.
        SCOPED_TRACE(c.what);
        // A new material for each case keeps flags and stages from carrying over to the next.
        nMaterial material(&engine);
        c.setup(*this, material);
        EXPECT_EQ(Roots(material), c.roots);
    }
}

TEST_F(FixedFunctionMap, OnlyTheNormalAndTheVertexColourAreShared) {
    nMaterial material(&engine);
    // With no blend stage in this test, the vertex colour feeds both the Diffuse and the Opacity
    // roots, which gives it something to share.
    material.AddFlags(kMaterialVertexColor);
    Stage(material, kChannelNormal, "opaque_n");
    Stage(material, kChannelDiffuse, "opaque_d", kUVSourceLocalNormal);
    Stage(material, kChannelReflection, "opaque_r", kUVSourceFrontMap);
    std::unique_ptr<nShaderMap> map(material.BuildShaderTreeFromFixedFunction());
    const nShaderBlock* normal = map->GetRoot(kShaderChannelNormal);
    // Diffuse = Mul(sampler(texture, Swizzle(Pack(Mul(matrix, N)))), Build(V...)).
    const nShaderBlock* diffuse = map->GetRoot(kShaderChannelDiffuse);
    // The path goes from the outer Mul to the sampler, its UV swizzle, the pack and then the
    // matrix product, whose second input is the normal.
    const nShaderBlock* sphere = diffuse->GetInput(0)->GetInput(1)->GetInput(0)->GetInput(0);
    EXPECT_EQ(sphere->GetInput(1), normal);
    const nShaderBlock* colour = diffuse->GetInput(1)->GetInput(0);
    EXPECT_EQ(diffuse->GetInput(1)->GetInput(2), colour);
    // Opacity is Mul(parameter, Swizzle(V)), so the colour lies two inputs down.
    EXPECT_EQ(map->GetRoot(kShaderChannelOpacity)->GetInput(1)->GetInput(0), colour);
    // Reflection's normal offset reads the same normal.
    const nShaderBlock* offset =
        map->GetRoot(kShaderChannelConstant)->GetInput(1)->GetInput(1)->GetInput(1);
    // The offset is Mul(Swizzle(N), constant), so N is the first input of its first input.
    EXPECT_EQ(offset->GetInput(0)->GetInput(0), normal);
    // No two roots share anything else.
    nList<nShaderBlock*> blocks;
    for (int32_t channel = 0; channel < kShaderChannelCount; ++channel)
        nShaderMap::CollectBlocks(blocks, map->GetRoot(channel));
    // The extra element keeps a kind equal to kShaderBlockKindCount within bounds.
    int kinds[kShaderBlockKindCount + 1] = {};
    for (auto* node = blocks.GetHead(); node; node = node->next) ++kinds[node->item->GetKind()];
    // The vertex colour is reached three times from Diffuse and once from Opacity, so a count of 1
    // needs both a single block and a list that takes each block once.
    EXPECT_EQ(kinds[kBlockGeometryVertexColor], 1);
    EXPECT_EQ(kinds[kBlockNormalize], 1);
    // Only the reflection stage uses the screen source, so one viewport block is expected.
    EXPECT_EQ(kinds[kBlockViewport], 1);
}

TEST_F(FixedFunctionMap, TheReaderConvertsMaterialsWithoutAShaderMap) {
    // Two root materials: "a" has only a texture stage, while "b" has the same texture plus its
    // own shader map, whose Opacity refers to entry 0, the Clock block.
    const std::string text =
        "<NML=1.0>\n<Material=<Id=\"a\"><TextureStage=<Index=0><Active><Texture=\"opaque_d\"><UV=1>"
        ">>"
        "<Material=<Id=\"b\"><ShaderMap=<Map=<Entry=<Type=\"Clock\">>><Opacity=<Block=<Index=0>>>>"
        "<TextureStage=<Index=0><Active><Texture=\"opaque_d\">>>";
    nMetaFile doc;
    // ASSERT stops the test here, since the lines below dereference the parsed roots.
    ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &doc));
    nMaterial a(&engine);
    ASSERT_TRUE(a.LoadFromTag(&doc, doc.GetFirstRoot()));
    ASSERT_NE(a.GetShaderMap(), nullptr);
    EXPECT_EQ(Describe(a.GetShaderMap()->GetRoot(kShaderChannelDiffuse)),
              Sampled("opaque_d", "UV1_"));
    nMaterial b(&engine);
    ASSERT_TRUE(b.LoadFromTag(&doc, doc.GetFirstRoot()->GetNextSibling()));
    ASSERT_NE(b.GetShaderMap(), nullptr);
    // The texture stage of "b" adds nothing: a converted material would have a sampler at this
    // root, but the map from the file leaves it null.
    EXPECT_EQ(b.GetShaderMap()->GetRoot(kShaderChannelDiffuse), nullptr);
    EXPECT_EQ(Describe(b.GetShaderMap()->GetRoot(kShaderChannelOpacity)), "Clk_");
}

} // namespace
