#include "foundation/system.h"

#include "platform/time.h"

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

struct RandGenerator {
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t last_no_repeat = 0;

    void Step() {
        a = ((a >> 16) | (a << 16)) + b;
        b += a;
    }
};

RandGenerator s_rand;

} // namespace

int g_current_subsystem = kSubsystemRoot;

void SeedRand(uint32_t seed) {
    s_rand.a = 0xDEADBEEFu;
    s_rand.b = 0x97CCD0ADu;
    for (uint32_t i = 0, steps = seed & 0x1FFFu; i < steps; ++i) s_rand.Step();
}

uint32_t Rand(uint32_t n) {
    if (n == 0) return 0;
    s_rand.Step();
    return s_rand.a % n;
}

float RandFloat(float x) {
    s_rand.Step();
    return static_cast<float>(s_rand.a & 0xFFFFu) * x / 65536.0f;
}

float RandRange(float lo, float hi) {
    s_rand.Step();
    return lo + (hi - lo) * (static_cast<float>(s_rand.a & 0xFFFFu) / 65536.0f);
}

uint32_t RandNoRepeat(uint32_t n) {
    if (n == 0) return 0;
    uint32_t value = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        s_rand.Step();
        value = s_rand.a % n;
        if (value != s_rand.last_no_repeat) break;
    }
    s_rand.last_no_repeat = value;
    return value;
}

nRandState GetRandState() { return {s_rand.a, s_rand.b}; }

const char* GetSubsystemName(int subsystem) {
    static const char* const kNames[] = {"root",     "core",  "script",   "collision", "physic",
                                         "renderer", "mixer", "scene 2d", "scene 3d"};
    if (subsystem < 0 || subsystem >= static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return "Invalid";
    return kNames[subsystem];
}

const char* GetPlatformName() { return "Win32"; }

const char* GetLocaleName() { return "EN"; }

nString FormatLocalTime(bool for_file_name) {
    static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    platform::LocalTime t{};
    platform::GetLocalTime(&t);
    const char* day = (t.weekday >= 0 && t.weekday < 7) ? kDays[t.weekday] : kDays[0];
    const char* month = (t.month >= 1 && t.month <= 12) ? kMonths[t.month - 1] : kMonths[0];
    if (for_file_name)
        return nString::Format("%s-%d_of_%s_%d_at_%d.%02d_(%02d-%04d)", day, t.day, month, t.year,
                               t.hour, t.minute, t.second, t.millisecond);
    return nString::Format("%s, %d of %s %d at %d:%02d (%02ds::%04dms)", day, t.day, month, t.year,
                           t.hour, t.minute, t.second, t.millisecond);
}

int RemainingPercent(uint64_t used, uint64_t total) {
    if (total == 0) return 100;
    // A wide product: 32 bits overflow from 656 units used, 64 bits from 2^41.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(used) * 0x640000u / total;
    // More used than there is gives a negative share; past the int range it
    // stays at the lowest int instead of wrapping to an arbitrary value.
    constexpr unsigned __int128 kMostUsed = 100u + 0x80000000u;
    const unsigned __int128 percent = scaled >> 16;
    if (percent >= kMostUsed) return INT32_MIN;
    return static_cast<int>(100 - static_cast<int64_t>(percent));
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

namespace {

nStopQuery s_stop_query = nullptr;
void* s_stop_context = nullptr;

} // namespace

void SetStopQuery(nStopQuery query, void* context) {
    s_stop_query = query;
    s_stop_context = context;
}

bool IsStopRequested() { return s_stop_query && s_stop_query(s_stop_context); }
