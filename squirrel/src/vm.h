// The virtual machine: a thread of execution with its own value stack and call frames.
#pragma once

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
    void Push(const SQObject& o) {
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
    bool DeleteSlot(const SQObject& self, const SQObject& key, SQObjectPtr& res);
    bool Clone(const SQObject& self, SQObjectPtr& dest);
    bool ToString(const SQObject& o, SQObjectPtr& res);
    bool Arith(int op, SQObjectPtr& dest, const SQObject& a, const SQObject& b);
    bool ObjCmp(const SQObject& a, const SQObject& b, SQInteger& res);
    bool IsEqual(const SQObject& a, const SQObject& b) const;
    bool Concat(const SQObject& a, const SQObject& b, SQObjectPtr& dest);
    SQObjectPtr TypeOf(const SQObject& o);
    bool In(const SQObject& key, const SQObject& container, bool& res);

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
    SQObjectPtr _errorhandler;
    SQUserPointer _foreignptr = nullptr;
    SQInteger _nnativecalls = 0;
    bool _errorhandled = false; // the handler already saw the current error
    bool _suspended = false;

private:
    bool Execute(SQObjectPtr& closure, SQInteger nargs, SQInteger stackbase, SQObjectPtr& outres,
                 bool raiseerror);
    bool CallNative(SQNativeClosure* nc, SQInteger nargs, SQInteger newbase, SQObjectPtr& retval);
    bool StartCall(SQClosure* closure, SQInteger target, SQInteger nargs, SQInteger stackbase);
    bool GetDefaultDelegate(const SQObject& self, const SQObject& key, SQObjectPtr& dest);
    bool FOREACH_OP(SQObjectPtr* R, const SQInstruction& i, bool& jump);
};

// The closure and frame helpers the API and the base library share.
SQClosure* sq_newclosure_from_proto(SQSharedState* ss, SQFunctionProto* p, const SQObject& root);
void sq_printobj_key(const SQObject& o, char* buf, size_t n);
