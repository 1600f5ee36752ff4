#include "stdlib/regexp.h"

#include <array>
#include <limits>
#include <new>
#include <utility>

#include "stdlib/char_class.h"

namespace sqstd {

namespace {

constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
// Deepest nesting of groups; keeps the parser's and the matcher's recursion small.
constexpr int kMaxDepth = 200;
constexpr std::uint32_t kMaxCount = 65535;

struct CharSet {
    std::array<std::uint64_t, 4> bits{};

    void add(unsigned char c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
    bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    void merge(const CharSet& other) {
        for (std::size_t i = 0; i < bits.size(); ++i) bits[i] |= other.bits[i];
    }
    void invert() {
        for (auto& word : bits) word = ~word;
    }
};

using ascii::isAlnum;
using ascii::isAlpha;
using ascii::isCntrl;
using ascii::isDigit;
using ascii::isLower;
using ascii::isPunct;
using ascii::isSpace;
using ascii::isUpper;
using ascii::isXDigit;

bool isWord(int c) { return isAlnum(c) || c == '_'; }

// Fills `set` for a class escape letter; false if `letter` names no class.
bool classForLetter(char letter, CharSet& set) {
    // An upper-case letter names the complement of its lower-case class.
    const bool complement = isUpper(letter);
    bool (*test)(int) = nullptr;
    switch (complement ? letter - 'A' + 'a' : letter) {
    case 'a': test = isAlpha; break;
    case 'w': test = isWord; break;
    case 's': test = isSpace; break;
    case 'd': test = isDigit; break;
    case 'x': test = isXDigit; break;
    case 'c': test = isCntrl; break;
    case 'p': test = isPunct; break;
    case 'l': test = isLower; break;
    case 'u': test = isUpper; break;
    default: return false;
    }
    set = CharSet{};
    for (int c = 0; c < 128; ++c) {
        if (test(c)) set.add(static_cast<unsigned char>(c));
    }
    if (complement) set.invert();
    return true;
}

char controlEscape(char letter) {
    switch (letter) {
    case 't': return '\t';
    case 'n': return '\n';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\v';
    default: return letter;
    }
}

struct CompileFailure {
    const char* message;
};

} // namespace

// One element of a pattern: an atom and how often it repeats. A group holds alternatives,
// each a sequence of elements.
struct RegexpElement {
    enum class Kind { Char, Any, Set, Bol, Eol, WordBoundary, NotWordBoundary, Balanced, Group };
    Kind kind = Kind::Char;
    int value = 0;  // Char: byte, Set: set index, Group: capture index or -1, Balanced: open
    int value2 = 0; // Balanced: close
    std::uint32_t min = 1;
    std::uint32_t max = 1;
    bool repeated = false;
    std::vector<std::vector<RegexpElement>> alternatives; // Group
};

using Sequence = std::vector<RegexpElement>;

struct Regexp::Program {
    RegexpElement root; // a group of the whole pattern, capture 0
    std::vector<CharSet> sets;
    int groups = 0; // capturing groups, not counting the whole match
};

namespace {

class Parser {
public:
    Parser(std::string_view pattern, Regexp::Program& program) : p_(pattern), program_(program) {}

    void parse() {
        program_.root.kind = RegexpElement::Kind::Group;
        program_.root.value = 0;
        parseAlternatives(program_.root, 0);
        if (pos_ < p_.size()) throw CompileFailure{"unexpected character"};
    }

private:
    bool at(char c) const { return pos_ < p_.size() && p_[pos_] == c; }
    bool atDigit() const { return pos_ < p_.size() && isDigit(p_[pos_]); }

    // The letter after a backslash.
    char escapeLetter() {
        if (pos_ >= p_.size()) throw CompileFailure{"letter expected for argument of escape sequence"};
        return p_[pos_++];
    }

    void parseAlternatives(RegexpElement& group, int depth) {
        group.alternatives.emplace_back();
        parseSequence(group.alternatives.back(), depth);
        while (at('|')) {
            ++pos_;
            group.alternatives.emplace_back();
            parseSequence(group.alternatives.back(), depth);
        }
    }

    void parseSequence(Sequence& seq, int depth) {
        while (pos_ < p_.size() && p_[pos_] != '|' && p_[pos_] != ')') {
            seq.push_back(parseAtom(depth));
            parseQuantifier(seq.back());
        }
    }

    RegexpElement make(RegexpElement::Kind kind, int value = 0) {
        RegexpElement e;
        e.kind = kind;
        e.value = value;
        return e;
    }

    RegexpElement parseAtom(int depth) {
        const char c = p_[pos_++];
        switch (c) {
        case '(': {
            if (depth + 1 >= kMaxDepth) throw CompileFailure{"pattern nested too deeply"};
            RegexpElement group = make(RegexpElement::Kind::Group, -1);
            if (at('?')) {
                ++pos_;
                if (!at(':')) throw CompileFailure{"expected paren"};
                ++pos_;
            } else {
                group.value = ++program_.groups;
            }
            // A group the pattern ends in before anything of it is missing its first letter.
            if (pos_ >= p_.size()) throw CompileFailure{"letter expected"};
            parseAlternatives(group, depth + 1);
            if (!at(')')) throw CompileFailure{"expected paren"};
            ++pos_;
            return group;
        }
        case '[': return parseClass();
        case '.': return make(RegexpElement::Kind::Any);
        case '^': return make(RegexpElement::Kind::Bol);
        case '$': return make(RegexpElement::Kind::Eol);
        case '\\': {
            const char letter = escapeLetter();
            CharSet set;
            if (classForLetter(letter, set)) return makeSet(set);
            if (letter == 'b') return make(RegexpElement::Kind::WordBoundary);
            if (letter == 'B') return make(RegexpElement::Kind::NotWordBoundary);
            if (letter == 'm') {
                // \mXY: a balanced run from X to its matching Y
                if (pos_ + 2 > p_.size()) throw CompileFailure{"balanced chars expected"};
                RegexpElement e = make(RegexpElement::Kind::Balanced,
                                       static_cast<unsigned char>(p_[pos_]));
                e.value2 = static_cast<unsigned char>(p_[pos_ + 1]);
                if (e.value == e.value2) throw CompileFailure{"open/close char must differ"};
                pos_ += 2;
                return e;
            }
            return make(RegexpElement::Kind::Char,
                        static_cast<unsigned char>(controlEscape(letter)));
        }
        default:
            // A quantifier with nothing to repeat, or after another one, stands for itself.
            return make(RegexpElement::Kind::Char, static_cast<unsigned char>(c));
        }
    }

    RegexpElement makeSet(const CharSet& set) {
        program_.sets.push_back(set);
        return make(RegexpElement::Kind::Set, static_cast<int>(program_.sets.size() - 1));
    }

    RegexpElement parseClass() {
        CharSet set;
        const bool negate = at('^');
        if (negate) ++pos_;
        if (at(']')) throw CompileFailure{"empty class"};
        for (;;) {
            if (pos_ >= p_.size()) throw CompileFailure{"letter expected"};
            if (p_[pos_] == ']') {
                ++pos_;
                break;
            }
            char low = p_[pos_++];
            if (low == '\\') {
                const char letter = escapeLetter();
                CharSet named;
                if (classForLetter(letter, named)) {
                    set.merge(named);
                    continue;
                }
                low = controlEscape(letter);
            }
            // A '-' just before ']' is an ordinary member; one that ends the pattern is a
            // range without its end.
            if (at('-') && pos_ + 1 == p_.size()) throw CompileFailure{"invalid range"};
            if (at('-') && p_[pos_ + 1] != ']') {
                ++pos_;
                char high = p_[pos_++];
                if (high == '\\') {
                    const char letter = escapeLetter();
                    CharSet named;
                    if (classForLetter(letter, named)) throw CompileFailure{"invalid range"};
                    high = controlEscape(letter);
                }
                // Characters are signed, so ranges order bytes above 127 before ASCII.
                const int from = static_cast<signed char>(low);
                const int to = static_cast<signed char>(high);
                if (from > to) throw CompileFailure{"invalid range"};
                for (int ch = from; ch <= to; ++ch) set.add(static_cast<unsigned char>(ch));
            } else {
                set.add(static_cast<unsigned char>(low));
            }
        }
        if (negate) set.invert();
        return makeSet(set);
    }

    std::uint32_t parseCount() {
        std::uint32_t value = 0;
        while (atDigit()) {
            value = value * 10 + static_cast<std::uint32_t>(p_[pos_++] - '0');
            if (value > kMaxCount) throw CompileFailure{"overflow in numeric constant"};
        }
        return value;
    }

    // One quantifier at most: a second one is a character of its own.
    void parseQuantifier(RegexpElement& e) {
        std::uint32_t min = 0;
        std::uint32_t max = 0;
        if (at('*')) {
            ++pos_;
            max = kUnbounded;
        } else if (at('+')) {
            ++pos_;
            min = 1;
            max = kUnbounded;
        } else if (at('?')) {
            ++pos_;
            max = 1;
        } else if (at('{')) {
            ++pos_;
            if (!atDigit()) throw CompileFailure{"number expected"};
            min = parseCount();
            if (at('}')) {
                ++pos_;
                max = min;
            } else if (at(',')) {
                ++pos_;
                max = atDigit() ? parseCount() : kUnbounded;
                if (!at('}')) throw CompileFailure{"expected paren"};
                ++pos_;
            } else {
                throw CompileFailure{", or } expected"};
            }
        } else {
            return;
        }
        e.repeated = true;
        e.min = min;
        e.max = max;
    }

    std::string_view p_;
    std::size_t pos_ = 0;
    Regexp::Program& program_;
};

// What follows an element while matching: the rest of its sequence, then what follows the
// group around it.
struct Continuation {
    const Sequence* seq;
    std::size_t index;
    const Continuation* outer;

    // The element to match next, with the continuation after it; null at the end.
    const RegexpElement* next(const Continuation** after, Continuation& storage) const {
        for (const Continuation* c = this; c; c = c->outer) {
            if (c->seq && c->index < c->seq->size()) {
                storage = {c->seq, c->index + 1, c->outer};
                *after = &storage;
                return &(*c->seq)[c->index];
            }
        }
        return nullptr;
    }
};

struct Budget {};

// The language's matcher: it never backtracks. A repeated element stops as soon as the
// element after it would match where it stands (once it has its minimum), an alternation
// takes the first alternative that matches by itself, and an empty alternative matches
// nothing.
class Matcher {
public:
    Matcher(const Regexp::Program& program, const RegexpLimits& limits, std::string_view subject)
        : program_(program), limits_(limits), s_(subject),
          len_(static_cast<std::int32_t>(subject.size())),
          spans_(static_cast<std::size_t>(program.groups + 1)) {}

    // The end of a match of the whole pattern starting at `from`, or -1.
    std::int32_t runAt(std::int32_t from) {
        for (auto& span : spans_) span = RegexpSpan{};
        const std::int32_t end = matchOnce(program_.root, from, nullptr, 0);
        if (end >= 0) spans_[0] = {from, end};
        return end;
    }

    const std::vector<RegexpSpan>& spans() const { return spans_; }

private:
    void step(std::uint64_t n = 1) {
        steps_ += n;
        if (steps_ > limits_.maxSteps) throw Budget{};
    }

    bool atomMatches(const RegexpElement& e, unsigned char c) const {
        switch (e.kind) {
        case RegexpElement::Kind::Char: return c == static_cast<unsigned char>(e.value);
        case RegexpElement::Kind::Set:
            return program_.sets[static_cast<std::size_t>(e.value)].has(c);
        default: return true; // Any
        }
    }

    // A word boundary as the language tests it: between the character here and the next
    // one, words being separated by white space; the ends of the text count as edges.
    bool atWordBoundary(std::int32_t pos) const {
        auto space = [&](std::int32_t i) {
            return i >= len_ || isSpace(static_cast<unsigned char>(s_[static_cast<std::size_t>(i)]));
        };
        if (pos == 0 && !space(0)) return true;
        if (pos == len_ && pos > 0 && !space(pos - 1)) return true;
        if (pos >= len_) return false;
        return space(pos) != space(pos + 1);
    }

    std::int32_t matchBalanced(const RegexpElement& e, std::int32_t pos) {
        if (pos >= len_ || static_cast<unsigned char>(s_[static_cast<std::size_t>(pos)]) != e.value)
            return -1;
        std::int32_t depth = 0;
        for (std::int32_t i = pos; i < len_; ++i) {
            step();
            const auto c = static_cast<unsigned char>(s_[static_cast<std::size_t>(i)]);
            if (c == e.value2) {
                if (--depth == 0) return i + 1;
            } else if (c == e.value) {
                ++depth;
            }
        }
        return -1;
    }

    // One occurrence of e's atom at pos; `cont` follows the group's last element.
    std::int32_t matchOnce(const RegexpElement& e, std::int32_t pos, const Continuation* cont,
                           int depth) {
        step();
        switch (e.kind) {
        case RegexpElement::Kind::Char:
        case RegexpElement::Kind::Any:
        case RegexpElement::Kind::Set:
            if (pos < len_ && atomMatches(e, static_cast<unsigned char>(s_[static_cast<std::size_t>(pos)])))
                return pos + 1;
            return -1;
        case RegexpElement::Kind::Bol: return pos == 0 ? pos : -1;
        case RegexpElement::Kind::Eol: return pos == len_ ? pos : -1;
        case RegexpElement::Kind::WordBoundary: return atWordBoundary(pos) ? pos : -1;
        case RegexpElement::Kind::NotWordBoundary: return atWordBoundary(pos) ? -1 : pos;
        case RegexpElement::Kind::Balanced: return matchBalanced(e, pos);
        case RegexpElement::Kind::Group: {
            if (depth > limits_.maxDepth) throw Budget{};
            // A group that starts keeps its start even when it then fails.
            const bool capture = e.value > 0 && recording_ == 0;
            if (capture) spans_[static_cast<std::size_t>(e.value)] = {pos, pos};
            for (const Sequence& alt : e.alternatives) {
                if (alt.empty()) continue;
                const std::int32_t end = matchSequence(alt, 0, pos, cont, depth + 1);
                if (end >= 0) {
                    if (capture) spans_[static_cast<std::size_t>(e.value)].end = end;
                    return end;
                }
            }
            return -1;
        }
        }
        return -1;
    }

    std::int32_t matchSequence(const Sequence& seq, std::size_t index, std::int32_t pos,
                               const Continuation* cont, int depth) {
        for (; index < seq.size(); ++index) {
            const Continuation after{&seq, index + 1, cont};
            pos = matchElement(seq[index], pos, &after, depth);
            if (pos < 0) return -1;
        }
        return pos;
    }

    // e with its repetition; `after` is what follows it.
    std::int32_t matchElement(const RegexpElement& e, std::int32_t pos, const Continuation* after,
                              int depth) {
        if (!e.repeated) return matchOnce(e, pos, after, depth);
        // The element after this one stops the repetition, unless it could match nothing.
        Continuation storage{};
        const Continuation* stopAfter = nullptr;
        const RegexpElement* stop = after ? after->next(&stopAfter, storage) : nullptr;
        if (stop && stop->repeated && stop->min == 0) stop = nullptr;
        std::uint32_t count = 0;
        std::int32_t cur = pos;
        while (count < e.max) {
            const std::int32_t next = matchOnce(e, cur, nullptr, depth);
            if (next < 0) break;
            ++count;
            const bool advanced = next != cur;
            cur = next;
            if (stop && count >= e.min && stopMatches(*stop, cur, stopAfter, depth)) break;
            if (cur >= len_ || !advanced) break;
        }
        return count >= e.min ? cur : -1;
    }

    // Whether `stop` matches at pos; a trial that records no group.
    bool stopMatches(const RegexpElement& stop, std::int32_t pos, const Continuation* after,
                     int depth) {
        if (depth > limits_.maxDepth) throw Budget{};
        ++recording_;
        const std::int32_t end = matchElement(stop, pos, after, depth + 1);
        --recording_;
        return end >= 0;
    }

    const Regexp::Program& program_;
    const RegexpLimits& limits_;
    std::string_view s_;
    std::int32_t len_;
    std::vector<RegexpSpan> spans_;
    std::uint64_t steps_ = 0;
    int recording_ = 0; // above zero while a repetition tries the element after it
};

} // namespace

const char* regexpStatusMessage(RegexpStatus status) {
    switch (status) {
    case RegexpStatus::TooComplex: return "regexp too complex for this subject";
    default: return nullptr;
    }
}

Regexp::Regexp(std::unique_ptr<Program> program) : program_(std::move(program)) {}
Regexp::~Regexp() = default;

std::unique_ptr<Regexp> Regexp::compile(std::string_view pattern, std::string* error) {
    auto program = std::make_unique<Program>();
    try {
        Parser(pattern, *program).parse();
    } catch (const CompileFailure& failure) {
        if (error) *error = failure.message;
        return nullptr;
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
        return nullptr;
    }
    return std::unique_ptr<Regexp>(new Regexp(std::move(program)));
}

int Regexp::subexpCount() const { return program_->groups + 1; }

namespace {

// Nesting is bounded by the parser's depth limit.
std::size_t elementMemory(const RegexpElement& e) {
    std::size_t bytes = e.alternatives.capacity() * sizeof(Sequence);
    for (const Sequence& seq : e.alternatives) {
        bytes += seq.capacity() * sizeof(RegexpElement);
        for (const RegexpElement& child : seq) bytes += elementMemory(child);
    }
    return bytes;
}

} // namespace

std::size_t Regexp::memoryUse() const {
    return sizeof(Regexp) + sizeof(Program) + program_->sets.capacity() * sizeof(CharSet) +
           elementMemory(program_->root);
}

RegexpStatus Regexp::run(std::string_view subject, bool wholeSubject,
                         std::vector<RegexpSpan>* spans, std::size_t offset) const {
    if (subject.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return RegexpStatus::TooComplex;
    }
    try {
        return runUnchecked(subject, wholeSubject, spans, offset);
    } catch (const Budget&) {
        return RegexpStatus::TooComplex;
    } catch (const std::bad_alloc&) {
        return RegexpStatus::TooComplex;
    }
}

RegexpStatus Regexp::runUnchecked(std::string_view subject, bool wholeSubject,
                                  std::vector<RegexpSpan>* spans, std::size_t offset) const {
    Matcher matcher(*program_, limits_, subject);
    const auto len = static_cast<std::int32_t>(subject.size());
    // A whole-subject match is one attempt at the first position that must end at the end.
    const std::int32_t lastStart = wholeSubject ? 0 : len;
    for (std::int32_t from = 0; from <= lastStart; ++from) {
        const std::int32_t end = matcher.runAt(from);
        if (end < 0 || (wholeSubject && end != len)) continue;
        if (spans) {
            const auto& found = matcher.spans();
            spans->assign(found.begin(), found.end());
            for (auto& s : *spans) {
                if (s.begin < 0) continue;
                s.begin += static_cast<std::int32_t>(offset);
                s.end += static_cast<std::int32_t>(offset);
            }
        }
        return RegexpStatus::Matched;
    }
    return RegexpStatus::NoMatch;
}

RegexpStatus Regexp::match(std::string_view subject) const {
    return run(subject, true, nullptr, 0);
}

RegexpStatus Regexp::search(std::string_view subject, std::int64_t start,
                            std::vector<RegexpSpan>* spans) const {
    // A start before the beginning or past the end finds nothing.
    if (start < 0 || static_cast<std::uint64_t>(start) > subject.size()) return RegexpStatus::NoMatch;
    if (subject.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return RegexpStatus::TooComplex;
    }
    const auto offset = static_cast<std::size_t>(start);
    return run(subject.substr(offset), false, spans, offset);
}

} // namespace sqstd
