#include "foundation/shared.h"

#include <new>

nSharedObject::~nSharedObject() {
    if (!m_weak) return;
    if (m_weak->weak_count <= 0) {
        delete m_weak;
    } else {
        m_weak->alive = false;
    }
    m_weak = nullptr;
}

void nSharedObject::Release() {
    if (--m_refcount != 0) return;
    if (m_weak) m_weak->alive = false;
    delete this;
}

nWeakBlock* nSharedObject::AcquireWeakBlock() {
    if (!m_weak) m_weak = new (std::nothrow) nWeakBlock{true, 0};
    return m_weak;
}

void ReleaseWeakBlock(nWeakBlock* block) {
    if (!block) return;
    if (--block->weak_count <= 0 && !block->alive) delete block;
}
