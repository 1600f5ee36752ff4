// nMItem, the managed item: the scene's unit of ownership for everything
// placed in a 3D scene. It binds an item part (the transform node, owned by
// the kind) to the scene, a name, a scene-wide UID, an active state, a
// priority, a physic item, the motions it plays, a command list and script
// units. The kinds (cameras, objects, lights, triggers, emitters, instances,
// terrains) derive from it and supply the item part.
#pragma once

#include "foundation/matrix.h"
#include "foundation/strings.h"
#include "physics/physicitem.h"
#include "scene/animation.h"
#include "scene/item.h"
#include "scene/scripting.h"
#include "ui/ace.h"

#include <cstddef>
#include <cstdint>
#include <new>

class nScene;
class nGroup;
class nRenderable;
class nItemScriptEventDispatcher;
class nSceneTrigger;
class nSceneInstance;
class nSceneObject;
class nSceneLight;

enum nMItemKind : uint32_t {
    kItemKindNone = 0,
    kItemKindCamera = 1,
    kItemKindObject = 2,
    kItemKindLight = 3,
    kItemKindTrigger = 4,
    kItemKindEmitter = 5,
    kItemKindInstance = 6,
    kItemKindTerrain = 7,
    kItemKindCount = 8,
};

class nMItem : public nAnimationPlayer, public nACEUnit, public nScriptedObject, public nPhysicOwner {
public:
    // Managed flag bits.
    static constexpr uint32_t kFlagBillboard = 0x01;
    static constexpr uint32_t kFlagSolveOverlap = 0x02;
    static constexpr uint32_t kFlagGhost = 0x04;
    static constexpr uint32_t kFlagTriggerDetected = 0x10;
    static constexpr uint32_t kFlagStatic = 0x20;
    // Not sent to the renderer in tool mode 1; left out of raytracing.
    static constexpr uint32_t kFlagToolHidden = 0x40;
    // Left out of raytracing.
    static constexpr uint32_t kFlagNoRaytrace = 0x80;

    static constexpr float kDefaultScriptLogicFq = 15.0f;
    // Logic rates below this are raised to it.
    static constexpr float kMinScriptLogicFq = 0.1f;
    // Logic rates above this are lowered to it: the steps of one update
    // grow with the rate, and a rate content made up (1e9) would hold the
    // frame for minutes.
    static constexpr float kMaxScriptLogicFq = 1000.0f;

    // What a kind tells the scene about its per-frame operations: the
    // update's walks for them are skipped while no item of the scene needs
    // them.
    static constexpr uint32_t kTraitNoFrameUpdate = 0x01;
    static constexpr uint32_t kTraitNoPostUpdate = 0x02;

    // The kind's constructor passes its item part, built after this base:
    // nothing reads the part before the kind's constructor has finished.
    // The item is registered with the scene (active) before its physic item
    // is made. A kind whose FrameUpdate or PostUpdate does nothing says so
    // in traits.
    nMItem(nScene* scene, nItem* part, uint32_t kind, uint32_t traits = 0);
    // Runs after the kind has destroyed the item part. The scene sends
    // OnDelete and lets the scripts go before that (BeginDelete).
    ~nMItem() override;

    // Items made with new come from the scene's item heap, one after
    // another in large pages, so that the update's walk over a large scene
    // finds their addresses translated.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void* operator new(std::size_t size, std::align_val_t alignment,
                              const std::nothrow_t&) noexcept;
    static void operator delete(void* block, std::size_t size) noexcept;
    static void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept;

    // --- Animation channels (1-3 position, 4-6 rotation, 7-9 scale) ---------
    bool GetChannel(int32_t id, float* value) override;
    bool SetChannel(int32_t id, float value) override;
    void GetRotationQuaternion(nQuaternion* q) override;
    bool SetRotationQuaternion(const nQuaternion& q) override;

    // --- Kind operations ------------------------------------------------------
    virtual bool IsActive() const { return m_active; }
    // Per-frame work of the kind, during the scene update.
    virtual void FrameUpdate() = 0;
    // After animation and billboarding.
    virtual void PostUpdate() = 0;
    // Builds the physics body; kinds extend it.
    virtual void Setup();
    // What the scene asks of the kinds that do more than a plain item (see
    // scene/itemkinds.h); null for every other kind.
    virtual nRenderable* GetRenderable() { return nullptr; }
    virtual nSceneTrigger* AsSceneTrigger() { return nullptr; }
    virtual nSceneInstance* AsSceneInstance() { return nullptr; }
    virtual nSceneObject* AsSceneObject() { return nullptr; }
    virtual nSceneLight* AsSceneLight() { return nullptr; }

    // The item commands of the scene's vocabulary; other codes go to the
    // command list itself.
    bool Execute(nACECommand* command, float slice) override;
    nScriptUnit* NewScriptUnit() override;
    // The world matrix, for the physics body; a matrix that is not finite
    // gives the body nothing to start from, so the last finite one stands.
    nMatrix4 GetPhysicOwnerMatrix() const override;

    // --- Operations ----------------------------------------------------------
    // Records the change in the scene's pending lists (it takes effect at the
    // next update) and tells the scripts; with recursive, every descendant
    // too, parents before their children, without recursion however deep
    // the hierarchy. Returns active, or false with recursive.
    bool Activate(bool active, bool recursive);
    void SetupScript();
    void ResetScript();
    // Body back to the item, logic matrices to the local matrix, and a
    // random logic phase.
    void Reset();
    void RecordLocation();
    void SetLogicMatrix(const nMatrix4& matrix);
    void SetPriority(float priority);
    // The motions with the engine frame delta in seconds.
    void EvaluateAnimation();
    // The managed form of the item part's parenting: the scene's listeners
    // hear of it before and after.
    void SetParent(nItem* parent);
    nMItem* GetParentManagedItem() const;
    // How many of the scene's groups hold the item; with a list, each of
    // them is put at its front.
    uint32_t GetGroups(nList<nGroup*>* out) const;

    // --- Documents ------------------------------------------------------------------
    // <MItem>: name, UID, state, flags, logic rate, motions, script units
    // and the physic item. False for another root and for a missing or
    // negative UID (after everything else was read).
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    // Null after the error line when the tag cannot be made.
    nMetaTag* SaveToTag(nMetaFile* document) const;

    // The first step of a deletion, while the item part still exists:
    // OnDelete to the scripts, then the units are deleted. Runs once.
    void BeginDelete();

    // --- Plain state -------------------------------------------------------------
    nScene* GetScene() const { return m_scene; }
    nItem* GetItemPart() const { return m_item_part; }
    uint32_t GetKind() const { return m_kind; }
    bool GetActiveField() const { return m_active; }
    nPhysicItem* GetPhysicItem() const { return m_physic_item; }
    const nString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name.AssignCStr(name); }
    int32_t GetUid() const { return m_uid; }
    void SetUid(int32_t uid) { m_uid = uid; }
    float GetPriority() const { return m_priority; }
    bool IsHelper() const { return m_helper; }
    void SetHelper(bool helper) { m_helper = helper; }
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags);
    uint32_t GetTraits() const { return m_traits; }
    float GetScriptLogicFq() const { return m_script_logic_fq; }
    // Stored as given; a rate above the top is named with a line.
    void SetScriptLogicFq(float rate);
    // The rate the logic steps run at: the stored one held between 0.1 Hz
    // and the top (not a number counts as too low).
    float GetEffectiveLogicFq() const;
    float GetLogicAccumulator() const { return m_logic_accumulator; }
    void SetLogicAccumulator(float seconds) { m_logic_accumulator = seconds; }
    const nMatrix4& GetCurrentLogicMatrix() const { return m_current_logic; }
    const nMatrix4& GetPreviousLogicMatrix() const { return m_previous_logic; }
    bool HasInitialMatrix() const { return m_has_initial_matrix; }
    const nMatrix4& GetInitialMatrix() const { return m_initial_matrix; }
    nItemScriptEventDispatcher* GetDispatcher() const { return m_dispatcher; }
    void SetDispatcher(nItemScriptEventDispatcher* dispatcher);
    // True when some unit's class has an OnLogicUpdate method.
    bool HasLogicScript() const { return m_logic_units > 0; }
    // Kept by the units as they set up and let go of their instances: the
    // methods (bit i for nManagerScriptUnit method i) a unit's class has.
    void CountUnitMethods(uint32_t methods, bool added);

protected:
    // The priority of an item not yet placed among the lights: no re-sort.
    void InitPriority(float priority) { m_priority = priority; }
    // Tells the scene that its update must walk the items' command lists.
    void OnCommandListStarted() override;
    // Tells the scene that its update must evaluate the items' animation.
    void OnSourceAdded() override;

private:
    friend class nScene;

    // The change of one item: queued, and told to its scripts.
    void ChangeActive(bool active);

    // The fields every frame reads come first, next to each other.
    bool m_active = true;
    bool m_has_initial_matrix = false;
    bool m_helper = false;
    bool m_delete_begun = false;
    uint32_t m_kind;
    uint32_t m_traits;
    nScene* m_scene;
    nItem* m_item_part;
    nPhysicItem* m_physic_item = nullptr;
    nItemScriptEventDispatcher* m_dispatcher;
    uint32_t m_flags = 0;
    int32_t m_uid = -1;
    float m_priority = 0.5f;
    float m_script_logic_fq = kDefaultScriptLogicFq;
    float m_logic_accumulator = 0.0f;
    int32_t m_logic_units = 0;
    // The item's nodes in the scene's lists, so that it leaves each without
    // a search: its all-items, active and kind nodes, its node in one of the
    // pending lists (the activations when m_pending_active) and whether it
    // waits in the deletion queue.
    nListNode<nMItem*>* m_all_node = nullptr;
    nListNode<nMItem*>* m_active_node = nullptr;
    nListNode<nMItem*>* m_kind_node = nullptr;
    nListNode<nMItem*>* m_pending_node = nullptr;
    bool m_pending_active = false;
    bool m_delete_queued = false;
    nString m_name;
    nMatrix4 m_current_logic;
    nMatrix4 m_previous_logic;
    nMatrix4 m_initial_matrix;
    // The last finite world matrix handed to the physics body.
    mutable nMatrix4 m_physic_matrix;
};

// The item part of a managed kind: its parenting goes through the managed
// item, so that the scene's listeners hear of every change of parent.
template <class Part> class nManagedPart : public Part {
public:
    using Part::Part;
    void SetParent(nItem* parent) override;
};

// Listener events 13 and 14 around a change of parent; used by nManagedPart.
void NotifyReparent(nMItem* item, bool after);

template <class Part> void nManagedPart<Part>::SetParent(nItem* parent) {
    nMItem* item = this->GetManagedItem();
    if (item) NotifyReparent(item, false);
    Part::SetParent(parent);
    if (item) NotifyReparent(item, true);
}
