#include "platform/thread.h"

#include <cstdint>
#include <ctime>
#include <new>
#include <pthread.h>

namespace platform {

struct Thread::State {
    pthread_t thread{};
    pthread_mutex_t gate_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t gate = PTHREAD_COND_INITIALIZER;
    int holds = 1;          // guarded by gate_mutex
    bool cancelled = false; // guarded by gate_mutex
    bool started = false;   // guarded by gate_mutex
    Entry entry = nullptr;
    void* context = nullptr;

    ~State() {
        pthread_cond_destroy(&gate);
        pthread_mutex_destroy(&gate_mutex);
    }
};

namespace {

void* ThreadMain(void* argument) {
    auto* state = static_cast<Thread::State*>(argument);
    pthread_mutex_lock(&state->gate_mutex);
    while (state->holds > 0 && !state->cancelled)
        pthread_cond_wait(&state->gate, &state->gate_mutex);
    const bool run = !state->cancelled;
    state->started = run;
    pthread_mutex_unlock(&state->gate_mutex);
    intptr_t code = 0;
    if (run) code = state->entry(state->context);
    return reinterpret_cast<void*>(code);
}

} // namespace

Thread::Thread() noexcept : m_state(nullptr) {}

Thread::~Thread() { Join(); }

bool Thread::CreateSuspended(Entry entry, void* context) noexcept {
    if (m_state || !entry) return false;
    auto* state = new (std::nothrow) State;
    if (!state) return false;
    state->entry = entry;
    state->context = context;
    if (pthread_create(&state->thread, nullptr, &ThreadMain, state) != 0) {
        delete state;
        return false;
    }
    m_state = state;
    return true;
}

bool Thread::Resume() noexcept {
    if (!m_state) return false;
    pthread_mutex_lock(&m_state->gate_mutex);
    const bool held = m_state->holds > 0;
    if (held && --m_state->holds == 0) pthread_cond_broadcast(&m_state->gate);
    pthread_mutex_unlock(&m_state->gate_mutex);
    return held;
}

bool Thread::Suspend() noexcept {
    if (!m_state) return false;
    pthread_mutex_lock(&m_state->gate_mutex);
    const bool can_hold = !m_state->started && m_state->holds > 0;
    if (can_hold) ++m_state->holds;
    pthread_mutex_unlock(&m_state->gate_mutex);
    return can_hold;
}

bool Thread::Join(int* exit_code) noexcept {
    if (!m_state) return false;
    if (pthread_equal(pthread_self(), m_state->thread)) {
        // A thread cannot wait for itself (that would fail or hang); it is
        // let go instead. Its start routine no longer reads the state once
        // the entry runs.
        pthread_detach(m_state->thread);
        delete m_state;
        m_state = nullptr;
        return false;
    }
    pthread_mutex_lock(&m_state->gate_mutex);
    if (m_state->holds > 0) {
        // Never let go: end it without running the entry rather than wait
        // for ever.
        m_state->cancelled = true;
        pthread_cond_broadcast(&m_state->gate);
    }
    pthread_mutex_unlock(&m_state->gate_mutex);
    void* result = nullptr;
    pthread_join(m_state->thread, &result);
    if (exit_code) *exit_code = static_cast<int>(reinterpret_cast<intptr_t>(result));
    delete m_state;
    m_state = nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// Ticker

struct Ticker::State {
    pthread_t thread{};
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake{};
    bool wake_made = false;
    bool stopping = false; // guarded by mutex
    uint32_t interval_ms = 0;
    Tick tick = nullptr;
    void* context = nullptr;

    State() noexcept {
        // Waits on the monotonic clock, so that a change of the wall clock
        // neither stalls nor hurries the ticks.
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        wake_made = pthread_cond_init(&wake, &attributes) == 0;
        pthread_condattr_destroy(&attributes);
    }
    ~State() {
        if (wake_made) pthread_cond_destroy(&wake);
        pthread_mutex_destroy(&mutex);
    }
};

namespace {

void* TickerMain(void* argument) {
    auto* state = static_cast<Ticker::State*>(argument);
    pthread_mutex_lock(&state->mutex);
    for (;;) {
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        const uint64_t nanoseconds =
            static_cast<uint64_t>(due.tv_nsec) + uint64_t{state->interval_ms} * 1000000u;
        due.tv_sec += static_cast<time_t>(nanoseconds / 1000000000u);
        due.tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
        while (!state->stopping && pthread_cond_timedwait(&state->wake, &state->mutex, &due) == 0) {
        }
        if (state->stopping) break;
        pthread_mutex_unlock(&state->mutex);
        state->tick(state->context);
        pthread_mutex_lock(&state->mutex);
    }
    pthread_mutex_unlock(&state->mutex);
    return nullptr;
}

} // namespace

Ticker::Ticker() noexcept : m_state(nullptr) {}

Ticker::~Ticker() { Stop(); }

bool Ticker::Start(uint32_t interval_ms, Tick tick, void* context) noexcept {
    if (m_state || !tick) return false;
    auto* state = new (std::nothrow) State;
    if (!state) return false;
    state->interval_ms = interval_ms;
    state->tick = tick;
    state->context = context;
    if (!state->wake_made || pthread_create(&state->thread, nullptr, &TickerMain, state) != 0) {
        delete state;
        return false;
    }
    m_state = state;
    return true;
}

void Ticker::Stop() noexcept {
    if (!m_state) return;
    pthread_mutex_lock(&m_state->mutex);
    m_state->stopping = true;
    pthread_cond_signal(&m_state->wake);
    pthread_mutex_unlock(&m_state->mutex);
    pthread_join(m_state->thread, nullptr);
    delete m_state;
    m_state = nullptr;
}

} // namespace platform
