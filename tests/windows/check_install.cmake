# Installs the Windows build into a fresh prefix and packs its ZIP, checks
# what a Windows user gets from each, and links a C caller of all six exports
# against the installed header and each import library (mingw's
# libqlgate32.dll.a, the MSVC-style qlgate32.lib), in C89 as old compilers
# see the header: each program must import the six functions by name from
# qlgate32.dll.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<dir> -DCALLER=<caller.c> -DC_COMPILER=<gcc>
#         -DOBJDUMP=<objdump> -DEXPORTS=<exports.txt> -DCPACK=<cpack> -P check_install.cmake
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
set(wanted README-windows.txt bin/qlgate.exe bin/qlgate32.dll doc/cli.md examples/send_and_report.c
           include/qlgate32.h lib/libqlgate32.dll.a lib/qlgate32.def lib/qlgate32.lib)
if(NOT installed STREQUAL wanted)
  message(FATAL_ERROR "installed files are\n  ${installed}\nnot\n  ${wanted}")
endif()

# The ZIP holds the same files under one top folder, the DLL without its
# debugging information.
set(package_dir "${WORK_DIR}/package")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${package_dir}"
                OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
file(GLOB zips "${package_dir}/*.zip")
list(LENGTH zips zip_count)
if(NOT status EQUAL 0 OR NOT zip_count EQUAL 1)
  message(FATAL_ERROR "cpack made no single ZIP (${zips}): ${errors}")
endif()
set(unpacked "${WORK_DIR}/unpacked")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zips}" WORKING_DIRECTORY "${unpacked}"
                RESULT_VARIABLE status)
file(GLOB top RELATIVE "${unpacked}" "${unpacked}/*")
file(GLOB_RECURSE zipped RELATIVE "${unpacked}/${top}" "${unpacked}/${top}/*")
list(SORT zipped)
if(NOT status EQUAL 0 OR NOT top MATCHES "^qlgate32-[0-9.]+-win32$" OR NOT zipped STREQUAL wanted)
  message(FATAL_ERROR "the ZIP holds '${top}' with\n  ${zipped}\nnot qlgate32-<version>-win32 with\n"
                      "  ${wanted}")
endif()
execute_process(COMMAND "${OBJDUMP}" -h "${unpacked}/${top}/bin/qlgate32.dll" OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.debug_")
  message(FATAL_ERROR "the ZIP's DLL still holds debugging information")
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
message(STATUS "installed and zipped: ${installed}; both import libraries give the six imports")
