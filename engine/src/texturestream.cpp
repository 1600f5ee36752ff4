// The video output of a texture's stream: frames are written into the
// texture's own pixels and uploaded through the renderer when presented.
#include "engine/audiostream.h"
#include "engine/renderer.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"

#include <utility>

namespace {

bool HasRgbaPixels(const nTexture& texture) {
    return texture.HasPixels() && texture.GetFormat().bits_per_pixel == 32 &&
           !texture.GetFormat().is_float;
}

} // namespace

nTextureStreamInterface::~nTextureStreamInterface() { SetStream(nullptr); }

void nTextureStreamInterface::SetStream(kMX_Stream* stream) {
    if (m_stream == stream) return;
    if (m_stream) {
        m_stream->StreamClose();
        delete m_stream;
    }
    m_stream = stream;
    m_frame_ready = false;
    m_pass_frames = 0;
}

uint8_t* nTextureStreamInterface::FramePixels() const {
    // A failed allocation leaves the texture with other pixels, or none:
    // a frame is written only into a picture of its own size.
    if (m_width <= 0 || m_height <= 0 || !HasRgbaPixels(*m_texture) ||
        m_texture->GetWidth() != static_cast<uint32_t>(m_width) ||
        m_texture->GetHeight() != static_cast<uint32_t>(m_height))
        return nullptr;
    return m_texture->GetPixels();
}

bool nTextureStreamInterface::SetFormat(const kMX_VideoFormat& format) {
    if (format.type == m_format_type && format.width == m_width && format.height == m_height)
        return true;
    m_format_type = format.type;
    m_width = format.width;
    m_height = format.height;
    m_texture->FreeRendererData();
    *g_log << "TextureStreamInterface::SetFormat(" << m_width << ", " << m_height << ").\n";
    m_texture->SetTextureFlags(m_texture->GetTextureFlags() | nTexture::kKeepPixels);
    if (m_width <= 0 || m_height <= 0 ||
        !m_texture->Alloc(static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height), RGBA8))
        return false;
    return m_texture->Setup();
}

bool nTextureStreamInterface::WriteFrame(const kMX_VideoFrame* frame) {
    uint8_t* pixels = FramePixels();
    const size_t count = size_t(m_width > 0 ? m_width : 0) * size_t(m_height > 0 ? m_height : 0);
    if (pixels && m_format_type == kFormatPlanar) {
        if (frame && frame->planes[0] && frame->planes[1] && frame->planes[2] &&
            frame->plane_size >= count) {
            for (size_t i = 0; i < count; ++i) {
                pixels[4 * i] = frame->planes[0][i];
                pixels[4 * i + 1] = frame->planes[1][i];
                pixels[4 * i + 2] = frame->planes[2][i];
            }
        }
    } else if (pixels && m_format_type == kFormatSwappedRgba) {
        // The decoder has put the frame in the pixels already; only its red
        // and blue are where ours hold blue and red.
        for (size_t i = 0; i < count; ++i) std::swap(pixels[4 * i], pixels[4 * i + 2]);
    }
    m_frame_ready = true;
    return true;
}

bool nTextureStreamInterface::PresentFrame() {
    if (m_frame_ready) ++m_pass_frames;
    m_frame_ready = false;
    nVantor* engine = m_texture->GetEngine();
    nRenderer* renderer = engine ? engine->GetRenderer() : nullptr;
    if (renderer && HasRgbaPixels(*m_texture))
        renderer->UpdateTexture(m_texture, m_texture->GetPixels(),
                                static_cast<int>(m_texture->GetWidth()),
                                static_cast<int>(m_texture->GetHeight()), 0, 0);
    return true;
}
