// Shared pieces of the material tests: a renderer that also notes what the
// stages hold when a material is freed, and a fixture with an engine and named test textures.
#pragma once

#include "engine/material.h"
#include "engine/vantor.h"
#include "recording_renderer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

class nMaterialRecordingRenderer : public nRecordingRenderer {
public:
    explicit nMaterialRecordingRenderer(nVantor* engine) : nRecordingRenderer(engine) {}
    void FreeMaterial(nMaterial* material) override {
        calls.push_back("FreeMaterial");
        // What the stages still hold when the renderer lets go.
        const nTextureStage* stage = material->GetStage(0);
        refs_at_free = stage && stage->texture ? stage->texture->GetRefCount() : -1;
    }
    int refs_at_free = -1;
};

// Textures by name for the material reader: "opaque..." are fully opaque,
// "alpha..." have translucent pixels, "missing..." cannot be loaded.
class MaterialFixture : public ::testing::Test {
protected:
    void SetUp() override {
        s_current = this;
        SetMaterialTextureLoader(&Load);
        SetRenderDebugChannel(-1);
    }
    void TearDown() override {
        SetMaterialTextureLoader(nullptr);
        SetRenderDebugChannel(-1);
        textures.clear();
        s_current = nullptr;
    }

    nTexture* Texture(const std::string& name) {
        auto found = textures.find(name);
        if (found != textures.end()) return found->second.Get();
        if (name.rfind("missing", 0) == 0) return nullptr;
        auto* texture = new nTexture(&engine);
        texture->SetName(nString(name.c_str()));
        texture->Alloc(2, 2, RGBA8);
        if (name.rfind("alpha", 0) != 0) texture->Fill(1.0f, 1.0f, 1.0f, 1.0f);
        textures[name] = texture;
        return texture;
    }

    nVantor engine;
    nMaterialRecordingRenderer renderer{&engine};
    std::map<std::string, nSharedPtr<nTexture>> textures;

private:
    static nTexture* Load(nVantor*, const char* name) { return s_current->Texture(name); }
    static inline MaterialFixture* s_current = nullptr;
};
