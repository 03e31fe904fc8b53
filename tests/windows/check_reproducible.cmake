# Builds the Windows package a second time in another build folder and
# checks that both ZIPs hold the same bytes (on a difference it names the
# files that differ).
#   cmake -DSOURCE_DIR=<tree> -DBUILD_DIR=<build> -DWORK_DIR=<dir> -DTOOLCHAIN=<file>
#         -DGENERATOR=<generator> -DBUILD_TYPE=<type> -DCPACK=<cpack>
#         -DJOBS=<parallel jobs> -DWERROR=<ON|OFF> [-DX64_BUILD=<x64 build>]
#         [-DSIM_SOURCES_DIR=<qlgate-sim.exe's sources>]
#         -P check_reproducible.cmake
cmake_minimum_required(VERSION 3.20)

# Only what the package holds: no tests or benchmarks (the tools are qlgate.exe,
# which it holds). The compile options as the first build's: CodeView records
# each object's command line.
file(REMOVE_RECURSE "${WORK_DIR}")
set(second "${WORK_DIR}/second-build")
# qlgate-sim.exe's sources from the first build's cache
# (cmake/windows-simulator.cmake): this test may run where the mirror cannot
# be reached (a private network namespace).
set(sources "")
if(SIM_SOURCES_DIR)
  set(sources "-DQLGATE32_SIM_SOURCES_DIR=${SIM_SOURCES_DIR}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${second}" -G "${GENERATOR}"
                        "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
                        -DQLGATE32_BUILD_TESTS=OFF -DQLGATE32_BUILD_BENCH=OFF
                        "-DQLGATE32_WERROR=${WERROR}"
                        "-DQLGATE32_WINDOWS_X64_BUILD=${X64_BUILD}" ${sources}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${second}" --parallel ${JOBS} OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)

set(zips "")
foreach(build IN ITEMS "${BUILD_DIR}" "${second}")
  list(LENGTH zips index)
  set(out "${WORK_DIR}/package-${index}")
  execute_process(COMMAND "${CPACK}" --config "${build}/CPackConfig.cmake" -B "${out}" OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB zip "${out}/*.zip")
  list(APPEND zips "${zip}")
endforeach()
list(GET zips 0 first_zip)
list(GET zips 1 second_zip)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${first_zip}" "${second_zip}"
                RESULT_VARIABLE differ)
if(differ)
  set(different "")
  foreach(index 0 1)
    list(GET zips ${index} zip)
    file(MAKE_DIRECTORY "${WORK_DIR}/unpacked-${index}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}"
                    WORKING_DIRECTORY "${WORK_DIR}/unpacked-${index}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  file(GLOB_RECURSE files RELATIVE "${WORK_DIR}/unpacked-0" "${WORK_DIR}/unpacked-0/*")
  foreach(file IN LISTS files)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK_DIR}/unpacked-0/${file}"
                            "${WORK_DIR}/unpacked-1/${file}" RESULT_VARIABLE file_differs)
    if(file_differs)
      list(APPEND different "${file}")
    endif()
  endforeach()
  message(FATAL_ERROR "two build folders give different ZIPs; files that differ: "
                      "${different} (none: the archive itself)")
endif()
get_filename_component(name "${first_zip}" NAME)
message(STATUS "${name}: the same bytes from ${BUILD_DIR} and ${second}")
