// The shader library: profiles, includes and their count lines, the entries
// it takes and skips, lookups, include cycles and the engine's callbacks,
// with a factory that records instead of compiling; then the renderer's
// set-up on the shader path: a broken program's line, the core shaders it
// requires, the pattern textures and what closing releases.
#include "gl3_renderer.h"
#include "gl3_shader.h"
#include "gl3_shaderlibrary.h"
#include "gl_fixture.h"

#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "picture/picture.h"
#include "picture/pixelformat.h"
#include "support/failing_fs.h"
#include "support/log_capture.h"
#include "support/memory_file.h"
#include "support/recording_shaders.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Documents in a memory file system that is current for the life of the
// object.
class MemoryFiles {
public:
    MemoryFiles() : m_current(&m_fs) {}

    void Put(const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(PutMemoryFile(m_fs, path.c_str(), bytes.data(), bytes.size())) << path;
    }

private:
    nIOMemoryFS m_fs;
    failing_fs::CurrentFileSystem m_current;
};

// The text of a "Shader" entry; a null part is left out.
std::string ShaderEntry(const char* name, const char* vertex = "v", const char* pixel = "p") {
    std::string entry = "<Shader=";
    if (name) entry += std::string("<Name=\"") + name + "\">";
    if (vertex) entry += std::string("<Vertex=\"") + vertex + "\">";
    if (pixel) entry += std::string("<Pixel=\"") + pixel + "\">";
    return entry + ">";
}

std::string IncludeEntry(const std::string& uri, const std::string& tag) {
    return "<Include=<Uri=\"" + uri + "\"><Tag=\"" + tag + "\">>";
}

std::string Document(const std::string& body) { return "<NML=1.0>\n" + body + "\n"; }

// The count line of a loaded document.
std::string CountLine(int count, const std::string& file) {
    return std::to_string(count) + " shader in library '" + file + "'.\n";
}

std::string IncludeFailure(const std::string& uri) {
    return "[!] Failed to include external shader library '" + uri + "'.\n";
}

// The library's own lines in the log: errors and count lines (the memory
// file system has lines of its own about files it lacks).
Lines LibraryLines(const nLogCapture& log) {
    Lines lines;
    for (const std::string& line : log.Lines()) {
        const bool error = line.rfind("[!] ", 0) == 0 && line.rfind("[!] File '", 0) != 0;
        if (error || line.find(" shader in library '") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

class ShaderLibrary : public ::testing::Test {
protected:
    ShaderLibrary() : renderer(&engine), library(new nShaderLibrary(&renderer)) {
        library->AddRef();
    }
    ~ShaderLibrary() override {
        library->Release();
        // Every shader made went with the library.
        EXPECT_EQ(renderer.alive_shaders, 0);
    }

    // Names in loading order.
    Lines Names() const {
        Lines names;
        for (const nListNode<nShader*>* node = library->GetShaders().GetHead(); node;
             node = node->next)
            names.emplace_back(node->item->GetName().CStr());
        return names;
    }
    const nRecordingShader* Find(const char* name) const {
        return static_cast<const nRecordingShader*>(library->FindShader(name));
    }

    MemoryFiles files;
    nLogCapture log;
    nVantor engine;
    nShaderRecordingRenderer renderer;
    nShaderLibrary* library;
};

TEST_F(ShaderLibrary, ReadsTheProfileAskedForOrDefault) {
    files.Put("lib.nml",
              Document("<Default=" + ShaderEntry("plain") + ">\n<Sets=<Deferred=" +
                       ShaderEntry("deferred") + ">>\n<Bare>\n<Valued=\"text\">"));
    const struct {
        const char* profile;
        bool loads;
        Lines names;
        Lines lines;
    } cases[] = {
        {nullptr, true, {"plain"}, {CountLine(1, "lib.nml")}},
        {"Default;", true, {"plain"}, {CountLine(1, "lib.nml")}},
        {"Sets:Deferred;", true, {"deferred"}, {CountLine(1, "lib.nml")}},
        // A profile without entries loads nothing, and says so.
        {"Bare;", true, {}, {CountLine(0, "lib.nml")}},
        // The error lines end their line: the next message starts its own.
        {"Missing;", false, {}, {"[!] profile 'Missing;' not found.\n"}},
        {"Valued;", false, {}, {"[!] profile 'Valued;' empty.\n"}},
        {"Sets:Deferred:Deeper;", false, {}, {"[!] profile 'Sets:Deferred:Deeper;' not found.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile ? c.profile : "(none)");
        library->ReleaseShaders();
        log.Clear();
        EXPECT_EQ(library->Load("lib.nml", c.profile), c.loads);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(LibraryLines(log), c.lines);
    }
    // A file that cannot be read, without the engine's callback, is an
    // empty document: no profile.
    log.Clear();
    EXPECT_FALSE(library->Load("gone.nml"));
    EXPECT_TRUE(log.Has("[!] profile 'Default' not found.\n")) << log.Text();
    EXPECT_FALSE(library->Load(nullptr));
}

TEST_F(ShaderLibrary, IncludesLoadInPlaceWithTheRunningCountOfEachDocument) {
    files.Put("top.nml",
              Document("<Default=" + ShaderEntry("a") + IncludeEntry("mid.nml", "Lib;") +
                       ShaderEntry("b") + IncludeEntry("gone.nml", "Lib;") +
                       // Without its Tag an include is no include.
                       "<Include=<Uri=\"mid.nml\">>" + ShaderEntry("c") + ">"));
    files.Put("mid.nml", Document("<Lib=" + ShaderEntry("m1") + IncludeEntry("leaf.nml", "Leaf;") +
                                  ShaderEntry("m2") + ">"));
    files.Put("leaf.nml", Document("<Leaf=" + ShaderEntry("l1") + ">"));
    ASSERT_TRUE(library->Load("top.nml"));
    EXPECT_EQ(Names(), (Lines{"a", "m1", "l1", "m2", "b", "c"}));
    EXPECT_EQ(LibraryLines(log),
              (Lines{CountLine(3, "leaf.nml"), CountLine(4, "mid.nml"),
                     "[!] profile 'Lib;' not found.\n", IncludeFailure("gone.nml"),
                     CountLine(6, "top.nml")}));
    // A second load adds to the same list.
    log.Clear();
    ASSERT_TRUE(library->Load("leaf.nml", "Leaf;"));
    EXPECT_EQ(LibraryLines(log), (Lines{CountLine(7, "leaf.nml")}));
}

TEST_F(ShaderLibrary, TakesShaderEntriesWithNameVertexAndPixelOnly) {
    files.Put("lib.nml",
              Document("<Default=" + ShaderEntry("whole", "vertex text", "pixel text") +
                       ShaderEntry(nullptr) + ShaderEntry("no_vertex", nullptr) +
                       ShaderEntry("no_pixel", "v", nullptr) + ShaderEntry("empty_pixel", "v", "") +
                       "<Shader=<Name=\"numbers\"><Vertex=1><Pixel=2>>" +
                       "<Other=" + ShaderEntry("inside_other") + ">" + "<Stray=3>" +
                       ShaderEntry("last") + ">"));
    ASSERT_TRUE(library->Load("lib.nml"));
    EXPECT_EQ(Names(), (Lines{"whole", "last"}));
    // Skipped silently: the count line is the only one.
    EXPECT_EQ(LibraryLines(log), (Lines{CountLine(2, "lib.nml")}));
    const nRecordingShader* whole = Find("whole");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->vertex, "vertex text");
    EXPECT_EQ(whole->pixel, "pixel text");
    EXPECT_EQ(whole->loads, 1);

    // Without a shader from the renderer nothing is added.
    renderer.refuse_shaders = true;
    log.Clear();
    ASSERT_TRUE(library->Load("lib.nml"));
    EXPECT_EQ(Names(), (Lines{"whole", "last"}));
    EXPECT_EQ(LibraryLines(log), (Lines{CountLine(2, "lib.nml")}));
}

TEST_F(ShaderLibrary, FindsTheFirstShaderOfAName) {
    files.Put("lib.nml", Document("<Default=" + ShaderEntry("twin", "first") +
                                  IncludeEntry("more.nml", "More;") + ShaderEntry("twin", "third") +
                                  ShaderEntry("late", "own") + ">"));
    files.Put("more.nml", Document("<More=" + ShaderEntry("twin", "second") +
                                   ShaderEntry("late", "included") + ">"));
    ASSERT_TRUE(library->Load("lib.nml"));
    ASSERT_EQ(library->GetShaders().GetCount(), 5u);
    // An include's definition comes before what follows it in the includer.
    const struct {
        const char* name;
        const char* vertex;
    } cases[] = {{"twin", "first"}, {"late", "included"}};
    for (const auto& c : cases) {
        const nRecordingShader* found = Find(c.name);
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(found->vertex, c.vertex) << c.name;
    }
    EXPECT_EQ(library->FindShader("Twin"), nullptr);
    EXPECT_EQ(library->FindShader("twin "), nullptr);
    EXPECT_EQ(library->FindShader(""), nullptr);
    EXPECT_EQ(library->FindShader(nullptr), nullptr);
}

TEST_F(ShaderLibrary, ReleaseDropsTheListsReferencesOnly) {
    files.Put("lib.nml", Document("<Default=" + ShaderEntry("kept") + ShaderEntry("dropped") + ">"));
    ASSERT_TRUE(library->Load("lib.nml"));
    nShader* kept = library->FindShader("kept");
    ASSERT_NE(kept, nullptr);
    kept->AddRef();
    library->ReleaseShaders();
    EXPECT_EQ(library->GetShaders().GetCount(), 0u);
    EXPECT_EQ(library->FindShader("kept"), nullptr);
    EXPECT_EQ(renderer.alive_shaders, 1);
    kept->Release();
    EXPECT_EQ(renderer.alive_shaders, 0);
}

TEST_F(ShaderLibrary, RefusesIncludeCyclesAndRunawayIncludes) {
    // The same profile reached again while it is being read is a cycle,
    // however the file is spelt; another profile of the same document is not.
    files.Put("dir/self.nml",
              Document("<Default=" + ShaderEntry("s") + IncludeEntry("dir/self.nml", "Default") +
                       IncludeEntry("dir//self.nml", "Default") +
                       IncludeEntry("dir/self.nml", "Common;") + ">\n<Common=" +
                       ShaderEntry("common") + ">"));
    files.Put("a.nml", Document("<Default=" + ShaderEntry("a") + IncludeEntry("b.nml", "Default") + ">"));
    files.Put("b.nml", Document("<Default=" + ShaderEntry("b") + IncludeEntry("a.nml", "Default") + ">"));
    // Thirty documents in a chain, each a new one.
    for (int i = 0; i < 30; ++i)
        files.Put("chain" + std::to_string(i) + ".nml",
                  Document("<Default=" + ShaderEntry(("c" + std::to_string(i)).c_str()) +
                           IncludeEntry("chain" + std::to_string(i + 1) + ".nml", "Default") + ">"));
    // Ten includes of ten includes: 111 documents to read.
    std::string wide = "<Default=";
    for (int i = 0; i < 10; ++i) wide += IncludeEntry("wide.nml", "Middle;");
    wide += ">\n<Middle=";
    for (int i = 0; i < 10; ++i) wide += IncludeEntry("wide.nml", "Leaf;");
    wide += ">\n<Leaf=" + ShaderEntry("w") + ">";
    files.Put("wide.nml", Document(wide));

    auto refused = [](const std::string& file, const std::string& profile, const std::string& why) {
        return Lines{"[!] Refusing to include shader library '" + file + "' (profile '" + profile +
                         "'): " + why + ".\n",
                     IncludeFailure(file)};
    };
    auto join = [](std::vector<Lines> parts) {
        Lines all;
        for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const std::string too_many = "one load reads at most 64 documents";
    // The first document, five middles with ten leaves each and a sixth
    // with seven fill the 64 reads.
    std::vector<Lines> wide_refusals(3, refused("wide.nml", "Leaf;", too_many));
    for (int i = 0; i < 4; ++i) wide_refusals.push_back(refused("wide.nml", "Middle;", too_many));
    const struct {
        const char* file;
        Lines names;
        Lines refusals;
    } cases[] = {
        {"dir/self.nml",
         {"s", "common"},
         join({refused("dir/self.nml", "Default", "it includes itself"),
               refused("dir//self.nml", "Default", "it includes itself")})},
        {"a.nml", {"a", "b"}, refused("a.nml", "Default", "it includes itself")},
        // The first document and sixteen nested includes are read.
        {"chain0.nml",
         {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11", "c12", "c13",
          "c14", "c15", "c16"},
         refused("chain17.nml", "Default", "includes nest more than 16 deep")},
        {"wide.nml", Lines(57, "w"), join(wide_refusals)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        library->ReleaseShaders();
        log.Clear();
        ASSERT_TRUE(library->Load(c.file));
        EXPECT_EQ(Names(), c.names);
        Lines refusals;
        for (const std::string& line : LibraryLines(log))
            if (line.rfind("[!] ", 0) == 0) refusals.push_back(line);
        EXPECT_EQ(refusals, c.refusals);
    }
}

// The engine's callbacks: another name for a file that cannot be read,
// tried once, and the name of every document read.
Lines g_missing;
Lines g_loaded;
std::string g_substitute;

void RenameMissing(nString& name) {
    g_missing.emplace_back(name.CStr());
    name = nString(g_substitute.c_str());
}
void RecordLoaded(const nString& name) { g_loaded.emplace_back(name.CStr()); }

TEST_F(ShaderLibrary, AskTheEnginesCallbacksAboutFiles) {
    files.Put("found.nml", Document("<Default=" + ShaderEntry("f") + IncludeEntry("lost.nml", "Default") +
                                    ">"));
    files.Put("broken.nml", "<NML=1.0>\n<Default=" + ShaderEntry("half"));
    engine.GetCallbacks().shader_library_loaded = &RecordLoaded;
    engine.GetCallbacks().missing_shader_library = &RenameMissing;
    const struct {
        const char* file;
        const char* substitute;
        bool loads;
        Lines missing;
        Lines loaded;
        Lines names;
    } cases[] = {
        // The include of lost.nml goes to the callback as well, which
        // names the document being read: a cycle.
        {"lost.nml", "found.nml", true, {"lost.nml", "lost.nml"}, {"found.nml"}, {"f"}},
        // A second failure gives false, and the callback is not asked again.
        {"lost.nml", "also_lost.nml", false, {"lost.nml"}, {}, {}},
        // A document that does not parse counts as unreadable.
        {"broken.nml", "found.nml", true, {"broken.nml", "lost.nml"}, {"found.nml"}, {"f"}},
        {"found.nml", "nowhere.nml", true, {"lost.nml"}, {"found.nml"}, {"f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " -> " + c.substitute);
        library->ReleaseShaders();
        g_missing.clear();
        g_loaded.clear();
        g_substitute = c.substitute;
        log.Clear();
        EXPECT_EQ(library->Load(c.file), c.loads) << log.Text();
        EXPECT_EQ(g_missing, c.missing);
        EXPECT_EQ(g_loaded, c.loaded);
        EXPECT_EQ(Names(), c.names);
    }
    engine.GetCallbacks() = nVantorCallbacks();
}

// --- On the renderer -----------------------------------------------------------------

const char kVertex[] = "void main() { gl_Position = ftransform(); }";
const char kPixel[] = "void main() { gl_FragColor = vec4(1.0); }";
const char kCoreMissing[] = "[!] Failed to load one or more core shader.\n";

// A "GLSL_Deferred;" library holding the required core shaders and
// "core::noise", all but one.
std::string CoreLibrary(const char* left_out) {
    std::string body = "<GLSL_Deferred=";
    for (int i = 0; i < nGL3Renderer::kCoreShaderCount; ++i) {
        const char* name = nGL3Renderer::GetCoreShaderName(i);
        const bool wanted = nGL3Renderer::IsCoreShaderRequired(i) || i == nGL3Renderer::kCoreNoise;
        if (wanted && std::string(name) != (left_out ? left_out : ""))
            body += ShaderEntry(name, kVertex, kPixel);
    }
    return Document(body + ">");
}

class LibraryOnTheRenderer : public ::testing::Test {
protected:
    LibraryOnTheRenderer() : renderer(&engine, false) {}
    ~LibraryOnTheRenderer() override {
        if (renderer.IsOpen()) renderer.Close();
    }
    bool Open() { return renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false); }

    gltest::GLWindow gl;
    nLogCapture log;
    nVantor engine;
    nGL3Renderer renderer;
};

TEST_F(LibraryOnTheRenderer, KeepsProgramsThatDoNotBuildAndSaysSo) {
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    ASSERT_TRUE(Open()) << log.Text();
    MemoryFiles files;
    files.Put("lib.nml", Document("<Default=" + ShaderEntry("good", kVertex, kPixel) +
                                  ShaderEntry("broken", kVertex, "void main() { gl_FragColor = 2 * 0.5; }") +
                                  ">"));
    nShaderLibrary library(&renderer);
    log.Clear();
    ASSERT_TRUE(library.Load("lib.nml"));
    const auto* good = static_cast<nGL3Shader*>(library.FindShader("good"));
    const auto* broken = static_cast<nGL3Shader*>(library.FindShader("broken"));
    ASSERT_NE(good, nullptr);
    ASSERT_NE(broken, nullptr);
    EXPECT_TRUE(good->IsLinked());
    EXPECT_FALSE(broken->IsLinked());
    const Lines& lines = log.Lines();
    const auto failed = std::find(lines.begin(), lines.end(),
                                  std::string("[!] Shader 'broken' failed to compile or link.\n"));
    const auto counted = std::find(lines.begin(), lines.end(), CountLine(2, "lib.nml"));
    EXPECT_TRUE(failed < counted && counted != lines.end()) << log.Text();
    EXPECT_EQ(log.Count("[!] Shader 'good' failed to compile or link.\n"), 0);
    library.ReleaseShaders();
    EXPECT_NO_GL_ERROR();
}

TEST_F(LibraryOnTheRenderer, SetUpFailsWithoutARequiredCoreShader) {
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    MemoryFiles files;
    Lines required;
    for (int i = 0; i < nGL3Renderer::kCoreShaderCount; ++i)
        if (nGL3Renderer::IsCoreShaderRequired(i)) required.push_back(nGL3Renderer::GetCoreShaderName(i));
    EXPECT_EQ(required, (Lines{"core::fog", "core::ambient", "core::ssao",
                                                  "core::pointlight", "core::pointlight_specular",
                                                  "core::spotlight", "core::spotlight_specular",
                                                  "core::projective_spotlight",
                                                  "core::projective_spotlight_shadow"}));
    for (const std::string& name : required) {
        SCOPED_TRACE(name);
        files.Put("default_shaders.nml", CoreLibrary(name.c_str()));
        log.Clear();
        EXPECT_FALSE(Open());
        EXPECT_EQ(log.Count(kCoreMissing), 1) << log.Text();
        // The set-up ends there with the renderer open, for its owner to close.
        EXPECT_TRUE(renderer.IsOpen());
        renderer.Close();
    }

    // Optional ones may be missing; those present are found.
    files.Put("default_shaders.nml", CoreLibrary(nullptr));
    log.Clear();
    ASSERT_TRUE(Open()) << log.Text();
    EXPECT_EQ(log.Count(kCoreMissing), 0);
    EXPECT_TRUE(log.Has(CountLine(10, "default_shaders.nml"))) << log.Text();
    for (int i = 0; i < nGL3Renderer::kCoreShaderCount; ++i) {
        const auto which = static_cast<nGL3Renderer::CoreShader>(i);
        const nGL3Shader* shader = renderer.GetCoreShader(which);
        SCOPED_TRACE(nGL3Renderer::GetCoreShaderName(i));
        if (nGL3Renderer::IsCoreShaderRequired(i) || i == nGL3Renderer::kCoreNoise) {
            ASSERT_NE(shader, nullptr);
            EXPECT_TRUE(shader->IsLinked());
            EXPECT_EQ(shader->GetName(), nString(nGL3Renderer::GetCoreShaderName(i)));
        } else {
            EXPECT_EQ(shader, nullptr);
        }
    }
    // Without the pictures the pattern textures stay null.
    EXPECT_EQ(renderer.GetNoiseTexture(), nullptr);
    EXPECT_EQ(renderer.GetDitherTexture(), nullptr);
    EXPECT_NO_GL_ERROR();
    renderer.Close();

    // Without its library the shader path does not open at all; the
    // fixed-function path needs none.
    MemoryFiles empty;
    log.Clear();
    EXPECT_FALSE(Open());
    EXPECT_FALSE(renderer.IsOpen());
    EXPECT_TRUE(log.Has("[!] profile 'GLSL_Deferred;' not found.\n")) << log.Text();
    renderer.SetSystemWord(renderer.GetSystemWord() | kSystemDisableShader);
    ASSERT_TRUE(Open()) << log.Text();
    EXPECT_EQ(renderer.GetShaderLibrary(), nullptr);
    EXPECT_EQ(renderer.GetCoreShader(nGL3Renderer::kCoreFog), nullptr);
}

TEST_F(LibraryOnTheRenderer, ProgramsThatShareASourceLogItAsIfEachCompiledItAlone) {
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    // Compiles, with a warning (an unset variable read) in its log.
    const char* const warned = "void main() { vec4 unset; gl_Position = unset; }\n";
    const char* const broken_vertex = "void main() { gl_Position = 2 * 0.5; }\n";
    const char* const broken_pixel = "void main() { gl_FragColor = 2 * 0.5; }\n";
    const char* const other_pixel = "void main() { gl_FragColor = vec4(0.5); }\n";
    const struct {
        const char* name;
        const char* vertex;
        const char* pixel;
        bool linked;
    } programs[] = {
        {"warned_a", warned, kPixel, true},
        {"warned_b", warned, broken_pixel, false},
        {"broken_a", broken_vertex, kPixel, false},
        {"warned_c", warned, other_pixel, true},
        {"broken_b", broken_vertex, other_pixel, false},
        // A name again: built and logged again like any other.
        {"warned_a", warned, other_pixel, true},
    };
    std::string extra;
    for (const auto& program : programs)
        extra += ShaderEntry(program.name, program.vertex, program.pixel);
    const std::string core = CoreLibrary(nullptr);
    MemoryFiles files;
    files.Put("default_shaders.nml", core.substr(0, core.size() - 2) + extra + ">\n");
    log.Clear();
    ASSERT_TRUE(Open()) << log.Text();
    const Lines opened = log.Lines();

    // What each program writes when it is built on its own, in library order.
    log.Clear();
    for (const auto& program : programs) {
        nGL3Shader alone(&renderer);
        ASSERT_TRUE(alone.Load(program.name, program.vertex, program.pixel));
        EXPECT_EQ(alone.IsLinked(), program.linked) << program.name;
    }
    const Lines expected = log.Lines();
    ASSERT_EQ(log.Count("[!] Shader 'broken_a' failed to compile or link.\n"), 1) << log.Text();
    // A driver that finds a compile in its shader cache skips it, warnings
    // and all; the test environment turns that cache off.
    const char* const cache_off = std::getenv("MESA_SHADER_CACHE_DISABLE");
    if (cache_off && (std::string(cache_off) == "true" || std::string(cache_off) == "1")) {
        ASSERT_NE(log.Text().find("warning"), std::string::npos) << log.Text();
    }

    // The library's programs are built at their first use: the open wrote
    // nothing of theirs.
    auto warnings = [](const Lines& lines) {
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("warning") != std::string::npos;
        });
    };
    EXPECT_EQ(warnings(opened), 0) << log.Text();
    EXPECT_EQ(std::count_if(opened.begin(), opened.end(),
                            [](const std::string& line) {
                                return line.find("failed to compile or link") != std::string::npos;
                            }),
              0);

    // Used in library order, they write what each wrote alone, although
    // they share their compiled shaders.
    nShaderLibrary* library = renderer.GetShaderLibrary();
    ASSERT_NE(library, nullptr);
    log.Clear();
    size_t index = 0;
    for (const nListNode<nShader*>* node = library->GetShaders().GetHead(); node;
         node = node->next) {
        const auto* program = static_cast<const nGL3Shader*>(node->item);
        if (std::string(program->GetName().CStr()).rfind("core::", 0) == 0) continue;
        ASSERT_LT(index, std::size(programs));
        SCOPED_TRACE(programs[index].name);
        EXPECT_EQ(program->GetName(), nString(programs[index].name));
        EXPECT_TRUE(program->IsLinkPending());
        EXPECT_EQ(program->IsLinked(), programs[index].linked);
        // Built, the program holds no shaders of its own.
        GLint attached = -1;
        renderer.GL().glGetObjectParameterivARB(program->GetProgram(),
                                                GL_OBJECT_ATTACHED_OBJECTS_ARB, &attached);
        EXPECT_EQ(attached, 0);
        ++index;
    }
    EXPECT_EQ(index, std::size(programs));
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_NO_GL_ERROR();
}

// The renderer's own library compiles and links a program when the program
// is first used: what a failed compile or link writes comes then, once.
TEST_F(LibraryOnTheRenderer, LinksEachProgramAtItsFirstUse) {
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    // Both compile; the varying's two types only clash at the link.
    const char* const vertex = "varying vec2 v; void main() { v = vec2(0.0); gl_Position = vec4(0.0); }";
    const char* const pixel = "varying vec3 v; void main() { gl_FragColor = vec4(v, 1.0); }";
    const char* const tinted = "uniform vec4 tint; void main() { gl_FragColor = tint; }";
    const char* const broken = "void main() { gl_FragColor = 2 * 0.5; }";
    const std::string core = CoreLibrary(nullptr);
    MemoryFiles files;
    files.Put("default_shaders.nml", core.substr(0, core.size() - 2) +
                                         ShaderEntry("clash", vertex, pixel) +
                                         ShaderEntry("uncompiled", kVertex, broken) +
                                         ShaderEntry("fine", kVertex, tinted) + ">\n");
    log.Clear();
    ASSERT_TRUE(Open()) << log.Text();
    const std::string failed = "[!] Shader 'clash' failed to compile or link.\n";
    const std::string uncompiled = "[!] Shader 'uncompiled' failed to compile or link.\n";
    EXPECT_EQ(log.Count(failed), 0) << log.Text();
    EXPECT_EQ(log.Count(uncompiled), 0) << log.Text();
    // Nothing the open did not draw with was compiled: the cache holds no
    // stage of these programs.
    ASSERT_NE(renderer.GetStageCache(), nullptr);
    EXPECT_EQ(renderer.GetStageCache()->GetCount(), 0u);
    nShaderLibrary* library = renderer.GetShaderLibrary();
    ASSERT_NE(library, nullptr);
    auto* clash = static_cast<nGL3Shader*>(library->FindShader("clash"));
    auto* fine = static_cast<nGL3Shader*>(library->FindShader("fine"));
    ASSERT_TRUE(clash && fine);
    const size_t before = log.Lines().size();
    EXPECT_FALSE(clash->IsLinked());
    EXPECT_EQ(log.Count(failed), 1) << log.Text();
    // The driver's own words come before the line that names the program.
    EXPECT_GT(log.Lines().size(), before + 1) << log.Text();
    EXPECT_EQ(log.Lines().back(), failed);
    EXPECT_FALSE(clash->IsLinked());
    EXPECT_NE(clash->GetProgram(), 0u);
    EXPECT_EQ(log.Count(failed), 1);
    // Linked or not, the program lets its shaders go.
    GLint attached = -1;
    renderer.GL().glGetObjectParameterivARB(clash->GetProgram(), GL_OBJECT_ATTACHED_OBJECTS_ARB,
                                            &attached);
    EXPECT_EQ(attached, 0);
    auto* broken_program = static_cast<nGL3Shader*>(library->FindShader("uncompiled"));
    ASSERT_NE(broken_program, nullptr);
    EXPECT_FALSE(broken_program->IsLinked());
    EXPECT_EQ(log.Count(uncompiled), 1) << log.Text();
    EXPECT_TRUE(fine->IsLinked());
    EXPECT_NE(renderer.GL().glGetUniformLocationARB(fine->GetProgram(), "tint"), -1);
    // Closing frees programs that were never used as well.
    renderer.Close();
    EXPECT_NO_GL_ERROR();
}

// The programs the set-up cannot do without link once the first frame is
// shown: one that does not link is named then, at start-up, and the run
// goes on; the library's other programs still link at their first use.
TEST_F(LibraryOnTheRenderer, RequiredCoreProgramsLinkAfterTheFirstFrame) {
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    // Both compile; the varying's two types only clash at the link.
    const char* const vertex = "varying vec2 v; void main() { v = vec2(0.0); gl_Position = vec4(0.0); }";
    const char* const pixel = "varying vec3 v; void main() { gl_FragColor = vec4(v, 1.0); }";
    // The first program of a name is the one found.
    const std::string core = CoreLibrary(nullptr);
    const std::string profile = "<GLSL_Deferred=";
    MemoryFiles files;
    files.Put("default_shaders.nml",
              core.substr(0, core.find(profile) + profile.size()) +
                  ShaderEntry("core::fog", vertex, pixel) +
                  ShaderEntry("core::noise", vertex, pixel) +
                  core.substr(core.find(profile) + profile.size()));
    log.Clear();
    ASSERT_TRUE(Open()) << log.Text();
    const std::string fog_failed = "[!] Shader 'core::fog' failed to compile or link.\n";
    const std::string noise_failed = "[!] Shader 'core::noise' failed to compile or link.\n";
    // Nothing links before the first frame is shown.
    for (int i = 0; i < nGL3Renderer::kCoreShaderCount; ++i) {
        const nGL3Shader* shader =
            renderer.GetCoreShader(static_cast<nGL3Renderer::CoreShader>(i));
        if (shader) {
            EXPECT_TRUE(shader->IsLinkPending()) << nGL3Renderer::GetCoreShaderName(i);
        }
    }
    EXPECT_EQ(log.Count(fog_failed), 0) << log.Text();
    renderer.ShowFrame();
    EXPECT_EQ(log.Count(fog_failed), 1) << log.Text();
    EXPECT_EQ(log.Count(noise_failed), 0) << log.Text();
    for (int i = 0; i < nGL3Renderer::kCoreShaderCount; ++i) {
        const nGL3Shader* shader =
            renderer.GetCoreShader(static_cast<nGL3Renderer::CoreShader>(i));
        if (!shader) continue;
        SCOPED_TRACE(nGL3Renderer::GetCoreShaderName(i));
        EXPECT_EQ(shader->IsLinkPending(), !nGL3Renderer::IsCoreShaderRequired(i));
    }
    EXPECT_FALSE(renderer.GetCoreShader(nGL3Renderer::kCoreFog)->IsLinked());
    EXPECT_FALSE(renderer.GetCoreShader(nGL3Renderer::kCoreNoise)->IsLinked());
    EXPECT_EQ(log.Count(fog_failed), 1) << log.Text();
    EXPECT_EQ(log.Count(noise_failed), 1) << log.Text();
    EXPECT_TRUE(renderer.GetCoreShader(nGL3Renderer::kCoreAmbient)->IsLinked());
    // Later frames link nothing more.
    renderer.ShowFrame();
    EXPECT_EQ(log.Count(fog_failed), 1) << log.Text();
    EXPECT_NO_GL_ERROR();
}

// The texture's parameter of the name.
GLint TextureParameter(GLuint name, GLenum parameter, bool level) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, name);
    GLint value = 0;
    if (level)
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, parameter, &value);
    else
        glGetTexParameteriv(GL_TEXTURE_2D, parameter, &value);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    return value;
}

GLuint TextureName(const nTexture* texture) {
    const auto* data =
        texture ? static_cast<const nGL3Renderer::GL_TextureData*>(texture->GetRenderData()) : nullptr;
    return data ? data->name : 0;
}

TEST_F(LibraryOnTheRenderer, PatternTexturesKeepTheirTexelsAndRepeat) {
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    // The texture bound when the patterns load keeps its own wrap.
    GLuint own = 0;
    glGenTextures(1, &own);
    glBindTexture(GL_TEXTURE_2D, own);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The library and pictures of tests/render/data.
    ASSERT_TRUE(Open()) << log.Text();
    glBindTexture(GL_TEXTURE_2D, own);
    ASSERT_TRUE(renderer.LoadCoreShaders());
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), own);
    EXPECT_EQ(TextureParameter(own, GL_TEXTURE_WRAP_S, false), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(TextureParameter(own, GL_TEXTURE_WRAP_T, false), GL_CLAMP_TO_EDGE);

    const struct {
        const char* file;
        nTexture* texture;
    } patterns[] = {{"noise.tga", renderer.GetNoiseTexture()},
                    {"dither.tga", renderer.GetDitherTexture()}};
    for (const auto& p : patterns) {
        SCOPED_TRACE(p.file);
        const GLuint name = TextureName(p.texture);
        ASSERT_NE(name, 0u);
        EXPECT_EQ(TextureParameter(name, GL_TEXTURE_WRAP_S, false), GL_REPEAT);
        EXPECT_EQ(TextureParameter(name, GL_TEXTURE_WRAP_T, false), GL_REPEAT);
        EXPECT_EQ(TextureParameter(name, GL_TEXTURE_INTERNAL_FORMAT, true), GL_RGBA8);
        // Every texel as the picture has it: reduced to fewer bits, the
        // dither's steps of 4 would merge.
        nPicture picture;
        ASSERT_TRUE(picture.LoadContent((std::string(OV_RENDER_TEST_DATA) + "/" + p.file).c_str()));
        picture.Convert(RGBA8);
        std::vector<uint8_t> texels(picture.GetBufferSize());
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, own);
        EXPECT_EQ(texels, std::vector<uint8_t>(picture.GetPixels(),
                                               picture.GetPixels() + picture.GetBufferSize()));
    }
    EXPECT_NO_GL_ERROR();
    glDeleteTextures(1, &own);
}

TEST_F(LibraryOnTheRenderer, CloseReleasesTheLibraryAndThePatterns) {
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    ASSERT_TRUE(Open()) << log.Text();
    const nGL3Shader* fog = renderer.GetCoreShader(nGL3Renderer::kCoreFog);
    ASSERT_NE(fog, nullptr);
    const GLuint program = fog->GetProgram();
    const GLuint noise = TextureName(renderer.GetNoiseTexture());
    ASSERT_NE(noise, 0u);
    renderer.Close();
    EXPECT_EQ(renderer.GetShaderLibrary(), nullptr);
    EXPECT_EQ(renderer.GetCoreShader(nGL3Renderer::kCoreFog), nullptr);
    EXPECT_EQ(renderer.GetNoiseTexture(), nullptr);
    EXPECT_EQ(renderer.GetDitherTexture(), nullptr);
    // The caller's context outlives the renderer: nothing of it stays there.
    static const auto is_program =
        reinterpret_cast<PFNGLISPROGRAMPROC>(platform::GetGLProcAddress("glIsProgram"));
    EXPECT_FALSE(is_program(program));
    EXPECT_FALSE(glIsTexture(noise));
}

} // namespace
