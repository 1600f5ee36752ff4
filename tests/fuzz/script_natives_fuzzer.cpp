// Every native the script API registers, and every constructor and member of its native
// classes, called straight from the bytes with arguments that pass its type mask: handles
// of every object type (live, typed nulls, deleted), numbers at the edges (0, -1, huge, NaN,
// infinities), odd strings, tables and closures; members and constructors take as "this"
// any of those values, instances of the other classes included. Each input meets a small
// 3D scene with items and its UI, a stand-alone 2D scene with windows and widgets, pictures,
// a texture, a sound, the mixer, fonts, the input devices and a project (whose machine the
// calls run on) with a 2D scene on a layer. The machine, the scenes and the engine are kept
// between inputs and put back after each (see script_world.h); files live in memory, made
// again for every input; names that would start processes or rename files on the disk are
// left out and sleeps are kept short; an input and the work it starts outside the scripts
// stop after a second (see scriptfuzz::InputDeadline). The target refuses to start when the
// script API registers a native or class member it would not call.
#include "../support/log_capture.h"
#include "engine/resourcecache.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "input/gamedevice.h"
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "project/project.h"
#include "scene/group.h"
#include "scene/itemkinds.h"
#include "scene/scene.h"
#include "scene/trigger.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "script_world.h"
#include "scriptapi/families.h"
#include "scriptapi/mathclasses.h"
#include "scriptapi/registration.h"
#include "text/font.h"
#include "ui/scene2d.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Calls per input, and the instructions a call may run in scripts.
constexpr int kMaxCalls = 48;
constexpr uint64_t kCallBudget = 20000;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_pos >= m_size; }
    uint32_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t Pick(size_t count) {
        if (count == 0) return 0;
        return ((Byte() << 8) | Byte()) % static_cast<uint32_t>(count);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A picture file of one colour, as the engine's TGA writer writes it.
std::string Tga(uint32_t width, uint32_t height) {
    nIOMemoryFS memory;
    nIOBaseFS* previous = SetCurrentFileSystem(&memory);
    nPicture picture(width, height, RGBA8);
    picture.Fill(0.25f, 0.5f, 0.75f, 1.0f);
    SavePictureToTGA("p.tga", picture);
    uint8_t* bytes = nullptr;
    const uint32_t size = LoadFile("p.tga", &bytes);
    std::string out(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
    SetCurrentFileSystem(previous);
    return out;
}

std::string Wav() {
    const uint32_t samples = 64;
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string out = "RIFF" + u32(36 + samples * 2) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                      u32(22050) + u32(44100) + u16(2) + u16(16) + "data" + u32(samples * 2);
    out += std::string(samples * 2, '\0');
    return out;
}

// The files every input starts with; what natives write lands beside them.
std::vector<std::pair<std::string, std::string>> InputFileSet() {
    // Scene documents: one to read, one whose scene is not the first root.
    const std::string items =
        "<Scene=<Items=<MObject=<MItem=<Id=\"Crate\"><UId=1><Active><PhysicItem=<Mode=\"Dynamic\">"
        "<Shapes=<KColShape=<Type=\"Cylinder\"><Dimensions=<X=1.0><Y=2.0><Z=1.0>><Mass=1.0>>>>>"
        "<Object=<Item>>><Trigger=<MItem=<Id=\"Gate\"><UId=2><Active>><Item=<Position=<X=2.0>>>>"
        "<MLight=<MItem=<Id=\"Lamp\"><UId=3><Active>><Light=<Item><Type=\"Point\">>>>>";
    std::vector<std::pair<std::string, std::string>> files = {
        {"a.tga", Tga(8, 4)},
        {"cursor.tga", Tga(4, 4)},
        {"empty.tga", ""},
        {"s.wav", Wav()},
        {"inc.nut", "included <- UIAddWindow(ui, 77, 1, 1, 20, 20);"},
        {"self.nut", "Include(\"self.nut\");"},
        {"bad.nut", "this is not a script {"},
        {"s.nms", "<NML=1.0>\n" + items},
        {"t.nms", "<NML=1.0>\n<Other>\n" + items},
        {"h.n2d", "<NML=1.0>\n<Scene2d=<Sprites=<Window=<Sprite2d=<Id=\"panel\"><Uid=0>"
                  "<Position=<X=2.0><Y=2.0>><Size=<X=20.0><Y=10.0>><Flag=<Visible>>>>>>"},
    };
    return files;
}

// The fonts, read once into the memory cache.
void CacheFonts() {
    const std::string& bytes = scriptfuzz::FontBytes();
    if (bytes.empty()) return;
    scriptfuzz::PutFile(g_memory_fs, "default.ttf", bytes);
    scriptfuzz::PutFile(g_memory_fs, "sans.ttf", bytes);
}

nVantor* g_engine = nullptr;
nResourceCache* g_cache = nullptr;
scriptfuzz::InputFiles* g_files = nullptr;

bool Setup() {
    static nQuietLog quiet;
    CacheFonts();
    g_files = new scriptfuzz::InputFiles(InputFileSet());
    g_files->Renew();
    g_engine = new nVantor();
    g_cache = new nResourceCache();
    g_engine->SetResourceCache(g_cache);
    OpenFontSystem();
    InitializeDirectInput(nullptr);
    return true;
}

// The world a script sees: declared in the root table by the set-up script
// below and by the handles published from here. Windows are small: every
// frame composes them pixel by pixel.
const char* kWorld = R"(
class Rect { sx = 0; sy = 0; ex = 0; ey = 0; }
class MinMax { min = null; max = null; constructor() { min = {x = 0, y = 0, z = 0}; max = {x = 0, y = 0, z = 0}; } }
function c_nop(...) { return 1; }
function c_render(...) { UIRender(ui); UIRender(layer); }
function c_delete(e, t) { if (typeof t == "table" && "window" in t) UIDeleteWindow(ui, t.window); }
function c_throw(...) { throw "thrown"; }
function c_loop(...) { while (true) {} }
w <- UIAddWindow(ui, 1, 10, 10, 48, 24);
s <- UIAddSprite(ui, 2, tex, 5, 5, 16, 16);
bw <- UIAddBitmapWindow(layer, 3, "a.tga", 0, 0, 8, 4);
sizer <- UIAddVerticalSizerWidget(ui, 4);
hsizer <- UIAddHorizontalSizerWidget(ui, 5);
box <- UIAddContainerWidget(ui, 6);
spacer <- UIAddSpacerWidget(ui, 7);
text <- UIAddStaticTextWidget(ui, 8, "Hello\nworld", "sans");
bitmap <- UIAddBitmapWidget(ui, 9, "a.tga");
canvas <- UIAddCanvasWidget(ui, 10, 16, 16);
check <- UIAddCheckWidget(ui, 11, "Sound", "nobody", true);
SizerAddWidget(sizer, text);
SizerAddWidget(sizer, hsizer);
SizerAddWidget(hsizer, check);
ContainerAddWidget(box, bitmap, 1, 2, 30, 20);
WindowSetBaseWidget(w, sizer);
WindowSetBaseWidget(bw, box);
WindowSetParent(s, w);
WindowSetEventHandler(w, EventMouseEnter, c_delete);
WidgetSetEventHandler(text, EventLeftMouseClick, c_render);
gone <- UIAddWindow(ui, 12, 0, 0, 10, 10);
UIDeleteWindow(ui, gone);
gone_widget <- UIAddSpacerWidget(layer, 13);
UIDeleteWidget(layer, gone_widget);
vec <- Vector(1, 2, 3);
far <- Vector(1e30, -1e30, 0.0 / 0.0);
m3 <- Matrix3();
m4 <- Matrix4();
rect <- Rect();
class MyMatrix extends Matrix4 {}
class BareVector extends Vector { constructor() {} }
sub <- MyMatrix();
bare <- BareVector();
bytes <- blob(8);
pattern <- regexp("a+");
)";

// The names kWorld leaves in the root table, which "x" arguments and receivers take.
const char* const kWorldNames[] = {"w",      "s",      "bw",     "sizer",       "hsizer", "box",
                                   "spacer", "text",   "bitmap", "canvas",      "check",  "gone",
                                   "far",    "m3",     "m4",     "gone_widget", "vec",    "rect",
                                   "sub",    "bare",   "bytes",  "pattern"};

// Root-table names of the values an "x" (instance) argument takes; results
// of earlier calls join them in the ring r0 to r7.
std::vector<std::string> g_handles;

void Publish(HSQUIRRELVM v, const char* name, void* pointer, int32_t type, bool owned = false) {
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    if (PushCObject(v, pointer, type, owned)) {
        sq_newslot(v, -3, SQFalse);
        g_handles.emplace_back(name);
    }
    sq_settop(v, top);
}

void PushRoot(HSQUIRRELVM v, const std::string& name) {
    sq_pushroottable(v);
    sq_pushstring(v, name.c_str(), -1);
    if (SQ_FAILED(sq_rawget(v, -2))) sq_pushnull(v);
    sq_remove(v, -2);
}

const char* const kStrings[] = {
    "", "a.tga", "A.TGA", "missing.tga", "empty.tga", "cursor.tga", "ui\\ui_check_true.tga",
    "s.wav", "inc.nut", "self.nut", "bad.nut", "sans", "sans.ttf", "default", "nobody",
    "toalpha 0.1,0; hide 0;", "globalfade 0.5,1; next;", "toposition 1e9,NaN,-1;", "%s%n%d",
    "Flight Stick", "\xff\xfe", "s.nms", "t.nms", "h.n2d", "Crate", "Gate", "inst/Crate", "line one\nline two\n~~Color(255,0,0,255)red",
};

// Numbers at the edges of what natives read.
void PushNumber(HSQUIRRELVM v, uint32_t pick, bool integer_only) {
    static const SQInteger kInts[] = {0, 1, -1, 2, 7, 13, 21, 28, 29, 54, 55, 99, 128, 255, 4096,
                                      65535, 65536, 1000000000, std::numeric_limits<int32_t>::max(),
                                      std::numeric_limits<int32_t>::min()};
    static const SQFloat kFloats[] = {0.5f, -0.5f, 640.7f, 1e9f, -1e9f, 1e30f,
                                      std::numeric_limits<float>::infinity(),
                                      -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN(), 7.9f};
    const size_t ints = std::size(kInts);
    if (integer_only || pick % (ints + std::size(kFloats)) < ints)
        sq_pushinteger(v, kInts[pick % ints]);
    else
        sq_pushfloat(v, kFloats[(pick % (ints + std::size(kFloats))) - ints]);
}

void PushString(HSQUIRRELVM v, Reader& in) {
    const uint32_t pick = in.Byte();
    if (pick < 200) {
        sq_pushstring(v, kStrings[pick % std::size(kStrings)], -1);
        return;
    }
    if (pick < 210) {
        sq_pushstring(v, std::string(70000, 'a').c_str(), -1);
        return;
    }
    // A name from the bytes: never a folder separator, so files stay in the
    // scratch folder.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789_. ";
    std::string name;
    for (uint32_t i = 0, n = in.Byte() % 24; i < n; ++i) name += kChars[in.Byte() % (sizeof kChars - 1)];
    sq_pushstring(v, name.c_str(), -1);
}

void PushTable(HSQUIRRELVM v, uint32_t pick) {
    static const char* const kTables[] = {
        "return {}",
        "return { size = 24, align = \"center\" }",
        "return { color = 0xFF000080, format = \"paragraph\", tracking = 1000000000 }",
        "return { align = 3, format = \"wide\", [1] = 2, size = \"big\", color = 1.5e30, heading = -1 }",
        "return { size = -2147483647, color = \"red\", align = null, font = \"sans\" }",
        "return { window = w, x = 0.0 / 0.0, y = 1e30 }",
    };
    const char* source = kTables[pick % std::size(kTables)];
    const SQInteger top = sq_gettop(v);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, source, static_cast<SQInteger>(std::strlen(source)), "t",
                                      SQFalse))) {
        sq_pushroottable(v);
        if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) {
            sq_remove(v, -2);
            return;
        }
    }
    sq_settop(v, top);
    sq_newtable(v);
}

void PushValue(HSQUIRRELVM v, char letter, Reader& in) {
    switch (letter) {
    case 'x': {
        // A quarter of the instances are of the math classes, which their members and
        // operators take.
        static const char* const kMath[] = {"vec", "far", "bare", "m3", "m4", "sub"};
        if (in.Byte() < 64) {
            PushRoot(v, kMath[in.Byte() % std::size(kMath)]);
            return;
        }
        const uint32_t pick = in.Pick(g_handles.size() + 8);
        PushRoot(v, pick < g_handles.size() ? g_handles[pick] : "r" + std::to_string(pick - g_handles.size()));
        if (sq_gettype(v, -1) == OT_NULL) {
            sq_pop(v, 1);
            PushRoot(v, "w");
        }
        return;
    }
    case 'n':
    case 'f':
    case 'i': PushNumber(v, in.Byte(), letter == 'i'); return;
    case 's': PushString(v, in); return;
    case 'b': sq_pushbool(v, (in.Byte() & 1) ? SQTrue : SQFalse); return;
    case 't': PushTable(v, in.Byte()); return;
    case 'a':
        sq_newarray(v, 0);
        for (uint32_t i = 0, n = in.Byte() % 4; i < n; ++i) {
            PushNumber(v, in.Byte(), false);
            sq_arrayappend(v, -2);
        }
        return;
    case 'c': {
        static const char* const kClosures[] = {"c_nop", "c_render", "c_delete", "c_throw", "c_loop"};
        PushRoot(v, kClosures[in.Byte() % std::size(kClosures)]);
        return;
    }
    default: {
        // Any type: one of the others.
        static const char kAny[] = "xnsbtac";
        PushValue(v, kAny[in.Byte() % (sizeof kAny - 1)], in);
        return;
    }
    }
}

// The parameters of a type mask, the receiver first, each the letters of its alternatives
// ("n|s"); spaces separate nothing, as the machine reads them.
std::vector<std::string> MaskGroups(const char* mask) {
    std::vector<std::string> groups;
    bool joining = false;
    for (const char* c = mask ? mask : ""; *c; ++c) {
        if (*c == ' ') continue;
        if (*c == '|') {
            joining = !groups.empty();
            continue;
        }
        if (joining)
            groups.back() += *c;
        else
            groups.emplace_back(1, *c);
        joining = false;
    }
    return groups;
}

struct Callable {
    std::string name;
    // Empty for a root-table native; else the class the member or constructor is read from,
    // called on any value.
    std::string klass;
    // The parameters after the receiver, and how many a call takes: exactly the groups, or
    // (a member that takes a variable count) from at_least up to one past them.
    std::vector<std::string> groups;
    size_t at_least = 0;
    bool variable = false;
};

// The closure of a callable on the stack, a class's metamethods included (no read through
// the class sees them); false (nothing pushed) when it is not there.
bool PushClosure(HSQUIRRELVM v, const std::string& klass, const std::string& name) {
    const SQInteger top = sq_gettop(v);
    if (klass.empty()) {
        PushRoot(v, name);
    } else {
        PushRoot(v, klass);
        if (sq_gettype(v, -1) != OT_CLASS) {
            sq_settop(v, top);
            return false;
        }
        sq_pushstring(v, name.c_str(), -1);
        HSQOBJECT klass_object, key;
        sq_getstackobj(v, -2, &klass_object);
        sq_getstackobj(v, -1, &key);
        const int meta = sq_metamethod_index(key);
        SQObjectPtr member;
        if (meta >= 0)
            member = _class(klass_object)->_metamethods[meta];
        else if (!_class(klass_object)->Get(key, member))
            member.Null();
        sq_settop(v, top);
        sq_pushobject(v, member);
    }
    if (sq_gettype(v, -1) != OT_NATIVECLOSURE) {
        sq_settop(v, top);
        return false;
    }
    return true;
}

// A callable from its closure's own check: the count it takes (negative: at least) and its
// mask, the receiver included in both.
Callable MakeCallable(HSQUIRRELVM v, const std::string& klass, const std::string& name,
                      const char* mask) {
    Callable callable{name, klass, MaskGroups(mask), 0, false};
    if (!callable.groups.empty()) callable.groups.erase(callable.groups.begin());
    SQUnsignedInteger params = 0, free_variables = 0;
    sq_getclosureinfo(v, -1, &params, &free_variables);
    const auto count = static_cast<SQInteger>(params);
    if (count < 0) {
        callable.variable = true;
        callable.at_least = static_cast<size_t>(-count - 1);
    } else if (count > 0) {
        // A member without a mask takes anything.
        callable.groups.resize(static_cast<size_t>(count - 1), ".");
    }
    return callable;
}

// The native classes of the script API, whose every member is called.
std::vector<const nScriptClassDecl*> ApiClasses() {
    return {GetCObjectClassDecl(), GetVectorClassDecl(), GetMatrix3ClassDecl(),
            GetMatrix4ClassDecl()};
}

std::vector<Callable> Callables(HSQUIRRELVM v) {
    std::vector<Callable> out;
    for (const auto& [name, mask] : GetRegisteredScriptFunctions()) {
        if (!PushClosure(v, "", name)) continue;
        out.push_back(MakeCallable(v, "", name, mask.c_str()));
        sq_pop(v, 1);
    }
    for (const nScriptClassDecl* decl : ApiClasses())
        for (const nScriptMemberDecl* m = decl->members; m->name; ++m) {
            if (!m->function || !PushClosure(v, decl->class_name, m->name)) continue;
            out.push_back(MakeCallable(v, decl->class_name, m->name, m->type_mask));
            sq_pop(v, 1);
        }
    for (const auto& [klass, mask] : {std::pair{"blob", ".n"}, std::pair{"regexp", ".s"}})
        if (PushClosure(v, klass, "constructor")) {
            out.push_back(MakeCallable(v, klass, "constructor", mask));
            sq_pop(v, 1);
        }
    return out;
}

// Natives no input calls, each with the reason; everything else the script API registers
// must be called.
const char* const kLeftOut[][2] = {
    {"ShellExecute", "starts processes"},
    {"FileRename", "renames files on the disk"},
};

// Standard-library classes: the script API's fuzzing does not cover them (the machine's own
// targets do).
const char* const kLibraryClasses[] = {"blob", "regexp", "stream"};

// Fails the run when the script API holds a native no input reaches: a family without its
// registrar, a registered function missing from the callables, a class or class member of
// the root table the callables leave out, or a callable whose count its check refuses.
void CheckCoverage(HSQUIRRELVM v, const std::vector<Callable>& callables) {
    std::vector<std::string> missing;
    const auto called = [&](const std::string& klass, const std::string& name) {
        for (const Callable& c : callables)
            if (c.klass == klass && c.name == name) return true;
        return false;
    };
    for (int32_t family = 0; family < kScriptFamilyCount; ++family)
        if (!GetScriptFamilyRegistrar(static_cast<nScriptFamily>(family)))
            missing.push_back("family " + std::to_string(family) + " (no registrar)");
    for (const auto& [name, mask] : GetRegisteredScriptFunctions()) {
        bool left_out = false;
        for (const auto& entry : kLeftOut) left_out = left_out || name == entry[0];
        if (!left_out && !called("", name)) missing.push_back(name + mask);
    }
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        const SQChar* klass = nullptr;
        if (sq_gettype(v, -1) == OT_CLASS && SQ_SUCCEEDED(sq_getstring(v, -2, &klass))) {
            bool library = false;
            for (const char* name : kLibraryClasses) library = library || std::strcmp(name, klass) == 0;
            // Its members, then its metamethods.
            HSQOBJECT klass_object;
            sq_getstackobj(v, -1, &klass_object);
            const SQClass* c = _class(klass_object);
            SQObjectPtr key, value;
            for (SQInteger at = 0; !library && (at = c->Next(at, key, value)) >= 0; ++at) {
                const std::string member = sqtype(key) == OT_STRING ? _string(key)->_val : "";
                if (sqtype(value) == OT_NATIVECLOSURE && !called(klass, member))
                    missing.push_back(std::string(klass) + "." + member);
            }
            for (int meta = 0; !library && meta < MT_COUNT; ++meta)
                if (sqtype(c->_metamethods[meta]) == OT_NATIVECLOSURE &&
                    !called(klass, kMetaMethodNames[meta]))
                    missing.push_back(std::string(klass) + "." + kMetaMethodNames[meta]);
        }
        sq_settop(v, top + 2);
    }
    sq_settop(v, top);
    // Each callable's counts against what its closure's check lets through.
    for (const Callable& c : callables) {
        if (!PushClosure(v, c.klass, c.name)) {
            missing.push_back(c.klass + "." + c.name + " (gone)");
            continue;
        }
        SQUnsignedInteger params = 0, free_variables = 0;
        sq_getclosureinfo(v, -1, &params, &free_variables);
        sq_pop(v, 1);
        const auto count = static_cast<SQInteger>(params);
        const auto most = static_cast<SQInteger>(c.groups.size()) + 1;
        if ((count > 0 && (c.variable || count != most)) || (count < 0 && -count > most))
            missing.push_back(c.klass + "." + c.name + " (count " + std::to_string(count) + ")");
    }
    if (missing.empty()) return;
    std::fprintf(stderr, "script_natives: the target does not call:\n");
    for (const std::string& name : missing) std::fprintf(stderr, "  %s\n", name.c_str());
    std::abort();
}

// What a call passes after the receiver: one letter per parameter, of alternatives the one
// the bytes choose; a member that takes a variable count gets as many as the bytes say,
// anything in the one past its mask. Now and then a parameter is any value, which the
// machine's check refuses or a '.' parameter takes.
std::vector<char> Parameters(const Callable& callable, Reader& in) {
    size_t count = callable.groups.size();
    if (callable.variable) count = callable.at_least + in.Byte() % (count + 2 - callable.at_least);
    std::vector<char> letters;
    for (size_t i = 0; i < count; ++i) {
        const std::string group = i < callable.groups.size() ? callable.groups[i] : ".";
        const uint32_t pick = in.Byte();
        letters.push_back(pick == 255 ? '.' : group[pick % group.size()]);
    }
    return letters;
}

void Call(HSQUIRRELVM v, const Callable& callable, Reader& in, uint32_t* ring) {
    const SQInteger top = sq_gettop(v);
    std::vector<char> letters = Parameters(callable, in);
    if (!PushClosure(v, callable.klass, callable.name)) return;
    if (!callable.klass.empty()) {
        // The closure comes from the class; "this" is any value, for a math class mostly one
        // of its own.
        const char* own = callable.klass == "Vector"    ? "vec"
                          : callable.klass == "Matrix3" ? "m3"
                          : callable.klass == "Matrix4" ? "m4"
                                                        : nullptr;
        const uint32_t pick = in.Byte();
        if (own && pick % 4 != 0)
            PushRoot(v, pick % 4 == 1 && callable.klass == "Vector" ? "far" : own);
        else
            PushValue(v, pick % 8 ? 'x' : '.', in);
    } else {
        sq_pushroottable(v);
    }
    for (char letter : letters) PushValue(v, letter, in);
    sq_setinstructionbudget(v, kCallBudget);
    const bool called =
        SQ_SUCCEEDED(sq_call(v, static_cast<SQInteger>(letters.size()) + 1, SQTrue, SQFalse));
    if (called && scriptfuzz::TouchesScene(callable.name)) scriptfuzz::SceneTouched() = true;
    if (called && sq_gettype(v, -1) == OT_INSTANCE) {
        // Keeps the result for later calls.
        const std::string slot = "r" + std::to_string((*ring)++ % 8);
        sq_pushroottable(v);
        sq_pushstring(v, slot.c_str(), -1);
        sq_push(v, -3);
        sq_newslot(v, -3, SQFalse);
    }
    sq_setinstructionbudget(v, 0);
    sq_settop(v, top);
}

// The natives that sleep and fill the memory cache every input shares run for real: sleeps
// last a millisecond at most, and what an input cached is dropped after it.
std::vector<std::string> g_cached;

SQInteger ShortSleep(HSQUIRRELVM v) {
    const SQInteger top = sq_gettop(v);
    SQInteger milliseconds = 0;
    sq_getinteger(v, 2, &milliseconds);
    sq_push(v, top);
    sq_push(v, 1);
    sq_pushinteger(v, milliseconds > 1 ? 1 : milliseconds);
    return SQ_FAILED(sq_call(v, 2, SQFalse, SQFalse)) ? SQ_ERROR : 0;
}

SQInteger DroppedCache(HSQUIRRELVM v) {
    const SQInteger top = sq_gettop(v);
    const SQChar* path = nullptr;
    sq_getstring(v, 2, &path);
    const bool known = path && g_memory_fs.FindFile(path);
    sq_push(v, top);
    sq_push(v, 1);
    sq_push(v, 2);
    if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) return SQ_ERROR;
    if (path && !known && g_memory_fs.FindFile(path)) g_cached.emplace_back(path);
    return 1;
}

void DropCached() {
    for (const std::string& path : g_cached) g_memory_fs.Remove(path.c_str());
    g_cached.clear();
}

// Registers the System family again over the stubs, each of those two natives wrapped.
void WrapHostNatives(HSQUIRRELVM v) {
    GetScriptFamilyRegistrar(kScriptFamilySystem)(v);
    const std::pair<const char*, SQFUNCTION> wrapped[] = {{"SystemSleep", ShortSleep},
                                                          {"SystemCacheFile", DroppedCache}};
    for (const auto& [name, wrapper] : wrapped) {
        const SQInteger top = sq_gettop(v);
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        sq_pushstring(v, name, -1);
        if (SQ_FAILED(sq_rawget(v, -3))) std::abort();
        sq_newclosure(v, wrapper, 1);
        sq_setnativeclosurename(v, -1, name);
        for (const auto& [registered, mask] : GetRegisteredScriptFunctions())
            if (registered == name) sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, mask.c_str());
        sq_rawset(v, -3);
        sq_settop(v, top);
    }
}

class World {
public:
    World() {
        m_engine_settings.Take(*g_engine);
        BuildMachine();
        BuildScenes();
    }
    ~World() {
        std::fprintf(stderr, "script_natives: %u inputs, machine built %u times, scenes %u times\n",
                     m_inputs, m_machine_builds, m_scene_builds);
        m_layer.reset();
        m_scene.reset();
        m_baseline.Drop();
        m_project.Close(true);
    }

    void Run(Reader& in) {
        ++m_inputs;
        m_deadline.Start();
        g_files->Renew();
        scriptfuzz::SeedGenerators();
        HSQUIRRELVM v = m_machine.GetInterpreter();
        Populate(v);
        uint32_t ring = 0;
        for (int call = 0; call < kMaxCalls && !in.Done(); ++call) {
            if (in.Byte() % 16 == 15) {
                // A frame of both 2D scenes between calls; handlers run
                // under the same budget as calls.
                sq_setinstructionbudget(v, kCallBudget);
                m_scene->GetUILayer().Render(false);
                m_layer->Render(true);
                sq_setinstructionbudget(v, 0);
                continue;
            }
            Call(v, m_callables[in.Pick(m_callables.size())], in, &ring);
        }
        Reset(v);
        m_deadline.End();
    }

private:
    void BuildMachine() {
        ++m_machine_builds;
        HSQUIRRELVM v = scriptfuzz::OpenScriptAPI(m_machine, m_baseline);
        WrapHostNatives(v);
        // Handles of objects that live as long as the process.
        g_handles.clear();
        Publish(v, "engine", g_engine, kObjectTypeEngine);
        Publish(v, "mixer", g_engine->GetMixer(), kObjectTypeMixer);
        Publish(v, "font", GetDefaultSystemFont(), kObjectTypeFont);
        Publish(v, "mouse", GetGlobalMouse(), kObjectTypeHidDevice);
        Publish(v, "keyboard", GetGlobalKeyboard(), kObjectTypeHidDevice);
        Publish(v, "project", &m_project, kObjectTypeProject);
        for (int32_t type = 0; type < kObjectTypeCount; ++type)
            Publish(v, ("null" + std::to_string(type)).c_str(), nullptr, type);
        m_machine_handles = g_handles.size();
        m_callables = Callables(v);
        CheckCoverage(v, m_callables);
        scriptfuzz::LockClasses(v);
        m_baseline.Take(v);
    }

    void BuildScenes() {
        ++m_scene_builds;
        m_layer.reset();
        m_scene.reset();
        m_scene = std::make_unique<nScene>(g_engine, &m_machine);
        // With a physics world, so that the scene's step, gravity, ray and
        // merge natives reach it.
        if (!m_scene->CreatePhysicWorld()) std::abort();
        m_layer = std::make_unique<nScene2D>(g_engine, &m_machine);
        m_scene_settings.Take(*m_scene);
        m_layer_settings.Take(*m_layer);
        scriptfuzz::SceneTouched() = false;
    }

    // What each input starts with besides the recorded machine: the scenes' content, its
    // handles and the world script's windows and values.
    void Populate(HSQUIRRELVM v) {
        g_handles.resize(m_machine_handles);
        nScene* scene = m_scene.get();
        Publish(v, "scene", scene, kObjectTypeScene);
        Publish(v, "ui", &scene->GetUILayer(), kObjectTypeWindowSystem);
        Publish(v, "layer", m_layer.get(), kObjectTypeWindowSystem);
        Publish(v, "object", scene->CreateItem(kItemKindObject, "crate"), kObjectTypeObject);
        Publish(v, "camera", scene->CreateItem(kItemKindCamera, "eye"), kObjectTypeCamera);
        Publish(v, "light", scene->CreateItem(kItemKindLight, "lamp"), kObjectTypeLight);
        Publish(v, "item", scene->CreateItem(kItemKindObject, "box"), kObjectTypeItem);
        nGroup* group = nullptr;
        scene->ImportFile("s.nms", &group, kLoadAll, 0);
        Publish(v, "group", group, kObjectTypeGroup);
        // An instance as an Item, as the finds take it.
        if (nInstance* instance = scene->AddInstance("inst", "s.nms")) {
            instance->Instantiate();
            Publish(v, "inst", static_cast<nMItem*>(instance), kObjectTypeItem);
        }
        Publish(v, "picture", g_engine->LoadPicture("a.tga"), kObjectTypePicture, true);
        Publish(v, "tex", g_engine->LoadTexture("a.tga"), kObjectTypeTexture);
        Publish(v, "sound", g_engine->LoadSound("s.wav"), kObjectTypeSound);
        // A 2D scene of the project on a layer; its 3D scenes come from the natives.
        nProjectSceneInstance* hud = m_project.Instantiate("h.n2d");
        Publish(v, "hud", hud, kObjectTypeProjectScene);
        Publish(v, "hud_layer", m_project.AddLayer(hud, 1.0f), kObjectTypeProjectLayer);
        if (SQ_FAILED(sq_compilebuffer(v, kWorld, static_cast<SQInteger>(std::strlen(kWorld)),
                                       "world", SQTrue)))
            std::abort();
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) std::abort();
        sq_pop(v, 1);
        for (const char* name : kWorldNames) g_handles.emplace_back(name);
    }

    void Reset(HSQUIRRELVM v) {
        // Handlers run as the scenes empty: still the input's code, under a call's budget.
        sq_setinstructionbudget(v, kCallBudget);
        const bool layer_kept = m_layer_settings.Restore(*m_layer, true);
        const bool scene_kept = m_scene_settings.Restore(*m_scene) && !scriptfuzz::SceneTouched();
        // The project's scenes and layers go with their handles' records.
        m_project.Close(false);
        sq_setinstructionbudget(v, 0);
        if (!layer_kept || !scene_kept) BuildScenes();
        DropCached();
        DeleteScriptInputDevices();
        m_engine_settings.Restore(*g_engine);
        scriptfuzz::Machine::Revive(m_machine);
        if (!m_baseline.Restore(v)) BuildMachine();
    }

    // The project's machine is the scripts': its scenes share it, as the player's do.
    nProject m_project{g_engine};
    nSquirrelVM& m_machine = m_project.GetMachine();
    scriptfuzz::InputDeadline m_deadline{m_machine};
    scriptfuzz::EngineSettings m_engine_settings;
    scriptfuzz::SceneSettings m_scene_settings;
    scriptfuzz::Scene2DSettings m_layer_settings;
    scriptfuzz::MachineBaseline m_baseline;
    std::unique_ptr<nScene> m_scene;
    std::unique_ptr<nScene2D> m_layer;
    std::vector<Callable> m_callables;
    size_t m_machine_handles = 0;
    uint32_t m_inputs = 0;
    uint32_t m_machine_builds = 0;
    uint32_t m_scene_builds = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size > 4096) return 0;
    static World world;
    Reader in(data, size);
    world.Run(in);
    return 0;
}
