# The Windows DLLs from one set of sources: each gets the objects, the entry
# point, a version resource and a .def file written from the one export list,
# so it exports exactly those names, undecorated. Beside the .def go its
# import libraries: the linker's lib<name>.dll.a for mingw and <name>.lib in
# the short import format of Microsoft's tools (llvm-dlltool), which every
# Windows linker takes, /SAFESEH included, and which holds no build path.
#
# x86 builds qlgate32.dll (__cdecl) and qlgate32_stdcall.dll (__stdcall, for
# callers that can only call that); x64, with its one convention, qlgate64.dll.
# The CMake target is qlgate32 in both builds.
include(${PROJECT_SOURCE_DIR}/cmake/windows-llvm-tools.cmake)
qlgate32_find_llvm_tool(QLGATE32_LLVM_DLLTOOL llvm-dlltool)
find_program(QLGATE32_GNU_DLLTOOL NAMES ${CMAKE_DLLTOOL} REQUIRED)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QLGATE32_DLLTOOL_MACHINE i386:x86-64)
  # Windows XP x64 / Server 2003, the oldest 64-bit systems.
  set(QLGATE32_WINDOWS_VERSION 5.02)
else()
  set(QLGATE32_DLLTOOL_MACHINE i386)
  # XP SP3 is the oldest system that loads it (the default would say NT 4).
  set(QLGATE32_WINDOWS_VERSION 5.01)
endif()
string(REPLACE "." ";" version_parts ${QLGATE32_WINDOWS_VERSION})
list(GET version_parts 0 QLGATE32_WINDOWS_MAJOR)
list(GET version_parts 1 QLGATE32_WINDOWS_MINOR)

# The DWARF of a Windows binary goes into a file of its own, debug/NAME,
# which the binary names (.gnu_debuglink); the binary itself keeps none
# (built with clang, its CodeView is in the PDB that lld wrote beside it).
# objcopy would stamp both with the time of the copy: SOURCE_DATE_EPOCH
# keeps the linker's 0. The file's path is the target's
# QLGATE32_DEBUG_FILE.
# The version resource of the image <file> (a DLL or an EXE), as a resource
# script to compile into it; its path in <var>.
function(qlgate32_version_resource file description var)
  get_filename_component(QLGATE32_RC_NAME ${file} NAME_WE)
  set(QLGATE32_RC_FILE ${file})
  set(QLGATE32_RC_DESCRIPTION "${description}")
  set(QLGATE32_RC_FILETYPE VFT_DLL)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../LICENSE QLGATE32_COPYRIGHT
       REGEX "^Copyright " LIMIT_COUNT 1)
  string(REGEX REPLACE "^Copyright \\(c\\) " "" QLGATE32_AUTHORS "${QLGATE32_COPYRIGHT}")
  # The project's version also where another project() is current (examples/).
  foreach(part "" _MAJOR _MINOR _PATCH)
    set(PROJECT_VERSION${part} ${qlgate32_VERSION${part}})
  endforeach()
  if(file MATCHES "\\.exe$")
    set(QLGATE32_RC_FILETYPE VFT_APP)
  endif()
  set(rc_file ${CMAKE_BINARY_DIR}/rc/${file}.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qlgate32.rc.in ${rc_file} @ONLY)
  set(${var} ${rc_file} PARENT_SCOPE)
endfunction()

function(qlgate32_separate_debug_info target name)
  set(debug_file ${PROJECT_BINARY_DIR}/debug/${name})
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debug
                     COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
                     COMMAND ${objcopy} --strip-debug --add-gnu-debuglink=${debug_file}
                             $<TARGET_FILE:${target}>
                     VERBATIM)
  set_property(TARGET ${target} PROPERTY QLGATE32_DEBUG_FILE ${debug_file})
endfunction()

set(QLGATE32_WINDOWS_DLLS "")

# qlgate32_add_dll(TARGET name OBJECTS objects DESCRIPTION text [STDCALL])
function(qlgate32_add_dll)
  cmake_parse_arguments(ARG "STDCALL" "TARGET;NAME;OBJECTS;DESCRIPTION" "" ${ARGN})
  # def_file is the one the import libraries are made from and the package
  # holds; the DLL is linked with link_def_file.
  set(def_file ${PROJECT_BINARY_DIR}/lib/${ARG_NAME}.def)
  set(link_def_file ${def_file})
  set(exports ${QLGATE32_EXPORTS})
  set(kill_at "")
  if(ARG_STDCALL)
    # The DLL's .def names the decorated symbols (name@bytes), which
    # --kill-at exports undecorated. The import libraries give both the
    # decorated symbols, which stdcall callers ask for, and the plain ones,
    # which gcc asks for under -mrtd; -k imports each by the plain name.
    qlgate32_stdcall_names(exports ${CMAKE_CURRENT_SOURCE_DIR}/interface/qlgate32.h
                           "${QLGATE32_EXPORTS}")
    set(link_def_file ${PROJECT_BINARY_DIR}/lib/linker/${ARG_NAME}.def)
    qlgate32_write_def_file("${exports}" ${ARG_NAME}.dll ${link_def_file})
    list(APPEND exports ${QLGATE32_EXPORTS})
    set(kill_at -k)
  endif()
  qlgate32_write_def_file("${exports}" ${ARG_NAME}.dll ${def_file})

  qlgate32_version_resource(${ARG_NAME}.dll "${ARG_DESCRIPTION}" rc_file)

  add_library(${ARG_TARGET} SHARED $<TARGET_OBJECTS:${ARG_OBJECTS}>
              ${CMAKE_CURRENT_SOURCE_DIR}/platform/dll_main_windows.cpp
              ${rc_file} ${link_def_file})
  target_compile_definitions(${ARG_TARGET} PRIVATE QLGATE32_BUILDING)
  target_link_libraries(${ARG_TARGET} PRIVATE ${QLGATE32_PLATFORM_LIBRARIES})
  # The oldest system that loads it, and no link time in the file, so that
  # every build of the same sources gives the same bytes.
  target_link_options(${ARG_TARGET} PRIVATE
                      -Wl,--subsystem,windows:${QLGATE32_WINDOWS_VERSION}
                      -Wl,--major-os-version,${QLGATE32_WINDOWS_MAJOR}
                      -Wl,--minor-os-version,${QLGATE32_WINDOWS_MINOR}
                      -Wl,--no-insert-timestamp)
  if(ARG_STDCALL)
    target_link_options(${ARG_TARGET} PRIVATE -Wl,--kill-at)
  endif()
  set_target_properties(${ARG_TARGET} PROPERTIES OUTPUT_NAME ${ARG_NAME}
                        PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a"
                        LINK_DEPENDS ${link_def_file})

  qlgate32_separate_debug_info(${ARG_TARGET} ${ARG_NAME}.dll.debug)

  # Not the linker's own import library: lld writes the short format, which
  # GNU ld 2.40 fails on for x64, and for the stdcall DLL it would hold only
  # the symbols as --kill-at leaves them, undecorated. dlltool writes it from
  # the .def instead, in lib/ under a relative name (its member names are
  # made from the output's path).
  set_target_properties(${ARG_TARGET} PROPERTIES
                        ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/linker)
  set(mingw_import_lib ${PROJECT_BINARY_DIR}/lib/lib${ARG_NAME}.dll.a)
  add_custom_command(OUTPUT ${mingw_import_lib}
                     COMMAND ${QLGATE32_GNU_DLLTOOL} -m ${QLGATE32_DLLTOOL_MACHINE} ${kill_at}
                             -d ${def_file} -D ${ARG_NAME}.dll -l lib${ARG_NAME}.dll.a
                     WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/lib
                     DEPENDS ${def_file}
                     COMMENT "Import library for mingw: lib${ARG_NAME}.dll.a")
  add_custom_target(${ARG_TARGET}_mingw_import_lib ALL DEPENDS ${mingw_import_lib})

  set(msvc_import_lib ${PROJECT_BINARY_DIR}/lib/${ARG_NAME}.lib)
  add_custom_command(OUTPUT ${msvc_import_lib}
                     COMMAND ${QLGATE32_LLVM_DLLTOOL} -m ${QLGATE32_DLLTOOL_MACHINE} ${kill_at}
                             -d ${def_file} -D ${ARG_NAME}.dll -l ${msvc_import_lib}
                     DEPENDS ${def_file}
                     COMMENT "Import library in the short format: ${ARG_NAME}.lib")
  add_custom_target(${ARG_TARGET}_msvc_import_lib ALL DEPENDS ${msvc_import_lib})
  set_property(TARGET ${ARG_TARGET} PROPERTY QLGATE32_DEF_FILE ${def_file})
  set_property(TARGET ${ARG_TARGET} PROPERTY QLGATE32_MSVC_IMPORT_LIB ${msvc_import_lib})
  set_property(TARGET ${ARG_TARGET} PROPERTY QLGATE32_MINGW_IMPORT_LIB ${mingw_import_lib})
  set(QLGATE32_WINDOWS_DLLS ${QLGATE32_WINDOWS_DLLS} ${ARG_TARGET} PARENT_SCOPE)
endfunction()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  qlgate32_add_dll(TARGET qlgate32 NAME qlgate64 OBJECTS qlgate32_objects
                   DESCRIPTION "Client library for the Quillon SMS gateway (x64)")
else()
  qlgate32_add_dll(TARGET qlgate32 NAME qlgate32 OBJECTS qlgate32_objects
                   DESCRIPTION "Client library for the Quillon SMS gateway")
  # The same sources once more, their exports declared __stdcall.
  qlgate32_add_objects(qlgate32_stdcall_objects)
  target_compile_definitions(qlgate32_stdcall_objects PRIVATE QLGATE32_STDCALL)
  qlgate32_add_dll(TARGET qlgate32_stdcall NAME qlgate32_stdcall
                   OBJECTS qlgate32_stdcall_objects STDCALL
                   DESCRIPTION "Client library for the Quillon SMS gateway (stdcall exports)")
endif()

# For the install rules, the checks and the suite.
set(QLGATE32_WINDOWS_DLLS ${QLGATE32_WINDOWS_DLLS} PARENT_SCOPE)
