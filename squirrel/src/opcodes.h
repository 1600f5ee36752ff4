// Bytecode. Register machine: operands name frame registers (R) or function literals (K).
// Every instruction is 8 bytes: op, flags, a and either (b, c) or a 32-bit signed sbx.
#pragma once

#include <cstdint>

// Flag bits for binary operators: operand b / c is a literal index instead of a register.
enum : uint8_t { OPF_BK = 1, OPF_CK = 2 };
// MOVE flag: the move of 'this' or of a named local for a call of that local (see CALLLOCAL).
enum : uint8_t { OPF_LOCALCALLEE = 1 };
// NEWCLASS / NEWMEMBER flags.
enum : uint8_t { OPF_HASBASE = 1, OPF_HASATTRS = 2, OPF_STATIC = 4, OPF_MEMBERATTRS = 8 };

#define SQ_OPCODES(X)                                                                              \
    X(LOADK)     /* R[a] = K[sbx] */                                                               \
    X(LOADINT)   /* R[a] = sbx */                                                                  \
    X(LOADFLOAT) /* R[a] = bit pattern sbx */                                                      \
    X(LOADNULLS) /* R[a .. a+sbx-1] = null */                                                      \
    X(LOADBOOL)  /* R[a] = sbx != 0 */                                                             \
    X(LOADROOT)  /* R[a] = root table */                                                           \
    X(MOVE)      /* R[a] = R[b] */                                                                 \
    X(MOVE2)     /* R[a] = R[b]; R[a+1] = R[c]; then skips the next instruction, that MOVE */      \
    X(GETOUTER)  /* R[a] = outer[b] */                                                             \
    X(SETOUTER)  /* outer[a] = R[b] */                                                             \
    X(GET)       /* R[a] = R[b][RK c] */                                                           \
    X(GETENV)    /* R[a] = this[RK c], then the root table; b caches the slot */                   \
    X(SET)       /* R[a][RK b] = RK c (existing slot) */                                           \
    X(NEWSLOT)   /* R[a][RK b] <- RK c */                                                          \
    X(DELETE)    /* R[a] = delete R[b][RK c] */                                                    \
    X(ADD)                                                                                         \
    X(SUB)                                                                                         \
    X(ADDI) /* R[a] = R[b] + c, c a signed 16-bit integer */                                       \
    X(SUBI) /* R[a] = R[b] - c, c a signed 16-bit integer */                                       \
    X(MUL)                                                                                         \
    X(DIV)                                                                                         \
    X(MOD)                                                                                         \
    X(BAND)                                                                                        \
    X(BOR)                                                                                         \
    X(BXOR)                                                                                        \
    X(SHL)                                                                                         \
    X(SHR)                                                                                         \
    X(USHR)                                                                                        \
    X(EQ)                                                                                          \
    X(NE)                                                                                          \
    X(LT)                                                                                          \
    X(LE)                                                                                          \
    X(GT)                                                                                          \
    X(GE)                                                                                          \
    X(CMP3) /* <=> */                                                                              \
    X(IN)   /* R[a] = RK b in R[c] */                                                              \
    X(INSTANCEOF)                                                                                  \
    X(NEG) /* R[a] = -R[b] */                                                                      \
    X(NOT)                                                                                         \
    X(BNOT)                                                                                        \
    X(TYPEOF)                                                                                      \
    X(CLONE)                                                                                       \
    X(JMP)          /* pc += sbx */                                                                \
    X(JZ)           /* if !R[a] pc += sbx */                                                       \
    X(JNZ)          /* if R[a] pc += sbx */                                                        \
    X(JCMP)         /* if RK b <a> RK c skip the next instruction, a jump; a a relation mask */    \
    X(JCMPI)        /* as JCMP with R[b] and the signed 16-bit integer c */                        \
    X(ADDI_JCMP)    /* ADDI, then the JCMP after it, which tests R[a] */                           \
    X(ADDI_JCMPI)   /* ADDI, then the JCMPI after it, which tests R[a] */                          \
    X(CALL)         /* R[a] = R[b](R[b+1] .. R[b+c]); R[b+1] is 'this' */                          \
    X(CALLLOCAL)    /* R[a+1] = R[0]; R[a] = R[b](R[a+1] .. R[a+c]), R[b] a local */               \
    X(TAILCALL)     /* return R[b](...) reusing the frame */                                       \
    X(RETURN)       /* return R[a] if flags else null */                                           \
    X(CLOSURE)      /* R[a] = closure of prototype b, bound to R[c-1] if c */                      \
    X(NEWCLASS)     /* R[a] = class; flags 1: base in R[b], 2: attributes in R[c] */               \
    X(NEWMEMBER)    /* R[a] class member RK b = RK c; flags 4 static, 8 attributes in R[a+1] */    \
    X(GETBASE)      /* R[a] = base class of the running method's class */                          \
    X(NEWTABLE)     /* R[a] = {} */                                                                \
    X(NEWARRAY)     /* R[a] = array with room for b */                                             \
    X(APPEND)       /* R[a].append(R[b]) */                                                        \
    X(FOREACH_PREP) /* R[a+1] = iteration state for R[a] */                                        \
    X(FOREACH)      /* advance R[a]: key R[a+2], value R[a+3]; jump by sbx while any */            \
    X(PUSHTRAP)     /* catch target pc + sbx, error into R[a] */                                   \
    X(POPTRAP)      /* drop sbx traps */                                                           \
    X(THROW)                                                                                       \
    X(CLOSE)  /* close outers at or above R[a] */                                                  \
    X(YIELD)  /* suspend the generator, giving R[a] if flags else null */                          \
    X(RESUME) /* R[a] = resume R[b] */                                                            \
    X(LINE)   /* a statement of line sbx starts: the debug hook hears of it */

enum SQOpcode : uint8_t {
#define SQ_OP_ENUM(name) _OP_##name,
    SQ_OPCODES(SQ_OP_ENUM)
#undef SQ_OP_ENUM
        _OP_COUNT
};

struct SQInstruction {
    uint8_t op;
    uint8_t flags;
    uint16_t a;
    union {
        int32_t sbx;
        struct {
            uint16_t b;
            uint16_t c;
        };
    };
};
static_assert(sizeof(SQInstruction) == 8);

// A relation as a fused comparison carries it in operand a: the outcomes of the three-way
// comparison (-1, 0, 1) for which it holds, one bit each (bit r + 1). Its negation is the
// mask's complement.
enum : uint8_t {
    REL_LT = 0b001,
    REL_EQ = 0b010,
    REL_GT = 0b100,
    REL_LE = REL_LT | REL_EQ,
    REL_GE = REL_GT | REL_EQ,
    REL_NE = REL_LT | REL_GT,
    REL_ALL = 0b111
};
// The mask of a comparison opcode, EQ to GE.
constexpr uint8_t sq_relation_mask(uint8_t op) {
    constexpr uint8_t kMasks[] = {REL_EQ, REL_NE, REL_LT, REL_LE, REL_GT, REL_GE};
    return kMasks[op - _OP_EQ];
}
static_assert(_OP_NE == _OP_EQ + 1 && _OP_LT == _OP_EQ + 2 && _OP_LE == _OP_EQ + 3 &&
              _OP_GT == _OP_EQ + 4 && _OP_GE == _OP_EQ + 5);

// Maximum registers per frame; the compiler refuses functions needing more.
constexpr int SQ_MAX_REGISTERS = 0xFFF0;
