#include "foundation/log.h"

#include "foundation/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Built before every other global object so that their constructors may
// log, and destroyed after them.
nLog s_default_log __attribute__((init_priority(101)));

} // namespace

nLog* g_log = &s_default_log;

namespace {

thread_local nLogProblemCount t_problems;

void CountProblem(const char* line) {
    if (line[0] != '[' || line[1] == '\0' || line[2] != ']') return;
    if (line[1] == '!') ++t_problems.errors;
    if (line[1] == '*') ++t_problems.warnings;
}

} // namespace

nLogProblemCount GetLogProblemCount() { return t_problems; }

nLogDocument::nLogDocument(const char* kind, const char* file)
    : m_kind(kind ? kind : "document"), m_file(file), m_before(t_problems) {}

bool nLogDocument::Finish(bool ok) const {
    if (!m_file || !*m_file) return ok;
    if (!ok) {
        *g_log << "[!] "
               << "Failed to load " << m_kind << " '" << m_file << "'.\n";
    } else if (t_problems.errors != m_before.errors) {
        *g_log << "[!] "
               << "Loaded " << m_kind << " '" << m_file << "' with errors.\n";
    } else if (t_problems.warnings != m_before.warnings) {
        *g_log << "[*] "
               << "Loaded " << m_kind << " '" << m_file << "' with warnings.\n";
    }
    return ok;
}

void SetLog(nLog* log) { g_log = log ? log : &s_default_log; }

nLog::nLog()
    : m_current(m_line_a), m_spare(m_line_b), m_level_mask(kLogAll), m_sink(nullptr),
      m_sink_context(nullptr) {
    m_line_a[0] = '\0';
    m_line_b[0] = '\0';
}

nLog::~nLog() { m_mutex.Close(); }

bool nLog::LevelPasses(const char* line, uint8_t mask) {
    if (!line) return false;
    if (line[0] != '[' || line[1] == '\0' || line[2] != ']') return (mask & kLogStandard) != 0;
    switch (line[1]) {
    case '!': return (mask & kLogError) != 0;
    case '*': return (mask & kLogWarning) != 0;
    case 'H': return (mask & kLogHeading) != 0;
    case 'S': return (mask & kLogScript) != 0;
    default: return true; // listings and other marked lines always print
    }
}

void nLog::Print(const char* line) {
    if (LevelPasses(line, m_level_mask)) Write(line);
}

void nLog::Write(const char* line) {
    if (m_sink) {
        m_sink(m_sink_context, line);
        return;
    }
    std::fputs(line, stdout);
    std::fflush(stdout);
}

nLog& nLog::AppendText(const char* text) { return AppendPiece(text, true); }

nLog& nLog::operator<<(nLogVerbatim piece) { return AppendPiece(piece.text, false); }

// Escaping here, where every piece of every line arrives, spares each line
// that names something from content its own escaping. The piece is added
// to the line in place; a cut never splits an escaped byte.
nLog& nLog::AppendPiece(const char* text, bool escape) {
    nMutexLock lock(&m_mutex);
    if (text) {
        size_t used = std::strlen(m_current);
        char form[4];
        for (const char* p = text; *p; ++p) {
            size_t length = 1;
            form[0] = *p;
            if (escape) length = EscapeControlByte(static_cast<unsigned char>(*p), form);
            if (used + length > kLineSize - 1) break;
            std::memcpy(m_current + used, form, length);
            used += length;
        }
        m_current[used] = '\0';
        if (std::strchr(text, '\n')) {
            CountProblem(m_current);
            Print(m_current);
            m_line_a[0] = '\0';
            m_line_b[0] = '\0';
        }
    }
    return *this;
}

nLog& nLog::AppendFormatted(const char* format, ...) {
    nMutexLock lock(&m_mutex);
    const int used = static_cast<int>(std::strlen(m_current));
    std::memcpy(m_spare, m_current, static_cast<size_t>(used) + 1);
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_spare + used, static_cast<size_t>(kLineSize - used), format, args);
    va_end(args);
    char* previous = m_current;
    m_current = m_spare;
    m_spare = previous;
    return *this;
}

nLog& nLog::AppendInt(int32_t value) { return AppendFormatted("%d", value); }
nLog& nLog::AppendUInt(uint32_t value) { return AppendFormatted("%u", value); }
nLog& nLog::AppendInt8(int8_t value) { return AppendFormatted("%d", static_cast<int>(value)); }
nLog& nLog::AppendUInt8(uint8_t value) {
    return AppendFormatted("%u", static_cast<unsigned>(value));
}
nLog& nLog::AppendInt16(int16_t value) { return AppendFormatted("%d", static_cast<int>(value)); }
nLog& nLog::AppendUInt16(uint16_t value) {
    return AppendFormatted("%u", static_cast<unsigned>(value));
}
nLog& nLog::AppendFloat(float value) { return AppendFormatted("%.3f", static_cast<double>(value)); }
nLog& nLog::AppendBool(bool value) { return AppendFormatted("%s", value ? "TRUE" : "FALSE"); }

nLog& nLog::operator<<(const nString& text) { return AppendText(text.CStr()); }

void nLog::ClearLine() {
    nMutexLock lock(&m_mutex);
    m_line_a[0] = '\0';
    m_line_b[0] = '\0';
}

void nLog::SetLevelMask(uint8_t mask) {
    nMutexLock lock(&m_mutex);
    m_level_mask = mask;
}

void nLog::SetSink(nLogSink sink, void* context) {
    nMutexLock lock(&m_mutex);
    m_sink = sink;
    m_sink_context = context;
}
