// The script class Vector as far as the engine's callbacks use it.
#include "script/scriptvector.h"
#include "script_test_support.h"

namespace {

class ScriptVector : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        ASSERT_TRUE(RegisterVectorClass(vm.GetInterpreter()));
    }
    // The value a script expression leaves in the root slot "r", as text.
    std::string Eval(const std::string& expression) {
        if (!Run("r <- (" + expression + ").tostring()\n")) return "<error>";
        nScriptArgument value;
        const char* text = nullptr;
        if (!vm.GetVariable("r", value, nullptr) || !value.GetValue().GetString(&text)) return "?";
        return text ? text : "";
    }
};

TEST_F(ScriptVector, BuildsFromUpToFourNumbers) {
    struct Case {
        const char* expression;
        const char* value;
    };
    const Case cases[] = {
        {"Vector().x + \",\" + Vector().w", "0,1"},
        {"Vector(1, 2).y + \",\" + Vector(1, 2).z", "2,0"},
        {"Vector(1, 2, 3).z", "3"},
        {"Vector(1, 2, 3, 4).a", "4"},
        {"Vector(5).r", "5"},
        {"Vector(1, 2, 3)[1]", "2"},
        {"Vector(1, 2, 3)[3]", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
    EXPECT_FALSE(vm.IsKilled());
}

TEST_F(ScriptVector, ComponentsByKey) {
    EXPECT_EQ(Eval("function() { local v = Vector(1, 2, 3); v.r = 7; v.xyz = 8; v[2] = 9; "
                   "return v.x + \",\" + v.y + \",\" + v.z }()"),
              "8,2,9");
    EXPECT_EQ(Eval("function() { local v = Vector(1, 2, 3); local c = clone v; v.x = 5; "
                   "return c.x }()"),
              "1");
    // Reading takes one-character keys only; an unknown key is the
    // machine's missing-member error.
    EXPECT_EQ(Eval("Vector(1, 2, 3).xy"), "<error>");
}

TEST_F(ScriptVector, RefusesTooManyArgumentsAndOtherInstances) {
    EXPECT_FALSE(Run("local v = Vector(1, 2, 3, 4, 5)\n"));
    EXPECT_TRUE(vm.IsKilled());
    EXPECT_TRUE(log.Text().find("Vector wrong parameters") != std::string::npos);
}

TEST_F(ScriptVector, NativeSideReadsAndMakesInstances) {
    HSQUIRRELVM v = vm.GetInterpreter();
    const SQInteger top = sq_gettop(v);
    ASSERT_TRUE(PushVectorInstance(v, {1.5f, 2.5f, 3.5f, 1.0f}));
    nVector* held = GetVectorInstance(v, -1);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->y, 2.5f);
    sq_pushinteger(v, 3);
    EXPECT_EQ(GetVectorInstance(v, -1), nullptr);
    sq_settop(v, top);
    // Through the machine's call protocol, as the scene makes its points.
    ASSERT_TRUE(vm.PrepareCall("Vector", nullptr, nullptr));
    vm.PushCallArgument(nScriptArgument(4.0f));
    vm.PushCallArgument(nScriptArgument(5.0f));
    vm.PushCallArgument(nScriptArgument(6.0f));
    nScriptArgument result;
    ASSERT_TRUE(vm.ExecuteCall(&result));
    ASSERT_EQ(result.GetKind(), nScriptArgument::kObject);
    nScriptArgument z;
    ASSERT_TRUE(vm.GetVariable("z", z, result.GetObject()));
    float value = 0;
    z.GetValue().GetFloat(&value);
    EXPECT_EQ(value, 6.0f);
    EXPECT_EQ(sq_gettop(v), top);
}

} // namespace
