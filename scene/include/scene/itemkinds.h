// Where the scene meets the item kinds: the registry through which it
// creates, reads and writes an item of each kind, and the operations it asks
// of the kinds that have more to do than a plain item (triggers detect items,
// instances bring in a group, objects skin, lights answer the renderer's
// queries). Each kind registers itself, implements its interface and hands
// it out through the matching nMItem operation (AsSceneTrigger, ...).
#pragma once

#include "scene/mitem.h"

#include <cstdint>

struct nFrustum;
class nGeometry;
class nGroup;
class nMetaFile;
class nMetaTag;
class nScene;
struct nVector;

struct nItemKindHandlers {
    // A new item of the kind on the scene (so registered with it); null
    // after the kind's own log line when it cannot be made.
    nMItem* (*create)(nScene* scene) = nullptr;
    // The kind's document tag, in and out.
    bool (*read)(nMItem* item, nMetaFile* document, const nMetaTag* tag) = nullptr;
    nMetaTag* (*write)(nMItem* item, nMetaFile* document) = nullptr;
    // What a copy made by the scene's duplication still needs once it has
    // read its source's tag; may be null.
    void (*complete_duplicate)(nMItem* copy) = nullptr;
};

// Kinds 1 to 7; false (nothing stored) for any other.
bool RegisterItemKind(uint32_t kind, const nItemKindHandlers& handlers);
// The handlers of a kind; all null for a kind nobody registered.
const nItemKindHandlers& GetItemKindHandlers(uint32_t kind);

// A trigger (kind 4): detects the items inside its volume once a frame.
class nSceneTrigger {
public:
    virtual void BeginDetection() = 0;
    // A world position strictly inside the volume.
    virtual bool IsInside(const nVector& position) = 0;
    // The item is inside this frame: OnTrigger, and on the first frame the
    // enter events.
    virtual void DetectItem(nMItem* item) = 0;
    // Items inside before but not detected now leave with the exit events.
    virtual void EndDetection() = 0;
    // An item about to be deleted leaves, with the exit events when inside.
    virtual void RemoveItem(nMItem* item) = 0;

protected:
    ~nSceneTrigger() = default;
};

// An instance (kind 6): brings the items of another scene document in as a
// group.
class nSceneInstance {
public:
    virtual void Instantiate() = 0;
    // False until instantiated.
    virtual bool HasGroup() const = 0;
    // The group's item of a name; null (with the group's log line) when
    // there is none.
    virtual nMItem* FindGroupItem(const char* name) = 0;
    // The scene is about to delete a group: an instance holding it lets go.
    virtual void ForgetGroup(const nGroup* group) { (void)group; }

protected:
    ~nSceneInstance() = default;
};

// An object (kind 2): its geometry and skinning.
class nSceneObject {
public:
    // Null without a geometry.
    virtual nGeometry* GetGeometry() const = 0;
    virtual void UpdateSkinning() = 0;
    // Bones driven by driver lose their driver.
    virtual void ReleaseBoneDriver(const nItem* driver) = 0;

protected:
    ~nSceneObject() = default;
};

// A light (kind 3): what the renderer's light queries test.
class nSceneLight {
public:
    // 1 point, 2 parallel, 3 spot, others as they come.
    virtual int32_t GetLightType() const = 0;
    // 0 means unlimited.
    virtual float GetRange() const = 0;
    virtual float GetClipDistance() const = 0;
    // The spot cone in world space; null when the light has none.
    virtual const nFrustum* GetSpotFrustum() const = 0;

protected:
    ~nSceneLight() = default;
};
