// The GPU batch of one triangle list: the record the renderer keeps per
// batch, and the bytes of its index and vertex buffers. Laying out and
// writing the buffers needs no GL context, so the same code runs under the
// fuzz targets and benchmarks that the upload runs in the renderer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class nTrilist;

// One triangle batch of a geometry: its buffers and the byte offset of every
// vertex block in the vertex buffer (-1 = absent).
struct nGLBatch {
    int32_t index_count = 0;
    uint32_t index_buffer = 0;
    uint32_t vertex_buffer = 0;
    int32_t normal_offset = -1;
    int32_t tangent_offset = -1;
    int32_t bitangent_offset = -1;
    int32_t bone_slot_offset = -1;
    int32_t weight_offset = -1;
    int32_t colour_offset = -1;
    int32_t uv_offset[3] = {-1, -1, -1};
    int32_t vertex_buffer_size = 0;
    int32_t bone_count = 0;
    int16_t* bone_table = nullptr;
    // 64 bytes per bone, filled while drawing.
    float* bone_matrices = nullptr;
    uint32_t material = 0;
    // A skinned batch keeps its vertex block here as well: the draws
    // without a program pose it themselves (PoseGLBatch) into the posed
    // scratch, three floats of position then, with normals, three of
    // normal per vertex. Null for a batch without skin.
    int32_t vertex_count = 0;
    uint8_t* skin_vertices = nullptr;
    float* skin_posed = nullptr;
};

// Why a triangle list cannot become a batch as it stands.
enum class nGLBatchRefusal {
    kNone,
    // More vertices than 16-bit indices reach.
    kTooManyVertices,
    // An index below 0, at or past the vertex count.
    kIndexOutOfRange,
    // Index bytes that no 32-bit count holds.
    kTooManyTriangles,
    // More bones than a list records.
    kTooManyBones,
    // Vertices without positions, or triangles without indices.
    kMissingArrays,
};

// The line that names a refusal, without its ending.
const char* DescribeGLBatchRefusal(nGLBatchRefusal refusal);

// Sets the index count, the material, every block offset and the vertex
// buffer size of batch from the list; buffers and bone tables are left
// alone. A refused list leaves the batch untouched.
nGLBatchRefusal LayoutGLBatch(const nTrilist& list, nGLBatch* batch);

// A block of a laid-out batch's vertex buffer: its offset (-1 when absent)
// and its bytes per vertex.
struct nGLBatchBlock {
    int32_t offset;
    int32_t bytes_per_vertex;
};
// Every block of the batch in buffer order, the positions first.
std::array<nGLBatchBlock, 10> GLBatchBlocks(const nGLBatch& batch);

// Bytes of the index buffer of a laid-out batch: 16 bits per index.
inline size_t GLBatchIndexBytes(const nGLBatch& batch) {
    return size_t{2} * static_cast<uint32_t>(batch.index_count);
}

// Writes GLBatchIndexBytes(batch) bytes.
void WriteGLBatchIndices(const nTrilist& list, const nGLBatch& batch, void* out);
// Writes batch.vertex_buffer_size bytes, the blocks at their offsets.
void WriteGLBatchVertices(const nTrilist& list, const nGLBatch& batch, void* out);

// Poses the kept vertex block of a skinned batch as the skinning programs
// do: each vertex by the sum of the matrices of its bone slots, weighted,
// over the sum of its weights. bone_matrices holds bones matrices of 16
// floats as the programs receive them (row by row); a slot at or past
// bones takes the identity, and a vertex whose weights sum to 0 stays as
// it is. Positions go to batch.skin_posed, normals (made unit again) after
// them. False, nothing written, for a batch without the kept block.
bool PoseGLBatch(const nGLBatch& batch, const float* bone_matrices, int32_t bones);
