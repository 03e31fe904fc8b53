# LLVM's tools for the Windows build: llvm-dlltool writes the short import
# libraries, clang and lld-link build the MSVC-style test callers. The
# unversioned name first, then Debian's versioned folders, newest first.
function(qlgate32_find_llvm_tool var name)
  file(GLOB llvm_bin_dirs LIST_DIRECTORIES true /usr/lib/llvm-*/bin)
  list(SORT llvm_bin_dirs COMPARE NATURAL ORDER DESCENDING)
  find_program(${var} NAMES ${name} PATHS ${llvm_bin_dirs} REQUIRED)
endfunction()
