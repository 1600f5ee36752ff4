// The frame loop, its stop conditions and the shutdown.
#include "player/player.h"

#include "engine/font.h"
#include "engine/mixer.h"
#include "engine/renderer.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "input/gamedevice.h"
#include "platform/input.h"
#include "scene/scene.h"
#include "scriptapi/families.h"

namespace {

void LogMissingResources() {
    *g_log << "[!] "
           << "Exiting due to missing resources.\n";
}

} // namespace

bool nStandalonePlayer::Frame() {
    m_engine.BeginDraw(true, true);
    nRenderer* renderer = m_engine.GetRenderer();
    bool end_requested = false;
    if (m_mode == kPlayerModeProject) {
        m_project.Evaluate(nProject::kUpdateAll);
        m_project.Render(0);
        if (m_enable_profiler) m_project.DrawReport();
        end_requested = m_project.IsEndRequested();
    } else if (m_scene) {
        m_project.UpdateScriptClock();
        m_scene->Update(kSceneUpdateAll);
        m_scene->RenderSetup(kSceneRenderClear);
        m_scene->RenderToQueue(kSceneRenderClear);
        if (renderer) renderer->RenderQueue();
        m_scene->RenderUI(0);
        if (m_enable_profiler) m_scene->UpdateProfiler(0.025f, 0.05f, true, nullptr);
        end_requested = m_scene->IsEndRequested();
    }
    m_engine.EndDraw(false, false, true);
    if (nRenderer* current = m_engine.GetRenderer()) current->ResetStatistics();
    SleepMilliseconds(1);

    // Checked first so that a missing resource is always reported.
    const bool stop = CheckAbort() || end_requested;
    // In 64 bits: no run time or clock value wraps in any run.
    if (m_run_time != 0) {
        const int64_t elapsed = static_cast<int64_t>(GetClock() - m_start_clock);
        if (elapsed > static_cast<int64_t>(m_run_time) * kClockFrequency) return false;
    }
    if (stop) return false;
    return PumpMessages();
}

bool nStandalonePlayer::PumpMessages() {
    // Key and window state come from the system's events.
    platform::PumpEvents();
    // Closing the window ends the run like Escape, even when Escape is
    // ignored: a user must always be able to quit.
    const uint32_t quits = platform::GetQuitRequestCount();
    if (quits != m_seen_quit_requests) {
        m_seen_quit_requests = quits;
        return false;
    }
    if (!m_ignore_escape) {
        // Down now, or pressed (and perhaps released) since the last look.
        const uint32_t presses = platform::GetKeyPressCount(platform::Key::Escape);
        const bool pressed = presses != m_seen_escape_presses;
        m_seen_escape_presses = presses;
        if (pressed || platform::IsKeyDown(platform::Key::Escape)) return false;
    }
    return true;
}

bool nStandalonePlayer::CheckAbort() {
    if (m_project.GetMachine().IsKilled()) return true;
    if (g_missing_resource && !m_ignore_missing) {
        LogMissingResources();
        return true;
    }
    return false;
}

bool nStandalonePlayer::Shutdown() {
    delete m_scene;
    m_scene = nullptr;
    m_project.Close(true);
    m_engine.FreeResourceCaches();
    CloseFontSystem();
    if (nRenderer* renderer = m_engine.GetRenderer()) renderer->Close();
    if (nMixer* mixer = m_engine.GetMixer()) mixer->Close();
    delete m_renderer;
    delete m_mixer;
    m_renderer = nullptr;
    m_mixer = nullptr;
    // Game devices a script made and never deleted go before the device
    // layer they were opened on.
    DeleteScriptInputDevices();
    ReleaseDirectInput();
    return true;
}
