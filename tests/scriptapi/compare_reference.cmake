# Runs the reference writer (-DTOOL) into -DOUT and fails unless the result
# is the committed reference (-DREFERENCE) byte for byte.
execute_process(COMMAND ${TOOL} ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TOOL} ended with ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${REFERENCE} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${REFERENCE} is not what the registration tables give (${OUT}); "
                      "bash scripts/script_reference.sh writes it again")
endif()
