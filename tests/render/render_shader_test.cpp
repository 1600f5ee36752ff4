// GLSL programs made through the renderer's shader factory.
#include "gl3_renderer.h"
#include "gl3_shader.h"
#include "gl_fixture.h"
#include "support/log_capture.h"

#include "engine/vantor.h"

#include <memory>

namespace {

const char* const kVertex = "void main() { gl_Position = ftransform(); }\n";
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
    auto* program = static_cast<nGL3Shader*>(good.get());
    EXPECT_TRUE(program->IsLinked());
    EXPECT_NE(renderer.GL().glGetUniformLocationARB(program->GetProgram(), "tint"), -1);
    EXPECT_NO_GL_ERROR();

    nLogCapture log;
    std::unique_ptr<nShader> bad(renderer.NewShader());
    ASSERT_TRUE(bad->Load("bad", kVertex, "void main() { gl_FragColor = 2 * 0.5; }\n"));
    EXPECT_FALSE(static_cast<nGL3Shader*>(bad.get())->IsLinked());
    EXPECT_TRUE(log.Has("[!] Shader 'bad' failed to compile or link.\n")) << log.Text();
    EXPECT_FALSE(bad->Load("none", kVertex, nullptr));
    EXPECT_TRUE(log.Has("[!] Cannot load shader 'none'.\n")) << log.Text();
    EXPECT_NO_GL_ERROR();
    renderer.Close();
}

} // namespace
