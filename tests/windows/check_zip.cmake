# Unpacks the Windows ZIP into an empty folder and checks it as a Windows
# developer receives it: every file listed in SHA256SUMS with its sum, every
# text file with Windows line ends, every relative link of its Markdown files
# resolving inside the ZIP (to a heading where it names one), the change log's
# first section for this version, the third-party notices, and
# find_package(qlgate32) configuring and building a caller against the
# unpacked tree for each bitness it holds, with the mingw-w64 toolchain and
# (given CLANG) with clang for *-pc-windows-msvc and lld-link, /SAFESEH on
# x86: each caller must import the six functions from the DLL its target names.
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<dir> -DCPACK=<cpack> -DVERSION=<x.y.z>
#         -DSOURCE_DIR=<tree> -DCALLER=<caller.c> -DEXPORTS=<exports.txt>
#         -DGENERATOR=<generator> [-DCLANG=<clang>] -P check_zip.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/exports.cmake)

set(errors "")
macro(fail text)
  string(APPEND errors "  ${text}\n")
endmacro()

file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}/package"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB zip "${WORK_DIR}/package/*.zip")
set(unpacked "${WORK_DIR}/unpacked")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${unpacked}"
                COMMAND_ERROR_IS_FATAL ANY)
set(root "${unpacked}/qlgate32-${VERSION}-windows")
file(GLOB_RECURSE files RELATIVE "${root}" "${root}/*")
list(SORT files)

# SHA256SUMS: one line per other file, each sum right.
set(lines "")
if(EXISTS "${root}/SHA256SUMS")
  file(STRINGS "${root}/SHA256SUMS" lines)
endif()
set(listed "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "\r$" "" line "${line}")
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    fail("SHA256SUMS line '${line}' is not '<sum>  <file>'")
    continue()
  endif()
  set(name "${CMAKE_MATCH_2}")
  list(APPEND listed "${name}")
  if(NOT EXISTS "${root}/${name}")
    fail("SHA256SUMS lists ${name}, which the ZIP does not hold")
    continue()
  endif()
  file(SHA256 "${root}/${name}" sum)
  if(NOT sum STREQUAL CMAKE_MATCH_1)
    fail("${name} does not have the sum SHA256SUMS gives")
  endif()
endforeach()
set(others ${files})
list(REMOVE_ITEM others SHA256SUMS)
list(SORT listed)
if(NOT listed STREQUAL others)
  fail("SHA256SUMS lists\n    ${listed}\n  not every other file of the ZIP\n    ${others}")
endif()

# Every text file: each line feed after a carriage return.
set(text_files "")
foreach(file IN LISTS files)
  if(file MATCHES "\\.(dll|exe|lib|dll\\.a|debug|pdb|whl)$")
    continue()
  endif()
  list(APPEND text_files "${file}")
  # file(READ) gives a CR LF pair as LF: every line end is a pair when the
  # bytes on disk exceed the text read by one per line feed.
  file(READ "${root}/${file}" content)
  string(LENGTH "${content}" length)
  string(REGEX MATCHALL "\n" feeds "${content}")
  list(LENGTH feeds feeds)
  file(SIZE "${root}/${file}" size)
  math(EXPR pairs "${size} - ${length}")
  # (An empty file, as py.typed, has no line to end.)
  if(NOT pairs EQUAL feeds OR (feeds EQUAL 0 AND size GREATER 0))
    fail("${file} does not have Windows line ends throughout")
  endif()
endforeach()

# The Markdown files' relative links, and the headings their anchors name
# (as the usual Markdown renderers make anchors of headings).
function(heading_anchors var file)
  file(STRINGS "${file}" headings REGEX "^#+ ")
  set(anchors "")
  foreach(heading IN LISTS headings)
    string(REGEX REPLACE "^#+ +" "" heading "${heading}")
    string(TOLOWER "${heading}" anchor)
    string(REGEX REPLACE "[^a-z0-9 _-]" "" anchor "${anchor}")
    string(REPLACE " " "-" anchor "${anchor}")
    list(APPEND anchors "${anchor}")
  endforeach()
  set(${var} "${anchors}" PARENT_SCOPE)
endfunction()
set(link_count 0)
foreach(file IN LISTS text_files)
  if(NOT file MATCHES "\\.md$")
    continue()
  endif()
  file(READ "${root}/${file}" content)
  get_filename_component(dir "${root}/${file}" DIRECTORY)
  # Without brackets, which would hold a CMake list's elements together.
  string(REPLACE "](" "<link>(" content "${content}")
  string(REPLACE "[" "" content "${content}")
  string(REPLACE "]" "" content "${content}")
  string(REGEX MATCHALL "<link>\\([^)]*\\)" links "${content}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^<link>\\((.*)\\)$" "\\1" link "${link}")
    if(link MATCHES "^[a-z]+:")
      continue()
    endif()
    math(EXPR link_count "${link_count} + 1")
    string(REGEX MATCH "^([^#]*)(#(.*))?$" parts "${link}")
    set(target "${CMAKE_MATCH_1}")
    set(anchor "${CMAKE_MATCH_3}")
    set(target_file "${root}/${file}")
    if(target)
      cmake_path(SET target_file NORMALIZE "${dir}/${target}")
    endif()
    string(FIND "${target_file}" "${root}/" inside)
    if(NOT inside EQUAL 0 OR NOT EXISTS "${target_file}")
      fail("${file}: the link to '${link}' leads out of the ZIP or to nothing")
    elseif(anchor)
      heading_anchors(anchors "${target_file}")
      if(NOT anchor IN_LIST anchors)
        fail("${file}: the link to '${link}' names no heading of its file")
      endif()
    endif()
  endforeach()
endforeach()
if(link_count EQUAL 0)
  fail("the ZIP's Markdown files hold no relative link (the check would see nothing)")
endif()

# The change log's first section is this version; the notices name each
# piece of code linked in.
set(sections "")
if(EXISTS "${root}/CHANGELOG.md")
  file(STRINGS "${root}/CHANGELOG.md" sections REGEX "^## ")
endif()
list(POP_FRONT sections first_section)
if(NOT first_section MATCHES "^## ${VERSION}\r?$")
  fail("CHANGELOG.md's first section is '${first_section}', not '## ${VERSION}'")
endif()
set(notices "")
if(EXISTS "${root}/THIRD-PARTY-NOTICES.txt")
  file(READ "${root}/THIRD-PARTY-NOTICES.txt" notices)
endif()
foreach(part "rapidxml" "libstdc\\+\\+ and libgcc" "GCC RUNTIME LIBRARY EXCEPTION"
        "GNU GENERAL PUBLIC LICENSE" "mingw-w64 runtime" "Zope Public License"
        "cpp-httplib" "Yuji Hirose" "SQLite" "public domain by the sqlite3")
  if(NOT notices MATCHES "${part}")
    fail("THIRD-PARTY-NOTICES.txt does not hold '${part}'")
  endif()
endforeach()

# find_package against the unpacked tree, for each bitness it holds.
qlgate32_read_exports(expected "${EXPORTS}")
list(SORT expected)
foreach(bitness IN ITEMS x86 x64)
  if(NOT EXISTS "${root}/bin/${bitness}")
    continue()
  endif()
  set(mingw i686)
  set(dlls qlgate32 qlgate32_stdcall)
  if(bitness STREQUAL "x64")
    set(mingw x86_64)
    set(dlls qlgate64)
  endif()
  # Each toolchain: a name, then its configure options.
  set(toolchains "mingw-w64,-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/${mingw}-w64-mingw32.cmake")
  if(CLANG)
    list(APPEND toolchains
         "clang-msvc,-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/find_package/clang-msvc.cmake,-DQLGATE32_CLANG=${CLANG},-DQLGATE32_MSVC_TARGET=${mingw}-pc-windows-msvc")
  endif()
  foreach(toolchain IN LISTS toolchains)
    string(REPLACE "," ";" options "${toolchain}")
    list(POP_FRONT options name)
    set(project_build "${WORK_DIR}/find-package-${bitness}-${name}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/find_package"
                            -B "${project_build}" -G "${GENERATOR}" ${options}
                            "-DCMAKE_PREFIX_PATH=${root}" "-DCALLER=${CALLER}"
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    if(status EQUAL 0)
      execute_process(COMMAND "${CMAKE_COMMAND}" --build "${project_build}"
                      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    endif()
    if(NOT status EQUAL 0)
      fail("find_package(qlgate32) with ${name} for ${bitness}: ${output}")
      continue()
    endif()
    foreach(dll IN LISTS dlls)
      execute_process(COMMAND ${mingw}-w64-mingw32-objdump -p "${project_build}/caller_${dll}.exe"
                      OUTPUT_VARIABLE dump)
      string(REPLACE "\t" " " dump "${dump}")
      string(REGEX MATCH
             "DLL Name: ${dll}.dll\n[^\n]*\n(( +[0-9a-f]+ +[0-9]+ +[A-Za-z_0-9@]+\n)+)"
             block "${dump}")
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9@]+\n" names "${CMAKE_MATCH_1}")
      string(REPLACE "\n" "" names "${names}")
      list(SORT names)
      if(NOT names STREQUAL expected)
        fail("built with ${name}, the caller of qlgate32::${dll} imports '${names}' from "
             "${dll}.dll, not '${expected}'")
      endif()
    endforeach()
  endforeach()
endforeach()

if(errors)
  message(FATAL_ERROR "${errors}")
endif()
list(LENGTH files count)
message(STATUS "the ZIP's ${count} files: sums, line ends, ${link_count} links, find_package")
