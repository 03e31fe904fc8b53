# Installs the Windows build into a fresh prefix and packs its ZIP, checks
# what a Windows developer gets from each (the files by bitness, Windows line
# ends in every text file, DLLs without debugging information beside their
# separated debug files, each image's PDB beside it and matching it), and
# links a C caller of all six exports against the installed header and each
# import library of each DLL, in C89 as old compilers see the header: each
# program must import the six functions by name from its DLL. With X64_BUILD
# the ZIP also holds that tree's install.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<dir> -DCALLER=<caller.c> -DC_COMPILER=<gcc>
#         -DOBJDUMP=<objdump> -DEXPORTS=<exports.txt> -DCPACK=<cpack>
#         -DREADOBJ=<llvm-readobj> -DPDBUTIL=<llvm-pdbutil>
#         -DBITNESS=<x86|x64> [-DX64_BUILD=<x64 build> -DOBJDUMP_X64=<its objdump>]
#         -P check_install.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/exports.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/python-wheel.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/check_pdb.cmake)
qlgate32_read_exports(expected "${EXPORTS}")
list(SORT expected)

set(errors "")
macro(fail text)
  string(APPEND errors "  ${text}\n")
endmacro()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                OUTPUT_QUIET ERROR_VARIABLE install_errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed: ${install_errors}")
endif()

# What each bitness adds, and what every package holds.
set(x86_dlls qlgate32 qlgate32_stdcall)
set(x64_dlls qlgate64)
set(x86_wheel win32)
set(x64_wheel win_amd64)
function(bitness_files var bitness)
  qlgate32_python_wheel_name(wheel ${${bitness}_wheel})
  set(files bin/${bitness}/send_and_report.exe debug/${bitness}/send_and_report.exe.debug
            bin/${bitness}/qlgate.exe debug/${bitness}/qlgate.exe.debug bindings/python/${wheel})
  # The simulator for Windows is an x86 program only.
  if(bitness STREQUAL "x86")
    list(APPEND files bin/x86/qlgate-sim.exe debug/x86/qlgate-sim.exe.debug)
  endif()
  foreach(dll IN LISTS ${bitness}_dlls)
    list(APPEND files bin/${bitness}/${dll}.dll debug/${bitness}/${dll}.dll.debug
         lib/${bitness}/${dll}.def lib/${bitness}/${dll}.lib lib/${bitness}/lib${dll}.dll.a)
  endforeach()
  # Every image listed has its PDB beside it.
  set(images ${files})
  list(FILTER images INCLUDE REGEX "^bin/.+[.](exe|dll)$")
  list(TRANSFORM images REPLACE "[.](exe|dll)$" ".pdb")
  list(APPEND files ${images})
  set(${var} ${files} PARENT_SCOPE)
endfunction()
set(bindings README.md dotnet/README.md dotnet/Qlgate32.cs dotnet/Example.cs pascal/README.md
             pascal/qlgate32.pas pascal/qlgate32client.pas pascal/example.pas vb/README.md
             vb/qlgate32.bas vb/qlgate32sms.bas python/README.md
             python/pyproject.toml python/example.py python/qlgate32/__init__.py
             python/qlgate32/_client.py python/qlgate32/_errors.py python/qlgate32/_native.py
             python/qlgate32/_parts.py)
list(TRANSFORM bindings PREPEND bindings/)
set(shared LICENSE.txt README-windows.txt CHANGELOG.md THIRD-PARTY-NOTICES.txt doc/api.md doc/cli.md
           doc/simulator.md examples/send_and_report.c include/qlgate32.h
           lib/cmake/qlgate32/qlgate32Config.cmake lib/cmake/qlgate32/qlgate32ConfigVersion.cmake
           ${bindings})
set(text_files ${shared})
# The Python package's marker file is empty: no line to end.
list(APPEND shared bindings/python/qlgate32/py.typed)
foreach(dll IN LISTS ${BITNESS}_dlls)
  list(APPEND text_files lib/${BITNESS}/${dll}.def)
endforeach()

bitness_files(installed_wanted ${BITNESS})
list(APPEND installed_wanted ${shared})
list(SORT installed_wanted)
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
list(SORT installed)
if(NOT installed STREQUAL installed_wanted)
  fail("installed files are\n    ${installed}\n  not\n    ${installed_wanted}")
endif()

foreach(file IN LISTS text_files)
  # file(READ) gives a CR LF pair as LF: every line end is a pair when the
  # bytes on disk exceed the text read by one per line feed.
  file(SIZE "${prefix}/${file}" bytes)
  file(READ "${prefix}/${file}" content)
  string(LENGTH "${content}" length)
  string(REGEX MATCHALL "\n" feeds "${content}")
  list(LENGTH feeds feed_count)
  math(EXPR pairs "${bytes} - ${length}")
  if(feed_count EQUAL 0 OR NOT pairs EQUAL feed_count)
    fail("${file} does not have Windows line ends throughout")
  endif()
endforeach()
file(READ "${prefix}/LICENSE.txt" license)
if(NOT license MATCHES "^MIT License" OR NOT license MATCHES "Copyright \\(c\\) the qlgate32 authors")
  fail("LICENSE.txt is not the MIT licence of the qlgate32 authors")
endif()

# The ZIP holds the same files (and the x64 tree's) under one top folder, the
# DLLs without their debugging information.
set(package_dir "${WORK_DIR}/package")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${package_dir}"
                OUTPUT_QUIET ERROR_VARIABLE cpack_errors RESULT_VARIABLE status)
file(GLOB zips "${package_dir}/*.zip")
list(LENGTH zips zip_count)
if(NOT status EQUAL 0 OR NOT zip_count EQUAL 1)
  message(FATAL_ERROR "cpack made no single ZIP (${zips}): ${cpack_errors}")
endif()
set(zip_wanted ${installed_wanted} SHA256SUMS)
if(X64_BUILD)
  bitness_files(x64_files x64)
  list(APPEND zip_wanted ${x64_files})
endif()
list(SORT zip_wanted)
set(unpacked "${WORK_DIR}/unpacked")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zips}" WORKING_DIRECTORY "${unpacked}"
                RESULT_VARIABLE status)
file(GLOB top RELATIVE "${unpacked}" "${unpacked}/*")
file(GLOB_RECURSE zipped RELATIVE "${unpacked}/${top}" "${unpacked}/${top}/*")
list(SORT zipped)
if(NOT status EQUAL 0 OR NOT top MATCHES "^qlgate32-[0-9.]+-windows$" OR NOT zipped STREQUAL zip_wanted)
  fail("the ZIP holds '${top}' with\n    ${zipped}\n  not qlgate32-<version>-windows with\n"
       "    ${zip_wanted}")
endif()
set(objdump_${BITNESS} "${OBJDUMP}")
set(objdump_x64 "${OBJDUMP_X64}")
foreach(bitness IN ITEMS x86 x64)
  if(EXISTS "${unpacked}/${top}/bin/${bitness}")
    qlgate32_check_pdbs("${unpacked}/${top}/bin/${bitness}" pdb_errors)
    string(APPEND errors "${pdb_errors}")
  endif()
  file(GLOB zipped_dlls "${unpacked}/${top}/bin/${bitness}/*.dll")
  foreach(dll IN LISTS zipped_dlls)
    execute_process(COMMAND "${objdump_${bitness}}" -h "${dll}" OUTPUT_VARIABLE sections)
    if(sections MATCHES "\\.debug_" OR NOT sections MATCHES "\\.gnu_debuglink")
      fail("${dll} holds debugging information or does not name its debug file")
    endif()
  endforeach()
endforeach()

# A C caller against each import library of each DLL of this build; for
# qlgate32_stdcall.dll also built with -mrtd, under which gcc asks for the
# names without their @n.
foreach(dll IN LISTS ${BITNESS}_dlls)
  set(defines "")
  set(conventions default)
  if(dll STREQUAL "qlgate32_stdcall")
    set(defines -DQLGATE32_STDCALL)
    list(APPEND conventions -mrtd)
  endif()
  foreach(import_lib lib${dll}.dll.a ${dll}.lib)
    foreach(convention IN LISTS conventions)
      set(options "")
      set(program "${WORK_DIR}/caller-${import_lib}.exe")
      if(NOT convention STREQUAL "default")
        set(options ${convention})
        set(program "${WORK_DIR}/caller-${import_lib}${convention}.exe")
      endif()
      execute_process(COMMAND "${C_COMPILER}" -std=c89 -Wall -Wextra -Wpedantic -Werror ${defines}
                              ${options} -I "${prefix}/include" "${CALLER}"
                              "${prefix}/lib/${BITNESS}/${import_lib}" -o "${program}"
                      ERROR_VARIABLE compile_errors RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        fail("a caller (${convention}) does not build against ${import_lib}: ${compile_errors}")
        continue()
      endif()
      execute_process(COMMAND "${OBJDUMP}" -p "${program}" OUTPUT_VARIABLE dump)
      string(REPLACE "\t" " " dump "${dump}")
      string(REGEX MATCH "DLL Name: ${dll}.dll\n[^\n]*\n(( +[0-9a-f]+ +[0-9]+ +[A-Za-z_0-9@]+\n)+)"
             block "${dump}")
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9@]+\n" names "${CMAKE_MATCH_1}")
      string(REPLACE "\n" "" names "${names}")
      list(SORT names)
      if(NOT names STREQUAL expected)
        fail("linked against ${import_lib} (${convention}), the caller imports '${names}' from "
             "${dll}.dll, not '${expected}'")
      endif()
    endforeach()
  endforeach()
endforeach()

if(errors)
  message(FATAL_ERROR "${errors}")
endif()
message(STATUS "installed and zipped: ${zipped}; every import library gives the six imports")
