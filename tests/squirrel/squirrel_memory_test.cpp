// The memory budget of a VM: what its scripts hold, in every form they can grow it, is
// refused with the budget's error once past it; what they let go is given back; and a blob
// is capped like a string.
#include "stdlib_bind_fixture.h"

#include <string>

namespace {

using sqstd_test::LibTest;

constexpr SQUnsignedInteger kBudget = SQUnsignedInteger{16} << 20;
const std::string kOverBudget = "script memory budget of 16 MB exceeded";

class MemoryBudget : public LibTest {
protected:
    MemoryBudget()
        : LibTest([](HSQUIRRELVM vm) {
              return SQ_SUCCEEDED(sqstd_register_bloblib(vm)) ? sqstd_register_stringlib(vm)
                                                               : SQ_ERROR;
          }) {}
};

// Scripts that keep what they make in `held` until they are refused; each returns the
// error it was refused with.
TEST_F(MemoryBudget, EveryWayOfHoldingMoreIsRefusedPastTheBudget) {
    const struct {
        const char* name;
        const char* body; // runs with i counting up, held an array
    } kCases[] = {
        {"array slots", "held.push(i)"},
        {"arrays of a size", "held.push(array(100000, i))"},
        {"array literals", "held.push([i, i, i, i, i, i, i, i])"},
        {"table slots", "held[0][i] <- i"},
        {"tables", "held.push({a = i, b = i})"},
        {"strings", "held.push(\"some text to hold \" + i)"},
        {"one string doubling", "held[2] += held[2]"},
        {"closures", "held.push(function() { return i })"},
        {"instances", "held.push(Fields())"},
        {"blobs", "held.push(blob(100000))"},
        {"one blob written", "held[1].writen(i, 'i')"},
        {"suspended threads", "local t = newthread(Deep); t.call(1000); held.push(t)"},
        {"generators", "held.push(Counter())"},
        // What the compiler makes of a text, and a compiled pattern, are as big as the text
        // is long, far more than the function or the instance holding them.
        {"compiled functions",
         "if (i == 1000) return \"never refused\"; held.push(compilestring(BigArray))"},
        {"patterns", "if (i == 1000) return \"never refused\"; held.push(regexp(BigPattern))"},
    };
    ASSERT_EQ(Run("class Fields { a = 0; b = 1; c = 2; d = 3; e = 4; f = 5; g = 6; h = 7 }\n"
                  "function Deep(n) { if (n == 0) suspend(0); else Deep(n - 1) }\n"
                  "function Counter() { local n = 0; while (true) yield n++ }\n"
                  "local items = \"1,\", pattern = \"a\"\n"
                  "for (local k = 0; k < 14; k++) { items += items; pattern += pattern }\n"
                  "::BigArray <- \"return [\" + items + \"]\"\n"
                  "::BigPattern <- pattern.slice(0, 5000)\n"
                  "return 0"),
              "0");
    const SQUnsignedInteger baseline = sq_getmemoryused(v);
    sq_setmemorybudget(v, kBudget);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string script =
            "::held <- [{}, blob(), \"a\"]\n"
            "try { for (local i = 0; ; i++) { " + std::string(c.body) + " } }\n"
            "catch (e) { return e }";
        EXPECT_EQ(Run(script), kOverBudget);
        // Once let go, the memory is there again.
        EXPECT_EQ(Run("::held = null; return 1"), "1");
        sq_collectgarbage(v);
        EXPECT_LT(sq_getmemoryused(v), baseline + (SQUnsignedInteger{1} << 20));
        EXPECT_EQ(Run("local a = array(1000, 0); return a.len()"), "1000");
    }
}

// What a script holds past the budget (a table growing inside one instruction cannot be
// refused) is raised at each check point after, so that no try/catch outlasts it, until it
// is let go.
TEST_F(MemoryBudget, AnOverdrawnBudgetStaysRaisedUntilMemoryIsLetGo) {
    sq_setmemorybudget(v, kBudget);
    EXPECT_EQ(Run("::held <- {}\n"
                  "local refused = 0\n"
                  "for (local i = 0; refused < 3; i++) {\n"
                  "    try { held[i] <- i } catch (e) { refused++ }\n"
                  "}\n"
                  "return refused"),
              "ERROR: " + kOverBudget);
    EXPECT_EQ(Run("return 1 + 1"), "2") << "no check point: nothing raised";
    EXPECT_EQ(Run("local n = 0; for (local i = 0; i < 3; i++) n++; return n"),
              "ERROR: " + kOverBudget);
    EXPECT_EQ(Run("::held = null; return 1"), "1");
    EXPECT_EQ(Run("local n = 0; for (local i = 0; i < 3; i++) n++; return n"), "3");
}

// Whatever scripts make and let go, the account comes back to where it started.
TEST_F(MemoryBudget, TheAccountComesBackWhenEverythingIsLetGo) {
    ASSERT_EQ(Run("class Base { x = 1; function f() { return x } }\n"
                  "class Derived extends Base { y = null; constructor() { y = [1, 2, x] } }\n"
                  "function Deep(n) { if (n == 0) suspend(n); else Deep(n - 1) }\n"
                  "function Gen() { for (local i = 0; i < 3; i++) yield i }\n"
                  "return 0"),
              "0");
    sq_collectgarbage(v);
    const SQUnsignedInteger baseline = sq_getmemoryused(v);
    EXPECT_GT(baseline, 0u);
    const std::string script = R"(
local things = []
for (local i = 0; i < 200; i++) {
    local t = { name = "item " + i, list = array(i, i), d = Derived() }
    t.self <- t
    things.push(t)
    things.push(function() { return t.name })
    things.push(t.weakref())
    local b = blob(i)
    b.writen(i, 'i')
    things.push(b)
    b.seek(0)
    things.push(b.readblob(2))
    local th = newthread(Deep)
    th.call(i)
    things.push(th)
    local g = Gen()
    resume g
    things.push(g)
    things.push(compilestring("return " + i))
}
things.sort(@(a, b) 0)
things.resize(10)
things.extend(things.slice(2, 5))
return things.len()
)";
    EXPECT_EQ(Run(script), "13");
    sq_collectgarbage(v);
    EXPECT_EQ(sq_getmemoryused(v), baseline);
}

TEST_F(MemoryBudget, ABlobIsCappedLikeAString) {
    const std::string kTooLong = "ERROR: string too long";
    EXPECT_EQ(Run("return blob(2000000000)"), kTooLong);
    EXPECT_EQ(Run("return blob(67108865)"), kTooLong);
    EXPECT_EQ(Run("local b = blob(4); b.resize(67108865); return b"), kTooLong);
    EXPECT_EQ(Run("local b = blob(67108864); return b.len()"), "67108864");
    // What is asked of a size of its own is refused before anything is taken.
    sq_setmemorybudget(v, kBudget);
    const SQUnsignedInteger before = sq_getmemoryused(v);
    EXPECT_EQ(Run("return blob(20000000)"), "ERROR: " + kOverBudget);
    EXPECT_EQ(Run("return array(2000000)"), "ERROR: " + kOverBudget);
    // The error's text is all that is left.
    EXPECT_LT(sq_getmemoryused(v), before + 1024);
}

} // namespace
