# What `cmake --install` puts in place beside the tools: their manuals and a
# man page each, rendered from the tool's own --help text at build time.
set(QLGATE32_DOC_FILES ${PROJECT_SOURCE_DIR}/docs/cli.md ${PROJECT_SOURCE_DIR}/docs/simulator.md)
install(FILES ${QLGATE32_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)

set(QLGATE32_MAN_PAGES "")
function(qlgate32_man_page target summary doc)
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  add_custom_command(OUTPUT ${page}
                     COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target}
                             "-DSUMMARY=${summary}"
                             -DDOC=${CMAKE_INSTALL_FULL_DOCDIR}/${doc}
                             -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page}
                             -P ${PROJECT_SOURCE_DIR}/cmake/help_to_man.cmake
                     DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/help_to_man.cmake
                     COMMENT "Rendering the man page of ${target}")
  set(QLGATE32_MAN_PAGES ${QLGATE32_MAN_PAGES} ${page} PARENT_SCOPE)
endfunction()
if(TARGET qlgate)
  qlgate32_man_page(qlgate "command-line tool for the Quillon SMS gateway" cli.md)
endif()
qlgate32_man_page(qlgate-sim "local simulator of the Quillon SMS gateway" simulator.md)
add_custom_target(qlgate32_man_pages ALL DEPENDS ${QLGATE32_MAN_PAGES})
install(FILES ${QLGATE32_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
