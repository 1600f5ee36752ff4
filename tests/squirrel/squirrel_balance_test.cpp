// Runs every conformance script in-process, the way the `sq` runner does, and checks the
// bookkeeping the scripts' printed output cannot show: the value stack ends where it began, and
// once the VM lets go of its roots, reference counting plus one collection free every object
// and every string. A count that is off by one anywhere in the VM or the libraries leaves an
// object behind here, where closing the VM would otherwise sweep it away unnoticed.
#include "state.h"
#include "vm.h"

#include "squirrel/sqstdlib.h"
#include "squirrel/squirrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Discard(HSQUIRRELVM, const SQChar*, ...) {}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What is still allocated after the VM and the shared state dropped their roots, by type.
std::string Leftovers(SQVM* v) {
    SQSharedState* ss = v->_ss;
    v->Clear();
    ss->ReleaseRoots();
    ss->CollectGarbage();
    std::map<std::string, int> kinds;
    for (SQCollectable* c = ss->_gcchain; c; c = c->_gcnext)
        if (c != v) kinds[sq_typename(c->ObjectType())]++;
    std::string r;
    for (const auto& [name, n] : kinds) r += name + " x" + std::to_string(n) + " ";
    if (ss->_stringtable.Count() > 0) r += "strings x" + std::to_string(ss->_stringtable.Count());
    return r;
}

class ScratchFolder {
public:
    // The scripts run from a copy of their folder: some of them write files beside themselves.
    explicit ScratchFolder(const fs::path& from) {
        dir_ = fs::temp_directory_path() /
               ("sq_balance_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::remove_all(dir_);
        fs::copy(from, dir_, fs::copy_options::recursive);
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::current_path(old_, ec);
        fs::remove_all(dir_, ec);
    }

private:
    fs::path dir_, old_;
};

TEST(SquirrelBalance, EveryConformanceScriptLeavesNothingBehind) {
    const fs::path data = OV_SQUIRREL_CONFORMANCE_DIR;
    ASSERT_TRUE(fs::is_directory(data)) << data;
    ScratchFolder scratch(data);
    std::vector<fs::path> scripts;
    for (const auto& e : fs::directory_iterator("."))
        if (e.path().extension() == ".nut") scripts.push_back(e.path().filename());
    std::sort(scripts.begin(), scripts.end());
    ASSERT_GE(scripts.size(), 50u);

    for (const fs::path& script : scripts) {
        SCOPED_TRACE(script.string());
        std::string src = ReadAll(script);
        HSQUIRRELVM v = sq_open(1024);
        sq_setprintfunc(v, Discard, Discard);
        sqstd_seterrorhandlers(v);
        sq_pushroottable(v);
        sq_registerbaselib(v);
        sqstd_register_stdlibs(v);
        sq_pop(v, 1);
        const SQInteger top = sq_gettop(v);
        // Failing scripts count too: unwinding has to balance as well as returning.
        if (SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(),
                                          script.string().c_str(), SQTrue))) {
            sq_pushroottable(v);
            sq_call(v, 1, SQFalse, SQTrue);
            // A script that suspends its main run hands the host a paused VM; finishing it
            // must unwind the same way.
            for (int n = 0; sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED && n < 100; n++)
                sq_wakeupvm(v, SQFalse, SQFalse, SQTrue, SQFalse);
            EXPECT_NE(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
            sq_pop(v, 1);
        }
        EXPECT_EQ(sq_gettop(v), top);
        EXPECT_EQ(Leftovers(v), "");
        sq_close(v);
    }
}

} // namespace
