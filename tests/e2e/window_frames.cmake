# Plays the same fixed-step part of the example game twice, headless
# (SDL's offscreen driver) and in a real X window (SDL's x11 driver on a
# virtual X server started by xvfb-run), and compares the pictures both runs
# grab of the same frames, region by region within a tolerance.
# -DPLAYER, -DPRELOAD (the input-script library), -DINPUT_SCRIPT, -DWORKDIR,
# -DARGS (arguments separated by '|'), -DGRABS (folder and name prefix of the
# pictures), -DPICTURES (names separated by '|'), -DCOMPARE (the compare
# program), -DTOLERANCE.
string(REPLACE "|" ";" arguments "${ARGS}")
string(REPLACE "|" ";" pictures "${PICTURES}")
find_program(XVFB_RUN xvfb-run)
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing (Debian's xvfb package; scripts/deps.sh installs it)")
endif()
set(environment LD_PRELOAD=${PRELOAD} OV_INPUT_SCRIPT=${INPUT_SCRIPT}
    "LSAN_OPTIONS=$ENV{LSAN_OPTIONS}:print_suppressions=0")
# SDL tries only the driver SDL_VIDEODRIVER names: the second run has a real
# X window or no window at all.
set(offscreen_launch ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=offscreen ${environment})
set(x11_launch ${XVFB_RUN} -a -s "-screen 0 640x480x24" env SDL_VIDEODRIVER=x11 ${environment})
foreach(run offscreen x11)
  foreach(picture IN LISTS pictures)
    file(REMOVE ${GRABS}${run}_${picture}.tga)
  endforeach()
  execute_process(COMMAND ${${run}_launch} ${PLAYER} ${arguments} -Ds grab_folder ${GRABS}${run}_
    WORKING_DIRECTORY ${WORKDIR}
    RESULT_VARIABLE code
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT code STREQUAL "0" OR NOT err STREQUAL "")
    message(FATAL_ERROR "the ${run} run ended with ${code}:\n${out}\n${err}")
  endif()
  foreach(picture IN LISTS pictures)
    string(FIND "${out}" "Grabbed ${GRABS}${run}_${picture}.tga" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "the ${run} run did not grab '${picture}':\n${out}")
    endif()
  endforeach()
endforeach()
foreach(picture IN LISTS pictures)
  execute_process(COMMAND ${COMPARE} ${GRABS}offscreen_${picture}.tga ${GRABS}x11_${picture}.tga ${TOLERANCE}
    RESULT_VARIABLE code
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "'${picture}' differs between the offscreen and the X window run:\n${out}${err}")
  endif()
  message(STATUS "${picture}: ${out}")
endforeach()
