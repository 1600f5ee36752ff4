// A floor, a box floating above it and a camera looking down on both, with
// lights of every kind and a provider handing them to the renderer: the
// scene the shadow and lighting tests draw. The renderer must be open on
// the shader path and be the engine's renderer (the materials set
// themselves up through it).
#pragma once

#include "../engine/geometry_test_mesh.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/propertyrequest.h"
#include "engine/vantor.h"
#include "foundation/shared.h"
#include "gl3_renderer.h"
#include "material_fixture.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"

#include <cmath>
#include <memory>
#include <vector>

namespace gltest {

// A world matrix at position whose z axis (the way cameras and lights look)
// runs along direction, with the same handedness as the identity.
inline nMatrix4 LookAlong(const nVector& position, const nVector& direction) {
    const nVector z = direction.Scale(1.0f / std::sqrt(direction.Dot(direction)));
    const nVector hint = std::fabs(z.z) < 0.9f ? nVector(0, 0, 1) : nVector(0, 1, 0);
    nVector x = hint.Cross(z);
    x = x.Scale(1.0f / std::sqrt(x.Dot(x)));
    const nVector y = z.Cross(x);
    nMatrix4 world;
    world.SetRow(0, x, false);
    world.SetRow(1, y, false);
    world.SetRow(2, z, false);
    world.SetRow(3, position, true);
    for (int r = 0; r < 3; ++r) world.m[r + 12] = 0.0f;
    return world;
}

// Lights and ambient for the renderer, all lights in one answer.
struct LightProvider {
    std::vector<nLight*> lights;
    float ambient[3] = {0.2f, 0.2f, 0.2f};

    static bool Answer(int kind, nPropertyRequest* request) {
        auto* self = static_cast<LightProvider*>(request->user_data);
        if (kind == kPropertyAmbient) {
            for (int i = 0; i < 3; ++i) request->ambient[i] = self->ambient[i];
        } else if (kind == kPropertyLightsInVolume) {
            uint32_t n = 0;
            for (nLight* light : self->lights)
                if (n < nPropertyRequest::kMaxLights) request->lights[n++] = light;
            request->light_count = n;
            request->cursor = nullptr;
        } else {
            return false;
        }
        request->answered = true;
        return true;
    }
};

class ShadowScene {
public:
    // Where things are: a 40 x 40 floor in the y = 0 plane around the
    // origin, the box's centre and half-size, the camera above the origin
    // looking straight down.
    nVector box_position{3.0f, 5.0f, 0.0f};
    float box_half_size = 1.0f;
    float camera_height = 20.0f;

    ShadowScene(nVantor* engine, nGL3Renderer* renderer)
        : camera(engine), floor(engine), box(engine), m_engine(engine), m_renderer(renderer) {}
    ~ShadowScene() {
        for (auto& light : m_lights) m_renderer->FreeLight(light.get());
        m_renderer->SetPropertyRequestCallback(nullptr, nullptr);
        m_renderer->ResetRenderQueue();
        if (m_renderer->GetViewItem() == &camera) m_renderer->SetViewItem(nullptr);
        for (auto& g : m_geometries) m_renderer->FreeGeometry(g.Get());
    }

    // Builds and places everything, queues the two objects and makes the
    // camera the view item; false when a geometry cannot be set up.
    bool Build() {
        // The meshes stay for their bounds after the upload.
        m_renderer->SetCleanResourcesOnSetup(false);
        nGeometry* floor_geometry = Mesh(
            {{-20, 0, -20}, {-20, 0, 20}, {20, 0, 20}, {20, 0, -20}}, {{{0, 1, 2, 3}}});
        nSharedPtr<nGeometry> cube(new nGeometry(m_engine));
        BuildTestCube(*cube);
        nGeometry* box_geometry = Finish(cube);
        if (!floor_geometry || !box_geometry) return false;
        floor.SetGeometry(floor_geometry, false);
        box.SetGeometry(box_geometry, false);
        box.SetPosition(box_position);
        box.SetScale(nVector(box_half_size, box_half_size, box_half_size));
        floor.Update();
        box.Update();
        camera.SetNear(1.0f);
        camera.SetMatrix(LookAlong(nVector(0, camera_height, 0), nVector(0, -1, 0)), false, true);
        camera.Update();
        m_renderer->QueueRenderable(&floor);
        m_renderer->QueueRenderable(&box);
        m_renderer->SetViewItem(&camera);
        m_renderer->ApplyView();
        m_renderer->SetPropertyRequestCallback(&LightProvider::Answer, &provider);
        return true;
    }

    // A light of the type looking along direction from position, shadowed
    // by maps, set up with the renderer (whose control word chooses its
    // shader) but not handed to the provider.
    nLight* MakeLight(int type, const nVector& position, const nVector& direction) {
        m_lights.push_back(std::make_unique<nLight>(m_engine));
        nLight* light = m_lights.back().get();
        light->SetType(type);
        light->SetShadow(kShadowMap);
        light->SetMatrix(LookAlong(position, direction), false, true);
        light->SetNear(0.5f);
        light->SetRange(type == kLightParallel ? 0.0f : 60.0f);
        light->SetVolumeRange(60.0f);
        light->SetConeAngle(0.9f);
        light->SetEdgeAngle(0.1f);
        light->Update();
        m_renderer->SetupLight(light);
        return light;
    }
    // The light as the provider's only one.
    void Light(nLight* light) {
        provider.lights.clear();
        if (light) provider.lights.push_back(light);
    }

    // The window pixel (GL's lower-left origin) the floor point under
    // (x, z) shows at.
    bool FloorPixel(float x, float z, int* px, int* py) {
        nVector screen;
        if (!camera.ProjectPoint(nVector(x, 0, z), &screen, true)) return false;
        *px = static_cast<int>(screen.x * kSize);
        *py = static_cast<int>((1.0f - screen.y) * kSize);
        return true;
    }

    nCamera camera;
    nObject floor;
    nObject box;
    LightProvider provider;

private:
    nGeometry* Mesh(const std::vector<nVector>& vertices, const std::vector<nTestPolygon>& polygons) {
        nSharedPtr<nGeometry> g(new nGeometry(m_engine));
        BuildTestMesh(*g, vertices, polygons);
        return Finish(g);
    }
    // One white double-sided material; the programs have no alpha test.
    nGeometry* Finish(const nSharedPtr<nGeometry>& g) {
        g->AllocateMaterials(1, true);
        g->AllocateVertexNormals();
        nMaterial* m = g->GetMaterials()[0].Get();
        m->SetName("shadowed");
        m->SetFlags(kMaterialDoubleSided);
        m->SetDiffuse(nVector(1, 1, 1, 1));
        g->ComputeVertexNormal(true);
        nMinMax bounds;
        bounds.min = bounds.max = g->GetVertices()[0];
        for (uint32_t i = 1; i < g->GetVertexCount(); ++i) {
            bounds.min = bounds.min.Min(g->GetVertices()[i]);
            bounds.max = bounds.max.Max(g->GetVertices()[i]);
        }
        g->SetBounds(bounds);
        m->SetShaderMap(m->BuildShaderTreeFromFixedFunction());
        DropOpacity(m->GetShaderMap());
        m->Setup();
        if (!m_renderer->SetupGeometry(g.Get())) return nullptr;
        m_geometries.push_back(g);
        return g.Get();
    }

    nVantor* m_engine;
    nGL3Renderer* m_renderer;
    std::vector<nSharedPtr<nGeometry>> m_geometries;
    std::vector<std::unique_ptr<nLight>> m_lights;
};

} // namespace gltest
