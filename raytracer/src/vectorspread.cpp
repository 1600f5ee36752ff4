#include "raytracer/vectorspread.h"

#include "foundation/log.h"
#include "foundation/system.h"

#include <cmath>
#include <new>

nVectorSpread::~nVectorSpread() { delete[] m_directions; }

bool nVectorSpread::Build(uint32_t directions_per_ring, uint32_t rings, float angle) {
    delete[] m_directions;
    m_directions = nullptr;
    m_count = 0;
    const uint64_t count = uint64_t{directions_per_ring} * rings;
    if (count > kMaxCount) {
        *g_log << "[!] "
               << "failed to allocate vector spread.\n";
        return false;
    }
    if (count > 0) {
        m_directions = new (std::nothrow) nVector[count];
        if (!m_directions) {
            *g_log << "[!] "
                   << "failed to allocate vector spread.\n";
            return false;
        }
    }
    // Ring k lies in [(k + 1) step, (k + 2) step): never on the axis, never
    // on the cone's rim.
    const float step = angle / static_cast<float>(uint64_t{rings} + 2);
    const float arc = 6.2831855f / static_cast<float>(directions_per_ring ? directions_per_ring : 1);
    uint32_t out = 0;
    for (uint32_t k = 0; k < rings; ++k) {
        const float theta = static_cast<float>(k + 1) * step + RandFloat(step);
        const float s = std::sin(theta);
        const float c = std::cos(theta);
        for (uint32_t j = 0; j < directions_per_ring; ++j) {
            const float phi = static_cast<float>(j) * arc + RandFloat(arc);
            m_directions[out++] = nVector(s * std::cos(phi), s * std::sin(phi), c, 1.0f);
        }
    }
    m_count = static_cast<uint32_t>(count);
    return true;
}
