# Runs the player once and checks what it printed and how it ended.
# -DPLAYER, -DARGS (arguments separated by '|'), -DWORKDIR, -DEXIT, the
# optional -DPRELOAD (a library loaded into the player before it starts), and the
# optional checks -DLAST_LINE, -DHEAD_FILE, -DTEXT_FILE (a text the output
# holds somewhere), -DCONTAINS, -DNOT_CONTAINS and -DREPEATED (texts
# separated by '|'; a repeated text must appear at least twice).
string(REPLACE "|" ";" arguments "${ARGS}")
set(launch ${PLAYER})
if(PRELOAD)
  # The driver's own leaks are suppressed by name, without a report of
  # their count on standard error.
  set(launch ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD}
             "LSAN_OPTIONS=$ENV{LSAN_OPTIONS}:print_suppressions=0" ${PLAYER})
endif()
execute_process(COMMAND ${launch} ${arguments}
  WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

set(failed FALSE)
macro(fail message)
  message(SEND_ERROR "${message}")
  set(failed TRUE)
endmacro()

if(NOT code STREQUAL "${EXIT}")
  fail("exit code ${code}, expected ${EXIT}")
endif()
if(NOT err STREQUAL "")
  fail("unexpected standard error output:\n${err}")
endif()

if(HEAD_FILE)
  file(READ ${HEAD_FILE} head)
  string(LENGTH "${head}" head_length)
  string(SUBSTRING "${out}" 0 ${head_length} actual_head)
  if(NOT actual_head STREQUAL head)
    fail("output does not start with the banner of ${HEAD_FILE}")
  endif()
endif()

if(TEXT_FILE)
  file(READ ${TEXT_FILE} text)
  string(FIND "${out}" "${text}" found)
  if(found EQUAL -1)
    fail("output does not hold the text of ${TEXT_FILE}")
  endif()
endif()

if(NOT LAST_LINE STREQUAL "")
  if(NOT out MATCHES "\n$")
    fail("output does not end with a line break")
  endif()
  string(REGEX REPLACE "\n$" "" trimmed "${out}")
  string(FIND "${trimmed}" "\n" position REVERSE)
  math(EXPR position "${position} + 1")
  string(SUBSTRING "${trimmed}" ${position} -1 last)
  if(NOT last STREQUAL LAST_LINE)
    fail("last line\n  '${last}'\nexpected\n  '${LAST_LINE}'")
  endif()
endif()

string(REPLACE "|" ";" contains "${CONTAINS}")
foreach(text IN LISTS contains)
  string(FIND "${out}" "${text}" found)
  if(found EQUAL -1)
    fail("output lacks '${text}'")
  endif()
endforeach()
string(REPLACE "|" ";" not_contains "${NOT_CONTAINS}")
foreach(text IN LISTS not_contains)
  string(FIND "${out}" "${text}" found)
  if(NOT found EQUAL -1)
    fail("output holds '${text}'")
  endif()
endforeach()

string(REPLACE "|" ";" repeated "${REPEATED}")
foreach(text IN LISTS repeated)
  string(FIND "${out}" "${text}" first)
  string(FIND "${out}" "${text}" last REVERSE)
  if(first EQUAL -1 OR first EQUAL last)
    fail("output lacks '${text}' twice")
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "ovframework ${ARGS} printed:\n${out}")
endif()
