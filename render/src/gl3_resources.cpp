/*
 * Turns the engine's geometries and textures into GL buffers and textures, and releases them
 * again. A geometry becomes triangle lists, which are laid out and checked as batches before their
 * indices and vertices pass through one staging block, filled between BeginBufferUpload and
 * EndBufferUpload. A texture is brought to a format the driver reads and uploaded, or gets its
 * parameters only, while its storage waits for MakeTextureStorage. The record attached as render
 * data marks an object as set up, so a failed set-up has to detach it. The free methods also take
 * the bytes a record counted back out of m_statistics.
 */
#include "engine/geometry.h"
#include "engine/texture.h"
#include "engine/trianglelist.h"
#include "foundation/log.h"
#include "foundation/mathutil.h"
#include "gl3_mipmaps.h"
#include "gl3_renderer.h"
#include "gl3_texturebinding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

void LogGeometryRefused(const nGeometry* geometry, const char* why) {
    *g_log << "[!] "
           << "cannot setup geometry '" << geometry->GetName() << "', " << why << ".\n";
}

// The GL form of a texture's pixel kind and what one texel counts.
struct TextureFormat {
    GLint internal_format;
    GLenum format;
    GLenum type;
    int32_t bytes_per_texel; // 0: the driver's compressed size
    // Bytes per source pixel the upload reads; 0: no pixels are handed over.
    uint32_t source_bytes_per_pixel;
    // UploadTexture stores the opposite of this as the record's colour flag, by which
    // UpdateTexture refuses RGBA data for depth textures.
    bool depth;
    // Sampled texel by texel, compared as luminance.
    bool nearest;
};

// depth24: the driver refused 32-bit depth maps as attachments.
TextureFormat ChooseFormat(int32_t pixel_kind, bool float_source, bool reduce, bool true_colour,
                           bool depth24) {
    // UploadTexture turns a kind outside 0 to 4 into 0 beforehand, so the default case stands for
    // plain 8-bit colour. The byte counts feed the statistics and the check of the source buffer's
    // size, so they must agree with the format and type beside them.
    switch (pixel_kind) {
    case 1: return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_BYTE, 8, 4, false, false};
    case 2:
        // A float source is read as three 4-byte floats a pixel, 12 bytes, and stored without
        // alpha. Other sources of this kind are read as four bytes and stored as four half floats,
        // 8 bytes a texel.
        if (float_source) return {GL_RGB16F_ARB, GL_RGB, GL_FLOAT, 6, 12, false, false};
        return {GL_RGBA16F_ARB, GL_RGBA, GL_UNSIGNED_BYTE, 8, 4, false, false};
    // Counted at 3 bytes a texel, as the statistics always have.
    case 3:
        if (depth24)
            return {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 2, 0, true, true};
        return {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 3, 0, true, true};
    // Unlike kind 3, this depth kind accepts pixels, one float each, and leaves the filters
    // linear.
    case 4: return {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_FLOAT, 2, 4, true, false};
    default:
        // Reduction means 4 bits a channel, or the driver's compression when true colour is
        // forced. A 256 x 256 texture then counts 131072 bytes as GL_RGBA4 against 262144 as
        // GL_RGBA8; the compressed size is known only after the upload, hence the 0.
        if (reduce && !true_colour)
            return {GL_RGBA4, GL_RGBA, GL_UNSIGNED_BYTE, 2, 4, false, false};
        if (reduce) return {GL_COMPRESSED_RGBA_ARB, GL_RGBA, GL_UNSIGNED_BYTE, 0, 4, false, false};
        return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 4, false, false};
    }
}

// The source texels the processor can average, as the format hands them over.
bool MipTexelsOf(const TextureFormat& format, nMipTexels* texels) {
    // Format, type and byte count must all agree, because the averaging is told nothing but the
    // texel kind and the sides. On false, *texels stays as the caller set it.
    if (format.format == GL_RGBA && format.type == GL_UNSIGNED_BYTE &&
        format.source_bytes_per_pixel == 4) {
        *texels = nMipTexels::kRgba8;
        return true;
    }
    if (format.format == GL_RGB && format.type == GL_FLOAT && format.source_bytes_per_pixel == 12) {
        *texels = nMipTexels::kRgbFloat;
        return true;
    }
    return false;
}

// Uploads the levels below level 0 of the bound texture, down to 1 x 1, each
// from the one above; false when there is no memory to make them in.
bool UploadMipLevels(const void* pixels, uint32_t width, uint32_t height, nMipTexels texels,
                     const TextureFormat& format) {
    // Level 1 is the largest level made here, so two blocks of its size serve all the levels. A
    // 256 x 64 image needs 128 x 32 texels in each block.
    const size_t largest = size_t{MipHalfSide(width)} * MipHalfSide(height) * MipTexelBytes(texels);
    std::unique_ptr<uint8_t[]> above(new (std::nothrow) uint8_t[largest]);
    std::unique_ptr<uint8_t[]> below(new (std::nothrow) uint8_t[largest]);
    if (!above || !below) return false;
    // The first pass reads the caller's pixels directly and never writes to them; later passes
    // read the level made just before.
    const auto* level = static_cast<const uint8_t*>(pixels);
    // The loop runs until both sides are 1: a 4 x 1 image gets level 1 at 2 x 1 and level 2 at 1 x
    // 1, and a 1 x 1 image gets no further level.
    for (GLint index = 1; width > 1 || height > 1; ++index) {
        HalveMipLevel(level, width, height, texels, below.get());
        width = MipHalfSide(width);
        height = MipHalfSide(height);
        glTexImage2D(GL_TEXTURE_2D, index, format.internal_format, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, format.format, format.type, below.get());
        // The level just written becomes the source of the next, and the older block is free to be
        // overwritten. The swap exchanges the owners, so the raw pointer has to be fetched again
        // after it.
        std::swap(above, below);
        level = above.get();
    }
    return true;
}

// Level 0 of the bound texture.
bool BoundTextureIsCompressed() {
    // Starts as GL_FALSE, so a query the driver refuses counts as not compressed.
    GLint compressed = GL_FALSE;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_ARB, &compressed);
    return compressed != GL_FALSE;
}

// What a compressed texture of the driver takes; asked only of textures the
// driver did compress (it refuses the question for the others).
int64_t CompressedBytes(int64_t uncompressed) {
    // GL_COMPRESSED_RGBA_ARB is only a request: the driver may store the texture uncompressed, and
    // then the caller's estimate is the answer.
    if (!BoundTextureIsCompressed()) return uncompressed;
    GLint size = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB, &size);
    return size;
}

// Compressed blocks are 4 x 4 texels: a sub-image must start on a block and
// cover whole blocks or reach the texture's edge.
bool OnCompressedBlocks(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t width,
                        int32_t height) {
    // On a texture 10 texels wide, a span from 8 to 10 passes because it ends at the edge, while 4
    // to 6 fails, as it covers half a block.
    return x0 % 4 == 0 && y0 % 4 == 0 && ((x1 - x0) % 4 == 0 || x1 == width) &&
           ((y1 - y0) % 4 == 0 || y1 == height);
}

} // namespace

// --- Records --------------------------------------------------------------------------

nGL3Renderer::GL_GeometryData::~GL_GeometryData() {
    // Releases the processor's memory only. The GL buffer names are held in the batches too, so
    // FreeGeometry must delete the buffers before it deletes the record.
    for (int32_t i = 0; batches && i < batch_count; ++i) {
        delete[] batches[i].bone_table;
        delete[] batches[i].bone_matrices;
        delete[] batches[i].skin_vertices;
        delete[] batches[i].skin_posed;
    }
    delete[] batches;
}

nGL3Renderer::GL_GeometryData* nGL3Renderer::NewGeometryData() {
    return new (std::nothrow) GL_GeometryData;
}

nGL3Renderer::GL_TextureData* nGL3Renderer::NewTextureData() {
    return new (std::nothrow) GL_TextureData;
}

nLinkedList* nGL3Renderer::ConvertToTrilists(nGeometry* geometry) {
    return ConvertGeometryToTrilists(geometry, kBatchTriangles);
}

// --- Buffer uploads ----------------------------------------------------------------------

void* nGL3Renderer::BeginBufferUpload(uint32_t* name, size_t size) {
    ::operator delete(m_staging);
    // Stays null on the early returns below, which makes a following EndBufferUpload do nothing.
    // Freeing the old block first also covers an upload that was begun and never ended.
    m_staging = nullptr;
    m_staging_size = size;
    if (!name) return nullptr;
    *name = 0;
    if (!m_gl.glGenBuffersARB || !m_gl.glBindBufferARB) return nullptr;
    // The upload binds buffers of its own.
    ForgetKeptBuffers();
    GLuint buffer = 0;
    // The name reaches the caller before the staging block is allocated. When that allocation
    // fails, the caller still holds a buffer it has to delete.
    m_gl.glGenBuffersARB(1, &buffer);
    *name = buffer;
    // EndBufferUpload fills whichever buffer is bound to this target, so nothing else may bind an
    // array buffer in between. Indices go through the same target: a GL buffer is not tied to the
    // one it was filled through.
    m_gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
    m_staging = ::operator new(size, std::nothrow);
    // Client-side vertex arrays of the debug drawing must not read from a
    // buffer left bound.
    if (!m_staging) m_gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    return m_staging;
}

// Copies the staging block into the bound buffer, then unbinds the buffer and frees the block. The
// pointer BeginBufferUpload returned is invalid afterwards.
void nGL3Renderer::EndBufferUpload() {
    if (!m_staging) return;
    if (m_gl.glBufferDataARB && m_gl.glBindBufferARB) {
        m_gl.glBufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(m_staging_size),
                             m_staging, GL_STATIC_DRAW_ARB);
        m_gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    }
    ::operator delete(m_staging);
    m_staging = nullptr;
    m_staging_size = 0;
}

// --- Geometries -----------------------------------------------------------------------------

bool nGL3Renderer::SetupGeometry(nGeometry* geometry) {
    if (!geometry) return false;
    // An existing record ends the call at once, so changed vertices or materials reach GL only
    // after FreeGeometry and a new set-up.
    if (geometry->GetRenderData()) return true;
    if (!IsOpen()) {
        LogGeometryRefused(geometry, "system not ready");
        FreeGeometry(geometry);
        return false;
    }
    if (!geometry->GetVertexCount() || !geometry->GetPolygonCount() ||
        !geometry->GetMaterialCount()) {
        LogGeometryRefused(geometry, "geometry is empty");
        FreeGeometry(geometry);
        return false;
    }
    GL_GeometryData* data = NewGeometryData();
    if (!data) {
        LogGeometryRefused(geometry, "out of memory");
        return false;
    }
    // Attached this early because FreeGeometry finds the record through the geometry: from here
    // on, one call undoes whatever part of the set-up was done.
    geometry->SetRenderData(data);
    geometry->UpdateMaterialFlags();
    geometry->BuildPolygonBindingOffsets();

    // A record without batches must not stay attached: the next set-up
    // would take it for a finished one and draw nothing.
    nLinkedList* lists = ConvertToTrilists(geometry);
    if (!lists) {
        LogGeometryRefused(geometry, "no triangle list");
        FreeGeometry(geometry);
        return false;
    }
    // The way out for failures once the lists exist. FreeGeometry deletes the buffers made so far
    // and takes back their counted bytes. A null error means the reason has already been logged.
    auto fail = [&](const char* error) {
        if (error) *g_log << "[!] " << error;
        delete lists;
        FreeGeometry(geometry);
        return false;
    };
    const int32_t count = lists->GetCount();
    if (count > 0) {
        data->batches = new (std::nothrow) GL_Batch[static_cast<size_t>(count)];
        if (!data->batches) {
            LogGeometryRefused(geometry, "out of memory");
            return fail(nullptr);
        }
        // Set only once the array exists, since the destructor and FreeGeometry walk this many
        // batches.
        data->batch_count = count;
    }

    // Every list is checked before anything is uploaded; each laid-out batch
    // counts its vertex bytes at once, so a release subtracts what was added.
    int32_t i = 0;
    for (nLinkedListEntry* entry = lists->GetHead(); entry && i < count;
         entry = entry->GetNext(), ++i) {
        const nTrilist& list = *static_cast<const nTrilist*>(entry);
        GL_Batch& batch = data->batches[i];
        const nGLBatchRefusal refusal = LayoutGLBatch(list, &batch);
        if (refusal != nGLBatchRefusal::kNone) {
            *g_log << "[!] "
                   << "cannot setup geometry '" << geometry->GetName()
                   << "', triangle list " << i << " has " << DescribeGLBatchRefusal(refusal)
                   << ".\n";
            return fail(nullptr);
        }
        m_statistics.geometry_bytes =
            AddSaturated(m_statistics.geometry_bytes, batch.vertex_buffer_size);
    }

    // The second pass walks the same lists in the same order, so i pairs each list with the batch
    // that was laid out from it.
    i = 0;
    for (nLinkedListEntry* entry = lists->GetHead(); entry && i < count;
         entry = entry->GetNext(), ++i) {
        const nTrilist& list = *static_cast<const nTrilist*>(entry);
        GL_Batch& batch = data->batches[i];
        // The bone ids are copied because the lists are deleted at the end of the set-up. The
        // matrices only get their room here, 16 floats a bone: 20 bones take 320 floats.
        if (list.bone_count) {
            batch.bone_count = static_cast<int32_t>(list.bone_count);
            batch.bone_table = new (std::nothrow) int16_t[list.bone_count];
            batch.bone_matrices = new (std::nothrow) float[size_t{16} * list.bone_count];
            if (!batch.bone_table || !batch.bone_matrices) {
                LogGeometryRefused(geometry, "out of memory");
                return fail(nullptr);
            }
            std::copy(list.bone_ids, list.bone_ids + list.bone_count, batch.bone_table);
        }
        void* indices = BeginBufferUpload(&batch.index_buffer, GLBatchIndexBytes(batch));
        // A null result can still have left a buffer name in the batch; fail reaches and deletes
        // it through FreeGeometry.
        if (!indices) return fail("index VBO creation error.\n");
        WriteGLBatchIndices(list, batch, indices);
        EndBufferUpload();
        const size_t vertex_bytes = static_cast<size_t>(batch.vertex_buffer_size);
        if (batch.bone_slot_offset >= 0) {
            // Kept for the draws without a program, which pose it themselves.
            batch.skin_vertices = new (std::nothrow) uint8_t[vertex_bytes];
            // Six floats for each vertex, so 100 vertices take 600. The count is widened to size_t
            // before the multiplication, which therefore runs in the wider type.
            batch.skin_posed =
                new (std::nothrow) float[size_t{6} * static_cast<uint32_t>(batch.vertex_count)];
            if (!batch.skin_vertices || !batch.skin_posed) {
                LogGeometryRefused(geometry, "out of memory");
                return fail(nullptr);
            }
            WriteGLBatchVertices(list, batch, batch.skin_vertices);
        }
        void* vertices = BeginBufferUpload(&batch.vertex_buffer, vertex_bytes);
        if (!vertices) return fail("Vertex VBO creation error.\n");
        // A batch with a kept copy is written once and copied, so the buffer and the copy hold the
        // same bytes.
        if (batch.skin_vertices)
            std::memcpy(vertices, batch.skin_vertices, vertex_bytes);
        else
            WriteGLBatchVertices(list, batch, vertices);
        EndBufferUpload();
    }
    delete lists;
    // Reached only after all batches are uploaded. A set-up that fails leaves the geometry its
    // source data, and can be tried again.
    if (GetCleanResourcesOnSetup()) geometry->FreeData();
    return true;
}

void nGL3Renderer::FreeGeometry(nGeometry* geometry) {
    if (!geometry) return;
    auto* data = static_cast<GL_GeometryData*>(geometry->GetRenderData());
    if (!data) return;
    // Without the context the names went with it. A deleted buffer leaves
    // its bindings, and its name may come back for another.
    const bool live = IsOpen() && m_gl.glDeleteBuffersARB;
    // Only needed when buffers are really deleted: the kept bindings could otherwise be mistaken
    // for a new buffer that was given an old name.
    if (live) ForgetKeptBuffers();
    for (int32_t i = 0; data->batches && i < data->batch_count; ++i) {
        GL_Batch& batch = data->batches[i];
        // Taken back even without a context, because the bytes were added when the batch was laid
        // out, before any buffer existed.
        m_statistics.geometry_bytes =
            AddSaturated(m_statistics.geometry_bytes, -int64_t{batch.vertex_buffer_size});
        for (uint32_t* name : {&batch.vertex_buffer, &batch.index_buffer}) {
            // A name is 0 when the set-up stopped before it reached this buffer.
            if (live && *name) m_gl.glDeleteBuffersARB(1, name);
            *name = 0;
        }
    }
    delete data;
    // With the render data cleared, a second release does nothing and SetupGeometry builds the
    // geometry anew.
    geometry->SetRenderData(nullptr);
}

void nGL3Renderer::UpdateGeometry(nGeometry* geometry, int, int) {
    if (geometry && geometry->GetStatic())
        *g_log << "[*] "
               << "!! Warning, you are trying to update a static geometry, make it dynamic "
                  "first.\n";
}

// --- Textures --------------------------------------------------------------------------------

bool nGL3Renderer::SetupTexture(nTexture* texture) {
    return SetupTexture(texture, GL_CLAMP_TO_EDGE);
}

bool nGL3Renderer::SetupTexture(nTexture* texture, GLint wrap, bool storage_on_use) {
    if (!IsOpen() || !texture) return false;
    // The pixels are not read again for a texture that has its record. That is why CreateRenderMap
    // frees an existing map before it sets it up with a new size or kind.
    if (texture->GetRenderData()) return true;
    const uint32_t flags = texture->GetTextureFlags();
    const bool keep = (flags & nTexture::kKeepPixels) != 0;
    const bool direct = (flags & nTexture::kDirectUpload) != 0;
    const bool drop = GetCleanResourcesOnSetup() && !keep;

    // A texture without its record must not count as set up.
    GL_TextureData* data = NewTextureData();
    if (!data) {
        *g_log << "[!] "
               << "Failed to allocate texture data structure.\n";
        return false;
    }
    texture->SetRenderData(data);
    // Only a wish at this point: UploadTexture withdraws it for a texture that has pixels to
    // upload or a compressed format.
    data->storage_on_use = storage_on_use;

    // Kept pixels stay as they are: the conversion below works on a copy.
    // Pixels already in the uploaded format are read as they are (a UI
    // window's picture is redrawn and set up anew as it grows).
    const bool as_uploaded = texture->GetKind() == nTexture::kKindTexture &&
                             texture->HasPixels() && texture->GetFormat().IsEqual(RGBA8);
    nTexture* copy = nullptr;
    nTexture* source = texture;
    if (!direct && keep && !as_uploaded) {
        copy = new (std::nothrow)
            nTexture(texture->GetEngine(), nTexture::kKindTexture, texture->GetPixelKind());
        bool copied = copy != nullptr;
        // A texture without pixels has nothing to copy, so the copy takes only its size.
        if (copied && texture->HasPixels())
            copied = copy->CopyFrom(*texture);
        else if (copied)
            copy->SetSizeOnly(texture->GetWidth(), texture->GetHeight());
        if (!copied) {
            delete copy;
            *g_log << "[!] "
                   << "Failed to allocate texture data structure.\n";
            // Removes the record attached above; left in place, it would make the next call report
            // the texture as set up.
            FreeTexture(texture);
            return false;
        }
        // UploadTexture reads flags and name from its source. Without kKeepPixels on the copy, a
        // kept texture would be given mipmaps.
        copy->SetTextureFlags(flags);
        copy->SetName(texture->GetName());
        source = copy;
    }
    // Float pixels are not reduced to 8 bits: whatever kind the source had, it becomes kind 2, the
    // one whose format reads floats as colour.
    if (source->GetFormat().is_float)
        source->SetPixelKind(2);
    else
        source->Convert(RGBA8);

    // Streamed frames and direct uploads are replaced by sub-images at any
    // texel, which compressed blocks do not take.
    const int32_t kind = texture->GetPixelKind();
    const bool reduce = !HasSystemFlag(kSystemTextureNoCompression) && !direct &&
                        !texture->GetStreamInterface() && kind != 3 && kind != 4;
    // A size the driver cannot take is no failure here: UploadTexture puts a 1 x 1 error texture
    // in its place, and the set-up still returns true.
    UploadTexture(data, source, reduce, wrap);
    delete copy;
    // Must follow the upload, because the source may be this very texture and its pixels are read
    // there.
    if (drop) texture->SetSizeOnly(texture->GetWidth(), texture->GetHeight());
    return true;
}

bool nGL3Renderer::UploadTexture(GL_TextureData* data, nTexture* source, bool reduce,
                                 GLint wrap) {
    if (!data || !source) return false;
    const nString& name = source->GetName();
    const uint32_t width = source->GetWidth();
    const uint32_t height = source->GetHeight();

    nGLTextureBindingScope binding;
    GLuint texture_name = 0;
    glGenTextures(1, &texture_name);
    data->name = texture_name;
    glBindTexture(GL_TEXTURE_2D, texture_name);
    // GL's default minifying filter reads mipmaps, and a texture with level 0 alone would be
    // incomplete under it. Linear filters hold unless the mipmapped or nearest cases below replace
    // them.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    int64_t bytes = 0;
    // A negative limit would become a huge unsigned number, so it is raised to 0 first.
    const auto max_size = static_cast<uint32_t>(std::max(m_max_texture_size, 0));
    const bool oversized = width > max_size || height > max_size;
    if (width == 0 || height == 0 || oversized) {
        if (oversized)
            *g_log << "[*] "
                   << "Texture '" << name << "' (" << width << "x" << height
                   << ") exceeds the driver's largest size of " << m_max_texture_size
                   << ". Uploading error bitmap.\n";
        else
            *g_log << "[*] "
                   << "Invalid texture '" << name << "'. Uploading error bitmap.\n";
        static const uint8_t kErrorTexel[4] = {127, 0, 255, 127};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_ARB, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     kErrorTexel);
        // The record holds the size GL has, not the one the texture asked for, so UpdateTexture
        // clips against 1 x 1.
        data->width = 1;
        data->height = 1;
        data->colour = true;
        data->compressed = BoundTextureIsCompressed();
        bytes = 4;
    } else {
        int32_t kind = source->GetPixelKind();
        if (kind < 0 || kind > 4) {
            *g_log << "[!] "
                   << "Unsupported texture format.\n";
            kind = 0;
        }
        const uint32_t flags = source->GetTextureFlags();
        // Render maps, kept and directly updated textures and depth kinds stay with level 0 alone.
        // The driver's generator is required even though the levels are mostly made here, as it
        // steps in when there are no pixels or no memory.
        const bool mipmapped = m_gl.glGenerateMipmapEXT &&
                               source->GetKind() != nTexture::kKindRenderMap &&
                               !(flags & (nTexture::kKeepPixels | nTexture::kDirectUpload)) &&
                               kind != 3 && kind != 4;
        if (mipmapped) {
            // GL does not know the parameter without the extension and would raise an error.
            if (m_resolver && m_resolver->has_extension &&
                m_resolver->has_extension("GL_EXT_texture_filter_anisotropic"))
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 16.0f);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            // This filter blends between two levels, so the texture is complete only once all
            // levels down to 1 x 1 exist.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        }
        const TextureFormat format =
            ChooseFormat(kind, source->GetFormat().is_float != 0, reduce,
                         HasSystemFlag(kSystemTextureForceTrueColor), m_depth24_fallback);
        // Overrides the linear filters set above. A caller that wants others has to set them after
        // the set-up, as CreateShadowMaps does with its linear ones.
        if (format.nearest) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
        }
        // The driver reads width x height source pixels: only a block of
        // exactly that size is handed over.
        const size_t texels = size_t{width} * height;
        const void* pixels = nullptr;
        if (format.source_bytes_per_pixel && source->HasPixels()) {
            // A 64 x 64 texture must bring exactly 16384 bytes as RGBA, or 49152 as three floats.
            // With any other size pixels stays null, and the texture gets its storage with
            // undefined contents.
            if (source->GetBufferSize() == texels * format.source_bytes_per_pixel)
                pixels = source->GetPixels();
            else
                *g_log << "[*] "
                       << "Texture '" << name
                       << "' has pixels the renderer cannot read; uploaded without them.\n";
        }
        // Only a texture without pixels of an uncompressed format can wait.
        data->storage_on_use = data->storage_on_use && !pixels && format.bytes_per_texel != 0;
        // Kept so that MakeTextureStorage can later make the same allocation without choosing the
        // format again.
        data->storage_internal_format = format.internal_format;
        data->storage_format = format.format;
        data->storage_type = format.type;
        // The levels below level 0 are made here from its pixels; the driver
        // makes them where there are none to make them from.
        nMipTexels mip_texels = nMipTexels::kRgba8;
        const bool own_levels = mipmapped && pixels && MipTexelsOf(format, &mip_texels);
        // Has to be set before level 0 is specified, since that is what triggers the driver's
        // generation. With levels made here it is set only afterwards, or the driver would make
        // them as well.
        if (mipmapped && !own_levels) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
        // When the storage waits, the texture has a name and parameters but no texels, and
        // MakeTextureStorage must run before it is drawn into or sampled.
        if (!data->storage_on_use)
            glTexImage2D(GL_TEXTURE_2D, 0, format.internal_format, static_cast<GLsizei>(width),
                         static_cast<GLsizei>(height), 0, format.format, format.type, pixels);
        if (own_levels) {
            // UploadMipLevels fails before it uploads any level, so the driver then makes the
            // whole chain from level 0.
            if (!UploadMipLevels(pixels, width, height, mip_texels, format))
                m_gl.glGenerateMipmapEXT(GL_TEXTURE_2D);
            // A later sub-image of level 0 still renews the levels below.
            glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
        data->width = static_cast<int32_t>(width);
        data->height = static_cast<int32_t>(height);
        data->colour = !format.depth;
        // The driver is asked only where compression was requested, and its answer decides whether
        // UpdateTexture insists on whole blocks.
        data->compressed = format.bytes_per_texel == 0 && BoundTextureIsCompressed();
        const int64_t plain = static_cast<int64_t>(texels) * 4;
        // Counts level 0 only: 256 x 256 texels of GL_RGBA8 give 262144 bytes, with or without
        // mipmaps. A texture whose storage still waits is counted in full already.
        bytes = format.bytes_per_texel ? static_cast<int64_t>(texels) * format.bytes_per_texel
                                       : CompressedBytes(plain);
    }

    // The statistics hold 32-bit counts; a run of huge resources saturates
    // them instead of wrapping round to nonsense.
    data->bytes = AddSaturated(bytes, 0);
    // The amount added is the clamped one kept in the record, which is also what FreeTexture
    // subtracts.
    m_statistics.texture_bytes = AddSaturated(m_statistics.texture_bytes, data->bytes);
    *g_log << "Setup " << name << " (" << width << "x" << height << "), "
           << nString::Format("VRAM: %.02fmo",
                              static_cast<double>(m_statistics.texture_bytes) / 1048576.0)
           << "\n";
    return true;
}

void nGL3Renderer::MakeTextureStorage(nTexture* texture) {
    // A missing texture, or one that was never set up, ends as a null record, which the overload
    // below ignores.
    MakeTextureStorage(texture ? dynamic_cast<GL_TextureData*>(texture->GetRenderData()) : nullptr);
}

void nGL3Renderer::MakeTextureStorage(GL_TextureData* data) {
    // After the first allocation the flag is false and further calls return here, so this can be
    // called ahead of every use.
    if (!data || !data->storage_on_use || !data->name || !IsOpen()) return;
    nGLTextureBindingScope binding;
    glBindTexture(GL_TEXTURE_2D, data->name);
    // Filters, wrapping and compare mode belong to the texture name, so those set before the
    // storage existed still apply. The new texels are undefined until something is drawn or
    // uploaded into them.
    glTexImage2D(GL_TEXTURE_2D, 0, data->storage_internal_format, data->width, data->height, 0,
                 data->storage_format, data->storage_type, nullptr);
    data->storage_on_use = false;
}

void nGL3Renderer::FreeTexture(nTexture* texture) {
    if (!texture) return;
    auto* data = static_cast<GL_TextureData*>(texture->GetRenderData());
    if (!data) return;
    // Without an open renderer the GL name is left alone, but the statistics and the record are
    // still cleared below.
    if (data->name && IsOpen()) {
        const GLuint name = data->name;
        glDeleteTextures(1, &name);
    }
    m_statistics.texture_bytes = AddSaturated(m_statistics.texture_bytes, -int64_t{data->bytes});
    delete data;
    texture->SetRenderData(nullptr);
}

void nGL3Renderer::UpdateTexture(nTexture* texture, const void* rgba8, int width, int height,
                                 int x, int y) {
    if (!texture || !rgba8 || width <= 0 || height <= 0 || !IsOpen()) return;
    auto* data = static_cast<GL_TextureData*>(texture->GetRenderData());
    if (!data || !data->name) return;
    // A sub-image can only replace texels that exist, so storage that still waits is made first.
    MakeTextureStorage(data);
    if (!data->colour) {
        *g_log << "[*] "
               << "Texture '" << texture->GetName()
               << "' holds depth; colours cannot update it.\n";
        return;
    }
    // Only the part of the rectangle that lies on the texture is replaced.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    // Summed in 64 bits, as x + width could overflow an int. With x = -8 and width = 32 on a
    // texture 64 wide, x0 is 0 and x1 is 24.
    const int64_t x1 = std::min<int64_t>(int64_t{x} + width, data->width);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + height, data->height);
    if (x1 <= x0 || y1 <= y0) return;
    // Tests the clipped rectangle, so an update hanging over the right or bottom edge can still
    // pass.
    if (data->compressed && !OnCompressedBlocks(x0, y0, x1, y1, data->width, data->height)) {
        *g_log << "[*] "
               << "Texture '" << texture->GetName()
               << "' is compressed; only whole 4x4 blocks can be updated.\n";
        return;
    }
    nGLTextureBindingScope binding;
    glBindTexture(GL_TEXTURE_2D, data->name);
    // The caller's rows stay width pixels long even when only part of each is used. In the example
    // above, GL skips the first 8 pixels of every 32-pixel row and reads 24.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, static_cast<GLint>(x0 - x));
    glPixelStorei(GL_UNPACK_SKIP_ROWS, static_cast<GLint>(y0 - y));
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x0), static_cast<GLint>(y0),
                    static_cast<GLsizei>(x1 - x0), static_cast<GLsizei>(y1 - y0), GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba8);
    // These settings are shared by all uploads: a row length left behind would make the next
    // glTexImage2D read its pixels with the wrong stride.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}
