# What `cmake --install` and the ZIP give a Windows developer, by bitness:
#   bin/x86/   qlgate32.dll, qlgate32_stdcall.dll, send_and_report.exe, qlgate.exe,
#              qlgate-sim.exe (x86 build; cmake/windows-simulator.cmake)
#   bin/x64/   qlgate64.dll, send_and_report.exe, qlgate.exe                        (x64 build)
#              and beside each of these images its PDB, <stem>.pdb (qlgate32_install_pdbs)
#   lib/x86/, lib/x64/   each DLL's .def, <name>.lib (short import format) and
#                        lib<name>.dll.a (mingw)
#   debug/x86/, debug/x64/   each image's separated debugging information (DWARF)
#   include/qlgate32.h, examples/send_and_report.c, README-windows.txt, LICENSE.txt,
#   CHANGELOG.md, THIRD-PARTY-NOTICES.txt
#   doc/        api.md, cli.md, simulator.md, their links made to point inside the package
#   bindings/   the declarations for other languages, each with its README;
#               the Python package's wheel of each bitness
#   lib/cmake/qlgate32/   find_package(qlgate32) (cmake/windows/qlgate32Config.cmake)
# and in the ZIP SHA256SUMS over every other file (cmake/windows-package-zip.cmake).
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

# Where the ZIP holds the repository's files that its documents link to; a
# link to anything else becomes its plain text.
set(QLGATE32_ZIP_PLACES docs/api.md=doc/api.md docs/cli.md=doc/cli.md
                        docs/simulator.md=doc/simulator.md bindings=bindings)

# The ZIP's path of a repository path (relative to the tree), in <var>; empty
# when the ZIP does not hold it.
function(qlgate32_zip_path var path)
  set(${var} "" PARENT_SCOPE)
  foreach(place IN LISTS QLGATE32_ZIP_PLACES)
    string(REPLACE "=" ";" place "${place}")
    list(GET place 0 from)
    list(GET place 1 to)
    if(path STREQUAL from)
      set(${var} "${to}" PARENT_SCOPE)
    elseif(path MATCHES "^${from}/(.+)$" AND EXISTS "${PROJECT_SOURCE_DIR}/${path}")
      set(${var} "${to}/${CMAKE_MATCH_1}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# A Markdown file of the tree (relative path <source>) as the ZIP's <zip_path>,
# with CRLF line ends and its relative links made to point inside the ZIP.
function(qlgate32_zip_markdown source zip_path)
  file(READ "${PROJECT_SOURCE_DIR}/${source}" text)
  get_filename_component(source_dir "${source}" DIRECTORY)
  get_filename_component(zip_dir "${zip_path}" DIRECTORY)
  string(REGEX MATCHALL "\\[[^]]*\\]\\([^)#][^)]*\\)" links "${text}")
  list(REMOVE_DUPLICATES links)
  foreach(link IN LISTS links)
    if(NOT link MATCHES "^\\[([^]]*)\\]\\(([^)#]*)(#[^)]*)?\\)$")
      continue()
    endif()
    set(label "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    set(anchor "${CMAKE_MATCH_3}")
    if(target MATCHES "^[a-z]+:")
      continue()
    endif()
    # Paths relative to a root that no link climbs above.
    cmake_path(SET resolved NORMALIZE "/root/${source_dir}/${target}")
    string(REGEX REPLACE "^/root/" "" resolved "${resolved}")
    string(REGEX REPLACE "/$" "" resolved "${resolved}")
    qlgate32_zip_path(zipped "${resolved}")
    if(zipped)
      file(RELATIVE_PATH relative "/root/${zip_dir}" "/root/${zipped}")
      string(REPLACE "${link}" "[${label}](${relative}${anchor})" text "${text}")
    else()
      string(REPLACE "${link}" "${label}" text "${text}")
    endif()
  endforeach()
  set(output ${crlf_dir}/markdown/${zip_path})
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${output}.new" "${text}")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${source}")
  get_filename_component(destination "${zip_path}" DIRECTORY)
  install(FILES "${output}" DESTINATION "${destination}")
endfunction()

# The manuals: the API, qlgate.exe's (which tools/ installs) and the simulator's.
foreach(manual api cli simulator)
  qlgate32_zip_markdown(docs/${manual}.md doc/${manual}.md)
endforeach()

# The declarations for other languages, each with its README and example;
# the Python package as its source tree.
set(QLGATE32_ZIP_BINDINGS
    README.md
    dotnet/README.md dotnet/Qlgate32.cs dotnet/Example.cs
    pascal/README.md pascal/qlgate32.pas pascal/qlgate32client.pas pascal/example.pas
    vb/README.md vb/qlgate32.bas vb/qlgate32sms.bas
    python/README.md python/pyproject.toml python/example.py python/qlgate32/__init__.py
    python/qlgate32/_client.py python/qlgate32/_errors.py python/qlgate32/_native.py
    python/qlgate32/_parts.py
    python/qlgate32/py.typed)
foreach(file IN LISTS QLGATE32_ZIP_BINDINGS)
  if(file MATCHES "\\.md$")
    qlgate32_zip_markdown(bindings/${file} bindings/${file})
  else()
    qlgate32_crlf_copy(${PROJECT_SOURCE_DIR}/bindings/${file} ${crlf_dir}/bindings/${file})
    get_filename_component(destination bindings/${file} DIRECTORY)
    install(FILES ${crlf_dir}/bindings/${file} DESTINATION ${destination})
  endif()
endforeach()

# The Python package's wheel with this build's DLLs, for pip install: win32
# with both x86 DLLs, win_amd64 with qlgate64.dll.
include(${PROJECT_SOURCE_DIR}/cmake/python-wheel.cmake)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QLGATE32_PYTHON_WHEEL_TAG win_amd64)
else()
  set(QLGATE32_PYTHON_WHEEL_TAG win32)
endif()
qlgate32_python_wheel(${QLGATE32_PYTHON_WHEEL_TAG} QLGATE32_PYTHON_WHEEL
                      DEPENDS ${QLGATE32_WINDOWS_DLLS} ${crlf_dir}/THIRD-PARTY-NOTICES.txt)
install(FILES ${QLGATE32_PYTHON_WHEEL} DESTINATION bindings/python)

# The licence of each piece of code linked into a shipped image, from the
# Debian packages that build them. Each entry: a heading, what it is and where,
# the licence, its texts (a file, or a file:first line:line after the end).
# Both bitnesses' trees write the same list: the ZIP holds one notice file.
set(QLGATE32_NOTICES
    "rapidxml|the XML parser, in qlgate.exe (the sender listing)|MIT licence or Boost Software License 1.0|/usr/share/doc/librapidxml-dev/copyright"
    "libstdc++ and libgcc|GCC's C++ library (every DLL, qlgate.exe) and support routines (every image)|GNU GPL version 3 with the GCC Runtime Library Exception 3.1, which lets the images that GCC compiled ship under their own terms|/usr/share/doc/gcc-mingw-w64-base/copyright:GCC RUNTIME LIBRARY EXCEPTION:libquadmath/|/usr/share/common-licenses/GPL-3"
    "mingw-w64 runtime|the start-up code and C library glue of every image, and its winpthreads library in qlgate-sim.exe|Zope Public License 2.1, with the permissive licences its copyright file lists for single files|/usr/share/doc/mingw-w64-common/copyright"
    "cpp-httplib|the HTTP server and client of qlgate-sim.exe|MIT licence (Expat)|/usr/share/doc/libcpp-httplib-dev/copyright"
    "SQLite|the state file's database engine in qlgate-sim.exe|public domain|/usr/share/doc/libsqlite3-dev/copyright")
set(QLGATE32_NOTICE_LIST "")
set(QLGATE32_NOTICE_TEXTS "")
foreach(notice IN LISTS QLGATE32_NOTICES)
  string(REPLACE "|" ";" notice "${notice}")
  list(POP_FRONT notice heading where licence)
  string(APPEND QLGATE32_NOTICE_LIST "- ${heading}: ${where}.\n  Licence: ${licence}.\n")
  foreach(source IN LISTS notice)
    string(REPLACE ":" ";" source "${source}")
    list(POP_FRONT source file first after)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${file} is missing: the licence of ${heading} (a Debian package's)")
    endif()
    file(READ "${file}" text)
    if(first)
      string(FIND "${text}" "${first}" begin)
      string(FIND "${text}" "${after}" end)
      if(begin LESS 0 OR end LESS begin)
        message(FATAL_ERROR "${file} no longer holds '${first}' before '${after}'")
      endif()
      math(EXPR length "${end} - ${begin}")
      string(SUBSTRING "${text}" ${begin} ${length} text)
    endif()
    string(STRIP "${text}" text)
    string(APPEND QLGATE32_NOTICE_TEXTS
           "\n\n==== ${heading} (${file}) ====\n\n${text}\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endforeach()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/THIRD-PARTY-NOTICES.txt.in
               ${crlf_dir}/THIRD-PARTY-NOTICES.lf @ONLY)
qlgate32_crlf_copy(${crlf_dir}/THIRD-PARTY-NOTICES.lf ${crlf_dir}/THIRD-PARTY-NOTICES.txt)
install(FILES ${crlf_dir}/THIRD-PARTY-NOTICES.txt DESTINATION .)

# find_package(qlgate32) for a project on Windows; the same files from both
# bitnesses' trees.
include(CMakePackageConfigHelpers)
function(qlgate32_write_windows_version_file file)
  # ARCH_INDEPENDENT skips the pointer-size check, but the file would still
  # name this tree's size in the lines skipped: without it, both bitnesses'
  # trees write the same bytes (the ZIP takes whichever is installed last).
  set(CMAKE_SIZEOF_VOID_P "")
  write_basic_package_version_file(${file} VERSION ${PROJECT_VERSION}
                                   COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
endfunction()
qlgate32_write_windows_version_file(
  ${PROJECT_BINARY_DIR}/windows-package/qlgate32ConfigVersion.cmake)
foreach(file ${PROJECT_SOURCE_DIR}/cmake/windows/qlgate32Config.cmake
             ${PROJECT_BINARY_DIR}/windows-package/qlgate32ConfigVersion.cmake)
  get_filename_component(name ${file} NAME)
  qlgate32_crlf_copy(${file} ${crlf_dir}/lib/cmake/qlgate32/${name})
  install(FILES ${crlf_dir}/lib/cmake/qlgate32/${name} DESTINATION lib/cmake/qlgate32)
endforeach()

qlgate32_crlf_copy(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${crlf_dir}/CHANGELOG.md)
install(FILES ${crlf_dir}/CHANGELOG.md DESTINATION .)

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

# Each image installed in bin/<bitness> gets the PDB that the linker wrote
# beside it in the build tree, where Visual Studio and WinDbg look first: the
# image names it without a folder. Run after every other install rule, so
# that it finds every image, whichever folder of the tree installs it; a
# build inside this one names its own folder in QLGATE32_PDB_FOLDERS.
function(qlgate32_install_pdbs)
  get_property(folders GLOBAL PROPERTY QLGATE32_PDB_FOLDERS)
  install(CODE "set(QLGATE32_PDB_FROM \"${CMAKE_RUNTIME_OUTPUT_DIRECTORY};${folders}\")
                set(QLGATE32_PDB_BITNESS ${QLGATE32_BITNESS})")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/windows/install_pdbs.cmake)
endfunction()
# (A build with mingw-w64's gcc, cmake/windows-mingw.cmake, writes none.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  cmake_language(DEFER CALL qlgate32_install_pdbs)
endif()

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
