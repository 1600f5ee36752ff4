#include "commandline_values.h"

#include "player/player.h"

#include "foundation/log.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Enough of an argument to recognise it in a message.
constexpr size_t kMaxQuotedLength = 200;

void LogOptionPrefix(const char* option) {
    if (option) *g_log << option << ": ";
}

} // namespace

bool CheckCommandLineValue(const char* option, const char* what, const char* value) {
    const size_t length = value ? std::strlen(value) : 0;
    if (length > static_cast<size_t>(nStandalonePlayer::kMaxValueLength)) {
        *g_log << "[!] ";
        LogOptionPrefix(option);
        *g_log << "The " << what << " is too long (" << static_cast<unsigned long>(length)
               << " characters, at most " << nStandalonePlayer::kMaxValueLength << ").\n";
        return false;
    }
    return true;
}

nString QuoteCommandLineValue(const char* text) {
    if (!text) return nString("");
    const size_t length = std::strlen(text);
    // Control characters would reach the terminal as commands of their own.
    nString quoted =
        EscapeControlCharacters(text, length < kMaxQuotedLength ? length : kMaxQuotedLength);
    if (length > kMaxQuotedLength) quoted.AppendCStr("...");
    return quoted;
}

int32_t ReadCommandLineInt(const char* option, const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t magnitude = 0;
    bool clamped = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) {
            magnitude = limit;
            clamped = true;
        }
    }
    const int32_t value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    if (clamped) {
        *g_log << "[*] " << option << ": '" << QuoteCommandLineValue(text)
               << "' is out of range, using " << value << ".\n";
    }
    return value;
}

float ReadCommandLineFloat(const char* option, const char* text) {
    if (!text) return 0.0f;
    errno = 0;
    double value = std::strtod(text, nullptr);
    // An overflowing literal reads as infinity with ERANGE; "inf" written as
    // such is kept.
    const bool overflow = errno == ERANGE && std::isinf(value);
    if (overflow || (std::isfinite(value) && std::fabs(value) > FLT_MAX)) {
        value = std::signbit(value) ? -FLT_MAX : FLT_MAX;
        *g_log << "[*] " << option << ": '" << QuoteCommandLineValue(text)
               << "' is out of range, using " << nString::Format("%g", value) << ".\n";
    }
    return static_cast<float>(value);
}
