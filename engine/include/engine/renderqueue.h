// What the scene hands to the renderer each frame: renderables, and the draw
// primitives they produce for a view and a pass.
#pragma once

#include "foundation/containers.h"

#include <cstddef>
#include <cstdint>
#include <new>

class nItem;

// One draw primitive of a renderable. The queue looks only at the sort key;
// the list that receives primitives owns them.
struct nRenderablePrimitive {
    int32_t kind = 0; // 0 object geometry, 1 particle emitter, 2 terrain patch
    nItem* item = nullptr;
    float sort_key = 0.0f;
    void* data = nullptr;

    // Renderables make primitives by the hundred thousand every frame and
    // the queue frees them the next: freed blocks are kept per thread and
    // handed out again instead of going back to the heap.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, std::size_t size) noexcept;
};

// The list a frame's primitives are gathered in. It keeps the nodes of
// earlier frames and hands them out again, so that a steady scene allocates
// no nodes frame after frame.
class nPrimitiveList : public nList<nRenderablePrimitive*> {
public:
    nPrimitiveList() = default;
    ~nPrimitiveList() override;

    Node* InsertAfter(nRenderablePrimitive* item, Node* after = nullptr);
    Node* InsertBefore(nRenderablePrimitive* item, Node* before = nullptr);
    // Empties the list (the primitives are not touched); the nodes are kept.
    void Clear();

private:
    Node* TakeNode(nRenderablePrimitive* item);

    Node* m_spare = nullptr;
};

// What the scene queues for the renderer: an object, an emitter or a
// terrain.
class nRenderable {
public:
    // Appends the primitives to draw in this pass for this view.
    virtual void CollectPrimitives(nItem* view_item, nPrimitiveList* out, int pass) = 0;

protected:
    ~nRenderable() = default;
};

// Deletes every primitive of a list and empties it.
void FreePrimitiveList(nPrimitiveList* list);

// Sorts a list by the primitives' keys, lowest first, with a stable
// bottom-up merge: an element of a later run goes ahead only when its key is
// strictly lower, so equal keys (and keys that do not compare, such as NaN)
// keep their order.
void SortPrimitiveList(nPrimitiveList* list);
