// The memory-layout report printed at start-up.
#include "engine/vantor.h"

#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/renderqueue.h"
#include "engine/sound.h"
#include "engine/texture.h"
#include "foundation/bounds.h"
#include "foundation/log.h"
#include "foundation/matrix.h"
#include "foundation/nml.h"
#include "foundation/shared.h"
#include "foundation/vector.h"

#include <cstring>

namespace {

// The main records in report order; those defined above the engine library
// are reported by their own libraries.
struct nLayoutEntry {
    const char* name;
    uint32_t size;
};

// clang-format off
nLayoutEntry g_upper_types[] = {
    {"nItem", 0},     {"nACEUnit", 0}, {"nObj", 0},
    {"nHierarchy", 0}, {"nTexture", sizeof(nTexture)}, {"nSound", sizeof(nSound)},
    {"nGeometry", sizeof(nGeometry)}, {"nLight", 0},   {"nEmitter", 0},
    {"nMaterial", sizeof(nMaterial)}, {"nCam", 0},     {"nPolygon", sizeof(nPolygon)},
    {"nCurve", 0},
};
// clang-format on

void PrintSize(const char* name, uint32_t size) {
    *g_log << "    sizeof(" << name << ") = " << size << "\n";
}

} // namespace

bool SetMemoryLayoutSize(const char* type_name, uint32_t size) {
    if (!type_name) return false;
    for (nLayoutEntry& entry : g_upper_types) {
        if (std::strcmp(entry.name, type_name) == 0) {
            entry.size = size;
            return true;
        }
    }
    return false;
}

void nVantor::PrintMemoryLayout(bool core) {
    *g_log << "Machine memory layout:\n\n";
    PrintSize("bool", sizeof(bool));
    PrintSize("char", sizeof(char));
    PrintSize("short", sizeof(short));
    PrintSize("int", sizeof(int));
    PrintSize("float", sizeof(float));
    *g_log << "\n";
    PrintSize("nSharedObject", sizeof(nSharedObject));
    PrintSize("nSharedPtr<int>", sizeof(nSharedPtr<int>));
    PrintSize("nWeakPtr<int>", sizeof(nWeakPtr<int>));
    PrintSize("nRenderablePrimitive", sizeof(nRenderablePrimitive));
    *g_log << "\n";
    if (core) {
        *g_log << "Core memory layout:\n\n";
        PrintSize("nVector", sizeof(nVector));
        PrintSize("nMatrix3", sizeof(nMatrix3));
        PrintSize("nMatrix4", sizeof(nMatrix4));
        PrintSize("nMinMax", sizeof(nMinMax));
        *g_log << "\n";
        PrintSize("nVantor", sizeof(nVantor));
        for (const nLayoutEntry& entry : g_upper_types) PrintSize(entry.name, entry.size);
        *g_log << "\n";
        PrintSize("nMetaTag", sizeof(nMetaTag));
    }
    *g_log << "\n"
           << "Compiled with " << 6 << " logical texture stage(s), " << 3 << " UV set(s).\n\n";
}
