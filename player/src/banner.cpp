#include "player/player.h"

#include "foundation/log.h"

namespace {

// The scene records join this report as the scene graph arrives; until then
// the report keeps its heading so that readers of the log find it.
void PrintSceneMemoryLayout() {
    *g_log << "Scene memory layout:\n\n";
    *g_log << "\n";
}

} // namespace

void PrintBanner(nVantor& engine) {
    *g_log << "Orvanta stand-alone.\n";
    *g_log << "https://www.orvanta.example/\n";
    *g_log << "Version: " << GetVersionString() << "\n";
    *g_log << "Made by the Orvanta developers and contributors.\n";
    *g_log << "\n";
    engine.PrintMemoryLayout(true);
    PrintSceneMemoryLayout();
}
