#include "player/player.h"

#include "foundation/log.h"
#include "scene/scene.h"

void PrintBanner(nVantor& engine) {
    *g_log << "Orvanta stand-alone.\n";
    *g_log << "https://www.orvanta.example/\n";
    *g_log << "Version: " << GetVersionString() << "\n";
    *g_log << "Made by the Orvanta developers and contributors.\n";
    *g_log << "\n";
    engine.PrintMemoryLayout(true);
    nScene::PrintMemoryLayout();
    *g_log << "\n";
}
