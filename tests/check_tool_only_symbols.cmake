# Checks that a shipped image (the shared library or a DLL) carries nothing of
# the unexported library: none of the functions and data it defines, and no
# XML reader, XML-RPC or URL fetch symbol at all.
# An image without a symbol table of its own (a DLL whose symbols are in the
# PDB beside it) is read from that PDB's public symbols.
#   cmake -DNM=<nm> -DUNEXPORTED=<libqlgate32_unexported.a> -DCORE=<libqlgate32_core.a>
#         -DIMAGES=<image;...> [-DPDBUTIL=<llvm-pdbutil> -DCXXFILT=<llvm-cxxfilt>]
#         -P check_tool_only_symbols.cmake
cmake_minimum_required(VERSION 3.20)

foreach(file IN LISTS UNEXPORTED CORE IMAGES)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no such file: '${file}'")
  endif()
endforeach()

# The demangled names of `file`'s symbols whose type matches `types`.
function(qlgate32_symbols file types out)
  execute_process(COMMAND "${NM}" -C --defined-only "${file}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}: ${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]+ (${types}) (.+)$")
      list(APPEND names "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The demangled public symbols of the PDB `pdb` (x86's leading underscore
# taken off first).
function(qlgate32_pdb_symbols pdb out)
  execute_process(COMMAND "${PDBUTIL}" dump -publics "${pdb}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PDBUTIL} failed on ${pdb}: ${errors}")
  endif()
  string(REGEX MATCHALL "S_PUB32 [^`\n]*`[^`\n]+`" records "${listing}")
  set(mangled "")
  foreach(record IN LISTS records)
    string(REGEX REPLACE "^[^`]*`(.+)`$" "\\1" name "${record}")
    string(REGEX REPLACE "^__Z" "_Z" name "${name}")
    string(APPEND mangled "${name}\n")
  endforeach()
  get_filename_component(stem "${pdb}" NAME_WE)
  set(names_file "${CMAKE_CURRENT_BINARY_DIR}/${stem}.publics.txt")
  file(WRITE "${names_file}" "${mangled}")
  execute_process(COMMAND "${CXXFILT}" INPUT_FILE "${names_file}" OUTPUT_VARIABLE demangled
                  RESULT_VARIABLE status)
  file(REMOVE "${names_file}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} failed on the symbols of ${pdb}")
  endif()
  string(REPLACE ";" "\\;" demangled "${demangled}")
  string(REPLACE "\n" ";" names "${demangled}")
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# What the unexported library defines and the core does not: inline functions
# and template instances that both hold are the library's too (weak in ELF, in
# COMDAT sections, with strong types, in COFF).
# The compiler's own helpers (__x86.get_pc_thunk.*) are no one's: only the
# project's names and those of its XML reader count.
qlgate32_symbols("${UNEXPORTED}" "[TDRB]" tool_only)
qlgate32_symbols("${CORE}" "[A-Za-z]" core)
list(FILTER tool_only INCLUDE REGEX "qlgate::|rapidxml")
list(REMOVE_DUPLICATES tool_only)
list(REMOVE_ITEM tool_only ${core})
list(LENGTH tool_only count)
if(count EQUAL 0)
  message(FATAL_ERROR "${UNEXPORTED} defines no symbol: the check would prove nothing")
endif()

set(found "")
foreach(image IN LISTS IMAGES)
  qlgate32_symbols("${image}" "[A-Za-z]" shipped)
  string(REGEX REPLACE "[.][^.]+$" ".pdb" pdb "${image}")
  if(NOT shipped AND PDBUTIL AND EXISTS "${pdb}")
    qlgate32_pdb_symbols("${pdb}" shipped)
  endif()
  if(NOT shipped)
    message(FATAL_ERROR "${image} has no symbols to check (and no PDB beside it)")
  endif()
  # Nothing of the XML reader, of XML-RPC or of the URL fetch, whoever defines it.
  foreach(name IN LISTS shipped)
    if(name MATCHES "rapidxml|XmlRpc|xmlrpc|UrlFetch|FetchResult|canonicalize_url|::fetch(_url)?\\(")
      list(APPEND found "${image}: ${name}")
    endif()
  endforeach()
  foreach(name IN LISTS tool_only)
    if(name IN_LIST shipped)
      list(APPEND found "${image}: ${name}")
    endif()
  endforeach()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "tool-only symbols in a shipped image:\n  ${text}")
endif()
message(STATUS "no symbol of the ${count} the unexported library defines is shipped")
