// Small scenes for the raytracer: a camera at (0, 0, -10) looking along +z,
// quads and cubes with materials of their own, and lights, on a real engine
// and script machine. Pictures are read back per pixel as bytes.
#pragma once

#include "../engine/geometry_test_mesh.h"
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/vantor.h"
#include "foundation/system.h"
#include "picture/picture.h"
#include "raytracer/raytracer.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "script/scriptvm.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace rttest {

using Rgba = std::array<int, 4>;

inline Rgba PixelAt(const nPicture& picture, uint32_t x, uint32_t y) {
    uint32_t packed = 0;
    std::memcpy(&packed, picture.GetPixelAddress(x, y), 4);
    return {int(packed & 0xFF), int((packed >> 8) & 0xFF), int((packed >> 16) & 0xFF),
            int(packed >> 24)};
}

// Within one step per channel: what float rounding may move.
inline ::testing::AssertionResult Near(const Rgba& actual, const Rgba& expected) {
    for (int c = 0; c < 4; ++c)
        if (std::abs(actual[c] - expected[c]) > 1)
            return ::testing::AssertionFailure()
                   << "got (" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", "
                   << actual[3] << "), expected (" << expected[0] << ", " << expected[1] << ", "
                   << expected[2] << ", " << expected[3] << ")";
    return ::testing::AssertionSuccess();
}

class RaytracerScene : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vm.Open());
        scene = std::make_unique<nScene>(&engine, &vm);
        scene->SetScriptGlobals(nullptr);
        camera = scene->AddCamera("camera");
        camera->GetItemPart()->SetPosition({0.0f, 0.0f, -10.0f});
        scene->SetCurrentCamera(camera->GetItemPart());
        scene->SetAmbientColour({0.1f, 0.1f, 0.1f, 1.0f});
        scene->SetAmbientIntensity(1.0f);
        scene->SetBackgroundColour({0.2f, 0.4f, 0.6f, 0.5f});
        SeedRand(77);
    }
    void TearDown() override {
        raytracer.reset();
        scene.reset();
        held.clear();
        vm.Close();
    }

    // A material of the engine with a diffuse colour; the geometries share it.
    nMaterial* Material(const nVector& diffuse) {
        auto* m = new nMaterial(&engine);
        materials.emplace_back(m);
        m->SetDiffuse(diffuse);
        m->SetSpecular({0.0f, 0.0f, 0.0f, 1.0f});
        return m;
    }
    // A square of side 2 x half in the z = 0 plane of its object, facing -z
    // (the camera), with per-corner normals and one UV set.
    nGeometry* Quad(float half, nMaterial* material) {
        auto* g = new nGeometry(&engine);
        held.emplace_back(g);
        BuildTestMesh(*g, {{-half, -half, 0}, {-half, half, 0}, {half, half, 0}, {half, -half, 0}},
                      {{{0, 1, 2, 3}}});
        g->AllocateMaterials(1, false);
        g->SetMaterial(0, material);
        g->AllocateVertexNormals();
        g->AllocateUVSet(0);
        g->SetUVSetCount(1);
        const float uv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
        for (int k = 0; k < 4; ++k) {
            g->GetVertexNormals()[k] = {0.0f, 0.0f, -1.0f};
            g->GetUVSet(0)[2 * k] = uv[2 * k];
            g->GetUVSet(0)[2 * k + 1] = uv[2 * k + 1];
        }
        return g;
    }
    nGeometry* Cube(nMaterial* material) {
        auto* g = new nGeometry(&engine);
        held.emplace_back(g);
        BuildTestCube(*g);
        g->AllocateMaterials(1, false);
        g->SetMaterial(0, material);
        return g;
    }
    nMObject* Object(const char* name, nGeometry* geometry, const nVector& at,
                     const nVector& rotation = {0.0f, 0.0f, 0.0f},
                     const nVector& scale = {1.0f, 1.0f, 1.0f}) {
        nMObject* object = scene->AddObject(name, geometry);
        object->GetItemPart()->SetPosition(at);
        object->GetItemPart()->SetRotation(rotation);
        object->GetItemPart()->SetScale(scale);
        return object;
    }
    nMLight* Light(const char* name, const nVector& at, const nVector& colour, bool shadows) {
        nMLight* light = scene->AddLight(name, kLightPoint, 0.0f);
        light->GetLight()->SetPosition(at);
        light->GetLight()->SetDiffuse(colour);
        light->GetLight()->SetShadow(shadows ? kShadowMap : kShadowNone);
        return light;
    }

    // A raytracer over the scene as it is now, with antialiasing off unless
    // asked for.
    nRaytracer& Tracer(bool antialias = false) {
        raytracer = std::make_unique<nRaytracer>(&engine);
        nRaytracerSettings settings = raytracer->GetSettings();
        settings.Antialias = antialias;
        raytracer->SetSettings(settings);
        raytracer->SetScene(scene.get());
        return *raytracer;
    }
    bool Render(nPicture* picture, int32_t width = 64, int32_t height = 48) {
        return raytracer->Trace(picture, width, height);
    }

    nLogCapture log;
    nVantor engine;
    nSquirrelVM vm{&engine};
    std::unique_ptr<nScene> scene;
    nMCamera* camera = nullptr;
    std::unique_ptr<nRaytracer> raytracer;
    std::vector<nSharedPtr<nGeometry>> held;
    std::vector<nSharedPtr<nMaterial>> materials;
};

} // namespace rttest
