// Everything that saves a file (scenes, 2D scenes, pictures, terrain
// heights, copies of files) leaves the file as it was when any step of the
// save fails, and says so.
#include "../support/failing_fs.h"
#include "kinds_fixture.h"
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "scene/terrain.h"

#include <functional>

namespace kindtest {
namespace {

using failing_fs::CurrentFileSystem;
using failing_fs::FailingFS;
using failing_fs::Step;

// What the file held before each save.
const std::string kOld = "fifty bytes an earlier save left in the file......";

class SaveFailure : public KindsTest {
protected:
    struct Writer {
        const char* name;
        std::function<bool(const char* path)> save;
        // The writer's own lines: when the path cannot be opened, and when a
        // later step fails (null: none).
        const char* open_line;
        const char* failure_line;
    };

    // Each writer saves over a file of old bytes once for each step that
    // fails; the file keeps its bytes, the writer answers false, the save's
    // line names the file and the step, and no temporary stays.
    // The folder holds the files given beside the saved ones.
    void ExpectEachStepKeepsTheFile(const std::vector<Writer>& writers, size_t given) {
        FailingFS<nIODiskFS> fs;
        CurrentFileSystem current(&fs);
        for (const Writer& writer : writers) {
            const std::string path = dir.Put(std::string("saved_") + writer.name, kOld);
            for (Step step : {Step::Open, Step::Write, Step::Flush, Step::Close, Step::Rename}) {
                SCOPED_TRACE(std::string(writer.name) + " failing at " +
                             failing_fs::StepName(step));
                log.Clear();
                fs.fail = step;
                fs.room = 16;
                EXPECT_FALSE(writer.save(path.c_str()));
                fs.fail = Step::None;
                EXPECT_EQ(fstest::ReadAll(path), kOld);
                EXPECT_EQ(fs.GetHandleCount(), 0u);
                const std::string prefix = "[!] Could not save '" + path + "': ";
                int lines = 0;
                for (const std::string& line : log.Lines())
                    lines += line.rfind(prefix + failing_fs::SaveFailureText(step), 0) == 0;
                EXPECT_EQ(lines, step == Step::Open ? 0 : 1) << log.Text();
                const char* own = step == Step::Open ? writer.open_line : writer.failure_line;
                if (own) {
                    EXPECT_TRUE(log.Has(std::string("[!] ") + own + " '" + path + "'.\n"))
                        << log.Text();
                }
            }
            // It saves once nothing fails.
            log.Clear();
            EXPECT_TRUE(writer.save(path.c_str())) << writer.name << log.Text();
            EXPECT_NE(fstest::ReadAll(path), kOld) << writer.name;
        }
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, writers.size() + given);
    }
};

TEST_F(SaveFailure, AFailedSaveLeavesTheFileAsItWas) {
    ASSERT_TRUE(scene->CreatePhysicWorld());
    ASSERT_TRUE(scene->ImportFile("basic.nms", nullptr, kLoadAll, 0));
    nScene* saved_scene = scene.get();

    nPicture picture(8, 8, RGBA8);
    std::memset(picture.GetPixels(), 0x7F, 8 * 8 * 4);
    nTerrain terrain(&engine);
    ASSERT_TRUE(terrain.SetupHeightmap(8, 8, 1.0f));
    const std::string source = dir.Put("source.bin", std::string(200, 's'));

    ExpectEachStepKeepsTheFile({
        {"scene.nms",
         [saved_scene](const char* path) {
             nMetaFile document;
             document.AddRoot(saved_scene->Serialize(&document));
             return SaveMetaFile(path, &document);
         },
         "Failed to open ML output", nullptr},
        {"ui.nml", [saved_scene](const char* path) { return saved_scene->GetUILayer().SaveToFile(path); },
         "Failed to open ML output", nullptr},
        {"picture.tga", [&picture](const char* path) { return SavePictureToTGA(path, picture); },
         "Cannot write to", "Cannot write to"},
        {"height.u16", [&terrain](const char* path) { return terrain.SaveHeights(path); }, nullptr,
         nullptr},
        {"copy.bin",
         [&source](const char* path) { return DuplicateFile(source.c_str(), path) == 200; },
         nullptr, nullptr},
    }, 1);
}

} // namespace
} // namespace kindtest
