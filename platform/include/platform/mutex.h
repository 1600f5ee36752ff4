// A recursive mutual-exclusion lock.
#pragma once

#include <pthread.h>

namespace platform {

// Recursive: the owning thread may lock again and must unlock as often.
// It is statically initialised, so creating one cannot fail.
class RecursiveMutex {
public:
    RecursiveMutex() noexcept;
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    // Waits without a time limit; true only when the calling thread now owns
    // the mutex.
    bool Lock() noexcept;
    // True when the mutex was free (or already owned by the caller) and is
    // now owned; never waits.
    bool TryLock() noexcept;
    // False when the calling thread did not own the mutex.
    bool Unlock() noexcept;

private:
    pthread_mutex_t m_mutex;
};

} // namespace platform
