// The blob library: the `blob` class and the global swap/cast helpers.
#include "squirrel/sqstdlib.h"
#include "stdlib/blob.h"
#include "stdlib/lib_registry.h"
#include "stdlib/stream_binding.h"

#include <algorithm>
#include <iterator>

namespace {

using sqstd::Blob;

class BlobStream final : public sqstd::Stream {
public:
    Blob blob;

    std::size_t read(void* dst, std::size_t size) override {
        return blob.read({static_cast<std::uint8_t*>(dst), size});
    }
    std::size_t write(const void* src, std::size_t size) override {
        failed = blob.writeBytes({static_cast<const std::uint8_t*>(src), size});
        return failed ? 0 : size;
    }
    // Past the memory budget the script is told so.
    const char* writeError() const override { return failed ? failed : "io error"; }
    const char* failed = nullptr;
    int seek(std::int64_t offset, int origin) override {
        if (offset < INT32_MIN || offset > INT32_MAX) return -1;
        std::int32_t result = -1;
        blob.seek(static_cast<std::int32_t>(offset), origin, &result);
        return result;
    }
    std::int64_t tell() override { return blob.tell(); }
    std::int64_t len() override { return blob.len(); }
    bool eos() override { return blob.eos(); }
    bool flush() override { return blob.flush(); }
};

constexpr const char* kBlobClassKey = "std_blob";

BlobStream* selfBlob(HSQUIRRELVM v) {
    return static_cast<BlobStream*>(sqstd::streamAt(v, 1, sqstd::blobTypeTag()));
}

SQInteger fail(HSQUIRRELVM v, const char* error) {
    return error ? sq_throwerror(v, error) : SQ_OK;
}

SQInteger blobConstructor(HSQUIRRELVM v) {
    if (!sqstd::isInstanceOf(v, 1, sqstd::blobTypeTag()))
        return sq_throwerror(v, "invalid type tag");
    SQInteger size = 0;
    if (sq_gettop(v) > 1) sq_getinteger(v, 2, &size);
    auto* stream = new BlobStream;
    stream->blob.chargeTo(sq_getmemorybudget(v));
    if (const char* error = stream->blob.create(size)) {
        delete stream;
        return sq_throwerror(v, error);
    }
    return SQ_FAILED(sqstd::adoptStream(v, 1, stream, sqstd::blobTypeTag())) ? SQ_ERROR : 0;
}

SQInteger blobResize(HSQUIRRELVM v) {
    BlobStream* b = selfBlob(v);
    if (!b) return SQ_ERROR;
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    return fail(v, b->blob.resize(size));
}

template <void (Blob::*Swap)()> SQInteger blobSwap(HSQUIRRELVM v) {
    BlobStream* b = selfBlob(v);
    if (!b) return SQ_ERROR;
    (b->blob.*Swap)();
    return 0;
}

// The blob and the integer index a _get/_set is asked for; nullptr when the call is answered
// already (an error raised, or null thrown: a name that is no member means "no such slot").
BlobStream* indexedBlob(HSQUIRRELVM v, SQInteger* index) {
    BlobStream* b = selfBlob(v);
    if (!b) return nullptr;
    if (sq_gettype(v, 2) != OT_INTEGER) {
        sq_pushnull(v);
        sq_throwobject(v);
        return nullptr;
    }
    sq_getinteger(v, 2, index);
    return b;
}

SQInteger blobGet(HSQUIRRELVM v) {
    SQInteger index = 0, value = 0;
    BlobStream* b = indexedBlob(v, &index);
    if (!b) return SQ_ERROR;
    if (const char* error = b->blob.get(index, &value)) return sq_throwerror(v, error);
    sq_pushinteger(v, value);
    return 1;
}

SQInteger blobSet(HSQUIRRELVM v) {
    SQInteger index = 0, value = 0;
    BlobStream* b = indexedBlob(v, &index);
    if (!b) return SQ_ERROR;
    sq_getinteger(v, 3, &value);
    if (const char* error = b->blob.set(index, value)) return sq_throwerror(v, error);
    sq_push(v, 3);
    return 1;
}

SQInteger blobNexti(HSQUIRRELVM v) {
    BlobStream* b = selfBlob(v);
    if (!b) return SQ_ERROR;
    std::optional<std::int32_t> previous;
    if (sq_gettype(v, 2) == OT_INTEGER) {
        SQInteger i = 0;
        sq_getinteger(v, 2, &i);
        previous = i;
    } else if (sq_gettype(v, 2) != OT_NULL) {
        return sq_throwerror(v, "internal error (_nexti) wrong argument type");
    }
    if (auto next = b->blob.nextIndex(previous))
        sq_pushinteger(v, *next);
    else
        sq_pushnull(v);
    return 1;
}

// `this` is the new instance, not yet holding a buffer; the original is the argument.
SQInteger blobCloned(HSQUIRRELVM v) {
    auto* original = static_cast<BlobStream*>(sqstd::streamAt(v, 2, sqstd::blobTypeTag()));
    if (!original) return SQ_ERROR;
    auto* copy = new BlobStream;
    copy->blob.chargeTo(sq_getmemorybudget(v));
    if (const char* error = original->blob.clone(&copy->blob)) {
        delete copy;
        return sq_throwerror(v, error);
    }
    return SQ_FAILED(sqstd::adoptStream(v, 1, copy, sqstd::blobTypeTag())) ? SQ_ERROR : 0;
}

const SQRegFunction kBlobMethods[] = {
    {"constructor", blobConstructor, -1, "xn"},
    {"resize", blobResize, 2, "xn"},
    {"swap2", blobSwap<&Blob::swap2>, 1, "x"},
    {"swap4", blobSwap<&Blob::swap4>, 1, "x"},
    {"_set", blobSet, 3, "xnn"},
    {"_get", blobGet, 2, "x."},
    {"_nexti", blobNexti, 2, "x."},
    {"_cloned", blobCloned, 2, "xx"},
    {nullptr, nullptr, 0, nullptr},
};

SQInteger globalSwap2(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    sq_pushinteger(v, sqstd::swap2(i));
    return 1;
}

SQInteger globalSwap4(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    sq_pushinteger(v, sqstd::swap4(i));
    return 1;
}

SQInteger globalCastI2F(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    sq_pushfloat(v, sqstd::castI2F(i));
    return 1;
}

SQInteger globalCastF2I(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    sq_pushinteger(v, sqstd::castF2I(f));
    return 1;
}

SQInteger globalSwapFloat(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    sq_pushfloat(v, sqstd::swapFloat(f));
    return 1;
}

const sqstd::NativeFunction kGlobals[] = {
    {"swap2", globalSwap2, 2, ".n"},
    {"swap4", globalSwap4, 2, ".n"},
    {"casti2f", globalCastI2F, 2, ".n"},
    {"castf2i", globalCastF2I, 2, ".n"},
    {"swapfloat", globalSwapFloat, 2, ".n"},
};

BlobStream* blobAt(HSQUIRRELVM v, SQInteger idx) {
    return static_cast<BlobStream*>(sqstd::streamAt(v, idx, sqstd::blobTypeTag()));
}

} // namespace

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
    const SQInteger top = sq_gettop(v);
    // The class goes both to the target table and to the registry, where natives creating
    // blobs find it even when a script has replaced the global.
    sq_pushstring(v, "blob", -1);
    if (SQ_FAILED(sqstd::newStreamClass(v, "blob", sqstd::blobTypeTag(), kBlobMethods))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    sq_pushregistrytable(v);
    sq_pushstring(v, kBlobClassKey, -1);
    sq_push(v, -3);
    const bool ok = SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse));
    sq_poptop(v);
    if (!ok || SQ_FAILED(sq_newslot(v, -3, SQFalse)) ||
        SQ_FAILED(sqstd::registerFunctions(v, kGlobals, std::size(kGlobals)))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    return SQ_OK;
}

SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size) {
    const SQInteger top = sq_gettop(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, kBlobClassKey, -1);
    if (SQ_FAILED(sq_rawget(v, -2)) || sq_gettype(v, -1) != OT_CLASS) {
        sq_settop(v, top);
        sq_throwerror(v, "the blob library is not registered");
        return nullptr;
    }
    sq_remove(v, -2);
    sq_pushroottable(v);
    sq_pushinteger(v, size);
    if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) {
        sq_settop(v, top);
        return nullptr;
    }
    sq_remove(v, -2);
    BlobStream* b = blobAt(v, -1);
    if (!b) {
        sq_settop(v, top);
        return nullptr;
    }
    return size > 0 ? const_cast<std::uint8_t*>(b->blob.bytes().data()) : nullptr;
}

SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr) {
    BlobStream* b = blobAt(v, idx);
    if (!b) return SQ_ERROR;
    *ptr = const_cast<std::uint8_t*>(b->blob.bytes().data());
    return SQ_OK;
}

SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx) {
    BlobStream* b = blobAt(v, idx);
    return b ? b->blob.len() : -1;
}
