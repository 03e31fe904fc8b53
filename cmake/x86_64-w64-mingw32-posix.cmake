# The x64 Windows test programs: the posix thread model, which googletest needs.
include(${CMAKE_CURRENT_LIST_DIR}/x86_64-w64-mingw32.cmake)
set(CMAKE_C_COMPILER ${QLGATE32_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QLGATE32_MINGW_PREFIX}-g++-posix)
