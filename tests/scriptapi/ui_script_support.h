// A 2D scene published to scripts as the root-table value "ui", on a machine
// with the whole script API registered; Eval runs an expression and gives
// its text or the error it raised, without stopping the machine.
#pragma once

#include "../ui/ui_test_support.h"

#include "script/cobject.h"
#include "scriptapi/registration.h"
#include "text/font.h"

#include <string>

namespace uitest {

inline const char* const kHelpers = R"(
class Rect { sx = 0; sy = 0; ex = 0; ey = 0; }
function N(f) {
    local s = format("%.3f", f.tofloat());
    while (s.len() > 1 && s[s.len() - 1] == '0') s = s.slice(0, s.len() - 1);
    if (s[s.len() - 1] == '.') s = s.slice(0, s.len() - 1);
    return s == "-0" ? "0" : s;
}
function V(v) { return N(v.x) + "," + N(v.y) + "," + N(v.z) + "," + N(v.w); }
function R(r) { return N(r.sx) + "," + N(r.sy) + "," + N(r.ex) + "," + N(r.ey); }
)";

// Try(f): what f() returns, through tostring(), or "error: <message>" when
// it raised one; the error does not reach the machine's handlers.
inline SQInteger TryNative(HSQUIRRELVM v) {
    sq_push(v, 2);
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
        sq_getlasterror(v);
        const SQChar* message = nullptr;
        sq_tostring(v, -1);
        sq_getstring(v, -1, &message);
        const std::string text = std::string("error: ") + (message ? message : "");
        sq_pushstring(v, text.c_str(), -1);
        return 1;
    }
    sq_tostring(v, -1);
    return 1;
}

class UIScript : public uitest::UIFixture {
protected:
    UIScript() {
        HSQUIRRELVM v = vm.GetInterpreter();
        EXPECT_TRUE(RegisterScriptAPI(v));
        sq_pushroottable(v);
        sq_pushstring(v, "ui", -1);
        PushCObject(v, scene.get(), kObjectTypeWindowSystem, false);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
        RegisterTypedNullObject(v, "NullTexture", kObjectTypeTexture);
        RegisterScriptFunction(v, TryNative, "Try", ".c");
        EXPECT_TRUE(RunScript(kHelpers));
    }

    // What the expression gives, through tostring(); "error: <message>" when
    // it raised one.
    std::string Eval(const std::string& expression) {
        const std::string text = "r <- Try(function() { return (" + expression + "); });\n";
        if (!RunScript(text)) return "<script failed: " + std::string(vm.GetKillMessage().CStr()) + ">";
        return RootString("r");
    }
    // Runs statements; false when they raised an error.
    bool Do(const std::string& statements) { return RunScript(statements); }

    bool Logged(const std::string& part) const { return log.Text().find(part) != std::string::npos; }

    template <class T> T* Object(const char* name, int32_t type) {
        nScriptArgument value;
        if (!vm.GetVariable(name, value, nullptr)) return nullptr;
        HSQUIRRELVM v = vm.GetInterpreter();
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        void* pointer = nullptr;
        if (SQ_SUCCEEDED(sq_get(v, -2))) GetCObject(v, -1, &pointer, type);
        sq_pop(v, 2);
        return static_cast<T*>(pointer);
    }

    void UseDejaVu() {
        const std::string font = fstest::ReadAll("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        ASSERT_FALSE(font.empty()) << "fonts-dejavu-core is missing";
        Put("default.ttf", font);
        Put("sans.ttf", font);
        ASSERT_TRUE(OpenFontSystem());
    }
};

} // namespace uitest
