// A project on an engine whose renderer writes down what it is asked, with
// the test data folder as the one search path and the log captured.
#pragma once

#include "../engine/recording_renderer.h"
#include "../foundation/fs_test_util.h"
#include "../support/log_capture.h"
#include "foundation/filesystem.h"
#include "project/project.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Also keeps the arguments of the clears and the texts written.
class nProjectRenderer : public nRecordingRenderer {
public:
    struct Clear {
        float r, g, b;
        bool depth_only;
    };
    struct Text {
        std::string text;
        float x, y;
        nVector colour;
    };
    explicit nProjectRenderer(nVantor* engine) : nRecordingRenderer(engine) {}

    void ClearFrame(float r, float g, float b, float, bool depth_only) override {
        nRecordingRenderer::ClearFrame(r, g, b, 1.0f, depth_only);
        clears.push_back({r, g, b, depth_only});
    }
    void Write(nRasterFont* font, const char* text, float x, float y, float size, bool keep,
               int alignment, const nVector* colour) override {
        nRecordingRenderer::Write(font, text, x, y, size, keep, alignment, colour);
        texts.push_back({text ? text : "", x, y, colour ? *colour : nVector()});
    }

    std::vector<Clear> clears;
    std::vector<Text> texts;
};

class ProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        nList<nString> paths;
        paths.Add(nString(OV_PROJECT_TEST_DATA), true, true);
        SetSearchPaths(paths);
        renderer.Open(640, 480, 32, 0);
    }
    void TearDown() override {
        project.Close(true);
        SetSearchPaths(nList<nString>());
    }

    // A file named after the running test in the test's own folder; its
    // full path.
    std::string WriteFile(const std::string& text, const char* extension = ".nut") {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("project_") + info->test_suite_name() + "_" + info->name() +
                           extension;
        for (char& c : name)
            if (c == '/') c = '_';
        return files.Put(name, text);
    }

    // Opens the project in project mode with the script's class Game as its
    // unit.
    bool Open(const std::string& script) {
        project.SetScriptPath(WriteFile(script).c_str());
        project.SetClassName("Game");
        return project.Open(true);
    }
    bool Run(const std::string& text) {
        return project.GetMachine().RunScriptFile(WriteFile(text, "_run.nut").c_str());
    }
    // The "[S] " lines printed so far, without prefix and line break.
    std::vector<std::string> Printed() const {
        std::vector<std::string> out;
        for (const std::string& line : log.Lines())
            if (line.rfind("[S] ", 0) == 0) out.push_back(line.substr(4, line.size() - 5));
        return out;
    }
    // A root-table string of the project's machine.
    std::string Global(const char* name) {
        nScriptArgument value;
        const char* text = nullptr;
        if (!project.GetMachine().GetVariable(name, value, nullptr)) return "<missing>";
        if (value.GetValue().GetString(&text)) return text ? text : "";
        return "<not a string>";
    }

    // Before the project, so that it outlives it.
    fstest::TempDir files;
    nLogCapture log;
    nVantor engine;
    nProjectRenderer renderer{&engine};
    nProject project{&engine};
};
