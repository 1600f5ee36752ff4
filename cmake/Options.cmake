# Compiler flags shared by every target of the project.
add_library(ov_options INTERFACE)
target_compile_options(ov_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # clang spells gcc's -Wshadow=local differently.
  target_compile_options(ov_options INTERFACE -Wshadow-uncaptured-local
                         -Wno-shadow-field-in-constructor)
else()
  target_compile_options(ov_options INTERFACE -Wshadow=local)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O2 and above takes std::string concatenations it has inlined
    # for overlapping copies of 2^63 bytes; fixed in GCC 13.
    target_compile_options(ov_options INTERFACE -Wno-restrict)
  endif()
endif()
# clang's own linker links the sanitized test and fuzz executables in a
# fraction of the time the default one takes; the player's release build
# (GCC) keeps the system linker.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld OV_HAVE_LLD)
  if(OV_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
if(OV_WERROR)
  target_compile_options(ov_options INTERFACE -Werror)
endif()

if(OV_SANITIZE)
  set(OV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  add_compile_options(${OV_SANITIZER_FLAGS})
  add_link_options(${OV_SANITIZER_FLAGS})
endif()

if(OV_TSAN)
  if(OV_SANITIZE OR OV_FUZZ)
    message(FATAL_ERROR "OV_TSAN cannot be combined with OV_SANITIZE or OV_FUZZ")
  endif()
  set(OV_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${OV_TSAN_FLAGS})
  add_link_options(${OV_TSAN_FLAGS})
endif()

if(OV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OV_FUZZ needs clang (libFuzzer)")
  endif()
  # Every library carries coverage instrumentation so that the same build
  # serves the unit tests and the fuzz targets; only fuzz targets link the
  # fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# ov_add_library(name SOURCES...) : a subsystem library with a public
# include/ folder and private sources.
function(ov_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ov_options)
endfunction()

# ov_without_fuzzer_coverage(target): the target's own sources are built
# without the fuzzer's coverage instrumentation. Only the libraries need it
# (the fuzz targets link them); in test and benchmark code it only slows the
# compile down.
function(ov_without_fuzzer_coverage name)
  if(OV_FUZZ)
    get_target_property(options ${name} COMPILE_OPTIONS)
    list(REMOVE_ITEM options -fsanitize=fuzzer-no-link)
    set_target_properties(${name} PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
endfunction()
