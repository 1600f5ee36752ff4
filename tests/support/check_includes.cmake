# Fails when a source or header below one of FOLDERS includes a header of a
# project library other than the ALLOWED ones: a library low in the stack may
# reach only the libraries it is built on. The project's libraries are the
# folders of ROOT with public headers in <folder>/include/<folder>/; system
# headers and the tests' own support files are not among them. Lists are
# separated by "|".
#   cmake -DROOT=<repository> -DFOLDERS=<folder>|... -DALLOWED=<name>|... -P check_includes.cmake
cmake_policy(SET CMP0057 NEW)
string(REPLACE "|" ";" folders "${FOLDERS}")
string(REPLACE "|" ";" allowed "${ALLOWED}")
file(GLOB public_dirs LIST_DIRECTORIES true ${ROOT}/*/include/*)
set(forbidden "")
foreach(dir IN LISTS public_dirs)
  get_filename_component(name ${dir} NAME)
  get_filename_component(owner ${dir} DIRECTORY)
  get_filename_component(owner ${owner} DIRECTORY)
  get_filename_component(owner ${owner} NAME)
  if(IS_DIRECTORY ${dir} AND name STREQUAL owner AND NOT name IN_LIST allowed)
    list(APPEND forbidden ${name})
  endif()
endforeach()
# A wrong ROOT would find no library and let everything through.
if(NOT forbidden)
  message(FATAL_ERROR "No project libraries found below ${ROOT}")
endif()
list(JOIN forbidden "|" alternatives)
set(pattern "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*(${alternatives})/")
set(checked 0)
set(found "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files ${folder}/*.h ${folder}/*.cpp)
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${file} lines REGEX "${pattern}")
    foreach(line IN LISTS lines)
      string(APPEND found "  ${file}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
# An empty or mistyped folder must not pass as a clean one.
if(checked EQUAL 0)
  message(FATAL_ERROR "No sources found in ${FOLDERS}")
endif()
list(JOIN allowed ", " allowed_names)
if(found)
  message(FATAL_ERROR "Includes of project headers other than ${allowed_names}:\n${found}")
endif()
message(STATUS "${checked} files include no project headers but ${allowed_names}")
