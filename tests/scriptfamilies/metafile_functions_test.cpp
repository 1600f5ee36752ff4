// The Metafile family on the project's machine: documents built, saved and
// read back, values by type, refusals with their lines, hostile names and
// paths, and handles of tags whose document went.
#include "../support/failing_fs.h"
#include "families_test_support.h"

#include <string>

namespace {

// Writes a document's tree as one line: name, type and value of each tag,
// children in brackets.
const char* kDump = R"(
function DumpTags(tags) {
    local s = ""
    foreach (tag in tags) {
        local type = MetatagGetType(tag)
        s += MetatagGetName(tag) + ":" + type
        if (type != TagType_None) s += "=" + MetatagGetValue(tag)
        local children = MetatagGetChildren(tag)
        if (children.len() > 0) s += "[" + DumpTags(children) + "]"
        s += " "
    }
    return s
}
function Dump(document) { return DumpTags(MetafileGetRoots(document)) }
)";

class MetafileFunctions : public FamiliesTest {
protected:
    void SetUp() override {
        FamiliesTest::SetUp();
        Script(kDump);
    }
};

TEST_F(MetafileFunctions, ADocumentSavedAndLoadedReadsTheSame) {
    const std::string path = WriteFile("", ".nml");
    Script(R"(
local d = MetafileNew()
local settings = MetafileAddRoot(d, "Settings")
MetatagAddChildWithValue(settings, "Width", 640)
MetatagAddChildWithValue(settings, "Scale", 1.5)
MetatagAddChildWithValue(settings, "Fullscreen", true)
MetatagAddChildWithValue(settings, "Title", "A title, with: <brackets>; = signs")
MetatagAddChildWithValue(settings, "Empty", "")
local deeper = MetatagAddChild(MetatagAddChild(settings, "Audio"), "Music")
MetatagAddChildWithValue(deeper, "Volume", -0.25)
MetafileAddRootWithValue(d, "Version", 3)
MetafileAddRootWithValue(d, "Pure", null)
local later = MetafileAddRoot(d, "Later")
MetatagSetValue(later, "set afterwards")
saved <- MetafileSave(d, ")" +
           path + R"(")
local e = MetafileNew()
loaded <- MetafileLoad(e, ")" +
           path + R"(")
first <- Dump(d)
second <- Dump(e)
width <- MetatagGetValue(MetafileGetTag(e, "Settings:Width;"))
volume <- MetatagGetValue(MetatagGetTag(MetafileGetTag(e, "Settings"), "Audio:Music:Volume"))
)");
    EXPECT_EQ(Global("first"),
              "Settings:0[Width:3=640 Scale:1=1.5 Fullscreen:2=true Title:4=A title, with: "
              "<brackets>; = signs Empty:4= Audio:0[Music:0[Volume:1=-0.25 ] ] ] Version:3=3 "
              "Pure:0 Later:4=set "
              "afterwards ");
    EXPECT_EQ(Global("second"), Global("first"));
    ASSERT_TRUE(Run("s <- saved + \" \" + loaded + \" \" + width + \" \" + volume\n"));
    EXPECT_EQ(Global("s"), "true true 640 -0.25");
}

TEST_F(MetafileFunctions, ValuesOfOtherTypesAreRefusedWithTheirLines) {
    log.Clear();
    Script(R"(
local d = MetafileNew()
local node = MetafileAddRoot(d, "n")
MetatagAddChildWithValue(node, "leaf", 1)
table_tag <- typeof MetafileAddRootWithValue(d, "t", {a = 1})
array_tag <- typeof MetatagAddChildWithValue(node, "a", [1])
node_value <- MetatagGetValue(node)
pure_value <- MetatagGetValue(MetafileAddRoot(d, "p"))
MetatagSetValue(node, 5)
MetatagSetValue(MetafileGetTag(d, "n:leaf"), {})
MetatagSetValue(MetafileGetTag(d, "n:leaf"), Vector())
under_value <- typeof MetatagAddChild(MetafileGetTag(d, "n:leaf"), "below")
s <- Dump(d)
)");
    // The refused values added nothing and changed nothing; the node keeps
    // its children and gets no value.
    EXPECT_EQ(Global("s"), "n:0[leaf:3=1 ] p:0 ");
    EXPECT_EQ(Global("node_value"), "<not a string>");
    EXPECT_EQ(Int("node_value"), -1);
    EXPECT_EQ(Int("pure_value"), -1);
    EXPECT_EQ(log.Count("[!] Cannot convert input Squirrel type to metatag value.\n"), 4);
    EXPECT_EQ(log.Count("[*] Incorrect binding argument count.\n"), 2);
    EXPECT_TRUE(log.Has("[!] Cannot get value from tag 'n'. Unsupported type.\n"));
    EXPECT_TRUE(log.Has("[!] Cannot get value from tag 'p'. Unsupported type.\n"));
    EXPECT_TRUE(log.Has("[!] Cannot set a value on tag 'n', it has children.\n")) << log.Text();
    // Null results are CObjects without an object.
    EXPECT_EQ(Global("table_tag"), "instance");
    EXPECT_EQ(Raised("MetatagGetName(MetafileAddRootWithValue(MetafileNew(), \"t\", {}))"),
              "CObject is null");
}

TEST_F(MetafileFunctions, SetValueReplacesAValueByTheScriptType) {
    Script(R"(
local d = MetafileNew()
local tag = MetafileAddRootWithValue(d, "v", "text")
s <- ""
foreach (value in [7, 2.5, false, "again", -3]) {
    MetatagSetValue(tag, value)
    s += MetatagGetType(tag) + "=" + MetatagGetValue(tag) + " "
}
)");
    EXPECT_EQ(Global("s"), "3=7 1=2.5 2=false 4=again 3=-3 ");
}

TEST_F(MetafileFunctions, TypedLookupsRefuseOtherTypes) {
    Script(R"(
local d = MetafileNew()
local root = MetafileAddRoot(d, "Root")
MetatagAddChildWithValue(root, "f", 1.0)
MetatagAddChildWithValue(root, "i", 1)
MetatagAddChildWithValue(root, "s", "1")
MetatagAddChildWithValue(root, "b", true)
function Found(tag) { return MetatagGetType(tag) + "" }
function Typed(path, type) {
    try { return Found(MetafileGetTypedTag(d, path, type)) } catch (e) { return "-" }
}
function Below(path, type) {
    try { return Found(MetatagGetTypedTag(root, path, type)) } catch (e) { return "-" }
}
s <- Typed("Root:f", TagType_Integer) + Typed("Root:f", TagType_Real) +
     Typed("Root:i", TagType_Real) + Typed("Root:i", TagType_Integer) +
     Typed("Root:s", TagType_Integer) + Typed("Root:s", TagType_String) +
     Typed("Root", TagType_Node) + Typed("Root:b", 2) + Typed("Root:b", 99) +
     Below("i", TagType_String) + Below("i", TagType_Integer) + Below("missing", 0)
)");
    EXPECT_EQ(Global("s"), "-1-3-402--3-");
}

// Names the text form could not write back are refused with a line; paths
// are only looked up, however long or odd.
TEST_F(MetafileFunctions, HostileNamesAndPaths) {
    log.Clear();
    Script(R"(
local d = MetafileNew()
local root = MetafileAddRoot(d, "Root")
s <- ""
foreach (name in ["", "two words", "a:b", "<x>", "q\"", "line\nbreak", "nul\x00byte", "dash-name"]) {
    local made = [MetafileAddRoot(d, name), MetafileAddRootWithValue(d, name, 1),
                  MetatagAddChild(root, name), MetatagAddChildWithValue(root, name, 1)]
    foreach (tag in made) {
        try { MetatagGetName(tag); s += "made " } catch (e) { }
    }
}
accepted <- MetatagGetName(MetafileAddRoot(d, "Odd_#!.name\xe9"))
foreach (path in ["", ";", ":::", "\x00", "Root:", "Root;;", "Root:Root:Root"]) {
    try { MetafileGetTag(d, path); MetatagGetTag(root, path) } catch (e) { s += "raised " }
}
roots <- MetafileGetRoots(d).len()
)");
    EXPECT_EQ(Global("s"), "");
    EXPECT_EQ(Int("roots"), 2);
    EXPECT_EQ(Global("accepted"), "Odd_#!.name\xe9");
    EXPECT_TRUE(log.Has("[!] Cannot name a metatag ''.\n"));
    EXPECT_TRUE(log.Has("[!] Cannot name a metatag 'two words'.\n"));
    EXPECT_EQ(log.Count("[!] Cannot name a metatag 'nul'.\n"), 4);
}

// A chain ten thousand tags deep is found by its path and released without
// recursion; one deeper than the reader takes is saved, and refused when
// read back.
TEST_F(MetafileFunctions, DeepChainsAndLongPaths) {
    const std::string path = WriteFile("", ".nml");
    log.Clear();
    Script(R"(
function Chain(document, depth) {
    local tag = MetafileAddRoot(document, "t")
    for (local i = 0; i < depth; i += 1) tag = MetatagAddChild(tag, "t")
    MetatagSetValue(tag, 42)
}
// "t:t:...:t" of count names.
function ChainPath(count) {
    local path = "t"
    while (path.len() < 2 * count) path = path + ":" + path
    return path.slice(0, 2 * count - 1)
}
local d = MetafileNew()
Chain(d, 10000)
found <- MetatagGetValue(MetafileGetTag(d, ChainPath(10001) + ";"))
below <- MetatagGetValue(MetatagGetTag(MetafileGetRoots(d)[0], ChainPath(10000)))
past <- typeof MetafileGetTag(d, ChainPath(10002))
d = null
local deep = MetafileNew()
Chain(deep, 300)
saved <- MetafileSave(deep, ")" +
           path + R"(")
local e = MetafileNew()
loaded <- MetafileLoad(e, ")" +
           path + R"(")
s <- saved + " " + loaded + " " + past
)");
    EXPECT_EQ(Int("found"), 42);
    EXPECT_EQ(Int("below"), 42);
    EXPECT_EQ(Global("s"), "true false instance");
}

TEST_F(MetafileFunctions, SavingWhereNothingCanBeWrittenFails) {
    log.Clear();
    Script(R"(
local d = MetafileNew()
MetafileAddRootWithValue(d, "a", 1)
s <- MetafileSave(d, ".") + " " + MetafileSave(d, "/proc/no/such/place.nml") + " " +
     MetafileSave(d, "") + " " + MetafileSave(d, "no_such_folder/x.nml") + " " +
     MetafileLoad(d, "") + " " + MetafileLoad(d, ".")
)");
    EXPECT_EQ(Global("s"), "false false false false false false");
    EXPECT_FALSE(project.GetMachine().IsKilled());
}

// Handles of tags die with their document, and with its content when it is
// loaded again; using one raises the binding error, never reaches freed
// memory.
TEST_F(MetafileFunctions, TagHandlesDieWithTheirDocument) {
    const std::string path = WriteFile("<NML=1.0>\n<Fresh=1>\n", ".nml");
    Script(R"(
doc <- MetafileNew()
kept <- MetafileAddRoot(doc, "kept")
child <- MetatagAddChildWithValue(kept, "child", 2)
other <- MetafileNew()
survivor <- MetafileAddRootWithValue(other, "survivor", 3)
MetafileDelete(doc)
still <- MetatagGetName(kept)
)");
    EXPECT_EQ(Global("still"), "kept");
    Script("doc <- null\n");
    EXPECT_EQ(HandleType("kept"), kObjectTypeDeleted);
    EXPECT_EQ(HandleType("child"), kObjectTypeDeleted);
    EXPECT_EQ(HandleType("survivor"), kObjectTypeMetatag);
    for (const char* use :
         {"MetatagGetName(kept)", "MetatagGetValue(child)", "MetatagAddChild(kept, \"x\")",
          "MetatagSetValue(child, 1)", "MetatagGetChildren(kept)"}) {
        EXPECT_EQ(Raised(use), "Expected 'Metatag' got 'Deleted native'") << use;
        project.Close(true);
        ASSERT_TRUE(Open("class Game {}\n"));
        Script("doc <- MetafileNew()\nkept <- MetafileAddRoot(doc, \"k\")\n"
               "child <- MetatagAddChildWithValue(kept, \"c\", 1)\ndoc = null\n");
    }
    // A load replaces the content: the old handles go, the document stays.
    Script("local d = MetafileNew()\nold <- MetafileAddRoot(d, \"old\")\n"
           "loaded <- MetafileLoad(d, \"" +
           path +
           "\")\n"
           "fresh <- MetatagGetValue(MetafileGetRoots(d)[0])\n");
    EXPECT_EQ(Int("fresh"), 1);
    EXPECT_EQ(HandleType("old"), kObjectTypeDeleted);
    EXPECT_EQ(Raised("MetatagGetName(old)"), "Expected 'Metatag' got 'Deleted native'");
}

TEST_F(MetafileFunctions, WrongAndNullObjectsRaise) {
    ExpectEachRaises({
        {"MetatagGetName(NullItem)", "Expected 'Metatag' got 'Item'"},
        {"local d = MetafileNew()\nMetafileGetRoots(MetafileAddRoot(d, \"r\"))",
         "Expected 'Metafile' got 'Metatag'"},
        {"MetatagGetName(MetafileGetTag(MetafileNew(), \"none\"))", "CObject is null"},
        // The document of a tag a script made from a temporary goes at once.
        {"MetatagGetName(MetafileAddRoot(MetafileNew(), \"r\"))",
         "Expected 'Metatag' got 'Deleted native'"},
        {"MetafileSave(g_project, \"x.nml\")", "Expected 'Metafile' got 'Project'"},
    });
}

// What a script's save finds in place of a 50-byte document it writes over.
const std::string kOldDocument = "<NML=1.0>\n<Old=\"fifty bytes of an older save\">\n";

// A script that saves a document of lines lines over path, into the
// global saved ("true" or "false").
std::string SaveScript(const std::string& path, int lines) {
    return "local d = MetafileNew()\n"
           "local root = MetafileAddRoot(d, \"Saved\")\n"
           "for (local i = 0; i < " +
           std::to_string(lines) +
           "; i++) MetatagAddChildWithValue(root, \"Line\", \"0123456789abcdef\")\n"
           "saved <- \"\" + MetafileSave(d, \"" +
           path + "\")\n";
}

// A save that fails at any step, through whatever file system serves the
// path, gives the script false and leaves the document it would replace.
TEST_F(MetafileFunctions, ASaveThatFailsLeavesTheFileItWouldReplace) {
    using failing_fs::Step;
    failing_fs::FailingFS<nIODiskFS> fs;
    for (Step step : {Step::Open, Step::Write, Step::Flush, Step::Close, Step::Rename}) {
        SCOPED_TRACE(failing_fs::StepName(step));
        const std::string target = WriteFile(kOldDocument, "_target.nml");
        const std::string script = WriteFile(SaveScript(target, 40), "_save.nut");
        log.Clear();
        {
            failing_fs::CurrentFileSystem current(&fs);
            fs.fail = step;
            fs.room = 16;
            ASSERT_TRUE(project.GetMachine().RunScriptFile(script.c_str())) << log.Text();
            fs.fail = Step::None;
        }
        EXPECT_EQ(Global("saved"), "false");
        uint8_t* bytes = nullptr;
        const uint32_t size = LoadFile(target.c_str(), &bytes);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), kOldDocument);
        std::free(bytes);
        const std::string line = step == Step::Open
                                     ? "[!] Failed to open ML output '" + target + "'.\n"
                                     : "[!] Could not save '" + target +
                                           "': " + failing_fs::SaveFailureText(step) +
                                           "; the file was not changed.\n";
        EXPECT_TRUE(log.Has(line)) << log.Text();
    }
}

// The save the issue lost: MetafileSave over a 50-byte document on a file
// system that fills up. A child process may write no file beyond a limit;
// its document is larger than the stream's buffer (the write fails: a
// fragment of the new text used to replace the old) or smaller (only the
// flush fails: the save used to answer true over a cut file).
TEST_F(MetafileFunctions, ASaveOnAFullFileSystemLeavesTheOldDocument) {
    struct Case {
        int lines;
        rlim_t limit;
    };
    for (const Case& c : {Case{800, 2048}, Case{30, 100}}) {
        SCOPED_TRACE(c.lines);
        const std::string target = WriteFile(kOldDocument, "_target.nml");
        const std::string script = WriteFile(SaveScript(target, c.lines), "_save.nut");
        const std::string report = failing_fs::RunWithFileSizeLimit(c.limit, [&] {
            log.Clear();
            const bool ran = project.GetMachine().RunScriptFile(script.c_str());
            return (ran ? Global("saved") : std::string("not run")) + "\n" + log.Text();
        });
        EXPECT_EQ(report.rfind("false\n", 0), 0u) << report;
        EXPECT_NE(report.find("[!] Could not save '" + target + "': "), std::string::npos)
            << report;
        uint8_t* bytes = nullptr;
        const uint32_t size = LoadFile(target.c_str(), &bytes);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), kOldDocument);
        std::free(bytes);
    }
}

} // namespace

// Documents are charged to the scripts' memory budget like their own
// values: a script that keeps adding tags, growing values or loading files
// into documents it keeps is refused with the budget's error, and what a
// document held goes back when the document goes.
TEST_F(MetafileFunctions, DocumentsAreChargedToTheScriptBudget) {
    HSQUIRRELVM v = project.GetMachine().GetInterpreter();
    const std::string big =
        WriteFile("<NML=1.0>\n<Big=\"" + std::string(64 * 1024, 'b') + "\">\n", ".nml");
    Script("text <- \"x\"; while (text.len() < 4096) text += text\n"
           "d <- null; kept <- null; error <- null\n");
    // Two megabytes above what the machine holds; each loop would take
    // far more without the charge.
    const SQUnsignedInteger limit = ((sq_getmemoryused(v) >> 20) + 2) << 20;
    sq_setmemorybudget(v, limit);
    const std::string expected =
        "script memory budget of " + std::to_string(limit >> 20) + " MB exceeded";
    const struct {
        const char* label;
        std::string grow;
    } cases[] = {
        {"roots", "for (local i = 0; i < 2000; ++i) MetafileAddRootWithValue(d, \"t\", text)"},
        {"children",
         "local node = MetafileAddRoot(d, \"n\")\n"
         "for (local i = 0; i < 2000; ++i) MetatagAddChildWithValue(node, \"t\", text)"},
        {"values",
         "for (local i = 0; i < 2000; ++i) MetatagSetValue(MetafileAddRoot(d, \"t\"), text)"},
        {"names", "for (local i = 0; i < 2000; ++i) MetafileAddRoot(d, text)"},
        {"loads", "for (local i = 0; i < 200; ++i) { local e = MetafileNew(); MetafileLoad(e, \"" +
                      big + "\"); kept.append(e) }"},
    };
    const SQUnsignedInteger before = sq_getmemoryused(v);
    for (const auto& c : cases) {
        Script("d = MetafileNew(); kept = []; error = null\n"
               "try {\n" +
               c.grow + "\n} catch (e) { error = e }\n");
        EXPECT_EQ(Global("error"), expected) << c.label;
        Script("d = null; kept = null; error = null\n");
        // The slots and the machine's own growth take a few kilobytes; a
        // document that kept its charge would hold megabytes.
        EXPECT_LT(sq_getmemoryused(v), before + 64 * 1024) << c.label;
    }
}
