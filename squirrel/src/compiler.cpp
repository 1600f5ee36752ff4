#include "compiler.h"

#include "funcstate.h"
#include "lexer.h"
#include "vm.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

// Source nesting deeper than this is refused, so the recursive descent stays within the
// C stack whatever the input.
constexpr int kMaxNesting = 600;

enum EKind {
    E_NULL,
    E_INT,
    E_FLOAT,
    E_BOOL,
    E_K,       // literal index r
    E_LOCAL,   // register r holding a named local (or 'this')
    E_TEMP,    // temporary register r
    E_OUTER,   // captured variable r
    E_FIELD,   // obj[key]
    E_POSTINC, // value of local r before adding step (emitted when the value is used)
    E_PENDMOVE // value sits in register src, belongs in register r once used
};

struct Exp {
    EKind k = E_NULL;
    SQInteger r = 0;
    SQInteger obj = 0, key = 0, src = 0;
    bool keyK = false, objTemp = false, keyTemp = false;
    bool env = false; // E_FIELD of 'this' for an unresolved name: reads fall back to the root
    bool base = false; // 'base' or a member read from it: calls pass the current 'this'
    SQInteger ival = 0;
    SQFloat fval = 0;
    static Exp Int(SQInteger v) {
        Exp e;
        e.k = E_INT;
        e.ival = v;
        return e;
    }
    static Exp Float(SQFloat v) {
        Exp e;
        e.k = E_FLOAT;
        e.fval = v;
        return e;
    }
    static Exp Reg(EKind k, SQInteger r) {
        Exp e;
        e.k = k;
        e.r = r;
        return e;
    }
};

struct LoopInfo {
    std::vector<SQInteger> breaks;
    std::vector<SQInteger> continues;
    SQInteger ntraps;
    SQInteger freereg;
    bool isswitch;
};

class Compiler {
public:
    Compiler(SQVM* v, const char* src, size_t size, const char* sourcename)
        : _ss(v->_ss), _lex(src, size), _sourcename(v->_ss->StringObj(sourcename)) {}

    bool Compile(SQCompileResult& res) {
        SQFuncState fs(_ss, nullptr);
        _fs = &fs;
        fs._name = _ss->StringObj("main");
        fs._sourcename = _sourcename;
        try {
            fs.PushLocal(_ss->StringObj("this"));
            fs._parameters.push_back(_ss->StringObj("this"));
            fs._nparams = 1;
            fs._varparams = true;
            fs.PushLocal(_ss->StringObj("vargv"));
            Lex();
            while (_token != TK_EOB) Statement();
            fs._currentline = _lex.line;
            fs.Emit(_OP_RETURN, 0, 0, 0, 0);
            fs.PopLocalsTo(0);
            res.proto = SQObjectPtr(OT_FUNCPROTO, fs.Build());
            _funcproto(res.proto)->_uiRef--; // Build's reference is now owned by res.proto
            return true;
        } catch (const SQCompileError& e) {
            res.error = e.message;
        } catch (const std::bad_alloc&) {
            res.error = "out of memory";
        } catch (const std::length_error&) {
            res.error = "out of memory";
        }
        res.line = _lex.line;
        res.column = _lex.column;
        return false;
    }

private:
    SQSharedState* _ss;
    SQLexer _lex;
    SQObjectPtr _sourcename;
    SQFuncState* _fs = nullptr;
    int _token = 0;
    int _depth = 0;
    bool _classbase = false; // parsing the expression after "extends"
    SQInteger _ntraps = 0;
    std::vector<LoopInfo> _loops;

    [[noreturn]] void Error(const std::string& msg) { throw SQCompileError{msg}; }

    struct DepthGuard {
        Compiler* c;
        explicit DepthGuard(Compiler* cc) : c(cc) {
            if (++c->_depth > kMaxNesting) c->Error("nesting too deep");
        }
        ~DepthGuard() { c->_depth--; }
    };

    void Lex() {
        _fs->_currentline = _lex.tokline;
        _token = _lex.Lex();
        if (_token < 0) Error(_lex.error);
    }

    std::string TokText(int tok) {
        if (tok > 0 && tok < 256) return std::string(1, (char)tok);
        const char* n = _lex.TokenName(tok);
        return n ? n : "?";
    }

    void Expect(int tok) {
        if (_token != tok) {
            if (tok == TK_IDENTIFIER) Error("expected 'IDENTIFIER'");
            Error("expected '" + TokText(tok) + "'");
        }
        Lex();
    }

    SQObjectPtr ExpectIdentifier() {
        if (_token != TK_IDENTIFIER) Error("expected 'IDENTIFIER'");
        SQObjectPtr s = _ss->StringObj(_lex.svalue.data(), (SQInteger)_lex.svalue.size());
        Lex();
        return s;
    }

    bool IsEndOfStatement() const {
        return _lex.newlineBefore || _token == TK_EOB || _token == '}' || _token == ';';
    }

    void EndStatement() {
        if (_token == ';') {
            Lex();
            return;
        }
        if (!IsEndOfStatement()) Error("end of statement expected (; or lf)");
    }

    // ---------------------------------------------------------------- registers and values

    SQInteger Temp() { return _fs->AllocReg(); }

    void FreeReg(SQInteger r) {
        if (r == _fs->_freereg - 1) _fs->_freereg--;
    }

    void FreeExp(Exp& e) {
        switch (e.k) {
        case E_TEMP:
        case E_PENDMOVE: FreeReg(e.r); break;
        case E_FIELD:
            if (e.keyTemp) FreeReg(e.key);
            if (e.objTemp) FreeReg(e.obj);
            break;
        default: break;
        }
    }

    SQInteger ConstIndex(const SQObject& o) { return _fs->GetConst(o); }

    SQObjectPtr ConstValue(const Exp& e) {
        switch (e.k) {
        case E_INT: return SQObjectPtr(e.ival);
        case E_FLOAT: return SQObjectPtr(e.fval);
        case E_BOOL: return SQObjectPtr(e.ival != 0);
        case E_K: return _fs->_literals[(size_t)e.r];
        default: return SQObjectPtr();
        }
    }

    static bool IsConst(const Exp& e) {
        return e.k == E_NULL || e.k == E_INT || e.k == E_FLOAT || e.k == E_BOOL || e.k == E_K;
    }

    // Emits code putting e's value into register target; frees nothing.
    void ToReg(Exp& e, SQInteger target) {
        switch (e.k) {
        case E_NULL: _fs->EmitSBX(_OP_LOADNULLS, target, 1); break;
        case E_INT: _fs->EmitSBX(_OP_LOADINT, target, e.ival); break;
        case E_FLOAT: {
            int32_t bits;
            memcpy(&bits, &e.fval, 4);
            _fs->EmitSBX(_OP_LOADFLOAT, target, bits);
            break;
        }
        case E_BOOL: _fs->EmitSBX(_OP_LOADBOOL, target, e.ival); break;
        case E_K: _fs->EmitSBX(_OP_LOADK, target, e.r); break;
        case E_LOCAL:
        case E_TEMP:
            if (e.r != target) _fs->Emit(_OP_MOVE, target, e.r);
            break;
        case E_OUTER: _fs->Emit(_OP_GETOUTER, target, e.r); break;
        case E_FIELD:
            _fs->Emit(e.env ? _OP_GETENV : _OP_GET, target, e.env ? 0 : e.obj, e.key,
                      e.keyK ? OPF_CK : 0);
            break;
        case E_POSTINC:
            _fs->Emit(_OP_MOVE, target, e.r);
            EmitAddInt(e.r, e.r, e.ival);
            break;
        case E_PENDMOVE:
            if (e.src != target) _fs->Emit(_OP_MOVE, target, e.src);
            break;
        }
    }

    void ToNextReg(Exp& e) {
        FreeExp(e);
        SQInteger r = Temp();
        ToReg(e, r);
        e = Exp::Reg(E_TEMP, r);
    }

    SQInteger ToAnyReg(Exp& e) {
        if (e.k == E_LOCAL || e.k == E_TEMP) return e.r;
        ToNextReg(e);
        return e.r;
    }

    void ToTarget(Exp& e, SQInteger target) {
        FreeExp(e);
        ToReg(e, target);
    }

    // The instruction just emitted when it wrote temporary e and nothing jumps to the place
    // after it, so that rewriting it changes no other path; else null.
    SQInstruction* LastWriting(const Exp& e) {
        if (e.k != E_TEMP || _fs->Pc() == 0 || _fs->Pc() <= _lasttarget) return nullptr;
        SQInstruction& last = _fs->Last();
        return last.a == e.r ? &last : nullptr;
    }

    // `local = a op b`: the operation that just computed e into a temporary writes the local
    // itself, saving the copy. Only when nothing jumps to the copy's place, and only for
    // operations that read their operands before writing their result.
    bool ResultInto(Exp& e, SQInteger target) {
        if (e.r == target || e.r != _fs->FreeReg() - 1) return false;
        SQInstruction* last = LastWriting(e);
        if (!last) return false;
        switch (last->op) {
        case _OP_ADD: case _OP_SUB: case _OP_MUL: case _OP_DIV: case _OP_MOD: case _OP_ADDI:
        case _OP_SUBI: case _OP_GET: case _OP_GETENV: case _OP_NEG: case _OP_NOT: break;
        default: return false;
        }
        last->a = (uint16_t)target;
        FreeExp(e);
        return true;
    }

    // Places an expression evaluated with the stack at register `at` into that register,
    // the next free one, without a copy when it already computed its value there.
    void ToNextAt(Exp& e, SQInteger at) {
        if (e.k == E_TEMP && e.r == at) {
            _fs->FreeTo(at + 1);
            return;
        }
        FreeExp(e);
        _fs->FreeTo(at);
        SQInteger r = Temp();
        ToReg(e, r);
        e = Exp::Reg(E_TEMP, r);
    }

    // Operand that may be a literal: returns the index and sets k when it is one.
    SQInteger ToRK(Exp& e, bool& k) {
        if (IsConst(e)) {
            SQInteger idx = ConstIndex(ConstValue(e));
            if (idx <= 0xFFFF) {
                k = true;
                return idx;
            }
        }
        k = false;
        return ToAnyReg(e);
    }

    void Discard(Exp& e) {
        if (e.k == E_POSTINC) {
            EmitAddInt(e.r, e.r, e.ival);
            return;
        }
        if (e.k == E_FIELD || e.k == E_OUTER) ToNextReg(e);
        FreeExp(e);
    }

    // The value of an assignment to a field: val sits above the field's temporaries.
    Exp ResultAbove(Exp& field, Exp& val) {
        if (val.k != E_TEMP) {
            FreeExp(field);
            return val;
        }
        SQInteger v = val.r;
        FreeExp(val);
        FreeExp(field);
        SQInteger dst = Temp();
        if (dst == v) return Exp::Reg(E_TEMP, v);
        Exp e = Exp::Reg(E_PENDMOVE, dst);
        e.src = v;
        return e;
    }

    // Jumps when e is false; returns the jump to patch. Fuses a just-emitted comparison.
    SQInteger JumpIfFalse(Exp& e) {
        SQInstruction* last = LastWriting(e);
        if (last && (last->op == _OP_LT || last->op == _OP_LE || last->op == _OP_GT ||
                     last->op == _OP_GE || last->op == _OP_EQ || last->op == _OP_NE)) {
            last->a = sq_relation_mask(last->op);
            last->op = _OP_JCMP;
            // a register compared with a small integer literal
            if (last->flags == OPF_CK) {
                const SQObjectPtr& k = _fs->_literals[last->c];
                if (sqtype(k) == OT_INTEGER && _integer(k) >= INT16_MIN &&
                    _integer(k) <= INT16_MAX) {
                    last->op = _OP_JCMPI;
                    last->flags = 0;
                    last->c = (uint16_t)(int16_t)_integer(k);
                }
            }
            FreeExp(e);
            return _fs->EmitSBX(_OP_JMP, 0, 0);
        }
        SQInteger r = ToAnyReg(e);
        FreeExp(e);
        return _fs->EmitSBX(_OP_JZ, r, 0);
    }

    SQInteger _lasttarget = -1;
    void PatchHere(SQInteger pc) {
        _fs->PatchJump(pc, _fs->Pc());
        _lasttarget = _fs->Pc();
    }
    void JumpTo(uint8_t op, SQInteger a, SQInteger target) {
        SQInteger pc = _fs->EmitSBX(op, a, 0);
        _fs->PatchJump(pc, target);
    }

    // ---------------------------------------------------------------- expressions

    Exp Expression() {
        DepthGuard g(this);
        Exp e = LogicalOr();
        switch (_token) {
        case '=':
        case TK_NEWSLOT:
        case TK_PLUSEQ:
        case TK_MINUSEQ:
        case TK_MULEQ:
        case TK_DIVEQ:
        case TK_MODEQ: return Assignment(e);
        case '?': {
            Lex();
            SQInteger jf = JumpIfFalse(e);
            SQInteger t = _fs->_freereg;
            Exp a = Expression();
            ToNextAt(a, t);
            Expect(':');
            SQInteger jend = _fs->EmitSBX(_OP_JMP, 0, 0);
            PatchHere(jf);
            _fs->FreeTo(t);
            Exp b = Expression();
            ToNextAt(b, t);
            PatchHere(jend);
            return Exp::Reg(E_TEMP, t);
        }
        default: return e;
        }
    }

    Exp CommaExpr() {
        Exp e = Expression();
        while (_token == ',') {
            Lex();
            Discard(e);
            e = Expression();
        }
        return e;
    }

    static uint8_t ArithOpFor(int tok) {
        switch (tok) {
        case TK_PLUSEQ: return _OP_ADD;
        case TK_MINUSEQ: return _OP_SUB;
        case TK_MULEQ: return _OP_MUL;
        case TK_DIVEQ: return _OP_DIV;
        default: return _OP_MOD;
        }
    }

    Exp Assignment(Exp& lhs) {
        int op = _token;
        if (lhs.k != E_LOCAL && lhs.k != E_OUTER && lhs.k != E_FIELD)
            Error("can't assign expression");
        Lex();
        if (op == TK_NEWSLOT) {
            if (lhs.k == E_LOCAL || lhs.k == E_OUTER) Error("can't 'create' a local slot");
            Exp rhs = Expression();
            bool kv;
            SQInteger v = ToRK(rhs, kv);
            _fs->Emit(_OP_NEWSLOT, lhs.obj, lhs.key, v,
                      (uint8_t)((lhs.keyK ? OPF_BK : 0) | (kv ? OPF_CK : 0)));
            return ResultAbove(lhs, rhs);
        }
        if (op == '=') {
            switch (lhs.k) {
            case E_LOCAL: {
                Exp rhs = Expression();
                if (!ResultInto(rhs, lhs.r)) ToTarget(rhs, lhs.r);
                return lhs;
            }
            case E_OUTER: {
                Exp rhs = Expression();
                SQInteger v = ToAnyReg(rhs);
                _fs->Emit(_OP_SETOUTER, lhs.r, v);
                return rhs;
            }
            default: {
                Exp rhs = Expression();
                bool kv;
                SQInteger v = ToRK(rhs, kv);
                _fs->Emit(_OP_SET, lhs.obj, lhs.key, v,
                          (uint8_t)((lhs.keyK ? OPF_BK : 0) | (kv ? OPF_CK : 0)));
                return ResultAbove(lhs, rhs);
            }
            }
        }
        // The right side runs before the target is read, so that what it does to the
        // target counts: `w.gold += pay(w)` adds to the gold pay() left.
        uint8_t aop = ArithOpFor(op);
        Exp rhs = Expression();
        bool kv;
        SQInteger v = ToRK(rhs, kv);
        if (lhs.k == E_LOCAL) {
            FreeExp(rhs);
            _fs->Emit(aop, lhs.r, lhs.r, v, kv ? OPF_CK : 0);
            return lhs;
        }
        SQInteger cur = Temp();
        Exp read = lhs;
        ToReg(read, cur);
        // The sum goes to the right side's temporary where there is one, else to the
        // target's copy: either way it is the top register once the other is freed.
        SQInteger t = cur;
        if (rhs.k == E_TEMP) {
            t = v;
            FreeReg(cur);
        }
        _fs->Emit(aop, t, cur, v, kv ? OPF_CK : 0);
        if (lhs.k == E_OUTER) {
            _fs->Emit(_OP_SETOUTER, lhs.r, t);
            return Exp::Reg(E_TEMP, t);
        }
        _fs->Emit(_OP_SET, lhs.obj, lhs.key, t, lhs.keyK ? OPF_BK : 0);
        Exp val = Exp::Reg(E_TEMP, t);
        return ResultAbove(lhs, val);
    }

    Exp LogicalOr() {
        Exp e = LogicalAnd();
        while (_token == TK_OR) {
            Lex();
            SQInteger t = ShortCircuitTarget(e);
            SQInteger j = _fs->EmitSBX(_OP_JNZ, t, 0);
            _fs->FreeTo(t);
            Exp r = LogicalOr();
            ToNextAt(r, t);
            PatchHere(j);
            e = Exp::Reg(E_TEMP, t);
        }
        return e;
    }

    Exp LogicalAnd() {
        Exp e = BitOr();
        while (_token == TK_AND) {
            Lex();
            SQInteger t = ShortCircuitTarget(e);
            SQInteger j = _fs->EmitSBX(_OP_JZ, t, 0);
            _fs->FreeTo(t);
            Exp r = LogicalAnd();
            ToNextAt(r, t);
            PatchHere(j);
            e = Exp::Reg(E_TEMP, t);
        }
        return e;
    }

    SQInteger ShortCircuitTarget(Exp& e) {
        if (e.k == E_TEMP) return e.r;
        ToNextReg(e);
        return e.r;
    }

    Exp BitOr() {
        Exp e = BitXor();
        while (_token == '|') {
            Lex();
            PrepareLeft(e);
            Exp r = BitXor();
            e = Binary(_OP_BOR, e, r);
        }
        return e;
    }

    Exp BitXor() {
        Exp e = BitAnd();
        while (_token == '^') {
            Lex();
            PrepareLeft(e);
            Exp r = BitAnd();
            e = Binary(_OP_BXOR, e, r);
        }
        return e;
    }

    Exp BitAnd() {
        Exp e = Equality();
        while (_token == '&') {
            Lex();
            PrepareLeft(e);
            Exp r = Equality();
            e = Binary(_OP_BAND, e, r);
        }
        return e;
    }

    Exp Equality() {
        Exp e = Relational();
        for (;;) {
            uint8_t op;
            switch (_token) {
            case TK_EQ: op = _OP_EQ; break;
            case TK_NE: op = _OP_NE; break;
            case TK_3WAYSCMP: op = _OP_CMP3; break;
            default: return e;
            }
            Lex();
            PrepareLeft(e);
            Exp r = Relational();
            e = Binary(op, e, r);
        }
    }

    Exp Relational() {
        Exp e = Shift();
        for (;;) {
            uint8_t op;
            switch (_token) {
            case '<': op = _OP_LT; break;
            case '>': op = _OP_GT; break;
            case TK_LE: op = _OP_LE; break;
            case TK_GE: op = _OP_GE; break;
            case TK_IN: op = _OP_IN; break;
            case TK_INSTANCEOF: op = _OP_INSTANCEOF; break;
            default: return e;
            }
            Lex();
            PrepareLeft(e);
            Exp r = Shift();
            e = Binary(op, e, r);
        }
    }

    Exp Shift() {
        Exp e = Additive();
        for (;;) {
            uint8_t op;
            switch (_token) {
            case TK_SHIFTL: op = _OP_SHL; break;
            case TK_SHIFTR: op = _OP_SHR; break;
            case TK_USHIFTR: op = _OP_USHR; break;
            default: return e;
            }
            Lex();
            PrepareLeft(e);
            Exp r = Additive();
            e = Binary(op, e, r);
        }
    }

    Exp Additive() {
        Exp e = Multiplicative();
        while (_token == '+' || _token == '-') {
            uint8_t op = _token == '+' ? _OP_ADD : _OP_SUB;
            Lex();
            PrepareLeft(e);
            Exp r = Multiplicative();
            e = Binary(op, e, r);
        }
        return e;
    }

    Exp Multiplicative() {
        Exp e = Unary();
        while (_token == '*' || _token == '/' || _token == '%') {
            uint8_t op = _token == '*' ? _OP_MUL : _token == '/' ? _OP_DIV : _OP_MOD;
            Lex();
            PrepareLeft(e);
            Exp r = Unary();
            e = Binary(op, e, r);
        }
        return e;
    }

    // The left operand must be evaluated before the right one runs.
    void PrepareLeft(Exp& e) {
        if (IsConst(e) || e.k == E_LOCAL || e.k == E_TEMP) return;
        ToNextReg(e);
    }

    static bool IsNum(const Exp& e) { return e.k == E_INT || e.k == E_FLOAT; }

    bool Fold(uint8_t op, const Exp& a, const Exp& b, Exp& out) {
        if (!IsNum(a) || !IsNum(b)) return false;
        if (a.k == E_INT && b.k == E_INT) {
            uint32_t x = (uint32_t)a.ival, y = (uint32_t)b.ival;
            switch (op) {
            case _OP_ADD: out = Exp::Int((SQInteger)(x + y)); return true;
            case _OP_SUB: out = Exp::Int((SQInteger)(x - y)); return true;
            case _OP_MUL: out = Exp::Int((SQInteger)(x * y)); return true;
            case _OP_DIV:
                if (y == 0 || b.ival == -1) return false;
                out = Exp::Int(a.ival / b.ival);
                return true;
            case _OP_MOD:
                if (y == 0 || b.ival == -1) return false;
                out = Exp::Int(a.ival % b.ival);
                return true;
            case _OP_BAND: out = Exp::Int((SQInteger)(x & y)); return true;
            case _OP_BOR: out = Exp::Int((SQInteger)(x | y)); return true;
            case _OP_BXOR: out = Exp::Int((SQInteger)(x ^ y)); return true;
            case _OP_SHL: out = Exp::Int((SQInteger)(x << (y & 31))); return true;
            case _OP_SHR: out = Exp::Int((SQInteger)(a.ival >> (y & 31))); return true;
            case _OP_USHR: out = Exp::Int((SQInteger)(x >> (y & 31))); return true;
            default: return false;
            }
        }
        SQFloat x = a.k == E_INT ? (SQFloat)a.ival : a.fval;
        SQFloat y = b.k == E_INT ? (SQFloat)b.ival : b.fval;
        switch (op) {
        case _OP_ADD: out = Exp::Float(x + y); return true;
        case _OP_SUB: out = Exp::Float(x - y); return true;
        case _OP_MUL: out = Exp::Float(x * y); return true;
        case _OP_DIV:
            if (y == 0) return false;
            out = Exp::Float(x / y);
            return true;
        default: return false;
        }
    }

    static bool SmallInt(const Exp& e) {
        return e.k == E_INT && e.ival >= INT16_MIN && e.ival <= INT16_MAX;
    }

    // R[a] = R[b] + step, for increments and decrements.
    void EmitAddInt(SQInteger a, SQInteger b, SQInteger step) {
        _fs->Emit(_OP_ADDI, a, b, (uint16_t)(int16_t)step);
    }

    Exp Binary(uint8_t op, Exp& l, Exp& r) {
        Exp folded;
        if (Fold(op, l, r, folded)) return folded;
        bool kr = false, kl = false;
        SQInteger rr, lr;
        if (op == _OP_IN || op == _OP_INSTANCEOF) {
            // right operand (container or class) must be a register
            rr = ToAnyReg(r);
            lr = ToRK(l, kl);
            if (!kl && l.k != E_LOCAL && l.k != E_TEMP) lr = ToAnyReg(l);
        } else if ((op == _OP_ADD || op == _OP_SUB) && SmallInt(r) && !IsConst(l)) {
            // a register plus or minus a small integer: the integer rides in the instruction
            lr = ToAnyReg(l);
            FreeExp(l);
            SQInteger t = Temp();
            _fs->Emit(op == _OP_ADD ? _OP_ADDI : _OP_SUBI, t, lr, (uint16_t)(int16_t)r.ival);
            return Exp::Reg(E_TEMP, t);
        } else {
            rr = ToRK(r, kr);
            lr = ToRK(l, kl);
        }
        FreeExp(r);
        FreeExp(l);
        SQInteger t = Temp();
        if (op == _OP_IN || op == _OP_INSTANCEOF)
            _fs->Emit(op, t, lr, rr, kl ? OPF_BK : 0);
        else
            _fs->Emit(op, t, lr, rr, (uint8_t)((kl ? OPF_BK : 0) | (kr ? OPF_CK : 0)));
        return Exp::Reg(E_TEMP, t);
    }

    Exp UnaryOp(uint8_t op, Exp e) {
        SQInteger r = ToAnyReg(e);
        FreeExp(e);
        SQInteger t = Temp();
        _fs->Emit(op, t, r);
        return Exp::Reg(E_TEMP, t);
    }

    Exp Unary() {
        DepthGuard g(this);
        switch (_token) {
        case '-': {
            Lex();
            Exp e = Unary();
            if (e.k == E_INT) return Exp::Int((SQInteger)(0u - (uint32_t)e.ival));
            if (e.k == E_FLOAT) return Exp::Float(-e.fval);
            return UnaryOp(_OP_NEG, e);
        }
        case '!': {
            Lex();
            Exp e = Unary();
            return UnaryOp(_OP_NOT, e);
        }
        case '~': {
            Lex();
            Exp e = Unary();
            if (e.k == E_INT) return Exp::Int((SQInteger) ~(uint32_t)e.ival);
            return UnaryOp(_OP_BNOT, e);
        }
        case TK_TYPEOF: {
            Lex();
            Exp e = Unary();
            return UnaryOp(_OP_TYPEOF, e);
        }
        case TK_CLONE: {
            Lex();
            Exp e = Unary();
            return UnaryOp(_OP_CLONE, e);
        }
        case TK_RESUME: {
            Lex();
            Exp e = Unary();
            return UnaryOp(_OP_RESUME, e);
        }
        case TK_DELETE: {
            Lex();
            Exp e = Unary();
            if (e.k != E_FIELD) Error("can't delete an expression");
            FreeExp(e);
            SQInteger t = Temp();
            _fs->Emit(_OP_DELETE, t, e.obj, e.key, e.keyK ? OPF_CK : 0);
            return Exp::Reg(E_TEMP, t);
        }
        case TK_PLUSPLUS:
        case TK_MINUSMINUS: {
            SQInteger step = _token == TK_PLUSPLUS ? 1 : -1;
            Lex();
            Exp e = Unary();
            return PreIncrement(e, step);
        }
        default: return Postfix();
        }
    }

    Exp PreIncrement(Exp& e, SQInteger step) {
        switch (e.k) {
        case E_LOCAL:
            if (e.r == 0) Error("can't assign expression");
            EmitAddInt(e.r, e.r, step);
            return e;
        case E_OUTER: {
            SQInteger t = Temp();
            _fs->Emit(_OP_GETOUTER, t, e.r);
            EmitAddInt(t, t, step);
            _fs->Emit(_OP_SETOUTER, e.r, t);
            return Exp::Reg(E_TEMP, t);
        }
        case E_FIELD: {
            SQInteger t = Temp();
            Exp cur = e;
            ToReg(cur, t);
            EmitAddInt(t, t, step);
            _fs->Emit(_OP_SET, e.obj, e.key, t, e.keyK ? OPF_BK : 0);
            Exp val = Exp::Reg(E_TEMP, t);
            return ResultAbove(e, val);
        }
        default: Error("can't '++' or '--' an expression");
        }
    }

    Exp PostIncrement(Exp& e, SQInteger step) {
        switch (e.k) {
        case E_LOCAL: {
            if (e.r == 0) Error("can't assign expression");
            Exp p = Exp::Reg(E_POSTINC, e.r);
            p.ival = step;
            return p;
        }
        case E_OUTER: {
            SQInteger t = Temp();
            _fs->Emit(_OP_GETOUTER, t, e.r);
            SQInteger u = Temp();
            EmitAddInt(u, t, step);
            _fs->Emit(_OP_SETOUTER, e.r, u);
            FreeReg(u);
            return Exp::Reg(E_TEMP, t);
        }
        case E_FIELD: {
            SQInteger t = Temp();
            Exp cur = e;
            ToReg(cur, t);
            SQInteger u = Temp();
            EmitAddInt(u, t, step);
            _fs->Emit(_OP_SET, e.obj, e.key, u, e.keyK ? OPF_BK : 0);
            FreeReg(u);
            Exp val = Exp::Reg(E_TEMP, t);
            return ResultAbove(e, val);
        }
        default: Error("can't '++' or '--' an expression");
        }
    }

    Exp Field(Exp& obj, Exp& key) {
        Exp f;
        f.k = E_FIELD;
        bool objTemp = obj.k != E_LOCAL;
        f.obj = ToAnyReg(obj);
        f.objTemp = objTemp && obj.k == E_TEMP;
        bool kk;
        SQInteger kr = ToRK(key, kk);
        f.key = kr;
        f.keyK = kk;
        f.keyTemp = !kk && key.k == E_TEMP;
        f.base = obj.base;
        return f;
    }

    Exp StringConst(const std::string& s) {
        Exp e;
        e.k = E_K;
        e.r = ConstIndex(_ss->StringObj(s.data(), (SQInteger)s.size()));
        return e;
    }

    Exp Postfix() {
        Exp e = Primary();
        for (;;) {
            switch (_token) {
            case '.': {
                Lex();
                if (_token != TK_IDENTIFIER && _token != TK_CONSTRUCTOR)
                    Error("expected 'IDENTIFIER'");
                std::string name = _token == TK_CONSTRUCTOR ? "constructor" : _lex.svalue;
                Lex();
                Exp key = StringConst(name);
                e = Field(e, key);
                break;
            }
            case '[': {
                if (_lex.newlineBefore) return e;
                Lex();
                Exp obj = e;
                if (obj.k != E_LOCAL && obj.k != E_TEMP) ToNextReg(obj);
                Exp key = Expression();
                Expect(']');
                e = Field(obj, key);
                break;
            }
            case '(': e = Call(e); break;
            case TK_PLUSPLUS:
            case TK_MINUSMINUS: {
                if (_lex.newlineBefore) return e;
                SQInteger step = _token == TK_PLUSPLUS ? 1 : -1;
                Lex();
                return PostIncrement(e, step);
            }
            default: return e;
            }
        }
    }

    Exp Call(Exp& callee) {
        SQInteger base = _fs->_freereg;
        SQInteger f, th;
        SQInteger localfn = -1;
        if (callee.k == E_LOCAL) {
            // A function held in a local is read once the arguments ran, which may change
            // the local; 'this' goes to its register first. Both moves are marked: the
            // function's build has the call read the local in place where it can
            // (CALLLOCAL).
            localfn = callee.r;
            f = base = Temp();
            th = Temp();
            _fs->Emit(_OP_MOVE, th, 0, 0, OPF_LOCALCALLEE);
        } else if (callee.k == E_FIELD) {
            if (callee.objTemp)
                base = callee.obj;
            else if (callee.keyTemp)
                base = callee.key;
            f = Temp();
            Exp get = callee;
            ToReg(get, f);
            th = Temp();
            _fs->Emit(_OP_MOVE, th, callee.base ? 0 : callee.obj);
        } else {
            SQInteger pc = _fs->Pc();
            if (callee.k == E_TEMP && callee.r == _fs->_freereg - 1) {
                f = callee.r;
            } else {
                ToNextReg(callee);
                f = callee.r;
            }
            base = f;
            th = Temp();
            SQInteger movepc = _fs->Emit(_OP_MOVE, th, 0);
            // The function and 'this' go to their registers in one step. The second move
            // stays in place, skipped, so that no position in the code shifts.
            if (movepc == pc + 1 && th == f + 1 && _fs->_code[(size_t)pc].op == _OP_MOVE &&
                _fs->_code[(size_t)pc].a == f) {
                _fs->_code[(size_t)pc].op = _OP_MOVE2;
                _fs->_code[(size_t)pc].c = 0;
            }
        }
        Lex(); // '('
        SQInteger nargs = 1;
        while (_token != ')') {
            SQInteger r = _fs->_freereg;
            Exp a = Expression();
            ToNextAt(a, r);
            nargs++;
            if (nargs > 0xFFFF) Error("too many arguments");
            // As in the language, arguments need no comma between them.
            if (_token == ',') {
                Lex();
                if (_token == ')') Error("expression expected, found ')'");
            }
        }
        Lex();
        _fs->FreeTo(base);
        SQInteger res = Temp();
        if (localfn >= 0) _fs->Emit(_OP_MOVE, f, localfn, 0, OPF_LOCALCALLEE);
        _fs->Emit(_OP_CALL, res, f, nargs);
        if (_token == '{' && !_lex.newlineBefore && !_classbase) CallInitializer(res);
        return Exp::Reg(E_TEMP, res);
    }

    // "f() { a = 1, [k] = 2 }": assigns existing slots of the call's result in register t.
    void CallInitializer(SQInteger t) {
        Lex();
        while (_token != '}') {
            if (_token == TK_EOB) Error("unexpected end of script");
            Exp key;
            if (_token == '[') {
                Lex();
                key = Expression();
                Expect(']');
                if (!IsConst(key) && key.k != E_TEMP && key.k != E_LOCAL) ToNextReg(key);
            } else if (_token == TK_IDENTIFIER) {
                std::string name = _lex.svalue;
                Lex();
                key = StringConst(name);
            } else {
                Error("expected 'IDENTIFIER'");
            }
            Expect('=');
            Exp val = Expression();
            EmitKeyedStore(_OP_SET, t, key, val);
            if (_token == ',') Lex();
        }
        Lex();
    }

    Exp ConstToExp(const SQObject& v) {
        switch (sqtype(v)) {
        case OT_INTEGER: return Exp::Int(_integer(v));
        case OT_FLOAT: return Exp::Float(_float(v));
        case OT_BOOL: {
            Exp e;
            e.k = E_BOOL;
            e.ival = _integer(v);
            return e;
        }
        case OT_NULL: return Exp();
        default: {
            Exp e;
            e.k = E_K;
            e.r = ConstIndex(v);
            return e;
        }
        }
    }

    Exp Primary() {
        DepthGuard g(this);
        switch (_token) {
        case TK_INTEGER: {
            Exp e = Exp::Int(_lex.nvalue);
            Lex();
            return e;
        }
        case TK_FLOAT: {
            Exp e = Exp::Float(_lex.fvalue);
            Lex();
            return e;
        }
        case TK_STRING_LITERAL: {
            Exp e = StringConst(_lex.svalue);
            Lex();
            return e;
        }
        case TK_NULL: Lex(); return Exp();
        case TK_TRUE:
        case TK_FALSE: {
            Exp e;
            e.k = E_BOOL;
            e.ival = _token == TK_TRUE ? 1 : 0;
            Lex();
            return e;
        }
        case TK___LINE__: {
            Exp e = Exp::Int(_lex.tokline);
            Lex();
            return e;
        }
        case TK___FILE__: {
            Exp e;
            e.k = E_K;
            e.r = ConstIndex(_sourcename);
            Lex();
            return e;
        }
        case TK_THIS: Lex(); return Exp::Reg(E_LOCAL, 0);
        case TK_DOUBLE_COLON: {
            Lex();
            SQInteger t = Temp();
            _fs->Emit(_OP_LOADROOT, t);
            Exp obj = Exp::Reg(E_TEMP, t);
            SQObjectPtr name = ExpectIdentifier();
            Exp key;
            key.k = E_K;
            key.r = ConstIndex(name);
            return Field(obj, key);
        }
        case TK_IDENTIFIER: return Identifier();
        case '(': {
            Lex();
            Exp e = CommaExpr();
            Expect(')');
            return e;
        }
        case '[': return ArrayLiteral();
        case '{': return TableLiteral();
        case TK_FUNCTION: {
            Lex();
            if (_token == '[') {
                // function[env](...): the closure is bound to env
                Lex();
                Exp env = Expression();
                Expect(']');
                ToNextReg(env);
                SQInteger t = FunctionBody(SQObjectPtr(), false, env.r + 1);
                _fs->FreeTo(env.r);
                SQInteger r = Temp();
                if (r != t) _fs->Emit(_OP_MOVE, r, t);
                return Exp::Reg(E_TEMP, r);
            }
            SQInteger t = FunctionBody(SQObjectPtr(), false);
            return Exp::Reg(E_TEMP, t);
        }
        case '@': {
            Lex();
            SQInteger t = FunctionBody(SQObjectPtr(), true);
            return Exp::Reg(E_TEMP, t);
        }
        case TK_CLASS: {
            Lex();
            SQInteger t = ClassExp();
            return Exp::Reg(E_TEMP, t);
        }
        case TK_BASE: {
            Lex();
            SQInteger t = Temp();
            _fs->Emit(_OP_GETBASE, t);
            Exp e = Exp::Reg(E_TEMP, t);
            e.base = true;
            return e;
        }
        case TK_RAWCALL: return RawCall();
        default: Error("expression expected");
        }
    }

    Exp Identifier() {
        SQObjectPtr name = _ss->StringObj(_lex.svalue.data(), (SQInteger)_lex.svalue.size());
        Lex();
        return Identifier(name);
    }

    Exp Identifier(const SQObjectPtr& name) {
        SQInteger li = _fs->FindLocal(name);
        if (li >= 0) return Exp::Reg(E_LOCAL, _fs->_locals[(size_t)li].reg);
        SQInteger oi = _fs->FindOuter(name);
        if (oi >= 0) return Exp::Reg(E_OUTER, oi);
        if (sqtype(_ss->_consts) == OT_TABLE) {
            SQObjectPtr cv;
            if (_table(_ss->_consts)->Get(name, cv)) {
                if (sqtype(cv) == OT_TABLE) {
                    // enum member: resolved now
                    Expect('.');
                    SQObjectPtr member = ExpectIdentifier();
                    SQObjectPtr mv;
                    if (!_table(cv)->Get(member, mv))
                        Error("invalid constant [" + std::string(_string(name)->_val) + "." +
                              _string(member)->_val + "]");
                    return ConstToExp(mv);
                }
                return ConstToExp(cv);
            }
        }
        return EnvField(name);
    }

    // this[name] for a name that is neither local, captured nor constant.
    Exp EnvField(const SQObjectPtr& name) {
        Exp obj = Exp::Reg(E_LOCAL, 0);
        Exp key;
        key.k = E_K;
        key.r = ConstIndex(name);
        Exp e = Field(obj, key);
        e.env = true;
        return e;
    }

    Exp ArrayLiteral() {
        Lex(); // '['
        SQInteger t = Temp();
        SQInteger pc = _fs->Emit(_OP_NEWARRAY, t, 0);
        SQInteger n = 0;
        while (_token != ']') {
            Exp v = Expression();
            SQInteger r = ToAnyReg(v);
            _fs->Emit(_OP_APPEND, t, r);
            FreeExp(v);
            n++;
            if (_token == ',') Lex(); // separators are optional
        }
        Lex();
        _fs->_code[(size_t)pc].b = (uint16_t)(n > 0xFFFF ? 0xFFFF : n);
        return Exp::Reg(E_TEMP, t);
    }

    Exp TableLiteral() {
        Lex(); // '{'
        SQInteger t = Temp();
        TableEntries(t, '}');
        return Exp::Reg(E_TEMP, t);
    }

    // Emits a new table into register t filled with "key = value" entries up to `close`.
    void TableEntries(SQInteger t, int close) {
        SQInteger pc = _fs->Emit(_OP_NEWTABLE, t, 0);
        SQInteger n = 0;
        while (_token != close) {
            Exp key;
            if (_token == TK_FUNCTION) {
                Lex();
                SQObjectPtr name = ExpectIdentifier();
                key.k = E_K;
                key.r = ConstIndex(name);
                SQInteger f = FunctionBody(name, false);
                Exp val = Exp::Reg(E_TEMP, f);
                EmitNewSlot(t, key, val);
            } else {
                if (_token == '[') {
                    Lex();
                    key = Expression();
                    Expect(']');
                    if (!IsConst(key) && key.k != E_TEMP && key.k != E_LOCAL) ToNextReg(key);
                    Expect('=');
                } else if (_token == TK_STRING_LITERAL) {
                    key = StringConst(_lex.svalue);
                    Lex();
                    Expect(':');
                } else if (_token == TK_IDENTIFIER || _token == TK_CONSTRUCTOR) {
                    std::string name = _token == TK_CONSTRUCTOR ? "constructor" : _lex.svalue;
                    Lex();
                    key = StringConst(name);
                    Expect('=');
                } else {
                    Error("expected 'IDENTIFIER'");
                }
                Exp val = Expression();
                EmitNewSlot(t, key, val);
            }
            n++;
            if (_token == ',') Lex();
        }
        Lex();
        _fs->_code[(size_t)pc].b = (uint16_t)(n > 0xFFFF ? 0xFFFF : n);
    }

    // "[extends base] [</ attributes />] { members }" after 'class': emits the class into a
    // new temporary, which is returned.
    SQInteger ClassExp() {
        DepthGuard g(this);
        SQInteger t = Temp();
        uint8_t flags = 0;
        SQInteger breg = 0, areg = 0;
        if (_token == TK_EXTENDS) {
            Lex();
            breg = _fs->_freereg;
            // "extends makeBase() {": the brace opens the class body, not an initializer.
            const bool saved = _classbase;
            _classbase = true;
            Exp b = Expression();
            _classbase = saved;
            ToNextAt(b, breg);
            flags |= OPF_HASBASE;
        }
        if (_token == TK_ATTR_OPEN) {
            Lex();
            areg = Temp();
            TableEntries(areg, TK_ATTR_CLOSE);
            flags |= OPF_HASATTRS;
        }
        _fs->Emit(_OP_NEWCLASS, t, breg, areg, flags);
        _fs->FreeTo(t + 1);
        ClassBody(t);
        return t;
    }

    void ClassBody(SQInteger t) {
        Expect('{');
        while (_token != '}') {
            if (_token == TK_EOB) Error("unexpected end of script");
            uint8_t flags = 0;
            if (_token == TK_ATTR_OPEN) {
                Lex();
                SQInteger a = Temp();
                if (a != t + 1) Error("internal error: attribute register");
                TableEntries(a, TK_ATTR_CLOSE);
                flags |= OPF_MEMBERATTRS;
            }
            if (_token == TK_STATIC) {
                Lex();
                flags |= OPF_STATIC;
            }
            Exp key, val;
            if (_token == TK_FUNCTION || _token == TK_CONSTRUCTOR) {
                bool ctor = _token == TK_CONSTRUCTOR;
                Lex();
                SQObjectPtr name = ctor ? _ss->StringObj("constructor") : ExpectIdentifier();
                key.k = E_K;
                key.r = ConstIndex(name);
                val = Exp::Reg(E_TEMP, FunctionBody(name, false));
            } else if (_token == '[') {
                Lex();
                key = Expression();
                Expect(']');
                if (!IsConst(key)) ToNextReg(key);
                Expect('=');
                val = Expression();
            } else if (_token == TK_IDENTIFIER) {
                key = StringConst(_lex.svalue);
                Lex();
                Expect('=');
                val = Expression();
            } else {
                Error("expected 'IDENTIFIER'");
            }
            bool kk, kv;
            SQInteger k = ToRK(key, kk);
            SQInteger v = ToRK(val, kv);
            if (!kv && val.k != E_LOCAL && val.k != E_TEMP) v = ToAnyReg(val);
            _fs->Emit(_OP_NEWMEMBER, t, k, v,
                      (uint8_t)(flags | (kk ? OPF_BK : 0) | (kv ? OPF_CK : 0)));
            _fs->FreeTo(t + 1);
            if (_token == ';' || _token == ',') Lex();
        }
        Lex();
    }

    // class name[.name...] ... : a new slot in 'this' (or in the named table).
    void ClassStatement() {
        Lex();
        if (_token != TK_IDENTIFIER) Error("invalid class name");
        SQObjectPtr name = ExpectIdentifier();
        Exp obj = Exp::Reg(E_LOCAL, 0);
        Exp key;
        key.k = E_K;
        key.r = ConstIndex(name);
        bool nested = false;
        while (_token == '.') {
            Lex();
            Exp cur = nested ? Field(obj, key) : Identifier(name);
            obj = cur;
            if (obj.k != E_LOCAL) ToNextReg(obj);
            nested = true;
            name = ExpectIdentifier();
            key.k = E_K;
            key.r = ConstIndex(name);
        }
        SQInteger objreg = nested ? obj.r : 0;
        SQInteger t = ClassExp();
        bool kk;
        SQInteger k = ToRK(key, kk);
        _fs->Emit(_OP_NEWSLOT, objreg, k, t, kk ? OPF_BK : 0);
        _fs->FreeTo(t);
        if (nested) FreeExp(obj);
    }

    void EmitNewSlot(SQInteger t, Exp& key, Exp& val) { EmitKeyedStore(_OP_NEWSLOT, t, key, val); }

    // R[t][key] = val through NEWSLOT or SET.
    void EmitKeyedStore(SQOpcode op, SQInteger t, Exp& key, Exp& val) {
        bool kk, kv;
        SQInteger k = ToRK(key, kk);
        if (!kk && key.k != E_LOCAL && key.k != E_TEMP) k = ToAnyReg(key);
        SQInteger v = ToRK(val, kv);
        _fs->Emit(op, t, k, v, (uint8_t)((kk ? OPF_BK : 0) | (kv ? OPF_CK : 0)));
        FreeExp(val);
        FreeExp(key);
    }

    // Parses "(params) body" and emits a CLOSURE into a new temporary, which is returned.
    // rawcall(f, this, args...): a call with an explicit 'this'.
    Exp RawCall() {
        Lex();
        Expect('(');
        SQInteger f = _fs->_freereg;
        Exp fe = Expression();
        ToNextAt(fe, f);
        Expect(',');
        SQInteger nargs = 0;
        for (;;) {
            SQInteger r = _fs->_freereg;
            Exp a = Expression();
            ToNextAt(a, r);
            if (++nargs > 0xFFFF) Error("too many arguments");
            if (_token != ',') break;
            Lex();
        }
        Expect(')');
        _fs->FreeTo(f);
        SQInteger res = Temp();
        _fs->Emit(_OP_CALL, res, f, nargs);
        return Exp::Reg(E_TEMP, res);
    }

    // envreg: register + 1 of the environment the closure is bound to, 0 for none.
    SQInteger FunctionBody(const SQObjectPtr& name, bool lambda, SQInteger envreg = 0) {
        DepthGuard g(this);
        Expect('(');
        SQFuncState* parent = _fs;
        auto child = std::make_unique<SQFuncState>(_ss, parent);
        child->_name = name;
        child->_sourcename = _sourcename;
        child->_currentline = parent->_currentline;
        SQObjectPtr thisname = _ss->StringObj("this");
        child->PushLocal(thisname);
        child->_parameters.push_back(thisname);
        SQInteger firstdefault = -1;
        while (_token != ')') {
            if (_token == TK_VARPARAMS) {
                if (firstdefault >= 0)
                    Error("function with default parameters cannot have variable number of "
                          "parameters");
                Lex();
                child->_varparams = true;
                if (_token != ')') Error("expected ')'");
                break;
            }
            SQObjectPtr pname = ExpectIdentifier();
            child->PushLocal(pname);
            child->_parameters.push_back(pname);
            if (_token == '=') {
                Lex();
                SQInteger r = _fs->_freereg;
                Exp d = Expression(); // in the enclosing function
                ToNextAt(d, r);
                if (firstdefault < 0) firstdefault = r;
                child->_defaultparams.push_back(r);
            } else if (firstdefault >= 0) {
                Error("expected '='");
            }
            if (_token == ',')
                Lex();
            else if (_token != ')')
                Error("expected ')'");
        }
        Lex();
        child->_nparams = (SQInteger)child->_locals.size();
        if (child->_varparams) child->PushLocal(_ss->StringObj("vargv"));

        // compile the body in the child
        std::vector<LoopInfo> savedloops;
        savedloops.swap(_loops);
        SQInteger savedtraps = _ntraps;
        SQInteger savedtarget = _lasttarget;
        _ntraps = 0;
        _lasttarget = -1;
        _fs = child.get();
        if (lambda) {
            Exp e = Expression();
            EmitReturnValue(e);
        } else {
            Statement();
        }
        _fs->Emit(_OP_RETURN, 0, 0, 0, 0);
        _fs->PopLocalsTo(0);
        _fs = parent;
        _loops.swap(savedloops);
        _ntraps = savedtraps;
        _lasttarget = savedtarget;

        SQFunctionProto* p = child->Build();
        SQObjectPtr protoobj(OT_FUNCPROTO, p);
        p->_uiRef--;
        SQInteger idx = (SQInteger)parent->_functions.size();
        if (idx > 0xFFFF) Error("too many functions");
        parent->_functions.push_back(protoobj);
        if (firstdefault >= 0) _fs->FreeTo(firstdefault);
        SQInteger t = Temp();
        _fs->Emit(_OP_CLOSURE, t, idx, envreg);
        return t;
    }

    // ---------------------------------------------------------------- statements

    struct Scope {
        size_t nlocals;
        SQInteger freereg;
    };

    Scope BeginScope() { return Scope{_fs->_locals.size(), _fs->_freereg}; }

    // A loop's own locals end with its last instruction: what follows the loop does not
    // list them among its locals.
    void EndScope(const Scope& s, bool loop = false) {
        if (_fs->AnyCapturedFrom(s.nlocals)) _fs->Emit(_OP_CLOSE, s.freereg);
        _fs->PopLocalsTo(s.nlocals, loop ? _fs->Pc() - 1 : _fs->Pc());
        _fs->FreeTo(s.freereg);
    }

    void BindLocal(const SQObjectPtr& name, SQInteger reg) {
        SQFuncState::Local l;
        l.name = name;
        l.reg = reg;
        l.startpc = _fs->Pc();
        _fs->_locals.push_back(std::move(l));
    }

    void Statement() {
        DepthGuard g(this);
        // Compiled with debug infos, each line's first statement tells the debug hook.
        if (_ss->_debuginfo && _token != ';' && _token != '{' && _lex.tokline != _fs->_lastlineop) {
            SQInteger line = _fs->_currentline;
            _fs->_currentline = _lex.tokline;
            _fs->EmitSBX(_OP_LINE, 0, _lex.tokline);
            _fs->_currentline = line;
            _fs->_lastlineop = _lex.tokline;
        }
        switch (_token) {
        case ';': Lex(); return;
        case '{': {
            Lex();
            Scope s = BeginScope();
            while (_token != '}') Statement(); // the end of the script is no statement
            Lex();
            EndScope(s);
            return;
        }
        case TK_LOCAL: LocalStatement(); return;
        case TK_IF: IfStatement(); return;
        case TK_WHILE: WhileStatement(); return;
        case TK_DO: DoWhileStatement(); return;
        case TK_FOR: ForStatement(); return;
        case TK_FOREACH: ForeachStatement(); return;
        case TK_SWITCH: SwitchStatement(); return;
        case TK_RETURN: ReturnStatement(); return;
        case TK_BREAK:
        case TK_CONTINUE: {
            bool isbreak = _token == TK_BREAK;
            Lex();
            LoopInfo* target = nullptr;
            for (size_t k = _loops.size(); k-- > 0;) {
                if (isbreak || !_loops[k].isswitch) {
                    target = &_loops[k];
                    break;
                }
            }
            if (!target)
                Error(isbreak ? "'break' has to be in a loop block"
                              : "'continue' has to be in a loop block");
            if (_ntraps > target->ntraps) _fs->EmitSBX(_OP_POPTRAP, 0, _ntraps - target->ntraps);
            _fs->Emit(_OP_CLOSE, target->freereg);
            SQInteger j = _fs->EmitSBX(_OP_JMP, 0, 0);
            (isbreak ? target->breaks : target->continues).push_back(j);
            EndStatement();
            return;
        }
        case TK_FUNCTION: FunctionStatement(); return;
        case TK_CLASS: ClassStatement(); return;
        case TK_ENUM: EnumStatement(); return;
        case TK_CONST: ConstStatement(); return;
        case TK_TRY: TryStatement(); return;
        case TK_THROW: {
            Lex();
            Exp e = Expression();
            SQInteger r = ToAnyReg(e);
            _fs->Emit(_OP_THROW, r);
            FreeExp(e);
            EndStatement();
            return;
        }
        case TK_YIELD: {
            Lex();
            _fs->_bgenerator = true;
            if (IsEndOfStatement()) {
                _fs->Emit(_OP_YIELD, 0, 0, 0, 0);
                EndStatement();
                return;
            }
            Exp e = CommaExpr();
            SQInteger r = ToAnyReg(e);
            _fs->Emit(_OP_YIELD, r, 0, 0, 1);
            FreeExp(e);
            EndStatement();
            return;
        }
        default: {
            Exp e = CommaExpr();
            Discard(e);
            EndStatement();
            return;
        }
        }
    }

    void LocalStatement() {
        Lex();
        if (_token == TK_FUNCTION) {
            Lex();
            // The name is bound after the body: a local function cannot see itself.
            SQObjectPtr name = ExpectIdentifier();
            SQInteger t = FunctionBody(name, false);
            _fs->FreeTo(t + 1);
            BindLocal(name, t);
            return;
        }
        for (;;) {
            SQObjectPtr name = ExpectIdentifier();
            SQInteger r = _fs->_freereg;
            if (_token == '=') {
                Lex();
                Exp e = Expression();
                ToNextAt(e, r);
            } else {
                Temp();
                _fs->EmitSBX(_OP_LOADNULLS, r, 1);
            }
            BindLocal(name, r);
            if (_token != ',') break;
            Lex();
        }
        EndStatement();
    }

    void IfStatement() {
        Lex();
        Expect('(');
        Exp c = CommaExpr();
        Expect(')');
        SQInteger jf = JumpIfFalse(c);
        Statement();
        if (_token == TK_ELSE) {
            SQInteger jend = _fs->EmitSBX(_OP_JMP, 0, 0);
            PatchHere(jf);
            Lex();
            Statement();
            PatchHere(jend);
        } else {
            PatchHere(jf);
        }
    }

    void BeginLoop(bool isswitch = false) {
        LoopInfo l;
        l.ntraps = _ntraps;
        l.freereg = _fs->_freereg;
        l.isswitch = isswitch;
        _loops.push_back(std::move(l));
    }

    void EndLoop(SQInteger continuetarget) {
        LoopInfo l = std::move(_loops.back());
        _loops.pop_back();
        for (SQInteger j : l.continues) _fs->PatchJump(j, continuetarget);
        for (SQInteger j : l.breaks) PatchHere(j);
    }

    // The jump from the end of a loop's body to its test at `start`, whose exit jump is jf.
    // A test that is one comparison is repeated there instead, negated, jumping back while the
    // loop goes on: one dispatch per turn instead of a jump and the test. Every relation comes
    // from one three-way result, so the negation is exact.
    void JumpBack(SQInteger start, SQInteger jf, SQInteger condline) {
        if (jf != start + 1 ||
            (_fs->_code[(size_t)start].op != _OP_JCMP && _fs->_code[(size_t)start].op != _OP_JCMPI)) {
            JumpTo(_OP_JMP, 0, start);
            return;
        }
        SQInstruction test = _fs->_code[(size_t)start];
        test.a ^= REL_ALL;
        // A counter stepped just before the test: the step runs the test and its jump too
        // while both are integers (it is a plain ADDI otherwise, and the test still follows).
        if (_fs->Pc() > start + 2) {
            SQInstruction& step = _fs->Last();
            if (step.op == _OP_ADDI && step.a == test.b && !(test.flags & OPF_BK))
                step.op = test.op == _OP_JCMP ? _OP_ADDI_JCMP : _OP_ADDI_JCMPI;
        }
        // errors of the repeated test are reported at the test's line
        SQInteger line = _fs->_currentline;
        _fs->_currentline = condline;
        _fs->Emit(test.op, test.a, test.b, test.c, test.flags);
        JumpTo(_OP_JMP, 0, start + 2);
        _fs->_currentline = line;
    }

    void WhileStatement() {
        Lex();
        SQInteger start = _fs->Pc();
        Expect('(');
        Exp c = CommaExpr();
        Expect(')');
        SQInteger condline = _fs->_lastline;
        SQInteger jf = JumpIfFalse(c);
        BeginLoop();
        Statement();
        JumpBack(start, jf, condline);
        PatchHere(jf);
        EndLoop(start);
    }

    void DoWhileStatement() {
        Lex();
        SQInteger start = _fs->Pc();
        BeginLoop();
        Statement();
        if (_token != TK_WHILE) Error("expected 'while'");
        Lex();
        SQInteger conttarget = _fs->Pc();
        _lasttarget = conttarget;
        Expect('(');
        Exp c = CommaExpr();
        Expect(')');
        SQInteger r = ToAnyReg(c);
        FreeExp(c);
        JumpTo(_OP_JNZ, r, start);
        EndLoop(conttarget);
    }

    void ForStatement() {
        Lex();
        Scope s = BeginScope();
        Expect('(');
        if (_token == TK_LOCAL) {
            LocalStatementNoEnd();
        } else if (_token != ';') {
            Exp e = CommaExpr();
            Discard(e);
        }
        Expect(';');
        SQInteger start = _fs->Pc();
        SQInteger jf = -1, condline = -1;
        if (_token != ';') {
            Exp c = CommaExpr();
            condline = _fs->_lastline;
            jf = JumpIfFalse(c);
        }
        Expect(';');
        // the step is compiled now but placed after the body
        size_t stepstart = _fs->_code.size();
        size_t linestart = _fs->_lineinfos.size();
        if (_token != ')') {
            Exp e = CommaExpr();
            Discard(e);
        }
        Expect(')');
        std::vector<SQInstruction> step(_fs->_code.begin() + (long)stepstart, _fs->_code.end());
        std::vector<SQLineInfo> steplines(_fs->_lineinfos.begin() + (long)linestart,
                                          _fs->_lineinfos.end());
        _fs->_code.resize(stepstart);
        _fs->_lineinfos.resize(linestart);
        _fs->_lastline = -1;
        BeginLoop();
        Statement();
        SQInteger conttarget = _fs->Pc();
        _lasttarget = conttarget;
        for (auto& li : steplines) {
            li._op = li._op - (SQInteger)stepstart + conttarget;
            _fs->_lineinfos.push_back(li);
        }
        _fs->_lastline = -1;
        for (auto& ins : step) _fs->_code.push_back(ins);
        JumpBack(start, jf, condline);
        if (jf >= 0) PatchHere(jf);
        EndLoop(conttarget);
        EndScope(s, true);
    }

    void LocalStatementNoEnd() {
        Lex();
        for (;;) {
            SQObjectPtr name = ExpectIdentifier();
            SQInteger r = _fs->_freereg;
            if (_token == '=') {
                Lex();
                Exp e = Expression();
                ToNextAt(e, r);
            } else {
                Temp();
                _fs->EmitSBX(_OP_LOADNULLS, r, 1);
            }
            BindLocal(name, r);
            if (_token != ',') break;
            Lex();
        }
    }

    void ForeachStatement() {
        Lex();
        Expect('(');
        SQObjectPtr first = ExpectIdentifier();
        SQObjectPtr keyname, valname;
        if (_token == ',') {
            Lex();
            keyname = first;
            valname = ExpectIdentifier();
        } else {
            valname = first;
        }
        Expect(TK_IN);
        Scope s = BeginScope();
        SQInteger base = Temp(); // container
        Exp c = Expression();
        Expect(')');
        bool plainlocal = c.k == E_LOCAL;
        ToTarget(c, base);
        _fs->FreeTo(base + 1);
        SQInteger state = Temp();
        SQInteger kreg = Temp();
        SQInteger vreg = Temp();
        _fs->EmitSBX(_OP_LOADNULLS, kreg, 2);
        // The hidden locals carry names for the debug interface and the error report; as in
        // the language, the iteration state has one only over a container held in a local.
        BindLocal(sqtype(keyname) == OT_STRING ? keyname : _ss->StringObj("@INDEX@"), kreg);
        BindLocal(valname, vreg);
        if (plainlocal) BindLocal(_ss->StringObj("@ITERATOR@"), state);
        _fs->EmitSBX(_OP_FOREACH_PREP, base, 0);
        SQInteger jcheck = _fs->EmitSBX(_OP_JMP, 0, 0);
        SQInteger bodystart = _fs->Pc();
        BeginLoop();
        Statement();
        SQInteger check = _fs->Pc();
        _fs->PatchJump(jcheck, check);
        _lasttarget = check;
        SQInteger fj = _fs->EmitSBX(_OP_FOREACH, base, 0);
        _fs->PatchJump(fj, bodystart);
        EndLoop(check);
        EndScope(s, true);
    }

    void SwitchStatement() {
        Lex();
        Expect('(');
        Exp e = CommaExpr();
        Expect(')');
        Expect('{');
        SQInteger v = Temp();
        ToTarget(e, v);
        _fs->FreeTo(v + 1);
        BeginLoop(true);
        SQInteger pendingtest = -1; // jump from a failed case test to the next test
        SQInteger pendingfall = -1; // jump from a body over the next test
        while (_token == TK_CASE) {
            Lex();
            if (pendingtest >= 0) PatchHere(pendingtest);
            Exp cv = Expression();
            Expect(':');
            bool kc;
            SQInteger cr = ToRK(cv, kc);
            FreeExp(cv);
            SQInteger t = Temp();
            _fs->Emit(_OP_EQ, t, v, cr, kc ? OPF_CK : 0);
            Exp te = Exp::Reg(E_TEMP, t);
            pendingtest = JumpIfFalse(te);
            if (pendingfall >= 0) {
                PatchHere(pendingfall);
                pendingfall = -1;
            }
            Scope s = BeginScope();
            while (_token != TK_CASE && _token != TK_DEFAULT && _token != '}') {
                if (_token == TK_EOB) Error("expected '}'");
                Statement();
            }
            EndScope(s);
            pendingfall = _fs->EmitSBX(_OP_JMP, 0, 0);
        }
        if (pendingtest >= 0) PatchHere(pendingtest);
        if (pendingfall >= 0) PatchHere(pendingfall);
        if (_token == TK_DEFAULT) {
            Lex();
            Expect(':');
            Scope s = BeginScope();
            // The default clause ends the switch: a case after it is an error.
            while (_token != '}' && _token != TK_CASE && _token != TK_DEFAULT) {
                if (_token == TK_EOB) Error("expected '}'");
                Statement();
            }
            EndScope(s);
        }
        Expect('}');
        EndLoop(-1);
        _fs->FreeTo(v);
    }

    void ReturnStatement() {
        Lex();
        if (IsEndOfStatement()) {
            _fs->Emit(_OP_RETURN, 0, 0, 0, 0);
            EndStatement();
            return;
        }
        Exp e = CommaExpr();
        EmitReturnValue(e);
        EndStatement();
    }

    // "return e" of a statement or a lambda body; a call just made outside any try becomes a
    // tail call, which leaves the frame before the callee runs.
    void EmitReturnValue(Exp& e) {
        SQInteger r = ToAnyReg(e);
        SQInstruction* last = _ntraps == 0 ? LastWriting(e) : nullptr;
        if (last && last->op == _OP_CALL) last->op = _OP_TAILCALL;
        _fs->Emit(_OP_RETURN, r, 0, 0, 1);
        FreeExp(e);
    }

    void FunctionStatement() {
        Lex();
        SQObjectPtr name = ExpectIdentifier();
        Exp obj;
        Exp key;
        key.k = E_K;
        key.r = ConstIndex(name);
        bool first = true;
        while (_token == TK_DOUBLE_COLON) {
            Lex();
            // The first name is a slot of 'this' (or the root table), never a local.
            Exp cur = first ? EnvField(name) : Field(obj, key);
            first = false;
            obj = cur;
            ToNextReg(obj);
            // "function C::constructor()" defines a constructor outside its class
            if (_token == TK_CONSTRUCTOR) {
                Lex();
                name = _ss->_constructoridx;
            } else {
                name = ExpectIdentifier();
            }
            key.k = E_K;
            key.r = ConstIndex(name);
        }
        SQInteger t = FunctionBody(name, false);
        Exp val = Exp::Reg(E_TEMP, t);
        bool kk;
        SQInteger k = ToRK(key, kk);
        _fs->Emit(_OP_NEWSLOT, first ? 0 : obj.r, k, t, kk ? OPF_BK : 0);
        FreeExp(key);
        FreeExp(val);
        if (!first) FreeExp(obj);
    }

    SQObjectPtr ConstantLiteral() {
        bool neg = false;
        if (_token == '-') {
            neg = true;
            Lex();
        }
        SQObjectPtr v;
        switch (_token) {
        case TK_INTEGER:
            v = SQObjectPtr(neg ? (SQInteger)(0u - (uint32_t)_lex.nvalue) : _lex.nvalue);
            break;
        case TK_FLOAT: v = SQObjectPtr(neg ? -_lex.fvalue : _lex.fvalue); break;
        case TK_STRING_LITERAL:
            if (neg) Error("scalar expected : integer, float");
            v = _ss->StringObj(_lex.svalue.data(), (SQInteger)_lex.svalue.size());
            break;
        case TK_TRUE:
        case TK_FALSE:
            if (neg) Error("scalar expected : integer, float");
            v = SQObjectPtr(_token == TK_TRUE);
            break;
        default: Error("scalar expected : integer, float, or string");
        }
        Lex();
        return v;
    }

    SQTable* ConstTable() {
        if (sqtype(_ss->_consts) != OT_TABLE)
            _ss->_consts = SQObjectPtr(OT_TABLE, new SQTable(_ss));
        return _table(_ss->_consts);
    }

    void ConstStatement() {
        Lex();
        SQObjectPtr name = ExpectIdentifier();
        Expect('=');
        SQObjectPtr v = ConstantLiteral();
        ConstTable()->NewSlot(name, v);
        EndStatement();
    }

    void EnumStatement() {
        Lex();
        SQObjectPtr name = ExpectIdentifier();
        Expect('{');
        SQTable* t = new SQTable(_ss);
        SQObjectPtr tobj(OT_TABLE, t);
        SQInteger counter = 0;
        while (_token != '}') {
            SQObjectPtr key = ExpectIdentifier();
            SQObjectPtr val;
            if (_token == '=') {
                Lex();
                val = ConstantLiteral();
            } else {
                val = SQObjectPtr(counter++);
            }
            t->NewSlot(key, val);
            if (_token == ',') Lex();
        }
        Lex();
        ConstTable()->NewSlot(name, tobj);
        if (_token == ';') Lex();
    }

    void TryStatement() {
        Lex();
        SQInteger errreg = _fs->_freereg;
        SQInteger trap = _fs->EmitSBX(_OP_PUSHTRAP, errreg, 0);
        _ntraps++;
        Statement();
        _ntraps--;
        _fs->EmitSBX(_OP_POPTRAP, 0, 1);
        SQInteger jend = _fs->EmitSBX(_OP_JMP, 0, 0);
        PatchHere(trap);
        if (_token != TK_CATCH) Error("expected 'catch'");
        Lex();
        Expect('(');
        SQObjectPtr name = ExpectIdentifier();
        Expect(')');
        Scope s = BeginScope();
        SQInteger r = Temp();
        if (r != errreg) Error("internal error: catch register");
        BindLocal(name, r);
        Statement();
        EndScope(s);
        PatchHere(jend);
    }
};

} // namespace

bool sq_compile_source(SQVM* v, const char* src, size_t size, const char* sourcename,
                       SQCompileResult& result) {
    Compiler c(v, src, size, sourcename);
    return c.Compile(result);
}
