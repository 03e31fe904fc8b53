# Installs the Windows build into a fresh prefix, checks what a Windows user
# gets, and links a C caller of all six exports against the installed header
# and each import library (mingw's libqlgate32.dll.a, the MSVC-style
# qlgate32.lib), in C89 as old compilers see the header: each program must
# import the six functions by name from qlgate32.dll.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<dir> -DCALLER=<caller.c> -DC_COMPILER=<gcc>
#         -DOBJDUMP=<objdump> -DEXPORTS=<exports.txt> -P check_install.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/exports.cmake)
qlgate32_read_exports(expected "${EXPORTS}")
list(SORT expected)

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${errors}")
endif()

file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
set(wanted README-windows.txt bin/qlgate32.dll examples/send_and_report.c include/qlgate32.h
           lib/libqlgate32.dll.a lib/qlgate32.def lib/qlgate32.lib)
if(NOT installed STREQUAL wanted)
  message(FATAL_ERROR "installed files are\n  ${installed}\nnot\n  ${wanted}")
endif()

foreach(import_lib libqlgate32.dll.a qlgate32.lib)
  set(program "${WORK_DIR}/caller-${import_lib}.exe")
  execute_process(COMMAND "${C_COMPILER}" -std=c89 -Wall -Wextra -Wpedantic -Werror
                          -I "${prefix}/include" "${CALLER}" "${prefix}/lib/${import_lib}"
                          -o "${program}"
                  ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "a caller does not build against ${import_lib}: ${errors}")
  endif()
  execute_process(COMMAND "${OBJDUMP}" -p "${program}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  string(REPLACE "\t" " " dump "${dump}")
  string(REGEX MATCH "DLL Name: qlgate32.dll\n[^\n]*\n(( +[0-9a-f]+ +[0-9]+ +[A-Za-z_0-9@]+\n)+)"
         block "${dump}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9@]+\n" names "${CMAKE_MATCH_1}")
  string(REPLACE "\n" "" names "${names}")
  list(SORT names)
  if(NOT names STREQUAL expected)
    message(FATAL_ERROR "linked against ${import_lib}, the caller imports '${names}' "
                        "from qlgate32.dll, not '${expected}'")
  endif()
endforeach()
message(STATUS "installed: ${installed}; both import libraries give the six imports")
