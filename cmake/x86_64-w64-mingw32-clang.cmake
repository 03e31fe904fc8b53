# The shipped Windows images for 64-bit Windows with clang and lld, each with its PDB
# (cmake/windows-mingw-clang.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QLGATE32_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw-clang.cmake)
