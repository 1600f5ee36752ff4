// A scene on a real engine object and script machine, with item kinds of
// its own registered for the test (plain items, drawn objects, triggers with
// a unit box, lights, instances), natives through which scripts reach the
// scene, and a clock the test steps by hand.
#pragma once

#include "../foundation/fs_test_util.h"
#include "../support/log_capture.h"
#include "engine/renderqueue.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "scene/itemkinds.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "scriptapi/mathclasses.h"
#include "script/scriptvm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace scenefix {

// A managed item whose item part is a plain item.
class TestItem : public nMItem {
public:
    // The base is built before m_part, so at that point it gets a bare address of a part that does
    // not exist yet. The link back from the part to this item has to wait for the body, when both
    // are complete.
    TestItem(nScene* scene, uint32_t kind, uint32_t traits = 0)
        : nMItem(scene, &m_part, kind, traits), m_part(scene->GetEngine()) {
        m_part.SetManagedItem(this);
    }
    void FrameUpdate() override { ++frame_updates; }
    void PostUpdate() override { ++post_updates; }

    int frame_updates = 0;
    int post_updates = 0;

private:
    nManagedPart<nItem> m_part;
};

// An object: drawn (one primitive per pass), skinned, maybe with a geometry.
class TestObject : public TestItem, public nRenderable, public nSceneObject {
public:
    explicit TestObject(nScene* scene) : TestItem(scene, kItemKindObject) {}
    nRenderable* GetRenderable() override { return this; }
    nSceneObject* AsSceneObject() override { return this; }
    // Adds one new primitive per call whatever the pass, so the number of entries for this object
    // tells how often it was collected. The primitive carries the item part, which leads from a
    // list entry back to the object.
    void CollectPrimitives(nItem* view, nPrimitiveList* out, int pass) override {
        auto* primitive = new nRenderablePrimitive();
        primitive->item = GetItemPart();
        out->InsertAfter(primitive);
    }
    nGeometry* GetGeometry() const override { return geometry; }
    void UpdateSkinning() override { ++skinning_updates; }
    // Keeps the bare pointers in call order for comparison; nothing here reads through them, so a
    // driver may be gone by the time a test looks.
    void ReleaseBoneDriver(const nItem* driver) override { released_drivers.push_back(driver); }

    // Set by the test and not owned: no destructor here frees it, and null means the object has no
    // geometry.
    nGeometry* geometry = nullptr;
    int skinning_updates = 0;
    std::vector<const nItem*> released_drivers;
};

// A trigger over the unit box around its item part.
class TestTrigger : public TestItem, public nSceneTrigger {
public:
    explicit TestTrigger(nScene* scene) : TestItem(scene, kItemKindTrigger) {}
    nSceneTrigger* AsSceneTrigger() override { return this; }
    // A round of detection is BeginDetection, DetectItem for the items found, then EndDetection.
    // What was detected is forgotten at the start of a round, while inside lives on from round to
    // round; comparing the two yields the enter and exit events.
    void BeginDetection() override { detected.clear(); }
    // The position is taken into the trigger's own space, so the box follows the item part's
    // transformation. The bounds are strict: with an unrotated, unscaled trigger at x = 10, a
    // point at x = 10.4 becomes 0.4 and is inside, while 10.5 becomes 0.5 and is outside.
    bool IsInside(const nVector& position) override {
        const nVector p = position.ApplyMatrix(GetItemPart()->GetInverseWorldMatrix());
        return std::fabs(p.x) < 0.5f && std::fabs(p.y) < 0.5f && std::fabs(p.z) < 0.5f;
    }
    // OnTrigger fires on every detection, the enter events just on the first one since the item
    // was last outside. The item is put into inside before the enter handlers run, so a handler
    // that leads to RemoveItem finds it there and gets a matching exit.
    void DetectItem(nMItem* item) override {
        detected.push_back(item);
        item->GetDispatcher()->OnTrigger(item, this);
        if (std::find(inside.begin(), inside.end(), item) != inside.end()) return;
        inside.push_back(item);
        item->GetDispatcher()->OnEnterTrigger(item, this);
        GetDispatcher()->OnItemEnter(this, item);
    }
    // Items still inside but not detected in this round leave. With inside A, B, C and detected A,
    // C: A stays, B is erased at index 1, C moves down to index 1 and stays. That shift is why the
    // index does not advance after an erase.
    void EndDetection() override {
        for (size_t i = 0; i < inside.size();) {
            nMItem* item = inside[i];
            if (std::find(detected.begin(), detected.end(), item) != detected.end()) {
                ++i;
                continue;
            }
            // Erased before the exit handlers run, so a RemoveItem called from one of them no
            // longer finds the item and sends no second exit.
            inside.erase(inside.begin() + long(i));
            Exit(item);
        }
    }
    // Takes an item out between or during rounds. One that is not inside gets no exit event, so
    // calling this twice is harmless.
    void RemoveItem(nMItem* item) override {
        auto at = std::find(inside.begin(), inside.end(), item);
        if (at == inside.end()) return;
        inside.erase(at);
        Exit(item);
    }

    std::vector<nMItem*> inside;
    std::vector<nMItem*> detected;

private:
    void Exit(nMItem* item) {
        item->GetDispatcher()->OnExitTrigger(item, this);
        GetDispatcher()->OnItemExit(this, item);
    }
};

// A light of a type with a range; dark when both intensities are off.
class TestLight : public TestItem, public nSceneLight {
public:
    explicit TestLight(nScene* scene) : TestItem(scene, kItemKindLight) {}
    nSceneLight* AsSceneLight() override { return this; }
    // The qualified call asks the base class; an unqualified one would call this override again
    // without end.
    bool IsActive() const override { return !dark && TestItem::IsActive(); }
    int32_t GetLightType() const override { return type; }
    float GetRange() const override { return range; }
    float GetClipDistance() const override { return clip; }
    // The pointer leads into this light and lasts no longer than it does. Filling spot has no
    // effect until has_spot is set.
    const nFrustum* GetSpotFrustum() const override { return has_spot ? &spot : nullptr; }

    int32_t type = 1;
    float range = 0.0f;
    float clip = 0.0f;
    bool dark = false;
    bool has_spot = false;
    nFrustum spot{};
};

// An instance whose "group" is a list of items it holds by name.
class TestInstance : public TestItem, public nSceneInstance {
public:
    explicit TestInstance(nScene* scene) : TestItem(scene, kItemKindInstance) {}
    nSceneInstance* AsSceneInstance() override { return this; }
    // Creates no items: the test fills group itself, and HasGroup turns true here even if group is
    // empty. The counter shows repeated calls, which the flag alone would hide.
    void Instantiate() override {
        ++instantiations;
        instantiated = true;
    }
    bool HasGroup() const override { return instantiated; }
    nMItem* FindGroupItem(const char* name) override {
        // With duplicate names the first in the list wins.
        for (nMItem* item : group)
            if (item->GetName().EqualsCStr(name)) return item;
        return nullptr;
    }

    bool instantiated = false;
    int instantiations = 0;
    std::vector<nMItem*> group;
};

// The kinds' document tag: name, UID, flags and the transformation.
inline nMetaTag* WriteTestItem(nMItem* item, nMetaFile*) {
    nMetaTag* tag = nMetaTag::nMetaTagNamed("TestItem");
    tag->AddChild(nMetaTag::nMetaTagString("Name", item->GetName().CStr()));
    tag->AddChild(nMetaTag::nMetaTagInt("Uid", item->GetUid()));
    // Stored as a signed integer and cast back by ReadTestItem, so a flag in the top bit survives
    // the round trip: 0x80000000 is written as -2147483648 and read as 0x80000000 again.
    tag->AddChild(nMetaTag::nMetaTagInt("Flags", int32_t(item->GetFlags())));
    tag->AddChild(item->GetItemPart()->GetPosition().SaveToTag("Position"));
    tag->AddChild(item->GetItemPart()->GetRotation().SaveToTag("Rotation"));
    return tag;
}

// The inverse of WriteTestItem, whose five children it expects to find. A null tag or one of
// another name is refused before the item is touched.
inline bool ReadTestItem(nMItem* item, nMetaFile*, const nMetaTag* tag) {
    if (!tag || tag->GetName().DiffersCStr("TestItem")) return false;
    item->SetName(tag->GetTag("Name")->GetStringCStr());
    int32_t value = 0;
    tag->GetTag("Uid")->GetValue().GetInt(&value);
    item->SetUid(value);
    tag->GetTag("Flags")->GetValue().GetInt(&value);
    item->SetFlags(uint32_t(value));
    nVector v;
    v.LoadFromTag(tag->GetTag("Position"));
    item->GetItemPart()->SetPosition(v);
    v.LoadFromTag(tag->GetTag("Rotation"));
    item->GetItemPart()->SetRotation(v);
    return true;
}

// Installs the test kinds for the life of the object and puts the previous
// handlers back afterwards.
class TestKinds {
public:
    TestKinds() {
        // Kind 0 is left out here and in the destructor, so its handlers stay as they were. Each
        // kind's old handlers are saved before the new ones go in.
        for (uint32_t kind = 1; kind < kItemKindCount; ++kind) {
            m_saved[kind] = GetItemKindHandlers(kind);
            nItemKindHandlers handlers;
            handlers.read = ReadTestItem;
            handlers.write = WriteTestItem;
            handlers.complete_duplicate = [](nMItem* copy) { ++completed_duplicates; };
            switch (kind) {
            case kItemKindObject: handlers.create = [](nScene* s) -> nMItem* { return new TestObject(s); }; break;
            case kItemKindTrigger: handlers.create = [](nScene* s) -> nMItem* { return new TestTrigger(s); }; break;
            case kItemKindLight: handlers.create = [](nScene* s) -> nMItem* { return new TestLight(s); }; break;
            case kItemKindInstance: handlers.create = [](nScene* s) -> nMItem* { return new TestInstance(s); }; break;
            case kItemKindCamera: handlers.create = [](nScene* s) -> nMItem* { return new TestItem(s, kItemKindCamera); }; break;
            case kItemKindEmitter: handlers.create = [](nScene* s) -> nMItem* { return new TestItem(s, kItemKindEmitter); }; break;
            // The lambda captures nothing and so cannot pass on the loop's kind; whatever kind has
            // no case above gets an item that reports terrain.
            default: handlers.create = [](nScene* s) -> nMItem* { return new TestItem(s, kItemKindTerrain); }; break;
            }
            RegisterItemKind(kind, handlers);
        }
        completed_duplicates = 0;
    }
    ~TestKinds() {
        // Objects of this class that overlap in time must be destroyed in reverse order, or older
        // handlers would be overwritten by the ones saved later.
        for (uint32_t kind = 1; kind < kItemKindCount; ++kind) RegisterItemKind(kind, m_saved[kind]);
    }
    // A copy would put the saved handlers back a second time when it dies.
    TestKinds(const TestKinds&) = delete;
    TestKinds& operator=(const TestKinds&) = delete;

    // Static because the capture-free handler has no object to count in. The constructor sets it
    // to zero, so counts do not carry over from one test to the next.
    static inline int completed_duplicates = 0;

private:
    nItemKindHandlers m_saved[kItemKindCount];
};

// Writes down every scene event.
struct RecordingListener : nSceneListener {
    int OnSceneEvent(int event, void* data) override {
        events.push_back(event);
        return 0;
    }
    std::vector<int> events;
};

// The scene the natives act on.
inline nScene*& CurrentScene() {
    // Being inside an inline function, this is one variable for the whole program, and returning a
    // reference lets the fixture set and clear it.
    static nScene* scene = nullptr;
    return scene;
}

// Gives null when the argument is not an item object, which the natives turn into a script error.
// Squirrel puts the environment object at index 1, so a native's first real argument is at index
// 2. The cast holds if the stored pointer was an nMItem pointer, not one to another base of the
// item.
inline nMItem* ItemArgument(HSQUIRRELVM v, SQInteger index) {
    void* pointer = nullptr;
    return GetCObject(v, index, &pointer, kObjectTypeItem) ? static_cast<nMItem*>(pointer)
                                                           : nullptr;
}

// Natives the scripts of the tests use to reach the scene.
inline void RegisterTestNatives(HSQUIRRELVM v) {
    struct Native {
        const char* name;
        SQFUNCTION function;
    };
    static const Native kNatives[] = {
        {"TestName",
         [](HSQUIRRELVM vm) -> SQInteger {
             nMItem* item = ItemArgument(vm, 2);
             if (!item) return SQ_ERROR;
             // A null string would reach the script as null, so an unnamed item gives an empty
             // string instead.
             sq_pushstring(vm, item->GetName().CStr() ? item->GetName().CStr() : "", -1);
             return 1;
         }},
        {"TestPosition",
         [](HSQUIRRELVM vm) -> SQInteger {
             nMItem* item = ItemArgument(vm, 2);
             if (!item) return SQ_ERROR;
             // An argument that is not a number leaves 0, hence x. Values other than 0 and 1 give
             // z.
             SQInteger axis = 0;
             sq_getinteger(vm, 3, &axis);
             const nVector& p = item->GetItemPart()->GetPosition();
             sq_pushfloat(vm, axis == 0 ? p.x : axis == 1 ? p.y : p.z);
             return 1;
         }},
        {"TestMove",
         [](HSQUIRRELVM vm) -> SQInteger {
             nMItem* item = ItemArgument(vm, 2);
             if (!item) return SQ_ERROR;
             // The move is relative: from (1, 2, 3), arguments 0.5, 0, 0 lead to (1.5, 2, 3). An
             // argument that is missing or not a number counts as 0.
             SQFloat x = 0, y = 0, z = 0;
             sq_getfloat(vm, 3, &x);
             sq_getfloat(vm, 4, &y);
             sq_getfloat(vm, 5, &z);
             item->GetItemPart()->SetPosition(item->GetItemPart()->GetPosition().Add({x, y, z}));
             return 0;
         }},
        {"TestDelete",
         [](HSQUIRRELVM vm) -> SQInteger {
             nMItem* item = ItemArgument(vm, 2);
             if (!item) return SQ_ERROR;
             item->GetScene()->DeleteItem(item);
             return 0;
         }},
        {"TestActivate",
         [](HSQUIRRELVM vm) -> SQInteger {
             nMItem* item = ItemArgument(vm, 2);
             if (!item) return SQ_ERROR;
             SQBool on = SQFalse;
             sq_getbool(vm, 3, &on);
             item->Activate(on != SQFalse, false);
             return 0;
         }},
        {"TestFlush",
         [](HSQUIRRELVM) -> SQInteger {
             CurrentScene()->FlushDeletionQueue();
             return 0;
         }},
        {"TestDeleteContent",
         [](HSQUIRRELVM vm) -> SQInteger {
             SQBool keep = SQFalse;
             sq_getbool(vm, 2, &keep);
             CurrentScene()->DeleteContent(keep != SQFalse);
             return 0;
         }},
        {"TestDeleteAll",
         [](HSQUIRRELVM) -> SQInteger {
             nScene* scene = CurrentScene();
             nListIterator<nMItem*> it;
             while (nMItem* item = scene->GetAllItems().GetNext(it)) scene->DeleteItem(item);
             return 0;
         }},
        {"TestSceneName",
         [](HSQUIRRELVM vm) -> SQInteger {
             void* pointer = nullptr;
             if (!GetCObject(vm, 2, &pointer, kObjectTypeScene)) return SQ_ERROR;
             // The script gets a bool, not a name: whether the object it passed stands for the
             // current scene.
             sq_pushbool(vm, pointer == CurrentScene() ? SQTrue : SQFalse);
             return 1;
         }},
    };
    for (const Native& native : kNatives) {
        // sq_newslot wants the table below the key and the value, at -3, and pops those two. The
        // final pop removes the root table, so the stack ends each turn as it began.
        sq_pushroottable(v);
        sq_pushstring(v, native.name, -1);
        sq_newclosure(v, native.function, 0);
        sq_setnativeclosurename(v, -1, native.name);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }
}

inline uint64_t ReadTestClock(void* context) { return *static_cast<uint64_t*>(context); }

// Members are built in order of declaration and destroyed in reverse. The test kinds are therefore
// in place before a scene can create items and are put back after it is gone, and the engine
// outlives the machine that points to it.
class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failure here ends SetUp early and skips the test body, but TearDown still runs, with
        // scene still empty.
        ASSERT_TRUE(vm.Open());
        RegisterVectorClass(vm.GetInterpreter());
        RegisterTestNatives(vm.GetInterpreter());
        // The source has to be in place before ResetClock, so that the engine starts from the
        // test's clock and not from its usual one.
        engine.SetClockSource(ReadTestClock, &clock);
        engine.ResetClock();
        scene = std::make_unique<nScene>(&engine, &vm);
        CurrentScene() = scene.get();
        scene->SetScriptGlobals(nullptr);
    }
    void TearDown() override {
        // The scene goes first because it was built on the machine, which is closed after it. The
        // clock source is cleared last, since it points into this fixture.
        scene.reset();
        CurrentScene() = nullptr;
        vm.Close();
        engine.SetClockSource(nullptr, nullptr);
    }

    // A script file named after the running test, in the test's own
    // folder; its full path.
    std::string WriteScript(const std::string& text, const char* suffix = "") {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Tests with parameters have slashes in their names, which would read as folders: suite
        // All/SceneTest and test Moves/0 give scene_All_SceneTest_Moves_0.nut. A test that writes
        // several scripts needs a different suffix for each, or they share one name.
        std::string name =
            std::string("scene_") + info->test_suite_name() + "_" + info->name() + suffix + ".nut";
        for (char& c : name)
            if (c == '/') c = '_';
        return files.Put(name, text);
    }
    // A unit of a class of a script written for the test.
    nScriptUnit* AddUnit(nScriptedObject* owner, const std::string& path, const char* class_name) {
        nScriptUnit* unit = owner->NewScriptUnit();
        unit->SetScriptPath(path.c_str());
        unit->SetClassName(class_name);
        return unit;
    }
    template <class T = TestItem> T* Add(uint32_t kind, const char* name) {
        // The cast is unchecked, so T must be the class the kind's create handler makes, such as
        // TestLight for kItemKindLight; the default TestItem fits them all.
        return static_cast<T*>(scene->CreateItem(kind, name));
    }
    // One frame of delta clock units, then the scene update.
    void Frame(int32_t delta = 166, int32_t flags = kSceneUpdateAll) {
        // The clock moves before the engine reads it, and the scene updates last, so it sees the
        // new time. Two default frames take the clock from 1000000 to 1000332.
        clock += uint64_t(delta);
        engine.UpdateClock();
        scene->Update(flags);
    }
    // The script lines ("[S] ...") logged so far, without prefix and newline.
    std::vector<std::string> ScriptLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines())
            if (line.rfind("[S] ", 0) == 0) lines.push_back(line.substr(4, line.size() - 5));
        return lines;
    }
    // Counts lines equal to the text as a whole; a line that merely contains it does not count.
    int CountScriptLines(const std::string& text) const {
        const std::vector<std::string> lines = ScriptLines();
        return int(std::count(lines.begin(), lines.end(), text));
    }

    // Before the machine, so that it outlives it.
    fstest::TempDir files;
    nLogCapture log;
    TestKinds kinds;
    uint64_t clock = 1000000;
    nVantor engine;
    nSquirrelVM vm{&engine};
    std::unique_ptr<nScene> scene;
};

} // namespace scenefix
