#include "stdlib/blob.h"
#include "stdlib/stream.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

namespace sqstd {

namespace {

constexpr const char* kIoError = "io error";
constexpr const char* kInvalidFormat = "invalid format";
constexpr const char* kIndexOutOfRange = "index out of range";
constexpr const char* kOutOfMemory = "out of memory";

// Runs an allocation, turning the library's out-of-memory exceptions into false.
template <typename Allocate> bool tryAllocate(Allocate&& allocate) {
    try {
        allocate();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

} // namespace

int numberSize(std::int32_t type) {
    switch (type) {
    case 'c':
    case 'b': return 1;
    case 's':
    case 'w': return 2;
    case 'i':
    case 'l':
    case 'f': return 4;
    case 'd': return 8;
    default: return 0;
    }
}

void encodeNumber(Number value, std::int32_t type, std::uint8_t* out) {
    std::uint64_t bits = 0;
    if (type == 'f' || type == 'd') {
        const float real = value.isFloat ? value.real : static_cast<float>(value.integer);
        if (type == 'f') {
            std::uint32_t u;
            std::memcpy(&u, &real, sizeof u);
            bits = u;
        } else {
            const double wide = real;
            std::memcpy(&bits, &wide, sizeof bits);
        }
    } else {
        const std::int32_t integer = value.isFloat ? floatToInteger(value.real) : value.integer;
        bits = static_cast<std::uint32_t>(integer);
    }
    const int size = numberSize(type);
    for (int i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

Number decodeNumber(std::int32_t type, const std::uint8_t* in) {
    std::uint64_t bits = 0;
    const int size = numberSize(type);
    for (int i = 0; i < size; ++i) bits |= std::uint64_t{in[i]} << (8 * i);
    Number result;
    switch (type) {
    case 'c': result.integer = static_cast<std::int8_t>(bits); break;
    case 'b': result.integer = static_cast<std::uint8_t>(bits); break;
    case 's': result.integer = static_cast<std::int16_t>(bits); break;
    case 'w': result.integer = static_cast<std::uint16_t>(bits); break;
    case 'f': {
        const auto u = static_cast<std::uint32_t>(bits);
        result.isFloat = true;
        std::memcpy(&result.real, &u, sizeof u);
        break;
    }
    case 'd': {
        double wide;
        std::memcpy(&wide, &bits, sizeof wide);
        result.isFloat = true;
        result.real = doubleToFloat(wide);
        break;
    }
    default: result.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)); break;
    }
    return result;
}

Blob::~Blob() {
    if (budget_ && charged_ > 0) sq_refundmemory(budget_, charged_);
}

bool Blob::chargeFor(std::size_t capacity) {
    if (capacity <= charged_) return true;
    if (budget_ && !sq_chargememory(budget_, capacity - charged_)) return false;
    charged_ = capacity;
    return true;
}

void Blob::settle() {
    const std::size_t held = buf_.capacity();
    if (held >= charged_) return;
    if (budget_) sq_refundmemory(budget_, charged_ - held);
    charged_ = held;
}

const char* Blob::refused() const { return budget_ ? sq_memorybudgeterror(budget_) : kOutOfMemory; }

template <typename Allocate>
const char* Blob::allocate(std::size_t bytes, const char* out_of_memory, Allocate&& allocation) {
    if (!chargeFor(bytes)) return refused();
    const bool allocated = tryAllocate(allocation);
    settle();
    return allocated ? nullptr : out_of_memory;
}

const char* Blob::create(std::int32_t size) {
    if (size < 0) return "cannot create blob with negative size";
    if (size > kMaxSize) return kTooLong;
    const auto bytes = static_cast<std::size_t>(size);
    if (const char* error = allocate(bytes, kOutOfMemory, [&] { buf_.assign(bytes, 0); }))
        return error;
    size_ = size;
    pos_ = 0;
    return nullptr;
}

const char* Blob::seek(std::int32_t offset, std::int32_t origin, std::int32_t* result) {
    std::int64_t base = 0;
    switch (origin) {
    case 'b': base = 0; break;
    case 'c': base = pos_; break;
    case 'e': base = size_; break;
    default: return "invalid origin";
    }
    const std::int64_t target = base + offset;
    if (target < 0 || target > size_) {
        *result = -1;
        return nullptr;
    }
    pos_ = static_cast<std::int32_t>(target);
    *result = 0;
    return nullptr;
}

const char* Blob::resize(std::int32_t size) {
    if (size < 0) return "negative size";
    if (size > kMaxSize) return kTooLong;
    const auto bytes = static_cast<std::size_t>(size);
    const char* error = allocate(bytes, kOutOfMemory, [&] {
        // Exactly what is asked: what the buffer holds is what the budget is charged.
        buf_.reserve(bytes);
        buf_.resize(bytes, 0);
        if (buf_.capacity() > 2 * buf_.size() + 64) buf_.shrink_to_fit();
    });
    if (error) return error;
    size_ = std::min(size_, size);
    pos_ = std::min(pos_, size);
    return nullptr;
}

const char* Blob::reserveFor(std::int64_t end) {
    if (end > kMaxSize) return kIoError;
    if (end <= static_cast<std::int64_t>(buf_.size())) return nullptr;
    const std::int64_t doubled =
        std::min<std::int64_t>(2 * static_cast<std::int64_t>(size_), kMaxSize);
    const auto bytes = static_cast<std::size_t>(std::max(end, doubled));
    return allocate(bytes, kIoError, [&] {
        buf_.reserve(bytes);
        buf_.resize(bytes, 0);
    });
}

const char* Blob::writeBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return nullptr;
    const std::int64_t end =
        static_cast<std::int64_t>(pos_) + static_cast<std::int64_t>(bytes.size());
    // Growing may move the buffer, so bytes taken from this blob are copied out first.
    std::vector<std::uint8_t> copy;
    const std::uint8_t* from = bytes.data();
    const std::uint8_t* first = buf_.data();
    if (!buf_.empty() && std::less_equal<const std::uint8_t*>()(first, from) &&
        std::less<const std::uint8_t*>()(from, first + buf_.size())) {
        copy.assign(bytes.begin(), bytes.end());
        from = copy.data();
    }
    if (const char* error = reserveFor(end)) return error;
    std::memcpy(buf_.data() + pos_, from, bytes.size());
    pos_ = static_cast<std::int32_t>(end);
    size_ = std::max(size_, pos_);
    return nullptr;
}

const char* Blob::writen(Number value, std::int32_t type) {
    const int size = numberSize(type);
    if (size == 0) return kInvalidFormat;
    std::uint8_t raw[8];
    encodeNumber(value, type, raw);
    return writeBytes({raw, static_cast<std::size_t>(size)});
}

const char* Blob::readn(std::int32_t type, Number* value) {
    const int size = numberSize(type);
    if (size == 0) return kInvalidFormat;
    if (size_ - pos_ < size) return kIoError;
    *value = decodeNumber(type, buf_.data() + pos_);
    pos_ += size;
    return nullptr;
}

std::size_t Blob::read(std::span<std::uint8_t> out) {
    const std::size_t count = std::min(out.size(), static_cast<std::size_t>(size_ - pos_));
    if (count > 0) std::memcpy(out.data(), buf_.data() + pos_, count);
    pos_ += static_cast<std::int32_t>(count);
    return count;
}

const char* Blob::readBlob(std::int32_t size, Blob* out) {
    const std::int32_t wanted = std::min(size, size_ - pos_);
    if (wanted <= 0) return "no data left to read";
    if (const char* error = out->create(wanted)) return error;
    std::memcpy(out->buf_.data(), buf_.data() + pos_, static_cast<std::size_t>(wanted));
    pos_ += wanted;
    return nullptr;
}

void Blob::swap2() {
    for (std::int32_t i = 0; i + 2 <= size_; i += 2) std::swap(buf_[i], buf_[i + 1]);
}

void Blob::swap4() {
    for (std::int32_t i = 0; i + 4 <= size_; i += 4) {
        std::swap(buf_[i], buf_[i + 3]);
        std::swap(buf_[i + 1], buf_[i + 2]);
    }
}

const char* Blob::get(std::int32_t index, std::int32_t* value) const {
    if (index < 0 || index >= size_) return kIndexOutOfRange;
    *value = buf_[static_cast<std::size_t>(index)];
    return nullptr;
}

const char* Blob::set(std::int32_t index, std::int32_t value) {
    if (index < 0 || index >= size_) return kIndexOutOfRange;
    buf_[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value);
    return nullptr;
}

std::optional<std::int32_t> Blob::nextIndex(std::optional<std::int32_t> previous) const {
    const std::int64_t next = previous ? static_cast<std::int64_t>(*previous) + 1 : 0;
    if (next < 0 || next >= size_) return std::nullopt;
    return static_cast<std::int32_t>(next);
}

const char* Blob::clone(Blob* out) const {
    if (const char* error = out->create(size_)) return error;
    if (size_ > 0) std::memcpy(out->buf_.data(), buf_.data(), static_cast<std::size_t>(size_));
    return nullptr;
}

std::int32_t swap2(std::int32_t value) {
    const auto low = static_cast<std::uint16_t>(value);
    return static_cast<std::uint16_t>((low << 8) | (low >> 8));
}

std::int32_t swap4(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>((u >> 24) | ((u >> 8) & 0xff00u) | ((u << 8) & 0xff0000u) |
                                     (u << 24));
}

float castI2F(std::int32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::int32_t castF2I(float value) {
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float swapFloat(float value) { return castI2F(swap4(castF2I(value))); }

} // namespace sqstd
