#include "player/player.h"

#include "commandline_values.h"

#include "foundation/log.h"

bool g_missing_resource = false;

nStandalonePlayer::nStandalonePlayer()
    : m_renderer_id("gl2"), m_mixer_id("al"), m_root_path("./"), m_input_path("scene.nms") {}

nStandalonePlayer::~nStandalonePlayer() { FreeDefines(); }

void nStandalonePlayer::FreeDefines() {
    nList<nVariant*>::Iterator it;
    while (nVariant* define = m_defines.GetNext(it)) delete define;
    m_defines.Clear();
}

bool nStandalonePlayer::Initialize() {
    g_missing_resource = false;
    PrintBanner(m_engine);
    return true;
}

nString nStandalonePlayer::GetEngineConfigPath(const char* executable_path) const {
    if (!m_config_path.IsEmpty()) return m_config_path;
    nString folder(executable_path);
    folder.CutFileName();
    if (folder.IsEmpty()) return nString("./engine.cfg");
    // Joined rather than formatted, so that a deep folder is not cut short.
    return folder.ConcatCStr("engine.cfg");
}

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
    // The engine cannot be set up in this build: say what would have run.
    *g_log << "[!] "
           << "Running the " << (m_mode == kPlayerModeProject ? "project" : "scene") << " '"
           << QuoteCommandLineValue(m_input_path.CStr()) << "' from the "
           << (m_data_source == kDataSourceArchive ? "archive" : "folder") << " '"
           << QuoteCommandLineValue(m_root_path.CStr())
           << "' is not available in this build yet.\n";
    return false;
}

int PlayerMain(int argc, const char* const* argv) {
    nStandalonePlayer player;
    player.Initialize();
    if (!player.ParseCommandLine(argc, argv)) return kPlayerExitCommandLine;
    if (!player.Setup()) return kPlayerExitSetup;
    return kPlayerExitOk;
}
