#include "script/scriptvm.h"

#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "script/binding.h"
#include "script/cobject.h"
#include "squirrel/sqstdlib.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

nSquirrelVM* MachineOf(HSQUIRRELVM vm) { return static_cast<nSquirrelVM*>(sq_getforeignptr(vm)); }

void ScriptPrintHandler(HSQUIRRELVM, const SQChar* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *g_log << "[S] " << nLogVerbatim(text) << "\n";
}

void ScriptCompileErrorHandler(HSQUIRRELVM vm, const SQChar* description, const SQChar* source,
                               SQInteger line, SQInteger column) {
    if (nSquirrelVM* machine = MachineOf(vm))
        machine->OnCompileError(description, source, static_cast<int32_t>(line),
                                static_cast<int32_t>(column));
}

// The thrown value as an author reads it: a plain value as the language
// prints it, anything else by its type (its own _tostring would run script
// code inside the handler).
nString DescribeThrown(HSQUIRRELVM vm, SQInteger index) {
    switch (sq_gettype(vm, index)) {
    case OT_STRING:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL:
    case OT_NULL: {
        nString text;
        const SQChar* converted = nullptr;
        if (SQ_SUCCEEDED(sq_tostring(vm, index))) {
            if (SQ_SUCCEEDED(sq_getstring(vm, -1, &converted))) text.AssignCStr(converted);
            sq_pop(vm, 1);
        }
        return text;
    }
    case OT_TABLE: return nString("(table)");
    case OT_ARRAY: return nString("(array)");
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: return nString("(function)");
    case OT_CLASS: return nString("(class)");
    case OT_INSTANCE: return nString("(instance)");
    default: return nString("(value)");
    }
}

// Where the error came from, for the line that names it: the innermost
// script frame, so that an error raised by a native names the script line
// that called it. A function without a name (a table member's function)
// is a script frame like any other.
void LogRuntimeError(HSQUIRRELVM vm, const nString& thrown) {
    SQStackInfos info{};
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &info)); ++level) {
        if (info.line < 0) continue;
        *g_log << "[!] "
               << "Runtime error in '" << (info.source ? info.source : "") << "' at line "
               << static_cast<int32_t>(info.line) << ": " << thrown << "\n";
        return;
    }
    *g_log << "[!] "
           << "Runtime error: " << thrown << "\n";
}

SQInteger ScriptRuntimeErrorHandler(HSQUIRRELVM vm) {
    nString report;
    nString first;
    const SQInteger top = sq_gettop(vm);
    for (SQInteger i = 2; i <= top; ++i) {
        const SQChar* text = nullptr;
        if (sq_gettype(vm, i) != OT_STRING || SQ_FAILED(sq_getstring(vm, i, &text))) continue;
        if (i == 2) first.AssignCStr(text);
        const nString line = nString::Format("Exception: %s\n", text);
        *g_log << "[|] " << line;
        report.Append(line);
    }
    nString stack;
    DumpScriptCallStack(vm, "CS", &stack);
    report.Append(stack);
    nSquirrelVM* machine = MachineOf(vm);
    // Only the error that stops the machine is named: a later one (a
    // handler's own, or one raised while the machine winds down) is not the
    // author's to chase.
    if (machine && !machine->IsKilled()) LogRuntimeError(vm, DescribeThrown(vm, 2));
    if (machine) machine->Kill(1, first.CStr(), true);
    const SQRESULT result = sq_suspendvm(vm);
    if (machine && machine->GetEngine()) {
        if (nScriptErrorCallback callback = machine->GetEngine()->GetCallbacks().script_error)
            callback(report);
    }
    return result;
}

// The registry slot that keeps the handler Open installs, by which a failed
// call tells whether that handler is the one its error went to.
const char kRuntimeErrorHandlerKey[] = "ov.runtime_error_handler";

bool OwnHandlerInstalled(HSQUIRRELVM vm) {
    sq_pushregistrytable(vm);
    sq_pushstring(vm, kRuntimeErrorHandlerKey, -1);
    if (SQ_FAILED(sq_rawget(vm, -2))) {
        sq_pop(vm, 1);
        return false;
    }
    sq_geterrorhandler(vm);
    HSQOBJECT own{}, installed{};
    sq_getstackobj(vm, -2, &own);
    sq_getstackobj(vm, -1, &installed);
    sq_pop(vm, 3);
    return own._type == installed._type && own._unVal.raw == installed._unVal.raw;
}

// A call that failed with the machine still running: its error never reached
// the handler, whose own call failed. It stops the machine all the same,
// named as the handler names an error, so that no failed call passes in
// silence. A handler a script installed instead decides for itself.
void ReportUnhandledError(HSQUIRRELVM vm) {
    nSquirrelVM* machine = MachineOf(vm);
    if (!machine || machine->IsKilled() || !OwnHandlerInstalled(vm)) return;
    sq_getlasterror(vm);
    const SQChar* text = "";
    if (sq_gettype(vm, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -1, &text)))
        *g_log << "[|] " << nString::Format("Exception: %s\n", text);
    LogRuntimeError(vm, DescribeThrown(vm, -1));
    machine->Kill(1, text, true);
    sq_pop(vm, 1);
}

} // namespace

// ---------------------------------------------------------------------------
// Arguments

nScriptArgument::~nScriptArgument() { ReleaseObject(); }

void nScriptArgument::ReleaseObject() {
    if (m_owned && m_object) delete m_object;
    m_object = nullptr;
}

void nScriptArgument::Clear() {
    ReleaseObject();
    m_kind = kNone;
    m_value.Reset();
}

void nScriptArgument::SetBool(bool value) {
    ReleaseObject();
    m_kind = kValue;
    m_value.SetBool(value);
}

void nScriptArgument::SetInt(int32_t value) {
    ReleaseObject();
    m_kind = kValue;
    m_value.SetInt(value);
}

void nScriptArgument::SetFloat(float value) {
    ReleaseObject();
    m_kind = kValue;
    m_value.SetFloat(value);
}

void nScriptArgument::SetString(const char* value) {
    ReleaseObject();
    m_kind = kValue;
    m_value.SetString(value ? value : "");
}

void nScriptArgument::SetVariant(const nVariant& value) {
    ReleaseObject();
    m_kind = kValue;
    m_value.Assign(value);
}

void nScriptArgument::SetObject(nScriptObject* object, bool owned) {
    // Setting the object already held must not delete it under itself.
    if (object != m_object) ReleaseObject();
    m_kind = kObject;
    m_object = object;
    m_owned = owned;
}

void nScriptArgument::SetPointer(int32_t type, void* pointer) {
    ReleaseObject();
    m_kind = kPointer;
    m_pointer = pointer;
    m_type = type;
}

nScriptObject* nScriptArgument::TakeObject() {
    nScriptObject* object = m_object;
    m_object = nullptr;
    return object;
}

// ---------------------------------------------------------------------------
// Machine

void nScriptVM::Kill(int32_t reason, const char* message, bool) {
    if (m_killed) return;
    m_killed = true;
    m_kill_reason = reason;
    m_kill_message.AssignCStr(message ? message : "");
    *g_log << "[!] "
           << "Killing VM with reason '" << m_kill_message << "'.\n";
}

void nScriptVM::SetErrorLocation(const char* source, int32_t line) {
    if (source)
        m_error_source.AssignCStr(source);
    else
        m_error_source.Clear();
    m_error_line = line;
}

bool nSquirrelVM::Open() {
    Close();
    HSQUIRRELVM vm = sq_open(1024);
    if (!vm) return false;
    sq_setmemorybudget(vm, kMemoryBudget);
    m_vm = vm;
    ++m_generation;
    sq_setforeignptr(vm, this);
    sq_setcompilererrorhandler(vm, ScriptCompileErrorHandler);
    sq_setprintfunc(vm, ScriptPrintHandler, ScriptPrintHandler);
    sq_newclosure(vm, ScriptRuntimeErrorHandler, 0);
    sq_pushregistrytable(vm);
    sq_pushstring(vm, kRuntimeErrorHandlerKey, -1);
    sq_push(vm, -3);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    sq_seterrorhandler(vm);
    sq_registerbaselib(vm);

    sq_pushroottable(vm);
    sqstd_register_stdlibs(vm);
    for (int32_t type = 0; type < kObjectTypeCount; ++type) {
        const char* constant = GetObjectTypeConstant(type);
        if (!constant) continue;
        sq_pushstring(vm, constant, -1);
        sq_pushinteger(vm, type);
        sq_newslot(vm, -3, SQFalse);
    }
    sq_pop(vm, 1);
    RegisterNativeClass(vm, GetCObjectClassDecl());
    StartStopCheck();
    return true;
}

void nSquirrelVM::Close() {
    // The ticker reaches the interpreter from its own thread.
    m_stop_ticker.Stop();
    if (m_vm) {
        // Release hooks run while the interpreter is torn down; whatever they
        // reach of this machine must already see it closed.
        HSQUIRRELVM vm = m_vm;
        m_vm = nullptr;
        m_call_arguments = 0;
        m_call_base = -1;
        m_runs_since_collection = 0;
        m_held_after_collection = 0;
        sq_close(vm);
    }
    ClearKilled();
}

void nSquirrelVM::Kill(int32_t reason, const char* message, bool record_location) {
    if (IsKilled()) return;
    if (record_location) {
        SQStackInfos info{};
        if (m_vm && SQ_SUCCEEDED(sq_stackinfos(m_vm, 1, &info)) && (info.funcname || info.line >= 0))
            SetErrorLocation(info.source, info.line);
        else
            SetErrorLocation(nullptr, 0);
    }
    nScriptVM::Kill(reason, message, record_location);
}

void nSquirrelVM::SetStopCheck(StopCheck check, void* context) {
    m_stop_ticker.Stop();
    m_stop_check = check;
    m_stop_context = context;
    StartStopCheck();
}

void nSquirrelVM::StartStopCheck() {
    if (!m_vm) return;
    sq_setstopcheck(m_vm, m_stop_check ? RunStopCheck : nullptr);
    // Without the ticker scripts still run; they just cannot be stopped.
    if (m_stop_check)
        m_stop_ticker.Start(
            kStopCheckMs, [](void* vm) { sq_requeststopcheck(static_cast<HSQUIRRELVM>(vm)); },
            m_vm);
}

const SQChar* nSquirrelVM::RunStopCheck(HSQUIRRELVM vm) {
    nSquirrelVM* machine = MachineOf(vm);
    return machine && machine->m_stop_check ? machine->m_stop_check(machine->m_stop_context)
                                            : nullptr;
}

void nSquirrelVM::OnCompileError(const char* description, const char* source, int32_t line,
                                 int32_t column) {
    if (IsKilled()) return;
    SetErrorLocation(source, line);
    *g_log << "[!] "
           << "Compile error in '" << (source ? source : "") << "' at line " << line << ", column "
           << column << ": " << (description ? description : "") << "\n";
    Kill(0, description, false);
}

bool nSquirrelVM::PushScope(nScriptObject* scope) {
    if (!scope) {
        sq_pushroottable(m_vm);
        return true;
    }
    // A handle from another machine or an earlier interpreter is dangling.
    auto* object = static_cast<nSquirrelObject*>(scope);
    if (scope->GetMachine() != this || !object->IsCurrent()) return false;
    sq_pushobject(m_vm, object->GetHandle());
    return true;
}

bool nSquirrelVM::PushSlot(const char* name, nScriptObject* scope) {
    if (!PushScope(scope)) return false;
    sq_pushstring(m_vm, name, -1);
    return SQ_SUCCEEDED(sq_get(m_vm, -2));
}

bool nSquirrelVM::RunScriptFile(const char* path) {
    if (!m_vm || IsKilled()) return false;
    const bool ran = CompileAndRunScriptFile(m_vm, path);
    // A file run again (every script unit runs its file at set-up) declares
    // its classes again; each class it replaces lingers in a reference cycle
    // with its methods until the cycles are collected, so they are, every
    // so many runs. A collection walks everything the scripts hold, so it
    // also waits for that to have grown by half: the set-up of n units then
    // costs time in proportion to n, not to its square, and what lingers
    // stays within half of what lives.
    if (m_vm && ++m_runs_since_collection >= kRunsPerCollection &&
        sq_getmemoryused(m_vm) >= m_held_after_collection + m_held_after_collection / 2) {
        m_runs_since_collection = 0;
        sq_collectgarbage(m_vm);
        m_held_after_collection = sq_getmemoryused(m_vm);
    }
    return ran;
}

nScriptObject* nSquirrelVM::FindObject(const char* name, nScriptObject* scope) {
    if (!m_vm || !name) return nullptr;
    const SQInteger top = sq_gettop(m_vm);
    nScriptObject* found = PushSlot(name, scope) ? WrapStackValue(-1) : nullptr;
    sq_settop(m_vm, top);
    return found;
}

bool nSquirrelVM::GetVariable(const char* name, nScriptArgument& out, nScriptObject* scope) {
    if (!m_vm || !name) return false;
    const SQInteger top = sq_gettop(m_vm);
    const bool found = PushSlot(name, scope) && ReadValue(-1, out);
    sq_settop(m_vm, top);
    return found;
}

bool nSquirrelVM::SetVariable(const char* name, const nScriptArgument& value,
                              nScriptObject* scope) {
    if (!m_vm || !name) return false;
    const SQInteger top = sq_gettop(m_vm);
    if (!PushScope(scope)) {
        sq_settop(m_vm, top);
        return false;
    }
    const SQObjectType type = sq_gettype(m_vm, -1);
    sq_pushstring(m_vm, name, -1);
    PushValue(value);
    // Tables and classes gain a slot for a new name; instances only take
    // members their class declares.
    const SQRESULT stored =
        (type == OT_TABLE || type == OT_CLASS) ? sq_newslot(m_vm, -3, SQFalse) : sq_set(m_vm, -3);
    sq_settop(m_vm, top);
    return SQ_SUCCEEDED(stored);
}

nScriptObject* nSquirrelVM::NewTable() {
    if (!m_vm) return nullptr;
    sq_newtable(m_vm);
    nScriptObject* table = WrapStackValue(-1);
    sq_pop(m_vm, 1);
    return table;
}

nScriptObject* nSquirrelVM::NewArray() {
    if (!m_vm) return nullptr;
    sq_newarray(m_vm, 0);
    nScriptObject* array = WrapStackValue(-1);
    sq_pop(m_vm, 1);
    return array;
}

bool nSquirrelVM::ArrayAppend(const nScriptArgument& value, nScriptObject* array) {
    if (!m_vm) return false;
    const SQInteger top = sq_gettop(m_vm);
    bool appended = false;
    if (PushScope(array)) {
        PushValue(value);
        appended = SQ_SUCCEEDED(sq_arrayappend(m_vm, -2));
    }
    sq_settop(m_vm, top);
    return appended;
}

bool nSquirrelVM::PrepareCall(const char* name, nScriptObject* function,
                              nScriptObject* environment) {
    if (!m_vm || IsKilled()) return false;
    const SQInteger top = sq_gettop(m_vm);
    bool found = false;
    if (function) {
        found = PushScope(function);
    } else if (name && PushSlot(name, environment)) {
        sq_remove(m_vm, -2);
        found = true;
    }
    // A plain value where a function was looked for (a script that set
    // the name to null, say) is no call: its failure would be taken for
    // the script's own runtime error.
    if (found) {
        switch (sq_gettype(m_vm, -1)) {
        case OT_NULL: case OT_BOOL: case OT_INTEGER: case OT_FLOAT: case OT_STRING: case OT_ARRAY:
            found = false;
            break;
        default: break;
        }
    }
    if (!found || !PushScope(environment)) {
        sq_settop(m_vm, top);
        return false;
    }
    m_call_base = top;
    m_call_arguments = 1;
    return true;
}

bool nSquirrelVM::PushCallArgument(const nScriptArgument& value) {
    // Without a call in preparation the value would land under someone
    // else's frame.
    if (!m_vm || m_call_base < 0) return false;
    ++m_call_arguments;
    return PushValue(value);
}

bool nSquirrelVM::ExecuteCall(nScriptArgument* result) {
    if (!m_vm || m_call_base < 0) return false;
    // Natives called by the script may make calls of their own; this call
    // keeps its own frame.
    const SQInteger base = m_call_base;
    const SQInteger count = m_call_arguments;
    m_call_base = -1;
    m_call_arguments = 0;
    bool called = false;
    if (!IsKilled()) {
        called = SQ_SUCCEEDED(sq_call(m_vm, count, SQTrue, SQTrue));
        if (called && result) ReadValue(-1, *result);
        if (!called) ReportUnhandledError(m_vm);
    }
    sq_settop(m_vm, base);
    return called;
}

int32_t nSquirrelVM::InvalidateCObjects(const void* pointer) {
    if (!m_vm) return 0;
    return nCObject::InvalidatePointer(pointer);
}

bool nSquirrelVM::ReadValue(SQInteger index, nScriptArgument& out) {
    switch (sq_gettype(m_vm, index)) {
    case OT_BOOL: {
        SQBool value = SQFalse;
        sq_getbool(m_vm, index, &value);
        out.SetBool(value != SQFalse);
        break;
    }
    case OT_INTEGER: {
        SQInteger value = 0;
        sq_getinteger(m_vm, index, &value);
        out.SetInt(value);
        break;
    }
    case OT_FLOAT: {
        SQFloat value = 0.0f;
        sq_getfloat(m_vm, index, &value);
        out.SetFloat(value);
        break;
    }
    case OT_STRING: {
        const SQChar* text = nullptr;
        sq_getstring(m_vm, index, &text);
        out.SetString(text);
        break;
    }
    default: out.SetObject(WrapStackValue(index), true); break;
    }
    return true;
}

bool nSquirrelVM::PushValue(const nScriptArgument& value) {
    switch (value.GetKind()) {
    case nScriptArgument::kValue:
        if (PushVariant(m_vm, value.GetValue())) return true;
        break;
    case nScriptArgument::kObject: {
        auto* object = static_cast<nSquirrelObject*>(value.GetObject());
        if (object && object->GetMachine() == this && object->IsCurrent()) {
            sq_pushobject(m_vm, object->GetHandle());
            return true;
        }
        break;
    }
    case nScriptArgument::kPointer:
        if (PushCObject(m_vm, value.GetPointer(), value.GetPointerType(), false)) return true;
        break;
    default: break;
    }
    // Every argument fills exactly one slot, so that counted parameters and
    // the stack agree.
    sq_pushnull(m_vm);
    return true;
}

nScriptObject* nSquirrelVM::WrapStackValue(SQInteger index) {
    HSQOBJECT object;
    if (SQ_FAILED(sq_getstackobj(m_vm, index, &object))) sq_resetobject(&object);
    return new nSquirrelObject(this, object);
}

// ---------------------------------------------------------------------------
// Script objects

nSquirrelObject::nSquirrelObject(nSquirrelVM* machine, const HSQOBJECT& object)
    : nScriptObject(machine), m_object(object), m_generation(machine->GetGeneration()) {
    if (machine->GetInterpreter()) sq_addref(machine->GetInterpreter(), &m_object);
}

nSquirrelObject::~nSquirrelObject() {
    auto* machine = static_cast<nSquirrelVM*>(GetMachine());
    if (IsCurrent()) sq_release(machine->GetInterpreter(), &m_object);
}

bool nSquirrelObject::IsCurrent() const {
    auto* machine = static_cast<nSquirrelVM*>(GetMachine());
    return machine && machine->GetInterpreter() && machine->GetGeneration() == m_generation;
}

// ---------------------------------------------------------------------------
// Script files and the call stack

void DumpScriptCallStack(HSQUIRRELVM vm, const char* title, nString* report) {
    *g_log << "[|] "
           << "\n";
    nString text = nString::Format("Call stack (%s):\n", title ? title : "Requested");
    *g_log << "[|] " << text;
    // A runaway recursion stands hundreds of thousands of frames deep: the
    // innermost and the outermost levels tell where it ran, the levels
    // between are left out with a line that counts them.
    constexpr SQInteger kInnermost = 20;
    constexpr SQInteger kOutermost = 10;
    SQInteger depth = 0;
    SQStackInfos info{};
    while (vm && SQ_SUCCEEDED(sq_stackinfos(vm, depth + 1, &info))) ++depth;
    for (SQInteger level = 1; level <= depth && SQ_SUCCEEDED(sq_stackinfos(vm, level, &info));
         ++level) {
        if (level == kInnermost + 1 && depth > kInnermost + kOutermost) {
            const SQInteger skipped = depth - kInnermost - kOutermost;
            const nString line =
                nString::Format("  ... %lld levels ...", static_cast<long long>(skipped));
            *g_log << "[|] " << line << "\n";
            text.Append(line);
            level += skipped - 1;
            continue;
        }
        // A function without a name still has its file and line.
        const char* name = info.funcname ? info.funcname : "unknown";
        nString line;
        if (info.line == -1)
            line = nString::Format("  %d: %s() C/C++", level, name);
        else
            line = nString::Format("  %d: %s() %s(%d)", level, name,
                                   info.source ? info.source : "", info.line);
        *g_log << "[|] " << line << "\n";
        text.Append(line);
    }
    if (report) *report = text;
    *g_log << "[|] "
           << "\n";
}

bool PushVariant(HSQUIRRELVM vm, const nVariant& value) {
    float f = 0.0f;
    int32_t i = 0;
    bool b = false;
    const char* text = nullptr;
    switch (value.GetType()) {
    case kVariantFloat:
        value.GetFloat(&f);
        sq_pushfloat(vm, f);
        return true;
    case kVariantBool:
        value.GetBool(&b);
        sq_pushbool(vm, b ? SQTrue : SQFalse);
        return true;
    case kVariantInt:
        value.GetInt(&i);
        sq_pushinteger(vm, i);
        return true;
    case kVariantString:
        value.GetString(&text);
        sq_pushstring(vm, text ? text : "", -1);
        return true;
    default: return false;
    }
}

bool CompileAndRunScriptFile(HSQUIRRELVM vm, const char* path) {
    if (!path) return true;
    if (!vm) return false;
    nString located(path);
    if (!LocateFile(located)) {
        *g_log << "[!] "
               << "Failed to locate script '" << path << "'.\n";
        return false;
    }
    uint8_t* buffer = nullptr;
    const uint32_t size = LoadFile(located.CStr(), &buffer);
    if (size == 0 || !buffer || size > 0x7FFFFFFFu) {
        std::free(buffer);
        return false;
    }
    const SQInteger top = sq_gettop(vm);
    bool ran = false;
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, reinterpret_cast<const SQChar*>(buffer),
                                      static_cast<SQInteger>(size), located.CStr(), SQTrue))) {
        sq_pushroottable(vm);
        ran = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
        if (!ran) ReportUnhandledError(vm);
    }
    std::free(buffer);
    sq_settop(vm, top);
    return ran;
}
