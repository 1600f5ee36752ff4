// Path normalisation, path cuts and splitting on untrusted names.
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
    if (size == 0) return 0;
    // The first byte picks the separator length for Split.
    const size_t separator_length = data[0] % 4;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string separator = rest.substr(0, separator_length);
    const nString text(rest.c_str() + separator.size());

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
