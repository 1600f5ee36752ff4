// ACE command lists: small timed scripts of interpolation commands.
//
// Each command runs for a duration; commands joined by '+' run together as
// one step, steps separated by ';' run one after the other, and a "loop" /
// "next" pair repeats the steps between them. A manager (nACEManager) holds
// the vocabulary (names, codes, parameter counts) and compiles text into a
// unit's list; the unit (nACEUnit) is advanced once a frame and hands each
// command of its current step one time slice through its virtual Execute.
// Sprites, windows, the 2D scene and managed 3D items are units; each kind
// acts on the codes of its own vocabulary and hands the rest to the base.
#pragma once

#include "foundation/containers.h"

#include <cstdint>

// Codes the list itself uses; vocabulary commands have codes from 0 up.
enum nACECode : int32_t {
    kACENop = -1,
    kACESeparator = -2,
    kACELoop = -3,
    kACENext = -4,
};

// Entries with no more time than this are finished.
constexpr float kACEFinished = 0.00001f;

struct nACECommand {
    int32_t code = kACENop;
    float duration = 0.0f;  // seconds, at least 0.001 once compiled
    float remaining = 0.0f; // seconds still to run; the duration at the start
    float parameters[3] = {0.0f, 0.0f, 0.0f};

    // Same code, duration and parameters; the time still to run is not
    // compared.
    bool operator==(const nACECommand& other) const;
};

using nACECommandNode = nListNode<nACECommand>;

// The fraction of the way to a target that one slice covers: slice over the
// time that was still to run before it. The last slice of a command gives 1.
inline float ACESliceFraction(const nACECommand& command, float slice) {
    return slice / command.remaining;
}

// A value moved toward its target by a fraction; a fraction of 1 or more
// lands on the target exactly, so a finished command leaves no rounding
// error behind.
inline float ACEMoveToward(float value, float target, float fraction) {
    return fraction >= 1.0f ? target : value + fraction * (target - value);
}

class nACEUnit {
public:
    nACEUnit() = default;
    nACEUnit(const nACEUnit&) = delete;
    nACEUnit& operator=(const nACEUnit&) = delete;

    // Applies one command for one slice of seconds. The base handles the
    // list's own codes: "next" jumps back to the loop mark (or stops the list
    // when there is none), "loop" sets the mark; both finish at once. False
    // for a null command or a zero slice.
    virtual bool Execute(nACECommand* command, float slice);
    virtual ~nACEUnit() = default;

    // Frees every command; the unit is done afterwards.
    void ResetCommandList();
    // Advances a unit by one frame of dt seconds: every unfinished command
    // of the current step gets a slice of at most its remaining time; the
    // step ends when none is left running. Time left over in a frame is not
    // carried into the next step.
    static void Update(nACEUnit* unit, float dt);
    // The same walk for a unit whose kind is known: a kind whose Execute is
    // final gets it called directly, without a virtual call per command.
    template <class Unit> static void UpdateUnit(Unit* unit, float dt);
    // No step left to run: never loaded, empty, stopped or finished.
    bool IsDone() const { return m_current_step == nullptr; }
    // One standard log line per command.
    void DumpCommandList() const;

    const nList<nACECommand>& GetCommandList() const { return m_commands; }
    nACECommandNode* GetCurrentStep() const { return m_current_step; }
    nACECommandNode* GetLoopMark() const { return m_loop_mark; }

protected:
    // Called when a compiled list starts at its first step.
    virtual void OnCommandListStarted() {}

private:
    friend class nACEManager;

    nList<nACECommand> m_commands;
    // First command of the step being run; null when done.
    nACECommandNode* m_current_step = nullptr;
    // First command of the step holding the last "loop" executed.
    nACECommandNode* m_loop_mark = nullptr;
};

template <class Unit> [[gnu::always_inline]] inline void nACEUnit::UpdateUnit(Unit* unit, float dt) {
    if (!unit || !unit->m_current_step) return;
    // A negative (or NaN) frame time would push commands away from their
    // targets and never let them finish.
    if (!(dt >= 0.0f)) dt = 0.0f;
    bool running = false;
    bool looped = false;
    nACECommandNode* node = unit->m_current_step;
    for (; node; node = node->next) {
        nACECommand& command = node->item;
        if (command.code == kACESeparator) break;
        if (!(command.remaining > kACEFinished)) continue;
        float slice = command.remaining;
        if (command.remaining > dt) {
            slice = dt;
            running = true;
        }
        unit->Execute(&command, slice);
        // Execute may have finished the command itself (show, hide, loop,
        // next); the slice still comes off what it left.
        const int32_t code = command.code;
        command.remaining -= slice;
        if (code == kACENext) looped = true;
    }
    nACECommandNode* const walk_end = node ? node->next : nullptr;
    if (looped) {
        // Execute already moved the current step back to the mark; the steps
        // from there to here run again from the start.
        for (nACECommandNode* n = unit->m_loop_mark; n && n != walk_end; n = n->next)
            n->item.remaining = n->item.duration;
    } else if (!running) {
        unit->m_current_step = walk_end;
    }
}

// One name of a vocabulary.
class nACEDefine : public nLinkedListEntryId {
public:
    nACEDefine(const char* name, int32_t code, int32_t parameter_count)
        : nLinkedListEntryId(name), m_code(code), m_parameter_count(parameter_count) {}

    int32_t GetCode() const { return m_code; }
    int32_t GetParameterCount() const { return m_parameter_count; }

private:
    int32_t m_code;
    int32_t m_parameter_count;
};

class nACEManager {
public:
    // The built-in "nop", "loop" and "next"; further negative codes are
    // refused from then on.
    nACEManager();
    ~nACEManager() = default;
    nACEManager(const nACEManager&) = delete;
    nACEManager& operator=(const nACEManager&) = delete;

    // Adds a name at the end of the vocabulary (the first of two equal names
    // is the one found).
    bool DefineCommand(const char* name, int32_t code, int32_t parameter_count);
    // The define of a name, or null.
    const nACEDefine* FindDefine(const char* name) const;

    // Compiles zero-terminated text into the unit, replacing its list, and
    // starts it at the first step. Returns the number of entries (commands
    // and the separators between steps), or -1 after an error line; a list
    // that fails to compile leaves the unit stopped.
    int32_t LoadCommandList(const char* text, nACEUnit* unit) const;

private:
    bool m_negative_locked = false;
    nLinkedListId m_defines;
};

// The vocabulary of sprites, windows and the 2D scene.
enum nACE2DCode : int32_t {
    kACEToAlpha = 0,    // target opacity
    kACEToPosition = 1, // target x, y
    kACEToScale = 2,    // target x, y
    kACEToAngle = 3,    // target angle in degrees
    kACEShow = 4,
    kACEHide = 5,
    kACEGlobalFade = 6, // target fade of the whole 2D scene
};

// Defines the seven 2D commands in a manager.
void DefineACE2DCommands(nACEManager* manager);
