# Fails when a source or header below one of FOLDERS includes a header of one
# of the FORBIDDEN folders: a library below those may not reach up into them.
# Both lists are separated by "|".
#   cmake -DFOLDERS=<folder>|... -DFORBIDDEN=<name>|... -P check_includes.cmake
string(REPLACE "|" ";" folders "${FOLDERS}")
string(REPLACE "|" " or " names "${FORBIDDEN}")
set(pattern "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*(${FORBIDDEN})/")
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
if(found)
  message(FATAL_ERROR "Includes of ${names} headers:\n${found}")
endif()
message(STATUS "${checked} files include nothing of ${names}")
