// Script units on scenes and managed items: their holder (nScriptedObject and
// its <ScriptedObject> tag), the unit classes that cache the methods the
// engine calls every frame, the dispatchers that turn engine events into
// method calls with the owner first, and the physics step callback that
// brings physics steps and contacts to the scripts.
#pragma once

#include "foundation/containers.h"
#include "physics/physicworld.h"
#include "script/scriptunit.h"

#include <cstdint>
#include <vector>

class nMetaFile;
class nMetaTag;
class nScene;
class nMItem;
class nScriptObject;
struct nPhysicContact;

// Holds script units in the order they were added and owns them.
class nScriptedObject {
public:
    nScriptedObject() = default;
    virtual ~nScriptedObject();
    nScriptedObject(const nScriptedObject&) = delete;
    nScriptedObject& operator=(const nScriptedObject&) = delete;

    // A walk of the units in list order. A method it calls may remove units
    // of the owner, the running one included (a scene reading a document
    // with a <ScriptedObject> into itself): a removed unit leaves the list at
    // once and the walk steps over it, but the unit is deleted only when the
    // owner's outermost walk ends, so no walk and no running method is left
    // holding a freed unit.
    class UnitWalk {
    public:
        explicit UnitWalk(nScriptedObject* owner);
        ~UnitWalk();
        UnitWalk(const UnitWalk&) = delete;
        UnitWalk& operator=(const UnitWalk&) = delete;
        // The next unit, or null at the end.
        nScriptUnit* Next();

    private:
        nScriptedObject* m_owner;
        bool m_started = false;
        // The successor taken when the last unit was handed out: its node
        // while no unit has been removed since, else found again by the unit.
        nListNode<nScriptUnit*>* m_next = nullptr;
        nScriptUnit* m_next_unit = nullptr;
        uint32_t m_removals = 0;
    };

    // A unit of the owner's class, appended; null when it cannot be made.
    virtual nScriptUnit* NewScriptUnit() = 0;

    // Deletes every unit (during a walk, as the walk ends).
    void ClearScripts();
    // Unlinks and deletes a unit of this object (during a walk, as the walk
    // ends); false for any other.
    bool RemoveScriptUnit(nScriptUnit* unit);
    // The first unit of that script and class, or null.
    nScriptUnit* FindScriptUnit(const char* script_path, const char* class_name) const;
    const nList<nScriptUnit*>& GetScriptUnits() const { return m_units; }

    // <ScriptedObject>: replaces the units with those of the tag.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    // Null without units.
    nMetaTag* SaveToTag(nMetaFile* document) const;

protected:
    // Appends a new unit with its owner; null (the unit deleted) when there
    // is no unit or no room for it.
    nScriptUnit* AdoptUnit(nScriptUnit* unit, void* owner, int32_t type);

    nList<nScriptUnit*> m_units;

private:
    // A unit removed while a walk runs, kept with the unit that followed it
    // then: a walk that was to go on with it goes on from there.
    struct RetiredUnit {
        nScriptUnit* unit;
        nScriptUnit* successor;
    };

    // Unlinks the node, and deletes the unit or keeps it for the walks' end.
    void DropUnit(nListNode<nScriptUnit*>* node);
    // The node of the unit or, when the unit was removed, of the first unit
    // after it that is still listed; null when none is.
    nListNode<nScriptUnit*>* FindListedFrom(nScriptUnit* unit) const;
    void DeleteRetiredUnits();

    int32_t m_walk_depth = 0;
    // Units removed so far: a walk whose count differs finds its way again.
    uint32_t m_removals = 0;
    std::vector<RetiredUnit> m_retired;
};

// A unit of a scene: caches its per-frame methods and can hold its OnUpdate
// back for a while.
class nSceneScriptUnit : public nScriptUnit {
public:
    explicit nSceneScriptUnit(nScriptVM* machine) : nScriptUnit(machine) {}
    ~nSceneScriptUnit() override;

    bool Setup() override;
    void ReleaseInstance() override;
    nString DescribeOwner() const override;
    // Holds OnUpdate back for this many clock units (1/10000 s).
    void SuspendUpdate(int32_t clock_units) { m_suspend = clock_units; }
    int32_t GetSuspendCountdown() const { return m_suspend; }
    void SetSuspendCountdown(int32_t clock_units) { m_suspend = clock_units; }

    nScriptObject* GetOnRenderDone() const { return m_on_render_done; }
    nScriptObject* GetOnRenderUI() const { return m_on_render_ui; }
    nScriptObject* GetOnPhysicStep() const { return m_on_physic_step; }
    nScriptObject* GetOnUpdate() const { return m_on_update; }

private:
    int32_t m_suspend = 0;
    nScriptObject* m_on_render_done = nullptr;
    nScriptObject* m_on_render_ui = nullptr;
    nScriptObject* m_on_physic_step = nullptr;
    nScriptObject* m_on_update = nullptr;
};

// A unit of a managed item, with its per-frame methods cached.
class nManagerScriptUnit : public nScriptUnit {
public:
    enum Method : int32_t {
        kOnLogicUpdate = 0,
        kOnUpdate,
        kOnTrigger,
        kOnActivate,
        kOnPhysicStep,
        kOnPhysicSleepStep,
        kOnCollision,
        kOnCollisionEx,
        kMethodCount,
    };

    explicit nManagerScriptUnit(nScriptVM* machine) : nScriptUnit(machine) {}
    ~nManagerScriptUnit() override;

    bool Setup() override;
    void ReleaseInstance() override;
    nString DescribeOwner() const override;
    // The cached function of a method, or null when the class lacks it.
    nScriptObject* GetMethod(Method method) const { return m_methods[method]; }

private:
    void ForgetCountingOwner();

    nScriptObject* m_methods[kMethodCount] = {};
    // The managed item that counts this unit's methods (bit i for method i)
    // among those its scene's walks call, while it does.
    nMItem* m_counting_owner = nullptr;
    uint32_t m_counted_methods = 0;
};

// Sends scene events to a scene's units; one shared instance serves every
// scene.
class nSceneScriptEventDispatcher {
public:
    virtual ~nSceneScriptEventDispatcher() = default;
    virtual void OnPreSetup(nScene* scene);
    virtual void OnSetup(nScene* scene);
    virtual void OnPostSetup(nScene* scene);
    virtual void OnReset(nScene* scene);
    virtual void OnRenderDone(nScene* scene);
    virtual void OnRenderUI(nScene* scene);
    virtual void OnPhysicStep(nScene* scene, bool pre);
    virtual void OnUpdate(nScene* scene);
    virtual void OnDelete(nScene* scene);

    static nSceneScriptEventDispatcher* GetDefault();
};

// Sends item events to the units of the item that receives them; one
// shared instance serves every managed item.
class nItemScriptEventDispatcher {
public:
    virtual ~nItemScriptEventDispatcher() = default;
    virtual void OnSetup(nMItem* item);
    virtual void OnReset(nMItem* item);
    virtual void OnActivate(nMItem* item, bool active);
    virtual void OnPhysicStep(nMItem* item, bool pre);
    virtual void OnPhysicSleepStep(nMItem* item);
    virtual void OnItemEnter(nMItem* item, nMItem* other);
    virtual void OnItemExit(nMItem* item, nMItem* other);
    virtual void OnEnterTrigger(nMItem* item, nMItem* trigger);
    virtual void OnTrigger(nMItem* item, nMItem* trigger);
    virtual void OnExitTrigger(nMItem* item, nMItem* trigger);
    virtual void OnUpdate(nMItem* item);
    virtual void OnLogicUpdate(nMItem* item, float period);
    virtual void OnDelete(nMItem* item);
    virtual void OnCollisionEx(nMItem* item, nMItem* other, const nPhysicContact* contact,
                               nScriptObject* table);
    virtual void OnCollision(nMItem* item, nMItem* other, const nPhysicContact* contact);

    static nItemScriptEventDispatcher* GetDefault();
};

// The physics world's step callback of a scene: before each internal step
// the scene's and the items' OnPhysicStep, after it the collision events of
// every contact.
class nScenePhysicWorldCallback : public nPhysicWorldCallback {
public:
    explicit nScenePhysicWorldCallback(nScene* scene) : m_scene(scene) {}
    void OnStep(float time_step, bool pre) override;

private:
    void DispatchContact(const nPhysicContact& contact);

    nScene* m_scene;
};
