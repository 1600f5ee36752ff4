// The script math classes against script-declared classes doing the same,
// side by side in one run:
//  - BM_VectorAdd: 10^6 additions of two vectors in a script loop, with the
//    native Vector (each result a new instance holding its own copy) and
//    with a script-declared class Vector of the same members whose _add
//    makes a new instance.
//  - BM_NativeReturningVector: 10^6 calls of a registered native that
//    returns a vector: a native Vector made without its constructor, against
//    the root table's script-declared Vector made by name with its
//    constructor and filled member by member (PushScriptVector).
//  - BM_ItemGetPosition: 10^6 calls of ItemGetPosition on an item of a
//    scene, against the bare native above (MakeVector, a new native Vector
//    of the same four floats): the cost of reading the Item handle.
// Each pair runs the same script text; only what "Vector" names differs.
// Reported as the time per operation; the "native" and "declared" variants of a
// benchmark alternate.
#include "../tests/support/log_capture.h"
#include "engine/geometry.h"
#include "engine/vantor.h"
#include "scene/mitem.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kLoop = 1000000;

constexpr char kDeclaredVector[] = R"(
class Vector {
    x = 0.0; y = 0.0; z = 0.0; w = 1.0;
    constructor(a = 0.0, b = 0.0, c = 0.0, d = 1.0) { x = a; y = b; z = c; w = d; }
    function _add(o) { return Vector(x + o.x, y + o.y, z + o.z); }
}
)";

constexpr char kLoops[] = R"(
function AddLoop(n) {
    local a = Vector(1.0, 2.0, 3.0);
    local b = Vector(0.5, 0.25, 0.125);
    local r = null;
    for (local i = 0; i < n; i += 1) r = a + b;
    return r.x;
}
function CallLoop(n) {
    local r = null;
    for (local i = 0; i < n; i += 1) r = MakeVector();
    return r.y;
}
function ItemLoop(n) {
    local r = null;
    for (local i = 0; i < n; i += 1) r = ItemGetPosition(item);
    return r.y;
}
)";

SQInteger MakeNativeVector(HSQUIRRELVM vm) {
    PushVector(vm, nVector(1.0f, 2.0f, 3.0f, 1.0f));
    return 1;
}

SQInteger MakeDeclaredVector(HSQUIRRELVM vm) {
    PushScriptVector(vm, nVector(1.0f, 2.0f, 3.0f, 1.0f));
    return 1;
}

// A machine with the script API; with declared, "Vector" is the script's
// class and MakeVector fills one by name.
struct Machine {
    explicit Machine(bool declared) {
        vm.Open();
        HSQUIRRELVM v = vm.GetInterpreter();
        RegisterScriptAPI(v);
        RegisterScriptFunction(v, declared ? MakeDeclaredVector : MakeNativeVector, "MakeVector",
                               ".");
        if (declared) Compile(kDeclaredVector);
        Compile(kLoops);
    }
    ~Machine() { vm.Close(); }

    void Compile(const char* text) {
        HSQUIRRELVM v = vm.GetInterpreter();
        const SQInteger top = sq_gettop(v);
        if (SQ_SUCCEEDED(sq_compilebuffer(v, text, SQInteger(std::char_traits<char>::length(text)),
                                          "bench", SQTrue))) {
            sq_pushroottable(v);
            sq_call(v, 1, SQFalse, SQTrue);
        }
        sq_settop(v, top);
    }

    // Calls the loop function; false when it failed.
    bool Call(const char* function, int n) {
        HSQUIRRELVM v = vm.GetInterpreter();
        const SQInteger top = sq_gettop(v);
        sq_pushroottable(v);
        sq_pushstring(v, function, -1);
        bool ok = SQ_SUCCEEDED(sq_get(v, -2));
        if (ok) {
            sq_pushroottable(v);
            sq_pushinteger(v, n);
            ok = SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQTrue));
        }
        sq_settop(v, top);
        return ok && !vm.IsKilled();
    }

    nSquirrelVM vm{nullptr};
};

void Run(benchmark::State& state, const char* function, bool declared) {
    nQuietLog quiet;
    Machine machine(declared);
    for (auto _ : state)
        if (!machine.Call(function, kLoop)) state.SkipWithError("the script failed");
    // Seconds per operation (printed with its SI prefix: "85n" is 85 ns).
    state.counters["per_op"] = benchmark::Counter(
        double(kLoop), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Argument 0: ItemGetPosition on an item at (1, 2, 3); 1: the bare native.
void BM_ItemGetPosition(benchmark::State& state) {
    nQuietLog quiet;
    nVantor engine;
    nScene scene(&engine, nullptr);
    nMItem* item = scene.AddObject("item", nullptr);
    item->GetItemPart()->SetPosition(nVector(1.0f, 2.0f, 3.0f, 1.0f));
    Machine machine(false);
    HSQUIRRELVM v = machine.vm.GetInterpreter();
    sq_pushroottable(v);
    sq_pushstring(v, "item", -1);
    PushCObject(v, item, kObjectTypeItem, false);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    const char* loop = state.range(0) == 0 ? "ItemLoop" : "CallLoop";
    for (auto _ : state)
        if (!machine.Call(loop, kLoop)) state.SkipWithError("the script failed");
    state.counters["per_op"] = benchmark::Counter(
        double(kLoop), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_VectorAdd(benchmark::State& state) { Run(state, "AddLoop", state.range(0) != 0); }
void BM_NativeReturningVector(benchmark::State& state) {
    Run(state, "CallLoop", state.range(0) != 0);
}

// Argument 0: the engine's native Vector; 1: the script-declared class.
BENCHMARK(BM_VectorAdd)->ArgName("declared")->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeReturningVector)
    ->ArgName("declared")
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Argument 0: ItemGetPosition; 1: the bare native returning a Vector.
BENCHMARK(BM_ItemGetPosition)
    ->ArgName("bare")
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
