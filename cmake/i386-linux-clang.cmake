# The i386 build with clang (the preset i386-clang, and the fuzz targets:
# libFuzzer ships with clang): the gcc toolchain's flags and multiarch
# settings, with clang's compilers. -DQLGATE32_CLANG=... names another clang;
# its clang++ is taken from beside it.
include(${CMAKE_CURRENT_LIST_DIR}/i386-linux-gnu.cmake)

find_program(QLGATE32_CLANG NAMES clang clang-14 REQUIRED DOC "The C compiler of the clang build")
get_filename_component(clang_dir "${QLGATE32_CLANG}" DIRECTORY)
get_filename_component(clang_name "${QLGATE32_CLANG}" NAME)
string(REPLACE "clang" "clang++" clangxx_name "${clang_name}")
set(CMAKE_C_COMPILER ${QLGATE32_CLANG})
set(CMAKE_CXX_COMPILER ${clang_dir}/${clangxx_name})
# DWARF 4: valgrind (3.19, the memcheck and helgrind tests) cannot read the
# DWARF 5 that clang writes by default.
string(APPEND CMAKE_C_FLAGS_INIT " -gdwarf-4")
string(APPEND CMAKE_CXX_FLAGS_INIT " -gdwarf-4")
