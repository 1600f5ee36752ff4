// The native C API.
#include "closure_io.h"
#include "compiler.h"
#include "stdlib/lib_registry.h"
#include "vm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

SQObjectPtr& Stk(HSQUIRRELVM v, SQInteger idx) { return v->StackGet(idx); }

SQRESULT TypeError(HSQUIRRELVM v, const char* expected) {
    v->Raise("wrong argument type, expected '%s'", expected);
    return SQ_ERROR;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Lifecycle

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
    SQSharedState* ss = new SQSharedState();
    ss->_constructoridx = ss->StringObj("constructor");
    ss->_thisstr = ss->StringObj("this");
    ss->_vargvstr = ss->StringObj("vargv");
    ss->_mainstr = ss->StringObj("main");
    ss->_outofmemory = ss->StringObj("out of memory");
    ss->_registry = SQObjectPtr(OT_TABLE, new SQTable(ss));
    ss->_consts = SQObjectPtr(OT_TABLE, new SQTable(ss));
    sq_init_default_delegates(ss);
    SQVM* v = new SQVM(ss);
    v->_uiRef = 1; // owned by the host until sq_close
    if (initialstacksize > 0 && initialstacksize < SQ_MAX_STACK)
        v->_stack.resize((size_t)(initialstacksize < 64 ? 64 : initialstacksize));
    v->_roottable = SQObjectPtr(OT_TABLE, new SQTable(ss));
    return v;
}

void sq_close(HSQUIRRELVM v) {
    SQSharedState* ss = v->_ss;
    v->Clear();
    delete ss; // frees every object, the VM included
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->_foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->_foreignptr; }

void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
    v->_ss->_printfunc = printfunc;
    v->_ss->_errorfunc = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->_ss->_printfunc; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return v->_ss->_errorfunc; }

void sq_seterrorhandler(HSQUIRRELVM v) {
    SQObjectPtr& o = Stk(v, -1);
    if (sqtype(o) == OT_CLOSURE || sqtype(o) == OT_NATIVECLOSURE || sqtype(o) == OT_NULL) {
        v->_errorhandler = o;
        v->Pop();
    }
}

void sq_geterrorhandler(HSQUIRRELVM v) { v->Push(v->_errorhandler); }

void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) {
    v->_ss->_compilererrorhandler = f;
}
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) {
    v->_ss->_notifyallexceptions = enable != 0;
}
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { v->_ss->_debuginfo = enable != 0; }

SQInteger sq_getvmstate(HSQUIRRELVM v) {
    if (v->_suspended) return SQ_VMSTATE_SUSPENDED;
    return v->_callsstack.empty() ? SQ_VMSTATE_IDLE : SQ_VMSTATE_RUNNING;
}

void sq_setinstructionbudget(HSQUIRRELVM v, uint64_t instructions) {
    v->_ss->_budgetenabled = instructions != 0;
    v->_ss->_budget = instructions;
    v->_ss->_attention.store(true);
}

// Both set what is asked before the flag that makes the script look at it.
void sq_requeststop(HSQUIRRELVM v, const SQChar* reason) {
    v->_ss->_stopreason.store(reason);
    v->_ss->_attention.store(true);
}

void sq_setstopcheck(HSQUIRRELVM v, SQSTOPCHECK check) { v->_ss->_stopcheck = check; }

void sq_setmemorybudget(HSQUIRRELVM v, SQUnsignedInteger bytes) {
    SQMemoryBudget& budget = v->_ss->_memory;
    budget.limit = bytes ? (size_t)bytes : SIZE_MAX;
    snprintf(budget.message, sizeof budget.message, "script memory budget of %llu MB exceeded",
             (unsigned long long)(bytes >> 20));
    if (budget.Overdrawn()) v->_ss->_attention.store(true);
}

SQUnsignedInteger sq_getmemoryused(HSQUIRRELVM v) { return v->_ss->_memory.used; }

HSQMEMORYBUDGET sq_getmemorybudget(HSQUIRRELVM v) { return &v->_ss->_memory; }

SQBool sq_chargememory(HSQMEMORYBUDGET budget, SQUnsignedInteger bytes) {
    if (!budget->Fits((size_t)bytes)) return SQFalse;
    budget->Charge((size_t)bytes);
    return SQTrue;
}

void sq_refundmemory(HSQMEMORYBUDGET budget, SQUnsignedInteger bytes) {
    budget->Refund((size_t)bytes);
}

const SQChar* sq_memorybudgeterror(HSQMEMORYBUDGET budget) { return budget->message; }

void sq_requeststopcheck(HSQUIRRELVM v) {
    v->_ss->_stopcheckdue.store(true);
    v->_ss->_attention.store(true);
}

// ---------------------------------------------------------------------------------------
// Compiling

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror) {
    if (size < 0) size = 0;
    SQCompileResult res;
    if (!sq_compile_source(v, s, (size_t)size, sourcename ? sourcename : "", res)) {
        if (raiseerror && v->_ss->_compilererrorhandler)
            v->_ss->_compilererrorhandler(v, res.error.c_str(), sourcename ? sourcename : "",
                                          res.line, res.column);
        v->Raise("%s", res.error.c_str());
        return SQ_ERROR;
    }
    sq_keepsource(v->_ss, _funcproto(res.proto), s, (size_t)size);
    SQClosure* c = sq_newclosure_from_proto(v->_ss, _funcproto(res.proto), v->_roottable);
    v->Push(SQObjectPtr(OT_CLOSURE, c));
    return SQ_OK;
}

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror) {
    std::string buf;
    for (;;) {
        SQInteger c = read(p);
        if (c <= 0) break;
        buf += (char)c;
    }
    return sq_compilebuffer(v, buf.data(), (SQInteger)buf.size(), sourcename, raiseerror);
}

// ---------------------------------------------------------------------------------------
// Stack

void sq_push(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = Stk(v, idx);
    v->Push(o);
}
void sq_pop(HSQUIRRELVM v, SQInteger n) { v->Pop(n); }
void sq_poptop(HSQUIRRELVM v) { v->Pop(1); }
void sq_remove(HSQUIRRELVM v, SQInteger idx) {
    SQInteger abs = v->AbsIndex(idx);
    for (SQInteger k = abs; k < v->_top - 1; k++)
        v->_stack[(size_t)k] = std::move(v->_stack[(size_t)(k + 1)]);
    v->Pop(1);
}
SQInteger sq_gettop(HSQUIRRELVM v) { return v->_top - v->_stackbase; }
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
    SQInteger top = sq_gettop(v);
    if (top > newtop)
        v->Pop(top - newtop);
    else
        while (top++ < newtop) sq_pushnull(v);
}
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize) {
    if (!v->Reserve(nsize)) return v->Raise("stack overflow"), SQ_ERROR;
    return SQ_OK;
}
SQInteger sq_cmp(HSQUIRRELVM v) {
    SQInteger r = 0;
    v->ObjCmp(Stk(v, -2), Stk(v, -1), r);
    return r;
}
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) { dest->Push(Stk(src, idx)); }

// ---------------------------------------------------------------------------------------
// Creation and pushes

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
    SQUserData* ud = new SQUserData(v->_ss, (SQInteger)size);
    v->Push(SQObjectPtr(OT_USERDATA, ud));
    return ud->_data.data();
}
void sq_newtable(HSQUIRRELVM v) { v->Push(SQObjectPtr(OT_TABLE, new SQTable(v->_ss))); }
void sq_newtableex(HSQUIRRELVM v, SQInteger n) {
    v->Push(SQObjectPtr(OT_TABLE, new SQTable(v->_ss, n)));
}
void sq_newarray(HSQUIRRELVM v, SQInteger size) {
    v->Push(SQObjectPtr(OT_ARRAY, new SQArray(v->_ss, size < 0 ? 0 : size)));
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
    SQNativeClosure* nc = new SQNativeClosure(v->_ss, func);
    SQObjectPtr o(OT_NATIVECLOSURE, nc);
    for (SQUnsignedInteger k = 0; k < nfreevars; k++)
        nc->_outervalues.push_back(Stk(v, -(SQInteger)nfreevars + (SQInteger)k));
    nc->Configure();
    v->Pop((SQInteger)nfreevars);
    v->Push(o);
}

static SQInteger MaskFor(char c) {
    switch (c) {
    case 'o': return _RT_NULL;
    case 'i': return _RT_INTEGER;
    case 'f': return _RT_FLOAT;
    case 'n': return _RT_INTEGER | _RT_FLOAT;
    case 's': return _RT_STRING;
    case 't': return _RT_TABLE;
    case 'a': return _RT_ARRAY;
    case 'u': return _RT_USERDATA;
    case 'c': return _RT_CLOSURE | _RT_NATIVECLOSURE;
    case 'g': return _RT_GENERATOR;
    case 'p': return _RT_USERPOINTER;
    case 'v': return _RT_THREAD;
    case 'x': return _RT_INSTANCE;
    case 'y': return _RT_CLASS;
    case 'b': return _RT_BOOL;
    case 'r': return _RT_WEAKREF;
    case '.': return -1;
    default: return 0;
    }
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
    SQObjectPtr& o = Stk(v, -1);
    if (sqtype(o) != OT_NATIVECLOSURE) return v->Raise("native closure expected"), SQ_ERROR;
    SQNativeClosure* nc = _nativeclosure(o);
    nc->SetTypeCheck({});
    if (typemask) {
        // Each parameter's letters, '|' joining alternatives.
        std::vector<SQInteger> masks;
        SQInteger cur = 0;
        bool have = false, joining = false;
        for (const char* p = typemask; *p; p++) {
            if (*p == ' ') continue;
            if (*p == '|') {
                if (!have) return v->Raise("invalid typemask"), SQ_ERROR;
                joining = true;
                continue;
            }
            SQInteger m = MaskFor(*p);
            if (m == 0) return v->Raise("invalid typemask"), SQ_ERROR;
            if (have && !joining) {
                masks.push_back(cur);
                cur = 0;
            }
            cur = (m == -1 || cur == -1) ? -1 : (cur | m);
            have = true;
            joining = false;
        }
        if (have) masks.push_back(cur);
        if (nparamscheck == SQ_MATCHTYPEMASKSTRING) nparamscheck = (SQInteger)masks.size();
        nc->SetTypeCheck(std::move(masks));
    } else if (nparamscheck == SQ_MATCHTYPEMASKSTRING) {
        nparamscheck = 0;
    }
    nc->_nparamscheck = nparamscheck;
    nc->Configure();
    nc->_floatmap = nullptr; // its direct call would skip the new checks
    return SQ_OK;
}

void sqstd::setFloatMap(HSQUIRRELVM v, SQFloat (*map)(SQFloat)) {
    SQObjectPtr& o = Stk(v, -1);
    if (sqtype(o) != OT_NATIVECLOSURE) return;
    SQNativeClosure* nc = _nativeclosure(o);
    // The direct call only stands in for natives taking exactly one number.
    const std::vector<SQInteger>& tc = nc->TypeCheck();
    if (nc->_nparamscheck == 2 && tc.size() == 2 && tc[0] == -1 && tc[1] == (_RT_INTEGER | _RT_FLOAT))
        nc->_floatmap = map;
}

SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    SQObjectPtr env = Stk(v, -1);
    if (sqtype(env) != OT_TABLE && sqtype(env) != OT_INSTANCE && sqtype(env) != OT_CLASS)
        return v->Raise("invalid environment"), SQ_ERROR;
    if (sqtype(o) == OT_CLOSURE) {
        SQClosure* src = _closure(o);
        SQClosure* c = new SQClosure(v->_ss, src->proto());
        c->_outervalues = src->_outervalues;
        c->_defaultparams = src->_defaultparams;
        c->_root = src->_root;
        c->_env = sq_getweakref(v->_ss, env); // a bound environment is held weakly
        v->Pop();
        v->Push(SQObjectPtr(OT_CLOSURE, c));
        return SQ_OK;
    }
    if (sqtype(o) == OT_NATIVECLOSURE) {
        SQNativeClosure* src = _nativeclosure(o);
        SQNativeClosure* c = new SQNativeClosure(v->_ss, src->_function);
        c->_outervalues = src->_outervalues;
        c->SetTypeCheck(src->TypeCheck());
        c->_nparamscheck = src->_nparamscheck;
        c->_floatmap = src->_floatmap;
        c->_name = src->_name;
        c->_env = sq_getweakref(v->_ss, env);
        c->Configure();
        v->Pop();
        v->Push(SQObjectPtr(OT_NATIVECLOSURE, c));
        return SQ_OK;
    }
    return v->Raise("the target is not a closure"), SQ_ERROR;
}

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
    if (!s) {
        v->Push(SQObjectPtr());
        return;
    }
    v->Push(v->_ss->StringObj(s, len < 0 ? (SQInteger)strlen(s) : len));
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { v->Push(SQObjectPtr(f)); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { v->Push(SQObjectPtr(n)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { v->Push(SQObjectPtr(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) {
    SQObjectPtr o;
    o.setUserPointer(p);
    v->Push(o);
}
void sq_pushnull(HSQUIRRELVM v) { v->Push(SQObjectPtr()); }

// ---------------------------------------------------------------------------------------
// Reads

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return sqtype(Stk(v, idx)); }

// Like the typeof operator, so that hosts see the names library classes give themselves.
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = Stk(v, idx), mm, t;
    if ((sqtype(o) == OT_INSTANCE || sqtype(o) == OT_TABLE) && v->GetMetaMethod(o, MT_TYPEOF, mm)) {
        if (!v->CallMeta(mm, o, 0, nullptr, t)) return SQ_ERROR;
    } else {
        t = v->TypeOf(o);
    }
    v->Push(t);
    return SQ_OK;
}

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    switch (sqtype(o)) {
    case OT_STRING: return _string(o)->_len;
    case OT_TABLE: return _table(o)->CountUsed();
    case OT_ARRAY: return _array(o)->Size();
    case OT_USERDATA: return _userdata(o)->_size;
    default: return v->Raise("wrong type"), SQ_ERROR;
    }
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr res;
    if (!v->ToString(Stk(v, idx), res)) return SQ_ERROR;
    v->Push(res);
    return SQ_OK;
}

void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) { *b = sq_isfalse(Stk(v, idx)) ? 0 : 1; }

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_STRING) return TypeError(v, "string");
    *c = _string(o)->_val;
    return SQ_OK;
}

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) == OT_INTEGER) { // the common case first: natives are called in loops
        *i = _integer(o);
        return SQ_OK;
    }
    if (sqtype(o) & SQOBJECT_NUMERIC) {
        *i = tointeger(o);
        return SQ_OK;
    }
    if (sqtype(o) == OT_BOOL) {
        *i = _integer(o);
        return SQ_OK;
    }
    return TypeError(v, "integer");
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) == OT_FLOAT) {
        *f = _float(o);
        return SQ_OK;
    }
    if (sqtype(o) & SQOBJECT_NUMERIC) {
        *f = tofloat(o);
        return SQ_OK;
    }
    return TypeError(v, "float");
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_BOOL) return TypeError(v, "bool");
    *b = _integer(o) ? 1 : 0;
    return SQ_OK;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_THREAD) return TypeError(v, "thread");
    *thread = _thread(o);
    return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_USERPOINTER) return TypeError(v, "userpointer");
    *p = _userpointer(o);
    return SQ_OK;
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_USERDATA) return TypeError(v, "userdata");
    *p = _userdata(o)->_data.data();
    if (typetag) *typetag = _userdata(o)->_typetag;
    return SQ_OK;
}

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) == OT_USERDATA) {
        _userdata(o)->_typetag = typetag;
        return SQ_OK;
    }
    if (sqtype(o) == OT_CLASS) {
        _class(o)->_typetag = typetag;
        return SQ_OK;
    }
    return v->Raise("invalid object type"), SQ_ERROR;
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) == OT_USERDATA) {
        *typetag = _userdata(o)->_typetag;
        return SQ_OK;
    }
    if (sqtype(o) == OT_CLASS) {
        *typetag = _class(o)->_typetag;
        return SQ_OK;
    }
    if (sqtype(o) == OT_INSTANCE && sqtype(_instance(o)->_class) == OT_CLASS) {
        *typetag = _instance(o)->Class()->_typetag;
        return SQ_OK;
    }
    return v->Raise("invalid object type"), SQ_ERROR;
}

void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) == OT_USERDATA) _userdata(o)->_hook = hook;
    if (sqtype(o) == OT_INSTANCE) _instance(o)->_hook = hook;
    if (sqtype(o) == OT_CLASS) _class(o)->_hook = hook; // for instances created later
}

SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
    std::vector<char>& s = v->_ss->_scratchpad;
    if (minsize < 0) minsize = 0;
    if ((SQInteger)s.size() < minsize + 1) s.resize((size_t)minsize + 1);
    return s.data();
}

SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams,
                           SQUnsignedInteger* nfreevars) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) == OT_CLOSURE) {
        SQFunctionProto* p = _closure(o)->proto();
        *nparams = (SQUnsignedInteger)p->_nparams;
        *nfreevars = (SQUnsignedInteger)p->_outervalues.size();
        return SQ_OK;
    }
    if (sqtype(o) == OT_NATIVECLOSURE) {
        *nparams = (SQUnsignedInteger)_nativeclosure(o)->_nparamscheck;
        *nfreevars = (SQUnsignedInteger)_nativeclosure(o)->_outervalues.size();
        return SQ_OK;
    }
    return v->Raise("the object is not a closure"), SQ_ERROR;
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_NATIVECLOSURE)
        return v->Raise("the object is not a nativeclosure"), SQ_ERROR;
    _nativeclosure(o)->_name = v->_ss->StringObj(name);
    return SQ_OK;
}

// ---------------------------------------------------------------------------------------
// Classes and instances

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_INSTANCE) return v->Raise("the object is not a class instance"), SQ_ERROR;
    _instance(o)->_userpointer = p;
    return SQ_OK;
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_INSTANCE) return v->Raise("the object is not a class instance"), SQ_ERROR;
    SQInstance* in = _instance(o);
    if (typetag) {
        bool found = false;
        for (SQClass* c = sqtype(in->_class) == OT_CLASS ? in->Class() : nullptr; c && !found;
             c = c->Base())
            found = c->_typetag == typetag;
        if (!found) return v->Raise("invalid type tag"), SQ_ERROR;
    }
    *p = in->_userpointer;
    return SQ_OK;
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
    SQObjectPtr base;
    if (hasbase) {
        if (sq_gettop(v) < 1) return v->Raise("not enough params in the stack"), SQ_ERROR;
        base = Stk(v, -1);
        if (sqtype(base) != OT_CLASS) return v->Raise("invalid base type"), SQ_ERROR;
    }
    SQObjectPtr cls;
    if (!v->NewClass(cls, hasbase ? &base : nullptr, nullptr)) return SQ_ERROR;
    if (hasbase) v->Pop();
    v->Push(cls);
    return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_CLASS) return v->Raise("the object is not a class"), SQ_ERROR;
    SQObjectPtr inst(OT_INSTANCE, new SQInstance(_class(o)));
    v->Push(inst);
    return SQ_OK;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_INSTANCE) return v->Raise("the object is not a class instance"), SQ_ERROR;
    v->Push(SQObjectPtr(_instance(o)->_class));
    return SQ_OK;
}

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_CLASS) return v->Raise("the object is not a class"), SQ_ERROR;
    v->Push(SQObjectPtr(_class(o)->_base));
    return SQ_OK;
}

SQBool sq_instanceof(HSQUIRRELVM v) {
    if (sq_gettop(v) < 2) return SQFalse;
    SQObjectPtr& inst = Stk(v, -2);
    SQObjectPtr& cls = Stk(v, -1);
    if (sqtype(inst) != OT_INSTANCE || sqtype(cls) != OT_CLASS) return SQFalse;
    return _instance(inst)->InstanceOf(_class(cls)) ? SQTrue : SQFalse;
}

SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr cls = Stk(v, idx);
    if (sqtype(cls) != OT_CLASS) return v->Raise("the object is not a class"), SQ_ERROR;
    if (sq_gettop(v) < 2) return v->Raise("not enough params in the stack"), SQ_ERROR;
    SQObjectPtr key = Stk(v, -2), val = Stk(v, -1), old;
    v->Pop(2);
    if (!_class(cls)->SetAttributes(key, val, old)) return v->Raise("wrong index"), SQ_ERROR;
    v->Push(old);
    return SQ_OK;
}

SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr cls = Stk(v, idx);
    if (sqtype(cls) != OT_CLASS) return v->Raise("the object is not a class"), SQ_ERROR;
    if (sq_gettop(v) < 1) return v->Raise("not enough params in the stack"), SQ_ERROR;
    SQObjectPtr key = Stk(v, -1), attrs;
    v->Pop();
    if (!_class(cls)->GetAttributes(key, attrs)) return v->Raise("wrong index"), SQ_ERROR;
    v->Push(attrs);
    return SQ_OK;
}

static SQRESULT NewMemberImpl(HSQUIRRELVM v, SQInteger idx, SQBool bstatic, bool raw) {
    SQObjectPtr cls = Stk(v, idx);
    if (sqtype(cls) != OT_CLASS) return v->Raise("the object is not a class"), SQ_ERROR;
    if (sq_gettop(v) < 4) return v->Raise("not enough params in the stack"), SQ_ERROR;
    SQObjectPtr key = Stk(v, -3), val = Stk(v, -2), attrs = Stk(v, -1);
    v->Pop(3);
    return v->NewMember(cls, key, val, &attrs, bstatic != 0, raw) ? SQ_OK : SQ_ERROR;
}

SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    return NewMemberImpl(v, idx, bstatic, false);
}
SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    return NewMemberImpl(v, idx, bstatic, true);
}

// ---------------------------------------------------------------------------------------
// Tables, arrays and slots

void sq_pushroottable(HSQUIRRELVM v) { v->Push(v->_roottable); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(v->_ss->_registry); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(v->_ss->_consts); }

SQRESULT sq_setroottable(HSQUIRRELVM v) {
    SQObjectPtr o = Stk(v, -1);
    if (sqtype(o) != OT_TABLE && sqtype(o) != OT_NULL) return v->Raise("invalid type"), SQ_ERROR;
    v->_roottable = o;
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
    SQObjectPtr o = Stk(v, -1);
    if (sqtype(o) != OT_TABLE) return v->Raise("invalid type, expected table"), SQ_ERROR;
    v->_ss->_consts = o;
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    if (sq_gettop(v) < 3) return v->Raise("not enough params in the stack"), SQ_ERROR;
    SQObjectPtr self = Stk(v, idx);
    if (sqtype(self) != OT_TABLE && sqtype(self) != OT_CLASS)
        return v->Raise("invalid type, expected table or class"), SQ_ERROR;
    SQObjectPtr key = Stk(v, -2), val = Stk(v, -1);
    // as the script's `<-`: a class's _newmember is not called
    bool ok = sqtype(self) == OT_CLASS ? v->NewMember(self, key, val, nullptr, bstatic != 0, true)
                                       : v->NewSlot(self, key, val);
    if (!ok) {
        v->Pop(2);
        return SQ_ERROR;
    }
    v->Pop(2);
    return SQ_OK;
}

static SQRESULT DeleteSlotImpl(HSQUIRRELVM v, SQInteger idx, SQBool pushval, bool raw) {
    (void)raw;
    SQObjectPtr self = Stk(v, idx);
    if (sqtype(self) != OT_TABLE) return v->Raise("delete works only on tables"), SQ_ERROR;
    SQObjectPtr key = Stk(v, -1);
    v->Pop();
    SQObjectPtr res;
    if (!_table(self)->Get(key, res)) return v->RaiseIdxError(key), SQ_ERROR;
    _table(self)->Remove(key);
    if (pushval) v->Push(res);
    return SQ_OK;
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    return DeleteSlotImpl(v, idx, pushval, false);
}
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    return DeleteSlotImpl(v, idx, pushval, true);
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr key = Stk(v, -2), val = Stk(v, -1);
    v->Pop(2);
    if (!v->Set(self, key, val)) return SQ_ERROR;
    return SQ_OK;
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr key = Stk(v, -2), val = Stk(v, -1);
    v->Pop(2);
    switch (sqtype(self)) {
    case OT_TABLE:
        if (sqtype(key) == OT_NULL) return v->Raise("null key"), SQ_ERROR;
        _table(self)->NewSlot(key, val);
        return SQ_OK;
    case OT_ARRAY:
    case OT_INSTANCE:
    case OT_CLASS:
        if (!v->Set(self, key, val, true)) return SQ_ERROR;
        return SQ_OK;
    default: return v->Raise("rawset works only on array/table/class and instance"), SQ_ERROR;
    }
}

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr key = Stk(v, -1);
    v->Pop();
    SQObjectPtr res;
    if (!v->Get(self, key, res)) return SQ_ERROR;
    v->Push(res);
    return SQ_OK;
}

SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr key = Stk(v, -1);
    v->Pop();
    SQObjectPtr res;
    switch (sqtype(self)) {
    case OT_TABLE:
        if (_table(self)->Get(key, res)) {
            v->Push(res);
            return SQ_OK;
        }
        return v->RaiseIdxError(key), SQ_ERROR;
    case OT_ARRAY:
    case OT_INSTANCE:
    case OT_CLASS:
        if (v->Get(self, key, res, true)) {
            v->Push(res);
            return SQ_OK;
        }
        return SQ_ERROR;
    default: return v->Raise("rawget works only on array/table/instance and class"), SQ_ERROR;
    }
}

static SQArray* ArrayAt(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = Stk(v, idx);
    if (sqtype(o) != OT_ARRAY) {
        TypeError(v, "array");
        return nullptr;
    }
    return _array(o);
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
    SQArray* a = ArrayAt(v, idx);
    if (!a) return SQ_ERROR;
    SQObjectPtr hold(OT_ARRAY, a);
    a->_values.push_back(Stk(v, -1));
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQArray* a = ArrayAt(v, idx);
    if (!a) return SQ_ERROR;
    if (a->_values.empty()) return v->Raise("empty array"), SQ_ERROR;
    SQObjectPtr hold(OT_ARRAY, a);
    SQObjectPtr val = std::move(a->_values.back());
    a->_values.pop_back();
    if (pushval) v->Push(val);
    return SQ_OK;
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
    SQArray* a = ArrayAt(v, idx);
    if (!a) return SQ_ERROR;
    if (newsize < 0) return v->Raise("negative size"), SQ_ERROR;
    a->_values.resize((size_t)newsize);
    return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
    SQArray* a = ArrayAt(v, idx);
    if (!a) return SQ_ERROR;
    std::reverse(a->_values.begin(), a->_values.end());
    return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
    SQArray* a = ArrayAt(v, idx);
    if (!a) return SQ_ERROR;
    if (itemidx < 0 || itemidx >= a->Size()) return v->Raise("index out of range"), SQ_ERROR;
    SQObjectPtr hold(OT_ARRAY, a);
    SQObjectPtr val = std::move(a->_values[(size_t)itemidx]);
    a->_values.erase(a->_values.begin() + itemidx);
    return SQ_OK;
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
    SQArray* a = ArrayAt(v, idx);
    if (!a) return SQ_ERROR;
    if (destpos < 0 || destpos > a->Size()) return v->Raise("index out of range"), SQ_ERROR;
    SQObjectPtr hold(OT_ARRAY, a);
    a->_values.insert(a->_values.begin() + destpos, Stk(v, -1));
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr mt = Stk(v, -1);
    SQObjectType t = sqtype(self);
    if (sqtype(mt) != OT_TABLE && sqtype(mt) != OT_NULL) return v->Raise("invalid type"), SQ_ERROR;
    SQTable* d = sqtype(mt) == OT_TABLE ? _table(mt) : nullptr;
    if (t == OT_TABLE) {
        if (!_table(self)->SetDelegate(d)) return v->Raise("delegate cycle"), SQ_ERROR;
    } else if (t == OT_USERDATA) {
        SQUserData* ud = _userdata(self);
        if (d) d->_uiRef++;
        SQTable* old = ud->_delegate;
        ud->_delegate = d;
        if (old && --old->_uiRef == 0) sq_release_object(OT_TABLE, old);
    } else {
        return v->Raise("only table and userdata can have a delegate"), SQ_ERROR;
    }
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& self = Stk(v, idx);
    SQTable* d = nullptr;
    if (sqtype(self) == OT_TABLE)
        d = _table(self)->_delegate;
    else if (sqtype(self) == OT_USERDATA)
        d = _userdata(self)->_delegate;
    else
        return v->Raise("wrong type"), SQ_ERROR;
    if (d)
        v->Push(SQObjectPtr(OT_TABLE, d));
    else
        v->Push(SQObjectPtr());
    return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr res;
    if (!v->Clone(Stk(v, idx), res)) return SQ_ERROR;
    v->Push(res);
    return SQ_OK;
}

SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr val = Stk(v, -1);
    if (sqtype(self) == OT_NATIVECLOSURE) {
        SQNativeClosure* nc = _nativeclosure(self);
        if (nval >= nc->_outervalues.size()) return v->Raise("invalid free var index"), SQ_ERROR;
        nc->_outervalues[nval] = val;
    } else if (sqtype(self) == OT_CLOSURE) {
        SQClosure* c = _closure(self);
        if (nval >= c->_outervalues.size()) return v->Raise("invalid free var index"), SQ_ERROR;
        SQOuter* o = _outer(c->_outervalues[nval]);
        if (o->_owner)
            o->_owner->_stack[(size_t)o->_idx] = val;
        else
            o->_value = val;
    } else {
        return v->Raise("invalid type"), SQ_ERROR;
    }
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    SQObjectPtr iter = Stk(v, -1);
    SQInteger pos = sqtype(iter) == OT_NULL ? 0 : tointeger(iter);
    SQObjectPtr key, val;
    switch (sqtype(self)) {
    case OT_TABLE: {
        SQInteger n = _table(self)->Next(pos, key, val);
        if (n < 0) return SQ_ERROR;
        v->Pop();
        v->Push(SQObjectPtr(n + 1));
        v->Push(key);
        v->Push(val);
        return SQ_OK;
    }
    case OT_ARRAY: {
        SQArray* a = _array(self);
        if (pos >= a->Size() || pos < 0) return SQ_ERROR;
        v->Pop();
        v->Push(SQObjectPtr(pos + 1));
        v->Push(SQObjectPtr(pos));
        v->Push(a->_values[(size_t)pos]);
        return SQ_OK;
    }
    default: return v->Raise("cannot iterate %s", sq_typename(sqtype(self))), SQ_ERROR;
    }
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = Stk(v, idx);
    if (sqtype(self) == OT_TABLE)
        _table(self)->RemoveAll();
    else if (sqtype(self) == OT_ARRAY)
        _array(self)->_values.clear();
    else
        return v->Raise("clear only works on table and array"), SQ_ERROR;
    return SQ_OK;
}

// ---------------------------------------------------------------------------------------
// Calls and errors

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
    if (params < 1 || v->_top - params - 1 < v->_stackbase)
        return v->Raise("not enough parameters on the stack"), SQ_ERROR;
    SQObjectPtr callee = v->_stack[(size_t)(v->_top - params - 1)];
    SQObjectPtr res;
    bool ok = v->Call(callee, params, v->_top - params, res, raiseerror != 0);
    if (ok && v->_suspended) {
        // The arguments are now registers of the suspended frames; sq_wakeupvm drops
        // them once the run has finished.
        if (retval) v->Push(res);
        return SQ_OK;
    }
    v->Pop(params);
    if (!ok) return SQ_ERROR;
    if (retval) v->Push(res);
    return SQ_OK;
}

const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
    SQInteger n = v->CallDepth();
    if ((SQInteger)level >= n) return nullptr;
    SQCallInfo& ci = v->_callsstack[(size_t)(n - 1 - (SQInteger)level)];
    if (ci._native) return nullptr;
    SQClosure* c = _closure(ci._closure);
    SQFunctionProto* p = c->proto();
    // Captured variables come first, as if they sat below the frame's own locals.
    if (idx < p->_outervalues.size()) {
        v->Push(sq_outervalue(_outer(c->_outervalues[(size_t)idx])));
        return _string(p->_outervalues[(size_t)idx]._name)->_val;
    }
    idx -= p->_outervalues.size();
    SQInteger pc = (SQInteger)(ci._ip - p->_instructions.data()) - 1;
    for (auto& lv : p->_localvarinfos) {
        if (lv._start_op <= pc && lv._end_op >= pc) {
            if (idx == 0) {
                v->Push(v->_stack[(size_t)(ci._base + lv._pos)]);
                return _string(lv._name)->_val;
            }
            idx--;
        }
    }
    return nullptr;
}

SQRESULT sq_getcallee(HSQUIRRELVM v) {
    if (v->_callsstack.empty()) return v->Raise("no closure in the calls stack"), SQ_ERROR;
    v->Push(v->_callsstack.back().Callee());
    return SQ_OK;
}

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
    v->Raise("%s", err ? err : "");
    return SQ_ERROR;
}

SQRESULT sq_throwobject(HSQUIRRELVM v) {
    v->RaiseObject(Stk(v, -1));
    v->_nullthrown = sqtype(v->_lasterror) == OT_NULL;
    v->Pop();
    return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v) { v->_lasterror.Null(); }
void sq_getlasterror(HSQUIRRELVM v) { v->Push(v->_lasterror); }

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
    SQInteger n = v->CallDepth();
    if (level < 0 || level >= n) return SQ_ERROR;
    SQCallInfo& ci = v->_callsstack[(size_t)(n - 1 - level)];
    if (ci._native) {
        SQNativeClosure* nc = _nativeclosure(ci._closure);
        si->funcname = sqtype(nc->_name) == OT_STRING ? _string(nc->_name)->_val : nullptr;
        si->source = "NATIVE";
        si->line = -1;
        return SQ_OK;
    }
    SQFunctionProto* p = _closure(ci._closure)->proto();
    si->funcname = sqtype(p->_name) == OT_STRING ? _string(p->_name)->_val : nullptr;
    si->source = sqtype(p->_sourcename) == OT_STRING ? _string(p->_sourcename)->_val : "unknown";
    SQInteger pc = (SQInteger)(ci._ip - p->_instructions.data()) - 1;
    si->line = p->GetLine(pc < 0 ? 0 : pc);
    return SQ_OK;
}

// ---------------------------------------------------------------------------------------
// Raw objects and references

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
    *po = Stk(v, idx);
    return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->Push(obj); }

void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) {
    (void)v;
    if (ISREFCOUNTED(po->_type)) po->_unVal.pRefCounted->_uiRef++;
}

SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) {
    (void)v;
    if (!ISREFCOUNTED(po->_type)) return SQTrue;
    SQRefCounted* p = po->_unVal.pRefCounted;
    if (p->_uiRef == 0) return SQTrue;
    if (--p->_uiRef == 0) {
        sq_release_object(po->_type, p);
        return SQTrue;
    }
    return SQFalse;
}

SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT* po) {
    (void)v;
    return ISREFCOUNTED(po->_type) ? po->_unVal.pRefCounted->_uiRef : 0;
}

void sq_resetobject(HSQOBJECT* po) {
    po->_type = OT_NULL;
    po->_unVal.raw = 0;
}

const SQChar* sq_objtostring(const HSQOBJECT* o) {
    return o->_type == OT_STRING ? o->_unVal.pString->_val : nullptr;
}
SQBool sq_objtobool(const HSQOBJECT* o) { return sq_isfalse(*o) ? SQFalse : SQTrue; }
SQInteger sq_objtointeger(const HSQOBJECT* o) {
    return (o->_type & SQOBJECT_NUMERIC) ? tointeger(*o) : 0;
}
SQFloat sq_objtofloat(const HSQOBJECT* o) {
    return (o->_type & SQOBJECT_NUMERIC) ? tofloat(*o) : 0.0f;
}
SQUserPointer sq_objtouserpointer(const HSQOBJECT* o) {
    return o->_type == OT_USERPOINTER ? o->_unVal.pUserPointer : nullptr;
}

SQInteger sq_collectgarbage(HSQUIRRELVM v) {
    v->ReleaseRunSlots(v->_top);
    return v->_ss->CollectGarbage();
}

void* sq_malloc(SQUnsignedInteger size) { return malloc(size); }
void* sq_realloc(void* p, SQUnsignedInteger, SQUnsignedInteger newsize) {
    return realloc(p, newsize);
}
void sq_free(void* p, SQUnsignedInteger) { free(p); }
