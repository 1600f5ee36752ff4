// Writes the example content that cannot be written by hand: the textures
// (TGA pictures), the geometry documents with their materials, through the
// engine's own picture and geometry writers, the terrain's raw heights and
// blend map, the pictures of the 2D layer (its panel, and its title drawn as
// text by the engine with the folder's default.ttf) and the chime the
// project plays as it starts (a WAV file). The scene
// documents, scripts and particle model beside them are hand-written.
//
//   make_content <folder>             writes them into the folder
//   make_content <folder> <examples>  also checks that the files in
//                                     <examples> are exactly these
#include "../../tests/support/mpeg_writer.h"
#include "../content_check.h"
#include "../wav_writer.h"
#include "engine/geometry.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "picture/pixelformat.h"
#include "text/font.h"
#include "text/text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// A repeatable noise in [0, 1): content must come out the same every run.
float Noise(uint32_t x, uint32_t y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFFFF) / 65536.0f;
}

void Put(nPicture& picture, uint32_t x, uint32_t y, float r, float g, float b) {
    const auto byte = [](float v) { return uint8_t(v <= 0.0f ? 0 : v >= 1.0f ? 255 : v * 255.0f); };
    uint8_t* p = picture.GetPixelAddress(x, y);
    p[0] = byte(b);
    p[1] = byte(g);
    p[2] = byte(r);
    p[3] = 255;
}

// Boards across, darker seams between them and a frame round the face.
bool WriteCrate(const std::string& path) {
    nPicture picture(64, 64, BGRA8);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const bool frame = x < 5 || x > 58 || y < 5 || y > 58;
            const bool seam = (y % 12) == 0;
            const float grain = 0.08f * std::sin(float(x) * 0.7f + float(y / 12) * 2.0f) +
                                0.06f * Noise(x, y);
            float shade = frame ? 0.55f : seam ? 0.45f : 0.75f + grain;
            Put(picture, x, y, shade, shade * 0.72f, shade * 0.42f);
        }
    return SavePictureToTGA(path.c_str(), picture);
}

// Grass in large soft checks.
bool WriteGround(const std::string& path) {
    nPicture picture(128, 128, BGRA8);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x) {
            const bool check = ((x / 32) + (y / 32)) % 2 == 0;
            const float n = 0.15f * Noise(x, y);
            const float g = (check ? 0.55f : 0.48f) + n;
            Put(picture, x, y, g * 0.45f, g, g * 0.35f);
        }
    return SavePictureToTGA(path.c_str(), picture);
}

// The bending column's bands: warm red, and a pale band every quarter of
// the picture, so that a bend shows along its length.
bool WriteBands(const std::string& path) {
    nPicture picture(16, 64, BGRA8);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const bool band = (y % 16) < 3;
            const float n = 0.05f * Noise(x, y);
            if (band)
                Put(picture, x, y, 0.95f - n, 0.9f - n, 0.75f - n);
            else
                Put(picture, x, y, 0.85f - n, 0.2f + n, 0.12f + n);
        }
    return SavePictureToTGA(path.c_str(), picture);
}

// A tinted glass: one colour, half see-through, for the pane of the scene.
bool WriteGlass(const std::string& path) {
    nPicture picture(8, 8, BGRA8);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            Put(picture, x, y, 0.9f, 0.2f, 0.8f);
            picture.GetPixelAddress(x, y)[3] = 128;
        }
    return SavePictureToTGA(path.c_str(), picture);
}

// A soft round puff for the smoke's particles: white, its alpha falling
// smoothly from the middle to nothing at the rim, so a particle's square
// never shows.
bool WritePuff(const std::string& path) {
    constexpr uint32_t kSide = 32;
    nPicture picture(kSide, kSide, BGRA8);
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            const float dx = (float(x) + 0.5f) / (kSide / 2.0f) - 1.0f;
            const float dy = (float(y) + 0.5f) / (kSide / 2.0f) - 1.0f;
            const float fall = std::fmax(0.0f, 1.0f - (dx * dx + dy * dy));
            Put(picture, x, y, 1.0f, 1.0f, 1.0f);
            picture.GetPixelAddress(x, y)[3] = uint8_t(fall * fall * 255.0f);
        }
    return SavePictureToTGA(path.c_str(), picture);
}

// The terrain's heights: a valley between two ridges, with a little noise.
// Raw little-endian samples, row by row, a sample being 1/20 of a unit.
constexpr int kTerrainCells = 64;

bool WriteTerrainHeights(const std::string& path) {
    std::vector<uint8_t> bytes;
    for (int r = 0; r < kTerrainCells; ++r)
        for (int c = 0; c < kTerrainCells; ++c) {
            const float across = float(c - kTerrainCells / 2) / float(kTerrainCells / 2);
            const float height = 6.0f * across * across + 1.5f * std::sin(float(r) * 0.2f) +
                                 0.4f * Noise(uint32_t(c), uint32_t(r));
            const uint16_t sample = uint16_t(int16_t(height * 20.0f));
            bytes.push_back(uint8_t(sample));
            bytes.push_back(uint8_t(sample >> 8));
        }
    return SaveFile(path.c_str(), bytes.data(), uint32_t(bytes.size())) == bytes.size();
}

// The chime: a triangle wave of 750 Hz fading out over a quarter of a
// second, 16-bit mono PCM at 24 kHz in a WAV file. Integer arithmetic only,
// so that every build writes the same bytes.
bool WriteChime(const std::string& path) {
    constexpr uint32_t kRate = 24000;
    constexpr uint32_t kFrames = 6000;
    constexpr int32_t kPeriod = 32;
    examples::MonoWav wav(kRate, kFrames);
    for (uint32_t f = 0; f < kFrames; ++f) {
        const int32_t phase = int32_t(f % kPeriod);
        const int32_t triangle = phase < kPeriod / 2 ? 4 * phase - 32 : 96 - 4 * phase;
        const int32_t amplitude = int32_t(8000 * (kFrames - f) / kFrames);
        wav.Sample(triangle * amplitude / 32);
    }
    const std::vector<uint8_t>& bytes = wav.Bytes();
    return SaveFile(path.c_str(), bytes.data(), uint32_t(bytes.size())) == bytes.size();
}

// The stream a video texture plays: an MPEG program stream of two seconds
// of video packets, 25 a second, one pack header a second. There is no
// video decoder to turn the packets into pictures, so they are filler: the
// texture steps through the stream and keeps what it shows.
bool WriteScreenStream(const std::string& path) {
    constexpr int kPackets = 50;
    constexpr int64_t kTicksPerPacket = 90000 / 25;
    mpegwriter::Stream stream;
    for (int i = 0; i < kPackets; ++i) {
        if (i % 25 == 0) stream.Pack2();
        stream.Pes2(mpegwriter::kVideoId, mpegwriter::Bytes(256, uint8_t(i)), i * kTicksPerPacket);
    }
    stream.End();
    return SaveFile(path.c_str(), stream.bytes.data(), uint32_t(stream.bytes.size())) ==
           stream.bytes.size();
}

// The blend map, 1024 pixels wide as terrains want it: the weight of the
// first layer in red, of the second in green, falling off across.
bool WriteBlendMap(const std::string& path) {
    nPicture picture(1024, 16, BGRA8);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            const float t = float(x) / 1023.0f;
            Put(picture, x, y, 1.0f - t, t, 0.0f);
        }
    return SavePictureToTGA(path.c_str(), picture);
}

// The panel behind the 2D layer's title: a dark, slightly see-through blue
// that lightens towards the top, inside a light frame of two pixels.
bool WritePanel(const std::string& path) {
    nPicture picture(320, 80, BGRA8);
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 320; ++x) {
            const bool frame = x < 2 || x > 317 || y < 2 || y > 77;
            const float t = float(y) / 79.0f;
            if (frame)
                Put(picture, x, y, 0.75f, 0.8f, 0.9f);
            else
                Put(picture, x, y, 0.16f - 0.08f * t, 0.2f - 0.1f * t, 0.36f - 0.14f * t);
            if (!frame) picture.GetPixelAddress(x, y)[3] = 216;
        }
    return SavePictureToTGA(path.c_str(), picture);
}

// The project's name in white on a clear ground, centred, drawn by the
// engine's text writer with the default font of the folder (the font the
// player itself opens).
bool WriteTitle(const std::string& folder, const std::string& path) {
    uint8_t* bytes = nullptr;
    const uint32_t size = LoadFile((folder + "/default.ttf").c_str(), &bytes);
    if (size == 0) return false;
    // The font system opens "default.ttf" of the data source; the memory
    // file system is asked first.
    nIOHandle* handle = g_memory_fs.Open("default.ttf", false, true, false);
    const bool stored = handle && g_memory_fs.Write(handle, bytes, size) == size;
    if (handle) g_memory_fs.Close(handle);
    std::free(bytes);
    if (!stored || !OpenFontSystem()) return false;
    nTextStyle style;
    style.font = GetDefaultSystemFont();
    style.size = 24;
    style.red = style.green = style.blue = 255;
    style.alignment = kTextAlignCentre;
    nPicture picture(288, 32, RGBA8);
    picture.Fill(0.0f, 0.0f, 0.0f, 0.0f);
    const char* const kTitle = "Crate yard";
    const nRect bounds{0, 0, 288, 32};
    nRect block{};
    MeasureTextBlock(&block, kTitle, &style, &bounds);
    const nRect layout{(288 - block.ex) / 2, (32 - block.ey) / 2, (288 + block.ex) / 2,
                       (32 + block.ey) / 2};
    nRect drawn{};
    RenderTextBlock(&drawn, &picture, nullptr, &style, &layout, nullptr);
    CloseFontSystem();
    return drawn.ex > drawn.sx && SavePictureToTGA(path.c_str(), picture);
}

struct Mesh {
    std::vector<nVector> vertices;
    // Four vertex indices per quad.
    std::vector<int32_t> quads;
    // Two floats per corner.
    std::vector<float> uvs;
    // A skinned mesh: the height of each bone's joint above the origin (the
    // bones stand on the y axis, each turning about its joint), and a
    // weight record per vertex.
    std::vector<float> joints;
    std::vector<nSkinWeight> weights;
};

// A material with one diffuse texture stage, as the material reader takes
// it, and the rest of the material's tags (its render flags among them:
// only a smooth material or one that asks for them gives its geometry the
// vertex normals that lighting needs).
nMetaTag* MaterialsTag(const char* name, const char* texture, const char* more) {
    const std::string text = std::string("<NML=1.0>\n<Materials=<Material=<Id=\"") + name +
                             "\"><Specular=<X=0.3><Y=0.3><Z=0.3>><Glossiness=0.2>"
                             "<TextureStage=<Index=0><Active><Texture=\"" +
                             texture + "\"><UV=0>>" + more + ">>\n";
    nMetaFile document;
    if (!ParseMetaFile(text.data(), int32_t(text.size()), &document)) return nullptr;
    nMetaTag* tag = document.GetFirstRoot();
    document.RemoveRoot(tag);
    return tag;
}

bool WriteGeometry(nVantor* engine, const std::string& path, const char* name, const Mesh& mesh,
                   const char* material, const char* texture, const char* more) {
    nGeometry geometry(engine);
    geometry.SetName(name);
    geometry.AllocateVertices(uint32_t(mesh.vertices.size()));
    for (size_t i = 0; i < mesh.vertices.size(); ++i) geometry.GetVertices()[i] = mesh.vertices[i];
    const uint32_t quads = uint32_t(mesh.quads.size() / 4);
    geometry.AllocatePolygons(quads);
    for (uint32_t q = 0; q < quads; ++q) geometry.GetPolygons()[q].corner_count = 4;
    geometry.AllocateBindings();
    for (uint32_t b = 0; b < 4 * quads; ++b) geometry.GetBindings()[b] = mesh.quads[b];
    geometry.AllocateUVSet(0);
    geometry.SetUVSetCount(1);
    for (uint32_t i = 0; i < 8 * quads; ++i) geometry.GetUVSet(0)[i] = mesh.uvs[i];
    geometry.AllocateMaterials(1, true);
    geometry.SetRenderWord(nGeometry::kRenderLit);
    if (!mesh.joints.empty()) {
        if (!geometry.AllocateSkin(uint32_t(mesh.joints.size())) || !geometry.AllocateSkinWeights())
            return false;
        for (size_t b = 0; b < mesh.joints.size(); ++b) {
            geometry.GetBoneNames()[b].AssignCStr(("Bone " + std::to_string(b)).c_str());
            // Takes a vertex from the bind pose into the frame of the bone,
            // which the bone's item then carries where it stands.
            geometry.GetBoneBinds()[b] = nMatrix4::FromTranslation(0.0f, -mesh.joints[b], 0.0f);
        }
        for (size_t v = 0; v < mesh.weights.size(); ++v)
            geometry.GetSkinWeights()[v] = mesh.weights[v];
    }
    nMetaFile document;
    nMetaTag* root = geometry.Serialize(&document);
    if (!root) return false;
    document.AddRoot(root);
    // The material is written by hand: its texture stays a name, and the
    // generator needs no renderer to load it.
    root->RemoveChildrenNamed("Materials");
    nMetaTag* materials = MaterialsTag(material, texture, more);
    if (!materials || !root->AddChild(materials)) return false;
    std::string text;
    if (!FormatMetaFile(&document, text)) return false;
    return SaveFile(path.c_str(), text.data(), uint32_t(text.size())) == text.size();
}

// A cube of side 1 around its origin, each face showing the whole texture.
Mesh Crate() {
    Mesh mesh;
    for (int i = 0; i < 8; ++i)
        mesh.vertices.push_back({i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
    // Corners counter-clockwise seen from outside.
    mesh.quads = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 1, 3, 7, 5, 0, 4, 6, 2};
    for (int face = 0; face < 6; ++face)
        mesh.uvs.insert(mesh.uvs.end(), {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f});
    return mesh;
}

// An upright pane of width x height units round its origin, facing -z.
Mesh Pane(float width, float height) {
    Mesh mesh;
    const float w = width * 0.5f, h = height * 0.5f;
    mesh.vertices = {{-w, -h, 0.0f}, {-w, h, 0.0f}, {w, h, 0.0f}, {w, -h, 0.0f}};
    mesh.quads = {0, 1, 2, 3};
    mesh.uvs = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
    return mesh;
}

// A square column of the given width and height standing on its origin,
// in rings of four vertices, capped on top; the texture wraps once round
// it and repeats every unit up. Each of the bones holds an equal length of
// it, the weights passing from one bone to the next across each joint, so
// that turning the bones bends it smoothly.
Mesh Column(float width, float height, int rings_per_bone, int bones) {
    Mesh mesh;
    const float w = width * 0.5f;
    const float length = height / float(bones);
    const int rings = rings_per_bone * bones + 1;
    const float corners[4][2] = {{-w, -w}, {w, -w}, {w, w}, {-w, w}};
    for (int b = 0; b < bones; ++b) mesh.joints.push_back(float(b) * length);
    for (int r = 0; r < rings; ++r) {
        const float y = height * float(r) / float(rings - 1);
        // A tent round the middle of each bone, one bone long either side.
        nSkinWeight weight{};
        int used = 0;
        for (int b = 0; b < bones && used < 4; ++b) {
            const float d = std::fabs(y - (float(b) + 0.5f) * length) / length;
            if (d >= 1.0f) continue;
            weight.bones[used] = uint16_t(b);
            weight.weights[used++] = 1.0f - d;
        }
        for (const auto& corner : corners) {
            mesh.vertices.push_back({corner[0], y, corner[1]});
            mesh.weights.push_back(weight);
        }
    }
    for (int r = 0; r + 1 < rings; ++r)
        for (int side = 0; side < 4; ++side) {
            const int a = 4 * r + side, b = 4 * r + (side + 1) % 4;
            // Counter-clockwise seen from outside.
            mesh.quads.insert(mesh.quads.end(), {a, a + 4, b + 4, b});
            const float v0 = height - mesh.vertices[size_t(a)].y;
            const float u0 = float(side) * 0.25f, u1 = u0 + 0.25f;
            mesh.uvs.insert(mesh.uvs.end(), {u0, v0, u0, v0 - height / float(rings - 1), u1,
                                             v0 - height / float(rings - 1), u1, v0});
        }
    const int top = 4 * (rings - 1);
    mesh.quads.insert(mesh.quads.end(), {top, top + 3, top + 2, top + 1});
    mesh.uvs.insert(mesh.uvs.end(), {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f});
    return mesh;
}

// A grid of cells x cells quads over size x size units at height(x, z),
// the texture repeated every tile units.
template <class Height>
Mesh Grid(int cells, float size, float tile, Height height) {
    Mesh mesh;
    const float step = size / float(cells);
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            const float x = -size * 0.5f + float(i) * step;
            const float z = -size * 0.5f + float(j) * step;
            mesh.vertices.push_back({x, height(x, z), z});
        }
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const int a = j * (cells + 1) + i;
            const int corners[4] = {a, a + cells + 1, a + cells + 2, a + 1};
            for (int corner : corners) {
                mesh.quads.push_back(corner);
                const nVector& v = mesh.vertices[size_t(corner)];
                mesh.uvs.push_back(v.x / tile);
                mesh.uvs.push_back(v.z / tile);
            }
        }
    return mesh;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_content <folder> [<examples folder to compare>]\n");
        return 2;
    }
    const std::string root = argv[1];
    std::filesystem::create_directories(root + "/textures");
    std::filesystem::create_directories(root + "/geometries");
    std::filesystem::create_directories(root + "/terrain");
    std::filesystem::create_directories(root + "/ui");
    std::filesystem::create_directories(root + "/sounds");
    std::filesystem::create_directories(root + "/video");
    // The font comes from the examples folder when one is given, else from
    // the folder written into (where a copy of default.ttf must be).
    const std::string fonts = argc > 2 ? argv[2] : root;
    nVantor engine;
    const auto flat = [](float, float) { return 0.0f; };
    const auto hills = [](float x, float z) {
        return 2.5f + 2.0f * std::sin(x * 0.21f) * std::cos(z * 0.17f);
    };
    const struct {
        const char* name;
        std::function<bool(const std::string&)> write;
    } kFiles[] = {
        {"textures/crate.tga", WriteCrate},
        {"textures/ground.tga", WriteGround},
        {"textures/glass.tga", WriteGlass},
        {"textures/bands.tga", WriteBands},
        {"textures/puff.tga", WritePuff},
        // Flat faces: the normals of the faces.
        {"geometries/crate.nml",
         [&](const std::string& path) {
             return WriteGeometry(&engine, path, "crate", Crate(), "crate", "textures/crate.tga",
                                  "<RenderMask=<ForceVertexNormal>>");
         }},
        {"geometries/ground.nml",
         [&](const std::string& path) {
             return WriteGeometry(&engine, path, "ground", Grid(8, 40.0f, 4.0f, flat), "ground",
                                  "textures/ground.tga", "<RenderMask=<ForceVertexNormal>>");
         }},
        // Over 8192 polygons: the scene's set-up cuts it into octree leaves.
        {"geometries/hills.nml",
         [&](const std::string& path) {
             return WriteGeometry(&engine, path, "hills", Grid(91, 90.0f, 6.0f, hills), "ground",
                                  "textures/ground.tga", "<RenderMask=<Smoothing>>");
         }},
        // Glowing tinted glass, seen from both sides, blended over what is
        // behind it: the texture's alpha is its opacity. Drawn by the forward
        // passes on both of the renderer's paths.
        {"geometries/pane.nml",
         [&](const std::string& path) {
             return WriteGeometry(
                 &engine, path, "pane", Pane(6.0f, 3.0f), "glass", "textures/glass.tga",
                 "<RenderMask=<DoubleSided><FixedFunction><ForceVertexNormal>>"
                 "<Self=<X=1.0><Y=1.0><Z=1.0>>"
                 "<TextureStage=<Index=1><Channel=\"Opacity\"><Active>"
                 "<Texture=\"textures/glass.tga\"><UV=0>>");
         }},
        // Three bones, each a third of its height: the lamp hall bends it
        // by turning them (see its document).
        {"geometries/column.nml",
         [&](const std::string& path) {
             return WriteGeometry(&engine, path, "column", Column(0.6f, 3.0f, 4, 3), "bands",
                                  "textures/bands.tga", "<RenderMask=<ForceVertexNormal>>");
         }},
        // A screen showing the video stream; it glows in its own light, so
        // that it stays bright without the stream's pictures.
        {"geometries/screen.nml",
         [&](const std::string& path) {
             return WriteGeometry(&engine, path, "screen", Pane(3.0f, 2.0f), "screen",
                                  "video/screen.mpg",
                                  "<RenderMask=<DoubleSided><ForceVertexNormal>>"
                                  "<Self=<X=0.2><Y=0.5><Z=0.9>>");
         }},
        {"video/screen.mpg", WriteScreenStream},
        {"terrain/height.u16", WriteTerrainHeights},
        {"terrain/blend.tga", WriteBlendMap},
        {"ui/panel.tga", WritePanel},
        {"ui/title.tga", [&](const std::string& path) { return WriteTitle(fonts, path); }},
        {"sounds/chime.wav", WriteChime},
    };
    int status = 0;
    for (const auto& file : kFiles) {
        const std::string path = root + "/" + file.name;
        if (!file.write(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        if (!MatchesExample(root, argc > 2 ? argv[2] : nullptr, file.name, "make_content"))
            status = 1;
    }
    return status;
}
