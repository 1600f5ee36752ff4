// The NML text parser and the #include and #append directives.
//
// Every document of the engine passes through here, much of it from files
// that users edit by hand or that arrive in archives, so every size, depth
// and count taken from the text is bounded before it is acted on.
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "nml_arena.h"
#include "nml_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Real documents nest a few dozen levels; the bound keeps the recursive
// parser, writer and destructor far from the end of the stack.
constexpr int kMaxTagDepth = kMetaTagMaxDepth;
constexpr int kMaxIncludeDepth = 16;
// Shared by one top-level load with everything it includes, so that fan-out
// (a file that includes another many times over) stays bounded too.
constexpr int32_t kMaxIncludes = 4096;

// What text can make the parser do beyond reading it: text joined by
// #append, tags compared by its lookups, text parsed again by repeated
// #include, and zeros kept for binary values that declare more than they
// hold. Each is bounded by a floor plus a multiple of the distinct text the
// load has read, so that a hostile document costs about what its size
// says; real documents stay far inside (they join short paths and include
// what they include once or a few times).
struct Limit {
    int64_t floor;
    int64_t per_byte_read;
    int64_t cap;
};
constexpr Limit kAppendLimit{int64_t{1} << 20, 16, int64_t{64} << 20};
constexpr Limit kLookupLimit{int64_t{4} << 20, 64, int64_t{1} << 32};
constexpr Limit kIncludeLimit{int64_t{1} << 20, 4, int64_t{256} << 20};
constexpr Limit kUnderflowLimit{int64_t{1} << 20, 16, int64_t{64} << 20};

struct LoadBudget {
    // Distinct text read: the document's own and each included text the
    // first time its content comes (a file included again, under whatever
    // name, adds nothing).
    int64_t bytes_read = 0;
    std::set<std::pair<size_t, size_t>> contents;
    int32_t includes_left = kMaxIncludes;
    int64_t included = 0;
    int64_t appended = 0;
    int64_t lookup_visits = 0;
    int64_t underflow = 0;
    // #include directives refused because the load's includes are spent,
    // and why the first one was: one line tells them all at the end.
    int32_t refused_includes = 0;
    std::string refused_reason;

    int64_t Allowed(const Limit& limit, int64_t more_read = 0) const {
        return std::min(limit.cap, limit.floor + limit.per_byte_read * (bytes_read + more_read));
    }
    // Takes amount from what limit leaves beside used; false, taking nothing,
    // when it does not fit.
    bool Spend(const Limit& limit, int64_t& used, int64_t amount) const {
        if (amount > Allowed(limit) - used) return false;
        used += amount;
        return true;
    }
    // Only the first refusal's reason is told: it is worded then.
    template <class Reason> void RefuseInclude(Reason reason) {
        if (refused_includes++ == 0) refused_reason = reason();
    }
    // Counts included text as read unless the same content came before.
    void Read(const uint8_t* text, uint32_t size) {
        const std::string_view view(reinterpret_cast<const char*>(text), size);
        if (contents.emplace(size, std::hash<std::string_view>{}(view)).second) bytes_read += size;
    }
};

struct ParseContext {
    nMetaFile* document;
    // The file named in messages.
    const char* file;
    // Depth of this document's roots inside the outermost document.
    int depth_base;
    // The context of the document that includes this one, or null.
    const ParseContext* parent;
    LoadBudget* budget;
    // Where the parse keeps its tags, names and strings; null when none
    // could be made, the tags then coming from the heap.
    nMetaArena* arena;
};

// The storage's steps for each tag are inlined by force: in the parser's
// one large function GCC would otherwise leave them out of line, and a call
// per tag costs more than their bodies.
[[gnu::always_inline]] inline nMetaTag* NewTag(const ParseContext& ctx) {
    return ctx.arena ? ctx.arena->NewTag() : new (std::nothrow) nMetaTag();
}

[[gnu::always_inline]] inline nLinkedListId& ChildList(const ParseContext& ctx, nMetaTag* tag) {
    return ctx.arena ? ctx.arena->Children(tag) : tag->GetChildren();
}

[[gnu::always_inline]] inline bool SetName(const ParseContext& ctx, nMetaTag* tag,
                                           const char* begin, const char* end,
                                           const char* text_end) {
    const auto length = static_cast<size_t>(end - begin);
    if (ctx.arena) return ctx.arena->SetName(tag, begin, length, text_end);
    tag->SetName(nString(begin, end));
    return true;
}

[[gnu::always_inline]] inline bool SetString(const ParseContext& ctx, nMetaTag* tag,
                                             const char* begin, const char* end) {
    const auto length = static_cast<size_t>(end - begin);
    if (ctx.arena) return ctx.arena->SetString(tag, begin, length);
    tag->GetValue().SetString(nString(begin, end).CStr());
    return true;
}

bool LoadDocument(const char* name, nMetaFile* document, const ParseContext* parent,
                  int depth_base);

nLog& Error(const ParseContext& ctx) {
    return *g_log << "[!] "
                  << "In file '" << ctx.file << "': ";
}

int32_t SignedCode(char c) { return static_cast<int32_t>(static_cast<int8_t>(c)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at p; false when there is none. Values past INT32_MAX are
// kept at INT64 range so that the size checks refuse them.
bool ReadCount(const char*& p, const char* end, int64_t& value) {
    value = 0;
    const char* start = p;
    for (; p < end && IsDigit(*p); ++p)
        if (value <= INT32_MAX) value = value * 10 + (*p - '0');
    return p != start;
}

bool ParseTag(const ParseContext& ctx, nMetaTag* tag, const char* p, const char* end,
              const char** next, int depth);

// ---------------------------------------------------------------------------
// Values

// The binary value after "==". Returns the position after the encoded
// bytes, or null after logging.
const char* ParseBinary(const ParseContext& ctx, nMetaTag* tag, const char* p, const char* end) {
    const nString& name = tag->GetName();
    int64_t encoded = 0, size = 0;
    if (!ReadCount(p, end, encoded)) {
        Error(ctx) << "Expected encoded size in binary tag '" << name << "' declaration.\n";
        return nullptr;
    }
    if (p >= end || *p != ':') {
        Error(ctx) << "Expected size delimiter in binary tag '" << name << "' declaration.\n";
        return nullptr;
    }
    ++p;
    if (!ReadCount(p, end, size)) {
        Error(ctx) << "Expected binary size in binary tag '" << name << "' declaration.\n";
        return nullptr;
    }
    const bool yenc = p < end && *p == '@';
    if (yenc) ++p;
    if (p >= end || *p != '\n') {
        Error(ctx) << "Expected EOL following binary size in binary tag '" << name
                   << "' declaration.\n";
        return nullptr;
    }
    ++p;
    // Both sizes are checked against the text before anything is allocated:
    // the decoder reads only the encoded characters, which lie inside the
    // text. A size beyond what they decode to is taken as declared (the
    // decoder reports the underflow and the rest stays zero), within a
    // bound per load.
    if (encoded > end - p) {
        Error(ctx) << "Encoded size of binary tag '" << name << "' exceeds the text left.\n";
        return nullptr;
    }
    const int64_t decodable = yenc ? encoded : encoded / 4 * 3;
    const int64_t beyond = size > decodable ? size - decodable : 0;
    if (beyond > ctx.budget->Allowed(kUnderflowLimit) - ctx.budget->underflow) {
        Error(ctx) << "Binary size of tag '" << name << "' exceeds its encoded data.\n";
        return nullptr;
    }
    const char* data_end = p + encoded;
    if (data_end >= end || *data_end != '>') {
        Error(ctx) << "Expected closing tag in tag '" << name << "'.\n";
        return nullptr;
    }
    const auto length = static_cast<int32_t>(size);
    // Decoded in place: the data of a large document would otherwise be
    // zeroed, decoded and copied again.
    uint8_t* buffer = tag->GetValue().AllocateBinary(length);
    if (!buffer) {
        Error(ctx) << "Failed to allocate binary buffer in binary tag '" << name << "'.\n";
        return nullptr;
    }
    const auto count = static_cast<int32_t>(encoded);
    const int32_t produced =
        yenc ? YDecode(p, count, buffer, length) : UUDecode(p, count, buffer, length);
    if (produced < length) std::memset(buffer + produced, 0, size_t(length - produced));
    ctx.budget->underflow += length - produced;
    return data_end;
}

// One value; returns the position after it, or null after logging.
const char* ParseValue(const ParseContext& ctx, nMetaTag* tag, const char* p, const char* end,
                       const char* after_equals) {
    const nString& name = tag->GetName();
    nVariant& value = tag->GetValue();
    const char c = *p;
    if (c == '=' && p == after_equals) return ParseBinary(ctx, tag, p + 1, end);

    if (IsDigit(c) || c == '-' || c == '.') {
        // One pass finds the token's end and whether it is a float; ints
        // are read in the same pass.
        // The common float, a few digits on either side of one point, is
        // read here too: as StringToFloat reads it, whole and fraction are
        // then exact integers and the value is one division and one sum.
        // The digits before and after the point have loops of their own;
        // whatever else the token holds is only looked at for what makes
        // it a float.
        const char* q = c == '-' ? p + 1 : p;
        uint32_t magnitude = 0;
        int whole_places = 0;
        for (; q < end && IsDigit(*q); ++q, ++whole_places)
            magnitude = magnitude * 10u + static_cast<uint32_t>(*q - '0');
        bool is_float = false, simple = false;
        uint32_t fraction = 0;
        int places = 0;
        if (q < end && *q == '.') {
            is_float = simple = true;
            for (++q; q < end && IsDigit(*q); ++q, ++places)
                fraction = fraction * 10u + static_cast<uint32_t>(*q - '0');
        }
        for (; q < end; ++q) {
            const char d = *q;
            if (nml_lex::EndsToken(d, false)) break;
            if (IsDigit(d)) continue;
            if (d == '.' || d == 'f') is_float = true;
            simple = false;
        }
        const char* token_end = q;
        if (token_end >= end || *token_end != '>') {
            Error(ctx) << "Unexpected trailing expression following value, metatag '" << name
                       << "'.\n";
            return nullptr;
        }
        constexpr int kExactPlaces = 7;
        static constexpr float kPowers[kExactPlaces + 1] = {1e0f, 1e1f, 1e2f, 1e3f,
                                                            1e4f, 1e5f, 1e6f, 1e7f};
        if (is_float && simple && whole_places <= kExactPlaces && places <= kExactPlaces) {
            const float sign = c == '-' ? -1.0f : 1.0f;
            value.SetFloat(sign * (static_cast<float>(magnitude) +
                                   static_cast<float>(fraction) / kPowers[places]));
        } else if (is_float)
            value.SetFloat(StringToFloat(p, token_end));
        else
            value.SetInt(static_cast<int32_t>(c == '-' ? 0u - magnitude : magnitude));
        return token_end;
    }

    if (c == '"') {
        const char* close = SkipQuotedString(p + 1, end);
        if (close >= end) {
            Error(ctx) << "Mangled string declaration, metatag '" << name << "'.\n";
            return nullptr;
        }
        if (!SetString(ctx, tag, p + 1, close)) {
            *g_log << "[!] "
                   << "No tag to parse in file '" << ctx.file << "'.\n";
            return nullptr;
        }
        const char* after = nml_lex::SkipSpaceAndComments(close + 1, end);
        if (after >= end) {
            Error(ctx) << "Unexpected EOF after string declaration, metatag '" << name << "'.\n";
            return nullptr;
        }
        if (*after != '>') {
            Error(ctx) << "Unexpected trailing expression following string object, metatag '"
                       << name << "'.\n";
            return nullptr;
        }
        return after;
    }

    const size_t left = static_cast<size_t>(end - p);
    const bool is_true = left >= 4 && std::memcmp(p, "True", 4) == 0;
    const bool is_false = !is_true && left >= 5 && std::memcmp(p, "False", 5) == 0;
    if (is_true || is_false) {
        value.SetBool(is_true);
        const char* after = nml_lex::SkipSpaceAndComments(p + (is_true ? 4 : 5), end);
        if (after >= end || *after != '>') {
            Error(ctx) << "Unexpected trailing expression following value, metatag '" << name
                       << "'.\n";
            return nullptr;
        }
        return after;
    }

    Error(ctx) << "Unexpected '" << SignedCode(c) << "' in assignation, metatag '" << name
               << "'.\n";
    return nullptr;
}

// ---------------------------------------------------------------------------
// Directives

nString NormalizedName(const char* name) {
    nString normalized(name);
    normalized.NormalizePath();
    return normalized;
}

// Why an #include may not be followed, or null when it may.
const char* RefuseInclude(const ParseContext& ctx, const char* name) {
    int depth = 0;
    const nString wanted = NormalizedName(name);
    for (const ParseContext* c = &ctx; c; c = c->parent) {
        ++depth;
        if (!wanted.IsEmpty() && NormalizedName(c->file).Equals(wanted))
            return "it includes itself";
    }
    if (depth > kMaxIncludeDepth) return "includes nested too deeply";
    return nullptr;
}

void IncludeFile(const ParseContext& ctx, nMetaTag* tag, const nString& name, int depth) {
    LoadBudget& budget = *ctx.budget;
    if (budget.includes_left <= 0) {
        budget.RefuseInclude(
            [] { return "more than " + std::to_string(kMaxIncludes) + " in one load"; });
        return;
    }
    if (const char* reason = RefuseInclude(ctx, name.CStr())) {
        Error(ctx) << "#include of '" << name << "' refused: " << reason << ".\n";
    } else {
        --budget.includes_left;
        const int32_t refused = budget.refused_includes;
        nMetaFile included;
        if (LoadDocument(name.CStr(), &included, &ctx, depth + 1)) {
            while (nMetaTag* root = included.GetFirstRoot()) {
                included.RemoveRoot(root);
                ChildList(ctx, tag).Add(root, true);
            }
            return;
        }
        // Refused for the budget: counted for the load's one line.
        if (budget.refused_includes != refused) return;
    }
    *g_log << "[!] "
           << "Failed to include external NML file '" << name << "' from file '" << ctx.file
           << "'.\n";
}

const char* ParseInclude(const ParseContext& ctx, nMetaTag* tag, const char* p, const char* end,
                         int depth) {
    p = nml_lex::SkipSpaceAndComments(p, end);
    if (p >= end || *p != '(') {
        *g_log << "[!] "
               << "Mangled #include directive in file '" << ctx.file << "'.\n";
        return nullptr;
    }
    ++p;
    nString name;
    for (;;) {
        p = nml_lex::SkipSpaceAndComments(p, end);
        const char* close = p < end && *p == '"' ? SkipQuotedString(p + 1, end) : end;
        if (close >= end) break;
        name = nString(p + 1, close);
        p = nml_lex::SkipSpaceAndComments(close + 1, end);
        if (p >= end) break;
        if (*p == ')') {
            // Only the last name of a list counts.
            IncludeFile(ctx, tag, name, depth);
            return p + 1;
        }
        ++p; // the separator
    }
    *g_log << "[!] "
           << "Unexpected character in #include directive.\n";
    return nullptr;
}

// Appends [begin, end) to what an #append joins, within the load's limit.
bool Join(const ParseContext& ctx, const nString& name, std::string& joined, const char* begin,
          const char* end) {
    LoadBudget& budget = *ctx.budget;
    if (!budget.Spend(kAppendLimit, budget.appended, end - begin)) {
        Error(ctx) << "Text joined by #append exceeds its limit of " << budget.Allowed(kAppendLimit)
                   << " bytes for " << budget.bytes_read << " bytes of text, metatag '" << name
                   << "'.\n";
        return false;
    }
    joined.append(begin, end);
    return true;
}

// The tag an #append argument names, null when there is none; false after
// logging when the lookup would compare more tags than the load allows.
bool Lookup(const ParseContext& ctx, const nString& name, const nString& path,
            const nMetaTag** found) {
    LoadBudget& budget = *ctx.budget;
    const int64_t allowed = budget.Allowed(kLookupLimit);
    int64_t left = allowed - budget.lookup_visits;
    *found = FindMetaTagCounted(&ctx.document->GetRoots(), path.CStr(), &left);
    if (left < 0) {
        Error(ctx) << "Tags looked up by #append exceed their limit of " << allowed
                   << " comparisons for " << budget.bytes_read << " bytes of text, metatag '"
                   << name << "'.\n";
        return false;
    }
    budget.lookup_visits = allowed - left;
    return true;
}

const char* ParseAppend(const ParseContext& ctx, nMetaTag* tag, const char* p, const char* end) {
    const nString& name = tag->GetName();
    p = nml_lex::SkipSpaceAndComments(p, end);
    if (p >= end || *p != '(') {
        Error(ctx) << "Mangled preprocessor directive, metatag '" << name << "'.\n";
        return nullptr;
    }
    p = nml_lex::SkipSpaceAndComments(p + 1, end);
    std::string joined;
    for (;;) {
        if (p < end && *p == '"') {
            const char* close = SkipQuotedString(p + 1, end);
            if (close >= end) {
                Error(ctx) << "Mangled shortcut declaration, metatag '" << name << "'.\n";
                return nullptr;
            }
            if (!Join(ctx, name, joined, p + 1, close)) return nullptr;
            p = close + 1;
        } else if (p < end && *p == '<') {
            const char* close = FindUnbracketedChar(p + 1, end, '>');
            if (!close) {
                Error(ctx) << "Mangled tag declaration in preprocessor directive, metatag '" << name
                           << "'.\n";
                return nullptr;
            }
            const nString path(p + 1, close);
            const nMetaTag* found = nullptr;
            if (!Lookup(ctx, name, path, &found)) return nullptr;
            if (!found) {
                Error(ctx) << "Preprocessor argument tag '" << path << "' not found, metatag '"
                           << name << "'.\n";
                return nullptr;
            }
            if (found->GetValueType() != kVariantString) {
                Error(ctx) << "Preprocessor directive #append only support string, metatag '"
                           << found->GetName() << "'.\n";
                return nullptr;
            }
            const nString& text = found->GetValue().GetStringValue();
            const char* begin = text.CStr() ? text.CStr() : "";
            if (!Join(ctx, name, joined, begin, begin + text.GetLength())) return nullptr;
            p = close + 1;
        } else {
            break;
        }
        if (p >= end) break;
        if (*p == ')') {
            tag->GetValue().SetString(joined.c_str());
            p = nml_lex::SkipSpaceAndComments(p + 1, end);
            if (p >= end || *p != '>') {
                Error(ctx) << "Unexpected trailing expression following string object, metatag '"
                           << name << "'.\n";
                return nullptr;
            }
            return p;
        }
        p = nml_lex::SkipSpaceAndComments(p + 1, end);
        if (p < end && *p == ',') p = nml_lex::SkipSpaceAndComments(p + 1, end);
    }
    Error(ctx) << "Unexpected character in preprocessor directive, metatag '" << name << "'.\n";
    return nullptr;
}

const char* ParseDirective(const ParseContext& ctx, nMetaTag* tag, const char* p, const char* end,
                           int depth) {
    const char* word_end = nml_lex::FindTokenEnd(p, end);
    const auto length = static_cast<size_t>(word_end - p);
    if (length == 7 && std::memcmp(p, "include", 7) == 0)
        return ParseInclude(ctx, tag, word_end, end, depth);
    if (length == 6 && std::memcmp(p, "append", 6) == 0)
        return ParseAppend(ctx, tag, word_end, end);
    Error(ctx) << "Unknown preprocessor directive, metatag '" << tag->GetName() << "'.\n";
    return nullptr;
}

// ---------------------------------------------------------------------------
// Tags and documents

bool ParseTag(const ParseContext& ctx, nMetaTag* tag, const char* p, const char* end,
              const char** next, int depth) {
    p = nml_lex::SkipSpaceAndComments(p, end);
    if (p >= end || *p != '<') return false;
    ++p;
    const char* name_end = nml_lex::FindTokenEnd(p, end);
    if (!SetName(ctx, tag, p, name_end, end)) {
        *g_log << "[!] "
               << "No tag to parse in file '" << ctx.file << "'.\n";
        return false;
    }
    const nString& name = tag->GetName();
    if (depth >= kMaxTagDepth) {
        Error(ctx) << "Tags nested too deeply, metatag '" << name << "'.\n";
        return false;
    }

    p = nml_lex::SkipSpaceAndComments(name_end, end);
    if (p >= end) {
        Error(ctx) << "Mangled definition, metatag '" << name << "'.\n";
        return false;
    }
    if (*p != '=') {
        if (*p == '>') ++p;
        *next = p;
        return true;
    }
    const char* after_equals = ++p;
    for (;;) {
        p = nml_lex::SkipSpaceAndComments(p, end);
        if (p >= end) {
            Error(ctx) << "Mangled definition, metatag '" << name << "'.\n";
            return false;
        }
        const char c = *p;
        if (c == '>') {
            *next = p + 1;
            return true;
        }
        if (tag->GetValueType() != kVariantNone) {
            Error(ctx) << "Incoherent type in tag '" << name << "' declaration.\n";
            return false;
        }
        if (c == '#') {
            p = ParseDirective(ctx, tag, p + 1, end, depth);
        } else if (c == '<') {
            // A tag too deep is refused before it is linked: what a failed
            // parse keeps must write out as a document that reads back.
            if (depth + 1 >= kMaxTagDepth) {
                const char* name_begin = p + 1;
                Error(ctx) << "Tags nested too deeply, metatag '"
                           << nString(name_begin, nml_lex::FindTokenEnd(name_begin, end))
                           << "'.\n";
                return false;
            }
            // Linked before it is parsed, so that #append sees it.
            nMetaTag* child = NewTag(ctx);
            if (!child) {
                *g_log << "[!] "
                       << "No tag to parse in file '" << ctx.file << "'.\n";
                return false;
            }
            ChildList(ctx, tag).Add(child, true);
            if (!ParseTag(ctx, child, p, end, &p, depth + 1)) return false;
        } else {
            p = ParseValue(ctx, tag, p, end, after_equals);
        }
        if (!p) return false;
    }
}

// A failed document keeps the roots parsed before the failure, the one that
// failed as far as it got: content may rely on what comes before a fault.
bool ParseDocument(const ParseContext& ctx, const char* text, int32_t length) {
    nMetaFile* document = ctx.document;
    const char* end = text + (text && length > 0 ? length : 0);
    const char* next = nullptr;
    nMetaTag header;
    if (!text || !ParseTag(ctx, &header, text, end, &next, ctx.depth_base)) {
        *g_log << "[!] "
               << "Invalid metafile.\n";
        return false;
    }
    if (!header.GetName().EqualsCStr("NML")) {
        *g_log << "[!] "
               << "Unknown metafile variant.\n";
        return false;
    }
    const nLogProblemCount before = GetLogProblemCount();
    float version_float = 0.0f;
    int32_t version_int = 0;
    if (header.GetValue().GetFloat(&version_float)) {
        if (version_float > 1.0f)
            *g_log << "[*] "
                   << "Newer version NML header found (" << version_float << ">"
                   << "1"
                   << ").\n";
    } else if (header.GetValue().GetInt(&version_int)) {
        if (version_int > 1)
            *g_log << "[*] "
                   << "Newer version NML header found (" << version_int << ">"
                   << "1"
                   << ").\n";
    } else {
        *g_log << "[*] "
               << "Unknown NML header version identification method.\n";
    }
    // The header's warnings do not name the file: a line after them does.
    if (GetLogProblemCount().warnings != before.warnings && ctx.file && *ctx.file)
        *g_log << "[*] "
               << "Reading metafile '" << ctx.file << "' as version 1.\n";

    for (;;) {
        const char* p = nml_lex::SkipSpaceAndComments(next, end);
        if (p >= end) return true;
        if (*p != '<') {
            Error(ctx) << "Unexpected '" << SignedCode(*p) << "' outside of any tag.\n";
            return false;
        }
        nMetaTag* root = NewTag(ctx);
        if (!root) {
            *g_log << "[!] "
                   << "No tag to parse in file '" << ctx.file << "'.\n";
            return false;
        }
        document->AddRoot(root);
        if (!ParseTag(ctx, root, p, end, &next, ctx.depth_base)) return false;
    }
}

// A new storage for one parse into document, made the document's own; null
// (tags then come from the heap) when memory is exhausted.
nMetaArena* NewStorage(nMetaFile* document) {
    nMetaArena* arena = nMetaArena::Create();
    if (arena) nMetaArena::Attach(document, arena);
    return arena;
}

// Whether the text included so far, with more bytes not read yet (which
// may be new text), stays within the load's limit; counts a refusal when
// not.
bool IncludeFits(const ParseContext& parent, int64_t more) {
    LoadBudget& budget = *parent.budget;
    const int64_t allowed = budget.Allowed(kIncludeLimit, more);
    if (budget.included + more <= allowed) return true;
    budget.RefuseInclude([&] {
        return "included files exceed their limit of " + std::to_string(allowed) + " bytes for " +
               std::to_string(budget.bytes_read) + " bytes of text";
    });
    return false;
}

// The line that tells how many #include directives the load refused for
// its budget, once, after the whole load.
void ReportRefusedIncludes(const ParseContext& ctx) {
    const LoadBudget& budget = *ctx.budget;
    if (budget.refused_includes == 0) return;
    Error(ctx) << budget.refused_includes << " #include directive"
               << (budget.refused_includes == 1 ? "" : "s") << " refused: "
               << budget.refused_reason.c_str() << ".\n";
}

bool LoadDocument(const char* name, nMetaFile* document, const ParseContext* parent,
                  int depth_base) {
    if (!name || !*name) {
        *g_log << "[!] "
               << "No filename specified.\n";
        return false;
    }
    if (!document) return false;
    LoadBudget own_budget;
    LoadBudget* budget = parent ? parent->budget : &own_budget;
    // A file is measured before it is read, so that repeated includes of a
    // large one cost no more than the limit either.
    if (parent && !IncludeFits(*parent, FileSize(name))) return false;
    uint8_t* buffer = nullptr;
    const uint32_t size = LoadFile(name, &buffer);
    if (size == 0 || !buffer || size > static_cast<uint32_t>(INT32_MAX)) {
        std::free(buffer);
        *g_log << "[*] "
               << "Could not access file '" << name << "'.\n";
        return false;
    }
    if (parent) {
        budget->Read(buffer, size);
        // Counted whether it is taken or not: reading it was work.
        budget->included += size;
        if (!IncludeFits(*parent, 0)) {
            std::free(buffer);
            return false;
        }
    } else {
        budget->bytes_read = size;
    }

    // The name outlives the parse: the document's own name is cleared first.
    const nString file_name(name);
    document->Clear();
    const ParseContext ctx{document, file_name.CStr(), depth_base,
                           parent,   budget,           NewStorage(document)};
    const bool ok =
        ParseDocument(ctx, reinterpret_cast<const char*>(buffer), static_cast<int32_t>(size));
    std::free(buffer);
    if (!parent) ReportRefusedIncludes(ctx);
    if (!ok) {
        *g_log << "[*] "
               << "Failed to load metafile '" << name << "'.\n";
        return false;
    }
    document->SetFileName(file_name.CStr());
    return true;
}

} // namespace

bool ParseMetaFile(const char* text, int32_t length, nMetaFile* document) {
    if (!document) return false;
    document->Clear();
    LoadBudget budget;
    budget.bytes_read = text && length > 0 ? length : 0;
    const ParseContext ctx{document, "", 0, nullptr, &budget, NewStorage(document)};
    const bool ok = ParseDocument(ctx, text, length);
    ReportRefusedIncludes(ctx);
    return ok;
}

bool ParseMetaTag(nMetaTag* tag, nMetaFile* document, const char* cursor, const char* end,
                  const char** next) {
    if (!tag || !document || !cursor || !end || end < cursor) return false;
    LoadBudget budget;
    budget.bytes_read = end - cursor;
    const nString file_name(document->GetFileName());
    // The tag's children live in storage of their own, which they keep
    // alive wherever they go; the caller's tag gets heap text.
    nMetaArena* arena = nMetaArena::Create();
    const ParseContext ctx{document, file_name.CStr() ? file_name.CStr() : "", 0, nullptr, &budget,
                           arena};
    const char* after = cursor;
    const bool ok = ParseTag(ctx, tag, cursor, end, &after, 0);
    ReportRefusedIncludes(ctx);
    if (!ok) tag->ClearContent();
    if (arena) arena->Release();
    if (!ok) return false;
    if (next) *next = after;
    return true;
}

bool LoadMetaFile(const char* name, nMetaFile* document) {
    return LoadDocument(name, document, nullptr, 0);
}

nMetaFile* NewMetaFileFromFile(const char* name) {
    auto* document = new (std::nothrow) nMetaFile();
    if (!document) {
        *g_log << "[!] "
               << "Failed to allocate file.\n";
        return nullptr;
    }
    if (!LoadMetaFile(name, document)) {
        delete document;
        return nullptr;
    }
    return document;
}
