// Operating-system threads that are created held at their start, and a
// thread that ticks.
#pragma once

#include <cstdint>

namespace platform {

class Thread {
public:
    // The thread's body; its result is the thread's exit code.
    using Entry = int (*)(void* context);

    Thread() noexcept;
    // A thread that was never let go ends without running its entry; a
    // running one is waited for. The object never outlives its thread.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread held before its entry; false when the system refuses
    // or a thread was already created and not yet joined.
    bool CreateSuspended(Entry entry, void* context) noexcept;
    // Lifts one hold; the entry starts when no hold is left. False when there
    // is no thread or it holds no more.
    bool Resume() noexcept;
    // Adds a hold. A thread can only be held before its entry has started:
    // false once it runs (threads cannot be stopped from outside here).
    bool Suspend() noexcept;
    // Waits without a time limit for the thread to end and releases it. A
    // thread still held is released without running its entry. False when no
    // thread was created (or it was already joined); a thread joining itself
    // is detached instead and false returned.
    bool Join(int* exit_code = nullptr) noexcept;
    bool IsCreated() const noexcept { return m_state != nullptr; }

    struct State; // opaque; defined with the implementation

private:
    State* m_state;
};

// Calls a function every so many milliseconds on a thread of its own until
// stopped: a watchdog's heartbeat.
class Ticker {
public:
    using Tick = void (*)(void* context);

    Ticker() noexcept;
    ~Ticker(); // stops
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

    // The first tick comes one interval after the start. False when the
    // system refuses a thread, or the ticker already runs.
    bool Start(uint32_t interval_ms, Tick tick, void* context) noexcept;
    // Returns at once when not running; otherwise once a tick under way has
    // ended. No tick comes after.
    void Stop() noexcept;
    bool IsRunning() const noexcept { return m_state != nullptr; }

    struct State; // opaque; defined with the implementation

private:
    State* m_state;
};

} // namespace platform
