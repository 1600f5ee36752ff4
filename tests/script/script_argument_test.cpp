// Call arguments: kinds, ownership of script objects, and copies of variants.
#include "script_test_support.h"

#include <memory>

using ScriptArgument = ScriptTest;

namespace {

// Counts deletions so ownership shows.
class CountedObject : public nScriptObject {
public:
    explicit CountedObject(int* deletes) : nScriptObject(nullptr), m_deletes(deletes) {}
    ~CountedObject() override { ++*m_deletes; }

private:
    int* m_deletes;
};

} // namespace

TEST(ScriptArgumentKinds, SettersReleaseOwnedObjects) {
    int deletes = 0;
    nScriptArgument arg;
    EXPECT_EQ(arg.GetKind(), nScriptArgument::kNone);

    arg.SetObject(new CountedObject(&deletes), true);
    arg.SetBool(true);
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(arg.GetKind(), nScriptArgument::kValue);
    EXPECT_EQ(arg.GetObject(), nullptr);

    // Setting the held object again keeps it.
    auto* object = new CountedObject(&deletes);
    arg.SetObject(object, true);
    arg.SetObject(object, true);
    EXPECT_EQ(deletes, 1);
    arg.SetPointer(kVariantInt, &deletes);
    EXPECT_EQ(deletes, 2);
    EXPECT_EQ(arg.GetPointerType(), kVariantInt);

    // Not owned: never deleted; taken over: the argument lets go.
    CountedObject borrowed(&deletes);
    arg.SetObject(&borrowed, false);
    arg.Clear();
    EXPECT_EQ(deletes, 2);
    arg.SetObject(new CountedObject(&deletes), true);
    std::unique_ptr<nScriptObject> taken(arg.TakeObject());
    arg.SetInt(1);
    EXPECT_EQ(deletes, 2);
    taken.reset();
    EXPECT_EQ(deletes, 3);
    { nScriptArgument dying(new CountedObject(&deletes), true); }
    EXPECT_EQ(deletes, 4);
}

TEST(ScriptArgumentKinds, VariantCopies) {
    nVariant named("n", 3);
    nScriptArgument a(named);
    int32_t i = 0;
    EXPECT_TRUE(a.GetValue().GetInt(&i));
    EXPECT_EQ(i, 3);
    nVariant binary;
    const uint8_t bytes[1] = {9};
    binary.SetBinary(bytes, 1);
    nScriptArgument b(binary);
    EXPECT_EQ(b.GetKind(), nScriptArgument::kValue);
    EXPECT_EQ(b.GetValue().GetType(), kVariantNone);
    b.SetString(nullptr);
    EXPECT_EQ(b.GetValue().GetType(), kVariantString);
}

TEST_F(ScriptArgument, ResultsReadByScriptType) {
    ASSERT_TRUE(Run("function give(k) {\n"
                    "  switch (k) { case 0: return 1; case 1: return 1.5; case 2: return false;\n"
                    "  case 3: return \"s\"; case 4: return [1]; case 5: return give; }\n"
                    "  return null;\n}\n"));
    const struct {
        int32_t which;
        int32_t kind;
        int32_t variant;
    } cases[] = {
        {0, nScriptArgument::kValue, kVariantInt},   {1, nScriptArgument::kValue, kVariantFloat},
        {2, nScriptArgument::kValue, kVariantBool},  {3, nScriptArgument::kValue, kVariantString},
        {4, nScriptArgument::kObject, kVariantNone}, {5, nScriptArgument::kObject, kVariantNone},
        {6, nScriptArgument::kObject, kVariantNone},
    };
    const SQInteger top = Top();
    nScriptArgument result;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        ASSERT_TRUE(vm.PrepareCall("give", nullptr, nullptr));
        vm.PushCallArgument(nScriptArgument(c.which));
        ASSERT_TRUE(vm.ExecuteCall(&result));
        EXPECT_EQ(result.GetKind(), c.kind);
        if (c.kind == nScriptArgument::kObject) {
            EXPECT_TRUE(result.IsOwned());
            EXPECT_NE(result.GetObject(), nullptr);
        } else {
            EXPECT_EQ(result.GetValue().GetType(), c.variant);
        }
        EXPECT_EQ(Top(), top);
    }
    // A returned object passes back into the script as the same value.
    ASSERT_TRUE(vm.PrepareCall("give", nullptr, nullptr));
    vm.PushCallArgument(nScriptArgument(5));
    ASSERT_TRUE(vm.ExecuteCall(&result));
    ASSERT_TRUE(vm.SetVariable("back", result, nullptr));
    ASSERT_TRUE(Run("same <- back == give ? 1 : 0;", "2"));
    EXPECT_EQ(RootInt("same"), 1);
}
