// Shared pieces of the player tests: log capture and argument vectors.
#pragma once

#include "foundation/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Captures every printed line and restores the log afterwards.
class PlayerLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved_mask = g_log->GetLevelMask();
        g_log->ClearLine();
        g_log->SetSink(&PlayerLogTest::Capture, this);
    }
    void TearDown() override {
        g_log->SetSink(nullptr, nullptr);
        g_log->SetLevelMask(m_saved_mask);
        g_log->ClearLine();
    }

    // Everything printed so far, joined.
    std::string Output() const {
        std::string all;
        for (const std::string& line : m_lines) all += line;
        return all;
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    void ClearOutput() { m_lines.clear(); }

private:
    static void Capture(void* context, const char* line) {
        static_cast<PlayerLogTest*>(context)->m_lines.emplace_back(line);
    }

    std::vector<std::string> m_lines;
    uint8_t m_saved_mask = kLogAll;
};

// argv for a command line; the program name comes first.
class ArgumentVector {
public:
    explicit ArgumentVector(std::vector<std::string> arguments) : m_strings(std::move(arguments)) {
        m_strings.insert(m_strings.begin(), "ovframework");
        for (const std::string& s : m_strings) m_pointers.push_back(s.c_str());
        m_pointers.push_back(nullptr);
    }
    int Count() const { return static_cast<int>(m_strings.size()); }
    const char* const* Get() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<const char*> m_pointers;
};
