// Textures: set-up through the renderer, release with the core listeners,
// video streams, and the renderer's output texture.
#include "../support/log_capture.h"
#include "engine/audiostream.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "recording_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class nTextureListener : public nCoreListener {
public:
    explicit nTextureListener(nRecordingRenderer* r) : renderer(r) {}
    void OnCoreEvent(int event, const nCoreEventRecord* record) override {
        renderer->calls.push_back("event " + std::to_string(event));
        word = record->texture;
    }
    nRecordingRenderer* renderer;
    uintptr_t word = 0;
};

TEST(Texture, DefaultsAndFlags) {
    nVantor engine;
    nTexture texture(&engine, nTexture::kKindRenderMap, 2);
    EXPECT_EQ(texture.GetKind(), nTexture::kKindRenderMap);
    EXPECT_EQ(texture.GetPixelKind(), 2);
    EXPECT_EQ(texture.GetTextureFlags(), 0u);
    EXPECT_EQ(texture.GetStreamInterface(), nullptr);
    EXPECT_EQ(texture.GetRenderData(), nullptr);
    texture.SetTextureFlags(nTexture::kKeepPixels);
    texture.SetDirectUpload(true);
    EXPECT_EQ(texture.GetTextureFlags(), nTexture::kKeepPixels | nTexture::kDirectUpload);
    texture.SetDirectUpload(false);
    EXPECT_EQ(texture.GetTextureFlags(), nTexture::kKeepPixels);
}

TEST(Texture, SetupAndReleaseGoThroughTheRenderer) {
    nVantor engine;
    nRecordingRenderer renderer(&engine);
    nTextureListener listener(&renderer);
    engine.AddCoreListener(&listener);
    auto* texture = new nTexture(&engine);
    EXPECT_TRUE(texture->Setup());
    texture->FreeRendererData();
    const uintptr_t address = reinterpret_cast<uintptr_t>(texture);
    delete texture;
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"SetupTexture", "FreeTexture", "event 5",
                                                        "FreeTexture", "event 6"}));
    EXPECT_EQ(listener.word, address);
}

TEST(Texture, StreamThatCannotOpenKeepsItsInterfaceButNotTheStream) {
    nVantor engine;
    nTexture texture(&engine);
    nLogCapture log;
    EXPECT_FALSE(texture.OpenStream("intro.mpg"));
    EXPECT_TRUE(log.Has("Open texture stream interface: 'intro.mpg'\n"));
    EXPECT_TRUE(log.Has("[!] Failed to open content stream.\n"));
    nTextureStreamInterface* stream_interface = texture.GetStreamInterface();
    ASSERT_NE(stream_interface, nullptr);
    EXPECT_EQ(stream_interface->GetTexture(), &texture);
    // Nothing half-opened is left for the frames to step into.
    EXPECT_EQ(stream_interface->GetStream(), nullptr);
    texture.SetStreamState(nTextureStreamInterface::StreamPaused);
    EXPECT_EQ(stream_interface->GetState(), nTextureStreamInterface::StreamPaused);
    texture.UpdateStream(400);

    // Opening again replaces the interface: the new one starts playing, with
    // no stream, whatever the old one was set to. (Its address says nothing:
    // the allocator may hand back the freed one's.)
    EXPECT_FALSE(texture.OpenStream(nullptr));
    stream_interface = texture.GetStreamInterface();
    ASSERT_NE(stream_interface, nullptr);
    EXPECT_EQ(stream_interface->GetTexture(), &texture);
    EXPECT_EQ(stream_interface->GetStream(), nullptr);
    EXPECT_EQ(stream_interface->GetState(), nTextureStreamInterface::StreamPlaying);
    texture.CloseStream();
    EXPECT_EQ(texture.GetStreamInterface(), nullptr);
    texture.UpdateStream(400);
}

TEST(Texture, OutputTextureGivesTheOutputSize) {
    nVantor engine;
    nRenderer* renderer = engine.GetRenderer();
    renderer->Open(640, 480, 32, 0);
    nTexture target(&engine, nTexture::kKindRenderMap);
    target.SetSizeOnly(256, 128);
    renderer->SetOutputTexture(&target);
    float size[2] = {0, 0};
    renderer->GetOutputSize(size);
    EXPECT_FLOAT_EQ(size[0], 256.0f);
    EXPECT_FLOAT_EQ(size[1], 128.0f);
    renderer->SetOutputTexture(nullptr);
    renderer->GetOutputSize(size);
    EXPECT_FLOAT_EQ(size[0], 640.0f);
}

} // namespace
