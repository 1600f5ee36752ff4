// Code generation state of one function being compiled: registers, locals, literals,
// captured variables and the instruction stream.
#pragma once

#include "object.h"
#include "opcodes.h"

#include <string>
#include <unordered_map>
#include <vector>

struct SQCompileError {
    std::string message;
};

struct SQFuncState {
    struct Local {
        SQObjectPtr name; // string; null for hidden registers
        SQInteger reg;
        SQInteger startpc;
        bool captured = false;
    };

    SQFuncState(SQSharedState* ss, SQFuncState* parent);

    // Registers
    SQInteger AllocReg();
    void FreeTo(SQInteger reg) { _freereg = reg; }
    SQInteger FreeReg() const { return _freereg; }

    // Locals and scopes
    SQInteger PushLocal(const SQObjectPtr& name); // binds the name to the next register
    SQInteger FindLocal(const SQObject& name) const;
    SQInteger FindOuter(const SQObject& name); // -1 when not a captured variable
    // Ends their lifetime, records debug infos: they live up to endpc, the next instruction's
    // place where it is not given.
    void PopLocalsTo(size_t nlocals, SQInteger endpc);
    void PopLocalsTo(size_t nlocals) { PopLocalsTo(nlocals, Pc()); }
    bool AnyCapturedFrom(size_t nlocals) const;

    // Literals
    SQInteger GetConst(const SQObject& o);

    // Code
    SQInteger Emit(uint8_t op, SQInteger a = 0, SQInteger b = 0, SQInteger c = 0,
                   uint8_t flags = 0);
    SQInteger EmitSBX(uint8_t op, SQInteger a, SQInteger sbx);
    SQInteger Pc() const { return (SQInteger)_code.size(); }
    void PatchJump(SQInteger pc, SQInteger target) { _code[pc].sbx = (int32_t)(target - pc - 1); }
    SQInstruction& Last() { return _code.back(); }

    SQFunctionProto* Build(); // the returned prototype carries one reference
    void CallLocalsInPlace(std::vector<bool>& dead);
    void RemoveDead(const std::vector<bool>& dead);

    SQSharedState* _ss;
    SQFuncState* _parent;
    std::vector<SQInstruction> _code;
    std::vector<SQObjectPtr> _literals;
    std::unordered_map<uint64_t, SQInteger> _literalIndex[3]; // ints, floats, ref objects
    std::vector<Local> _locals;
    std::vector<SQLocalVarInfo> _localvarinfos;
    std::vector<SQOuterVar> _outervalues;
    std::vector<SQObjectPtr> _functions;
    std::vector<SQLineInfo> _lineinfos;
    std::vector<SQObjectPtr> _parameters;
    std::vector<SQInteger> _defaultparams;
    SQObjectPtr _name;
    SQObjectPtr _sourcename;
    SQInteger _freereg = 0;
    SQInteger _stacksize = 0;
    SQInteger _nparams = 0;
    bool _varparams = false;
    bool _bgenerator = false;
    SQInteger _currentline = 0;
    SQInteger _lastline = -1;
    SQInteger _lastlineop = -1; // the line of the last LINE instruction
};
