// The frame loop, its stop conditions and the shutdown.
#include "player/player.h"

#include "engine/mixer.h"
#include "engine/renderer.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "input/gamedevice.h"
#include "mixer/smixmixer.h"
#include "platform/input.h"
#include "platform/process.h"
#include "scene/scene.h"
#include "scriptapi/families.h"
#include "text/font.h"

namespace {

void LogMissingResources() {
    *g_log << "[!] "
           << "Exiting due to missing resources.\n";
}

struct StopText {
    const char* reason;       // in the log line
    const char* script_error; // what a stopped script raises
};

StopText TextOf(nPlayerStop stop) {
    switch (stop) {
    case nPlayerStop::kRunTime: return {"run time elapsed", "Script stopped: run time elapsed"};
    case nPlayerStop::kWindowClosed: return {"window closed", "Script stopped: window closed"};
    case nPlayerStop::kInterrupt:
        return {"interrupted (SIGINT)", "Script stopped: interrupted (SIGINT)"};
    case nPlayerStop::kTerminate:
        return {"terminated (SIGTERM)", "Script stopped: terminated (SIGTERM)"};
    case nPlayerStop::kNone: break;
    }
    return {"", nullptr};
}

nPlayerStop LastStopSignal() {
    return platform::GetLastStopSignal() == platform::StopSignal::Interrupt
               ? nPlayerStop::kInterrupt
               : nPlayerStop::kTerminate;
}

} // namespace

bool nStandalonePlayer::Frame() {
    // The WAV file advances by one frame's worth of sound a frame.
    if (m_wave_mixer) m_wave_mixer->SetFixedStep(m_engine.GetFrameDelta());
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
    // A signal that came in this frame decides the exit code, whatever else
    // ended the run with it.
    if (TakeStopSignal() || m_stop != nPlayerStop::kNone) return false;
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
    m_last_pump = GetClock();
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

bool nStandalonePlayer::TakeStopSignal() {
    const uint32_t signals = platform::GetStopSignalCount();
    if (signals == m_seen_stop_signals) return false;
    m_seen_stop_signals = signals;
    SetStop(LastStopSignal());
    return true;
}

void nStandalonePlayer::SetStop(nPlayerStop stop) {
    if (m_stop != nPlayerStop::kNone) return;
    m_stop = stop;
    *g_log << "[*] "
           << "Stopping the run: " << TextOf(stop).reason << ".\n";
    // Taken in order: the shutdown gets its own time.
    platform::ExtendStopWatchdog(kShutdownWatchdogSeconds);
}

int nStandalonePlayer::GetStopExitCode() const {
    switch (m_stop) {
    case nPlayerStop::kInterrupt: return kPlayerExitInterrupted;
    case nPlayerStop::kTerminate: return kPlayerExitTerminated;
    default: return kPlayerExitOk;
    }
}

void nStandalonePlayer::BeginStopPhase(uint64_t clock) {
    m_stop_phase_start = clock;
    m_stop_waiting = false;
}

nPlayerStop nStandalonePlayer::FindStopRequest(uint64_t now) const {
    // A signal the frame loop took still stops the scripts of the shutdown.
    const bool signalled = m_stop == nPlayerStop::kInterrupt || m_stop == nPlayerStop::kTerminate;
    if (platform::GetStopSignalCount() != m_seen_stop_signals) return LastStopSignal();
    if (signalled) return m_stop;
    if (platform::GetQuitRequestCount() != m_seen_quit_requests) return nPlayerStop::kWindowClosed;
    if (m_run_time > 0 &&
        now - m_stop_phase_start > static_cast<uint64_t>(m_run_time) * kClockFrequency)
        return nPlayerStop::kRunTime;
    return nPlayerStop::kNone;
}

bool nStandalonePlayer::CheckWorkStop() {
    // As for a script that does not return; the events are taken at most
    // every grace, as the work asks far more often.
    const uint64_t now = GetClock();
    if (now - m_last_pump > kScriptStopGrace && now - m_last_work_pump > kScriptStopGrace) {
        platform::PumpEvents();
        m_last_work_pump = now;
    }
    return FindStopRequest(now) != nPlayerStop::kNone;
}

const char* nStandalonePlayer::CheckScriptStop() {
    // The frame loop pumps the events, but a script that does not return
    // keeps it from them; in frames that go on, input stays as the frame
    // began.
    const uint64_t now = GetClock();
    if (now - m_last_pump > kScriptStopGrace) platform::PumpEvents();
    const nPlayerStop request = FindStopRequest(now);
    if (request == nPlayerStop::kNone) {
        m_stop_waiting = false;
        return nullptr;
    }
    // The frame loop ends the run at its next look; only a script that
    // keeps it from looking is stopped.
    if (!m_stop_waiting) {
        m_stop_waiting = true;
        m_stop_waiting_since = now;
    }
    if (now - m_stop_waiting_since <= kScriptStopGrace) return nullptr;
    m_stop_waiting = false;
    m_seen_stop_signals = platform::GetStopSignalCount();
    m_seen_quit_requests = platform::GetQuitRequestCount();
    SetStop(request);
    return TextOf(request).script_error;
}

bool nStandalonePlayer::Shutdown() {
    // Scripts of the shutdown (a project's OnClose) get the run time again,
    // and a window closed before does not stop them: they may have work to
    // finish. A stop signal does, after the grace.
    BeginStopPhase(GetClock());
    m_seen_quit_requests = platform::GetQuitRequestCount();
    delete m_scene;
    m_scene = nullptr;
    m_project.Close(true);
    // The report's pages are textures of the renderer: they go while it is
    // open, not with the project after it.
    m_project.GetReportFont().Clear();
    // Streams the scripts left playing end with them, on whichever mixer
    // (the engine's null mixer outlives the player).
    if (nMixer* mixer = m_engine.GetMixer()) mixer->StopAllChannels();
    m_engine.FreeResourceCaches();
    CloseFontSystem();
    if (nRenderer* renderer = m_engine.GetRenderer()) renderer->Close();
    if (nMixer* mixer = m_engine.GetMixer()) mixer->Close();
    delete m_renderer;
    delete m_mixer;
    m_renderer = nullptr;
    m_mixer = nullptr;
    m_wave_mixer = nullptr;
    // Game devices a script made and never deleted go before the device
    // layer they were opened on.
    DeleteScriptInputDevices();
    ReleaseDirectInput();
    return true;
}
