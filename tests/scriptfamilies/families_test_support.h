// The project fixture of the project tests, on this folder's data, with
// readers of the root table and of the handles scripts keep there.
#pragma once

#include "../project/project_test_support.h"
#include "script/cobject.h"

#include <initializer_list>
#include <string>

class FamiliesTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        ASSERT_TRUE(Open("class Game {}\n"));
    }

    // Runs a script that must end without an uncaught error.
    void Script(const std::string& text) {
        ASSERT_TRUE(Run(text)) << log.Text();
        ASSERT_FALSE(project.GetMachine().IsKilled());
    }
    // The message of the error the script raised uncaught ("" when none).
    std::string Raised(const std::string& text) {
        log.Clear();
        if (Run(text)) return "";
        for (const std::string& line : log.Lines())
            if (line.rfind("[|] Exception: ", 0) == 0) return line.substr(15, line.size() - 16);
        return "<no exception line>";
    }
    struct RaiseCase {
        const char* call;
        const char* error; // null: any error
    };
    // Each call raises its error uncaught, which kills the machine: it is
    // opened anew after each.
    void ExpectEachRaises(std::initializer_list<RaiseCase> cases) {
        for (const RaiseCase& c : cases) {
            const std::string raised = Raised(c.call);
            if (c.error)
                EXPECT_EQ(raised, c.error) << c.call;
            else
                EXPECT_NE(raised, "") << c.call;
            EXPECT_TRUE(project.GetMachine().IsKilled()) << c.call;
            project.Close(true);
            ASSERT_TRUE(Open("class Game {}\n"));
        }
    }
    // The type and pointer of the CObject a root-table slot holds; type -1
    // when it holds none.
    int32_t HandleType(const char* name, void** pointer = nullptr) {
        HSQUIRRELVM v = project.GetMachine().GetInterpreter();
        const SQInteger top = sq_gettop(v);
        int32_t type = -1;
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        if (SQ_SUCCEEDED(sq_get(v, -2)) && GetCObjectType(v, -1, &type) && pointer)
            GetCObject(v, -1, pointer, 0);
        sq_settop(v, top);
        return type;
    }
    int32_t Int(const char* name) {
        nScriptArgument value;
        int32_t out = -99999;
        if (project.GetMachine().GetVariable(name, value, nullptr)) value.GetValue().GetInt(&out);
        return out;
    }
};
