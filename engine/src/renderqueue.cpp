#include "engine/renderqueue.h"

#include <cstddef>
#include <vector>

void FreePrimitiveList(nPrimitiveList* list) {
    if (!list) return;
    nPrimitiveList::Iterator it;
    while (nRenderablePrimitive* primitive = list->GetNext(it)) delete primitive;
    list->Clear();
}

namespace {

// The later run's element goes ahead only when the earlier one's key exceeds
// it; a difference that is not greater than 0 (equal, NaN) keeps the order.
bool LaterGoesFirst(const nRenderablePrimitive* earlier, const nRenderablePrimitive* later) {
    const float ek = earlier ? earlier->sort_key : 0.0f;
    const float lk = later ? later->sort_key : 0.0f;
    return ek - lk > 0.0f;
}

} // namespace

void SortPrimitiveList(nPrimitiveList* list) {
    if (!list || list->GetCount() < 2) return;
    std::vector<nRenderablePrimitive*> items;
    items.reserve(list->GetCount());
    for (nPrimitiveList::Node* node = list->GetHead(); node; node = node->next)
        items.push_back(node->item);

    const std::size_t count = items.size();
    std::vector<nRenderablePrimitive*> merged(count);
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t start = 0; start < count; start += 2 * width) {
            const std::size_t mid = start + width < count ? start + width : count;
            const std::size_t end = start + 2 * width < count ? start + 2 * width : count;
            std::size_t a = start, b = mid, out = start;
            while (a < mid && b < end)
                merged[out++] = LaterGoesFirst(items[a], items[b]) ? items[b++] : items[a++];
            while (a < mid) merged[out++] = items[a++];
            while (b < end) merged[out++] = items[b++];
        }
        items.swap(merged);
    }

    // The nodes stay; only the primitives they hold move.
    std::size_t i = 0;
    for (nPrimitiveList::Node* node = list->GetHead(); node; node = node->next)
        node->item = items[i++];
}
