// A renderer for tests: the null renderer that also writes down, in order,
// every call the engine makes of it.
#pragma once

#include "engine/renderer.h"
#include "engine/texture.h"

#include <algorithm>
#include <string>
#include <vector>

class nRecordingRenderer : public nNull_Renderer {
public:
    struct Line {
        nVector a;
        nVector b;
        nVector colour;
    };
    // One Write; colour (-1, -1, -1, -1) when none was passed.
    struct Text {
        std::string text;
        float x;
        float y;
        float size;
        bool keep_aspect;
        int alignment;
        nVector colour;
    };

    explicit nRecordingRenderer(nVantor* engine, bool register_renderer = true)
        : nNull_Renderer(engine, register_renderer) {}

    // Calls in order, by operation name.
    std::vector<std::string> calls;
    // The lines of DrawLine with the colour they were drawn in.
    std::vector<Line> lines;
    // Render-queue size seen by each RenderQueue call.
    std::vector<uint32_t> queue_sizes;
    // The texts of Write, in order.
    std::vector<Text> texts;
    // One DrawTriangle; colour (-1, -1, -1, -1) when none was passed.
    struct Triangle {
        nVector corners[3];
        nVector colour;
        int flags;
    };
    std::vector<Triangle> triangles;
    // One UpdateTexture with a copy of the pixels it was given.
    struct Update {
        const nTexture* texture;
        std::vector<uint8_t> pixels;
        int width, height, x, y;
    };
    std::vector<Update> updates;

    int Count(const std::string& name) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), name));
    }
    void Clear() {
        calls.clear();
        lines.clear();
        queue_sizes.clear();
        texts.clear();
        triangles.clear();
        updates.clear();
    }

    void BeginDraw() override { calls.push_back("BeginDraw"); }
    void EndDraw() override { calls.push_back("EndDraw"); }
    void ShowFrame() override { calls.push_back("ShowFrame"); }
    void RenderQueue() override {
        calls.push_back("RenderQueue");
        queue_sizes.push_back(GetRenderQueue().GetCount());
    }
    bool Open(int width, int height, int bpp, int mode) override {
        calls.push_back("Open");
        return nNull_Renderer::Open(width, height, bpp, mode);
    }
    void Close() override {
        calls.push_back("Close");
        nNull_Renderer::Close();
    }
    void ClearFrame(float, float, float, float, bool) override { calls.push_back("ClearFrame"); }
    void DrawLine(const nVector& a, const nVector& b, const nVector* colour) override {
        calls.push_back("DrawLine");
        lines.push_back({a, b, colour ? *colour : nVector(-1.0f, -1.0f, -1.0f, -1.0f)});
    }
    void DrawTriangle(const nVector& a, const nVector& b, const nVector& c, const nVector* colour,
                      const nVector2*, nTexture*, int flags) override {
        calls.push_back("DrawTriangle");
        triangles.push_back(
            {{a, b, c}, colour ? *colour : nVector(-1.0f, -1.0f, -1.0f, -1.0f), flags});
    }
    void Write(nRasterFont*, const char* text, float x, float y, float size, bool keep_aspect,
               int alignment, const nVector* colour) override {
        calls.push_back("Write");
        texts.push_back({text ? text : "", x, y, size, keep_aspect, alignment,
                         colour ? *colour : nVector(-1.0f, -1.0f, -1.0f, -1.0f)});
    }
    bool geometry_setup_result = true;
    bool SetupGeometry(nGeometry*) override {
        return Record("SetupGeometry", geometry_setup_result);
    }
    void FreeGeometry(nGeometry*) override { calls.push_back("FreeGeometry"); }
    // Drops a texture's pixels at set-up the way an uploading renderer does
    // when it cleans resources and the texture does not ask to keep them.
    bool drop_pixels_on_setup = false;
    bool SetupTexture(nTexture* texture) override {
        if (drop_pixels_on_setup && GetCleanResourcesOnSetup() &&
            !(texture->GetTextureFlags() & nTexture::kKeepPixels))
            texture->SetSizeOnly(texture->GetWidth(), texture->GetHeight());
        return Record("SetupTexture", true);
    }
    bool SetTextureContent(nTexture*, const char*) override {
        return Record("SetTextureContent", false);
    }
    void FreeTexture(nTexture*) override { calls.push_back("FreeTexture"); }
    void UpdateTexture(nTexture* texture, const void* rgba8, int width, int height, int x,
                       int y) override {
        calls.push_back("UpdateTexture");
        const auto* bytes = static_cast<const uint8_t*>(rgba8);
        std::vector<uint8_t> pixels;
        if (bytes && width > 0 && height > 0)
            pixels.assign(bytes, bytes + size_t(width) * size_t(height) * 4);
        updates.push_back({texture, pixels, width, height, x, y});
    }
    bool SetupMaterial(nMaterial*) override { return Record("SetupMaterial", true); }
    void UpdateMaterial(nMaterial*) override { calls.push_back("UpdateMaterial"); }
    void FreeMaterial(nMaterial*) override { calls.push_back("FreeMaterial"); }
    bool SetupLight(nLight*) override { return Record("SetupLight", true); }
    void FreeLight(nLight*) override { calls.push_back("FreeLight"); }
    void SetViewMatrix(const nMatrix4& m) override {
        calls.push_back("SetViewMatrix");
        view_matrix = m;
    }
    void SetProjectionMatrix(const nMatrix4& m) override {
        calls.push_back("SetProjectionMatrix");
        projection_matrix = m;
    }
    void SetModelMatrix(const nMatrix4&) override { calls.push_back("SetModelMatrix"); }
    void SetViewport(int x, int y, int width, int height) override {
        calls.push_back("SetViewport");
        viewport[0] = x;
        viewport[1] = y;
        viewport[2] = width;
        viewport[3] = height;
    }

    nMatrix4 view_matrix;
    // The last SetViewport: x, y, width, height.
    int viewport[4] = {};
    nMatrix4 projection_matrix;

private:
    bool Record(const char* name, bool result) {
        calls.push_back(name);
        return result;
    }
};
