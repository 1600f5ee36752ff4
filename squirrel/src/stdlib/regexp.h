// Regular expression engine behind the script-level `regexp` class.
//
// Patterns and subjects are byte strings (8-bit, length-aware: zero bytes are ordinary
// characters). Matching is backtracking with greedy closures and leftmost-first alternation.
// Every call runs under a step and memory budget so that a hostile pattern reports
// RegexpStatus::TooComplex instead of hanging or exhausting the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sqstd {

// Byte offsets into the subject given to match/search. A group that took no part in the
// match has begin == end == -1.
struct RegexpSpan {
    std::int32_t begin = -1;
    std::int32_t end = -1;
};

enum class RegexpStatus {
    Matched,
    NoMatch,
    TooComplex,      // the step or backtrack-memory budget ran out
    StartOutOfRange, // search/capture start index outside [0, subject length]
};

// Text a binding raises for TooComplex / StartOutOfRange; nullptr for the other statuses.
const char* regexpStatusMessage(RegexpStatus status);

struct RegexpLimits {
    // Instructions executed (including characters scanned and backtracks) per call.
    std::uint64_t maxSteps = 50'000'000;
    // Backtrack entries alive at once (16 bytes each) per call.
    std::size_t maxBacktrack = 4'000'000;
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

    // Whole-subject match: Matched only if the pattern can consume exactly the entire subject.
    RegexpStatus match(std::string_view subject) const;

    // First (leftmost) match in subject[start..]. `^` and `\b` see subject[start] as the
    // first character. On Matched, spans (if given) receives subexpCount() entries with
    // offsets into the whole subject; entry 0 is the whole match.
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
