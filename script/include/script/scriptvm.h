// The script virtual machine as the engine sees it, the values that cross
// into and out of scripts, and handles on script values.
#pragma once

#include "foundation/strings.h"
#include "foundation/variant.h"
#include "platform/thread.h"
#include "squirrel/squirrel.h"

#include <cstdint>

class nVantor;
class nScriptVM;
class nSquirrelVM;

// A script value without an engine counterpart (table, array, instance,
// function, null). Destroy it while its machine is open.
class nScriptObject {
public:
    explicit nScriptObject(nScriptVM* machine) : m_machine(machine) {}
    virtual ~nScriptObject() = default;
    nScriptObject(const nScriptObject&) = delete;
    nScriptObject& operator=(const nScriptObject&) = delete;

    nScriptVM* GetMachine() const { return m_machine; }

private:
    nScriptVM* m_machine;
};

// What crosses the script interface: a plain value, a script object (owned or
// not), or an engine pointer with its object type.
class nScriptArgument {
public:
    enum Kind : int32_t { kNone = 0, kValue = 1, kObject = 2, kPointer = 3 };

    nScriptArgument() = default;
    ~nScriptArgument();
    nScriptArgument(const nScriptArgument&) = delete;
    nScriptArgument& operator=(const nScriptArgument&) = delete;

    // Only float, bool, int and string values are carried; any other kind
    // of variant gives an empty value.
    explicit nScriptArgument(const nVariant& value) { SetVariant(value); }
    explicit nScriptArgument(bool value) { SetBool(value); }
    explicit nScriptArgument(int32_t value) { SetInt(value); }
    explicit nScriptArgument(float value) { SetFloat(value); }
    explicit nScriptArgument(const char* value) { SetString(value); }
    nScriptArgument(nScriptObject* object, bool owned) { SetObject(object, owned); }
    // The type comes first.
    nScriptArgument(int32_t type, void* pointer) { SetPointer(type, pointer); }

    // Each first deletes an owned object.
    void Clear();
    void SetBool(bool value);
    void SetInt(int32_t value);
    void SetFloat(float value);
    void SetString(const char* value);
    void SetVariant(const nVariant& value);
    void SetObject(nScriptObject* object, bool owned);
    void SetPointer(int32_t type, void* pointer);

    // Hands an owned object to the caller, who then deletes it; the argument
    // keeps its kind but holds nothing.
    nScriptObject* TakeObject();

    int32_t GetKind() const { return m_kind; }
    const nVariant& GetValue() const { return m_value; }
    bool IsOwned() const { return m_owned; }
    nScriptObject* GetObject() const { return m_object; }
    void* GetPointer() const { return m_pointer; }
    int32_t GetPointerType() const { return m_type; }

private:
    void ReleaseObject();

    int32_t m_kind = kNone;
    nVariant m_value;
    bool m_owned = false;
    nScriptObject* m_object = nullptr;
    void* m_pointer = nullptr;
    int32_t m_type = 0;
};

class nScriptVM {
public:
    explicit nScriptVM(nVantor* engine) : m_engine(engine) {}
    // Leaves the interpreter alone: the owner closes it first.
    virtual ~nScriptVM() = default;
    nScriptVM(const nScriptVM&) = delete;
    nScriptVM& operator=(const nScriptVM&) = delete;

    // Objects returned are the caller's to delete; each holds its own
    // reference. A null scope means the root table.
    virtual nScriptObject* FindObject(const char* name, nScriptObject* scope) = 0;
    virtual bool RunScriptFile(const char* path) = 0;
    virtual nScriptObject* NewTable() = 0;
    virtual bool SetVariable(const char* name, const nScriptArgument& value,
                             nScriptObject* scope) = 0;
    virtual bool GetVariable(const char* name, nScriptArgument& out, nScriptObject* scope) = 0;
    virtual nScriptObject* NewArray() = 0;
    virtual bool ArrayAppend(const nScriptArgument& value, nScriptObject* array) = 0;
    // A call is PrepareCall, zero or more PushCallArgument, ExecuteCall; a
    // false PrepareCall ends it. Calls do not nest.
    virtual bool PrepareCall(const char* name, nScriptObject* function,
                             nScriptObject* environment) = 0;
    virtual bool PushCallArgument(const nScriptArgument& value) = 0;
    virtual bool ExecuteCall(nScriptArgument* result) = 0;
    virtual int32_t InvalidateCObjects(const void* pointer) = 0;
    // Reasons: 0 compile error, 1 runtime error, 2 a script class failed to
    // instantiate. Only the first kill counts.
    virtual void Kill(int32_t reason, const char* message, bool record_location);
    virtual bool IsKilled() const { return m_killed; }
    virtual bool IsReady() const = 0;
    virtual bool Open() = 0;
    virtual void Close() = 0;

    nVantor* GetEngine() const { return m_engine; }
    int32_t GetKillReason() const { return m_kill_reason; }
    const nString& GetErrorSource() const { return m_error_source; }
    const nString& GetKillMessage() const { return m_kill_message; }
    int32_t GetErrorLine() const { return m_error_line; }

protected:
    void SetErrorLocation(const char* source, int32_t line);
    void ClearKilled() { m_killed = false; }

private:
    nVantor* m_engine;
    bool m_killed = false;
    int32_t m_kill_reason = 0;
    nString m_error_source;
    nString m_kill_message;
    int32_t m_error_line = 0;
};

class nSquirrelVM : public nScriptVM {
public:
    // Script files run between two collections of the reference cycles that
    // replaced classes leave behind, at the fewest: a collection also waits
    // for what the scripts hold to have grown by half since the last one.
    static constexpr uint32_t kRunsPerCollection = 32;

    explicit nSquirrelVM(nVantor* engine) : nScriptVM(engine) {}

    nScriptObject* FindObject(const char* name, nScriptObject* scope) override;
    bool RunScriptFile(const char* path) override;
    nScriptObject* NewTable() override;
    bool SetVariable(const char* name, const nScriptArgument& value, nScriptObject* scope) override;
    bool GetVariable(const char* name, nScriptArgument& out, nScriptObject* scope) override;
    nScriptObject* NewArray() override;
    bool ArrayAppend(const nScriptArgument& value, nScriptObject* array) override;
    bool PrepareCall(const char* name, nScriptObject* function,
                     nScriptObject* environment) override;
    bool PushCallArgument(const nScriptArgument& value) override;
    bool ExecuteCall(nScriptArgument* result) override;
    int32_t InvalidateCObjects(const void* pointer) override;
    void Kill(int32_t reason, const char* message, bool record_location) override;
    bool IsReady() const override { return m_vm != nullptr; }
    bool Open() override;
    void Close() override;

    HSQUIRRELVM GetInterpreter() const { return m_vm; }
    // Counts Opens, so that handles from an earlier interpreter are never
    // released into a later one.
    uint32_t GetGeneration() const { return m_generation; }
    int32_t GetCallArgumentCount() const { return m_call_arguments; }

    // Stack helpers of the interface above; indexes are the interpreter's.
    bool ReadValue(SQInteger index, nScriptArgument& out);
    // Pushes exactly one value: an argument without a value of its own
    // pushes null.
    bool PushValue(const nScriptArgument& value);
    nScriptObject* WrapStackValue(SQInteger index);

    // Records a compile error's location, names the error with its file,
    // line and column, then kills with reason 0.
    void OnCompileError(const char* description, const char* source, int32_t line, int32_t column);

    // Stop conditions only the host's own thread can look at (its clock, its
    // window): while a check is set, a script running on this machine calls
    // it about every kStopCheckMs, on its own thread. A reason it returns
    // (a text that outlives the interpreter) stops the script with that
    // error, raised again at every backward jump and call so that no
    // try/catch outlasts it. Kept across Close and Open.
    using StopCheck = const char* (*)(void* context);
    static constexpr uint32_t kStopCheckMs = 50;
    void SetStopCheck(StopCheck check, void* context);

    // What the scripts of a machine may hold at once (their objects,
    // strings, arrays, tables, stacks and blobs): past it the script that
    // asks for more gets the error "script memory budget of 256 MB
    // exceeded", never the system's out-of-memory end. Real game scripts
    // hold a few megabytes.
    static constexpr uint64_t kMemoryBudget = uint64_t{256} << 20;

private:
    static const SQChar* RunStopCheck(HSQUIRRELVM vm);
    void StartStopCheck();

    // Pushes the scope's value, or the root table for none; false (nothing
    // pushed) for a handle of another machine or interpreter.
    bool PushScope(nScriptObject* scope);
    // PushScope, then the named slot's value above it; false when either
    // fails, with whatever was pushed left for the caller's reset.
    bool PushSlot(const char* name, nScriptObject* scope);

    HSQUIRRELVM m_vm = nullptr;
    int32_t m_call_arguments = 0;
    int32_t m_call_base = -1; // stack top before the call in preparation
    uint32_t m_generation = 0;
    uint32_t m_runs_since_collection = 0;
    size_t m_held_after_collection = 0; // script memory, in bytes
    StopCheck m_stop_check = nullptr;
    void* m_stop_context = nullptr;
    platform::Ticker m_stop_ticker; // asks the running script to run the check
};

// A script value held by handle, with a reference taken in its machine's
// interpreter.
class nSquirrelObject : public nScriptObject {
public:
    nSquirrelObject(nSquirrelVM* machine, const HSQOBJECT& object);
    ~nSquirrelObject() override;

    const HSQOBJECT& GetHandle() const { return m_object; }
    // False once the interpreter that holds the reference is closed.
    bool IsCurrent() const;

private:
    HSQOBJECT m_object;
    uint32_t m_generation;
};

// Logs the script call stack under "Call stack (<title>):" ("Requested"
// without a title); the listing also goes to report when one is given. A
// very deep stack is listed by its innermost and outermost levels.
void DumpScriptCallStack(HSQUIRRELVM vm, const char* title, nString* report);

// Pushes a float, bool, int or string value as the script's own type; any
// other value pushes nothing and answers false.
bool PushVariant(HSQUIRRELVM vm, const nVariant& value);

// Compiles and runs a script file found through the file systems. False when
// it cannot be located or read, fails to compile or raises an error; errors
// kill the machine through the handlers.
bool CompileAndRunScriptFile(HSQUIRRELVM vm, const char* path);
