// The scene's world of AI paths: named routes built from motions. Paths come
// with scene documents; a world that has none answers every lookup with a
// miss.
#pragma once

#include <cstdint>

class nAIPath;

class nAIWorld {
public:
    nAIWorld() = default;
    nAIWorld(const nAIWorld&) = delete;
    nAIWorld& operator=(const nAIWorld&) = delete;

    // Forgets every path; an empty world has none to forget.
    void Clear() {}
    uint32_t GetPathCount() const { return 0; }
    // The path of that name, or null with "Could not find AI path '...'".
    nAIPath* FindPath(const char* name) const;
};
