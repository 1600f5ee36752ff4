// The scene's frame against bare loops of our own doing the same work, run
// side by side:
//  - BM_SceneUpdate: 1k, 10k and 100k managed items moved every frame and one
//    full scene update, without scripts and with an OnUpdate script on each
//    item, alternating with our own loop that moves as many transforms
//    held in one contiguous array, brings their matrices up to date the
//    same way, keeps their previous world matrix and (with scripts) calls
//    the same Squirrel method through the script host's units. The counters
//    give each one's milliseconds per frame and the ratio.
//  - BM_RenderQueueFill: 10k visible objects sent to the render queue by the
//    scene; BM_BareQueueFill queues the same renderables in a plain loop.
//    Reported in ns per item.
//  - BM_ActivateHierarchy: a chain of 1k, 10k and 100k items, each the
//    child of the one before, deactivated and activated again from its root
//    with the scene update that applies each change.
//  - BM_DeleteContentWithHandles: 1k, 10k and 100k items, each with a script
//    handle, deleted with the scene's content; the handles are retagged.
//  - BM_TriggerDetection: the example project's scene imported 10 and 100
//    times side by side, each copy moved to a spot of its own on a grid,
//    and the trigger pass of the update run on both in turn (physics,
//    scripts and the rest left out). Counters: nanoseconds per item of each
//    and the ratio of 100 copies' to 10 copies' cost per item, which a
//    pass testing every trigger against every item makes about 10.
//  - BM_ExampleFrame: the player's frame without a renderer (the whole
//    update with physics and scripts, and the render passes) on the
//    example copied to about 1k and 10k items, in turn: microseconds per
//    item of each and their ratio.
//  - BM_GeometryBIH_TestPolygon: one polygon's face against a ray, as a
//    caller that knows the polygon asks, over a ground of 200 x 200 quads:
//    every 40th quad with a ray straight down onto its middle.
#include "../tests/support/log_capture.h"
#include "engine/geometry.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "scene/bih.h"
#include "scene/group.h"
#include "scene/itemkinds.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "thread_clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char kScriptPath[] = "scene_bench_unit.nut";
constexpr char kScript[] = "class U { n = 0; function OnUpdate(self) { n++ } }\n";

class BenchItem : public nMItem {
public:
    BenchItem(nScene* scene, uint32_t kind)
        : nMItem(scene, &m_part, kind, kTraitNoFrameUpdate | kTraitNoPostUpdate),
          m_part(scene->GetEngine()) {
        m_part.SetManagedItem(this);
    }
    void FrameUpdate() override {}
    void PostUpdate() override {}

private:
    nManagedPart<nItem> m_part;
};

class BenchObject : public BenchItem, public nRenderable {
public:
    explicit BenchObject(nScene* scene) : BenchItem(scene, kItemKindObject) {}
    nRenderable* GetRenderable() override { return this; }
    void CollectPrimitives(nItem*, nPrimitiveList*, int) override {}
};

void WriteScript() {
    SaveFile(kScriptPath, kScript, uint32_t(sizeof kScript - 1));
}

// An engine with a fixed frame step and an open script machine.
struct Host {
    Host() {
        WriteScript();
        engine.SetFixedStep(166);
        engine.ResetClock();
        vm.Open();
    }
    // The unit's script is written next to where the bench runs; it goes
    // with the host so that no run leaves it behind.
    ~Host() {
        vm.Close();
        std::remove(kScriptPath);
    }

    nQuietLog quiet;
    nVantor engine;
    nSquirrelVM vm{&engine};
};

// Kinds registered for the life of the object; the scene's own come back
// after it, for the benchmarks that load documents.
struct BenchKinds {
    BenchKinds()
        : m_cameras(GetItemKindHandlers(kItemKindCamera)),
          m_objects(GetItemKindHandlers(kItemKindObject)) {
        nItemKindHandlers plain;
        plain.create = [](nScene* s) -> nMItem* { return new BenchItem(s, kItemKindCamera); };
        RegisterItemKind(kItemKindCamera, plain);
        nItemKindHandlers object;
        object.create = [](nScene* s) -> nMItem* { return new BenchObject(s); };
        RegisterItemKind(kItemKindObject, object);
    }
    ~BenchKinds() {
        RegisterItemKind(kItemKindCamera, m_cameras);
        RegisterItemKind(kItemKindObject, m_objects);
    }

private:
    nItemKindHandlers m_cameras;
    nItemKindHandlers m_objects;
};

nVector Offset(int i, int64_t frame) {
    return {float(i % 100), float(frame % 50) * 0.01f, float(i / 100)};
}

// The scene's frame: every item moved, then one full update. The caller
// keeps the parts of the items it moves every frame, as our own loop keeps
// its transforms.
class SceneWorkload {
public:
    SceneWorkload(int count, bool scripts) : m_scene(&m_host.engine, &m_host.vm) {
        for (int i = 0; i < count; ++i) {
            nMItem* item = m_scene.CreateItem(kItemKindCamera, "item");
            if (scripts) {
                nScriptUnit* unit = item->NewScriptUnit();
                unit->SetScriptPath(kScriptPath);
                unit->SetClassName("U");
            }
            m_parts.push_back(item->GetItemPart());
        }
        m_scene.Setup(false, 0);
        m_scene.Reset();
    }
    void Frame(int64_t frame) {
        for (size_t i = 0; i < m_parts.size(); ++i) m_parts[i]->SetPosition(Offset(int(i), frame));
        m_host.engine.UpdateClock();
        m_scene.Update(kSceneUpdateAll);
    }
    bool Failed() const { return m_host.vm.IsKilled(); }

private:
    Host m_host;
    BenchKinds m_kinds;
    nScene m_scene;
    std::vector<nItem*> m_parts;
};

// Our own floor: as many transforms in one contiguous array, moved and
// brought up to date with the same matrix work as an item's (the rotation
// from its angles, the local matrix composed, the world matrix of a root,
// the previous world matrix kept), and the same script method called
// through the script host's units.
class BareWorkload {
public:
    BareWorkload(int count, bool scripts) : m_transforms(size_t(count)) {
        for (int i = 0; scripts && i < count; ++i) {
            // The units need an owner to hand their method; the transforms
            // they own stay out of the walks.
            m_owners.push_back(std::make_unique<nItem>(&m_host.engine));
            auto unit = std::make_unique<nScriptUnit>(&m_host.vm);
            unit->SetScriptPath(kScriptPath);
            unit->SetClassName("U");
            unit->SetOwner(m_owners.back().get(), kObjectTypeItem);
            unit->Setup();
            m_methods.emplace_back(m_host.vm.FindObject("OnUpdate", unit->GetInstance()));
            m_units.push_back(std::move(unit));
        }
    }
    ~BareWorkload() {
        m_methods.clear();
        m_units.clear();
    }
    // The scene's caller moves every item before the update brings them up
    // to date: two walks over the transforms, as here. The fused loop does
    // both in one walk, which no update that follows the moves can do.
    void Frame(int64_t frame, bool fused) {
        Transform* const transforms = m_transforms.data();
        const size_t count = m_transforms.size();
        for (size_t i = 0; i < count; ++i) {
            Transform& t = transforms[i];
            t.position = Offset(int(i), frame);
            t.dirty = true;
            if (fused) t.Update();
        }
        for (size_t i = 0; !fused && i < count; ++i) transforms[i].Update();
        for (size_t i = 0; i < m_units.size(); ++i)
            if (m_units[i]->BeginMethodCall("OnUpdate", m_methods[i].get()))
                m_units[i]->EndMethodCall(nullptr);
        benchmark::DoNotOptimize(transforms);
    }
    bool Failed() const { return m_host.vm.IsKilled(); }

private:
    struct Transform {
        nVector position{0.0f, 0.0f, 0.0f, 1.0f};
        nVector rotation{0.0f, 0.0f, 0.0f, 1.0f};
        nVector scale{1.0f, 1.0f, 1.0f, 1.0f};
        int32_t order = RotationOrderYXZ;
        bool dirty = true;
        nMatrix4 local;
        nMatrix4 world;
        nMatrix4 previous;

        void Update() {
            if (dirty) {
                local =
                    nMatrix4::Compose(position, nMatrix3::FromEulerVector(rotation, order), scale);
                world = local;
                dirty = false;
            }
            previous = world;
        }
    };

    Host m_host;
    std::vector<Transform> m_transforms;
    std::vector<std::unique_ptr<nItem>> m_owners;
    std::vector<std::unique_ptr<nScriptUnit>> m_units;
    std::vector<std::unique_ptr<nScriptObject>> m_methods;
};

// The time the machine ran this thread (ThreadSeconds), as the sides add
// it up. Waits for the memory count, as they are part of each side's work.
std::chrono::steady_clock::duration ThreadTime() {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(ThreadSeconds()));
}

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The three frames in turn, each timed on its own in the thread's time, so
// that the load of the machine weighs on all alike; the side that goes
// first moves on every frame, so that none always finds the caches as the
// same other side left them. The counters give the milliseconds per frame
// of each and their ratios.
void BM_SceneUpdate(benchmark::State& state) {
    const int count = int(state.range(0));
    const bool scripts = state.range(1) != 0;
    SceneWorkload scene(count, scripts);
    BareWorkload bare(count, scripts);
    std::chrono::steady_clock::duration scene_time{}, bare_time{}, fused_time{};
    int64_t frame = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            const auto t0 = ThreadTime();
            switch ((turn + frame) % 3) {
            case 0: scene.Frame(frame); break;
            case 1: bare.Frame(frame, false); break;
            default: bare.Frame(frame, true); break;
            }
            const auto spent = ThreadTime() - t0;
            switch ((turn + frame) % 3) {
            case 0: scene_time += spent; break;
            case 1: bare_time += spent; break;
            default: fused_time += spent; break;
            }
        }
        ++frame;
    }
    if (scene.Failed() || bare.Failed()) state.SkipWithError("script machine stopped");
    const double frames = double(frame > 0 ? frame : 1);
    state.counters["scene_ms"] = Milliseconds(scene_time) / frames;
    state.counters["bare_ms"] = Milliseconds(bare_time) / frames;
    state.counters["scene_ns_item"] = Milliseconds(scene_time) * 1e6 / frames / double(count);
    state.counters["bare_ns_item"] = Milliseconds(bare_time) * 1e6 / frames / double(count);
    state.counters["ratio"] = Milliseconds(scene_time) / Milliseconds(bare_time);
    state.counters["ratio_fused"] = Milliseconds(scene_time) / Milliseconds(fused_time);
}

// The example scene imported copies times, each copy moved by its own
// offset on a grid of spots 60 units apart, with a physics world as the
// player gives a scene.
class ExampleCopies {
public:
    explicit ExampleCopies(int copies) : m_scene(&m_host.engine, &m_host.vm) {
        m_scene.CreatePhysicWorld();
        for (int copy = 0; copy < copies; ++copy) {
            nGroup* group = nullptr;
            if (!m_scene.ImportFile("scene.nms", &group, kLoadAll, 0) || !group) return;
            m_groups.push_back(group);
        }
        m_scene.Setup(false, 0);
        // Each copy's place is where its items start: the reset puts them
        // and their bodies there.
        int columns = 1;
        while (columns * columns < copies) ++columns;
        for (size_t copy = 0; copy < m_groups.size(); ++copy) {
            const nVector offset{float(int(copy) % columns) * 60.0f, 0.0f,
                                 float(int(copy) / columns) * 60.0f};
            for (nListNode<nMItem*>* node = m_groups[copy]->GetItems().GetHead(); node;
                 node = node->next) {
                nItem* part = node->item->GetItemPart();
                if (part->GetParent()) continue;
                part->SetPosition(part->GetPosition().Add(offset));
                node->item->RecordLocation();
            }
        }
        m_scene.Reset();
        m_loaded = int(m_groups.size()) == copies;
    }
    bool Loaded() const { return m_loaded; }
    uint32_t ItemCount() const { return m_scene.GetActiveItems().GetCount(); }
    uint32_t TriggerCount() const { return m_scene.GetKindList(kItemKindTrigger).GetCount(); }
    void Frame() { m_scene.Update(kSceneUpdateTriggers); }
    // The player's frame without a renderer: the whole update, then the
    // passes that send the scene to the renderer and draw its interface.
    void PlayerFrame() {
        m_host.engine.UpdateClock();
        m_scene.Update(kSceneUpdateAll);
        m_scene.RenderSetup(kSceneRenderClear);
        m_scene.RenderToQueue(kSceneRenderClear);
        m_scene.RenderUI(0);
    }
    bool Failed() const { return m_host.vm.IsKilled(); }

private:
    Host m_host;
    nScene m_scene;
    std::vector<nGroup*> m_groups;
    bool m_loaded = false;
};

void UseExampleFolder() {
    nList<nString> paths;
    paths.Add(nString(OV_EXAMPLE_DIR));
    SetSearchPaths(paths);
}

// The copies of the example that make about this many items.
int CopiesFor(int items) {
    UseExampleFolder();
    ExampleCopies one(1);
    const int per_copy = one.Loaded() ? int(one.ItemCount()) : 0;
    return per_copy > 0 ? (items + per_copy - 1) / per_copy : 0;
}

// Frames of a smaller and a larger copy of the example in turn, the first
// of the two changing every frame, each timed in the thread's time. The
// counters: each one's items ("items_<name>") and cost per item in
// nanoseconds or microseconds ("<unit>_item_<name>"), and the larger's cost
// per item over the smaller's ("ratio_per_item").
template <class Frame>
void PerItemInTurn(benchmark::State& state, ExampleCopies& small, ExampleCopies& large, Frame frame,
                   const std::string& small_name, const std::string& large_name,
                   const std::string& unit) {
    std::chrono::steady_clock::duration small_time{}, large_time{};
    int64_t frames = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool small_turn = (turn == 0) == (frames % 2 == 0);
            const auto t0 = ThreadTime();
            frame(small_turn ? small : large);
            (small_turn ? small_time : large_time) += ThreadTime() - t0;
        }
        ++frames;
    }
    const double per_ms = unit == "ns" ? 1e6 : 1e3;
    const double small_cost =
        Milliseconds(small_time) * per_ms / double(frames ? frames : 1) / double(small.ItemCount());
    const double large_cost =
        Milliseconds(large_time) * per_ms / double(frames ? frames : 1) / double(large.ItemCount());
    state.counters["items_" + small_name] = double(small.ItemCount());
    state.counters["items_" + large_name] = double(large.ItemCount());
    state.counters[unit + "_item_" + small_name] = small_cost;
    state.counters[unit + "_item_" + large_name] = large_cost;
    state.counters["ratio_per_item"] = large_cost / small_cost;
}

void BM_TriggerDetection(benchmark::State& state) {
    UseExampleFolder();
    ExampleCopies ten(10), hundred(100);
    if (!ten.Loaded() || !hundred.Loaded()) return state.SkipWithError("the example did not load");
    PerItemInTurn(
        state, ten, hundred, [](ExampleCopies& copies) { copies.Frame(); }, "10x", "100x", "ns");
    state.counters["triggers_10x"] = double(ten.TriggerCount());
}

constexpr int kSettleFrames = 300;

// The player's frame (-r none) on the example copied to about 1k and 10k
// items, the two frames in turn: the microseconds per item of each and
// their ratio, which a frame whose cost grows with the items alone keeps
// near 1.
void BM_ExampleFrame(benchmark::State& state) {
    ExampleCopies small(CopiesFor(1000)), large(CopiesFor(10000));
    if (!small.Loaded() || !large.Loaded()) return state.SkipWithError("the example did not load");
    // Five seconds of play first, in which the crates fall and come to rest:
    // the frames timed are those of a game running on.
    for (int frame = 0; frame < kSettleFrames; ++frame) {
        small.PlayerFrame();
        large.PlayerFrame();
    }
    PerItemInTurn(
        state, small, large, [](ExampleCopies& copies) { copies.PlayerFrame(); }, "1k", "10k",
        "us");
    if (small.Failed() || large.Failed()) state.SkipWithError("script machine stopped");
}

constexpr int kQueued = 10000;

void SetPerItem(benchmark::State& state) {
    state.counters["per_item"] = benchmark::Counter(
        kQueued, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RenderQueueFill(benchmark::State& state) {
    Host host;
    BenchKinds kinds;
    nScene scene(&host.engine, &host.vm);
    for (int i = 0; i < kQueued; ++i) scene.CreateItem(kItemKindObject, "object");
    nRenderer* renderer = host.engine.GetRenderer();
    for (auto _ : state) {
        scene.RenderToQueue(kSceneRenderNoScript);
        benchmark::DoNotOptimize(renderer->GetRenderQueue().GetCount());
        renderer->ResetRenderQueue();
    }
    SetPerItem(state);
}

void BM_BareQueueFill(benchmark::State& state) {
    Host host;
    BenchKinds kinds;
    nScene scene(&host.engine, &host.vm);
    std::vector<nRenderable*> renderables;
    for (int i = 0; i < kQueued; ++i)
        renderables.push_back(scene.CreateItem(kItemKindObject, "object")->GetRenderable());
    nRenderer* renderer = host.engine.GetRenderer();
    for (auto _ : state) {
        for (nRenderable* renderable : renderables) renderer->QueueRenderable(renderable);
        benchmark::DoNotOptimize(renderer->GetRenderQueue().GetCount());
        renderer->ResetRenderQueue();
    }
    SetPerItem(state);
}

// A chain of items, each the child of the one before: activation walks it
// from the root, and the update applies the queued changes.
void BM_ActivateHierarchy(benchmark::State& state) {
    Host host;
    BenchKinds kinds;
    nScene scene(&host.engine, &host.vm);
    const int count = int(state.range(0));
    nMItem* root = nullptr;
    nMItem* last = nullptr;
    for (int i = 0; i < count; ++i) {
        nMItem* item = scene.CreateItem(kItemKindCamera, "link");
        if (last) item->SetParent(last->GetItemPart());
        if (!root) root = item;
        last = item;
    }
    bool active = true;
    for (auto _ : state) {
        active = !active;
        root->Activate(active, true);
        scene.Update(0);
    }
    if (scene.GetActiveItems().GetCount() != (active ? uint32_t(count) : 0u))
        state.SkipWithError("the chain was not applied whole");
    state.counters["per_item"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The content of a scene whose every item a script holds a handle on.
void BM_DeleteContentWithHandles(benchmark::State& state) {
    Host host;
    BenchKinds kinds;
    nScene scene(&host.engine, &host.vm);
    const int count = int(state.range(0));
    std::vector<std::unique_ptr<nCObject>> handles;
    handles.reserve(size_t(count));
    for (auto _ : state) {
        state.PauseTiming();
        handles.clear();
        for (int i = 0; i < count; ++i)
            handles.push_back(std::make_unique<nCObject>(
                kObjectTypeItem, scene.CreateItem(kItemKindCamera, "held"), false));
        state.ResumeTiming();
        scene.DeleteContent(true);
    }
    for (const auto& handle : handles)
        if (handle->GetType() != kObjectTypeDeleted) state.SkipWithError("a handle was left live");
    state.counters["per_item"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GeometryBIH_TestPolygon(benchmark::State& state) {
    constexpr int kSide = 200, kStride = 40;
    nQuietLog quiet;
    nVantor engine;
    nGeometry ground(&engine);
    ground.AllocateVertices(uint32_t((kSide + 1) * (kSide + 1)));
    for (int z = 0; z <= kSide; ++z)
        for (int x = 0; x <= kSide; ++x)
            ground.GetVertices()[z * (kSide + 1) + x] = {float(x), 0.0f, float(z)};
    ground.AllocatePolygons(uint32_t(kSide * kSide));
    for (uint32_t p = 0; p < ground.GetPolygonCount(); ++p)
        ground.GetPolygons()[p].corner_count = 4;
    ground.AllocateBindings();
    for (int z = 0; z < kSide; ++z)
        for (int x = 0; x < kSide; ++x) {
            int32_t* q = ground.GetPolygons()[z * kSide + x].bindings;
            const int32_t a = z * (kSide + 1) + x;
            q[0] = a, q[1] = a + kSide + 1, q[2] = a + kSide + 2, q[3] = a + 1;
        }
    const nGeometryBIH* bih = GetGeometryBIH(&ground);
    if (!bih) return state.SkipWithError("no tree");
    std::vector<nVector> above;
    for (uint32_t p = 0; p < ground.GetPolygonCount(); p += kStride) {
        const int32_t* q = ground.GetPolygons()[p].bindings;
        const nVector* v = ground.GetVertices();
        above.push_back(v[q[0]].Add(v[q[2]]).Scale(0.5f).Add({0.0f, 1.0f, 0.0f}));
    }
    const nVector down(0.0f, -1.0f, 0.0f);
    int64_t hits = 0;
    for (auto _ : state)
        for (size_t i = 0; i < above.size(); ++i)
            hits += bih->TestPolygon(int32_t(i * kStride), above[i], down, 0.0f);
    if (hits != int64_t(state.iterations()) * int64_t(above.size()))
        state.SkipWithError("a polygon was missed");
    state.counters["tests/s"] = benchmark::Counter(
        double(state.iterations()) * double(above.size()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_GeometryBIH_TestPolygon)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ActivateHierarchy)->RangeMultiplier(10)->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteContentWithHandles)->RangeMultiplier(10)->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneUpdate)->ArgsProduct({{1000, 10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriggerDetection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExampleFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderQueueFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareQueueFill)->Unit(benchmark::kMicrosecond);
