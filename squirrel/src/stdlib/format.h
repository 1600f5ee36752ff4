// The string library's format(): printf-style directives over script values.
//
// Integers are 32-bit and floats single precision; a float reaches the C library's printf
// promoted to double, so "%.10f" shows the float's exact value. '*' widths are not part of
// the language; width and precision take at most two digits each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sqstd {

struct FormatArg {
    enum class Kind { Integer, Float, Bool, String, Other };
    Kind kind = Kind::Other;
    std::int32_t integer = 0;
    float real = 0.0f;
    bool boolean = false;
    std::string_view string; // Kind::String: the bytes, zero bytes included

    static FormatArg fromInteger(std::int32_t v) {
        FormatArg a;
        a.kind = Kind::Integer;
        a.integer = v;
        return a;
    }
    static FormatArg fromFloat(float v) {
        FormatArg a;
        a.kind = Kind::Float;
        a.real = v;
        return a;
    }
    static FormatArg fromBool(bool v) {
        FormatArg a;
        a.kind = Kind::Bool;
        a.boolean = v;
        return a;
    }
    static FormatArg fromString(std::string_view v) {
        FormatArg a;
        a.kind = Kind::String;
        a.string = v;
        return a;
    }
    static FormatArg other() { return FormatArg{}; }
};

// The arguments after the format string, fetched on demand (index 0 is the first one).
class FormatArgs {
public:
    virtual ~FormatArgs() = default;
    virtual std::size_t count() const = 0;
    virtual FormatArg at(std::size_t index) const = 0;
};

// FormatArgs over an array the caller already holds.
class FormatArgList final : public FormatArgs {
public:
    explicit FormatArgList(std::span<const FormatArg> args) : args_(args) {}
    std::size_t count() const override { return args_.size(); }
    FormatArg at(std::size_t index) const override { return args_[index]; }

private:
    std::span<const FormatArg> args_;
};

// Formats `fmt` (zero bytes in it are copied through). Returns true and sets `out`, or false
// and sets `error` to the message the script sees, e.g. "invalid format".
bool formatString(std::string_view fmt, const FormatArgs& args, std::string& out,
                  std::string& error);

} // namespace sqstd
