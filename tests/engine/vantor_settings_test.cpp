// Render settings: configuration keys to renderer bits and back.
#include "../support/log_capture.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/nml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class RenderSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { SetRenderDebugChannel(-1); }
    void TearDown() override { SetRenderDebugChannel(-1); }

    void Add(nMetaTag* tag) { settings.AddRoot(tag); }
    nRenderer* Renderer() { return engine.GetRenderer(); }

    nVantor engine;
    nMetaFile settings;
};

TEST_F(RenderSettingsTest, KeysSetAndClearTheirBits) {
    Add(nMetaTag::nMetaTagBool("EnableDebug", true));
    Add(nMetaTag::nMetaTagBool("TextureForceSquare", true));
    Add(nMetaTag::nMetaTagInt("UseFloatTarget", 3));       // non-zero int: true
    Add(nMetaTag::nMetaTagFloat("Antialiasing", 0.0f));    // zero float: false
    Add(nMetaTag::nMetaTagString("DisableShader", "yes")); // not a bool: false
    Add(nMetaTag::nMetaTagBool("Bloom", true));
    Add(nMetaTag::nMetaTagBool("LowResolutionFx", true));
    Add(nMetaTag::nMetaTagBool("Bloom", false)); // the first of a name wins
    Add(nMetaTag::nMetaTagInt("DebugChannel", 4));
    Renderer()->SetSystemWord(kSystemAntialiasing | kSystemDisableShader);
    Renderer()->SetControlWord(kControlMotionBlur);

    EXPECT_TRUE(engine.ApplyRenderSettings(nullptr, &settings));
    EXPECT_EQ(Renderer()->GetSystemWord(),
              kSystemEnableDebug | kSystemTextureForceSquare | kSystemUseFloatTarget);
    EXPECT_EQ(Renderer()->GetControlWord(), kControlBloom | kControlLowResolutionFx);
    EXPECT_EQ(GetRenderDebugChannel(), 4);
}

TEST_F(RenderSettingsTest, EmptyDocumentKeepsTheBitsWithoutKeys) {
    Renderer()->SetSystemWord(0xFFFFFFFFu);
    Renderer()->SetControlWord(0xFFFFFFFFu);
    SetRenderDebugChannel(2);
    EXPECT_TRUE(engine.ApplyRenderSettings(nullptr, &settings));
    EXPECT_EQ(Renderer()->GetSystemWord(), 0xFFFFF840u); // 0x40 and the unnamed high bits
    EXPECT_EQ(Renderer()->GetControlWord(), 0xFFFFFC04u);
    EXPECT_EQ(GetRenderDebugChannel(), -1);
}

TEST_F(RenderSettingsTest, UnreadablePathChangesNothing) {
    nLogCapture log;
    Renderer()->SetSystemWord(kSystemEnableDebug);
    SetRenderDebugChannel(3);
    EXPECT_FALSE(engine.ApplyRenderSettings("/nonexistent/folder/engine.cfg", nullptr));
    EXPECT_FALSE(engine.ApplyRenderSettings(nullptr, nullptr));
    EXPECT_EQ(Renderer()->GetSystemWord(), kSystemEnableDebug);
    EXPECT_EQ(GetRenderDebugChannel(), 3);
}

TEST_F(RenderSettingsTest, SaveWritesTheKeysInOrder) {
    Renderer()->SetSystemWord(kSystemEnableDebug | kSystemOptimizeVideoRam | kSystemAntialiasing);
    Renderer()->SetControlWord(kControlShadowMapping);
    nMetaFile out;
    EXPECT_TRUE(engine.SaveRenderSettings(nullptr, &out));
    std::string names;
    for (nMetaTag* tag = out.GetFirstRoot(); tag; tag = tag->GetNextSibling())
        names += std::string(tag->GetName().CStr()) + (tag->GetBool() ? "+ " : "- ");
    EXPECT_EQ(names, "UseFloatTarget- Antialiasing+ DisableShader- TextureForceSquare- "
                     "TextureForceTrueColor- TextureNoCompression- TextureNoDownscale- Bloom- "
                     "Exposure- MotionBlur- ShadowMapping+ LinearShadow- DepthOfField- "
                     "AmbientOcclusion- FramebufferAsTexture- LowResolutionFx- ");

    SetRenderDebugChannel(5);
    nMetaFile with_channel;
    EXPECT_TRUE(engine.SaveRenderSettings(nullptr, &with_channel));
    EXPECT_EQ(with_channel.GetInt("DebugChannel", -1), 5);
}

TEST_F(RenderSettingsTest, SavedFileReadsBack) {
    char path[] = "/tmp/ov_render_settings_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    Renderer()->SetSystemWord(kSystemTextureNoCompression);
    Renderer()->SetControlWord(kControlExposure | kControlDepthOfField);
    SetRenderDebugChannel(7);
    EXPECT_TRUE(engine.SaveRenderSettings(path, nullptr));

    Renderer()->SetSystemWord(0);
    Renderer()->SetControlWord(0);
    SetRenderDebugChannel(-1);
    EXPECT_TRUE(engine.ApplyRenderSettings(path, nullptr));
    EXPECT_EQ(Renderer()->GetSystemWord(), kSystemTextureNoCompression);
    EXPECT_EQ(Renderer()->GetControlWord(), kControlExposure | kControlDepthOfField);
    EXPECT_EQ(GetRenderDebugChannel(), 7);
    std::remove(path);
}

} // namespace
