// Materials: defaults, stage validation and allocation, the channel table,
// transparency and the life cycle towards the renderer.
#include "../support/log_capture.h"
#include "engine/material.h"
#include "engine/shadermap.h"
#include "material_test_support.h"

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

namespace {

void ExpectColour(const nVector& c, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c.x, r);
    EXPECT_FLOAT_EQ(c.y, g);
    EXPECT_FLOAT_EQ(c.z, b);
    EXPECT_FLOAT_EQ(c.w, a);
}

using MaterialCore = MaterialFixture;

TEST_F(MaterialCore, NewMaterialHasTheDefaults) {
    nMaterial material(&engine);
    ExpectColour(material.GetDiffuse(), 1, 1, 1, 1);
    ExpectColour(material.GetSpecular(), 1, 1, 1, 1);
    ExpectColour(material.GetAmbient(), 1, 1, 1, 1);
    ExpectColour(material.GetSelfIllumination(), 0, 0, 0, 1);
    EXPECT_FLOAT_EQ(material.GetGlossiness(), 0.4f);
    EXPECT_FLOAT_EQ(material.GetOpacity(), 1.0f);
    EXPECT_FLOAT_EQ(material.GetReflection(), 0.0f);
    EXPECT_FLOAT_EQ(material.GetIndexOfRefraction(), 1.0f);
    EXPECT_FLOAT_EQ(material.GetAlphaThreshold(), 0.1f);
    EXPECT_FLOAT_EQ(material.GetMaxSmoothingAngle(), 0.0f);
    EXPECT_EQ(material.GetFlags(), 0u);
    EXPECT_FALSE(material.IsTransparent());
    EXPECT_EQ(material.GetShaderMap(), nullptr);
    EXPECT_EQ(material.GetRenderData(), nullptr);
    EXPECT_FLOAT_EQ(material.mass, 1.0f);
    EXPECT_FLOAT_EQ(material.dynamic_friction, 0.5f);
    EXPECT_FLOAT_EQ(material.static_friction, 0.75f);
    EXPECT_FLOAT_EQ(material.restitution, 0.1f);
    EXPECT_FLOAT_EQ(material.damping, 0.99f);
    EXPECT_FLOAT_EQ(material.stiffness, 1.0f);
    EXPECT_FLOAT_EQ(material.torsion, 1.0f);
    for (int i = 0; i < nMaterial::kStageCount; ++i) {
        const nTextureStage* stage = material.GetStage(i);
        ASSERT_NE(stage, nullptr);
        EXPECT_FALSE(stage->active);
        EXPECT_EQ(stage->channel, 0);
        EXPECT_FALSE(stage->HasTexture());
        EXPECT_EQ(stage->uv_source, 1);
        EXPECT_TRUE(stage->wrap_u && stage->wrap_v);
        EXPECT_EQ(stage->uv_map_index, 0);
        EXPECT_EQ(stage->op, 0);
    }
    EXPECT_EQ(material.GetStage(-1), nullptr);
    EXPECT_EQ(material.GetStage(6), nullptr);
}

namespace {

// A renderer record that says when it goes.
class TrackedRenderData : public nRenderData {
public:
    explicit TrackedRenderData(bool* deleted) : m_deleted(deleted) {}
    ~TrackedRenderData() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

} // namespace

TEST_F(MaterialCore, ResetKeepsNameShaderPhysicsAndRendererData) {
    bool record_deleted = false;
    auto material_owner = std::make_unique<nMaterial>(&engine);
    nMaterial& material = *material_owner;
    material.SetName("rock");
    material.SetShader("bump");
    material.torsion = 0.25f;
    auto* record = new TrackedRenderData(&record_deleted);
    material.SetRenderData(record);
    material.SetFlags(kMaterialAdditive);
    material.SetGlossiness(3.0f);
    material.SetShaderMap(new nShaderMap());
    material.AddStage(kChannelDiffuse, Texture("opaque"), 1, 0);
    material.Update();
    ASSERT_TRUE(material.IsTransparent());

    material.Reset();
    EXPECT_STREQ(material.GetName().CStr(), "rock");
    EXPECT_STREQ(material.GetShader().CStr(), "bump");
    EXPECT_FLOAT_EQ(material.torsion, 0.25f);
    EXPECT_EQ(material.GetRenderData(), record);
    EXPECT_EQ(material.GetFlags(), 0u);
    EXPECT_FALSE(material.IsTransparent());
    EXPECT_FLOAT_EQ(material.GetGlossiness(), 0.4f);
    EXPECT_EQ(material.GetShaderMap(), nullptr);
    EXPECT_EQ(material.GetStage(0)->channel, 0);
    EXPECT_FALSE(material.GetStage(0)->HasTexture());
    EXPECT_EQ(material.GetChannelStage(kChannelDiffuse, false), nullptr);
    EXPECT_EQ(textures["opaque"]->GetRefCount(), 1);
    // The renderer (the null one here) left its record: it goes with the
    // material.
    EXPECT_FALSE(record_deleted);
    material_owner.reset();
    EXPECT_TRUE(record_deleted);
}

TEST(MaterialChannelNames, DisplayNames) {
    const std::vector<std::string> names = {"None",     "Diffuse",    "Decal",
                                            "Opacity",  "Specular",   "Glossiness",
                                            "Normal",   "Reflection", "Self-Illum (Emissive)",
                                            "Lightmap", "Blend RGB"};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(GetTextureStageChannelName(i), names[i]) << i;
    EXPECT_STREQ(GetTextureStageChannelName(11), "Invalid");
    EXPECT_STREQ(GetTextureStageChannelName(-1), "Invalid");
}

struct ValidationCase {
    const char* what;
    int32_t uv_source;
    uint8_t uv_map_index;
    bool textured;
    bool active_after;
    const char* warning; // null: none
};

TEST_F(MaterialCore, ValidationDeactivatesUnusableUVMapStages) {
    const ValidationCase cases[] = {
        {"usable", 1, 2, true, true, nullptr},
        {"index 3 with texture", 1, 3, true, false,
         "[*] Invalid UVmap index in material 'm', 'Normal' stage deactivated.\n"},
        {"index 255 without texture", 1, 255, false, false,
         "[*] Invalid UVmap index in material 'm', 'Normal' stage deactivated.\n"},
        {"no texture", 1, 0, false, false,
         "[*] No stage texture in material 'm', 'Normal' stage deactivated.\n"},
        {"local normal without texture", 2, 0, false, true, nullptr},
        {"front map with bad index", 3, 7, false, true, nullptr},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.what);
        nMaterial material(&engine);
        material.SetName("m");
        nTextureStage* stage = material.GetStage(2);
        stage->active = true;
        stage->channel = kChannelNormal;
        stage->uv_source = c.uv_source;
        stage->uv_map_index = c.uv_map_index;
        if (c.textured) stage->texture = Texture("opaque");
        nLogCapture log;
        material.ValidateStages();
        EXPECT_EQ(stage->active, c.active_after);
        if (c.warning) {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{c.warning});
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
        // Inactive or not, the stage is in the table.
        EXPECT_EQ(material.GetChannelStage(kChannelNormal, false), stage);
    }
}

TEST_F(MaterialCore, ChannelTablePointsAtTheFirstStageOfEachChannel) {
    nMaterial material(&engine);
    material.GetStage(0)->channel = kChannelNormal;
    material.GetStage(3)->channel = kChannelDiffuse;
    material.GetStage(4)->channel = kChannelDiffuse;
    material.GetStage(4)->active = true;
    material.GetStage(4)->texture = Texture("opaque");
    material.ValidateStages();
    EXPECT_EQ(material.GetChannelStage(kChannelDiffuse, false), material.GetStage(3));
    // The lower stage is inactive, so nothing is usable for diffuse.
    EXPECT_EQ(material.GetChannelStage(kChannelDiffuse, true), nullptr);
    EXPECT_EQ(material.GetChannelStage(kChannelNone, false), material.GetStage(1));
    EXPECT_EQ(material.GetChannelStage(kChannelOpacity, false), nullptr);
    EXPECT_EQ(material.GetChannelStage(11, false), nullptr);
    EXPECT_EQ(material.GetChannelStage(-1, false), nullptr);
}

TEST_F(MaterialCore, AddStageReusesOnlyAnActiveTexturedStage) {
    nMaterial material(&engine);
    nTextureStage* first = material.AddStage(kChannelSpecular, Texture("opaque"), 2, 1);
    ASSERT_EQ(first, material.GetStage(0));
    EXPECT_TRUE(first->active);
    EXPECT_EQ(first->uv_source, 2);
    EXPECT_EQ(first->uv_map_index, 1);
    // The table is stale until validation: the same channel takes a new stage.
    EXPECT_EQ(material.AddStage(kChannelSpecular, Texture("opaque"), 1, 0), material.GetStage(1));
    material.ValidateStages();
    EXPECT_EQ(material.AddStage(kChannelSpecular, Texture("alpha"), 1, 0), first);
    EXPECT_EQ(first->texture.Get(), Texture("opaque"));

    first->active = false;
    nTextureStage* next = material.AddStage(kChannelSpecular, Texture("alpha"), 1, 0);
    EXPECT_EQ(next, material.GetStage(2));
    EXPECT_EQ(first->channel, kChannelSpecular);
}

TEST_F(MaterialCore, AddStageRefusesFullMaterialsAndBadChannels) {
    nMaterial material(&engine);
    material.SetName("m");
    for (int i = 0; i < nMaterial::kStageCount; ++i)
        ASSERT_NE(material.AddStage(kChannelDecal, nullptr, 1, 0), nullptr);
    nLogCapture log;
    EXPECT_EQ(material.AddStage(kChannelNormal, Texture("opaque"), 1, 0), nullptr);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"[*] No texture stage left to create a new stage.\n"});

    nMaterial fresh(&engine);
    fresh.SetName("m");
    for (int32_t channel : {0, 11, -1, 1 << 30}) {
        log.Clear();
        EXPECT_EQ(fresh.AddStage(channel, Texture("opaque"), 1, 0), nullptr) << channel;
        EXPECT_EQ(log.Lines(),
                  std::vector<std::string>{"[*] Invalid texture stage channel " +
                                           std::to_string(channel) + " in material 'm'.\n"});
    }
    EXPECT_EQ(fresh.GetStage(0)->channel, 0);
}

TEST_F(MaterialCore, TransparencyFollowsBlendFlagsAndOpacityStage) {
    nMaterial material(&engine);
    material.Update();
    EXPECT_FALSE(material.IsTransparent());
    for (uint32_t flag : {kMaterialAdditive, kMaterialSubtractive}) {
        material.SetFlags(flag);
        material.Update();
        EXPECT_TRUE(material.IsTransparent()) << flag;
    }
    material.SetFlags(kMaterialDoubleSided | kMaterialSkinned);
    material.Update();
    EXPECT_FALSE(material.IsTransparent());

    // A stage added since the last validation counts at once.
    nTextureStage* opacity = material.AddStage(kChannelOpacity, Texture("opaque"), 1, 0);
    material.Update();
    EXPECT_TRUE(material.IsTransparent());
    // Transparency is decided on the stages as they stand before the
    // validation of the same call: a stage that validation switches off
    // still counts in that call, and no longer in the next.
    opacity->uv_map_index = 3;
    {
        nLogCapture log;
        material.Update();
        EXPECT_TRUE(log.Has("[*] Invalid UVmap index in material '', 'Opacity' stage deactivated.\n"));
    }
    EXPECT_TRUE(material.IsTransparent());
    EXPECT_FALSE(opacity->active);
    material.Update();
    EXPECT_FALSE(material.IsTransparent());
}

TEST_F(MaterialCore, SetupAndUpdateGoThroughTheRenderer) {
    {
        nMaterial material(&engine);
        material.Setup();
        material.Update();
        EXPECT_EQ(renderer.calls,
                  (std::vector<std::string>{"SetupMaterial", "UpdateMaterial", "UpdateMaterial"}));
        renderer.Clear();
    }
    EXPECT_EQ(renderer.calls, std::vector<std::string>{"FreeMaterial"});
}

TEST_F(MaterialCore, DestructionReleasesTheRendererBeforeTheTextures) {
    nTexture* texture = Texture("opaque");
    {
        auto* material = new nMaterial(&engine);
        nSharedPtr<nMaterial> holder(material);
        material->AddStage(kChannelDiffuse, texture, 1, 0);
        material->SetShaderMap(new nShaderMap());
        EXPECT_EQ(texture->GetRefCount(), 2);
    }
    EXPECT_EQ(renderer.refs_at_free, 2);
    EXPECT_EQ(texture->GetRefCount(), 1);
}

TEST_F(MaterialCore, DebugChannelShowsThatChannelAsDiffuse) {
    SetRenderDebugChannel(kChannelNormal);
    nMaterial with(&engine);
    with.SetShader("bump");
    with.SetDiffuse(nVector(0.2f, 0.3f, 0.4f, 1.0f));
    with.AddStage(kChannelDiffuse, Texture("opaque"), 1, 0);
    nTextureStage* normal = with.AddStage(kChannelNormal, Texture("alpha"), 2, 1);
    normal->wrap_u = false;
    with.Setup();
    const nTextureStage* shown = with.GetStage(0);
    EXPECT_TRUE(shown->active);
    EXPECT_EQ(shown->channel, kChannelDiffuse);
    EXPECT_EQ(shown->texture.Get(), Texture("alpha"));
    EXPECT_EQ(shown->uv_source, 2);
    EXPECT_EQ(shown->uv_map_index, 1);
    EXPECT_FALSE(shown->wrap_u);
    EXPECT_FALSE(with.GetStage(1)->active);
    EXPECT_EQ(with.GetChannelStage(kChannelDiffuse, true), shown);
    ExpectColour(with.GetDiffuse(), 1, 1, 1, 1);
    ExpectColour(with.GetSpecular(), 0, 0, 0, 1);
    EXPECT_TRUE(with.GetShader().IsEmpty());
    EXPECT_EQ(Texture("opaque")->GetRefCount(), 1);

    nMaterial without(&engine);
    without.SetShader("bump");
    without.AddStage(kChannelDiffuse, Texture("opaque"), 1, 0);
    without.Setup();
    EXPECT_EQ(without.GetStage(0)->texture.Get(), Texture("opaque"));
    EXPECT_TRUE(without.GetStage(0)->active);
    EXPECT_STREQ(without.GetShader().CStr(), "bump");
    ExpectColour(without.GetSpecular(), 1, 1, 1, 1);
}

TEST_F(MaterialCore, StageAssignMovesTheTextureReference) {
    nTexture* a = Texture("opaque");
    nTexture* b = Texture("alpha");
    nTextureStage source;
    source.active = true;
    source.channel = kChannelDecal;
    source.texture = a;
    source.uv_source = 3;
    source.uv_matrix.m[12] = 5.0f;
    source.wrap_v = false;
    source.uv_map_index = 2;
    source.op = kStageOperatorAdd;
    nTextureStage target;
    target.texture = b;
    target.Assign(source);
    EXPECT_EQ(target.texture.Get(), a);
    EXPECT_EQ(a->GetRefCount(), 3);
    EXPECT_EQ(b->GetRefCount(), 1);
    target.Assign(source);
    EXPECT_EQ(a->GetRefCount(), 3);
    EXPECT_TRUE(target.active);
    EXPECT_EQ(target.channel, kChannelDecal);
    EXPECT_EQ(target.uv_source, 3);
    EXPECT_FLOAT_EQ(target.uv_matrix.m[12], 5.0f);
    EXPECT_TRUE(target.wrap_u);
    EXPECT_FALSE(target.wrap_v);
    EXPECT_EQ(target.uv_map_index, 2);
    EXPECT_EQ(target.op, kStageOperatorAdd);
    target.Reset();
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_FALSE(target.active);
}

TEST_F(MaterialCore, ChecksumIgnoresAddressesButNotLooks) {
    nMaterial a(&engine);
    nMaterial b(&engine);
    for (nMaterial* m : {&a, &b}) {
        m->SetName("stone");
        m->AddStage(kChannelDiffuse, Texture("opaque"), 1, 0);
        m->Setup();
    }
    nRenderData record;
    a.SetRenderData(&record);
    a.SetShaderMap(new nShaderMap());
    EXPECT_EQ(a.ComputeChecksum(), b.ComputeChecksum());
    a.SetRenderData(nullptr);

    b.SetDiffuse(nVector(0.5f, 1.0f, 1.0f, 1.0f));
    EXPECT_NE(a.ComputeChecksum(), b.ComputeChecksum());
    b.SetDiffuse(a.GetDiffuse());
    b.GetStage(0)->uv_map_index = 1;
    EXPECT_NE(a.ComputeChecksum(), b.ComputeChecksum());
}

} // namespace
