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
#include "support/failing_fs.h"
#include "support/log_capture.h"
#include "support/recording_shaders.h"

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
        nIOHandle* handle = m_fs.Open(path.c_str(), false, true, false);
        ASSERT_NE(handle, nullptr) << path;
        m_fs.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
        m_fs.Close(handle);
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

} // namespace
