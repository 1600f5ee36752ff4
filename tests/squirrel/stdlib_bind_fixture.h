// Shared by the standard library binding tests: a VM with the base library and the library
// under test registered in its root table, and helpers that run scripts through the public
// API while checking that every call sequence leaves the stack as it found it.
#pragma once

#include "squirrel/sqstdlib.h"
#include "squirrel/squirrel.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace sqstd_test {

struct Capture {
    std::string out;
    std::string compileError;
};

inline void PrintOut(HSQUIRRELVM v, const SQChar* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    static_cast<Capture*>(sq_getforeignptr(v))->out += buf;
}

inline void CompileError(HSQUIRRELVM v, const SQChar* desc, const SQChar*, SQInteger, SQInteger) {
    static_cast<Capture*>(sq_getforeignptr(v))->compileError = desc;
}

using RegisterFn = SQRESULT (*)(HSQUIRRELVM);

class LibTest : public ::testing::Test {
protected:
    explicit LibTest(RegisterFn reg) : register_(reg) {}

    void SetUp() override {
        v = sq_open(1024);
        ASSERT_NE(v, nullptr);
        sq_setforeignptr(v, &cap);
        sq_setprintfunc(v, PrintOut, PrintOut);
        sq_setcompilererrorhandler(v, CompileError);
        sq_pushroottable(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_registerbaselib(v)));
        SQInteger top = sq_gettop(v);
        ASSERT_TRUE(SQ_SUCCEEDED(register_(v)));
        ASSERT_EQ(sq_gettop(v), top) << "registration left values on the stack";
        sq_pop(v, 1);
    }
    void TearDown() override { sq_close(v); }

    // Runs `return (expr);` and gives its value as a string, prefixed by its type
    // ("float 2", "string x"); a failure gives "ERROR: <message>".
    std::string Eval(const std::string& expr) {
        return Run("local r = (" + expr + "); return typeof r + \" \" + r;");
    }

    // Runs a script body; gives its return value converted to a string, or "ERROR: ...".
    std::string Run(const std::string& src) {
        cap.out.clear();
        SQInteger top = sq_gettop(v);
        if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test", SQTrue)))
            return "COMPILE: " + cap.compileError;
        sq_pushroottable(v);
        SQRESULT r = sq_call(v, 1, SQTrue, SQFalse);
        std::string res;
        if (SQ_FAILED(r)) {
            sq_getlasterror(v);
            res = "ERROR: " + ToString(-1);
            sq_pop(v, 2);
        } else {
            res = ToString(-1);
            sq_pop(v, 2);
        }
        EXPECT_EQ(sq_gettop(v), top) << "stack not balanced after " << src;
        return res;
    }

    std::string ToString(SQInteger idx) {
        if (SQ_FAILED(sq_tostring(v, idx))) return "<tostring failed>";
        const SQChar* s = "";
        sq_getstring(v, -1, &s);
        std::string res(s, (size_t)sq_getsize(v, -1));
        sq_pop(v, 1);
        return res;
    }

    // Pushes the root table's slot `name` (the library function to call from C).
    void PushGlobal(const char* name) {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2))) << name;
        sq_remove(v, -2);
    }

    HSQUIRRELVM v = nullptr;
    Capture cap;

private:
    RegisterFn register_;
};

struct EvalCase {
    const char* expr;
    const char* expected;
};

} // namespace sqstd_test
