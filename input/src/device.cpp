#include "input/device.h"
#include "foundation/log.h"

bool CheckInputFunction(int32_t function) {
    if (function >= 0 && function < kInputFunctionCount) return true;
    *g_log << "[*] "
           << "Input function " << function << " is out of range (0 to "
           << static_cast<int32_t>(kInputFunctionCount - 1) << ").\n";
    return false;
}

bool CheckKeyCode(int32_t code) {
    if (code >= 0 && code < kKeyCodeCount) return true;
    *g_log << "[*] "
           << "Key code " << code << " is out of range (0 to "
           << static_cast<int32_t>(kKeyCodeCount - 1) << ").\n";
    return false;
}
