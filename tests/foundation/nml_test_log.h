// A log that keeps the lines the NML code prints, made current for a test.
#pragma once

#include "foundation/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class NmlLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        log.SetSink(&Capture, &lines);
        SetLog(&log);
    }
    void TearDown() override { SetLog(nullptr); }

    bool Logged(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }

    nLog log;
    std::vector<std::string> lines;

private:
    static void Capture(void* context, const char* line) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(line);
    }
};
