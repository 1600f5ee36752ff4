#include "trigger_broadphase.h"

#include "scene/itemkinds.h"
#include "scene/mitem.h"
#include "scene/trigger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace {

// Cell coordinates are clamped to this range on each axis; the clamp keeps
// their order, so a box still covers the cells of every point inside it.
constexpr int64_t kCellLimit = int64_t(1) << 20;
// A trigger spanning more cells than this is tested against every item.
constexpr int64_t kMaxCellsPerTrigger = 64;
constexpr uint64_t kNoKey = ~uint64_t(0);
constexpr uint32_t kNoList = ~uint32_t(0);
// The cells are sized again once the triggers filed since the last sizing
// are more than twice as many as there were then, and this many more: the
// cost of a sizing is spread over at least that many filings.
constexpr uint64_t kSizingSlack = 64;
// The relative error allowed for the single-precision transform of a point
// into the trigger's space, generously above its few roundings.
constexpr double kTransformError = 1e-5;

uint64_t PackCell(const int64_t* cell) {
    return (uint64_t(cell[0] + kCellLimit) << 42) | (uint64_t(cell[1] + kCellLimit) << 21) |
           uint64_t(cell[2] + kCellLimit);
}

uint64_t HashCell(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }

// Every cell of the box of cells from lo to hi.
template <class Visit> void ForEachCell(const int64_t* lo, const int64_t* hi, Visit visit) {
    int64_t cell[3];
    for (cell[0] = lo[0]; cell[0] <= hi[0]; ++cell[0])
        for (cell[1] = lo[1]; cell[1] <= hi[1]; ++cell[1])
            for (cell[2] = lo[2]; cell[2] <= hi[2]; ++cell[2]) visit(cell);
}

bool Finite(const nVector& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The region of a plain trigger is the set of points that its inverse world
// matrix takes into the unit cube: a parallelepiped whose box follows from
// the inverse of that matrix, computed in double precision and widened by
// the rounding of the test itself. False when it has no box.
bool RegionBox(const float* m, float* lo_out, float* hi_out) {
    // local = world x A + t, with A(r, c) = m[r + 4c] and t(c) = m[3 + 4c].
    double a[3][3], t[3];
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) a[r][c] = m[r + 4 * c];
        t[c] = m[3 + 4 * c];
    }
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!std::isfinite(det) || det == 0.0) return false;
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
        for (int r = 0; r < 3; ++r)
            size += (std::fabs(centre[r]) + 0.5 * spread[r]) * std::fabs(a[r][c]);
        slack = std::max(slack, kTransformError * size);
    }
    const double half = 0.5 + slack + 1e-6;
    for (int k = 0; k < 3; ++k) {
        const double lo = centre[k] - half * spread[k];
        const double hi = centre[k] + half * spread[k];
        if (!std::isfinite(lo) || !std::isfinite(hi) || std::fabs(lo) > 1e30 ||
            std::fabs(hi) > 1e30)
            return false;
        lo_out[k] = std::nextafter(float(lo), -INFINITY);
        hi_out[k] = std::nextafter(float(hi), INFINITY);
    }
    return true;
}

} // namespace

void nTriggerBroadPhase::CellOf(const float* p, int64_t* cell) const {
    for (int k = 0; k < 3; ++k) {
        double index = std::floor(double(p[k]) / double(m_cell_size));
        if (index < double(-kCellLimit)) index = double(-kCellLimit);
        if (index > double(kCellLimit - 1)) index = double(kCellLimit - 1);
        cell[k] = int64_t(index);
    }
}

// --- Records ----------------------------------------------------------------------------

uint32_t nTriggerBroadPhase::RecordOf(nMItem* trigger) {
    const auto found = m_record_of.find(trigger);
    if (found != m_record_of.end()) return found->second;
    uint32_t id;
    if (!m_free_records.empty()) {
        id = m_free_records.back();
        m_free_records.pop_back();
        m_records[id] = Record{};
    } else {
        id = uint32_t(m_records.size());
        m_records.emplace_back();
    }
    m_records[id].trigger = trigger;
    m_record_of.emplace(trigger, id);
    return id;
}

void nTriggerBroadPhase::Forget(uint32_t id) {
    Unfile(id);
    m_record_of.erase(m_records[id].trigger);
    m_records[id] = Record{};
    m_free_records.push_back(id);
}

// Only a plain trigger's region is known from its matrix; any other kind
// says with its own test what is inside it.
void nTriggerBroadPhase::Place(Record& record, nSceneTrigger* volume, bool plain,
                               const float* inverse) {
    record.volume = volume;
    record.plain = plain;
    std::memcpy(record.inverse, inverse, sizeof record.inverse);
    record.bounded = plain && RegionBox(inverse, record.lo, record.hi);
}

// --- The grid --------------------------------------------------------------------------------

uint32_t nTriggerBroadPhase::FindCell(uint64_t key) const {
    if (m_cells.empty()) return kNoList;
    for (uint64_t at = HashCell(key) & m_cell_mask;; at = (at + 1) & m_cell_mask) {
        const Cell& cell = m_cells[at];
        if (cell.key == key) return cell.list;
        if (cell.key == kNoKey) return kNoList;
    }
}

uint32_t nTriggerBroadPhase::AddCell(uint64_t key) {
    const uint32_t existing = FindCell(key);
    if (existing != kNoList) return existing;
    // At most half full, so that a look-up of a cell no trigger covers ends
    // soon.
    if ((m_cell_records.size() + 1) * 2 > m_cells.size()) {
        size_t size = m_cells.empty() ? 64 : m_cells.size() * 2;
        std::vector<Cell> old = std::move(m_cells);
        m_cells.assign(size, Cell{kNoKey, kNoList});
        m_cell_mask = size - 1;
        for (const Cell& cell : old) {
            if (cell.key == kNoKey) continue;
            uint64_t at = HashCell(cell.key) & m_cell_mask;
            while (m_cells[at].key != kNoKey) at = (at + 1) & m_cell_mask;
            m_cells[at] = cell;
        }
    }
    const uint32_t list = uint32_t(m_cell_records.size());
    m_cell_records.emplace_back();
    uint64_t at = HashCell(key) & m_cell_mask;
    while (m_cells[at].key != kNoKey) at = (at + 1) & m_cell_mask;
    m_cells[at] = Cell{key, list};
    return list;
}

// Into the cells its box covers; a trigger without a box, or one spanning
// more cells than kMaxCellsPerTrigger, stays out of them.
void nTriggerBroadPhase::File(uint32_t id) {
    Record& record = m_records[id];
    if (!record.bounded || !(m_cell_size > 0.0f)) return;
    CellOf(record.lo, record.cell_lo);
    CellOf(record.hi, record.cell_hi);
    const int64_t* lo = record.cell_lo;
    const int64_t* hi = record.cell_hi;
    const int64_t count = (hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
    if (count > kMaxCellsPerTrigger) return;
    ForEachCell(lo, hi, [&](const int64_t* cell) {
        m_cell_records[AddCell(PackCell(cell))].push_back(id);
    });
    record.filed = true;
    ++m_filed_since_sizing;
}

void nTriggerBroadPhase::Unfile(uint32_t id) {
    Record& record = m_records[id];
    if (!record.filed) return;
    record.filed = false;
    ForEachCell(record.cell_lo, record.cell_hi, [&](const int64_t* cell) {
        const uint32_t list = FindCell(PackCell(cell));
        if (list == kNoList) return;
        std::vector<uint32_t>& ids = m_cell_records[list];
        const auto at = std::find(ids.begin(), ids.end(), id);
        if (at == ids.end()) return;
        *at = ids.back();
        ids.pop_back();
    });
}

// Cells about as large as the usual trigger: most span a few cells and
// most items meet few triggers in theirs. Every trigger is filed again.
void nTriggerBroadPhase::SizeCells() {
    std::vector<float> sizes;
    uint64_t records = 0;
    for (Record& record : m_records) {
        record.filed = false;
        if (!record.trigger) continue;
        ++records;
        if (record.bounded)
            sizes.push_back(std::max({record.hi[0] - record.lo[0], record.hi[1] - record.lo[1],
                                      record.hi[2] - record.lo[2]}));
    }
    m_cells.clear();
    m_cell_mask = 0;
    m_cell_records.clear();
    m_filed_since_sizing = 0;
    m_records_at_sizing = records;
    if (sizes.empty()) {
        m_cell_size = 0.0f;
        return;
    }
    std::nth_element(sizes.begin(), sizes.begin() + ptrdiff_t(sizes.size() / 2), sizes.end());
    m_cell_size = sizes[sizes.size() / 2];
    if (!(m_cell_size > 1e-30f) || !std::isfinite(m_cell_size)) m_cell_size = 1.0f;
    for (uint32_t id = 0; id < m_records.size(); ++id)
        if (m_records[id].trigger) File(id);
    m_filed_since_sizing = 0;
}

// --- The pass ---------------------------------------------------------------------------------

void nTriggerBroadPhase::Build(nListNode<nMItem*>* first, const nList<nMItem*>& active,
                               bool complete) {
    ++m_generation;
    m_slots.clear();
    m_everywhere.clear();
    m_found.clear();
    bool unsized = false;
    for (nListNode<nMItem*>* node = first; node; node = node->next) {
        nMItem* trigger = node->item;
        if (!trigger->IsActive()) continue;
        nSceneTrigger* volume = trigger->AsSceneTrigger();
        if (!volume) continue;
        const uint32_t id = RecordOf(trigger);
        Record& record = m_records[id];
        record.met = m_generation;
        record.slot = uint32_t(m_slots.size());
        m_slots.push_back(id);
        const bool plain = typeid(*trigger) == typeid(nTrigger);
        const float* inverse = trigger->GetItemPart()->GetInverseWorldMatrix().m;
        if (record.volume == volume && record.plain == plain &&
            std::memcmp(record.inverse, inverse, sizeof record.inverse) == 0)
            continue;
        Unfile(id);
        Place(record, volume, plain, inverse);
        if (record.bounded && !(m_cell_size > 0.0f)) unsized = true;
        File(id);
    }
    // A trigger that left the list, or was deactivated, is met again (if
    // ever) as a new one.
    if (complete)
        for (uint32_t id = 0; id < m_records.size(); ++id)
            if (m_records[id].trigger && m_records[id].met != m_generation) Forget(id);
    if (unsized || m_filed_since_sizing > 2 * m_records_at_sizing + kSizingSlack) SizeCells();
    for (uint32_t slot = 0; slot < m_slots.size(); ++slot)
        if (!m_records[m_slots[slot]].filed) m_everywhere.push_back(slot);

    for (nListNode<nMItem*>* node = active.GetHead(); node; node = node->next) {
        nMItem* item = node->item;
        if (!(item->GetFlags() & nMItem::kFlagTriggerDetected) || !item->IsActive()) continue;
        const nVector p = item->GetItemPart()->GetWorldPosition();
        for (uint32_t slot : m_everywhere)
            if (m_records[m_slots[slot]].volume->IsInside(p)) m_found.push_back({slot, item});
        // A point that is not finite is inside no trigger whose region is
        // bounded.
        if (m_cells.empty() || !Finite(p)) continue;
        const float at[3] = {p.x, p.y, p.z};
        int64_t cell[3];
        CellOf(at, cell);
        const uint32_t list = FindCell(PackCell(cell));
        if (list == kNoList) continue;
        for (uint32_t id : m_cell_records[list]) {
            const Record& record = m_records[id];
            // Filed by an earlier pass and not in this one.
            if (record.met != m_generation) continue;
            if (p.x < record.lo[0] || p.x > record.hi[0] || p.y < record.lo[1] ||
                p.y > record.hi[1] || p.z < record.lo[2] || p.z > record.hi[2])
                continue;
            if (record.volume->IsInside(p)) m_found.push_back({record.slot, item});
        }
    }

    // Grouped by trigger, each group in the order the items were met.
    m_hit_start.assign(m_slots.size() + 1, 0);
    for (const Found& found : m_found) ++m_hit_start[found.slot + 1];
    for (size_t i = 1; i < m_hit_start.size(); ++i) m_hit_start[i] += m_hit_start[i - 1];
    m_hits.resize(m_found.size());
    m_fill.assign(m_hit_start.begin(), m_hit_start.end() - 1);
    for (const Found& found : m_found) m_hits[m_fill[found.slot]++] = found.item;
}
