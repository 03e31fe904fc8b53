# The Windows test programs: the same cross toolchain with the posix thread
# model, which googletest needs. The DLL itself is never built with it (its
# static winpthread imports functions Windows XP lacks).
include(${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32.cmake)
set(CMAKE_C_COMPILER ${QLGATE32_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QLGATE32_MINGW_PREFIX}-g++-posix)
