// Object model: values, reference counting and the heap object kinds.
//
// A value is a type word plus a 64-bit payload (the public SQObject layout). Numbers, bools,
// null and user pointers live in the payload; everything else is a reference-counted heap
// object. Counting frees objects the moment their last reference goes; objects that can
// form cycles (every heap kind except strings) are also linked into the collector's list.
#pragma once

#include "opcodes.h"
#include "squirrel/squirrel.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

struct SQSharedState;
struct SQCollectable;

// Every heap object starts with this base, polymorphic so that it sits at offset zero in all
// derived kinds: values store one pointer and read it back as the concrete kind.
struct SQRefCounted {
    // Clears the object's weak reference, if it has one, so that it reads as null.
    virtual ~SQRefCounted();
    uint32_t _uiRef = 0;
    // What a collectable charged its state's memory budget as it was made (see SQCollectable).
    uint32_t _memcharge = 0;
    SQWeakRef* _wref = nullptr; // the single weak reference to this object, if any
};

// Frees an object whose last reference went. Under clang the call keeps the caller's
// registers: the interpreter lets go of a value in nearly every handler, and a call that
// clobbers registers there makes clang keep the instruction pointer in memory throughout.
#if defined(__clang__) && defined(__x86_64__)
#define SQ_PRESERVE_MOST __attribute__((preserve_most))
#else
#define SQ_PRESERVE_MOST
#endif
SQ_PRESERVE_MOST void sq_release_object(SQObjectType t, SQRefCounted* p);

// Every register move of the interpreter goes through these; a call per move costs more
// than the code they add.
#if defined(__GNUC__) || defined(__clang__)
#define SQ_INLINE [[gnu::always_inline]] inline
#else
#define SQ_INLINE inline
#endif

// What the scripts of one shared state hold, against a budget: every heap object with what its
// size fixes at creation, strings, the slots of tables, arrays and stacks, and what natives
// charge (a blob's bytes). Growth inside an instruction cannot be refused: it is taken all the
// same, and once the budget is overdrawn the script raises the budget's error at its next check
// point, and again at each one after, until enough is let go. What asks for a size of its own
// (an array or a blob of n, a long string) is refused before it takes anything.
struct SQMemoryBudget {
    size_t used = 0;
    size_t limit = SIZE_MAX; // none
    std::atomic<bool>* attention = nullptr; // set when overdrawn, so that the script looks
    char message[64] = "script memory budget exceeded";

    SQ_INLINE void Charge(size_t n) {
        used += n;
        if (used > limit) attention->store(true);
    }
    SQ_INLINE void Refund(size_t n) { used -= n; }
    bool Fits(size_t n) const { return used <= limit && n <= limit - used; }
    bool Overdrawn() const { return used > limit; }
};

// The allocator of the slots scripts grow without a bound of their own (arrays, stacks): it
// charges what it takes to a budget. Moves and swaps carry it with the slots.
template <class T> struct SQChargedAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    SQMemoryBudget* budget = nullptr;

    SQChargedAllocator() = default;
    explicit SQChargedAllocator(SQMemoryBudget* b) : budget(b) {}
    template <class U> SQChargedAllocator(const SQChargedAllocator<U>& o) : budget(o.budget) {}
    T* allocate(size_t n) {
        T* p = std::allocator<T>().allocate(n);
        if (budget) budget->Charge(n * sizeof(T));
        return p;
    }
    void deallocate(T* p, size_t n) {
        if (budget) budget->Refund(n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U> bool operator==(const SQChargedAllocator<U>& o) const {
        return budget == o.budget;
    }
};
template <class T> using SQChargedVector = std::vector<T, SQChargedAllocator<T>>;

// Payload words of numbers, built whole: a 4-byte store into a payload that is then read back
// as 8 bytes stalls store forwarding, and values are copied as 8 bytes everywhere.
static_assert(std::endian::native == std::endian::little, "numbers sit in the payload's low word");
SQ_INLINE uint64_t sq_intbits(SQInteger i) { return (uint64_t)(uint32_t)i; }
SQ_INLINE uint64_t sq_floatbits(SQFloat f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

// Owning handle of a value. Copying adds a reference; destruction releases it.
struct SQObjectPtr : public SQObject {
    SQObjectPtr() {
        _type = OT_NULL;
        _unVal.raw = 0;
    }
    SQ_INLINE SQObjectPtr(const SQObjectPtr& o) {
        _type = o._type;
        _unVal = o._unVal;
        addref();
    }
    SQ_INLINE SQObjectPtr(const SQObject& o) {
        _type = o._type;
        _unVal = o._unVal;
        addref();
    }
    SQ_INLINE SQObjectPtr(SQObjectPtr&& o) noexcept {
        _type = o._type;
        _unVal = o._unVal;
        o._type = OT_NULL;
        o._unVal.raw = 0;
    }
    explicit SQObjectPtr(SQInteger i) {
        _type = OT_INTEGER;
        _unVal.raw = sq_intbits(i);
    }
    explicit SQObjectPtr(SQFloat f) {
        _type = OT_FLOAT;
        _unVal.raw = sq_floatbits(f);
    }
    explicit SQObjectPtr(bool b) {
        _type = OT_BOOL;
        _unVal.raw = b ? 1 : 0;
    }
    SQObjectPtr(SQObjectType t, SQRefCounted* p) {
        _type = t;
        _unVal.raw = 0;
        _unVal.pRefCounted = p;
        addref();
    }
    SQ_INLINE ~SQObjectPtr() { release(); }

    SQ_INLINE SQObjectPtr& operator=(const SQObjectPtr& o) {
        if (ISREFCOUNTED(o._type)) o._unVal.pRefCounted->_uiRef++;
        setBits(o._type, o._unVal.raw);
        return *this;
    }
    SQ_INLINE SQObjectPtr& operator=(const SQObject& o) {
        return *this = static_cast<const SQObjectPtr&>(o);
    }
    SQ_INLINE SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
        if (this != &o) MoveFromOther(o);
        return *this;
    }
    // The move assignment for two different values, without its test for one. The source is
    // emptied before the old value goes, as that value may own it; reading the old value
    // first, not through setBits, also keeps the interpreter's hot paths shorter.
    SQ_INLINE void MoveFromOther(SQObjectPtr& o) {
        SQObjectType ot = _type;
        SQObjectValue ov = _unVal;
        _type = o._type;
        _unVal = o._unVal;
        o._type = OT_NULL;
        o._unVal.raw = 0;
        if (ISREFCOUNTED(ot) && --ov.pRefCounted->_uiRef == 0)
            sq_release_object(ot, ov.pRefCounted);
    }
    SQ_INLINE void setInt(SQInteger i) { setBits(OT_INTEGER, sq_intbits(i)); }
    SQ_INLINE void setFloat(SQFloat f) { setBits(OT_FLOAT, sq_floatbits(f)); }
    SQ_INLINE void setBool(bool b) { setBits(OT_BOOL, b ? 1 : 0); }
    void setUserPointer(SQUserPointer p) {
        release();
        _type = OT_USERPOINTER;
        _unVal.raw = 0;
        _unVal.pUserPointer = p;
    }
    SQ_INLINE void Null() { setBits(OT_NULL, 0); }
    bool isNull() const { return _type == OT_NULL; }

private:
    // The new value is stored before the old one is let go: nothing then lives across the
    // rare release call, which keeps the interpreter's registers free.
    SQ_INLINE void setBits(SQObjectType t, uint64_t bits) {
        SQObjectType ot = _type;
        SQObjectValue ov = _unVal;
        _type = t;
        _unVal.raw = bits;
        if (ISREFCOUNTED(ot) && --ov.pRefCounted->_uiRef == 0)
            sq_release_object(ot, ov.pRefCounted);
    }
    SQ_INLINE void addref() {
        if (ISREFCOUNTED(_type)) _unVal.pRefCounted->_uiRef++;
    }
    SQ_INLINE void release() {
        if (ISREFCOUNTED(_type) && --_unVal.pRefCounted->_uiRef == 0)
            sq_release_object(_type, _unVal.pRefCounted);
    }
};

#define sqtype(o) ((o)._type)
#define _integer(o) ((o)._unVal.nInteger)
#define _float(o) ((o)._unVal.fFloat)
#define _string(o) ((o)._unVal.pString)
#define _table(o) ((o)._unVal.pTable)
#define _array(o) ((o)._unVal.pArray)
#define _closure(o) ((o)._unVal.pClosure)
#define _nativeclosure(o) ((o)._unVal.pNativeClosure)
#define _funcproto(o) ((o)._unVal.pFunctionProto)
#define _outer(o) ((o)._unVal.pOuter)
#define _userdata(o) ((o)._unVal.pUserData)
#define _userpointer(o) ((o)._unVal.pUserPointer)
#define _refcounted(o) ((o)._unVal.pRefCounted)
#define _thread(o) ((o)._unVal.pThread)
#define _generator(o) ((o)._unVal.pGenerator)
#define _weakref(o) ((o)._unVal.pWeakRef)

inline SQFloat tofloat(const SQObject& o) {
    return sqtype(o) == OT_INTEGER ? (SQFloat)_integer(o) : _float(o);
}
// Truncates toward zero. Out-of-range values and NaN give INT_MIN, as the hardware does,
// instead of undefined behaviour.
inline SQInteger sq_float_to_int(SQFloat f) {
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return (SQInteger)0x80000000u;
    return (SQInteger)f;
}
inline SQInteger tointeger(const SQObject& o) {
    return sqtype(o) == OT_FLOAT ? sq_float_to_int(_float(o)) : _integer(o);
}
inline bool sq_isfalse(const SQObject& o) {
    if (!(sqtype(o) & SQOBJECT_CANBEFALSE)) return false;
    switch (sqtype(o)) {
    case OT_FLOAT: return _float(o) == 0.0f;
    case OT_NULL: return true;
    default: return _integer(o) == 0;
    }
}

// ---------------------------------------------------------------------------------------
// Strings: immutable, interned per shared state, so equal strings are the same object.

struct SQStringTable;

struct SQString : public SQRefCounted {
    SQStringTable* _table;
    SQString* _next;
    SQHash _hash;
    SQInteger _len;
    char _val[1];
};

struct SQStringTable {
    SQStringTable();
    ~SQStringTable();
    SQString* Add(const char* s, SQInteger len);
    void Remove(SQString* s);
    void FreeAll();
    SQUnsignedInteger Count() const { return _slotused; }
    // Where strings are charged; none until the shared state gives its own.
    SQMemoryBudget* _budget = nullptr;

private:
    void Resize(SQUnsignedInteger size);
    SQString** _strings;
    SQUnsignedInteger _numofslots;
    SQUnsignedInteger _slotused;
};

SQHash sq_hashstring(const char* s, size_t len);

// ---------------------------------------------------------------------------------------
// Collectable heap objects.

struct SQGCVisitor {
    virtual void Visit(SQObject& o) = 0;
    virtual ~SQGCVisitor() = default;
};

struct SQCollectable : public SQRefCounted {
    // bytes: the object's size with what its size fixes at creation, charged to the state's
    // memory budget until it goes.
    SQCollectable(SQSharedState* ss, size_t bytes);
    virtual ~SQCollectable();
    SQMemoryBudget* Budget() const;
    // Charges what the object came to hold after it was made, until it goes.
    void ChargeMore(size_t bytes);
    // Reports every value held, so the collector can count internal references.
    virtual void Traverse(SQGCVisitor& v) = 0;
    // Drops every held value; used to break cycles. The destructor must then hold nothing.
    virtual void Clear() = 0;
    virtual SQObjectType ObjectType() const = 0;
    SQSharedState* _sharedstate;
    SQCollectable* _gcnext = nullptr;
    SQCollectable* _gcprev = nullptr;
    uint32_t _gcrefs = 0;
    uint8_t _gcmark = 0;
};

// ---------------------------------------------------------------------------------------

struct SQArray : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_ARRAY; }
    explicit SQArray(SQSharedState* ss, SQInteger n = 0)
        : SQCollectable(ss, sizeof(SQArray)), _values(SQChargedAllocator<SQObjectPtr>(Budget())) {
        _values.resize((size_t)n);
    }
    void Traverse(SQGCVisitor& v) override {
        for (auto& o : _values) v.Visit(o);
    }
    void Clear() override { SQChargedVector<SQObjectPtr>(_values.get_allocator()).swap(_values); }
    SQInteger Size() const { return (SQInteger)_values.size(); }
    SQChargedVector<SQObjectPtr> _values;
};

// ---------------------------------------------------------------------------------------
// Compiled functions.

struct SQLocalVarInfo {
    SQObjectPtr _name;
    SQInteger _start_op;
    SQInteger _end_op;
    SQInteger _pos;
};

struct SQLineInfo {
    SQInteger _line;
    SQInteger _op;
};

enum SQOuterType { otLOCAL = 0, otOUTER = 1 };

struct SQOuterVar {
    SQOuterType _type;
    SQInteger _src; // register in the parent, or the parent's outer index
    SQObjectPtr _name;
};

struct SQFunctionProto : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_FUNCPROTO; }
    explicit SQFunctionProto(SQSharedState* ss) : SQCollectable(ss, sizeof(SQFunctionProto)) {}
    ~SQFunctionProto() override;
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;
    SQInteger GetLine(SQInteger pc) const;
    // Charges the code, literals and debug infos the compiler filled in.
    void ChargeContents();

    SQObjectPtr _name;
    SQObjectPtr _sourcename;
    std::vector<SQInstruction> _instructions;
    std::vector<SQObjectPtr> _literals;
    std::vector<SQObjectPtr> _functions; // nested prototypes
    std::vector<SQObjectPtr> _parameters;
    std::vector<SQOuterVar> _outervalues;
    std::vector<SQLocalVarInfo> _localvarinfos;
    std::vector<SQLineInfo> _lineinfos;
    std::vector<SQInteger> _defaultparams; // registers holding default values
    // The compiled text and this prototype's place in its tree (indices into _functions
    // from the top-level one); the stored form of a closure is built from them.
    SQObjectPtr _source;
    std::vector<uint32_t> _sourcepath;
    SQInteger _nparams = 0; // including 'this'
    SQInteger _stacksize = 0;
    // Arguments (with 'this') a call passes when it needs no default values, no vargv and no
    // generator: the interpreter's quick call checks only this. -1 for varargs and generators.
    SQInteger _plainnargs = -1;
    bool _varparams = false;
    bool _bgenerator = false;
};

// A captured local. Open while the local's frame is alive (it then points into that
// thread's stack by index, since stacks move when they grow), closed afterwards.
struct SQOuter : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_OUTER; }
    explicit SQOuter(SQSharedState* ss) : SQCollectable(ss, sizeof(SQOuter)) {}
    void Traverse(SQGCVisitor& v) override { v.Visit(_value); }
    void Clear() override { _value.Null(); }
    SQVM* _owner = nullptr; // null when closed
    SQInteger _idx = -1;    // stack index while open
    SQOuter* _nextopen = nullptr;
    SQObjectPtr _value;
};

struct SQClosure : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_CLOSURE; }
    SQClosure(SQSharedState* ss, SQFunctionProto* proto);
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;
    SQObjectPtr _function; // the prototype
    SQObjectPtr _env;  // weak reference to the bound 'this', null when unbound
    SQObjectPtr _root; // root table made with, or a weak reference to the one setroot gave
    SQObjectPtr _base;     // class a method was declared in; 'base' names its base
    std::vector<SQObjectPtr> _outervalues;
    std::vector<SQObjectPtr> _defaultparams;
    SQFunctionProto* proto() const { return _funcproto(_function); }
};

struct SQNativeClosure : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_NATIVECLOSURE; }
    SQNativeClosure(SQSharedState* ss, SQFUNCTION f)
        : SQCollectable(ss, sizeof(SQNativeClosure)), _function(f) {
        Configure();
    }
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;
    SQFUNCTION _function;
    SQObjectPtr _name;
    SQObjectPtr _env;
    std::vector<SQObjectPtr> _outervalues;
    // One type mask per parameter ('this' first); -1 lets any type pass.
    const std::vector<SQInteger>& TypeCheck() const { return _typecheck; }
    void SetTypeCheck(std::vector<SQInteger> masks) {
        _typecheck = std::move(masks);
        // A call tests only the parameters from the first mask that rules a type out to the
        // last one: most natives take 'this' and trailing parameters of any type.
        _typecheckfrom = _typecheckto = 0;
        for (size_t k = 0; k < _typecheck.size(); k++) {
            if (_typecheck[k] == -1) continue;
            if (_typecheckto == 0) _typecheckfrom = (SQInteger)k;
            _typecheckto = (SQInteger)k + 1;
        }
        _firstmask = _RAW_TYPE(_typecheckto ? _typecheck[(size_t)_typecheckfrom] : -1);
        _firstcheckat = _typecheckfrom * (SQInteger)sizeof(SQObject);
        _typecheckmore = _typecheckto > _typecheckfrom + 1;
    }
    SQInteger _typecheckfrom = 0, _typecheckto = 0;
    // The raw type bits of parameter _typecheckfrom's mask, all of them when no mask rules a
    // type out, and how many bytes that parameter lies past 'this'; _typecheckmore: masks
    // after it rule types out too. Most natives restrict one parameter, which the
    // interpreter's quick path then tests without a loop.
    SQInteger _firstmask = _RAW_TYPE(-1);
    SQInteger _firstcheckat = 0;
    bool _typecheckmore = false;
    SQInteger _nparamscheck = 0;
    // The counts of arguments (from _quickmin to _quickmin + _quickspan) with which a call
    // passes the count check and covers every restricted type mask, for a native with no
    // bound environment and no free variables: such a call may take the interpreter's quick
    // path, which then tests only the masks. Configure() keeps them after any change of the
    // checks, the environment or the free variables.
    SQInteger _quickmin = 0;
    SQUnsignedInteger _quickspan = 0;
    void Configure();
    // Set for natives that only map one number to a float and compute exactly this (the math
    // library): such a call can neither fail nor run script code, so the interpreter calls
    // the map directly, without a frame record.
    SQFloat (*_floatmap)(SQFloat) = nullptr;

private:
    std::vector<SQInteger> _typecheck; // set through SetTypeCheck(), which keeps the range
};

struct SQUserData : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_USERDATA; }
    SQUserData(SQSharedState* ss, SQInteger size);
    ~SQUserData() override;
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;
    void RunHook();
    SQTable* _delegate = nullptr;
    SQUserPointer _typetag = nullptr;
    SQRELEASEHOOK _hook = nullptr;
    SQInteger _size;
    std::vector<unsigned char> _data;
};

// A weak reference holds its target without counting; the target clears _obj when it dies.
// Each object has at most one, shared by every weakref() taken of it.
struct SQWeakRef : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_WEAKREF; }
    explicit SQWeakRef(SQSharedState* ss) : SQCollectable(ss, sizeof(SQWeakRef)) {
        _obj._type = OT_NULL;
        _obj._unVal.raw = 0;
    }
    ~SQWeakRef() override;
    void Traverse(SQGCVisitor&) override {}
    void Clear() override {}
    SQObject _obj;
};

// Values read out of containers see through weak references.
inline const SQObject& sq_realval(const SQObject& o) {
    return sqtype(o) == OT_WEAKREF ? _weakref(o)->_obj : o;
}

// weakref() of a value: value types give themselves, objects their (shared) weak reference.
SQObjectPtr sq_getweakref(SQSharedState* ss, const SQObject& o);

const char* sq_typename(SQObjectType t);
// Text used by tostring() and string concatenation for a value (no metamethods).
SQObjectPtr sq_tostring_default(SQSharedState* ss, const SQObject& o);
// "%g" of a single-precision float, the way the language prints floats.
int sq_formatfloat(char* buf, size_t size, SQFloat f);
