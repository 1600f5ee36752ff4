// A stop query that counts how often the work asks for a stop request and
// finds one from a chosen ask on: it shows where long work looks, and that
// it ends where it found the request.
#pragma once

#include "foundation/system.h"

#include <cstdint>

// Answers the program's stop query (see SetStopQuery) for its own life.
class nCountedStopQuery {
public:
    nCountedStopQuery() { SetStopQuery(&Answer, this); }
    ~nCountedStopQuery() { SetStopQuery(nullptr, nullptr); }
    nCountedStopQuery(const nCountedStopQuery&) = delete;
    nCountedStopQuery& operator=(const nCountedStopQuery&) = delete;

    // Counts from zero again; the request is found from ask `stop_at` on,
    // never with 0.
    void Reset(int32_t stop_at) {
        asks = 0;
        m_stop_at = stop_at;
    }

    int32_t asks = 0;

private:
    static bool Answer(void* context) {
        auto* query = static_cast<nCountedStopQuery*>(context);
        return ++query->asks >= query->m_stop_at && query->m_stop_at > 0;
    }

    int32_t m_stop_at = 0;
};
