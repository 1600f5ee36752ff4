// Script and host interface of generators, threads and weak references.
#include "generator.h"
#include "native_lib.h"
#include "vm.h"

namespace {

using sqlib::MakeDelegate;
using sqlib::Reg;
using sqlib::RegisterInto;
using sqlib::Ret;

SQInteger RetStr(HSQUIRRELVM v, const char* s) { return Ret(v, v->_ss->StringObj(s)); }

const char* ThreadState(SQVM* t) {
    if (t->_suspended) return "suspended";
    return t->_callsstack.empty() ? "idle" : "running";
}

SQInteger obj_weakref(HSQUIRRELVM v) { return Ret(v, sq_getweakref(v->_ss, v->StackGet(1))); }

SQInteger weakref_ref(HSQUIRRELVM v) { return Ret(v, sq_realval(v->StackGet(1))); }

SQInteger gen_getstatus(HSQUIRRELVM v) {
    switch (_generator(v->StackGet(1))->_state) {
    case SQGenerator::eSuspended: return RetStr(v, "suspended");
    case SQGenerator::eRunning: return RetStr(v, "running");
    default: return RetStr(v, "dead");
    }
}

// Drops what a finished run left on an idle thread's stack, keeping its function at the bottom.
void ResetIdle(SQVM* t) {
    if (!t->_suspended && t->_callsstack.empty())
        while (t->_top > 1) t->Pop();
}

SQInteger FinishRun(HSQUIRRELVM v, SQVM* t, bool ok, const SQObjectPtr& res, bool propagate) {
    if (!ok) {
        SQObjectPtr err = t->_lasterror;
        ResetIdle(t);
        if (!propagate) return 0;
        v->RaiseObject(err);
        return SQ_ERROR;
    }
    ResetIdle(t);
    return Ret(v, res);
}

SQInteger thread_call(HSQUIRRELVM v) {
    SQObjectPtr self = v->StackGet(1);
    SQVM* t = _thread(self);
    // A suspended thread has no function waiting to be called: it is woken up instead.
    if (t->_suspended) return sq_throwerror(v, "attempt to call 'null'");
    if (t == v || !t->_callsstack.empty()) return sq_throwerror(v, "cannot call a running thread");
    if (t->_top < 1 ||
        (sqtype(t->_stack[0]) != OT_CLOSURE && sqtype(t->_stack[0]) != OT_NATIVECLOSURE))
        return sq_throwerror(v, "the thread has no function to call");
    SQInteger nargs = sq_gettop(v); // 'this' and the arguments
    while (t->_top > 1) t->Pop();
    if (!t->Reserve(nargs + 1)) return sq_throwerror(v, "stack overflow");
    SQObjectPtr fn = t->_stack[0];
    t->Push(fn);
    SQInteger argsbase = t->_top;
    t->Push(t->_roottable);
    for (SQInteger k = 2; k <= nargs; k++) t->Push(v->StackGet(k));
    // Runs nested in this thread's C stack: count them against the same native-call limit.
    t->_nativebase = t->_nnativecalls = v->_nnativecalls;
    SQObjectPtr res;
    bool ok = t->Call(fn, nargs, argsbase, res, true);
    return FinishRun(v, t, ok, res, true);
}

SQInteger Wake(HSQUIRRELVM v, bool raise) {
    SQObjectPtr self = v->StackGet(1);
    SQVM* t = _thread(self);
    if (!t->_suspended) {
        char buf[64];
        snprintf(buf, sizeof buf, "cannot wakeup a %s thread", ThreadState(t));
        return sq_throwerror(v, buf);
    }
    SQObjectPtr val;
    if (sq_gettop(v) >= 2) val = v->StackGet(2);
    bool propagate = true;
    if (raise && sq_gettop(v) >= 3) propagate = !sq_isfalse(v->StackGet(3));
    t->_nativebase = t->_nnativecalls = v->_nnativecalls;
    SQObjectPtr res;
    bool ok = t->WakeUp(val, raise, res);
    return FinishRun(v, t, ok, res, propagate);
}

SQInteger thread_wakeup(HSQUIRRELVM v) { return Wake(v, false); }
SQInteger thread_wakeupthrow(HSQUIRRELVM v) { return Wake(v, true); }
SQInteger thread_getstatus(HSQUIRRELVM v) {
    return RetStr(v, ThreadState(_thread(v->StackGet(1))));
}

SQInteger thread_getstackinfos(HSQUIRRELVM v) {
    SQInteger level = 0;
    sq_getinteger(v, 2, &level);
    return Ret(v, sqlib::StackInfos(_thread(v->StackGet(1)), level));
}

SQInteger base_newthread(HSQUIRRELVM v) {
    SQObjectPtr fn = v->StackGet(2);
    HSQUIRRELVM t = sq_newthread(v, 0);
    t->Push(fn);
    return 1;
}

// The value handed out is the last one on the stack: without an argument, suspend()'s own
// 'this'.
SQInteger base_suspend(HSQUIRRELVM v) { return sq_suspendvm(v); }

const Reg kGeneratorDelegate[] = {
    {"getstatus", gen_getstatus, 1, "g"},
    {"weakref", obj_weakref, 1, nullptr},
    {"tostring", sqlib::ObjToString, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const Reg kThreadDelegate[] = {
    {"call", thread_call, -1, "v"},
    {"wakeup", thread_wakeup, -1, "v"},
    {"wakeupthrow", thread_wakeupthrow, -2, "v.b"},
    {"getstatus", thread_getstatus, 1, "v"},
    {"getstackinfos", thread_getstackinfos, 2, "vn"},
    {"weakref", obj_weakref, 1, nullptr},
    {"tostring", sqlib::ObjToString, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const Reg kWeakRefDelegate[] = {
    {"ref", weakref_ref, 1, "r"},
    {"weakref", obj_weakref, 1, nullptr},
    {"tostring", sqlib::ObjToString, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const Reg kWeakRefOnly[] = {
    {"weakref", obj_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const Reg kGlobals[] = {
    {"newthread", base_newthread, 2, ".c"},
    {"suspend", base_suspend, -1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

void sq_init_coroutine_delegates(HSQUIRRELVM v) {
    SQSharedState* ss = v->_ss;
    ss->_generator_default_delegate = MakeDelegate(v, kGeneratorDelegate);
    ss->_thread_default_delegate = MakeDelegate(v, kThreadDelegate);
    ss->_weakref_default_delegate = MakeDelegate(v, kWeakRefDelegate);
    for (SQObjectPtr* d :
         {&ss->_table_default_delegate, &ss->_array_default_delegate, &ss->_string_default_delegate,
          &ss->_number_default_delegate, &ss->_closure_default_delegate,
          &ss->_class_default_delegate, &ss->_instance_default_delegate}) {
        if (sqtype(*d) == OT_TABLE) RegisterInto(v, _table(*d), kWeakRefOnly);
    }
}

void sq_register_coroutine_lib(HSQUIRRELVM v) { RegisterInto(v, _table(v->_roottable), kGlobals); }

// ---------------------------------------------------------------------------------------
// Host interface

HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
    SQVM* t = new SQVM(friendvm->_ss);
    SQObjectPtr hold(OT_THREAD, t);
    if (initialstacksize > 0 && initialstacksize < SQ_MAX_STACK)
        t->_stack.resize((size_t)(initialstacksize < 64 ? 64 : initialstacksize));
    t->_roottable = friendvm->_roottable;
    t->_errorhandler = friendvm->_errorhandler;
    t->_foreignptr = friendvm->_foreignptr;
    friendvm->Push(hold);
    return t;
}

SQRESULT sq_suspendvm(HSQUIRRELVM v) {
    // Anywhere else (an error handler, a native called by a native) there is no run that
    // could be left and continued later: refuse without touching the VM.
    if (!v->CanSuspend()) return v->Raise("cannot suspend through native calls"), SQ_ERROR;
    v->_suspended = true;
    return SQ_SUSPEND_FLAG;
}

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror,
                     SQBool throwerror) {
    if (!v->_suspended)
        return v->Raise("cannot resume a vm that is not running any code"), SQ_ERROR;
    SQObjectPtr val;
    if ((resumedret || throwerror) && v->_top > v->_susp.savedtop) {
        val = v->Top();
        v->Pop();
    }
    v->_susp.raiseerror = raiseerror != 0;
    SQInteger argsbase = v->_susp.argsbase;
    SQObjectPtr res;
    bool ok = v->WakeUp(val, throwerror != 0, res);
    // Once the run is over, its arguments go as sq_call would have dropped them.
    if (!v->_suspended)
        while (v->_top > argsbase) v->Pop();
    if (!ok) return SQ_ERROR;
    if (retval) v->Push(res);
    return SQ_OK;
}

SQRESULT sq_weakref(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    v->Push(sq_getweakref(v->_ss, o));
    return SQ_OK;
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    if (sqtype(o) != OT_WEAKREF) return v->Raise("the object must be a weakref"), SQ_ERROR;
    v->Push(sq_realval(o));
    return SQ_OK;
}
