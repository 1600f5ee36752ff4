# Runs `sq` on a script that runs into a limit and checks that the error
# handler reported it: standard error names the error, and the run ends as
# after any uncaught runtime error (exit 0), not by a signal.
#   -DSQ, -DWORK (scratch folder), -DEXPECT (the error's text), and either
#   -DLOCALS=n (a recursion without end whose frames hold n locals) or
#   -DSCRIPT (a script file to run); -DMEMORY_LIMIT (kilobytes of address
#   space the run may have) is optional.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(DEFINED LOCALS)
  set(text "function walk(node) { ")
  if(LOCALS GREATER 0)
    math(EXPR last "${LOCALS} - 1")
    foreach(k RANGE ${last})
      string(APPEND text "local l${k} = node; ")
    endforeach()
  endif()
  string(APPEND text "return 1 + walk(node) }\nwalk(1)\n")
  file(WRITE ${WORK}/walk.nut "${text}")
  set(script walk.nut)
else()
  get_filename_component(script ${SCRIPT} NAME)
  file(COPY ${SCRIPT} DESTINATION ${WORK})
endif()
set(launch ${SQ} ${script})
if(MEMORY_LIMIT)
  set(launch /bin/sh -c "ulimit -v ${MEMORY_LIMIT} && exec \"$@\"" limited ${launch})
endif()
execute_process(COMMAND ${launch}
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT code STREQUAL "0")
  message(SEND_ERROR "exit code ${code}, expected 0")
endif()
string(FIND "${err}" "AN ERROR HAS OCCURRED [${EXPECT}]" found)
if(found EQUAL -1)
  string(SUBSTRING "${err}" 0 400 head)
  message(FATAL_ERROR "the error [${EXPECT}] was not reported; standard error begins:\n${head}")
endif()
