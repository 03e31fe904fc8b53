# What `cmake --install` puts in place for a caller: the header, the shared
# library, a pkg-config file and a CMake package (target qlgate32::qlgate32).
include(CMakePackageConfigHelpers)

set(QLGATE32_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qlgate32)

install(TARGETS qlgate32 EXPORT qlgate32Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT qlgate32Targets NAMESPACE qlgate32:: DESTINATION ${QLGATE32_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qlgate32Config.cmake.in
                              ${PROJECT_BINARY_DIR}/qlgate32Config.cmake
                              INSTALL_DESTINATION ${QLGATE32_CMAKE_DIR})
# The pointer size is checked by the package file itself, which can say why
# a 64-bit caller is refused (the version file would only skip it).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qlgate32ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/qlgate32Config.cmake
              ${PROJECT_BINARY_DIR}/qlgate32ConfigVersion.cmake
        DESTINATION ${QLGATE32_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so the installed tree can
# be moved (and `cmake --install --prefix` works whatever was configured).
set(QLGATE32_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${QLGATE32_PC_DIR}")
  set(QLGATE32_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QLGATE32_PC_UP "/root/${QLGATE32_PC_DIR}" "/root")
  string(REGEX REPLACE "/$" "" QLGATE32_PC_UP "${QLGATE32_PC_UP}")
  set(QLGATE32_PC_PREFIX "\${pcfiledir}/${QLGATE32_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(QLGATE32_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(QLGATE32_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qlgate32.pc.in ${PROJECT_BINARY_DIR}/qlgate32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qlgate32.pc DESTINATION ${QLGATE32_PC_DIR})
