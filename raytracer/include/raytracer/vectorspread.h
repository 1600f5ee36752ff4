// Direction sets: unit directions spread over a cone around +Z, jittered at
// random when built. The raytracer keeps a few and picks one at random per
// shading point, so that no directions are made during a trace while the
// pattern still varies from point to point.
#pragma once

#include "foundation/vector.h"

#include <cstdint>

class nVectorSpread {
public:
    // More directions than this in one set count as a failed allocation: no
    // sampling pattern needs them, and a count taken from a script must not
    // reserve gigabytes.
    static constexpr uint32_t kMaxCount = 1u << 20;

    nVectorSpread() = default;
    ~nVectorSpread();
    nVectorSpread(const nVectorSpread&) = delete;
    nVectorSpread& operator=(const nVectorSpread&) = delete;

    // Replaces the set with directions_per_ring x rings directions inside a
    // cone of the angle (radians), ring by ring. Takes one draw of the
    // shared generator per ring and per direction. A count of 0 is an empty
    // success; too many directions or no memory log an error line, leave the
    // set empty and give false.
    bool Build(uint32_t directions_per_ring, uint32_t rings, float angle);

    uint32_t GetCount() const { return m_count; }
    const nVector* GetDirections() const { return m_directions; }

private:
    uint32_t m_count = 0;
    nVector* m_directions = nullptr;
};
