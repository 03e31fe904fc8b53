# Debian packages, made by `cpack -G DEB` in a build configured for /usr
# (scripts/check-debs.sh makes and tries them): libqlgate32-1, the shared
# library; libqlgate32-dev, the header, the pkg-config file and the CMake
# package; qlgate-tools, qlgate and qlgate-sim with their manuals and man
# pages. The architecture is the build's, not the build machine's: the i386
# preset makes i386 packages on an amd64 host.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QLGATE32_DEB_ARCH amd64)
else()
  set(QLGATE32_DEB_ARCH i386)
endif()

# The changelog's last entry gives the Debian version (the project's version
# and a revision), the maintainer and the packages' file times.
set(QLGATE32_DEB_CHANGELOG ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
file(STRINGS ${QLGATE32_DEB_CHANGELOG} QLGATE32_DEB_HEAD LIMIT_COUNT 1)
file(STRINGS ${QLGATE32_DEB_CHANGELOG} QLGATE32_DEB_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
if(NOT QLGATE32_DEB_HEAD MATCHES "^qlgate32 \\(([^-)]+)-([^)]+)\\) "
   OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog: the last entry is not one of qlgate32 "
                      "${PROJECT_VERSION} (${QLGATE32_DEB_HEAD})")
endif()
set(QLGATE32_DEB_REVISION ${CMAKE_MATCH_2})
string(REGEX REPLACE "^ -- (.+>)  .*$" "\\1" QLGATE32_DEB_MAINTAINER "${QLGATE32_DEB_TRAILER}")

# The copyright file, in Debian's machine-readable format, with LICENSE's text
# (after its copyright line) as the Expat licence.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE QLGATE32_DEB_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) " "" QLGATE32_DEB_COPYRIGHT "${QLGATE32_DEB_COPYRIGHT}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QLGATE32_DEB_LICENSE_TEXT)
string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" QLGATE32_DEB_LICENSE_TEXT
                     "${QLGATE32_DEB_LICENSE_TEXT}")
string(STRIP "${QLGATE32_DEB_LICENSE_TEXT}" QLGATE32_DEB_LICENSE_TEXT)
string(REPLACE "\n\n" "\n.\n" QLGATE32_DEB_LICENSE_TEXT "${QLGATE32_DEB_LICENSE_TEXT}")
string(REPLACE "\n" "\n " QLGATE32_DEB_LICENSE_TEXT " ${QLGATE32_DEB_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in
               ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qlgate32)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QLGATE32_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QLGATE32_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE qlgate32)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(QLGATE32_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QLGATE32_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the programs and the library link, as dpkg-shlibdeps reads it from them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqlgate32-1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file for programs built against it; the ldconfig trigger is
# written by cmake/deb_finish.cmake.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "client library for the Quillon SMS gateway\n"
    "qlgate32 sends SMS messages, reads delivery reports, the inbox and the credit\n"
    "balance through the Quillon gateway: six C functions over fixed-layout records,\n"
    "each one HTTP or HTTPS form POST.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqlgate32-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The same version; a dependency of an architecture-bound package is met by
# the same architecture's package.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libqlgate32-1 (= ${PROJECT_VERSION}-${QLGATE32_DEB_REVISION})")
string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
    "client library for the Quillon SMS gateway (development files)\n"
    "The header qlgate32.h, the pkg-config file qlgate32.pc and the CMake package\n"
    "(find_package(qlgate32), target qlgate32::qlgate32).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qlgate-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
string(CONCAT CPACK_COMPONENT_TOOLS_DESCRIPTION
    "command-line tool and local simulator for the Quillon SMS gateway\n"
    "qlgate makes the library's requests from a shell (credits, send, batch,\n"
    "report, inbox), for people or as JSON; qlgate-sim answers them on the\n"
    "loopback address, for development and tests without an account.")

# What this CPack cannot write is added to each package once it is made
# (cmake/deb_finish.cmake). Multi-Arch: the library's files lie in the
# architecture's own directory and the header is the same file for both
# layouts, so the i386 and amd64 library packages install side by side; the
# tools live in /usr/bin, one architecture at a time, and serve callers of any.
set(CPACK_QLGATE32_MULTIARCH libqlgate32-1=same libqlgate32-dev=same qlgate-tools=foreign)
set(CPACK_QLGATE32_LDCONFIG_PACKAGE libqlgate32-1)
set(CPACK_QLGATE32_DEB_COPYRIGHT ${PROJECT_BINARY_DIR}/debian/copyright)
set(CPACK_QLGATE32_DEB_CHANGELOG ${QLGATE32_DEB_CHANGELOG})
set(CPACK_QLGATE32_DEB_OVERRIDES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_finish.cmake)

# A package for /usr from a build for another prefix would carry that prefix
# in the man pages' references: cpack refuses it.
set(QLGATE32_DEB_CHECK ${PROJECT_BINARY_DIR}/CPackDebianCheck.cmake)
file(WRITE ${QLGATE32_DEB_CHECK}
     "if(CPACK_GENERATOR STREQUAL \"DEB\" AND NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")\n"
     "  message(FATAL_ERROR \"Debian packages need a build configured with \"\n"
     "                      \"-DCMAKE_INSTALL_PREFIX=/usr (this one: ${CMAKE_INSTALL_PREFIX})\")\n"
     "endif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${QLGATE32_DEB_CHECK})
include(CPack)
