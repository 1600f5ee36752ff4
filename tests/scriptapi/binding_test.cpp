// The registration frame and the conventions every native follows: type
// masks, constants, typed null objects, engine-object, vector, matrix and
// rectangle arguments, script-declared result classes and binding errors.
#include "scriptapi/arguments.h"
#include "scriptapi/mathclasses.h"
#include "scriptapi_test_support.h"

#include "script/cobject.h"

#include <string>
#include <vector>

namespace {

SQInteger TestMod(HSQUIRRELVM vm) {
    SQInteger a = 0, b = 1;
    sq_getinteger(vm, -2, &a);
    sq_getinteger(vm, -1, &b);
    sq_pushinteger(vm, b ? a % b : 0);
    return 1;
}

// The item at -1: its address's low bits, or the binding error.
SQInteger TestItemTag(HSQUIRRELVM vm) {
    int* item = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypeItem, &item)) return error;
    sq_pushinteger(vm, *item);
    return 1;
}

SQInteger TestAnyOrNull(HSQUIRRELVM vm) {
    void* object = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -1, 0, &object, true)) return error;
    sq_pushbool(vm, object ? SQTrue : SQFalse);
    return 1;
}

SQInteger TestVectorLength(HSQUIRRELVM vm) {
    nVector v;
    if (SQInteger error = GetVectorArgument(vm, -1, &v)) return error;
    sq_pushfloat(vm, v.Len());
    return 1;
}

// The rectangle at -1 moved by (1, 2), as a new Rect.
SQInteger TestMoveRect(HSQUIRRELVM vm) {
    nRect rect;
    if (SQInteger error = GetRectArgument(vm, -1, &rect)) return error;
    PushRect(vm, {rect.sx + 1, rect.sy + 2, rect.ex + 1, rect.ey + 2});
    return 1;
}

// A box, ignoring its one argument: after a failed push the result must be
// null, not the argument.
SQInteger TestBox(HSQUIRRELVM vm) {
    PushMinMax(vm, nMinMax({1, 2, 3}, {4, 5, 6}));
    return 1;
}

SQInteger TestScriptVector(HSQUIRRELVM vm) {
    PushScriptVector(vm, {1, 2, 3, 4});
    return 1;
}

SQInteger TestNativeVector(HSQUIRRELVM vm) {
    PushVector(vm, {7, 8, 9, 1});
    return 1;
}

class Binding : public ScriptApiTest {
protected:
    void SetUp() override {
        ScriptApiTest::SetUp();
        HSQUIRRELVM v = vm.GetInterpreter();
        RegisterScriptFunction(v, TestMod, "TestMod", ".ii");
        RegisterScriptFunction(v, TestItemTag, "TestItemTag", ".x");
        RegisterScriptFunction(v, TestAnyOrNull, "TestAnyOrNull", ".x");
        RegisterScriptFunction(v, TestVectorLength, "TestVectorLength", ".x");
        RegisterScriptFunction(v, TestMoveRect, "TestMoveRect", ".x");
        RegisterScriptFunction(v, TestBox, "TestBox", ".n");
        RegisterScriptFunction(v, TestScriptVector, "TestScriptVector", ".");
        RegisterScriptFunction(v, TestNativeVector, "TestNativeVector", ".");
        RegisterTypedNullObject(v, "NullItem", kObjectTypeItem);
        // Engine objects of two types, as the engine hands them out.
        vm.SetVariable("item", nScriptArgument(kObjectTypeItem, &m_item), nullptr);
        vm.SetVariable("scene", nScriptArgument(kObjectTypeScene, &m_scene), nullptr);
    }

    // Runs a statement that must raise; the exception line is returned.
    std::string Raise(const std::string& statement) {
        log.Clear();
        EXPECT_FALSE(Run("local r = " + statement + "\n")) << statement;
        EXPECT_TRUE(vm.IsKilled()) << statement;
        for (const std::string& line : log.Lines())
            if (line.rfind("[|] Exception: ", 0) == 0) return line.substr(15, line.size() - 16);
        return "<none>";
    }

    int m_item = 41;
    int m_scene = 9;
};

TEST_F(Binding, TypeMasksFixTheArgumentsBeforeTheNativeRuns) {
    EXPECT_EQ(Eval("TestMod(-7, 3)"), "-1");
    // The closure carries the registered name.
    EXPECT_EQ(Eval("TestMod.getinfos().name"), "TestMod");
    EXPECT_EQ(Raise("TestMod(7)"), "wrong number of parameters");
    SetUp();
    EXPECT_EQ(Raise("TestMod(7, 3, 1)"), "wrong number of parameters");
    SetUp();
    EXPECT_NE(Raise("TestMod(7, \"3\")").find("parameter 2 has an invalid type 'string'"),
              std::string::npos);
}

TEST_F(Binding, ConstantsOfTheFrame) {
    const struct {
        const char* name;
        int value;
    } cases[] = {
        {"SystemClockFrequency", 10000},
        {"EngineTypeUndefined", 0},
        {"EngineTypeDeletednative", 1},
        {"EngineTypeCThread", 2},
        {"EngineTypeResourceSet", 4},
        {"EngineTypeWindowSystem", 12},
        {"EngineTypeSceneGroup", 23},
        {"EngineTypeEditorPlugin", 43},
        {"EngineTypeAnimationSource", 46},
        // The script host's own names stay beside them.
        {"objectTypeScene", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(RootInt(c.name), c.value) << c.name;
    EXPECT_EQ(RootInt("EngineTypeUnknown"), -999);
}

TEST_F(Binding, EngineObjectArguments) {
    EXPECT_EQ(Eval("TestItemTag(item)"), "41");
    EXPECT_EQ(Raise("TestItemTag(NullItem)"), "CObject is null");
    SetUp();
    EXPECT_EQ(Raise("TestItemTag(scene)"), "Expected 'Item' got 'Scene'");
    SetUp();
    // The engine deleted the item: its handles are retagged, never dangling.
    ASSERT_TRUE(Run("kept <- item\n"));
    vm.InvalidateCObjects(&m_item);
    EXPECT_EQ(Raise("TestItemTag(kept)"), "Expected 'Item' got 'Deleted native'");
    SetUp();
    // Not a CObject at all: the machine's own error stands.
    EXPECT_EQ(Raise("TestItemTag(Vector())"), "invalid type tag");
    SetUp();
    EXPECT_EQ(Eval("TestAnyOrNull(NullItem)"), "false");
    EXPECT_EQ(Eval("TestAnyOrNull(scene)"), "true");
}

TEST_F(Binding, VectorAndRectangleArguments) {
    EXPECT_EQ(Eval("TestVectorLength(Vector(3, 4, 0))"), "5");
    EXPECT_EQ(Raise("TestVectorLength(Matrix4())"), "Invalid instance type");
    SetUp();
    ASSERT_TRUE(Run("class Rect { sx = 0; sy = 0; ex = 0; ey = 0; }\n"));
    EXPECT_EQ(Eval("function() { local r = Rect(); r.sx = 1.9; r.sy = -1.9; r.ex = 10; r.ey = 20; "
                   "local m = TestMoveRect(r); return m.sx + \",\" + m.sy + \",\" + m.ex + \",\" + "
                   "m.ey }()"),
              "2,1,11,22");
    // A rectangle made without the constructor holds floats.
    EXPECT_EQ(Eval("typeof TestMoveRect(Rect()).ex"), "float");
    EXPECT_NE(Raise("TestMoveRect(Vector())").find("does not exist"), std::string::npos);
}

TEST_F(Binding, ScriptDeclaredResultClasses) {
    ASSERT_TRUE(Run("class MinMax { min = null; max = null; "
                    "constructor() { min = Vector(); max = Vector(); } }\n"));
    EXPECT_EQ(Eval("function() { local b = TestBox(0); return V(b.min) + \" \" + V(b.max) }()"),
              "1,2,3,1 4,5,6,1");
    // The root table's Vector, by name: the native class here.
    EXPECT_EQ(Eval("V(TestScriptVector())"), "1,2,3,4");
    EXPECT_EQ(Eval("TestNativeVector()._SCypeof()"), "Vector");
    // A script's own Vector class gets its members set through its own set
    // behaviour.
    ASSERT_TRUE(Run("class Vector { x = 0; y = 0; z = 0; w = 0; }\n"));
    EXPECT_EQ(Eval("function() { local v = TestScriptVector(); return (v instanceof Vector) + \" \" "
                   "+ v.x + v.y + v.z + v.w }()"),
              "true 1234");
}

TEST_F(Binding, MissingOrFailingClassesAreBindingErrorsAndTheResultIsNull) {
    EXPECT_EQ(Eval("TestBox(5) == null"), "true");
    EXPECT_FALSE(vm.IsKilled());
    EXPECT_TRUE(log.Has("[|] Call stack (Binding error: Class 'MinMax' is not declared.):\n"))
        << log.Text();
    EXPECT_TRUE(log.Has("[|] Call stack (Binding error: Failed to create MinMax instance.):\n"));
    log.Clear();
    ASSERT_TRUE(Run("class MinMax { constructor() { throw \"refused\" } }\n"));
    EXPECT_EQ(Eval("TestBox(5) == null"), "true") << log.Text();
    EXPECT_TRUE(log.Has("[|] Call stack (Binding error: Failed to instantiate class 'MinMax'.):\n"))
        << log.Text();
    EXPECT_FALSE(vm.IsKilled());
    // A Rect that does not declare its members cannot be filled.
    log.Clear();
    ASSERT_TRUE(Run("class Rect {}\n"));
    EXPECT_EQ(Eval("TestMoveRect(Rect())"), "<error>");
    SetUp();
    ASSERT_TRUE(Run("class Rect { sx = 0; sy = 0; ex = 0; ey = 0 }\nRectOnly <- Rect\n"
                    "Rect <- 5\n"));
    EXPECT_EQ(Eval("TestMoveRect(RectOnly()) == null"), "true");
    EXPECT_TRUE(log.Has("[|] Call stack (Binding error: Failed to instantiate class 'Rect'.):\n"))
        << log.Text();
    EXPECT_FALSE(vm.IsKilled());
}

TEST_F(Binding, RegisteringAgainRestoresEveryName) {
    ASSERT_TRUE(Run("Vector <- null\nSystemClockFrequency <- 5\nMatrix3 <- 1\n"));
    ASSERT_TRUE(RegisterScriptAPI(vm.GetInterpreter()));
    EXPECT_EQ(RootInt("SystemClockFrequency"), 10000);
    EXPECT_EQ(Eval("V(Vector(1, 2, 3) * Matrix3())"), "1,2,3,1");
}

// Family registrars run in the fixed order, the root functions before the
// constants and every other family after them.
std::vector<std::string>* g_order = nullptr;
HSQUIRRELVM g_order_vm = nullptr;

void Note(const char* family) {
    sq_pushroottable(g_order_vm);
    sq_pushstring(g_order_vm, "SystemClockFrequency", -1);
    const bool constants = SQ_SUCCEEDED(sq_rawget(g_order_vm, -2));
    sq_pop(g_order_vm, constants ? 2 : 1);
    g_order->push_back(std::string(family) + (constants ? "+" : "-"));
}

TEST_F(Binding, FamiliesRegisterInTheirOrder) {
    ScriptTest::TearDown();
    ASSERT_TRUE(vm.Open());
    std::vector<std::string> order;
    g_order = &order;
    g_order_vm = vm.GetInterpreter();
    nScriptFamilyRegistrar saved[kScriptFamilyCount];
    for (int family = 0; family < kScriptFamilyCount; ++family) {
        saved[family] = GetScriptFamilyRegistrar(static_cast<nScriptFamily>(family));
        SetScriptFamilyRegistrar(static_cast<nScriptFamily>(family), nullptr);
    }
    SetScriptFamilyRegistrar(kScriptFamilyEmitter, [](HSQUIRRELVM) { Note("Emitter"); });
    SetScriptFamilyRegistrar(kScriptFamilyRoot, [](HSQUIRRELVM) { Note("Root"); });
    SetScriptFamilyRegistrar(kScriptFamilyProject, [](HSQUIRRELVM) { Note("Project"); });
    SetScriptFamilyRegistrar(kScriptFamilyMath, [](HSQUIRRELVM) { Note("Math"); });
    ASSERT_TRUE(RegisterScriptAPI(vm.GetInterpreter()));
    for (int family = 0; family < kScriptFamilyCount; ++family)
        SetScriptFamilyRegistrar(static_cast<nScriptFamily>(family), saved[family]);
    EXPECT_EQ(order, (std::vector<std::string>{"Root-", "Math+", "Project+", "Emitter+"}));
    EXPECT_FALSE(SetScriptFamilyRegistrar(kScriptFamilyCount, nullptr));
    g_order = nullptr;
}

} // namespace
