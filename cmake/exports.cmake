# The library's export list, written once in src/interface/exports.txt (one
# name a line; blank lines and lines starting with # are skipped), and the
# linker inputs made from it. Also included by tests/check_exports.cmake.

# Sets `var` to the names of `file`, in their order.
function(qlgate32_read_exports var file)
  file(STRINGS "${file}" lines)
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${file}: not a function name: '${line}'")
    endif()
    list(APPEND names "${line}")
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${file} names no function")
  endif()
  set(${var} ${names} PARENT_SCOPE)
endfunction()

# An ELF version script that exports the names and hides everything else.
function(qlgate32_write_version_script names output)
  set(text "QLGATE32_1 {\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT "${output}" CONTENT "${text}" @ONLY)
endfunction()

# A module-definition file for a PE DLL, exporting the names undecorated.
function(qlgate32_write_def_file names library output)
  set(text "LIBRARY ${library}\nEXPORTS\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${output}" CONTENT "${text}" @ONLY)
endfunction()
