// GLSL programs made through the renderer's shader factory.
#include "gl3_renderer.h"
#include "gl3_shader.h"
#include "gl_fixture.h"
#include "support/log_capture.h"

#include "engine/vantor.h"

#include "platform/gl.h"

#include <memory>
#include <vector>

namespace {

const char* const kVertex = "void main() { gl_Position = ftransform(); }\n";
// The pixel source reads tint, so the uniform stays active after linking. A location other than -1
// therefore shows that the program was really linked from this text.
const char* const kPixel = "uniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n";

TEST(GL3Shader, CompilesLinksAndReportsBrokenSourcesWithTheirLog) {
    gltest::GLWindow gl;
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    nVantor engine;
    nGL3Renderer renderer(&engine, false);
    ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));

    std::unique_ptr<nShader> good(renderer.NewShader());
    ASSERT_TRUE(good);
    ASSERT_TRUE(good->Load("good", kVertex, kPixel));
    // The downcast is unchecked: it relies on this renderer's NewShader making nGL3Shader objects.
    auto* program = static_cast<nGL3Shader*>(good.get());
    EXPECT_TRUE(program->IsLinked());
    EXPECT_NE(renderer.GL().glGetUniformLocationARB(program->GetProgram(), "tint"), -1);
    EXPECT_NO_GL_ERROR();

    nLogCapture log;
    std::unique_ptr<nShader> bad(renderer.NewShader());
    // Without a #version line the text is GLSL 1.10, which has no implicit int to float
    // conversion, so 2 * 0.5 does not compile. Load still returns true: its result says the
    // sources were taken, and IsLinked says whether they built. Only the null pixel source below
    // makes Load itself return false.
    ASSERT_TRUE(bad->Load("bad", kVertex, "void main() { gl_FragColor = 2 * 0.5; }\n"));
    EXPECT_FALSE(static_cast<nGL3Shader*>(bad.get())->IsLinked());
    EXPECT_TRUE(log.Has("[!] Shader 'bad' failed to compile or link.\n")) << log.Text();
    EXPECT_FALSE(bad->Load("none", kVertex, nullptr));
    EXPECT_TRUE(log.Has("[!] Cannot load shader 'none'.\n")) << log.Text();
    EXPECT_NO_GL_ERROR();
    renderer.Close();
}

GLint AttachedShaders(const nGL3Renderer& renderer, uint32_t program) {
    // Starts at -1 because a failing query leaves the value untouched; starting at 0 would let it
    // pass as "nothing attached".
    GLint count = -1;
    renderer.GL().glGetObjectParameterivARB(program, GL_OBJECT_ATTACHED_OBJECTS_ARB, &count);
    return count;
}

// Loads one shader object four times, alternating working and broken sources, and carries each
// program's name into the next pass to see that it was deleted.
TEST(GL3Shader, ReloadingReplacesTheProgramAndKeepsNoShaderObjects) {
    gltest::GLWindow gl;
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    nVantor engine;
    nGL3Renderer renderer(&engine, false);
    ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));
    static const auto is_program =
        reinterpret_cast<PFNGLISPROGRAMPROC>(platform::GetGLProcAddress("glIsProgram"));

    nLogCapture log;
    std::unique_ptr<nShader> shader(renderer.NewShader());
    auto* program = static_cast<nGL3Shader*>(shader.get());
    const struct {
        const char* pixel;
        bool linked;
    } loads[] = {
        {kPixel, true},
        {"void main() { gl_FragColor = 2 * 0.5; }\n", false},
        {kPixel, true},
        // The same broken text again fails again, and says so again.
        {"void main() { gl_FragColor = 2 * 0.5; }\n", false},
    };
    // 0 stands for "no earlier load", so the first pass skips the deletion check.
    uint32_t previous = 0;
    for (const auto& load : loads) {
        SCOPED_TRACE(load.pixel);
        ASSERT_TRUE(shader->Load("again", kVertex, load.pixel));
        EXPECT_EQ(program->IsLinked(), load.linked);
        // A failed link must leave a program object too, since the next pass checks that this name
        // has gone.
        ASSERT_NE(program->GetProgram(), 0u);
        // The program a load replaces is gone, not left to the context.
        if (previous) {
            // This would also fail if the new program were given the old one's name, as
            // glIsProgram would then find a live program.
            EXPECT_FALSE(is_program(previous));
        }
        previous = program->GetProgram();
        // The shaders were needed only to link.
        EXPECT_EQ(AttachedShaders(renderer, previous), 0);
        // Asking an unlinked program for a uniform location raises GL_INVALID_OPERATION, which
        // would trip the GL error check at the end.
        if (load.linked) {
            EXPECT_NE(renderer.GL().glGetUniformLocationARB(previous, "tint"), -1);
        }
    }
    EXPECT_EQ(log.Count("[!] Shader 'again' failed to compile or link.\n"), 2) << log.Text();
    EXPECT_NO_GL_ERROR();
    shader->Free();
    // The name left from the last pass belongs to a program that failed to link; Free has to
    // delete that kind as well.
    EXPECT_FALSE(is_program(previous));
    EXPECT_EQ(program->GetProgram(), 0u);
    EXPECT_FALSE(program->IsLinked());
    renderer.Close();
}

TEST(GL3Shader, StageCacheCompilesEachSourceOfAKindOnceAndDeletesWithIt) {
    gltest::GLWindow gl;
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    nVantor engine;
    nGL3Renderer renderer(&engine, false);
    ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));
    static const auto is_shader =
        reinterpret_cast<PFNGLISSHADERPROC>(platform::GetGLProcAddress("glIsShader"));
    const char* const broken = "void main() { gl_Position = 2 * 0.5; }\n";

    // Object names are copied out because the Stage references end with the cache.
    std::vector<uint32_t> objects;
    {
        nGL3StageCache cache(&renderer);
        // This reference is read again after further Compile calls, so entries must stay in place
        // while the cache grows.
        const nGL3StageCache::Stage& vertex = cache.Compile(GL_VERTEX_SHADER_ARB, kVertex);
        EXPECT_TRUE(vertex.compiled);
        EXPECT_EQ(&cache.Compile(GL_VERTEX_SHADER_ARB, kVertex), &vertex);
        EXPECT_EQ(cache.GetCount(), 1u);
        // One text is two stages as two kinds: a vertex shader does not
        // stand in for a fragment shader.
        const nGL3StageCache::Stage& as_fragment = cache.Compile(GL_FRAGMENT_SHADER_ARB, kVertex);
        EXPECT_NE(as_fragment.object, vertex.object);
        const nGL3StageCache::Stage& failed = cache.Compile(GL_VERTEX_SHADER_ARB, broken);
        EXPECT_FALSE(failed.compiled);
        EXPECT_FALSE(failed.log.empty());
        // A failed compile is kept as well: its log is printed again, not
        // compiled again.
        EXPECT_EQ(&cache.Compile(GL_VERTEX_SHADER_ARB, broken), &failed);
        // Five Compile calls leave three entries: the vertex stage, the same text as a fragment
        // stage, and the broken one.
        EXPECT_EQ(cache.GetCount(), 3u);
        for (const nGL3StageCache::Stage* stage : {&vertex, &as_fragment, &failed}) {
            // Being alive here gives the later check its meaning: the names were valid until the
            // cache was destroyed.
            EXPECT_TRUE(is_shader(stage->object));
            objects.push_back(stage->object);
        }
    }
    for (uint32_t object : objects) EXPECT_FALSE(is_shader(object)) << object;
    EXPECT_NO_GL_ERROR();
    renderer.Close();
}

} // namespace
