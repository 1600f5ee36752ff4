// The string library's global functions: format/printf, strip family, split, escape,
// startswith/endswith. The regexp class is registered with the class system.
#include "squirrel/sqstdlib.h"
#include "stdlib/format.h"
#include "stdlib/lib_registry.h"
#include "stdlib/string_utils.h"

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The whole byte string: script strings may hold zero bytes, so strlen would cut them short.
std::string_view stringArg(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* s = nullptr;
    if (SQ_FAILED(sq_getstring(v, idx, &s))) return {};
    SQInteger len = sq_getsize(v, idx);
    return len > 0 ? std::string_view(s, static_cast<size_t>(len)) : std::string_view();
}

void pushView(HSQUIRRELVM v, std::string_view s) {
    sq_pushstring(v, s.data() ? s.data() : "", static_cast<SQInteger>(s.size()));
}

// Reads the format arguments straight off the stack; string views stay valid because the
// strings are held there for the whole call.
class StackFormatArgs final : public sqstd::FormatArgs {
public:
    StackFormatArgs(HSQUIRRELVM v, SQInteger first) : v_(v), first_(first) {
        SQInteger top = sq_gettop(v);
        count_ = top >= first ? static_cast<size_t>(top - first + 1) : 0;
    }
    size_t count() const override { return count_; }
    sqstd::FormatArg at(size_t index) const override {
        const SQInteger idx = first_ + static_cast<SQInteger>(index);
        switch (sq_gettype(v_, idx)) {
        case OT_INTEGER: {
            SQInteger i = 0;
            sq_getinteger(v_, idx, &i);
            return sqstd::FormatArg::fromInteger(i);
        }
        case OT_FLOAT: {
            SQFloat f = 0;
            sq_getfloat(v_, idx, &f);
            return sqstd::FormatArg::fromFloat(f);
        }
        case OT_BOOL: {
            SQBool b = SQFalse;
            sq_getbool(v_, idx, &b);
            return sqstd::FormatArg::fromBool(b != SQFalse);
        }
        case OT_STRING: return sqstd::FormatArg::fromString(stringArg(v_, idx));
        default: return sqstd::FormatArg::other();
        }
    }

private:
    HSQUIRRELVM v_;
    SQInteger first_;
    size_t count_ = 0;
};

bool formatArgs(HSQUIRRELVM v, std::string& out) {
    std::string error;
    if (sqstd::formatString(stringArg(v, 2), StackFormatArgs(v, 3), out, error)) return true;
    sq_throwerror(v, error.c_str());
    return false;
}

SQInteger stringFormat(HSQUIRRELVM v) {
    std::string out;
    if (!formatArgs(v, out)) return SQ_ERROR;
    pushView(v, out);
    return 1;
}

// Output goes through the host's print function like print() does, so it also stops at
// the first zero byte.
SQInteger stringPrintf(HSQUIRRELVM v) {
    std::string out;
    if (!formatArgs(v, out)) return SQ_ERROR;
    if (SQPRINTFUNCTION print = sq_getprintfunc(v)) print(v, "%s", out.c_str());
    return 0;
}

template <std::string_view (*Fn)(std::string_view)> SQInteger trim(HSQUIRRELVM v) {
    pushView(v, Fn(stringArg(v, 2)));
    return 1;
}

SQInteger stringSplit(HSQUIRRELVM v) {
    SQBool skipEmpty = SQFalse;
    if (sq_gettop(v) >= 4) sq_getbool(v, 4, &skipEmpty);
    std::vector<std::string_view> pieces;
    const char* error = nullptr;
    if (!sqstd::split(stringArg(v, 2), stringArg(v, 3), skipEmpty != SQFalse, pieces, &error))
        return sq_throwerror(v, error ? error : "split failed");
    sq_newarray(v, 0);
    for (std::string_view piece : pieces) {
        pushView(v, piece);
        sq_arrayappend(v, -2);
    }
    return 1;
}

SQInteger stringEscape(HSQUIRRELVM v) {
    pushView(v, sqstd::escape(stringArg(v, 2)));
    return 1;
}

template <bool (*Fn)(std::string_view, std::string_view)> SQInteger affix(HSQUIRRELVM v) {
    sq_pushbool(v, Fn(stringArg(v, 2), stringArg(v, 3)) ? SQTrue : SQFalse);
    return 1;
}

const sqstd::NativeFunction kFunctions[] = {
    {"format", stringFormat, -2, ".s"},
    {"printf", stringPrintf, -2, ".s"},
    {"strip", trim<sqstd::strip>, 2, ".s"},
    {"lstrip", trim<sqstd::lstrip>, 2, ".s"},
    {"rstrip", trim<sqstd::rstrip>, 2, ".s"},
    {"split", stringSplit, -3, ".ssb"},
    {"escape", stringEscape, 2, ".s"},
    {"startswith", affix<sqstd::startsWith>, 3, ".ss"},
    {"endswith", affix<sqstd::endsWith>, 3, ".ss"},
};

} // namespace

SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
    return sqstd::registerFunctions(v, kFunctions, std::size(kFunctions));
}
