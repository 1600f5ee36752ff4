// The project document: <Environment> read and written.
#include "project_test_support.h"

#include "foundation/nml.h"

#include <string>

namespace {

class ProjectDocument : public ProjectTest {
protected:
    bool Load(const std::string& text) {
        return project.LoadFromFile(WriteFile("<NML=1.0>\n" + text, ".ngp").c_str());
    }

    std::string Saved() {
        nMetaFile document;
        std::string text;
        if (!project.SaveToMetaFile(&document) || !FormatMetaFile(&document, text))
            return "<failed>";
        return text;
    }

    static std::string Strings(const nList<nString>& list) {
        std::string out;
        for (nListNode<nString>* node = list.GetHead(); node; node = node->next)
            out += (out.empty() ? "" : "|") + std::string(node->item.CStr() ? node->item.CStr() : "");
        return out;
    }
};

TEST_F(ProjectDocument, ReadsEveryFieldAndWritesItBack) {
    ASSERT_TRUE(Load(R"(<Environment=
  <Name="Yard">
  <Authors="Ada">
  <Description="A yard of crates">
  <Copyright="Ours">
  <ScriptUnit=<Script="scripts/game.nut"><Class="Game"><ParmList=<Parm=<Id="speed"><Value=2.5>>>>
  <Include=<URI="scripts/a.nut"><URI="scripts/b.nut"><URI="scripts/a.nut">>
  <SearchPaths=<Path="data/"><Path="more/">>
>
)"));
    EXPECT_TRUE(log.Has("Parsing NML environment...\n"));
    EXPECT_STREQ(project.GetName().CStr(), "Yard");
    EXPECT_STREQ(project.GetAuthors().CStr(), "Ada");
    EXPECT_STREQ(project.GetDescription().CStr(), "A yard of crates");
    EXPECT_STREQ(project.GetCopyright().CStr(), "Ours");
    EXPECT_STREQ(project.GetScriptPath().CStr(), "scripts/game.nut");
    EXPECT_STREQ(project.GetClassName().CStr(), "Game");
    EXPECT_EQ(Strings(project.GetIncludes()), "scripts/a.nut|scripts/b.nut|scripts/a.nut");
    EXPECT_EQ(Strings(project.GetSearchPaths()), "data/|more/");
    // The path is the document's, not stored in it.
    EXPECT_NE(std::string(project.GetPath().CStr()).find("ReadsEveryFieldAndWritesItBack.ngp"),
              std::string::npos);

    const std::string saved = Saved();
    nProject again(&engine);
    nMetaFile document;
    ASSERT_TRUE(ParseMetaFile(saved.data(), static_cast<int32_t>(saved.size()), &document));
    ASSERT_TRUE(again.LoadFromMetaFile(&document));
    nMetaFile resaved;
    std::string text;
    ASSERT_TRUE(again.SaveToMetaFile(&resaved));
    ASSERT_TRUE(FormatMetaFile(&resaved, text));
    EXPECT_EQ(text, saved);
    EXPECT_EQ(Strings(again.GetIncludes()), Strings(project.GetIncludes()));
    EXPECT_EQ(again.GetParameters().GetCount(), 1u);
}

TEST_F(ProjectDocument, ChildrenAreTakenByNameInDocumentOrder) {
    ASSERT_TRUE(Load(R"(<Environment=
  <Name="First"><Name="Second">
  <SearchPaths=<Path="a/"><Folder="b/"><Path=3><Path="c/">>
  <Include=<URI="x.nut"><Script="y.nut"><URI="z.nut">>
  <Unknown="ignored">
>
)"));
    EXPECT_STREQ(project.GetName().CStr(), "Second");
    // A string child is a search path whatever its name; an int is not.
    EXPECT_EQ(Strings(project.GetSearchPaths()), "a/|b/|c/");
    EXPECT_EQ(Strings(project.GetIncludes()), "x.nut|z.nut");
}

TEST_F(ProjectDocument, ASecondDocumentKeepsTheCreditsItDoesNotSet) {
    ASSERT_TRUE(Load("<Environment=<Name=\"One\"><Authors=\"Ada\"><Include=<URI=\"a.nut\">>>"));
    ASSERT_TRUE(project.LoadFromFile(
        WriteFile("<NML=1.0>\n<Environment=<Copyright=\"Ours\">>", "_2.ngp").c_str()));
    EXPECT_STREQ(project.GetAuthors().CStr(), "Ada");
    EXPECT_STREQ(project.GetCopyright().CStr(), "Ours");
    // The name, includes and search paths start again.
    EXPECT_TRUE(project.GetName().IsEmpty());
    EXPECT_EQ(project.GetIncludes().GetCount(), 0u);
}

TEST_F(ProjectDocument, ANewProjectWritesItsDefaults) {
    EXPECT_EQ(Saved(), "<NML=1.0>\n"
                       "<Environment=\n"
                       "\t<Name=\"New Project\">\n"
                       "\t<Authors=\"Authors\">\n"
                       "\t<Description=\"New project\">\n"
                       "\t<Copyright=\"Empty Notice\">\n"
                       "\t<Include>\n"
                       "\t<SearchPaths>\n"
                       ">\n");
}

TEST_F(ProjectDocument, OtherRootsAndDocumentsThatCannotBeReadAreRefused) {
    ASSERT_TRUE(Load("<Environment=<Name=\"Kept\">>"));
    EXPECT_FALSE(Load("<Scene=<Name=\"Other\">>"));
    EXPECT_TRUE(log.Has("[!] Could not parse environment. Root tag id is incorrect (Scene).\n"));
    EXPECT_STREQ(project.GetName().CStr(), "Kept");
    EXPECT_FALSE(Load("// nothing but a comment\n"));
    EXPECT_TRUE(log.Text().find("[!] No root tag in '") != std::string::npos) << log.Text();
    EXPECT_FALSE(project.LoadFromFile("no/such/project.ngp"));
    EXPECT_TRUE(log.Has("[*] Could not access file 'no/such/project.ngp'.\n"));
}

} // namespace
