#include "script/scriptunit.h"

#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "script/scriptvm.h"

nScriptUnit::~nScriptUnit() {
    for (nListNode<nVariant*>* node = m_parameters.GetHead(); node; node = node->next)
        delete node->item;
    m_parameters.Clear();
    delete m_instance;
}

void nScriptUnit::GetOwner(void** owner, int32_t* type) const {
    if (owner) *owner = m_owner;
    if (type) *type = m_owner_type;
}

void nScriptUnit::AddParameter(nVariant* value) {
    if (value) m_parameters.InsertAfter(value);
}

void nScriptUnit::ReleaseInstance() {
    delete m_instance;
    m_instance = nullptr;
}

bool nScriptUnit::Setup() {
    ReleaseInstance();
    if (m_script_path.IsEmpty() || m_class_name.IsEmpty()) return true;
    if (!m_machine) return false;
    // A machine stopped before this unit came to it named its error then.
    const bool stopped_before = m_machine->IsKilled();
    const nString why = StartInstance();
    if (why.IsEmpty()) return true;
    if (!stopped_before) {
        const nString owner = DescribeOwner();
        *g_log << "[!] "
               << "Could not start script unit '" << m_class_name << "'"
               << (owner.IsEmpty() ? "" : " of ") << owner << " from '" << m_script_path
               << "': " << why << ".\n";
    }
    return false;
}

nString nScriptUnit::QuoteOwner(const char* kind, const nString& name) {
    nString text(kind);
    text.AppendCStr(" '");
    text.Append(name);
    text.AppendCStr("'");
    return text;
}

nString nScriptUnit::StartInstance() {
    if (!m_machine->RunScriptFile(m_script_path.CStr())) {
        // A script that does not compile or raises an error has been named
        // with its line by the machine, which it stopped.
        if (m_machine->IsKilled())
            return nString(m_machine->GetKillReason() == 0 ? "the script does not compile"
                                                           : "running the script raised an error");
        nString located(m_script_path);
        return nString(LocateFile(located) ? "the script file is empty or cannot be read"
                                           : "the script file is not found");
    }
    if (!m_machine->PrepareCall(m_class_name.CStr(), nullptr, nullptr)) {
        if (m_machine->IsKilled()) return nString("the machine stopped");
        return nString::Format("no class '%s' is declared", m_class_name.CStr());
    }
    nScriptArgument result;
    const bool called = m_machine->ExecuteCall(&result);
    if (called && result.GetKind() == nScriptArgument::kObject && result.GetObject()) {
        const bool owned = result.IsOwned();
        nScriptObject* instance = result.TakeObject();
        // A result the argument did not own is not ours to delete either;
        // ReadValue always hands out owned objects.
        if (!owned) return nString("the class gave no instance of its own");
        m_instance = instance;
        for (nListNode<nVariant*>* node = m_parameters.GetHead(); node; node = node->next) {
            const nScriptArgument value(*node->item);
            m_machine->SetVariable(node->item->GetName().CStr(), value, m_instance);
        }
        return nString();
    }
    m_machine->Kill(2, m_class_name.CStr(), true);
    return nString(called ? "the class gave no instance"
                          : "constructing the class raised an error");
}

bool nScriptUnit::BeginMethodCall(const char* method, nScriptObject* function) {
    if (!m_instance || !m_machine) return false;
    if (!m_machine->PrepareCall(method, function, m_instance)) return false;
    return m_machine->PushCallArgument(nScriptArgument(m_owner_type, m_owner));
}

bool nScriptUnit::PushArgument(const nScriptArgument& value) {
    return m_machine && m_machine->PushCallArgument(value);
}

bool nScriptUnit::EndMethodCall(nScriptArgument* result) {
    return m_machine && m_machine->ExecuteCall(result);
}

namespace {

bool IsParameterType(int32_t type) {
    return type == kVariantFloat || type == kVariantBool || type == kVariantInt ||
           type == kVariantString;
}

// A parameter value of the kinds a unit carries, or null.
nVariant* ReadParameter(const char* id, const nMetaTag* value) {
    if (!IsParameterType(value->GetValueType())) return nullptr;
    auto* parameter = new nVariant();
    parameter->SetName(id);
    parameter->Assign(value->GetValue());
    return parameter;
}

nMetaTag* WriteParameterValue(const nVariant& parameter) {
    if (!IsParameterType(parameter.GetType())) return nullptr;
    nMetaTag* tag = nMetaTag::nMetaTagNamed("Value");
    if (tag) tag->GetValue().Assign(parameter);
    return tag;
}

} // namespace

bool nScriptUnit::LoadFromTag(nMetaFile*, const nMetaTag* tag) {
    if (!tag) return false;
    if (tag->GetName().DiffersCStr("ScriptUnit")) {
        *g_log << "[!] "
               << "Could not parse script unit. Root tag id is incorrect (" << tag->GetName()
               << ").\n";
        return false;
    }
    m_class_name.Clear();
    m_script_path.Clear();
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        const nString& name = child->GetName();
        if (name.EqualsCStr("Script")) {
            m_script_path.AssignCStr(child->GetStringCStr());
        } else if (name.EqualsCStr("Class")) {
            m_class_name.AssignCStr(child->GetStringCStr());
        } else if (name.EqualsCStr("ParmList")) {
            for (const nMetaTag* parm = child->GetFirstChild(); parm;
                 parm = parm->GetNextSibling()) {
                const nMetaTag* id = parm->GetTag("Id");
                const nMetaTag* value = parm->GetTag("Value");
                if (!id || !value) {
                    *g_log << "[*] "
                           << "Incomplete script parameter declaration ignored.\n";
                    continue;
                }
                const char* id_text = id->GetStringCStr();
                if (!id_text) id_text = "";
                nVariant* parameter = ReadParameter(id_text, value);
                if (!parameter) {
                    *g_log << "[*] "
                           << "parameter '" << id_text << "' type is invalid.\n";
                    continue;
                }
                m_parameters.InsertAfter(parameter);
            }
        } else {
            *g_log << "[*] "
                   << "Unknown tag '" << name << "' in <ScriptUnit>.\n";
        }
    }
    return true;
}

nMetaTag* nScriptUnit::SaveToTag(nMetaFile*) const {
    nMetaTag* root = nMetaTag::nMetaTagNamed("ScriptUnit");
    if (!root) {
        *g_log << "[!] "
               << "Could not serialize script unit. Failed to create root tag.\n";
        return nullptr;
    }
    if (!m_script_path.IsEmpty())
        root->AddChild(nMetaTag::nMetaTagString("Script", m_script_path.CStr()));
    if (!m_class_name.IsEmpty())
        root->AddChild(nMetaTag::nMetaTagString("Class", m_class_name.CStr()));
    if (m_parameters.GetCount() > 0) {
        nMetaTag* list = root->AddChild(nMetaTag::nMetaTagNamed("ParmList"));
        if (!list) {
            *g_log << "[*] "
                   << "Failed to serialize instance parameter list.\n";
        } else {
            for (nListNode<nVariant*>* node = m_parameters.GetHead(); node; node = node->next) {
                const nVariant& parameter = *node->item;
                nMetaTag* parm = list->AddChild(nMetaTag::nMetaTagNamed("Parm"));
                if (!parm) {
                    *g_log << "[*] "
                           << "Failed to serialize instance parameter '" << parameter.GetName()
                           << "'.\n";
                    continue;
                }
                parm->AddChild(nMetaTag::nMetaTagString("Id", parameter.GetName().CStr()));
                parm->AddChild(WriteParameterValue(parameter));
            }
        }
    }
    if (root->GetChildCount() == 0) {
        delete root;
        return nullptr;
    }
    return root;
}
