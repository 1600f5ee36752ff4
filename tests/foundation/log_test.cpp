/*
 * Checks how a log gathers streamed pieces into one line, escapes and cuts it, and drops or prints
 * it by its level mask. Most tests use a fixture whose sink copies each printed line into a
 * vector, so a test streams pieces and then compares the vector. The mask table builds a new log
 * for each case and calls Print directly, without streaming. The default log behind g_log is
 * checked apart: once during static initialisation and once when SetLog swaps it out and back.
 */
#include "foundation/log.h"
#include "foundation/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Global objects of other files may log from their constructors: the default
// log must be built before them.
struct LogsWhileStarting {
    // Runs before main, where no test is active, so the mask is only stored here and compared
    // later by a test.
    LogsWhileStarting() {
        mask_seen = g_log->GetLevelMask();
        g_log->AppendText(""); // touches the line buffers
        // Drops whatever was gathered, so nothing is left to lead the next line logged through
        // g_log.
        g_log->ClearLine();
    }
    uint8_t mask_seen;
};
LogsWhileStarting s_logs_while_starting;

TEST(GlobalLogTest, DefaultLogIsBuiltBeforeOtherGlobals) {
    EXPECT_EQ(s_logs_while_starting.mask_seen, kLogAll);
}

// A log whose printed lines are kept for inspection.
class CapturedLog : public ::testing::Test {
protected:
    void SetUp() override { log.SetSink(&Capture, &lines); }

    // The string made here is a copy, so a line stays valid for the checks whatever the log then
    // does with its buffer. No lock is taken.
    static void Capture(void* context, const char* line) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(line);
    }

    nLog log;
    std::vector<std::string> lines;
};

TEST_F(CapturedLog, PiecesGatherUntilANewline) {
    log << "a";
    EXPECT_TRUE(lines.empty());
    // A newline anywhere in a piece releases all that is gathered, the text after it included: "c"
    // goes out with "ab\n" and does not start the next line.
    log << "b\nc";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ab\nc");
    log << "d\n";
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "d\n");
}

TEST_F(CapturedLog, ValuesFormatAndWaitForTheNewline) {
    // Eight-bit integers must come out as numbers, not characters, and floats with three decimals:
    // 1.23456f gives 1.235 and 0.5 gives 0.500.
    log << "[*] "
        << "n=" << -5 << " u8=" << uint8_t{200} << " i8=" << int8_t{-3}
        << " u16=" << uint16_t{65535} << " i16=" << int16_t{-300} << " f=" << 1.23456f
        << " b=" << true << "," << false << " s='" << nString("name") << "'"
        << " u=" << 4000000000u << ' ' << size_t{7} << ' ' << int64_t{-8} << ' ' << 0.5;
    EXPECT_TRUE(lines.empty()); // only text pieces look for the line end
    log << ".\n";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[*] n=-5 u8=200 i8=-3 u16=65535 i16=-300 f=1.235 b=TRUE,FALSE "
                        "s='name' u=4000000000 7 -8 0.500.\n");
}

TEST_F(CapturedLog, PercentSignsPrintUnchanged) {
    // Pieces are text, never format strings; were the line used as one, %s and %d would read
    // arguments that do not exist.
    log << "100% done %s %d\n";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "100% done %s %d\n");
}

TEST_F(CapturedLog, NullPiecesAndClearLine) {
    log << static_cast<const char*>(nullptr) << "x";
    log.ClearLine();
    log << "y\n";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "y\n");
}

// Every piece reaches the line with its control characters written as
// "\xNN", but the newline: a name from content cannot drive the terminal.
// A verbatim piece (what a script prints) goes as it stands.
TEST_F(CapturedLog, ControlCharactersAreEscapedWhereTheLineIsMade) {
    log << "[*] "
        << "Item '" << nString("a\x1b[2J\x1b[31m\r\x07\x7f\t\x01") << "' of '"
        << "b\x1b]0;title\x07"
        << "' x\n";
    log << "[S] " << nLogVerbatim("\x1b[31mred\r") << "\n";
    log << "a\x1b\nb\x07\n";
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[*] Item 'a\\x1B[2J\\x1B[31m\\x0D\\x07\\x7F\\x09\\x01' of "
                        "'b\\x1B]0;title\\x07' x\n");
    EXPECT_EQ(lines[1], "[S] \x1b[31mred\r\n");
    EXPECT_EQ(lines[2], "a\\x1B\nb\\x07\n");
    // A cut at the end of the line never leaves half an escaped byte.
    const std::string fill(4093, 'x');
    // With 4093 characters taken and room for 4095, the four-character escape does not fit and is
    // left out whole. The newline after it is not stored either, though it still releases the
    // line.
    log << fill.c_str() << "\x1b\n";
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], fill);
}

TEST_F(CapturedLog, LongLinesAreCut) {
    const std::string chunk(3000, 'x');
    // 3000 + 3000 + 5 + 1 characters are sent and 4095 kept; the newline is past the cut but must
    // still print the line.
    log << chunk.c_str() << chunk.c_str() << 12345 << "\n";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 4095u);
}

TEST(LogLevelTest, MaskRules) {
    struct Case {
        const char* line;
        uint8_t mask;
        bool prints;
    };
    // A prefix needs its closing bracket as third character: "[x" counts as plain text and follows
    // kLogStandard. The last two rows also show that Print does not wait for a newline.
    const Case cases[] = {
        {"plain\n", kLogStandard, true},
        {"[!] x\n", kLogStandard, false},
        {"[!] x\n", kLogError, true},
        {"[*] x\n", kLogError, false},
        {"[*] x\n", kLogWarning, true},
        {"[H] x\n", kLogHeading, true},
        {"[H] x\n", kLogAll & ~kLogHeading, false},
        {"[S] x\n", kLogScript, true},
        {"[S] x\n", kLogStandard, false},
        {"[|] list\n", 0, true}, // other bracketed prefixes always print
        {"[#]\n", 0, true},
        {"plain\n", 0, false},
        {"[x\n", kLogStandard, true},
        {"[x\n", kLogError, false},
        {"[", kLogStandard, true},
        {"", kLogStandard, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        nLog log;
        log.SetSink(
            [](void* context, const char* line) {
                static_cast<std::vector<std::string>*>(context)->emplace_back(line);
            },
            &lines);
        log.SetLevelMask(c.mask);
        log.Print(c.line);
        EXPECT_EQ(lines.size(), c.prints ? 1u : 0u) << c.line << " mask " << int(c.mask);
    }
}

TEST_F(CapturedLog, PrefixIsItsOwnPiece) {
    log.SetLevelMask(kLogStandard);
    // The prefix decides for the whole line: with only kLogStandard set, the later pieces vanish
    // too, though they look plain by themselves. The lines after it are judged afresh.
    log << "[!] "
        << "Failed to open '"
        << "a.tga"
        << "'.\n";
    log << "[|] "
        << "list\n";
    log << "Loaded '"
        << "b"
        << "'.\n";
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[|] list\n");
    EXPECT_EQ(lines[1], "Loaded 'b'.\n");
}

TEST_F(CapturedLog, ManyThreadsLogWholeLines) {
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            const std::string text = std::string(1, static_cast<char>('A' + t)) + "\n";
            // Text and newline go in as one piece, so each call is a complete line. Capture
            // appends to a shared vector, so the log has to call the sink from one thread at a
            // time.
            for (int i = 0; i < kLines; ++i) log << text.c_str();
        });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
    // Two characters each means no line mixed with another; the order between threads is left
    // open.
    for (const std::string& line : lines) EXPECT_EQ(line.size(), 2u);
}

TEST(GlobalLogTest, SetLogSwitchesAndReturnsToTheDefault) {
    nLog* const default_log = g_log;
    ASSERT_NE(default_log, nullptr);
    nLog mine;
    SetLog(&mine);
    EXPECT_EQ(g_log, &mine);
    // Must come before mine goes out of scope, or g_log would keep pointing at a destroyed log.
    SetLog(nullptr);
    EXPECT_EQ(g_log, default_log);
}

} // namespace
