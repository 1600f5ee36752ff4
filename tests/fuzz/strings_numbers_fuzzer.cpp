// Number parsing of untrusted text: the readers of documents and scripts
// hand arbitrary bytes to these functions.
#include "foundation/strings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.c_str();
    const char* end = begin + std::strlen(begin);

    (void)StringToInt(begin);
    (void)HexToInt(begin);
    const float whole = StringToFloat(begin, nullptr, false);
    (void)StringToFloat(begin, nullptr, true);
    // A bounded parse must never read past its end (the copies carry no
    // terminator inside their bounds that ASan would not see past)...
    for (size_t cut = 0; cut <= size; cut += 1 + size / 4) {
        const std::string prefix(reinterpret_cast<const char*>(data), cut);
        (void)StringToFloat(prefix.data(), prefix.data() + prefix.size(), true);
    }
    // ... and reads the same number as the unbounded parse over the same text.
    const float bounded = StringToFloat(begin, end);
    if (!(bounded == whole) && !(bounded != bounded && whole != whole)) __builtin_trap();
    (void)FindChar(begin, ',', end);
    return 0;
}
