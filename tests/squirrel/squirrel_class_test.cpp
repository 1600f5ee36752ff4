// Classes, instances and metamethods: the native API's class half and script behaviour.
#include "squirrel/sqstdlib.h"
#include "squirrel/squirrel.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string* g_out = nullptr;

void PrintOut(HSQUIRRELVM, const SQChar* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (g_out) *g_out += buf;
}

// Native objects owned by instances; the hook records every release.
struct Counter {
    int value;
};
std::vector<int>* g_released = nullptr;

SQInteger ReleaseCounter(SQUserPointer p, SQInteger) {
    Counter* c = static_cast<Counter*>(p);
    if (g_released) g_released->push_back(c ? c->value : -1);
    delete c;
    return 1;
}

int kCounterTag; // its address is the type tag
int kOtherTag;

// constructor(value): attaches a native Counter
SQInteger CounterCtor(HSQUIRRELVM v) {
    SQInteger n = 0;
    if (SQ_FAILED(sq_getinteger(v, 2, &n))) return sq_throwerror(v, "integer expected");
    Counter* c = new Counter{(int)n};
    sq_setinstanceup(v, 1, c);
    sq_setreleasehook(v, 1, ReleaseCounter);
    return 0;
}

SQInteger CounterGet(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, &kCounterTag))) return SQ_ERROR;
    sq_pushinteger(v, static_cast<Counter*>(p)->value);
    return 1;
}

class SquirrelClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_out = &out;
        g_released = &released;
        v = sq_open(1024);
        ASSERT_NE(v, nullptr);
        sq_setprintfunc(v, PrintOut, PrintOut);
        sq_pushroottable(v);
        sq_registerbaselib(v);
        sq_pop(v, 1);
    }
    void TearDown() override {
        if (v) sq_close(v);
        g_out = nullptr;
        g_released = nullptr;
    }

    void NewSlotFn(const char* name, SQFUNCTION f) {
        sq_pushstring(v, name, -1);
        sq_newclosure(v, f, 0);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    }

    // Defines root.Counter: a native class tagged with kCounterTag.
    void DefineCounter() {
        SQInteger top = sq_gettop(v);
        sq_pushroottable(v);
        sq_pushstring(v, "Counter", -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(v, SQFalse)));
        ASSERT_TRUE(SQ_SUCCEEDED(sq_settypetag(v, -1, &kCounterTag)));
        NewSlotFn("constructor", CounterCtor);
        NewSlotFn("get", CounterGet);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
        sq_pop(v, 1);
        ASSERT_EQ(sq_gettop(v), top);
    }

    // Runs a script; returns its output, or the output and "ERROR: <message>".
    std::string Run(const std::string& src) {
        out.clear();
        SQInteger top = sq_gettop(v);
        if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test", SQTrue)))
            return "COMPILE ERROR";
        sq_pushroottable(v);
        SQRESULT r = sq_call(v, 1, SQFalse, SQFalse);
        sq_pop(v, 1);
        std::string res = out;
        if (SQ_FAILED(r)) {
            sq_getlasterror(v);
            const SQChar* msg = "?";
            sq_tostring(v, -1);
            sq_getstring(v, -1, &msg);
            res += std::string("ERROR: ") + msg;
            sq_pop(v, 2);
        }
        EXPECT_EQ(sq_gettop(v), top) << "stack not balanced after " << src;
        return res;
    }

    // Pushes root[name].
    void PushGlobal(const char* name) {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
        sq_remove(v, -2);
    }

    HSQUIRRELVM v = nullptr;
    std::string out;
    std::vector<int> released;
};

TEST_F(SquirrelClassTest, ReleaseHookRunsAtLastReleaseAndAtClose) {
    DefineCounter();
    EXPECT_EQ(Run("local a = Counter(1); local b = Counter(2); print(a.get() + b.get()); a = null;"
                  "print(\",\" + ::released_marker);"),
              "3ERROR: the index 'released_marker' does not exist");
    // a went when its last reference did; b when the script's frame ended
    EXPECT_EQ(released, (std::vector<int>{1, 2}));
    EXPECT_EQ(Run("::keep <- Counter(7); ::cyc <- Counter(8); ::cyc.get(); "
                  "local t = {}; t.self <- t; t.inst <- Counter(9); t = null; collectgarbage();"),
              "");
    EXPECT_EQ(released, (std::vector<int>{1, 2, 9}));
    sq_close(v);
    v = nullptr;
    ASSERT_EQ(released.size(), 5u);
    std::vector<int> rest(released.begin() + 3, released.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<int>{7, 8}));
}

TEST_F(SquirrelClassTest, CallingAClassConstructsAndRunsTheConstructor) {
    DefineCounter();
    SQInteger top = sq_gettop(v);
    PushGlobal("Counter");
    sq_pushroottable(v);
    sq_pushinteger(v, 41);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)));
    EXPECT_EQ(sq_gettype(v, -1), OT_INSTANCE);
    SQUserPointer p = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, &kCounterTag)));
    EXPECT_EQ(static_cast<Counter*>(p)->value, 41);
    sq_pop(v, 2);
    EXPECT_EQ(sq_gettop(v), top);
    EXPECT_EQ(released, (std::vector<int>{41}));

    // a failing constructor reports the error and leaves no result
    PushGlobal("Counter");
    sq_pushroottable(v);
    sq_pushstring(v, "x", -1);
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse)));
    sq_pop(v, 1);
    EXPECT_EQ(sq_gettop(v), top);
}

int g_handled = 0;
SQInteger CountingErrorHandler(HSQUIRRELVM) {
    ++g_handled;
    return 0;
}

// A caller that asks for no error report gets none, also from a script
// constructor, or from a class constructed inside the script it calls.
TEST_F(SquirrelClassTest, AFailingScriptConstructorIsReportedOnlyWhenAsked) {
    sq_newclosure(v, CountingErrorHandler, 0);
    sq_seterrorhandler(v);
    ASSERT_EQ(Run("class Refuses { constructor() { throw \"no\" } }\n"
                  "function MakeOne() { return Refuses() }"),
              "");
    const SQInteger top = sq_gettop(v);
    const struct {
        const char* callee;
        SQBool raise;
        int reports;
    } cases[] = {
        {"Refuses", SQFalse, 0},
        {"MakeOne", SQFalse, 0},
        {"Refuses", SQTrue, 1},
        {"MakeOne", SQTrue, 1},
    };
    for (const auto& c : cases) {
        g_handled = 0;
        PushGlobal(c.callee);
        sq_pushroottable(v);
        EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, c.raise))) << c.callee;
        EXPECT_EQ(g_handled, c.reports) << c.callee << " raise " << c.raise;
        sq_settop(v, top);
    }
}

TEST_F(SquirrelClassTest, CreateInstanceSkipsConstructorAndTagsFollowTheBaseChain) {
    DefineCounter();
    SQInteger top = sq_gettop(v);
    PushGlobal("Counter");
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(v, SQTrue))); // derived, untagged
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getbase(v, -1)));
    PushGlobal("Counter");
    EXPECT_TRUE(sq_instanceof(v) == SQFalse); // class vs class
    sq_pop(v, 2);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
    SQUserPointer p = reinterpret_cast<SQUserPointer>(1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, nullptr)));
    EXPECT_EQ(p, nullptr); // no constructor ran
    static Counter c{5};
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setinstanceup(v, -1, &c)));
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, &kCounterTag))); // base's tag
    EXPECT_EQ(p, &c);
    EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, &kOtherTag)));
    SQUserPointer tag = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_gettypetag(v, -2, &tag)));
    EXPECT_EQ(tag, &kCounterTag); // inherited at derivation
    PushGlobal("Counter");
    EXPECT_TRUE(sq_instanceof(v) == SQTrue);
    sq_pop(v, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getclass(v, -1)));
    EXPECT_EQ(sq_gettype(v, -1), OT_CLASS);
    sq_pop(v, 3);
    EXPECT_EQ(sq_gettop(v), top);
    // pointer-sized tags keep all their bits
    sq_newclass(v, SQFalse);
    SQUserPointer wide = reinterpret_cast<SQUserPointer>(~(uintptr_t)0 - 7);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_settypetag(v, -1, wide)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_gettypetag(v, -1, &tag)));
    EXPECT_EQ(tag, wide);
    sq_pop(v, 1);
    EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(SquirrelClassTest, GetAndSetOnInstances) {
    ASSERT_EQ(Run("class P { x = 1; seen = null; function _set(k, val) { seen = k; } }"
                  "::p <- P(); class Q { x = 1 } ::q <- Q();"),
              "");
    SQInteger top = sq_gettop(v);
    struct Case {
        const char* obj;
        const char* key;
        bool ok;
    } cases[] = {{"p", "x", true}, {"p", "nosuch", true}, {"q", "x", true}, {"q", "nosuch", false}};
    for (const Case& c : cases) {
        PushGlobal(c.obj);
        sq_pushstring(v, c.key, -1);
        sq_pushinteger(v, 5);
        EXPECT_EQ(SQ_SUCCEEDED(sq_set(v, -3)), c.ok) << c.obj << "." << c.key;
        sq_pop(v, 1);
        EXPECT_EQ(sq_gettop(v), top);
    }
    EXPECT_EQ(Run("print(p.x + \" \" + p.seen + \" \" + q.x)"), "5 nosuch 5");
    // sq_get: members, methods through the class, misses push nothing
    PushGlobal("q");
    sq_pushstring(v, "x", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQInteger x = 0;
    sq_getinteger(v, -1, &x);
    EXPECT_EQ(x, 5);
    sq_pop(v, 1);
    sq_pushstring(v, "getclass", -1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pop(v, 1);
    sq_pushstring(v, "missing", -1);
    EXPECT_TRUE(SQ_FAILED(sq_get(v, -2)));
    sq_pop(v, 1);
    EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(SquirrelClassTest, NewSlotMembersAndAttributesThroughTheApi) {
    SQInteger top = sq_gettop(v);
    sq_newclass(v, SQFalse);
    sq_pushstring(v, "n", -1);
    sq_pushinteger(v, 3);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    sq_pushstring(v, "s", -1);
    sq_pushinteger(v, 4);
    sq_newtable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newmember(v, -4, SQTrue)));
    sq_pushnull(v); // the class's own attributes
    sq_pushstring(v, "tag", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setattributes(v, -3)));
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL); // previous attributes
    sq_pop(v, 1);
    sq_pushnull(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getattributes(v, -2)));
    const SQChar* s = nullptr;
    sq_getstring(v, -1, &s);
    EXPECT_STREQ(s, "tag");
    sq_pop(v, 1);
    sq_pushstring(v, "s", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getattributes(v, -2)));
    EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
    sq_pop(v, 1);
    sq_pushstring(v, "nosuch", -1);
    EXPECT_TRUE(SQ_FAILED(sq_getattributes(v, -2)));
    // fields can no longer be added once an instance exists; methods still can
    ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
    sq_pop(v, 1);
    sq_pushstring(v, "late", -1);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_FAILED(sq_newslot(v, -3, SQFalse)));
    sq_pushstring(v, "late", -1);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQTrue))); // static
    sq_pop(v, 1);
    EXPECT_EQ(sq_gettop(v), top);
}

// A method added through the raw API path skips _newmember but still knows
// its class, so `base` reaches the parent's member.
TEST_F(SquirrelClassTest, RawNewMemberBindsTheMethodsClass) {
    ASSERT_EQ(Run("class A { function who() { return \"A\"; } }"
                  "class B extends A { hooked = 0;"
                  "  function _newmember(k, v, a, st) { hooked++; rawset(k, v); } }"
                  "::B <- B; ::A <- A;"),
              "");
    const std::string body = "return base.who() + \"B\"";
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, body.data(), (SQInteger)body.size(), "m", SQTrue)));
    SQInteger top = sq_gettop(v);
    PushGlobal("B");
    sq_pushstring(v, "who", -1);
    sq_push(v, top); // the compiled closure
    sq_pushnull(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_rawnewmember(v, -4, SQFalse)));
    sq_pop(v, 2); // the class and the closure
    EXPECT_EQ(sq_gettop(v), top - 1);
    EXPECT_EQ(Run("local b = B(); print(b.who() + \" \" + b.hooked)"), "AB 0");
}

// Faults that must end in a script error rather than a crash or a hang.
TEST_F(SquirrelClassTest, RunawayMetamethodsFailCleanly) {
    struct Case {
        const char* name;
        const char* src;
        const char* expect;
    } cases[] = {
        {"_get recursing into itself",
         "class R { function _get(k) { return this[k + \"x\"]; } }"
         "print(R().a);",
         "ERROR: Native stack overflow"},
        {"_cmp returning a non-integer",
         "class C { function _cmp(o) { return \"x\"; } } print(C() < C());",
         "ERROR: _cmp must return an integer"},
        {"_tostring recursing",
         "class T { function _tostring() { return \"\" + this; } }"
         "print(\"\" + T());",
         "ERROR: Native stack overflow"},
        {"delegate cycle", "local a = {}, b = {}; a.setdelegate(b); b.setdelegate(a);",
         "ERROR: delegate cycle"},
        {"constructor recursing", "class K { constructor() { K(); } } K();",
         "ERROR: Native stack overflow"},
        {"extends a non-class", "local x = 1; class D extends x {}",
         "ERROR: trying to inherit from a integer"},
        {"instance newslot", "class E {} E().f <- 1;",
         "ERROR: class instances do not support the new slot operator"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.src), c.expect) << c.name;
}

// A metamethod that calls deep enough to grow the frame stack must leave the interrupted
// frame usable: it continues with the metamethod's result, not with a stale frame record.
TEST_F(SquirrelClassTest, MetamethodsCallingDeepResumeTheirCaller) {
    const std::string prelude =
        "function deep(n) { return n == 0 ? 0 : 1 + deep(n - 1); }"
        "class C { v = 0; constructor(x) { v = x; }"
        " function _cmp(o) { ::deep(3000); return v <=> o.v; }"
        " function _add(o) { ::deep(3000); return ::C(v + o.v); }"
        " function _set(k, x) { ::deep(3000); v = x; }"
        " function _tostring() { ::deep(3000); return \"C\" + v; }"
        " function _call(self, a) { ::deep(3000); return a + v; } }"
        "local a = C(1), b = C(2);";
    struct Case {
        const char* src;
        const char* expect;
    } cases[] = {
        {"print(a < b);", "true"},
        {"local n = 0; if (b > a) n = 7; print(n);", "7"},
        {"print((a + b).v);", "3"},
        {"a.w = 5; print(a.v);", "5"},
        {"print(\"\" + a + b);", "C1C2"},
        {"print(a(41));", "42"},
        {"local t = {}; t.setdelegate({ _get = function(k) { ::deep(3000); return k + \"!\"; } });"
         "print(t.q);",
         "q!"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(prelude + c.src), c.expect) << c.src;
}

TEST_F(SquirrelClassTest, CyclesThroughClassesAndInstancesAreCollected) {
    DefineCounter();
    EXPECT_EQ(Run("class Node { next = null; hold = null; function link(o) { next = o; } }"
                  "local a = Node(), b = Node(); a.link(b); b.link(a); b.hold = Counter(3);"
                  "local N = Node; Node.get <- function() { return N; }; N = Node = null;"
                  "a = b = null; print(collectgarbage() > 0);"),
              "true");
    EXPECT_EQ(released, (std::vector<int>{3}));
}

TEST_F(SquirrelClassTest, MetamethodsOnInstances) {
    struct Case {
        const char* src;
        const char* expect;
    } cases[] = {
        {"class V { x = 0; constructor(a) { x = a; } function _add(o) { return V(x + o.x); }"
         " function _sub(o) { return V(x - o.x); } function _mul(o) { return V(x * o); }"
         " function _unm() { return V(-x); } function _tostring() { return \"V\" + x; } }"
         "print((V(1) + V(2)) + \" \" + (V(5) - V(1)) + \" \" + (V(2) * 3) + \" \" + (-V(4)));",
         "V3 V4 V6 V-4"},
        {"class F { function _call(self, a, b) { return a * b; } } print(F()(6, 7));", "42"},
        {"class T { function _typeof() { return \"tee\"; } } print(typeof T());", "tee"},
        {"class C { v = 0; constructor(a) { v = a; } function _cmp(o) { return v - o.v; } }"
         "print((C(1) < C(2)) + \" \" + (C(3) <=> C(2)));",
         "true 1"},
        {"class A { v = [1]; function _cloned(o) { v = clone o.v; } }"
         "local a = A(); local b = clone a; b.v.append(2); print(a.v.len() + \" \" + b.v.len());",
         "1 2"},
        {"class G { function _get(k) { if (k == \"miss\") throw null; return k; } }"
         "print(G().hello); try { G().miss; } catch (e) { print(\" \" + e); }",
         "hello the index 'miss' does not exist"},
        // a _newmember handler adds the member itself with rawset, which must not recurse
        // into the handler and must create the member
        {"class P { function _newmember(k, v, a, st) { rawset(k, v); print(k + st + \" \"); } }"
         "class Q extends P { n = 1; static s = 2; function f() { return n + s; } }"
         "print(Q().f());",
         "nfalse strue ffalse 3"},
        {"class K {} K.rawset(\"late\", 4); local k = K(); print(k.late);"
         "try { K.rawset(\"later\", 5); } catch (e) { print(\" \" + e); }",
         "4 trying to modify a class that has already been instantiated"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.src), c.expect) << c.src;
}

} // namespace
