// The virtual machine: a thread of execution with its own value stack and call frames.
#pragma once

#include "class.h"
#include "generator.h"
#include "object.h"
#include "opcodes.h"
#include "state.h"
#include "table.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

enum : uint8_t {
    SQF_ROOT = 1, // returning from the frame leaves Execute()
    SQF_CTOR = 2, // a constructor run by the loop that called its class: the result is 'this'
    // Set once the frame pushed a trap or captured a local, which its return may have to
    // drop or close.
    SQF_TRAPS = 4,
    SQF_OUTERS = 8,
    // Entered or running while a debug hook was set: its return reports to the hook.
    SQF_HOOK = 16,
};

struct SQCallInfo {
    const SQInstruction* _ip = nullptr;     // next instruction of a script frame
    const SQObjectPtr* _literals = nullptr; // the running function's literals (script frames)
    // The closure or native closure running here. A script frame entered by a plain call from
    // a script frame takes no reference: the caller's register it was called from holds the
    // closure until the frame returns (a call's function register is a temporary, never a
    // captured local); a native's caller holds it likewise, in a register or a local. Such a
    // record is typed null so that nothing counts or releases it; Callee() gives the value.
    SQObjectPtr _closure;
    SQInteger _base = 0;                    // stack index of register 0 ('this')
    // A native's record keeps here the _top its caller had.
    SQInteger _top = 0;                     // stack index past the frame's registers
    SQInteger _target = -1;                 // caller's register receiving the result (script)
    SQInteger _savedbase = 0;               // a native's record: the caller's _stackbase
    SQGenerator* _generator = nullptr;      // set while a generator's frame runs here (script)
    // SQF_ bits. A frame with none set returns by handing its result to a script caller.
    uint8_t _flags = 0;
    bool _native = false;
    SQObject Callee() const {
        SQObject o = _closure;
        o._type = _native ? OT_NATIVECLOSURE : OT_CLOSURE;
        return o;
    }
};

// Limits that keep runaway scripts from exhausting memory or the C stack.
constexpr SQInteger SQ_MAX_STACK = 1 << 20;
constexpr SQInteger SQ_MAX_CALLS = 200000;
constexpr SQInteger SQ_MAX_NATIVE_CALLS = 200;
// The error handler runs on top of whatever reached a limit; while it runs each limit has
// this much more room, so that a runaway recursion is reported like any other error.
constexpr SQInteger SQ_HANDLER_STACK = 4096;
constexpr SQInteger SQ_HANDLER_CALLS = 256;
constexpr SQInteger SQ_HANDLER_NATIVE_CALLS = 8;
constexpr SQInteger SQ_MAX_ARRAY = 1 << 24;  // elements
constexpr SQInteger SQ_MAX_STRING = 1 << 26; // bytes

// The frame records of a thread: one array that only grows and is reused from its top, so
// entering and leaving a frame allocates nothing. Spelled like the standard vector.
class SQCallStack {
public:
    // A record whose fields the caller sets, every one of them.
    SQ_INLINE SQCallInfo& enter() {
        if (_n == _cap) Grow();
        return _frames[_n++];
    }
    // Whether one more frame fits both the array and the limit on frames, which one test
    // tells; enter() then needs no growth.
    SQ_INLINE bool has_room() const { return _n < _room; }
    // enter() for a caller that found has_room().
    SQ_INLINE SQCallInfo& enter_in_room() { return _frames[_n++]; }
    SQ_INLINE SQCallInfo& emplace_back() {
        SQCallInfo& ci = enter();
        ci._ip = nullptr;
        ci._literals = nullptr;
        ci._base = ci._top = 0;
        ci._target = -1;
        ci._generator = nullptr;
        ci._flags = 0;
        ci._native = false;
        return ci;
    }
    void push_back(SQCallInfo&& ci) { emplace_back() = std::move(ci); }
    // A record above the top holds no reference.
    SQ_INLINE void pop_back() { _frames[--_n]._closure.Null(); }
    // pop_back() of a record whose closure is borrowed (typed null): nothing to let go.
    SQ_INLINE void drop_borrowed() { --_n; }
    // drop_borrowed() of the record at index n, the top one.
    SQ_INLINE void drop_to(size_t n) { _n = n; }
    // pop_back() for a caller that holds the top record already.
    SQ_INLINE void pop_back(SQCallInfo& top) {
        top._closure.Null();
        --_n;
    }
    void clear() {
        while (_n > 0) pop_back();
    }
    SQCallInfo& back() { return _frames[_n - 1]; }
    const SQCallInfo& back() const { return _frames[_n - 1]; }
    SQCallInfo& operator[](size_t i) { return _frames[i]; }
    const SQCallInfo& operator[](size_t i) const { return _frames[i]; }
    size_t size() const { return _n; }
    bool empty() const { return _n == 0; }
    SQCallInfo* begin() { return _frames.get(); }
    SQCallInfo* end() { return _frames.get() + _n; }

private:
    void Grow() {
        size_t cap = _cap ? _cap * 2 : 64;
        std::unique_ptr<SQCallInfo[]> frames(new SQCallInfo[cap]);
        for (size_t i = 0; i < _n; i++) frames[i] = std::move(_frames[i]);
        _frames = std::move(frames);
        _cap = cap;
        _room = cap < (size_t)SQ_MAX_CALLS ? cap : (size_t)SQ_MAX_CALLS;
    }
    std::unique_ptr<SQCallInfo[]> _frames;
    size_t _n = 0, _cap = 0, _room = 0;
};

struct SQExceptionTrap {
    const SQInstruction* _ip; // catch handler
    SQInteger _ci;            // frame index owning the trap
    SQInteger _errreg;        // register (relative to the frame) receiving the error
};

struct SQVM : public SQCollectable {
    SQObjectType ObjectType() const override { return OT_THREAD; }
    SQVM(SQSharedState* ss);
    ~SQVM() override;
    void Traverse(SQGCVisitor& v) override;
    void Clear() override;

    // Public-stack helpers used by the API (index 1 is the current frame's first value).
    SQObjectPtr& GetAt(SQInteger idx) { return _stack[idx]; }
    SQObjectPtr& StackGet(SQInteger idx) {
        return idx > 0 ? _stack[_stackbase + idx - 1] : _stack[_top + idx];
    }
    SQInteger AbsIndex(SQInteger idx) const { return idx > 0 ? _stackbase + idx - 1 : _top + idx; }
    bool Reserve(SQInteger n); // room for n more values above _top
    // Room for need slots in all, within the stack's cap, and for `room` more past them
    // beyond it.
    bool GrowStack(SQInteger need, SQInteger room = 0);
    // Whether n has reached limit, past the error handler's room while it runs; the common
    // case costs the one comparison with the constant.
    SQ_INLINE bool AtLimit(SQInteger n, SQInteger limit, SQInteger room) const {
        return n >= limit && (!_inerrorhandler || n >= limit + room);
    }
    SQInteger StackCap() const { return _inerrorhandler ? _handlerstackcap : SQ_MAX_STACK; }
    SQ_INLINE void Push(const SQObject& o) {
        SQObjectPtr* slot = _stack.data() + _top;
        if (slot == std::to_address(_stack.end())) [[unlikely]]
            return PushGrowing(o);
        _top++;
        *slot = o;
    }
    // The stack limit bounds script recursion; values pushed by natives and the host always
    // find room. Out of line, and the push's last step: every sq_push* would otherwise save
    // registers or set up a frame for it.
    [[gnu::noinline, gnu::cold]] void PushGrowing(SQObject o);
    void Pop(SQInteger n = 1) {
        while (n-- > 0) _stack[--_top].Null();
    }
    SQObjectPtr& Top() { return _stack[_top - 1]; }

    // Calls the value at stack[_top - nargs - 1] with the nargs values above it ('this'
    // first). On success leaves the result in outres and pops the arguments (not the callee).
    SQ_INLINE bool Call(SQObjectPtr& callee, SQInteger nargs, SQInteger argsbase,
                        SQObjectPtr& outres, bool raiseerror) {
        // A native that calls back into scripts (a comparator, a callback of map or reduce)
        // may do so millions of times with code that has no loop or call of its own: each
        // entry looks at the requests, as a call from a script does. The error handler is let
        // run, since it reports them.
        if (_ss->_attention.load(std::memory_order_relaxed) && !_callsstack.empty() &&
            !_inerrorhandler && !Attend())
            return false;
        if (sqtype(callee) == OT_CLOSURE)
            return Execute(callee, nargs, argsbase, outres, raiseerror);
        return CallOther(callee, nargs, argsbase, outres, raiseerror);
    }
    bool CallOther(SQObjectPtr& callee, SQInteger nargs, SQInteger argsbase, SQObjectPtr& outres,
                   bool raiseerror);

    // Errors. Each returns false so callers can `return Raise...(...)`.
    bool Raise(const char* fmt, ...);
    bool RaiseObject(const SQObject& o);
    bool RaiseCompareError(const SQObject& a, const SQObject& b);
    bool RaiseIdxError(const SQObject& key);
    bool RaiseArithError(char op, const SQObject& a, const SQObject& b);
    // The error of a failed allocation, which takes no memory to raise.
    bool RaiseOutOfMemory() { return RaiseObject(_ss->_outofmemory); }

    // Object protocol.
    bool Get(const SQObject& self, const SQObject& key, SQObjectPtr& dest, bool raw = false);
    bool GetEnv(const SQObject& self, const SQObject& key, SQObjectPtr& dest);
    bool Set(const SQObject& self, const SQObject& key, const SQObject& val, bool raw = false);
    bool NewSlot(const SQObject& self, const SQObject& key, const SQObject& val);
    bool SetFallback(const SQObject& self, const SQObject& key, const SQObject& val);
    bool DeleteSlot(const SQObject& self, const SQObject& key, SQObjectPtr& res);
    bool Clone(const SQObject& self, SQObjectPtr& dest);
    bool ToString(const SQObject& o, SQObjectPtr& res);
    bool Arith(int op, SQObjectPtr& dest, const SQObject& a, const SQObject& b);
    bool ObjCmp(const SQObject& a, const SQObject& b, SQInteger& res);
    bool IsEqual(const SQObject& a, const SQObject& b) const;
    bool Concat(const SQObject& a, const SQObject& b, SQObjectPtr& dest);
    SQObjectPtr TypeOf(const SQObject& o);
    bool In(const SQObject& key, const SQObject& container, bool& res);

    // Classes and metamethods (vm_meta.cpp).
    bool NewClass(SQObjectPtr& dest, const SQObject* base, const SQObject* attrs);
    // raw: bypasses the class's _newmember, which itself adds members with rawset.
    bool NewMember(const SQObject& cls, const SQObject& key, const SQObject& val,
                   const SQObject* attrs, bool bstatic, bool raw = false);
    // Finds the metamethod of a table (in its delegate; _get and _set through the delegate's
    // own delegates too) or an instance.
    bool GetMetaMethod(const SQObject& o, SQMetaMethod mm, SQObjectPtr& fn);
    // Calls fn with 'this' = self and the given arguments. An error goes back to the caller
    // unreported: the caller's run reports it with the frames the language shows, its own.
    bool CallMeta(const SQObjectPtr& fn, const SQObject& self, SQInteger nargs,
                  const SQObject* args, SQObjectPtr& res);
    // Instance of c with its fields set; runs the constructor with the arguments at
    // _stack[argsbase + 1 ..] (nargs including 'this') when ctor is set.
    bool Construct(SQClass* c, SQInteger nargs, SQInteger argsbase, SQObjectPtr& res,
                   bool raiseerror);
    bool InstanceOf(const SQObject& o, const SQObject& cls, bool& res);
    // Nesting of metamethod and constructor calls, each a nested interpreter loop on the C
    // stack: bounded by the C stack they use, since frame sizes vary widely between builds.
    SQInteger _metadepth = 0;
    uintptr_t _metastackbase = 0;

    // Generators and coroutines.
    // A generator runs as part of the run resuming it: `raiseerror` when that run has no
    // trap of its own.
    bool Resume(SQGenerator* g, SQObjectPtr& dest, bool raiseerror);
    // Continues a suspended thread: the pending suspend() returns `val`, or raises it.
    bool WakeUp(const SQObject& val, bool raise, SQObjectPtr& outres);
    // Only a native called straight from a script frame of the outermost run can suspend.
    bool CanSuspend() const;

    // The slow path of a check point, taken while _ss->_attention is set: counts the
    // budget, runs a due stop check and raises a pending stop. False when it raised.
    bool Attend();

    void CallErrorHandler(const SQObject& error);
    // A function, or null to remove the hook; other values leave it as it is.
    void SetDebugHook(const SQObject& hook);
    // Tells the hook about the top frame, a script's: `type` is 'c' (entered), 'r' (about to
    // return) or 'l' (a line starts). Errors of the hook are dropped.
    void CallDebugHook(SQInteger type);
    void CloseOuters(SQInteger stackidx);
    // Traps are pushed frame by frame: those of frame `frame` and deeper ones sit on top.
    bool HasTrapsFrom(SQInteger frame) const {
        return !_etraps.empty() && _etraps.back()._ci >= frame;
    }
    void DropTrapsFrom(SQInteger frame) {
        while (HasTrapsFrom(frame)) _etraps.pop_back();
    }
    SQInteger FrameIndex(const SQCallInfo* ci) { return (SQInteger)(ci - _callsstack.begin()); }
    // A frame returning to script code leaves its registers as they are: the next call there
    // overwrites them, as the language does. Once a run gives control back to native code or
    // the host, everything it left above `from` is let go at once.
    void ReleaseRunSlots(SQInteger from);
    SQInteger CallDepth() const { return (SQInteger)_callsstack.size(); }

    SQSharedState* _ss;
    SQChargedVector<SQObjectPtr> _stack;
    SQInteger _top = 0;
    SQInteger _stackbase = 0;
    SQInteger _stackhwm = 0; // every slot from here up holds no reference
    SQCallStack _callsstack;
    std::vector<SQExceptionTrap> _etraps;
    SQOuter* _openouters = nullptr; // sorted by stack index, highest first
    SQObjectPtr _roottable;
    SQObjectPtr _lasterror;
    // Set by sq_throwobject of null: a native _get saying "no such member", not a lost error.
    bool _nullthrown = false;
    SQObjectPtr _errorhandler;
    SQObjectPtr _debughook;
    bool _inhook = false;
    // How deep a plain call may go: not at all while a debug hook is set, so that every call
    // of a script function takes the way that reports it.
    SQInteger _plaincalls = SQ_MAX_CALLS;
    SQUserPointer _foreignptr = nullptr;
    SQInteger _nnativecalls = 0;
    bool _errorhandled = false; // the handler already saw the current error
    bool _suspended = false;
    bool _inerrorhandler = false;
    SQInteger _handlerstackcap = 0; // the stack's cap while the error handler runs
    SQInteger _nativebase = 0; // _nnativecalls when the outermost run of this thread began
    // Where a suspended run continues: what its Execute() had to restore, and the register
    // receiving the wakeup value (-1: the suspend() call was a tail call).
    struct {
        SQInteger entryci = 0, savedtop = 0, savedbase = 0, target = -1;
        SQInteger argsbase = 0; // where the suspended run's 'this' and arguments start
        bool raiseerror = false;
    } _susp;

private:
    enum ExecEntry { kCall, kResume, kWakeUp, kWakeUpThrow };
    // kCall runs `closure`; kResume continues the generator in `closure`; the wakeup entries
    // continue a suspended run, handing it the value in `closure`.
    bool Execute(SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                 bool raiseerror, ExecEntry entry = kCall) noexcept;
    // The result goes to *retval, or without retval to the stack slot `target`.
    bool CallNative(SQNativeClosure* nc, SQInteger nargs, SQInteger newbase, SQObjectPtr* retval,
                    SQInteger target = -1);
    bool PushNativeExtras(SQNativeClosure* nc, SQInteger newbase);
    // What a native's return tells, as bits: the call went well; the top value is its result.
    enum : unsigned { kNativeOk = 1, kNativeResult = 2 };
    // The outcome of a native that did not return a plain count of results: a suspension or
    // an error.
    [[gnu::cold]] unsigned NativeFailed(SQInteger ret);
    // Let go of o (t its type), then of the values in [p, pend), for a native's frame whose
    // end found a value to free: out of line, so that the common end calls nothing.
    [[gnu::noinline]] static bool ReleaseNativeSlots(SQObjectType t, SQRefCounted* o,
                                                     SQObjectPtr* p, SQObjectPtr* pend, bool ok);
    // Room for what a native pushes without asking first. A script frame is entered with
    // this much room past its registers (PlainCall, RoomForFrame), so that a native it calls
    // needs none of its own.
    static constexpr SQInteger kNativeRoom = 20;
    // Room for a frame whose registers end at stack index `end`: the stack overflows when the
    // registers and 8 slots past them do not fit its cap, and the native room comes on top.
    SQ_INLINE bool RoomForFrame(SQInteger end) {
        return end + kNativeRoom <= (SQInteger)_stack.size() || GrowStack(end + 8, kNativeRoom - 8);
    }
    // The checks of a native call, which raise what fails: whether the native may run.
    bool CheckNativeCall(const SQNativeClosure* nc, SQInteger nargs, SQInteger newbase);
    // Whether a call of nc with the nargs values at args passes every check of a native call
    // and needs nothing set up but the frame record: the interpreter's quick path. Each test
    // that fails sends the call the general way, which raises what is wrong.
    SQ_INLINE bool QuickNative(const SQNativeClosure* nc, SQInteger nargs,
                               const SQObjectPtr* args) const {
        if ((SQUnsignedInteger)(nargs - nc->_quickmin) > nc->_quickspan) return false;
        // Every script frame has kNativeRoom slots past its registers: the native's values fit.
        if (_nnativecalls >= SQ_MAX_NATIVE_CALLS || !_callsstack.has_room()) return false;
        // Every type has its bit set in the raw type, so an "any type" mask of -1 passes
        // without a test of its own.
        const SQObject* first = (const SQObject*)((const char*)args + nc->_firstcheckat);
        if (!(sqtype(*first) & nc->_firstmask)) return false;
        if (nc->_typecheckmore) [[unlikely]] {
            const SQInteger* mask = nc->TypeCheck().data() + nc->_typecheckfrom + 1;
            const SQInteger* mend = nc->TypeCheck().data() + nc->_typecheckto;
            for (const SQObjectPtr* a = args + nc->_typecheckfrom + 1; mask < mend; mask++, a++)
                if (!(_RAW_TYPE(sqtype(*a)) & *mask)) return false;
        }
        return true;
    }
    // The frame of a native whose checks passed, with room for its record and its values.
    // Every caller holds the closure where the native cannot let go of it: the record borrows
    // it (see SQCallInfo::_closure), and a record above the top is typed null already. What
    // reads a native's record is its own end and whatever looks at the calls (stack infos,
    // the callee, suspending): nothing of a script frame's fields. The caller's top and base,
    // which the native's end gives back, are kept by the caller (see KeepCallerTop).
    SQ_INLINE void EnterNative(SQCallInfo& ci, SQNativeClosure* nc, SQInteger nargs,
                               SQInteger newbase) {
        ci._closure._unVal.pNativeClosure = nc;
        ci._base = newbase;
        ci._flags = 0;
        ci._native = true;
        _top = newbase + nargs;
        _stackbase = newbase;
    }
    // Runs the native of an entered frame; what it returns goes to LeaveNative. A native
    // whose allocation fails fails with the error "out of memory", as any native failing.
    SQ_INLINE SQInteger RunNative(SQNativeClosure* nc) {
        _nnativecalls++;
        SQInteger ret;
        try {
            ret = nc->_function(this);
        } catch (const std::bad_alloc&) {
            ret = NativeOutOfMemory();
        } catch (const std::length_error&) {
            ret = NativeOutOfMemory();
        }
        _nnativecalls--;
        return ret;
    }
    [[gnu::noinline, gnu::cold]] SQInteger NativeOutOfMemory();
    // Keeps in a native's record the top and base its end gives back, which the native's own
    // calls may not touch, rather than in registers the call would have to save. The
    // interpreter's quick path needs them only for the general end: in the loop the top is
    // the frame's and the base is the run's.
    SQ_INLINE static void KeepCallerTop(SQCallInfo& ci, SQInteger top, SQInteger base) {
        ci._top = top;
        ci._savedbase = base;
    }
    // Drops the top record, a native's, giving its caller's top and base back.
    SQ_INLINE void DropNativeRecord(const SQCallInfo& top) {
        _top = top._top;
        _stackbase = top._savedbase;
        _callsstack.drop_borrowed();
    }
    // The end of a native's frame, given what the native returned. The result goes to
    // *retval, or without retval to the stack slot `target`. False when the native failed.
    SQ_INLINE bool LeaveNative(SQInteger ret, SQObjectPtr* retval, SQInteger target) {
        unsigned outcome = ret > 0 ? kNativeOk | kNativeResult : kNativeOk;
        if (ret < 0) [[unlikely]]
            outcome = NativeFailed(ret);
        bool ok = outcome & kNativeOk;
        _nullthrown = false;
        // Read after the native ran: nothing of the call needs keeping across it.
        SQInteger end = _top;
        const SQCallInfo& top = _callsstack.back();
        SQInteger newbase = top._base;
        // The record goes before the result is stored: the call's register may hold the
        // native itself, which the record borrows.
        DropNativeRecord(top);
        SQObjectPtr* p = _stack.data() + newbase;
        SQObjectPtr* pend = _stack.data() + end;
        SQObjectPtr* dst = retval ? retval : _stack.data() + target;
        SQObjectType ot = dst->_type;
        SQRefCounted* old = dst->_unVal.pRefCounted;
        if ((outcome & kNativeResult) && p < pend) {
            MoveNativeResult(dst, --pend);
        } else if (retval || ok) {
            dst->_type = OT_NULL;
            dst->_unVal.raw = 0;
        } else {
            ot = OT_NULL;
        }
        return ReleaseNativeFrame(ot, old, p, pend, ok);
    }
    // LeaveNative for the interpreter's quick path when the native gave a value and did not
    // suspend, the common end: the value goes to register `target` of the calling script
    // frame, the top becomes that frame's and the base the run's (`runbase`). The caller's
    // record (index `depth` - 1) and its registers (from stack index `base`) stayed where they
    // were while the native ran, only the arrays holding them may have moved: from them this
    // gives that record and, in R, its registers.
    SQ_INLINE SQCallInfo* LeaveNativeWithResult(SQObjectPtr*& R, size_t depth, SQInteger base,
                                                SQInteger newbase, SQInteger target,
                                                SQInteger runbase) {
        _nullthrown = false;
        SQCallInfo& top = _callsstack[depth];
        SQObjectPtr* data = _stack.data();
        SQObjectPtr* p = data + newbase;
        SQObjectPtr* pend = data + _top;
        _top = (&top - 1)->_top;
        _stackbase = runbase;
        _callsstack.drop_to(depth);
        R = data + base;
        SQObjectPtr* dst = R + target;
        SQObjectType ot = dst->_type;
        SQRefCounted* old = dst->_unVal.pRefCounted;
        if (p < pend) [[likely]] {
            MoveNativeResult(dst, --pend);
        } else {
            dst->_type = OT_NULL;
            dst->_unVal.raw = 0;
        }
        ReleaseNativeFrame(ot, old, p, pend, true);
        return &top - 1;
    }
    // Moved out: the slot is let go of anyway. It lies above the call's register.
    SQ_INLINE static void MoveNativeResult(SQObjectPtr* dst, SQObjectPtr* src) {
        dst->_type = src->_type;
        dst->_unVal = src->_unVal;
        src->_type = OT_NULL;
        src->_unVal.raw = 0;
    }
    // The new value is in place before the old one (o of type ot) goes, as in any assignment;
    // the native's slots [p, pend) go after it. A native leaves a few, most of them numbers.
    SQ_INLINE static bool ReleaseNativeFrame(SQObjectType ot, SQRefCounted* old, SQObjectPtr* p,
                                             SQObjectPtr* pend, bool ok) {
        if (ISREFCOUNTED(ot) && --old->_uiRef == 0)
            return ReleaseNativeSlots(ot, old, p, pend, ok);
        for (; p < pend; p++) {
            if (!ISREFCOUNTED(sqtype(*p))) continue;
            SQObjectType t = p->_type;
            SQRefCounted* o = p->_unVal.pRefCounted;
            p->_type = OT_NULL;
            p->_unVal.raw = 0;
            if (--o->_uiRef == 0) return ReleaseNativeSlots(t, o, p + 1, pend, ok);
        }
        return ok;
    }
    bool StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase);
    // The end of an Execute() whose root frame returned; `base` was that frame's.
    bool EndRun(SQInteger base, SQInteger savedtop, SQInteger savedbase);
    bool CheckArgCount(SQClosure* closure, SQInteger nargs);
    void BindArgs(SQClosure* closure, SQObjectPtr* R, SQInteger nargs);
    // A call needing no default values, vargv, bound environment or generator, with room on
    // the stack and in the frames: its arguments are its registers as they stand.
    SQ_INLINE bool PlainCall(const SQClosure* closure, SQInteger nargs, const SQObjectPtr* base) {
        const SQFunctionProto* p = closure->proto();
        return nargs == p->_plainnargs && sqtype(closure->_env) == OT_NULL &&
               base + p->_stacksize + kNativeRoom <= std::to_address(_stack.end()) &&
               (SQInteger)_callsstack.size() < _plaincalls;
    }
    SQ_INLINE bool PlainCall(const SQClosure* closure, SQInteger nargs, SQInteger stackbase) {
        return PlainCall(closure, nargs, _stack.data() + stackbase);
    }
    // The frame record of a script call whose registers are ready at stackbase.
    // borrowed: the record takes no reference (see SQCallInfo::_closure).
    SQ_INLINE SQCallInfo& EnterFrame(SQClosure* closure, SQInteger stackbase, SQInteger target,
                                     bool borrowed = false) {
        SQFunctionProto* p = closure->proto();
        SQCallInfo& ci = _callsstack.enter();
        ci._ip = p->_instructions.data();
        ci._literals = p->_literals.data();
        // A record above the top holds no reference: no old value to let go.
        if (!borrowed) closure->_uiRef++;
        ci._closure._type = borrowed ? OT_NULL : OT_CLOSURE;
        ci._closure._unVal.pClosure = closure;
        ci._base = stackbase;
        ci._top = stackbase + p->_stacksize;
        ci._target = target;
        ci._generator = nullptr;
        ci._flags = 0;
        ci._native = false;
        _top = ci._top;
        if (_top > _stackhwm) _stackhwm = _top;
        return ci;
    }

    bool GetDefaultDelegate(const SQObject& self, const SQObject& key, SQObjectPtr& dest);
    // Reads key of a table as an index does (its slots and its delegates', the table type's
    // methods, its delegate's _get), without raising for a key that is not there, which
    // kMissing tells, also when _get threw null. kFailed: _get raised an error.
    enum Lookup { kFound, kMissing, kFailed };
    Lookup TableGet(const SQObject& self, const SQObject& key, SQObjectPtr& dest);
    bool FOREACH_OP(SQObjectPtr* R, const SQInstruction& i, bool& jump);
};

// The table a closure's globals live in: the root it was made with, or the one setroot gave
// it (held weakly, so null once that table is gone); a closure without one uses the thread's.
inline const SQObject& sq_closureroot(const SQVM* v, const SQClosure* c) {
    return sqtype(c->_root) == OT_NULL ? v->_roottable : sq_realval(c->_root);
}

// The variable a captured local stands for: a stack slot while its frame is alive, then the
// cell's own copy.
inline SQObjectPtr& sq_outervalue(SQOuter* o) {
    return o->_owner ? o->_owner->_stack[(size_t)o->_idx] : o->_value;
}

// The closure and frame helpers the API and the base library share.
SQClosure* sq_newclosure_from_proto(SQSharedState* ss, SQFunctionProto* p, const SQObject& root);
void sq_printobj_key(const SQObject& o, char* buf, size_t n);
