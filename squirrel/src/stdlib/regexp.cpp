#include "stdlib/regexp.h"

#include <array>
#include <limits>
#include <new>
#include <utility>

#include "stdlib/char_class.h"

namespace sqstd {

namespace {

constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
// Deepest nesting of groups and stacked quantifiers; keeps parser and emitter recursion small.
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

enum class Op : std::uint8_t {
    Char,
    Any,
    Set,
    Bol,
    Eol,
    WordBoundary,
    NotWordBoundary,
    Split,    // continue at a, retry at b
    Jmp,      // continue at a
    Save,     // slot a = position
    LoopInit, // loop register a starts counting
    LoopHead, // register a, bounds min/max, exit at b
    LoopTail, // register a, back to head at b
    Span,     // single-character atom (atom/a) repeated min..max times, greedily
    Fail,
    Match,
};

struct Inst {
    Op op;
    Op atom = Op::Any;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

struct Node {
    enum class Kind {
        Empty,
        Char,
        Any,
        Set,
        Bol,
        Eol,
        WordBoundary,
        NotWordBoundary,
        Group,
        Concat,
        Alt,
        Repeat
    };
    Kind kind = Kind::Empty;
    int value = 0; // Char: byte, Set: set index, Group: capture index or -1
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    int height = 1;
    std::vector<std::unique_ptr<Node>> kids;
};

struct CompileFailure {
    const char* message;
};

} // namespace

struct Regexp::Program {
    std::vector<Inst> code;
    std::vector<CharSet> sets;
    int groups = 0; // capturing groups, not counting the whole match
    int loops = 0;
};

namespace {

class Parser {
public:
    Parser(std::string_view pattern, Regexp::Program& program) : p_(pattern), program_(program) {}

    std::unique_ptr<Node> parse() {
        auto root = parseAlternation(0);
        if (pos_ < p_.size()) throw CompileFailure{"unexpected character"};
        return root;
    }

private:
    bool at(char c) const { return pos_ < p_.size() && p_[pos_] == c; }
    bool atDigit() const { return pos_ < p_.size() && isDigit(p_[pos_]); }

    // The letter after a backslash.
    char escapeLetter() {
        if (pos_ >= p_.size()) throw CompileFailure{"letter expected"};
        return p_[pos_++];
    }

    static std::unique_ptr<Node> make(Node::Kind kind, int value = 0) {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->value = value;
        return node;
    }

    static std::unique_ptr<Node> wrap(Node::Kind kind, std::unique_ptr<Node> kid) {
        auto node = make(kind);
        node->height = kid->height + 1;
        if (node->height > kMaxDepth) throw CompileFailure{"pattern nested too deeply"};
        node->kids.push_back(std::move(kid));
        return node;
    }

    std::unique_ptr<Node> parseAlternation(int depth) {
        auto first = parseSequence(depth);
        if (!at('|')) return first;
        auto alt = make(Node::Kind::Alt);
        alt->height = first->height + 1;
        alt->kids.push_back(std::move(first));
        while (at('|')) {
            ++pos_;
            auto branch = parseSequence(depth);
            alt->height = std::max(alt->height, branch->height + 1);
            alt->kids.push_back(std::move(branch));
        }
        return alt;
    }

    std::unique_ptr<Node> parseSequence(int depth) {
        auto seq = make(Node::Kind::Concat);
        while (pos_ < p_.size() && p_[pos_] != '|' && p_[pos_] != ')') {
            auto item = parseQuantifiers(parseAtom(depth));
            seq->height = std::max(seq->height, item->height + 1);
            seq->kids.push_back(std::move(item));
        }
        if (seq->kids.empty()) return make(Node::Kind::Empty);
        if (seq->kids.size() == 1) return std::move(seq->kids[0]);
        return seq;
    }

    std::unique_ptr<Node> parseAtom(int depth) {
        const char c = p_[pos_++];
        switch (c) {
        case '(': {
            if (depth + 1 >= kMaxDepth) throw CompileFailure{"pattern nested too deeply"};
            int index = -1;
            if (at('?')) {
                ++pos_;
                if (!at(':')) throw CompileFailure{"expected paren"};
                ++pos_;
            } else {
                index = ++program_.groups;
            }
            auto inner = parseAlternation(depth + 1);
            if (!at(')')) throw CompileFailure{"expected paren"};
            ++pos_;
            auto group = wrap(Node::Kind::Group, std::move(inner));
            group->value = index;
            return group;
        }
        case '[': return parseClass();
        case '.': return make(Node::Kind::Any);
        case '^': return make(Node::Kind::Bol);
        case '$': return make(Node::Kind::Eol);
        case '\\': {
            const char letter = escapeLetter();
            CharSet set;
            if (classForLetter(letter, set)) return makeSet(set);
            if (letter == 'b') return make(Node::Kind::WordBoundary);
            if (letter == 'B') return make(Node::Kind::NotWordBoundary);
            return make(Node::Kind::Char, static_cast<unsigned char>(controlEscape(letter)));
        }
        default:
            // A quantifier with nothing before it stands for itself.
            return make(Node::Kind::Char, static_cast<unsigned char>(c));
        }
    }

    std::unique_ptr<Node> makeSet(const CharSet& set) {
        program_.sets.push_back(set);
        return make(Node::Kind::Set, static_cast<int>(program_.sets.size() - 1));
    }

    std::unique_ptr<Node> parseClass() {
        CharSet set;
        const bool negate = at('^');
        if (negate) ++pos_;
        if (at(']')) throw CompileFailure{"empty class"};
        for (;;) {
            if (pos_ >= p_.size()) throw CompileFailure{"expected paren"};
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
            // A '-' just before ']' is an ordinary member.
            if (at('-') && pos_ + 1 < p_.size() && p_[pos_ + 1] != ']') {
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

    std::unique_ptr<Node> parseQuantifiers(std::unique_ptr<Node> atom) {
        for (;;) {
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
                return atom;
            }
            atom = wrap(Node::Kind::Repeat, std::move(atom));
            atom->min = min;
            atom->max = max;
        }
    }

    std::string_view p_;
    std::size_t pos_ = 0;
    Regexp::Program& program_;
};

class Emitter {
public:
    explicit Emitter(Regexp::Program& program) : program_(program) {}

    void emit(const Node& node) {
        auto& code = program_.code;
        switch (node.kind) {
        case Node::Kind::Empty: break;
        case Node::Kind::Char: code.push_back({Op::Char, Op::Any, node.value}); break;
        case Node::Kind::Any: code.push_back({Op::Any}); break;
        case Node::Kind::Set: code.push_back({Op::Set, Op::Any, node.value}); break;
        case Node::Kind::Bol: code.push_back({Op::Bol}); break;
        case Node::Kind::Eol: code.push_back({Op::Eol}); break;
        case Node::Kind::WordBoundary: code.push_back({Op::WordBoundary}); break;
        case Node::Kind::NotWordBoundary: code.push_back({Op::NotWordBoundary}); break;
        case Node::Kind::Group:
            if (node.value >= 0) code.push_back({Op::Save, Op::Any, 2 * node.value});
            emit(*node.kids[0]);
            if (node.value >= 0) code.push_back({Op::Save, Op::Any, 2 * node.value + 1});
            break;
        case Node::Kind::Concat:
            for (const auto& kid : node.kids) emit(*kid);
            break;
        case Node::Kind::Alt: emitAlternation(node); break;
        case Node::Kind::Repeat: emitRepeat(node); break;
        }
    }

private:
    std::int32_t here() const { return static_cast<std::int32_t>(program_.code.size()); }

    void emitAlternation(const Node& node) {
        auto& code = program_.code;
        std::vector<std::size_t> exits;
        for (std::size_t i = 0; i < node.kids.size(); ++i) {
            const bool last = i + 1 == node.kids.size();
            std::size_t split = 0;
            if (!last) {
                split = code.size();
                code.push_back({Op::Split, Op::Any, here() + 1});
            }
            emit(*node.kids[i]);
            if (!last) {
                exits.push_back(code.size());
                code.push_back({Op::Jmp});
                code[split].b = here();
            }
        }
        for (std::size_t at : exits) code[at].a = here();
    }

    void emitRepeat(const Node& node) {
        auto& code = program_.code;
        const Node& kid = *node.kids[0];
        if (node.min > node.max) {
            code.push_back({Op::Fail});
            return;
        }
        if (node.max == 0) return;
        if (kid.kind == Node::Kind::Char || kid.kind == Node::Kind::Any ||
            kid.kind == Node::Kind::Set) {
            const Op atom = kid.kind == Node::Kind::Char  ? Op::Char
                            : kid.kind == Node::Kind::Any ? Op::Any
                                                          : Op::Set;
            code.push_back({Op::Span, atom, kid.value, 0, node.min, node.max});
            return;
        }
        if (node.min == 0 && node.max == 1) {
            const std::size_t split = code.size();
            code.push_back({Op::Split, Op::Any, here() + 1});
            emit(kid);
            code[split].b = here();
            return;
        }
        const std::int32_t reg = program_.loops++;
        code.push_back({Op::LoopInit, Op::Any, reg});
        const std::size_t head = code.size();
        code.push_back({Op::LoopHead, Op::Any, reg, 0, node.min, node.max});
        emit(kid);
        code.push_back({Op::LoopTail, Op::Any, reg, static_cast<std::int32_t>(head), node.min});
        code[head].b = here();
    }

    Regexp::Program& program_;
};

enum class EntryKind : std::uint8_t { Alt, SpanBack, UndoSlot, UndoLoop };

struct Entry {
    EntryKind kind;
    std::int32_t a;
    std::int32_t b;
    std::int32_t c;
};

class Machine {
public:
    Machine(const Regexp::Program& program, const RegexpLimits& limits, std::string_view subject)
        : program_(program), limits_(limits), s_(subject),
          len_(static_cast<std::int32_t>(subject.size())),
          slots_(2 * static_cast<std::size_t>(program.groups + 1), -1),
          count_(static_cast<std::size_t>(program.loops), 0),
          loopStart_(static_cast<std::size_t>(program.loops), -1) {}

    // Tries one match starting at `from`; on Matched, slots() holds the group positions and
    // end() the end of the whole match.
    RegexpStatus runAt(std::int32_t from, bool wholeSubject) {
        stack_.clear();
        std::fill(slots_.begin(), slots_.end(), -1);
        pc_ = 0;
        pos_ = from;
        for (;;) {
            if (++steps_ > limits_.maxSteps) return RegexpStatus::TooComplex;
            const Inst& in = program_.code[static_cast<std::size_t>(pc_)];
            bool ok = true;
            switch (in.op) {
            case Op::Char:
            case Op::Any:
            case Op::Set:
                ok = pos_ < len_ && atomMatches(in.op, in.a, s_[static_cast<std::size_t>(pos_)]);
                if (ok) {
                    ++pos_;
                    ++pc_;
                }
                break;
            case Op::Bol:
                ok = pos_ == 0;
                ++pc_;
                break;
            case Op::Eol:
                ok = pos_ == len_;
                ++pc_;
                break;
            case Op::WordBoundary:
            case Op::NotWordBoundary:
                ok = atWordBoundary() == (in.op == Op::WordBoundary);
                ++pc_;
                break;
            case Op::Split:
                ok = push({EntryKind::Alt, in.b, pos_, 0});
                pc_ = in.a;
                break;
            case Op::Jmp: pc_ = in.a; break;
            case Op::Save: {
                auto& slot = slots_[static_cast<std::size_t>(in.a)];
                ok = push({EntryKind::UndoSlot, in.a, slot, 0});
                slot = pos_;
                ++pc_;
                break;
            }
            case Op::LoopInit:
                ok = saveLoop(in.a);
                count_[static_cast<std::size_t>(in.a)] = 0;
                ++pc_;
                break;
            case Op::LoopHead: {
                const auto reg = static_cast<std::size_t>(in.a);
                const std::uint32_t done = static_cast<std::uint32_t>(count_[reg]);
                if (done >= in.max) {
                    pc_ = in.b;
                    break;
                }
                if (done >= in.min) ok = push({EntryKind::Alt, in.b, pos_, 0});
                ok = ok && saveLoop(in.a);
                loopStart_[reg] = pos_;
                ++pc_;
                break;
            }
            case Op::LoopTail: {
                const auto reg = static_cast<std::size_t>(in.a);
                // An empty pass once the minimum is reached would repeat forever.
                if (pos_ == loopStart_[reg] && static_cast<std::uint32_t>(count_[reg]) >= in.min) {
                    ok = false;
                    break;
                }
                ok = saveLoop(in.a);
                ++count_[reg];
                pc_ = in.b;
                break;
            }
            case Op::Span: {
                std::uint32_t n = 0;
                while (n < in.max && pos_ + static_cast<std::int64_t>(n) < len_ &&
                       atomMatches(in.atom, in.a, s_[static_cast<std::size_t>(pos_) + n])) {
                    ++n;
                }
                steps_ += n;
                if (n < in.min) {
                    ok = false;
                    break;
                }
                if (n > in.min) {
                    const std::int32_t low = pos_ + static_cast<std::int32_t>(in.min);
                    const std::int32_t next = pos_ + static_cast<std::int32_t>(n) - 1;
                    ok = push({EntryKind::SpanBack, pc_ + 1, low, next});
                }
                pos_ += static_cast<std::int32_t>(n);
                ++pc_;
                break;
            }
            case Op::Fail: ok = false; break;
            case Op::Match:
                if (!wholeSubject || pos_ == len_) {
                    slots_[0] = from;
                    slots_[1] = pos_;
                    return RegexpStatus::Matched;
                }
                ok = false;
                break;
            }
            if (tooComplex_) return RegexpStatus::TooComplex;
            if (!ok) {
                const RegexpStatus status = backtrack();
                if (status != RegexpStatus::Matched) return status;
            }
        }
    }

    const std::vector<std::int32_t>& slots() const { return slots_; }

private:
    bool atomMatches(Op atom, std::int32_t value, char ch) const {
        const auto c = static_cast<unsigned char>(ch);
        switch (atom) {
        case Op::Char: return c == static_cast<unsigned char>(value);
        case Op::Set: return program_.sets[static_cast<std::size_t>(value)].has(c);
        default: return true;
        }
    }

    bool atWordBoundary() const {
        const bool before = pos_ > 0 && isWord(static_cast<unsigned char>(s_[pos_ - 1]));
        const bool after = pos_ < len_ && isWord(static_cast<unsigned char>(s_[pos_]));
        return before != after;
    }

    bool push(const Entry& entry) {
        if (stack_.size() >= limits_.maxBacktrack) {
            tooComplex_ = true;
            return false;
        }
        stack_.push_back(entry);
        return true;
    }

    bool saveLoop(std::int32_t reg) {
        const auto r = static_cast<std::size_t>(reg);
        return push({EntryKind::UndoLoop, reg, count_[r], loopStart_[r]});
    }

    // Unwinds to the most recent choice point: Matched means "resume", NoMatch means none left.
    RegexpStatus backtrack() {
        while (!stack_.empty()) {
            if (++steps_ > limits_.maxSteps) return RegexpStatus::TooComplex;
            Entry& e = stack_.back();
            switch (e.kind) {
            case EntryKind::UndoSlot:
                slots_[static_cast<std::size_t>(e.a)] = e.b;
                stack_.pop_back();
                break;
            case EntryKind::UndoLoop:
                count_[static_cast<std::size_t>(e.a)] = e.b;
                loopStart_[static_cast<std::size_t>(e.a)] = e.c;
                stack_.pop_back();
                break;
            case EntryKind::Alt:
                pc_ = e.a;
                pos_ = e.b;
                stack_.pop_back();
                return RegexpStatus::Matched;
            case EntryKind::SpanBack:
                pc_ = e.a;
                pos_ = e.c;
                if (e.c > e.b) {
                    --e.c;
                } else {
                    stack_.pop_back();
                }
                return RegexpStatus::Matched;
            }
        }
        return RegexpStatus::NoMatch;
    }

    const Regexp::Program& program_;
    const RegexpLimits& limits_;
    std::string_view s_;
    std::int32_t len_;
    std::vector<std::int32_t> slots_;
    std::vector<std::int32_t> count_;
    std::vector<std::int32_t> loopStart_;
    std::vector<Entry> stack_;
    std::uint64_t steps_ = 0;
    std::int32_t pc_ = 0;
    std::int32_t pos_ = 0;
    bool tooComplex_ = false;
};

} // namespace

const char* regexpStatusMessage(RegexpStatus status) {
    switch (status) {
    case RegexpStatus::TooComplex: return "regexp too complex for this subject";
    case RegexpStatus::StartOutOfRange: return "start index out of range";
    default: return nullptr;
    }
}

Regexp::Regexp(std::unique_ptr<Program> program) : program_(std::move(program)) {}
Regexp::~Regexp() = default;

std::unique_ptr<Regexp> Regexp::compile(std::string_view pattern, std::string* error) {
    auto program = std::make_unique<Program>();
    try {
        Parser parser(pattern, *program);
        const auto root = parser.parse();
        Emitter(*program).emit(*root);
        program->code.push_back({Op::Match});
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

RegexpStatus Regexp::run(std::string_view subject, bool wholeSubject,
                         std::vector<RegexpSpan>* spans, std::size_t offset) const {
    if (subject.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return RegexpStatus::TooComplex;
    }
    try {
        return runUnchecked(subject, wholeSubject, spans, offset);
    } catch (const std::bad_alloc&) {
        return RegexpStatus::TooComplex;
    }
}

RegexpStatus Regexp::runUnchecked(std::string_view subject, bool wholeSubject,
                                  std::vector<RegexpSpan>* spans, std::size_t offset) const {
    Machine machine(*program_, limits_, subject);
    const auto len = static_cast<std::int32_t>(subject.size());
    // A pattern that starts with '^' can only match at the first position.
    const bool anchored = program_->code.front().op == Op::Bol;
    const std::int32_t lastStart = wholeSubject || anchored ? 0 : len;
    for (std::int32_t from = 0; from <= lastStart; ++from) {
        const RegexpStatus status = machine.runAt(from, wholeSubject);
        if (status == RegexpStatus::NoMatch) continue;
        if (status == RegexpStatus::Matched && spans) {
            const auto& slots = machine.slots();
            spans->assign(static_cast<std::size_t>(subexpCount()), RegexpSpan{});
            for (std::size_t g = 0; g < spans->size(); ++g) {
                const std::int32_t b = slots[2 * g];
                const std::int32_t e = slots[2 * g + 1];
                if (b >= 0 && e >= 0) {
                    (*spans)[g] = {b + static_cast<std::int32_t>(offset),
                                   e + static_cast<std::int32_t>(offset)};
                }
            }
        }
        return status;
    }
    return RegexpStatus::NoMatch;
}

RegexpStatus Regexp::match(std::string_view subject) const {
    return run(subject, true, nullptr, 0);
}

RegexpStatus Regexp::search(std::string_view subject, std::int64_t start,
                            std::vector<RegexpSpan>* spans) const {
    if (start < 0 || static_cast<std::uint64_t>(start) > subject.size()) {
        return RegexpStatus::StartOutOfRange;
    }
    if (subject.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return RegexpStatus::TooComplex;
    }
    const auto offset = static_cast<std::size_t>(start);
    return run(subject.substr(offset), false, spans, offset);
}

} // namespace sqstd
