#include "engine/texture.h"

#include "engine/audiostream.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/log.h"

#include <cstdint>
#include <new>

nTexture::nTexture(nVantor* engine, int32_t kind, int32_t pixel_kind)
    : m_pixel_kind(pixel_kind), m_kind(kind), m_engine(engine) {}

nTexture::~nTexture() {
    nCoreEventRecord record;
    record.texture = reinterpret_cast<uintptr_t>(this);
    if (m_engine) {
        m_engine->NotifyCoreListeners(kCoreEventFreeBegin, &record);
        // The renderer does not hold its output texture: it draws to the
        // window again rather than into a texture that is gone.
        nRenderer* renderer = m_engine->GetRenderer();
        if (renderer && renderer->GetOutputTexture() == this) renderer->SetOutputTexture(nullptr);
        FreeRendererData();
        m_engine->NotifyCoreListeners(kCoreEventFreeEnd, &record);
    }
    CloseStream();
}

bool nTexture::HasEmbeddedAlpha() const {
    return HasPixels() ? HasTranslucentPixels() : m_content_alpha;
}

bool nTexture::Setup() {
    if (!m_engine) return false;
    m_engine->GetEventInterface()->OnSetupStep("Texture Setup");
    nRenderer* renderer = m_engine->GetRenderer();
    return renderer && renderer->SetupTexture(this);
}

void nTexture::FreeRendererData() {
    nRenderer* renderer = m_engine ? m_engine->GetRenderer() : nullptr;
    if (renderer) renderer->FreeTexture(this);
}

void nTexture::SetDirectUpload(bool direct) {
    if (direct)
        m_texture_flags |= kDirectUpload;
    else
        m_texture_flags &= ~kDirectUpload;
}

bool nTexture::OpenStream(const char* path) {
    CloseStream();
    m_stream = new (std::nothrow) nTextureStreamInterface(this);
    if (!m_stream) {
        *g_log << "[!] "
               << "Failed to allocate texture stream interface.\n";
        return false;
    }
    kMX_Stream* stream = new (std::nothrow) kMX_Stream(m_stream, nullptr);
    m_stream->SetStream(stream);
    *g_log << "Open texture stream interface: '" << (path ? path : "") << "'\n";
    if (!stream || !stream->Open(path, false)) {
        // The interface stays, so scripts may still pause it; a stream that
        // did not open is not kept for the frames to step into.
        m_stream->SetStream(nullptr);
        *g_log << "[!] "
               << "Failed to open content stream.\n";
        return false;
    }
    return true;
}

void nTexture::UpdateStream(int32_t delta) {
    if (!m_stream || m_stream->GetState() == nTextureStreamInterface::StreamPaused) return;
    kMX_Stream* stream = m_stream->GetStream();
    if (!stream) return;
    if (stream->GetState() != kMX_Stream::kStateFinished) {
        stream->DecodeStep(delta);
        return;
    }
    // Without a decoder a pass only parses the file through and shows
    // nothing: playing it again every other frame would repeat that work
    // for no picture.
    if (!m_stream->PassShowedFrames()) return;
    m_stream->StartPass();
    stream->Rewind();
}

void nTexture::SetStreamState(int state) {
    if (m_stream) m_stream->SetState(state);
}

void nTexture::CloseStream() {
    delete m_stream;
    m_stream = nullptr;
}
