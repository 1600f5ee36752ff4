// Byte buffer behind the script-level `blob` class and the blob library's global helpers.
//
// A blob has a length (len()), a read/write position (tell(), always <= len) and a capacity
// that resize() sets: resize never lengthens the data, it only truncates it. Writes at the
// position overwrite and grow the length. Multi-byte values are little-endian (the byte order
// of every platform the language targets here), and the 'l' type letter is 4 bytes because
// integers are 32-bit. Every read is checked against the bytes left.
//
// Fallible methods return nullptr on success or the message the script sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "squirrel/squirrel.h"
#include "stdlib/number_text.h"

namespace sqstd {

class Blob {
public:
    // Largest length a blob can reach: that of the longest string, with its error.
    static constexpr std::int64_t kMaxSize = std::int64_t{1} << 26;
    static constexpr const char* kTooLong = "string too long";

    Blob() = default;
    ~Blob();
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;

    // The budget the buffer is charged to from now on (none: nothing is charged); set before
    // the blob takes any bytes.
    void chargeTo(HSQMEMORYBUDGET budget) { budget_ = budget; }

    // blob(size): `size` zero bytes, position 0. Fails for a negative size, one past kMaxSize,
    // or when the memory cannot be had or does not fit the budget.
    const char* create(std::int32_t size);

    std::int32_t len() const { return size_; }
    std::int32_t tell() const { return pos_; }
    bool eos() const { return pos_ >= size_; }
    std::span<const std::uint8_t> bytes() const {
        return {buf_.data(), static_cast<std::size_t>(size_)};
    }

    // origin 'b' (from the start), 'c' (from the position), 'e' (from the end). Sets *result
    // to 0, or to -1 leaving the position alone when the target is outside [0, len]. Fails with
    // "invalid origin" for any other origin.
    const char* seek(std::int32_t offset, std::int32_t origin, std::int32_t* result);

    // Sets the capacity to `size`; length and position are cut down to it, never raised.
    const char* resize(std::int32_t size);

    // type letters: c int8, b uint8, s int16, w uint16, i int32, l int32, f float, d double.
    // Integer letters take the number truncated to an integer, float letters the number as a
    // float. Fails with "invalid format" for an unknown letter.
    const char* writen(Number value, std::int32_t type);
    // Reads one value at the position. Fails with "io error" (position unchanged) when fewer
    // bytes are left than the type needs.
    const char* readn(std::int32_t type, Number* value);

    // Copies up to out.size() bytes from the position; gives the count copied.
    std::size_t read(std::span<std::uint8_t> out);
    // Writes the bytes at the position; `bytes` may point into this blob.
    const char* writeBytes(std::span<const std::uint8_t> bytes);
    // writeblob(src): all of src's data regardless of its position; src may be this blob.
    const char* writeBlob(const Blob& src) { return writeBytes(src.bytes()); }
    // readblob(size): up to `size` bytes from the position into *out (a new blob at
    // position 0, which holds nothing yet). Fails with "no data left to read" when nothing can
    // be read.
    const char* readBlob(std::int32_t size, Blob* out);

    // Reverse the byte order of every whole 16-bit / 32-bit unit of the data, from the
    // start; a trailing partial unit stays as it is.
    void swap2();
    void swap4();

    // blob[index] as an unsigned byte; "index out of range" outside [0, len).
    const char* get(std::int32_t index, std::int32_t* value) const;
    // blob[index] = value stores the low 8 bits.
    const char* set(std::int32_t index, std::int32_t value);

    // foreach support: the index after `previous` (nullopt = before the first), or nullopt
    // at the end.
    std::optional<std::int32_t> nextIndex(std::optional<std::int32_t> previous) const;

    // clone: same data, position 0, into *out, which holds nothing yet.
    const char* clone(Blob* out) const;

    // Nothing is buffered, so flushing always succeeds.
    bool flush() { return true; }

private:
    // Room for the data up to end; the error of a write that cannot have it.
    const char* reserveFor(std::int64_t end);
    // The budget's share for a buffer of `capacity` bytes, taken before the buffer grows to
    // it; false when it does not fit.
    bool chargeFor(std::size_t capacity);
    // Gives back what the buffer no longer holds, after it shrank or failed to grow.
    void settle();
    // The error of a refused size: the budget's, or running out of memory.
    const char* refused() const;
    // Charges the budget for `bytes`, runs the allocation that takes them and settles the
    // charge with what the buffer holds after it; the error, out_of_memory when the
    // allocation fails, or null.
    template <typename Allocate>
    const char* allocate(std::size_t bytes, const char* out_of_memory, Allocate&& allocation);

    std::vector<std::uint8_t> buf_; // buf_.size() is the capacity
    std::int32_t size_ = 0;
    std::int32_t pos_ = 0;
    HSQMEMORYBUDGET budget_ = nullptr;
    std::size_t charged_ = 0;
};

// The blob library's global functions.
std::int32_t swap2(std::int32_t value); // byte swap of the low 16 bits, zero-extended
std::int32_t swap4(std::int32_t value);
float castI2F(std::int32_t bits);
std::int32_t castF2I(float value);
float swapFloat(float value); // the bytes of its single-precision representation reversed

} // namespace sqstd
