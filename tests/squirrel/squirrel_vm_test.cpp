// Language behaviour, the native API contract and robustness of the Squirrel VM.
#include "squirrel/sqstdlib.h"
#include "squirrel/squirrel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <thread>

namespace {

struct Capture {
    std::string out;
    std::string err;
    std::string compileError;
    SQInteger compileLine = 0;
    SQInteger compileColumn = 0;
};

Capture* CaptureOf(HSQUIRRELVM v) { return static_cast<Capture*>(sq_getforeignptr(v)); }

void Append(std::string& s, const SQChar* fmt, va_list ap) {
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, ap);
    s += buf;
}

void PrintOut(HSQUIRRELVM v, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Append(CaptureOf(v)->out, fmt, ap);
    va_end(ap);
}

void PrintErr(HSQUIRRELVM v, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Append(CaptureOf(v)->err, fmt, ap);
    va_end(ap);
}

void CompileError(HSQUIRRELVM v, const SQChar* desc, const SQChar*, SQInteger line,
                  SQInteger column) {
    CaptureOf(v)->compileError = desc;
    CaptureOf(v)->compileLine = line;
    CaptureOf(v)->compileColumn = column;
}

class SquirrelTest : public ::testing::Test {
protected:
    void SetUp() override {
        v = sq_open(1024);
        ASSERT_NE(v, nullptr);
        sq_setforeignptr(v, &cap);
        sq_setprintfunc(v, PrintOut, PrintErr);
        sq_setcompilererrorhandler(v, CompileError);
        sq_pushroottable(v);
        sq_registerbaselib(v);
        sq_pop(v, 1);
    }
    void TearDown() override { sq_close(v); }

    // Runs a script; returns its printed output, or "ERROR: <message>" when it fails. With
    // `report`, an uncaught error also reaches the error handler.
    std::string Run(const std::string& src, bool report = false) {
        cap.out.clear();
        SQInteger top = sq_gettop(v);
        if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test", SQTrue)))
            return "COMPILE: " + cap.compileError;
        sq_pushroottable(v);
        SQRESULT r = sq_call(v, 1, SQFalse, report ? SQTrue : SQFalse);
        sq_pop(v, 1);
        EXPECT_EQ(sq_gettop(v), top) << "stack not balanced after " << src;
        if (SQ_FAILED(r)) {
            sq_getlasterror(v);
            const SQChar* msg = "?";
            sq_tostring(v, -1);
            sq_getstring(v, -1, &msg);
            std::string res = cap.out + "ERROR: " + msg;
            sq_pop(v, 2);
            return res;
        }
        return cap.out;
    }

    HSQUIRRELVM v = nullptr;
    Capture cap;
};

struct ScriptCase {
    const char* src;
    const char* expected;
};

TEST_F(SquirrelTest, LanguageCases) {
    const ScriptCase cases[] = {
        // 32-bit integers wrap; shifts use the low five bits of the count
        {"print(0x7fffffff + 1)", "-2147483648"},
        {"local m = -2147483647 - 1; print(m / -1)", "-2147483648"},
        {"local m = -2147483647 - 1; print(m % -1)", "0"},
        {"print((1 << 33) + \" \" + (-1 >>> 28) + \" \" + (-16 >> 2))", "2 15 -4"},
        {"print(2147483647 * 2)", "-2"},
        // single-precision floats print like %g
        {"print(1.0/3 + \" \" + 1e10 + \" \" + 2.0 + \" \" + -0.0)", "0.333333 1e+10 2 -0"},
        {"print(16777216.0 + 1)", "1.67772e+07"},
        // strings: escapes, signed bytes, embedded zero
        {"print(\"\\x41\\x4a\".len() + \" \" + '\\xff' + \" \" + \"a\\0b\".len())", "2 -1 3"},
        {"local s = \"\"; foreach (c in \"\\xfe\") s += c; print(s)", "-2"},
        {"print(@\"a\"\"b\\n\")", "a\"b\\n"},
        // post-call initializers set existing members; a brace on the next line is a block,
        // and after "extends" a brace opens the class body
        {"class C { a = 0; b = 0; } local o = C() { a = 1, b = 2 }; print(o.a + o.b)", "3"},
        {"class C { a = 0; } try { C() { z = 1 }; } catch (e) { print(e); }",
         "the index 'z' does not exist"},
        {"function f() { print(\"f\"); } f()\n{ print(\"block\"); }", "fblock"},
        {"class B { x = 4; } function mkbase() { return B; } class D extends mkbase() { y = 5; }"
         "local d = D(); print(d.x + d.y)",
         "9"},
        // closures capture variables, not values; block locals are fresh per iteration
        {"local fs = []; for (local i = 0; i < 3; i++) { local k = i; fs.append(@() k); }"
         "foreach (f in fs) print(f())",
         "012"},
        {"local x = 1; local f = @() x; x = 5; print(f())", "5"},
        // a returned local that a closure captured keeps its value for the closure
        {"function f() { local x = 1, y = 5; ::g <- @() x; x = y; return x; }"
         "print(f() + \" \" + g())",
         "5 5"},
        {"function mk() { local n = 0; return function() { return ++n; }; }"
         "local c = mk(); c(); c(); print(c())",
         "3"},
        // defaults, varargs, tail calls
        {"function f(a, b = 2, c = 3) { return a + b + c; } print(f(1) + \" \" + f(1, 1))", "6 5"},
        {"function f(...) { return vargv.len(); } print(f(1, 2, 3))", "3"},
        {"function loop(n) { if (n == 0) return \"done\"; return loop(n - 1); } "
         "print(loop(100000))",
         "done"},
        // switch falls through until break; continue inside switch continues the loop
        {"local s = \"\"; foreach (i in [1, 2, 3]) { switch (i) { case 1: s += \"a\"; case 2: "
         "s += \"b\"; break; default: s += \"d\"; continue; } s += \"|\"; } print(s)",
         "ab|b|d"},
        // exceptions unwind through natives to the nearest try
        {"try { [3, 1, 2].sort(function(a, b) { throw \"cmp\"; }); } catch (e) { print(e); }",
         "cmp"},
        {"function thrower() { throw { code = 7 }; } try { thrower(); } catch (e) { "
         "print(e.code); }",
         "7"},
        {"local r = \"\"; for (local i = 0; i < 3; i++) { try { if (i == 1) break; r += i; } "
         "catch (e) {} } try { throw 1; } catch (e) { r += \"c\"; } print(r)",
         "0c"},
        // compound assignment and increments on every kind of target
        {"local t = { v = 1 }, a = [5]; t.v += 2; a[0]++; ++a[0]; t.v *= 2; print(t.v + \" \" + "
         "a[0])",
         "6 7"},
        {"local c = 10; local r = (c += 5); print(r + \" \" + c)", "15 15"},
        {"g <- 1; g++; ::g += 10; print(g)", "12"},
        // consts and enums are compile-time values
        {"enum E { A, B = 5, C } const K = -3; print(E.A + \" \" + E.B + \" \" + E.C + \" \" + K)",
         "0 5 1 -3"},
        // comparisons across types
        {"print((1 == 1.0) + \" \" + (null < 1) + \" \" + (\"a\" < \"b\") + \" \" + (2 <=> 1))",
         "true true true 1"},
        {"print(1 && \"x\")", "x"},
        {"print(null || 0 || \"last\")", "last"},
        // the collector can hand unreachable cycles back instead of freeing them
        {"function mk() { local x = { tag = 1 }; x.me <- x; } collectgarbage(); mk();"
         "local r = resurrectunreachable(); print(r.len() + \" \" + r[0].tag + \" \" +"
         "(resurrectunreachable() == null))",
         "1 1 true"},
        // 'in' looks at own slots only; reads and writes go through the delegate chain
        {"local p = { x = 1 }; local t = {}.setdelegate(p); t.x = 2;"
         "print((\"x\" in t) + \" \" + t.x + \" \" + p.x)",
         "false 2 2"},
        // runtime error messages
        {"local t = {}; t.a = 1;", "ERROR: the index 'a' does not exist"},
        {"print(1 / 0)", "ERROR: division by zero"},
        {"local a = []; a.x <- 1", "ERROR: indexing array with string"},
        {"function f(a) {} f()", "ERROR: wrong number of parameters (1 passed, 2 required)"},
        {"undefined_fn()", "ERROR: the index 'undefined_fn' does not exist"},
    };
    for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.src), c.expected) << c.src;
}

struct CompileErrorCase {
    const char* src;
    const char* message;
    SQInteger line;
    SQInteger column;
};

TEST_F(SquirrelTest, CompileErrorsCarryMessageAndPosition) {
    const CompileErrorCase cases[] = {
        // The first line's columns count from 0, every later line's from 1.
        {"local broken = ok(1) +* 2;", "expression expected", 1, 23},
        {"\n\nlocal = 5;", "expected 'IDENTIFIER'", 3, 8},
        {"x = \"unterminated", "unfinished string", 1, 17},
        {"local a = 1 local b = 2", "end of statement expected (; or lf)", 1, 17},
        {"/* open comment", "missing \"*/\" in comment", 1, 15},
        {"break;", "'break' has to be in a loop block", 1, 6},
        {"\nlocal m = 0x1FFFFFFFF;", "too many digits for an Hex number", 2, 22},
    };
    for (const CompileErrorCase& c : cases) {
        cap.compileError.clear();
        SQInteger top = sq_gettop(v);
        EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, c.src, (SQInteger)strlen(c.src), "t", SQTrue)));
        EXPECT_EQ(sq_gettop(v), top);
        EXPECT_EQ(cap.compileError, c.message) << c.src;
        EXPECT_EQ(cap.compileLine, c.line) << c.src;
        EXPECT_EQ(cap.compileColumn, c.column) << c.src;
    }
}

TEST_F(SquirrelTest, DeepNestingIsACompileErrorNotACrash) {
    std::string src = "local x = " + std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_EQ(Run(src), "COMPILE: nesting too deep");
    std::string blocks = std::string(100000, '{') + std::string(100000, '}');
    EXPECT_EQ(Run(blocks), "COMPILE: nesting too deep");
}

TEST_F(SquirrelTest, MoreLiteralsThanOperandsCanName) {
    // Past 65536 literals, names and keys no longer fit an instruction operand.
    std::string src = "local a = [";
    for (int k = 0; k < 70000; k++) src += "\"s" + std::to_string(k) + "\",";
    src += "]; g <- 1; g++; ::g += 2; local t = { late = 5 }; t.late *= 2;"
           "print(a.len() + \" \" + g + \" \" + t.late + \" \" + a[69999]);";
    EXPECT_EQ(Run(src), "70000 4 10 s69999");
}

TEST_F(SquirrelTest, RunawayRecursionRaisesStackOverflow) {
    EXPECT_EQ(Run("function f(n) { return 1 + f(n + 1); } try { f(0); } catch (e) { print(e); }"),
              "stack overflow");
    // recursion through a native callback is bounded as well
    EXPECT_EQ(
        Run("function g() { return [1].map(@(x) g()); } try { g(); } catch (e) { print(e); }"),
        "Native stack overflow");
}

TEST_F(SquirrelTest, InstructionBudgetStopsEndlessLoops) {
    sq_setinstructionbudget(v, 100000);
    EXPECT_EQ(Run("while (true) {}"), "ERROR: instruction budget exhausted");
    sq_setinstructionbudget(v, 100000);
    EXPECT_EQ(Run("function f() { f(); } f()"), "ERROR: instruction budget exhausted");
    sq_setinstructionbudget(v, 0);
    EXPECT_EQ(Run("local n = 0; for (local i = 0; i < 200000; i++) n++; print(n)"), "200000");
}

// However a script hides its endless loop, a stop request ends it, and no try/catch outlasts
// it: the request is raised again at every backward jump and call.
TEST_F(SquirrelTest, StopRequestEndsEveryEndlessScript) {
    const char* const scripts[] = {
        "while (true) {}",
        "for (;;) {}",
        "do {} while (true)",
        "while (true) try { while (true) {} } catch (e) {}",
        "while (true) { try { while (true) {} } catch (e) { print(e) } }",
        "function f() { try { f() } catch (e) { f() } } f()",
        "function f() { return f() } f()",
        "function g() { while (true) yield 1 } foreach (x in g()) {}",
        "local t = newthread(function() { while (true) {} }); t.call()",
        "[1, 2].map(function(x) { while (true) {} })",
        "local a = [3, 1, 2]; while (true) try { a.sort(@(x, y) x <=> y) } catch (e) {}",
        "class C { function _get(k) { while (true) {} } } C().x",
    };
    sq_requeststop(v, "stop asked");
    for (const char* script : scripts) {
        const std::string result = Run(script);
        EXPECT_EQ(result.substr(result.find("ERROR: ")), "ERROR: stop asked") << script;
    }
    // Withdrawn, scripts run as before.
    sq_requeststop(v, nullptr);
    EXPECT_EQ(Run("local n = 0; for (local i = 0; i < 1000; i++) n++; print(n)"), "1000");
}

// A native that calls back into scripts stops at the request, however plain the callback:
// called straight from the host, with no script frame around it to look at the request, each
// of these runs a callback without loop or call ten thousand times. Without the request they
// run to their end.
TEST_F(SquirrelTest, StopRequestReachesCallbacksOfNatives) {
    ASSERT_EQ(Run("data <- array(10000, 1); table <- {}; foreach (i, x in data) table[i] <- x;"
                  "order <- @(x, y) x <=> y; sum <- @(a, x) a + x; same <- @(x) x"),
              "");
    const struct {
        const char* self;
        const char* method;
        const char* callback;
    } calls[] = {
        {"data", "sort", "order"},    {"data", "reduce", "sum"},    {"data", "map", "same"},
        {"data", "apply", "same"},    {"data", "filter", "order"},  {"table", "filter", "order"},
        {"table", "map", "order"},
    };
    // self.method(callback), the three found among the globals; the error it raised, or "".
    const auto call = [this](const char* self, const char* method, const char* callback) {
        const SQInteger top = sq_gettop(v);
        sq_pushroottable(v);
        sq_pushstring(v, self, -1);
        sq_get(v, -2);
        sq_pushstring(v, method, -1);
        sq_get(v, -2);
        sq_push(v, -2);
        sq_pushstring(v, callback, -1);
        sq_get(v, -5);
        std::string error;
        if (SQ_FAILED(sq_call(v, 2, SQFalse, SQFalse))) {
            const SQChar* message = "?";
            sq_getlasterror(v);
            sq_getstring(v, -1, &message);
            error = message;
        }
        sq_settop(v, top);
        return error;
    };
    for (const auto& c : calls) {
        const std::string name = std::string(c.self) + "." + c.method;
        EXPECT_EQ(call(c.self, c.method, c.callback), "") << name;
        sq_requeststop(v, "stop asked");
        EXPECT_EQ(call(c.self, c.method, c.callback), "stop asked") << name;
        sq_requeststop(v, nullptr);
    }
}

TEST_F(SquirrelTest, StopRequestFromAnotherThreadReachesARunningLoop) {
    std::atomic<bool> started{false};
    sq_pushroottable(v);
    sq_pushstring(v, "started", -1);
    sq_pushuserpointer(v, &started);
    sq_newclosure(
        v,
        [](HSQUIRRELVM vm) -> SQInteger {
            SQUserPointer flag = nullptr;
            sq_getuserpointer(vm, -1, &flag);
            static_cast<std::atomic<bool>*>(flag)->store(true);
            return 0;
        },
        1);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    std::thread requester([&] {
        while (!started.load()) std::this_thread::yield();
        sq_requeststop(v, "asked from outside");
    });
    EXPECT_EQ(Run("started(); while (true) try { while (true) {} } catch (e) {}"),
              "ERROR: asked from outside");
    requester.join();
    sq_requeststop(v, nullptr);
}

// The host's own check runs on the script's thread, once for each request, and what it
// returns stops the script.
TEST_F(SquirrelTest, StopCheckRunsOnTheScriptsThreadWhenAsked) {
    struct Check {
        std::thread::id main = std::this_thread::get_id();
        std::atomic<int> calls{0};
        bool on_main = true;
    };
    static Check* check = nullptr;
    Check state;
    check = &state;
    sq_setstopcheck(v, [](HSQUIRRELVM) -> const SQChar* {
        check->on_main = check->on_main && std::this_thread::get_id() == check->main;
        return ++check->calls == 3 ? "checked out" : nullptr;
    });
    // Not asked: a script runs to its end without the check.
    EXPECT_EQ(Run("local n = 0; for (local i = 0; i < 100000; i++) n++; print(n)"), "100000");
    EXPECT_EQ(state.calls.load(), 0);
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done.load()) {
            sq_requeststopcheck(v);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(Run("while (true) try { while (true) {} } catch (e) {}"), "ERROR: checked out");
    done = true;
    ticker.join();
    EXPECT_EQ(state.calls.load(), 3);
    EXPECT_TRUE(state.on_main);
    sq_setstopcheck(v, nullptr);
    sq_requeststop(v, nullptr);
    check = nullptr;
}

TEST_F(SquirrelTest, CompileBufferNeedsNoTerminator) {
    const char src[] = {'p', 'r', 'i', 'n', 't', '(', '4', '2', ')', 'X', 'X'};
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, 9, "buf", SQTrue)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pop(v, 1);
    EXPECT_EQ(cap.out, "42");
    EXPECT_EQ(sq_gettop(v), 0);
}

// ------------------------------------------------------------------ native API

int gReleased = 0;
SQInteger CountRelease(SQUserPointer, SQInteger) {
    gReleased++;
    return 0;
}

TEST_F(SquirrelTest, ReleaseHookRunsWhenLastReferenceGoes) {
    gReleased = 0;
    sq_pushroottable(v);
    sq_pushstring(v, "ud", -1);
    sq_newuserdata(v, 16);
    sq_setreleasehook(v, -1, CountRelease);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_EQ(gReleased, 0);
    EXPECT_EQ(Run("local keep = ud; delete ::ud; print(\"x\")"), "x");
    EXPECT_EQ(gReleased, 1); // freed when the script's local went away
}

TEST_F(SquirrelTest, CyclesWaitForTheCollector) {
    gReleased = 0;
    sq_pushroottable(v);
    sq_pushstring(v, "ud", -1);
    sq_newuserdata(v, 4);
    sq_setreleasehook(v, -1, CountRelease);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_EQ(Run("local a = { u = ::ud }; a.self <- a; delete ::ud;"), "");
    EXPECT_EQ(gReleased, 0);
    EXPECT_EQ(Run("print(collectgarbage() > 0)"), "true");
    EXPECT_EQ(gReleased, 1);
}

TEST(SquirrelClose, CloseFreesCyclesAndHeldReferences) {
    gReleased = 0;
    HSQUIRRELVM v = sq_open(1024);
    sq_newtable(v);
    HSQOBJECT t;
    sq_getstackobj(v, -1, &t);
    sq_addref(v, &t); // never released by the host
    sq_pushstring(v, "self", -1);
    sq_push(v, -2);
    sq_newslot(v, -3, SQFalse); // t.self = t
    sq_pushstring(v, "ud", -1);
    sq_newuserdata(v, 8);
    sq_setreleasehook(v, -1, CountRelease);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    sq_close(v); // LeakSanitizer checks that nothing stays behind
    EXPECT_EQ(gReleased, 1);
}

std::string gHandlerFunc;
SQInteger gHandlerLine = 0;
int gHandlerCalls = 0;
SQInteger RecordingHandler(HSQUIRRELVM v) {
    gHandlerCalls++;
    SQStackInfos si;
    if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &si))) {
        gHandlerFunc = si.funcname ? si.funcname : "NOINFO";
        gHandlerLine = si.line;
    }
    return 0;
}

TEST_F(SquirrelTest, ErrorHandlerSeesTheFailingFrame) {
    sq_newclosure(v, RecordingHandler, 0);
    sq_seterrorhandler(v);
    gHandlerCalls = 0;
    const char* src = "function inner() {\n  local t = {};\n  return t.missing;\n}\ninner();";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "h", SQTrue)));
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pop(v, 1);
    EXPECT_EQ(gHandlerCalls, 1);
    EXPECT_EQ(gHandlerFunc, "inner");
    EXPECT_EQ(gHandlerLine, 3);
    EXPECT_EQ(sq_gettop(v), 0);

    // an error caught by a script try does not reach the handler
    gHandlerCalls = 0;
    EXPECT_EQ(Run("try { null.x; } catch (e) { print(\"c\"); }"), "c");
    EXPECT_EQ(gHandlerCalls, 0);
}

// The error handler runs on top of whatever reached a limit: it still sees the frame that
// failed, and the handler's own calls have room.
TEST_F(SquirrelTest, ErrorHandlerRunsAtEveryLimit) {
    struct Case {
        const char* src;
        const char* error;
        const char* frame;
    } cases[] = {
        // the depth of calls
        {"function f(n) { return f(n + 1) + 1 } f(0)", "stack overflow", "f"},
        // the value stack, with frames of many registers
        {"function f(n) { local a = [n, n + 1, n + 2, n + 3, n + 4, n + 5, n + 6, n + 7,"
         " n + 8, n + 9, n + 10, n + 11, n + 12, n + 13, n + 14, n + 15];"
         " return f(n + 1) + a.len() } f(0)",
         "stack overflow", "f"},
        // nested interpreter loops, through a native and through constructors
        {"function g() { return [1].map(@(x) g()); } g()", "Native stack overflow", "g"},
        {"class K { constructor() { K(); } } K()", "Native stack overflow", "constructor"},
    };
    sq_newclosure(v, RecordingHandler, 0);
    sq_seterrorhandler(v);
    for (const Case& c : cases) {
        gHandlerCalls = 0;
        gHandlerFunc.clear();
        EXPECT_EQ(Run(c.src, true), std::string("ERROR: ") + c.error) << c.src;
        EXPECT_EQ(gHandlerCalls, 1) << c.src;
        EXPECT_EQ(gHandlerFunc, c.frame) << c.src;
    }
    // A handler written in script gets its room too: it calls natives and script functions.
    const char* scripted =
        "function say(e) { print(\"handled \" + e + \" in \" + getstackinfos(3).func) }\n"
        "seterrorhandler(function(e) { say(e) })\n";
    for (const Case& c : cases) {
        EXPECT_EQ(Run(std::string(scripted) + c.src, true),
                  std::string("handled ") + c.error + " in " + c.frame + "ERROR: " + c.error)
            << c.src;
    }
    // A handler that runs away itself is stopped at its own limit, and the limits are the
    // old ones afterwards.
    EXPECT_EQ(Run("seterrorhandler(function(e) { local f; f = function(n) { return f(n + 1) + 1 }; "
                  "f(0) })\n"
                  "function h(n) { return h(n + 1) + 1 } h(0)",
                  true),
              "ERROR: stack overflow");
    EXPECT_EQ(Run("function f(n) { return n == 0 ? 0 : 1 + f(n - 1) } print(f(1000))"), "1000");
    EXPECT_EQ(Run("function f(n) { return 1 + f(n + 1); } try { f(0); } catch (e) { print(e); }"),
              "stack overflow");
}

// A runaway recursion is reported whatever its frames hold: with few registers a frame the
// depth of calls ends it, with many the value stack, and both leave the handler its room.
TEST_F(SquirrelTest, RunawayRecursionIsReportedWhateverItsFramesHold) {
    sq_newclosure(v, RecordingHandler, 0);
    sq_seterrorhandler(v);
    for (int locals = 0; locals <= 20; locals++) {
        SCOPED_TRACE(locals);
        std::string walk = "function walk(node) { ";
        for (int k = 0; k < locals; k++) walk += "local l" + std::to_string(k) + " = node; ";
        walk += "return 1 + walk(node) }\n";
        gHandlerCalls = 0;
        gHandlerFunc.clear();
        EXPECT_EQ(Run(walk + "walk(1)", true), "ERROR: stack overflow");
        EXPECT_EQ(gHandlerCalls, 1);
        EXPECT_EQ(gHandlerFunc, "walk");
        EXPECT_EQ(Run(walk + "try { walk(1) } catch (e) { print(e) }"), "stack overflow");
    }
}

SQInteger NativeThrowingBadAlloc(HSQUIRRELVM) { throw std::bad_alloc(); }

// An allocation that fails in a native is the native's error, which the script may catch;
// the machine goes on.
TEST_F(SquirrelTest, AFailedAllocationIsAScriptError) {
    sq_pushroottable(v);
    sq_pushstring(v, "allocate", -1);
    sq_newclosure(v, NativeThrowingBadAlloc, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    sq_newclosure(v, RecordingHandler, 0);
    sq_seterrorhandler(v);
    gHandlerCalls = 0;
    EXPECT_EQ(Run("function use() { return allocate() }\nuse()", true), "ERROR: out of memory");
    EXPECT_EQ(gHandlerCalls, 1);
    EXPECT_EQ(gHandlerFunc, "use");
    EXPECT_EQ(Run("try { allocate() } catch (e) { print(e) }"), "out of memory");
    // through a metamethod and a native calling back into script
    EXPECT_EQ(Run("class C { function _get(k) { return ::allocate() } }\n"
                  "try { C().x } catch (e) { print(e) }"),
              "out of memory");
    EXPECT_EQ(Run("try { [1, 2].map(@(x) allocate()) } catch (e) { print(e) }"),
              "out of memory");
    EXPECT_EQ(Run("print([1, 2].map(@(x) x * 2).len())"), "2");
}

SQInteger NativeConcat(HSQUIRRELVM v) {
    const SQChar* s;
    SQInteger n;
    if (SQ_FAILED(sq_getstring(v, 2, &s)) || SQ_FAILED(sq_getinteger(v, 3, &n)))
        return sq_throwerror(v, "bad arguments");
    std::string r = s + std::to_string(n);
    sq_pushstring(v, r.c_str(), -1);
    return 1;
}

TEST_F(SquirrelTest, NativeParameterChecks) {
    sq_pushroottable(v);
    sq_pushstring(v, "cat", -1);
    sq_newclosure(v, NativeConcat, 0);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, 3, ".s n")));
    sq_setnativeclosurename(v, -1, "cat");
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_EQ(Run("print(cat(\"a\", 2.9))"), "a2");
    EXPECT_EQ(Run("cat(1, 2)"),
              "ERROR: parameter 1 has an invalid type 'integer' ; expected: 'string'");
    EXPECT_EQ(Run("cat(\"a\")"), "ERROR: wrong number of parameters");
}

SQInteger NativeTop(HSQUIRRELVM v) {
    sq_pushinteger(v, sq_gettop(v));
    return 1;
}

// Every change of a native's checks holds from the next call on, whichever way the
// interpreter enters the native; free variables sit above the arguments.
TEST_F(SquirrelTest, NativeChecksFollowEveryChange) {
    const auto setChecks = [&](SQInteger n, const SQChar* mask) {
        sq_pushroottable(v);
        sq_pushstring(v, "top", -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
        ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, n, mask)));
        sq_pop(v, 2);
    };
    sq_pushroottable(v);
    sq_pushstring(v, "top", -1);
    sq_newclosure(v, NativeTop, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "topfree", -1);
    sq_pushinteger(v, 7);
    sq_newclosure(v, NativeTop, 1);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_EQ(Run("print(top() + \" \" + top(1, 2) + \" \" + topfree(1))"), "1 3 3");
    const struct {
        SQInteger nparams;
        const SQChar* mask;
        const char* script;
        const char* expected;
    } kCases[] = {
        {2, ".n", "print(top(5))", "2"},
        {2, ".n", "top(1, 2)", "ERROR: wrong number of parameters"},
        {2, ".n", "top(\"x\")",
         "ERROR: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
        // At least two, with a mask for a third parameter that a shorter call never meets.
        {-2, ".ns", "print(top(1) + \" \" + top(1, \"s\", null))", "2 4"},
        {-2, ".ns", "top(1, 2)",
         "ERROR: parameter 2 has an invalid type 'integer' ; expected: 'string'"},
        {-2, ".ns", "top()", "ERROR: wrong number of parameters"},
        // An exact count shorter than the mask: the mask past it is never tested.
        {2, ".ns", "print(top(3))", "2"},
        {0, nullptr, "print(top() + \" \" + top(\"a\", \"b\"))", "1 3"},
    };
    for (const auto& c : kCases) {
        setChecks(c.nparams, c.mask);
        for (int round = 0; round < 2; round++)
            EXPECT_EQ(Run(c.script), c.expected)
                << c.script;
    }
}

std::string gLevels;
SQInteger RecordLevels(HSQUIRRELVM v) {
    gLevels.clear();
    SQStackInfos si;
    for (SQInteger level = 0; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
        gLevels += si.funcname ? si.funcname : "NOINFO";
        gLevels += ":" + std::to_string(si.line) + " ";
    }
    return 0;
}

TEST_F(SquirrelTest, StackInfosNameNativeAndAnonymousFrames) {
    sq_pushroottable(v);
    sq_pushstring(v, "probe", -1);
    sq_newclosure(v, RecordLevels, 0);
    sq_setnativeclosurename(v, -1, "probe");
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_EQ(Run("function named() {\n  (@() probe())();\n}\nnamed();"), "");
    EXPECT_EQ(gLevels, "probe:-1 NOINFO:2 named:2 main:4 ");
}

TEST_F(SquirrelTest, StackReadsFollowTheirTypeRules) {
    sq_pushfloat(v, 2.75f);
    SQInteger i = 0;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, -1, &i)));
    EXPECT_EQ(i, 2);
    SQBool b;
    EXPECT_TRUE(SQ_FAILED(sq_getbool(v, -1, &b)));
    const SQChar* s;
    EXPECT_TRUE(SQ_FAILED(sq_getstring(v, -1, &s)));
    sq_pushinteger(v, 3);
    SQFloat f = 0;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getfloat(v, -1, &f)));
    EXPECT_EQ(f, 3.0f);
    EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
    EXPECT_EQ(sq_gettop(v), 2);
    sq_settop(v, 0);
}

TEST_F(SquirrelTest, GetPushesNothingOnAMiss) {
    sq_newtable(v);
    sq_pushstring(v, "k", -1);
    sq_pushinteger(v, 5);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    sq_pushstring(v, "k", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQInteger i = 0;
    sq_getinteger(v, -1, &i);
    EXPECT_EQ(i, 5);
    sq_pop(v, 1);
    sq_pushstring(v, "missing", -1);
    EXPECT_TRUE(SQ_FAILED(sq_get(v, -2)));
    EXPECT_EQ(sq_gettop(v), 1);
    // sq_set needs an existing slot
    sq_pushstring(v, "other", -1);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_FAILED(sq_set(v, -3)));
    EXPECT_EQ(sq_gettop(v), 1);
    sq_pop(v, 1);
}

TEST_F(SquirrelTest, CallLeavesTheCalleeAndPushesTheResult) {
    ASSERT_EQ(Run("function twice(x) { return x * 2; }"), "");
    sq_pushroottable(v);
    sq_pushstring(v, "twice", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushroottable(v);
    sq_pushinteger(v, 21);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQTrue)));
    SQInteger r = 0;
    sq_getinteger(v, -1, &r);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(sq_gettop(v), 3); // root, closure, result
    sq_settop(v, 0);
}

// Behaviours scripts observe that the conformance scripts do not all pin down.
TEST_F(SquirrelTest, BuiltinsAndClassesAsTheLanguageHasThem) {
    const ScriptCase cases[] = {
        // strings: exponent forms, bases, negative indexes, slice() and find() at the end
        {"print(\"1e3\".tointeger() + \" \" + \"2.5e1\".tofloat() + \" \" + \"ff\".tointeger(16))",
         "1000 25 255"},
        {"try { \"1\".tointeger(1); } catch (e) { print(e); }", "cannot convert the string"},
        {"print(\"abc\"[-1] + \" \" + \"abc\".slice() + \" \" + \"abc\".find(\"\", 3))",
         "99 abc null"},
        // callbacks that grow or shrink their array visit what it held when they started
        {"local a = [1, 2]; local r = a.map(function(x) { a.append(x); return x; });"
         "print(r.len() + \" \" + a.len())",
         "2 4"},
        {"local a = [1, 2, 3], n = 0; a.apply(function(x) { n++; a.resize(1); return x; });"
         "print(n)",
         "1"},
        {"local a = [1, 2]; local f = a.filter(function(i, x) { a.append(x); return true; });"
         "print(f.len() + \" \" + a.reduce(function(p, x) { a.append(x); return p + x; }))",
         "2 6"},
        // comparators answer by sign or truth; other throws than messages are not passed on
        {"local a = [3, 1, 2]; a.sort(@(x, y) x > y ? 0.5 : -0.5); print(a[0] + \"\" + a[2])",
         "13"},
        {"try { [3, 1, 2].sort(function(x, y) { throw { code = 1 }; }); } catch (e) { print(e); }",
         "compare func failed"},
        {"local a = [4, 3, 2, 1]; try { a.sort(function(x, y) { a.pop(); return x <=> y; }); }"
         "catch (e) { print(e); }",
         "array resized during sort operation"},
        // error texts
        {"local x = null; x.a = 1;", "ERROR: trying to set 'null'"},
        {"function f(a, ...) {} f()", "ERROR: wrong number of parameters (1 passed, at least 2 required)"},
        // tostring of coroutines and weak references
        {"function g() { yield 1; } print(g().tostring().slice(0, 10) + \"|\" +"
         "newthread(g).tostring().slice(0, 7) + \"|\" + {}.weakref().tostring().slice(0, 8))",
         "(generator|(thread|(weakref"},
        // a class's members change only by declaration (<-), statics and methods alike
        {"class C { static s = 1; function m() { return 1; } }"
         "try { C.s = 2; } catch (e) { print(e + \" \"); } try { C.m = @() 2; } catch (e) {"
         "print(e + \" \"); } C.m <- @() 2; print(C.s + \" \" + C().m())",
         "trying to set 'class' trying to set 'class' 1 2"},
        // a table's built-in methods come before its delegate's _get
        {"local t = {}.setdelegate({ _get = @(k) \"dyn \" + k }); print(t.len() + \" \" + t.nothing)",
         "0 dyn nothing"},
        // setroot and bindenv hold their tables weakly
        {"local f = @() ::x; local r = { x = 1 }; f.setroot(r); print(f()); r = null;"
         "try { f(); } catch (e) { print(\" gone\"); }",
         "1 gone"},
        {"local g = (@() this).bindenv({}); print(g() == null)", "true"},
        // generators with try and yield under foreach and inside an outer try
        {"function g() { try { yield 1; throw \"in\"; } catch (e) { yield e; } } local s = \"\";"
         "foreach (v in g()) s += v; print(s)",
         "1in"},
        {"function g() { yield 1; throw \"out\"; } try { foreach (v in g()) print(v); }"
         "catch (e) { print(\" \" + e); }",
         "1 out"},
        {"function g() { foreach (i in [1, 2]) { try { yield i; } catch (e) {} } } local s = 0;"
         "foreach (v in g()) { try { throw v; } catch (e) { s += e; } } print(s)",
         "3"},
    };
    for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.src), c.expected) << c.src;
}

SQInteger NativeGetNothing(HSQUIRRELVM v) {
    sq_pushnull(v);
    return sq_throwobject(v);
}

// A _get that throws null means "no such member": the access fails as a plain miss, and the
// error handler hears of it once, from where the member was read.
TEST_F(SquirrelTest, GetThrowingNullIsAMissNotAnError) {
    sq_newclosure(v, RecordingHandler, 0);
    sq_seterrorhandler(v);
    sq_pushroottable(v);
    sq_pushstring(v, "N", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(v, SQFalse)));
    sq_pushstring(v, "_get", -1);
    sq_newclosure(v, NativeGetNothing, 0);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    sq_pop(v, 1);
    for (const char* access : {"N().foo", "S().foo"}) {
        std::string src = "class S { function _get(k) { throw null; } }\n"
                          "try { " + std::string(access) + "; } catch (e) { print(e); }\n" +
                          access + ";";
        gHandlerCalls = 0;
        gHandlerFunc.clear();
        EXPECT_EQ(Run(src, true),
                  "the index 'foo' does not existERROR: the index 'foo' does not exist")
            << access;
        EXPECT_EQ(gHandlerCalls, 1) << access;
        EXPECT_EQ(gHandlerFunc, "main") << access;
    }
}

TEST_F(SquirrelTest, ErrorReportListsCapturedAndHiddenLocals) {
    sqstd_seterrorhandlers(v);
    const char* src = "local cap = \"c\";\n"
                      "function f() {\n"
                      "  local rows = [10];\n"
                      "  foreach (k, v in rows) {\n"
                      "    foreach (w in [20]) { local u = cap; null.x; }\n"
                      "  }\n"
                      "}\n"
                      "f();";
    cap.err.clear();
    EXPECT_EQ(Run(src, true), "ERROR: the index 'x' does not exist");
    // Captured variables first, then the frame's locals from the last declared; the
    // iteration state is named only over a container held in a local.
    const char* locals = "\nLOCALS\n[cap] \"c\"\n[u] \"c\"\n[w] 20\n[@INDEX@] 0\n"
                         "[@ITERATOR@] 1\n[v] 10\n[k] 0\n[rows] ARRAY\n[this] TABLE\n[cap] \"c\"\n";
    EXPECT_NE(cap.err.find(locals), std::string::npos) << cap.err;
}

} // namespace
