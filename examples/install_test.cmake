# Installs the build into a fresh prefix, then builds send_and_report against
# the installed tree, once with find_package(qlgate32) and once with
# pkg-config, and runs both builds (without arguments: the usage, exit 2);
# checks the manuals and man pages, and that a caller of the other bitness is
# refused.
cmake_minimum_required(VERSION 3.20)
foreach(var BUILD_DIR EXAMPLE_DIR WORK_DIR TOOLCHAIN GENERATOR C_COMPILER POINTER_SIZE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install test: -D${var}=... not given")
  endif()
endforeach()
if(POINTER_SIZE EQUAL 8)
  set(bits_flag -m64)
  set(other_bits_flag -m32)
  set(refusal "configure with -m64 / the x86_64 toolchain")
else()
  set(bits_flag -m32)
  set(other_bits_flag -m64)
  set(refusal "configure with -m32 / the i386 toolchain")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${line}\n${out}\n${err}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

function(expect_usage program)
  execute_process(COMMAND ${ARGN} ${program} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "usage:")
    message(FATAL_ERROR "${program} did not run as expected (${rc}): ${err}")
  endif()
endfunction()

# A sanitized library needs sanitized callers (the runtime must come first).
set(caller_flags "")
set(caller_cache "")
if(SANITIZE)
  set(caller_flags -fsanitize=address,undefined)
  # CMAKE_C_FLAGS given replaces the toolchain's -m32, so it is repeated here.
  set(caller_cache "-DCMAKE_C_FLAGS=${bits_flag} -fsanitize=address,undefined"
                   "-DCMAKE_EXE_LINKER_FLAGS=${bits_flag} -fsanitize=address,undefined")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The installed tree.
file(GLOB_RECURSE pc_files ${prefix}/*/qlgate32.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one qlgate32.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
foreach(file ${prefix}/include/qlgate32.h ${lib_dir}/libqlgate32.so
             ${lib_dir}/cmake/qlgate32/qlgate32Config.cmake
             ${lib_dir}/cmake/qlgate32/qlgate32ConfigVersion.cmake
             ${prefix}/bin/qlgate ${prefix}/bin/qlgate-sim)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The tools' manuals and man pages (rendered from their --help).
foreach(file ${prefix}/share/doc/qlgate32/cli.md ${prefix}/share/doc/qlgate32/simulator.md
             ${prefix}/share/man/man1/qlgate.1 ${prefix}/share/man/man1/qlgate-sim.1)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(tool qlgate qlgate-sim)
  file(READ ${prefix}/share/man/man1/${tool}.1 page)
  if(NOT page MATCHES "^\\.TH " OR NOT page MATCHES "usage: ${tool} ")
    message(FATAL_ERROR "${tool}.1 is not the man page of ${tool}:\n${page}")
  endif()
endforeach()
file(GLOB headers RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT headers STREQUAL "qlgate32.h")
  message(FATAL_ERROR "only the public header belongs in include/, found: ${headers}")
endif()

# A caller with find_package.
run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/with-cmake -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${prefix} ${caller_cache})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/with-cmake)
expect_usage(${WORK_DIR}/with-cmake/send_and_report)

# A caller with pkg-config, seeing no other .pc file than ours.
run(${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${pc_dir} PKG_CONFIG_PATH=
    pkg-config --cflags --libs qlgate32)
string(STRIP "${RUN_OUTPUT}" flags)
string(REGEX MATCH "-I([^ ]+)" include_flag "${flags}")
file(REAL_PATH "${CMAKE_MATCH_1}" include_dir)
file(REAL_PATH "${prefix}/include" installed_include_dir)
if(NOT include_dir STREQUAL installed_include_dir OR NOT flags MATCHES "-lqlgate32")
  message(FATAL_ERROR "pkg-config gives unexpected flags: ${flags}")
endif()
separate_arguments(flag_list UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY ${WORK_DIR}/with-pkg-config)
run(${C_COMPILER} ${bits_flag} -std=c11 -Wall -Wextra -Werror ${caller_flags} ${EXAMPLE_DIR}/send_and_report.c
    ${flag_list} -o ${WORK_DIR}/with-pkg-config/send_and_report)
# The flags carry the run-time path: the program runs without LD_LIBRARY_PATH.
expect_usage(${WORK_DIR}/with-pkg-config/send_and_report ${CMAKE_COMMAND} -E env
             --unset=LD_LIBRARY_PATH)

# A caller of the other bitness is told what to do instead of failing to link
# (pointed at the package: its multiarch search would not look in our folder).
set(probe_dir ${WORK_DIR}/caller-other-bits)
file(MAKE_DIRECTORY ${probe_dir})
file(WRITE ${probe_dir}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.20)\nproject(caller_other_bits LANGUAGES C)\n"
     "find_package(qlgate32 REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${probe_dir} -B ${probe_dir}/build -G ${GENERATOR}
                        -DCMAKE_C_FLAGS=${other_bits_flag}
                        -Dqlgate32_DIR=${lib_dir}/cmake/qlgate32
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")  # CMake wraps its messages
if(rc EQUAL 0 OR NOT said MATCHES "${refusal}")
  message(FATAL_ERROR "a ${other_bits_flag} caller was not refused plainly (${rc}):\n${out}\n${err}")
endif()
message(STATUS "installed into ${prefix}; the example builds with find_package and pkg-config, "
               "a ${other_bits_flag} caller is refused")
