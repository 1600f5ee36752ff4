// Recursive mutex, its scoped guard, and thread objects.
#pragma once

#include "platform/mutex.h"
#include "platform/thread.h"

#include <atomic>

// A recursive mutex: the owning thread may lock it again and must unlock it
// as often. Creating one cannot fail.
class nMutex {
public:
    nMutex() = default;
    ~nMutex() = default;
    nMutex(const nMutex&) = delete;
    nMutex& operator=(const nMutex&) = delete;

    // Waits without a time limit until the mutex is owned.
    void Lock() { m_mutex.Lock(); }
    // Waits without a time limit; true only when the mutex is now owned.
    bool WaitLock() { return m_mutex.Lock(); }
    void Unlock() { m_mutex.Unlock(); }
    // Kept for owners that close their mutexes in their destructors. The
    // mutex itself lives as long as the object, so a thread that still locks
    // it afterwards keeps mutual exclusion.
    void Close() {}

private:
    platform::RecursiveMutex m_mutex;
};

// Holds a mutex for the life of a scope; a null mutex is ignored.
class nMutexLock {
public:
    explicit nMutexLock(nMutex* mutex) : m_mutex(mutex) {
        if (m_mutex) m_mutex->Lock();
    }
    ~nMutexLock() {
        if (m_mutex) m_mutex->Unlock();
    }
    nMutexLock(const nMutexLock&) = delete;
    nMutexLock& operator=(const nMutexLock&) = delete;

private:
    nMutex* m_mutex;
};

// A thread whose body is Run. Create makes the thread held at its start;
// Resume lets it run; Join waits for it.
//
// The owner stops the body and joins before its own members go away; the
// base joins again in its destructor so that the thread never outlives the
// object.
class nThread {
public:
    nThread() = default;
    virtual ~nThread();
    nThread(const nThread&) = delete;
    nThread& operator=(const nThread&) = delete;

    // The thread's body; true ends the thread with exit code 1, false with 0.
    virtual bool Run() = 0;

    // Creates the thread held at its start; false when it cannot be created
    // or one already exists.
    bool Create();
    bool Resume();
    // Only a thread that has not started running can be held again.
    bool Suspend();
    // Waits without a time limit for the thread to end; a thread that was
    // created but never resumed ends without running its body.
    void Join();
    // Releases the thread after it has ended (waiting for it when needed).
    void CloseHandle();
    // Priorities are left to the system; always false.
    bool SetPriority(int priority) { return false; }

    // Set by Create, cleared by the thread when Run returns.
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    // 1 when Run returned true, 0 otherwise; valid after Join.
    int GetExitCode() const { return m_exit_code; }

private:
    static int ThreadStartRoutine(void* context);

    platform::Thread m_handle;
    std::atomic<bool> m_running{false};
    int m_exit_code = 0;
};
