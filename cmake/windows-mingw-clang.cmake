# The shipped Windows images built with clang and lld for the mingw-w64
# target QLGATE32_MINGW_PREFIX (set by the including file), against the same
# mingw-w64 runtime and GCC's libstdc++ and libgcc that cmake/windows-mingw.cmake
# builds with (the thread model QLGATE32_MINGW_THREADS, win32 unless the
# including file says posix), for the PDB files that Visual Studio
# and WinDbg read: each image gets <name>.pdb beside it, which it names
# without a folder, and keeps its DWARF for gdb.
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/windows-llvm-tools.cmake)
# An unversioned /usr/bin/clang may have no ld.lld beside it.
qlgate32_find_llvm_tool(QLGATE32_MINGW_CLANG clang LLVM_FOLDER_ONLY)
set(CMAKE_C_COMPILER ${QLGATE32_MINGW_CLANG})
set(CMAKE_CXX_COMPILER ${QLGATE32_MINGW_CLANG}++)
set(CMAKE_C_COMPILER_TARGET ${QLGATE32_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${QLGATE32_MINGW_PREFIX})

# clang takes Debian's folder names (12-win32) for no GCC version: the
# newest folder of the thread model is named to it.
if(NOT QLGATE32_MINGW_THREADS)
  set(QLGATE32_MINGW_THREADS win32)
endif()
file(GLOB gcc_dirs LIST_DIRECTORIES true
     /usr/lib/gcc/${QLGATE32_MINGW_PREFIX}/*-${QLGATE32_MINGW_THREADS})
list(SORT gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET gcc_dirs 0 gcc_dir)
if(NOT EXISTS ${gcc_dir}/include/c++)
  message(FATAL_ERROR "no ${QLGATE32_MINGW_THREADS}-model libstdc++ for ${QLGATE32_MINGW_PREFIX}"
                      " under /usr/lib/gcc")
endif()
set(cxx_headers ${gcc_dir}/include/c++)

# Thread-local variables as GCC makes them for this target (libgcc's
# emutls): the system's own TLS in a DLL that LoadLibrary loads fails on XP.
# The compilation folder is "." so that no build folder's path is in the
# command line that CodeView records in each object; both DWARF and CodeView.
set(common_flags "--sysroot=/usr/${QLGATE32_MINGW_PREFIX} -femulated-tls")
string(APPEND common_flags " -ffile-compilation-dir=. -gdwarf -gcodeview")
string(APPEND CMAKE_C_FLAGS_INIT " ${common_flags}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${common_flags} -isystem ${cxx_headers}"
       " -isystem ${cxx_headers}/${QLGATE32_MINGW_PREFIX} -isystem ${cxx_headers}/backward")
# lld with GCC's start files and libraries (the compile flags, -gcodeview
# among them, reach the link too). --pdb= names the PDB after the image; the
# folder that relative object paths in it are taken from is fixed. lld keeps
# DWARF in an image that has a PDB, whatever -s says.
set(link_flags "-Wno-unused-command-line-argument -fuse-ld=lld -B${gcc_dir} -L${gcc_dir}")
string(APPEND link_flags " -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB%"
       " -Wl,--Xlink=-pdbsourcepath:/build")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " ${link_flags}")
endforeach()
