#include "gl3_renderer.h"

nGL3Renderer::GL_GeometryData::~GL_GeometryData() {}

bool nGL3Renderer::SetupGeometry(nGeometry*) { return false; }
void nGL3Renderer::FreeGeometry(nGeometry*) {}
void nGL3Renderer::UpdateGeometry(nGeometry*, int, int) {}
bool nGL3Renderer::SetupTexture(nTexture*) { return false; }
void nGL3Renderer::FreeTexture(nTexture*) {}
void nGL3Renderer::UpdateTexture(nTexture*, const void*, int, int, int, int) {}
bool nGL3Renderer::UploadTexture(GL_TextureData*, nTexture*, bool) { return false; }
void* nGL3Renderer::BeginBufferUpload(uint32_t*, size_t) { return nullptr; }
void nGL3Renderer::EndBufferUpload() {}
