// The system library: environment, shell commands, clocks, broken-down dates and files.
#include "squirrel/sqstdlib.h"
#include "stdlib/lib_registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

using sqstd::cStringArg;

SQInteger systemGetenv(HSQUIRRELVM v) {
    const char* name = cStringArg(v, 2);
    const char* value = name ? std::getenv(name) : nullptr;
    if (!value) {
        sq_pushnull(v);
        return 1;
    }
    sq_pushstring(v, value, -1);
    return 1;
}

SQInteger systemSystem(HSQUIRRELVM v) {
    const char* command = cStringArg(v, 2);
    if (!command) return sq_throwerror(v, "wrong param");
    sq_pushinteger(v, static_cast<SQInteger>(std::system(command)));
    return 1;
}

SQInteger systemClock(HSQUIRRELVM v) {
    sq_pushfloat(v, static_cast<SQFloat>(static_cast<double>(std::clock()) / CLOCKS_PER_SEC));
    return 1;
}

// Seconds since 1970 wrap to the 32-bit script integer, like every other integer result.
SQInteger systemTime(HSQUIRRELVM v) {
    sq_pushinteger(v, static_cast<SQInteger>(static_cast<uint32_t>(std::time(nullptr))));
    return 1;
}

SQInteger systemDate(HSQUIRRELVM v) {
    const SQInteger nargs = sq_gettop(v);
    std::time_t t = std::time(nullptr);
    if (nargs >= 2) {
        SQInteger given = 0;
        sq_getinteger(v, 2, &given);
        t = static_cast<std::time_t>(given);
    }
    SQInteger format = 'l';
    if (nargs >= 3) sq_getinteger(v, 3, &format);
    std::tm parts{};
    bool ok;
    if (format == 'u')
        ok = gmtime_r(&t, &parts) != nullptr;
    else if (format == 'l')
        ok = localtime_r(&t, &parts) != nullptr;
    else
        return sq_throwerror(v, "invalid format");
    if (!ok) return sq_throwerror(v, "crt api failure");

    const struct {
        const char* name;
        int value;
    } fields[] = {{"sec", parts.tm_sec},   {"min", parts.tm_min},   {"hour", parts.tm_hour},
                  {"day", parts.tm_mday},  {"month", parts.tm_mon}, {"year", parts.tm_year + 1900},
                  {"wday", parts.tm_wday}, {"yday", parts.tm_yday}};
    sq_newtableex(v, static_cast<SQInteger>(std::size(fields)));
    for (const auto& f : fields) {
        sq_pushstring(v, f.name, -1);
        sq_pushinteger(v, static_cast<SQInteger>(f.value));
        sq_newslot(v, -3, SQFalse);
    }
    return 1;
}

SQInteger systemRemove(HSQUIRRELVM v) {
    const char* path = cStringArg(v, 2);
    if (!path || std::remove(path) != 0) return sq_throwerror(v, "remove() failed");
    return 0;
}

SQInteger systemRename(HSQUIRRELVM v) {
    const char* from = cStringArg(v, 2);
    const char* to = cStringArg(v, 3);
    if (!from || !to || std::rename(from, to) != 0) return sq_throwerror(v, "rename() failed");
    return 0;
}

const sqstd::NativeFunction kFunctions[] = {
    {"getenv", systemGetenv, 2, ".s"},  {"system", systemSystem, 2, ".s"},
    {"clock", systemClock, 1, nullptr}, {"time", systemTime, 1, nullptr},
    {"date", systemDate, -1, ".nn"},    {"remove", systemRemove, 2, ".s"},
    {"rename", systemRename, 3, ".ss"},
};

} // namespace

SQRESULT sqstd_register_systemlib(HSQUIRRELVM v) {
    return sqstd::registerFunctions(v, kFunctions, std::size(kFunctions));
}
