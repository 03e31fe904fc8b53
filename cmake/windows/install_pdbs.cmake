# An install script (cmake/packaging-windows.cmake): beside each image that
# the install put in bin/QLGATE32_PDB_BITNESS, the PDB of the same stem from
# the build tree's QLGATE32_PDB_FROM.
set(bin "${CMAKE_INSTALL_PREFIX}/bin/${QLGATE32_PDB_BITNESS}")
file(GLOB images RELATIVE "$ENV{DESTDIR}${bin}" "$ENV{DESTDIR}${bin}/*.exe"
     "$ENV{DESTDIR}${bin}/*.dll")
foreach(image IN LISTS images)
  string(REGEX REPLACE "[.][^.]+$" ".pdb" pdb "${image}")
  if(NOT EXISTS "${QLGATE32_PDB_FROM}/${pdb}")
    message(FATAL_ERROR "${image} has no PDB in ${QLGATE32_PDB_FROM}")
  endif()
  file(INSTALL DESTINATION "${bin}" TYPE FILE FILES "${QLGATE32_PDB_FROM}/${pdb}")
endforeach()
