#include "physics/physicshape.h"

bool nPhysicShape::SetPrimitiveShape(int32_t new_kind, const nVector& new_dimensions) {
    kind = new_kind;
    dimensions = new_dimensions;
    return true;
}

bool nPhysicShape::SetGeometryShape(int32_t new_kind, const char* name) {
    kind = new_kind;
    geometry_name.AssignCStr(name ? name : "");
    return true;
}

bool nPhysicShape::SetHeightmapShape(const int16_t* samples, int32_t width, int32_t length,
                                     float cell) {
    kind = kHeightmap;
    heights = samples;
    grid_width = width;
    grid_length = length;
    cell_size = cell;
    return true;
}

nMatrix4 nPhysicShape::GetMatrix() const {
    return nMatrix4::ComposeEuler(position, rotation, scale);
}

void nPhysicShape::SetMatrix(const nMatrix4& matrix) {
    matrix.DecomposeEuler(&position, &scale, &rotation, RotationOrderYXZ);
    position.w = 1.0f;
    rotation.w = 1.0f;
    scale.w = 1.0f;
}

const char* GetPhysicShapeKindName(int32_t kind) {
    static const char* const kNames[] = {"Box",  "Sphere",  "Convex", "Cylinder",
                                         "Cone", "Capsule", "Mesh",   "Heightmap"};
    if (kind < 1 || kind > 8) return "None";
    return kNames[kind - 1];
}
