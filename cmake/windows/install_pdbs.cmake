# An install script (cmake/packaging-windows.cmake): beside each image that
# the install put in bin/QLGATE32_PDB_BITNESS, the PDB of the same stem from
# the first of the build tree's folders QLGATE32_PDB_FROM that has one.
set(bin "${CMAKE_INSTALL_PREFIX}/bin/${QLGATE32_PDB_BITNESS}")
file(GLOB images RELATIVE "$ENV{DESTDIR}${bin}" "$ENV{DESTDIR}${bin}/*.exe"
     "$ENV{DESTDIR}${bin}/*.dll")
foreach(image IN LISTS images)
  string(REGEX REPLACE "[.][^.]+$" ".pdb" pdb "${image}")
  set(found "")
  foreach(folder IN LISTS QLGATE32_PDB_FROM)
    if(EXISTS "${folder}/${pdb}")
      set(found "${folder}/${pdb}")
      break()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${image} has no PDB in ${QLGATE32_PDB_FROM}")
  endif()
  file(INSTALL DESTINATION "${bin}" TYPE FILE FILES "${found}")
endforeach()
