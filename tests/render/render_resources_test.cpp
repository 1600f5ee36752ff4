// GPU records of geometries and textures against the real driver, and the
// batch fill written to memory.
#include "../engine/geometry_test_mesh.h"
#include "../support/log_capture.h"
#include "engine/audiostream.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/texture.h"
#include "engine/trianglelist.h"
#include "engine/vantor.h"
#include "gl3_mipmaps.h"
#include "gl3_renderer.h"
#include "gl_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using GeometryData = nGL3Renderer::GL_GeometryData;
using TextureData = nGL3Renderer::GL_TextureData;

// The renderer with its record and triangle-list sources replaceable.
class SeamRenderer : public nGL3Renderer {
public:
    // The second argument stays true for every renderer made through this class, so a test changes
    // its behaviour through the members below and not through the constructor.
    explicit SeamRenderer(nVantor* engine) : nGL3Renderer(engine, true) {}
    // A true flag makes the matching New function below return null, which is how a test reaches
    // the out-of-memory branch of a set-up without exhausting memory. The flag stays set until the
    // test clears it.
    bool fail_geometry_record = false;
    bool fail_texture_record = false;
    // Null: the engine's conversion.
    std::function<nLinkedList*(nGeometry*)> convert;

protected:
    GL_GeometryData* NewGeometryData() override {
        return fail_geometry_record ? nullptr : nGL3Renderer::NewGeometryData();
    }
    GL_TextureData* NewTextureData() override {
        return fail_texture_record ? nullptr : nGL3Renderer::NewTextureData();
    }
    // A set convert replaces the engine's conversion for all geometries set up until it is null
    // again. The list it returns is handed over to the renderer: the tests create it with new and
    // do not delete it.
    nLinkedList* ConvertToTrilists(nGeometry* geometry) override {
        return convert ? convert(geometry) : nGL3Renderer::ConvertToTrilists(geometry);
    }
};

// Entry points the renderer does not fetch, for looking at what it made.
template <class F> F Entry(const char* name) {
    // The cast checks nothing, so F has to be the exact function pointer type of the named entry
    // point. The lookup belongs to the GL context, so the window must exist before this is called.
    return reinterpret_cast<F>(platform::GetGLProcAddress(name));
}

// GL counts a name as a buffer once it has been bound, and no longer after it is deleted. A true
// result therefore means more than a reserved name, and a false one after a free means the buffer
// is gone.
bool IsBuffer(GLuint name) {
    return Entry<PFNGLISBUFFERARBPROC>("glIsBufferARB")(name) != GL_FALSE;
}

// The size stays -1 when the query writes nothing, for instance after a GL error, so it cannot
// pass for an empty buffer. The array buffer binding is 0 on return, whatever it was before.
GLint BufferSize(GLuint name, const nGLEntryPoints& gl) {
    GLint size = -1;
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    Entry<PFNGLGETBUFFERPARAMETERIVARBPROC>("glGetBufferParameterivARB")(GL_ARRAY_BUFFER_ARB,
                                                                         GL_BUFFER_SIZE_ARB, &size);
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    return size;
}

// Maps the buffer for reading and copies it out. If the mapping fails, the result has the right
// length but holds zeros, so a comparison with real vertex data fails instead of reading a null
// pointer. A size of -1 or 0 gives an empty vector.
std::vector<uint8_t> BufferBytes(GLuint name, const nGLEntryPoints& gl) {
    const GLint size = BufferSize(name, gl);
    std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
    if (const void* mapped = gl.glMapBufferARB(GL_ARRAY_BUFFER_ARB, GL_READ_ONLY_ARB)) {
        std::memcpy(bytes.data(), mapped, bytes.size());
        // Unmapping acts on the bound buffer, so it has to come before the binding is cleared, and
        // after the copy, since the mapped pointer dies with it.
        gl.glUnmapBufferARB(GL_ARRAY_BUFFER_ARB);
    }
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    return bytes;
}

// Asks about level 0 through the 2D binding and leaves that binding at 0. A value of -1 means the
// query wrote nothing.
GLint TextureLevelParameter(GLuint name, GLenum parameter) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

GLint TextureParameter(GLuint name, GLenum parameter) {
    GLint value = -1;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

// GL writes the whole of level 0 whatever the size of the vector, so width and height must be at
// least those of the texture. Rows of four-byte texels already meet GL's default pack alignment of
// 4, so no padding comes between them.
std::vector<uint8_t> TexturePixels(GLuint name, int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// Flattens the linked list so tests can index it. The pointers are borrowed: the nLinkedList still
// owns its entries and has to outlive the vector. The cast holds because the lists passed here
// contain nTrilist entries.
std::vector<nTrilist*> Lists(nLinkedList* lists) {
    std::vector<nTrilist*> out;
    for (nLinkedListEntry* e = lists->GetHead(); e; e = e->GetNext())
        out.push_back(static_cast<nTrilist*>(e));
    return out;
}

// Opens a real renderer on a window for each test. The members are destroyed in reverse order, so
// the renderer goes first, while the engine it points to and the window with its GL context still
// exist.
class RenderResources : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << platform::LastError();
        // The bit is added to the renderer's own word instead of replacing it, and before the
        // open, so that opening already runs with it.
        renderer.SetSystemWord(renderer.GetSystemWord() | kSystemDisableShader);
        // Most tests look at the geometry after its set-up.
        renderer.SetCleanResourcesOnSetup(false);
        ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));
        EXPECT_NO_GL_ERROR();
    }

    // Null before a set-up and after a free. The static cast relies on the record having been made
    // by this renderer. The pointer ends with the record, so whatever is needed after a free has
    // to be copied first.
    const GeometryData* Record(const nGeometry& g) {
        return static_cast<const GeometryData*>(g.GetRenderData());
    }
    const TextureData* Record(const nTexture& t) {
        return static_cast<const TextureData*>(t.GetRenderData());
    }
    // This is a reference to the running counters. A test that wants a value from before a step
    // copies it, as the int32_t geometry_bytes locals do; a kept reference would show the new
    // value.
    const nRenderStatistics& Stats() { return renderer.GetStatistics(); }
    // Frees the geometry; none of the buffer names it held stays live and
    // the byte counter is back where it was.
    void FreeAndExpectGone(nGeometry& g, const std::vector<GLuint>& names, int32_t bytes) {
        // The names and the byte count are passed in because the record that held them is gone
        // after this call. The count is the one read before the set-up, not necessarily zero.
        renderer.FreeGeometry(&g);
        EXPECT_EQ(g.GetRenderData(), nullptr);
        EXPECT_EQ(Stats().geometry_bytes, bytes);
        for (GLuint name : names) EXPECT_FALSE(IsBuffer(name)) << name;
        EXPECT_NO_GL_ERROR();
    }

    gltest::GLWindow gl;
    nVantor engine;
    SeamRenderer renderer{&engine};
};

// --- Geometries --------------------------------------------------------------------------

// Two quads (six corners in one batch) with what each case adds.
struct FormatCase {
    // The last field is the sum of the strides of the blocks present, without the gaps between
    // them. For "everything" that is 36 for the bare vertex, 12 for the normal, 24 for the tangent
    // frame, 20 for the skin and 16 for the colour: 108.
    const char* name;
    bool normals, tangents, skin, colours;
    int32_t bytes_per_vertex;
};

TEST_F(RenderResources, BuffersFollowTheLayoutOfEveryVertexFormat) {
    const FormatCase cases[] = {
        // UV blocks always exist: 12 + 3 x 8 bytes without anything else.
        {"bare", false, false, false, false, 36},
        {"normals", true, false, false, false, 48},
        {"tangent frame", false, true, false, false, 60},
        {"skin", false, false, true, false, 56},
        {"colours", false, false, false, true, 52},
        {"everything", true, true, true, true, 108},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        nGeometry g(&engine);
        g.SetName(c.name);
        BuildTestStrip(g, 2);
        g.AllocateMaterials(1, true);
        if (c.tangents) {
            g.GetMaterials()[0]->SetFlags(kMaterialNormalMapTangent);
            g.AllocateVertexTangents();
            for (uint32_t b = 0; b < g.GetBindingCount(); ++b) {
                // Each binding has two vectors in this array. The 9 is a fourth component that has
                // no place in the buffer, where tangents and bitangents take 12 bytes a corner,
                // three floats each.
                g.GetVertexTangents()[2 * b] = nVector(1, 2, 3, 9);
                g.GetVertexTangents()[2 * b + 1] = nVector(4, 5, 6, 9);
            }
        }
        if (c.normals) g.AllocateVertexNormals();
        if (c.colours) g.AllocateColours();
        if (c.skin) {
            g.AllocateSkin(2);
            g.AllocateSkinWeights();
            // Alternating between bones 0 and 1 makes the batch use both, which is what the bone
            // count of 2 and the table entries 0 and 1 further down expect.
            for (uint32_t v = 0; v < g.GetVertexCount(); ++v) {
                g.GetSkinWeights()[v].weights[0] = 0.5f;
                g.GetSkinWeights()[v].bones[0] = static_cast<uint16_t>(v % 2);
            }
        }
        // Read before the set-up so that the checks compare differences: the counter must rise by
        // the vertex buffer's size and come back to this value after the free.
        const int32_t geometry_bytes = Stats().geometry_bytes;
        ASSERT_TRUE(renderer.SetupGeometry(&g));
        EXPECT_NO_GL_ERROR();
        const GeometryData* data = Record(g);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->batch_count, 1);
        const nGLBatch& batch = data->batches[0];
        const int32_t v = 6; // the strip's corners, shared between its quads
        // Two quads of two triangles with three indices each make 12 indices over 6 shared
        // corners.
        EXPECT_EQ(batch.index_count, 12);
        // Blocks in their order, each after the ones before it; one of the
        // stride of a block before it starts 2048 bytes after that one (past
        // the reach in which drivers fold arrays into one binding).
        int32_t next = 12 * v;
        int32_t filled = 12 * v;
        // Remembers where the last block of each stride began. It starts with the positions,
        // stride 12 at offset 0, so the normals are already pushed away from them: six corners end
        // at byte 72, but the normals begin at 2048.
        std::map<int32_t, int32_t> last_start{{12, 0}};
        // Replays the layout rule one block at a time, so the calls below must come in the
        // buffer's block order. For "bare" the UV sets land at 72, 72 + 2048 = 2120 and 2120 +
        // 2048 = 4168, and the buffer ends at 4168 + 8 x 6 = 4216.
        auto expect_block = [&](int32_t offset, bool present, int32_t bytes) {
            if (!present) {
                // An absent block is marked by -1, because 0 is a real offset, that of the
                // positions. It takes no room and does not move the blocks after it.
                EXPECT_EQ(offset, -1);
                return;
            }
            const auto last = last_start.find(bytes);
            const int32_t at = last == last_start.end() ? next : std::max(next, last->second + 2048);
            EXPECT_EQ(offset, at);
            last_start[bytes] = at;
            next = at + bytes * v;
            filled += bytes * v;
        };
        // With every block present the stride-12 blocks start at 2048, 4096 and 6144. The bone
        // slots follow directly at 6216, being the first of stride 4, and the weights at 6240. The
        // colours share stride 16 with the weights and so move to 8288.
        expect_block(batch.normal_offset, c.normals, 12);
        expect_block(batch.tangent_offset, c.tangents, 12);
        expect_block(batch.bitangent_offset, c.tangents, 12);
        expect_block(batch.bone_slot_offset, c.skin, 4);
        expect_block(batch.weight_offset, c.skin, 16);
        expect_block(batch.colour_offset, c.colours, 16);
        for (int set = 0; set < 3; ++set) expect_block(batch.uv_offset[set], true, 8);
        // Two different sums: filled counts vertex data alone, next includes the gaps. For "bare"
        // they are 36 x 6 = 216 and 4216, and it is the larger one that must match the buffer.
        EXPECT_EQ(filled, c.bytes_per_vertex * v);
        EXPECT_EQ(next, batch.vertex_buffer_size);
        EXPECT_EQ(BufferSize(batch.vertex_buffer, renderer.GL()), next);
        // Indices are stored as 16-bit values, two bytes each.
        EXPECT_EQ(BufferSize(batch.index_buffer, renderer.GL()), 2 * 12);
        // The counter takes in the vertex buffer with its gaps but not the index buffer, so the 24
        // index bytes must not show up here.
        EXPECT_EQ(Stats().geometry_bytes, geometry_bytes + next);
        EXPECT_EQ(batch.bone_count, c.skin ? 2 : 0);
        if (c.skin) {
            ASSERT_NE(batch.bone_table, nullptr);
            EXPECT_EQ(batch.bone_table[0], 0);
            EXPECT_EQ(batch.bone_table[1], 1);
            EXPECT_NE(batch.bone_matrices, nullptr);
        }

        // The driver holds what the fill writes for the same list.
        std::unique_ptr<nLinkedList> lists(ConvertGeometryToTrilists(&g, 16384));
        // The buffer has its exact size from the record, gaps included. Converting again works
        // because the fixture keeps the mesh after a set-up; the same geometry then gives the same
        // corners in the same order, and the bytes can be compared one for one.
        std::vector<uint8_t> want(static_cast<size_t>(batch.vertex_buffer_size));
        WriteGLBatchVertices(*Lists(lists.get())[0], batch, want.data());
        EXPECT_EQ(BufferBytes(batch.vertex_buffer, renderer.GL()), want);

        // The two names are copied into the vector before the function runs. That matters because
        // batch refers into the record, which the free destroys.
        FreeAndExpectGone(g, {batch.vertex_buffer, batch.index_buffer}, geometry_bytes);
    }
}

// Polygons of three materials give one list per material; a strip past the
// triangle budget is cut into three lists of its one material.
TEST_F(RenderResources, EveryTriangleListBecomesABatchOfItsOwnInListOrder) {
    struct Case {
        const char* name;
        std::function<void(nGeometry&)> build;
        // The material expected for each batch, by batch position.
        int32_t materials[3];
    };
    const Case cases[] = {
        {"three materials",
         [](nGeometry& g) {
             // Each polygon is its corners followed by its material. The materials come in the
             // order 2, 0, 1, 1 while the batches are expected as 0, 1, 2, so the order follows
             // the material number and not the first polygon that uses it. The two polygons of
             // material 1 share a batch.
             BuildTestMesh(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                           {{{0, 1, 2}, 2}, {{0, 2, 3}, 0}, {{0, 1, 3}, 1}, {{1, 2, 3}, 1}});
             g.AllocateMaterials(3, true);
         },
         {0, 1, 2}},
        {"past the budget",
         [](nGeometry& g) {
             // 16384 quads are 32768 triangles, which two lists of 16384 could just hold. Three
             // are expected, so the conversion does not fill every list to the limit, and code
             // must not work out the batch count by dividing.
             BuildTestStrip(g, 16384);
             g.AllocateMaterials(1, true);
         },
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nGeometry g(&engine);
        c.build(g);
        uint32_t triangles = 0;
        // A polygon of n corners is cut into n - 2 triangles: a triangle counts one, a quad two.
        // The total is what the batches must add up to.
        for (uint32_t p = 0; p < g.GetPolygonCount(); ++p)
            triangles += static_cast<uint32_t>(g.GetPolygons()[p].corner_count - 2);
        std::unique_ptr<nLinkedList> lists(ConvertGeometryToTrilists(&g, 16384));
        const std::vector<nTrilist*> want = Lists(lists.get());
        // An assertion and not an expectation, because the loop below indexes the first three
        // lists.
        ASSERT_EQ(want.size(), 3u);

        const int32_t geometry_bytes = Stats().geometry_bytes;
        ASSERT_TRUE(renderer.SetupGeometry(&g));
        EXPECT_NO_GL_ERROR();
        const GeometryData* data = Record(g);
        ASSERT_EQ(data->batch_count, 3);
        std::vector<GLuint> names;
        uint32_t indices = 0;
        int32_t bytes = 0;
        for (int i = 0; i < 3; ++i) {
            const nGLBatch& batch = data->batches[i];
            EXPECT_EQ(batch.material, static_cast<uint32_t>(c.materials[i]));
            EXPECT_EQ(batch.index_count, static_cast<int32_t>(3 * want[i]->triangle_count));
            // The budget holds for each list. Three times 16384 is 49152, so indices can be
            // counted in 32 bits with ease, while 16-bit indices still depend on the vertex count
            // of the list.
            EXPECT_LE(want[i]->triangle_count, 16384u);
            EXPECT_EQ(BufferSize(batch.index_buffer, renderer.GL()), 2 * batch.index_count);
            EXPECT_EQ(BufferSize(batch.vertex_buffer, renderer.GL()), batch.vertex_buffer_size);
            names.push_back(batch.index_buffer);
            names.push_back(batch.vertex_buffer);
            indices += static_cast<uint32_t>(batch.index_count);
            bytes += batch.vertex_buffer_size;
        }
        // The sum over all batches shows that cutting lost no triangle and doubled none, which the
        // per-batch checks cannot show.
        EXPECT_EQ(indices, 3 * triangles);
        EXPECT_EQ(Stats().geometry_bytes, geometry_bytes + bytes);
        for (size_t a = 0; a < names.size(); ++a) {
            EXPECT_TRUE(IsBuffer(names[a]));
            // Compares every pair of the six names once, since a buffer shared by two batches
            // would be deleted twice and hold the data of one of them.
            for (size_t b = a + 1; b < names.size(); ++b) EXPECT_NE(names[a], names[b]);
        }
        FreeAndExpectGone(g, names, geometry_bytes);
    }
}

TEST_F(RenderResources, GeometriesTheRendererCannotTakeGetNoRecord) {
    struct Case {
        const char* name;
        std::function<void(nGeometry&)> build;
        bool close;
        const char* line;
    };
    // A cube without materials counts as empty just like vertices without polygons, so both get
    // the same line.
    const Case cases[] = {
        {"no material", [](nGeometry& g) { BuildTestCube(g); }, false,
         "[!] cannot setup geometry 'refused', geometry is empty.\n"},
        {"no polygons",
         [](nGeometry& g) {
             g.AllocateVertices(3);
             g.AllocateMaterials(1, true);
         },
         false, "[!] cannot setup geometry 'refused', geometry is empty.\n"},
        // Last: the renderer stays closed.
        {"closed renderer",
         [](nGeometry& g) {
             BuildTestCube(g);
             g.AllocateMaterials(1, true);
         },
         true, "[!] cannot setup geometry 'refused', system not ready.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closing the renderer leaves the fixture's window alone, so the GL error check at the end
        // still has a context to ask.
        if (c.close) renderer.Close();
        nGeometry g(&engine);
        g.SetName("refused");
        c.build(g);
        // Made after the build and the close, so it holds what the set-up itself logs.
        nLogCapture log;
        EXPECT_FALSE(renderer.SetupGeometry(&g));
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        EXPECT_EQ(g.GetRenderData(), nullptr);
        EXPECT_EQ(Stats().geometry_bytes, 0);
        EXPECT_NO_GL_ERROR();
    }
}

// A list made by hand: vertices at x = 0, 1, 2, ... and the given indices.
nTrilist* HandList(uint32_t vertices, const std::vector<int32_t>& indices) {
    // Builds a list with positions, indices and three zeroed UV sets; the optional arrays are left
    // as the constructor sets them. The caller owns the result. Nothing checks the indices against
    // the vertices, because bad ones are what some tests need. Index counts that are no multiple
    // of three lose their remainder.
    auto* list = new nTrilist;
    list->vertex_count = vertices;
    list->positions = new nVector[vertices ? vertices : 1];
    for (uint32_t v = 0; v < vertices; ++v) list->positions[v] = nVector(float(v), 0, 0);
    list->triangle_count = static_cast<uint32_t>(indices.size() / 3);
    list->indices = new int32_t[indices.size() + 1];
    std::copy(indices.begin(), indices.end(), list->indices);
    for (float*& uv : list->uv) uv = new float[2 * (vertices ? vertices : 1)]();
    return list;
}

TEST_F(RenderResources, ListsWithIndicesOutsideTheirVerticesAreRefusedBeforeUpload) {
    struct Case {
        const char* name;
        uint32_t vertices;
        std::vector<int32_t> indices;
        const char* why;
    };
    // Three vertices allow the indices 0 to 2, so 3 is the first one too high. In the last case
    // index 65536 does lie within the 65537 vertices, but a 16-bit index ends at 65535; there the
    // list is refused for its vertex count.
    const Case cases[] = {
        {"at the vertex count", 3, {0, 1, 3}, "an index outside its vertices"},
        {"negative", 3, {0, -1, 2}, "an index outside its vertices"},
        {"past 16 bits", 65537, {0, 1, 65536}, "more vertices than 16-bit indices reach"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nGeometry g(&engine);
        g.SetName("hand");
        BuildTestCube(g);
        g.AllocateMaterials(1, true);
        // A good list first: its buffers must go with the refusal.
        renderer.convert = [&](nGeometry*) {
            auto* lists = new nLinkedList;
            // The order fixes the message: the good list is number 0 and the bad one number 1,
            // which is the number the log line names.
            lists->Add(HandList(3, {0, 1, 2}));
            lists->Add(HandList(c.vertices, c.indices));
            return lists;
        };
        GLuint probe = 0;
        // Takes a name to learn where the driver's counter stands and gives it back. The check
        // below counts on the driver moving on to probe + 1 and not handing the freed name out
        // again. Had the good list been uploaded, its buffers would have taken the next names.
        renderer.GL().glGenBuffersARB(1, &probe);
        renderer.GL().glDeleteBuffersARB(1, &probe);
        nLogCapture log;
        EXPECT_FALSE(renderer.SetupGeometry(&g));
        EXPECT_TRUE(log.Has(std::string("[!] cannot setup geometry 'hand', triangle list 1 has ") +
                            c.why + ".\n"))
            << log.Text();
        EXPECT_EQ(g.GetRenderData(), nullptr);
        EXPECT_EQ(Stats().geometry_bytes, 0);
        // Nothing was uploaded: the driver, which hands out names in order,
        // gave none since the probe.
        GLuint next = 0;
        renderer.GL().glGenBuffersARB(1, &next);
        EXPECT_EQ(next, probe + 1);
        renderer.GL().glDeleteBuffersARB(1, &next);
        EXPECT_NO_GL_ERROR();
    }
}

TEST_F(RenderResources, AFailedConversionLeavesNoRecordBehind) {
    nGeometry g(&engine);
    g.SetName("lost");
    BuildTestCube(g);
    g.AllocateMaterials(1, true);
    // A null list stands for a conversion that failed, as opposed to an empty list.
    renderer.convert = [](nGeometry*) { return nullptr; };
    nLogCapture log;
    EXPECT_FALSE(renderer.SetupGeometry(&g));
    EXPECT_EQ(g.GetRenderData(), nullptr);
    // A second try does not mistake a leftover record for a finished one.
    EXPECT_FALSE(renderer.SetupGeometry(&g));
    // Two lines for two tries: the second one went through the conversion again. With a leftover
    // record it would have returned true early, as a set-up does for a geometry that already has
    // one.
    EXPECT_EQ(log.Count("[!] cannot setup geometry 'lost', no triangle list.\n"), 2);
    // Back to the engine's conversion. That the same geometry now succeeds shows the two failures
    // left its mesh untouched.
    renderer.convert = nullptr;
    EXPECT_TRUE(renderer.SetupGeometry(&g));
    EXPECT_EQ(Record(g)->batch_count, 1);
    renderer.FreeGeometry(&g);

    // The geometry was freed just before, because with a record in place the set-up would succeed
    // without asking for a new one and never reach this failure.
    renderer.fail_geometry_record = true;
    EXPECT_FALSE(renderer.SetupGeometry(&g));
    EXPECT_TRUE(log.Has("[!] cannot setup geometry 'lost', out of memory.\n"));
    EXPECT_EQ(g.GetRenderData(), nullptr);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderResources, TheEnginesSetupDropsTheMeshButKeepsTheRecord) {
    renderer.SetCleanResourcesOnSetup(true);
    nGeometry g(&engine);
    BuildTestCube(g);
    g.AllocateMaterials(1, true);
    // Goes through the geometry's own set-up, which calls the renderer and then lets the mesh go.
    // The vertex count of 0 therefore means the mesh was dropped, while the record holds what
    // drawing needs. A further set-up has to look for the record before it judges the geometry
    // empty.
    ASSERT_TRUE(g.Setup());
    EXPECT_EQ(g.GetVertexCount(), 0u);
    ASSERT_NE(Record(g), nullptr);
    // A copy, not a reference: FreeAll destroys the record, and the two buffer names are still
    // needed to ask the driver about them.
    const nGLBatch batch = Record(g)->batches[0];
    EXPECT_TRUE(IsBuffer(batch.vertex_buffer));
    // A second set-up finds the record.
    EXPECT_TRUE(renderer.SetupGeometry(&g));
    g.FreeAll();
    EXPECT_EQ(g.GetRenderData(), nullptr);
    EXPECT_FALSE(IsBuffer(batch.vertex_buffer));
    EXPECT_FALSE(IsBuffer(batch.index_buffer));
    EXPECT_EQ(Stats().geometry_bytes, 0);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderResources, OnlyStaticGeometriesWarnOnUpdate) {
    // The soft-body flag on a material is what marks a geometry as one that may change. Without it
    // the update is answered by a warning.
    for (const uint32_t flags : {0u, uint32_t{kMaterialSoftBody}}) {
        nGeometry g(&engine);
        BuildTestCube(g);
        g.AllocateMaterials(1, true);
        g.GetMaterials()[0]->SetFlags(flags);
        ASSERT_TRUE(renderer.SetupGeometry(&g));
        // Copied so that the buffer name can be compared after the update, which must keep the
        // buffer and not create another.
        const nGLBatch before = Record(g)->batches[0];
        nLogCapture log;
        renderer.UpdateGeometry(&g, 0, 0);
        EXPECT_EQ(log.Has("[*] !! Warning, you are trying to update a static geometry, make it "
                          "dynamic first.\n"),
                  flags == 0);
        // Counting the lines as well makes sure that nothing else was logged: one line for the
        // static geometry, none for the soft body.
        EXPECT_EQ(log.Lines().size(), flags == 0 ? 1u : 0u);
        EXPECT_EQ(Record(g)->batches[0].vertex_buffer, before.vertex_buffer);
        renderer.FreeGeometry(&g);
    }
    EXPECT_NO_GL_ERROR();
}

// --- The batch fill in memory -----------------------------------------------------------------

TEST(GLBatchFill, WritesEveryBlockAsTheDrawingCodeReadsIt) {
    nTrilist* list = HandList(2, {0, 1, 1, 1, 0, 0});
    // Owns the list from here on, so it is released even when an assertion ends the test early.
    std::unique_ptr<nTrilist> owner(list);
    list->material = 5;
    // The 7 and the 9s below are fourth components. Normal, tangent and bitangent blocks hold
    // three floats a vertex, so none of these values may turn up in the results.
    list->normals = new nVector[2]{{0, 0, 1, 7}, {0, 1, 0, 7}};
    list->tangents = new nVector[4]{{1, 2, 3, 9}, {4, 5, 6, 9}, {7, 8, 9, 9}, {10, 11, 12, 9}};
    // Four weights, then four bone slots for each vertex. The weights 0.5 and 0.25 show the
    // scaling in the checks below, and the slots 1, 2 and 3 show that they are written as single
    // bytes.
    list->skin = new nTrilistSkin[2]{{{0.5f, 0.25f, 0.25f, 0}, {1, 2, 3, 0}},
                                      {{1, 0, 0, 0}, {0, 0, 0, 0}}};
    list->bone_count = 4;
    list->colours = new nVector[2]{{0.1f, 0.2f, 0.3f, 0.4f}, {1, 1, 1, 1}};
    // Gives every coordinate its own value: set 0 holds 0 to 3, set 1 holds 10 to 13 and set 2
    // holds 20 to 23, so a swapped set or vertex shows.
    for (int set = 0; set < 3; ++set)
        for (int k = 0; k < 4; ++k) list->uv[set][k] = float(10 * set + k);

    nGLBatch batch;
    // The layout has to come first: it computes the offsets and the size that both write functions
    // and the vector below depend on. Nothing is written to the vertex memory yet.
    ASSERT_EQ(LayoutGLBatch(*list, &batch), nGLBatchRefusal::kNone);
    EXPECT_EQ(batch.material, 5u);
    EXPECT_EQ(batch.index_count, 6);
    ASSERT_EQ(batch.vertex_buffer_size, batch.uv_offset[2] + 8 * 2);
    std::vector<uint8_t> vertices(static_cast<size_t>(batch.vertex_buffer_size));
    WriteGLBatchVertices(*list, batch, vertices.data());
    // Copies the bytes out instead of casting the pointer, which avoids reading floats through a
    // byte array.
    auto floats = [&](int32_t offset, int count) {
        std::vector<float> out(static_cast<size_t>(count));
        std::memcpy(out.data(), vertices.data() + offset, sizeof(float) * out.size());
        return out;
    };
    using F = std::vector<float>;
    EXPECT_EQ(floats(0, 6), (F{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(floats(batch.normal_offset, 6), (F{0, 0, 1, 0, 1, 0}));
    // The list keeps tangent and bitangent in turn, two vectors a vertex, and the buffer keeps
    // them in separate blocks. So entries 0 and 2 go to the tangent block, and 1 and 3 to the
    // bitangent block checked next.
    EXPECT_EQ(floats(batch.tangent_offset, 6), (F{1, 2, 3, 7, 8, 9}));
    EXPECT_EQ(floats(batch.bitangent_offset, 6), (F{4, 5, 6, 10, 11, 12}));
    const uint8_t* slots = vertices.data() + batch.bone_slot_offset;
    EXPECT_EQ(std::vector<uint8_t>(slots, slots + 8), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0, 0}));
    // Weights are written multiplied by 255 but still as floats: 0.5 becomes 127.5 and 0.25
    // becomes 63.75, with no rounding. Code that reads them has to undo the factor.
    EXPECT_EQ(floats(batch.weight_offset, 8), (F{127.5f, 63.75f, 63.75f, 0, 255, 0, 0, 0}));
    EXPECT_EQ(floats(batch.colour_offset, 8), (F{0.1f, 0.2f, 0.3f, 0.4f, 1, 1, 1, 1}));
    for (int set = 0; set < 3; ++set) {
        const float s = float(10 * set);
        EXPECT_EQ(floats(batch.uv_offset[set], 4), (F{s, s + 1, s + 2, s + 3}));
    }
    std::vector<uint16_t> indices(6);
    // Narrows the 32-bit indices to 16 bits. That loses nothing because the layout has already
    // refused lists whose indices would not fit.
    WriteGLBatchIndices(*list, batch, indices.data());
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 1, 1, 0, 0}));
}

// Drivers fold arrays of one buffer and stride that start within 2047
// bytes of each other into one binding and build a vertex program per
// distance: however many vertices a list has, its arrays of one stride lie
// farther apart, and the bytes between blocks are written too (zeros).
TEST(GLBatchFill, BlocksOfOneStrideLieApartWhateverTheVertexCount) {
    // 170 and 171 lie on either side of the point where a stride-12 block is long enough by
    // itself. 170 x 12 = 2040 needs a gap of 8 bytes before the normals, while 171 x 12 = 2052
    // needs none.
    for (uint32_t count : {3u, 24u, 81u, 170u, 171u, 400u}) {
        SCOPED_TRACE(count);
        // One triangle on vertex 0 satisfies the index check for every count, since only the
        // vertex blocks matter here.
        std::vector<int32_t> indices(3, 0);
        std::unique_ptr<nTrilist> list(HandList(count, indices));
        list->normals = new nVector[count]();
        list->tangents = new nVector[2 * count]();
        list->colours = new nVector[count]();
        list->skin = new nTrilistSkin[count]();
        list->bone_count = 1;
        nGLBatch batch;
        ASSERT_EQ(LayoutGLBatch(*list, &batch), nGLBatchRefusal::kNone);
        const auto blocks = GLBatchBlocks(batch);
        for (const auto& a : blocks) {
            for (const auto& b : blocks) {
                // The addresses give the order within the container, so each pair is looked at
                // once, with b the later block. This works because both loops go by reference over
                // the same blocks.
                if (&a < &b && a.bytes_per_vertex == b.bytes_per_vertex) {
                    EXPECT_GE(b.offset - a.offset, 2048);
                }
            }
        }
        // Filled with a non-zero byte first, so that a gap the writer skips keeps 0xAA and is
        // caught by the zero check below.
        std::vector<uint8_t> vertices(static_cast<size_t>(batch.vertex_buffer_size), 0xAA);
        WriteGLBatchVertices(*list, batch, vertices.data());
        int32_t end = 0;
        for (const auto& block : blocks) {
            // Blocks must come in rising order without overlapping. Otherwise the gap loop would
            // run over the data of another block or not at all.
            ASSERT_GE(block.offset, end);
            for (int32_t i = end; i < block.offset; ++i) ASSERT_EQ(vertices[size_t(i)], 0) << i;
            end = block.offset + block.bytes_per_vertex * static_cast<int32_t>(count);
        }
        // The last block ends exactly at the buffer's end, so there is no tail that nobody writes.
        EXPECT_EQ(end, batch.vertex_buffer_size);
    }
}

TEST(GLBatchFill, RefusesListsItCannotWriteAsTheyStand) {
    struct Case {
        const char* name;
        std::function<void(nTrilist&)> spoil;
        nGLBatchRefusal refusal;
    };
    // The counts here are raised without enlarging the arrays, so the layout has to refuse them
    // before it walks those arrays. For the triangles, INT32_MAX / 6 + 1 is 357913942; at three
    // 2-byte indices each that is 2147483652 bytes, just past the 32-bit limit of 2147483647.
    const Case cases[] = {
        {"index at the count", [](nTrilist& l) { l.indices[2] = 3; },
         nGLBatchRefusal::kIndexOutOfRange},
        {"negative index", [](nTrilist& l) { l.indices[0] = -1; }, nGLBatchRefusal::kIndexOutOfRange},
        {"vertices past 16 bits", [](nTrilist& l) { l.vertex_count = 65537; },
         nGLBatchRefusal::kTooManyVertices},
        {"bones past the table", [](nTrilist& l) { l.bone_count = nTrilist::kMaxBones + 1; },
         nGLBatchRefusal::kTooManyBones},
        {"triangles past 32-bit bytes", [](nTrilist& l) { l.triangle_count = INT32_MAX / 6 + 1; },
         nGLBatchRefusal::kTooManyTriangles},
        {"no positions",
         [](nTrilist& l) {
             // Freed and set to null, so the list keeps no pointer to released memory and the
             // layout has a missing array to find.
             delete[] l.positions;
             l.positions = nullptr;
         },
         nGLBatchRefusal::kMissingArrays},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<nTrilist> list(HandList(3, {0, 1, 2}));
        c.spoil(*list);
        nGLBatch batch;
        EXPECT_EQ(LayoutGLBatch(*list, &batch), c.refusal);
        // A refused list leaves the record as it was.
        EXPECT_EQ(batch.vertex_buffer_size, 0);
        EXPECT_EQ(batch.index_count, 0);
    }
}

// --- Textures -----------------------------------------------------------------------------------

// An 8 x 8 texture of distinct texels.
void FillTexture(nTexture& t, uint32_t width = 8, uint32_t height = 8) {
    // An assertion in a helper returns from the helper alone; the calling test goes on. The
    // pattern i * 7 gives 64 different texels before it repeats, just enough for an 8 x 8 texture.
    // Larger ones hold the pattern more than once.
    ASSERT_TRUE(t.Alloc(width, height, RGBA8));
    uint8_t* p = t.GetPixels();
    for (size_t i = 0; i < size_t{width} * height * 4; ++i) p[i] = static_cast<uint8_t>(i * 7);
}

TEST_F(RenderResources, TextureFormatsFollowThePixelKindAndTheFlags) {
    struct Case {
        const char* name;
        uint32_t system_bits;
        int32_t kind;
        int32_t pixel_kind;
        uint32_t texture_flags;
        bool float_picture;
        GLint internal_format; // 0: compressed by the driver, or RGBA8 when it does not
        int32_t bytes_per_texel;
        bool mipmaps;
    };
    const Case cases[] = {
        {"reduced", 0, nTexture::kKindTexture, 0, 0, false, GL_RGBA4, 2, true},
        {"true colour", kSystemTextureForceTrueColor, nTexture::kKindTexture, 0, 0, false, 0, 0,
         true},
        {"no compression", kSystemTextureNoCompression | kSystemTextureForceTrueColor,
         nTexture::kKindTexture, 0, 0, false, GL_RGBA8, 4, true},
        {"render map", 0, nTexture::kKindRenderMap, 0, nTexture::kDirectUpload, false, GL_RGBA8, 4,
         false},
        {"kept pixels", 0, nTexture::kKindTexture, 0, nTexture::kKeepPixels, false, GL_RGBA4, 2,
         false},
        {"16-bit colour", kSystemTextureNoCompression, nTexture::kKindTexture, 1, 0, false,
         GL_RGBA16, 8, true},
        {"half float", 0, nTexture::kKindTexture, 2, 0, false, GL_RGBA16F_ARB, 8, true},
        {"half float from floats", 0, nTexture::kKindTexture, 0, 0, true, GL_RGB16F_ARB, 6, true},
        {"depth", 0, nTexture::kKindRenderMap, 3, nTexture::kDirectUpload, false,
         GL_DEPTH_COMPONENT32, 3, false},
        {"float depth", 0, nTexture::kKindRenderMap, 4, nTexture::kDirectUpload, false,
         GL_DEPTH_COMPONENT, 2, false},
        {"unknown kind", 0, nTexture::kKindTexture, 7, 0, false, GL_RGBA4, 2, true},
    };
    // The word as the fixture left it. Each case adds its bits to this value, so no case inherits
    // those of the one before.
    const uint32_t system = renderer.GetSystemWord();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.SetSystemWord(system | c.system_bits);
        nTexture t(&engine, c.kind, c.pixel_kind);
        t.SetName(nString(c.name));
        t.SetTextureFlags(c.texture_flags);
        if (c.float_picture)
            ASSERT_TRUE(t.Alloc(8, 8, RGB96F));
        else
            FillTexture(t);
        // Opened after the texture is filled, and anew for each case, so the checks see the lines
        // of one set-up.
        nLogCapture log;
        ASSERT_TRUE(renderer.SetupTexture(&t));
        EXPECT_NO_GL_ERROR();
        const TextureData* data = Record(t);
        ASSERT_NE(data, nullptr);
        ASSERT_NE(data->name, 0u);
        const GLint internal = TextureLevelParameter(data->name, GL_TEXTURE_INTERNAL_FORMAT);
        const bool compressed = TextureLevelParameter(data->name, GL_TEXTURE_COMPRESSED_ARB);
        if (c.internal_format) {
            EXPECT_EQ(internal, c.internal_format);
            // The record counts level 0 alone, 64 texels here. The reduced format gives 64 x 2 =
            // 128 bytes, even though that texture also has mip levels.
            EXPECT_EQ(data->bytes, 64 * c.bytes_per_texel);
        } else if (compressed) {
            // For a compressed texture the count has to be the driver's own figure, since the
            // ratio depends on the format it picked.
            EXPECT_EQ(data->bytes,
                      TextureLevelParameter(data->name, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB));
        } else {
            // The driver kept the texels as they came.
            EXPECT_EQ(data->bytes, 64 * 4);
        }
        EXPECT_EQ(data->compressed, compressed);
        EXPECT_EQ(Stats().texture_bytes, data->bytes);
        // Pixel kind 3 is read without filtering. Kind 4, also a depth format, gets linear
        // filtering like the other textures without mip levels.
        EXPECT_EQ(TextureParameter(data->name, GL_TEXTURE_MIN_FILTER),
                  c.mipmaps                  ? GL_LINEAR_MIPMAP_LINEAR
                  : c.pixel_kind == 3        ? GL_NEAREST
                                             : GL_LINEAR);
        EXPECT_EQ(TextureParameter(data->name, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        // An unknown pixel kind is reported but not refused: the texture is then set up like kind
        // 0, as the RGBA4 expectation in its case shows.
        EXPECT_EQ(log.Has("[!] Unsupported texture format.\n"), c.pixel_kind == 7);
        EXPECT_TRUE(log.Has(std::string("Setup ") + c.name + " (8x8), " +
                            nString::Format("VRAM: %.02fmo", data->bytes / 1048576.0).CStr() +
                            "\n"))
            << log.Text();
        // Copied because the free destroys the record that data points to, and the name is still
        // needed to ask whether the texture exists.
        const GLuint name = data->name;
        renderer.FreeTexture(&t);
        EXPECT_EQ(t.GetRenderData(), nullptr);
        EXPECT_FALSE(glIsTexture(name));
        EXPECT_EQ(Stats().texture_bytes, 0);
        EXPECT_NO_GL_ERROR();
    }
}

TEST_F(RenderResources, TexturesTheDriverCannotHoldBecomeTheErrorBitmap) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // One more than the driver's limit, the smallest side it must refuse. The largest allowed side
    // is asked from the driver, so the test adapts to the machine.
    const uint32_t past = static_cast<uint32_t>(max_size) + 1;
    struct Case {
        const char* name;
        uint32_t width, height;
        std::string line;
    };
    const Case cases[] = {
        {"empty", 0, 0, "[*] Invalid texture 'empty'. Uploading error bitmap.\n"},
        {"no height", 16, 0, "[*] Invalid texture 'no height'. Uploading error bitmap.\n"},
        {"too wide", past, 1,
         "[*] Texture 'too wide' (" + std::to_string(past) +
             "x1) exceeds the driver's largest size of " + std::to_string(max_size) +
             ". Uploading error bitmap.\n"},
        {"too tall", 1, past,
         "[*] Texture 'too tall' (1x" + std::to_string(past) +
             ") exceeds the driver's largest size of " + std::to_string(max_size) +
             ". Uploading error bitmap.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nTexture t(&engine);
        t.SetName(nString(c.name));
        // Gives the texture a size without pixels, so a side past the limit costs no memory, and a
        // side of 0 can be set as well.
        t.SetSizeOnly(c.width, c.height);
        nLogCapture log;
        ASSERT_TRUE(renderer.SetupTexture(&t));
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        const TextureData* data = Record(t);
        ASSERT_NE(data, nullptr);
        // The replacement is a single RGBA texel of 4 bytes, and it is counted by its own size,
        // not by the size the texture asked for. The set-up still returns true, so the texture can
        // be used.
        EXPECT_EQ(data->bytes, 4);
        EXPECT_EQ(Stats().texture_bytes, 4);
        EXPECT_EQ(TextureLevelParameter(data->name, GL_TEXTURE_WIDTH), 1);
        EXPECT_EQ(TextureLevelParameter(data->name, GL_TEXTURE_HEIGHT), 1);
        const std::vector<uint8_t> texel = TexturePixels(data->name, 1, 1);
        EXPECT_TRUE(gltest::NearPixel({texel[0], texel[1], texel[2], texel[3]}, {127, 0, 255, 127},
                                      8));
        renderer.FreeTexture(&t);
        EXPECT_EQ(Stats().texture_bytes, 0);
        EXPECT_NO_GL_ERROR();
    }
}

TEST_F(RenderResources, TexturesAreRefusedOnlyWithoutARendererOrARecord) {
    nTexture t(&engine);
    t.SetName(nString("kept"));
    FillTexture(t);
    EXPECT_FALSE(renderer.SetupTexture(nullptr));

    // Without its record the texture is not set up, and keeps its pixels for
    // a later try.
    renderer.fail_texture_record = true;
    nLogCapture log;
    EXPECT_FALSE(renderer.SetupTexture(&t));
    EXPECT_TRUE(log.Has("[!] Failed to allocate texture data structure.\n"));
    EXPECT_EQ(t.GetRenderData(), nullptr);
    EXPECT_TRUE(t.HasPixels());
    renderer.fail_texture_record = false;

    // The failure flag was cleared first, so the refusal that follows can come only from the
    // closed renderer.
    renderer.Close();
    EXPECT_FALSE(renderer.SetupTexture(&t));
    EXPECT_EQ(t.GetRenderData(), nullptr);
    EXPECT_EQ(Stats().texture_bytes, 0);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderResources, CleanSetupDropsPixelsUnlessTheyAreKept) {
    renderer.SetCleanResourcesOnSetup(true);
    for (const uint32_t flags : {0u, uint32_t{nTexture::kKeepPixels}}) {
        nTexture t(&engine);
        t.SetTextureFlags(flags);
        FillTexture(t, 4, 2);
        // 4 x 2 texels of 4 bytes are 32 bytes, copied now because the set-up may drop or alter
        // the originals.
        const std::vector<uint8_t> before(t.GetPixels(), t.GetPixels() + 32);
        ASSERT_TRUE(renderer.SetupTexture(&t));
        EXPECT_EQ(t.GetWidth(), 4u);
        EXPECT_EQ(t.GetHeight(), 2u);
        if (flags) {
            // Kept pixels are neither dropped nor converted in place.
            ASSERT_TRUE(t.HasPixels());
            EXPECT_EQ(std::vector<uint8_t>(t.GetPixels(), t.GetPixels() + 32), before);
        } else {
            // The pixels are gone, but width and height survive, as checked above for both cases.
            EXPECT_TRUE(t.IsSizeOnly());
        }
        renderer.FreeTexture(&t);
    }
    EXPECT_NO_GL_ERROR();
}

// Level 0 as the driver hands it back (kept pictures have no levels below).
std::vector<uint8_t> UploadedTexels(const nTexture& t) {
    const auto* data = dynamic_cast<const nGL3Renderer::GL_TextureData*>(t.GetRenderData());
    std::vector<uint8_t> texels;
    // An empty result stands for a texture without a record or a name. Two such results would
    // compare equal, so the caller first checks that one of them is not empty.
    if (!data || !data->name) return texels;
    // Sized from the texture itself, which still knows its width and height after its pixels are
    // dropped.
    texels.resize(size_t{4} * t.GetWidth() * t.GetHeight());
    glBindTexture(GL_TEXTURE_2D, data->name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
}

TEST_F(RenderResources, KeptPixelsUploadAsTheSameTexelsDroppedOnesDo) {
    renderer.SetCleanResourcesOnSetup(true);
    // In the uploaded format the kept pixels are read where they are;
    // in another they are converted on a copy. Either way the driver gets
    // what a texture whose pixels go gets, and the kept ones stay.
    for (const nPixelFormat& format : {RGBA8, BGRA8}) {
        SCOPED_TRACE(format.IsEqual(RGBA8) ? "RGBA8" : "BGRA8");
        nTexture dropped(&engine);
        nTexture kept(&engine);
        kept.SetTextureFlags(nTexture::kKeepPixels);
        for (nTexture* t : {&dropped, &kept}) {
            FillTexture(*t, 16, 8);
            ASSERT_TRUE(t->Convert(format));
        }
        // Taken after the conversion to the case's format, so the last check compares the pixels
        // in that same format.
        const std::vector<uint8_t> before(kept.GetPixels(),
                                          kept.GetPixels() + kept.GetBufferSize());
        ASSERT_TRUE(renderer.SetupTexture(&dropped));
        ASSERT_TRUE(renderer.SetupTexture(&kept));
        const std::vector<uint8_t> uploaded = UploadedTexels(kept);
        ASSERT_FALSE(uploaded.empty());
        EXPECT_EQ(uploaded, UploadedTexels(dropped));
        EXPECT_TRUE(kept.GetFormat().IsEqual(format));
        EXPECT_EQ(std::vector<uint8_t>(kept.GetPixels(), kept.GetPixels() + kept.GetBufferSize()),
                  before);
        renderer.FreeTexture(&dropped);
        renderer.FreeTexture(&kept);
    }
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderResources, ByteCountersSurviveAStatisticsReset) {
    nGeometry g(&engine);
    BuildTestCube(g);
    g.AllocateMaterials(1, true);
    ASSERT_TRUE(renderer.SetupGeometry(&g));
    nTexture t(&engine);
    FillTexture(t);
    ASSERT_TRUE(renderer.SetupTexture(&t));
    // A copy by value, because Stats() returns a reference that the reset would change along with
    // the counters.
    const nRenderStatistics before = Stats();
    renderer.ResetStatistics();
    EXPECT_EQ(Stats().texture_bytes, before.texture_bytes);
    EXPECT_EQ(Stats().geometry_bytes, before.geometry_bytes);
    // The frees subtract what the set-ups added. They reach zero because the reset kept the byte
    // counters; had it cleared them, the result would be negative.
    renderer.FreeTexture(&t);
    renderer.FreeGeometry(&g);
    EXPECT_EQ(Stats().texture_bytes, 0);
    EXPECT_EQ(Stats().geometry_bytes, 0);
    EXPECT_NO_GL_ERROR();
}

// A resolver that hides one extension of the real driver.
bool WithoutAnisotropy(const char* name) {
    // Matches part of the name, so the extension stays hidden whatever prefix it is asked for
    // with. All other questions go to the default resolver.
    if (std::strstr(name, "texture_filter_anisotropic")) return false;
    return DefaultGLResolver().has_extension(name);
}

TEST_F(RenderResources, AnisotropyIsAskedForOnlyWhereTheDriverHasIt) {
    // The test needs a driver that really has the extension: the second round hides it from the
    // renderer, but the value is still read back through it.
    ASSERT_TRUE(platform::IsGLExtensionSupported("GL_EXT_texture_filter_anisotropic"));
    GLfloat largest = 0;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &largest);
    const nGLResolver hidden{DefaultGLResolver().get_proc, &WithoutAnisotropy,
                             DefaultGLResolver().version};
    for (const bool has : {true, false}) {
        SCOPED_TRACE(has ? "with the extension" : "without it");
        renderer.SetResolver(has ? &DefaultGLResolver() : &hidden);
        nTexture t(&engine);
        FillTexture(t);
        ASSERT_TRUE(renderer.SetupTexture(&t));
        EXPECT_NO_GL_ERROR();
        GLfloat anisotropy = 0;
        glBindTexture(GL_TEXTURE_2D, Record(t)->name);
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The renderer asks for 16 or the driver's largest value if that is lower. Without the
        // extension the texture keeps 1, GL's initial value, which shows the parameter was never
        // set.
        EXPECT_EQ(anisotropy, has ? std::min(16.0f, largest) : 1.0f);
        renderer.FreeTexture(&t);
    }
    // The renderer holds a pointer to hidden, a local of this test, and outlives it as a member of
    // the fixture. It must not keep that pointer past the end of the test.
    renderer.SetResolver(&DefaultGLResolver());
    EXPECT_NO_GL_ERROR();
}

// RGBA8 4 x 4 texture of zeros, updated from 3 x 3 blocks whose texel i is
// (i + 1, ...).
TEST_F(RenderResources, UpdatesAreClippedToTheTexture) {
    struct Case {
        const char* name;
        int x, y, width, height;
        // Texels (x, y) of the texture that change, and the block texel each gets.
        std::vector<std::array<int, 3>> changed;
    };
    // For the top left, the block starts at (-1, -2), so only its row 2, columns 1 and 2 land on
    // the texture: block texels 7 and 8 go to (0, 0) and (1, 0). The last two cases sit at the
    // ends of the int range, where adding a side to the position or negating it would overflow.
    const Case cases[] = {
        {"inside", 1, 1, 3, 3, {}},
        {"over the top left", -1, -2, 3, 3, {{0, 0, 5 + 2}, {1, 0, 6 + 2}}},
        {"over the bottom right", 3, 3, 3, 3, {{3, 3, 0}}},
        {"left of it", -3, 0, 3, 3, {}},
        {"below it", 0, 4, 3, 3, {}},
        {"far away", INT_MAX - 1, INT_MAX - 1, 3, 3, {}},
        {"far before it", INT_MIN, INT_MIN, 3, 3, {}},
    };
    std::vector<uint8_t> block(3 * 3 * 4);
    // Block texel i has the value i + 1 in all four channels, never 0, so each copied texel can be
    // told from the zeros of the texture.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i / 4 + 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nTexture t(&engine, nTexture::kKindTexture, 0);
        // The small values 1 to 9 are compared exactly, so the texture has to keep eight bits a
        // channel. A plain one would be reduced to four, as in the format test.
        t.SetDirectUpload(true);
        ASSERT_TRUE(t.Alloc(4, 4, RGBA8));
        ASSERT_TRUE(renderer.SetupTexture(&t));
        renderer.UpdateTexture(&t, block.data(), c.width, c.height, c.x, c.y);
        EXPECT_NO_GL_ERROR();
        const std::vector<uint8_t> texels = TexturePixels(Record(t)->name, 4, 4);
        std::vector<uint8_t> want(4 * 4 * 4, 0);
        // All nine block texels land here, so they are computed instead of listed: (1, 1) gets 1
        // and (3, 3) gets 2 x 3 + 2 + 1 = 9.
        if (std::string(c.name) == "inside") {
            for (int y = 1; y < 4; ++y)
                for (int x = 1; x < 4; ++x)
                    for (int k = 0; k < 4; ++k)
                        want[(y * 4 + x) * 4 + k] = static_cast<uint8_t>((y - 1) * 3 + (x - 1) + 1);
        }
        for (const auto& [x, y, b] : c.changed)
            for (int k = 0; k < 4; ++k) want[(y * 4 + x) * 4 + k] = static_cast<uint8_t>(b + 1);
        EXPECT_EQ(texels, want);
        renderer.FreeTexture(&t);
    }
}


// Compressed blocks take sub-images only on whole 4 x 4 blocks, while video
// frames and direct uploads replace any rectangle.
TEST_F(RenderResources, TexturesUpdatedAtAnyTexelAreNeverCompressed) {
    // With true colour forced and compression not switched off, a plain texture is compressed.
    // This is what makes the other two cases meaningful.
    renderer.SetSystemWord(renderer.GetSystemWord() | kSystemTextureForceTrueColor);
    std::vector<uint8_t> block(2 * 2 * 4, 200);
    struct Case {
        const char* name;
        std::function<void(nTexture&)> make;
        bool compressed;
    };
    const Case cases[] = {
        {"streamed", [](nTexture& t) { t.OpenStream("missing.mpg"); }, false},
        {"direct", [](nTexture& t) { t.SetDirectUpload(true); }, false},
        {"plain", [](nTexture&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nTexture t(&engine);
        t.SetName(nString(c.name));
        ASSERT_TRUE(t.Alloc(8, 8, RGBA8));
        // Has to run before the set-up, because that is where the storage format is chosen.
        // Marking the texture afterwards would not change it.
        c.make(t);
        ASSERT_TRUE(renderer.SetupTexture(&t));
        const TextureData* data = Record(t);
        EXPECT_EQ(data->compressed, c.compressed);
        EXPECT_EQ(TextureLevelParameter(data->name, GL_TEXTURE_COMPRESSED_ARB) != 0, c.compressed);
        nLogCapture log;
        // A 2 x 2 rectangle at (1, 3) covers columns 1 and 2 and rows 3 and 4. It starts on no
        // block corner and crosses from one row of 4 x 4 blocks into the next.
        renderer.UpdateTexture(&t, block.data(), 2, 2, 1, 3);
        EXPECT_NO_GL_ERROR();
        EXPECT_EQ(log.Has(std::string("[*] Texture '") + c.name +
                          "' is compressed; only whole 4x4 blocks can be updated.\n"),
                  c.compressed);
        if (!c.compressed) {
            const std::vector<uint8_t> texels = TexturePixels(data->name, 8, 8);
            // The first channel of the rectangle's first texel, the last channel of its last texel
            // at (2, 4), and then the texel just right of its top row, which must still be 0.
            EXPECT_EQ(texels[(3 * 8 + 1) * 4], 200);
            EXPECT_EQ(texels[(4 * 8 + 2) * 4 + 3], 200);
            EXPECT_EQ(texels[(3 * 8 + 3) * 4], 0);
        }
        // Whole blocks, and a rectangle reaching the far edges, go through.
        std::vector<uint8_t> whole(8 * 8 * 4, 90);
        renderer.UpdateTexture(&t, whole.data(), 4, 4, 4, 4);
        renderer.UpdateTexture(&t, whole.data(), 8, 8, 0, 0);
        EXPECT_NO_GL_ERROR();
        // Compression loses precision, so the value is allowed to differ a little; 8 steps are
        // enough to tell 90 from the earlier contents.
        EXPECT_NEAR(TexturePixels(data->name, 8, 8)[0], 90, 8);
        renderer.FreeTexture(&t);
    }
}

// --- Mip levels ---------------------------------------------------------------------------

std::vector<uint8_t> FloatBytes(const std::vector<float>& values) {
    // Keeps the bytes as they lie in memory, so the float case can share the byte vectors of the
    // table below.
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

TEST(MipLevels, EachTexelIsTheMeanOfTheBlockAboveIt) {
    // In the first case the channel sums are 1, 2, 3 and 1019; a quarter of each is 0.25, 0.5,
    // 0.75 and 254.75, which gives 0, 1, 1 and 255. With one column, each pair of rows is
    // averaged: 8 and 16 give 12, 100 and 200 give 150. In the float case the third channel is (3
    // + 5 + 7 - 9) / 4 = 1.5.
    const struct {
        const char* name;
        uint32_t width, height;
        nMipTexels texels;
        std::vector<uint8_t> level;
        std::vector<uint8_t> below;
    } cases[] = {
        // Quarters round down, halves and three quarters up.
        {"rounding", 2, 2, nMipTexels::kRgba8,
         {0, 0, 0, 255, 0, 0, 1, 255, 0, 1, 1, 255, 1, 1, 1, 254},
         {0, 1, 1, 255}},
        {"odd width leaves the last column out", 3, 2, nMipTexels::kRgba8,
         {10, 10, 10, 10, 20, 20, 20, 20, 90, 90, 90, 90,
          10, 10, 10, 10, 20, 20, 20, 20, 90, 90, 90, 90},
         {15, 15, 15, 15}},
        {"one column is taken twice", 1, 4, nMipTexels::kRgba8,
         {8, 0, 0, 0, 16, 0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0},
         {12, 0, 0, 0, 150, 0, 0, 0}},
        {"one texel stays itself", 1, 1, nMipTexels::kRgba8, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"floats", 2, 2, nMipTexels::kRgbFloat,
         FloatBytes({1, 2, 3, 3, 4, 5, 5, 6, 7, 7, 8, -9}), FloatBytes({4, 5, 1.5f})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Halving rounds down but never below one: a width of 3 gives 1, and a width of 1 stays 1.
        // The assertion below ties the expected bytes to this size before anything is written.
        const size_t out = size_t{MipHalfSide(c.width)} * MipHalfSide(c.height);
        ASSERT_EQ(c.below.size(), out * MipTexelBytes(c.texels));
        // One texel more than the level, to see nothing is written past it.
        std::vector<uint8_t> below(c.below.size() + MipTexelBytes(c.texels), 0xAB);
        HalveMipLevel(c.level.data(), c.width, c.height, c.texels, below.data());
        EXPECT_EQ(std::vector<uint8_t>(below.begin(), below.begin() + c.below.size()), c.below);
        EXPECT_EQ(below.back(), 0xAB);
    }
}

// A texture's levels are made from its pixels down to one texel, and an
// update of level 0 still renews them.
TEST_F(RenderResources, MipmappedTexturesHoldEveryLevelOfTheirPixels) {
    // Both bits together keep the texture at eight bits a channel, uncompressed. The averages
    // below are compared exactly, which reduced or compressed storage would spoil.
    renderer.SetSystemWord(renderer.GetSystemWord() | kSystemTextureNoCompression |
                           kSystemTextureForceTrueColor);
    nTexture t(&engine);
    t.SetName(nString("levels"));
    ASSERT_TRUE(t.Alloc(6, 2, RGBA8));
    // Level 1 is 3 x 1: (0 + 10 + 2 + 12) / 4 = 6, then 26 and 46. Level 2 is one texel: the odd
    // third column is left out, so it is the mean of 6 and 26, which is 16, and not that of all
    // three.
    const uint8_t rows[2][6] = {{0, 10, 20, 30, 40, 50}, {2, 12, 22, 32, 42, 52}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) std::memset(t.GetPixels() + (y * 6 + x) * 4, rows[y][x], 4);
    ASSERT_TRUE(renderer.SetupTexture(&t));
    const GLuint name = Record(t)->name;
    const auto level = [name](GLint index, int texels) {
        std::vector<uint8_t> pixels(static_cast<size_t>(texels) * 4);
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexImage(GL_TEXTURE_2D, index, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixels;
    };
    // GL reports a width of 0 for a level that does not exist. That is how the test sees that the
    // chain stops at level 2, where one texel is left.
    const auto width_of = [name](GLint index) {
        GLint width = -1;
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, index, GL_TEXTURE_WIDTH, &width);
        glBindTexture(GL_TEXTURE_2D, 0);
        return width;
    };
    EXPECT_EQ(level(1, 3), std::vector<uint8_t>({6, 6, 6, 6, 26, 26, 26, 26, 46, 46, 46, 46}));
    EXPECT_EQ(level(2, 1), std::vector<uint8_t>({16, 16, 16, 16}));
    EXPECT_EQ(width_of(2), 1);
    EXPECT_EQ(width_of(3), 0);
    // With this setting the driver renews the lower levels whenever level 0 changes, which the
    // update below relies on.
    EXPECT_EQ(TextureParameter(name, GL_GENERATE_MIPMAP), GL_TRUE);

    std::vector<uint8_t> bright(6 * 2 * 4, 200);
    renderer.UpdateTexture(&t, bright.data(), 6, 2, 0, 0);
    // One step of leeway, since these levels are averaged by the driver and its rounding may
    // differ.
    for (uint8_t v : level(1, 3)) EXPECT_NEAR(v, 200, 1);
    EXPECT_NO_GL_ERROR();

    // Floats are averaged as floats.
    nTexture f(&engine);
    ASSERT_TRUE(f.Alloc(2, 2, RGB96F));
    const float values[12] = {1, 2, 3, 3, 4, 5, 5, 6, 7, 7, 8, 9};
    std::memcpy(f.GetPixels(), values, sizeof values);
    ASSERT_TRUE(renderer.SetupTexture(&f));
    float mean[3] = {};
    glBindTexture(GL_TEXTURE_2D, Record(f)->name);
    // Level 1 of a 2 x 2 texture is a single texel, so three floats are enough to receive it.
    glGetTexImage(GL_TEXTURE_2D, 1, GL_RGB, GL_FLOAT, mean);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_FLOAT_EQ(mean[0], 4.0f);
    EXPECT_FLOAT_EQ(mean[1], 5.0f);
    EXPECT_FLOAT_EQ(mean[2], 6.0f);
    EXPECT_NO_GL_ERROR();
    renderer.FreeTexture(&f);
    renderer.FreeTexture(&t);
}

TEST_F(RenderResources, DepthTexturesTakeNoColourUpdates) {
    // Pixel kind 3 is the one stored as GL_DEPTH_COMPONENT32 in the format test.
    nTexture t(&engine, nTexture::kKindRenderMap, 3);
    t.SetName(nString("depth"));
    t.SetDirectUpload(true);
    t.SetSizeOnly(4, 4);
    ASSERT_TRUE(renderer.SetupTexture(&t));
    std::vector<uint8_t> block(4 * 4 * 4, 1);
    nLogCapture log;
    renderer.UpdateTexture(&t, block.data(), 4, 4, 0, 0);
    EXPECT_TRUE(log.Has("[*] Texture 'depth' holds depth; colours cannot update it.\n"));
    // Sending colours to a depth texture would raise a GL error, so a clean error state means the
    // update was refused before it reached the driver.
    EXPECT_NO_GL_ERROR();
    renderer.FreeTexture(&t);
}

} // namespace
