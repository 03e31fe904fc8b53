# The Windows suite from the windows-i686 build: the test programs need the
# posix-model compiler and the loopback servers are Linux programs, so each
# is a build of its own beside the DLL's, and ctest here runs their tests.
include(ExternalProject)

set(QLGATE32_FIXTURE_BUILD ${CMAKE_CURRENT_BINARY_DIR}/windows-fixture)
ExternalProject_Add(windows_fixture_server
                    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/windows/fixture
                    BINARY_DIR ${QLGATE32_FIXTURE_BUILD}
                    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i386-linux-gnu.cmake
                               -DCMAKE_BUILD_TYPE=RelWithDebInfo
                               -DQLGATE32_WERROR=${QLGATE32_WERROR}
                    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${QLGATE32_BUILD_JOBS}
                    INSTALL_COMMAND ""
                    BUILD_ALWAYS ON)

# The gateway that qlgate.exe and the example are tested against: the x86
# build's own qlgate-sim.exe (cmake/windows-simulator.cmake); in the x64
# build, which makes none, the Linux qlgate-sim, the same tree built for the
# host, the simulator only.
if(TARGET windows_simulator_exe)
  set(QLGATE32_SIMULATOR ${QLGATE32_SIMULATOR_EXE})
  set(simulator_target windows_simulator_exe)
else()
  set(QLGATE32_SIMULATOR_BUILD ${CMAKE_CURRENT_BINARY_DIR}/windows-simulator)
  ExternalProject_Add(windows_simulator
                      SOURCE_DIR ${PROJECT_SOURCE_DIR}
                      BINARY_DIR ${QLGATE32_SIMULATOR_BUILD}
                      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i386-linux-gnu.cmake
                                 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLGATE32_BUILD_TESTS=OFF
                                 -DQLGATE32_BUILD_BENCH=OFF -DQLGATE32_WERROR=${QLGATE32_WERROR}
                      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${QLGATE32_BUILD_JOBS}
                                    --target qlgate-sim
                      INSTALL_COMMAND ""
                      BUILD_ALWAYS ON)
  set(QLGATE32_SIMULATOR ${QLGATE32_SIMULATOR_BUILD}/tools/qlgate-sim)
  set(simulator_target windows_simulator)
endif()

# The Linux x86_64 build whose library the page test against qlgate-sim.exe
# sends through (the Python package loads no Windows DLL).
set(QLGATE32_LINUX_BUILD "" CACHE PATH "the x86_64 build for the page test under Wine")

# The same tree again, configured for the test programs only; they load
# this build's DLLs.
set(dll_names "")
foreach(dll IN LISTS QLGATE32_WINDOWS_DLLS)
  list(APPEND dll_names $<TARGET_FILE_NAME:${dll}>)
endforeach()
string(REPLACE ";" "|" dll_names "${dll_names}")
set(import_libs "")
foreach(dll IN LISTS QLGATE32_WINDOWS_DLLS)
  list(APPEND import_libs ${dll}_msvc_import_lib)
  if(TARGET ${dll}_mingw_import_lib)
    list(APPEND import_libs ${dll}_mingw_import_lib)
  endif()
endforeach()
set(QLGATE32_POSIX_BUILD ${CMAKE_CURRENT_BINARY_DIR}/windows-posix)
# The posix-model twin of this build's toolchain file (x86 or x64).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QLGATE32_POSIX_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/x86_64-w64-mingw32-posix.cmake)
else()
  set(QLGATE32_POSIX_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32-posix.cmake)
endif()
ExternalProject_Add(windows_test_programs
                    SOURCE_DIR ${PROJECT_SOURCE_DIR}
                    BINARY_DIR ${QLGATE32_POSIX_BUILD}
                    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${QLGATE32_POSIX_TOOLCHAIN}
                               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
                               -DQLGATE32_WERROR=${QLGATE32_WERROR}
                               -DQLGATE32_WINDOWS_TEST_PROGRAMS=ON
                               -DQLGATE32_DLL_DIR=$<TARGET_FILE_DIR:qlgate32>
                               -DQLGATE32_DLL_NAMES=${dll_names}
                               -DQLGATE32_IMPORT_LIB_DIR=${PROJECT_BINARY_DIR}/lib
                               -DQLGATE32_FIXTURE_SERVER=${QLGATE32_FIXTURE_BUILD}/qlgate32_wintest_fixture
                               -DQLGATE32_CLI=$<TARGET_FILE:qlgate>
                               -DQLGATE32_SIMULATOR=${QLGATE32_SIMULATOR}
                               -DQLGATE32_X64_BUILD=${QLGATE32_WINDOWS_X64_BUILD}
                               -DQLGATE32_ZIP_DIR=${QLGATE32_ZIP_DIR}
                               -DQLGATE32_LINUX_BUILD=${QLGATE32_LINUX_BUILD}
                    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${QLGATE32_BUILD_JOBS}
                                  --target windows_test_programs
                    INSTALL_COMMAND ""
                    BUILD_ALWAYS ON
                    LIST_SEPARATOR |
                    DEPENDS ${QLGATE32_WINDOWS_DLLS} windows_fixture_server ${import_libs} qlgate
                            ${simulator_target})

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows-suite.cmake
     "subdirs(\"${QLGATE32_POSIX_BUILD}\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_CURRENT_BINARY_DIR}/windows-suite.cmake)
