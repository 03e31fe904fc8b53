# Checks that the shared library is linked with full RELRO and immediate
# binding: a GNU_RELRO segment, and BIND_NOW (or its FLAGS / FLAGS_1 forms)
# in the dynamic section.
#   cmake -DLIBRARY=<libqlgate32.so> [-DREADELF=<readelf>] -P check_hardening.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "LIBRARY names no file: '${LIBRARY}'")
endif()
if(NOT READELF)
  find_program(READELF NAMES readelf REQUIRED)
endif()

function(qlgate32_readelf option out)
  execute_process(COMMAND "${READELF}" ${option} -W "${LIBRARY}"
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE errors
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} ${option} failed on ${LIBRARY}: ${errors}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

qlgate32_readelf(--program-headers segments)
qlgate32_readelf(--dynamic dynamic)

set(problems "")
if(NOT segments MATCHES "(^|\n) *GNU_RELRO ")
  list(APPEND problems "no GNU_RELRO segment (link with -z relro)")
endif()
# "(BIND_NOW)", "(FLAGS) ... BIND_NOW" or "(FLAGS_1) ... NOW": each makes the
# loader resolve every symbol at load time.
if(NOT dynamic MATCHES "\\(BIND_NOW\\)" AND NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND
   NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]* NOW")
  list(APPEND problems "no BIND_NOW in the dynamic section (link with -z now)")
endif()
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "${LIBRARY} is not linked with full RELRO:\n  ${problems}")
endif()
message(STATUS "${LIBRARY}: GNU_RELRO and BIND_NOW")
