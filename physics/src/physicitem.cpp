#include "physics/physicitem.h"

#include "physics/physicshape.h"

#include <new>

nPhysicItem::~nPhysicItem() { RemoveAllShapes(); }

nPhysicShape* nPhysicItem::AddShape() {
    auto* shape = new (std::nothrow) nPhysicShape();
    if (!shape) return nullptr;
    if (!m_shapes.InsertAfter(shape)) {
        delete shape;
        return nullptr;
    }
    return shape;
}

void nPhysicItem::RemoveShape(nPhysicShape* shape) {
    if (shape && m_shapes.Remove(shape)) delete shape;
}

void nPhysicItem::RemoveAllShapes() {
    for (auto* node = m_shapes.GetHead(); node; node = node->next) delete node->item;
    m_shapes.Clear();
}

float nPhysicItem::GetMass() const {
    float total = 0.0f;
    for (auto* node = m_shapes.GetHead(); node; node = node->next) total += node->item->mass;
    return total;
}

const char* GetPhysicModeName(int32_t mode) {
    switch (mode) {
    case nPhysicItem::kModeNone: return "None";
    case nPhysicItem::kModeStatic: return "Static";
    case nPhysicItem::kModeKinematic: return "Kinematic";
    case nPhysicItem::kModeDynamic: return "Dynamic";
    default: return nullptr;
    }
}
