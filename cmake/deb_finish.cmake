# Run by cpack after the Debian packages are made, to finish each one as
# Debian expects it where this CPack falls short, then repack it with dpkg-deb:
# - its Multi-Arch field (CPACK_QLGATE32_MULTIARCH: NAME=VALUE items);
# - for the library package (CPACK_QLGATE32_LDCONFIG_PACKAGE), an ldconfig
#   trigger in place of the postinst and postrm that call ldconfig;
# - man pages compressed, the copyright file and changelog.Debian.gz in
#   usr/share/doc/PACKAGE (CPACK_QLGATE32_DEB_COPYRIGHT, _CHANGELOG), and
#   lintian's overrides, each with its reason (CPACK_QLGATE32_DEB_OVERRIDES);
# - md5sums and Installed-Size of the files as they now are, and every file
#   time and the archive's set to the changelog's last entry, so packing the
#   same build again gives the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog REQUIRED)
find_program(GZIP gzip REQUIRED)
find_program(TOUCH touch REQUIRED)

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

# gzip_into FROM TO: without a name or time in the header, so the bytes depend
# on the contents only.
function(gzip_into from to)
  execute_process(COMMAND ${GZIP} -n -9 -c "${from}" OUTPUT_FILE "${to}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip cannot compress ${from}")
  endif()
endfunction()

execute_process(COMMAND ${DPKG_PARSECHANGELOG} -l "${CPACK_QLGATE32_DEB_CHANGELOG}" -S Timestamp
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no date in ${CPACK_QLGATE32_DEB_CHANGELOG}")
endif()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(file_name "${deb}" NAME)
  string(REGEX REPLACE "_.*" "" package "${file_name}")
  set(value "")
  foreach(item IN LISTS CPACK_QLGATE32_MULTIARCH)
    if(item MATCHES "^${package}=(.+)$")
      set(value "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(value STREQUAL "")
    message(FATAL_ERROR "no Multi-Arch value for ${package}")
  endif()
  set(tree "${deb}.tree")
  set(written "")
  file(REMOVE_RECURSE "${tree}")
  run(${DPKG_DEB} -R "${deb}" "${tree}")

  if(package STREQUAL CPACK_QLGATE32_LDCONFIG_PACKAGE)
    # CPack writes both scripts only to call ldconfig; the trigger does it
    # once for every package that dpkg handles in one run.
    foreach(script postinst postrm)
      file(READ "${tree}/DEBIAN/${script}" text)
      string(REGEX REPLACE "#![^\n]*|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|ldconfig|fi|[ \t\n]"
                           "" rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${package}'s ${script} does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE "${tree}/DEBIAN/${script}")
    endforeach()
    file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
    list(APPEND written "${tree}/DEBIAN/triggers")
  endif()

  file(GLOB_RECURSE pages LIST_DIRECTORIES false "${tree}/usr/share/man/*")
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      gzip_into("${page}" "${page}.gz")
      file(REMOVE "${page}")
      list(APPEND written "${page}.gz")
    endif()
  endforeach()

  set(doc "${tree}/usr/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY_FILE "${CPACK_QLGATE32_DEB_COPYRIGHT}" "${doc}/copyright")
  gzip_into("${CPACK_QLGATE32_DEB_CHANGELOG}" "${doc}/changelog.Debian.gz")
  list(APPEND written "${doc}/copyright" "${doc}/changelog.Debian.gz")
  set(overrides "${tree}/usr/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(COPY_FILE "${CPACK_QLGATE32_DEB_OVERRIDES}" "${overrides}/${package}")
  list(APPEND written "${overrides}/${package}")

  # md5sums lists the regular files; Installed-Size counts, as dpkg-gencontrol
  # does, a KiB per started KiB of each file and one per directory or link.
  file(GLOB_RECURSE paths LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  list(SORT paths)
  set(sums "")
  set(kib 0)
  foreach(path IN LISTS paths)
    if(path MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK "${tree}/${path}" OR IS_DIRECTORY "${tree}/${path}")
      math(EXPR kib "${kib} + 1")
    else()
      file(MD5 "${tree}/${path}" md5)
      string(APPEND sums "${md5}  ${path}\n")
      file(SIZE "${tree}/${path}" size)
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    endif()
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
  list(APPEND written "${tree}/DEBIAN/md5sums")

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "(\nArchitecture: [^\n]*\n)" "\\1Multi-Arch: ${value}\n" control "\n${control}")
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+" "\nInstalled-Size: ${kib}" control "${control}")
  string(SUBSTRING "${control}" 1 -1 control)
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  list(APPEND written "${tree}/DEBIAN/control")

  # The new files' modes whatever the umask; times from the changelog.
  file(CHMOD ${written} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(GLOB_RECURSE all LIST_DIRECTORIES true "${tree}/*")
  foreach(path IN LISTS all)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  run(${TOUCH} -h -d "@${epoch}" "${tree}" ${all})

  run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} ${DPKG_DEB} --root-owner-group -Zxz -b
      "${tree}" "${deb}")
  file(REMOVE_RECURSE "${tree}")
endforeach()
