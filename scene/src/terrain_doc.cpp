// The documents of terrains: <Terrain> and <MTerrain>, the kind's registry
// entry, and the scene's saver of the terrains' raw files.
#include "doc_util.h"
#include "engine/resourcecache.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "kinds.h"
#include "picture/piccodec.h"
#include "scene/scene.h"
#include "scene/terrain.h"

#include <cmath>
#include <cstring>

using docutil::AddChild;
using docutil::Named;

namespace {

// UV axes by name, in the order of their values.
const char* const kAxisNames[] = {"XZ", "XY", "ZY"};

// An empty slot gives null, and so can a texture whose name holds no text. SaveToTag takes null as
// the sign to leave that texture's tag out.
const char* TextureName(const nSharedPtr<nTexture>& texture) {
    return texture ? texture->GetName().CStr() : nullptr;
}

// A document's extent that is not the grid's (beyond what its text can
// round) is named, since the grid's is the one kept.
void WarnExtentApart(const char* what, bool given, float value, float grid) {
    // The tolerance is relative: for a grid 512 wide it is 0.00512, so 512.004 passes silently and
    // 512.01 is logged. An extent that was not read from the document is not compared at all.
    if (!given || std::fabs(value - grid) <= 1e-5f * std::fabs(grid)) return;
    *g_log << "[*] "
           << nString::Format("Terrain %s %g is not its heightmap's %g; the heightmap's is used.\n",
                              what, double(value), double(grid));
}

} // namespace

// ---------------------------------------------------------------------------
// <Terrain>

namespace {

// Fills one layer slot in place. A key the tag lacks leaves that field as it was, and a tag
// without an index goes to layer 0. Two tags with the same index write to the same slot, the later
// one winning key by key.
void ReadLayer(nTerrain& terrain, nVantor* engine, const nMetaTag* tag) {
    int32_t index = 0;
    if (const nMetaTag* index_tag = docutil::FindChild(tag, "Index")) {
        // A value that is no number takes the same path as one out of range.
        if (!index_tag->GetValue().GetNumberAsInt(&index) || index < 0 ||
            index >= nTerrain::kLayerCount) {
            *g_log << "[*] "
                   << "Terrain layer index " << index << " is outside 0.."
                   << nTerrain::kLayerCount - 1 << "; layer 0 is read instead.\n";
            index = 0;
        }
    }
    nTerrainLayer& layer = terrain.GetLayer(index);
    // The slot is assigned only when the key has text and there is an engine to load with. After
    // that, whatever LoadTexture returns replaces the old texture, null included.
    const auto texture = [&](const char* key, nSharedPtr<nTexture>& slot) {
        const nMetaTag* name = tag->GetTag(key);
        const char* text = name ? name->GetStringCStr() : nullptr;
        if (text && engine) slot = engine->LoadTexture(text, 0);
    };
    texture("Diffuse;", layer.diffuse);
    texture("Normal;", layer.normal);
    if (const nMetaTag* angle = tag->GetTag("UVAngle;"))
        docutil::ReadFloat(angle, &layer.uv_angle, "Layer");
    if (const nMetaTag* tiling = tag->GetTag("UVTiling;"))
        docutil::ReadFloat(tiling, &layer.uv_tiling, "Layer");
    if (const nMetaTag* axis = tag->GetTag("UVAxis;")) {
        const char* text = docutil::TextOf(axis);
        // The position in kAxisNames is the stored value, so "XY" gives 1. A name that matches
        // none leaves the axis unchanged. The bound of 3 has to follow the length of the table,
        // here and in SaveToTag.
        for (int32_t i = 0; i < 3; ++i)
            if (std::strcmp(text, kAxisNames[i]) == 0) layer.uv_axis = i;
    }
}

} // namespace

// Only a wrong root gives false. Children are taken in document order, and a bad part is logged or
// skipped without failing the load. Whatever depends on several children, the extent and the blend
// map, waits until the loop is over.
bool nTerrain::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "Terrain", "Could not parse terrain. Root tag id is incorrect"))
        return false;
    nVantor* engine = GetEngine();
    // The extent of a terrain with a grid is the grid's: height queries,
    // patches and the physics height field all place the samples by the
    // cell size, so a <Width> or <Height> that said otherwise, before or
    // after the heightmap, would set the queries apart from what is drawn
    // and collided with. Only a terrain without a grid takes them.
    bool has_width = false;
    bool has_height = false;
    // The extents are held aside here because the heightmap that decides whether they count may
    // come later in the document.
    float width_value = m_world_width;
    float height_value = m_world_depth;
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (Named(child, "Item")) {
            nItem::LoadFromTag(document, child);
        } else if (Named(child, "BasePath")) {
            m_base_path.AssignCStr(docutil::TextOf(child));
        } else if (Named(child, "Width")) {
            // The flag is or-ed so that a repeated tag that fails to read does not cancel one that
            // was read before it.
            has_width |= docutil::ReadFloat(child, &width_value, "Terrain");
        } else if (Named(child, "Height")) {
            has_height |= docutil::ReadFloat(child, &height_value, "Terrain");
        } else if (Named(child, "Material")) {
            // The material is read into the object the terrain already has; without one the
            // element is passed over.
            if (m_material) m_material->LoadFromTag(document, child);
        } else if (Named(child, "Layers")) {
            for (const nMetaTag* layer = child->GetFirstChild(); layer; layer = layer->GetNextSibling())
                if (Named(layer, "Layer")) ReadLayer(*this, engine, layer);
        } else if (Named(child, "Heightmap")) {
            const nMetaTag* width = child->GetTag("Width;");
            const nMetaTag* height = child->GetTag("Height;");
            const nMetaTag* ppm = child->GetTag("Ppm;");
            const nMetaTag* data = child->GetTag("Data;");
            int32_t w = 0, h = 0;
            float pixels_per_metre = 0.0f;
            const char* path = data ? data->GetStringCStr() : nullptr;
            // All four parts are needed. If one is missing or does not parse, the element is
            // skipped without a message, and an earlier grid stays as it was.
            if (!width || !height || !ppm || !path || !width->GetValue().GetNumberAsInt(&w) ||
                !height->GetValue().GetNumberAsInt(&h) ||
                !ppm->GetValue().GetNumberAsFloat(&pixels_per_metre))
                continue;
            // The order matters: the grid has to exist before the heights are read into it, and
            // the normals and the quadtree follow only once the heights are there. When the file
            // cannot be read both steps are skipped and the load goes on.
            if (SetupHeightmap(w, h, pixels_per_metre)) {
                if (LoadHeights(path)) {
                    ComputeNormals(0, 0, 0, 0);
                    BuildQuadtree();
                }
            } else if (!m_heights) {
                // A refused grid is kept as given, so that saving writes
                // back what the document said. Where an earlier grid stays,
                // what is saved describes that one instead: it is the
                // terrain that reads back.
                m_has_heightmap = true;
                // From here m_has_heightmap is true while m_heights is null. The flag says that
                // there is a heightmap to describe in SaveToTag, so code that needs the samples
                // must test m_heights instead.
                m_heightmap_width = w;
                m_heightmap_height = h;
                m_heightmap_ppm = pixels_per_metre;
            }
        } else {
            docutil::WarnUnknown(child, "Terrain");
        }
    }
    // Without a grid, each extent that was read replaces the old one and the other stays. With a
    // grid, a document width of 300 against a grid width of 256 leaves 256 in place and is logged.
    if (!m_heights) {
        if (has_width) m_world_width = width_value;
        if (has_height) m_world_depth = height_value;
    } else {
        WarnExtentApart("width", has_width, width_value, m_world_width);
        WarnExtentApart("height", has_height, height_value, m_world_depth);
    }
    // Built after the loop because BasePath may stand anywhere among the children. The map is
    // assigned in every case, so a failed load, or having no engine, drops the earlier one.
    const nString blend_path = nString::Format("%s/blend.tga", m_base_path.CStr() ? m_base_path.CStr() : "");
    m_blend_map = engine ? engine->LoadTexture(blend_path.CStr(), 0) : nullptr;
    // A blend map that cannot be loaded at all counts as corrupted: nothing
    // reads through a missing one.
    if (!m_blend_map || m_blend_map->GetWidth() != kBlendMapWidth)
        *g_log << "[!] "
               << "Terrain blendmap corrupted.\n";
    return true;
}

// Null means that the root could not be made. The result of most AddChild calls is not looked at,
// so a returned tree may lack a part.
nMetaTag* nTerrain::SaveToTag(nMetaFile* document) {
    nMetaTag* root =
        docutil::NewRoot("Terrain", "Could not serialize terrain. Failed to create root tag.");
    if (!root) return nullptr;
    AddChild(root, nItem::SaveToTag(document));
    AddChild(root, nMetaTag::nMetaTagString("BasePath", m_base_path.CStr() ? m_base_path.CStr() : ""));
    // The tag Height carries the terrain's depth on the ground, not an elevation. With a grid,
    // these are the grid's extents after rounding to text, which is what the tolerance in
    // WarnExtentApart allows for on reading.
    AddChild(root, nMetaTag::nMetaTagFloat("Width", m_world_width));
    AddChild(root, nMetaTag::nMetaTagFloat("Height", m_world_depth));
    if (m_material) AddChild(root, m_material->SaveToTag(document));
    nMetaTag* layers = nMetaTag::nMetaTagNamed("Layers");
    if (AddChild(root, layers)) {
        for (int32_t i = 0; i < kLayerCount; ++i) {
            const nTerrainLayer& layer = m_layers[i];
            const char* diffuse = TextureName(layer.diffuse);
            const char* normal = TextureName(layer.normal);
            // A layer without textures is not written, so its angle, tiling and axis do not
            // survive a save and reload. The index is written with each layer because of such
            // gaps: with only layers 0 and 3 textured, there are two tags, numbered 0 and 3.
            if (!layer.diffuse && !layer.normal) continue;
            nMetaTag* tag = nMetaTag::nMetaTagNamed("Layer");
            if (!AddChild(layers, tag)) {
                *g_log << "[!] "
                       << "Failed to serialize terrain layer " << i << ".\n";
                continue;
            }
            AddChild(tag, nMetaTag::nMetaTagInt("Index", i));
            if (diffuse) AddChild(tag, nMetaTag::nMetaTagString("Diffuse", diffuse));
            if (normal) AddChild(tag, nMetaTag::nMetaTagString("Normal", normal));
            AddChild(tag, nMetaTag::nMetaTagFloat("UVAngle", layer.uv_angle));
            AddChild(tag, nMetaTag::nMetaTagFloat("UVTiling", layer.uv_tiling));
            // The check keeps the table lookup in bounds; an axis outside it is left out of the
            // document.
            if (layer.uv_axis >= 0 && layer.uv_axis < 3)
                AddChild(tag, nMetaTag::nMetaTagString("UVAxis", kAxisNames[layer.uv_axis]));
        }
    }
    // A terrain that was never given a heightmap has none to describe.
    if (m_has_heightmap) {
        nMetaTag* heightmap = nMetaTag::nMetaTagNamed("Heightmap");
        if (AddChild(root, heightmap)) {
            // These are the grid's own dimensions, not the world extents written under the same
            // names on the root. For a refused grid they are the values the document gave.
            AddChild(heightmap, nMetaTag::nMetaTagInt("Width", m_heightmap_width));
            AddChild(heightmap, nMetaTag::nMetaTagInt("Height", m_heightmap_height));
            AddChild(heightmap, nMetaTag::nMetaTagFloat("Ppm", m_heightmap_ppm));
            // The path is derived from the base path, not remembered from the document. Heights
            // read from elsewhere are therefore looked for here after a save, and SaveTerrainMaps
            // has to write them to this place.
            const nString data =
                nString::Format("%s/height.u16", m_base_path.CStr() ? m_base_path.CStr() : "")
                    .GetNormalizedPath();
            AddChild(heightmap, nMetaTag::nMetaTagString("Data", data.CStr() ? data.CStr() : ""));
        }
    }
    return root;
}

// ---------------------------------------------------------------------------
// <MTerrain>

bool nMTerrain::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    // The callback answers whether it took the child. A <Terrain> counts as taken even when the
    // part's own load returns false.
    const bool read = kinddoc::ReadManaged(
        this, document, tag, "MTerrain", "could not parse managed terrain. Root tag id is incorrect",
        [&](const nMetaTag* child) {
            if (!Named(child, "Terrain")) return false;
            m_part.LoadFromTag(document, child);
            return true;
        });
    // The height-field shapes read with the <MItem> part get the grid.
    m_part.UpdatePhysicShapes();
    return read;
}

nMetaTag* nMTerrain::SaveToTag(nMetaFile* document) {
    nMetaTag* tag = kinddoc::NewManaged(this, document, "MTerrain");
    if (tag) AddChild(tag, m_part.SaveToTag(document));
    return tag;
}

// A failed CreateItem comes through the cast as null, so callers must test the result.
nMTerrain* nScene::AddTerrain(const char* name) {
    return dynamic_cast<nMTerrain*>(CreateItem(kItemKindTerrain, name));
}

// Kept ahead of the KindHandlers call below, since a specialisation has to be declared before any
// use that would instantiate the general template.
template <> const char* AllocationFailure<nMTerrain>() {
    return "Scene could not allocate new terrain.\n";
}

nItemKindHandlers TerrainKindHandlers() { return KindHandlers<nMTerrain>(); }

// ---------------------------------------------------------------------------
// Raw files

bool nScene::SaveTerrainMaps() {
    // A file that cannot be written is logged and the walk goes on, so one terrain does not keep
    // the others from being saved. The result is true in that case too; the log is where a failure
    // shows.
    for (nListNode<nMItem*>* node = m_all.GetHead(); node; node = node->next) {
        auto* managed = dynamic_cast<nMTerrain*>(node->item);
        if (!managed) continue;
        nTerrain* terrain = managed->GetTerrain();
        if (nTexture* blend = terrain->GetBlendMap()) {
            // The blend map goes to the name its texture carries, while the heights below go to a
            // path built from the current base path.
            const char* file = blend->GetName().CStr() ? blend->GetName().CStr() : "";
            if (!SavePictureToTGA(file, *blend))
                *g_log << "[!] "
                       << "Failed to save blend map '" << file << "' for terrain '"
                       << managed->GetName() << "'.\n";
        }
        // Must stay in step with the Data path in SaveToTag, or the saved document would point at
        // a file that was not written.
        const nString path = nString::Format(
            "%s/height.u16", terrain->GetBasePath().CStr() ? terrain->GetBasePath().CStr() : "");
        if (!terrain->SaveHeights(path.CStr()))
            *g_log << "[!] "
                   << "Failed to save height map '" << path << "' for terrain '" << managed->GetName()
                   << "'.\n";
    }
    return true;
}
