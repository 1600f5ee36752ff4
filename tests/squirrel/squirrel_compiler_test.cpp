// Tokenizer and code generator internals.
#include "compiler.h"
#include "lexer.h"
#include "vm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<int> Tokens(const std::string& src) {
    SQLexer lex(src.data(), src.size());
    std::vector<int> out;
    for (;;) {
        int t = lex.Lex();
        if (t <= 0) break;
        out.push_back(t);
    }
    return out;
}

TEST(SquirrelLexer, OperatorsAreLongestMatch) {
    struct Case {
        const char* src;
        std::vector<int> tokens;
    };
    const Case cases[] = {
        {"<- <=> <= << < ", {TK_NEWSLOT, TK_3WAYSCMP, TK_LE, TK_SHIFTL, '<'}},
        {">>> >> >= >", {TK_USHIFTR, TK_SHIFTR, TK_GE, '>'}},
        {":: : ... .", {TK_DOUBLE_COLON, ':', TK_VARPARAMS, '.'}},
        {"++ += + -- -= -", {TK_PLUSPLUS, TK_PLUSEQ, '+', TK_MINUSMINUS, TK_MINUSEQ, '-'}},
        {"*= /= %= == != && || !",
         {TK_MULEQ, TK_DIVEQ, TK_MODEQ, TK_EQ, TK_NE, TK_AND, TK_OR, '!'}},
        {"</ /> @( @\"v\"", {TK_ATTR_OPEN, TK_ATTR_CLOSE, '@', '(', TK_STRING_LITERAL}},
        {"a // c\n b /* c */ c # c\n d",
         {TK_IDENTIFIER, TK_IDENTIFIER, TK_IDENTIFIER, TK_IDENTIFIER}},
        {"local function instanceof typeof", {TK_LOCAL, TK_FUNCTION, TK_INSTANCEOF, TK_TYPEOF}},
    };
    for (const Case& c : cases) EXPECT_EQ(Tokens(c.src), c.tokens) << c.src;
}

TEST(SquirrelLexer, NumberForms) {
    struct Case {
        const char* src;
        int token;
        SQInteger ivalue;
        SQFloat fvalue;
    };
    const Case cases[] = {
        {"0", TK_INTEGER, 0, 0},           {"2147483647", TK_INTEGER, 2147483647, 0},
        {"4294967295", TK_INTEGER, -1, 0}, // wraps to 32 bits
        {"0xff", TK_INTEGER, 255, 0},      {"0xFFFFFFFF", TK_INTEGER, -1, 0},
        {"017", TK_INTEGER, 15, 0},        {"'a'", TK_INTEGER, 97, 0},
        {"'\\xff'", TK_INTEGER, -1, 0}, // characters are signed
        {"1.5", TK_FLOAT, 0, 1.5f},        {"1.e2", TK_FLOAT, 0, 100.0f},
        {"2.5E-1", TK_FLOAT, 0, 0.25f},    {"1e3", TK_FLOAT, 0, 1000.0f},
    };
    for (const Case& c : cases) {
        std::string src = c.src;
        SQLexer lex(src.data(), src.size());
        ASSERT_EQ(lex.Lex(), c.token) << c.src;
        if (c.token == TK_INTEGER)
            EXPECT_EQ(lex.nvalue, c.ivalue) << c.src;
        else
            EXPECT_EQ(lex.fvalue, c.fvalue) << c.src;
    }
}

TEST(SquirrelLexer, StringEscapes) {
    struct Case {
        const char* src;
        std::string value;
    };
    const Case cases[] = {
        {"\"a\\tb\\n\"", "a\tb\n"},    {"\"\\x41BC\"", "ABC"}, // at most two hex digits
        {"\"\\u00e9\"", "\xc3\xa9"},   {"\"a\\0b\"", std::string("a\0b", 3)},
        {"@\"a\"\"b\\n\"", "a\"b\\n"}, {"@\"line\nbreak\"", "line\nbreak"},
    };
    for (const Case& c : cases) {
        std::string src = c.src;
        SQLexer lex(src.data(), src.size());
        ASSERT_EQ(lex.Lex(), TK_STRING_LITERAL) << c.src;
        EXPECT_EQ(lex.svalue, c.value) << c.src;
    }
}

TEST(SquirrelLexer, MalformedInputReportsErrors) {
    const char* bad[] = {"\"open", "\"new\nline\"", "'ab'", "1e", "/* never closed", "\"\\q\"", ".."};
    for (const char* b : bad) {
        std::string src = b;
        SQLexer lex(src.data(), src.size());
        int t = 0;
        for (int n = 0; n < 10 && (t = lex.Lex()) > 0; n++) {
        }
        EXPECT_EQ(t, -1) << b;
        EXPECT_FALSE(lex.error.empty()) << b;
    }
}

// Numbers read the way the language reads them, and a stray character is a token that the
// parser refuses rather than a lexer error.
TEST(SquirrelLexer, LenientNumbersAndStrayCharacters) {
    struct Case {
        const char* src;
        int token;
        double value;
    };
    const Case cases[] = {
        {"0x", TK_INTEGER, 0},   {"08", TK_INTEGER, 8},  {"017", TK_INTEGER, 15},
        {"1.2.3", TK_FLOAT, 1.2}, {"$", '$', 0},         {"`", '`', 0},
    };
    for (const Case& c : cases) {
        std::string src = c.src;
        SQLexer lex(src.data(), src.size());
        ASSERT_EQ(lex.Lex(), c.token) << c.src;
        if (c.token == TK_INTEGER) {
            EXPECT_EQ(lex.nvalue, (SQInteger)c.value) << c.src;
        }
        if (c.token == TK_FLOAT) {
            EXPECT_FLOAT_EQ(lex.fvalue, (SQFloat)c.value) << c.src;
        }
        EXPECT_EQ(lex.Lex(), TK_EOB) << c.src;
    }
}

class SquirrelCodegen : public ::testing::Test {
protected:
    void SetUp() override { v = sq_open(1024); }
    void TearDown() override { sq_close(v); }

    std::vector<SQInstruction> Compile(const std::string& src) {
        SQCompileResult res;
        EXPECT_TRUE(sq_compile_source(v, src.data(), src.size(), "t", res)) << res.error;
        if (sqtype(res.proto) != OT_FUNCPROTO) return {};
        return _funcproto(res.proto)->_instructions;
    }

    HSQUIRRELVM v = nullptr;
};

TEST_F(SquirrelCodegen, LiteralArithmeticIsFolded) {
    auto code = Compile("return 1 + 2 * 3 - (8 >> 1);");
    ASSERT_GE(code.size(), 2u);
    EXPECT_EQ(code[0].op, _OP_LOADINT);
    EXPECT_EQ(code[0].sbx, 3);
    EXPECT_EQ(code[1].op, _OP_RETURN);
}

TEST_F(SquirrelCodegen, DivisionByZeroIsLeftForRunTime) {
    auto code = Compile("return 1 / 0;");
    bool hasdiv = false;
    for (auto& i : code) hasdiv |= i.op == _OP_DIV;
    EXPECT_TRUE(hasdiv);
}

TEST_F(SquirrelCodegen, ConditionsCompareAndBranchInOneStep) {
    auto code = Compile("local a = 1, b = 2; if (a < b) a = b;");
    bool fused = false;
    for (auto& i : code) fused |= i.op == _OP_JCMP;
    EXPECT_TRUE(fused);
}

TEST_F(SquirrelCodegen, ReturnOfACallIsATailCall) {
    auto code = Compile("function f(n) { return n; } return f(1);");
    bool tail = false;
    for (auto& i : code) tail |= i.op == _OP_TAILCALL;
    EXPECT_TRUE(tail);
    // not inside try: the trap must stay with its frame
    code = Compile("function f(n) { return n; } try { return f(1); } catch (e) {}");
    for (auto& i : code) EXPECT_NE(i.op, _OP_TAILCALL);
}

TEST_F(SquirrelCodegen, EachBranchOfAReturnedConditionReturnsItsValue) {
    SQCompileResult res;
    const std::string src = "function f(n, m) { return n < 2 ? n : m; }";
    ASSERT_TRUE(sq_compile_source(v, src.data(), src.size(), "t", res));
    const auto& f = _funcproto(_funcproto(res.proto)->_functions[0])->_instructions;
    for (size_t k = 0; k < f.size(); k++) EXPECT_NE(f[k].op, _OP_MOVE) << k;
}

// A function held in a local is called in place, the local read once the arguments ran,
// unless a closure could change the local while the function runs: then the local is copied
// to the call's register after the arguments, just before the call.
TEST_F(SquirrelCodegen, CallsOfALocalReadItInPlaceWhereNothingChangesIt) {
    const struct {
        const char* src;
        bool inplace;
    } cases[] = {
        {"local f = abs, s = 0; for (local i = 0; i < 3; i++) s += f(i - 1);", true},
        {"local f = abs; f(f(1) + 2);", true},
        {"local f = abs; f((f = print) ? 1 : 2);", true},
        {"local f = abs; local g = function() { f = null; return 1; }; f(g());", false},
        {"local f = abs; f(1); local g = function() { return f; };", false},
    };
    for (const auto& c : cases) {
        SQCompileResult res;
        const std::string src = c.src;
        ASSERT_TRUE(sq_compile_source(v, src.data(), src.size(), "t", res)) << res.error;
        const SQFunctionProto* p = _funcproto(res.proto);
        SQInteger f = -1;
        for (const SQLocalVarInfo& lv : p->_localvarinfos)
            if (strcmp(_string(lv._name)->_val, "f") == 0) f = lv._pos;
        ASSERT_GE(f, 0) << c.src;
        bool inplace = false, copies = false;
        const auto& code = p->_instructions;
        for (size_t k = 0; k < code.size(); k++) {
            const SQInstruction& i = code[k];
            inplace |= i.op == _OP_CALLLOCAL && i.b == f;
            EXPECT_FALSE(i.op == _OP_MOVE2 && i.b == f) << c.src;
            copies |= i.op == _OP_MOVE && i.b == f && k + 1 < code.size() &&
                      code[k + 1].op == _OP_CALL && code[k + 1].b == i.a;
        }
        EXPECT_EQ(inplace, c.inplace) << c.src;
        EXPECT_EQ(copies, !c.inplace) << c.src;
    }
}

} // namespace
