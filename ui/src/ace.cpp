// ACE command lists: the compiler of the command text and the unit that
// runs the compiled list step by step.
#include "ui/ace.h"

#include "foundation/log.h"
#include "foundation/nml.h"

#include <cstring>
#include <new>

namespace {

constexpr int32_t kMaxParameters = 3;
constexpr float kMinDuration = 0.001f;

} // namespace

bool nACECommand::operator==(const nACECommand& other) const {
    return code == other.code && duration == other.duration &&
           parameters[0] == other.parameters[0] && parameters[1] == other.parameters[1] &&
           parameters[2] == other.parameters[2];
}

// ---------------------------------------------------------------------------
// nACEUnit

bool nACEUnit::Execute(nACECommand* command, float slice) {
    if (!command || slice == 0.0f) return false;
    switch (command->code) {
    case kACENext:
        // Without a loop mark the current step becomes null: the list stops.
        command->remaining = 0.0f;
        m_current_step = m_loop_mark;
        break;
    case kACELoop:
        command->remaining = 0.0f;
        m_loop_mark = m_current_step;
        break;
    case kACESeparator:
        *g_log << "[*] "
               << "ACE unit is executing exec opcode (?!).\n";
        break;
    default: break;
    }
    return true;
}

void nACEUnit::ResetCommandList() {
    m_commands.Clear();
    m_current_step = nullptr;
    m_loop_mark = nullptr;
}

void nACEUnit::Update(nACEUnit* unit, float dt) { UpdateUnit(unit, dt); }

void nACEUnit::DumpCommandList() const {
    for (const nACECommandNode* node = m_commands.GetHead(); node; node = node->next) {
        const nACECommand& c = node->item;
        *g_log << "Command [" << c.code << "] : " << c.duration << "s, parm = {" << c.parameters[0]
               << ", " << c.parameters[1] << ", " << c.parameters[2] << "}.\n";
    }
}

// ---------------------------------------------------------------------------
// nACEManager

nACEManager::nACEManager() {
    DefineCommand("nop", kACENop, 0);
    DefineCommand("loop", kACELoop, 0);
    DefineCommand("next", kACENext, 0);
    m_negative_locked = true;
}

bool nACEManager::DefineCommand(const char* name, int32_t code, int32_t parameter_count) {
    if (m_negative_locked && code < 0) {
        *g_log << "[!] "
               << "Negative command codes are reserved.\n";
        return false;
    }
    auto* define = new (std::nothrow) nACEDefine(name, code, parameter_count);
    if (!define) {
        *g_log << "[!] "
               << "Failed to allocate new container to define ACE command '" << name << "'.\n";
        return false;
    }
    m_defines.Add(define);
    return true;
}

const nACEDefine* nACEManager::FindDefine(const char* name) const {
    return static_cast<const nACEDefine*>(m_defines.FindCStr(name));
}

int32_t nACEManager::LoadCommandList(const char* text, nACEUnit* unit) const {
    if (!text) {
        *g_log << "[!] "
               << "Cannot load a null command list.\n";
        return -1;
    }
    if (!unit) return -1;
    unit->ResetCommandList();
    const char* const end = text + std::strlen(text);
    const char* p = SkipSpaceAndComments(text, end);
    int32_t entries = 0;
    // Every error leaves what was compiled in the list but no current step,
    // so nothing of a list that failed runs.
    while (p < end) {
        nACECommandNode* node = unit->m_commands.InsertAfter(nACECommand{});
        if (!node) {
            *g_log << "[!] "
                   << "Failed to allocate ACE command.\n";
            return -1;
        }
        ++entries;
        nACECommand& command = node->item;

        const char* token_end = FindTokenEnd(p, end);
        const nString name(p, token_end);
        const nACEDefine* define = FindDefine(name.CStr());
        if (!define) {
            *g_log << "[!] "
                   << "Undefined ACE command '" << name << "'.\n";
            return -1;
        }
        command.code = define->GetCode();

        p = SkipSpaceAndComments(token_end, end);
        if (p >= end) {
            *g_log << "[!] "
                   << "No duration for ACE command '" << name << "'.\n";
            return -1;
        }
        // A '-' ends the duration's token: durations cannot be negative.
        token_end = FindTokenEnd(p, end);
        const float duration = StringToFloat(p, token_end);
        command.duration = duration >= kMinDuration ? duration : kMinDuration;
        command.remaining = command.duration;
        p = SkipSpaceAndComments(token_end, end);

        int32_t count = 0;
        while (p < end && *p != '+' && *p != ';') {
            if (count == kMaxParameters) {
                *g_log << "[!] "
                       << "ACE compiled with " << kMaxParameters
                       << " command parameter(s) maximum.\n";
                return -1;
            }
            if (*p != ',') {
                *g_log << "[!] "
                       << "Expected ',' in ACE list declaration.\n";
                return -1;
            }
            p = SkipSpaceAndComments(p + 1, end);
            if (p >= end) {
                *g_log << "[!] "
                       << "Expected ACE command parameter following ','.\n";
                return -1;
            }
            // Parameters may be negative.
            token_end = FindTokenEnd(p, end, true);
            command.parameters[count++] = StringToFloat(p, token_end);
            p = SkipSpaceAndComments(token_end, end);
        }
        if (p >= end) {
            *g_log << "[!] "
                   << "Mangled ACE command list.\n";
            return -1;
        }
        if (count != define->GetParameterCount()) {
            *g_log << "[!] "
                   << "ACE command '" << name << "' takes " << define->GetParameterCount()
                   << " parameter(s), found " << count << ".\n";
            return -1;
        }
        const bool ends_step = *p == ';';
        p = SkipSpaceAndComments(p + 1, end);
        // A separator stands between two steps; after the last one it would
        // separate nothing (the list ends there either way).
        if (ends_step && p < end) {
            nACECommand separator;
            separator.code = kACESeparator;
            if (!unit->m_commands.InsertAfter(separator)) {
                *g_log << "[!] "
                       << "Failed to allocate ACE command.\n";
                return -1;
            }
            ++entries;
        }
    }
    unit->m_current_step = unit->m_commands.GetHead();
    if (unit->m_current_step) unit->OnCommandListStarted();
    return entries;
}

void DefineACE2DCommands(nACEManager* manager) {
    static const struct {
        const char* name;
        int32_t code;
        int32_t parameters;
    } kCommands[] = {{"toalpha", kACEToAlpha, 1},
                     {"toposition", kACEToPosition, 2},
                     {"toscale", kACEToScale, 2},
                     {"toangle", kACEToAngle, 1},
                     {"show", kACEShow, 0},
                     {"hide", kACEHide, 0},
                     {"globalfade", kACEGlobalFade, 1}};
    for (const auto& command : kCommands)
        manager->DefineCommand(command.name, command.code, command.parameters);
}
