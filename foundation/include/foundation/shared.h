// Intrusive reference counting with weak references.
//
// A shared object starts with no references; nSharedPtr holds one. The last
// Release deletes the object. A weak reference sees the object while it is
// alive and reports it dead afterwards; the block it reads outlives the
// object for as long as weak references hold it.
#pragma once

#include <cstdint>

struct nWeakBlock {
    bool alive;
    int32_t weak_count;
};

class nSharedObject {
public:
    nSharedObject() = default;
    // A copy is a new object: no references, no weak block.
    nSharedObject(const nSharedObject&) : nSharedObject() {}
    nSharedObject& operator=(const nSharedObject&) { return *this; }
    // Weak references still holding the block see the object as dead.
    virtual ~nSharedObject();

    void AddRef() { ++m_refcount; }
    // One reference less; at 0 the object is deleted.
    void Release();
    int32_t GetRefCount() const { return m_refcount; }

    // The weak block, created on first use; null when memory is exhausted.
    nWeakBlock* AcquireWeakBlock();
    nWeakBlock* GetWeakBlock() const { return m_weak; }

private:
    int32_t m_refcount = 0;
    nWeakBlock* m_weak = nullptr;
};

// Drops one weak reference from a block, freeing it when it was the last one
// and the object is gone.
void ReleaseWeakBlock(nWeakBlock* block);

template <class T> class nSharedPtr {
public:
    nSharedPtr() = default;
    nSharedPtr(T* object) { Assign(object); }
    nSharedPtr(const nSharedPtr& other) { Assign(other.m_object); }
    nSharedPtr(nSharedPtr&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    nSharedPtr& operator=(const nSharedPtr& other) {
        Assign(other.m_object);
        return *this;
    }
    nSharedPtr& operator=(nSharedPtr&& other) noexcept {
        if (this != &other) {
            Release();
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }
    nSharedPtr& operator=(T* object) {
        Assign(object);
        return *this;
    }
    ~nSharedPtr() { Release(); }

    // The new object gains its reference before the old one loses its, so
    // reassigning an object that only this pointer keeps is safe.
    void Assign(T* object) {
        if (object == m_object) return;
        if (object) object->AddRef();
        T* old = m_object;
        m_object = object;
        if (old) old->Release();
    }
    void Release() {
        T* old = m_object;
        m_object = nullptr;
        if (old) old->Release();
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

template <class T> class nWeakPtr {
public:
    nWeakPtr() = default;
    nWeakPtr(T* object) { Assign(object); }
    nWeakPtr(const nSharedPtr<T>& shared) { Assign(shared.Get()); }
    nWeakPtr(const nWeakPtr& other) { CopyFrom(other); }
    nWeakPtr& operator=(const nWeakPtr& other) {
        if (this != &other) {
            Reset();
            CopyFrom(other);
        }
        return *this;
    }
    nWeakPtr& operator=(T* object) {
        Assign(object);
        return *this;
    }
    ~nWeakPtr() { Reset(); }

    // Watches object (null watches nothing).
    void Assign(T* object) {
        Reset();
        if (!object) return;
        nWeakBlock* block = object->AcquireWeakBlock();
        if (!block) return;
        ++block->weak_count;
        m_object = object;
        m_block = block;
    }
    void Reset() {
        if (m_block) ReleaseWeakBlock(m_block);
        m_object = nullptr;
        m_block = nullptr;
    }

    bool IsAlive() const { return m_block && m_block->alive; }
    // The object while it lives, else null.
    T* Get() const { return IsAlive() ? m_object : nullptr; }
    // A strong reference to the object, empty when it is gone.
    nSharedPtr<T> Lock() const { return nSharedPtr<T>(Get()); }

private:
    void CopyFrom(const nWeakPtr& other) {
        if (!other.m_block) return;
        m_object = other.m_object;
        m_block = other.m_block;
        ++m_block->weak_count;
    }

    T* m_object = nullptr;
    nWeakBlock* m_block = nullptr;
};
