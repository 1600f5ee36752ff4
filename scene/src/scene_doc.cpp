// Scene documents: the <Scene> tag read into a scene and written from it,
// importing files, and preloading a scene file's geometries.
#include "doc_util.h"
#include "engine/geometry.h"
#include "engine/vantor.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "physics/physicworld.h"
#include "scene/group.h"
#include "scene/itemkinds.h"
#include "scene/object.h"
#include "scene/octree.h"
#include "scene/scene.h"
#include "scene/trigger.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using docutil::AddChild;
using docutil::FindChild;
using docutil::Named;

namespace {

struct KindEntry {
    const char* tag;
    uint32_t kind;
    int32_t flag;
};

// In the order the writer puts the kinds.
const KindEntry kKinds[] = {{"MCamera", kItemKindCamera, kLoadCamera},
                            {"MObject", kItemKindObject, kLoadObject},
                            {"MLight", kItemKindLight, kLoadLight},
                            {"Trigger", kItemKindTrigger, kLoadTrigger},
                            {"Instance", kItemKindInstance, kLoadInstance},
                            {"MEmitter", kItemKindEmitter, kLoadEmitter},
                            {"MTerrain", kItemKindTerrain, kLoadTerrain}};

const KindEntry* KindOfTag(const nMetaTag* tag) {
    for (const KindEntry& entry : kKinds)
        if (Named(tag, entry.tag)) return &entry;
    return nullptr;
}

bool KindSelected(uint32_t kind, int32_t flags) {
    for (const KindEntry& entry : kKinds)
        if (entry.kind == kind) return (flags & entry.flag) != 0;
    return false;
}

// The <MItem> part whose values the item ends with. The kinds' readers read
// every such part in turn, so when a document repeats it the last one counts,
// and whatever the load decides before the reader runs (helper or not, the
// UID range) must look at that one too.
const nMetaTag* ManagedPart(const nMetaTag* item) {
    const nMetaTag* last = nullptr;
    for (const nMetaTag* child = item->GetFirstChild(); child; child = child->GetNextSibling())
        if (Named(child, "MItem")) last = child;
    return last;
}

bool ReadInt(const nMetaTag* tag, int32_t* out) {
    return tag && tag->GetValue().GetNumberAsInt(out);
}

const char* FileNameOf(const nMetaFile* document) {
    const char* name = document ? document->GetFileName().CStr() : nullptr;
    return name ? name : "";
}

// The rate with the fewest digits that reads back as the same step: the
// reciprocal of the step a rate of 120 gives is 119.99999 in floats, and a
// document read and written must not drift so.
float FrequencyOfStep(float step) {
    const float rate = 1.0f / step;
    char text[32];
    for (int digits = 1; digits < 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(rate));
        const float shorter = std::strtof(text, nullptr);
        if (1.0f / shorter == step) return shorter;
    }
    return rate;
}

} // namespace

// What one load knows of the document's items: the document UIDs and the
// items they became.
struct nScene::LoadState {
    nMetaFile* document = nullptr;
    const char* file = "";
    nGroup** receiving = nullptr;
    int32_t flags = 0;
    int32_t depth = 0;
    // 1 + the largest document UID; UIDs in [0, table) can be named.
    int64_t table = 1;
    int32_t base = 0;
    // The document's UIDs do not fit above base: items keep fresh UIDs.
    bool renumbered = false;
    int32_t expected = 1;
    int32_t done = 0;
    bool capped = false;
    struct Entry {
        int32_t uid;
        nMItem* item;
    };
    // Sized by the items read, never by the UIDs' values.
    std::unordered_map<int32_t, Entry> remap;

    // The item a document UID became; null outside the table or for a UID
    // no item read took.
    nMItem* Find(int32_t uid) const {
        if (uid < 0 || uid >= table) return nullptr;
        const auto it = remap.find(uid);
        return it == remap.end() ? nullptr : it->second.item;
    }
};

// ---------------------------------------------------------------------------
// Loading

bool nScene::Load(nMetaFile* document, const nMetaTag* tag, nGroup** group, int32_t flags,
                  int32_t depth) {
    const uint64_t started = GetClock();
    const nLogDocument named("scene", FileNameOf(document));
    if (!docutil::IsRoot(tag, "Scene", "Could not parse scene. Root tag id is incorrect"))
        return named.Finish(false);
    LoadState state;
    state.document = document;
    state.file = FileNameOf(document);
    state.receiving = group;
    state.flags = flags;
    state.depth = depth;
    *g_log << "[H] "
           << "Parsing metascene '" << state.file << "'\n";
    NotifyListeners(kSceneEventLoadBegin, nullptr);
    nVantor::EventInterface* progress = m_engine ? m_engine->GetEventInterface() : nullptr;
    if (progress) progress->OnLoadBegin();
    if (flags & kLoadGlobals) SetFileName(state.file);
    m_ui_layer.ResetCommandList();
    if (group && !*group) *group = AddGroup(state.file);

    if (const nMetaTag* items = FindChild(tag, "Items")) {
        int32_t largest = 0;
        for (const nMetaTag* child = items->GetFirstChild(); child; child = child->GetNextSibling()) {
            const nMetaTag* managed = ManagedPart(child);
            int32_t uid = 0;
            if (managed && ReadInt(FindChild(managed, "UId"), &uid) && uid > largest) {
                largest = uid;
                ++state.expected;
            }
        }
        state.table = int64_t(largest) + 1;
        state.base = m_next_uid;
        // Shifted UIDs leave room for the items made after the load.
        constexpr int64_t kHeadroom = int64_t(1) << 24;
        if (int64_t(m_next_uid) + state.table <= INT32_MAX - kHeadroom) {
            m_next_uid += int32_t(state.table);
        } else {
            state.renumbered = true;
            *g_log << "[*] "
                   << "Item UIDs of scene '" << state.file << "' reach " << largest
                   << "; its items keep UIDs of their own from " << m_next_uid << " on.\n";
        }
        for (const nMetaTag* child = items->GetFirstChild(); child; child = child->GetNextSibling())
            LoadItem(state, child);
    }
    if (progress) progress->OnLoadMessage("Parsing scene globals...", 1.0f);

    if (const nMetaTag* links = FindChild(tag, "Links")) LoadLinks(state, links);
    if (const nMetaTag* skins = FindChild(tag, "Skins")) LoadSkins(state, skins);
    if (flags & kLoadGroup)
        if (const nMetaTag* groups = FindChild(tag, "Groups")) LoadGroups(state, groups);
    if (flags & kLoadScripts) {
        if (const nMetaTag* scripts = FindChild(tag, "ScriptedObject")) {
            nScriptedObject::LoadFromTag(document, scripts);
        } else if (const nMetaTag* unit = FindChild(tag, "ScriptUnit")) {
            if (nScriptUnit* added = NewScriptUnit()) added->LoadFromTag(document, unit);
        }
    }
    if (!group || (flags & kLoadGlobals))
        if (const nMetaTag* globals = FindChild(tag, "Globals")) LoadGlobals(globals);
    if (flags & kLoadPath)
        if (const nMetaTag* paths = FindChild(tag, "Paths")) m_ai_world.LoadFromTag(document, paths);
    if ((flags & kLoadPhysic) && m_physic_world) {
        const nMetaTag* physics = tag->GetTag("Physics;");
        if (!physics) physics = tag->GetTag("Zel;");
        for (const nMetaTag* child = physics ? physics->GetFirstChild() : nullptr; child;
             child = child->GetNextSibling()) {
            if (!Named(child, "Frequency")) continue;
            float frequency = 0.0f;
            if (docutil::ReadFloat(child, &frequency, "Physics"))
                SetPhysicFrequency(frequency, state.file);
        }
    }
    if (group && *group)
        *g_log << "Group '" << (*group)->GetName() << "': " << (*group)->GetItems().GetCount()
               << " item(s).\n";
    const bool camera_asked = (flags & kLoadSettings) && (flags & kLoadCamera);
    const nMetaTag* current = camera_asked ? FindChild(tag, "CurrentCamera") : nullptr;
    if (current) {
        nMItem* camera = FindItem(docutil::TextOf(current), nullptr);
        if (camera && camera->GetKind() == kItemKindCamera) SetCurrentCamera(camera->GetItemPart());
    }
    if (!m_current_camera && !(m_engine && m_engine->GetToolMode() == 1)) {
        if (nMItem* camera = CreateItem(kItemKindCamera, "Default")) {
            SetCurrentCamera(camera->GetItemPart());
            if (camera_asked) {
                m_made_up_camera.pending = true;
                m_made_up_camera.named = current != nullptr;
                m_made_up_camera.file.AssignCStr(state.file);
                m_made_up_camera.name.AssignCStr(current ? docutil::TextOf(current) : "");
            }
            nMatrix4 view;
            if (const nMetaTag* matrix = document ? document->GetTag("ViewMatrix;") : nullptr)
                if (docutil::ReadMatrix(matrix, &view, "Scene"))
                    camera->GetItemPart()->SetWorldMatrix(view);
        }
    }
    *g_log << "Done loading scene in " << float(GetClock() - started) / 10.0f << "ms.\n";
    if (progress) progress->OnLoadEnd();
    NotifyListeners(kSceneEventLoadEnd, nullptr);
    return named.Finish(true);
}

void nScene::LoadItem(LoadState& state, const nMetaTag* child) {
    const KindEntry* entry = KindOfTag(child);
    if (!entry) {
        *g_log << "[*] "
               << "Unexpected <" << child->GetName() << "> sub-tag in <Items>.\n";
        return;
    }
    if (!(state.flags & entry->flag)) return;
    // One walk of the <MItem> part finds what the load looks at before the
    // kind's reader runs.
    bool helper = false;
    const char* id = nullptr;
    if (const nMetaTag* managed = ManagedPart(child))
        for (const nMetaTag* part = managed->GetFirstChild(); part; part = part->GetNextSibling()) {
            if (Named(part, "Helper") || Named(part, "ToolSpecific"))
                helper = true;
            else if (!id && Named(part, "Id"))
                id = part->GetStringCStr();
        }
    const bool tool_items = (state.flags & kLoadToolItems) && m_engine &&
                            m_engine->GetToolMode() != 0 && m_engine->GetToolMode() != 3 &&
                            state.depth <= 0;
    if (helper && !tool_items) return;
    if (m_all.GetCount() >= m_load_item_limit) {
        if (!state.capped)
            *g_log << "[!] "
                   << "Scene holds " << m_load_item_limit
                   << " items, the most a load fills it to; the rest of '" << state.file
                   << "' is skipped.\n";
        state.capped = true;
        return;
    }
    const nItemKindHandlers& handlers = GetItemKindHandlers(entry->kind);
    nMItem* item = CreateItem(entry->kind, nullptr);
    if (!item) return;
    // The lights are sorted at set-up; sorting the list for every light
    // read would cost the load time quadratic in the lights.
    if (entry->kind == kItemKindLight) item->m_priority = 0.5f;
    const int32_t fresh = item->GetUid();

    if (nVantor::EventInterface* progress = m_engine ? m_engine->GetEventInterface() : nullptr) {
        const nString message = id ? nString::Format("Loading item '%s'...", id)
                                   : nString("Loading items...");
        progress->OnLoadMessage(message.CStr(), float(++state.done) / float(state.expected));
    }

    if (handlers.read && handlers.read(item, state.document, child)) {
        const int32_t uid = item->GetUid();
        if (uid < 0 || uid >= state.table) {
            *g_log << "[*] "
                   << "Corrupt item '" << item->GetName() << "' source UID (" << uid << "/"
                   << state.table << ") while loading scene '" << state.file << "'.\n";
            item->SetUid(fresh);
        } else if (state.remap.count(uid)) {
            // Two items of one UID would make every link to it ambiguous;
            // the first keeps it.
            *g_log << "[*] "
                   << "Duplicate item UID " << uid << " ('" << item->GetName()
                   << "') while loading scene '" << state.file << "'; the first item keeps it.\n";
            item->SetUid(fresh);
        } else if (state.renumbered) {
            item->SetUid(fresh);
            state.remap[uid] = {fresh, item};
        } else {
            item->SetUid(state.base + uid);
            state.remap[uid] = {state.base + uid, item};
            if (fresh == m_next_uid - 1) --m_next_uid;
        }
    } else {
        item->SetUid(fresh);
    }
    if (state.receiving && *state.receiving) (*state.receiving)->AddItem(item);
    if (!item->GetActiveField()) UnlinkActive(item);
}

void nScene::LoadLinks(LoadState& state, const nMetaTag* links) {
    for (const nMetaTag* link = links->GetFirstChild(); link; link = link->GetNextSibling()) {
        if (!Named(link, "Link")) {
            *g_log << "[*] "
                   << "Unexpected <" << link->GetName() << "> sub-tag in <Links>.\n";
            continue;
        }
        int32_t child_uid = -1;
        int32_t parent_uid = -1;
        bool has_child = false;
        bool has_parent = false;
        for (const nMetaTag* part = link->GetFirstChild(); part; part = part->GetNextSibling()) {
            if (Named(part, "Item"))
                has_child = ReadInt(part, &child_uid);
            else if (Named(part, "Link"))
                has_parent = ReadInt(part, &parent_uid);
            else
                *g_log << "[*] "
                       << "Unexpected <" << part->GetName() << "> sub-tag in <Link>.\n";
        }
        if (!has_child || !has_parent) {
            *g_log << "[*] "
                   << "Incomplete link tag.\n";
            continue;
        }
        nMItem* child = state.Find(child_uid);
        nMItem* parent = state.Find(parent_uid);
        if (child && parent) child->SetParent(parent->GetItemPart());
    }
}

void nScene::LoadSkins(LoadState& state, const nMetaTag* skins) {
    for (const nMetaTag* skin = skins->GetFirstChild(); skin; skin = skin->GetNextSibling()) {
        if (!Named(skin, "Skin")) continue;
        int32_t uid = -1;
        if (!ReadInt(skin->GetTag("UId;"), &uid)) {
            *g_log << "[!] "
                   << "Incomplete skin information, object Uid is missing.\n";
            continue;
        }
        if (uid < 0 || uid >= state.table) {
            *g_log << "[!] "
                   << "Invalid skin information, item Uid out of bound.\n";
            continue;
        }
        nMItem* item = state.Find(uid);
        if (!item) {
            *g_log << "[!] "
                   << "Incomplete skin information, item Uid does not exist (" << uid << ").\n";
            continue;
        }
        nMObject* object =
            item->GetKind() == kItemKindObject ? dynamic_cast<nMObject*>(item) : nullptr;
        if (!object) {
            *g_log << "[!] "
                   << "Invalid skin information, item Uid does not refer to a skinned object ('"
                   << item->GetName() << "').\n";
            continue;
        }
        nObject* part = object->GetObjectPart();
        if (!part->IsSkinned()) {
            *g_log << "[!] "
                   << "Invalid skin information, object '" << item->GetName()
                   << "' is not bound to a skinned geometry.\n";
            continue;
        }
        for (const nMetaTag* bone = skin->GetFirstChild(); bone; bone = bone->GetNextSibling()) {
            if (!Named(bone, "Bone")) continue;
            int32_t index = -1;
            int32_t driver_uid = -1;
            if (!ReadInt(bone->GetTag("Index;"), &index) ||
                !ReadInt(bone->GetTag("UId;"), &driver_uid)) {
                *g_log << "[!] "
                       << "Invalid bone information, incomplete bone tag.\n";
            } else if (index < 0 || uint32_t(index) >= part->GetBoneCount()) {
                *g_log << "[!] "
                       << "Invalid bone information, bone index out of bound.\n";
            } else if (driver_uid < 0 || driver_uid >= state.table) {
                *g_log << "[!] "
                       << "Invalid bone information, item Uid out of bound.\n";
            } else if (nMItem* driver = state.Find(driver_uid)) {
                part->SetBone(uint32_t(index), driver->GetItemPart());
            } else {
                *g_log << "[!] "
                       << "Invalid bone information, item Uid does not exist.\n";
            }
        }
    }
}

void nScene::LoadGroups(LoadState& state, const nMetaTag* groups) {
    for (const nMetaTag* tag = groups->GetFirstChild(); tag; tag = tag->GetNextSibling()) {
        if (!Named(tag, "Group")) continue;
        const nMetaTag* id = FindChild(tag, "Id");
        if (!id) {
            *g_log << "[*] "
                   << "Could not read group, no identifier found.\n";
            continue;
        }
        const char* name = docutil::TextOf(id);
        nGroup* group = AddGroup(name);
        if (!group) {
            *g_log << "[!] "
                   << "Failed to allocate group '" << name << "'.\n";
            continue;
        }
        for (const nMetaTag* member = tag->GetFirstChild(); member;
             member = member->GetNextSibling()) {
            if (!Named(member, "Item")) continue;
            int32_t uid = -1;
            nMItem* item = ReadInt(member, &uid) ? state.Find(uid) : nullptr;
            if (item)
                group->AddItem(item);
            else
                *g_log << "[*] "
                       << "Group member masked out during import.\n";
        }
        if (state.receiving && *state.receiving) (*state.receiving)->AddGroup(group);
    }
}

void nScene::LoadGlobals(const nMetaTag* globals) {
    m_visualisation_scale = 1.0f;
    for (const nMetaTag* child = globals->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (Named(child, "BackgroundColor"))
            docutil::ReadVector(child, &m_background, "Globals");
        else if (Named(child, "AmbientColor"))
            docutil::ReadVector(child, &m_ambient, "Globals");
        else if (Named(child, "FogColor"))
            docutil::ReadVector(child, &m_fog_colour, "Globals");
        else if (Named(child, "AmbientIntensity"))
            docutil::ReadFloat(child, &m_ambient_intensity, "Globals");
        else if (Named(child, "TargetExposure"))
            docutil::ReadFloat(child, &m_target_exposure, "Globals");
        else if (Named(child, "VisualisationScale"))
            docutil::ReadFloat(child, &m_visualisation_scale, "Globals");
        else if (Named(child, "FogNear"))
            docutil::ReadFloat(child, &m_fog_near, "Globals");
        else if (Named(child, "FogFar"))
            docutil::ReadFloat(child, &m_fog_far, "Globals");
    }
}

bool nScene::ImportDocument(nMetaFile* document, const char* file, nGroup** group,
                            int32_t flags, int32_t depth) {
    const nMetaTag* root = nullptr;
    nMetaTagIterator it;
    while (const nMetaTag* tag = document->NextRoot(it))
        if (Named(tag, "Scene")) {
            root = tag;
            break;
        }
    if (!root) {
        *g_log << "[!] "
               << "No <Scene> tag in '" << (file ? file : "") << "'.\n";
        return false;
    }
    const bool loaded = Load(document, root, group, flags, depth);
    if (group && *group) (*group)->SetName(file);
    return loaded;
}

bool nScene::ImportFile(const char* file, nGroup** group, int32_t flags, int32_t depth) {
    nMetaFile document;
    if (!file || !LoadMetaFile(file, &document)) return false;
    ImportDocument(&document, file, group, flags, depth);
    return true;
}

bool nScene::PreloadResources(const char* file) {
    *g_log << "[H] "
           << "Preloading scene '" << (file ? file : "") << "' resources...\n";
    std::unique_ptr<nMetaFile> document(file ? NewMetaFileFromFile(file) : nullptr);
    if (!document) return false;
    const nMetaTag* items = document->GetTag("Scene:Items;");
    for (const nMetaTag* child = items ? items->GetFirstChild() : nullptr; child;
         child = child->GetNextSibling()) {
        if (!Named(child, "MObject")) continue;
        const nMetaTag* geometry = child->GetTag("Object:Geometry;");
        const char* name = geometry ? geometry->GetStringCStr() : nullptr;
        if (name && m_engine) m_engine->LoadGeometry(name, 0, false);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Saving

namespace {

// What instances brought in: their groups and the members, each with the
// instance that brought it. The instances themselves are saved and bring
// them in again at set-up; saving the items too would double them at every
// save and load.
struct Instanced {
    std::unordered_set<const nGroup*> groups;
    std::unordered_map<const nMItem*, const nMItem*> items;

    explicit Instanced(const nList<nMItem*>& instances) {
        for (nListNode<nMItem*>* node = instances.GetHead(); node; node = node->next) {
            const auto* instance = dynamic_cast<const nInstance*>(node->item);
            const nGroup* group = instance ? instance->GetGroup() : nullptr;
            if (!group) continue;
            groups.insert(group);
            for (nListNode<nMItem*>* member = group->GetItems().GetHead(); member;
                 member = member->next)
                items.emplace(member->item, instance);
        }
    }
    bool Has(const nMItem* item) const { return items.count(item) != 0; }
    // The instance that brought the item in, or null.
    const nMItem* InstanceOf(const nMItem* item) const {
        const auto it = items.find(item);
        return it == items.end() ? nullptr : it->second;
    }
};

} // namespace

nMetaTag* nScene::Save(nMetaFile* document, const nGroup* group, int32_t flags) {
    std::unique_ptr<nMetaTag> root(
        docutil::NewRoot("Scene", "Could not create scene root tag to serialize."));
    if (!root) return nullptr;
    const Instanced instanced(m_kinds[kItemKindInstance]);
    if (!group) {
        docutil::AddScriptTags(root.get(), nScriptedObject::SaveToTag(document));
    }
    nMetaTag* items = docutil::NewRoot("Items", "Failed to allocate <Items> root tag.");
    if (!AddChild(root.get(), items)) return nullptr;
    for (const KindEntry& entry : kKinds) {
        if (!(flags & entry.flag)) continue;
        const nItemKindHandlers& handlers = GetItemKindHandlers(entry.kind);
        if (!handlers.write) continue;
        for (nListNode<nMItem*>* node = m_kinds[entry.kind].GetHead(); node; node = node->next)
            if ((!group || group->IsMember(node->item)) && !instanced.Has(node->item))
                AddChild(items, handlers.write(node->item, document));
    }
    nMetaTag* links = docutil::NewRoot("Links", "Failed to allocate <Links> root tag.");
    if (!AddChild(root.get(), links)) return nullptr;
    for (nListNode<nMItem*>* node = m_all.GetHead(); node; node = node->next) {
        nMItem* item = node->item;
        if (instanced.Has(item)) continue;
        nMetaTag* link = SaveLinks(item, group, flags);
        const nMItem* parent = link ? item->GetParentManagedItem() : nullptr;
        // The parent is not saved but brought in again by its instance at
        // set-up, as a new item: no link can name it.
        if (const nMItem* instance = instanced.InstanceOf(parent)) {
            *g_log << "[*] "
                   << "Item '" << item->GetName() << "' hangs from '" << parent->GetName()
                   << "', which instance '" << instance->GetName()
                   << "' brings in; the link is not saved.\n";
            delete link;
            continue;
        }
        AddChild(links, link);
    }
    nMetaTag* skins = docutil::NewRoot("Skins", "Failed to allocate <Skins> root tag.");
    if (!AddChild(root.get(), skins)) return nullptr;
    for (nListNode<nMItem*>* node = m_kinds[kItemKindObject].GetHead(); node; node = node->next)
        if (auto* object = dynamic_cast<nMObject*>(node->item))
            if (!instanced.Has(object)) AddChild(skins, SaveSkins(document, object, group, flags));
    if (flags & kLoadPath) AddChild(root.get(), m_ai_world.SaveToTag(document));
    if (group) return root.release();

    if ((flags & kLoadGroup) && m_groups.GetCount() > instanced.groups.size()) {
        nMetaTag* groups = docutil::NewRoot("Groups", "Failed to allocate <Groups> root tag.");
        if (!AddChild(root.get(), groups)) return nullptr;
        for (nListNode<nGroup*>* node = m_groups.GetHead(); node; node = node->next) {
            if (instanced.groups.count(node->item)) continue;
            nMetaTag* tag = nMetaTag::nMetaTagNamed("Group");
            if (!AddChild(groups, tag)) continue;
            const char* name = node->item->GetName().CStr();
            AddChild(tag, nMetaTag::nMetaTagString("Id", name ? name : ""));
            nListIterator<nMItem*> it;
            while (nMItem* member = node->item->GetItems().GetNext(it))
                if (!instanced.Has(member))
                    AddChild(tag, nMetaTag::nMetaTagInt("Item", member->GetUid()));
        }
    }
    if (flags & kLoadGlobals) {
        nMetaTag* globals = docutil::NewRoot("Globals", "Failed to allocate <Globals> root tag.");
        if (!AddChild(root.get(), globals)) return nullptr;
        AddChild(globals, m_background.SaveToTag("BackgroundColor"));
        AddChild(globals, m_ambient.SaveToTag("AmbientColor"));
        AddChild(globals, nMetaTag::nMetaTagFloat("AmbientIntensity", m_ambient_intensity));
        AddChild(globals, nMetaTag::nMetaTagFloat("TargetExposure", m_target_exposure));
        if (m_visualisation_scale != 1.0f)
            AddChild(globals, nMetaTag::nMetaTagFloat("VisualisationScale", m_visualisation_scale));
        AddChild(globals, nMetaTag::nMetaTagFloat("FogNear", m_fog_near));
        AddChild(globals, nMetaTag::nMetaTagFloat("FogFar", m_fog_far));
        AddChild(globals, m_fog_colour.SaveToTag("FogColor"));
    }
    if ((flags & kLoadPhysic) && m_physic_world) {
        nMetaTag* physics = nMetaTag::nMetaTagNamed("Physics");
        if (AddChild(root.get(), physics))
            AddChild(physics, nMetaTag::nMetaTagFloat(
                                  "Frequency", FrequencyOfStep(m_physic_world->GetFixedStep())));
    }
    if (nMItem* camera = ::GetManagedItem(m_current_camera)) {
        const char* name = camera->GetName().CStr();
        AddChild(root.get(), nMetaTag::nMetaTagString("CurrentCamera", name ? name : ""));
    }
    return root.release();
}

nMetaTag* nScene::SaveLinks(nMItem* item, const nGroup* group, int32_t flags) {
    nItem* parent_part = item ? item->GetItemPart()->GetParent() : nullptr;
    if (!parent_part) return nullptr;
    nMItem* parent = parent_part->GetManagedItem();
    if (!parent) {
        *g_log << "[!] "
               << "Internal error, the scene database seems to be corrupt.\n";
        return nullptr;
    }
    if (group && (!group->IsMember(item) || !group->IsMember(parent))) return nullptr;
    if (!KindSelected(item->GetKind(), flags) || !KindSelected(parent->GetKind(), flags))
        return nullptr;
    nMetaTag* link = nMetaTag::nMetaTagNamed("Link");
    if (!link) return nullptr;
    AddChild(link, nMetaTag::nMetaTagInt("Item", item->GetUid()));
    AddChild(link, nMetaTag::nMetaTagInt("Link", parent->GetUid()));
    return link;
}

nMetaTag* nScene::SaveSkins(nMetaFile* /*document*/, nMObject* object, const nGroup* group,
                            int32_t /*flags*/) {
    if (!object || (group && !group->IsMember(object))) return nullptr;
    nObject* part = object->GetObjectPart();
    if (!part->IsSkinned()) return nullptr;
    nMetaTag* skin = docutil::NewRoot("Skin", "Failed to allocate skin tag.");
    if (!skin) return nullptr;
    AddChild(skin, nMetaTag::nMetaTagInt("UId", object->GetUid()));
    for (uint32_t i = 0; i < part->GetBoneCount(); ++i) {
        nMItem* driver = ::GetManagedItem(part->GetBoneItem(i));
        if (!driver || (group && !group->IsMember(driver))) continue;
        nMetaTag* bone = docutil::NewRoot("Bone", "Failed to allocate bone tag.");
        if (!AddChild(skin, bone)) continue;
        AddChild(bone, nMetaTag::nMetaTagInt("Index", int32_t(i)));
        AddChild(bone, nMetaTag::nMetaTagInt("UId", driver->GetUid()));
        AddChild(bone, part->GetBoneBindMatrix(i).SaveToTag("BindMatrix"));
    }
    return skin;
}

// ---------------------------------------------------------------------------
// Octrees for large geometries

void nScene::OptimizeGeometries(int32_t budget) {
    constexpr uint32_t kLargeGeometry = 8192;
    std::vector<nSharedPtr<nGeometry>> geometries;
    for (nListNode<nMItem*>* node = m_all.GetHead(); node; node = node->next) {
        if (node->item->GetKind() != kItemKindObject) continue;
        nSceneObject* object = node->item->AsSceneObject();
        nGeometry* geometry = object ? object->GetGeometry() : nullptr;
        if (!geometry) continue;
        bool known = false;
        for (const nSharedPtr<nGeometry>& seen : geometries) known = known || seen.Get() == geometry;
        if (!known) geometries.emplace_back(geometry);
    }
    const auto optimize = [&](nGeometry* geometry) {
        if (!geometry || geometry->GetOctree() || geometry->GetBoneCount() != 0 ||
            geometry->GetPolygonCount() <= kLargeGeometry)
            return;
        uint32_t shown = 0;
        for (nListNode<nMItem*>* node = m_kinds[kItemKindObject].GetHead(); node; node = node->next)
            if (nSceneObject* object = node->item->AsSceneObject())
                if (object->GetGeometry() == geometry) ++shown;
        if (shown == 1) {
            *g_log << "   Generating octree for geometry '" << geometry->GetName() << "'.\n";
            BuildOctree(geometry, budget);
        } else if (shown > 1) {
            *g_log << "[*] "
                   << "Geometry '" << geometry->GetName()
                   << "' should be optimized but will not be as it is used by more than one "
                      "item.\n";
        }
    };
    for (const nSharedPtr<nGeometry>& geometry : geometries) {
        optimize(geometry.Get());
        if (geometry->GetLodProxy() == geometry.Get()) geometry->SetLodProxy(nullptr);
        if (geometry->GetShadowProxy() == geometry.Get()) geometry->SetShadowProxy(nullptr);
        optimize(geometry->GetLodProxy());
        optimize(geometry->GetShadowProxy());
    }
}
