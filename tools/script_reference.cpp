// Writes the reference of the script API (docs/script-reference.md) from the
// registration tables themselves: a machine is opened as the player opens
// it, each family's registrar runs in the order of RegisterScriptAPI, and
// what every step adds to the root table is listed under it: functions with
// the type masks they were registered with, integer constants with their
// values, null objects with their types, and the members of the native
// classes from their declarations. The language's own library is left out.
//
//   script_reference <output.md>
#include "engine/vantor.h"
#include "project/project.h"
#include "script/binding.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/mathclasses.h"
#include "scriptapi/registration.h"
#include "squirrel/sqstdlib.h"
#include "squirrel/squirrel.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The family names, in the order of nScriptFamily.
constexpr const char* kFamilyNames[kScriptFamilyCount] = {
    "Root functions",
    "Math",
    "Animation sources",
    "AI paths",
    "System",
    "Engine",
    "Renderer",
    "Mixer",
    "Scene",
    "Instances",
    "Groups",
    "Cameras",
    "Objects",
    "Materials",
    "Lights",
    "Items",
    "Motions",
    "Collision shapes",
    "Constraints",
    "Pictures",
    "Textures",
    "Sounds",
    "Geometries",
    "Input",
    "UI",
    "Threaded loading",
    "Metafiles",
    "Raytracer",
    "Project",
    "Triggers",
    "Emitters",
};

// What a root slot holds, as the reference shows it.
struct Slot {
    enum Kind { kFunction, kConstant, kObject, kClass, kOther } kind = kOther;
    std::string value;
};
using Slots = std::map<std::string, Slot>;

Slots ReadRoot(HSQUIRRELVM vm) {
    Slots slots;
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, -2))) {
        const SQChar* name = nullptr;
        if (sq_gettype(vm, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -2, &name))) {
            Slot slot;
            switch (sq_gettype(vm, -1)) {
            case OT_NATIVECLOSURE: slot.kind = Slot::kFunction; break;
            case OT_INTEGER: {
                SQInteger value = 0;
                sq_getinteger(vm, -1, &value);
                slot.kind = Slot::kConstant;
                slot.value = std::to_string(value);
                break;
            }
            case OT_INSTANCE: {
                int32_t type = 0;
                if (GetCObjectType(vm, -1, &type)) {
                    slot.kind = Slot::kObject;
                    slot.value = GetObjectTypeName(type);
                }
                break;
            }
            case OT_CLASS: slot.kind = Slot::kClass; break;
            default: break;
            }
            slots[name] = slot;
        }
        sq_pop(vm, 2);
    }
    sq_settop(vm, top);
    return slots;
}

// The slots of after that before lacks.
Slots Added(const Slots& before, const Slots& after) {
    Slots added;
    for (const auto& [name, slot] : after)
        if (!before.count(name)) added[name] = slot;
    return added;
}

std::string TypeWord(char letter) {
    switch (letter) {
    case 'o': return "null";
    case 'i': return "integer";
    case 'f': return "float";
    case 'n': return "number";
    case 's': return "string";
    case 't': return "table";
    case 'a': return "array";
    case 'u': return "userdata";
    case 'c': return "function";
    case 'b': return "bool";
    case 'g': return "generator";
    case 'p': return "userpointer";
    case 'v': return "thread";
    case 'x': return "instance";
    case 'y': return "class";
    case 'r': return "weakref";
    case '.': return "any";
    default: return std::string("'") + letter + "'";
    }
}

// A mask in a table cell: its bars would end the cell.
std::string Cell(const std::string& mask) {
    std::string text;
    for (const char c : mask) text += c == '|' ? std::string("\\|") : std::string(1, c);
    return text;
}

// The parameters of a type mask, one entry each ("string or integer").
std::vector<std::string> MaskEntries(const std::string& mask) {
    std::vector<std::string> entries;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == ' ') continue;
        std::string entry = TypeWord(mask[i]);
        while (i + 2 < mask.size() && mask[i + 1] == '|') {
            entry += " or " + TypeWord(mask[i + 2]);
            i += 2;
        }
        entries.push_back(entry);
    }
    return entries;
}

// The arguments after the receiver; with a negative check (at least that
// many, the receiver counted) those past it in brackets.
std::string Arguments(const std::string& mask, int32_t check) {
    const std::vector<std::string> entries = MaskEntries(mask);
    const size_t required = check < 0 ? size_t(-check) : entries.size();
    std::string text;
    for (size_t i = 1; i < entries.size(); ++i) {
        if (!text.empty()) text += ", ";
        text += i < required ? entries[i] : "[" + entries[i] + "]";
    }
    return text.empty() ? "-" : text;
}

void WriteFunctions(std::ostream& out, const Slots& slots,
                    const std::vector<std::pair<std::string, std::string>>& registered) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [name, mask] : registered) {
        const auto slot = slots.find(name);
        if (slot != slots.end() && slot->second.kind == Slot::kFunction)
            rows.emplace_back(name, mask);
    }
    if (rows.empty()) return;
    out << "| function | arguments | mask |\n| --- | --- | --- |\n";
    for (const auto& [name, mask] : rows)
        out << "| `" << name << "` | " << Arguments(mask, 0) << " | `" << Cell(mask) << "` |\n";
    out << "\n";
}

void WriteValues(std::ostream& out, const Slots& slots) {
    bool header = false;
    for (const auto& [name, slot] : slots) {
        if (slot.kind != Slot::kConstant && slot.kind != Slot::kObject) continue;
        if (!header) out << "| constant | value |\n| --- | --- |\n";
        header = true;
        out << "| `" << name << "` | "
            << (slot.kind == Slot::kConstant ? slot.value : "a null " + slot.value + " handle")
            << " |\n";
    }
    if (header) out << "\n";
}

void WriteClass(std::ostream& out, const nScriptClassDecl* decl) {
    out << "### `" << decl->class_name << "`\n\n";
    out << "| member | arguments | mask |\n| --- | --- | --- |\n";
    for (const nScriptMemberDecl* member = decl->members; member && member->name; ++member) {
        if (!member->function) continue;
        const std::string mask = member->type_mask ? member->type_mask : "";
        out << "| `" << member->name << "` | " << Arguments(mask, member->param_check) << " | `"
            << Cell(mask) << "` |\n";
    }
    out << "\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: script_reference <output.md>\n";
        return 1;
    }
    // The language's own library, which the reference leaves to the
    // language's documentation.
    HSQUIRRELVM bare = sq_open(1024);
    sq_registerbaselib(bare);
    sq_pushroottable(bare);
    sqstd_register_stdlibs(bare);
    sq_pop(bare, 1);
    const Slots language = ReadRoot(bare);
    sq_close(bare);

    nVantor engine;
    // The project installs the registrar of its family.
    nProject project(&engine);
    nSquirrelVM machine(&engine);
    if (!machine.Open()) return 2;
    HSQUIRRELVM vm = machine.GetInterpreter();

    std::ostringstream out;
    out << "# Script reference\n\n"
           "Every function, constant and native class the player registers in the\n"
           "root table of its script machine, family by family in the order they\n"
           "register. Written by `tools/script_reference.cpp` from the registration\n"
           "tables (`bash scripts/script_reference.sh` writes it again; the test\n"
           "`docs.script_reference` fails when it and the tables differ). What each\n"
           "family is for is told in [scripts.md](scripts.md).\n\n"
           "Arguments are listed by the type each must have (`instance`: an\n"
           "engine object handle such as an Item or a Scene, or a `Vector`,\n"
           "`Matrix3` or `Matrix4`; `number`: an integer or a float); the mask is\n"
           "the one the function is registered with, its first letter standing for\n"
           "the root table the call is made on. A call with another count or type\n"
           "of arguments raises a script error. Arguments in brackets may be left\n"
           "out.\n\n";

    Slots seen = ReadRoot(vm);
    out << "## The script host\n\n"
           "The object types and the handle class every engine object is given as.\n\n";
    WriteValues(out, Added(language, seen));

    for (int32_t family = 0; family < kScriptFamilyCount; ++family) {
        const nScriptFamilyRegistrar registrar = GetScriptFamilyRegistrar(nScriptFamily(family));
        if (!registrar) continue;
        registrar(vm);
        const Slots now = ReadRoot(vm);
        const Slots added = Added(seen, now);
        seen = now;
        if (added.empty()) continue;
        out << "## " << kFamilyNames[family] << "\n\n";
        WriteFunctions(out, added, GetRegisteredScriptFunctions());
        WriteValues(out, added);
    }
    if (!RegisterScriptAPI(vm)) return 2;
    const Slots rest = Added(seen, ReadRoot(vm));
    out << "## The clock and the engine object types\n\n";
    WriteValues(out, rest);

    out << "## Native classes\n\n"
           "`CObject` is the class of every engine object handle; its members\n"
           "work on the objects the handle may hold (an item, a scene, a group, a\n"
           "collision shape, the engine, a 2D scene). `Vector`, `Matrix3` and\n"
           "`Matrix4` are made with their constructors (`Vector(x, y, z)`).\n\n";
    for (const nScriptClassDecl* decl : {GetCObjectClassDecl(), GetVectorClassDecl(),
                                         GetMatrix3ClassDecl(), GetMatrix4ClassDecl()})
        WriteClass(out, decl);
    machine.Close();

    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    file.close();
    if (!file) {
        std::cerr << "could not write " << argv[1] << "\n";
        return 2;
    }
    return 0;
}
