# System libraries, all from Debian packages.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
if(OV_TESTS)
  find_package(GTest REQUIRED)
endif()
if(OV_BENCH)
  find_package(benchmark REQUIRED)
endif()
# SDL2, OpenGL, OpenAL, FreeType, Bullet and stb join here as the
# subsystems that need them arrive:
#   find_package(SDL2 CONFIG REQUIRED)
#   set(OpenGL_GL_PREFERENCE GLVND)
#   find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
#   find_package(OpenAL REQUIRED)
#   find_package(Freetype REQUIRED)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
