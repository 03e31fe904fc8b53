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

# Sets `var` to what is wrong between `header` and the export list `names`
# (empty when nothing): the header must declare exactly those names for
# export, each as SMSAPI_API <type> SMSAPI_CALL name(...).
function(qlgate32_check_header_exports var header names)
  file(READ "${header}" text)
  set(identifier "[A-Za-z_][A-Za-z_0-9]*")
  string(REGEX MATCHALL
         "SMSAPI_API[ \t\n]+${identifier}[ \t\n*]+(SMSAPI_CALL[ \t\n]+)?${identifier}[ \t\n]*\\("
         declarations "${text}")
  set(problems "")
  set(declared "")
  foreach(declaration IN LISTS declarations)
    string(REGEX MATCH "(${identifier})[ \t\n]*\\($" name "${declaration}")
    set(name "${CMAKE_MATCH_1}")
    list(APPEND declared "${name}")
    if(NOT declaration MATCHES "SMSAPI_CALL")
      list(APPEND problems "${name} is declared without SMSAPI_CALL")
    endif()
    if(NOT name IN_LIST names)
      list(APPEND problems "${name} is declared with SMSAPI_API but not in the export list")
    endif()
  endforeach()
  foreach(name IN LISTS names)
    if(NOT name IN_LIST declared)
      list(APPEND problems "${name} is in the export list but not declared with SMSAPI_API")
    endif()
  endforeach()
  set(${var} "${problems}" PARENT_SCOPE)
endfunction()

# Sets `var` to the names as x86 __stdcall decorates them (name@bytes), the
# argument bytes counted from each declaration in `header`: every parameter of
# an export is a pointer or an int32_t, four bytes each on x86.
function(qlgate32_stdcall_names var header names)
  file(READ "${header}" text)
  set(decorated "")
  foreach(name IN LISTS names)
    if(NOT text MATCHES "SMSAPI_CALL[ \t\n]+${name}[ \t\n]*\\(([^)]*)\\)")
      message(FATAL_ERROR "${header} declares no SMSAPI_CALL ${name}(...)")
    endif()
    string(STRIP "${CMAKE_MATCH_1}" parameters)
    set(bytes 0)
    if(NOT parameters STREQUAL "void")
      string(REPLACE "," ";" parameters "${parameters}")
      foreach(parameter IN LISTS parameters)
        if(NOT parameter MATCHES "\\*|(^|[ \t\n])int32_t[ \t\n]")
          message(FATAL_ERROR "${name}: cannot size the parameter '${parameter}'")
        endif()
        math(EXPR bytes "${bytes} + 4")
      endforeach()
    endif()
    list(APPEND decorated "${name}@${bytes}")
  endforeach()
  set(${var} ${decorated} PARENT_SCOPE)
endfunction()
