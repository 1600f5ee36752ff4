// A script unit binds one script class to one engine object, its owner: the
// unit runs the class's script file, instantiates the class, writes its named
// parameters into the instance and calls the instance's methods with the
// owner as first argument. Stored in documents as a <ScriptUnit> tag.
#pragma once

#include "foundation/containers.h"
#include "foundation/strings.h"
#include "foundation/variant.h"

#include <cstdint>

class nMetaFile;
class nMetaTag;
class nScriptArgument;
class nScriptObject;
class nScriptVM;

class nScriptUnit {
public:
    explicit nScriptUnit(nScriptVM* machine) : m_machine(machine) {}
    virtual ~nScriptUnit();
    nScriptUnit(const nScriptUnit&) = delete;
    nScriptUnit& operator=(const nScriptUnit&) = delete;

    // Runs the script, instantiates the class and applies the parameters.
    // A unit without script or class sets up with no instance. A unit that
    // cannot start says so in one line naming it, its owner, its script and
    // why (unless the machine had stopped before).
    virtual bool Setup();
    virtual void ReleaseInstance();
    // A method call is BeginMethodCall, PushArgument for each argument after
    // the owner, EndMethodCall; a false BeginMethodCall ends it.
    virtual bool BeginMethodCall(const char* method, nScriptObject* function);
    virtual bool PushArgument(const nScriptArgument& value);
    virtual bool EndMethodCall(nScriptArgument* result);

    void SetOwner(void* owner, int32_t type) {
        m_owner = owner;
        m_owner_type = type;
    }
    void GetOwner(void** owner, int32_t* type) const;

    nScriptVM* GetMachine() const { return m_machine; }
    nScriptObject* GetInstance() const { return m_instance; }
    const nString& GetScriptPath() const { return m_script_path; }
    void SetScriptPath(const char* path) { m_script_path.AssignCStr(path); }
    const nString& GetClassName() const { return m_class_name; }
    void SetClassName(const char* name) { m_class_name.AssignCStr(name); }
    // Named values; the unit owns them.
    const nList<nVariant*>& GetParameters() const { return m_parameters; }
    // Takes ownership; the name of the value is the parameter name.
    void AddParameter(nVariant* value);

    // Parameters read are appended to those already held.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    // Null when there is nothing to store.
    nMetaTag* SaveToTag(nMetaFile* document) const;

    // The owner as the lines about the unit name it ("scene 'level.nms'"),
    // or empty.
    virtual nString DescribeOwner() const { return nString(); }

protected:
    // "<kind> '<name>'", for DescribeOwner.
    static nString QuoteOwner(const char* kind, const nString& name);

private:
    // Why the instance could not be made; empty once it is made.
    nString StartInstance();

    nScriptVM* m_machine;
    int32_t m_owner_type = 0;
    void* m_owner = nullptr;
    nScriptObject* m_instance = nullptr;
    nList<nVariant*> m_parameters;
    nString m_script_path;
    nString m_class_name;
};
