# What qlgate-sim.exe links beside the tree's own code, for the inner build of
# cmake/windows-simulator.cmake, made once per build folder from Debian's
# source packages by scripts/windows-sim-sources.sh and kept there (Debian
# builds neither for mingw-w64):
#   qlgate_httplib: cpp-httplib (its header and its implementation, split as
#     Debian builds it), without CPPHTTPLIB_OPENSSL_SUPPORT;
#   qlgate_sqlite3: SQLite's amalgamation.
set(QLGATE32_SIM_SOURCES_DIR ${PROJECT_BINARY_DIR}/windows-sim-sources CACHE PATH
    "Where cpp-httplib's header and SQLite's amalgamation for qlgate-sim.exe are kept")
set(sim_sources httplib.h httplib.cc sqlite3.c sqlite3.h)
list(TRANSFORM sim_sources PREPEND ${QLGATE32_SIM_SOURCES_DIR}/ OUTPUT_VARIABLE sim_source_files)
foreach(file IN LISTS sim_source_files)
  if(NOT EXISTS ${file})
    message(STATUS "Making cpp-httplib's header and SQLite's amalgamation in "
                   "${QLGATE32_SIM_SOURCES_DIR}")
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-sim-sources.sh
                            ${QLGATE32_SIM_SOURCES_DIR}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "the simulator's sources from Debian could not be made (see above)")
    endif()
    break()
  endif()
endforeach()

add_library(qlgate_httplib STATIC ${QLGATE32_SIM_SOURCES_DIR}/httplib.cc)
target_include_directories(qlgate_httplib SYSTEM PUBLIC ${QLGATE32_SIM_SOURCES_DIR})
# The library's socket calls (inet_pton, WSAPoll) are those of Windows Vista
# and later; the simulator is no program for Windows XP, unlike the DLLs.
target_compile_options(qlgate_httplib PUBLIC -U_WIN32_WINNT -D_WIN32_WINNT=0x0601 -UWINVER
                                             -DWINVER=0x0601)
# Its own code, not held to the tree's warnings.
target_compile_options(qlgate_httplib PRIVATE -w)
target_link_libraries(qlgate_httplib PUBLIC ws2_32)

add_library(qlgate_sqlite3 STATIC ${QLGATE32_SIM_SOURCES_DIR}/sqlite3.c)
target_include_directories(qlgate_sqlite3 SYSTEM PUBLIC ${QLGATE32_SIM_SOURCES_DIR})
# SQLite's own code, not held to the tree's warnings; serialised, as the
# simulator's threads share one connection. The simulator's database work is
# small: -O1 without debugging information builds it in half the time.
target_compile_options(qlgate_sqlite3 PRIVATE -w -O1 -g0)
target_compile_definitions(qlgate_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
