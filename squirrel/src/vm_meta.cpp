// Classes, instances and metamethods in the VM.
#include "vm.h"

#include <vector>

namespace {

constexpr uintptr_t kMaxMetaStack = 2u << 20; // bytes of C stack for nested metamethod calls

// Counts one nested metamethod or constructor call; ok is false when it would nest too deep.
struct MetaGuard {
    SQVM* v;
    bool ok = true;
    explicit MetaGuard(SQVM* vm) : v(vm) {
        char probe;
        uintptr_t here = (uintptr_t)&probe;
        if (v->_metadepth++ == 0) v->_metastackbase = here;
        uintptr_t used =
            v->_metastackbase > here ? v->_metastackbase - here : here - v->_metastackbase;
        ok = used < kMaxMetaStack;
    }
    ~MetaGuard() { v->_metadepth--; }
};

} // namespace

bool SQVM::NewClass(SQObjectPtr& dest, const SQObject* base, const SQObject* attrs) {
    SQClass* b = nullptr;
    if (base) {
        if (sqtype(*base) != OT_CLASS)
            return Raise("trying to inherit from a %s", sq_typename(sqtype(*base)));
        b = _class(*base);
    }
    SQObjectPtr cls(OT_CLASS, new SQClass(_ss, b));
    if (attrs) _class(cls)->_attributes = *attrs;
    if (b && sqtype(b->_metamethods[MT_INHERITED]) != OT_NULL) {
        SQObjectPtr res;
        SQObjectPtr a = attrs ? SQObjectPtr(*attrs) : SQObjectPtr();
        if (!CallMeta(b->_metamethods[MT_INHERITED], cls, 1, &a, res)) return false;
    }
    dest = std::move(cls);
    return true;
}

bool SQVM::NewMember(const SQObject& cls, const SQObject& key, const SQObject& val,
                     const SQObject* attrs, bool bstatic, bool raw) {
    if (sqtype(cls) != OT_CLASS)
        return Raise("trying to add a member to a %s", sq_typename(sqtype(cls)));
    if (sqtype(key) == OT_NULL) return Raise("null cannot be used as index");
    SQClass* c = _class(cls);
    SQObjectPtr mm = c->_metamethods[MT_NEWMEMBER];
    if (!raw && sqtype(mm) != OT_NULL) {
        SQObject args[4];
        SQObjectPtr a = attrs ? SQObjectPtr(*attrs) : SQObjectPtr();
        args[0] = key;
        args[1] = val;
        args[2] = a;
        SQObjectPtr st(bstatic);
        args[3] = st;
        SQObjectPtr res;
        return CallMeta(mm, cls, 4, args, res);
    }
    if (sqtype(val) == OT_CLOSURE && sqtype(_closure(val)->_base) == OT_NULL)
        _closure(val)->_base = cls;
    if (!c->NewSlot(key, val, bstatic))
        return Raise("trying to modify a class that has already been instantiated");
    if (attrs && sqtype(*attrs) != OT_NULL) {
        SQObjectPtr old;
        c->SetAttributes(key, *attrs, old);
    }
    return true;
}

bool SQVM::GetMetaMethod(const SQObject& o, SQMetaMethod mm, SQObjectPtr& fn) {
    switch (sqtype(o)) {
    case OT_INSTANCE: {
        SQInstance* in = _instance(o);
        if (sqtype(in->_class) != OT_CLASS) return false;
        const SQObjectPtr& m = in->Class()->_metamethods[mm];
        if (sqtype(m) == OT_NULL) return false;
        fn = m;
        return true;
    }
    case OT_TABLE: {
        SQTable* d = _table(o)->_delegate;
        if (!d) return false;
        SQObjectPtr name = _ss->StringObj(kMetaMethodNames[mm]);
        // A table's metamethods are its delegate's own slots. Only _get and _set reach up the
        // chain, as reading and writing a key does (setdelegate refuses cycles, so it ends).
        const bool chain = mm == MT_GET || mm == MT_SET;
        for (; d; d = chain ? d->_delegate : nullptr)
            if (d->Get(name, fn)) return true;
        return false;
    }
    default: return false;
    }
}

bool SQVM::CallMeta(const SQObjectPtr& fn, const SQObject& self, SQInteger nargs,
                    const SQObject* args, SQObjectPtr& res) {
    if (_top + nargs + 2 > (SQInteger)_stack.size()) {
        // Growing moves the stack, where the function, self and the arguments may live:
        // held copies are passed on instead.
        std::vector<SQObjectPtr> hold{SQObjectPtr(fn), SQObjectPtr(self)};
        hold.insert(hold.end(), args, args + nargs);
        if (!Reserve(nargs + 2)) return Raise("stack overflow");
        return CallMeta(hold[0], hold[1], nargs, hold.data() + 2, res);
    }
    MetaGuard guard(this);
    if (!guard.ok) return Raise("Native stack overflow");
    Push(fn);
    Push(self);
    for (SQInteger k = 0; k < nargs; k++) Push(args[k]);
    SQInteger base = _top - nargs - 1;
    // The callee's slot holds it for the call.
    bool ok = Call(_stack[(size_t)(base - 1)], nargs + 1, base, res, false);
    Pop(nargs + 2);
    return ok;
}

bool SQVM::Construct(SQClass* c, SQInteger nargs, SQInteger argsbase, SQObjectPtr& res,
                     bool raiseerror) {
    MetaGuard guard(this);
    if (!guard.ok) return Raise("Native stack overflow");
    SQObjectPtr inst(OT_INSTANCE, new SQInstance(c));
    if (sqtype(c->_constructor) != OT_NULL) {
        SQObjectPtr ctor = c->_constructor;
        _stack[(size_t)argsbase] = inst;
        SQObjectPtr ignored;
        // A caller that asked for no error report gets none from the
        // constructor either.
        if (!Call(ctor, nargs, argsbase, ignored, raiseerror)) return false;
    }
    res = std::move(inst);
    return true;
}

bool SQVM::InstanceOf(const SQObject& o, const SQObject& cls, bool& res) {
    if (sqtype(cls) != OT_CLASS)
        return Raise("cannot apply instanceof between a %s and a %s", sq_typename(sqtype(cls)),
                     sq_typename(sqtype(o)));
    res = sqtype(o) == OT_INSTANCE && _instance(o)->InstanceOf(_class(cls));
    return true;
}
