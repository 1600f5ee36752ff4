// Engine objects in scripts: records, their list, ownership, type checks, and
// the binding layer they are built on.
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/nml.h"
#include "physics/physicitem.h"
#include "physics/physicworld.h"
#include "picture/picture.h"
#include "script/binding.h"
#include "script/cobject.h"
#include "script_test_support.h"

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using ScriptCObject = ScriptTest;

namespace {

void* g_seen = nullptr;

// How a native of the script API reads an engine object of a given type.
template <int32_t kType> SQInteger Probe(HSQUIRRELVM v) {
    nScriptStack stack(v);
    void* pointer = reinterpret_cast<void*>(1);
    int32_t type = 0;
    if (!GetCObjectType(v, 2, &type)) return stack.ThrowError("Invalid instance type");
    if (!GetCObject(v, 2, &pointer, kType)) return SQ_ERROR;
    g_seen = pointer;
    return stack.ReturnInt(type);
}

// Hands the script a CObject for a pointer the test chose.
struct Handout {
    void* pointer = nullptr;
    int32_t type = 0;
    bool owned = false;
};
Handout g_handout;
SQInteger GiveObject(HSQUIRRELVM v) {
    if (!PushCObject(v, g_handout.pointer, g_handout.type, g_handout.owned)) return SQ_ERROR;
    return 1;
}

class TrackedPicture : public nPicture {
public:
    explicit TrackedPicture(bool* deleted) : m_deleted(deleted) {}
    ~TrackedPicture() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

} // namespace

TEST(ObjectTypes, NamesAndConstants) {
    EXPECT_STREQ(GetObjectTypeName(kObjectTypeDeleted), "Deleted native");
    EXPECT_STREQ(GetObjectTypeName(kObjectTypeEmitter), "Emitter");
    EXPECT_EQ(GetObjectTypeConstant(kObjectTypeEmitter), nullptr);
    EXPECT_STREQ(GetObjectTypeConstant(kObjectTypeColShape), "objectTypeColShape");
    nLogCapture log;
    for (int32_t bad : {47, -1}) {
        log.Clear();
        EXPECT_STREQ(GetObjectTypeName(bad), "Unknown");
        EXPECT_TRUE(
            log.Has("[!] No matching description string for type " + std::to_string(bad) + ".\n"));
    }
}

TEST_F(ScriptCObject, InvalidationRetagsEveryRecordOfThePointer) {
    HSQUIRRELVM v = vm.GetInterpreter();
    RegisterRootNative(v, "give", GiveObject);
    RegisterRootNative(v, "probeScene", Probe<kObjectTypeScene>);
    RegisterRootNative(v, "probeAny", Probe<kObjectTypeUndefined>);
    int scene = 0;
    g_handout = {&scene, kObjectTypeScene, false};
    const uint32_t live = nCObject::GetLiveCount();
    ASSERT_TRUE(Run("a <- give(); b <- give(); t <- probeScene(a);"));
    EXPECT_EQ(RootInt("t"), kObjectTypeScene);
    EXPECT_EQ(g_seen, &scene);
    EXPECT_EQ(nCObject::GetLiveCount(), live + 2);

    const SQInteger top = Top();
    EXPECT_EQ(vm.InvalidateCObjects(&scene), 2);
    EXPECT_EQ(vm.InvalidateCObjects(&scene), 0);
    // Type checks now fail with both names; the machine stays usable.
    ASSERT_TRUE(Run("try { probeScene(a); } catch (e) { err <- e; }\n"
                    "any <- probeAny(b);\n"
                    "try { probeScene(5); } catch (e) { err2 <- e; }\n",
                    "2"));
    nScriptArgument err;
    ASSERT_TRUE(vm.GetVariable("err", err, nullptr));
    EXPECT_STREQ(err.GetValue().GetStringValue().CStr(), "Expected 'Scene' got 'Deleted native'");
    ASSERT_TRUE(vm.GetVariable("err2", err, nullptr));
    EXPECT_STREQ(err.GetValue().GetStringValue().CStr(), "Invalid instance type");
    // Any type accepts a deleted record, with a null pointer.
    EXPECT_EQ(RootInt("any"), kObjectTypeDeleted);
    EXPECT_EQ(g_seen, nullptr);
    EXPECT_FALSE(vm.IsKilled());
    EXPECT_EQ(Top(), top);

    // Records die with their instances.
    ASSERT_TRUE(Run("a = null; b = null;", "3"));
    EXPECT_EQ(nCObject::GetLiveCount(), live);
}

TEST_F(ScriptCObject, EnginePointerArgumentsAreNotOwned) {
    bool deleted = false;
    auto* picture = new TrackedPicture(&deleted);
    ASSERT_TRUE(Run("function keep(o) { held <- o; return typeof o; }"));
    ASSERT_TRUE(vm.PrepareCall("keep", nullptr, nullptr));
    vm.PushCallArgument(nScriptArgument(kObjectTypePicture, static_cast<void*>(picture)));
    nScriptArgument result;
    ASSERT_TRUE(vm.ExecuteCall(&result));
    EXPECT_STREQ(result.GetValue().GetStringValue().CStr(), "instance");
    ASSERT_TRUE(Run("held = null;", "2"));
    EXPECT_FALSE(deleted);
    delete picture;
}

TEST_F(ScriptCObject, OwnershipByType) {
    HSQUIRRELVM v = vm.GetInterpreter();
    RegisterRootNative(v, "give", GiveObject);

    // An owned picture goes with the script's last reference...
    bool deleted = false;
    g_handout = {new TrackedPicture(&deleted), kObjectTypePicture, true};
    ASSERT_TRUE(Run("p <- give(); p = null;"));
    EXPECT_TRUE(deleted);

    // ...but not while another owner still holds it.
    deleted = false;
    auto* shared = new TrackedPicture(&deleted);
    shared->AddRef();
    g_handout = {shared, kObjectTypePicture, true};
    ASSERT_TRUE(Run("p <- give(); p = null;", "2"));
    EXPECT_FALSE(deleted);
    shared->Release();
    EXPECT_TRUE(deleted);

    // Owned metafiles are deleted (the leak checker watches this one).
    g_handout = {new nMetaFile(), kObjectTypeMetafile, true};
    ASSERT_TRUE(Run("m <- give(); m = null;", "3"));

    // Other types are only warned about.
    int item = 0;
    g_handout = {&item, kObjectTypeItem, true};
    log.Clear();
    ASSERT_TRUE(Run("i <- give(); i = null;", "4"));
    EXPECT_TRUE(log.Has("[!] Type Item lifetime should not be managed by the VM.\n"));
}

TEST_F(ScriptCObject, TexturesStayAliveWhileScriptsHoldThem) {
    nVantor engine;
    nTexture* texture = new nTexture(&engine);
    nWeakBlock* weak = texture->AcquireWeakBlock();
    ++weak->weak_count;
    texture->AddRef(); // the engine's own reference
    RegisterRootNative(vm.GetInterpreter(), "give", GiveObject);
    g_handout = {texture, kObjectTypeTexture, false};
    ASSERT_TRUE(Run("tex <- give();"));
    texture->Release();
    EXPECT_TRUE(weak->alive);
    // Retagging does not lose the record's reference.
    EXPECT_EQ(vm.InvalidateCObjects(texture), 1);
    EXPECT_TRUE(weak->alive);
    ASSERT_TRUE(Run("tex = null;", "2"));
    EXPECT_FALSE(weak->alive);
    ReleaseWeakBlock(weak);
}

namespace {
nSquirrelVM* g_closing = nullptr;
bool g_ready_in_hook = true;
int32_t g_invalidated_in_hook = -1;
int g_scene_deletes = 0;
nScriptObject* g_scene_table = nullptr;
void DeleteScene(void* scene) {
    ++g_scene_deletes;
    g_ready_in_hook = g_closing->IsReady();
    g_invalidated_in_hook = g_closing->InvalidateCObjects(scene);
    // A scene drops its script handles as it goes.
    delete g_scene_table;
    g_scene_table = nullptr;
    delete static_cast<int*>(scene);
}
} // namespace

TEST_F(ScriptCObject, ReleaseHooksAtCloseSeeAClosedMachine) {
    SetCObjectDeleter(kObjectTypeScene, DeleteScene);
    RegisterRootNative(vm.GetInterpreter(), "give", GiveObject);
    g_closing = &vm;
    g_scene_deletes = 0;
    g_handout = {new int(5), kObjectTypeScene, true};
    ASSERT_TRUE(Run("kept <- give(); table <- {};"));
    g_scene_table = vm.FindObject("table", nullptr);
    vm.Close();
    SetCObjectDeleter(kObjectTypeScene, nullptr);
    EXPECT_EQ(g_scene_deletes, 1);
    EXPECT_FALSE(g_ready_in_hook);
    EXPECT_EQ(g_invalidated_in_hook, 0);
}

TEST_F(ScriptCObject, ScriptMadeObjectsAndFailedPushes) {
    const uint32_t live = nCObject::GetLiveCount();
    RegisterRootNative(vm.GetInterpreter(), "probeAny", Probe<kObjectTypeUndefined>);
    ASSERT_TRUE(Run("c <- CObject(); c.constructor(); t <- probeAny(c);"));
    EXPECT_EQ(RootInt("t"), kObjectTypeUndefined);
    EXPECT_EQ(nCObject::GetLiveCount(), live + 1);

    // Without the class there is no instance: the record goes at once,
    // taking an owned object with it, and nothing is pushed.
    HSQUIRRELVM bare = sq_open(1024);
    log.Clear();
    EXPECT_FALSE(PushCObject(bare, new nMetaFile(), kObjectTypeMetafile, true));
    EXPECT_EQ(sq_gettop(bare), 0);
    EXPECT_TRUE(log.Has("[!] Could not allocate C Object.\n"));
    EXPECT_EQ(nCObject::GetLiveCount(), live + 1);
    sq_close(bare);
}

// ---------------------------------------------------------------------------
// Binding layer

namespace {

SQInteger ReadArgs(HSQUIRRELVM v) {
    nScriptStack stack(v);
    std::string out = std::to_string(stack.GetTop());
    out += "|" + std::to_string(stack.GetInt(0)) + "," + std::to_string(stack.GetType(0));
    out += "|" + std::to_string(stack.GetInt(stack.GetTop() + 1)) + "," +
           std::to_string(stack.GetType(stack.GetTop() + 1));
    out += "|" + std::to_string(stack.GetInt(2)) + "," + std::to_string(stack.GetFloat(2));
    out += "|" + std::to_string(stack.GetBool(2)) + "," + std::to_string(stack.GetBool(3));
    out += "|" + std::string(stack.GetString(4) ? stack.GetString(4) : "null");
    out += "|" + std::string(stack.GetString(2) ? "text" : "null");
    return stack.ReturnString(out.c_str());
}

SQInteger Named(HSQUIRRELVM v) { return nScriptStack(v).ReturnString("named"); }

const nScriptMemberDecl kNoMembers[] = {{nullptr, nullptr, 0, nullptr}};
const nScriptMemberDecl kMembers[] = {{"named", Named, 2, ".s"}, {nullptr, nullptr, 0, nullptr}};
const nScriptClassDecl kEmpty = {"Empty", nullptr, kNoMembers};
const nScriptClassDecl kDerived = {"Derived", "Empty", kMembers};
const nScriptClassDecl kOrphan = {"Orphan", "NoSuchBase", kMembers};
const nScriptClassDecl kMissing = {"NoSuchClass", nullptr, kNoMembers};

int g_hook_runs = 0;
SQInteger CountHook(SQUserPointer, SQInteger) {
    ++g_hook_runs;
    return 0;
}

} // namespace

TEST_F(ScriptCObject, NativeClassesFromDeclarations) {
    HSQUIRRELVM v = vm.GetInterpreter();
    const SQInteger top = Top();
    EXPECT_FALSE(RegisterNativeClass(v, &kOrphan));
    EXPECT_EQ(Top(), top);
    EXPECT_TRUE(RegisterNativeClass(v, &kEmpty));
    EXPECT_TRUE(RegisterNativeClass(v, &kDerived));
    EXPECT_EQ(Top(), top);
    EXPECT_FALSE(CreateNativeInstance(v, &kMissing, nullptr, nullptr));
    EXPECT_EQ(Top(), top);

    ASSERT_TRUE(Run("e <- Empty(); d <- Derived(); r <- d.named(\"x\");\n"
                    "try { d.named(5); } catch (e) { bad <- true; }\n"
                    "isbase <- d instanceof Empty;\n"));
    nScriptArgument r;
    ASSERT_TRUE(vm.GetVariable("r", r, nullptr));
    EXPECT_STREQ(r.GetValue().GetStringValue().CStr(), "named");
    ASSERT_TRUE(vm.GetVariable("bad", r, nullptr));
    ASSERT_TRUE(vm.GetVariable("isbase", r, nullptr));
    bool isbase = false;
    r.GetValue().GetBool(&isbase);
    EXPECT_TRUE(isbase);

    // A native instance of another class is not a CObject.
    int marker = 0;
    ASSERT_TRUE(CreateNativeInstance(v, &kEmpty, &marker, nullptr));
    int32_t type = 0;
    EXPECT_FALSE(GetCObjectType(v, -1, &type));
    void* pointer = nullptr;
    EXPECT_FALSE(GetCObject(v, -1, &pointer, 0));
    sq_pop(v, 1);
    EXPECT_EQ(Top(), top);
}

TEST_F(ScriptCObject, ArgumentReaderDefaultsAndConversions) {
    RegisterRootNative(vm.GetInterpreter(), "readArgs", ReadArgs);
    ASSERT_TRUE(Run("r <- readArgs(7.9, 1, \"s\"); f <- readArgs(true, false, 3);"));
    nScriptArgument r;
    ASSERT_TRUE(vm.GetVariable("r", r, nullptr));
    // Outside the frame: defaults; floats truncate; an integer is no bool
    // (a bool read as integer is the interpreter's 0 or 1).
    EXPECT_STREQ(r.GetValue().GetStringValue().CStr(), "4|0,-1|0,-1|7,7.900000|0,0|s|null");
    ASSERT_TRUE(vm.GetVariable("f", r, nullptr));
    EXPECT_STREQ(r.GetValue().GetStringValue().CStr(), "4|0,-1|0,-1|1,0.000000|1,0|null|null");
}

TEST_F(ScriptCObject, HeldValuesShareTheirValue) {
    HSQUIRRELVM v = vm.GetInterpreter();
    RegisterNativeClass(v, &kEmpty);
    g_hook_runs = 0;
    ASSERT_TRUE(CreateNativeInstance(v, &kEmpty, &g_hook_runs, CountHook));
    auto* first = new SquirrelObject(v);
    auto* second = new SquirrelObject(v);
    first->SetFromStack(-1);
    second->SetFromStack(-1);
    second->SetFromStack(-1); // to itself: stays alive
    sq_pop(v, 1);
    delete first;
    EXPECT_EQ(g_hook_runs, 0);
    delete second;
    EXPECT_EQ(g_hook_runs, 1);
}

// Records are made and dropped on loader threads too; the list stays whole.
TEST(CObjectRegistry, ConcurrentRecordsAndSweeps) {
    const uint32_t live = nCObject::GetLiveCount();
    int target = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &target] {
            for (int i = 0; i < 2000; ++i) {
                nCObject record(kObjectTypeItem, (i + t) % 3 == 0 ? &target : nullptr, false);
                if (i % 50 == 0) nCObject::InvalidatePointer(&target);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(nCObject::GetLiveCount(), live);
}

// Many objects with several records each, through the index's growth and
// shrinking: invalidating one object (in any order, records dropped in
// between) retags its records and no other, and the matching sweep takes
// exactly the records of its type that it accepts.
TEST(CObjectRegistry, EachObjectsRecordsAndNoOthers) {
    const uint32_t live = nCObject::GetLiveCount();
    constexpr int kObjects = 5000;
    std::vector<int> objects(kObjects);
    std::vector<std::unique_ptr<nCObject>> records;
    for (int copy = 0; copy < 3; ++copy)
        for (int i = 0; i < kObjects; ++i)
            records.push_back(std::make_unique<nCObject>(
                i % 2 ? kObjectTypeItem : kObjectTypeGroup, &objects[size_t(i)], false));
    records.push_back(std::make_unique<nCObject>(kObjectTypeItem, nullptr, false));
    EXPECT_EQ(nCObject::GetLiveCount(), live + 3 * kObjects + 1);
    // The middle copy of every object whose number ends in 7 goes first.
    for (int i = 7; i < kObjects; i += 10) records[size_t(kObjects + i)].reset();
    EXPECT_EQ(nCObject::InvalidatePointer(nullptr), 0);
    int invalidated = 0;
    for (int i = kObjects - 1; i >= 0; i -= 3) {
        const int expected = i % 10 == 7 ? 2 : 3;
        EXPECT_EQ(nCObject::InvalidatePointer(&objects[size_t(i)]), expected) << i;
        EXPECT_EQ(nCObject::InvalidatePointer(&objects[size_t(i)]), 0) << i;
        ++invalidated;
    }
    int deleted = 0;
    for (size_t r = 0; r < records.size(); ++r) {
        if (!records[r]) continue;
        const int i = int(r % kObjects);
        const bool gone = r < size_t(3 * kObjects) && (kObjects - 1 - i) % 3 == 0;
        EXPECT_EQ(records[r]->GetType() == kObjectTypeDeleted, gone) << r;
        if (!gone && r < size_t(3 * kObjects)) {
            EXPECT_EQ(records[r]->GetPointer(), &objects[size_t(i)]) << r;
        }
        deleted += gone;
    }
    EXPECT_GT(deleted, 2 * invalidated);
    // The groups of even numbers below 100 that are still live.
    std::pair<int*, int*> range{objects.data(), objects.data() + 100};
    const int swept = nCObject::InvalidateMatching(
        kObjectTypeGroup,
        [](const void* pointer, void* context) {
            const auto* bounds = static_cast<std::pair<int*, int*>*>(context);
            return pointer >= bounds->first && pointer < bounds->second;
        },
        &range);
    int expected_swept = 0;
    for (int i = 0; i < 100; i += 2)
        if ((kObjects - 1 - i) % 3 != 0) expected_swept += i % 10 == 7 ? 2 : 3;
    EXPECT_EQ(swept, expected_swept);
    for (int i = 0; i < 100; ++i)
        for (int copy = 0; copy < 3; ++copy)
            if (const auto& record = records[size_t(copy * kObjects + i)]) {
                EXPECT_EQ(record->GetType() == kObjectTypeDeleted,
                          i % 2 == 0 || (kObjects - 1 - i) % 3 == 0)
                    << i;
            }
    records.clear();
    EXPECT_EQ(nCObject::GetLiveCount(), live);
    // The index is usable again after shrinking back.
    nCObject again(kObjectTypeItem, &objects[0], false);
    EXPECT_EQ(nCObject::InvalidatePointer(&objects[0]), 1);
}

// A host call handing a native the wrong kind of engine object: the binding
// error is the exception logged, and the stack is as it was.
TEST_F(ScriptCObject, WrongKindFromTheHostIsABindingError) {
    RegisterRootNative(vm.GetInterpreter(), "probeScene", Probe<kObjectTypeScene>);
    int picture = 0;
    const SQInteger top = Top();
    ASSERT_TRUE(vm.PrepareCall("probeScene", nullptr, nullptr));
    vm.PushCallArgument(nScriptArgument(kObjectTypePicture, static_cast<void*>(&picture)));
    EXPECT_FALSE(vm.ExecuteCall(nullptr));
    EXPECT_EQ(Top(), top);
    EXPECT_TRUE(log.Has("[|] Exception: Expected 'Scene' got 'Picture'\n"));
    EXPECT_STREQ(vm.GetKillMessage().CStr(), "Expected 'Scene' got 'Picture'");
}

namespace {

// The physic item the test hands out for its one managed item.
const void* g_physics_item = nullptr;
const nPhysicItem* g_physics = nullptr;
const nPhysicItem* ItemPhysics(void* item) { return item == g_physics_item ? g_physics : nullptr; }

SQInteger AlwaysValid(HSQUIRRELVM v) {
    sq_pushbool(v, SQTrue);
    return 1;
}

std::string RootString(nSquirrelVM& vm, const char* name) {
    nScriptArgument value;
    if (!vm.GetVariable(name, value, nullptr)) return "<unset>";
    const char* text = value.GetValue().GetStringValue().CStr();
    return text ? text : "";
}

} // namespace

// One declaration of the class lists all its members, in registration order,
// with their checks; the script host defines three of them.
TEST(CObjectClass, OneTableDeclaresEveryMember) {
    const nScriptClassDecl* decl = GetCObjectClassDecl();
    ASSERT_STREQ(decl->class_name, "CObject");
    EXPECT_EQ(decl->base_class_name, nullptr);
    std::vector<std::string> names;
    std::vector<std::string> defined;
    for (const nScriptMemberDecl* m = decl->members; m->name; ++m) {
        names.push_back(m->name);
        if (m->function) defined.push_back(m->name);
    }
    ASSERT_EQ(names.size(), 66u);
    EXPECT_EQ(names.front(), "_SCypeof");
    EXPECT_EQ(names[40], "collisionShapeCount");
    EXPECT_EQ(names.back(), "setGlobalFade");
    EXPECT_EQ(defined, (std::vector<std::string>{"_SCypeof", "constructor", "collisionShapeCount"}));
    const nScriptMemberDecl& find_item = decl->members[25];
    EXPECT_STREQ(find_item.name, "findItem");
    EXPECT_EQ(find_item.param_check, 2);
    EXPECT_STREQ(find_item.type_mask, ".s|i");
    EXPECT_FALSE(SetCObjectMember("noSuchMember", AlwaysValid));
}

// The script API extends the same class: a member given its function is
// there for machines opened afterwards, with the declared check.
TEST_F(ScriptCObject, MembersSuppliedLaterJoinTheSameClass) {
    ASSERT_TRUE(Run("o <- CObject(); r <- \"\"; try { o.isValid(); } catch (e) { r = e; }"));
    EXPECT_NE(RootString(vm, "r").find("isValid"), std::string::npos) << RootString(vm, "r");

    ASSERT_TRUE(SetCObjectMember("isValid", AlwaysValid));
    ASSERT_TRUE(vm.Open());
    ASSERT_TRUE(Run("o <- CObject(); r <- o.isValid(); bad <- \"\";"
                    "try { o.isValid(1); } catch (e) { bad = e; }",
                    "_2"));
    EXPECT_TRUE(SetCObjectMember("isValid", nullptr));
    nScriptArgument r;
    ASSERT_TRUE(vm.GetVariable("r", r, nullptr));
    bool valid = false;
    EXPECT_TRUE(r.GetValue().GetBool(&valid));
    EXPECT_TRUE(valid);
    EXPECT_NE(RootString(vm, "bad"), "") << "the declared parameter check applies";
}

TEST_F(ScriptCObject, CollisionShapeCountOfItems) {
    HSQUIRRELVM v = vm.GetInterpreter();
    RegisterRootNative(v, "give", GiveObject);
    nVantor engine;
    std::unique_ptr<nPhysicWorld> world(NewBulletPhysicWorld(&engine));
    ASSERT_TRUE(world->Setup());
    std::unique_ptr<nPhysicItem> physics(world->NewItem());
    physics->AddShape();
    physics->AddShape();
    int item = 0;
    int bare_item = 0;
    g_physics_item = &item;
    g_physics = physics.get();
    SetCObjectItemPhysics(ItemPhysics);

    struct Case {
        void* pointer;
        int32_t type;
        const char* result;
    };
    const Case cases[] = {
        {&item, kObjectTypeItem, "2"},
        {&item, kObjectTypeCamera, "2"},
        {&item, kObjectTypeObject, "2"},
        {&item, kObjectTypeLight, "2"},
        {&item, kObjectTypeTrigger, "2"},
        {&bare_item, kObjectTypeObject, "0"}, // no physic item
        {&item, kObjectTypeInstance, "Object is not an item"},
        {&item, kObjectTypeScene, "Object is not an item"},
        {nullptr, kObjectTypeItem, "Item is null"},
    };
    for (const Case& c : cases) {
        g_handout = {c.pointer, c.type, false};
        ASSERT_TRUE(Run("r <- \"\"; try { r = \"\" + give().collisionShapeCount(); }"
                        " catch (e) { r = e; }"));
        EXPECT_EQ(RootString(vm, "r"), c.result) << c.type;
    }
    // A record made by the script itself wraps nothing; a value that is no
    // CObject instance has no record at all.
    ASSERT_TRUE(Run("a <- \"\"; b <- \"\";"
                    "try { CObject().collisionShapeCount(); } catch (e) { a = e; }"
                    "try { CObject.collisionShapeCount.call({}); } catch (e) { b = e; }"));
    EXPECT_EQ(RootString(vm, "a"), "Item is null");
    EXPECT_EQ(RootString(vm, "b"), "Invalid instance type");

    // Without the scene's lookup no item has shapes.
    SetCObjectItemPhysics(nullptr);
    g_handout = {&item, kObjectTypeItem, false};
    ASSERT_TRUE(Run("n <- give().collisionShapeCount();"));
    EXPECT_EQ(RootInt("n"), 0);
    vm.Close();
    physics.reset();
    world->Teardown();
}
