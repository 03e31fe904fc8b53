# The Python package's wheels, made by scripts/build-wheels.py. Also included
# by check scripts (cmake -P), which only need the file names.

# The wheel's file name for a platform tag (any, linux_x86_64, win32, ...).
function(qlgate32_python_wheel_name var tag)
  set(pyproject ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../bindings/python/pyproject.toml)
  file(STRINGS ${pyproject} version REGEX "^version = \"[^\"]+\"$" LIMIT_COUNT 1)
  if(NOT version MATCHES "\"(.+)\"")
    message(FATAL_ERROR "${pyproject} names no version")
  endif()
  set(${var} qlgate32-${CMAKE_MATCH_1}-py3-none-${tag}.whl PARENT_SCOPE)
endfunction()

# qlgate32_python_wheel(<tag> <path var> [DEPENDS targets...]): builds, with
# the default target, the wheel of <tag> with this build's library (none for
# any) into <build>/wheels; its path in <path var>.
function(qlgate32_python_wheel tag var)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  # Debian's Python, whatever python3 is first on PATH (tomllib, 3.11).
  find_program(QLGATE32_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  qlgate32_python_wheel_name(name ${tag})
  set(wheel ${PROJECT_BINARY_DIR}/wheels/${name})
  set(wanted ${tag})
  if(NOT tag STREQUAL "any")
    set(wanted ${tag}=${PROJECT_BINARY_DIR})
  endif()
  set(python ${PROJECT_SOURCE_DIR}/bindings/python)
  file(GLOB modules CONFIGURE_DEPENDS ${python}/qlgate32/*.py)
  add_custom_command(OUTPUT ${wheel}
                     COMMAND ${QLGATE32_SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/build-wheels.py
                             --out ${PROJECT_BINARY_DIR}/wheels ${wanted}
                     DEPENDS ${PROJECT_SOURCE_DIR}/scripts/build-wheels.py ${modules}
                             ${python}/qlgate32/py.typed ${python}/pyproject.toml
                             ${python}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${ARG_DEPENDS}
                     VERBATIM)
  add_custom_target(qlgate32_python_wheel_${tag} ALL DEPENDS ${wheel})
  set(${var} ${wheel} PARENT_SCOPE)
endfunction()
