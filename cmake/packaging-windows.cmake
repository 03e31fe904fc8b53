# What `cmake --install` and the ZIP give a Windows user: bin/qlgate32.dll and
# bin/qlgate.exe, include/qlgate32.h, lib/ with the .def and both import
# libraries, the tool's manual, the C example and README-windows.txt.
install(TARGETS qlgate32
        RUNTIME DESTINATION bin
        ARCHIVE DESTINATION lib
        PUBLIC_HEADER DESTINATION include)
install(FILES ${QLGATE32_DEF_FILE} ${QLGATE32_MSVC_IMPORT_LIB} DESTINATION lib)
if(TARGET qlgate)
  install(TARGETS qlgate RUNTIME DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/cli.md DESTINATION doc)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/examples/send_and_report.c DESTINATION examples)
# Windows line ends, for every editor there.
configure_file(${PROJECT_SOURCE_DIR}/docs/README-windows.txt ${PROJECT_BINARY_DIR}/README-windows.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README-windows.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qlgate32)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME qlgate32-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)  # the debugging information stays in the build tree
include(CPack)
