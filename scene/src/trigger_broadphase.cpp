#include "trigger_broadphase.h"

#include "scene/itemkinds.h"
#include "scene/mitem.h"
#include "scene/trigger.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace {

// Cell coordinates are clamped to this range on each axis; the clamp keeps
// their order, so a box still covers the cells of every point inside it.
constexpr int64_t kCellLimit = int64_t(1) << 20;
// A trigger spanning more cells than this is tested against every item.
constexpr int64_t kMaxCellsPerTrigger = 64;
constexpr uint64_t kNoKey = ~uint64_t(0);
// The relative error allowed for the single-precision transform of a point
// into the trigger's space, generously above its few roundings.
constexpr double kTransformError = 1e-5;

uint64_t PackCell(const int64_t* cell) {
    return (uint64_t(cell[0] + kCellLimit) << 42) | (uint64_t(cell[1] + kCellLimit) << 21) |
           uint64_t(cell[2] + kCellLimit);
}

uint64_t HashCell(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }

bool Finite(const nVector& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

} // namespace

void nTriggerBroadPhase::CellOf(const float* p, int64_t* cell) const {
    for (int k = 0; k < 3; ++k) {
        double index = std::floor(double(p[k]) / double(m_cell_size));
        if (index < double(-kCellLimit)) index = double(-kCellLimit);
        if (index > double(kCellLimit - 1)) index = double(kCellLimit - 1);
        cell[k] = int64_t(index);
    }
}

// The region of a plain trigger is the set of points that its inverse world
// matrix takes into the unit cube: a parallelepiped whose box follows from
// the inverse of that matrix, computed in double precision and widened by
// the rounding of the test itself.
void nTriggerBroadPhase::PlaceSlot(Slot& slot) {
    slot.everywhere = true;
    if (typeid(*slot.trigger) != typeid(nTrigger)) return;
    const float* m = slot.trigger->GetItemPart()->GetInverseWorldMatrix().m;
    // local = world x A + t, with A(r, c) = m[r + 4c] and t(c) = m[3 + 4c].
    double a[3][3], t[3];
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) a[r][c] = m[r + 4 * c];
        t[c] = m[3 + 4 * c];
    }
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!std::isfinite(det) || det == 0.0) return;
    double b[3][3];
    b[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    b[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    b[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    b[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    b[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    b[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    b[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    b[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    b[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    // world = (local - t) x B.
    double centre[3], spread[3];
    for (int k = 0; k < 3; ++k) {
        centre[k] = -(t[0] * b[0][k] + t[1] * b[1][k] + t[2] * b[2][k]);
        spread[k] = std::fabs(b[0][k]) + std::fabs(b[1][k]) + std::fabs(b[2][k]);
    }
    double slack = 0.0;
    for (int c = 0; c < 3; ++c) {
        double size = std::fabs(t[c]);
        for (int r = 0; r < 3; ++r) size += (std::fabs(centre[r]) + 0.5 * spread[r]) * std::fabs(a[r][c]);
        slack = std::max(slack, kTransformError * size);
    }
    const double half = 0.5 + slack + 1e-6;
    for (int k = 0; k < 3; ++k) {
        const double lo = centre[k] - half * spread[k];
        const double hi = centre[k] + half * spread[k];
        if (!std::isfinite(lo) || !std::isfinite(hi) || std::fabs(lo) > 1e30 || std::fabs(hi) > 1e30)
            return;
        slot.lo[k] = std::nextafter(float(lo), -INFINITY);
        slot.hi[k] = std::nextafter(float(hi), INFINITY);
    }
    slot.everywhere = false;
}

const nTriggerBroadPhase::Cell* nTriggerBroadPhase::FindCell(uint64_t key) const {
    if (m_cells.empty()) return nullptr;
    for (uint64_t at = HashCell(key) & m_cell_mask;; at = (at + 1) & m_cell_mask) {
        const Cell& cell = m_cells[at];
        if (cell.key == key) return &cell;
        if (cell.key == kNoKey) return nullptr;
    }
}

void nTriggerBroadPhase::BuildGrid() {
    m_cells.clear();
    m_cell_slots.clear();
    // Cells about as large as the usual trigger: most span a few cells and
    // most items meet few triggers in theirs.
    std::vector<float> sizes;
    for (const Slot& slot : m_slots)
        if (!slot.everywhere)
            sizes.push_back(std::max({slot.hi[0] - slot.lo[0], slot.hi[1] - slot.lo[1],
                                      slot.hi[2] - slot.lo[2]}));
    if (sizes.empty()) return;
    std::nth_element(sizes.begin(), sizes.begin() + ptrdiff_t(sizes.size() / 2), sizes.end());
    m_cell_size = sizes[sizes.size() / 2];
    if (!(m_cell_size > 1e-30f) || !std::isfinite(m_cell_size)) m_cell_size = 1.0f;

    std::vector<std::pair<uint64_t, uint32_t>> placed;
    for (uint32_t index = 0; index < m_slots.size(); ++index) {
        Slot& slot = m_slots[index];
        if (slot.everywhere) continue;
        int64_t lo[3], hi[3];
        CellOf(slot.lo, lo);
        CellOf(slot.hi, hi);
        const int64_t count = (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
        if (count > kMaxCellsPerTrigger) {
            slot.everywhere = true;
            m_everywhere.push_back(index);
            continue;
        }
        int64_t cell[3];
        for (cell[0] = lo[0]; cell[0] <= hi[0]; ++cell[0])
            for (cell[1] = lo[1]; cell[1] <= hi[1]; ++cell[1])
                for (cell[2] = lo[2]; cell[2] <= hi[2]; ++cell[2])
                    placed.emplace_back(PackCell(cell), index);
    }
    if (placed.empty()) return;
    std::sort(placed.begin(), placed.end());
    size_t distinct = 1;
    for (size_t i = 1; i < placed.size(); ++i) distinct += placed[i].first != placed[i - 1].first;
    size_t size = 16;
    while (size < distinct * 2) size *= 2;
    m_cells.assign(size, Cell{kNoKey, 0, 0});
    m_cell_mask = size - 1;
    m_cell_slots.reserve(placed.size());
    for (size_t i = 0; i < placed.size();) {
        const uint64_t key = placed[i].first;
        const uint32_t start = uint32_t(m_cell_slots.size());
        for (; i < placed.size() && placed[i].first == key; ++i) m_cell_slots.push_back(placed[i].second);
        uint64_t at = HashCell(key) & m_cell_mask;
        while (m_cells[at].key != kNoKey) at = (at + 1) & m_cell_mask;
        m_cells[at] = Cell{key, start, uint32_t(m_cell_slots.size()) - start};
    }
}

void nTriggerBroadPhase::Build(nListNode<nMItem*>* first, const nList<nMItem*>& active) {
    ++m_generation;
    m_slots.clear();
    m_everywhere.clear();
    m_found.clear();
    for (nListNode<nMItem*>* node = first; node; node = node->next) {
        nMItem* trigger = node->item;
        if (!trigger->IsActive()) continue;
        nSceneTrigger* volume = trigger->AsSceneTrigger();
        if (!volume) continue;
        Slot slot{trigger, volume, {}, {}, true};
        PlaceSlot(slot);
        if (slot.everywhere) m_everywhere.push_back(uint32_t(m_slots.size()));
        m_slots.push_back(slot);
    }
    BuildGrid();

    for (nListNode<nMItem*>* node = active.GetHead(); node; node = node->next) {
        nMItem* item = node->item;
        if (!(item->GetFlags() & nMItem::kFlagTriggerDetected) || !item->IsActive()) continue;
        const nVector p = item->GetItemPart()->GetWorldPosition();
        for (uint32_t index : m_everywhere)
            if (m_slots[index].volume->IsInside(p)) m_found.push_back({index, item});
        // A point that is not finite is inside no trigger whose region is
        // bounded.
        if (m_cells.empty() || !Finite(p)) continue;
        const float at[3] = {p.x, p.y, p.z};
        int64_t cell[3];
        CellOf(at, cell);
        const Cell* found = FindCell(PackCell(cell));
        if (!found) continue;
        for (uint32_t i = found->start; i < found->start + found->count; ++i) {
            const uint32_t index = m_cell_slots[i];
            const Slot& slot = m_slots[index];
            if (p.x < slot.lo[0] || p.x > slot.hi[0] || p.y < slot.lo[1] || p.y > slot.hi[1] ||
                p.z < slot.lo[2] || p.z > slot.hi[2])
                continue;
            if (slot.volume->IsInside(p)) m_found.push_back({index, item});
        }
    }

    // Grouped by trigger, each group in the order the items were met.
    m_hit_start.assign(m_slots.size() + 1, 0);
    for (const Found& found : m_found) ++m_hit_start[found.slot + 1];
    for (size_t i = 1; i < m_hit_start.size(); ++i) m_hit_start[i] += m_hit_start[i - 1];
    m_hits.resize(m_found.size());
    std::vector<uint32_t> fill(m_hit_start.begin(), m_hit_start.end() - 1);
    for (const Found& found : m_found) m_hits[fill[found.slot]++] = found.item;
}
