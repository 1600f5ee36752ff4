// A machine with the script API registered, and a script-side formatter
// that turns vectors and matrices into text the tests compare.
#pragma once

#include "../script/script_test_support.h"
#include "scriptapi/registration.h"

#include <string>

class ScriptApiTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        ASSERT_TRUE(RegisterScriptAPI(vm.GetInterpreter()));
        ASSERT_TRUE(Run(kHelpers, "_helpers"));
    }

    // What the script expression leaves, through tostring(); "<error>" when
    // the script raised an error (the machine is then killed).
    std::string Eval(const std::string& expression) {
        if (vm.IsKilled()) return "<killed before>";
        if (!Run("r <- (" + expression + ").tostring()\n")) return "<error>";
        nScriptArgument value;
        const char* text = nullptr;
        if (!vm.GetVariable("r", value, nullptr) || !value.GetValue().GetString(&text)) return "?";
        return text ? text : "";
    }

    // A fresh machine for the next expression, after one that killed it.
    void Reopen() {
        vm.Close();
        ASSERT_TRUE(vm.Open());
        ASSERT_TRUE(RegisterScriptAPI(vm.GetInterpreter()));
        ASSERT_TRUE(Run(kHelpers, "_helpers"));
    }

    // V(v): "x,y,z,w" with up to three decimals, trailing zeros cut;
    // M(m, n): the n x n elements m00, m01, ... row by row in the element
    // names ("m" a b), separated by blanks.
    static constexpr const char* kHelpers = R"(
function N(f) {
    local s = format("%.3f", f.tofloat());
    while (s.len() > 1 && s[s.len() - 1] == '0') s = s.slice(0, s.len() - 1);
    if (s[s.len() - 1] == '.') s = s.slice(0, s.len() - 1);
    if (s == "-0") s = "0";
    return s;
}
function V(v) { return N(v.x) + "," + N(v.y) + "," + N(v.z) + "," + N(v.w); }
function M(m, n) {
    local s = "";
    for (local a = 0; a < n; a++)
        for (local b = 0; b < n; b++)
            s += (s.len() ? " " : "") + N(m["m" + a + b]);
    return s;
}
)";
};
