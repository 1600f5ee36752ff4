// The machine: running files, variables, the three-step call, errors and kills.
#include "engine/vantor.h"
#include "script_test_support.h"

#include <atomic>
#include <memory>
#include <string>

using ScriptVM = ScriptTest;

namespace {

std::string g_reported;
void RememberReport(const nString& text) { g_reported = text.CStr(); }

SQInteger ThrowingNative(HSQUIRRELVM v) { return sq_throwerror(v, "native says no"); }

// Calls nativeFail through the machine while a script runs.
SQInteger CallingBack(HSQUIRRELVM v) {
    auto* machine = static_cast<nSquirrelVM*>(sq_getforeignptr(v));
    const bool called = machine->PrepareCall("nativeFail", nullptr, nullptr) &&
                        machine->ExecuteCall(nullptr);
    sq_pushbool(v, called ? SQTrue : SQFalse);
    return 1;
}

// Runs a file that must stop the machine with a runtime error raised in it,
// leaving the interpreter's stack as it was.
void RunToRuntimeError(nSquirrelVM& machine, const std::string& path) {
    const SQInteger top = sq_gettop(machine.GetInterpreter());
    EXPECT_FALSE(machine.RunScriptFile(path.c_str()));
    EXPECT_EQ(sq_gettop(machine.GetInterpreter()), top);
    ASSERT_TRUE(machine.IsKilled());
    EXPECT_EQ(machine.GetKillReason(), 1);
    EXPECT_STREQ(machine.GetErrorSource().CStr(), path.c_str());
}

// A machine of its own whose engine hands error reports to g_reported.
struct ReportingMachine {
    ReportingMachine() {
        engine.GetCallbacks().script_error = RememberReport;
        g_reported.clear();
    }
    nVantor engine;
    nSquirrelVM machine{&engine};
};

// What the script API's Include does: runs another file in the same machine.
SQInteger IncludeNative(HSQUIRRELVM v) {
    const SQChar* path = nullptr;
    sq_getstring(v, 2, &path);
    sq_pushbool(v, CompileAndRunScriptFile(v, path) ? SQTrue : SQFalse);
    return 1;
}

} // namespace

TEST_F(ScriptVM, RunsFileAndReadsEveryValueKind) {
    const SQInteger top = Top();
    ASSERT_TRUE(Run("i <- 7; f <- 2.5; s <- \"text\"; b <- true; t <- {x = 1};"));
    EXPECT_EQ(Top(), top);
    EXPECT_FALSE(vm.IsKilled());

    nScriptArgument value;
    ASSERT_TRUE(vm.GetVariable("i", value, nullptr));
    EXPECT_EQ(value.GetKind(), nScriptArgument::kValue);
    EXPECT_EQ(value.GetValue().GetType(), kVariantInt);
    ASSERT_TRUE(vm.GetVariable("f", value, nullptr));
    EXPECT_EQ(value.GetValue().GetType(), kVariantFloat);
    ASSERT_TRUE(vm.GetVariable("s", value, nullptr));
    EXPECT_STREQ(value.GetValue().GetStringValue().CStr(), "text");
    ASSERT_TRUE(vm.GetVariable("b", value, nullptr));
    EXPECT_EQ(value.GetValue().GetType(), kVariantBool);
    ASSERT_TRUE(vm.GetVariable("t", value, nullptr));
    EXPECT_EQ(value.GetKind(), nScriptArgument::kObject);
    EXPECT_TRUE(value.IsOwned());
    EXPECT_EQ(RootInt("i"), 7);

    // A name read inside a table scope.
    std::unique_ptr<nScriptObject> table(vm.FindObject("t", nullptr));
    ASSERT_NE(table, nullptr);
    nScriptArgument x;
    ASSERT_TRUE(vm.GetVariable("x", x, table.get()));
    int32_t xi = 0;
    EXPECT_TRUE(x.GetValue().GetInt(&xi));
    EXPECT_EQ(xi, 1);
    EXPECT_FALSE(vm.GetVariable("missing", x, table.get()));
    EXPECT_EQ(vm.FindObject("missing", nullptr), nullptr);
    EXPECT_EQ(Top(), top);
}

TEST_F(ScriptVM, ReopenStartsFreshAndCloseClearsKill) {
    ASSERT_TRUE(Run("kept <- 1;"));
    ASSERT_TRUE(vm.Open());
    nScriptArgument value;
    EXPECT_FALSE(vm.GetVariable("kept", value, nullptr));

    vm.Kill(1, "stop", false);
    EXPECT_TRUE(vm.IsKilled());
    vm.Close();
    EXPECT_FALSE(vm.IsKilled());
    EXPECT_FALSE(vm.IsReady());
    // A closed machine refuses everything without touching an interpreter.
    EXPECT_FALSE(vm.RunScriptFile("any.nut"));
    EXPECT_FALSE(vm.PrepareCall("f", nullptr, nullptr));
    EXPECT_FALSE(vm.ExecuteCall(nullptr));
    EXPECT_FALSE(vm.SetVariable("a", nScriptArgument(1), nullptr));
    EXPECT_EQ(vm.NewTable(), nullptr);
    EXPECT_EQ(vm.InvalidateCObjects(&value), 0);
}

TEST_F(ScriptVM, PrintGoesToLogAsScriptLine) {
    ASSERT_TRUE(Run("print(\"hello\" + 1);"));
    EXPECT_TRUE(log.Has("[S] hello1\n"));

    // Text beyond the print buffer is cut, never overrun.
    log.Clear();
    ASSERT_TRUE(Run("local s = \"\"; for (local i = 0; i < 3000; i++) s += \"x\"; print(s);", "2"));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "[S] " + std::string(1023, 'x') + "\n");
}

TEST_F(ScriptVM, CompileErrorKillsAndIsReportedAsFailure) {
    const std::string path = WriteScript("a <- 1;\nb <- 2;\nfunction (\n");
    const SQInteger top = Top();
    EXPECT_FALSE(vm.RunScriptFile(path.c_str()));
    EXPECT_EQ(Top(), top);
    ASSERT_TRUE(vm.IsKilled());
    EXPECT_EQ(vm.GetKillReason(), 0);
    EXPECT_FALSE(vm.GetKillMessage().IsEmpty());
    EXPECT_EQ(vm.GetErrorLine(), 3);
    EXPECT_STREQ(vm.GetErrorSource().CStr(), path.c_str());
    EXPECT_TRUE(
        log.Has(std::string("[!] Killing VM with reason '") + vm.GetKillMessage().CStr() + "'.\n"));
    // Nothing of the file ran.
    nScriptArgument value;
    EXPECT_FALSE(vm.GetVariable("a", value, nullptr));

    // A killed machine runs no further file, even a good one.
    EXPECT_FALSE(Run("later <- 1;", "2"));
    EXPECT_FALSE(vm.GetVariable("later", value, nullptr));
}

TEST_F(ScriptVM, RuntimeErrorLogsStackAndKills) {
    ReportingMachine reporting;
    ASSERT_TRUE(reporting.machine.Open());
    nSquirrelVM& machine = reporting.machine;
    const std::string path = WriteScript("function inner() {\n  throw \"boom\";\n}\ninner();\n");
    RunToRuntimeError(machine, path);
    EXPECT_STREQ(machine.GetKillMessage().CStr(), "boom");
    EXPECT_EQ(machine.GetErrorLine(), 2);

    const std::string frame1 = "  1: inner() " + path + "(2)";
    const std::string frame2 = "  2: main() " + path + "(4)";
    EXPECT_TRUE(log.Has("[|] Exception: boom\n"));
    EXPECT_TRUE(log.Has("[|] Call stack (CS):\n"));
    EXPECT_TRUE(log.Has("[|] " + frame1 + "\n"));
    EXPECT_TRUE(log.Has("[|] " + frame2 + "\n"));
    EXPECT_TRUE(log.Has("[!] Killing VM with reason 'boom'.\n"));
    EXPECT_EQ(g_reported, "Exception: boom\nCall stack (CS):\n" + frame1 + frame2);

    // Killed: calls refused, variables still reachable, a second kill silent.
    EXPECT_FALSE(machine.PrepareCall("inner", nullptr, nullptr));
    EXPECT_FALSE(machine.ExecuteCall(nullptr));
    EXPECT_TRUE(machine.SetVariable("after", nScriptArgument(3), nullptr));
    log.Clear();
    machine.Kill(2, "other", true);
    EXPECT_EQ(machine.GetKillReason(), 1);
    EXPECT_STREQ(machine.GetKillMessage().CStr(), "boom");
    EXPECT_TRUE(log.Lines().empty());
    machine.Close();
}

// The host's stop check, kept across Close and Open, is asked while a script
// runs; its reason stops the script, try/catch or not, and kills the machine.
TEST_F(ScriptVM, AStopCheckStopsAScriptThatNeverReturns) {
    static std::atomic<int> calls{0};
    calls = 0;
    vm.SetStopCheck([](void*) -> const char* { return ++calls >= 2 ? "stop it" : nullptr; },
                    nullptr);
    vm.Close();
    ASSERT_TRUE(vm.Open());
    EXPECT_FALSE(Run("while (true) try { while (true) {} } catch (e) {}"));
    EXPECT_EQ(calls.load(), 2);
    ASSERT_TRUE(vm.IsKilled());
    EXPECT_EQ(vm.GetKillReason(), 1);
    EXPECT_STREQ(vm.GetKillMessage().CStr(), "stop it");
    EXPECT_TRUE(log.Has("[|] Exception: stop it\n"));
    EXPECT_TRUE(log.Has("[!] Killing VM with reason 'stop it'.\n"));
    vm.SetStopCheck(nullptr, nullptr);
}

TEST_F(ScriptVM, RuntimeErrorCases) {
    struct Case {
        const char* script;
        const char* message;
        const char* frame; // the line of level 1, or null to skip
    };
    const Case cases[] = {
        // A thrown non-string still kills, with an empty message.
        {"throw 42;", "", nullptr},
        {"nativeFail();", "native says no", nullptr},
        {"[1].apply(function(x) { throw \"in apply\"; });", "in apply", nullptr},
        {"local f = function() { return null.x; }; f();", nullptr, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(vm.Open());
        RegisterRootNative(vm.GetInterpreter(), "nativeFail", ThrowingNative);
        log.Clear();
        const std::string suffix = std::to_string(n++);
        EXPECT_FALSE(Run(c.script, suffix.c_str()));
        EXPECT_TRUE(vm.IsKilled());
        EXPECT_EQ(vm.GetKillReason(), 1);
        if (c.message) {
            EXPECT_STREQ(vm.GetKillMessage().CStr(), c.message);
        }
        if (c.frame) {
            EXPECT_TRUE(log.Has(c.frame)) << log.Text();
        }
    }
}

// A native's error reaches the handler through the run that called the
// native: one the host calls while a script runs has no such run, and its
// failed call stops the machine all the same. A handler a script installs
// instead decides for itself.
TEST_F(ScriptVM, AFailedCallNoHandlerSawStopsTheMachine) {
    RegisterRootNative(vm.GetInterpreter(), "nativeFail", ThrowingNative);
    RegisterRootNative(vm.GetInterpreter(), "callingBack", CallingBack);
    const std::string path = WriteScript("called <- callingBack();\n");
    vm.RunScriptFile(path.c_str());
    ASSERT_TRUE(vm.IsKilled());
    EXPECT_EQ(vm.GetKillReason(), 1);
    EXPECT_STREQ(vm.GetKillMessage().CStr(), "native says no");
    EXPECT_TRUE(log.Has("[|] Exception: native says no\n"));
    EXPECT_TRUE(log.Has("[!] Runtime error in '" + path + "' at line 1: native says no\n"))
        << log.Text();

    vm.Close();
    ASSERT_TRUE(vm.Open());
    RegisterRootNative(vm.GetInterpreter(), "nativeFail", ThrowingNative);
    RegisterRootNative(vm.GetInterpreter(), "callingBack", CallingBack);
    EXPECT_FALSE(Run("seterrorhandler(function(e) { ::seen <- e })\n"
                     "callingBack()\n"
                     "throw \"thrown\"\n",
                     "own"));
    EXPECT_FALSE(vm.IsKilled());
    nScriptArgument seen;
    ASSERT_TRUE(vm.GetVariable("seen", seen, nullptr));
    EXPECT_STREQ(seen.GetValue().GetStringValue().CStr(), "thrown");
}

// A compile error is named with its file, line and column, before the kill
// line of its own; in an included file it names that file.
TEST_F(ScriptVM, CompileErrorsNameFileLineAndColumn) {
    const struct {
        const char* text;
        int32_t line;
        int32_t column;
        const char* message;
    } cases[] = {
        {"a <- 1;\nb <- 2;\nfunction (\n", 3, 11, "expected 'IDENTIFIER'"},
        {"local broken = ok(1) +* 2;", 1, 23, "expression expected"}, // the first line counts from 0
        {"\n\nx <- \"unterminated", 3, 19, "unfinished string"},
        {"class C {\n  function f() {\n    break;\n  }\n}\n", 3, 11,
         "'break' has to be in a loop block"},
        {"function f() {\n  print(\"x\"\n}\n", 3, 2, "expression expected"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(vm.Open());
        RegisterRootNative(vm.GetInterpreter(), "include", IncludeNative);
        const std::string suffix = std::to_string(n++);
        const std::string broken = WriteScript(c.text, suffix.c_str());
        // Straight, then through an include: the line names the file that failed.
        for (const std::string& path :
             {broken, WriteScript("\ninclude(\"" + broken + "\");\n", (suffix + "i").c_str())}) {
            ASSERT_TRUE(vm.Open());
            RegisterRootNative(vm.GetInterpreter(), "include", IncludeNative);
            log.Clear();
            // The including file runs on; the machine stops all the same.
            vm.RunScriptFile(path.c_str());
            ASSERT_TRUE(vm.IsKilled());
            const std::string where = "[!] Compile error in '" + broken + "' at line " +
                                      std::to_string(c.line) + ", column " +
                                      std::to_string(c.column) + ": " + c.message + "\n";
            EXPECT_EQ(log.Lines().size(), 2u) << log.Text();
            EXPECT_TRUE(log.Has(where)) << log.Text();
            EXPECT_TRUE(log.Has(std::string("[!] Killing VM with reason '") + c.message + "'.\n"));
            EXPECT_EQ(vm.GetErrorLine(), c.line);
            EXPECT_STREQ(vm.GetErrorSource().CStr(), broken.c_str());
        }
    }
}

// A runtime error is named with the file and line of the script frame it
// came from (a native's caller for an error a native raises), before the
// kill line, after the exception and call stack lines as they were.
TEST_F(ScriptVM, RuntimeErrorsNameTheRaisingScriptLine) {
    const std::string included = WriteScript("function fromInclude() {\n\n  null.x;\n}\n", "_inc");
    const struct {
        std::string text;
        // Called through the three-step call after the file ran; empty: the
        // file's own body raises.
        const char* event;
        std::string file; // empty: the script itself
        int32_t line;
        const char* message;
    } cases[] = {
        {"function inner() {\n  throw \"boom\";\n}\ninner();\n", "", "", 2, "boom"},
        {"\n\nnativeFail();\n", "", "", 3, "native says no"},
        {"throw 42;", "", "", 1, "42"},
        {"throw [1, 2];", "", "", 1, "(array)"},
        {"include(\"" + included + "\");\nfromInclude();\n", "", included, 3,
         "the index 'x' does not exist"},
        {"class Thing {\n  function OnUpdate(owner) {\n    local v = owner.missing;\n  }\n}\n"
         "thing <- Thing();\nfunction OnUpdate() { thing.OnUpdate({}); }\n",
         "OnUpdate", "", 3, "the index 'missing' does not exist"},
        // A function without a name of its own, a table member's.
        {"handlers <- {\n  OnUpdate = function(scene) {\n    local x = 1;\n    scene.missing;\n"
         "  }\n}\n\n\n\nhandlers.OnUpdate({});\n",
         "", "", 4, "the index 'missing' does not exist"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(vm.Open());
        RegisterRootNative(vm.GetInterpreter(), "include", IncludeNative);
        RegisterRootNative(vm.GetInterpreter(), "nativeFail", ThrowingNative);
        const std::string path = WriteScript(c.text, std::to_string(n++).c_str());
        log.Clear();
        const bool ran = vm.RunScriptFile(path.c_str());
        if (*c.event) {
            ASSERT_TRUE(ran) << log.Text();
            ASSERT_TRUE(vm.PrepareCall(c.event, nullptr, nullptr));
            EXPECT_FALSE(vm.ExecuteCall(nullptr));
        }
        ASSERT_TRUE(vm.IsKilled());
        const std::string file = c.file.empty() ? path : c.file;
        const std::string where = "[!] Runtime error in '" + file + "' at line " +
                                  std::to_string(c.line) + ": " + c.message + "\n";
        ASSERT_GE(log.Lines().size(), 2u);
        const size_t last = log.Lines().size() - 1;
        EXPECT_EQ(log.Lines()[last - 1], where) << log.Text();
        EXPECT_EQ(log.Lines()[last].rfind("[!] Killing VM with reason '", 0), 0u);
        EXPECT_TRUE(log.Has("[|] Call stack (CS):\n"));
    }
}

// Every frame of the call stack names its file and line, a function without
// a name of its own too; the machine keeps the line of the fault.
TEST_F(ScriptVM, AFunctionWithoutANameIsListedWithItsFileAndLine) {
    const std::string path = WriteScript(
        "handlers <- {\n  OnUpdate = function(scene) {\n    scene.missing;\n  }\n}\n"
        "function Update() {\n  handlers.OnUpdate({});\n}\nUpdate();\n");
    EXPECT_FALSE(vm.RunScriptFile(path.c_str()));
    ASSERT_TRUE(vm.IsKilled());
    EXPECT_EQ(vm.GetErrorLine(), 3);
    EXPECT_STREQ(vm.GetErrorSource().CStr(), path.c_str());
    EXPECT_TRUE(log.Has("[|]   1: unknown() " + path + "(3)\n")) << log.Text();
    EXPECT_TRUE(log.Has("[|]   2: Update() " + path + "(7)\n")) << log.Text();
    EXPECT_TRUE(log.Has("[|]   3: main() " + path + "(9)\n")) << log.Text();
    EXPECT_EQ(log.Text().find("NOINFO"), std::string::npos) << log.Text();
}

// What scripts hold together is bounded: a script that keeps asking for more
// gets a script error that names the budget, never the system's end of the
// process.
TEST_F(ScriptVM, AScriptPastTheMemoryBudgetGetsItsError) {
    const char* const kScripts[] = {
        "local held = []\nwhile (true) held.push(blob(60000000))\n",
        "local held = []\nwhile (true) held.push(array(1000000, 1))\n",
    };
    int n = 0;
    for (const char* script : kScripts) {
        SCOPED_TRACE(script);
        ASSERT_TRUE(vm.Open());
        log.Clear();
        EXPECT_FALSE(Run(script, std::to_string(n++).c_str()));
        ASSERT_TRUE(vm.IsKilled());
        EXPECT_STREQ(vm.GetKillMessage().CStr(), "script memory budget of 256 MB exceeded");
        EXPECT_TRUE(log.Has("[!] Killing VM with reason 'script memory budget of 256 MB exceeded'.\n"))
            << log.Text();
    }
}

// A runaway recursion is reported like any runtime error; the listing of its
// call stack keeps the innermost and outermost levels and counts the rest.
TEST_F(ScriptVM, ARunawayRecursionIsReportedWithAShortenedStack) {
    ReportingMachine reporting;
    ASSERT_TRUE(reporting.machine.Open());
    nSquirrelVM& machine = reporting.machine;
    const std::string path =
        WriteScript("function f(n) {\n  return f(n + 1) + 1\n}\nfunction run() { f(0) }\nrun();\n");
    RunToRuntimeError(machine, path);
    EXPECT_STREQ(machine.GetKillMessage().CStr(), "stack overflow");
    EXPECT_EQ(machine.GetErrorLine(), 2);
    EXPECT_TRUE(log.Has("[|] Exception: stack overflow\n"));
    EXPECT_TRUE(log.Has("[|]   1: f() " + path + "(2)\n"));
    EXPECT_TRUE(log.Has("[|]   20: f() " + path + "(2)\n"));
    EXPECT_FALSE(log.Has("[|]   21: f() " + path + "(2)\n"));
    EXPECT_TRUE(log.Has("[!] Runtime error in '" + path + "' at line 2: stack overflow\n"));
    EXPECT_TRUE(log.Has("[!] Killing VM with reason 'stack overflow'.\n"));
    // The outermost levels: run() and the file's body, below the elided ones.
    int listed = 0;
    std::string elided;
    for (const std::string& line : log.Lines()) {
        if (line.rfind("[|]   ", 0) != 0) continue;
        ++listed;
        if (line.find(" levels ...") != std::string::npos) elided = line;
    }
    EXPECT_EQ(listed, 31);
    EXPECT_EQ(elided.rfind("[|]   ... ", 0), 0u) << elided;
    const std::string& last_frame = log.Lines()[log.Lines().size() - 4];
    EXPECT_NE(last_frame.find(": main() " + path + "(5)"), std::string::npos) << last_frame;
    // The report handed to the engine holds the same shortened listing.
    EXPECT_NE(g_reported.find("  ... "), std::string::npos);
    EXPECT_LT(g_reported.size(), 4096u);
    machine.Close();
}

TEST_F(ScriptVM, MissingOrEmptyFileFailsWithoutKill) {
    EXPECT_FALSE(vm.RunScriptFile("no_such_script.nut"));
    EXPECT_TRUE(log.Has("[!] Failed to locate script 'no_such_script.nut'.\n"));
    log.Clear();
    EXPECT_FALSE(vm.RunScriptFile(WriteScript("").c_str()));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(vm.IsKilled());
    // No path is nothing to do.
    EXPECT_TRUE(vm.RunScriptFile(nullptr));
}

TEST_F(ScriptVM, ThreeStepCallWithTypedArgumentsAndResults) {
    ASSERT_TRUE(Run("function join(a, b, c, d) { return a + \",\" + b + \",\" + c + \",\" + d; }\n"
                    "function half(x) { return x / 2.0; }\n"
                    "function nothing() {}\n"
                    "function second(a, b) { return typeof a + \":\" + b; }\n"));
    const SQInteger top = Top();

    ASSERT_TRUE(vm.PrepareCall("join", nullptr, nullptr));
    EXPECT_TRUE(vm.PushCallArgument(nScriptArgument(3)));
    EXPECT_TRUE(vm.PushCallArgument(nScriptArgument(1.5f)));
    EXPECT_TRUE(vm.PushCallArgument(nScriptArgument("s")));
    EXPECT_TRUE(vm.PushCallArgument(nScriptArgument(true)));
    EXPECT_EQ(vm.GetCallArgumentCount(), 5);
    nScriptArgument result;
    ASSERT_TRUE(vm.ExecuteCall(&result));
    EXPECT_EQ(Top(), top);
    EXPECT_STREQ(result.GetValue().GetStringValue().CStr(), "3,1.5,s,true");

    ASSERT_TRUE(vm.PrepareCall("half", nullptr, nullptr));
    vm.PushCallArgument(nScriptArgument(5));
    ASSERT_TRUE(vm.ExecuteCall(&result));
    EXPECT_EQ(result.GetValue().GetType(), kVariantFloat);

    // A null result is a script object holding null, not an empty argument.
    ASSERT_TRUE(vm.PrepareCall("nothing", nullptr, nullptr));
    ASSERT_TRUE(vm.ExecuteCall(&result));
    EXPECT_EQ(result.GetKind(), nScriptArgument::kObject);
    ASSERT_NE(result.GetObject(), nullptr);

    // Without a result the returned value is dropped.
    ASSERT_TRUE(vm.PrepareCall("half", nullptr, nullptr));
    vm.PushCallArgument(nScriptArgument(5));
    EXPECT_TRUE(vm.ExecuteCall(nullptr));
    EXPECT_EQ(Top(), top);

    // An empty argument, or a variant kind scripts cannot hold, still fills
    // its parameter (with null): the arguments after it keep their places.
    nVariant list_value;
    const uint8_t bytes[2] = {1, 2};
    list_value.SetBinary(bytes, 2);
    for (const nScriptArgument* odd : {new nScriptArgument(), new nScriptArgument(list_value)}) {
        std::unique_ptr<const nScriptArgument> owned(odd);
        ASSERT_TRUE(vm.PrepareCall("second", nullptr, nullptr));
        vm.PushCallArgument(*odd);
        vm.PushCallArgument(nScriptArgument(5));
        ASSERT_TRUE(vm.ExecuteCall(&result));
        EXPECT_STREQ(result.GetValue().GetStringValue().CStr(), "null:5");
        EXPECT_EQ(Top(), top);
    }
}

TEST_F(ScriptVM, CallLookupAndEnvironment) {
    ASSERT_TRUE(Run("function who() { return this.tag; }\n"
                    "tag <- \"root\";\n"
                    "env <- { tag = \"env\", local_fn = function() { return tag; } };\n"));
    const SQInteger top = Top();
    EXPECT_FALSE(vm.PrepareCall("absent", nullptr, nullptr));
    EXPECT_EQ(Top(), top);
    EXPECT_FALSE(vm.PrepareCall(nullptr, nullptr, nullptr));
    EXPECT_EQ(Top(), top);
    // Without a prepared call nothing may be pushed or executed.
    EXPECT_FALSE(vm.PushCallArgument(nScriptArgument(1)));
    EXPECT_FALSE(vm.ExecuteCall(nullptr));
    EXPECT_EQ(Top(), top);

    std::unique_ptr<nScriptObject> env(vm.FindObject("env", nullptr));
    std::unique_ptr<nScriptObject> who(vm.FindObject("who", nullptr));
    ASSERT_TRUE(env && who);
    nScriptArgument result;
    // A function object called with an environment as "this".
    ASSERT_TRUE(vm.PrepareCall(nullptr, who.get(), env.get()));
    ASSERT_TRUE(vm.ExecuteCall(&result));
    EXPECT_STREQ(result.GetValue().GetStringValue().CStr(), "env");
    // A name looked up in the environment.
    ASSERT_TRUE(vm.PrepareCall("local_fn", nullptr, env.get()));
    ASSERT_TRUE(vm.ExecuteCall(&result));
    EXPECT_STREQ(result.GetValue().GetStringValue().CStr(), "env");
    EXPECT_EQ(Top(), top);

    // A failing call restores the stack and reports failure.
    ASSERT_TRUE(Run("function bad() { throw \"x\"; }", "2"));
    ASSERT_TRUE(vm.PrepareCall("bad", nullptr, nullptr));
    EXPECT_FALSE(vm.ExecuteCall(&result));
    EXPECT_EQ(Top(), top);
    EXPECT_TRUE(vm.IsKilled());
}

TEST_F(ScriptVM, SetVariableReportsWhetherTheStoreHappened) {
    ASSERT_TRUE(Run("class Thing { declared = 0; }\nthing <- Thing();\nbox <- {};\n"
                    "class Fresh {}\n"));
    const SQInteger top = Top();
    EXPECT_TRUE(vm.SetVariable("fresh", nScriptArgument(4), nullptr));
    EXPECT_EQ(RootInt("fresh"), 4);
    EXPECT_TRUE(vm.SetVariable("fresh", nScriptArgument(5), nullptr));
    EXPECT_EQ(RootInt("fresh"), 5);

    std::unique_ptr<nScriptObject> thing(vm.FindObject("thing", nullptr));
    std::unique_ptr<nScriptObject> box(vm.FindObject("box", nullptr));
    EXPECT_TRUE(vm.SetVariable("declared", nScriptArgument(9), thing.get()));
    // An instance takes only members its class declares.
    EXPECT_FALSE(vm.SetVariable("undeclared", nScriptArgument(9), thing.get()));
    EXPECT_TRUE(vm.SetVariable("k", nScriptArgument("v"), box.get()));
    // A class gains a slot like a table.
    std::unique_ptr<nScriptObject> fresh(vm.FindObject("Fresh", nullptr));
    EXPECT_TRUE(vm.SetVariable("added", nScriptArgument(6), fresh.get()));
    EXPECT_EQ(Top(), top);
    ASSERT_TRUE(Run("fromClass <- Fresh().added;", "2"));
    EXPECT_EQ(RootInt("fromClass"), 6);

    nScriptArgument value;
    ASSERT_TRUE(vm.GetVariable("declared", value, thing.get()));
    int32_t declared = 0;
    value.GetValue().GetInt(&declared);
    EXPECT_EQ(declared, 9);
    EXPECT_FALSE(vm.IsKilled());
}

TEST_F(ScriptVM, TablesAndArraysBuiltFromTheHost) {
    const SQInteger top = Top();
    std::unique_ptr<nScriptObject> array(vm.NewArray());
    std::unique_ptr<nScriptObject> table(vm.NewTable());
    ASSERT_TRUE(array && table);
    EXPECT_TRUE(vm.ArrayAppend(nScriptArgument(1), array.get()));
    EXPECT_TRUE(vm.ArrayAppend(nScriptArgument("two"), array.get()));
    EXPECT_TRUE(vm.ArrayAppend(nScriptArgument(table.get(), false), array.get()));
    // Without an array there is nothing to append to.
    EXPECT_FALSE(vm.ArrayAppend(nScriptArgument(1), nullptr));
    EXPECT_TRUE(vm.SetVariable("arr", nScriptArgument(array.get(), false), nullptr));
    EXPECT_EQ(Top(), top);
    ASSERT_TRUE(Run("n <- arr.len(); t <- typeof arr[2]; s <- arr[1];"));
    EXPECT_EQ(RootInt("n"), 3);
    nScriptArgument t;
    ASSERT_TRUE(vm.GetVariable("t", t, nullptr));
    EXPECT_STREQ(t.GetValue().GetStringValue().CStr(), "table");
}

TEST_F(ScriptVM, ObjectsOutliveTheirInterpreterSafely) {
    ASSERT_TRUE(Run("t <- {};"));
    std::unique_ptr<nScriptObject> stale(vm.FindObject("t", nullptr));
    ASSERT_TRUE(vm.Open());
    // A handle of the closed interpreter is refused as a scope and as a value.
    const SQInteger top = Top();
    EXPECT_FALSE(vm.SetVariable("x", nScriptArgument(1), stale.get()));
    EXPECT_EQ(vm.FindObject("x", stale.get()), nullptr);
    EXPECT_FALSE(vm.PrepareCall(nullptr, stale.get(), nullptr));
    EXPECT_TRUE(vm.SetVariable("y", nScriptArgument(stale.get(), false), nullptr));
    EXPECT_EQ(Top(), top);
    ASSERT_TRUE(Run("isnull <- y == null;"));
    nScriptArgument value;
    ASSERT_TRUE(vm.GetVariable("isnull", value, nullptr));
    bool isnull = false;
    value.GetValue().GetBool(&isnull);
    EXPECT_TRUE(isnull);
    stale.reset(); // releases nothing into the new interpreter
}

TEST_F(ScriptVM, CallStackDumpOutsideAnyCall) {
    nString report;
    DumpScriptCallStack(vm.GetInterpreter(), nullptr, &report);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[|] \n", "[|] Call stack (Requested):\n", "[|] \n"}));
    EXPECT_STREQ(report.CStr(), "Call stack (Requested):\n");
}

TEST_F(ScriptVM, ObjectTypeConstantsAreDefined) {
    ASSERT_TRUE(Run("a <- objectTypeScene; b <- objectTypeAnimationSource; "
                    "c <- (\"objectTypeEmitter\" in getroottable()) ? 1 : 0;"));
    EXPECT_EQ(RootInt("a"), 9);
    EXPECT_EQ(RootInt("b"), 46);
    EXPECT_EQ(RootInt("c"), 0);
}

// How the scene hands collision points to scripts: a script class built
// through the three-step call, then appended to a script array.
TEST_F(ScriptVM, ClassInstantiatedThroughTheCall) {
    EXPECT_FALSE(vm.PrepareCall("Vector", nullptr, nullptr));
    ASSERT_TRUE(Run("class Vector { x = 0; y = 0; z = 0;\n"
                    "  constructor(a, b, c) { x = a; y = b; z = c; } }\n"));
    const SQInteger top = Top();
    std::unique_ptr<nScriptObject> points(vm.NewArray());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(vm.PrepareCall("Vector", nullptr, nullptr));
        vm.PushCallArgument(nScriptArgument(1.0f * i));
        vm.PushCallArgument(nScriptArgument(2.0f));
        vm.PushCallArgument(nScriptArgument(3.5f));
        nScriptArgument point;
        ASSERT_TRUE(vm.ExecuteCall(&point));
        ASSERT_EQ(point.GetKind(), nScriptArgument::kObject);
        EXPECT_TRUE(vm.ArrayAppend(point, points.get()));
    }
    EXPECT_EQ(Top(), top);
    ASSERT_TRUE(vm.SetVariable("points", nScriptArgument(points.get(), false), nullptr));
    ASSERT_TRUE(Run("n <- points.len(); sum <- (points[1].x + points[1].z) * 10;", "2"));
    EXPECT_EQ(RootInt("n"), 2);
    nScriptArgument sum;
    ASSERT_TRUE(vm.GetVariable("sum", sum, nullptr));
    float value = 0;
    sum.GetValue().GetFloat(&value);
    EXPECT_FLOAT_EQ(value, 45.0f);
}

// Content written on other systems names scripts with '\' and in any case.
TEST_F(ScriptVM, ScriptPathsWithBackslashesAndOtherCase) {
    const std::string path = WriteScript("found <- 1;");
    // The folder as it is; the script's own name through "./" in capitals.
    std::string odd = scripts.Path() + "/./" + path.substr(scripts.Path().size() + 1);
    for (size_t i = 0; i < odd.size(); ++i) {
        char& c = odd[i];
        if (c == '/') c = '\\';
        if (i > scripts.Path().size() && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    odd.replace(odd.size() - 4, 4, ".nut");
    ASSERT_TRUE(vm.RunScriptFile(odd.c_str())) << odd;
    EXPECT_EQ(RootInt("found"), 1);
}
