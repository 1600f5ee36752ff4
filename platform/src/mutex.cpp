#include "platform/mutex.h"

namespace platform {

// The static initialiser needs no resources, unlike pthread_mutex_init, so a
// mutex always exists and always excludes.
RecursiveMutex::RecursiveMutex() noexcept : m_mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}

RecursiveMutex::~RecursiveMutex() { pthread_mutex_destroy(&m_mutex); }

bool RecursiveMutex::Lock() noexcept { return pthread_mutex_lock(&m_mutex) == 0; }

bool RecursiveMutex::TryLock() noexcept { return pthread_mutex_trylock(&m_mutex) == 0; }

bool RecursiveMutex::Unlock() noexcept { return pthread_mutex_unlock(&m_mutex) == 0; }

} // namespace platform
