// Path normalisation, path cuts and splitting on untrusted names. Input: a path as it
// stands, split at "/"; or the options marker (fuzz_options.h), a byte whose value modulo
// 4 is the length of the separator for Split, the separator and the path.
#include "fuzz_options.h"

#include "foundation/containers.h"
#include "foundation/strings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool Allowed(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr(" !+-./_", c) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t option = 0;
    const bool chosen = fuzzoptions::Take(data, size, &option, 1);
    const std::string rest(reinterpret_cast<const char*>(data), size);
    const std::string separator = chosen ? rest.substr(0, option % 4) : "/";
    const nString text(rest.c_str() + (chosen ? separator.size() : 0));

    nString path(text);
    if (!path.NormalizePath()) return 0;
    const char* p = path.CStr();
    for (int32_t i = 0; i < path.GetLength(); ++i) {
        if (!Allowed(static_cast<unsigned char>(p[i])) && !(i == 1 && p[i] == ':'))
            __builtin_trap();
        if (i > 0 && p[i] == '/' && p[i - 1] == '/') __builtin_trap();
    }
    // Normalising twice changes nothing.
    if (!path.GetNormalizedPath().EqualsNoHash(path)) __builtin_trap();

    (void)text.GetDirectory();
    (void)text.GetBaseName();
    (void)text.GetWithExtension(".tga");
    (void)text.ToTitle(true);

    nList<nString> pieces;
    const int count = text.Split(separator.c_str(), pieces);
    if (count != static_cast<int>(pieces.GetCount())) __builtin_trap();
    if (count > text.GetLength() + 1) __builtin_trap();
    return 0;
}
