# System libraries, all from Debian packages.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SDL2 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
if(OV_TESTS)
  find_package(GTest REQUIRED)
endif()
if(OV_BENCH)
  find_package(benchmark REQUIRED)
endif()
# OpenAL joins here when the audio subsystem arrives:
#   find_package(OpenAL REQUIRED)
# The renderer links the GL functions alone (no window-system part): the
# platform layer makes the context.
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(Freetype REQUIRED)
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
