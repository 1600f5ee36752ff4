// What the tests that play the project of data/api share: the command line
// of one check (run in the project folder, with the example as the data
// folder behind it), the log, and the lines that tell why a run failed.
#pragma once

#include "../support/log_capture.h"
#include "foundation/filesystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class ApiPlayerRun : public ::testing::Test {
protected:
    void SetUp() override { m_previous = std::filesystem::current_path(); }
    void TearDown() override {
        std::filesystem::current_path(m_previous);
        SetSearchPaths(nList<nString>());
    }

    // Moves to the project folder; the whole command line, the program
    // first, with the renderer's id, the mixer's and the extra arguments.
    std::vector<std::string> Arguments(const std::string& check, const char* renderer,
                                       const std::vector<std::string>& extra) {
        std::filesystem::current_path(std::string(OV_SCRIPTAPI_TEST_DATA) + "/api");
        std::vector<std::string> arguments = {"ovframework", "game.ngp", "-P", "-r", renderer, "-m"};
        arguments.insert(arguments.end(), mixer.begin(), mixer.end());
        for (const char* argument : {"-f", OV_EXAMPLE_DATA, "-Ds", "check"})
            arguments.emplace_back(argument);
        arguments.push_back(check);
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        log.Clear();
        return arguments;
    }
    bool Contains(const std::string& text) const {
        return log.Text().find(text) != std::string::npos;
    }
    std::string Failure() const {
        std::string lines;
        for (const std::string& line : log.Lines())
            if (line.rfind("[!]", 0) == 0 || line.rfind("[S]", 0) == 0 || line.rfind("[|]", 0) == 0)
                lines += line;
        return lines;
    }

    nLogCapture log;
    std::filesystem::path m_previous;
    // The mixer id and its arguments.
    std::vector<std::string> mixer = {"none"};
};
