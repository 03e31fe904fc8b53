# The shipped Windows images for 32-bit Windows with clang and lld, each with its PDB
# (cmake/windows-mingw-clang.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QLGATE32_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw-clang.cmake)
