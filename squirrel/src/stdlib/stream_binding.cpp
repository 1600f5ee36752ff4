#include "stdlib/stream_binding.h"

#include "squirrel/sqstdlib.h"
#include "stdlib/lib_registry.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace sqstd {

namespace {

// Addresses of these give unique tags that no host can collide with.
const char kStreamTag = 0;
const char kBlobTag = 0;
const char kFileTag = 0;

constexpr const char* kStreamBaseKey = "std_stream";

SQInteger releaseStream(SQUserPointer p, SQInteger) {
    delete static_cast<Stream*>(p);
    return 1;
}

Stream* self(HSQUIRRELVM v) { return streamAt(v, 1, streamTypeTag()); }

Number numberArg(HSQUIRRELVM v, SQInteger idx) {
    Number n;
    if (sq_gettype(v, idx) == OT_FLOAT) {
        n.isFloat = true;
        sq_getfloat(v, idx, &n.real);
    } else {
        sq_getinteger(v, idx, &n.integer);
    }
    return n;
}

void pushNumber(HSQUIRRELVM v, Number n) {
    if (n.isFloat)
        sq_pushfloat(v, n.real);
    else
        sq_pushinteger(v, n.integer);
}

SQInteger streamReadn(HSQUIRRELVM v) {
    Stream* s = self(v);
    if (!s) return SQ_ERROR;
    SQInteger type = 0;
    sq_getinteger(v, 2, &type);
    const int size = numberSize(type);
    if (size == 0) return sq_throwerror(v, "invalid format");
    std::uint8_t raw[8];
    const std::int64_t at = s->tell();
    if (s->read(raw, static_cast<std::size_t>(size)) != static_cast<std::size_t>(size)) {
        // A value read only in part is not consumed.
        s->seek(at, 'b');
        return sq_throwerror(v, "io error");
    }
    pushNumber(v, decodeNumber(type, raw));
    return 1;
}

SQInteger streamWriten(HSQUIRRELVM v) {
    Stream* s = self(v);
    if (!s) return SQ_ERROR;
    SQInteger type = 0;
    sq_getinteger(v, 3, &type);
    const int size = numberSize(type);
    if (size == 0) return sq_throwerror(v, "invalid format");
    std::uint8_t raw[8];
    encodeNumber(numberArg(v, 2), type, raw);
    if (s->write(raw, static_cast<std::size_t>(size)) != static_cast<std::size_t>(size))
        return sq_throwerror(v, s->writeError());
    return 0;
}

SQInteger streamReadblob(HSQUIRRELVM v) {
    Stream* s = self(v);
    if (!s) return SQ_ERROR;
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    // Never allocate more than the stream can still give, whatever size the script asks.
    const std::int64_t left = std::max<std::int64_t>(0, s->len() - s->tell());
    const std::int64_t wanted = std::min<std::int64_t>(size, left);
    if (wanted <= 0) return sq_throwerror(v, "no data left to read");
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(wanted));
    } catch (...) {
        return sq_throwerror(v, "out of memory");
    }
    const std::size_t got = s->read(data.data(), data.size());
    if (got == 0) return sq_throwerror(v, "no data left to read");
    SQUserPointer dst = sqstd_createblob(v, static_cast<SQInteger>(got));
    if (!dst) return SQ_ERROR;
    std::memcpy(dst, data.data(), got);
    return 1;
}

SQInteger streamWriteblob(HSQUIRRELVM v) {
    Stream* s = self(v);
    if (!s) return SQ_ERROR;
    SQUserPointer data = nullptr;
    if (SQ_FAILED(sqstd_getblob(v, 2, &data))) return SQ_ERROR;
    const SQInteger size = sqstd_getblobsize(v, 2);
    if (size <= 0) return 0;
    // The source may be this very blob, whose buffer moves when the write grows it.
    std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(data),
                                   static_cast<const std::uint8_t*>(data) + size);
    if (s->write(copy.data(), copy.size()) != copy.size()) return sq_throwerror(v, s->writeError());
    return 0;
}

SQInteger streamSeek(HSQUIRRELVM v) {
    Stream* s = self(v);
    if (!s) return SQ_ERROR;
    SQInteger offset = 0, origin = 'b';
    sq_getinteger(v, 2, &offset);
    if (sq_gettop(v) > 2) sq_getinteger(v, 3, &origin);
    if (origin != 'b' && origin != 'c' && origin != 'e') return sq_throwerror(v, "invalid origin");
    sq_pushinteger(v, s->seek(offset, static_cast<int>(origin)));
    return 1;
}

// Positions and lengths past the integer range (files over 2 GiB) saturate.
SQInteger pushSize(HSQUIRRELVM v, std::int64_t n) {
    sq_pushinteger(v, static_cast<SQInteger>(std::clamp<std::int64_t>(n, -1, 0x7fffffff)));
    return 1;
}

SQInteger streamTell(HSQUIRRELVM v) {
    Stream* s = self(v);
    return s ? pushSize(v, s->tell()) : SQ_ERROR;
}

SQInteger streamLen(HSQUIRRELVM v) {
    Stream* s = self(v);
    return s ? pushSize(v, s->len()) : SQ_ERROR;
}

// 1 at the end, null otherwise, as scripts test it for truth.
SQInteger streamEos(HSQUIRRELVM v) {
    Stream* s = self(v);
    if (!s) return SQ_ERROR;
    if (s->eos())
        sq_pushinteger(v, 1);
    else
        sq_pushnull(v);
    return 1;
}

SQInteger streamFlush(HSQUIRRELVM v) {
    Stream* s = self(v);
    if (!s) return SQ_ERROR;
    if (s->flush())
        sq_pushinteger(v, 1);
    else
        sq_pushnull(v);
    return 1;
}

const SQRegFunction kStreamMethods[] = {
    {"readblob", streamReadblob, 2, "xn"},
    {"readn", streamReadn, 2, "xn"},
    {"writeblob", streamWriteblob, 2, "xx"},
    {"writen", streamWriten, 3, "xnn"},
    {"seek", streamSeek, -2, "xnn"},
    {"tell", streamTell, 1, "x"},
    {"len", streamLen, 1, "x"},
    {"eos", streamEos, 1, "x"},
    {"flush", streamFlush, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// Leaves the shared base class on the stack.
SQRESULT pushStreamBase(HSQUIRRELVM v) {
    const SQInteger top = sq_gettop(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, kStreamBaseKey, -1);
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_CLASS) {
        sq_remove(v, -2);
        return SQ_OK;
    }
    sq_settop(v, top + 1);
    sq_pushstring(v, kStreamBaseKey, -1);
    if (SQ_FAILED(sq_newclass(v, SQFalse)) ||
        SQ_FAILED(sq_settypetag(v, -1, streamTypeTag())) ||
        SQ_FAILED(registerMethods(v, kStreamMethods)) || SQ_FAILED(sq_newslot(v, -3, SQFalse))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    sq_pushstring(v, kStreamBaseKey, -1);
    if (SQ_FAILED(sq_rawget(v, -2))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    sq_remove(v, -2);
    return SQ_OK;
}

} // namespace

SQUserPointer streamTypeTag() { return const_cast<char*>(&kStreamTag); }
SQUserPointer blobTypeTag() { return const_cast<char*>(&kBlobTag); }
SQUserPointer fileTypeTag() { return const_cast<char*>(&kFileTag); }

SQRESULT newStreamClass(HSQUIRRELVM v, const char* typeName, SQUserPointer typetag,
                        const SQRegFunction* methods) {
    const SQInteger top = sq_gettop(v);
    // The shared base is the target table's `stream` too: blobs and files are instances of it.
    sq_pushstring(v, "stream", -1);
    if (SQ_FAILED(pushStreamBase(v)) || SQ_FAILED(sq_newslot(v, top - 1, SQFalse)) ||
        SQ_FAILED(pushStreamBase(v)) || SQ_FAILED(sq_newclass(v, SQTrue)) ||
        SQ_FAILED(sq_settypetag(v, -1, typetag)) || SQ_FAILED(registerMethods(v, methods))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    if (SQ_FAILED(registerTypeof(v, typeName))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    return SQ_OK;
}

SQRESULT adoptStream(HSQUIRRELVM v, SQInteger idx, Stream* stream, SQUserPointer typetag) {
    SQUserPointer old = nullptr;
    if (!isInstanceOf(v, idx, typetag) || SQ_FAILED(sq_getinstanceup(v, idx, &old, nullptr)) ||
        SQ_FAILED(sq_setinstanceup(v, idx, stream))) {
        delete stream;
        return sq_throwerror(v, "invalid type tag");
    }
    sq_setreleasehook(v, idx, releaseStream);
    delete static_cast<Stream*>(old);
    return SQ_OK;
}

Stream* streamAt(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, typetag))) {
        sq_throwerror(v, "invalid type tag");
        return nullptr;
    }
    if (!p || !static_cast<Stream*>(p)->valid()) {
        sq_throwerror(v, "the stream is invalid");
        return nullptr;
    }
    return static_cast<Stream*>(p);
}

} // namespace sqstd
