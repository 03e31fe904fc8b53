# LLVM's tools for the Windows build: llvm-dlltool writes the short import
# libraries, clang and lld-link build the MSVC-style test callers. The
# unversioned name first, then Debian's versioned folders, newest first;
# with LLVM_FOLDER_ONLY only those folders (where each tool has its fellows
# beside it, as clang its ld.lld).
function(qlgate32_find_llvm_tool var name)
  cmake_parse_arguments(ARG "LLVM_FOLDER_ONLY" "" "" ${ARGN})
  file(GLOB llvm_bin_dirs LIST_DIRECTORIES true /usr/lib/llvm-*/bin)
  list(SORT llvm_bin_dirs COMPARE NATURAL ORDER DESCENDING)
  set(where "")
  if(ARG_LLVM_FOLDER_ONLY)
    set(where NO_DEFAULT_PATH)
  endif()
  find_program(${var} NAMES ${name} PATHS ${llvm_bin_dirs} ${where} REQUIRED)
endfunction()
