# qlgate32.dll: the objects, the entry point, the version resource and a .def
# file written from the one export list, so the DLL exports exactly those
# names, undecorated. Beside the .def go the import libraries: the linker's
# libqlgate32.dll.a for mingw and qlgate32.lib, made by dlltool, for MSVC.
set(QLGATE32_DEF_FILE ${PROJECT_BINARY_DIR}/lib/qlgate32.def)
qlgate32_write_def_file("${QLGATE32_EXPORTS}" qlgate32.dll ${QLGATE32_DEF_FILE})

configure_file(${PROJECT_SOURCE_DIR}/cmake/qlgate32.rc.in ${PROJECT_BINARY_DIR}/qlgate32.rc @ONLY)

add_library(qlgate32 SHARED $<TARGET_OBJECTS:qlgate32_objects>
            ${CMAKE_CURRENT_SOURCE_DIR}/platform/dll_main_windows.cpp
            ${PROJECT_BINARY_DIR}/qlgate32.rc ${QLGATE32_DEF_FILE})
target_compile_definitions(qlgate32 PRIVATE QLGATE32_BUILDING)
target_link_libraries(qlgate32 PRIVATE ${QLGATE32_PLATFORM_LIBRARIES})
# XP SP3 is the oldest system that loads it (the default would say NT 4).
target_link_options(qlgate32 PRIVATE -Wl,--subsystem,windows:5.01
                    -Wl,--major-os-version,5,--minor-os-version,1)
set_target_properties(qlgate32 PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a"
                      ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
                      LINK_DEPENDS ${QLGATE32_DEF_FILE})

find_program(QLGATE32_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool REQUIRED)
set(QLGATE32_MSVC_IMPORT_LIB ${PROJECT_BINARY_DIR}/lib/qlgate32.lib)
add_custom_command(OUTPUT ${QLGATE32_MSVC_IMPORT_LIB}
                   COMMAND ${QLGATE32_DLLTOOL} -m i386 -d ${QLGATE32_DEF_FILE} -D qlgate32.dll
                           -l ${QLGATE32_MSVC_IMPORT_LIB}
                   DEPENDS ${QLGATE32_DEF_FILE}
                   COMMENT "Import library for MSVC: qlgate32.lib")
add_custom_target(qlgate32_msvc_import_lib ALL DEPENDS ${QLGATE32_MSVC_IMPORT_LIB})

# For the install rules and the checks.
set(QLGATE32_DEF_FILE ${QLGATE32_DEF_FILE} PARENT_SCOPE)
set(QLGATE32_MSVC_IMPORT_LIB ${QLGATE32_MSVC_IMPORT_LIB} PARENT_SCOPE)
