// A renderer open on the shader path for material-program tests, with the
// dither pattern and the G-buffer's first map of its own (the library and
// the render maps are not needed to compile material programs).
#pragma once

#include "engine/material.h"
#include "engine/shadermap.h"
#include "engine/vantor.h"
#include "gl3_renderer.h"
#include "gl_fixture.h"

#include <cstring>
#include <memory>
#include <vector>

// Removes the Opacity root and deletes what only it reached.
inline void DropOpacity(nShaderMap* map) {
    nList<nShaderBlock*> before;
    nList<nShaderBlock*> after;
    for (int32_t channel = 0; channel < kShaderChannelCount; ++channel)
        nShaderMap::CollectBlocks(before, map->GetRoot(channel));
    map->SetRoot(kShaderChannelOpacity, nullptr);
    for (int32_t channel = 0; channel < kShaderChannelCount; ++channel)
        nShaderMap::CollectBlocks(after, map->GetRoot(channel));
    for (auto* node = before.GetHead(); node; node = node->next) {
        bool kept = false;
        for (auto* other = after.GetHead(); other && !kept; other = other->next)
            kept = other->item == node->item;
        if (!kept) delete node->item;
    }
}

// An engine texture of one colour, its GL texture as render data.
class SolidTexture {
public:
    SolidTexture(nVantor* engine, gltest::Pixel colour) : texture(new nTexture(engine)) {
        glGenTextures(1, &data.name);
        glBindTexture(GL_TEXTURE_2D, data.name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        const gltest::Pixel texels[4] = {colour, colour, colour, colour};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        glBindTexture(GL_TEXTURE_2D, 0);
        texture->SetRenderData(&data);
    }
    ~SolidTexture() {
        texture->SetRenderData(nullptr);
        glDeleteTextures(1, &data.name);
    }
    SolidTexture(const SolidTexture&) = delete;
    SolidTexture& operator=(const SolidTexture&) = delete;

    nSharedPtr<nTexture> texture;
    nGL3Renderer::GL_TextureData data;
};

class nProgramTestRenderer : public nGL3Renderer {
public:
    using nGL3Renderer::nGL3Renderer;
    nTexture* GetAlphaTestDither() const override { return dither; }
    nTexture* GetProgramRenderMap(const char* name) const override {
        return std::strcmp(name, "attr0_map") == 0 ? attr0 : nullptr;
    }
    nTexture* dither = nullptr;
    nTexture* attr0 = nullptr;
};

class MaterialProgramTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(window.ok()) << platform::LastError();
        ASSERT_TRUE(renderer.OpenOnWindow(window.window(), gltest::kSize, gltest::kSize, false));
        renderer.dither = dither.Get();
        renderer.attr0 = attr0.Get();
    }
    void TearDown() override {
        materials.clear();
        renderer.Close();
    }

    // A material drawing the graph (null: converted from its stages).
    nMaterial* Make(nShaderMap* map, uint32_t flags = 0, const char* name = "m") {
        materials.push_back(std::make_unique<nMaterial>(&engine));
        nMaterial* material = materials.back().get();
        material->SetName(name);
        material->SetFlags(flags);
        if (map) material->SetShaderMap(map);
        return material;
    }
    static nShaderMap* Graph(nShaderBlock* diffuse, nShaderBlock* opacity = nullptr) {
        auto* map = new nShaderMap();
        map->SetRoot(kShaderChannelDiffuse, diffuse);
        map->SetRoot(kShaderChannelOpacity, opacity);
        return map;
    }
    static nGL3Renderer::GL_MaterialData* Data(const nMaterial* material) {
        return dynamic_cast<nGL3Renderer::GL_MaterialData*>(material->GetRenderData());
    }
    // The map of a pass kind.
    static GL3_RenderMap* Map(const nMaterial* material, int32_t pass) {
        nGL3Renderer::GL_MaterialData* data = Data(material);
        if (!data) return nullptr;
        switch (pass) {
        case kPassForward: return data->forward_map;
        case kPassNormalDepth: return data->normal_depth_map;
        case kPassAttributes: return data->attribute_map;
        case kPassShadow: return data->shadow_map;
        default: return nullptr;
        }
    }
    int32_t Location(const GL3_RenderMap* map, const char* name) const {
        return renderer.GL().glGetUniformLocationARB(map->program->GetProgram(), name);
    }

    static constexpr int32_t kPasses[4] = {kPassForward, kPassNormalDepth, kPassShadow,
                                           kPassAttributes};

    gltest::GLWindow window;
    nVantor engine;
    nProgramTestRenderer renderer{&engine, false};
    nSharedPtr<nTexture> dither{new nTexture(&engine)};
    nSharedPtr<nTexture> attr0{new nTexture(&engine, nTexture::kKindRenderMap)};
    std::vector<std::unique_ptr<nMaterial>> materials;
};
