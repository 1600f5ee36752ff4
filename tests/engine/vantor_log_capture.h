// Captures the lines of the global log for the life of the object.
#pragma once

#include "foundation/log.h"

#include <string>
#include <vector>

class nLogCapture {
public:
    nLogCapture() { g_log->SetSink(&Capture, this); }
    ~nLogCapture() { g_log->SetSink(nullptr, nullptr); }
    nLogCapture(const nLogCapture&) = delete;
    nLogCapture& operator=(const nLogCapture&) = delete;

    std::vector<std::string> lines;

    int Count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : lines) n += l == line ? 1 : 0;
        return n;
    }
    bool Contains(const std::string& line) const { return Count(line) > 0; }

private:
    static void Capture(void* context, const char* line) {
        static_cast<nLogCapture*>(context)->lines.emplace_back(line);
    }
};
