// Batches of indexed triangles whose vertices carry all their attributes,
// made from a geometry one material at a time, limited by a triangle budget
// and by the bones a skinned batch may use.
#pragma once

#include "foundation/containers.h"
#include "foundation/vector.h"

#include <cstdint>

class nGeometry;

// Per vertex of a skinned batch: four weights, then for each the index of
// its bone in the batch's bone list.
struct nTrilistSkin {
    float weights[4];
    uint8_t bones[4];
};

class nTrilist : public nLinkedListEntry {
public:
    // Bones one batch may use.
    static constexpr uint32_t kMaxBones = 32;

    nTrilist() = default;
    ~nTrilist() override;
    nTrilist(const nTrilist&) = delete;
    nTrilist& operator=(const nTrilist&) = delete;

    uint32_t vertex_count = 0;
    nVector* positions = nullptr;
    uint32_t triangle_count = 0;
    // Three vertex indices into this batch per triangle.
    int32_t* indices = nullptr;
    uint32_t bone_count = 0;
    // Only when the geometry has skin weights.
    nTrilistSkin* skin = nullptr;
    // The geometry's bones this batch uses, in order of first use.
    int16_t bone_ids[kMaxBones] = {};
    // Only when the geometry has vertex normals.
    nVector* normals = nullptr;
    // Two per vertex (tangent, bitangent); only when the geometry has
    // tangent frames and the material maps normals in tangent space.
    nVector* tangents = nullptr;
    // Only when the geometry has colours.
    nVector* colours = nullptr;
    // Two floats per vertex each; always present, zero where the geometry has
    // no such set.
    float* uv[3] = {nullptr, nullptr, nullptr};
    // The geometry's material the batch draws.
    uint32_t material = 0;
};

// Batches of every material in index order, each material's batches in
// polygon order; null for a geometry without polygons or when memory runs
// out. The caller owns the list and its batches.
nLinkedList* ConvertGeometryToTrilists(nGeometry* geometry, uint32_t triangle_budget);
