// What the scene's trigger pass finds before it raises any event: for each
// active trigger, the detected items whose position lies inside it, in the
// order of the active list. The triggers are filed in a grid of cells sized
// like them, so that each item is tested against the triggers near it only;
// a trigger whose region cannot be bounded (a scale of zero, values that are
// not finite numbers, a skew its inverse does not undo) or that spans many
// cells is tested against every item, as is any item position that is not
// a finite point. The final test is always the trigger's own IsInside.
//
// The grid outlives a pass: a trigger is filed again only when its inverse
// world matrix (which alone sets its region) or its volume changed, and is
// forgotten by the first pass that does not meet it. The cells are sized
// again once the triggers filed since the last sizing outnumber those there
// were then.
#pragma once

#include "foundation/containers.h"
#include "foundation/vector.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class nMItem;
class nSceneTrigger;

class nTriggerBroadPhase {
public:
    // Finds the items of active that are detected (managed flag
    // TriggerDetected, active) inside the active triggers of a trigger list,
    // from the node first on. Slot i is the i-th of those triggers. A
    // complete pass begins at the list's first active trigger: the triggers
    // it does not meet are gone from the list or inactive.
    void Build(nListNode<nMItem*>* first, const nList<nMItem*>& active, bool complete);

    uint32_t GetSlotCount() const { return uint32_t(m_slots.size()); }
    // Moves on with every build: what a caller read before is stale when
    // it changed (a callback may update the scene again).
    uint64_t GetGeneration() const { return m_generation; }
    nMItem* GetTrigger(uint32_t slot) const { return m_records[m_slots[slot]].trigger; }
    // The items found inside the trigger of a slot, in active-list order.
    nMItem* const* GetHits(uint32_t slot, uint32_t* count) const {
        *count = m_hit_start[slot + 1] - m_hit_start[slot];
        return m_hits.data() + m_hit_start[slot];
    }

private:
    // A trigger as the grid knows it. Its pointers are only followed while
    // the pass being built met it: a trigger deleted since may have left
    // its record behind until the next complete pass.
    struct Record {
        nMItem* trigger = nullptr;
        nSceneTrigger* volume = nullptr;
        // The inverse world matrix the region was worked out from.
        float inverse[16] = {};
        bool plain = false;
        // The region's box, when it has one.
        bool bounded = false;
        float lo[3] = {};
        float hi[3] = {};
        // In the cells from cell_lo to cell_hi; otherwise tested against
        // every item.
        bool filed = false;
        int64_t cell_lo[3] = {};
        int64_t cell_hi[3] = {};
        uint64_t met = 0;
        uint32_t slot = 0;
    };
    struct Found {
        uint32_t slot;
        nMItem* item;
    };
    struct Cell {
        uint64_t key;
        uint32_t list;
    };

    uint32_t RecordOf(nMItem* trigger);
    void Forget(uint32_t id);
    void Place(Record& record, nSceneTrigger* volume, bool plain, const float* inverse);
    void File(uint32_t id);
    void Unfile(uint32_t id);
    void SizeCells();
    uint32_t FindCell(uint64_t key) const;
    uint32_t AddCell(uint64_t key);
    void CellOf(const float* p, int64_t* cell) const;

    uint64_t m_generation = 0;
    std::vector<Record> m_records;
    std::vector<uint32_t> m_free_records;
    std::unordered_map<const nMItem*, uint32_t> m_record_of;
    // The record of each slot of the last build, and the slots tested
    // against every item.
    std::vector<uint32_t> m_slots;
    std::vector<uint32_t> m_everywhere;

    // An open-addressed table of the cells in use, each with its list of
    // records; 0 until the cells were first sized.
    float m_cell_size = 0.0f;
    std::vector<Cell> m_cells;
    uint64_t m_cell_mask = 0;
    std::vector<std::vector<uint32_t>> m_cell_records;
    uint64_t m_filed_since_sizing = 0;
    uint64_t m_records_at_sizing = 0;

    std::vector<Found> m_found;
    std::vector<nMItem*> m_hits;
    std::vector<uint32_t> m_hit_start;
    std::vector<uint32_t> m_fill;
};
