// Material documents: reading and writing "Material", "PhysicMaterial" and
// "TextureStage" tags, in text and with raw bytes in both encodings.
#include "../support/log_capture.h"
#include "cache_fixture.h"
#include "engine/material.h"
#include "engine/shadermap.h"
#include "foundation/nml.h"
#include "material_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

class MaterialDoc : public MaterialFixture {
protected:
    // Parses "<NML=1.0>" + text and reads its first root into material.
    bool Load(nMaterial& material, const std::string& text) {
        const std::string full = "<NML=1.0>\n" + text;
        EXPECT_TRUE(ParseMetaFile(full.data(), static_cast<int32_t>(full.size()), &doc)) << text;
        return material.LoadFromTag(&doc, doc.GetFirstRoot());
    }
    // The tag the material writes, as text.
    static std::string Save(const nMaterial& material, nMetaFile* document = nullptr) {
        std::unique_ptr<nMetaTag> tag(material.SaveToTag(document));
        std::string text;
        EXPECT_TRUE(tag && FormatMetaTag(document, tag.get(), 0, text));
        return text;
    }
    // Names of the children of the first tag at path in the saved tag.
    static std::vector<std::string> SavedChildren(const nMaterial& material, const char* path) {
        std::unique_ptr<nMetaTag> tag(material.SaveToTag(nullptr));
        std::vector<std::string> names;
        const nMetaTag* parent = path ? tag->GetTag(path) : tag.get();
        if (!parent) return names;
        for (auto* c = parent->GetFirstChild(); c; c = c->GetNextSibling())
            names.emplace_back(c->GetName().CStr() ? c->GetName().CStr() : "");
        return names;
    }

    nMetaFile doc;
};

void ExpectSameColour(const nVector& a, const nVector& b) {
    EXPECT_FLOAT_EQ(a.x, b.x);
    EXPECT_FLOAT_EQ(a.y, b.y);
    EXPECT_FLOAT_EQ(a.z, b.z);
    EXPECT_FLOAT_EQ(a.w, b.w);
}

void ExpectSameMaterial(const nMaterial& a, const nMaterial& b) {
    EXPECT_STREQ(a.GetName().CStr(), b.GetName().CStr());
    EXPECT_STREQ(a.GetShader().CStr(), b.GetShader().CStr());
    EXPECT_EQ(a.IsTransparent(), b.IsTransparent());
    ExpectSameColour(a.GetDiffuse(), b.GetDiffuse());
    ExpectSameColour(a.GetSpecular(), b.GetSpecular());
    ExpectSameColour(a.GetSelfIllumination(), b.GetSelfIllumination());
    ExpectSameColour(a.GetAmbient(), b.GetAmbient());
    EXPECT_FLOAT_EQ(a.GetGlossiness(), b.GetGlossiness());
    EXPECT_FLOAT_EQ(a.GetOpacity(), b.GetOpacity());
    EXPECT_FLOAT_EQ(a.GetReflection(), b.GetReflection());
    EXPECT_FLOAT_EQ(a.GetIndexOfRefraction(), b.GetIndexOfRefraction());
    EXPECT_FLOAT_EQ(a.GetAlphaThreshold(), b.GetAlphaThreshold());
    EXPECT_FLOAT_EQ(a.GetMaxSmoothingAngle(), b.GetMaxSmoothingAngle());
    EXPECT_EQ(a.GetFlags(), b.GetFlags());
    const nPhysicMaterial& pa = a;
    const nPhysicMaterial& pb = b;
    EXPECT_EQ(std::vector<float>({pa.mass, pa.dynamic_friction, pa.static_friction, pa.restitution,
                                  pa.damping, pa.stiffness, pa.torsion}),
              std::vector<float>({pb.mass, pb.dynamic_friction, pb.static_friction, pb.restitution,
                                  pb.damping, pb.stiffness, pb.torsion}));
    for (int i = 0; i < nMaterial::kStageCount; ++i) {
        SCOPED_TRACE("stage " + std::to_string(i));
        const nTextureStage* sa = a.GetStage(i);
        const nTextureStage* sb = b.GetStage(i);
        EXPECT_EQ(sa->active, sb->active);
        EXPECT_EQ(sa->channel, sb->channel);
        EXPECT_EQ(sa->texture.Get(), sb->texture.Get());
        EXPECT_STREQ(sa->texture_name.CStr(), sb->texture_name.CStr());
        EXPECT_EQ(sa->uv_source, sb->uv_source);
        EXPECT_EQ(sa->wrap_u, sb->wrap_u);
        EXPECT_EQ(sa->wrap_v, sb->wrap_v);
        EXPECT_EQ(sa->uv_map_index, sb->uv_map_index);
        EXPECT_EQ(sa->op, sb->op);
    }
    ASSERT_EQ(a.GetShaderMap() != nullptr, b.GetShaderMap() != nullptr);
    if (a.GetShaderMap()) {
        EXPECT_TRUE(a.GetShaderMap()->HasSameGraph(*b.GetShaderMap()));
    }
    EXPECT_EQ(a.ComputeChecksum(), b.ComputeChecksum());
}

TEST_F(MaterialDoc, OnlyAnIdGivesTheDefaults) {
    nMaterial material(&engine);
    ASSERT_TRUE(Load(material, "<Material=<Id=\"plain\">>"));
    EXPECT_STREQ(material.GetName().CStr(), "plain");
    nMaterial fresh(&engine);
    fresh.SetName("plain");
    fresh.SetShaderMap(fresh.BuildShaderTreeFromFixedFunction());
    ExpectSameMaterial(material, fresh);
    EXPECT_EQ(material.GetStageCount(), 0);
    ASSERT_NE(material.GetShaderMap(), nullptr);
    // Without stages the graph reads the material's own colours.
    ASSERT_NE(material.GetShaderMap()->GetRoot(kShaderChannelDiffuse), nullptr);
    EXPECT_EQ(material.GetShaderMap()->GetRoot(kShaderChannelDiffuse)->GetKind(),
              kBlockMaterialParam);
    EXPECT_EQ(renderer.Count("UpdateMaterial"), 1);
}

TEST_F(MaterialDoc, WrongRootIsRefusedAndChangesNothing) {
    nMaterial material(&engine);
    material.SetFlags(kMaterialToon);
    nLogCapture log;
    EXPECT_FALSE(Load(material, "<Materials=<Id=\"x\">>"));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "[!] Could not parse material. Root tag id is incorrect (Materials).\n"});
    EXPECT_EQ(material.GetFlags(), kMaterialToon);
    EXPECT_TRUE(material.GetName().IsEmpty());
    EXPECT_FALSE(material.LoadFromTag(&doc, nullptr));

    nPhysicMaterial physic;
    log.Clear();
    EXPECT_FALSE(physic.LoadFromTag(&doc, doc.GetFirstRoot()));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "[!] Could not parse physic material. Root tag id is incorrect (Materials).\n"});
}

TEST_F(MaterialDoc, ScalarKeys) {
    struct Case {
        const char* child;
        float (nMaterial::*get)() const;
        float expected;
    };
    const Case cases[] = {
        {"<Glossiness=100.0>", &nMaterial::GetGlossiness, 16.0f},
        {"<Glossiness=0.0>", &nMaterial::GetGlossiness, 0.01f},
        {"<Glossiness=2.5>", &nMaterial::GetGlossiness, 2.5f},
        {"<Opacity=0.5>", &nMaterial::GetOpacity, 0.5f},
        // Ints count by their number; other kinds leave the default.
        {"<Opacity=0>", &nMaterial::GetOpacity, 0.0f},
        {"<Opacity=\"half\">", &nMaterial::GetOpacity, 1.0f},
        {"<Reflection=0.25>", &nMaterial::GetReflection, 0.25f},
        {"<IOR=1.5>", &nMaterial::GetIndexOfRefraction, 1.5f},
        {"<AlphaThreshold=0.5>", &nMaterial::GetAlphaThreshold, 0.5f},
        {"<MaxSmoothingAngle=45.0>", &nMaterial::GetMaxSmoothingAngle, 45.0f},
        // The later of two wins.
        {"<IOR=2.0><IOR=1.25>", &nMaterial::GetIndexOfRefraction, 1.25f},
    };
    for (const Case& c : cases) {
        nMaterial material(&engine);
        ASSERT_TRUE(Load(material, std::string("<Material=") + c.child + ">"));
        EXPECT_FLOAT_EQ((material.*c.get)(), c.expected) << c.child;
    }
}

TEST_F(MaterialDoc, ColoursAndStrings) {
    nMaterial material(&engine);
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\"><Shader=\"glass\">"
                               "<Diffuse=<X=0.5><Y=0.25><Z=0.125><W=0.5>>"
                               "<Specular=<R=0.1><G=0.2><B=0.3>>"
                               "<Self=<X=1.0><Y=1.0>>>"));
    EXPECT_STREQ(material.GetShader().CStr(), "glass");
    ExpectSameColour(material.GetDiffuse(), nVector(0.5f, 0.25f, 0.125f, 0.5f));
    ExpectSameColour(material.GetSpecular(), nVector(0.1f, 0.2f, 0.3f, 1.0f));
    // Two children are not a colour.
    ExpectSameColour(material.GetSelfIllumination(), nVector(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(MaterialDoc, RenderMaskNamesAndOldSpellings) {
    nMaterial material(&engine);
    material.SetName("m");
    nLogCapture log;
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\"><RenderMask=<RGB><Substractive><Lit>"
                               "<AlphaMap>>>"));
    EXPECT_EQ(material.GetFlags(), 0xA0u);
    EXPECT_TRUE(material.IsTransparent());
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"[*] Unknown tag 'AlphaMap' in material 'm'.\n"});
    EXPECT_EQ(SavedChildren(material, "RenderMask"),
              (std::vector<std::string>{"VertexColor", "Subtractive"}));

    // Every named bit goes out in its own order.
    const std::vector<std::string> all = {"Shadeless",         "Smoothing",
                                          "Additive",          "DoubleSided",
                                          "Wireframe",         "VertexColor",
                                          "SoftBody",          "Subtractive",
                                          "ForceVertexNormal", "NormalMapTangent",
                                          "ParralaxDisp",      "NoZWrite",
                                          "NoZTest",           "NoFog",
                                          "FixedFunction",     "Toon",
                                          "AlphaToFrame",      "AlphaSoftZ"};
    std::string mask = "<Material=<RenderMask=";
    for (auto it = all.rbegin(); it != all.rend(); ++it) mask += "<" + *it + ">";
    nMaterial every(&engine);
    ASSERT_TRUE(Load(every, mask + ">>"));
    EXPECT_EQ(every.GetFlags(), 0x1F75FFu);
    EXPECT_EQ(SavedChildren(every, "RenderMask"), all);

    // The skinned bit and unnamed bits are never written.
    nMaterial skinned(&engine);
    skinned.SetFlags(kMaterialSkinned | 0x200);
    EXPECT_TRUE(SavedChildren(skinned, "RenderMask").empty());
    EXPECT_NE(Save(skinned).find("<RenderMask>"), std::string::npos);
    nMaterial none(&engine);
    EXPECT_EQ(Save(none).find("RenderMask"), std::string::npos);
}

TEST_F(MaterialDoc, UnknownChildrenAreSkippedWithAWarning) {
    nMaterial material(&engine);
    nLogCapture log;
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\"><Colour=1.0><Opacity=0.5>>"));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[*] Unknown tag 'Colour' in <Material>.\n"});
    EXPECT_FLOAT_EQ(material.GetOpacity(), 0.5f);
}

TEST_F(MaterialDoc, BadStageIndicesAreRefused) {
    struct Case {
        const char* index;
        const char* warning;
    };
    const Case cases[] = {
        {"<Index=6>", "[*] Illegal texture stage index 6 in material 'm'.\n"},
        {"<Index=-1>", "[*] Illegal texture stage index -1 in material 'm'.\n"},
        {"<Index=2147483647>", "[*] Illegal texture stage index 2147483647 in material 'm'.\n"},
        {"<Index=\"0\">", "[*] Illegal index tag type in material 'm'.\n"},
        {"<Index=0.0>", "[*] Illegal index tag type in material 'm'.\n"},
        {"", "[*] Illegal index tag type in material 'm'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        nMaterial material(&engine);
        nLogCapture log;
        ASSERT_TRUE(Load(material, std::string("<Material=<Id=\"m\"><TextureStage=") + c.index +
                                       "<Active><Texture=\"opaque\">>>"));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.warning});
        EXPECT_EQ(material.GetStageCount(), 0);
        for (int i = 0; i < nMaterial::kStageCount; ++i) {
            EXPECT_EQ(material.GetStage(i)->channel, 0);
            EXPECT_FALSE(material.GetStage(i)->HasTexture());
        }
    }
}

TEST_F(MaterialDoc, StageFieldsAreRead) {
    nMaterial material(&engine);
    nLogCapture log;
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\">"
                               "<TextureStage=<Index=4><Active><Texture=\"opaque\"><UV=258>"
                               "<NoWrapU><Operator=\"Add\"><Channel=\"Color\">"
                               "<UVSource=\"FrontMap\">>"
                               "<TextureStage=<Index=1><Texture=\"opaque2\"><NoWrapV>"
                               "<Operator=\"Multiply\"><Channel=\"Detail\">>>"));
    EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0];
    EXPECT_EQ(material.GetStageCount(), 2);
    const nTextureStage* four = material.GetStage(4);
    EXPECT_TRUE(four->active);
    EXPECT_EQ(four->channel, kChannelLightmap);
    EXPECT_EQ(four->texture.Get(), Texture("opaque"));
    EXPECT_EQ(four->uv_map_index, 2); // the low 8 bits
    EXPECT_FALSE(four->wrap_u);
    EXPECT_TRUE(four->wrap_v);
    EXPECT_EQ(four->op, kStageOperatorAdd);
    EXPECT_EQ(four->uv_source, kUVSourceFrontMap);
    const nTextureStage* one = material.GetStage(1);
    EXPECT_FALSE(one->active);
    EXPECT_EQ(one->channel, kChannelDecal);
    EXPECT_TRUE(one->wrap_u);
    EXPECT_FALSE(one->wrap_v);
    EXPECT_EQ(one->op, kStageOperatorMultiply);
    EXPECT_EQ(one->uv_source, kUVSourceUVMap);
    EXPECT_EQ(material.GetChannelStage(kChannelLightmap, true), four);
}

TEST_F(MaterialDoc, StageWithoutChannelIsDiffuseAndWrittenWithoutOne) {
    nMaterial material(&engine);
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\"><TextureStage=<Index=0><Active>"
                               "<Texture=\"opaque\">>>"));
    EXPECT_EQ(material.GetStage(0)->channel, kChannelDiffuse);
    EXPECT_EQ(SavedChildren(material, "TextureStage"),
              (std::vector<std::string>{"Index", "Active", "Texture", "UV"}));
    material.GetStage(0)->active = false;
    EXPECT_EQ(SavedChildren(material, "TextureStage"),
              (std::vector<std::string>{"Index", "Texture", "UV"}));
}

TEST_F(MaterialDoc, UnknownStageNamesWarn) {
    nMaterial material(&engine);
    nLogCapture log;
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\"><TextureStage=<Index=3><Channel=\"Bump\">"
                               "<UVSource=\"Sphere\"><UVSource=\"LSNormal\"><UVSource=7>"
                               "<Operator=\"Sub\">>>"));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "[*] Unknown channel for texture stage 3 of material 'm'.\n",
                               "[*] Unknown UV source for texture stage 3 of material 'm'.\n",
                               "[*] Unknown UV source for texture stage 3 of material 'm'.\n"}));
    const nTextureStage* stage = material.GetStage(3);
    EXPECT_EQ(stage->channel, kChannelNone);
    EXPECT_EQ(stage->uv_source, kUVSourceLocalNormal);
    EXPECT_EQ(stage->op, kStageOperatorNone);
    EXPECT_EQ(material.GetStageCount(), 1);
}

TEST_F(MaterialDoc, RepeatedStageIndexKeepsTextureAndWrapsOfTheFirst) {
    nMaterial material(&engine);
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\">"
                               "<TextureStage=<Index=2><Active><Texture=\"opaque\"><NoWrapU>"
                               "<UV=1><Operator=\"Add\"><Channel=\"Normal\">>"
                               "<TextureStage=<Index=2><Channel=\"Specular\">>>"));
    const nTextureStage* stage = material.GetStage(2);
    EXPECT_EQ(stage->channel, kChannelSpecular);
    EXPECT_FALSE(stage->active);
    EXPECT_EQ(stage->texture.Get(), Texture("opaque"));
    EXPECT_FALSE(stage->wrap_u);
    EXPECT_EQ(stage->uv_map_index, 0);
    EXPECT_EQ(stage->op, 0);
    EXPECT_EQ(material.GetStageCount(), 2);
}

TEST_F(MaterialDoc, TexturesOfNormalStagesAreMarked) {
    nMaterial material(&engine);
    ASSERT_TRUE(Load(material, "<Material=<TextureStage=<Index=0><Channel=\"Normal\">"
                               "<Texture=\"opaque_n\">>"
                               "<TextureStage=<Index=1><Texture=\"opaque_d\">>>"));
    EXPECT_EQ(Texture("opaque_n")->GetTextureFlags() & kTextureFlagNormalMap,
              kTextureFlagNormalMap);
    EXPECT_EQ(Texture("opaque_d")->GetTextureFlags() & kTextureFlagNormalMap, 0u);
}

TEST_F(MaterialDoc, MissingTextureDeactivatesTheStageButKeepsItsName) {
    nMaterial material(&engine);
    nLogCapture log;
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\"><TextureStage=<Index=1><Active>"
                               "<Texture=\"missing.tga\"><Channel=\"Specular\">>>"));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "[*] No stage texture in material 'm', 'Specular' stage deactivated.\n"});
    EXPECT_FALSE(material.GetStage(1)->HasTexture());
    EXPECT_FALSE(material.GetStage(1)->active);
    std::unique_ptr<nMetaTag> saved(material.SaveToTag(nullptr));
    ASSERT_NE(saved->GetTag("TextureStage:Texture"), nullptr);
    EXPECT_STREQ(saved->GetTag("TextureStage:Texture")->GetStringCStr(), "missing.tga");
}

TEST_F(MaterialDoc, DiffuseWithAlphaGetsAnOpacityStage) {
    nMaterial material(&engine);
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\"><TextureStage=<Index=0><Channel=\"Normal\">"
                               "<Active><Texture=\"opaque_n\">>"
                               "<TextureStage=<Index=2><Active><Texture=\"alpha\"><UV=2>>>"));
    const nTextureStage* opacity = material.GetStage(1);
    EXPECT_EQ(opacity->channel, kChannelOpacity);
    EXPECT_TRUE(opacity->active);
    EXPECT_EQ(opacity->texture.Get(), Texture("alpha"));
    EXPECT_EQ(opacity->uv_source, kUVSourceUVMap);
    EXPECT_EQ(opacity->uv_map_index, 2);
    material.Setup();
    EXPECT_TRUE(material.IsTransparent());
    EXPECT_EQ(material.GetChannelStage(kChannelOpacity, true), opacity);

    // An opacity stage of any kind, or an opaque texture, adds nothing.
    for (const char* text : {"<Material=<TextureStage=<Index=0><Active><Texture=\"alpha\">>"
                             "<TextureStage=<Index=3><Channel=\"Opacity\">>>",
                             "<Material=<TextureStage=<Index=0><Active><Texture=\"opaque\">>>",
                             "<Material=<TextureStage=<Index=0><Texture=\"alpha\">>>"}) {
        nMaterial other(&engine);
        ASSERT_TRUE(Load(other, text));
        EXPECT_EQ(other.GetStage(1)->channel, 0) << text;
    }
}

TEST_F(MaterialDoc, EmbeddedAlphaWithoutAFreeStageWarns) {
    std::string text = "<Material=<Id=\"m\"><TextureStage=<Index=0><Active><Texture=\"alpha\">>";
    for (int i = 1; i < 6; ++i)
        text += "<TextureStage=<Index=" + std::to_string(i) +
                "><Channel=\"Decal\"><Texture=\"opaque\">>";
    nMaterial material(&engine);
    nLogCapture log;
    ASSERT_TRUE(Load(material, text + ">"));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "[*] No texture stage left to create a new stage.\n",
                  "[*] Diffuse channel texture has embedded alpha but there is no texture stage "
                  "left to enable opacity in material 'm'.\n"}));
}

TEST_F(MaterialDoc, PhysicMaterialTag) {
    nPhysicMaterial defaults;
    std::unique_ptr<nMetaTag> tag(defaults.SaveToTag(nullptr));
    std::string text;
    ASSERT_TRUE(FormatMetaTag(nullptr, tag.get(), 0, text));
    EXPECT_EQ(text, "<PhysicMaterial=\n\t<StaticFriction=0.750000>\n"
                    "\t<DynamicFriction=0.500000>\n\t<Restitution=0.100000>\n>\n");

    nPhysicMaterial changed;
    changed.torsion = 0.25f;
    changed.mass = 3.0f;
    changed.damping = 0.5f;
    changed.stiffness = 2.0f;
    tag.reset(changed.SaveToTag(nullptr));
    nPhysicMaterial read;
    // Unknown children are ignored silently.
    tag->AddChild(nMetaTag::nMetaTagFloat("Elasticity", 9.0f));
    nLogCapture log;
    ASSERT_TRUE(read.LoadFromTag(nullptr, tag.get()));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FLOAT_EQ(read.torsion, 0.25f);
    EXPECT_FLOAT_EQ(read.mass, 3.0f);
    EXPECT_FLOAT_EQ(read.damping, 0.5f);
    EXPECT_FLOAT_EQ(read.stiffness, 2.0f);

    nMaterial material(&engine);
    material.restitution = 0.3f;
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\"><PhysicMaterial=<Torsion=0.25>>>"));
    // The physic values are not reset by the reader.
    EXPECT_FLOAT_EQ(material.restitution, 0.3f);
    EXPECT_FLOAT_EQ(material.torsion, 0.25f);
}

TEST_F(MaterialDoc, WriterOrderAndDefaults) {
    nMaterial material(&engine);
    ASSERT_TRUE(Load(material, "<Material=<Id=\"m\">>"));
    // A document without "AlphaThreshold" is still written with it.
    EXPECT_EQ(SavedChildren(material, nullptr),
              (std::vector<std::string>{"Id", "AlphaThreshold", "PhysicMaterial", "ShaderMap"}));
    std::unique_ptr<nMetaTag> tag(material.SaveToTag(nullptr));
    float threshold = 0.0f;
    ASSERT_TRUE(tag->GetTag("AlphaThreshold")->GetValue().GetFloat(&threshold));
    EXPECT_FLOAT_EQ(threshold, 0.1f);

    material.SetDiffuse(nVector(0.5f, 1.0f, 1.0f, 1.0f));
    material.SetSpecular(nVector(0.5f, 1.0f, 1.0f, 1.0f));
    material.SetSelfIllumination(nVector(0.5f, 0.0f, 0.0f, 1.0f));
    material.SetAmbient(nVector(0.5f, 1.0f, 1.0f, 1.0f));
    material.SetGlossiness(2.0f);
    material.SetOpacity(0.5f);
    material.SetReflection(0.5f);
    material.SetIndexOfRefraction(1.5f);
    material.SetMaxSmoothingAngle(30.0f);
    material.SetFlags(kMaterialWireframe);
    material.SetShader("glass");
    material.AddStage(kChannelNormal, Texture("opaque"), 2, 1);
    EXPECT_EQ(SavedChildren(material, nullptr),
              (std::vector<std::string>{"Id", "Diffuse", "Specular", "Self", "Ambient",
                                        "Glossiness", "Opacity", "Reflection", "IOR",
                                        "AlphaThreshold", "MaxSmoothingAngle", "PhysicMaterial",
                                        "RenderMask", "Shader", "ShaderMap", "TextureStage"}));
    EXPECT_EQ(SavedChildren(material, "Diffuse"), (std::vector<std::string>{"X", "Y", "Z", "W"}));
    EXPECT_EQ(SavedChildren(material, "Specular"), (std::vector<std::string>{"X", "Y", "Z"}));
    EXPECT_EQ(
        SavedChildren(material, "TextureStage"),
        (std::vector<std::string>{"Index", "Active", "Texture", "UV", "Channel", "UVSource"}));
}

TEST_F(MaterialDoc, AlphaOnlyColourChangesSurviveAWrite) {
    nMaterial material(&engine);
    material.SetDiffuse(nVector(1.0f, 1.0f, 1.0f, 0.5f));
    material.SetSpecular(nVector(1.0f, 1.0f, 1.0f, 0.25f));
    EXPECT_EQ(SavedChildren(material, "Diffuse"), (std::vector<std::string>{"X", "Y", "Z", "W"}));
    EXPECT_EQ(SavedChildren(material, "Specular"), (std::vector<std::string>{"X", "Y", "Z", "W"}));
    EXPECT_TRUE(SavedChildren(material, "Ambient").empty());
}

TEST_F(MaterialDoc, BogusStageValuesAreNotWritten) {
    nMaterial material(&engine);
    material.SetName("m");
    nTextureStage* free_stage = material.GetStage(0);
    free_stage->texture = Texture("opaque");
    nTextureStage* odd_source = material.GetStage(1);
    odd_source->texture = Texture("opaque");
    odd_source->channel = kChannelDiffuse;
    odd_source->uv_source = 9;
    nLogCapture log;
    std::unique_ptr<nMetaTag> tag(material.SaveToTag(nullptr));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[*] Bogus channel in texture stage 0 material 'm'.\n",
                                        "[*] Bogus channel in texture stage 1 material 'm'.\n"}));
    // The free stage would read back as the diffuse one.
    const nMetaTag* stage = tag->GetTag("TextureStage");
    ASSERT_NE(stage, nullptr);
    int32_t index = -1;
    stage->GetTag("Index")->GetValue().GetInt(&index);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(stage->GetTag("UVSource"), nullptr);
    EXPECT_EQ(stage->GetNextSibling(), nullptr);
}

TEST_F(MaterialDoc, ShaderMapIsKeptAndReplaced) {
    nMaterial material(&engine);
    ASSERT_TRUE(Load(material,
                     "<Material=<ShaderMap=<Pos=<X=1.0><Y=2.0>><Map=<Entry=<Type=\"Clock\">>>"
                     "<Normal=<Block=<Index=0>>>>"
                     "<ShaderMap=<Pos=<X=3.0><Y=4.0>><Map=<Entry=<Type=\"Viewport\">>>"
                     "<Diffuse=<Block=<Index=0>>>>>"));
    const nShaderMap* map = material.GetShaderMap();
    ASSERT_NE(map, nullptr);
    EXPECT_FLOAT_EQ(map->GetPosition().x, 3.0f);
    EXPECT_FLOAT_EQ(map->GetPosition().y, 4.0f);
    EXPECT_TRUE(map->HasRoot(1));
    EXPECT_FALSE(map->HasRoot(0));
    std::unique_ptr<nMetaTag> saved(material.SaveToTag(nullptr));
    std::string text;
    ASSERT_TRUE(FormatMetaTag(nullptr, saved->GetTag("ShaderMap"), 0, text));
    EXPECT_EQ(text,
              "<ShaderMap=\n\t<Pos=\n\t\t<X=3.000000>\n\t\t<Y=4.000000>\n\t>\n\t<Map=\n\t\t<Entry="
              "\n\t\t\t<Type=\"Viewport\">\n\t\t\t<Pos=\n\t\t\t\t<X=0.000000>\n\t\t\t\t<Y=0.000000>"
              "\n\t\t\t>\n\t\t\t<Param>\n\t\t>\n\t>\n\t<Diffuse=\n\t\t<Block=\n\t\t\t<Index=0>"
              "\n\t\t>\n\t>\n>\n");

    // A map that fails to parse stays as an empty map.
    nShaderMap empty;
    nLogCapture log;
    EXPECT_FALSE(empty.Parse(&engine, &doc, saved->GetTag("PhysicMaterial")));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "[!] Could not parse shader map. Root tag id is incorrect (PhysicMaterial).\n"});
    EXPECT_TRUE(empty.IsEmpty());
    std::unique_ptr<nMetaTag> empty_tag(empty.Serialize(nullptr));
    EXPECT_EQ(empty_tag->GetChildCount(), 2);
    EXPECT_NE(empty_tag->GetTag("Pos"), nullptr);
    EXPECT_NE(empty_tag->GetTag("Map"), nullptr);
}

// A material touching every key, with a shader graph whose Color block feeds
// two channels.
nMetaTag* RichMaterialTag() {
    const std::string text =
        "<NML=1.0>\n<Material=<Id=\"rich\"><Shader=\"glass\">"
        "<Diffuse=<X=0.5><Y=0.25><Z=0.125><W=0.75>><Specular=<X=0.1><Y=0.2><Z=0.3>>"
        "<Self=<X=0.4><Y=0.5><Z=0.6>><Ambient=<X=0.7><Y=0.8><Z=0.9>>"
        "<Glossiness=3.5><Opacity=0.5><Reflection=0.25><IOR=1.33><AlphaThreshold=0.2>"
        "<MaxSmoothingAngle=60.0>"
        "<PhysicMaterial=<Mass=2.0><StaticFriction=0.6><DynamicFriction=0.4>"
        "<Restitution=0.3><Damping=0.9><Stiffness=0.8><Torsion=0.25>>"
        "<RenderMask=<Smoothing><DoubleSided><NoFog><Toon><AlphaSoftZ>>"
        "<ShaderMap=<Pos=<X=10.0><Y=20.0>><Map=<Entry=<Type=\"Color\">"
        "<Param=<Color=<X=0.5><Y=0.25><Z=1.0><W=1.0>>>><Entry=<Type=\"Swizzle\">"
        "<Param=<Swizzle=\"wnnn\">>>><Diffuse=<Block=<Index=0>>>"
        "<Opacity=<Block=<Index=1><Input=<Block=<Index=0>>>>>>"
        "<TextureStage=<Index=0><Active><Texture=\"opaque_d\"><UV=1><Operator=\"Multiply\">>"
        "<TextureStage=<Index=1><Active><Texture=\"opaque_n\"><UV=0><NoWrapU><NoWrapV>"
        "<Channel=\"Normal\"><UVSource=\"LSNormal\">>"
        "<TextureStage=<Index=3><Texture=\"missing_s\"><UV=2><Operator=\"Add\">"
        "<Channel=\"Specular\"><UVSource=\"FrontMap\">>"
        "<TextureStage=<Index=5><Active><Texture=\"opaque_o\"><Channel=\"Opacity\">>>";
    nMetaFile document;
    if (!ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document)) return nullptr;
    nMetaTag* tag = document.GetFirstRoot();
    document.RemoveRoot(tag);
    return tag;
}

TEST_F(MaterialDoc, LoadSaveLoadGivesEqualMaterialsInBothEncodings) {
    std::unique_ptr<nMetaTag> source(RichMaterialTag());
    ASSERT_NE(source, nullptr);
    for (int32_t encoding : {nMetaFile::kEncodingUU, nMetaFile::kEncodingY}) {
        SCOPED_TRACE(encoding);
        nMaterial first(&engine);
        {
            nLogCapture log;
            ASSERT_TRUE(first.LoadFromTag(&doc, source.get()));
        }
        nMetaFile written;
        written.SetBinaryEncoding(encoding);
        written.AddRoot(first.SaveToTag(&written));
        std::string text;
        ASSERT_TRUE(FormatMetaFile(&written, text));

        nMetaFile reread;
        ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &reread));
        nMaterial second(&engine);
        {
            nLogCapture log;
            ASSERT_TRUE(second.LoadFromTag(&reread, reread.GetFirstRoot()));
        }
        ExpectSameMaterial(first, second);
        EXPECT_EQ(Save(first), Save(second));
        EXPECT_EQ(second.GetFlags(), kMaterialSmoothing | kMaterialDoubleSided | kMaterialNoFog |
                                         kMaterialToon | kMaterialAlphaSoftZ);
        EXPECT_TRUE(second.IsTransparent());
        EXPECT_EQ(second.GetStage(3)->texture_name, nString("missing_s"));
        const nShaderMap* map = second.GetShaderMap();
        ASSERT_NE(map, nullptr);
        EXPECT_FLOAT_EQ(map->GetPosition().y, 20.0f);
        ASSERT_NE(map->GetRoot(kShaderChannelOpacity), nullptr);
        EXPECT_EQ(map->GetRoot(kShaderChannelOpacity)->GetInput(0),
                  map->GetRoot(kShaderChannelDiffuse));
    }
}

using MaterialCacheDoc = cachetest::CacheFixture;

TEST_F(MaterialCacheDoc, TexturesComeFromTheEngineCache) {
    Put("leaf.tga", cachetest::Tga(2, 2, 10, 20, 30, 128));
    Put("bark.tga", cachetest::Tga(2, 2));
    const std::string text = "<NML=1.0>\n<Material=<Id=\"m\">"
                             "<TextureStage=<Index=0><Active><Texture=\"leaf.tga\">>"
                             "<TextureStage=<Index=1><Active><Channel=\"Normal\">"
                             "<Texture=\"bark.tga\">>>";
    nMetaFile doc;
    ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &doc));
    nMaterial material(&engine);
    ASSERT_TRUE(material.LoadFromTag(&doc, doc.GetFirstRoot()));

    nTexture* leaf = FindByName(cache.GetTextureList(0), "leaf.tga");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(material.GetStage(0)->texture.Get(), leaf);
    EXPECT_EQ(leaf->GetRefCount(), 3); // the cache, the diffuse and the opacity stage
    EXPECT_EQ(material.GetStage(2)->channel, kChannelOpacity);
    EXPECT_EQ(material.GetStage(2)->texture.Get(), leaf);
    const nTexture* bark = material.GetStage(1)->texture.Get();
    ASSERT_NE(bark, nullptr);
    EXPECT_EQ(bark->GetTextureFlags() & kTextureFlagNormalMap, kTextureFlagNormalMap);

    std::unique_ptr<nMetaTag> saved(material.SaveToTag(&doc));
    EXPECT_STREQ(saved->GetTag("TextureStage:Texture")->GetStringCStr(), "leaf.tga");
}

// The cache sets textures up as it loads them, and an uploading renderer drops
// their pixels then; the material read afterwards must still see the alpha.
TEST_F(MaterialCacheDoc, EmbeddedAlphaSurvivesTheUploadThatDropsThePixels) {
    renderer.drop_pixels_on_setup = true;
    Put("glass.tga", cachetest::Tga(2, 2, 10, 20, 30, 40));
    Put("wall.tga", cachetest::Tga(2, 2));
    for (const auto& [file, opacity] : {std::pair{"glass.tga", true}, {"wall.tga", false}}) {
        const std::string text =
            std::string("<NML=1.0>\n<Material=<Id=\"m\"><TextureStage=<Index=0>"
                        "<Active><Texture=\"") +
            file + "\">>>";
        nMetaFile doc;
        ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &doc));
        nMaterial material(&engine);
        ASSERT_TRUE(material.LoadFromTag(&doc, doc.GetFirstRoot()));
        const nTexture* texture = material.GetStage(0)->texture.Get();
        ASSERT_NE(texture, nullptr) << file;
        EXPECT_FALSE(texture->HasPixels()) << file;
        EXPECT_EQ(material.GetStage(1)->channel == kChannelOpacity, opacity) << file;
    }
}

} // namespace
