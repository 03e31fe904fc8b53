# What the Windows toolchain files share: Debian's mingw-w64 cross compilers
# for QLGATE32_MINGW_PREFIX (set by the including file). The win32 thread
# model is named explicitly: its runtime imports only functions that Windows
# XP has (the posix model's static winpthread pulls in GetTickCount64).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QLGATE32_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QLGATE32_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${QLGATE32_MINGW_PREFIX}-windres)
set(CMAKE_AR ${QLGATE32_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QLGATE32_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${QLGATE32_MINGW_PREFIX}-dlltool CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${QLGATE32_MINGW_PREFIX}-objdump CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${QLGATE32_MINGW_PREFIX}-objcopy CACHE FILEPATH "")

# Windows XP SP3 is the oldest system the DLLs serve.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0501 -DWINVER=0x0501")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0501 -DWINVER=0x0501")
# No mingw runtime DLL beside ours: libgcc and libstdc++ go in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_FIND_ROOT_PATH /usr/${QLGATE32_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
