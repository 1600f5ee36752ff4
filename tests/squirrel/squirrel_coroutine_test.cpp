// Generators, threads and weak references: script behaviour and the native API around them.
#include "squirrel/squirrel.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

struct Capture {
    std::string out;
    std::string compileError;
    int handlerCalls = 0;
    SQRESULT handlerSuspend = 0;
};

Capture* CaptureOf(HSQUIRRELVM v) { return static_cast<Capture*>(sq_getforeignptr(v)); }

void PrintOut(HSQUIRRELVM v, const SQChar* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    CaptureOf(v)->out += buf;
}

void CompileError(HSQUIRRELVM v, const SQChar* desc, const SQChar*, SQInteger, SQInteger) {
    CaptureOf(v)->compileError = desc;
}

// An error handler in the style hosts write: it reports and then asks to suspend.
SQInteger SuspendingHandler(HSQUIRRELVM v) {
    CaptureOf(v)->handlerCalls++;
    CaptureOf(v)->handlerSuspend = sq_suspendvm(v);
    return CaptureOf(v)->handlerSuspend;
}

// Suspends the script calling it, handing back its argument.
SQInteger HostSuspend(HSQUIRRELVM v) { return sq_suspendvm(v); }

struct ScriptCase {
    const char* src;
    const char* expected;
};

class CoroutineTest : public ::testing::Test {
protected:
    void SetUp() override {
        v = sq_open(1024);
        ASSERT_NE(v, nullptr);
        sq_setforeignptr(v, &cap);
        sq_setprintfunc(v, PrintOut, PrintOut);
        sq_setcompilererrorhandler(v, CompileError);
        sq_pushroottable(v);
        sq_registerbaselib(v);
        sq_pushstring(v, "hostsuspend", -1);
        sq_newclosure(v, HostSuspend, 0);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }
    void TearDown() override { sq_close(v); }

    // Pushes the compiled script and the root table, ready for sq_call.
    void Load(const std::string& src) {
        ASSERT_TRUE(
            SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test", SQTrue)))
            << cap.compileError;
        sq_pushroottable(v);
    }

    // Runs a script; gives what it printed, followed by "ERROR: <message>" when it fails.
    std::string Run(const std::string& src) {
        cap.out.clear();
        SQInteger top = sq_gettop(v);
        if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test", SQTrue)))
            return "COMPILE: " + cap.compileError;
        sq_pushroottable(v);
        SQRESULT r = sq_call(v, 1, SQFalse, SQFalse);
        std::string res = cap.out;
        if (SQ_FAILED(r)) {
            sq_getlasterror(v);
            const SQChar* msg = "?";
            sq_tostring(v, -1);
            sq_getstring(v, -1, &msg);
            res += std::string("ERROR: ") + msg;
            sq_pop(v, 2);
        }
        sq_pop(v, 1);
        EXPECT_EQ(sq_gettop(v), top) << "stack not balanced after " << src;
        return res;
    }

    template <size_t N> void RunCases(const ScriptCase (&cases)[N]) {
        for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.src), c.expected) << c.src;
    }

    HSQUIRRELVM v = nullptr;
    Capture cap;
};

TEST_F(CoroutineTest, Generators) {
    const ScriptCase cases[] = {
        {"function g(a, b = 10) { yield a; yield b; return a + b; }"
         "local x = g(1); print(resume x + \" \" + resume x + \" \" + resume x + \" \" + "
         "x.getstatus())",
         "1 10 11 dead"},
        // the frame's captured locals stay shared with closures across suspensions
        {"function g() { local n = 1; local get = @() n; yield get; n = 2; yield get();"
         " n = 3; yield null; }"
         "local x = g(); local f = resume x; print(f()); print(resume x); print(f());"
         "resume x; print(f())",
         "1223"},
        // a try block around a yield still catches after the generator is resumed
        {"function g() { try { yield 1; throw \"boom\"; } catch (e) { yield \"caught \" + e; } }"
         "local x = g(); resume x; print(resume x)",
         "caught boom"},
        {"function g() { yield 1; } local x = g(); resume x; resume x; resume x",
         "ERROR: resuming dead generator"},
        {"local x; function g() { resume x; yield 1; } x = g(); resume x",
         "ERROR: resuming active generator"},
        {"resume 5", "ERROR: trying to resume a 'integer',only genenerator can be resumed"},
        // a generator's tail call keeps the generator's frame
        {"function id(v) { return v; } function g() { yield 1; return id(7); }"
         "local x = g(); resume x; print(resume x + \" \" + x.getstatus())",
         "7 dead"},
        // an error ends the generator
        {"function g() { yield 1; local t = {}; return t.missing; }"
         "local x = g(); resume x; try { resume x; } catch (e) { print(e + \" \" + "
         "x.getstatus()); }",
         "the index 'missing' does not exist dead"},
        {"function g() { foreach (i, v in [5, 6]) yield i * v; } local s = 0;"
         "foreach (v in g()) s += v; print(s)",
         "6"},
        // dropping a suspended generator frees it, captured locals included
        {"function g() { local big = array(100, 1); local f = @() big; yield f; yield 2; }"
         "local x = g(); local f = resume x; x = null; print(f().len())",
         "100"},
        // generators resuming generators are bounded by the native call depth
        {"function g() { yield resume g(); } resume g()", "ERROR: Native stack overflow"},
    };
    RunCases(cases);
}

TEST_F(CoroutineTest, Threads) {
    const ScriptCase cases[] = {
        {"local t = newthread(function(a) { local b = ::suspend(a + 1); return b * 2; });"
         "print(t.getstatus() + \" \" + t.call(1) + \" \" + t.getstatus() + \" \" + "
         "t.wakeup(5) + \" \" + t.getstatus())",
         "idle 2 suspended 10 idle"},
        // an idle thread can be called again
        {"local t = newthread(@(x) x * 3); print(t.call(2) + \" \" + t.call(3))", "6 9"},
        {"local t = newthread(@() 1); t.wakeup()", "ERROR: cannot wakeup a idle thread"},
        // a thread cannot wake or call itself
        {"local t; t = newthread(function() { return t.wakeup(); }); t.call()",
         "ERROR: cannot wakeup a running thread"},
        {"local t; t = newthread(function() { return t.call(); }); t.call()",
         "ERROR: cannot call a running thread"},
        // suspension needs a script frame directly below: not in generators or callbacks
        {"function g() { ::suspend(1); yield 2; } resume g()",
         "ERROR: cannot suspend through native calls"},
        {"local t = newthread(function() { [1].map(@(x) ::suspend(x)); }); t.call()",
         "ERROR: cannot suspend through native calls"},
        // wakeupthrow raises inside the thread, where a try may catch it
        {"local t = newthread(function() { try { ::suspend(1); } catch (e) { return \"got \" "
         "+ e; } });"
         "t.call(); print(t.wakeupthrow(\"x\"))",
         "got x"},
        {"local t = newthread(function() { ::suspend(1); }); t.call();"
         "print(t.wakeupthrow(\"x\", false) == null && t.getstatus() == \"idle\")",
         "true"},
        // threads nesting threads are bounded by the native call depth
        {"function f() { return newthread(f).call(); } f()", "ERROR: Native stack overflow"},
        // a suspended thread nobody holds is freed, frames and captured locals included
        {"local t = newthread(function() { local a = [1]; local f = @() a; ::suspend(f); });"
         "local f = t.call(); t = null; print(f()[0])",
         "1"},
        // a tail-called suspend returns the wakeup value from the frame
        {"local t = newthread(function() { return ::suspend(1); }); t.call();"
         "print(t.wakeup(4))",
         "4"},
    };
    RunCases(cases);
}

TEST_F(CoroutineTest, WeakReferencesAndCollection) {
    const ScriptCase cases[] = {
        {"local t = {}; local w = t.weakref(); print((w == t.weakref()) + \" \");"
         "t = null; print(w.ref())",
         "true null"},
        {"local a = [1]; local t = { w = a.weakref() }; print(typeof t.w + \" \");"
         "a = null; print(t.w)",
         "array null"},
        {"local w = \"text\".weakref(); print(typeof w + \" \" + w.ref())", "weakref text"},
        {"print(typeof (3).weakref() + \" \" + typeof null)", "integer null"},
        // unreachable suspended generators and threads in cycles go with the collector
        {"function make() { local h = {}; h.gen <- (function() { local me = h; yield 1; })();"
         " resume h.gen; return h.weakref(); }"
         "local w = make(); print((w.ref() != null) + \" \"); collectgarbage(); print(w.ref())",
         "true null"},
        {"function make() { local h = {};"
         " h.th <- newthread(function() { local me = h; ::suspend(1); }); h.th.call();"
         " return h.weakref(); }"
         "local w = make(); print((w.ref() != null) + \" \"); collectgarbage(); print(w.ref())",
         "true null"},
        {"local w; { local h = {}; h.me <- h; w = h.weakref(); }"
         "local r = resurrectunreachable(); print(r.len() > 0 && w.ref() != null)",
         "true"},
    };
    RunCases(cases);
}

TEST_F(CoroutineTest, HostRunsAndWakesAThread) {
    SQInteger top = sq_gettop(v);
    HSQUIRRELVM t = sq_newthread(v, 256);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sq_gettype(v, -1), OT_THREAD);
    HSQUIRRELVM got = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getthread(v, -1, &got)));
    EXPECT_EQ(got, t);
    EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);

    std::string src = "local a = hostsuspend(10); local b = hostsuspend(a + 1); return a + b;";
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(t, src.data(), (SQInteger)src.size(), "thread", SQTrue)));
    SQInteger ttop = sq_gettop(t);
    sq_pushroottable(t);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(t, 1, SQTrue, SQTrue)));
    EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
    SQInteger n = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(t, -1, &n)));
    EXPECT_EQ(n, 10);
    sq_pop(t, 1);

    sq_pushinteger(t, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(t, SQTrue, SQTrue, SQTrue, SQFalse)));
    EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(t, -1, &n)));
    EXPECT_EQ(n, 2);
    sq_pop(t, 1);

    sq_pushinteger(t, 5);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(t, SQTrue, SQTrue, SQTrue, SQFalse)));
    EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(t, -1, &n)));
    EXPECT_EQ(n, 6);
    sq_pop(t, 1);
    EXPECT_EQ(sq_gettop(t), ttop) << "the run's arguments stay after it finished";

    // nothing to wake any more
    EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(t, SQFalse, SQFalse, SQFalse, SQFalse)));
    sq_pop(t, 1);
    sq_pop(v, 1);
    EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(CoroutineTest, HostThrowsIntoASuspendedThread) {
    HSQUIRRELVM t = sq_newthread(v, 0);
    std::string src = "try { hostsuspend(1); } catch (e) { return \"caught \" + e; }";
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(t, src.data(), (SQInteger)src.size(), "thread", SQTrue)));
    sq_pushroottable(t);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(t, 1, SQFalse, SQTrue)));
    sq_pushstring(t, "oops", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(t, SQFalse, SQTrue, SQTrue, SQTrue)));
    const SQChar* s = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(t, -1, &s)));
    EXPECT_STREQ(s, "caught oops");
    sq_pop(t, 2);
    EXPECT_EQ(sq_gettop(t), 0);
    sq_pop(v, 1);
}

TEST_F(CoroutineTest, SuspendInsideTheErrorHandlerIsHarmless) {
    sq_newclosure(v, SuspendingHandler, 0);
    sq_seterrorhandler(v);
    SQInteger top = sq_gettop(v);
    Load("local t = {}; return t.nothing;");
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
    EXPECT_EQ(cap.handlerCalls, 1);
    EXPECT_TRUE(SQ_FAILED(cap.handlerSuspend));
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
    sq_getlasterror(v);
    const SQChar* s = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(v, -1, &s)));
    EXPECT_STREQ(s, "the index 'nothing' does not exist");
    sq_pop(v, 2);
    EXPECT_EQ(sq_gettop(v), top);
    // the VM still runs scripts afterwards
    cap.out.clear();
    Load("print(\"after\");");
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pop(v, 1);
    EXPECT_EQ(cap.out, "after");
}

TEST_F(CoroutineTest, WeakRefApi) {
    SQInteger top = sq_gettop(v);
    sq_newtable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_weakref(v, -1)));
    EXPECT_EQ(sq_gettype(v, -1), OT_WEAKREF);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
    EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
    sq_pop(v, 1);
    sq_remove(v, -2); // the only strong reference
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
    sq_pop(v, 2);
    // value types are their own weak reference; only weakrefs can be read through
    sq_pushinteger(v, 4);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_weakref(v, -1)));
    EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
    EXPECT_TRUE(SQ_FAILED(sq_getweakrefval(v, -1)));
    sq_pop(v, 2);
    EXPECT_EQ(sq_gettop(v), top);
}

} // namespace
