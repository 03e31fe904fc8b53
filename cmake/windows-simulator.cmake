# qlgate-sim.exe, the simulator for Windows (x86 builds only), shipped in the
# ZIP's bin/x86 with its PDB: the same tree built again inside this one with
# clang and lld, as the DLLs, but against the posix-model C++ library, which
# has the threads that cpp-httplib needs (the win32 model's has none), and
# with QLGATE32_WINDOWS_SIMULATOR, which builds the simulator alone
# (tools/CMakeLists.txt). It serves HTTP only: Debian has no OpenSSL for
# mingw-w64.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  return()
endif()
# cpp-httplib's header and implementation and SQLite's amalgamation, which
# scripts/setup.sh fetches from Debian's source packages once into this cache
# (scripts/windows-sim-sources.sh): every build folder reads it, none fetches.
set(QLGATE32_SIM_SOURCES_DIR ${PROJECT_SOURCE_DIR}/build/_sources CACHE PATH
    "Where cpp-httplib's header and SQLite's amalgamation for qlgate-sim.exe are kept")
foreach(file httplib.h httplib.cc sqlite3.c sqlite3.h)
  if(NOT EXISTS ${QLGATE32_SIM_SOURCES_DIR}/${file})
    message(FATAL_ERROR "qlgate-sim.exe's sources from Debian are not in "
                        "${QLGATE32_SIM_SOURCES_DIR} (no ${file}): run `bash scripts/setup.sh` "
                        "where Debian's mirror can be reached, then configure again")
  endif()
endforeach()
include(ExternalProject)
set(QLGATE32_SIMULATOR_EXE_BUILD ${PROJECT_BINARY_DIR}/simulator)
# For the Windows suite (tests/windows/suite.cmake) too.
set(QLGATE32_SIMULATOR_EXE ${QLGATE32_SIMULATOR_EXE_BUILD}/bin/qlgate-sim.exe CACHE INTERNAL "")
ExternalProject_Add(windows_simulator_exe
                    SOURCE_DIR ${PROJECT_SOURCE_DIR}
                    BINARY_DIR ${QLGATE32_SIMULATOR_EXE_BUILD}
                    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32-clang-posix.cmake
                               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
                               -DQLGATE32_WERROR=${QLGATE32_WERROR}
                               -DQLGATE32_BUILD_TESTS=OFF
                               -DQLGATE32_WINDOWS_SIMULATOR=ON
                               -DQLGATE32_SIM_SOURCES_DIR=${QLGATE32_SIM_SOURCES_DIR}
                    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel ${QLGATE32_BUILD_JOBS}
                                  --target qlgate-sim
                    BUILD_BYPRODUCTS ${QLGATE32_SIMULATOR_EXE}
                    INSTALL_COMMAND ""
                    BUILD_ALWAYS ON)
install(PROGRAMS ${QLGATE32_SIMULATOR_EXE} DESTINATION bin/${QLGATE32_BITNESS})
# Where the install finds its PDB (cmake/packaging-windows.cmake).
set_property(GLOBAL APPEND PROPERTY QLGATE32_PDB_FOLDERS ${QLGATE32_SIMULATOR_EXE_BUILD}/bin)
install(FILES ${QLGATE32_SIMULATOR_EXE_BUILD}/debug/qlgate-sim.exe.debug
        DESTINATION debug/${QLGATE32_BITNESS})
