#include "engine/vantor.h"

#include "engine/mixer.h"
#include "engine/renderer.h"
#include "engine/resourcecache.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "platform/process.h"

#include <cstdint>
#include <limits>
#include <new>

namespace {

constexpr int32_t kCorrectionUnit = 100000; // accumulator units per clock unit

int32_t ClampToInt32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

} // namespace

const char* GetVersionString() { return "1.1.7"; }

nVantor::nVantor() {
    m_frame_timer.Reset();
    m_culling_timer.Reset();
    m_default_cache = new (std::nothrow) nResourceCache();
    m_current_cache = m_default_cache;
    // The null back-ends register themselves as current.
    m_null_renderer = new (std::nothrow) nNull_Renderer(this, true);
    m_null_mixer = new (std::nothrow) nNull_Mixer(this, true);
    SeedRand(77);
}

nVantor::~nVantor() {
    if (m_draw_nesting != 0)
        *g_log << "[*] "
               << "Not all BeginDraw() were closed by calling EndDraw().\n";
    // Before the null back-ends: the resources release their renderer and
    // mixer data as they go. Caches made on request and never freed would
    // otherwise outlive the engine their resources point to.
    DeleteResourceCaches(m_created_caches);
    delete m_default_cache;
    m_default_cache = nullptr;
    m_current_cache = nullptr;
    // Each null back-end leaves no current one behind when it goes.
    delete m_null_renderer;
    m_null_renderer = nullptr;
    delete m_null_mixer;
    m_null_mixer = nullptr;
}

// --- Back-ends -----------------------------------------------------------------

namespace {

// The registration rule shared by renderers and mixers: the engine's own null
// back-end going away leaves none current; the current one going away hands
// the place back to the null back-end; any other changes nothing.
template <class Base, class Null> void ReleaseBackEnd(Base*& current, Null*& null_one, Base* gone) {
    if (!gone) return;
    if (gone == null_one) {
        current = nullptr;
        null_one = nullptr;
    } else if (gone == current) {
        current = null_one;
    }
}

} // namespace

nRenderer* nVantor::SetRenderer(nRenderer* renderer) {
    m_renderer = renderer ? renderer : m_null_renderer;
    return m_renderer;
}

void nVantor::ReleaseRenderer(nRenderer* renderer) {
    ReleaseBackEnd(m_renderer, m_null_renderer, renderer);
}

nMixer* nVantor::SetMixer(nMixer* mixer) {
    m_mixer = mixer ? mixer : m_null_mixer;
    return m_mixer;
}

void nVantor::ReleaseMixer(nMixer* mixer) { ReleaseBackEnd(m_mixer, m_null_mixer, mixer); }

// --- Frame bracket -------------------------------------------------------------

void nVantor::BeginDraw(bool update_streams, bool update_timers) {
    if (m_draw_nesting == 0 && m_renderer) m_renderer->BeginDraw();
    ++m_draw_nesting;
    if (update_streams) UpdateTextureStreams(m_frame_delta);
    if (update_timers) {
        m_frame_timer.Stop();
        m_frame_timer.Start();
        m_culling_timer.CountFrame();
        CountRendererFrame();
    }
}

void nVantor::EndDraw(bool force, bool keep_render_queue, bool step_clock) {
    if (m_draw_nesting > 0) --m_draw_nesting;
    if (m_draw_nesting == 0 || force) {
        if (m_renderer) m_renderer->EndDraw();
        if (m_mixer) m_mixer->Update();
        if (m_renderer) m_renderer->ShowFrame();
        if (m_callbacks.end_of_frame) m_callbacks.end_of_frame();
        if (step_clock) UpdateClock();
    }
    if (!keep_render_queue && m_renderer) m_renderer->ResetRenderQueue();
}

void nVantor::CountRendererFrame() {
    if (m_renderer) m_renderer->GetTimer().CountFrame();
}

// --- Clock -------------------------------------------------------------------------

void nVantor::SetClockSource(nClockSource source, void* context) {
    m_clock_source = source;
    m_clock_context = source ? context : nullptr;
}

uint32_t nVantor::ReadClock() {
    const uint64_t now = m_clock_source ? m_clock_source(m_clock_context) : GetClock();
    return static_cast<uint32_t>(now);
}

void nVantor::ResetClock() {
    m_last_clock_sample = ReadClock();
    m_has_clock_sample = true;
    m_frame_delta = kNominalFrameDelta;
}

void nVantor::SyncClock() {
    m_last_clock_sample = ReadClock();
    m_has_clock_sample = true;
}

uint32_t nVantor::UpdateClock() {
    if (m_clock_paused) {
        m_frame_delta = 0;
        m_last_clock_sample = 0;
        m_has_clock_sample = false;
        return 0;
    }

    const uint32_t now = ReadClock();
    // The difference of the low 32 bits stays right across the clock's wrap.
    const int32_t raw = static_cast<int32_t>(now - m_last_clock_sample);

    // Wide arithmetic: a long stall times a large scale must not wrap into a
    // bogus (even negative) delta.
    int64_t step = static_cast<int64_t>(m_clock_scale) * raw / 1000;
    if (m_fixed_step > 0) {
        step = static_cast<int64_t>(m_fixed_step) * m_clock_scale / 1000;
        if (m_correction_rate > 0) {
            // The nominal frame is scaled like the step it is compared with:
            // against real time the accumulator would run away under a fast
            // clock (and saturate, stalling the correction for minutes after)
            // and would undo a slow one step by step.
            const int64_t nominal = 1000000000LL * m_clock_scale / (1000LL * m_correction_rate);
            int64_t accumulator =
                static_cast<int64_t>(m_correction_accumulator) + nominal - step * kCorrectionUnit;
            if (accumulator > kCorrectionUnit) {
                const int64_t units = accumulator / kCorrectionUnit;
                *g_log << "Applying clock correction of " << ClampToInt32(units) << " units.\n";
                step += units;
                accumulator -= units * kCorrectionUnit;
            }
            m_correction_accumulator = ClampToInt32(accumulator);
        }
    }
    const int32_t delta = ClampToInt32(step);

    if (m_has_clock_sample) {
        m_raw_frame_delta = raw;
        m_frame_delta = delta > 0 ? delta : 0;
        // The engine time is the sum of the deltas handed out, so a step that
        // went backwards adds nothing; it wraps rather than overflows.
        m_engine_time = static_cast<int32_t>(static_cast<uint32_t>(m_engine_time) +
                                             static_cast<uint32_t>(m_frame_delta));
    } else {
        m_raw_frame_delta = 0;
        m_frame_delta = 0;
    }

    m_last_clock_sample = now;
    m_has_clock_sample = true;
    return now;
}

// --- Listeners -----------------------------------------------------------------------

void nVantor::AddCoreListener(nCoreListener* listener) {
    if (!listener || m_core_listeners.Contains(listener)) return;
    m_core_listeners.InsertAfter(listener);
}

bool nVantor::RemoveCoreListener(nCoreListener* listener) {
    return m_core_listeners.Remove(listener);
}

void nVantor::NotifyCoreListeners(int event, const nCoreEventRecord* record) {
    // The walker remembers the next node, so a listener may remove itself.
    nList<nCoreListener*>::Iterator it;
    while (nCoreListener* listener = m_core_listeners.GetNext(it))
        listener->OnCoreEvent(event, record);
}

// --- Process services ---------------------------------------------------------------------

bool nVantor::SetProcessPriority(int kind) {
    switch (kind) {
    case 0: return platform::SetProcessPriority(platform::ProcessPriority::Normal);
    case 1: return platform::SetProcessPriority(platform::ProcessPriority::High);
    case 2: return platform::SetProcessPriority(platform::ProcessPriority::RealTime);
    default: return false; // an unknown class is not a request we carried out
    }
}
