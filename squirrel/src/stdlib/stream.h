// Byte streams behind the script-level `blob` and `file` classes, which share their reading,
// writing and positioning methods, and the encoding of numbers by type letter.
//
// Type letters: c int8, b uint8, s int16, w uint16, i int32, l int32 (integers are 32-bit),
// f float, d double; multi-byte values are little-endian.
#pragma once

#include "stdlib/number_text.h"

#include <cstddef>
#include <cstdint>

namespace sqstd {

// Bytes a value of the type letter occupies, 0 for an unknown letter.
int numberSize(std::int32_t type);
// Writes numberSize(type) bytes to out; integer letters take the number truncated to an
// integer, float letters the number as a float. `type` must be a known letter.
void encodeNumber(Number value, std::int32_t type, std::uint8_t* out);
// Reads numberSize(type) bytes from in.
Number decodeNumber(std::int32_t type, const std::uint8_t* in);

class Stream {
public:
    virtual ~Stream() = default;
    // False once closed; no other method is called then.
    virtual bool valid() const { return true; }
    // Bytes actually transferred; fewer than asked means end of data or a failure.
    virtual std::size_t read(void* dst, std::size_t size) = 0;
    virtual std::size_t write(const void* src, std::size_t size) = 0;
    // The error a script gets for a write that fell short.
    virtual const char* writeError() const { return "io error"; }
    // origin 'b', 'c' or 'e'. Returns 0, or -1 leaving the position alone when the target
    // cannot be reached.
    virtual int seek(std::int64_t offset, int origin) = 0;
    virtual std::int64_t tell() = 0;
    virtual std::int64_t len() = 0;
    virtual bool eos() = 0;
    virtual bool flush() = 0;
};

} // namespace sqstd
