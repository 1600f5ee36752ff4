// What tests, fuzz targets and benchmarks do with the log: keep its lines to
// read them, or drop them.
#pragma once

#include "foundation/log.h"

#include <cstdint>
#include <string>
#include <vector>

// Captures the lines the current log prints, at every level, for the life of
// the object, and leaves the log as it found it.
class nLogCapture {
public:
    nLogCapture() : m_log(g_log), m_mask(g_log->GetLevelMask()) {
        // A piece left unfinished before the capture would start its first line.
        m_log->ClearLine();
        m_log->SetLevelMask(kLogAll);
        m_log->SetSink(&Capture, this);
    }
    ~nLogCapture() {
        m_log->SetSink(nullptr, nullptr);
        m_log->SetLevelMask(m_mask);
        m_log->ClearLine();
    }
    nLogCapture(const nLogCapture&) = delete;
    nLogCapture& operator=(const nLogCapture&) = delete;

    const std::vector<std::string>& Lines() const { return m_lines; }
    void Clear() { m_lines.clear(); }
    int Count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : m_lines) n += l == line ? 1 : 0;
        return n;
    }
    bool Has(const std::string& line) const { return Count(line) > 0; }
    // Every line so far, joined.
    std::string Text() const {
        std::string all;
        for (const std::string& l : m_lines) all += l;
        return all;
    }

private:
    static void Capture(void* context, const char* line) {
        static_cast<nLogCapture*>(context)->m_lines.emplace_back(line);
    }

    std::vector<std::string> m_lines;
    nLog* m_log;
    uint8_t m_mask;
};

// Drops what the current log prints for the life of the object: the code fuzz
// targets and benchmarks drive logs a great deal about its input, and nobody
// reads it.
class nQuietLog {
public:
    nQuietLog() : m_log(g_log) { m_log->SetSink(&Drop, nullptr); }
    ~nQuietLog() { m_log->SetSink(nullptr, nullptr); }
    nQuietLog(const nQuietLog&) = delete;
    nQuietLog& operator=(const nQuietLog&) = delete;

private:
    static void Drop(void*, const char*) {}

    nLog* m_log;
};
