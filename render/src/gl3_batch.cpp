#include "gl3_batch.h"

#include "engine/trianglelist.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// 16-bit indices address this many vertices.
constexpr uint32_t kMaxBatchVertices = 65536;

// Drivers fold arrays of one buffer and one stride whose starts lie within a
// small reach of each other into one binding, and key the vertex programs
// they build by the distance between the arrays: packed tight, the blocks of
// a small mesh would lie a distance apart that depends on its vertex count,
// and every such count would build its own programs. Blocks of one stride
// start at least this far apart, past the reach GL guarantees (2047 bytes,
// what the software driver has), so that every batch binds alike.
constexpr int32_t kSameStrideApart = 2048;

// The blocks of a vertex buffer, laid out one after the other from the
// positions at 0.
class BlockLayout {
public:
    explicit BlockLayout(uint32_t vertices) : m_vertices(vertices) {
        m_size = static_cast<int32_t>(12 * vertices);
        m_last_start[12] = 0;
    }
    // Appends a block; its offset, or -1 when the list lacks the block.
    int32_t Place(bool present, uint32_t bytes_per_vertex) {
        if (!present) return -1;
        int32_t offset = m_size;
        int32_t& last = m_last_start[bytes_per_vertex];
        if (last >= 0 && offset - last < kSameStrideApart) offset = last + kSameStrideApart;
        last = offset;
        m_size = offset + static_cast<int32_t>(bytes_per_vertex * m_vertices);
        return offset;
    }
    int32_t Size() const { return m_size; }

private:
    uint32_t m_vertices;
    int32_t m_size;
    // By bytes per vertex (4, 8, 12 or 16).
    int32_t m_last_start[17] = {-1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1};
};

// Sequential writer over a block of the vertex buffer.
class BlockWriter {
public:
    BlockWriter(void* base, int32_t offset) : m_at(static_cast<uint8_t*>(base) + offset) {}
    template <size_t N> void Floats(const float* values) {
        std::memcpy(m_at, values, N * sizeof(float));
        m_at += N * sizeof(float);
    }
    void Bytes(const uint8_t* values, size_t count) {
        std::memcpy(m_at, values, count);
        m_at += count;
    }

private:
    uint8_t* m_at;
};

void WriteXYZ(const nVector* vectors, uint32_t count, uint32_t stride, void* base,
              int32_t offset) {
    BlockWriter out(base, offset);
    for (uint32_t v = 0; v < count; ++v) {
        const nVector& vector = vectors[size_t{v} * stride];
        const float xyz[3] = {vector.x, vector.y, vector.z};
        out.Floats<3>(xyz);
    }
}

} // namespace

const char* DescribeGLBatchRefusal(nGLBatchRefusal refusal) {
    switch (refusal) {
    case nGLBatchRefusal::kNone: return "nothing refused";
    case nGLBatchRefusal::kTooManyVertices: return "more vertices than 16-bit indices reach";
    case nGLBatchRefusal::kIndexOutOfRange: return "an index outside its vertices";
    case nGLBatchRefusal::kTooManyTriangles: return "more triangles than one buffer holds";
    case nGLBatchRefusal::kTooManyBones: return "more bones than a batch holds";
    case nGLBatchRefusal::kMissingArrays: return "no positions or no indices";
    }
    return "unknown";
}

nGLBatchRefusal LayoutGLBatch(const nTrilist& list, nGLBatch* batch) {
    const uint32_t vertices = list.vertex_count;
    if (vertices > kMaxBatchVertices) return nGLBatchRefusal::kTooManyVertices;
    // Index bytes (6 per triangle) must fit the 32-bit counts of the record.
    if (list.triangle_count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() / 6))
        return nGLBatchRefusal::kTooManyTriangles;
    if (list.bone_count > nTrilist::kMaxBones) return nGLBatchRefusal::kTooManyBones;
    const uint32_t index_count = 3 * list.triangle_count;
    if ((index_count && !list.indices) || (vertices && !list.positions))
        return nGLBatchRefusal::kMissingArrays;
    for (uint32_t i = 0; i < index_count; ++i) {
        const int32_t index = list.indices[i];
        if (index < 0 || static_cast<uint32_t>(index) >= vertices)
            return nGLBatchRefusal::kIndexOutOfRange;
    }

    batch->index_count = static_cast<int32_t>(index_count);
    batch->material = list.material;
    // At most 108 bytes for each of 65536 vertices and nine gaps between
    // blocks: no block offset overflows.
    BlockLayout layout(vertices);
    batch->normal_offset = layout.Place(list.normals, 12);
    batch->tangent_offset = layout.Place(list.tangents, 12);
    batch->bitangent_offset = layout.Place(list.tangents, 12);
    batch->bone_slot_offset = layout.Place(list.skin, 4);
    batch->weight_offset = layout.Place(list.skin, 16);
    batch->colour_offset = layout.Place(list.colours, 16);
    for (int set = 0; set < 3; ++set) batch->uv_offset[set] = layout.Place(list.uv[set], 8);
    batch->vertex_buffer_size = layout.Size();
    batch->vertex_count = static_cast<int32_t>(vertices);
    return nGLBatchRefusal::kNone;
}

std::array<nGLBatchBlock, 10> GLBatchBlocks(const nGLBatch& batch) {
    return {{{0, 12},
             {batch.normal_offset, 12},
             {batch.tangent_offset, 12},
             {batch.bitangent_offset, 12},
             {batch.bone_slot_offset, 4},
             {batch.weight_offset, 16},
             {batch.colour_offset, 16},
             {batch.uv_offset[0], 8},
             {batch.uv_offset[1], 8},
             {batch.uv_offset[2], 8}}};
}

void WriteGLBatchIndices(const nTrilist& list, const nGLBatch& batch, void* out) {
    uint16_t* indices = static_cast<uint16_t*>(out);
    for (int32_t i = 0; i < batch.index_count; ++i)
        indices[i] = static_cast<uint16_t>(list.indices[i] & 0xFFFF);
}

void WriteGLBatchVertices(const nTrilist& list, const nGLBatch& batch, void* out) {
    const uint32_t vertices = list.vertex_count;
    if (vertices == 0) return;
    // The gaps between blocks are read by no array but sent with the rest.
    int32_t end = 0;
    for (const nGLBatchBlock& block : GLBatchBlocks(batch)) {
        if (block.offset < 0) continue;
        if (block.offset > end)
            std::memset(static_cast<uint8_t*>(out) + end, 0, static_cast<size_t>(block.offset - end));
        end = block.offset + block.bytes_per_vertex * static_cast<int32_t>(vertices);
    }
    WriteXYZ(list.positions, vertices, 1, out, 0);
    if (batch.normal_offset >= 0) WriteXYZ(list.normals, vertices, 1, out, batch.normal_offset);
    if (batch.tangent_offset >= 0) {
        WriteXYZ(list.tangents, vertices, 2, out, batch.tangent_offset);
        WriteXYZ(list.tangents + 1, vertices, 2, out, batch.bitangent_offset);
    }
    if (batch.bone_slot_offset >= 0) {
        BlockWriter slots(out, batch.bone_slot_offset);
        BlockWriter weights(out, batch.weight_offset);
        for (uint32_t v = 0; v < vertices; ++v) {
            const nTrilistSkin& skin = list.skin[v];
            slots.Bytes(skin.bones, 4);
            // The skinning code divides by the sum, so the scale cancels.
            float scaled[4];
            for (int w = 0; w < 4; ++w) scaled[w] = skin.weights[w] * 255.0f;
            weights.Floats<4>(scaled);
        }
    }
    if (batch.colour_offset >= 0) {
        BlockWriter colours(out, batch.colour_offset);
        for (uint32_t v = 0; v < vertices; ++v) {
            const nVector& c = list.colours[v];
            const float rgba[4] = {c.x, c.y, c.z, c.w};
            colours.Floats<4>(rgba);
        }
    }
    for (int set = 0; set < 3; ++set)
        if (batch.uv_offset[set] >= 0)
            std::memcpy(static_cast<uint8_t*>(out) + batch.uv_offset[set], list.uv[set],
                        size_t{8} * vertices);
}

bool PoseGLBatch(const nGLBatch& batch, const float* bone_matrices, int32_t bones) {
    if (!batch.skin_vertices || !batch.skin_posed || batch.bone_slot_offset < 0 ||
        batch.weight_offset < 0 || batch.vertex_count <= 0)
        return false;
    const uint8_t* block = batch.skin_vertices;
    const size_t count = static_cast<size_t>(batch.vertex_count);
    float* positions = batch.skin_posed;
    float* normals = batch.normal_offset >= 0 ? positions + 3 * count : nullptr;
    for (size_t v = 0; v < count; ++v) {
        float p[3], n[3] = {0.0f, 0.0f, 0.0f}, w[4];
        int8_t slots[4];
        std::memcpy(p, block + 12 * v, sizeof p);
        if (normals) std::memcpy(n, block + batch.normal_offset + 12 * v, sizeof n);
        std::memcpy(slots, block + batch.bone_slot_offset + 4 * v, sizeof slots);
        std::memcpy(w, block + batch.weight_offset + 16 * v, sizeof w);
        float blend[12] = {};
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            if (w[k] == 0.0f) continue;
            sum += w[k];
            const int32_t slot = slots[k];
            if (slot >= 0 && slot < bones && bone_matrices) {
                const float* m = bone_matrices + 16 * slot;
                for (int e = 0; e < 12; ++e) blend[e] += w[k] * m[e];
            } else {
                for (int e = 0; e < 12; e += 5) blend[e] += w[k];
            }
        }
        float* out = positions + 3 * v;
        if (!(sum > 0.0f) || !std::isfinite(sum)) {
            std::memcpy(out, p, sizeof p);
            if (normals) std::memcpy(normals + 3 * v, n, sizeof n);
            continue;
        }
        for (int r = 0; r < 3; ++r) {
            const float* row = blend + 4 * r;
            out[r] = (row[0] * p[0] + row[1] * p[1] + row[2] * p[2] + row[3]) / sum;
        }
        if (!normals) continue;
        float turned[3];
        for (int r = 0; r < 3; ++r) {
            const float* row = blend + 4 * r;
            turned[r] = row[0] * n[0] + row[1] * n[1] + row[2] * n[2];
        }
        const float length =
            std::sqrt(turned[0] * turned[0] + turned[1] * turned[1] + turned[2] * turned[2]);
        float* normal = normals + 3 * v;
        for (int r = 0; r < 3; ++r) normal[r] = length > 0.0f ? turned[r] / length : n[r];
    }
    return true;
}
