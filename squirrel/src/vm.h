// The virtual machine: a thread of execution with its own value stack and call frames.
#pragma once

#include "class.h"
#include "generator.h"
#include "object.h"
#include "opcodes.h"
#include "state.h"
#include "table.h"

#include <vector>

struct SQCallInfo {
    const SQInstruction* _ip = nullptr; // next instruction of a script frame
    SQObjectPtr _closure;               // closure or native closure running here
    SQInteger _base = 0;                // stack index of register 0 ('this')
    SQInteger _target = -1;             // caller's register receiving the result
    SQInteger _ntraps_base = 0;         // trap stack depth when the frame started
    bool _root = false;                 // returning from this frame leaves Execute()
    bool _native = false;
    SQGenerator* _generator = nullptr; // set while a generator's frame runs here
};

struct SQExceptionTrap {
    SQInteger _ci;            // frame index owning the trap
    const SQInstruction* _ip; // catch handler
    SQInteger _errreg;        // register (relative to the frame) receiving the error
};

// Limits that keep runaway scripts from exhausting memory or the C stack.
constexpr SQInteger SQ_MAX_STACK = 1 << 20;
constexpr SQInteger SQ_MAX_CALLS = 200000;
constexpr SQInteger SQ_MAX_NATIVE_CALLS = 200;
constexpr SQInteger SQ_MAX_ARRAY = 1 << 24;  // elements
constexpr SQInteger SQ_MAX_STRING = 1 << 26; // bytes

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
    SQ_INLINE void Push(const SQObject& o) {
        // The stack limit bounds script recursion; values pushed by natives and the host
        // always find room.
        if (_top >= (SQInteger)_stack.size() && !Reserve(1)) _stack.resize(_stack.size() + 64);
        _stack[_top++] = o;
    }
    void Pop(SQInteger n = 1) {
        while (n-- > 0) _stack[--_top].Null();
    }
    SQObjectPtr& Top() { return _stack[_top - 1]; }

    // Calls the value at stack[_top - nargs - 1] with the nargs values above it ('this'
    // first). On success leaves the result in outres and pops the arguments (not the callee).
    bool Call(SQObjectPtr& callee, SQInteger nargs, SQInteger argsbase, SQObjectPtr& outres,
              bool raiseerror);

    // Errors. Each returns false so callers can `return Raise...(...)`.
    bool Raise(const char* fmt, ...);
    bool RaiseObject(const SQObject& o);
    bool RaiseCompareError(const SQObject& a, const SQObject& b);
    bool RaiseIdxError(const SQObject& key);
    bool RaiseArithError(char op, const SQObject& a, const SQObject& b);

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
    // Finds the metamethod of a table (through its delegates) or an instance.
    bool GetMetaMethod(const SQObject& o, SQMetaMethod mm, SQObjectPtr& fn);
    // Calls fn with 'this' = self and the given arguments.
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
    bool Resume(SQGenerator* g, SQObjectPtr& dest);
    // Continues a suspended thread: the pending suspend() returns `val`, or raises it.
    bool WakeUp(const SQObject& val, bool raise, SQObjectPtr& outres);
    // Only a native called straight from a script frame of the outermost run can suspend.
    bool CanSuspend() const;

    void CallErrorHandler(const SQObject& error);
    void CloseOuters(SQInteger stackidx);
    SQInteger CallDepth() const { return (SQInteger)_callsstack.size(); }

    SQSharedState* _ss;
    std::vector<SQObjectPtr> _stack;
    SQInteger _top = 0;
    SQInteger _stackbase = 0;
    std::vector<SQCallInfo> _callsstack;
    std::vector<SQExceptionTrap> _etraps;
    SQOuter* _openouters = nullptr; // sorted by stack index, highest first
    SQObjectPtr _roottable;
    SQObjectPtr _lasterror;
    // Set by sq_throwobject of null: a native _get saying "no such member", not a lost error.
    bool _nullthrown = false;
    SQObjectPtr _errorhandler;
    SQUserPointer _foreignptr = nullptr;
    SQInteger _nnativecalls = 0;
    bool _errorhandled = false; // the handler already saw the current error
    bool _suspended = false;
    bool _inerrorhandler = false;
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
                 bool raiseerror, ExecEntry entry = kCall);
    bool CallNative(SQNativeClosure* nc, SQInteger nargs, SQInteger newbase, SQObjectPtr& retval);
    bool StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase);
    bool GetDefaultDelegate(const SQObject& self, const SQObject& key, SQObjectPtr& dest);
    bool FOREACH_OP(SQObjectPtr* R, const SQInstruction& i, bool& jump);
};

// The closure and frame helpers the API and the base library share.
SQClosure* sq_newclosure_from_proto(SQSharedState* ss, SQFunctionProto* p, const SQObject& root);
void sq_printobj_key(const SQObject& o, char* buf, size_t n);
