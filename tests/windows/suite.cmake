# The Windows suite from the windows-i686 build: the test programs need the
# posix-model compiler and the loopback servers are Linux programs, so each
# is a build of its own beside the DLL's, and ctest here runs their tests.
include(ExternalProject)
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
set(QLGATE32_BUILD_JOBS ${cores} CACHE STRING "Parallel jobs of the builds inside this one")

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

# The same tree again, configured for the test programs only.
set(QLGATE32_POSIX_BUILD ${CMAKE_CURRENT_BINARY_DIR}/windows-posix)
ExternalProject_Add(windows_test_programs
                    SOURCE_DIR ${PROJECT_SOURCE_DIR}
                    BINARY_DIR ${QLGATE32_POSIX_BUILD}
                    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32-posix.cmake
                               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
                               -DQLGATE32_WERROR=${QLGATE32_WERROR}
                               -DQLGATE32_WINDOWS_TEST_PROGRAMS=ON
                               -DQLGATE32_DLL=$<TARGET_FILE:qlgate32>
                               -DQLGATE32_FIXTURE_SERVER=${QLGATE32_FIXTURE_BUILD}/qlgate32_wintest_fixture
                    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${QLGATE32_BUILD_JOBS}
                                  --target windows_test_programs
                    INSTALL_COMMAND ""
                    BUILD_ALWAYS ON
                    DEPENDS qlgate32 windows_fixture_server)

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/windows-suite.cmake
     "subdirs(\"${QLGATE32_POSIX_BUILD}\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_CURRENT_BINARY_DIR}/windows-suite.cmake)
