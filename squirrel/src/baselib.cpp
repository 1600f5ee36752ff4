// The base library: global functions and the default delegates of the built-in types.
#include "closure_io.h"
#include "compiler.h"
#include "native_lib.h"
#include "stdlib/number_text.h"
#include "vm.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace sqlib {

// Turns a Reg array into native closures stored in t; the array ends at the entry whose name is
// null, so a table without that last entry would be read past its end. v only lends its stack, and
// the slots go into t, not into v's root table.
void RegisterInto(HSQUIRRELVM v, SQTable* t, const Reg* regs) {
    for (const Reg* r = regs; r->name; r++) {
        SQNativeClosure* nc = new SQNativeClosure(v->_ss, r->f);
        // The owning reference is taken right after creation, so the closure stays alive while its
        // name is made and it goes through the stack.
        SQObjectPtr o(OT_NATIVECLOSURE, nc);
        nc->_name = v->_ss->StringObj(r->name);
        v->Push(o);
        // sq_setparamscheck works on the closure at the top of the stack, hence the push before it
        // and the pop after it. A positive count is exact and includes 'this', a negative one is a
        // minimum: -2 for array means 'this' and a size, with more allowed.
        sq_setparamscheck(v, r->nparams, r->mask);
        v->Pop();
        t->NewSlot(v->_ss->StringObj(r->name), o);
    }
}

// Shared by the delegates below as their tostring. A failed conversion returns -1, which tells the
// VM that the native ended with an error.
SQInteger ObjToString(HSQUIRRELVM v) {
    SQObjectPtr s;
    if (!v->ToString(Arg(v, 1), s)) return -1;
    return Ret(v, s);
}

// Builds a delegate table from a Reg list. The object made here owns the table while it is filled,
// and the returned value passes that ownership on to the caller.
SQObjectPtr MakeDelegate(HSQUIRRELVM v, const Reg* regs) {
    SQTable* t = new SQTable(v->_ss);
    SQObjectPtr o(OT_TABLE, t);
    RegisterInto(v, t, regs);
    return o;
}

// Describes the call at the given level of t's stack as a table with func, src, line and locals. A
// level that sq_stackinfos refuses gives null instead of an error, so a script can walk up the
// levels until null comes back.
SQObjectPtr StackInfos(HSQUIRRELVM t, SQInteger level) {
    SQStackInfos si;
    if (SQ_FAILED(sq_stackinfos(t, level, &si))) return SQObjectPtr();
    SQSharedState* ss = t->_ss;
    SQTable* info = new SQTable(ss);
    SQObjectPtr res(OT_TABLE, info);
    info->NewSlot(ss->StringObj("func"), ss->StringObj(si.funcname ? si.funcname : "unknown"));
    info->NewSlot(ss->StringObj("src"), ss->StringObj(si.source));
    info->NewSlot(ss->StringObj("line"), SQObjectPtr(si.line));
    SQTable* locals = new SQTable(ss);
    SQObjectPtr lobj(OT_TABLE, locals);
    for (SQUnsignedInteger k = 0;; k++) {
        // A found local has its value pushed on t's stack and its name returned; null ends the
        // list. The value is therefore read from the top and popped before the next index is asked
        // for, which leaves the stack as it was.
        const char* name = sq_getlocal(t, (SQUnsignedInteger)level, k);
        if (!name) break;
        locals->NewSlot(ss->StringObj(name), t->Top());
        t->Pop();
    }
    info->NewSlot(ss->StringObj("locals"), lobj);
    return res;
}

} // namespace sqlib

namespace {

using sqlib::Arg;
using sqlib::MakeDelegate;
using sqlib::Reg;
using sqlib::RegisterInto;
using sqlib::Ret;

// ----------------------------------------------------------------------------- globals

SQInteger base_print(HSQUIRRELVM v) {
    SQObjectPtr s;
    v->ToString(Arg(v, 2), s);
    // The text goes through "%s" so that percent signs in a script's string are not read as format
    // directives. With no print function set, the call does nothing.
    if (v->_ss->_printfunc) v->_ss->_printfunc(v, "%s", _string(s)->_val);
    return 0;
}

SQInteger base_error(HSQUIRRELVM v) {
    SQObjectPtr s;
    v->ToString(Arg(v, 2), s);
    if (v->_ss->_errorfunc) v->_ss->_errorfunc(v, "%s", _string(s)->_val);
    return 0;
}

// The message is used only when the third slot holds a string; a message of another type is
// ignored and the fixed text is thrown. A condition that holds returns no value.
SQInteger base_assert(HSQUIRRELVM v) {
    if (sq_isfalse(Arg(v, 2))) {
        if (sq_gettop(v) >= 3 && sqtype(Arg(v, 3)) == OT_STRING)
            return sq_throwerror(v, _string(Arg(v, 3))->_val);
        return sq_throwerror(v, "assertion failed");
    }
    return 0;
}

// Builds an array of n values, null unless a fill value is given. The range tests come first
// because a negative n would turn into a huge size_t in the memory test, and that test comes
// before the allocation it guards.
SQInteger base_array(HSQUIRRELVM v) {
    SQInteger n = tointeger(Arg(v, 2));
    if (n < 0) return sq_throwerror(v, "negative size");
    if (n > SQ_MAX_ARRAY) return sq_throwerror(v, "array too big");
    if (!v->_ss->_memory.Fits((size_t)n * sizeof(SQObjectPtr)))
        return sq_throwerror(v, v->_ss->_memory.message);
    SQArray* a = new SQArray(v->_ss, n);
    SQObjectPtr res(OT_ARRAY, a);
    if (sq_gettop(v) >= 3) {
        // The same value is assigned to each element, so array(3, []) holds three references to
        // one inner array, not three separate arrays.
        for (auto& e : a->_values) e = Arg(v, 3);
    }
    return Ret(v, res);
}

SQInteger base_getroottable(HSQUIRRELVM v) { return Ret(v, v->_roottable); }

SQInteger base_setroottable(HSQUIRRELVM v) {
    // The old root is copied before the slot is overwritten, so it stays alive to be returned.
    // Null is accepted as a new root, unlike in setconsttable.
    SQObjectPtr old = v->_roottable;
    SQObjectPtr& o = Arg(v, 2);
    if (sqtype(o) != OT_TABLE && sqtype(o) != OT_NULL) return sq_throwerror(v, "invalid type");
    v->_roottable = o;
    return Ret(v, old);
}

SQInteger base_getconsttable(HSQUIRRELVM v) { return Ret(v, v->_ss->_consts); }

// The constant table belongs to the shared state and not to this VM, so a change is seen by the
// other VMs that share the state. It must be a table; null is refused.
SQInteger base_setconsttable(HSQUIRRELVM v) {
    SQObjectPtr old = v->_ss->_consts;
    SQObjectPtr& o = Arg(v, 2);
    if (sqtype(o) != OT_TABLE) return sq_throwerror(v, "invalid type");
    v->_ss->_consts = o;
    return Ret(v, old);
}

// Compiles the string into a closure and returns it without running it; the closure gets the root
// table current at this moment. A compile error is thrown as a script error with the compiler's
// text. The optional third argument names the source, with "unnamedbuffer" as the default.
SQInteger base_compilestring(HSQUIRRELVM v) {
    SQObjectPtr& src = Arg(v, 2);
    const char* name = "unnamedbuffer";
    if (sq_gettop(v) >= 3 && sqtype(Arg(v, 3)) == OT_STRING) name = _string(Arg(v, 3))->_val;
    SQCompileResult res;
    if (!sq_compile_source(v, _string(src)->_val, (size_t)_string(src)->_len, name, res))
        return sq_throwerror(v, res.error.c_str());
    sq_keepsource(v->_ss, _funcproto(res.proto), _string(src)->_val, (size_t)_string(src)->_len);
    SQClosure* c = sq_newclosure_from_proto(v->_ss, _funcproto(res.proto), v->_roottable);
    return Ret(v, SQObjectPtr(OT_CLOSURE, c));
}

SQInteger base_type(HSQUIRRELVM v) { return Ret(v, v->TypeOf(Arg(v, 2))); }

// The last entry of the call stack is this native itself, so the function that called it is one
// below. With a depth of 3 the entries are 0 to 2 and entry 1 is returned; a depth of 1 has no
// caller and throws.
SQInteger base_callee(HSQUIRRELVM v) {
    SQInteger n = v->CallDepth();
    if (n < 2) return sq_throwerror(v, "no closure in the calls stack");
    return Ret(v, v->_callsstack[(size_t)(n - 2)].Callee());
}

SQInteger base_collectgarbage(HSQUIRRELVM v) {
    v->ReleaseRunSlots(v->_top); // what returned frames left is garbage too
    return Ret(v, SQObjectPtr(v->_ss->CollectGarbage()));
}

SQInteger base_resurrectunreachable(HSQUIRRELVM v) {
    // Stale values above the top would otherwise still count as references and hide unreachable
    // objects from the collector, so they are released first, as in collectgarbage.
    v->ReleaseRunSlots(v->_top);
    SQObjectPtr res;
    v->_ss->CollectGarbage(&res);
    return Ret(v, res);
}

// Any value is taken: a function becomes the handler, null removes it, anything else
// leaves it as it is (the argument is the top value, which the API sets from).
SQInteger base_seterrorhandler(HSQUIRRELVM v) {
    sq_seterrorhandler(v);
    return 0;
}

SQInteger base_setdebughook(HSQUIRRELVM v) {
    v->SetDebugHook(Arg(v, 2));
    return 0;
}

SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
    // The argument is taken by truth, not by type, so any value can switch the debug information
    // on or off.
    sq_enabledebuginfo(v, !sq_isfalse(Arg(v, 2)));
    return 0;
}

SQInteger base_getstackinfos(HSQUIRRELVM v) {
    return Ret(v, sqlib::StackInfos(v, tointeger(Arg(v, 2))));
}

// ----------------------------------------------------------------------------- numbers

SQInteger num_tointeger(HSQUIRRELVM v) {
    SQObjectPtr& o = Arg(v, 1);
    // A bool's payload is read directly as 0 or 1, so true.tointeger() gives 1; integers and
    // floats go through the numeric conversion.
    return Ret(v, SQObjectPtr(sqtype(o) == OT_BOOL ? _integer(o) : tointeger(o)));
}

SQInteger num_tofloat(HSQUIRRELVM v) {
    SQObjectPtr& o = Arg(v, 1);
    return Ret(v, SQObjectPtr(sqtype(o) == OT_BOOL ? (SQFloat)_integer(o) : tofloat(o)));
}

// Keeps the low byte of the number: 65 gives "A", and so does 321, since 321 - 256 = 65. The
// length is passed explicitly, so 0 gives a string of one zero character rather than an empty one.
SQInteger num_tochar(HSQUIRRELVM v) {
    char c = (char)tointeger(Arg(v, 1));
    return Ret(v, v->_ss->StringObj(&c, 1));
}

// Registered as weakref for numbers and strings, where it hands back the value itself instead of a
// reference object.
SQInteger obj_weakref_self(HSQUIRRELVM v) { return Ret(v, Arg(v, 1)); }

// ----------------------------------------------------------------------------- strings

SQInteger obj_len(HSQUIRRELVM v) { return Ret(v, SQObjectPtr(sq_getsize(v, 1))); }

// Parses the string in the given base, 10 if none is passed, into a 32-bit integer. Text that the
// parser rejects throws; there is no null or zero result to test for.
SQInteger str_tointeger(HSQUIRRELVM v) {
    SQString* s = _string(Arg(v, 1));
    int base = 10;
    if (sq_gettop(v) >= 2) base = (int)tointeger(Arg(v, 2));
    std::int32_t r = 0;
    if (!sqstd::stringToInteger(std::string_view(s->_val, (size_t)s->_len), base, r))
        return sq_throwerror(v, sqstd::kCannotConvertMessage);
    return Ret(v, SQObjectPtr((SQInteger)r));
}

SQInteger str_tofloat(HSQUIRRELVM v) {
    SQString* s = _string(Arg(v, 1));
    float r = 0;
    if (!sqstd::stringToFloat(std::string_view(s->_val, (size_t)s->_len), r))
        return sq_throwerror(v, sqstd::kCannotConvertMessage);
    return Ret(v, SQObjectPtr((SQFloat)r));
}

// Reads optional start and end from slots 2 and 3 and turns them into a half-open range. Negative
// values count from the end: with len 5, (-3, -1) becomes 2 to 4. On true, 0 <= start <= end <=
// len holds, which the callers rely on for their pointer and iterator arithmetic. On false the
// error is already set and the caller just returns -1.
bool SliceRange(HSQUIRRELVM v, SQInteger len, SQInteger& start, SQInteger& end) {
    start = sq_gettop(v) >= 2 ? tointeger(Arg(v, 2)) : 0;
    end = sq_gettop(v) >= 3 && sqtype(Arg(v, 3)) != OT_NULL ? tointeger(Arg(v, 3)) : len;
    if (start < 0) start += len;
    if (end < 0) end += len;
    // The order is tested before the bounds, which decides the message: with len 5, a start of 6
    // and no end throws "wrong indexes", while a start of -7 becomes -2 and throws "slice out of
    // range".
    if (start > end) {
        sq_throwerror(v, "wrong indexes");
        return false;
    }
    if (start < 0 || end > len) {
        sq_throwerror(v, "slice out of range");
        return false;
    }
    return true;
}

SQInteger str_slice(HSQUIRRELVM v) {
    SQString* s = _string(Arg(v, 1));
    SQInteger a, b;
    if (!SliceRange(v, s->_len, a, b)) return -1;
    return Ret(v, v->_ss->StringObj(s->_val + a, b - a));
}

// Finds the first occurrence at or after start and returns its position from the beginning of the
// string: "abcabc".find("b", 2) gives 4. A negative start does not count from the end, unlike in
// slice; it finds nothing.
SQInteger str_find(HSQUIRRELVM v) {
    SQString* s = _string(Arg(v, 1));
    SQString* sub = _string(Arg(v, 2));
    SQInteger start = sq_gettop(v) >= 3 ? tointeger(Arg(v, 3)) : 0;
    // An empty needle is found at any start inside the string, not at its end.
    if (start < 0 || start >= s->_len) return 0;
    std::string_view hay(s->_val, (size_t)s->_len), needle(sub->_val, (size_t)sub->_len);
    size_t pos = hay.find(needle, (size_t)start);
    // The 0 here is the number of values returned, so the script sees null. A match at the very
    // beginning goes through Ret instead and arrives as the integer 0.
    if (pos == std::string_view::npos) return 0;
    return Ret(v, SQObjectPtr((SQInteger)pos));
}

// The letters from start up to end change case (the whole string by default); start and end
// read as slice's.
SQInteger str_case(HSQUIRRELVM v, bool upper) {
    SQString* s = _string(Arg(v, 1));
    SQInteger a, b;
    if (!SliceRange(v, s->_len, a, b)) return -1;
    // Works on a copy, so the source string is left untouched. Just the ASCII letters change,
    // whatever the locale, as the two cases lie 32 apart: "Hello".toupper(1, 3) gives "HELlo".
    std::string r(s->_val, (size_t)s->_len);
    for (SQInteger i = a; i < b; i++) {
        char& c = r[(size_t)i];
        if (upper && c >= 'a' && c <= 'z')
            c = (char)(c - 32);
        else if (!upper && c >= 'A' && c <= 'Z')
            c = (char)(c + 32);
    }
    return Ret(v, v->_ss->StringObj(r.data(), (SQInteger)r.size()));
}
SQInteger str_tolower(HSQUIRRELVM v) { return str_case(v, false); }
SQInteger str_toupper(HSQUIRRELVM v) { return str_case(v, true); }

// ----------------------------------------------------------------------------- tables

SQInteger tbl_rawget(HSQUIRRELVM v) {
    // A missing key throws here, while rawdelete answers it with null. sq_realval replaces a
    // stored weak reference by the object it refers to, so the script gets the object.
    SQObjectPtr res;
    if (!_table(Arg(v, 1))->Get(Arg(v, 2), res)) return sq_throwerror(v, "the index doesn't exist");
    return Ret(v, sq_realval(res));
}

SQInteger tbl_rawset(HSQUIRRELVM v) {
    // Null is refused before the table is touched. On success the table itself is returned, so
    // calls can be chained.
    if (sqtype(Arg(v, 2)) == OT_NULL) return sq_throwerror(v, "null cannot be used as index");
    _table(Arg(v, 1))->NewSlot(Arg(v, 2), Arg(v, 3));
    return Ret(v, Arg(v, 1));
}

SQInteger tbl_rawin(HSQUIRRELVM v) {
    return Ret(v, SQObjectPtr(_table(Arg(v, 1))->GetPtr(Arg(v, 2)) != nullptr));
}

SQInteger tbl_rawdelete(HSQUIRRELVM v) {
    SQObjectPtr res;
    SQTable* t = _table(Arg(v, 1));
    // A missing key is not an error: no value is returned and the script gets null. Otherwise the
    // value is copied out first, because Remove drops the table's own reference to it.
    if (!t->Get(Arg(v, 2), res)) return 0;
    t->Remove(Arg(v, 2));
    return Ret(v, res);
}

// Serves both tables and arrays, as sq_clear looks at the type of the object in slot 1. Returns
// the emptied object itself.
SQInteger obj_clear(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_clear(v, 1))) return -1;
    return Ret(v, Arg(v, 1));
}

// Null takes the delegate away. SetDelegate reports false when the new link would close a loop,
// for example b.setdelegate(a) after a.setdelegate(b), and this is thrown as an error.
SQInteger tbl_setdelegate(HSQUIRRELVM v) {
    SQObjectPtr& d = Arg(v, 2);
    if (sqtype(d) != OT_TABLE && sqtype(d) != OT_NULL) return sq_throwerror(v, "wrong type");
    if (!_table(Arg(v, 1))->SetDelegate(sqtype(d) == OT_TABLE ? _table(d) : nullptr))
        return sq_throwerror(v, "delegate cycle");
    return Ret(v, Arg(v, 1));
}

SQInteger tbl_getdelegate(HSQUIRRELVM v) {
    SQTable* d = _table(Arg(v, 1))->_delegate;
    return Ret(v, d ? SQObjectPtr(OT_TABLE, d) : SQObjectPtr());
}

// Common body of keys and values. Both walk the table in the same order, so for an unchanged table
// the entry at position i of one result belongs to the entry at position i of the other.
SQInteger tbl_keysvalues(HSQUIRRELVM v, bool keys) {
    SQTable* t = _table(Arg(v, 1));
    SQObjectPtr tobj = Arg(v, 1);
    SQArray* a = new SQArray(v->_ss);
    SQObjectPtr res(OT_ARRAY, a);
    SQObjectPtr k, val;
    // Next returns the position of the entry it found, or a negative number at the end; going on
    // from i + 1 avoids meeting the same entry again.
    for (SQInteger i = t->Next(0, k, val); i >= 0; i = t->Next(i + 1, k, val))
        a->_values.push_back(keys ? k : val);
    return Ret(v, res);
}
SQInteger tbl_keys(HSQUIRRELVM v) { return tbl_keysvalues(v, true); }
SQInteger tbl_values(HSQUIRRELVM v) { return tbl_keysvalues(v, false); }

// Calls fn(this = env, args...) from a native; result in res.
bool CallFn(HSQUIRRELVM v, const SQObject& fn, std::initializer_list<SQObject> args,
            SQObjectPtr& res) {
    // Room is reserved before anything is pushed: the arguments, the function and one slot to
    // spare. If that fails the stack has not changed, so there is nothing to pop.
    if (!v->Reserve((SQInteger)args.size() + 2)) return v->Raise("stack overflow");
    SQObjectPtr f = fn;
    v->Push(f);
    // The base is taken after the function is pushed, so it points at the first argument, which
    // becomes 'this'. For {tobj, k, val} four values are pushed, the call gets three from base,
    // and four are popped.
    SQInteger base = v->_top;
    for (const SQObject& a : args) v->Push(a);
    // Errors in callbacks are reported where they leave the script that called the native.
    bool ok = v->Call(f, (SQInteger)args.size(), base, res, false);
    // The pop runs whether the call succeeded or not, so callers find the stack balanced even on
    // the error path.
    v->Pop((SQInteger)args.size() + 1);
    return ok;
}

// Calls fn(key, value) with the table as 'this' and copies the entries with a true answer into a
// new table; the source table is not written to. The first callback error ends the walk, and the
// partial result is dropped with its last reference.
SQInteger tbl_filter(HSQUIRRELVM v) {
    SQObjectPtr tobj = Arg(v, 1), fn = Arg(v, 2);
    SQTable* t = _table(tobj);
    SQTable* out = new SQTable(v->_ss);
    SQObjectPtr res(OT_TABLE, out);
    SQObjectPtr k, val, r;
    for (SQInteger i = t->Next(0, k, val); i >= 0; i = t->Next(i + 1, k, val)) {
        val = sq_realval(val);
        if (!CallFn(v, fn, {tobj, k, val}, r)) return -1;
        if (!sq_isfalse(r)) out->NewSlot(k, val);
    }
    return Ret(v, res);
}

// The results form an array, in the order the table iterates: the keys are not kept.
SQInteger tbl_map(HSQUIRRELVM v) {
    SQObjectPtr tobj = Arg(v, 1), fn = Arg(v, 2);
    SQTable* t = _table(tobj);
    SQArray* out = new SQArray(v->_ss);
    SQObjectPtr res(OT_ARRAY, out);
    SQObjectPtr k, val, r;
    for (SQInteger i = t->Next(0, k, val); i >= 0; i = t->Next(i + 1, k, val)) {
        val = sq_realval(val);
        if (!CallFn(v, fn, {tobj, k, val}, r)) return -1;
        out->_values.push_back(r);
    }
    return Ret(v, res);
}

// ----------------------------------------------------------------------------- arrays

SQArray* Arr(HSQUIRRELVM v) { return _array(Arg(v, 1)); }

// Registered under both append and push. It returns the array itself, so calls can be chained.
SQInteger arr_append(HSQUIRRELVM v) {
    Arr(v)->_values.push_back(Arg(v, 2));
    return Ret(v, Arg(v, 1));
}

SQInteger arr_extend(HSQUIRRELVM v) {
    SQObjectPtr src = Arg(v, 2);
    // The source is copied first so that an array can extend itself: pushing into the vector being
    // walked would invalidate the iteration. With a = [1, 2], a.extend(a) gives [1, 2, 1, 2]. The
    // size test precedes the first push, so a refused call leaves the array unchanged.
    auto copy = _array(src)->_values;
    if (Arr(v)->Size() + (SQInteger)copy.size() > SQ_MAX_ARRAY)
        return sq_throwerror(v, "array too big");
    for (auto& e : copy) Arr(v)->_values.push_back(e);
    return Ret(v, Arg(v, 1));
}

SQInteger arr_pop(HSQUIRRELVM v) {
    SQArray* a = Arr(v);
    if (a->_values.empty()) return sq_throwerror(v, "empty array");
    // The value is moved out before its element is destroyed, and r then owns it until it is
    // returned.
    SQObjectPtr r = std::move(a->_values.back());
    a->_values.pop_back();
    return Ret(v, r);
}

SQInteger arr_top(HSQUIRRELVM v) {
    SQArray* a = Arr(v);
    if (a->_values.empty()) return sq_throwerror(v, "top() on a empty array");
    return Ret(v, a->_values.back());
}

SQInteger arr_insert(HSQUIRRELVM v) {
    SQArray* a = Arr(v);
    SQInteger idx = tointeger(Arg(v, 2));
    // An index equal to the size is valid here and appends, while remove refuses it: for three
    // elements insert(3, x) works and remove(3) throws.
    if (idx < 0 || idx > a->Size()) return sq_throwerror(v, "index out of range");
    a->_values.insert(a->_values.begin() + idx, Arg(v, 3));
    return Ret(v, Arg(v, 1));
}

SQInteger arr_remove(HSQUIRRELVM v) {
    SQArray* a = Arr(v);
    SQInteger idx = tointeger(Arg(v, 2));
    if (idx < 0 || idx >= a->Size()) return sq_throwerror(v, "idx out of range");
    SQObjectPtr r = std::move(a->_values[(size_t)idx]);
    a->_values.erase(a->_values.begin() + idx);
    return Ret(v, r);
}

// Grows or shrinks in place. New elements get the fill value, or null if none is given; the fill
// plays no part when shrinking, which just drops the tail.
SQInteger arr_resize(HSQUIRRELVM v) {
    SQArray* a = Arr(v);
    SQInteger n = tointeger(Arg(v, 2));
    if (n < 0) return sq_throwerror(v, "resizing to negative length");
    if (n > SQ_MAX_ARRAY) return sq_throwerror(v, "array too big");
    // Only growth is tested against the memory limit, and only for the added part: going from 2 to
    // 5 elements asks for room for 3. The comparison with the size also keeps the subtraction from
    // going negative before the cast.
    if (n > a->Size() && !v->_ss->_memory.Fits((size_t)(n - a->Size()) * sizeof(SQObjectPtr)))
        return sq_throwerror(v, v->_ss->_memory.message);
    SQObjectPtr fill;
    if (sq_gettop(v) >= 3) fill = Arg(v, 3);
    a->_values.resize((size_t)n, fill);
    return Ret(v, Arg(v, 1));
}

SQInteger arr_reverse(HSQUIRRELVM v) {
    SQArray* a = Arr(v);
    std::reverse(a->_values.begin(), a->_values.end());
    return Ret(v, Arg(v, 1));
}

SQInteger arr_slice(HSQUIRRELVM v) {
    SQArray* a = Arr(v);
    SQInteger s, e;
    if (!SliceRange(v, a->Size(), s, e)) return -1;
    SQArray* r = new SQArray(v->_ss);
    SQObjectPtr res(OT_ARRAY, r);
    // SliceRange has already bounded s and e, so both iterators lie within the array; equal values
    // give an empty array. The elements are copied as references, so nested objects are shared
    // with the source.
    r->_values.assign(a->_values.begin() + s, a->_values.begin() + e);
    return Ret(v, res);
}

// Linear search from the front, so the lowest matching index wins. Weak references are resolved
// before comparing. No match returns no value, which the script sees as null and can tell apart
// from index 0.
SQInteger arr_find(HSQUIRRELVM v) {
    SQArray* a = Arr(v);
    for (SQInteger i = 0; i < a->Size(); i++)
        if (v->IsEqual(sq_realval(a->_values[(size_t)i]), Arg(v, 2))) return Ret(v, SQObjectPtr(i));
    return 0;
}

// Heap sort in place, the language's algorithm: which of two equal elements ends first, and
// how often a comparator is called, are as scripts observe them there. A comparator that
// changes the array's size stops it, since the positions it works on would be gone.
class HeapSorter {
public:
    // A null fn sorts in the default order.
    HeapSorter(HSQUIRRELVM v, SQArray* a, const SQObjectPtr& fn)
        : v_(v), a_(a), fn_(fn), n_(a->_values.size()), base_(v->_top) {
        // The comparator's slots stay on the stack for every call it gets. Its 'this' stays
        // too, unless a bound environment replaces it or the call is a native's, whose
        // slots are let go when it returns.
        if (sqtype(fn_) != OT_NULL) {
            // Four slots are laid out from base_: the comparator, its 'this', and the two elements
            // to compare. Compare refills the last two for each call, so nothing is pushed or
            // popped per comparison.
            for (int k = 0; k < 4; k++) v->Push(k == 0 ? fn_ : SQObjectPtr());
            v->_stack[(size_t)base_ + 1] = v->_roottable;
            // True for natives and for closures with a bound environment, the cases in which the
            // 'this' slot cannot be trusted to keep its value between calls and has to be written
            // again.
            resetthis_ = sqtype(fn_) != OT_CLOSURE || sqtype(_closure(fn_)->_env) != OT_NULL;
        }
    }
    ~HeapSorter() {
        // Matches the four pushes of the constructor, also when the sort stopped with an error.
        // Code that uses a sorter must leave the stack at the same height before it goes out of
        // scope.
        if (sqtype(fn_) != OT_NULL) v_->Pop(4);
    }
    bool Sort() {
        if (n_ < 2) return true;
        // First phase: sift down from the middle to node 0 so that the largest element ends at
        // position 0. The decrement in the condition lets the unsigned index reach 0 without
        // wrapping inside the body. For [3, 1, 2] it starts at node 1, whose child is 2, and gives
        // [3, 2, 1].
        for (size_t i = n_ / 2 + 1; i-- > 0;)
            if (!SiftDown(i, n_ - 1)) return false;
        // Second phase: move the largest element behind the shrinking heap and repair the rest.
        // [3, 2, 1] becomes [1, 2, 3] after the first swap, sifting positions 0 to 1 gives [2, 1,
        // 3], and the next swap leaves [1, 2, 3].
        for (size_t i = n_ - 1; i > 0; i--) {
            std::swap(a_->_values[0], a_->_values[i]);
            if (!SiftDown(0, i - 1)) return false;
        }
        return true;
    }

private:
    // The comparator's answer by its sign (an integer or a float) or truth (a bool).
    bool Compare(size_t i, size_t j, SQInteger& r) {
        // Without a comparator the VM's own ordering is used, and no stack slots were pushed for
        // it. A false result means an error, not "less"; the ordering itself comes back in r.
        if (sqtype(fn_) == OT_NULL) return v_->ObjCmp(a_->_values[i], a_->_values[j], r);
        // The stack may move while the comparator runs: its slots are found anew each time.
        SQObjectPtr* args = &v_->_stack[(size_t)base_ + 1];
        // Otherwise 'this' holds the root table set last (a table or null), which the
        // comparator may have replaced.
        if (resetthis_ || args[0]._unVal.raw != v_->_roottable._unVal.raw)
            args[0] = v_->_roottable;
        args[1] = a_->_values[i];
        args[2] = a_->_values[j];
        // Errors in callbacks are reported where they leave the script that called the native.
        if (!v_->Call(fn_, 3, base_ + 1, res_, false)) {
            // A message the comparator raised passes through; any other value thrown does not.
            if (sqtype(v_->_lasterror) != OT_STRING) return v_->Raise("compare func failed");
            return false;
        }
        switch (sqtype(res_)) {
        case OT_INTEGER:
        case OT_BOOL: r = _integer(res_); break;
        // A float is reduced to its sign by comparing with zero, since a conversion to integer
        // would turn 0.5 or -0.5 into 0 and make different elements look equal.
        case OT_FLOAT: r = _float(res_) > 0 ? 1 : _float(res_) < 0 ? -1 : 0; break;
        default: return v_->Raise("numeric value expected as return value of the compare function");
        }
        // Tested after each comparator call and before the caller swaps anything, because the
        // positions held by SiftDown could lie outside a shrunken array.
        if (a_->_values.size() != n_) return v_->Raise("array resized during sort operation");
        return true;
    }
    // Children of node k are 2k and 2k+1, node 0 included.
    bool SiftDown(size_t root, size_t bottom) {
        // bottom is the last index still in the heap, inclusive. The loop ends when the node has
        // no child there; until then the element sinks one level per turn.
        while (root * 2 <= bottom) {
            size_t child = root * 2;
            SQInteger r;
            // The right sibling exists only when the left child is not the last element. The
            // larger of the two is followed, and a tie goes to the right one, which is part of the
            // order of equals that scripts can observe.
            if (child < bottom) {
                if (!Compare(child, child + 1, r)) return false;
                if (r <= 0) child++;
            }
            if (!Compare(root, child, r)) return false;
            // Node 0 can be its own child: a comparator that calls an element smaller than
            // itself must not swap it with itself for ever.
            if (r >= 0 || child == root) break;
            std::swap(a_->_values[root], a_->_values[child]);
            root = child;
        }
        return true;
    }

    HSQUIRRELVM v_;
    SQArray* a_;
    SQObjectPtr fn_;
    size_t n_;
    SQInteger base_;
    bool resetthis_ = true;
    SQObjectPtr res_;
};

// Integers, and strings (equal ones are one object), look the same in any order of equals:
// the default order of such an array needs no heap sort.
bool SortPlainValues(HSQUIRRELVM v, SQArray* a) {
    auto& vals = a->_values;
    // An empty array takes the null type and is declined here, as is any array whose first value
    // is neither an integer nor a string. HeapSorter then returns at once for fewer than two
    // elements.
    SQObjectType t = vals.empty() ? OT_NULL : sqtype(vals[0]);
    if (t != OT_INTEGER && t != OT_STRING) return false;
    // One value of another type sends the whole array to the heap sort. Nothing has been moved by
    // then, so that sort starts from the original order.
    for (const SQObjectPtr& o : vals)
        if (sqtype(o) != t) return false;
    if (t == OT_INTEGER) {
        std::sort(vals.begin(), vals.end(), [](const SQObjectPtr& x, const SQObjectPtr& y) {
            return _integer(x) < _integer(y);
        });
    } else {
        std::sort(vals.begin(), vals.end(), [v](const SQObjectPtr& x, const SQObjectPtr& y) {
            SQInteger r = 0;
            v->ObjCmp(x, y, r);
            return r < 0;
        });
    }
    return true;
}

SQInteger arr_sort(HSQUIRRELVM v) {
    // The array and the comparator are held by local references, since a comparator can drop the
    // script's other references to them while the sort still uses the raw pointer.
    SQObjectPtr aobj = Arg(v, 1);
    SQObjectPtr fn;
    if (sq_gettop(v) >= 2) fn = Arg(v, 2);
    SQArray* a = _array(aobj);
    // The shortcut is taken only without a comparator, as its calls can be observed by the script.
    // The array is sorted in place and also returned.
    if (sqtype(fn) == OT_NULL && SortPlainValues(v, a)) return Ret(v, aobj);
    if (!HeapSorter(v, a, fn).Sort()) return -1;
    return Ret(v, aobj);
}

// map, apply, filter and reduce visit the items the array had when they started: a callback
// that appends does not make them run forever, and one that shrinks the array ends them.

// map/apply hand a callback as many of (value, index, array) as it declares parameters for;
// natives and variadic closures get the value only. A closure declaring none is refused
// with the text scripts have always seen for it.
bool CallbackArity(const SQObjectPtr& fn, SQInteger& nparams) {
    // The count includes 'this': 2 means the value alone, 3 adds the index and 4 the array. A
    // closure with two declared parameters has 3 here; one with more than three is capped at 4, as
    // there is nothing further to pass.
    nparams = 2;
    if (sqtype(fn) != OT_CLOSURE) return true;
    const SQFunctionProto* p = _closure(fn)->proto();
    if (p->_varparams) return true;
    nparams = std::min<SQInteger>(p->_nparams, 4);
    return nparams >= 2;
}

// Expects a count that CallbackArity accepted, 2 to 4. The array is passed as 'this' in each case,
// and in the widest one again as the last argument.
bool CallEach(HSQUIRRELVM v, const SQObjectPtr& fn, SQInteger nparams, const SQObjectPtr& aobj,
              const SQObjectPtr& item, SQInteger i, SQObjectPtr& r) {
    switch (nparams) {
    case 2: return CallFn(v, fn, {aobj, item}, r);
    case 3: return CallFn(v, fn, {aobj, item, SQObjectPtr(i)}, r);
    default: return CallFn(v, fn, {aobj, item, SQObjectPtr(i), aobj}, r);
    }
}

SQInteger arr_map(HSQUIRRELVM v) {
    SQObjectPtr aobj = Arg(v, 1), fn = Arg(v, 2);
    SQArray* out = new SQArray(v->_ss);
    SQObjectPtr res(OT_ARRAY, out);
    SQInteger nparams = 0;
    if (!CallbackArity(fn, nparams)) return sq_throwerror(v, "attempt to call 'array'");
    // The starting size is fixed here and the current size is read again on each turn: the first
    // bound stops a callback that appends, the second keeps the index valid after one that
    // removes.
    const SQInteger n = _array(aobj)->Size();
    for (SQInteger i = 0; i < n && i < _array(aobj)->Size(); i++) {
        // The item is copied into a local reference, because the callback may change the array and
        // move or release its elements.
        SQObjectPtr r, item = sq_realval(_array(aobj)->_values[(size_t)i]);
        if (!CallEach(v, fn, nparams, aobj, item, i, r)) return -1;
        out->_values.push_back(r);
    }
    return Ret(v, res);
}

// Like map, but the results overwrite the items in the same array. If a callback fails, the items
// already replaced stay replaced: doubling [1, 2, 3] with an error at the third leaves [2, 4, 3].
SQInteger arr_apply(HSQUIRRELVM v) {
    SQObjectPtr aobj = Arg(v, 1), fn = Arg(v, 2);
    SQInteger nparams = 0;
    if (!CallbackArity(fn, nparams)) return sq_throwerror(v, "attempt to call 'array'");
    const SQInteger n = _array(aobj)->Size();
    for (SQInteger i = 0; i < n && i < _array(aobj)->Size(); i++) {
        SQObjectPtr r, item = sq_realval(_array(aobj)->_values[(size_t)i]);
        if (!CallEach(v, fn, nparams, aobj, item, i, r)) return -1;
        // The callback may have shortened the array, so the index is checked again before the
        // write; a result with no place left is dropped.
        if (i < _array(aobj)->Size()) _array(aobj)->_values[(size_t)i] = r;
    }
    return Ret(v, aobj);
}

SQInteger arr_reduce(HSQUIRRELVM v) {
    SQObjectPtr aobj = Arg(v, 1), fn = Arg(v, 2);
    SQArray* a = _array(aobj);
    SQInteger i = 0;
    SQObjectPtr acc;
    // With a starting value the loop begins at item 0, and an empty array returns that value.
    // Without one the first item takes its place and the loop begins at 1: summing [1, 2, 3] goes
    // 1, 3, 6. A single item is then returned with no call, and an empty array gives null.
    if (sq_gettop(v) >= 3) {
        acc = Arg(v, 3);
    } else {
        if (a->Size() == 0) return 0;
        acc = sq_realval(a->_values[0]);
        i = 1;
    }
    const SQInteger n = a->Size();
    for (; i < n && i < _array(aobj)->Size(); i++) {
        SQObjectPtr r, item = sq_realval(_array(aobj)->_values[(size_t)i]);
        if (!CallFn(v, fn, {aobj, acc, item}, r)) return -1;
        acc = r;
    }
    return Ret(v, acc);
}

SQInteger arr_filter(HSQUIRRELVM v) {
    SQObjectPtr aobj = Arg(v, 1), fn = Arg(v, 2);
    SQArray* out = new SQArray(v->_ss);
    SQObjectPtr res(OT_ARRAY, out);
    const SQInteger n = _array(aobj)->Size();
    for (SQInteger i = 0; i < n && i < _array(aobj)->Size(); i++) {
        SQObjectPtr r, item = sq_realval(_array(aobj)->_values[(size_t)i]);
        // The callback gets (index, value), the reverse of the order map uses, and both are passed
        // whatever the closure declares.
        if (!CallFn(v, fn, {aobj, SQObjectPtr(i), item}, r)) return -1;
        if (!sq_isfalse(r)) out->_values.push_back(item);
    }
    return Ret(v, res);
}

// ----------------------------------------------------------------------------- closures

// call and pcall differ only in whether an error reaches the error handler.
SQInteger CallWithOwnArgs(HSQUIRRELVM v, bool raiseerror) {
    // stack: closure, env, args...
    SQInteger n = sq_gettop(v) - 1;
    // The arguments are already on the stack in the layout a call needs, so they are used in place
    // from the slot after the closure. For f.call(env, 5) the top is 3, n is 2, and the base
    // points at env, which becomes 'this'.
    SQObjectPtr fn = Arg(v, 1);
    SQObjectPtr res;
    if (!v->Call(fn, n, v->_stackbase + 1, res, raiseerror)) return -1;
    return Ret(v, res);
}

SQInteger closure_call(HSQUIRRELVM v) { return CallWithOwnArgs(v, true); }

SQInteger closure_pcall(HSQUIRRELVM v) { return CallWithOwnArgs(v, false); }

// Calls the closure with the array's elements as its arguments; the first one is the environment,
// so [env, 1, 2] calls f(1, 2) with env as 'this'. An empty array has no environment to offer and
// throws.
SQInteger closure_acall(HSQUIRRELVM v) {
    SQObjectPtr fn = Arg(v, 1);
    SQObjectPtr arr = Arg(v, 2);
    // The elements are copied, so the array can be changed by the called function without
    // affecting the arguments or the count popped afterwards.
    auto args = _array(arr)->_values;
    if (args.empty()) return sq_throwerror(v, "the array must contain at least the environment");
    if (!v->Reserve((SQInteger)args.size() + 1)) return sq_throwerror(v, "stack overflow");
    SQInteger base = v->_top;
    for (auto& a : args) v->Push(a);
    SQObjectPtr res;
    bool ok = v->Call(fn, (SQInteger)args.size(), base, res, true);
    v->Pop((SQInteger)args.size());
    if (!ok) return -1;
    return Ret(v, res);
}

// sq_bindenv takes the closure from slot 1 and the environment from the top of the stack, and
// leaves the bound closure there. Returning 1 hands that top value to the script; the original
// closure keeps its own environment.
SQInteger closure_bindenv(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_bindenv(v, 1))) return -1;
    return 1;
}

// The native entry tells the two layouts apart: script closures have src, parameters, varargs and
// defparams, natives have paramscheck and typecheck. Code reading the table should test native
// first.
SQInteger closure_getinfos(HSQUIRRELVM v) {
    SQObjectPtr& o = Arg(v, 1);
    SQSharedState* ss = v->_ss;
    SQTable* t = new SQTable(ss);
    SQObjectPtr res(OT_TABLE, t);
    if (sqtype(o) == OT_CLOSURE) {
        SQClosure* c = _closure(o);
        SQFunctionProto* p = c->proto();
        t->NewSlot(ss->StringObj("native"), SQObjectPtr(false));
        t->NewSlot(ss->StringObj("name"), p->_name);
        t->NewSlot(ss->StringObj("src"), p->_sourcename);
        SQArray* params = new SQArray(ss);
        SQObjectPtr pobj(OT_ARRAY, params);
        for (auto& pn : p->_parameters) params->_values.push_back(pn);
        // A variadic function gets two more names at the end of the list, so the length of
        // parameters is then two more than the number of declared ones. varargs is stored as the
        // integer 1 or 0, while native is a bool.
        if (p->_varparams) {
            params->_values.push_back(ss->StringObj("vargv"));
            params->_values.push_back(ss->StringObj("..."));
        }
        t->NewSlot(ss->StringObj("parameters"), pobj);
        t->NewSlot(ss->StringObj("varargs"), SQObjectPtr((SQInteger)(p->_varparams ? 1 : 0)));
        SQArray* defs = new SQArray(ss);
        SQObjectPtr dobj(OT_ARRAY, defs);
        for (auto& d : c->_defaultparams) defs->_values.push_back(d);
        t->NewSlot(ss->StringObj("defparams"), dobj);
    } else {
        SQNativeClosure* nc = _nativeclosure(o);
        t->NewSlot(ss->StringObj("native"), SQObjectPtr(true));
        t->NewSlot(ss->StringObj("name"), nc->_name);
        t->NewSlot(ss->StringObj("paramscheck"), SQObjectPtr(nc->_nparamscheck));
        SQArray* tc = new SQArray(ss);
        SQObjectPtr tobj(OT_ARRAY, tc);
        for (SQInteger m : nc->TypeCheck()) tc->_values.push_back(SQObjectPtr(m));
        t->NewSlot(ss->StringObj("typecheck"), tobj);
    }
    return Ret(v, res);
}

// A native closure has no root of its own, so the VM's current root table is returned for it;
// setroot refuses natives for the same reason.
SQInteger closure_getroot(HSQUIRRELVM v) {
    SQObjectPtr& o = Arg(v, 1);
    if (sqtype(o) == OT_CLOSURE) return Ret(v, sq_closureroot(v, _closure(o)));
    return Ret(v, v->_roottable);
}

SQInteger closure_setroot(HSQUIRRELVM v) {
    SQObjectPtr& o = Arg(v, 1);
    if (sqtype(o) != OT_CLOSURE) return sq_throwerror(v, "native closures have no root");
    if (sqtype(Arg(v, 2)) != OT_TABLE) return sq_throwerror(v, "invalid type");
    // The root is stored as a weak reference, so the closure does not keep the table alive;
    // something else must hold it for as long as the closure needs it. This also avoids a
    // reference cycle when the closure is stored in that same table.
    _closure(o)->_root = sq_getweakref(v->_ss, Arg(v, 2));
    return Ret(v, o);
}

// ----------------------------------------------------------------------------- registration

const Reg kGlobals[] = {
    {"print", base_print, 2, nullptr},
    {"error", base_error, 2, nullptr},
    {"assert", base_assert, -2, nullptr},
    {"array", base_array, -2, ".n"},
    {"getroottable", base_getroottable, 1, nullptr},
    {"setroottable", base_setroottable, 2, nullptr},
    {"getconsttable", base_getconsttable, 1, nullptr},
    {"setconsttable", base_setconsttable, 2, nullptr},
    {"compilestring", base_compilestring, -2, ".ss"},
    {"type", base_type, 2, nullptr},
    {"callee", base_callee, 1, nullptr},
    {"collectgarbage", base_collectgarbage, 1, nullptr},
    {"resurrectunreachable", base_resurrectunreachable, 1, nullptr},
    {"seterrorhandler", base_seterrorhandler, 2, nullptr},
    {"setdebughook", base_setdebughook, 2, nullptr},
    {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
    {"getstackinfos", base_getstackinfos, 2, ".n"},
    {nullptr, nullptr, 0, nullptr},
};

// The "n|b" masks let bools use these methods too, which is why tointeger and tofloat have a
// branch for them.
const Reg kNumberDelegate[] = {
    {"tointeger", num_tointeger, 1, "n|b"},    {"tofloat", num_tofloat, 1, "n|b"},
    {"tostring", sqlib::ObjToString, 1, nullptr},    {"tochar", num_tochar, 1, "n|b"},
    {"weakref", obj_weakref_self, 1, nullptr}, {nullptr, nullptr, 0, nullptr},
};

// In slice the end may also be null, matching SliceRange, which reads a null end as the length.
// tolower and toupper use the same range reader, but their masks take numbers only.
const Reg kStringDelegate[] = {
    {"len", obj_len, 1, "s"},
    {"tointeger", str_tointeger, -1, "sn"},
    {"tofloat", str_tofloat, 1, "s"},
    {"tostring", sqlib::ObjToString, 1, nullptr},
    {"slice", str_slice, -1, "s n n|o"},
    {"find", str_find, -2, "s s n"},
    {"tolower", str_tolower, -1, "snn"},
    {"toupper", str_toupper, -1, "snn"},
    {"weakref", obj_weakref_self, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A method added here must fit its mask: the natives above cast slot 1 to a table without looking
// at its type, so the "t" in first place is what guards the cast.
const Reg kTableDelegate[] = {
    {"len", obj_len, 1, "t"},
    {"rawget", tbl_rawget, 2, "t"},
    {"rawset", tbl_rawset, 3, "t"},
    {"rawdelete", tbl_rawdelete, 2, "t"},
    {"rawin", tbl_rawin, 2, "t"},
    {"tostring", sqlib::ObjToString, 1, nullptr},
    {"clear", obj_clear, 1, "t"},
    {"setdelegate", tbl_setdelegate, 2, ".t|o"},
    {"getdelegate", tbl_getdelegate, 1, "t"},
    {"keys", tbl_keys, 1, "t"},
    {"values", tbl_values, 1, "t"},
    {"filter", tbl_filter, 2, "tc"},
    {"map", tbl_map, 2, "tc"},
    {nullptr, nullptr, 0, nullptr},
};

// The callbacks' "c" and the arrays' "a" in the masks are likewise the type checks for these
// natives. sort has a minimum of 1, so its comparator is optional, and reduce takes an optional
// starting value.
const Reg kArrayDelegate[] = {
    {"len", obj_len, 1, "a"},
    {"append", arr_append, 2, "a"},
    {"push", arr_append, 2, "a"},
    {"extend", arr_extend, 2, "aa"},
    {"pop", arr_pop, 1, "a"},
    {"top", arr_top, 1, "a"},
    {"insert", arr_insert, 3, "an"},
    {"remove", arr_remove, 2, "an"},
    {"resize", arr_resize, -2, "an"},
    {"sort", arr_sort, -1, "ac"},
    {"reverse", arr_reverse, 1, "a"},
    {"slice", arr_slice, -1, "ann|o"},
    {"tostring", sqlib::ObjToString, 1, nullptr},
    {"clear", obj_clear, 1, "a"},
    {"map", arr_map, 2, "ac"},
    {"apply", arr_apply, 2, "ac"},
    {"reduce", arr_reduce, -2, "ac"},
    {"filter", arr_filter, 2, "ac"},
    {"find", arr_find, 2, "a."},
    {nullptr, nullptr, 0, nullptr},
};

// "c" admits script and native closures alike, so the natives that need one kind test the type
// themselves, as getinfos and setroot do.
const Reg kClosureDelegate[] = {
    {"call", closure_call, -1, "c"},
    {"pcall", closure_pcall, -1, "c"},
    {"acall", closure_acall, 2, "ca"},
    {"pacall", closure_acall, 2, "ca"},
    {"bindenv", closure_bindenv, 2, "c x|y|t"},
    {"getinfos", closure_getinfos, 1, "c"},
    {"tostring", sqlib::ObjToString, 1, nullptr},
    {"getroot", closure_getroot, 1, "c"},
    {"setroot", closure_setroot, 2, "ct"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

void sq_init_default_delegates(SQSharedState* ss) {
    // Natives are plain objects; a temporary VM provides the stack used while building them.
    SQVM* tmp = new SQVM(ss);
    // hold owns the temporary VM and releases it when the function returns. The delegates outlive
    // it because the shared state holds its own references to them.
    SQObjectPtr hold(OT_THREAD, tmp);
    ss->_number_default_delegate = MakeDelegate(tmp, kNumberDelegate);
    ss->_string_default_delegate = MakeDelegate(tmp, kStringDelegate);
    ss->_table_default_delegate = MakeDelegate(tmp, kTableDelegate);
    ss->_array_default_delegate = MakeDelegate(tmp, kArrayDelegate);
    ss->_closure_default_delegate = MakeDelegate(tmp, kClosureDelegate);
    // These two also need a VM to work with, so they run while the temporary one is still held.
    sq_init_class_delegates(tmp);
    sq_init_coroutine_delegates(tmp);
}

// Fills the root table that v has at the time of the call, which must be a table, as it is cast
// unchecked. A table put in place later by setroottable does not receive these functions by
// itself.
SQRESULT sq_registerbaselib(HSQUIRRELVM v) {
    SQTable* root = _table(v->_roottable);
    RegisterInto(v, root, kGlobals);
    sq_register_coroutine_lib(v);
    SQSharedState* ss = v->_ss;
    root->NewSlot(ss->StringObj("_version_"), ss->StringObj("Squirrel 3.1 (ovframework)"));
    root->NewSlot(ss->StringObj("_versionnumber_"), SQObjectPtr((SQInteger)310));
    root->NewSlot(ss->StringObj("_charsize_"), SQObjectPtr((SQInteger)1));
    root->NewSlot(ss->StringObj("_intsize_"), SQObjectPtr((SQInteger)4));
    root->NewSlot(ss->StringObj("_floatsize_"), SQObjectPtr((SQInteger)4));
    return SQ_OK;
}
