// The string library's global functions: format/printf, strip family, split, escape,
// startswith/endswith, and the regexp class.
#include "squirrel/sqstdlib.h"
#include "stdlib/format.h"
#include "stdlib/lib_registry.h"
#include "stdlib/regexp.h"
#include "stdlib/string_utils.h"

#include <iterator>
#include <memory>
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

// ---- regexp

const char kRegexpTag = 0;

SQUserPointer regexpTag() { return const_cast<char*>(&kRegexpTag); }

// What an instance holds: the compiled pattern, charged to the scripts' memory budget while
// it lives.
struct HeldRegexp {
    std::unique_ptr<sqstd::Regexp> re;
    HSQMEMORYBUDGET budget;
    std::size_t charged;
    ~HeldRegexp() { sq_refundmemory(budget, charged); }
};

SQInteger releaseRegexp(SQUserPointer p, SQInteger) {
    delete static_cast<HeldRegexp*>(p);
    return 1;
}

const sqstd::Regexp* selfRegexp(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, regexpTag()))) {
        sq_throwerror(v, "invalid type tag");
        return nullptr;
    }
    if (!p) {
        sq_throwerror(v, "the regexp is invalid");
        return nullptr;
    }
    return static_cast<const HeldRegexp*>(p)->re.get();
}

// Only an instance of regexp or of a script class derived from it takes a compiled
// pattern: the pointer of any other instance is read by that class's own methods. Run
// again on a live instance, the constructor replaces its pattern and frees the old one.
SQInteger regexpConstructor(HSQUIRRELVM v) {
    SQUserPointer old = nullptr;
    if (!sqstd::isInstanceOf(v, 1, regexpTag()) || SQ_FAILED(sq_getinstanceup(v, 1, &old, nullptr)))
        return sq_throwerror(v, "invalid type tag");
    std::string error;
    std::unique_ptr<sqstd::Regexp> re = sqstd::Regexp::compile(stringArg(v, 2), &error);
    if (!re) return sq_throwerror(v, error.c_str());
    const HSQMEMORYBUDGET budget = sq_getmemorybudget(v);
    const std::size_t bytes = re->memoryUse();
    if (!sq_chargememory(budget, bytes)) return sq_throwerror(v, sq_memorybudgeterror(budget));
    std::unique_ptr<HeldRegexp> held(new HeldRegexp{std::move(re), budget, bytes});
    if (SQ_FAILED(sq_setinstanceup(v, 1, held.get()))) return SQ_ERROR;
    sq_setreleasehook(v, 1, releaseRegexp);
    held.release();
    delete static_cast<HeldRegexp*>(old);
    return 0;
}

void pushSpan(HSQUIRRELVM v, sqstd::RegexpSpan span) {
    sq_newtableex(v, 2);
    sq_pushstring(v, "begin", -1);
    sq_pushinteger(v, span.begin);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "end", -1);
    sq_pushinteger(v, span.end);
    sq_newslot(v, -3, SQFalse);
}

// Runs search() for search/capture: pushes nothing and returns false on no match (after
// pushing null) or on an error (after raising it).
bool regexpSearch(HSQUIRRELVM v, const sqstd::Regexp& re, std::vector<sqstd::RegexpSpan>& spans,
                  SQInteger* result) {
    SQInteger start = 0;
    if (sq_gettop(v) > 2) sq_getinteger(v, 3, &start);
    const sqstd::RegexpStatus status = re.search(stringArg(v, 2), start, &spans);
    if (status == sqstd::RegexpStatus::Matched) return true;
    if (const char* message = sqstd::regexpStatusMessage(status)) {
        *result = sq_throwerror(v, message);
    } else {
        sq_pushnull(v);
        *result = 1;
    }
    return false;
}

SQInteger regexpMatch(HSQUIRRELVM v) {
    const sqstd::Regexp* re = selfRegexp(v);
    if (!re) return SQ_ERROR;
    const sqstd::RegexpStatus status = re->match(stringArg(v, 2));
    if (const char* message = sqstd::regexpStatusMessage(status)) return sq_throwerror(v, message);
    sq_pushbool(v, status == sqstd::RegexpStatus::Matched ? SQTrue : SQFalse);
    return 1;
}

SQInteger regexpSearchMethod(HSQUIRRELVM v) {
    const sqstd::Regexp* re = selfRegexp(v);
    if (!re) return SQ_ERROR;
    std::vector<sqstd::RegexpSpan> spans;
    SQInteger result = 0;
    if (!regexpSearch(v, *re, spans, &result)) return result;
    pushSpan(v, spans.at(0));
    return 1;
}

SQInteger regexpCapture(HSQUIRRELVM v) {
    const sqstd::Regexp* re = selfRegexp(v);
    if (!re) return SQ_ERROR;
    std::vector<sqstd::RegexpSpan> spans;
    SQInteger result = 0;
    if (!regexpSearch(v, *re, spans, &result)) return result;
    sq_newarray(v, 0);
    for (const sqstd::RegexpSpan& span : spans) {
        pushSpan(v, span);
        sq_arrayappend(v, -2);
    }
    return 1;
}

SQInteger regexpSubexpcount(HSQUIRRELVM v) {
    const sqstd::Regexp* re = selfRegexp(v);
    if (!re) return SQ_ERROR;
    sq_pushinteger(v, re->subexpCount());
    return 1;
}

const SQRegFunction kRegexpMethods[] = {
    {"constructor", regexpConstructor, 2, "xs"},
    {"match", regexpMatch, 2, "xs"},
    {"search", regexpSearchMethod, -2, "xsn"},
    {"capture", regexpCapture, -2, "xsn"},
    {"subexpcount", regexpSubexpcount, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

SQRESULT registerRegexpClass(HSQUIRRELVM v) {
    const SQInteger top = sq_gettop(v);
    sq_pushstring(v, "regexp", -1);
    if (SQ_FAILED(sq_newclass(v, SQFalse)) || SQ_FAILED(sq_settypetag(v, -1, regexpTag())) ||
        SQ_FAILED(sqstd::registerMethods(v, kRegexpMethods)) ||
        SQ_FAILED(sqstd::registerTypeof(v, "regexp")) || SQ_FAILED(sq_newslot(v, -3, SQFalse))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    return SQ_OK;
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
    if (SQ_FAILED(sqstd::registerFunctions(v, kFunctions, std::size(kFunctions)))) return SQ_ERROR;
    return registerRegexpClass(v);
}
