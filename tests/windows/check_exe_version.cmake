# Checks that an EXE carries the project's version resource, with its own
# file name and the version the project names.
#   cmake -DEXE=<name.exe> -DVERSION=<x.y.z> -DWINDRES=<windres> -P check_exe_version.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/version_resource.cmake)
if(NOT EXE OR NOT EXISTS "${EXE}")
  message(FATAL_ERROR "EXE names no file: '${EXE}'")
endif()
qlgate32_check_version_resource(problems "${EXE}" "${WINDRES}" "${VERSION}")
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${EXE}:\n  ${text}")
endif()
message(STATUS "${EXE}: version resource ${VERSION}")
