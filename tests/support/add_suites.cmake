# Read by CTest when it starts (a test include file): registers one test per
# GoogleTest suite of an executable, run in one process with a filter. A
# process per test case spent most of the run starting sanitized
# executables; a suite keeps failures local enough to read and still spreads
# over the cores.
#
# Set by the including file: OV_SUITES_EXE, OV_SUITES_NAME, OV_SUITES_DIR,
# OV_SUITES_ENVIRONMENT and OV_SUITES_CMAKE (CTest does not define
# CMAKE_COMMAND for its include files). The suite list is kept beside the
# executable and read again only when the executable is newer.
set(list_file "${OV_SUITES_DIR}/${OV_SUITES_NAME}_suites.txt")
set(failed_test "${OV_SUITES_NAME}.LIST_SUITES")

if(NOT EXISTS "${OV_SUITES_EXE}")
  # Not built: a test that fails says so instead of a silently shorter run.
  add_test("${failed_test}" "${OV_SUITES_EXE}")
  return()
endif()

if(NOT EXISTS "${list_file}" OR "${OV_SUITES_EXE}" IS_NEWER_THAN "${list_file}")
  execute_process(
    COMMAND "${OV_SUITES_CMAKE}" -E env ${OV_SUITES_ENVIRONMENT} "${OV_SUITES_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${OV_SUITES_DIR}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    add_test("${failed_test}" "${OV_SUITES_EXE}" --gtest_list_tests)
    return()
  endif()
  # Suite lines start in the first column and end their name with a dot
  # ("Suite." or "Prefix/Suite/0.  # TypeParam = ..."); test lines are indented.
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT suites)
    add_test("${failed_test}" "${OV_SUITES_EXE}" --gtest_list_tests)
    return()
  endif()
  string(REPLACE ";" "\n" suite_lines "${suites}")
  file(WRITE "${list_file}" "${suite_lines}\n")
endif()

file(STRINGS "${list_file}" suites)
foreach(suite IN LISTS suites)
  set(test "${OV_SUITES_NAME}.${suite}")
  add_test("${test}" "${OV_SUITES_EXE}" "--gtest_filter=${suite}.*")
  set_tests_properties("${test}" PROPERTIES
    WORKING_DIRECTORY "${OV_SUITES_DIR}"
    ENVIRONMENT "${OV_SUITES_ENVIRONMENT}")
endforeach()
