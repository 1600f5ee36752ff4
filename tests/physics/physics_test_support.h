// Shared set-up of the physics tests: an engine with its own resource cache,
// a captured log, a set-up Bullet world and owners with a settable matrix.
#pragma once

#include "bulletitem.h"
#include "bulletworld.h"
#include "engine/geometry.h"
#include "engine/resourcecache.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace phystest {

class LogLines {
public:
    LogLines() {
        m_log.SetSink(&Capture, &lines);
        m_previous = g_log;
        SetLog(&m_log);
    }
    ~LogLines() { SetLog(m_previous); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    bool Has(const std::string& part) const {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> lines;

private:
    static void Capture(void* context, const char* line) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(line);
    }
    nLog m_log;
    nLog* m_previous = nullptr;
};

struct TestOwner final : nPhysicOwner {
    nMatrix4 matrix;
    nMatrix4 GetPhysicOwnerMatrix() const override { return matrix; }
};

class WorldFixture : public ::testing::Test {
protected:
    WorldFixture() {
        engine.SetResourceCache(&cache);
        EXPECT_TRUE(world.Setup());
    }
    ~WorldFixture() override {
        items.clear();
        world.Teardown();
        cache.Clear();
        engine.SetResourceCache(nullptr);
    }

    // A new item of the world at position with one shape of kind and size.
    nBulletPhysicItem* MakeItem(int32_t mode, const nVector& position, int32_t kind,
                                const nVector& dimensions, float mass = 1.0f) {
        auto owner = std::make_unique<TestOwner>();
        owner->matrix = nMatrix4::FromTranslation(position);
        auto* item = static_cast<nBulletPhysicItem*>(world.NewItem());
        item->SetOwner(owner.get());
        item->SetMode(mode);
        if (kind != nPhysicShape::kNone) {
            nPhysicShape* shape = item->AddShape();
            shape->SetPrimitiveShape(kind, dimensions);
            shape->mass = mass;
        }
        owners.push_back(std::move(owner));
        items.emplace_back(item);
        return item;
    }

    // A geometry in the collision list of the cache, found by name.
    nGeometry* PutGeometry(const char* name, const std::vector<nVector>& vertices,
                           const std::vector<std::vector<int32_t>>& polygons) {
        auto* geometry = new nGeometry(&engine);
        geometry->SetName(name);
        geometry->AllocateVertices(uint32_t(vertices.size()));
        for (size_t i = 0; i < vertices.size(); ++i) geometry->GetVertices()[i] = vertices[i];
        geometry->AllocatePolygons(uint32_t(polygons.size()));
        for (size_t i = 0; i < polygons.size(); ++i)
            geometry->GetPolygons()[i].corner_count = int16_t(polygons[i].size());
        geometry->AllocateBindings();
        for (size_t i = 0; i < polygons.size(); ++i)
            for (size_t k = 0; k < polygons[i].size(); ++k)
                geometry->GetPolygons()[i].bindings[k] = polygons[i][k];
        AddUnique(cache.GetGeometryList(1), geometry);
        return geometry;
    }

    // A cube of half size h around the origin, as six quads.
    nGeometry* PutCube(const char* name, float h = 1.0f) {
        return PutGeometry(
            name,
            {{-h, -h, -h},
             {h, -h, -h},
             {h, h, -h},
             {-h, h, -h},
             {-h, -h, h},
             {h, -h, h},
             {h, h, h},
             {-h, h, h}},
            {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}});
    }

    void StepFrames(int frames) {
        for (int i = 0; i < frames; ++i) world.Step(1.0f / 60.0f);
    }

    LogLines log;
    nVantor engine;
    nResourceCache cache;
    nBulletPhysicWorld world{&engine};
    std::vector<std::unique_ptr<TestOwner>> owners;
    std::vector<std::unique_ptr<nPhysicItem>> items;
};

} // namespace phystest
