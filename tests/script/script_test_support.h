// A machine opened for each test, script files written into a folder of the
// test's own (removed with it), and the log captured.
#pragma once

#include "../foundation/fs_test_util.h"
#include "../support/log_capture.h"
#include "foundation/filesystem.h"
#include "script/scriptvm.h"

#include <gtest/gtest.h>

#include <string>

// A native function in the root table, named for call-stack listings.
inline void RegisterRootNative(HSQUIRRELVM v, const char* name, SQFUNCTION f) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, f, 0);
    sq_setnativeclosurename(v, -1, name);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vm.Open()); }
    void TearDown() override { vm.Close(); }

    // A file named after the running test (a test writes several), in the
    // test's own folder; its full path.
    std::string WriteScript(const std::string& text, const char* suffix = "") {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            std::string("script_") + info->test_suite_name() + "_" + info->name() + suffix + ".nut";
        for (char& c : name)
            if (c == '/') c = '_';
        const std::string path = scripts / name;
        SaveFile(path.c_str(), text.data(), static_cast<uint32_t>(text.size()));
        return path;
    }
    bool Run(const std::string& text, const char* suffix = "") {
        return vm.RunScriptFile(WriteScript(text, suffix).c_str());
    }
    SQInteger Top() const { return sq_gettop(vm.GetInterpreter()); }
    // The value of a root-table integer, or -999.
    int32_t RootInt(const char* name) {
        nScriptArgument value;
        int32_t result = -999;
        if (vm.GetVariable(name, value, nullptr)) value.GetValue().GetInt(&result);
        return result;
    }

    // Before the machine, so that it outlives it.
    fstest::TempDir scripts;
    nLogCapture log;
    nSquirrelVM vm{nullptr};
};
