// The player object, the entry function and the set-up that turns the
// settings into a running engine.
#include "player/player.h"

#include "commandline_values.h"

#include "engine/mixer.h"
#include "engine/renderer.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "input/gamedevice.h"
#include "mixer/almixer.h"
#include "mixer/smixmixer.h"
#include "picture/piccodec.h"
#include "platform/input.h"
#include "platform/process.h"
#include "render/gl3renderer.h"
#include "scene/scene.h"
#include "text/font.h"

#include <cstring>
#include <new>

bool g_missing_resource = false;

// Heap the example project's start takes for its loading and its first
// frames (the physics' contact pools, laid out at the first contact, take
// 4 MiB), with room to spare; it comes in large pages as it is first
// touched.
constexpr size_t kLoadingHeapBytes = size_t{12} << 20;
// What the GL renderer's driver and the mixer allocate from the start to
// the first frame of the example project in its window of 800 x 600 (the
// render maps, the programs that frame draws with and their compiled code,
// the mixer's voices: about 60 MiB), with room to spare.
constexpr size_t kRendererHeapBytes = size_t{72} << 20;

void MissingResourceCallback(nString&) { g_missing_resource = true; }

nStandalonePlayer::nStandalonePlayer()
    : m_renderer_id("gl2"), m_mixer_id("al"), m_root_path("./"), m_input_path("scene.nms"),
      m_seen_escape_presses(platform::GetKeyPressCount(platform::Key::Escape)),
      m_seen_quit_requests(platform::GetQuitRequestCount()),
      m_seen_stop_signals(platform::GetStopSignalCount()), m_project(&m_engine) {
    m_project.GetMachine().SetStopCheck(
        [](void* player) { return static_cast<nStandalonePlayer*>(player)->CheckScriptStop(); },
        this);
    SetStopQuery(
        [](void* player) { return static_cast<nStandalonePlayer*>(player)->CheckWorkStop(); },
        this);
}

nStandalonePlayer::~nStandalonePlayer() {
    Shutdown();
    SetStopQuery(nullptr, nullptr);
    FreeDefines();
    // The archive leaves the file-system manager before it goes.
    if (m_archive_current) {
        if (GetCurrentFileSystem() == &m_archive) SetCurrentFileSystem(m_previous_fs);
        RemoveFallbackFileSystem(m_previous_fs);
        m_archive_current = false;
    }
}

void nStandalonePlayer::FreeDefines() {
    nList<nVariant*>::Iterator it;
    while (nVariant* define = m_defines.GetNext(it)) delete define;
    m_defines.Clear();
}

bool nStandalonePlayer::Initialize() {
    g_missing_resource = false;
    nVantorCallbacks& callbacks = m_engine.GetCallbacks();
    callbacks.missing_geometry = MissingResourceCallback;
    callbacks.missing_texture = MissingResourceCallback;
    callbacks.missing_sound = MissingResourceCallback;
    PrintBanner(m_engine);
    RegisterPictureCodecs(false);
    return true;
}

size_t nStandalonePlayer::GetLoadingHeapBytes() const {
    return m_renderer_id.EqualsCStr("gl2") ? kLoadingHeapBytes + kRendererHeapBytes
                                           : kLoadingHeapBytes;
}

nString nStandalonePlayer::GetEngineConfigPath(const char* executable_path) const {
    if (!m_config_path.IsEmpty()) return m_config_path;
    // Cut after the last '/' only: ':' and the backslash are ordinary
    // characters of a file name here.
    const char* slash = executable_path ? std::strrchr(executable_path, '/') : nullptr;
    if (!slash) return nString("./engine.cfg");
    const nString folder(executable_path, slash + 1);
    // Joined rather than formatted, so that a deep folder is not cut short.
    return folder.ConcatCStr("engine.cfg");
}

bool nStandalonePlayer::LoadEngineConfig(const char* path) {
    if (!LoadMetaFile(path, &m_config)) return false;
    if (const nMetaTag* tag = m_config.GetTypedTag("Fullscreen", kVariantBool))
        m_fullscreen = tag->GetBool();
    if (const nMetaTag* tag = m_config.GetTypedTag("Width", kVariantInt))
        tag->GetValue().GetInt(&m_display_width);
    if (const nMetaTag* tag = m_config.GetTypedTag("Height", kVariantInt))
        tag->GetValue().GetInt(&m_display_height);
    if (const nMetaTag* tag = m_config.GetTypedTag("AspectRatio", kVariantFloat))
        tag->GetValue().GetFloat(&m_aspect_ratio);
    if (m_renderer) m_renderer->SetGlobalAspectRatio(m_aspect_ratio);
    return true;
}

// --- Set-up ------------------------------------------------------------------------------

bool nStandalonePlayer::Setup() {
    // Empty values were taken as they stand; they name nothing to run.
    if (m_input_path.IsEmpty()) {
        *g_log << "[!] "
               << "No input document to run: the input path is empty.\n";
        return false;
    }
    if (m_root_path.IsEmpty()) {
        *g_log << "[!] "
               << "No data source to run from: the "
               << (m_data_source == kDataSourceArchive ? "archive" : "folder")
               << " path is empty.\n";
        return false;
    }
    BeginStopPhase(GetClock());
    AddSearchPaths();
    if (!SetupDataSource() || !SelectRenderer() || !SelectMixer()) return false;
    m_engine.ApplyRenderSettings(nullptr, &m_config);
    // The command line overrides the configuration.
    if (m_renderer && m_safe_mode)
        m_renderer->SetSystemWord(m_renderer->GetSystemWord() | kSystemDisableShader);
    if (!OpenDisplay() || !OpenMixer()) return false;
    // A player without input still plays.
    nRenderer* current = m_engine.GetRenderer();
    InitializeDirectInput(static_cast<platform::Window*>(current ? current->GetWindowHandle()
                                                                 : nullptr));
    // A script stopped on a request ends set-up with it.
    if (!SetupScripts() || m_stop != nPlayerStop::kNone) return false;
    if (!CreateScene() || m_stop != nPlayerStop::kNone) return false;
    m_start_clock = GetClock();
    BeginStopPhase(m_start_clock);
    return true;
}

void nStandalonePlayer::AddSearchPaths() {
    for (nListNode<nString>* node = m_search_paths.GetHead(); node; node = node->next)
        AddSearchPath(node->item);
}

bool nStandalonePlayer::SetupDataSource() {
    if (m_data_source == kDataSourceDisk) {
        // After the -S paths.
        AddSearchPath(m_root_path);
        return true;
    }
    if (!m_archive.Connect(m_root_path.CStr())) return false;
    m_previous_fs = SetCurrentFileSystem(&m_archive);
    m_archive_current = true;
    if (m_fallback_disk_fs) AddFallbackFileSystem(m_previous_fs);
    return true;
}

bool nStandalonePlayer::SelectRenderer() {
    if (m_renderer_id.EqualsCStr("none")) return true;
    if (m_renderer_id.EqualsCStr("list")) {
        // The tabs line the listing up: they are its own.
        *g_log << "Available renderer ID:\n"
               << "\n"
               << nLogVerbatim("'none'\t\t\t\t: No video output.\n")
               << nLogVerbatim("'gl2'\t\t\t\t: OpenGL 2.0 based hardware renderer.\n") << "\n";
        return false;
    }
    if (!m_renderer_id.EqualsCStr("gl2")) {
        // A misspelt id would otherwise end the run with nothing to go on.
        *g_log << "[!] "
               << "Unknown renderer '" << m_renderer_id
               << "': the renderers are 'none' and 'gl2'.\n";
        return false;
    }
    m_renderer = CreateRenderer(m_renderer_id);
    if (!m_renderer) {
        *g_log << "[!] "
               << "Failed to create renderer '" << m_renderer_id << "'.\n";
        return false;
    }
    uint32_t control = m_renderer->GetControlWord();
    control |= kControlShadowMapping | kControlBloom | kControlDepthOfField |
               kControlLinearShadow | kControlFramebufferAsTexture;
    control &= ~kControlAmbientOcclusion;
    m_renderer->SetControlWord(control);
    uint32_t system = m_renderer->GetSystemWord();
    system |= kSystemTextureForceTrueColor;
    system &= ~kSystemOptimizeVideoRam;
    if (m_safe_mode) system |= kSystemDisableShader;
    m_renderer->SetSystemWord(system);
    m_renderer->SetCleanResourcesOnSetup(true);
#ifdef OV_RENDERER_DATA_DIR
    // The renderer's own data (its shader library and pattern pictures)
    // where this program was built from, searched after the -S paths and
    // the data folder, which may hold a library of their own.
    AddSearchPath(nString(OV_RENDERER_DATA_DIR));
#endif
    // The configuration was read before there was a renderer to take it.
    m_renderer->SetGlobalAspectRatio(m_aspect_ratio);
    return true;
}

bool nStandalonePlayer::SelectMixer() {
    if (m_mixer_id.EqualsCStr("none")) return true;
    if (m_mixer_id.EqualsCStr("list")) {
        // The tabs line the listing up: they are its own.
        *g_log << "Available mixer ID:\n"
               << "\n"
               << nLogVerbatim("'none'\t\t\t\t: No sound output.\n")
               << nLogVerbatim("'al'\t\t\t\t: OpenAL based hardware mixer.\n")
               << nLogVerbatim("'soft'\t\t\t\t: Platform independent software mixer.\n")
               << nLogVerbatim("'file' <output.wav>\t: Software mixer with output to file.\n")
               << "\n";
        return false;
    }
    const bool to_file = m_mixer_id.EqualsCStr("file");
    if (!to_file && !m_mixer_id.EqualsCStr("al") && !m_mixer_id.EqualsCStr("soft")) {
        *g_log << "[!] "
               << "Unknown mixer '" << m_mixer_id
               << "': the mixers are 'none', 'al', 'soft' and 'file' <output.wav>.\n";
        return false;
    }
    m_mixer = CreateMixer(m_mixer_id, m_wave_output_path);
    if (!m_mixer) {
        *g_log << "[!] "
               << "Failed to create mixer '" << m_mixer_id << "'.\n";
        return false;
    }
    return true;
}

nRenderer* nStandalonePlayer::CreateRenderer(const nString& id) {
    return id.EqualsCStr("gl2") ? NewGL3Renderer(&m_engine, true) : nullptr;
}

nMixer* nStandalonePlayer::CreateMixer(const nString& id, const nString& wave_path) {
    if (id.EqualsCStr("al")) {
        auto* mixer = new nALMixer(&m_engine, true);
        // The sound device opens while the display is set up.
        mixer->BeginOpen();
        return mixer;
    }
    if (id.EqualsCStr("soft")) return new nSMixMixer(&m_engine, true);
    if (!id.EqualsCStr("file")) return nullptr;
    auto* mixer = new nSMixMixer(&m_engine, true);
    // A run asked to record its sound that could not would look like one
    // that did: it stops here instead.
    if (!mixer->OpenWaveOutput(wave_path.CStr())) {
        delete mixer;
        return nullptr;
    }
    m_wave_mixer = mixer;
    return mixer;
}

bool nStandalonePlayer::OpenDisplay() {
    nRenderer* renderer = m_engine.GetRenderer();
    return renderer && renderer->Open(m_display_width, m_display_height, 32, m_fullscreen ? 1 : 0);
}

bool nStandalonePlayer::OpenMixer() {
    nMixer* mixer = m_engine.GetMixer();
    return mixer && mixer->Open();
}

bool nStandalonePlayer::SetupScripts() {
    OpenFontSystem();
    const bool project_mode = m_mode == kPlayerModeProject;
    if (project_mode && !m_project.LoadFromFile(m_input_path.CStr())) return false;
    if (!m_project.Open(project_mode)) return false;
    nSquirrelVM& machine = m_project.GetMachine();
    machine.RunScriptFile(kBootScript);
    for (nListNode<nString>* node = m_includes.GetHead(); node; node = node->next)
        machine.RunScriptFile(node->item.CStr());
    // After the boot script and the includes, before any scene script.
    nList<nVariant*>::Iterator it;
    while (const nVariant* define = m_defines.GetNext(it))
        machine.SetVariable(define->GetName().CStr(), nScriptArgument(*define), nullptr);
    return true;
}

bool nStandalonePlayer::LoadSceneDocument() { return m_scene->LoadFromFile(m_input_path.CStr()); }

bool nStandalonePlayer::CreateScene() {
    if (m_mode == kPlayerModeProject) {
        m_project.Setup();
        if (m_enable_profiler) m_project.LoadReportFont(kReportFont, kReportFontPages);
        return true;
    }
    m_scene = new (std::nothrow) nScene(&m_engine, &m_project.GetMachine());
    if (!m_scene) {
        *g_log << "[!] "
               << "Failed to create scene object.\n";
        return false;
    }
    if (!m_scene->CreatePhysicWorld()) return false;
    if (!LoadSceneDocument()) return false;
    m_scene->AttachRenderer(m_engine.GetRenderer());
    m_scene->SetScriptGlobals(nullptr);
    m_scene->Setup(true, nProject::kOctreeBudget);
    m_scene->Reset();
    if (m_enable_profiler) m_scene->CreateProfiler(kReportFont, kReportFontPages);
    return true;
}

int PlayerMain(int argc, const char* const* argv) {
    // Before anything starts the event system, which would take the signals.
    platform::CatchStopSignals();
    // After the player's destructor, the last of the orderly stop.
    struct WatchdogDisarm {
        ~WatchdogDisarm() { platform::DisarmStopWatchdog(); }
    } watchdog_disarm;
    nStandalonePlayer player;
    player.Initialize();
    if (!player.ParseCommandLine(argc, argv)) return kPlayerExitCommandLine;
    // Only a run that is going to load pays for it.
    platform::PrepareHeapForLoading(player.GetLoadingHeapBytes());
    const char* executable = argc > 0 && argv ? argv[0] : nullptr;
    player.LoadEngineConfig(player.GetEngineConfigPath(executable).CStr());
    if (!player.Setup())
        return player.GetStop() != nPlayerStop::kNone ? player.GetStopExitCode() : kPlayerExitSetup;
    while (player.Frame()) {
    }
    // A request from outside decides the code, also when it had to stop a
    // script and so killed the machine.
    if (player.GetStop() == nPlayerStop::kNone && player.CheckAbort()) return kPlayerExitAborted;
    const int code = player.GetStopExitCode();
    player.Shutdown();
    return code;
}
