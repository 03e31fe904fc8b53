# Builds qlgate32.dll and qlgate32_stdcall.dll for 32-bit Windows with
# Debian's mingw-w64 cross compilers (cmake/windows-mingw.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QLGATE32_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
