# Runs the player once and checks what it printed and how it ended.
# -DPLAYER, -DARGS (arguments separated by '|'), -DWORKDIR, -DEXIT, the
# optional -DPRELOAD (a library loaded into the player before it starts) and
# -DSTOP_AFTER (below), and the
# optional checks -DLAST_LINE, -DHEAD_FILE, -DTEXT_FILE (a text the output
# holds somewhere), -DCONTAINS, -DNOT_CONTAINS and -DREPEATED (texts
# separated by '|'; a repeated text must appear at least twice), and
# -DWAV_FILE (a WAV file the run writes: removed before it, then checked for
# its header, its sizes, at least -DWAV_MIN_BYTES of samples and, with
# -DWAV_SILENT, samples that are all zero, with -DWAV_SOUND, samples that
# are not), -DENVIRONMENT (variables set for the player, A=a separated by
# '|'), -DMEMORY_LIMIT (below) and -DPROBES (pixels of 24- or 32-bit uncompressed TGA pictures the
# run writes, each picture:x,y=r,g,b with x and y from the top left, which
# must match within -DPROBE_TOLERANCE, 0 unless given, on each channel; the
# pictures are removed before the run).
string(REPLACE "|" ";" arguments "${ARGS}")
string(REPLACE "|" ";" extra_environment "${ENVIRONMENT}")
set(launch ${PLAYER})
if(PRELOAD OR extra_environment)
  set(launch ${CMAKE_COMMAND} -E env ${extra_environment} ${PLAYER})
endif()
if(PRELOAD)
  # The driver's own leaks are suppressed by name, without a report of
  # their count on standard error.
  set(launch ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ${extra_environment}
             "LSAN_OPTIONS=$ENV{LSAN_OPTIONS}:print_suppressions=0" ${PLAYER})
endif()
# -DSTOP_AFTER: the run is sent SIGTERM after that many seconds (a start
# without arguments has no run time to end it).
if(STOP_AFTER)
  set(environment ${extra_environment})
  if(PRELOAD)
    list(APPEND environment LD_PRELOAD=${PRELOAD} "LSAN_OPTIONS=$ENV{LSAN_OPTIONS}:print_suppressions=0")
  endif()
  # --foreground: the signal goes to the player alone. Without it timeout
  # also signals its whole process group, and the player, which takes the
  # first stop signal and lets a second one end it at once, may be ended
  # before it shuts down.
  set(launch timeout --foreground --preserve-status -s TERM ${STOP_AFTER} env ${environment} ${PLAYER})
endif()
# -DMEMORY_LIMIT: the run's address space is limited to that many kilobytes.
if(MEMORY_LIMIT)
  set(launch /bin/sh -c "ulimit -v ${MEMORY_LIMIT} && exec \"$@\"" limited ${launch})
endif()
if(WAV_FILE)
  file(REMOVE ${WAV_FILE})
endif()
string(REPLACE "|" ";" probes "${PROBES}")
foreach(probe IN LISTS probes)
  string(REGEX REPLACE ":[^:]*$" "" picture "${probe}")
  file(REMOVE ${picture})
endforeach()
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

# A little-endian 32-bit value at offset in the hex text of a file.
function(read_u32 hex offset result)
  math(EXPR at "${offset} * 2")
  set(value "")
  foreach(byte 3 2 1 0)
    math(EXPR byte_at "${at} + ${byte} * 2")
    string(SUBSTRING "${hex}" ${byte_at} 2 pair)
    string(APPEND value "${pair}")
  endforeach()
  math(EXPR value "0x${value}")
  set(${result} ${value} PARENT_SCOPE)
endfunction()

if(WAV_FILE)
  if(NOT EXISTS ${WAV_FILE})
    fail("no WAV file ${WAV_FILE}")
  else()
    file(SIZE ${WAV_FILE} length)
    file(READ ${WAV_FILE} header LIMIT 44 HEX)
    # "RIFF" size "WAVE" "fmt " 16, PCM, 2 channels, 48000 Hz, 192000 B/s,
    # block 4, 16 bits, "data" size.
    string(REGEX MATCH "^52494646........57415645666d7420100000000100020080bb000000ee02000400100064617461"
           format "${header}")
    if(NOT format)
      fail("WAV header ${header}")
    endif()
    read_u32("${header}" 4 riff_size)
    read_u32("${header}" 40 data_size)
    math(EXPR expected_riff "${length} - 8")
    math(EXPR expected_data "${length} - 44")
    if(NOT riff_size EQUAL expected_riff OR NOT data_size EQUAL expected_data)
      fail("WAV sizes ${riff_size} and ${data_size} in a file of ${length} bytes")
    endif()
    if(WAV_MIN_BYTES AND data_size LESS WAV_MIN_BYTES)
      fail("WAV file holds ${data_size} bytes of samples, fewer than ${WAV_MIN_BYTES}")
    endif()
    if(WAV_SILENT OR WAV_SOUND)
      file(READ ${WAV_FILE} samples OFFSET 44 HEX)
      string(REGEX MATCH "[1-9a-f]" sound "${samples}")
      if(WAV_SILENT AND sound)
        fail("WAV samples are not silent")
      elseif(WAV_SOUND AND NOT sound)
        fail("WAV samples are all silent")
      endif()
    endif()
  endif()
endif()

# A little-endian 16-bit value at offset in the hex text of a file.
function(read_u16 hex offset result)
  math(EXPR at "${offset} * 2")
  math(EXPR high_at "${at} + 2")
  string(SUBSTRING "${hex}" ${at} 2 low)
  string(SUBSTRING "${hex}" ${high_at} 2 high)
  math(EXPR value "0x${high}${low}")
  set(${result} ${value} PARENT_SCOPE)
endfunction()

if(NOT PROBE_TOLERANCE)
  set(PROBE_TOLERANCE 0)
endif()
foreach(probe IN LISTS probes)
  if(NOT probe MATCHES "^(.+):([0-9]+),([0-9]+)=([0-9]+),([0-9]+),([0-9]+)$")
    fail("probe '${probe}' does not read")
    continue()
  endif()
  set(picture ${CMAKE_MATCH_1})
  set(x ${CMAKE_MATCH_2})
  set(y ${CMAKE_MATCH_3})
  set(expected ${CMAKE_MATCH_4} ${CMAKE_MATCH_5} ${CMAKE_MATCH_6})
  if(NOT EXISTS ${picture})
    fail("no picture ${picture}")
    continue()
  endif()
  file(READ ${picture} header LIMIT 18 HEX)
  string(SUBSTRING "${header}" 0 2 id_length)
  string(SUBSTRING "${header}" 4 2 image_type)
  string(SUBSTRING "${header}" 32 2 bits)
  string(SUBSTRING "${header}" 34 2 descriptor)
  read_u16("${header}" 12 width)
  read_u16("${header}" 14 height)
  math(EXPR bytes "0x${bits} / 8")
  if(NOT image_type STREQUAL "02" OR (NOT bytes EQUAL 3 AND NOT bytes EQUAL 4) OR
     NOT x LESS width OR NOT y LESS height)
    fail("${picture}: type ${image_type}, ${bits} bits, ${width} x ${height}: no pixel (${x}, ${y})")
    continue()
  endif()
  # Rows run bottom up unless bit 5 of the descriptor says otherwise.
  math(EXPR top_down "0x${descriptor} & 32")
  set(row ${y})
  if(NOT top_down)
    math(EXPR row "${height} - 1 - ${y}")
  endif()
  math(EXPR offset "18 + 0x${id_length} + (${row} * ${width} + ${x}) * ${bytes}")
  file(READ ${picture} pixel OFFSET ${offset} LIMIT 3 HEX)
  # Blue, green, red.
  set(actual "")
  foreach(at 4 2 0)
    string(SUBSTRING "${pixel}" ${at} 2 channel)
    math(EXPR channel "0x${channel}")
    list(APPEND actual ${channel})
  endforeach()
  foreach(i 0 1 2)
    list(GET actual ${i} a)
    list(GET expected ${i} e)
    math(EXPR difference "${a} - ${e}")
    if(difference LESS -${PROBE_TOLERANCE} OR difference GREATER ${PROBE_TOLERANCE})
      string(REPLACE ";" "," shown "${actual}")
      string(REPLACE ";" "," wanted "${expected}")
      fail("${picture} (${x}, ${y}) is ${shown}, expected ${wanted} within ${PROBE_TOLERANCE}")
      break()
    endif()
  endforeach()
endforeach()

if(failed)
  message(FATAL_ERROR "ovframework ${ARGS} printed:\n${out}")
endif()
