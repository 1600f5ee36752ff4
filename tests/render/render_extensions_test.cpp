// Fetching the GL entry points from drivers that lack parts of them, and the
// GL error report.
#include "gl3_renderer.h"
#include "gl_fixture.h"
#include "support/log_capture.h"

#include "engine/vantor.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The real driver of the test context with a different version or without
// some extensions; it records what it was asked.
struct FakeDriver {
    int version = 0; // 0: the real one
    std::vector<std::string> missing_extensions;
    std::vector<std::string> procs_asked;
    std::vector<std::string> extensions_asked;

    // Matches the whole name, so "glDrawBuffers" and "glDrawBuffersARB" count as different
    // requests; the cases use this to tell core names from suffixed ones.
    bool Asked(const std::string& name) const {
        return std::find(procs_asked.begin(), procs_asked.end(), name) != procs_asked.end();
    }
    bool AskedExtension(const std::string& name) const {
        return std::find(extensions_asked.begin(), extensions_asked.end(), name) !=
               extensions_asked.end();
    }
};

// The resolver's functions take no context argument, so they reach the current fake through this
// pointer. They dereference it unchecked, so it must be set for as long as a renderer uses
// kFakeResolver.
FakeDriver* g_driver = nullptr;

// Records the name before forwarding it, so a name counts as asked even when the real driver
// returns null for it.
void* FakeGetProc(const char* name) {
    g_driver->procs_asked.emplace_back(name);
    return DefaultGLResolver().get_proc(name);
}

// Can only take extensions away: a name on the missing list gives false, and anything else gets
// the real driver's answer. The request is recorded in both cases.
bool FakeHasExtension(const char* name) {
    g_driver->extensions_asked.emplace_back(name);
    const auto& missing = g_driver->missing_extensions;
    if (std::find(missing.begin(), missing.end(), name) != missing.end()) return false;
    return DefaultGLResolver().has_extension(name);
}

// Versions are two digits, major then minor, as in 12 for GL 1.2. Since 0 selects the real
// driver's version, a fake cannot pose as a driver with an unreadable version.
int FakeVersion() { return g_driver->version ? g_driver->version : DefaultGLResolver().version(); }

const nGLResolver kFakeResolver{FakeGetProc, FakeHasExtension, FakeVersion};

// Puts a fake driver under a renderer for the life of the object.
class FakeDriverScope {
public:
    // Sets the global before the resolver is switched, so the fake functions never run without a
    // driver behind them. There is one global, so two scopes must not be alive at once.
    FakeDriverScope(FakeDriver* driver, nGL3Renderer* renderer) : m_renderer(renderer) {
        g_driver = driver;
        renderer->SetResolver(&kFakeResolver);
    }
    // Undoes the constructor in reverse: the renderer leaves the fake functions before their
    // driver pointer goes null. Renderer and driver are held by address and must both outlive the
    // scope, so declare them first.
    ~FakeDriverScope() {
        m_renderer->SetResolver(&DefaultGLResolver());
        g_driver = nullptr;
    }
    // A copy's destructor would put the real resolver back while the first scope is still in use.
    FakeDriverScope(const FakeDriverScope&) = delete;
    FakeDriverScope& operator=(const FakeDriverScope&) = delete;

private:
    nGL3Renderer* m_renderer;
};

// These lines are compared whole, with level mark and newline, so a change to the renderer's
// wording has to be made here too.
const std::string kHeading = "[H] Fetch GL extensions...\n";
const std::string kShaderSupport = "Renderer instantiated with shader support.\n";
const std::string kNoShaderSupport = "Renderer instantiated with no shader support.\n";
const std::string kNoGLSL =
    "[*] Driver has no support for GLSL, defaulting to fixed-function pipeline.\n";
const std::string kMRT = "Card MRT supports up to 8 target(s).\n";

// The level carries its own trailing space: "[*] " with "glDrawBuffers" gives "[*] glDrawBuffers
// is not supported by this driver.\n". In the cases below "[!] " goes with a fetch that fails and
// "[*] " with one that carries on.
std::string Unsupported(const char* level, const char* name) {
    return std::string(level) + name + " is not supported by this driver.\n";
}

// Every entry the shader path fetches beyond the fixed-function ones.
const std::vector<std::string> kShaderPathNames = {
    "glEnableVertexAttribArray", "glVertexAttribPointer", "glDisableVertexAttribArray",
    "glGetAttribLocation",       "glCreateShaderObjectARB", "glShaderSourceARB",
    "glCompileShaderARB",        "glAttachObjectARB",       "glDetachObjectARB",
    "glDeleteObjectARB",         "glLinkProgramARB",        "glUseProgramObjectARB",
    "glGetInfoLogARB",           "glGetObjectParameterivARB", "glUniform1iARB",
    "glGetUniformLocationARB",   "glUniform1fARB",          "glUniform2fARB",
    "glUniform3fARB",            "glUniform4fARB",          "glUniformMatrix3fv",
    "glUniformMatrix4fv",        "glDrawBuffers",           "glBlendFuncSeparate"};

struct DriverCase {
    const char* name;
    int version;
    std::vector<std::string> missing_extensions;
    // The renderer's whole system word before the fetch, not bits added to it; 0 clears whatever
    // the constructor set.
    uint32_t system_bits_before;
    bool loads;
    // Whether kSystemDisableShader is set after the fetch, be it from the start or because the
    // fetch fell back.
    bool fixed_function_after;
    // Exactly the lines the fetch logs.
    std::vector<std::string> lines;
    // Names that must have been requested, in no particular order and not as a complete list; the
    // exact sequence has a test of its own.
    std::vector<std::string> asked;
    std::vector<std::string> never_asked;
};

class LoadExtensionsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test calls GL without a
    // context.
    void SetUp() override { ASSERT_TRUE(gl.ok()) << platform::LastError(); }
    gltest::GLWindow gl;
    nVantor engine;
};

TEST_F(LoadExtensionsTest, DriversThatLackEntriesGetTheirLinesAndPath) {
    // With shaders disabled beforehand not even glCreateProgramObjectARB, the entry whose absence
    // reports missing GLSL, may be asked for. The case without GL_ARB_shader_objects uses the
    // plain list, because it says nothing about that entry.
    std::vector<std::string> no_shader_path = kShaderPathNames;
    no_shader_path.push_back("glCreateProgramObjectARB");
    const DriverCase cases[] = {
        {"no buffer objects",
         0,
         {"GL_ARB_vertex_buffer_object"},
         0,
         false,
         false,
         {kHeading, Unsupported("[!] ", "glGenBuffersARB")},
         {"glGenerateMipmapEXT", "glMultiTexCoord2f"},
         {"glGenBuffersARB", "glBindBufferARB", "glGenFramebuffersEXT", "glActiveTextureARB",
          "glCreateProgramObjectARB"}},
        {"GL 1.2 without multitexturing",
         12,
         {"GL_ARB_multitexture"},
         0,
         false,
         false,
         {kHeading, Unsupported("[!] ", "glMultiTexCoord2f")},
         {},
         {"glMultiTexCoord2f", "glMultiTexCoord2fARB", "glGenBuffersARB"}},
        {"GL 1.2 with the extensions of later versions",
         12,
         {},
         0,
         true,
         false,
         // Blending with separate alpha factors came with 1.4 alone.
         {kHeading, kShaderSupport, kMRT, Unsupported("[*] ", "glBlendFuncSeparate")},
         {"glMultiTexCoord2fARB", "glEnableVertexAttribArrayARB", "glGetAttribLocationARB",
          "glUniformMatrix4fvARB", "glDrawBuffersARB"},
         {"glMultiTexCoord2f", "glEnableVertexAttribArray", "glDrawBuffers", "glBlendFuncSeparate",
          "glBlendFuncSeparateARB"}},
        {"no GLSL",
         0,
         {"GL_ARB_shader_objects"},
         0,
         true,
         true,
         {kHeading, Unsupported("[*] ", "glCreateProgramObjectARB"), kNoGLSL, kNoShaderSupport},
         {"glClampColorARB"},
         kShaderPathNames},
        {"shaders disabled before the fetch",
         0,
         {},
         kSystemDisableShader,
         true,
         true,
         {kHeading, kNoShaderSupport},
         {"glActiveTextureARB", "glGetQueryObjectuivARB", "glClampColorARB"},
         no_shader_path},
        {"no frame-buffer objects",
         0,
         {"GL_EXT_framebuffer_object"},
         0,
         true,
         false,
         {kHeading, Unsupported("[*] ", "glGenerateMipmapEXT"),
          Unsupported("[*] ", "glGenFramebuffersEXT"), kShaderSupport, kMRT},
         {"glActiveTextureARB"},
         {"glGenFramebuffersEXT", "glBindFramebufferEXT", "glDeleteFramebuffersEXT",
          "glFramebufferTexture2DEXT", "glFramebufferRenderbufferEXT",
          "glCheckFramebufferStatusEXT"}},
        {"no queries, colour clamping or draw buffers",
         15,
         {"GL_ARB_occlusion_query", "GL_ARB_color_buffer_float", "GL_ARB_draw_buffers"},
         0,
         true,
         false,
         {kHeading, Unsupported("[*] ", "glGenQueriesARB"),
          Unsupported("[*] ", "glDeleteQueriesARB"), Unsupported("[*] ", "glBeginQueryARB"),
          Unsupported("[*] ", "glEndQueryARB"), Unsupported("[*] ", "glGetQueryObjectivARB"),
          Unsupported("[*] ", "glGetQueryObjectuivARB"), Unsupported("[*] ", "glClampColorARB"),
          kShaderSupport, Unsupported("[*] ", "glDrawBuffers"),
          "Card MRT supports up to 1 target(s).\n"},
         {"glEnableVertexAttribArrayARB"},
         {"glDrawBuffers", "glDrawBuffersARB"}},
    };
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDriver driver;
        driver.version = c.version;
        driver.missing_extensions = c.missing_extensions;
        // A new renderer for each case, because a fall-back to fixed function stays in its system
        // word and would decide the path of the cases after it.
        nGL3Renderer renderer(&engine, false);
        renderer.SetSystemWord(c.system_bits_before);
        FakeDriverScope scope(&driver, &renderer);
        nLogCapture log;
        EXPECT_EQ(renderer.LoadExtensions(), c.loads);
        // Compares the complete list, so an extra, repeated or reordered line fails as well as a
        // missing one.
        EXPECT_EQ(log.Lines(), c.lines);
        EXPECT_EQ(renderer.HasSystemFlag(kSystemDisableShader), c.fixed_function_after);
        for (const std::string& name : c.asked) EXPECT_TRUE(driver.Asked(name)) << name;
        for (const std::string& name : c.never_asked) EXPECT_FALSE(driver.Asked(name)) << name;
        // What was not fetched stays null, so guarded calls skip it.
        const nGLEntryPoints& entries = renderer.GL();
        // A failed fetch stops at the required entry. glActiveTextureARB comes after both the
        // multitexture and the buffer entries, so it is still null whichever of them was lacking.
        if (!c.loads) {
            EXPECT_EQ(entries.glActiveTextureARB, nullptr);
        }
        if (c.fixed_function_after) {
            EXPECT_EQ(entries.glUseProgramObjectARB, nullptr);
            EXPECT_EQ(entries.glGetUniformLocationARB, nullptr);
        }
        if (c.loads) {
            EXPECT_EQ(renderer.HasFramebuffers(), entries.glGenFramebuffersEXT != nullptr);
            // Comparing with a std::string compares the text; two plain character pointers would
            // be compared by address.
            EXPECT_EQ(renderer.GetDescription(),
                      std::string(c.fixed_function_after ? "OpenGL Fixed-function"
                                                         : "OpenGL Deferred"));
        }
        EXPECT_NO_GL_ERROR();
    }
}

TEST_F(LoadExtensionsTest, ShaderSupportIsNotLookedAtWhenShadersAreDisabled) {
    FakeDriver driver;
    nGL3Renderer renderer(&engine, false);
    renderer.SetSystemWord(kSystemDisableShader);
    FakeDriverScope scope(&driver, &renderer);
    nLogCapture log;
    ASSERT_TRUE(renderer.LoadExtensions());
    // These extensions matter to the shader path alone, so even the question whether the driver
    // has them must be skipped.
    for (const char* extension :
         {"GL_ARB_shader_objects", "GL_ARB_vertex_shader", "GL_ARB_draw_buffers"})
        EXPECT_FALSE(driver.AskedExtension(extension)) << extension;
}

// Needs a real driver newer than GL 1.5: the list holds unsuffixed names such as
// glEnableVertexAttribArray, which a 1.5 driver is asked for with the ARB suffix.
TEST_F(LoadExtensionsTest, TheRealDriverIsAskedForEveryEntryInOrder) {
    FakeDriver driver;
    nGL3Renderer renderer(&engine, false);
    FakeDriverScope scope(&driver, &renderer);
    nLogCapture log;
    ASSERT_TRUE(renderer.LoadExtensions());
    std::vector<std::string> order = {
        "glGenerateMipmapEXT",   "glMultiTexCoord2f",         "glGenBuffersARB",
        "glBindBufferARB",       "glBufferDataARB",           "glDeleteBuffersARB",
        "glMapBufferARB",        "glUnmapBufferARB",          "glGenFramebuffersEXT",
        "glBindFramebufferEXT",  "glDeleteFramebuffersEXT",   "glFramebufferTexture2DEXT",
        "glFramebufferRenderbufferEXT", "glCheckFramebufferStatusEXT", "glActiveTextureARB",
        "glClientActiveTextureARB", "glGenQueriesARB",         "glDeleteQueriesARB",
        "glBeginQueryARB",       "glEndQueryARB",             "glGetQueryObjectivARB",
        "glGetQueryObjectuivARB", "glCreateProgramObjectARB", "glClampColorARB"};
    order.insert(order.end(), kShaderPathNames.begin(), kShaderPathNames.end());
    // Equal vectors mean the same names in the same order, each requested once; a second attempt
    // under another suffix would show as an extra element.
    EXPECT_EQ(driver.procs_asked, order);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{kHeading, kShaderSupport, kMRT}));
    // The same 8 that stands in kMRT: the logged limit and the stored one must agree, and the test
    // context has to offer that many.
    EXPECT_EQ(renderer.GetMaxDrawBuffers(), 8);
    const nGLEntryPoints& entries = renderer.GL();
    EXPECT_NE(entries.glUseProgramObjectARB, nullptr);
    EXPECT_NE(entries.glGetObjectParameterivARB, nullptr);
    EXPECT_NE(entries.glDrawBuffers, nullptr);
    // Program samplers reach past the eight fixed-function units.
    EXPECT_EQ(renderer.GetFixedTextureUnitCount(), 8);
    EXPECT_GT(renderer.GetTextureUnitCount(), 8);
    EXPECT_LE(renderer.GetTextureUnitCount(), nGL3Renderer::kTextureUnits);
    EXPECT_NO_GL_ERROR();
}

TEST_F(LoadExtensionsTest, TheFixedFunctionFallBackOutlivesCloseAndReopening) {
    // Lives outside the block below so that the same renderer is opened twice, first over the fake
    // driver and then over the real one.
    nGL3Renderer renderer(&engine, false);
    {
        FakeDriver driver;
        driver.missing_extensions = {"GL_ARB_shader_objects"};
        FakeDriverScope scope(&driver, &renderer);
        nLogCapture log;
        ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));
        EXPECT_EQ(log.Count(kNoGLSL), 1);
        // Closes while the fake is still installed, so the first opening runs under one resolver
        // from start to end.
        renderer.Close();
    }
    EXPECT_TRUE(renderer.HasSystemFlag(kSystemDisableShader));
    EXPECT_STREQ(renderer.GetDescription(), "OpenGL Fixed-function");
    // The real driver has GLSL, but the renderer stays what it became.
    nLogCapture log;
    ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));
    EXPECT_TRUE(log.Has(kNoShaderSupport));
    EXPECT_EQ(renderer.GL().glUseProgramObjectARB, nullptr);
    renderer.Close();
    EXPECT_NO_GL_ERROR();
}

TEST_F(LoadExtensionsTest, AFailedFetchLeavesNoAddressOfAnEarlierContext) {
    nLogCapture log;
    nGL3Renderer renderer(&engine, false);
    // Fills the entry table from the real driver first, so that the failing fetch has old
    // addresses to clear.
    ASSERT_TRUE(renderer.LoadExtensions());
    ASSERT_NE(renderer.GL().glActiveTextureARB, nullptr);
    FakeDriver driver;
    driver.missing_extensions = {"GL_ARB_vertex_buffer_object"};
    FakeDriverScope scope(&driver, &renderer);
    EXPECT_FALSE(renderer.LoadExtensions());
    EXPECT_EQ(renderer.GL().glActiveTextureARB, nullptr);
    // glGenerateMipmapEXT is requested before the buffer entries, so the failed fetch has already
    // stored it again. The table is therefore partly filled after a failure and only the return
    // value tells whether it can be used.
    EXPECT_NE(renderer.GL().glGenerateMipmapEXT, nullptr);
    // The first fetch had set a limit; a failed one must not leave it standing.
    EXPECT_EQ(renderer.GetMaxDrawBuffers(), 0);
}

// The result is major times ten plus minor, taken from the first number in the text, so the
// "OpenGL ES" prefix is skipped. A minor above 9 is held at 9: "1.10" gives 19, where plain
// addition would give 20 and read as GL 2.0. Text without digits on both sides of a dot, or with
// an overlong major number, gives 0.
TEST(GLVersion, ParsesTheVersionStringsDriversGive) {
    const struct {
        const char* text;
        int version;
    } cases[] = {
        {"4.5 (Compatibility Profile) Mesa 22.3.6", 45},
        {"2.1 Mesa 22.3.6", 21},
        {"1.5.0 NVIDIA", 15},
        {"OpenGL ES 3.2 Mesa 22.3.6", 32},
        {"1.10", 19},
        {nullptr, 0},
        {"", 0},
        {"unknown", 0},
        {"4", 0},
        {"4.", 0},
        {"4.x", 0},
        {"12345.6", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseGLVersion(c.text), c.version) << (c.text ? c.text : "(null)");
}

// A code without a text of its own is printed in decimal: 0x1234 appears as 4660.
TEST(GLErrorReport, EachCodeGetsItsText) {
    const struct {
        unsigned code;
        const char* line;
    } cases[] = {
        {GL_INVALID_ENUM, "[!] GL invalid enumeration (draw:12).\n"},
        {GL_INVALID_VALUE, "[!] GL invalid value (draw:12).\n"},
        {GL_INVALID_OPERATION, "[!] GL invalid operation (draw:12).\n"},
        {GL_STACK_OVERFLOW, "[!] GL stack overflow (draw:12).\n"},
        {GL_STACK_UNDERFLOW, "[!] GL stack underflow (draw:12).\n"},
        {GL_OUT_OF_MEMORY, "[!] GL out of memory (draw:12).\n"},
        {0x1234, "[!] GL error 4660 (draw:12).\n"},
    };
    for (const auto& c : cases) {
        nLogCapture log;
        ReportGLErrorCode(c.code, "draw", 12);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
    }
    nLogCapture log;
    ReportGLErrorCode(GL_NO_ERROR, "draw", 12);
    ReportGLErrorCode(GL_INVALID_ENUM, nullptr, -1);
    // One line from two calls: GL_NO_ERROR logs nothing, and a null place name prints as empty
    // text before the line number.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[!] GL invalid enumeration (:-1).\n"});
}

TEST(GLErrorReport, ReadsThePendingErrorOfTheDriver) {
    gltest::GLWindow gl;
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    nLogCapture log;
    // With no error pending the report must stay silent; this also shows that creating the window
    // left no error that would spoil the checks below.
    ReportGLError("clean", 1);
    EXPECT_TRUE(log.Lines().empty());
    // The driver keeps the first error until it is read.
    glMatrixMode(GL_MODELVIEW);
    // The model-view stack starts with a single matrix, which may not be popped, so this raises
    // GL_STACK_UNDERFLOW.
    glPopMatrix();
    ReportGLError("pop", 2);
    // The report above has read and thereby cleared the underflow; otherwise GL would keep that
    // one and this invalid enumeration would never be recorded.
    glEnable(0x7fff);
    ReportGLError("enable", 3);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[!] GL stack underflow (pop:2).\n",
                                                     "[!] GL invalid enumeration (enable:3).\n"}));
    EXPECT_NO_GL_ERROR();
}

} // namespace
