// The stand-alone player: the program's top-level object, its settings,
// the command line that fills them and the bootstrap document that stands in
// for the command line when the program is started without arguments.
#pragma once

#include "engine/vantor.h"
#include "foundation/containers.h"
#include "foundation/nml.h"
#include "foundation/strings.h"
#include "foundation/variant.h"

#include <cstdint>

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
};

// Raised when a geometry, texture or sound file cannot be located; cleared by
// nStandalonePlayer::Initialize.
extern bool g_missing_resource;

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

    // Clears the missing-resource flag and prints the banner. Always true.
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

    // The engine configuration to load: the -C path, else "engine.cfg" in
    // the folder of the executable, else "./engine.cfg".
    nString GetEngineConfigPath(const char* executable_path) const;

    // Turns the settings into a running engine. False when that failed.
    bool Setup();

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
    // Named values in command-line order; the player owns them.
    const nList<nVariant*>& GetDefines() const { return m_defines; }
    const nList<nString>& GetIncludes() const { return m_includes; }
    const nList<nString>& GetSearchPaths() const { return m_search_paths; }

private:
    friend struct nPlayerCommandLine;

    void FreeDefines();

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
    nVantor m_engine;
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
