# Checks that the shared library exports the functions of the export list,
# each declared in the public header, and nothing else.
#   cmake -DLIBRARY=<libqlgate32.so> -DHEADER=<qlgate32.h> -DEXPORTS=<exports.txt> [-DNM=<nm>]
#         -P check_exports.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/exports.cmake)

if(NOT EXPORTS OR NOT EXISTS "${EXPORTS}")
  message(FATAL_ERROR "EXPORTS names no file: '${EXPORTS}'")
endif()
qlgate32_read_exports(expected "${EXPORTS}")
list(SORT expected)

if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "LIBRARY names no file: '${LIBRARY}'")
endif()
if(NOT HEADER OR NOT EXISTS "${HEADER}")
  message(FATAL_ERROR "HEADER names no file: '${HEADER}'")
endif()
if(NOT NM)
  find_program(NM NAMES nm REQUIRED)
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

# Lines are "<value> <type> <name>[@[@]<version>]"; the version node itself
# is an absolute symbol without a version suffix.
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)(@.*)?$")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(type STREQUAL "A" AND NOT CMAKE_MATCH_3)
      continue()
    endif()
    list(APPEND exported "${name}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected line from ${NM}: '${line}'")
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)

set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  string(REPLACE ";" " " missing_text "${missing}")
  string(REPLACE ";" " " extra_text "${extra}")
  message(FATAL_ERROR "exported symbols of ${LIBRARY} differ from ${EXPORTS}\n"
                      "  missing: ${missing_text}\n  not to be exported: ${extra_text}")
endif()

# The header declares exactly the listed functions, each with its calling convention.
qlgate32_check_header_exports(problems "${HEADER}" "${expected}")
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "${HEADER} and ${EXPORTS} differ:\n  ${problems}")
endif()

message(STATUS "exports of ${LIBRARY}: ${exported}")
