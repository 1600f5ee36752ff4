// Script units: set-up of the bound class, calls with the owner first, and the
// <ScriptUnit> tag.
#include "foundation/nml.h"
#include "script/cobject.h"
#include "script/scriptunit.h"
#include "script_test_support.h"

#include <memory>
#include <string>

namespace {

void* g_owner_seen = nullptr;
SQInteger OwnerPointer(HSQUIRRELVM v) {
    void* pointer = nullptr;
    if (!GetCObject(v, 2, &pointer, kObjectTypeScene)) return SQ_ERROR;
    g_owner_seen = pointer;
    return 0;
}

const char* kUnitScript =
    "class Mover {\n"
    "  speed = 1; name = \"base\"; log = \"\";\n"
    "  constructor() { log = \"made:\" + speed; }\n"
    "  function onEvent(owner, a, b) { ownerOf(owner); return typeof owner + \",\" + a + \",\" + "
    "b; }\n"
    "  function describe(owner) { return log + \",\" + speed + \",\" + name; }\n"
    "}\n"
    "class Broken { constructor() { throw \"cannot\"; } }\n"
    "function NotAClass() { return 5; }\n";

} // namespace

class ScriptUnitTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        RegisterRootNative(vm.GetInterpreter(), "ownerOf", OwnerPointer);
        path = WriteScript(kUnitScript);
        unit = std::make_unique<nScriptUnit>(&vm);
        unit->SetOwner(&owner, kObjectTypeScene);
        unit->SetScriptPath(path.c_str());
    }
    void TearDown() override {
        unit.reset();
        ScriptTest::TearDown();
    }
    nMetaTag* Parse(const std::string& text) {
        doc.Clear();
        const std::string full = "<NML=1.0>\n" + text;
        EXPECT_TRUE(ParseMetaFile(full.data(), int32_t(full.size()), &doc)) << text;
        return doc.GetFirstRoot();
    }
    std::string Describe() {
        nScriptArgument result;
        if (!unit->BeginMethodCall("describe", nullptr) || !unit->EndMethodCall(&result))
            return "<failed>";
        return result.GetValue().GetStringValue().CStr();
    }

    int owner = 0;
    std::string path;
    nMetaFile doc;
    std::unique_ptr<nScriptUnit> unit;
};

TEST_F(ScriptUnitTest, SetupAppliesParametersAfterTheConstructor) {
    unit->SetClassName("Mover");
    unit->AddParameter(new nVariant("speed", 4));
    unit->AddParameter(new nVariant("name", "fast"));
    unit->AddParameter(new nVariant("speed", 5)); // later wins
    unit->AddParameter(new nVariant("undeclared", true));
    const SQInteger top = Top();
    ASSERT_TRUE(unit->Setup());
    EXPECT_EQ(Top(), top);
    ASSERT_NE(unit->GetInstance(), nullptr);
    EXPECT_EQ(Describe(), "made:1,5,fast");
    EXPECT_FALSE(vm.IsKilled());

    // A second set-up starts again from a fresh instance.
    ASSERT_TRUE(unit->Setup());
    EXPECT_EQ(Describe(), "made:1,5,fast");
    EXPECT_EQ(Top(), top);
}

// Each set-up runs the file again, replacing its classes; the classes
// replaced must not pile up for the life of the machine: what lingers stays
// within half of what the scripts hold alive, give or take the runs between
// two collections.
TEST_F(ScriptUnitTest, ReplacedClassesDoNotPileUp) {
    HSQUIRRELVM v = vm.GetInterpreter();
    unit->SetClassName("Mover");
    ASSERT_TRUE(unit->Setup());
    sq_collectgarbage(v);
    const SQUnsignedInteger before_run = sq_getmemoryused(v);
    ASSERT_TRUE(unit->Setup());
    const SQUnsignedInteger one_run = sq_getmemoryused(v) - before_run;
    const uint32_t setups = 10 * nSquirrelVM::kRunsPerCollection;
    for (uint32_t i = 0; i < setups; ++i) ASSERT_TRUE(unit->Setup());
    const SQUnsignedInteger held = sq_getmemoryused(v);
    const SQInteger left = sq_collectgarbage(v);
    const SQUnsignedInteger live = sq_getmemoryused(v);
    EXPECT_GT(left, 0);
    EXPECT_LE(held, live + live / 2 + (nSquirrelVM::kRunsPerCollection + 1) * one_run)
        << "held " << held << ", live " << live << ", a run " << one_run;
    EXPECT_LT(held, live + setups * one_run / 2) << "nothing was collected on the way";
    EXPECT_EQ(Describe(), "made:1,1,base");
}

TEST_F(ScriptUnitTest, MethodsGetTheOwnerFirst) {
    unit->SetClassName("Mover");
    ASSERT_TRUE(unit->Setup());
    const SQInteger top = Top();
    g_owner_seen = nullptr;
    ASSERT_TRUE(unit->BeginMethodCall("onEvent", nullptr));
    unit->PushArgument(nScriptArgument(2));
    unit->PushArgument(nScriptArgument("x"));
    nScriptArgument result;
    ASSERT_TRUE(unit->EndMethodCall(&result));
    EXPECT_STREQ(result.GetValue().GetStringValue().CStr(), "instance,2,x");
    EXPECT_EQ(g_owner_seen, &owner);
    EXPECT_EQ(Top(), top);

    EXPECT_FALSE(unit->BeginMethodCall("noSuchMethod", nullptr));
    EXPECT_EQ(Top(), top);
    unit->ReleaseInstance();
    EXPECT_FALSE(unit->BeginMethodCall("onEvent", nullptr));
}

TEST_F(ScriptUnitTest, SetupFailures) {
    // Nothing to bind: success without an instance, and calls not delivered.
    unit->SetClassName("");
    EXPECT_TRUE(unit->Setup());
    EXPECT_EQ(unit->GetInstance(), nullptr);
    EXPECT_FALSE(unit->BeginMethodCall("describe", nullptr));

    // A class that is not there fails but leaves the machine alive.
    unit->SetClassName("Missing");
    EXPECT_FALSE(unit->Setup());
    EXPECT_FALSE(vm.IsKilled());

    nScriptUnit missing_file(&vm);
    missing_file.SetScriptPath("no_such_unit.nut");
    missing_file.SetClassName("Mover");
    EXPECT_FALSE(missing_file.Setup());
    EXPECT_FALSE(vm.IsKilled());

    // A plain value instead of an instance kills with reason 2.
    unit->SetClassName("NotAClass");
    EXPECT_FALSE(unit->Setup());
    EXPECT_TRUE(vm.IsKilled());
    EXPECT_EQ(vm.GetKillReason(), 2);
    EXPECT_STREQ(vm.GetKillMessage().CStr(), "NotAClass");
    EXPECT_TRUE(log.Has("[!] Killing VM with reason 'NotAClass'.\n"));
}

TEST_F(ScriptUnitTest, ConstructorErrorKillsFirst) {
    unit->SetClassName("Broken");
    const SQInteger top = Top();
    EXPECT_FALSE(unit->Setup());
    EXPECT_EQ(Top(), top);
    EXPECT_EQ(vm.GetKillReason(), 1);
    EXPECT_STREQ(vm.GetKillMessage().CStr(), "cannot");
    EXPECT_EQ(log.Count("[!] Killing VM with reason 'Broken'.\n"), 0);
    // A killed machine sets nothing up, not even a good class.
    unit->SetClassName("Mover");
    EXPECT_FALSE(unit->Setup());
}

// Every way a unit fails to start gives one line naming the unit, its script
// and why; a unit on a machine stopped before says nothing more.
TEST_F(ScriptUnitTest, AUnitThatCannotStartSaysWhy) {
    const std::string compile = WriteScript("class Late {\n  function f( {}\n}\n", "_compile");
    const std::string empty = WriteScript("", "_empty");
    const std::string throws = WriteScript("\nthrow \"at load\";\n", "_throws");
    const struct {
        std::string script;
        const char* class_name;
        const char* why;
        bool stops;
    } cases[] = {
        {"no_such_unit.nut", "Mover", "the script file is not found", false},
        {empty, "Mover", "the script file is empty or cannot be read", false},
        {path, "Mvoer", "no class 'Mvoer' is declared", false},
        {compile, "Late", "the script does not compile", true},
        {throws, "Mover", "running the script raised an error", true},
        {path, "Broken", "constructing the class raised an error", true},
        {path, "NotAClass", "the class gave no instance", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.class_name);
        ASSERT_TRUE(vm.Open());
        RegisterRootNative(vm.GetInterpreter(), "ownerOf", OwnerPointer);
        unit->SetScriptPath(c.script.c_str());
        unit->SetClassName(c.class_name);
        log.Clear();
        EXPECT_FALSE(unit->Setup());
        int lines = 0;
        for (const std::string& line : log.Lines())
            lines += line.rfind("[!] Could not start script unit", 0) == 0 ? 1 : 0;
        EXPECT_EQ(lines, 1) << log.Text();
        EXPECT_TRUE(log.Has("[!] Could not start script unit '" + std::string(c.class_name) +
                            "' from '" + c.script + "': " + c.why + ".\n"))
            << log.Text();
        EXPECT_EQ(vm.IsKilled(), c.stops);
        if (!c.stops) continue;
        // Stopped: the next unit's failure is the stop's, already told.
        log.Clear();
        EXPECT_FALSE(unit->Setup());
        EXPECT_TRUE(log.Lines().empty()) << log.Text();
    }
}

TEST_F(ScriptUnitTest, TagReadWithItsWarnings) {
    nScriptUnit read(&vm);
    const std::string tag = "<ScriptUnit=<Script=\"first.nut\"><Class=\"Old\"><Script=\"" + path +
                            "\"><Class=\"Mover\"><Extra=1>"
                            "<ParmList=<Parm=<Id=\"speed\"><Value=7>>"
                            "<Other=<Value=\"n\"><Id=\"name\">>"
                            "<Parm=<Id=\"lonely\">>"
                            "<Parm=<Id=\"scale\"><Value=0.5>>"
                            "<Parm=<Id=\"on\"><Value=True>>"
                            "<Parm=<Id=\"nested\"><Value=<X=1>>>>>";
    ASSERT_TRUE(read.LoadFromTag(&doc, Parse(tag)));
    EXPECT_STREQ(read.GetScriptPath().CStr(), path.c_str());
    EXPECT_STREQ(read.GetClassName().CStr(), "Mover");
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Extra' in <ScriptUnit>.\n"));
    EXPECT_TRUE(log.Has("[*] Incomplete script parameter declaration ignored.\n"));
    EXPECT_TRUE(log.Has("[*] parameter 'nested' type is invalid.\n"));
    ASSERT_EQ(read.GetParameters().GetCount(), 4u);
    const int32_t kinds[] = {kVariantInt, kVariantString, kVariantFloat, kVariantBool};
    int i = 0;
    for (auto* node = read.GetParameters().GetHead(); node; node = node->next)
        EXPECT_EQ(node->item->GetType(), kinds[i++]);

    read.SetOwner(&owner, kObjectTypeScene);
    ASSERT_TRUE(read.Setup());
    nScriptArgument result;
    ASSERT_TRUE(read.BeginMethodCall("describe", nullptr));
    ASSERT_TRUE(read.EndMethodCall(&result));
    EXPECT_STREQ(result.GetValue().GetStringValue().CStr(), "made:1,7,n");

    // Reading again appends the parameters once more.
    ASSERT_TRUE(read.LoadFromTag(&doc, Parse(tag)));
    EXPECT_EQ(read.GetParameters().GetCount(), 8u);

    log.Clear();
    EXPECT_FALSE(read.LoadFromTag(&doc, Parse("<Unit=<Class=\"X\">>")));
    EXPECT_TRUE(log.Has("[!] Could not parse script unit. Root tag id is incorrect (Unit).\n"));
    EXPECT_STREQ(read.GetClassName().CStr(), "Mover");
}

TEST_F(ScriptUnitTest, TagWrittenAndReadBack) {
    nScriptUnit empty(&vm);
    EXPECT_EQ(empty.SaveToTag(&doc), nullptr);

    nScriptUnit unit_out(&vm);
    unit_out.SetClassName("Mover");
    unit_out.AddParameter(new nVariant("f", 1.25f));
    unit_out.AddParameter(new nVariant("b", false));
    unit_out.AddParameter(new nVariant("i", -3));
    unit_out.AddParameter(new nVariant("s", "text"));
    std::unique_ptr<nMetaTag> saved(unit_out.SaveToTag(&doc));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetTag("Script"), nullptr);
    std::string text;
    ASSERT_TRUE(FormatMetaTag(&doc, saved.get(), 0, text));
    nScriptUnit unit_in(&vm);
    ASSERT_TRUE(unit_in.LoadFromTag(&doc, Parse(text)));
    EXPECT_STREQ(unit_in.GetClassName().CStr(), "Mover");
    EXPECT_TRUE(unit_in.GetScriptPath().IsEmpty());
    ASSERT_EQ(unit_in.GetParameters().GetCount(), 4u);
    auto* a = unit_out.GetParameters().GetHead();
    for (auto* b = unit_in.GetParameters().GetHead(); b; b = b->next, a = a->next) {
        EXPECT_STREQ(a->item->GetName().CStr(), b->item->GetName().CStr());
        EXPECT_TRUE(a->item->Equals(*b->item)) << a->item->GetName().CStr();
        EXPECT_EQ(a->item->GetType(), b->item->GetType());
    }
}
