# What qlgate-sim.exe links beside the tree's own code, for the inner build of
# cmake/windows-simulator.cmake, from the sources it found in
# QLGATE32_SIM_SOURCES_DIR (Debian builds neither for mingw-w64):
#   qlgate_httplib: cpp-httplib (its header and its implementation, split as
#     Debian builds it), without CPPHTTPLIB_OPENSSL_SUPPORT;
#   qlgate_sqlite3: SQLite's amalgamation.
if(NOT QLGATE32_SIM_SOURCES_DIR)
  message(FATAL_ERROR "QLGATE32_WINDOWS_SIMULATOR is the inner build of "
                      "cmake/windows-simulator.cmake, which names QLGATE32_SIM_SOURCES_DIR")
endif()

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
