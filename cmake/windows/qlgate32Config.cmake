# The qlgate32 DLLs for a CMake project on Windows, found in the tree this
# file lies in (lib/cmake/qlgate32): an imported target per DLL of the
# caller's bitness, linked through the import library of its toolchain
# (<name>.lib for Visual C++ and clang-cl, lib<name>.dll.a for mingw-w64).
#   x86: qlgate32::qlgate32 (qlgate32.dll, cdecl)
#        qlgate32::qlgate32_stdcall (qlgate32_stdcall.dll, defines QLGATE32_STDCALL)
#   x64: qlgate32::qlgate64 (qlgate64.dll)
get_filename_component(_qlgate32_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT WIN32)
  set(qlgate32_FOUND FALSE)
  set(qlgate32_NOT_FOUND_MESSAGE "this qlgate32 package holds Windows DLLs; on Linux use the "
                                 "libqlgate32 package")
  return()
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_qlgate32_bitness x64)
  set(_qlgate32_dlls qlgate64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_qlgate32_bitness x86)
  set(_qlgate32_dlls qlgate32 qlgate32_stdcall)
else()
  set(qlgate32_FOUND FALSE)
  set(qlgate32_NOT_FOUND_MESSAGE "enable C or C++ before find_package(qlgate32): the DLLs "
                                 "follow the caller's pointer size")
  return()
endif()

# Microsoft's linker and those that take its options read the short-format
# .lib; the GNU linker the .dll.a.
if(MSVC OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
  set(_qlgate32_import_lib "<name>.lib")
else()
  set(_qlgate32_import_lib "lib<name>.dll.a")
endif()

foreach(_qlgate32_dll IN LISTS _qlgate32_dlls)
  string(REPLACE "<name>" "${_qlgate32_dll}" _qlgate32_implib "${_qlgate32_import_lib}")
  set(_qlgate32_implib "${_qlgate32_prefix}/lib/${_qlgate32_bitness}/${_qlgate32_implib}")
  set(_qlgate32_location "${_qlgate32_prefix}/bin/${_qlgate32_bitness}/${_qlgate32_dll}.dll")
  foreach(_qlgate32_file IN ITEMS "${_qlgate32_implib}" "${_qlgate32_location}")
    if(NOT EXISTS "${_qlgate32_file}")
      set(qlgate32_FOUND FALSE)
      set(qlgate32_NOT_FOUND_MESSAGE "${_qlgate32_file} is missing: this tree holds no "
                                     "${_qlgate32_bitness} DLLs")
      return()
    endif()
  endforeach()
  if(NOT TARGET qlgate32::${_qlgate32_dll})
    add_library(qlgate32::${_qlgate32_dll} SHARED IMPORTED)
    set_target_properties(qlgate32::${_qlgate32_dll} PROPERTIES
                          IMPORTED_LOCATION "${_qlgate32_location}"
                          IMPORTED_IMPLIB "${_qlgate32_implib}"
                          INTERFACE_INCLUDE_DIRECTORIES "${_qlgate32_prefix}/include")
    if(_qlgate32_dll STREQUAL "qlgate32_stdcall")
      set_property(TARGET qlgate32::${_qlgate32_dll} PROPERTY
                   INTERFACE_COMPILE_DEFINITIONS QLGATE32_STDCALL)
    endif()
  endif()
endforeach()
set(qlgate32_FOUND TRUE)
