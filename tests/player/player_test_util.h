// Shared pieces of the player tests: log capture and argument vectors.
#pragma once

#include "../support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Player tests read what the player prints.
class PlayerLogTest : public ::testing::Test {
protected:
    nLogCapture log;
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
