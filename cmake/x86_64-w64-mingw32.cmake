# Builds qlgate64.dll for 64-bit Windows with Debian's mingw-w64 cross
# compilers (cmake/windows-mingw.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QLGATE32_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
