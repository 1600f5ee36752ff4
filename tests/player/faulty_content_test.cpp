// Faulty content through the player: every document that fails to load or
// loads with errors or warnings is named in the lines about it, and a script
// unit that cannot start says which unit, which file and why.
#include "player/player.h"

#include "player_test_util.h"

#include "foundation/filesystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kFaulty = std::string(OV_PLAYER_TEST_DATA) + "/faulty";
// The example's geometries, textures and boot script stand behind the faulty
// documents.
const std::string kExample = std::string(OV_PLAYER_TEST_DATA) + "/../../../examples/bootstrap";

class FaultyContent : public PlayerLogTest {
protected:
    // Sets the player up on a document of the faulty folder and runs at most
    // two frames; false when set-up failed.
    bool Play(std::vector<std::string> arguments, const std::string& folder = kFaulty) {
        arguments.insert(arguments.end(),
                         {"-r", "none", "-m", "none", "-f", folder, "-S", kExample});
        ArgumentVector argv(std::move(arguments));
        nStandalonePlayer player;
        if (!player.ParseCommandLine(argv.Count(), argv.Get())) return false;
        log.Clear();
        const bool set_up = player.Setup();
        int frames = set_up ? 2 : 0;
        while (frames > 0 && player.Frame()) --frames;
        m_killed = player.GetProject().GetMachine().IsKilled();
        player.Shutdown();
        SetSearchPaths(nList<nString>());
        g_missing_resource = false;
        return set_up;
    }
    // The error and warning lines of the run.
    std::vector<std::string> Problems() const {
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines())
            if (line.rfind("[!] ", 0) == 0 || line.rfind("[*] ", 0) == 0) lines.push_back(line);
        return lines;
    }
    bool Names(const std::string& file) const {
        for (const std::string& line : Problems())
            if (line.find("'" + file + "'") != std::string::npos) return true;
        return false;
    }
    // The lines that start with text.
    std::vector<std::string> Starting(const std::string& text) const {
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines())
            if (line.rfind(text, 0) == 0) lines.push_back(line);
        return lines;
    }

    bool m_killed = false;
};

TEST_F(FaultyContent, EveryFaultyDocumentIsNamed) {
    struct Case {
        std::vector<std::string> arguments;
        // Each is named, quoted, in an error or warning line.
        std::vector<std::string> named;
    };
    const auto scene = [](const char* file, std::vector<std::string> more = {}) {
        Case c{{file}, {file}};
        c.named.insert(c.named.end(), more.begin(), more.end());
        return c;
    };
    // The project that opens the document "doc" as its one layer.
    const auto opened = [](const char* file) {
        return Case{{"open.ngp", "-P", "-Ds", "doc", file}, {file}};
    };
    const Case cases[] = {
        // Documents that do not read as NML, or hold no scene.
        scene("nothere.nms"),
        scene("empty.nms"),
        scene("not_nml.nms"),
        scene("other_variant.nms"),
        scene("truncated.nms"),
        scene("stray_text.nms"),
        scene("newer_header.nms"),
        scene("no_root.nms"),
        scene("bad_root.nms"),
        // Items, links, skins, groups, paths and settings.
        scene("unknown_item_kind.nms"),
        scene("duplicate_uid.nms"),
        scene("negative_uid.nms"),
        scene("link_incomplete.nms"),
        scene("link_unknown_part.nms"),
        scene("skin_without_uid.nms"),
        scene("skin_of_camera.nms"),
        scene("group_without_id.nms"),
        scene("group_member_missing.nms"),
        scene("light_unknown_type.nms"),
        scene("physics_no_step.nms"),
        scene("path_bad_motion.nms"),
        // Script units.
        scene("scripted_object_unknown_child.nms"),
        scene("script_unit_unknown_child.nms"),
        scene("script_parameter_incomplete.nms"),
        scene("script_parameter_kind.nms"),
        scene("script_missing.nms", {"scripts/nothere.nut"}),
        scene("script_class_misspelt.nms", {"scripts/fine.nut"}),
        scene("script_compile_error.nms", {"scripts/broken.nut"}),
        scene("script_constructor_throws.nms", {"scripts/refusing.nut"}),
        scene("item_script_missing.nms", {"scripts/nothere.nut"}),
        scene("item_script_class_misspelt.nms", {"scripts/fine.nut"}),
        // Referenced documents and resources.
        scene("geometry_missing.nms", {"geometries/nothere.nml"}),
        scene("geometry_bad_root.nms", {"geometries/bad_root.nml"}),
        scene("geometry_truncated.nms", {"geometries/truncated.nml"}),
        scene("geometry_no_vertices.nms", {"geometries/no_vertices.nml"}),
        scene("geometry_unknown_render_flag.nms", {"geometries/unknown_render_flag.nml"}),
        scene("particles_missing.nms", {"particles/nothere.nmp"}),
        scene("particles_bad_root.nms", {"particles/bad_root.nmp"}),
        scene("particles_bad_values.nms", {"particles/bad_values.nmp"}),
        scene("particles_bad_material.nms", {"particles/bad_material.nmp"}),
        scene("terrain_missing_heights.nms", {"terrain/nothere.u16"}),
        scene("terrain_missing_texture.nms", {"textures/nothere.tga"}),
        scene("terrain_bad_layer.nms"),
        scene("instance_missing.nms", {"nothere.nms"}),
        scene("instance_bad_root.nms", {"bad_root.nms"}),
        scene("instance_of_itself.nms"),
        // Projects, and the scenes and 2D scenes they open.
        Case{{"project_bad_root.ngp", "-P"}, {"project_bad_root.ngp"}},
        Case{{"project_script_missing.ngp", "-P"},
             {"project_script_missing.ngp", "scripts/nothere.nut"}},
        Case{{"project_class_misspelt.ngp", "-P"},
             {"project_class_misspelt.ngp", "scripts/open.nut"}},
        Case{{"project_unit_unknown_child.ngp", "-P", "-Ds", "doc", "bad_root.nms"},
             {"project_unit_unknown_child.ngp"}},
        Case{{"project_script_compile_error.ngp", "-P"},
             {"project_script_compile_error.ngp", "scripts/broken.nut"}},
        Case{{"project_constructor_throws.ngp", "-P"},
             {"project_constructor_throws.ngp", "scripts/refusing.nut"}},
        opened("nothere.nms"),
        opened("bad_root.nms"),
        opened("unknown_item_kind.nms"),
        opened("hud_bad_root.n2d"),
        opened("hud_unknown_tag.n2d"),
        opened("hud_bad_link.n2d"),
        opened("hud_script_missing.n2d"),
        opened("hud_class_misspelt.n2d"),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        Play(c.arguments);
        EXPECT_FALSE(Problems().empty()) << log.Text();
        for (const std::string& file : c.named)
            EXPECT_TRUE(Names(file)) << file << "\n" << log.Text();
    }
}

// The lines that name a document keep the lines before them as they stand.
TEST_F(FaultyContent, TheNamingLineFollowsThePartsOwnLine) {
    EXPECT_FALSE(Play({"bad_root.nms"}));
    const std::vector<std::string> problems = Problems();
    ASSERT_EQ(problems.size(), 2u) << log.Text();
    EXPECT_EQ(problems[0], "[!] Could not parse scene. Root tag id is incorrect (Level).\n");
    EXPECT_EQ(problems[1], "[!] Failed to load scene 'bad_root.nms'.\n");

    EXPECT_TRUE(Play({"unknown_item_kind.nms"}));
    EXPECT_EQ(Problems(), (std::vector<std::string>{
                              "[*] Unexpected <MBogus> sub-tag in <Items>.\n",
                              "[*] Loaded scene 'unknown_item_kind.nms' with warnings.\n"}));

    // A referenced document is named, and so is the scene that names it.
    EXPECT_TRUE(Play({"particles_bad_root.nms"}));
    EXPECT_EQ(Problems(),
              (std::vector<std::string>{
                  "[!] Could not parse particle model. Root tag id is incorrect (Particles).\n",
                  "[!] Failed to load particle model 'particles/bad_root.nmp'.\n",
                  "[!] Loaded scene 'particles_bad_root.nms' with errors.\n"}));
}

// A unit of a scene, an item, a 2D scene or a project that cannot start
// logs one line naming it, its owner, its file and why. A missing file or
// class leaves the run going; a constructor that throws stops the machine
// as any uncaught error does.
TEST_F(FaultyContent, AUnitThatCannotStartSaysWhichAndWhy) {
    struct Case {
        std::vector<std::string> arguments;
        const char* line;
        bool goes_on;
    };
    const Case cases[] = {
        {{"script_missing.nms"},
         "[!] Could not start script unit 'Fine' of scene 'script_missing.nms' from "
         "'scripts/nothere.nut': the script file is not found.\n",
         true},
        {{"script_class_misspelt.nms"},
         "[!] Could not start script unit 'Fien' of scene 'script_class_misspelt.nms' from "
         "'scripts/fine.nut': no class 'Fien' is declared.\n",
         true},
        {{"script_constructor_throws.nms"},
         "[!] Could not start script unit 'Refusing' of scene 'script_constructor_throws.nms' "
         "from 'scripts/refusing.nut': constructing the class raised an error.\n",
         false},
        {{"script_compile_error.nms"},
         "[!] Could not start script unit 'Broken' of scene 'script_compile_error.nms' from "
         "'scripts/broken.nut': the script does not compile.\n",
         false},
        {{"item_script_missing.nms"},
         "[!] Could not start script unit 'Fine' of item 'Eye' of scene "
         "'item_script_missing.nms' from 'scripts/nothere.nut': the script file is not found.\n",
         true},
        {{"item_script_class_misspelt.nms"},
         "[!] Could not start script unit 'Fien' of item 'Eye' of scene "
         "'item_script_class_misspelt.nms' from 'scripts/fine.nut': no class 'Fien' is "
         "declared.\n",
         true},
        {{"open.ngp", "-P", "-Ds", "doc", "hud_script_missing.n2d"},
         "[!] Could not start script unit 'Fine' of 2D scene 'hud_script_missing.n2d' from "
         "'scripts/nothere.nut': the script file is not found.\n",
         true},
        {{"open.ngp", "-P", "-Ds", "doc", "hud_class_misspelt.n2d"},
         "[!] Could not start script unit 'Fien' of 2D scene 'hud_class_misspelt.n2d' from "
         "'scripts/fine.nut': no class 'Fien' is declared.\n",
         true},
        {{"project_script_missing.ngp", "-P"},
         "[!] Could not start script unit 'Open' of project 'project_script_missing.ngp' from "
         "'scripts/nothere.nut': the script file is not found.\n",
         true},
        {{"project_class_misspelt.ngp", "-P"},
         "[!] Could not start script unit 'Opn' of project 'project_class_misspelt.ngp' from "
         "'scripts/open.nut': no class 'Opn' is declared.\n",
         true},
        {{"project_constructor_throws.ngp", "-P"},
         "[!] Could not start script unit 'Refusing' of project "
         "'project_constructor_throws.ngp' from 'scripts/refusing.nut': constructing the class "
         "raised an error.\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_TRUE(Play(c.arguments)) << log.Text();
        EXPECT_EQ(Starting("[!] Could not start script unit"), std::vector<std::string>{c.line})
            << log.Text();
        EXPECT_EQ(m_killed, !c.goes_on) << log.Text();
    }
}

// Names from content reach the log with their control characters escaped:
// none can clear or recolour the terminal that shows the log, move its
// cursor, overwrite its lines or ring its bell. What a script prints itself
// goes out as it stands.
TEST_F(FaultyContent, NamesFromContentCannotDriveTheTerminal) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("ov_names_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Files are found by their name with each such character as '_', as
    // every path the file systems take.
    const auto put = [&](const std::string& name, const std::string& text) {
        nString on_disk(name.c_str());
        on_disk.NormalizePath();
        std::ofstream(folder / on_disk.CStr(), std::ios::binary) << text;
    };
    const std::string odd = "\x1b[2J\x1b[31m\r\x07";
    const std::string document = "yard" + odd + ".nms";
    put(document, "<NML=1.0>\n<Scene=\n"
                  "\t<ScriptedObject=<ScriptUnit=<Script=\"lost" + odd + ".nut\"><Class=\"Lost" +
                      odd + "\">>>\n"
                  "\t<Items=<MObject=<MItem=<Id=\"Crate" + odd + "\"><UId=1><Active>\n"
                  "\t\t<ScriptLogicFq=5000>\n"
                  "\t\t<ScriptedObject=<ScriptUnit=<Script=\"finder.nut\"><Class=\"Finder\">>>>\n"
                  "\t\t<Object=<Item>>>\n"
                  "\t\t<MObject=<MItem=<Id=\"Twin" + odd + "\"><UId=1><Active>><Object=<Item>>>>\n"
                  "\t<Groups=<Group=<Id=\"Band" + odd + "\"><Item=1>>>\n"
                  "\t<Skins=<Skin>>\n"
                  "\t<Extra=#include(\"gone" + odd + ".nml\")>\n>\n");
    put("finder.nut", "class Finder { function OnSetup(item) {\n"
                      "  local scene = ItemGetScene(item)\n"
                      "  SceneFindItem(scene, \"nobody" + odd + "\")\n"
                      "  GroupFindItem(SceneFindGroup(scene, \"Band" + odd + "\"), \"ghost" + odd +
                      "\")\n"
                      "  print(\"printed" + odd + "\")\n} }\n");
    // The document, then one the command line names that is not there.
    std::vector<std::string> lines;
    EXPECT_TRUE(Play({document}, folder.string()));
    lines = log.Lines();
    EXPECT_FALSE(Play({"missing" + odd + ".nms"}, folder.string()));
    lines.insert(lines.end(), log.Lines().begin(), log.Lines().end());
    std::filesystem::remove_all(folder);
    std::string named;
    bool printed = false;
    for (const std::string& line : lines) {
        if (line.rfind("[S] ", 0) != 0)
            named += line;
        else
            printed = printed || line == "[S] printed" + odd + "\n";
    }
    for (const char* line :
         {"[H] Parsing metascene 'yard\\x1B[2J\\x1B[31m\\x0D\\x07.nms'",
          "[!] Failed to locate script 'lost\\x1B[2J",
          "[!] Could not start script unit 'Lost\\x1B[2J",
          "[*] Could not access file 'gone\\x1B[2J", "[*] No item named 'nobody\\x1B[2J",
          "[!] Loaded scene 'yard\\x1B[2J", "[*] Could not access file 'missing\\x1B[2J",
          "[*] Logic rate 5000.000 Hz of item 'Crate\\x1B[2J\\x1B[31m\\x0D\\x07' is "
          "above 1000 Hz",
          "[*] Duplicate item UID 1 ('Twin\\x1B[2J\\x1B[31m\\x0D\\x07')",
          "[*] Could not find item 'ghost\\x1B[2J\\x1B[31m\\x0D\\x07' in group "
          "'Band\\x1B[2J\\x1B[31m\\x0D\\x07'."})
        EXPECT_NE(named.find(line), std::string::npos) << line << "\n" << named;
    for (char c : named)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c) << "\n" << named;
    // The script's own line keeps what it printed.
    EXPECT_TRUE(printed);
}

// An error in an event ends the run with the error named where it was
// raised, a runaway recursion like any other.
TEST_F(FaultyContent, AnErrorInAnEventNamesItsLine) {
    // Scripts are named by the path they were found at.
    const std::string scripts = kFaulty + "/scripts/";
    const struct {
        std::vector<std::string> arguments;
        std::string line;
        const char* kill;
    } cases[] = {
        {{"recursion.nms"},
         "[!] Runtime error in '" + scripts + "recursion.nut' at line 5: stack overflow\n",
         "[!] Killing VM with reason 'stack overflow'.\n"},
        {{"project_update_throws.ngp", "-P"},
         "[!] Runtime error in '" + scripts + "update_throws.nut' at line 6: second frame\n",
         "[!] Killing VM with reason 'second frame'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        EXPECT_TRUE(Play(c.arguments));
        EXPECT_TRUE(m_killed);
        EXPECT_EQ(Starting("[!] Runtime error"), std::vector<std::string>{c.line}) << log.Text();
        EXPECT_TRUE(log.Has(c.kill));
    }
}

} // namespace
