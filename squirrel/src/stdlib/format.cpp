#include "stdlib/format.h"

#include <cstdio>

#include "stdlib/char_class.h"
#include "stdlib/number_text.h"

namespace sqstd {

namespace {

// Limits of the language: two digits of width, two of precision, and at most this many
// characters between '%' and the conversion letter.
constexpr int kMaxNumberDigits = 2;
constexpr std::size_t kMaxDirectiveLength = 20;

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Appends the C library's rendering of one directive, which holds only "%", flags, digits, '.'
// and a whitelisted conversion letter, so it is safe to hand to snprintf.
template <typename T>
void appendFormatted(std::string& out, const std::string& directive, T value) {
    const int needed = std::snprintf(nullptr, 0, directive.c_str(), value);
    if (needed <= 0) return;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(needed) + 1);
    std::snprintf(out.data() + at, static_cast<std::size_t>(needed) + 1, directive.c_str(), value);
    out.resize(at + static_cast<std::size_t>(needed));
}

bool argAsInteger(const FormatArg& arg, std::int32_t& value) {
    switch (arg.kind) {
    case FormatArg::Kind::Integer: value = arg.integer; return true;
    case FormatArg::Kind::Float: value = floatToInteger(arg.real); return true;
    case FormatArg::Kind::Bool: value = arg.boolean ? 1 : 0; return true;
    default: return false;
    }
}

bool argAsFloat(const FormatArg& arg, float& value) {
    switch (arg.kind) {
    case FormatArg::Kind::Integer: value = static_cast<float>(arg.integer); return true;
    case FormatArg::Kind::Float: value = arg.real; return true;
    default: return false;
    }
}

} // namespace

bool formatString(std::string_view fmt, const FormatArgs& args, std::string& out,
                  std::string& error) {
    out.clear();
    std::size_t next = 0;
    std::size_t n = 0;
    while (n < fmt.size()) {
        if (fmt[n] != '%') {
            out.push_back(fmt[n++]);
            continue;
        }
        if (n + 1 < fmt.size() && fmt[n + 1] == '%') {
            out.push_back('%');
            n += 2;
            continue;
        }
        ++n;
        if (next >= args.count()) {
            error = "not enough parameters for the given format string";
            return false;
        }
        const std::size_t start = n;
        while (n < fmt.size() && isFlag(fmt[n])) ++n;
        for (int digits = 0; n < fmt.size() && ascii::isDigit(fmt[n]); ++n) {
            if (++digits > kMaxNumberDigits) {
                error = "width format too long";
                return false;
            }
        }
        if (n < fmt.size() && fmt[n] == '.') {
            ++n;
            for (int digits = 0; n < fmt.size() && ascii::isDigit(fmt[n]); ++n) {
                if (++digits > kMaxNumberDigits) {
                    error = "precision format too long";
                    return false;
                }
            }
        }
        if (n - start > kMaxDirectiveLength) {
            error = "format too long";
            return false;
        }
        const char conversion = n < fmt.size() ? fmt[n] : '\0';
        std::string directive = "%";
        directive.append(fmt.substr(start, n - start));
        directive.push_back(conversion);
        const FormatArg arg = args.at(next);
        switch (conversion) {
        case 's': {
            if (arg.kind != FormatArg::Kind::String) {
                error = "string expected for the specified format";
                return false;
            }
            // The C library sees a zero-terminated string: a zero byte ends the argument.
            const std::string text(arg.string.substr(0, arg.string.find('\0')));
            appendFormatted(out, directive, text.c_str());
            break;
        }
        case 'd':
        case 'i':
        case 'c':
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            std::int32_t value = 0;
            if (!argAsInteger(arg, value)) {
                error = "integer expected for the specified format";
                return false;
            }
            if (conversion == 'd' || conversion == 'i' || conversion == 'c') {
                appendFormatted(out, directive, static_cast<int>(value));
            } else {
                appendFormatted(out, directive,
                                static_cast<unsigned>(static_cast<std::uint32_t>(value)));
            }
            break;
        }
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            float value = 0.0f;
            if (!argAsFloat(arg, value)) {
                error = "float expected for the specified format";
                return false;
            }
            appendFormatted(out, directive, static_cast<double>(value));
            break;
        }
        default: error = "invalid format"; return false;
        }
        ++n;
        ++next;
    }
    return true;
}

} // namespace sqstd
