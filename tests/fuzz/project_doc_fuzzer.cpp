// Project documents on untrusted input: the NML text is parsed, read into a
// project, written back and read again; what the second read gives must
// write the same text as the first write.
#include "../support/log_capture.h"
#include "foundation/nml.h"
#include "project/project.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The text the project writes; empty when nothing could be read or written.
std::string RoundTrip(nVantor* engine, const char* text, int32_t length) {
    nMetaFile document;
    if (!ParseMetaFile(text, length, &document)) return std::string();
    nProject project(engine);
    if (!project.LoadFromMetaFile(&document)) return std::string();
    nMetaFile written;
    std::string out;
    if (!project.SaveToMetaFile(&written) || !FormatMetaFile(&written, out)) __builtin_trap();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static nQuietLog quiet;
    static nVantor engine;
    if (size > (1u << 20)) return 0;
    const std::string first =
        RoundTrip(&engine, reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    if (first.empty()) return 0;
    const std::string second = RoundTrip(&engine, first.data(), static_cast<int32_t>(first.size()));
    if (second != first) __builtin_trap();
    return 0;
}
