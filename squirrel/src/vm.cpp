#include "vm.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

SQVM::SQVM(SQSharedState* ss)
    : SQCollectable(ss, sizeof(SQVM)), _ss(ss), _stack(SQChargedAllocator<SQObjectPtr>(Budget())) {
    _stack.resize(1024);
}

SQVM::~SQVM() { Clear(); }

void SQVM::Traverse(SQGCVisitor& v) {
    // Above both the top and the high-water mark every slot is null: a stack once grown by a
    // deep recursion would otherwise cost every later collection its whole length.
    const SQInteger used = std::min((SQInteger)_stack.size(), std::max(_top, _stackhwm));
    for (SQInteger i = 0; i < used; i++) v.Visit(_stack[i]);
    for (auto& ci : _callsstack) v.Visit(ci._closure);
    v.Visit(_roottable);
    v.Visit(_lasterror);
    v.Visit(_errorhandler);
    v.Visit(_debughook);
}

void SQVM::Clear() {
    CloseOuters(0);
    _callsstack.clear();
    _etraps.clear();
    decltype(_stack)(_stack.get_allocator()).swap(_stack);
    _top = _stackbase = 0;
    _roottable.Null();
    _lasterror.Null();
    _errorhandler.Null();
    _debughook.Null();
    _plaincalls = SQ_MAX_CALLS;
    _suspended = false;
}

bool SQVM::Reserve(SQInteger n) { return GrowStack(_top + n); }

void SQVM::PushGrowing(SQObject o) {
    SQObjectPtr hold = o; // a copy: o may stand for a value in the stack, which moves
    if (!Reserve(1)) _stack.resize(_stack.size() + 64);
    _stack[(size_t)_top++] = std::move(hold);
}

bool SQVM::GrowStack(SQInteger need, SQInteger room) {
    const SQInteger size = (SQInteger)_stack.size();
    if (need + room <= size) return true;
    // The room may lie past the cap, the slots asked for never do: a stack already past its
    // cap (by a native's pushes, or by the room of the frame before) would otherwise let each
    // new frame start in the room the last one left, and the stack would creep on past any
    // bound, each step a copy of the whole of it.
    const SQInteger cap = StackCap();
    if (need > cap) return false;
    SQInteger ns = size * 2;
    while (ns < need + room) ns *= 2;
    if (ns > cap) ns = need + room > cap ? need + room : cap;
    // A stack that cannot have the memory overflows: the frames and natives asking find no
    // room, as at the cap.
    try {
        _stack.resize((size_t)ns);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

SQInteger SQVM::NativeOutOfMemory() {
    RaiseOutOfMemory();
    return SQ_ERROR;
}

// ---------------------------------------------------------------------------------------
// Errors

bool SQVM::Raise(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    _lasterror = _ss->StringObj(buf);
    _errorhandled = false;
    return false;
}

bool SQVM::Attend() {
    SQSharedState* ss = _ss;
    // Cleared before the requests are read: one made meanwhile sets it again.
    ss->_attention.store(false);
    if (ss->_stopcheckdue.exchange(false) && ss->_stopcheck && !ss->_stopreason.load()) {
        if (const char* reason = ss->_stopcheck(this)) ss->_stopreason.store(reason);
    }
    const char* reason = ss->_stopreason.load();
    const bool overdrawn = ss->_memory.Overdrawn();
    if (reason || ss->_budgetenabled || overdrawn) ss->_attention.store(true);
    if (reason) return Raise("%s", reason);
    if (overdrawn) return Raise("%s", ss->_memory.message);
    if (ss->_budgetenabled) {
        if (ss->_budget == 0) return Raise("instruction budget exhausted");
        ss->_budget--;
    }
    return true;
}

bool SQVM::RaiseObject(const SQObject& o) {
    _lasterror = o;
    _errorhandled = false;
    return false;
}

void sq_printobj_key(const SQObject& o, char* buf, size_t n) {
    switch (sqtype(o)) {
    case OT_STRING: snprintf(buf, n, "%s", _string(o)->_val); break;
    case OT_INTEGER: snprintf(buf, n, "%d", (int)_integer(o)); break;
    case OT_FLOAT: sq_formatfloat(buf, n, _float(o)); break;
    default: snprintf(buf, n, "%s", sq_typename(sqtype(o))); break;
    }
}

bool SQVM::RaiseIdxError(const SQObject& key) {
    char buf[300];
    sq_printobj_key(key, buf, sizeof buf);
    return Raise("the index '%s' does not exist", buf);
}

bool SQVM::RaiseCompareError(const SQObject& a, const SQObject& b) {
    char ba[200], bb[200];
    sq_printobj_key(a, ba, sizeof ba);
    sq_printobj_key(b, bb, sizeof bb);
    return Raise("comparison between '%s' and '%s'", ba, bb);
}

bool SQVM::RaiseArithError(char op, const SQObject& a, const SQObject& b) {
    return Raise("arith op %c on between '%s' and '%s'", op, sq_typename(sqtype(a)),
                 sq_typename(sqtype(b)));
}

void SQVM::CallErrorHandler(const SQObject& error) {
    if (_errorhandled) return;
    _errorhandled = true;
    if (sqtype(_errorhandler) != OT_CLOSURE && sqtype(_errorhandler) != OT_NATIVECLOSURE) return;
    SQObjectPtr handler = _errorhandler;
    SQObjectPtr err = error;
    SQObjectPtr saved = _lasterror;
    // From here on the handler has its room above the limits the error may have reached. The
    // stack's room counts from where the error left it, which a native's pushes may have
    // taken past the cap: the handler runs whatever reached a limit.
    struct Scope {
        SQVM* v;
        bool wasin;
        SQInteger wascap;
        ~Scope() {
            v->_inerrorhandler = wasin;
            v->_handlerstackcap = wascap;
        }
    } scope{this, _inerrorhandler, _handlerstackcap};
    if (!_inerrorhandler) _handlerstackcap = std::max(_top, SQ_MAX_STACK) + SQ_HANDLER_STACK;
    _inerrorhandler = true;
    const SQInteger top = _top;
    // Without the memory to call it the handler cannot report: the failed call still fails.
    try {
        Push(handler);
        SQInteger argsbase = _top;
        Push(_roottable);
        Push(err);
        SQObjectPtr res;
        Call(handler, 2, argsbase, res, false);
    } catch (const std::bad_alloc&) {
    }
    Pop(_top - top);
    _lasterror = saved;
    _errorhandled = true;
}

// ---------------------------------------------------------------------------------------
// Values

SQObjectPtr SQVM::TypeOf(const SQObject& o) { return _ss->StringObj(sq_typename(sqtype(o))); }

bool SQVM::ToString(const SQObject& o, SQObjectPtr& res) {
    if (sqtype(o) == OT_INSTANCE || sqtype(o) == OT_TABLE) {
        SQObjectPtr mm;
        if (GetMetaMethod(o, MT_TOSTRING, mm)) {
            SQObjectPtr r;
            if (!CallMeta(mm, o, 0, nullptr, r)) return false;
            if (sqtype(r) == OT_STRING) {
                res = std::move(r);
                return true;
            }
        }
    }
    res = sq_tostring_default(_ss, o);
    return true;
}

bool SQVM::Concat(const SQObject& a, const SQObject& b, SQObjectPtr& dest) {
    SQObjectPtr sa, sb;
    if (!ToString(a, sa) || !ToString(b, sb)) return false;
    SQString *x = _string(sa), *y = _string(sb);
    SQInteger len = x->_len + y->_len;
    if (len < 0 || len > SQ_MAX_STRING) return Raise("string too long");
    if (!_ss->_memory.Fits((size_t)len)) return Raise("%s", _ss->_memory.message);
    std::vector<char>& buf = _ss->_scratchpad;
    if ((SQInteger)buf.size() < len) buf.resize((size_t)len);
    memcpy(buf.data(), x->_val, (size_t)x->_len);
    memcpy(buf.data() + x->_len, y->_val, (size_t)y->_len);
    dest = SQObjectPtr(OT_STRING, _ss->String(buf.data(), len));
    return true;
}

bool SQVM::IsEqual(const SQObject& a, const SQObject& b) const {
    if (sqtype(a) == sqtype(b)) {
        if (sqtype(a) == OT_FLOAT) return _float(a) == _float(b);
        return a._unVal.raw == b._unVal.raw;
    }
    if ((sqtype(a) & SQOBJECT_NUMERIC) && (sqtype(b) & SQOBJECT_NUMERIC))
        return tofloat(a) == tofloat(b);
    return false;
}

// Two floats in three ways as the language orders them: NaN is neither equal nor less, so
// it compares as greater against anything, from either side. Written without branches:
// !(x <= y) holds for greater and for NaN.
static inline SQInteger FloatCmp(SQFloat x, SQFloat y) {
    return (SQInteger)!(x <= y) - (SQInteger)(x < y);
}

// Two float values: the same value orders as equal to itself, NaN included, as the language
// has it (nan <=> nan is 0; == still says a NaN differs from everything).
static inline SQInteger SameTypeFloatCmp(const SQObject& a, const SQObject& b) {
    return a._unVal.raw == b._unVal.raw ? 0 : FloatCmp(_float(a), _float(b));
}

bool SQVM::ObjCmp(const SQObject& a, const SQObject& b, SQInteger& res) {
    SQObjectType ta = sqtype(a), tb = sqtype(b);
    if (ta == tb) {
        switch (ta) {
        case OT_INTEGER:
            res = _integer(a) < _integer(b) ? -1 : _integer(a) > _integer(b) ? 1 : 0;
            return true;
        case OT_FLOAT: res = SameTypeFloatCmp(a, b); return true;
        case OT_STRING: {
            SQString *x = _string(a), *y = _string(b);
            SQInteger n = x->_len < y->_len ? x->_len : y->_len;
            int c = memcmp(x->_val, y->_val, (size_t)n);
            if (c == 0) c = x->_len < y->_len ? -1 : x->_len > y->_len ? 1 : 0;
            res = c < 0 ? -1 : c > 0 ? 1 : 0;
            return true;
        }
        case OT_NULL: res = 0; return true;
        case OT_BOOL: res = _integer(a) - _integer(b); return true;
        case OT_INSTANCE:
        case OT_TABLE: {
            SQObjectPtr mm;
            if (GetMetaMethod(a, MT_CMP, mm)) {
                SQObjectPtr r;
                if (!CallMeta(mm, a, 1, &b, r)) return false;
                if (sqtype(r) != OT_INTEGER) return Raise("_cmp must return an integer");
                res = _integer(r) < 0 ? -1 : _integer(r) > 0 ? 1 : 0;
                return true;
            }
            uintptr_t x = (uintptr_t)_refcounted(a), y = (uintptr_t)_refcounted(b);
            res = x < y ? -1 : x > y ? 1 : 0;
            return true;
        }
        default: {
            uintptr_t x = (uintptr_t)_refcounted(a), y = (uintptr_t)_refcounted(b);
            res = x < y ? -1 : x > y ? 1 : 0;
            return true;
        }
        }
    }
    if ((ta & SQOBJECT_NUMERIC) && (tb & SQOBJECT_NUMERIC)) {
        res = FloatCmp(tofloat(a), tofloat(b));
        return true;
    }
    if (ta == OT_NULL) {
        res = -1;
        return true;
    }
    if (tb == OT_NULL) {
        res = 1;
        return true;
    }
    return RaiseCompareError(a, b);
}

static inline SQInteger IntDiv(SQInteger a, SQInteger b) {
    if (b == -1) return (SQInteger)(0u - (uint32_t)a);
    return a / b;
}

static inline SQInteger IntMod(SQInteger a, SQInteger b) {
    if (b == -1) return 0;
    return a % b;
}

bool SQVM::Arith(int op, SQObjectPtr& dest, const SQObject& a, const SQObject& b) {
    SQObjectType ta = sqtype(a), tb = sqtype(b);
    if (ta == OT_INTEGER && tb == OT_INTEGER) {
        uint32_t x = (uint32_t)_integer(a), y = (uint32_t)_integer(b);
        switch (op) {
        case '+': dest.setInt((SQInteger)(x + y)); return true;
        case '-': dest.setInt((SQInteger)(x - y)); return true;
        case '*': dest.setInt((SQInteger)(x * y)); return true;
        case '/':
            if (y == 0) return Raise("division by zero");
            dest.setInt(IntDiv(_integer(a), _integer(b)));
            return true;
        case '%':
            if (y == 0) return Raise("modulo by zero");
            dest.setInt(IntMod(_integer(a), _integer(b)));
            return true;
        }
    }
    if ((ta & SQOBJECT_NUMERIC) && (tb & SQOBJECT_NUMERIC)) {
        SQFloat x = tofloat(a), y = tofloat(b);
        switch (op) {
        case '+': dest.setFloat(x + y); return true;
        case '-': dest.setFloat(x - y); return true;
        case '*': dest.setFloat(x * y); return true;
        case '/': dest.setFloat(x / y); return true;
        case '%': dest.setFloat(fmodf(x, y)); return true;
        }
    }
    if (op == '+' && (ta == OT_STRING || tb == OT_STRING)) return Concat(a, b, dest);
    if (ta == OT_INSTANCE || ta == OT_TABLE) {
        SQMetaMethod mt = op == '+'   ? MT_ADD
                          : op == '-' ? MT_SUB
                          : op == '*' ? MT_MUL
                          : op == '/' ? MT_DIV
                                      : MT_MODULO;
        SQObjectPtr mm;
        if (GetMetaMethod(a, mt, mm)) return CallMeta(mm, a, 1, &b, dest);
    }
    return RaiseArithError((char)op, a, b);
}

// ---------------------------------------------------------------------------------------
// Slots

// A weak reference read out of a container gives its target (null once that died).
static bool SeeThrough(SQObjectPtr& v) {
    if (sqtype(v) == OT_WEAKREF) {
        SQObjectPtr target(_weakref(v)->_obj);
        v = std::move(target);
    }
    return true;
}

bool SQVM::GetDefaultDelegate(const SQObject& self, const SQObject& key, SQObjectPtr& dest) {
    SQObjectPtr* dd = nullptr;
    switch (sqtype(self)) {
    case OT_TABLE: dd = &_ss->_table_default_delegate; break;
    case OT_ARRAY: dd = &_ss->_array_default_delegate; break;
    case OT_STRING: dd = &_ss->_string_default_delegate; break;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: dd = &_ss->_number_default_delegate; break;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: dd = &_ss->_closure_default_delegate; break;
    case OT_GENERATOR: dd = &_ss->_generator_default_delegate; break;
    case OT_THREAD: dd = &_ss->_thread_default_delegate; break;
    case OT_CLASS: dd = &_ss->_class_default_delegate; break;
    case OT_INSTANCE: dd = &_ss->_instance_default_delegate; break;
    case OT_WEAKREF: dd = &_ss->_weakref_default_delegate; break;
    default: return false;
    }
    if (sqtype(*dd) != OT_TABLE) return false;
    return _table(*dd)->Get(key, dest);
}

SQVM::Lookup SQVM::TableGet(const SQObject& self, const SQObject& key, SQObjectPtr& dest) {
    for (SQTable* t = _table(self); t; t = t->_delegate)
        if (t->Get(key, dest)) return SeeThrough(dest), kFound;
    // A table's built-in methods come before its delegate's _get.
    if (GetDefaultDelegate(self, key, dest)) return kFound;
    SQObjectPtr mm;
    if (!GetMetaMethod(self, MT_GET, mm)) return kMissing;
    SQObjectPtr saved = _lasterror;
    if (CallMeta(mm, self, 1, &key, dest)) return kFound;
    // Throwing null from _get means "no such member": not an error to report.
    if (sqtype(_lasterror) != OT_NULL) return kFailed;
    _lasterror = saved;
    return kMissing;
}

bool SQVM::Get(const SQObject& self, const SQObject& key, SQObjectPtr& dest, bool raw) {
    switch (sqtype(self)) {
    case OT_TABLE: {
        if (raw) {
            if (_table(self)->Get(key, dest)) return SeeThrough(dest);
            break;
        }
        const SQObject k = key; // key may sit in the stack, which _get may move
        Lookup found = TableGet(self, k, dest);
        return found == kFound || (found == kMissing && RaiseIdxError(k));
    }
    case OT_ARRAY:
        if (sqtype(key) & SQOBJECT_NUMERIC) {
            SQInteger n = tointeger(key);
            SQArray* a = _array(self);
            if (n >= 0 && n < a->Size()) {
                dest = sq_realval(a->_values[(size_t)n]);
                return true;
            }
            return RaiseIdxError(key);
        }
        break;
    case OT_STRING:
        if (sqtype(key) & SQOBJECT_NUMERIC) {
            SQInteger n = tointeger(key);
            SQString* s = _string(self);
            if (n < 0) n += s->_len; // negative indexes count from the end
            if (n >= 0 && n < s->_len) {
                dest.setInt((SQInteger)(signed char)s->_val[n]);
                return true;
            }
            return RaiseIdxError(key);
        }
        break;
    case OT_INSTANCE:
        if (_instance(self)->Get(key, dest)) return true;
        break;
    case OT_CLASS:
        if (_class(self)->Get(key, dest)) return true;
        break;
    case OT_USERDATA:
        if (_userdata(self)->_delegate && !raw) {
            SQObject d;
            d._type = OT_TABLE;
            d._unVal.raw = 0;
            d._unVal.pTable = _userdata(self)->_delegate;
            if (Get(d, key, dest)) return true;
        }
        break;
    default: break;
    }
    if (raw) return RaiseIdxError(key);
    // A copy: self and key may sit in the stack, which _get may move.
    const SQObject obj = self, k = key;
    if (sqtype(obj) == OT_INSTANCE) {
        SQObjectPtr mm;
        if (GetMetaMethod(obj, MT_GET, mm)) {
            // Throwing null from _get means "no such member": not an error to report.
            if (CallMeta(mm, obj, 1, &k, dest)) return true;
            if (sqtype(_lasterror) != OT_NULL) return false;
        }
    }
    if (GetDefaultDelegate(obj, k, dest)) return true;
    return RaiseIdxError(k);
}

// The globals of the running function: read after anything that may have run script code.
static const SQObject& EnvRoot(const SQVM* v) {
    return v->_callsstack.empty() || v->_callsstack.back()._native
               ? v->_roottable
               : sq_closureroot(v, _closure(v->_callsstack.back()._closure));
}

bool SQVM::GetEnv(const SQObject& selfref, const SQObject& keyref, SQObjectPtr& dest) {
    // Copies: both may sit in the stack, which _get may move.
    const SQObject self = selfref, key = keyref;
    if (sqtype(self) == OT_TABLE) {
        // A name is read from 'this' as an index would read it, the methods of the table
        // type and its delegate's _get included; a _get that throws null lets it go on to
        // the globals.
        switch (TableGet(self, key, dest)) {
        case kFound: return true;
        case kFailed: return false;
        case kMissing: break;
        }
        const SQObject& root = EnvRoot(this);
        if (sqtype(root) == OT_TABLE && _table(root) == _table(self)) return RaiseIdxError(key);
    } else if (sqtype(self) == OT_INSTANCE || sqtype(self) == OT_CLASS) {
        // Globals read from methods come this way: a miss must not format an error text.
        bool found = sqtype(self) == OT_INSTANCE ? _instance(self)->Get(key, dest)
                                                 : _class(self)->Get(key, dest);
        if (found) return true;
        SQObjectPtr mm;
        if (sqtype(self) == OT_INSTANCE && GetMetaMethod(self, MT_GET, mm)) {
            // Only a _get that throws null lets the name go on to the globals; anything
            // else it throws is the lookup's error.
            SQObjectPtr saved = _lasterror;
            if (CallMeta(mm, self, 1, &key, dest)) return true;
            if (sqtype(_lasterror) != OT_NULL) return false;
            _lasterror = saved;
        }
        if (GetDefaultDelegate(self, key, dest)) return true;
    } else if (sqtype(self) != OT_NULL && sqtype(self) != OT_INTEGER && sqtype(self) != OT_FLOAT &&
               sqtype(self) != OT_BOOL && sqtype(self) != OT_STRING) {
        SQObjectPtr saved = _lasterror;
        if (Get(self, key, dest)) return true;
        _lasterror = saved;
    }
    // The globals, read as the root table's index, its delegate's _get included. The slots
    // come first here, where most names are found.
    const SQObject& root = EnvRoot(this);
    if (sqtype(root) == OT_TABLE) {
        for (SQTable* t = _table(root); t; t = t->_delegate)
            if (t->Get(key, dest)) return SeeThrough(dest);
        switch (TableGet(root, key, dest)) {
        case kFound: return true;
        case kFailed: return false;
        case kMissing: break;
        }
    }
    return RaiseIdxError(key);
}

bool SQVM::Set(const SQObject& self, const SQObject& key, const SQObject& val, bool raw) {
    switch (sqtype(self)) {
    case OT_TABLE:
        if (_table(self)->Set(key, val)) return true;
        if (!raw) {
            for (SQTable* t = _table(self)->_delegate; t; t = t->_delegate)
                if (t->Set(key, val)) return true;
            return SetFallback(self, key, val);
        }
        return RaiseIdxError(key);
    case OT_INSTANCE:
        if (_instance(self)->Set(key, val)) return true;
        if (!raw) return SetFallback(self, key, val);
        return RaiseIdxError(key);
    case OT_CLASS: {
        // A class's members change only by declaration (<-); rawset is how a _newmember
        // handler really adds one.
        if (!raw) return Raise("trying to set '%s'", sq_typename(sqtype(self)));
        SQObjectPtr* h = _class(self)->_members->GetPtr(key);
        if (!h) return NewMember(self, key, val, nullptr, false, true);
        SQClass* c = _class(self);
        SQInteger hv = _integer(*h);
        if (sq_member_isfield(hv)) {
            c->_defaultvalues[(size_t)sq_member_idx(hv)].val = val;
            return true;
        }
        return NewMember(self, key, val, nullptr, c->_methods[(size_t)sq_member_idx(hv)].isstatic, raw);
    }
    case OT_ARRAY:
        if (sqtype(key) & SQOBJECT_NUMERIC) {
            SQInteger n = tointeger(key);
            SQArray* a = _array(self);
            if (n >= 0 && n < a->Size()) {
                a->_values[(size_t)n] = val;
                return true;
            }
            return RaiseIdxError(key);
        }
        return Raise("indexing %s with %s", sq_typename(sqtype(self)), sq_typename(sqtype(key)));
    default: return Raise("trying to set '%s'", sq_typename(sqtype(self)));
    }
}

// _set for a missing member of a table (through its delegate) or an instance.
bool SQVM::SetFallback(const SQObject& self, const SQObject& key, const SQObject& val) {
    SQObjectPtr mm;
    if (GetMetaMethod(self, MT_SET, mm)) {
        SQObject args[2] = {key, val};
        SQObjectPtr ignored;
        if (CallMeta(mm, self, 2, args, ignored)) return true;
        if (sqtype(_lasterror) != OT_NULL) return false;
    }
    return RaiseIdxError(key);
}

bool SQVM::NewSlot(const SQObject& self, const SQObject& key, const SQObject& val) {
    if (sqtype(key) == OT_NULL) return Raise("null cannot be used as index");
    SQObjectPtr mm;
    switch (sqtype(self)) {
    case OT_TABLE:
        if (!_table(self)->_delegate || _table(self)->GetPtr(key) ||
            !GetMetaMethod(self, MT_NEWSLOT, mm)) {
            // A table that cannot grow refuses the slot: the interpreter's instruction fails
            // with the error, where a failed allocation would end the program.
            try {
                _table(self)->NewSlot(key, val);
            } catch (const std::bad_alloc&) {
                return RaiseOutOfMemory();
            }
            return true;
        }
        break;
    // _newmember sees only the members a class body declares.
    case OT_CLASS: return NewMember(self, key, val, nullptr, false, true);
    case OT_INSTANCE:
        // An instance cannot grow slots of its own; its class may take them in _newslot.
        if (!GetMetaMethod(self, MT_NEWSLOT, mm))
            return Raise("class instances do not support the new slot operator");
        break;
    default:
        return Raise("indexing %s with %s", sq_typename(sqtype(self)), sq_typename(sqtype(key)));
    }
    SQObject args[2] = {key, val};
    SQObjectPtr ignored;
    return CallMeta(mm, self, 2, args, ignored);
}

bool SQVM::DeleteSlot(const SQObject& self, const SQObject& key, SQObjectPtr& res) {
    switch (sqtype(self)) {
    case OT_INSTANCE: {
        SQObjectPtr mm;
        if (GetMetaMethod(self, MT_DELSLOT, mm)) return CallMeta(mm, self, 1, &key, res);
        return Raise("cannot delete a slot from %s", sq_typename(sqtype(self)));
    }
    case OT_TABLE: {
        SQObjectPtr v;
        if (_table(self)->_delegate) {
            SQObjectPtr mm;
            if (GetMetaMethod(self, MT_DELSLOT, mm)) return CallMeta(mm, self, 1, &key, res);
        }
        if (!_table(self)->Get(key, v)) return RaiseIdxError(key);
        _table(self)->Remove(key);
        res = std::move(v);
        return true;
    }
    default: return Raise("attempt to delete a slot from a %s", sq_typename(sqtype(self)));
    }
}

bool SQVM::Clone(const SQObject& self, SQObjectPtr& dest) {
    switch (sqtype(self)) {
    case OT_TABLE: {
        SQObjectPtr orig = self;
        dest = SQObjectPtr(OT_TABLE, _table(self)->Clone());
        SQObjectPtr mm;
        if (GetMetaMethod(dest, MT_CLONED, mm)) {
            SQObjectPtr ignored, d = dest;
            return CallMeta(mm, d, 1, &orig, ignored);
        }
        return true;
    }
    case OT_INSTANCE: {
        SQInstance* src = _instance(self);
        if (sqtype(src->_class) != OT_CLASS)
            return Raise("cloning a %s", sq_typename(sqtype(self)));
        SQObjectPtr orig = self;
        SQInstance* ni = new SQInstance(src->Class());
        SQObjectPtr d(OT_INSTANCE, ni);
        ni->_values = src->_values;
        SQObjectPtr mm;
        if (GetMetaMethod(d, MT_CLONED, mm)) {
            SQObjectPtr ignored;
            if (!CallMeta(mm, d, 1, &orig, ignored)) return false;
        }
        dest = std::move(d);
        return true;
    }
    case OT_ARRAY: {
        SQArray* a = new SQArray(_ss);
        a->_values = _array(self)->_values;
        dest = SQObjectPtr(OT_ARRAY, a);
        return true;
    }
    default: return Raise("cloning a %s", sq_typename(sqtype(self)));
    }
}

bool SQVM::In(const SQObject& key, const SQObject& container, bool& res) {
    SQObjectPtr tmp;
    switch (sqtype(container)) {
    case OT_TABLE:
        // own slots only: 'in' does not look into delegates
        res = _table(container)->GetPtr(key) != nullptr;
        return true;
    case OT_ARRAY:
        res = (sqtype(key) & SQOBJECT_NUMERIC) && tointeger(key) >= 0 &&
              tointeger(key) < _array(container)->Size();
        return true;
    case OT_STRING:
        res = (sqtype(key) & SQOBJECT_NUMERIC) && tointeger(key) >= 0 &&
              tointeger(key) < _string(container)->_len;
        return true;
    default: {
        SQObjectPtr saved = _lasterror;
        res = Get(container, key, tmp, true);
        _lasterror = saved;
        return true;
    }
    }
}

// ---------------------------------------------------------------------------------------
// Outers

void SQVM::CloseOuters(SQInteger stackidx) {
    while (_openouters && _openouters->_idx >= stackidx) {
        SQOuter* o = _openouters;
        _openouters = o->_nextopen;
        o->_nextopen = nullptr;
        o->_value = _stack[(size_t)o->_idx];
        o->_owner = nullptr;
        o->_idx = -1;
        if (--o->_uiRef == 0) // the open list's reference
            sq_release_object(OT_OUTER, o);
    }
}

static SQOuter* FindOuter(SQVM* v, SQInteger idx) {
    SQOuter** pp = &v->_openouters;
    while (*pp && (*pp)->_idx > idx) pp = &(*pp)->_nextopen;
    if (*pp && (*pp)->_idx == idx) return *pp;
    SQOuter* o = new SQOuter(v->_ss);
    o->_owner = v;
    o->_idx = idx;
    o->_uiRef = 1;
    o->_nextopen = *pp;
    *pp = o;
    return o;
}


SQClosure* sq_newclosure_from_proto(SQSharedState* ss, SQFunctionProto* p, const SQObject& root) {
    SQClosure* c = new SQClosure(ss, p);
    c->_root = root;
    return c;
}

// ---------------------------------------------------------------------------------------
// Calls

// Lets go of the objects a frame's registers hold. Numbers and nulls stay as they are: a
// register is always written before it is read, so only references need clearing. Most
// frames hold none past 'this', which one pass over the type words tells without a branch
// per register.
SQ_INLINE static void ReleaseRange(SQObjectPtr* p, SQInteger n) {
    if (n <= 0) return;
    if (ISREFCOUNTED(sqtype(*p))) p->Null();
    uint32_t types = 0;
    for (SQInteger k = 1; k < n; k++) types |= (uint32_t)sqtype(p[k]);
    if (!(types & SQOBJECT_REF_COUNTED)) return;
    for (SQInteger k = 1; k < n; k++)
        if (ISREFCOUNTED(sqtype(p[k]))) p[k].Null();
}

// The argument count of a call that is not plain: defaults fill the missing ones, a
// variadic function takes any number past its parameters.
bool SQVM::EndRun(SQInteger base, SQInteger savedtop, SQInteger savedbase) {
    // Leaving script code for the host: nothing the run left behind is needed now. Runs
    // nested in natives (callbacks, comparators) leave theirs to be reused.
    if (_nnativecalls == _nativebase + 1) ReleaseRunSlots(base);
    _top = savedtop;
    _stackbase = savedbase;
    _nnativecalls--;
    return true;
}

void SQVM::ReleaseRunSlots(SQInteger from) {
    if (_stackhwm <= from) return;
    ReleaseRange(&_stack[(size_t)from], _stackhwm - from);
    _stackhwm = from;
}

bool SQVM::CheckArgCount(SQClosure* closure, SQInteger nargs) {
    SQFunctionProto* p = closure->proto();
    SQInteger nparams = p->_nparams;
    if (nargs >= nparams ? nargs == nparams || p->_varparams
                         : nargs >= nparams - (SQInteger)closure->_defaultparams.size())
        return true;
    if (nargs < nparams && p->_varparams)
        return Raise("wrong number of parameters (%d passed, at least %d required)", (int)nargs,
                     (int)nparams);
    return Raise("wrong number of parameters (%d passed, %d required)", (int)nargs, (int)nparams);
}

// Default values, vargv and a generator's clean registers, for a call that is not plain.
void SQVM::BindArgs(SQClosure* closure, SQObjectPtr* R, SQInteger nargs) {
    SQFunctionProto* p = closure->proto();
    SQInteger nparams = p->_nparams;
    if (nargs < nparams) {
        SQInteger ndef = (SQInteger)closure->_defaultparams.size();
        for (SQInteger k = nargs; k < nparams; k++)
            R[k] = closure->_defaultparams[(size_t)(k - (nparams - ndef))];
    }
    if (p->_varparams) {
        SQArray* va = new SQArray(_ss);
        SQObjectPtr vargv(OT_ARRAY, va);
        for (SQInteger k = nparams; k < nargs; k++) va->_values.push_back(std::move(R[k]));
        R[nparams] = std::move(vargv);
    }
    // Registers past the arguments may still hold dead values of the caller, which the
    // frame's return releases. A generator takes its registers along, so it starts clean.
    if (p->_bgenerator) {
        SQInteger from = nparams + (p->_varparams ? 1 : 0);
        if (from < p->_stacksize) ReleaseRange(R + from, p->_stacksize - from);
    }
}

void SQVM::SetDebugHook(const SQObject& hook) {
    const SQObjectType t = sqtype(hook);
    if (t != OT_NULL && t != OT_CLOSURE && t != OT_NATIVECLOSURE) return;
    _debughook = hook;
    _plaincalls = t == OT_NULL ? SQ_MAX_CALLS : 0;
    // The script frames running now report their returns as well.
    if (t != OT_NULL)
        for (SQCallInfo& ci : _callsstack)
            if (!ci._native) ci._flags |= SQF_HOOK;
}

void SQVM::CallDebugHook(SQInteger type) {
    SQStackInfos si;
    if (_inhook || sqtype(_debughook) == OT_NULL || SQ_FAILED(sq_stackinfos(this, 0, &si)) ||
        !Reserve(6))
        return;
    // The hook's own calls are not reported, and go the plain way meanwhile.
    _inhook = true;
    _plaincalls = SQ_MAX_CALLS;
    SQObjectPtr hook = _debughook, saved = _lasterror, res;
    Push(hook);
    SQInteger argsbase = _top;
    Push(_roottable);
    Push(SQObjectPtr(type));
    Push(_ss->StringObj(si.source));
    Push(SQObjectPtr(si.line));
    Push(si.funcname ? _ss->StringObj(si.funcname) : SQObjectPtr());
    Call(hook, 5, argsbase, res, false);
    Pop(6);
    _lasterror = saved;
    _inhook = false;
    if (sqtype(_debughook) != OT_NULL) _plaincalls = 0;
}

bool SQVM::StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase) {
    SQFunctionProto* p = closure->proto();
    bool plain = nargs == p->_plainnargs;
    if (!plain && !CheckArgCount(closure, nargs)) return false;
    if (AtLimit((SQInteger)_callsstack.size(), SQ_MAX_CALLS, SQ_HANDLER_CALLS))
        return Raise("stack overflow");
    if (!RoomForFrame(stackbase + p->_stacksize)) return Raise("stack overflow");
    SQObjectPtr* R = &_stack[(size_t)stackbase];
    if (!plain) BindArgs(closure, R, nargs);
    if (sqtype(closure->_env) != OT_NULL) R[0] = sq_realval(closure->_env);
    EnterFrame(closure, stackbase, target);
    if (sqtype(_debughook) != OT_NULL && !_inhook && !p->_bgenerator) [[unlikely]] {
        _callsstack.back()._flags = SQF_HOOK;
        CallDebugHook('c');
    }
    return true;
}

// Kept out of CallNative: building the message would cost every native call a bigger frame.
[[gnu::noinline, gnu::cold]] static bool RaiseParamType(SQVM* v, SQInteger k, SQInteger mask,
                                                        const SQObject& got) {
    static const struct {
        SQInteger bit;
        const char* name;
    } kNames[] = {{_RT_NULL, "null"},           {_RT_INTEGER, "integer"},
                  {_RT_FLOAT, "float"},         {_RT_BOOL, "bool"},
                  {_RT_STRING, "string"},       {_RT_TABLE, "table"},
                  {_RT_ARRAY, "array"},         {_RT_USERDATA, "userdata"},
                  {_RT_CLOSURE, "function"},    {_RT_NATIVECLOSURE, "function"},
                  {_RT_GENERATOR, "generator"}, {_RT_USERPOINTER, "userpointer"},
                  {_RT_THREAD, "thread"},       {_RT_CLASS, "class"},
                  {_RT_INSTANCE, "instance"},   {_RT_WEAKREF, "weakref"}};
    std::string expected;
    for (const auto& n : kNames) {
        if (mask & n.bit) {
            if (!expected.empty()) expected += '|';
            expected += n.name;
        }
    }
    return v->Raise("parameter %d has an invalid type '%s' ; expected: '%s'", (int)k,
                    sq_typename(sqtype(got)), expected.c_str());
}

// The setup of a native with a bound environment or free variables, which few have.
bool SQVM::PushNativeExtras(SQNativeClosure* nc, SQInteger newbase) {
    if (!Reserve((SQInteger)nc->_outervalues.size())) return Raise("stack overflow");
    if (sqtype(nc->_env) != OT_NULL) _stack[(size_t)newbase] = sq_realval(nc->_env);
    for (auto& ov : nc->_outervalues) Push(ov);
    return true;
}

unsigned SQVM::NativeFailed(SQInteger ret) {
    // A suspending native's result is the value it hands to whoever wakes the thread up.
    unsigned result = ret == SQ_SUSPEND_FLAG ? unsigned{kNativeResult} : 0u;
    if (ret == SQ_SUSPEND_FLAG && _suspended) return kNativeOk | result;
    if (sqtype(_lasterror) == OT_NULL && !_nullthrown) Raise("unknown error");
    // A failing native raises the error anew in its caller's run, which reports it even when
    // a run nested in the native already did.
    _errorhandled = false;
    return result;
}

bool SQVM::ReleaseNativeSlots(SQObjectType t, SQRefCounted* o, SQObjectPtr* p,
                              SQObjectPtr* pend, bool ok) {
    sq_release_object(t, o);
    for (; p < pend; p++)
        if (ISREFCOUNTED(sqtype(*p))) p->Null();
    return ok;
}

bool SQVM::CheckNativeCall(const SQNativeClosure* nc, SQInteger nargs, SQInteger newbase) {
    // np > 0: exactly np; np < 0: at least -np; 0: any number.
    SQInteger np = nc->_nparamscheck;
    if (np != nargs && (np > 0 || nargs < -np)) return Raise("wrong number of parameters");
    SQInteger ntc = nc->_typecheckto;
    if (ntc > nargs) ntc = nargs;
    const SQInteger* masks = nc->TypeCheck().data();
    const SQObjectPtr* args = &_stack[(size_t)newbase];
    for (SQInteger k = nc->_typecheckfrom; k < ntc; k++) {
        if (!(_RAW_TYPE(sqtype(args[k])) & masks[k]))
            return RaiseParamType(this, k, masks[k], args[k]);
    }
    if (AtLimit(_nnativecalls, SQ_MAX_NATIVE_CALLS, SQ_HANDLER_NATIVE_CALLS))
        return Raise("Native stack overflow");
    if (AtLimit((SQInteger)_callsstack.size(), SQ_MAX_CALLS, SQ_HANDLER_CALLS))
        return Raise("stack overflow");
    if (!GrowStack(newbase + nargs + kNativeRoom)) return Raise("stack overflow");
    return true;
}

bool SQVM::CallNative(SQNativeClosure* nc, SQInteger nargs, SQInteger newbase,
                      SQObjectPtr* retval, SQInteger target) {
    if (!CheckNativeCall(nc, nargs, newbase)) return false;
    SQCallInfo& ci = _callsstack.enter();
    KeepCallerTop(ci, _top, _stackbase);
    EnterNative(ci, nc, nargs, newbase);
    if ((sqtype(nc->_env) != OT_NULL || !nc->_outervalues.empty()) &&
        !PushNativeExtras(nc, newbase)) {
        DropNativeRecord(_callsstack.back());
        return false;
    }
    return LeaveNative(RunNative(nc), retval, target);
}

bool SQVM::CallOther(SQObjectPtr& callee, SQInteger nargs, SQInteger argsbase,
                     SQObjectPtr& outres, bool raiseerror) {
    switch (sqtype(callee)) {
    case OT_NATIVECLOSURE: {
        SQObjectPtr c = callee;
        bool ok = CallNative(_nativeclosure(c), nargs, argsbase, &outres);
        // A native has no run of its own: its error is reported by the run that called it,
        // or here when the host called it straight.
        if (!ok && raiseerror && _callsstack.empty()) CallErrorHandler(_lasterror);
        return ok;
    }
    case OT_CLASS: {
        SQObjectPtr c = callee;
        bool ok = Construct(_class(c), nargs, argsbase, outres, raiseerror);
        if (!ok && raiseerror) CallErrorHandler(_lasterror);
        return ok;
    }
    case OT_INSTANCE:
    case OT_TABLE: {
        SQObjectPtr mm, c = callee;
        if (GetMetaMethod(c, MT_CALL, mm))
            return CallMeta(mm, c, nargs, &_stack[(size_t)argsbase], outres);
        return Raise("attempt to call '%s'", sq_typename(sqtype(callee)));
    }
    default: return Raise("attempt to call '%s'", sq_typename(sqtype(callee)));
    }
}

bool SQVM::FOREACH_OP(SQObjectPtr* R, const SQInstruction& i, bool& jump) {
    SQObjectPtr& cont = R[i.a];
    SQInteger idx = _integer(R[i.a + 1]);
    jump = false;
    switch (sqtype(cont)) {
    case OT_ARRAY: {
        SQArray* a = _array(cont);
        if (idx < a->Size()) {
            R[i.a + 2].setInt(idx);
            R[i.a + 3] = sq_realval(a->_values[(size_t)idx]);
            R[i.a + 1].setInt(idx + 1);
            jump = true;
        }
        return true;
    }
    case OT_TABLE: {
        SQObjectPtr k, v;
        SQInteger n = _table(cont)->Next(idx, k, v);
        if (n >= 0) {
            R[i.a + 2] = std::move(k);
            R[i.a + 3] = sq_realval(v);
            R[i.a + 1].setInt(n + 1);
            jump = true;
        }
        return true;
    }
    case OT_STRING: {
        SQString* s = _string(cont);
        if (idx < s->_len) {
            R[i.a + 2].setInt(idx);
            R[i.a + 3].setInt((SQInteger)(signed char)s->_val[idx]);
            R[i.a + 1].setInt(idx + 1);
            jump = true;
        }
        return true;
    }
    case OT_CLASS: {
        SQObjectPtr k, v;
        SQInteger n = _class(cont)->Next(idx, k, v);
        if (n >= 0) {
            R[i.a + 2] = std::move(k);
            R[i.a + 3] = std::move(v);
            R[i.a + 1].setInt(n + 1);
            jump = true;
        }
        return true;
    }
    case OT_INSTANCE: {
        // R may move while _nexti and _get run: work on copies, store by index afterwards
        SQObjectPtr self = cont, prev = R[i.a + 1], mm, key, val;
        SQInteger base = &R[0] - _stack.data();
        if (!GetMetaMethod(self, MT_NEXTI, mm)) return Raise("_nexti failed");
        if (!CallMeta(mm, self, 1, &prev, key)) return false;
        if (sqtype(key) == OT_NULL) return true;
        if (!Get(self, key, val)) return false;
        _stack[(size_t)(base + i.a + 1)] = key;
        _stack[(size_t)(base + i.a + 2)] = std::move(key);
        _stack[(size_t)(base + i.a + 3)] = std::move(val);
        jump = true;
        return true;
    }
    default: return Raise("cannot iterate %s", sq_typename(sqtype(cont)));
    }
}

// ---------------------------------------------------------------------------------------
// The interpreter loop

// Comparison of two numbers of the same kind, the loop's common case; false for the rest.
static inline bool NumCmp(const SQObject& x, const SQObject& y, SQInteger& r) {
    if (sqtype(x) == OT_INTEGER && sqtype(y) == OT_INTEGER) {
        r = _integer(x) < _integer(y) ? -1 : _integer(x) > _integer(y) ? 1 : 0;
        return true;
    }
    if (sqtype(x) == OT_FLOAT && sqtype(y) == OT_FLOAT) {
        r = SameTypeFloatCmp(x, y);
        return true;
    }
    return false;
}

// The slot of a global name in t. The instruction's operand b caches the slot where the name
// was found last time; a stale hint is just a miss, since the slot's key is checked.
SQ_INLINE static const SQObjectPtr* CachedSlot(SQTable* t, const SQObject& key,
                                               const SQInstruction* i) {
    if (i->b < t->_numofnodes && t->_nodes[i->b].key._unVal.raw == key._unVal.raw &&
        sqtype(t->_nodes[i->b].key) == OT_STRING)
        return &t->_nodes[i->b].val;
    SQInteger slot = t->Find(key);
    if (slot < 0) return nullptr;
    if (slot < 0x10000) const_cast<SQInstruction*>(i)->b = (uint16_t)slot;
    return &t->_nodes[slot].val;
}

// Whether a three-way result r (-1, 0 or 1) satisfies a relation mask (see REL_LT): one bit
// per outcome, so the loop needs no branch to tell the relations apart.
SQ_INLINE static bool MaskHolds(SQInteger mask, SQInteger r) { return (mask >> (r + 1)) & 1; }
// The same for a comparison opcode, EQ to GE.
SQ_INLINE static bool CompareHolds(SQInteger op, SQInteger r) {
    return MaskHolds(sq_relation_mask((uint8_t)op), r);
}

// Out of line and called from each bitwise handler: a label they shared would make GCC keep
// the registers pointer in memory throughout the loop.
[[gnu::noinline, gnu::cold]] static void RaiseBitwise(SQVM* v, const SQObject& x,
                                                      const SQObject& y) {
    v->Raise("bitwise op between '%s' and '%s'", sq_typename(sqtype(x)), sq_typename(sqtype(y)));
}

// Out of line, with fewer arguments than NewMember takes: a call passing arguments on the
// stack would make GCC keep a frame pointer through the whole loop, a register the hot
// handlers need.
[[gnu::noinline]] static bool NewMemberOp(SQVM* v, const SQObjectPtr* cls, const SQObject& key,
                                          const SQObject& val, uint8_t flags) {
    return v->NewMember(*cls, key, val, (flags & OPF_MEMBERATTRS) ? cls + 1 : nullptr,
                        (flags & OPF_STATIC) != 0);
}

bool SQVM::Execute(SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                   bool raiseerror, ExecEntry entry) noexcept {
    if (AtLimit(_nnativecalls, SQ_MAX_NATIVE_CALLS, SQ_HANDLER_NATIVE_CALLS))
        return Raise("Native stack overflow");
    SQInteger entryci = (SQInteger)_callsstack.size();
    SQInteger savedtop = _top, savedbase = _stackbase;
    switch (entry) {
    case kCall: {
        // `closure` may sit in the stack, which a call can move: read it first.
        SQClosure* c = _closure(closure);
        if (PlainCall(c, nargs, stackbase)) {
            EnterFrame(c, stackbase, -1)._flags = SQF_ROOT;
        } else {
            if (!StartCall(c, -1, nargs, stackbase)) {
                _top = savedtop;
                // The run never started: as for a native, its caller's run reports.
                if (raiseerror && _callsstack.empty()) CallErrorHandler(_lasterror);
                return false;
            }
            if (c->proto()->_bgenerator) {
                // Calling a generator function only binds its arguments.
                sq_capturegenerator(this, outres, stackbase);
                _top = savedtop;
                return true;
            }
            _callsstack.back()._flags |= SQF_ROOT;
        }
        break;
    }
    case kResume:
        _generator(closure)->Restore(this, _top);
        _callsstack.back()._flags = SQF_ROOT;
        break;
    default:
        // The run that suspended continues where it stopped.
        entryci = _susp.entryci;
        savedtop = _susp.savedtop;
        savedbase = _susp.savedbase;
        raiseerror = _susp.raiseerror;
        _suspended = false;
        break;
    }
    _nnativecalls++;

    // The loop keeps only these in registers; the running instruction (I) sits just behind ip,
    // and the running closure and its literals (K) are read through the frame record, so none
    // of them takes a register of its own.
    SQCallInfo* ci;
    SQObjectPtr* R;
    const SQInstruction* ip;
    SQObjectPtr tmp;
    SQInteger callargs = 0; // register of a call's 'this', which its arguments follow
#define I (ip - 1)
#define CL() _closure(ci->_closure)

    // Threaded dispatch: every handler jumps straight to the next one. Defining
    // SQ_SWITCH_DISPATCH builds the portable switch loop instead, to test it.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(SQ_SWITCH_DISPATCH)
#define SQ_THREADED_DISPATCH 1
#define SQ_LABEL_ADDR(name) &&op_##name,
    static void* const kDispatch[] = {SQ_OPCODES(SQ_LABEL_ADDR)};
#undef SQ_LABEL_ADDR
#define CASE(name)                                                                                 \
    case _OP_##name:                                                                               \
        op_##name:
#define NEXT()                                                                                     \
    do {                                                                                           \
        goto* kDispatch[(ip++)->op];                                                               \
    } while (0)
#else
#define CASE(name) case _OP_##name:
#define NEXT() continue
#endif

#define LOAD_FRAME()                                                                               \
    do {                                                                                           \
        ci = &_callsstack.back();                                                                  \
        R = &_stack[(size_t)ci->_base];                                                            \
        ip = ci->_ip;                                                                              \
    } while (0)
// After anything that may have run script code: both the value stack and the frame records
// may have been reallocated by deeper calls.
#define RELOAD_R() (ci = &_callsstack.back(), R = &_stack[(size_t)ci->_base])
#define SAVE_IP() (ci->_ip = ip)
#define K (ci->_literals)
#define RKB() ((I->flags & OPF_BK) ? K[I->b] : R[I->b])
#define RKC() ((I->flags & OPF_CK) ? K[I->c] : R[I->c])
// The operands of +, -, * are registers far more often than literals. Told so, GCC lays the
// register case out straight; otherwise it jumps out of line and back for each of them.
#if defined(__GNUC__) || defined(__clang__)
#define ARITH_RKB() (__builtin_expect(I->flags & OPF_BK, 0) ? K[I->b] : R[I->b])
#define ARITH_RKC() (__builtin_expect(I->flags & OPF_CK, 0) ? K[I->c] : R[I->c])
#else
#define ARITH_RKB() RKB()
#define ARITH_RKC() RKC()
#endif
#define THROW_IF(cond)                                                                             \
    do {                                                                                           \
        if (cond) goto exception_trap;                                                             \
    } while (0)
#define CHECKPOINT()                                                                               \
    do {                                                                                           \
        if (_ss->_attention.load(std::memory_order_relaxed)) {                                     \
            SAVE_IP();                                                                             \
            THROW_IF(!Attend());                                                                   \
        }                                                                                          \
    } while (0)

    LOAD_FRAME();
    if (entry == kWakeUpThrow) {
        RaiseObject(closure);
        goto exception_trap;
    }
    if (entry == kWakeUp) {
        if (_susp.target < 0) {
            tmp = closure;
            goto do_return;
        }
        R[_susp.target] = closure;
    }
#ifdef SQ_THREADED_DISPATCH
    NEXT(); // a nested run starts as often as a call: no range check on its first instruction
#endif
    for (;;) {
        switch ((ip++)->op) {
            CASE(LOADK)
            R[I->a] = K[I->sbx];
            NEXT();
            CASE(LOADINT)
            R[I->a].setInt(I->sbx);
            NEXT();
            CASE(LOADFLOAT) {
                SQFloat f;
                memcpy(&f, &I->sbx, 4);
                R[I->a].setFloat(f);
                NEXT();
            }
            CASE(LOADNULLS)
            for (int32_t k = 0; k < I->sbx; k++) R[I->a + k].Null();
            NEXT();
            CASE(LOADBOOL)
            R[I->a].setBool(I->sbx != 0);
            NEXT();
            CASE(LOADROOT)
            R[I->a] = sq_closureroot(this, CL());
            NEXT();
            CASE(MOVE)
            R[I->a] = R[I->b];
            NEXT();
            CASE(MOVE2)
            R[I->a] = R[I->b];
            R[I->a + 1] = R[I->c];
            ip++;
            NEXT();
            CASE(GETOUTER)
            R[I->a] = sq_outervalue(_outer(CL()->_outervalues[I->b]));
            NEXT();
            CASE(SETOUTER)
            sq_outervalue(_outer(CL()->_outervalues[I->a])) = R[I->b];
            NEXT();
            CASE(GET) {
                const SQObjectPtr& o = R[I->b];
                const SQObjectPtr& key = RKC();
                if (sqtype(o) == OT_TABLE) {
                    SQObjectPtr* p = _table(o)->GetPtr(key);
                    if (p) {
                        R[I->a] = sq_realval(*p);
                        NEXT();
                    }
                } else if (sqtype(o) == OT_ARRAY && sqtype(key) == OT_INTEGER) {
                    SQArray* a = _array(o);
                    uint32_t n = (uint32_t)_integer(key);
                    if (n < (uint32_t)a->Size()) {
                        R[I->a] = sq_realval(a->_values[n]);
                        NEXT();
                    }
                } else if (sqtype(o) == OT_INSTANCE) {
                    SQInteger slot = -1;
                    const SQObjectPtr* p = sq_instance_lookup(_instance(o), key, slot);
                    if (p) {
                        R[I->a] = sq_realval(*p);
                        NEXT();
                    }
                }
                SAVE_IP();
                THROW_IF(!Get(o, key, tmp));
                RELOAD_R();
                R[I->a] = std::move(tmp);
                NEXT();
            }
            CASE(GETENV) {
                const SQObjectPtr& key = RKC();
                if (sqtype(R[0]) == OT_TABLE) {
                    if (const SQObjectPtr* p = CachedSlot(_table(R[0]), key, ip - 1)) {
                        R[I->a] = sq_realval(*p);
                        NEXT();
                    }
                } else if (sqtype(R[0]) == OT_INSTANCE) {
                    // same slot cache, over the class's member table
                    SQInstance* in = _instance(R[0]);
                    SQInteger slot = I->b;
                    const SQObjectPtr* p = sq_instance_lookup(in, key, slot);
                    if (p) {
                        if (slot < 0x10000) const_cast<SQInstruction*>(ip - 1)->b = (uint16_t)slot;
                        R[I->a] = sq_realval(*p);
                        NEXT();
                    }
                    // A global read from a method of a class without _get, which no method of
                    // instances shadows: the cache then holds the root table's slot.
                    const SQObject& root = sq_closureroot(this, CL());
                    if (sqtype(in->_class) == OT_CLASS &&
                        sqtype(in->Class()->_metamethods[MT_GET]) == OT_NULL &&
                        sqtype(root) == OT_TABLE &&
                        !(sqtype(_ss->_instance_default_delegate) == OT_TABLE &&
                          _table(_ss->_instance_default_delegate)->Find(key) >= 0)) {
                        if ((p = CachedSlot(_table(root), key, ip - 1))) {
                            R[I->a] = sq_realval(*p);
                            NEXT();
                        }
                    }
                }
                SAVE_IP();
                THROW_IF(!GetEnv(R[0], key, tmp));
                RELOAD_R();
                R[I->a] = std::move(tmp);
                NEXT();
            }
            CASE(SET) {
                const SQObjectPtr& o = R[I->a];
                const SQObjectPtr& key = RKB();
                const SQObjectPtr& val = RKC();
                if (sqtype(o) == OT_TABLE) {
                    SQObjectPtr* p = _table(o)->GetPtr(key);
                    if (p) {
                        *p = val;
                        NEXT();
                    }
                } else if (sqtype(o) == OT_ARRAY && sqtype(key) == OT_INTEGER) {
                    SQArray* a = _array(o);
                    uint32_t n = (uint32_t)_integer(key);
                    if (n < (uint32_t)a->Size()) {
                        a->_values[n] = val;
                        NEXT();
                    }
                } else if (sqtype(o) == OT_INSTANCE) {
                    if (_instance(o)->Set(key, val)) NEXT();
                }
                SAVE_IP();
                THROW_IF(!Set(o, key, val));
                RELOAD_R();
                NEXT();
            }
            CASE(NEWSLOT) {
                SAVE_IP();
                THROW_IF(!NewSlot(R[I->a], RKB(), RKC()));
                RELOAD_R();
                NEXT();
            }
            CASE(DELETE) {
                SAVE_IP();
                THROW_IF(!DeleteSlot(R[I->b], RKC(), tmp));
                RELOAD_R();
                R[I->a] = std::move(tmp);
                NEXT();
            }
            // Integer and float operands are handled here; everything else (strings,
            // metamethods, errors) goes through Arith().
#define ARITH_OP(name, opch, intexpr, fltop)                                                       \
    CASE(name) {                                                                                   \
        const SQObjectPtr& x = ARITH_RKB();                                                        \
        const SQObjectPtr& y = ARITH_RKC();                                                        \
        SQObjectType tx = sqtype(x), ty = sqtype(y);                                               \
        /* every type has its own raw bit: only two integers OR to OT_INTEGER */                  \
        if ((tx | ty) == OT_INTEGER) {                                                             \
            uint32_t a = (uint32_t)_integer(x), b = (uint32_t)_integer(y);                         \
            R[I->a].setInt((SQInteger)(intexpr));                                                  \
            NEXT();                                                                                \
        }                                                                                          \
        if (tx == OT_FLOAT && ty == OT_FLOAT) {                                                    \
            R[I->a].setFloat(_float(x) fltop _float(y));                                           \
            NEXT();                                                                                \
        }                                                                                          \
        if ((tx | ty) == (OT_FLOAT | OT_INTEGER)) {                                                \
            R[I->a].setFloat(tofloat(x) fltop tofloat(y));                                         \
            NEXT();                                                                                \
        }                                                                                          \
        SAVE_IP();                                                                                 \
        THROW_IF(!Arith(opch, tmp, x, y));                                                         \
        RELOAD_R();                                                                                \
        R[I->a] = std::move(tmp);                                                                  \
        NEXT();                                                                                    \
    }
            ARITH_OP(ADD, '+', a + b, +)
            ARITH_OP(SUB, '-', a - b, -)
            ARITH_OP(MUL, '*', a * b, *)
#undef ARITH_OP
            // A register and a small integer carried in the instruction.
#define ARITH_IMM(name, opch, intop, fltop)                                                        \
    CASE(name) {                                                                                   \
        const SQObjectPtr& x = R[I->b];                                                            \
        SQInteger k = (int16_t)I->c;                                                               \
        if (sqtype(x) == OT_INTEGER) {                                                             \
            R[I->a].setInt((SQInteger)((uint32_t)_integer(x) intop (uint32_t)k));                  \
            NEXT();                                                                                \
        }                                                                                          \
        if (sqtype(x) == OT_FLOAT) {                                                               \
            R[I->a].setFloat(_float(x) fltop (SQFloat)k);                                          \
            NEXT();                                                                                \
        }                                                                                          \
        goto arith_imm_other;                                                                      \
    }
            ARITH_IMM(ADDI, '+', +, +)
            ARITH_IMM(SUBI, '-', -, -)
#undef ARITH_IMM
        arith_imm_other : {
                // ADDI, SUBI or a fused increment, on anything but a number
                SAVE_IP();
                THROW_IF(!Arith(I->op == _OP_SUBI ? '-' : '+', tmp, R[I->b],
                                SQObjectPtr((SQInteger)(int16_t)I->c)));
                RELOAD_R();
                R[I->a] = std::move(tmp);
                NEXT();
            }
            CASE(DIV) {
                const SQObjectPtr& x = RKB();
                const SQObjectPtr& y = RKC();
                SQObjectType tx = sqtype(x), ty = sqtype(y);
                if ((tx | ty) == (OT_FLOAT | OT_INTEGER) || (tx == OT_FLOAT && ty == OT_FLOAT)) {
                    R[I->a].setFloat(tofloat(x) / tofloat(y));
                    NEXT();
                }
                SAVE_IP();
                THROW_IF(!Arith('/', tmp, x, y));
                RELOAD_R();
                R[I->a] = std::move(tmp);
                NEXT();
            }
            CASE(MOD) {
                const SQObjectPtr& x = RKB();
                const SQObjectPtr& y = RKC();
                // -1 and 0 divisors are left to Arith(): overflow and the error
                if (sqtype(x) == OT_INTEGER && sqtype(y) == OT_INTEGER && _integer(y) > 0) {
                    R[I->a].setInt(_integer(x) % _integer(y));
                    NEXT();
                }
                SAVE_IP();
                THROW_IF(!Arith('%', tmp, x, y));
                RELOAD_R();
                R[I->a] = std::move(tmp);
                NEXT();
            }
            // One handler per operator: a shared one would test the opcode again. Shift counts
            // are taken modulo 32; SHR keeps the sign, USHR does not.
#define BITWISE_OP(name, expr)                                                                     \
    CASE(name) {                                                                                   \
        const SQObjectPtr& x = RKB();                                                              \
        const SQObjectPtr& y = RKC();                                                              \
        if ((sqtype(x) | sqtype(y)) != OT_INTEGER) {                                               \
            SAVE_IP();                                                                             \
            RaiseBitwise(this, x, y);                                                              \
            goto exception_trap;                                                                   \
        }                                                                                          \
        uint32_t a = (uint32_t)_integer(x), b = (uint32_t)_integer(y);                             \
        R[I->a].setInt((SQInteger)(uint32_t)(expr));                                               \
        NEXT();                                                                                    \
    }
            BITWISE_OP(BAND, a & b)
            BITWISE_OP(BOR, a | b)
            BITWISE_OP(BXOR, a ^ b)
            BITWISE_OP(SHL, a << (b & 31))
            BITWISE_OP(SHR, (int32_t)a >> (b & 31))
            BITWISE_OP(USHR, a >> (b & 31))
#undef BITWISE_OP
            CASE(EQ)
            CASE(NE) {
                bool eq = IsEqual(RKB(), RKC());
                R[I->a].setBool(I->op == _OP_EQ ? eq : !eq);
                NEXT();
            }
// Three-way order of two values into r: two integers straight away, other numbers by NumCmp,
// everything else by ObjCmp (which may run _cmp). ObjCmp writes a variable of its own, so
// that r can stay in a register.
#define COMPARE_ORDER(x, y, r)                                                                     \
    do {                                                                                           \
        if ((sqtype(x) | sqtype(y)) == OT_INTEGER) {                                               \
            r = (_integer(x) > _integer(y)) - (_integer(x) < _integer(y));                         \
        } else if (!NumCmp(x, y, r)) {                                                             \
            SQInteger objr;                                                                        \
            SAVE_IP();                                                                             \
            THROW_IF(!ObjCmp(x, y, objr));                                                         \
            RELOAD_R(); /* comparisons may run script code */                                      \
            r = objr;                                                                              \
        }                                                                                          \
    } while (0)
            CASE(LT)
            CASE(LE)
            CASE(GT)
            CASE(GE) {
                const SQObjectPtr& x = RKB();
                const SQObjectPtr& y = RKC();
                SQInteger r;
                COMPARE_ORDER(x, y, r);
                R[I->a].setBool(CompareHolds(I->op, r));
                NEXT();
            }
            CASE(CMP3) {
                const SQObjectPtr& x = RKB();
                const SQObjectPtr& y = RKC();
                SQInteger r;
                COMPARE_ORDER(x, y, r);
                R[I->a].setInt(r);
                NEXT();
            }
// Fused comparisons: equality by value, order by COMPARE_ORDER; a true result skips the jump
// that follows the instruction.
#define COMPARE_VALUES(x, y, res)                                                                  \
    do {                                                                                           \
        if (I->a == REL_EQ || I->a == REL_NE) {                                                    \
            res = IsEqual(x, y) == (I->a == REL_EQ);                                               \
        } else {                                                                                   \
            SQInteger r;                                                                           \
            COMPARE_ORDER(x, y, r);                                                                \
            res = MaskHolds(I->a, r);                                                              \
        }                                                                                          \
    } while (0)
// Not wrapped in do/while: under switch dispatch NEXT() is a `continue`, which has to reach
// the interpreter loop rather than end a do/while and fall into the next handler.
#define BRANCH_UNLESS(res)                                                                         \
    if (res) {                                                                                     \
        ip++;                                                                                      \
    } else {                                                                                       \
        int32_t off = ip->sbx;                                                                     \
        ip += off + 1;                                                                             \
        if (off < 0) CHECKPOINT();                                                                 \
    }                                                                                              \
    NEXT()
            // Two integers branch on their own, without a flag shared with the general case.
            CASE(JCMP) {
                // a: the relation's mask, operands b and c
                const SQObjectPtr& x = RKB();
                const SQObjectPtr& y = RKC();
                if ((sqtype(x) | sqtype(y)) == OT_INTEGER) {
                    SQInteger r = (_integer(x) > _integer(y)) - (_integer(x) < _integer(y));
                    BRANCH_UNLESS(MaskHolds(I->a, r));
                }
                bool res;
                COMPARE_VALUES(x, y, res);
                BRANCH_UNLESS(res);
            }
            CASE(JCMPI) {
                const SQObjectPtr& x = R[I->b];
                SQInteger k = (int16_t)I->c;
                if (sqtype(x) == OT_INTEGER) {
                    BRANCH_UNLESS(MaskHolds(I->a, (_integer(x) > k) - (_integer(x) < k)));
                }
                tmp.setInt(k);
                bool res;
                COMPARE_VALUES(x, tmp, res);
                BRANCH_UNLESS(res);
            }
            // An ADDI with the JCMP or JCMPI after it testing the register it wrote, as at the
            // end of a counting loop. While the counter and the bound are integers the test
            // and its jump run here as well; otherwise this is the ADDI alone and the test
            // runs as its own instruction, so errors keep their place and line.
            CASE(ADDI_JCMP)
            CASE(ADDI_JCMPI) {
                const SQObjectPtr& x = R[I->b];
                if (sqtype(x) != OT_INTEGER) {
                    if (sqtype(x) != OT_FLOAT) goto arith_imm_other;
                    R[I->a].setFloat(_float(x) + (SQFloat)(int16_t)I->c);
                    NEXT();
                }
                SQInteger n = (SQInteger)((uint32_t)_integer(x) + (uint32_t)(int16_t)I->c);
                R[I->a].setInt(n);
                const SQInstruction* test = ip;
                SQInteger bound;
                if (I->op == _OP_ADDI_JCMPI) {
                    bound = (int16_t)test->c;
                } else {
                    const SQObjectPtr& y = (test->flags & OPF_CK) ? K[test->c] : R[test->c];
                    if (sqtype(y) != OT_INTEGER) NEXT();
                    bound = _integer(y);
                }
                ip++;
                BRANCH_UNLESS(MaskHolds(test->a, (n > bound) - (n < bound)));
            }
#undef COMPARE_ORDER
#undef COMPARE_VALUES
#undef BRANCH_UNLESS
            CASE(IN) {
                bool res;
                SAVE_IP();
                THROW_IF(!In(RKB(), R[I->c], res));
                RELOAD_R();
                R[I->a].setBool(res);
                NEXT();
            }
            CASE(INSTANCEOF) {
                bool res;
                SAVE_IP();
                THROW_IF(!InstanceOf(RKB(), R[I->c], res));
                R[I->a].setBool(res);
                NEXT();
            }
            CASE(NEG) {
                const SQObjectPtr& x = R[I->b];
                if (sqtype(x) == OT_INTEGER)
                    R[I->a].setInt((SQInteger)(0u - (uint32_t)_integer(x)));
                else if (sqtype(x) == OT_FLOAT)
                    R[I->a].setFloat(-_float(x));
                else {
                    SAVE_IP();
                    SQObjectPtr mm;
                    if ((sqtype(x) == OT_INSTANCE || sqtype(x) == OT_TABLE) &&
                        GetMetaMethod(x, MT_UNM, mm)) {
                        THROW_IF(!CallMeta(mm, x, 0, nullptr, tmp));
                        RELOAD_R();
                        R[I->a] = std::move(tmp);
                        continue; // leaves a scope with destructors: via the loop head
                    }
                    Raise("attempt to negate a %s", sq_typename(sqtype(x)));
                    goto exception_trap;
                }
                NEXT();
            }
            CASE(NOT)
            R[I->a].setBool(sq_isfalse(R[I->b]));
            NEXT();
            CASE(BNOT)
            if (sqtype(R[I->b]) != OT_INTEGER) {
                SAVE_IP();
                Raise("attempt to perform a bitwise op on a %s", sq_typename(sqtype(R[I->b])));
                goto exception_trap;
            }
            R[I->a].setInt((SQInteger) ~(uint32_t)_integer(R[I->b]));
            NEXT();
            CASE(TYPEOF)
            if (sqtype(R[I->b]) == OT_INSTANCE || sqtype(R[I->b]) == OT_TABLE) {
                SQObjectPtr mm;
                if (GetMetaMethod(R[I->b], MT_TYPEOF, mm)) {
                    SAVE_IP();
                    THROW_IF(!CallMeta(mm, R[I->b], 0, nullptr, tmp));
                    RELOAD_R();
                    R[I->a] = std::move(tmp);
                    continue; // leaves a scope with destructors: via the loop head
                }
            }
            tmp = TypeOf(R[I->b]);
            R[I->a] = std::move(tmp);
            NEXT();
            CASE(CLONE)
            SAVE_IP();
            THROW_IF(!Clone(R[I->b], tmp));
            RELOAD_R();
            R[I->a] = std::move(tmp);
            NEXT();
            CASE(JMP) {
                int32_t off = I->sbx;
                ip += off;
                if (off < 0) CHECKPOINT();
                NEXT();
            }
            CASE(JZ)
            if (sq_isfalse(R[I->a])) {
                int32_t off = I->sbx;
                ip += off;
                if (off < 0) CHECKPOINT();
            }
            NEXT();
            CASE(JNZ)
            if (!sq_isfalse(R[I->a])) {
                int32_t off = I->sbx;
                ip += off;
                if (off < 0) CHECKPOINT();
            }
            NEXT();
// The common call, of a script function needing nothing but its arguments: they are the
// callee's first registers as they stand, from register `first` ('this'). Registers past them
// may still hold dead values: code writes every register before reading it, and the values go
// when overwritten or when the run gives control back. A native's result goes straight into
// its register; a call of a native that passes every check at once runs it here, and the end
// of its frame gives the caller's top back.
#define CALL_OP(first)                                                                             \
    {                                                                                              \
        CHECKPOINT();                                                                              \
        const SQObjectPtr& fn = R[I->b];                                                           \
        if (sqtype(fn) == OT_CLOSURE) {                                                            \
            if (PlainCall(_closure(fn), I->c, R + (first))) {                                      \
                SAVE_IP();                                                                         \
                ci = &EnterFrame(_closure(fn), ci->_base + (first), I->a, true);                   \
                R += (first);                                                                      \
                ip = ci->_ip;                                                                      \
                NEXT();                                                                            \
            }                                                                                      \
        } else if (sqtype(fn) == OT_NATIVECLOSURE) {                                               \
            SQNativeClosure* nc = _nativeclosure(fn);                                              \
            SQObjectPtr* args = R + (first);                                                       \
            if (nc->_floatmap) {                                                                   \
                /* A plain number-to-float map: the limits are those of a native call, and         \
                   the argument slots are left as a native call leaves them. */                    \
                if (I->c == 2 && (sqtype(args[1]) & SQOBJECT_NUMERIC) &&                           \
                    _nnativecalls < SQ_MAX_NATIVE_CALLS &&                                         \
                    (SQInteger)_callsstack.size() < SQ_MAX_CALLS) {                                \
                    SQFloat r = nc->_floatmap(tofloat(args[1]));                                   \
                    args[0].Null();                                                                \
                    args[1].Null();                                                                \
                    R[I->a].setFloat(r);                                                           \
                    NEXT();                                                                        \
                }                                                                                  \
            }                                                                                      \
            SAVE_IP();                                                                             \
            SQInteger base = ci->_base, newbase = base + (first);                                  \
            bool ok;                                                                               \
            if (QuickNative(nc, I->c, args)) [[likely]] {                                          \
                size_t depth = _callsstack.size();                                                 \
                EnterNative(_callsstack.enter_in_room(), nc, I->c, newbase);                       \
                SQInteger ret = RunNative(nc);                                                     \
                if (ret > 0 && !_suspended) [[likely]] {                                           \
                    ci = LeaveNativeWithResult(R, depth, base, newbase, I->a, savedbase);          \
                    NEXT();                                                                        \
                }                                                                                  \
                KeepCallerTop(_callsstack[depth], _callsstack[depth - 1]._top, savedbase);         \
                ok = LeaveNative(ret, nullptr, base + I->a);                                       \
            } else {                                                                               \
                ok = CallNative(nc, I->c, newbase, nullptr, base + I->a);                          \
            }                                                                                      \
            RELOAD_R();                                                                            \
            THROW_IF(!ok);                                                                         \
            if (_suspended) {                                                                      \
                tmp = std::move(R[I->a]);                                                          \
                goto native_suspended;                                                             \
            }                                                                                      \
            NEXT();                                                                                \
        }                                                                                          \
        callargs = (first);                                                                        \
        goto call_other;                                                                           \
    }
            CASE(CALL)
            CALL_OP(I->b + 1)
            // A function held in a local that no closure can change while it runs, called
            // with this function's 'this': the call reads the local and copies 'this' itself,
            // where a CALL finds both copied to its registers.
            CASE(CALLLOCAL)
            R[I->a + 1] = R[0];
            CALL_OP(I->a + 1)
#undef CALL_OP
        native_suspended : {
                // Leave the frames in place; WakeUp() continues after this call, writing
                // the call's register (if not a tail call) again.
                _susp.entryci = entryci;
                _susp.savedtop = savedtop;
                _susp.savedbase = savedbase;
                _susp.target = I->op == _OP_TAILCALL ? -1 : I->a;
                _susp.raiseerror = raiseerror;
                _susp.argsbase = _callsstack[(size_t)entryci]._base;
                outres = std::move(tmp);
                _stackbase = savedbase;
                _nnativecalls--;
                return true;
            }
            CASE(TAILCALL)
            CHECKPOINT();
            callargs = I->b + 1;
        call_other : {
                SAVE_IP();
                SQObjectPtr& fn = R[I->b];
                SQInteger nargsc = I->c;
                SQInteger newbase = ci->_base + callargs;
                if (sqtype(fn) == OT_CLOSURE) {
                    SQClosure* callee = _closure(fn);
                    SQFunctionProto* fp = callee->proto();
                    if (I->op == _OP_TAILCALL && !fp->_bgenerator && !ci->_generator &&
                        !(ci->_flags & SQF_CTOR)) {
                        // Reuse this frame: move the callee and its arguments down.
                        SQInteger base = ci->_base;
                        CloseOuters(base);
                        SQInteger target = ci->_target;
                        uint8_t root = ci->_flags & SQF_ROOT;
                        SQObjectPtr fnhold = fn;
                        // The rest of this frame's registers keep their values until they
                        // are overwritten, as after any return.
                        for (SQInteger k = 0; k < nargsc; k++)
                            _stack[(size_t)(base + k)] = std::move(_stack[(size_t)(newbase + k)]);
                        _callsstack.pop_back();
                        if (!StartCall(callee, target, nargsc, base)) {
                            // keep a frame to unwind from
                            SQCallInfo ci2;
                            ci2._closure = fnhold;
                            ci2._ip = callee->proto()->_instructions.data();
                            ci2._literals = callee->proto()->_literals.data();
                            ci2._base = base;
                            ci2._top = base + nargsc;
                            ci2._target = target;
                            ci2._flags = root;
                            _callsstack.push_back(std::move(ci2));
                            LOAD_FRAME();
                            goto exception_trap;
                        }
                        _callsstack.back()._flags |= root;
                        LOAD_FRAME();
                        continue; // leaves a scope with destructors: via the loop head
                    }
                    if (!StartCall(callee, I->a, nargsc, newbase)) goto exception_trap;
                    if (fp->_bgenerator) {
                        // Calling a generator function only binds its arguments.
                        sq_capturegenerator(this, tmp, newbase);
                        ci = &_callsstack.back();
                        RELOAD_R();
                        _top = ci->_top;
                        if (I->op == _OP_TAILCALL) goto do_return;
                        R[I->a] = std::move(tmp);
                        continue; // leaves a scope with destructors: via the loop head
                    }
                    LOAD_FRAME();
                    NEXT();
                }
                if (sqtype(fn) == OT_NATIVECLOSURE) {
                    // This register holds the native while it runs, and nothing reaches the
                    // register below the native's frame: its record needs no reference.
                    bool ok = CallNative(_nativeclosure(fn), nargsc, newbase, &tmp);
                    RELOAD_R();
                    _top = ci->_top;
                    THROW_IF(!ok);
                    if (_suspended) goto native_suspended;
                    if (I->op == _OP_TAILCALL) goto do_return;
                    R[I->a] = std::move(tmp);
                    NEXT();
                }
                if (sqtype(fn) == OT_CLASS) {
                    // A constructor runs as a frame of this loop rather than in a loop of its
                    // own. It still counts as a nested run, so the limits on nesting and on
                    // suspending are those of one. In a tail call it returns into this frame,
                    // whose next instruction returns the instance.
                    SQClass* cls = _class(fn);
                    const SQObjectPtr& ctor = cls->_constructor;
                    if (sqtype(ctor) == OT_NULL) {
                        R[I->a] = SQObjectPtr(OT_INSTANCE, new SQInstance(cls));
                        continue; // leaves a scope with destructors: via the loop head
                    }
                    if (sqtype(ctor) == OT_CLOSURE && PlainCall(_closure(ctor), nargsc, newbase)) {
                        if (AtLimit(_nnativecalls, SQ_MAX_NATIVE_CALLS, SQ_HANDLER_NATIVE_CALLS)) {
                            Raise("Native stack overflow");
                            goto exception_trap;
                        }
                        R[callargs] = SQObjectPtr(OT_INSTANCE, new SQInstance(cls));
                        _nnativecalls++;
                        ci = &EnterFrame(_closure(ctor), newbase, I->a);
                        ci->_flags = SQF_CTOR;
                        R += callargs;
                        ip = ci->_ip;
                        continue; // leaves a scope with destructors: via the loop head
                    }
                }
                if (sqtype(fn) == OT_CLASS || sqtype(fn) == OT_INSTANCE || sqtype(fn) == OT_TABLE) {
                    // Constructors run in a nested interpreter loop that stands for this
                    // one: it reports an error this run will not catch, and this run then
                    // does not report it again.
                    SQObjectPtr fnhold = fn;
                    bool ok = Call(fnhold, nargsc, newbase, tmp, raiseerror && !HasTrapsFrom(entryci));
                    ci = &_callsstack.back();
                    RELOAD_R();
                    _top = ci->_top;
                    THROW_IF(!ok);
                    if (I->op == _OP_TAILCALL) goto do_return;
                    R[I->a] = std::move(tmp);
                    continue; // leaves a scope with destructors: via the loop head
                }
                Raise("attempt to call '%s'", sq_typename(sqtype(fn)));
                goto exception_trap;
            }
            CASE(RETURN) {
                // The end of a run (a generator's frame is always one), of a constructor or
                // of a frame that set traps or captured locals takes the general way.
                if (ci->_flags) {
                    if (ci->_flags & SQF_HOOK) {
                        SAVE_IP();
                        CallDebugHook('r');
                        RELOAD_R();
                    }
                    bool traps = (ci->_flags & SQF_TRAPS) && HasTrapsFrom(FrameIndex(ci));
                    if (ci->_flags & SQF_ROOT && !ci->_generator && !traps) {
                        // the end of a plain run
                        SQInteger base = ci->_base;
                        if (_openouters && _openouters->_idx >= base) CloseOuters(base);
                        if (I->flags)
                            outres = std::move(R[I->a]);
                        else
                            outres.Null();
                        _callsstack.pop_back();
                        return EndRun(base, savedtop, savedbase);
                    }
                    // Copied, not moved: a closure may have captured the returned local,
                    // and closing it over must still find the value.
                    if (I->flags)
                        tmp = R[I->a];
                    else
                        tmp.Null();
                    goto do_return;
                }
                // Back to a script caller: its frame record sits just below this one, and the
                // result goes straight into its register, which is not the callee's.
                SQCallInfo* caller = ci - 1;
                SQObjectPtr* callerR = R - (ci->_base - caller->_base);
                SQObjectPtr& dst = callerR[ci->_target];
                if (I->flags)
                    dst.MoveFromOther(R[I->a]);
                else
                    dst.Null();
                _callsstack.pop_back(*ci);
                ci = caller;
                R = callerR;
                ip = ci->_ip;
                _top = ci->_top;
                NEXT();
            }
            CASE(CLOSURE) {
                SQFunctionProto* fp = _funcproto(CL()->proto()->_functions[I->b]);
                SQClosure* nc = new SQClosure(_ss, fp);
                SQObjectPtr ncobj(OT_CLOSURE, nc);
                nc->_root = sqtype(CL()->_root) != OT_NULL ? CL()->_root : _roottable;
                for (size_t k = 0; k < fp->_outervalues.size(); k++) {
                    const SQOuterVar& ov = fp->_outervalues[k];
                    if (ov._type == otLOCAL) {
                        ci->_flags |= SQF_OUTERS;
                        nc->_outervalues[k] =
                            SQObjectPtr(OT_OUTER, FindOuter(this, ci->_base + ov._src));
                    } else {
                        nc->_outervalues[k] = CL()->_outervalues[(size_t)ov._src];
                    }
                }
                for (size_t k = 0; k < fp->_defaultparams.size(); k++)
                    nc->_defaultparams[k] = R[fp->_defaultparams[k]];
                if (I->c) nc->_env = sq_getweakref(_ss, R[I->c - 1]);
                R[I->a] = std::move(ncobj);
                continue; // leaves a scope with destructors: via the loop head
            }
            CASE(NEWCLASS) {
                SAVE_IP();
                THROW_IF(!NewClass(tmp, (I->flags & OPF_HASBASE) ? &R[I->b] : nullptr,
                                   (I->flags & OPF_HASATTRS) ? &R[I->c] : nullptr));
                RELOAD_R();
                R[I->a] = std::move(tmp);
                NEXT();
            }
            CASE(NEWMEMBER) {
                SAVE_IP();
                THROW_IF(!NewMemberOp(this, R + I->a, RKB(), RKC(), I->flags));
                RELOAD_R();
                NEXT();
            }
            CASE(GETBASE)
            if (sqtype(CL()->_base) == OT_CLASS)
                R[I->a] = _class(CL()->_base)->_base;
            else
                R[I->a].Null();
            NEXT();
            CASE(NEWTABLE)
            R[I->a] = SQObjectPtr(OT_TABLE, new SQTable(_ss, I->b));
            NEXT();
            CASE(NEWARRAY) {
                SQArray* a = new SQArray(_ss);
                a->_values.reserve(I->b);
                R[I->a] = SQObjectPtr(OT_ARRAY, a);
                NEXT();
            }
            CASE(APPEND)
            _array(R[I->a])->_values.push_back(R[I->b]);
            NEXT();
            CASE(FOREACH_PREP) {
                SQObjectType t = sqtype(R[I->a]);
                if (t == OT_INSTANCE) {
                    R[I->a + 1].Null(); // _nexti's previous key
                    NEXT();
                }
                if (t != OT_ARRAY && t != OT_TABLE && t != OT_STRING && t != OT_CLASS &&
                    t != OT_GENERATOR) {
                    SAVE_IP();
                    Raise("cannot iterate %s", sq_typename(t));
                    goto exception_trap;
                }
                R[I->a + 1].setInt(0);
                NEXT();
            }
            CASE(FOREACH) {
                bool jump;
                SAVE_IP();
                if (sqtype(R[I->a]) == OT_GENERATOR) {
                    // Each resume gives one value; the generator's return value is not one.
                    SQGenerator* g = _generator(R[I->a]);
                    if (g->_state == SQGenerator::eDead) continue;
                    // The key moves on before the generator runs, so an error it raises
                    // shows the key of the value it was asked for.
                    SQInteger n = _integer(R[I->a + 1]);
                    R[I->a + 2].setInt(n);
                    bool ok = Resume(g, tmp, raiseerror && !HasTrapsFrom(entryci));
                    ci = &_callsstack.back();
                    RELOAD_R();
                    THROW_IF(!ok);
                    if (g->_state != SQGenerator::eDead) {
                        R[I->a + 3] = std::move(tmp);
                        R[I->a + 1].setInt(n + 1);
                        ip += I->sbx;
                        CHECKPOINT();
                    }
                    continue; // leaves a scope with destructors: via the loop head
                }
                THROW_IF(!FOREACH_OP(R, *I, jump));
                RELOAD_R(); // _nexti may have run
                if (jump) {
                    ip += I->sbx;
                    CHECKPOINT();
                }
                NEXT();
            }
            CASE(PUSHTRAP) {
                SQExceptionTrap t;
                t._ci = (SQInteger)_callsstack.size() - 1;
                t._ip = ip + I->sbx;
                t._errreg = I->a;
                _etraps.push_back(t);
                ci->_flags |= SQF_TRAPS;
                NEXT();
            }
            CASE(POPTRAP)
            for (int32_t k = 0; k < I->sbx && !_etraps.empty(); k++) _etraps.pop_back();
            NEXT();
            CASE(THROW)
            SAVE_IP();
            RaiseObject(R[I->a]);
            goto exception_trap;
            CASE(CLOSE)
            CloseOuters(ci->_base + I->a);
            NEXT();
            CASE(YIELD) {
                // A generator's frame is always the root of the Execute() resuming it.
                SAVE_IP();
                if (!ci->_generator) {
                    Raise("cannot yield outside a generator");
                    goto exception_trap;
                }
                if (I->flags)
                    tmp = R[I->a];
                else
                    tmp.Null();
                ci->_generator->Suspend(this, ip);
                outres = std::move(tmp);
                _top = savedtop;
                _stackbase = savedbase;
                _nnativecalls--;
                return true;
            }
            CASE(RESUME) {
                SAVE_IP();
                if (sqtype(R[I->b]) != OT_GENERATOR) {
                    Raise("trying to resume a '%s',only genenerator can be resumed",
                          sq_typename(sqtype(R[I->b])));
                    goto exception_trap;
                }
                bool ok = Resume(_generator(R[I->b]), tmp, raiseerror && !HasTrapsFrom(entryci));
                ci = &_callsstack.back();
                RELOAD_R();
                THROW_IF(!ok);
                R[I->a] = std::move(tmp);
                continue; // leaves a scope with destructors: via the loop head
            }
            CASE(LINE)
            if (sqtype(_debughook) != OT_NULL && !_inhook) {
                SAVE_IP();
                CallDebugHook('l');
                RELOAD_R();
            }
            NEXT();
        default: Raise("invalid instruction"); goto exception_trap;
        }

    do_return : {
        // The result waits in tmp: no local with a destructor here, so the next
        // instruction can be dispatched straight away.
        SQInteger base = ci->_base;
        if (_openouters && _openouters->_idx >= base) CloseOuters(base);
        if (ci->_flags & SQF_CTOR) {
            tmp = _stack[(size_t)base];
            _nnativecalls--;
        }
        DropTrapsFrom(FrameIndex(ci));
        bool root = ci->_flags & SQF_ROOT;
        SQInteger target = ci->_target;
        if (ci->_generator) ci->_generator->Kill();
        _callsstack.pop_back();
        if (root) {
            outres = std::move(tmp);
            return EndRun(base, savedtop, savedbase);
        }
        LOAD_FRAME();
        R[target] = std::move(tmp);
        _top = ci->_top;
        NEXT();
    }

    exception_trap : {
        ci = &_callsstack.back();
        if (!ci->_native) ci->_ip = ip;
        SQObjectPtr err = _lasterror;
        bool caught = !_etraps.empty() && _etraps.back()._ci >= entryci;
        if ((!caught && raiseerror) || _ss->_notifyallexceptions)
            CallErrorHandler(err);
        SQInteger stopat = caught ? _etraps.back()._ci : entryci - 1;
        while ((SQInteger)_callsstack.size() - 1 > stopat) {
            SQCallInfo& top = _callsstack.back();
            SQInteger base = top._base;
            CloseOuters(base);
            DropTrapsFrom((SQInteger)_callsstack.size() - 1);
            if (top._generator) top._generator->Kill();
            if (top._flags & SQF_CTOR) _nnativecalls--;
            if (!top._native) {
                SQInteger ssize = top._top - base;
                for (SQInteger k = 0; k < ssize; k++) _stack[(size_t)(base + k)].Null();
            }
            _callsstack.pop_back();
        }
        if (!caught) {
            ReleaseRunSlots(savedtop);
            _top = savedtop;
            _stackbase = savedbase;
            _nnativecalls--;
            _lasterror = err;
            return false;
        }
        SQExceptionTrap t = _etraps.back();
        _etraps.pop_back();
        LOAD_FRAME();
        ip = t._ip;
        CloseOuters(ci->_base + t._errreg);
        R[t._errreg] = err;
        _top = ci->_top;
        continue; // leaves a scope with destructors: via the loop head
    }
    }
#undef I
#undef K
#undef CL
#undef SQ_THREADED_DISPATCH
}
