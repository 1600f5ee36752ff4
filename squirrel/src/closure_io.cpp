// Stored form of compiled closures.
//
// A closure is stored as the text it was compiled from plus the path to its prototype in the
// tree the compiler made; reading compiles the text again. Loading therefore never trusts
// instruction bytes from a file: hostile data can at worst fail to compile, and stored files
// stay valid whatever the instruction set of the build that reads them.
//
// Layout, little-endian: u16 SQ_BYTECODE_STREAM_TAG, the four bytes "SQT1", then
// u32 length + bytes of the source name, u32 length + bytes of the text, u32 path depth and
// that many u32 indices.
#include "closure_io.h"

#include "compiler.h"
#include "state.h"
#include "vm.h"

#include <cstring>
#include <string>

namespace {

constexpr char kMagic[4] = {'S', 'Q', 'T', '1'};
// Deeper paths than any real nesting are refused before they cost anything.
constexpr std::uint32_t kMaxDepth = 4096;

void tagTree(SQFunctionProto* p, const SQObjectPtr& source, std::vector<uint32_t>& path) {
    p->_source = source;
    p->_sourcepath = path;
    for (size_t k = 0; k < p->_functions.size(); k++) {
        if (sqtype(p->_functions[k]) != OT_FUNCPROTO) continue;
        path.push_back(static_cast<uint32_t>(k));
        tagTree(_funcproto(p->_functions[k]), source, path);
        path.pop_back();
    }
}

bool put(SQWRITEFUNC write, SQUserPointer up, const void* data, size_t size) {
    if (size == 0) return true;
    return write(up, const_cast<void*>(data), static_cast<SQInteger>(size)) ==
           static_cast<SQInteger>(size);
}

bool putU32(SQWRITEFUNC write, SQUserPointer up, uint32_t value) {
    unsigned char raw[4];
    for (int i = 0; i < 4; i++) raw[i] = static_cast<unsigned char>(value >> (8 * i));
    return put(write, up, raw, 4);
}

bool get(SQREADFUNC read, SQUserPointer up, void* data, size_t size) {
    if (size == 0) return true;
    return read(up, data, static_cast<SQInteger>(size)) == static_cast<SQInteger>(size);
}

bool getU32(SQREADFUNC read, SQUserPointer up, uint32_t* value) {
    unsigned char raw[4];
    if (!get(read, up, raw, 4)) return false;
    *value = 0;
    for (int i = 0; i < 4; i++) *value |= static_cast<uint32_t>(raw[i]) << (8 * i);
    return true;
}

// The declared length is only believed as far as the data really goes, so a forged length
// costs no more memory than the bytes behind it.
bool getText(SQREADFUNC read, SQUserPointer up, std::string* out) {
    uint32_t size = 0;
    if (!getU32(read, up, &size) || size > 0x7fffffff) return false;
    out->clear();
    char chunk[65536];
    while (out->size() < size) {
        const size_t n = std::min(sizeof chunk, size - out->size());
        if (!get(read, up, chunk, n)) return false;
        out->append(chunk, n);
    }
    return true;
}

} // namespace

void sq_keepsource(SQSharedState* ss, SQFunctionProto* root, const char* src, size_t size) {
    std::vector<uint32_t> path;
    tagTree(root, ss->StringObj(src, static_cast<SQInteger>(size)), path);
}

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC write, SQUserPointer up) {
    if (sq_gettop(v) < 1) return sq_throwerror(v, "not enough params in the stack");
    SQObjectPtr o = v->_stack[static_cast<size_t>(v->_top - 1)];
    if (sqtype(o) != OT_CLOSURE) return sq_throwerror(v, "the object is not a closure");
    SQClosure* c = _closure(o);
    SQFunctionProto* p = c->proto();
    // Free variables and default values belong to the running program, not to the text.
    if (!c->_outervalues.empty()) return sq_throwerror(v, "cannot serialize a closure with free variables");
    if (!c->_defaultparams.empty())
        return sq_throwerror(v, "cannot serialize a closure with default parameters");
    if (sqtype(p->_source) != OT_STRING) return sq_throwerror(v, "the closure has no source to store");
    const SQString* name = sqtype(p->_sourcename) == OT_STRING ? _string(p->_sourcename) : nullptr;
    const SQString* text = _string(p->_source);
    const unsigned char tag[2] = {SQ_BYTECODE_STREAM_TAG & 0xff, SQ_BYTECODE_STREAM_TAG >> 8};
    bool ok = put(write, up, tag, 2) && put(write, up, kMagic, 4) &&
              putU32(write, up, name ? static_cast<uint32_t>(name->_len) : 0) &&
              (!name || put(write, up, name->_val, static_cast<size_t>(name->_len))) &&
              putU32(write, up, static_cast<uint32_t>(text->_len)) &&
              put(write, up, text->_val, static_cast<size_t>(text->_len)) &&
              putU32(write, up, static_cast<uint32_t>(p->_sourcepath.size()));
    for (size_t k = 0; ok && k < p->_sourcepath.size(); k++) ok = putU32(write, up, p->_sourcepath[k]);
    return ok ? SQ_OK : sq_throwerror(v, "io error");
}

SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC read, SQUserPointer up) {
    unsigned char head[6];
    if (!get(read, up, head, sizeof head) || head[0] != (SQ_BYTECODE_STREAM_TAG & 0xff) ||
        head[1] != (SQ_BYTECODE_STREAM_TAG >> 8) || std::memcmp(head + 2, kMagic, 4) != 0)
        return sq_throwerror(v, "invalid stream");
    std::string name, text;
    uint32_t depth = 0;
    if (!getText(read, up, &name) || !getText(read, up, &text) || !getU32(read, up, &depth) ||
        depth > kMaxDepth)
        return sq_throwerror(v, "invalid stream");
    std::vector<uint32_t> path(depth);
    for (uint32_t& index : path)
        if (!getU32(read, up, &index)) return sq_throwerror(v, "invalid stream");
    SQCompileResult res;
    if (!sq_compile_source(v, text.data(), text.size(), name.c_str(), res))
        return sq_throwerror(v, res.error.c_str());
    sq_keepsource(v->_ss, _funcproto(res.proto), text.data(), text.size());
    SQObjectPtr proto = res.proto;
    for (uint32_t index : path) {
        SQFunctionProto* p = _funcproto(proto);
        if (index >= p->_functions.size() || sqtype(p->_functions[index]) != OT_FUNCPROTO)
            return sq_throwerror(v, "invalid stream");
        SQObjectPtr next = p->_functions[index];
        proto = next;
    }
    SQFunctionProto* p = _funcproto(proto);
    if (!p->_outervalues.empty() || !p->_defaultparams.empty())
        return sq_throwerror(v, "invalid stream");
    v->Push(SQObjectPtr(OT_CLOSURE, sq_newclosure_from_proto(v->_ss, p, v->_roottable)));
    return SQ_OK;
}
