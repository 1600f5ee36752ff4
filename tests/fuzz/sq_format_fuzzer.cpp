// Runs the string library's format on a fuzzed format string with arguments of every kind.
// Input: a format string as it stands, or the options marker (fuzz_options.h), an argument
// kinds byte and the format; the arguments cycle through the kinds.
#include "fuzz_options.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "stdlib/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A plain format string meets integers, floats, strings and bools in turn.
    std::uint8_t kinds = 0xE4;
    fuzzoptions::Take(data, size, &kinds, 1);
    const std::string_view fmt(reinterpret_cast<const char*>(data), size);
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
