// Runs the string library's format on a fuzzed format string with arguments of every kind.
// Input: [argument kinds byte][format bytes]; the arguments cycle through the kinds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "stdlib/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t kinds = data[0];
    const std::string_view fmt(reinterpret_cast<const char*>(data + 1), size - 1);
    sqstd::FormatArg args[8];
    for (int k = 0; k < 8; k++) {
        switch ((kinds >> k) & 3) {
        case 0: args[k] = sqstd::FormatArg::fromInteger(-2147483647 - 1 + k); break;
        case 1: args[k] = sqstd::FormatArg::fromFloat(k % 2 ? 1e38f : -3.5e-39f); break;
        case 2: args[k] = sqstd::FormatArg::fromString(fmt.substr(0, k * 7)); break;
        default: args[k] = k % 2 ? sqstd::FormatArg::fromBool(true) : sqstd::FormatArg::other();
        }
    }
    std::string out, error;
    if (!sqstd::formatString(fmt, sqstd::FormatArgList(args), out, error) && error.empty())
        __builtin_trap(); // a refusal always says why
    return 0;
}
