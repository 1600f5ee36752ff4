#include "funcstate.h"

#include "state.h"

#include <algorithm>

SQFuncState::SQFuncState(SQSharedState* ss, SQFuncState* parent) : _ss(ss), _parent(parent) {
    // Increments use these as literal operands, which must have small indices.
    GetConst(SQObjectPtr((SQInteger)1));
    GetConst(SQObjectPtr((SQInteger)-1));
}

SQInteger SQFuncState::AllocReg() {
    SQInteger r = _freereg++;
    if (_freereg > _stacksize) {
        if (_freereg >= SQ_MAX_REGISTERS) throw SQCompileError{"too many locals or temporaries"};
        _stacksize = _freereg;
    }
    return r;
}

SQInteger SQFuncState::PushLocal(const SQObjectPtr& name) {
    SQInteger r = AllocReg();
    Local l;
    l.name = name;
    l.reg = r;
    l.startpc = Pc();
    _locals.push_back(std::move(l));
    return r;
}

SQInteger SQFuncState::FindLocal(const SQObject& name) const {
    for (size_t i = _locals.size(); i-- > 0;) {
        const Local& l = _locals[i];
        if (sqtype(l.name) == OT_STRING && _string(l.name) == _string(name)) return (SQInteger)i;
    }
    return -1;
}

SQInteger SQFuncState::FindOuter(const SQObject& name) {
    for (size_t i = 0; i < _outervalues.size(); i++)
        if (_string(_outervalues[i]._name) == _string(name)) return (SQInteger)i;
    if (!_parent) return -1;
    SQOuterVar ov;
    SQInteger li = _parent->FindLocal(name);
    if (li >= 0) {
        _parent->_locals[li].captured = true;
        ov._type = otLOCAL;
        ov._src = _parent->_locals[li].reg;
    } else {
        SQInteger oi = _parent->FindOuter(name);
        if (oi < 0) return -1;
        ov._type = otOUTER;
        ov._src = oi;
    }
    ov._name = name;
    _outervalues.push_back(std::move(ov));
    return (SQInteger)_outervalues.size() - 1;
}

void SQFuncState::PopLocalsTo(size_t nlocals, SQInteger endpc) {
    while (_locals.size() > nlocals) {
        Local& l = _locals.back();
        if (sqtype(l.name) == OT_STRING) {
            SQLocalVarInfo info;
            info._name = l.name;
            info._start_op = l.startpc;
            info._end_op = endpc;
            info._pos = l.reg;
            _localvarinfos.push_back(std::move(info));
        }
        _locals.pop_back();
    }
}

bool SQFuncState::AnyCapturedFrom(size_t nlocals) const {
    for (size_t i = nlocals; i < _locals.size(); i++)
        if (_locals[i].captured) return true;
    return false;
}

SQInteger SQFuncState::GetConst(const SQObject& o) {
    int kind = sqtype(o) == OT_INTEGER ? 0 : sqtype(o) == OT_FLOAT ? 1 : 2;
    uint64_t key = o._unVal.raw;
    if (sqtype(o) == OT_BOOL)
        key |= 1ull << 63; // bools and null share the map of references; no pointer has bit 63
    else if (sqtype(o) == OT_NULL)
        key = 3ull << 62;
    auto it = _literalIndex[kind].find(key);
    if (it != _literalIndex[kind].end()) return it->second;
    SQInteger idx = (SQInteger)_literals.size();
    if (idx >= 0x7FFF0000) throw SQCompileError{"too many literals"};
    _literals.push_back(SQObjectPtr(o));
    _literalIndex[kind][key] = idx;
    return idx;
}

SQInteger SQFuncState::Emit(uint8_t op, SQInteger a, SQInteger b, SQInteger c, uint8_t flags) {
    if (_currentline != _lastline) {
        _lineinfos.push_back({_currentline, Pc()});
        _lastline = _currentline;
    }
    SQInstruction i;
    i.op = op;
    i.flags = flags;
    i.a = (uint16_t)a;
    i.b = (uint16_t)b;
    i.c = (uint16_t)c;
    _code.push_back(i);
    return Pc() - 1;
}

SQInteger SQFuncState::EmitSBX(uint8_t op, SQInteger a, SQInteger sbx) {
    SQInteger pc = Emit(op, a);
    _code[pc].sbx = (int32_t)sbx;
    return pc;
}

static bool IsJump(uint8_t op) {
    return op == _OP_JMP || op == _OP_JZ || op == _OP_JNZ || op == _OP_FOREACH ||
           op == _OP_PUSHTRAP;
}

// A call of a function held in a named local copies 'this' to its register before the
// arguments are computed and the local to the call's register after them (two MOVEs marked
// OPF_LOCALCALLEE). Where nothing can change the local while the function runs, the call
// reads the local itself and copies 'this' on its own (CALLLOCAL), and the two moves go: no
// closure of the function may capture the local's register, since the call borrows the
// function from the register it is called from. Marks the moves in `dead`.
void SQFuncState::CallLocalsInPlace(std::vector<bool>& dead) {
    std::vector<SQInteger> captured;
    for (const SQObjectPtr& f : _functions)
        for (const SQOuterVar& ov : _funcproto(f)->_outervalues)
            if (ov._type == otLOCAL) captured.push_back(ov._src);
    auto marked = [](const SQInstruction& i) {
        return i.op == _OP_MOVE && (i.flags & OPF_LOCALCALLEE);
    };
    for (size_t pc = 1; pc < _code.size(); pc++) {
        SQInstruction& call = _code[pc];
        const SQInstruction& fn = _code[pc - 1];
        if (call.op != _OP_CALL || !marked(fn) || fn.a != call.b) continue;
        SQInteger local = fn.b;
        if (std::find(captured.begin(), captured.end(), local) != captured.end()) continue;
        // The arguments' own calls keep 'this' in registers above this call's.
        size_t th = pc - 1;
        bool found = false;
        while (th > 0 && !found) {
            th--;
            found = marked(_code[th]) && _code[th].a == call.b + 1 && _code[th].b == 0;
        }
        if (!found) continue;
        call.op = _OP_CALLLOCAL;
        call.b = (uint16_t)local;
        dead[th] = dead[pc - 1] = true;
    }
}

// Removes the instructions marked in `dead`, none of them a jump. A jump keeps its target, or
// goes to the next instruction that stays when its target goes; the line infos and the
// ranges of the locals move with the instructions.
void SQFuncState::RemoveDead(const std::vector<bool>& dead) {
    std::vector<SQInteger> to(_code.size() + 1);
    SQInteger n = 0;
    for (size_t k = 0; k < _code.size(); k++) {
        to[k] = n;
        if (!dead[k]) n++;
    }
    to[_code.size()] = n;
    if (n == Pc()) return;
    for (size_t k = 0; k < _code.size(); k++) {
        SQInstruction& i = _code[k];
        if (dead[k] || !IsJump(i.op)) continue;
        SQInteger target = (SQInteger)k + 1 + i.sbx;
        i.sbx = (int32_t)(to[(size_t)target] - to[k] - 1);
    }
    size_t out = 0;
    for (size_t k = 0; k < _code.size(); k++)
        if (!dead[k]) _code[out++] = _code[k];
    _code.resize(out);
    for (SQLineInfo& li : _lineinfos) li._op = to[(size_t)li._op];
    for (SQLocalVarInfo& lv : _localvarinfos) {
        lv._start_op = to[(size_t)lv._start_op];
        lv._end_op = to[(size_t)lv._end_op];
    }
}

SQFunctionProto* SQFuncState::Build() {
    SQFunctionProto* p = new SQFunctionProto(_ss);
    p->_uiRef = 1;
    p->_name = _name;
    p->_sourcename = _sourcename;
    std::vector<bool> dead(_code.size());
    CallLocalsInPlace(dead);
    RemoveDead(dead);
    p->_instructions = _code;
    // A jump to a return is that return: `return c ? a : b` and if/else returns then end
    // without the jump. The jump after a fused comparison is its operand, not run on its own.
    std::vector<SQInstruction>& code = p->_instructions;
    for (size_t k = 0; k < code.size(); k++) {
        if (code[k].op != _OP_JMP) continue;
        if (k > 0 && (code[k - 1].op == _OP_JCMP || code[k - 1].op == _OP_JCMPI)) continue;
        int64_t t = (int64_t)k + 1 + code[k].sbx;
        if (t >= 0 && t < (int64_t)code.size() && code[(size_t)t].op == _OP_RETURN)
            code[k] = code[(size_t)t];
    }
    // A value moved to a temporary only to be returned by the next instruction is returned
    // where it is, as each branch of `return c ? a : b` does. A named local keeps its move:
    // a closure may have captured it.
    for (size_t k = 1; k < code.size(); k++) {
        SQInstruction& mv = code[k - 1];
        const SQInstruction& ret = code[k];
        if (ret.op != _OP_RETURN || !ret.flags || mv.op != _OP_MOVE || mv.a != ret.a) continue;
        if (k >= 2 && code[k - 2].op == _OP_MOVE2) continue;
        const SQInteger pc = (SQInteger)k - 1;
        bool local = false;
        for (const SQLocalVarInfo& lv : _localvarinfos)
            local |= lv._pos == mv.a && lv._start_op <= pc && lv._end_op >= pc;
        if (local) continue;
        SQInteger src = mv.b;
        mv = ret;
        mv.a = (uint16_t)src;
    }
    p->_literals = _literals;
    p->_functions = _functions;
    p->_parameters = _parameters;
    p->_outervalues = _outervalues;
    p->_localvarinfos = _localvarinfos;
    p->_lineinfos = _lineinfos;
    p->_defaultparams = _defaultparams;
    p->_nparams = _nparams;
    p->_stacksize = _stacksize;
    p->_varparams = _varparams;
    p->_bgenerator = _bgenerator;
    p->_plainnargs = _varparams || _bgenerator ? -1 : _nparams;
    p->ChargeContents();
    return p;
}
