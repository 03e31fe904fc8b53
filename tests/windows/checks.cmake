# Each DLL as Windows loads it: exports, imports, version resource.
find_program(QLGATE32_WINDRES NAMES ${CMAKE_RC_COMPILER} i686-w64-mingw32-windres REQUIRED)
find_program(QLGATE32_OBJDUMP NAMES ${CMAKE_OBJDUMP} i686-w64-mingw32-objdump REQUIRED)
if(QLGATE32_WINDOWS_X64_BUILD OR CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(QLGATE32_OBJDUMP_X64 NAMES x86_64-w64-mingw32-objdump REQUIRED)
endif()
math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
foreach(dll IN LISTS QLGATE32_WINDOWS_DLLS)
  set(convention cdecl)
  if(dll STREQUAL "qlgate32_stdcall")
    set(convention stdcall)
  endif()
  add_test(NAME ${dll}_exports_imports_version
           COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:${dll}>
                   -DEXPORTS=${PROJECT_SOURCE_DIR}/src/interface/exports.txt
                   -DHEADER=${PROJECT_SOURCE_DIR}/src/interface/qlgate32.h
                   -DVERSION=${PROJECT_VERSION} -DOBJDUMP=${QLGATE32_OBJDUMP}
                   -DWINDRES=${QLGATE32_WINDRES} -DBITS=${bits} -DCONVENTION=${convention}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_pe.cmake)
endforeach()
# The DLLs carry nothing that only the tools use.
set(shipped_dlls "")
foreach(dll IN LISTS QLGATE32_WINDOWS_DLLS)
  list(APPEND shipped_dlls $<TARGET_FILE:${dll}>)
endforeach()
qlgate32_find_llvm_tool(QLGATE32_PDBUTIL llvm-pdbutil)
qlgate32_find_llvm_tool(QLGATE32_CXXFILT llvm-cxxfilt)
add_test(NAME dlls_without_tool_only_code
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DUNEXPORTED=$<TARGET_FILE:qlgate32_unexported>
                 -DCORE=$<TARGET_FILE:qlgate32_core>
                 "-DIMAGES=${shipped_dlls}" -DPDBUTIL=${QLGATE32_PDBUTIL}
                 -DCXXFILT=${QLGATE32_CXXFILT}
                 -P ${PROJECT_SOURCE_DIR}/tests/check_tool_only_symbols.cmake)
# Each EXE the ZIP ships carries the version resource too.
foreach(exe IN ITEMS qlgate send_and_report)
  if(NOT TARGET ${exe})
    continue()
  endif()
  add_test(NAME ${exe}_exe_version
           COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${exe}> -DVERSION=${PROJECT_VERSION}
                   -DWINDRES=${QLGATE32_WINDRES}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_exe_version.cmake)
endforeach()
# qlgate-sim.exe, from a build of its own inside this one.
if(TARGET windows_simulator_exe)
  add_test(NAME qlgate-sim_exe_version
           COMMAND ${CMAKE_COMMAND} -DEXE=${QLGATE32_SIMULATOR_EXE} -DVERSION=${PROJECT_VERSION}
                   -DWINDRES=${QLGATE32_WINDRES}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_exe_version.cmake)
endif()

# What `cmake --install` and the ZIP give a Windows developer, and every import library.
qlgate32_find_llvm_tool(QLGATE32_READOBJ llvm-readobj)
# The callers as mingw-w64's gcc builds them, whichever compiler built the DLLs.
find_program(QLGATE32_MINGW_GCC NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-gcc-win32 REQUIRED)
add_test(NAME install_and_link_callers
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test
                 -DCALLER=${CMAKE_CURRENT_SOURCE_DIR}/windows/caller.c
                 -DC_COMPILER=${QLGATE32_MINGW_GCC} -DOBJDUMP=${QLGATE32_OBJDUMP}
                 -DEXPORTS=${PROJECT_SOURCE_DIR}/src/interface/exports.txt
                 -DCPACK=${CMAKE_CPACK_COMMAND} -DBITNESS=${QLGATE32_BITNESS}
                 -DREADOBJ=${QLGATE32_READOBJ} -DPDBUTIL=${QLGATE32_PDBUTIL}
                 -DX64_BUILD=${QLGATE32_WINDOWS_X64_BUILD} -DOBJDUMP_X64=${QLGATE32_OBJDUMP_X64}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_install.cmake)

# The ZIP unpacked into an empty folder: sums, line ends, links, notices,
# find_package with mingw-w64 and with clang and lld-link as Microsoft's tools.
# The ZIP it makes (in zip-test/package) is the one the Windows suite's
# zip_alone_under_wine unpacks (QLGATE32_ZIP_DIR).
qlgate32_find_llvm_tool(QLGATE32_CLANG clang)
set(QLGATE32_ZIP_DIR ${CMAKE_CURRENT_BINARY_DIR}/zip-test/package)
add_test(NAME zip_holds_the_sdk
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/zip-test -DCPACK=${CMAKE_CPACK_COMMAND}
                 -DVERSION=${PROJECT_VERSION} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                 -DCALLER=${CMAKE_CURRENT_SOURCE_DIR}/windows/caller.c
                 -DEXPORTS=${PROJECT_SOURCE_DIR}/src/interface/exports.txt
                 -DGENERATOR=${CMAKE_GENERATOR} -DCLANG=${QLGATE32_CLANG}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_zip.cmake)
set_tests_properties(zip_holds_the_sdk PROPERTIES TIMEOUT 300 FIXTURES_SETUP windows_zip)

# The ZIP's bytes depend on the sources only: a second build folder gives the same.
add_test(NAME zip_is_reproducible
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                 -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/reproducible
                 -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DGENERATOR=${CMAKE_GENERATOR}
                 -DBUILD_TYPE=${CMAKE_BUILD_TYPE} -DCPACK=${CMAKE_CPACK_COMMAND}
                 -DX64_BUILD=${QLGATE32_WINDOWS_X64_BUILD} -DJOBS=${QLGATE32_BUILD_JOBS}
                 -DWERROR=${QLGATE32_WERROR} -DSIM_SOURCES_DIR=${QLGATE32_SIM_SOURCES_DIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_reproducible.cmake)
set_tests_properties(zip_is_reproducible PROPERTIES TIMEOUT 600)

# The Python wheel of this build's DLLs, as pip takes it for a Windows
# Python of this bitness: its tag, its files, the same bytes when built again.
add_test(NAME python_wheel_${QLGATE32_PYTHON_WHEEL_TAG}_contents
         COMMAND ${QLGATE32_SYSTEM_PYTHON} ${PROJECT_SOURCE_DIR}/bindings/python/check_wheels.py
                 contents ${QLGATE32_PYTHON_WHEEL_TAG} ${QLGATE32_PYTHON_WHEEL} ${PROJECT_BINARY_DIR})
