// Regular expression engine behind the script-level `regexp` class.
//
// Patterns and subjects are byte strings (8-bit, length-aware: zero bytes are ordinary
// characters). Matching follows the language's own matcher, which never backtracks: a
// repetition stops as soon as the element after it matches, an alternation keeps the first
// alternative that matches by itself. Every call runs under a step and depth budget so that a
// hostile pattern reports RegexpStatus::TooComplex instead of hanging or exhausting the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sqstd {

// Byte offsets into the subject given to match/search. A group never tried has
// begin == end == -1; one that was tried and failed keeps its begin, with end == begin.
struct RegexpSpan {
    std::int32_t begin = -1;
    std::int32_t end = -1;
};

enum class RegexpStatus {
    Matched,
    NoMatch,
    TooComplex, // the step or depth budget ran out
};

// Text a binding raises for TooComplex; nullptr for the other statuses.
const char* regexpStatusMessage(RegexpStatus status);

struct RegexpLimits {
    // Elements tried (and characters scanned) per call.
    std::uint64_t maxSteps = 50'000'000;
    // Nesting of groups and of the trials that stop repetitions, per call.
    int maxDepth = 2'000;
};

class Regexp {
public:
    struct Program;

    // Compiles `pattern`. On failure returns nullptr and stores the message (the text the
    // script sees, e.g. "expected paren") in *error.
    static std::unique_ptr<Regexp> compile(std::string_view pattern, std::string* error);

    ~Regexp();
    Regexp(const Regexp&) = delete;
    Regexp& operator=(const Regexp&) = delete;

    // Number of subexpressions including the whole match (capturing groups + 1).
    int subexpCount() const;

    // Bytes the compiled pattern holds.
    std::size_t memoryUse() const;

    // Whole-subject match: Matched only if the pattern can consume exactly the entire subject.
    RegexpStatus match(std::string_view subject) const;

    // First (leftmost) match in subject[start..]; a start past the end finds nothing. `^` and
    // `\b` see subject[start] as the first character. On Matched, spans (if given) receives
    // subexpCount() entries with offsets into the whole subject; entry 0 is the whole match.
    RegexpStatus search(std::string_view subject, std::int64_t start,
                        std::vector<RegexpSpan>* spans) const;

    void setLimits(const RegexpLimits& limits) { limits_ = limits; }

private:
    explicit Regexp(std::unique_ptr<Program> program);
    RegexpStatus run(std::string_view subject, bool wholeSubject, std::vector<RegexpSpan>* spans,
                     std::size_t offset) const;
    RegexpStatus runUnchecked(std::string_view subject, bool wholeSubject,
                              std::vector<RegexpSpan>* spans, std::size_t offset) const;

    std::unique_ptr<Program> program_;
    RegexpLimits limits_;
};

} // namespace sqstd
