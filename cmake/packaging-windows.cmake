# What `cmake --install` and the ZIP give a Windows developer, by bitness:
#   bin/x86/   qlgate32.dll, qlgate32_stdcall.dll, send_and_report.exe, qlgate.exe (x86 build)
#   bin/x64/   qlgate64.dll, send_and_report.exe, qlgate.exe                        (x64 build)
#   lib/x86/, lib/x64/   each DLL's .def, <name>.lib (short import format) and
#                        lib<name>.dll.a (mingw)
#   debug/x86/, debug/x64/   each DLL's (and qlgate.exe's) separated debugging information
#   include/qlgate32.h, examples/send_and_report.c, README-windows.txt, LICENSE.txt,
#   doc/cli.md (the manual of qlgate.exe)
# Every text file has Windows line ends. Each build tree installs its own
# bitness and the shared files; the x86 tree's ZIP takes in an x64 tree's
# install too when QLGATE32_WINDOWS_X64_BUILD names one (scripts/package-windows.sh).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QLGATE32_BITNESS x64)
else()
  set(QLGATE32_BITNESS x86)
endif()
set(QLGATE32_WINDOWS_X64_BUILD "" CACHE PATH
    "An x64 build tree (preset windows-x86_64) whose install the x86 tree's ZIP takes in")

# A copy of a text file with CRLF line ends, made when CMake configures.
function(qlgate32_crlf_copy input output)
  file(READ "${input}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${output}.new" "${text}")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
endfunction()

set(crlf_dir ${PROJECT_BINARY_DIR}/crlf)
qlgate32_crlf_copy(${PROJECT_SOURCE_DIR}/src/interface/qlgate32.h ${crlf_dir}/include/qlgate32.h)
qlgate32_crlf_copy(${PROJECT_SOURCE_DIR}/examples/send_and_report.c
                   ${crlf_dir}/examples/send_and_report.c)
qlgate32_crlf_copy(${PROJECT_SOURCE_DIR}/docs/README-windows.txt ${crlf_dir}/README-windows.txt)
qlgate32_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE ${crlf_dir}/LICENSE.txt)
install(FILES ${crlf_dir}/include/qlgate32.h DESTINATION include)
install(FILES ${crlf_dir}/examples/send_and_report.c DESTINATION examples)
install(FILES ${crlf_dir}/README-windows.txt ${crlf_dir}/LICENSE.txt DESTINATION .)
# The manual of qlgate.exe, which tools/ installs.
qlgate32_crlf_copy(${PROJECT_SOURCE_DIR}/docs/cli.md ${crlf_dir}/doc/cli.md)
install(FILES ${crlf_dir}/doc/cli.md DESTINATION doc)

# The header goes in with Windows line ends, above, not as the target's.
set_target_properties(qlgate32 PROPERTIES PUBLIC_HEADER "")
foreach(dll IN LISTS QLGATE32_WINDOWS_DLLS)
  install(TARGETS ${dll} RUNTIME DESTINATION bin/${QLGATE32_BITNESS})
  get_target_property(def_file ${dll} QLGATE32_DEF_FILE)
  get_target_property(msvc_import_lib ${dll} QLGATE32_MSVC_IMPORT_LIB)
  get_target_property(mingw_import_lib ${dll} QLGATE32_MINGW_IMPORT_LIB)
  get_filename_component(def_name ${def_file} NAME)
  qlgate32_crlf_copy(${def_file} ${crlf_dir}/lib/${def_name})
  install(FILES ${crlf_dir}/lib/${def_name} ${msvc_import_lib} ${mingw_import_lib}
          DESTINATION lib/${QLGATE32_BITNESS})

  get_target_property(debug_file ${dll} QLGATE32_DEBUG_FILE)
  install(FILES ${debug_file} DESTINATION debug/${QLGATE32_BITNESS})
endforeach()

# The release ZIP, made by cmake/windows-package-zip.cmake from CPack's
# staged install, so that its bytes depend only on what it holds.
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/windows-package-zip.cmake)
set(CPACK_PACKAGE_NAME qlgate32)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME qlgate32-${PROJECT_VERSION}-windows)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};qlgate32;ALL;/")
if(QLGATE32_WINDOWS_X64_BUILD)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${QLGATE32_WINDOWS_X64_BUILD};qlgate32;ALL;/")
endif()
# For the ZIP's file times, read when it is packed (cmake/windows-package-zip.cmake).
set(CPACK_QLGATE32_SOURCE_DIR ${PROJECT_SOURCE_DIR})
include(CPack)
