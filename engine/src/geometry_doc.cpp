// Geometry documents: the "Geometry" tag with its binary chunks (raw-byte
// values, little-endian) and their readable variants.
//
// Every binary chunk is checked against the bytes present and against the
// counts read before it, and every vertex and bone index against what the
// geometry holds, before anything is copied: a chunk that does not add up is
// refused with an error line and leaves its arrays empty.
#include "engine/geometry.h"

#include "engine/material.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/nml.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Proxies load further geometries, which may name their own proxies; a
// document naming itself (directly or through others) must not recurse for
// ever.
constexpr int kMaxProxyDepth = 8;
int g_proxy_depth = 0;

constexpr int32_t kMaxCorners = 0x7FFF;

nMetaTag* FindChild(const nMetaTag* tag, const char* name) {
    nMetaTagIterator it;
    while (nMetaTag* child = tag->NextChild(it))
        if (child->GetName().EqualsCStr(name)) return child;
    return nullptr;
}

int32_t CountChildren(const nMetaTag* tag, const char* name) {
    int32_t count = 0;
    nMetaTagIterator it;
    while (nMetaTag* child = tag->NextChild(it))
        if (!name || child->GetName().EqualsCStr(name)) ++count;
    return count;
}

bool Is(const nMetaTag* tag, const char* name) { return tag->GetName().EqualsCStr(name); }

int32_t ReadInt(const nMetaTag* tag, int32_t fallback = 0) {
    int32_t value = fallback;
    tag->GetValue().GetNumberAsInt(&value);
    return value;
}

float ReadFloat(const nMetaTag* tag, float fallback = 0.0f) {
    float value = fallback;
    tag->GetValue().GetNumberAsFloat(&value);
    return value;
}

float ReadFloatChild(const nMetaTag* tag, const char* name, float fallback) {
    const nMetaTag* child = FindChild(tag, name);
    return child ? ReadFloat(child, fallback) : fallback;
}

// Raw bytes of a tag's value; an empty view for other values.
struct Bytes {
    const uint8_t* data = nullptr;
    uint64_t length = 0;

    explicit Bytes(const nMetaTag* tag) {
        data = tag->GetValue().PeekBinary();
        length = data ? static_cast<uint64_t>(tag->GetValue().GetBinaryLength()) : 0;
    }
    // Little-endian in the file. One load: the compiler does not merge the
    // four byte loads of the shifted form in the readers' loops.
    uint32_t U32(uint64_t offset) const {
        uint32_t value;
        std::memcpy(&value, data + offset, sizeof value);
        if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
        return value;
    }
    int32_t I32(uint64_t offset) const { return static_cast<int32_t>(U32(offset)); }
    float F32(uint64_t offset) const {
        const uint32_t bits = U32(offset);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

void PutU32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}
void PutF32(uint8_t* out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(out, bits);
}

nVector DecodeNormal(const uint8_t* bytes) {
    const auto c = [](uint8_t b) { return static_cast<float>(static_cast<int8_t>(b)) / 127.0f; };
    return nVector(c(bytes[0]), c(bytes[1]), c(bytes[2])).Normalize();
}
void EncodeNormal(uint8_t* out, const nVector& n) {
    // Positions read from documents may be NaN or infinite, and so may the
    // normals made from them; those components are written as 0.
    const auto c = [](float v) {
        const float scaled = v == v ? Clamp(v, -1.0f, 1.0f) * 127.0f : 0.0f;
        return static_cast<uint8_t>(static_cast<int8_t>(static_cast<int32_t>(scaled)));
    };
    out[0] = c(n.x);
    out[1] = c(n.y);
    out[2] = c(n.z);
}

// One decimal integer at p; p moves past the next ',' or ':' (or to the end).
int32_t NextWeightNumber(const char*& p) {
    if (!*p) return 0;
    const int32_t value = StringToInt(p);
    while (*p && *p != ',' && *p != ':') ++p;
    if (*p) ++p;
    return value;
}

nMetaTag* AddInt(nMetaTag* parent, const char* name, int32_t value) {
    return parent->AddChild(nMetaTag::nMetaTagInt(name, value));
}

} // namespace

struct nGeometryDocReader {
    nGeometry& g;
    nMetaFile* document;
    const char* Name() const { return g.m_name.CStr() ? g.m_name.CStr() : ""; }

    void Corrupt(const char* chunk, const char* reason) {
        *g_log << "[!] "
               << "Corrupt <" << chunk << "> chunk in geometry '" << Name() << "': " << reason
               << ".\n";
    }

    void Materials(const nMetaTag* tag) {
        const int32_t count = CountChildren(tag, "Material");
        if (!g.AllocateMaterials(static_cast<uint32_t>(count), true)) return;
        uint32_t next = 0;
        nMetaTagIterator it;
        while (nMetaTag* child = tag->NextChild(it)) {
            if (!Is(child, "Material") || next >= g.m_material_count) continue;
            if (nMaterial* material = g.m_materials[next].Get())
                material->LoadFromTag(document, child);
            ++next;
        }
    }

    void RenderWord(const nMetaTag* tag) {
        g.m_render_word = 0;
        nMetaTagIterator it;
        while (nMetaTag* child = tag->NextChild(it)) {
            if (Is(child, "Lit"))
                g.m_render_word |= nGeometry::kRenderLit;
            else if (Is(child, "UseNormal"))
                g.m_render_word |= nGeometry::kRenderUseNormal;
            else if (!Is(child, "RGB"))
                *g_log << "[*] "
                       << "Unknown tag '" << child->GetName() << "' in geometry '" << Name()
                       << "'.\n";
        }
    }

    void IncompleteVertex() {
        *g_log << "[!] "
               << "Incomplete vertex chunk loading '" << Name()
               << "', expected vertex count integer tag.\n";
    }

    void Incomplete(const char* what) {
        *g_log << "[!] "
               << "Incomplete " << what << " chunk loading '" << Name() << "'.\n";
    }

    // Counts apply to the Data children after them, so a chunk's children are
    // read in order and every Data is read with the counts seen so far.
    template <class Read> void EachData(const nMetaTag* tag, Read read) {
        int32_t count = 0;
        int32_t binding_count = 0;
        nMetaTagIterator it;
        while (nMetaTag* child = tag->NextChild(it)) {
            if (Is(child, "Count"))
                count = ReadInt(child);
            else if (Is(child, "BindingCount"))
                binding_count = ReadInt(child);
            else if (Is(child, "Data"))
                read(child, count, binding_count);
        }
    }

    // The Count and Data children of a chunk that needs both; false, with the
    // missing one logged, when it lacks either.
    bool CountAndData(const nMetaTag* tag, const char* chunk, const nMetaTag*& count,
                      const nMetaTag*& data) {
        count = FindChild(tag, "Count");
        if (!count) {
            *g_log << "[!] "
                   << "No count tag in <" << chunk << ">.\n";
            return false;
        }
        data = FindChild(tag, "Data");
        if (!data) {
            *g_log << "[!] "
                   << "No data tag in <" << chunk << ">.\n";
            return false;
        }
        return true;
    }

    // Whether a binary chunk's bytes hold what its counts need; the refusal is
    // logged.
    bool Holds(const char* chunk, const Bytes& bytes, uint64_t needed, const char* reason) {
        if (bytes.length >= needed) return true;
        Corrupt(chunk, reason);
        return false;
    }

    // Packed normals (three signed bytes each) of a chunk whose count must
    // name the `expected` polygons or bindings; null, with the refusal logged,
    // when the count or the bytes fall short.
    const uint8_t* PackedNormals(const char* chunk, int32_t count, uint32_t expected,
                                 const char* differs, const nMetaTag* data) {
        if (static_cast<uint32_t>(count) != expected) {
            Corrupt(chunk, differs);
            return nullptr;
        }
        const Bytes bytes(data);
        if (!Holds(chunk, bytes, uint64_t{3} * expected,
                   "the data is shorter than its count needs"))
            return nullptr;
        return bytes.data;
    }

    void Vertex(const nMetaTag* tag) {
        EachData(tag, [&](const nMetaTag* data, int32_t count, int32_t) {
            if (count <= 0) {
                IncompleteVertex();
                return;
            }
            const Bytes bytes(data);
            if (!Holds("Vertex", bytes, uint64_t{12} * static_cast<uint32_t>(count),
                       "the data is shorter than the vertex count needs"))
                return;
            if (!g.AllocateVertices(static_cast<uint32_t>(count))) {
                IncompleteVertex();
                return;
            }
            for (uint32_t i = 0; i < g.m_vertex_count; ++i)
                g.m_vertices[i] =
                    nVector(bytes.F32(12 * i), bytes.F32(12 * i + 4), bytes.F32(12 * i + 8), 1.0f);
        });
    }

    void AVertex(const nMetaTag* tag) {
        EachData(tag, [&](const nMetaTag* data, int32_t count, int32_t) {
            if (count <= 0) {
                IncompleteVertex();
                return;
            }
            if (count > data->GetChildCount()) {
                Corrupt("AVertex", "fewer vertice than its count");
                return;
            }
            if (!g.AllocateVertices(static_cast<uint32_t>(count))) {
                IncompleteVertex();
                return;
            }
            uint32_t next = 0;
            nMetaTagIterator values;
            while (nMetaTag* value = data->NextChild(values)) {
                if (next >= g.m_vertex_count) {
                    *g_log << "[!] "
                           << "Corrupter <AVertex> tag, more vertice than expected.\n";
                    break;
                }
                nVector v(0.0f, 0.0f, 0.0f, 1.0f);
                v.LoadFromTag(value);
                g.m_vertices[next++] = v;
            }
        });
    }

    // Drops whatever a refused polygon chunk had filled in.
    void DropPolygons() {
        g.AllocatePolygons(0);
        delete[] g.m_bindings;
        g.m_bindings = nullptr;
        g.m_binding_count = 0;
    }

    // Logs a failure itself, as both polygon chunks word it alike.
    bool AllocatePolygonsAndBindings(int32_t count, int32_t bindings) {
        DropPolygons();
        if (g.AllocatePolygons(static_cast<uint32_t>(count))) {
            g.m_bindings = new (std::nothrow) int32_t[static_cast<uint32_t>(bindings)]();
            if (g.m_bindings) {
                g.m_binding_count = static_cast<uint32_t>(bindings);
                return true;
            }
            DropPolygons();
        }
        *g_log << "[!] "
               << "Could not allocate polygon/binding memory.\n";
        return false;
    }

    // A polygon chunk whose filling found `fault` leaves no polygons behind.
    void KeepPolygonsUnless(const char* chunk, const char* fault) {
        if (!fault) return;
        DropPolygons();
        Corrupt(chunk, fault);
    }

    bool VertexIndexOk(int32_t v) const {
        return v >= 0 && static_cast<uint32_t>(v) < g.m_vertex_count;
    }

    void Polygon(const nMetaTag* tag) {
        EachData(tag, [&](const nMetaTag* data, int32_t count, int32_t binding_count) {
            if (count <= 0 || binding_count <= 0) {
                Incomplete("polygon");
                return;
            }
            const Bytes bytes(data);
            const uint64_t needed = uint64_t{4} * static_cast<uint32_t>(binding_count) +
                                    uint64_t{8} * static_cast<uint32_t>(count);
            if (!Holds("Polygon", bytes, needed, "the data is shorter than its counts need"))
                return;
            if (!AllocatePolygonsAndBindings(count, binding_count)) return;
            KeepPolygonsUnless("Polygon", FillPolygons(bytes));
        });
    }

    const char* FillPolygons(const Bytes& bytes) {
        uint64_t offset = 0;
        uint32_t used = 0;
        for (uint32_t i = 0; i < g.m_polygon_count; ++i) {
            if (offset + 4 > bytes.length) return "the data ends inside a polygon";
            const int32_t corners = bytes.I32(offset);
            offset += 4;
            if (corners < 0 || corners > kMaxCorners) return "a corner count is out of range";
            if (uint64_t{used} + static_cast<uint32_t>(corners) > g.m_binding_count)
                return "the corner counts exceed the binding count";
            if (offset + 4 * uint64_t(static_cast<uint32_t>(corners)) + 4 > bytes.length)
                return "the data ends inside a polygon";
            nPolygon& polygon = g.m_polygons[i];
            polygon.corner_count = static_cast<int16_t>(corners);
            polygon.bindings = g.m_bindings + used;
            for (int32_t k = 0; k < corners; ++k) {
                const int32_t v = bytes.I32(offset);
                offset += 4;
                if (!VertexIndexOk(v)) return "a vertex index is past the vertex count";
                g.m_bindings[used++] = v;
            }
            polygon.material = static_cast<int16_t>(bytes.I32(offset) & 0xFFFF);
            offset += 4;
        }
        if (used != g.m_binding_count) return "the corner counts fall short of the binding count";
        return nullptr;
    }

    void APolygon(const nMetaTag* tag) {
        EachData(tag, [&](const nMetaTag* data, int32_t count, int32_t binding_count) {
            if (count <= 0 || binding_count <= 0) {
                Incomplete("polygon");
                return;
            }
            if (count > data->GetChildCount()) {
                Corrupt("APolygon", "fewer polygons than its count");
                return;
            }
            int64_t indices = 0;
            nMetaTagIterator polys;
            while (nMetaTag* poly = data->NextChild(polys)) indices += CountChildren(poly, "Index");
            if (binding_count > indices) {
                Corrupt("APolygon", "fewer corners than its binding count");
                return;
            }
            if (!AllocatePolygonsAndBindings(count, binding_count)) return;
            KeepPolygonsUnless("APolygon", FillReadablePolygons(data));
        });
    }

    const char* FillReadablePolygons(const nMetaTag* data) {
        uint32_t next = 0;
        uint32_t used = 0;
        nMetaTagIterator it;
        while (nMetaTag* poly = data->NextChild(it)) {
            if (next >= g.m_polygon_count) {
                *g_log << "[!] "
                       << "Corrupted <APolygon> tag, too many polygons.\n";
                break;
            }
            nPolygon& polygon = g.m_polygons[next++];
            polygon.bindings = g.m_bindings + used;
            const nMetaTag* count_tag = FindChild(poly, "Count");
            const nMetaTag* material_tag = FindChild(poly, "Material");
            if (!count_tag || !material_tag) {
                *g_log << "[!] "
                       << "Corrupt <Polygon> tag in <APolygon>.\n";
                continue;
            }
            const int32_t corners = ReadInt(count_tag);
            if (corners < 0 || corners > kMaxCorners) return "a corner count is out of range";
            if (corners != CountChildren(poly, "Index"))
                return "a polygon's corner count differs from its indices";
            if (uint64_t{used} + static_cast<uint32_t>(corners) > g.m_binding_count)
                return "the corner counts exceed the binding count";
            polygon.corner_count = static_cast<int16_t>(corners);
            polygon.material = static_cast<int16_t>(ReadInt(material_tag) & 0xFFFF);
            nMetaTagIterator indices;
            while (nMetaTag* index = poly->NextChild(indices)) {
                if (!Is(index, "Index")) continue;
                const int32_t v = ReadInt(index, -1);
                if (!VertexIndexOk(v)) return "a vertex index is past the vertex count";
                g.m_bindings[used++] = v;
            }
        }
        // Polygons dropped as corrupt leave bindings unused; the binding
        // count follows the corners actually read.
        g.m_binding_count = used;
        if (used == 0) return "no polygon has corners";
        return nullptr;
    }

    void PNormal(const nMetaTag* tag) {
        EachData(tag, [&](const nMetaTag* data, int32_t count, int32_t) {
            if (count <= 0) {
                Incomplete("polygon normal");
                return;
            }
            const uint8_t* packed = PackedNormals("PNormal", count, g.m_polygon_count,
                                                  "its count differs from the polygon count", data);
            if (!packed) return;
            if (!g.AllocatePolygonNormals()) {
                Incomplete("polygon normal");
                return;
            }
            for (uint32_t i = 0; i < g.m_polygon_count; ++i)
                g.m_polygon_normals[i] = DecodeNormal(packed + 3 * i);
        });
    }

    void VNormal(const nMetaTag* tag) {
        const nMetaTag* count_tag = nullptr;
        const nMetaTag* data = nullptr;
        if (!CountAndData(tag, "VNormal", count_tag, data)) return;
        const int32_t count = ReadInt(count_tag);
        if (count <= 0) {
            Incomplete("vertex normal");
            return;
        }
        const uint8_t* packed = PackedNormals("VNormal", count, g.m_binding_count,
                                              "its count differs from the binding count", data);
        if (!packed) return;
        if (!g.AllocateVertexNormals()) {
            *g_log << "[!] "
                   << "Could not allocate vertex normal memory.\n";
            return;
        }
        for (uint32_t b = 0; b < g.m_binding_count; ++b)
            g.m_vertex_normals[b] = DecodeNormal(packed + 3 * b);
    }

    void RGB(const nMetaTag* tag) {
        const nMetaTag* data = FindChild(tag, "Data");
        if (!data) {
            *g_log << "[!] "
                   << "Expected <Data> tag under <RGB> tag.\n";
            return;
        }
        const Bytes bytes(data);
        const uint64_t bindings = g.m_binding_count;
        if (bindings == 0 || bytes.length < 12 * bindings) {
            Corrupt("RGB", "the data is shorter than the binding count needs");
            return;
        }
        const bool alpha = bytes.length >= 16 * bindings;
        if (!g.AllocateColours()) {
            *g_log << "[!] "
                   << "Could not allocate RGB channel for geometry '" << Name() << "'.\n";
            return;
        }
        const uint64_t stride = alpha ? 16 : 12;
        for (uint32_t b = 0; b < bindings; ++b) {
            const uint64_t o = stride * b;
            g.m_colours[b] = nVector(bytes.F32(o), bytes.F32(o + 4), bytes.F32(o + 8),
                                     alpha ? bytes.F32(o + 12) : 1.0f);
        }
    }

    void ARGB(const nMetaTag* tag) {
        const nMetaTag* count_tag = nullptr;
        const nMetaTag* data = nullptr;
        if (!CountAndData(tag, "ARGB", count_tag, data)) return;
        const int32_t count = ReadInt(count_tag);
        if (count <= 0 || static_cast<uint32_t>(count) != g.m_binding_count) {
            Corrupt("ARGB", "its count differs from the binding count");
            return;
        }
        if (!g.AllocateColours()) {
            *g_log << "[!] "
                   << "Could not allocate RGB for geometry '" << Name() << "'.\n";
            return;
        }
        for (uint32_t b = 0; b < g.m_binding_count; ++b)
            g.m_colours[b] = nVector(0.0f, 0.0f, 0.0f, 1.0f);
        uint32_t next = 0;
        nMetaTagIterator it;
        while (nMetaTag* value = data->NextChild(it)) {
            if (next >= g.m_binding_count) {
                *g_log << "[!] "
                       << "Too many <Value> tags in RGB list of geometry '" << Name() << "'.\n";
                break;
            }
            g.m_colours[next++] =
                nVector(ReadFloatChild(value, "R", 0.0f), ReadFloatChild(value, "G", 0.0f),
                        ReadFloatChild(value, "B", 0.0f), ReadFloatChild(value, "A", 1.0f));
        }
        if (next < g.m_binding_count)
            *g_log << "[*] "
                   << "Not enough <Value> tags in RGB list of geometry '" << Name() << "'.\n";
    }

    // The UV set count of a <UV> or <AUV> tag, or -1 without one.
    int32_t UVCount(const nMetaTag* tag) {
        const nMetaTag* count_tag = FindChild(tag, "Count");
        if (!count_tag) {
            *g_log << "[!] "
                   << "Could not locate Count tag in UV tag while loading '" << Name() << "'.\n";
            return -1;
        }
        int32_t count = ReadInt(count_tag);
        if (count > nGeometry::kUVMapCount) {
            *g_log << "[*] "
                   << "'" << Name() << "' requires more UV channels than this build can handle.\n";
            *g_log << "[*] "
                   << "   Please increase nUVMapCount and recompile nVantor to fully import this "
                      "object.\n";
            count = nGeometry::kUVMapCount;
        }
        return count < 0 ? 0 : count;
    }

    bool AllocateUV(int set) {
        if (g.AllocateUVSet(set)) return true;
        *g_log << "[!] "
               << "could not allocate UV channel for geometry '" << Name() << "'.\n";
        return false;
    }

    // Hands each of the sets a <UV> or <AUV> tag counts, as it is allocated,
    // to `read`; Data children past the count are ignored.
    template <class Read> void EachUVSet(const nMetaTag* tag, Read read) {
        const int32_t count = UVCount(tag);
        if (count < 0) return;
        g.m_uv_set_count = count;
        int set = 0;
        nMetaTagIterator it;
        while (nMetaTag* child = tag->NextChild(it)) {
            if (!Is(child, "Data") || set >= count) continue;
            const int current = set++;
            if (AllocateUV(current)) read(child, current);
        }
    }

    void UV(const nMetaTag* tag) {
        EachUVSet(tag, [&](const nMetaTag* data, int set) {
            const Bytes bytes(data);
            if (bytes.length < uint64_t{8} * g.m_binding_count) {
                g.FreeUVSet(set);
                Corrupt("UV", "a set's data is shorter than the binding count needs");
                return;
            }
            float* uv = g.m_uv_sets[set];
            for (uint64_t i = 0; i < uint64_t{2} * g.m_binding_count; ++i) uv[i] = bytes.F32(4 * i);
        });
    }

    void AUV(const nMetaTag* tag) {
        EachUVSet(tag, [&](const nMetaTag* data, int set) {
            float* uv = g.m_uv_sets[set];
            uint32_t next = 0;
            nMetaTagIterator values;
            while (nMetaTag* value = data->NextChild(values)) {
                if (next >= g.m_binding_count) {
                    *g_log << "[!] "
                           << "Too many <Value> tags in UV channel " << set << " of geometry '"
                           << Name() << "'.\n";
                    break;
                }
                uv[2 * next] = ReadFloatChild(value, "U", 0.0f);
                uv[2 * next + 1] = ReadFloatChild(value, "V", 0.0f);
                ++next;
            }
        });
    }

    void Skin(const nMetaTag* tag) {
        g.FreeSkin();
        if (const nMetaTag* bones = FindChild(tag, "Bones")) {
            const int32_t count = bones->GetChildCount();
            if (count <= 0) {
                *g_log << "[*] "
                       << "Invalid bone count in skin (" << count << ").\n";
            } else if (!g.AllocateSkin(static_cast<uint32_t>(count))) {
                *g_log << "[!] "
                       << "Failed to allocate bone id list.\n";
            } else {
                uint32_t next = 0;
                nMetaTagIterator it;
                while (nMetaTag* bone = bones->NextChild(it))
                    g.m_bone_names[next++].AssignCStr(bone->GetStringCStr());
            }
        }
        const nMetaTag* binds = FindChild(tag, "Binds");
        if (binds && g.m_bone_count &&
            static_cast<uint32_t>(binds->GetChildCount()) == g.m_bone_count) {
            uint32_t next = 0;
            nMetaTagIterator it;
            while (nMetaTag* matrix = binds->NextChild(it))
                g.m_bone_binds[next++].LoadFromTag(matrix);
        }
        const nMetaTag* weights = FindChild(tag, "Weights");
        if (g.m_bone_count && weights) Weights(weights);
    }

    void Weights(const nMetaTag* tag) {
        const int32_t children = tag->GetChildCount();
        if (static_cast<uint32_t>(children) != g.m_vertex_count)
            *g_log << "[*] "
                   << "Incoherent weight count (" << children << " for " << g.m_vertex_count
                   << " vertice (is the skin being declared before the vertice?)).\n";
        // One record per vertex, whatever the document lists, so that every
        // vertex has weights to read.
        if (g.m_vertex_count == 0) return;
        if (!g.AllocateSkinWeights()) {
            *g_log << "[!] "
                   << "Failed to allocate skin weights array.\n";
            return;
        }
        bool bad_bone = false;
        uint32_t next = 0;
        nMetaTagIterator it;
        while (nMetaTag* child = tag->NextChild(it)) {
            if (next >= g.m_vertex_count) break;
            nSkinWeight& record = g.m_skin_weights[next++];
            const char* p = child->GetStringCStr();
            if (!p) p = "";
            int32_t bones[4];
            for (int32_t& bone : bones) bone = NextWeightNumber(p);
            float sum = 0.0f;
            for (int w = 0; w < 4; ++w) {
                const float weight = static_cast<float>(NextWeightNumber(p)) / 255.0f;
                if (bones[w] < 0 || static_cast<uint32_t>(bones[w]) >= g.m_bone_count) {
                    bad_bone = true;
                    record.bones[w] = 0;
                    record.weights[w] = 0.0f;
                    continue;
                }
                record.bones[w] = static_cast<uint16_t>(bones[w]);
                record.weights[w] = weight;
                sum += weight;
            }
            // Weights summing to 0 stay 0 rather than becoming NaN.
            if (sum != 0.0f)
                for (float& weight : record.weights) weight /= sum;
        }
        if (bad_bone)
            *g_log << "[!] "
                   << "Skin weights of geometry '" << Name()
                   << "' name bones the skin does not have; those weights were dropped.\n";
    }

    void Proxy(const nMetaTag* tag, nSharedPtr<nGeometry>& proxy) {
        const char* name = tag->GetStringCStr();
        nGeometryLoader loader = GetGeometryLoader();
        if (!name || !loader) return;
        if (g_proxy_depth >= kMaxProxyDepth) {
            *g_log << "[!] "
                   << "Proxy chain of geometry '" << Name() << "' is too deep; '" << name
                   << "' was not loaded.\n";
            return;
        }
        ++g_proxy_depth;
        nGeometry* loaded = loader(g.m_engine, name, 0, false);
        --g_proxy_depth;
        proxy = loaded;
    }
};

bool nGeometry::Parse(nMetaFile* document, nMetaTag* root) {
    const uint64_t started = GetClock();
    *g_log << "Loading geometry '" << (document ? document->GetFileName().CStr() : nullptr)
           << "'.\n";
    m_bounds.min = nVector(0.0f, 0.0f, 0.0f, 1.0f);
    m_bounds.max = nVector(0.0f, 0.0f, 0.0f, 1.0f);
    if (!root || !root->GetName().EqualsCStr("Geometry")) {
        *g_log << "[!] "
               << "Could not parse material. Root tag id is incorrect ("
               << (root ? root->GetName().CStr() : nullptr) << ")...\n";
        return false;
    }
    FreeAll();

    nGeometryDocReader reader{*this, document};
    if (const nMetaTag* tag = FindChild(root, "Materials")) reader.Materials(tag);
    if (const nMetaTag* tag = FindChild(root, "RenderWord")) reader.RenderWord(tag);
    if (const nMetaTag* tag = FindChild(root, "Vertex"))
        reader.Vertex(tag);
    else if (const nMetaTag* readable = FindChild(root, "AVertex"))
        reader.AVertex(readable);
    if (const nMetaTag* tag = FindChild(root, "Polygon"))
        reader.Polygon(tag);
    else if (const nMetaTag* readable = FindChild(root, "APolygon"))
        reader.APolygon(readable);
    if (const nMetaTag* tag = FindChild(root, "PNormal")) reader.PNormal(tag);
    if (const nMetaTag* tag = FindChild(root, "VNormal")) reader.VNormal(tag);
    if (const nMetaTag* tag = FindChild(root, "Skin")) reader.Skin(tag);
    if (const nMetaTag* tag = FindChild(root, "RGB"))
        reader.RGB(tag);
    else if (const nMetaTag* readable = FindChild(root, "ARGB"))
        reader.ARGB(readable);
    if (const nMetaTag* tag = FindChild(root, "UV"))
        reader.UV(tag);
    else if (const nMetaTag* readable = FindChild(root, "AUV"))
        reader.AUV(readable);
    if (const nMetaTag* tag = FindChild(root, "LodProxy")) reader.Proxy(tag, m_lod_proxy);
    if (const nMetaTag* tag = FindChild(root, "ShadowProxy")) reader.Proxy(tag, m_shadow_proxy);

    nMetaTagIterator it;
    while (nMetaTag* child = root->NextChild(it)) {
        if (Is(child, "LodDistance")) {
            m_lod_distance = ReadFloat(child, m_lod_distance);
        } else if (Is(child, "LodNull") || Is(child, "ShadowNull")) {
            const uint32_t flag = Is(child, "LodNull") ? kProxyLodNull : kProxyShadowNull;
            bool value = false;
            if (child->GetValue().GetBool(&value) && value)
                m_proxy_flags |= flag;
            else
                m_proxy_flags &= ~flag;
        } else if (Is(child, "ZFar")) {
            m_far_distance = ReadFloat(child, m_far_distance);
        }
    }

    if (!m_vertices || m_vertex_count == 0) {
        *g_log << "[!] "
               << "No vertice in geometry '" << m_name << "'.\n";
        return false;
    }
    if (!m_polygons || m_polygon_count == 0) {
        *g_log << "[!] "
               << "No polygon in geometry '" << m_name << "'.\n";
        return false;
    }
    if (!m_materials || m_material_count == 0) {
        AllocateMaterials(1, true);
        *g_log << "[*] "
               << "Expected at least one material in geometry '" << m_name << "'.\n";
    }
    GetMinMax(&m_bounds);
    const float elapsed_ms = static_cast<float>(GetClock() - started) * 1000.0f / 10000.0f;
    *g_log << "Done in " << elapsed_ms << "ms. " << m_vertex_count << " vertice, "
           << m_polygon_count << " polygon(s), " << m_material_count << " material(s).\n";
    return true;
}

// ---------------------------------------------------------------------------
// Writing

struct nGeometryDocWriter {
    nGeometry& g;
    nMetaFile* document;

    // A raw-bytes tag; null (with the message) when the buffer fails.
    static nMetaTag* Raw(const char* name, uint64_t length, const char* failure,
                         void (*fill)(const nGeometry&, uint8_t*, const void*), const nGeometry& g,
                         const void* context = nullptr) {
        if (length > INT32_MAX) {
            *g_log << "[!] " << failure;
            return nullptr;
        }
        uint8_t* buffer = new (std::nothrow) uint8_t[length ? length : 1];
        if (!buffer) {
            *g_log << "[!] " << failure;
            return nullptr;
        }
        fill(g, buffer, context);
        nMetaTag* tag = nMetaTag::nMetaTagBinary(name, buffer, static_cast<int32_t>(length));
        delete[] buffer;
        return tag;
    }

    void Vertices(nMetaTag* root) {
        nMetaTag* chunk = root->AddChild(nMetaTag::nMetaTagNamed("Vertex"));
        if (!chunk) return;
        AddInt(chunk, "Count", static_cast<int32_t>(g.m_vertex_count));
        chunk->AddChild(Raw(
            "Data", uint64_t{12} * g.m_vertex_count, "Failed to allocate raw vertice buffer.\n",
            [](const nGeometry& geo, uint8_t* out, const void*) {
                for (uint32_t i = 0; i < geo.GetVertexCount(); ++i) {
                    PutF32(out + 12 * i, geo.GetVertices()[i].x);
                    PutF32(out + 12 * i + 4, geo.GetVertices()[i].y);
                    PutF32(out + 12 * i + 8, geo.GetVertices()[i].z);
                }
            },
            g));
    }

    void Polygons(nMetaTag* root) {
        nMetaTag* chunk = root->AddChild(nMetaTag::nMetaTagNamed("Polygon"));
        if (!chunk) return;
        uint32_t corners = 0;
        for (uint32_t i = 0; i < g.m_polygon_count; ++i)
            if (g.m_polygons[i].corner_count > 0 && g.m_polygons[i].bindings)
                corners += static_cast<uint32_t>(g.m_polygons[i].corner_count);
        AddInt(chunk, "Count", static_cast<int32_t>(g.m_polygon_count));
        AddInt(chunk, "BindingCount", static_cast<int32_t>(corners));
        chunk->AddChild(Raw(
            "Data", uint64_t{4} * corners + uint64_t{8} * g.m_polygon_count,
            "Failed to allocate raw polygon buffer.\n",
            [](const nGeometry& geo, uint8_t* out, const void*) {
                for (uint32_t i = 0; i < geo.GetPolygonCount(); ++i) {
                    const nPolygon& p = geo.GetPolygons()[i];
                    const int32_t n = p.corner_count > 0 && p.bindings ? p.corner_count : 0;
                    PutU32(out, static_cast<uint32_t>(n));
                    out += 4;
                    for (int32_t k = 0; k < n; ++k, out += 4)
                        PutU32(out, static_cast<uint32_t>(p.bindings[k]));
                    PutU32(out, static_cast<uint32_t>(p.material));
                    out += 4;
                }
            },
            g));
    }

    void Normals(nMetaTag* root, const char* name, const nVector* normals, uint32_t count) {
        if (!normals) return;
        nMetaTag* chunk = root->AddChild(nMetaTag::nMetaTagNamed(name));
        if (!chunk) return;
        AddInt(chunk, "Count", static_cast<int32_t>(count));
        struct Context {
            const nVector* normals;
            uint32_t count;
        } context{normals, count};
        chunk->AddChild(Raw(
            "Data", uint64_t{3} * count, "Failed to allocate raw normal buffer.\n",
            [](const nGeometry&, uint8_t* out, const void* c) {
                const auto* ctx = static_cast<const Context*>(c);
                for (uint32_t i = 0; i < ctx->count; ++i)
                    EncodeNormal(out + 3 * i, ctx->normals[i]);
            },
            g, &context));
    }

    void Colours(nMetaTag* root) {
        if (!g.m_colours) return;
        nMetaTag* chunk = root->AddChild(nMetaTag::nMetaTagNamed("RGB"));
        if (!chunk) return;
        bool alpha = false;
        for (uint32_t b = 0; b < g.m_binding_count && !alpha; ++b) alpha = g.m_colours[b].w < 1.0f;
        const uint32_t stride = alpha ? 16 : 12;
        chunk->AddChild(Raw(
            "Data", uint64_t{stride} * g.m_binding_count, "Failed to allocate raw RGB buffer.\n",
            [](const nGeometry& geo, uint8_t* out, const void* c) {
                const uint32_t step = *static_cast<const uint32_t*>(c);
                for (uint32_t b = 0; b < geo.GetBindingCount(); ++b, out += step) {
                    const nVector& colour = geo.GetColours()[b];
                    PutF32(out, colour.x);
                    PutF32(out + 4, colour.y);
                    PutF32(out + 8, colour.z);
                    if (step == 16) PutF32(out + 12, colour.w);
                }
            },
            g, &stride));
    }

    void UVs(nMetaTag* root) {
        if (g.m_uv_set_count <= 0) return;
        nMetaTag* chunk = root->AddChild(nMetaTag::nMetaTagNamed("UV"));
        if (!chunk) return;
        const int32_t count =
            g.m_uv_set_count < nGeometry::kUVMapCount ? g.m_uv_set_count : nGeometry::kUVMapCount;
        AddInt(chunk, "Count", count);
        for (int set = 0; set < count; ++set) {
            if (!g.m_uv_sets[set]) {
                *g_log << "[!] "
                       << "Cannot serialize UV channel as it does not exist.\n";
                continue;
            }
            chunk->AddChild(Raw(
                "Data", uint64_t{8} * g.m_binding_count, "Failed to allocate raw UVs buffer.\n",
                [](const nGeometry& geo, uint8_t* out, const void* c) {
                    const float* uv = static_cast<const float*>(c);
                    for (uint64_t i = 0; i < uint64_t{2} * geo.GetBindingCount(); ++i)
                        PutF32(out + 4 * i, uv[i]);
                },
                g, g.m_uv_sets[set]));
        }
    }

    void Skin(nMetaTag* root) {
        if (g.m_bone_count == 0) return;
        nMetaTag* skin = root->AddChild(nMetaTag::nMetaTagNamed("Skin"));
        if (!skin) return;
        nMetaTag* bones = skin->AddChild(nMetaTag::nMetaTagNamed("Bones"));
        nMetaTag* binds = skin->AddChild(nMetaTag::nMetaTagNamed("Binds"));
        for (uint32_t i = 0; bones && i < g.m_bone_count; ++i) {
            nMetaTag* id = nMetaTag::nMetaTagString("Id", g.m_bone_names[i].CStr());
            if (!id)
                *g_log << "[!] "
                       << "Failed to allocate bone id tag.\n";
            bones->AddChild(id);
        }
        for (uint32_t i = 0; binds && i < g.m_bone_count; ++i) {
            nMetaTag* matrix = g.m_bone_binds[i].SaveToTag("Matrix");
            if (!matrix)
                *g_log << "[!] "
                       << "Failed to allocate bone binding tag.\n";
            binds->AddChild(matrix);
        }
        nMetaTag* weights = skin->AddChild(nMetaTag::nMetaTagNamed("Weights"));
        for (uint32_t v = 0; weights && g.m_skin_weights && v < g.m_vertex_count; ++v) {
            const nSkinWeight& w = g.m_skin_weights[v];
            char text[96];
            const auto byte = [](float weight) {
                return weight == weight ? static_cast<int>(Clamp(weight, 0.0f, 1.0f) * 255.0f) : 0;
            };
            std::snprintf(text, sizeof text, "%d,%d,%d,%d:%d,%d,%d,%d", w.bones[0], w.bones[1],
                          w.bones[2], w.bones[3], byte(w.weights[0]), byte(w.weights[1]),
                          byte(w.weights[2]), byte(w.weights[3]));
            weights->AddChild(nMetaTag::nMetaTagString("W", text));
        }
    }

    void Proxies(nMetaTag* root) {
        if (const nGeometry* lod = g.m_lod_proxy.Get(); lod && !lod->GetName().IsEmpty())
            root->AddChild(nMetaTag::nMetaTagString("LodProxy", lod->GetName().CStr()));
        if (g.m_lod_distance != nGeometry::kDefaultLodDistance)
            root->AddChild(nMetaTag::nMetaTagFloat("LodDistance", g.m_lod_distance));
        if (g.m_proxy_flags & nGeometry::kProxyLodNull)
            root->AddChild(nMetaTag::nMetaTagBool("LodNull", true));
        if (const nGeometry* shadow = g.m_shadow_proxy.Get();
            shadow && !shadow->GetName().IsEmpty())
            root->AddChild(nMetaTag::nMetaTagString("ShadowProxy", shadow->GetName().CStr()));
        if (g.m_proxy_flags & nGeometry::kProxyShadowNull)
            root->AddChild(nMetaTag::nMetaTagBool("ShadowNull", true));
        if (g.m_far_distance >= 0.0f)
            root->AddChild(nMetaTag::nMetaTagFloat("ZFar", g.m_far_distance));
    }

    void Materials(nMetaTag* root) {
        nMetaTag* chunk = root->AddChild(nMetaTag::nMetaTagNamed("Materials"));
        for (uint32_t i = 0; chunk && i < g.m_material_count; ++i)
            if (const nMaterial* material = g.m_materials[i].Get())
                chunk->AddChild(material->SaveToTag(document));
    }
};

nMetaTag* nGeometry::Serialize(nMetaFile* document) {
    if (!m_vertices || m_vertex_count == 0 || !m_polygons || m_polygon_count == 0 || !m_materials ||
        m_material_count == 0) {
        *g_log << "[!] "
               << "Cannot serialize '" << m_name << "', geometry is empty.\n";
        return nullptr;
    }
    nMetaTag* root = nMetaTag::nMetaTagNamed("Geometry");
    if (!root) {
        *g_log << "[!] "
               << "Could not create root tag to serialize geometry '" << m_name << "'.\n";
        return nullptr;
    }
    nGeometryDocWriter writer{*this, document};
    if (nMetaTag* word = root->AddChild(nMetaTag::nMetaTagNamed("RenderWord"))) {
        if (m_render_word & kRenderLit) word->AddChild(nMetaTag::nMetaTagNamed("Lit"));
        if (m_render_word & kRenderUseNormal) word->AddChild(nMetaTag::nMetaTagNamed("UseNormal"));
    }
    writer.Vertices(root);
    writer.Polygons(root);
    writer.Normals(root, "PNormal", m_polygon_normals, m_polygon_count);
    writer.Normals(root, "VNormal", m_vertex_normals, m_binding_count);
    writer.Colours(root);
    writer.UVs(root);
    writer.Skin(root);
    writer.Proxies(root);
    writer.Materials(root);
    return root;
}
