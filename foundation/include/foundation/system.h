// The engine's pseudo-random generator, the running-subsystem marker and a
// few system queries.
#pragma once

#include "foundation/strings.h"

#include <cstdint>

// --- Random generator (main thread only) ------------------------------------
// Two 32-bit words stepped as a = rotate(a, 16) + b, b = b + a. Both words are
// 0 until the first SeedRand; the engine seeds with 77.

// Fixed start words, then (seed & 0x1FFF) steps.
void SeedRand(uint32_t seed);
// In [0, n); 0 without a step when n is 0.
uint32_t Rand(uint32_t n);
// In [0, x).
float RandFloat(float x);
// In [lo, hi).
float RandRange(float lo, float hi);
// As Rand, but up to four steps try to differ from this function's last
// result.
uint32_t RandNoRepeat(uint32_t n);

// The generator's words, for saving and checking a sequence.
struct nRandState {
    uint32_t a;
    uint32_t b;
};
nRandState GetRandState();

// --- Running-subsystem marker ------------------------------------------------
enum nSubsystem : int {
    kSubsystemRoot = 0,
    kSubsystemCore = 1,
    kSubsystemScript = 2,
    kSubsystemCollision = 3,
    kSubsystemPhysic = 4,
    kSubsystemRenderer = 5,
    kSubsystemMixer = 6,
    kSubsystemScene2D = 7,
    kSubsystemScene3D = 8,
};

extern int g_current_subsystem;

// Marks a subsystem as running for the life of a scope.
class nSubsystemScope {
public:
    explicit nSubsystemScope(int subsystem) : m_saved(g_current_subsystem) {
        g_current_subsystem = subsystem;
    }
    ~nSubsystemScope() { g_current_subsystem = m_saved; }
    nSubsystemScope(const nSubsystemScope&) = delete;
    nSubsystemScope& operator=(const nSubsystemScope&) = delete;

private:
    int m_saved;
};

// "root", "core", ... "scene 3d"; "Invalid" for other ids.
const char* GetSubsystemName(int subsystem);

// --- System queries ------------------------------------------------------------
// What scripts see as the platform; content written for the engine compares
// against this name.
const char* GetPlatformName();
const char* GetLocaleName();
// "Sunday, 5 of March 2026 at 14:07 (09s::0123ms)", or with for_file_name
// "Sunday-5_of_March_2026_at_14.07_(09-0123)".
nString FormatLocalTime(bool for_file_name = false);
// 100 - 100 * used / total in integer arithmetic; 100 when total is 0.
int RemainingPercent(uint64_t used, uint64_t total);

// Hands the pages of freed heap memory back to the system. Without it, what
// a level freed stays resident in pieces between blocks still in use, which
// the next level's allocations, of other sizes, reuse only in part: a run
// that goes from level to level grows a little with each.
void ReturnFreeMemory();

// --- Stop requests (main thread) ---------------------------------------------
// Work outside the scripts that can run long on what content asks (a
// raytrace, the measuring of a huge text, a large scene's set-up) asks here,
// where it loops, whether the program has been asked to stop (a signal, its
// run time spent, its window closed); it then ends early with what it has.
// The program installs the question; without one nothing is ever asked to
// stop. A question costs a clock read or so: ask once per row, pixel or
// item, or every few thousand steps of a cheaper loop.
using nStopQuery = bool (*)(void* context);
void SetStopQuery(nStopQuery query, void* context);
bool IsStopRequested();
