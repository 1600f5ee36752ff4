// The blob, io and regexp classes as scripts and hosts see them: type tags, instances made
// without a constructor, bounded allocation, files, stored closures and hostile patterns.
#include "stdlib_bind_fixture.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace {

using sqstd_test::EvalCase;

SQRESULT RegisterStreamLibs(HSQUIRRELVM v) {
    if (SQ_FAILED(sqstd_register_bloblib(v)) || SQ_FAILED(sqstd_register_iolib(v))) return SQ_ERROR;
    return sqstd_register_stringlib(v);
}

class StreamLibTest : public sqstd_test::LibTest {
protected:
    StreamLibTest() : LibTest(RegisterStreamLibs) {}

    void SetUp() override {
        LibTest::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("sq_stream_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "sub");
    }
    void TearDown() override {
        LibTest::TearDown();
        std::filesystem::remove_all(dir);
    }

    // A path for scripts, as a string literal.
    std::string Path(const std::string& name) { return "\"" + (dir / name).string() + "\""; }

    void WriteRaw(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    std::filesystem::path dir;
};

TEST_F(StreamLibTest, BlobMethodsAndRefusals) {
    const EvalCase cases[] = {
        {"blob(4).len()", "integer 4"},
        {"typeof blob()", "string blob"},
        {"blob(-1)", "ERROR: cannot create blob with negative size"},
        // A size beyond what is left reads what is left and allocates no more.
        {"(function() { local b = blob(); b.writen(7, 'i'); b.seek(0); "
         "return b.readblob(0x7fffffff).len(); })()",
         "integer 4"},
        {"(function() { local b = blob(); return b.readblob(1); })()",
         "ERROR: no data left to read"},
        // Writing a blob into itself copies the bytes as they were.
        {"(function() { local b = blob(); b.writen(0x01020304, 'i'); b.writeblob(b); "
         "b.seek(4); return b.readn('i') == 0x01020304 && b.len() == 8; })()",
         "bool true"},
        // A read that cannot be completed leaves the position where it was.
        {"(function() { local b = blob(); b.writen(1, 's'); b.seek(1); "
         "try { b.readn('i'); } catch (e) {} return b.tell(); })()",
         "integer 1"},
        {"blob(2)[-1]", "ERROR: index out of range"},
        {"(function() { local b = blob(1); b[0] = 0x1ff; return b[0]; })()", "integer 255"},
        {"blob(1).nosuchmember", "ERROR: the index 'nosuchmember' does not exist"},
        {"blob.instance().len()", "ERROR: the stream is invalid"},
        // Methods check the class of `this`, not only that it is an instance.
        {"blob.resize.call(regexp(\"a\"), 1)", "ERROR: invalid type tag"},
        {"blob.len.call(file.instance())", "ERROR: the stream is invalid"},
        {"(function() { local b = blob(); b.writen(1, 'b'); local c = clone b; c[0] = 2; "
         "return b[0] * 10 + c[0]; })()",
         "integer 12"},
        {"blob(1).seek(0, 'q')", "ERROR: invalid origin"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
}

TEST_F(StreamLibTest, HostCreatesAndReadsBlobs) {
    const SQInteger top = sq_gettop(v);
    auto* data = static_cast<unsigned char*>(sqstd_createblob(v, 3));
    ASSERT_NE(data, nullptr);
    data[0] = 'a';
    data[2] = 'c';
    EXPECT_EQ(sq_gettop(v), top + 1);
    EXPECT_EQ(sqstd_getblobsize(v, -1), 3);
    SQUserPointer back = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v, -1, &back)));
    EXPECT_EQ(back, data);

    sq_pushroottable(v);
    sq_pushstring(v, "hostblob", -1);
    sq_push(v, -3);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 2);
    EXPECT_EQ(Eval("hostblob[0] + hostblob[1] + hostblob[2]"), "integer 196");

    sq_pushinteger(v, 5);
    EXPECT_TRUE(SQ_FAILED(sqstd_getblob(v, -1, &back)));
    EXPECT_EQ(sqstd_getblobsize(v, -1), -1);
    sq_pop(v, 1);
    EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(StreamLibTest, Files) {
    const std::string f = Path("data.bin");
    const std::pair<std::string, const char*> cases[] = {
        {"(function() { local f = file(" + f + ", \"wb\"); f.writen(513, 'w'); f.close(); "
         "f = file(" + f + ", \"rb\"); local r = f.readn('w'); f.close(); return r; })()",
         "integer 513"},
        // A mode fopen does not know cannot open the file.
        {"file(" + f + ", \"rw\")", "ERROR: cannot open file"},
        {"file(" + f + ", \"\")", "ERROR: cannot open file"},
        {"(function() { local f = file(" + f + ", \"r\"); f.close(); return f.len(); })()",
         "ERROR: the stream is invalid"},
        // A second close does nothing.
        {"(function() { local f = file(" + f + ", \"r\"); f.close(); return f.close(); })()",
         "null null"},
        // The end is reached once the position gets to the length, before a read fails.
        {"(function() { local f = file(" + f + ", \"rb\"); local r = f.eos() == null; "
         "f.readn('w'); r = r && f.eos() == 1; f.close(); return r; })()",
         "bool true"},
        // Writing to a file opened for reading fails instead of pretending to succeed.
        {"(function() { local f = file(" + f + ", \"r\"); f.writen(1, 'c'); })()",
         "ERROR: io error"},
        {"file(\"a\\x00b\", \"w\")", "ERROR: invalid file name"},
        // The standard streams are file objects of the root table.
        {"typeof stdout + typeof stderr + typeof stdin", "string filefilefile"},
    };
    for (const auto& [expr, expected] : cases) EXPECT_EQ(Eval(expr), expected) << expr;

    // Content names folders with backslashes.
    const std::string back = "\"" + dir.string() + "\\\\sub\\\\win.txt\"";
    EXPECT_EQ(Eval("(function() { local f = file(" + back + ", \"w\"); f.writen(65, 'c'); "
                   "f.close(); return file(" + back + ", \"r\").len(); })()"),
              "integer 1");
    EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "win.txt"));
    // ...and may spell names in another letter case than the disk.
    const std::string otherCase = "\"" + dir.string() + "\\\\SUB\\\\Win.TXT\"";
    EXPECT_EQ(Eval("file(" + otherCase + ", \"rb\").len()"), "integer 1");
    EXPECT_EQ(Eval("file(" + Path("SUB/nothing.txt") + ", \"r\")"), "ERROR: cannot open file");
}

TEST_F(StreamLibTest, StoredClosuresRoundTripAndRefuseBadData) {
    const std::string p = Path("code.cnut");
    // A nested function stored alone loads and runs on its own.
    EXPECT_EQ(Eval("(function() { local t = { triple = function(a) { return a * 3; } }; "
                   "writeclosuretofile(" + p + ", t.triple); return loadfile(" + p + ")(5); })()"),
              "integer 15");
    EXPECT_EQ(Eval("(function() { local n = 1; writeclosuretofile(" + p +
                   ", function() { return n; }); })()"),
              "ERROR: cannot serialize a closure with free variables");

    // A closure that cannot be stored, and a write that fails part way (here past the size a
    // file may have), leave the file it would replace byte for byte and no temporary beside
    // it; a write that succeeds replaces it whole.
    const std::string old = "old closure bytes!";
    WriteRaw("kept.cnut", old);
    const std::string kept = Path("kept.cnut");
    auto Kept = [&] {
        std::ifstream in(dir / "kept.cnut", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto Files = [&] {
        return std::distance(std::filesystem::directory_iterator(dir),
                             std::filesystem::directory_iterator());
    };
    const auto files = Files();
    EXPECT_EQ(Eval("writeclosuretofile(" + kept + ", function(a = 1) { return a; })"),
              "ERROR: cannot serialize a closure with default parameters");
    EXPECT_EQ(Kept(), old);
    EXPECT_EQ(Files(), files);
    {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string result =
            Eval("writeclosuretofile(" + kept + ", function(a) { return \"a text longer than "
                 "the file may be, which the write cannot finish\" + a; })");
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(result, "ERROR: io error");
    }
    EXPECT_EQ(Kept(), old);
    EXPECT_EQ(Files(), files);
    EXPECT_EQ(Eval("(function() { writeclosuretofile(" + kept +
                   ", function(a) { return a + 1; }); return loadfile(" + kept + ")(1); })()"),
              "integer 2");
    EXPECT_NE(Kept(), old);
    EXPECT_EQ(Files(), files);

    const std::string tag = "\xFA\xFASQT1";
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"only the tag", "\xFA\xFA"},
        {"wrong magic", "\xFA\xFAXXXX"},
        {"cut in a length", tag + "\x05"},
        // The declared length is far beyond the data: refused without reserving it.
        {"forged length", tag + std::string("\x00\x00\x00\x00\xF0\xFF\xFF\x7F", 8) + "x"},
        {"path past the tree",
         tag + std::string("\x00\x00\x00\x00\x09\x00\x00\x00return 1;\x01\x00\x00\x00\x05\x00\x00\x00",
                           25)},
    };
    for (const auto& b : bad) {
        WriteRaw("bad.cnut", b.bytes);
        EXPECT_EQ(Eval("loadfile(" + Path("bad.cnut") + ")"), "ERROR: invalid stream") << b.name;
    }
}

TEST_F(StreamLibTest, HostLoadsAndRunsFiles) {
    WriteRaw("ret.nut", "\xEF\xBB\xBFreturn this.start + 1;");
    const std::string path = (dir / "ret.nut").string();
    const SQInteger top = sq_gettop(v);

    sq_newtable(v);
    sq_pushstring(v, "start", -1);
    sq_pushinteger(v, 41);
    sq_newslot(v, -3, SQFalse);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, path.c_str(), SQTrue, SQFalse)));
    SQInteger r = 0;
    sq_getinteger(v, -1, &r);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(sq_gettop(v), top + 2); // `this` stays, the result is pushed
    sq_pop(v, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, path.c_str(), SQFalse, SQFalse)));
    EXPECT_EQ(sq_gettop(v), top + 1);
    sq_pop(v, 1);

    EXPECT_TRUE(SQ_FAILED(sqstd_loadfile(v, (dir / "missing.nut").string().c_str(), SQFalse)));
    EXPECT_EQ(sq_gettop(v), top);
    WriteRaw("broken.nut", "local = ;");
    EXPECT_TRUE(SQ_FAILED(sqstd_loadfile(v, (dir / "broken.nut").string().c_str(), SQFalse)));
    EXPECT_TRUE(cap.compileError.empty()); // only reported when asked to
    EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(StreamLibTest, RegexpOnHostilePatterns) {
    const EvalCase cases[] = {
        {"regexp(\"(a\").subexpcount()", "ERROR: expected paren"},
        {"regexp(\"b\").search(\"abc\", 4)", "null null"}, // past the end: nothing found
        {"regexp(\"b\").search(\"abc\", -1)", "null null"}, // before the beginning: the same
        {"typeof regexp(\"b\").capture(\"abc\", 3)", "string null"},
        {"regexp(\"x\").match(\"x\\x00\")", "bool false"},
        {"regexp.instance().match(\"a\")", "ERROR: the regexp is invalid"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;

    // Deep nesting and costly patterns end in an error or an answer, not a crash or a hang.
    std::string deep(5000, '(');
    EXPECT_EQ(Eval("regexp(\"" + deep + "\")").rfind("ERROR: ", 0), 0u);
    const std::string slow = Eval("regexp(\"(a*)*(a*)*(a*)*b\").match(\"" + std::string(200, 'a') + "\")");
    EXPECT_TRUE(slow == "bool false" || slow == "ERROR: regexp too complex for this subject") << slow;
}

// A constructor called on an instance of another class would put its pointer where that
// class's methods read theirs; run again on its own instance it replaces what the instance
// held without leaking it.
TEST_F(StreamLibTest, ConstructorsTakeOnlyTheirOwnInstances) {
    ASSERT_EQ(Run("class Other {}\nclass Mine extends blob {}\nclass Pattern extends regexp {}"),
              "null");
    const EvalCase cases[] = {
        {"blob.constructor.call(regexp(\"a\"), 4)", "ERROR: invalid type tag"},
        {"blob.constructor.call(Other(), 4)", "ERROR: invalid type tag"},
        {"blob.constructor.call(file.instance(), 4)", "ERROR: invalid type tag"},
        {"regexp.constructor.call(blob(4), \"a\")", "ERROR: invalid type tag"},
        {"regexp.constructor.call(Other(), \"a\")", "ERROR: invalid type tag"},
        // The instance refused keeps working.
        {"(function() { local r = regexp(\"b\"); try { blob.constructor.call(r, 4); } catch (e) {} "
         "return r.match(\"b\"); })()",
         "bool true"},
        // Script classes derived from them are theirs.
        {"Mine(3).len()", "integer 3"},
        {"Pattern(\"a+\").match(\"aa\")", "bool true"},
        {"(function() { local b = blob(4); b.constructor(9); return b.len(); })()", "integer 9"},
        {"(function() { local r = regexp(\"a\"); r.constructor(\"b\"); return r.match(\"b\"); })()",
         "bool true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
    // Refused before anything is opened.
    EXPECT_EQ(Eval("file.constructor.call(blob(4), " + Path("never") + ", \"w\")"),
              "ERROR: invalid type tag");
    EXPECT_FALSE(std::filesystem::exists(dir / "never"));
}

// A host call that asks for no result leaves only the callee, whatever the callee returns
// or throws.
SQInteger Thrower(HSQUIRRELVM v) { return sq_throwerror(v, "native refused"); }

TEST_F(StreamLibTest, CallsWithoutResultKeepTheStackHeight) {
    ASSERT_EQ(Run("function answer() { return 42; }"), "null");
    const SQInteger top = sq_gettop(v);
    PushGlobal("answer");
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(sq_gettop(v), top + 1);
    sq_pop(v, 1);

    sq_newclosure(v, Thrower, 0);
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(sq_gettop(v), top + 1);
    sq_getlasterror(v);
    EXPECT_EQ(ToString(-1), "native refused");
    sq_pop(v, 2);
    EXPECT_EQ(sq_gettop(v), top);
}

SQInteger Typename(HSQUIRRELVM v) {
    sq_typeof(v, 2);
    return 1;
}

// Parameter counts and type masks as hosts declare them; the refusal texts are what scripts
// catch and what the host's error handler logs.
TEST_F(StreamLibTest, TypeMasksRefuseWrongArguments) {
    const struct {
        const char* name;
        SQInteger nparams;
        const char* mask;
    } natives[] = {
        {"exact", SQ_MATCHTYPEMASKSTRING, ".s|n"}, // count taken from the mask
        {"atleast", -2, ". x"},                      // blanks are ignored
        {"any", 0, nullptr},
    };
    sq_pushroottable(v);
    for (const auto& n : natives) {
        sq_pushstring(v, n.name, -1);
        sq_newclosure(v, Typename, 0);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, n.nparams, n.mask))) << n.name;
        sq_newslot(v, -3, SQFalse);
    }
    sq_newclosure(v, Typename, 0);
    EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 2, ".q"))); // an unknown letter
    EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 2, "|s"))); // an alternative of nothing
    sq_pop(v, 2);

    const EvalCase cases[] = {
        {"exact(\"a\")", "string string"},
        {"exact(2.5)", "string float"},
        {"exact(true)", "ERROR: parameter 1 has an invalid type 'bool' ; expected: 'integer|float|string'"},
        {"exact(1, 2)", "ERROR: wrong number of parameters"},
        {"atleast(blob())", "string blob"},
        {"atleast({}, 1)", "ERROR: parameter 1 has an invalid type 'table' ; expected: 'instance'"},
        {"atleast()", "ERROR: wrong number of parameters"},
        {"any()", "string null"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
}

} // namespace
