#include "player/player.h"

#include "foundation/bounds.h"
#include "foundation/log.h"
#include "foundation/matrix.h"
#include "foundation/nml.h"
#include "foundation/shared.h"
#include "foundation/vector.h"

#include <cstddef>
#include <initializer_list>

namespace {

// The engine's version, printed until the engine object reports its own.
constexpr const char* kEngineVersion = "1.1.7";

struct nLayoutLine {
    const char* name; // null: an empty line
    size_t size;
};

void PrintLayoutLines(std::initializer_list<nLayoutLine> lines) {
    for (const nLayoutLine& line : lines) {
        if (!line.name) {
            *g_log << "\n";
            continue;
        }
        *g_log << "    sizeof(" << line.name << ") = " << static_cast<unsigned long>(line.size)
               << "\n";
    }
}

// Sizes of the records this build has; the engine and scene records join
// the report as their subsystems arrive.
void PrintEngineMemoryLayout() {
    *g_log << "Machine memory layout:\n\n";
    PrintLayoutLines({{"bool", sizeof(bool)},
                      {"char", sizeof(char)},
                      {"short", sizeof(short)},
                      {"int", sizeof(int)},
                      {"float", sizeof(float)},
                      {nullptr, 0},
                      {"nSharedObject", sizeof(nSharedObject)},
                      {"nSharedPtr<int>", sizeof(nSharedPtr<int>)},
                      {"nWeakPtr<int>", sizeof(nWeakPtr<int>)},
                      {nullptr, 0}});
    *g_log << "Core memory layout:\n\n";
    PrintLayoutLines({{"nVector", sizeof(nVector)},
                      {"nMatrix3", sizeof(nMatrix3)},
                      {"nMatrix4", sizeof(nMatrix4)},
                      {"nMinMax", sizeof(nMinMax)},
                      {nullptr, 0},
                      {"nMetaTag", sizeof(nMetaTag)},
                      {nullptr, 0}});
}

void PrintSceneMemoryLayout() {
    *g_log << "Scene memory layout:\n\n";
    *g_log << "\n";
}

} // namespace

void PrintBanner() {
    *g_log << "Orvanta stand-alone.\n";
    *g_log << "https://www.orvanta.example/\n";
    *g_log << "Version: " << kEngineVersion << "\n";
    *g_log << "Made by the Orvanta developers and contributors.\n";
    *g_log << "\n";
    PrintEngineMemoryLayout();
    PrintSceneMemoryLayout();
}
