# A caller's toolchain as Microsoft's tools build: clang for *-pc-windows-msvc
# and lld-link, with no Windows SDK or C run-time library here (the callers
# are linked with /nodefaultlib, not run). QLGATE32_MSVC_TARGET names the
# target (i686-pc-windows-msvc, x86_64-pc-windows-msvc); QLGATE32_CLANG the
# compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QLGATE32_CLANG})
set(CMAKE_C_COMPILER_TARGET ${QLGATE32_MSVC_TARGET})
# CMake's Windows platform for clang wants a resource compiler: LLVM's, from
# the compiler's own folder (Debian puts no unversioned llvm-rc on PATH).
# The compiler's checks read this file again, and need its names too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QLGATE32_CLANG QLGATE32_MSVC_TARGET)
get_filename_component(qlgate32_llvm_bin "${QLGATE32_CLANG}" REALPATH)
get_filename_component(qlgate32_llvm_bin "${qlgate32_llvm_bin}" DIRECTORY)
find_program(CMAKE_RC_COMPILER NAMES llvm-rc PATHS "${qlgate32_llvm_bin}" NO_DEFAULT_PATH REQUIRED)
set(CMAKE_C_FLAGS_INIT "-ffreestanding -fno-stack-protector")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fuse-ld=lld -nostdlib -Wl,/nodefaultlib -Wl,/entry:main -Wl,/subsystem:console")
if(QLGATE32_MSVC_TARGET MATCHES "^i686")
  # As Visual C++ links x86 programs; long-format import libraries fail it.
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,/safeseh")
endif()
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "no Windows SDK libraries here")
# No C library to link the compiler's own checks against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
