// What the scene's trigger pass finds before it raises any event: for each
// active trigger, the detected items whose position lies inside it, in the
// order of the active list. The triggers are put in a grid of cells sized
// like them, so that each item is tested against the triggers near it only;
// a trigger whose region cannot be bounded (a scale of zero, values that are
// not finite numbers, a skew its inverse does not undo) or that spans many
// cells is tested against every item, as is any item position that is not
// a finite point. The final test is always the trigger's own IsInside.
#pragma once

#include "foundation/containers.h"
#include "foundation/vector.h"

#include <cstdint>
#include <vector>

class nMItem;
class nSceneTrigger;

class nTriggerBroadPhase {
public:
    // Finds the items of active that are detected (managed flag
    // TriggerDetected, active) inside the active triggers of a trigger list,
    // from the node first on. Slot i is the i-th of those triggers.
    void Build(nListNode<nMItem*>* first, const nList<nMItem*>& active);

    uint32_t GetSlotCount() const { return uint32_t(m_slots.size()); }
    // Moves on with every build: what a caller read before is stale when
    // it changed (a callback may update the scene again).
    uint64_t GetGeneration() const { return m_generation; }
    nMItem* GetTrigger(uint32_t slot) const { return m_slots[slot].trigger; }
    // The items found inside the trigger of a slot, in active-list order.
    nMItem* const* GetHits(uint32_t slot, uint32_t* count) const {
        *count = m_hit_start[slot + 1] - m_hit_start[slot];
        return m_hits.data() + m_hit_start[slot];
    }

private:
    struct Slot {
        nMItem* trigger;
        nSceneTrigger* volume;
        float lo[3];
        float hi[3];
        // Tested against every item.
        bool everywhere;
    };
    struct Found {
        uint32_t slot;
        nMItem* item;
    };
    struct Cell {
        uint64_t key;
        uint32_t start;
        uint32_t count;
    };

    void PlaceSlot(Slot& slot);
    void BuildGrid();
    const Cell* FindCell(uint64_t key) const;
    void CellOf(const float* p, int64_t* cell) const;

    uint64_t m_generation = 0;
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_everywhere;
    float m_cell_size = 1.0f;
    // The slots of each cell, and an open-addressed table of the cells.
    std::vector<uint32_t> m_cell_slots;
    std::vector<Cell> m_cells;
    uint64_t m_cell_mask = 0;
    std::vector<Found> m_found;
    std::vector<nMItem*> m_hits;
    std::vector<uint32_t> m_hit_start;
};
