// <Scene2d> documents: the sprites and windows of a 2D scene with their
// parent links and the scene's script unit.
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "ui/scene2d.h"

#include <cmath>
#include <new>
#include <vector>

namespace {

struct BitName {
    uint32_t bit;
    const char* name;
};

constexpr BitName kStyleNames[] = {
    {kStyleBlendAdditive, "Additive"},
    {kStyleAlwaysOnTop, "AlwaysOnTop"},
    {kStyleAlwaysBehind, "AlwaysBehind"},
    {kStyleNonSensitive, "NonSensitive"},
    {kStyleResolutionInvariant, "ResolutionInvariant"},
    {kStyleLockUV, "LockUV"},
    {kStyleNoDecoration, "NoDecoration"},
    {kStyleLocked, "Locked"},
    {kStyleNoTitleBar, "NoTitle"},
    {kStyleMovable, "Movable"},
};
constexpr BitName kStateNames[] = {
    {kStateActive, "Active"},
    {kStateShown, "Visible"},
    {kStateFlipU, "FlipU"},
    {kStateFlipV, "FlipV"},
};

bool Named(const nMetaTag* tag, const char* name) { return tag->GetName().EqualsCStr(name); }

// A child the tag refuses (or null) is not linked anywhere.
void Add(nMetaTag* parent, nMetaTag* child) {
    if (child && !parent->AddChild(child)) delete child;
}

// The bits named by the children; other names are passed over.
template <size_t N> uint32_t ReadBits(const nMetaTag* tag, const BitName (&names)[N]) {
    uint32_t bits = 0;
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling())
        for (const BitName& entry : names)
            if (Named(child, entry.name)) bits |= entry.bit;
    return bits;
}

template <size_t N>
nMetaTag* WriteBits(const char* name, uint32_t bits, const BitName (&names)[N]) {
    nMetaTag* tag = nMetaTag::nMetaTagNamed(name);
    if (!tag) return nullptr;
    for (const BitName& entry : names)
        if (bits & entry.bit) Add(tag, nMetaTag::nMetaTagNamed(entry.name));
    return tag;
}

// A finite number from an int or float tag; anything else keeps the value
// the sprite has, with a line.
bool ReadNumber(const nMetaTag* tag, const nString& sprite, float* out) {
    float value = 0.0f;
    if (tag->GetValue().GetNumberAsFloat(&value) && std::isfinite(value)) {
        *out = value;
        return true;
    }
    *g_log << "[*] "
           << "<" << tag->GetName() << "> of sprite '" << sprite
           << "' is not a finite number; it is ignored.\n";
    return false;
}

bool ReadVector(const nMetaTag* tag, const nString& sprite, nVector2* out) {
    nVector2 value;
    if (value.LoadFromTag(tag) && std::isfinite(value.x) && std::isfinite(value.y)) {
        *out = value;
        return true;
    }
    *g_log << "[*] "
           << "<" << tag->GetName() << "> of sprite '" << sprite
           << "' is not a pair of finite numbers; it is ignored.\n";
    return false;
}

nMetaTag* NewRoot(const char* name) {
    nMetaTag* root = nMetaTag::nMetaTagNamed(name);
    if (!root)
        *g_log << "[!] "
               << "Could not create managed root tag to serialize.\n";
    return root;
}

// A child that holds a list; null after the line when it cannot be made.
nMetaTag* AddList(nMetaTag* root, const char* name) {
    nMetaTag* list = root->AddChild(nMetaTag::nMetaTagNamed(name));
    if (!list)
        *g_log << "[!] "
               << "Failed to allocate <" << name << "> root tag.\n";
    return list;
}

} // namespace

// --- Sprites and windows ------------------------------------------------------------

bool nSprite2D::Parse(nMetaFile*, nMetaTag* tag) {
    if (!tag || !Named(tag, "Sprite2d")) {
        *g_log << "[!] "
               << "Could not parse sprite. Root tag id is incorrect ("
               << (tag ? tag->GetName().CStr() : "") << ").\n";
        return false;
    }
    return ParseSpritePart(tag, false);
}

bool nSprite2D::ParseSpritePart(nMetaTag* tag, bool window) {
    SetPivot(0.0f, 0.0f);
    SetScale(1.0f, 1.0f);
    SetZOrder(0.5f);
    SetRotation(0.0f);
    SetOpacity(1.0f);
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        nVector2 pair;
        float number = 0.0f;
        if (Named(child, "Id")) {
            m_name.AssignCStr(child->GetStringCStr());
        } else if (Named(child, "Uid")) {
            int32_t id = 0;
            if (child->GetValue().GetNumberAsInt(&id)) m_id = id;
        } else if (Named(child, "Position")) {
            if (ReadVector(child, m_name, &pair)) SetPosition(pair.x, pair.y);
        } else if (Named(child, "Size")) {
            if (ReadVector(child, m_name, &pair)) SetSize(pair.x, pair.y);
        } else if (Named(child, "Pivot")) {
            if (ReadVector(child, m_name, &pair)) SetPivot(pair.x, pair.y);
        } else if (Named(child, "Scale")) {
            if (ReadVector(child, m_name, &pair)) SetScale(pair.x, pair.y);
        } else if (Named(child, "ZOrder")) {
            if (ReadNumber(child, m_name, &number)) SetZOrder(number);
        } else if (Named(child, "Angle")) {
            if (ReadNumber(child, m_name, &number)) SetRotation(number);
        } else if (Named(child, "Opacity")) {
            // Kept as written: a fade may have been saved beyond 0..1.
            if (ReadNumber(child, m_name, &number)) m_opacity = number;
        } else if (Named(child, "Texture")) {
            if (window) {
                *g_log << "[!] "
                       << "Unexpected <Texture> tag in sprite declaration.\n";
            } else if (const char* name = child->GetStringCStr()) {
                nVantor* engine = m_scene->GetEngine();
                SetTexture(engine ? engine->LoadTexture(name, 0, false) : nullptr);
            }
        } else if (Named(child, "Style")) {
            m_style |= ReadBits(child, kStyleNames);
        } else if (Named(child, "Flag")) {
            m_state |= ReadBits(child, kStateNames);
        } else {
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <Sprite2d>.\n";
        }
    }
    return true;
}

nMetaTag* nSprite2D::Serialize(nMetaFile*) {
    nMetaTag* tag = NewRoot("Sprite2d");
    if (!tag) return nullptr;
    Add(tag, nMetaTag::nMetaTagString("Id", m_name.CStr()));
    Add(tag, nMetaTag::nMetaTagInt("Uid", m_id));
    Add(tag, m_position.SaveToTag("Position"));
    Add(tag, m_size.SaveToTag("Size"));
    if (m_pivot.x != 0.0f || m_pivot.y != 0.0f) Add(tag, m_pivot.SaveToTag("Pivot"));
    if (m_scale.x != 1.0f || m_scale.y != 1.0f) Add(tag, m_scale.SaveToTag("Scale"));
    if (m_z_order != 0.5f) Add(tag, nMetaTag::nMetaTagFloat("ZOrder", m_z_order));
    if (m_angle != 0.0f) Add(tag, nMetaTag::nMetaTagFloat("Angle", m_angle));
    if (m_opacity != 1.0f) Add(tag, nMetaTag::nMetaTagFloat("Opacity", m_opacity));
    if (!m_is_window && m_texture)
        Add(tag, nMetaTag::nMetaTagString("Texture", m_texture->GetName().CStr()));
    Add(tag, WriteBits("Style", m_style, kStyleNames));
    Add(tag, WriteBits("Flag", m_state, kStateNames));
    return tag;
}

bool nWindow::Parse(nMetaFile*, nMetaTag* tag) {
    if (!tag || !Named(tag, "Window")) {
        *g_log << "[!] "
               << "Could not parse window. Root tag id is incorrect ("
               << (tag ? tag->GetName().CStr() : "") << ").\n";
        return false;
    }
    for (nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (Named(child, "Sprite2d"))
            ParseSpritePart(child, true);
        else
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <Window>.\n";
    }
    return true;
}

nMetaTag* nWindow::Serialize(nMetaFile* document) {
    nMetaTag* tag = NewRoot("Window");
    if (tag) Add(tag, nSprite2D::Serialize(document));
    return tag;
}

// --- The scene ---------------------------------------------------------------------------

bool nScene2D::Parse(nMetaFile* document, nMetaTag* tag) {
    const nLogDocument named("2D scene", document ? document->GetFileName().CStr() : nullptr);
    if (!tag || !Named(tag, "Scene2d")) {
        *g_log << "[!] "
               << "Could not parse 2d scene. Root tag id is incorrect ("
               << (tag ? tag->GetName().CStr() : "") << ").\n";
        return named.Finish(false);
    }
    m_document_path = document ? document->GetFileName() : nString();
    // The sprites of this document, in reading order: links name them by
    // the ids the document gave them.
    std::vector<nSprite2D*> loaded;
    std::vector<const nMetaTag*> links;
    for (nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (Named(child, "ScriptUnit")) {
            m_script_unit.LoadFromTag(document, child);
        } else if (Named(child, "Sprites")) {
            for (nMetaTag* entry = child->GetFirstChild(); entry; entry = entry->GetNextSibling()) {
                nSprite2D* sprite = nullptr;
                if (Named(entry, "Sprite2d")) {
                    sprite =
                        new (std::nothrow) nSprite2D(this, nullptr, nullptr, "", nullptr, nullptr);
                    if (!sprite)
                        *g_log << "[!] "
                               << "Failed to allocate new sprite.\n";
                } else if (Named(entry, "Window")) {
                    sprite =
                        new (std::nothrow) nWindow(this, nullptr, "", nullptr, nullptr, nullptr);
                    if (!sprite)
                        *g_log << "[!] "
                               << "Failed to allocate new window.\n";
                }
                if (!sprite) continue;
                sprite->Parse(document, entry);
                loaded.push_back(sprite);
            }
        } else if (Named(child, "Links")) {
            links.push_back(child);
        } else {
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <Scene2d>.\n";
        }
    }

    const auto find = [&loaded](int32_t id) -> nSprite2D* {
        for (nSprite2D* sprite : loaded)
            if (sprite->GetId() == id) return sprite;
        return nullptr;
    };
    for (const nMetaTag* list : links) {
        for (const nMetaTag* link = list->GetFirstChild(); link; link = link->GetNextSibling()) {
            if (!Named(link, "Link")) {
                *g_log << "[*] "
                       << "Unknown tag '" << link->GetName() << "' in <Links>.\n";
                continue;
            }
            const nMetaTag* item = link->GetTag("Item");
            const nMetaTag* parent = link->GetTag("Link");
            int32_t item_id = 0, parent_id = 0;
            if (!item || !parent || !item->GetValue().GetNumberAsInt(&item_id) ||
                !parent->GetValue().GetNumberAsInt(&parent_id)) {
                *g_log << "[*] "
                       << "Incomplete <Link> in <Scene2d> ignored.\n";
                continue;
            }
            nSprite2D* child = find(item_id);
            nSprite2D* owner = find(parent_id);
            if (!child || !owner) {
                *g_log << "[*] "
                       << "<Link> of sprite " << item_id << " to sprite " << parent_id
                       << " names a sprite the document does not hold; it is ignored.\n";
                continue;
            }
            child->SetParent(owner);
        }
    }
    return named.Finish(true);
}

nMetaTag* nScene2D::Serialize(nMetaFile* document, const nList<nSprite2D*>* selection) {
    nMetaTag* root = NewRoot("Scene2d");
    if (!root) return nullptr;
    nMetaTag* sprites = AddList(root, "Sprites");
    nMetaTag* links = sprites ? AddList(root, "Links") : nullptr;
    if (!links) {
        delete root;
        return nullptr;
    }
    for (auto* node = m_sprites.GetHead(); node; node = node->next) {
        Add(sprites, node->item->Serialize(document));
        Add(links, MakeLinkTag(node->item, selection));
    }
    Add(root, m_script_unit.SaveToTag(document));
    return root;
}

nMetaTag* nScene2D::MakeLinkTag(nSprite2D* sprite, const nList<nSprite2D*>* selection) const {
    nSprite2D* parent = sprite ? sprite->GetParent() : nullptr;
    if (!parent) return nullptr;
    if (selection && (!selection->Contains(sprite) || !selection->Contains(parent))) return nullptr;
    nMetaTag* link = nMetaTag::nMetaTagNamed("Link");
    if (!link) return nullptr;
    Add(link, nMetaTag::nMetaTagInt("Item", sprite->GetId()));
    Add(link, nMetaTag::nMetaTagInt("Link", parent->GetId()));
    return link;
}
