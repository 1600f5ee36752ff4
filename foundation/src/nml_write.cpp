// The NML text writer.
//
// A saved document must load back as it was, through a reader that takes
// floats only in plain decimal notation (digits, '.', no signed exponent)
// and keeps string escapes as written. The writer therefore checks the text
// it produces for numbers, names and strings against that reader.
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "nml_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int32_t kYEncLineLength = 64;
constexpr char kHeader[] = "<NML=1.0>\n";

// A number text into a buffer of size bytes (numbers here are far shorter).
void CopyTerminated(char* text, size_t size, const char* from) {
    size_t length = std::strlen(from);
    if (length >= size) length = size - 1;
    std::memcpy(text, from, length);
    text[length] = '\0';
}

bool ReadsBackAs(const char* text, float value) {
    const float read = StringToFloat(text);
    return std::memcmp(&read, &value, sizeof(float)) == 0;
}

// A whole number's digits, from a 128-bit count (every float above 2^24 is
// below 2^128).
std::string WholeDigits(unsigned __int128 n) {
    char digits[48];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + static_cast<int>(n % 10));
        n /= 10;
    } while (n);
    return std::string(digits + at, sizeof digits - at);
}

// Above 2^24 the reader sums the whole digits in single precision, rounding
// at every digit, so the nearest decimal of a value can read back as its
// neighbour while some other run of digits of that length reads as the value
// itself. Over runs of one length the reading only grows with the number, so
// the smallest run that reads at least as high is found by halving, and
// taken when it reads exactly as the value ("16002102008.0").
bool FindWholeText(float value, char* text, size_t size) {
    const float target = std::fabs(value);
    if (!(target >= 16777216.0f)) return false;
    const int length = static_cast<int>(std::floor(std::log10(static_cast<double>(target)))) + 1;
    const char* sign = value < 0 ? "-" : "";
    auto read = [](unsigned __int128 n) { return StringToFloat((WholeDigits(n) + ".0").c_str()); };
    constexpr auto kMax = ~static_cast<unsigned __int128>(0);
    for (int digits = length; digits <= length + 1 && digits <= 39; ++digits) {
        unsigned __int128 lo = 1;
        for (int i = 1; i < digits; ++i) lo *= 10;
        // 10^39 - 1 is past 2^128; the largest float is not.
        const unsigned __int128 hi = digits == 39 ? kMax : lo * 10 - 1;
        if (read(hi) < target) continue;
        unsigned __int128 low = lo, high = hi;
        while (low < high) {
            const unsigned __int128 middle = low + (high - low) / 2;
            if (read(middle) < target)
                low = middle + 1;
            else
                high = middle;
        }
        const float found = read(low);
        if (std::memcmp(&found, &target, sizeof found) == 0) {
            std::snprintf(text, size, "%s%s.0", sign, WholeDigits(low).c_str());
            return true;
        }
    }
    return false;
}

// The text that reads back as value: "%f" where that is exact (so 1.5
// stays "1.500000"), else the shortest plain decimal that is, else another
// text the reader turns into it. A few values have no such text (below
// about 1e-30, and about one in ten thousand small fractions); they get the
// closest text found, one unit in the last place away. False for NaN, which
// no number text gives.
bool FormatFloat(float value, char* text, size_t size) {
    if (std::isnan(value)) {
        std::snprintf(text, size, "0.000000");
        return false;
    }
    if (std::isinf(value)) {
        // Past the largest float: the reader overflows to infinity.
        std::snprintf(text, size, "%s1%039d.0", value < 0 ? "-" : "", 0);
        return true;
    }
    const auto v = static_cast<double>(value);
    // "%f" where it reads back, else the fewest decimals past six that do.
    // to_chars gives printf's digits without the locale and without its
    // cost; the shortest text that reads back in a reader rounding once
    // bounds the search, as the reader here nearly always agrees with it.
    if (size < 64) return false;
    auto fixed = [&](int decimals) {
        char* end = std::to_chars(text, text + size - 1, v, std::chars_format::fixed, decimals).ptr;
        *end = '\0';
        return ReadsBackAs(text, value);
    };
    if (fixed(6)) return true;
    char shortest[64];
    char* shortest_end =
        std::to_chars(shortest, shortest + sizeof shortest - 1, value, std::chars_format::fixed).ptr;
    *shortest_end = '\0';
    const char* point = std::strchr(shortest, '.');
    const int shortest_decimals = point ? static_cast<int>(shortest_end - point - 1) : 0;
    if (shortest_decimals > 6 && ReadsBackAs(shortest, value)) {
        for (int decimals = 7; decimals < shortest_decimals; ++decimals)
            if (fixed(decimals)) return true;
        CopyTerminated(text, size, shortest);
        return true;
    }

    char best[128];
    fixed(6);
    CopyTerminated(best, sizeof best, text);
    double best_error = std::fabs(static_cast<double>(StringToFloat(best)) - v);
    char candidate[128];
    auto accept = [&](const char* format_text) {
        if (ReadsBackAs(format_text, value)) {
            CopyTerminated(text, size, format_text);
            return true;
        }
        const double error = std::fabs(static_cast<double>(StringToFloat(format_text)) - v);
        if (error < best_error) {
            best_error = error;
            CopyTerminated(best, sizeof best, format_text);
        }
        return false;
    };
    for (int decimals = 7; decimals <= 30; ++decimals) {
        char* end = std::to_chars(candidate, candidate + sizeof candidate - 1, v,
                                  std::chars_format::fixed, decimals).ptr;
        *end = '\0';
        if (accept(candidate)) return true;
    }
    // The reader gathers the fraction digits as a single-precision integer
    // and divides once, so the nearest decimal is not always the one that
    // reads back exactly. Neighbours on that integer's own grid are tried,
    // also as a mantissa scaled by an unsigned exponent ("0.375e01"; the
    // reader takes the '0' after 'e' as the sign).
    const double magnitude = std::fabs(v);
    const char* sign = value < 0 ? "-" : "";
    if (magnitude < 1e7) {
        for (int scale = 0; scale <= 3; ++scale) {
            const double mantissa = magnitude / std::pow(10.0, scale);
            const double whole = std::floor(mantissa);
            const double fraction = mantissa - whole;
            for (int decimals = 6; decimals <= (scale ? 12 : 30); ++decimals) {
                const double limit = std::pow(10.0, decimals);
                const double digits = std::nearbyint(fraction * limit);
                const auto as_float = static_cast<float>(digits);
                double step = static_cast<double>(std::nextafter(as_float, INFINITY) - as_float);
                if (step < 1.0) step = 1.0;
                for (int k = -4; k <= 4; ++k) {
                    const double d = digits + k * step;
                    if (d < 0 || d >= limit) continue;
                    if (scale)
                        std::snprintf(candidate, sizeof candidate, "%s%.0f.%0*.0fe0%d", sign, whole,
                                      decimals, d, scale);
                    else
                        std::snprintf(candidate, sizeof candidate, "%s%.0f.%0*.0f", sign, whole,
                                      decimals, d);
                    if (accept(candidate)) return true;
                }
            }
        }
    } else {
        if (FindWholeText(value, text, size)) return true;
        // Large values: a mantissa and an unsigned exponent ("1.5e038").
        const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
        for (int e = exponent - 1; e <= exponent + 1; ++e) {
            const double mantissa = v / std::pow(10.0, e);
            for (int decimals = 1; decimals <= 9; ++decimals) {
                const double step = std::pow(10.0, -decimals);
                for (int k = -3; k <= 3; ++k) {
                    std::snprintf(candidate, sizeof candidate, "%.*fe0%d", decimals,
                                  mantissa + k * step, e);
                    if (accept(candidate)) return true;
                }
            }
        }
    }
    CopyTerminated(text, size, best);
    return true;
}

// Text goes to the output through a small buffer, so that the many short
// pieces of a tag cost a copy each rather than a call on the string each.
class TextSink {
public:
    explicit TextSink(std::string& out) : m_out(out) {}
    ~TextSink() { Flush(); }
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    void Put(char c) {
        if (m_used == sizeof m_buffer) Flush();
        m_buffer[m_used++] = c;
    }
    void Put(const char* text, size_t length) {
        if (length > sizeof m_buffer - m_used) {
            Flush();
            if (length > sizeof m_buffer / 2) {
                m_out.append(text, length);
                return;
            }
        }
        std::memcpy(m_buffer + m_used, text, length);
        m_used += length;
    }
    void Put(const char* text) { Put(text, std::strlen(text)); }
    void Repeat(char c, size_t count) {
        while (count > 0) {
            if (m_used == sizeof m_buffer) Flush();
            const size_t n = std::min(count, sizeof m_buffer - m_used);
            std::memset(m_buffer + m_used, c, n);
            m_used += n;
            count -= n;
        }
    }
    void Flush() {
        m_out.append(m_buffer, m_used);
        m_used = 0;
    }

private:
    std::string& m_out;
    size_t m_used = 0;
    char m_buffer[4096];
};

// Names end at the reader's token-ending characters; those are written as
// '_' so that the rest of the document still loads.
void AppendName(const nMetaTag* tag, TextSink& out) {
    const nString& name = tag->GetName();
    const char* text = name.CStr() ? name.CStr() : "";
    const char* end = text + name.GetLength();
    std::string written;
    for (const char* p = text; p < end;) {
        const char* run_end = nml_lex::FindTokenEnd(p, end);
        out.Put(p, static_cast<size_t>(run_end - p));
        // Only a name that had to change is gathered, for the message.
        if (run_end != end || !written.empty()) written.append(p, run_end);
        if (run_end == end) break;
        out.Put('_');
        written.push_back('_');
        p = run_end + 1;
    }
    if (!written.empty())
        *g_log << "[*] "
               << "Tag name '" << name << "' cannot be written as it is; written as '"
               << written.c_str() << "'.\n";
}

// The reader keeps escapes as written and ends the text at the first quote
// that no backslash guards. A text that would not read back gets a
// backslash before such quotes (and after a final lone backslash), which
// keeps the document loadable.
void AppendString(const nMetaTag* tag, const char* text, TextSink& out) {
    out.Put('"');
    bool changed = false;
    for (const char* p = text; p && *p; ++p) {
        // Plain characters go in runs.
        const char* run_end = p;
        while (*run_end && *run_end != '\\' && *run_end != '"') ++run_end;
        out.Put(p, static_cast<size_t>(run_end - p));
        p = run_end;
        if (!*p) break;
        if (*p == '\\') {
            out.Put('\\');
            if (p[1]) {
                out.Put(*++p);
            } else {
                out.Put('\\');
                changed = true;
            }
        } else {
            out.Put("\\\"", 2);
            changed = true;
        }
    }
    out.Put('"');
    if (changed)
        *g_log << "[*] "
               << "String of tag '" << tag->GetName()
               << "' holds unescaped quotes or backslashes; written with added backslashes.\n";
}

bool AppendBinary(const nMetaFile* document, const nMetaTag* tag, TextSink& out) {
    const nVariant& value = tag->GetValue();
    const uint8_t* data = value.PeekBinary();
    const int32_t size = value.GetBinaryLength();
    if (!data || size <= 0) return true; // an empty value writes no value
    const bool yenc = !document || document->GetBinaryEncoding() != nMetaFile::kEncodingUU;
    const int32_t expected =
        yenc ? YEncode(data, size, nullptr, 0, kYEncLineLength) : UUEncode(data, size, nullptr, 0);
    auto* encoded = expected > 0 ? new (std::nothrow) char[static_cast<size_t>(expected)] : nullptr;
    if (!encoded) {
        *g_log << "[!] "
               << "Tag '" << tag->GetName() << "' failed to allocate internal binary buffer.\n";
        return true;
    }
    int32_t produced = yenc ? YEncode(data, size, encoded, expected, kYEncLineLength)
                            : UUEncode(data, size, encoded, expected);
    if (produced != expected) {
        *g_log << "[*] "
               << "Internal ASCII encoding inconsistency detected while processing tag '"
               << tag->GetName() << "'.\n";
        if (produced > expected) produced = expected;
    }
    char header[48];
    std::snprintf(header, sizeof header, "==%d:%d%s\n", produced, size, yenc ? "@" : "");
    out.Put(header);
    out.Put(encoded, static_cast<size_t>(produced));
    delete[] encoded;
    return true;
}

bool WriteText(nIOFile* file, const std::string& text) {
    const auto size = static_cast<int32_t>(text.size());
    return file->Write(text.data(), size) == size;
}

} // namespace

namespace {

void Indent(int depth, TextSink& out) { out.Repeat('\t', static_cast<size_t>(depth > 0 ? depth : 0)); }

// One tag up to its children: a node's "=" and line feed, any other tag
// whole. *opened tells whether children follow (and the tag still has to
// be closed).
bool FormatTagStart(const nMetaFile* document, const nMetaTag* tag, int depth, TextSink& out,
                    bool* opened) {
    *opened = false;
    Indent(depth, out);
    out.Put('<');
    AppendName(tag, out);
    const nVariant& value = tag->GetValue();
    switch (value.GetType()) {
    case kVariantNone:
        if (tag->GetChildCount() > 0) {
            out.Put("=\n", 2);
            *opened = true;
            return true;
        }
        break;
    case kVariantFloat: {
        float f = 0.0f;
        value.GetFloat(&f);
        char text[128];
        text[0] = '=';
        if (!FormatFloat(f, text + 1, sizeof text - 1))
            *g_log << "[*] "
                   << "Tag '" << tag->GetName() << "' holds no number; written as 0.\n";
        out.Put(text);
        break;
    }
    case kVariantInt: {
        int32_t i = 0;
        value.GetInt(&i);
        char text[16];
        text[0] = '=';
        const char* end = std::to_chars(text + 1, text + sizeof text, i).ptr;
        out.Put(text, static_cast<size_t>(end - text));
        break;
    }
    case kVariantBool: {
        bool b = false;
        value.GetBool(&b);
        if (b)
            out.Put("=True", 5);
        else
            out.Put("=False", 6);
        break;
    }
    case kVariantString:
        out.Put('=');
        AppendString(tag, value.GetStringValue().CStr(), out);
        break;
    case kVariantBinary: AppendBinary(document, tag, out); break;
    default:
        *g_log << "[!] "
               << "No method to output tag '" << tag->GetName() << "' type.\n";
        return false;
    }
    out.Put(">\n", 2);
    return true;
}

// Trees built in code may nest without bound, so the subtree is walked with
// a stack of its open nodes instead of recursion.
bool FormatTree(const nMetaFile* document, const nMetaTag* tag, int depth, TextSink& out) {
    if (!tag) return false;
    struct Open {
        const nMetaTag* next_child;
        int depth;
    };
    std::vector<Open> open;
    for (;;) {
        bool opened = false;
        if (!FormatTagStart(document, tag, depth, out, &opened)) return false;
        if (opened) open.push_back({tag->GetFirstChild(), depth});
        tag = nullptr;
        while (!tag && !open.empty()) {
            Open& node = open.back();
            if (node.next_child) {
                tag = node.next_child;
                node.next_child = tag->GetNextSibling();
                depth = node.depth + 1;
            } else {
                Indent(node.depth, out);
                out.Put(">\n", 2);
                open.pop_back();
            }
        }
        if (!tag) return true;
    }
}

} // namespace

bool FormatMetaTag(const nMetaFile* document, const nMetaTag* tag, int depth, std::string& out) {
    TextSink sink(out);
    return FormatTree(document, tag, depth, sink);
}

bool FormatMetaFile(const nMetaFile* document, std::string& out) {
    if (!document) return false;
    TextSink sink(out);
    sink.Put(kHeader, sizeof kHeader - 1);
    for (auto* root = document->GetFirstRoot(); root; root = root->GetNextSibling())
        if (!FormatTree(document, root, 0, sink)) return false;
    return true;
}

bool WriteMetaTag(nIOFile* file, const nMetaFile* document, const nMetaTag* tag, int depth) {
    if (!file || !tag) return false;
    std::string text;
    if (!FormatMetaTag(document, tag, depth, text)) return false;
    return WriteText(file, text);
}

bool SaveMetaFile(const char* path, nMetaFile* document) {
    if (!document) return false;
    if (!path || !*path) {
        *g_log << "[!] "
               << "No filename specified.\n";
        return false;
    }
    nIOFile file(1);
    if (!file.OpenForSave(path)) {
        *g_log << "[!] "
               << "Failed to open ML output '" << path << "'.\n";
        return false;
    }
    bool ok = WriteText(&file, kHeader);
    for (auto* root = document->GetFirstRoot(); ok && root; root = root->GetNextSibling())
        ok = WriteMetaTag(&file, document, root, 0);
    // A document that could not be written whole leaves the file as it was.
    return ok && file.Commit();
}
