// One collision shape of a physic item: a plain record of parameters. The
// library shape a body uses is built from it when the item builds its body.
#pragma once

#include "foundation/matrix.h"
#include "foundation/strings.h"
#include "foundation/vector.h"

#include <cstdint>

class nMetaFile;
class nMetaTag;

class nPhysicShape {
public:
    static constexpr int32_t kNone = 0;
    static constexpr int32_t kBox = 1;
    static constexpr int32_t kSphere = 2;
    static constexpr int32_t kConvex = 3;
    static constexpr int32_t kCylinder = 4;
    static constexpr int32_t kCone = 5;
    static constexpr int32_t kCapsule = 6;
    static constexpr int32_t kMesh = 7;
    static constexpr int32_t kHeightmap = 8;

    // Height fields go into the library as floats; the cap keeps a hostile
    // or mistaken grid from asking for unbounded memory.
    static constexpr int64_t kMaxHeightSamples = int64_t(1) << 24;

    nPhysicShape() = default;
    nPhysicShape(const nPhysicShape&) = delete;
    nPhysicShape& operator=(const nPhysicShape&) = delete;

    void SetPosition(const nVector& position) { this->position = position; }
    void SetRotation(const nVector& rotation) { this->rotation = rotation; }
    bool SetPrimitiveShape(int32_t kind, const nVector& dimensions);
    // Kinds Convex and Mesh.
    bool SetGeometryShape(int32_t kind, const char* geometry_name);
    // The samples stay the caller's; they must outlive the shape.
    bool SetHeightmapShape(const int16_t* samples, int32_t grid_width, int32_t grid_length,
                           float cell_size);

    // Position, rotation (order YXZ) and scale as one matrix.
    nMatrix4 GetMatrix() const;
    void SetMatrix(const nMatrix4& matrix);

    // Reads a "PhysicShape" (or legacy "KColShape") tag; false for another root.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    // A new "KColShape" tag; null when it cannot be created.
    nMetaTag* SaveToTag(nMetaFile* document) const;

    int32_t kind = kNone;
    float mass = 0.0f;
    nVector position{0.0f, 0.0f, 0.0f, 1.0f};
    nVector rotation{0.0f, 0.0f, 0.0f, 1.0f};
    nVector scale{1.0f, 1.0f, 1.0f, 1.0f};
    float restitution = 0.5f;
    float dynamic_friction = 0.5f;
    float static_friction = 0.5f;
    nString geometry_name;
    nVector dimensions{1.0f, 1.0f, 1.0f, 1.0f};
    int32_t grid_width = 0;
    int32_t grid_length = 0;
    const int16_t* heights = nullptr;
    float cell_size = 1.0f;
};

// The document names of the kinds ("Box" .. "Heightmap"); "None" outside 1..8.
const char* GetPhysicShapeKindName(int32_t kind);
