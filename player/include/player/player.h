// The stand-alone player: the program's top-level object, its settings,
// the command line that fills them and the bootstrap document that stands in
// for the command line when the program is started without arguments.
#pragma once

#include "engine/vantor.h"
#include "foundation/archivefs.h"
#include "foundation/clock.h"
#include "foundation/containers.h"
#include "foundation/nml.h"
#include "foundation/strings.h"
#include "foundation/variant.h"
#include "project/project.h"

#include <cstddef>
#include <cstdint>

class nMixer;
class nSMixMixer;
class nRenderer;
class nScene;

// Where the content comes from.
enum nDataSource : int32_t {
    kDataSourceDisk = 0,    // a folder (the root path)
    kDataSourceArchive = 1, // a resource archive (the root path names it)
};

// What the input document is.
enum nPlayerMode : int32_t {
    kPlayerModeScene = 0,   // a scene document (.nms)
    kPlayerModeProject = 1, // a project document (.ngp)
};

// Process exit codes.
enum nPlayerExitCode : int {
    kPlayerExitOk = 0,
    kPlayerExitCommandLine = 1, // refused command line, or no argument and no bootstrap
    kPlayerExitSetup = 2,       // set-up failed
    kPlayerExitAborted = 3,     // stopped by the script machine or a missing resource
    // Ended by a stop signal: the codes a shell gives a program the signal ended.
    kPlayerExitInterrupted = 130, // SIGINT
    kPlayerExitTerminated = 143,  // SIGTERM
};

// Requests from outside the scripts that the run end.
enum class nPlayerStop : int32_t {
    kNone = 0,
    kRunTime,      // -time_live elapsed
    kWindowClosed, // the window was closed
    kInterrupt,    // SIGINT
    kTerminate,    // SIGTERM
};

// Raised when a geometry, texture or sound file cannot be located; cleared by
// nStandalonePlayer::Initialize.
extern bool g_missing_resource;
// The engine's missing-file callback: raises g_missing_resource.
void MissingResourceCallback(nString& name);

class nStandalonePlayer {
public:
    // Names the bootstrap reader looks for in the working folder.
    static constexpr const char* kBootstrapName = "bootstrap.txt";
    static constexpr const char* kBootstrapArchiveName = "resource.ova";
    // Largest bootstrap document read. It holds a handful of keys; a larger
    // file is refused rather than parsed at many times its size in memory.
    static constexpr uint32_t kMaxBootstrapBytes = uint32_t{1} << 20;
    // Longest path, name or id accepted on the command line. Longer values
    // cannot name a file on this system and would only be cut further on.
    static constexpr int32_t kMaxValueLength = 4096;

    nStandalonePlayer();
    virtual ~nStandalonePlayer();
    nStandalonePlayer(const nStandalonePlayer&) = delete;
    nStandalonePlayer& operator=(const nStandalonePlayer&) = delete;

    // The boot script, run after the project opened.
    static constexpr const char* kBootScript = "scriptlib/qel.nut";
    // The project report's raster font and its page base name.
    static constexpr const char* kReportFont = "fonts/arial.nml";
    static constexpr const char* kReportFontPages = "fonts/arial";

    // Clears the missing-resource flag, installs the missing-file callback,
    // prints the banner and registers the picture codecs. Always true.
    bool Initialize();

    // Fills the settings from the arguments (argv[0] is the program). With no
    // argument the bootstrap document is read instead, and the usage text is
    // printed when there is none. False when the run must not go on; the
    // reason has been logged.
    bool ParseCommandLine(int argc, const char* const* argv);

    // Reads "bootstrap.txt" from the working folder, else from the archive
    // "resource.ova" there. True when a document was read.
    bool LoadBootstrap();
    // Applies the keys of a bootstrap document to the settings.
    void ReadBootstrapKeys(const nMetaFile& document);

    // Heap the start of this run is going to take, prepared ahead of
    // it: the project's own loading, and with a renderer what its driver
    // takes up to the first frame (render maps, the programs that frame
    // draws with) and the mixer's voices.
    size_t GetLoadingHeapBytes() const;

    // The engine configuration to load: the -C path, else "engine.cfg" in
    // the folder of the executable, else "./engine.cfg".
    nString GetEngineConfigPath(const char* executable_path) const;

    // Reads the engine configuration: display size, full screen and aspect
    // ratio, and the render settings applied at set-up. False (defaults
    // kept) when the document cannot be read.
    bool LoadEngineConfig(const char* path);

    // Turns the settings into a running engine: search paths, data source,
    // renderer, mixer, render settings, display, mixer output, input, the
    // project with its scripts, then the scene or the project's set-up.
    // False when a step failed; what was made so far stays for Shutdown.
    bool Setup();
    // The steps of Setup, in order.
    void AddSearchPaths();
    bool SetupDataSource();
    bool SelectRenderer();
    bool SelectMixer();
    virtual bool OpenDisplay();
    virtual bool OpenMixer();
    bool SetupScripts();
    bool CreateScene();

    // One frame; false when the run is over.
    bool Frame();
    // Escape (unless ignored) or a closed window end the run; otherwise the
    // pending window messages are handled. False to end.
    virtual bool PumpMessages();
    // After the loop: true when the run ended abnormally (exit code 3).
    bool CheckAbort();
    // The request from outside that ended the run, set when a stop signal
    // came or a script had to be stopped for a request (see
    // CheckScriptStop); the first one counts.
    nPlayerStop GetStop() const { return m_stop; }
    // The exit code of that request (0 without one).
    int GetStopExitCode() const;
    // Asked by the script machine while a script runs (see
    // nSquirrelVM::SetStopCheck): a stop signal, the window closed or the
    // run time elapsed that the frame loop has not got to for
    // kScriptStopGrace stops the script; the text is its error. The run
    // time counts from the start of set-up, then of the frames, then of the
    // shutdown; a window closed before the shutdown does not stop its
    // scripts, a stop signal does.
    const char* CheckScriptStop();
    static constexpr uint64_t kScriptStopGrace = kClockFrequency / 4;
    // Asked by work outside the scripts (see SetStopQuery): the same
    // requests, without the grace, since such work does not return to the
    // frame loop by itself in time.
    bool CheckWorkStop();
    // What a signal's watchdog gives the shutdown once the player took the
    // signal in order (see platform::ExtendStopWatchdog).
    static constexpr unsigned kShutdownWatchdogSeconds = 10;
    // Releases what set-up made, in order. Safe to call again.
    bool Shutdown();

    // Options of derived players. index is that of the current argument; an
    // option that takes values advances it past them. True when accepted.
    virtual bool ParseCustomOption(int argc, const char* const* argv, int& index);
    // Printed after the usage text.
    virtual void PrintCustomUsage();

    // Settings.
    nDataSource GetDataSource() const { return m_data_source; }
    nPlayerMode GetMode() const { return m_mode; }
    const nString& GetRendererId() const { return m_renderer_id; }
    const nString& GetMixerId() const { return m_mixer_id; }
    const nString& GetWaveOutputPath() const { return m_wave_output_path; }
    const nString& GetRootPath() const { return m_root_path; }
    const nString& GetInputPath() const { return m_input_path; }
    const nString& GetConfigPath() const { return m_config_path; }
    // Whole seconds; 0 means no limit.
    int32_t GetRunTime() const { return m_run_time; }
    bool GetIgnoreEscape() const { return m_ignore_escape; }
    bool GetIgnoreBootstrap() const { return m_ignore_bootstrap; }
    bool GetIgnoreMissing() const { return m_ignore_missing; }
    bool GetFallbackDiskFS() const { return m_fallback_disk_fs; }
    bool GetEnableProfiler() const { return m_enable_profiler; }
    bool GetSafeMode() const { return m_safe_mode; }
    bool GetFullscreen() const { return m_fullscreen; }
    int32_t GetDisplayWidth() const { return m_display_width; }
    int32_t GetDisplayHeight() const { return m_display_height; }
    float GetAspectRatio() const { return m_aspect_ratio; }
    nVantor& GetEngine() { return m_engine; }
    nProject& GetProject() { return m_project; }
    nScene* GetScene() const { return m_scene; }
    nRenderer* GetRenderer() const { return m_renderer; }
    nMixer* GetMixer() const { return m_mixer; }
    const nMetaFile& GetConfig() const { return m_config; }
    // Engine clock when set-up ended.
    uint64_t GetStartClock() const { return m_start_clock; }
    // Named values in command-line order; the player owns them.
    const nList<nVariant*>& GetDefines() const { return m_defines; }
    const nList<nString>& GetIncludes() const { return m_includes; }
    const nList<nString>& GetSearchPaths() const { return m_search_paths; }

protected:
    // The renderer and mixer of an id, created on the engine (registering
    // themselves); null when this build cannot make one. The WAV-file mixer
    // ("file") opens its output on wave_path and is null when it cannot.
    virtual nRenderer* CreateRenderer(const nString& id);
    virtual nMixer* CreateMixer(const nString& id, const nString& wave_path);

private:
    friend struct nPlayerCommandLine;

    void FreeDefines();
    bool LoadSceneDocument();
    // A stop signal not seen before becomes the run's stop; true then.
    bool TakeStopSignal();
    void SetStop(nPlayerStop stop);
    void BeginStopPhase(uint64_t clock);
    // The request from outside that is waiting now, if any.
    nPlayerStop FindStopRequest(uint64_t now) const;

    nIOArchiveFS m_archive;
    // The file system the archive replaced, while the archive is current.
    nIOBaseFS* m_previous_fs = nullptr;
    bool m_archive_current = false;
    nMetaFile m_config;
    nList<nVariant*> m_defines;
    nList<nString> m_includes;
    nList<nString> m_search_paths;
    nDataSource m_data_source = kDataSourceDisk;
    nPlayerMode m_mode = kPlayerModeScene;
    nString m_renderer_id;
    nString m_mixer_id;
    nString m_wave_output_path;
    nString m_root_path;
    nString m_input_path;
    nString m_config_path;
    int32_t m_run_time = 0;
    bool m_ignore_escape = false;
    bool m_ignore_bootstrap = false;
    bool m_ignore_missing = false;
    bool m_fallback_disk_fs = false;
    bool m_enable_profiler = false;
    bool m_safe_mode = false;
    bool m_fullscreen = false;
    int32_t m_display_width = 800;
    int32_t m_display_height = 600;
    float m_aspect_ratio = 1.0f;
    uint64_t m_start_clock = 0;
    // What Escape and closing the window had done when the player was made:
    // only what happens after counts.
    uint32_t m_seen_escape_presses = 0;
    uint32_t m_seen_quit_requests = 0;
    uint32_t m_seen_stop_signals = 0;
    // When the frame loop last took the system's events, and when work
    // that held it did.
    uint64_t m_last_pump = 0;
    uint64_t m_last_work_pump = 0;
    nPlayerStop m_stop = nPlayerStop::kNone;
    // Scripts are stopped once the run time has passed since this clock.
    uint64_t m_stop_phase_start = 0;
    // When a script first saw the request that is still waiting.
    bool m_stop_waiting = false;
    uint64_t m_stop_waiting_since = 0;
    nVantor m_engine;
    nRenderer* m_renderer = nullptr;
    nMixer* m_mixer = nullptr;
    // The mixer itself when it writes a WAV file ("file"), else null.
    nSMixMixer* m_wave_mixer = nullptr;
    nScene* m_scene = nullptr;
    // After the engine: it goes first, with the script machine it owns.
    nProject m_project;
};

// The start-up banner with the engine's version and memory-layout reports.
void PrintBanner(nVantor& engine);
// The usage text, then the player's custom usage.
void PrintUsage(nStandalonePlayer* player);
// The level mask of a -log_level value: starts at 0, letters applied left to
// right ('n' none, 's' standard, 'H' heading, '*' warning, '!' error,
// 'S' script, 'a' all); other characters are ignored.
uint8_t ParseLogLevelMask(const char* letters);

// The program: builds the player, reads the command line, sets up and runs.
// Returns the process exit code.
int PlayerMain(int argc, const char* const* argv);
