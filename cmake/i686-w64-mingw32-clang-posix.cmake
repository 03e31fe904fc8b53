# qlgate-sim.exe (cmake/windows-simulator.cmake): clang and lld as for the
# shipped DLLs, with its PDB, but against the posix-model libstdc++, whose
# std::thread cpp-httplib needs (the win32 model's has none).
set(QLGATE32_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32-clang.cmake)
