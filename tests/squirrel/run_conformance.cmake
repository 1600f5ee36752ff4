# Runs one conformance script with `sq` in a scratch copy of the data folder and compares
# its output byte for byte with the expectation.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB files ${DATA}/*)
file(COPY ${files} DESTINATION ${WORK} NO_SOURCE_PERMISSIONS)
execute_process(
  COMMAND ${SQ} ${NAME}.nut
  WORKING_DIRECTORY ${WORK}
  OUTPUT_FILE ${WORK}/actual.out
  ERROR_FILE ${WORK}/actual.err
  RESULT_VARIABLE rc)
# 0 after a run (errors included), 254 after a compile error; anything else is a crash.
if(NOT rc EQUAL 0 AND NOT rc EQUAL 254)
  file(READ ${WORK}/actual.err err)
  message(FATAL_ERROR "${NAME}: sq exited with ${rc}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/actual.out ${WORK}/${NAME}.out
                RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "${NAME}: stdout differs (see ${WORK}/actual.out)")
endif()
if(EXISTS ${WORK}/${NAME}.err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/actual.err ${WORK}/${NAME}.err
                  RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${NAME}: stderr differs (see ${WORK}/actual.err)")
  endif()
else()
  file(SIZE ${WORK}/actual.err errsize)
  if(NOT errsize EQUAL 0)
    file(READ ${WORK}/actual.err err)
    message(FATAL_ERROR "${NAME}: unexpected stderr\n${err}")
  endif()
endif()
