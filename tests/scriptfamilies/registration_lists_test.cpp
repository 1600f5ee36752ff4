// What the System, Metafile, threaded-loading and Project families put in
// the root table, against their lists: every name with its parameter count,
// nothing else under the families' words, and their constants.
#include "families_test_support.h"

#include <map>
#include <string>

namespace {

using Names = std::map<std::string, int>; // name -> parameter count

class RegistrationLists : public FamiliesTest {
protected:
    // Every native function and every integer of the root table.
    void ReadRootTable() {
        HSQUIRRELVM v = project.GetMachine().GetInterpreter();
        const SQInteger top = sq_gettop(v);
        sq_pushroottable(v);
        sq_pushnull(v);
        while (SQ_SUCCEEDED(sq_next(v, -2))) {
            const SQChar* key = nullptr;
            if (sq_gettype(v, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -2, &key))) {
                if (sq_gettype(v, -1) == OT_NATIVECLOSURE) {
                    SQUnsignedInteger params = 0, free_variables = 0;
                    sq_getclosureinfo(v, -1, &params, &free_variables);
                    functions[key] = static_cast<int>(params);
                } else if (sq_gettype(v, -1) == OT_INTEGER) {
                    SQInteger value = 0;
                    sq_getinteger(v, -1, &value);
                    constants[key] = value;
                }
            }
            sq_pop(v, 2);
        }
        sq_settop(v, top);
    }
    Names FunctionsStartingWith(std::initializer_list<const char*> prefixes) const {
        Names out;
        for (const auto& [name, params] : functions)
            for (const char* prefix : prefixes)
                if (name.rfind(prefix, 0) == 0) out[name] = params;
        return out;
    }

    Names functions;
    std::map<std::string, SQInteger> constants;
};

TEST_F(RegistrationLists, FamiliesRegisterTheirListsAndNothingElse) {
    ReadRootTable();
    EXPECT_EQ(FunctionsStartingWith({"System"}), (Names{{"SystemCacheFile", 2},
                                                        {"SystemSleep", 2},
                                                        {"SystemGetClock", 1},
                                                        {"SystemGetClockFrequency", 1},
                                                        {"SystemGetLocale", 1},
                                                        {"SystemGetPlatform", 1},
                                                        {"SystemRand", 2},
                                                        {"SystemSeedRand", 2}}));
    EXPECT_EQ(FunctionsStartingWith({"Metafile", "Metatag"}),
              (Names{{"MetafileNew", 1},
                     {"MetafileDelete", 2},
                     {"MetafileLoad", 3},
                     {"MetafileSave", 3},
                     {"MetafileGetRoots", 2},
                     {"MetafileAddRoot", 3},
                     {"MetafileAddRootWithValue", 4},
                     {"MetafileGetTag", 3},
                     {"MetafileGetTypedTag", 4},
                     {"MetatagGetName", 2},
                     {"MetatagGetType", 2},
                     {"MetatagGetValue", 2},
                     {"MetatagSetValue", 3},
                     {"MetatagAddChild", 3},
                     {"MetatagAddChildWithValue", 4},
                     {"MetatagGetTag", 3},
                     {"MetatagGetTypedTag", 4},
                     {"MetatagGetChildren", 2},
                     // The root functions' name for ObjectIsValid.
                     {"MetatagIsValid", 2}}));
    EXPECT_EQ(FunctionsStartingWith({"WindowSystemLoadBitmapThreaded", "SceneFromNMLThreaded",
                                     "EngineLoadGeometryThreaded", "LoadThread"}),
              (Names{{"WindowSystemLoadBitmapThreaded", 3},
                     {"SceneFromNMLThreaded", 3},
                     {"EngineLoadGeometryThreaded", 3},
                     {"LoadThreadIsDone", 2}}));
    EXPECT_EQ(FunctionsStartingWith({"Project"}),
              (Names{{"ProjectInstantiateScene", 3},
                     {"ProjectUnloadScene", 3},
                     {"ProjectFindScene", 3},
                     {"ProjectSceneIsActive", 3},
                     {"ProjectIsSceneActive", 3},
                     {"ProjectSceneActivate", 4},
                     {"ProjectActivateScene", 4},
                     {"ProjectSceneGetType", 2},
                     {"ProjectSceneGetInstance", 2},
                     {"ProjectSceneSetGlobal", 2},
                     {"ProjectSceneGetScriptInstance", 2},
                     {"ProjectSceneGetScriptInstanceFromClass", 3},
                     {"ProjectAddLayer", 4},
                     {"ProjectLayerGetScene", 2},
                     {"ProjectLayerSetZOrder", 3},
                     {"ProjectLayerGetZOrder", 2},
                     {"ProjectGetSceneLayerList", 3},
                     {"ProjectSetAll2DLayerOffset", 4},
                     {"ProjectNewScene", 2},
                     {"ProjectNewScene3D", 2},
                     {"ProjectNewScene2D", 2},
                     {"ProjectGetScriptInstance", 2},
                     {"ProjectUpdateScriptClock", 2},
                     {"ProjectEnd", 2},
                     {"ProjectRender", 2}}));

    const std::map<std::string, SQInteger> tag_types = {
        {"TagType_None", 0},   {"TagType_Real", 1},    {"TagType_Integer", 3},
        {"TagType_String", 4}, {"TagType_Binary", 6},  {"TagType_Node", 0},
        {"TagType_Tag", 0},    {"TagType_Shortcut", 0}};
    std::map<std::string, SQInteger> registered;
    for (const auto& [name, value] : constants)
        if (name.rfind("TagType_", 0) == 0 || name.rfind("ProjectSceneType", 0) == 0)
            registered[name] = value;
    std::map<std::string, SQInteger> expected = tag_types;
    expected.insert({{"ProjectSceneTypeNone", 0},
                     {"ProjectSceneTypeScene3d", 1},
                     {"ProjectSceneTypeScene2d", 2}});
    EXPECT_EQ(registered, expected);
    EXPECT_EQ(HandleType("NullItem"), kObjectTypeItem);
}

// The masks hold: a call with the wrong count or kind of arguments is
// refused before the function runs.
TEST_F(RegistrationLists, MasksRefuseOtherArguments) {
    ExpectEachRaises({{"SystemRand()", nullptr},
                      {"SystemRand(\"7\")", nullptr},
                      {"SystemSleep(1.5)", nullptr},
                      {"SystemCacheFile(3)", nullptr},
                      {"MetafileNew(1)", nullptr},
                      {"MetafileGetTypedTag(MetafileNew(), \"a\", 1.5)", nullptr},
                      {"LoadThreadIsDone(3)", nullptr},
                      {"ProjectEnd()", nullptr}});
}

} // namespace
