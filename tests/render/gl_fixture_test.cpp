// The test window itself: a compatibility context of the promised format.
#include "gl3_renderer.h"
#include "gl_fixture.h"

#include "engine/vantor.h"

TEST(GLFixture, HiddenWindowHasAnRGBA8Depth24ContextThatClears) {
    gltest::GLWindow gl;
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    GLint bits[6] = {};
    const GLenum names[6] = {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS};
    for (int i = 0; i < 6; ++i) glGetIntegerv(names[i], &bits[i]);
    EXPECT_EQ(bits[0], 8);
    EXPECT_EQ(bits[3], 8);
    EXPECT_EQ(bits[4], 24);
    EXPECT_EQ(bits[5], 0);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(gltest::NearPixel(gltest::ReadPixel(10, 10), {64, 128, 191, 255}, 1));
    EXPECT_NO_GL_ERROR();
}

TEST(GLFixture, RendererOpensOnTheTestWindow) {
    gltest::GLWindow gl;
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    nVantor engine;
    nGL3Renderer renderer(&engine, false);
    renderer.SetSystemWord(renderer.GetSystemWord() | kSystemDisableShader);
    ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));
    EXPECT_TRUE(renderer.IsOpen());
    renderer.Close();
    EXPECT_FALSE(renderer.IsOpen());
    EXPECT_NO_GL_ERROR();
}
