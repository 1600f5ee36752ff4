// The levelled log that receives every message of the program.
//
// Messages are streamed in pieces; a line is printed when a piece holding a
// newline arrives:
//     *g_log << "[!] " << "Failed to open '" << name << "'.\n";
// The first three characters of the line choose its level: "[!]" error,
// "[*]" warning, "[H]" heading, "[S]" script output, no bracket: standard.
// Any other bracketed prefix (such as "[|] " for listings) always prints.
#pragma once

#include "foundation/thread.h"

#include <cstdint>

class nString;

// A piece that goes into its line as it stands. Every other piece has its
// bytes below 0x20 other than the newline, and 0x7F, written as "\xNN": a
// name from content (a document, script, item or entry name) can then
// neither clear, recolour or overwrite the terminal that shows the log nor
// ring its bell. What a script prints itself is its author's own text and
// goes out verbatim:
//     *g_log << "[S] " << nLogVerbatim(text) << "\n";
struct nLogVerbatim {
    explicit nLogVerbatim(const char* piece) : text(piece) {}
    const char* text;
};

enum nLogLevel : uint8_t {
    kLogStandard = 0x01,
    kLogHeading = 0x02,
    kLogWarning = 0x04,
    kLogError = 0x08,
    kLogScript = 0x10,
    kLogAll = 0xFF,
};

// Receives every printed line; context is what was given with the sink.
using nLogSink = void (*)(void* context, const char* line);

class nLog {
public:
    static constexpr int kLineSize = 4096;

    nLog();
    virtual ~nLog();
    nLog(const nLog&) = delete;
    nLog& operator=(const nLog&) = delete;

    // Prints one finished line when its level passes the mask; the text goes
    // to the sink unchanged (standard output without one).
    virtual void Print(const char* line);

    // Appends a piece, its control characters escaped; a piece with a
    // newline prints everything buffered. A null piece is ignored. Text
    // beyond 4095 characters is cut.
    nLog& AppendText(const char* text);
    nLog& AppendInt(int32_t value);
    nLog& AppendUInt(uint32_t value);
    nLog& AppendInt8(int8_t value);
    nLog& AppendUInt8(uint8_t value);
    nLog& AppendInt16(int16_t value);
    nLog& AppendUInt16(uint16_t value);
    nLog& AppendFloat(float value); // three decimals
    nLog& AppendBool(bool value);   // "TRUE" or "FALSE"

    nLog& operator<<(const char* text) { return AppendText(text); }
    nLog& operator<<(const nString& text);
    // A single character is text, not a number.
    nLog& operator<<(char c) {
        const char text[2] = {c, '\0'};
        return AppendText(text);
    }
    nLog& operator<<(int32_t value) { return AppendInt(value); }
    nLog& operator<<(uint32_t value) { return AppendUInt(value); }
    nLog& operator<<(int8_t value) { return AppendInt8(value); }
    nLog& operator<<(uint8_t value) { return AppendUInt8(value); }
    nLog& operator<<(int16_t value) { return AppendInt16(value); }
    nLog& operator<<(uint16_t value) { return AppendUInt16(value); }
    nLog& operator<<(long value) { return AppendFormatted("%ld", value); }
    nLog& operator<<(unsigned long value) { return AppendFormatted("%lu", value); }
    nLog& operator<<(float value) { return AppendFloat(value); }
    nLog& operator<<(double value) { return AppendFloat(static_cast<float>(value)); }
    nLog& operator<<(bool value) { return AppendBool(value); }
    nLog& operator<<(nLogVerbatim piece);

    // Forgets the pieces gathered so far.
    void ClearLine();
    void SetLevelMask(uint8_t mask);
    uint8_t GetLevelMask() const { return m_level_mask; }
    // Where printed lines go; null restores standard output.
    void SetSink(nLogSink sink, void* context);

    // Whether a finished line prints under a mask.
    static bool LevelPasses(const char* line, uint8_t mask);

protected:
    // Hands a line to the sink or standard output.
    void Write(const char* line);

private:
    nLog& AppendPiece(const char* text, bool escape);
    nLog& AppendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));

    nMutex m_mutex;
    char m_line_a[kLineSize];
    char m_line_b[kLineSize];
    char* m_current;
    char* m_spare;
    uint8_t m_level_mask;
    nLogSink m_sink;
    void* m_sink_context;
};

// The current log; never null.
extern nLog* g_log;

// Makes a log current; null returns to the default log.
void SetLog(nLog* log);

// The error and warning lines finished on the calling thread so far, through
// any log and whether printed or not: a reader compares them before and
// after to learn whether its work raised any.
struct nLogProblemCount {
    uint32_t errors = 0;
    uint32_t warnings = 0;
};
nLogProblemCount GetLogProblemCount();

// Names a document after the lines that reading it raised, so an author can
// tell which file they are about. Made before the reading; Finish after it
// logs, when the reading failed, "[!] Failed to load <kind> '<file>'.", and
// when it raised errors or warnings, "Loaded <kind> '<file>' with errors."
// ("[!]") or "... with warnings." ("[*]"). Nothing for a document without a
// file name.
class nLogDocument {
public:
    nLogDocument(const char* kind, const char* file);
    nLogDocument(const nLogDocument&) = delete;
    nLogDocument& operator=(const nLogDocument&) = delete;

    // Returns ok.
    bool Finish(bool ok) const;

private:
    const char* m_kind;
    const char* m_file;
    nLogProblemCount m_before;
};
