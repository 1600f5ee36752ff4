#include "foundation/strings.h"

#include "foundation/containers.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Every stored text comes from here: a copy of [text, text + length) with a
// terminator, or null when memory is exhausted.
char* CopyText(const char* text, size_t length) {
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Index of the last character that satisfies pred, or -1.
template <class Pred> int FindLast(const char* text, Pred pred) {
    int found = -1;
    for (int i = 0; text[i]; ++i)
        if (pred(text[i])) found = i;
    return found;
}

bool IsPathNameChar(unsigned char c) {
    return std::isalnum(c) || c == ' ' || c == '!' || c == '+' || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and assignment

nString::nString(const char* text) : nString() { AssignCStr(text); }

nString::nString(const char* begin, const char* end) : nString() {
    if (!begin) return;
    size_t length = end ? (end > begin ? static_cast<size_t>(end - begin) : 0) : std::strlen(begin);
    // The length counts the characters before the terminator, so a range
    // holding a zero byte ends there, as the text would read.
    if (const void* zero = std::memchr(begin, 0, length))
        length = static_cast<size_t>(static_cast<const char*>(zero) - begin);
    Adopt(CopyText(begin, length), length);
}

nString::nString(const nString& other) : nString() { Assign(other); }

// A borrowed text stays with the string that borrowed it (its owner keeps it
// alive for that string only); the moved-to string takes a copy.
nString::nString(nString&& other) noexcept : nString() { *this = static_cast<nString&&>(other); }

nString& nString::operator=(const nString& other) {
    Assign(other);
    return *this;
}

nString& nString::operator=(nString&& other) noexcept {
    if (this == &other) return *this;
    if (other.IsBorrowed()) {
        Assign(other);
        return *this;
    }
    ReleaseText();
    m_text = other.m_text;
    m_hash = other.m_hash;
    m_bits = other.m_bits;
    other.m_text = nullptr;
    other.m_hash = 0;
    other.m_bits = 0;
    return *this;
}

nString& nString::operator=(const char* text) {
    AssignCStr(text);
    return *this;
}

nString::~nString() { Clear(); }

void nString::ReleaseText() {
    if (!IsBorrowed()) delete[] m_text;
    m_text = nullptr;
    m_bits = 0;
}

void nString::Clear() {
    ReleaseText();
    m_hash = 0;
}

void nString::Adopt(char* text) {
    ReleaseText();
    m_text = text;
    UpdateLength();
}

void nString::Adopt(char* text, size_t length) {
    ReleaseText();
    m_text = text;
    m_hash = 0;
    if (text) SetLength(length);
}

void nString::AssignCStr(const char* text) {
    if (text == m_text) return;
    if (!text) {
        Clear();
        return;
    }
    const size_t length = std::strlen(text);
    Adopt(CopyText(text, length), length);
}

void nString::SetText(const char* text) {
    if (!text || !*text) {
        Clear();
        return;
    }
    AssignCStr(text);
}

void nString::AssignRange(const char* begin, const char* end) {
    if (!begin) {
        Clear();
        return;
    }
    const size_t length =
        end ? (end > begin ? static_cast<size_t>(end - begin) : 0) : std::strlen(begin);
    if (length == 0) {
        Clear();
        return;
    }
    Adopt(CopyText(begin, length), length);
}

void nString::Assign(const nString& other) {
    if (this == &other) return;
    if (!other.m_text) {
        Clear();
        return;
    }
    Adopt(CopyText(other.m_text, static_cast<size_t>(other.GetLength())),
          static_cast<size_t>(other.GetLength()));
    m_hash = other.m_hash;
}

// ---------------------------------------------------------------------------
// Access

uint32_t nString::GetHash() const {
    if (m_hash == 0) m_hash = HashString(m_text);
    return m_hash;
}

void nString::UpdateLength() {
    m_bits = (m_bits & kBorrowedBit) |
             (m_text ? static_cast<uint32_t>(std::strlen(m_text)) & kLengthMask : 0);
    m_hash = 0;
}

bool nString::HasDrive() const { return GetLength() > 2 && m_text[1] == ':'; }

// ---------------------------------------------------------------------------
// Comparison

bool nString::Equals(const nString& other) const {
    const bool empty = IsEmpty(), other_empty = other.IsEmpty();
    if (empty || other_empty) return empty && other_empty;
    if (GetHash() != other.GetHash()) return false;
    return GetLength() == other.GetLength() &&
           std::memcmp(m_text, other.m_text, static_cast<size_t>(GetLength())) == 0;
}

bool nString::EqualsNoHash(const nString& other) const {
    const bool empty = IsEmpty(), other_empty = other.IsEmpty();
    if (empty || other_empty) return empty && other_empty;
    return GetLength() == other.GetLength() &&
           std::memcmp(m_text, other.m_text, static_cast<size_t>(GetLength())) == 0;
}

bool nString::EqualsCStr(const char* text) const {
    if (!text) return IsEmpty();
    if (text == m_text) return true;
    if (!m_text) return false;
    return std::strcmp(m_text, text) == 0;
}

bool nString::EqualsCStrHashed(const char* text, uint32_t hash) const {
    if (hash != 0 && text && hash != GetHash()) return false;
    return EqualsCStr(text);
}

bool nString::IsSameCStr(const char* text) const {
    if (IsEmpty()) return text == nullptr;
    if (!text) return false;
    return std::strcmp(m_text, text) == 0;
}

// ---------------------------------------------------------------------------
// New strings

nString nString::Format(const char* format, ...) {
    char buffer[1024];
    buffer[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
    }
    return nString(buffer);
}

nString nString::ConcatCStr(const char* text) const {
    return EditedCopy([text](nString& s) { s.AppendCStr(text); });
}

nString nString::Concat(const nString& other) const {
    return EditedCopy([&other](nString& s) { s.Append(other); });
}

nString nString::StripChar(char c) const {
    return EditedCopy([c](nString& s) {
        if (!s.m_text) return;
        char* out = s.m_text;
        for (const char* in = s.m_text; *in; ++in)
            if (*in != c) *out++ = *in;
        *out = '\0';
        s.UpdateLength();
    });
}

nString nString::GetUpper() const {
    return EditedCopy([](nString& s) {
        for (int32_t i = 0; i < s.GetLength(); ++i)
            s.m_text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s.m_text[i])));
        s.m_hash = 0;
    });
}

nString nString::GetLower() const {
    return EditedCopy([](nString& s) {
        for (int32_t i = 0; i < s.GetLength(); ++i)
            s.m_text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s.m_text[i])));
        s.m_hash = 0;
    });
}

nString nString::ToTitle(bool keep_blanks) const {
    nString result(*this);
    for (int32_t i = 0; i < result.GetLength(); ++i) {
        char& c = result.m_text[i];
        if (c == '_')
            c = ' ';
        else if (c == ' ' && !keep_blanks)
            c = '_';
        else if (c >= 'a' && c <= 'z' && (i == 0 || result.m_text[i - 1] == ' '))
            c = static_cast<char>(c - 'a' + 'A');
    }
    result.m_hash = 0;
    return result;
}

nString nString::GetNormalizedPath() const {
    return EditedCopy([](nString& s) { s.NormalizePath(); });
}
nString nString::GetDirectory() const {
    return EditedCopy([](nString& s) { s.CutFileName(); });
}
nString nString::GetFileName() const {
    return EditedCopy([](nString& s) { s.CutPath(); });
}
nString nString::GetWithoutExtension() const {
    return EditedCopy([](nString& s) { s.CutExtension(); });
}
nString nString::GetBaseName() const {
    return EditedCopy([](nString& s) { s.CutPathAndExtension(); });
}
nString nString::GetExtension() const { return ::GetExtension(m_text); }
nString nString::GetWithExtension(const char* extension) const {
    return EditedCopy([extension](nString& s) { s.ReplaceExtension(extension); });
}

// ---------------------------------------------------------------------------
// In-place changes

void nString::AppendCStr(const char* text) {
    if (!text) return;
    if (!m_text) {
        AssignCStr(text);
        return;
    }
    const size_t extra = std::strlen(text);
    const size_t length = static_cast<size_t>(GetLength());
    char* joined = new (std::nothrow) char[length + extra + 1];
    if (!joined) return;
    std::memcpy(joined, m_text, length);
    std::memcpy(joined + length, text, extra + 1); // text may live inside m_text
    Adopt(joined);
}

void nString::Append(const nString& other) {
    if (other.IsEmpty()) return;
    if (this == &other) {
        const nString copy(other);
        AppendCStr(copy.m_text);
        return;
    }
    AppendCStr(other.m_text);
}

void nString::AppendInt(int32_t value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", value);
    AppendCStr(digits);
}

bool nString::NormalizePath() {
    if (!m_text) return false;
    char* text = m_text;
    if (GetLength() > 2 && text[1] == ':' && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    // The result is never longer than the source, so it is built in place.
    char* out = text;
    for (const char* in = text; *in; ++in) {
        const char c = *in == '\\' ? '/' : *in;
        if (c == '/' && out > text && out[-1] == '/') continue;
        *out++ = c;
    }
    *out = '\0';
    for (char* p = text; *p; ++p) {
        if (IsPathNameChar(static_cast<unsigned char>(*p))) continue;
        if (*p == ':' && p == text + 1) continue;
        *p = '_';
    }
    UpdateLength();
    return true;
}

void nString::CutFileName() {
    if (!m_text) return;
    StripFileName(m_text);
    UpdateLength();
}

void nString::CutPath() {
    if (!m_text) return;
    StripDirectory(m_text);
    UpdateLength();
}

void nString::CutExtension() {
    if (!m_text) return;
    StripExtension(m_text);
    UpdateLength();
}

void nString::CutPathAndExtension() {
    CutPath();
    CutExtension();
}

void nString::ReplaceExtension(const char* extension) {
    CutExtension();
    AppendCStr(extension);
}

int nString::Split(const char* separator, nList<nString>& out) const {
    if (!m_text) return 0;
    const size_t separator_length = separator ? std::strlen(separator) : 0;
    const char* end = m_text + GetLength();
    const char* start = m_text;
    while (start < end) {
        const char* found = end;
        if (separator_length) {
            for (const char* p = start; p + separator_length <= end; ++p) {
                if (std::memcmp(p, separator, separator_length) == 0) {
                    found = p;
                    break;
                }
            }
        }
        nString piece;
        if (found > start)
            piece.AssignRange(start, found);
        else
            piece.AssignCStr(""); // an empty piece between separators
        out.InsertAfter(piece, nullptr);
        if (found == end) break;
        start = found + separator_length;
    }
    return static_cast<int>(out.GetCount());
}

// ---------------------------------------------------------------------------
// Free functions

uint32_t HashString(const char* text) {
    if (!text) return 1;
    uint32_t h = 0;
    for (; *text; ++text)
        h = h * 37u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*text)));
    return h | 1u;
}

int32_t StringToInt(const char* text) {
    if (!text) return 0;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    }
    // Unsigned arithmetic wraps at 32 bits where signed would overflow.
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

float StringToFloat(const char* text, const char* end, bool allow_comma) {
    if (!text) return 0.0f;
    const char* p = text;
    auto at = [&]() -> char { return (end && p >= end) ? '\0' : *p; };
    if (at() == '\0') return 0.0f;

    float sign = 1.0f;
    if (at() == '-') {
        sign = -1.0f;
        ++p;
    }
    auto is_point = [&](char c) { return c == '.' || (allow_comma && c == ','); };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };

    // Each step is rounded to single precision, as stored numbers were read.
    // While a value is a whole number below 2^24 (and a power of ten at most
    // 10^10) every such step is exact, so it is kept as an integer until the
    // next step would leave that range: the result is the same, bit for bit,
    // with one conversion instead of a chain of rounded steps.
    constexpr uint32_t kExactWhole = 1u << 24;
    constexpr int kExactPowers = 10;
    static constexpr float kPowers[kExactPowers + 1] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                                        1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    uint32_t whole = 0;
    bool exact = true;
    float v = 0.0f;
    for (; is_digit(at()); ++p) {
        const auto digit = static_cast<uint32_t>(at() - '0');
        if (exact) {
            if (whole * 10u + digit < kExactWhole) {
                whole = whole * 10u + digit;
                continue;
            }
            exact = false;
            v = static_cast<float>(whole);
        }
        v = v * 10.0f;
        v = v + static_cast<float>(digit);
    }
    if (exact) v = static_cast<float>(whole);
    float f = 0.0f;
    float d = 1.0f;
    if (is_point(at())) {
        ++p;
        uint32_t fraction = 0;
        int places = 0;
        exact = true;
        for (; is_digit(at()); ++p) {
            const auto digit = static_cast<uint32_t>(at() - '0');
            if (exact) {
                if (fraction * 10u + digit < kExactWhole && places < kExactPowers) {
                    fraction = fraction * 10u + digit;
                    ++places;
                    continue;
                }
                exact = false;
                f = static_cast<float>(fraction);
                d = kPowers[places];
            }
            // Past 30 places a digit no longer shows in a float; going on
            // would take both f and d to infinity and the result to NaN.
            if (d >= 1e30f) continue;
            f = f * 10.0f;
            f = f + static_cast<float>(digit);
            d = d * 10.0f;
        }
        if (exact) {
            f = static_cast<float>(fraction);
            d = kPowers[places];
        }
    }
    const float mantissa = sign * (v + f / d);
    // 0 times an exponent that overflows to infinity would be NaN.
    if (at() != 'e' || mantissa == 0.0f) return mantissa;
    ++p;
    if (at() == '\0') return mantissa;
    // The character after 'e' is the exponent's sign, whatever it is.
    const bool negative_exponent = at() == '-';
    ++p;
    if (at() == '\0') return mantissa;
    // Beyond 10^64 a float is infinite (or 0 when dividing) anyway; the cap
    // keeps a long run of digits from looping for ever.
    int n = 0;
    for (; is_digit(at()); ++p)
        if (n < 64) n = n * 10 + (at() - '0');
    if (n > 64) n = 64;
    float power = 1.0f;
    for (int i = 0; i < n; ++i) power = power * 10.0f;
    return negative_exponent ? mantissa / power : mantissa * power;
}

uint32_t HexToInt(const char* text) {
    if (!text) return 0;
    char digits[9];
    size_t length = 0;
    for (; length < 8 && text[length]; ++length)
        digits[length] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[length])));
    digits[length] = '\0';
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (digits[i] == 'x' || digits[i] == 'h') {
            start = i + 1;
            break;
        }
    }
    uint32_t value = 0;
    for (size_t i = start; i < length; ++i) {
        const char c = digits[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value += static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value += static_cast<uint32_t>(c - 'a' + 10);
    }
    return value;
}

const char* FindChar(const char* text, char c, const char* end) {
    if (!text) return nullptr;
    const char* p = text;
    while ((!end || p < end) && *p && *p != c) ++p;
    return p;
}

bool PrefixDiffers(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b)
        if (*a != *b) return true;
    return false;
}

int CompareStrings(const char* a, const char* b) {
    if (!a || !b) return (!a && !b) ? 0 : 1;
    for (;; ++a, ++b) {
        const signed char ca = static_cast<signed char>(*a);
        const signed char cb = static_cast<signed char>(*b);
        if (ca != cb) {
            if (!ca) return 1; // a is a prefix of b
            if (!cb) return -1;
            return ca < cb ? 1 : -1;
        }
        if (!ca) return 0;
    }
}

int StripFileName(char* path) {
    if (!path) return -1;
    const int last = FindLast(path, [](char c) { return IsPathSeparator(c) || c == ':'; });
    path[last + 1] = '\0';
    return last;
}

void StripDirectory(char* path) {
    if (!path) return;
    const int last = FindLast(path, IsPathSeparator);
    if (last >= 0) std::memmove(path, path + last + 1, std::strlen(path + last + 1) + 1);
}

void StripExtension(char* path) {
    if (!path) return;
    const int last = FindLast(path, [](char c) { return c == '.'; });
    if (last >= 0) path[last] = '\0';
}

void StripDirectoryAndExtension(char* path) {
    StripDirectory(path);
    StripExtension(path);
}

nString GetExtension(const char* path) {
    if (!path) return nString();
    const int last = FindLast(path, [](char c) { return c == '.'; });
    if (last < 0) return nString();
    return nString(path + last + 1);
}

size_t EscapeControlByte(unsigned char c, char out[4]) {
    static const char kHex[] = "0123456789ABCDEF";
    if ((c >= 0x20 || c == '\n') && c != 0x7F) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    out[0] = '\\';
    out[1] = 'x';
    out[2] = kHex[c >> 4];
    out[3] = kHex[c & 0xF];
    return 4;
}

nString EscapeControlCharacters(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    char form[4];
    for (size_t i = 0; text && i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            out += "\\x0A";
        else
            out.append(form, EscapeControlByte(c, form));
    }
    return nString(out.data(), out.data() + out.size());
}
