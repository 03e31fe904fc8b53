# What `cmake --install` puts in place for a caller: the header, the shared
# library, a pkg-config file and a CMake package (target qlgate32::qlgate32).
include(CMakePackageConfigHelpers)

set(QLGATE32_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qlgate32)

# A caller must have the library's pointer size (the records' layout follows it).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QLGATE32_ARCH_TEXT "64-bit x86_64")
  set(QLGATE32_CALLER_HINT "configure with -m64 / the x86_64 toolchain (a native build "
                           "on x86_64, without -m32)")
else()
  set(QLGATE32_ARCH_TEXT "32-bit i386")
  set(QLGATE32_CALLER_HINT "configure with -m32 / the i386 toolchain (for example "
                           "-DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32, or a toolchain file "
                           "for i386-linux-gnu)")
endif()
string(CONCAT QLGATE32_CALLER_HINT ${QLGATE32_CALLER_HINT})

# Components, one per Debian package (cmake/packaging-debian.cmake): runtime
# (the shared library), dev (what a caller builds with), tools.
install(TARGETS qlgate32 EXPORT qlgate32Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT qlgate32Targets NAMESPACE qlgate32:: DESTINATION ${QLGATE32_CMAKE_DIR}
        COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qlgate32Config.cmake.in
                              ${PROJECT_BINARY_DIR}/qlgate32Config.cmake
                              INSTALL_DESTINATION ${QLGATE32_CMAKE_DIR})
# The pointer size is checked by the package file itself, which can say why
# a caller of the other bitness is refused (the version file would only skip it).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qlgate32ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/qlgate32Config.cmake
              ${PROJECT_BINARY_DIR}/qlgate32ConfigVersion.cmake
        DESTINATION ${QLGATE32_CMAKE_DIR} COMPONENT dev)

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
# The run-time path too, so a caller finds the library where it was installed;
# not for a directory the linker searches anyway (a build for /usr, as the
# Debian packages are), where Debian wants none.
set(QLGATE32_PC_RPATH " -Wl,-rpath,\${libdir}")
if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
  set(QLGATE32_PC_RPATH "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qlgate32.pc.in ${PROJECT_BINARY_DIR}/qlgate32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qlgate32.pc DESTINATION ${QLGATE32_PC_DIR} COMPONENT dev)

include(${PROJECT_SOURCE_DIR}/cmake/packaging-debian.cmake)
