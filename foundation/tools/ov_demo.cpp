// A small tour of the foundation: levelled log lines, string formatting and
// the engine clock. Stands in for the player until it exists.
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/system.h"

int main(int argc, char** argv) {
    *g_log << "[H] "
           << "ovframework foundation demo\n";
    *g_log << "Started " << FormatLocalTime() << " on '" << GetPlatformName() << "'.\n";

    nString path("C:\\Data\\\\Demo Scene(1).nms");
    path.NormalizePath();
    const nString line = nString::Format("Normalised '%s': base '%s', extension '%s'", path.CStr(),
                                         path.GetBaseName().CStr(), path.GetExtension().CStr());
    *g_log << line << ".\n";

    nTimer timer;
    timer.Reset();
    timer.Start();
    const uint64_t before = GetClock();
    SleepMilliseconds(25);
    const uint64_t ticks = GetClock() - before;
    timer.Stop();
    *g_log << "Slept 25 ms: " << static_cast<uint32_t>(ticks) << " clock units, "
           << timer.GetLastMs() << " ms on the timer.\n";

    SeedRand(77);
    *g_log << "First draws after seeding with 77: " << Rand(100) << ", " << Rand(100) << "\n";
    *g_log << "[*] "
           << "This is a warning line; " << argc - 1 << " argument(s) given.\n";
    *g_log << "[!] "
           << "This is an error line (nothing failed).\n";
    g_log->SetLevelMask(kLogStandard);
    *g_log << "[!] "
           << "Hidden: errors are masked now.\n";
    *g_log << "[|] "
           << "Listings print under any mask.\n";
    return argv ? 0 : 1;
}
