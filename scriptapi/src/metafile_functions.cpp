// The Metafile family of the script API: scripts build, read, query and
// save NML documents. A document made by MetafileNew belongs to the script
// handle; its tags are handed out not owned, and their handles die with the
// document (or with its content, when it is loaded again).
//
// Scripts keep documents as they keep arrays and tables: what the tags of a
// document hold is charged to the memory budget of the scripts that made
// it, a call that would take the budget past its limit is refused with the
// budget's error, and the charge goes back with the document.
#include "families.h"

#include "foundation/log.h"
#include "foundation/nml.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

// The tags of one document, gathered the first time a handle of a tag is
// looked at: a document without tag handles is never walked. When memory
// is too short to gather them, they cannot be told from the tags of other
// documents: every tag handle is then taken for one of them (a script that
// uses one gets the binding error, never a dead tag).
struct DocumentTags {
    const nMetaFile* document;
    bool gathered = false;
    bool every_tag = false;
    std::unordered_set<const void*> tags;
};

// Without recursion: trees may be as deep as scripts build them.
void GatherTags(DocumentTags& set) {
    std::vector<const nMetaTag*> pending;
    for (const nMetaTag* root = set.document->GetFirstRoot(); root; root = root->GetNextSibling())
        pending.push_back(root);
    while (!pending.empty()) {
        const nMetaTag* tag = pending.back();
        pending.pop_back();
        set.tags.insert(tag);
        for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling())
            pending.push_back(child);
    }
}

// Runs under the registry's lock: nothing may leave it by an exception.
bool IsTagOfDocument(const void* pointer, void* context) {
    auto& set = *static_cast<DocumentTags*>(context);
    if (!set.gathered) {
        set.gathered = true;
        try {
            GatherTags(set);
        } catch (const std::bad_alloc&) {
            set.every_tag = true;
        }
    }
    return set.every_tag || set.tags.count(pointer) != 0;
}

// Every handle of a tag of the document becomes a deleted native before
// the tags go.
void InvalidateTagHandles(const nMetaFile* document) {
    DocumentTags set{document, false, false, {}};
    nCObject::InvalidateMatching(kObjectTypeMetatag, IsTagOfDocument, &set);
}

// A document a script made, with the budget its tags are charged to.
struct ScriptDocument : nMetaFile {
    explicit ScriptDocument(HSQMEMORYBUDGET charged_to) : budget(charged_to) {}
    HSQMEMORYBUDGET budget;
};

// What one tag is charged: its record, its name and the bytes of its value.
size_t TagCost(size_t name_length, size_t value_length) {
    return sizeof(nMetaTag) + name_length + value_length;
}

size_t ValueLength(const nVariant& value) {
    return static_cast<size_t>(value.GetStringValue().GetLength()) +
           static_cast<size_t>(value.GetBinaryLength());
}

size_t TagCost(const nMetaTag& tag) {
    return TagCost(static_cast<size_t>(tag.GetName().GetLength()), ValueLength(tag.GetValue()));
}

// Every tag of the document, walked without recursion: the stack holds one
// tag for each level above the one being walked.
size_t DocumentCost(const nMetaFile& document) {
    size_t cost = 0;
    std::vector<const nMetaTag*> above;
    const nMetaTag* tag = document.GetFirstRoot();
    while (tag) {
        cost += TagCost(*tag);
        if (const nMetaTag* child = tag->GetFirstChild()) {
            above.push_back(tag);
            tag = child;
            continue;
        }
        tag = tag->GetNextSibling();
        while (!tag && !above.empty()) {
            tag = above.back()->GetNextSibling();
            above.pop_back();
        }
    }
    return cost;
}

// Raises the budget's error when the bytes do not fit; 0 when they were
// charged.
SQInteger Charge(HSQUIRRELVM vm, size_t bytes) {
    HSQMEMORYBUDGET budget = sq_getmemorybudget(vm);
    if (sq_chargememory(budget, bytes)) return 0;
    return sq_throwerror(vm, sq_memorybudgeterror(budget));
}

void Refund(HSQUIRRELVM vm, size_t bytes) { sq_refundmemory(sq_getmemorybudget(vm), bytes); }

void DeleteDocument(void* pointer) {
    auto* document = static_cast<ScriptDocument*>(pointer);
    InvalidateTagHandles(document);
    // Measuring the tree needs a little memory; when even that is not
    // there, the charge stays (the budget is then the tighter).
    try {
        sq_refundmemory(document->budget, DocumentCost(*document));
    } catch (const std::bad_alloc&) {
    }
    nCObject::InvalidatePointer(document);
    delete document;
}

SQInteger PushTag(HSQUIRRELVM vm, nMetaTag* tag) {
    return ReturnObject(vm, tag, kObjectTypeMetatag);
}

// The tags of a list in order, as a new array.
SQInteger PushTagArray(HSQUIRRELVM vm, const nMetaTag* first) {
    sq_newarray(vm, 0);
    for (const nMetaTag* tag = first; tag; tag = tag->GetNextSibling()) {
        PushTag(vm, const_cast<nMetaTag*>(tag));
        sq_arrayappend(vm, -2);
    }
    return 1;
}

// A name the text form can write and read back: not empty, no zero byte,
// no blank, bracket, quote or other character that ends a name there.
// Anything else is refused with a line, so that a saved document never
// reads back as another one.
const char* ReadTagName(HSQUIRRELVM vm, SQInteger index) {
    const SQChar* name = nullptr;
    sq_getstring(vm, index, &name);
    if (!name) name = "";
    const auto length = static_cast<size_t>(sq_getsize(vm, index));
    const bool whole = length == std::strlen(name);
    if (length > 0 && whole && FindTokenEnd(name, name + length) == name + length) return name;
    *g_log << "[!] "
           << "Cannot name a metatag '" << name << "'.\n";
    return nullptr;
}

void LogUnconvertible() {
    *g_log << "[!] "
           << "Cannot convert input Squirrel type to metatag value.\n";
}

// A new tag made from the script value at index: null gives a tag without
// value, a bool, integer, float or string a tag of that kind. Anything else
// is refused with the line; null then.
nMetaTag* NewTagFromValue(HSQUIRRELVM vm, const char* name, SQInteger index) {
    switch (sq_gettype(vm, index)) {
    case OT_NULL: return nMetaTag::nMetaTagNamed(name);
    case OT_BOOL: {
        SQBool value = SQFalse;
        sq_getbool(vm, index, &value);
        return nMetaTag::nMetaTagBool(name, value != SQFalse);
    }
    case OT_INTEGER: {
        SQInteger value = 0;
        sq_getinteger(vm, index, &value);
        return nMetaTag::nMetaTagInt(name, value);
    }
    case OT_FLOAT: {
        SQFloat value = 0.0f;
        sq_getfloat(vm, index, &value);
        return nMetaTag::nMetaTagFloat(name, value);
    }
    case OT_STRING: {
        const SQChar* value = nullptr;
        sq_getstring(vm, index, &value);
        return nMetaTag::nMetaTagString(name, value ? value : "");
    }
    default: LogUnconvertible(); return nullptr;
    }
}

// Documents and tags answer the same requests: new tags appended to the
// roots or to the children, and path lookups below them.

nMetaTag* Attach(nMetaFile* document, nMetaTag* tag) { return document->AddRoot(tag); }

// AddChild refuses a parent that holds a value (with its line); the child
// is then still ours to delete.
nMetaTag* Attach(nMetaTag* parent, nMetaTag* child) {
    if (parent->AddChild(child)) return child;
    delete child;
    return nullptr;
}

// The new tag is charged before it is made; a tag that is not attached
// after all gives its charge back.
template <class Owner>
SQInteger AddTag(HSQUIRRELVM vm, Owner* owner, const char* name, SQInteger value_index) {
    if (!name) return PushTag(vm, nullptr);
    size_t value_length = 0;
    if (value_index != 0 && sq_gettype(vm, value_index) == OT_STRING)
        value_length = static_cast<size_t>(sq_getsize(vm, value_index));
    const size_t cost = TagCost(std::strlen(name), value_length);
    if (SQInteger error = Charge(vm, cost)) return error;
    nMetaTag* tag =
        value_index != 0 ? NewTagFromValue(vm, name, value_index) : nMetaTag::nMetaTagNamed(name);
    nMetaTag* attached = tag ? Attach(owner, tag) : nullptr;
    // What the tag holds is what stays charged (a string value keeps the
    // text before a zero byte).
    Refund(vm, attached ? cost - TagCost(*attached) : cost);
    return PushTag(vm, attached);
}

template <class Owner, int32_t kType> SQInteger AddNamedTag(HSQUIRRELVM vm) {
    Owner* owner = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -2, kType, &owner)) return error;
    return AddTag(vm, owner, ReadTagName(vm, -1), 0);
}

template <class Owner, int32_t kType> SQInteger AddTagWithValue(HSQUIRRELVM vm) {
    Owner* owner = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -3, kType, &owner)) return error;
    return AddTag(vm, owner, ReadTagName(vm, -2), sq_gettop(vm));
}

template <class Owner, int32_t kType> SQInteger FindTag(HSQUIRRELVM vm) {
    Owner* owner = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -2, kType, &owner)) return error;
    const SQChar* path = nullptr;
    sq_getstring(vm, -1, &path);
    return PushTag(vm, owner->GetTag(path));
}

template <class Owner, int32_t kType> SQInteger FindTypedTag(HSQUIRRELVM vm) {
    Owner* owner = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -3, kType, &owner)) return error;
    const SQChar* path = nullptr;
    sq_getstring(vm, -2, &path);
    const int32_t type = GetIntArgument(vm, -1);
    return PushTag(vm, owner->GetTypedTag(path, type));
}

// --- Documents ---------------------------------------------------------------------------

SQInteger MetafileNew(HSQUIRRELVM vm) {
    return ReturnObject(vm, new (std::nothrow) ScriptDocument(sq_getmemorybudget(vm)),
                        kObjectTypeMetafile, true);
}

// The document goes when the script lets go of its handle.
SQInteger MetafileDelete(HSQUIRRELVM vm) {
    nMetaFile* document = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypeMetafile, &document)) return error;
    return 0;
}

// Whatever the load leaves, the tags handed out before are not trusted
// again: a load that reads the file replaces every one of them.
SQInteger MetafileLoad(HSQUIRRELVM vm) {
    nMetaFile* document = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -2, kObjectTypeMetafile, &document)) return error;
    const SQChar* path = nullptr;
    sq_getstring(vm, -1, &path);
    InvalidateTagHandles(document);
    const size_t before = DocumentCost(*document);
    const bool loaded = LoadMetaFile(path, document);
    const size_t after = DocumentCost(*document);
    if (after < before) Refund(vm, before - after);
    if (after > before) {
        if (SQInteger error = Charge(vm, after - before)) {
            // What was read does not fit: the document is left empty.
            document->Clear();
            Refund(vm, before);
            return error;
        }
    }
    sq_pushbool(vm, loaded ? SQTrue : SQFalse);
    return 1;
}

SQInteger MetafileSave(HSQUIRRELVM vm) {
    nMetaFile* document = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -2, kObjectTypeMetafile, &document)) return error;
    const SQChar* path = nullptr;
    sq_getstring(vm, -1, &path);
    sq_pushbool(vm, SaveMetaFile(path, document) ? SQTrue : SQFalse);
    return 1;
}

SQInteger MetafileGetRoots(HSQUIRRELVM vm) {
    nMetaFile* document = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypeMetafile, &document)) return error;
    return PushTagArray(vm, document->GetFirstRoot());
}

// --- Tags --------------------------------------------------------------------------------

SQInteger MetatagGetName(HSQUIRRELVM vm) {
    nMetaTag* tag = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypeMetatag, &tag)) return error;
    sq_pushstring(vm, tag->GetName().CStr(), -1);
    return 1;
}

SQInteger MetatagGetType(HSQUIRRELVM vm) {
    nMetaTag* tag = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypeMetatag, &tag)) return error;
    sq_pushinteger(vm, tag->GetValueType());
    return 1;
}

SQInteger MetatagGetValue(HSQUIRRELVM vm) {
    nMetaTag* tag = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypeMetatag, &tag)) return error;
    if (PushVariant(vm, tag->GetValue())) return 1;
    *g_log << "[!] "
           << "Cannot get value from tag '" << tag->GetName() << "'. Unsupported type.\n";
    sq_pushinteger(vm, -1);
    return 1;
}

// A tag holds children or one value, never both: a node keeps its children
// and is refused a value.
SQInteger MetatagSetValue(HSQUIRRELVM vm) {
    nMetaTag* tag = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -2, kObjectTypeMetatag, &tag)) return error;
    const SQObjectType type = sq_gettype(vm, -1);
    if (type != OT_BOOL && type != OT_INTEGER && type != OT_FLOAT && type != OT_STRING) {
        LogUnconvertible();
        *g_log << "[*] "
               << "Incorrect binding argument count.\n";
        return 0;
    }
    if (tag->GetChildCount() > 0) {
        *g_log << "[!] "
               << "Cannot set a value on tag '" << tag->GetName() << "', it has children.\n";
        return 0;
    }
    nVariant& value = tag->GetValue();
    const size_t old_length = ValueLength(value);
    const size_t new_length = type == OT_STRING ? static_cast<size_t>(sq_getsize(vm, -1)) : 0;
    if (new_length > old_length) {
        if (SQInteger error = Charge(vm, new_length - old_length)) return error;
    } else {
        Refund(vm, old_length - new_length);
    }
    if (type == OT_BOOL) {
        SQBool b = SQFalse;
        sq_getbool(vm, -1, &b);
        value.SetBool(b != SQFalse);
    } else if (type == OT_INTEGER) {
        SQInteger i = 0;
        sq_getinteger(vm, -1, &i);
        value.SetInt(i);
    } else if (type == OT_FLOAT) {
        SQFloat f = 0.0f;
        sq_getfloat(vm, -1, &f);
        value.SetFloat(f);
    } else {
        const SQChar* text = nullptr;
        sq_getstring(vm, -1, &text);
        value.SetString(text ? text : "");
        // A text with a zero byte keeps the part before it.
        Refund(vm, new_length - ValueLength(value));
    }
    return 0;
}

SQInteger MetatagGetChildren(HSQUIRRELVM vm) {
    nMetaTag* tag = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypeMetatag, &tag)) return error;
    return PushTagArray(vm, tag->GetFirstChild());
}

} // namespace

void RegisterMetafileFunctions(HSQUIRRELVM vm) {
    SetCObjectDeleter(kObjectTypeMetafile, DeleteDocument);
    using Document = nMetaFile;
    using Tag = nMetaTag;
    const nScriptFunctionEntry functions[] = {
        {MetafileNew, "MetafileNew", "."},
        {MetafileDelete, "MetafileDelete", ".x"},
        {MetafileLoad, "MetafileLoad", ".xs"},
        {MetafileSave, "MetafileSave", ".xs"},
        {MetafileGetRoots, "MetafileGetRoots", ".x"},
        {AddNamedTag<Document, kObjectTypeMetafile>, "MetafileAddRoot", ".xs"},
        {AddTagWithValue<Document, kObjectTypeMetafile>, "MetafileAddRootWithValue", ".xs."},
        {FindTag<Document, kObjectTypeMetafile>, "MetafileGetTag", ".xs"},
        {FindTypedTag<Document, kObjectTypeMetafile>, "MetafileGetTypedTag", ".xsi"},
        {MetatagGetName, "MetatagGetName", ".x"},
        {MetatagGetType, "MetatagGetType", ".x"},
        {MetatagGetValue, "MetatagGetValue", ".x"},
        {MetatagSetValue, "MetatagSetValue", ".x."},
        {AddNamedTag<Tag, kObjectTypeMetatag>, "MetatagAddChild", ".xs"},
        {AddTagWithValue<Tag, kObjectTypeMetatag>, "MetatagAddChildWithValue", ".xs."},
        {FindTag<Tag, kObjectTypeMetatag>, "MetatagGetTag", ".xs"},
        {FindTypedTag<Tag, kObjectTypeMetatag>, "MetatagGetTypedTag", ".xsi"},
        {MetatagGetChildren, "MetatagGetChildren", ".x"},
    };
    RegisterScriptFunctions(vm, functions);
    const nScriptConstantDecl constants[] = {
        {"TagType_None", kVariantNone},     {"TagType_Real", kVariantFloat},
        {"TagType_Integer", kVariantInt},   {"TagType_String", kVariantString},
        {"TagType_Binary", kVariantBinary}, {"TagType_Node", kVariantNone},
        {"TagType_Tag", kVariantNone},      {"TagType_Shortcut", kVariantNone},
    };
    RegisterScriptConstants(vm, constants);
}
