// nScene, the 3D scene: the container of the managed items with their lists,
// identifiers and queues, of one physics world, of the scene's script units,
// of its AI paths and of the 2D layer drawn over it. Every frame its owner
// updates it and has it fill the renderer's queue; while the renderer draws,
// the scene answers its questions on lights and ambient.
#pragma once

#include "engine/vantor.h"
#include "foundation/bounds.h"
#include "foundation/clock.h"
#include "foundation/containers.h"
#include "foundation/metaobject.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "foundation/vector.h"
#include "scene/aiworld.h"
#include "scene/mitem.h"
#include "scene/profiler.h"
#include "scene/scripting.h"
#include "ui/ace.h"
#include "ui/scene2d.h"

#include <cstdint>
#include <memory>
#include <vector>

class nPhysicWorld;
class nRenderer;
class nGroup;
class nGeometry;
class nMCamera;
class nMObject;
class nMLight;
class nTrigger;
class nInstance;
class nMEmitter;
class nMTerrain;
class nMetaFile;
class nMetaTag;
class nScriptVM;
class nAnimationSourceList;
class nSceneTrigger;
struct nPropertyRequest;

// Told of what happens to the scene's content; not owned by the scene.
class nSceneListener {
public:
    virtual int OnSceneEvent(int event, void* data) = 0;

protected:
    ~nSceneListener() = default;
};

enum nSceneEvent : int {
    kSceneEventItemCreateBegin = 1,
    kSceneEventItemCreateEnd = 2, // data: a slot holding the new nMItem*
    kSceneEventItemDeleteBegin = 3, // data: a slot holding the nMItem*
    kSceneEventItemDeleteEnd = 4,   // the item no longer exists
    kSceneEventGroupCreateBegin = 5,
    kSceneEventGroupCreateEnd = 6,
    kSceneEventGroupRemoveBegin = 7,
    kSceneEventGroupRemoveEnd = 8,
    kSceneEventDeleteContentBegin = 9,
    kSceneEventDeleteContentEnd = 10,
    kSceneEventLoadBegin = 11,
    kSceneEventLoadEnd = 12,
    kSceneEventReparentBegin = 13,
    kSceneEventReparentEnd = 14,
};

// Update flags.
enum nSceneUpdateFlag : int32_t {
    kSceneUpdateBillboards = 0x01,
    kSceneUpdateAnimation = 0x02,
    kSceneUpdateReserved = 0x04,
    kSceneUpdatePhysics = 0x08,
    kSceneUpdateScripts = 0x10,
    kSceneUpdateTriggers = 0x20,
    kSceneUpdateAll = 0x3F,
};

// Render flags.
enum nSceneRenderFlag : int32_t {
    kSceneRenderClear = 0x01,
    kSceneRenderNoScript = 0x02,
};

// What a scene load reads and a save writes.
enum nSceneLoadFlag : int32_t {
    kLoadCamera = 0x0001,
    kLoadLight = 0x0002,
    kLoadObject = 0x0004,
    kLoadTrigger = 0x0008,
    kLoadInstance = 0x0010,
    kLoadGroup = 0x0020,
    kLoadMotion = 0x0040,
    kLoadSettings = 0x0080,
    kLoadGlobals = 0x0100,
    kLoadCollision = 0x0200,
    kLoadPhysic = 0x0400,
    kLoadPath = 0x0800,
    kLoadToolItems = 0x1000,
    kLoadScripts = 0x2000,
    kLoadEmitter = 0x4000,
    kLoadTerrain = 0x8000,
    kLoadAll = -1,
    // What an instance reads of its template: no settings, globals, tool
    // items or scene scripts.
    kLoadInstanceTemplate = -12673,
};

// The item commands of the scene's vocabulary.
enum nSceneItemCommand : int32_t {
    kItemCommandToPosition = 0,
    kItemCommandOffsetPosition = 1,
    kItemCommandToOffset = 2,
    kItemCommandToScale = 3,
    kItemCommandToRotation = 4,
    kItemCommandToAlpha = 5,
};

class nTriggerBroadPhase;

class nScene : public nSharedObject,
               public nScriptedObject,
               public nCoreListener,
               public nMetaObject,
               public nACEManager {
public:
    // Scene flag bits.
    static constexpr uint32_t kFlagEndRequested = 0x01;
    static constexpr uint32_t kFlagRenderless = 0x02;

    // The longest frame the update steps physics, command lists and logic
    // by, in seconds.
    static constexpr float kMaxFrameTime = 0.2f;
    // The most logic steps one item runs in one update: those of the
    // longest frame at the highest logic rate.
    static constexpr int32_t kMaxLogicStepsPerUpdate =
        int32_t(kMaxFrameTime * nMItem::kMaxScriptLogicFq) + 1;
    // The most lights the light query of one object sorts.
    static constexpr int32_t kMaxSortedLights = 256;
    // The most items the scenes of a run hold together. Past it CreateItem
    // refuses, with a line, whatever asks (a document, a duplication, a
    // script), so that no loop of duplications and no document can take
    // all memory.
    static constexpr uint32_t kMaxItems = 1u << 17;
    // Items alive in every scene.
    static uint32_t GetItemCount();
    // Items refused for the limit since the start: a caller that compares
    // it before and after its work learns whether some were.
    static uint64_t GetRefusedItemCount();

    // Timers, in order.
    enum Timer : int32_t {
        kTimerUpdate = 0,
        kTimerPhysics,
        kTimerSendToRender,
        kTimerUserInterface,
        kTimerScript,
        kTimerLogic,
        kTimerSpare,
        kTimerCount,
    };

    nScene(nVantor* engine, nScriptVM* machine);
    ~nScene() override;
    nScene(const nScene&) = delete;
    nScene& operator=(const nScene&) = delete;

    // --- Life cycle -------------------------------------------------------------
    // Empties the scene and gives it a new Bullet world. False when the world
    // cannot be made or set up; the scene then has no world.
    bool CreatePhysicWorld();
    // The same with a given world, which the scene owns from then on: a
    // world whose set-up fails is deleted. Refused (and the world deleted)
    // while the scene walks its items.
    bool InstallPhysicWorld(nPhysicWorld* world);
    // Deletes every item, empties the 2D layer and the AI paths, and unless
    // keep_scripts deletes the scene's own units. Asked for while the scene
    // walks its items (from a script), it waits until the walk is over.
    void DeleteContent(bool keep_scripts);
    // DeleteContent, then the physics world goes.
    void DeleteAll();
    // The physics rates (steps a second) scripts and documents may give.
    // Faster than the top, the physics library's count of the steps a frame
    // is worth overflows; slower than one step a second, gravity and
    // collisions act so rarely that the bodies look frozen.
    static constexpr float kMinPhysicFrequency = 1.0f;
    static constexpr float kMaxPhysicFrequency = 1.0e6f;
    // The world's fixed step becomes 1 / frequency. A rate outside the range
    // (or no number) is refused with a line, naming the document when one
    // is given; false then, and without a world.
    bool SetPhysicFrequency(float frequency, const char* document);
    // Set-up scripts around the set-up of every item (which builds the
    // bodies), then the lights are sorted.
    void Setup(bool optimize, int32_t octree_budget);
    void Reset();
    void RecordLocation();
    // g_scene and g_clock_fq in the machine (null: the scene's own).
    void SetScriptGlobals(nScriptVM* machine);
    void SetFileName(const char* name);
    void SortLights();
    void NotifyListeners(int event, void* data);
    // Listeners are not owned; adding one twice adds it once.
    void AddListener(nSceneListener* listener);
    bool RemoveListener(nSceneListener* listener);
    nScriptUnit* NewScriptUnit() override;
    void OnCoreEvent(int event, const nCoreEventRecord* record) override;
    // The sizes of the scene's main records, for the start-up report.
    static void PrintMemoryLayout();

    // --- Items (creation, identifiers, queues, lookups) ---------------------------
    // Listener event 1, the kind's creator, the name, the kind list, a UID,
    // listener event 2. Null when the kind has no creator or it failed.
    nMItem* CreateItem(uint32_t kind, const char* name);
    // Called by the nMItem constructor: active and registered at once.
    void RegisterItem(nMItem* item);
    // Called by the nMItem destructor.
    void UnregisterItem(nMItem* item);
    void AssignItemUid(nMItem* item);
    void RenumberUids(int32_t first);
    nMItem* FindItemByUid(int32_t uid) const;
    nMItem* FindItem(const char* path, nMItem* start) const;
    // The first item of a kind with that name, or null.
    nMItem* FindItemOfKind(uint32_t kind, const char* name) const;
    nMItem* FindCamera(const char* name) const { return FindItemOfKind(kItemKindCamera, name); }
    nMItem* FindObject(const char* name) const { return FindItemOfKind(kItemKindObject, name); }
    nMItem* FindLight(const char* name) const { return FindItemOfKind(kItemKindLight, name); }
    nMItem* FindTrigger(const char* name) const { return FindItemOfKind(kItemKindTrigger, name); }
    nMItem* FindInstance(const char* name) const { return FindItemOfKind(kItemKindInstance, name); }
    nMItem* FindEmitter(const char* name) const { return FindItemOfKind(kItemKindEmitter, name); }
    nMItem* FindTerrain(const char* name) const { return FindItemOfKind(kItemKindTerrain, name); }
    uint32_t GetItemKind(const nItem* part, nMItem** out) const;
    bool DeleteItem(nMItem* item);
    // Deletes the queued items. Asked for while the scene walks its items
    // (from a script), it waits until the walk is over.
    void FlushDeletionQueue();
    // Both wait for the end of the scene's walks when asked for during one.
    bool ApplyItemActivation(nMItem* item, bool active);
    void ApplyPendingActivations();
    // A copy of a camera, object, light, trigger or instance with a UID of
    // its own; null for other kinds.
    nMItem* DuplicateItem(nMItem* item);
    void SetMotion(const char* name, nAnimationSourceList** out, float fade, bool additive,
                   float weight);
    nMItem* RaytraceTrigger(const nVector& origin, const nVector& direction, float length,
                            nVector* hit) const;
    void GetSceneMinMax(nMinMax* out) const;
    // The world box around the boxes of the objects with a geometry among
    // the items; false (out untouched) when there is none.
    static bool GetItemsMinMax(const nList<nMItem*>& items, nMinMax* out);
    void GetObjectsMinMax(nMinMax* out) const;

    // --- Item kinds --------------------------------------------------------------------
    // CreateItem of a kind, with what the kind's creation takes; null when
    // the kind's creator fails.
    nMCamera* AddCamera(const char* name);
    nMObject* AddObject(const char* name, nGeometry* geometry);
    nMLight* AddLight(const char* name, int32_t type, float priority);
    nTrigger* AddTrigger(const char* name);
    nInstance* AddInstance(const char* name, const char* template_file);
    nMEmitter* AddEmitter(const char* name);
    nMTerrain* AddTerrain(const char* name);

    // --- Groups --------------------------------------------------------------------------
    // A new empty group at the end of the list; null after the error line.
    nGroup* AddGroup(const char* name);
    // Takes the group out of the list and deletes it; its members stay in
    // the scene, the groups and instances holding it let go of it first.
    void RemoveGroup(nGroup* group);
    // Queues every member for deletion, then removes the group.
    void DeleteGroup(nGroup* group);
    // The first group of that name, or null.
    nGroup* FindGroup(const char* name) const;
    bool HasGroup(const nGroup* group) const { return m_groups.Contains(const_cast<nGroup*>(group)); }
    const nList<nGroup*>& GetGroups() const { return m_groups; }
    // Every group lets go of the item (all its entries, and as root).
    void RemoveItemFromGroups(const nMItem* item);

    // --- Documents ----------------------------------------------------------------------
    // Reads a <Scene> tag into the scene (see the load flags). With group,
    // the items read join *group, a new group named after the document when
    // it holds null. depth is the instance depth. False only for another
    // root tag.
    bool Load(nMetaFile* document, const nMetaTag* tag, nGroup** group, int32_t flags,
              int32_t depth);
    // The document operations: a load of everything (no group, depth 0)
    // and a save of everything; the file ones are the base's.
    bool Parse(nMetaFile* document, nMetaTag* tag) override {
        return Load(document, tag, nullptr, kLoadAll, 0);
    }
    // Loads a file's <Scene> into the scene; false only when the file cannot
    // be read as a document.
    bool ImportFile(const char* file, nGroup** group, int32_t flags, int32_t depth);
    // The same with a document already read; false when it holds no root
    // <Scene> (logged).
    bool ImportDocument(nMetaFile* document, const char* file, nGroup** group, int32_t flags,
                        int32_t depth);
    // The scene (or the members of group) as a new <Scene> tag; null after
    // the error line.
    nMetaTag* Save(nMetaFile* document, const nGroup* group, int32_t flags);
    nMetaTag* Serialize(nMetaFile* document) override { return Save(document, nullptr, kLoadAll); }
    // The <Link> of an item with a parent, or null.
    nMetaTag* SaveLinks(nMItem* item, const nGroup* group, int32_t flags);
    // The <Skin> of a skinned object, or null.
    nMetaTag* SaveSkins(nMetaFile* document, nMObject* object, const nGroup* group,
                        int32_t flags);
    // The most items a load fills the scene to; the rest of the document's
    // items are skipped with a line. Each item costs far more memory than
    // its tag, so a document must not grow a scene without bound.
    static constexpr uint32_t kDefaultLoadItemLimit = 200000;
    uint32_t GetLoadItemLimit() const { return m_load_item_limit; }
    void SetLoadItemLimit(uint32_t limit) { m_load_item_limit = limit; }
    // Loads the geometries a scene file names through the engine's cache.
    bool PreloadResources(const char* file);
    // Octrees for the large geometries that one object alone shows.
    void OptimizeGeometries(int32_t budget);
    // Writes every terrain's blend map (as TGA, to its own name) and heights
    // (to its base path + "/height.u16"); failures are logged. True.
    bool SaveTerrainMaps();

    // --- Frame -----------------------------------------------------------------------
    void Update(int32_t flags);
    void UpdateItem(nMItem* item, nItem* part, int32_t flags);
    // The renderer asks the scene for lights and ambient from then on. The
    // scene reaches back into it (to clear its view of a deleted camera, to
    // detach when the scene goes) only while it is one of the engine's
    // renderers: a renderer that has gone away handed its place back.
    void AttachRenderer(nRenderer* renderer);
    void RenderSetup(int32_t flags);
    void RenderToQueue(int32_t flags);
    void RenderUI(int32_t flags);
    // The renderer's property callback; the scene is the request's user data.
    static bool PropertyCallback(int kind, nPropertyRequest* request);
    bool ProcessPropertyRequest(int kind, nPropertyRequest* request);
    using ChainedHandler = bool (*)(int kind, nPropertyRequest* request);
    void SetChainedPropertyHandler(ChainedHandler handler, void* user_data) {
        m_chained_handler = handler;
        m_chained_user_data = user_data;
    }

    // --- Debug drawing, dump and audit ------------------------------------------------
    // The marker geometries, in this order: point light, spot light,
    // parallel light, camera, one unused, trigger.
    static constexpr int32_t kDebugGeometryCount = 6;
    // Debug drawing flags.
    static constexpr int32_t kDebugDrawBones = 0x2;
    static constexpr int32_t kDebugDrawObjectBoxes = 0x4;
    // Loads the six marker geometries by name through the geometry cache.
    bool LoadDebugGeometries(const char* const names[kDebugGeometryCount]);
    nGeometry* GetDebugGeometry(int32_t index) const {
        return index >= 0 && index < kDebugGeometryCount ? m_debug_geometries[index].Get()
                                                         : nullptr;
    }
    // Markers of the lights, objects and cameras, trigger volumes, and the
    // brackets of the selection; items of the exclusion are left out of all
    // but the brackets. Lists may be null.
    void DebugDraw(nRenderer* renderer, const nList<nMItem*>* selection,
                   const nList<nMItem*>* exclusion, int32_t flags);
    // A cross at the item (a bone from its parent for a bone item), and the
    // box of an object with kDebugDrawObjectBoxes; grey without a colour.
    void DrawItemMarker(nRenderer* renderer, nMItem* item, int32_t flags, const nVector* colour);
    // Every polygon edge, the vertices scaled by the visualisation scale and
    // then placed by the matrix.
    void DrawGeometryOutline(nRenderer* renderer, nGeometry* geometry, const nMatrix4& matrix,
                             const nVector& colour);
    // Brackets at the corners of the box placed by the matrix.
    void DrawSelectionBox(const nOrientedBox& box, nRenderer* renderer, const nMatrix4& matrix);
    // The item's name in a bubble at its place on the screen of the
    // renderer's view camera.
    void DrawItemLabel(nRenderer* renderer, nMItem* item);
    // The cameras, objects, lights and groups, then the active items, to the
    // log as a listing.
    void PrintItemList();
    // Which geometries the objects use and which objects look doubled.
    void Audit();

    // --- Profiler ---------------------------------------------------------------------
    // Loads the report's font and gives each history 128 empty samples.
    void CreateProfiler(const char* description, const char* page_base_name);
    // Writes the report at (x, y), fractions of the output with y down, in
    // the font (the profiler's own for null); details adds the frame rate
    // and the callback lines. Returns the y below it; nothing is written
    // without a font page.
    float UpdateProfiler(float x, float y, bool details, nRasterFont* font);
    // The graph window and its scale in the 2D layer (once).
    void CreateProfilerWindow();
    // Every 0.2 s: the stages' last times into the histories, the graph
    // scale adapted, the graphs redrawn.
    void SampleProfiler();
    void ShowProfilerWindow(bool shown);
    nSceneProfiler& GetProfiler() { return m_profiler; }

    // --- Walks ------------------------------------------------------------------------
    // While a scope lives, the scene is walking its items (an update, a
    // render pass, a set-up, a script event): content deletion, deletion
    // flushes and the application of (de)activations asked for meanwhile
    // wait for the outermost scope to end.
    class WalkScope {
    public:
        explicit WalkScope(nScene* scene);
        ~WalkScope();
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;

    private:
        nScene* m_scene;
    };
    bool IsWalking() const { return m_walk_depth > 0; }
    // Whether code of the scene runs: a walk, or an event its UI layer
    // delivers. Scripts reach the project and the script API only from
    // there, so a scene that is not in use has nothing of it on the stack
    // wherever a script or its host asks.
    bool IsInUse() const { return IsWalking() || m_ui_layer.IsDelivering(); }
    // Deletes the scene, or keeps it while it is in use (let go of by its
    // own scripts) until DeleteIdleScenes finds it idle.
    static void DeleteWhenIdle(nScene* scene);
    // The same for a 2D scene, in use while it delivers events; its script
    // handles are retagged as it goes.
    static void DeleteWhenIdle(nScene2D* scene);
    // Deletes the kept scenes of both kinds that are no longer in use.
    // Called by the scenes' host between scripts, and by every
    // DeleteWhenIdle.
    static void DeleteIdleScenes();

    // --- Plain state -----------------------------------------------------------------
    nVantor* GetEngine() const { return m_engine; }
    nRenderer* GetRenderer() const { return m_renderer; }
    nScriptVM* GetScriptMachine() const { return m_machine; }
    nPhysicWorld* GetPhysicWorld() const { return m_physic_world; }
    nScenePhysicWorldCallback* GetPhysicCallback() { return &m_physic_callback; }
    nAIWorld& GetAIWorld() { return m_ai_world; }
    nScene2D& GetUILayer() { return m_ui_layer; }
    nItem* GetCurrentCamera() const { return m_current_camera; }
    // A camera chosen after the load takes the place of the one it made up.
    void SetCurrentCamera(nItem* camera) {
        m_current_camera = camera;
        m_made_up_camera.pending = false;
    }
    const nString& GetName() const { return m_name; }
    const nString& GetPath() const { return m_path; }
    uint32_t GetFlags() const { return m_flags; }
    bool IsEndRequested() const { return (m_flags & kFlagEndRequested) != 0; }
    void SetEndRequested(bool on) { SetFlag(kFlagEndRequested, on); }
    bool IsRenderless() const { return (m_flags & kFlagRenderless) != 0; }
    void SetRenderless(bool on) { SetFlag(kFlagRenderless, on); }
    bool IsDeletionQueueEnabled() const { return m_deletion_queue_enabled; }
    void SetDeletionQueueEnabled(bool on) { m_deletion_queue_enabled = on; }
    float GetVisualisationScale() const { return m_visualisation_scale; }
    void SetVisualisationScale(float scale) { m_visualisation_scale = scale; }
    int32_t GetNextUid() const { return m_next_uid; }
    nTimer& GetTimer(Timer timer) { return m_timers[timer]; }
    const nVector& GetBackgroundColour() const { return m_background; }
    void SetBackgroundColour(const nVector& colour) { m_background = colour; }
    const nVector& GetAmbientColour() const { return m_ambient; }
    void SetAmbientColour(const nVector& colour) { m_ambient = colour; }
    float GetAmbientIntensity() const { return m_ambient_intensity; }
    void SetAmbientIntensity(float intensity) { m_ambient_intensity = intensity; }
    float GetTargetExposure() const { return m_target_exposure; }
    void SetTargetExposure(float exposure) { m_target_exposure = exposure; }
    float GetFogNear() const { return m_fog_near; }
    float GetFogFar() const { return m_fog_far; }
    const nVector& GetFogColour() const { return m_fog_colour; }
    void SetFog(float near_distance, float far_distance, const nVector& colour) {
        m_fog_near = near_distance;
        m_fog_far = far_distance;
        m_fog_colour = colour;
    }
    nSceneScriptEventDispatcher* GetDispatcher() const { return m_dispatcher; }
    void SetDispatcher(nSceneScriptEventDispatcher* dispatcher);

    const nList<nMItem*>& GetActiveItems() const { return m_active; }
    // False while an item event of that method would call nothing: no unit
    // of an item of the scene has the method, and every item has the
    // default dispatcher.
    bool ItemsMayHear(nManagerScriptUnit::Method method) const {
        return m_item_dispatchers_replaced || m_item_method_units[method] > 0;
    }
    const nList<nMItem*>& GetAllItems() const { return m_all; }
    const nList<nMItem*>& GetPendingActivations() const { return m_pending_activation; }
    const nList<nMItem*>& GetPendingDeactivations() const { return m_pending_deactivation; }
    const nList<nMItem*>& GetDeletionQueue() const { return m_deletion_queue; }
    // The list of a kind, in creation order (kinds 1 to 7; an empty list
    // for any other).
    const nList<nMItem*>& GetKindList(uint32_t kind) const;
    const nList<nMItem*>& GetLights() const { return m_kinds[kItemKindLight]; }

    // For the managed items' Activate: the pending lists.
    void QueueActivation(nMItem* item, bool active);

private:
    friend class nMItem;

    void SetFlag(uint32_t bit, bool on) { m_flags = on ? (m_flags | bit) : (m_flags & ~bit); }
    void RunDeleteContent(bool keep_scripts);
    void RunFlushDeletionQueue();
    void RunApplyPendingActivations();
    void EndWalk();
    // The lists whose nodes the items keep (see nMItem): an item joins and
    // leaves them through these, never by a search.
    void LinkActive(nMItem* item);
    void UnlinkActive(nMItem* item);
    void UnlinkKind(nMItem* item);
    void UnlinkPending(nMItem* item);
    // Empties a list of live items, which forget their nodes in it first.
    static void ClearItemList(nList<nMItem*>& list, nListNode<nMItem*>* nMItem::*node);
    // Unlinks a group of the list from everything that holds it and
    // deletes it.
    void FreeGroup(nGroup* group);
    // What a load does with one child of <Items>.
    struct LoadState;
    void LoadItem(LoadState& state, const nMetaTag* child);
    void LoadLinks(LoadState& state, const nMetaTag* links);
    void LoadSkins(LoadState& state, const nMetaTag* skins);
    void LoadGroups(LoadState& state, const nMetaTag* groups);
    void LoadGlobals(const nMetaTag* globals);
    static nMItem* NextInWalk(const nList<nMItem*>& list, nListIterator<nMItem*>& it);
    void StepLogic(float dt);
    void DetectTriggers();
    // Turns a billboard's part to the current camera.
    void FaceCamera(nItem* part);
    static void PrefetchScriptCalls(const nListNode<nMItem*>* node);
    void ForgetRendererView(const nItem* part);
    // The attached renderer while the engine still holds it, else null.
    nRenderer* GetLiveRenderer() const;
    bool AnswerLightsOfObject(nPropertyRequest* request);
    bool AnswerLightsInVolume(nPropertyRequest* request);
    void AnswerAmbient(nPropertyRequest* request) const;
    bool NeedsItemUpdates(int32_t flags) const;

    nVantor* m_engine;
    nRenderer* m_renderer = nullptr;
    nItem* m_current_camera = nullptr;
    // The camera the load made up for a document that named none, or named
    // no camera of its own; told when the scene is first drawn through it.
    struct MadeUpCamera {
        bool pending = false;
        bool named = false;
        nString file;
        nString name;
    } m_made_up_camera;
    nString m_name;
    nString m_path;
    nScriptVM* m_machine;
    nScenePhysicWorldCallback m_physic_callback;
    nPhysicWorld* m_physic_world = nullptr;
    nAIWorld m_ai_world;
    nScene2D m_ui_layer;
    // The lists the update walks every frame keep their nodes together.
    nPooledList<nMItem*> m_active;
    nPooledList<nMItem*> m_all;
    // The item parts of m_all in its order, for the walk that keeps every
    // previous world matrix: one dense array instead of a node, a managed
    // item and its part per item. A new item's part is added at the end as
    // the item joins m_all; after an item left, the array is gathered again
    // on the next update.
    std::vector<nItem*> m_all_parts;
    bool m_all_parts_stale = true;
    // What the items of the scene hold, kept by the items, so that the
    // walks for command lists and for the methods of their units are
    // skipped while no item could have work in them: whether a command list
    // was ever started or a script unit ever made on one of them, how many
    // of their units' classes have each method, and whether an item was
    // ever given a dispatcher other than the default one (which calls the
    // units' methods alone).
    bool m_item_command_lists = false;
    bool m_item_script_units = false;
    int32_t m_item_method_units[nManagerScriptUnit::kMethodCount] = {};
    bool m_item_dispatchers_replaced = false;
    // Likewise for the frame and post-update walks: how many items have a
    // FrameUpdate or PostUpdate that does something, whether an animation
    // source was ever added and whether an item was ever a billboard.
    // What the trigger pass found, kept for the buffers' sake.
    std::unique_ptr<nTriggerBroadPhase> m_trigger_phase;
    int32_t m_frame_update_items = 0;
    int32_t m_post_update_items = 0;
    bool m_item_animations = false;
    bool m_item_billboards = false;
    bool m_deletion_queue_enabled = false;
    nList<nMItem*> m_deletion_queue;
    nList<nMItem*> m_pending_activation;
    nList<nMItem*> m_pending_deactivation;
    uint32_t m_flags = 0;
    float m_visualisation_scale = 1.0f;
    int32_t m_next_uid = 0;
    ChainedHandler m_chained_handler = nullptr;
    void* m_chained_user_data = nullptr;
    nTimer m_timers[kTimerCount];
    nVector m_background{0.0f, 0.0f, 0.0f, 1.0f};
    nVector m_ambient{0.0f, 0.0f, 0.0f, 1.0f};
    float m_ambient_intensity = 1.0f;
    float m_target_exposure = 0.25f;
    float m_fog_near = 0.0f;
    float m_fog_far = 0.0f;
    nVector m_fog_colour{0.0f, 0.0f, 0.0f, 1.0f};
    nSceneScriptEventDispatcher* m_dispatcher;
    nList<nSceneListener*> m_listeners;
    nPooledList<nMItem*> m_kinds[kItemKindCount];
    nList<nGroup*> m_groups;
    uint32_t m_load_item_limit = kDefaultLoadItemLimit;

    int32_t m_walk_depth = 0;
    bool m_ending_walk = false;
    bool m_deleting_content = false;
    bool m_light_query_warned = false;
    bool m_pending_flush = false;
    bool m_pending_apply = false;
    bool m_pending_delete_content = false;
    bool m_pending_keep_scripts = true;

    nSceneProfiler m_profiler;
    nSharedPtr<nGeometry> m_debug_geometries[kDebugGeometryCount];
};
