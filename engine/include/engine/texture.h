// Textures: pictures the renderer uploads, possibly fed frame by frame by a
// media stream (video textures).
#pragma once

#include "engine/renderdata.h"
#include "picture/picture.h"

#include <cstdint>

class nVantor;
class nTextureStreamInterface;

class nTexture : public nPicture {
public:
    // Texture flags.
    static constexpr uint32_t kKeepPixels = 1;   // keep the pixels after upload
    static constexpr uint32_t kDirectUpload = 2; // upload the texture's own pixels
    // Kinds.
    static constexpr int32_t kKindTexture = 0;
    static constexpr int32_t kKindRenderMap = 1;

    nTexture(nVantor* engine, int32_t kind = kKindTexture, int32_t pixel_kind = 0);
    // Tells the core listeners, releases the renderer data and the stream.
    ~nTexture() override;
    nTexture(const nTexture&) = delete;
    nTexture& operator=(const nTexture&) = delete;

    // Uploads through the current renderer; false without one.
    bool Setup();
    void FreeRendererData();
    void SetDirectUpload(bool direct);

    // Makes this a video texture fed by the media file at path.
    bool OpenStream(const char* path);
    // Advances the video stream by delta clock units; a finished stream
    // starts again.
    void UpdateStream(int32_t delta);
    // nTextureStreamInterface::StreamPlaying or StreamPaused.
    void SetStreamState(int state);
    void CloseStream();

    // Whether the texture's content has alpha below full. Once a set-up has
    // dropped the pixels, the answer is the one taken when the content was
    // last loaded, so materials read after the upload still see it.
    bool HasEmbeddedAlpha() const;
    void RememberContentAlpha() { m_content_alpha = HasTranslucentPixels(); }

    uint32_t GetTextureFlags() const { return m_texture_flags; }
    void SetTextureFlags(uint32_t flags) { m_texture_flags = flags; }
    int32_t GetPixelKind() const { return m_pixel_kind; }
    void SetPixelKind(int32_t kind) { m_pixel_kind = kind; }
    int32_t GetKind() const { return m_kind; }
    nVantor* GetEngine() const { return m_engine; }
    nTextureStreamInterface* GetStreamInterface() const { return m_stream; }
    // Owned by the renderer, which deletes it in FreeTexture.
    nRenderData* GetRenderData() const { return m_render_data; }
    void SetRenderData(nRenderData* data) { m_render_data = data; }

private:
    uint32_t m_texture_flags = 0;
    bool m_content_alpha = false;
    int32_t m_pixel_kind;
    int32_t m_kind;
    nVantor* m_engine;
    nTextureStreamInterface* m_stream = nullptr;
    nRenderData* m_render_data = nullptr;
};
